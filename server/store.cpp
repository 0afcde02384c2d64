// One hiredis connection per thread; commands go as argument vectors, so no value is
// ever parsed as part of a command. A thread whose connection fails waits before it
// connects again (doubling up to a bound), so a Redis restart costs neither a busy loop
// nor a flood of connection attempts; commands in the wait fail at once.
#include "store.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "log.h"

namespace {

std::mutex g_config_lock;
std::string g_endpoint;
std::string g_password;

struct ThreadConn {
  redisContext* c = nullptr;
  double retry_at = 0;  // no connection attempt before this time
  double backoff = 0;   // the wait after the next failed attempt
  ~ThreadConn() {
    if (c) redisFree(c);
  }
};
thread_local ThreadConn t_conn;

// Seconds a command may take before the connection counts as broken.
constexpr int kStoreTimeoutSeconds = 10;
// Waits between connection attempts of one thread: from the first to the last, doubling.
constexpr double kBackoffFirst = 0.05;
constexpr double kBackoffMost = 1.0;
// Set while some thread has found the store unreachable: the log says so once per outage.
std::atomic<bool> g_unreachable{false};

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

redisContext* connect_now() {
  std::string endpoint, password;
  {
    std::lock_guard<std::mutex> g(g_config_lock);
    endpoint = g_endpoint;
    password = g_password;
  }
  timeval tv{kStoreTimeoutSeconds, 0};
  redisContext* c = nullptr;
  if (endpoint.rfind("unix:", 0) == 0) {
    c = redisConnectUnixWithTimeout(endpoint.c_str() + 5, tv);
  } else {
    auto colon = endpoint.rfind(':');
    if (colon == std::string::npos) return nullptr;
    c = redisConnectWithTimeout(endpoint.substr(0, colon).c_str(), std::atoi(endpoint.c_str() + colon + 1), tv);
  }
  if (!c) return nullptr;
  if (c->err) {
    redisFree(c);
    return nullptr;
  }
  redisSetTimeout(c, tv);
  if (!password.empty()) {
    const char* argv[2] = {"AUTH", password.c_str()};
    std::size_t lens[2] = {4, password.size()};
    Reply r(static_cast<redisReply*>(redisCommandArgv(c, 2, argv, lens)));
    if (!r.ok()) {
      redisFree(c);
      return nullptr;
    }
  }
  return c;
}

// This thread's connection, made now unless the thread is still waiting after a failure.
redisContext* thread_conn() {
  if (t_conn.c) return t_conn.c;
  double now = now_seconds();
  if (now < t_conn.retry_at) return nullptr;
  t_conn.c = connect_now();
  if (!t_conn.c) {
    t_conn.backoff = t_conn.backoff <= 0 ? kBackoffFirst : std::min(kBackoffMost, 2 * t_conn.backoff);
    t_conn.retry_at = now + t_conn.backoff;
    if (!g_unreachable.exchange(true)) srv_log("store unreachable: retrying with backoff");
    return nullptr;
  }
  t_conn.backoff = 0;
  t_conn.retry_at = 0;
  if (g_unreachable.exchange(false)) srv_log("store reachable again");
  return t_conn.c;
}

void drop_conn() {
  redisFree(t_conn.c);
  t_conn.c = nullptr;
}

// True when the server has closed the connection, or something unasked for waits on it
// (nothing may, as every command reads its reply or drops the connection).
bool conn_stale(redisContext* c) {
  char b;
  ssize_t n = ::recv(c->fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  return true;
}

}  // namespace

void store_configure(const std::string& endpoint, const std::string& password) {
  std::lock_guard<std::mutex> g(g_config_lock);
  g_endpoint = endpoint;
  g_password = password;
}

Reply store_cmd(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  std::vector<std::size_t> lens;
  for (const auto& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!thread_conn()) return Reply();
    // A connection the server closed (it restarted) is made again before anything goes on it.
    if (conn_stale(t_conn.c)) {
      drop_conn();
      continue;
    }
    if (redisAppendCommandArgv(t_conn.c, static_cast<int>(argv.size()), argv.data(), lens.data()) != REDIS_OK) {
      drop_conn();
      return Reply();
    }
    int done = 0;
    bool sent = true;
    while (!done) {
      if (redisBufferWrite(t_conn.c, &done) == REDIS_ERR) {
        sent = false;
        break;
      }
    }
    // Not all of it went out: the server never saw a whole command, so it may go again.
    if (!sent) {
      drop_conn();
      continue;
    }
    void* r = nullptr;
    if (redisGetReply(t_conn.c, &r) == REDIS_OK && r) return Reply(static_cast<redisReply*>(r));
    // Sent but unanswered (a read time-out, the server gone mid-command): it may have run,
    // so it is not sent again; the caller sees a failure and decides.
    drop_conn();
    return Reply();
  }
  return Reply();
}

std::map<std::string, std::string> store_hgetall(const std::string& key, bool* answered) {
  std::map<std::string, std::string> out;
  Reply r = store_cmd({"HGETALL", key});
  const bool ok = r.ok() && r.get()->type == REDIS_REPLY_ARRAY;
  if (answered) *answered = ok;
  if (!ok) return out;
  for (std::size_t i = 0; i + 1 < r.get()->elements; i += 2)
    out[std::string(r.get()->element[i]->str, r.get()->element[i]->len)] =
        std::string(r.get()->element[i + 1]->str, r.get()->element[i + 1]->len);
  return out;
}

bool store_hget(const std::string& key, const std::string& field, std::string* value) {
  Reply r = store_cmd({"HGET", key, field});
  if (!r.ok() || r.is_nil()) return false;
  *value = r.str();
  return true;
}

bool store_ping() { return store_cmd({"PING"}).ok(); }
