// Crossover's push phases on the work area of a factored starting basis.
//
// Primal push: the right-hand side r = b minus the contributions of the nonbasic and
// superbasic variables gives the basic values x_B = B^-1 r, kept relative to finite
// lower bounds with a bound code per position. Each superbasic variable, sparse ones
// first, is moved in the direction that does not worsen the objective (or the basic
// infeasibility, when there is some) until it reaches its own bound or a basic variable
// blocks; then it becomes nonbasic at that bound or enters the basis in the blocker's
// place. A variable whose pivot is unstable is deferred and tried in a later sweep, at
// most three times. The superbasic variables left over stay for the primal clean-up
// when few (or free) and otherwise go to their nearer bounds.
//
// Dual push: each basic variable whose reduced cost is not zero has its tableau row
// formed; a dual step along it zeroes the reduced cost of the variable itself, or of a
// nonbasic variable whose reduced cost reaches zero first, which then enters the basis
// while the basic one leaves for a bound. Candidates without a stable entering variable
// stay basic for the clean-up simplex.
//
// Both phases watch the factor: numerical trouble (repairs, a poor condition estimate,
// an infeasibility that explodes) raises the trouble flag, and the driver restarts once
// with stricter thresholds or gives up the pushed basis.
#include "lp/crosspush.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lp/crossover.h"
#include "lp/lpsol.h"
#include "simplex/soptlog.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/timer.h"
#include "simplex/dpvtrow.h"
#include "simplex/fbtran.h"
#include "simplex/ratio.h"
#include "simplex/simplex.h"
#include "simplex/updbas.h"
#include "simplex/work.h"
#include "runtime/querycb.h"

namespace {

// Results of updbas_update_factor: trouble the repairs did not overcome; success only
// on a repeated factorization; a singular basis under a warm-basis mode.
constexpr int kFactorTrouble = 12;
constexpr int kFactorRepeated = 10014;
constexpr int kWarmBasisSingular = 100001;
// Refactorization requests: update limit reached, updating costs more, a fresh factor.
constexpr int kRefactorLimit = 2;
constexpr int kRefactorFresh = 10;
// Condition test of a phase: outside the final attempt a basis whose estimate exceeds
// kKappaPoor, whose infeasibility f exceeds kInfeasPoor or whose product exceeds
// kProductPoor gives trouble; beyond kKappaHopeless always.
constexpr double kKappaPoor = 1e14, kInfeasPoor = 1e10, kProductPoor = 1e16, kKappaHopeless = 1e30;
// A primal infeasibility this large is trouble in any attempt.
constexpr double kInfeasHopeless = 1e15;
// TroubleCount growth during the primal push beyond which the pushed basis is dropped.
constexpr int kTroubleGrowth = 9;
// Primal push: a pivot below kSmallPivot, or with a step against its sign beyond
// kBackStep, is rejected; after kMaxRejections rejections a variable stays deferred.
constexpr double kSmallPivot = 1e-6, kBackStep = -1e-5;
constexpr int kMaxRejections = 2;
// Primal push: the phase-one ratio test takes over when the status test's pivot is
// below this.
constexpr double kPhaseOnePivot = 1e-3;
// Primal push: the column check runs every kCheckInterval updates (kCheckAfterTrouble
// after a requested refactorization).
constexpr int kCheckInterval = 50, kCheckAfterTrouble = 20;
// Primal push: shares of the feasibility tolerance that a nonbasic variable's distance
// from its bound is measured against when a far infeasible basis asks for a tighter
// threshold.
constexpr double kFarShares[3] = {0.001, 0.01, 0.1};
// Dual push: entries of the tableau row below this are not breakpoints; a reduced cost
// below kZeroRedCost needs no push; a step on an entering reduced cost below
// kTinyRedCost is skipped.
constexpr double kTinyAlpha = 1e-10, kZeroRedCost = 1e-10, kTinyRedCost = 1e-13;

template <class T>
bool alloc(SolverEnv* env, EnvBuffer<T>& b, std::int64_t count) {
  return b.alloc_zeroed(env, static_cast<std::size_t>(count) + 1);
}

double* work_of(WorkTimer* timer) { return timer ? &timer->work : nullptr; }

// Runs the pending factor update or refactorization. Numerical trouble sets *trouble;
// other failures are returned.
template <class Real>
int update_factor(SimplexWork& w, double* work, bool* trouble) {
  int rc = 0;
  do rc = updbas_update_factor<Real>(w, work);
  while (rc == 1);
  if (rc == kFactorRepeated) rc = 0;
  if (rc == kFactorTrouble || rc == kWarmBasisSingular || rc == kWarmBasisSingular + 1) {
    *trouble = true;
    return 0;
  }
  if (rc != 0) return rc;
  if (w.Status < -999) {
    w.Status = 1;
    *trouble = true;
  }
  return 0;
}

template <class Real>
int refactor(SimplexWork& w, double* work, bool* trouble) {
  w.FactorWord = kRefactorFresh;
  return update_factor<Real>(w, work, trouble);
}

// The condition test shared by both phases, with f the phase's infeasibility measure.
bool condition_fails(double kappa, double f, bool final) {
  if (kappa > kKappaHopeless) return true;
  if (final) return false;
  return kappa > kKappaPoor || f > kInfeasPoor || f * kappa > kProductPoor;
}

double kappa_of(CrossPush& p) {
  double k = 1;
  if (lpsol_kappa(p.model, &k, p.timer) != 0 || !std::isfinite(k)) k = 1;
  return k;
}

// The user's callback and the limits before a push. A nonzero return of the callback
// is returned; *stop is set at a limit.
int before_push(CrossPush& p, bool* stop) {
  SimplexWork& w = *p.w;
  if (w.Env->UserCallback)
    if (int rc = querycb_simplex(p.model, simplex_progress(w, w.ObjValue), work_of(p.timer)); rc != 0) return rc;
  *stop = crossover_check_limits(w, p.timer) != 0;
  return 0;
}

// The value of a nonbasic variable by its status (superbasic: its own value).
double nonbasic_value(const SimplexWork& w, const double* x, int v) {
  const int st = w.VarStatus[v];
  const double lo = w.Lower[v], up = w.Upper[v];
  double val = st == -3 ? x[v] : (st == -2 || st == -5 ? up : lo);
  if (!(std::fabs(val) < w.InfBound)) val = st == -2 || st == -5 ? lo : up;
  if (!(std::fabs(val) < w.InfBound)) val = 0;
  return val;
}

// The primal push's state: basic values by position (from finite lower bounds,
// absolute otherwise), ranges, codes, and the superbasic list.
template <class Real>
class PrimalState {
 public:
  PrimalState(CrossPush& p) : p_(p), w_(*p.w), n_(w_.Cols), m_(w_.Rows) {}

