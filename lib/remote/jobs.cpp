// Job requests. Every string of a job specification is JSON-escaped, and a job id is
// taken from a server only as a plain token, since it becomes part of later URLs.
#include "remote/jobs.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quorix_c.h"
#include "remote/csrest.h"
#include "remote/jsmn.h"
#include "remote/rpcjson.h"
#include "remote/session.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/param.h"
#include "runtime/systhread.h"

namespace {

// Each escaped string, the raw parent id and the whole body in rpc_request_job get this many
// bytes. A string can therefore pass esc on its own and still make the joined specification too
// long.
constexpr int kSpecMax = 10240;
// The path builders refuse a length of 512 or more, so the longest path sent has 511 characters.
// In the queue poll the fixed text takes 27 of them, which leaves 484 for the job id.
constexpr int kPathMax = 512;
// Keep-alives are sent at most this far apart; the thread looks at its stop word every
// few ms.
constexpr double kKeepAliveEvery = 10.0;

// The session id from the answer's header lines (exact, case-sensitive name).
void take_session_id(ClientSession* s, const char* header) {
  // The colon and the space belong to the search text, so the value starts right behind the match.
  // A reply without this header leaves the session id as it was.
  const char* name = "X-Quorix-Cssessionid: ";
  const char* p = std::strstr(header, name);
  if (!p) return;
  p += std::strlen(name);
  std::size_t n = std::strcspn(p, "\n");
  // HTTP lines end in CR LF. A CR kept here would go back to the server as part of the session id.
  if (n > 0 && p[n - 1] == '\r') --n;
  // An id longer than the field is cut so that the terminator still fits.
  if (n >= sizeof s->session_id) n = sizeof s->session_id - 1;
  std::memcpy(s->session_id, p, n);
  s->session_id[n] = '\0';
}

// Takes the session's endpoint and redirects it to one server of the list. The id is blanked for a
// job request because the session id only comes with that request's answer; the later queue and
// kill calls carry it.
CsEndpoint endpoint_to(const ClientSession* s, const char* server, bool with_session) {
  CsEndpoint e = csrest_endpoint(s);
  e.server_url = server;
  if (!with_session) e.session_id = "";
  return e;
}

}  // namespace

// The id is pasted unescaped into URL paths, so a slash, a question mark, a percent sign or a
// space must not get through. The test works on the whole string and refuses the empty one, which
// would leave an empty path segment.
bool rpc_job_id_valid(const char* id) noexcept {
  const std::size_t n = std::strlen(id);
  if (n == 0 || n > kJobIdMax) return false;
  for (std::size_t k = 0; k < n; ++k) {
    // isalnum is undefined for negative values, and a plain char above 127 can be negative.
    const unsigned char c = static_cast<unsigned char>(id[k]);
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '~' && c != '-') return false;
  }
  return true;
}

