// Mapping of a dualised model's result to its primal: the status and objective figures
// first, then, when the dual has vectors, the four primal vectors built in temporaries
// and installed only when all were had, so that a refused allocation leaves the
// primal's previous vectors in place.
#include "presolve/lppost_dualmodel.h"

#include <algorithm>
#include <cstddef>

#include "model/lifecycle.h"
#include "model/model.h"
#include "model/scaling.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kParInfBound = param_row("QUOR_PAR_INFBOUND");

// A dual that proves infeasibility leaves the primal infeasible or unbounded; an
// unbounded dual proves the primal infeasible.
int primal_status(int dualStatus) {
  if (dualStatus == kStatusInfeasible) return kStatusInfOrUnbd;
  if (dualStatus == kStatusUnbounded) return kStatusInfeasible;
  return dualStatus;
}

// The dual's four vectors, copied and rescaled to the user's units, with the row duals
// in the simplex's sign (-lambda).
struct DualVectors {
  EnvBuffer<double> x, slack, rc, pi;
};

[[nodiscard]] int read_dual(SolverModel* dual, bool mapped, DualVectors* v) {
  SolverEnv* env = dual->Env;
  const BarrierResult* r = dual->Barrier;
  const auto n = static_cast<std::size_t>(dual->Data->NumVars), m = static_cast<std::size_t>(dual->Data->NumConstrs);
  if (!v->x.alloc_zeroed(env, n + 1) || !v->rc.alloc_zeroed(env, n + 1) || !v->slack.alloc_zeroed(env, m + 1) ||
      !v->pi.alloc_zeroed(env, m + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  std::copy(r->X, r->X + n, v->x.data());
  std::copy(r->RC, r->RC + n, v->rc.data());
  std::copy(r->Slack, r->Slack + m, v->slack.data());
  std::copy(r->Pi, r->Pi + m, v->pi.data());
  utility_solution_to_user(dual, v->x.data(), v->slack.data(), v->rc.data(), v->pi.data());
  // The raw form holds minimisation duals, the finished form their negation.
  if (!mapped)
    for (std::size_t i = 0; i < m; ++i) v->pi[i] = -v->pi[i];
  return 0;
}

int map_back(SolverModel* dual, SolverModel* primal, bool mapped) {
  SolverEnv* env = primal->Env;
  if (!primal->Barrier) {
    primal->Barrier = static_cast<BarrierResult*>(malloc_calloc(env, 1, sizeof(BarrierResult)));
    if (!primal->Barrier) return QRX_ERROR_OUT_OF_MEMORY;
    model_clear_barrier_result(env, primal->Barrier);
  }
  BarrierResult* r = primal->Barrier;
  const BarrierResult* dr = dual->Barrier;
  if (!dr) {
    r->Status = primal_status(dual->Status);
    return 0;
  }
  r->Status = primal_status(dr->Status);
  r->ObjPrimal = dr->ObjDual;
  r->ObjDual = dr->ObjPrimal;
  r->Iterations = dr->Iterations;
  if (!dr->X || !dr->Slack || !dr->RC || !dr->Pi) return 0;

  const ModelData* p = primal->Data;
  const ModelData* dd = dual->Data;
  const int n = p->NumVars, m = p->NumConstrs;
  const double inf = param_dbl<kParInfBound>(env);
  int bounded = 0;
  for (int j = 0; j < n; ++j)
    if (p->Ub[j] < inf) ++bounded;
  // Columns of the dual before its row duals: none for the LP dual, the copies of the
  // primal variables or the cone members for the others.
  const int lead = dd->NumVars - m - bounded;
  if (dd->NumConstrs != n || lead < 0) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1,
                  "Dual model of %d rows and %d columns does not fit a model of %d columns, %d rows and %d "
                  "finite upper bounds",
                  dd->NumConstrs, dd->NumVars, n, m, bounded);
    return QRX_ERROR_INVALID_ARGUMENT;
  }

  DualVectors v;
  if (int rc = read_dual(dual, mapped, &v); rc != 0) return rc;
  // The new vectors, handed to the result record only when all four were had.
  const auto un = static_cast<std::size_t>(n) + 1, um = static_cast<std::size_t>(m) + 1;
  double* x = static_cast<double*>(malloc_calloc(env, un, sizeof(double)));
  double* d = static_cast<double*>(malloc_calloc(env, un, sizeof(double)));
  double* s = static_cast<double*>(malloc_calloc(env, um, sizeof(double)));
  double* y = static_cast<double*>(malloc_calloc(env, um, sizeof(double)));
  if (!x || !d || !s || !y) {
    for (double* q : {x, d, s, y}) malloc_free(env, q);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  for (int j = 0; j < n; ++j) {
    const auto uj = static_cast<std::size_t>(j);
    x[j] = (p->Lb[j] > -inf ? p->Lb[j] : 0.0) + v.pi[uj];
    d[j] = v.slack[uj];
  }
  for (int i = 0; i < m; ++i) {
    const auto at = static_cast<std::size_t>(lead + i);
    y[i] = v.x[at];
    s[i] = p->Sense[i] == '=' ? 0.0 : v.rc[at];
  }
  std::size_t next = static_cast<std::size_t>(lead + m);
  for (int j = 0; j < n; ++j)
    if (p->Ub[j] < inf) d[j] -= v.x[next++];
  utility_flip_signs_by_sense(p, x, s, d, y);

  for (double* old : {r->X, r->Slack, r->RC, r->Pi}) malloc_free(env, old);
  r->X = x;
  r->Slack = s;
  r->RC = d;
  r->Pi = y;
  return 0;
}

}  // namespace

int lppost_dual_model_solution_to_primal(SolverModel* dual, SolverModel* primal) {
  return map_back(dual, primal, false);
}

int lppost_dual_model_solution_to_primal_mapped(SolverModel* dual, SolverModel* primal) {
  return map_back(dual, primal, true);
}
