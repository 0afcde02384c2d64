// Installing and calling the user callback of an environment.
#include "solve/querycb.h"

#include <cstring>

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"

namespace {
// The model whose user callback the calling thread is running, NULL outside one.
thread_local const SolverModel* tls_callback_model = nullptr;
}  // namespace

// Both function pointers are stored before the NULL test, so passing NULL for fn removes the
// callback yet keeps the state block for the next installation. When memory runs out, UserCallback
// is cleared again and the environment is left without a user callback.
int querycb_set_callback(SolverEnv* env, SolverModel* model, UserCallbackFn fn, UserCallbackFn pollfn,
                         void* usrdata, int internal) noexcept {
  if (!env) return 0;
  env->UserCallback = fn;
  env->PollFunc = pollfn;
  if (!fn) return 0;
  if (!env->CbState) {
    auto* st = static_cast<CallbackState*>(malloc_calloc(env, 1, sizeof(CallbackState)));
    if (!st) {
      env->UserCallback = nullptr;
      return QRX_ERROR_OUT_OF_MEMORY;
    }
    st->mutex = malloc_mutex_new();
    if (!st->mutex) {
      malloc_free(env, st);
      env->UserCallback = nullptr;
      return QRX_ERROR_OUT_OF_MEMORY;
    }
    st->check = kCallbackStateCheck;
    // Attached only once the mutex exists, so a half-built state is never reachable from the
    // environment.
    env->CbState = st;
  }
  env->CbState->model = model;
  env->CbState->root_model = model;
  env->CbState->usrdata = usrdata;
  env->CbState->where = kCbPolling;
  env->CbState->in_model_call = 0;
  env->CbState->internal = internal ? 1 : 0;
  // Each installation starts the count and the time from zero, even when the state block is
  // reused.
  env->CbState->calls = 0.0;
  env->CbState->time_in_cb = 0.0;
  return 0;
}

int querycb_invoke(SolverEnv* env, SolverModel* model, int where) noexcept {
  // An armed polling slot reaches its saved callback with the slot's user data, also
  // in an environment without a callback of its own.
  if (!env->UserCallback) return env->PollFunc ? env->PollFunc(model, env->CbState, where, env->PollData) : 0;
  // Kept in a local because the callback may install another one while it runs.
  UserCallbackFn fn = env->UserCallback;
  CallbackState* st = env->CbState;
  if (!st) return 0;
  const int saved_where = st->where;
  st->where = where;
  // Calls on the model made from inside its own callback are recognised by this flag,
  // and by the thread that runs the callback.
  const int saved_flag = st->in_model_call;
  // Calls can nest: if the callback of model A solves B and B calls back, the inner return must
  // make A current again. Flag and where are saved for the same reason.
  const SolverModel* const saved_model = tls_callback_model;
  if (model) {
    st->in_model_call = 1;
    // The root is recorded, so querycb_model_in_callback matches the root model's pointer and not
    // that of a model below it.
    tls_callback_model = model->Root ? model->Root : model;
  }
  // Internal callbacks are neither counted nor timed.
  const bool counted = !st->internal && fn == env->UserCallback;
  const double start = counted ? malloc_wallclock() : 0.0;
  const int rc = fn(model, st, where, st->usrdata);
  if (counted) {
    st->calls += 1.0;
    st->time_in_cb += malloc_wallclock() - start;
  }
  tls_callback_model = saved_model;
  st->in_model_call = saved_flag;
  st->where = saved_where;
  return rc;
}

// The mutex goes before the block that holds its pointer. Clearing the slot makes a second call
// harmless.
void querycb_free_state(SolverEnv* env, CallbackState** slot) noexcept {
  if (!slot || !*slot) return;
  malloc_mutex_free((*slot)->mutex);
  malloc_free(env, *slot);
  *slot = nullptr;
}

// Either output may be NULL; without a state the answers are no model and kCbPolling.
void querycb_solved_model(const CallbackState* state, SolverModel** model, int* where) noexcept {
  if (model) *model = state ? state->root_model : nullptr;
  if (where) *where = state ? state->where : kCbPolling;
}

// The flag lives on the environment, so the answer is the same from any thread;
// querycb_model_in_callback answers for the calling thread alone.
int querycb_in_callback(const SolverEnv* env) noexcept {
  return env->UserCallback && env->CbState && env->CbState->model && env->CbState->in_model_call;
}

int querycb_model_in_callback(const SolverModel* model) noexcept {
  return model && tls_callback_model == model ? 1 : 0;
}

extern "C" QRX_EXPORT int QRXsetcallbackfuncenv(QRXenv* env, QRXcallback cb, void* usrdata) {
  return api_call(env, [&] {
    if (int rc = misc_check_env(env); rc != 0) return rc;
    // No model is attached here, and querycb_in_callback reports 0 as long as the state has none.
    const int rc = querycb_set_callback(env, nullptr, cb, nullptr, usrdata, 0);
    if (rc != 0) errors_printf(env, rc, 0, "Unable to set callback");
    return rc;
  });
}

extern "C" QRX_EXPORT int QRXsetlogcallbackfuncenv(QRXenv* env, QRXlogcallback cb, void* logdata) {
  return api_call(env, [&] {
    if (int rc = misc_check_env(env); rc != 0) return rc;
    // The log callback has its own fields and needs no state block, so nothing can run out of
    // memory here.
    env->LogCallback = cb;
    env->LogCallbackData = logdata;
    return 0;
  });
}
