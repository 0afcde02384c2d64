// Client-facing routes of the manager.
//
//   GET    /api/v1/ping                          open
//   POST   /api/v1/auth/login                    {"username", "password"} -> X-Quorix-Jwt
//   POST   /api/v1/cluster/jobs                  job spec -> jobId, queueIndex, address
//   GET    /api/v1/cluster/jobs/<id>/queue       200 address | 202 queueIndex
//   DELETE /api/v1/cluster/jobs/<id>/processing  kill the job
//   *      /n/<node>/api/v1/jobs/<id>/...        relayed to the job's node
//   *      /api/v1/jobs/<id>/...                 the same, for clients that name the manager
//
// Credentials: an API key (access id and secret), a login token, or the client password;
// a job's later requests carry its session id instead, so the slow password hash runs
// once per job. A job request with "parentID" asks for a worker job of a distributed
// solve: its password is the cluster token of the job it names (workers.h), else the
// worker password when one is set, else the client password. Failed checks are counted
// per account and per address, and back off (lockout.h). A job ends only at the word of
// its own session, an administrator (a user marked admin, by login token or API key) or
// the cluster (the cluster token; a session job's own token for its workers).
//
// The manager keeps no state of its own: everything is in Redis, so a restart loses only
// the requests in flight (clients retry their collects). While Redis does not answer (a
// restart, or a full disk that stopped it) new jobs are refused and running jobs are
// relayed from what was last read of them. Sessions are bounded per account (accounts.h). A job's node that cannot be
// reached is waited for, up to a bound, until it answers again or the reaper declares it
// lost; from then on the manager answers the job's client itself (reaper.h).
#include "manager.h"

#include <curl/curl.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <semaphore>
#include <thread>

#include "accounts.h"
#include "auth.h"
#include "batch.h"
#include "batchstore.h"
#include "http.h"
#include "json.h"
#include "lockout.h"
#include "log.h"
#include "reaper.h"
#include "store.h"
#include "tokens.h"
#include "wire.h"
#include "workers.h"

