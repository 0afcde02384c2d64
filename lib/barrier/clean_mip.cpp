// The clean-up of a MIP solution, in its phases:
//   A  the fixed-model re-solve: integers rounded and fixed, the rest re-solved; kept
//      when no worse in violation and (unless forced) better in objective;
//   B1 large zero-cost values pushed toward 0 by a sweep within the rows' slack;
//   B2 the same by a model that minimises them with the costed columns fixed;
//   C  repairs of bounds and integrality, costed columns moved toward their cheaper
//      bound within the slack and a tiny objective allowance;
//   D  violated rows repaired with activities summed in 128 bits;
//   final: the objective recomputed, an improvement logged and saved, and the bound
//      moved only when the new objective passes it.
// Rows with sense '>' are held negated: activity - rhs <= 0 for every row, = 0 for '='.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "barrier/clean.h"
#include "barrier/subsolve.h"
#include "model/coefstats.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "model/savedsols.h"
#include "model/transform.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/param.h"
#include "simplex/real.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kStatusOptimal = 2;
// Zero-cost values above this are large; moves start above kPushFloor.
constexpr double kLargeValue = 1e5;
constexpr double kPushFloor = 1000;
// Integer-type values at or beyond this are left alone (rounding is meaningless there).
constexpr double kHugeInteger = 2e9;
// A phase-A or phase-B2 result is not better unless it beats ObjVal by this share.
constexpr double kBetterShare = 1e-7;
// The automatic mode keeps a result no worse than ObjVal by this share.
constexpr double kWorseShare = 1e-6;
// An improvement worth logging and saving.
constexpr double kImprovementShare = 1e-5;
// Node count above which the automatic mode re-solves the fixed model.
constexpr double kAutoNodes = 30600;
// Costs within this of zero count as zero in the repair sweep.
constexpr double kCostTol = 1e-10;
// Share of (|obj| + 1) that the repair sweep may cost, in all.
constexpr double kObjAllowance = 1e-10;
// Rows with a right-hand side or coefficient beyond this get the 128-bit repair.
constexpr double kLargeCoefficient = 1e10;
// Share of FeasibilityTol a repair may use per row.
constexpr double kRepairShare = 0.01;
constexpr double kNoLimit = 1e100;

bool integer_type(char t) { return t != 'C' && t != 'S'; }
char type_of(const ModelData* d, int j) { return d->VType ? d->VType[j] : 'C'; }

double max_zero_cost(const ModelData* d, const double* x) {
  double m = 0;
  for (int j = 0; j < d->NumVars; ++j)
    if (d->Obj[j] == 0.0) m = std::max(m, std::fabs(x[j]));
  return m;
}

int violation(const SolverModel* model, const double* x, double* v) {
  *v = 0;
  return quality_violations(model, x, 1, v, nullptr);
}

// r_i = rhs_i - a_i x and the entry count of each row.
void row_slacks(const ModelData* d, const double* x, double* r, int* k) {
  for (int i = 0; i < d->NumConstrs; ++i) {
    r[i] = d->Rhs[i];
    if (k) k[i] = 0;
  }
  for (int j = 0; j < d->NumVars; ++j)
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p) {
      r[d->RowIndex[p]] -= d->ColValue[p] * x[j];
      if (k) ++k[d->RowIndex[p]];
    }
}

struct Params {
  int cleanup, reducex, feashelper, intfocus, submip;
  double ftol, inttol;
};

Params read_params(SolverEnv* env) {
  return {param_int<param_row("QUOR_PAR_MIPCLEANUP")>(env), param_int<param_row("QUOR_PAR_REDUCEX")>(env),
          param_int<param_row("QUOR_PAR_FEASHELPER")>(env), param_int<param_row("IntegralityFocus")>(env),
          env->SubMipLevel,
          param_dbl<param_row("FeasibilityTol")>(env), param_dbl<param_row("IntFeasTol")>(env)};
}

