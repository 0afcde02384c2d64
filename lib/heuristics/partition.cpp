// The partition heuristics (see partition.h).
//
// A wave of partition_run: P jobs, one per positive partition, taken in order from a
// shared index by the calling thread (the main worker) and by T - 1 pool tasks. Each job
// writes only its own record and sets its done flag last (release); the main worker
// reads a job only after it has seen that flag (acquire). The main worker reviews the
// finished jobs in index order and submits their results; after the wave's tasks are
// joined every job not yet reviewed is reviewed, so no result is lost. The stop flag
// ends the wave on a limit or the search's termination, and reaches the running
// sub-MIPs through their environments' terminate hook. Jobs run to their own end
// otherwise, and every job's seed depends only on the wave and the job index, so the
// same model gives the same waves whatever the thread timing.
#include "heuristics/partition.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <pthread.h>

#include "barrier/subsolve.h"
#include "heuristics/round.h"
#include "heuristics/submip.h"
#include "mip/heursource.h"
#include "mip/context.h"
#include "mip/heursubmit.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/poll_model.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_numeric.h"
#include "runtime/mutex.h"
#include "runtime/param.h"
#include "runtime/thread.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowSubMIPNodes = param_row("SubMIPNodes");
constexpr int kRowDisplayInterval = param_row("DisplayInterval");
constexpr int kRowSeed = param_row("Seed");
// Every wave draws its extra partitions from this seed.
constexpr std::uint64_t kWaveSeed = 4312;
// A job runs only when some free column's incumbent value is this far from the LP.
constexpr double kMoved = 1e-5;
// The terminate slot of a job's environment that holds the run's stop flag.
constexpr int kStopSlot = 2;
// The node variant needs this many columns.
constexpr int kNodeMinColumns = 30;
constexpr int kRowPartitionPlace = param_row("PartitionPlace");
// PartitionPlace bit: the waves after the search.
constexpr int kPartitionAfterSearch = 1;

struct PartitionTask {
  EnvBuffer<char> free;         // per partition 0..P: left free
  double obj = 1e100;           // result objective
  EnvBuffer<double> x;          // result vector (empty: none)
  double cutoff = 1e100;
  int rc = 0;
  double work = 0;
  std::int32_t done = 0;        // atomic: written last by the job's thread
};

struct PartitionRun {
  MipNode* node;
  MipState* s;
  const double* start;          // the incumbent at the wave's start (copy)
  const double* lp;             // the node's relaxation values
  WorkTimer timer;              // the caller's timer at the start
  int threads;
  int P;
  int wave;
  int next;                     // next job, under mutex
  EnvVector<PartitionTask>* jobs;
  std::int32_t stop;            // atomic: 1 stops every worker and running sub-MIP
  pthread_mutex_t* mutex;
  // Main worker's review state.
  int reviewed;
  double start_obj;             // the incumbent objective the main worker started from
  double last_line;             // meter seconds of the last elapsed-time line
  double t0;
  int rc;                       // first submit error
  int after_search;             // 1: the search has ended; only the limits stop the waves
};

bool stopped(const PartitionRun* r) {
  return std::atomic_ref<const std::int32_t>(r->stop).load(std::memory_order_acquire) != 0;
}
void set_stop(PartitionRun* r) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  std::atomic_ref<std::int32_t>(r->stop).store(1, std::memory_order_release);
}

