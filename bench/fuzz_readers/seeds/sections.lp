\ every section the reader knows
Maximize
 obj: 3 x + 2 y - z + 4 Constant + [ x ^ 2 + 2 x * y ] / 2
Subject To
 c1: x + y + z <= 10
 c2: x - y >= -2
 c3: 2 x + 3 z = 6
 q1: x + [ x ^ 2 + y ^ 2 ] <= 4
 i1: b = 1 -> x + y <= 3
Lazy Constraints
 l1: x + z <= 8
User Cuts
 u1: y + z >= 0
Bounds
 x <= 4
 -1 <= y <= 5
 z free
 Constant = 1
 s <= 9
Binaries
 b
Generals
 g
Semi-Continuous
 s
SOS
 sos1: S1 :: x:1 y:2 z:3
End