// Quiet, single-threaded settings of a sub-model solve, without a clean-up of its own;
// the quadratically constrained one by the barrier with a tight convergence tolerance.
void quiet_settings(SolverModel* sub, bool qc, double work_limit) {
  SolverEnv* e = sub->Env;
  param_int<param_row("OutputFlag")>(e) = 0;
  // A sub-model that is a MIP again (a non-convex piecewise-linear objective keeps its
  // pieces' binaries) must not clean its own point: that clean-up would solve a fixed
  // copy of its own, and so on without end.
  param_int<param_row("QUOR_PAR_MIPCLEANUP")>(e) = 0;
  double& vlimit = param_dbl<param_row("QUOR_PAR_VTIMELIMIT")>(e);
  vlimit = std::min(vlimit, work_limit);
  if (qc) {
    param_int<param_row("Method")>(e) = 2;
    double& conv = param_dbl<param_row("BarQCPConvTol")>(e);
    conv = std::min(conv, 1e-8);
    param_int<param_row("NonConvex")>(e) = 1;
  } else {
    param_int<param_row("Threads")>(e) = 1;
    int& method = param_int<param_row("Method")>(e);
    if (method != 0) method = 1;
  }
}

// Solves sub and reads its values into x when it ends optimal. *optimal tells which.
// A failed solve is logged with the given text and counts as not optimal.
int solve_into(SolverModel* model, SolverModel* sub, double* x, const char* failure, bool* optimal) {
  *optimal = false;
  const int rc = subsolve_ops.solve_model(sub, nullptr);
  if (rc != 0) {
    log_printf(model->Env, failure, rc);
    return 0;
  }
  int status = 0;
  if (QRXgetintattr(sub, "Status", &status) != 0 || status != kStatusOptimal) return 0;
  if (int e = QRXgetdblattrarray(sub, "X", 0, model->Data->NumVars, x); e != 0) return 0;
  *optimal = true;
  return 0;
}

// The continuous part of model with its discrete columns fixed at x: a copy made from
// the model data (the model itself is still being optimized, so no call on it), the
// integer columns continuous and fixed, a semi-continuous one left free in its range
// when x lies there. *out NULL when there is nothing to solve.
int fixed_copy(SolverModel* model, const double* x, SolverModel** out) {
  *out = nullptr;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  SolverModel* copy = nullptr;
  if (int rc = transform_copy_model(model, model->Env, &copy); rc != 0) return rc;
  SolverEnv* env = model->Env;
  EnvVector<double> lb(d->Lb, d->Lb + n, EnvAllocator<double>(env)), ub(d->Ub, d->Ub + n, EnvAllocator<double>(env));
  EnvVector<char> vt(static_cast<std::size_t>(n), 'C', EnvAllocator<char>(env));
  const double tol = param_dbl<param_row("IntFeasTol")>(env);
  for (int j = 0; j < n; ++j) {
    const auto s = static_cast<std::size_t>(j);
    const char t = type_of(d, j);
    if (t == 'C') continue;
    if (t == 'S' && x[j] >= lb[s] - tol && x[j] <= ub[s] + tol) {
      lb[s] = std::min(x[j], lb[s]);
      ub[s] = std::max(ub[s], x[j]);
      continue;
    }
    lb[s] = ub[s] = x[j];
  }
  int rc = QRXsetdblattrarray(copy, "LB", 0, n, lb.data());
  if (rc == 0) rc = QRXsetdblattrarray(copy, "UB", 0, n, ub.data());
  if (rc == 0) rc = QRXsetcharattrarray(copy, "VType", 0, n, vt.data());
  if (rc == 0) rc = QRXupdatemodel(copy);
  if (rc != 0) {
    model_free(&copy);
    return rc;
  }
  *out = copy;
  return 0;
}

