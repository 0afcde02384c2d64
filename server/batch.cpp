// The manager's batch routes, object store and upkeep (see batch.h and batchstore.h).
//
// Uploads go straight to disk through a body sink: objects/<sid>.part while it comes,
// renamed to objects/<sid> when whole. The user's quota is reserved in steps as bytes
// arrive, so concurrent uploads cannot pass it together; a refused upload drops its file,
// its reservation and its object.
#include "batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "auth.h"
#include "batchstore.h"
#include "json.h"
#include "lockout.h"
#include "log.h"
#include "store.h"
#include "tokens.h"

namespace {

BatchManagerConfig g_cfg;

constexpr const char* kAuthFailed = "Authentication failed";
constexpr std::size_t kNameMax = 255;
// Objects one batch may hold: its three inputs with room for retried uploads.
constexpr long long kMaxObjectsPerBatch = 64;
// Priorities beyond this are clamped so that the queue score stays exact (as for jobs).
constexpr long long kMaxPriority = 1000;
// The quota is reserved in steps of this many bytes while an upload comes in.
constexpr std::uint64_t kQuotaStep = 1 << 20;
// Results stay this long after the batch completed, records this long after any end.
constexpr long long kResultSeconds = 7LL * 86400;
constexpr long long kRecordSeconds = 30LL * 86400;
// The upkeep runs at most this often; a file with no record is left this long (an
// upload or delivery may be about to make one).
constexpr long long kSweepSeconds = 30;
constexpr long long kStrayFileSeconds = 3600;

std::string object_path(const std::string& sid) { return g_cfg.data_dir + "/objects/" + sid; }
std::string batch_key(const std::string& id) { return "qrx:batch:" + id; }
std::string object_key(const std::string& sid) { return "qrx:object:" + sid; }

bool ends_with(const std::string& s, const char* tail) {
  std::size_t n = std::strlen(tail);
  return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
}

// Object names: [A-Za-z0-9._-]{1,255} ending in one of the three input kinds.
bool name_valid(const std::string& name) {
  if (name.empty() || name.size() > kNameMax) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  return ends_with(name, ".mps.gz") || ends_with(name, ".prm.gz") || ends_with(name, ".attr.gz");
}

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  std::size_t i = 1;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// PUT /api/v1/storage/objects/<sid>/content, exactly.
bool is_upload(const std::string& method, const std::vector<std::string>& s) {
  return method == "PUT" && s.size() == 6 && s[0] == "api" && s[1] == "v1" && s[2] == "storage" &&
         s[3] == "objects" && s[5] == "content";
}

// PUT /internal/v1/batches/<id>/result, exactly.
bool is_delivery(const std::string& method, const std::vector<std::string>& s) {
  return method == "PUT" && s.size() == 5 && s[0] == "internal" && s[1] == "v1" && s[2] == "batches" &&
         s[4] == "result";
}

HttpResponse not_found(const char* what, const std::string& id) {
  return http_error(404, std::string(what) + " " + quote_id(id) + " not found");
}

HttpResponse no_content() {
  HttpResponse r;
  r.status = 204;
  return r;
}

// The user of the request's login token or API key. Counted: a failed check counts as a
// failed login of its account (lockout.h).
bool request_user(const HttpRequest& req, bool counted, std::string* user, HttpResponse* refusal) {
  std::string access = req.header("x-quorix-access-id");
  std::string jwt = req.header("x-quorix-jwt");
  const std::string account = access.empty() ? std::string() : "apikey:" + access;
  if (counted && !lockout_admit(account, req.client, refusal)) return false;
  bool ok = false;
  if (!access.empty()) {
    auto key = store_hgetall("qrx:apikey:" + access);
    ok = key.count("secret") && key.count("user") &&
         auth_equal(key["secret"], auth_digest(req.header("x-quorix-secret-key")));
    if (ok) *user = key["user"];
  } else if (!jwt.empty()) {
    const int live = token_user(jwt, user);
    if (live < 0) {
      *refusal = http_error(503, "Job store unavailable");
      return false;
    }
    ok = live == 1;
  }
  if (!ok && counted)
    lockout_failed(account, req.client, access.empty() ? jwt : req.header("x-quorix-secret-key"));
  if (!ok) *refusal = http_error(401, kAuthFailed);
  return ok;
}

bool cluster_peer(const HttpRequest& req) {
  return !g_cfg.cluster_token.empty() && auth_equal(req.header("x-quorix-cluster-token"), g_cfg.cluster_token);
}

// The cluster token checked as a password is: a client past its failures is refused
// before the check, so a refusal tells nothing of the token.
bool peer_admitted(const HttpRequest& req, HttpResponse* refusal) {
  if (!lockout_admit("cluster", req.client, refusal)) return false;
  if (!cluster_peer(req)) {
    lockout_failed("cluster", req.client, req.header("x-quorix-cluster-token"));
    *refusal = http_error(401, kAuthFailed);
    return false;
  }
  return true;
}

// The batch when it exists and is the user's; empty otherwise.
std::map<std::string, std::string> own_batch(const std::string& id, const std::string& user) {
  if (!batch_id_valid(id)) return {};
  auto b = store_hgetall(batch_key(id));
  if (b.empty() || b["user"] != user) return {};
  return b;
}

// The quota's count lives in the object records: a stored input counts its size, one
// being uploaded what it has reserved so far. Every change moves both in one script, so
// an upload cut short by a crash still gives its reservation back with its object.

// Reserves bytes for an upload. KEYS: usage, object. ARGV: bytes, quota. The new usage;
// -1 past the quota; -2 when the object is gone.
const char* kReserveScript = R"LUA(
if redis.call('HGET', KEYS[2], 'state') ~= 'new' then return -2 end
local n = redis.call('INCRBY', KEYS[1], ARGV[1])
if n > tonumber(ARGV[2]) then
  redis.call('DECRBY', KEYS[1], ARGV[1])
  return -1
end
redis.call('HINCRBY', KEYS[2], 'reserved', ARGV[1])
return n
)LUA";

