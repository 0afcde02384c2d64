// Start of a primal simplex run: run fields and pricing state, the start basis (a given
// status array or the slack basis improved by a crash), the superbasic variables of
// primal start values, and batches of cheap pivots for large models.
#include "simplex/primini.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include "model/model.h"
#include "model/warmstart.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/sort.h"
#include "simplex/fbtran.h"
#include "simplex/lpini.h"
#include "simplex/ppart.h"
#include "simplex/putility.h"
#include "simplex/ratio.h"
#include "simplex/rowmat.h"
#include "simplex/simplex.h"
#include "simplex/soptwork.h"
#include "runtime/querycb.h"

PriminiOps primini_ops;

namespace {

constexpr int kParExactNorm = param_row("QUOR_PAR_EXACTNORM");
constexpr int kParLuInterval = param_row("QUOR_PAR_LUINTERVAL");
constexpr int kParPivotTol = param_row("QUOR_PAR_PIVOTTOL");
constexpr int kParBigM = param_row("QUOR_PAR_BIGM");
constexpr int kParPrimalPartial = param_row("QUOR_PAR_PRIMALPARTIAL");
constexpr int kParSimplexCrash = param_row("QUOR_PAR_SIMPLEXCRASH");
constexpr int kParFeasibilityTol = param_row("FeasibilityTol");
constexpr int kParInfUnbdInfo = param_row("InfUnbdInfo");
constexpr int kParPresolve = param_row("Presolve");
constexpr int kParPrePasses = param_row("PrePasses");
constexpr int kParDualReductions = param_row("DualReductions");
constexpr int kParPreCrush = param_row("PreCrush");
constexpr int kParPricing = param_row("SimplexPricing");

// Costs beyond this magnitude make a feasibility sub-solve's basis a poor start.
constexpr double kCrushedBasisMaxCost = 1e8;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Replaces the superbasic list by an empty one with room for count entries (none for
// 0). 0, or 10001 with no list left.
int new_super_list(SolverEnv* env, SimplexWork& w, int count) {
  malloc_free(env, w.SuperIndex);
  malloc_free(env, w.SuperValue);
  w.SuperIndex = nullptr;
  w.SuperValue = nullptr;
  w.SuperCount = 0;
  if (count == 0) return 0;
  w.SuperIndex = static_cast<int*>(malloc_alloc(env, static_cast<std::size_t>(count) * sizeof(int)));
  w.SuperValue = static_cast<double*>(malloc_alloc(env, static_cast<std::size_t>(count) * sizeof(double)));
  if (w.SuperIndex && w.SuperValue) return 0;
  malloc_free(env, w.SuperIndex);
  malloc_free(env, w.SuperValue);
  w.SuperIndex = nullptr;
  w.SuperValue = nullptr;
  return QRX_ERROR_OUT_OF_MEMORY;
}

// Upper minus lower bound of variable j; InfBound when either bound is infinite.
double var_range(const SimplexWork& w, int j) {
  if (w.Upper[j] >= w.InfBound || w.Lower[j] <= -w.InfBound) return w.InfBound;
  return w.Upper[j] - w.Lower[j];
}

bool fixed_range(const SimplexWork& w, int j) {
  return w.Lower[j] > -w.InfBound && w.Upper[j] < w.InfBound && w.Upper[j] - w.Lower[j] < w.ZeroTol;
}

// The value a nonbasic status implies, superbasic values aside (-3 rests at 0).
double status_value(const SimplexWork& w, int j, int s) {
  if (s == -1 || s == -4) return w.Lower[j];
  if (s == -2 || s == -5) return w.Upper[j];
  return 0.0;
}

// Variable j basic at basis position pos.
template <class Real>
void place_basic(SimplexWork& w, PrimalPricing<Real>& pp, int j, int pos) {
  w.VarStatus[j] = pos;
  w.factor<Real>()->Header[pos] = j;
  w.BasicBoundCode[pos] = w.Lower[j] <= -w.InfBound ? 'F' : 'N';
  pp.BasicRange[pos] = var_range(w, j);
}

// The nonbasic status a variable takes on its bounds, from the status it was given.
int corrected_status(const SimplexWork& w, int j, int s) {
  const bool lf = w.Lower[j] > -w.InfBound, uf = w.Upper[j] < w.InfBound;
  if (fixed_range(w, j)) return -4;
  if (s < -6) s += 6;  // a rejected candidate of an earlier run
  if (s == -6 || s == -3) return -3;
  if (!lf) return uf ? -2 : -3;
  if (!uf) return -1;
  if (s == -4 || s == -5) return s == -4 ? -1 : -2;
  return s == -2 ? -2 : -1;
}

// The nonbasic status of a structural in the slack basis. A column with only a finite
// upper bound rests there: its lower bound holds no value.
int slack_status(const SimplexWork& w, int j) {
  const bool lf = w.Lower[j] > -w.InfBound, uf = w.Upper[j] < w.InfBound;
  if (!lf && !uf) return -3;
  if (fixed_range(w, j)) return -4;
  return lf ? -1 : -2;
}

}  // namespace

template <class Real>
void primini_install_slack_basis(SimplexWork& w) {
  PrimalPricing<Real>& pp = *w.primal_pricing<Real>();
  const int n = w.Cols, m = w.Rows;
  w.factor<Real>()->SlackBasis = 1;
  for (int j = 0; j < n; ++j) w.VarStatus[j] = slack_status(w, j);
  for (int i = 0; i < m; ++i) {
    place_basic(w, pp, n + i, i);
    w.BasicBoundCode[i] = 'N';
  }
}

namespace {

// The superbasic list keeps only variables whose status is still -3.
void prune_superbasics(SimplexWork& w) {
  if (!w.SuperIndex) {
    w.SuperCount = 0;
    return;
  }
  int c = 0;
  for (int t = 0; t < w.SuperCount; ++t) {
    const int j = w.SuperIndex[t];
    if (j < 0 || j >= w.Cols + w.Rows || w.VarStatus[j] != -3) continue;
    w.SuperIndex[c] = j;
    if (w.SuperValue) w.SuperValue[c] = w.SuperValue[t];
    ++c;
  }
  w.SuperCount = c;
}

// A -3 status off the superbasic list has no value of its own: the primal holds it at 0
// and moves it as a free variable, unbounded both ways. A given basis (a user's VBasis,
// a stale status after a bound change) can put a bounded variable there; its ratio test
// would then miss the bound and call the LP unbounded. Such a variable rests on its
// nearer finite bound instead.
void rest_unlisted_superbasics(SimplexWork& w) {
  const int nm = w.Cols + w.Rows;
  int* listed = w.SuperMark;  // kept zeroed between uses
  for (int t = 0; t < w.SuperCount; ++t) listed[w.SuperIndex[t]] = 1;
  for (int j = 0; j < nm; ++j) {
    if (w.VarStatus[j] != -3 || listed[j]) continue;
    const bool lf = w.Lower[j] > -w.InfBound, uf = w.Upper[j] < w.InfBound;
    if (lf && (!uf || std::fabs(w.Lower[j]) <= std::fabs(w.Upper[j])))
      w.VarStatus[j] = -1;
    else if (uf)
      w.VarStatus[j] = -2;
  }
  for (int t = 0; t < w.SuperCount; ++t) listed[w.SuperIndex[t]] = 0;
}

// Installs a status array: basic entries numbered in order (kept at their positions for
// an exact-norm start, whose dual weights are by position), nonbasic statuses corrected
// by the bounds. Without exactly m basic entries the slack basis is installed instead.
template <class Real>
void install_given_basis(SimplexWork& w, PrimalPricing<Real>& pp, const int* start) {
  const int n = w.Cols, m = w.Rows, nm = n + m;
  int basic = 0;
  for (int j = 0; j < nm; ++j) basic += start[j] >= 0;
  if (basic != m) {
    primini_install_slack_basis<Real>(w);
    return;
  }
  w.factor<Real>()->SlackBasis = 0;
  bool keep = w.ExactNormDone != 0;
  if (keep) {
    // The positions must be a permutation of 0..m-1.
    int* seen = w.RowScratch;
    for (int i = 0; i < m; ++i) seen[i] = 0;
    for (int j = 0; j < nm && keep; ++j) {
      const int s = start[j];
      if (s < 0) continue;
      if (s >= m || seen[s]) keep = false;
      else seen[s] = 1;
    }
    if (!keep) w.ExactNormDone = 0;
  }
  int p = 0;
  for (int j = 0; j < nm; ++j) {
    const int s = start[j];  // read before VarStatus[j] is written: start may be VarStatus
    if (s >= 0)
      place_basic(w, pp, j, keep ? s : p++);
    else
      w.VarStatus[j] = corrected_status(w, j, s);
  }
}

// Shell sort of (key, item) pairs by ascending key, gaps shrinking by 2.2.
void gap_sort(int count, double* key, int* item) {
  int gap = count;
  while (gap > 1) {
    gap = gap == 2 ? 1 : std::max(1, static_cast<int>(gap / 2.2));
    for (int i = gap; i < count; ++i) {
      const double k = key[i];
      const int v = item[i];
      int t = i;
      for (; t >= gap && key[t - gap] > k; t -= gap) {
        key[t] = key[t - gap];
        item[t] = item[t - gap];
      }
      key[t] = k;
      item[t] = v;
    }
  }
}

// Scratch arrays of the pricing record of the work area's number type.
struct CrashScratch {
  double* resid;  // m: residuals (the reference weights, reset to 1 afterwards)
  double* key;    // 2m+2: breakpoints or sort keys
  int* item;      // 2m+2 / n+m: their entries or variables
  int* list;      // n+m
};

template <class Real>
CrashScratch crash_scratch(PrimalPricing<Real>& pp) {
  return {pp.RefWeights, pp.BreakValue, pp.BreakRow, pp.CandidateList};
}

CrashScratch crash_scratch_of(SimplexWork& w) {
  return w.Precision == 1 ? crash_scratch(*w.PrimalPricingQ) : crash_scratch(*w.PrimalPricingD);
}

void reset_reference_weights(SimplexWork& w, double* weights) {
  for (int j = 0, nm = w.Cols + w.Rows; j < nm; ++j) weights[j] = 1.0;
}

// Sum of squared row violations: equality rows both ways, the others when a'x exceeds
// the right-hand side (a negative residual).
double violation_measure(const SimplexWork& w, const double* r) {
  double h = 0;
  for (int i = 0; i < w.Rows; ++i) {
    const bool eq = w.Upper[w.Cols + i] - w.Lower[w.Cols + i] < w.ZeroTol;
    if (eq || r[i] < 0) h += r[i] * r[i];
  }
  return h;
}

// One sweep of the penalty crash: each movable structural goes to the exact minimizer of
// g c_j x_j + (squared violations) along its own axis, within its bounds.
void penalty_sweep(SimplexWork& w, double g, double* x, double* r, const CrashScratch& s) {
  const int n = w.Cols;
  auto is_eq = [&](int i) { return w.Upper[n + i] - w.Lower[n + i] < w.ZeroTol; };
  for (int j = 0; j < n; ++j) {
    const int st = w.VarStatus[j];
    if (st != -1 && st != -2 && st != -3) continue;
    const std::int64_t beg = w.ColStart[j];
    const int len = w.ColLen[j];
    const double lo = w.Lower[j], up = w.Upper[j], c = w.Obj[j], xj = x[j];
    // One-sided derivatives at the current point, upwards and downwards.
    double dUp = g * c, dDown = -g * c;
    for (int k = 0; k < len; ++k) {
      const int i = w.RowIndex[beg + k];
      const double a = w.ColValue[beg + k], ri = r[i];
      if (a == 0) continue;
      const bool eq = is_eq(i);
      if (eq || ri < 0 || (ri == 0 && a > 0)) dUp -= 2 * a * ri;
      if (eq || ri < 0 || (ri == 0 && a < 0)) dDown += 2 * a * ri;
    }
    double d;
    if (dUp < 0 && (up >= w.InfBound || xj < up))
      d = 1;
    else if (dDown < 0 && (lo <= -w.InfBound || xj > lo))
      d = -1;
    else
      continue;
    // Along t >= 0 (x = xj + d t) with b = d a: f'(t) = G + 2 S t over the active rows;
    // inequality rows switch at t = r / b.
    double S = 0, G = d * g * c;
    int nb = 0;
    for (int k = 0; k < len; ++k) {
      const int i = w.RowIndex[beg + k];
      const double b = d * w.ColValue[beg + k], ri = r[i];
      if (b == 0) continue;
      if (is_eq(i) || ri < 0 || (ri == 0 && b > 0)) {
        S += b * b;
        G -= 2 * b * ri;
      }
      if (!is_eq(i) && ((b > 0 && ri > 0) || (b < 0 && ri < 0))) {
        s.key[nb] = ri / b;
        s.item[nb] = k;
        ++nb;
      }
    }
    gap_sort(nb, s.key, s.item);
    const double T = d > 0 ? (up >= w.InfBound ? kInfinity : up - xj) : (lo <= -w.InfBound ? kInfinity : xj - lo);
    double tPrev = 0, step = 0;
    for (int k = 0;; ++k) {
      const double tNext = k < nb ? s.key[k] : kInfinity;
      const double tEnd = std::min(tNext, T);
      if (S > 0) {
        const double tStar = -G / (2 * S);
        if (tStar <= tEnd) {
          step = std::max(tStar, tPrev);
          break;
        }
      }
      if (tEnd >= T) {
        step = T;
        break;
      }
      const int e = s.item[k];
      const int i = w.RowIndex[beg + e];
      const double b = d * w.ColValue[beg + e];
      if (b > 0) {  // the row becomes violated
        S += b * b;
        G -= 2 * b * r[i];
      } else {  // the row stops being violated
        S = std::max(0.0, S - b * b);
        G += 2 * b * r[i];
      }
      tPrev = tNext;
    }
    if (!(step > 0) || step > 1e6) continue;
    double xn = xj + d * step;
    int ns = -3;
    if (lo > -w.InfBound && std::fabs(xn - lo) <= 1e-10) {
      xn = lo;
      ns = -1;
    } else if (up < w.InfBound && std::fabs(xn - up) <= 1e-10) {
      xn = up;
      ns = -2;
    }
    const double dx = xn - xj;
    if (dx == 0) continue;
    x[j] = xn;
    w.VarStatus[j] = ns;
    for (int k = 0; k < len; ++k) r[w.RowIndex[beg + k]] -= w.ColValue[beg + k] * dx;
  }
}

// Triangular crash on the slack basis: candidates move to their upper bounds where that
// lowers the row infeasibility, column singletons replace the logicals of equality rows,
// then short columns by length classes, each covering all its rows, so that the basis
// stays triangular. Returns the number of columns made basic.
template <class Real>
int triangular_crash(SimplexWork& w, PrimalPricing<Real>& pp, double* work) {
  const int n = w.Cols, m = w.Rows;
  if (n == 0 || m == 0) return 0;
  const CrashScratch s = crash_scratch(pp);
  double* r = s.key;       // m residuals of the rows
  int* covered = w.RowScratch;
  auto is_eq = [&](int i) { return w.Upper[n + i] - w.Lower[n + i] < w.ZeroTol; };
  auto infeas = [&](int i, double v) {
    const double range = w.Upper[n + i] - w.Lower[n + i];
    return v < 0 ? -v : (range < w.InfBound && v > range ? v - range : 0.0);
  };

  // 1. Residuals at the slack basis; candidates to their upper bounds.
  for (int i = 0; i < m; ++i) r[i] = w.Rhs[i];
  for (int j = 0; j < n; ++j) {
    const double v = status_value(w, j, w.VarStatus[j]);
    if (v == 0) continue;
    for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e) r[w.RowIndex[e]] -= v * w.ColValue[e];
  }
  int cand = 0;
  double* key = s.resid;  // n + m doubles
  for (int j = 0; j < n; ++j) {
    if (w.VarStatus[j] != -1 || w.Upper[j] >= w.InfBound) continue;
    s.list[cand] = j;
    key[cand] = w.Obj[j] * (w.Upper[j] - w.Lower[j]);
    ++cand;
  }
  sort_dbl_asc_int(cand, key, s.list);
  for (int t = 0; t < cand; ++t) {
    const int j = s.list[t];
    const double delta = w.Upper[j] - w.Lower[j];
    double change = 0, scale = 0;
    for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e) {
      const int i = w.RowIndex[e];
      const double step = w.ColValue[e] * delta;
      change += infeas(i, r[i] - step) - infeas(i, r[i]);
      scale += std::fabs(step);
    }
    const double tol = 1e-12 * (1 + scale);
    if (change < -tol || (change <= tol && w.Obj[j] < 0)) {
      w.VarStatus[j] = -2;
      for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e)
        r[w.RowIndex[e]] -= w.ColValue[e] * delta;
    }
  }
  reset_reference_weights(w, s.resid);

  int* count = s.list;  // n: uncovered equality rows each short column meets
  for (int i = 0; i < m; ++i) covered[i] = 0;
  for (int j = 0; j < n; ++j) count[j] = 0;
  int made = 0;
  auto make_basic = [&](int j, int row) {
    const int pos = w.VarStatus[n + row];
    w.VarStatus[n + row] = -4;
    place_basic(w, pp, j, pos);
    ++made;
    for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e) {
      const int i = w.RowIndex[e];
      if (covered[i]) continue;
      covered[i] = 1;
      if (!is_eq(i)) continue;
      for (std::int64_t k = w.RowStart[i], kend = k + w.RowLen[i]; k < kend; ++k)
        if (w.RowValue[k] != 0) --count[w.RowColIndex[k]];
    }
  };
  auto movable = [&](int j) {
    const int st = w.VarStatus[j];
    return st == -1 || st == -2 || st == -3;
  };

  // 2. Column singletons without an upper bound in equality rows, one per row: those
  // whose value comes out on the right side of their bound first.
  for (int pass = 0; pass < 2; ++pass)
    for (int j = 0; j < n; ++j) {
      if (w.ColLen[j] != 1 || !movable(j) || w.Upper[j] < w.InfBound) continue;
      const double a = w.ColValue[w.ColStart[j]];
      const int i = w.RowIndex[w.ColStart[j]];
      if (a == 0 || covered[i] || !is_eq(i)) continue;
      const bool preferred = w.Lower[j] <= -w.InfBound || (a > 0 ? r[i] >= 0 : r[i] <= 0);
      if (pass == 0 && !preferred) continue;
      make_basic(j, i);
    }

  // 3. Short columns by length classes; within class L, stage k admits the columns that
  // meet at most k + 1 uncovered equality rows (one of them becomes the pivot row).
  int* order = w.SuperMark;  // n + m, zero between uses
  int classStart[11] = {0};
  for (int j = 0; j < n; ++j) count[j] = 0;
  for (int j = 0; j < n; ++j) {
    if (w.ColLen[j] > 9 || w.ColLen[j] < 1 || !movable(j)) continue;
    for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e)
      count[j] += !covered[w.RowIndex[e]] && is_eq(w.RowIndex[e]) && w.ColValue[e] != 0;
    ++classStart[w.ColLen[j] + 1];
  }
  for (int L = 1; L <= 10; ++L) classStart[L] += classStart[L - 1];
  int fill[10];
  for (int L = 0; L < 10; ++L) fill[L] = classStart[L];
  for (int j = 0; j < n; ++j)
    if (w.ColLen[j] <= 9 && w.ColLen[j] >= 1 && movable(j)) order[fill[w.ColLen[j]]++] = j;
  for (int L = 1; L <= 9; ++L)
    for (int k = 0; k < L; ++k)
      for (int t = classStart[L]; t < classStart[L + 1]; ++t) {
        const int j = order[t];
        if (!movable(j) || count[j] < 1 || count[j] > k + 1) continue;
        int best = -1;
        double bestA = 0;
        for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e) {
          const int i = w.RowIndex[e];
          const double a = std::fabs(w.ColValue[e]);
          if (!covered[i] && is_eq(i) && a > bestA) {
            best = i;
            bestA = a;
          }
        }
        if (best >= 0) make_basic(j, best);
      }
  for (int t = 0; t < classStart[10]; ++t) order[t] = 0;
  if (work) *work += (4.0 * static_cast<double>(w.Nonzeros) + 12.0 * n + 6.0 * m) * w.WorkFactor;
  return made;
}

