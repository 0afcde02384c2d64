// The compute-server client as environments see it: connecting an environment to the
// service its parameters name (authentication, job, queue, keep-alive, routine 66,
// parameter upload, routine 65), parameter changes (the five limits relayed to a
// running job for the environment they were set on), the server-side tuning
// environments, and the end of the session.
#include "remote/client.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quorix_c.h"
#include "remote/async.h"
#include "remote/clientconnect.h"
#include "remote/cscurl.h"
#include "remote/csmanager.h"
#include "remote/csrest.h"
#include "remote/jobs.h"
#include "remote/rpccall.h"
#include "remote/session.h"
#include "remote/socket.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/param.h"
#include "runtime/thread.h"

namespace {

// While connecting, a value of -1 in this row is turned into 1 for the parameter upload, and
// client_connect_workers puts the caller's value back afterwards, whether or not the connection
// succeeded.
constexpr int kRowBufferRpc = param_row("QUOR_PAR_BUFFERRPC");
constexpr int kRoutineResetParams = 17;
constexpr int kRoutineLiveParam = 31;
// A server address is kept to this many characters.
constexpr int kAddressMax = 269;

bool non_empty(const char* s) { return s && s[0] != '\0'; }

// True when some entry of the comma-separated list carries "user:pw@" before its host.
bool holds_userinfo(const char* list) {
  // A null list holds nothing. Empty entries, as in "a,,b", are passed over because the host scan
  // below has no characters to look at.
  if (!list) return false;
  const char* p = list;
  while (*p) {
    while (*p == ' ' || *p == '\t') ++p;
    const char* start = p;
    while (*p && *p != ',') ++p;
    const char* host = start;
    // Skips a scheme by looking for "://" within this entry only. The bound q + 2 < p keeps the
    // three-character test from reading across the comma into the next entry.
    for (const char* q = start; q + 2 < p; ++q)
      if (q[0] == ':' && q[1] == '/' && q[2] == '/') {
        host = q + 3;
        break;
      }
    for (const char* q = host; q < p && *q != '/' && *q != '?' && *q != '#'; ++q)
      if (*q == '@') return true;
    if (*p == ',') ++p;
  }
  return false;
}

// The destination must have room for kSessionText bytes. Longer text is cut to fit and still
// terminated, and a null source becomes an empty string.
void copy_text(char* dst, const char* src) { std::snprintf(dst, kSessionText, "%s", src ? src : ""); }

// Owns the split server names. It lives in client_connect_workers rather than in connect_steps
// because rpc_kill_job still needs the names after a failed set-up; the destructor then frees them
// on every return path.
struct ServerList {
  SolverEnv* env;
  int count = 0;
  char** names = nullptr;
  ~ServerList() {
    for (int k = 0; k < count; ++k) malloc_free(env, names[k]);
    malloc_free(env, names);
  }
};

// The set-up of the session after its record exists; the caller releases the session
// on failure. *job_taken tells whether a job was obtained (killed on failure).
int connect_steps(SolverEnv* env, SolverEnv* parent, ClientSession* s, int cloud_workers, ServerList* list,
                  bool* job_taken) {
  // Where requests go and with what.
  const char* router = param_str<param_row("CSRouter")>(env);
  if (non_empty(router)) {
    if (csrest_has_scheme(router))
      std::snprintf(s->router_url, sizeof s->router_url, "%s", router);
    else
      std::snprintf(s->router_url, sizeof s->router_url, "http://%s", router);
  }
  const char* manager = param_str<param_row("CSManager")>(env);
  copy_text(s->manager_url, manager);
  copy_text(s->jwt, param_str<param_row("CSAuthToken")>(env));
  copy_text(s->access_id, param_str<param_row("CSAPIAccessID")>(env));
  copy_text(s->secret, param_str<param_row("CSAPISecret")>(env));
  const char* user = param_str<param_row("Username")>(env);
  copy_text(s->user, non_empty(user) ? user : "quorix");
  // No built-in password: an empty one sends none.
  copy_text(s->password, param_str<param_row("ServerPassword")>(env));
  if (s->tls_insecure)
    log_printf(env, "Warning: TLS certificate validation is disabled for this connection (insecure mode)\n");

  // A manager takes precedence over ComputeServer: when both are set, the list holds the manager's
  // address and ComputeServer is not used for the job request.
  const char* servers = non_empty(manager) ? manager : param_str<param_row("ComputeServer")>(env);
  if (int rc = misc_split_list(env, servers, &list->count, &list->names); rc != 0) return rc;

  // True when a password, an API secret or a token will be sent. It is used below to decide
  // whether the target addresses are checked for a plain-text warning.
  const bool secrets = s->password[0] || s->secret[0] || s->jwt[0];
  if (s->manager_url[0]) {
    cscurl_client_log(env, kClientLogInfo, "Using cluster manager %s", s->manager_url);
    // Order of preference is API key, then token, then user name and password. Half an API key is
    // an error even if a token is also set, because both halves are tested before the token. Only
    // the password route needs a login exchange here.
    if (s->access_id[0] && s->secret[0]) {
      cscurl_client_log(env, kClientLogInfo, "Manager authentication will use API key");
    } else if (s->access_id[0]) {
      session_message(s, "API secret key not specified");
      return QRX_ERROR_SECURITY;
    } else if (s->secret[0]) {
      session_message(s, "API access ID not specified");
      return QRX_ERROR_SECURITY;
    } else if (s->jwt[0]) {
      cscurl_client_log(env, kClientLogInfo, "Manager authentication will use JWT token");
    } else {
      cscurl_client_log(env, kClientLogInfo, "Manager authentication will use username/password");
      if (s->password[0]) cscurl_warn_plain_secret(env, s->manager_url);
      if (int rc = csmanager_login(s); rc != 0) return rc;
    }
  }
  // Batch mode needs the credentials but no job, so set-up ends here with success: no keep-alive
  // starts, routine 66 is not called, and RemoteRole is not set to 1.
  if (param_int<param_row("CSBatchMode")>(env) == 1) {
    session_clear_replies(s);
    return 0;
  }

  // An empty address after the job request means that the job is queued and has no server yet. The
  // wait loop below runs until a poll fills it in or a limit is reached.
  char address[kSessionText] = "";
  int queue_index = -1;
  JobSpec spec{};
  char host[kSessionText] = "", uname[kSessionText] = "";
  QRXgethostname(host);
  // The spec holds pointers into the local buffers host and uname, so those buffers have to stay
  // in place until rpc_request_job has returned.
  spec.host = host;
  spec.pid = static_cast<int>(getpid());
  const char* app = param_str<param_row("CSAppName")>(env);
  spec.app = non_empty(app) ? app : "";
  if (!parent) {
    // The clock starts before the job is requested, so the time spent on that request counts
    // towards CSQueueTimeout as well.
    const double start = malloc_wallclock();
    QRXgetusername(uname);
    spec.user = uname;
    spec.priority = param_int<param_row("CSPriority")>(env);
    spec.keepalive_timeout = param_int<param_row("ServerTimeout")>(env);
    spec.idle_timeout = param_int<param_row("CSIdleTimeout")>(env);
    spec.group = param_str<param_row("CSGroup")>(env);
    spec.apitype = env->ApiType;
    if (secrets) {
      for (int k = 0; k < list->count && !s->manager_url[0] && !s->router_url[0]; ++k)
        cscurl_warn_plain_secret(env, list->names[k]);
      if (s->router_url[0]) cscurl_warn_plain_secret(env, s->router_url);
    }
    if (int rc = rpc_request_job(list->count, list->names, s, &spec, address, &queue_index); rc != 0) return rc;
    *job_taken = s->job[0] != '\0';
    if (s->job[0]) log_printf(env, "Compute Server job ID: %s\n", s->job);
    if (!address[0]) {
      // A negative limit means waiting without end. With a limit of 0 the queue is still polled
      // once, because the limit is tested only after a poll.
      const double limit = param_dbl<param_row("CSQueueTimeout")>(env);
      double unreachable_since = -1.0;
      for (;;) {
        log_printf(env, "Waiting in queue, elapsed wait time %.0fs, index %d...\n", malloc_wallclock() - start,
                   queue_index);
        if (int rc = rpc_poll_queue(list->count, list->names, s, address, &queue_index); rc != 0) {
          // A manager or store that restarts keeps the queued job: the wait goes on for up
          // to ServerTimeout seconds of failed polls, then the failure stands.
          const double now = malloc_wallclock();
          // Only network errors are tolerated; any other failure ends the wait at once. With a
          // server timeout of 60, a first failure at second 100 sets the mark, and a poll still
          // failing at second 161 gives up since 61 > 60.
          if (rc != QRX_ERROR_NETWORK) return rc;
          if (unreachable_since < 0) unreachable_since = now;
          if (now - unreachable_since > s->server_timeout) return rc;
          misc_sleep_us(1e6);
          if (limit >= 0 && malloc_wallclock() - start > limit) break;
          continue;
        }
        // One successful poll clears the mark, so the tolerance covers an unbroken run of failures
        // and not their sum over the whole wait.
        unreachable_since = -1.0;
        if (address[0]) {
          // Getting an address is not enough for a job that was queued: it must also be started
          // there before the session can use it.
          if (int rc = rpc_start_queued_job(address, s); rc != 0) return rc;
          break;
        }
        if (limit >= 0 && malloc_wallclock() - start > limit) break;
        misc_sleep_us(1e6);
        // Tested again after the sleep so that a limit which ran out during that second does not
        // lead to one more poll.
        if (limit >= 0 && malloc_wallclock() - start > limit) break;
      }
      // Reached with an empty address only when the queue limit ran out. The job still exists
      // then, and client_connect_workers kills it because job_taken is set.
      if (!address[0]) {
        session_message(s, "Request timed out");
        return QRX_ERROR_JOB_REJECTED;
      }
    }
    const char* pool = param_str<param_row("CloudPool")>(env);
    if (cloud_workers >= 0 && non_empty(pool) && non_empty(param_str<param_row("CloudAccessID")>(env)))
      log_printf(env, "Capacity available on '%s' cloud pool - connecting...\n", pool);
    else
      log_printf(env, "Capacity available on '%s' - connecting...\n", address);
    const char* later = s->manager_url[0] ? s->manager_url : s->router_url[0] ? s->router_url : address;
    if (strncasecmp(later, "https:", 6) == 0)
      log_printf(env, s->tls_insecure ? "Established HTTPS encrypted connection - certificate validation disabled (insecure mode)\n"
                                      : "Established HTTPS encrypted connection\n");
    else
      log_printf(env, "Established HTTP unencrypted connection\n");
  } else {
    // A distributed worker takes its user, group and application name from the process environment
    // when these variables are set, so that its job can carry the identity of the job that started
    // it. The user falls back to the login name, the group to an empty string.
    const char* job_user = std::getenv("QRX_JOB_USER");
    if (job_user)
      std::snprintf(uname, sizeof uname, "%.512s", job_user);
    else
      QRXgetusername(uname);
    spec.user = uname;
    const char* group = std::getenv("QRX_GROUP");
    spec.group = group ? group : "";
    if (const char* a = std::getenv("QRX_APPNAME")) spec.app = a;
    spec.priority = -1;
    spec.keepalive_timeout = 60;
    spec.idle_timeout = -1;
    spec.apitype = -1;
    spec.parent = 1;
    if (int rc = rpc_request_job(list->count, list->names, s, &spec, address, &queue_index); rc != 0) return rc;
    *job_taken = s->job[0] != '\0';
    if (address[0])
      log_printf(parent, "Started distributed worker on %s\n", address);
    else
      log_printf(parent, "Unable to start distributed worker\n");
  }

  // Cuts the address before it is logged, stored as the server URL and sent with routine 66, so
  // that all three use the same text.
  address[kAddressMax] = '\0';
  // JobID is read-only for users: the session fills it in directly.
  if (int rc = misc_replace_string(env, &env->Param[param_row("JobID")].s, s->job); rc != 0) return rc;
  cscurl_client_log(env, kClientLogInfo, "Job %s started on %.*s", s->job, kAddressMax, address);
  if (csrest_has_scheme(address))
    std::snprintf(s->server_url, sizeof s->server_url, "%s", address);
  else
    std::snprintf(s->server_url, sizeof s->server_url, "http://%s", address);
  session_clear_replies(s);
  // The keep-alive starts before the first routine call. From here on a failure has to stop it
  // again, which client_connect_workers does when job_taken is set.
  if (int rc = client_start_keepalive(s, spec.keepalive_timeout); rc != 0) return rc;

  RpcArgList a66;
  a66.add(kRpcString, static_cast<std::int64_t>(std::strlen(address)) + 1, address);
  int rc = rpc_call_expect(s, kRoutineConnect, nullptr, 2, &a66);
  // The reply must be two integers: a status of 0 and the id of the environment created on the
  // server. A missing, mistyped or non-zero status is treated like a failed call, and the checks
  // come before the id is read.
  if (rc == 0 && (s->reply_type[0] != kRpcInt || !s->reply_data[0] || *static_cast<int*>(s->reply_data[0]) != 0 ||
                  s->reply_type[1] != kRpcInt || !s->reply_data[1]))
    rc = QRX_ERROR_NETWORK;
  if (rc != 0) {
    session_message(s, "Unrecognized response from worker");
    return QRX_ERROR_NETWORK;
  }
  s->remote_env = *static_cast<int*>(s->reply_data[1]);
  if (!parent && cloud_workers > 0) {
    // The local process counts as one more job beside the cloud workers: with 3 workers both
    // parameters become 4.
    if ((rc = param_set_int_core(env, "DistributedMIPJobs", cloud_workers + 1, 1)) != 0) return rc;
    if ((rc = param_set_int_core(env, "TuneJobs", cloud_workers + 1, 1)) != 0) return rc;
  }
  int& buffer = param_int<kRowBufferRpc>(env);
  const bool was_auto = buffer == -1;
  // The automatic setting is resolved before the upload, and the sender is told through its second
  // argument that the value did not come from the user.
  if (was_auto) buffer = 1;
  env->RemoteRole = 1;
  rc = param_send_nondefaults_to_server(env, was_auto ? 1 : 0);
  if (rc == 0) {
    RpcArgList a65;
    a65.add(kRpcInt, 1, &s->remote_env);
    rc = rpc_call_status(s, kRoutineEndSetup, nullptr, &a65);
    if (rc != 0) {
      // Negative codes and out-of-memory keep whatever message the session already has. The caller
      // sees a network error in each of these cases.
      if (rc > 0 && rc != QRX_ERROR_OUT_OF_MEMORY) session_message(s, "Unrecognized response from worker");
      rc = QRX_ERROR_NETWORK;
    }
  }
  return rc;
}

ClientSession* session_of(SolverEnv* env) {
  SolverEnv* master = env->Master ? env->Master : env;
  return static_cast<ClientSession*>(master->Remote);
}

}  // namespace

