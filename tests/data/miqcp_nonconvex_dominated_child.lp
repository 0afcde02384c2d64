Minimize
 obj: + 1 x0 + 1 x1 + 4 x2 + [ - 2 x2 ^ 2 + 6 x0 * x1 - 2 x0 * x2 ] / 2
Subject To
 c0: - 3 x0 - 3 x1 + [ + 1 x0 * x1 + 3 x1 * x2 + 2 x0 ^ 2 ] = -3
Bounds
 -2 <= x0 <= 1
 0 <= x1 <= 4
 -1 <= x2 <= 1
General
 x0 x1 x2
End
