// The tree search: one worker on the calling thread, or deterministic rounds of
// worker threads. Node processing sits behind the state's node processor.
//
// Determinism rules (the later search parts keep them):
// - nothing that steers the search reads the clock; only the time limits and the
//   display interval do;
// - node ids are drawn in timing order and never break a tie: open nodes are ordered
//   by (bound, depth, creating worker, that worker's creation counter);
// - a worker's seed word is 2 Seed + explored count + worker index;
// - nodes are dealt only to contexts that have a live thread; workers touch only their
//   own lists in a round, and solved nodes are finished at the merge in worker order,
//   each followed by the solutions its heuristics queued on the worker;
// - a round deals each worker a share of nodes that grows with the explored count
//   (one at first), and a worker solves no more than its share;
// - every round starts from the store (the workers' nodes go back first); a worker
//   dives through its nodes by the selection rules, its pick number drawn from the
//   store's pick count at the round's start and its own refills, and prunes by its
//   own solutions of the round.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "mip/basis.h"
#include "mip/boundstr.h"
#include "mip/minrel_auto.h"
#include "mip/context.h"
#include "mip/cutset.h"
#include "mip/mipsolve.h"
#include "mip/node.h"
#include "mip/nodefile.h"
#include "mip/nodeset.h"
#include "mip/pcostset.h"
#include "mip/relsolve.h"
#include "mip/restart.h"
#include "mip/roothelper.h"
#include "mip/scenserv.h"
#include "mip/sideeffect.h"
#include "mip/tree.h"
#include "mip/tree_detect.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/mutex.h"
#include "runtime/param.h"
#include "runtime/thread.h"

void (*mipsolve_test_worker_pause)(int worker) = nullptr;

namespace {

constexpr int kSpinPolls = 200000;
constexpr int kRowSeed = param_row("Seed");
constexpr int kRowNodeLimit = param_row("NodeLimit");

// ---- Waiting ----
// A waiter spins only while fewer threads spin than there are online processors;
// otherwise (or after the spin phase) it blocks on the gate until a state word moves.
std::atomic<int> g_spinners{0};
pthread_mutex_t g_gate_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_gate_cond = PTHREAD_COND_INITIALIZER;

// Online processors that this thread may run on (its affinity mask counts).
int online_processors() {
  int n = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = std::min(n, CPU_COUNT(&set));
  return std::max(1, n);
}

void gate_notify() {
  pthread_mutex_lock(&g_gate_mutex);
  pthread_cond_broadcast(&g_gate_cond);
  pthread_mutex_unlock(&g_gate_mutex);
}

template <class Pred>
void gate_wait(Pred done) {
  if (done()) return;
  if (mipsolve_wait_enter_spin()) {
    for (int p = 0; p <= kSpinPolls; ++p) {
      if (done()) {
        mipsolve_wait_leave_spin();
        return;
      }
      thread_spin_pause();
    }
    mipsolve_wait_leave_spin();
  }
  pthread_mutex_lock(&g_gate_mutex);
  while (!done()) pthread_cond_wait(&g_gate_cond, &g_gate_mutex);
  pthread_mutex_unlock(&g_gate_mutex);
}

void set_word(std::atomic<int>& word, int value) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  word.store(value, std::memory_order_seq_cst);
  gate_notify();
}

// ---- Node order and lists ----

bool before(const MipNode* a, const MipNode* b) { return nodeset_before(a, b); }

MipNode* take_best_open(NodeStore* s) { return nodeset_pop_open_node(s); }

void drop_node(SolverEnv* env, MipNode* n);

// ---- A worker's dive in a round ----
// A worker dives through its list by the selection rules as the one-worker search
// does; the nodes it dealt with go to its dealt nodes (kept as a heap in the store's
// order) instead of the store, which only the merge touches. Its pick number is the
// store's pick count at the round's start plus its own refills of the round.

void dealt_sift_down(NodeList& h, int k) {
  MipNode* n = h.v[k];
  for (;;) {
    int c = 2 * k + 1;
    if (c >= h.n) break;
    if (c + 1 < h.n && before(h.v[c + 1], h.v[c])) ++c;
    if (!before(h.v[c], n)) break;
    h.v[k] = h.v[c];
    k = c;
  }
  h.v[k] = n;
}

int dealt_push(SolverEnv* env, NodeList& h, MipNode* n) {
  if (int rc = context_list_push(env, &h, n); rc != 0) return rc;
  int k = h.n - 1;
  while (k > 0) {
    const int p = (k - 1) / 2;
    if (!before(n, h.v[p])) break;
    h.v[k] = h.v[p];
    k = p;
  }
  h.v[k] = n;
  return 0;
}

MipNode* dealt_pop(NodeList& h) {
  if (h.n == 0) return nullptr;
  MipNode* n = h.v[0];
  h.v[0] = h.v[--h.n];
  if (h.n > 0) dealt_sift_down(h, 0);
  return n;
}