int client_not_available(SolverEnv* env) noexcept {
  errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "This operation on a remote model is not available in this build");
  return QRX_ERROR_NOT_SUPPORTED;
}

// Looks at the address parameters before any session exists, so a rejected one causes no traffic.
// The two arrays run in parallel: a new parameter must be added to both at the same position, and
// the loop bound of 5 raised.
int client_check_userinfo(SolverEnv* env) noexcept {
  static const char* const names[] = {"ComputeServer", "CSRouter", "CSManager", "WorkerPool", "CloudHost"};
  const char* values[] = {param_str<param_row("ComputeServer")>(env), param_str<param_row("CSRouter")>(env),
                          param_str<param_row("CSManager")>(env), param_str<param_row("WorkerPool")>(env),
                          param_str<param_row("CloudHost")>(env)};
  for (int k = 0; k < 5; ++k)
    if (holds_userinfo(values[k])) {
      // The message gives the parameter's name and leaves out its value, which keeps the password
      // from being copied into the error text.
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1,
                    "Parameter %s must not hold user credentials (user:password@host)", names[k]);
      return QRX_ERROR_INVALID_ARGUMENT;
    }
  return 0;
}

// Builds the session, runs connect_steps and undoes everything on failure: RemoteRole, job,
// keep-alive, session and the env->Remote link. On success env owns the session until
// client_disconnect.
int client_connect_workers(SolverEnv* env, SolverEnv* parent, int cloud_workers) noexcept {
  if (int rc = client_check_userinfo(env); rc != 0) return rc;
  int& buffer = param_int<kRowBufferRpc>(env);
  const int kept_buffer = buffer;
  ClientSession* s = nullptr;
  if (session_create(env, &s) != 0) {
    errors_printf(env, QRX_ERROR_OUT_OF_MEMORY, 1, "Out of memory");
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  // The session is linked to the environment before the set-up runs, so code called during set-up
  // can find it through env->Remote. The failure path below has to clear the link again.
  env->Remote = s;
  cscurl_client_log(env, kClientLogInfo, "Server timeout is %ds", s->server_timeout);
  if (non_empty(param_str<param_row("CSManager")>(env)) && !non_empty(param_str<param_row("ComputeServer")>(env)) &&
      env->ServiceKind == kServiceFromParams)
    env->ServiceKind = kServiceManager;
  ServerList list{env};
  bool job_taken = false;
  int rc = connect_steps(env, parent, s, cloud_workers, &list, &job_taken);
  // Restored on both outcomes. The reference still points at the parameter's own storage, which
  // connect_steps may have changed from -1 to 1.
  buffer = kept_buffer;
  session_clear_replies(s);
  if (rc == 0) return 0;
  env->RemoteRole = 0;
  // A job that will not be used is given back at once.
  if (job_taken) {
    char msg[kSessionText];
    // Killing the job uses the same session and may overwrite its message, so the text of the
    // original failure is saved first and put back for the report below. The keep-alive ends first
    // so that it does not ping a job being killed.
    std::memcpy(msg, s->msg, sizeof msg);
    client_end_keepalive(s);
    (void)rpc_kill_job(list.count, list.names, s);
    std::memcpy(s->msg, msg, sizeof msg);
  }
  if (s->msg[0])
    errors_printf(env, rc, 1, "%s", s->msg);
  else
    errors_set_error(env, rc);
  session_release(&s);
  env->Remote = nullptr;
  return rc;
}

int client_connect(SolverEnv* env, SolverEnv* parent) noexcept { return client_connect_workers(env, parent, 0); }

// Ends the session of the environment that holds it. The order matters: the asynchronous record
// goes first, which joins its finished thread, then the server is told, and only after the unlock
// is the session freed.
void client_disconnect(SolverEnv* env) noexcept {
  ClientSession* s = static_cast<ClientSession*>(env->Remote);
  if (!s) return;
  if (async_remote_busy(env)) return;  // the session stays with the running call
  async_remote_release(env);
  rpc_lock_session(s);
  session_clear_replies(s);
  int rc = 0;
  // Without a remote environment, as after a batch-mode connection, there is nothing to close on
  // the server. Routine 30 is sent only if routine 2 succeeded, and the statistics are left out if
  // either fails.
  if (s->remote_env > 0) {
    RpcArgList a;
    a.add(kRpcInt, 1, &s->remote_env);
    rc = rpc_call_expect(s, 2, nullptr, 0, &a);
    if (rc == 0) rc = rpc_send_call(s, kRpcHttp, 30, nullptr, nullptr);
  }
  if (rc == 0) {
    // Times of 5 ms or less give a rate of 0, which avoids a division by zero and meaningless
    // rates. A megabyte here is 1e6 bytes, so 2500000 bytes in 0.5 s print as 2.500 MB at 5.00
    // MB/s.
    auto rate = [](double bytes, double secs) { return secs > 0.005 ? bytes / secs : 0.0; };
    log_printf(env, "\n");
    log_printf(env, "Compute Server communication statistics:\n");
    log_printf(env, "  Sent: %.3f %s in %.0f msgs and %.2fs (%.2f %s/s)\n", s->send_bytes / 1e6, "MB", s->send_msgs,
               s->send_time, rate(s->send_bytes, s->send_time) / 1e6, "MB");
    log_printf(env, "  Received: %.3f %s in %.0f msgs and %.2fs (%.2f %s/s)\n", s->recv_bytes / 1e6, "MB",
               s->recv_msgs, s->recv_time, rate(s->recv_bytes, s->recv_time) / 1e6, "MB");
    log_printf(env, "\n");
  }
  (void)rpc_unlock_session(s);
  env->Remote = nullptr;
  env->RemoteRole = 0;
  session_release(&s);
}

void client_stop_keepalive(SolverEnv* /*env*/, RemoteSession* session) noexcept {
  client_end_keepalive(static_cast<ClientSession*>(session));
}

int rpc_stop_cluster_job(SolverEnv* /*env*/, RemoteSession* session) noexcept {
  auto* s = static_cast<ClientSession*>(session);
  // rpc_kill_job expects an array of addresses; the session's own server is passed as an array of
  // one.
  char* server = s->server_url;
  return rpc_kill_job(1, &server, s);
}

namespace {

// The limits that may change while a call runs on the server: the job wait relays them.
bool live_limit(const char* name) {
  static const char* const kLive[] = {"Cutoff", "TimeLimit", "QUOR_PAR_VTIMELIMIT", "NodeLimit", "WorkLimit"};
  for (const char* n : kLive)
    if (strcasecmp(name, n) == 0) return true;
  return false;
}

// The remote id of env's own counterpart on the server (a model environment has one).
int remote_env_of(SolverEnv* env, ClientSession* s) {
  // RemoteRole has two uses: on the master it is 1 once connected, on a model environment it is
  // that environment's server id. A model environment with RemoteRole 7 therefore yields 7, while
  // the master, or a model environment without an id, yields the session's remote_env.
  return env->Master && env->Master != env && env->RemoteRole > 0 ? env->RemoteRole : s->remote_env;
}

int refuse_busy(SolverEnv* env) {
  errors_printf(env, QRX_ERROR_OPTIMIZATION_IN_PROGRESS, 1, "Optimization in progress");
  return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
}

// Spins for the first 200000 polls to answer quickly, then sleeps 1 ms per poll so that a long
// wait does not keep a core busy.
void pause_poll(long polls) {
  if (polls < 200000)
    thread_spin_pause();
  else
    misc_sleep_us(1000.0);
}

// Hands a limit change to the running call's job wait, which sends it (routine 31) for
// env's own counterpart. 1 once sent; 0 when the call ended first and the change was
// taken back unsent (the caller then sends it the ordinary way).
int relay_limit(SolverEnv* env, ClientSession* s, RemoteAsync* a, const char* name, const char* value) {
  // One request at a time: a second setter waits for the slot.
  for (long polls = 0;; ++polls) {
    // Must be set to 0 on each pass, because a failed exchange overwrites it with the value found.
    // A spurious failure of the weak form only costs another pass.
    int free_slot = 0;
    if (a->param_slot.compare_exchange_weak(free_slot, 1)) break;
    pause_poll(polls);
  }
  // The environment id and the value are stored before the name, since a non-null name is what
  // announces the request. Storing the name first could let the wait send a stale value.
  a->param_env.store(remote_env_of(env, s));
  a->param_value.store(value);
  a->param_name.store(name);
  // Compares the pointer, not the text. The strings are lent to the wait and not copied here, so
  // the caller's buffers must stay valid until this function returns.
  for (long polls = 0; a->param_name.load() == name && a->in_progress.load() != 0; ++polls) pause_poll(polls);
  // The wait clears the name once it has sent the change, before the call ends.
  const char* mine = name;
  // Settles the race with the end of the call: if the name is still ours, it is withdrawn and the
  // change counts as unsent; if it is already null, the wait has sent it. The slot is freed last,
  // so the next setter finds no leftover name.
  const bool unsent = a->param_name.compare_exchange_strong(mine, nullptr);
  a->param_slot.store(0);
  return unsent ? 0 : 1;
}

// Routine 31 from the job wait's own thread.
int send_live(SolverEnv* env, ClientSession* s, const char* name, const char* value) {
  const int e = remote_env_of(env, s);
  RpcArgList a;
  a.add(kRpcInt, 1, &e);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(value)) + 1, value);
  return rpc_send_call(s, kRpcHttp, kRoutineLiveParam, nullptr, &a);
}

}  // namespace