namespace {

// A job request waits this long for a node to claim it before it is answered as queued.
constexpr double kClaimWaitSeconds = 2.0;
constexpr int kClaimPollMs = 25;
// Priorities beyond this are clamped so that the queue score stays exact.
constexpr long long kMaxPriority = 1000;
// Relayed requests: a node holds a call up to 25 s; a transfer may take longer for big bodies.
constexpr long kRelayConnectSeconds = 5;
constexpr long kRelayTimeoutSeconds = 600;

constexpr const char* kAuthFailed = "Authentication failed";
constexpr const char* kStoreUnavailable = "Job store unavailable";
// A job request while the store cannot take it (it is restarting, or stopped at a write
// it could not make, as on a full disk): running jobs go on, new ones wait.
constexpr const char* kNoNewJobs = "Job store unavailable: no new jobs until it can write again; try again later";
// Longest parentID of a worker job request (a job id, or host-user-pid of a program).
constexpr std::size_t kMaxParentId = 512;
constexpr const char* kNodeLost = "Compute Server node lost";
// Password checks (Argon2id, 64 MiB each) running at once, and how long a request waits
// for one before it is turned away: unauthenticated clients cannot make it use more.
constexpr int kPasswordChecks = 4;
constexpr int kPasswordWaitSeconds = 30;
// The reaper runs every this many 0.1-s ticks.
constexpr int kReaperTicks = 10;
// A request for a job whose node does not answer is tried again at this pace, up to this
// long (below the client's 40-s transfer limit), while the node is not declared lost.
constexpr int kUnreachablePollMs = 250;
constexpr double kUnreachableHoldSeconds = 20.0;
// How often a relayed request in progress looks whether its job was declared lost.
constexpr double kLostCheckSeconds = 0.5;

// How a relay ended: answered by the node, the node not reached (nothing was delivered),
// broken off after it was reached, or given up because the job was declared lost.
enum class Relay { kAnswered, kUnreachable, kBroken, kJobLost };

std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class Manager {
 public:
  explicit Manager(const ServerOptions& o) : o_(o) {}
  int run();

 private:
  HttpResponse handle(HttpRequest& req);
  HttpResponse login(HttpRequest& req);
  HttpResponse create_job(HttpRequest& req);
  HttpResponse poll_queue(HttpRequest& req, const std::string& id);
  HttpResponse kill_job(HttpRequest& req, const std::string& id);
  Relay relay(HttpRequest& req, const std::string& id, const std::string& node, const std::string& rest,
              HttpResponse* out);
  // A job's record (empty when there is none); while the store does not answer, a running
  // job's record as last read, else it is waited for up to the same bound, so a Redis
  // restart costs a client a delay, not its job.
  std::map<std::string, std::string> job_record(const std::string& id);
  // The address of a node: from the store, or as last read while the store does not
  // answer. False when the node has no entry (or was never seen).
  bool node_url(const std::string& node, std::string* url);
  // Forgets what was last read of jobs not asked about for a while.
  void cache_prune();
  // Relays a job's request, waiting for a node that does not answer as said above.
  HttpResponse relay_job(HttpRequest& req, const std::string& id, const std::string& node, const std::string& what);
  // Checks the credentials of a request: true when accepted, with the account they
  // belong to ("client", "user:<name>") when account is given; else the refusal.
  bool check_credentials(const HttpRequest& req, HttpResponse* refusal, std::string* account = nullptr);
  // The same for a worker job of the job named parent; token_digest is set to the
  // digest of the password when it was that job's cluster token (the account is then
  // the parent's, left empty), else account to "worker" or "client".
  bool check_worker_credentials(const HttpRequest& req, const std::string& parent, std::string* token_digest,
                                std::string* account, HttpResponse* refusal);
  bool check_session(const HttpRequest& req, const std::map<std::string, std::string>& job);
  // Admits a request before its body is read: a call body may be large, so it is taken
  // only from a client holding the job's session id.
  bool admit(HttpRequest& req, std::uint64_t* limit, HttpResponse* refusal);
  // An Argon2id check of account's password under the bound on concurrent checks and the
  // account's and address's backoff (lockout.h); false with the refusal otherwise.
  bool verify_password(const std::string& hash, const std::string& password, const std::string& account,
                       const std::string& client, HttpResponse* refusal);
  // A session id that matched no job, counted on its address: the refusal to answer.
  HttpResponse session_refused(const HttpRequest& req);
  // True when the request may end the job: its own session, an administrator, or a role of
  // the cluster (a peer with the cluster token, the job process whose worker it is).
  bool may_end_job(const HttpRequest& req, const std::string& id, const std::map<std::string, std::string>& job,
                   HttpResponse* refusal);
  HttpResponse logout(HttpRequest& req);
  // The refusal of a job request whose account holds its limit of sessions (account
  // empty: the parent's, for a worker job).
  HttpResponse session_limit(const std::string& account, const std::string& parent, long long held);
  std::string address_of(const std::string& node) const { return public_url_ + "/n/" + node; }

  const ServerOptions& o_;
  std::string token_;
  // Written once before requests are served (ready_ publishes it), read by every handler.
  std::string public_url_;
  std::atomic<bool> ready_{false};
  std::counting_semaphore<kPasswordChecks> password_checks_{kPasswordChecks};
  // Running jobs and node addresses as last read from the store. Through a store outage
  // (a restart, or a full disk that stopped Redis) their requests are still relayed, so
  // running solves go on; everything that needs the store (new work) waits for it.
  struct CachedJob {
    std::map<std::string, std::string> job;
    double used = 0;
  };
  std::mutex cache_mu_;
  std::map<std::string, CachedJob> running_;
  std::map<std::string, std::string> node_urls_;
  HttpServer http_;
};

// Splits a job route (/n/<node>/api/v1/jobs/<id>/<what> or /api/v1/jobs/<id>/<what>);
// false when the path is none.
bool parse_job_route(const std::string& p, std::string* node, std::string* id, std::string* what) {
  std::string path = p;
  node->clear();
  if (path.rfind("/n/", 0) == 0) {
    auto slash = path.find('/', 3);
    if (slash == std::string::npos) return false;
    *node = path.substr(3, slash - 3);
    path = path.substr(slash);
  }
  const std::string jobs = "/api/v1/jobs/";
  if (path.rfind(jobs, 0) != 0) return false;
  std::string rest = path.substr(jobs.size());
  auto slash = rest.find('/');
  if (slash == std::string::npos) return false;
  *id = rest.substr(0, slash);
  *what = rest.substr(slash + 1);
  return true;
}

constexpr const char* kWorkersNotEnded = "Job store unavailable: the job's workers were not ended";

// Drops a running job its node was told to end (or whose node is gone), only while it is
// still that node's and that attempt's (ARGV[3]: the job id; a worker leaves its parent's
// list).
const char* kDropLostScript = R"LUA(
if redis.call('HGET', KEYS[1], 'state') ~= 'running' then return 0 end
if redis.call('HGET', KEYS[1], 'node') ~= ARGV[1] then return 0 end
if redis.call('HGET', KEYS[1], 'attempt') ~= ARGV[2] then return 0 end
local parent = redis.call('HGET', KEYS[1], 'parent')
redis.call('DEL', KEYS[1])
if parent then redis.call('SREM', 'qrx:workers:' .. parent, ARGV[3]) end
return 1
)LUA";

// Removes a job record whose start failed, once its client has been told (ARGV[1]: the
// job id). A worker job leaves its parent's list.
// Creates a session job's record and queues it, while its account holds fewer sessions
// than the limit. KEYS: record, queue, the account's list. ARGV: limit, id, score, then
// the record's field/value pairs. 1 created, else -1 - the sessions the account holds.
const std::string kCreateJobScript = std::string(kAdmitSessionLua) + R"LUA(
local held = admit_session(KEYS[3], tonumber(ARGV[1]), ARGV[2])
if held >= 0 then return -1 - held end
local fields = {}
for i = 4, #ARGV do fields[#fields + 1] = ARGV[i] end
redis.call('HSET', KEYS[1], unpack(fields))
redis.call('ZADD', KEYS[2], ARGV[3], ARGV[2])
return 1
)LUA";

const char* kDropFailedScript = R"LUA(
if redis.call('HGET', KEYS[1], 'state') ~= 'failed' then return 0 end
local parent = redis.call('HGET', KEYS[1], 'parent')
redis.call('DEL', KEYS[1])
if parent then redis.call('SREM', 'qrx:workers:' .. parent, ARGV[1]) end
return 1
)LUA";

// Kill: a job not yet running, or lost with its node, is removed at once ("" back); a
// running one is named by its node, which must end the process first. A worker job
// removed here leaves its parent's list.
const char* kKillScript = R"LUA(
local state = redis.call('HGET', KEYS[1], 'state')
if not state then return false end
redis.call('ZREM', KEYS[2], ARGV[1])
if state == 'running' then return redis.call('HGET', KEYS[1], 'node') or '' end
local parent = redis.call('HGET', KEYS[1], 'parent')
redis.call('DEL', KEYS[1])
if parent then redis.call('SREM', 'qrx:workers:' .. parent, ARGV[1]) end
return ''
)LUA";

