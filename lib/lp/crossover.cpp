// Crossover driver, its starting basis and the clean-up simplex.
#include "lp/crossover.h"
#include "runtime/status.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "model/attrget.h"
#include "lp/crosspush.h"
#include "lp/lpops.h"
#include "simplex/soptlog.h"
#include "lp/soptrun.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/warmstart.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "simplex/lpini.h"
#include "simplex/simplex.h"
#include "simplex/fbtran.h"
#include "simplex/lufac.h"
#include "simplex/simplex.h"
#include "simplex/updbas.h"
#include "runtime/querycb.h"
#include "simplex/soptwork.h"
#include "simplex/work.h"

namespace {

constexpr int kParCrossover = param_row("Crossover");
constexpr int kParCrossoverLu = param_row("QUOR_PAR_CROSSOVERLU");
constexpr int kParCrossoverPi = param_row("QUOR_PAR_CROSSOVERPI");
constexpr int kParRecrossover = param_row("QUOR_PAR_RECROSSOVER");
constexpr int kParFeasTol = param_row("FeasibilityTol");
constexpr int kParOptTol = param_row("OptimalityTol");
constexpr int kParMarkowitz = param_row("MarkowitzTol");
constexpr int kParPerturb = param_row("PerturbValue");

// Size control of the candidate list, in shares of the row count: below kFewCandidates
// the list takes variables with reduced costs below kNearCandidate x OptimalityTol,
// unless fewer than kWorthAdding x its length would join, up to kEnoughCandidates;
// above kManyCandidates it keeps the kKeptCandidates farthest from a bound (and the
// slacks).
constexpr double kFewCandidates = 0.95, kEnoughCandidates = 1.05, kWorthAdding = 0.02, kNearCandidate = 256;
constexpr double kManyCandidates = 1.2, kKeptCandidates = 1.1;
// Lists longer than this many times the row count may change the push order.
constexpr double kListModeRows = 10;
// Density filter of the list: only above kDensityRows rows. Above kDenseRows rows, a
// matrix with more than kDenseRowShare nonzeros per row and a list averaging more than
// sqrt(m) nonzeros per entry is left alone (and factored by Markowitz); otherwise a
// list averaging below kSparseListShare sqrt(m) drops its columns longer than
// max(kShortColumn, kLongColumnRoot sqrt(m)).
constexpr int kDensityRows = 1000, kDenseRows = 3000, kDenseRowShare = 100, kShortColumn = 16;
constexpr double kSparseListShare = 3, kLongColumnRoot = 10;
// Fewer superbasic variables than this stay for the primal clean-up (small models).
constexpr int kFewDeferred = 5;
// The starting factor's accuracy: a solve whose growth stays within kGrowthFine and
// whose residual within kResidualFine needs no more than kMarkowitzFine; within the
// Fair limits kMarkowitzFair; otherwise kMarkowitzStrict. A residual above
// kResidualTrouble counts as trouble.
constexpr double kGrowthFine = 1e9, kResidualFine = 4e-9, kMarkowitzFine = 1e-4;
constexpr double kGrowthFair = 1e10, kResidualFair = 1e-8, kMarkowitzFair = 0.25;
constexpr double kMarkowitzStrict = 0.5, kResidualTrouble = 1e-6;
// Results of updbas_update_factor: numerical trouble the repairs did not overcome; a
// factorization that succeeded when repeated; a singular basis under a warm-basis mode.
constexpr int kFactorTrouble = 12;
constexpr int kFactorRepeated = 10014;
constexpr int kWarmBasisSingular = 100001;
// The Markowitz threshold of the factorizations after a restart.
constexpr double kRestartMarkowitz = 0.9;

template <class T>
bool alloc(SolverEnv* env, EnvBuffer<T>& b, std::int64_t count) {
  return b.alloc_zeroed(env, static_cast<std::size_t>(count) + 1);
}

// Restores the environment's tolerances that a crossover run changes, on every exit.
class SavedTolerances {
 public:
  explicit SavedTolerances(SolverEnv* env)
      : env_(env), markowitz_(param_dbl<kParMarkowitz>(env)), perturb_(param_dbl<kParPerturb>(env)) {}
  ~SavedTolerances() {
    param_dbl<kParMarkowitz>(env_) = markowitz_;
    param_dbl<kParPerturb>(env_) = perturb_;
  }
  SavedTolerances(const SavedTolerances&) = delete;
  SavedTolerances& operator=(const SavedTolerances&) = delete;

