// Sifting over column subsets of a wide LP. One call: the dual simplex runs first and
// hands over (Status -1003); a bound point decides which rows need artificial
// columns; then each iteration builds a "siftsub" sub-model over the working set
// (the marked columns plus the artificials), solves it, takes its basis back, prices
// every column with its duals and steps the reduced costs toward the new ones as far
// as the excluded columns stay dual feasible, so that only columns that price out
// join the next working set.
//
// Invariants while a sub-problem is built and solved: the excluded columns carry
// their status minus 10 in VarStatus; SuperMark holds the working-set marks (0
// excluded, 1 added, 2 kept) and is zero again once the sub-problem is built, apart
// from the marks the step makes for the next iteration. Reduced costs are stored as
// the work area keeps them: negated at an upper bound, so that a dual feasible value
// is never negative.
#include "lp/sifting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "lp/lpsol.h"
#include "lp/lpops.h"
#include "lp/soptconc.h"
#include "lp/soptrun.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/sort.h"
#include "runtime/thread.h"
#include "runtime/timer.h"
#include "simplex/duallp.h"
#include "simplex/rowmat.h"
#include "simplex/work.h"
#include "runtime/querycb.h"

namespace {

constexpr int kParMethod = param_row("Method");
constexpr int kParScaleFlag = param_row("ScaleFlag");
constexpr int kParPresolve = param_row("Presolve");
constexpr int kParSifting = param_row("Sifting");
constexpr int kParSiftMethod = param_row("SiftMethod");
constexpr int kParDump = param_row("QUOR_PAR_DUMP");
constexpr int kParQuad = param_row("Quad");
constexpr int kParExactNorm = param_row("QUOR_PAR_EXACTNORM");
constexpr int kParPricing = param_row("SimplexPricing");
constexpr int kParCutoff = param_row("Cutoff");

// The dual driver's request to sift.
constexpr int kStatusSift = -1003;
// Excluded columns carry their status minus this.
constexpr int kExcludedShift = 10;
// Working-set marks in SuperMark.
constexpr int kMarkAdded = 1;
constexpr int kMarkKept = 2;
// Objective of an artificial column: far above the sub-problem costs, which the scale
// s keeps at most 1000 in magnitude.
constexpr double kArtificialCost = 1e6;
// A reduced cost below this keeps a column in the working set.
constexpr double kKeepRedCost = 1e-4;
// Reduced costs nearer zero than this count as zero in the step.
constexpr double kZeroRedCost = 1e-13;
// Sifting ends after this many iterations, or when iteration x stall count passes it.
constexpr int kIterationCap = 50;
// Methods of the sub-problems.
enum SiftSubMethod : int { kSubConcurrent = -1, kSubPrimal = 0, kSubDual = 1, kSubBarrier = 2 };

// Artificial state: no artificial needed; some still basic after the last sub-problem;
// needed, none solved yet.
constexpr int kArtNone = 1;
constexpr int kArtActive = 0;
constexpr int kArtPending = -1;

// The environment parameters that the sub-solves change, restored on every exit.
struct SavedSiftParams {
  SolverEnv* env;
  int output, method, scale, presolve, sifting, dump, quad, exactNorm, pricing;
  double cutoff;
  explicit SavedSiftParams(SolverEnv* e)
      : env(e),
        output(param_int<kParOutputFlag>(e)),
        method(param_int<kParMethod>(e)),
        scale(param_int<kParScaleFlag>(e)),
        presolve(param_int<kParPresolve>(e)),
        sifting(param_int<kParSifting>(e)),
        dump(param_int<kParDump>(e)),
        quad(param_int<kParQuad>(e)),
        exactNorm(param_int<kParExactNorm>(e)),
        pricing(param_int<kParPricing>(e)),
        cutoff(param_dbl<kParCutoff>(e)) {}
  void restore() const {
    param_int<kParOutputFlag>(env) = output;
    param_int<kParMethod>(env) = method;
    param_int<kParScaleFlag>(env) = scale;
    param_int<kParPresolve>(env) = presolve;
    param_int<kParSifting>(env) = sifting;
    param_int<kParDump>(env) = dump;
    param_int<kParQuad>(env) = quad;
    param_int<kParExactNorm>(env) = exactNorm;
    param_int<kParPricing>(env) = pricing;
    param_dbl<kParCutoff>(env) = cutoff;
  }
  ~SavedSiftParams() { restore(); }
  SavedSiftParams(const SavedSiftParams&) = delete;
  SavedSiftParams& operator=(const SavedSiftParams&) = delete;
};

double elapsed(const WorkTimer* timer) {
  return timer && timer->start >= 0 ? malloc_wallclock() - timer->start : 0.0;
}

bool at_upper(int s) { return s == -2 || s == -5 || s == -2 - kExcludedShift; }

// The arrays of one sifting call, each n, m or n+m long; all released by the owner.
struct SiftArrays {
  EnvBuffer<int> rowFlag, colMap, order, cstat, rstat, subLen, subInd, sortIdx;
  EnvBuffer<double> resid, oldRc, savedRc, subObj, subLb, subUb, subRhs, subVal, subDual, pi, rcSub, y, sortKey, artX;
  EnvBuffer<std::int64_t> subBeg;
  EnvBuffer<char> sense;
};

template <class Real>
class Sifter {
 public:
  Sifter(SolverModel* model, WorkTimer* timer)
      : model_(model), env_(model->Env), w_(*work_model_simplex(model)), timer_(timer), n_(w_.Cols), m_(w_.Rows) {}
  ~Sifter() { model_free(&sub_); }
  Sifter(const Sifter&) = delete;
  Sifter& operator=(const Sifter&) = delete;