bool Manager::verify_password(const std::string& hash, const std::string& password, const std::string& account,
                              const std::string& client, HttpResponse* refusal) {
  if (!password_checks_.try_acquire_for(std::chrono::seconds(kPasswordWaitSeconds))) {
    *refusal = http_error(503, "Server busy, try again later");
    return false;
  }
  // Looked at once the check may run: a backoff that began while this request waited holds.
  bool ok = lockout_admit(account, client, refusal);
  if (ok) {
    ok = auth_verify_password(hash, password);
    if (!ok) {
      lockout_failed(account, client, password);
      *refusal = http_error(401, kAuthFailed);
    }
  }
  password_checks_.release();
  return ok;
}

bool Manager::check_credentials(const HttpRequest& req, HttpResponse* refusal, std::string* account) {
  std::string access = req.header("x-quorix-access-id");
  std::string jwt = req.header("x-quorix-jwt");
  if (!access.empty()) {
    const std::string key_account = "apikey:" + access;
    if (!lockout_admit(key_account, req.client, refusal)) return false;
    Reply key = store_cmd({"HMGET", "qrx:apikey:" + access, "secret", "user"});
    if (!key.ok() || key.get()->type != REDIS_REPLY_ARRAY || key.get()->elements != 2) {
      *refusal = http_error(503, kStoreUnavailable);
      return false;
    }
    auto field = [&](std::size_t i) {
      const redisReply* e = key.get()->element[i];
      return e->type == REDIS_REPLY_STRING ? std::string(e->str, e->len) : std::string();
    };
    const std::string secret = req.header("x-quorix-secret-key");
    if (!field(0).empty() && auth_equal(field(0), auth_digest(secret))) {
      if (account) *account = "user:" + field(1);
      return true;
    }
    lockout_failed(key_account, req.client, secret);
  } else if (!jwt.empty()) {
    // A token is random and long: a wrong one is counted on its address only.
    if (!lockout_admit("", req.client, refusal)) return false;
    std::string user;
    const int live = token_user(jwt, &user);
    if (live == 1) {
      if (account) *account = "user:" + user;
      return true;
    }
    if (live < 0) {
      *refusal = http_error(503, kStoreUnavailable);
      return false;
    }
    lockout_failed("", req.client, jwt);
  } else {
    std::string hash;
    if (!store_hget("qrx:auth:client", "pw", &hash)) {
      *refusal = http_error(503, kStoreUnavailable);
      return false;
    }
    if (account) *account = "client";
    return verify_password(hash, req.header("x-quorix-cspassword"), "client", req.client, refusal);
  }
  *refusal = http_error(401, kAuthFailed);
  return false;
}

bool Manager::check_worker_credentials(const HttpRequest& req, const std::string& parent, std::string* token_digest,
                                       std::string* account, HttpResponse* refusal) {
  token_digest->clear();
  account->clear();
  const std::string password = req.header("x-quorix-cspassword");
  // A token is random and long: its digest is looked up, no slow hash is needed, and no
  // failure line either. The job processes of a node share its address, so a line
  // consulted first would let one job's failures lock every other job's workers out.
  std::string digest = auth_digest(password);
  if (!password.empty() && workers_token_live(parent, digest)) {
    *token_digest = digest;
    return true;
  }
  // A job of this cluster starts its workers with its own token: a password does not
  // stand in for it (the worker password would otherwise pass for any job's worker).
  Reply parent_job = store_cmd({"EXISTS", "qrx:job:" + parent});
  if (!parent_job.ok()) {
    *refusal = http_error(503, kStoreUnavailable);
    return false;
  }
  if (parent_job.integer() == 1) {
    if (!lockout_admit("worker", req.client, refusal)) return false;
    lockout_failed("worker", req.client, password);
    *refusal = http_error(401, kAuthFailed);
    return false;
  }
  // The worker password when one is set, else the client password; a store that does not
  // answer which one is set admits nobody.
  Reply w = store_cmd({"HGET", "qrx:auth:worker", "pw"});
  std::string hash;
  *account = "worker";
  if (!w.ok()) {
    *refusal = http_error(503, kStoreUnavailable);
    return false;
  }
  if (!w.is_nil()) {
    hash = w.str();
  } else {
    store_hget("qrx:auth:client", "pw", &hash);
    *account = "client";
  }
  return verify_password(hash, password, *account, req.client, refusal);
}

bool Manager::check_session(const HttpRequest& req, const std::map<std::string, std::string>& job) {
  auto it = job.find("sid");
  std::string sid = req.header("x-quorix-cssessionid");
  return it != job.end() && !sid.empty() && auth_equal(it->second, auth_digest(sid));
}

// A job without a record: ended with a reason its node left (its client hears why), unknown,
// or not to be told while the store does not answer.
HttpResponse job_gone(const std::string& id) {
  Reply r = store_cmd({"GET", "qrx:ended:" + id});
  // A store that does not answer (restarting, or stopped by a full disk) has lost no job:
  // the client hears that, not "not found".
  if (!r.ok()) return http_error(503, kStoreUnavailable);
  if (!r.is_nil()) return http_error(410, "Job " + quote_id(id) + " ended: " + r.str());
  return http_error(404, "Job " + quote_id(id) + " not found");
}

