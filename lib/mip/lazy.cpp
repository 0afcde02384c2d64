// Lazy constraints and user cuts of a model's rows (see lazy.h).
#include "mip/lazy.h"

#include <algorithm>
#include <cstring>

#include "mip/boundset.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "presolve/preplog.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/mutex.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

// A held-out row counts as violated beyond this.
constexpr double kLazyViolTol = 1e-6;
// Lazy level of a row already taken into the LP.
constexpr int kTaken = -1;
// Mapping result of a row that cannot be carried into the presolved space.
constexpr int kNotCrushable = 20000;
// Re-solves of one node while its point violates held-out rows: each round takes at
// least one row in, so the count of held-out rows bounds it as well.
constexpr int kMaxLazyRounds = 1000;
constexpr int kRowLazyConstraints = param_row("LazyConstraints");

int rows_of(const SolverModel* m) { return m && m->Data ? m->Data->NumConstrs : 0; }

// Original row j's row in the working model: through the presolve's row map, the row
// itself when the search runs on the original model, -1 when presolve removed it.
int working_row(const PresolveState* st, int j) {
  if (!st || !st->row_map) return j;
  const int e = st->row_map[j];
  return e >= 0 ? e : -1;
}

// The flush of the direct list of state r and the rows the relaxation lacks, under the
// first state's node mutex: workers share the pool.
int sync_relaxation(MipState* r, Relaxation* rel, double* work) {
  CutPool* pool = r->cuts;
  if (!pool) return 0;
  int rc = 0;
  pthread_mutex_t* lock = (r->root ? r->root : r)->node_mutex;
  if (lock) mutex_lock(lock);
  int moved = 0;
  rc = cutset_flush_candidates(r, &moved, work);
  if (rc == 0 && rel && rel->model && rel->owner == r &&
      rows_of(rel->model) - rows_of(r->model) < pool->active.count) {
    rc = cutset_index_cut_columns(r, &pool->active);
    if (rc == 0) rc = relsolve_add_cut_rows(r, rel->model);
    rel->loaded_id = -1;
  }
  if (lock) mutex_unlock(lock);
  return rc;
}

bool has_pending_rows(const MipState* r) {
  const CutPool* pool = r->cuts;
  if (!pool) return false;
  for (int k = 0; k < pool->lazy.count; ++k)
    if (pool->lazy.records[k]->lazy_level != kTaken) return true;
  return false;
}

}  // namespace

void lazy_get_lazy_flags(const SolverModel* model, int first, int count, const int* list, int* out) {
  for (int i = 0; i < count; ++i) {
    const int row = list ? list[i] : first + i;
    out[i] = model->Lazy ? model->Lazy[row] : 0;
  }
}

void lazy_free_lazy_flags(SolverModel* model) {
  if (!model->Lazy) return;
  const int m = rows_of(model);
  for (int i = 0; i < m; ++i)
    if (model->Lazy[i] != 0) return;
  malloc_free(model->Env, model->Lazy);
  model->Lazy = nullptr;
}

bool lazy_model_has_lazy_rows(const SolverModel* model) {
  if (!model->Lazy) return false;
  const PresolveState* st = preplog_model_presolve(model);
  const int m = rows_of(model);
  for (int i = 0; i < m; ++i)
    if (model->Lazy[i] >= 1 && working_row(st, i) >= 0) return true;
  return false;
}

