Minimize
 obj: + 2 x1 + 2 x2 - 5 x3 + [ + 6 x1 * x3 - 2 x2 * x3 + 4 x2 ^ 2 ] / 2
Subject To
 c0: - 5 x0 + 2 x1 + 1 x2 - 5 x3 + [ + 1 x1 * x2 + 3 x3 ^ 2 - 1 x2 ^ 2 ] = 41
 c1: + 4 x0 - 1 x1 - 3 x2 + 1 x3 <= -13
Bounds
 -3 <= x0 <= 2
 0 <= x1 <= 3
 -2 <= x2 <= 3
 -3 <= x3 <= -2
General
 x0 x1 x2 x3
End
