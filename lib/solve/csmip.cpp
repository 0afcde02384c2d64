// The distributed MIP driver: the concurrent phase of both modes (jobs created, given
// the model, its starts, hints and partitions, started and watched every 0.1 s), the
// hand-over to the worker phase in mode 1, and the finish that turns the jobs' results
// into the model's. Solutions of every job reach the master through
// csmip_progress_callback on the job's own solve thread. The planning steps are in
// csmip_plan.cpp.
//
// Threads: the loop runs on the caller's thread. The run's mutex serialises the progress
// and solution lines, every call of the master's user callback, the intake of solutions
// into the master's saved solutions, the open-width and callback-best cells, the
// timer's work and the renumbering after a lost job. The per-job node counts and the
// best continuous bound are atomics the loop writes without the mutex. A local job is
// read through its asynchronous progress record while its solve runs.
//
// Order of a run: preparation, job environments, job models, monitor loop, end of the
// concurrent phase, hand-over (mode 1 with every job at a limit), finish.
#include "solve/csmip.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip/miplog.h"
#include "mip/mipstate_xfer.h"
#include "mip/nodeset.h"
#include "model/asyncprog.h"
#include "model/classify.h"
#include "model/gcviolation.h"
#include "model/model.h"
#include "model/savedsols.h"
#include "model/transform.h"
#include "presolve/lppost.h"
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
#include "runtime/status.h"
#include "runtime/timer.h"
#include "solve/csconcurrent.h"
#include "solve/csmipwork.h"
#include "solve/envstart.h"
#include "solve/multiobj_run.h"
#include "solve/optimize.h"
#include "solve/querycb_get.h"
#include "solve/standins.h"

namespace {

constexpr int kRowConcurrentJobs = param_row("ConcurrentJobs");
constexpr int kRowDistributedMIPJobs = param_row("DistributedMIPJobs");
constexpr int kRowPoolSearchMode = param_row("PoolSearchMode");
constexpr int kRowDistributedMode = param_row("QUOR_PAR_DISTRIBUTEDMODE");
constexpr int kRowWorkerLog = param_row("QUOR_PAR_WORKERLOG");
constexpr int kRowDisplayInterval = param_row("DisplayInterval");
constexpr int kRowTimeLimit = param_row("TimeLimit");
constexpr int kRowNodeLimit = param_row("NodeLimit");

// Objectives closer than this are the same solution value.
constexpr double kObjTol = 1e-10;
// The loop's pause between polls, in microseconds, and the least seconds between two
// MIP calls of the master's user callback.
constexpr double kPollPauseUs = 100000;
constexpr double kMipCallbackPeriod = 1.0;
// A line that would repeat the previous one is held back for this many seconds.
constexpr double kRepeatLineSeconds = 15;
// The run's internal mark: a job ended with a final status; replaced by that status.
constexpr int kRunJobFinished = 13;
// The integer tag of a MIPSOL report (internal what code).
constexpr int kWhatMipsolTag = 4500;
// Version code of the environment a compute server's own first job runs in.
constexpr int kServerEnvVersion = 9377;
// Start of the display bookkeeping: no slot and no line yet.
constexpr double kNoTimeYet = -2e9;
// Initial capacity of the exported-node arrays.
constexpr int kExportInitialCap = 1000;

bool limit_status(int s) { return s == kStatusNodeLimit || s == kStatusTimeLimit || s == kStatusWorkLimit; }

// The latest node-log data of a job (see async_get_node_progress).
void job_node_progress(const SolverModel* jm, int* kind, double* obj, int* depth, int* intInf, double* stamp) {
  (void)async_get_node_progress(jm, kind, obj, depth, intInf, stamp);
}

// A job's error text recorded on the master.
void carry_job_error(SolverEnv* env, SolverEnv* from, int code) {
  char text[512] = {0};
  if (from) errors_copy(from, text, sizeof text);
  if (text[0])
    errors_printf(env, code, 1, "%s", text);
  else
    errors_set_error(env, code);
}

}  // namespace

double csmip_elapsed(const WorkTimer* timer) {
  return timer && timer->start >= 0 ? malloc_wallclock() - timer->start : 0.0;
}

bool csmip_stage_stop_requested(SolverEnv* env) {
  const CallbackState* st = env->CbState;
  if (!st || !st->multiobj) return false;
  const MultiObjBridge* b = multiobj_bridge_of(st);
  const std::int32_t req = bridge_load(b->StopRequest);
  return req >= 0 && req == b->Stage;
}

// ---- Progress lines and solutions of the jobs ----

void csmip_pick_progress_line(double nodeTotal, SolverModel* const* models, int n, double* stamps, int* kind,
                              double* nodeObj, int* depth, int* intInf) {
  int chosen = -1;
  double bestObj = 0;
  for (int j = 0; j < n; ++j) {
    int k, d, ii;
    double o, s;
    job_node_progress(models[j], &k, &o, &d, &ii, &s);
    if (k < 0) continue;
    if (nodeTotal != 0) {
      if (s > stamps[j]) {
        chosen = j;
        break;
      }
    } else if (chosen < 0 || o > bestObj) {
      chosen = j;
      bestObj = o;
    }
  }
  if (chosen < 0) {
    *kind = -1;
    *nodeObj = -1e100;
    *depth = -1;
    *intInf = -1;
    return;
  }
  double s;
  job_node_progress(models[chosen], kind, nodeObj, depth, intInf, &s);
  stamps[chosen] = s;
}

// ---- The progress callback ----