int lazy_extract_rows(SolverModel* original, LazyHeld* held) {
  SolverModel* P = original->Presolved;
  const PresolveState* st = preplog_model_presolve(original);
  // Rows leave the working model only when it is a copy of the user's model: the
  // user's own rows are never deleted.
  if (!P || !st || !st->row_map || !original->Lazy || rows_of(original) == 0) return 0;
  SolverEnv* env = P->Env;
  const int m = rows_of(original);
  const int pm = rows_of(P);
  const ModelData* d = P->Data;
  EnvBuffer<int> flag;
  if (!flag.alloc_zeroed(env, static_cast<std::size_t>(std::max(pm, 1)))) return 10001;
  int k = 0;
  for (int j = 0; j < m && j < st->work_rows; ++j) {
    const int e = working_row(st, j);
    if (original->Lazy[j] > 0 && e >= 0 && e < pm && flag[e] == 0) flag[e] = original->Lazy[j], ++k;
  }
  if (k == 0) return 0;
  // P's rows as they stand, gathered from its columns.
  EnvBuffer<std::int64_t> rstart, fill;
  if (!rstart.alloc_zeroed(env, static_cast<std::size_t>(pm) + 1) || !fill.alloc_zeroed(env, static_cast<std::size_t>(pm) + 1))
    return 10001;
  for (int j = 0; j < d->NumVars; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) ++rstart[d->RowIndex[q] + 1];
  for (int i = 0; i < pm; ++i) rstart[i + 1] += rstart[i];
  try {
    held->start.assign(static_cast<std::size_t>(k) + 1, 0);
    int r = 0;
    for (int i = 0; i < pm; ++i) {
      if (!flag[i]) continue;
      fill[i] = held->start[static_cast<std::size_t>(r)];
      held->start[static_cast<std::size_t>(r) + 1] = fill[i] + (rstart[i + 1] - rstart[i]);
      held->level.push_back(flag[i]);
      held->sense.push_back(d->Sense[i]);
      held->rhs.push_back(d->Rhs[i]);
      ++r;
    }
    held->ind.assign(static_cast<std::size_t>(held->start.back()), 0);
    held->val.assign(static_cast<std::size_t>(held->start.back()), 0.0);
  } catch (const std::bad_alloc&) {
    return 10001;
  }
  for (int j = 0; j < d->NumVars; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
      const int i = d->RowIndex[q];
      if (!flag[i]) continue;
      const std::int64_t p = fill[i]++;
      held->ind[static_cast<std::size_t>(p)] = j;
      held->val[static_cast<std::size_t>(p)] = d->ColValue[q];
    }
  EnvBuffer<int> list, shift;
  if (!list.alloc_zeroed(env, static_cast<std::size_t>(k)) || !shift.alloc_zeroed(env, static_cast<std::size_t>(pm) + 1))
    return 10001;
  for (int i = 0, q = 0, kept = 0; i < pm; ++i) {
    if (flag[i]) list[q++] = i;
    shift[i] = flag[i] ? -1 : kept++;
  }
  if (int rc = QRXdelconstrs(P, k, list.data()); rc != 0) return rc;
  if (int rc = QRXupdatemodel(P); rc != 0) return rc;
  // The presolve's row map follows the deletion.
  PresolveState* ps = preplog_model_presolve(original);
  for (int i = 0; i < ps->work_rows; ++i)
    if (ps->row_map[i] >= 0 && ps->row_map[i] < pm) ps->row_map[i] = shift[ps->row_map[i]];
  return 0;
}

int lazy_crush_user_cuts(MipState* s, SolverModel* original, const LazyHeld* held, double* work) {
  // Rows in the user's columns (model rows here, callback rows later) are mapped through
  // the user's presolve.
  if (!s->presolve && original && s->model != original) s->presolve = preplog_model_presolve(original);
  if (!s->cuts) return 0;
  SolverEnv* env = s->model->Env;
  const int before = s->cuts->candidates.count;
  const int k = held ? held->count() : 0;
  for (int r = 0; r < k; ++r) {
    const long long b = held->start[static_cast<std::size_t>(r)];
    const int len = static_cast<int>(held->start[static_cast<std::size_t>(r) + 1] - b);
    if (int rc = cutset_add_global_cut(s, len, held->ind.data() + b, held->val.data() + b,
                                       held->sense[static_cast<std::size_t>(r)], kCutTypeLazyRow, 1,
                                       held->level[static_cast<std::size_t>(r)], held->rhs[static_cast<std::size_t>(r)],
                                       nullptr, work);
        rc != 0)
      return rc;
  }
  if (k > 0) log_printf(env, "Extracted %d lazy constraints\n", k);
  if (!original || !original->Lazy || rows_of(original) == 0) return 0;
  const int m = rows_of(original);
  int attempted = 0;
  bool own_rows = false;
  int rc = 0;
  for (int j = 0; j < m && rc == 0; ++j) {
    if (original->Lazy[j] != -1) continue;
    if (!original->Data->RowStart) {
      if ((rc = misc_build_row_matrix(original)) != 0) break;
      own_rows = true;
    }
    const ModelData* od = original->Data;
    const std::int64_t b = od->RowStart[j];
    const int len = static_cast<int>(od->RowEnd[j] - b);
    if (s->model == original) {
      // The search runs on the user's columns: the row needs no mapping.
      rc = cutset_add_global_cut(s, len, od->RowColIndex + b, od->RowValue + b, od->Sense[j], kCutTypeUser, 1, 0,
                                 od->Rhs[j], nullptr, work);
    } else {
      rc = cutset_add_user_cut(original, s, nullptr, kCutTypeUser, len, od->RowColIndex + b, od->RowValue + b,
                               od->Sense[j], od->Rhs[j], work);
      if (rc == kNotCrushable) rc = 0;
    }
    ++attempted;
  }
  if (own_rows) misc_free_row_matrix(original);
  if (rc != 0) return rc;
  if (attempted > 0)
    log_printf(env, "Crushed %d out of %d user cuts to presolved model\n", s->cuts->candidates.count - before,
               attempted);
  return 0;
}