// Gives an unfinished upload's reservation back. KEYS: usage, object.
const char* kReleaseScript = R"LUA(
if redis.call('HGET', KEYS[2], 'state') ~= 'new' then return 0 end
local r = tonumber(redis.call('HGET', KEYS[2], 'reserved') or '0')
if r > 0 then redis.call('DECRBY', KEYS[1], r) end
redis.call('HSET', KEYS[2], 'reserved', '0')
return 1
)LUA";

// Marks an uploaded object whole: its reservation becomes its size. 0 when it was
// removed meanwhile. KEYS: usage, object. ARGV: size.
const char* kObjectReadyScript = R"LUA(
if redis.call('HGET', KEYS[2], 'state') ~= 'new' then return 0 end
local r = tonumber(redis.call('HGET', KEYS[2], 'reserved') or '0')
redis.call('DECRBY', KEYS[1], r - tonumber(ARGV[1]))
redis.call('HSET', KEYS[2], 'state', 'ready', 'size', ARGV[1], 'reserved', '0')
return 1
)LUA";

// Deletes an object's record and takes what it counted off its owner's usage.
// KEYS: object. ARGV: store id.
const char* kRemoveObjectScript = R"LUA(
local o = redis.call('HMGET', KEYS[1], 'state', 'size', 'reserved', 'user', 'batch')
if not o[1] then return 0 end
local back = 0
if o[1] == 'ready' then back = tonumber(o[2] or '0') elseif o[1] == 'new' then back = tonumber(o[3] or '0') end
if back > 0 and o[4] then redis.call('DECRBY', 'qrx:usage:' .. o[4], back) end
redis.call('DEL', KEYS[1])
if o[5] then redis.call('SREM', 'qrx:batch:' .. o[5] .. ':store', ARGV[1]) end
return 1
)LUA";

// A new object of a batch that still takes objects, record and membership together.
// KEYS: batch, store set, object. ARGV: user, batch id, name, store id, most objects.
// -1 the batch is full; -2 it takes no more objects.
const char* kCreateObjectScript = R"LUA(
local b = redis.call('HMGET', KEYS[1], 'user', 'status', 'discarded')
if b[1] ~= ARGV[1] or b[2] ~= '1' or b[3] == '1' then return -2 end
if redis.call('SCARD', KEYS[2]) >= tonumber(ARGV[5]) then return -1 end
redis.call('HSET', KEYS[3], 'user', ARGV[1], 'batch', ARGV[2], 'name', ARGV[3], 'size', '0', 'state', 'new')
redis.call('SADD', KEYS[2], ARGV[4])
return 1
)LUA";

// Removes an object: record, file, and its bytes from its owner's usage.
void remove_object(const std::string& sid) {
  if (!batch_id_valid(sid)) return;
  store_cmd({"EVAL", kRemoveObjectScript, "1", object_key(sid), sid});
  ::unlink(object_path(sid).c_str());
  ::unlink((object_path(sid) + ".part").c_str());
}

HttpResponse send_file(const std::string& sid) {
  int fd = ::open(object_path(sid).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return not_found("Object", sid);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return http_error(500, "Unable to read object " + quote_id(sid));
  }
  HttpResponse r;
  r.status = 200;
  r.content_type = "application/octet-stream";
  r.file_fd = fd;
  r.file_size = static_cast<std::uint64_t>(st.st_size);
  return r;
}

// The body of an upload or a delivery, written to objects/<sid>.part; commit() makes it
// objects/<sid>. Anything else (a refusal, an aborted request) drops the file and gives
// back the quota it reserved.
class ObjectSink : public HttpBodySink {
 public:
  ObjectSink(std::string sid, std::string quota_user, bool drop_object_on_refusal)
      : sid_(std::move(sid)), user_(std::move(quota_user)), drop_object_(drop_object_on_refusal) {}
  ~ObjectSink() override { abandon(); }