  bool alloc_all() {
    SolverEnv* env = w_.Env;
    return alloc(env, xB_, m_) && alloc(env, range_, m_) && alloc(env, list_, n_ + m_) &&
           alloc(env, key_, n_ + m_) && alloc(env, rejected_, n_ + m_) &&
           alloc(env, deferred_, n_ + m_) && alloc(env, candPos_, 2 * m_ + 2) && alloc(env, candRatio_, 2 * m_ + 2);
  }

  // The list of superbasic variables in ascending key: nonzeros of the column (1 for a
  // slack) plus the distance from the nearer bound, capped below 1; ties by index, so
  // the order never depends on the sort.
  int build_list() {
    int k = 0;
    for (int v = 0; v < n_ + m_; ++v) {
      if (w_.VarStatus[v] != -3) continue;
      const double lo = w_.Lower[v], up = w_.Upper[v], x = p_.x[v];
      const double dist = std::min(std::fabs(x - lo), std::fabs(up - x));
      key_[v] = (v < n_ ? w_.ColLen[v] : 1) + std::min(dist, 0.99);
      list_[k++] = v;
    }
    std::sort(list_.data(), list_.data() + k,
              [&](int a, int b) { return key_[a] < key_[b] || (key_[a] == key_[b] && a < b); });
    return k;
  }

  // x_B from scratch with codes, the count of infeasible positions and their sum P.
  void basic_values(double* work) {
    WorkBank<Real>& bank = w_.bank<Real>();
    SparseVector<Real>& in = bank.WorkVecA;
    Real* r = in.Value;
    for (int i = 0; i < m_; ++i) r[i] = Real(w_.Rhs[i]);
    for (int v = 0; v < n_ + m_; ++v) {
      if (w_.VarStatus[v] >= 0) continue;
      const double val = nonbasic_value(w_, p_.x, v);
      if (val == 0) continue;
      if (v >= n_) {
        r[v - n_] -= Real(val);
        continue;
      }
      for (std::int64_t e = w_.ColStart[v], end = e + w_.ColLen[v]; e < end; ++e)
        r[w_.RowIndex[e]] -= Real(val) * Real(w_.ColValue[e]);
    }
    in.Count = -1;
    fbtran_ftran(*w_.factor<Real>(), in, bank.WorkVecB, 0, work);
    sparse_vector_to_dense(bank.WorkVecB, xB_.data(), m_);
    const int* header = w_.factor<Real>()->Header;
    for (int i = 0; i < m_; ++i) {
      const int v = header[i];
      const double lo = w_.Lower[v], up = w_.Upper[v];
      if (lo > -w_.InfBound) {
        xB_[i] -= Real(lo);
        range_[i] = up < w_.InfBound ? up - lo : w_.InfBound;
      } else {
        range_[i] = up < w_.InfBound ? up : w_.InfBound;
      }
    }
    recode();
  }

  // Codes of all positions, the infeasible count and P.
  void recode() {
    count_ = 0;
    P_ = 0;
    for (int i = 0; i < m_; ++i) code_position(i);
  }

  void code_position(int i) {
    const int v = w_.factor<Real>()->Header[i];
    const double ft = w_.FeasTol, x = static_cast<double>(xB_[i]), r = range_[i];
    char c;
    if (w_.Lower[v] <= -w_.InfBound) {
      // Values absolute: a finite upper bound is enforced all the same.
      if (w_.Upper[v] >= w_.InfBound) {
        c = 'F';
      } else if (x > r + ft) {
        c = 'C';
        ++count_;
        P_ += x - r;
      } else {
        c = 'G';
      }
    } else if (x < -ft) {
      c = 'B';
      ++count_;
      P_ += -x;
    } else if (x < ft) {
      c = r == 0 ? 'X' : 'L';
    } else if (x < r - ft || r >= w_.InfBound) {
      c = 'N';
    } else if (x < r + ft) {
      c = 'U';
    } else {
      c = 'A';
      ++count_;
      P_ += x - r;
    }
    w_.BasicBoundCode[i] = c;
  }

  // Moves the basic values by -step alpha (alpha in PivotCol).
  void move_basics(double step) {
    const SparseVector<Real>& col = w_.bank<Real>().PivotCol;
    if (step == 0) return;
    if (col.Count < 0) {
      for (int i = 0; i < m_; ++i) xB_[i] -= Real(step) * col.Value[i];
    } else {
      for (int k = 0; k < col.Count; ++k) xB_[col.Index[k]] -= Real(step) * col.Value[k];
    }
    recode();
  }

  // One push of superbasic q. Sets *pushed when q left the list, *rejected when it is
  // deferred for a poor pivot.
  int push(int q, bool* pushed, double* work);

  int run();

