// Termination and limit tests of a MIP search: whether it must stop, and with which
// status; the soft limits and improve-mode switches; the completion announcement.
// The tests read the state and write nothing; the callers store the status.
#include <algorithm>
#include <cmath>

#include "mip/boundset.h"
#include "mip/nodeset.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "mip/concurrent_mip.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/poll.h"
#include "runtime/timer.h"

namespace {
constexpr int kRowMIPGap = param_row("MIPGap");
constexpr int kRowMIPGapAbs = param_row("MIPGapAbs");
constexpr int kRowBestObjStop = param_row("BestObjStop");
constexpr int kRowBestBdStop = param_row("BestBdStop");
constexpr int kRowNodeLimit = param_row("NodeLimit");
constexpr int kRowIterationLimit = param_row("IterationLimit");
constexpr int kRowSolutionLimit = param_row("SolutionLimit");
constexpr int kRowImproveStartGap = param_row("ImproveStartGap");
constexpr int kRowImproveStartNodes = param_row("ImproveStartNodes");
constexpr int kRowImproveStartTime = param_row("ImproveStartTime");
constexpr int kRowTimeSoftLimit = param_row("QUOR_PAR_TIMESOFTLIMIT");
constexpr int kRowVTimeSoftLimit = param_row("QUOR_PAR_VTIMESOFTLIMIT");
constexpr int kRowDistributed = param_row("QUOR_PAR_DISTRIBUTED");
constexpr int kRowRampUpNodes = param_row("QUOR_PAR_RAMPUPNODES");

// Objective values closer than this count as reached.
constexpr double kObjectiveReached = 1e-10;
// Relative gaps divide by at least this.
constexpr double kGapDivisor = 1e-6;
// A soft limit at or above this is off.
constexpr double kSoftLimitOff = 1e99;
// A distributed run with automatic ramp-up stops its first phase after this many
// nodes since the last restart.
constexpr double kRampUpNodes = 2000;
// PoolSearchMode that keeps searching for PoolSolutions solutions after optimality.
constexpr int kPoolCompletionMode = 2;

double elapsed(const WorkTimer* work) {
  return work && work->start >= 0 ? malloc_wallclock() - work->start : 0.0;
}
}  // namespace

int tree_gap_reached(const SolverEnv* env, double z, double b) {
  const double gap = param_dbl<kRowMIPGap>(env), gap_abs = param_dbl<kRowMIPGapAbs>(env);
  const double d = std::max(std::fabs(z), kGapDivisor);
  if (gap > 0 && z < kSolverInfinity && (z - b) / d < gap) return 1;
  return gap_abs > 0 && z - b < gap_abs ? 1 : 0;
}

int tree_concurrent_gap_reached(const SolverEnv* env, ConcurrentMipList* list, double z, double b, int judge) {
  ConcurrentMipSlot* own = concurrent_mip_slot(list, env);
  if (!own) return 0;
  // Publish before judging: the others' tests see this search's values too.
  concurrent_mip_publish(own, z, b);
  if (!judge || env->ConcurrentLead != 1) return 0;
  // Every search solves the same model, so any incumbent is feasible and any bound valid
  // for all; the merged result carries the best of each.
  double zc = z, bc = b;
  concurrent_mip_best(list, &zc, &bc);
  return zc < kSolverInfinity && tree_gap_reached(env, zc, bc);
}

