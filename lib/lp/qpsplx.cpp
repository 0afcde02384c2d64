// The quadratic-objective simplex: a primal active-set method over a simplex basis.
//
// The rows become equalities A x + s = b with one logical s per row ('<': s >= 0,
// '>': s <= 0, '=': s = 0), so every variable z = (x, s) has bounds and the basis B
// is a set of m columns of [A I]. Besides the basic and the nonbasic variables (at a
// bound), a list of superbasic variables moves freely between its bounds: the
// null-space directions Z = [-B^-1 A_S; I] span the moves that keep A x + s = b, and
// the reduced Hessian Z'HZ decides the step.
//
// Phases, per iteration:
//   1. Factor B, recompute x_B from the nonbasic and superbasic values, form the
//      gradient g = c + Hz, the multipliers pi = B^-T g_B and the reduced costs d. A
//      superbasic with a large entry in B^-1 A_S first swaps into the basis.
//   2. When the superbasics are stationary (|d_S| small, or a Newton step that gains
//      nothing at working precision), price the nonbasic ones: the most attractive
//      joins the superbasic list; none means optimal.
//   3. Direction over S from the reduced Hessian: the Newton step when Z'HZ is
//      positive definite on the list, else a zero-curvature descent direction (its
//      line minimiser caps the step where curvature remains). A variable just priced
//      that this step would push back to its bound moves alone.
//   4. Ratio test (two passes, bounds relaxed by FeasTol first, then the largest
//      move among the ties) and the step; a blocking superbasic leaves the list, a
//      blocking basic variable swaps with the superbasic of the largest entry in its
//      row of B^-1 A_S.
// The start is a vertex of the model without its quadratic part, found by the primal
// (side 0) or dual (side 1) simplex on a copy; an infeasible copy proves the model
// infeasible. Every value is kept in the work type Real (double, or Quad with Quad 1);
// a double run that ends NUMERIC is repeated in Quad when Quad is -1.
#include "lp/qpsplx.h"
#include "runtime/status.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "model/attrget.h"
#include "lp/lpsol.h"
#include "lp/lpops.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/warmstart.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "simplex/real.h"
#include "runtime/querycb.h"

