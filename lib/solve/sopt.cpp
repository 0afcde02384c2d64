// The LP solve entry: reuse of a solved work area, the warm-start policy, presolve,
// the simplex run, and the closing lines.
#include "solve/sopt.h"
#include "runtime/status.h"

#include "barrier/barsolve.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/attrget.h"
#include "lp/qpsplx.h"
#include "lp/soptadv.h"
#include "lp/soptconc.h"
#include "barrier/barqp.h"
#include "lp/lpsol.h"
#include "lp/netopt.h"
#include "runtime/querycb.h"
#include "lp/soptstatus.h"
#include "barrier/barsymm.h"
#include "lp/crossover.h"
#include "lp/soptpredual.h"
#include "lp/soptrun.h"
#include "model/attributes.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/scaling.h"
#include "model/warmstart.h"
#include "presolve/lpprep.h"
#include "presolve/lppost_dual.h"
#include "presolve/prepadd.h"
#include "presolve/preplog.h"
#include "presolve/standins.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "simplex/soptwork.h"
#include "simplex/work.h"

namespace {

constexpr int kParMethod = param_row("Method");
constexpr int kParPresolve = param_row("Presolve");
constexpr int kParLPWarmStart = param_row("LPWarmStart");
constexpr int kParCrossover = param_row("Crossover");
constexpr int kParEndFactor = param_row("QUOR_PAR_SIMPLEXENDFAC");
constexpr int kParUnscaledVio = param_row("QUOR_PAR_UNSCALEDVIO");
constexpr int kParMarkowitzTol = param_row("MarkowitzTol");
constexpr int kParStartUse = param_row("QUOR_PAR_SPXSTARTUSE");
constexpr int kParNetworkAlg = param_row("NetworkAlg");
constexpr int kParPreCrush = param_row("PreCrush");
constexpr int kParIterationLimit = param_row("IterationLimit");

constexpr int kNoPresolve = -1000;
constexpr int kParInfUnbdInfo = param_row("InfUnbdInfo");

// Parameters the entry changes for the duration of the call.
class SavedParams {
 public:
  explicit SavedParams(SolverEnv* env)
      : env_(env),
        presolve_(param_int<kParPresolve>(env)),
        unscaled_(param_int<kParUnscaledVio>(env)),
        markowitz_(param_dbl<kParMarkowitzTol>(env)),
        output_(param_int<kParOutputFlag>(env)),
        precrush_(param_int<kParPreCrush>(env)) {}
  ~SavedParams() {
    param_int<kParPresolve>(env_) = presolve_;
    param_int<kParPreCrush>(env_) = precrush_;
    param_int<kParUnscaledVio>(env_) = unscaled_;
    param_dbl<kParMarkowitzTol>(env_) = markowitz_;
    param_int<kParOutputFlag>(env_) = output_;
  }
  SavedParams(const SavedParams&) = delete;
  SavedParams& operator=(const SavedParams&) = delete;

