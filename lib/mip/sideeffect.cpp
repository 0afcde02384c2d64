// Side-effect records of worker rounds (see sideeffect.h).
#include "mip/sideeffect.h"

#include "mip/heursubmit.h"
#include "mip/start.h"
#include "mip/probe.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "mip/boundset.h"
#include "mip/cbmap.h"
#include "mip/cliqueset.h"
#include "mip/context.h"
#include "mip/node.h"
#include "mip/pcostset.h"
#include "mip/restart.h"
#include "mip/solutionset.h"
#include "model/mipquality.h"
#include "mip/tree.h"
#include "model/model.h"
#include "presolve/prepadd.h"
#include "presolve/preplog.h"
#include "runtime/querycb.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

// Holds back what a node's processing finds until a merge step can put it into the shared search
// state, and carries out that step. Most record calls first ask tree_defers_global_changes: if it
// says no, the finding goes straight through, otherwise it is stored in the record at
// node->data->effects. sideeffect_apply later installs the worker's queued solutions and then
// replays the node's record group by group. Callback solutions use their own queue and flush pair,
// and signature lists screen out candidates already tried. Stored vectors and cliques are owned
// copies, released after their turn or by the free functions.
int sideeffect_queue_solution(WorkerContext* worker, const MipNode* node, const double* x, double obj, int source,
                              int force, int* queued) {
  *queued = 0;
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  // Written as a negated comparison so that a NaN objective is turned away as well.
  if (!(obj < context_best_bound(worker, s))) return 0;
  // Whether the worker may prune by it is settled first: a failure then queues nothing.
  int passes = 0;
  double v = obj;
  if (int rc = context_check_candidate(s, x, &passes, &v); rc != 0) return rc;
  const std::size_t n = static_cast<std::size_t>(s->model->Data->NumVars);
  // The extra element keeps the request above zero bytes when the model has no columns.
  auto* copy = static_cast<double*>(malloc_alloc(env, sizeof(double) * (n + 1)));
  if (!copy) return 10001;
  if (n > 0) std::memcpy(copy, x, sizeof(double) * n);
  SideEffectQueue& q = worker->solutions;
  if (q.n == q.cap) {
    const int cap = q.cap + 1;
    auto* v = static_cast<QueuedSolution*>(malloc_realloc(env, q.v, sizeof(QueuedSolution) * static_cast<std::size_t>(cap)));
    if (!v) {
      malloc_free(env, copy);
      return 10001;
    }
    // The queue takes the new block only after the reallocation has succeeded, so a refusal leaves
    // the old entries and capacity valid.
    q.v = v;
    q.cap = cap;
  }
  q.v[q.n++] = QueuedSolution{s, node, copy, obj, source, force};
  *queued = 1;
  // Comes last, so the worker relies on a candidate only once its entry is in the queue. The v
  // passed here is the checked objective, not the array pointer of the same name in the growth
  // block.
  if (passes) context_trust_solution(worker, s, copy, v);
  return 0;
}

// Compacts the queue in place while walking it: kept cannot overtake k, so an entry is read before
// its slot is reused. With entries for nodes A, B, A and a call for A, both A entries are handled
// and freed, B moves to slot 0 and n becomes 1.
int sideeffect_apply(WorkerContext* worker, MipNode* node, WorkTimer* work) {
  SideEffectQueue& q = worker->solutions;
  int kept = 0, rc = 0;
  for (int k = 0; k < q.n; ++k) {
    QueuedSolution e = q.v[k];
    // After the first error the remaining entries are kept too, even those of the requested node,
    // so a later call or sideeffect_free_queue still finds their vectors.
    if (rc != 0 || (node && e.node != node)) {
      q.v[kept++] = e;
      continue;
    }
    // Entries the cutoff has passed since they were queued are dropped silently.
    if (e.obj < tree_cutoff_value(e.state)) {
      int result = 0;
      rc = solutionset_install_incumbent(e.state, nullptr, e.x, e.force, e.source, 0, 0, 0, &result, work);
      if (rc != 0) {
        q.v[kept++] = e;
        continue;
      }
    }
    // Reached both by installed entries and by those the cutoff ruled out; a kept entry must skip
    // it because the queue still owns its vector.
    malloc_free(e.state->model->Env, e.x);
  }
  q.n = kept;
  // The node's other findings follow its solutions.
  if (rc == 0 && node) rc = sideeffect_apply_record(worker, node, work ? &work->work : nullptr);
  return rc;
}