// Returns 0 when a change may go ahead: no session, no running call, or one of the live limits. A
// null name matches no limit, so it is refused while a call runs.
int client_param_held(SolverEnv* env, const char* name) noexcept {
  if (!session_of(env) || !async_remote_busy(env)) return 0;
  if (name && live_limit(name)) return 0;
  return refuse_busy(env);
}

int client_set_param(SolverEnv* env, const char* name, const char* value) noexcept {
  if (!value) {
    errors_printf(env, QRX_ERROR_NULL_ARGUMENT, 1, "NULL 'value' argument supplied");
    return QRX_ERROR_NULL_ARGUMENT;
  }
  if (strcasecmp(name, "NodefileStart") == 0 && std::strtod(value, nullptr) != 1e100) {
    log_printf(env, "Warning: Use node files with caution on Quorix Cloud or Compute Server.\n");
    log_printf(env, "         Check the server log files to verify!\n");
  }
  ClientSession* s = session_of(env);
  if (!s) return 0;
  // Repeats until the change is relayed, sent directly, refused, or the lock is held with no call
  // running. A change taken back unsent because the call ended comes round again and normally
  // takes the direct path.
  for (;;) {
    if (async_remote_busy(env)) {
      RemoteAsync* a = async_remote_of(env);
      if (!live_limit(name) || !a) return refuse_busy(env);
      // From the wait itself (a callback of the job) the change goes out at once: the
      // wait owns the session between messages and cannot relay to itself.
      if (async_remote_on_wait_thread(a)) return send_live(env, s, name, value);
      if (relay_limit(env, s, a, name, value)) return 0;
      continue;
    }
    rpc_lock_session(s);
    // A call may have begun between the test and the lock: its wait owns the session.
    if (async_remote_busy(env)) {
      (void)rpc_unlock_session(s);
      continue;
    }
    break;
  }
  const int remote_env = remote_env_of(env, s);
  RpcArgList a;
  a.add(kRpcInt, 1, &remote_env);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(value)) + 1, value);
  const int rc = rpc_call_status(s, kRoutineParam, nullptr, &a);
  // Copied while the lock is held, since another thread may overwrite the session's message as
  // soon as it is released.
  char msg[kSessionText];
  std::memcpy(msg, s->msg, sizeof msg);
  (void)rpc_unlock_session(s);
  if (rc != 0) {
    if (msg[0])
      errors_printf(env, rc, 1, "%s", msg);
    else
      errors_printf(env, rc, 1, "Unable to set parameter %s on the server", name);
  }
  return rc;
}

