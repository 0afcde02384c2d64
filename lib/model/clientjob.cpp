// Server jobs of a remote model (optimize, IIS, reset, feasibility relaxation, presolve,
// tuning): the job is started by its routine and then waited for. While it runs the
// server sends log text, progress at the points where a local solve would call the
// user callback, and finally the job's reply; the wait prints the text, keeps the
// progress for callback queries, calls the user callback and sends the requests other
// threads or the callback left (terminate, proceed, stop one objective, lazy
// constraints, a limit change). An empty poll backs off (10 ms, doubling to 200 ms);
// any message resets the pause. One call runs per session at a time.
#include <cstring>
#include <vector>

#include "model/attributes.h"
#include "model/clientroutines.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "quorix_c.h"
#include "remote/async.h"
#include "remote/client.h"
#include "remote/rpc.h"
#include "remote/rpccall.h"
#include "remote/session.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/misc.h"
#include "runtime/misc_limits.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/querycb.h"
#include "runtime/querycb_user.h"
#include "runtime/status.h"
#include "runtime/thread.h"

namespace {

constexpr int kRoutineReset = 4;
constexpr int kRoutineDerived = 6;
constexpr int kRoutineOptimize = 9;
constexpr int kRoutineComputeIis = 11;
constexpr int kRoutineFeasRelax = 12;
constexpr int kRoutineTuneModel = 33;
constexpr int kRoutineTuneModels = 39;
constexpr int kRoutineTerminate = 30;
constexpr int kRoutineLiveParam = 31;
constexpr int kRoutineStopOneObj = 62;
constexpr int kRoutineLazy = 64;
constexpr int kRoutineServerAsks = 75;
constexpr int kRoutineAnswer = 76;
constexpr int kRoutineProceed = 77;
constexpr int kRowLazyConstraints = param_row("LazyConstraints");
// The most lazy constraints one job collects.
constexpr int kLazyRowsMost = 1999999999;
// Messages of the server during a job.
constexpr int kMsgLog = 1001, kMsgMip = 1002, kMsgSimplex = 1003, kMsgBarrier = 1004, kMsgMipSol = 1005,
              kMsgPolling = 1006, kMsgMultiObj = 1007, kMsgIis = 1008;
// Pause after an empty poll: first, and the most it doubles to (microseconds).
constexpr double kPollPauseFirst = 10000.0;
constexpr double kPollPauseMost = 200000.0;

bool is_final(int routine) {
  switch (routine) {
    case 4: case 6: case 9: case 11: case 12: case 33: case 39: return true;
    default: return false;
  }
}

// Reads the message's slots in order, each checked for its type and count.
struct Slots {
  ClientSession* s;
  int next = 0;
  bool bad = false;
  bool fits(int type, std::int64_t count) {
    const int k = next++;
    if (k >= s->reply_count || s->reply_type[k] != type || s->reply_elems[k] != count ||
        (count > 0 && !s->reply_data[k])) {
      bad = true;
      return false;
    }
    return true;
  }
  double d() { return fits(kRpcDouble, 1) ? *static_cast<const double*>(s->reply_data[next - 1]) : 0.0; }
  int i() { return fits(kRpcInt, 1) ? *static_cast<const int*>(s->reply_data[next - 1]) : 0; }
  bool complete() const { return !bad && next == s->reply_count; }
};

int mismatch(ClientSession* s) {
  session_message(s, "Unrecognized message from server");
  return QRX_ERROR_NETWORK;
}

// Stores a progress message in the record; 0, or 10022 when its slots do not fit.
int store(ClientSession* s, RemoteAsync* a, int routine, int nvars, std::vector<double>* solution, double* run_time) {
  Slots in{s};
  RemoteProgress p;
  pthread_mutex_lock(a->mutex);
  p = a->progress;
  pthread_mutex_unlock(a->mutex);
  switch (routine) {
    case kMsgMip:
      p.obj_best = in.d(); p.obj_bound = in.d(); p.obj_bound_c = in.d(); p.run_time = in.d();
      p.node_count = in.d(); p.sol_count = in.i(); p.cut_count = in.i(); p.open_nodes = in.d();
      p.t_open = in.d(); p.iter_count = in.d(); p.iter_count0 = in.d(); p.node_relax_state = in.i();
      p.node_bound = in.d(); p.node_stat0 = in.i(); p.node_stat1 = in.i(); p.phase = in.i();
      p.open_scenarios = in.i();
      p.mip_messages += 1.0;
      *run_time = p.run_time;
      break;
    case kMsgSimplex:
      p.run_time = in.d(); p.iter_count = in.d(); p.spx_obj = in.d(); p.prim_inf = in.d(); p.dual_inf = in.d();
      p.perturbed = in.i();
      *run_time = p.run_time;
      break;
    case kMsgBarrier:
      p.run_time = in.d(); p.bar_iter_count = in.i(); p.bar_prim_obj = in.d(); p.bar_dual_obj = in.d();
      p.prim_inf = in.d(); p.dual_inf = in.d(); p.compl_ = in.d();
      *run_time = p.run_time;
      break;
    case kMsgMipSol:
      p.sol_obj = in.d(); p.obj_best = in.d(); p.obj_bound = in.d(); p.obj_bound_c = in.d();
      p.sol_run_time = in.d(); p.node_count = in.d(); p.sol_count = in.i(); p.phase = in.i();
      p.open_scenarios = in.i(); p.sol_tag = in.i();
      if (in.fits(kRpcDoubleArray, nvars)) {
        const auto* x = static_cast<const double*>(s->reply_data[in.next - 1]);
        solution->assign(x, x + nvars);
      }
      *run_time = p.sol_run_time;
      break;
    case kMsgPolling:
      break;
    case kMsgMultiObj:
      p.run_time = in.d(); p.obj_count = in.i(); p.sol_count = in.i();
      if (s->reply_count == 4 && in.fits(kRpcDoubleArray, nvars)) {
        const auto* x = static_cast<const double*>(s->reply_data[in.next - 1]);
        solution->assign(x, x + nvars);
      }
      *run_time = p.run_time;
      break;
    case kMsgIis:
      p.run_time = in.d();
      if (in.fits(kRpcIntArray, 6)) std::memcpy(p.iis, s->reply_data[in.next - 1], sizeof p.iis);
      *run_time = p.run_time;
      break;
    default:
      return mismatch(s);
  }
  if (!in.complete()) return mismatch(s);
  p.valid = 1;
  pthread_mutex_lock(a->mutex);
  a->progress = p;
  pthread_mutex_unlock(a->mutex);
  return 0;
}

int where_of(int routine) {
  switch (routine) {
    case kMsgMip: return kCbMip;
    case kMsgSimplex: return kCbSimplex;
    case kMsgBarrier: return kCbBarrier;
    case kMsgMipSol: return kCbMipSol;
    case kMsgPolling: return kCbPolling;
    case kMsgMultiObj: return kCbMultiObj;
    default: return kCbIis;
  }
}

int send_model_routine(ClientSession* s, SolverModel* model, int routine) {
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  return rpc_send_call(s, kRpcHttp, routine, nullptr, &a);
}

// The requests other threads (or the callback) left for the job, in their fixed order:
// terminate, proceed, stop one objective, lazy constraints, a limit change.
int send_requests(SolverModel* model, ClientSession* s, RemoteAsync* a, bool stop, bool* terminate_sent) {
  SolverEnv* env = model->Env;
  if (!*terminate_sent && (a->terminate.exchange(0) != 0 || misc_terminate_requested(env) || stop)) {
    if (int rc = send_model_routine(s, model, kRoutineTerminate); rc != 0) return rc;
    *terminate_sent = true;
  }
  if (a->proceed.exchange(0) != 0)
    if (int rc = send_model_routine(s, model, kRoutineProceed); rc != 0) return rc;
  if (const int obj = a->stop_one_obj.exchange(-1); obj >= 0) {
    RpcArgList r;
    r.add(kRpcInt, 1, &model->RemoteId);
    r.add(kRpcInt, 1, &obj);
    if (int rc = rpc_send_call(s, kRpcHttp, kRoutineStopOneObj, nullptr, &r); rc != 0) return rc;
  }
  if (a->lazy_request) {
    const int n = a->lazy_count;
    const std::int64_t zero = 0;
    const std::int64_t nz = n > 0 ? a->lazy_beg[n] : 0;
    RpcArgList r;
    r.add(kRpcInt, 1, &model->RemoteId);
    r.add(kRpcInt, 1, &n);
    r.add(kRpcLong, 1, &nz);
    r.add(kRpcLongArray, n + 1, n > 0 ? a->lazy_beg : &zero);
    r.add(kRpcIntArray, nz, a->lazy_ind);
    r.add(kRpcDoubleArray, nz, a->lazy_val);
    r.add(kRpcBytes, n, a->lazy_sense);
    r.add(kRpcDoubleArray, n, a->lazy_rhs);
    const int rc = rpc_send_call(s, kRpcHttp, kRoutineLazy, nullptr, &r);
    async_remote_free_lazy(env, a);
    a->lazy_request = 0;
    if (rc != 0) return rc;
  }
  if (const char* name = a->param_name.load()) {
    const char* value = a->param_value.load();
    // The change is for the environment it was made on, whichever model runs.
    const int e = a->param_env.load();
    RpcArgList p;
    p.add(kRpcInt, 1, &e);
    p.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
    p.add(kRpcString, static_cast<std::int64_t>(std::strlen(value)) + 1, value);
    if (int rc = rpc_send_call(s, kRpcHttp, kRoutineLiveParam, nullptr, &p); rc != 0) return rc;
    a->param_name.store(nullptr);
  }
  return 0;
}

// The job wait, under the caller's session lock. 0, the job's status, the callback's
// non-zero result (after the job was stopped and drained), or a transport error.
int wait_job_body(SolverModel* model, ClientSession* s, RemoteAsync* a);

// The job wait; the thread is marked as the wait's while it runs.
int wait_job(SolverModel* model, ClientSession* s, RemoteAsync* a) {
  const RemoteAsync* outer = async_remote_set_waiting(a);
  const int rc = wait_job_body(model, s, a);
  (void)async_remote_set_waiting(outer);
  return rc;
}

int wait_job_body(SolverModel* model, ClientSession* s, RemoteAsync* a) {
  SolverEnv* env = model->Env;
  double pause = kPollPauseFirst;
  double work = 0.0;
  int stopped_by_callback = 0;
  bool terminate_sent = false;
  std::vector<double> solution;
  for (;;) {
    if (int rc = send_requests(model, s, a, stopped_by_callback != 0, &terminate_sent); rc != 0) return rc;
    if (int rc = rpc_await_reply(s, kRpcHttp, kRpcPoll, -1); rc != 0) return rc;
    const int routine = s->last_routine;
    if (routine == kRpcNoReply) {
      misc_sleep_us(pause);
      pause = pause * 2 > kPollPauseMost ? kPollPauseMost : pause * 2;
      continue;
    }
    pause = kPollPauseFirst;
    if (routine == kRoutineServerAsks) {
      if (int rc = send_model_routine(s, model, kRoutineAnswer); rc != 0) return rc;
    } else if (routine == kMsgLog) {
      Slots in{s};
      const double t = in.d();
      if (!in.fits(kRpcString, s->reply_count > 1 ? s->reply_elems[1] : 0) || !in.complete()) return mismatch(s);
      pthread_mutex_lock(a->mutex);
      a->progress.run_time = t;
      pthread_mutex_unlock(a->mutex);
      if (t > work) work = t;
      if (env->CbState) querycb_raise_work(env->CbState, work);
      log_printf(env, "%s", static_cast<const char*>(s->reply_data[1]));
    } else if (routine >= kMsgMip && routine <= kMsgIis) {
      double t = 0.0;
      if (int rc = store(s, a, routine, model->Data->NumVars, &solution, &t); rc != 0) return rc;
      if (t > work) work = t;
      if (!solution.empty()) {
        pthread_mutex_lock(a->mutex);
        a->progress.solution = solution.data();
        a->progress.solution_len = static_cast<int>(solution.size());
        pthread_mutex_unlock(a->mutex);
      }
      const int rc = stopped_by_callback ? 0 : querycb_invoke(env, nullptr, where_of(routine), &work);
      // Each solution is answered with the rows its callback added, possibly none, even
      // when the callback failed or was not called: the job waits for the answer.
      if (routine == kMsgMipSol && param_int<kRowLazyConstraints>(env) != 0) a->lazy_request = 1;
      pthread_mutex_lock(a->mutex);
      a->progress.solution = nullptr;
      a->progress.solution_len = 0;
      pthread_mutex_unlock(a->mutex);
      solution.clear();
      // The server's job is told to stop and drained, so the session stays usable.
      if (rc != 0 && !stopped_by_callback) stopped_by_callback = rc;
    } else if (is_final(routine)) {
      int status = 0;
      if (s->reply_count < 1 || s->reply_type[0] != kRpcInt || s->reply_elems[0] != 1 || !s->reply_data[0])
        return mismatch(s);
      status = *static_cast<const int*>(s->reply_data[0]);
      return stopped_by_callback ? stopped_by_callback : status;
    } else {
      return mismatch(s);
    }
  }
}

// Ends the call with its result: stored, then the in-progress flag cleared after a
// full barrier, so a thread that sees the flag clear sees the result.
void end_call(RemoteAsync* a, int rc) {
  if (rc != 0 && a->result.load() == 0) a->result.store(rc);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  a->in_progress.store(0, std::memory_order_seq_cst);
}

// The waiting thread of an asynchronous optimize.
void* wait_thread(void* arg) {
  auto* model = static_cast<SolverModel*>(arg);
  SolverEnv* env = model->Env;
  ClientSession* s = client_session(env);
  RemoteAsync* a = async_remote_of(env);
  // Goes on only once the starting caller has released the session.
  rpc_lock_session(s);
  (void)rpc_unlock_session(s);
  const int rc = wait_job(model, s, a);
  if (rc != 0 && s->msg[0]) errors_printf(env, rc, 0, "%s", s->msg);
  model->Optimizing.store(0, std::memory_order_release);
  model->AsyncActive.store(0, std::memory_order_release);
  end_call(a, rc);
  return nullptr;
}

}  // namespace

