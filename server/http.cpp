// libmicrohttpd glue: gathering a request, calling the handler, sending its answer.
#include "http.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "json.h"
#include "log.h"

// One connection as the watchdog sees it: its socket and its current deadline (ms on the
// steady clock; none while a request is handled or answered).
struct ConnWatch {
  int fd = -1;
  std::atomic<long long> deadline{LLONG_MAX};
  std::uint64_t body_mark = 0;  // body bytes at the last extension (the request's thread only)
  bool cut = false;             // under the server's watch mutex
};

namespace {

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void set_deadline(ConnWatch* w, double seconds) {
  if (w) w->deadline.store(now_ms() + static_cast<long long>(seconds * 1000));
}

void clear_deadline(ConnWatch* w) {
  if (w) w->deadline.store(LLONG_MAX);
}

ConnWatch* watch_of(MHD_Connection* conn) {
  const MHD_ConnectionInfo* ci = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return ci ? static_cast<ConnWatch*>(ci->socket_context) : nullptr;
}

void on_connection(void* cls, MHD_Connection* conn, void** socket_context, MHD_ConnectionNotificationCode toe) {
  auto* server = static_cast<HttpServer*>(cls);
  if (toe == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* w = new (std::nothrow) ConnWatch;
    if (!w) return;
    const MHD_ConnectionInfo* ci = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CONNECTION_FD);
    w->fd = ci ? ci->connect_fd : -1;
    // The first request's head (and a TLS handshake) is due soon after the connect.
    set_deadline(w, kHeadSeconds);
    *socket_context = w;
    server->watch_open(w);
  } else if (toe == MHD_CONNECTION_NOTIFY_CLOSED && *socket_context) {
    auto* w = static_cast<ConnWatch*>(*socket_context);
    server->watch_close(w);
    delete w;
    *socket_context = nullptr;
  }
}

// The request line is in: its head is due within the head time.
void* on_uri(void*, const char*, MHD_Connection* conn) {
  if (ConnWatch* w = watch_of(conn)) {
    const long long due = now_ms() + static_cast<long long>(kHeadSeconds * 1000);
    if (due < w->deadline.load()) w->deadline.store(due);
  }
  return nullptr;
}

struct RequestState {
  HttpRequest req;
  std::uint64_t limit = 0;
  bool too_large = false;
  std::unique_ptr<HttpBodySink> sink;
  bool sink_failed = false;
  std::uint64_t dropped = 0;  // body bytes read after the sink refused
  std::uint64_t sunk = 0;     // body bytes handed to the sink
  std::uint64_t received = 0; // body bytes read in all
};

// Body bytes read and dropped after a refusal before the connection is closed instead.
constexpr std::uint64_t kDropAfterRefusal = 256ULL << 20;

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* req = static_cast<HttpRequest*>(cls);
  std::string k = key ? key : "";
  for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  req->headers[k] = value ? value : "";
  return MHD_YES;
}

MHD_Result collect_query(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* req = static_cast<HttpRequest*>(cls);
  req->query[key ? key : ""] = value ? value : "";
  return MHD_YES;
}

MHD_Result send(MHD_Connection* conn, const HttpResponse& r) {
  MHD_Response* resp = nullptr;
  if (r.file_fd >= 0) {
    // The response takes the descriptor over (and closes it) once it exists.
    resp = MHD_create_response_from_fd64(r.file_size, r.file_fd);
    if (!resp) ::close(r.file_fd);
  } else {
    resp = MHD_create_response_from_buffer(r.body.size(), const_cast<char*>(r.body.data()), MHD_RESPMEM_MUST_COPY);
  }
  if (!resp) return MHD_NO;
  if (!r.body.empty() || r.status >= 400 || r.file_fd >= 0)
    MHD_add_response_header(resp, "Content-Type", r.content_type.c_str());
  for (const auto& h : r.headers) MHD_add_response_header(resp, h.first.c_str(), h.second.c_str());
  MHD_Result ok = MHD_queue_response(conn, static_cast<unsigned>(r.status), resp);
  MHD_destroy_response(resp);
  return ok;
}

