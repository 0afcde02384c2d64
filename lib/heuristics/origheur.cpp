// The heuristic on the user's model before presolve, in this order per round (round 0
// on the rounded bounds, round k on the bounds with MIP start k - 1 fixed):
//   1. three trial points: lower bounds, upper bounds, and the bound the column's rows
//      do not lock;
//   2. the weighted-violation local search from the lock point (row weights doubled on
//      rows that stay violated, random perturbation toward the kept point on a stall);
//   3. while no solution is saved: a bound-flipping walk from the lower bounds.
// After the rounds, an unconstrained binary quadratic model gets the QUBO local search
// on its best saved point.
// Every point the tolerance check accepts goes through origheur_report_solution.
// The data is read into a private unscaled copy: writing the caller's arrays and
// restoring them could change their last bits, or leave them unscaled on an error.
#include "heuristics/origheur.h"
#include "heuristics/qubo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "mip/miplog.h"
#include "mip/start.h"
#include "model/classify.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "model/savedsols.h"
#include "model/scenarios.h"
#include "model/scaling.h"
#include "runtime/env.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/querycb_user.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowHeuristics = param_row("Heuristics");
constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowLazyConstraints = param_row("LazyConstraints");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowSeed = param_row("Seed");

constexpr double kBig = 2e9;
constexpr double kRowTol = 1e-6;
constexpr double kMinStep = 9.999999999999999e-6;  // the double just below 1e-5
constexpr int kIterations = 200;

bool integer_typed(char t) { return t == 'B' || t == 'I' || t == 'N'; }
bool semi_typed(char t) { return t == 'S' || t == 'N'; }

// The user-space data the heuristic reads: bounds, minimisation objective, rows in '<'
// or '=' form, column-wise and row-wise.
struct UserData {
  int n = 0, m = 0;
  EnvBuffer<double> lb, ub, obj, rhs, cval, rval;
  EnvBuffer<char> type, sense;
  EnvBuffer<std::int64_t> cbeg, rbeg;
  EnvBuffer<int> cind, rind;

  [[nodiscard]] int load(SolverModel* model) {
    SolverEnv* env = model->Env;
    const ModelData* d = model->Data;
    n = d->NumVars;
    m = d->NumConstrs;
    const std::size_t nz = static_cast<std::size_t>(std::max<std::int64_t>(d->NumNZs, 0));
    if (!lb.alloc_zeroed(env, n + 1u) || !ub.alloc_zeroed(env, n + 1u) || !obj.alloc_zeroed(env, n + 1u) ||
        !type.alloc_zeroed(env, n + 1u) || !rhs.alloc_zeroed(env, m + 1u) || !sense.alloc_zeroed(env, m + 1u) ||
        !cbeg.alloc_zeroed(env, n + 1u) || !rbeg.alloc_zeroed(env, m + 1u) || !cind.alloc_zeroed(env, nz + 1) ||
        !cval.alloc_zeroed(env, nz + 1) || !rind.alloc_zeroed(env, nz + 1) || !rval.alloc_zeroed(env, nz + 1))
      return 10001;
    const double* cs = d->ColScale;
    const double* rs = d->RowScale;
    const double os = d->ObjScale != 0 ? d->ObjScale : 1.0;
    // A '>' row kept in its own orientation is turned here, so that every row reads '<' or '='.
    auto turned = [&](int i) { return model_greater_unturned(d, d->Sense[i]); };
    for (int j = 0; j < n; ++j) {
      const double c = cs ? cs[j] : 1.0;
      const bool neg = scale_col_negated(d, j) != 0;
      double l = d->Lb[j], u = d->Ub[j];
      if (cs) {
        l = scale_lower_finite(d, j) ? l * c : -1e30;
        u = scale_upper_finite(d, j) ? u * c : 1e30;
      }
      lb[j] = neg ? -u : l;
      ub[j] = neg ? -l : u;
      obj[j] = (neg ? -1.0 : 1.0) * d->Obj[j] / (os * c);
      type[j] = d->VType ? d->VType[j] : 'C';
    }
    for (int i = 0; i < m; ++i) {
      rhs[i] = (turned(i) ? -1.0 : 1.0) * d->Rhs[i] / (rs ? rs[i] : 1.0);
      sense[i] = d->Sense[i] == '=' ? '=' : '<';
    }
    std::int64_t p = 0;
    for (int j = 0; j < n; ++j) {
      cbeg[j] = p;
      const double c = cs ? cs[j] : 1.0;
      const double sj = scale_col_negated(d, j) ? -1.0 : 1.0;
      for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
        const int i = d->RowIndex[q];
        cind[p] = i;
        cval[p] = sj * (turned(i) ? -1.0 : 1.0) * d->ColValue[q] / ((rs ? rs[i] : 1.0) * c);
        ++rbeg[i];
        ++p;
      }
    }
    cbeg[n] = p;
    std::int64_t s = 0;
    for (int i = 0; i < m; ++i) {
      const std::int64_t k = rbeg[i];
      rbeg[i] = s;
      s += k;
    }
    rbeg[m] = s;
    EnvBuffer<std::int64_t> fill;
    if (!fill.alloc_zeroed(env, m + 1u)) return 10001;
    for (int i = 0; i < m; ++i) fill[i] = rbeg[i];
    for (int j = 0; j < n; ++j)
      for (std::int64_t q = cbeg[j]; q < cbeg[j + 1]; ++q) {
        const std::int64_t at = fill[cind[q]]++;
        rind[at] = j;
        rval[at] = cval[q];
      }
    return 0;
  }
  std::int64_t nnz() const { return cbeg[n]; }
};

