// The distributed MIP driver and the helpers its worker phase shares.
#include "solve/csmip.h"

#include <cmath>

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/param.h"

namespace {

constexpr int kRowSeed = param_row("Seed");
constexpr int kRowMIPGap = param_row("MIPGap");
constexpr int kRowMIPGapAbs = param_row("MIPGapAbs");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowOptimalityTol = param_row("OptimalityTol");

// The gap test's smallest denominator: objectives near 0 are judged absolutely.
constexpr double kGapMinDenominator = 1e-6;
// Status OPTIMAL, as csmip_gap_reached answers when the gap is closed.
constexpr int kGapClosed = 2;

// The bound rounded up to offset + k * step once a tolerance is taken off; the bound
// itself without a step or when the rounding would lower it.
double round_bound_to_step(SolverEnv* env, double b, double step, double offset) {
  if (step <= 0.0) return b;
  const double tol = std::max({step * param_dbl<kRowIntFeasTol>(env), 1e-6 * (1.0 + std::fabs(b)),
                               param_dbl<kRowOptimalityTol>(env)});
  const double r = offset + std::ceil((b - tol - offset) / step) * step;
  return r < b ? b : r;
}

}  // namespace

int csmip_digit_count(double x) { return static_cast<int>(std::ceil(std::log(x) / std::log(10.0) + 1e-10)); }

int csmip_gap_reached(SolverModel* model, double step, double offset, double z, double b) {
  SolverEnv* env = model->Env;
  const double r = round_bound_to_step(env, b, step, offset);
  const double gap = param_dbl<kRowMIPGap>(env);
  if (gap > 0.0 && z < 1e100) {
    const double d = std::fabs(z) > kGapMinDenominator ? std::fabs(z) : kGapMinDenominator;
    if (gap > std::fabs(z - r) / d) return kGapClosed;
  }
  const double gapAbs = param_dbl<kRowMIPGapAbs>(env);
  if (gapAbs > 0.0 && gapAbs > z - r) return kGapClosed;
  return 0;
}

int csmip_reset_worker_params(SolverEnv* env) {
  if (int rc = param_set_int_core(env, "DistributedMIPJobs", 0, 1); rc != 0) return rc;
  if (int rc = param_set_int_core(env, "ConcurrentJobs", 0, 1); rc != 0) return rc;
  if (int rc = param_set_int_core(env, "PoolSearchMode", 0, 1); rc != 0) return rc;
  for (const char* name : {"TimeLimit", "WorkLimit", "NodeLimit", "IterationLimit", "NodefileStart"})
    if (int rc = param_set_dbl_core(env, name, 1e100, 1); rc != 0) return rc;
  return param_set_int_core(env, "OutputFlag", 0, 1);
}

int csmip_init_worker_params(SolverEnv* worker, SolverEnv* master, int job, int mode) {
  if (int rc = QRXcopyparams(worker, master); rc != 0) return rc;
  if (int rc = csmip_reset_worker_params(worker); rc != 0) return rc;
  if (int rc = param_set_int_core(worker, "Seed", param_int<kRowSeed>(master) + job, 1); rc != 0) return rc;
  if (mode == kCsmipDistributed) return param_set_int_core(worker, "QUOR_PAR_DISTRIBUTED", 1, 1);
  return 0;
}

void csmip_pick_progress_line(double, SolverModel* const*, int, double*, int* kind, double* nodeObj, int* depth,
                              int* intInf) {
  *kind = -1;
  *nodeObj = -1e100;
  *depth = -1;
  *intInf = -1;
}

int csmip_progress_callback(SolverModel*, void*, int, void*) { return 0; }

int csmip_optimize(SolverModel* model, WorkTimer*, int mode) {
  errors_printf(model->Env, QRX_ERROR_NOT_SUPPORTED, 1, "%s is not available in this build",
                mode == kCsmipConcurrent ? "Distributed concurrent MIP optimization"
                                         : "Distributed MIP optimization");
  return QRX_ERROR_NOT_SUPPORTED;
}

int csmip_optimize_concurrent(SolverModel* model, WorkTimer* timer) {
  return csmip_optimize(model, timer, kCsmipConcurrent);
}

int csmip_optimize_distributed(SolverModel* model, WorkTimer* timer) {
  return csmip_optimize(model, timer, kCsmipDistributed);
}
