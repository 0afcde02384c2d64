\ The root LP gives 24 at an integral point; the incumbent before it is 20.
Maximize
  2 x0 + x1 + x2 + x3 - 4 x4 + 4 x5 + 5 x6
Subject To
 r0: - 5 x1 + 2 x2 + 5 x3 - 2 x4 + x5 + 3 x6 = 14
 r1: - 2 x0 + x2 - 5 x3 - 6 x4 + 5 x5 - 6 x6 <= -23
Bounds
 x0 <= 1
 1 <= x3 <= 7
 -1 <= x5 <= 5
 1 <= x6 <= 3
Binaries
 x1 x2 x4
Generals
 x0 x3 x5 x6
End
