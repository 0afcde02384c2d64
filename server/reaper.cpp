// Lost nodes: found by the manager once a second, released in one Lua script each, so a
// node that comes back halfway, or a second manager, sees either all or none of it.
#include "reaper.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "batchstore.h"
#include "log.h"
#include "node.h"
#include "store.h"
#include "wire.h"

namespace {

// Life of a node's entry without a heartbeat (the node renews it every second).
constexpr long long kNodeTtlSeconds = 5;
// Redis must have been up this long before a missing entry means a lost node.
constexpr long long kStoreSettleSeconds = kNodeTtlSeconds + 1;
// A lost job's record serves its client's last requests, then goes (the client's kill
// removes it at once).
constexpr int kLostRecordSeconds = 600;
// A fence outlives any pause of a node that may still come back.
constexpr int kFenceSeconds = 7 * 24 * 3600;
// A job record whose start failed stays this long for the client's queue poll.
constexpr int kFailedRecordSeconds = 60;

constexpr int kNodeLostStatus = 10030;
constexpr const char* kNodeLostText = "Compute Server node lost";
constexpr int kRoutineErrorText = 15;
constexpr int kRoutineEnvFree = 2;

// Releases a node's claims if its entry is still missing: claimed jobs back to the queue,
// running ones lost (their workers ended), the node fenced. Batch jobs are left to the
// batch store, which counts their attempts. Returns nil when the node came back, else the ids of the jobs
// marked lost and of those requeued. With ARGV[4] 1 the node itself is starting: whatever
// its previous run held is released, and it needs no fence (it holds no process).
const char* kNodeLostScript = R"LUA(
if ARGV[4] ~= '1' then
  if redis.call('EXISTS', KEYS[1]) == 1 then return false end
  redis.call('SREM', KEYS[2], ARGV[1])
  redis.call('SET', KEYS[3], '1', 'EX', ARGV[3])
end
-- A lost job's workers have no one left to serve: they end in this same step, so a store
-- that fails right after cannot leave them running.
local function end_workers(id)
  local list = 'qrx:workers:' .. id
  -- Not a set: damaged, and an error here would leave the release half done.
  local ids = {}
  if redis.call('TYPE', list).ok == 'set' then ids = redis.call('SMEMBERS', list) end
  for _, w in ipairs(ids) do
    local wkey = 'qrx:job:' .. w
    if redis.call('HGET', wkey, 'parent') == id then
      redis.call('ZREM', KEYS[4], w)
      redis.call('DEL', wkey)
    end
  end
  redis.call('DEL', list)
end
local lost, requeued = {}, {}
local cursor = '0'
repeat
  local r = redis.call('SCAN', cursor, 'MATCH', 'qrx:job:*', 'COUNT', 500)
  cursor = r[1]
  for _, key in ipairs(r[2]) do
    if redis.call('TYPE', key).ok == 'hash' and redis.call('HGET', key, 'node') == ARGV[1]
        and redis.call('HGET', key, 'kind') ~= 'batch' then
      local state = redis.call('HGET', key, 'state')
      local id = string.sub(key, 9)
      if state == 'claimed' then
        redis.call('HSET', key, 'state', 'queued')
        redis.call('HDEL', key, 'node')
        redis.call('ZADD', KEYS[4], redis.call('HGET', key, 'score'), id)
        table.insert(requeued, id)
      elseif state == 'running' then
        redis.call('HSET', key, 'state', 'lost')
        redis.call('EXPIRE', key, ARGV[2])
        end_workers(id)
        table.insert(lost, id)
      end
    end
  end
until cursor == '0'
return {lost, requeued}
)LUA";

// A call of the client to a lost job (not one its job wait sends on its own): the open
// job routine is over for the client, and an error fetch awaits its reply when ARGV[1] is 1.
const char* kLostCallScript = R"LUA(
if redis.call('HGET', KEYS[1], 'state') ~= 'lost' then return 0 end
redis.call('HSET', KEYS[1], 'open', '0', 'text', ARGV[1])
return 1
)LUA";