// Resetting the struct at the end leaves an empty queue that can be filled again and makes a
// second call find no entries.
void sideeffect_free_queue(SolverEnv* env, SideEffectQueue* q) {
  for (int k = 0; k < q->n; ++k) malloc_free(env, q->v[k].x);
  malloc_free(env, q->v);
  *q = SideEffectQueue{};
}

// ---- The node's record of deferred findings ----

namespace {

// Resolved at compile time because param_dbl takes the row as a template argument.
constexpr int kRowAggMultLimit = param_row("QUOR_PAR_AGGMULTLIMIT");
// An implied bound is recorded only when the relaxation point is at least this far on
// the wrong side of it.
constexpr double kImpliedViolation = 1e-6;

SolverEnv* env_of(const MipNode* node) { return node->owner->model->Env; }

// The growth rule of the record's arrays.
int grown_capacity(int cap) { return static_cast<int>(std::floor(cap * 1.1 + 1.0)); }

// Room for one more entry in the parallel arrays of a group: all arrays move to new
// blocks of the grown capacity, or (memory refused) none does.
template <class... T>
bool make_room(SolverEnv* env, int count, int* cap, T*&... arrays) {
  if (count < *cap) return true;
  // Capacities from empty run 1, 2, 3, and 15 grows to floor(17.5) = 17. The added 1 guarantees
  // progress while ten percent is less than one entry.
  const int next = grown_capacity(*cap);
  // A braced list is evaluated left to right, so blocks[i] is sized for the i-th array. The fold
  // over move_to below visits the arrays in the same order and depends on this.
  void* blocks[sizeof...(T)] = {malloc_alloc(env, sizeof(T) * static_cast<std::size_t>(next))...};
  for (void* b : blocks)
    if (!b) {
      for (void* f : blocks) malloc_free(env, f);
      return false;
    }
  std::size_t k = 0;
  auto move_to = [&](auto*& p) {
    using E = std::remove_reference_t<decltype(*p)>;
    auto* q = static_cast<E*>(blocks[k++]);
    // Entries are moved bytewise, so element types must be trivially copyable. The count test
    // skips the copy on first use, when the old array is still null.
    if (count > 0) std::memcpy(q, p, sizeof(E) * static_cast<std::size_t>(count));
    malloc_free(env, p);
    p = q;
  };
  (move_to(arrays), ...);
  *cap = next;
  return true;
}

// The node's record, created when missing (*fresh then); NULL when memory runs out.
SideEffectRecord* record_of(MipNode* node, bool* fresh) {
  *fresh = node->data->effects == nullptr;
  // Callers must have checked node->data before: it is dereferenced above, and
  // sideeffect_create_record returns 0 without creating anything when it is null.
  if (sideeffect_create_record(node) != 0) return nullptr;
  return node->data->effects;
}

// A failed addition leaves the node as it was: a record made for it goes again.
int refused(MipNode* node, bool fresh) {
  // Only a record made by the failing call is removed. An older one holds earlier findings that
  // still have to reach the merge.
  if (fresh) sideeffect_free_record(env_of(node), &node->data->effects);
  return 10001;
}

}  // namespace

int sideeffect_create_record(MipNode* node) {
  if (!node->data) return 0;
  if (node->data->effects) return 0;
  // Zeroed memory is the valid empty record: all counts and capacities 0, all arrays null, restart
  // level 0. The growth code starts from exactly that.
  auto* r = static_cast<SideEffectRecord*>(malloc_calloc(env_of(node), 1, sizeof(SideEffectRecord)));
  if (!r) return 10001;
  node->data->effects = r;
  return 0;
}

