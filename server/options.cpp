/*
 * Turns the command line into a filled ServerOptions, then uses it to read secrets, connect the
 * store and check a node's manager URL. options_parse has to run first, because it derives the
 * Redis endpoint and the token path that the later functions read. options_open_cluster builds on
 * the others: it reads the token, then repeats options_connect_store until Redis answers or the
 * wait runs out. Failures come back as false, with a message in *error where the function takes
 * one.
 */
#include "options.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "auth.h"
#include "log.h"
#include "store.h"

namespace {

bool to_int(const char* s, long* v) {
  char* end = nullptr;
  *v = std::strtol(s, &end, 10);
  // The whole word must be a decimal number: "12" passes, while "", "12x" and "0x10" fail.
  return end != s && *end == '\0';
}

}  // namespace

// Options may come in any order, and a repeated one is applied again. On failure *o keeps whatever
// was set before the bad word.
bool options_parse(int argc, char** argv, ServerOptions* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next word as it stands, even one that starts with a dash, so "-1" can be a value.
    // Advancing i here keeps the loop from reading that word again as an option.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = "Option " + a + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    auto number = [&](long* out) {
      std::string s;
      if (!value(&s)) return false;
      if (!to_int(s.c_str(), out)) {
        *error = "Option " + a + " needs a number, not '" + s + "'";
        return false;
      }
      return true;
    };
    long n = 0;
    if (a == "--role") {
      if (!value(&o->role)) return false;
    } else if (a == "--data-dir") {
      if (!value(&o->data_dir)) return false;
    } else if (a == "--redis") {
      if (!value(&o->redis)) return false;
    } else if (a == "--redis-password-file") {
      if (!value(&o->redis_password_file)) return false;
    } else if (a == "--cluster-token-file") {
      if (!value(&o->cluster_token_file)) return false;
    } else if (a == "--bind") {
      if (!value(&o->bind)) return false;
    } else if (a == "--port") {
      if (!number(&n)) return false;
      o->port = static_cast<int>(n);
    } else if (a == "--tls-cert") {
      if (!value(&o->tls_cert)) return false;
    } else if (a == "--tls-key") {
      if (!value(&o->tls_key)) return false;
    } else if (a == "--tls-priorities") {
      if (!value(&o->tls_priorities)) return false;
    } else if (a == "--public-url") {
      if (!value(&o->public_url)) return false;
    } else if (a == "--node-cafile") {
      if (!value(&o->node_cafile)) return false;
    } else if (a == "--node-id") {
      if (!value(&o->node_id)) return false;
    } else if (a == "--slots") {
      if (!number(&n)) return false;
      o->slots = static_cast<int>(n);
    } else if (a == "--threads-per-job") {
      if (!number(&n)) return false;
      o->threads_per_job = static_cast<int>(n);
    } else if (a == "--job-memory-mb") {
      if (!number(&n)) return false;
      o->job_memory_mb = n;
    } else if (a == "--connections-per-address") {
      if (!number(&n)) return false;
      o->per_address_limit = static_cast<int>(n);
    } else if (a == "--sessions-per-account") {
      if (!number(&n) || n < 1 || n > 1000000) {
        *error = "--sessions-per-account takes 1 to 1000000";
        return false;
      }
      o->sessions_per_account = static_cast<int>(n);
    } else if (a == "--token-lifetime") {
      // The bound is 30 days: 30 * 24 * 3600 = 2592000, the figure in the message.
      if (!number(&n) || n < 1 || n > 30LL * 24 * 3600) {
        *error = "--token-lifetime takes 1 to 2592000 seconds";
        return false;
      }
      o->token_lifetime = static_cast<int>(n);
    } else if (a == "--batch-upload-cap") {
      if (!number(&n)) return false;
      o->batch_upload_cap = n;
    } else if (a == "--batch-user-quota") {
      if (!number(&n)) return false;
      o->batch_user_quota = n;
    } else if (a == "--batch-input-cap") {
      if (!number(&n)) return false;
      o->batch_input_cap = n;
    } else if (a == "--manager-url") {
      if (!value(&o->manager_url)) return false;
    } else if (a == "--manager-cafile") {
      if (!value(&o->manager_cafile)) return false;
    } else if (a == "--batch") {
      o->batch = true;
    } else if (a == "--sync-hold-ms") {
      if (!number(&n)) return false;
      // The current setting is the ceiling: from the default 25000, 100 gives 100, 30000 stays
      // 25000 and -5 becomes 0. Given twice, the option can only lower the value further.
      o->sync_hold_ms = static_cast<int>(std::max(0L, std::min(n, static_cast<long>(o->sync_hold_ms))));
    } else if (a == "--call-fd") {
      if (!number(&n)) return false;
      o->call_fd = static_cast<int>(n);
    } else if (a == "--msg-fd") {
      if (!number(&n)) return false;
      o->msg_fd = static_cast<int>(n);
    } else if (a == "--job-dir") {
      if (!value(&o->job_dir)) return false;
    } else if (a == "--job-id") {
      if (!value(&o->job_id)) return false;
    } else if (a.rfind("--", 0) == 0) {
      *error = "Unknown option " + a;
      return false;
    } else {
      // Words without a leading "--" keep their order even between options: "user --data-dir d add
      // NAME" leaves user, add, NAME.
      o->command.push_back(a);
    }
  }
  // Derived only after the loop, so --data-dir counts wherever it stands. With "--data-dir /srv/q"
  // the defaults are unix:/srv/q/redis.sock and /srv/q/cluster.token.
  if (o->redis.empty()) o->redis = "unix:" + o->data_dir + "/redis.sock";
  if (o->cluster_token_file.empty()) o->cluster_token_file = o->data_dir + "/cluster.token";
  if (o->slots < 1) o->slots = 1;
  return true;
}