void add_work(WorkTimer* work, double w) {
  if (work) work->work += w;
}

void compute_slacks(const UserData& u, const double* x, double* slack) {
  for (int i = 0; i < u.m; ++i) slack[i] = u.rhs[i];
  for (int j = 0; j < u.n; ++j) {
    if (x[j] == 0.0) continue;
    for (std::int64_t q = u.cbeg[j]; q < u.cbeg[j + 1]; ++q) slack[u.cind[q]] -= u.cval[q] * x[j];
  }
}

bool violated(char sense, double s) { return s < -kRowTol || (sense == '=' && s > kRowTol); }

bool has_other_kinds(const ModelData* d) {
  return d->NumSOS > 0 || d->NumGenConstrs > 0 || d->NumQConstrs > 0 || d->NumBilinear > 0;
}

int offer(SolverModel* model, const UserData& u, double* x, const double* lb, const double* ub, WorkTimer* work,
          OrigHeurTrace* trace);

// The weighted-violation local search from x (the lock point); a point without
// violated rows is offered.
class LocalSearch {
 public:
  LocalSearch(SolverModel* model, const UserData& u, const double* lb, const double* ub, std::uint64_t* rng,
              WorkTimer* work)
      : model_(model), env_(model->Env), u_(u), lb_(lb), ub_(ub), rng_(rng), work_(work) {}