class Cleanup {
 public:
  Cleanup(SolverModel* model, double* x, WorkMeter* meter)
      : model_(model), d_(model->Data), env_(model->Env), x_(x), rec_(model->Saved), p_(read_params(model->Env)),
        n_(model->Data->NumVars), meter_work_(meter ? meter->work : 0.0), backup_(EnvAllocator<double>(model->Env)) {}
  int run();

 private:
  int fixed_resolve(int mode, bool* stop);
  int reduce_model();
  int finish(int mode, bool* again);
  double sense() const { return d_->ObjSense; }
  double objval_min() const { return sense() * rec_->ObjVal; }
  bool forced() const { return p_.cleanup == 2 || (p_.cleanup == -1 && p_.intfocus != 0); }
  void restore() { std::memcpy(x_, backup_.data(), sizeof(double) * static_cast<std::size_t>(n_)); }
  void keep() { std::memcpy(backup_.data(), x_, sizeof(double) * static_cast<std::size_t>(n_)); }
  int known_viol0() {
    if (viol0_ >= 0) return 0;
    return violation(model_, backup_.data(), &viol0_);
  }
  bool any_huge_integer() const {
    for (int j = 0; j < n_; ++j)
      if (integer_type(type_of(d_, j)) && std::fabs(x_[j]) >= kHugeInteger) return true;
    return false;
  }

  SolverModel* model_;
  const ModelData* d_;
  SolverEnv* env_;
  double* x_;
  SavedSolutionStore* rec_;
  Params p_;
  int n_;
  double meter_work_;
  EnvVector<double> backup_;
  double viol0_ = -1;
  double bound0_ = 0;
  double gap0_ = -1;  // |ObjBound - ObjVal| at entry
  bool qc_ = false;
};

int Cleanup::fixed_resolve(int mode, bool* stop) {
  *stop = false;
  for (int j = 0; j < n_; ++j)
    if (integer_type(type_of(d_, j))) x_[j] = std::floor(x_[j] + 0.5);
  SolverModel* fixed = nullptr;
  if (int rc = fixed_copy(model_, x_, &fixed); rc != 0) return rc;
  if (!fixed) {
    *stop = true;
    return 0;
  }
  const double rows = d_->NumConstrs;
  const double budget = forced() ? 10 * meter_work_ + 1e9 + 1e6 * rows + 1e5 * n_
                                 : meter_work_ / 10 + 1e7 + 1e4 * rows + 1e3 * n_;
  quiet_settings(fixed, qc_, meter_work_ + budget);
  bool optimal = false;
  int rc = solve_into(model_, fixed, x_,
                      qc_ ? "Fixed model solve (MIQCP) returned with error code %d\n"
                          : "Fixed model solve returned with error code %d\n",
                      &optimal);
  model_free(&fixed);
  if (rc != 0) return rc;
  if (int e = known_viol0(); e != 0) return e;
  double viol1 = 0;
  if (int e = violation(model_, x_, &viol1); e != 0) return e;
  if (viol1 <= viol0_ || viol1 < p_.ftol) {
    const double o1 = quality_objective_value(model_, x_);
    if (o1 >= objval_min() + kBetterShare * (std::fabs(o1) + 0.1) && !forced()) {
      restore();  // not better: the point before the re-solve stays
    } else {
      rec_->ObjVal = sense() * o1;
      keep();
      viol0_ = viol1;
    }
    return 0;
  }
  restore();
  if (mode == 2) *stop = true;
  return 0;
}

