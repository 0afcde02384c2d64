// libmicrohttpd glue: gathering a request, calling the handler, sending its answer.
#include "http.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "json.h"
#include "log.h"

namespace {

struct RequestState {
  HttpRequest req;
  std::uint64_t limit = 0;
  bool too_large = false;
  std::unique_ptr<HttpBodySink> sink;
  bool sink_failed = false;
  std::uint64_t dropped = 0;  // body bytes read after the sink refused
  std::uint64_t sunk = 0;     // body bytes handed to the sink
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
  if (!st) {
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

void on_completed(void*, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode) {
  delete static_cast<RequestState*>(*con_cls);
  *con_cls = nullptr;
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
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION;
  bool tls = !opt.tls_cert_file.empty() || !opt.tls_key_file.empty();
  if (tls) {
    if (!read_file(opt.tls_cert_file, &cert_) || !read_file(opt.tls_key_file, &key_)) {
      *error = "Unable to read the TLS certificate or key";
      return false;
    }
    flags |= MHD_USE_TLS;
  }
  std::vector<MHD_OptionItem> items = {
      {MHD_OPTION_SOCK_ADDR, 0, &addr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&on_completed), nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, opt.per_address_limit, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, opt.connection_timeout, nullptr},
  };
  if (tls) {
    items.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(cert_.c_str())});
    items.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(key_.c_str())});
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
  return true;
}

void HttpServer::stop() {
  if (daemon_) {
    MHD_stop_daemon(static_cast<MHD_Daemon*>(daemon_));
    daemon_ = nullptr;
  }
}
