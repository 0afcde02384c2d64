// The presolve step of the LP entry and what crosses between the model and its presolved
// model there: starts crushed in, the presolved basis mapped back, and the crushed-basis
// start of a cold primal run (when the crash basis cannot reach some row, the LP as the
// work area holds it is presolved with the crash values as its start, the presolved
// model is solved until a feasible basis is found, its objective dropped from there on,
// and that basis is mapped back). The simplex reaches the last through
// its table (primini_ops); this file stands apart from the entry so that tests that
// replace the entry still link it.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lp/lpsol.h"
#include "runtime/status.h"
#include "solve/sopt.h"
#include "lp/soptrun.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/scaling.h"
#include "model/warmstart.h"
#include "presolve/lppost_dual.h"
#include "presolve/lpprep.h"
#include "presolve/prepadd.h"
#include "presolve/preplog.h"
#include "presolve/standins.h"
#include "runtime/log.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "simplex/primini.h"
#include "simplex/work.h"

namespace {

constexpr int kParPresolve = param_row("Presolve");
constexpr int kParMethod = param_row("Method");
// Barrier solves of models with more rows ask presolve for its early-abandon variant.
constexpr int kBarrierPresolveRows = 12000;
// Status code of a nonbasic column at its lower bound.
constexpr int kAtLowerCode = -1;

double elapsed(const WorkTimer* timer) {
  return timer && timer->start >= 0 ? malloc_wallclock() - timer->start : 0.0;
}

// A dual value between the caller's terms (Pi of the model's sense, '>' rows as given)
// and the stored form (minimisation, '>' rows negated). The map is its own inverse.
double stored_dual(const ModelData* d, int i, double v) {
  v *= d->ObjSense;
  return d->Sense[i] == '>' ? -v : v;
}

constexpr int kParCutoff = param_row("Cutoff");
constexpr double kNoCutoff = 1e100;
// Start values are kept within this magnitude for the sub-solve: a crash value on a huge
// bound would only mislead its superbasic start.
constexpr double kStartRange = 10000.0;
// Model data kind of a feasibility problem: the simplex drops the objective once a
// feasible basis is reached.
constexpr int kDataKindFeasibility = 2;
constexpr double kModelInfinity = 1e30;

// A limit reached by the sub-solve ends the run. An infeasible verdict does not: the
// primal run from the crash basis reaches it itself, with the row that proves it.
bool decides(int status) { return status == 9 || status == 11 || status == 16; }


}  // namespace