int lazy_activate_lazy_row(MipState* s, CutRecord* row) {
  if (s->lazy_gate < 0) return 0;
  MipState* r = s->root ? s->root : s;
  CutRecord* copy = nullptr;
  if (cutset_copy_cut(r->model->Env, row, &copy) != 0) return 10001;
  copy->type = kCutTypeLazy;
  copy->level = 1;
  copy->lazy_level = 0;
  copy->lp_slot = -1;
  if (cutset_list_add(r->model->Env, &r->cuts->direct, copy, 0, nullptr) != 0) {
    cutset_free_cut(r->model->Env, &copy);
    return 10001;
  }
  row->lazy_level = kTaken;
  return 0;
}

int lazy_check_solution(MipState* s, const double* x, int separating, int* taken) {
  if (taken) *taken = 0;
  CutPool* pool = s->cuts;
  if (!pool) return 0;
  CutList& l = pool->lazy;
  int best = -1;
  double most = kLazyViolTol;
  bool took = false;
  for (int k = 0; k < l.count; ++k) {
    CutRecord* c = l.records[k];
    if (c->lazy_level == kTaken) continue;
    const double v = cutset_cut_violation(c, x);
    if (v <= kLazyViolTol) continue;
    if (v > most) most = v, best = k;
    if (c->lazy_level == 3 || (c->lazy_level == 2 && separating == 0)) {
      if (int rc = lazy_activate_lazy_row(s, c); rc != 0) return rc;
      took = true;
    }
  }
  if (best >= 0 && !took) {
    if (int rc = lazy_activate_lazy_row(s, l.records[best]); rc != 0) return rc;
    took = true;
  }
  if (taken) *taken = took ? 1 : 0;
  return 0;
}

int lazy_enforce_at_node(MipNode* node, Relaxation* rel, WorkTimer* timer) {
  MipState* s = node->owner;
  MipState* r = s->root ? s->root : s;
  // Only a search with lazy rows, lazy callbacks or user cuts grows its LP at nodes.
  if (!r->cuts || (r->cuts->lazy.count == 0 && r->user_cut_node < 0 &&
                   param_int<kRowLazyConstraints>(r->model->Env) == 0))
    return 0;
  // In a round the workers read the pool and the column types without a lock: the
  // pool changes only at the merge (lazy_finish_node), in worker order. The node's LP
  // took the active rows at its start; a point that violates a held-out row is solved
  // again after the merge took the row in.
  if (tree_defers_global_changes(s)) return 0;
  double* work = timer ? &timer->work : nullptr;
  // The search is under way: held-out rows may enter the LP.
  if (r->lazy_gate < 0) r->lazy_gate = 0;
  for (int round = 0; round < kMaxLazyRounds; ++round) {
    const int rows_before = rows_of(rel->model);
    // The node's own level: after a restart the callback's lazy rows reach it in its
    // columns (lazy_pass_to_search_level).
    if (int rc = sync_relaxation(s, rel, work); rc != 0) return rc;
    if (rows_of(rel->model) != rows_before) {
      if (int rc = relsolve_solve_relaxation(node, rel, timer); rc != 0) return rc;
    }
    // Held-out rows live in the first state's columns (no restart runs while it holds
    // any).
    if (node->status != NodeStatus::Integral || !node->result || !node->result->solution || s != r ||
        !has_pending_rows(r))
      return 0;
    int taken = 0;
    if (r->node_mutex) mutex_lock(r->node_mutex);
    const int rc = lazy_check_solution(r, node->result->solution, 0, &taken);
    if (r->node_mutex) mutex_unlock(r->node_mutex);
    if (rc != 0) return rc;
    if (!taken) return 0;
  }
  return 0;
}