// Phase B2: a model that minimises the large zero-cost values, the costed columns fixed.
int Cleanup::reduce_model() {
  SolverModel* sub = nullptr;
  if (p_.reducex == 2) {
    for (int j = 0; j < n_; ++j)
      if (integer_type(type_of(d_, j))) x_[j] = std::floor(x_[j] + 0.5);
    if (int rc = fixed_copy(model_, x_, &sub); rc != 0) return rc;
  } else {
    if (int rc = transform_copy_model(model_, model_->Env, &sub); rc != 0) return rc;
  }
  if (!sub) return 0;
  const double old_max = max_zero_cost(d_, x_);
  EnvVector<double> lb(d_->Lb, d_->Lb + n_, EnvAllocator<double>(env_)), ub(d_->Ub, d_->Ub + n_, EnvAllocator<double>(env_));
  EnvVector<double> cost(static_cast<std::size_t>(n_), 0.0, EnvAllocator<double>(env_));
  // The sub-model's own bounds (fixed columns) are the starting point.
  int rc = QRXgetdblattrarray(sub, "LB", 0, n_, lb.data());
  if (rc == 0) rc = QRXgetdblattrarray(sub, "UB", 0, n_, ub.data());
  for (int j = 0; rc == 0 && j < n_; ++j) {
    const auto s = static_cast<std::size_t>(j);
    const double c = d_->Obj[j];
    if (c == 0.0 && (lb[s] <= -kLargeValue || ub[s] >= kLargeValue)) {
      const double w = 1.0 + 1.0 / (10.0 + j);
      if (x_[j] >= 0) lb[s] = std::max(lb[s], 0.0), cost[s] = w;
      else ub[s] = std::min(ub[s], 0.0), cost[s] = -w;
    } else if (c != 0.0) {
      lb[s] = ub[s] = x_[j];
    }
  }
  // The objective is the weighted sum of the large values alone.
  if (rc == 0 && sub->Data->NumQNZs > 0) rc = QRXdelq(sub);
  if (rc == 0) rc = QRXsetintattr(sub, "ModelSense", 1);
  if (rc == 0) rc = QRXsetdblattrarray(sub, "LB", 0, n_, lb.data());
  if (rc == 0) rc = QRXsetdblattrarray(sub, "UB", 0, n_, ub.data());
  if (rc == 0) rc = QRXsetdblattrarray(sub, "Obj", 0, n_, cost.data());
  if (rc == 0) rc = QRXupdatemodel(sub);
  bool optimal = false;
  if (rc == 0) {
    quiet_settings(sub, qc_, 2 * meter_work_ + 1e9);
    log_printf(env_, "\n");
    log_printf(env_, "Solving model by fixing variables with nonzero objective to reduce X\n");
    rc = solve_into(model_, sub, x_, "Fixed model solve returned with error code %d\n", &optimal);
  }
  model_free(&sub);
  if (rc != 0) return rc;
  double v = 0;
  if (optimal) {
    if (int e = violation(model_, x_, &v); e != 0) return e;
    if (int e = known_viol0(); e != 0) return e;
  }
  const double new_max = max_zero_cost(d_, x_);
  if (optimal && new_max < 0.99 * old_max && (v <= viol0_ || v < p_.ftol)) {
    const double o1 = quality_objective_value(model_, x_);
    if (!(o1 >= objval_min() + kBetterShare * (std::fabs(o1) + 0.1) && !forced())) {
      rec_->ObjVal = sense() * o1;
      keep();
      viol0_ = v;
      log_printf(env_, "Max x value for zero objective variables reduced from %g to %g\n", old_max, new_max);
    }
    return 0;
  }
  restore();
  return 0;
}

