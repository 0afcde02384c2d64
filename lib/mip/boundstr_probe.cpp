// Node probing: both roundings of each fractional column of the node's relaxation are
// propagated in two scratch boxes over the node's bounds. A side that empties its box
// is impossible; what every possible side implies holds at the node.
#include <algorithm>
#include <cmath>

#include "mip/boundstr.h"
#include "mip/context.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "mip/tree_detect.h"
#include "model/model.h"
#include "runtime/intstack.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/param.h"

namespace {

constexpr int kRowIntFeasTolProbe = param_row("IntFeasTol");
constexpr int kRowInfBoundProbe = param_row("QUOR_PAR_INFBOUND");
constexpr double kRecordTol = 1e-6;  // a merged bound records when it tightens by more
constexpr double kHugeValue = 1e10;  // relaxation values beyond this are not split

void charge(double* work, double units) {
  if (work) *work += units;
}

// One side slot: a box with its rows' activities kept (so a row is summed only when
// its kept sum cannot stand in for a fresh one) and the register of the columns it
// changed.
struct Slot {
  RowActivity* act;
  double* lb;
  double* ub;
  ChangedColumns reg;
};

// Puts the listed columns of a slot back to the base box.
void restore(Slot& s, const double* blb, const double* bub, double* work) {
  for (int k = 0; k < s.reg.count; ++k) {
    const int j = s.reg.list[k];
    boundstr_activity_set(s.act, j, blb[j], bub[j]);
    s.reg.mark[j] = 0;
  }
  charge(work, 6.0 * s.reg.count);
  s.reg.count = 0;
}

void drain(IntStack* st) {
  if (!st) return;
  while (intstack_count(st) > 0) (void)intstack_pop(st);
}

}  // namespace

struct NodeProbeScratch {
  const MipState* owner;
  const NodePropRows* pr;
  int n, m, nsos, nq;
  RowActivity* act[2];
  double* box;   // 2n: the base box
  int* ints;     // 6n: the two registers' marks and lists, the settled marks and their list
  IntStack* rows;
  IntStack* quads;  // NULL without quadratic rows
};

void boundstr_probe_scratch_free(SolverEnv* env, NodeProbeScratch** slot) {
  if (!slot || !*slot) return;
  NodeProbeScratch* sc = *slot;
  for (RowActivity*& a : sc->act) boundstr_activity_free(env, &a);
  intstack_free(env, &sc->rows);
  intstack_free(env, &sc->quads);
  malloc_free(env, sc->box);
  malloc_free(env, sc->ints);
  malloc_free(env, sc);
  *slot = nullptr;
}

namespace {

// The slot's scratch for the rows pr of owner: kept when it was made for them, else
// made afresh (registers and settled marks all clear). 0 or 10001 (*slot NULL).
int probe_scratch_acquire(SolverEnv* env, NodeProbeScratch** slot, const MipState* owner, const NodePropRows* pr) {
  NodeProbeScratch* sc = *slot;
  if (sc && sc->owner == owner && sc->pr == pr && sc->n == pr->n && sc->m == pr->m && sc->nsos == pr->nsos &&
      sc->nq == pr->nq1 + pr->nq2)
    return 0;
  boundstr_probe_scratch_free(env, slot);
  sc = static_cast<NodeProbeScratch*>(malloc_calloc(env, 1, sizeof(NodeProbeScratch)));
  if (!sc) return 10001;
  *slot = sc;
  sc->owner = owner;
  sc->pr = pr;
  sc->n = pr->n;
  sc->m = pr->m;
  sc->nsos = pr->nsos;
  sc->nq = pr->nq1 + pr->nq2;
  const std::size_t nn = static_cast<std::size_t>(pr->n);
  sc->box = static_cast<double*>(malloc_calloc(env, 2 * nn, sizeof(double)));
  sc->ints = static_cast<int*>(malloc_calloc(env, 6 * nn, sizeof(int)));
  bool ok = sc->box && sc->ints;
  for (RowActivity*& a : sc->act) ok = ok && boundstr_activity_create(env, owner, pr, &a) == 0;
  ok = ok && intstack_create(env, -pr->m, pr->m + pr->nsos, &sc->rows, nullptr) == 0;
  if (ok && sc->nq > 0) ok = intstack_create(env, 0, sc->nq, &sc->quads, nullptr) == 0;
  if (!ok) {
    boundstr_probe_scratch_free(env, slot);
    return 10001;
  }
  return 0;
}

}  // namespace

