// Cover cuts found by solving a separation sub-MIP.
//
// The sub-MIP "sepmip" chooses multipliers u on the model's rows (and w on the upper
// bounds of boxed columns) whose aggregation is a knapsack row over the fractional
// binaries, every other kept column removable through its bounds, together with a
// cover of that row; its objective sum (1 - x_j) over the cover is below 1 exactly
// when the cover inequality cuts the point off. Each solution that survives the checks
// of the extraction is handed to the cover routine, which lifts it into a cut.
//
// Columns are classed once: binaries at 0 or 1 leave with their bound moved to the
// right-hand side, fractional binaries stay as cover candidates, columns tied to a
// binary by a variable upper bound leave (their aggregated coefficient moves onto the
// binary), and every other column stays with its bound shift.
#include "cuts/mipsep.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "barrier/subsolve.h"
#include "cuts/cover.h"
#include "cuts/cut.h"
#include "mip/boundset.h"
#include "mip/cut_shared.h"
#include "mip/mipops.h"
#include "mip/node.h"
#include "mip/standin_sideeffect.h"
#include "mip/tree.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/poll_model.h"
#include "model/rowmatrix.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/status.h"
#include "runtime/timer.h"

namespace {

// The sub-MIP may have at most this share of the model's size (columns + 2 rows),
// scaled by the caller's size factor.
constexpr double kSizeShare = 0.3;
// Right-hand side of the violation row: the aggregation must beat the cover by this.
constexpr double kViolationRhs = -0.001;
// Objective values at or above this do not cut the point off.
constexpr double kNoCut = 0.999;
// Magnitudes below this are zero.
constexpr double kZero = 1e-10;
// An indicator above this is set.
constexpr double kIndicatorSet = 0.99;
// The cover must overfill the capacity by this.
constexpr double kCoverMargin = 0.0001;
// The capacity's margin before complementing: the largest double below 1e-4, so that a
// cover overfilling by exactly kCoverMargin still has room.
constexpr double kCapacityMargin = 9.999999999999999e-05;
// Sub-MIP limits: a fifth of the work and simplex iterations spent so far, tight
// tolerances, no recursion.
constexpr double kBudgetShare = 0.2;
constexpr double kSubTolerance = 1e-8;
constexpr double kNoCutoff = 1e100;
constexpr double kInfinity = 1e100;
// The cover cut's type and rank.
constexpr int kCutRank = 1;

enum ColumnClass : char { kFixedLow, kFixedHigh, kFractional, kVubLinked, kFree, kUpperBounded, kBoxed, kLowerBounded };

bool kept(char c) { return c == kFractional || c == kFree || c == kUpperBounded || c == kBoxed || c == kLowerBounded; }
bool binary_class(char c) { return c == kFixedLow || c == kFixedHigh || c == kFractional; }

struct Separator {
  MipNode* node;
  MipState* s;
  SolverModel* model;
  const ModelData* d;
  SolverEnv* env;
  const double* x;
  const double* keys;  // reduced costs, may be null
  const double *LB, *UB;
  double tol, inf;
  int n, m;
  double* work;
  int* cut_count;

  EnvBuffer<char> cls;
  EnvBuffer<int> vub, frac_pos, box_pos, krow;  // -1 where absent
  EnvBuffer<double> r;
  EnvBuffer<int> kept_rows;
  int l = 0, mb = 0, C = 0, K = 0;
  // Sub-MIP variable offsets.
  int ow = 0, oa = 0, ob = 0, og = 0, oz = 0, oy = 0, ov = 0, nvars = 0;
  // Extraction scratch, by column.
  EnvBuffer<double> o, weight, xt, absk, sol;
  EnvBuffer<int> flags, list, order, lifted, cut_ind;
  EnvBuffer<double> cut_val;

