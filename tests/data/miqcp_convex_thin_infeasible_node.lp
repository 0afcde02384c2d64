\ x0 = 1 leaves a continuous QCP that misses feasibility by a few thousandths: its barrier
\ duals grow without the ray test ever seeing a certificate.
Minimize
 obj: + 1 x0 - 1 x1 - 4 x2 - 2 x3 + [ + 2 x2 ^ 2 - 4 x2 * x3 + 10 x3 ^ 2 + 8 x1 ^ 2 - 16 x1 * x3 ] / 2
Subject To
 c0: + 2 x3 + 2 x2 + 2 x0 >= 10.5
 q0: - 2 x0 - 1 x1 - 2 x2 - 1 x3 + [ + 4 x1 ^ 2 + 4 x1 * x2 + 1 x2 ^ 2 + 4 x3 ^ 2 ] <= 36.3125
 q1: - 1 x1 - 2 x3 + [ + 1 x1 ^ 2 - 2 x0 * x1 + 1 x0 ^ 2 + 4 x3 ^ 2 + 8 x2 * x3 + 4 x2 ^ 2 ] <= 68.5625
Bounds
 0 <= x0 <= 2
 -2 <= x1 <= 3
 -1 <= x2 <= 4
 -1 <= x3 <= 1
General
 x0
End
