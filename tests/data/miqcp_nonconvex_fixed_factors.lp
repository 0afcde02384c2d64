Minimize
 obj: + 2 x0 - 5 x1 - 5 x3 + [ - 6 x1 ^ 2 + 4 x0 * x1 - 2 x1 * x2 ] / 2
Subject To
 c0: + 1 x0 + 1 x1 + 1 x2 + [ + 3 x2 ^ 2 - 1 x0 * x3 ] = 19
 c1: + 1 x0 - 5 x1 - 5 x2 - 5 x3 + [ - 1 x3 ^ 2 + 3 x1 * x3 - 3 x0 * x3 ] <= 44
Bounds
 -2 <= x0 <= 3
 -3 <= x1 <= 1
 0 <= x2 <= 5
 -2 <= x3 <= 1
General
 x0 x1 x2 x3
End
