#pragma once
// Repair of small quadratic-constraint violations left by an optimal barrier solve.
struct SolverModel;

// For each violated quadratic constraint without linear terms, moves one variable the
// constraint holds privately (in no other quadratic constraint and no linear row) onto
// the constraint's boundary, by the root of smaller change, within what keeps the
// objective in place. The whole repair stays only when the largest violation does not
// grow and the objective does not worsen beyond (|o| + 1) 1e-10; the barrier result's
// objective and quadratic-constraint slacks are then updated. x is left unchanged
// otherwise. 0, 10001, or the violation measure's error.
[[nodiscard]] int clean_qc_violation(SolverModel* model, double* x);
// The largest violation of x over bounds, linear rows and quadratic constraints.
// 0 or an error.
[[nodiscard]] int clean_max_violation(const SolverModel* model, const double* x, double* viol);

// ---- Clean-up of MIP solutions ----
struct WorkMeter;

// Polishes the solution x (the record's X, user columns) of a finished MIP solve in
// place, by QUOR_PAR_MIPCLEANUP and QUOR_PAR_REDUCEX: the continuous part re-solved with
// the integers fixed, large zero-cost values pushed down (by a sweep or a model that
// minimises them), small violations repaired and costed columns moved toward their
// cheaper bound, rows repaired in 128-bit arithmetic. ObjVal follows x; an improvement
// is logged and added to the saved solutions; ObjBound moves only when the new
// objective passes it. Nothing for models with SOS, general or bilinear constraints,
// without DualReductions, or with products of continuous columns in the objective.
// meter (may be NULL): the solve's work. 0, 10001 or a sub-call's error (a failed
// sub-solve is logged, not returned).
[[nodiscard]] int clean_solution(SolverModel* model, double* x, WorkMeter* meter);

// Phase B1: zero-cost columns with large values moved toward 0 within their rows'
// slack (singleton columns absorb the rest). Kept when no worse in violation (or within
// FeasibilityTol) and the largest zero-cost value drops below 99 percent (logged; backup
// and *viol0 then follow x), else x is restored from backup. *viol0 < 0: not yet known.
// *accepted tells which. 0 or 10001.
[[nodiscard]] int clean_push_large_values(SolverModel* model, double* x, double* backup, double* viol0,
                                          int* accepted);
// Phase C: columns outside their bounds or off integrality moved back, and costed
// columns moved toward their cheaper bound, each within its rows' slack (plus a share
// of 0.01 FeasibilityTol per row entry for repairs) and a tiny objective allowance.
// 0 or 10001.
[[nodiscard]] int clean_repair_sweep(SolverModel* model, double* x);
// Phase D: with row activities summed in 128 bits, violated inequality rows repaired
// by moving one column that meets exactly one violated row (continuous first, then
// integral values), when no other row breaks. x changes only when fewer rows are
// violated. 0 or 10001.
[[nodiscard]] int clean_exact_row_repair(SolverModel* model, double* x);
