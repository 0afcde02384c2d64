// The quadratic simplex on the optimality (KKT) system (layout in qpsplxkkt.h).
//
// The method keeps a complementary basis and runs in one of two modes:
//   primal-feasible: the primal-type basics (x, s) stay within their bounds, which are
//     shifted outward where a value strays; a dual-type basic of the wrong sign is the
//     driving variable;
//   dual-feasible: the dual-type basics (d, w) keep their signs, a cost shift (on the
//     right-hand side, along the variable's own column, so only it moves) repairs a
//     stray one; a primal-type basic beyond a bound drives.
// A step brings in the complement of the driving variable; when another basic variable
// blocks, it leaves and its complement enters next (the pair stays open) until the
// driving variable reaches its bound and leaves, or complementarity returns. A mode
// ends when pricing finds no driving variable; with shifts in force they are removed
// (`unshift`) and the other mode starts, without shifts the point is optimal.
//
// Phases of a run: install and factor the start; pick the mode the start is feasible
// for; per iteration: price or continue the pair, form the entering column, ratio test
// (two passes, bounds relaxed by FeasTol first, then the largest entry among the ties),
// step, pivot or bound flip, shifts; refactor every kRefactorEvery updates.
//
// The basis is factored by the simplex layer's sparse LU on a work area whose matrix is
// the KKT system (its structurals x and w, its logicals d and s), updated by the layer's
// Forrest-Tomlin update and refactorized when the layer's rule says so; a dense LU with
// product-form updates stays for comparison in tests. The work area carries this run's
// QpState, so that a basis the LU finds dependent ends the factorization instead of
// being repaired by logicals, which would break the complementary pairs.
//
// Pricing keeps a candidate list with a threshold (only the basic variables a step
// moved are scored again); a history of recent pivots catches a periodic pattern and
// perturbs it away.
#include "lp/qpsplxkkt.h"
#include "lp/qpsplx.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "model/attrget.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_numeric.h"
#include "runtime/status.h"
#include "runtime/timer.h"
#include "simplex/fbtran.h"
#include "simplex/lufac.h"
#include "simplex/qpstate.h"
#include "simplex/real.h"
#include "simplex/updbas.h"
#include "simplex/work.h"

namespace {

// Product-form updates kept before the basis is factored afresh.
constexpr int kRefactorEvery = 50;
// Column entries below this magnitude take no part in the ratio test.
constexpr double kPivotTol = 1e-9;
// A basis pivot below this share of the largest entry of its column counts as singular.
constexpr double kSingularPivot = 1e-11;
// Margin of the crash's minimiser test and of its bound-move estimate.
constexpr double kCrashMargin = 1e-10;
// A driving variable this close to the bound it is brought to has reached it.
constexpr double kDrivingMargin = 1e-10;
// A column whose bounds are this close is fixed: it never enters, its partner is free.
constexpr double kFixedRange = 1e-10;
// Mode switches allowed before the run ends NUMERIC.
constexpr int kMaxModeSwitches = 50;
// Iterations allowed per variable of the KKT system before the run counts as stalled.
constexpr int kStallPerVar = 60;
// Column entries at or below this magnitude take no part in the sensitivity steps.
constexpr double kSaZero = 1e-10;
// Values beyond this size with a residual above 1 mean a numerically bad basis.
constexpr double kHugeValue = 1e20;
// A residual of the optimality system above this share of its row's terms at an optimal
// end asks for 128 bits (when allowed).
constexpr double kResidualShare = 1e-9;
// Steps per stall check, and the share of zero steps that counts as stalling.
constexpr int kStallWindow = 50;
constexpr double kStallShare = 0.9;
// First relative size of a perturbation (tripled after each while small).
constexpr double kPerturbBase = 1e-7;
// Relative size of the random part of a shift: the factor is 1 + this x u, u in [0, 1).
constexpr double kShiftRandom = 1e-3;
// A candidate stays listed while its score is at least this share of the threshold.
constexpr double kThresholdKeep = 0.99999999999999;
// The threshold when a full scan found nothing to price.
constexpr double kThresholdFloor = 1e-13;
// Divisors of the largest score that give the next threshold: with few candidates
// against the entering column's nonzeros, and otherwise.
constexpr double kThresholdShareFew = 1e5;
constexpr double kThresholdShareMany = 1e3;
// Pivots kept in the history: this many, or twice the variables of a work area column
// count when larger; periods up to kMaxCyclePeriod are looked for.
constexpr int kHistoryMin = 100;
constexpr int kMaxCyclePeriod = 32;
// Repeats of a periodic pattern before the run perturbs.
constexpr int kCycleLimit = 30;
// Signature flags of a pivot in the history: made without a driving variable, and the
// first pivot of a run.
constexpr int kPivotUndriven = 20;
constexpr int kPivotFirst = 2000;
// Update limit of the sparse factor without QUOR_PAR_LUINTERVAL: the system's size to
// this power, at least kMinLuInterval.
constexpr double kLuIntervalPower = 0.7;
constexpr int kMinLuInterval = 20;
// Work weight of the factor's kernels, and the power of the size that sets the minimum
// update count of the refactorization rule.
constexpr double kFactorWorkWeight = 1.3;
constexpr double kRowsPower = 0.45;
// updbas_update_factor: refactorize and call again; the factorization succeeded only
// when repeated (a success).
constexpr int kUpdateAgain = 1;
constexpr int kFactorRepeated = 10014;
// The factor's request word that asks for a refactorization (and a recheck).
constexpr int kFactorWordRefactor = 4;

// Places of a nonbasic primal-type variable.
enum NbPlace : signed char { kAtLower = -1, kAtUpper = -2, kInside = -3 };

}  // namespace

void qpsplx_read_data(SolverModel* model, QpData& q) {
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  q.n = n;
  q.m = m;
  q.sense = d->ObjSense;
  q.objcon = d->ObjSense * d->ObjCon;
  q.inf = mparam_inf_bound(model->Env);
  q.c.assign(static_cast<std::size_t>(n) + 1, 0.0);
  q.lo.assign(static_cast<std::size_t>(n + m) + 1, 0.0);
  q.up.assign(static_cast<std::size_t>(n + m) + 1, 0.0);
  q.b.assign(static_cast<std::size_t>(m) + 1, 0.0);
  q.rsense.assign(static_cast<std::size_t>(m) + 1, '<');
  attrget_obj(model, 0, n, nullptr, q.c.data());
  for (int j = 0; j < n; ++j) q.c[static_cast<std::size_t>(j)] *= q.sense;
  attrget_lb(model, 0, n, nullptr, q.lo.data());
  attrget_ub(model, 0, n, nullptr, q.up.data());
  attrget_rhs(model, 0, m, nullptr, q.b.data());
  for (int i = 0; i < m; ++i) {
    const char s = d->Sense[i];
    q.rsense[static_cast<std::size_t>(i)] = s;
    const std::size_t k = static_cast<std::size_t>(n + i);
    q.lo[k] = s == '>' ? -kSolverInfinity : 0.0;
    q.up[k] = s == '<' ? kSolverInfinity : 0.0;
  }
  const std::int64_t nnz = n > 0 ? d->ColStart[n - 1] + d->ColLen[n - 1] : 0;
  q.beg.assign(static_cast<std::size_t>(n) + 1, 0);
  q.ind.reserve(static_cast<std::size_t>(nnz) + 1);
  q.val.reserve(static_cast<std::size_t>(nnz) + 1);
  for (int j = 0; j < n; ++j) {
    q.beg[static_cast<std::size_t>(j)] = static_cast<std::int64_t>(q.ind.size());
    for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e) {
      const double v = attrget_coef(d, j, e);
      if (v == 0.0) continue;
      q.ind.push_back(d->RowIndex[e]);
      q.val.push_back(v);
    }
  }
  q.beg[static_cast<std::size_t>(n)] = static_cast<std::int64_t>(q.ind.size());
  // S: a diagonal term gives S_jj = v, an off-diagonal one v/2 on both sides; terms are
  // summed per column by a counting pass.
  EnvVector<std::int64_t> cnt(static_cast<std::size_t>(n) + 1, 0, EnvAllocator<std::int64_t>(model->Env));
  for (int k = 0; k < d->NumQNZs; ++k) {
    ++cnt[static_cast<std::size_t>(d->QCol[k])];
    if (d->QRow[k] != d->QCol[k]) ++cnt[static_cast<std::size_t>(d->QRow[k])];
  }
  q.hbeg.assign(static_cast<std::size_t>(n) + 1, 0);
  for (int j = 0; j < n; ++j)
    q.hbeg[static_cast<std::size_t>(j) + 1] = q.hbeg[static_cast<std::size_t>(j)] + cnt[static_cast<std::size_t>(j)];
  q.hind.assign(static_cast<std::size_t>(q.hbeg[static_cast<std::size_t>(n)]) + 1, 0);
  q.hval.assign(static_cast<std::size_t>(q.hbeg[static_cast<std::size_t>(n)]) + 1, 0.0);
  EnvVector<std::int64_t> pos(q.hbeg.begin(), q.hbeg.end(), EnvAllocator<std::int64_t>(model->Env));
  const auto negated = [d](int j) { return d->NegatedCols == 1 && d->ColNegated && d->ColNegated[j] == 1; };
  for (int k = 0; k < d->NumQNZs; ++k) {
    const int r = d->QRow[k], c = d->QCol[k];
    double v = d->QVal[k];
    if (d->ColScale) v /= d->ColScale[r] * d->ColScale[c] * d->ObjScale;
    if (negated(r) != negated(c)) v = -v;
    const auto put = [&](int col, int row, double x) {
      const std::size_t p = static_cast<std::size_t>(pos[static_cast<std::size_t>(col)]++);
      q.hind[p] = row;
      q.hval[p] = x;
    };
    if (r == c) {
      put(c, r, v);
    } else {
      put(c, r, 0.5 * v);
      put(r, c, 0.5 * v);
    }
  }
}