void sideeffect_free_record(SolverEnv* env, SideEffectRecord** slot) {
  if (!slot || !*slot) return;
  SideEffectRecord* r = *slot;
  malloc_free(env, r->bound_cols);
  malloc_free(env, r->bound_senses);
  malloc_free(env, r->bound_values);
  malloc_free(env, r->implied);
  // The clique copies are separate blocks and must go before the pointer array that leads to them;
  // the callback vectors below follow the same pattern.
  for (int k = 0; k < r->clique_count; ++k) malloc_free(env, r->cliques[k]);
  malloc_free(env, r->clique_sizes);
  malloc_free(env, r->cliques);
  malloc_free(env, r->link_marks);
  malloc_free(env, r->link_first);
  malloc_free(env, r->link_second);
  malloc_free(env, r->link_coefs);
  malloc_free(env, r->link_offsets);
  for (int k = 0; k < r->cb_count; ++k) malloc_free(env, r->cb_solutions[k]);
  malloc_free(env, r->cb_solutions);
  for (TriedSignatures& t : r->tried) sideeffect_free_signatures(env, &t);
  malloc_free(env, r->prints);
  malloc_free(env, r);
  *slot = nullptr;
}

// Does not create a record, so a caller that needs the flag to stick has to call
// sideeffect_create_record first.
void sideeffect_set_value(MipNode* node, int value) {
  if (node && node->data && node->data->effects) node->data->effects->suppress_cuts = value;
}

int sideeffect_record_bound_change(MipNode* node, int col, char sense, double value) {
  MipState* s = node->owner;
  if (!tree_defers_global_changes(s)) {
    // An empty domain is the domain's own finding; the search reads it from there.
    if (s->domain) (void)boundset_tighten_bound(s, col, sense, nullptr, value);
    return 0;
  }
  // In a round, a node without data has nowhere to keep the change; it is dropped and still
  // reported as success.
  if (!node->data) return 0;
  bool fresh = false;
  SideEffectRecord* r = record_of(node, &fresh);
  if (!r) return 10001;
  if (!make_room(env_of(node), r->bound_count, &r->bound_cap, r->bound_cols, r->bound_senses, r->bound_values))
    return refused(node, fresh);
  // Repeated changes to one column are not merged; each gets its own entry and the merge replays
  // them in this order.
  r->bound_cols[r->bound_count] = col;
  r->bound_senses[r->bound_count] = sense;
  r->bound_values[r->bound_count] = value;
  ++r->bound_count;
  return 0;
}

int sideeffect_record_restart_level(MipNode* node, int level) {
  MipState* s = node->owner;
  if (!tree_defers_global_changes(s)) {
    restart_note_event_level(s, level);
    return 0;
  }
  if (!node->data) return 0;
  bool fresh = false;
  SideEffectRecord* r = record_of(node, &fresh);
  if (!r) return 10001;
  // Only the maximum is kept, so levels 2, 1, 3 reach the merge as a single event of level 3.
  r->restart_level = std::max(r->restart_level, level);
  return 0;
}

int sideeffect_record_implied_bound(MipNode* node, int binary, int side, int col, char sense, double bound) {
  MipState* s = node->owner;
  if (!tree_defers_global_changes(s)) return s->domain ? boundset_add_implied_bound(s, binary, side, col, sense, bound) : 0;
  // Only an implication the node's relaxation point violates is worth the merge.
  const NodeLpResult* res = node->result;
  if (!node->data || !res || !res->solution || !s->domain) return 0;
  const double* x = res->solution;
  // b measures how far the binary is from the side that triggers the implication: 0 means it is
  // fully active, 1 fully inactive.
  const double b = side == 1 ? 1.0 - x[binary] : x[binary];
  const double lb = s->domain->lb[col], ub = s->domain->ub[col];
  // The weighted test uses the line from bound at b = 0 to the column's global bound at b = 1. For
  // '<' with side 1, binary 0.9, bound 2 and upper bound 10, b is 0.1 and the line gives 10 * 0.1
  // + 2 * 0.9 = 2.8. A column value of 5 is recorded, while 2.5 exceeds the bound but not the line
  // and is skipped. A sense other than '<' or '>' gets only the weighted lower test.
  bool violated;
  if (sense == '<')
    violated = x[col] >= bound + kImpliedViolation && x[col] >= ub * b + bound * (1.0 - b) + kImpliedViolation;
  else if (sense == '>')
    violated = x[col] <= bound - kImpliedViolation && x[col] <= lb * b + bound * (1.0 - b) - kImpliedViolation;
  else
    violated = x[col] <= lb * b + bound * (1.0 - b) - kImpliedViolation;
  if (!violated) return 0;
  bool fresh = false;
  SideEffectRecord* r = record_of(node, &fresh);
  if (!r) return 10001;
  if (!make_room(env_of(node), r->implied_count, &r->implied_cap, r->implied)) return refused(node, fresh);
  // The initialiser is positional and the struct puts col before side, unlike this function's
  // parameter list; swapping them would still compile.
  r->implied[r->implied_count++] = DeferredImplied{binary, col, side, sense, bound};
  return 0;
}

