// Infeasible node relaxations (see infeas.h). The certificate's row combines rows
// that hold for the whole search (the model's rows and the pool's global cuts), so
// the conflict row and every bound drawn from it hold for the whole search too.
#include "mip/infeas.h"

#include <cmath>

#include "mip/boundstr.h"
#include "mip/context.h"
#include "mip/cutset.h"
#include "mip/mipops.h"
#include "mip/node.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "mip/tree_detect.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/status.h"

namespace {

// Dual simplex runs the proof may use and the magnitude below which a multiplier is 0.
constexpr int kProofRounds = 2;
constexpr double kProofZeroTol = 1e-10;
// The proof routine's outcome for a proof made.
constexpr int kProofMade = 0;
// Rank of a cut or conflict row drawn straight from a proof.
constexpr int kProofRank = 1;

// The push: entries of this magnitude and below rest on no bound; rows enter through
// entries above kPushRowEntry; steps of this size or less are not taken; entries that
// come this close to 0 become 0.
constexpr double kPushUseTol = 1e-10;
constexpr double kPushRowEntry = 0.001;
constexpr double kPushZero = 1e-13;
constexpr double kInfiniteBound = 1e30;
constexpr double kPushKeepViolation = 1e-4;

// Bits of a column's tightened bounds along the path.
constexpr int kUpperTightened = 1;
constexpr int kLowerTightened = 2;

void charge(double* work, double units) {
  if (work) *work += units;
}

// The least value of c x over [l, u]; -1e100 when it needs an infinite bound.
double least_term(double c, double l, double u) {
  if (c == 0) return 0;
  const double b = c > 0 ? l : u;
  if (std::fabs(b) >= kInfiniteBound) return -1e100;
  return c * b;
}

}  // namespace

int infeas_push_proof(MipNode* node, double* coef, double* rhs, int* steps, double* work) {
  *steps = 0;
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars;
  if (n == 0 || !node->parent) return 0;
  if (!s->prop_rows) {
    if (int rc = boundstr_rows_build(env, d, s->col_types, tree_quad_flags(s), &s->prop_rows); rc != 0) return rc;
  }
  const NodePropRows* pr = s->prop_rows;
  const int m = pr->m;
  EnvBuffer<double> box;
  EnvBuffer<int> marks, list, used;
  if (!box.alloc_zeroed(env, 2 * static_cast<std::size_t>(n)) || !marks.alloc_zeroed(env, static_cast<std::size_t>(n)) ||
      !list.alloc_zeroed(env, 2 * static_cast<std::size_t>(n)) || !used.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
    return 10001;
  double* lb = box.data();
  double* ub = box.data() + n;
  {
    const double* nl = node_lower_bounds(node);
    const double* nu = node_upper_bounds(node);
    const double* gl = tree_local_lower_bounds(s);
    const double* gu = tree_local_upper_bounds(s);
    for (int j = 0; j < n; ++j) {
      lb[j] = std::fmax(nl[j], gl[j]);
      ub[j] = std::fmin(nu[j], gu[j]);
    }
    charge(work, 4.0 * n);
  }
  // The bounds the path tightened, nearest node first; a listed code is j for the
  // upper bound, n + j for the lower one.
  int listed = 0;
  const auto mark = [&](int j, int bit) {
    if (marks[static_cast<std::size_t>(j)] & bit) return;
    marks[static_cast<std::size_t>(j)] |= bit;
    const double c = coef[j];
    if (bit == kUpperTightened ? c < -kPushUseTol : c > kPushUseTol)
      list[static_cast<std::size_t>(listed++)] = bit == kUpperTightened ? j : n + j;
  };
  for (MipNode* a = node; a && a->parent; a = a->parent) {
    const NodeChange* g = node_general_changes(a);
    for (int k = 0; k < a->ngen; ++k) {
      if (g[k].sense != '>') mark(g[k].col, kUpperTightened);
      if (g[k].sense != '<') mark(g[k].col, kLowerTightened);
    }
    const int* z = node_zero_list(a);
    for (int k = 0; k < a->nzero; ++k) mark(z[k], kUpperTightened);
    const int* o = node_one_list(a);
    for (int k = 0; k < a->none; ++k) mark(o[k], kLowerTightened);
    charge(work, 2.0 * (a->ngen + a->nzero + a->none) + 1);
  }
  double violation = -*rhs;
  for (int j = 0; j < n; ++j) violation += least_term(coef[j], lb[j], ub[j]);
  charge(work, n);
  if (!(violation > 0)) return 0;
  // A bound the row may come to rest on: finite, tightened on the path, not continuous.
  const auto may_rest = [&](int k, double c) {
    if (c == 0) return true;
    const int bit = c > 0 ? kLowerTightened : kUpperTightened;
    const double b = c > 0 ? lb[k] : ub[k];
    return std::fabs(b) < kInfiniteBound && (marks[static_cast<std::size_t>(k)] & bit) && pr->types[k] != 'C';
  };
  for (int t = listed - 1; t >= 0; --t) {
    const int code = list[static_cast<std::size_t>(t)];
    const bool upper = code < n;
    const int j = upper ? code : code - n;
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
      if (upper ? !(coef[j] < -kPushUseTol) : !(coef[j] > kPushUseTol)) break;
      const int i = d->RowIndex[q];
      const std::int64_t rs = pr->start[i], re = pr->start[i + 1];
      const double p = d->ColValue[q];
      charge(work, 1);
      if (!(std::fabs(p) > kPushRowEntry)) continue;
      double lambda = -coef[j] / p;
      // A '<' row is only added; each row serves once in each direction.
      if (pr->sense[i] != '=' && lambda < 0) continue;
      const int dir_bit = lambda > 0 ? 1 : 2;
      if (used[static_cast<std::size_t>(i)] & dir_bit) continue;
      used[static_cast<std::size_t>(i)] |= dir_bit;
      // Ratio test: no other entry may come to rest on a bound it must not use.
      for (std::int64_t e = rs; e < re && std::fabs(lambda) > kPushUseTol; ++e) {
        const int k = pr->ind[e];
        if (k == j) continue;
        const double c = coef[k], a = pr->val[e];
        double c2 = c + lambda * a;
        if (std::fabs(c2) <= kPushZero) c2 = 0;
        const bool flips = (c2 > 0 && c <= 0) || (c2 < 0 && c >= 0);
        if (!flips || may_rest(k, c2)) continue;
        // Stop where the entry reaches 0 (at once when it is 0 already).
        lambda = std::fabs(c) <= kPushZero ? 0.0 : -c / a;
      }
      charge(work, 2.0 * static_cast<double>(re - rs));
      if (!(std::fabs(lambda) > kPushUseTol)) continue;
      double delta = -lambda * pr->rhs[i];
      for (std::int64_t e = rs; e < re; ++e) {
        const int k = pr->ind[e];
        double c2 = coef[k] + lambda * pr->val[e];
        if (std::fabs(c2) <= kPushZero) c2 = 0;
        delta += least_term(c2, lb[k], ub[k]) - least_term(coef[k], lb[k], ub[k]);
      }
      charge(work, 2.0 * static_cast<double>(re - rs));
      if (!(violation + delta >= std::fmin(violation, kPushKeepViolation))) continue;
      for (std::int64_t e = rs; e < re; ++e) {
        const int k = pr->ind[e];
        double c2 = coef[k] + lambda * pr->val[e];
        if (std::fabs(c2) <= kPushZero) c2 = 0;
        coef[k] = c2;
      }
      *rhs += lambda * pr->rhs[i];
      violation += delta;
      *steps += 1;
      if (std::fabs(coef[j]) <= kPushUseTol) break;
    }
  }
  return 0;
}