// The client ended a lost job's session: nothing is left to answer. A worker leaves its
// parent's list (ARGV[1]: the job id).
const char* kLostEndScript = R"LUA(
if redis.call('HGET', KEYS[1], 'state') ~= 'lost' then return 0 end
local parent = redis.call('HGET', KEYS[1], 'parent')
redis.call('DEL', KEYS[1])
if parent then redis.call('SREM', 'qrx:workers:' .. parent, ARGV[1]) end
return 1
)LUA";

// Takes a lost job's awaiting error fetch.
const char* kLostTextScript = R"LUA(
if redis.call('HGET', KEYS[1], 'state') ~= 'lost' then return 0 end
if redis.call('HGET', KEYS[1], 'text') ~= '1' then return 0 end
redis.call('HSET', KEYS[1], 'text', '0')
return 1
)LUA";

// Seconds Redis has been up; -1 when it does not answer.
long long store_uptime() {
  Reply r = store_cmd({"INFO", "server"});
  if (!r.ok()) return -1;
  std::string info = r.str();
  const char* key = "uptime_in_seconds:";
  auto at = info.find(key);
  if (at == std::string::npos) return -1;
  return std::atoll(info.c_str() + at + std::strlen(key));
}

// False only when Redis answers that the node's entry is gone.
bool node_alive(const std::string& node) {
  Reply r = store_cmd({"EXISTS", "qrx:node:" + node});
  return !r.ok() || r.get()->type != REDIS_REPLY_INTEGER || r.integer() != 0;
}

// False when the store did not answer it all (the caller tries again).
bool release_node(const std::string& node, bool restarted) {
  Reply r = store_cmd({"EVAL", kNodeLostScript, "4", "qrx:node:" + node, "qrx:nodes", "qrx:fence:" + node, "qrx:queue",
                       node, std::to_string(kLostRecordSeconds), std::to_string(kFenceSeconds), restarted ? "1" : "0"});
  if (!r.ok()) return false;
  // The node is back: nothing to release.
  if (r.is_nil()) return true;
  if (r.get()->type != REDIS_REPLY_ARRAY || r.get()->elements != 2) return false;
  if (!restarted) srv_log("node %s lost: no heartbeat for %lld s", node.c_str(), kNodeTtlSeconds);
  redisReply* lost = r.get()->element[0];
  redisReply* requeued = r.get()->element[1];
  for (std::size_t i = 0; i < lost->elements; ++i) {
    std::string id(lost->element[i]->str, lost->element[i]->len);
    srv_log("job %s lost with node %s", id.c_str(), node.c_str());
  }
  for (std::size_t i = 0; i < requeued->elements; ++i)
    srv_log("job %.*s requeued: node %s is gone", static_cast<int>(requeued->element[i]->len), requeued->element[i]->str,
            node.c_str());
  // A lost node's batch jobs go back only while it stands fenced: once it has returned,
  // what it claims anew is its own. A starting node claims nothing before this is done.
  return batch_requeue_node_jobs(node, !restarted) >= 0;
}

// One pass over the job records: failed starts keep their record only for a while (set
// by the node; this mends one that missed it), and a holder that is neither registered
// nor alive (a node that vanished before it registered, a record from before) joins the
// nodes to release. alive caches the answer per node for the pass.
void scan_job_records(bool judge, std::map<std::string, bool>* alive, std::set<std::string>* lost) {
  std::string cursor = "0";
  do {
    Reply r = store_cmd({"SCAN", cursor, "MATCH", "qrx:job:*", "COUNT", "200"});
    if (!r.ok() || r.get()->type != REDIS_REPLY_ARRAY || r.get()->elements != 2) return;
    cursor.assign(r.get()->element[0]->str, r.get()->element[0]->len);
    redisReply* keys = r.get()->element[1];
    for (std::size_t i = 0; i < keys->elements; ++i) {
      std::string key(keys->element[i]->str, keys->element[i]->len);
      Reply f = store_cmd({"HMGET", key, "state", "node"});
      if (!f.ok() || f.get()->type != REDIS_REPLY_ARRAY || f.get()->elements != 2) continue;
      redisReply* st = f.get()->element[0];
      redisReply* nd = f.get()->element[1];
      if (st->type != REDIS_REPLY_STRING) continue;
      std::string state(st->str, st->len);
      if (state == "failed") {
        if (store_cmd({"TTL", key}).integer() == -1) store_cmd({"EXPIRE", key, std::to_string(kFailedRecordSeconds)});
        continue;
      }
      // A lost job keeps the name of its node for its client's answers; that node has
      // been released already.
      if (state == "lost") continue;
      if (!judge || nd->type != REDIS_REPLY_STRING || nd->len == 0) continue;
      std::string node(nd->str, nd->len);
      auto it = alive->find(node);
      if (it == alive->end()) it = alive->emplace(node, node_alive(node)).first;
      if (!it->second) lost->insert(node);
    }
  } while (cursor != "0");
}

