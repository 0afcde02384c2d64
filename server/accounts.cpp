// Sessions per account: the admission step shared by the scripts that create job records.
#include "accounts.h"

#include "log.h"

// Walking the set first drops ids whose job hash has no state, so they don't hold a place; jobs in
// other states stay listed but uncounted. With limit 3 and three live jobs it returns 3 and adds
// nothing; with two it adds id and returns -1, which no count can be.
const char* const kAdmitSessionLua = R"LUA(
local function admit_session(set, limit, id)
  local live = 0
  for _, m in ipairs(redis.call('SMEMBERS', set)) do
    local st = redis.call('HGET', 'qrx:job:' .. m, 'state')
    if not st then redis.call('SREM', set, m)
    elseif st == 'queued' or st == 'claimed' or st == 'running' then live = live + 1 end
  end
  if live >= limit then return live end
  redis.call('SADD', set, id)
  return -1
end
)LUA";

std::string accounts_key(const std::string& account) { return "qrx:sessions:" + account; }

std::string accounts_refusal(const std::string& account, long long held, int limit) {
  // An account matching neither test below is worded as the client password.
  std::string who;
  if (account.rfind("user:", 0) == 0) who = "user '" + quote_id(account.substr(5)) + "'";
  else if (account == "worker") who = "the worker password";
  else who = "the client password";
  return "Session limit reached: " + who + " holds " + std::to_string(held) + " sessions (at most " +
         std::to_string(limit) + " at once); end one or try again later";
}
