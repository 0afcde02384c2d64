// Crossover driver, its starting basis and the clean-up simplex.
#include "lp/crossover.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "lp/attrget.h"
#include "lp/soptlog.h"
#include "lp/soptrun.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/warmstart.h"
#include "presolve/dependrow.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "simplex/lpini.h"
#include "simplex/lufac.h"
#include "simplex/work.h"
#include "solve/concurrent.h"

namespace {

constexpr int kParCrossover = param_row("Crossover");
constexpr int kParCrossoverLu = param_row("QUOR_PAR_CROSSOVERLU");
constexpr int kParFeasTol = param_row("FeasibilityTol");
constexpr int kParOptTol = param_row("OptimalityTol");
constexpr int kParMarkowitz = param_row("MarkowitzTol");
constexpr int kParPerturb = param_row("PerturbValue");
constexpr int kParPivotTol = param_row("QUOR_PAR_PIVOTTOL");

constexpr int kStatusNumeric = 12;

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

int* crossover_set_basis_header(CrossoverBasisRequest* request, const int* rowFlags, const int* candFlags) {
  SimplexWork& w = *request->work;
  const int n = w.Cols, m = w.Rows;
  int* header = w.Precision == 1 ? w.FactorQ->Header : w.Factor->Header;
  int p = 0;
  for (int t = 0; t < request->count; ++t)
    if (candFlags[t] < 0) {
      const int v = request->candidates[t];
      w.VarStatus[v] = p;
      header[p++] = v;
    }
  if (p > 0) {
    if (w.Factor) w.Factor->SlackBasis = 0;
    if (w.FactorQ) w.FactorQ->SlackBasis = 0;
  }
  for (int i = 0; i < m && p < m; ++i)
    if (rowFlags[i] >= 0) {
      w.VarStatus[n + i] = p;
      header[p++] = n + i;
    }
  return header;
}

int crossover_start(SolverModel* model, int threads, WorkTimer* timer, double elapsed) {
  SolverEnv* env = model->Env;
  if (param_int<kParCrossover>(env) != 5) return crossover_run(model, 0, timer);
  if (threads > 1) return concurrent_cleanup_solve(model, timer, elapsed);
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
  model->Status = model->Simplex->Status;
  work_release(&model->Simplex);
  return 0;
}

int run_from_start(SolverModel* model, Start& z, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const int n = z.n, m = z.m;
  const double ft = param_dbl<kParFeasTol>(env), ot = param_dbl<kParOptTol>(env);
  const int crossover = param_int<kParCrossover>(env);
  const int lu = param_int<kParCrossoverLu>(env);

  model_free_warm_start(env, &model->Warm);
  work_release(&model->Simplex);
  param_dbl<kParPerturb>(env) = std::min(param_dbl<kParPerturb>(env), 1e-6);
  param_dbl<kParMarkowitz>(env) = std::max(0.1, param_dbl<kParMarkowitz>(env));

  if (int rc = lpini_build_work(model, -1, timer ? &timer->work : nullptr); rc != 0) return rc;
  SimplexWork* w = model->Simplex;
  if (w->Status != 1) {
    // Bounds that leave a column no value: the simplex states the verdict.
    work_release(&model->Simplex);
    return sopt_simplex_run(model, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
  }
  w->CrossoverState = 1;
  w->Iters = model->Stats ? model->Stats->IterCount : 0;
  w->PrimalInfeas = w->DualInfeas = 0;
  if (crossover_check_limits(*w, timer) != 0) return stop_at_limit(model);

  // Statuses and candidates.
  EnvBuffer<int> status, cand;
  EnvBuffer<double> key;
  if (!alloc(env, status, n + m) || !alloc(env, cand, n + m) || !alloc(env, key, n + m))
    return QRX_ERROR_OUT_OF_MEMORY;
  int k = 0;
  for (int j = 0; j < n; ++j) {
    const double lo = z.lb[j], up = z.ub[j], x = z.x[j];
    if (up < lo + 1e-10) {
      status[j] = -4;
      continue;
    }
    if (std::fabs(z.dj[j]) < ot) cand[k++] = j;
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

  // Size control: too few candidates take the near-zero reduced costs, too many keep
  // those farthest from their bounds (and the slacks).
  double t = ot;
  if (k < 0.95 * m) {
    const int k0 = k;
    for (int v = 0; v < n + m; ++v) {
      const double a = std::fabs(red_cost(z, v));
      if (status[v] != -4 && a >= ot && a < 256 * ot) {
        cand[k] = v;
        key[k++] = -a;
      }
    }
    const int added = k - k0;
    if (added < 0.02 * k0) {
      k = k0;
    } else if (k < 1.05 * m) {
      t = 256 * ot;
    } else {
      std::vector<int> order(static_cast<std::size_t>(added));
      std::iota(order.begin(), order.end(), k0);
      std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key[a] > key[b]; });
      std::vector<int> keep(static_cast<std::size_t>(added));
      for (int q = 0; q < added; ++q) keep[static_cast<std::size_t>(q)] = cand[order[static_cast<std::size_t>(q)]];
      k = std::max(k0, static_cast<int>(1.05 * m));
      for (int q = k0; q < k; ++q) cand[q] = keep[static_cast<std::size_t>(q - k0)];
      t = std::fabs(red_cost(z, cand[k - 1])) + 1e-10;
    }
  } else if (k > 1.2 * m) {
    std::vector<double> dist(static_cast<std::size_t>(k));
    for (int q = 0; q < k; ++q) {
      const int v = cand[q];
      const double x = v < n ? z.x[v] : z.s[v - n];
      const double lo = v < n ? z.lb[v] : 0.0, up = v < n ? z.ub[v] : 1e100;
      dist[static_cast<std::size_t>(q)] = 2 * x < lo + up ? x - lo : up - x;
    }
    std::vector<int> order(static_cast<std::size_t>(k));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return dist[static_cast<std::size_t>(a)] > dist[static_cast<std::size_t>(b)];
    });
    std::vector<int> kept;
    const int head = static_cast<int>(1.1 * m);
    for (int q = 0; q < k; ++q) {
      const int v = cand[order[static_cast<std::size_t>(q)]];
      if (q < head || v >= n) kept.push_back(v);
    }
    k = static_cast<int>(kept.size());
    for (int q = 0; q < k; ++q) cand[q] = kept[static_cast<std::size_t>(q)];
  }

  // The starting basis.
  for (int v = 0; v < n + m; ++v) w->VarStatus[v] = -1;
  int* header = w->Precision == 1 ? (w->FactorQ ? w->FactorQ->Header : nullptr)
                                    : (w->Factor ? w->Factor->Header : nullptr);
  if (k == 0) {
    for (int i = 0; i < m; ++i) {
      w->VarStatus[n + i] = i;
      if (header) header[i] = n + i;
    }
  } else if (lu == 2 && k >= m) {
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
    const int strategy = lu == 0 || lu == 1 ? lu : -1;
    CrossoverBasisRequest req{model->Data, w, k, cand.data(), 0, strategy};
    const double savedPivot = w->PivotTol;
    w->PivotTol = 0.1;
    double* workp = timer ? &timer->work : nullptr;
    const double weight = w->WorkFactor > 0 ? w->WorkFactor : 1.0;
    int rc = dependrow_lu(nullptr, &req, env, nullptr, kDepRowStartBasis, workp, weight);
    if (rc == QRX_ERROR_EXCEED_2B_NONZEROS && strategy == -1) {
      // The ordered phase outgrew its storage: once more with the Markowitz phase.
      req.mode = 0;
      rc = dependrow_lu(nullptr, &req, env, nullptr, kDepRowStartBasis, workp, weight);
    }
    w->PivotTol = savedPivot;
    if (rc == QRX_ERROR_EXCEED_2B_NONZEROS) model->Status = rc;
    if (rc != 0) return rc;
    // The factorization kept its pivot count in Iters.
    w->Iters = model->Stats ? model->Stats->IterCount : 0;
  }
  if (crossover_check_limits(*w, timer) != 0) return stop_at_limit(model);

  // The basic set in the caller's terms; nonbasic variables keep their start status.
  EnvBuffer<int> colStatus, rowStatus;
  if (!alloc(env, colStatus, n) || !alloc(env, rowStatus, m)) return QRX_ERROR_OUT_OF_MEMORY;
  for (int v = 0; v < n + m; ++v)
    if (w->VarStatus[v] >= 0) status[v] = 0;

  // Superbasic variables outside the basis: left to the primal clean-up when few or
  // free, else put at their nearer bounds.
  int D = 0;
  double P = 0;
  for (int j = 0; j < n; ++j) {
    if (status[j] == -3) ++D;
    P += std::max(0.0, z.lb[j] - z.x[j]) + std::max(0.0, z.x[j] - z.ub[j]);
  }
  for (int i = 0; i < m; ++i) {
    if (status[n + i] == -3) ++D;
    P += z.sense[i] == '=' ? std::fabs(z.s[i]) : std::max(0.0, -z.s[i]);
  }
  w->PrimalInfeas = P;
  w->Iters += 1;
  sopt_log_iteration(w, kLogPrimalPushes, 1, timer, 0.0, P, D);
  // No variable is pushed in this build: every superbasic one stays for the primal
  // clean-up, which continues from the start point (placing them at bounds instead
  // would throw the start's information away).
  const int S = -D;
  // Basic variables whose start reduced cost is not zero: the clean-up removes them.
  int Dcount = 0;
  double Sn = 0;
  for (int v = 0; v < n + m; ++v) {
    const double r = red_cost(z, v);
    if (status[v] == 0) {
      if (std::fabs(r) >= t || (v >= n && z.sense[v - n] == '=')) ++Dcount;
    } else if (status[v] == -1 || status[v] == -2) {
      const double g = std::max(0.0, status[v] == -2 ? r : -r);
      if (g >= ot) Sn += g;
    }
  }
  w->DualInfeas = Sn;
  w->Iters += 1;
  sopt_log_iteration(w, kLogDualPushes, 1, timer, 0.0, Dcount, Sn);
  w->Iters += 1;
  sopt_log_iteration(w, kLogPushDone, 1, timer, 0.0, w->PrimalInfeas, w->DualInfeas);
  if (model->Stats) model->Stats->IterCount = w->Iters;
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
    if (!vectors || st == kStatusNumeric || std::fabs(P - D) > 0.5 * (std::fabs(P) + 1) || r->ResPrimal > 1000 ||
        r->ResDual > 1000) {
      work_release(&model->Simplex);
      return sopt_simplex_run(model, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
    }
    const ModelData* d = model->Data;
    EnvBuffer<double> pi;
    if (!alloc(env, pi, d->NumConstrs)) return QRX_ERROR_OUT_OF_MEMORY;
    for (int i = 0; i < d->NumConstrs; ++i) pi[static_cast<std::size_t>(i)] = -d->ObjSense * r->Pi[i];
    SavedTolerances saved(env);
    Start z;
    if (int rc = build_start(model, z, r->X, pi.data()); rc != 0) return rc;
    return run_from_start(model, z, timer);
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
  return run_from_start(model, z, timer);
}