 private:
  SolverEnv* env_;
  double markowitz_, perturb_;
};

// The start in the minimisation form over rows a x + s = b with s >= 0 (less-equal), s
// = 0 (equality); greater-equal rows are negated. Column values and bounds stay in the
// caller's units and orientation.
struct Start {
  int n = 0, m = 0;
  EnvBuffer<double> c, lb, ub, b, x, s, y, dj;
  EnvBuffer<double> val;
  EnvBuffer<int> beg, ind;
  EnvBuffer<char> sense;
  // Barrier start only: 1 for a column resting at a bound with a negligible reduced
  // cost, which never becomes a basis candidate (the barrier's tail says nonbasic).
  EnvBuffer<char> mark;
};

// The start from primal values x (columns) and the user's row duals pi.
int build_start(SolverModel* model, Start& z, const double* xv, const double* piv) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  z.n = n;
  z.m = m;
  const std::int64_t nnz = n > 0 ? d->ColStart[n - 1] + d->ColLen[n - 1] : 0;
  if (!alloc(env, z.c, n) || !alloc(env, z.lb, n) || !alloc(env, z.ub, n) || !alloc(env, z.b, m) ||
      !alloc(env, z.x, n) || !alloc(env, z.s, m) || !alloc(env, z.y, m) || !alloc(env, z.dj, n) ||
      !alloc(env, z.val, nnz) || !alloc(env, z.beg, n + 1) || !alloc(env, z.ind, nnz) || !alloc(env, z.sense, m))
    return QRX_ERROR_OUT_OF_MEMORY;
  attrget_obj(model, 0, n, nullptr, z.c.data());
  attrget_lb(model, 0, n, nullptr, z.lb.data());
  attrget_ub(model, 0, n, nullptr, z.ub.data());
  attrget_rhs(model, 0, m, nullptr, z.b.data());
  const double sense = d->ObjSense;
  for (int j = 0; j < n; ++j) z.c[j] *= sense;
  for (int i = 0; i < m; ++i) {
    z.sense[i] = d->Sense[i];
    if (z.sense[i] == '>') z.b[i] = -z.b[i];
  }
  std::int64_t k = 0;
  for (int j = 0; j < n; ++j) {
    z.beg[j] = static_cast<int>(k);
    for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e, ++k) {
      const int i = d->RowIndex[e];
      // Greater-equal rows in their stored, negated form.
      const double v = attrget_coef(d, j, e);
      z.ind[k] = i;
      z.val[k] = d->Sense[i] == '>' ? -v : v;
    }
  }
  z.beg[n] = static_cast<int>(k);
  for (int j = 0; j < n; ++j) {
    double v = xv[j];
    if (!(std::fabs(v) < 1e100)) v = std::clamp(0.0, z.lb[j], z.ub[j]);
    z.x[j] = v;
  }
  for (int i = 0; i < m; ++i) {
    double v = piv[i];
    if (!(std::fabs(v) < 1e100)) v = 0;
    v *= sense;
    if (z.sense[i] == '>') v = -v;
    z.y[i] = v;
  }
  for (int i = 0; i < m; ++i) z.s[i] = z.b[i];
  for (int j = 0; j < n; ++j) {
    double dj = z.c[j];
    for (int e = z.beg[j]; e < z.beg[j + 1]; ++e) {
      z.s[z.ind[e]] -= z.val[e] * z.x[j];
      dj -= z.val[e] * z.y[z.ind[e]];
    }
    z.dj[j] = dj;
  }
  return 0;
}

// Room a move of column j keeps before a slack of its rows runs out, or 0 when a row
// with a dual (or an equality) pins the column.
constexpr double kPushNear = 1e-6;
constexpr double kPushNone = 1e100;

// The barrier pre-push, column sweep: a column strictly inside its bounds moves toward
// a bound (or as far as its rows' slacks and its reduced cost's sign allow) so that
// fewer superbasic variables are left for the primal push.
void prepush_columns(Start& z) {
  for (int j = 0; j < z.n; ++j) {
    const double lo = z.lb[j], up = z.ub[j], x = z.x[j];
    if (!(lo + kPushNear < x && x < up - kPushNear)) continue;
    double down = kPushNone, upRoom = kPushNone;
    if (z.dj[j] > kPushNear) upRoom = 0;
    if (z.dj[j] < -kPushNear) down = 0;
    for (int e = z.beg[j]; e < z.beg[j + 1]; ++e) {
      const int i = z.ind[e];
      const double a = z.val[e];
      if (z.sense[i] == '=' || std::fabs(z.y[i]) > kPushNear) {
        down = upRoom = 0;
        break;
      }
      if (a > 0) upRoom = std::min(upRoom, z.s[i] / a);
      if (a < 0) down = std::min(down, z.s[i] / -a);
    }
    double t = 0;
    // An infinite bound is no place to rest, and a move no row limits has no end: the
    // column would land on the infinity marker.
    const bool lowReach = lo > -kPushNone && x - lo - 1e-10 <= down;
    const bool upReach = up < kPushNone && up - x - 1e-10 <= upRoom;
    if (down >= kPushNone) down = 0;
    if (upRoom >= kPushNone) upRoom = 0;
    if (lowReach)
      t = upReach && up - x <= x - lo ? up - x : lo - x;
    else if (upReach)
      t = up - x;
    else if (down > kPushNear && upRoom > kPushNear)
      t = down < upRoom ? -down : upRoom;
    else if (down > kPushNear)
      t = -down;
    else if (upRoom > kPushNear)
      t = upRoom;
    if (t == 0) continue;
    z.x[j] += t;
    for (int e = z.beg[j]; e < z.beg[j + 1]; ++e) z.s[z.ind[e]] -= z.val[e] * t;
  }
}