  [[nodiscard]] int run(double* x, OrigHeurTrace* trace) {
    const int n = u_.n, m = u_.m;
    if (!slack_.alloc_zeroed(env_, m + 1u) || !weight_.alloc_zeroed(env_, m + 1u) ||
        !kept_.alloc_zeroed(env_, n + 1u) || !best_.alloc_zeroed(env_, n + 1u) || !touch_.alloc_zeroed(env_, n + 1u) ||
        !mark_.alloc_zeroed(env_, m + 1u) || !list_.alloc_zeroed(env_, m + 1u) || !cand_.alloc_zeroed(env_, n + 1u))
      return 10001;
    for (int i = 0; i < m; ++i) weight_[i] = 1.0, mark_[i] = -1;
    for (int j = 0; j < n; ++j) touch_[j] = -1, kept_[j] = x[j];
    x_ = x;
    const double limit = 1e5 + 100.0 * static_cast<double>(u_.nnz());
    meter_ = 0;
    recompute();
    double lowest = count_;
    bool found = count_ == 0;
    if (found) copy_best();
    int stall = 0, last_row = -1;
    bool perturbed = false;
    for (int it = 0; it < kIterations && !found && meter_ < limit; ++it) {
      // The violated rows in order; after a perturbation the last handled row leads.
      int len = 0;
      if (perturbed && last_row >= 0 && violated(u_.sense[last_row], slack_[last_row])) {
        list_[len++] = last_row;
        mark_[last_row] = it;
      }
      for (int i = 0; i < m; ++i) {
        if (mark_[i] == it || !violated(u_.sense[i], slack_[i])) continue;
        if (u_.rbeg[i + 1] == u_.rbeg[i]) return 0;  // an empty violated row cannot be mended
        list_[len++] = i;
        mark_[i] = it;
      }
      meter_ += 3.0 * m;
      perturbed = false;
      bool moved = false, any_candidate = false;
      for (int k = 0; k < len && meter_ < limit; ++k) {
        const int i = list_[k];
        last_row = i;
        if (!violated(u_.sense[i], slack_[i])) continue;
        const int nc = candidates(i, it);
        any_candidate |= nc > 0;
        for (int c = 0; c < nc && violated(u_.sense[i], slack_[i]); ++c) {
          const int j = cand_[c];
          const double a = coefficient(i, j);
          meter_ += 9;
          double s = step(j, slack_[i] / a);
          if (std::fabs(s) < kMinStep) continue;
          int dc = 0;
          double dw = 0;
          measure(j, s, &dc, &dw);
          touch_[j] = it;
          if (dc < 0 || (dw < 0 && (dc == 0 || it % 3 == 2))) {
            apply(j, s, it, &len);
            moved = true;
            if (count_ < lowest) lowest = count_;
            if (count_ == 0) {
              copy_best();
              found = true;
            }
          }
        }
        if (found) break;
      }
      if (found) break;
      stall = moved ? 0 : stall + 1;
      if (lowest != 0 && (stall > 2 || !any_candidate) && objective_ <= 1e100 && meter_ < limit) {
        perturb(it);
        perturbed = true;
        recompute();
        continue;
      }
      if (!moved && objective_ > 1e100) objective_steps(it);
      for (int i = 0; i < m; ++i)
        if (violated(u_.sense[i], slack_[i])) weight_[i] *= 2;
      if (objective_ > 1e100) objective_weight_ *= 2;
      recompute();
      if (count_ == 0) {
        copy_best();
        found = true;
      }
    }
    add_work(work_, meter_);
    if (!found) return 0;
    for (int j = 0; j < n; ++j) x[j] = best_[j];
    double z = 0;
    for (int j = 0; j < n; ++j) z += u_.obj[j] * x[j];
    if (z >= param_dbl<kRowCutoff>(env_)) return 0;
    return offer(model_, u_, x, lb_, ub_, work_, trace);
  }

 private:
  // The rows list their columns in ascending order (the load fills them column by
  // column): a binary search, as a scan per candidate would make a long row's pass
  // quadratic in its length.
  double coefficient(int i, int j) const {
    const int* first = u_.rind.data() + u_.rbeg[i];
    const int* last = u_.rind.data() + u_.rbeg[i + 1];
    const int* at = std::lower_bound(first, last, j);
    return at != last && *at == j ? u_.rval[at - u_.rind.data()] : 0.0;
  }

  // The step s clamped into the column's box, off a semi column's gap, rounded away
  // from zero for an integer column.
  double step(int j, double s) const {
    const char t = u_.type[j];
    double lo = lb_[j], hi = ub_[j];
    if (semi_typed(t)) lo = std::min(lo, 0.0), hi = std::max(hi, 0.0);
    s = std::clamp(s, -1e10, 1e10);
    s = std::clamp(x_[j] + s, lo, hi) - x_[j];
    if (semi_typed(t)) {
      const double v = x_[j] + s;
      if (std::fabs(v) > 1e-6) {
        double b = 0;
        bool gap = false;
        if (lb_[j] > 0 && v < lb_[j] - 1e-6) b = lb_[j], gap = true;
        if (ub_[j] < 0 && v > ub_[j] + 1e-6) b = ub_[j], gap = true;
        if (gap) s = (std::fabs(v) < std::fabs(b - v) ? 0.0 : b) - x_[j];
      }
    }
    if (integer_typed(t)) {
      s = s > 0 ? std::ceil(s - 1e-6) : std::floor(s + 1e-6);
      if (x_[j] + s > kBig) s = std::floor(kBig - x_[j]);
      if (x_[j] + s < -kBig) s = std::ceil(-kBig - x_[j]);
      if (x_[j] + s > hi + 1e-9 || x_[j] + s < lo - 1e-9) s = 0;  // rounding left the box
    }
    return s;
  }

