#pragma once
// The HTTP listener of both roles on libmicrohttpd: one thread per connection (handlers
// may hold a request for a long poll), bodies gathered up to a per-route limit, TLS when
// a certificate and key are given (TLS 1.2 or later, forward-secret key exchange only),
// a cap on connections per client address and in all.
//
// A connection costs a thread, so none may hold one for free: a watchdog cuts (shuts the
// socket down) a connection whose request head is not in within kHeadSeconds of its
// connect or of its request line, whose body stalls (less than kBodyStepBytes in
// kBodyStallSeconds), or that stays idle between requests past the connection time-out.
// Only a request being handled or answered has no deadline of the watchdog's.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct HttpBodySink;

struct HttpRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;    // decoded arguments of the query string
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string client;                          // client address (dotted text)
  HttpBodySink* sink = nullptr;                // set when the body went to a sink, not to body
  // Set by admission only: the body may go to a sink, for this user (empty: a peer).
  bool sink_admitted = false;
  std::string admitted_user;
  std::string header(const char* name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has_query(const char* name) const { return query.count(name) != 0; }
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  int file_fd = -1;              // >= 0: the body is file_size bytes read from it (closed by the server)
  std::uint64_t file_size = 0;
};

// A request body taken as it arrives (an upload streamed to disk) instead of gathered in
// memory. A write that returns false ends the request with the sink's refusal; the rest
// of the body is not read.
struct HttpBodySink {
  virtual ~HttpBodySink() = default;
  virtual bool write(const char* data, std::size_t n) = 0;
  HttpResponse refusal;
};
// Called after a request was admitted: a sink for its body, or null to gather it. Only a
// request that admission marked (sink_admitted) may get one.
using HttpSinkFactory = std::function<std::unique_ptr<HttpBodySink>(const HttpRequest& req)>;

// A JSON answer with the status.
HttpResponse http_json(int status, std::string body);
// An error answer: the status with {"message": text}.
HttpResponse http_error(int status, const std::string& text);

struct HttpOptions {
  std::string bind = "127.0.0.1";
  int port = 0;                 // 0: any free port
  std::string tls_cert_file;    // both set: HTTPS
  std::string tls_key_file;
  int per_address_limit = 512; // connections one client address may hold
  int connection_limit = 0;     // connections in all; 0: from the descriptor limit (at most 4096)
  int connection_timeout = 120; // seconds a connection may stay silent
  std::string tls_priorities;   // GnuTLS priority string; empty: the default above
};

// Deadlines of the watchdog.
inline constexpr double kHeadSeconds = 10.0;
inline constexpr double kBodyStallSeconds = 10.0;
inline constexpr std::uint64_t kBodyStepBytes = 16384;
// GnuTLS priorities of an HTTPS listener by default: TLS 1.2 and 1.3, ECDHE or DHE key
// exchange only (forward secrecy), AEAD ciphers.
inline constexpr const char* kTlsPriorities =
    "SECURE128:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-RSA:-PSK:-RSA-PSK:-DHE-PSK:-ECDHE-PSK:"
    "-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:+CHACHA20-POLY1305";

struct ConnWatch;

using HttpHandler = std::function<HttpResponse(HttpRequest&)>;
// Called once a request's headers are in, before any byte of its body is read: either
// sets the largest body the request may send (a larger one gets 413 without reaching the
// handler) and returns true, or fills the refusal and returns false. Credentials are
// checked here, so no unauthenticated client can make the server hold a large body.
using HttpAdmit = std::function<bool(HttpRequest& req, std::uint64_t* limit, HttpResponse* refusal)>;

class HttpServer {
 public:
  HttpServer() = default;
  HttpServer(const HttpServer&) = delete;
  ~HttpServer() { stop(); }
  // Starts listening; false with a reason on failure.
  bool start(const HttpOptions& opt, HttpHandler handler, HttpAdmit admit, std::string* error);
  void stop();
  int port() const { return port_; }

  HttpHandler handler_;
  HttpAdmit admit_;
  HttpSinkFactory sink_;  // optional; set before start

  // The watchdog's view of the connections (called from libmicrohttpd's threads).
  void watch_open(ConnWatch* w);
  void watch_close(ConnWatch* w);
  double idle_seconds() const { return idle_; }

 private:
  void watchdog();
  void* daemon_ = nullptr;
  double idle_ = 120;
  std::mutex watch_mu_;
  std::condition_variable watch_cv_;
  std::set<ConnWatch*> watched_;
  bool watch_stop_ = false;
  std::thread watch_thread_;
  int port_ = 0;
  std::string cert_, key_, priorities_;
};