// The barrier pre-push, row sweep: a row dual moves (within the sign its row allows and
// the reduced costs of its columns) toward zero or toward making its columns' reduced
// costs vanish. Works on a row-wise copy of the start's matrix.
void prepush_rows(Start& z, const int* rbeg, const int* rcol, const double* rval) {
  for (int i = 0; i < z.m; ++i) {
    double r = z.sense[i] == '<' || z.sense[i] == '>' ? -z.y[i] : kPushNone;
    double q = z.b[i];
    double U = 0, L = -kPushNone;
    for (int e = rbeg[i]; e < rbeg[i + 1]; ++e) {
      const int j = rcol[e];
      q -= rval[e] * (z.dj[j] > 0 ? z.lb[j] : z.ub[j]);
    }
    U = r;
    for (int e = rbeg[i]; e < rbeg[i + 1]; ++e) {
      const int j = rcol[e];
      const double a = rval[e], d = z.dj[j];
      r = std::min(r, std::fabs(d));
      if (d > 0) {
        if (a > 0)
          U = std::min(U, d / a);
        else
          L = std::max(L, d / a);
      } else {
        if (a <= 0)
          U = std::min(U, d / a);
        else
          L = std::max(L, d / a);
      }
    }
    U = std::max(U, 0.0);
    L = std::min(L, 0.0);
    if (r < 1e-9) continue;
    const bool lessEqual = z.sense[i] != '=';
    double t = U;
    if (q <= 1e-10 && (q < -1e-10 || ((!lessEqual || U + z.y[i] <= -1e-10) && -L <= U))) t = L;
    if (t == 0 || !std::isfinite(t) || std::fabs(t) >= kPushNone) continue;
    for (int e = rbeg[i]; e < rbeg[i + 1]; ++e) z.dj[rcol[e]] -= rval[e] * t;
    z.y[i] += t;
  }
}

// Two rounds of column and row sweeps over the barrier start.
int prepush(SolverEnv* env, Start& z) {
  const int n = z.n, m = z.m;
  const int nnz = z.beg[n];
  EnvBuffer<int> rbeg, rcol, fill;
  EnvBuffer<double> rval;
  if (!alloc(env, rbeg, m + 1) || !alloc(env, rcol, nnz) || !alloc(env, rval, nnz) || !alloc(env, fill, m))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int e = 0; e < nnz; ++e) ++rbeg[z.ind[e] + 1];
  for (int i = 0; i < m; ++i) rbeg[i + 1] += rbeg[i];
  for (int j = 0; j < n; ++j)
    for (int e = z.beg[j]; e < z.beg[j + 1]; ++e) {
      const int i = z.ind[e];
      const int k = rbeg[i] + fill[i]++;
      rcol[k] = j;
      rval[k] = z.val[e];
    }
  for (int round = 0; round < 2; ++round) {
    prepush_columns(z);
    prepush_rows(z, rbeg.data(), rcol.data(), rval.data());
  }
  return 0;
}

// Marks the columns that rest at a bound with a negligible reduced cost.
int mark_resting_columns(SolverEnv* env, Start& z, double ft, double ot) {
  if (!alloc(env, z.mark, z.n)) return QRX_ERROR_OUT_OF_MEMORY;
  for (int j = 0; j < z.n; ++j) {
    const double x = z.x[j];
    const bool atBound = std::fabs(x - z.lb[j]) <= ft || std::fabs(z.ub[j] - x) <= ft;
    z.mark[j] = std::fabs(z.dj[j]) < ot && atBound ? 1 : 0;
  }
  return 0;
}

// The right-hand side of the basic variables with every nonbasic one at a finite bound
// (its status's when finite, else the other, else 0): what the accuracy check solves.
void nonbasic_rhs(const SimplexWork& w, double* r) {
  const int n = w.Cols, m = w.Rows;
  for (int i = 0; i < m; ++i) r[i] = w.Rhs[i];
  for (int j = 0; j < n + m; ++j) {
    const int st = w.VarStatus[j];
    if (st >= 0) continue;
    const double lo = w.Lower[j], up = w.Upper[j];
    double v = st == -2 || st == -5 ? up : lo;
    if (!(std::fabs(v) < w.InfBound)) v = st == -2 || st == -5 ? lo : up;
    if (!(std::fabs(v) < w.InfBound)) v = 0;
    if (v == 0) continue;
    if (j >= n) {
      r[j - n] -= v;
      continue;
    }
    for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e) r[w.RowIndex[e]] -= v * w.ColValue[e];
  }
}