  // Classes, shifts, kept rows. false when memory ran out.
  bool classify() {
    const std::size_t N = static_cast<std::size_t>(std::max(n, 1)), M = static_cast<std::size_t>(std::max(m, 1));
    if (!cls.alloc_zeroed(env, N) || !vub.alloc_zeroed(env, N) || !frac_pos.alloc_zeroed(env, N) ||
        !box_pos.alloc_zeroed(env, N) || !krow.alloc_zeroed(env, M) || !r.alloc_zeroed(env, M) ||
        !kept_rows.alloc_zeroed(env, M))
      return false;
    std::fill(vub.data(), vub.data() + n, -1);
    boundset_collect_vub_binaries(s, x, nullptr, vub.data(), n, nullptr);
    const char* types = s->col_types;
    for (int j = 0; j < n; ++j) {
      const double lb = d->Lb[j], ub = d->Ub[j];
      char c;
      if (types[j] == 'B')
        c = x[j] < tol ? kFixedLow : x[j] > 1.0 - tol ? kFixedHigh : kFractional;
      else if (vub[static_cast<std::size_t>(j)] >= 0)
        c = kVubLinked;
      else if (lb <= -inf && ub >= inf)
        c = kFree;
      else if (lb <= -inf)
        c = kUpperBounded;
      else if (ub < inf)
        c = kBoxed;
      else
        c = kLowerBounded;
      cls[static_cast<std::size_t>(j)] = c;
      frac_pos[static_cast<std::size_t>(j)] = c == kFractional ? l++ : -1;
      box_pos[static_cast<std::size_t>(j)] = c == kBoxed ? mb++ : -1;
      if (kept(c)) ++C;
    }
    *work += 4.0 * n;
    for (int i = 0; i < m; ++i) {
      double rhs = d->Rhs[i];
      bool any = false;
      for (std::int64_t p = d->RowStart[i]; p < d->RowEnd[i]; ++p) {
        const int j = d->RowColIndex[p];
        const char c = cls[static_cast<std::size_t>(j)];
        if (kept(c)) any = true;
        const double shift = (c == kFixedHigh || c == kUpperBounded) ? d->Ub[j]
                             : (c == kFixedLow || c == kBoxed || c == kLowerBounded) ? d->Lb[j]
                                                                                     : 0.0;
        if (shift != 0.0) rhs -= d->RowValue[p] * shift;
      }
      *work += 2.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]);
      r[static_cast<std::size_t>(i)] = rhs;
      krow[static_cast<std::size_t>(i)] = any ? K : -1;
      if (any) kept_rows[static_cast<std::size_t>(K++)] = i;
    }
    return true;
  }

  // Builds "sepmip" (*out null when nothing is built).
  int build(SolverModel** out) {
    *out = nullptr;
    ow = K;
    oa = ow + mb;
    ob = oa + l;
    og = ob + l;
    oz = og + l;
    oy = oz + l;
    ov = oy + l;
    nvars = ov + l;
    const std::size_t V = static_cast<std::size_t>(nvars);
    EnvBuffer<double> obj, lo, up;
    EnvBuffer<char> vt;
    if (!obj.alloc_zeroed(env, V) || !lo.alloc_zeroed(env, V) || !up.alloc_zeroed(env, V) || !vt.alloc_zeroed(env, V))
      return QRX_ERROR_OUT_OF_MEMORY;
    std::fill(vt.data(), vt.data() + nvars, 'C');
    for (int k = 0; k < K; ++k) {
      lo[static_cast<std::size_t>(k)] = d->Sense[kept_rows[static_cast<std::size_t>(k)]] == '=' ? -1.0 : 0.0;
      up[static_cast<std::size_t>(k)] = 1.0;
    }
    for (int k = 0; k < mb; ++k) up[static_cast<std::size_t>(ow + k)] = 1.0;
    for (int k = 0; k < l; ++k) {
      lo[static_cast<std::size_t>(oa + k)] = -kInfinity;
      up[static_cast<std::size_t>(oa + k)] = kInfinity;
      up[static_cast<std::size_t>(ob + k)] = kInfinity;
      up[static_cast<std::size_t>(og + k)] = kInfinity;
      for (int off : {oz, oy, ov}) {
        up[static_cast<std::size_t>(off + k)] = 1.0;
        vt[static_cast<std::size_t>(off + k)] = 'B';
      }
    }
    for (int j = 0; j < n; ++j) {
      const int f = frac_pos[static_cast<std::size_t>(j)];
      if (f < 0) continue;
      obj[static_cast<std::size_t>(oz + f)] = 1.0 - x[j];
      obj[static_cast<std::size_t>(ov + f)] = x[j];
    }

    // Rows: one per kept column, the violation row, seven per fractional column.
    const int rows = C + 1 + 7 * l;
    std::int64_t nz = 0;
    for (int j = 0; j < n; ++j) {
      if (!kept(cls[static_cast<std::size_t>(j)])) continue;
      for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p)
        if (krow[static_cast<std::size_t>(d->RowIndex[p])] >= 0) ++nz;
    }
    nz += l + mb + K + mb + 2 * l + 19 * l;
    if (nz > 2000000000) return 0;
    EnvBuffer<int> beg, ind;
    EnvBuffer<double> val, rhs;
    EnvBuffer<char> sense;
    if (!beg.alloc_zeroed(env, static_cast<std::size_t>(rows) + 1) ||
        !ind.alloc_zeroed(env, static_cast<std::size_t>(std::max<std::int64_t>(nz, 1))) ||
        !val.alloc_zeroed(env, static_cast<std::size_t>(std::max<std::int64_t>(nz, 1))) ||
        !rhs.alloc_zeroed(env, static_cast<std::size_t>(rows)) || !sense.alloc_zeroed(env, static_cast<std::size_t>(rows)))
      return QRX_ERROR_OUT_OF_MEMORY;
    int row = 0, q = 0;
    auto put = [&](int v, double a) {
      ind[static_cast<std::size_t>(q)] = v;
      val[static_cast<std::size_t>(q++)] = a;
    };
    auto close = [&](char sn, double b) {
      sense[static_cast<std::size_t>(row)] = sn;
      rhs[static_cast<std::size_t>(row++)] = b;
      beg[static_cast<std::size_t>(row)] = q;
    };
    for (int j = 0; j < n; ++j) {
      const char c = cls[static_cast<std::size_t>(j)];
      if (!kept(c)) continue;
      const double sigma = (c == kFractional || c == kUpperBounded) ? 1.0 : -1.0;
      for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p) {
        const int k = krow[static_cast<std::size_t>(d->RowIndex[p])];
        if (k >= 0) put(k, sigma * d->ColValue[p]);
      }
      if (c == kFractional) put(oa + frac_pos[static_cast<std::size_t>(j)], -1.0);
      if (c == kBoxed) put(ow + box_pos[static_cast<std::size_t>(j)], -1.0);
      close(c == kFractional || c == kFree ? '=' : '<', 0.0);
    }
    for (int k = 0; k < K; ++k) {
      const double rk = r[static_cast<std::size_t>(kept_rows[static_cast<std::size_t>(k)])];
      if (std::fabs(rk) > kZero) put(k, rk);
    }
    for (int j = 0; j < n; ++j)
      if (box_pos[static_cast<std::size_t>(j)] >= 0) put(ow + box_pos[static_cast<std::size_t>(j)], d->Ub[j] - d->Lb[j]);
    for (int k = 0; k < l; ++k) put(ob + k, -1.0);
    for (int k = 0; k < l; ++k) put(og + k, 1.0);
    close('<', kViolationRhs);
    for (int j = 0; j < n; ++j) {
      const int f = frac_pos[static_cast<std::size_t>(j)];
      if (f < 0) continue;
      double M = 1.0;
      for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p)
        if (krow[static_cast<std::size_t>(d->RowIndex[p])] >= 0) M += std::fabs(d->ColValue[p]);
      const int a = oa + f, b = ob + f, g = og + f, z = oz + f, y = oy + f, v = ov + f;
      put(a, -1), put(b, 1), put(z, M), close('<', M);
      put(a, 1), put(b, -1), put(z, M), close('<', M);
      put(b, 1), put(z, -M), close('<', 0);
      put(a, 1), put(g, 1), put(y, M), close('<', M);
      put(a, -1), put(g, -1), put(y, M), close('<', M);
      put(g, 1), put(y, -M), close('<', 0);
      put(a, -1), put(y, -M), put(v, -M), close('<', 0);
    }
    *work += static_cast<double>(q) + nvars;
    if (int rc = model_new_core(env, out, 0, "sepmip", nvars, obj.data(), lo.data(), up.data(), vt.data(), nullptr);
        rc != 0)
      return rc;
    if (int rc = QRXaddconstrs(*out, rows, q, beg.data(), ind.data(), val.data(), sense.data(), rhs.data(), nullptr);
        rc != 0)
      return rc;
    return QRXupdatemodel(*out);
  }

  // One sub-MIP solution turned into a cut when it passes every check.
  int extract(SolverModel* sub) {
    const std::size_t N = static_cast<std::size_t>(std::max(n, 1));
    if (!o.data()) {
      if (!o.alloc_zeroed(env, N) || !weight.alloc_zeroed(env, N) || !xt.alloc_zeroed(env, N) ||
          !absk.alloc_zeroed(env, N) || !flags.alloc_zeroed(env, N) || !list.alloc_zeroed(env, N) ||
          !order.alloc_zeroed(env, N) || !lifted.alloc_zeroed(env, N) || !cut_ind.alloc_zeroed(env, N) ||
          !cut_val.alloc_zeroed(env, N) || !sol.alloc_zeroed(env, static_cast<std::size_t>(nvars)))
        return QRX_ERROR_OUT_OF_MEMORY;
      if (keys)
        for (int j = 0; j < n; ++j) absk[static_cast<std::size_t>(j)] = std::fabs(keys[j]);
    }
    if (int rc = QRXgetdblattrarray(sub, "X", 0, nvars, sol.data()); rc != 0) return rc;
    std::fill(o.data(), o.data() + n, 0.0);
    double Q = 0.0;
    // Aggregate the rows.
    for (int k = 0; k < K; ++k) {
      const int i = kept_rows[static_cast<std::size_t>(k)];
      const double u = sol[static_cast<std::size_t>(k)];
      if (d->Sense[i] == '=') {
        if (std::fabs(u) <= kZero) continue;
      } else if (u < -kZero) {
        return 0;
      }
      Q += u * d->Rhs[i];
      for (std::int64_t p = d->RowStart[i]; p < d->RowEnd[i]; ++p) o[static_cast<std::size_t>(d->RowColIndex[p])] += u * d->RowValue[p];
    }
    *work += 2.0 * K;
    // Upper bounds of boxed columns.
    for (int j = 0; j < n; ++j) {
      const int b = box_pos[static_cast<std::size_t>(j)];
      if (b < 0) continue;
      const double w = sol[static_cast<std::size_t>(ow + b)];
      if (w < -kZero) return 0;
      if (w > 0) {
        o[static_cast<std::size_t>(j)] += w;
        Q += w * UB[j];
      }
    }
    // A linked column's negative coefficient moves onto its binary.
    for (int j = 0; j < n; ++j) {
      const int y = vub[static_cast<std::size_t>(j)];
      if (y < 0) continue;
      if (o[static_cast<std::size_t>(j)] < -kZero) o[static_cast<std::size_t>(y)] += UB[j] * o[static_cast<std::size_t>(j)];
      o[static_cast<std::size_t>(j)] = 0.0;
    }
    // The knapsack row over the binaries; every other column leaves through a bound.
    double A = 0.0, S = 0.0;
    int count = 0;
    for (int j = 0; j < n; ++j) {
      double& oj = o[static_cast<std::size_t>(j)];
      if (std::fabs(oj) < kZero) {
        oj = 0.0;
        continue;
      }
      const char c = cls[static_cast<std::size_t>(j)];
      if (c == kUpperBounded) {
        if (oj > kZero) return 0;
        Q -= UB[j] * oj;
        oj = 0.0;
      } else if (c == kFree) {
        return 0;
      } else if (binary_class(c)) {
        if (c == kFixedHigh) A -= oj;
        if (c == kFractional) {
          const int f = frac_pos[static_cast<std::size_t>(j)];
          if (oj < 0) A -= oj;
          if (sol[static_cast<std::size_t>(oz + f)] > kIndicatorSet || sol[static_cast<std::size_t>(ov + f)] > kIndicatorSet)
            S += std::fabs(oj);
        }
        list[static_cast<std::size_t>(count++)] = j;
      } else {
        if (oj < -kZero) return 0;
        Q -= LB[j] * oj;
        oj = 0.0;
      }
    }
    *work += 3.0 * n;
    if (Q + A + kCoverMargin > S) return 0;
    Q += kCapacityMargin;
    for (int t = 0; t < count; ++t) {
      const std::size_t j = static_cast<std::size_t>(list[static_cast<std::size_t>(t)]);
      if (o[j] > 0) {
        flags[j] = 0;
        xt[j] = x[j];
      } else {
        flags[j] = 1;
        xt[j] = 1.0 - x[j];
        o[j] = -o[j];
        Q += o[j];
      }
      weight[j] = o[j];
    }
    int len = 0;
    double cut_rhs = 0.0;
    if (int rc = cover_find_and_lift(env, n, count, list.data(), weight.data(), flags.data(), xt.data(), absk.data(), Q,
                                     tol, &len, &cut_rhs, cut_ind.data(), cut_val.data(), order.data(), lifted.data(),
                                     work);
        rc != 0)
      return rc;
    if (len <= 0) return 0;
    if (int rc = sideeffect_add_cut(node, len, cut_ind.data(), cut_val.data(), '<', kCutIdxCover, kCutRank, work,
                                    cut_rhs, 1.0);
        rc != 0)
      return rc;
    ++*cut_count;
    return 0;
  }
};