  int candidates(int i, int it) {
    int k = 0;
    for (std::int64_t q = u_.rbeg[i]; q < u_.rbeg[i + 1]; ++q) {
      const int j = u_.rind[q];
      meter_ += 8;
      if (touch_[j] == it) continue;
      if (std::fabs(step(j, slack_[i] / u_.rval[q])) < kMinStep) continue;
      cand_[k++] = j;
    }
    // Columns of this row alone first, the others in random order.
    int first = 0;
    for (int c = 0; c < k; ++c) {
      const int j = cand_[c];
      if (u_.cbeg[j + 1] - u_.cbeg[j] == 1) std::swap(cand_[first++], cand_[c]);
    }
    std::stable_sort(cand_.data(), cand_.data() + first);
    for (int c = k - 1; c > first; --c) {
      const int r = first + misc_rand_next(rng_) % (c - first + 1);
      std::swap(cand_[c], cand_[r]);
      meter_ += 2;
    }
    return k;
  }

  double row_measure(int i, double s) const {
    return violated(u_.sense[i], s) ? weight_[i] * std::fabs(s) : 0.0;
  }

  void measure(int j, double s, int* dc, double* dw) {
    for (std::int64_t q = u_.cbeg[j]; q < u_.cbeg[j + 1]; ++q) {
      const int i = u_.cind[q];
      const double a = slack_[i], b = a - u_.cval[q] * s;
      *dc += static_cast<int>(violated(u_.sense[i], b)) - static_cast<int>(violated(u_.sense[i], a));
      *dw += row_measure(i, b) - row_measure(i, a);
    }
    const double o = objective_ + u_.obj[j] * s;
    *dc += static_cast<int>(o > 1e100) - static_cast<int>(objective_ > 1e100);
    *dw += objective_weight_ * (std::max(o - 1e100, 0.0) - std::max(objective_ - 1e100, 0.0));
    meter_ += 5.0 * static_cast<double>(u_.cbeg[j + 1] - u_.cbeg[j]);
  }

  void apply(int j, double s, int it, int* len) {
    x_[j] += s;
    objective_ += u_.obj[j] * s;
    for (std::int64_t q = u_.cbeg[j]; q < u_.cbeg[j + 1]; ++q) {
      const int i = u_.cind[q];
      slack_[i] -= u_.cval[q] * s;
      if (violated(u_.sense[i], slack_[i]) && mark_[i] != it) {
        mark_[i] = it;
        list_[(*len)++] = i;
      }
    }
    meter_ += 5.0 * static_cast<double>(u_.cbeg[j + 1] - u_.cbeg[j]) + 8;
    count_ = 0;
    for (int i = 0; i < u_.m; ++i) count_ += violated(u_.sense[i], slack_[i]);
    count_ += objective_ > 1e100;
  }

  void perturb(int it) {
    const int n = u_.n;
    const int want = std::max(1, static_cast<int>((it + 1) / 200.0 * 0.125 * model_->Data->NumIntVars));
    int set = 0;
    for (int d = 0; d < n && set < want; ++d) {
      const int j = misc_rand_next(rng_) % n;
      const char t = u_.type[j];
      if (!(t == 'B' || (t == 'I' && lb_[j] > -0.5 && ub_[j] < 1.5))) continue;
      if (it == 0) kept_[j] = 1.0 - kept_[j];
      x_[j] = std::clamp(kept_[j], lb_[j], ub_[j]);
      ++set;
    }
  }