int client_reset_params(SolverEnv* env) noexcept {
  ClientSession* s = session_of(env);
  if (!s) return 0;
  if (async_remote_busy(env)) return refuse_busy(env);
  rpc_lock_session(s);
  // The second test is needed because a call may begin while this thread waits for the lock.
  // Unlike client_set_param, a reset is refused then and not retried.
  if (async_remote_busy(env)) {
    (void)rpc_unlock_session(s);
    return refuse_busy(env);
  }
  const int remote_env = remote_env_of(env, s);
  RpcArgList a;
  a.add(kRpcInt, 1, &remote_env);
  const int rc = rpc_call_status(s, kRoutineResetParams, nullptr, &a);
  if (rc != 0 && s->msg[0]) errors_printf(env, rc, 1, "%s", s->msg);
  (void)rpc_unlock_session(s);
  return rc;
}

namespace {

constexpr int kRoutineTuneEnv = 71;
constexpr int kRoutineDiscardTuneEnvs = 72;
constexpr int kRoutineFixTuneParam = 78;

// Takes env's session for one exchange: 0 with the lock held, or 10017 (the lock not
// held) while a call runs on it.
int lock_idle(SolverEnv* env, ClientSession* s) {
  if (async_remote_busy(env)) return refuse_busy(env);
  rpc_lock_session(s);
  // Success leaves the lock with the caller, which must release it on every later path; both
  // refusals return without it.
  if (!async_remote_busy(env)) return 0;
  (void)rpc_unlock_session(s);
  return refuse_busy(env);
}

// Must be called before the session is unlocked, as it reads the shared message. A failure without
// a text records nothing here, and the caller still returns the code.
void record_session_text(SolverEnv* env, ClientSession* s, int rc) {
  if (rc != 0 && s->msg[0]) errors_printf(env, rc, 0, "%s", s->msg);
}

}  // namespace