int Cleanup::finish(int mode, bool* again) {
  *again = false;
  double o = quality_objective_value(model_, x_);
  if (p_.cleanup == -1 && o > objval_min() + kWorseShare * (std::fabs(o) + 0.1)) {
    restore();
    o = quality_objective_value(model_, x_);
  }
  const double old = objval_min();
  rec_->ObjVal = sense() * o;
  const double now = objval_min();
  if (now + kImprovementShare * (std::fabs(old) + 0.1) < old) {
    log_printf(env_, "\n");
    if (now + 1e-10 * (std::fabs(old) + 1) < sense() * bound0_)
      log_printf(env_, "Warning: cleanup yields a better solution due to numeric instability\n");
    else
      log_printf(env_, "Cleanup yields a better solution\n");
    // The cleaned point stands in for the one it came from: the count stays (a
    // SolutionLimit holds), and the list, best first, shows it as solution 0.
    if (int rc = savedsols_add_solution(model_, x_, nullptr); rc != 0) return rc;
  }
  // The bound follows the objective when the run closed the gap or the new objective
  // passes the proven bound.
  if (gap0_ == 0.0 || now < sense() * bound0_) rec_->ObjBound = rec_->ObjVal;
  if (mode != 0) return 0;
  double v = 0;
  if (p_.cleanup == -1 && p_.submip <= 1 && !qc_ && !any_huge_integer()) {
    if (int rc = violation(model_, x_, &v); rc != 0) return rc;
    *again = v >= 10 * p_.ftol;
  }
  return 0;
}

int Cleanup::run() {
  if (p_.cleanup == 0 || param_int<param_row("DualReductions")>(env_) == 0) return 0;
  if (d_->NumSOS > 0 || d_->NumGenConstrs > 0 || d_->NumBilinear > 0) return 0;
  // The sweeps read the stored data as the user's: not for a scaled or negated store.
  if (d_->ColScale || d_->IsScaled == 1 || d_->NegatedCols == 1) return 0;
  for (int k = 0; k < d_->NumQNZs; ++k)
    if (!integer_type(type_of(d_, d_->QRow[k])) && !integer_type(type_of(d_, d_->QCol[k]))) return 0;
  qc_ = d_->NumQConstrs > 0;
  bound0_ = rec_->ObjBound;
  gap0_ = std::fabs(rec_->ObjBound - rec_->ObjVal);
  backup_.assign(x_, x_ + n_);
  if (qc_)
    if (int rc = violation(model_, x_, &viol0_); rc != 0) return rc;
  int mode = 0;
  if (p_.submip < 2 && !any_huge_integer()) {
    if (p_.cleanup == 2 || (qc_ && viol0_ > 10 * p_.ftol) ||
        (p_.cleanup == -1 && (rec_->NodeCount > kAutoNodes || (p_.submip <= 1 && p_.intfocus >= 1))))
      mode = 1;
  }
  for (;;) {
    if (mode != 0) {
      bool stop = false;
      if (int rc = fixed_resolve(mode, &stop); rc != 0) return rc;
      if (stop) return 0;
    }
    const bool helper = p_.feashelper >= -1;
      if (p_.reducex >= 1 && p_.submip <= 1 && helper && !qc_ && max_zero_cost(d_, x_) > kLargeValue) {
      int accepted = 0;
      if (int rc = known_viol0(); rc != 0) return rc;
      if (int rc = clean_push_large_values(model_, x_, backup_.data(), &viol0_, &accepted); rc != 0) return rc;
    }
    if (p_.reducex >= 2 && p_.submip < 2 && helper && max_zero_cost(d_, x_) > kLargeValue)
      if (int rc = reduce_model(); rc != 0) return rc;
    if (!qc_) {
      if (int rc = clean_repair_sweep(model_, x_); rc != 0) return rc;
      const double* stats = model_->CoeffStats;
      if (p_.submip < 2 && stats && (stats[kMaxRHS] > kLargeCoefficient || stats[kMaxCoeff] > kLargeCoefficient))
        if (int rc = clean_exact_row_repair(model_, x_); rc != 0) return rc;
    }
    bool again = false;
    if (int rc = finish(mode, &again); rc != 0) return rc;
    if (!again) return 0;
    keep();
    mode = 2;
  }
}

}  // namespace