  // Steps on the objective alone toward the target, from a random column round.
  void objective_steps(int it) {
    const int n = u_.n;
    const int start = misc_rand_next(rng_) % std::max(n, 1);
    int len = 0;
    for (int d = 0; d < n && objective_ > 1e100; ++d) {
      const int j = (start + d) % n;
      const double c = u_.obj[j] != 0 ? u_.obj[j] : 1e-13;
      const double s = step(j, (1e100 - objective_) / c);
      if (std::fabs(s) < kMinStep) continue;
      int dc = 0;
      double dw = 0;
      measure(j, s, &dc, &dw);
      if (dc < 0 || (dw < 0 && (dc == 0 || it % 3 == 2))) apply(j, s, it, &len);
    }
  }

  void recompute() {
    compute_slacks(u_, x_, slack_.data());
    objective_ = 0;
    for (int j = 0; j < u_.n; ++j) objective_ += u_.obj[j] * x_[j];
    count_ = 0;
    for (int i = 0; i < u_.m; ++i) count_ += violated(u_.sense[i], slack_[i]);
    count_ += objective_ > 1e100;
    meter_ += 2.0 * u_.m;
  }

  void copy_best() {
    for (int j = 0; j < u_.n; ++j) best_[j] = x_[j];
  }

  SolverModel* model_;
  SolverEnv* env_;
  const UserData& u_;
  const double* lb_;
  const double* ub_;
  std::uint64_t* rng_;
  WorkTimer* work_;
  double* x_ = nullptr;
  EnvBuffer<double> slack_, weight_, kept_, best_;
  EnvBuffer<int> touch_, mark_, list_, cand_;
  double objective_ = 0, objective_weight_ = 1.0, meter_ = 0;
  int count_ = 0;
};

// The walk from the lower bounds: columns flip between their bounds, at most two sweeps.
// On the extended form of a multi-scenario model (indicator columns first .. first +
// count - 1) the walk starts in the first scenario it may choose, and an indicator a
// move raised is lowered again at once unless that move cleared every row: one
// scenario at a time. 1 in *ok when no row is violated at the end.
int bound_walk(const UserData& u, const double* lb, const double* ub, double* x, int first, int count_ind, int* ok,
               WorkTimer* work) {
  *ok = 0;
  const int n = u.n, m = u.m;
  EnvBuffer<double> slack;
  if (!slack.alloc_zeroed(u.lb.env(), m + 1u)) return 10001;
  for (int j = 0; j < n; ++j) {
    double v = lb[j];
    if (std::fabs(v) > 1e6) {
      if (lb[j] <= 0 && ub[j] >= 0) v = 0;
      else v = std::fabs(ub[j]) <= std::fabs(lb[j]) ? ub[j] : lb[j];
    }
    x[j] = v;
  }
  for (int k = 0; k < count_ind; ++k)
    if (ub[first + k] > 0.5) {
      x[first + k] = 1;
      break;
    }
  auto indicator = [&](int j) { return j >= first && j < first + count_ind; };
  compute_slacks(u, x, slack.data());
  int count = 0;
  for (int i = 0; i < m; ++i) count += violated(u.sense[i], slack[i]);
  add_work(work, 3.0 * n + 2.0 * n + 5.0 * m + 4.0 * static_cast<double>(u.nnz()));
  double w = 0;
  for (int sweep = 0; sweep < 2 && count > 0; ++sweep) {
    for (int j = 0; j < n && count > 0; ++j) {
      w += 5;
      double to = x[j];
      if (x[j] == lb[j] && ub[j] < 1e6) to = ub[j];
      else if (x[j] == ub[j] && lb[j] > -1e6) to = lb[j];
      const double s = to - x[j];
      if (s == 0) continue;
      x[j] = to;
      for (std::int64_t q = u.cbeg[j]; q < u.cbeg[j + 1]; ++q) {
        const int i = u.cind[q];
        const bool was = violated(u.sense[i], slack[i]);
        slack[i] -= u.cval[q] * s;
        count += static_cast<int>(violated(u.sense[i], slack[i])) - static_cast<int>(was);
        w += 4;
      }
      if (indicator(j) && x[j] > 0.5 && count > 0) --j;
    }
  }
  add_work(work, w);
  *ok = count == 0;
  return 0;
}