int qpsplx_crash(SolverEnv* env, const QpData& q, double feastol, int* stat, bool* infeasible) {
  const int n = q.n, m = q.m;
  *infeasible = false;
  try {
    // The optimality rows' values d = c + S x of the start (all multipliers 0).
    EnvVector<double> dval(q.c.begin(), q.c.begin() + n, EnvAllocator<double>(env));
    EnvVector<double> xval(static_cast<std::size_t>(n) + 1, 0.0, EnvAllocator<double>(env));
    EnvVector<char> diag(static_cast<std::size_t>(n) + 1, 0, EnvAllocator<char>(env));
    for (int j = 0; j < n; ++j) {
      const std::size_t u = static_cast<std::size_t>(j);
      const std::int64_t b = q.hbeg[u], e = q.hbeg[u + 1];
      if (e - b == 1) {
        if (q.hind[static_cast<std::size_t>(b)] == j) diag[u] = 1;
        else log_printf(env, "QP simplex PSD WARNING: 0 diagonal and off-diagonal nonzeros\n");
      }
    }
    for (int j = 0; j < n; ++j) {
      const std::size_t u = static_cast<std::size_t>(j);
      const bool hl = q.finite_lo(j), hu = q.finite_up(j);
      if (hl && hu && q.lo[u] > q.up[u] + feastol) {
        *infeasible = true;
        return 0;
      }
    }
    for (int j = 0; j < n; ++j) {
      const std::size_t u = static_cast<std::size_t>(j);
      const bool hl = q.finite_lo(j), hu = q.finite_up(j);
      const double lo = q.lo[u], up = q.up[u];
      double x = 0.0;
      if (diag[u]) {
        const double g = q.hval[static_cast<std::size_t>(q.hbeg[u])];
        const double h = g > 0 ? -q.c[u] / g : (q.c[u] > 0 ? -q.inf : q.inf);
        if (hl && h < lo + kCrashMargin) stat[j] = -1, x = lo;
        else if (hu && h > up - kCrashMargin) stat[j] = -2, x = up;
        else if (g > 0) stat[j] = 0, x = h;
        else stat[j] = hl ? -1 : hu ? -2 : -3, x = hl ? lo : hu ? up : 0.0;
      } else if (!hl && !hu) {
        stat[j] = -3;
      } else if (!hl) {
        stat[j] = -2, x = up;
      } else if (!hu) {
        stat[j] = -1, x = lo;
      } else if (up - lo < feastol) {
        stat[j] = -1, x = lo;
      } else if (std::fabs(up) > std::fabs(lo)) {
        stat[j] = -1, x = lo;
      } else {
        stat[j] = -2, x = up;
      }
      xval[u] = x;
      if (x != 0.0)
        for (std::int64_t e = q.hbeg[u]; e < q.hbeg[u + 1]; ++e)
          dval[static_cast<std::size_t>(q.hind[static_cast<std::size_t>(e)])] +=
              q.hval[static_cast<std::size_t>(e)] * x;
    }
    // The sign row k's value asks for from its column's place: its infeasibility.
    const auto infeas = [&](int k, double v) {
      const int s = stat[k];
      const std::size_t u = static_cast<std::size_t>(k);
      if (s == 0) return 0.0;
      if (q.finite_lo(k) && q.finite_up(k) && q.up[u] - q.lo[u] < feastol) return 0.0;
      if (s == -1) return std::max(0.0, -v);
      if (s == -2) return std::max(0.0, v);
      return std::fabs(v);
    };
    // A column at one of two finite bounds moves to the other when the exact change of
    // the rows' infeasibility sum (its own row's sign turns too) is not positive.
    for (int j = 0; j < n; ++j) {
      const std::size_t u = static_cast<std::size_t>(j);
      if (diag[u] || (stat[j] != -1 && stat[j] != -2) || !q.finite_lo(j) || !q.finite_up(j)) continue;
      if (q.up[u] - q.lo[u] < feastol) continue;
      const double delta = stat[j] == -1 ? q.up[u] - q.lo[u] : q.lo[u] - q.up[u];
      double change = -infeas(j, dval[u]);
      bool ownTouched = false;
      for (std::int64_t e = q.hbeg[u]; e < q.hbeg[u + 1]; ++e) {
        const int k = q.hind[static_cast<std::size_t>(e)];
        const double nv = dval[static_cast<std::size_t>(k)] + q.hval[static_cast<std::size_t>(e)] * delta;
        if (k == j) {
          ownTouched = true;
          continue;
        }
        change += infeas(k, nv) - infeas(k, dval[static_cast<std::size_t>(k)]);
      }
      double ownNew = dval[u];
      if (ownTouched)
        for (std::int64_t e = q.hbeg[u]; e < q.hbeg[u + 1]; ++e)
          if (q.hind[static_cast<std::size_t>(e)] == j) ownNew += q.hval[static_cast<std::size_t>(e)] * delta;
      const int old = stat[j];
      stat[j] = old == -1 ? -2 : -1;
      change += infeas(j, ownNew);
      if (!(change < kCrashMargin)) {
        stat[j] = old;
        continue;
      }
      for (std::int64_t e = q.hbeg[u]; e < q.hbeg[u + 1]; ++e)
        dval[static_cast<std::size_t>(q.hind[static_cast<std::size_t>(e)])] +=
            q.hval[static_cast<std::size_t>(e)] * delta;
    }
    for (int i = 0; i < m; ++i) stat[n + i] = 0;
    return 0;
  } catch (const std::bad_alloc&) {
    return QRX_ERROR_OUT_OF_MEMORY;
  }
}

bool qpsplx_log_due(double iters, double last, double interval, bool refactored, double now, double lastTime,
                    double displaySeconds) {
  if (interval > 0) return iters - last >= interval;
  return refactored && iters - last >= 100 && now - lastTime >= displaySeconds;
}

namespace {

// The state of one run: the basis, values, working bounds and right-hand side, the
// factor (sparse on its work area, or dense with its update file), the pair in
// progress, the pricing and cycling state and the counters.
template <class Real>
class KktSimplex {
 public:
  KktSimplex(SolverEnv* env, const QpData& q, const QpRunControl& ctl)
      : env_(env), q_(q), ctl_(ctl), n_(q.n), m_(q.m), N_(q.n + q.m), dense_(ctl.DenseFactor),
        head_(EnvAllocator<int>(env)), pos_(EnvAllocator<int>(env)), place_(EnvAllocator<signed char>(env)),
        val_(EnvAllocator<Real>(env)), rhs_(EnvAllocator<Real>(env)), lo_(EnvAllocator<double>(env)),
        up_(EnvAllocator<double>(env)), lu_(EnvAllocator<Real>(env)), perm_(EnvAllocator<int>(env)),
        col_(EnvAllocator<Real>(env)), tmp_(EnvAllocator<Real>(env)), alpha_(EnvAllocator<Real>(env)),
        alist_(EnvAllocator<int>(env)), etaPos_(EnvAllocator<int>(env)),
        etaStart_(EnvAllocator<std::int64_t>(env)), etaIdx_(EnvAllocator<int>(env)), etaVal_(EnvAllocator<Real>(env)),
        rbeg_(EnvAllocator<std::int64_t>(env)), wcol_(EnvAllocator<int>(env)), wval_(EnvAllocator<double>(env)),
        kcs_(EnvAllocator<std::int64_t>(env)), kcl_(EnvAllocator<int>(env)), kri_(EnvAllocator<int>(env)),
        kcv_(EnvAllocator<double>(env)), inIdx_(EnvAllocator<int>(env)), outIdx_(EnvAllocator<int>(env)),
        inVal_(EnvAllocator<Real>(env)), outVal_(EnvAllocator<Real>(env)), qs_(env) {
    const std::size_t N = static_cast<std::size_t>(N_);
    head_.assign(N + 1, -1);
    pos_.assign(2 * N + 1, -1);
    place_.assign(N + 1, kAtLower);
    val_.assign(2 * N + 1, Real(0));
    rhs_.assign(N + 1, Real(0));
    lo_.assign(q.lo.begin(), q.lo.end());
    up_.assign(q.up.begin(), q.up.end());
    col_.assign(N + 1, Real(0));
    tmp_.assign(N + 1, Real(0));
    alpha_.assign(N + 1, Real(0));
    alist_.assign(N + 1, 0);
    qs_.Listed.assign(2 * N + 1, 0);
    qs_.HistoryCap = std::max(kHistoryMin, 2 * N_);
    qs_.History.assign(static_cast<std::size_t>(qs_.HistoryCap), 0);
    reset_rhs();
    // The rows of each constraint by column of A transposed: w_i's optimality entries.
    build_row_copy();
    if (!dense_) build_work();
  }
  KktSimplex(const KktSimplex&) = delete;
  KktSimplex& operator=(const KktSimplex&) = delete;
  ~KktSimplex() { release_work(); }

  // Installs the statuses; false when they give no nonsingular basis.
  bool install(const int* stat, const double* x0) {
    int p = 0;
    for (int k = 0; k < N_; ++k) {
      const int code = stat[k];
      const std::size_t u = static_cast<std::size_t>(k);
      if (code == 0) {
        set_basic(k, p++);
        place_[u] = kInside;
        continue;
      }
      set_basic(k + N_, p++);
      const bool hl = q_.finite_lo(k), hu = q_.finite_up(k);
      if (code == -1 && hl) place_[u] = kAtLower, val_[u] = Real(lo_[u]);
      else if (code == -2 && hu) place_[u] = kAtUpper, val_[u] = Real(up_[u]);
      else if (code == -3 || (!hl && !hu)) {
        place_[u] = kInside;
        double v = k < n_ && x0 && std::fabs(x0[k]) < q_.inf ? x0[k] : 0.0;
        if (hl) v = std::max(v, lo_[u]);
        if (hu) v = std::min(v, up_[u]);
        val_[u] = Real(v);
        if (hl && v <= lo_[u]) place_[u] = kAtLower;
        else if (hu && v >= up_[u]) place_[u] = kAtUpper;
      } else if (hl) place_[u] = kAtLower, val_[u] = Real(lo_[u]);
      else place_[u] = kAtUpper, val_[u] = Real(up_[u]);
    }
    return p == N_ && refactor();
  }