// Whether to defer is decided by the state passed in, not by node->owner, and node may be null on
// either path.
int sideeffect_record_clique(MipNode* node, MipState* state, int size, const int* members) {
  if (!tree_defers_global_changes(state)) {
    if (!state->cliques) return 0;
    return cliqueset_add_clique(state->model->Env, state->cliques, size, members);
  }
  if (!node || !node->data || size <= 0) return 0;
  SolverEnv* env = env_of(node);
  bool fresh = false;
  SideEffectRecord* r = record_of(node, &fresh);
  if (!r) return 10001;
  // The members array stays the caller's. Until the copy's pointer is stored in the record, each
  // failure path has to free it itself.
  auto* copy = static_cast<int*>(malloc_alloc(env, sizeof(int) * static_cast<std::size_t>(size)));
  if (!copy) return refused(node, fresh);
  if (!make_room(env, r->clique_count, &r->clique_cap, r->clique_sizes, r->cliques)) {
    malloc_free(env, copy);
    return refused(node, fresh);
  }
  std::memcpy(copy, members, sizeof(int) * static_cast<std::size_t>(size));
  r->clique_sizes[r->clique_count] = size;
  r->cliques[r->clique_count] = copy;
  ++r->clique_count;
  return 0;
}

int sideeffect_record_column_link(MipNode* node, int first, int second, int* added, double coef, double offset) {
  *added = 0;
  MipState* s = node->owner;
  const double limit = param_dbl<kRowAggMultLimit>(env_of(node));
  // Tested before choosing between immediate and deferred handling, so both refuse the same links.
  // The range is symmetric under inversion: with a limit of 1000, 0.001 to 1000 passes, and a
  // coefficient of 0 is refused.
  if (std::fabs(coef) < 1.0 / limit || std::fabs(coef) > limit) return 0;
  if (!tree_defers_global_changes(s)) return probe_record_column_link(s, first, second, added, coef, offset);
  if (!node->data) return 0;
  SolverEnv* env = env_of(node);
  bool fresh = false;
  SideEffectRecord* r = record_of(node, &fresh);
  if (!r) return 10001;
  // Once the mark array exists it answers the duplicate test even when the count is small again
  // after a merge.
  if (r->link_marks) {
    if (r->link_marks[second]) return 0;
  } else {
    for (int k = 0; k < r->link_count; ++k)
      if (r->link_second[k] == second) return 0;
  }
  std::uint8_t* marks = nullptr;
  // Holds first when the 100th link arrives: 99 are stored and 99 + 1 exceeds kLinkMarkCount. The
  // array stays in a local until the other arrays have room, so a refusal cannot leave an unfilled
  // mark array in the record.
  if (!r->link_marks && r->link_count + 1 > kLinkMarkCount) {
    const std::size_t n = static_cast<std::size_t>(s->model->Data->NumVars) + 1;
    marks = static_cast<std::uint8_t*>(malloc_calloc(env, n, 1));
    if (!marks) return refused(node, fresh);
  }
  if (!make_room(env, r->link_count, &r->link_cap, r->link_first, r->link_second, r->link_coefs, r->link_offsets)) {
    malloc_free(env, marks);
    return refused(node, fresh);
  }
  if (marks) {
    r->link_marks = marks;
    // Links found by scanning so far have no marks yet; without this pass their second columns
    // could be recorded again.
    for (int k = 0; k < r->link_count; ++k) r->link_marks[r->link_second[k]] = 1;
  }
  r->link_first[r->link_count] = first;
  r->link_second[r->link_count] = second;
  r->link_coefs[r->link_count] = coef;
  r->link_offsets[r->link_count] = offset;
  if (r->link_marks) r->link_marks[second] = 1;
  ++r->link_count;
  *added = 1;
  return 0;
}