int client_fix_tune_param(SolverEnv* env, const char* name) noexcept {
  ClientSession* s = session_of(env);
  if (!s) return 0;
  if (int rc = lock_idle(env, s); rc != 0) return rc;
  const int e = remote_env_of(env, s);
  RpcArgList a;
  a.add(kRpcInt, 1, &e);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  const int rc = rpc_call_status(s, kRoutineFixTuneParam, nullptr, &a);
  record_session_text(env, s, rc);
  (void)rpc_unlock_session(s);
  return rc;
}

int socket_send_counted_string(void* connection, const char* text) noexcept {
  return sock_send_counted(static_cast<SocketConn*>(connection), text);
}

void async_free_state(SolverEnv* env) noexcept { async_remote_release(env); }

// Asks the server for the tuning environment with this number and stores its id as the RemoteRole
// of the local counterpart, which remote_env_of then uses for later calls. The index must refer to
// an existing entry of env->TuneEnvs.
int client_get_tune_env(SolverEnv* env, int index) noexcept {
  ClientSession* s = session_of(env);
  if (!s) return 0;
  if (int rc = lock_idle(env, s); rc != 0) return rc;
  const int e = remote_env_of(env, s);
  RpcArgList a;
  a.add(kRpcInt, 1, &e);
  a.add(kRpcInt, 1, &index);
  int rc = rpc_call_expect(s, kRoutineTuneEnv, nullptr, 2, &a);
  int status = 0, id = 0;
  // Both replies must be single integers before either is read; the loop stops at the first that
  // is not.
  for (int k = 0; rc == 0 && k < 2; ++k)
    if (s->reply_type[k] != kRpcInt || s->reply_elems[k] != 1 || !s->reply_data[k]) {
      session_message(s, "Unrecognized response from server");
      rc = QRX_ERROR_NETWORK;
    }
  if (rc == 0) {
    status = *static_cast<const int*>(s->reply_data[0]);
    id = *static_cast<const int*>(s->reply_data[1]);
    // The server's own status becomes the result, so a non-zero status leaves the local
    // environment's id unchanged.
    rc = status;
  }
  if (rc == 0) env->TuneEnvs[index]->RemoteRole = id;
  record_session_text(env, s, rc);
  (void)rpc_unlock_session(s);
  return rc;
}

