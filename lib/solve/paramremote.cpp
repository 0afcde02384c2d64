// Loading environments for remote services, and the distributed-worker environment.
#include "solve/paramremote.h"

#include <cstdlib>

#include "quorix_c.h"
#include "solve/envstart.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/misc.h"
#include "runtime/param.h"
#include "runtime/querycb.h"

namespace {

// Row numbers are looked up by name at compile time, so the code below reaches the value slots
// without a name search at run time.
constexpr int kRowOutputFlag = param_row("OutputFlag");
constexpr int kRowWorkerPool = param_row("WorkerPool");
constexpr int kRowWorkerPassword = param_row("WorkerPassword");
constexpr int kRowComputeServer = param_row("ComputeServer");
constexpr int kDistributedVersion = 9377;

// Packs the three parts into one int, for example 2, 3, 4 gives 2048 + 96 + 4 = 2148. Codes stay
// distinct and in order only while minor and technical are each from 0 to 31; a minor of 32 would
// equal the next major.
int version_code(int major, int minor, int technical) { return major * 1024 + minor * 32 + technical; }

bool non_empty(const char* s) { return s && s[0] != '\0'; }

// The sequence every loader shares around its setters: the callback is in place while
// the setters and the start run (so that the start's messages reach it) and is taken
// away again, whatever happened. The environment is handed back in any case.
template <class Setters>
int load_and_start(SolverEnv** out, SolverEnv* env, const char* logfilename, UserCallbackFn cb, void* usrdata,
                   int read_envfile, Setters&& setters) {
  // Each step runs only while r is 0, so the first failure skips the rest, the start included, and
  // its code is the one reported. The log file is opened before the setters so that their messages
  // and those of the start can go to it.
  int rc = api_call(env, [&] {
    int r = querycb_set_callback(env, nullptr, cb, nullptr, usrdata, 0);
    if (r == 0) r = log_open_file(env, logfilename, nullptr, 0);
    if (r == 0) r = setters();
    if (r == 0) r = envstart_start(env, nullptr, read_envfile);
    return r;
  });
  // Clearing cannot fail: with a NULL function querycb_set_callback resets the two function
  // pointers and returns, so the result needs no check. The callback state block stays allocated
  // on the environment.
  querycb_set_callback(env, nullptr, nullptr, nullptr, nullptr, 0);
  // The code is recorded before the environment is handed over, so a caller that gets an error can
  // ask the environment for it.
  rc = errors_set_error(env, rc);
  *out = env;
  return rc;
}

}  // namespace

// Clears *out first, so a failed creation leaves NULL. Once the environment exists, load_and_start
// stores it in *out even on error, and the caller then has to free it.
int param_load_client_env(SolverEnv** out, const char* logfilename, const char* server, const char* router,
                          const char* password, const char* group, int tls_insecure, int priority,
                          double queue_timeout, int apitype, int major, int minor, int technical,
                          UserCallbackFn cb, void* usrdata) noexcept {
  *out = nullptr;
  SolverEnv* env = nullptr;
  // Without an environment there is nowhere to record a message, so only the code goes back.
  if (int rc = param_env_create(&env, apitype, version_code(major, minor, technical), nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr);
      rc != 0)
    return rc;
  // The arguments are passed on as they come, NULL strings included, whereas QRXloadenvadv skips
  // those. The server settings must be in place before load_and_start reaches its last step,
  // because the start connects with them.
  const int rc = load_and_start(out, env, logfilename, cb, usrdata, 0, [&] {
    int r = param_set_str_core(env, "ComputeServer", server, 0);
    if (r == 0) r = param_set_str_core(env, "CSRouter", router, 0);
    if (r == 0) r = param_set_str_core(env, "ServerPassword", password, 0);
    if (r == 0) r = param_set_str_core(env, "CSGroup", group, 0);
    if (r == 0) r = param_set_int_core(env, "CSTLSInsecure", tls_insecure, 0);
    if (r == 0) r = param_set_int_core(env, "CSPriority", priority, 0);
    if (r == 0) r = param_set_dbl_core(env, "CSQueueTimeout", queue_timeout, 0);
    return r;
  });
  // Written straight into the slot after the start and whatever rc says, so the start itself ran
  // with the earlier OutputFlag.
  if (apitype == kApiMatlab) param_int<kRowOutputFlag>(env) = 1;
  return rc;
}

