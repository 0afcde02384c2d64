// The worker phase of distributed MIP and the planning of its rounds.
//
// Planning: a round's quota follows what the last round measured (shrinking when jobs
// ran dry before their quota, growing while all used it), and open nodes are balanced
// by need: jobs short of nodes receive from the fullest jobs, levelled from the top so
// that no giver drops below the next one.
#include "solve/csmipwork.h"

#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/sort.h"
#include "runtime/status.h"

namespace {

// Limit statuses: a job that stopped with one of these used its whole quota.
bool at_limit(int s) {
  return s == kStatusNodeLimit || s == kStatusTimeLimit || s == kStatusWorkLimit || s == kCsmipStatusSoftLimit;
}

// The quota rule of one mode: the floor, and the two caps above which the quota is held
// to a multiple of the cost of one node.
struct QuotaScale {
  double floor;
  double high_cap;  // above this, at most kHighNodes nodes' worth
  double low_cap;   // above this, at most kLowNodes nodes' worth
};
constexpr QuotaScale kWorkScale = {1e8, 1e10, 1e9};
constexpr QuotaScale kTimeScale = {0.1, 10.0, 1.0};
constexpr double kHighNodes = 5000.0;
constexpr double kLowNodes = 1e5;

// A line within this many seconds of the last printed one that shows the same is skipped.
constexpr double kRepeatSeconds = 15.0;

}  // namespace

void csmipwork_update_quota(int mode, const CsmipRoundMeasure& m, double* quota, double* node_quota) {
  const QuotaScale& sc = mode == 0 ? kWorkScale : kTimeScale;
  if (m.new_nodes <= 0) {
    *node_quota = 0.0;
    return;
  }
  // Cost of one node: work per node, or wall seconds per node of one job.
  const double per_node = mode == 0 ? m.work_sum / m.new_nodes : m.jobs * m.seconds / m.new_nodes;
  double q = *quota;
  if (m.stopped_early > 0) {
    q *= 3 * m.stopped_early > m.jobs ? 0.25 : 0.5;
  } else {
    q *= 2 * m.smallest_open < *node_quota ? 1.5 : 2.0;
    if (q > sc.high_cap && q / per_node > kHighNodes) q = std::max(kHighNodes * per_node, sc.high_cap);
    if (q > sc.low_cap && q / per_node > kLowNodes) q = std::max(kLowNodes * per_node, sc.low_cap);
  }
  q = std::max(q, sc.floor);
  *quota = q;
  *node_quota = per_node > 0 ? q / per_node : 1e100;
}

int csmipwork_balance(int n, double node_quota, double* open, const double* good, int* need, int* order,
                      double* key, CsmipMoveNodes move, void* data) {
  if (n < 2) return 0;
  const double N = std::trunc(node_quota);
  const long long half = static_cast<long long>(N) / 2, quarter = static_cast<long long>(N) / 4;
  double S = 0, G = 0;
  for (int i = 0; i < n; ++i) {
    S += open[i];
    G += good[i];
  }
  const double target = std::trunc(0.75 * S / n);
  long long K = 0;
  // Jobs short of open nodes, keyed by their open counts.
  for (int i = 0; i < n; ++i) {
    need[i] = 0;
    key[i] = open[i];
    if (open[i] < 0.5 * S / n && open[i] < static_cast<double>(quarter)) {
      need[i] = static_cast<int>(std::min(static_cast<long long>(std::trunc(target - open[i])), half));
      K += need[i];
    }
  }
  // Else jobs without good nodes while the good ones are concentrated elsewhere.
  if (K == 0 && G > 20.0 * n) {
    for (int i = 0; i < n; ++i) {
      key[i] = good[i];
      if (good[i] <= 0) {
        need[i] = 10;
        K += 10;
      }
    }
  }
  if (K <= 0) return 0;
  for (int i = 0; i < n; ++i) order[i] = i;
  sort_index_by_dbl_desc(n, key, order);
  // Level the fullest jobs down together until they cover the total need.
  for (int j = 0; j + 1 < n; ++j) {
    const long long gap = static_cast<long long>(std::trunc(key[order[j]] - key[order[j + 1]]));
    const long long c = std::min(gap, K / (j + 1));
    for (int i = 0; i <= j; ++i) need[order[i]] -= static_cast<int>(c);
    K -= c * (j + 1);
  }
  // Givers from the front, receivers from the back.
  int p = 0, r = n - 1;
  while (p < r) {
    const int g = order[p], h = order[r];
    const int c = std::min(-need[g], need[h]);
    if (c <= 0) break;
    int moved = 0;
    if (int rc = move(data, g, h, c, &moved); rc != 0) return rc;
    open[g] -= moved;
    open[h] += moved;
    key[g] -= moved;
    key[h] += moved;
    need[g] += moved;
    need[h] -= moved;
    if (moved == 0) need[g] = 0;
    if (need[g] >= 0) ++p;
    if (need[h] <= 0) --r;
  }
  return 0;
}