template <class Real>
int ensure_pricing_arrays(SimplexWork& w, PrimalPricing<Real>& pp) {
  const std::size_t m = static_cast<std::size_t>(w.Rows) + 1;
  const std::size_t nm = static_cast<std::size_t>(w.Cols) + w.Rows + 1;
  bool ok = true;
  auto get = [&](auto*& p, std::size_t count) {
    using T = std::remove_reference_t<decltype(*p)>;
    if (!p) p = static_cast<T*>(malloc_calloc(w.Env, count, sizeof(T)));
    ok = ok && p != nullptr;
  };
  get(pp.Multipliers, m);
  get(pp.CandidateList, nm);
  get(pp.BasicRange, m);
  get(pp.RhsShift, m);
  get(pp.RefWeights, nm);
  get(pp.BreakRow, 2 * m);
  get(pp.BreakValue, 2 * m);
  return ok ? 0 : QRX_ERROR_OUT_OF_MEMORY;
}

// Set-up of the run fields and the pricing state. 0, 10001, or -1 when bad bounds
// decided the run (Status set).
template <class Real>
int setup(SolverModel* model, SimplexWork& w) {
  SolverEnv* env = model->Env;
  const int n = w.Cols, m = w.Rows;
  const ModelData* d = lpini_active_data(model);

  // 1. Dual weights kept for a later dual run.
  if (int rc = sopt_alloc_primal_pricing<Real>(w); rc != 0) return rc;
  PrimalPricing<Real>& pp = *w.primal_pricing<Real>();
  DualPricing<Real>*& dslot = w.dual_pricing<Real>();
  if (param_int<kParExactNorm>(env) == 1 && dslot && dslot->Weights) {
    if (!pp.DualWeights)
      pp.DualWeights = static_cast<double*>(malloc_alloc(env, (static_cast<std::size_t>(m) + 1) * sizeof(double)));
    if (!pp.DualWeights) return QRX_ERROR_OUT_OF_MEMORY;
    for (int i = 0; i < m; ++i) pp.DualWeights[i] = static_cast<double>(dslot->Weights[i]);
    w.ExactNormDone = 1;
    sopt_free_dual_pricing(env, dslot);
  }
  // 3. A short update interval after trouble.
  if (param_int<kParLuInterval>(env) == 0 && w.LuInterval > 100 && (w.TroubleCount > 9 || w.RunState > 0)) {
    w.LuInterval = 100;
    BasisFactor<Real>* f = w.factor<Real>();
    if (f) f->UpdateLimit = std::min(f->UpdateLimit, 100);
  }
  // 4. Repeated switches between the methods call for smaller perturbations.
  if (w.PrimDualSwitch > 1 && w.PerturbBase > 1e-7) w.PerturbBase = std::max(w.PerturbBase / 20, 1e-7);
  w.PrimDualSwitch = std::abs(w.PrimDualSwitch);
  // 5.
  w.ObjShift = 0;
  w.ObjTracked = 0;
  w.Side = 0;
  w.LogLines = 0;
  w.StallLines = 0;
  w.RejectCount = 0;
  w.WatchPeriod = 0;
  w.WatchRepeats = 0;
  w.FactorWork = 0;
  w.FactorWord = 1;
  w.EnterOldStatus = -1;
  w.WatchIter = -1;
  w.WatchVar = -1;
  w.IntBasisCount = -1;
  rowmat_invalidate(w.RowMat);
  // 6.
  w.PivotTol = std::min(w.PivotTol, std::max(w.OptTol, param_dbl<kParPivotTol>(env)));
  // 7.
  const int partial = param_int<kParPrimalPartial>(env);
  pp.ItersSinceFactor = 0;
  pp.Phase = 1;
  pp.Composite = 1;
  pp.ListLen = 10;
  pp.ScanPos = 0;
  pp.ScanRound = 1;
  pp.MultCopied = 0;
  pp.InfeasWeight = param_dbl<kParBigM>(env);
  pp.PhaseOneTol = 1e-7;
  pp.PartialMode = partial;
  const double dm = m, dn = n;
  pp.SegmentScale = n == 0 ? 1.0 : dm * std::pow(dm * dm / dn, 0.35) / 20;
  // 8. Factorizations between full pricings.
  const std::int64_t N = w.Nonzeros;
  double period = 0;
  if (N >= 1 && m > 0) {
    if (N <= 2000000000)
      period = static_cast<double>(static_cast<std::int64_t>(n / m) * n / N);
    else
      period = std::trunc(dn * (dn / dm) / static_cast<double>(N));
  }
  int rp = static_cast<int>(std::min(period, static_cast<double>(INT_MAX)));
  if (rp < 2 || w.Pricing > 0 || partial == 1) rp = 0;
  if (!w.StartX && (w.PrimDualSwitch > 1 || w.SuperCount != 0)) rp = 0;
  if (w.StartX && w.SuperCount < 5.0 * m) rp = 0;
  pp.RefreshPeriod = rp;
  if (partial == 0) pp.PartialMode = rp != 0 ? 2 : 1;
  // 9. Pricing scheme.
  int scheme = w.Pricing;
  if (scheme < 0) {
    scheme = 0;
    if (w.CrossoverState != 0) {
      if (w.TroubleCount != 0)
        scheme = 1;
      else if (n < 3 * m)
        scheme = 2;
    } else if (w.PrimDualSwitch > 2) {
      scheme = w.TroubleCount < 1 ? 2 : 1;
    } else if (w.PrimDualSwitch == 2) {
      scheme = 2;
    }
  }
  if (w.SuperCount > 0) scheme = 0;
  w.PricingScheme = scheme;
  // 10. Column scaling of the scores.
  const int scaled = m > 499 && !(w.TroubleCount > 0 || (d && d->Kind == 1)) ? n : 0;
  pp.ScaledCols = scaled;
  pp.WeightCols = scaled;
  // 11. Bad bounds decide the run unless infeasibility information is asked for.
  if (w.BoundsUnchecked && lpini_check_bounds(w) != 0 &&
      !(w.Status == 3 && param_int<kParInfUnbdInfo>(env) == 2))
    return -1;
  // 12, 13.
  if (int rc = ensure_pricing_arrays(w, pp); rc != 0) return rc;
  int e = 0;
  std::frexp(w.OptTol, &e);
  pp.LevelTable[0] = 0;
  for (int k = 0; k < 58; ++k) pp.LevelTable[1 + k] = std::ldexp(1.0, e + k);
  pp.LevelTable[59] = kInfinity;
  w.DevexWork = 0;
  w.DevexRatioSum = 0;
  w.DevexAgings = 0;
  w.DevexCount = 1;
  for (int i = 0; i <= m; ++i) pp.RhsShift[i] = Real(0);
  return 0;
}