namespace {

// Reads what a job leaves behind its final reply (under the session lock); 0 or an error.
using JobAfter = int (*)(SolverModel* model, ClientSession* s, int rc, void* usr);

int refuse_busy(SolverEnv* env) {
  errors_printf(env, QRX_ERROR_OPTIMIZATION_IN_PROGRESS, 1, "Optimization in progress");
  return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
}

// The frame of every job: refused while a call runs, the routine sent, the wait (on
// the waiting thread when background is allowed and the model asked for it), what
// follows the final reply, and the tail: the server's text for a failure.
int run_job(SolverModel* model, int routine, const RpcArgList& args, bool background_allowed, JobAfter after,
            void* usr) {
  SolverEnv* env = model->Env;
  ClientSession* s = client_session(env);
  if (!s) return client_not_available(env);
  if (async_remote_busy(env)) return refuse_busy(env);
  // Results of the job replace whatever was read before.
  attrcache_free(model);
  int rc = async_remote_begin(env, model);
  if (rc == QRX_ERROR_OPTIMIZATION_IN_PROGRESS) return refuse_busy(env);
  if (rc != 0) return rc;
  RemoteAsync* a = async_remote_of(env);
  rpc_lock_session(s);
  rc = rpc_send_call(s, kRpcHttp, routine, nullptr, &args);
  const bool background = rc == 0 && background_allowed && model->AsyncActive.load() == 1;
  if (background) {
    // Running from here on; the thread may end before the start returns.
    model->AsyncActive.store(2, std::memory_order_release);
    rc = async_remote_start(env, wait_thread, model);
    if (rc != 0) model->AsyncActive.store(1, std::memory_order_release);
  } else if (rc == 0) {
    rc = wait_job(model, s, a);
  }
  // The record is no longer in progress on every way out (the thread ends its own).
  if (!background || rc != 0) end_call(a, rc);
  if (!background && after) {
    const int r = after(model, s, rc, usr);
    if (rc == 0) rc = r;
  }
  (void)rpc_unlock_session(s);
  // A callback's own result is not a server error: no text to fetch for it.
  if (rc != 0 && rc < QRX_ERROR_OUT_OF_MEMORY) return rc;
  client_poll(env, rc);
  return rc;
}

int model_args(SolverModel* model, RpcArgList* a) {
  a->add(kRpcInt, 1, &model->RemoteId);
  return 0;
}

bool slot_fits(const ClientSession* s, int k, int type, std::int64_t count) {
  return k < s->reply_count && s->reply_type[k] == type && s->reply_elems[k] == count &&
         (count == 0 || s->reply_data[k] != nullptr);
}

int slot_int(ClientSession* s, int k, int* v) {
  if (!slot_fits(s, k, kRpcInt, 1)) return mismatch(s);
  *v = *static_cast<const int*>(s->reply_data[k]);
  return 0;
}

// The reply after a feasibility relaxation: its objective and eight counts.
struct FeasRelaxOut {
  double* feasobj;
};
int feasrelax_after(SolverModel* model, ClientSession* s, int /*rc*/, void* usr) {
  if (int rc = rpc_await_reply(s, kRpcHttp, 9, -1); rc != 0) return rc;
  if (!slot_fits(s, 0, kRpcDouble, 1)) return mismatch(s);
  for (int k = 1; k < 9; ++k) {
    int v = 0;
    if (int rc = slot_int(s, k, &v); rc != 0) return rc;
  }
  if (auto* o = static_cast<FeasRelaxOut*>(usr); o->feasobj)
    std::memcpy(o->feasobj, s->reply_data[0], sizeof(double));
  attrcache_free(model);
  // The server changed the model itself: the local copy follows it.
  return client_refresh_copy(model, s);
}

// The reply after a presolve job: the presolved model as a derived model.
struct DerivedOut {
  SolverModel* made;
};
int presolve_after(SolverModel* model, ClientSession* s, int rc, void* usr) {
  if (rc != 0) return 0;
  if ((rc = rpc_await_reply(s, kRpcHttp, kDerivedReplyCount, -1)) != 0) return rc;
  return client_adopt_derived(model, s, &static_cast<DerivedOut*>(usr)->made);
}

}  // namespace