HttpResponse Manager::session_refused(const HttpRequest& req) {
  HttpResponse refusal;
  if (!lockout_admit("", req.client, &refusal)) return refusal;
  lockout_failed("", req.client, req.header("x-quorix-cssessionid"));
  return http_error(401, kAuthFailed);
}

HttpResponse Manager::login(HttpRequest& req) {
  JsonDoc doc;
  std::string error, user, password;
  if (!doc.parse(req.body, &error)) return http_error(400, error);
  if (!doc.get_string("username", &user) || !doc.get_string("password", &password))
    return http_error(400, "Login needs a username and a password");
  HttpResponse refusal;
  const std::string account = "user:" + user;
  std::string hash;
  if (user.empty() || !store_hget("qrx:user:" + user, "pw", &hash)) {
    if (!lockout_admit(account, req.client, &refusal)) return refusal;
    lockout_failed(account, req.client, password);
    return http_error(401, kAuthFailed);
  }
  if (!verify_password(hash, password, account, req.client, &refusal)) return refusal;
  std::string token = token_issue(user, o_.token_lifetime);
  if (token.empty()) return http_error(503, kStoreUnavailable);
  HttpResponse r = http_json(200, "{}");
  r.headers.push_back({"X-Quorix-Jwt", token});
  srv_log("user %s logged in from %s", log_printable(user).c_str(), req.client.c_str());
  return r;
}

HttpResponse Manager::session_limit(const std::string& account, const std::string& parent, long long held) {
  std::string who = account;
  if (who.empty()) store_hget("qrx:job:" + parent, "account", &who);
  srv_log("job request of %s refused: %lld sessions held", log_printable(who).c_str(), held);
  HttpResponse r = http_error(429, accounts_refusal(who, held, o_.sessions_per_account));
  r.headers.push_back({"Retry-After", "10"});
  return r;
}

HttpResponse Manager::logout(HttpRequest& req) {
  const std::string jwt = req.header("x-quorix-jwt");
  HttpResponse refusal;
  if (!lockout_admit("", req.client, &refusal)) return refusal;
  std::string user;
  const int live = jwt.empty() ? 0 : token_user(jwt, &user);
  if (live < 0) return http_error(503, kStoreUnavailable);
  if (live == 0) {
    lockout_failed("", req.client, jwt);
    return http_error(401, kAuthFailed);
  }
  if (!token_revoke(jwt)) return http_error(503, kStoreUnavailable);
  srv_log("user %s logged out", log_printable(user).c_str());
  HttpResponse r;
  r.status = 204;
  return r;
}

bool Manager::may_end_job(const HttpRequest& req, const std::string& id,
                          const std::map<std::string, std::string>& job, HttpResponse* refusal) {
  if (check_session(req, job)) return true;
  const std::string peer = req.header("x-quorix-cluster-token");
  if (!peer.empty()) {
    if (auth_equal(peer, token_)) return true;
    // A session job ends the workers it started with its own token.
    auto parent = job.find("parent");
    if (parent != job.end() && workers_token_live(parent->second, auth_digest(peer))) return true;
    if (!lockout_admit("cluster", req.client, refusal)) return false;
    lockout_failed("cluster", req.client, peer);
    *refusal = http_error(401, kAuthFailed);
    return false;
  }
  std::string user;
  const std::string access = req.header("x-quorix-access-id"), jwt = req.header("x-quorix-jwt");
  if (!access.empty() || !jwt.empty()) {
    if (!check_credentials(req, refusal)) return false;
    if (!access.empty()) store_hget("qrx:apikey:" + access, "user", &user);
    else token_user(jwt, &user);
    std::string admin;
    if (!user.empty() && store_hget("qrx:user:" + user, "admin", &admin) && admin == "1") return true;
  } else if (!req.header("x-quorix-cssessionid").empty()) {
    *refusal = session_refused(req);
    return false;
  } else if (!check_credentials(req, refusal)) {
    return false;
  }
  // Known, but no role that may end another session's job.
  *refusal = http_error(403, "Not allowed to end job " + quote_id(id));
  return false;
}