 private:
  SolverEnv* env_;
  std::int32_t presolve_, unscaled_;
  double markowitz_;
  std::int32_t output_, precrush_;
};

// What LPWarmStart 2 carries into the presolved model.
enum class CrushedStart {
  None,    // nothing: the warm start (if any) is used on the model itself
  Basis,   // the basis gives starts on the model, which are then crushed
  Starts,  // the caller's primal and dual starts are crushed
};

double elapsed(const WorkTimer* timer) {
  return timer && timer->start >= 0 ? malloc_wallclock() - timer->start : 0.0;
}

bool final_status(int s) { return s >= 2 && s <= 5; }

// A nonbasic slack on a row without a finite right-hand side leaves the basis without
// a value for that row.
bool slack_on_infinite_rhs(const SolverModel* model) {
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  const WarmStart* ws = model->Warm;
  const bool warm = model_has_warm_basis(model) && ws->Size == n + m;
  for (int i = 0; i < m; ++i) {
    // In the caller's units: the data may still be scaled from an earlier solve.
    const double rhs = d->ColScale && d->RowScale ? d->Rhs[i] / d->RowScale[i] : d->Rhs[i];
    if (std::fabs(rhs) < 1e30) continue;
    const int s = warm ? ws->Basis[n + i] : (model->Simplex ? work_model_simplex(model)->VarStatus[n + i] : 0);
    if (s < 0) return true;
  }
  return false;
}

void drop_basis(SolverModel* model) {
  work_release(&model->Simplex);
  if (model->Warm) model->Warm->BasisKind = kWarmBasisNone;
}

// The LP warm-start policy: what of the model's work area and warm start the solve
// uses. Sets *noPresolve when the simplex is to start from them on the model itself,
// *crossover when the primal and dual starts call for crossover there, and *crush when
// LPWarmStart 2 carries them into the presolved model instead. 0.
int warm_start_policy(SolverModel* model, bool* noPresolve, bool* crossover, CrushedStart* crush) {
  SolverEnv* env = model->Env;
  WarmStart* ws = model->Warm;
  const int mode = model_lp_warm_start_mode(env, model);
  const bool crushing = param_int<kParLPWarmStart>(env) == 2;
  const bool hadBasis = ws && ws->BasisKind != kWarmBasisNone;
  const bool hadStarts = ws && ws->StartKind != kWarmStartNone && ws->Values;
  if (mode & 1) {
    if (hadStarts && !(mode & 2)) {
      log_printf(env, "LP warm-start: discard starts, use basis\n");
      ws->StartKind = kWarmStartNone;
    }
    if (crushing) {
      *crush = CrushedStart::Basis;
      return 0;
    }
    *noPresolve = true;
    if (slack_on_infinite_rhs(model)) {
      log_printf(env, "Warning: nonbasic slack with infinite rhs, warm-start basis discarded\n");
      log_printf(env, "\n");
      drop_basis(model);
    }
    return 0;
  }
  if (mode & 2) {
    if (hadBasis || model->Simplex) {
      if (hadBasis) log_printf(env, "LP warm-start: discard basis, use starts\n");
      drop_basis(model);
    }
    const int method = param_int<kParMethod>(env);
    if (ws->StartKind == kWarmStartBoth && param_int<kParStartUse>(env) > 0) {
      if (method == 1) {
        log_printf(env, "Dual warm-start: use dual start, discard primal start\n");
        ws->StartKind = kWarmStartDual;
      } else if (method == 0) {
        log_printf(env, "Primal warm-start: use primal start, discard dual start\n");
        ws->StartKind = kWarmStartPrimal;
      }
    }
    if (crushing) {
      *crush = CrushedStart::Starts;
      return 0;
    }
    *noPresolve = true;
    if (ws->StartKind == kWarmStartBoth) {
      log_printf(env, "LP warm-start: perform crossover with primal and dual starts\n");
      *crossover = true;
    }
    return 0;
  }
  if (hadBasis && hadStarts)
    log_printf(env, "LP warm-start: discard basis and starts\n");
  else if (hadBasis)
    log_printf(env, "LP warm-start: discard basis\n");
  else if (hadStarts)
    log_printf(env, "LP warm-start: discard starts\n");
  model_free_warm_start(env, &model->Warm);
  return 0;
}

// LPWarmStart 2 with a basis: the model is solved from its basis with no iteration
// and no output, and the values and duals of that basis become the model's starts.
int starts_from_basis(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars, m = model->Data->NumConstrs;
  log_printf(env, "LP warm-start: get starts with basis, then crush them\n");
  const int status = model->Status;
  const double iters = model->Stats->IterCount;
  const double iterLimit = param_dbl<kParIterationLimit>(env);
  const std::int32_t output = param_int<kParOutputFlag>(env);
  param_dbl<kParIterationLimit>(env) = 0;
  param_int<kParOutputFlag>(env) = 0;
  int rc = sopt_simplex_run(model, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
  param_dbl<kParIterationLimit>(env) = iterLimit;
  param_int<kParOutputFlag>(env) = output;
  if (rc == 100001) rc = 0;  // a singular basis gives no starts: the presolved model starts cold
  if (rc != 0) return rc;
  EnvBuffer<double> x, pi;
  if (!x.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !pi.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  const bool values = model->Simplex && lpsol_export_x(model, 0, n, nullptr, x.data()) == 0 &&
                      lpsol_export_pi(model, 0, m, nullptr, pi.data()) == 0;
  // Presolve and the clean-up run after uncrush work on the unscaled model.
  model_unscale(model, 0);
  model->Status = status;
  model->Stats->IterCount = iters;
  if (!values) return 0;
  if (int rc = model_set_warm_starts(model, 1, 0, -1, nullptr, x.data()); rc != 0) return rc;
  if (int rc = model_set_warm_starts(model, 2, 0, -1, nullptr, pi.data()); rc != 0) return rc;
  model_validate_user_warm_start(model);
  return 0;
}

// The closing lines of a solve of the user's model.
int close_solve(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  SolveStats* st = model->Stats;
  const double t = elapsed(timer);
  st->Dbl[kStatsRunTime] = t;
  // A concurrent instance leaves the closing lines to its optimizer.
  if (env->ConcurrentMark != 0 || env->NoLpSummary != 0) return 0;
  log_printf(env, "\n");
  log_printf(env, final_status(model->Status) ? "Solved in %d iterations and %.2f seconds (%.2f work units)\n"
                                              : "Stopped in %d iterations and %.2f seconds (%.2f work units)\n",
             static_cast<int>(st->IterCount), t, timer ? timer->work / 1e9 : 0.0);
  return 0;
}

// The QP road's convexity test on the model, which it leaves as it is.
int qp_convexity(SolverModel* model, WorkTimer* timer) {
  double largest = 0.0;
  const int rc = barqp_check_objective_psd(model, 0, &largest, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
  if (rc != QRX_ERROR_Q_NOT_PSD || largest == 0.0) return rc;
  errors_printf(model->Env, QRX_ERROR_Q_NOT_PSD, 1,
                "Objective Q not PSD (diagonal adjustment of %.1e would be required). Set NonConvex parameter to 2 "
                "to solve model.",
                largest);
  return QRX_ERROR_Q_NOT_PSD;
}

bool crossed_bounds(const ModelData* d) {
  for (int j = 0; j < d->NumVars; ++j)
    if (d->Lb[j] > d->Ub[j]) return true;
  return false;
}

void discard_presolve(SolverModel* model) {
  model_free(&model->Presolved);
  preputil_free_presolve_state(model->Env, &model->Presolve);
}

// The lines after a presolve that kept a model; false when the automatic presolve
// changed neither the rows nor the columns (the model itself is then solved).
bool presolve_pays(SolverModel* model) {
  SolverEnv* env = model->Env;
  const SolverModel* pm = model->Presolved;
  const char* label = prep_env_root_relaxation(env) ? "Root relaxation presolve" : "Presolve";
  if (!pm) {
    log_printf(env, "%s: All rows and columns removed\n", label);
    return true;
  }
  const ModelData* pd = pm->Data;
  if (param_int<kParPresolve>(env) == -1 && pd->NumConstrs == model->Data->NumConstrs &&
      pd->NumVars == model->Data->NumVars)
    return false;
  log_printf(env, "%sd: %d rows, %d columns, %lu nonzeros\n", label, pd->NumConstrs, pd->NumVars,
             static_cast<unsigned long>(pd->NumNZs));
  if (pd->NumQNZs > 0) log_printf(env, "%sd model has %d quadratic objective terms\n", label, pd->NumQNZs);
  log_printf(env, "\n");
  return true;
}

// The network road: NetworkAlg 1, or NetworkAlg -1 with the primal side (on the
// model itself also presolve off or network kind, and nothing to warm-start from).
// An optimal tree becomes the primal simplex's start basis; *taken false hands the
// model to the simplex as it is.
int network_road(SolverModel* model, bool presolved, WorkTimer* timer, bool* taken) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  *taken = false;
  const int alg = param_int<kParNetworkAlg>(env);
  const WarmStart* ws = model->Warm;
  const bool warm = ws && (ws->BasisKind != kWarmBasisNone || ws->StartKind != kWarmStartNone);
  const bool networkKind = d->Kind == 4 || d->Kind == kModelKindNetwork;
  const bool asked = alg == 1 || (alg == -1 && param_int<kParMethod>(env) == 0 &&
                                  (presolved || ((param_int<kParPresolve>(env) == 0 || networkKind) && !warm)));
  if (!asked || d->NumQNZs > 0 || d->NumPWLObjVars > 0 || misc_model_is_mip(model)) return 0;
  if (d->ColScale || d->NegatedCols == 1) model_unscale(model, 0);
  work_release(&model->Simplex);
  int status = 1;
  int* basis = nullptr;
  if (int rc = netopt_network_simplex(model, timer, &status, &basis, nullptr); rc != 0) return rc;
  struct Owned {
    SolverEnv* env;
    int* p;
    ~Owned() { malloc_free(env, p); }
  } owned{env, basis};
  if (status == 1) return 0;
  *taken = true;
  const double netIters = model->Stats ? model->Stats->IterCount : 0.0;
  if (status != kStatusOptimal) {
    model->Status = status;
    return 0;
  }
  // The tree as the simplex's start basis (0 basic).
  const int n = d->NumVars, m = d->NumConstrs;
  for (int k = 0; k < n + m; ++k) basis[k] = basis[k] >= 0 ? 0 : basis[k];
  if (int rc = sopt_simplex_run(model, 0, basis, basis + n, nullptr, nullptr, nullptr, nullptr, timer); rc != 0)
    return rc;
  if (model->Stats) model->Stats->IterCount += netIters;
  return 0;
}

// The LP of the chosen method: Method 2 and above the barrier, which runs its own
// crossover; the concurrent simplex when it is chosen; the network simplex where it is
// asked for; else the simplex.
int run_method(SolverModel* model, WorkTimer* timer, bool presolved = false) {
  if (param_int<kParMethod>(model->Env) >= 2) return barsolve_optimize(model, timer);
  if (sopt_concurrent_chosen(model)) {
    int side = -1;
    return sopt_concurrent_simplex(model, model, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &side, timer);
  }
  bool taken = false;
  if (int rc = network_road(model, presolved, timer, &taken); rc != 0 || taken) return rc;
  return sopt_simplex_run(model, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
}

// Solves the presolved model and carries its optimal basis back to the model, where the
// simplex cleans up from it. *again: the presolved model ended otherwise, and the model
// itself is to be solved without presolve.
int solve_presolved(SolverModel* model, WorkTimer* timer, bool* again, bool crushed) {
  SolverEnv* env = model->Env;
  SolverModel* pm = model->Presolved;
  const PresolveState* ps = preplog_model_presolve(model);
  *again = false;
  double iters = 0;
  int barIters = 0;  // the barrier's iterations on the presolved model, kept for BarIterCount
  if (pm) {
    int rc = 0;
    if (crushed && model_has_primal_dual_start(pm)) {
      log_printf(env, "LP warm-start: perform crossover with primal and dual starts\n");
      rc = crossover_run(pm, 1, timer);
    } else if (crushed && model_has_lp_start(pm)) {
      // Crushed starts are the simplex's: the barrier and the other roads start cold.
      rc = sopt_simplex_run(pm, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
    } else {
      rc = run_method(pm, timer, true);
    }
    if (rc == 100001) {
      work_release(&pm->Simplex);
      rc = sopt_simplex_run(pm, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
    }
    if (rc != 0) return rc;
    iters = pm->Stats ? pm->Stats->IterCount : 0;
    barIters = pm->Stats ? pm->Stats->BarIterCount : 0;
    if (pm->Status != kStatusOptimal) {
      if (pm->Status >= 3 && pm->Status <= 5) {
        discard_presolve(model);
        *again = true;
        return 0;
      }
      // A limit: the model takes the status without a solution.
      model->Status = pm->Status;
      model->Stats->IterCount = iters;
      model->Stats->BarIterCount = barIters;
      discard_presolve(model);
      work_release(&model->Simplex);
      return 0;
    }
  }
  const int n = ps->work_cols, m = ps->work_rows;
  EnvBuffer<int> stat;
  EnvBuffer<double> xs;
  if (!stat.alloc_zeroed(env, static_cast<std::size_t>(n + m) + 1) ||
      !xs.alloc_zeroed(env, static_cast<std::size_t>(n + m) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  if (int rc = sopt_uncrush_presolved_basis(model, stat.data(), xs.data()); rc != 0) return rc;
  model_free(&model->Presolved);  // the state stays for VarPreStat and PreFixVal
  // Clean-up from the uncrushed basis.
  work_release(&model->Simplex);
  model->Stats->Int[kStatsPresolvedStatus] = kStatusOptimal;
  model->Stats->Dbl[kStatsCarriedIters] = iters;
  const int rc = sopt_simplex_run(model, -1, stat.data(), stat.data() + n, nullptr, nullptr, nullptr, nullptr, timer);
  if (model->Stats) model->Stats->Dbl[kStatsCarriedIters] = -1.0;
  if (rc != 0) return rc;
  model->Stats->BarIterCount = barIters;
  const double extra = model->Stats->IterCount - iters;
  if (extra > 0) log_printf(env, "Extra simplex iterations after uncrush: %d\n", static_cast<int>(extra));
  return 0;
}

int solve_body(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  if (!model->Stats) {
    model->Stats = static_cast<SolveStats*>(malloc_calloc(env, 1, sizeof(SolveStats)));
    if (!model->Stats) {
      model->Status = QRX_ERROR_OUT_OF_MEMORY;
      return QRX_ERROR_OUT_OF_MEMORY;
    }
    model_clear_solve_stats(env, model->Stats);
  }
  SolveStats* st = model->Stats;
  model_free_barrier_result(model);
  const bool qp = misc_model_is_qp(model) != 0;

  // A kept quadratic result for the model's final status answers at once.
  if (qp && qpsplx_result_current(model)) {
    st->IterCount = 0;
    st->Dbl[kStatsRunTime] = 0;
    attributes_bind_simplex_results(model);
    return 0;
  }

  // A work area that already holds the model's final status answers at once.
  if (SimplexWork* w = work_model_simplex(model);
      w && w->Status == model->Status && final_status(model->Status) &&
      !(param_int<kParEndFactor>(env) && sopt_factor_update_count(w) > 0)) {
    st->IterCount = 0;
    st->Dbl[kStatsRunTime] = 0;
    attributes_bind_simplex_results(model);
    return 0;
  }

  const int method = param_int<kParMethod>(env);
  if ((method == 2 && param_int<kParCrossover>(env) == 0) || param_int<kParLPWarmStart>(env) == 0) {
    work_release(&model->Simplex);
    model_free_warm_start(env, &model->Warm);
  }
  bool noPresolve = false, crossover = false;
  CrushedStart crush = CrushedStart::None;
  if (param_int<kParLPWarmStart>(env) != 0)
    if (int rc = warm_start_policy(model, &noPresolve, &crossover, &crush); rc != 0) return rc;
  if (crush != CrushedStart::None) {
    // Reductions that a start could not follow stay off, and the model is not dualised.
    param_int<kParPreCrush>(env) = 1;
    if (qp || param_int<kParPresolve>(env) == 0 || crossed_bounds(model->Data)) {
      // No presolved model to carry the start into: the model itself starts from it.
      if (crush == CrushedStart::Basis) {
        noPresolve = true;
      } else if (model->Warm && model->Warm->StartKind == kWarmStartBoth && !qp) {
        log_printf(env, "LP warm-start: perform crossover with primal and dual starts\n");
        crossover = true;
      }
      crush = CrushedStart::None;
    } else if (crush == CrushedStart::Basis) {
      // Presolve frees the work area that may hold the basis: the starts are taken first.
      if (int rc = starts_from_basis(model, timer); rc != 0) return rc;
      crush = model_has_lp_start(model) ? CrushedStart::Starts : CrushedStart::None;
    }
  }
  if (param_int<kParUnscaledVio>(env) == -2) param_int<kParUnscaledVio>(env) = -1;
  if (crossover && qp) {
    // The primal start's statuses start the quadratic simplex on the road below.
    if (int rc = qpsplx_offer_point(model, model->Warm->Values); rc != 0) return rc;
    crossover = false;
  }
  if (crossover) {
    if (int rc = crossover_run(model, 1, timer); rc != 0) return rc;
    if (model->Status != 2) st->ObjVal = model->Data->ObjSense * 1e100;
    return 0;
  }

  // Crossed bounds are the simplex's to report, with their certificate.
  bool presolve = param_int<kParPresolve>(env) != 0 && !noPresolve && !crossed_bounds(model->Data);
  if (qp) {
    // The quadratic road: presolve's last word on a QP is its convexity test.
    if (presolve)
      if (int rc = qp_convexity(model, timer); rc != 0) return rc;
    work_release(&model->Simplex);
    if (int rc = qpsplx_optimize(model, -1, QpStart{}, timer); rc != 0) return rc;
    if (model->Status != 2) st->ObjVal = model->Data->ObjSense * 1e100;
    return 0;
  }
  // A symmetric LP is solved as its reduced LP, whose solution is expanded and crossed over.
  if (int taken = 0, rc = crush == CrushedStart::None ? barsymm_solve(model, method, timer, &taken) : 0; rc != 0 || taken)
    return rc;
  // Dualising needs presolve; PreDual 1 solves the dual without presolving the model.
  int predual = presolve && crush == CrushedStart::None && sopt_predual_allowed(model) ? sopt_predual_mode(model) : 0;
  for (;;) {
    int pstatus = kNoPresolve;
    bool plain = false;  // presolve ran and left the model as it was
    SolverModel* dual = nullptr;
    if (predual == 1) {
      if (int rc = sopt_predual_decide(model, predual, model->Data, timer, &dual); rc != 0) return rc;
    } else if (presolve) {
      if (int rc = predual == 2 ? sopt_concurrent_predual(model, &pstatus, timer, &dual)
                                : sopt_lp_presolve(model, &pstatus, timer);
          rc != 0)
        return rc;
      if (pstatus == 0 && !presolve_pays(model)) pstatus = kNoPresolve, plain = true;
      if (pstatus >= 3 && pstatus <= 5 && param_int<kParInfUnbdInfo>(env) == 1) pstatus = kNoPresolve;
    }
    if (predual == -1 && ((pstatus == 0 && model->Presolved) || plain)) {
      const ModelData* D = pstatus == 0 ? model->Presolved->Data : model->Data;
      if (int rc = sopt_predual_decide(model, predual, D, timer, &dual); rc != 0) return rc;
    }
    if (dual) {
      discard_presolve(model);
      bool again = false;
      if (int rc = sopt_dualised_solve(model, dual, timer, &again); rc != 0) return rc;
      if (!again) break;
      // The model's own solve gives its verdict.
      presolve = false;
      predual = 0;
      continue;
    }
    if (pstatus == kNoPresolve) discard_presolve(model);
    if (pstatus != kNoPresolve && pstatus != 0) {
      // Presolve decided the model without a solution to report.
      model->Status = pstatus;
      st->IterCount = 0;
      st->ObjVal = model->Data->ObjSense * 1e100;
      attributes_bind_simplex_results(model);
      return 0;
    }
    if (pstatus == 0) {
      const bool crushed = crush == CrushedStart::Starts && model->Presolved;
      if (crushed)
        if (int rc = sopt_lp_crush_starts(model, model->Presolved); rc != 0) return rc;
      bool again = false;
      if (int rc = solve_presolved(model, timer, &again, crushed); rc != 0) return rc;
      if (!again) break;
      // The presolved model did not end optimal: its verdict comes from the model itself.
      presolve = false;
      continue;
    }
    int rc = 0;
    if (crush == CrushedStart::Starts && model_has_primal_dual_start(model)) {
      // Presolve kept no model to carry the starts into: crossover on the model.
      log_printf(env, "LP warm-start: perform crossover with primal and dual starts\n");
      rc = crossover_run(model, 1, timer);
      crush = CrushedStart::None;
    } else {
      rc = run_method(model, timer);
    }
    if (rc == 100001) {
      // A singular warm basis: start again from scratch.
      work_release(&model->Simplex);
      continue;
    }
    if (rc != 0) return rc;
    break;
  }
  if (model->Status != 2) st->ObjVal = model->Data->ObjSense * 1e100;
  return 0;
}

// The work-area build found a column whose bounds leave it no finite value.
bool bad_bounds_decided(const SolverModel* model) {
  const SimplexWork* w = work_model_simplex(model);
  if (!w || w->StatusIndex < 0 || w->StatusIndex >= w->Cols) return false;
  const int j = w->StatusIndex;
  return w->Lower[j] >= w->InfBound || w->Upper[j] <= -w->InfBound;
}

}  // namespace

int sopt_confirm_infeasible(SolverModel* model, WorkTimer* timer) {
  SimplexWork* w = work_model_simplex(model);
  if (model->Status != kStatusInfeasible || !w || w->Status != kStatusInfeasible) return 0;
  int holds = 0;
  if (int rc = soptadv_farkas_holds(model, &holds); rc != 0) return rc == QRX_ERROR_DATA_NOT_AVAILABLE ? 0 : rc;
  if (holds) return 0;
  // The proof row does not prove: the primal simplex continues from the basis at hand
  // and decides afresh.
  SolveStats* st = model->Stats;
  const double before = st ? st->IterCount : 0;
  model->Status = kStatusLoaded;
  if (int rc = sopt_simplex_run(model, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timer); rc != 0)
    return rc;
  st = model->Stats;
  st->IterCount += before;
  if (model->Status == kStatusInfeasible && model->Simplex) {
    const int rc = soptadv_farkas_holds(model, &holds);
    if (rc != 0 && rc != QRX_ERROR_DATA_NOT_AVAILABLE) return rc;
    if (rc == 0 && !holds) {
      // The second verdict's row proves nothing either: numerical trouble, not a
      // verdict.
      model->Status = work_model_simplex(model)->Status = kStatusNumeric;
    }
  }
  if (model->Status != kStatusOptimal) st->ObjVal = model->Data->ObjSense * 1e100;
  return 0;
}

namespace {

// The dual simplex proves an improving ray, not a feasible point: unbounded needs both.
// A copy of the model without objective, solved by the same road, decides: feasible
// keeps UNBOUNDED; infeasible gives INFEASIBLE with the copy's Farkas certificate;
// anything else (a limit) gives INF_OR_UNBD.
int confirm_unbounded(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  EnvBuffer<double> obj, lb, ub, rhs, val;
  EnvBuffer<std::int64_t> beg;
  EnvBuffer<int> len, ind;
  EnvBuffer<char> sense;
  const std::int64_t nnz = n > 0 ? d->ColStart[n - 1] + d->ColLen[n - 1] : 0;
  if (!obj.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !lb.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !ub.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !rhs.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !sense.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !beg.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !len.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !ind.alloc_zeroed(env, static_cast<std::size_t>(nnz) + 1) ||
      !val.alloc_zeroed(env, static_cast<std::size_t>(nnz) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  attrget_lb(model, 0, n, nullptr, lb.data());
  attrget_ub(model, 0, n, nullptr, ub.data());
  attrget_rhs(model, 0, m, nullptr, rhs.data());
  attrget_columns(d, beg.data(), len.data(), ind.data(), val.data());
  for (int i = 0; i < m; ++i) sense[static_cast<std::size_t>(i)] = d->Sense[i];
  SolverModel* copy = nullptr;
  if (int rc = model_load_quiet(env, &copy, 1, 0, "feasibility", n, m, 1, 0.0, obj.data(), sense.data(), rhs.data(),
                                beg.data(), len.data(), ind.data(), val.data(), lb.data(), ub.data(), nullptr, 0,
                                nullptr, nullptr, nullptr, nullptr, nullptr, 0);
      rc != 0)
    return rc;
  struct Free {
    SolverModel** m;
    ~Free() { model_free(m); }
  } release{&copy};
  if (int rc = querycb_inherit_callbacks(env, copy->Env, copy); rc != 0) return rc;
  param_int<kParOutputFlag>(copy->Env) = -1;
  param_int<kParMethod>(copy->Env) = 1;
  if (int rc = sopt_simplex_run(copy, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timer); rc != 0)
    return rc;
  if (int rc = sopt_confirm_infeasible(copy, timer); rc != 0) return rc;
  if (copy->Stats) model->Stats->IterCount += copy->Stats->IterCount;
  if (copy->Status == kStatusOptimal) return 0;
  if (copy->Status != kStatusInfeasible) {
    model->Status = kStatusInfOrUnbd;
    return 0;
  }
  model->Status = kStatusInfeasible;
  // The copy has the model's rows and bounds: its certificate is the model's.
  SolveStats* st = model->Stats;
  auto* y = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(m) + 1, sizeof(double)));
  if (!y) return QRX_ERROR_OUT_OF_MEMORY;
  int kind = 0;
  double proof = 0;
  if (soptadv_farkas(copy, &kind, y, &proof) != 0) {
    malloc_free(env, y);
    return 0;  // no certificate at hand: the getters answer 10005
  }
  malloc_free(env, st->FarkasDual);
  st->FarkasDual = y;
  st->FarkasProof = proof;
  return 0;
}

}  // namespace

int sopt_lp_optimize(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  int rc;
  {
    SavedParams saved(env);
    rc = solve_body(model, timer);
  }
  if (rc != 0) return rc;
  if (model->Status < 0) model->Status = kStatusNumeric;  // a run that ended on an internal state
  if (int rc = sopt_confirm_infeasible(model, timer); rc != 0) return rc;
  // The primal finds its ray from a feasible basis: only the dual's verdict needs the
  // feasible point confirmed.
  const SimplexWork* w = work_model_simplex(model);
  const bool primalFeasible = w && w->Side == 0 && w->InfeasCount == 0 && (w->PrimalPricingD || w->PrimalPricingQ);
  if (model->Status == kStatusUnbounded && !bad_bounds_decided(model) && !primalFeasible &&
      !misc_model_is_qp(model))
    if (int rc = confirm_unbounded(model, timer); rc != 0) return rc;
  if (model->Status == 4 && misc_model_objective_bounded(model)) model->Status = 3;
  // A MIP's root relaxation leaves the closing lines to the node log.
  const bool root_relaxation = prep_env_root_relaxation(env) != 0;
  if (!root_relaxation) close_solve(model, timer);
  attributes_bind_simplex_results(model);
  if (root_relaxation || env->ConcurrentMark != 0 || env->NoLpSummary != 0) return 0;
  return sopt_log_status(model, timer);
}
