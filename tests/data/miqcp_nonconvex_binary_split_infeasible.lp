\ x1 = 1 leaves the quadratic equality as -x0 = 0, which the bounds of x0 exclude; the
\ model is infeasible.
Maximize
 obj: - 1 x0 - 1 x1 + [ - 4 x0 ^ 2 ] / 2
Subject To
 c0: - 1 x0 - 1 x1 <= 1
 c1: + 1 x0 - 3 x1 + [ - 2 x0 * x1 + 1 x1 ^ 2 ] = -2
Bounds
 -2 <= x0 <= -1
 0 <= x1 <= 2
General
 x0 x1
End
