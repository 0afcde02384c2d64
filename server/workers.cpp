// Worker jobs and cluster tokens in Redis: every change is one script, so a parent that
// ends while a worker is being recorded either has the worker in its list or refused it.
#include "workers.h"

#include "accounts.h"
#include "auth.h"
#include "log.h"
#include "store.h"

namespace {

// Bytes of a cluster token: as strong as a session id.
constexpr int kTokenBytes = 32;

// KEYS: worker record, parent record, parent's worker list, queue.
// ARGV: worker id, score, token digest ('' when the password was not a token), account
// ('' for the parent's), session limit, then the record's field/value pairs. Only a
// running session job is linked: one that never starts (or a batch job) has no end that
// would take its workers along. 1 created, 0 parent gone, -1 - held when the account is
// at its limit.
const std::string kCreateScript = std::string(kAdmitSessionLua) + R"LUA(
local pstate = redis.call('HGET', KEYS[2], 'state')
if ARGV[3] ~= '' then
  if pstate ~= 'running' or redis.call('HGET', KEYS[2], 'ctok') ~= ARGV[3] then return 0 end
end
local account = ARGV[4]
if account == '' then account = redis.call('HGET', KEYS[2], 'account') or 'client' end
local held = admit_session('qrx:sessions:' .. account, tonumber(ARGV[5]), ARGV[1])
if held >= 0 then return -1 - held end
local fields = {'account', account}
for i = 6, #ARGV do fields[#fields + 1] = ARGV[i] end
redis.call('HSET', KEYS[1], unpack(fields))
if pstate == 'running' and redis.call('HGET', KEYS[2], 'kind') ~= 'batch' then
  redis.call('SADD', KEYS[3], ARGV[1])
end
redis.call('ZADD', KEYS[4], ARGV[2], ARGV[1])
return 1
)LUA";

// KEYS: parent's worker list, parent record, queue. ARGV: job key prefix, parent id,
// attempt ('' for any). A worker is removed only while its record still names the parent.
const char* kEndScript = R"LUA(
if ARGV[3] ~= '' then
  local a = redis.call('HGET', KEYS[2], 'attempt')
  if a and a ~= ARGV[3] then return 0 end
end
local ids = redis.call('SMEMBERS', KEYS[1])
local n = 0
for _, id in ipairs(ids) do
  local key = ARGV[1] .. id
  if redis.call('HGET', key, 'parent') == ARGV[2] then
    redis.call('ZREM', KEYS[3], id)
    redis.call('DEL', key)
    n = n + 1
  end
end
redis.call('DEL', KEYS[1])
return n
)LUA";

// KEYS: the job's record. ARGV: attempt.
const char* kForgetTokenScript = R"LUA(
if redis.call('HGET', KEYS[1], 'attempt') ~= ARGV[1] then return 0 end
return redis.call('HDEL', KEYS[1], 'ctok')
)LUA";

}  // namespace

std::string workers_new_token() { return auth_random_hex(kTokenBytes); }

bool workers_token_live(const std::string& parent, const std::string& digest) {
  if (parent.empty()) return false;
  Reply r = store_cmd({"HMGET", "qrx:job:" + parent, "state", "ctok"});
  if (!r.ok() || r.get()->type != REDIS_REPLY_ARRAY || r.get()->elements != 2) return false;
  redisReply* state = r.get()->element[0];
  redisReply* ctok = r.get()->element[1];
  if (state->type != REDIS_REPLY_STRING || ctok->type != REDIS_REPLY_STRING) return false;
  if (std::string(state->str, state->len) != "running") return false;
  return auth_equal(std::string(ctok->str, ctok->len), digest);
}

WorkerCreate workers_create(const std::string& id, const std::string& parent, const std::string& token_digest,
                            const std::string& account, int limit, const std::string& score,
                            const std::vector<std::string>& fields, long long* held) {
  std::vector<std::string> args = {"EVAL", kCreateScript, "4", "qrx:job:" + id, "qrx:job:" + parent,
                                   "qrx:workers:" + parent, "qrx:queue", id, score, token_digest, account,
                                   std::to_string(limit)};
  args.insert(args.end(), fields.begin(), fields.end());
  Reply r = store_cmd(args);
  if (!r.ok() || r.get()->type != REDIS_REPLY_INTEGER) return WorkerCreate::kStoreError;
  if (r.integer() < 0) {
    *held = -1 - r.integer();
    return WorkerCreate::kAccountFull;
  }
  return r.integer() == 1 ? WorkerCreate::kCreated : WorkerCreate::kParentGone;
}

int workers_end(const std::string& parent, const std::string& attempt) {
  Reply r = store_cmd({"EVAL", kEndScript, "3", "qrx:workers:" + parent, "qrx:job:" + parent, "qrx:queue", "qrx:job:",
                       parent, attempt});
  if (!r.ok() || r.get()->type != REDIS_REPLY_INTEGER) return -1;
  int n = static_cast<int>(r.integer());
  if (n > 0) srv_log("job %s ended: %d worker job%s ended with it", parent.c_str(), n, n == 1 ? "" : "s");
  return n;
}

bool workers_parent_exited(const std::string& id, const std::string& attempt) {
  store_cmd({"EVAL", kForgetTokenScript, "1", "qrx:job:" + id, attempt});
  return workers_end(id, attempt) >= 0;
}