HttpResponse Manager::create_job(HttpRequest& req) {
  HttpResponse refusal;
  JsonDoc doc;
  std::string error;
  // The request body says whose credentials apply: a worker job's or a client's.
  if (!doc.parse(req.body, &error)) {
    if (!check_credentials(req, &refusal)) return refusal;
    return http_error(400, error);
  }
  std::string parent, token_digest, account;
  const bool worker = doc.get_string("parentID", &parent);
  if (worker) {
    if (!check_worker_credentials(req, parent, &token_digest, &account, &refusal)) return refusal;
    if (parent.empty() || parent.size() > kMaxParentId) return http_error(400, "Invalid parentID");
  } else if (!check_credentials(req, &refusal, &account)) {
    return refusal.status == 503 && refusal.body == json_message(kStoreUnavailable) ? http_error(503, kNoNewJobs)
                                                                                      : refusal;
  }
  std::int64_t priority = 0, keepalive = 60, idle = -1;
  doc.get_int("priority", &priority);
  doc.get_int("keepAliveTimeout", &keepalive);
  doc.get_int("idleTimeout", &idle);
  priority = std::max(-kMaxPriority, std::min(kMaxPriority, static_cast<long long>(priority)));
  // A vanished client holds its slot for its keep-alive time-out: a bounded one.
  keepalive = std::max<std::int64_t>(1, std::min<std::int64_t>(keepalive, kKeepAliveMostSeconds));
  std::string user, host;
  doc.get_string("username", &user);
  doc.get_string("hostname", &host);
  std::string id = auth_random_hex(16);
  std::string sid = auth_random_hex(32);
  long long seq = store_cmd({"INCR", "qrx:seq"}).integer();
  // Higher priority first, then arrival order: one exact score.
  double score = static_cast<double>((kMaxPriority - priority) * 1000000000000LL + seq);
  char score_text[64];
  std::snprintf(score_text, sizeof score_text, "%.0f", score);
  std::vector<std::string> fields = {"state", "queued", "priority", std::to_string(priority), "attempt", "0",
                                     "sid", auth_digest(sid), "keepAliveTimeout", std::to_string(keepalive),
                                     "idleTimeout", std::to_string(idle), "user", user, "host", host, "score",
                                     score_text};
  long long held = 0;
  if (worker) {
    fields.insert(fields.end(), {"parent", parent});
    WorkerCreate made =
        workers_create(id, parent, token_digest, account, o_.sessions_per_account, score_text, fields, &held);
    if (made == WorkerCreate::kStoreError) return http_error(503, kNoNewJobs);
    // The parent ended between the check and the record: its token is void.
    if (made == WorkerCreate::kParentGone) return http_error(401, kAuthFailed);
    if (made == WorkerCreate::kAccountFull) return session_limit(account, parent, held);
    srv_log("worker job %s of %s requested by %s@%s", id.c_str(), log_printable(parent).c_str(),
            log_printable(user).c_str(), log_printable(host).c_str());
  } else {
    std::vector<std::string> create = {"EVAL", kCreateJobScript, "3", "qrx:job:" + id, "qrx:queue",
                                       accounts_key(account), std::to_string(o_.sessions_per_account), id,
                                       score_text, "account", account};
    create.insert(create.end(), fields.begin(), fields.end());
    Reply h = store_cmd(create);
    if (!h.ok() || h.get()->type != REDIS_REPLY_INTEGER) return http_error(503, kNoNewJobs);
    if (h.integer() < 0) return session_limit(account, "", -1 - h.integer());
    srv_log("job %s requested by %s@%s (priority %lld)", id.c_str(), log_printable(user).c_str(),
            log_printable(host).c_str(), static_cast<long long>(priority));
  }
  double until = now_seconds() + kClaimWaitSeconds;
  std::map<std::string, std::string> job;
  while (true) {
    job = store_hgetall("qrx:job:" + id);
    // The store went away after it took the job: it stays queued there (the append-only
    // file keeps it), and the client waits for it like for any queued job.
    if (job.empty() && !store_ping()) job = {{"state", "queued"}};
    if (job.empty() || (job["state"] != "queued" && job["state"] != "claimed")) break;
    if (now_seconds() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kClaimPollMs));
  }
  if (job.empty()) return http_error(410, "Job " + quote_id(id) + " was removed");
  if (job["state"] == "failed") {
    store_cmd({"EVAL", kDropFailedScript, "1", "qrx:job:" + id, id});
    return http_error(503, "Unable to start a job process");
  }
  if (job["state"] == "lost") return http_error(503, kNodeLost);
  JsonWriter w;
  w.str("jobId", id);
  if (job["state"] == "running") {
    w.num("queueIndex", -1).str("address", address_of(job["node"]));
  } else {
    Reply rank = store_cmd({"ZRANK", "qrx:queue", id});
    w.num("queueIndex", rank.is_nil() ? 0 : rank.integer());
  }
  HttpResponse r = http_json(201, w.done());
  r.headers.push_back({"X-Quorix-Cssessionid", sid});
  return r;
}

HttpResponse Manager::poll_queue(HttpRequest& req, const std::string& id) {
  // A store that restarts is waited for: the queued job is still there afterwards, and
  // its client must not take a pause of the store for the end of its job.
  auto job = job_record(id);
  if (job.empty()) return store_ping() ? job_gone(id) : http_error(503, kStoreUnavailable);
  if (!check_session(req, job)) return session_refused(req);
  double until = now_seconds() + kClaimWaitSeconds;
  while ((job["state"] == "queued" || job["state"] == "claimed") && now_seconds() < until && !g_stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kClaimPollMs));
    auto next = store_hgetall("qrx:job:" + id);
    if (next.empty()) {
      if (store_ping()) return job_gone(id);
      break;
    }
    job = std::move(next);
  }
  if (job["state"] == "running") return http_json(200, JsonWriter().str("address", address_of(job["node"])).done());
  if (job["state"] == "failed") {
    store_cmd({"EVAL", kDropFailedScript, "1", "qrx:job:" + id, id});
    return http_error(503, "Unable to start a job process");
  }
  // Started, then lost with its node before this poll: it is in no queue any more.
  if (job["state"] == "lost") return http_error(503, kNodeLost);
  Reply rank = store_cmd({"ZRANK", "qrx:queue", id});
  return http_json(202, JsonWriter().num("queueIndex", rank.is_nil() ? 0 : rank.integer()).done());
}