int client_optimize(SolverModel* model) noexcept {
  SolverEnv* env = model->Env;
  if (async_remote_busy(env)) return refuse_busy(env);
  attrcache_free(model);
  if (model->Pending)
    if (int rc = lpchg_update_model(model); rc != 0) return rc;
  RpcArgList a;
  model_args(model, &a);
  // The job installs its progress callback only when this side has a use for it (a user
  // callback, the progress of an asynchronous optimize, lazy constraints): a callback
  // changes the search, and a remote solve runs as the same solve would here.
  const int progress = querycb_user_callback(env) != nullptr || model->AsyncActive.load() != 0 ||
                       param_int<kRowLazyConstraints>(env) != 0;
  a.add(kRpcInt, 1, &progress);
  return run_job(model, kRoutineOptimize, a, true, nullptr, nullptr);
}

int client_compute_iis(SolverModel* model) noexcept {
  SolverEnv* env = model->Env;
  if (async_remote_busy(env)) return refuse_busy(env);
  if (model->Pending)
    if (int rc = lpchg_update_model(model); rc != 0) return rc;
  RpcArgList a;
  model_args(model, &a);
  return run_job(model, kRoutineComputeIis, a, true, nullptr, nullptr);
}

int client_reset_model(SolverModel* model, int clearall) noexcept {
  RpcArgList a;
  model_args(model, &a);
  a.add(kRpcInt, 1, &clearall);
  return run_job(model, kRoutineReset, a, false, nullptr, nullptr);
}