// The worker's next node of the round (NULL when it holds none); base is the store's
// pick count at the round's start. 0 or 10001 (every node stays with the worker).
int round_select(MipState* r, WorkerContext* w, int base, MipNode** out) {
  *out = nullptr;
  SolverEnv* env = r->model->Env;
  NodeList& list = w->local_nodes;
  if (list.n == 0) {
    MipNode* n = dealt_pop(w->assigned_nodes);
    if (!n) return 0;
    w->heap_takes += 1;
    if (int rc = context_list_push(env, &list, n); rc != 0) {
      if (dealt_push(env, w->assigned_nodes, n) != 0) drop_node(env, n);
      return rc;
    }
    w->pick = std::max(w->pick, base) + 1;
    w->pick_depth = n->depth;
    // A node dealt from the store starts a dive, as one a serial search takes from it.
    n->dive_start = n != n->owner->root_node;
  }
  const int p = w->pick;
  std::uint64_t gen = static_cast<std::uint64_t>(static_cast<unsigned>(p)) + static_cast<std::uint64_t>(w->seed_offset);
  const NodeRuleInputs in = nodeset_rule_inputs(r, p);
  const int rule = nodeset_choose_rule(in, &gen);
  // The incumbent in the columns of the nodes: the innermost state's own pool.
  const double* x_star = rule == 4 ? tree_pool_entry_vector(r->origin ? r->origin : r, 0) : nullptr;
  int pick = nodeset_pick_by_rule(rule, list.v, list.n, x_star, in.branch_dir, &gen, &w->timer->work);
  if (in.hints) pick = nodeset_follow_hint(r, list.v, list.n, pick, &w->timer->work);
  MipNode* chosen = list.v[pick];
  list.v[pick] = list.v[--list.n];
  // Keep the picked node's subtree on the list; the rest waits among the dealt nodes.
  const int t = nodeset_subtree_depth(r, p, chosen->depth);
  MipNode* top = t >= 0 ? node_ancestor_at_depth(chosen, t) : nullptr;
  if (top) {
    int kept = 0;
    for (int k = 0; k < list.n; ++k) {
      MipNode* n = list.v[k];
      w->timer->work += 4;
      if (node_ancestor_at_depth(n, t) == top) {
        list.v[kept++] = n;
        continue;
      }
      if (int rc = dealt_push(env, w->assigned_nodes, n); rc != 0) {
        for (int q = k; q < list.n; ++q) list.v[kept++] = list.v[q];
        list.n = kept;
        if (context_list_push(env, &list, chosen) != 0) drop_node(env, chosen);
        return rc;
      }
    }
    list.n = kept;
  }
  *out = chosen;
  return 0;
}

// Puts every node a worker holds back into the store.
int collect_worker_nodes(MipState* r, WorkerContext* w) {
  int rc = 0;
  auto give = [&](MipNode* n) {
    if (int e = nodeset_push_open_node(r, n); e != 0) {
      rc = e;
      node_release(r->model->Env, &n);  // cannot be kept: release it rather than lose it
    }
  };
  for (int k = 0; k < w->local_nodes.n; ++k) give(w->local_nodes.v[k]);
  w->local_nodes.n = 0;
  for (int k = w->assigned_next; k < w->assigned_nodes.n; ++k) give(w->assigned_nodes.v[k]);
  w->assigned_nodes.n = w->assigned_next = 0;
  for (int k = 0; k < w->handback.n; ++k) give(w->handback.v[k]);
  w->handback.n = 0;
  return rc;
}

// Moves the nodes a worker handed back in a round to the store (those the cutoff has
// passed are released), in the order the worker handed them back.
int flush_handback(MipState* r, WorkerContext* w) {
  const double cutoff = tree_cutoff_value(r);
  int rc = 0;
  for (int k = 0; k < w->handback.n; ++k) {
    MipNode* n = w->handback.v[k];
    // After a failed push the rest is released rather than lost; the error ends the search.
    const int e = rc == 0 && n->lower_bound < cutoff ? nodeset_push_open_node(r, n) : -1;
    if (e == 0) continue;
    if (e > 0) rc = e;
    node_release(r->model->Env, &n);
  }
  w->handback.n = 0;
  return rc;
}

// A node queued again after its finish (a rejected candidate) lowers the global bound
// to its own: the bound only rises otherwise, and passed the node while it was held.
void reopen_bound(MipState* r, const MipNode* n) {
  if (r->nodes) r->nodes->global_bound = std::min(r->nodes->global_bound, n->lower_bound);
}

