#pragma once
// Root helpers: while the root of a MIP search is processed, spare threads of the
// model's pool solve private copies of the state's model as MIPs of their own, each
// with other settings (a mode, 1 to 8), and hand back what they find: improving
// solutions, global bound changes, global cuts and proven bounds. Beside them run at
// most one feasibility helper (the copy without objective, aimed at any feasible
// point) and one parallel presolve helper (an aggressive presolve of a copy, kept for
// the restart after the root).
//
// Determinism. Every result a helper queues carries a work stamp, never below the work
// the helper has published before it; the helper publishes its work count at fixed
// points of its own solve. The main thread merges results at its own work count w
// only after the helper has published a work count above w (or has finished), and
// merges exactly the results stamped at most w. What the main search receives, and
// when, therefore depends on work counts alone, not on how the threads are scheduled.
// Helper slots count as held until the merge frees them, which is itself decided by
// work, so the spare-thread count is reproducible as well.
//
// Threads. A helper thread writes only its own record, its copy and the copy's
// environment; the shared words of a record (queue counts, published work, started
// and done flags, the stop word of the feasibility helper) are atomics, released on
// publish and acquired on read. Everything else is read and written by the thread that
// owns the MIP state. The copies are made on that thread before the helper starts.
#include <atomic>

struct MipState;
struct MipNode;
struct Relaxation;
struct SolverEnv;
struct SolverModel;
struct WorkTimer;
struct RootHelperRecord;
struct FeasibilityHelperRecord;
struct ParallelPresolveRecord;

// Source code of a solution of the feasibility helper.
inline constexpr int kFeasHelperSource = 2;

// Helper slots of one MIP state.
inline constexpr int kRootHelperSlots = 10;

// The helpers of a MIP state, made by the first start and freed when the state's root
// loop ends (roothelper_release). The sets live in a list of the thread that runs the
// root loops owning them: every call that starts, merges or stops helpers comes from
// that thread, and a nested search on it (a sub-MIP) finds no set of its own.
struct RootHelperSet {
  MipState* owner;
  RootHelperSet* next;
  RootHelperRecord* slot[kRootHelperSlots];  // NULL: an empty slot
  int slot_count;                            // slots in use, empty ones counted
  FeasibilityHelperRecord* feas;
  ParallelPresolveRecord* presolve;
  SolverModel* kept_model;  // a re-presolved copy taken for the restart (owned)
};

// ---- Root helpers ----

// Starts up to count helpers of the given mode (1 to 8; 0 starts none; -1 chooses
// by the state) in the slots after the ones in use, at most kRootHelperSlots in all.
// Nothing when LazyConstraints is set. Slots of the batch that get no helper stay
// counted. 0 or 10001 (or the copy's error); a partly built record is freed.
[[nodiscard]] int roothelper_start_helpers(MipState* state, int mode, int count, WorkTimer* work);
// Merges, in slot order, what each helper queued with a stamp up to the caller's
// work (solutions, then bound changes and cuts not stamped after a solution the
// state has not accepted, then proven bounds), and frees helpers that finished within
// that work. 0, or the first error met (a helper's own error included: it stays in its
// slot until reaped).
[[nodiscard]] int roothelper_collect(MipState* state, WorkTimer* work);
// Stops and frees every root helper of the state and empties its slots.
void roothelper_reap_finished(MipState* state);
// Stops, joins and frees one helper; the slot becomes NULL. NULL accepted.
void roothelper_free_helper(SolverEnv* env, RootHelperRecord** slot);
// Stops every helper of the state and frees its helper set, the kept model included.
// Called on every exit of the state's root loop.
void roothelper_release(MipState* state);
// The state's helper set on this thread; NULL when it has none.
RootHelperSet* roothelper_set_of(const MipState* state);
// The same, made when missing. 0 or 10001.
[[nodiscard]] int roothelper_ensure_set(MipState* state, RootHelperSet** out);
// Helper slots the state holds (root helpers, feasibility and presolve helper).
int roothelper_held_threads(const MipState* state);
// 1 when state is the search of a root helper's copy (the calling thread runs a root
// helper whose copy is the model of state's root state).
int roothelper_in_helper(const MipState* state);
// The mode of the helper whose copy state searches; 0 when none.
int roothelper_mode(const MipState* state);