namespace {

constexpr int kParMethod = param_row("Method");
constexpr int kParQuad = param_row("Quad");
constexpr int kParFeasTol = param_row("FeasibilityTol");
constexpr int kParOptTol = param_row("OptimalityTol");
constexpr int kParIterLimit = param_row("IterationLimit");
constexpr int kParForceQp = param_row("QUOR_PAR_FORCEQP");
constexpr int kParCutoff = param_row("Cutoff");

// A basis pivot below this share of its column's largest entry counts as singular.
constexpr double kSingularPivot = 1e-11;
// A reduced-Hessian pivot below this share of the curvature scale of its direction
// (|x|'|H||x| over its move x) counts as zero.
constexpr double kZeroCurvature = 1e-10;
// Direction entries below this magnitude take no part in the ratio test.
constexpr double kRatioPivot = 1e-11;
// A swap candidate needs at least this share of the row's largest entry.
constexpr double kSwapShare = 1e-3;
// Largest entry of B^-1 A_S a superbasic column may keep before it enters the basis.
constexpr double kRebase = 10.0;
// A Newton step that gains less than this share of 1 + |objective| is no progress.
constexpr double kNegligibleGain = 1e-13;
// Iterations without a change of the objective's working set before the run counts as
// stalled, per variable of the model.
constexpr int kStallPerVar = 50;

// Variable states of the active-set method.
enum VarState : signed char {
  kBasic = 0,
  kSuper = 1,
  kAtLower = -1,
  kAtUpper = -2,
  kFreeZero = -3,  // nonbasic without finite bounds, resting at its value
};

// The model in the caller's units, minimisation form, rows as A x + s = b.
struct QpData {
  int n = 0, m = 0;
  double sense = 1.0, objcon = 0.0, inf = 1e30;
  EnvVector<double> c, lo, up, b;  // lo/up over n + m
  EnvVector<char> rsense;
  EnvVector<std::int64_t> beg;     // n + 1
  EnvVector<int> ind;
  EnvVector<double> val;
  EnvVector<std::int64_t> hbeg;    // symmetric H, column-wise over x, n + 1
  EnvVector<int> hind;
  EnvVector<double> hval;
  explicit QpData(SolverEnv* env)
      : c(EnvAllocator<double>(env)), lo(EnvAllocator<double>(env)), up(EnvAllocator<double>(env)),
        b(EnvAllocator<double>(env)), rsense(EnvAllocator<char>(env)), beg(EnvAllocator<std::int64_t>(env)),
        ind(EnvAllocator<int>(env)), val(EnvAllocator<double>(env)), hbeg(EnvAllocator<std::int64_t>(env)),
        hind(EnvAllocator<int>(env)), hval(EnvAllocator<double>(env)) {}
};

bool negated(const ModelData* d, int j) { return d->NegatedCols == 1 && d->ColNegated && d->ColNegated[j] == 1; }

// Reads the model data (which earlier solves may have scaled or negated) in user units.
void read_data(SolverModel* model, QpData& q) {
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
  // H: a diagonal term gives H_jj = v, an off-diagonal one v/2 on both sides; terms
  // are summed per column by a counting pass.
  EnvVector<std::int64_t> cnt(static_cast<std::size_t>(n) + 1, 0, EnvAllocator<std::int64_t>(model->Env));
  for (int k = 0; k < d->NumQNZs; ++k) {
    ++cnt[static_cast<std::size_t>(d->QCol[k])];
    if (d->QRow[k] != d->QCol[k]) ++cnt[static_cast<std::size_t>(d->QRow[k])];
  }
  q.hbeg.assign(static_cast<std::size_t>(n) + 1, 0);
  for (int j = 0; j < n; ++j) q.hbeg[static_cast<std::size_t>(j) + 1] = q.hbeg[static_cast<std::size_t>(j)] + cnt[static_cast<std::size_t>(j)];
  q.hind.assign(static_cast<std::size_t>(q.hbeg[static_cast<std::size_t>(n)]) + 1, 0);
  q.hval.assign(static_cast<std::size_t>(q.hbeg[static_cast<std::size_t>(n)]) + 1, 0.0);
  EnvVector<std::int64_t> pos(q.hbeg.begin(), q.hbeg.end(), EnvAllocator<std::int64_t>(model->Env));
  for (int k = 0; k < d->NumQNZs; ++k) {
    const int r = d->QRow[k], c = d->QCol[k];
    double v = d->QVal[k];
    if (d->ColScale) v /= d->ColScale[r] * d->ColScale[c] * d->ObjScale;
    if (negated(d, r) != negated(d, c)) v = -v;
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

bool finite_lo(const QpData& q, int j) { return q.lo[static_cast<std::size_t>(j)] > -q.inf; }
bool finite_up(const QpData& q, int j) { return q.up[static_cast<std::size_t>(j)] < q.inf; }

// The starting vertex: statuses over n + m in the attribute codes and x.
struct StartPoint {
  int status = kStatusLoaded;
  double iters = 0;
  EnvVector<int> vbasis, cbasis;
  EnvVector<double> x;
  explicit StartPoint(SolverEnv* env)
      : vbasis(EnvAllocator<int>(env)), cbasis(EnvAllocator<int>(env)), x(EnvAllocator<double>(env)) {}
};

// Solves the model without its quadratic part (with zero costs when linear costs
// alone leave it unbounded) by the simplex of the side, on a quiet copy.
int start_vertex(SolverModel* model, const QpData& q, int side, WorkTimer* timer, StartPoint& sp) {
  SolverEnv* env = model->Env;
  const int n = q.n, m = q.m;
  EnvVector<std::int64_t> beg(q.beg.begin(), q.beg.end() - 1, EnvAllocator<std::int64_t>(env));
  EnvVector<int> len(static_cast<std::size_t>(n) + 1, 0, EnvAllocator<int>(env));
  for (int j = 0; j < n; ++j)
    len[static_cast<std::size_t>(j)] = static_cast<int>(q.beg[static_cast<std::size_t>(j) + 1] - q.beg[static_cast<std::size_t>(j)]);
  EnvVector<double> zero(static_cast<std::size_t>(n) + 1, 0.0, EnvAllocator<double>(env));
  for (int pass = 0; pass < 2; ++pass) {
    SolverModel* copy = nullptr;
    if (int rc = model_load_quiet(env, &copy, 1, 0, "qpstart", n, m, 1, 0.0, pass == 0 ? q.c.data() : zero.data(),
                                  q.rsense.data(), q.b.data(), beg.data(), len.data(), q.ind.data(), q.val.data(),
                                  q.lo.data(), q.up.data(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        rc != 0)
      return rc;
    struct Free {
      SolverModel** m;
      ~Free() { model_free(m); }
    } release{&copy};
    if (int rc = querycb_inherit_callbacks(env, copy->Env, copy); rc != 0) return rc;
    param_int<kParOutputFlag>(copy->Env) = -1;
    param_int<kParMethod>(copy->Env) = side == 0 ? 0 : 1;
    param_int<kParThreads>(copy->Env) = 1;
    param_int<kParForceQp>(copy->Env) = 0;  // the linear part goes the LP road
    param_dbl<kParCutoff>(copy->Env) = 1e100;
    if (int rc = lp_solve_ops.optimize(copy, timer); rc != 0) return rc;
    if (copy->Stats) sp.iters += copy->Stats->IterCount;
    sp.status = copy->Status;
    if ((copy->Status == kStatusUnbounded || copy->Status == kStatusInfOrUnbd) && pass == 0) continue;
    if (copy->Status != kStatusOptimal) return 0;
    sp.vbasis.assign(static_cast<std::size_t>(n) + 1, 0);
    sp.cbasis.assign(static_cast<std::size_t>(m) + 1, 0);
    sp.x.assign(static_cast<std::size_t>(n) + 1, 0.0);
    if (int rc = lpsol_get_basis(copy, sp.vbasis.data(), sp.cbasis.data()); rc != 0) return rc;
    return lpsol_get_x_slack(copy, sp.x.data(), nullptr);
  }
  return 0;
}

// A start from given statuses (attribute codes, n then m) and, when given, values of
// the columns for those not at a bound (else 0), taken into their bounds. False when
// the statuses cannot be a basis of the model: not m basic ones, or a code out of range.
bool given_start(const QpData& q, const int* vbasis, const int* cbasis, const double* x0, StartPoint& sp) {
  const int n = q.n, m = q.m;
  int basic = 0;
  for (int k = 0; k < n + m; ++k) {
    const int code = k < n ? vbasis[k] : cbasis[k - n];
    if (code < -3 || code > 0) return false;
    if (code == 0) ++basic;
  }
  if (basic != m) return false;
  sp.vbasis.assign(vbasis, vbasis + n);
  sp.vbasis.push_back(0);
  sp.cbasis.assign(cbasis, cbasis + m);
  sp.cbasis.push_back(0);
  sp.x.assign(static_cast<std::size_t>(n) + 1, 0.0);
  for (int j = 0; j < n; ++j) {
    const std::size_t u = static_cast<std::size_t>(j);
    const double v = x0 && std::fabs(x0[j]) < kSolverInfinity ? x0[j] : 0.0;
    sp.x[u] = std::min(std::max(v, finite_lo(q, j) ? q.lo[u] : v), finite_up(q, j) ? q.up[u] : v);
  }
  sp.status = kStatusOptimal;
  return true;
}

// Dense LU with partial pivoting of a k x k matrix (row-major, in place).
template <class Real>
struct DenseLu {
  int k = 0;
  EnvVector<Real> a;
  EnvVector<int> perm;
  explicit DenseLu(SolverEnv* env) : a(EnvAllocator<Real>(env)), perm(EnvAllocator<int>(env)) {}
  Real& at(int i, int j) { return a[static_cast<std::size_t>(i) * k + j]; }
  // False when a pivot falls below kSingularPivot of its column's largest entry.
  bool factor() {
    perm.resize(static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i) perm[static_cast<std::size_t>(i)] = i;
    for (int c = 0; c < k; ++c) {
      int p = c;
      Real best = real_abs(at(c, c));
      for (int r = c + 1; r < k; ++r)
        if (real_abs(at(r, c)) > best) best = real_abs(at(r, c)), p = r;
      if (!(best > Real(kSingularPivot))) return false;
      if (p != c) {
        for (int j = 0; j < k; ++j) std::swap(at(c, j), at(p, j));
        std::swap(perm[static_cast<std::size_t>(c)], perm[static_cast<std::size_t>(p)]);
      }
      const Real inv = Real(1) / at(c, c);
      for (int r = c + 1; r < k; ++r) {
        const Real f = at(r, c) * inv;
        if (f == Real(0)) continue;
        at(r, c) = f;
        for (int j = c + 1; j < k; ++j) at(r, j) -= f * at(c, j);
      }
    }
    return true;
  }
  // x := B^-1 x.
  void solve(Real* x, Real* t) {
    for (int i = 0; i < k; ++i) t[i] = x[perm[static_cast<std::size_t>(i)]];
    for (int i = 0; i < k; ++i)
      for (int j = 0; j < i; ++j) t[i] -= at(i, j) * t[j];
    for (int i = k - 1; i >= 0; --i) {
      for (int j = i + 1; j < k; ++j) t[i] -= at(i, j) * t[j];
      t[i] /= at(i, i);
    }
    for (int i = 0; i < k; ++i) x[i] = t[i];
  }
  // x := B^-T x.
  void solve_transposed(Real* x, Real* t) {
    for (int i = 0; i < k; ++i) t[i] = x[i];
    for (int i = 0; i < k; ++i) {
      for (int j = 0; j < i; ++j) t[i] -= at(j, i) * t[j];
      t[i] /= at(i, i);
    }
    for (int i = k - 1; i >= 0; --i)
      for (int j = i + 1; j < k; ++j) t[i] -= at(j, i) * t[j];
    for (int i = 0; i < k; ++i) x[perm[static_cast<std::size_t>(i)]] = t[i];
  }
};

template <class Real>
class ActiveSet {
 public:
  ActiveSet(SolverModel* model, const QpData& q, WorkTimer* timer)
      : env_(model->Env), q_(q), timer_(timer), n_(q.n), m_(q.m), nt_(q.n + q.m),
        z_(alloc<Real>()), g_(alloc<Real>()), d_(alloc<Real>()), pi_(alloc<Real>()), t_(alloc<Real>()),
        dir_(alloc<Real>()), hz_(alloc<Real>()), w_(alloc<Real>()), r_(alloc<Real>()),
        lmat_(alloc<Real>()), diag_(alloc<Real>()), p_(alloc<Real>()), v_(alloc<Real>()), curv_(alloc<Real>()),
        state_(alloc<signed char>()),
        head_(alloc<int>()), super_(alloc<int>()), lu_(model->Env) {
    feastol_ = param_dbl<kParFeasTol>(env_);
    opttol_ = param_dbl<kParOptTol>(env_);
    z_.assign(static_cast<std::size_t>(nt_) + 1, Real(0));
    g_.assign(static_cast<std::size_t>(nt_) + 1, Real(0));
    d_.assign(static_cast<std::size_t>(nt_) + 1, Real(0));
    pi_.assign(static_cast<std::size_t>(m_) + 1, Real(0));
    t_.assign(static_cast<std::size_t>(std::max(nt_, 1)) + 1, Real(0));
    dir_.assign(static_cast<std::size_t>(nt_) + 1, Real(0));
    hz_.assign(static_cast<std::size_t>(n_) + 1, Real(0));
    state_.assign(static_cast<std::size_t>(nt_) + 1, kAtLower);
    head_.assign(static_cast<std::size_t>(m_) + 1, -1);
  }

  // Installs the starting vertex. False when its basis is not one.
  bool install(const StartPoint& sp) {
    int pos = 0;
    for (int j = 0; j < nt_; ++j) {
      const int code = j < n_ ? sp.vbasis[static_cast<std::size_t>(j)] : sp.cbasis[static_cast<std::size_t>(j - n_)];
      const std::size_t u = static_cast<std::size_t>(j);
      if (code == 0) {
        if (pos >= m_) return false;
        head_[static_cast<std::size_t>(pos++)] = j;
        state_[u] = kBasic;
        continue;
      }
      const double x = j < n_ ? sp.x[u] : 0.0;
      if (code == -3) {
        state_[u] = finite_lo(q_, j) || finite_up(q_, j) ? kSuper : kFreeZero;
        z_[u] = Real(x);
        if (state_[u] == kSuper) super_.push_back(j);
      } else if ((code == -1 || j >= n_) && finite_lo(q_, j)) {
        state_[u] = kAtLower;
        z_[u] = Real(q_.lo[u]);
      } else if (finite_up(q_, j)) {
        state_[u] = kAtUpper;
        z_[u] = Real(q_.up[u]);
      } else if (finite_lo(q_, j)) {
        state_[u] = kAtLower;
        z_[u] = Real(q_.lo[u]);
      } else {
        state_[u] = kFreeZero;
        z_[u] = Real(x);
      }
    }
    return pos == m_;
  }

  // True when the installed basis factors and its point holds every bound within
  // FeasTol: the method keeps a feasible point, so only such a start can be taken.
  bool feasible_start() {
    if (!refresh()) return false;
    for (int j = 0; j < nt_; ++j) {
      const Real z = z_[static_cast<std::size_t>(j)];
      if ((finite_lo(q_, j) && z < lo(j) - Real(feastol_)) || (finite_up(q_, j) && z > up(j) + Real(feastol_)))
        return false;
    }
    return true;
  }

  // Runs to a final state; the outcome is a solve status. placeStart: the first pass
  // that only moves the superbasics of a given start to the minimiser of their face
  // (a full Newton step that no bound blocks) places the start and is no iteration:
  // the statuses determine that point as a basis determines its vertex.
  int run(double iterLimit, double* iters, bool placeStart) {
    const long stallLimit = static_cast<long>(kStallPerVar) * (nt_ + 10);
    long sinceProgress = 0;
    Real lastObj = objective();
    for (;;) {
      if (*iters >= iterLimit) return kStatusIterLimit;
      if (int s = misc_check_limits(env_, timer_); s != 0) return s;
      if (!refresh()) return kStatusNumeric;
      if (rebase() && !refresh()) return kStatusNumeric;
      bool stationary = !(superbasic_gradient() > Real(opttol_));
      if (!stationary) {
        plan();
        // A reduced gradient whose Newton step cannot lower the objective beyond its
        // rounding is noise of x_B (large entries of B^-1 A_S magnify it): the list is
        // stationary at working precision.
        stationary = newton_ && newton_gain() <= Real(kNegligibleGain) * (Real(1) + real_abs(objective()));
      }
      const bool placing = placeStart && !stationary;
      placeStart = false;
      if (stationary) {
        const int j = price();
        if (j < 0) return kStatusOptimal;
        state_[static_cast<std::size_t>(j)] = kSuper;
        super_.push_back(j);
        plan();
        single_if_outward(j);
      }
      int outcome = 0;
      if (!step(&outcome)) return outcome;
      if (!(placing && newton_ && !blocked_)) *iters += 1;
      const Real obj = objective();
      if (obj < lastObj - Real(1e-12) * (Real(1) + real_abs(lastObj))) {
        lastObj = obj;
        sinceProgress = 0;
      } else if (++sinceProgress > stallLimit) {
        return kStatusNumeric;
      }
    }
  }

  // The result in the caller's units and signs.
  void result(QpSolution* r) const {
    const double s = q_.sense;
    for (int j = 0; j < n_; ++j) {
      const std::size_t u = static_cast<std::size_t>(j);
      r->X[j] = static_cast<double>(z_[u]);
      const double rc = state_[u] == kBasic ? 0.0 : s * static_cast<double>(d_[u]);
      r->RC[j] = rc == 0.0 ? 0.0 : rc;
      r->VBasis[j] = basis_code(j);
    }
    for (int i = 0; i < m_; ++i) {
      const std::size_t u = static_cast<std::size_t>(n_ + i);
      r->Slack[i] = static_cast<double>(z_[u]);
      const double pi = s * static_cast<double>(pi_[static_cast<std::size_t>(i)]);
      r->Pi[i] = pi == 0.0 ? 0.0 : pi;
      r->CBasis[i] = state_[u] == kBasic ? 0 : -1;
    }
    r->ObjVal = s * static_cast<double>(objective()) + q_.objcon;
  }

 private:
  template <class T>
  EnvVector<T> alloc() {
    return EnvVector<T>(EnvAllocator<T>(env_));
  }

  int basis_code(int j) const {
    switch (state_[static_cast<std::size_t>(j)]) {
      case kBasic: return 0;
      case kAtLower: return -1;
      case kAtUpper: return -2;
      default: return -3;
    }
  }

  Real lo(int j) const { return Real(q_.lo[static_cast<std::size_t>(j)]); }
  Real up(int j) const { return Real(q_.up[static_cast<std::size_t>(j)]); }

  // y += f * column j of [A I].
  void add_column(int j, Real f, Real* y) const {
    if (j >= n_) {
      y[j - n_] += f;
      return;
    }
    for (std::int64_t e = q_.beg[static_cast<std::size_t>(j)]; e < q_.beg[static_cast<std::size_t>(j) + 1]; ++e)
      y[q_.ind[static_cast<std::size_t>(e)]] += f * Real(q_.val[static_cast<std::size_t>(e)]);
  }
  Real dot_column(int j, const Real* y) const {
    if (j >= n_) return y[j - n_];
    Real s = 0;
    for (std::int64_t e = q_.beg[static_cast<std::size_t>(j)]; e < q_.beg[static_cast<std::size_t>(j) + 1]; ++e)
      s += Real(q_.val[static_cast<std::size_t>(e)]) * y[q_.ind[static_cast<std::size_t>(e)]];
    return s;
  }
  // out = H x over the structurals.
  void hess_times(const Real* x, Real* out) const {
    std::fill(out, out + n_, Real(0));
    for (int j = 0; j < n_; ++j) {
      if (x[j] == Real(0)) continue;
      for (std::int64_t e = q_.hbeg[static_cast<std::size_t>(j)]; e < q_.hbeg[static_cast<std::size_t>(j) + 1]; ++e)
        out[q_.hind[static_cast<std::size_t>(e)]] += Real(q_.hval[static_cast<std::size_t>(e)]) * x[j];
    }
    work_ += static_cast<double>(q_.hbeg[static_cast<std::size_t>(n_)]);
  }

  // |x|'|H||x|: the scale of the rounding in x'Hx, against which a computed curvature
  // counts as zero or not.
  Real abs_curvature(const Real* x) const {
    Real v = 0;
    for (int j = 0; j < n_; ++j) {
      if (x[j] == Real(0)) continue;
      Real col = 0;
      for (std::int64_t e = q_.hbeg[static_cast<std::size_t>(j)]; e < q_.hbeg[static_cast<std::size_t>(j) + 1]; ++e)
        col += Real(std::fabs(q_.hval[static_cast<std::size_t>(e)])) * real_abs(x[q_.hind[static_cast<std::size_t>(e)]]);
      v += real_abs(x[j]) * col;
    }
    return v;
  }

  Real objective() const {
    Real s = 0, h = 0;
    for (int j = 0; j < n_; ++j) {
      const Real x = z_[static_cast<std::size_t>(j)];
      if (x == Real(0)) continue;
      s += Real(q_.c[static_cast<std::size_t>(j)]) * x;
      for (std::int64_t e = q_.hbeg[static_cast<std::size_t>(j)]; e < q_.hbeg[static_cast<std::size_t>(j) + 1]; ++e)
        h += Real(q_.hval[static_cast<std::size_t>(e)]) * x * z_[static_cast<std::size_t>(q_.hind[static_cast<std::size_t>(e)])];
    }
    return s + Real(0.5) * h;
  }

  // Factors B, recomputes x_B, the gradient, the multipliers and the reduced costs.
  bool refresh() {
    const int m = m_;
    lu_.k = m;
    lu_.a.assign(static_cast<std::size_t>(m) * m + 1, Real(0));
    for (int p = 0; p < m; ++p) {
      const int j = head_[static_cast<std::size_t>(p)];
      if (j >= n_) {
        lu_.at(j - n_, p) = Real(1);
        continue;
      }
      for (std::int64_t e = q_.beg[static_cast<std::size_t>(j)]; e < q_.beg[static_cast<std::size_t>(j) + 1]; ++e)
        lu_.at(q_.ind[static_cast<std::size_t>(e)], p) = Real(q_.val[static_cast<std::size_t>(e)]);
    }
    if (!lu_.factor()) return false;
    work_ += static_cast<double>(m) * m * m / 3.0;
    // x_B = B^-1 (b - sum over the others of a_j z_j).
    Real* rhs = pi_.data();
    for (int i = 0; i < m; ++i) rhs[i] = Real(q_.b[static_cast<std::size_t>(i)]);
    for (int j = 0; j < nt_; ++j)
      if (state_[static_cast<std::size_t>(j)] != kBasic && z_[static_cast<std::size_t>(j)] != Real(0))
        add_column(j, -z_[static_cast<std::size_t>(j)], rhs);
    lu_.solve(rhs, t_.data());
    for (int p = 0; p < m; ++p) z_[static_cast<std::size_t>(head_[static_cast<std::size_t>(p)])] = rhs[p];
    // g = c + H x; pi = B^-T g_B; d = g - [A I]' pi.
    hess_times(z_.data(), g_.data());
    for (int j = 0; j < n_; ++j) g_[static_cast<std::size_t>(j)] += Real(q_.c[static_cast<std::size_t>(j)]);
    for (int i = 0; i < m; ++i) g_[static_cast<std::size_t>(n_ + i)] = Real(0);
    for (int p = 0; p < m; ++p) pi_[static_cast<std::size_t>(p)] = g_[static_cast<std::size_t>(head_[static_cast<std::size_t>(p)])];
    lu_.solve_transposed(pi_.data(), t_.data());
    for (int j = 0; j < nt_; ++j) {
      const std::size_t u = static_cast<std::size_t>(j);
      d_[u] = state_[u] == kBasic ? Real(0) : g_[u] - dot_column(j, pi_.data());
    }
    work_ += static_cast<double>(q_.ind.size()) + 2.0 * m * m;
    if (timer_) timer_->work += work_;
    work_ = 0;
    return true;
  }

  // Keeps B^-1 A_S bounded: a superbasic with an entry above kRebase in its column
  // takes the place of that position's basic variable, which becomes superbasic at its
  // value (the point stays). Large entries magnify the rounding of x_B into the reduced
  // gradient and make the reduced Hessian ill-conditioned. Each swap multiplies |det B|
  // by more than kRebase, so swaps cannot cycle. True when the basis changed.
  bool rebase() {
    const int s = static_cast<int>(super_.size());
    if (s == 0) return false;
    Real best = Real(kRebase);
    int bp = -1, bk = -1;
    for (int k = 0; k < s; ++k) {
      const int j = super_[static_cast<std::size_t>(k)];
      Real* col = dir_.data();
      std::fill(col, col + m_, Real(0));
      add_column(j, Real(1), col);
      lu_.solve(col, t_.data());
      for (int p = 0; p < m_; ++p)
        if (real_abs(col[p]) > best) best = real_abs(col[p]), bp = p, bk = k;
    }
    work_ += static_cast<double>(s) * m_ * m_;
    if (bp < 0) return false;
    const int leave = head_[static_cast<std::size_t>(bp)], enter = super_[static_cast<std::size_t>(bk)];
    head_[static_cast<std::size_t>(bp)] = enter;
    state_[static_cast<std::size_t>(enter)] = kBasic;
    super_[static_cast<std::size_t>(bk)] = leave;
    state_[static_cast<std::size_t>(leave)] = kSuper;
    return true;
  }

  Real superbasic_gradient() const {
    Real mx = 0;
    for (int j : super_) mx = std::max(mx, real_abs(d_[static_cast<std::size_t>(j)]));
    return mx;
  }

  // The nonbasic variable whose reduced cost promises the most, or -1.
  int price() const {
    int best = -1;
    Real bestScore = Real(opttol_);
    for (int j = 0; j < nt_; ++j) {
      const std::size_t u = static_cast<std::size_t>(j);
      const signed char s = state_[u];
      if (s == kBasic || s == kSuper) continue;
      if (finite_lo(q_, j) && finite_up(q_, j) && q_.up[u] - q_.lo[u] <= 0.0) continue;  // fixed
      Real score = 0;
      if (s == kAtLower) score = -d_[u];
      else if (s == kAtUpper) score = d_[u];
      else score = real_abs(d_[u]);
      if (score > bestScore) bestScore = score, best = j;
    }
    return best;
  }

  // Column k of W = B^-1 A_S, stored column-major in w_ (m per column).
  Real* wcol(int k) { return w_.data() + static_cast<std::size_t>(k) * m_; }

  // Reduced Hessian R = Z'HZ (s x s) in r_, with W.
  void reduced_hessian() {
    const int s = static_cast<int>(super_.size());
    w_.assign(static_cast<std::size_t>(s) * m_ + 1, Real(0));
    for (int k = 0; k < s; ++k) {
      Real* col = wcol(k);
      add_column(super_[static_cast<std::size_t>(k)], Real(1), col);
      lu_.solve(col, t_.data());
    }
    r_.assign(static_cast<std::size_t>(s) * s + 1, Real(0));
    curv_.assign(static_cast<std::size_t>(s) + 1, Real(0));
    if (q_.hbeg[static_cast<std::size_t>(n_)] == 0) return;
    // Columns of Z restricted to the structurals, then H times them.
    EnvVector<Real> zx(static_cast<std::size_t>(s) * n_ + 1, Real(0), EnvAllocator<Real>(env_));
    for (int k = 0; k < s; ++k) {
      Real* x = zx.data() + static_cast<std::size_t>(k) * n_;
      const Real* col = wcol(k);
      for (int p = 0; p < m_; ++p) {
        const int j = head_[static_cast<std::size_t>(p)];
        if (j < n_) x[j] = -col[p];
      }
      const int js = super_[static_cast<std::size_t>(k)];
      if (js < n_) x[js] += Real(1);
      curv_[static_cast<std::size_t>(k)] = abs_curvature(x);
    }
    for (int k = 0; k < s; ++k) {
      hess_times(zx.data() + static_cast<std::size_t>(k) * n_, hz_.data());
      for (int a = 0; a <= k; ++a) {
        const Real* x = zx.data() + static_cast<std::size_t>(a) * n_;
        Real v = 0;
        for (int j = 0; j < n_; ++j) v += x[j] * hz_[static_cast<std::size_t>(j)];
        r_[static_cast<std::size_t>(a) * s + k] = v;
        r_[static_cast<std::size_t>(k) * s + a] = v;
      }
    }
    work_ += static_cast<double>(s) * s * n_;
  }

  // The direction over the superbasic list into p_; *newton says whether a full step
  // of 1 reaches the minimiser along it (else the curvature along it is zero).
  void direction(bool* newton) {
    const int s = static_cast<int>(super_.size());
    const auto R = [&](int a, int b) { return r_[static_cast<std::size_t>(a) * s + b]; };
    lmat_.assign(static_cast<std::size_t>(s) * s + 1, Real(0));
    diag_.assign(static_cast<std::size_t>(s) + 1, Real(0));
    const auto L = [&](int a, int b) -> Real& { return lmat_[static_cast<std::size_t>(a) * s + b]; };
    // L D L' over the positions of positive curvature; a zero pivot is skipped.
    EnvVector<char> zero(static_cast<std::size_t>(s) + 1, 0, EnvAllocator<char>(env_));
    for (int k = 0; k < s; ++k) {
      Real dk = R(k, k);
      for (int j = 0; j < k; ++j)
        if (!zero[static_cast<std::size_t>(j)]) dk -= L(k, j) * L(k, j) * diag_[static_cast<std::size_t>(j)];
      if (!(dk > Real(kZeroCurvature) * curv_[static_cast<std::size_t>(k)])) {
        zero[static_cast<std::size_t>(k)] = 1;
        continue;
      }
      diag_[static_cast<std::size_t>(k)] = dk;
      L(k, k) = Real(1);
      for (int i = k + 1; i < s; ++i) {
        Real v = R(i, k);
        for (int j = 0; j < k; ++j)
          if (!zero[static_cast<std::size_t>(j)]) v -= L(i, j) * L(k, j) * diag_[static_cast<std::size_t>(j)];
        L(i, k) = v / dk;
      }
    }
    // Solves (L D L') y = r over the positive positions below `limit`.
    const auto solve = [&](Real* y, int limit) {
      for (int i = 0; i < limit; ++i) {
        if (zero[static_cast<std::size_t>(i)]) continue;
        for (int j = 0; j < i; ++j)
          if (!zero[static_cast<std::size_t>(j)]) y[i] -= L(i, j) * y[j];
      }
      for (int i = 0; i < limit; ++i)
        if (!zero[static_cast<std::size_t>(i)]) y[i] /= diag_[static_cast<std::size_t>(i)];
      for (int i = limit - 1; i >= 0; --i) {
        if (zero[static_cast<std::size_t>(i)]) continue;
        for (int j = i + 1; j < limit; ++j)
          if (!zero[static_cast<std::size_t>(j)]) y[i] -= L(j, i) * y[j];
      }
    };
    p_.assign(static_cast<std::size_t>(s) + 1, Real(0));
    v_.assign(static_cast<std::size_t>(s) + 1, Real(0));
    // A zero-curvature direction that descends wins: the first positions' null vector
    // with the largest slope per unit length.
    Real bestSlope = Real(opttol_);
    int bestK = -1;
    for (int k = 0; k < s; ++k) {
      if (!zero[static_cast<std::size_t>(k)]) continue;
      std::fill(v_.begin(), v_.end(), Real(0));
      for (int i = 0; i < k; ++i) v_[static_cast<std::size_t>(i)] = zero[static_cast<std::size_t>(i)] ? Real(0) : -R(i, k);
      solve(v_.data(), k);
      v_[static_cast<std::size_t>(k)] = Real(1);
      Real slope = 0, norm = 0;
      for (int i = 0; i <= k; ++i) {
        slope += d_[static_cast<std::size_t>(super_[static_cast<std::size_t>(i)])] * v_[static_cast<std::size_t>(i)];
        norm += v_[static_cast<std::size_t>(i)] * v_[static_cast<std::size_t>(i)];
      }
      const Real per = real_abs(slope) / Real(std::sqrt(static_cast<double>(norm)));
      if (per > bestSlope) {
        bestSlope = per;
        bestK = k;
        const Real sign = slope > Real(0) ? Real(-1) : Real(1);
        for (int i = 0; i < s; ++i) p_[static_cast<std::size_t>(i)] = sign * v_[static_cast<std::size_t>(i)];
      }
    }
    if (bestK >= 0) {
      *newton = false;
      return;
    }
    for (int k = 0; k < s; ++k)
      p_[static_cast<std::size_t>(k)] = zero[static_cast<std::size_t>(k)] ? Real(0) : -d_[static_cast<std::size_t>(super_[static_cast<std::size_t>(k)])];
    solve(p_.data(), s);
    *newton = true;
  }

  // The reduced Hessian and the direction over the current superbasic list.
  void plan() {
    reduced_hessian();
    newton_ = true;
    direction(&newton_);
  }

  // When the step over the whole list would not move the variable just priced off its
  // bound the way its reduced cost asks (a list that was stationary only to working
  // precision, or skipped zero-curvature positions), it moves alone: its own line
  // minimiser, or a zero-curvature step, which always lowers the objective and keeps
  // the pricing from taking the same variable in and out again.
  void single_if_outward(int j) {
    const int s = static_cast<int>(super_.size());
    const std::size_t k = static_cast<std::size_t>(s - 1);
    const Real dj = d_[static_cast<std::size_t>(j)];
    if (p_[k] * dj < Real(0)) return;
    std::fill(p_.begin(), p_.end(), Real(0));
    const Real rjj = r_[k * static_cast<std::size_t>(s) + k];
    if (rjj > Real(kZeroCurvature) * curv_[k]) {
      p_[k] = -dj / rjj;
      newton_ = true;
    } else {
      p_[k] = dj > Real(0) ? Real(-1) : Real(1);
      newton_ = false;
    }
  }

  // The objective decrease of the full Newton step: -1/2 d_S'p.
  Real newton_gain() const {
    Real g = 0;
    for (std::size_t k = 0; k < super_.size(); ++k) g -= d_[static_cast<std::size_t>(super_[k])] * p_[k];
    return Real(0.5) * g;
  }

  // One step along the planned direction; false with *outcome set when the run ends.
  bool step(int* outcome) {
    const bool newton = newton_;
    const int s = static_cast<int>(super_.size());
    // Basic moves: -W p.
    std::fill(dir_.begin(), dir_.end(), Real(0));
    for (int k = 0; k < s; ++k) {
      const Real pk = p_[static_cast<std::size_t>(k)];
      if (pk == Real(0)) continue;
      dir_[static_cast<std::size_t>(super_[static_cast<std::size_t>(k)])] = pk;
      const Real* col = wcol(k);
      for (int p = 0; p < m_; ++p) dir_[static_cast<std::size_t>(head_[static_cast<std::size_t>(p)])] -= col[p] * pk;
    }
    // Ratio test, pass one: the step limit with bounds relaxed by FeasTol.
    const Real tol = Real(feastol_);
    const Real infStep = Real(1e300);
    Real limit = newton ? Real(1) : infStep;
    Real lineCap = infStep;
    if (!newton) {
      // A direction of (nearly) zero curvature: where a little curvature remains, its
      // minimiser along the line caps the step, so the objective never rises.
      Real slope = 0, curv = 0, sum = 0;
      for (int a = 0; a < s; ++a) {
        const Real pa = p_[static_cast<std::size_t>(a)];
        if (pa == Real(0)) continue;
        slope += d_[static_cast<std::size_t>(super_[static_cast<std::size_t>(a)])] * pa;
        for (int b = 0; b < s; ++b) {
          const Real t = pa * r_[static_cast<std::size_t>(a) * s + b] * p_[static_cast<std::size_t>(b)];
          curv += t;
          sum += real_abs(t);
        }
      }
      // Curvature below the zero test's share of its scale (over H and over the sum
      // that formed it) may be rounding: it caps only a step that a bound ends anyway,
      // and never turns a ray into a long finite step.
      const Real scale = std::max(abs_curvature(dir_.data()), sum);
      if (curv > Real(0) && slope < Real(0)) {
        if (curv > Real(kZeroCurvature) * scale) limit = -slope / curv;
        else lineCap = -slope / curv;
      }
    }
    const auto each_mover = [&](auto&& f) {
      for (int p = 0; p < m_; ++p) f(head_[static_cast<std::size_t>(p)], p);
      for (int k = 0; k < s; ++k) f(super_[static_cast<std::size_t>(k)], -1 - k);
    };
    each_mover([&](int j, int) {
      const Real dj = dir_[static_cast<std::size_t>(j)];
      if (real_abs(dj) <= Real(kRatioPivot)) return;
      const Real zj = z_[static_cast<std::size_t>(j)];
      if (dj < Real(0) && finite_lo(q_, j)) limit = std::min(limit, (zj - (lo(j) - tol)) / -dj);
      if (dj > Real(0) && finite_up(q_, j)) limit = std::min(limit, (up(j) + tol - zj) / dj);
    });
    if (!(limit < infStep)) {
      *outcome = kStatusUnbounded;
      return false;
    }
    limit = std::min(limit, lineCap);
    // Pass two: among the exact ratios within the limit, the largest move blocks.
    int block = -1, blockSlot = 0;
    bool toUpper = false;
    Real blockMove = 0, alpha = newton ? Real(1) : limit;
    each_mover([&](int j, int slot) {
      const Real dj = dir_[static_cast<std::size_t>(j)];
      if (real_abs(dj) <= Real(kRatioPivot)) return;
      const Real zj = z_[static_cast<std::size_t>(j)];
      Real ratio;
      bool upper;
      if (dj < Real(0) && finite_lo(q_, j)) ratio = (zj - lo(j)) / -dj, upper = false;
      else if (dj > Real(0) && finite_up(q_, j)) ratio = (up(j) - zj) / dj, upper = true;
      else return;
      if (ratio > limit) return;
      if (real_abs(dj) > blockMove) {
        blockMove = real_abs(dj);
        block = j;
        blockSlot = slot;
        toUpper = upper;
        alpha = std::max(Real(0), ratio);
      }
    });
    for (int j = 0; j < nt_; ++j) z_[static_cast<std::size_t>(j)] += alpha * dir_[static_cast<std::size_t>(j)];
    blocked_ = block >= 0;
    if (block < 0) return true;
    const std::size_t ub = static_cast<std::size_t>(block);
    z_[ub] = toUpper ? up(block) : lo(block);
    if (blockSlot < 0) {
      // A superbasic variable reached its bound.
      const int k = -1 - blockSlot;
      state_[ub] = toUpper ? kAtUpper : kAtLower;
      super_.erase(super_.begin() + k);
      return true;
    }
    // A basic variable reached its bound: the superbasic of the largest entry in its
    // row of B^-1 A_S takes its place, preferring one that moved.
    const int row = blockSlot;
    int pick = -1;
    Real rowMax = 0;
    for (int k = 0; k < s; ++k) rowMax = std::max(rowMax, real_abs(wcol(k)[row]));
    Real best = 0;
    for (int k = 0; k < s; ++k) {
      const Real e = real_abs(wcol(k)[row]);
      if (e < Real(kSwapShare) * rowMax) continue;
      const Real score = e * (p_[static_cast<std::size_t>(k)] != Real(0) ? Real(2) : Real(1));
      if (score > best) best = score, pick = k;
    }
    if (pick < 0) {
      *outcome = kStatusNumeric;
      return false;
    }
    const int enter = super_[static_cast<std::size_t>(pick)];
    head_[static_cast<std::size_t>(row)] = enter;
    state_[static_cast<std::size_t>(enter)] = kBasic;
    super_.erase(super_.begin() + pick);
    state_[ub] = toUpper ? kAtUpper : kAtLower;
    return true;
  }

  SolverEnv* env_;
  const QpData& q_;
  WorkTimer* timer_;
  int n_, m_, nt_;
  double feastol_ = 1e-6, opttol_ = 1e-6;
  bool newton_ = true;
  bool blocked_ = false;  // the last step ended at a bound
  mutable double work_ = 0;
  EnvVector<Real> z_, g_, d_, pi_, t_, dir_, hz_, w_, r_, lmat_, diag_, p_, v_, curv_;
  EnvVector<signed char> state_;
  EnvVector<int> head_;
  EnvVector<int> super_;
  DenseLu<Real> lu_;
};

// The status of a result record that holds only an offered start.
constexpr int kOfferedStart = -1;

// A result record with its arrays in one tracked block.
QpSolution* new_result(SolverEnv* env, int n, int m) {
  const std::size_t nd = static_cast<std::size_t>(2 * n + 2 * m);
  const std::size_t ni = static_cast<std::size_t>(n + m);
  const std::size_t bytes = sizeof(QpSolution) + nd * sizeof(double) + ni * sizeof(int) + 16;
  auto* r = static_cast<QpSolution*>(malloc_calloc(env, 1, bytes));
  if (!r) return nullptr;
  auto* dbl = reinterpret_cast<double*>(r + 1);
  r->NumVars = n;
  r->NumConstrs = m;
  r->X = dbl;
  r->RC = dbl + n;
  r->Slack = dbl + 2 * n;
  r->Pi = dbl + 2 * n + m;
  auto* in = reinterpret_cast<int*>(dbl + nd);
  r->VBasis = in;
  r->CBasis = in + n;
  return r;
}

template <class Real>
int solve_typed(SolverModel* model, const QpData& q, const StartPoint& sp, bool given, WorkTimer* timer,
                double* iters, QpSolution* out) {
  ActiveSet<Real> as(model, q, timer);
  if (!as.install(sp)) return kStatusNumeric;
  const int status = as.run(param_dbl<kParIterLimit>(model->Env), iters, given);
  as.result(out);
  return status;
}

bool crossed_bounds(const QpData& q, double feastol) {
  for (int j = 0; j < q.n; ++j)
    if (q.lo[static_cast<std::size_t>(j)] > q.up[static_cast<std::size_t>(j)] + feastol) return true;
  return false;
}

// Whether a start from given statuses can be taken: its basis factors and its point is
// feasible (the method has no phase to reach feasibility).
bool start_usable(SolverModel* model, const QpData& q, const StartPoint& sp, WorkTimer* timer) {
  ActiveSet<double> as(model, q, timer);
  return as.install(sp) && as.feasible_start();
}

int optimize_body(SolverModel* model, int side, const QpStart& start, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  SolveStats* st = model->Stats;
  // An offered start is read before the slot is cleared.
  EnvVector<int> offeredBasis{EnvAllocator<int>(env)};
  EnvVector<double> offeredX{EnvAllocator<double>(env)};
  if (const QpSolution* r = model->QpSol; r && r->Status == kOfferedStart && r->NumVars == model->Data->NumVars &&
                                          r->NumConstrs == model->Data->NumConstrs) {
    offeredBasis.assign(r->VBasis, r->VBasis + r->NumVars + r->NumConstrs);
    offeredX.assign(r->X, r->X + r->NumVars);
  }
  model_free_qp_solution(model);
  QpData q(env);
  read_data(model, q);
  st->IterCount = 0;
  if (side == 1 && crossed_bounds(q, param_dbl<kParFeasTol>(env))) {
    // The dual side's start sees crossed bounds before any pivot.
    model->Status = kStatusInfeasible;
    return 0;
  }
  StartPoint sp(env);
  const int* vbasis = start.vbasis;
  const int* cbasis = start.cbasis;
  const double* x0 = start.x;
  if (!vbasis && model_has_warm_basis(model) && model->Warm->Size == q.n + q.m) {
    // The model's warm-start basis is taken once.
    WarmStart* ws = model->Warm;
    vbasis = ws->Basis;
    cbasis = ws->Basis + q.n;
    x0 = ws->StartKind != kWarmStartNone ? ws->Values : nullptr;
  } else if (!vbasis && !offeredBasis.empty()) {
    vbasis = offeredBasis.data();
    cbasis = offeredBasis.data() + q.n;
    x0 = offeredX.data();
  }
  bool warm = vbasis && cbasis && given_start(q, vbasis, cbasis, x0, sp) && start_usable(model, q, sp, timer);
  if (!warm && !offeredBasis.empty() && vbasis == offeredBasis.data()) {
    // An offered point keeps its columns over the logical basis, which always factors.
    for (int k = 0; k < q.n + q.m; ++k) offeredBasis[static_cast<std::size_t>(k)] = k >= q.n ? 0 : offeredBasis[static_cast<std::size_t>(k)] == 0 ? -3 : offeredBasis[static_cast<std::size_t>(k)];
    warm = given_start(q, vbasis, cbasis, x0, sp) && start_usable(model, q, sp, timer);
  }
  if (vbasis == (model->Warm ? model->Warm->Basis : nullptr) && vbasis) model_invalidate_warm_start(env, model->Warm);
  if (!warm) {
    // No usable basis: the start is a vertex of the linear part.
    sp.iters = 0;
    if (int rc = start_vertex(model, q, side, timer, sp); rc != 0) return rc;
  }
  st->IterCount = sp.iters;
  if (sp.status != kStatusOptimal) {
    // The linear part alone decides: infeasible, or a limit reached on the way.
    model->Status = sp.status == kStatusInfOrUnbd || sp.status == kStatusUnbounded ? kStatusNumeric : sp.status;
    return 0;
  }
  QpSolution* r = new_result(env, q.n, q.m);
  if (!r) return QRX_ERROR_OUT_OF_MEMORY;
  r->Side = side;
  double iters = sp.iters;
  int status = param_int<kParQuad>(env) == 1 ? solve_typed<Quad>(model, q, sp, warm, timer, &iters, r)
                                             : solve_typed<double>(model, q, sp, warm, timer, &iters, r);
  if (status == kStatusNumeric && param_int<kParQuad>(env) == -1) {
    // The automatic remedy: the same start once more in 128-bit arithmetic.
    log_printf(env, "Warning: switch to quad precision\n");
    status = solve_typed<Quad>(model, q, sp, warm, timer, &iters, r);
  }
  st->IterCount = iters;
  model->Status = status;
  r->Status = status;
  model->QpSol = r;
  if (status == kStatusOptimal) st->ObjVal = r->ObjVal;
  return 0;
}

template <class F>
void each(int start, int count, const int* list, F&& f) {
  for (int k = 0; k < count; ++k) f(k, list ? list[k] : start + k);
}

}  // namespace

int qpsplx_optimize(SolverModel* model, int side, const QpStart& start, WorkTimer* timer) {
  if (side == -1) side = param_int<kParMethod>(model->Env) == 0 ? 0 : 1;
  try {
    return optimize_body(model, side, start, timer);
  } catch (const std::bad_alloc&) {
    return QRX_ERROR_OUT_OF_MEMORY;
  }
}

int qpsplx_offer_start(SolverModel* model, const int* vbasis, const int* cbasis, const double* x) {
  const int n = model->Data->NumVars, m = model->Data->NumConstrs;
  model_free_qp_solution(model);
  QpSolution* r = new_result(model->Env, n, m);
  if (!r) return QRX_ERROR_OUT_OF_MEMORY;
  r->Status = kOfferedStart;
  std::copy(vbasis, vbasis + n, r->VBasis);
  std::copy(cbasis, cbasis + m, r->CBasis);
  std::copy(x, x + n, r->X);
  model->QpSol = r;
  return 0;
}

int qpsplx_offer_point(SolverModel* model, const double* xin) {
  SolverEnv* env = model->Env;
  try {
    QpData q(env);
    read_data(model, q);
    const int n = q.n, m = q.m;
    const double tol = param_dbl<kParFeasTol>(env);
    EnvVector<int> stat(static_cast<std::size_t>(n + m) + 1, 0, EnvAllocator<int>(env));
    EnvVector<double> x(static_cast<std::size_t>(n) + 1, 0.0, EnvAllocator<double>(env));
    EnvVector<char> tight(static_cast<std::size_t>(m) + 1, 0, EnvAllocator<char>(env));
    for (int j = 0; j < n; ++j) {
      const auto u = static_cast<std::size_t>(j);
      const double v = xin[j], lo = q.lo[u], up = q.up[u];
      const bool hasLo = finite_lo(q, j), hasUp = finite_up(q, j);
      if ((!hasLo || v > lo + tol) && (!hasUp || v < up - tol)) {
        stat[u] = -3;
        x[u] = v;
      } else if (hasLo && (!hasUp || v - lo <= up - v)) {
        stat[u] = -1;
        x[u] = lo;
      } else {
        stat[u] = -2;
        x[u] = up;
      }
    }
    // Row slacks of the point: tight rows give their place to columns inside.
    EnvVector<double> act(static_cast<std::size_t>(m) + 1, 0.0, EnvAllocator<double>(env));
    for (int j = 0; j < n; ++j)
      for (std::int64_t e = q.beg[static_cast<std::size_t>(j)]; e < q.beg[static_cast<std::size_t>(j) + 1]; ++e)
        act[static_cast<std::size_t>(q.ind[static_cast<std::size_t>(e)])] += q.val[static_cast<std::size_t>(e)] * xin[j];
    for (int i = 0; i < m; ++i)
      tight[static_cast<std::size_t>(i)] = std::fabs(q.b[static_cast<std::size_t>(i)] - act[static_cast<std::size_t>(i)]) <= tol;
    for (int j = 0; j < n; ++j) {
      if (stat[static_cast<std::size_t>(j)] != -3) continue;
      int row = -1;
      double best = 0;
      for (std::int64_t e = q.beg[static_cast<std::size_t>(j)]; e < q.beg[static_cast<std::size_t>(j) + 1]; ++e) {
        const int i = q.ind[static_cast<std::size_t>(e)];
        const double a = std::fabs(q.val[static_cast<std::size_t>(e)]);
        if (tight[static_cast<std::size_t>(i)] && a > best) best = a, row = i;
      }
      if (row < 0) continue;
      tight[static_cast<std::size_t>(row)] = 0;
      stat[static_cast<std::size_t>(j)] = 0;
      stat[static_cast<std::size_t>(n + row)] = -1;
    }
    return qpsplx_offer_start(model, stat.data(), stat.data() + n, x.data());
  } catch (const std::bad_alloc&) {
    return QRX_ERROR_OUT_OF_MEMORY;
  }
}

bool qpsplx_result_current(const SolverModel* model) {
  const QpSolution* r = model->QpSol;
  return r && r->Status == model->Status && model->Status >= 2 && model->Status <= 5;
}

bool qpsplx_has_solution(const SolverModel* model) {
  const QpSolution* r = model->QpSol;
  return r && r->Status == model->Status && model->Status != kStatusLoaded && r->NumVars == model->Data->NumVars &&
         r->NumConstrs == model->Data->NumConstrs;
}

int qpsplx_export(const SolverModel* model, QpsplxVector what, int start, int count, const int* list, double* out) {
  if (!qpsplx_has_solution(model)) return QRX_ERROR_DATA_NOT_AVAILABLE;
  const QpSolution* r = model->QpSol;
  const double* src = what == kQpX ? r->X : what == kQpSlack ? r->Slack : what == kQpRC ? r->RC : r->Pi;
  each(start, count, list, [&](int k, int e) { out[k] = src[e]; });
  return 0;
}

int qpsplx_export_basis(const SolverModel* model, int constr, int start, int count, const int* list, int* out) {
  if (!qpsplx_has_solution(model)) return QRX_ERROR_DATA_NOT_AVAILABLE;
  const int* src = constr ? model->QpSol->CBasis : model->QpSol->VBasis;
  each(start, count, list, [&](int k, int e) { out[k] = src[e]; });
  return 0;
}
