// The planning steps of a distributed MIP run and the small helpers the driver and the
// worker phase share: job settings (the special job among them), the start
// distribution, the ramp-up limit, the best-instance choice, the closing status, the
// gap test and the digit count. None of them touches a job.
#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/param.h"
#include "runtime/status.h"
#include "solve/csconcurrent.h"
#include "solve/csmip.h"

namespace {

constexpr int kRowSeed = param_row("Seed");
constexpr int kRowMIPGap = param_row("MIPGap");
constexpr int kRowMIPGapAbs = param_row("MIPGapAbs");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowOptimalityTol = param_row("OptimalityTol");

// The gap test's smallest denominator: objectives near 0 are judged absolutely.
constexpr double kGapMinDenominator = 1e-6;
// Node-store bounds closer than this tie in the best-instance choice.
constexpr double kBoundTieTol = 1e-10;
// The special job needs this many jobs: with fewer, every job runs the master's settings.
constexpr int kSpecialJobMinJobs = 6;
// The special job's ramp-up node budget.
constexpr double kSpecialJobNodeLimit = 300;
// What a ramp-up straggler may take beyond the majority's stop: raw work units or seconds.
constexpr double kRampUpExtraWork = 1e11;
constexpr double kRampUpExtraSeconds = 100;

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
    if (gap > std::fabs(z - r) / d) return kStatusOptimal;
  }
  const double gapAbs = param_dbl<kRowMIPGapAbs>(env);
  if (gapAbs > 0.0 && gapAbs > z - r) return kStatusOptimal;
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
  if (int rc = csconcurrent_copy_job_params(worker, master); rc != 0) return rc;
  if (int rc = csmip_reset_worker_params(worker); rc != 0) return rc;
  if (int rc = param_set_int_core(worker, "Seed", param_int<kRowSeed>(master) + job, 1); rc != 0) return rc;
  if (mode == kCsmipDistributed) return param_set_int_core(worker, "QUOR_PAR_DISTRIBUTED", 1, 1);
  return 0;
}

// ---- Planning steps ----

int csmip_job_kind(int mode, int hasConcurrentEnvs, int n, int i) {
  if (mode == kCsmipConcurrent && hasConcurrentEnvs) return kCsmipJobConcurrentEnv;
  if (n >= kSpecialJobMinJobs && i == n - 1) return kCsmipJobSpecial;
  return kCsmipJobOrdinary;
}

int csmip_setup_job_params(SolverEnv* job, SolverEnv* master, SolverEnv* concurrentEnv, int kind, int i, int mode) {
  if (kind == kCsmipJobConcurrentEnv) {
    // A missing concurrent environment gives the default settings of its position.
    if (concurrentEnv) {
      if (int rc = csconcurrent_copy_job_params(job, concurrentEnv); rc != 0) return rc;
    }
    return csmip_reset_worker_params(job);
  }
  if (int rc = csmip_init_worker_params(job, master, i, mode); rc != 0) return rc;
  if (kind != kCsmipJobSpecial) return 0;
  if (int rc = param_set_int_core(job, "Cuts", 2, 1); rc != 0) return rc;
  if (int rc = param_set_int_core(job, "CutPasses", 20, 1); rc != 0) return rc;
  if (int rc = param_set_int_core(job, "Presolve", 2, 1); rc != 0) return rc;
  if (int rc = param_set_int_core(job, "VarBranch", 1, 1); rc != 0) return rc;
  if (mode == kCsmipDistributed) return param_set_dbl_core(job, "NodeLimit", kSpecialJobNodeLimit, 1);
  return 0;
}

int csmip_plan_starts(int count, int n, CsmipStartAssign* out) {
  int m = 0;
  if (count <= 0 || n <= 0) return 0;
  for (int s = 0; s < count; ++s) out[m++] = CsmipStartAssign{s % n, s, s / n};
  // More jobs than starts: the jobs after the first count + 1 cycle through the starts
  // and one job without a start.
  for (int w = count + 1; w < n; ++w) {
    const int s = w % (count + 1);
    if (s != count) out[m++] = CsmipStartAssign{w, s, -1};
  }
  return m;
}

double csmip_rampup_limit(const double* stopTimes, int n, int distMode) {
  const int h = (n + 2) / 2;
  int f = 0;
  for (int j = 0; j < n; ++j) f += stopTimes[j] < 1e100;
  if (f < h) return 1e100;
  // The h-th smallest stop time: the one with exactly h - 1 before it (ties by index).
  double hth = 1e100;
  for (int j = 0; j < n; ++j) {
    if (stopTimes[j] >= 1e100) continue;
    int before = 0;
    for (int k = 0; k < n; ++k)
      before += stopTimes[k] < stopTimes[j] || (stopTimes[k] == stopTimes[j] && k < j);
    if (before == h - 1) hth = stopTimes[j];
  }
  return hth + (distMode == 0 ? kRampUpExtraWork : kRampUpExtraSeconds);
}

int csmip_best_instance(int n, const double* storeBound, const int* cuts, const double* stopTime, double limit,
                        int special) {
  int best = -1;
  for (int j = 0; j < n; ++j) {
    if (j == special || stopTime[j] > limit) continue;
    if (best < 0) {
      best = j;
    } else if (std::fabs(storeBound[j] - storeBound[best]) <= kBoundTieTol) {
      if (cuts[j] < cuts[best]) best = j;
    } else if (storeBound[j] > storeBound[best]) {
      best = j;
    }
  }
  return best;
}

int csmip_final_status(int runStatus, int jobStatus, int gapClosed) {
  int s = runStatus;
  if (s != kStatusWorkLimit && s != kStatusNodeLimit && s != kStatusTimeLimit && s != kStatusInterrupted)
    s = jobStatus;
  if (gapClosed) s = kStatusOptimal;
  return s;
}

