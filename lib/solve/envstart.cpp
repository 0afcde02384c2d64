// Environment start: the order in which settings are applied, and the undo of a
// failed start; the exported calls that create and start environments, which first
// fill the tables through which the lower folders reach this one.
#include "solve/envstart.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/attributes.h"
#include "quorix_c.h"
#include "remote/client.h"
#include "remote/record.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/param.h"
#include "runtime/strhash.h"
#include "runtime/username.h"
#include "solve/hookinit.h"

namespace {

// A processor count from the environment: taken only when it is 1 to 1024.
void count_from_env(const char* var, std::int32_t* count) {
  const char* text = std::getenv(var);
  if (!text) return;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || errno != 0) return;
  if (v >= 1 && v <= kMaxCpus) *count = static_cast<std::int32_t>(v);
}

// Applies again every setting the caller made before start, in table order.
int reapply_settings(SolverEnv* env, const SolverEnv* snap) {
  const ParamTable* old = snap->Params;
  ParamTable* now = env->Params;
  for (int i = 0; i < old->count; ++i) {
    const ParamEntry& e = old->entries[i];
    if (!(e.flags & kParamSetCalled) || e.slot < 0) continue;
    const int quiet = (e.flags & kParamQuiet) ? 1 : 0;
    int rc = 0;
    switch (e.type) {
      case kParamInt:
        rc = param_set_int_core(env, e.name, snap->Param[e.slot].i, quiet);
        break;
      case kParamDbl:
        rc = param_set_dbl_core(env, e.name, snap->Param[e.slot].d, quiet);
        break;
      default: {
        const char* text = snap->Param[e.slot].s ? snap->Param[e.slot].s : "";
        if (e.slot == kParLogFile) {
          // The file is open already; only the line is due.
          if (text[0] != '\0') log_printf(env, "Set parameter %s to value \"%s\"\n", e.name, text);
        } else {
          rc = param_set_str_core(env, e.name, text, quiet);
        }
        break;
      }
    }
    if (rc != 0) return rc;
    now->entries[i].flags |= e.flags;
  }
  return 0;
}

// Bytes of the master's own blocks that were taken before accounting was on and
// will be freed while it is on: counting them from the start keeps the count exact.
std::int64_t uncounted_bytes(const SolverEnv* env) {
  std::int64_t n = malloc_uncounted_size(env, env->ErrorMsg) + malloc_uncounted_size(env, env->CbState) +
                   malloc_uncounted_size(env, env->TuneEnvs);
  if (const ParamTable* t = env->Params)
    n += malloc_uncounted_size(env, t) + malloc_uncounted_size(env, t->entries);
  n += strhash_uncounted_bytes(env, env->AttrIndex) + strhash_uncounted_bytes(env, env->BatchAttrIndex);
  for (int i = 0; i < kParamRows; ++i)
    if (parinit[i].type == kParamStr) n += malloc_uncounted_size(env, env->Param[i].s);
  return n;
}

int connect_by_kind(SolverEnv* env, SolverEnv* parent) {
  int kind = env->ServiceKind;
  if (kind == kServiceFromParams) {
    auto set = [&](const char* s) { return s && s[0] != '\0'; };
    if (set(param_str<kParCloudAccessID>(env)))
      kind = kServiceCloud;
    else if (set(param_str<kParComputeServer>(env)))
      kind = kServiceComputeServer;
    else if (set(param_str<kParCSManager>(env)))
      kind = kServiceManager;
    else
      kind = kServiceLocal;
  }
  switch (kind) {
    case kServiceComputeServer:
    case kServiceDistributed:
      return client_connect(env, parent);
    case kServiceCloud:
      return cloud_start_env(env);
    case kServiceManager:
      return client_connect(env, nullptr);
    case kServiceLocal:
      // A local environment never logs or writes the user name.
      env->Params->entries[kParUsername].flags |= kParamNoLog;
      return 0;
    default:
      return 0;
  }
}

}  // namespace

void envstart_free_params(SolverEnv* env, int free_table, int free_logname, int free_all_strings) noexcept {
  if (free_all_strings) {
    for (int i = 0; i < kParamRows; ++i)
      if (parinit[i].type == kParamStr) misc_replace_string(env, &env->Param[i].s, nullptr);
  } else if (free_logname) {
    misc_replace_string(env, &env->Param[kParLogFile].s, nullptr);
  }
  if (free_table) param_table_free(env);
}