int sopt_crushed_basis(SolverModel* model, SimplexWork& w, const double* values, int* found, int* status, double* out,
                       double* iters, double* markowitz, int* scheme, double* work) {
  *found = 0;
  SolverEnv* env = model->Env;
  const int n = w.Cols, m = w.Rows;
  EnvBuffer<double> lb, ub, start;
  EnvBuffer<char> sense;
  if (!lb.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !ub.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !start.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !sense.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int j = 0; j < n; ++j) {
    const std::size_t k = static_cast<std::size_t>(j);
    lb[k] = w.Lower[j] <= -w.InfBound ? -kModelInfinity : w.Lower[j];
    ub[k] = w.Upper[j] >= w.InfBound ? kModelInfinity : w.Upper[j];
    start[k] = std::clamp(values[j], -kStartRange, kStartRange);
  }
  // Logicals rest in [0, 0] for equality rows and [0, inf) for the others.
  for (int i = 0; i < m; ++i) sense[static_cast<std::size_t>(i)] = w.Upper[n + i] <= w.Lower[n + i] ? '=' : '<';

  SolverModel* copy = nullptr;
  if (int rc = model_load_quiet(env, &copy, 1, 0, "crushed basis", n, m, 1, 0.0, w.Obj, sense.data(), w.Rhs,
                                w.ColStart, w.ColLen, w.RowIndex, w.ColValue, lb.data(), ub.data(), nullptr, 0,
                                nullptr, nullptr, nullptr, nullptr, nullptr, 0);
      rc != 0)
    return rc;
  struct Free {
    SolverModel** m;
    ~Free() { model_free(m); }
  } release{&copy};
  param_int<kParOutputFlag>(copy->Env) = -1;
  param_dbl<kParCutoff>(copy->Env) = kNoCutoff;
  if (int rc = model_set_warm_starts(copy, 1, 0, -1, nullptr, start.data()); rc != 0) return rc;
  model_validate_user_warm_start(copy);

  WorkTimer t;
  timer_init(&t, 0);
  struct Charge {
    double* work;
    const WorkTimer* t;
    ~Charge() {
      if (work) *work += t->work;
    }
  } charge{work, &t};
  int pstatus = 0;
  if (int rc = sopt_lp_presolve(copy, &pstatus, &t); rc != 0) return rc;
  if (pstatus != 0) {
    // Presolve decided the LP: a limit ends the run; otherwise the crash basis stays.
    if (decides(pstatus)) w.Status = pstatus;
    return 0;
  }
  double subIters = 0;
  if (SolverModel* pm = copy->Presolved) {
    if (int rc = sopt_lp_crush_starts(copy, pm); rc != 0) return rc;
    pm->Data->Kind = kDataKindFeasibility;
    param_int<kParPresolve>(pm->Env) = 0;
    param_int<kParOutputFlag>(pm->Env) = -1;
    param_dbl<kParCutoff>(pm->Env) = kNoCutoff;
    const int rc = sopt_simplex_run(pm, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &t);
    if (rc == 100001) return 0;  // a singular start: the crash basis stays
    if (rc != 0) return rc;
    if (pm->Status != kStatusOptimal || !pm->Simplex) {
      if (decides(pm->Status)) w.Status = pm->Status;
      return 0;
    }
    subIters = pm->Stats ? pm->Stats->IterCount : 0;
    *markowitz = std::max(*markowitz, work_model_simplex(pm)->MarkowitzTol);
    *scheme = work_model_simplex(pm)->TroubleCount > 0 ? 1 : work_model_simplex(pm)->PricingScheme;
  }
  if (int rc = sopt_uncrush_presolved_basis(copy, status, out); rc != 0)
    return rc == QRX_ERROR_DATA_NOT_AVAILABLE ? 0 : rc;
  *iters = subIters;
  *found = 1;
  return 0;
}

int sopt_lp_presolve(SolverModel* model, int* status, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  *status = 0;
  model_unscale(model, 0);
  const double t0 = elapsed(timer);
  // A barrier solve of a large model may give up presolve early when the dependent-row
  // pass would cost much and has little to show (status -1000: solved unpresolved).
  const ModelData* d = model->Data;
  const int barrier_variant = param_int<kParMethod>(env) == 2 && param_int<kParPresolve>(env) != 2 &&
                              d->NumPWLObjVars == 0 && d->NumConstrs > kBarrierPresolveRows;
  if (int rc = lpprep_presolve_lp(model, timer, status, barrier_variant); rc != 0) return rc;
  if (!prep_env_root_relaxation(env)) log_printf(env, "Presolve time: %.2fs\n", elapsed(timer) - t0);
  return 0;
}