  CrossPush& p_;
  SimplexWork& w_;
  const int n_, m_;
  EnvBuffer<Real> xB_;
  EnvBuffer<double> range_, key_, candRatio_;
  EnvBuffer<int> list_, rejected_, deferred_, candPos_;
  int count_ = 0;
  double P_ = 0;
  bool trouble_ = false;
  int ndef_ = 0;  // deferred variables after the last sweep (in deferred_)
};

// alpha := -alpha in PivotCol.
template <class Real>
void negate_column(SparseVector<Real>& col, int m) {
  const int k = col.Count < 0 ? m : col.Count;
  for (int t = 0; t < k; ++t) col.Value[t] = -col.Value[t];
}

// The entry of PivotCol at basis position r.
template <class Real>
double column_at(const SparseVector<Real>& col, int r) {
  if (col.Count < 0) return static_cast<double>(col.Value[r]);
  for (int k = 0; k < col.Count; ++k)
    if (col.Index[k] == r) return static_cast<double>(col.Value[k]);
  return 0;
}

template <class Real>
int PrimalState<Real>::push(int q, bool* pushed, double* work) {
  SimplexWork& w = w_;
  const int m = m_;
  BasisFactor<Real>& f = *w.factor<Real>();
  SparseVector<Real>& col = w.bank<Real>().PivotCol;
  *pushed = false;
  const double inf = w.InfBound, ft = w.FeasTol, eps = 0.01 * w.FeasTol;
  const double lo = w.Lower[q], up = w.Upper[q], xq = p_.x[q];
  const bool freeVar = lo <= -inf && up >= inf;
  const double dLo = lo > -inf ? xq - lo : inf, dUp = up < inf ? up - xq : inf;

  w.EnterVar = q;
  simplex_ftran_entering<Real>(w, 0, work);
  if (col.Count >= 0) {
    // Compact: drop the negligible entries.
    int c = 0;
    for (int k = 0; k < col.Count; ++k)
      if (real_abs(col.Value[k]) > Real(w.ZeroTol)) {
        col.Index[c] = col.Index[k];
        col.Value[c++] = col.Value[k];
      }
    col.Count = c;
  }
  double dq = w.Obj[q];
  {
    const int k = col.Count < 0 ? m : col.Count;
    for (int t = 0; t < k; ++t) {
      const int i = col.Count < 0 ? t : col.Index[t];
      dq -= static_cast<double>(col.Value[t]) * w.Obj[f.Header[i]];
    }
  }

  // The direction.
  bool down;
  if (count_ == 0) {
    if (dUp > 10 * dLo && -(dLo * dq) < eps)
      down = true;
    else if (dLo > 10 * dUp && dUp * dq < eps)
      down = false;
    else
      down = dq > 0;
  } else {
    double g = 0;
    const int k = col.Count < 0 ? m : col.Count;
    for (int t = 0; t < k; ++t) {
      const int i = col.Count < 0 ? t : col.Index[t];
      const char c = w.BasicBoundCode[i];
      if (c == 'B') g += static_cast<double>(col.Value[t]);
      if (c == 'A' || c == 'C') g -= static_cast<double>(col.Value[t]);
    }
    const double T = 100 * ft;
    if (dq > T && dLo < T)
      down = true;
    else if (dq < -T && dUp < T)
      down = false;
    else if (dUp > 10 * dLo && -(dLo * g) < eps && -(dLo * dq) < eps)
      down = true;
    else if (dLo > 10 * dUp && dUp * g < eps && dUp * dq < eps)
      down = false;
    else if (std::fabs(g) < eps)
      down = dUp > 10 * dLo && -(dLo * dq) < eps ? true : (dLo > 10 * dUp && dUp * dq < eps ? false : dq > 0);
    else
      down = g > 0;
  }

  // The ratio test in the chosen direction; an unbounded move toward an infinite bound
  // (or of a free variable) tries the other direction once.
  int r = -1;
  double theta = inf, pivot = 0;
  auto ratio = [&]() {
    const int* header = f.Header;
    int k;
    if (count_ == 0) {
      k = ratio_primal_two_pass<Real>(m, col, xB_.data(), range_.data(), w.BasicBoundCode, ft, w.PivotTol, inf, inf,
                                        0, nullptr, header, candPos_.data(), candRatio_.data(), &theta, &pivot);
    } else {
      k = ratio_primal_by_status<Real>(m, col, xB_.data(), range_.data(), w.BasicBoundCode, ft, w.PivotTol, inf,
                                         inf, candPos_.data(), candRatio_.data(), &theta, &pivot);
      if (k < 0 || pivot < kPhaseOnePivot)
        k = ratio_primal_phase_one<Real>(m, col, xB_.data(), range_.data(), w.BasicBoundCode, ft, w.PivotTol, inf,
                                           inf, candPos_.data(), candRatio_.data(), &theta, &pivot, work);
    }
    r = k < 0 ? -1 : (col.Count < 0 ? k : col.Index[k]);
    if (r < 0) theta = inf;
  };
  if (down) negate_column(col, m);
  ratio();
  if (r < 0 && ((!down && up >= inf) || freeVar)) {
    down = !down;
    negate_column(col, m);
    ratio();
  }
  w.EnterDown = down ? 1 : 0;
  if (r < 0 && freeVar) {
    // Nothing blocks a free variable either way: it rests at 0, still superbasic.
    move_basics(down ? xq : -xq);  // direction of alpha is down: a step of xq reaches 0
    p_.x[q] = 0;
    *pushed = true;
    return 0;
  }
  const double dist = down ? dLo : dUp;
  if (r < 0 && dist >= inf) return 0;  // an unbounded ray: left superbasic for the clean-up

  const double T = 100 * ft;
  const bool toBound = r < 0 || theta >= dist || (!down && dq < -T && dUp < T) || (down && dq > T && dLo < T);
  if (toBound) {
    move_basics(dist);
    p_.x[q] = down ? lo : up;
    w.VarStatus[q] = down ? -1 : -2;
    w.Iters += 1;
    *pushed = true;
    return 0;
  }
  const double ar = column_at(col, r);
  if (pivot < kSmallPivot || ar * theta < kBackStep) {
    ++rejected_[q];
    return 0;
  }

  // The pivot: q enters at r, the blocker p leaves with the status of its bound.
  const int pv = f.Header[r];
  const char c = w.BasicBoundCode[r];
  int st = -1;
  const double rg = range_[r], xr = static_cast<double>(xB_[r]);
  const double tol = 2 * ft;
  if (rg < w.ZeroTol || c == 'X')
    st = -4;
  else if (ar < 0 && c == 'B')
    st = std::fabs(xr / ar - theta) >= tol * (theta + 1) ? -2 : -1;
  else if (ar < 0 && c == 'L')
    st = -(ar * theta) >= tol ? -2 : -1;
  else if (ar < 0 && (c == 'N' || c == 'U' || c == 'G'))
    st = -2;
  else if (ar >= 0 && (c == 'A' || c == 'C'))
    st = std::fabs((xr - rg) / ar - theta) < tol * (theta + 1) ? -2 : -1;
  else if (ar >= 0 && c == 'U')
    st = std::fabs(ar) * theta < tol ? -2 : -1;
  // A leaving variable without a lower bound rests at its upper one.
  if (st == -1 && w.Lower[pv] <= -inf) st = w.Upper[pv] < inf ? -2 : -3;
  w.Iters += 1;
  const double newq = down ? xq - theta : xq + theta;
  move_basics(theta);
  p_.x[pv] = st == -2 ? w.Upper[pv] : (st == -3 ? 0.0 : w.Lower[pv]);
  xB_[r] = Real(lo > -inf ? newq - lo : newq);
  range_[r] = lo > -inf ? (up < inf ? up - lo : inf) : (up < inf ? up : inf);
  p_.x[q] = newq;
  w.VarStatus[pv] = st;
  w.VarStatus[q] = r;
  f.Header[r] = q;
  w.LeaveRow = r;
  w.LeaveVar = pv;
  recode();
  *pushed = true;

  // Refactorization control.
  const int k = f.UpdatesSinceFactor;
  if (k == f.UpdateLimit) {
    w.FactorWord = kRefactorLimit;
  } else {
    const double md = m;
    const double fill = static_cast<double>(f.LNnz + f.UNnz) - 1.5 * md;
    if (k >= w.RowsPow && md * (2.0 * f.SpikeNnzSum + 2.0 * f.UpdateNnz) > std::min(fill * fill, 5 * md * md * w.RowsPow))
      w.FactorWord = kRefactorFresh;
  }
  if (w.TroubleCount > 0 && k > w.RowsPow) w.FactorWord = kRefactorFresh;
  bool refactored = w.FactorWord != 0;
  if (int rc = update_factor<Real>(w, work, &trouble_); rc != 0 || trouble_) return rc;
  if (refactored || f.UpdatesSinceFactor == 0) {
    basic_values(work);
    w.PrimalInfeas = P_;
    if (p_.S0 == QRX_OPTIMAL && P_ > kInfeasPoor && !p_.final) trouble_ = true;
  }
  return 0;
}

template <class Real>
int PrimalState<Real>::run() {
  SimplexWork& w = w_;
  double* work = work_of(p_.timer);
  const int troubleBase = w.TroubleCount;
  if (p_.first) {
    if (int rc = refactor<Real>(w, work, &trouble_); rc != 0 || trouble_) return rc;
    if (!p_.final && (w.RunState != 0 || w.TroubleCount - troubleBase > kTroubleGrowth)) {
      trouble_ = true;
      return 0;
    }
  }
  int len = build_list();
  basic_values(work);
  if (p_.first) *p_.kappa = kappa_of(p_);
  for (bool tightened = false;; tightened = true) {
    const double f0 = p_.S0 == QRX_OPTIMAL ? P_ : 1;
    if (condition_fails(*p_.kappa, f0, p_.final) || P_ > kInfeasHopeless) {
      if (P_ > kInfeasHopeless) ++w.TroubleCount;
      trouble_ = true;
      return 0;
    }
    // Nonbasic variables put at bounds they lie visibly away from can make the basic
    // solution far infeasible for a start that was feasible: those farther than a
    // threshold stay superbasic at their start values instead (once).
    if (tightened || !(P_ > 1) || !(w.PrimalInfeas < w.FeasTol)) break;
    int far[3] = {0, 0, 0};
    const double ft = w.FeasTol;
    for (int v = 0; v < n_ + m_; ++v) {
      const int st = w.VarStatus[v];
      double dist;
      if (v < n_ && st == -1)
        dist = p_.x[v] - w.Lower[v];
      else if (v < n_ && st == -2)
        dist = w.Upper[v] - p_.x[v];
      else if (v >= n_ && st == -1)
        dist = p_.x[v];
      else
        continue;
      dist = std::fabs(dist);
      far[0] += dist > kFarShares[0] * ft;
      far[1] += dist > kFarShares[1] * ft;
      far[2] += dist > kFarShares[2] * ft;
    }
    if (!(len > far[2])) break;
    const double tau = (far[0] < len ? kFarShares[0] : far[1] < len ? kFarShares[1] : kFarShares[2]) * ft;
    for (int v = 0; v < n_ + m_; ++v) {
      int& st = w.VarStatus[v];
      const double x = p_.x[v];
      if (v < n_) {
        if ((st == -1 && x >= w.Lower[v] + tau) || (st == -2 && x <= w.Upper[v] - tau)) st = -3;
      } else if (st == -2 || (st == -1 && x >= tau)) {
        st = -3;
      }
    }
    len = build_list();
    basic_values(work);
  }
  w.PrimalInfeas = P_;
  w.Iters += 1;
  sopt_log_iteration(&w, kLogPrimalPushes, 1, p_.timer, 0.0, P_, len);

  int check = kCheckInterval;
  int ndef = 0;
  for (;;) {
    int pushedCount = 0;
    ndef = 0;
    for (int t = 0; t < len; ++t) {
      const int q = list_[t];
      if (w.VarStatus[q] != -3 || rejected_[q] > kMaxRejections) {
        if (w.VarStatus[q] == -3) deferred_[ndef++] = q;
        continue;
      }
      bool stop = false;
      if (int rc = before_push(p_, &stop); rc != 0) return rc;
      if (stop) return 0;
      bool pushed = false;
      if (int rc = push(q, &pushed, work); rc != 0) return rc;
      if (trouble_) return 0;
      if (!pushed) {
        deferred_[ndef++] = q;
        continue;
      }
      ++pushedCount;
      // The column check of the entering variable every so many updates.
      BasisFactor<Real>& f = *w.factor<Real>();
      if (f.UpdatesSinceFactor < check) {
        if (check > kCheckInterval && f.UpdatesSinceFactor != 0) check = kCheckInterval;
        continue;
      }
      int next = kCheckInterval;
      simplex_check_column<Real>(w, q, &next, work);
      if (w.Status == 12) {
        w.Status = 1;
        trouble_ = true;
        return 0;
      }
      if (w.FactorWord != 0) {
        check = kCheckAfterTrouble;
        if (int rc = update_factor<Real>(w, work, &trouble_); rc != 0 || trouble_) return rc;
        basic_values(work);
        w.PrimalInfeas = P_;
      } else {
        check += next;
      }
    }
    if (pushedCount == 0 || ndef == 0) break;
    // A sweep with progress: a fresh factor and basic values for the deferred ones.
    if (int rc = refactor<Real>(w, work, &trouble_); rc != 0 || trouble_) return rc;
    basic_values(work);
    w.PrimalInfeas = P_;
    sopt_log_iteration(&w, kLogPrimalPushes, 0, p_.timer, 0.0, P_, ndef);
    if (p_.S0 == QRX_OPTIMAL && P_ > kInfeasPoor && !p_.final) {
      trouble_ = true;
      return 0;
    }
    for (int t = 0; t < ndef; ++t) list_[t] = deferred_[t];
    len = ndef;
  }
  ndef_ = ndef;
  return 0;
}

}  // namespace