int envstart_start(SolverEnv* env, SolverEnv* parent, int read_envfile) noexcept {
  hookinit_install();
  if (int rc = misc_check_env(env); rc != 0) return rc;
  if (env->State != kEnvCreated) {
    std::printf("ERROR: Environment already started\n");
    std::fflush(stdout);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  // The snapshot alone keeps the pre-start table, values and flags until the start
  // has succeeded; a failed start puts it back.
  auto* snap = static_cast<SolverEnv*>(malloc_alloc(env, sizeof(SolverEnv)));
  if (!snap) return QRX_ERROR_OUT_OF_MEMORY;
  std::memcpy(snap, env, sizeof(SolverEnv));
  env->Params = nullptr;
  errors_clear(env);  // a message of an earlier call has no bearing on this start

  bool strings_cleared = false;
  pthread_mutex_t* accounting = nullptr;
  int rc = 0;
  [&] {
    env->State = kEnvStarting;
    env->Param[kParLogFile].s = nullptr;
    if (const char* name = snap->Param[kParLogFile].s; name && name[0] != '\0') {
      char apiname[16];
      param_apitype_name(env->ApiType, apiname);
      log_open_file(env, name, apiname, 1);
    }

    env->EnvMutex = malloc_mutex_new();
    if (!env->EnvMutex) {
      rc = QRX_ERROR_OUT_OF_MEMORY;
      return;
    }

    int logical = 1, physical = 1;
    username_cpu_counts(&logical, &physical);
    env->NumLogical = logical;
    env->NumPhysical = physical;
    count_from_env("QRX_CORES", &env->NumLogical);
    count_from_env("QRX_PHYSICALCORES", &env->NumPhysical);
    for (int k = 0; k < env->NumLogical && k < kMaxCpus; ++k) env->CoreTable[k] = -1;

    // The snapshot owns every string value the live record still shares with it.
    for (int i = 0; i < kParamRows; ++i)
      if (parinit[i].type == kParamStr && i != kParLogFile && env->Param[i].s == snap->Param[i].s)
        env->Param[i].s = nullptr;
    strings_cleared = true;

    if ((rc = param_table_build(env)) != 0) return;
    if ((rc = param_bind_all(env)) != 0) return;
    // Built once, before any model of the environment exists: models used on several
    // threads then only read it. The batch attribute index waits for remote services.
    if ((rc = attributes_build_name_index(env)) != 0) return;
    if ((rc = param_copy_output_flags(env, snap)) != 0) return;

    if (read_envfile) {
      env->EnvFileRead = 1;
      const int frc = QRXreadparams(env, "quorix.env");
      if (frc == QRX_ERROR_INVALID_ARGUMENT) {
        env->EnvFileRead = 0;  // no file: not an error
        errors_clear(env);
      } else if (frc != 0) {
        rc = frc;
        return;
      }
    }
    if ((rc = param_copy_output_flags(env, snap)) != 0) return;
    if ((rc = reapply_settings(env, snap)) != 0) return;
    if ((rc = connect_by_kind(env, parent)) != 0) return;

    if ((env->ApiType == kApiCommandLine || env->ApiType == kApiTuneTool) && env->EnvFileRead)
      log_printf(env, "Using quorix.env file\n");

    if (param_int<kParCSBatchMode>(env) != 0 && env->ServiceKind != kServiceManager) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1,
                    "Batch optimization requires a Cluster Manager environment (set CSManager)");
      rc = QRX_ERROR_INVALID_ARGUMENT;
      return;
    }

    char apiname[16];
    param_apitype_name(env->ApiType, apiname);
    if (env->VersionCode != kEnvVersionCode && apiname[0] != '\0')
      log_printf(env, "Warning: Quorix version mismatch between %s %d.%d.%d and C library %d.%d.%d\n", apiname,
                 (env->VersionCode >> 10) & 31, (env->VersionCode >> 5) & 31, env->VersionCode & 31,
                 QRX_VERSION_MAJOR, QRX_VERSION_MINOR, QRX_VERSION_TECHNICAL);

    if (param_int<kParRecord>(env) != 0) {
      if (param_int<kParCSBatchMode>(env) != 0) {
        log_printf(env, "Warning: Recording currently not supported with Batch Optimization, disabling recording\n");
        param_int<kParRecord>(env) = 0;
      } else {
        if ((rc = record_start(env)) != 0) return;
        if (env->Recording && (rc = record_env_start(env)) != 0) return;
      }
    }

    if (const char* text = std::getenv("QRX_MEMLIMIT")) {
      char* end = nullptr;
      const double v = std::strtod(text, &end);
      if (end != text && v >= 0 && v < 1e100 && v < param_dbl<kParMemLimit>(env)) param_dbl<kParMemLimit>(env) = v;
    }
    if (param_dbl<kParMemLimit>(env) < 1e100) {
      accounting = malloc_mutex_new();
      if (!accounting) rc = QRX_ERROR_OUT_OF_MEMORY;
    }
  }();

  if (rc == 0) {
    env->State = kEnvStarted;
    errors_set_error(env, 0);
    envstart_free_params(snap, 1, 0, 1);
    malloc_free(env, snap);
    // Accounting is on from here for the life of the environment and its copies.
    if (accounting) malloc_accounting_begin(env, accounting, uncounted_bytes(env));
    return 0;
  }

  // Undo: release what the start made, then put the pre-start record back.
  errors_set_error(env, rc);
  malloc_mutex_free(accounting);
  malloc_mutex_free(env->EnvMutex);
  env->EnvMutex = nullptr;
  strhash_free(env, &env->AttrIndex);
  strhash_free(env, &env->BatchAttrIndex);
  log_close_stream(env);
  envstart_free_params(env, 1, 1, strings_cleared ? 1 : 0);
  std::memcpy(env, snap, sizeof(SolverEnv));
  malloc_free(env, snap);
  return rc;
}

