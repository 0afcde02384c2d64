#pragma once
// Restarts of a MIP search. When the search has learnt enough (columns fixed in the
// global domain, a good incumbent, a node budget spent on a slowly growing tree), a
// new model is built with the learnt cuts as rows and presolved, and a nested search
// state carries the search from a fresh root of the presolved model. Solutions move
// between the levels through the presolve state the nested state keeps; the cutoff,
// the solution pool and the pseudocost tables (re-indexed by column) stay the first
// state's.
//
// Every decision reads node counts and work, never the clock: two runs restart at the
// same node.
struct CutSettings;
struct MipState;
struct Relaxation;
struct SolverEnv;
struct WorkTimer;

// Internal search status: the search loop stopped so that a restart can run.
inline constexpr int kMipRestartPending = -4711;

// Raises the restart-trigger level of the innermost state to level (1 to 4), when
// restarts are on (QUOR_PAR_MIPLIM below 1e100), Presolve is nonzero,
// QUOR_PAR_PREMAKEEQ is 0 and the restart limit is not reached.
void restart_note_event_level(MipState* state, int level);

// 1 restart now, -1 try an in-tree restart, 0 go on. state: any state of the search.
// The node budget is five times the default one while the branching count of the
// innermost state is positive.
int restart_should_restart(MipState* state);

// The branching count of state t that sets the node budget: the reliability count its
// root worked out for the main pseudocost table (0 before the root set one, -1 when
// automatic).
int restart_branching_count(const MipState* t);

// The in-tree test, when restart_should_restart answers -1: presolves a copy of the
// model over the global domain and restarts when it removes more than the limits of
// restart_intree_limits. 1 restart now, 0 go on; it may end the search (open nodes
// dropped, status set) when presolve proves the domain empty or hits a limit. Errors
// count as 0. Needs the workers stopped.
int restart_restart_in_tree(MipState* state, WorkTimer* work);

// The accumulated restart gain of T when the search restarts from it with best bound
// bb: bb less T's root bound (nothing without a root bound or a finite bb) plus the
// gain of T's parent.
double restart_accumulated_gain(const MipState* T, double bb);

// Column and row limits of the in-tree test: a fifth of the columns and rows (10 each
// on models of at most 54), divided by 10 when the best bound moved less than 0.0002
// of the gap since the last attempt, else by 4, 3 or 2 when the bound gained less than
// 0.1, 0.3 or 0.5 of the gap over the root bound (no division without an incumbent).
// Returns the divisor.
int restart_intree_limits(int columns, int rows, double inc, double bb, double last_bb, double root_bound, int* lc,
                          int* lr);

// Keeps the tree growth average of the search: called when a node is finished.
void restart_note_finished(MipState* root, int live_children);

// Whether restarts may run on this search at all (linear models without lazy rows,
// SOS, scenarios, general constraints, bilinear constraints or cones). 1 yes.
int restart_supported(const MipState* state);

// The restart model of the innermost state T of state (in minimisation form): T's
// rows with T's global-domain bounds, '<' rows whose slack is fixed at 0 as '=', the
// cuts of T's direct list as rows and, with objcut, the objective cut
//   sum c_j x_j <= pobj - K - step      (K the objective constant)
// when pobj < 1e7 and the objective step is integral. *out NULL when the global
// domain is proven empty. 0 or an error code.
[[nodiscard]] int restart_build_model(MipState* state, int objcut, struct SolverModel** out, double* work);

// The cut levels of state with every automatic family (and automatic Gomory passes)
// off; families with their own setting keep it.
void restart_cuts_off(MipState* state);

// What the cut levels of the continuation are chosen from.
struct RestartCutInputs {
  double nodes;          // nodes since the last restart (N)
  double failed;         // failed node relaxations (F)
  double failed_limit;   // max(explored / 10, 10)
  int first_tree_restart;
  double root_gain;      // what cuts gained at the roots (a)
  double tree_gain;      // best bound - root bound (k)
  double growth;         // how much the cuts grew the relaxation
  int switch_count;      // switch columns of a switched network
  int columns, rows, int_columns, bin_columns;
  int bilinear;          // the model has bilinear rows
  int quick_dive;
};

// What the cut-level choice reads at a restart of the search S whose innermost state
// is T: N nodes since the last restart, X explored, bb the best bound. The growth is
// that of T's relaxation, its model with the active cuts as rows.
RestartCutInputs restart_cut_inputs(const MipState* S, const MipState* T, double N, double X, double bb);

