// Batch state changes shared by manager and nodes.
#include "batchstore.h"

#include <ctime>

#include "log.h"
#include "store.h"

namespace {

// Fails the batch of a job held by (attempt, node). KEYS: job. ARGV: job id, attempt,
// node, code, text, now.
const char* kFailScript = R"LUA(
local j = redis.call('HMGET', KEYS[1], 'kind', 'attempt', 'node', 'batch')
if j[1] ~= 'batch' or j[2] ~= ARGV[2] or j[3] ~= ARGV[3] then return 0 end
redis.call('DEL', KEYS[1])
local b = 'qrx:batch:' .. j[4]
if redis.call('HGET', b, 'job') ~= ARGV[1] or redis.call('HGET', b, 'status') ~= '2' then return 0 end
redis.call('HSET', b, 'status', '4', 'errorCode', ARGV[4], 'errorMsg', ARGV[5], 'finished', ARGV[6])
return 1
)LUA";

// Claimed -> running, fenced. Running already counts as done: a start whose answer was
// lost is asked again. KEYS: job. ARGV: attempt, node.
const char* kStartScript = R"LUA(
local j = redis.call('HMGET', KEYS[1], 'kind', 'attempt', 'node', 'state')
if j[1] ~= 'batch' or j[2] ~= ARGV[1] or j[3] ~= ARGV[2] then return 0 end
if j[4] ~= 'claimed' and j[4] ~= 'running' then return 0 end
redis.call('HSET', KEYS[1], 'state', 'running')
return 1
)LUA";

// A batch job of a lost node: back to the queue at its old place, or, past the attempts,
// the batch fails. KEYS: job, queue, and the node's fence when only a fenced node's jobs
// may go (ARGV[7] 1). ARGV: node, job id, most attempts, now, code, text, fenced.
// -1: not a batch job; 0: not that node's (or the node has returned); 1 requeued; 2 failed.
const char* kLostScript = R"LUA(
local j = redis.call('HMGET', KEYS[1], 'kind', 'node', 'attempt', 'batch', 'score', 'state')
if j[1] ~= 'batch' then return -1 end
if j[2] ~= ARGV[1] then return 0 end
if ARGV[7] == '1' and redis.call('EXISTS', KEYS[3]) == 0 then return 0 end
if j[6] ~= 'claimed' and j[6] ~= 'running' then return 0 end
if tonumber(j[3]) >= tonumber(ARGV[3]) then
  redis.call('DEL', KEYS[1])
  local b = 'qrx:batch:' .. j[4]
  if redis.call('HGET', b, 'job') == ARGV[2] and redis.call('HGET', b, 'status') == '2' then
    redis.call('HSET', b, 'status', '4', 'errorCode', ARGV[5], 'errorMsg', ARGV[6], 'finished', ARGV[4])
  end
  return 2
end
redis.call('HSET', KEYS[1], 'state', 'queued')
redis.call('HDEL', KEYS[1], 'node')
redis.call('ZADD', KEYS[2], j[5], ARGV[2])
return 1
)LUA";

}  // namespace

bool batch_id_valid(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

long long batch_now() { return static_cast<long long>(std::time(nullptr)); }

namespace {
StoreAnswer answer(const Reply& r) {
  if (!r.ok() || r.get()->type != REDIS_REPLY_INTEGER) return StoreAnswer::Unavailable;
  return r.integer() == 1 ? StoreAnswer::Done : StoreAnswer::NotHeld;
}
}  // namespace

StoreAnswer batchstore_fail(const std::string& job, const std::string& attempt, const std::string& node, int code,
                            const std::string& text) {
  return answer(store_cmd({"EVAL", kFailScript, "1", "qrx:job:" + job, job, attempt, node, std::to_string(code), text,
                           std::to_string(batch_now())}));
}

StoreAnswer batchstore_start(const std::string& job, const std::string& attempt, const std::string& node) {
  return answer(store_cmd({"EVAL", kStartScript, "1", "qrx:job:" + job, attempt, node}));
}

bool batchstore_holds(const std::string& job, const std::string& attempt, const std::string& node) {
  Reply r = store_cmd({"HMGET", "qrx:job:" + job, "attempt", "node"});
  if (!r.ok() || r.get()->type != REDIS_REPLY_ARRAY || r.get()->elements != 2) return true;
  redisReply* a = r.get()->element[0];
  redisReply* n = r.get()->element[1];
  if (a->type != REDIS_REPLY_STRING || n->type != REDIS_REPLY_STRING) return false;
  return std::string(a->str, a->len) == attempt && std::string(n->str, n->len) == node;
}

namespace {

// 1 handled, 0 not a batch job of that node (or not while fenced), -1 no answer.
int job_lost(const std::string& job, const std::string& node, bool fenced) {
  Reply r = store_cmd({"EVAL", kLostScript, "3", "qrx:job:" + job, "qrx:queue", "qrx:fence:" + node, node, job,
                       std::to_string(kBatchMaxAttempts), std::to_string(batch_now()),
                       std::to_string(kBatchNodeLostCode), kBatchNodeLostText, fenced ? "1" : "0"});
  if (!r.ok() || r.get()->type != REDIS_REPLY_INTEGER) return -1;
  if (r.integer() == 1) srv_log("batch job %s requeued: node %s is gone", job.c_str(), node.c_str());
  if (r.integer() == 2) srv_log("batch job %s failed: node %s is gone", job.c_str(), node.c_str());
  return r.integer() > 0 ? 1 : 0;
}

}  // namespace

bool batchstore_job_lost(const std::string& job, const std::string& node) { return job_lost(job, node, false) > 0; }

int batch_requeue_node_jobs(const std::string& node, bool fenced) {
  int handled = 0;
  bool answered = true;
  std::string cursor = "0";
  do {
    Reply r = store_cmd({"SCAN", cursor, "MATCH", "qrx:job:*", "COUNT", "200"});
    if (!r.ok() || r.get()->type != REDIS_REPLY_ARRAY || r.get()->elements != 2) return -1;
    cursor.assign(r.get()->element[0]->str, r.get()->element[0]->len);
    redisReply* keys = r.get()->element[1];
    for (std::size_t i = 0; i < keys->elements; ++i) {
      std::string key(keys->element[i]->str, keys->element[i]->len);
      Reply h = store_cmd({"HGET", key, "node"});
      if (!h.ok()) {
        answered = false;
        continue;
      }
      if (h.is_nil() || h.str() != node) continue;
      int k = job_lost(key.substr(8), node, fenced);
      if (k < 0) answered = false;
      else handled += k;
    }
  } while (cursor != "0");
  return answered ? handled : -1;
}
