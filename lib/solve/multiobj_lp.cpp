// The stage loop for continuous linear working copies. A solved level is kept by
// freezing the optimal face it found instead of adding an objective row: columns
// whose reduced cost exceeds the tolerance are fixed at their active bound and rows
// with a dual above it become equalities. Every later stage then optimizes over that
// face, warm-started from the previous stage's solution.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip/savedsols.h"
#include "mip/standin_quality.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/quality.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/param.h"
#include "solve/multiobj_run.h"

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

constexpr int kMethodPrimal = 0;
constexpr int kMethodDual = 1;
constexpr int kMethodBarrier = 2;
constexpr int kAtLower = -1;
constexpr int kAtUpper = -2;
constexpr double kFixedRange = 1e-10;   // a column this narrow is fixed already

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

int multiobj_solve_sequence(SolverModel* model, MultiObjBridge* b, const MultiObjLevels& levels, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  SolverModel* work = b->Work;
  SolverEnv* we = work->Env;
  const int n = model->Data->NumVars;
  const int m = model->Data->NumConstrs;
  const int L = static_cast<int>(levels.priority.size());
  const int sense = model->Data->ObjSense;

  model_free_solution_record(model);
  if (int rc = savedsols_create(env, &model->Saved); rc != 0) return rc;
  SavedSolutionStore* out = model->Saved;
  out->IterCount = 0;
  out->BarIterCount = 0;

  // A stage leaves a simplex basis unless it is a barrier run without crossover.
  const int method = param_int<kRowMethod>(env);
  const bool basis_flag = method != kMethodBarrier || param_int<kRowCrossover>(we) != 0;
  const int concmode = param_int<kRowConcurrentMode>(we);
  b->Stage = 0;

  const auto vec = [&](std::size_t k) { return EnvVector<double>(k + 1, 0.0, EnvAllocator<double>(env)); };
  EnvVector<double> coef = vec(n), x = vec(n), prev = vec(n), lb = vec(n), ub = vec(n), rc = vec(n);
  EnvVector<double> pi = vec(m), slack = vec(m);
  EnvVector<int> vbasis(static_cast<std::size_t>(n) + 1, 0, EnvAllocator<int>(env));
  EnvVector<int> cbasis(static_cast<std::size_t>(m) + 1, 0, EnvAllocator<int>(env));
  EnvVector<int> saved_v{EnvAllocator<int>(env)}, saved_c{EnvAllocator<int>(env)};
  EnvVector<char> senses(static_cast<std::size_t>(m) + 1, '<', EnvAllocator<char>(env));
  EnvVector<Fixing> fixings{EnvAllocator<Fixing>(env)};
  EnvVector<int> eq_rows{EnvAllocator<int>(env)};
  std::size_t applied_fix = 0, applied_rows = 0;
  if (n > 0) {
    if (int r = QRXgetdblattrarray(work, "LB", 0, n, lb.data()); r != 0) return r;
    if (int r = QRXgetdblattrarray(work, "UB", 0, n, ub.data()); r != 0) return r;
  }
  if (m > 0)
    if (int r = QRXgetcharattrarray(work, "Sense", 0, m, senses.data()); r != 0) return r;

  SolutionList list(env, n);
  int status = kStatusOptimal;
  bool all_stages = true;
  const double feastol = param_dbl<kRowFeasTol>(env);
  for (int i = 0; i < L; ++i) {
    const int priority = levels.priority[static_cast<std::size_t>(i)];
    double con = 0.0;
    char label[kLabelSize];
    if (int r = multiobj_set_level_objective(model, work, priority, coef.data(), &con, label); r != 0) return r;
    multiobj_log_stage(env, i + 1, label);
    const int mom = param_int<kRowMultiObjMethod>(we);
    if (i > 0) {
      if (mom < 0) {
        param_int<kRowMethod>(we) = basis_flag ? kMethodPrimal : method;
      } else if (mom == kMethodBarrier) {
        if (int r = model_reset_core(work, 0); r != 0) return r;
      } else {
        param_int<kRowMethod>(we) = mom;
      }
    }
    if (int r = multiobj_run_stage(b, i, concmode, timer); r != 0) return r;
    int st = work->Status;

    // A later stage that calls the face of the earlier ones infeasible, although the
    // previous solution lies on it, is solved again the other way.
    if (i > 0 && (st == kStatusInfeasible || st == kStatusInfOrUnbd) &&
        keeps_fixings(work, prev.data(), fixings, eq_rows, feastol, slack.data())) {
      int& meth = param_int<kRowMethod>(we);
      meth = meth == kMethodPrimal && (mom != kMethodBarrier || param_int<kRowPresolve>(we) == 0) ? kMethodDual
                                                                                                 : kMethodPrimal;
      const int scale = param_int<kRowScaleFlag>(we), presolve = param_int<kRowPresolve>(we);
      if (scale != 0) param_int<kRowScaleFlag>(we) = 0;
      param_int<kRowPresolve>(we) = 0;
      int r = model_reset_core(work, 0);
      if (r == 0 && !saved_v.empty()) {
        if (n > 0) r = QRXsetintattrarray(work, "VBasis", 0, n, saved_v.data());
        if (r == 0 && m > 0) r = QRXsetintattrarray(work, "CBasis", 0, m, saved_c.data());
        if (r == 0) r = QRXupdatemodel(work);
      }
      if (r == 0) {
        log_printf(env, "\nWarning: wrong answer due to numeric issues, resolve LP for objective %d ...\n\n", i + 1);
        r = multiobj_run_stage(b, i, concmode, timer);
      }
      param_int<kRowScaleFlag>(we) = scale;
      param_int<kRowPresolve>(we) = presolve;
      if (r != 0) return r;
      st = work->Status;
    }

    if (work->Stats) {
      out->IterCount += work->Stats->IterCount;
      out->BarIterCount += work->Stats->BarIterCount;
    }
    status = st;
    out->Status = st;
    model->Status = st;
    if (st != kStatusOptimal) {
      all_stages = false;
      break;
    }

    // Reduced costs and duals of the stage, and the statuses they come with.
    if (n > 0)
      if (int r = QRXgetdblattrarray(work, "RC", 0, n, rc.data()); r != 0) return r;
    if (m > 0)
      if (int r = QRXgetdblattrarray(work, "Pi", 0, m, pi.data()); r != 0) return r;
    double abstol = 0.0, reltol = 0.0;
    multiobj_level_tolerances(model, priority, &abstol, &reltol);
    const double tol = std::max(param_dbl<kRowOptimalityTol>(env), abstol);
    if (n > 0)
      if (int r = QRXgetdblattrarray(work, "X", 0, n, x.data()); r != 0) return r;
    const bool have_basis = work->Simplex && QRXgetintattrarray(work, "VBasis", 0, n, vbasis.data()) == 0 &&
                            (m == 0 || QRXgetintattrarray(work, "CBasis", 0, m, cbasis.data()) == 0);
    if (have_basis) {
      saved_v.assign(vbasis.begin(), vbasis.begin() + n);
      saved_c.assign(cbasis.begin(), cbasis.begin() + m);
    } else {
      // Statuses from the values: a positive signed value binds in the direction of
      // optimisation.
      if (m > 0)
        if (int r = QRXgetdblattrarray(work, "Slack", 0, m, slack.data()); r != 0) return r;
      for (int j = 0; j < n; ++j) {
        const double d = sense < 0 ? -rc[static_cast<std::size_t>(j)] : rc[static_cast<std::size_t>(j)];
        const double xj = x[static_cast<std::size_t>(j)];
        int s = 0;
        if (d > tol && d > xj - lb[static_cast<std::size_t>(j)]) s = kAtLower;
        else if (d < -tol && -d > ub[static_cast<std::size_t>(j)] - xj) s = kAtUpper;
        vbasis[static_cast<std::size_t>(j)] = s;
      }
      for (int r = 0; r < m; ++r) {
        double y = sense > 0 ? -pi[static_cast<std::size_t>(r)] : pi[static_cast<std::size_t>(r)];
        if (senses[static_cast<std::size_t>(r)] == '>') y = -y;
        cbasis[static_cast<std::size_t>(r)] = y > tol && y > std::fabs(slack[static_cast<std::size_t>(r)]) ? -1 : 0;
      }
    }

    // The face of this level: fixings and equalities for the next stages.
    for (int j = 0; j < n; ++j) {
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
    for (int r = 0; r < m; ++r) {
      const std::size_t u = static_cast<std::size_t>(r);
      if (std::fabs(pi[u]) <= tol || senses[u] == '=') continue;
      eq_rows.push_back(r);
      senses[u] = '=';
    }

    // The stage's solution on the model.
    double vio = 0.0, frac = 0.0;
    if (int r = quality_violations(model, x.data(), 0, &vio, &frac); r != 0) return r;
    if (vio < 10.0 * feastol || i == L - 1) list.store(x.data());
    std::copy(x.begin(), x.end(), prev.begin());

    b->Stage = i + 1;
    b->SubInstance = nullptr;
    b->SolCount = list.count();
    b->Solution = list.count() > 0 ? list.at(list.count() - 1) : nullptr;
    if (int r = multiobj_report(b); r != 0) return r;

    if (i + 1 < L) {
      for (; applied_fix < fixings.size(); ++applied_fix) {
        const Fixing& f = fixings[applied_fix];
        if (int r = QRXsetdblattrelement(work, f.kind == '<' ? "UB" : "LB", f.col, f.value); r != 0) return r;
      }
      for (; applied_rows < eq_rows.size(); ++applied_rows)
        if (int r = QRXsetcharattrelement(work, "Sense", eq_rows[applied_rows], '='); r != 0) return r;
      if (int r = QRXupdatemodel(work); r != 0) return r;
    }
  }
  // After the last stage the user hears of the finished run once more.
  if (all_stages) {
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