  // Runs to a final status.
  QpRunResult run() {
    QpRunResult res;
    mode_ = choose_mode();
    shift_all();
    const double stall = static_cast<double>(kStallPerVar) * (2.0 * N_ + 10);
    // The marks start one interval back, so the first pass on the factor that install
    // has just made prints a line, also for a run that needs no pivot.
    logMark_ = -(ctl_.LogInterval > 0 ? ctl_.LogInterval : 100.0);
    logTime_ = now() - ctl_.DisplaySeconds;
    maybe_log(res, true);
    for (;;) {
      if (iters_ + ctl_.PriorIters >= ctl_.IterLimit) return finish(res, kStatusIterLimit);
      if (ctl_.Timer)
        if (int s = misc_check_limits(env_, ctl_.Timer); s != 0) return finish(res, s);
      if (ctl_.InjectQuadSwitchAt >= 0 && !real_is_quad<Real> && iters_ >= ctl_.InjectQuadSwitchAt)
        return finish(res, kQpsplxSwitchToQuad);
      if (iters_ > stall || switches_ > kMaxModeSwitches) return finish(res, numeric_end());
      if (refactor_due()) {
        if (!refactor()) return finish(res, numeric_end());
        shift_all();
        maybe_log(res, true);
      }
      int enter = next_;
      next_ = -1;
      if (enter < 0) {
        driving_ = -1;
        const int drv = price();
        if (drv < 0) {
          if (updates_ > 0) {
            // Confirm on a fresh factor.
            if (!refactor()) return finish(res, numeric_end());
            shift_all();
            if (price() >= 0) continue;
          }
          if (!shifted()) {
            const int status = closing_check();
            // The optimum beyond the cutoff (minimisation form, without the constant).
            return finish(res, status == kStatusOptimal && objective() > Real(ctl_.Cutoff) ? kStatusCutoff : status);
          }
          unshift();
          continue;
        }
        driving_ = drv;
        enter = partner(drv);
      }
      const int outcome = step(enter);
      if (outcome != 0) {
        if (outcome == kRetry) continue;
        return finish(res, outcome);
      }
      iters_ += 1;
      if (++window_ >= kStallWindow) {
        // Mostly degenerate steps: the kept class is perturbed (removed with the shifts).
        if (degenerate_ > kStallShare * window_ && !perturb()) return finish(res, numeric_end());
        window_ = degenerate_ = 0;
      }
      if (qs_.CycleCount > kCycleLimit) {
        // A pivot pattern repeats: perturbing breaks the ties that make it go round.
        qs_.CycleCount = 0;
        if (!perturb()) return finish(res, numeric_end());
      }
      if (shiftAll_) shift_all();
      else shift_touched();
      shiftAll_ = false;
      maybe_log(res, false);
    }
  }

  bool is_basic(int k) const { return pos_[static_cast<std::size_t>(k)] >= 0; }
  double value(int k) const { return static_cast<double>(val_[static_cast<std::size_t>(k)]); }
  int place(int p) const { return place_[static_cast<std::size_t>(p)]; }
  int dual_of(int p) const { return p + N_; }

  // The largest decrease and increase (each >= 0, INF when unlimited) of nonbasic
  // variable k before a basic variable reaches a bound: primal-type basics their own,
  // dual-type basics the sign range their partner's place gives ([0, INF] at lower,
  // [-INF, 0] at upper, [0, 0] inside, unlimited when fixed).
  void column_step(int k, double inf, double* down, double* up) {
    Real* alpha = col_.data();
    std::fill(alpha, alpha + N_, Real(0));
    each_entry(k, [&](int row, double a) { alpha[row] += Real(a); });
    ftran(alpha);
    double dn = inf, upv = inf;
    for (int p = 0; p < N_; ++p) {
      const double a = static_cast<double>(alpha[p]);
      if (std::fabs(a) <= kSaZero) continue;
      const int b = head_[static_cast<std::size_t>(p)];
      const double x = static_cast<double>(val_[static_cast<std::size_t>(b)]);
      double l = -inf, u = inf;
      if (primal_type(b)) {
        if (q_.finite_lo(b)) l = q_.lo[static_cast<std::size_t>(b)];
        if (q_.finite_up(b)) u = q_.up[static_cast<std::size_t>(b)];
      } else {
        const int sg = dual_sign(b);
        if (sg == 1 || sg == 0) l = 0;
        if (sg == -1 || sg == 0) u = 0;
      }
      // x_B moves by -alpha per unit increase of k.
      if (a > 0) {
        if (l > -inf) upv = std::min(upv, (x - l) / a);
        if (u < inf) dn = std::min(dn, (u - x) / a);
      } else {
        if (u < inf) upv = std::min(upv, (x - u) / a);
        if (l > -inf) dn = std::min(dn, (l - x) / a);
      }
    }
    *down = std::max(0.0, dn);
    *up = std::max(0.0, upv);
  }

  // The result in the caller's units and signs.
  void result(QpSolution* r) const {
    const double s = q_.sense;
    for (int j = 0; j < n_; ++j) {
      const std::size_t u = static_cast<std::size_t>(j);
      r->X[j] = static_cast<double>(val_[u]);
      const double rc = pos_[u] >= 0 ? 0.0 : s * static_cast<double>(val_[u + static_cast<std::size_t>(N_)]);
      r->RC[j] = rc == 0.0 ? 0.0 : rc;
      r->VBasis[j] = pos_[u] >= 0 ? 0 : place_[u];
    }
    for (int i = 0; i < m_; ++i) {
      const std::size_t u = static_cast<std::size_t>(n_ + i);
      r->Slack[i] = static_cast<double>(val_[u]);
      // y = -w.
      const double pi = -s * static_cast<double>(val_[u + static_cast<std::size_t>(N_)]);
      r->Pi[i] = pi == 0.0 ? 0.0 : pi;
      r->CBasis[i] = pos_[u] >= 0 ? 0 : -1;
    }
    r->ObjVal = s * static_cast<double>(objective()) + q_.objcon;
  }

 private:
  enum Mode : int { kPrimalMode = 0, kDualMode = 1 };
  // A step that ends without a pivot and is to be chosen again.
  static constexpr int kRetry = -1;

  int partner(int k) const { return k < N_ ? k + N_ : k - N_; }
  bool primal_type(int k) const { return k < N_; }
  // A range below the feasibility tolerance still lets the column move: held at one
  // end, a column of a row with large coefficients leaves the row beyond its tolerance.
  bool fixed(int p) const {
    const std::size_t u = static_cast<std::size_t>(p);
    return q_.finite_lo(p) && q_.finite_up(p) && q_.up[u] - q_.lo[u] <= kFixedRange;
  }

  void set_basic(int k, int p) {
    head_[static_cast<std::size_t>(p)] = k;
    pos_[static_cast<std::size_t>(k)] = p;
  }

  void reset_rhs() {
    for (int j = 0; j < n_; ++j) rhs_[static_cast<std::size_t>(j)] = Real(q_.c[static_cast<std::size_t>(j)]);
    for (int i = 0; i < m_; ++i) rhs_[static_cast<std::size_t>(n_ + i)] = Real(q_.b[static_cast<std::size_t>(i)]);
    costShifts_ = 0;
  }

  void build_row_copy() {
    // Column i of A transposed for w_i: (column j, a_ij) grouped by row i.
    EnvVector<std::int64_t> cnt(static_cast<std::size_t>(m_) + 2, 0, EnvAllocator<std::int64_t>(env_));
    for (int idx : q_.ind) ++cnt[static_cast<std::size_t>(idx) + 1];
    for (int i = 0; i < m_; ++i) cnt[static_cast<std::size_t>(i) + 1] += cnt[static_cast<std::size_t>(i)];
    rbeg_.assign(cnt.begin(), cnt.end());
    wcol_.assign(q_.ind.size() + 1, 0);
    wval_.assign(q_.ind.size() + 1, 0.0);
    for (int j = 0; j < n_; ++j)
      for (std::int64_t e = q_.beg[static_cast<std::size_t>(j)]; e < q_.beg[static_cast<std::size_t>(j) + 1]; ++e) {
        const std::size_t row = static_cast<std::size_t>(q_.ind[static_cast<std::size_t>(e)]);
        const std::size_t p = static_cast<std::size_t>(cnt[row]++);
        wcol_[p] = j;
        wval_[p] = q_.val[static_cast<std::size_t>(e)];
      }
  }

  // Calls f(row, value) for the entries of variable k's KKT column.
  template <class F>
  void each_entry(int k, F&& f) const {
    if (k < n_) {
      const std::size_t u = static_cast<std::size_t>(k);
      for (std::int64_t e = q_.hbeg[u]; e < q_.hbeg[u + 1]; ++e)
        f(q_.hind[static_cast<std::size_t>(e)], -q_.hval[static_cast<std::size_t>(e)]);
      for (std::int64_t e = q_.beg[u]; e < q_.beg[u + 1]; ++e)
        f(n_ + q_.ind[static_cast<std::size_t>(e)], q_.val[static_cast<std::size_t>(e)]);
    } else if (k < N_) {
      f(k, 1.0);
    } else if (k < N_ + n_) {
      f(k - N_, 1.0);
    } else {
      const int i = k - N_ - n_;
      for (std::int64_t e = rbeg_[static_cast<std::size_t>(i)]; e < rbeg_[static_cast<std::size_t>(i) + 1]; ++e)
        f(wcol_[static_cast<std::size_t>(e)], -wval_[static_cast<std::size_t>(e)]);
    }
  }

  Real& at(int i, int j) {
    return lu_[static_cast<std::size_t>(j) * static_cast<std::size_t>(N_) + static_cast<std::size_t>(i)];
  }

  // The work area's number of KKT variable k, and back (the map is its own inverse):
  // x_j and d_j keep their numbers (structural j, logical of optimality row j); s_i is
  // the logical of constraint row n + i, w_i the structural n + i.
  int work_var(int k) const {
    if (k >= n_ && k < N_) return k + N_;
    if (k >= N_ + n_) return k - N_;
    return k;
  }

