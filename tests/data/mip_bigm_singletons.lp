\ Both r0 and r1 need a positive artificial (x <= 1), so b0 = b1 = 1 and the optimum is 2.
Minimize
  b0 + b1
Subject To
 r0: x + a0 >= 3
 r1: x - a1 <= -1
 l0: a0 - 1000000 b0 <= 0
 l1: a1 - 1000000 b1 <= 0
Bounds
 x <= 1
Binaries
 b0 b1
End