  int run(int* side);

 private:
  double* work() { return timer_ ? &timer_->work : &localWork_; }
  Real* red() { return w_.bank<Real>().RedCost; }
  Real* shift() { return w_.dual_pricing<Real>() ? w_.dual_pricing<Real>()->CostShift : nullptr; }
  double shift_of(int k) { return shift() ? static_cast<double>(shift()[k]) : 0.0; }
  void add_shift(int k, double v) {
    if (Real* s = shift()) s[k] += Real(v);
  }
  // The reduced cost as priced (not negated at an upper bound).
  double true_red(int k) {
    const double v = static_cast<double>(red()[k]);
    return at_upper(w_.VarStatus[k]) ? -v : v;
  }
  void set_true_red(int k, double v) { red()[k] = Real(at_upper(w_.VarStatus[k]) ? -v : v); }
  bool finite(double v) const { return std::fabs(v) < w_.InfBound; }
  // The value a nonbasic column contributes at the bound point (0 when none).
  double bound_value(int j) const {
    const int s = w_.VarStatus[j] < -kExcludedShift ? w_.VarStatus[j] + kExcludedShift : w_.VarStatus[j];
    double v = 0;
    if (s == -1 || s == -4) v = w_.Lower[j];
    else if (s == -2 || s == -5) v = w_.Upper[j];
    return finite(v) ? v : 0.0;
  }
  void subtract_column(int j, double v, double* r) const {
    if (v == 0) return;
    for (std::int64_t e = w_.ColStart[j]; e < w_.ColStart[j] + w_.ColLen[j]; ++e) r[w_.RowIndex[e]] -= v * w_.ColValue[e];
  }

  int allocate();
  void bound_point();
  void repair();
  int target_size(int k) const;
  int select(int iteration);
  int build_sub();
  void log_iteration(int iteration, double L);
  int solve_sub();
  int take_over();
  void price(double* Pnew);
  bool step(bool converging, double* theta);
  void finish(int how);

