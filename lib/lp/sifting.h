#pragma once
// Sifting: an LP with far more columns than rows solved through a sequence of
// restricted LPs ("siftsub" sub-models) over a working set of columns. The excluded
// columns are priced with the duals of each sub-problem and the attractive ones join
// the set, until nothing prices out or a stopping rule ends the loop; the simplex then
// finishes on the full model from the basis that sifting leaves in the work area.
struct SolverModel;
struct WorkTimer;

// Runs the dual simplex on the model's work area; when it hands over (Status -1003),
// sifts. *side: 1 when the simplex is to continue with the dual, 0 with the primal.
// Returns the result of the dual call that starts it, or an error (10001, or that of
// the sub-model's creation or solve), which is then also the work area's Status.
// Leaves SiftChoice 0. The timer (may be null) receives the work.
template <class Real>
int sifting_run(SolverModel* model, int* side, WorkTimer* timer);

// sifting_run in the number type of the model's work area.
int sopt_dispatch_sifting(SolverModel* model, int* side, WorkTimer* timer);

// Gives back the statuses of the excluded columns (10 added to every column status
// below -10); with artificial state 0, the slack of every row whose flag is non-zero
// becomes basic (0).
void sifting_restore_status(int m, int n, int* varStatus, int artState, const int* rowFlag);