int tree_check_termination(MipState* state, WorkTimer* work) {
  MipState* r = state->root;
  const MipState* o = r->origin;
  SolverEnv* env = r->model->Env;
  const double z = tree_incumbent_objective(r);
  const double w = tree_pool_worst_objective(r, 1);
  const double b = tree_best_bound(r, 2);
  const double v = tree_cutoff_value(r);

  if (r->sync_flag == 0) poll_callback(env, nullptr);
  if (r->status != kMipInProgress) return r->status;
  if (int limit = misc_check_limits(env, work); limit != 0) return limit;
  if (ConcurrentMipList* list = concurrent_mip_model_list(r->model)) {
    // A search completing its pool needs its own solutions: it only publishes.
    if (tree_concurrent_gap_reached(env, list, z, b, r->pool_mode < kPoolCompletionMode)) return kMipOptimal;
  }
  if (boundset_is_infeasible(o->domain)) return z >= kSolverInfinity ? kMipInfeasible : kMipOptimal;
  // Nodes set aside unsettled leave no proof that nothing lies below them.
  if (b >= kSolverInfinity && r->nodes && r->nodes->postponed > 0 && tree_open_node_count(r) == 0)
    return kMipSuboptimal;
  if (b >= kSolverInfinity) return kMipInfeasible;
  if (v <= b) return kMipOptimal;
  if (z < kSolverInfinity && tree_gap_reached(env, w, b)) return kMipOptimal;
  if (z < param_dbl<kRowBestObjStop>(env) + kObjectiveReached || b > param_dbl<kRowBestBdStop>(env) - kObjectiveReached)
    return kMipUserObjLimit;
  const double node_limit = param_dbl<kRowNodeLimit>(env);
  if (node_limit == 0 && r->root_status >= 0) return kMipNodeLimit;
  if (r->explored >= std::max(1.0, node_limit)) return kMipNodeLimit;
  if (tree_iteration_count(r) >= param_dbl<kRowIterationLimit>(env)) return kMipIterationLimit;
  if (tree_solution_count(r) >= param_int<kRowSolutionLimit>(env)) return kMipSolutionLimit;
  const double start_gap = param_dbl<kRowImproveStartGap>(env);
  if (start_gap > 0 && z > -5e99 && z < 5e99 &&
      std::fabs(z - b) / std::max(std::fabs(z), kGapDivisor) < start_gap)
    return kMipImproveSwitch;
  const double start_nodes = param_dbl<kRowImproveStartNodes>(env);
  if (start_nodes < kSolverInfinity && start_nodes < r->explored) return kMipImproveSwitch;
  if (!r->nodes) return kMipInProgress;
  if (r->nodes->postponed > 0 && tree_open_node_count(r) == 0) return kMipSuboptimal;
  return kMipInProgress;
}

int tree_improve_start_time(MipState* state, WorkTimer* work) {
  MipState* r = state->root;
  const double limit = param_dbl<kRowImproveStartTime>(r->model->Env);
  const double z = tree_incumbent_objective(r);
  if (r->status == kMipInProgress && limit < kSolverInfinity && std::fabs(z) < 1e99 && elapsed(work) > limit)
    return kMipImproveSwitch;
  return r->status;
}

int tree_soft_limits(MipState* state, WorkTimer* work) {
  MipState* r = state->root;
  if (r->status != kMipInProgress) return r->status;
  const SolverEnv* env = r->model->Env;
  const double vsoft = param_dbl<kRowVTimeSoftLimit>(env);
  if (vsoft < kSoftLimitOff && vsoft < (work ? work->work : 0.0)) return kMipSoftWorkLimit;
  const double tsoft = param_dbl<kRowTimeSoftLimit>(env);
  if (tsoft < kSoftLimitOff && elapsed(work) > tsoft) return kMipTimeLimit;
  return r->status;
}

int tree_rampup_node_limit(MipState* state) {
  MipState* r = state->root;
  if (r->status != kMipInProgress) return r->status;
  const SolverEnv* env = r->model->Env;
  const ModelData* d = r->model->Data;
  if (d->NumQConstrs > 0 || param_int<kRowDistributed>(env) != 1) return r->status;
  const int rampup = param_int<kRowRampUpNodes>(env);
  // Nodes count from the start of the current tree; before any restart the
  // marker is negative and the whole search counts.
  const double since = r->explored - std::max(r->explored_at_restart, 0.0);
  if (rampup == -1) {
    if (since > kRampUpNodes) return kMipNodeLimit;
  } else if (rampup > 0 && since > rampup) {
    return kMipNodeLimit;
  }
  return r->status;
}

void tree_announce_completion(MipState* state) {
  MipState* r = state->root;
  const bool pool = r->pool_mode >= kPoolCompletionMode;
  const bool scenarios = r->model->Data->NumScenarios > 0 || r->scen;
  if ((!pool && !scenarios) || r->completing || r->status != kMipInProgress) return;
  if (tree_incumbent_objective(r) - tree_best_bound(r, 2) > kObjectiveReached) return;
  const char* what = pool && scenarios ? "solution pool and multiple scenarios"
                     : pool           ? "solution pool"
                                      : "multiple scenarios";
  log_printf(r->model->Env, "\n");
  log_printf(r->model->Env, "Optimal solution found at node %g - now completing %s...\n", r->explored, what);
  r->completing = 1;
  r->header_printed = 0;
  r->last_log_time = -1.0;
}
