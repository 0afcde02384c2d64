#pragma once
// Strong branching: the objective of both branching children of each candidate of a
// solved LP, found by solving the child LPs warm from the parent's optimal basis on the
// model itself. Every bound it changes is put back and the parent LP is solved again at
// the end, so the model holds the parent solution afterwards.
//
// Values are in the model's minimisation form; kStrongInfinite marks a child that is
// infeasible or beyond the model's Cutoff.
struct SolverModel;
struct MipNode;
struct MipState;
struct WorkTimer;

inline constexpr double kStrongInfinite = 1e100;

// Outcomes of strongbranch_serial.
inline constexpr int kStrongReady = 0;       // the relaxation is a clean optimum
inline constexpr int kStrongInfeasible = -1; // the relaxation is infeasible or cut off
inline constexpr int kStrongChanged = 1;     // re-solved to an optimum that is not clean
inline constexpr int kStrongRetriesUsed = 2; // optimal, but clean solves ran out
inline constexpr int kStrongTrouble = 3;     // numeric trouble or another status

// The objective a child stopped by a limit has proven: the larger of the parent's
// objective obj and the bound the dual simplex reached on the model's work area (obj
// without a work area, or for a maximised model).
double strongbranch_reached_objective(const SolverModel* model, double obj);
// A child's value from its solve's status: its objective, kStrongInfinite when it is
// infeasible or cut off, the reached objective for one stopped early (a limit, an
// interrupt or the strong-branch early stop), the parent's objective obj otherwise
// (logged).
double strongbranch_child_value(const SolverModel* model, double obj);
// Clears the bound reached by the last solve of the model's work area, before a child
// solve whose own bound strongbranch_reached_objective is to read.
void strongbranch_forget_reached(SolverModel* model);

// 1 when the model holds an optimal simplex work area with a basis, so children can
// start from it; else 0.
int strongbranch_relaxation_ready(const SolverModel* model);

// Brings the model's LP to an optimum by at most six warm solves; *clean 0 when the
// solves ran out (*clean is 2 then) or the optimum was reached only from another
// status (1). The model's status says the outcome. 0 or the first solve error.
[[nodiscard]] int strongbranch_solve_clean(SolverModel* model, int* clean, WorkTimer* timer);

// Strong branching of cand[0..num) on a model whose LP is optimal. vtypes: 'C' marks
// a continuous column (its one child fixes it at 0; its up value is the parent's
// objective), any other type integer (children x <= floor(x + IntFeasTol) and
// x >= that + 1). down[k], up[k] receive the child objectives (a child stopped by the
// iteration limit or an interrupt: strongbranch_reached_objective); *iterations (may be
// NULL) grows by the child iterations. A model without rows gets the parent objective
// everywhere and no solve. 0, 10001, or the first error of a change or solve (the
// candidates not reached keep a value just below the parent objective).
[[nodiscard]] int strongbranch_candidates(SolverModel* model, int num, const int* cand, const char* vtypes,
                                          double* down, double* up, double* iterations, WorkTimer* timer);
// The same, by the number type of the model's simplex.
[[nodiscard]] int strongbranch_dispatch(SolverModel* model, int num, const int* cand, const char* vtypes,
                                        double* down, double* up, double* iterations, WorkTimer* timer);
// The entry of branching: with threads at least 2 and at least six candidates the list
// is split into threads chunks, each strong-branched on a copy of the model that first
// takes the parent's basis (a copy that needs iterations to get there leaves its
// chunk's values as they came); else strongbranch_dispatch on the model itself. A
// chunk that fails makes the whole list run again on the model itself.
// *iterationsOut (may be NULL) receives the iteration total. timer gets the largest
// work of the chunks. 0 or an error code.
[[nodiscard]] int strongbranch_parallel(SolverModel* model, int num, const int* cand, int threads,
                                        const char* vtypes, double* down, double* up, double* iterationsOut,
                                        WorkTimer* timer);
// The chunk boundaries of the split: chunk k of threads covers [first, last).
void strongbranch_chunk(int num, int threads, int k, int* first, int* last);

// Prepares a node relaxation for strong branching: nothing when it is ready, else at
// most six warm solves. *outcome (may be NULL) is one of kStrong*. A relaxation found
// infeasible marks the node (may be NULL) infeasible and prints the warning. 0 or an
// error code.
[[nodiscard]] int strongbranch_serial(MipNode* node, SolverModel* model, int* outcome, WorkTimer* timer);

// One simplex run from the given basis (NULL: the work area's own) on side (0 primal,
// 1 dual, -1 by Method); a basis the simplex cannot factor gives way to a solve from
// scratch, and one that still cannot be factored leaves status NUMERIC. 0 or an error.
[[nodiscard]] int strongbranch_warm_solve(SolverModel* model, int side, const int* vb, const int* cb,
                                          WorkTimer* timer);

// Global fixings that the relaxation rel (an LP over the state's columns, its first
// rows the state's model rows) proves, written into lb and ub: the bounds of every
// column followed by one slack entry for each row of the state's model (an upper bound
// of 0 marks the row as an equality). Two steps:
//  - with implicitEq nonzero, an auxiliary LP over rel's rows finds the columns at a
//    bound and the inequality rows tight in every point of the relaxation: such a
//    column is fixed there, such a row gets slack upper bound 0
//    (QUOR_PAR_IMPLICITEQ > 0 gives it more cycles and tighter tolerances);
//  - with a cutoff below 5e99, each integer column nonbasic at a bound with a range of
//    at least 1 (largest reduced cost first) is pushed one unit into its range: a child
//    whose objective reaches the cutoff fixes the column at its bound; otherwise the
//    child's value becomes a cutoff-dependent bound of the state's domain. Five misses
//    in a row end it.
// vtypes: one per column, 'C' continuous. *fixedCount: the fixings of both steps.
// workLimit: work (on timer) both steps may spend, 0 none. rel keeps its parameters
// and ends with its bounds set to the arrays as they were on entry. A relaxation that
// does not reach a clean optimum in five solves fixes nothing. 0, 10001, or the first
// error of a model call (fixings made stay in the arrays).
[[nodiscard]] int strongbranch_branch_list(int implicitEq, MipState* state, SolverModel* rel, const char* vtypes,
                                           double* lb, double* ub, int* fixedCount, WorkTimer* timer,
                                           double cutoff, double workLimit);
// The same, by arithmetic: 128-bit child solves when rel's Quad is 1 or its simplex
// work area runs in 128-bit arithmetic, else strongbranch_branch_list.
[[nodiscard]] int strongbranch_dispatch_nonbasic(int implicitEq, MipState* state, SolverModel* rel,
                                                 const char* vtypes, double* lb, double* ub, int* fixedCount,
                                                 WorkTimer* timer, double cutoff, double workLimit);