// The penalty crash, then its superbasic list or, from the automatic setting, the
// triangular crash when it left the rows far from feasible.
template <class Real>
int crash_start(SolverModel* model, SimplexWork& w, PrimalPricing<Real>& pp, double* work) {
  SolverEnv* env = model->Env;
  const int n = w.Cols, m = w.Rows;
  const ModelData* d = lpini_active_data(model);
  const bool pwl = w.Pwl != nullptr || (d && d->NumPWLObjVars > 0);
  const int setting = param_int<kParSimplexCrash>(env);
  bool penalty = false, triangular = false;
  if (setting == -1) {
    const bool primalStart =
        model_has_lp_start(model) && model->Warm && model->Warm->StartKind == kWarmStartPrimal;
    penalty = m > 1000 && n > 5000 && w.ObjNonzeros == 1 && w.ObjSingle >= 0 && w.ColLen[w.ObjSingle] > 50 &&
              !primalStart && !pwl;
    triangular = !penalty;
  } else if (setting == 2) {
    penalty = !pwl;
    triangular = pwl;
  } else if (setting == 1) {
    triangular = true;
  }
  if (penalty) {
    EnvBuffer<double> x;
    if (!x.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
    double h = 0;
    const int stop = primini_crash(env, w, x.data(), &h, work);
    if (stop == QRX_ERROR_OUT_OF_MEMORY) return stop;
    if (stop != 0) {
      // The run ends here; the statuses go back to the slack basis so that every
      // nonbasic variable rests on a bound.
      primini_install_slack_basis<Real>(w);
      return 0;
    }
    if (h < 1) {
      int c = 0;
      for (int j = 0; j < n; ++j) c += w.VarStatus[j] == -3;
      if (int rc = new_super_list(env, w, c); rc != 0) return rc;
      if (c > 0) {
        for (int j = 0; j < n; ++j)
          if (w.VarStatus[j] == -3) {
            w.SuperIndex[w.SuperCount] = j;
            w.SuperValue[w.SuperCount] = x[j];
            ++w.SuperCount;
          }
        w.PricingScheme = 0;
      }
      return 0;
    }
    if (setting != -1) return 0;
    primini_install_slack_basis<Real>(w);
    triangular = true;
  }
  if (triangular && triangular_crash<Real>(w, pp, work) > 0) w.factor<Real>()->SlackBasis = 0;
  return 0;
}

// The crash left a row whose right-hand side no value of its basic variables (within
// their bounds; superbasic ones free within theirs) can meet, the nonbasic ones resting
// where their statuses put them.
bool crash_leaves_row_unreachable(SolverEnv* env, const SimplexWork& w) {
  const int n = w.Cols, m = w.Rows;
  EnvBuffer<double> lo, hi;
  EnvBuffer<int> loInf, hiInf;
  if (!lo.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !hi.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !loInf.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !hiInf.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
    return false;  // no room to look: keep the crash basis
  auto range = [&](int k, double& l, double& u) {
    const int s = w.VarStatus[k];
    if (s >= 0 || s == -3) {
      l = w.Lower[k];
      u = w.Upper[k];
    } else {
      l = u = status_value(w, k, s);
    }
  };
  for (int j = 0; j < n; ++j) {
    double l, u;
    range(j, l, u);
    for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e) {
      const int i = w.RowIndex[e];
      const double a = w.ColValue[e];
      const double bl = a > 0 ? l : u, bu = a > 0 ? u : l;
      if (bl <= -w.InfBound || bl >= w.InfBound) ++loInf[static_cast<std::size_t>(i)];
      else lo[static_cast<std::size_t>(i)] += a * bl;
      if (bu <= -w.InfBound || bu >= w.InfBound) ++hiInf[static_cast<std::size_t>(i)];
      else hi[static_cast<std::size_t>(i)] += a * bu;
    }
  }
  for (int i = 0; i < m; ++i) {
    double l, u;
    range(n + i, l, u);
    const std::size_t k = static_cast<std::size_t>(i);
    if (u >= w.InfBound) ++hiInf[k];
    else hi[k] += u;
    lo[k] += l;
    if (hiInf[k] == 0 && w.Rhs[i] > hi[k] + w.FeasTol) return true;
    if (loInf[k] == 0 && w.Rhs[i] < lo[k] - w.FeasTol) return true;
  }
  return false;
}

// After a crash: when presolve is on with its rounds and dual reductions, PreCrush off,
// no iterations made yet, no huge cost, and the crash basis cannot reach some row, the
// basis of a feasibility solve of the presolved LP, mapped back, replaces it; the
// sub-solve's values mark superbasic variables. 0 or an error code.
template <class Real>
int crushed_basis_start(SolverModel* model, SimplexWork& w, PrimalPricing<Real>& pp, double* work) {
  SolverEnv* env = model->Env;
  const int n = w.Cols, m = w.Rows;
  const ModelData* d = lpini_active_data(model);
  if (param_int<kParPresolve>(env) == 0 || param_int<kParPrePasses>(env) == 0 ||
      param_int<kParDualReductions>(env) == 0 || param_int<kParPreCrush>(env) != 0 || w.Iters + w.PriorIters > 0)
    return 0;
  // A run asked for its infeasibility or unboundedness certificate starts from its own
  // crash, where the certificate is found.
  if (param_int<kParInfUnbdInfo>(env) != 0) return 0;
  // The sub-solve presolves a plain LP: nonlinear objectives keep the crash basis.
  if (w.Pwl || !d || d != model->Data || d->NumQNZs > 0 || d->NumPWLObjVars > 0) return 0;
  for (int j = 0; j < n; ++j)
    if (std::fabs(w.Obj[j]) > kCrushedBasisMaxCost) return 0;
  if (!crash_leaves_row_unreachable(env, w)) return 0;
  EnvBuffer<double> start, out;
  EnvBuffer<int> status;
  if (!start.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !out.alloc_zeroed(env, static_cast<std::size_t>(n + m) + 1) ||
      !status.alloc_zeroed(env, static_cast<std::size_t>(n + m) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int j = 0; j < n; ++j) start[static_cast<std::size_t>(j)] = status_value(w, j, w.VarStatus[j]);
  for (int k = 0; k < w.SuperCount; ++k)
    if (w.SuperIndex[k] < n) start[static_cast<std::size_t>(w.SuperIndex[k])] = w.SuperValue[k];
  int found = 0;
  double iters = 0, markowitz = w.MarkowitzTol;
  int scheme = w.PricingScheme;
  if (int rc = primini_ops.crushed_basis(model, w, start.data(), &found, status.data(), out.data(), &iters, &markowitz,
                                     &scheme, work);
      rc != 0)
    return rc;
  if (!found) return 0;
  w.SuperCount = 0;
  install_given_basis(w, pp, status.data());
  w.PriorIters += std::max(iters, 1.0);
  w.MarkowitzTol = std::max(w.MarkowitzTol, markowitz);
  if (param_int<kParPricing>(env) < 0) w.PricingScheme = scheme;
  return primini_mark_superbasics(env, w, out.data(), 10 * param_dbl<kParFeasibilityTol>(env));
}

// Primal start values of the model's warm start (primal values only): their superbasic
// variables. 0 or 10001.
template <class Real>
int primal_start_values(SolverModel* model, SimplexWork& w) {
  WarmStart* ws = model->Warm;
  if (!model_has_lp_start(model) || !ws || ws->StartKind != kWarmStartPrimal) return 0;
  SolverEnv* env = model->Env;
  const int n = w.Cols, m = w.Rows;
  if (ws->Size < n + m) return 0;
  const ModelData* d = lpini_active_data(model);
  const bool negated = d && d->NegatedCols == 1 && d->ColNegated;
  EnvBuffer<double> v;
  if (!v.alloc_zeroed(env, static_cast<std::size_t>(n) + m + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  // Column values in the work area's units, and the row slacks they leave.
  for (int j = 0; j < n; ++j) {
    double x = ws->Values[j];
    if (negated && d->ColNegated[j]) x = -x;
    if (w.ColScale) x /= w.ColScale[j];
    v[j] = x;
  }
  for (int i = 0; i < m; ++i) v[n + i] = w.Rhs[i];
  for (int j = 0; j < n; ++j) {
    if (v[j] == 0) continue;
    for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e)
      v[n + w.RowIndex[e]] -= w.ColValue[e] * v[j];
  }
  if (int rc = primini_mark_superbasics(env, w, v.data(), 10 * param_dbl<kParFeasibilityTol>(env)); rc != 0) return rc;
  log_printf(env, "Primal warm-start: %d superbasic variables.\n", w.SuperCount);
  ws->StartKind = kWarmStartNone;
  return 0;
}

}  // namespace

int primini_mark_superbasics(SolverEnv* env, SimplexWork& w, const double* values, double threshold) {
  const int nm = w.Cols + w.Rows;
  // The value a variable would take, kept within its bounds.
  auto value_of = [&](int j) {
    double v = values[j];
    if (w.Lower[j] > -w.InfBound) v = std::max(v, w.Lower[j]);
    if (w.Upper[j] < w.InfBound) v = std::min(v, w.Upper[j]);
    return v;
  };
  auto superbasic = [&](int j) {
    const int s = w.VarStatus[j];
    if (s == -1) return value_of(j) - w.Lower[j] > threshold;
    if (s == -2) return w.Upper[j] - value_of(j) > threshold;
    if (s == -3) return std::fabs(value_of(j)) > threshold || w.Lower[j] > -w.InfBound;
    return false;
  };
  int count = 0;
  for (int j = 0; j < nm; ++j) count += superbasic(j);
  if (int rc = new_super_list(env, w, count); rc != 0 || count == 0) return rc;
  for (int j = 0; j < nm; ++j) {
    if (!superbasic(j)) continue;
    w.SuperIndex[w.SuperCount] = j;
    w.SuperValue[w.SuperCount] = value_of(j);
    ++w.SuperCount;
    w.VarStatus[j] = -3;
  }
  return 0;
}

int primini_crash(SolverEnv* env, SimplexWork& w, double* values, double* residual, double* work) {
  const int n = w.Cols, m = w.Rows;
  if (int rc = w.Precision == 1 ? sopt_alloc_primal_pricing<Quad>(w) : sopt_alloc_primal_pricing<double>(w); rc != 0)
    return rc;
  const CrashScratch s = crash_scratch_of(w);
  double* r = s.resid;
  // 1. Weight of the objective, start point and residuals.
  double cmax = 0;
  for (int j = 0; j < n; ++j) cmax = std::max(cmax, std::fabs(w.Obj[j]));
  double g = cmax > 1e6 ? 0.2 : (cmax > 100 ? 1.0 : 5.0);
  for (int j = 0; j < n; ++j) values[j] = status_value(w, j, w.VarStatus[j]);
  for (int i = 0; i < m; ++i) r[i] = w.Rhs[i];
  for (int j = 0; j < n; ++j) {
    if (values[j] == 0) continue;
    for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e)
      r[w.RowIndex[e]] -= w.ColValue[e] * values[j];
  }
  // 2, 3. Sweeps with a shrinking objective weight.
  int result = 0;
  double h = violation_measure(w, r);
  for (;;) {
    penalty_sweep(w, g, values, r, s);
    double obj = 0;
    for (int j = 0; j < n; ++j) obj += w.Obj[j] * values[j];
    w.ObjValue = obj;
    h = violation_measure(w, r);
    if (work) *work += (5.0 * static_cast<double>(w.Nonzeros) + 8.0 * n) * w.WorkFactor;
    if (h < 1e-6) break;
    if (const int lim = misc_check_limits(env, nullptr); lim != 0) {
      w.Status = lim;
      result = lim;
      break;
    }
    g *= 0.8;
    if (!(g > 1e-10)) break;
  }
  reset_reference_weights(w, r);
  *residual = h;
  return result;
}

template <class Real>
int primini_warm_start(SolverModel* model, const int* start, double* work) {
  SimplexWork& w = *work_model_simplex(model);
  SolverEnv* env = model->Env;
  const int n = w.Cols, m = w.Rows;
  if (!w.factor<Real>())
    if (int rc = sopt_dispatch_factor_alloc(w); rc != 0) return rc;
  // A run from the slack basis carries no superbasic list of an earlier start.
  if (!start) w.SuperCount = 0;
  if (int rc = setup<Real>(model, w); rc != 0) return rc < 0 ? 0 : rc;
  PrimalPricing<Real>& pp = *w.primal_pricing<Real>();

  // The start basis.
  if (start) {
    install_given_basis(w, pp, start);
    prune_superbasics(w);
    rest_unlisted_superbasics(w);
  } else {
    primini_install_slack_basis<Real>(w);
    if (w.Status == 1 && m > 0 && n > 0)
      if (int rc = crash_start(model, w, pp, work); rc != 0) return rc;
    if (w.Status == 1 && m > 0 && n > 0)
      if (int rc = crushed_basis_start<Real>(model, w, pp, work); rc != 0) return rc;
  }
  if (int rc = primal_start_values<Real>(model, w); rc != 0) return rc;

  // Finish.
  if (w.Status == 3 && param_int<kParInfUnbdInfo>(env) == 2) w.Status = 1;
  if (!start) {
    const ModelData* d = lpini_active_data(model);
    const bool pwl = w.Pwl != nullptr || (d && d->NumPWLObjVars > 0);
    if (w.Status == 1 && m > 10000 && w.SuperCount == 0 && pp.PartialMode != 2 && !(d && d->Kind == 1) && !pwl)
      if (int rc = primini_bulk_pivots<Real>(w, work); rc != 0) return rc;
    if (w.factor<Real>()->SlackBasis != 1) w.StartKind = 1;
  }
  if (w.PricingScheme != 0) {
    if (w.SuperCount > 0 || w.RejectCount != 0) pp.ListLen = 0;
    for (int j = 0; j < n + m; ++j) {
      const bool nonbasic = w.VarStatus[j] < 0;
      pp.RefWeights[j] = nonbasic ? 1.0 : 0.0;
      w.NonbasicFlag[j] = nonbasic ? 1 : 0;
    }
  }
  if (work) *work += 2.0 * (n + m) * w.WorkFactor;
  return rowmat_refresh_primal(env, w, work);
}

template <class Real>
int primini_bulk_pivots(SimplexWork& w, double* work) {
  SolverEnv* env = w.Env;
  const int n = w.Cols, m = w.Rows, nm = n + m;
  PrimalPricing<Real>& pp = *w.primal_pricing<Real>();
  WorkBank<Real>& bank = w.bank<Real>();
  EnvBuffer<double> key, redCost;
  EnvBuffer<int> cand, mark;
  const std::size_t size = static_cast<std::size_t>(nm) + 1;
  if (!key.alloc_zeroed(env, size) || !redCost.alloc_zeroed(env, size) || !cand.alloc_zeroed(env, size) ||
      !mark.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  auto column_marked = [&](int j) {
    if (j >= n) return mark[j - n] != 0;
    for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e)
      if (mark[w.RowIndex[e]]) return true;
    return false;
  };
  // Refactorization and values; phase one ending on the way.
  auto refresh = [&](int* rc) {
    if (w.FactorWord == 0) w.FactorWord = 1;
    for (int t = 0; t < 2 && w.FactorWord != 0; ++t) {
      if ((*rc = putility_refactor<Real>(w, work)) != 0) return false;
      if (w.Status != 1) return false;
      pp.ItersSinceFactor = 0;
      if ((*rc = ppart_update_primal<Real>(w, work)) != 0) return false;
      if (w.Status != 1) return false;
    }
    return w.FactorWord == 0;
  };
  int rc = 0;
  bool done = false;
  for (int batch = 0; batch < 10 && !done; ++batch) {
    // 1.
    if (!refresh(&rc)) break;
    if (pp.Phase == 1 && w.InfeasCount == 0) {
      if (w.KindTwo) break;
      pp.Phase = 2;
      pp.MultState = 0;
      pp.DualUpdate = 0;
    }
    // 2. Multipliers and reduced costs; free and superbasic candidates first.
    pp.MultState = 0;
    ppart_update_duals<Real>(w, work);
    const bool phaseOne = pp.Phase == 1;
    const double tol = phaseOne ? pp.PhaseOneTol * pp.InfeasWeight : w.OptTol;
    const int objFlag = phaseOne ? pp.Composite : 1;
    const Real* y = pp.Multipliers;
    double* dj = redCost.data();
    int nFree = 0, nOther = 0;
    double* keys = key.data();
    int* list = cand.data();
    double sum = 0;
    // Free ones fill the list from the front, the others from the back.
    for (int j = 0; j < nm; ++j) {
      const int s = w.VarStatus[j];
      if (s != -1 && s != -2 && s != -3) continue;
      Real d;
      if (j < n) {
        d = Real(objFlag ? w.Obj[j] : 0.0);
        for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e)
          d -= Real(w.ColValue[e]) * y[w.RowIndex[e]];
      } else {
        d = -y[j - n];
      }
      const double v = static_cast<double>(d);
      dj[j] = v;
      const int len = j < n ? w.ColLen[j] : 1;
      if (s == -3) {
        keys[nFree] = 1.0 / (len + 1);
        list[nFree++] = j;
        sum += std::fabs(v);
      } else if ((s == -1 && v < -tol) || (s == -2 && v > tol)) {
        ++nOther;
        keys[nm - nOther] = j < n ? std::fabs(v) / (len + 1) : std::fabs(v);
        list[nm - nOther] = j;
        sum += std::fabs(v);
      }
    }
    if (work) *work += (2.0 * static_cast<double>(w.Nonzeros) + 4.0 * nm) * w.WorkFactor;
    const int total = nFree + nOther;
    if (total < 1000) break;
    sort_dbl_desc_int(nFree, keys, list);
    sort_dbl_desc_int(nOther, keys + nm - nOther, list + nm - nOther);
    for (int t = 0; t < nOther; ++t) list[nFree + t] = list[nm - nOther + t];
    w.DualInfeas = sum;
    putility_log_line<Real>(w, work);
    if (w.Status != 1) break;
    for (int i = 0; i < m; ++i) mark[i] = 0;

    // 3. Pivots on disjoint rows.
    int made = 0;
    bool restart = false;
    for (int t = 0; t < total && !restart; ++t) {
      const int q = list[t];
      const int s = w.VarStatus[q];
      if ((s != -1 && s != -2 && s != -3) || column_marked(q)) continue;
      if (env->UserCallback) {
        if ((rc = querycb_simplex(w.OwnerModel, simplex_progress(w, w.ObjValue), work)) != 0) return rc;
      }
      if (const int lim = misc_check_limits(env, nullptr); lim != 0) {
        w.Status = lim;
        done = true;
        break;
      }
      if (w.Iters + w.PriorIters >= w.IterLimit) {
        w.Status = 7;
        done = true;
        break;
      }
      const double d = dj[q];
      w.EnterVar = q;
      w.EnterDown = s == -2 || (s == -3 && d > 0) ? 1 : 0;
      simplex_ftran_entering<Real>(w, s == -1 ? 0 : (s == -2 ? 1 : -1), work);
      const double u = s == -3 ? w.InfBound : var_range(w, q);
      const double tau = w.PerturbState < 3 ? w.FeasTol
                                            : std::max(std::min(w.FeasTol, w.PerturbBase / 30), w.FeasTol / 100);
      const double piv = std::min(w.PivotTol, 1e-9);
      const SparseVector<Real>& col = bank.PivotCol;
      double theta = 0, pivot = 0;
      const int res =
          phaseOne ? ratio_primal_phase_one<Real>(m, col, bank.BasicValue, pp.BasicRange, w.BasicBoundCode, tau, piv,
                                                  w.InfBound, u, pp.BreakRow, pp.BreakValue, &theta, &pivot, work)
                   : ratio_primal_two_pass<Real>(m, col, bank.BasicValue, pp.BasicRange, w.BasicBoundCode, tau, piv,
                                                 w.InfBound, u, pp.WeightCols, w.ColLen, w.factor<Real>()->Header,
                                                 pp.BreakRow, pp.BreakValue, &theta, &pivot);
      int leave;
      if (u < w.InfBound && (res < 0 || u <= theta)) {
        leave = -1;
        theta = u;
      } else if (res < 0) {
        continue;  // no block: the driver decides about the ray
      } else {
        if (pivot < 0.001 || theta < -0.001) continue;
        leave = col.Count < 0 ? res : col.Index[res];
      }
      pp.EnterRedCost = d;
      if (putility_apply_step<Real>(w, leave, theta, work) != 0 || w.Status != 1) {
        done = true;
        break;
      }
      if ((rc = putility_refactor<Real>(w, work)) != 0) return rc;
      if (w.Status != 1) {
        done = true;
        break;
      }
      if (w.FactorWord != 0) pp.ItersSinceFactor = 0;
      if ((rc = ppart_update_primal<Real>(w, work)) != 0) return rc;
      if (w.Status != 1) {
        done = true;
        break;
      }
      ++made;
      if (leave >= 0 && w.VarStatus[q] >= 0) {
        // The rows of the new row of the inverse belong to this batch.
        SparseVector<Real>& in = bank.WorkVecA;
        SparseVector<Real>& out = bank.WorkVecB;
        in.Count = 1;
        in.Index[0] = w.VarStatus[q];
        in.Value[0] = Real(1);
        fbtran_btran(*w.factor<Real>(), in, out, work);
        if (out.Count < 0) {
          for (int i = 0; i < m; ++i)
            if (out.Value[i] != Real(0)) mark[i] = 1;
        } else {
          for (int k = 0; k < out.Count; ++k) mark[out.Index[k]] = 1;
        }
      }
      // 4.
      if (pp.Phase == 1 && w.InfeasCount == 0) {
        if (w.KindTwo) {
          done = true;
          break;
        }
        pp.Phase = 2;
        pp.MultState = 0;
        pp.DualUpdate = 0;
        w.FactorWord = 8;
        restart = true;
      } else if (pp.Phase == 2 && w.InfeasCount > 0) {
        done = true;
      }
      if (done) break;
    }
    if (!restart && !(made > 500 && made > 0.1 * total)) done = true;
  }
  if (w.FactorWord == 0) w.FactorWord = 1;
  w.EnterVar = -1;
  return rc;
}

#define PRIMINI_INSTANTIATE(R)                                              \
  template int primini_warm_start<R>(SolverModel*, const int*, double*);    \
  template int primini_bulk_pivots<R>(SimplexWork&, double*);              \
  template void primini_install_slack_basis<R>(SimplexWork&);
PRIMINI_INSTANTIATE(double)
PRIMINI_INSTANTIATE(Quad)
#undef PRIMINI_INSTANTIATE