int csmipwork_round_status(int status, const int* job_status, int n, const CsmipStopTests& t) {
  bool working = false;
  for (int i = 0; i < n; ++i) working |= at_limit(job_status[i]) || job_status[i] == kStatusInProgress;
  if (!working) status = kStatusOptimal;
  if (t.terminate || t.stage_stop) status = kStatusInterrupted;
  if (t.time_limit < t.elapsed) status = kStatusTimeLimit;
  if (t.gap_closed) status = kStatusOptimal;
  return status;
}

bool csmipwork_line_repeats(double t, double last_t, const CsmipLineValues& now, const CsmipLineValues& last) {
  return t <= last_t + kRepeatSeconds && now.nodes == last.nodes && now.open == last.open &&
         now.objective == last.objective && std::fabs(now.bound - last.bound) <= 1e-6 * (1.0 + std::fabs(now.bound));
}

double csmipwork_utilisation(double idle, double idle_at_last, double comm, double comm_at_last, double now,
                             double last_line) {
  const double span = now - last_line;
  if (span <= 0) return 1.0;
  return 1.0 - (idle - idle_at_last) / span - (comm - comm_at_last) / span;
}

int csmipwork_final_status(int status, bool error, double best_obj, double cutoff) {
  if (status == kStatusLoaded && error) status = kStatusInterrupted;
  if (status == kStatusWorkLimit || status == kStatusNodeLimit || status == kStatusTimeLimit || status == kStatusInterrupted)
    return status;
  if (best_obj < 1e100) return kStatusOptimal;
  return cutoff < 1e100 ? kStatusCutoff : kStatusInfeasible;
}

void csmipwork_print_breakdown(SolverEnv* env, double total, double comm, double idle) {
  const auto share = [total](double v) { return total > 0 ? 100.0 * v / total : 0.0; };
  const double active = total - comm - idle;
  log_printf(env, "\n");
  log_printf(env, "Runtime breakdown:\n");
  log_printf(env, "  Active: %6.2fs (%.0f%%)\n", active, share(active));
  log_printf(env, "  Sync:   %6.2fs (%.0f%%)\n", idle, share(idle));
  log_printf(env, "  Comm:   %6.2fs (%.0f%%)\n", comm, share(comm));
}

int csmip_poll_worker(SolverModel* job, double* nodes, double* runvtime, double* open, double* iters, double* cbound,
                      double* best_obj, double* cutoff, int* cutoff_changed) {
  double v = 0;
  if (int rc = QRXgetdblattr(job, "NodeCount", &v); rc != 0) return rc;
  *nodes = std::max(*nodes, v);
  if (int rc = QRXgetdblattr(job, "RunVTime", runvtime); rc != 0) return rc;
  if (int rc = QRXgetdblattr(job, "TOpen", open); rc != 0) return rc;
  if (int rc = QRXgetdblattr(job, "IterCount", &v); rc != 0) return rc;
  *iters = std::max(*iters, v);
  if (int rc = QRXgetdblattr(job, "ObjBoundC", cbound); rc != 0) return rc;
  double obj = 0;
  if (int rc = QRXgetdblattr(job, "ObjVal", &obj); rc != 0) return rc == QRX_ERROR_DATA_NOT_AVAILABLE ? 0 : rc;
  if (obj < *best_obj - 1e-10) {
    *best_obj = obj;
    if (obj < *cutoff) {
      *cutoff = obj;
      *cutoff_changed = 1;
    }
  }
  return 0;
}

int csmip_worker_phase(SolverModel* model, int, int, SolverEnv**, SolverModel**, int, const long long*, void**, int*,
                       double*, double*, double*, WorkTimer*, double, double, double, double) {
  errors_printf(model->Env, QRX_ERROR_NOT_SUPPORTED, 1, "The distributed MIP worker phase is not available in this build");
  return QRX_ERROR_NOT_SUPPORTED;
}
