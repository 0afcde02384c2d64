// The callback state, installing and inheriting callbacks, and the report function
// through which every solver calls the user.
#include "runtime/querycb.h"
#include "runtime/querycb_user.h"

#include <cstdio>
#include <cstring>

#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"

QuerycbOps querycb_ops;

namespace {

constexpr int kRowSolFiles = param_row("SolFiles");
constexpr double kPollingGap = 0.001;  // seconds between two POLLING calls of the user

// The model whose callback the calling thread is running, NULL outside one.
thread_local const SolverModel* tls_callback_model = nullptr;

// The in-callback mark of a model, set for one call on the calling thread and put
// back afterwards, so that reports nested on one thread leave the outer one intact.
class InCallbackMark {
 public:
  explicit InCallbackMark(SolverModel* model) : model_(model), saved_tls_(tls_callback_model) {
    if (model_) {
      flag_ = querycb_ops.model_in_callback(model_);
      saved_flag_ = *flag_;
      *flag_ = 1;
      tls_callback_model = model_;
    }
  }
  ~InCallbackMark() {
    if (model_) *flag_ = saved_flag_;
    tls_callback_model = saved_tls_;
  }
  InCallbackMark(const InCallbackMark&) = delete;
  InCallbackMark& operator=(const InCallbackMark&) = delete;

 private:
  SolverModel* model_;
  const SolverModel* saved_tls_;
  int* flag_ = nullptr;
  int saved_flag_ = 0;
};

// The per-call fields of a state, saved before a call and put back after it.
struct PerCall {
  CbMipState* mip;
  CbMipNode* node;
  const double* search_x;
  const double* model_x;
  int* cut_off;
  int tag;
  const CbBarrierProgress* barrier;
  const int* iis;
  const CbSimplexProgress* simplex;

  static PerCall of(const CallbackState* st) {
    return {st->mip, st->node, st->search_x, st->model_x, st->cut_off, st->tag, st->barrier, st->iis, st->simplex};
  }
  static PerCall of(const CbReport* r) {
    if (!r) return {};
    return {r->mip, r->node, r->search_x, r->model_x, r->cut_off, r->tag, r->barrier, r->iis, r->simplex};
  }
  void apply(CallbackState* st) const {
    st->mip = mip;
    st->node = node;
    st->search_x = search_x;
    st->model_x = model_x;
    st->cut_off = cut_off;
    st->tag = tag;
    st->barrier = barrier;
    st->iis = iis;
    st->simplex = simplex;
  }
};

// Holds the call lock of the first record up st's parents for one report.
class ReportLock {
 public:
  explicit ReportLock(const CallbackState* st) {
    while (st && st->parent) st = st->parent;
    lock_ = st ? st->call_lock : nullptr;
    if (lock_) pthread_mutex_lock(lock_);
  }
  ~ReportLock() {
    if (lock_) pthread_mutex_unlock(lock_);
  }
  ReportLock(const ReportLock&) = delete;
  ReportLock& operator=(const ReportLock&) = delete;

 private:
  pthread_mutex_t* lock_ = nullptr;
};

// The last error of an environment, kept across a user call so that library calls
// made inside the callback start without an error and the solve's text survives.
class SavedError {
 public:
  void save(SolverEnv* env) {
    const int code = errors_copy(env, text_, sizeof text_);
    if (text_[0] == '\0') return;
    env_ = env;
    code_ = code;
  }
  void restore() {
    if (env_) errors_restore(env_, code_, text_);
  }