HttpResponse octets(std::string body) {
  HttpResponse r;
  r.body = std::move(body);
  r.content_type = "application/octet-stream";
  return r;
}

}  // namespace

void reaper_tick() {
  const bool judge = store_uptime() >= kStoreSettleSeconds;
  std::map<std::string, bool> alive;
  std::set<std::string> lost;
  if (judge) {
    Reply r = store_cmd({"SMEMBERS", "qrx:nodes"});
    if (r.ok() && r.get()->type == REDIS_REPLY_ARRAY) {
      for (std::size_t i = 0; i < r.get()->elements; ++i) {
        std::string node(r.get()->element[i]->str, r.get()->element[i]->len);
        bool up = node_alive(node);
        alive[node] = up;
        if (!up) lost.insert(node);
      }
    }
  }
  scan_job_records(judge, &alive, &lost);
  // Redis may have restarted during the pass: its answers then judge nothing.
  if (lost.empty() || store_uptime() < kStoreSettleSeconds) return;
  for (const auto& node : lost) release_node(node, false);
}

bool reaper_release_restarted_node(const std::string& node) { return release_node(node, true); }

HttpResponse reaper_answer_lost(const HttpRequest& req, const std::string& id, const std::string& what) {
  const std::string key = "qrx:job:" + id;
  if (what != "worker") return http_error(503, kNodeLostText);
  if (req.method == "GET" && req.has_query("all")) {
    std::string open;
    int routine = store_hget(key, "open", &open) ? std::atoi(open.c_str()) : 0;
    // Until the client's next call, as a node keeps a final reply.
    if (routine > 0) return octets(wire_reply_int(routine, kNodeLostStatus));
    if (store_cmd({"EVAL", kLostTextScript, "1", key}).integer() == 1)
      return octets(wire_reply_text(kRoutineErrorText, kNodeLostText));
    return http_error(503, kNodeLostText);
  }
  if (req.method != "PUT") return http_error(503, kNodeLostText);
  // "cmd=N-label": the label is ignored.
  auto cmd = req.query.find("cmd");
  int routine = cmd == req.query.end() ? -1 : static_cast<int>(std::strtol(cmd->second.c_str(), nullptr, 10));
  auto sync = req.query.find("sync");
  bool is_sync = sync != req.query.end() && sync->second == "true";
  if (node_is_wait_request(routine)) {
    // Taken, so the job wait goes on to the final reply that tells what happened.
    return is_sync ? http_error(503, kNodeLostText) : octets("");
  }
  if (routine == kRoutineEnvFree) {
    if (store_cmd({"EVAL", kLostEndScript, "1", key, id}).integer() == 1) srv_log("job %s ended by its client", id.c_str());
    return http_error(503, kNodeLostText);
  }
  bool fetch = routine == kRoutineErrorText;
  store_cmd({"EVAL", kLostCallScript, "1", key, fetch && !is_sync ? "1" : "0"});
  if (!fetch) return http_error(503, kNodeLostText);
  return octets(is_sync ? wire_reply_text(kRoutineErrorText, kNodeLostText) : "");
}