int boundstr_probe_node(MipNode** slot, WorkerContext* worker, int all_columns, int* result, int* added,
                        double* work) {
  *result = 0;
  *added = 0;
  MipNode* node = *slot;
  MipState* s = node->owner;
  const NodeLpResult* res = node->result;
  if (!res || !res->solution || res->frac_count <= 0 || !res->cand || !node->data || !node->data->bounds) return 0;
  SolverEnv* env = s->model->Env;
  if (!s->prop_rows) {
    if (int rc = boundstr_rows_build(env, s->model->Data, s->col_types, tree_quad_flags(s), &s->prop_rows); rc != 0) return rc;
  }
  const NodePropRows* pr = s->prop_rows;
  const int n = pr->n, m = pr->m;
  if (n == 0) return 0;
  const std::size_t nn = static_cast<std::size_t>(n);
  // Base box, two slots, their registers (marks, lists) and the settled marks with
  // their list: the worker's, kept clear between calls, or made for this call.
  NodeProbeScratch* own = nullptr;
  NodeProbeScratch** where = worker ? &worker->probe_scratch : &own;
  if (int rc = probe_scratch_acquire(env, where, s, pr); rc != 0) return rc;
  NodeProbeScratch* sc = *where;
  double* blb = sc->box;
  double* bub = blb + n;
  Slot sl[2];
  for (int k = 0; k < 2; ++k) {
    sl[k].act = sc->act[k];
    sl[k].lb = sc->act[k]->lb;
    sl[k].ub = sc->act[k]->ub;
    sl[k].reg = {sc->ints + 2 * k * nn, sc->ints + (2 * k + 1) * nn, 0};
  }
  int* settled = sc->ints + 4 * nn;
  int* settled_list = sc->ints + 5 * nn;
  int settled_count = 0;
  // On every way out the registers' and settled marks are cleared for the next call.
  struct Clear {
    SolverEnv* env;
    Slot* sl;
    int* settled;
    const int* settled_list;
    const int* settled_count;
    NodeProbeScratch** own;
    ~Clear() {
      for (int k = 0; k < 2; ++k) {
        for (int q = 0; q < sl[k].reg.count; ++q) sl[k].reg.mark[sl[k].reg.list[q]] = 0;
        sl[k].reg.count = 0;
      }
      for (int q = 0; q < *settled_count; ++q) settled[settled_list[q]] = 0;
      boundstr_probe_scratch_free(env, own);
    }
  } clear{env, sl, settled, settled_list, &settled_count, &own};
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  const double* nb = node->data->bounds;
  for (int j = 0; j < n; ++j) {
    blb[j] = std::max(glb[j], nb[j]);
    bub[j] = std::min(gub[j], nb[n + j]);
  }
  for (Slot& x : sl) {
    std::copy(blb, blb + n, x.lb);
    std::copy(bub, bub + n, x.ub);
  }
  // Both slots start on the base box: the second takes the first's sums.
  boundstr_activity_refresh(sl[0].act);
  std::copy(sl[0].act->side, sl[0].act->side + 2 * static_cast<std::size_t>(m), sl[1].act->side);
  sl[1].act->valid = 1;
  charge(work, 8.0 * n);
  IntStack* rows = sc->rows;
  IntStack* quads = sc->quads;
  const double tol = param_dbl<kRowIntFeasTolProbe>(env);
  const double* x = res->solution;
  BoundChangeList* list = nullptr;
  struct ListGuard {
    SolverEnv* env;
    BoundChangeList** l;
    ~ListGuard() { node_free_bound_change_list(env, l); }
  } lguard{env, &list};

  const int count = all_columns ? n : res->frac_count;
  for (int q = 0; q < count; ++q) {
    const int j = all_columns ? q : res->cand[q];
    if (j < 0 || j >= n || settled[j] || pr->types[j] == 'C' || !(blb[j] < bub[j]) || std::fabs(x[j]) > kHugeValue)
      continue;
    double split = std::floor(x[j]);
    if (split <= blb[j]) split = blb[j];
    if (split >= bub[j] - 1) split = bub[j] - 1;
    int feasible = 0;  // sides kept, packed into slots 0 and 1
    int kept_side[2] = {-1, -1};
    for (int side = 0; side < 2; ++side) {
      Slot& cur = sl[feasible];
      drain(rows);
      drain(quads);
      PropScope p{};
      p.env = env;
      p.pr = pr;
      p.lb = cur.lb;
      p.ub = cur.ub;
      p.rows = rows;
      p.quads = quads;
      p.changed = &cur.reg;
      p.int_tol = tol;
      p.inf_bound = param_dbl<kRowInfBoundProbe>(env);
      p.work = work;
      p.act = cur.act;
      int infeasible = 0;
      const char sense = side == 0 ? '<' : '>';
      const double v = side == 0 ? split : split + 1;
      if (int rc = boundstr_change_bound(&p, j, sense, v, 1.0, -1, kPropFollow, &infeasible); rc != 0) return rc;
      if (!infeasible) {
        if (int rc = boundstr_propagate(&p, &infeasible); rc != 0) return rc;
      }
      if (infeasible) {
        restore(cur, blb, bub, work);
      } else {
        kept_side[feasible++] = side;
      }
    }
    charge(work, 10);
    if (feasible == 0) {
      *result = 2;
      return 0;
    }
    // Bounds every possible side agrees on, over the shorter change list.
    const Slot& shorter = feasible == 2 && sl[1].reg.count < sl[0].reg.count ? sl[1] : sl[0];
    for (int k = 0; k < shorter.reg.count; ++k) {
      const int c = shorter.reg.list[k];
      double L = sl[0].lb[c], U = sl[0].ub[c];
      if (feasible == 2) {
        L = std::min(L, sl[1].lb[c]);
        U = std::max(U, sl[1].ub[c]);
      }
      charge(work, 4.0 * feasible + 6.0);
      if (L > nb[c] + kRecordTol && L > glb[c] + kRecordTol) {
        const char sense = '>';
        if (int rc = node_record_bound_changes(node, &list, 1, &c, &L, &sense, 0, work); rc != 0) return rc;
        blb[c] = L;
        ++*added;
        if (x[c] < L - tol) *result = std::max(*result, 1);
      }
      if (U < nb[n + c] - kRecordTol && U < gub[c] - kRecordTol) {
        const char sense = '<';
        if (int rc = node_record_bound_changes(node, &list, 1, &c, &U, &sense, 0, work); rc != 0) return rc;
        bub[c] = U;
        ++*added;
        if (x[c] > U + tol) *result = std::max(*result, 1);
      }
    }
    if (list) {
      if (int rc = node_apply_bound_change_list(slot, list, work); rc != 0) return rc;
      node = *slot;
      nb = node->data->bounds;
    }
    // Columns at opposite ends on the two sides move with j: probing them finds nothing new.
    if (feasible == 2 && kept_side[0] == 0) {
      for (int k = 0; k < shorter.reg.count; ++k) {
        const int c = shorter.reg.list[k];
        if (pr->types[c] == 'C') continue;
        const bool down_low = sl[0].ub[c] <= glb[c] + 0.5, up_high = sl[1].lb[c] >= gub[c] - 0.5;
        const bool down_high = sl[0].lb[c] >= gub[c] - 0.5, up_low = sl[1].ub[c] <= glb[c] + 0.5;
        if (((down_low && up_high) || (down_high && up_low)) && !settled[c]) {
          settled[c] = 1;
          settled_list[settled_count++] = c;
        }
      }
      charge(work, 8.0 * shorter.reg.count);
    }
    const int listed = shorter.reg.count;
    const int* cols = shorter.reg.list;
    for (Slot& y : sl) restore(y, blb, bub, work);
    // A slot that did not list a tightened column still holds its old bounds.
    for (int k = 0; k < listed && *added > 0; ++k) {
      const int c = cols[k];
      for (Slot& y : sl) boundstr_activity_set(y.act, c, blb[c], bub[c]);
    }
    charge(work, 10);
    // A reached solve limit (or a stop the callback asked for) ends probing with what
    // it found.
    if (boundstr_check_limits(s, node, work)) break;
  }
  return 0;
}

