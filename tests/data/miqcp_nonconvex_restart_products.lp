Minimize
 obj: - 3 x0 - 1 x2 + 1 x3 - 3 x4
Subject To
 c0: - 1 x0 - 1 x1 + 1 x2 - 3 x3 + 4 x4 <= 9
 c1: - 3 x0 + 1 x1 + 2 x2 + 1 x3 + 1 x4 + [ + 1 x0 * x2 + 2 x2 * x4 + 1 x1 * x2 ] = -1
 c2: + 4 x0 - 5 x1 - 1 x2 - 5 x3 + 1 x4 >= 5
Bounds
 -3 <= x0 <= -1
 -2 <= x1 <= 1
 0 <= x2 <= 3
 -3 <= x3 <= -1
 -1 <= x4 <= 0
General
 x0 x1 x2 x3 x4
End