int client_feasrelax(SolverModel* model, int type, int minrelax, const double* lbpen, const double* ubpen,
                     const double* rhspen, double* feasobj) noexcept {
  const int nv = model->Data->NumVars, nc = model->Data->NumConstrs;
  RpcArgList a;
  model_args(model, &a);
  a.add(kRpcInt, 1, &type);
  a.add(kRpcInt, 1, &minrelax);
  a.add(kRpcDoubleArray, lbpen ? nv : 0, lbpen);
  a.add(kRpcDoubleArray, ubpen ? nv : 0, ubpen);
  a.add(kRpcDoubleArray, rhspen ? nc : 0, rhspen);
  FeasRelaxOut out{feasobj};
  return run_job(model, kRoutineFeasRelax, a, false, feasrelax_after, &out);
}

int client_presolve_model(SolverModel* model, SolverModel** out) noexcept {
  *out = nullptr;
  const int kind = kDerivedPresolved;
  RpcArgList a;
  model_args(model, &a);
  a.add(kRpcInt, 1, &kind);
  DerivedOut made{nullptr};
  const int rc = run_job(model, kRoutineDerived, a, false, presolve_after, &made);
  if (rc != 0) {
    model_free(&made.made);
    return rc;
  }
  *out = made.made;
  return 0;
}

