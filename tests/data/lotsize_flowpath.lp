\ Model lotsize_flowpath
\ LP format - for model browsing. Use MPS format to capture full model detail.
Minimize
  3 x0 + 2 x1 + 3 x2 + x3 + 3 x4 + 2 x5 + s0 + s1 + s2 + s3 + 2 s4 + s5
   + 40 y0 + 36 y1 + 39 y2 + 30 y3 + 21 y4 + 37 y5
Subject To
 bal0: x0 - s0 = 4
 su0: x0 - 15 y0 <= 0
 bal1: x1 + s0 - s1 = 3
 su1: x1 - 15 y1 <= 0
 bal2: x2 + s1 - s2 = 9
 su2: x2 - 10 y2 <= 0
 bal3: x3 + s2 - s3 = 7
 su3: x3 - 15 y3 <= 0
 bal4: x4 + s3 - s4 = 5
 su4: x4 - 12 y4 <= 0
 bal5: x5 + s4 - s5 = 5
 su5: x5 - 15 y5 <= 0
Bounds
 x0 <= 15
 x1 <= 15
 x2 <= 10
 x3 <= 15
 x4 <= 12
 x5 <= 15
 s0 <= 100
 s1 <= 100
 s2 <= 100
 s3 <= 100
 s4 <= 100
 s5 <= 100
Binaries
 y0 y1 y2 y3 y4 y5
End
