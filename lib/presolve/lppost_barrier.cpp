// Postsolve of a barrier result into the model's BarrierResult.
#include "presolve/lppost_barrier.h"
#include "runtime/status.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "model/lifecycle.h"
#include "model/model.h"
#include "model/scaling.h"
#include "presolve/lppost_dual.h"
#include "presolve/preplog.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "simplex/work.h"

namespace {

// Carries the result of a barrier run on the presolved model over to the outer model: first the
// scalars, then the statuses that need no vectors, then fresh vectors filled by unscaling and the
// dual postsolve, and last a check of the point against the user's data. Every return goes through
// one closing step that publishes the status and frees the presolved model and the presolve state,
// so neither may be read after it.
constexpr int kParDualReductions = param_row("DualReductions");
constexpr int kParFeasibilityTol = param_row("FeasibilityTol");

// Largest bound or row violation of the postsolved point (slacks in the user's form:
// rhs - A x for every sense).
double largest_violation(const ModelData* d, const double* x, const double* s) {
  double v = 0;
  for (int j = 0; j < d->NumVars; ++j) v = std::max({v, d->Lb[j] - x[j], x[j] - d->Ub[j]});
  for (int i = 0; i < d->NumConstrs; ++i) {
    const char c = d->Sense[i];
    // The slack is rhs - A x, so a '<' row is violated by a negative slack and a '>' row by a
    // positive one: rhs 5 with activity 3 violates '>' by 2.
    v = std::max(v, c == '=' ? std::fabs(s[i]) : c == '<' ? -s[i] : s[i]);
  }
  return v;
}

// 1 / min(1, smallest column factor) of the presolved data: the scaled run's residuals
// may be that much larger in the user's units.
double scale_allowance(SolverModel* P) {
  const ModelData* d = P ? scale_target(P) : nullptr;
  if (!d || !d->ColScale) return 1.0;
  // Starting at 1 keeps factors above 1 from pushing the allowance below 1; a smallest factor of
  // 0.01 gives 100.
  double lo = 1.0;
  for (int j = 0; j < d->NumVars; ++j) lo = std::min(lo, d->ColScale[j]);
  return lo > 0 ? 1.0 / lo : 1.0;
}

}  // namespace

int lppost_uncrush_barrier_solution(SolverModel* model, WorkTimer* /*timer*/) {
  SolverEnv* env = model->Env;
  SolverModel* P = model->Presolved;
  BarrierResult* r = model->Barrier;
  auto finish = [&](int rc) {
    if (r) model->Status = r->Status;
    model_free(&model->Presolved);
    preputil_free_presolve_state(env, &model->Presolve);
    return rc;
  };
  if (!r) return finish(0);
  const BarrierResult* pr = P ? P->Barrier : nullptr;
  if (P) {
    if (!pr) return finish(0);
    r->Status = pr->Status;
    r->Iterations = pr->Iterations;
    r->ObjPrimal = pr->ObjPrimal;
    r->ObjDual = pr->ObjDual;
    r->ResPrimal = pr->ResPrimal;
    r->ResDual = pr->ResDual;
    r->Threads = pr->Threads;
    const int s = r->Status;
    if (s >= kStatusInfeasible && s <= kStatusUnbounded) {
      if (param_int<kParDualReductions>(env) != 0) r->Status = kStatusInfOrUnbd;
      return finish(0);
    }
    if (s == kStatusCutoff || s == kStatusNumeric) return finish(0);
    if (!pr->X || !pr->Slack || !pr->RC || !pr->Pi) return finish(0);
  } else if (model->Presolve) {
    r->Status = kStatusOptimal;
    // With nothing left to solve, both objectives equal the constant; ObjSense -1 turns a constant
    // of -5 into 5.
    r->ObjPrimal = r->ObjDual = model->Data->ObjSense * preplog_model_presolve(model)->obj_constant;
  } else {
    return finish(0);
  }

  const PresolveState* st = preplog_model_presolve(model);
  work_release(&model->Simplex);
  // The postsolve writes working columns and rows while the later check reads the user's, so the
  // vectors must hold the larger count of each.
  const int n = std::max(st->work_cols, model->Data->NumVars), m = std::max(st->work_rows, model->Data->NumConstrs);
  for (double* v : {r->X, r->Slack, r->Pi, r->RC}) malloc_free(env, v);
  // Cleared before allocating, so that the clean-up after a failed allocation meets no pointer
  // already freed.
  r->X = r->Slack = r->Pi = r->RC = nullptr;
  for (double** v : {&r->X, &r->RC})
    *v = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(n) + 1, sizeof(double)));
  for (double** v : {&r->Slack, &r->Pi})
    *v = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(m) + 1, sizeof(double)));
  EnvBuffer<double> zero;
  if (!r->X || !r->RC || !r->Slack || !r->Pi || !zero.alloc_zeroed(env, 1)) {
    // Saved across the clear because finish copies r->Status into the model.
    const int status = r->Status;
    model_clear_barrier_result(env, r);
    r->Status = status;
    return finish(QRX_ERROR_OUT_OF_MEMORY);
  }
  // The presolved run's vectors are in its scaled space with minimisation duals.
  if (pr) {
    utility_solution_to_user(P, pr->X, pr->Slack, pr->RC, pr->Pi);
    utility_negate_constr_vector(P, pr->Pi);
  }
  const int rc = lppost_uncrush_duals(model, pr ? pr->X : zero.data(), pr ? pr->Slack : zero.data(),
                                      pr ? pr->RC : zero.data(), pr ? pr->Pi : zero.data(), r->X, r->Slack, r->RC,
                                      r->Pi);
  if (rc != 0) {
    // No vectors rather than wrong ones.
    for (double* v : {r->X, r->Slack, r->Pi, r->RC}) malloc_free(env, v);
    r->X = r->Slack = r->Pi = r->RC = nullptr;
    // Missing dual information is not an error for the caller: status and objectives stay, only
    // the vectors are absent.
    return finish(rc == QRX_ERROR_DATA_NOT_AVAILABLE ? 0 : rc);
  }
  if (r->Status == kStatusOptimal) {
    const double tol = std::max(pr ? pr->ResPrimal : 0.0, param_dbl<kParFeasibilityTol>(env));
    // With tol 1e-6 the limit is 0.01; a smallest column factor of 1e-5 raises it to 0.1. P is
    // still alive here because finish has not run.
    if (largest_violation(model->Data, r->X, r->Slack) > std::max(1e4, scale_allowance(P)) * tol)
      r->Status = kStatusSuboptimal;
  }
  return finish(0);
}