// The open-node figures of the workers and the global bound: the smallest bound over
// the store, the local lists, the assigned nodes not yet taken and a node held open by
// the caller (only raised).
void refresh_open_nodes(MipState* r, double held = kSolverInfinity) {
  double low = held;
  for (int k = 0; r->workers && k < r->workers_created; ++k) {
    WorkerContext* w = r->workers[k];
    double own = kSolverInfinity;
    for (int q = 0; q < w->local_nodes.n; ++q) own = std::min(own, w->local_nodes.v[q]->lower_bound);
    for (int q = w->assigned_next; q < w->assigned_nodes.n; ++q)
      own = std::min(own, w->assigned_nodes.v[q]->lower_bound);
    for (int q = 0; q < w->handback.n; ++q) own = std::min(own, w->handback.v[q]->lower_bound);
    w->buffered = w->handback.n;
    w->local = w->local_nodes.n;
    w->assigned = w->assigned_nodes.n - w->assigned_next;
    w->own_bound = own;
    low = std::min(low, own);
  }
  NodeStore* s = r->nodes;
  low = std::min(low, nodeset_top_bound(s));
  s->global_bound = std::max(s->global_bound, low);
}

// The smallest bound of w's parked nodes from position from on: nodes still to be
// finished, in no list meanwhile.
double parked_low(const WorkerContext* w, int from) {
  double low = kSolverInfinity;
  for (int k = from; k < w->parked.n; ++k) low = std::min(low, w->parked.v[k]->lower_bound);
  return low;
}

// Closes a solved node: the node's own finish (before it counts as explored), the
// counts, and its release. The node is released also when its finish fails. The node
// in hand, and the nodes still to be finished after it (their smallest bound, later),
// hold the global bound down meanwhile: they are in no list, and what the finish
// reports (MIPSOL, MIPNODE and the MIP calls of its heuristics) reads the bound.
int finish_node(MipState* r, WorkerContext* w, MipNode* n, double later = kSolverInfinity) {
  // A node that could be neither solved nor branched, even as a copy, stays on the
  // store's second heap: its bound holds the global bound down, from now on.
  const bool aside = n->status == NodeStatus::Postponed && n->live_children == 0 && n != n->owner->root_node;
  refresh_open_nodes(r, std::min(n->lower_bound, later));
  // A solution found in the finish lowers the cutoff, and the prune may release every
  // child of n, which would free n (or its data) while it is still in hand.
  n->held = 1;
  int rc = r->node_fin ? r->node_fin(r->node_proc_arg, w, n) : 0;
  // What the node's heuristics found in the round follows the node's own solution.
  if (rc == 0) rc = sideeffect_apply(w, n, w->timer);
  r->explored += 1;
  r->finished += 1;
  restart_note_finished(r, n->live_children);
  if (r->merge_hook) r->merge_hook(r->merge_hook_arg, w->index, n);
  n->held = 0;
  bool kept = false;
  // A node whose point a lazy row cut off at its finish is solved again.
  if (rc == 0 && n->status == NodeStatus::Resolve && n->live_children == 0) {
    n->status = NodeStatus::New;
    n->worker = -1;
    n->seq = 0;
    rc = context_list_push(r->model->Env, &w->local_nodes, n);
    kept = rc == 0;
    // While the node was being finished it was in no list, so the global bound may
    // have passed it; open again, its own bound holds for its subtree.
    if (kept) reopen_bound(r, n);
  }
  if (rc == 0 && aside) {
    rc = nodeset_push_unbranchable_node(r, n);
    kept = rc == 0;
  }
  // (The store keeps no memory account of the nodes it holds, so none is handed to
  // the release either.)
  if (!kept) (void)node_release(r->model->Env, n, nullptr, n->live_children > 0 ? 3 : 0);
  refresh_open_nodes(r);
  return rc;
}

// Holds every parked node of w: a finish before its own may prune all its children.
void hold_parked(WorkerContext* w) {
  for (int k = 0; k < w->parked.n; ++k) w->parked.v[k]->held = 1;
}

// Finishes the parked nodes of w in order; the first error is returned, every node
// is finished.
int finish_parked(MipState* r, WorkerContext* w, double later = kSolverInfinity) {
  int rc = 0;
  hold_parked(w);
  for (int k = 0; k < w->parked.n; ++k)
    if (int e = finish_node(r, w, w->parked.v[k], std::min(later, parked_low(w, k + 1))); e != 0 && rc == 0) rc = e;
  w->parked.n = 0;
  // Solutions of nodes that were not finished (queued again) come last, in order.
  if (rc == 0) rc = sideeffect_apply(w, nullptr, w->timer);
  return rc;
}

// Releases a node the search cannot keep after an error: one with live children stays
// as their ancestor (its own parts freed), and goes with the last of them.
void drop_node(SolverEnv* env, MipNode* n) { (void)node_release(env, n, nullptr, n->live_children > 0 ? 3 : 0); }

// A child created in a round: kept on the worker's list, or handed back by the
// queue's tests into the worker's buffer (the store is the main thread's).
int queue_in_round(MipState* r, WorkerContext* w, MipNode* child) {
  SolverEnv* env = r->model->Env;
  if (nodeset_within_gap(r, child) || nodeset_hands_back(r, w, child))
    return context_list_push(env, &w->handback, child);
  if (int rc = context_list_push(env, &w->local_nodes, child); rc != 0) return rc;
  w->own_bound = std::min(w->own_bound, child->lower_bound);
  return 0;
}