// Re-chooses the cut levels of cut (a state's levels, which the restart state copies)
// after a restart: only families whose parameter is -1 change, and only by Cuts -1, 2
// and 3. Returns the carry-over flag (1: the restart state takes the parent's cuts).
int restart_choose_cut_levels(SolverEnv* env, const RestartCutInputs& in, CutSettings* cut);

// One-row strengthening of a restart model (linear rows only), in place: each
// inequality is maximised over the LP relaxation of the rows (as strengthened so far);
// one whose maximum stays below its right-hand side gets the infinite right-hand side,
// and an integer column whose reduced cost shows the row slack by more than a unit
// away from its bound gets a tighter coefficient (the right-hand side follows). Valid
// for every integer point. At most max(100, nonzeros) coefficient changes; a tenth of
// the work so far as the LP copy's work limit. *changed: coefficients changed,
// *redundant: rows dropped. 0 or an error code.
[[nodiscard]] int restart_onerow_strengthen(struct SolverModel* model, WorkTimer* work, int* changed, int* redundant);

// Splits each '<' row of model in which any one of some binaries (the big ones: each
// takes the row's whole slack over its minimum activity) holds every other column at
// the bound where it adds least, and the other columns alone can never exceed the row
// (at least two of them): one row per other column,
//   sum of the big binaries' activations + (x_j - its bound) / (ub_j - lb_j) <= 1.
// The same integer points, a tighter relaxation. Mode 0 only counts; mode 1 splits the
// rows with fewer than 5 other columns, mode 2 every qualifying row. The outputs count
// the rows to add, their nonzeros, the rows split and the nonzeros they had (in every
// mode). The changes are queued: the caller updates the model. 0 or an error code.
[[nodiscard]] int restart_disaggregate_implications(struct SolverModel* model, int mode, int* rows_added,
                                                    double* nz_added, int* rows_disaggregated, double* nz_removed,
                                                    double* work);

// The disaggregation step of a restart of S: by QUOR_PAR_DISAGGMULTIMPL, the model's
// size and, in automatic mode, whether splitting every row would more than quintuple
// the rows. The model is updated. 0 or an error code.
[[nodiscard]] int restart_disaggregate_step(const MipState* S, struct SolverModel* model, double* work);

// Whether the one-row strengthening runs at this restart of S (innermost state T, X
// explored): QUOR_PAR_ONEROWLP nonzero, T without a symmetry structure, and in
// automatic mode X - (explored at the last one) > L x workers, L = 100 below 10 rows,
// else 10 x rows.
int restart_onerow_due(const MipState* S, const MipState* T, double X);

// The work meter of T that the fixings below are charged to.
inline constexpr int kMipMeterRestartSb = 19;

// Whether a restart runs nonbasic strong branching (QUOR_PAR_SBFIX on, no quadratic
// parts, and implicit equalities asked for or, after nodes, a cutoff to branch
// against), and *implicit_eq whether it looks for implicit equalities first
// (QUOR_PAR_IMPLICITEQ positive, or automatic after more than 10000 nodes since the
// last restart, 1000 when stalled: the bound still at the root LP's and no incumbent).
// N: nodes since the last restart. 1 or 0.
int restart_nonbasic_wanted(const SolverEnv* env, double N, int stalled, int has_cutoff, int quadratic,
                            int* implicit_eq);
// The fixings a restart of S makes on the root relaxation of its innermost state T
// before building the restart model (strongbranch_dispatch_nonbasic, with a tenth of
// T's work): into T's global domain, then propagated. rel: the root relaxation of T,
// or NULL to build one. *fixed: the columns fixed and rows made equations. 0 or an
// error code (fixings made before it still hold).
[[nodiscard]] int restart_nonbasic_fixing(MipState* S, MipState* T, Relaxation* rel, double N, WorkTimer* work,
                                          int* fixed);

// Performs a restart: counts it, clears the tree, builds the restart model and the
// nested state that carries the search from its solved root. On return the search
// goes on in the nested state, or has ended (status set, no open node), or nothing
// changed but the counters. 0 or an error code (the nested state then is freed).
[[nodiscard]] int restart_restart_root(MipState* state, Relaxation* relaxation, WorkTimer* work);

// The tree search with restarts: a restart right after the root when the root asks
// for it, then the search, restarting whenever the search stops for one. 0 or an
// error code.
[[nodiscard]] int restart_run_search(MipState* state, WorkTimer* work);

// Test hooks: restart_test_fail is called at the start of each restart (with the
// innermost state); a nonzero result is returned as the restart's error code.
// restart_test_phase hears each restart begin (leaving 0) and end on every path (1).
extern int (*restart_test_fail)(MipState* state);
extern void (*restart_test_phase)(MipState* state, int leaving);
