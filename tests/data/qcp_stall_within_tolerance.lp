Minimize
 obj: + 3 x0 - 1 x2 + [ + 8 x0 ^ 2 + 16 x0 * x1 + 8 x1 ^ 2 ] / 2
Subject To
 c0: - 1 x0 = 0
 c1: + 2 x2 + 2 x0 + 2 x1 = 9.0
 q0: - 2 x0 + 1 x1 - 2 x2 + [ + 4 x2 ^ 2 - 4 x0 * x2 + 1 x0 ^ 2 + 4 x1 ^ 2 ] <= 38.75
Bounds
 -1 <= x0 <= 0
 0 <= x1 <= 2
 -2 <= x2 <= 3
End
