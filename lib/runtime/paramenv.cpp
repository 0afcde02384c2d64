// Environments: creation, derived copies, release and destruction.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "quorix_c.h"
#include "runtime/envremote.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/paramlimit.h"
#include "runtime/paramsub.h"
#include "runtime/strhash.h"
#include "runtime/querycb.h"

namespace {

// The record copied whole, but the words other threads write while the source is in use
// (its stop flags, the work limit that a concurrent run's winner lowers, and its own
// limit cell) are read by atomic loads, each at its own place, and its error words
// (which any caller's thread records under the message lock) under that lock.
void copy_env_record(SolverEnv* dst, const SolverEnv* src) {
  struct SharedWord {
    std::size_t offset;
    std::size_t size;
  };
  static_assert(offsetof(SolverEnv, HoldMessage) == offsetof(SolverEnv, LastError) + sizeof(std::int32_t));
  static const SharedWord shared[] = {
      {offsetof(SolverEnv, TerminateOwn), sizeof(std::int32_t)},
      {offsetof(SolverEnv, ConcurrentStop), sizeof(std::int32_t)},
      {offsetof(SolverEnv, LastError), 2 * sizeof(std::int32_t)},
      {offsetof(SolverEnv, Param) + sizeof(ParamSlot) * param_row("QUOR_PAR_VTIMELIMIT"), sizeof(double)},
      {offsetof(SolverEnv, OuterLimit), sizeof(double)},
  };
  static_assert(offsetof(SolverEnv, OuterLimit) >= offsetof(SolverEnv, Param) + sizeof(SolverEnv::Param));
  auto* to = reinterpret_cast<unsigned char*>(dst);
  const auto* from = reinterpret_cast<const unsigned char*>(src);
  std::size_t at = 0;
  for (const SharedWord& w : shared) {
    std::memcpy(to + at, from + at, w.offset - at);
    at = w.offset + w.size;
  }
  std::memcpy(to + at, from + at, sizeof(SolverEnv) - at);
  dst->TerminateOwn =
      std::atomic_ref<std::int32_t>(const_cast<SolverEnv*>(src)->TerminateOwn).load(std::memory_order_relaxed);
  dst->ConcurrentStop =
      std::atomic_ref<std::int32_t>(const_cast<SolverEnv*>(src)->ConcurrentStop).load(std::memory_order_relaxed);
  dst->Param[param_row("QUOR_PAR_VTIMELIMIT")].d = param_vtimelimit(src);
  // A search lowers its helper's limit cell while the helper copies its record.
  dst->OuterLimit = std::atomic_ref<double>(const_cast<SolverEnv*>(src)->OuterLimit).load(std::memory_order_acquire);
  // The error words are recorded under the master's mutex (the message buffer's lock).
  const SolverEnv* master = src->Master ? src->Master : src;
  if (master->MasterMutex) pthread_mutex_lock(master->MasterMutex);
  dst->LastError = src->LastError;
  dst->HoldMessage = src->HoldMessage;
  if (master->MasterMutex) pthread_mutex_unlock(master->MasterMutex);
}

bool is_master(const SolverEnv* env) { return env->Master == env || env->Master == nullptr; }

// A zeroed stand-in record that carries only the hooks: the master record itself is
// allocated and freed through it, so the caller's hooks serve it and nothing counts.
void hooks_only(SolverEnv* tmp, const SolverEnv* from) {
  std::memset(tmp, 0, sizeof *tmp);
  tmp->MallocFn = from->MallocFn;
  tmp->CallocFn = from->CallocFn;
  tmp->ReallocFn = from->ReallocFn;
  tmp->FreeFn = from->FreeFn;
  tmp->HookData = from->HookData;
}

void free_strings(SolverEnv* env) {
  for (int i = 0; i < kParamRows; ++i)
    if (parinit[i].type == kParamStr) misc_replace_string(env, &env->Param[i].s, nullptr);
}

// Adds delta to the master's reference count and returns the value before.
int change_refcount(SolverEnv* master, int delta) {
  if (master->MasterMutex) pthread_mutex_lock(master->MasterMutex);
  const int before = master->RefCount;
  master->RefCount += delta;
  if (master->MasterMutex) pthread_mutex_unlock(master->MasterMutex);
  return before;
}

}  // namespace

