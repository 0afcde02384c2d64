#pragma once
// Stand-in for the convexity test of a quadratic objective until the barrier subsystem
// (whose factorization of Q owns the test) is in the build: a dense L D L' of the
// objective's matrix over the columns that have quadratic terms.
struct SolverModel;
struct WorkTimer;

// Tests the objective's Q (minimisation form) for positive semidefiniteness. A negative
// diagonal entry fails at once; otherwise F is the largest diagonal shift the factor
// needed. With shift non-null *shift = F and the caller judges it against PSDTol;
// without, F above PSDTol fails. 0, 10001, or 10020 with the failure text recorded.
[[nodiscard]] int barqp_check_objective_psd(SolverModel* model, double* shift, WorkTimer* timer);