  void refuse(int status, const std::string& text) {
    refusal = http_error(status, text);
    failed_ = true;
  }
  bool open() {
    std::string part = object_path(sid_) + ".part";
    fd_ = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Only a file this sink made is its to remove: another upload's stays.
    if (fd_ >= 0) part_ = part;
    if (fd_ < 0) {
      refuse(errno == EEXIST ? 409 : 507, errno == EEXIST ? "Object " + sid_ + " is being uploaded"
                                                           : "Unable to store object " + sid_);
      return false;
    }
    return true;
  }
  bool write(const char* data, std::size_t n) override {
    if (failed_ || fd_ < 0) return false;
    if (size_ + n > g_cfg.upload_cap) {
      refuse(413, "Object exceeds the upload limit of " + std::to_string(g_cfg.upload_cap) + " bytes");
      drop();
      return false;
    }
    if (!user_.empty() && size_ + n > reserved_ && !reserve(size_ + n - reserved_)) {
      drop();
      return false;
    }
    while (n > 0) {
      ssize_t w = ::write(fd_, data, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        refuse(507, "Unable to store object " + sid_);
        drop();
        return false;
      }
      data += w;
      n -= static_cast<std::size_t>(w);
      size_ += static_cast<std::uint64_t>(w);
    }
    return true;
  }
  bool failed() const { return failed_; }
  const std::string& user() const { return user_; }
  // Adds at least need bytes to the user's usage: a whole step where the quota has room
  // for it, else just what is needed; false (and the refusal) past the quota.
  bool reserve(std::uint64_t need) {
    for (std::uint64_t ask : {std::max(need, kQuotaStep), need}) {
      Reply r = store_cmd({"EVAL", kReserveScript, "2", "qrx:usage:" + user_, object_key(sid_), std::to_string(ask),
                           std::to_string(g_cfg.user_quota)});
      if (!r.ok()) {
        refuse(503, "Job store unavailable");
        return false;
      }
      if (r.integer() == -2) {
        refuse(404, "Object " + sid_ + " not found");
        return false;
      }
      if (r.integer() >= 0) {
        reserved_ += ask;
        return true;
      }
    }
    refuse(413, "Storage quota exceeded");
    return false;
  }
  std::uint64_t size() const { return size_; }
  const std::string& sid() const { return sid_; }
  // Makes the file the object's; false (and the file dropped) when that fails.
  bool commit() {
    if (failed_ || fd_ < 0) return false;
    bool ok = ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (!ok || ::rename(part_.c_str(), object_path(sid_).c_str()) != 0) {
      refuse(507, "Unable to store object " + sid_);
      abandon();
      return false;
    }
    reserved_ = 0;  // the object's record settles it (kObjectReadyScript)
    committed_ = true;
    return true;
  }

 private:
  // An over-limit upload loses its object as well.
  void drop() {
    abandon();
    if (drop_object_) remove_object(sid_);
  }
  void abandon() {
    if (committed_) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!part_.empty()) ::unlink(part_.c_str());
    part_.clear();
    if (!user_.empty() && reserved_ > 0)
      store_cmd({"EVAL", kReleaseScript, "2", "qrx:usage:" + user_, object_key(sid_)});
    reserved_ = 0;
  }

  std::string sid_, user_, part_;
  bool drop_object_;
  int fd_ = -1;
  std::uint64_t size_ = 0, reserved_ = 0;
  bool failed_ = false, committed_ = false;
};

// ---- state changes -------------------------------------------------------------------

// Submit or retry. KEYS: batch, job, queue. ARGV: user, statuses allowed, job id, score,
// priority, batch id. -1 not the user's; -2 discarded; -3 not in an allowed status.
const char* kSubmitScript = R"LUA(
local b = redis.call('HMGET', KEYS[1], 'user', 'status', 'discarded')
if b[1] ~= ARGV[1] then return -1 end
if b[3] == '1' then return -2 end
if not string.find(ARGV[2], b[2], 1, true) then return -3 end
redis.call('HSET', KEYS[2], 'kind', 'batch', 'batch', ARGV[6], 'state', 'queued', 'attempt', '0',
           'priority', ARGV[5], 'score', ARGV[4])
redis.call('ZADD', KEYS[3], ARGV[4], ARGV[3])
redis.call('HSET', KEYS[1], 'status', '2', 'job', ARGV[3], 'errorCode', '0', 'errorMsg', '')
redis.call('HDEL', KEYS[1], 'finished', 'attempt', 'node', 'result')
return 1
)LUA";

// Abort: a queued job leaves the queue, a running one loses its record (its node ends the
// process when it sees that). KEYS: batch, queue. ARGV: user, now.
const char* kAbortScript = R"LUA(
local b = redis.call('HMGET', KEYS[1], 'user', 'status', 'job')
if b[1] ~= ARGV[1] then return -1 end
if b[2] ~= '1' and b[2] ~= '2' then return -3 end
if b[2] == '2' and b[3] then
  redis.call('ZREM', KEYS[2], b[3])
  redis.call('DEL', 'qrx:job:' .. b[3])
end
redis.call('HSET', KEYS[1], 'status', '3', 'errorCode', '0', 'errorMsg', '', 'finished', ARGV[2])
return 1
)LUA";