// Polishes x: each column moves as far toward its better bound as its rows' slacks allow.
void polish(const UserData& u, const double* lb, const double* ub, double* x, double feas_tol, WorkTimer* work) {
  const int n = u.n;
  EnvBuffer<double> slack;
  if (!slack.alloc_zeroed(u.lb.env(), u.m + 1u)) return;  // polishing is optional
  compute_slacks(u, x, slack.data());
  double w = 2.0 * n + 3.0 * u.m + 4.0 * static_cast<double>(u.nnz());
  for (int j = 0; j < n; ++j) {
    const double c = u.obj[j];
    const char t = u.type[j];
    double rise = c < -1e-10 ? ub[j] - x[j] : 0.0;
    double fall = c > 1e-10 ? x[j] - lb[j] : 0.0;
    if (semi_typed(t)) {
      if (std::fabs(x[j]) < feas_tol) rise = fall = 0;
      else if (x[j] > 0) fall = std::min(fall, x[j]);
      else rise = std::min(rise, -x[j]);
    }
    for (std::int64_t q = u.cbeg[j]; q < u.cbeg[j + 1] && (rise > 0 || fall > 0); ++q) {
      const int i = u.cind[q];
      const double a = u.cval[q];
      if (u.sense[i] == '=') {
        rise = fall = 0;
      } else if (a > 0) {
        rise = std::min(rise, std::max(slack[i], 0.0) / a);
      } else if (a < 0) {
        fall = std::min(fall, std::max(slack[i], 0.0) / -a);
      }
    }
    w += 4.0 * static_cast<double>(u.cbeg[j + 1] - u.cbeg[j]) + 5;
    double s = 0;
    if (rise > 0) s = t == 'C' ? rise : std::floor(rise + 1e-10);
    else if (fall > 0) s = -(t == 'C' ? fall : std::floor(fall + 1e-10));
    if (s == 0) continue;
    x[j] += s;
    for (std::int64_t q = u.cbeg[j]; q < u.cbeg[j + 1]; ++q) slack[u.cind[q]] -= u.cval[q] * s;
  }
  add_work(work, w);
}

int report(SolverModel* model, const UserData& u, const double* x0, const double* lb, const double* ub,
           WorkTimer* work, OrigHeurTrace* trace) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = u.n;
  EnvBuffer<double> x;
  if (!x.alloc_zeroed(env, n + 1u)) return 10001;
  for (int j = 0; j < n; ++j) x[j] = x0[j];
  if (!has_other_kinds(d) && d->NumQNZs == 0) {
    polish(u, lb, ub, x.data(), param_dbl<kRowFeasTol>(env), work);
    int ok = 0;
    if (int rc = origheur_check_feasible(model, x.data(), &ok); rc != 0) return rc;
    if (!ok)
      for (int j = 0; j < n; ++j) x[j] = x0[j];
  }
  const SavedSolutionStore* rec = model->Saved;
  const double best = rec && rec->Count > 0 ? rec->Objs[0] : 1e100;
  const double v = quality_objective_value(model, x.data());
  if (!(v < best)) return 0;
  int kept = 0;
  if (int rc = start_offer_to_callback(model, x.data(), &kept); rc != 0) return rc;
  if (!kept) return 0;
  int added = 0;
  if (int rc = savedsols_add_solution(model, x.data(), &added); rc != 0) return rc;
  if (!added) return 0;
  if (trace) ++trace->stored;
  char text[kMiplogText];
  miplog_format_number(text, 12, d->ObjSense * v);
  log_printf(env, "Found heuristic solution: objective %s\n", text);
  return 0;
}

int offer(SolverModel* model, const UserData& u, double* x, const double* lb, const double* ub, WorkTimer* work,
          OrigHeurTrace* trace) {
  int ok = 0;
  if (int rc = origheur_check_feasible(model, x, &ok); rc != 0) return rc;
  if (!ok) return 0;
  if (trace) ++trace->accepted;
  return report(model, u, x, lb, ub, work, trace);
}

