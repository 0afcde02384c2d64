#pragma once
// Scenario services of the tree search. A search over the extended model of a
// multi-scenario solve (solve/scenarios_build.h) keeps, besides the ordinary pool, one best
// solution per scenario: scenario s is the part of the search where its indicator
// column first + s is 1. The search may only stop once every scenario is solved, so
// its cutoff is the largest incumbent objective over the scenarios still open, an
// integral node that still leaves a choice of scenarios is branched on an indicator,
// and a scenario whose bound reaches its incumbent is closed (its indicator fixed to 0
// in the global domain, with a log line).
//
// A scenario is open while the global upper bound of its indicator is above 0.5.
// Everything here runs on the search's main thread (the pool's merge), except the
// node queries, which read only the node and the records.
struct MipNode;
struct MipState;
struct SolverEnv;
struct SolverModel;

struct WorkTimer;

struct ScenarioSearch {
  int count;             // scenarios
  int first;             // indicator column of scenario 0 in the searched model
  int n;                 // columns of the searched model
  int open_at_root;      // open scenarios when the root processing ended
  double* obj;           // per scenario: incumbent objective (minimisation), 1e100 none
  double** x;            // per scenario: incumbent vector or NULL
  double* bound;         // per scenario: its own lower bound; 1e100 once closed

  // Single-scenario sub-models: one slot per thread of the search, each a copy of the
  // searched model with one indicator fixed to 1, solved in slices of work.
  int slots;
  SolverModel** sub;     // per slot, owned; NULL until first used
  int* slot_scen;        // per slot: its scenario, -1 free
  double** pending;      // per slot: an improved solution not yet installed, or NULL
  int* tries;            // per scenario: how often a slot was released from it
  int cursor;            // where the next cyclic search for a scenario starts
  double min_slice;      // work below which a slice is not started
  double fraction;       // share of the search's work the sub-models may use; 0 off
  double sub_work;       // work the sub-model slices have taken
  int proven;            // scenarios a sub-model proved
};

// Sets up the records of a root state whose model is an extended model; nothing for
// other models and nested states. 0 or 10001.
[[nodiscard]] int scenarios_setup_search(MipState* state);
void scenarios_free_search(SolverEnv* env, ScenarioSearch** slot);
// 1 when column j is an indicator column of the model.
int scenarios_is_indicator_col(const SolverModel* model, int j);
// Open scenarios of the search (0 on other models).
int scenarios_count_open(const MipState* state);
// The first scenario whose indicator is above 0.5 in x, -1 when none.
int scenarios_active_of_solution(const MipState* state, const double* x);
// Takes an installed solution x of objective v as its scenario's incumbent when it
// improves that scenario, and lowers the cutoff accordingly. 0 or 10001.
[[nodiscard]] int scenarios_record_solution(MipState* state, const double* x, double v);
// Closes the solved scenarios; *solved (may be NULL) counts them. work grows by 2 per
// scenario. 0 or an error code.
int scenarios_report_solved(MipState* state, int* solved, double* work);
// The pruning value of the search: the cutoff of the largest incumbent objective over
// the open scenarios (1e100 while one of them has none; -1e100 when none is open).
double scenarios_cutoff(const MipState* state);
// The largest incumbent objective over the open scenarios (1e100 while one has none).
double scenarios_worst_objective(const MipState* state);
// Lower bound of scenario k: the larger of the search's bound and its own.
double scenarios_best_bound(const MipState* state, int k);
// 1 when no indicator is fixed to 1 at the node and at least one is open there.
int scenarios_node_has_choice(const MipNode* node);
// The scenario to branch the node on, -1 for none: none when an indicator is fixed to
// 1 there; else the open scenario (at the node) with the largest incumbent objective
// above the node's bound, the first on ties.
int scenarios_pick_branch(const MipNode* node);
// 1 when the node can improve no scenario left open at it: each has an incumbent at
// or below the node's bound.
int scenarios_node_exhausted(const MipNode* node);

// Sets the root lower bound of every closed scenario to 1e100.
void scenarios_close_root_entries(MipState* state);
// Excludes at the node in *slot the open scenarios whose incumbent objective its bound
// reaches (their indicators fixed to 0 there). *changed: 1 when the node's relaxation
// solution gives such an indicator a value above IntFeasTol; *count: the scenarios
// excluded. Nothing without solutions or while the bound is below every scenario's
// incumbent. 0 or an error code.
[[nodiscard]] int scenarios_prune_node(MipNode** slot, int* changed, int* count, double* work);
// Scenario numbers between the search state and the outermost search: map_up gives
// the outermost number of scenario k of state, map_down the state's number of outer
// scenario k; -1 when the indicator column has no image. Always 0.
int scenarios_map_up(const MipState* state, int k, int* out);
int scenarios_map_down(const MipState* state, int k, int* out);
// After solution x (objective v, minimisation, source code) was installed for its
// scenario: offers it to every other open scenario it would improve, with its
// indicator moved there, when that keeps the rows it touches satisfied (source + 10000;
// such solutions are not passed on again). Models with quadratic parts or SOS pass
// nothing on. 0 or an error code.
[[nodiscard]] int scenarios_transfer_incumbent(MipState* state, const double* x, int source, double v,
                                               WorkTimer* work);
// Adapts start vector x of the searched model to scenario a: every indicator 0, y_a 1,
// and each two-entry row on y_a (a bound row of the scenario) moves its other column
// onto the side of the bound the row allows at y_a = 1 (both sides for '=').
void scenarios_adjust_start(const SolverModel* model, double* x, int a);

// ---- Single-scenario sub-models (QUOR_PAR_SINGLESCENARIO) ----

// ObjVal x ModelSense of sub-model sub, 1e100 when it has none. 0 or an error code.
int scenarios_sub_objval(SolverModel* sub, double* value);
// Gives free slots a scenario and sets the work fraction and the minimum slice.
[[nodiscard]] int scenarios_assign_sub_models(MipState* state, double* work);
// The work the sub-models may still take when the search has done W: their fraction
// of W less what they took already (0 when they are off).
double scenarios_step_budget(const MipState* state, double W);
// One slice of slot's sub-model of at most budget work past work (a soft limit; its
// work added to work), its improvement kept as the slot's pending solution; nothing
// when budget is below the smallest slice. Touches only the slot's own fields, so the
// slices of different slots may run at once on different threads; the caller adds
// their work to the sub-models' total.
[[nodiscard]] int scenarios_resolve_sub_model(MipState* state, int slot, double budget, WorkTimer* work);
// Installs pending solutions and takes the bounds and outcomes of the slots' solves.
[[nodiscard]] int scenarios_collect_sub_models(MipState* state, double* work);
// Resets slot's sub-model, lowers its indicator again and frees the slot.
[[nodiscard]] int scenarios_release_slot(MipState* state, int slot);
// Loads the starts of scenario a into sub-model sub. 0 or an error code.
[[nodiscard]] int scenarios_set_sub_starts(MipState* state, SolverModel* sub, int a, double* work);
// Assignment, one slice per slot (the slots side by side, slot 0 on the calling
// thread, each slot with a scenario taking an equal part of the step's budget),
// collection: the step the search's main loop runs between rounds.
[[nodiscard]] int scenarios_run_sub_models(MipState* state, WorkTimer* work);

// After a solve of an extended model: its record gets one result per scenario from
// the search it keeps. 0 or 10001.
[[nodiscard]] int scenarios_save_results(SolverModel* model);
// Lower bound of scenario k from the search an extended model keeps; 1e100 without a
// search or when the scenario was closed.
double scenarios_kept_bound(const SolverModel* model, int k);