int client_tune_model(SolverModel* model, SolverModel* copy) noexcept {
  RpcArgList a;
  model_args(model, &a);
  a.add(kRpcInt, 1, copy ? &copy->RemoteId : &model->RemoteId);
  return run_job(model, kRoutineTuneModel, a, false, nullptr, nullptr);
}

int client_tune_models(SolverEnv* env, int count, SolverModel* const* models, SolverModel* copy) noexcept {
  SolverModel* first = models[0];
  EnvBuffer<int> ids;
  if (!ids.alloc_zeroed(first->Env, static_cast<std::size_t>(count))) return QRX_ERROR_OUT_OF_MEMORY;
  for (int i = 0; i < count; ++i) ids[static_cast<std::size_t>(i)] = models[i]->RemoteId;
  const int e = client_env_id(env);
  RpcArgList a;
  a.add(kRpcInt, 1, &e);
  a.add(kRpcInt, 1, &count);
  a.add(kRpcInt, 1, &first->RemoteId);
  a.add(kRpcInt, 1, copy ? &copy->RemoteId : &first->RemoteId);
  a.add(kRpcIntArray, count, ids.data());
  return run_job(first, kRoutineTuneModels, a, false, nullptr, nullptr);
}

int client_sync(SolverModel* model) noexcept {
  SolverEnv* env = model->Env;
  RemoteAsync* a = async_remote_of(env);
  for (long polls = 0; async_remote_running(env, model); ++polls) {
    if (polls < 200000)
      thread_spin_pause();
    else
      misc_sleep_us(1000.0);
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const int rc = a && a->owner == model ? a->result.load() : 0;
  model->AsyncActive.store(0, std::memory_order_release);
  if (rc >= QRX_ERROR_OUT_OF_MEMORY) client_poll(env, rc);
  return rc;
}

int client_running(SolverModel* model) noexcept { return async_remote_running(model->Env, model); }

int client_async_get_attr(SolverModel* model, const char* name, int type, void* out) noexcept {
  SolverEnv* env = model->Env;
  const int r = attributes_find(model, name);
  if (r < 0) {
    errors_printf(env, QRX_ERROR_UNKNOWN_ATTRIBUTE, 1, "Unknown attribute '%s'", name ? name : "");
    return QRX_ERROR_UNKNOWN_ATTRIBUTE;
  }
  const ModelAttr* row = attributes_row(model, r);
  if (row->Type != type) {
    errors_printf(env, QRX_ERROR_UNKNOWN_ATTRIBUTE, 1, "Incorrect type for attribute '%s'", name);
    return QRX_ERROR_UNKNOWN_ATTRIBUTE;
  }
  RemoteAsync* a = async_remote_of(env);
  if (!a) return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
  const ModelData* d = model->Data;
  struct Count {
    const char* name;
    int value;
  };
  const Count counts[] = {{"NumConstrs", d->NumConstrs}, {"NumVars", d->NumVars}, {"NumSOS", d->NumSOS},
                          {"NumQConstrs", d->NumQConstrs}, {"NumGenConstrs", d->NumGenConstrs},
                          {"NumObj", d->NumObj > 0 ? d->NumObj : 1}, {"NumScenarios", d->NumScenarios}};
  for (const Count& c : counts)
    if (std::strcmp(row->Name, c.name) == 0) {
      *static_cast<int*>(out) = c.value;
      return 0;
    }
  if (std::strcmp(row->Name, "Status") == 0) {
    *static_cast<int*>(out) = kStatusInProgress;
    return 0;
  }
  pthread_mutex_lock(a->mutex);
  const RemoteProgress p = a->progress;
  pthread_mutex_unlock(a->mutex);
  if (std::strcmp(row->Name, "BarIterCount") == 0) {
    *static_cast<int*>(out) = p.bar_iter_count;
    return 0;
  }
  struct Value {
    const char* name;
    double value;
  };
  const Value values[] = {{"ObjVal", p.obj_best},          {"ObjBound", p.obj_bound},     {"ObjBoundC", p.obj_bound_c},
                          {"RunVTime", p.run_time},        {"NodeCount", p.node_count},   {"OpenNodeCount", p.open_nodes},
                          {"TOpen", p.t_open},             {"IterCount", p.iter_count},   {"IterCount0", p.iter_count0}};
  for (const Value& v : values)
    if (std::strcmp(row->Name, v.name) == 0) {
      *static_cast<double*>(out) = v.value;
      return 0;
    }
  return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
}

int client_terminate(SolverModel* model) noexcept {
  SolverEnv* env = model->Env;
  if (RemoteAsync* a = async_remote_of(env); a && async_remote_running(env, model)) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    a->terminate.store(1);
    return 0;
  }
  // The session belongs to the waiting thread of another model's call until it ends:
  // sending on it now would share its connection and reply slots.
  if (async_remote_busy(env)) return 0;
  ClientSession* s = client_session(env);
  if (!s) return 0;
  rpc_lock_session(s);
  const int rc = send_model_routine(s, model, kRoutineTerminate);
  (void)rpc_unlock_session(s);
  return rc;
}

