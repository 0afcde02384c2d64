#pragma once
// Bound preparation of the barrier: implied bounds for free columns, redundant upper
// bounds dropped, variable classes, two-sided columns measured from their lower bound,
// and the shift that moves finite lower bounds to zero.
struct SolverModel;
struct BarrierState;

// Free columns get an implied bound of modest size (their count is redone), upper bounds
// that a row makes redundant are dropped (QUOR_PAR_BARLOOSE), the class bytes and the
// upper-bound range are set, and a two-sided column's upper bound becomes its range.
// work (may be NULL) receives the row activity work. 0 or 10001.
[[nodiscard]] int barbounds_prepare(SolverModel* model, BarrierState* state, double* work);
// Moves finite lower bounds to zero: b -= l A_j, the objective offset gathers l c_j
// (and with the Q diagonal l^2 q_jj / 2, while c_j gains l q_jj).
void barbounds_shift_lower(SolverModel* model, BarrierState* state);