int clean_solution(SolverModel* model, double* x, WorkMeter* meter) {
  if (!model->Saved || !x || model->Data->NumVars == 0) return 0;
  // Work arrays that cannot be had end the clean-up with 10001; x may then be partly
  // cleaned (every accepted step keeps it feasible).
  try {
    Cleanup c(model, x, meter);
    return c.run();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

int clean_push_large_values(SolverModel* model, double* x, double* backup, double* viol0, int* accepted) {
  *accepted = 0;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int m = d->NumConstrs, n = d->NumVars;
  EnvBuffer<double> r, lowcap, upcap;
  EnvBuffer<int> mark;
  if (!r.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !lowcap.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !upcap.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !mark.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return kOutOfMemory;
  const double old_max = max_zero_cost(d, x);
  row_slacks(d, x, r.data(), nullptr);
  for (int i = 0; i < m; ++i) upcap[static_cast<std::size_t>(i)] = d->Sense[i] == '=' ? 0.0 : kNoLimit;
  for (int j = 0; j < n; ++j) mark[static_cast<std::size_t>(j)] = -1;
  const double* lb = d->Lb;
  const double* ub = d->Ub;
  // Singletons: the room they give their row when they move toward 0.
  for (int j = 0; j < n; ++j) {
    if (d->Obj[j] != 0.0 || type_of(d, j) != 'C' || d->ColLen[j] != 1 || x[j] == 0.0) continue;
    const std::int64_t p = d->ColStart[j];
    const int i = d->RowIndex[p];
    const double a = d->ColValue[p];
    double& lo = lowcap[static_cast<std::size_t>(i)];
    double& up = upcap[static_cast<std::size_t>(i)];
    if (x[j] > 0 && x[j] > lb[j]) {
      const double dd = std::min(x[j] - lb[j], x[j]);
      if (a > 0) lo -= a * dd;
      else if (up < kNoLimit) up -= a * dd;
    } else if (x[j] < 0 && x[j] < ub[j]) {
      const double dd = std::min(ub[j] - x[j], -x[j]);
      if (a < 0) lo += a * dd;
      else if (up < kNoLimit) up += a * dd;
    }
    mark[static_cast<std::size_t>(j)] = i;
  }
  int moved = 0;
  for (int j = 0; j < n; ++j) {
    const char t = type_of(d, j);
    if (d->Obj[j] != 0.0 || mark[static_cast<std::size_t>(j)] >= 0 || std::fabs(x[j]) <= kPushFloor || t == 'S' ||
        t == 'N')
      continue;
    double step;
    if (x[j] > 0 && x[j] > lb[j]) step = -std::min(x[j] - lb[j], x[j]);
    else if (x[j] < 0 && x[j] < ub[j]) step = std::min(ub[j] - x[j], -x[j]);
    else continue;
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j] && step != 0.0; ++p) {
      const auto i = static_cast<std::size_t>(d->RowIndex[p]);
      const double a = d->ColValue[p];
      if (a * step > 0) {
        const double c = r[i] - lowcap[i];
        if (c <= 0) step = 0;
        else if (std::fabs(step) > std::fabs(c / a)) step = std::copysign(std::fabs(c / a), step);
      } else if (upcap[i] != kNoLimit) {
        if (upcap[i] <= r[i]) step = 0;
        else if (std::fabs(step) > std::fabs((r[i] - upcap[i]) / a)) step = std::copysign(std::fabs((r[i] - upcap[i]) / a), step);
      }
    }
    if (!(std::fabs(x[j] + step) < std::fabs(x[j]) / 2)) continue;
    if (integer_type(t)) {
      if (std::fabs(x[j] + step) > kHugeInteger) continue;
      step = step > 0 ? std::floor(x[j] + step) - x[j] : std::ceil(x[j] + step) - x[j];
    }
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p)
      r[static_cast<std::size_t>(d->RowIndex[p])] -= d->ColValue[p] * step;
    x[j] += step;
    ++moved;
  }
  if (moved == 0) return 0;
  // The marked singletons absorb what the moves left their rows.
  for (int j = 0; j < n; ++j) {
    const int i = mark[static_cast<std::size_t>(j)];
    if (i < 0) continue;
    const double a = d->ColValue[d->ColStart[j]];
    double dd;
    if (x[j] > 0) dd = std::min(x[j] - lb[j], x[j]);
    else dd = -std::min(ub[j] - x[j], -x[j]);
    double& ri = r[static_cast<std::size_t>(i)];
    if (a * x[j] > 0) {
      if (d->Sense[i] == '=' && ri > kCostTol) {
        if (ri < a * dd) x[j] += ri / a, ri = 0;
        else ri -= a * dd, x[j] += dd;
      }
    } else if (ri < -kCostTol) {
      if (a * dd < ri) x[j] += ri / a, ri = 0;
      else ri -= a * dd, x[j] += dd;
    }
  }
  if (*viol0 < 0)
    if (int rc = violation(model, backup, viol0); rc != 0) return rc;
  double v = 0;
  if (int rc = violation(model, x, &v); rc != 0) return rc;
  const double new_max = max_zero_cost(d, x);
  const double ftol = param_dbl<param_row("FeasibilityTol")>(env);
  if ((v <= *viol0 || v < ftol) && new_max < 0.99 * old_max) {
    log_printf(env, "Max x value for zero objective variables reduced from %g to %g\n", old_max, new_max);
    std::memcpy(backup, x, sizeof(double) * static_cast<std::size_t>(n));
    *viol0 = v;
    *accepted = 1;
    return 0;
  }
  std::memcpy(x, backup, sizeof(double) * static_cast<std::size_t>(n));
  return 0;
}

