#pragma once
#include <atomic>

#include "mip/tree.h"
#include "runtime/meter.h"

// The MIP solve entry: builds or resumes the MIP state of a model, runs the tree
// search, and turns the state's outcome into the model's solution record.
struct SolverModel;
struct MipState;
struct WorkTimer;
struct WorkerContext;
struct MipNode;
struct Relaxation;

// Solves the model's presolved model (the model itself when it has none) by branch and
// cut. The outcome is the solution record's status (2, 3, 5, 6, 7 to 11, 13, 15, 16,
// 99, or -9234 to continue in improve mode); a search stopped by a limit keeps its
// state on the model for the next call. Returns 0 or an error code (the state is freed
// then and the status is 11). DualReductions and QUOR_PAR_SOLUTIONTARGET read as
// before on every path.
[[nodiscard]] int mipsolve_optimize(SolverModel* model, WorkTimer* work);
// mipsolve_optimize once more in improve-solution mode (Heuristics 0.5, RINS 10,
// MIPFocus 4, the improve-start limits off for the call).
[[nodiscard]] int mipsolve_optimize_improve(SolverModel* model, WorkTimer* work);
// The tree search over the open nodes of state: 10024 while no node processor is
// installed on the state, else mipsolve_run_tree_search. 0 or an error code.
[[nodiscard]] int mipsolve_tree_search(MipState* state, WorkTimer* work);
// The search itself: on the calling thread with one worker, else in deterministic
// rounds of worker threads (every thread joined on return, also after an error, which
// is returned after the round it happened in). Open nodes held by workers are back in
// the store on return. 0 or an error code.
[[nodiscard]] int mipsolve_run_tree_search(MipState* state, WorkTimer* work);
// The relaxation in *slot made ready for node's owner state: kept when it is that
// state's; otherwise the old one is freed and one is built for the state (worker index
// above 0: without user polling) with the node parameters, and solved once from the
// basis the node stores, if any. Nothing for a NULL node. 0 or an error code (the slot
// is then empty).
[[nodiscard]] int mipsolve_prepare_relaxation(MipNode* node, int index, Relaxation** slot, WorkTimer* work);
// The state's meters and statistics at the start of a round.
struct MeterSnapshot {
  WorkMeter meters[kMipMeters];
  double stats[kMipStatistics];
};
void mipsolve_snapshot_meters(const MipState* state, MeterSnapshot* buf);
void mipsolve_load_worker_meters(WorkerContext* worker, const MeterSnapshot* buf);
// Adds what the worker's meters gained over the snapshot to the state's; the first two
// statistics take the minimum, the others add the worker's gain.
void mipsolve_merge_worker_meters(MipState* state, const WorkerContext* worker, const MeterSnapshot* buf);
// The wait policy of the search's threads: a waiter spins only while fewer threads spin
// than there are online processors, else it blocks at once until a state word moves.
// enter: 1 when the caller may spin (it counts as spinning until leave), else 0.
int mipsolve_wait_enter_spin();
void mipsolve_wait_leave_spin();
// Waits (by the policy) until word holds value; set_word stores and wakes the waiters.
void mipsolve_wait_until(const std::atomic<int>& word, int value);
void mipsolve_set_word(std::atomic<int>& word, int value);
// Test hook: called in the worker loop before each node (e.g. to sleep).
extern void (*mipsolve_test_worker_pause)(int worker);
// The end of a solve of model m by state s (the model's kept state): the final status
// (1 without open nodes becomes 2 or 3, 3 with a solution 2, 2 or 3 without one under
// a Cutoff 6), the record's counts, bounds and solution in the user's sense, and the
// cut summary. With rc (the error so far) or a failed copy of the solution the state
// is freed. Returns the error.
[[nodiscard]] int mipsolve_finish(SolverModel* m, MipState* s, int rc);