// Factors the starting basis and measures the factor: the growth of a solve and its
// residual decide the Markowitz threshold the rest of crossover needs. Sets *trouble
// when the factorization fails numerically. 0 or an error of the factorization.
int check_factor_accuracy(SimplexWork& w, double* work, bool* trouble) {
  if (w.Precision != 0) return 0;
  const int m = w.Rows;
  w.FactorWord = 10;
  int rc = 0;
  do rc = updbas_update_factor<double>(w, work);
  while (rc == 1);
  if (rc == kFactorRepeated) rc = 0;
  if (rc == kFactorTrouble || rc == kWarmBasisSingular || rc == kWarmBasisSingular + 1 || w.Status < -999) {
    if (w.Status < -999) w.Status = 1;
    *trouble = true;
    return 0;
  }
  if (rc != 0) return rc;
  if (m == 0) return 0;
  EnvBuffer<double> saved;
  if (!alloc(w.Env, saved, m)) return QRX_ERROR_OUT_OF_MEMORY;
  WorkBank<double>& bank = w.bank<double>();
  SparseVector<double>& in = bank.WorkVecA;
  double* r = in.Value;
  nonbasic_rhs(w, r);
  double R = 0;
  for (int i = 0; i < m; ++i) {
    saved[i] = r[i];
    R = std::max(R, std::fabs(r[i]));
  }
  in.Count = -1;
  fbtran_ftran(*w.factor<double>(), in, bank.WorkVecB, 0, work);
  double* x = bank.BasicValue;
  sparse_vector_to_dense(bank.WorkVecB, x, m);
  double X = 0;
  for (int i = 0; i < m; ++i) X = std::max(X, std::fabs(x[i]));
  for (int i = 0; i < m; ++i) saved[i] = -saved[i];
  simplex_basis_multiply<double>(w, x, saved.data());
  double E = 0;
  for (int i = 0; i < m; ++i) E = std::max(E, std::fabs(saved[i]));
  if (!std::isfinite(X) || !std::isfinite(E)) E = X = std::numeric_limits<double>::infinity();
  const double target = X <= kGrowthFine * R && E <= kResidualFine     ? kMarkowitzFine
                        : X <= kGrowthFair * R && E <= kResidualFair ? kMarkowitzFair
                                                                     : kMarkowitzStrict;
  if (w.MarkowitzTol < target) {
    updbas_lower_update_limit(w);
    w.MarkowitzTol = target;
    log_printf(w.Env, "Warning: Markowitz tolerance tightened to %g\n", target);
  }
  if (E > kResidualTrouble) ++w.TroubleCount;
  return 0;
}

// The start in the work area's units and orientation: column values over their scale
// (negated for columns stored negated), slacks times their row's scale; reduced costs
// and row duals scaled the other way, the row entries holding -y_i.
void work_start(const SimplexWork& w, const Start& z, const signed char* negated, double* x, double* d) {
  const int n = z.n, m = z.m;
  for (int j = 0; j < n; ++j) {
    const double c = w.ColScale ? w.ColScale[j] : 1.0;
    const bool neg = negated && negated[j] == 1;
    x[j] = (neg ? -z.x[j] : z.x[j]) / c;
    d[j] = w.ObjScale * c * (neg ? -z.dj[j] : z.dj[j]);
  }
  for (int i = 0; i < m; ++i) {
    const double r = w.RowScale ? w.RowScale[i] : 1.0;
    x[n + i] = z.s[i] * r;
    d[n + i] = -w.ObjScale * z.y[i] / r;
  }
}

// The reduced cost of variable v (a slack's is -y_i).
double red_cost(const Start& z, int v) { return v < z.n ? z.dj[v] : -z.y[v - z.n]; }

}  // namespace

int crossover_check_limits(SimplexWork& w, WorkTimer* timer) {
  int rc = 0;
  if (w.IterLimit <= w.PriorIters + w.Iters)
    rc = 7;  // iteration limit
  else
    rc = misc_check_limits(w.Env, timer);
  if (rc != 0) w.Status = rc;
  return rc;
}

int crossover_size_control(SolverEnv* env, const CrossoverVars& v, int* cand, int k, double ot, int* count,
                           double* t, bool* dense) {
  const int n = v.n, m = v.m;
  *count = k;
  *t = ot;
  *dense = false;
  EnvBuffer<double> key;
  EnvBuffer<int> order, kept;
  if (!alloc(env, key, n + m) || !alloc(env, order, n + m) || !alloc(env, kept, n + m))
    return QRX_ERROR_OUT_OF_MEMORY;
  // Larger key first, ties by list position: the order never depends on the sort.
  const auto by_key_desc = [&](int a, int b) { return key[a] > key[b] || (key[a] == key[b] && a < b); };
  if (k < kFewCandidates * m) {
    // Too few: the variables whose reduced costs are nearly small enough join, nearest
    // zero first, unless they would add next to nothing.
    const int k0 = k;
    for (int q = 0; q < n + m; ++q) {
      const double a = std::fabs(v.redCost[q]);
      if (v.status[q] != -4 && a >= ot && a < kNearCandidate * ot) {
        cand[k] = q;
        key[k++] = -a;
      }
    }
    const int added = k - k0;
    if (added < kWorthAdding * k0) {
      k = k0;
    } else if (k < kEnoughCandidates * m) {
      *t = kNearCandidate * ot;
    } else {
      for (int q = 0; q < added; ++q) order[q] = k0 + q;
      std::sort(order.data(), order.data() + added, by_key_desc);
      for (int q = 0; q < added; ++q) kept[q] = cand[order[q]];
      k = std::max(k0, static_cast<int>(kEnoughCandidates * m));
      for (int q = k0; q < k; ++q) cand[q] = kept[q - k0];
      *t = std::fabs(v.redCost[cand[k - 1]]) + 1e-10;
    }
  } else if (k > kManyCandidates * m) {
    // Too many: those farthest from a bound stay, and every slack.
    for (int q = 0; q < k; ++q) {
      const int j = cand[q];
      const double x = v.value[j], lo = v.lower[j], up = v.upper[j];
      key[q] = 2 * x < lo + up ? x - lo : up - x;
      order[q] = q;
    }
    std::sort(order.data(), order.data() + k, by_key_desc);
    const int head = static_cast<int>(kKeptCandidates * m);
    int c = 0;
    for (int q = 0; q < k; ++q) {
      const int j = cand[order[q]];
      if (q < head || j >= n) kept[c++] = j;
    }
    k = c;
    for (int q = 0; q < k; ++q) cand[q] = kept[q];
  }
  // Density: on a large model long columns make the starting factor expensive.
  if (m > kDensityRows) {
    const double root = std::sqrt(static_cast<double>(m));
    double C = 0;
    for (int q = 0; q < k; ++q) C += cand[q] < n ? v.colLen[cand[q]] : 1;
    if (m > kDenseRows && v.nonzeros > kDenseRowShare * static_cast<std::int64_t>(m) && C > root * k) {
      *dense = true;
    } else if (C < kSparseListShare * k * root) {
      const int longest = std::max(kShortColumn, static_cast<int>(kLongColumnRoot * root));
      int c = 0;
      for (int q = 0; q < k; ++q)
        if (cand[q] >= n || v.colLen[cand[q]] <= longest) cand[c++] = cand[q];
      k = c;
    }
  }
  *count = k;
  return 0;
}

