// The stage loop for continuous linear working copies. A solved level is kept by
// freezing the optimal face it found instead of adding an objective row: columns
// whose reduced cost exceeds the tolerance are fixed at their active bound and rows
// with a dual above it become equalities. Every later stage then optimizes over that
// face, warm-started from the previous stage's solution. With the initial presolve
// the stages solve the working copy's presolved model, and the last stage's result is
// mapped back to the working copy at the end (cleaned up there when it does not hold).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "solve/sopt.h"
#include "model/savedsols.h"
#include "model/mipquality.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/quality.h"
#include "presolve/lppost.h"
#include "presolve/preplog.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/param.h"
#include "solve/multiobj_run.h"
#include "solve/optimize.h"

namespace {

constexpr int kRowMethod = param_row("Method");
constexpr int kRowMultiObjMethod = param_row("MultiObjMethod");
constexpr int kRowCrossover = param_row("Crossover");
constexpr int kRowPresolve = param_row("Presolve");
constexpr int kRowScaleFlag = param_row("ScaleFlag");
constexpr int kRowPoolSolutions = param_row("PoolSolutions");
constexpr int kRowOptimalityTol = param_row("OptimalityTol");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowConcurrentMode = param_row("QUOR_PAR_CONCURRENTMODE");
constexpr int kRowMultiObjPre = param_row("MultiObjPre");
constexpr int kRowUnscaledVio = param_row("QUOR_PAR_UNSCALEDVIO");

constexpr int kMethodPrimal = 0;
constexpr int kMethodDual = 1;
constexpr int kMethodBarrier = 2;
constexpr int kAtLower = -1;
constexpr int kAtUpper = -2;
constexpr double kFixedRange = 1e-10;   // a column this narrow is fixed already
// With more levels than this the stacked presolve objective (MultiObjPre 2) would
// overflow its coefficient range; presolve then runs without an objective.
constexpr int kPresolveStackLevels = 10;

struct Fixing {
  int col;
  double value;
  char kind;  // '<': upper bound lowered to value, '>': lower bound raised to value
};

// The solutions the stages kept, in the order stored, over the model's columns.
struct SolutionList {
  int n;
  int current = -1;
  EnvVector<double> vec;
  EnvVector<double> key;
  SolutionList(SolverEnv* env, int cols) : n(cols), vec(EnvAllocator<double>(env)), key(EnvAllocator<double>(env)) {}
  int count() const { return static_cast<int>(key.size()); }
  double* at(int k) { return vec.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(n); }
  void store(const double* x) {
    const double k = multiobj_key(x, n);
    for (int e = 0; e < count(); ++e)
      if (multiobj_same(at(e), key[static_cast<std::size_t>(e)], x, k, n)) {
        current = e;
        return;
      }
    vec.insert(vec.end(), x, x + n);
    key.push_back(k);
    current = count() - 1;
  }
};

// Whether x keeps every recorded fixing (bounds and equalities) within tol.
bool keeps_fixings(SolverModel* work, const double* x, const EnvVector<Fixing>& fix, const EnvVector<int>& rows,
                   double tol, double* slack) {
  for (const Fixing& f : fix) {
    if (f.kind == '<' && x[f.col] > f.value + tol) return false;
    if (f.kind == '>' && x[f.col] < f.value - tol) return false;
  }
  if (rows.empty()) return true;
  quality_constr_slacks(work, x, slack, 1);
  for (int r : rows)
    if (std::fabs(slack[r]) > tol) return false;
  return true;
}

}  // namespace

namespace {

// QUOR_PAR_UNSCALEDVIO of the user's environment, raised by a clean-up solve and given
// back when the run ends.
class UnscaledVio {
 public:
  explicit UnscaledVio(SolverEnv* env) : env_(env), saved_(param_int<kRowUnscaledVio>(env)) {}
  ~UnscaledVio() { param_int<kRowUnscaledVio>(env_) = saved_; }
  UnscaledVio(const UnscaledVio&) = delete;
  UnscaledVio& operator=(const UnscaledVio&) = delete;

