#pragma once
// Integer-basis tracking during a primal simplex run on the relaxation of a model with
// integer variables (IntBasis >= 2): the count of fractional basic integer variables,
// the integral primal points reached, the basis with the fewest fractional ones
// (IntBasis >= 3), and a stop (Status -1001) once the count stops improving (4).
#include "simplex/work.h"

// Full recount over all basis positions. 0, 10001, or the error of the export.
[[nodiscard]] int intbasis_track_full(SimplexWork& w);
// The count before a pivot: the leaving variable (LeaveVar at LeaveRow) when it is a
// fractional integer variable, plus those at the rows of the entering column (PivotCol).
int intbasis_count_before_pivot(SimplexWork& w);
// Incremental update after the pivot with the count before it. 0 or an error code.
[[nodiscard]] int intbasis_track_update(SimplexWork& w, int before);
// The best basis: 0 when recorded, 1 when not (model, work area or buffer missing, or
// no improvement yet). Any out-pointer may be null.
int intbasis_copy_best_basis(SolverModel* model, int* best, int* vbasis, int* cbasis);
// Stored integral points (newest first).
int intbasis_point_count(SolverModel* model);
int intbasis_copy_point(SolverModel* model, int k, double* x);
// Frees the stored points and the best-basis buffer of a work area.
void intbasis_free(SimplexWork& w);