 private:
  SolverEnv* env_ = nullptr;
  int code_ = 0;
  char text_[kErrorMsgSize];
};

// Calls fn and adds the call to the statistics of st unless it is internal.
int timed_call(CallbackState* st, UserCallbackFn fn, SolverModel* model, int where) {
  const double start = malloc_wallclock();
  st->last_call = start;
  const int rc = fn(model, st, where, st->usrdata);
  if (!st->internal) {
    st->calls += 1.0;
    st->time_in_cb += malloc_wallclock() - start;
  }
  return rc;
}

// Node fields of a report with a MIP state and a node that has a relaxation.
void take_node_fields(CallbackState* st, const CbMipState* mip, const CbMipNode* node) {
  double value = -1e100;
  if (node->relax_state == 2) {
    st->node_stat[0] = node->stat[0];
    st->node_stat[1] = node->stat[1];
    value = node->relax_value;
  } else {
    st->node_stat[0] = st->node_stat[1] = -1;
  }
  st->node_bound = mip->bound_raw > value ? mip->bound_raw : value;
  st->node_relax_state = node->relax_state;
}

// The per-call fields and the where code of a state, put back when the scope ends,
// so that a report nested in a user call (a log line the callback prints, say)
// leaves the outer call's answers intact.
class OuterCall {
 public:
  explicit OuterCall(CallbackState* st) : st_(st), fields_(PerCall::of(st)), where_(st->where) {}
  ~OuterCall() {
    fields_.apply(st_);
    st_->where = where_;
  }
  OuterCall(const OuterCall&) = delete;
  OuterCall& operator=(const OuterCall&) = delete;

 private:
  CallbackState* st_;
  PerCall fields_;
  int where_;
};

// The user call proper (the callback is known to be called).
int call_user(SolverEnv* env, CallbackState* st, const CbReport* r, int where, SavedError& saved) {
  SolverModel* const cbmodel = st->model;
  int rc = 0;
  int rows = 0;
  {
    OuterCall outer(st);
    InCallbackMark mark(cbmodel);
    st->where = where;
    st->user_rows = 0;
    PerCall::of(r).apply(st);
    if (where == kCbMipNode && (!st->mip || !st->node)) {
      saved.restore();
      return 0;
    }
    if (st->mip && st->node && st->node->has_relaxation) take_node_fields(st, st->mip, st->node);
    if (where == kCbMipNode && st->npending > 0) {
      for (int k = 0; k < st->npending && rc == 0; ++k) rc = querycb_ops.offer_solution(st, st->pending[k], nullptr);
      querycb_clear_pending(st);
      if (rc != 0) return rc;
    }
    // A capture that fails leaves the record invalid; the solve goes on all the same.
    if (cbmodel && querycb_ops.capture_progress) (void)querycb_ops.capture_progress(cbmodel, st, where);
    rc = timed_call(st, env->UserCallback, cbmodel, where);
    if (rc != 0) return rc;
    if (where == kCbMipSol && st->user_rows == 0 && cbmodel && querycb_ops.model_remote_id(cbmodel) >= 0) {
      const char* base = param_str<kRowSolFiles>(env);
      if (base && *base) rc = querycb_ops.write_solfile(st, base);
    }
    rows = st->user_rows;
  }
  if (rc != 0) return rc;
  if (where == kCbMipNode && rows > 0 && r->mip->ops && r->mip->ops->after_user_rows)
    if ((rc = r->mip->ops->after_user_rows(r->mip, r->node)) != 0) return rc;
  // Solutions the call gave are tried once it has returned (they may call MIPSOL).
  if (where == kCbMipNode && r->mip && r->mip->ops && r->mip->ops->flush_solutions)
    if ((rc = r->mip->ops->flush_solutions(r->mip, r->node)) != 0) return rc;
  saved.restore();
  return 0;
}

}  // namespace

