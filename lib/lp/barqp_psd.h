#pragma once
// Convexity test of a quadratic objective (the objective's Q in minimisation form): an
// L D L' factorization over the columns with quadratic terms that raises pivots too
// small to carry their column; the raises are the diagonal shifts that make Q PSD.
struct SolverModel;
struct WorkTimer;

// A negative diagonal entry fails at once (10020, "Objective Q not PSD (negative
// diagonal entry). ..."). Report mode (largest given): *largest = the largest shift,
// 10020 when it exceeds PSDTol, no message, nothing changed. Otherwise: a largest shift
// above PSDTol fails with 10020 and its text; a positive one within PSDTol is applied
// to the model's objective (diagonal raised, linear cost compensated) with a warning,
// and *changed (when given) is set. 0, 10001, 10020 or the error of a model call.
[[nodiscard]] int barqp_check_objective_psd(SolverModel* model, double* largest, int* changed, WorkTimer* timer);