int client_cbget(SolverModel* model, int where, int what, void* out) noexcept {
  RemoteAsync* a = async_remote_of(model->Env);
  if (!a) return QRX_ERROR_CALLBACK;
  pthread_mutex_lock(a->mutex);
  const RemoteProgress p = a->progress;
  pthread_mutex_unlock(a->mutex);
  auto dbl = [&](double v) {
    *static_cast<double*>(out) = v;
    return 0;
  };
  auto in = [&](int v) {
    *static_cast<int*>(out) = v;
    return 0;
  };
  switch (where) {
    case kCbSimplex:
      switch (what) {
        case 2000: return dbl(p.iter_count);
        case 2001: return dbl(p.spx_obj);
        case 2002: return dbl(p.prim_inf);
        case 2003: return dbl(p.dual_inf);
        case 2004: return in(p.perturbed);
      }
      break;
    case kCbMip:
      switch (what) {
        case 3000: return dbl(p.obj_best);
        case 3001: return dbl(p.obj_bound);
        case 3002: return dbl(p.node_count);
        case 3003: return in(p.sol_count);
        case 3004: return in(p.cut_count);
        case 3005: return dbl(p.open_nodes);
        case 3006: return dbl(p.iter_count);
        case 3007: return in(p.open_scenarios);
        case 3008: return in(p.phase);
        case 3500: return dbl(p.run_time);
        case 3501: return dbl(p.iter_count0);
        case 3502: return dbl(p.t_open);
        case 3503: return in(p.node_relax_state);
        case 3504: return dbl(p.node_bound);
        case 3505: return in(p.node_stat0);
        case 3506: return in(p.node_stat1);
        case 3507: return dbl(p.obj_bound_c);
      }
      break;
    case kCbMipSol:
      switch (what) {
        case 4001:
          if (!p.solution) return out || model->Data->NumVars > 0 ? QRX_ERROR_CALLBACK : 0;
          std::memcpy(out, p.solution, static_cast<std::size_t>(p.solution_len) * sizeof(double));
          return 0;
        case 4002: return dbl(p.sol_obj);
        case 4003: return dbl(p.obj_best);
        case 4004: return dbl(p.obj_bound);
        case 4005: return dbl(p.node_count);
        case 4006: return in(p.sol_count);
        case 4007: return in(p.open_scenarios);
        case 4008: return in(p.phase);
        case 4500: return in(p.sol_tag);
        case 4501: return dbl(p.sol_run_time);
        case 4502: return dbl(p.obj_bound_c);
      }
      break;
    case kCbBarrier:
      switch (what) {
        case 7001: return in(p.bar_iter_count);
        case 7002: return dbl(p.bar_prim_obj);
        case 7003: return dbl(p.bar_dual_obj);
        case 7004: return dbl(p.prim_inf);
        case 7005: return dbl(p.dual_inf);
        case 7006: return dbl(p.compl_);
      }
      break;
    case kCbMultiObj:
      switch (what) {
        case 8001: return in(p.obj_count);
        case 8002: return in(p.sol_count);
        case 8003:
          if (p.solution && out) std::memcpy(out, p.solution, static_cast<std::size_t>(p.solution_len) * sizeof(double));
          return 0;
      }
      break;
    case kCbIis: {
      // What codes 9001 to 9006 read the message's six counts in this order.
      static constexpr int kPos[] = {0, 2, 4, 1, 3, 5};
      if (what >= 9001 && what <= 9006) return in(p.iis[kPos[what - 9001]]);
      break;
    }
  }
  return QRX_ERROR_CALLBACK;
}

