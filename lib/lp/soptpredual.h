#pragma once
// Solving the dual LP in place of a model: whether to (the predual choice), which
// simplex side suits the dual, and the model's basis taken back from the dual's.
//
// Dual variables are in the order of sopt_dual_lp: one per primal row, then one per
// primal column with a finite upper bound.
struct SolverEnv;
struct SolverModel;
struct ModelData;
struct WorkTimer;

// The answers of sopt_predual_choice.
inline constexpr int kPredualPrimal = 0;  // solve the model as it is
inline constexpr int kPredualDual = 1;    // solve its dual
inline constexpr int kPredualBoth = 2;    // presolve both, then decide again

// Whether model (its own data: model->Data) is better solved through its dual. D: the
// data to solve (n columns, m rows), E: the presolved dual or null. *ratio: the
// degeneracy ratio, 0 at first, carried from one call to the next. Thresholds are five
// times larger while integer-basis tracking is on (QUOR_PAR_INTBASIS > 0).
int sopt_predual_choice(SolverEnv* env, const SolverModel* model, const ModelData* D, const ModelData* E,
                        double* ratio);

// The simplex side for a dualised model: side (Method: -1 automatic, 0 primal, 1 dual)
// as it is, or flipped when the solved data (the presolved dual, else the dual) has few
// boxed columns and many free or wrong-signed ones, or is far wider than tall.
int sopt_dual_side(const ModelData* solved, int side);

// The model's basis from an optimal basis of its dual: primal's bounds (infinite at or
// beyond inf), the dual's statuses dualCol (dual columns) and dualRow (dual rows, one
// per primal column), both 0 basic; writes colStat[n] and rowStat[m] (0 basic, -1 at
// lower, -2 at upper, -3 superbasic).
void sopt_dual_basis_back(const ModelData* primal, double inf, const int* dualCol, const int* dualRow,
                          int* colStat, int* rowStat);

// Whether the model may be dualised at all: a simplex Method (the barrier has its own
// rule), DualReductions on, at least one column, a purely linear model without
// symmetry reduction.
bool sopt_predual_allowed(const SolverModel* model);
// PreDual as the road reads it: 2 with one default thread counts as -1.
int sopt_predual_mode(const SolverModel* model);
// The predual decision for mode predual (-1 or 1) on D, the data the model would be
// solved as (its presolved model's, else its own). *dual: the dual model to solve in
// place of the model (its Method set by the side rule), or null to solve the model.
// The dual is built from the model's unscaled data; the automatic answer 2 presolves
// it too and keep it only when the presolved pair favours it. 0 or an error.
int sopt_predual_decide(SolverModel* model, int predual, const ModelData* D, WorkTimer* timer, SolverModel** dual);
// PreDual 2 on several threads: presolves the model (as sopt_lp_presolve, *pstatus) on
// the calling thread while the dual LP is presolved on the model's pool; *dual: the dual
// to solve when the two presolved models favour it, else null. 0, 10001 when the pool
// takes no task, or an error of the model's presolve.
int sopt_concurrent_predual(SolverModel* model, int* pstatus, WorkTimer* timer, SolverModel** dual);
// Solves the model through dual (which it frees): the dual is solved, its optimal basis
// taken back, and the simplex run on the model from there. A dual that ends infeasible
// leaves the model infeasible or unbounded, an unbounded one infeasible; a limit is the
// model's status. *again: the model is to be solved itself (InfUnbdInfo 1 asks for its
// certificates, or no basis came back). 0 or an error code.
int sopt_dualised_solve(SolverModel* model, SolverModel* dual, WorkTimer* timer, bool* again);
