\ With heuristics off, a sub-MIP on the root relaxation gave the search rows that cut off
\ every solution: the model came back infeasible.
Minimize
 obj: + 2 x0 + 1 x1 - 5 x2 + [ - 2 x0 * x3 + 4 x1 * x2 - 4 x1 ^ 2 ] / 2
Subject To
 c0: + 1 x0 + 4 x1 - 1 x2 + 1 x3 + [ - 1 x2 * x3 ] >= 1
 c1: - 1 x0 - 3 x2 - 1 x3 >= -3
 c2: + 1 x0 + 2 x1 - 3 x2 + 4 x3 + [ + 3 x0 * x2 + 3 x1 * x2 + 2 x0 * x3 ] >= 3
Bounds
 0 <= x0 <= 3
 -1 <= x1 <= 1
 0 <= x2 <= 4
 -1 <= x3 <= 1
General
 x0 x1 x2 x3
End