// The groups run in a fixed sequence: callback solutions, bounds, restart level, fixing prints,
// implied bounds, cliques, links, signatures. The first error returns at once and leaves the later
// groups untouched in the record.
int sideeffect_apply_record(WorkerContext* worker, MipNode* node, double* work) {
  SideEffectRecord* r = node->data ? node->data->effects : nullptr;
  if (!r) return 0;
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  if (r->cb_count > 0) {
    if (int rc = sideeffect_flush_solutions(node, worker ? worker->timer : nullptr); rc != 0) return rc;
  }
  // Bound changes in the order found, then one propagation.
  if (r->bound_count > 0 && s->domain) {
    for (int k = 0; k < r->bound_count; ++k)
      (void)boundset_tighten_bound(s, r->bound_cols[k], r->bound_senses[k], work, r->bound_values[k]);
    (void)boundset_propagate(s, work);
  }
  // Cleared even when the state has no domain; the recorded changes are then discarded.
  r->bound_count = 0;
  if (r->restart_level > 0) restart_note_event_level(s, r->restart_level);
  r->restart_level = 0;
  if (int rc = sideeffect_keep_fixing_prints(node); rc != 0) return rc;
  // Implied bounds, while branching on the binary still relies on guesses.
  const PseudocostTable* table = s->root->pcost[0];
  for (int k = 0; k < r->implied_count; ++k) {
    const DeferredImplied& e = r->implied[k];
    // Skipped entries are dropped for good, since the count is zeroed after the loop. Without a
    // pseudocost table each entry is added.
    if (!s->domain || (table && !pcostset_is_unreliable(worker, node, table, e.binary))) continue;
    if (int rc = boundset_add_implied_bound(s, e.binary, e.side, e.col, e.sense, e.bound); rc != 0) {
      // The entries not yet added stay for the node's release.
      std::memmove(r->implied, r->implied + k, sizeof(DeferredImplied) * static_cast<std::size_t>(r->implied_count - k));
      // The failing entry is among those kept: with 5 entries and an error at k = 2, entries 2, 3
      // and 4 move to the front and the count becomes 3.
      r->implied_count -= k;
      return rc;
    }
  }
  r->implied_count = 0;
  for (int k = 0; k < r->clique_count; ++k) {
    const int rc = s->cliques ? cliqueset_add_clique(env, s->cliques, r->clique_sizes[k], r->cliques[k]) : 0;
    if (rc != 0) {
      // The first k copies have already been freed, so their pointers must be shifted out;
      // otherwise releasing the record would free them a second time.
      const std::size_t rest = static_cast<std::size_t>(r->clique_count - k);
      std::memmove(r->clique_sizes, r->clique_sizes + k, sizeof(int) * rest);
      std::memmove(r->cliques, r->cliques + k, sizeof(int*) * rest);
      r->clique_count -= k;
      return rc;
    }
    malloc_free(env, r->cliques[k]);
  }
  r->clique_count = 0;
  // Links go to the state's table; the marks are cleared for the next round's finds.
  for (int k = 0; k < r->link_count; ++k) {
    // Whether the state's table took the link is not looked at; the recorded link is finished with
    // either way.
    int stored = 0;
    if (int rc = probe_record_column_link(s, r->link_first[k], r->link_second[k], &stored, r->link_coefs[k],
                                          r->link_offsets[k]);
        rc != 0)
      return rc;
    // Only the marks that were set are cleared, which avoids wiping one byte per model column; the
    // array itself stays with the record.
    if (r->link_marks) r->link_marks[r->link_second[k]] = 0;
  }
  r->link_count = 0;
  // Tried signatures join the state's lists, each value once, up to the column count.
  for (int index = 0; index < 2; ++index) {
    TriedSignatures& mine = r->tried[index];
    // The null node directs both calls to the state's list. Passing the node would compare each
    // value with the very list being walked and append to that list.
    for (int k = 0; k < mine.count; ++k)
      if (sideeffect_signature_is_new(nullptr, s, index, mine.v[k]))
        if (int rc = sideeffect_record_signature(nullptr, s, index, mine.v[k]); rc != 0) return rc;
    mine.count = 0;
  }
  return 0;
}

