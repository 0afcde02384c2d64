#include "solve/concurrent.h"

#include "lp/sopt.h"
#include "model/attributes.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/param.h"

namespace {
constexpr int kRowMethod = param_row("Method");
}  // namespace

int concurrent_lp(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  // The user's concurrent environments must each name a simplex or barrier method.
  for (int k = 0; k < model->NumConcurrentEnvs; ++k) {
    const SolverEnv* ce = model->ConcurrentEnvs ? model->ConcurrentEnvs[k] : nullptr;
    if (!ce) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Concurrent environment %d missing", k);
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    const int m = param_int<kRowMethod>(ce);
    if (m < 0 || m > 2) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1,
                    "Concurrent sub-algorithm must be simplex or barrier");
      return QRX_ERROR_INVALID_ARGUMENT;
    }
  }
  // Solving alone: dual simplex, no concurrent log lines. The dispatcher restores Method.
  param_int<kRowMethod>(env) = 1;
  const int rc = sopt_lp_optimize(model, timer);
  attributes_bind_simplex_results(model);
  return rc;
}

int concurrent_mip(SolverModel* model, WorkTimer*) {
  errors_printf(model->Env, QRX_ERROR_NOT_SUPPORTED, 1,
                "Concurrent MIP optimization is not available in this build");
  return QRX_ERROR_NOT_SUPPORTED;
}