// The trial point of the column locks: the bound no row pulls away from.
double lock_value(const UserData& u, const ModelData* d, const char* in_sos, int j, const double* lb,
                  const double* ub) {
  if (in_sos && in_sos[j]) return 0.0;
  bool any_eq = false, pos_ineq = false, all_pos = true;
  for (std::int64_t q = u.cbeg[j]; q < u.cbeg[j + 1]; ++q) {
    const int i = u.cind[q];
    if (u.sense[i] == '=') any_eq = true;
    else if (u.cval[q] > 0) pos_ineq = true;
    if (!(u.cval[q] > 0)) all_pos = false;
  }
  double v;
  if (!any_eq && !pos_ineq) v = std::min(ub[j], kBig);
  else if (!any_eq && all_pos) v = std::max(lb[j], -kBig);
  else v = lb[j] > -kBig ? lb[j] : (ub[j] < kBig ? ub[j] : 0.0);
  (void)d;
  if (integer_typed(u.type[j])) v = std::floor(v + 0.5);
  return v;
}

}  // namespace

int origheur_check_feasible(SolverModel* model, const double* x, int* ok) {
  *ok = 0;
  SolverEnv* env = model->Env;
  double row = 0, integrality = 0;
  // Every constraint of the user's model counts: the search's own measure leaves out
  // quadratic rows under outer approximation (and a continuous model solved as a MIP).
  if (int rc = quality_violations(model, x, 1, &row, &integrality); rc != 0) return rc;
  *ok = row <= param_dbl<kRowFeasTol>(env) && integrality <= param_dbl<kRowIntFeasTol>(env);
  return 0;
}

int origheur_report_solution(SolverModel* model, const double* x, const double* lb, const double* ub,
                             WorkTimer* work) {
  UserData u;
  if (int rc = u.load(model); rc != 0) return rc;
  return report(model, u, x, lb, ub, work, nullptr);
}

