Maximize
 obj: - 3 x0 - 3 x1 + [ - 6 x1 ^ 2 + 6 x0 ^ 2 + 4 x0 * x1 ] / 2
Subject To
 c0: - 5 x0 + 2 x1 + [ + 1 x0 ^ 2 - 1 x1 ^ 2 - 2 x0 * x1 ] <= -2
 c1: + 4 x0 - 3 x1 + [ - 1 x0 * x1 ] <= 16
 c2: - 1 x0 - 3 x1 + [ + 2 x0 * x1 + 2 x0 ^ 2 ] <= 4
Bounds
 0 <= x0 <= 1
 -3 <= x1 <= 1
General
 x0 x1
End