// Processes one node on w. In a round the finish is parked for the merge.
int process_node(MipState* r, WorkerContext* w, MipNode* n, bool round) {
  SolverEnv* env = r->model->Env;
  n->callback_mark = round ? w->index == 0 : 1;
  MipNode* children[2] = {nullptr, nullptr};
  int nc = 0;
  int rc = 0;
  if (n->lower_bound >= kSolverInfinity) {
    node_set_status(n, NodeStatus::Infeasible);
  } else if (context_best_bound(w, r) <= n->lower_bound) {
    node_set_status(n, NodeStatus::Cutoff);
  } else {
    n->seq = w->node_counter;
    w->node_counter += 1;
    n->worker = w->index;
    w->seed_word = 2.0 * param_int<kRowSeed>(env) + w->explored + w->index;
    rc = r->node_proc(r->node_proc_arg, w, &n, children, &nc);
    // A RINS variant that ran at the node is off for the worker's further nodes of the
    // round: the spacing of its runs counts nodes, which the worker sees only at the
    // merge.
    if (round) context_clear_rins_switches(w, n->heur_events);
    // In a round the solution waits for the merge; the worker prunes by it already.
    if (rc == 0 && round && n->status == NodeStatus::Integral) rc = context_note_node_solution(w, n);
  }
  for (int k = 0; k < nc; ++k) {
    children[k]->creator = w->index;
    children[k]->creator_seq = w->created;
    w->created += 1;
    // One worker queues its children on its dive (or hands them to the store); in a
    // round a child handed back waits in the worker's buffer for the merge.
    const int e = round ? queue_in_round(r, w, children[k]) : nodeset_queue_child(r, w, children[k]);
    if (e != 0) {
      // Releasing the last live child would free its parent, which is still in hand.
      n->live_children += 1;
      node_release(env, &children[k]);
      n->live_children -= 1;
      if (rc == 0) rc = e;
    }
  }
  if (rc != 0) {
    // The node goes back (parked when it has children, which must outlive it).
    NodeList* back = n->live_children > 0 ? &w->parked : &w->local_nodes;
    if (n->live_children == 0) node_set_status(n, NodeStatus::New);
    if (context_list_push(env, back, n) != 0) drop_node(env, n);
    return rc;
  }
  if (n->status == NodeStatus::Unbounded) {
    if (round && w->mode == 1) w->mode = kMipUnbounded;
    if (!round && r->status == 1) r->status = kMipUnbounded;
  }
  if (r->status != kMipInProgress && n->status != NodeStatus::Unbounded && n->live_children == 0 &&
      n->status != NodeStatus::Infeasible && n->status != NodeStatus::Cutoff && n->status != NodeStatus::Integral)
    node_set_status(n, NodeStatus::Interrupted);
  if (n->status == NodeStatus::Interrupted || n->status == NodeStatus::Resolve) {
    n->status = NodeStatus::New;
    mutex_lock(r->node_mutex);
    n->id = r->node_ids;
    r->node_ids += 1.0;
    mutex_unlock(r->node_mutex);
    n->worker = -1;
    n->seq = 0;
    if (int e = context_list_push(env, &w->local_nodes, n); e != 0) {
      node_release(env, &n);
      return e;
    }
    return 0;
  }
  if (!round) return finish_node(r, w, n);
  // The worker learns from its node at once, as the one-worker search does at the
  // finish; the observation reaches the others at the merge.
  node_learn_pseudocosts(n, context_pseudocosts(w, r), context_best_bound(w, r));
  if (int e = context_list_push(env, &w->parked, n); e != 0) {
    drop_node(env, n);  // finishing belongs to the merge: the search ends with the error
    return e;
  }
  return 0;
}

int update_status(MipState* r, WorkTimer* work) {
  refresh_open_nodes(r);
  (void)scenarios_report_solved(r, nullptr, work ? &work->work : nullptr);
  tree_announce_completion(r);
  r->status = tree_check_termination(r, work);
  if (r->status == kMipInProgress) r->status = tree_improve_start_time(r, work);
  if (r->status == kMipInProgress) r->status = tree_soft_limits(r, work);
  if (r->status == kMipInProgress) r->status = tree_rampup_node_limit(r);
  // A long search without a solution asks for MinRel; the next node call runs it.
  if (r->status == kMipInProgress) (void)minrel_auto_request(r, r, r->explored - r->explored_at_restart);
  // The loop stops for a restart, which the caller performs.
  if (r->status == kMipInProgress) {
    const int want = restart_should_restart(r);
    if (want == 1 || (want == -1 && restart_restart_in_tree(r, work) != 0 && r->status == kMipInProgress))
      r->status = kMipRestartPending;
  }
  return r->status;
}