// Entries the same worker queued for other nodes are ignored. The queue is in order of discovery,
// not of objective, hence the full scan.
double sideeffect_best_objective(const WorkerContext* worker, const MipNode* node) {
  double best = tree_incumbent_objective(node->owner);
  if (!worker) return best;
  const SideEffectQueue& q = worker->solutions;
  for (int k = 0; k < q.n; ++k)
    if (q.v[k].node == node && q.v[k].obj < best) best = q.v[k].obj;
  return best;
}

// ---- Solutions of the user callback ----

namespace {

// Source code of solutions from outside the search's own heuristics.
constexpr int kSourceOutside = 33;
// Callback solutions may violate rows and integrality by this multiple of the
// tolerances, as candidates at the gate may.
constexpr double kCallbackViolationSlack = 10.0;
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");

// y: x (the callback model's columns) in the space of the root state r; false when a
// value cannot be given there.
int to_root_space(MipState* r, SolverModel* model, const double* x, double* y, bool* ok) {
  SolverEnv* env = r->model->Env;
  const int n = r->model->Data->NumVars;
  *ok = false;
  // The presolve mapping applies only when the callback model is the very model the search was
  // built from. A different model with fewer columns than the root leaves ok false.
  if (SolverModel* user = cbmap_user_model(r); user == model && user->Presolve) {
    int incomplete = 0;
    // Code 20000 is turned into success with ok still false, so the one vector is dropped instead
    // of the whole flush being stopped.
    if (int rc = prepadd_crush_primal(env, preplog_model_presolve(user), nullptr, nullptr, x, y, &incomplete, nullptr); rc != 0)
      return rc == 20000 ? 0 : rc;
    *ok = incomplete == 0;
  } else if (model->Data->NumVars >= n) {
    // The search runs on the callback model's own columns.
    if (n > 0) std::memcpy(y, x, sizeof(double) * static_cast<std::size_t>(n));
    *ok = true;
  }
  // Rejects infinite entries and also NaN, which fails any comparison.
  for (int j = 0; *ok && j < n; ++j) *ok = std::fabs(y[j]) < kSolverInfinity;
  return 0;
}

}  // namespace

int sideeffect_queue_callback_solution(MipNode* node, SolverModel* model, const double* x, double* obj) {
  if (!node->data) return 0;
  const int n = model->Data->NumVars;
  // A partial vector is completed first, by a sub-MIP over the values not given.
  EnvBuffer<double> full;
  bool partial = false;
  // The negated test counts NaN as a missing value along with infinities.
  for (int j = 0; j < n; ++j) partial |= !(std::fabs(x[j]) < kSolverInfinity);
  if (partial) {
    if (!full.alloc_zeroed(env_of(node), static_cast<std::size_t>(n) + 1)) return 10001;
    double completed = kSolverInfinity;
    if (int rc = start_complete_partial_start(model, x, full.data(), 0, &completed, kStartCallbackIndex, nullptr,
                                              kSolverInfinity);
        rc != 0)
      return rc;
    // completed was set to kSolverInfinity before the call, so a value still there means no
    // completion was found and nothing is queued.
    if (completed >= kSolverInfinity) return 0;
    // From here x points into the local buffer, which lives until the function returns; the record
    // therefore needs its own copy below.
    x = full.data();
  }
  const double v = quality_objective_value(model, x);
  if (!(v < tree_cutoff_value(node->owner))) return 0;
  // An objective is reported only for a vector the gate's violation limits let pass.
  double row = 0.0, integrality = 0.0;
  if (int rc = quality_violations(model, x, 0, &row, &integrality); rc != 0) return rc;
  // The tolerances come from the callback model's environment, while the record's memory comes
  // from the node's. With a tolerance of 1e-6, violations up to 1e-5 pass.
  const SolverEnv* menv = model->Env;
  if (row > kCallbackViolationSlack * param_dbl<kRowFeasTol>(menv) ||
      integrality > kCallbackViolationSlack * param_dbl<kRowIntFeasTol>(menv))
    return 0;
  SolverEnv* env = env_of(node);
  bool fresh = false;
  SideEffectRecord* r = record_of(node, &fresh);
  if (!r) return 10001;
  auto* copy = static_cast<double*>(malloc_alloc(env, sizeof(double) * (static_cast<std::size_t>(n) + 1)));
  if (!copy) return refused(node, fresh);
  if (r->cb_count == r->cb_cap) {
    const int cap = r->cb_cap + 1;
    void* grown = malloc_realloc(env, r->cb_solutions, sizeof(double*) * static_cast<std::size_t>(cap));
    if (!grown) {
      malloc_free(env, copy);
      return refused(node, fresh);
    }
    r->cb_solutions = static_cast<double**>(grown);
    r->cb_cap = cap;
  }
  if (n > 0) std::memcpy(copy, x, sizeof(double) * static_cast<std::size_t>(n));
  r->cb_solutions[r->cb_count++] = copy;
  // A record holds one model for all its vectors, so those waiting together must share the same
  // columns.
  r->cb_model = model;
  // Multiplying by the sense undoes the minimisation form: for a maximisation model with sense -1,
  // v = -12 is reported as 12.
  if (obj) *obj = v * model->Data->ObjSense;
  return 0;
}

