// Entry of the local nonlinear solver: method choice, result judgement against
// Cutoff and the violation measures, and the hand-over to the solution record.
#include "barrier/nlp.h"

#include <algorithm>
#include <cstdint>

#include "barrier/ipopt.h"
#include "barrier/nlbarsolve.h"
#include "barrier/nlpapi.h"
#include "barrier/nlpdata.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "model/savedsols.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowNlpAlg = param_row("QUOR_PAR_NLPALG");
// Cutoff is in the minimisation form while a solve runs (the optimize entry turns it).
constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
// QUOR_PAR_NLPALG values.
constexpr int kAlgNone = 0;
constexpr int kAlgInteriorPoint = 1;
constexpr int kAlgExternal = 2;
// Most nonzeros the solver's 32-bit positions address.
constexpr std::int64_t kNlpMaxNonzeros = 2000000000;
constexpr double kNoObjective = 1e100;

// Sums in 64 bits because the total is compared with a limit just under the largest int and may
// itself lie beyond that range.
std::int64_t nonzeros(const ModelData* d) {
  std::int64_t nz = 0;
  for (int j = 0; j < d->NumVars; ++j) nz += d->ColLen[j];
  return nz;
}

}  // namespace

// Both outputs start at 1e100, so an early return on failed memory leaves values that no sensible
// tolerance accepts. The measures are absolute, not scaled by the size of a row or bound.
int nlp_solution_violations(const SolverModel* model, const double* x, double* constr_vio, double* bound_vio) {
  SolverEnv* env = model->Env;
  *constr_vio = *bound_vio = kNoObjective;
  int n = 0, m = 0;
  // The first call asks for the two counts alone, which size the buffers; the second call below
  // fills them.
  nlpapi_get_problem(model, &n, nullptr, nullptr, &m, nullptr, nullptr, nullptr, nullptr);
  EnvBuffer<double> lb, ub, lo, up, g;
  // The extra element keeps each request nonzero, for instance when the model has no constraints.
  if (!lb.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !ub.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !lo.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !up.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !g.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  nlpapi_get_problem(model, nullptr, lb.data(), ub.data(), nullptr, lo.data(), up.data(), nullptr, nullptr);
  nlpapi_constraint_values(model, m, n, x, g.data());
  double cv = 0, bv = 0;
  // Starting from 0 makes a satisfied row count as 0. With lo = -1e30, up = 4 and g = 4.5 the
  // candidates are 0, about -1e30 and 0.5, so cv becomes 0.5; an infinite side never wins.
  for (int i = 0; i < m; ++i) cv = std::max({cv, lo[i] - g[i], g[i] - up[i]});
  for (int j = 0; j < n; ++j) bv = std::max({bv, lb[j] - x[j], x[j] - ub[j]});
  *constr_vio = cv;
  *bound_vio = bv;
  return 0;
}

int nlp_solve(SolverModel* model, int* status, double* x, double* objective, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  // The early refusals here and below return before status and objective are written, so the
  // caller must have initialised both.
  if (d->NumIntVars > 0 || d->NumSOS > 0) {
    log_printf(env, "NLP: Model must be continuous\n");
    return kNlpCannotHandle;
  }
  if (nonzeros(d) > kNlpMaxNonzeros) {
    log_printf(env, "NLP: Cannot handle >2B NZ\n");
    return kNlpCannotHandle;
  }
  const int alg = param_int<kRowNlpAlg>(env);
  log_printf(env, "NLP: solve start, method=%d\n", alg);
  *objective = kNoObjective;
  *status = kStatusNumeric;
  const double t0 = malloc_wallclock();
  int rc = 0;
  bool ran = false;
  // ran separates a method that worked and perhaps failed from one that never began. An unknown
  // method number enters neither branch and so leaves ran false.
  if (alg == kAlgInteriorPoint) {
    rc = nlbarsolve_main_loop(model, status, x, objective, timer);
    ran = rc != kNlpNotStarted && rc != kNlpCannotHandle;
  } else if (alg == kAlgExternal) {
    rc = ipopt_solve_unavailable();
    ran = rc != kNlpSlotUnavailable;
  }
  // Every case without a run is folded into the one code kNlpCannotHandle, which
  // nlp_optimize_local turns into a normal result instead of an error.
  if (alg == kAlgNone || !ran) {
    *status = kStatusNumeric;
    log_printf(env, "NLP: solve end, error=%d status=%d time=%.2fs\n", kNlpCannotHandle, *status,
               malloc_wallclock() - t0);
    return kNlpCannotHandle;
  }
  log_printf(env, "NLP: solve end, error=%d status=%d time=%.2fs\n", rc, *status, malloc_wallclock() - t0);
  // An error from a method that did run goes back unjudged, with the status and objective it left.
  if (rc != 0) return rc;
  if (*status == kStatusSuboptimal) {
    // Both sides are in minimisation form, so larger is worse. With Cutoff 10 and objective 12.5
    // the status becomes kStatusCutoff and the objective 1e100, which stops the caller from
    // storing x.
    if (*objective > param_dbl<kRowCutoff>(env)) {
      log_printf(env, "NLP: Cutoff, obj %.6e\n", *objective);
      *status = kStatusCutoff;
      *objective = kNoObjective;
      return 0;
    }
    if (*objective < kNoObjective) {
      double vio = 0, cv = 0, bv = 0;
      // The violations are measured on the model and again in the solver's own view. They only
      // choose the log message: status, objective and x stay as they are even above the tolerance.
      if (int e = quality_violations(model, x, 0, &vio, nullptr); e != 0) return e;
      if (int e = nlp_solution_violations(model, x, &cv, &bv); e != 0) return e;
      log_printf(env, "NLP: violation=%.6e  nlpconstrvio=%.6e  nlpbndvio=%.6e\n", vio, cv, bv);
      const double tol = param_dbl<kRowFeasTol>(env);
      if (vio <= tol && cv <= tol && bv <= tol)
        log_printf(env, "NLP: Success, obj %.6e\n", *objective);
      else
        log_printf(env, "NLP: Success, but solution has violations\n");
      return 0;
    }
  }
  // Reached by any other status, and by a suboptimal status without an objective. The return code
  // is still 0, since the outcome is carried by status.
  log_printf(env, "NLP: Fail, obj %.6e\n", *objective);
  return 0;
}

int nlp_optimize_local(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  if (!model->Saved) {
    if (int rc = savedsols_create(env, &model->Saved); rc != 0) return rc;
  }
  EnvBuffer<double> x;
  if (!x.alloc_zeroed(env, static_cast<std::size_t>(d->NumVars) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  int status = kStatusNumeric;
  double objective = kNoObjective;
  const int rc = nlp_solve(model, &status, x.data(), &objective, timer);
  // A model that cannot be handled still gets a stored status and a closing log line; other errors
  // leave before the record's Status is written.
  if (rc == kNlpCannotHandle)
    status = kStatusNumeric;
  else if (rc != 0)
    return rc;
  // A missing timer or a negative start gives a runtime of 0.
  const double runtime = timer && timer->start >= 0 ? malloc_wallclock() - timer->start : 0.0;
  const double work = timer ? timer->work / 1e9 : 0.0;
  SavedSolutionStore* rec = model->Saved;
  const int sense = d->ObjSense;
  // Cutoff is tested again because nlp_solve applies it only to the suboptimal status, while a run
  // ended by another status may also hand back a point.
  if (objective != kNoObjective && objective <= param_dbl<kRowCutoff>(env)) {
    // The list holds the point too, so that X and the pool attributes agree.
    if (int e = savedsols_add_solution(model, x.data(), nullptr); e != 0) return e;
    // The old vector is released first and the new pointer assigned directly, so a failed
    // allocation leaves X null and not dangling.
    malloc_free(env, rec->X);
    rec->X = static_cast<double*>(malloc_alloc(env, sizeof(double) * (static_cast<std::size_t>(d->NumVars) + 1)));
    if (!rec->X) return QRX_ERROR_OUT_OF_MEMORY;
    std::copy(x.data(), x.data() + d->NumVars, rec->X);
    // The sense factor undoes the minimisation form. For a maximisation (sense -1) an objective of
    // -42 is stored as 42 and the bounds as +1e100, meaning that a local solve proves no bound.
    rec->ObjVal = objective * sense;
    rec->ObjBound = rec->ObjBoundC = rec->PoolObjBound = -sense * kNoObjective;
    rec->SolCount = 1;
  }
  rec->Status = status;
  log_printf(env, "\n");
  if (status == kStatusSuboptimal) {
    log_printf(env, "Locally optimal solution found in %.2f seconds (%.2f work units)\n", runtime, work);
    log_printf(env, "Solution objective %.12e\n", objective);
    if (rec->SolCount > 0) {
      if (int e = quality_report_violations(model, rec->X, rec); e != 0) return e;
    }
  } else {
    log_printf(env, "Locally optimal solution not found in %.2f seconds (%.2f work units)\n", runtime, work);
  }
  return 0;
}