namespace {

template <class Real>
int primal_push(CrossPush& p, int* remaining) {
  *remaining = 0;
  SimplexWork& w = *p.w;
  const int n = w.Cols, m = w.Rows;
  PrimalState<Real> s(p);
  if (!s.alloc_all()) return QRX_ERROR_OUT_OF_MEMORY;
  if (int rc = s.run(); rc != 0) return rc;
  if (s.trouble_) {
    *p.trouble = true;
    return 0;
  }
  if (w.Status != 1) return 0;  // a limit
  if (p.first) {
    const int* header = w.factor<Real>()->Header;
    for (int i = 0; i < m; ++i) {
      const int v = header[i];
      const double xb = static_cast<double>(s.xB_[i]);
      p.x[v] = w.Lower[v] > -w.InfBound ? w.Lower[v] + xb : xb;
    }
  }
  w.PrimalInfeas = s.P_;
  sopt_log_iteration(&w, kLogPrimalPushes, 1, p.timer, 0.0, s.P_, s.ndef_);
  *p.kappa = kappa_of(p);
  if (condition_fails(*p.kappa, p.S0 == QRX_OPTIMAL ? s.P_ : 1, p.final)) {
    *p.trouble = true;
    return 0;
  }
  const int D = s.ndef_;
  bool anyFree = false;
  for (int t = 0; t < D; ++t) {
    const int v = s.deferred_[t];
    if (w.Lower[v] <= -w.InfBound && w.Upper[v] >= w.InfBound) anyFree = true;
  }
  *remaining = crossover_remaining(p.crossover, D, anyFree, w.RowsPow);
  if (*remaining > 0)
    for (int t = 0; t < D; ++t) {
      const int v = s.deferred_[t];
      const double lo = w.Lower[v], up = w.Upper[v];
      w.VarStatus[v] = up >= w.InfBound || 2 * p.x[v] < lo + up ? -1 : -2;
      if (lo <= -w.InfBound && w.VarStatus[v] == -1) w.VarStatus[v] = -2;
    }
  // Nonbasic variables sit at the bound of their status.
  for (int v = 0; v < n + m; ++v) {
    const int st = w.VarStatus[v];
    if (st == -1 || st == -4) p.x[v] = w.Lower[v];
    if (st == -2) p.x[v] = w.Upper[v];
  }
  return 0;
}

}  // namespace

