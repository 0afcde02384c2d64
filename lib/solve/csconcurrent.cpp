// The distributed concurrent optimizer: one continuous model solved by several jobs at
// once, each with its own worker environment, model copy and method. The calling thread
// watches the jobs every 10 ms; the first job to reach a final status decides, and the
// model reaches that job's point by a quiet simplex run from its basis.
//
// Threads: each job's solve runs on its own asynchronous-solve thread; the calling
// thread touches a job's model only through attribute reads, terminate and sync. A local
// job's Status and RunVTime are read once its solve thread has let go of the model (the
// asynchronous mark cleared with release, read with acquire); until then the job is in
// progress. Job 0's MESSAGE callback and the caller's POLLING callback are serialised by
// the run's mutex, so the master's log and the user's polling never run at once.
#include "solve/csconcurrent.h"

#include <atomic>
#include <cstring>

#include "model/transform.h"
#include "lp/soptstatus.h"
#include "lp/soptrun.h"
#include "model/attributes.h"
#include "model/clientdist.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/misc_limits.h"
#include "runtime/mutex.h"
#include "runtime/param.h"
#include "runtime/paramdef.h"
#include "solve/paramremote.h"
#include "runtime/timer.h"
#include "simplex/work.h"
#include "solve/optimize.h"
#include "runtime/querycb.h"
#include "solve/querycb_get.h"

namespace {

constexpr int kRowMethod = param_row("Method");
constexpr int kRowConcurrentJobs = param_row("ConcurrentJobs");

// Jobs without concurrent environments: barrier, dual simplex, primal simplex.
constexpr int kDefaultJobs = 3;
constexpr int kDefaultMethods[kDefaultJobs] = {2, 1, 0};
// The watch loop's pause between cycles, in microseconds.
constexpr double kWatchPauseUs = 10000;
// sopt_simplex_run's answer for a singular warm basis.
constexpr int kSimplexSingularStart = 100001;

std::atomic<const CsJobHook*> g_hook{nullptr};

struct DistributedJob {
  SolverModel* master;
  pthread_mutex_t* mutex;  // shared by all jobs of the run
  int index;
};

bool final_status(int s) { return s >= 2 && s <= 6; }

// A job's error with its own text, recorded on the master.
void carry_job_error(SolverEnv* env, const SolverEnv* from, int code) {
  const char* text = errors_message(from);
  if (text && *text)
    errors_printf(env, code, 1, "%s", text);
  else
    errors_set_error(env, code);
}

}  // namespace

int csconcurrent_make_worker_env(SolverEnv* master, int job, SolverEnv** out) {
  if (const CsJobHook* h = g_hook.load(std::memory_order_acquire)) return h->make_env(h->data, master, job, out);
  return param_create_distributed_env(master, out);
}

int csconcurrent_job_read_check(int job, SolverModel* jobModel) {
  if (const CsJobHook* h = g_hook.load(std::memory_order_acquire); h && h->before_read)
    return h->before_read(h->data, job, jobModel);
  return 0;
}

const char* csconcurrent_duplicate_server(SolverEnv* const* envs, int n) {
  return client_duplicate_server_name(n, envs);
}

