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
// callbacks (a piece solved alone may violate them), or with a solution pool kept.
bool decomp_fixings_unsafe(const MipState* state);

// The termination test into the root state's status between slices; when it asks for
// improve mode (after_slice 0 only: it becomes plain going on otherwise) the heuristic
// parameters of the model and of the count sub-models subs switch to improving the
// solution, with the log lines saying so. Returns the status.
int decomp_reset_heuristic_params(MipState* state, SolverModel* const* subs, int count, int after_slice,
                                  WorkTimer* work);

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
// error of the violation test or a recording.
[[nodiscard]] int decomp_fix_solved_blocks(MipNode* node, int lp_rows, const double* x, const double* dual,
                                           double* work);
// Releases the model's rows that decomp_fix_solved_blocks keeps with a state; *slot
// becomes NULL. NULL accepted.
void decomp_free_row_cache(SolverEnv* env, DecompRowCache** slot);