 private:
  SolverEnv* env_;
  int saved_;
};

// MultiObjPre as this loop decides it: off for barrier without crossover (its stages
// leave no basis to map back) and with fewer than two levels.
int decide_presolve(SolverEnv* env, SolverEnv* we, int levels) {
  int pre = param_int<kRowMultiObjPre>(we);
  if (pre < 0) pre = param_int<kRowPresolve>(we) != 0 ? 1 : 0;
  if (param_int<kRowMethod>(env) == kMethodBarrier && param_int<kRowCrossover>(we) == 0) pre = 0;
  else if (pre == 2 && levels > kPresolveStackLevels) pre = 1;
  if (levels < 2) pre = 0;
  return pre;
}

}  // namespace

namespace {

// The stage's solution px (over the working model's columns) in the model's columns.
int to_model_space(SolverModel* work, const SolverModel* presolved, const double* px, double* x, int n) {
  if (!presolved) {
    std::copy(px, px + n, x);
    return 0;
  }
  return lppost_uncrush_primal(work->Env, preplog_model_presolve(work), px, x, n);
}

// What the finish of a presolved run takes from the stage loop.
struct FinishInput {
  int priority;                      // the last level
  const double* px;                  // the last stage's solution on the presolved model
  const EnvVector<Fixing>* fixings;  // the recorded face, presolved columns
  const EnvVector<int>* eq_rows;     // rows made equalities, presolved rows
};

// The last stage of a presolved run mapped back to the working copy. A solution that
// holds on the model is stored; otherwise the working copy, restricted to the same face
// and started from the mapped basis, is solved once more without presolve.
int finish_presolved_run(SolverModel* model, MultiObjBridge* b, const FinishInput& in, SolutionList& list,
                         int* status, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  SolverModel* work = b->Work;
  SolverEnv* we = work->Env;
  const int n = model->Data->NumVars, m = model->Data->NumConstrs;
  PresolveState* st = preplog_model_presolve(work);
  SolverModel* pm = b->Presolved;
  const auto vec = [&](std::size_t k) { return EnvVector<double>(k + 1, 0.0, EnvAllocator<double>(env)); };
  // A presolve that kept no state leaves nothing to map back.
  if (!st) return QRX_ERROR_DATA_NOT_AVAILABLE;
  EnvVector<double> x = vec(n), empty = vec(0);
  if (int r = lppost_uncrush_primal(we, st, pm ? in.px : empty.data(), x.data(), n); r != 0) return r;
  double vio = 0.0, frac = 0.0;
  if (int r = quality_violations(model, x.data(), 0, &vio, &frac); r != 0) return r;
  if (vio <= 10.0 * param_dbl<kRowFeasTol>(env)) {
    list.store(x.data());
    return 0;
  }

  // The clean-up: the recorded face in the working copy's columns and rows.
  const int wc = st->work_cols, wrows = st->work_rows;
  EnvVector<int> inv_col(static_cast<std::size_t>(wc) + 1, -1, EnvAllocator<int>(env));
  EnvVector<int> inv_row(static_cast<std::size_t>(wrows) + 1, -1, EnvAllocator<int>(env));
  multiobj_invert_map(st->col_map, inv_col.data(), wc);
  multiobj_invert_map(st->row_map, inv_row.data(), wrows);
  EnvVector<int> stat(static_cast<std::size_t>(wc + wrows) + 1, 0, EnvAllocator<int>(env));
  EnvVector<double> xs = vec(static_cast<std::size_t>(wc + wrows));
  const bool have_basis = pm && pm->Simplex && sopt_uncrush_presolved_basis(work, stat.data(), xs.data()) == 0;
  b->Presolved = nullptr;
  model_free(&work->Presolved);
  preputil_free_presolve_state(we, &work->Presolve);

  EnvVector<double> coef = vec(n);
  double con = 0.0;
  char label[kLabelSize];
  if (int r = multiobj_set_level_objective(model, work, nullptr, in.priority, coef.data(), &con, label); r != 0)
    return r;
  EnvVector<int> fixed(static_cast<std::size_t>(n) + 1, 0, EnvAllocator<int>(env));
  for (const Fixing& f : *in.fixings) {
    const int j = f.col < wc ? inv_col[static_cast<std::size_t>(f.col)] : -1;
    if (j < 0 || j >= n) continue;
    if (int r = QRXsetdblattrelement(work, f.kind == '<' ? "UB" : "LB", j, f.value); r != 0) return r;
    fixed[static_cast<std::size_t>(j)] = 1;
  }
  EnvVector<int> equal(static_cast<std::size_t>(m) + 1, 0, EnvAllocator<int>(env));
  for (int r0 : *in.eq_rows) {
    const int r = r0 < wrows ? inv_row[static_cast<std::size_t>(r0)] : -1;
    if (r < 0 || r >= m) continue;
    if (int e = QRXsetcharattrelement(work, "Sense", r, '='); e != 0) return e;
    equal[static_cast<std::size_t>(r)] = 1;
  }
  if (int r = QRXupdatemodel(work); r != 0) return r;
  if (have_basis && wc == n && wrows == m) {
    // Fixed columns and rows made equalities rest at their (now equal) bounds.
    for (int j = 0; j < n; ++j)
      if (fixed[static_cast<std::size_t>(j)] && stat[static_cast<std::size_t>(j)] < 0) stat[static_cast<std::size_t>(j)] = kAtLower;
    for (int r = 0; r < m; ++r)
      if (equal[static_cast<std::size_t>(r)] && stat[static_cast<std::size_t>(n + r)] < 0)
        stat[static_cast<std::size_t>(n + r)] = kAtLower;
    if (n > 0)
      if (int r = QRXsetintattrarray(work, "VBasis", 0, n, stat.data()); r != 0) return r;
    if (m > 0)
      if (int r = QRXsetintattrarray(work, "CBasis", 0, m, stat.data() + n); r != 0) return r;
    if (int r = QRXupdatemodel(work); r != 0) return r;
  }
  if (param_int<kRowUnscaledVio>(env) == -2) param_int<kRowUnscaledVio>(env) = -1;
  int rc;
  {
    MultiObjLimits limits(we);
    const int presolve = param_int<kRowPresolve>(we), method = param_int<kRowMethod>(we);
    param_int<kRowPresolve>(we) = 0;
    param_int<kRowMethod>(we) = param_int<kRowMethod>(env);
    rc = solve_model(work, timer);
    param_int<kRowPresolve>(we) = presolve;
    param_int<kRowMethod>(we) = method;
  }
  if (rc != 0) return rc;
  if (work->Stats) model->Saved->IterCount += work->Stats->IterCount;
  *status = work->Status;
  if (*status != kStatusOptimal) return 0;
  if (n > 0)
    if (int r = QRXgetdblattrarray(work, "X", 0, n, x.data()); r != 0) return r;
  list.store(x.data());
  return 0;
}

}  // namespace