  // The work area over the KKT matrix, column-wise over its structurals x and w with
  // repeated entries summed, and its factor of type Real.
  void build_work() {
    const std::size_t N = static_cast<std::size_t>(N_);
    kcs_.assign(N + 1, 0);
    kcl_.assign(N + 1, 0);
    EnvVector<int> at(N + 1, -1, EnvAllocator<int>(env_));
    kri_.clear();
    kcv_.clear();
    for (int c = 0; c < N_; ++c) {
      const std::int64_t first = static_cast<std::int64_t>(kri_.size());
      kcs_[static_cast<std::size_t>(c)] = first;
      each_entry(work_var(c), [&](int row, double a) {
        int& slot = at[static_cast<std::size_t>(row)];
        if (slot >= 0) {
          kcv_[static_cast<std::size_t>(slot)] += a;
          return;
        }
        slot = static_cast<int>(kri_.size());
        kri_.push_back(row);
        kcv_.push_back(a);
      });
      // Clear the marks and drop entries that summed to zero.
      std::int64_t keep = first;
      for (std::int64_t e = first; e < static_cast<std::int64_t>(kri_.size()); ++e) {
        at[static_cast<std::size_t>(kri_[static_cast<std::size_t>(e)])] = -1;
        if (kcv_[static_cast<std::size_t>(e)] == 0.0) continue;
        kri_[static_cast<std::size_t>(keep)] = kri_[static_cast<std::size_t>(e)];
        kcv_[static_cast<std::size_t>(keep++)] = kcv_[static_cast<std::size_t>(e)];
      }
      kri_.resize(static_cast<std::size_t>(keep));
      kcv_.resize(static_cast<std::size_t>(keep));
      kcl_[static_cast<std::size_t>(c)] = static_cast<int>(keep - first);
    }
    kcs_[N] = static_cast<std::int64_t>(kri_.size());
    kri_.push_back(0);
    kcv_.push_back(0.0);
    inIdx_.assign(N + 1, 0);
    outIdx_.assign(N + 1, 0);
    inVal_.assign(N + 1, Real(0));
    outVal_.assign(N + 1, Real(0));
    void* p = malloc_calloc(env_, 1, sizeof(SimplexWork));
    if (!p) throw std::bad_alloc();
    w_ = ::new (p) SimplexWork();
    SimplexWork& w = *w_;
    w.Env = env_;
    w.Rows = N_;
    w.Cols = N_;
    w.ColStart = kcs_.data();
    w.ColLen = kcl_.data();
    w.RowIndex = kri_.data();
    w.ColValue = kcv_.data();
    w.Nonzeros = kcs_[N];
    w.Precision = real_is_quad<Real> ? 1 : 0;
    w.ZeroTol = ctl_.ZeroTol;
    w.MarkowitzTol = std::sqrt(ctl_.MarkowitzTol);
    w.WorkFactor = kFactorWorkWeight;
    w.InfBound = q_.inf;
    w.SimplexAllocs = 1;
    w.LuInterval = ctl_.LuInterval > 0
                       ? ctl_.LuInterval
                       : std::max(kMinLuInterval, static_cast<int>(std::pow(static_cast<double>(N_), kLuIntervalPower)));
    w.RowsPow = static_cast<int>(std::pow(static_cast<double>(N_), kRowsPower));
    if constexpr (real_is_quad<Real>) w.QpStateQ = &qs_;
    else w.QpStateD = &qs_;
    if (lufac_alloc<Real>(w) != 0) {
      // A throwing constructor runs no destructor: the work area and the factor parts
      // already attached go here, before the state they point at is gone.
      release_work();
      throw std::bad_alloc();
    }
  }

  // Detaches this run's state from the work area and frees the area with its factor.
  void release_work() {
    if (!w_) return;
    w_->QpStateD = nullptr;
    w_->QpStateQ = nullptr;
    work_release(&w_);
  }