int crossover_primal_push(CrossPush& p, int* remaining) {
  return p.w->Precision == 1 ? primal_push<Quad>(p, remaining) : primal_push<double>(p, remaining);
}

template <class Real>
void crossover_reduced_costs(SimplexWork& w, Real* out, const int* keep, int count, const double* d,
                             double* work) {
  const int n = w.Cols, m = w.Rows;
  BasisFactor<Real>& f = *w.factor<Real>();
  WorkBank<Real>& bank = w.bank<Real>();
  SparseVector<Real>& in = bank.WorkVecA;
  for (int i = 0; i < m; ++i) in.Value[i] = Real(w.Obj[f.Header[i]]);
  for (int t = 0; t < count; ++t) {
    const int v = keep[t];
    if (w.VarStatus[v] >= 0) in.Value[w.VarStatus[v]] -= Real(d[v]);
  }
  in.Count = -1;
  fbtran_btran(f, in, bank.WorkVecB, work);
  Real* y = bank.RowWork;
  sparse_vector_to_dense(bank.WorkVecB, y, m);
  for (int j = 0; j < n; ++j) out[j] = Real(w.Obj[j]);
  for (int i = 0; i < m; ++i) {
    out[n + i] = -y[i];
    if (real_abs(y[i]) <= Real(w.ZeroTol)) continue;
    for (std::int64_t e = w.RowStart[i], end = e + w.RowLen[i]; e < end; ++e)
      out[w.RowColIndex[e]] -= Real(w.RowValue[e]) * y[i];
  }
  for (int v = 0; v < n + m; ++v)
    if (w.VarStatus[v] == -2) out[v] = -out[v];
}