int lazy_finish_node(MipNode* node, double* work) {
  MipState* s = node->owner;
  MipState* r = s->root ? s->root : s;
  // Only a search whose workers left the pool alone in the round has work here.
  if (r->workers_in_use <= 1 || !r->cuts ||
      (r->cuts->lazy.count == 0 && r->user_cut_node < 0 && param_int<kRowLazyConstraints>(r->model->Env) == 0))
    return 0;
  if (r->lazy_gate < 0) r->lazy_gate = 0;
  if (node->status == NodeStatus::Integral && node->result && node->result->solution && s == r &&
      has_pending_rows(r)) {
    if (r->node_mutex) mutex_lock(r->node_mutex);
    const int rc = lazy_check_solution(r, node->result->solution, 0, nullptr);
    if (r->node_mutex) mutex_unlock(r->node_mutex);
    if (rc != 0) return rc;
  }
  // Rows taken here, by the candidate check or by the callback join the active list now;
  // each worker's LP takes them at its next node.
  return sync_relaxation(s, nullptr, work);
}

bool lazy_point_violated(const MipState* s, const double* x, double tol) {
  // The state's own pool: its rows are in the state's columns, as x is.
  const CutPool* pool = s->cuts;
  if (!pool) return false;
  for (int k = 0; k < pool->lazy.count; ++k)
    if (cutset_cut_violation(pool->lazy.records[k], x) > tol) return true;
  for (int k = 0; k < pool->direct.count; ++k) {
    const CutRecord* c = pool->direct.records[k];
    if (c->type == kCutTypeLazy && cutset_cut_violation(c, x) > tol) return true;
  }
  return false;
}

int lazy_screen_candidate(MipState* s, const double* x, double tol, bool* violated) {
  *violated = lazy_point_violated(s, x, tol);
  if (!*violated) return 0;
  MipState* r = s->root ? s->root : s;
  if (r->node_mutex) mutex_lock(r->node_mutex);
  const int rc = lazy_check_solution(s, x, 0, nullptr);
  if (r->node_mutex) mutex_unlock(r->node_mutex);
  return rc;
}

int lazy_pass_to_search_level(MipState* root, const CutRecord* row, double* work) {
  MipState* inner = root->origin;
  if (!inner || inner == root) return 0;
  SolverEnv* env = root->model->Env;
  // The levels from the first state's child down to the innermost one.
  int depth = 0;
  for (MipState* t = inner; t && t != root; t = t->parent) ++depth;
  EnvBuffer<MipState*> chain;
  if (!chain.alloc_zeroed(env, static_cast<std::size_t>(depth) + 1)) return 10001;
  int k = depth;
  for (MipState* t = inner; t && t != root; t = t->parent) chain[static_cast<std::size_t>(--k)] = t;
  CutRecord* cur = nullptr;
  if (int rc = cutset_copy_cut(env, row, &cur); rc != 0) return rc;
  int rc = 0;
  for (int level = 0; level < depth && rc == 0; ++level) {
    MipState* t = chain[static_cast<std::size_t>(level)];
    // A level without a presolve of its own keeps its parent's columns.
    if (!t->presolve) continue;
    CutRecord* next = nullptr;
    rc = cutset_crush_cut(t, t->presolve, cur, &next, 1);
    cutset_free_cut(env, &cur);
    cur = next;
  }
  if (rc == 0 && cur && inner->cuts)
    rc = cutset_add_global_cut(inner, cur->len, cur->ind, cur->val, cur->sense, kCutTypeLazy, 1, 0, cur->rhs, nullptr,
                               work);
  cutset_free_cut(env, &cur);
  // A row the level's presolve cannot express stays with the first state, whose check
  // still refuses the points it cuts off.
  return rc == kNotCrushable ? 0 : rc;
}