// False means only that the file could not be opened; a caller that needs a non-empty secret has
// to check for that itself.
bool options_read_secret_file(const std::string& path, std::string* secret) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  *secret = auth_read_secret(f);
  std::fclose(f);
  return true;
}

namespace {
// How long a manager or node waits for its store at start.
constexpr int kStoreWaitSeconds = 300;
}  // namespace

bool options_connect_store(const ServerOptions& o, std::string* error) {
  std::string password;
  if (!o.redis_password_file.empty() && !options_read_secret_file(o.redis_password_file, &password)) {
    *error = "Unable to read the Redis password file " + o.redis_password_file;
    return false;
  }
  // The endpoint and password must be set before the ping, which tests them.
  store_configure(o.redis, password);
  if (!store_ping()) {
    *error = "Unable to reach Redis at " + o.redis;
    return false;
  }
  return true;
}

bool options_open_cluster(const ServerOptions& o, std::string* token, std::string* error) {
  // A missing or empty token fails at once, since waiting for Redis would not mend it.
  if (!options_read_secret_file(o.cluster_token_file, token) || token->empty()) {
    *error = "cannot read the cluster token file " + o.cluster_token_file;
    return false;
  }
  // Redis may be starting, or loading a large append-only file (it answers LOADING until
  // done): a role waits for it with backoff rather than giving up at the first ping.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kStoreWaitSeconds);
  double pause = 0.1;
  bool told = false;
  // Each attempt reads the password file anew. After a late success *error still holds the last
  // failure's text, so callers must go by the return value.
  while (!options_connect_store(o, error)) {
    // Only an unreachable Redis is worth a retry, and it is recognised by the start of the message
    // options_connect_store writes. Change that wording in one place only and the first failed
    // ping ends the wait. An unreadable password file stops here immediately.
    if (error->rfind("Unable to reach Redis", 0) != 0 || std::chrono::steady_clock::now() >= until) return false;
    if (!told) {
      srv_log("waiting for Redis at %s", o.redis.c_str());
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    // The pauses run 0.1, 0.2, 0.4, 0.8, 1.6 and then 2 seconds each.
    pause = std::min(2.0, pause * 2);
  }
  return true;
}

bool options_manager_url_valid(const ServerOptions& o, std::string* error) {
  const std::string& u = o.manager_url;
  // Only the lower-case scheme at the very start is tested; host and port are not examined here.
  bool https = u.rfind("https://", 0) == 0;
  if (u.empty() || (!https && u.rfind("http://", 0) != 0)) {
    *error = "A node needs --manager-url http(s)://host:port, where it reaches the manager";
    return false;
  }
  if (!https && (!o.tls_cert.empty() || !o.manager_cafile.empty())) {
    // The cluster token would cross the network in clear.
    *error = "With TLS configured the manager URL must be https://";
    return false;
  }
  return true;
}
