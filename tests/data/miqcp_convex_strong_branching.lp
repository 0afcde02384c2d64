Minimize
 obj: - 4 x0 - 2 x1 + 1 x2 - 1 x3 + 1 x4 + [ + 2 x2 ^ 2 + 2 x1 ^ 2 - 8 x1 * x3 + 8 x3 ^ 2 ] / 2
Subject To
 c0: + 1 x3 - 3 x2 - 1 x1 - 3 x4 + 2 x0 = -11.75
 q0: - 2 x0 - 1 x1 + 1 x3 - 2 x4 + [ + 5 x1 ^ 2 ] <= -4.0
Bounds
 -1 <= x0 <= 3
 -1 <= x1 <= 0
 0 <= x2 <= 2
 -1 <= x3 <= 1
 -1 <= x4 <= 4
General
 x0 x1 x2
End