  SolverModel* model_;
  SolverEnv* env_;
  SimplexWork& w_;
  WorkTimer* timer_;
  double localWork_ = 0;
  const int n_, m_;
  SiftArrays a_;
  SolverModel* sub_ = nullptr;
  int subCols_ = 0;  // real columns of the sub-problem (artificials follow)
  int subArts_ = 0;
  int artState_ = kArtNone;
  int R_ = 0;
  double s_ = 1;
  int method_ = kSubDual;
  bool haveSaved_ = false;
  int logged_ = 0;
  int V_ = 0;          // violated rows left while the bound point is repaired
  double P_ = 1e100;   // primal objective of the last priced solution
  int winner_ = -1;    // side that won the last concurrent sub-solve
};

template <class Real>
int Sifter<Real>::allocate() {
  const std::size_t n = static_cast<std::size_t>(n_) + 1, m = static_cast<std::size_t>(m_) + 1,
                    nm = static_cast<std::size_t>(n_ + m_) + 1;
  const std::size_t nnz = static_cast<std::size_t>(w_.Nonzeros) + m + 1;
  const bool ok = a_.rowFlag.alloc_zeroed(env_, m) && a_.colMap.alloc_zeroed(env_, n + m) &&
                  a_.order.alloc_zeroed(env_, n) && a_.cstat.alloc_zeroed(env_, n + m) &&
                  a_.rstat.alloc_zeroed(env_, m) && a_.subLen.alloc_zeroed(env_, n + m) &&
                  a_.subInd.alloc_zeroed(env_, nnz) && a_.sortIdx.alloc_zeroed(env_, n) &&
                  a_.resid.alloc_zeroed(env_, m) && a_.oldRc.alloc_zeroed(env_, nm) &&
                  a_.savedRc.alloc_zeroed(env_, n) && a_.subObj.alloc_zeroed(env_, n + m) &&
                  a_.subLb.alloc_zeroed(env_, n + m) && a_.subUb.alloc_zeroed(env_, n + m) &&
                  a_.subRhs.alloc_zeroed(env_, m) && a_.subVal.alloc_zeroed(env_, nnz) &&
                  a_.subDual.alloc_zeroed(env_, n + m + m) && a_.pi.alloc_zeroed(env_, m) &&
                  a_.rcSub.alloc_zeroed(env_, n + m) && a_.y.alloc_zeroed(env_, m) &&
                  a_.sortKey.alloc_zeroed(env_, n) && a_.artX.alloc_zeroed(env_, n + m) &&
                  a_.subBeg.alloc_zeroed(env_, n + m) && a_.sense.alloc_zeroed(env_, m);
  return ok ? 0 : QRX_ERROR_OUT_OF_MEMORY;
}

// The bound point: every column at a bound chosen by its status or its coefficients;
// the rows it leaves violated need artificial columns.
template <class Real>
void Sifter<Real>::bound_point() {
  const int n = n_, m = m_;
  int* flag = a_.rowFlag.data();
  double* r = a_.resid.data();
  for (int i = 0; i < m; ++i) {
    flag[i] = 1;
    r[i] = w_.Rhs[i];
    a_.sense[static_cast<std::size_t>(i)] = w_.RowSense[i] == '>' ? '<' : w_.RowSense[i];
  }
  for (int j = 0; j < n; ++j) {
    const int s = w_.VarStatus[j];
    double v = 0;
    if (s == -1 || s == -4) {
      v = w_.Lower[j];
    } else if (s == -2) {
      v = w_.Upper[j];
    } else if (s >= 0) {
      double pos = 0, neg = 0;
      bool eq = false;
      for (std::int64_t e = w_.ColStart[j]; e < w_.ColStart[j] + w_.ColLen[j]; ++e) {
        const bool rowEq = w_.RowSense[w_.RowIndex[e]] == '=';
        eq = eq || rowEq;
        if (w_.ColValue[e] > 0 || rowEq) pos += std::fabs(w_.ColValue[e]);
        if (w_.ColValue[e] <= 0 || rowEq) neg += std::fabs(w_.ColValue[e]);
      }
      bool toFlag = false;
      if (!eq && neg == 0) {
        v = w_.Lower[j];
        toFlag = !finite(v);
      } else if (!eq && pos == 0) {
        v = w_.Upper[j];
        toFlag = !finite(v);
      } else if (neg > pos && finite(w_.Upper[j])) {
        v = w_.Upper[j];
      } else if (finite(w_.Lower[j])) {
        v = w_.Lower[j];
      }
      if (toFlag) {
        for (std::int64_t e = w_.ColStart[j]; e < w_.ColStart[j] + w_.ColLen[j]; ++e) flag[w_.RowIndex[e]] = -1;
        continue;
      }
    }
    if (!finite(v)) continue;
    subtract_column(j, v, r);
  }
  int V = 0;
  bool eqViolated = false;
  for (int i = 0; i < m; ++i) {
    if (flag[i] < 0) continue;
    const bool eq = w_.RowSense[i] == '=';
    if ((eq && std::fabs(r[i]) < w_.FeasTol) || (!eq && r[i] > -w_.FeasTol)) {
      flag[i] = 0;
    } else {
      ++V;
      eqViolated = eqViolated || eq;
    }
  }
  if (V == 0) {
    artState_ = kArtNone;
  } else if (eqViolated) {
    artState_ = kArtPending;
  } else {
    V_ = V;
    repair();
    artState_ = V_ == 0 ? kArtNone : kArtPending;
  }
  for (int i = 0; i < m; ++i) {
    if (flag[i] < 0) flag[i] = 0;
    else if (flag[i] == 1 && r[i] < -w_.FeasTol) flag[i] = -1;
    if (artState_ == kArtNone) flag[i] = 0;
  }
  *work() += w_.WorkFactor * 2.0 * static_cast<double>(w_.Nonzeros);
}

template <class Real>
void Sifter<Real>::repair() {
  int* flag = a_.rowFlag.data();
  double* r = a_.resid.data();
  auto violated = [&](int i) { return flag[i] >= 0 && r[i] <= -w_.FeasTol; };
  for (int j = 0; j < n_ && V_ > 0; ++j) {
    const int s = w_.VarStatus[j];
    if (s != -1 && s != -2) continue;
    const std::int64_t b = w_.ColStart[j], e1 = b + w_.ColLen[j];
    const bool infinite = s == -1 ? !finite(w_.Upper[j]) : !finite(w_.Lower[j]);
    if (infinite) {
      // A column that can grow without end and only lowers the rows it touches settles
      // them all.
      bool any = false, ok = s == -1;
      for (std::int64_t e = b; e < e1 && ok; ++e) {
        const int i = w_.RowIndex[e];
        if (flag[i] < 0) continue;
        any = true;
        ok = w_.ColValue[e] < 0 && w_.RowSense[i] != '=';
      }
      if (!any || !ok) continue;
      for (std::int64_t e = b; e < e1; ++e) {
        const int i = w_.RowIndex[e];
        if (violated(i)) --V_;
        flag[i] = -1;
      }
      w_.SuperMark[j] = kMarkAdded;
      continue;
    }
    const double delta = s == -1 ? w_.Upper[j] - w_.Lower[j] : w_.Lower[j] - w_.Upper[j];
    int fixed = 0, broken = 0;
    for (std::int64_t e = b; e < e1; ++e) {
      const int i = w_.RowIndex[e];
      if (flag[i] < 0) continue;
      const bool before = r[i] > -w_.FeasTol, after = r[i] - delta * w_.ColValue[e] > -w_.FeasTol;
      if (!before && after) ++fixed;
      if (before && !after) ++broken;
    }
    if (fixed <= broken) continue;
    // Moved to its other bound for good: the residuals and flags follow.
    for (std::int64_t e = b; e < e1; ++e) {
      const int i = w_.RowIndex[e];
      if (flag[i] < 0) continue;
      r[i] -= delta * w_.ColValue[e];
      flag[i] = r[i] > -w_.FeasTol ? 0 : 1;
    }
    w_.VarStatus[j] = s == -1 ? -2 : -1;
    red()[j] = -red()[j];
    w_.SuperMark[j] = kMarkAdded;
    V_ = 0;
    for (int i = 0; i < m_; ++i) V_ += flag[i] == 1 ? 1 : 0;
  }
}

template <class Real>
int Sifter<Real>::target_size(int k) const {
  const double m = m_, n = n_;
  int S = static_cast<int>((static_cast<double>(w_.Nonzeros) / n) * m);
  if (S < 1.5 * m)
    S = static_cast<int>(1.5 * m);
  else
    S = std::min({S, n_ / 4, static_cast<int>(7 * m)});
  int T = std::max(static_cast<int>(m * std::pow(n / m, 0.35)), S);
  if (k > 10) T = static_cast<int>(static_cast<double>(k) * T / 10);
  return T;
}

// The working set of one iteration. 0 when it is made, 1 to give up.
template <class Real>
int Sifter<Real>::select(int iteration) {
  int* mark = w_.SuperMark;
  const int T = target_size(iteration);
  *work() += w_.WorkFactor * 3.0 * (m_ + n_);
  auto count_marked = [&]() {
    int K = 0;
    for (int j = 0; j < n_; ++j) K += mark[j] != 0;
    return K;
  };
  for (int j = 0; j < n_; ++j) {
    const int s = w_.VarStatus[j];
    if (mark[j] == 0 && s > -3 && (s >= 0 || static_cast<double>(red()[j]) < kKeepRedCost)) mark[j] = kMarkKept;
  }
  int K = count_marked();
  if (K + R_ > 2 * T) {
    // Too many columns look attractive: random cost shifts break the ties.
    w_.PerturbState = 3;
    for (int j = 0; j < n_; ++j) {
      const int s = w_.VarStatus[j];
      if (s != -1 && s != -2) continue;
      const double delta = (misc_rand_double(&model_->Seed) + 0.3) * 1e-3;
      add_shift(j, s == -1 ? delta : -delta);
      red()[j] += Real(delta);
      if (mark[j] == kMarkKept && static_cast<double>(red()[j]) >= kKeepRedCost) mark[j] = 0;
    }
    K = count_marked();
  }
  if (K + R_ > n_ / 4) return 1;
  const int B = std::max(0, R_ + T - K);
  const int H = haveSaved_ ? B / 2 : B;
  auto add_best = [&](auto value, int limit) {
    int k = 0;
    for (int j = 0; j < n_; ++j) {
      if (mark[j] != 0 || w_.VarStatus[j] <= -3) continue;
      const double v = value(j);
      if (!(v < 1e6 / s_)) continue;
      a_.sortIdx[static_cast<std::size_t>(k)] = j;
      a_.sortKey[static_cast<std::size_t>(k)] = -v;
      ++k;
    }
    if (k > limit) {
      sort_dbl_desc_int(k, a_.sortKey.data(), a_.sortIdx.data());
      *work() += 5.0 * k * std::log2(static_cast<double>(k));
    }
    for (int t = 0; t < std::min(k, limit); ++t) mark[a_.sortIdx[static_cast<std::size_t>(t)]] = kMarkAdded;
  };
  add_best([&](int j) { return static_cast<double>(red()[j]); }, H);
  if (H > 1 && haveSaved_) {
    int k = 0;
    for (int j = 0; j < n_; ++j) {
      if (mark[j] != 0 || w_.VarStatus[j] <= -3 || !(a_.savedRc[static_cast<std::size_t>(j)] < 0)) continue;
      a_.sortIdx[static_cast<std::size_t>(k)] = j;
      a_.sortKey[static_cast<std::size_t>(k)] = -a_.savedRc[static_cast<std::size_t>(j)];
      ++k;
    }
    if (k > H) {
      sort_dbl_desc_int(k, a_.sortKey.data(), a_.sortIdx.data());
      *work() += 5.0 * k * std::log2(static_cast<double>(k));
    }
    for (int t = 0; t < std::min(k, H); ++t) mark[a_.sortIdx[static_cast<std::size_t>(t)]] = kMarkAdded;
  }
  return count_marked() == 0 ? 1 : 0;
}

// The sub-model over the marked columns and the artificials. Excluded columns get
// their -10 mark; the old reduced costs are kept for the step. Returns 0 or an error.
template <class Real>
int Sifter<Real>::build_sub() {
  int* mark = w_.SuperMark;
  const int n = n_, m = m_;
  double* rhs = a_.subRhs.data();
  for (int i = 0; i < m; ++i) rhs[i] = w_.Rhs[i];
  std::int64_t nz = 0;
  int k = 0;
  for (int j = 0; j < n; ++j) {
    if (mark[j] == 0) {
      subtract_column(j, bound_value(j), rhs);
      if (w_.VarStatus[j] == -1 || w_.VarStatus[j] == -2) w_.VarStatus[j] -= kExcludedShift;
      continue;
    }
    a_.colMap[static_cast<std::size_t>(k)] = j;
    a_.subObj[static_cast<std::size_t>(k)] = s_ * (w_.Obj[j] + shift_of(j));
    a_.subLb[static_cast<std::size_t>(k)] = w_.Lower[j];
    a_.subUb[static_cast<std::size_t>(k)] = w_.Upper[j];
    a_.subBeg[static_cast<std::size_t>(k)] = nz;
    a_.subLen[static_cast<std::size_t>(k)] = w_.ColLen[j];
    for (std::int64_t e = w_.ColStart[j]; e < w_.ColStart[j] + w_.ColLen[j]; ++e, ++nz) {
      a_.subInd[static_cast<std::size_t>(nz)] = w_.RowIndex[e];
      a_.subVal[static_cast<std::size_t>(nz)] = w_.ColValue[e];
    }
    ++k;
  }
  subCols_ = k;
  subArts_ = 0;
  for (int i = 0; i < m; ++i) {
    const int f = a_.rowFlag[static_cast<std::size_t>(i)];
    if (f == 0) continue;
    const std::size_t c = static_cast<std::size_t>(k + subArts_);
    a_.colMap[c] = n + i;
    a_.subObj[c] = kArtificialCost;
    a_.subLb[c] = 0;
    a_.subUb[c] = w_.InfBound;
    a_.subBeg[c] = nz;
    a_.subLen[c] = 1;
    a_.subInd[static_cast<std::size_t>(nz)] = i;
    a_.subVal[static_cast<std::size_t>(nz)] = f;
    ++nz;
    ++subArts_;
  }
  for (int t = 0; t < n + m; ++t) a_.oldRc[static_cast<std::size_t>(t)] = true_red(t);
  model_free(&sub_);
  if (int rc = model_load_quiet(env_, &sub_, 0, 0, "siftsub", subCols_ + subArts_, m, 1, 0.0, a_.subObj.data(),
                                a_.sense.data(), rhs, a_.subBeg.data(), a_.subLen.data(), a_.subInd.data(),
                                a_.subVal.data(), a_.subLb.data(), a_.subUb.data(), nullptr, 0, nullptr, nullptr,
                                nullptr, nullptr, nullptr, 0);
      rc != 0)
    return rc;
  *work() += 2.0 * static_cast<double>(nz + subCols_ + m + subCols_ + subArts_);
  for (int j = 0; j < n; ++j) mark[j] = 0;
  return 0;
}

// One line of the sifting table (with its header before the first): the pivots so far,
// the primal objective of the last priced solution and the dual bound L.
template <class Real>
void Sifter<Real>::log_iteration(int iteration, double L) {
  if (iteration == 0) {
    static const char* const kNames[] = {"simplex", "primal simplex", "dual simplex", "barrier"};
    log_printf(env_, "\n");
    log_printf(env_, "Starting sifting (using %s for sub-problems)...\n", kNames[method_ + 1]);
    log_printf(env_, "\n");
    log_printf(env_, "    Iter     Pivots    Primal Obj      Dual Obj        Time\n");
  }
  char primal[32];
  const double P = P_ * w_.DataSense;
  if (P_ >= 1e98)
    std::snprintf(primal, sizeof primal, "%s", w_.DataSense > 0 ? "infinity   " : "-infinity   ");
  else if (P_ <= -1e98)
    std::snprintf(primal, sizeof primal, "%s", w_.DataSense > 0 ? "-infinity   " : "infinity   ");
  else
    std::snprintf(primal, sizeof primal, "%14.7e", P);
  log_printf(env_, "    %4d    %7.0f  %14s  %14.7e  %5.0fs\n", iteration, w_.Iters + w_.PriorIters, primal,
             L * w_.DataSense, elapsed(timer_));
  ++logged_;
}

template <class Real>
int Sifter<Real>::solve_sub() {
  SavedSiftParams saved(env_);
  CallbackState* cb = env_->CbState;
  SolverModel* cbModel = cb ? cb->solving : nullptr;
  param_int<kParSifting>(env_) = -2;
  param_int<kParScaleFlag>(env_) = 0;
  param_int<kParPresolve>(env_) = 0;
  param_dbl<kParCutoff>(env_) = 1e100;
  param_int<kParDump>(env_) = 0;
  param_int<kParQuad>(env_) = w_.Precision == 1 ? 1 : 0;
  param_int<kParOutputFlag>(env_) = w_.LogLevel >= 3 ? 1 : -1;
  const int nc = subCols_ + subArts_;
  int* cstat = a_.cstat.data();
  int* rstat = a_.rstat.data();
  double* dual = a_.subDual.data();  // reduced costs of the sub-columns, then row duals
  for (int k = 0; k < subCols_; ++k) {
    const int j = a_.colMap[static_cast<std::size_t>(k)];
    const int s = w_.VarStatus[j];
    cstat[k] = s >= 0 ? 0 : s;
    dual[k] = s >= 0 ? 0.0 : s_ * true_red(j);
  }
  for (int k = subCols_; k < nc; ++k) {
    cstat[k] = artState_ == kArtPending ? -1 : 0;
    dual[k] = artState_ == kArtPending ? 0.0 : kArtificialCost;
  }
  for (int i = 0; i < m_; ++i) {
    const int s = w_.VarStatus[n_ + i];
    rstat[i] = s >= 0 ? 0 : s;
    dual[nc + i] = s >= 0 ? 0.0 : -s_ * true_red(n_ + i);
  }
  int rc = 0;
  switch (method_) {
    case kSubConcurrent: {
      // cstat and rstat are one basis array: columns, then rows.
      EnvBuffer<int> basis;
      if (!basis.alloc_zeroed(env_, static_cast<std::size_t>(nc + m_) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
      for (int k = 0; k < nc; ++k) basis[static_cast<std::size_t>(k)] = cstat[k];
      for (int i = 0; i < m_; ++i) basis[static_cast<std::size_t>(nc + i)] = rstat[i];
      int won = -1;
      rc = sopt_concurrent_simplex(model_, sub_, basis.data(), nullptr, dual, nullptr, nullptr,
                                   kConcDualFromBasis | kConcPrimalFromBasis, &won, timer_);
      winner_ = won;
      break;
    }
    case kSubPrimal:
      rc = sopt_simplex_run(sub_, 0, cstat, rstat, nullptr, nullptr, nullptr, nullptr, timer_);
      break;
    case kSubDual:
      rc = sopt_simplex_run(sub_, 1, cstat, rstat, nullptr, nullptr, dual, dual + nc, timer_);
      break;
    default:
      param_int<kParMethod>(env_) = 2;
      rc = lp_solve_ops.optimize(sub_, timer_);
      break;
  }
  if (rc == 100001) {
    // The start basis is singular: the sub-problem is solved from scratch.
    work_release(&sub_->Simplex);
    rc = sopt_simplex_run(sub_, method_ == kSubPrimal ? 0 : 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          timer_);
  }
  if (cb) cb->solving = cbModel;
  return rc;
}

// The sub-problem's basis back into the work area. 1 when sifting is to end.
template <class Real>
int Sifter<Real>::take_over() {
  const int nc = subCols_ + subArts_;
  w_.PriorIters += sub_->Stats ? sub_->Stats->IterCount : 0;
  int* cstat = a_.cstat.data();
  int* rstat = a_.rstat.data();
  if (lpsol_get_basis(sub_, cstat, rstat) != 0) return 1;
  for (int k = 0; k < subCols_; ++k) {
    const int j = a_.colMap[static_cast<std::size_t>(k)];
    const int before = w_.VarStatus[j];
    w_.VarStatus[j] = cstat[k] == 0 ? 0 : cstat[k];
    if (at_upper(before) != at_upper(w_.VarStatus[j])) red()[j] = -red()[j];
  }
  for (int i = 0; i < m_; ++i) {
    const int before = w_.VarStatus[n_ + i];
    w_.VarStatus[n_ + i] = rstat[i] == 0 ? 0 : rstat[i];
    if (at_upper(before) != at_upper(w_.VarStatus[n_ + i])) red()[n_ + i] = -red()[n_ + i];
  }
  if (artState_ != kArtNone && subArts_ > 0) {
    double* x = a_.artX.data();
    if (int rc = lpsol_get_x_slack(sub_, x, nullptr); rc != 0) return rc;
    int stay = 0;
    for (int k = subCols_; k < nc; ++k) {
      const int i = a_.colMap[static_cast<std::size_t>(k)] - n_;
      if (cstat[k] != 0) {
        a_.rowFlag[static_cast<std::size_t>(i)] = 0;
      } else if (x[k] < w_.FeasTol / 10) {
        w_.VarStatus[n_ + i] = 0;
        a_.rowFlag[static_cast<std::size_t>(i)] = 0;
      } else {
        ++stay;
      }
    }
    artState_ = stay == 0 ? kArtNone : kArtActive;
    R_ = stay;
  }
  return 0;
}

// Prices every variable with the sub-problem's duals; *Pnew: the primal objective of the
// priced solution.
template <class Real>
void Sifter<Real>::price(double* Pnew) {
  double* pi = a_.pi.data();
  double* y = a_.y.data();
  lpsol_export_rc_pi(sub_, nullptr, pi);
  // The reduced cost of a row's logical is minus its dual; the sub-problem's costs are
  // s times the model's.
  for (int i = 0; i < m_; ++i) y[i] = -pi[i] / s_;
  const bool perturbed = w_.PerturbState != 0;
  double P = 0;
  for (int j = 0; j < n_; ++j) {
    double d = w_.Obj[j] + (perturbed ? shift_of(j) : 0.0);
    for (std::int64_t e = w_.ColStart[j]; e < w_.ColStart[j] + w_.ColLen[j]; ++e) d -= w_.ColValue[e] * y[w_.RowIndex[e]];
    const int s = w_.VarStatus[j];
    if (s >= 0) d = 0;
    set_true_red(j, d);
    if (s < 0 && s != -3 && s != -3 - kExcludedShift) P += d * bound_value(j);
  }
  for (int i = 0; i < m_; ++i) {
    const double d = w_.VarStatus[n_ + i] >= 0 ? 0.0 : -y[i] + (perturbed ? shift_of(n_ + i) : 0.0);
    set_true_red(n_ + i, d);
    P += w_.Rhs[i] * y[i];
  }
  *work() += w_.WorkFactor * 2.0 * (static_cast<double>(w_.Nonzeros) + m_);
  *Pnew = P / w_.ObjScale + w_.ObjConst;
}

// The step from the old reduced costs toward the priced ones, as far as the excluded
// columns stay dual feasible. False when nothing prices out (*theta >= 2).
template <class Real>
bool Sifter<Real>::step(bool converging, double* thetaOut) {
  const double t = w_.OptTol;
  double theta = 2;
  for (int j = 0; j < n_; ++j) {
    if (w_.VarStatus[j] >= -kExcludedShift) continue;
    const double sign = at_upper(w_.VarStatus[j]) ? -1.0 : 1.0;
    const double dNew = sign * true_red(j), dOld = sign * a_.oldRc[static_cast<std::size_t>(j)];
    if (dNew < 0) theta = std::min(theta, std::max(0.0, dOld) / (std::max(0.0, dOld) - dNew));
  }
  *thetaOut = theta;
  if (theta >= 2) return false;
  haveSaved_ = converging || theta < 1e-5;
  if (haveSaved_)
    for (int j = 0; j < n_; ++j) a_.savedRc[static_cast<std::size_t>(j)] = static_cast<double>(red()[j]);
  auto interp = [&](int k) { return (1 - theta) * a_.oldRc[static_cast<std::size_t>(k)] + theta * true_red(k); };
  auto shift_away = [&](int k, double d) {
    add_shift(k, -d);
    red()[k] = Real(0);
    w_.PerturbState = std::max(w_.PerturbState, 2);
  };
  const bool dualMethod = method_ == kSubDual;
  for (int j = 0; j < n_; ++j) {
    const int s = w_.VarStatus[j];
    if (s < -kExcludedShift) {
      w_.VarStatus[j] = s + kExcludedShift;
      set_true_red(j, interp(j));
      continue;
    }
    if (s == -1) {
      const double d = interp(j);
      if (d < -t) {
        if (finite(w_.Upper[j])) {
          if (dualMethod) {
            w_.VarStatus[j] = -2;
            w_.SuperMark[j] = kMarkKept;
          }
          set_true_red(j, d);
        } else {
          shift_away(j, d);
        }
      } else {
        set_true_red(j, d);
      }
    } else if (s == -2) {
      const double d = interp(j);
      if (-d < -t && dualMethod) {
        w_.VarStatus[j] = -1;
        w_.SuperMark[j] = kMarkAdded;
      }
      set_true_red(j, d);
    } else if (s >= 0) {
      double d = (1 - theta) * a_.oldRc[static_cast<std::size_t>(j)];
      if (d < 0 && !finite(w_.Upper[j])) {
        shift_away(j, d);
        continue;
      }
      if (std::fabs(d) < kZeroRedCost) d = 0;
      red()[j] = Real(d);
    } else {
      set_true_red(j, interp(j));
    }
  }
  for (int i = 0; i < m_; ++i) {
    const int k = n_ + i;
    const int s = w_.VarStatus[k];
    if (s >= 0) {
      const double d = (1 - theta) * a_.oldRc[static_cast<std::size_t>(k)];
      if (d < 0) shift_away(k, d);
      else red()[k] = Real(d);
    } else {
      const double d = interp(k);
      if (s == -1 && d < -t) shift_away(k, d);
      else set_true_red(k, d);
    }
  }
  if (artState_ == kArtNone) s_ = 1;
  return true;
}

// How sifting ended: normally (statuses back, the row copy refilled), by a status
// (statuses back, the row copy stale), or by an error (as it stands).
enum SiftEnd : int { kEndNormal, kEndStatus, kEndError };

template <class Real>
void Sifter<Real>::finish(int how) {
  if (how != kEndError) {
    sifting_restore_status(m_, n_, w_.VarStatus, artState_, a_.rowFlag.data());
    // Basic variables get distinct positions again.
    int pos = 0;
    for (int k = 0; k < n_ + m_; ++k)
      if (w_.VarStatus[k] >= 0) w_.VarStatus[k] = pos++;
    // The basis is the work area's to factor again from VarStatus.
    if (BasisFactor<Real>* f = w_.factor<Real>()) f->SlackBasis = 0;
    if (how == kEndNormal && w_.RowMat)
      rowmat_fill(w_.RowMat, w_, 0, work());
    else
      rowmat_invalidate(w_.RowMat);
  }
  for (int j = 0; j < n_ + m_; ++j) w_.SuperMark[j] = 0;
  w_.SiftChoice = 0;
}

template <class Real>
int Sifter<Real>::run(int* side) {
  *side = 1;
  SavedSiftParams saved(env_);
  const int asked = param_int<kParSifting>(env_);
  int result = sopt_dispatch_dual(model_, timer_);
  if (result != 0 || w_.Status != kStatusSift) {
    w_.SiftChoice = 0;
    if (asked > 0) {
      log_printf(env_, "\n");
      log_printf(env_, "Warning: unable to find a good dual feasible start for sifting\n");
      log_printf(env_, "\n");
    }
    return result;
  }
  w_.Status = 1;
  if (int rc = allocate(); rc != 0) {
    w_.Status = rc;
    finish(kEndError);
    return rc;
  }
  bound_point();
  // The scale of the sub-problem costs while artificials are in use.
  if (artState_ != kArtNone) {
    R_ = 0;
    for (int i = 0; i < m_; ++i) R_ += a_.rowFlag[static_cast<std::size_t>(i)] != 0;
    double basic = 0, nonbasic = 0;
    for (int j = 0; j < n_; ++j)
      (w_.VarStatus[j] >= 0 ? basic : nonbasic) = std::max(w_.VarStatus[j] >= 0 ? basic : nonbasic, std::fabs(w_.Obj[j]));
    const double M = std::max(basic, nonbasic / 100);
    if (M > 1000) s_ = 1000 / M;
  }
  const int siftMethod = param_int<kParSiftMethod>(env_);
  if (siftMethod == -1)
    method_ = thread_default_threads(env_) >= 2 ? kSubConcurrent : (model_->Data->Kind == 4 ? kSubPrimal : kSubDual);
  else
    method_ = siftMethod == 0 ? kSubPrimal : siftMethod == 1 ? kSubDual : kSubBarrier;

  int how = kEndNormal;
  int stall = 0;
  for (int iteration = 0;; ++iteration) {
    model_free(&sub_);
    if (select(iteration) != 0) break;  // give up: the simplex continues on the full model
    double L = 0;
    {
      // The dual bound of the working set, from the reduced costs at hand.
      double sum = 0;
      for (int j = 0; j < n_; ++j) {
        const int s = w_.VarStatus[j];
        const double v = static_cast<double>(red()[j]);
        if (w_.SuperMark[j] != 0) {
          if (s == -2 && v > 0) sum += finite(w_.Upper[j]) ? -w_.Upper[j] * v : 0;
          else if (s == -1 && v > 0) sum += finite(w_.Lower[j]) ? w_.Lower[j] * v : 0;
          else if (v > kZeroRedCost) sum += finite(w_.Lower[j]) ? w_.Lower[j] * v : 0;
          else if (v < -kZeroRedCost) sum += finite(w_.Upper[j]) ? w_.Upper[j] * v : 0;
        } else {
          sum += w_.Obj[j] * bound_value(j);
        }
      }
      if (int rc = build_sub(); rc != 0) {
        result = rc;
        how = kEndError;
        break;
      }
      for (int i = 0; i < m_; ++i) sum += -true_red(n_ + i) * a_.subRhs[static_cast<std::size_t>(i)];
      L = sum / w_.ObjScale + w_.ObjConst;
    }
    log_iteration(iteration, L);
    w_.ObjValue = L;
    w_.PrimalInfeas = artState_ == kArtNone ? 0 : R_;
    w_.DualInfeas = 0;
    if (env_->UserCallback) {
      if (int rc = querycb_invoke(env_, nullptr, kCbSimplex, work()); rc != 0) {
        result = rc;
        how = kEndError;
        break;
      }
    }
    if (const int lim = misc_check_limits(env_, timer_); lim != 0) w_.Status = lim;
    if (w_.Status == 1 && w_.IterLimit <= w_.Iters + w_.PriorIters) w_.Status = 7;
    if (w_.Status == 1 && artState_ == kArtNone && w_.PerturbState < 2 && w_.Cutoff < L) w_.Status = 6;
    if (w_.Status != 1) {
      how = kEndStatus;
      break;
    }
    if (int rc = solve_sub(); rc != 0) {
      result = rc;
      how = kEndError;
      break;
    }
    const int subStatus = sub_->Status;
    if (subStatus == 9 || subStatus == 11 || subStatus == 16) {
      w_.Status = subStatus;
      how = kEndStatus;
      break;
    }
    if (subStatus != 2 || !sub_->Simplex) break;
    if (int rc = take_over(); rc != 0) {
      if (rc > 1) {
        result = rc;
        how = kEndError;
      }
      break;
    }
    if (method_ == kSubConcurrent && winner_ >= 0 && !(winner_ == 1 && iteration == 0))
      method_ = winner_ == 1 ? kSubDual : kSubPrimal;
    double Pnew = 0;
    price(&Pnew);
    const double delta = Pnew - P_, scale = std::fabs(Pnew) + 1;
    const bool converging = std::fabs(delta) < 1e-4 * scale;
    stall = std::fabs(delta) < 1e-6 * scale ? stall + 1 : 0;
    if ((iteration + 1) * stall > kIterationCap) {
      *side = 0;
      P_ = Pnew;
      break;
    }
    if (iteration + 1 >= kIterationCap) {
      P_ = Pnew;
      break;
    }
    double theta = 2;
    if (!step(converging, &theta)) {
      if (artState_ != kArtActive || w_.PerturbState != 0) *side = 0;
      P_ = Pnew;
      break;
    }
    P_ = Pnew;
  }
  // Excluded columns still marked from a build get their statuses back in finish.
  finish(how);
  if (logged_ > 0) {
    log_printf(env_, "\n");
    log_printf(env_, "Sifting complete\n");
    log_printf(env_, "\n");
  } else if (asked > 0) {
    log_printf(env_, "\n");
    log_printf(env_, "Warning: unable to find a good dual feasible start for sifting\n");
    log_printf(env_, "\n");
  }
  if (result != 0) {
    w_.Status = result;
    return result;
  }
  const int st = w_.Status;
  if (st != 1 && st != 3 && st != 6 && st != 7 && st != 9 && st != 11 && st != 16) w_.Status = 1;
  return 0;
}

}  // namespace

void sifting_restore_status(int m, int n, int* varStatus, int artState, const int* rowFlag) {
  for (int j = 0; j < n; ++j)
    if (varStatus[j] < -kExcludedShift) varStatus[j] += kExcludedShift;
  if (artState == kArtActive)
    for (int i = 0; i < m; ++i)
      if (rowFlag[i] != 0) varStatus[n + i] = 0;
}

template <class Real>
int sifting_run(SolverModel* model, int* side, WorkTimer* timer) {
  Sifter<Real> sifter(model, timer);
  return sifter.run(side);
}

int sopt_dispatch_sifting(SolverModel* model, int* side, WorkTimer* timer) {
  return work_model_simplex(model)->Precision == 1 ? sifting_run<Quad>(model, side, timer)
                                        : sifting_run<double>(model, side, timer);
}

template int sifting_run<double>(SolverModel*, int*, WorkTimer*);
template int sifting_run<Quad>(SolverModel*, int*, WorkTimer*);