// One job: the sub-MIP over the job's free partitions with the rest at the start.
void run_job(PartitionRun* r, int k, WorkTimer* timer, bool main) {
  PartitionTask& job = (*r->jobs)[static_cast<std::size_t>(k)];
  MipState* s = r->s;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  const double w0 = timer->work;
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  if (!glb || !gub) {
    glb = d->Lb;
    gub = d->Ub;
  }
  auto finish = [&](int rc) {
    job.rc = rc;
    job.work = timer->work - w0;
    std::atomic_ref<std::int32_t>(job.done).store(1, std::memory_order_release);
  };
  EnvBuffer<double> lb, ub;
  if (!lb.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !ub.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return finish(10001);
  std::copy(glb, glb + n, lb.data());
  std::copy(gub, gub + n, ub.data());
  bool worth = false;
  for (int j = 0; j < n; ++j) {
    const int p = s->partition[j];
    const std::size_t u = static_cast<std::size_t>(j);
    if (p < 0 || !job.free[static_cast<std::size_t>(p)]) {
      lb[u] = ub[u] = std::min(std::max(r->start[j], glb[j]), gub[j]);
    } else if (p > 0 && ub[u] > lb[u] && std::fabs(r->start[j] - r->lp[j]) > kMoved) {
      worth = true;
    }
  }
  if (!worth) return finish(0);
  SolverModel* copy = nullptr;
  int* map = nullptr;
  // Rows whose slack the global domain has closed enter the copy as equations.
  const double* slack_ub = gub == d->Ub ? nullptr : gub + n;
  int rc = submip_copy_model(env, model, s->col_types, slack_ub, nullptr, nullptr, &copy, &map, lb.data(), ub.data(),
                             &timer->work);
  if (rc != 0 || !copy) return finish(rc);
  SubmipModelOwner owner{copy};
  SubmipMapOwner map_owner{env, map};
  SolverEnv* senv = copy->Env;
  submip_setup_env(senv, env, 0, &timer->work, param_int<kRowSubMIPNodes>(env), 1e100, 1e100);
  param_int<kRowSeed>(senv) += r->wave * (r->P + 1) + k;
  const int nc = copy->Data->NumVars;
  EnvBuffer<double> sv;
  if (!sv.alloc_zeroed(env, static_cast<std::size_t>(nc) + 1)) return finish(10001);
  std::fill(sv.data(), sv.data() + nc, 1e101);
  for (int j = 0; j < n; ++j)
    if (map[j] >= 0) sv[static_cast<std::size_t>(map[j])] = r->start[j];
  if (nc > 0 && (rc = QRXsetdblattrarray(copy, "Start", 0, nc, sv.data())) != 0) return finish(rc);
  if (main && r->node->callback_mark && (rc = poll_forward_to_submodel(model, copy)) != 0) return finish(rc);
  senv->TerminateFlags[kStopSlot] = &r->stop;
  rc = subsolve_ops.solve_model(copy, timer);
  senv->TerminateFlags[kStopSlot] = &senv->TerminateOwn;
  if (rc != 0) return finish(rc);
  int count = 0;
  if ((rc = QRXgetintattr(copy, "SolCount", &count)) != 0 || count <= 0) return finish(rc);
  double obj = 1e100;
  EnvBuffer<double> cx;
  if (!cx.alloc_zeroed(env, static_cast<std::size_t>(nc) + 1)) return finish(10001);
  if ((rc = QRXgetdblattr(copy, "ObjVal", &obj)) != 0) return finish(rc);
  if (nc > 0 && (rc = QRXgetdblattrarray(copy, "X", 0, nc, cx.data())) != 0) return finish(rc);
  if (obj < job.cutoff) {
    if (!job.x.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return finish(10001);
    for (int j = 0; j < n; ++j)
      job.x[static_cast<std::size_t>(j)] = map[j] >= 0 ? cx[static_cast<std::size_t>(map[j])] : lb[static_cast<std::size_t>(j)];
    job.obj = obj;
  }
  finish(0);
}

// The main worker's review of the finished jobs, in index order from the first not
// yet reviewed; all: also past a job still running (after the join every job is done).
void review(PartitionRun* r, WorkTimer* timer) {
  auto& jobs = *r->jobs;
  while (r->reviewed < r->P) {
    PartitionTask& job = jobs[static_cast<std::size_t>(r->reviewed)];
    if (!std::atomic_ref<std::int32_t>(job.done).load(std::memory_order_acquire)) return;
    ++r->reviewed;
    if (timer) timer->work += job.work / r->threads;
    if (job.rc != 0 && r->rc == 0 && job.rc == 10001) r->rc = job.rc;
    if (job.obj < 1e100 && job.x.data() && r->rc == 0) {
      int accepted = 0;
      const int rc = sideeffect_submit_heuristic_solution(r->node, nullptr, job.x.data(), job.obj, kHeurPartition,
                                                          &accepted, timer);
      if (rc != 0) r->rc = rc;
    }
    job.x.reset();
  }
}

void worker_loop(PartitionRun* r, WorkTimer* timer) {
  const bool main = timer != nullptr;
  WorkTimer own;
  if (!timer) {
    timer_copy(&own, &r->timer);
    timer = &own;
  }
  SolverEnv* env = r->s->model->Env;
  while (!stopped(r)) {
    mutex_lock(r->mutex);
    const int k = r->next < r->P ? r->next++ : r->P;
    mutex_unlock(r->mutex);
    if (k >= r->P) return;
    if (misc_check_limits(env, timer) != 0) {
      set_stop(r);
      return;
    }
    run_job(r, k, timer, main);
    if (!main) continue;
    review(r, timer);
    const double elapsed = submip_elapsed(&r->timer);
    const double every = param_int<kRowDisplayInterval>(env);
    if (elapsed - r->last_line > every) {
      log_printf(env, "Elapsed time for partition heuristic: %.0fs\n", elapsed);
      r->last_line = elapsed;
    }
    if (r->rc != 0 || (!r->after_search && tree_check_termination(r->s, timer) != kMipInProgress)) {
      set_stop(r);
      return;
    }
  }
}

void thread_entry(void* arg) { worker_loop(static_cast<PartitionRun*>(arg), nullptr); }

}  // namespace

namespace {

int run_waves(MipNode* node, double* best, WorkTimer* work, int after_search) {
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  MipState* s = node->owner;
  const NodeLpResult* res = node->result;
  const double* inc = tree_incumbent_vector(s);
  if (!inc || !s->partition || !res || !res->solution) return 0;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars;
  const int T = thread_default_threads(env) - s->num_helpers;
  int P = 0;
  for (int j = 0; j < n; ++j) P = std::max(P, s->partition[j]);
  if (T < 1 || n == 0 || P < 1) return 0;
  log_printf(env, "Starting partition heuristic: %d partitions, %d threads\n", P, T);
  WorkTimer local;
  if (!work) {
    timer_init(&local, 0);
    work = &local;
  }
  EnvVector<PartitionTask> jobs{EnvAllocator<PartitionTask>(env)};
  EnvBuffer<double> start, lp;
  EnvBuffer<PoolTask*> handles;
  try {
    jobs.resize(static_cast<std::size_t>(P));
  } catch (const std::bad_alloc&) {
    return 10001;
  }
  if (!start.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !lp.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !handles.alloc_zeroed(env, static_cast<std::size_t>(T) + 1))
    return 10001;
  std::copy(res->solution, res->solution + n, lp.data());
  PartitionRun r{};
  r.node = node;
  r.s = s;
  r.lp = lp.data();
  timer_copy(&r.timer, work);
  r.threads = T;
  r.P = P;
  r.jobs = &jobs;
  r.t0 = 0;
  r.after_search = after_search;
  if (int rc = mutex_create(env, &r.mutex); rc != 0) return rc;
  struct MutexOwner {
    SolverEnv* env;
    pthread_mutex_t* m;
    ~MutexOwner() { mutex_destroy(env, m); }
  } mutex_owner{env, r.mutex};
  int rc = 0;
  double wave_obj = 1e100;
  for (int wave = 0;; ++wave) {
    const double* x = tree_incumbent_vector(s);
    if (!x) break;
    std::copy(x, x + n, start.data());
    std::uint64_t gen = kWaveSeed;
    const double cutoff = context_best_bound(nullptr, s);
    for (int j = 1; j <= P; ++j) {
      PartitionTask& job = jobs[static_cast<std::size_t>(j - 1)];
      job = PartitionTask{};
      if (!job.free.alloc_zeroed(env, static_cast<std::size_t>(P) + 1)) return 10001;
      job.free[0] = job.free[static_cast<std::size_t>(j)] = 1;
      if (wave > 0 && P > 1) {
        const int c = static_cast<int>(misc_rand_next(&gen) % static_cast<std::uint64_t>(P - 1)) + 1;
        job.free[static_cast<std::size_t>(j <= c ? c + 1 : c)] = 1;
      }
      job.cutoff = cutoff;
    }
    r.start = start.data();
    r.wave = wave;
    r.next = 0;
    r.reviewed = 0;
    r.stop = 0;
    wave_obj = tree_incumbent_objective(s);
    r.start_obj = wave_obj;
    int submitted = 0;
    for (int t = 1; t < T; ++t) {
      handles[static_cast<std::size_t>(t)] = thread_pool_submit(env, model_pool(model), thread_entry, &r);
      if (!handles[static_cast<std::size_t>(t)]) {
        rc = 10001;
        set_stop(&r);
        break;
      }
      ++submitted;
    }
    worker_loop(&r, work);
    for (int t = 1; t <= submitted; ++t) thread_pool_wait(env, handles[static_cast<std::size_t>(t)]);
    // Jobs other threads finished after the main worker's last review.
    review(&r, work);
    if (rc == 0) rc = r.rc;
    if (rc != 0) break;
    if (!(tree_incumbent_objective(s) < wave_obj && P > 1) || stopped(&r)) {
      log_printf(env, "Completed partition heuristic\n");
      break;
    }
  }
  if (rc == 0 && tree_incumbent_objective(s) < wave_obj) *best = tree_incumbent_objective(s);
  return rc;
}

}  // namespace

int partition_run(MipNode* node, double* best, WorkTimer* work) { return run_waves(node, best, work, 0); }

namespace {

// The node variant's choice and fixings (see partition_node_heuristic). Throws
// std::bad_alloc.
int node_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* gen, double* best, WorkTimer* work,
                   double budget) {
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars;
  const double* x = tree_incumbent_vector(s);
  if (!x) x = s->best_candidate;
  if (!x || n < kNodeMinColumns) return 0;
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  if (!glb || !gub) {
    glb = d->Lb;
    gub = d->Ub;
  }
  const double E = s->effort[0];
  int P = 0;
  for (int j = 0; j < n; ++j) P = std::max(P, s->partition[j]);
  EnvVector<int> width(static_cast<std::size_t>(P) + 1, 0, EnvAllocator<int>(env));
  EnvVector<int> g{EnvAllocator<int>(env)}, cols{EnvAllocator<int>(env)};
  EnvVector<char> chosen(static_cast<std::size_t>(P) + 1, 0, EnvAllocator<char>(env));
  EnvVector<double> vals{EnvAllocator<double>(env)};
  for (int j = 0; j < n; ++j)
    if (s->partition[j] >= 0) ++width[static_cast<std::size_t>(s->partition[j])];
  if (width[0] >= n * E) return 0;
  g.push_back(0);
  const std::uint64_t draw = misc_rand_next(gen);
  if (P >= 1 && draw % 10 == 0) {
    const int c = 1 + static_cast<int>(misc_rand_next(gen) % static_cast<std::uint64_t>(P));
    g.push_back(c);
    for (int k = 1; static_cast<int>(g.size()) <= P; ++k) {
      if (c + k <= P) g.push_back(c + k);
      if (c - k >= 1) g.push_back(c - k);
    }
  } else {
    for (int p = 1; p <= P; ++p) g.push_back(p);
    for (int pos = P; pos >= 2; --pos) {
      const int other = 1 + static_cast<int>(misc_rand_next(gen) % static_cast<std::uint64_t>(pos));
      std::swap(g[static_cast<std::size_t>(pos)], g[static_cast<std::size_t>(other)]);
    }
  }
  if (P > 2 && n * E > 0) {
    double covered = 0;
    for (int k = 0; k < static_cast<int>(g.size()) && k <= P - 2; ++k) {
      const int p = g[static_cast<std::size_t>(k)];
      chosen[static_cast<std::size_t>(p)] = 1;
      covered += width[static_cast<std::size_t>(p)];
      if (covered >= n * E) break;
    }
  }
  for (int j = 0; j < n; ++j) {
    const int p = s->partition[j];
    if (p >= 0 && chosen[static_cast<std::size_t>(p)]) cols.push_back(j);
  }
  if (cols.empty()) return 0;
  for (int pos = static_cast<int>(cols.size()) - 1; pos >= 1; --pos) {
    const int other = static_cast<int>(misc_rand_next(gen) % static_cast<std::uint64_t>(pos + 1));
    std::swap(cols[static_cast<std::size_t>(pos)], cols[static_cast<std::size_t>(other)]);
  }
  for (int j : cols) {
    double v = x[j];
    if (s->col_types[j] != 'C') v = std::floor(v + 0.5);
    vals.push_back(std::min(std::max(v, glb[j]), gub[j]));
  }
  return round_fix_and_complete(kHeurPartition, node, worker, static_cast<int>(cols.size()), cols.data(), nullptr,
                                vals.data(), 0, E, budget, 0, 0, best, nullptr, nullptr, work);
}

}  // namespace