void param_apitype_name(int apitype, char* buf) noexcept {
  static constexpr const char* kNames[] = {"Python", "C++", "Java", ".NET", "Matlab", "R", "quorix_cl", "qrxtune"};
  const char* name = (apitype >= 0 && apitype <= 7) ? kNames[apitype] : "";
  std::snprintf(buf, 16, "%s", name);
}

int param_env_create(SolverEnv** out, int apitype, int version_code, MallocHook mallocfn, CallocHook callocfn,
                     ReallocHook reallocfn, FreeHook freefn, ThreadCreateHook threadcreatefn,
                     ThreadJoinHook threadjoinfn, void* hookdata) noexcept {
  *out = nullptr;
  // Blocks of the memory hooks are always released by the free hook, and the calloc
  // and realloc hooks can be derived from malloc and free, but not the other way.
  const bool any_memory_hook = mallocfn || callocfn || reallocfn || freefn;
  if (any_memory_hook && !(mallocfn && freefn)) return QRX_ERROR_INVALID_ARGUMENT;

  SolverEnv tmp;
  std::memset(&tmp, 0, sizeof tmp);
  tmp.MallocFn = mallocfn;
  tmp.CallocFn = callocfn;
  tmp.ReallocFn = reallocfn;
  tmp.FreeFn = freefn;
  tmp.HookData = hookdata;
  auto* env = static_cast<SolverEnv*>(malloc_calloc(&tmp, 1, sizeof(SolverEnv)));
  if (!env) return QRX_ERROR_OUT_OF_MEMORY;
  env->MallocFn = mallocfn;
  env->CallocFn = callocfn;
  env->ReallocFn = reallocfn;
  env->FreeFn = freefn;
  env->ThreadCreateFn = threadcreatefn;
  env->ThreadJoinFn = threadjoinfn;
  env->HookData = hookdata;
  for (auto& flag : env->TerminateFlags) flag = &env->TerminateOwn;
  env->OuterLimit = 1e100;
  env->CheckWord = kEnvCheckWord;
  env->ApiType = apitype;
  env->VersionCode = version_code;

  int rc = 0;
  env->MasterMutex = malloc_mutex_new();
  if (!env->MasterMutex) rc = QRX_ERROR_OUT_OF_MEMORY;
  env->RefCount = 1;
  env->Master = env;
  if (rc == 0) {
    env->ErrorMsg = static_cast<char*>(malloc_alloc(env, kErrorMsgSize));
    if (env->ErrorMsg)
      env->ErrorMsg[0] = '\0';
    else
      rc = QRX_ERROR_OUT_OF_MEMORY;
  }
  if (rc == 0) rc = param_table_build(env);
  if (rc == 0) rc = param_bind_all(env);
  if (rc != 0) {
    param_env_release(&env);
    return rc;
  }
  *out = env;
  return 0;
}

int param_env_copy(SolverEnv* src, SolverEnv** out, int openlog) noexcept {
  *out = nullptr;
  auto* copy = static_cast<SolverEnv*>(malloc_alloc(src, sizeof(SolverEnv)));
  if (!copy) return QRX_ERROR_OUT_OF_MEMORY;
  copy_env_record(copy, src);
  SolverEnv* master = src->Master ? src->Master : src;
  change_refcount(master, +1);

  copy->BytesInUse = 0;
  copy->PeakBytes = 0;
  param_dbl<kParMemLimit>(copy) = 1e100;
  param_dbl<kParTimeSoftLimit>(copy) = 1e100;
  param_dbl<kParVTimeSoftLimit>(copy) = 1e100;
  param_int<kParBufferRpc>(copy) = -1;
  copy->OuterLimit = 1e100;
  copy->OuterLimitLink = nullptr;
  copy->SavedCutoff = 0;
  copy->MasterMutex = nullptr;
  copy->EnvMutex = nullptr;
  copy->AccountingMutex = nullptr;
  copy->RefCount = 0;
  copy->RemoteRole = 0;
  copy->Remote = nullptr;
  copy->Worker = nullptr;
  copy->Async = nullptr;
  copy->Upload = nullptr;
  param_int<kParRecord>(copy) = 0;
  copy->Recording = nullptr;
  copy->ComponentView = nullptr;
  copy->TuneEnvs = nullptr;
  copy->NumTuneEnvs = 0;
  copy->UserCallback = nullptr;
  copy->CbState = nullptr;
  copy->LogCallback = nullptr;
  copy->LogCallbackData = nullptr;
  copy->PollFunc = nullptr;
  copy->PollModel = nullptr;
  copy->PollData = nullptr;
  copy->LogStream = nullptr;
  copy->Param[kParLogFile].s = nullptr;
  // Pending text of the source's log line stays with the source.
  copy->LogLine[0] = '\0';
  copy->LogLineDest = 0;

  // The copy owns its strings: drop the source's pointers first, so that a failure
  // part way frees only the copy's own texts.
  for (int i = 0; i < kParamRows; ++i)
    if (parinit[i].type == kParamStr) copy->Param[i].s = nullptr;
  int rc = 0;
  for (int i = 0; i < kParamRows && rc == 0; ++i) {
    if (parinit[i].type != kParamStr || i == kParLogFile) continue;
    rc = misc_replace_string(copy, &copy->Param[i].s, src->Param[i].s);
  }
  if (rc == 0 && openlog && src->LogStream)
    rc = log_open_file(copy, src->Param[kParLogFile].s, nullptr, 0);
  if (rc != 0) {
    log_close_stream(copy);
    free_strings(copy);
    copy->CheckWord = 0;
    malloc_free(master, copy);
    change_refcount(master, -1);  // the copy no longer holds its reference
    return rc;
  }
  *out = copy;
  return 0;
}