int infeas_node_proof(MipNode* node, WorkerContext* worker, Relaxation* rel, int* learned, double* work) {
  if (learned) *learned = 0;
  MipState* s = node->owner;
  const NodeLpResult* res = node->result;
  if (s->infproof == 0 || !rel || !rel->model || !res || res->lp_status != kNodeLpInfeasible) return 0;
  SolverModel* lp = rel->model;
  const int n = s->model->Data->NumVars;
  if (lp->Status != kStatusInfeasible || rel->loaded_id != node->id || lp->Data->NumVars != n || !mip_ops.farkas_proof)
    return 0;
  SolverEnv* env = s->model->Env;
  const int m = lp->Data->NumConstrs;
  EnvBuffer<double> coef, values;
  if (!coef.alloc_zeroed(env, static_cast<std::size_t>(n) + m + 1) ||
      !values.alloc_zeroed(env, static_cast<std::size_t>(n) + m + 1))
    return 10001;
  double rhs = 0, violation = 0;
  int status = -1, row = -1, direction = 0;
  // The bound values make the proof check its identity against the basis it came from.
  if (int rc = mip_ops.farkas_proof(lp, s, s->adapt_set, rel->adapt, &row, &direction, &rhs, nullptr,
                                    kProofZeroTol, &violation, coef.data(), values.data(), kProofRounds, &status,
                                    work);
      rc != 0)
    return rc;
  // Below its lower bound the row reads v x <= rhs, above its upper one v x >= rhs.
  for (int j = 0; j < n; ++j) coef[j] *= direction;
  rhs *= direction;
  if (status != kProofMade || !(violation >= kProofMinViolation)) return 0;
  if (learned) *learned = 1;
  const CutPool* pool = s->cuts;
  if (s->cut.level[kCutInfProof] != 0 && mip_ops.infeascut_separate &&
      (!pool || pool->active.count < pool->row_limit))
    if (int rc = mip_ops.infeascut_separate(node, coef.data(), rhs, kProofRank - 1, work); rc != 0) return rc;
  if (param_int<param_row("QUOR_PAR_INFPROOFPUSH")>(env) != 0) {
    int steps = 0;
    if (int rc = infeas_push_proof(node, coef.data(), &rhs, &steps, work); rc != 0) return rc;
  }
  int added = 0, infeasible = 0;
  return context_analyze_conflict(worker, node, coef.data(), n, nullptr, kProofRank, &added, &infeasible, rhs, 1.0,
                                  work);
}