int partition_node_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* gen, double* best,
                             WorkTimer* work, double budget) {
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  if (!node->owner->partition) return 0;
  try {
    return node_heuristic(node, worker, gen, best, work, budget);
  } catch (const std::bad_alloc&) {
    return 10001;
  }
}

int partition_keep_relaxation(MipState* s) {
  SolverEnv* env = s->model->Env;
  const MipNode* root = s->root_node;
  const int n = s->model->Data->NumVars;
  if (!(param_int<kRowPartitionPlace>(env) & kPartitionAfterSearch) || !s->partition || s->partition_relax ||
      !root || !root->result || !root->result->solution || n == 0)
    return 0;
  s->partition_relax = static_cast<double*>(malloc_alloc(env, sizeof(double) * static_cast<std::size_t>(n)));
  if (!s->partition_relax) return 10001;
  std::copy(root->result->solution, root->result->solution + n, s->partition_relax);
  return 0;
}

int partition_after_search(MipState* s, WorkTimer* work) {
  SolverEnv* env = s->model->Env;
  const int n = s->model->Data->NumVars;
  // A search stopped by a hard limit or the user is not carried on.
  const int st = s->status;
  if (!(param_int<kRowPartitionPlace>(env) & kPartitionAfterSearch) || !s->partition || !s->partition_relax ||
      !tree_incumbent_vector(s) || st == kMipSolutionLimit || st == kMipInterrupted || st == kMipTimeLimit ||
      st == kMipWorkLimit)
    return 0;
  // A node of its own carries the kept relaxation; it holds nothing else.
  MipNode* node = nullptr;
  if (int rc = node_create_child(s, nullptr, &node); rc != 0) return rc;
  int rc = node_create_result(node);
  NodeLpResult* res = node->result;
  if (rc == 0) {
    node_clear_result(node);
    res->solution = static_cast<double*>(malloc_alloc(env, sizeof(double) * static_cast<std::size_t>(n)));
    if (!res->solution) rc = 10001;
  }
  if (rc == 0) {
    std::copy(s->partition_relax, s->partition_relax + n, res->solution);
    res->lp_status = kNodeLpOptimal;
    // The search has ended on the caller's thread: its sub-MIPs poll the user.
    node->callback_mark = 1;
    rc = run_waves(node, nullptr, work, 1);
  }
  node_release(env, &node);
  return rc;
}