int sopt_uncrush_presolved_basis(SolverModel* model, int* stat, double* xs) {
  SolverEnv* env = model->Env;
  SolverModel* pm = model->Presolved;
  const PresolveState* ps = preplog_model_presolve(model);
  const int pn = pm ? pm->Data->NumVars : 0, pmr = pm ? pm->Data->NumConstrs : 0;
  EnvBuffer<int> pstat;
  EnvBuffer<double> pxs, pdy, dy;
  const int n = ps->work_cols, m = ps->work_rows;
  if (!pstat.alloc_zeroed(env, static_cast<std::size_t>(pn + pmr) + 1) ||
      !pxs.alloc_zeroed(env, static_cast<std::size_t>(pn + pmr) + 1) ||
      !pdy.alloc_zeroed(env, static_cast<std::size_t>(pn + pmr) + 1) ||
      !dy.alloc_zeroed(env, static_cast<std::size_t>(n + m) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  if (pm) {
    if (int rc = lpsol_get_basis(pm, pstat.data(), pstat.data() + pn); rc != 0) return rc;
    // The basis postsolve decides the statuses of removed rows and columns from the
    // presolved values and duals: without them it guesses, and the clean-up pays. A
    // result that holds a basis but no vectors leaves it guessing.
    if (int rc = lpsol_get_x_slack(pm, pxs.data(), pxs.data() + pn); rc != 0 && rc != QRX_ERROR_DATA_NOT_AVAILABLE)
      return rc;
    if (int rc = lpsol_export_rc_pi(pm, pdy.data(), pdy.data() + pn); rc != 0 && rc != QRX_ERROR_DATA_NOT_AVAILABLE)
      return rc;
    // Basic variables get distinct positions, as the basis postsolve expects.
    int pos = 0;
    for (int k = 0; k < pn + pmr; ++k)
      if (pstat[static_cast<std::size_t>(k)] == 0) pstat[static_cast<std::size_t>(k)] = pos++;
      else if (pstat[static_cast<std::size_t>(k)] > 0) pstat[static_cast<std::size_t>(k)] = kAtLowerCode;
    model_unscale(pm, 0);
  }
  if (int rc = lppost_uncrush_basis(model, model->Data, pstat.data(), pxs.data(), pdy.data(), m, n, ps, stat, xs,
                                    dy.data(), pm ? pm->Data : nullptr);
      rc != 0)
    return rc;
  for (int k = 0; k < n + m; ++k) {
    int& v = stat[k];
    if (v >= 0) v = 0;                 // basic
    else if (v < -3) v = kAtLowerCode;  // fixed by presolve: its bounds meet
  }
  return 0;
}

int sopt_lp_crush_starts(SolverModel* model, SolverModel* presolved) {
  SolverEnv* env = model->Env;
  PresolveState* st = preplog_model_presolve(model);
  const double* primal = nullptr;
  const double* dual = nullptr;
  if (!st || model_get_lp_starts(model, &primal, &dual) != 0) return 0;
  log_printf(env, "LP warm-start: crush starts\n");
  const ModelData* d = model->Data;
  const ModelData* pd = presolved->Data;
  const int pn = pd->NumVars, pm = pd->NumConstrs;
  const int n = st->work_cols, m = st->work_rows;
  EnvBuffer<double> in, out;
  if (!in.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, m)) + 1) ||
      !out.alloc_zeroed(env, static_cast<std::size_t>(std::max(pn, pm)) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  if (primal && pn > 0) {
    for (int j = 0; j < n; ++j) in[static_cast<std::size_t>(j)] = primal[j];
    std::fill(out.data(), out.data() + pn, 0.0);
    if (int rc = prepadd_crush_primal_start(env, st, in.data(), out.data()); rc != 0) return rc;
    if (int rc = model_set_warm_starts(presolved, 1, 0, -1, nullptr, out.data()); rc != 0) return rc;
  }
  if (dual && pm > 0) {
    for (int i = 0; i < m; ++i) in[static_cast<std::size_t>(i)] = stored_dual(d, i, dual[i]);
    std::fill(out.data(), out.data() + pm, 0.0);
    if (int rc = prepadd_crush_dual_start(env, st, in.data(), out.data()); rc != 0) return rc;
    for (int i = 0; i < pm; ++i) out[static_cast<std::size_t>(i)] = stored_dual(pd, i, out[static_cast<std::size_t>(i)]);
    if (int rc = model_set_warm_starts(presolved, 2, 0, -1, nullptr, out.data()); rc != 0) return rc;
  }
  model_validate_user_warm_start(presolved);
  return 0;
}