// Hooks of a helper's own search: each acts only on the helper's thread, in a search
// of a helper's copy; elsewhere nothing. work may be NULL (work 0).
// A new best solution x (state's space) of objective obj found at work stamp.
void roothelper_record_solution(MipState* state, const double* x, int source, double obj, double stamp);
// A global bound change: column j sense ('<' upper, '>' lower) value.
void roothelper_record_bound_change(MipState* state, int j, char sense, const double* work, double value);
// A global cut entering the pool.
void roothelper_record_cut(MipState* state, int len, const int* ind, const double* val, char sense, int type,
                           int rank, double rhs, const double* work);
// The search's proven bound (capped by its incumbent); also publishes the work count.
void roothelper_record_bound(MipState* state, const double* work, double bound);

// The root relaxation solve of a search's root LP step. In a helper's own search whose
// root has no basis yet, the root starts from the parent root's basis and cut levels
// (roothelper_adopt_cut_levels); elsewhere the plain relaxation solve.
[[nodiscard]] int roothelper_solve_root_relaxation(MipNode* node, Relaxation* rel, WorkTimer* work);
// The helper's root takes the parent root's basis (rows past the parent's basic), its
// root iteration reference and, in modes 1, 3, 4 and 5, its cut-family levels with the
// families that only pay off in the main search switched off; then the relaxation is
// solved. 0 or the relaxation solve's code (10001 without memory).
[[nodiscard]] int roothelper_adopt_cut_levels(MipState* state, Relaxation* rel, WorkTimer* work);

// The order in which mode-8 helper k of a batch of a such helpers takes the open
// scenarios (bound below 1e100) among count, restarts of the root state; written to
// order, their number returned. Over the open scenarios in turn, helper k starts at the
// last but k, shifted down by a per restart, and steps down by a with wrap-around,
// skipping the ones it took. scratch holds count ints.
int roothelper_scenario_order(const double* bound, int count, int restarts, int a, int k, int* scratch, int* order);

// ---- Feasibility helper ----

// Starts the feasibility helper of the state when the model needs one (relaxation:
// the root relaxation's model). 0, 10001 or the copy's error; models it cannot take
// start nothing.
[[nodiscard]] int roothelper_start_feasibility_helper(MipState* state, SolverModel* relaxation, WorkTimer* work);
// Synchronises with the feasibility helper and takes its result, counted only when
// the helper reached it with less work than the caller's at its first request. With x
// (the state's columns) a found solution is copied there and *taken set to 1; without
// it a found solution is installed with source 2. wait: wait for the helper's end.
// 0 or an error code.
[[nodiscard]] int roothelper_poll_feasibility_helper(MipState* state, double* x, int wait, int* taken,
                                                     WorkTimer* work);
// 1 while the state has a feasibility helper whose solution would end the solve (the
// incumbent gate asks it before taking a candidate of another source).
int roothelper_feasibility_helper_pending(const MipState* state);
// Stops, joins and frees the feasibility helper and removes the work stop.
void roothelper_free_feasibility_helper(MipState* state);

// ---- Parallel presolve helper ----

// Starts the presolve helper on a copy of the state's model (nothing under Presolve
// 2). 0, 10001 or the copy's error.
[[nodiscard]] int roothelper_start_parallel_presolve(MipState* state, WorkTimer* work);
// Joins the presolve helper: with wait at once; without only when it finished within
// the caller's work. A clearly smaller presolved model becomes the state's kept model
// and asks for a restart at level 1. 0 or the helper's error.
[[nodiscard]] int roothelper_collect_parallel_presolve(MipState* state, int wait, WorkTimer* work);
// Stops, joins and frees the presolve helper.
void roothelper_free_parallel_presolve(MipState* state);
