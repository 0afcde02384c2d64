// The worker phase of distributed MIP and the planning of its rounds.
//
// Planning: a round's quota follows what the last round measured (shrinking when jobs
// ran dry before their quota, growing while all used it), and open nodes are balanced
// by need: jobs short of nodes receive from the fullest jobs, levelled from the top so
// that no giver drops below the next one.
#include "solve/csmipwork.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "mip/cutset.h"
#include "mip/miplog.h"
#include "mip/mipstate_xfer.h"
#include "mip/nodeset.h"
#include "mip/pcostset.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "model/lifecycle.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "model/savedsols.h"
#include "model/transform.h"
#include "presolve/prepadd.h"
#include "presolve/preplog.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/misc_limits.h"
#include "runtime/mutex.h"
#include "runtime/param.h"
#include "runtime/querycb.h"
#include "runtime/sort.h"
#include "runtime/status.h"
#include "runtime/timer.h"
#include "solve/csconcurrent.h"
#include "solve/csmip.h"
#include "solve/multiobj_run.h"
#include "solve/optimize.h"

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

double csmipwork_work_quota_scale = 1.0;

void csmipwork_update_quota(int mode, const CsmipRoundMeasure& m, double* quota, double* node_quota) {
  const double f = mode == 0 ? csmipwork_work_quota_scale : 1.0;
  const QuotaScale base = mode == 0 ? kWorkScale : kTimeScale;
  const QuotaScale sc{base.floor * f, base.high_cap * f, base.low_cap * f};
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

// ---- The phase ----

namespace {

constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowSeed = param_row("Seed");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowTimeLimit = param_row("TimeLimit");
constexpr int kRowNodeLimit = param_row("NodeLimit");
constexpr int kRowDisplayInterval = param_row("DisplayInterval");
constexpr int kRowDistributedMode = param_row("QUOR_PAR_DISTRIBUTEDMODE");
constexpr int kRowWorkerLog = param_row("QUOR_PAR_WORKERLOG");

// The crush result of a solution that the presolved space cannot express.
constexpr int kCrushInexpressible = 20000;
// A stored solution starts the jobs when it violates the search model by at most this
// many feasibility tolerances.
constexpr double kStartViolationTols = 10.0;
// The pause between two polls of the jobs, in microseconds.
constexpr double kPollPauseUs = 100000;
// The master's user callback hears where MIP at most this often (seconds).
constexpr double kMipCallbackPeriod = 1.0;
// A node is good when its bound lies within this share of the gap above the bound.
constexpr double kGoodNodeShare = 0.1;

// What the phase keeps of one job.
struct PhaseJob {
  int status;           // last Status read (0 before the first round)
  int result;           // result of the last operation on it
  double finish;        // elapsed seconds when seen stopped; 1e100 while working or once counted
  double at_start;      // node count when the last round started
  double open;          // open nodes
  double iters;         // iteration count (never lowered)
  double vtime;         // RunVTime of its last solve
  double cbound;        // continuous bound; -1e100 unknown
  double good;          // open nodes with a good bound
};

// Everything the phase owns; the destructor releases it on every path. Job models stay
// with the driver.
struct Phase {
  SolverModel* model;
  SolverEnv* env;
  int n;
  SolverEnv** envs;
  SolverModel** models;
  EnvBuffer<PhaseJob> jobs;
  EnvBuffer<std::atomic<double>> node_counts;
  EnvBuffer<CsmipWorkerData> data;
  EnvBuffer<double> stamps;
  EnvBuffer<std::FILE*> logs;
  PresolveState** chain = nullptr;
  int chain_len = 0;
  SolverModel* copy = nullptr;
  WorkTimer* timer = nullptr;
  pthread_mutex_t* mutex = nullptr;
  std::atomic<std::int32_t> open_width{1};
  std::atomic<double> cb_best_obj{1e100};
  std::atomic<double> best_cbound{-1e100};
  // The best instance's cuts.
  int cut_count = 0;
  int *cut_starts = nullptr, *cut_ind = nullptr, *cut_type = nullptr, *cut_level = nullptr;
  double *cut_val = nullptr, *cut_rhs = nullptr;
  char* cut_sense = nullptr;

  Phase(SolverModel* m, int jobs_n, SolverEnv** e, SolverModel** ms)
      : model(m), env(m->Env), n(jobs_n), envs(e), models(ms) {}
  void stop_all() {
    for (int i = 0; i < n; ++i)
      if (models[i]) QRXterminate(models[i]);
    for (int i = 0; i < n; ++i)
      if (models[i]) {
        if (int rc = QRXsync(models[i]); rc != 0 && jobs.data()) jobs[i].result = rc;
      }
  }
  void close_logs() {
    for (int i = 0; logs.data() && i < n; ++i)
      if (logs[i]) {
        std::fclose(logs[i]);
        logs[i] = nullptr;
      }
  }
  ~Phase() {
    stop_all();
    // No callback may reach the records once they are gone.
    for (int i = 0; i < n; ++i)
      if (models[i] && data.data()) (void)querycb_set_callback(models[i]->Env, models[i], nullptr, nullptr, nullptr, 1);
    mutex_destroy(env, mutex);
    for (int k = 0; k < chain_len; ++k) preputil_free_presolve_state(env, &chain[k]);
    malloc_free(env, chain);
    model_free(&copy);
    close_logs();
    for (void* p : {static_cast<void*>(cut_starts), static_cast<void*>(cut_ind), static_cast<void*>(cut_type),
                    static_cast<void*>(cut_level), static_cast<void*>(cut_val), static_cast<void*>(cut_rhs),
                    static_cast<void*>(cut_sense)})
      malloc_free(env, p);
  }
  // A failed operation on job i: its code, its text on the master.
  int fail(int i, int rc) {
    // The job's text is read once no solve writes it any more.
    stop_all();
    jobs[i].result = rc;
    SolverEnv* je = models[i] ? models[i]->Env : envs[i];
    const char* text = je ? errors_message(je) : "";
    if (text && *text)
      errors_printf(env, rc, 1, "%s", text);
    else
      errors_set_error(env, rc);
    return rc;
  }
  double nodes(int i) const { return node_counts[i].load(std::memory_order_relaxed); }
  void set_nodes(int i, double v) { node_counts[i].store(v, std::memory_order_relaxed); }
  // A job's Status: a local job whose solve thread still holds the model is in
  // progress; the job hook may report the job lost.
  int read_status(int i) {
    if (int rc = csconcurrent_job_read_check(i, models[i]); rc != 0) return rc;
    SolverModel* jm = models[i];
    if (jm->RemoteId < 1 && jm->AsyncActive.load(std::memory_order_acquire) != 0) {
      jobs[i].status = kStatusInProgress;
      return 0;
    }
    return QRXgetintattr(jm, "Status", &jobs[i].status);
  }
  int poll(int i, double* best_obj, double* cutoff, int* changed) {
    PhaseJob& j = jobs[i];
    double nodes_now = nodes(i);
    const int rc = csmip_poll_worker(models[i], &nodes_now, &j.vtime, &j.open, &j.iters, &j.cbound, best_obj, cutoff,
                                     changed);
    set_nodes(i, nodes_now);
    return rc;
  }
};

// The search model of a job's kept search: the innermost level's model (after any
// restarts) of a local job; a remote job is asked for it.
int copy_search_model(SolverModel* job, SolverEnv* env, SolverModel** out) {
  *out = nullptr;
  if (job->RemoteId > 0) return transform_copy_variant(job, env, out, kCopyRelaxation);
  SolverModel* m = job->Presolved ? job->Presolved : job;
  const MipState* s = tree_model_mip(m);
  if (!s) {
    errors_printf(env, QRX_ERROR_DATA_NOT_AVAILABLE, 1, "No MIP search available on the best instance");
    return QRX_ERROR_DATA_NOT_AVAILABLE;
  }
  const MipState* r = s->root ? s->root : s;
  const MipState* inner = r->origin ? r->origin : r;
  return transform_copy_model(inner->model, env, out);
}

// A stored solution of the model mapped into the search space through the chain
// (outermost state first), checked against the search model; *out stays empty when
// none fits.
int find_start_vector(Phase& ph, EnvBuffer<double>* out) {
  SolverModel* model = ph.model;
  SolverEnv* env = ph.env;
  const SavedSolutionStore* rec = model->Saved;
  if (!rec || rec->Count <= 0) return 0;
  const int cols = ph.copy->Data->NumVars;
  int L = std::max(model->Data->NumVars, cols);
  for (int k = 0; k < ph.chain_len; ++k)
    L = std::max({L, ph.chain[k]->orig_cols, ph.chain[k]->work_cols, ph.chain[k]->n_presolved_cols});
  EnvBuffer<double> two;
  if (!two.alloc_zeroed(env, 2 * static_cast<std::size_t>(L) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  double* src = two.data();
  double* dst = two.data() + L;
  const double tol = kStartViolationTols * param_dbl<kRowFeasTol>(env);
  for (int s = 0; s < rec->Count; ++s) {
    std::memset(two.data(), 0, sizeof(double) * 2 * static_cast<std::size_t>(L));
    std::memcpy(dst, rec->Vectors[s], sizeof(double) * static_cast<std::size_t>(model->Data->NumVars));
    bool usable = true;
    for (int k = ph.chain_len - 1; k >= 0 && usable; --k) {
      std::memcpy(src, dst, sizeof(double) * static_cast<std::size_t>(L));
      int incomplete = 0;
      const int rc = prepadd_crush_primal(env, ph.chain[k], nullptr, k == 0 ? ph.copy : nullptr, src, dst,
                                          &incomplete, nullptr);
      if (rc == kCrushInexpressible || (k == 0 && incomplete)) usable = false;
      else if (rc != 0) return rc;
    }
    if (!usable) continue;
    double violation = 0;
    if (int rc = quality_violations(ph.copy, dst, 0, &violation, nullptr); rc != 0) return rc;
    if (violation > tol) continue;
    if (!out->alloc_zeroed(env, static_cast<std::size_t>(cols) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
    std::memcpy(out->data(), dst, sizeof(double) * static_cast<std::size_t>(cols));
    return 0;
  }
  return 0;
}

void write_banner(std::FILE* f, const char* text) {
  if (!f) return;
  std::fprintf(f, "\n***********************\n%s\n***********************\n\n", text);
  std::fflush(f);
}

// The cell values of the phase that outlive a round.
struct PhaseValues {
  double cutoff;
  int cutoff_changed = 0;
  double obj_step = 0, obj_offset = 0;  // of the best instance's search, for the gap test
  double work_quota = kCsmipFirstWorkQuota;
  double time_quota = kCsmipFirstTimeQuota;
  double node_quota = kCsmipFirstNodeQuota;
  double comm = 0;
  double idle = 0;
  double jobs_start = 0;
  // Display bookkeeping.
  double slot = -2e9;
  double last_printed = -2e9;
  double last_line;
  CsmipLineValues printed{-1e100, -1e100, -1e100, -1e100};
  double comm_at_line = 0, idle_at_line = 0;
  double last_mip_cb = -1e100;
  // Totals of the last statistics.
  double node_total = 0, open_total = 0, iter_total = 0;
};

struct MoveCtx {
  Phase* ph;
};

// Moves up to count of giver's best open nodes to receiver in one buffer.
int move_nodes(void* data, int g, int h, int count, int* moved) {
  Phase& ph = *static_cast<MoveCtx*>(data)->ph;
  *moved = 0;
  int c = count;
  long long bytes = 0;
  void* buf = nullptr;
  double bound = -1e100;
  if (int rc = nodeset_export_nodes(ph.models[g], &c, &bytes, &buf, &bound); rc != 0) return rc;
  int rc = 0;
  if (buf && c > 0) rc = nodeset_import_nodes(ph.models[h], bytes, buf);
  malloc_free(ph.envs[g], buf);
  if (rc != 0) return rc;
  *moved = c;
  // The receiver's bound is not known until it is polled again.
  ph.jobs[h].cbound = -1e100;
  return 0;
}

// Setup: every job restarts on a copy of the best instance's search with its nodes,
// pseudocosts, cuts and statistics.
int setup(Phase& ph, int best, int exported, const long long* sizes, void** buffers, double* best_obj,
          WorkTimer* timer, double B, double IB, PhaseValues& v, int cut_counts[kNumCutTypes]) {
  SolverEnv* env = ph.env;
  const int n = ph.n;
  SolverModel* bm = ph.models[best];
  const double t0 = csmip_elapsed(timer);
  MipSearchStats st{};
  if (int rc = mipstate_export_stats(bm, &st); rc != 0) return rc;
  const int cols = std::max(st.columns, 0);
  v.obj_step = st.obj_step;
  v.obj_offset = st.obj_offset;
  EnvBuffer<int> pc_counts;
  EnvBuffer<double> pc_sums;
  if (!pc_counts.alloc_zeroed(env, 2 * static_cast<std::size_t>(cols) + 1) ||
      !pc_sums.alloc_zeroed(env, 2 * static_cast<std::size_t>(cols) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  int pc_threshold = 0, pc_reliability = 0;
  double pc_total = 0, pc_max = 0;
  if (int rc = pcostset_export(bm, cols, &pc_threshold, &pc_reliability, &pc_total, &pc_max, pc_counts.data(),
                               pc_sums.data());
      rc != 0)
    return rc;
  // Every open node that can still beat the cutoff must have been handed over: one
  // left behind would go with the best instance's model, and the jobs would close a
  // search that is not complete.
  int left = 0;
  if (nodeset_count_nodes_below(bm, &left, v.cutoff) == 0 && left > 0) {
    errors_printf(env, QRX_ERROR_DATA_NOT_AVAILABLE, 1, "Instance %d kept %d open nodes that could not be handed over",
                  best, left);
    return QRX_ERROR_DATA_NOT_AVAILABLE;
  }
  if (int rc = copy_search_model(bm, env, &ph.copy); rc != 0) return rc;
  if (int rc = cutset_export_cuts(env, bm, nullptr, 1, &ph.cut_count, &ph.cut_starts, &ph.cut_ind, &ph.cut_val,
                                  &ph.cut_sense, &ph.cut_rhs, &ph.cut_type, &ph.cut_level);
      rc != 0)
    return rc;
  for (int k = 0; k < ph.cut_count; ++k)
    if (ph.cut_type && ph.cut_type[k] >= 0 && ph.cut_type[k] < kNumCutTypes) ++cut_counts[ph.cut_type[k]];
  if (int rc = mipstate_export_presolve_chain(bm, &ph.chain_len, &ph.chain); rc != 0) return rc;
  EnvBuffer<double> start;
  if (int rc = find_start_vector(ph, &start); rc != 0) return rc;

  // Fresh job models on the search model.
  const int seed = param_int<kRowSeed>(env);
  for (int i = 0; i < n; ++i) {
    if (int rc = QRXfreemodel(ph.models[i]); rc != 0) return ph.fail(i, rc);
    ph.models[i] = nullptr;
    if (int rc = transform_copy_model(ph.copy, ph.envs[i], &ph.models[i]); rc != 0) return ph.fail(i, rc);
    SolverModel* jm = ph.models[i];
    jm->Root = jm;
    if (int rc = cutset_store_model_cuts(jm, ph.cut_count, ph.cut_starts, ph.cut_ind, ph.cut_val, ph.cut_sense,
                                         ph.cut_rhs, ph.cut_type, ph.cut_level, 0);
        rc != 0)
      return ph.fail(i, rc);
    SolverEnv* je = jm->Env;
    (void)param_set_dbl_core(je, "NodeLimit", 1, 1);
    (void)param_set_dbl_core(je, "Cutoff", v.cutoff, 1);
    (void)param_set_dbl_core(je, "MIPGap", 0, 1);
    (void)param_set_dbl_core(je, "MIPGapAbs", 0, 1);
    (void)param_set_int_core(je, "OutputFlag", 0, 1);
    (void)param_set_int_core(je, "Cuts", 0, 1);
    (void)param_set_int_core(je, "Seed", seed, 1);
    (void)param_set_int_core(je, "VarBranch", st.var_branch, 1);
    (void)param_set_dbl_core(je, "QUOR_PAR_MIPLIM", 1e100, 1);
    (void)param_set_dbl_core(je, "QUOR_PAR_VTIMELIMIT", 1e100, 1);
    (void)param_set_int_core(je, "QUOR_PAR_DISTRIBUTED", 2, 1);
  }
  model_free(&ph.copy);

  if (int rc = mutex_create(env, &ph.mutex); rc != 0) return rc;
  const bool worker_log = param_int<kRowWorkerLog>(env) != 0;
  for (int i = 0; i < n; ++i) {
    if (worker_log) {
      char name[32];
      std::snprintf(name, sizeof name, "worker%d.log", i);
      ph.logs[i] = std::fopen(name, "a");
      write_banner(ph.logs[i], "Setup distributed phase");
    }
    ph.data[i] = CsmipWorkerData{ph.model, timer,          st.columns, ph.chain_len,       ph.chain,
                                 &ph.open_width, ph.mutex, i,          n,                  B,
                                 ph.node_counts.data(),    &ph.best_cbound, &ph.cb_best_obj, ph.logs[i],
                                 nullptr};
    if (int rc = querycb_set_callback(ph.models[i]->Env, ph.models[i], csmip_progress_callback, nullptr,
                                      &ph.data[i], 1);
        rc != 0)
      return ph.fail(i, rc);
  }

  // Each job solves the root of its copy and stops after one node.
  for (int i = 0; i < n; ++i) {
    if (int rc = solve_optimize_async(ph.models[i]); rc != 0) return ph.fail(i, rc);
  }
  for (int i = 0; i < n; ++i)
    if (int rc = QRXsync(ph.models[i]); rc != 0) return ph.fail(i, rc);
  for (int i = 0; i < n; ++i)
    if (int rc = ph.poll(i, best_obj, &v.cutoff, &v.cutoff_changed); rc != 0) return ph.fail(i, rc);
  v.comm = csmip_elapsed(timer) - t0;
  v.jobs_start = csmip_elapsed(timer);

  // The best instance's open nodes, dealt out in the order of their export.
  for (int i = 0; i < n; ++i) {
    if (int rc = nodeset_discard_nodes(ph.models[i]); rc != 0) return ph.fail(i, rc);
    ph.jobs[i].open = 0;
  }
  for (int j = 0; j < exported; ++j) {
    const int i = csmipwork_node_owner(j, n);
    if (buffers[j]) {
      if (int rc = nodeset_import_nodes(ph.models[i], sizes[j], buffers[j]); rc != 0) return ph.fail(i, rc);
      ph.jobs[i].open += 1;
    }
    malloc_free(ph.envs[best], buffers[j]);
    buffers[j] = nullptr;
  }
  for (int i = 0; i < n; ++i) {
    SolverModel* jm = ph.models[i];
    int rc = pcostset_import(jm, cols, pc_threshold, pc_reliability, pc_counts.data(), pc_sums.data(), pc_total,
                             pc_max);
    if (rc == 0 && start.data()) rc = solutionset_submit_solution(jm, start.data());
    if (rc != 0) return ph.fail(i, rc);
  }
  start.reset();
  for (int i = 0; i < n; ++i)
    if (int rc = mipstate_import_stats(ph.models[i], st.meters, B, st.tree_start, IB); rc != 0)
      return ph.fail(i, rc);
  for (int i = 0; i < n; ++i) (void)param_set_dbl_core(ph.models[i]->Env, "NodeLimit", 1e100, 1);
  v.comm += csmip_elapsed(timer) - v.jobs_start;
  for (int i = 0; i < n; ++i) write_banner(ph.logs[i], "Begin distributed phase");
  return 0;
}

// The objective of the best solution the progress callbacks took in, as the best
// objective and, when lower, the cutoff the jobs get at the next round.
void take_callback_objective(Phase& ph, PhaseValues& v, double* best_obj) {
  const double z = ph.cb_best_obj.load();
  if (z < *best_obj - 1e-10) {
    *best_obj = z;
    if (z < v.cutoff) {
      v.cutoff = z;
      v.cutoff_changed = 1;
    }
  }
}

// The statistics of the jobs and, when due, a progress line (the round's step of the
// same name). t is the elapsed time of the poll.
void statistics_and_line(Phase& ph, PhaseValues& v, double* best_obj, double B, double IB, double t) {
  SolverEnv* env = ph.env;
  const int n = ph.n;
  v.node_total = B;
  v.iter_total = IB;
  v.open_total = 0;
  double smallest = 1e100;
  for (int i = 0; i < n; ++i) {
    PhaseJob& j = ph.jobs[i];
    SolverModel* jm = ph.models[i];
    // Values only: a job's status is the wait loop's to read, which notes its finish
    // and polls it when it sees it stop.
    const bool readable = !(jm->RemoteId < 1 && jm->AsyncActive.load(std::memory_order_acquire) != 0);
    double x = 0;
    if (readable && QRXgetdblattr(jm, "NodeCount", &x) == 0) ph.set_nodes(i, std::max(ph.nodes(i), x));
    v.node_total += std::max(ph.nodes(i) - B, 0.0);
    if (readable && QRXgetdblattr(jm, "OpenNodeCount", &x) == 0 && x >= 0) j.open = x;
    v.open_total += j.open;
    if (readable && QRXgetdblattr(jm, "IterCount", &x) == 0) j.iters = std::max(j.iters, x);
    v.iter_total += std::max(j.iters - IB, 0.0);
    if (readable && QRXgetdblattr(jm, "ObjVal", &x) == 0 && x < *best_obj - 1e-10) {
      *best_obj = x;
      if (x < v.cutoff) {
        v.cutoff = x;
        v.cutoff_changed = 1;
      }
    }
    if (readable && QRXgetdblattr(jm, "ObjBoundC", &x) == 0 && x > ph.best_cbound.load()) j.cbound = x;
    smallest = std::min(smallest, j.cbound);
  }
  take_callback_objective(ph, v, best_obj);
  ph.best_cbound.store(std::min(std::max(ph.best_cbound.load(), smallest), *best_obj));
  const CsmipLineValues now{v.node_total, v.open_total, *best_obj, ph.best_cbound.load()};
  if (csmipwork_line_repeats(t, v.last_printed, now, v.printed)) {
    v.slot = t;
  } else {
    int kind = -1, depth = 0, intinf = 0;
    double node_obj = 0;
    csmip_pick_progress_line(v.node_total, ph.models, n, ph.stamps.data(), &kind, &node_obj, &depth, &intinf);
    if (kind >= 0) {
      const double t2 = csmip_elapsed(ph.timer);
      double idle = v.idle;
      for (int i = 0; i < n; ++i)
        if (ph.jobs[i].finish < 1e100) idle += (t2 - ph.jobs[i].finish) / n;
      mutex_lock(ph.mutex);
      miplog_print_distributed_line(env, 0, kind, depth, intinf, ph.model->Data->ObjSense, v.node_total,
                                    v.open_total, node_obj, *best_obj, now.bound,
                                    csmipwork_utilisation(idle, v.idle_at_line, v.comm, v.comm_at_line, t2,
                                                          v.last_line),
                                    t);
      ph.open_width.store(v.open_total > 0 ? csmip_digit_count(v.open_total) : 1);
      mutex_unlock(ph.mutex);
      v.printed = now;
      v.comm_at_line = v.comm;
      v.idle_at_line = idle;
      v.last_line = t2;
      v.last_printed = t;
      v.slot = t;
    }
  }
}

// The master's user callback of a poll: MIP at most once a second, else POLLING.
int master_callback(Phase& ph, PhaseValues& v, double best_obj, WorkTimer* timer) {
  SolverEnv* env = ph.env;
  mutex_lock(ph.mutex);
  int rc;
  const double now = csmip_elapsed(timer);
  const double work = timer ? timer->work : 0.0;
  if (now - v.last_mip_cb > kMipCallbackPeriod) {
    if (CallbackState* st = env->CbState) {
      st->cached = 1;
      st->cache_objbst = best_obj;
      st->cache_objbnd = ph.best_cbound.load();
      st->cache_bound_raw = ph.best_cbound.load();
      st->cache_nodcnt = v.node_total;
      st->cache_solcnt = ph.model->Saved ? ph.model->Saved->Count : 0;
      st->cache_cutcnt = 0;
      st->cache_nodlft = v.open_total;
      st->cache_open = 0;
      st->cache_itrcnt = v.iter_total;
      st->cache_kept = 0;
    }
    rc = querycb_invoke(env, nullptr, QRX_CB_MIP, &work);
    v.last_mip_cb = now;
  } else {
    rc = querycb_invoke(env, nullptr, QRX_CB_POLLING, &work);
  }
  mutex_unlock(ph.mutex);
  return rc;
}

// Quota, good nodes, balancing, cutoff push and restart of every job.
int start_round(Phase& ph, PhaseValues& v, double best_obj, WorkTimer* timer, int mode) {
  const int n = ph.n;
  const double round_start = csmip_elapsed(timer);
  CsmipRoundMeasure m{n, 0, 0, 0, round_start - v.jobs_start, 1e100};
  double wmax = 0;
  for (int i = 0; i < n; ++i) {
    const PhaseJob& j = ph.jobs[i];
    m.new_nodes += std::max(ph.nodes(i) - j.at_start, 0.0);
    m.smallest_open = std::min(m.smallest_open, j.open);
    m.work_sum += j.vtime;
    wmax = std::max(wmax, j.vtime);
    if (!(j.status == kStatusNodeLimit || j.status == kStatusTimeLimit || j.status == kStatusWorkLimit ||
          j.status == kCsmipStatusSoftLimit))
      ++m.stopped_early;
  }
  if (timer) timer_max_value(&timer->work, wmax);
  csmipwork_update_quota(mode, m, mode == 0 ? &v.work_quota : &v.time_quota, &v.node_quota);

  if (best_obj < 1e100) {
    const double cb = ph.best_cbound.load();
    const double threshold = cb + kGoodNodeShare * (best_obj - cb);
    for (int i = 0; i < n; ++i) {
      int count = 0;
      if (nodeset_count_nodes_below(ph.models[i], &count, threshold) == 0) ph.jobs[i].good = count;
    }
  }
  EnvBuffer<double> open, good, key;
  EnvBuffer<int> need, order;
  if (!open.alloc_zeroed(ph.env, n) || !good.alloc_zeroed(ph.env, n) || !key.alloc_zeroed(ph.env, n) ||
      !need.alloc_zeroed(ph.env, n) || !order.alloc_zeroed(ph.env, n))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int i = 0; i < n; ++i) {
    open[i] = std::max(ph.jobs[i].open, 0.0);
    good[i] = ph.jobs[i].good;
  }
  MoveCtx ctx{&ph};
  if (int rc = csmipwork_balance(n, v.node_quota, open.data(), good.data(), need.data(), order.data(), key.data(),
                                 move_nodes, &ctx);
      rc != 0)
    return rc;
  for (int i = 0; i < n; ++i) ph.jobs[i].open = open[i];

  if (v.cutoff_changed) {
    for (int i = 0; i < n; ++i) (void)param_set_dbl_core(ph.models[i]->Env, "Cutoff", v.cutoff, 1);
    v.cutoff_changed = 0;
  }
  v.comm += csmip_elapsed(timer) - round_start;
  v.jobs_start = csmip_elapsed(timer);
  for (int i = 0; i < n; ++i) {
    SolverEnv* je = ph.models[i]->Env;
    if (mode == 0)
      (void)param_set_dbl_core(je, "QUOR_PAR_VTIMESOFTLIMIT", v.work_quota, 1);
    else
      (void)param_set_dbl_core(je, "QUOR_PAR_TIMESOFTLIMIT", v.time_quota, 1);
    // The last round's run is reaped first: its thread and records go, and an error
    // it ended with ends the phase.
    if (int rc = QRXsync(ph.models[i]); rc != 0) return ph.fail(i, rc);
    if (int rc = solve_optimize_async(ph.models[i]); rc != 0) return ph.fail(i, rc);
    ph.jobs[i].status = kStatusInProgress;
  }
  for (int i = 0; i < n; ++i) ph.jobs[i].at_start = ph.nodes(i);
  return 0;
}

// The rounds, until a status other than 1.
int run_rounds(Phase& ph, PhaseValues& v, int* status, double* best_obj, WorkTimer* timer, double B, double IB) {
  SolverEnv* env = ph.env;
  const int n = ph.n;
  const int mode = param_int<kRowDistributedMode>(env);
  const double interval = std::max(param_int<kRowDisplayInterval>(env), 1);
  EnvBuffer<int> statuses;
  if (!statuses.alloc_zeroed(env, n)) return QRX_ERROR_OUT_OF_MEMORY;
  while (*status == kStatusLoaded) {
    if (int rc = start_round(ph, v, *best_obj, timer, mode); rc != 0) return rc;
    bool complete = false;
    while (!complete) {
      for (int i = 0; i < n; ++i) {
        PhaseJob& j = ph.jobs[i];
        if (j.status != kStatusInProgress) continue;
        if (int rc = ph.read_status(i); rc != 0) {
          // The other jobs still run and print through the progress callback.
          mutex_lock(ph.mutex);
          log_printf(env, "\n");
          log_printf(env, "Lost contact with worker - exiting\n");
          mutex_unlock(ph.mutex);
          return ph.fail(i, rc);
        }
        if (j.status != kStatusInProgress) {
          j.finish = csmip_elapsed(timer);
          if (int rc = ph.poll(i, best_obj, &v.cutoff, &v.cutoff_changed); rc != 0) return ph.fail(i, rc);
        }
      }
      complete = true;
      for (int i = 0; i < n; ++i) complete &= ph.jobs[i].status != kStatusInProgress;
      const double t = csmip_elapsed(timer);
      if (complete) {
        double smallest = 1e100;
        for (int i = 0; i < n; ++i) {
          PhaseJob& j = ph.jobs[i];
          if (j.finish < 1e100) {
            v.idle += (t - j.finish) / n;
            j.finish = 1e100;
          }
          smallest = std::min(smallest, j.cbound);
        }
        take_callback_objective(ph, v, best_obj);
        ph.best_cbound.store(std::max(ph.best_cbound.load(), std::min(*best_obj, smallest)));
      }
      // While a round runs some job is in progress, so the search is not seen complete;
      // the gap is judged between rounds only, so that runs repeat.
      for (int i = 0; i < n; ++i) statuses[i] = ph.jobs[i].status;
      const double cb = ph.best_cbound.load();
      const CsmipStopTests tests{
          misc_terminate_requested(env) != 0, csmip_stage_stop_requested(env), param_dbl<kRowTimeLimit>(env), t,
          complete && cb < 1e100 && csmip_gap_reached(ph.model, v.obj_step, v.obj_offset, *best_obj, cb) == 2};
      *status = csmipwork_round_status(*status, statuses.data(), n, tests);
      if (complete && *status == kStatusLoaded) {
        // Every job was polled when it stopped: the round's node total is the same at
        // every run, whatever the clock.
        double total = B;
        for (int i = 0; i < n; ++i) total += std::max(ph.nodes(i) - B, 0.0);
        if (param_dbl<kRowNodeLimit>(env) < total) *status = kStatusNodeLimit;
      }
      const bool slot_changed = std::floor(t / interval) != std::floor(v.slot / interval);
      if (*status != kStatusLoaded || slot_changed) statistics_and_line(ph, v, best_obj, B, IB, t);
      if (*status != kStatusLoaded) {
        // The jobs are stopped and waited for at the end of the phase.
        for (int i = 0; i < n; ++i) QRXterminate(ph.models[i]);
        return 0;
      }
      if (int rc = master_callback(ph, v, *best_obj, timer); rc != 0) return rc;
      if (!complete) misc_sleep_us(kPollPauseUs);
    }
  }
  return 0;
}

}  // namespace

int csmip_worker_phase(SolverModel* model, int best, int n, SolverEnv** envs, SolverModel** models, int exported,
                       const long long* sizes, void** buffers, int* status, double* best_obj, double* best_bound,
                       double* best_cbound, WorkTimer* timer, double node_base, double iter_base, double idle_total,
                       double last_line_time) {
  SolverEnv* env = model->Env;
  Phase ph(model, n, envs, models);
  ph.timer = timer;
  PhaseValues v;
  v.node_total = node_base;
  v.iter_total = iter_base;
  v.cutoff = std::min(param_dbl<kRowCutoff>(env), *best_obj);
  v.work_quota = kCsmipFirstWorkQuota * csmipwork_work_quota_scale;
  v.idle = idle_total;
  v.idle_at_line = idle_total;
  v.last_line = last_line_time;
  int cut_counts[kNumCutTypes] = {};
  ph.best_cbound.store(*best_cbound);
  ph.cb_best_obj.store(*best_obj);
  const auto free_buffers = [&] {
    for (int j = 0; j < exported; ++j) {
      malloc_free(envs[best], buffers[j]);
      buffers[j] = nullptr;
    }
  };

  int err = 0;
  if (!ph.jobs.alloc_zeroed(env, n) || !ph.node_counts.alloc_zeroed(env, n) || !ph.data.alloc_zeroed(env, n) ||
      !ph.stamps.alloc_zeroed(env, n) || !ph.logs.alloc_zeroed(env, n)) {
    err = QRX_ERROR_OUT_OF_MEMORY;
    errors_set_error(env, err);
  }
  for (int i = 0; err == 0 && i < n; ++i) {
    ph.jobs[i] = PhaseJob{0, 0, 1e100, 0, 0, 0, 0, -1e100, 0};
    ph.set_nodes(i, node_base);
    ph.stamps[i] = -1;
  }
  if (err == 0) err = setup(ph, best, exported, sizes, buffers, best_obj, timer, node_base, iter_base, v, cut_counts);
  free_buffers();
  if (err == 0) {
    v.comm_at_line = v.comm;
    v.idle_at_line = v.idle;
    err = run_rounds(ph, v, status, best_obj, timer, node_base, iter_base);
  }

  // Totals of a normal end.
  double node_total = v.node_total, iter_total = v.iter_total;
  ph.stop_all();
  if (err == 0) {
    node_total = node_base;
    iter_total = iter_base;
    double smallest_bound = 1e100, smallest_cbound = 1e100, vmax = 0;
    for (int i = 0; i < n; ++i) {
      SolverModel* jm = models[i];
      double x = 0;
      int rc = QRXgetdblattr(jm, "NodeCount", &x);
      if (rc == 0) node_total += std::max(x - node_base, 0.0);
      int rc2 = QRXgetdblattr(jm, "IterCount", &x);
      if (rc2 == 0) iter_total += std::max(x - iter_base, 0.0);
      if (rc2 != 0) rc = rc2;
      if ((rc2 = QRXgetdblattr(jm, "ObjVal", &x)) == 0 && x < *best_obj - 1e-10) *best_obj = x;
      if ((rc2 = QRXgetdblattr(jm, "ObjBound", &x)) == 0) smallest_bound = std::min(smallest_bound, x);
      else rc = rc2;
      if ((rc2 = QRXgetdblattr(jm, "ObjBoundC", &x)) == 0) smallest_cbound = std::min(smallest_cbound, x);
      else rc = rc2;
      if ((rc2 = QRXgetdblattr(jm, "RunVTime", &x)) == 0) vmax = std::max(vmax, x);
      else rc = rc2;
      if (rc != 0) ph.jobs[i].result = rc;
    }
    ph.best_cbound.store(std::min(std::max(ph.best_cbound.load(), smallest_cbound), *best_obj));
    *best_bound = std::min(std::max(*best_bound, smallest_bound), *best_obj);
    if (timer) timer_max_value(&timer->work, vmax);
    for (int i = 0; i < n && ph.jobs.data(); ++i)
      if (ph.jobs[i].result != 0) err = ph.jobs[i].result;
  }
  if (ph.cb_best_obj.load() < *best_obj) *best_obj = ph.cb_best_obj.load();
  // The failure's message stays while the closing lines are written.
  const int held = env->HoldMessage;
  if (err != 0) errors_hold(env, 1);
  *status = csmipwork_final_status(*status, err != 0, *best_obj, param_dbl<kRowCutoff>(env));
  *best_cbound = ph.best_cbound.load();
  *best_bound = std::max(*best_bound, *best_cbound);
  if (model->Saved) {
    model->Saved->NodeCount = node_total;
    model->Saved->IterCount = iter_total;
  }
  miplog_print_cut_summary(env, cut_counts);
  csmipwork_print_breakdown(env, csmip_elapsed(timer), v.comm, v.idle);
  ph.close_logs();
  errors_hold(env, held);
  return err;
}