int rpc_job_spec(const JobSpec* spec, char* out, int cap, char* msg) noexcept {
  // Each string is escaped into a fixed piece; a string too long for the area fails
  // through the length check below.
  out[0] = '\0';
  // len is the running end of the text in out and carries over from one put to the next. The
  // pieces must be appended in order, and the first one that fails ends the chain.
  int len = 0, need = 0;
  auto put = [&](const char* fmt, auto... v) {
    char piece[kSpecMax + 64];
    std::snprintf(piece, sizeof piece, fmt, v...);
    return csrest_spec_append(out, &len, cap, piece, &need);
  };
  // A null string counts as empty. A result of cap2 or more means the escaped form did not fit:
  // 6000 double quotes become 12000 characters and fail against 10240, although the raw text would
  // have fitted.
  auto esc = [](const char* text, char* buf, std::size_t cap2) {
    if (rpc_json_escape(text ? text : "", buf, cap2) >= cap2) return false;
    return true;
  };
  char host[kSpecMax], user[kSpecMax], app[kSpecMax], group[kSpecMax], parent[kSpecMax];
  bool ok = esc(spec->host, host, sizeof host) && esc(spec->user, user, sizeof user) &&
            esc(spec->app, app, sizeof app) && esc(spec->group, group, sizeof group);
  if (ok && spec->parent) {
    // A worker names its parent by the job id in the environment if there is one, and otherwise by
    // host, user and process id joined with dashes. Either form goes through esc, as neither is
    // known to be plain JSON text.
    const char* jobid = std::getenv("QRX_JOBID");
    char raw[kSpecMax];
    if (jobid)
      std::snprintf(raw, sizeof raw, "%s", jobid);
    else
      std::snprintf(raw, sizeof raw, "%s-%s-%d", spec->host ? spec->host : "", spec->user ? spec->user : "", spec->pid);
    ok = esc(raw, parent, sizeof parent);
  }
  // No length of the whole text exists yet at this point, so the message gives the limit. The
  // failure further down reports need instead.
  if (!ok) {
    std::snprintf(msg, kSessionText, "Job specification too long (%d)", kSpecMax);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  // The opening brace comes with the first piece and every later piece starts with its own comma.
  // Optional members can thus be left out without breaking the JSON.
  ok = put("{\"capacity\": 0, \"priority\": %d", spec->priority) && put(", \"hostname\": \"%s\"", host) &&
       put(", \"username\": \"%s\"", user) && put(", \"pid\": %d", spec->pid);
  if (ok && spec->app && spec->app[0]) ok = put(", \"appName\": \"%s\"", app);
  if (ok && spec->group && spec->group[0]) ok = put(", \"group\": \"%s\"", group);
  // Members that hold their neutral value are not sent: a keep-alive time-out of 60, a negative
  // idle time-out, an apitype of -1, and an empty application or group name.
  if (ok && spec->keepalive_timeout != 60) ok = put(", \"keepAliveTimeout\": %d", spec->keepalive_timeout);
  if (ok && spec->idle_timeout >= 0) ok = put(", \"idleTimeout\": %d", spec->idle_timeout);
  if (ok && spec->apitype != -1) {
    char name[16];
    param_apitype_name(spec->apitype, name);
    ok = put(", \"apitype\": \"%s\"", name);
  }
  if (ok && spec->parent) ok = put(", \"parentID\": \"%s\"", parent);
  if (ok) ok = put("}");
  if (!ok) {
    std::snprintf(msg, kSessionText, "Job specification too long (%d)", need);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  return 0;
}

// First step of a job. On success s->job and the session id are set, and the other calls build
// their paths and endpoints from them. A queue index of -1 on return means address is filled;
// otherwise the caller polls with rpc_poll_queue.
int rpc_request_job(int nservers, char** servers, ClientSession* s, const JobSpec* spec, char* address,
                    int* queue_index) noexcept {
  s->msg[0] = '\0';
  *queue_index = -1;
  address[0] = '\0';
  char body[kSpecMax];
  if (int rc = rpc_job_spec(spec, body, sizeof body, s->msg); rc != 0) return rc;
  cscurl_client_log(s->env, kClientLogInfo, "Job spec %s", body);
  RestReply r;
  if (!r.make(s->env, true)) return QRX_ERROR_OUT_OF_MEMORY;
  // This value stands when the list is empty and the loop never runs.
  int rc = QRX_ERROR_NETWORK;
  if (nservers <= 0) session_message(s, "No server specified");
  for (int k = 0; k < nservers; ++k) {
    const CsEndpoint to = endpoint_to(s, servers[k], false);
    long status = 0;
    rc = csrest_request(s->env, &to, "/api/v1/cluster/jobs", body, 0, s->http, &r.text, &r.header, &status, s->msg, 0);
    // A completed transfer with another status still counts as a failure of this server, and its
    // reply text is turned into the message.
    if (rc == 0 && status != 200 && status != 201) rc = cscurl_http_error(s->env, r.body.data(), status, "POST", servers[k], s->msg);
    // Only a failed request or a bad status moves on to the next server. Once a server has
    // accepted, a flaw in its answer ends the call, since asking another server could create a
    // second job.
    if (rc != 0) continue;
    char job[kJsonValueMax + 1];
    if ((rc = csrest_json_find_int(s->env, r.body.data(), "queueIndex", queue_index)) != 0) return rc;
    if ((rc = csrest_json_find_string(s->env, r.body.data(), "jobId", job)) != 0) {
      session_message(s, "Unrecognized job id");
      return rc;
    }
    // This check must come before the copy into s->job, because the path builders use that field
    // without testing it again.
    if (!rpc_job_id_valid(job)) {
      session_message(s, "Unrecognized job id from server");
      return QRX_ERROR_NETWORK;
    }
    std::snprintf(s->job, sizeof s->job, "%s", job);
    take_session_id(s, r.head.data());
    // A missing queueIndex reads as -1 too, so a reply without one is taken as a job that may
    // start at once.
    if (*queue_index == -1) {
      if ((rc = csrest_json_find_string(s->env, r.body.data(), "address", address)) != 0) return rc;
    }
    return 0;
  }
  return rc;
}

// Asks each server in turn until one gives a usable status: 200 or 201 fills address, 202 fills
// queue_index. Both outputs are reset first, so the caller can tell from them which case it got.
int rpc_poll_queue(int nservers, char** servers, ClientSession* s, char* address, int* queue_index) noexcept {
  s->msg[0] = '\0';
  address[0] = '\0';
  *queue_index = -1;
  char path[kPathMax + 1];
  const int n = std::snprintf(path, sizeof path, "/api/v1/cluster/jobs/%s/queue", s->job);
  // snprintf returns the full length it wanted, so a truncated path is noticed here and not sent
  // as the path of some other job.
  if (n >= kPathMax) {
    session_message(s, "URL too long (%d)", n);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  RestReply r;
  if (!r.make(s->env, false)) return QRX_ERROR_OUT_OF_MEMORY;
  int rc = 0;
  for (int k = 0; k < nservers; ++k) {
    const CsEndpoint to = endpoint_to(s, servers[k], true);
    long status = 0;
    rc = csrest_request(s->env, &to, path, nullptr, 0, s->http, &r.text, nullptr, &status, s->msg, 0);
    if (rc != 0) continue;
    if (status == 200 || status == 201) return csrest_json_find_string(s->env, r.body.data(), "address", address);
    if (status == 202) return csrest_json_find_int(s->env, r.body.data(), "queueIndex", queue_index);
  }
  return rc;
}

// Goes to the address that the queue poll returned, not to the server list, and identifies the job
// by the stored job and session ids.
int rpc_start_queued_job(const char* address, ClientSession* s) noexcept {
  s->msg[0] = '\0';
  char path[kPathMax + 1];
  const int n = std::snprintf(path, sizeof path, "/api/v1/jobs/%s/queue", s->job);
  if (n >= kPathMax) {
    session_message(s, "URL too long (%d)", n);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  RestReply r;
  if (!r.make(s->env, false)) return QRX_ERROR_OUT_OF_MEMORY;
  const CsEndpoint to = endpoint_to(s, address, true);
  long status = 0;
  return csrest_request(s->env, &to, path, "", 0, s->http, &r.text, nullptr, &status, s->msg, 0);
}

// Called while an earlier failure may be waiting to be shown, so it does not touch s->msg, not
// even for a path that is too long.
int rpc_kill_job(int nservers, char** servers, ClientSession* s) noexcept {
  char path[kPathMax + 1];
  const int n = std::snprintf(path, sizeof path, "/api/v1/cluster/jobs/%s/processing", s->job);
  if (n >= kPathMax) return QRX_ERROR_INVALID_ARGUMENT;
  RestReply r;
  if (!r.make(s->env, false)) return QRX_ERROR_OUT_OF_MEMORY;
  // The message of the failure that led here stays for the user.
  char msg[kSessionText];
  int rc = QRX_ERROR_NETWORK;
  for (int k = 0; k < nservers; ++k) {
    const CsEndpoint to = endpoint_to(s, servers[k], true);
    long status = 0;
    rc = csrest_request(s->env, &to, path, nullptr, 1, s->http, &r.text, nullptr, &status, msg, 0);
    if (rc == 0) return 0;
  }
  return rc;
}

// Runs on the keep-alive thread while the main thread may be in a request of its own. It therefore
// uses its own HTTP handle, reply buffers and message text, and must not write to s->http or
// s->msg.
int rpc_send_keepalive(ClientSession* s) noexcept {
  char path[kPathMax + 1];
  const int n = std::snprintf(path, sizeof path, "/api/v1/jobs/%s/keepalive", s->job);
  if (n >= kPathMax) return QRX_ERROR_INVALID_ARGUMENT;
  char msg[kSessionText];
  RestReply r;
  if (!r.make(s->env, false)) return QRX_ERROR_OUT_OF_MEMORY;
  CsEndpoint to = csrest_endpoint(s);
  to.server_url = s->server_url;
  long status = 0;
  return csrest_request(s->env, &to, path, "", 0, s->keepalive_http, &r.text, nullptr, &status, msg, 1);
}

namespace {

// Thread body. The session must outlive it, which client_end_keepalive ensures by joining. A
// failed keep-alive is ignored and the next one is tried a full period later.
void* keepalive_main(void* arg) {
  auto* s = static_cast<ClientSession*>(arg);
  const double start = malloc_wallclock();
  double last = start;
  while (s->keepalive_stop.load(std::memory_order_acquire) == 0) {
    const double now = malloc_wallclock();
    if (now - last > s->keepalive_every) {
      (void)rpc_send_keepalive(s);
      // The clock is read again because the request itself takes time; the period runs from its
      // end, so a slow server does not cause a burst.
      last = malloc_wallclock();
    }
    // During the first tenth of a second the stop word is checked every 1 ms, later every 10 ms,
    // so ending a very short job hardly waits for the join.
    misc_sleep_us(now - start < 0.1 ? 1000 : 10000);
  }
  return nullptr;
}

}  // namespace

// A time-out of 12 gives 6 seconds, and 60 gives 10 because half of it exceeds the cap. Zero and
// negative time-outs also give 10, so the period is always positive and the thread cannot send
// without pause.
double client_keepalive_period(int timeout) noexcept {
  const double half = 0.5 * static_cast<double>(timeout);
  return half > 0.0 && half < kKeepAliveEvery ? half : kKeepAliveEvery;
}

int client_start_keepalive(ClientSession* s, int timeout) noexcept {
  // Fixed before the thread starts, which only reads it.
  s->keepalive_every = client_keepalive_period(timeout);
  // Cleared before the thread exists; a 1 left from an earlier run would end the new thread at
  // once.
  s->keepalive_stop.store(0, std::memory_order_release);
  const int rc = systhread_create(s->env, keepalive_main, s, &s->keepalive, 1);
  if (rc == 0) cscurl_client_log(s->env, kClientLogInfo, "Keep-alive started");
  return rc;
}

void client_end_keepalive(ClientSession* s) noexcept {
  // Without a running thread there is nothing to join, so the call is harmless when keep-alives
  // were never started.
  if (!s->keepalive) return;
  // The stop word has to be set before the join, which otherwise would wait for a loop that never
  // ends.
  s->keepalive_stop.store(1, std::memory_order_release);
  systhread_join(s->env, &s->keepalive, 1);
  cscurl_client_log(s->env, kClientLogInfo, "Keep-alive stopped");
}