int multiobj_solve_sequence(SolverModel* model, MultiObjBridge* b, const MultiObjLevels& levels, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  SolverModel* work = b->Work;
  SolverEnv* we = work->Env;
  const int n = model->Data->NumVars;
  const int L = static_cast<int>(levels.priority.size());
  const int sense = model->Data->ObjSense;
  UnscaledVio unscaled(env);

  model_free_solution_record(model);
  if (int rc = savedsols_create(env, &model->Saved); rc != 0) return rc;
  SavedSolutionStore* out = model->Saved;
  out->IterCount = 0;
  out->BarIterCount = 0;

  // A stage leaves a simplex basis unless it is a barrier run without crossover.
  const int method = param_int<kRowMethod>(env);
  const bool basis_flag = method != kMethodBarrier || param_int<kRowCrossover>(we) != 0;
  const int concmode = param_int<kRowConcurrentMode>(we);

  const int pre = decide_presolve(env, we, L);
  bool presolved_run = false;
  if (pre >= 1) {
    int pstatus = 0;
    if (int r = multiobj_initial_presolve(model, b, levels, pre, true, timer, &pstatus); r != 0) return r;
    if (pstatus != 0) {
      // Presolve decided the model: no stage runs and nothing is stored.
      out->Status = pstatus;
      model->Status = pstatus;
      return multiobj_store_results(model, pstatus, nullptr, nullptr, 0);
    }
    presolved_run = true;
  }
  b->Stage = 0;

  // The working model of the stages and its size.
  SolverModel* wmodel = multiobj_stage_model(b);
  const int wn = wmodel->Data->NumVars;
  const int wr = wmodel->Data->NumConstrs;

  const auto vec = [&](std::size_t k) { return EnvVector<double>(k + 1, 0.0, EnvAllocator<double>(env)); };
  EnvVector<double> coef = vec(n), x = vec(n);
  EnvVector<double> px = vec(wn), prev = vec(wn), lb = vec(wn), ub = vec(wn), rc = vec(wn);
  EnvVector<double> pi = vec(wr), slack = vec(wr);
  EnvVector<int> vbasis(static_cast<std::size_t>(wn) + 1, 0, EnvAllocator<int>(env));
  EnvVector<int> cbasis(static_cast<std::size_t>(wr) + 1, 0, EnvAllocator<int>(env));
  EnvVector<int> saved_v{EnvAllocator<int>(env)}, saved_c{EnvAllocator<int>(env)};
  EnvVector<char> senses(static_cast<std::size_t>(wr) + 1, '<', EnvAllocator<char>(env));
  EnvVector<Fixing> fixings{EnvAllocator<Fixing>(env)};
  EnvVector<int> eq_rows{EnvAllocator<int>(env)};
  std::size_t applied_fix = 0, applied_rows = 0;
  if (wn > 0) {
    if (int r = QRXgetdblattrarray(wmodel, "LB", 0, wn, lb.data()); r != 0) return r;
    if (int r = QRXgetdblattrarray(wmodel, "UB", 0, wn, ub.data()); r != 0) return r;
  }
  if (wr > 0)
    if (int r = QRXgetcharattrarray(wmodel, "Sense", 0, wr, senses.data()); r != 0) return r;

  SolutionList list(env, n);
  MultiObjStageEnvs envs(b, false);
  int status = kStatusOptimal;
  bool all_stages = true;
  bool finish_presolved = presolved_run;
  const double feastol = param_dbl<kRowFeasTol>(env);
  // A presolve that removed everything leaves no stage to run.
  const int stages = presolved_run && !b->Presolved ? 0 : L;
  for (int i = 0; i < stages; ++i) {
    const int priority = levels.priority[static_cast<std::size_t>(i)];
    double con = 0.0;
    char label[kLabelSize];
    if (int r = multiobj_set_level_objective(model, work, b->Presolved, priority, coef.data(), &con, label); r != 0)
      return r;
    multiobj_log_stage(env, i + 1, label);
    if (int r = envs.enter(i, timer); r != 0) return r;
    SolverEnv* se = work->Env;  // the stage's environment
    const int mom = param_int<kRowMultiObjMethod>(se);
    if (i > 0 && !envs.active()) {
      if (mom < 0) {
        param_int<kRowMethod>(se) = basis_flag ? kMethodPrimal : method;
      } else if (mom == kMethodBarrier) {
        if (int r = model_reset_core(wmodel, 0); r != 0) return r;
      } else {
        param_int<kRowMethod>(se) = mom;
      }
    }
    if (int r = multiobj_run_stage(b, i, concmode, timer); r != 0) return r;
    int st = wmodel->Status;

    // A later stage that calls the face of the earlier ones infeasible, although the
    // previous solution lies on it, is solved again the other way.
    if (i > 0 && (st == kStatusInfeasible || st == kStatusInfOrUnbd) &&
        keeps_fixings(wmodel, prev.data(), fixings, eq_rows, feastol, slack.data())) {
      int& meth = param_int<kRowMethod>(se);
      meth = meth == kMethodPrimal && (mom != kMethodBarrier || param_int<kRowPresolve>(se) == 0) ? kMethodDual
                                                                                                 : kMethodPrimal;
      const int scale = param_int<kRowScaleFlag>(se), presolve = param_int<kRowPresolve>(se);
      if (scale != 0) param_int<kRowScaleFlag>(se) = 0;
      param_int<kRowPresolve>(se) = 0;
      int r = model_reset_core(wmodel, 0);
      if (r == 0 && !saved_v.empty()) {
        if (wn > 0) r = QRXsetintattrarray(wmodel, "VBasis", 0, wn, saved_v.data());
        if (r == 0 && wr > 0) r = QRXsetintattrarray(wmodel, "CBasis", 0, wr, saved_c.data());
        if (r == 0) r = QRXupdatemodel(wmodel);
      }
      if (r == 0) {
        log_printf(env, "\nWarning: wrong answer due to numeric issues, resolve LP for objective %d ...\n\n", i + 1);
        r = multiobj_run_stage(b, i, concmode, timer);
      }
      param_int<kRowScaleFlag>(se) = scale;
      param_int<kRowPresolve>(se) = presolve;
      if (r != 0) return r;
      st = wmodel->Status;
    }

    if (wmodel->Stats) {
      out->IterCount += wmodel->Stats->IterCount;
      out->BarIterCount += wmodel->Stats->BarIterCount;
    }
    status = st;
    out->Status = st;
    model->Status = st;
    if (st != kStatusOptimal) {
      all_stages = false;
      finish_presolved = false;
      break;
    }
    if (wn > 0)
      if (int r = QRXgetdblattrarray(wmodel, "X", 0, wn, px.data()); r != 0) return r;
    // The last stage of a presolved run is mapped back by the finish below.
    if (presolved_run && i == L - 1) break;

    // Reduced costs and duals of the stage, and the statuses they come with.
    if (wn > 0)
      if (int r = QRXgetdblattrarray(wmodel, "RC", 0, wn, rc.data()); r != 0) return r;
    if (wr > 0)
      if (int r = QRXgetdblattrarray(wmodel, "Pi", 0, wr, pi.data()); r != 0) return r;
    double abstol = 0.0, reltol = 0.0;
    multiobj_level_tolerances(model, priority, &abstol, &reltol);
    const double tol = std::max(param_dbl<kRowOptimalityTol>(env), abstol);
    const bool have_basis = wmodel->Simplex && QRXgetintattrarray(wmodel, "VBasis", 0, wn, vbasis.data()) == 0 &&
                            (wr == 0 || QRXgetintattrarray(wmodel, "CBasis", 0, wr, cbasis.data()) == 0);
    if (have_basis) {
      saved_v.assign(vbasis.begin(), vbasis.begin() + wn);
      saved_c.assign(cbasis.begin(), cbasis.begin() + wr);
    } else {
      // Statuses from the values: a positive signed value binds in the direction of
      // optimisation.
      if (wr > 0)
        if (int r = QRXgetdblattrarray(wmodel, "Slack", 0, wr, slack.data()); r != 0) return r;
      for (int j = 0; j < wn; ++j) {
        const std::size_t u = static_cast<std::size_t>(j);
        const double d = sense < 0 ? -rc[u] : rc[u];
        int s = 0;
        if (d > tol && d > px[u] - lb[u]) s = kAtLower;
        else if (d < -tol && -d > ub[u] - px[u]) s = kAtUpper;
        vbasis[u] = s;
      }
      for (int r = 0; r < wr; ++r) {
        const std::size_t u = static_cast<std::size_t>(r);
        double y = sense > 0 ? -pi[u] : pi[u];
        if (senses[u] == '>') y = -y;
        cbasis[u] = y > tol && y > std::fabs(slack[u]) ? -1 : 0;
      }
    }

    // The face of this level: fixings and equalities for the next stages.
    for (int j = 0; j < wn; ++j) {
      const std::size_t u = static_cast<std::size_t>(j);
      if (std::fabs(rc[u]) <= tol || ub[u] - lb[u] <= kFixedRange) continue;
      if (vbasis[u] == kAtLower) {
        fixings.push_back({j, lb[u], '<'});
        ub[u] = lb[u];
      } else if (vbasis[u] == kAtUpper) {
        fixings.push_back({j, ub[u], '>'});
        lb[u] = ub[u];
      }
    }
    for (int r = 0; r < wr; ++r) {
      const std::size_t u = static_cast<std::size_t>(r);
      if (std::fabs(pi[u]) <= tol || senses[u] == '=') continue;
      eq_rows.push_back(r);
      senses[u] = '=';
    }

    // The stage's solution on the model.
    if (int r = to_model_space(work, b->Presolved, px.data(), x.data(), n); r != 0) return r;
    double vio = 0.0, frac = 0.0;
    if (int r = quality_violations(model, x.data(), 0, &vio, &frac); r != 0) return r;
    if (vio < 10.0 * feastol || i == L - 1) list.store(x.data());
    std::copy(px.begin(), px.end(), prev.begin());

    b->Stage = i + 1;
    b->SubInstance = nullptr;
    b->SolCount = list.count();
    b->Solution = list.count() > 0 ? list.at(list.count() - 1) : nullptr;
    if (int r = multiobj_report(b); r != 0) return r;

    if (i + 1 < L) {
      for (; applied_fix < fixings.size(); ++applied_fix) {
        const Fixing& f = fixings[applied_fix];
        if (int r = QRXsetdblattrelement(wmodel, f.kind == '<' ? "UB" : "LB", f.col, f.value); r != 0) return r;
      }
      for (; applied_rows < eq_rows.size(); ++applied_rows)
        if (int r = QRXsetcharattrelement(wmodel, "Sense", eq_rows[applied_rows], '='); r != 0) return r;
      if (int r = QRXupdatemodel(wmodel); r != 0) return r;
    }
  }

  envs.restore();
  if (finish_presolved) {
    if (stages == 0) status = out->Status = model->Status = kStatusOptimal;
    FinishInput in{levels.priority[static_cast<std::size_t>(L - 1)], px.data(), &fixings, &eq_rows};
    if (int r = finish_presolved_run(model, b, in, list, &status, timer); r != 0) return r;
    out->Status = status;
    model->Status = status;
    if (list.count() > 0) {
      b->Stage = L;
      b->SolCount = list.count();
      b->Solution = list.at(list.count() - 1);
      if (int r = multiobj_report(b); r != 0) return r;
    }
  } else if (all_stages) {
    // After the last stage the user hears of the finished run once more.
    b->Stage = L;
    if (int r = multiobj_report(b); r != 0) return r;
  }

  // The results: the current solution last in the list, the pool newest first.
  EnvVector<const double*> pool{EnvAllocator<const double*>(env)};
  EnvVector<double> keys{EnvAllocator<double>(env)};
  const int count = list.count();
  if (count > 0) {
    const int last = count - 1;
    if (list.current >= 0 && list.current != last) {
      std::swap_ranges(list.at(list.current), list.at(list.current) + n, list.at(last));
      std::swap(list.key[static_cast<std::size_t>(list.current)], list.key[static_cast<std::size_t>(last)]);
    }
    const int keep = std::min(std::max(param_int<kRowPoolSolutions>(env), 1), count);
    for (int k = 0; k < keep; ++k) {
      pool.push_back(list.at(last - k));
      keys.push_back(list.key[static_cast<std::size_t>(last - k)]);
    }
  }
  return multiobj_store_results(model, status, pool.data(), keys.data(), static_cast<int>(pool.size()));
}
