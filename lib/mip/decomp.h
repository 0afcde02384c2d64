#pragma once
// Independent pieces of a MIP after its root: the components the global domain leaves
// (no unfixed column and no row that can still bind links two of them) solved as MIPs
// of their own in growing node slices, their bounds and solutions combined into the
// whole model's; and the blocks of a relaxation solution that are already finished,
// fixed at their values.
struct MipState;
struct MipNode;
struct Relaxation;
struct SolverEnv;
struct SolverModel;
struct WorkTimer;
struct DecompRowCache;
struct ScratchSet;

// What the search of one component reports in the whole model's terms. One record per
// full component search; it sits on the environment of each component's model while
// that model exists and is refreshed before every slice. The node log reads it.
struct ComponentViewRecord {
  MipState* owner;           // the whole model's search
  SolverModel* component;    // the model of the component whose slice runs, NULL between slices
  const double* reference;   // reference values of the whole model during a slice, else NULL
  double best_bound;         // the whole search's best bound
  double offset;             // what the other components and the objective constant contribute
  double cutoff;             // the cutoff handed to the component
  double iter_offset;        // iterations counted outside this component
  int sol_count;             // solutions shown while an assembled solution is installed (>= 1)
  double open_offset;        // open nodes of the other components' searches
  double work_offset;        // work of the whole search before this slice
  double explored_offset;    // nodes explored outside this component
  int others_valued;         // every other component has a value: offset holds values only
};

// The view record that makes the search of root state r report in the whole model's
// terms: the one on r's environment while r's model is the component's model (or its
// presolved model) of a running slice; NULL otherwise.
const ComponentViewRecord* decomp_component_view(const MipState* r);

// Node budgets of the component slices: the first is SubMIPNodes, each sweep raises it
// by this factor up to the cap.
inline constexpr double kDecompBudgetGrowth = 1.3;
inline constexpr double kDecompBudgetCap = 50000.0;
// The next slice budget after b.
double decomp_next_budget(double b);

// The value a column that no linking row reaches takes in the assembled solution: its
// lower bound when its cost is above 1e-10, its upper bound when below -1e-10, else 0
// when the bounds hold 0, else the bound of smaller magnitude (a fixed column: lb).
double decomp_unlinked_value(double cost, double lb, double ub);

// The component search after the root (Disconnected): the trial on the incumbent, the
// full search in node slices, or both, as Disconnected says. Ends the state's search
// (status 3 on an infeasible component, the code of a limit) or leaves it going on with
// the finished components fixed. Every sub-model is freed on every path. 0, 10001, or
// the error of a sub-model build or solve.
[[nodiscard]] int decomp_solve_components(MipState* state, Relaxation* rel, WorkTimer* work);

// Whether fixing a finished piece at one of its optima could lose solutions: under a
// symmetry structure (its tightenings go to whole orbits), with lazy rows or lazy
// callbacks (a piece solved alone may violate them), with a solution pool kept, or with
// product constraints (they link columns no row links).
bool decomp_fixings_unsafe(const MipState* state);

// The termination test into the root state's status between slices; when it asks for
// improve mode (after_slice 0 only: it becomes plain going on otherwise) the heuristic
// parameters of the model and of the count sub-models subs switch to improving the
// solution, with the log lines saying so. Returns the status.
int decomp_reset_heuristic_params(MipState* state, SolverModel* const* subs, int count, int after_slice,
                                  WorkTimer* work);

// target[j] = source[j] for every column j whose label (labels, count columns) is not
// label; 3 work units per column.
void decomp_merge_outside_values(int count, const int* labels, int label, const double* source, double* target,
                                 double* work);

// The restart-trigger level that fixing T of n columns, L of them linked, asks for: 3
// above 80 percent, 1 above n/5 + 10 with L above min(n/100, 100), 1 when every SOS
// member ended fixed (sos_all_fixed), else 0.
int decomp_restart_level(int n, int T, int L, bool sos_all_fixed);

// After a relaxation solve: fixes the columns of blocks the solution has finished and
// asks for a restart when the fixings are many. lp_rows < 0: the relaxation holds the
// model's rows alone; else it holds lp_rows rows, the model's then the pool's first
// active cuts, and x (column values, then one slack per row) and dual (reduced costs,
// then one dual per row) run over them. In a worker round the fixings and the restart
// request are recorded at the node for the merge; outside one they go to the global
// domain (without the relaxation's cut rows only when the fixings are linked enough
// or a restart is pending). Nothing when decomp_fixings_unsafe, on QP, QCP or
// auxiliary models, with DualReductions 0, or over cut rows while an active cut's LP
// slot is not its place in the pool's active list. 0, 10001 before anything changed, or the
// error of the violation test or a recording. kept: the caller's work arrays (NULL:
// the call's own).
[[nodiscard]] int decomp_fix_solved_blocks(MipNode* node, int lp_rows, const double* x, const double* dual,
                                           double* work, ScratchSet* kept = nullptr);
// Releases the model's rows that decomp_fix_solved_blocks keeps with a state; *slot
// becomes NULL. NULL accepted.
void decomp_free_row_cache(SolverEnv* env, DecompRowCache** slot);
