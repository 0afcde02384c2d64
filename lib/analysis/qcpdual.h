#pragma once
// Duals of a barrier-solved model with quadratic constraints: every quadratic
// constraint is replaced by its linearisation at the barrier point x*, the objective
// gets the proximal term sum (x_j - x*_j)^2 (same gradient at x*, so x* stays the
// optimum and is now unique), and the duals of that convex QP's solve become the
// model's Pi (rows, then the quadratic constraints: QCPi) and RC.
struct SolverModel;
struct WorkTimer;

// Stores the duals and reduced costs in the model's barrier result (internal signs:
// the Pi getter returns -sense x stored, the RC getter sense x stored). Refused models,
// inaccurate or non-optimal barrier results and QCPDual 0 leave them absent. A failed
// attempt is not repeated for the same result. Returns 0 (also when nothing could be
// computed), 10001, or the error of the copy, the added rows, the attribute calls,
// the quality measure or the solve.
[[nodiscard]] int qcpdual_compute(SolverModel* model, WorkTimer* timer);