// Discard: a batch in processing is aborted first; the store ids to delete come back.
// KEYS: batch, objects, store set, queue. ARGV: user, now.
const char* kDiscardScript = R"LUA(
local b = redis.call('HMGET', KEYS[1], 'user', 'status', 'job', 'finished')
if b[1] ~= ARGV[1] then return -1 end
if b[2] == '2' then
  if b[3] then
    redis.call('ZREM', KEYS[4], b[3])
    redis.call('DEL', 'qrx:job:' .. b[3])
  end
  redis.call('HSET', KEYS[1], 'status', '3')
end
if not b[4] or b[2] == '2' then redis.call('HSET', KEYS[1], 'finished', ARGV[2]) end
redis.call('HSET', KEYS[1], 'discarded', '1')
redis.call('HDEL', KEYS[1], 'result')
local sids = redis.call('SMEMBERS', KEYS[3])
redis.call('DEL', KEYS[2], KEYS[3])
return sids
)LUA";

// Completion by the holder of the current attempt. KEYS: job. ARGV: job id, attempt,
// node, result store id, now.
const char* kCompleteScript = R"LUA(
local j = redis.call('HMGET', KEYS[1], 'kind', 'attempt', 'node', 'batch', 'state')
if j[1] ~= 'batch' or j[2] ~= ARGV[2] or j[3] ~= ARGV[3] or j[5] ~= 'running' then return 0 end
local b = 'qrx:batch:' .. j[4]
if redis.call('HGET', b, 'job') ~= ARGV[1] or redis.call('HGET', b, 'status') ~= '2' then return 0 end
redis.call('DEL', KEYS[1])
redis.call('HSET', b, 'status', '5', 'errorCode', '0', 'errorMsg', '', 'result', ARGV[4], 'finished', ARGV[5],
           'attempt', j[2], 'node', j[3])
redis.call('SADD', b .. ':store', ARGV[4])
return 1
)LUA";

// A batch in processing whose job record is gone (lost with a store that was restored
// from an older state) is queued again under a new job id: the attempts counted under
// the old id are lost with its record, and a node still holding an (attempt, node) pair
// of the old id must never match the new record. KEYS: batch, queue. ARGV: score, old
// job id, new job id.
const char* kRequeueOrphanScript = R"LUA(
local b = redis.call('HMGET', KEYS[1], 'status', 'job', 'priority')
if b[1] ~= '2' or b[2] ~= ARGV[2] then return 0 end
if redis.call('EXISTS', 'qrx:job:' .. b[2]) == 1 then return 0 end
redis.call('HSET', 'qrx:job:' .. ARGV[3], 'kind', 'batch', 'batch', string.sub(KEYS[1], 11), 'state', 'queued',
           'attempt', '0', 'priority', b[3] or '0', 'score', ARGV[1])
redis.call('ZADD', KEYS[2], ARGV[1], ARGV[3])
redis.call('HSET', KEYS[1], 'job', ARGV[3])
return 1
)LUA";

// The queue score of a batch job: higher priority first, then arrival (as for jobs).
std::string queue_score(long long priority) {
  long long seq = store_cmd({"INCR", "qrx:seq"}).integer();
  double score = static_cast<double>((kMaxPriority - priority) * 1000000000000LL + seq);
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", score);
  return text;
}

// ---- routes --------------------------------------------------------------------------

HttpResponse create_batch(HttpRequest& req, const std::string& user) {
  JsonDoc doc;
  std::string error;
  if (!doc.parse(req.body, &error)) return http_error(400, error);
  std::int64_t priority = 0;
  doc.get_int("priority", &priority);
  priority = std::max(-kMaxPriority, std::min(kMaxPriority, static_cast<long long>(priority)));
  std::string host, app;
  doc.get_string("hostname", &host);
  doc.get_string("appName", &app);
  std::string id = auth_random_hex(16);
  Reply h = store_cmd({"HSET", batch_key(id), "user", user, "status", std::to_string(kBatchCreated), "errorCode", "0",
                       "errorMsg", "", "discarded", "0", "priority", std::to_string(priority), "created",
                       std::to_string(batch_now()), "host", host.substr(0, 255), "app", app.substr(0, 255)});
  if (!h.ok()) return http_error(503, "Job store unavailable");
  srv_log("batch %s created by %s", id.c_str(), log_printable(user).c_str());
  return http_json(201, JsonWriter().str("id", id).done());
}

// A text as a JSON string whose escaped form stays within a client's 512-character field.
std::string fitted_quote(std::string text) {
  constexpr std::size_t kFieldMax = 500;
  std::string q = json_quote(text);
  while (q.size() > kFieldMax + 2 && !text.empty()) {
    text.resize(text.size() > 16 ? text.size() - 16 : 0);
    q = json_quote(text);
  }
  return q;
}