// Reports nothing: without a session or during a running call it returns quietly, and the result
// of the exchange is dropped.
void client_discard_tune_envs(SolverEnv* env) noexcept {
  ClientSession* s = session_of(env);
  if (!s || async_remote_busy(env)) return;
  rpc_lock_session(s);
  if (!async_remote_busy(env)) {
    const int e = remote_env_of(env, s);
    RpcArgList a;
    a.add(kRpcInt, 1, &e);
    (void)rpc_call_expect(s, kRoutineDiscardTuneEnvs, nullptr, 0, &a);
  }
  (void)rpc_unlock_session(s);
}

extern "C" QRX_EXPORT void QRXgetcommstats(QRXenv* env, double* recvtimeP, double* recvbytesP, double* recvmsgsP,
                                           double* sendtimeP, double* sendbytesP, double* sendmsgsP) {
  // With an invalid environment or no session the outputs are left as they were, so callers should
  // initialise them. Null outputs are skipped, and a model environment reports the totals of its
  // master's session.
  if (misc_check_env(env) != 0) return;
  const SolverEnv* master = env->Master ? env->Master : env;
  const RemoteSession* s = master->Remote;
  if (!s) return;
  if (recvtimeP) *recvtimeP = s->recv_time;
  if (recvbytesP) *recvbytesP = s->recv_bytes;
  if (recvmsgsP) *recvmsgsP = s->recv_msgs;
  if (sendtimeP) *sendtimeP = s->send_time;
  if (sendbytesP) *sendbytesP = s->send_bytes;
  if (sendmsgsP) *sendmsgsP = s->send_msgs;
}