struct ModelOwner {
  SolverModel* m = nullptr;
  ~ModelOwner() {
    if (m) model_free(&m);
  }
};

// Solves sub once more with room for one more solution; status, objective and nodes.
int solve_again(SolverModel* sub, double* work, int* status, double* obj, double* nodes) {
  SolverEnv* senv = sub->Env;
  param_int<param_row("SolutionLimit")>(senv) += 1;
  WorkTimer timer{};
  timer_init(&timer, 0);
  timer.work = *work;
  const int rc = subsolve_ops.solve_model(sub, &timer);
  *work = timer.work;
  if (rc != 0) return rc;
  if (int e = QRXgetintattr(sub, "Status", status); e != 0) return e;
  if (*status != kStatusOptimal && *status != kStatusNodeLimit && *status != kStatusSolutionLimit) return 0;
  if (int e = QRXgetdblattr(sub, "ObjVal", obj); e != 0) return e;
  return QRXgetdblattr(sub, "NodeCount", nodes);
}

}  // namespace

int mipsep_separate(MipNode* node, const double* x, int* cut_count, double size_factor, double* work) {
  if (!node || !node->owner || !x) return 0;
  MipState* s = node->owner;
  SolverModel* model = s->model;
  if (!model || !model->Data || !s->col_types) return 0;
  const ModelData* d = model->Data;
  if (!cut_stored_form_is_plain(d) || d->NumConstrs == 0) return 0;
  double scratch_work = 0.0;
  if (!work) work = &scratch_work;
  int scratch_count = 0;
  if (!cut_count) cut_count = &scratch_count;
  if (!d->RowStart)
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;

  SolverEnv* env = model->Env;
  Separator sep;
  sep.node = node;
  sep.s = s;
  sep.model = model;
  sep.d = d;
  sep.env = env;
  sep.x = x;
  const NodeLpResult* res = node->result;
  sep.keys = res && res->solution == x ? x + d->NumVars + res->rows : nullptr;
  sep.LB = tree_local_lower_bounds(s);
  sep.UB = tree_local_upper_bounds(s);
  sep.tol = param_dbl<param_row("IntFeasTol")>(env);
  sep.inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  sep.n = d->NumVars;
  sep.m = d->NumConstrs;
  sep.work = work;
  sep.cut_count = cut_count;
  if (!sep.classify()) return QRX_ERROR_OUT_OF_MEMORY;
  // Not worth it when the sub-MIP would be large beside the model, or without a
  // fractional binary to cover.
  const double sub_size = (6.0 * sep.l + sep.mb + sep.K) + 2.0 * (sep.C + 1 + 7.0 * sep.l);
  if (sep.l == 0 || kSizeShare * size_factor * (sep.n + 2.0 * sep.m) < sub_size) return 0;

  ModelOwner sub;
  if (int rc = sep.build(&sub.m); rc != 0) return rc;
  if (!sub.m) return 0;
  SolverEnv* senv = sub.m->Env;
  const double budget = kBudgetShare * tree_sum_work_timers(s, work);
  mip_ops.submip_setup_env(senv, env, 0, work, param_int<param_row("SubMIPNodes")>(env), budget, kNoCutoff);
  param_dbl<param_row("Cutoff")>(senv) = kNoCutoff;
  param_int<param_row("MIPSepCuts")>(senv) = 0;
  param_dbl<param_row("FeasibilityTol")>(senv) = kSubTolerance;
  param_dbl<param_row("OptimalityTol")>(senv) = kSubTolerance;
  param_int<param_row("SolutionLimit")>(senv) = 0;
  param_dbl<param_row("IterationLimit")>(senv) = kBudgetShare * tree_iteration_count(s);
  if (node->callback_mark)
    if (int rc = poll_forward_to_submodel(model, sub.m); rc != 0) return rc;

  // The node budget of all solves together: the sub-environment's own SubMIPNodes.
  double nodes_left = param_int<param_row("SubMIPNodes")>(senv);
  int status = 0;
  double obj = 0.0, nodes = 0.0;
  for (;;) {
    if (int rc = solve_again(sub.m, work, &status, &obj, &nodes); rc != 0) return rc;
    if (status != kStatusOptimal && status != kStatusNodeLimit && status != kStatusSolutionLimit) return 0;
    if (obj > kNoCut && status != kStatusSolutionLimit) return 0;
    if (obj < kNoCut) break;
    if (nodes >= nodes_left) return 0;
    nodes_left -= std::trunc(nodes);
  }
  // Every further solution is taken while the budget lasts.
  for (;;) {
    if (int rc = sep.extract(sub.m); rc != 0) return rc;
    if (nodes >= nodes_left) return 0;
    nodes_left -= std::trunc(nodes);
    if (int rc = solve_again(sub.m, work, &status, &obj, &nodes); rc != 0) return rc;
    if (status != kStatusSolutionLimit) return 0;
  }
}