namespace {

// A request for the model's running job (the wait sends it), or the routine at once
// when no call of this model runs. The session of another model's running call is
// not touched: its wait owns the connection.
int request_or_send(SolverModel* model, std::atomic<int>* request, int value, int routine, const int* arg) {
  SolverEnv* env = model->Env;
  if (RemoteAsync* a = async_remote_of(env); a && async_remote_running(env, model)) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    request->store(value);
    (void)a;
    return 0;
  }
  if (async_remote_busy(env)) return 0;
  ClientSession* s = client_session(env);
  if (!s) return 0;
  rpc_lock_session(s);
  int rc = 0;
  if (!async_remote_busy(env)) {
    RpcArgList r;
    r.add(kRpcInt, 1, &model->RemoteId);
    if (arg) r.add(kRpcInt, 1, arg);
    rc = rpc_send_call(s, kRpcHttp, routine, nullptr, &r);
  }
  (void)rpc_unlock_session(s);
  return rc;
}

}  // namespace

int client_cbproceed(SolverModel* model) noexcept {
  RemoteAsync* a = async_remote_of(model->Env);
  std::atomic<int> scratch{0};
  return request_or_send(model, a ? &a->proceed : &scratch, 1, kRoutineProceed, nullptr);
}

int client_cbstoponemultiobj(SolverModel* model, int objnum) noexcept {
  RemoteAsync* a = async_remote_of(model->Env);
  std::atomic<int> scratch{0};
  return request_or_send(model, a ? &a->stop_one_obj : &scratch, objnum, kRoutineStopOneObj, &objnum);
}