HttpResponse Manager::kill_job(HttpRequest& req, const std::string& id) {
  auto job = store_hgetall("qrx:job:" + id);
  if (job.empty() && !store_ping()) return http_error(503, kStoreUnavailable);
  // A batch's job ends only through its batch (abort), which its owner alone can ask.
  if (job.empty() || job["kind"] == "batch") return http_error(404, "Job " + quote_id(id) + " not found");
  HttpResponse refusal;
  if (!may_end_job(req, id, job, &refusal)) return refusal;
  // A job that is claimed but not yet running loses its record here; the node's move to
  // running is fenced on the record, so it finds the job gone and stops the process.
  Reply k = store_cmd({"EVAL", kKillScript, "2", "qrx:job:" + id, "qrx:queue", id});
  if (!k.ok()) return http_error(503, kStoreUnavailable);
  if (k.is_nil()) return http_error(404, "Job " + quote_id(id) + " not found");
  std::string node = k.str();
  if (!node.empty()) {
    HttpRequest del;
    del.method = "DELETE";
    HttpResponse r;
    Relay outcome = relay(del, id, node, "", &r);
    // Declared lost meanwhile (a stopped node held the request): the record goes now.
    if (outcome == Relay::kJobLost) {
      store_cmd({"EVAL", kKillScript, "2", "qrx:job:" + id, "qrx:queue", id});
      if (workers_end(id, "") < 0) return http_error(503, kWorkersNotEnded);
      srv_log("job %s killed", id.c_str());
      return http_json(200, "{}");
    }
    if (outcome != Relay::kAnswered) r.status = 503;
    // A node that is gone (its entry expired) took the job process with it.
    bool node_gone = store_cmd({"EXISTS", "qrx:node:" + node}).integer() == 0;
    // The node removes the record itself; this one is for a node that could not, and is
    // fenced like the node's own.
    if (r.status == 200 || r.status == 404 || node_gone)
      store_cmd({"EVAL", kDropLostScript, "1", "qrx:job:" + id, node, job["attempt"], id});
    // Declared lost while the kill was on its way (the drop above leaves a lost record):
    // nothing runs any more, so the kill removes the record as for any job not running.
    std::string state;
    if (store_hget("qrx:job:" + id, "state", &state) && state == "lost") {
      store_cmd({"EVAL", kKillScript, "2", "qrx:job:" + id, "qrx:queue", id});
    } else if (r.status != 200 && r.status != 404 && !node_gone) {
      return http_error(503, "Node " + quote_id(node) + " did not end job " + quote_id(id));
    }
  }
  // Its node ends them too; this covers a node that could not (gone, or never started it).
  // Workers left running would go on using the cluster: the client must hear of it and
  // kill again.
  if (workers_end(id, "") < 0) return http_error(503, kWorkersNotEnded);
  srv_log("job %s killed", id.c_str());
  return http_json(200, "{}");
}

size_t collect_body(char* data, size_t size, size_t n, void* usr) {
  static_cast<std::string*>(usr)->append(data, size * n);
  return size * n;
}

// The headers of a node's answer that go on to the client.
struct RelayedHeaders {
  std::string content_type;
  std::string reply_seq;  // the number of a collect's replies (node.cpp)
};

size_t collect_header(char* data, size_t size, size_t n, void* usr) {
  std::string line(data, size * n);
  auto* h = static_cast<RelayedHeaders*>(usr);
  auto value = [&](std::size_t skip) {
    std::string v = line.substr(skip);
    while (!v.empty() && (v.front() == ' ')) v.erase(0, 1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
    return v;
  };
  if (line.size() > 13 && strncasecmp(line.c_str(), "content-type:", 13) == 0) h->content_type = value(13);
  if (line.size() > 19 && strncasecmp(line.c_str(), "x-quorix-reply-seq:", 19) == 0) {
    std::string v = value(19);
    // Only a number goes on: nothing of a node's answer is copied into a header unchecked.
    if (!v.empty() && v.size() < 20 && v.find_first_not_of("0123456789") == std::string::npos) h->reply_seq = v;
  }
  return size * n;
}

// Progress of a relayed transfer: breaks it off once its job is declared lost, since the
// node may be stopped rather than gone and would hold the request for ever.
struct LostWatch {
  std::string key;
  double next_check = 0;
  bool lost = false;
};

int watch_lost(void* usr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* w = static_cast<LostWatch*>(usr);
  double now = now_seconds();
  if (now < w->next_check) return 0;
  w->next_check = now + kLostCheckSeconds;
  std::string state;
  w->lost = store_hget(w->key, "state", &state) && state == "lost";
  return w->lost ? 1 : 0;
}

Relay Manager::relay(HttpRequest& req, const std::string& id, const std::string& node, const std::string& rest,
                     HttpResponse* out) {
  std::string url;
  // An entry that expired: the node is not reachable until it is back or declared lost.
  if (!node_url(node, &url)) return Relay::kUnreachable;
  // Only the job's own routes: the path is rebuilt from checked parts, never copied.
  std::string target = url + "/api/v1/jobs/" + id + (rest.empty() ? "" : "/" + rest);
  std::string query;
  for (const auto& [k, v] : req.query) {
    char* ek = curl_easy_escape(nullptr, k.c_str(), static_cast<int>(k.size()));
    char* ev = curl_easy_escape(nullptr, v.c_str(), static_cast<int>(v.size()));
    query += query.empty() ? '?' : '&';
    query += ek ? ek : "";
    query += '=';
    query += ev ? ev : "";
    curl_free(ek);
    curl_free(ev);
  }
  target += query;
  CURL* h = curl_easy_init();
  if (!h) {
    *out = http_error(503, "Relay unavailable");
    return Relay::kAnswered;
  }
  LostWatch watch{"qrx:job:" + id, now_seconds() + kLostCheckSeconds, false};
  std::string body;
  RelayedHeaders answer_headers;
  curl_slist* headers = nullptr;
  std::string token_header = "X-Quorix-Cluster-Token: " + token_;
  headers = curl_slist_append(headers, token_header.c_str());
  headers = curl_slist_append(headers, "Expect:");
  std::string ct = req.header("content-type");
  if (!ct.empty() && ct.find_first_of("\r\n") == std::string::npos)
    headers = curl_slist_append(headers, ("Content-Type: " + ct).c_str());
  // A collect names the replies its client has: only a number goes on.
  const std::string ack = req.header("x-quorix-reply-ack");
  if (!ack.empty() && ack.size() < 20 && ack.find_first_not_of("0123456789") == std::string::npos)
    headers = curl_slist_append(headers, ("X-Quorix-Reply-Ack: " + ack).c_str());
  curl_easy_setopt(h, CURLOPT_URL, target.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kRelayConnectSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kRelayTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer_headers);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watch_lost);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
  // A node on HTTPS is verified like any peer: the cluster token goes to no one else.
  if (!o_.node_cafile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, o_.node_cafile.c_str());
  if (req.method == "PUT" || req.method == "POST") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else if (req.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) {
    if (watch.lost) return Relay::kJobLost;
    // The caller logs it once: a node that is away fails every retry alike.
    out->body = curl_easy_strerror(rc);
    return rc == CURLE_COULDNT_CONNECT ? Relay::kUnreachable : Relay::kBroken;
  }
  out->status = static_cast<int>(status);
  out->body = std::move(body);
  if (!answer_headers.content_type.empty()) out->content_type = answer_headers.content_type;
  if (!answer_headers.reply_seq.empty()) out->headers.push_back({"X-Quorix-Reply-Seq", answer_headers.reply_seq});
  return Relay::kAnswered;
}