// ---- Exported creation and start ----

extern "C" QRX_EXPORT int QRXemptyenvadv(QRXenv** envP, int apitype, int major, int minor, int technical,
                                         QRXmallochook mallocfn, QRXcallochook callocfn, QRXreallochook reallocfn,
                                         QRXfreehook freefn, QRXthreadcreatehook threadcreatefn,
                                         QRXthreadjoinhook threadjoinfn, void* syscbusrdata) {
  if (!envP) return QRX_ERROR_NULL_ARGUMENT;
  hookinit_install();
  SolverEnv* env = nullptr;
  const int rc = param_env_create(&env, apitype, major * 1024 + minor * 32 + technical, mallocfn, callocfn, reallocfn,
                                  freefn, threadcreatefn, threadjoinfn, syscbusrdata);
  errors_set_error(env, rc);
  *envP = env;
  return rc;
}

extern "C" QRX_EXPORT int QRXemptyenv(QRXenv** envP) {
  return QRXemptyenvadv(envP, kApiC, QRX_VERSION_MAJOR, QRX_VERSION_MINOR, QRX_VERSION_TECHNICAL, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

namespace {

// Keeps the log file name and starts a new environment; the environment is handed
// back even when the start fails, so that the caller can read the message.
int load_env(QRXenv** envP, SolverEnv* env, const char* logfilename) {
  int rc = log_open_file(env, logfilename, nullptr, 0);
  if (rc == 0) rc = envstart_start(env, nullptr, 1);
  errors_set_error(env, rc);
  *envP = env;
  return rc;
}

}  // namespace

extern "C" QRX_EXPORT int QRXloadenv(QRXenv** envP, const char* logfilename) {
  if (!envP) return QRX_ERROR_NULL_ARGUMENT;
  *envP = nullptr;
  SolverEnv* env = nullptr;
  if (int rc = QRXemptyenv(&env); rc != 0) return rc;
  return load_env(envP, env, logfilename);
}

extern "C" QRX_EXPORT int QRXloadenvsyscb(QRXenv** envP, const char* logfilename, QRXmallochook mallocfn,
                                          QRXcallochook callocfn, QRXreallochook reallocfn, QRXfreehook freefn,
                                          QRXthreadcreatehook threadcreatefn, QRXthreadjoinhook threadjoinfn,
                                          void* syscbusrdata) {
  if (!envP) return QRX_ERROR_NULL_ARGUMENT;
  *envP = nullptr;
  hookinit_install();
  SolverEnv* env = nullptr;
  if (int rc = param_env_create(&env, kApiC, kEnvVersionCode, mallocfn, callocfn, reallocfn, freefn, threadcreatefn,
                                threadjoinfn, syscbusrdata);
      rc != 0)
    return rc;
  return load_env(envP, env, logfilename);
}

extern "C" QRX_EXPORT int QRXstartenv(QRXenv* env) {
  return api_call(env, [&] {
    if (int rc = misc_check_env(env); rc != 0) return rc;
    if (env->State == kEnvStarted) return 0;
    return envstart_start(env, nullptr, 1);
  });
}
