// The two roads of a relaxation with quadratic constraints (see qcprelax.h).
//
// QCP road: the constraints go into the relaxation as the model stores them; the
// barrier solves it (it converts convex constraints into cones on its own). Its point
// meets the constraints to the barrier's tolerance, and its objective bounds the node.
//
// Outer approximation: linearisations of a convex constraint g(x) <= 0 at any point are
// valid for every node, so they enter the pool as global cuts of the direct list, which
// every worker's relaxation takes at its next sync. The pool is shared: it changes at
// once only at the root node outside a parallel round, under the root state's node
// mutex as the lazy rows do; at a tree node, and at the root node solved in a round,
// the cuts go to the node's own list, which the merge files into the pool, and
// meanwhile serve the node's relaxation as rows it drops afterwards.
#include "mip/qcprelax.h"

#include <algorithm>
#include <cmath>

#include "barrier/barsolve.h"
#include "mip/cutset.h"
#include "mip/mipops.h"
#include "mip/node.h"
#include "mip/nodecuts.h"
#include "mip/standin_sideeffect.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/mutex.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowMethod = param_row("Method");
constexpr int kRowPresolve = param_row("Presolve");
constexpr int kRowBarHomogeneous = param_row("BarHomogeneous");
constexpr int kBarrierMethod = 2;
// Barrier ends that a second run (homogeneous, presolved) may mend.
constexpr int kLpNumeric = 12;
constexpr int kLpSuboptimal = 13;
// Share of the feasibility tolerance a linearised row must be violated by to be cut.
constexpr double kCutViolationShare = 0.5;
// Least efficacy of an outer-approximation cut: any cut that separates the point.
constexpr double kCutEfficacy = 1e-9;
// Multiple of the feasibility tolerance up to which a candidate's quadratic violation
// passes, as the search's violation test lets row violations pass.
constexpr double kCandidateSlack = 10.0;
// Largest violation tolerance of the cuts at an incumbent candidate.
constexpr double kPointCutTolMax = 1e-3;
// Least violation along an unbounded direction for a row to be examined.
constexpr double kRayViolation = 1e-4;

int rows_of(const SolverModel* m) { return m && m->Data ? m->Data->NumConstrs : 0; }

// lhs of quadratic constraint k at x.
double row_activity(const ModelData* d, int k, const double* x) {
  double v = 0.0;
  for (int p = d->QCLinStart[k]; p < d->QCLinStart[k + 1]; ++p) v += d->QCLinVal[p] * x[d->QCLinInd[p]];
  for (int p = d->QCQuadStart[k]; p < d->QCQuadStart[k + 1]; ++p)
    v += d->QCQuadVal[p] * x[d->QCQuadRow[p]] * x[d->QCQuadCol[p]];
  return v;
}

int run_barrier(SolverModel* lp, WorkTimer* timer) {
  lp->Status = 1;
  const int rc = barsolve_optimize(lp, timer);
  if (rc == QRX_ERROR_Q_NOT_PSD) {
    lp->Status = kLpNumeric;
    return 0;
  }
  return rc;
}

}  // namespace

bool qcprelax_outer_mode(const MipState* state) {
  return state->model->Data->NumQConstrs > 0 && state->miqcp_method == kMiqcpOuter;
}

int qcprelax_add_qconstrs(const MipState* state, SolverModel* lp) {
  const ModelData* d = state->model->Data;
  for (int k = 0; k < d->NumQConstrs; ++k) {
    const int l0 = d->QCLinStart[k], q0 = d->QCQuadStart[k];
    if (int rc = QRXaddqconstr(lp, d->QCLinStart[k + 1] - l0, d->QCLinInd + l0, d->QCLinVal + l0,
                               d->QCQuadStart[k + 1] - q0, d->QCQuadRow + q0, d->QCQuadCol + q0, d->QCQuadVal + q0,
                               d->QCSense[k], d->QCRhs[k], nullptr);
        rc != 0)
      return rc;
  }
  return QRXupdatemodel(lp);
}

int qcprelax_solve_qcp(SolverModel* lp, WorkTimer* timer) {
  SolverEnv* le = lp->Env;
  int& method = param_int<kRowMethod>(le);
  int& presolve = param_int<kRowPresolve>(le);
  int& homogeneous = param_int<kRowBarHomogeneous>(le);
  const int saved_method = method, saved_presolve = presolve, saved_homogeneous = homogeneous;
  method = kBarrierMethod;
  int rc = run_barrier(lp, timer);
  if (rc == 0 && (lp->Status == kLpNumeric || lp->Status == kLpSuboptimal)) {
    homogeneous = 1;
    presolve = 1;
    rc = run_barrier(lp, timer);
  }
  method = saved_method;
  presolve = saved_presolve;
  homogeneous = saved_homogeneous;
  return rc;
}

double qcprelax_max_violation(const MipState* state, const double* x) {
  const ModelData* d = state->model->Data;
  double worst = 0.0;
  for (int k = 0; k < d->NumQConstrs; ++k) {
    const double a = row_activity(d, k, x), r = d->QCRhs[k];
    const char s = d->QCSense[k];
    const double v = s == '<' ? a - r : (s == '>' ? r - a : std::fabs(a - r));
    worst = std::max(worst, v);
  }
  return worst;
}

