Minimize
 obj: - 2 x0 + 1 x1 - 4 x2 - 1 x3 + [ + 8 x0 ^ 2 + 16 x0 * x2 + 8 x2 ^ 2 + 8 x3 ^ 2 - 16 x1 * x3 + 8 x1 ^ 2 ] / 2
Subject To
 c0: - 3 x2 >= -1.25
 c1: - 1 x0 - 1 x3 - 1 x2 = 2.0
 q0: + 1 x0 + 1 x1 - 2 x2 + 1 x3 + [ + 1 x2 ^ 2 - 4 x2 * x3 + 8 x3 ^ 2 ] <= 22.5625
Bounds
 -2 <= x0 <= 2
 -2 <= x1 <= 1
 -2 <= x2 <= 3
 -2 <= x3 <= 0
General
 x0 x1
End
