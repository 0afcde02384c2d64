Minimize
  C0 + C1 + 4 C2 + 0.5 C3
Subject To
 R0: - 3 C0 - 3 C1 + 2 C4 + C5 + 3 C6 = -3
 R1: - C3 + 6 C5 - 2 C7 - 2 C8 <= 0
 R2: - 4 C0 - C4 <= 4
 R3: 2 C0 - C4 <= 1
 R4: C0 + C4 <= 2
 R5: - 2 C1 - C5 <= 0
 R6: 4 C0 + C1 - C5 <= 4
 R7: - C1 + C5 <= 0
 R8: - 4 C0 + 2 C1 + C5 <= 8
 R9: - C1 - C6 <= 0
 R10: C1 + 4 C2 - C6 <= 4
 R11: C1 - 4 C2 + C6 <= 4
 R12: - C1 + C6 <= 0
 R13: C0 - C2 + C7 <= 1
 R14: - C0 + 2 C2 + C7 <= 2
 R15: C8 <= 1
 qc0: C4 + [ - C0 ^2 ] = 0
 qc1: C5 + [ - C0 * C1 ] = 0
 qc2: C6 + [ - C1 * C2 ] = 0
 qc3: C7 + [ - C0 * C2 ] <= 0
 qc4: C8 + [ - C2 ^2 ] <= 0
Bounds
 -2 <= C0 <= 1
 C1 <= 4
 -1 <= C2 <= 1
 -54 <= C3 <= 28
 C4 <= 4
 -8 <= C5 <= 4
 -4 <= C6 <= 4
 -2 <= C7 <= 2
Binaries
 C8
Generals
 C0 C1 C2 C4 C5 C6 C7
End