int querycb_set_callback(SolverEnv* env, SolverModel* model, UserCallbackFn fn, UserCallbackFn pollfn,
                         void* usrdata, int internal) noexcept {
  if (!env) return 0;
  env->UserCallback = fn;
  env->PollFunc = pollfn;
  if (!pollfn) {
    env->PollModel = nullptr;
    env->PollData = nullptr;
  }
  if (!fn) return 0;
  if (!env->CbState) {
    auto* st = static_cast<CallbackState*>(malloc_calloc(env, 1, sizeof(CallbackState)));
    if (!st) {
      env->UserCallback = nullptr;
      return QRX_ERROR_OUT_OF_MEMORY;
    }
    st->mutex = malloc_mutex_new();
    st->call_lock = malloc_mutex_new(1);
    if (!st->mutex || !st->call_lock) {
      malloc_mutex_free(st->mutex);
      malloc_mutex_free(st->call_lock);
      malloc_free(env, st);
      env->UserCallback = nullptr;
      return QRX_ERROR_OUT_OF_MEMORY;
    }
    st->check = kCallbackStateCheck;
    st->env = env;
    env->CbState = st;
  }
  CallbackState* st = env->CbState;
  SolverModel* root = model ? querycb_ops.model_root(model) : nullptr;
  st->model = root;
  // A callback for a model runs on the clock of the root model's record (the solve
  // restarts it); one on an environment alone starts its own now.
  const SolverEnv* root_env = root ? querycb_ops.model_env(root) : nullptr;
  const CallbackState* from = root_env ? root_env->CbState : nullptr;
  if (from) {
    st->start_time = from->start_time;
    st->last_call = from->last_call;
    st->work = from->work;
  } else {
    st->start_time = malloc_wallclock();
    st->last_call = st->start_time;
    st->work = 0.0;
  }
  st->node_relax_state = 1;
  st->solving = nullptr;
  st->usrdata = usrdata;
  st->cached = 0;
  st->node_bound = -1e100;
  st->node_stat[0] = st->node_stat[1] = -1;
  st->calls = 0.0;
  st->time_in_cb = 0.0;
  st->internal = internal ? 1 : 0;
  return 0;
}

UserCallbackFn querycb_user_callback(const SolverEnv* env) noexcept {
  if (!env->UserCallback) return nullptr;
  return env->CbState && env->CbState->internal ? nullptr : env->UserCallback;
}

int querycb_inherit_callbacks(SolverEnv* parent, SolverEnv* child, SolverModel* child_model) noexcept {
  if (!parent || !child) return 0;
  if (parent->LogCallback) {
    child->LogCallback = parent->LogCallback;
    child->LogCallbackData = parent->LogCallbackData;
  }
  if (parent->UserCallback && parent->CbState) {
    const CallbackState* pst = parent->CbState;
    const UserCallbackFn keep_poll = child->PollFunc;
    SolverModel* const poll_model = child->PollModel;
    void* const poll_data = child->PollData;
    if (int rc = querycb_set_callback(child, child_model, parent->UserCallback, keep_poll, pst->usrdata,
                                      pst->internal);
        rc != 0)
      return rc;
    child->PollModel = poll_model;
    child->PollData = poll_data;
    child->CbState->parent = parent->CbState;
    return 0;
  }
  child->PollFunc = parent->PollFunc;
  child->PollModel = parent->PollModel;
  child->PollData = parent->PollData;
  return 0;
}

void querycb_raise_work(CallbackState* st, double work) noexcept {
  for (CallbackState* p = st; p; p = p->parent) {
    pthread_mutex_lock(p->mutex);
    if (work > p->work) p->work = work;
    pthread_mutex_unlock(p->mutex);
  }
}

void querycb_clear_pending(CallbackState* st) noexcept {
  if (!st) return;
  for (int k = 0; k < st->npending; ++k) malloc_free(st->env, st->pending[k]);
  malloc_free(st->env, st->pending);
  st->pending = nullptr;
  st->npending = 0;
  st->cap_pending = 0;
}

void querycb_free_state(SolverEnv* env, CallbackState** slot) noexcept {
  if (!slot || !*slot) return;
  CallbackState* st = *slot;
  querycb_clear_pending(st);
  malloc_mutex_free(st->mutex);
  malloc_mutex_free(st->call_lock);
  st->check = 0;
  malloc_free(env, st);
  *slot = nullptr;
}

