\ A convex QP (Q = 2 L L' with integer L) on which the dual side's cold run stalls
\ at its crash point; the optimum is 39.0823797517.
Minimize
  5 C0 + 2 C1 - 4 C3 + 0.5 C4 + 3 C5 + 2 C6 + [ 12 C0 ^2 - 4 C0 * C3
   - 16 C0 * C4 - 28 C0 * C5 + 12 C0 * C6 - 8 C0 * C2 + 10 C2 ^2
   + 8 C2 * C4 + 8 C2 * C5 + 2 C3 ^2 + 4 C3 * C4 + 4 C3 * C5 - 4 C3 * C6
   + 12 C4 ^2 + 12 C4 * C5 + 4 C4 * C6 + 18 C5 ^2 - 20 C5 * C6 + 10 C6 ^2
   ] / 2 
Subject To
 R0: - 3 C0 + 3 C1 + C3 + 3 C4 + 3 C5 + C6 >= -9
 R1: - 2 C1 + 3 C5 - 2 C6 >= -5
 R2: C0 + 3 C1 + 3 C2 + 3 C3 - 2 C4 + 3 C5 + C6 >= -1
 R3: - 3 C0 + C2 + 2 C3 - C4 + 2 C5 = -5.5
 R4: 3 C0 + 2 C1 - 2 C2 + C4 <= -2.5
Bounds
 C0 <= 3
 C1 <= 1
 C2 <= 3
 -3 <= C3 <= -2
 C4 <= 4
 -3 <= C5 <= 0
 -3 <= C6 <= 0.5
End