void param_env_release(SolverEnv** envp) noexcept {
  if (!envp || !*envp) return;
  SolverEnv* env = *envp;
  *envp = nullptr;
  SolverEnv* master = env->Master;
  if (!master) {
    param_env_destroy(&env);
    return;
  }
  if (master != env) {
    // A derived environment goes first: the references that its own tuning
    // environments hold on the master are given back before its own.
    param_env_destroy(&env);
    if (change_refcount(master, -1) == 1) param_env_destroy(&master);
    return;
  }
  if (change_refcount(master, -1) != 1) {
    // Still referenced by derived copies: lives on until the last of them goes.
    if (env->RemoteRole > 0) log_printf(env, "Warning: environment still referenced so free is deferred\n");
    RemoteSession* s = env->Remote;
    if (s && s->job_id && s->server) {
      log_printf(env, "Warning: remote job %s on server %s killed because environment was freed\n", s->job_id,
                 s->server);
      envremote_ops.stop_cluster_job(env, s);
      envremote_ops.stop_keepalive(env, s);
    }
    return;
  }
  param_env_destroy(&env);
}

void param_env_destroy(SolverEnv** envp) noexcept {
  if (!envp || !*envp) return;
  SolverEnv* env = *envp;
  *envp = nullptr;
  const bool master = is_master(env);
  if (master && env->Remote && env->RemoteRole >= 0) envremote_ops.disconnect(env);
  if (master && env->Recording) {
    envremote_ops.record_free_env(env);
    envremote_ops.record_end(env);
  }
  param_free_tune_envs(env);
  free_strings(env);
  log_close_stream(env);
  querycb_free_state(env, &env->CbState);
  if (env->Async) envremote_ops.free_async(env);
  malloc_mutex_free(env->EnvMutex);
  env->EnvMutex = nullptr;
  if (master) {
    param_table_free(env);
    malloc_free(env, env->ErrorMsg);
    env->ErrorMsg = nullptr;
    strhash_free(env, &env->AttrIndex);
    strhash_free(env, &env->BatchAttrIndex);
    const std::int64_t left = malloc_bytes_in_use(env);
    if (left != 0) log_printf(env, "WARNING: Non-zero final memory usage: %g\n", static_cast<double>(left));
  }
  env->CheckWord = 0;
  malloc_mutex_free(env->AccountingMutex);
  env->AccountingMutex = nullptr;
  if (master) {
    malloc_mutex_free(env->MasterMutex);
    env->MasterMutex = nullptr;
    SolverEnv tmp;
    hooks_only(&tmp, env);
    malloc_free(&tmp, env);
  } else {
    malloc_free(env->Master, env);
  }
}

// ---- Exported life cycle ----

extern "C" QRX_EXPORT void QRXfreeenv(QRXenv* env) {
  // A handle that no longer carries the check word was freed already.
  if (!env || env->CheckWord != kEnvCheckWord) return;
  // Its tuning environments belong to it and hold references to its master: left in
  // place they would keep a freed master alive for good.
  param_free_tune_envs(env);
  SolverEnv* local = env;
  param_env_release(&local);
}
