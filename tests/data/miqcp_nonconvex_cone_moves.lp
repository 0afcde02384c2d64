Minimize
 obj: - 1 x0 + [ - 4 x0 * x1 - 10 x2 ^ 2 ] / 2
Subject To
 c0: + 4 x0 + 1 x1 + 2 x2 + [ + 2 x1 * x2 ] = 4
Bounds
 0 <= x0 <= 1
 -1 <= x1 <= 4
 -1 <= x2 <= 1
General
 x0 x1 x2
End