std::map<std::string, std::string> Manager::job_record(const std::string& id) {
  const double until = now_seconds() + kUnreachableHoldSeconds;
  while (true) {
    bool answered = false;
    auto job = store_hgetall("qrx:job:" + id, &answered);
    if (answered) {
      std::lock_guard<std::mutex> g(cache_mu_);
      auto state = job.find("state");
      if (state != job.end() && state->second == "running") running_[id] = CachedJob{job, now_seconds()};
      else running_.erase(id);
      return job;
    }
    {
      std::lock_guard<std::mutex> g(cache_mu_);
      auto it = running_.find(id);
      if (it != running_.end()) {
        it->second.used = now_seconds();
        return it->second.job;
      }
    }
    if (now_seconds() >= until || g_stop) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(kUnreachablePollMs));
  }
}

bool Manager::node_url(const std::string& node, std::string* url) {
  Reply r = store_cmd({"HGET", "qrx:node:" + node, "url"});
  std::lock_guard<std::mutex> g(cache_mu_);
  if (r.ok()) {
    if (r.get()->type != REDIS_REPLY_STRING) return false;
    *url = r.str();
    node_urls_[node] = *url;
    return true;
  }
  auto it = node_urls_.find(node);
  if (it == node_urls_.end()) return false;
  *url = it->second;
  return true;
}

void Manager::cache_prune() {
  const double now = now_seconds();
  std::lock_guard<std::mutex> g(cache_mu_);
  for (auto it = running_.begin(); it != running_.end();) {
    // A live client is heard from at least every keep-alive time-out.
    if (now - it->second.used > 2.0 * kKeepAliveMostSeconds) it = running_.erase(it);
    else ++it;
  }
}

HttpResponse Manager::relay_job(HttpRequest& req, const std::string& id, const std::string& node,
                                const std::string& what) {
  // A collect fetches nothing twice (the node keeps a final reply until the next call), so
  // it may be tried again even when the node was reached; a call only when it was not.
  const bool collect = req.method == "GET" && what == "worker" && req.has_query("all");
  const double until = now_seconds() + kUnreachableHoldSeconds;
  bool logged = false;
  for (bool first = true;; first = false) {
    // Read again before every retry: the job may have been declared lost meanwhile.
    if (!first) {
      auto job = job_record(id);
      if (job.empty()) return job_gone(id);
      if (job["state"] == "lost") return reaper_answer_lost(req, id, what);
    }
    HttpResponse r;
    Relay outcome = relay(req, id, node, what, &r);
    if (outcome == Relay::kAnswered) {
      // A node restarted under the same id knows nothing of the jobs of its previous run:
      // for one of them the lost job's answers hold, not the node's "not found".
      std::string state;
      if (r.status == 404 && store_hget("qrx:job:" + id, "state", &state) && state == "lost")
        return reaper_answer_lost(req, id, what);
      return r;
    }
    if (!logged && outcome != Relay::kJobLost) {
      srv_log("relay to node %s failed: %s", node.c_str(), r.body.empty() ? "no entry" : r.body.c_str());
      logged = true;
    }
    auto job = job_record(id);
    if (job.empty()) return job_gone(id);
    if (job["state"] == "lost") return reaper_answer_lost(req, id, what);
    bool again = outcome == Relay::kUnreachable || (collect && outcome == Relay::kBroken);
    if (!again || now_seconds() >= until || g_stop) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kUnreachablePollMs));
  }
  if (collect) {
    // Nothing yet: the client collects again.
    HttpResponse none;
    none.status = 204;
    none.content_type = "application/octet-stream";
    return none;
  }
  return http_error(503, "Node " + quote_id(node) + " is not reachable");
}