int sequential_search(MipState* r, WorkTimer* work) {
  WorkerContext* w = r->workers[0];
  auto* snap = static_cast<MeterSnapshot*>(malloc_alloc(r->model->Env, sizeof(MeterSnapshot)));
  if (!snap) return 10001;
  w->timer = work ? work : &w->own_timer;
  r->status = tree_improve_start_time(r, work);
  // One worker owns the relaxation and the active cuts' ages between nodes.
  r->cut_aging = 1;
  int rc = 0;
  while (r->status == kMipInProgress) {
    w->explored = r->explored;
    w->heur_counts[0] = w->heur_counts[1] = 0;
    MipNode* n = nullptr;
    if ((rc = nodefile_read_back(r)) != 0) break;
    // One worker dives through its list by the selection rules, refilling it from the
    // store.
    const bool refill = w->local_nodes.n == 0;
    if ((rc = nodeset_select_node(r, w, 1, &n, &w->timer->work)) != 0) break;
    if (!n) break;
    // A dive that starts from the store counts as a heap take, as a dealt node does.
    if (refill) r->heap_takes += 1;
    mipsolve_snapshot_meters(r, snap);
    mipsolve_load_worker_meters(w, snap);
    rc = process_node(r, w, n, false);
    mipsolve_merge_worker_meters(r, w, snap);
    if (rc != 0) break;
    if (w->relax && (rc = cutset_drop_aged_cuts(w->relax->owner, w->relax, &w->timer->work)) != 0) break;
    // Cuts separated at tree nodes gather in the candidate list, and every promotion and
    // kept-cut test scans it: the root's trim keeps it within twice the pool's limits
    // however long the search runs.
    if (w->relax && (rc = cutset_clean_pool(w->relax->owner->model->Env, w->relax->owner, &w->timer->work)) != 0) break;
    update_status(r, work);
    if (r->status == kMipInProgress && (rc = scenarios_run_sub_models(r, work)) != 0) break;
    // A root helper's search hands its bound (and its work) to the main search.
    if (roothelper_in_helper(r)) roothelper_record_bound(r, work ? &work->work : nullptr, tree_best_bound(r, 0));
    if (r->status == kMipInProgress && (rc = nodefile_spill_nodes(r, work)) != 0) break;
  }
  r->cut_aging = 0;
  if (int e = collect_worker_nodes(r, w); rc == 0) rc = e;
  if (int e = finish_parked(r, w); rc == 0) rc = e;
  malloc_free(r->model->Env, snap);
  return rc;
}

// ---- Worker rounds ----

int worker_node_loop(MipState* r, WorkerContext* w) {
  w->no_node = 0;
  set_word(w->state_word, 1);
  const double start_work = w->timer->work;
  const double start_explored = r->explored;
  int rc = 0;
  const int base = static_cast<int>(std::min(r->nodes->picks, 2e9));
  while (w->mode == kMipInProgress && w->explored - start_explored < w->node_cap) {
    MipNode* n = nullptr;
    if ((rc = round_select(r, w, base, &n)) != 0) break;
    if (!n) {
      w->no_node = 1;
      break;
    }
    if (mipsolve_test_worker_pause) mipsolve_test_worker_pause(w->index);
    if ((rc = process_node(r, w, n, true)) != 0) break;
    // The limits within the round: the state is the round's start (it changes only at
    // the merge), the work is this worker's, so only the clock can make runs differ.
    if (w->mode == kMipInProgress) w->mode = tree_check_termination(r, w->timer);
    w->explored += 1;
    if (w->timer->work - start_work > w->work_quota || w->explored - start_explored > w->node_quota) break;
  }
  w->round_rc = rc;
  set_word(w->state_word, 2);
  return rc;
}

struct ThreadArg {
  MipState* r;
  WorkerContext* w;
};

void worker_thread(void* p) {
  auto* a = static_cast<ThreadArg*>(p);
  WorkerContext* w = a->w;
  set_word(w->alive, 1);
  for (;;) {
    gate_wait([&] {
      const int s = w->state_word.load();
      return s == 0 || s == 3;
    });
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (w->state_word.load() == 3) break;
    (void)worker_node_loop(a->r, w);
  }
  w->state_word.store(2);
  set_word(w->alive, 0);
}

void stop_workers(MipState* r, ThreadArg* args) {
  SolverEnv* env = r->model->Env;
  for (int i = 1; i < r->workers_in_use; ++i) {
    WorkerContext* w = r->workers[i];
    set_word(w->state_word, 3);
    if (!w->task) continue;
    gate_wait([&] { return w->alive.load() == 0; });
    std::atomic_thread_fence(std::memory_order_seq_cst);
    thread_pool_wait(env, w->task);
    w->task = nullptr;
  }
  malloc_free(env, args);
}

