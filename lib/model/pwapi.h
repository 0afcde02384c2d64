#pragma once
// Piecewise-linear objective terms: QRXsetpwlobj queues breakpoints, the update
// applies them to the user form of the model data and builds the segment form
// from it (see ModelData). Every conversion rebuilds the whole segment form, so it
// always reflects the current bounds and ModelSense.
struct SolverEnv;
struct SolverModel;
struct ModelData;

// The queue of new functions, held by PendingChanges until the next update. The
// points of variable j are X/Y[Start[j] .. Start[j] + Count[j] - 1] when the
// variable carries the mark 0x40; Y is clamped to [-1e30, 1e30].
struct PendingPwlChanges {
  int Used;        // points used
  int PointCap;
  int VarCap;
  int* Start;      // VarCap
  int* Count;      // VarCap
  double* X;       // PointCap
  double* Y;
};

// The queue with room for `points` points and `vars` variables, or NULL.
PendingPwlChanges* pwapi_new_pending_pwl(SolverEnv* env, int points, int vars);
// Frees the queue and clears the slot; NULL accepted.
void pwapi_free_pending_pwl(SolverEnv* env, PendingPwlChanges** slot);

// Queued LB/UB changes of variables with points plus 1 for a changed ModelSense:
// read before the update applies the bounds, handed to pwapi_apply_pending.
int pwapi_count_column_changes(const SolverModel* model);
// The update's step: applies the queue (marks 0x40 new points, 0x4 term dropped)
// to the user form and converts it; `changed` nonzero means bounds or the sense
// of variables with terms changed. Frees the queue. 0, 10001 or 10026.
int pwapi_apply_pending(SolverModel* model, int changed);
// Checks the user form of every variable and builds the segment form, folding
// single segments into Obj and the piecewise-linear constant. 0, 10001, or 10026
// with one of the five messages (logged as "Error: %s"); on 10026 the segment
// form is empty and PWLInvalid is set.
int pwapi_validate_convert(SolverModel* model);
// Installs a segment form made elsewhere (start, count per variable; segments).
// Any NULL array only clears the segment form. 0, 10001, or 10026 (no message)
// when the segments do not match the bounds. Obj and the constant are the caller's.
int pwapi_install_pwl_objective(SolverModel* model, const int* start, const int* count,
                                const double* slope, const double* intercept,
                                const double* right_end);
// Rebuilds the user form from the segment form (jumps as two points). 0 or 10001.
int pwapi_rebuild_user_pwl(SolverModel* model);
// Frees both forms, clears the counts and takes the constant out of ObjCon.
void pwapi_free_pwl_data(SolverEnv* env, ModelData* d);
// After variables were deleted: moves the terms of the survivors (map: old index ->
// new index or -1, over `old_count` variables) and converts again. 0 or an error.
int pwapi_compact_columns(SolverModel* model, const int* map, int old_count);
// 10026 with the conversion's message while the last conversion failed (it is
// tried again first), else 0: a model is never solved with a partial conversion.
int pwapi_check_converted(SolverModel* model);

// ---- working steps (points in minimisation terms) ----

// Copies the points with values sigma * y and inserts (x[k+1], 1e30) before every
// point where the function drops from +infinity over a distance of at least 1e-6.
// out_x/out_y hold at least 2n - 1 entries.
void pwapi_add_infinite_steps(double sigma, int n, const double* x, const double* y, int* out_n,
                              double* out_x, double* out_y);
// The segments of the function through the points, extended along its end pieces
// and cut to [lb, ub]; *count receives their number. With slope NULL it only counts.
void pwapi_points_to_segments(double lb, double ub, int n, const double* x, const double* y,
                              int* count, double* slope, double* intercept, double* right_end);
// 1 when the segments describe a convex function (slopes rising, no jumps), else 0.
int pwapi_check_convex(int count, const double* slope, const double* intercept,
                       const double* right_end);
// As pwapi_check_convex, after raising each slope tied with its predecessor to the
// next representable value, so that a convex function has strictly rising slopes.
int pwapi_make_convex(int count, double* slope, const double* intercept, const double* right_end);