bool Manager::admit(HttpRequest& req, std::uint64_t* limit, HttpResponse* refusal) {
  *limit = kJsonMaxBytes;
  if (!ready_.load(std::memory_order_acquire)) {
    *refusal = http_error(503, "Server starting");
    return false;
  }
  if (batch_manager_owns(req.path)) return batch_manager_admit(req, limit, refusal);
  std::string node, id, what;
  if (req.method != "PUT" || !parse_job_route(req.path, &node, &id, &what) || what != "worker") return true;
  auto job = job_record(id);
  if (job.empty()) {
    *refusal = job_gone(id);
    return false;
  }
  if (!check_session(req, job)) {
    *refusal = session_refused(req);
    return false;
  }
  // Routine calls may be large; every other request is small JSON.
  *limit = kWireMaxPayload + 4096;
  return true;
}

HttpResponse Manager::handle(HttpRequest& req) {
  const std::string& p = req.path;
  if (p == "/api/v1/ping" && req.method == "GET") return http_json(200, "{}");
  if (p == "/api/v1/auth/login" && req.method == "POST") return login(req);
  if (p == "/api/v1/auth/login" && req.method == "DELETE") return logout(req);
  if (p == "/api/v1/cluster/jobs" && req.method == "POST") return create_job(req);
  if (batch_manager_owns(p)) return batch_manager_handle(req);
  const std::string cluster = "/api/v1/cluster/jobs/";
  // A client whose server is a job's address (<manager>/n/<node>) sends its kill there
  // (an environment freed while its models live): the manager's own route all the same.
  std::string cluster_path = p;
  if (p.rfind("/n/", 0) == 0) {
    auto slash = p.find('/', 3);
    if (slash != std::string::npos && p.compare(slash, cluster.size(), cluster) == 0) cluster_path = p.substr(slash);
  }
  if (cluster_path.rfind(cluster, 0) == 0) {
    std::string rest = cluster_path.substr(cluster.size());
    auto slash = rest.find('/');
    std::string id = rest.substr(0, slash);
    std::string what = slash == std::string::npos ? "" : rest.substr(slash + 1);
    if (what == "queue" && req.method == "GET") return poll_queue(req, id);
    if (what == "processing" && req.method == "DELETE") return kill_job(req, id);
    return http_error(404, "Not found");
  }
  // Job routes, under /n/<node> or directly under the manager.
  std::string named_node, id, what;
  if (!parse_job_route(p, &named_node, &id, &what)) return http_error(404, "Not found");
  if (what != "worker" && what != "keepalive" && what != "queue") return http_error(404, "Not found");
  auto job = job_record(id);
  if (job.empty()) return job_gone(id);
  if (!check_session(req, job)) return session_refused(req);
  if (!named_node.empty() && named_node != job["node"]) return http_error(404, "Job " + quote_id(id) + " is not on node " + quote_id(named_node));
  if (job["state"] == "lost") return reaper_answer_lost(req, id, what);
  if (job["state"] != "running") return http_error(409, "Job " + quote_id(id) + " is not running");
  return relay_job(req, id, job["node"], what);
}

int Manager::run() {
  std::string error;
  if (!options_open_cluster(o_, &token_, &error)) {
    srv_log("%s", error.c_str());
    return 1;
  }
  curl_global_init(CURL_GLOBAL_ALL);
  HttpOptions ho;
  ho.bind = o_.bind;
  ho.port = o_.port < 0 ? 61000 : o_.port;
  ho.tls_cert_file = o_.tls_cert;
  ho.tls_key_file = o_.tls_key;
  ho.tls_priorities = o_.tls_priorities;
  ho.per_address_limit = o_.per_address_limit;
  auto make_url = [&](int port) {
    std::string url = o_.public_url.empty()
                          ? std::string(o_.tls_cert.empty() ? "http://" : "https://") + o_.bind + ":" + std::to_string(port)
                          : o_.public_url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
  };
  // Known before the listener starts unless the port is picked by the system; requests
  // are turned away until it is set.
  if (ho.port != 0 || !o_.public_url.empty()) public_url_ = make_url(ho.port);
  auto admit = [this](HttpRequest& r, std::uint64_t* limit, HttpResponse* refusal) {
    return this->admit(r, limit, refusal);
  };
  http_.sink_ = batch_manager_sink;
  if (!http_.start(ho, [this](HttpRequest& r) { return handle(r); }, admit, &error)) {
    srv_log("%s", error.c_str());
    return 1;
  }
  if (public_url_.empty()) public_url_ = make_url(http_.port());
  BatchManagerConfig bc;
  bc.data_dir = o_.data_dir;
  bc.cluster_token = token_;
  bc.upload_cap = static_cast<std::uint64_t>(o_.batch_upload_cap);
  bc.user_quota = static_cast<std::uint64_t>(o_.batch_user_quota);
  if (!batch_manager_init(bc, &error)) {
    srv_log("%s", error.c_str());
    return 1;
  }
  lockout_init();
  ready_.store(true, std::memory_order_release);
  srv_log("manager listening on %s", public_url_.c_str());
  int ticks = 0;
  while (!g_stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (++ticks % kReaperTicks == 0) {
      reaper_tick();
      batch_manager_sweep();
      cache_prune();
    }
  }
  http_.stop();
  curl_global_cleanup();
  srv_log("manager stopped");
  return 0;
}

}  // namespace

int manager_main(const ServerOptions& o) {
  srv_enter_role("manager", on_signal);
  Manager m(o);
  return m.run();
}