// Takes the same path as param_load_client_env, including who owns *out after an error; just the
// setters differ.
int param_load_cloud_env(SolverEnv** out, const char* logfilename, const char* access_id,
                         const char* secret_key, const char* pool, int priority, int apitype, int major,
                         int minor, int technical, UserCallbackFn cb, void* usrdata) noexcept {
  *out = nullptr;
  SolverEnv* env = nullptr;
  if (int rc = param_env_create(&env, apitype, version_code(major, minor, technical), nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr);
      rc != 0)
    return rc;
  // The identity, key and pool go in before the priority, and a refused value ends the chain
  // before any connection is tried.
  const int rc = load_and_start(out, env, logfilename, cb, usrdata, 0, [&] {
    int r = param_set_str_core(env, "CloudAccessID", access_id, 0);
    if (r == 0) r = param_set_str_core(env, "CloudSecretKey", secret_key, 0);
    if (r == 0) r = param_set_str_core(env, "CloudPool", pool, 0);
    if (r == 0) r = param_set_int_core(env, "CSPriority", priority, 0);
    return r;
  });
  // As in the client loader, the flag changes after the start has finished, for this one API type.
  if (apitype == kApiMatlab) param_int<kRowOutputFlag>(env) = 1;
  return rc;
}

// Unlike the loaders it installs no callback and opens no log file. *out is filled before the
// settings are made, so each later error still leaves the caller an environment to read the
// message from and to free.
int param_create_distributed_env(SolverEnv* parent, SolverEnv** out) noexcept {
  *out = nullptr;
  SolverEnv* env = nullptr;
  if (int rc = param_env_create(&env, kApiC, kDistributedVersion, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
      rc != 0)
    return rc;
  *out = env;
  int rc = api_call(env, [&] {
    // Output settings follow the parent, so they are copied before any other step can write
    // messages.
    int r = param_copy_output_flags(env, parent);
    if (r == 0) r = param_set_dbl_core(env, "CSQueueTimeout", 0.0, 0);
    if (r != 0) return r;
    // The parent's pool comes first: with WorkerPool "a,b" neither QRX_LOCAL_SERVER nor the
    // parent's ComputeServer is looked at, and the password comes from WorkerPassword.
    const char* pool = param_str<kRowWorkerPool>(parent);
    if (non_empty(pool)) {
      r = param_set_str_core(env, "ComputeServer", pool, 0);
      if (r == 0) r = param_set_str_core(env, "ServerPassword", param_str<kRowWorkerPassword>(parent), 0);
    } else {
      // The test is for NULL, so a variable that is set to an empty string still takes precedence
      // over the parent's ComputeServer.
      const char* local = std::getenv("QRX_LOCAL_SERVER");
      r = param_set_str_core(env, "ComputeServer", local ? local : param_str<kRowComputeServer>(parent), 0);
      // In this branch the password comes from the variable alone, and it is set only when the
      // server name was accepted.
      if (const char* password = std::getenv("QRX_CLUSTER_PASSWORD"); r == 0 && password)
        r = param_set_str_core(env, "ServerPassword", password, 0);
    }
    if (r != 0) return r;
    // Reads the value back from the new environment instead of testing the chosen string, so one
    // check covers both branches. It has to come before the start, which would otherwise run
    // without a worker to reach.
    if (!non_empty(param_str<kRowComputeServer>(env))) {
      errors_printf(env, QRX_ERROR_CSWORKER, 1, "Must specify one or more Distributed Workers");
      return QRX_ERROR_CSWORKER;
    }
    // Marked before the start, so that envstart_start already finds the environment labelled as a
    // distributed one.
    env->ServiceKind = kServiceDistributed;
    return envstart_start(env, parent, 0);
  });
  return rc;
}

// ---- Exported loaders ----

extern "C" QRX_EXPORT int QRXloadenvadv(QRXenv** envP, const char* logfilename, int apitype, int major, int minor,
                                        int technical, const char* computeserver, const char* router,
                                        const char* password, const char* group, int priority, int idletimeout,
                                        const char* cloudaccessid, const char* cloudsecretkey, QRXcallback cb,
                                        void* usrdata, QRXlogcallback logcb, void* logdata) {
  // With no place to return an environment, nothing is created and the error goes back as a plain
  // code.
  if (!envP) return QRX_ERROR_NULL_ARGUMENT;
  *envP = nullptr;
  SolverEnv* env = nullptr;
  if (int rc = QRXemptyenvadv(&env, apitype, major, minor, technical, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr);
      rc != 0)
    return rc;
  // Stored before load_and_start, so that the log callback is already present when the log file is
  // opened and the start runs.
  env->LogCallback = logcb;
  env->LogCallbackData = logdata;
  // The argument 1 lets the start read the environment file; the client and cloud loaders pass 0.
  return load_and_start(envP, env, logfilename, cb, usrdata, 1, [&] {
    int r = 0;
    const char* names[] = {"ComputeServer", "CSRouter", "ServerPassword", "CSGroup"};
    const char* values[] = {computeserver, router, password, group};
    // NULL means the argument was not given, and the parameter keeps its present value. The two
    // arrays are matched by position, so a new entry must go into both and into the loop bound.
    for (int k = 0; k < 4 && r == 0; ++k)
      if (values[k]) r = param_set_str_core(env, names[k], values[k], 0);
    // Zero stands for not given, and a value outside -100 to 100 is skipped without an error: 50
    // is set, 150 leaves CSPriority as it was.
    if (r == 0 && priority != 0 && priority >= -100 && priority <= 100)
      r = param_set_int_core(env, "CSPriority", priority, 0);
    // Here -1 is the mark for not given, so 0 is passed on as a real value.
    if (r == 0 && idletimeout != -1) r = param_set_int_core(env, "CSIdleTimeout", idletimeout, 0);
    if (r == 0 && cloudaccessid) r = param_set_str_core(env, "CloudAccessID", cloudaccessid, 0);
    if (r == 0 && cloudsecretkey) r = param_set_str_core(env, "CloudSecretKey", cloudsecretkey, 0);
    return r;
  });
}

extern "C" QRX_EXPORT int QRXloadclientenv(QRXenv** envP, const char* logfilename, const char* computeserver,
                                           const char* router, const char* password, const char* group,
                                           int tlsinsecure, int priority, double timeout) {
  if (!envP) return QRX_ERROR_NULL_ARGUMENT;
  // The plain form fixes the API type to C and the version to the one compiled in, and passes no
  // callback.
  return param_load_client_env(envP, logfilename, computeserver, router, password, group, tlsinsecure, priority,
                               timeout, kApiC, QRX_VERSION_MAJOR, QRX_VERSION_MINOR, QRX_VERSION_TECHNICAL,
                               nullptr, nullptr);
}

extern "C" QRX_EXPORT int QRXloadclientenvadv(QRXenv** envP, const char* logfilename, const char* computeserver,
                                              const char* router, const char* password, const char* group,
                                              int tlsinsecure, int priority, double timeout, int apitype,
                                              int major, int minor, int technical, QRXcallback cb,
                                              void* usrdata) {
  if (!envP) return QRX_ERROR_NULL_ARGUMENT;
  // The caller supplies API type, version and callback, which lets a language interface identify
  // itself.
  return param_load_client_env(envP, logfilename, computeserver, router, password, group, tlsinsecure, priority,
                               timeout, apitype, major, minor, technical, cb, usrdata);
}

extern "C" QRX_EXPORT int QRXloadcloudenv(QRXenv** envP, const char* logfilename, const char* accessID,
                                          const char* secretKey, const char* pool, int priority) {
  if (!envP) return QRX_ERROR_NULL_ARGUMENT;
  return param_load_cloud_env(envP, logfilename, accessID, secretKey, pool, priority, kApiC, QRX_VERSION_MAJOR,
                              QRX_VERSION_MINOR, QRX_VERSION_TECHNICAL, nullptr, nullptr);
}

extern "C" QRX_EXPORT int QRXloadcloudenvadv(QRXenv** envP, const char* logfilename, const char* accessID,
                                             const char* secretKey, const char* pool, int priority, int apitype,
                                             int major, int minor, int technical, QRXcallback cb,
                                             void* usrdata) {
  if (!envP) return QRX_ERROR_NULL_ARGUMENT;
  // Access data and pool go through unchanged; API type, version and callback are again the
  // caller's.
  return param_load_cloud_env(envP, logfilename, accessID, secretKey, pool, priority, apitype, major, minor,
                              technical, cb, usrdata);
}