template <class Real>
DualMeasures crossover_dual_measures(int count, const Real* dv, const int* status, double h) {
  DualMeasures r{0, 0, 0, 0, 0, 0};
  for (int v = 0; v < count; ++v) {
    const int st = status[v];
    const double dd = static_cast<double>(dv[v]);
    const double a = std::fabs(dd);
    if (st >= 0) {
      r.mb = std::max(r.mb, a);
      r.sb += a;
    } else if (st == -3) {
      r.ms = std::max(r.ms, a);
      r.ss += a;
    } else if (st == -1 || st == -2) {
      const double g = std::max(0.0, -dd);
      if (g >= h) {
        r.mn = std::max(r.mn, g);
        r.sn += g;
      }
    }
  }
  return r;
}

namespace {

// The dual push's state: candidates (basic variables with nonzero reduced costs), the
// tableau row, and whether the start's own reduced costs stand in for the basis's.
template <class Real>
class DualState {
 public:
  DualState(CrossPush& p) : p_(p), w_(*p.w), n_(w_.Cols), m_(w_.Rows) {}

  bool alloc_all() {
    SolverEnv* env = w_.Env;
    return alloc(env, cand_, n_ + m_) && alloc(env, deferred_, n_ + m_) && alloc(env, keep_, n_ + m_) &&
           alloc(env, alpha_, n_ + m_) && alloc(env, start_, n_ + m_) && alloc(env, side_, n_ + m_) &&
           alloc(env, sideSuper_, n_ + m_);
  }

  // Basic columns with |d_j| >= tau (near a bound only when not first), then basic
  // slacks of equality rows and of rows with |y_i| >= tau.
  int candidates(double tau, bool nearBound) {
    int k = 0;
    for (int j = 0; j < n_; ++j) {
      if (w_.VarStatus[j] < 0 || std::fabs(p_.d[j]) < tau) continue;
      if (nearBound && !(p_.x[j] < w_.Lower[j] + tau || p_.x[j] > w_.Upper[j] - tau)) continue;
      cand_[k++] = j;
    }
    for (int i = 0; i < m_; ++i) {
      const int v = n_ + i;
      if (w_.VarStatus[v] < 0) continue;
      if (w_.RowSense[i] == '=' || std::fabs(p_.d[v]) >= tau) cand_[k++] = v;
    }
    return k;
  }

  void reduced_costs(const int* keep, int count) {
    crossover_reduced_costs<Real>(w_, w_.bank<Real>().RedCost, keep, count, p_.d, work_of(p_.timer));
  }

  DualMeasures measures() const {
    return crossover_dual_measures<Real>(n_ + m_, w_.bank<Real>().RedCost, w_.VarStatus, w_.OptTol);
  }

  // The status candidate j takes when it leaves the basis.
  int target_status(int j) const {
    const double lo = w_.Lower[j], up = w_.Upper[j], x = p_.x[j], ft = w_.FeasTol;
    if (j >= n_) {
      if (w_.RowSense[j - n_] == '=') return -4;
      return x >= ft && p_.first ? -3 : -1;
    }
    if (x < lo + ft) return lo > -w_.InfBound ? -1 : (up < w_.InfBound ? -2 : -3);
    if (x > up - ft) return -2;
    if (p_.first || lo <= -w_.InfBound) return -3;
    return 2 * x < lo + up ? -1 : -2;
  }

  // Refreshes the reduced costs after a refactorization, keeping the listed candidates'
  // start values (unless the start's values stand in for them).
  void refresh(const int* keep, int count) {
    if (startInUse_) return;
    reduced_costs(keep, count);
    w_.DualInfeas = measures().sn;
  }

  int push(int j, bool* done, double* work);
  int run();