int crossover_remaining(int crossover, int deferred, bool anyFree, int rowsPow) {
  if (deferred == 0) return 0;
  const int few = rowsPow > 49 ? rowsPow / 10 : kFewDeferred;
  if (anyFree || (crossover == -1 && deferred < few)) return -deferred;
  return deferred;
}

int crossover_start(SolverModel* model, int threads, WorkTimer* timer, double elapsed) {
  SolverEnv* env = model->Env;
  if (param_int<kParCrossover>(env) != 5) return crossover_run(model, 0, timer);
  if (threads > 1) return lp_solve_ops.concurrent_cleanup(model, timer, elapsed);
  param_int<kParCrossover>(env) = -1;
  const int rc = crossover_run(model, 0, timer);
  param_int<kParCrossover>(env) = 5;
  return rc;
}

namespace {

// The clean-up side and whether the start values go along, by Crossover and the
// superbasic count S the primal push left.
void cleanup_choice(int crossover, int S, int* side, bool* withStart) {
  *withStart = false;
  switch (crossover) {
    case 1:
    case 3:
      *side = 0;
      *withStart = S != 0;
      return;
    case -1:
      if (S > 0) {
        *side = 1;
        return;
      }
      *side = 0;
      *withStart = S != 0;
      return;
    default:
      *side = S >= 0 ? 1 : 0;
      *withStart = S < 0;
      return;
  }
}

// A limit or interruption inside crossover: the model takes the work status; the
// work area, whose basis is not factored, goes.
int stop_at_limit(SolverModel* model) {
  model->Status = work_model_simplex(model)->Status;
  work_release(&model->Simplex);
  return 0;
}

int run_from_start(SolverModel* model, Start& z, const BarrierResult* bar, bool gap, WorkTimer* timer) {
  const int barrierIters = bar ? bar->Iterations : 0;
  SolverEnv* env = model->Env;
  const double perturbSaved = param_dbl<kParPerturb>(env);
  const int n = z.n, m = z.m;
  const double ft = param_dbl<kParFeasTol>(env), ot = param_dbl<kParOptTol>(env);
  const int crossover = param_int<kParCrossover>(env);
  const int lu = param_int<kParCrossoverLu>(env);
  const bool recross = param_int<kParRecrossover>(env) != 0;

  model_free_warm_start(env, &model->Warm);
  work_release(&model->Simplex);
  param_dbl<kParPerturb>(env) = std::min(param_dbl<kParPerturb>(env), 1e-6);
  param_dbl<kParMarkowitz>(env) = std::max(0.1, param_dbl<kParMarkowitz>(env));

  if (int rc = lpini_build_work(model, -1, timer ? &timer->work : nullptr); rc != 0) return rc;
  SimplexWork* w = work_model_simplex(model);
  if (w->Status != 1) {
    // Bounds that leave a column no value: the simplex states the verdict.
    work_release(&model->Simplex);
    return sopt_simplex_run(model, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
  }
  w->CrossoverState = 1;
  w->Iters = model->Stats ? model->Stats->IterCount : 0;
  w->PrimalInfeas = w->DualInfeas = 0;
  if (bar) {
    // The barrier's own measures of its point.
    w->ObjValue = 0.5 * (bar->ObjPrimal + bar->ObjDual) * (w->DataSense < 0 ? -1 : 1);
    w->PrimalInfeas = bar->ResPrimal;
    w->DualInfeas = bar->ResDual;
  }
  if (crossover_check_limits(*w, timer) != 0) return stop_at_limit(model);

  // Statuses and candidates.
  EnvBuffer<int> status, cand;
  if (!alloc(env, status, n + m) || !alloc(env, cand, n + m))
    return QRX_ERROR_OUT_OF_MEMORY;
  int k = 0;
  for (int j = 0; j < n; ++j) {
    const double lo = z.lb[j], up = z.ub[j], x = z.x[j];
    if (up < lo + 1e-10) {
      status[j] = -4;
      continue;
    }
    if (std::fabs(z.dj[j]) < ot && !(z.mark.data() && z.mark[j])) cand[k++] = j;
    if (x < lo + ft)
      status[j] = x > up - ft && z.dj[j] < 0 ? -2 : -1;
    else if (x <= up - ft)
      status[j] = -3;
    else
      status[j] = -2;
  }
  for (int i = 0; i < m; ++i) {
    if (z.sense[i] == '=') {
      status[n + i] = -4;
      continue;
    }
    if (std::fabs(z.y[i]) < ot) cand[k++] = n + i;
    status[n + i] = z.s[i] >= ft ? -3 : -1;
  }

  // Size control over the variables' start data.
  EnvBuffer<double> rcAll, valAll, loAll, upAll;
  if (!alloc(env, rcAll, n + m) || !alloc(env, valAll, n + m) || !alloc(env, loAll, n + m) ||
      !alloc(env, upAll, n + m))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int v = 0; v < n + m; ++v) {
    rcAll[v] = red_cost(z, v);
    valAll[v] = v < n ? z.x[v] : z.s[v - n];
    loAll[v] = v < n ? z.lb[v] : 0.0;
    upAll[v] = v < n ? z.ub[v] : mparam_inf_bound(env);
  }
  const ModelData* md = model->Data;
  const CrossoverVars vars{n,           m,           status.data(), rcAll.data(), valAll.data(),
                           loAll.data(), upAll.data(), md->ColLen,   n > 0 ? md->ColStart[n - 1] + md->ColLen[n - 1] : 0};
  // A long list under Crossover -1 whose columns include some far denser than the
  // matrix's average (per 100 nonzeros a column) leaves the dual push the worse start:
  // the primal push goes first.
  bool denseListFirst = false;
  if (crossover < 0 && k > kManyCandidates * m && k > kListModeRows * static_cast<double>(m)) {
    const std::int64_t nnzAll = n > 0 ? md->ColStart[n - 1] + md->ColLen[n - 1] : 0;
    const std::int64_t A = 100 * nnzAll / (n + 1);
    if (m > A)
      for (int q = 0; q < k && !denseListFirst; ++q) denseListFirst = cand[q] < n && md->ColLen[cand[q]] > A;
  }
  double t = ot;
  bool dense = false;
  if (int rc = crossover_size_control(env, vars, cand.data(), k, ot, &k, &t, &dense); rc != 0) return rc;

  // The starting basis, its factor's accuracy, the push phases, and at most one
  // restart with stricter thresholds when the factor or a push is in trouble.
  EnvBuffer<double> xw, dw;
  if (!alloc(env, xw, n + m) || !alloc(env, dw, n + m)) return QRX_ERROR_OUT_OF_MEMORY;
  const ModelData* ad = lpini_active_data(model);
  const signed char* negated = ad && ad->NegatedCols == 1 ? ad->ColNegated : nullptr;
  // The push order: the primal push first for Crossover 3 to 5 and for a dense list;
  // a second restart after temporarily fixed variables at a gapped start swaps the
  // order (not for Crossover 0).
  int R = gap ? 1 : 0;
  auto primal_first = [&]() {
    const bool primal = crossover >= 3 || (crossover < 0 && denseListFirst);
    return crossover != 0 && R > 1 ? !primal : primal;
  };
  int luSetting = lu;
  bool giveUp = false;
  int S = 0;
  double kappa = 1;
  for (int attempt = 0;; ++attempt) {
    const bool finalAttempt = !recross || attempt > 0;
    // The starting basis.
    for (int v = 0; v < n + m; ++v) w->VarStatus[v] = -1;
    int* header = w->Precision == 1 ? (w->FactorQ ? w->FactorQ->Header : nullptr)
                                      : (w->Factor ? w->Factor->Header : nullptr);
    if (k == 0) {
      for (int i = 0; i < m; ++i) {
        w->VarStatus[n + i] = i;
        if (header) header[i] = n + i;
      }
    } else if (luSetting == 2 && k >= m) {
      // The first m candidates, unfactored: the clean-up's factorization repairs a
      // singular choice.
      for (int q = 0; q < m; ++q) {
        w->VarStatus[cand[q]] = q;
        if (header) header[q] = cand[q];
      }
      w->CrossoverState = 2;
    } else {
      // The LU strategy: 0 Markowitz, 1 ordered, automatic otherwise (LU setting 2 with
      // fewer candidates than rows counts as automatic).
      const int strategy = luSetting == 0 || luSetting == 1 ? luSetting : dense || attempt > 0 ? 0 : -1;
      CrossoverBasisRequest req{model->Data, w, k, cand.data(), 0, strategy};
      const double savedPivot = w->PivotTol;
      w->PivotTol = attempt > 0 && w->TempFixCount > 0 ? 0.3 : 0.1;
      double* workp = timer ? &timer->work : nullptr;
      const double weight = w->WorkFactor > 0 ? w->WorkFactor : 1.0;
      int rc = dependrow_start_basis(&req, env, workp, weight);
      if (rc == QRX_ERROR_EXCEED_2B_NONZEROS && strategy == -1) {
        // The ordered phase outgrew its storage: once more with the Markowitz phase.
        req.mode = 0;
        rc = dependrow_start_basis(&req, env, workp, weight);
      }
      w->PivotTol = savedPivot;
      if (rc == QRX_ERROR_EXCEED_2B_NONZEROS) model->Status = rc;
      if (rc != 0) return rc;
      // The factorization kept its pivot count in Iters.
      w->Iters = model->Stats ? model->Stats->IterCount : 0;
    }
    if (crossover_check_limits(*w, timer) != 0) return stop_at_limit(model);
    bool trouble = false;
    if (int rc = check_factor_accuracy(*w, timer ? &timer->work : nullptr, &trouble); rc != 0) return rc;
    if (crossover_check_limits(*w, timer) != 0) return stop_at_limit(model);
    // The nonbasic variables take their start statuses, in the work area's orientation.
    for (int v = 0; v < n + m; ++v) {
      if (w->VarStatus[v] >= 0) continue;
      int st = status[v];
      if (v < n && negated && negated[v] == 1 && (st == -1 || st == -2)) st = -3 - st;
      w->VarStatus[v] = st;
    }
    // The user's callback hears of the basis before the pushes.
    if (!trouble && env->UserCallback) {
      w->Iters = model->Stats ? model->Stats->IterCount : 0;
      if (int rc = querycb_simplex(model, simplex_progress(*w, w->ObjValue), timer ? &timer->work : nullptr); rc != 0)
        return rc;
      if (crossover_check_limits(*w, timer) != 0) return stop_at_limit(model);
    }
    if (!trouble) {
      work_start(*w, z, negated, xw.data(), dw.data());
      CrossPush p{model, w, timer, model->Status, finalAttempt, true, crossover, xw.data(), dw.data(), &kappa, &trouble};
      for (int phase = 0; phase < 2 && !trouble; ++phase) {
        p.first = phase == 0;
        const bool primal = (phase == 0) == primal_first();
        const int rc = primal ? crossover_primal_push(p, &S) : crossover_dual_push(p, t);
        if (rc != 0) return rc;
        if (w->Status != 1) return stop_at_limit(model);
      }
    }
    if (!trouble) break;
    if (attempt == 0 && recross) {
      if (w->TempFixCount > 0) ++R;
      w->MarkowitzTol = std::max(w->MarkowitzTol, kRestartMarkowitz);
      if (luSetting == 2) luSetting = -1;
      w->CrossoverState = 1;
      S = 0;
      log_printf(env, "\n");
      log_printf(env, "Restart crossover...\n");
      log_printf(env, "\n");
      continue;
    }
    // Trouble again: the slack basis with the columns at their nearer bounds.
    giveUp = true;
    S = 0;
    param_dbl<kParPerturb>(env) = perturbSaved;
    w->TempFixCount = 0;
    w->RunState = 0;
    for (int i = 0; i < m; ++i) w->VarStatus[n + i] = i;
    if (header)
      for (int i = 0; i < m; ++i) header[i] = n + i;
    for (int j = 0; j < n; ++j) {
      w->VarStatus[j] = -1;
      const double lo = z.lb[j], up = z.ub[j];
      if (up < lo + 1e-10)
        status[j] = -4;
      else if (lo <= -mparam_inf_bound(env) && up >= mparam_inf_bound(env))
        status[j] = -3;
      else
        status[j] = 2 * z.x[j] < lo + up ? -1 : -2;
    }
    break;
  }
  // The clean-up runs with the work area's (possibly tightened) threshold.
  param_dbl<kParMarkowitz>(env) = std::max(param_dbl<kParMarkowitz>(env), w->MarkowitzTol);

  EnvBuffer<int> colStatus, rowStatus;
  if (!alloc(env, colStatus, n) || !alloc(env, rowStatus, m)) return QRX_ERROR_OUT_OF_MEMORY;
  if (!giveUp) {
    // The pushed basis in the caller's terms; superbasic variables keep their values.
    for (int v = 0; v < n + m; ++v) {
      int st = w->VarStatus[v];
      if (st >= 0) {
        status[v] = 0;
        continue;
      }
      if (v < n && negated && negated[v] == 1 && (st == -1 || st == -2)) st = -3 - st;
      status[v] = st;
      if (st != -3) continue;
      if (v < n) {
        double x = xw[v] * (w->ColScale ? w->ColScale[v] : 1.0);
        z.x[v] = negated && negated[v] == 1 ? -x : x;
      } else {
        z.s[v - n] = xw[v] / (w->RowScale ? w->RowScale[v - n] : 1.0);
      }
    }
    // The dual infeasibility of the pushed basis, from its own reduced costs.
    if (w->Precision == 0) {
      const DualMeasures dm =
          crossover_basis_dual_measures(*w, dw.data(), w->FeasTol, timer ? &timer->work : nullptr);
      w->DualInfeas = dm.sn + dm.sb;
    }
  }
  w->Iters += 1;
  sopt_log_iteration(w, kLogPushDone, 1, timer, 0.0, w->PrimalInfeas, w->DualInfeas);
  if (model->Stats) {
    SolveStats* st = model->Stats;
    st->IterCount = w->Iters;
    st->BarIterCount = barrierIters;
    st->Int[kStatsCrossoverMark] = 1;
    st->Int[kStatsCrossoverMark + 1] = 0;
    if (param_int<kParOutputFlag>(env) >= 0 && timer && timer->start >= 0)
      st->Dbl[kStatsRunTime] = malloc_wallclock() - timer->start;
  }
  if (crossover_check_limits(*w, timer) != 0) return stop_at_limit(model);

  // Nonbasic variables sit at the bound of their status.
  for (int j = 0; j < n; ++j) {
    colStatus[j] = status[j] == 0 ? 0 : status[j] == -4 ? -1 : status[j];
    if (status[j] == -1 || status[j] == -4) z.x[j] = z.lb[j];
    if (status[j] == -2) z.x[j] = z.ub[j];
  }
  for (int i = 0; i < m; ++i) {
    rowStatus[i] = status[n + i] == 0 ? 0 : status[n + i] == -3 ? -3 : -1;
    if (status[n + i] != 0 && status[n + i] != -3) z.s[i] = 0;
  }
  int side = 0;
  bool withStart = false;
  cleanup_choice(crossover, S, &side, &withStart);
  if (!giveUp && w->Precision == 0 && crossover == -1 && S == 0 && w->DualInfeas == 0 && w->PrimalInfeas > 0) {
    // A dual feasible basis that is not primal feasible: the dual simplex when the
    // reduced costs say so at the optimality tolerance.
    const DualMeasures dm = crossover_basis_dual_measures(*w, dw.data(), ot, timer ? &timer->work : nullptr);
    side = dm.mn + dm.mb < ot ? 1 : 0;
  }
  work_release(&model->Simplex);
  // The clean-up starts from the crossover basis; start values only for a primal run
  // that continues from the superbasic point.
  const int rc = sopt_simplex_run(model, side, colStatus.data(), rowStatus.data(), withStart ? z.x.data() : nullptr,
                                  withStart ? z.s.data() : nullptr, nullptr, nullptr, timer);
  if (rc == 100001) {
    // The basis proved singular after all: the simplex starts afresh.
    work_release(&model->Simplex);
    return sopt_simplex_run(model, side, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
  }
  return rc;
}

}  // namespace

int crossover_run(SolverModel* model, int mode, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const int st = model->Status;
  if (mode == 0) {
    if (st == 6 || st == 9 || st == 11 || st == 16) return 0;
    const BarrierResult* r = model->Barrier;
    const bool vectors = r && r->X && r->Slack && r->Pi && r->RC;
    if (!vectors && st != kStatusNumeric) {
      log_printf(env, "Barrier solution isn't available for crossover\n");
      return 0;
    }
    // A barrier point far from optimal is not worth crossing over: the simplex starts afresh.
    const double P = vectors ? r->ObjPrimal : 0, D = vectors ? r->ObjDual : 0;
    const ModelData* d = model->Data;
    if (!vectors || st == kStatusNumeric || std::fabs(P - D) > 0.5 * (std::fabs(P) + 1) || r->ResPrimal > 1000 ||
        r->ResDual > 1000) {
      // The primal simplex suits a model whose costs are all alike and whose right-hand
      // side is not; the dual simplex the rest.
      EnvBuffer<double> obj, rhs;
      if (!alloc(env, obj, d->NumVars) || !alloc(env, rhs, d->NumConstrs)) return QRX_ERROR_OUT_OF_MEMORY;
      attrget_obj(model, 0, d->NumVars, nullptr, obj.data());
      attrget_rhs(model, 0, d->NumConstrs, nullptr, rhs.data());
      const int side = sopt_count_distinct(d->NumVars, obj.data()) == 1 &&
                               sopt_count_distinct(d->NumConstrs, rhs.data()) >= 2
                           ? 0
                           : 1;
      work_release(&model->Simplex);
      if (SolveStats* st = model->Stats) {
        if (param_int<kParOutputFlag>(env) >= 0 && timer && timer->start >= 0)
          st->Dbl[kStatsRunTime] = malloc_wallclock() - timer->start;
        st->IterCount = 0;
        st->BarIterCount = r ? r->Iterations : 0;
        st->Int[kStatsCrossoverMark] = 1;
      }
      return sopt_simplex_run(model, side, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
    }
    EnvBuffer<double> pi;
    if (!alloc(env, pi, d->NumConstrs)) return QRX_ERROR_OUT_OF_MEMORY;
    for (int i = 0; i < d->NumConstrs; ++i) pi[static_cast<std::size_t>(i)] = -d->ObjSense * r->Pi[i];
    // A start whose objectives still differ in the third digit.
    const bool gapFlag = std::fabs(P - D) > 1e-3 * (std::fabs(P) + 1e-4);
    SavedTolerances saved(env);
    Start z;
    if (int rc = build_start(model, z, r->X, pi.data()); rc != 0) return rc;
    if (int rc = mark_resting_columns(env, z, param_dbl<kParFeasTol>(env), param_dbl<kParOptTol>(env)); rc != 0)
      return rc;
    if (param_int<kParCrossoverPi>(env) != 0)
      if (int rc = prepush(env, z); rc != 0) return rc;
    // A barrier that finished short of its best bound leaves a start worth factoring
    // more carefully.
    if (r->BetterBound) param_dbl<kParMarkowitz>(env) = std::max(0.5, param_dbl<kParMarkowitz>(env));
    return run_from_start(model, z, r, gapFlag, timer);
  }
  if (!model->Stats) {
    model->Stats = static_cast<SolveStats*>(malloc_calloc(env, 1, sizeof(SolveStats)));
    if (!model->Stats) return QRX_ERROR_OUT_OF_MEMORY;
    model_clear_solve_stats(env, model->Stats);
  }
  if (!model->Warm || !model->Warm->Values) return 0;
  SavedTolerances saved(env);
  Start z;
  if (int rc = build_start(model, z, model->Warm->Values, model->Warm->Values + model->Data->NumVars); rc != 0)
    return rc;
  return run_from_start(model, z, nullptr, false, timer);
}