std::string describe(const std::string& id, std::map<std::string, std::string>& b) {
  bool discarded = b["discarded"] == "1";
  std::string out = "{\"id\": " + json_quote(id) + ", \"status\": " + std::to_string(std::atoi(b["status"].c_str())) +
                    ", \"errorCode\": " + std::to_string(std::atoi(b["errorCode"].c_str())) +
                    ", \"errorMsg\": " + fitted_quote(b["errorMsg"]) +
                    ", \"discarded\": " + (discarded ? "true" : "false") + ", \"jobs\": [";
  if (!b["job"].empty()) {
    std::string attempt = b["attempt"], node = b["node"];
    if (b["status"] == "2") {
      auto j = store_hgetall("qrx:job:" + b["job"]);
      attempt = j["attempt"];
      node = j["node"];
    }
    out += "{\"jobId\": " + json_quote(b["job"]);
    if (!attempt.empty()) out += ", \"attempt\": " + std::to_string(std::atoi(attempt.c_str()));
    if (!node.empty()) out += ", \"node\": " + json_quote(node);
    if (!b["result"].empty() && !discarded) out += ", \"output\": {\"storeId\": " + json_quote(b["result"]) + "}";
    out += "}";
  }
  return out + "]}";
}

HttpResponse get_batch(const std::string& id, const std::string& user) {
  auto b = own_batch(id, user);
  if (b.empty()) return not_found("Batch", id);
  return http_json(200, describe(id, b));
}

HttpResponse attach(HttpRequest& req, const std::string& id, const std::string& user) {
  auto b = own_batch(id, user);
  if (b.empty()) return not_found("Batch", id);
  JsonDoc doc;
  std::string error, sid, name;
  if (!doc.parse(req.body, &error)) return http_error(400, error);
  if (!doc.get_string("storeId", &sid) || !doc.get_string("name", &name))
    return http_error(400, "Attach needs a storeId and a name");
  if (!name_valid(name)) return http_error(400, "Invalid object name");
  auto o = batch_id_valid(sid) ? store_hgetall(object_key(sid)) : std::map<std::string, std::string>{};
  // Only an object of this very batch: another batch's (even the user's own) is not there.
  if (o.empty() || o["user"] != user || o["batch"] != id) return not_found("Object", sid);
  if (b["discarded"] == "1" || b["status"] != std::to_string(kBatchCreated))
    return http_error(409, "Batch " + quote_id(id) + " takes no more objects");
  if (o["state"] != "ready") return http_error(409, "Object " + quote_id(sid) + " has not been uploaded");
  if (!store_cmd({"HSET", batch_key(id) + ":objects", name, sid}).ok()) return http_error(503, "Job store unavailable");
  return no_content();
}

HttpResponse submit(HttpRequest& req, const std::string& id, const std::string& user) {
  bool retry = req.query.count("retry") && req.query["retry"] == "true";
  auto b = own_batch(id, user);
  if (b.empty()) return not_found("Batch", id);
  auto objects = store_hgetall(batch_key(id) + ":objects");
  bool model = false;
  for (auto& [name, sid] : objects) model = model || ends_with(name, ".mps.gz");
  if (!model) return http_error(409, "Batch " + quote_id(id) + " has no model attached");
  std::string job = auth_random_hex(16);
  long long priority = std::atoll(b["priority"].c_str());
  std::string score_text = queue_score(priority);
  Reply r = store_cmd({"EVAL", kSubmitScript, "3", batch_key(id), "qrx:job:" + job, "qrx:queue", user,
                       retry ? "34" : "1", job, score_text, std::to_string(priority), id});
  if (!r.ok()) return http_error(503, "Job store unavailable");
  if (r.integer() == -1) return not_found("Batch", id);
  if (r.integer() == -2) return http_error(409, "Batch " + quote_id(id) + " was discarded");
  if (r.integer() != 1)
    return http_error(409, retry ? "Only an aborted or failed batch can be retried"
                                 : "Batch " + id + " was submitted already");
  srv_log("batch %s %s as job %s", id.c_str(), retry ? "retried" : "submitted", job.c_str());
  return no_content();
}

HttpResponse abort_batch(const std::string& id, const std::string& user) {
  if (!batch_id_valid(id)) return not_found("Batch", id);
  Reply r = store_cmd({"EVAL", kAbortScript, "2", batch_key(id), "qrx:queue", user, std::to_string(batch_now())});
  if (!r.ok()) return http_error(503, "Job store unavailable");
  if (r.integer() == -1) return not_found("Batch", id);
  if (r.integer() != 1) return http_error(409, "Batch " + quote_id(id) + " is not being processed");
  srv_log("batch %s aborted", id.c_str());
  return no_content();
}

HttpResponse discard(const std::string& id, const std::string& user) {
  if (!batch_id_valid(id)) return not_found("Batch", id);
  std::string k = batch_key(id);
  Reply r = store_cmd({"EVAL", kDiscardScript, "4", k, k + ":objects", k + ":store", "qrx:queue", user,
                       std::to_string(batch_now())});
  if (!r.ok()) return http_error(503, "Job store unavailable");
  if (r.get()->type == REDIS_REPLY_INTEGER) return not_found("Batch", id);
  if (r.get()->type == REDIS_REPLY_ARRAY)
    for (std::size_t i = 0; i < r.get()->elements; ++i)
      remove_object(std::string(r.get()->element[i]->str, r.get()->element[i]->len));
  srv_log("batch %s discarded", id.c_str());
  return no_content();
}