namespace {

// The cuts of mode (2 a point, 3 a direction) at x for a node whose changes wait for
// the merge: into the node's own list, and into the relaxation model as rows of this
// node only (*temporary 1 when any). nodecuts_apply files the list at the node's finish.
int cut_for_node(MipNode* node, Relaxation* rel, const double* x, int mode, double min_violation, double tol,
                 int* added, int* temporary, double* work) {
  MipState* s = rel->owner;
  SolverModel* lp = rel->model;
  const int before = rows_of(lp);
  if (int rc = nodecuts_open_list(node); rc != 0) return rc;
  SideEffectCuts* side = node->side_cuts;
  const int first = side->count;
  int count = 0;
  if (int rc = mip_ops.qc_outer_cuts(node, s, x, mode, 0, &count, work, min_violation, tol, 0.0); rc != 0) return rc;
  for (int k = first; k < side->count; ++k) {
    const SideCut& c = side->cuts[k];
    if (int rc = QRXaddconstr(reinterpret_cast<QRXmodel*>(lp), c.len, c.ind, c.val, c.sense, c.rhs, nullptr); rc != 0)
      return rc;
  }
  if (int rc = QRXupdatemodel(reinterpret_cast<QRXmodel*>(lp)); rc != 0) return rc;
  *added = rows_of(lp) - before;
  *temporary = *added > 0 ? 1 : 0;
  return 0;
}

// The cuts of mode at x straight into the pool's direct list, flushed, and the rows the
// relaxation lacks added: only while no other worker reads the pool. Under the first
// state's node mutex, as the lazy rows' flush.
int cut_into_pool(Relaxation* rel, const double* x, int mode, double min_violation, double tol, int* added,
                  double* work) {
  MipState* s = rel->owner;
  SolverModel* lp = rel->model;
  const int before = rows_of(lp);
  MipState* r = s->root ? s->root : s;
  if (r->node_mutex) mutex_lock(r->node_mutex);
  int count = 0, moved = 0;
  int rc = mip_ops.qc_outer_cuts(nullptr, s, x, mode, 1, &count, work, min_violation, tol, 0.0);
  if (rc == 0) rc = cutset_flush_candidates(s, &moved, work);
  if (rc == 0 && rows_of(lp) - rows_of(s->model) < s->cuts->active.count) {
    rc = cutset_index_cut_columns(s, &s->cuts->active);
    if (rc == 0) rc = relsolve_add_cut_rows(s, lp);
    rel->loaded_id = -1;
  }
  if (r->node_mutex) mutex_unlock(r->node_mutex);
  *added = rows_of(lp) - before;
  return rc;
}

// True when the cuts at this node must wait for the merge: a tree node, or the root
// node solved in a parallel round, where the other workers read the pool and the
// column types without a lock.
bool defer_to_merge(const MipNode* node, const MipState* s) {
  return node && (node != s->root_node || tree_defers_global_changes(s));
}

}  // namespace

int qcprelax_cut_point(MipNode* node, Relaxation* rel, int* added, int* temporary, double* work) {
  *added = 0;
  *temporary = 0;
  MipState* s = rel->owner;
  const NodeLpResult* res = node->result;
  if (!qcprelax_outer_mode(s) || !res || !res->solution || !s->cuts || !mip_ops.qc_outer_cuts) return 0;
  const double* x = res->solution;
  const double feastol = s->feastol > 0 ? s->feastol : 1e-6;
  if (qcprelax_max_violation(s, x) <= feastol) return 0;
  const double min_violation = kCutViolationShare * feastol;
  if (defer_to_merge(node, s)) return cut_for_node(node, rel, x, 2, min_violation, kCutEfficacy, added, temporary, work);
  return cut_into_pool(rel, x, 2, min_violation, kCutEfficacy, added, work);
}

int qcprelax_cut_ray(MipNode* node, Relaxation* rel, const double* ray, int* added, int* temporary, double* work) {
  *added = 0;
  *temporary = 0;
  MipState* s = rel->owner;
  if (!qcprelax_outer_mode(s) || !s->cuts || !mip_ops.qc_outer_cuts) return 0;
  const double feastol = s->feastol > 0 ? s->feastol : 1e-6;
  if (defer_to_merge(node, s)) return cut_for_node(node, rel, ray, 3, kRayViolation, feastol, added, temporary, work);
  return cut_into_pool(rel, ray, 3, kRayViolation, feastol, added, work);
}

int qcprelax_drop_rows(Relaxation* rel, int m) {
  SolverModel* lp = rel->model;
  const int extra = rows_of(lp) - m;
  if (extra <= 0) return 0;
  EnvBuffer<int> idx;
  if (!idx.alloc_zeroed(lp->Env, static_cast<std::size_t>(extra))) return 10001;
  for (int k = 0; k < extra; ++k) idx[static_cast<std::size_t>(k)] = m + k;
  if (int rc = QRXdelconstrs(reinterpret_cast<QRXmodel*>(lp), extra, idx.data()); rc != 0) return rc;
  rel->loaded_id = rel->basis_id = -1;
  return QRXupdatemodel(reinterpret_cast<QRXmodel*>(lp));
}

int qcprelax_screen_candidate(MipState* state, const double* x, bool* refused, double* work) {
  *refused = false;
  const double feastol = state->feastol > 0 ? state->feastol : 1e-6;
  const double q = qcprelax_max_violation(state, x);
  if (q <= feastol) return 0;
  // Beyond the limit the candidate is refused; within it, it stands as the search's
  // other violation tests let it (a node's point its cuts could not settle is kept).
  *refused = q > kCandidateSlack * feastol;
  if (!qcprelax_outer_mode(state) || !state->cuts || !mip_ops.qc_outer_cuts) return 0;
  MipState* r = state->root ? state->root : state;
  const double tol = std::clamp(q / 100.0, feastol, kPointCutTolMax);
  int count = 0;
  if (r->node_mutex) mutex_lock(r->node_mutex);
  const int rc = mip_ops.qc_outer_cuts(nullptr, state, x, 2, 1, &count, work, tol, kCutEfficacy, 0.0);
  if (r->node_mutex) mutex_unlock(r->node_mutex);
  return rc;
}