MHD_Result on_request(void* cls, MHD_Connection* conn, const char* url, const char* method, const char*,
                      const char* upload, size_t* upload_size, void** con_cls) {
  auto* server = static_cast<HttpServer*>(cls);
  auto* st = static_cast<RequestState*>(*con_cls);
  ConnWatch* watch = watch_of(conn);
  if (!st) {
    // The head is in; the body (if any) must keep coming.
    if (watch) watch->body_mark = 0;
    set_deadline(watch, kBodyStallSeconds);
    st = new RequestState;
    *con_cls = st;
    st->req.method = method;
    st->req.path = url;
    MHD_get_connection_values(conn, MHD_HEADER_KIND, collect_header, &st->req);
    MHD_get_connection_values(conn, MHD_GET_ARGUMENT_KIND, collect_query, &st->req);
    const MHD_ConnectionInfo* ci = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (ci && ci->client_addr) {
      char buf[INET6_ADDRSTRLEN] = "";
      if (ci->client_addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(ci->client_addr)->sin_addr, buf, sizeof buf);
      else if (ci->client_addr->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(ci->client_addr)->sin6_addr, buf, sizeof buf);
      st->req.client = buf;
    }
    HttpResponse refusal;
    bool admitted = false;
    try {
      admitted = server->admit_(st->req, &st->limit, &refusal);
    } catch (const std::bad_alloc&) {
      refusal = http_error(503, "Out of memory");
    } catch (...) {
      refusal = http_error(500, "Internal server error");
    }
    if (!admitted) return send(conn, refusal);
    std::string cl = st->req.header("content-length");
    if (!cl.empty()) {
      char* end = nullptr;
      unsigned long long n = std::strtoull(cl.c_str(), &end, 10);
      // Refused before any byte of it is read; the connection is then closed.
      if (n > st->limit) return send(conn, http_error(413, "Request body too large"));
    }
    if (server->sink_) {
      try {
        st->sink = server->sink_(st->req);
      } catch (...) {
        return send(conn, http_error(503, "Out of memory"));
      }
      st->req.sink = st->sink.get();
    }
    return MHD_YES;
  }
  if (*upload_size != 0 && watch) {
    // A body that moves on gets more time; a trickle does not.
    st->received += *upload_size;
    if (st->received - watch->body_mark >= kBodyStepBytes) {
      watch->body_mark = st->received;
      set_deadline(watch, kBodyStallSeconds);
    }
  } else {
    clear_deadline(watch);
  }
  if (st->sink_failed) {
    // The refusal can only be answered once the body is in: the rest is read and
    // dropped, up to a bound past which the connection is simply closed.
    if (*upload_size == 0) return send(conn, st->sink->refusal);
    st->dropped += *upload_size;
    *upload_size = 0;
    return st->dropped > kDropAfterRefusal ? MHD_NO : MHD_YES;
  }
  if (*upload_size != 0 && st->sink) {
    // The route's limit holds for a sink too, whatever the sink checks itself.
    // (The sink's own refusal, when it has one, comes first.)
    st->sunk += *upload_size;
    st->sink_failed = !st->sink->write(upload, *upload_size);
    if (!st->sink_failed && st->sunk > st->limit) {
      st->sink->refusal = http_error(413, "Request body too large");
      st->sink_failed = true;
    }
    *upload_size = 0;
    return MHD_YES;
  }
  if (*upload_size != 0) {
    if (!st->too_large) {
      if (st->req.body.size() + *upload_size > st->limit) {
        st->too_large = true;
        st->req.body.clear();
        st->req.body.shrink_to_fit();
      } else {
        st->req.body.append(upload, *upload_size);
      }
    }
    *upload_size = 0;
    return MHD_YES;
  }
  if (st->too_large) return send(conn, http_error(413, "Request body too large"));
  HttpResponse r;
  try {
    r = server->handler_(st->req);
  } catch (const std::bad_alloc&) {
    r = http_error(503, "Out of memory");
  } catch (...) {
    r = http_error(500, "Internal server error");
  }
  return send(conn, r);
}

void on_completed(void* cls, MHD_Connection* conn, void** con_cls, MHD_RequestTerminationCode) {
  delete static_cast<RequestState*>(*con_cls);
  *con_cls = nullptr;
  // Kept alive: the next request may come within the connection time-out.
  set_deadline(watch_of(conn), static_cast<HttpServer*>(cls)->idle_seconds());
}

// Stack of a connection's thread: handlers run shallow, and thousands of threads may live.
constexpr std::size_t kThreadStack = 1 << 20;