void querycb_begin_optimize(SolverEnv* env) noexcept {
  if (env && env->CbState) env->CbState->solfile_count = 0;
}

int querycb_invoke(SolverEnv* env, const CbReport* report, int where, const double* work) noexcept {
  CallbackState* st = env->CbState;
  const bool hook_live = env->PollFunc && env->TerminateOwn == 0;
  ReportLock lock(st);
  if (st) {
    st->work_ptr = work;
    if (work) querycb_raise_work(st, *work);
    // A work report only feeds the work value (a remote callback model takes it on
    // to its server, which this build does not hold).
    if (where == kCbWorkReport && (!st->model || querycb_ops.model_remote_id(st->model) == 0)) return 0;
  }
  // Frequent polls cost one clock reading.
  if (env->UserCallback && st && where == kCbPolling && malloc_wallclock() - st->last_call < kPollingGap)
    return 0;
  SavedError saved;
  if (st) {
    if (st->model) {
      saved.save(env);
      errors_clear(querycb_ops.model_env(st->model));
    }
    st->phase = report && report->mip && where >= kCbMip && where <= kCbMipNode ? report->mip->phase : 1;
  }
  if (env->UserCallback && st) {
    if (where == kCbMessage && !st->model) {
      st->where = kCbMessage;
      return timed_call(st, env->UserCallback, nullptr, kCbMessage);
    }
    const bool stopping = env->TerminateOwn != 0 || misc_terminate_requested(env);
    if (!stopping || where == kCbMipSol || where == kCbMessage) return call_user(env, st, report, where, saved);
  }
  if (hook_live) {
    SolverModel* hook_model = env->PollModel;
    SolverEnv* hook_env = hook_model ? querycb_ops.model_env(hook_model) : nullptr;
    CallbackState* hook_state = hook_env ? hook_env->CbState : nullptr;
    int rc;
    {
      InCallbackMark mark(hook_model);
      const int saved_where = hook_state ? hook_state->where : 0;
      if (hook_state) hook_state->where = kCbPolling;
      rc = env->PollFunc(hook_model, hook_state, kCbPolling, env->PollData);
      if (hook_state) hook_state->where = saved_where;
    }
    if (rc != 0) return rc;
  }
  saved.restore();
  return 0;
}

int querycb_message(SolverEnv* env, const char* text) noexcept {
  CallbackState* st = env->CbState;
  if (!st) return 0;
  ReportLock lock(st);
  std::snprintf(st->msg, sizeof st->msg, "%.*s\n", kLogPieceMax, text);
  return querycb_invoke(env, nullptr, kCbMessage);
}

int querycb_simplex(SolverModel* model, const CbSimplexProgress& progress, const double* work) noexcept {
  SolverEnv* env = querycb_ops.model_env(model);
  CallbackState* st = env->CbState;
  if (!env->UserCallback || !st) return 0;
  ReportLock lock(st);
  // The solving model is only lent for the report, so no record keeps a model that a
  // later report might outlive.
  SolverModel* const outer = st->solving;
  st->solving = model;
  CbReport r{};
  r.simplex = &progress;
  const int rc = querycb_invoke(env, &r, kCbSimplex, work);
  st->solving = outer;
  return rc;
}

int querycb_in_callback(const SolverEnv* env) noexcept {
  const CallbackState* st = env->CbState;
  return env->UserCallback && st && st->model && *querycb_ops.model_in_callback(st->model) ? 1 : 0;
}

int querycb_model_in_callback(const SolverModel* model) noexcept {
  return model && tls_callback_model == model ? 1 : 0;
}

CallbackState* querycb_state(void* cbdata) noexcept {
  auto* st = static_cast<CallbackState*>(cbdata);
  return st && st->check == kCallbackStateCheck ? st : nullptr;
}