HttpResponse create_object(HttpRequest& req, const std::string& user) {
  JsonDoc doc;
  std::string error, container, name;
  if (!doc.parse(req.body, &error)) return http_error(400, error);
  if (!doc.get_string("container", &container) || !doc.get_string("name", &name))
    return http_error(400, "An object needs a container and a name");
  if (!name_valid(name)) return http_error(400, "Invalid object name");
  const std::string prefix = "batches/";
  std::string id = container.rfind(prefix, 0) == 0 ? container.substr(prefix.size()) : "";
  auto b = own_batch(id, user);
  if (b.empty()) return not_found("Container", container);
  if (b["discarded"] == "1" || b["status"] != std::to_string(kBatchCreated))
    return http_error(409, "Batch " + quote_id(id) + " takes no more objects");
  std::string sid = auth_random_hex(16);
  Reply h = store_cmd({"EVAL", kCreateObjectScript, "3", batch_key(id), batch_key(id) + ":store", object_key(sid),
                       user, id, name, sid, std::to_string(kMaxObjectsPerBatch)});
  if (!h.ok()) return http_error(503, "Job store unavailable");
  if (h.integer() == -1) return http_error(409, "Batch " + quote_id(id) + " holds the most objects it may");
  if (h.integer() != 1) return http_error(409, "Batch " + quote_id(id) + " takes no more objects");
  return http_json(201, JsonWriter().str("id", sid).done());
}

HttpResponse upload_done(HttpRequest& req, const std::string& sid) {
  auto* sink = static_cast<ObjectSink*>(req.sink);
  if (!sink) return http_error(500, "Upload without a sink");
  if (sink->failed()) return sink->refusal;
  if (!sink->commit()) return sink->refusal;
  Reply r = store_cmd({"EVAL", kObjectReadyScript, "2", "qrx:usage:" + sink->user(), object_key(sid),
                       std::to_string(sink->size())});
  if (r.integer() != 1) {
    // Removed (discarded) while it came in; its reservation went with its record.
    remove_object(sid);
    return not_found("Object", sid);
  }
  return no_content();
}

HttpResponse download(const std::string& sid, const std::string& user) {
  auto o = batch_id_valid(sid) ? store_hgetall(object_key(sid)) : std::map<std::string, std::string>{};
  if (o.empty() || o["user"] != user) return not_found("Object", sid);
  if (o["state"] != "ready" && o["state"] != "result") return http_error(409, "Object " + quote_id(sid) + " has no content");
  return send_file(sid);
}

// A hash read whole; false when the store did not answer (an absent key reads empty).
bool read_hash(const std::string& key, std::map<std::string, std::string>* out) {
  Reply r = store_cmd({"HGETALL", key});
  if (!r.ok() || r.get()->type != REDIS_REPLY_ARRAY) return false;
  for (std::size_t i = 0; i + 1 < r.get()->elements; i += 2)
    (*out)[std::string(r.get()->element[i]->str, r.get()->element[i]->len)] =
        std::string(r.get()->element[i + 1]->str, r.get()->element[i + 1]->len);
  return true;
}

enum class Held { Yes, No, StoreDown };

// Whether the job named by a node's query is held by (attempt, node) and running. A
// store that does not answer says neither: the node must not take that for a loss.
Held held_job(const HttpRequest& req, std::map<std::string, std::string>* job) {
  auto q = [&](const char* k) {
    auto it = req.query.find(k);
    return it == req.query.end() ? std::string() : it->second;
  };
  std::string id = q("job");
  if (!batch_id_valid(id)) return Held::No;
  if (!read_hash("qrx:job:" + id, job)) return Held::StoreDown;
  (*job)["id"] = id;
  bool held = (*job)["kind"] == "batch" && (*job)["attempt"] == q("attempt") && (*job)["node"] == q("node") &&
              (*job)["state"] == "running";
  return held ? Held::Yes : Held::No;
}

HttpResponse not_held(Held h) {
  return h == Held::StoreDown ? http_error(503, "Job store unavailable") : http_error(409, "Batch job not held");
}

HttpResponse internal_fetch(const HttpRequest& req, const std::string& sid) {
  std::map<std::string, std::string> job;
  if (Held h = held_job(req, &job); h != Held::Yes) return not_held(h);
  std::map<std::string, std::string> o;
  if (batch_id_valid(sid) && !read_hash(object_key(sid), &o)) return http_error(503, "Job store unavailable");
  if (o.empty() || o["batch"] != job["batch"] || o["state"] != "ready") return not_found("Object", sid);
  return send_file(sid);
}