  CrossPush& p_;
  SimplexWork& w_;
  const int n_, m_;
  EnvBuffer<int> cand_, deferred_, keep_, side_, sideSuper_;
  EnvBuffer<Real> alpha_;
  EnvBuffer<double> start_;
  double t_ = 0;  // the candidate threshold
  bool startInUse_ = false;
  bool trouble_ = false;
  int ndef_ = 0;
  int troubleBase_ = 0;
  int pending_ = 0;  // candidates of the sweep not yet processed (from cand_[pos_])
  int pos_ = 0;
  int len_ = 0;
};

// One push of basic candidate j. *done: j needs nothing more (dropped, zeroed or
// exchanged); otherwise it is deferred.
template <class Real>
int DualState<Real>::push(int j, bool* done, double* work) {
  SimplexWork& w = w_;
  const int n = n_, m = m_, nm = n_ + m_;
  Real* rc = w.bank<Real>().RedCost;
  BasisFactor<Real>& f = *w.factor<Real>();
  *done = false;
  const int r = w.VarStatus[j];
  // Nothing to push: dropped without a solve.
  if (r < 0 || real_abs(rc[j]) < Real(kZeroRedCost)) {
    *done = true;
    return 0;
  }
  bool stop = false;
  if (int rc0 = before_push(p_, &stop); rc0 != 0) return rc0;
  if (stop) {
    *done = true;
    return 0;
  }
  // rho = e_r' B^-1, alpha = rho' [A I] over the variables that can move.
  WorkBank<Real>& bank = w.bank<Real>();
  SparseVector<Real>& e = bank.WorkVecA;
  e.Count = 1;
  e.Index[0] = r;
  e.Value[0] = 1;
  fbtran_btran(f, e, bank.RhoRow, work);
  SparseVector<Real>& row = bank.PivotRow;
  row.Count = 0;
  double rowWork = 0;
  dpvtrow_tableau_row<Real>(1, w, w.RowStart, w.RowLen, w.RowColIndex, w.RowValue, bank.RhoRow, row, w.ZeroTol,
                              &rowWork);
  if (work) *work += rowWork * w.WorkFactor;
  for (int k = 0; k < nm; ++k) {
    Real a = row.Value[k];
    const int st = w.VarStatus[k];
    if (st <= -4 || real_abs(a) < Real(w.ZeroTol)) a = 0;
    if (st == -2) a = -a;
    alpha_[k] = a;
  }
  alpha_[j] = 1;  // j's own entry, exact
  const int target = target_status(j);

  // Breakpoints of the dual step theta (d -> d - theta a) on both sides.
  const double delta = w.OptTol, inf = w.InfBound;
  double boundPos = inf, boundNeg = -inf, slopePos = 0, slopeNeg = 0;
  int nPos = 0, nNeg = 0, nSuper = 0;
  int remembered = -1;
  double rememberedA = 0;
  auto entry = [&](int k, double& d, double& a) {
    d = static_cast<double>(rc[k]);
    a = static_cast<double>(alpha_[k]);
    if (k == j && target == -2) {
      d = -d;
      a = -a;
    }
  };
  for (int k = 0; k < nm; ++k) {
    if (real_abs(alpha_[k]) <= Real(kTinyAlpha)) continue;
    const int st = w.VarStatus[k];
    if (k == j) {
      if (target == -4) continue;
      if (target == -3) {
        sideSuper_[nSuper++] = k;
        continue;
      }
    } else if (st >= 0) {
      continue;
    } else if (st == -3) {
      sideSuper_[nSuper++] = k;
      continue;
    }
    double d, a;
    entry(k, d, a);
    if ((a < 0 || d < 0) && std::fabs(a) > rememberedA) {
      rememberedA = std::fabs(a);
      remembered = k;
    }
    const double exact = d / a;
    if ((a > 0 && d >= -delta) || (a < 0 && d < -delta)) {
      const double relaxed = a > 0 ? (d + delta) / a : (d - delta) / a;
      if (a < 0) slopePos += -a;
      if (exact <= boundPos) {
        side_[nPos++] = k;
        boundPos = std::min(boundPos, relaxed);
      }
    } else {
      const double relaxed = a < 0 ? (d + delta) / a : (d - delta) / a;
      if (a > 0) slopeNeg += a;
      if (exact >= boundNeg) {
        side_[n_ + m_ - 1 - nNeg++] = k;
        boundNeg = std::max(boundNeg, relaxed);
      }
    }
  }
  double bar = std::min(0.001, std::max(1e-6, rememberedA));
  auto weight = [&](int k) { return k < n ? static_cast<double>(std::max(1, w.ColLen[k])) : 0.5; };
  auto search = [&](bool positive) {
    int best = -1;
    const int cnt = positive ? nPos : nNeg;
    for (int t = 0; t < cnt; ++t) {
      const int k = positive ? side_[t] : side_[n_ + m_ - 1 - t];
      double d, a;
      entry(k, d, a);
      const double ratio = d / a;
      if (positive ? ratio > boundPos : ratio < boundNeg) continue;
      const double wk = weight(k);
      if (std::fabs(a) > bar * wk) {
        best = k;
        bar = std::fabs(a) / wk;
      }
    }
    return best;
  };
  const bool negFirst = slopePos <= slopeNeg;
  int q = search(!negFirst);
  if (q < 0) q = search(negFirst);
  if (q < 0) q = remembered;
  bool superQ = false;
  double sbar = std::min(bar, 0.001);
  for (int t = 0; t < nSuper; ++t) {
    const int k = sideSuper_[t];
    double d, a;
    entry(k, d, a);
    const double ratio = d / a;
    if (!(std::fabs(a) > sbar && ratio > boundNeg && ratio < boundPos)) continue;
    q = k;
    superQ = true;
    if (ratio >= 0)
      boundPos = ratio;
    else
      boundNeg = ratio;
    if (sbar < 0.01) sbar = std::min(0.01, std::fabs(a));
  }
  if (q < 0) return 0;  // deferred: the clean-up removes j's reduced cost
  if (real_abs(rc[q]) > Real(kTinyRedCost) || superQ) {
    const Real theta = rc[q] / alpha_[q];
    for (int k = 0; k < nm; ++k)
      if (alpha_[k] != Real(0)) rc[k] -= theta * alpha_[k];
    rc[q] = 0;
  }
  if (q == j) {
    rc[j] = 0;
    *done = true;
    return 0;
  }

  // The exchange: q enters at r, j leaves with its target status.
  w.EnterVar = q;
  simplex_ftran_entering<Real>(w, 0, work);
  const double ac = column_at(bank.PivotCol, r);
  const double aq = static_cast<double>(w.VarStatus[q] == -2 ? -alpha_[q] : alpha_[q]);
  if (w.VarStatus[q] >= 0 || std::fabs(std::fabs(ac) - std::fabs(aq)) > w.BigTol * (1 + std::fabs(ac))) {
    ++w.TroubleCount;
    const bool retry = f.UpdatesSinceFactor > 0;
    w.FactorWord = 6;
    updbas_lower_update_limit(w);
    if (int rc1 = update_factor<Real>(w, work, &trouble_); rc1 != 0 || trouble_) return rc1;
    refresh(cand_.data() + pos_, len_ - pos_);
    if (retry) return push(j, done, work);
    return 0;
  }
  w.Iters += 1;
  w.VarStatus[q] = r;
  f.Header[r] = q;
  w.VarStatus[j] = target;
  if (target == -2) rc[j] = -rc[j];
  w.LeaveRow = r;
  w.LeaveVar = j;
  *done = true;
  // The factor follows every exchange.
  updbas_refactor_due(f.UpdatesSinceFactor, f.UpdateLimit, f.LNnz, f.UNnz, m, f.SpikeNnzSum, f.UpdateNnz, w.RowsPow,
                      w, work);
  if (w.TroubleCount > 0 && f.UpdatesSinceFactor > w.RowsPow) w.FactorWord = kRefactorFresh;
  const bool refactoring = w.FactorWord != 0;
  if (int rc1 = update_factor<Real>(w, work, &trouble_); rc1 != 0 || trouble_) return rc1;
  if (!p_.final && (w.RunState != 0 || w.TroubleCount - troubleBase_ > kTroubleGrowth)) {
    trouble_ = true;
    return 0;
  }
  if (refactoring) {
    // Keep the deferred candidates and those not yet processed.
    int c = 0;
    for (int t = 0; t < ndef_; ++t) keep_[c++] = deferred_[t];
    for (int t = pos_ + 1; t < len_; ++t) keep_[c++] = cand_[t];
    refresh(keep_.data(), c);
    if (p_.S0 == QRX_OPTIMAL && w.DualInfeas > kInfeasPoor && !p_.final) trouble_ = true;
    sopt_log_iteration(&w, kLogDualPushes, 0, p_.timer, 0.0, len_ - pos_ - 1 + ndef_, w.DualInfeas);
  }
  return 0;
}

template <class Real>
int DualState<Real>::run() {
  SimplexWork& w = w_;
  double* work = work_of(p_.timer);
  troubleBase_ = w.TroubleCount;
  int len;
  const double t = t_;
  if (p_.first) {
    if (int rc = refactor<Real>(w, work, &trouble_); rc != 0 || trouble_) return rc;
    if (w.TroubleCount > troubleBase_) {
      trouble_ = true;
      return 0;
    }
    len = candidates(t, false);
  } else {
    len = candidates(t, true);
  }
  reduced_costs(cand_.data(), len);
  DualMeasures mz = measures();
  bool compare = true;
  if (p_.first) {
    double tau = t;
    for (;;) {
      if (mz.mn <= w.OptTol) {
        compare = false;
        break;
      }
      if (mz.mn < 3 * mz.ms) break;
      tau /= 10;
      len = candidates(tau, false);
      if (tau < std::min(t, 1e-9)) break;
      reduced_costs(cand_.data(), len);
      mz = measures();
    }
  }
  if (compare) {
    // The start's own reduced costs, in the same layout.
    for (int v = 0; v < n_ + m_; ++v) start_[v] = w.VarStatus[v] == -2 ? -p_.d[v] : p_.d[v];
    const DualMeasures ms = crossover_dual_measures<double>(n_ + m_, start_.data(), w.VarStatus, w.OptTol);
    if ((ms.mn + 0.01) * 1e6 < mz.mn) ++w.TroubleCount;
    if ((ms.mn + 0.01) * 10 < mz.mn) {
      Real* rc = w.bank<Real>().RedCost;
      for (int v = 0; v < n_ + m_; ++v) rc[v] = Real(start_[v]);
      mz = ms;
      startInUse_ = true;
    }
  }
  // Smallest start reduced cost first.
  std::sort(cand_.data(), cand_.data() + len, [&](int a, int b) {
    const double ka = std::fabs(p_.d[a]), kb = std::fabs(p_.d[b]);
    return ka < kb || (ka == kb && a < b);
  });
  if (p_.first) *p_.kappa = kappa_of(p_);
  if (condition_fails(*p_.kappa, p_.S0 == QRX_OPTIMAL ? mz.sn : 1, p_.final)) {
    trouble_ = true;
    return 0;
  }
  w.DualInfeas = mz.sn;
  w.Iters += 1;
  sopt_log_iteration(&w, kLogDualPushes, 1, p_.timer, 0.0, len, mz.sn);

  len_ = len;
  for (;;) {
    ndef_ = 0;
    int progress = 0;
    for (pos_ = 0; pos_ < len_; ++pos_) {
      const int j = cand_[pos_];
      bool done = false;
      const double before = w.Iters;
      if (int rc = push(j, &done, work); rc != 0) return rc;
      if (trouble_ || w.Status != 1) return 0;
      if (!done) deferred_[ndef_++] = j;
      if (done && (w.Iters != before || w.VarStatus[j] < 0 || w.bank<Real>().RedCost[j] == Real(0))) ++progress;
    }
    if (progress == 0 || ndef_ == 0) break;
    if (int rc = refactor<Real>(w, work, &trouble_); rc != 0 || trouble_) return rc;
    refresh(deferred_.data(), ndef_);
    sopt_log_iteration(&w, kLogDualPushes, 0, p_.timer, 0.0, ndef_, w.DualInfeas);
    for (int k = 0; k < ndef_; ++k) cand_[k] = deferred_[k];
    len_ = ndef_;
  }
  return 0;
}

template <class Real>
int dual_push(CrossPush& p, double t) {
  SimplexWork& w = *p.w;
  DualState<Real> s(p);
  s.t_ = t;
  if (!s.alloc_all()) return QRX_ERROR_OUT_OF_MEMORY;
  if (int rc = s.run(); rc != 0) return rc;
  if (s.trouble_) {
    *p.trouble = true;
    return 0;
  }
  if (w.Status != 1) return 0;
  const DualMeasures mz = s.measures();
  w.DualInfeas = mz.sn + mz.sb;
  sopt_log_iteration(&w, kLogDualPushes, 1, p.timer, 0.0, s.ndef_, w.DualInfeas);
  *p.kappa = kappa_of(p);
  if (condition_fails(*p.kappa, p.S0 == QRX_OPTIMAL ? mz.sn : 1, p.final)) *p.trouble = true;
  return 0;
}

}  // namespace

int crossover_dual_push(CrossPush& p, double t) {
  return p.w->Precision == 1 ? dual_push<Quad>(p, t) : dual_push<double>(p, t);
}

DualMeasures crossover_basis_dual_measures(SimplexWork& w, const double* d, double h, double* work) {
  const int nm = w.Cols + w.Rows;
  if (w.Precision == 1) {
    crossover_reduced_costs<Quad>(w, w.BankQ.RedCost, nullptr, 0, d, work);
    return crossover_dual_measures<Quad>(nm, w.BankQ.RedCost, w.VarStatus, h);
  }
  crossover_reduced_costs<double>(w, w.Bank.RedCost, nullptr, 0, d, work);
  return crossover_dual_measures<double>(nm, w.Bank.RedCost, w.VarStatus, h);
}

template void crossover_reduced_costs<double>(SimplexWork&, double*, const int*, int, const double*, double*);
template void crossover_reduced_costs<Quad>(SimplexWork&, Quad*, const int*, int, const double*, double*);
template DualMeasures crossover_dual_measures<double>(int, const double*, const int*, double);
template DualMeasures crossover_dual_measures<Quad>(int, const Quad*, const int*, double);