int boundstr_node_probing(MipNode** slot, WorkerContext* worker, int* changed, double* work) {
  *changed = 0;
  MipNode* node = *slot;
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  const NodeLpResult* res = node->result;
  if (!worker || !worker->timer || node == s->root_node || node->status != NodeStatus::Fractional || !res ||
      res->frac_count < 2 || param_int<param_row("QUOR_PAR_NODEPROBE")>(env) == 0 ||
      param_int<param_row("QUOR_PAR_NODEPRE")>(env) == 0 || s->model->Data->NumNZs > 2000000000 ||
      tree_root_state(s)->restart_count <= 0)
    return 0;
  // Schedule: the first two probings always; afterwards by the share of the worker's
  // work it took against how often it found something.
  double* stats = worker->stats;
  const double p = stats[kNodeProbeStatCalls], hit = stats[kNodeProbeStatSuccess];
  WorkMeter* meter = &worker->meters[kMipMeterNodeProbe];
  const double* base = &worker->timer->work;
  int all = 0;
  if (p >= 2) {
    if (p > 1000 && hit == 0) return 0;
    const double r = *base > 0 ? meter_current_work(meter, base) / *base : 0.0;
    if (r < 0.005 || hit / p > 10 * r) all = p >= 100;
    else if (!(hit / p > 2 * r)) return 0;
  }
  meter_start(meter, base);
  int result = 0, added = 0;
  const int rc = boundstr_probe_node(slot, worker, all, &result, &added, work);
  meter_stop(meter, base);
  stats[kNodeProbeStatCalls] += 1;
  if (rc != 0) return rc;
  if (result != 0) stats[kNodeProbeStatSuccess] += 1;
  *changed = result == 2 ? 2 : (added > 0 ? 1 : 0);
  return 0;
}