HttpResponse internal_deliver(HttpRequest& req, const std::string& id) {
  auto* sink = static_cast<ObjectSink*>(req.sink);
  if (!sink) return http_error(500, "Delivery without a sink");
  if (sink->failed()) return sink->refusal;
  std::map<std::string, std::string> job;
  if (Held h = held_job(req, &job); h != Held::Yes) return not_held(h);
  if (job["batch"] != id) return http_error(409, "Batch job not held");
  auto b = store_hgetall(batch_key(id));
  if (!sink->commit()) return sink->refusal;
  const std::string& sid = sink->sid();
  store_cmd({"HSET", object_key(sid), "user", b["user"], "batch", id, "name", kBatchResultName, "size",
             std::to_string(sink->size()), "state", "result"});
  Reply r = store_cmd({"EVAL", kCompleteScript, "1", "qrx:job:" + job["id"], job["id"], job["attempt"], job["node"],
                       sid, std::to_string(batch_now())});
  if (!r.ok()) {
    // Not known to be lost: the node delivers again.
    remove_object(sid);
    return http_error(503, "Job store unavailable");
  }
  if (r.integer() != 1) {
    // Only the current attempt's holder completes a batch.
    remove_object(sid);
    return http_error(409, "Batch job not held");
  }
  srv_log("batch %s completed on node %s (attempt %s)", id.c_str(), job["node"].c_str(), job["attempt"].c_str());
  return no_content();
}

// Deletes a batch record with everything it owns.
void remove_batch(const std::string& id) {
  std::string k = batch_key(id);
  Reply r = store_cmd({"SMEMBERS", k + ":store"});
  if (r.ok() && r.get()->type == REDIS_REPLY_ARRAY)
    for (std::size_t i = 0; i < r.get()->elements; ++i)
      remove_object(std::string(r.get()->element[i]->str, r.get()->element[i]->len));
  store_cmd({"DEL", k, k + ":objects", k + ":store"});
}

}  // namespace

bool batch_manager_init(const BatchManagerConfig& config, std::string* error) {
  g_cfg = config;
  std::string dir = g_cfg.data_dir + "/objects";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "Unable to make the object directory " + dir;
    return false;
  }
  ::chmod(dir.c_str(), 0700);
  return true;
}

bool batch_manager_owns(const std::string& path) {
  return path.rfind("/api/v1/batches", 0) == 0 || path.rfind("/api/v1/storage/", 0) == 0 ||
         path.rfind("/internal/v1/", 0) == 0;
}

bool batch_manager_admit(HttpRequest& req, std::uint64_t* limit, HttpResponse* refusal) {
  *limit = kJsonMaxBytes;
  req.sink_admitted = false;
  req.admitted_user.clear();
  auto s = split_path(req.path);
  // PUT /api/v1/storage/objects/<sid>/content
  if (is_upload(req.method, s)) {
    std::string user;
    if (!request_user(req, true, &user, refusal)) return false;
    auto o = batch_id_valid(s[4]) ? store_hgetall(object_key(s[4])) : std::map<std::string, std::string>{};
    if (o.empty() || o["user"] != user) {
      *refusal = not_found("Object", s[4]);
      return false;
    }
    if (o["state"] != "new") {
      *refusal = http_error(409, "Object " + quote_id(s[4]) + " has been uploaded already");
      return false;
    }
    std::string length = req.header("content-length");
    if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > g_cfg.upload_cap) {
      // Known too large before a byte of it: refused, and the object with it.
      remove_object(s[4]);
      *refusal = http_error(413, "Object exceeds the upload limit of " + std::to_string(g_cfg.upload_cap) + " bytes");
      return false;
    }
    *limit = g_cfg.upload_cap;
    req.sink_admitted = true;
    req.admitted_user = user;
    return true;
  }
  // PUT /internal/v1/batches/<id>/result
  if (is_delivery(req.method, s)) {
    if (!peer_admitted(req, refusal)) return false;
    std::map<std::string, std::string> job;
    Held h = held_job(req, &job);
    if (h == Held::StoreDown) {
      *refusal = http_error(503, "Job store unavailable");
      return false;
    }
    if (h != Held::Yes || job["batch"] != s[3]) {
      *refusal = http_error(409, "Batch job not held");
      return false;
    }
    *limit = g_cfg.upload_cap;
    req.sink_admitted = true;
    return true;
  }
  return true;
}

std::unique_ptr<HttpBodySink> batch_manager_sink(const HttpRequest& req) {
  if (!req.sink_admitted) return nullptr;
  auto s = split_path(req.path);
  if (is_upload(req.method, s) && !req.admitted_user.empty()) {
    auto sink = std::make_unique<ObjectSink>(s[4], req.admitted_user, true);
    sink->open();
    return sink;
  }
  if (is_delivery(req.method, s)) {
    auto sink = std::make_unique<ObjectSink>(auth_random_hex(16), "", false);
    sink->open();
    return sink;
  }
  return nullptr;
}