int client_cblazy(SolverModel* model, int len, const int* ind, const double* val, char sense, double rhs) noexcept {
  SolverEnv* env = model->Env;
  SolverEnv* master = env->Master ? env->Master : env;
  RemoteAsync* a = async_remote_of(env);
  if (!a || !async_remote_running(env, model)) return QRX_ERROR_CALLBACK;
  if (len < 0 || (len > 0 && (!ind || !val))) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Invalid lazy constraint of length %d", len);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  if (a->lazy_count >= a->lazy_row_cap) {
    const auto cap = static_cast<int>(1.2 * (a->lazy_count + 1) + 100);
    auto* beg = static_cast<std::int64_t*>(malloc_realloc(master, a->lazy_beg, (cap + 1) * sizeof(std::int64_t)));
    if (!beg) return QRX_ERROR_OUT_OF_MEMORY;
    a->lazy_beg = beg;
    auto* sen = static_cast<char*>(malloc_realloc(master, a->lazy_sense, static_cast<std::size_t>(cap)));
    if (!sen) return QRX_ERROR_OUT_OF_MEMORY;
    a->lazy_sense = sen;
    auto* r = static_cast<double*>(malloc_realloc(master, a->lazy_rhs, cap * sizeof(double)));
    if (!r) return QRX_ERROR_OUT_OF_MEMORY;
    a->lazy_rhs = r;
    if (a->lazy_row_cap == 0) a->lazy_beg[0] = 0;
    a->lazy_row_cap = cap;
  }
  const std::int64_t need = a->lazy_beg[a->lazy_count] + len;
  if (need > a->lazy_nz_cap) {
    std::int64_t cap = static_cast<std::int64_t>(1.2 * static_cast<double>(need) + 100);
    if (cap < need) cap = need;
    auto* i = static_cast<int*>(malloc_realloc(master, a->lazy_ind, static_cast<std::size_t>(cap) * sizeof(int)));
    if (!i) return QRX_ERROR_OUT_OF_MEMORY;
    a->lazy_ind = i;
    auto* v = static_cast<double*>(malloc_realloc(master, a->lazy_val, static_cast<std::size_t>(cap) * sizeof(double)));
    if (!v) return QRX_ERROR_OUT_OF_MEMORY;
    a->lazy_val = v;
    a->lazy_nz_cap = cap;
  }
  const std::int64_t at = a->lazy_beg[a->lazy_count];
  if (len > 0) {
    std::memcpy(a->lazy_ind + at, ind, static_cast<std::size_t>(len) * sizeof(int));
    std::memcpy(a->lazy_val + at, val, static_cast<std::size_t>(len) * sizeof(double));
  }
  a->lazy_sense[a->lazy_count] = sense;
  a->lazy_rhs[a->lazy_count] = rhs;
  a->lazy_beg[++a->lazy_count] = need;
  if (a->lazy_count > kLazyRowsMost) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Too many lazy constraints (%d)", a->lazy_count);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  return 0;
}