int clean_repair_sweep(SolverModel* model, double* x) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int m = d->NumConstrs, n = d->NumVars;
  EnvBuffer<double> r;
  EnvBuffer<int> k;
  if (!r.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !k.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
    return kOutOfMemory;
  row_slacks(d, x, r.data(), k.data());
  const double ftol = param_dbl<param_row("FeasibilityTol")>(env);
  const double* lb = d->Lb;
  const double* ub = d->Ub;
  int off = 0;
  for (int j = 0; j < n; ++j) {
    if (x[j] < lb[j] || x[j] > ub[j]) ++off;
    else if (integer_type(type_of(d, j)) && std::fabs(x[j]) < kHugeInteger && x[j] != std::floor(x[j] + 0.5)) ++off;
  }
  const double e = (std::fabs(quality_objective_value(model, x)) + 1) * kObjAllowance / (off + 1);
  for (int j = 0; j < n; ++j) {
    const char t = type_of(d, j);
    const double c = d->Obj[j];
    double want = 0, w = 0;
    if ((t == 'S' || t == 'N') && ((lb[j] > 0 && x[j] < lb[j] / 2) || (ub[j] < 0 && x[j] > ub[j] / 2))) {
      want = -x[j];
      w = kRepairShare * ftol;
    } else if (x[j] < lb[j]) {
      want = lb[j] - x[j];
      w = kRepairShare * ftol;
    } else if (x[j] > ub[j]) {
      want = ub[j] - x[j];
      w = kRepairShare * ftol;
    } else if (integer_type(t)) {
      // An integer column is only rounded: a cost move would leave it fractional (the
      // move is limited by the rows' slack, not by integrality). A huge value is left.
      if (std::fabs(x[j]) >= kHugeInteger) continue;
      want = std::floor(x[j] + 0.5) - x[j];
      w = kRepairShare * ftol;
    } else if (x[j] > lb[j] && c > kCostTol) {
      want = lb[j] - x[j];
    } else if (x[j] < ub[j] && c < -kCostTol) {
      want = ub[j] - x[j];
    }
    if (want == 0.0) continue;
    double lo = -kNoLimit, hi = kNoLimit;
    if (c > 0) hi = std::min(hi, e / c);
    if (c < 0) lo = std::max(lo, e / c);
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p) {
      const auto i = static_cast<std::size_t>(d->RowIndex[p]);
      const double a = d->ColValue[p];
      const double share = k[i] > 0 ? w / k[i] : 0.0;
      const double pr = r[i] + share;
      if (a > 0) hi = std::min(hi, pr / a);
      if (a < 0) lo = std::max(lo, pr / a);
      if (d->Sense[i] == '=') {
        const double q = r[i] - share;
        if (a < 0) hi = std::min(hi, q / a);
        if (a > 0) lo = std::max(lo, q / a);
      }
    }
    lo = std::min(lo, 0.0);
    hi = std::max(hi, 0.0);
    const double step = std::min(hi, std::max(lo, want));
    if (step == 0.0) continue;
    x[j] += step;
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p)
      r[static_cast<std::size_t>(d->RowIndex[p])] -= d->ColValue[p] * step;
  }
  return 0;
}