HttpResponse batch_manager_handle(HttpRequest& req) {
  auto s = split_path(req.path);
  if (s.size() < 3) return http_error(404, "Not found");
  if (s[0] == "internal") {
    if (s[1] != "v1") return http_error(404, "Not found");
    HttpResponse refusal;
    // A delivery was admitted with its token already.
    if (!req.sink_admitted && !peer_admitted(req, &refusal)) return refusal;
    if (req.method == "GET" && s.size() == 5 && s[2] == "objects" && s[4] == "content")
      return internal_fetch(req, s[3]);
    if (is_delivery(req.method, s)) return internal_deliver(req, s[3]);
    return http_error(404, "Not found");
  }
  if (s[0] != "api" || s[1] != "v1") return http_error(404, "Not found");
  std::string user;
  HttpResponse refusal;
  // The upload's credentials were checked when it was admitted.
  if (is_upload(req.method, s)) return upload_done(req, s[4]);
  if (!request_user(req, true, &user, &refusal)) return refusal;
  if (s[2] == "batches") {
    if (s.size() == 3 && req.method == "POST") return create_batch(req, user);
    if (s.size() == 4 && req.method == "GET") return get_batch(s[3], user);
    if (s.size() == 5 && s[4] == "objects" && req.method == "POST") return attach(req, s[3], user);
    if (s.size() == 5 && s[4] == "processing" && req.method == "POST") return submit(req, s[3], user);
    if (s.size() == 5 && s[4] == "processing" && req.method == "DELETE") return abort_batch(s[3], user);
    if (s.size() == 5 && s[4] == "content" && req.method == "DELETE") return discard(s[3], user);
    // Whatever else a batch id turns into (a dot segment, a query) names no batch.
    return http_error(404, "Not found");
  }
  if (s[2] == "storage" && s.size() >= 4 && s[3] == "objects") {
    if (s.size() == 4 && req.method == "POST") return create_object(req, user);
    if (s.size() == 6 && s[5] == "content" && req.method == "GET") return download(s[4], user);
  }
  return http_error(404, "Not found");
}

void batch_manager_sweep() {
  static long long last = 0;
  long long now = batch_now();
  if (now - last < kSweepSeconds) return;
  last = now;
  std::string cursor = "0";
  do {
    Reply r = store_cmd({"SCAN", cursor, "MATCH", "qrx:batch:*", "COUNT", "200"});
    if (!r.ok() || r.get()->type != REDIS_REPLY_ARRAY || r.get()->elements != 2) return;
    cursor.assign(r.get()->element[0]->str, r.get()->element[0]->len);
    redisReply* keys = r.get()->element[1];
    for (std::size_t i = 0; i < keys->elements; ++i) {
      std::string key(keys->element[i]->str, keys->element[i]->len);
      std::string id = key.substr(10);
      if (!batch_id_valid(id)) continue;  // the :objects and :store keys
      auto b = store_hgetall(key);
      if (b["status"] == std::to_string(kBatchSubmitted)) {
        Reply e = store_cmd({"EXISTS", "qrx:job:" + b["job"]});
        if (e.ok() && e.integer() == 0 && !b["job"].empty()) {
          std::string fresh = auth_random_hex(16);
          if (store_cmd({"EVAL", kRequeueOrphanScript, "2", key, "qrx:queue",
                         queue_score(std::atoll(b["priority"].c_str())), b["job"], fresh}).integer() == 1)
            srv_log("batch %s: its lost job %s queued again as %s", id.c_str(), b["job"].c_str(), fresh.c_str());
        }
        continue;
      }
      // A batch never submitted ages from its creation.
      const std::string& since = b["finished"].empty() ? b["created"] : b["finished"];
      if (since.empty()) continue;
      long long age = now - std::atoll(since.c_str());
      if (age > kRecordSeconds) {
        remove_batch(id);
        srv_log("batch %s expired", id.c_str());
      } else if (age > kResultSeconds && !b["result"].empty()) {
        remove_object(b["result"]);
        store_cmd({"HDEL", key, "result"});
        store_cmd({"HSET", key, "discarded", "1"});
      }
    }
  } while (cursor != "0");
  // Files that no record names any longer (a crash between the two).
  std::string dir = g_cfg.data_dir + "/objects";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> stray, cut_short;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    bool part = ends_with(name, ".part");
    std::string sid = part ? name.substr(0, name.size() - 5) : name;
    if (!batch_id_valid(sid)) continue;
    struct stat st {};
    if (::stat((dir + "/" + name).c_str(), &st) != 0 || now - st.st_mtime < kStrayFileSeconds) continue;
    Reply r = store_cmd({"EXISTS", object_key(sid)});
    if (!r.ok()) continue;
    if (r.integer() == 0) stray.push_back(name);
    // A partial file nobody wrote to for this long is an upload cut short (a live one
    // writes far more often than the connection timeout): the object takes a new upload.
    else if (part) cut_short.push_back(sid);
  }
  ::closedir(d);
  for (auto& name : stray) ::unlink((dir + "/" + name).c_str());
  for (auto& sid : cut_short) {
    std::string user;
    if (!store_hget(object_key(sid), "user", &user)) continue;
    Reply r = store_cmd({"EVAL", kReleaseScript, "2", "qrx:usage:" + user, object_key(sid)});
    // Its reservation goes back while it is still new; a finished object's leftover
    // partial file is nobody's.
    if (r.ok()) {
      ::unlink((object_path(sid) + ".part").c_str());
      srv_log("object %s: upload cut short, its partial file removed", sid.c_str());
    }
  }
}
