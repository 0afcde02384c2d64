#pragma once
// Building the simplex work area of a model, installing starts, the bad-bounds check,
// the basis snapshot, and the change of number type with its numerical remedy.
#include "simplex/work.h"

struct ModelData;

// Slots of SolveStats' generic words that the LP road uses.
inline constexpr int kStatsRunTime = 0;          // Dbl: elapsed seconds of the last run
inline constexpr int kStatsPresolvedStatus = 0;  // Int: status of the presolved model (2: optimal)
inline constexpr int kStatsHeaderMark = 1;       // Int: the run printed its table header
inline constexpr int kStatsCarriedIters = 1;     // Dbl: iterations of the presolved model that the
                                                 // clean-up run after uncrush continues from (-1 none)

// The model data the simplex works on (the model's own data until the LP solve entry
// hangs working copies on the model).
ModelData* lpini_active_data(SolverModel* model);

// Builds the model's work area, or refreshes the one it has (parameters, counters,
// number type); side 0 primal, 1 dual, -1 undecided. Adds the work charged to *work
// when given. 0, 10001, or the code of a conversion or factor allocation. Bad bounds
// are no error: the work area is built with Status 3 or 5.
[[nodiscard]] int lpini_build_work(SolverModel* model, int side, double* work);

// Installs a basis (0 basic, negative nonbasic codes) and optional start values of the
// columns (x) and of the row slacks (s); superbasic values go to the work area's list.
// Nothing without both status arrays. 0 or 10001.
[[nodiscard]] int lpini_load_start(SimplexWork& w, const int* colStatus, const int* rowStatus, const double* x,
                                   const double* s);

// The bad-bounds check: 0 when every column's bounds are sound; else the status set on
// the work area (3 infeasible, 5 unbounded) after the warning naming the column.
int lpini_check_bounds(SimplexWork& w);

// Offers the current basis as the snapshot of a progress line; side 0 primal, 1 dual.
void lpini_save_snapshot(SimplexWork& w, int side);

// Gives the work area the bank of quadruple (double) precision vectors and frees the
// other bank; values are not carried over. 0, or 10001 (what was allocated stays for
// work_release).
[[nodiscard]] int lpini_to_quad(SimplexWork& w);
[[nodiscard]] int lpini_to_double(SimplexWork& w);

// The numerical remedy of the run loop: a rescale of large values, a restart from the
// snapshot, or the switch to quadruple precision; *side (in: the side asked for or -1)
// returns the side to continue on. 0, or the code of a conversion or factor allocation.
[[nodiscard]] int lpini_switch_to_quad(SimplexWork& w, int* side);

// The check of an optimal end (QUOR_PAR_UNSCALEDVIO): when the solution in user units
// has violations that are not small against the tolerances (above a thousandth of
// them), the basis is kept as the snapshot, scaled data and the work area are unscaled
// (negated columns stay negated; data that was never scaled is already in user units
// and the continuation runs on it as it is), the work area's tolerances are tightened to
// that small level (the caller restores them when the continuation ends) and *cont is
// set to 1 with *side the side to continue on (1 for primal violations, else 0);
// otherwise *cont is 0 and nothing changes. 0, or the code of the quality computation.
[[nodiscard]] int lpini_unscaled_restart(SolverModel* model, int* side, int* cont);

// Ends an unscaled continuation that did not finish optimal: with rescale set the data is
// scaled again (its kept factors) and the work area adopts the factors (rescale is 0 when
// the continuation started on data that was never scaled); the work area goes back to
// the snapshot basis with the full iteration limit. 0 or 10001.
[[nodiscard]] int lpini_rescale_restart(SolverModel* model, bool rescale);