// Each vector passes through two mappings: from the callback model's columns to the root's in y,
// then to this state's in z. One that fails the cutoff or either mapping is freed without being
// installed.
int sideeffect_flush_solutions(MipNode* node, WorkTimer* work) {
  SideEffectRecord* r = node->data ? node->data->effects : nullptr;
  if (!r || r->cb_count == 0) return 0;
  MipState* s = node->owner;
  // A state without a root pointer serves as its own root.
  MipState* root = s->root ? s->root : s;
  SolverEnv* env = s->model->Env;
  SolverModel* model = r->cb_model;
  EnvBuffer<double> y, z;
  // The presolve's crush writes every presolved column it knows.
  int cols = std::max(root->model->Data->ColCap, root->model->Data->NumVars);
  if (const SolverModel* user = cbmap_user_model(root); user && user->Presolve)
    cols = std::max(cols, preplog_model_presolve(user)->n_presolved_cols);
  const std::size_t wide = static_cast<std::size_t>(cols);
  if (!y.alloc_zeroed(env, wide + 1) || !z.alloc_zeroed(env, static_cast<std::size_t>(s->model->Data->NumVars) + 1))
    return 10001;
  int k = 0, rc = 0;
  for (; k < r->cb_count && rc == 0; ++k) {
    double* x = r->cb_solutions[k];
    bool ok = false;
    // The cutoff may have dropped since the vector was queued, so the objective is compared again.
    // If it no longer beats it, ok stays false and the mapping is skipped.
    if (model && quality_objective_value(model, x) < tree_cutoff_value(s)) rc = to_root_space(root, model, x, y.data(), &ok);
    if (rc == 0 && ok) {
      int partial = 0;
      rc = tree_crush_solution(s, y.data(), nullptr, z.data(), &partial, nullptr);
      if (rc == 0 && !partial)
        rc = solutionset_install_incumbent(s, nullptr, z.data(), 1, kSourceOutside, 0, 0, 0, nullptr, work);
    }
    // Leaving before the increment keeps the failing vector among the rest: with 4 vectors and an
    // error at k = 1, three move to the front, and the first has already been freed.
    if (rc != 0) break;
    malloc_free(env, x);
    r->cb_solutions[k] = nullptr;
  }
  // What an error left untried stays for the node's release.
  const int rest = r->cb_count - k;
  if (rest > 0 && k > 0) std::memmove(r->cb_solutions, r->cb_solutions + k, sizeof(double*) * static_cast<std::size_t>(rest));
  r->cb_count = rest;
  return rc;
}

int sideeffect_cb_queue_solution(CbMipState* mip, CbMipNode* cn, const double* x, double* obj) {
  auto* node = cn ? static_cast<MipNode*>(cn->search_node) : nullptr;
  const auto* r = static_cast<const MipState*>(mip->ctx);
  const CallbackState* st = r ? r->model->Env->CbState : nullptr;
  // Without a search node or an active callback model the call reports success and leaves *obj
  // unchanged.
  if (!node || !st || !st->model) return 0;
  return sideeffect_queue_callback_solution(node, st->model, x, obj);
}