// Deals up to n x round size open nodes, best first, round-robin to the workers that
// have a live thread. Returns worker 0's count of nodes near the global bound.
int distribute_nodes(MipState* r, int live) {
  SolverEnv* env = r->model->Env;
  const int want = static_cast<int>(live * r->round_size);
  const double gb = r->nodes->count > 0 ? r->nodes->global_bound : 0.0;
  int near = 0, dealt = 0;
  while (dealt < want) {
    MipNode* n = take_best_open(r->nodes);
    if (!n) break;
    WorkerContext* w = r->workers[dealt % live];
    if (context_list_push(env, &w->assigned_nodes, n) != 0) {
      if (nodeset_push_open_node(r, n) != 0) node_release(env, &n);  // never lost: released
      break;
    }
    if (w->index == 0 && n->lower_bound <= gb + 1e-4 * (std::fabs(gb) + 1e-6)) ++near;
    ++dealt;
  }
  return near;
}

// Nodes dealt per worker in a round: one while the search is young, then growing
// with the explored nodes up to the full share.
constexpr double kRoundShareFull = 20.0;
constexpr double kRoundShareGrowth = 20.0;  // explored nodes per worker for one more
constexpr double kRoundNodeQuotaFactor = 1.0;

double round_share(double finished, int workers) {
  const double grown = 1.0 + std::floor(finished / (kRoundShareGrowth * std::max(workers, 1)));
  return std::min(kRoundShareFull, grown);
}