int csconcurrent_copy_job_params(SolverEnv* dst, SolverEnv* src) {
  const ParamTable* t = dst->Params;
  // The worker's own secret texts, restored after the copy.
  EnvBuffer<char*> kept;
  if (!kept.alloc_zeroed(dst, static_cast<std::size_t>(t->count) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  int rc = 0;
  for (int i = 0; i < t->count && rc == 0; ++i) {
    const ParamEntry& e = t->entries[i];
    if (e.slot < 0 || !(e.flags & kParamSecret) || e.type != kParamStr) continue;
    if (const char* v = param_entry_str(dst, &e)) {
      kept[i] = static_cast<char*>(malloc_alloc(dst, std::strlen(v) + 1));
      if (!kept[i])
        rc = QRX_ERROR_OUT_OF_MEMORY;
      else
        std::strcpy(kept[i], v);
    }
  }
  if (rc == 0) rc = QRXcopyparams(dst, src);
  for (int i = 0; i < t->count; ++i) {
    const ParamEntry& e = t->entries[i];
    if (e.slot < 0 || !(e.flags & kParamSecret) || e.type != kParamStr) continue;
    const char* now = param_entry_str(dst, &e);
    const char* was = kept[i] ? kept[i] : "";
    if (rc == 0 && std::strcmp(now ? now : "", was) != 0) {
      if (dst->State == kEnvStarted && (e.flags & kParamBeforeStart)) {
        rc = QRX_ERROR_INVALID_ARGUMENT;  // cannot happen: such values are not copied
      } else {
        rc = param_set_str_core(dst, e.name, was, 1);
      }
    }
    malloc_free(dst, kept[i]);
  }
  return rc;
}

namespace {

// A job's Status and RunVTime. A local job is in progress until its solve thread has
// let go of the model; a remote one is asked.
int read_job(SolverModel* jm, int job, int* status, double* vtime) {
  if (int rc = csconcurrent_job_read_check(job, jm); rc != 0) return rc;
  if (jm->RemoteId < 1 && jm->AsyncActive.load(std::memory_order_acquire) != 0) {
    *status = kStatusInProgress;
    *vtime = 0.0;
    return 0;
  }
  if (int rc = QRXgetdblattr(jm, "RunVTime", vtime); rc != 0) return rc;
  return QRXgetintattr(jm, "Status", status);
}

// Everything a run owns: job models go before their environments, every started job is
// stopped and synchronised first.
struct JobRun {
  SolverEnv* env;
  int n = 0;
  EnvBuffer<SolverEnv*> workers;
  EnvBuffer<SolverModel*> models;
  EnvBuffer<int> errors;
  EnvBuffer<int> statuses;
  EnvBuffer<DistributedJob> jobs;
  pthread_mutex_t* mutex = nullptr;
  bool started = false;
  explicit JobRun(SolverEnv* e) : env(e) {}
  // Stops and waits for every job; the first sync error, recorded on its job.
  int stop_all() {
    if (!started) return 0;
    int err = 0;
    for (int i = 0; i < n; ++i)
      if (models[i]) QRXterminate(models[i]);
    for (int i = 0; i < n; ++i) {
      if (!models[i]) continue;
      if (int rc = QRXsync(models[i]); rc != 0) {
        errors[i] = rc;
        if (err == 0) err = rc;
      }
    }
    started = false;
    return err;
  }
  // The last non-zero error recorded for any job.
  int last_error() const {
    int e = 0;
    for (int i = 0; i < n; ++i)
      if (errors[i] != 0) e = errors[i];
    return e;
  }
  ~JobRun() {
    stop_all();
    for (int i = 0; i < n; ++i)
      if (models.data() && models[i]) model_free(&models[i]);
    for (int i = 0; i < n; ++i)
      if (workers.data() && workers[i]) QRXfreeenv(workers[i]);
    mutex_destroy(env, mutex);
  }
};

SolveStats* ensure_stats(SolverModel* model) {
  if (!model->Stats) {
    model->Stats = static_cast<SolveStats*>(malloc_calloc(model->Env, 1, sizeof(SolveStats)));
    if (model->Stats) model_clear_solve_stats(model->Env, model->Stats);
  }
  return model->Stats;
}

// The quiet clean-up: the simplex on the model from the reference job's basis.
int cleanup_from(SolverModel* model, SolverModel* jm, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const int nv = model->Data->NumVars, nr = model->Data->NumConstrs;
  EnvBuffer<int> basis;
  if (!basis.alloc_zeroed(env, static_cast<std::size_t>(nv + nr) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  if (int rc = QRXgetintattrarray(jm, "VBasis", 0, nv, basis.data()); rc != 0) return rc;
  if (int rc = QRXgetintattrarray(jm, "CBasis", 0, nr, basis.data() + nv); rc != 0) return rc;
  const int output = param_int<kParOutputFlag>(env);
  const double before = model->Stats ? model->Stats->IterCount : 0.0;
  param_int<kParOutputFlag>(env) = -1;
  int rc = sopt_simplex_run(model, 0, basis.data(), basis.data() + nv, nullptr, nullptr, nullptr, nullptr, timer);
  if (rc == kSimplexSingularStart) {
    // The job's basis is singular on this model: the simplex starts afresh.
    work_release(&model->Simplex);
    rc = sopt_simplex_run(model, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
  }
  param_int<kParOutputFlag>(env) = output;
  if (rc != 0) return rc;
  const double extra = (model->Stats ? model->Stats->IterCount : 0.0) - before;
  if (extra > 0) log_printf(env, "Extra simplex iterations for concurrent cleanup: %d\n", static_cast<int>(extra));
  return 0;
}

// The callback on every job model: job 0's log lines reach the master's log, once each.
int csconcurrent_job_callback(SolverModel*, void* cbdata, int where, void* usrdata) {
  auto* job = static_cast<DistributedJob*>(usrdata);
  if (job->index != 0 || where != QRX_CB_MESSAGE) return 0;
  char* text = nullptr;
  if (int rc = querycb_cbget(querycb_state(cbdata), QRX_CB_MSG_STRING, &text); rc != 0) return rc;
  mutex_lock(job->mutex);
  log_printf(job->master->Env, "%s", text ? text : "");
  mutex_unlock(job->mutex);
  return 0;
}

}  // namespace

void csconcurrent_set_job_hook(const CsJobHook* hook) { g_hook.store(hook, std::memory_order_release); }

int csconcurrent_optimize(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const int c = model->NumConcurrentEnvs;
  const int J = param_int<kRowConcurrentJobs>(env);
  int n = c > 0 ? std::min(J, c) : std::min(J, kDefaultJobs);

  JobRun run(env);
  const auto fail_end = [&](int rc) {
    // Every job stopped before the status line: job 0's log lines reach the same log
    // from its own thread until then.
    const int sync_rc = run.stop_all();
    const int status_rc = sopt_log_status(model, timer);
    if (status_rc != 0) return status_rc;
    if (rc != 0) return rc;
    if (sync_rc != 0) return sync_rc;
    return run.last_error();
  };
  const std::size_t cells = static_cast<std::size_t>(n) + 1;
  if (!run.workers.alloc_zeroed(env, cells) || !run.models.alloc_zeroed(env, cells) ||
      !run.errors.alloc_zeroed(env, cells) || !run.statuses.alloc_zeroed(env, cells) || !ensure_stats(model)) {
    errors_set_error(env, QRX_ERROR_OUT_OF_MEMORY);
    return fail_end(QRX_ERROR_OUT_OF_MEMORY);
  }

  // Worker environments and their settings.
  for (int i = 0; i < n; ++i) {
    SolverEnv* we = nullptr;
    int rc = csconcurrent_make_worker_env(env, i, &we);
    if (rc != 0) {
      if (we) QRXfreeenv(we);
      if (i == 0) {
        errors_printf(env, QRX_ERROR_CSWORKER, 1, "No distributed workers available");
        return fail_end(QRX_ERROR_CSWORKER);
      }
      // Fewer jobs: the run goes on with those made so far.
      n = i;
      break;
    }
    run.workers[i] = we;
    run.n = i + 1;
    SolverEnv* ce = i < c && model->ConcurrentEnvs ? model->ConcurrentEnvs[i] : nullptr;
    rc = csconcurrent_copy_job_params(we, ce ? ce : env);
    if (rc == 0 && !ce) rc = param_set_int_core(we, "Method", kDefaultMethods[i % kDefaultJobs], 1);
    if (rc == 0) rc = param_set_int_core(we, "ConcurrentJobs", 0, 1);
    if (rc == 0) rc = param_set_int_core(we, "OutputFlag", 0, 1);
    if (rc != 0) {
      run.errors[i] = rc;
      carry_job_error(env, we, rc);
      return fail_end(rc);
    }
  }
  run.n = n;

  if (const char* server = csconcurrent_duplicate_server(run.workers.data(), n)) {
    log_printf(env, "\n");
    log_printf(env, "NOTE: some servers received more than one job (e.g., '%s')\n", server);
  }
  log_printf(env, "\n");
  log_printf(env, "Distributed concurrent optimizer job count: %d\n", n);
  log_printf(env, "Showing log from job 0\n");
  log_printf(env, "\n");

  if (!run.jobs.alloc_zeroed(env, cells)) {
    errors_set_error(env, QRX_ERROR_OUT_OF_MEMORY);
    return fail_end(QRX_ERROR_OUT_OF_MEMORY);
  }
  if (int rc = mutex_create(env, &run.mutex); rc != 0) return fail_end(rc);

  // Job models, each started without waiting.
  for (int i = 0; i < n; ++i) {
    run.jobs[i] = DistributedJob{model, run.mutex, i};
    int rc = transform_copy_model(model, run.workers[i], &run.models[i]);
    if (rc == 0)
      rc = querycb_set_callback(run.models[i]->Env, run.models[i], csconcurrent_job_callback, nullptr, &run.jobs[i],
                                1);
    if (rc != 0) {
      run.errors[i] = rc;
      return fail_end(rc);
    }
  }
  for (int i = 0; i < n; ++i) {
    if (int rc = solve_optimize_async(run.models[i]); rc != 0) {
      run.errors[i] = rc;
      carry_job_error(env, run.models[i]->Env, rc);
      return fail_end(rc);
    }
    run.started = true;
  }

  // Watch until a job reaches a final status, the user stops, or no job runs.
  int winner = -1;
  for (;;) {
    double least = 1e100;
    bool running = false;
    for (int i = 0; i < n; ++i) {
      double vtime = 0;
      if (int rc = read_job(run.models[i], i, &run.statuses[i], &vtime); rc != 0) {
        run.errors[i] = rc;
        // The job's text is read once its solve has stopped writing it.
        run.stop_all();
        carry_job_error(env, run.models[i]->Env, rc);
        return fail_end(rc);
      }
      least = std::min(least, vtime);
      // Several finishing in one cycle: the last in job order decides.
      if (final_status(run.statuses[i])) winner = i;
      running |= run.statuses[i] == kStatusInProgress;
    }
    if (timer && least < 1e100) timer_max_value(&timer->work, least);
    if (winner >= 0 || misc_terminate_requested(env) || !running) break;
    misc_sleep_us(kWatchPauseUs);
    mutex_lock(run.mutex);
    const int rc = querycb_invoke(env, nullptr, QRX_CB_POLLING);
    mutex_unlock(run.mutex);
    if (rc != 0) return fail_end(rc);
  }
  if (int rc = run.stop_all(); rc != 0) return fail_end(rc);

  // The reference job: the winner, else job 0 as it ended.
  const int R = winner >= 0 ? winner : 0;
  SolverModel* rm = run.models[R];
  int rstatus = run.statuses[R];
  double rvtime = 0;
  if (int rc = QRXgetintattr(rm, "Status", &rstatus); rc != 0) return fail_end(rc);
  if (int rc = QRXgetdblattr(rm, "RunVTime", &rvtime); rc != 0) return fail_end(rc);
  int result = 0;
  if (rstatus == kStatusOptimal) {
    result = cleanup_from(model, rm, timer);
  } else {
    work_release(&model->Simplex);
    model->Status = rstatus;
  }
  SolveStats* st = ensure_stats(model);
  if (result == 0 && !st) result = QRX_ERROR_OUT_OF_MEMORY;
  if (result == 0) {
    double iters = 0;
    int bariters = 0;
    if (QRXgetdblattr(rm, "IterCount", &iters) == 0) st->IterCount = iters;
    if (QRXgetintattr(rm, "BarIterCount", &bariters) == 0) st->BarIterCount = bariters;
    if (timer) timer_max_value(&timer->work, rvtime);
    const double seconds = timer && timer->start >= 0 ? malloc_wallclock() - timer->start : 0.0;
    if (param_int<kParOutputFlag>(env) >= 0) st->Dbl[kStatsRunTime] = seconds;
    if (winner >= 0) {
      const int m = param_int<kRowMethod>(run.workers[winner]);
      log_printf(env, "\n");
      if (m == 0)
        log_printf(env, "Solved with primal simplex\n");
      else if (m == 1)
        log_printf(env, "Solved with dual simplex\n");
      else if (m == 2)
        log_printf(env, "Solved with barrier\n");
      else
        log_printf(env, "Instance %d was solved\n", winner);
      log_printf(env, "Solved in %.0f iterations and %.2f seconds (%.2f work units)\n", st->IterCount, seconds,
                 timer ? timer->work / 1e9 : 0.0);
    }
  }
  const int status_rc = sopt_log_status(model, timer);
  attributes_bind_simplex_results(model);
  if (result != 0) return result;
  if (status_rc != 0) return status_rc;
  return run.last_error();
}