int clean_exact_row_repair(SolverModel* model, double* x) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int m = d->NumConstrs, n = d->NumVars;
  EnvBuffer<Quad> act;
  EnvBuffer<double> y;
  if (!act.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !y.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return kOutOfMemory;
  if (n > 0) std::memcpy(y.data(), x, sizeof(double) * static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j)
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p)
      act[static_cast<std::size_t>(d->RowIndex[p])] += static_cast<Quad>(x[j] * d->ColValue[p]);
  for (int i = 0; i < m; ++i) act[static_cast<std::size_t>(i)] -= static_cast<Quad>(d->Rhs[i]);
  const double ftol = param_dbl<param_row("FeasibilityTol")>(env);
  const double itol = param_dbl<param_row("IntFeasTol")>(env);
  const Quad qtol = ftol;
  int violated = 0;
  for (int i = 0; i < m; ++i) {
    const Quad a = act[static_cast<std::size_t>(i)];
    if (d->Sense[i] == '=') {
      if (a > qtol || a < -qtol) return 0;  // an equality row is never repaired here
    } else if (a > qtol) {
      ++violated;
    }
  }
  if (violated == 0) return 0;
  const int start = violated;
  const double objval = model->Saved ? std::fabs(model->Saved->ObjVal) : 0.0;
  const auto sweep = [&](bool continuous) {
    for (int j = 0; j < n && violated > 0; ++j) {
      const char t = type_of(d, j);
      if ((t == 'C') != continuous) continue;
      int row = -1, count = 0;
      double a = 0;
      for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p)
        if (act[static_cast<std::size_t>(d->RowIndex[p])] > qtol) ++count, row = d->RowIndex[p], a = d->ColValue[p];
      if (count != 1 || a == 0.0) continue;
      const double delta = static_cast<double>(-act[static_cast<std::size_t>(row)] / static_cast<Quad>(a));
      const double yn = y[static_cast<std::size_t>(j)] + delta;
      if (!(d->Lb[j] - ftol < yn && yn < d->Ub[j] + ftol)) continue;
      const double c = d->Obj[j];
      if (continuous ? !(std::fabs(delta * c) < 1e-9 * (1 + objval)) : !(std::fabs(yn * c) < 1e-9 * (1 + objval)))
        continue;
      if (!continuous && !(yn - std::floor(yn + itol) < itol)) continue;
      bool ok = true;
      for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j] && ok; ++p) {
        const int i = d->RowIndex[p];
        const Quad na = act[static_cast<std::size_t>(i)] + static_cast<Quad>(delta) * static_cast<Quad>(d->ColValue[p]);
        ok = !(na > qtol) && !(d->Sense[i] == '=' && na < qtol);
      }
      if (!ok) continue;
      y[static_cast<std::size_t>(j)] = yn;
      --violated;
      for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p)
        act[static_cast<std::size_t>(d->RowIndex[p])] += static_cast<Quad>(delta) * static_cast<Quad>(d->ColValue[p]);
    }
  };
  sweep(true);
  if (violated > 0) sweep(false);
  if (violated < start) std::memcpy(x, y.data(), sizeof(double) * static_cast<std::size_t>(n));
  return 0;
}