int round_search(MipState* r, WorkTimer* work) {
  SolverEnv* env = r->model->Env;
  const int n = r->workers_in_use;
  // Node propagation, probing and proofs build the row copy on first use; with several
  // workers it is built here, before any of them can race to do it.
  if (n > 1 && !r->prop_rows)
    if (int brc = boundstr_rows_build(env, r->model->Data, r->col_types, tree_quad_flags(r), &r->prop_rows); brc != 0) return brc;
  auto* args = static_cast<ThreadArg*>(malloc_calloc(env, static_cast<std::size_t>(n), sizeof(ThreadArg)));
  if (!args) return 10001;
  auto* snap = static_cast<MeterSnapshot*>(malloc_alloc(env, sizeof(MeterSnapshot)));
  if (!snap) {
    malloc_free(env, args);
    return 10001;
  }
  int rc = 0;
  int live = 1;
  for (int i = 1; i < n; ++i) {
    WorkerContext* w = r->workers[i];
    w->state_word.store(2);
    w->alive.store(0);
    args[i] = ThreadArg{r, w};
    w->task = thread_pool_submit(env, model_pool(r->model), worker_thread, &args[i]);
    if (!w->task) {
      rc = 10001;
      break;
    }
    gate_wait([&] { return w->alive.load() == 1; });
    ++live;
  }
  r->workers[0]->alive.store(1);
  args[0] = ThreadArg{r, r->workers[0]};
  if (rc == 0) r->status = tree_improve_start_time(r, work);
  double rate_weight = 0, rate = 0;
  WorkTimer round_timer{};
  while (rc == 0 && r->status == kMipInProgress) {
    const double finished = r->finished;
    mipsolve_snapshot_meters(r, snap);
    for (int i = 0; i < live; ++i) {
      WorkerContext* w = r->workers[i];
      mipsolve_load_worker_meters(w, snap);
      w->explored = r->explored;
      w->mode = kMipInProgress;
      w->heur_counts[0] = w->heur_counts[1] = 0;
      w->rins_switches = RinsSwitches{1, 1, 1, 1};
      w->state_word.store(2);
    }
    // Every round starts from the best open nodes: what the workers kept goes back to
    // the store first, so no worker goes on in a subtree that the others have passed.
    for (int i = 0; i < live && rc == 0; ++i) rc = collect_worker_nodes(r, r->workers[i]);
    if (rc == 0) rc = nodefile_read_back(r);
    if (rc != 0) break;
    // A worker without local nodes starts from the best open node.
    for (int i = 0; i < live && rc == 0; ++i) {
      WorkerContext* w = r->workers[i];
      if (w->local_nodes.n > 0) continue;
      if (MipNode* best = take_best_open(r->nodes)) {
        if ((rc = context_list_push(env, &w->local_nodes, best)) != 0 && nodeset_push_open_node(r, best) != 0)
          node_release(env, &best);
      }
    }
    if (rc != 0) break;
    // Each worker starts the round from the merged pseudocosts.
    for (int i = 0; i < live && rc == 0; ++i) rc = context_refresh_pseudocosts(r->workers[i], r);
    if (rc == 0 && r->pcost[0]) rc = pcostset_reset_tracking(r->pcost[0]);
    if (rc == 0) rc = tree_lp_ranges_start_round(r);
    if (rc != 0) break;
    // The per-worker share grows with the search: early rounds take one node per
    // worker, as the one-worker search would, while the pseudocosts are still being
    // learnt (branchings near the top of the tree decide its size).
    r->round_size = round_share(finished, live);
    const int m = distribute_nodes(r, live);
    // A worker's own bound (the aspiration test reads it) starts from what it was dealt.
    for (int i = 0; i < live; ++i) r->workers[i]->own_bound = nodeset_worker_best_bound(r->workers[i]);
    bool any = r->workers[0]->local_nodes.n + r->workers[0]->assigned_nodes.n > 0;
    for (int i = 1; i < live && !any; ++i)
      any = r->workers[i]->local_nodes.n + r->workers[i]->assigned_nodes.n > 0;
    if (!any) break;
    double node_quota = 1, work_quota = 1;
    if (finished > 2.0 * n) {
      const SolverModel* mm = r->model;
      double nq = 5e8 / (16.0 * (mm->Data->NumVars + mm->Data->NumConstrs + 1));
      double mq;
      if (nq < 1000) mq = 0.9 * nq;
      else nq = 1000, mq = 900;
      double a = finished / (n * 2500.0);
      a = a < 1 ? 100 * a : 100;
      mq = std::min(mq, a + std::max(m - 2, 0));
      if (mq < 100) nq = std::min(nq, 5 * mq);
      if (rate_weight == 0) {
        rate = (work ? work->work : 0) / std::max(1.0, finished);
        rate_weight = 1;
      }
      work_quota = std::max(rate * mq, 1e7);
      node_quota = nq;
    }
    // A worker solves no more nodes in a round than its share: long rounds, worked
    // without the other workers' pseudocosts, grew some trees several times over.
    node_quota = std::min(node_quota, kRoundNodeQuotaFactor * r->round_size);
    // The round's nodes stay within the node limit: what is left of it is shared out
    // in worker order (the quota alone lets each worker pass it by its share).
    const double left = std::ceil(std::max(1.0, param_dbl<kRowNodeLimit>(env)) - r->explored);
    for (int i = 0; i < n; ++i) {
      r->workers[i]->work_quota = work_quota;
      r->workers[i]->node_quota = node_quota;
      r->workers[i]->node_cap = i < live ? std::floor(left / live) + (i < std::fmod(left, live) ? 1 : 0) : 0;
    }
    // Release. Worker 0's timer is set first: the others read every worker's timer
    // (the limits test looks for the one it counts on).
    if (work) round_timer = *work;
    WorkerContext* w0 = r->workers[0];
    w0->timer = work ? work : &w0->own_timer;
    r->sync_flag = 1;
    for (int i = 0; i < live; ++i) {
      WorkerContext* w = r->workers[i];
      if (i > 0) timer_copy(&w->own_timer, work);
      w->round_rc = 0;
      set_word(w->state_word, 0);
    }
    int round_rc = worker_node_loop(r, w0);
    for (int i = 1; i < live; ++i) {
      WorkerContext* w = r->workers[i];
      gate_wait([&] { return w->alive.load() == 0 || w->state_word.load() == 2; });
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (w->round_rc != 0) round_rc = w->round_rc;
    }
    r->sync_flag = 0;
    // Merge in worker order; unworked assigned nodes go back to the store, the
    // workers' refills count as picks.
    double sum = 0, dmax = 0, nodes = 0;
    const int base_picks = static_cast<int>(std::min(r->nodes->picks, 2e9));
    for (int i = 0; i < live; ++i) hold_parked(r->workers[i]);
    for (int i = 0; i < live; ++i) {
      WorkerContext* w = r->workers[i];
      if (w->pick > base_picks) r->nodes->picks += w->pick - base_picks;
      (r->root ? r->root : r)->heap_takes += w->heap_takes;
      w->heap_takes = 0;
      nodes += w->parked.n;
      tree_lp_ranges_merge(r, i);
      // The parked nodes of the workers merged after this one wait in no list.
      double later = kSolverInfinity;
      for (int j = i + 1; j < live; ++j) later = std::min(later, parked_low(r->workers[j], 0));
      if (int e = finish_parked(r, w, later); e != 0 && round_rc == 0) round_rc = e;
      if (int e = flush_handback(r, w); e != 0 && round_rc == 0) round_rc = e;
      context_merge_pseudocosts(w, r);
      for (int k = w->assigned_next; k < w->assigned_nodes.n; ++k) {
        if (int e = nodeset_push_open_node(r, w->assigned_nodes.v[k]); e != 0) {
          node_release(env, &w->assigned_nodes.v[k]);
          if (round_rc == 0) round_rc = e;
        }
      }
      w->assigned_nodes.n = w->assigned_next = 0;
      if (w->mode != kMipInProgress && r->status == kMipInProgress) r->status = w->mode;
      context_reset_scenario_bounds(w, r);
      mipsolve_merge_worker_meters(r, w, snap);
      const double d = (i == 0 ? (work ? work->work : w0->own_timer.work) : w->own_timer.work) - round_timer.work;
      sum += d;
      dmax = std::max(dmax, d);
    }
    if (nodes > 0 && finished > 0) {
      rate = std::exp((nodes * std::log(1 + sum / nodes) + rate_weight * std::log(1 + rate)) / (nodes + rate_weight)) - 1;
      rate_weight = std::min(nodes + rate_weight, 10000.0);
    }
    // The round costs what its slowest worker did.
    if (work) work->work = round_timer.work + dmax;
    if (round_rc != 0) {
      rc = round_rc;
      break;
    }
    // The merge is where the workers' cuts join the candidate list, and every promotion
    // there scans it: as after each node of the one-worker search, it is trimmed to
    // twice the pool's limits (no worker holds a place in it between rounds).
    if (MipState* o = w0->relax ? w0->relax->owner : nullptr; o && o->cuts &&
        (rc = cutset_clean_pool(o->model->Env, o, work ? &work->work : nullptr)) != 0)
      break;
    if (r->status == kMipInProgress) update_status(r, work);
    if (r->status == kMipInProgress && (rc = scenarios_run_sub_models(r, work)) != 0) break;
    if (r->status == kMipInProgress && (rc = nodefile_spill_nodes(r, work)) != 0) break;
  }
  stop_workers(r, args);
  malloc_free(env, snap);
  for (int i = 0; i < n; ++i) {
    WorkerContext* w = r->workers[i];
    if (int e = finish_parked(r, w); e != 0 && rc == 0) rc = e;
    if (int e = collect_worker_nodes(r, w); e != 0 && rc == 0) rc = e;
    context_merge_pseudocosts(w, r);
    context_drop_pseudocosts(env, w);
  }
  return rc;
}

}  // namespace