  // Runs the layer's factor call (an update, or a refactorization while FactorWord is
  // set) until it stops asking for another. True on success.
  bool factor_call() {
    double wk = 0;
    int rc;
    do rc = updbas_update_factor<Real>(*w_, &wk);
    while (rc == kUpdateAgain);
    w_->FactorWord = 0;
    kernelWork_ += wk;
    work(wk);
    if (rc == QRX_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
    return rc == 0 || rc == kFactorRepeated;
  }

  // The basis order after a sparse factorization (positions follow the factor's steps).
  void sync_header() {
    const BasisFactor<Real>& f = *w_->factor<Real>();
    for (int p = 0; p < N_; ++p) set_basic(work_var(f.Header[p]), p);
  }

  // Factors the basis afresh and recomputes the basic values. False when the basis is
  // singular.
  bool refactor() {
    ++refactors_;
    // Positions may change: the last step's column no longer names them.
    for (int k = 0; k < acount_; ++k) alpha_[static_cast<std::size_t>(alist_[static_cast<std::size_t>(k)])] = Real(0);
    acount_ = 0;
    shiftAll_ = true;
    if (dense_) return dense_refactor();
    BasisFactor<Real>& f = *w_->factor<Real>();
    for (int p = 0; p < N_; ++p) f.Header[p] = work_var(head_[static_cast<std::size_t>(p)]);
    w_->LeaveRow = -1;
    w_->FactorWord = kFactorWordRefactor;
    if (!factor_call()) return false;
    sync_header();
    updates_ = 0;
    recompute();
    return true;
  }

  // Whether the factor should be made afresh before the next step.
  bool refactor_due() {
    if (dense_) return updates_ >= kRefactorEvery;
    const BasisFactor<Real>& f = *w_->factor<Real>();
    if (f.UpdatesSinceFactor == 0) return false;
    return updbas_refactor_due(f.UpdatesSinceFactor, f.UpdateLimit, f.LNnz, f.UNnz, N_, f.SpikeNnzSum, f.UpdateNnz,
                               w_->RowsPow, *w_, &kernelWork_) != 0;
  }

  // Dense LU with row pivoting. False when the basis is singular.
  bool dense_refactor() {
    const std::size_t N = static_cast<std::size_t>(N_);
    lu_.assign(N * N + 1, Real(0));
    perm_.resize(N + 1);
    for (int p = 0; p < N_; ++p)
      each_entry(head_[static_cast<std::size_t>(p)], [&](int row, double v) { at(row, p) += Real(v); });
    for (int i = 0; i < N_; ++i) perm_[static_cast<std::size_t>(i)] = i;
    // Each column's largest entry before elimination: the scale its pivot is judged by.
    for (int c = 0; c < N_; ++c) {
      Real mx = 0;
      for (int r = 0; r < N_; ++r) mx = std::max(mx, real_abs(at(r, c)));
      tmp_[static_cast<std::size_t>(c)] = mx;
    }
    for (int c = 0; c < N_; ++c) {
      int piv = c;
      Real best = real_abs(at(c, c));
      for (int r = c + 1; r < N_; ++r) {
        const Real a = real_abs(at(r, c));
        if (a > best) best = a, piv = r;
      }
      if (!(best > Real(kSingularPivot) * tmp_[static_cast<std::size_t>(c)]) || best == Real(0)) return false;
      if (piv != c) {
        for (int j = 0; j < N_; ++j) std::swap(at(c, j), at(piv, j));
        std::swap(perm_[static_cast<std::size_t>(c)], perm_[static_cast<std::size_t>(piv)]);
      }
      const Real inv = Real(1) / at(c, c);
      Real* colc = &at(0, c);
      for (int r = c + 1; r < N_; ++r) {
        if (colc[r] == Real(0)) continue;
        colc[r] *= inv;
      }
      for (int j = c + 1; j < N_; ++j) {
        Real* cj = &at(0, j);
        const Real f = cj[c];
        if (f == Real(0)) continue;
        for (int r = c + 1; r < N_; ++r) cj[r] -= colc[r] * f;
      }
    }
    work(static_cast<double>(N_) * N_ * N_ / 3.0);
    etaPos_.clear();
    etaStart_.assign(1, 0);
    etaIdx_.clear();
    etaVal_.clear();
    updates_ = 0;
    recompute();
    return true;
  }

  // Copies a solve's result (by position) into the zeroed dense v; with list, the
  // positions it holds go there and the count is returned.
  int scatter(const SparseVector<Real>& out, Real* v, int* list) {
    int c = 0;
    if (out.Count < 0) {
      for (int i = 0; i < N_; ++i) {
        if (out.Value[i] == Real(0)) continue;
        v[i] = out.Value[i];
        if (list) list[c++] = i;
      }
      return c;
    }
    for (int k = 0; k < out.Count; ++k) {
      if (out.Value[k] == Real(0)) continue;
      v[out.Index[k]] = out.Value[k];
      if (list) list[c++] = out.Index[k];
    }
    return c;
  }

  // v := B^-1 v.
  void ftran(Real* v) {
    if (dense_) return dense_ftran(v);
    SparseVector<Real> in{0, inIdx_.data(), inVal_.data()};
    SparseVector<Real> out{0, outIdx_.data(), outVal_.data()};
    int c = 0;
    for (int i = 0; i < N_; ++i) {
      if (v[i] == Real(0)) continue;
      in.Index[c] = i;
      in.Value[c++] = v[i];
      v[i] = Real(0);
    }
    in.Count = c;
    double wk = 0;
    fbtran_ftran(*w_->factor<Real>(), in, out, 0, &wk);
    kernelWork_ += wk;
    work(wk);
    scatter(out, v, nullptr);
  }

  // alpha_ := B^-1 times the column of the entering variable e, its nonzero positions
  // in alist_; the sparse factor keeps the transform for the update.
  void ftran_entering(int e) {
    Real* alpha = alpha_.data();
    for (int k = 0; k < acount_; ++k) alpha[alist_[static_cast<std::size_t>(k)]] = Real(0);
    acount_ = 0;
    if (dense_) {
      each_entry(e, [&](int row, double a) { alpha[row] += Real(a); });
      dense_ftran(alpha);
      for (int p = 0; p < N_; ++p)
        if (alpha[p] != Real(0)) alist_[static_cast<std::size_t>(acount_++)] = p;
      return;
    }
    SparseVector<Real> in{0, inIdx_.data(), inVal_.data()};
    SparseVector<Real> out{0, outIdx_.data(), outVal_.data()};
    const int v = work_var(e);
    if (v >= N_) {
      in.Count = 1;
      in.Index[0] = v - N_;
      in.Value[0] = Real(1);
    } else {
      const std::int64_t b = kcs_[static_cast<std::size_t>(v)];
      const int len = kcl_[static_cast<std::size_t>(v)];
      for (int k = 0; k < len; ++k) {
        in.Index[k] = kri_[static_cast<std::size_t>(b + k)];
        in.Value[k] = Real(kcv_[static_cast<std::size_t>(b + k)]);
      }
      in.Count = len;
    }
    double wk = 0;
    fbtran_ftran(*w_->factor<Real>(), in, out, 1, &wk);
    kernelWork_ += wk;
    work(wk);
    acount_ = scatter(out, alpha, alist_.data());
  }

  // v := B^-1 v through the dense factor and its update file.
  void dense_ftran(Real* v) {
    Real* t = tmp_.data();
    for (int i = 0; i < N_; ++i) t[i] = v[perm_[static_cast<std::size_t>(i)]];
    for (int c = 0; c < N_; ++c) {
      const Real x = t[c];
      if (x == Real(0)) continue;
      const Real* colc = &at(0, c);
      for (int r = c + 1; r < N_; ++r) t[r] -= colc[r] * x;
    }
    for (int c = N_ - 1; c >= 0; --c) {
      if (t[c] == Real(0)) continue;
      const Real* colc = &at(0, c);
      t[c] /= colc[c];
      const Real x = t[c];
      for (int r = 0; r < c; ++r) t[r] -= colc[r] * x;
    }
    for (int i = 0; i < N_; ++i) v[i] = t[i];
    for (std::size_t e = 0; e < etaPos_.size(); ++e) {
      const int r = etaPos_[e];
      const Real x = v[r];
      if (x == Real(0)) continue;
      // Stored: the pivot's reciprocal at r, -alpha_i / alpha_r elsewhere.
      for (std::int64_t k = etaStart_[e]; k < etaStart_[e + 1]; ++k) {
        const int i = etaIdx_[static_cast<std::size_t>(k)];
        if (i == r) continue;
        v[i] += etaVal_[static_cast<std::size_t>(k)] * x;
      }
      for (std::int64_t k = etaStart_[e]; k < etaStart_[e + 1]; ++k)
        if (etaIdx_[static_cast<std::size_t>(k)] == r) v[r] = x * etaVal_[static_cast<std::size_t>(k)];
    }
    work(static_cast<double>(N_) * N_ + static_cast<double>(etaIdx_.size()));
  }

  // Basic values from the right-hand side and the nonbasic values.
  void recompute() {
    Real* v = col_.data();
    for (int i = 0; i < N_; ++i) v[i] = rhs_[static_cast<std::size_t>(i)];
    for (int k = 0; k < N_; ++k) {
      const std::size_t u = static_cast<std::size_t>(k);
      if (pos_[u] >= 0 || val_[u] == Real(0)) continue;
      const Real x = val_[u];
      each_entry(k, [&](int row, double a) { v[row] -= Real(a) * x; });
    }
    for (int k = N_; k < 2 * N_; ++k)
      if (pos_[static_cast<std::size_t>(k)] < 0) val_[static_cast<std::size_t>(k)] = Real(0);
    ftran(v);
    for (int p = 0; p < N_; ++p) {
      val_[static_cast<std::size_t>(head_[static_cast<std::size_t>(p)])] = v[p];
      v[p] = Real(0);
    }
    // Every basic value moved: the candidate list is built again by a full scan.
    reset_candidates();
  }

  // Infeasibility of a basic variable in the class the mode prices.
  Real primal_infeas(int p) const {
    const std::size_t u = static_cast<std::size_t>(p);
    const Real v = val_[u];
    if (q_.finite_lo(p) && v < Real(lo_[u])) return Real(lo_[u]) - v;
    if (q_.finite_up(p) && v > Real(up_[u])) return v - Real(up_[u]);
    return Real(0);
  }
  // The sign a basic dual-type r asks for: +1 (>= 0), -1 (<= 0), 0 (= 0), 2 (any).
  int dual_sign(int r) const {
    const int p = partner(r);
    if (fixed(p)) return 2;
    const signed char pl = place_[static_cast<std::size_t>(p)];
    if (pl == kAtLower) return 1;
    if (pl == kAtUpper) return -1;
    return 0;
  }
  Real dual_infeas(int r) const {
    const Real v = val_[static_cast<std::size_t>(r)];
    switch (dual_sign(r)) {
      case 1: return v < Real(0) ? -v : Real(0);
      case -1: return v > Real(0) ? v : Real(0);
      case 0: return real_abs(v);
      default: return Real(0);
    }
  }

  // The pricing score of basic variable k: its infeasibility when k is of the class
  // the mode prices and that exceeds the tolerance, else 0.
  Real score(int k) const {
    if (primal_type(k) == (mode_ == kPrimalMode)) return Real(0);
    const Real v = mode_ == kPrimalMode ? dual_infeas(k) : primal_infeas(k);
    return v > Real(mode_ == kPrimalMode ? ctl_.OptTol : ctl_.FeasTol) ? v : Real(0);
  }

  void reset_candidates() {
    for (int k : qs_.Candidates) qs_.Listed[static_cast<std::size_t>(k)] = 0;
    qs_.Candidates.clear();
    qs_.Threshold = 0;
  }

  // A basic variable a step moved joins the list when its score reached the threshold.
  void note_candidate(int k) {
    if (qs_.Listed[static_cast<std::size_t>(k)]) return;
    const Real sc = score(k);
    if (!(sc > Real(0)) || sc < Real(qs_.Threshold)) return;
    qs_.Listed[static_cast<std::size_t>(k)] = 1;
    qs_.Candidates.push_back(k);
  }

  // The driving variable: the best-scored candidate (the lowest index on ties) after
  // the list drops what fell below the threshold; with an empty list the threshold
  // falls tenfold and every position is scanned. -1 when nothing is infeasible.
  int price() {
    int best = -1;
    Real bestS = Real(0);
    const Real keep = Real(qs_.Threshold * kThresholdKeep);
    std::size_t kept = 0;
    for (const int k : qs_.Candidates) {
      const Real sc = pos_[static_cast<std::size_t>(k)] >= 0 ? score(k) : Real(0);
      if (!(sc > Real(0)) || sc < keep) {
        qs_.Listed[static_cast<std::size_t>(k)] = 0;
        continue;
      }
      qs_.Candidates[kept++] = k;
      if (sc > bestS || (sc == bestS && k < best)) bestS = sc, best = k;
    }
    qs_.Candidates.resize(kept);
    if (best < 0) {
      qs_.Threshold /= 10;
      for (int p = 0; p < N_; ++p) {
        const int k = head_[static_cast<std::size_t>(p)];
        const Real sc = score(k);
        if (!(sc > Real(0))) continue;
        if (sc > bestS || (sc == bestS && k < best)) bestS = sc, best = k;
        if (sc >= Real(qs_.Threshold) && !qs_.Listed[static_cast<std::size_t>(k)]) {
          qs_.Listed[static_cast<std::size_t>(k)] = 1;
          qs_.Candidates.push_back(k);
        }
      }
      if (best < 0) {
        qs_.Threshold = kThresholdFloor;
        return -1;
      }
      // None reached the threshold: the best alone is taken, its score the threshold.
      if (qs_.Candidates.empty()) qs_.Threshold = static_cast<double>(bestS);
    }
    const double largest = static_cast<double>(bestS);
    const bool few = acount_ > 0 && static_cast<int>(qs_.Candidates.size()) < acount_;
    const double next = largest / (few ? kThresholdShareFew : kThresholdShareMany);
    if (qs_.Threshold == 0 || qs_.Threshold >= largest || qs_.Threshold < next) qs_.Threshold = next;
    return best;
  }

  // Records a pivot in the history and counts a repeat when the latest pivots repeat
  // the ones before them with a fixed period.
  void record_pivot(int enter, int left, int code) {
    const std::uint64_t sig = static_cast<std::uint64_t>(enter) * 0x9E3779B97F4A7C15ULL ^
                              (static_cast<std::uint64_t>(left) + 1) * 0xC2B2AE3D27D4EB4FULL ^
                              static_cast<std::uint64_t>(code + 4096) * 0x165667B19E3779F9ULL;
    const long cap = qs_.HistoryCap;
    const auto at = [&](long t) -> std::uint64_t& { return qs_.History[static_cast<std::size_t>(t % cap)]; };
    const long t = qs_.HistoryCount++;
    at(t) = sig;
    const long stored = std::min(qs_.HistoryCount, cap);
    const long maxPeriod = std::min<long>(kMaxCyclePeriod, stored / 2);
    for (long P = 1; P <= maxPeriod; ++P) {
      if (at(t - P) != sig) continue;
      bool same = true;
      for (long k = 1; k < P && same; ++k) same = at(t - k) == at(t - P - k);
      if (same) {
        ++qs_.CycleCount;
        ++qs_.CyclesSeen;
        break;
      }
    }
  }

  // The mode the start is feasible for; the side's mode when it is neither (or both).
  Mode choose_mode() const {
    bool primalOk = true, dualOk = true;
    for (int p = 0; p < N_; ++p) {
      const int k = head_[static_cast<std::size_t>(p)];
      if (primal_type(k)) primalOk = primalOk && !(primal_infeas(k) > Real(ctl_.FeasTol));
      else dualOk = dualOk && !(dual_infeas(k) > Real(ctl_.OptTol));
    }
    if (primalOk != dualOk) return primalOk ? kPrimalMode : kDualMode;
    return ctl_.Side == 0 || primalOk ? kPrimalMode : kDualMode;
  }

  double rand_factor() { return 1.0 + kShiftRandom * misc_rand_double(&seed_); }

  // Shifts that keep the mode's class feasible: bounds of stray primal-type basics in
  // the primal-feasible mode, costs of stray dual-type basics in the dual-feasible one.
  void shift_all() {
    for (int p = 0; p < N_; ++p) shift_one(p);
  }
  // The same for the positions the last step moved.
  void shift_touched() {
    for (int t = 0; t < acount_; ++t) shift_one(alist_[static_cast<std::size_t>(t)]);
  }
  void shift_one(int p) {
    const double tol = ctl_.FeasTol;
    const int k = head_[static_cast<std::size_t>(p)];
    if (k == driving_) return;
    const std::size_t u = static_cast<std::size_t>(k);
    if (mode_ == kPrimalMode && primal_type(k)) {
      const double v = static_cast<double>(val_[u]);
      if (q_.finite_lo(k) && v < lo_[u] - tol) {
        lo_[u] -= rand_factor() * (lo_[u] - v + tol);
        ++boundShifts_;
      } else if (q_.finite_up(k) && v > up_[u] + tol) {
        up_[u] += rand_factor() * (v - up_[u] + tol);
        ++boundShifts_;
      }
    } else if (mode_ == kDualMode && !primal_type(k)) {
      const int sg = dual_sign(k);
      const Real v = val_[u];
      Real delta = 0;
      if ((sg == 1 || sg == 0) && v < Real(-tol)) delta = Real(rand_factor()) * (-v + Real(tol));
      else if ((sg == -1 || sg == 0) && v > Real(tol)) delta = -Real(rand_factor()) * (v + Real(tol));
      if (sg == 0 && delta != Real(0)) delta = -v;  // a zero sign asks for exactly 0
      if (delta == Real(0)) return;
      // rhs += delta x column(k): only k's value moves (its column is B's at its position).
      each_entry(k, [&](int row, double a) { rhs_[static_cast<std::size_t>(row)] += Real(a) * delta; });
      val_[u] += delta;
      ++costShifts_;
    }
  }

  bool shifted() const { return boundShifts_ > 0 || costShifts_ > 0; }

  // Widens the bounds of the primal-type basics (primal-feasible mode) or shifts the
  // costs of the dual-type basics into their feasible side (dual-feasible mode) by
  // random amounts of the perturbation base, so that ties between ratios break. False
  // when perturbations ran out.
  bool perturb() {
    if (++perturbations_ > std::max(30, N_)) return false;
    for (int p = 0; p < N_; ++p) {
      const int k = head_[static_cast<std::size_t>(p)];
      if (k == driving_) continue;
      const std::size_t u = static_cast<std::size_t>(k);
      const double qk = perturbBase_ * (1 + misc_rand_next(&seed_) % 500) / 500.0;
      if (mode_ == kPrimalMode && primal_type(k)) {
        if (q_.finite_lo(k)) lo_[u] -= qk * (1 + std::fabs(lo_[u]));
        if (q_.finite_up(k)) up_[u] += qk * (1 + std::fabs(up_[u]));
        ++boundShifts_;
      } else if (mode_ == kDualMode && !primal_type(k)) {
        const int sg = dual_sign(k);
        if (sg != 1 && sg != -1) continue;
        const Real delta = Real(sg * qk);
        each_entry(k, [&](int row, double a) { rhs_[static_cast<std::size_t>(row)] += Real(a) * delta; });
        val_[u] += delta;
        ++costShifts_;
      }
    }
    if (perturbBase_ < 1e-2) perturbBase_ *= 3;
    return true;
  }

  // Removes the shifts and switches the mode.
  void unshift() {
    for (int k = 0; k < N_; ++k) {
      const std::size_t u = static_cast<std::size_t>(k);
      lo_[u] = q_.lo[u];
      up_[u] = q_.up[u];
      if (pos_[u] >= 0) continue;
      if (place_[u] == kAtLower && q_.finite_lo(k)) val_[u] = Real(lo_[u]);
      else if (place_[u] == kAtUpper && q_.finite_up(k)) val_[u] = Real(up_[u]);
      else if (place_[u] == kInside) {
        // A value inside shifted bounds may lie beyond the true ones.
        if (q_.finite_lo(k) && val_[u] <= Real(lo_[u])) val_[u] = Real(lo_[u]), place_[u] = kAtLower;
        if (q_.finite_up(k) && val_[u] >= Real(up_[u])) val_[u] = Real(up_[u]), place_[u] = kAtUpper;
      }
    }
    boundShifts_ = 0;
    reset_rhs();
    recompute();
    mode_ = mode_ == kPrimalMode ? kDualMode : kPrimalMode;
    ++switches_;
    shift_all();
  }

  // The ratio bound of a basic variable k moving by delta per unit step: the step at
  // which it reaches the limit of its class in the mode (relaxed by tol), or a negative
  // value when it has none in that direction.
  Real bound_ratio(int k, Real delta, Real tol, bool* toUpper) const {
    const std::size_t u = static_cast<std::size_t>(k);
    const Real v = val_[u];
    if (primal_type(k)) {
      if (delta < Real(0) && q_.finite_lo(k)) {
        *toUpper = false;
        return std::max(Real(0), (v - (Real(lo_[u]) - tol)) / -delta);
      }
      if (delta > Real(0) && q_.finite_up(k)) {
        *toUpper = true;
        return std::max(Real(0), (Real(up_[u]) + tol - v) / delta);
      }
      return Real(-1);
    }
    const int sg = dual_sign(k);
    if (delta < Real(0) && (sg == 1 || sg == 0)) return std::max(Real(0), (v + tol) / -delta);
    if (delta > Real(0) && (sg == -1 || sg == 0)) return std::max(Real(0), (tol - v) / delta);
    return Real(-1);
  }

  // The driving variable's ratio: the step that takes it to the bound it violates, or
  // negative when it does not move toward it. One that already stands at that bound
  // (a bound flip of the entering variable may bring it there within rounding) leaves
  // at once whichever way it moves: else the rest of the pair could carry it past the
  // bound to the other side, where it lies beyond the bounds again.
  Real driving_ratio(Real delta, double* target) const {
    const int k = driving_;
    const std::size_t u = static_cast<std::size_t>(k);
    const Real v = val_[u];
    const Real margin = Real(kDrivingMargin);
    if (primal_type(k)) {
      if (q_.finite_lo(k) && v < Real(lo_[u]) - margin && delta > Real(0))
        return *target = lo_[u], (Real(lo_[u]) - v) / delta;
      if (q_.finite_up(k) && v > Real(up_[u]) + margin && delta < Real(0))
        return *target = up_[u], (v - Real(up_[u])) / -delta;
      if (real_abs(delta) <= Real(kPivotTol)) return Real(-1);
      if (q_.finite_lo(k) && real_abs(v - Real(lo_[u])) <= margin) return *target = lo_[u], Real(0);
      if (q_.finite_up(k) && real_abs(v - Real(up_[u])) <= margin) return *target = up_[u], Real(0);
      return Real(-1);
    }
    *target = 0.0;
    if (real_abs(v) <= margin) return real_abs(delta) > Real(kPivotTol) ? Real(0) : Real(-1);
    if (v < Real(0) && delta > Real(0)) return -v / delta;
    if (v > Real(0) && delta < Real(0)) return v / -delta;
    return Real(-1);
  }

  // The direction the entering variable may move in: +1, -1, or 0 when either.
  int own_direction(int e) const {
    if (primal_type(e)) {
      const signed char pl = place_[static_cast<std::size_t>(e)];
      if (fixed(e)) return 0;
      if (pl == kAtLower) return 1;
      if (pl == kAtUpper) return -1;
      return 0;
    }
    const int sg = dual_sign(e);
    return sg == 1 ? 1 : sg == -1 ? -1 : 0;
  }

  // One step with entering variable e. 0 done, kRetry to choose again, or a final status.
  int step(int e) {
    ftran_entering(e);
    Real* alpha = alpha_.data();
    const int* alist = alist_.data();
    const std::size_t ue = static_cast<std::size_t>(e);
    // Direction: the entering variable's own where it has one, else toward the
    // driving variable's bound (a free or superbasic variable first moves against its
    // partner's violation).
    int dir = own_direction(e);
    const int dpos = driving_ >= 0 ? pos_[static_cast<std::size_t>(driving_)] : -1;
    if (dir == 0) {
      Real need = 0;
      if (driving_ >= 0) {
        const Real dv = val_[static_cast<std::size_t>(driving_)];
        if (primal_type(driving_))
          need = q_.finite_lo(driving_) && dv < Real(lo_[static_cast<std::size_t>(driving_)]) ? Real(1) : Real(-1);
        else need = dv < Real(0) ? Real(1) : Real(-1);
      }
      // The driving variable moves by -alpha[dpos] per unit of e.
      if (dpos >= 0 && real_abs(alpha[dpos]) > Real(kPivotTol)) dir = -alpha[dpos] * need > Real(0) ? 1 : -1;
      else if (driving_ == partner(e) && driving_ >= 0) dir = need > Real(0) ? 1 : -1;
      else dir = 1;
      if (driving_ == partner(e) && !primal_type(driving_) && (dpos < 0 || real_abs(alpha[dpos]) <= Real(kPivotTol)))
        dir = val_[static_cast<std::size_t>(driving_)] > Real(0) ? -1 : 1;  // linear: against the slope
    }
    const Real tol = Real(ctl_.FeasTol);
    // Pass one: the limit with relaxed bounds.
    Real limit = Real(1e300);
    bool dummy = false;
    for (int t = 0; t < acount_; ++t) {
      const int p = alist[t];
      const Real a = alpha[p];
      if (real_abs(a) <= Real(kPivotTol) || p == dpos) continue;
      const int k = head_[static_cast<std::size_t>(p)];
      if (primal_type(k) != (mode_ == kPrimalMode)) continue;
      const Real r = bound_ratio(k, -Real(dir) * a, tol, &dummy);
      if (r >= Real(0)) limit = std::min(limit, r);
    }
    // The entering variable's own bound.
    Real ownRatio = Real(-1);
    if (primal_type(e)) {
      const Real v = val_[ue];
      if (dir > 0 && q_.finite_up(e)) ownRatio = std::max(Real(0), Real(up_[ue]) - v);
      if (dir < 0 && q_.finite_lo(e)) ownRatio = std::max(Real(0), v - Real(lo_[ue]));
    }
    double target = 0;
    // The driving variable's own row takes part with a hundredth of the pivot tolerance.
    const bool drvMoves = dpos >= 0 && real_abs(alpha[dpos]) > Real(kPivotTol) * Real(1e-2);
    const Real drvRatio = drvMoves ? driving_ratio(-Real(dir) * alpha[dpos], &target) : Real(-1);
    // Pass two: among the exact ratios within the limit, the largest entry leaves; the
    // driving variable wins when it is reached first.
    int leave = -1;
    bool toUpper = false;
    Real t = Real(0), bestA = Real(0);
    for (int i = 0; i < acount_; ++i) {
      const int p = alist[i];
      const Real a = alpha[p];
      if (real_abs(a) <= Real(kPivotTol) || p == dpos) continue;
      const int k = head_[static_cast<std::size_t>(p)];
      if (primal_type(k) != (mode_ == kPrimalMode)) continue;
      bool up = false;
      const Real r = bound_ratio(k, -Real(dir) * a, Real(0), &up);
      if (r < Real(0) || r > limit) continue;
      if (real_abs(a) > bestA) bestA = real_abs(a), leave = p, toUpper = up, t = r;
    }
    bool flip = false;
    if (drvRatio >= Real(0) && (leave < 0 || drvRatio <= t || drvRatio <= limit)) {
      if (!(ownRatio >= Real(0) && ownRatio < drvRatio)) {
        leave = dpos;
        t = drvRatio;
      } else {
        flip = true;
        t = ownRatio;
      }
    } else if (ownRatio >= Real(0) && (leave < 0 || ownRatio <= t)) {
      flip = true;
      t = ownRatio;
    }
    if (leave < 0 && !flip) {
      if (updates_ > 0 && !retried_) {
        retried_ = true;
        if (!refactor()) return numeric_end();
        next_ = e;
        return kRetry;
      }
      retried_ = false;
      if ((mode_ == kPrimalMode && boundShifts_ > 0) || (mode_ == kDualMode && costShifts_ > 0)) {
        // A ray over shifted bounds or costs proves nothing about the model's own (the
        // primal values move along it too, so the quadratic objective the shifted costs
        // change takes part): the shifts go and the other mode decides first.
        driving_ = -1;
        unshift();
        return kRetry;
      }
      // In the dual-feasible mode a ray that leaves the driving variable in place is a
      // proof in exact arithmetic; in double it is also how a nearly dependent basis
      // shows, whose primal values are not to be trusted: the run asks for 128 bits
      // when it may.
      const bool drivingStill = dpos < 0 || real_abs(alpha[dpos]) <= Real(kPivotTol);
      if (mode_ == kDualMode && drivingStill && ctl_.AllowQuadSwitch && !real_is_quad<Real>)
        return kQpsplxSwitchToQuad;
      // A ray: along it the objective falls without end (primal-feasible mode), or
      // the dual rises without end (dual-feasible mode).
      return mode_ == kPrimalMode ? kStatusUnbounded : kStatusInfeasible;
    }
    retried_ = false;
    // The step.
    if (t == Real(0)) ++degenerate_;
    const Real sd = Real(dir) * t;
    val_[ue] += sd;
    for (int i = 0; i < acount_; ++i) {
      const int p = alist[i];
      val_[static_cast<std::size_t>(head_[static_cast<std::size_t>(p)])] -= alpha[p] * sd;
    }
    work(static_cast<double>(acount_));
    int left;
    if (flip) {
      place_[ue] = dir > 0 ? kAtUpper : kAtLower;
      val_[ue] = Real(dir > 0 ? up_[ue] : lo_[ue]);
      left = e;
      // The partner's sign follows the new place: it is looked at with the moved ones.
      const int pp = pos_[static_cast<std::size_t>(partner(e))];
      if (pp >= 0 && acount_ < N_ && alpha[pp] == Real(0)) alist_[static_cast<std::size_t>(acount_++)] = pp;
    } else {
      left = head_[static_cast<std::size_t>(leave)];
      const std::size_t ul = static_cast<std::size_t>(left);
      if (left == driving_) {
        val_[ul] = Real(target);
        if (primal_type(left)) place_[ul] = q_.finite_lo(left) && target == lo_[ul] ? kAtLower : kAtUpper;
      } else if (primal_type(left)) {
        place_[ul] = toUpper ? kAtUpper : kAtLower;
        val_[ul] = Real(toUpper ? up_[ul] : lo_[ul]);
      } else {
        val_[ul] = Real(0);
      }
      const int code = (primal_type(left) ? place_[ul] : 0) + (driving_ < 0 ? kPivotUndriven : 0) +
                       (pivots_ == 0 ? kPivotFirst : 0);
      if (!pivot(leave, e)) return numeric_end();
      if (primal_type(e)) place_[ue] = kInside;
      ++pivots_;
      record_pivot(e, left, code);
    }
    for (int i = 0; i < acount_; ++i) note_candidate(head_[static_cast<std::size_t>(alist[i])]);
    // The pair: the complement of the variable that left enters next, unless the
    // driving variable left or complementarity is back.
    if (left == driving_) {
      driving_ = -1;
    } else {
      const int c = partner(left);
      if (pos_[static_cast<std::size_t>(c)] >= 0) driving_ = -1;
      else next_ = c;
    }
    return 0;
  }

  // Replaces the basic variable at position r by e (alpha_ its FTRANed column). False
  // when the factor cannot take the change and the new basis does not factor.
  bool pivot(int r, int e) {
    const int out = head_[static_cast<std::size_t>(r)];
    pos_[static_cast<std::size_t>(out)] = -1;
    set_basic(e, r);
    if (!dense_) {
      BasisFactor<Real>& f = *w_->factor<Real>();
      f.Header[r] = work_var(e);
      w_->LeaveRow = r;
      w_->FactorWord = 0;
      w_->bank<Real>().PivotCol.Count = acount_;
      double wk = 0;
      const int rc = updbas_update_factor<Real>(*w_, &wk);
      kernelWork_ += wk;
      work(wk);
      if (rc == kUpdateAgain) return refactor();  // the new basis, factored afresh
      if (rc == QRX_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
      if (rc != 0) return false;
      ++updates_;
      return true;
    }
    const Real* alpha = alpha_.data();
    const Real ar = alpha[r];
    etaPos_.push_back(r);
    for (int i = 0; i < N_; ++i) {
      if (alpha[i] == Real(0)) continue;
      etaIdx_.push_back(i);
      etaVal_.push_back(i == r ? Real(1) / ar : -alpha[i] / ar);
    }
    etaStart_.push_back(static_cast<std::int64_t>(etaIdx_.size()));
    ++updates_;
    return true;
  }

  Real objective() const {
    Real s = 0, h = 0;
    for (int j = 0; j < n_; ++j) {
      const Real x = val_[static_cast<std::size_t>(j)];
      if (x == Real(0)) continue;
      s += Real(q_.c[static_cast<std::size_t>(j)]) * x;
      for (std::int64_t e = q_.hbeg[static_cast<std::size_t>(j)]; e < q_.hbeg[static_cast<std::size_t>(j) + 1]; ++e)
        h += Real(q_.hval[static_cast<std::size_t>(e)]) * x *
             val_[static_cast<std::size_t>(q_.hind[static_cast<std::size_t>(e)])];
    }
    return s + Real(0.5) * h;
  }

  // The closing check of an optimal end: the residuals of the optimality system at the
  // point, against the size of its terms. A point that misses them in double asks for
  // 128 bits when that is allowed; very large values that miss them badly are a
  // numerically bad basis.
  int closing_check() {
    EnvVector<double> res(static_cast<std::size_t>(N_) + 1, 0.0, EnvAllocator<double>(env_));
    EnvVector<double> size(static_cast<std::size_t>(N_) + 1, 0.0, EnvAllocator<double>(env_));
    for (int i = 0; i < N_; ++i) {
      res[static_cast<std::size_t>(i)] = static_cast<double>(rhs_[static_cast<std::size_t>(i)]);
      size[static_cast<std::size_t>(i)] = std::fabs(res[static_cast<std::size_t>(i)]);
    }
    double primalMax = 0, dualMax = 0;
    for (int k = 0; k < 2 * N_; ++k) {
      const double v = static_cast<double>(val_[static_cast<std::size_t>(k)]);
      if (v == 0.0) continue;
      (primal_type(k) ? primalMax : dualMax) = std::max(primal_type(k) ? primalMax : dualMax, std::fabs(v));
      each_entry(k, [&](int row, double a) {
        res[static_cast<std::size_t>(row)] -= a * v;
        size[static_cast<std::size_t>(row)] += std::fabs(a * v);
      });
    }
    double primalViol = 0, dualViol = 0, rel = 0;
    for (int i = 0; i < N_; ++i) {
      const double r = std::fabs(res[static_cast<std::size_t>(i)]);
      (i < n_ ? dualViol : primalViol) = std::max(i < n_ ? dualViol : primalViol, r);
      rel = std::max(rel, r / (1 + size[static_cast<std::size_t>(i)]));
    }
    if (primalMax > kHugeValue && primalViol > 1) {
      log_printf(env_, "Numeric error: very large primal solution due to numerically bad basis matrix\n");
      return numeric_end();
    }
    if (dualMax > kHugeValue && dualViol > 1) {
      log_printf(env_, "Numeric error: very large dual solution due to numerically bad basis matrix\n");
      return numeric_end();
    }
    if (rel > kResidualShare && ctl_.AllowQuadSwitch && !real_is_quad<Real>) return kQpsplxSwitchToQuad;
    return kStatusOptimal;
  }

  int numeric_end() const { return ctl_.AllowQuadSwitch && !real_is_quad<Real> ? kQpsplxSwitchToQuad : kStatusNumeric; }

  double now() const { return ctl_.Clock ? ctl_.Clock(ctl_.ClockCtx) : 0.0; }

  void maybe_log(QpRunResult& res, bool refactored) {
    if (ctl_.LogLevel <= 0) return;
    const double it = iters_ + ctl_.PriorIters;
    const double t = now();
    if (!qpsplx_log_due(it, logMark_, ctl_.LogInterval, refactored, t, logTime_, ctl_.DisplaySeconds)) return;
    const double unit = ctl_.LogInterval > 0 ? ctl_.LogInterval : 100.0;
    logMark_ = std::floor(it / unit) * unit;
    logTime_ = t;
    if (!res.HeaderPrinted) {
      log_printf(env_, "Iteration    Objective       Primal Inf.    Dual Inf.      Time\n");
      res.HeaderPrinted = 1;
    }
    double pinf = 0, dinf = 0;
    for (int p = 0; p < N_; ++p) {
      const int k = head_[static_cast<std::size_t>(p)];
      if (primal_type(k)) pinf += static_cast<double>(primal_infeas(k));
      else dinf += static_cast<double>(dual_infeas(k));
    }
    if (mode_ == kPrimalMode) pinf = 0;
    else dinf = 0;
    const double obj = q_.sense * static_cast<double>(objective()) + q_.objcon;
    log_printf(env_, " %7.0f   %14.7e  %13.6e  %13.6e %6.0fs\n", it, obj, pinf, dinf, t);
  }

  QpRunResult& finish(QpRunResult& res, int status) {
    res.Status = status;
    res.Iters = iters_;
    res.ModeSwitches = switches_;
    res.Refactors = refactors_;
    res.Perturbations = perturbations_;
    res.Cycles = qs_.CyclesSeen;
    return res;
  }

  void work(double w) const {
    if (ctl_.Timer) ctl_.Timer->work += w;
  }

  SolverEnv* env_;
  const QpData& q_;
  const QpRunControl& ctl_;
  int n_, m_, N_;
  bool dense_;
  EnvVector<int> head_, pos_;
  EnvVector<signed char> place_;  // nonbasic place of each primal-type variable
  EnvVector<Real> val_, rhs_;
  EnvVector<double> lo_, up_;     // working (shifted) bounds of the primal-type variables
  EnvVector<Real> lu_;
  EnvVector<int> perm_;
  EnvVector<Real> col_, tmp_;
  EnvVector<Real> alpha_;  // the entering column of the step, zero outside alist_
  EnvVector<int> alist_;
  int acount_ = 0;
  EnvVector<int> etaPos_;
  EnvVector<std::int64_t> etaStart_;
  EnvVector<int> etaIdx_;
  EnvVector<Real> etaVal_;
  EnvVector<std::int64_t> rbeg_;
  EnvVector<int> wcol_;
  EnvVector<double> wval_;
  // The sparse factor's work area over the KKT matrix (column-wise in kcs_ .. kcv_) and
  // the two solve vectors.
  EnvVector<std::int64_t> kcs_;
  EnvVector<int> kcl_, kri_;
  EnvVector<double> kcv_;
  EnvVector<int> inIdx_, outIdx_;
  EnvVector<Real> inVal_, outVal_;
  SimplexWork* w_ = nullptr;
  double kernelWork_ = 0;  // the factor kernels' work of the run, for its refactorization rule
  QpState<Real> qs_;
  int refactors_ = 0;
  bool shiftAll_ = false;  // a refactorization within the step: every position is checked
  long pivots_ = 0;
  int updates_ = 0;
  Mode mode_ = kPrimalMode;
  int driving_ = -1;
  int next_ = -1;
  bool retried_ = false;
  long boundShifts_ = 0, costShifts_ = 0;
  int switches_ = 0;
  int perturbations_ = 0;
  double perturbBase_ = kPerturbBase;
  int window_ = 0, degenerate_ = 0;  // steps and zero steps since the last stall check
  double iters_ = 0;
  double logMark_ = 0, logTime_ = 0;
  std::uint64_t seed_ = 1;
};

}  // namespace

template <class Real>
int qpsplx_run_kkt(SolverEnv* env, const QpData& q, const int* stat, const double* x0, const QpRunControl& ctl,
                   QpSolution* out, QpRunResult* res, bool* singular) {
  *singular = false;
  try {
    KktSimplex<Real> s(env, q, ctl);
    if (!s.install(stat, x0)) {
      *singular = true;
      return 0;
    }
    *res = s.run();
    if (out) s.result(out);
    return 0;
  } catch (const std::bad_alloc&) {
    return QRX_ERROR_OUT_OF_MEMORY;
  }
}

template int qpsplx_run_kkt<double>(SolverEnv*, const QpData&, const int*, const double*, const QpRunControl&,
                                    QpSolution*, QpRunResult*, bool*);
template int qpsplx_run_kkt<Quad>(SolverEnv*, const QpData&, const int*, const double*, const QpRunControl&,
                                  QpSolution*, QpRunResult*, bool*);

int qpsplx_solve_statuses(SolverEnv* env, const QpData& q, const int* stat, const double* x0,
                          const QpRunControl& ctl, int quad, QpSolution* out, QpRunResult* res, bool* singular) {
  QpRunControl c = ctl;
  c.AllowQuadSwitch = quad == -1;
  if (quad != 1) {
    if (int rc = qpsplx_run_kkt<double>(env, q, stat, x0, c, out, res, singular); rc != 0 || *singular) return rc;
    if (res->Status != kQpsplxSwitchToQuad) return 0;
    if (quad != -1 && c.InjectQuadSwitchAt < 0) {
      res->Status = kStatusNumeric;
      return 0;
    }
    log_printf(env, "Warning: switch to quad precision\n");
  }
  const double before = quad == 1 ? 0.0 : res->Iters;
  const int header = res->HeaderPrinted;
  c.InjectQuadSwitchAt = -1;
  c.PriorIters += before;
  if (int rc = qpsplx_run_kkt<Quad>(env, q, stat, x0, c, out, res, singular); rc != 0) return rc;
  res->Iters += before;
  res->HeaderPrinted |= header;
  res->Switched = quad != 1;
  if (res->Status == kQpsplxSwitchToQuad) res->Status = kStatusNumeric;
  return 0;
}

int qpsplx_sa_ranges(SolverModel* model, QpSaKind kind, int start, int count, const int* list, double* a, double* b,
                     double* c, double* d) {
  const QpSolution* r = model->QpSol;
  if (!r || model->Status != kStatusOptimal || r->Status != kStatusOptimal || r->NumVars != model->Data->NumVars ||
      r->NumConstrs != model->Data->NumConstrs)
    return QRX_ERROR_DATA_NOT_AVAILABLE;
  SolverEnv* env = model->Env;
  try {
    QpData q(env);
    qpsplx_read_data(model, q);
    const int n = q.n, m = q.m;
    EnvVector<int> stat(static_cast<std::size_t>(n + m) + 1, 0, EnvAllocator<int>(env));
    std::copy(r->VBasis, r->VBasis + n, stat.begin());
    std::copy(r->CBasis, r->CBasis + m, stat.begin() + n);
    QpRunControl ctl;
    KktSimplex<double> s(env, q, ctl);
    if (!s.install(stat.data(), r->X)) return QRX_ERROR_DATA_NOT_AVAILABLE;
    constexpr double kInf = 1e100;
    const double inf = q.inf;
    const int total = kind == kQpSaRhs ? m : n;
    if (count < 0) count = total - start;
    for (int k = 0; k < count; ++k) {
      const int j = list ? list[k] : start + k;
      if (kind == kQpSaObj) {
        // Raising c_j by t moves the optimality row's right-hand side: its reduced-cost
        // logical d_j moves down by t.
        const double cj = q.c[static_cast<std::size_t>(j)];
        const int dj = s.dual_of(j);
        double lo, hi;
        if (s.is_basic(j)) {
          double dn, upv;
          s.column_step(dj, inf, &dn, &upv);
          lo = upv >= inf ? -kInf : cj - upv;
          hi = dn >= inf ? kInf : cj + dn;
        } else if (s.place(j) == -1) {
          lo = cj - s.value(dj), hi = kInf;
        } else if (s.place(j) == -2) {
          lo = -kInf, hi = cj - s.value(dj);
        } else {
          lo = hi = cj;
        }
        if (q.sense < 0) {
          // The user's coefficient is the negated minimisation one.
          const double t = lo;
          lo = -hi;
          hi = -t;
        }
        if (a) a[k] = lo;
        if (b) b[k] = hi;
      } else if (kind == kQpSaBounds) {
        const double l = q.lo[static_cast<std::size_t>(j)], u = q.up[static_cast<std::size_t>(j)];
        double v[4];  // SALBLow, SALBUp, SAUBLow, SAUBUp
        const bool fixedCol = q.finite_lo(j) && q.finite_up(j) && u - l < 1e-10;
        if (s.is_basic(j)) {
          const double x = s.value(j);
          v[0] = -kInf, v[1] = std::max(x, l), v[2] = std::min(x, u), v[3] = kInf;
        } else if (fixedCol) {
          v[0] = v[1] = l, v[2] = v[3] = u;
        } else if (s.place(j) == -1 || s.place(j) == -2) {
          double dn, upv;
          s.column_step(j, inf, &dn, &upv);
          if (s.place(j) == -1) {
            v[0] = dn >= inf ? -kInf : l - dn;
            v[1] = q.finite_up(j) ? std::min(u, l + upv) : (upv >= inf ? kInf : l + upv);
            v[2] = l;
            v[3] = kInf;
          } else {
            v[0] = -kInf;
            v[1] = u;
            v[2] = q.finite_lo(j) ? std::max(l, u - dn) : (dn >= inf ? -kInf : u - dn);
            v[3] = upv >= inf ? kInf : u + upv;
          }
        } else {
          v[0] = -kInf, v[1] = kInf, v[2] = -kInf, v[3] = kInf;
        }
        if (a) a[k] = v[0];
        if (b) b[k] = v[1];
        if (c) c[k] = v[2];
        if (d) d[k] = v[3];
      } else {
        // a x + s = b: raising b by t is the slack's rise by t.
        const double bi = q.b[static_cast<std::size_t>(j)];
        const int sl = n + j;
        const char sense = q.rsense[static_cast<std::size_t>(j)];
        double lo, hi;
        if (!s.is_basic(sl)) {
          double dn, upv;
          s.column_step(sl, inf, &dn, &upv);
          lo = dn >= inf ? -kInf : bi - dn;
          hi = upv >= inf ? kInf : bi + upv;
        } else if (sense == '=') {
          lo = hi = bi;
        } else if (sense == '<') {
          lo = bi - std::max(0.0, s.value(sl)), hi = kInf;
        } else {
          lo = -kInf, hi = bi - std::min(0.0, s.value(sl));
        }
        if (a) a[k] = lo;
        if (b) b[k] = hi;
      }
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return QRX_ERROR_OUT_OF_MEMORY;
  }
}