// Connections in all: as many as descriptors allow once the soft limit is raised to the
// hard one: a connection's thread may hold a store connection and a relay besides its
// own socket; at most 4096 (each is a thread).
int http_connection_limit(const HttpOptions& opt) {
  if (opt.connection_limit > 0) return opt.connection_limit;
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    getrlimit(RLIMIT_NOFILE, &rl);
  }
  const long long fds = rl.rlim_cur == RLIM_INFINITY ? 1 << 20 : static_cast<long long>(rl.rlim_cur);
  return static_cast<int>(std::max(64LL, std::min(4096LL, fds / 3 - 64)));
}

bool read_file(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  *out = ss.str();
  return true;
}

}  // namespace

HttpResponse http_json(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

HttpResponse http_error(int status, const std::string& text) {
  HttpResponse r;
  r.status = status;
  r.body = json_message(text);
  return r;
}

bool HttpServer::start(const HttpOptions& opt, HttpHandler handler, HttpAdmit admit, std::string* error) {
  handler_ = std::move(handler);
  admit_ = std::move(admit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(opt.port));
  if (inet_pton(AF_INET, opt.bind.c_str(), &addr.sin_addr) != 1) {
    *error = "Invalid bind address '" + opt.bind + "'";
    return false;
  }
  // poll(), not select(): no descriptor number past 1023 may break a connection.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL;
  bool tls = !opt.tls_cert_file.empty() || !opt.tls_key_file.empty();
  if (tls) {
    if (!read_file(opt.tls_cert_file, &cert_) || !read_file(opt.tls_key_file, &key_)) {
      *error = "Unable to read the TLS certificate or key";
      return false;
    }
    flags |= MHD_USE_TLS;
  }
  idle_ = opt.connection_timeout;
  std::vector<MHD_OptionItem> items = {
      {MHD_OPTION_SOCK_ADDR, 0, &addr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&on_completed), this},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&on_connection), this},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&on_uri), nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, opt.per_address_limit, nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, http_connection_limit(opt), nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, opt.connection_timeout, nullptr},
      {MHD_OPTION_THREAD_STACK_SIZE, kThreadStack, nullptr},
  };
  if (tls) {
    priorities_ = opt.tls_priorities.empty() ? kTlsPriorities : opt.tls_priorities;
    items.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(cert_.c_str())});
    items.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(key_.c_str())});
    items.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(priorities_.c_str())});
  }
  items.push_back({MHD_OPTION_END, 0, nullptr});
  daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &on_request, this, MHD_OPTION_ARRAY, items.data(),
                             MHD_OPTION_END);
  if (!daemon_) {
    *error = "Unable to listen on " + opt.bind + ":" + std::to_string(opt.port);
    return false;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(static_cast<MHD_Daemon*>(daemon_), MHD_DAEMON_INFO_BIND_PORT);
  port_ = info ? info->port : opt.port;
  watch_stop_ = false;
  watch_thread_ = std::thread([this] { watchdog(); });
  return true;
}

void HttpServer::stop() {
  if (watch_thread_.joinable()) {
    {
      std::lock_guard<std::mutex> g(watch_mu_);
      watch_stop_ = true;
    }
    watch_cv_.notify_all();
    watch_thread_.join();
  }
  if (daemon_) {
    MHD_stop_daemon(static_cast<MHD_Daemon*>(daemon_));
    daemon_ = nullptr;
  }
}

void HttpServer::watch_open(ConnWatch* w) {
  std::lock_guard<std::mutex> g(watch_mu_);
  watched_.insert(w);
}

void HttpServer::watch_close(ConnWatch* w) {
  // Taken out before its socket is closed: the watchdog never shuts a descriptor down
  // that another connection reuses.
  std::lock_guard<std::mutex> g(watch_mu_);
  watched_.erase(w);
}

void HttpServer::watchdog() {
  std::unique_lock<std::mutex> lk(watch_mu_);
  while (!watch_stop_) {
    watch_cv_.wait_for(lk, std::chrono::milliseconds(250));
    const long long now = now_ms();
    for (ConnWatch* w : watched_) {
      if (w->cut || w->fd < 0 || w->deadline.load() > now) continue;
      // Its thread wakes up to an ended stream and closes the connection.
      ::shutdown(w->fd, SHUT_RDWR);
      w->cut = true;
    }
  }
}
