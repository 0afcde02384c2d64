// Failure lines in Redis: qrx:fail:acct:<digest of the account> and qrx:fail:addr:<address>,
// hashes of n (failures in the window) and until (Redis time in ms before which checks are
// refused); qrx:fail:seen:<digest of the account> (or seen:addr:<address> for a check of
// no account), the digests of the secrets refused in the window, keyed with a key that
// lives only in this process's memory.
#include "lockout.h"

#include <sodium.h>

#include <string>

#include "auth.h"
#include "json.h"
#include "store.h"

namespace {

unsigned char g_key[crypto_generichash_KEYBYTES];

constexpr const char* kTooManyFailures = "Too many failed authentication attempts";

// The longest wait of the lines given, in ms (0: none).
const char* kAdmitScript = R"LUA(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local wait = 0
for i = 1, #KEYS do
  local u = tonumber(redis.call('HGET', KEYS[i], 'until') or '0')
  if u - now > wait then wait = u - now end
end
return wait
)LUA";

// KEYS: the seen set (the account's, else the address's), then the lines with their
// limits in ARGV[4..]. ARGV[1]: the secret's digest, ARGV[2]: window s, ARGV[3]: longest
// backoff ms.
const char* kFailScript = R"LUA(
local fresh = redis.call('SADD', KEYS[1], ARGV[1])
redis.call('EXPIRE', KEYS[1], ARGV[2])
if fresh == 0 then return 0 end
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
for i = 2, #KEYS do
  local n = redis.call('HINCRBY', KEYS[i], 'n', 1)
  local limit = tonumber(ARGV[i + 2])
  if n >= limit then
    local d = math.min(1000 * 2 ^ math.min(n - limit, 20), tonumber(ARGV[3]))
    redis.call('HSET', KEYS[i], 'until', now + d)
  end
  redis.call('EXPIRE', KEYS[i], ARGV[2])
end
return 1
)LUA";

std::string account_tag(const std::string& account) { return auth_digest("account:" + account).substr(0, 32); }

std::string keyed_digest(const std::string& secret) {
  unsigned char d[32];
  crypto_generichash(d, sizeof d, reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), g_key,
                     sizeof g_key);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, d, sizeof d);
  return hex;
}

}  // namespace

void lockout_init() { randombytes_buf(g_key, sizeof g_key); }

bool lockout_admit(const std::string& account, const std::string& address, HttpResponse* refusal) {
  std::vector<std::string> cmd = {"EVAL", kAdmitScript, account.empty() ? "1" : "2", "qrx:fail:addr:" + address};
  if (!account.empty()) cmd.push_back("qrx:fail:acct:" + account_tag(account));
  Reply r = store_cmd(cmd);
  if (!r.ok()) {
    *refusal = http_error(503, "Job store unavailable");
    return false;
  }
  if (r.integer() <= 0) return true;
  *refusal = http_error(429, kTooManyFailures);
  refusal->headers.push_back({"Retry-After", std::to_string((r.integer() + 999) / 1000)});
  return false;
}

void lockout_failed(const std::string& account, const std::string& address, const std::string& secret) {
  const std::string tag = account.empty() ? std::string() : account_tag(account);
  std::vector<std::string> cmd = {"EVAL", kFailScript, account.empty() ? "2" : "3",
                                  account.empty() ? "qrx:fail:seen:addr:" + address : "qrx:fail:seen:" + tag,
                                  "qrx:fail:addr:" + address};
  if (!account.empty()) cmd.push_back("qrx:fail:acct:" + tag);
  cmd.push_back(keyed_digest(secret));
  cmd.push_back(std::to_string(kLockoutWindowSeconds));
  cmd.push_back(std::to_string(kLockoutMostBackoffMs));
  cmd.push_back(std::to_string(kLockoutAddressLimit));
  if (!account.empty()) cmd.push_back(std::to_string(kLockoutAccountLimit));
  store_cmd(cmd);
}