int mipsolve_prepare_relaxation(MipNode* node, int index, Relaxation** slot, WorkTimer* work) {
  if (!node) return 0;
  MipState* s = node->owner;
  if (*slot && (*slot)->owner == s) return 0;
  SolverEnv* env = s->model->Env;
  relsolve_free(env, slot);
  if (int rc = relsolve_create(s, index > 0 ? 1 : 0, slot); rc != 0) return rc;
  relsolve_set_node_params(*slot);
  // The node's basis, over the rows it was stored with, starts the new relaxation: cut
  // rows appended since then come in basic.
  const NodeData* nd = node->data;
  if (nd && nd->col_basis && nd->basis_rows <= (*slot)->model->Data->NumConstrs) {
    int rc = basis_extend_node_basis(node, (*slot)->model);
    if (rc == 0)
      rc = relsolve_solve_from_basis(*slot, nd->col_basis, nd->col_basis + s->model->Data->NumVars, work);
    if (rc != 0) {
      relsolve_free(env, slot);
      return rc;
    }
  }
  return 0;
}

int mipsolve_wait_enter_spin() {
  const int limit = online_processors();
  int now = g_spinners.load();
  while (now < limit)
    if (g_spinners.compare_exchange_weak(now, now + 1)) return 1;
  return 0;
}

void mipsolve_wait_leave_spin() { g_spinners.fetch_sub(1); }

void mipsolve_wait_until(const std::atomic<int>& word, int value) {
  gate_wait([&] { return word.load() == value; });
}

void mipsolve_set_word(std::atomic<int>& word, int value) { set_word(word, value); }

void mipsolve_snapshot_meters(const MipState* state, MeterSnapshot* buf) {
  for (int k = 0; k < kMipMeters; ++k) meter_copy(&buf->meters[k], &state->meters[k]);
  std::copy(state->stats, state->stats + kMipStatistics, buf->stats);
}

void mipsolve_load_worker_meters(WorkerContext* worker, const MeterSnapshot* buf) {
  for (int k = 0; k < kMipMeters; ++k) meter_copy(&worker->meters[k], &buf->meters[k]);
  std::copy(buf->stats, buf->stats + kMipStatistics, worker->stats);
}

void mipsolve_merge_worker_meters(MipState* state, const WorkerContext* worker, const MeterSnapshot* buf) {
  for (int k = 0; k < kMipMeters; ++k) meter_add_difference(&state->meters[k], &worker->meters[k], &buf->meters[k]);
  for (int k = 0; k < 2; ++k) state->stats[k] = std::min(state->stats[k], worker->stats[k]);
  for (int k = 2; k < kMipStatistics; ++k) state->stats[k] += worker->stats[k] - buf->stats[k];
}

int mipsolve_run_tree_search(MipState* state, WorkTimer* work) {
  MipState* r = state->root ? state->root : state;
  if (!r->workers || r->workers_created < 1) return 0;
  // The node solves and the search's limit checks read one count: without a caller's
  // timer, the first worker's own. (Checks without a timer see no limit, so a node
  // whose relaxation stops at one would be taken again for ever.)
  if (!work) work = &r->workers[0]->own_timer;
  // The root, when still held by the state, is the first open node.
  if (r->root_node && !r->root_queued && r->root_node->live_children == 0 &&
      r->root_node->status == NodeStatus::New) {
    if (int rc = nodeset_push_open_node(r, r->root_node); rc != 0) return rc;
    r->root_queued = 1;
  }
  int rc;
  if (r->workers_in_use <= 1 || r->status != kMipInProgress || r->workers_created < r->workers_in_use)
    rc = sequential_search(r, work);
  else
    rc = round_search(r, work);
  (void)nodeset_update_best_bound(nullptr, r->nodes);
  // Batches the search left wait for a resumed search; without any the directory goes.
  nodefile_tidy(r->model->Env, r->nodes->files);
  return rc;
}
