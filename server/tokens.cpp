// Login tokens in Redis.
#include "tokens.h"

#include "auth.h"
#include "store.h"

namespace {

// KEYS[1]: the token's key, KEYS[2]: the user's list. ARGV: user, lifetime, digest, cap.
// Expired digests leave the list first; past the cap the oldest tokens end.
const char* kIssueScript = R"LUA(
local t = redis.call('TIME')
local now = tonumber(t[1])
local life = tonumber(ARGV[2])
redis.call('ZREMRANGEBYSCORE', KEYS[2], '-inf', now)
redis.call('SET', KEYS[1], ARGV[1], 'EX', life)
redis.call('ZADD', KEYS[2], now + life, ARGV[3])
local extra = redis.call('ZCARD', KEYS[2]) - tonumber(ARGV[4])
if extra > 0 then
  for _, d in ipairs(redis.call('ZPOPMIN', KEYS[2], extra)) do
    if string.len(d) == 64 then redis.call('DEL', 'qrx:token:' .. d) end
  end
end
local top = redis.call('ZRANGE', KEYS[2], -1, -1, 'WITHSCORES')
if top[2] then redis.call('EXPIREAT', KEYS[2], math.floor(tonumber(top[2])) + 1) end
return 1
)LUA";

// KEYS[1]: the user's list.
const char* kRevokeUserScript = R"LUA(
local n = 0
for _, d in ipairs(redis.call('ZRANGE', KEYS[1], 0, -1)) do
  n = n + redis.call('DEL', 'qrx:token:' .. d)
end
redis.call('DEL', KEYS[1])
return n
)LUA";

}  // namespace

// The plain token leaves this function only through its return value; Redis sees just the digest,
// as key suffix and as list member. The script runs as one unit, so a token is never live without
// being listed for revocation.
std::string token_issue(const std::string& user, int lifetime) {
  std::string token = auth_random_hex(32);
  std::string digest = auth_digest(token);
  Reply r = store_cmd({"EVAL", kIssueScript, "2", "qrx:token:" + digest, "qrx:tokens:" + user, user,
                       std::to_string(lifetime), digest, std::to_string(kTokensPerUser)});
  // After a lost answer the script may still have run; the token it stored is then known to nobody
  // and goes when its lifetime ends.
  return r.ok() ? token : std::string();
}

int token_user(const std::string& token, std::string* user) {
  Reply r = store_cmd({"GET", "qrx:token:" + auth_digest(token)});
  // Tested before is_nil(), which is also true for a null reply: the other order would report an
  // outage as "no such token".
  if (!r.ok()) return -1;
  if (r.is_nil() || r.str().empty()) return 0;
  if (user) *user = r.str();
  return 1;
}

bool token_revoke(const std::string& token) {
  const std::string digest = auth_digest(token);
  // The user name is the value of the key deleted below, so it has to be read first to find the
  // right list.
  Reply u = store_cmd({"GET", "qrx:token:" + digest});
  if (!u.ok()) return false;
  if (!u.is_nil()) store_cmd({"ZREM", "qrx:tokens:" + u.str(), digest});
  // Deleting an absent key still counts as an answer, so revoking an expired token returns true.
  return store_cmd({"DEL", "qrx:token:" + digest}).ok();
}

int token_revoke_user(const std::string& user) {
  Reply r = store_cmd({"EVAL", kRevokeUserScript, "1", "qrx:tokens:" + user});
  // The script adds up what DEL removed, so listed digests whose token already expired are not
  // counted.
  return r.ok() ? static_cast<int>(r.integer()) : -1;
}