int csmip_progress_callback(SolverModel* jm, void* cbdata, int where, void* usrdata) {
  auto* d = static_cast<CsmipWorkerData*>(usrdata);
  CallbackState* st = querycb_state(cbdata);
  // Parameters may change in the search's callbacks, not in polling or message ones.
  if (d->timeLimit && (where == QRX_CB_MIP || where == QRX_CB_MIPSOL || where == QRX_CB_MIPNODE)) {
    const double limit = d->timeLimit->exchange(-1.0);
    if (limit >= 0)
      if (int rc = param_set_dbl_core(QRXgetenv(jm), "TimeLimit", limit, 1); rc != 0) return rc;
  }
  if (where == QRX_CB_MESSAGE) {
    if (!d->log) return 0;
    char* text = nullptr;
    const int rc = querycb_cbget(st, QRX_CB_MSG_STRING, &text);
    if (rc == 0) {
      std::fprintf(d->log, "%s", text ? text : "");
      std::fflush(d->log);
    }
    return rc;
  }
  if (where != QRX_CB_MIPSOL) return 0;
  SolverModel* master = d->master;
  SolverEnv* menv = master->Env;
  const int mcols = master->Data->NumVars;
  double obj = 0;
  int tag = 0;
  if (int rc = querycb_cbget(st, QRX_CB_MIPSOL_OBJ, &obj); rc != 0) return rc;
  if (int rc = querycb_cbget(st, kWhatMipsolTag, &tag); rc != 0) return rc;
  EnvBuffer<double> x;
  if (!x.alloc_zeroed(menv, static_cast<std::size_t>(d->numCols) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  if (int rc = querycb_cbget(st, QRX_CB_MIPSOL_SOL, x.data()); rc != 0) return rc;

  // Into the master's space through the chain, innermost state first.
  EnvBuffer<double> mx;
  const double* sol = x.data();
  if (d->chainLen > 0) {
    int L = std::max(mcols, d->numCols);
    for (int k = 0; k < d->chainLen; ++k)
      L = std::max({L, d->chain[k]->orig_cols, d->chain[k]->work_cols, d->chain[k]->n_presolved_cols});
    EnvBuffer<double> two;
    if (!two.alloc_zeroed(menv, 2 * static_cast<std::size_t>(L)) ||
        !mx.alloc_zeroed(menv, static_cast<std::size_t>(mcols) + 1))
      return QRX_ERROR_OUT_OF_MEMORY;
    double* src = two.data();
    double* dst = two.data() + L;
    std::memcpy(dst, x.data(), sizeof(double) * static_cast<std::size_t>(d->numCols));
    for (int k = 0; k < d->chainLen; ++k) {
      std::memcpy(src, dst, sizeof(double) * static_cast<std::size_t>(L));
      if (int rc = lppost_uncrush_primal(menv, d->chain[k], src, dst, L); rc != 0) return rc;
    }
    std::memcpy(mx.data(), dst, sizeof(double) * static_cast<std::size_t>(mcols));
    sol = mx.data();
  }

  mutex_lock(d->mutex);
  int rc = 0;
  if (obj < d->bestObj->load() - kObjTol) {
    double own = 0;
    querycb_cbget(st, QRX_CB_MIPSOL_NODCNT, &own);
    double total = own;
    for (int j = 0; j < d->jobCount; ++j)
      if (j != d->job) total += d->nodeCounts[j].load() - d->nodeBase;
    total = std::max(total, d->nodeBase);
    const int w = d->openWidth->load();
    const int sense = master->Data->ObjSense < 0 ? -1 : 1;
    // A negative open value prints that many blanks in the open column.
    miplog_print_distributed_line(menv, tag + 1, 0, -1, -1, sense, total, -static_cast<double>(w), 0.0, obj,
                                  d->bestBoundC ? d->bestBoundC->load() : -1e100, 0.0, csmip_elapsed(d->timer));
    d->bestObj->store(obj);
    CbReport report{};
    report.model_x = sol;
    report.tag = tag;
    const double work = d->timer ? d->timer->work : 0.0;
    rc = querycb_invoke(menv, &report, QRX_CB_MIPSOL, &work);
    if (rc == 0) {
      int added = 0;
      rc = savedsols_add_solution(master, sol, &added);
    }
  } else {
    int added = 0;
    rc = savedsols_add_solution(master, sol, &added);
  }
  mutex_unlock(d->mutex);
  return rc;
}

// ---- The driver ----

namespace {

// One job of the run, in job order; dropped jobs leave the list.
struct CsmipJob {
  SolverEnv* env;
  SolverModel* model;
  int start;            // the index the job was created with
  int status;           // last Status read
  int result;           // last operation's error
  double finish;        // elapsed seconds when first seen stopped; 1e100 while running
  double ramp;          // its RunVTime at that moment; 1e100 while running
  bool done;            // bounds read after the stop
  bool lost;
  double bound, boundC;
  double storeBound;
  int cuts;
  double nodes, open, iters, rootIters;
  double stamp;         // of the last progress line shown for it
  CsmipWorkerData* data;
};

// Everything one run owns, released on every path: job models before their
// environments, every job stopped and synchronised first.
struct CsmipRun {
  SolverModel* model;
  SolverEnv* env;
  WorkTimer* timer;
  int mode;
  int n = 0;
  int nStart = 0;       // jobs at the start (for the lost-job warning)
  EnvBuffer<CsmipJob> jobs;
  EnvBuffer<CsmipWorkerData> data;            // by start index; never moved
  EnvBuffer<std::atomic<double>> nodeCounts;  // by current job index
  EnvBuffer<std::atomic<double>> timeLimits;  // by start index: TimeLimits asked of running jobs
  EnvBuffer<SolverModel*> models;             // by current job index, for the line choice
  EnvBuffer<double> stamps;
  pthread_mutex_t* mutex = nullptr;
  std::atomic<std::int32_t> openWidth{1};
  std::atomic<double> bestBoundC{-1e100};
  std::atomic<double> cbBestObj{1e100};
  bool started = false;
  bool held = false;

  CsmipRun(SolverModel* m, WorkTimer* t, int md) : model(m), env(m->Env), timer(t), mode(md) {}

  void stop_all() {
    for (int i = 0; i < n; ++i)
      if (jobs[i].model) QRXterminate(jobs[i].model);
    for (int i = 0; i < n; ++i)
      if (jobs[i].model) (void)QRXsync(jobs[i].model);
  }
  void close_logs() {
    for (int i = 0; i < nStart; ++i)
      if (data.data() && data[i].log) {
        std::fclose(data[i].log);
        data[i].log = nullptr;
      }
  }
  void free_job(CsmipJob& j) {
    if (j.model) {
      QRXterminate(j.model);
      (void)QRXsync(j.model);
      QRXfreemodel(j.model);
      j.model = nullptr;
    }
    if (j.env) {
      QRXfreeenv(j.env);
      j.env = nullptr;
    }
  }
  ~CsmipRun() {
    if (jobs.data()) {
      stop_all();
      for (int i = 0; i < n; ++i) free_job(jobs[i]);
    }
    close_logs();
    mutex_destroy(env, mutex);
    if (held) errors_hold(env, 0);
  }
  // Reads of a job's attributes. A local job whose solve thread has not taken the model
  // yet is in progress with nothing to read.
  bool local_pending(const SolverModel* jm) const {
    return jm->RemoteId < 1 && jm->AsyncActive.load(std::memory_order_acquire) == 1;
  }
  bool local_running(const SolverModel* jm) const {
    return jm->RemoteId < 1 && jm->AsyncActive.load(std::memory_order_acquire) != 0;
  }
  int read_status(CsmipJob& j) {
    if (int rc = csconcurrent_job_read_check(j.start, j.model); rc != 0) return rc;
    if (local_running(j.model)) {
      j.status = kStatusInProgress;
      return 0;
    }
    return QRXgetintattr(j.model, "Status", &j.status);
  }
  int read_dbl(CsmipJob& j, const char* name, double* v) {
    if (local_pending(j.model)) return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
    // The work of a running local job is not published until it ends.
    if (local_running(j.model) && std::strcmp(name, "RunVTime") == 0) return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
    return QRXgetdblattr(j.model, name, v);
  }
  void raise_work(double w) {
    if (!timer || w >= 1e100) return;
    mutex_lock(mutex);
    timer_max_value(&timer->work, w);
    mutex_unlock(mutex);
  }
};


// The values of one run beside its jobs.
struct CsmipValues {
  int status = 1;             // 1 while the loop goes on
  double bestObj = 1e100;     // minimisation form
  double bestBound = -1e100;
  int winner = -1;
  int special = -1;
  int best = -1;
  double rampLimit = 1e100;
  int distMode = 0;
  // Display bookkeeping.
  double lastSlot = kNoTimeYet;
  double lastPrinted = kNoTimeYet;
  double printedNodes = 0, printedOpen = 0, printedObj = 1e100, printedBound = -1e100;
  double lastLineTime = 0, lastLineIdle = 0;
  double lastMipCb = -1e100;
  double statNodes = 0, statOpen = 0;
  // Totals at the end of the concurrent phase.
  double nodeTotal = 0, openTotal = 0, iterTotal = 0, idleTotal = 0;
};

// A limit for a job whose search runs. A remote one is set through its server. Of a
// local one, the work limit is the word other threads may lower while a solve reads
// it (atomically); TimeLimit is read plainly by the search, so the job's callback
// takes it in on the search's own thread.
void set_running_limit(CsmipJob& j, bool work, double value) {
  SolverModel* jm = j.model;
  // Not QRXgetenv: it clears the error words the job's own thread records.
  SolverEnv* je = jm->Env;
  if (jm->RemoteId > 0) {
    (void)param_set_dbl_core(je, work ? "QUOR_PAR_VTIMELIMIT" : "TimeLimit", value, 1);
    return;
  }
  if (work) {
    std::atomic_ref<double>(param_dbl<param_row("QUOR_PAR_VTIMELIMIT")>(je)).store(value, std::memory_order_relaxed);
    return;
  }
  if (j.data && j.data->timeLimit) j.data->timeLimit->store(value);
}

bool display_due(SolverEnv* env, double t, double lastSlot) {
  const double di = param_int<kRowDisplayInterval>(env);
  return std::floor(t / di) != std::floor(lastSlot / di);
}

// Job environments and their settings (steps: create, settle the count, settings).
int make_job_envs(CsmipRun& run, CsmipValues& v, int n) {
  SolverModel* model = run.model;
  SolverEnv* env = run.env;
  const std::size_t cells = static_cast<std::size_t>(n) + 1;
  if (!run.jobs.alloc_zeroed(env, cells)) return errors_set_error(env, QRX_ERROR_OUT_OF_MEMORY);
  log_printf(env, "\n");
  log_printf(env, "Starting distributed worker jobs...\n");
  log_printf(env, "\n");
  // Inside a compute server (the model is served by a job process, whose environment is
  // a worker inside a server), the server takes the first job itself.
  const bool served = model->RemoteId != 0 || (env->Master && env->Master->RemoteRole < 0);
  for (int i = 0; i < n; ++i) {
    SolverEnv* we = nullptr;
    int rc;
    if (i == 0 && served) {
      rc = param_env_create(&we, -1, kServerEnvVersion, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      if (rc == 0) rc = envstart_start(we, env, 0);
      log_printf(env, "Using Compute Server as first worker\n");
    } else {
      rc = csconcurrent_make_worker_env(env, i, &we);
    }
    if (rc != 0) {
      if (we) {
        char text[512] = {0};
        errors_copy(we, text, sizeof text);
        log_printf(env, "Unable to start worker - %s\n", text);
        QRXfreeenv(we);
      }
      if (i == 0) {
        errors_printf(env, QRX_ERROR_CSWORKER, 1, "No distributed workers available");
        return QRX_ERROR_CSWORKER;
      }
      n = i;
      break;
    }
    CsmipJob& j = run.jobs[i];
    j.env = we;
    j.start = i;
    run.n = run.nStart = i + 1;
  }
  const bool conc = run.mode == kCsmipConcurrent && model->NumConcurrentEnvs > 0;
  for (int i = 0; i < n; ++i) {
    const int kind = csmip_job_kind(run.mode, conc, n, i);
    SolverEnv* ce = conc && i < model->NumConcurrentEnvs && model->ConcurrentEnvs ? model->ConcurrentEnvs[i] : nullptr;
    if (int rc = csmip_setup_job_params(run.jobs[i].env, env, ce, kind, i, run.mode); rc != 0) {
      carry_job_error(env, run.jobs[i].env, rc);
      return rc;
    }
    if (kind == kCsmipJobSpecial) v.special = i;
  }
  {
    EnvBuffer<SolverEnv*> envs;
    if (!envs.alloc_zeroed(env, cells)) return errors_set_error(env, QRX_ERROR_OUT_OF_MEMORY);
    for (int i = 0; i < n; ++i) envs[i] = run.jobs[i].env;
    if (const char* server = csconcurrent_duplicate_server(envs.data(), n)) {
      log_printf(env, "\n");
      log_printf(env, "NOTE: some servers received more than one job (e.g., '%s')\n", server);
    }
  }
  log_printf(env, "\n");
  log_printf(env, run.mode == kCsmipConcurrent ? "Concurrent MIP job count: %d\n" : "Distributed MIP job count: %d\n", n);
  if (n < param_int<kRowDistributedMIPJobs>(env)) log_printf(env, "Job count limited by machine availability\n");
  return 0;
}

// A start slot holds no value at all.
bool start_empty(const SolverModel* model, int s) {
  const double* x = model->Starts ? model->Starts[s] : nullptr;
  if (!x) return true;
  for (int j = 0; j < model->Data->NumVars; ++j)
    if (x[j] < 1e100) return false;
  return true;
}

// MIP starts, hints, partitions and (mode 0) lazy flags on the job models.
int hand_side_data(CsmipRun& run) {
  SolverModel* model = run.model;
  SolverEnv* env = run.env;
  const int n = run.n;
  const int nv = model->Data->NumVars, nr = model->Data->NumConstrs;
  const int count = model->Starts ? model->NumStart : 0;
  if (count > 0) {
    log_printf(env, "\n");
    log_printf(env, "Distributing %d mipstarts among %d workers\n", count, n);
    log_printf(env, "\n");
    EnvBuffer<CsmipStartAssign> plan;
    if (!plan.alloc_zeroed(env, static_cast<std::size_t>(count + n) + 1))
      return errors_set_error(env, QRX_ERROR_OUT_OF_MEMORY);
    const int m = csmip_plan_starts(count, n, plan.data());
    for (int k = 0; k < m; ++k) {
      const CsmipStartAssign& a = plan[k];
      if (start_empty(model, a.start)) continue;
      CsmipJob& j = run.jobs[a.job];
      int rc = 0;
      if (a.startNumber >= 0) rc = param_set_int_core(QRXgetenv(j.model), "StartNumber", a.startNumber, 1);
      if (rc == 0) rc = QRXsetdblattrarray(j.model, "Start", 0, nv, model->Starts[a.start]);
      if (rc != 0) {
        carry_job_error(env, j.model->Env, rc);
        return rc;
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    SolverModel* jm = run.jobs[i].model;
    int rc = 0;
    if (model->VarHintVal) {
      rc = QRXsetdblattrarray(jm, "VarHintVal", 0, nv, model->VarHintVal);
      if (rc == 0 && model->VarHintPri) rc = QRXsetintattrarray(jm, "VarHintPri", 0, nv, model->VarHintPri);
    }
    if (rc == 0 && model->Partition) rc = QRXsetintattrarray(jm, "Partition", 0, nv, model->Partition);
    if (rc == 0 && model->Lazy && nr > 0) {
      if (run.mode == kCsmipConcurrent) {
        rc = QRXsetintattrarray(jm, "Lazy", 0, nr, model->Lazy);
      } else {
        // The shared search of mode 1 enforces every row at once: the copy's lazy
        // flags go (the feasible set stays the same).
        EnvBuffer<int> zero;
        rc = zero.alloc_zeroed(env, static_cast<std::size_t>(nr)) ? QRXsetintattrarray(jm, "Lazy", 0, nr, zero.data())
                                                                  : errors_set_error(env, QRX_ERROR_OUT_OF_MEMORY);
      }
    }
    if (rc != 0) {
      carry_job_error(env, jm->Env, rc);
      return rc;
    }
  }
  return 0;
}

// The copy of a maximisation took its piecewise-linear points in the user's sign
// while its sense is minimisation: the points are set again negated, so the copy's
// segments and their constant are in minimisation terms like the rest of it.
int negate_pwl_points(SolverModel* copy) {
  ModelData* c = copy->Data;
  if (c->NumPWLObjVars <= 0 || !c->PWLCount) return 0;
  SolverEnv* env = copy->Env;
  const int n = c->NumVars;
  for (int col = 0; col < n; ++col) {
    const int np = c->PWLCount[col];
    if (np <= 0) continue;
    // Own copies: setting the points may move the arrays they are read from.
    EnvBuffer<double> xy;
    if (!xy.alloc_zeroed(env, 2 * static_cast<std::size_t>(np))) return QRX_ERROR_OUT_OF_MEMORY;
    const int b = c->PWLStart[col];
    for (int k = 0; k < np; ++k) {
      xy[k] = c->PWLX[b + k];
      xy[np + k] = -c->PWLY[b + k];
    }
    if (int rc = QRXsetpwlobj(copy, col, np, xy.data(), xy.data() + np); rc != 0)
      return rc;
  }
  return QRXupdatemodel(copy);
}

// Job models: the copies, the callback records and logs, the side data, the starts.
int make_job_models(CsmipRun& run) {
  SolverModel* model = run.model;
  SolverEnv* env = run.env;
  const int n = run.n;
  const std::size_t cells = static_cast<std::size_t>(n) + 1;
  for (int i = 0; i < n; ++i) {
    CsmipJob& j = run.jobs[i];
    j.finish = j.ramp = 1e100;
    j.stamp = -1;
    j.bound = j.boundC = j.storeBound = -1e100;
    // The jobs solve minimisation copies: the data is kept in minimisation terms.
    const int sense = model->Data->ObjSense;
    model->Data->ObjSense = 1;
    const int rc = transform_copy_model(model, j.env, &j.model);
    model->Data->ObjSense = sense;
    if (rc != 0) return rc;
    j.model->Root = j.model;
    if (sense < 0)
      if (int prc = negate_pwl_points(j.model); prc != 0) return prc;
  }
  if (int rc = mutex_create(env, &run.mutex); rc != 0) return rc;
  if (!run.data.alloc_zeroed(env, cells) || !run.nodeCounts.alloc_zeroed(env, cells) ||
      !run.models.alloc_zeroed(env, cells) || !run.stamps.alloc_zeroed(env, cells) ||
      !run.timeLimits.alloc_zeroed(env, cells))
    return errors_set_error(env, QRX_ERROR_OUT_OF_MEMORY);
  for (int i = 0; i < n; ++i) {
    run.nodeCounts[i].store(0.0);
    run.timeLimits[i].store(-1.0);
    run.stamps[i] = -1;
    run.models[i] = run.jobs[i].model;
  }
  const bool logs = param_int<kRowWorkerLog>(env) != 0;
  for (int i = 0; i < n; ++i) {
    CsmipJob& j = run.jobs[i];
    CsmipWorkerData& d = run.data[i];
    d = CsmipWorkerData{model,           run.timer, model->Data->NumVars, 0,       nullptr,
                        &run.openWidth,  run.mutex, i,                    n,       0.0,
                        run.nodeCounts.data(), &run.bestBoundC, &run.cbBestObj, nullptr,
                        &run.timeLimits[i]};
    if (logs) {
      char name[32];
      std::snprintf(name, sizeof name, "worker%d.log", i);
      d.log = std::fopen(name, "w");
      if (d.log) std::fprintf(d.log, "\n**********************\nBegin concurrent phase\n**********************\n\n");
    }
    j.data = &d;
    if (int rc = querycb_set_callback(j.model->Env, j.model, csmip_progress_callback, nullptr, &d, 1); rc != 0) {
      carry_job_error(env, j.model->Env, rc);
      return rc;
    }
  }
  return hand_side_data(run);
}

// The bounds of a job, once it runs or has just stopped.
void read_bounds(CsmipRun& run, CsmipValues& v, CsmipJob& j) {
  double b = 0;
  if (run.read_dbl(j, "ObjBoundC", &b) == 0) {
    j.boundC = b;
    if (b > run.bestBoundC.load()) run.bestBoundC.store(b);
  }
  bool got = false;
  if (run.read_dbl(j, "ObjBound", &b) == 0) {
    j.bound = b;
    v.bestBound = std::max(v.bestBound, b);
    got = true;
  }
  v.bestObj = std::min(v.bestObj, run.cbBestObj.load());
  if (got && j.finish < 1e100) j.done = true;
}

// Drops the lost jobs of mode 0; the others keep their order and their records follow
// the new numbering.
void drop_lost(CsmipRun& run) {
  SolverEnv* env = run.env;
  for (int i = 0; i < run.n;) {
    if (!run.jobs[i].lost) {
      ++i;
      continue;
    }
    CsmipJob gone = run.jobs[i];
    run.free_job(gone);
    mutex_lock(run.mutex);
    for (int k = i; k + 1 < run.n; ++k) {
      run.jobs[k] = run.jobs[k + 1];
      run.nodeCounts[k].store(run.nodeCounts[k + 1].load());
      run.models[k] = run.models[k + 1];
      run.stamps[k] = run.stamps[k + 1];
    }
    --run.n;
    for (int k = 0; k < run.n; ++k) {
      run.jobs[k].data->job = k;
      run.jobs[k].data->jobCount = run.n;
    }
    log_printf(env, "\n");
    log_printf(env, "Warning: lost contact with worker %d - job count now %d\n", gone.start, run.n);
    log_printf(env, "\n");
    mutex_unlock(run.mutex);
  }
}

// Job i's number once drop_lost has run; -1 when job i is itself lost (or i is -1).
int number_after_drop(const CsmipRun& run, int i) {
  if (i < 0 || i >= run.n || run.jobs[i].lost) return -1;
  int k = i;
  for (int q = 0; q < i; ++q)
    if (run.jobs[q].lost) --k;
  return k;
}

// The statistics of a poll and, when due, the progress line.
void statistics_and_line(CsmipRun& run, CsmipValues& v, double t) {
  SolverModel* model = run.model;
  SolverEnv* env = run.env;
  const int n = run.n;
  double nodes = 0, open = 0;
  for (int i = 0; i < n; ++i) {
    CsmipJob& j = run.jobs[i];
    double x = 0;
    if (run.read_dbl(j, "NodeCount", &x) == 0) j.nodes = std::max(j.nodes, x);
    run.nodeCounts[i].store(j.nodes);
    nodes += j.nodes;
    if (run.read_dbl(j, "OpenNodeCount", &x) == 0 && x >= 0) j.open = x;
    open += j.open;
    if (run.read_dbl(j, "IterCount", &x) == 0) j.iters = std::max(j.iters, x);
    if (j.nodes > 0 && j.rootIters == 0 && run.read_dbl(j, "IterCount0", &x) == 0) j.rootIters = x;
  }
  v.statNodes = nodes;
  v.statOpen = open;
  const double bc = run.bestBoundC.load();
  if (t <= v.lastPrinted + kRepeatLineSeconds && nodes == v.printedNodes && open == v.printedOpen &&
      v.bestObj == v.printedObj && std::fabs(bc - v.printedBound) <= 1e-6 * (1.0 + std::fabs(bc))) {
    v.lastSlot = t;
    return;
  }
  int kind, depth, intInf;
  double nodeObj;
  csmip_pick_progress_line(nodes, run.models.data(), n, run.stamps.data(), &kind, &nodeObj, &depth, &intInf);
  if (kind < 0) return;
  const double t2 = csmip_elapsed(run.timer);
  double idle = 0;
  for (int i = 0; i < n; ++i)
    if (run.jobs[i].finish < 1e100) idle += (t2 - run.jobs[i].finish) / n;
  const double span = t2 - v.lastLineTime;
  const double util = span > 0 ? 1.0 - (idle - v.lastLineIdle) / span : 1.0;
  mutex_lock(run.mutex);
  miplog_print_distributed_line(env, 0, kind, depth, intInf, model->Data->ObjSense < 0 ? -1 : 1, nodes, open, nodeObj,
                                v.bestObj, bc, util, t);
  run.openWidth.store(open > 0 ? csmip_digit_count(open) : 1);
  mutex_unlock(run.mutex);
  v.printedNodes = nodes;
  v.printedOpen = open;
  v.printedObj = v.bestObj;
  v.printedBound = bc;
  v.lastPrinted = t;
  v.lastLineTime = t2;
  v.lastLineIdle = idle;
  v.lastSlot = t;
}

// The master's user callback of a poll: MIP at most once a second, else POLLING.
int master_callback(CsmipRun& run, CsmipValues& v) {
  SolverEnv* env = run.env;
  mutex_lock(run.mutex);
  int rc;
  const double now = csmip_elapsed(run.timer);
  if (now - v.lastMipCb > kMipCallbackPeriod) {
    if (CallbackState* st = env->CbState) {
      st->cached = 1;
      st->cache_objbst = v.bestObj;
      st->cache_objbnd = run.bestBoundC.load();
      st->cache_bound_raw = v.bestBound;
      st->cache_nodcnt = v.statNodes;
      st->cache_solcnt = run.model->Saved ? run.model->Saved->Count : 0;
      st->cache_cutcnt = 0;
      st->cache_nodlft = v.statOpen;
      st->cache_open = 0;
      st->cache_itrcnt = 0;
      st->cache_kept = 0;
    }
    const double work = run.timer ? run.timer->work : 0.0;
    rc = querycb_invoke(env, nullptr, QRX_CB_MIP, &work);
    v.lastMipCb = now;
  } else {
    const double work = run.timer ? run.timer->work : 0.0;
    rc = querycb_invoke(env, nullptr, QRX_CB_POLLING, &work);
  }
  mutex_unlock(run.mutex);
  return rc;
}

// The monitor loop until a job ends with a final status, every job stops at a limit,
// or a stop test of the master ends the run. 0 or the error that ends the run.
int monitor(CsmipRun& run, CsmipValues& v) {
  SolverModel* model = run.model;
  SolverEnv* env = run.env;
  for (;;) {
    // Statuses; a failed read loses the job.
    int lost = 0, lastErr = 0;
    for (int i = 0; i < run.n; ++i) {
      CsmipJob& j = run.jobs[i];
      if (int rc = run.read_status(j); rc != 0) {
        j.lost = true;
        j.result = rc;
        lastErr = rc;
        ++lost;
      }
    }
    if (lost > 0) {
      if (lost == run.n || run.mode == kCsmipDistributed) {
        mutex_lock(run.mutex);
        log_printf(env, "\n");
        log_printf(env, "Lost contact with worker - exiting\n");
        mutex_unlock(run.mutex);
        return lastErr;
      }
      v.special = number_after_drop(run, v.special);
      drop_lost(run);
    }
    const int n = run.n;
    const double t0 = csmip_elapsed(run.timer);
    double least = 1e100;
    for (int i = 0; i < n; ++i) {
      CsmipJob& j = run.jobs[i];
      double vt = 0;
      if (run.read_dbl(j, "RunVTime", &vt) == 0)
        least = std::min(least, vt);
      else
        vt = 0;
      bool stopped = false;
      if (j.status == kStatusInProgress) {
        if (j.finish >= 1e100) {
          read_bounds(run, v, j);
        } else {
          stopped = true;
        }
      } else if (limit_status(j.status)) {
        if (j.finish >= 1e100) j.finish = t0;
        stopped = true;
      } else {
        v.winner = i;
        j.finish = t0;
        v.status = kRunJobFinished;
        stopped = true;
      }
      if (stopped && !j.done) {
        j.ramp = vt;
        read_bounds(run, v, j);
      }
    }
    run.raise_work(least);

    if (run.mode == kCsmipDistributed) {
      EnvBuffer<double> stops;
      if (!stops.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return errors_set_error(env, QRX_ERROR_OUT_OF_MEMORY);
      for (int i = 0; i < n; ++i) stops[i] = v.distMode == 0 ? run.jobs[i].ramp : run.jobs[i].finish;
      const double cand = csmip_rampup_limit(stops.data(), n, v.distMode);
      if (cand < v.rampLimit) {
        v.rampLimit = cand;
        for (int i = 0; i < n; ++i) {
          CsmipJob& j = run.jobs[i];
          if (j.finish < 1e100) continue;
          set_running_limit(j, v.distMode == 0, cand);
        }
      }
    }
    bool allLimits = true;
    for (int i = 0; i < n; ++i) allLimits &= limit_status(run.jobs[i].status);

    const double t = csmip_elapsed(run.timer);
    const bool due = display_due(env, t, v.lastSlot);
    if (misc_terminate_requested(env)) v.status = kStatusInterrupted;
    if (csmip_stage_stop_requested(env)) v.status = kStatusInterrupted;
    if (param_dbl<kRowTimeLimit>(env) < t) v.status = kStatusTimeLimit;
    if (v.bestBound < 1e100 && csmip_gap_reached(model, 0, 0, v.bestObj, v.bestBound)) v.status = kStatusOptimal;
    if (v.status != 1 || due || v.statNodes == 0) statistics_and_line(run, v, t);
    if (param_dbl<kRowNodeLimit>(env) < v.statNodes) v.status = kStatusNodeLimit;
    if (v.status != 1) {
      for (int i = 0; i < n; ++i) QRXterminate(run.jobs[i].model);
      return 0;
    }
    if (allLimits) return 0;
    if (int rc = master_callback(run, v); rc != 0) return rc;
    misc_sleep_us(kPollPauseUs);
  }
}

// End of the concurrent phase: synchronise, totals, the best instance.
int end_concurrent_phase(CsmipRun& run, CsmipValues& v) {
  SolverModel* model = run.model;
  SolverEnv* env = run.env;
  // A job lost after the last poll (its worker's machine went away while the others
  // finished) fails its sync. In mode 0 it is dropped as in the loop, so a run whose
  // result is known does not end with the lost worker's error; a job whose own solve
  // failed still ends the run.
  int lost = 0, lastLost = 0;
  for (int i = 0; i < run.n; ++i)
    if (int rc = QRXsync(run.jobs[i].model); rc != 0) {
      run.jobs[i].result = rc;
      if (run.mode != kCsmipConcurrent || !csconcurrent_contact_lost(rc)) {
        carry_job_error(env, run.jobs[i].model->Env, rc);
        return rc;
      }
      run.jobs[i].lost = true;
      lastLost = i;
      ++lost;
    }
  if (lost == run.n) {
    carry_job_error(env, run.jobs[lastLost].model->Env, run.jobs[lastLost].result);
    return run.jobs[lastLost].result;
  }
  if (lost > 0) {
    int winner = v.winner;
    for (int i = 0; i < v.winner; ++i)
      if (run.jobs[i].lost) --winner;
    if (v.winner >= 0 && run.jobs[v.winner].lost) winner = -1;
    v.winner = winner;
    v.special = number_after_drop(run, v.special);
    drop_lost(run);
  }
  const int n = run.n;
  const double t3 = csmip_elapsed(run.timer);
  v.idleTotal = 0;
  for (int i = 0; i < n; ++i)
    if (run.jobs[i].finish < 1e100) v.idleTotal += (t3 - run.jobs[i].finish) / n;
  double least = 1e100;
  for (int i = 0; i < n; ++i) {
    CsmipJob& j = run.jobs[i];
    double vt = 0;
    if (int rc = QRXgetdblattr(j.model, "RunVTime", &vt); rc != 0) return rc;
    least = std::min(least, vt);
    MipSearchStats s;
    if (int rc = mipstate_export_stats(j.model, &s); rc != 0) {
      carry_job_error(env, j.model->Env, rc);
      return rc;
    }
    j.bound = s.bound;
    j.boundC = s.bound_c;
    j.storeBound = s.store_bound;
    j.cuts = s.cuts;
    j.nodes = std::max(j.nodes, s.nodes);
    j.open = s.open;
    j.iters = std::max(j.iters, s.iterations);
    j.rootIters = s.root_iterations;
    v.bestObj = std::min(v.bestObj, s.objective);
  }
  run.raise_work(least);
  double maxNodes = 0, maxOpen = 0, maxIters = 0;
  for (int i = 0; i < n; ++i) {
    maxNodes = std::max(maxNodes, run.jobs[i].nodes);
    maxOpen = std::max(maxOpen, run.jobs[i].open);
    maxIters = std::max(maxIters, run.jobs[i].iters);
  }
  v.nodeTotal = v.openTotal = v.iterTotal = 0;
  for (int i = 0; i < n; ++i) {
    const CsmipJob& j = run.jobs[i];
    const bool own = v.distMode == 1 || j.ramp <= v.rampLimit;
    v.nodeTotal += own ? j.nodes : maxNodes;
    v.openTotal += own ? j.open : maxOpen;
    v.iterTotal += own ? j.iters : maxIters;
  }
  if (v.winner < 0) {
    EnvBuffer<double> store, stops;
    EnvBuffer<int> cuts;
    if (!store.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
        !stops.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
        !cuts.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
      return errors_set_error(env, QRX_ERROR_OUT_OF_MEMORY);
    double bb = -1e100, bc = -1e100;
    for (int i = 0; i < n; ++i) {
      const CsmipJob& j = run.jobs[i];
      bb = std::max(bb, j.bound);
      bc = std::max(bc, j.boundC);
      store[i] = j.storeBound;
      cuts[i] = j.cuts;
      stops[i] = v.distMode == 0 ? j.ramp : j.finish;
    }
    v.bestBound = bb;
    run.bestBoundC.store(bc);
    v.best = csmip_best_instance(n, store.data(), cuts.data(), stops.data(), v.rampLimit, v.special);
  }

  // The closing line, with or without line data of a job.
  const double t4 = csmip_elapsed(run.timer);
  if (param_int<kRowDisplayInterval>(env) < t4 - v.lastPrinted) {
    const double t5 = csmip_elapsed(run.timer);
    int kind, depth, intInf;
    double nodeObj;
    csmip_pick_progress_line(v.nodeTotal, run.models.data(), n, run.stamps.data(), &kind, &nodeObj, &depth, &intInf);
    const double span = t5 - v.lastLineTime;
    const double util = span > 0 ? 1.0 - (v.idleTotal - v.lastLineIdle) / span : 1.0;
    mutex_lock(run.mutex);
    miplog_print_distributed_line(env, 0, kind, depth, intInf, model->Data->ObjSense < 0 ? -1 : 1, v.nodeTotal,
                                  v.openTotal, nodeObj, v.bestObj, run.bestBoundC.load(), util, t4);
    run.openWidth.store(v.openTotal > 0 ? csmip_digit_count(v.openTotal) : 1);
    mutex_unlock(run.mutex);
    v.lastLineTime = t5;
    v.lastLineIdle = v.idleTotal;
  }
  if (n < run.nStart) {
    log_printf(env, "\n");
    log_printf(env, "Warning: one or more worker jobs were lost\n");
    log_printf(env, "\n");
  }
  run.close_logs();
  return 0;
}

// Mode 1 after a ramp-up that ended at limits: the best instance's open nodes, the
// seeds, the special job's settings, then the worker phase.
int hand_over(CsmipRun& run, CsmipValues& v) {
  SolverModel* model = run.model;
  SolverEnv* env = run.env;
  const int n = run.n;
  if (v.best < 0) v.best = 0;
  SolverModel* bm = run.jobs[v.best].model;
  // The blocks are counted by the job's environment, which outlives its model (the
  // worker phase replaces the models).
  SolverEnv* benv = run.jobs[v.best].env;
  // The exported nodes, one per buffer.
  int cap = kExportInitialCap, count = 0;
  EnvBuffer<long long> sizes;
  EnvBuffer<void*> buffers;
  EnvBuffer<double> bounds;
  const auto grow = [&](int to) {
    EnvBuffer<long long> s2;
    EnvBuffer<void*> b2;
    EnvBuffer<double> d2;
    if (!s2.alloc_zeroed(env, static_cast<std::size_t>(to)) || !b2.alloc_zeroed(env, static_cast<std::size_t>(to)) ||
        !d2.alloc_zeroed(env, static_cast<std::size_t>(to)))
      return false;
    for (int k = 0; k < to; ++k) d2[k] = k < count ? bounds[k] : -1e100;
    for (int k = 0; k < count; ++k) {
      s2[k] = sizes[k];
      b2[k] = buffers[k];
    }
    sizes = std::move(s2);
    buffers = std::move(b2);
    bounds = std::move(d2);
    return true;
  };
  const auto free_buffers = [&]() {
    for (int k = 0; k < count; ++k)
      if (buffers.data() && buffers[k]) {
        malloc_free(benv, buffers[k]);
        buffers[k] = nullptr;
      }
  };
  if (!grow(cap)) return errors_set_error(env, QRX_ERROR_OUT_OF_MEMORY);
  for (;;) {
    if (count == cap) {
      if (!grow(2 * cap)) {
        free_buffers();
        return errors_set_error(env, QRX_ERROR_OUT_OF_MEMORY);
      }
      cap *= 2;
    }
    int one = 1;
    long long bytes = 0;
    void* buf = nullptr;
    double bd = -1e100;
    if (int rc = nodeset_export_nodes(bm, &one, &bytes, &buf, &bd); rc != 0) {
      free_buffers();
      char text[512] = {0};
      errors_copy(bm->Env, text, sizeof text);
      if (!text[0]) errors_default_text(rc, text, sizeof text);
      errors_printf(env, rc, 1, "Unable to take the open nodes of instance %d: %s", v.best, text);
      return rc;
    }
    if (!buf) break;
    sizes[count] = bytes;
    buffers[count] = buf;
    bounds[count] = bd;
    ++count;
  }
  int seed = 0;
  int rc = QRXgetintparam(QRXgetenv(bm), "Seed", &seed);
  for (int i = 0; i < n && rc == 0; ++i) {
    CsmipJob& j = run.jobs[i];
    rc = QRXgetintattr(j.model, "Status", &j.status);
    if (rc == 0) (void)param_set_int_core(QRXgetenv(j.model), "Seed", seed, 1);
  }
  if (rc == 0 && v.special >= 0)
    rc = csmip_init_worker_params(QRXgetenv(run.jobs[v.special].model), env, v.special, run.mode);
  if (rc != 0) {
    free_buffers();
    return rc;
  }
  log_printf(env, "\n");
  log_printf(env, "Ramp-up phase complete - continuing with instance %d (best bd %g)\n", v.best,
             (model->Data->ObjSense < 0 ? -1 : 1) * run.bestBoundC.load());
  log_printf(env, "\n");
  EnvBuffer<SolverEnv*> envs;
  EnvBuffer<SolverModel*> models;
  if (!envs.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !models.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) {
    free_buffers();
    return errors_set_error(env, QRX_ERROR_OUT_OF_MEMORY);
  }
  for (int i = 0; i < n; ++i) {
    envs[i] = run.jobs[i].env;
    models[i] = run.jobs[i].model;
  }
  double bc = run.bestBoundC.load();
  rc = csmip_worker_phase(model, v.best, n, envs.data(), models.data(), count, sizes.data(), buffers.data(), &v.status,
                          &v.bestObj, &v.bestBound, &bc, run.timer, v.nodeTotal, v.iterTotal, v.idleTotal,
                          v.lastLineTime);
  run.bestBoundC.store(bc);
  // The phase may have replaced the job models; the run frees what the phase left.
  for (int i = 0; i < n; ++i) run.jobs[i].model = models[i];
  free_buffers();
  return rc;
}

// Step of the finish that only a concurrent phase without error and without hand-over
// takes: the jobs' counts and the closing status.
int finish_counts(CsmipRun& run, CsmipValues& v, SavedSolutionStore* rec) {
  SolverEnv* env = run.env;
  int result = 0;
  rec->NodeCount = rec->OpenNodeCount = rec->TOpen = rec->IterCount = 0;
  rec->BarIterCount = 0;
  for (int i = 0; i < run.n; ++i) {
    SolverModel* jm = run.jobs[i].model;
    double x = 0;
    int k = 0;
    const auto keep = [&](int rc) {
      if (rc != 0 && result == 0) result = rc;
      return rc == 0;
    };
    if (keep(QRXgetdblattr(jm, "NodeCount", &x))) rec->NodeCount += x;
    if (keep(QRXgetdblattr(jm, "OpenNodeCount", &x))) rec->OpenNodeCount += x;
    if (keep(QRXgetdblattr(jm, "TOpen", &x))) rec->TOpen += x;
    if (keep(QRXgetdblattr(jm, "IterCount", &x))) rec->IterCount += x;
    if (keep(QRXgetintattr(jm, "BarIterCount", &k))) rec->BarIterCount += k;
    if (QRXgetdblattr(jm, "FirstSolNode", &x) == 0) rec->FirstSolNode = std::min(rec->FirstSolNode, x);
  }
  const int decider = v.winner >= 0 ? v.winner : 0;
  int jobStatus = kStatusInterrupted;
  if (int rc = QRXgetintattr(run.jobs[decider].model, "Status", &jobStatus); rc != 0 && result == 0) result = rc;
  const int gap = v.bestBound < 1e100 && csmip_gap_reached(run.model, 0, 0, v.bestObj, v.bestBound);
  v.status = csmip_final_status(v.status, jobStatus, gap);
  if (v.winner >= 0) {
    log_printf(env, "\n");
    if (v.status >= kStatusOptimal && v.status <= kStatusCutoff) {
      log_printf(env, "Instance %d was solved\n", v.winner);
      rec->ConcurrentWinner = v.winner;
    } else {
      log_printf(env, "Instance %d stopped\n", v.winner);
    }
  }
  return result;
}

}  // namespace

int csmip_optimize_concurrent(SolverModel* model, WorkTimer* timer) {
  return csmip_optimize(model, timer, kCsmipConcurrent);
}

int csmip_optimize_distributed(SolverModel* model, WorkTimer* timer) {
  return csmip_optimize(model, timer, kCsmipDistributed);
}

int csmip_optimize(SolverModel* model, WorkTimer* timer, int mode) {
  SolverEnv* env = model->Env;
  const int ncols = model->Data->NumVars;
  if (!model->Saved && savedsols_create(env, &model->Saved) != 0) return errors_set_error(env, QRX_ERROR_OUT_OF_MEMORY);
  SavedSolutionStore* rec = model->Saved;
  rec->ConcurrentWinner = rec->ConcurrentJobs = rec->DistributedJobs = -1;
  rec->FirstSolNode = 1e100;

  // Job count and the models a mode cannot take.
  int n;
  if (mode == kCsmipConcurrent) {
    n = param_int<kRowConcurrentJobs>(env);
    if (model->NumConcurrentEnvs > 0) n = std::min(n, model->NumConcurrentEnvs);
  } else {
    n = param_int<kRowDistributedMIPJobs>(env);
  }
  if (mode == kCsmipDistributed && (misc_model_is_qcp(model) || genconstrs_count_2norm(model) > 0)) {
    log_printf(env, "\n");
    log_printf(env, misc_model_is_qcp(model) ? "Warning: Distributed MIP does not support quadratic constraints.\n"
                                             : "Warning: Distributed MIP does not support 2-norm constraints.\n");
    log_printf(env, "         Falling back to distributed concurrent MIP.\n");
    mode = kCsmipConcurrent;
  } else if (mode == kCsmipDistributed && misc_model_has_aux_parts(model)) {
    errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "Distributed MIP with multiple scenarios not supported");
    return QRX_ERROR_NOT_SUPPORTED;
  }
  if (mode == kCsmipConcurrent && misc_model_has_aux_parts(model)) {
    errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "Distributed concurrent MIP with multiple scenarios not supported");
    return QRX_ERROR_NOT_SUPPORTED;
  }
  if (param_int<kRowPoolSearchMode>(env) != 0) {
    log_printf(env, "\n");
    log_printf(env, mode == kCsmipConcurrent
                        ? "Warning: Distributed concurrent MIP only supports the default search mode.\n"
                        : "Warning: Distributed MIP only supports the default search mode.\n");
    log_printf(env, "         Ignoring PoolSearchMode setting.\n");
  }
  n = std::max(n, 1);

  CsmipRun run(model, timer, mode);
  CsmipValues v;
  int result = make_job_envs(run, v, n);
  bool handedOver = false;
  if (result == 0) result = savedsols_init(model);
  if (result == 0) {
    v.distMode = param_int<kRowDistributedMode>(env);
    miplog_print_distributed_header(env);
    result = make_job_models(run);
  }
  if (result == 0) {
    for (int i = 0; i < run.n && result == 0; ++i) {
      if (int rc = solve_optimize_async(run.jobs[i].model); rc != 0) {
        carry_job_error(env, run.jobs[i].model->Env, rc);
        result = rc;
      }
    }
    v.lastLineTime = csmip_elapsed(timer);
  }
  if (result == 0) result = monitor(run, v);
  if (result == 0) result = end_concurrent_phase(run, v);
  if (result == 0 && mode == kCsmipDistributed && v.status == 1) {
    handedOver = true;
    result = hand_over(run, v);
  }

  // Finish.
  if (result != 0) {
    errors_hold(env, 1);
    run.held = true;
    if (v.status == 1) v.status = kStatusInterrupted;
  }
  run.stop_all();
  if (result == 0 && !handedOver) result = finish_counts(run, v, rec);
  const double sense = model->Data->ObjSense < 0 ? -1.0 : 1.0;
  rec->Status = v.status == kRunJobFinished || v.status == 1 ? kStatusInterrupted : v.status;
  rec->ObjVal = sense * v.bestObj;
  rec->ObjBound = rec->PoolObjBound = sense * v.bestBound;
  rec->ObjBoundC = sense * run.bestBoundC.load();
  rec->SolCount = rec->Count;
  if (mode == kCsmipConcurrent)
    rec->ConcurrentJobs = run.n;
  else
    rec->DistributedJobs = run.n;
  if (rec->Count > 0) {
    if (!rec->X) rec->X = static_cast<double*>(malloc_alloc(env, sizeof(double) * (static_cast<std::size_t>(ncols) + 1)));
    if (rec->X)
      std::memcpy(rec->X, savedsols_solution(rec, 0), sizeof(double) * static_cast<std::size_t>(ncols));
    else if (result == 0)
      result = errors_set_error(env, QRX_ERROR_OUT_OF_MEMORY);
  }
  solve_mip_report(model, timer, result);
  return result;
}