int sideeffect_cb_flush_solutions(CbMipState* mip, CbMipNode* cn) {
  auto* node = cn ? static_cast<MipNode*>(cn->search_node) : nullptr;
  if (!node) return 0;
  const auto* r = static_cast<const MipState*>(mip->ctx);
  // The flush is charged to the timer of the first worker; without workers no timer is passed.
  WorkerContext* w0 = r && r->workers ? r->workers[0] : nullptr;
  return sideeffect_flush_solutions(node, w0 ? w0->timer : nullptr);
}

// ---- Tried-solution signatures ----

namespace {
// The value a continuous column's entry is rounded to, per unit.
constexpr double kContinuousGrid = 1000.0;
}  // namespace

TriedSignatures* sideeffect_state_signatures(const MipState* state, int index) {
  return state->pool ? &state->pool->tried[index] : nullptr;
}

void sideeffect_free_signatures(SolverEnv* env, TriedSignatures* list) {
  malloc_free(env, list->v);
  *list = TriedSignatures{};
}

// Integer columns 0 and 1 with agreeing values 1 and 0 give 1.5 / 2 + 0.5 / 3, about 0.917. The
// 0.5 makes a column at 0 contribute too, so agreeing at 0 differs from not agreeing.
double sideeffect_signature(const MipState* state, const double* a, const double* b) {
  const ModelData* d = state->model->Data;
  // Without this flag, columns of type 'C' add nothing, so candidates that differ only there share
  // a signature. With it, 0.1234 in column 0 rounds to 123 and adds 123.5 / 2.
  const bool continuous = d->NumSOS > 0 || d->NumBilinear > 0;
  double sig = 0.0;
  for (int j = 0; j < d->NumVars; ++j) {
    if (a[j] != b[j]) continue;
    if (state->col_types && state->col_types[j] != 'C')
      sig += (a[j] + 0.5) / (j + 2.0);
    else if (continuous)
      sig += (std::floor(kContinuousGrid * a[j] + 0.5) + 0.5) / (j + 2.0);
  }
  return sig;
}

namespace {
bool holds(const TriedSignatures* t, double sig) {
  if (!t) return false;
  // Exact equality is enough here: the same agreeing values are summed in the same column order
  // and give the same double.
  for (int k = 0; k < t->count; ++k)
    if (t->v[k] == sig) return true;
  return false;
}
}  // namespace

bool sideeffect_signature_is_new(const MipNode* node, const MipState* state, int index, double sig) {
  const SideEffectRecord* r = node && node->data ? node->data->effects : nullptr;
  if (r && holds(&r->tried[index], sig)) return false;
  return !holds(sideeffect_state_signatures(state, index), sig);
}

// The list is chosen by node->data: a node without data falls back to the state's list just as a
// null node does.
int sideeffect_record_signature(MipNode* node, MipState* state, int index, double sig) {
  SolverEnv* env = state->model->Env;
  TriedSignatures* t = nullptr;
  bool fresh = false;
  if (node && node->data) {
    SideEffectRecord* r = record_of(node, &fresh);
    if (!r) return 10001;
    t = &r->tried[index];
  } else {
    t = sideeffect_state_signatures(state, index);
  }
  // A full list, or a state without a pool, drops the signature and returns 0, so the same value
  // will still test as new next time.
  if (!t || t->count >= state->model->Data->NumVars) return 0;
  if (t->count == t->cap) {
    void* grown = malloc_realloc(env, t->v, sizeof(double) * static_cast<std::size_t>(t->cap + 1));
    // A failed growth in the node's list removes the record if this call made it; the state's list
    // is simply left as it was.
    if (!grown) return node && node->data ? refused(node, fresh) : 10001;
    t->v = static_cast<double*>(grown);
    t->cap += 1;
  }
  t->v[t->count++] = sig;
  return 0;
}

// Test and append form one step, so a repeat at the same node is caught while the list has room.
// *is_new is set before the append and remains 1 even if that fails with 10001.
int sideeffect_check_signature(MipNode* node, MipState* state, const double* a, const double* b, int index,
                               int* is_new) {
  const double sig = sideeffect_signature(state, a, b);
  *is_new = sideeffect_signature_is_new(node, state, index, sig) ? 1 : 0;
  if (!*is_new) return 0;
  return sideeffect_record_signature(node, state, index, sig);
}
