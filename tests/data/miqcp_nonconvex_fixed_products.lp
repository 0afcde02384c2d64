Minimize
 obj: - 3 x1 - 1 x2 - 1 x3 + [ + 2 x2 * x3 ] / 2
Subject To
 c0: - 1 x0 + 4 x1 - 3 x2 + 1 x3 + [ + 1 x2 ^ 2 - 1 x0 * x2 ] <= 0
 c1: - 5 x0 + 1 x1 + 4 x2 + 4 x3 + [ - 1 x2 ^ 2 - 2 x0 * x1 - 1 x2 * x3 ] = -25
 c2: + 2 x0 + 2 x1 - 1 x2 + 4 x3 <= -12
Bounds
 -3 <= x0 <= 0
 -2 <= x1 <= 1
 -2 <= x2 <= 1
 -3 <= x3 <= -2
General
 x0 x1 x2 x3
End