int origheur_run(SolverModel* model, WorkTimer* work, OrigHeurTrace* trace) {
  if (trace) *trace = {};
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  if (!model->Saved || param_dbl<kRowHeuristics>(env) == 0 || param_dbl<kRowCutoff>(env) < 1e100) return 0;
  // A user callback sees its solutions as MIPSOL reports; a lazy row it adds there would
  // cut the solution off but, before the search exists, would not be kept for it. With
  // lazy constraints on and a callback the heuristic stands down; any other callback
  // leaves the solve as it is without one.
  if (querycb_user_callback(env) && param_int<kRowLazyConstraints>(env) != 0) return 0;
  // A multi-scenario model is searched in its extended form, whose walk knows the
  // indicator columns.
  if (d->NumScenarios > 0) return 0;
  int ind_first = 0;
  const int ind_count = std::max(scenarios_marker(model, &ind_first), 0);
  UserData u;
  if (int rc = u.load(model); rc != 0) return rc;
  add_work(work, 4.0 * static_cast<double>(u.nnz()) + 3.0 * u.n + 2.0 * u.m);
  // A solve already at its limits goes no further.
  if (misc_check_limits(env, work) != 0) return 0;
  const int n = u.n;
  const double cross = std::max(param_dbl<kRowFeasTol>(env), param_dbl<kRowIntFeasTol>(env));
  for (int j = 0; j < n; ++j)
    if (!semi_typed(u.type[j]) && u.lb[j] > u.ub[j] + cross) return 0;
  EnvBuffer<double> blb, bub, lb, ub, x, start;
  EnvBuffer<char> in_sos;
  if (!blb.alloc_zeroed(env, n + 1u) || !bub.alloc_zeroed(env, n + 1u) || !lb.alloc_zeroed(env, n + 1u) ||
      !ub.alloc_zeroed(env, n + 1u) || !x.alloc_zeroed(env, n + 1u) || !start.alloc_zeroed(env, n + 1u) ||
      !in_sos.alloc_zeroed(env, n + 1u))
    return 10001;
  for (int k = 0; k < d->NumSOS; ++k)
    for (int p = d->SOSStart[k]; p < d->SOSStart[k + 1]; ++p) in_sos[d->SOSMember[p]] = 1;
  for (int j = 0; j < n; ++j) {
    double l = u.lb[j], h = u.ub[j];
    const char t = u.type[j];
    if (t == 'B') l = std::max(l, 0.0), h = std::min(h, 1.0);
    if (integer_typed(t)) l = std::ceil(l - 1e-5), h = std::floor(h + 1e-5);
    if (semi_typed(t) && l > h + 1e-6) l = h = 0;
    blb[j] = l, bub[j] = h;
  }
  add_work(work, 7.0 * n);
  std::uint64_t rng = static_cast<std::uint64_t>(param_int<kRowSeed>(env)) + 20;
  const bool plain = !has_other_kinds(d);
  for (int k = 0; k <= model->NumStart; ++k) {
    for (int j = 0; j < n; ++j) lb[j] = blb[j], ub[j] = bub[j];
    if (k >= 1) {
      const double* s = model->Starts ? model->Starts[k - 1] : nullptr;
      bool any = false;
      for (int j = 0; s && j < n; ++j) any |= s[j] < 1e101;
      if (!any) continue;
      for (int j = 0; j < n; ++j) start[j] = s[j];
      start_round_values(start.data(), lb.data(), ub.data(), u.type.data(), n, 0);
      for (int j = 0; j < n; ++j)
        if (start[j] < 1e101) lb[j] = ub[j] = start[j];
    }
    int unfixed = 0;
    for (int j = 0; j < n; ++j)
      if (u.type[j] != 'C' && u.type[j] != 'S' && lb[j] + 1e-10 < ub[j]) ++unfixed;
    add_work(work, 3.0 * n);
    // Trials A (lower bounds first) and B (upper bounds first), then the locks.
    for (int trial = 0; trial < 3; ++trial) {
      for (int j = 0; j < n; ++j) {
        const double lo = lb[j], hi = ub[j];
        double v;
        if (trial == 0) v = lo > -kBig ? lo : (hi < kBig ? hi : 0.0);
        else if (trial == 1) v = hi < kBig ? hi : (lo > -kBig ? lo : 0.0);
        else v = lock_value(u, d, in_sos.data(), j, lb.data(), ub.data());
        x[j] = v;
      }
      add_work(work, trial == 2 ? 7.0 * n : 3.0 * n);
      if (int rc = offer(model, u, x.data(), lb.data(), ub.data(), work, trace); rc != 0) return rc;
    }
    if (plain && param_dbl<kRowHeuristics>(env) > 0.005 && unfixed > 10) {
      if (trace) ++trace->local_search_runs;
      for (int j = 0; j < n; ++j) x[j] = lock_value(u, d, in_sos.data(), j, lb.data(), ub.data());
      LocalSearch ls(model, u, lb.data(), ub.data(), &rng, work);
      if (int rc = ls.run(x.data(), trace); rc != 0) return rc;
    }
    if (plain && model->Saved->Count == 0) {
      if (trace) ++trace->walk_runs;
      int ok = 0;
      if (int rc = bound_walk(u, lb.data(), ub.data(), x.data(), ind_first, ind_count, &ok, work); rc != 0)
        return rc;
      if (ok)
        if (int rc = offer(model, u, x.data(), lb.data(), ub.data(), work, trace); rc != 0) return rc;
    }
  }
  // An unconstrained binary quadratic model: the local search on the best saved point.
  const SavedSolutionStore* rec = model->Saved;
  if (misc_model_is_qubo(model) && rec->Count > 0) {
    for (int j = 0; j < n; ++j) x[j] = rec->Vectors[0][j];
    const double stored = rec->Objs[0];
    double obj = stored;
    if (int rc = qubo_local_search(model, x.data(), &obj, 0, &rng, work); rc != 0) return rc;
    if (obj < stored - 1e-6)
      if (int rc = report(model, u, x.data(), blb.data(), bub.data(), work, trace); rc != 0) return rc;
  }
  return 0;
}
