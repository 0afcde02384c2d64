// HTTP(S) requests. Start and stop of libcurl are counted under one process-wide
// lock; every request resets its handle and sets the same options in the same order
// (verification, verbose output, bundle, proxy, time-outs, URL), so nothing leaks from
// one request to the next. Verbose output goes through our own debug function, which
// masks credential headers and password-bearing bodies before anything is printed.
#include "remote/cscurl.h"

#include <curl/curl.h>
#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "quorix_c.h"
#include "remote/jsmn.h"
#include "remote/session.h"
#include "runtime/env.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/username.h"

namespace {

// Version the client announces.
constexpr int kVersionMajor = 9, kVersionMinor = 5, kVersionTech = 1;

// Tried in this order by cscurl_global_init; the first file that opens is used.
constexpr const char* kBundlePaths[] = {
    "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",             "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/certs/ca-bundle.crt",
    "/var/lib/ca-certificates/ca-bundle.pem", "/usr/share/ssl/certs/ca-bundle.crt"};

// Headers whose values never reach any output.
constexpr const char* kSecretHeaders[] = {"X-QUORIX-SECRET-KEY", "X-QUORIX-CSPASSWORD", "X-QUORIX-JWT",
                                          "X-QUORIX-CSSESSIONID", "Authorization", "Proxy-Authorization",
                                          "Cookie", "Set-Cookie"};

// Held while libcurl is started or stopped, so that two threads cannot both see a count of zero.
std::mutex g_mutex;
// Number of cscurl_global_init calls not yet released. The bundle path below is written only when
// this is zero.
int g_users = 0;
char g_bundle[513];
// Process-wide log level from the environment; a message passes if either this or the
// environment's CSClientLog admits it. Atomic because cscurl_client_log reads it without the lock.
std::atomic<int> g_client_log{0};

// The words are padded to five characters so that log lines align.
const char* level_word(int level) {
  switch (level) {
    case kClientLogError: return "error";
    case kClientLogInfo: return "info ";
    default: return "verb ";
  }
}

// Formats into a message buffer, cut to its size (the texts it holds may be long).
__attribute__((format(printf, 3, 4))) void cut_printf(char* out, std::size_t cap, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(out, cap, fmt, ap);
  va_end(ap);
}

bool starts_nocase(const char* s, const char* prefix) { return strncasecmp(s, prefix, std::strlen(prefix)) == 0; }

// Copies a URL without its userinfo into out (cap bytes).
void scrubbed_copy(const char* in, char* out, std::size_t cap) {
  std::snprintf(out, cap, "%s", in ? in : "");
  cscurl_scrub(out);
}

// The line is not NUL-terminated, so len > n is tested before line[n] is read. The colon must
// follow the name directly: "cookie: a=1" matches Cookie, with the colon at index 6, while
// "Cookies: a=1" does not.
bool secret_header(const char* line, std::size_t len) {
  for (const char* h : kSecretHeaders) {
    const std::size_t n = std::strlen(h);
    if (len > n && line[n] == ':' && strncasecmp(line, h, n) == 0) return true;
  }
  return false;
}

// Searches raw bytes by length, since a body need not end in NUL. Writing the bound as k + n <=
// len keeps a body shorter than the word from wrapping the unsigned difference.
bool holds_password(const char* data, std::size_t len) {
  static constexpr char kWord[] = "password";
  const std::size_t n = sizeof kWord - 1;
  for (std::size_t k = 0; k + n <= len; ++k)
    if (strncasecmp(data + k, kWord, n) == 0) return true;
  return false;
}

// Prints header or text lines one by one, masking secret header values and URL userinfo.
void print_lines(const char* prefix, const char* data, std::size_t size) {
  // libcurl can hand over several lines in one block, so the block is split here and each line
  // judged by itself.
  std::size_t at = 0;
  while (at < size) {
    std::size_t end = at;
    while (end < size && data[end] != '\n') ++end;
    std::size_t len = end - at;
    if (len > 0 && data[at + len - 1] == '\r') --len;
    if (secret_header(data + at, len)) {
      // The colon is certain to be found, because secret_header has just matched it right after
      // the name.
      const char* colon = static_cast<const char*>(std::memchr(data + at, ':', len));
      std::fprintf(stderr, "%s %.*s: ***\n", prefix, static_cast<int>(colon - (data + at)), data + at);
    } else if (len > 0) {
      // A terminated copy is needed because cscurl_scrub works in place on a C string and
      // libcurl's data must not be changed. Longer lines are cut.
      char line[2048];
      std::snprintf(line, sizeof line, "%.*s", static_cast<int>(len), data + at);
      cscurl_scrub(line);
      std::fprintf(stderr, "%s %s\n", prefix, line);
    }
    at = end + 1;
  }
}

// Bodies are never printed, only their size, and for an outgoing body with the word "password" not
// even that. TLS records fall to the default case and are dropped. libcurl requires the return
// value 0.
int debug_lines(CURL*, curl_infotype kind, char* data, std::size_t size, void*) {
  switch (kind) {
    case CURLINFO_TEXT: print_lines("*", data, size); break;
    case CURLINFO_HEADER_OUT: print_lines(">", data, size); break;
    case CURLINFO_HEADER_IN: print_lines("<", data, size); break;
    case CURLINFO_DATA_OUT:
      if (holds_password(data, size))
        std::fprintf(stderr, "> ***\n");
      else
        std::fprintf(stderr, "> [%zu bytes of data]\n", size);
      break;
    case CURLINFO_DATA_IN: std::fprintf(stderr, "< [%zu bytes of data]\n", size); break;
    default: break;
  }
  return 0;
}

}  // namespace

void cscurl_scrub(char* text) noexcept {
  if (!text) return;
  for (char* p = std::strstr(text, "://"); p; p = std::strstr(p, "://")) {
    char* host = p + 3;
    char* stop = host + std::strcspn(host, "/?# \t\r\n'\"");
    char* at = nullptr;
    for (char* q = host; q < stop; ++q)
      if (*q == '@') at = q;
    // Source and target overlap, hence memmove; the + 1 carries the NUL along.
    if (at) std::memmove(host, at + 1, std::strlen(at + 1) + 1);
    // Going on from the host, past this "://", is what lets the loop move forward when nothing was
    // removed.
    p = host;
  }
}

// Each call adds one user and needs one cscurl_global_release. Only the call that finds no users
// does the work, so changes to the log variables are not noticed until all users have gone and a
// new one comes.
void cscurl_global_init(SolverEnv* env) noexcept {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_users == 0) {
    g_bundle[0] = '\0';
    for (const char* path : kBundlePaths)
      if (std::FILE* f = std::fopen(path, "r")) {
        std::fclose(f);
        std::snprintf(g_bundle, sizeof g_bundle, "%s", path);
        break;
      }
    curl_global_init(CURL_GLOBAL_ALL);
    if (std::getenv("QRX_PERFVERBOSE")) g_client_log = kClientLogInfo;
    // Read after QRX_PERFVERBOSE, so it wins when both are set; text that is not a number gives
    // level 0.
    if (const char* v = std::getenv("QRX_CLIENT_LOG")) g_client_log = static_cast<int>(std::strtol(v, nullptr, 10));
    cscurl_client_log(env, kClientLogInfo, "Using %s", curl_version());
    cscurl_client_log(env, kClientLogInfo, "Default certificate path is %s", g_bundle);
    char proxy[513];
    if (const char* p = cscurl_proxy_from_env(1)) {
      // A proxy address may carry a user and password, so only the scrubbed copy is logged.
      scrubbed_copy(p, proxy, sizeof proxy);
      cscurl_client_log(env, kClientLogInfo, "HTTPS proxy is %s", proxy);
    } else {
      cscurl_client_log(env, kClientLogInfo, "No HTTPS proxy");
    }
    if (const char* p = cscurl_proxy_from_env(0)) {
      scrubbed_copy(p, proxy, sizeof proxy);
      cscurl_client_log(env, kClientLogInfo, "HTTP proxy is %s", proxy);
    } else {
      cscurl_client_log(env, kClientLogInfo, "No HTTP proxy");
    }
    if (std::getenv("QRX_NO_REVOKE")) cscurl_client_log(env, kClientLogInfo, "Certificate revocation will be disabled");
  }
  ++g_users;
}

void cscurl_global_release() noexcept {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A surplus release is ignored, which keeps the count from going negative.
  if (g_users <= 0) return;
  if (--g_users == 0) curl_global_cleanup();
}

// Two handles are made because one easy handle must not be used by two threads at once, and the
// keepalive has its own. On failure the close call frees whichever handle was made and gives back
// the libcurl user, so the caller has nothing to undo.
int cscurl_session_open(ClientSession* s) noexcept {
  cscurl_global_init(s->env);
  s->http = curl_easy_init();
  s->keepalive_http = curl_easy_init();
  if (!s->http || !s->keepalive_http) {
    cscurl_session_close(s);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  return 0;
}

// Missing handles are skipped, but the libcurl user is released on every call, so this belongs to
// exactly one successful cscurl_session_open.
void cscurl_session_close(ClientSession* s) noexcept {
  if (s->http) curl_easy_cleanup(s->http);
  if (s->keepalive_http) curl_easy_cleanup(s->keepalive_http);
  s->http = nullptr;
  s->keepalive_http = nullptr;
  cscurl_global_release();
}

void cscurl_client_log(SolverEnv* env, int level, const char* fmt, ...) noexcept {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  // Without an environment there is no level to compare and no log to write to, so the message
  // goes to standard output unconditionally.
  if (!env) {
    std::printf(">> [client] %.5s : %.*s\n", level_word(level), 1024, text);
    return;
  }
  if (level <= param_int<param_row("CSClientLog")>(env) || level <= g_client_log.load())
    log_printf(env, "[client] %.5s : %.*s\n", level_word(level), 1024, text);
}

// An empty value adds nothing and counts as success, so callers can pass optional values
// unchecked. msg must hold kSessionText characters and is written for a rejected value, but not
// when memory runs out.
int cscurl_add_header(curl_slist** list, const char* name, const char* value, char* msg) noexcept {
  if (!value || !value[0]) return 0;
  // A line break would end this header and let the rest of the value pass as further headers.
  if (std::strpbrk(value, "\r\n")) {
    std::snprintf(msg, kSessionText, "Header %s holds a line break", name);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  char line[kHeaderMax + 1];
  const int n = std::snprintf(line, sizeof line, "%s: %s", name, value);
  if (n < 0 || n > kHeaderMax) {
    std::snprintf(msg, kSessionText, "Header too long (%d)", n);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  // libcurl copies the line, so the local buffer is enough. On failure it returns NULL and leaves
  // the old list intact; *list is therefore replaced only on success and the caller can still free
  // it.
  curl_slist* grown = curl_slist_append(*list, line);
  if (!grown) return QRX_ERROR_OUT_OF_MEMORY;
  *list = grown;
  return 0;
}

void cscurl_free_headers(curl_slist* list) noexcept { curl_slist_free_all(list); }

// Adds the headers that do not depend on the user. The message text is dropped here; the caller
// sees only the code, and must free the list even after a failure, as earlier headers may already
// be in it.
int cscurl_setup_handle(curl_slist** list, int json_body, int json_accept) noexcept {
  char version[64], agent[160];
  std::snprintf(version, sizeof version, "%d.%d.%d", kVersionMajor, kVersionMinor, kVersionTech);
  std::snprintf(agent, sizeof agent, "Quorix/%d.%d.%d (%s)", kVersionMajor, kVersionMinor, kVersionTech,
                username_platform());
  char msg[kSessionText];
  int rc = cscurl_add_header(list, "Content-Type", json_body ? "application/json" : "application/octet-stream", msg);
  if (rc == 0)
    rc = cscurl_add_header(list, "Accept", json_accept ? "application/json" : "application/octet-stream", msg);
  if (rc == 0) rc = cscurl_add_header(list, "X-QUORIX-CLIENT-VERSION", version, msg);
  if (rc == 0) rc = cscurl_add_header(list, "User-Agent", agent, msg);
  return rc;
}

// Sends one kind of credential: the access ID with its secret goes first, then the token, then the
// password. A token is thus ignored when an access ID is set. The session ID is added in all three
// cases, and empty values leave their header out.
int cscurl_auth_headers(curl_slist** list, const char* access_id, const char* secret, const char* jwt,
                        const char* password, const char* session_id, char* msg) noexcept {
  auto set = [](const char* v) { return v && v[0]; };
  int rc = 0;
  if (set(access_id)) {
    rc = cscurl_add_header(list, "X-QUORIX-ACCESS-ID", access_id, msg);
    if (rc == 0) rc = cscurl_add_header(list, "X-QUORIX-SECRET-KEY", secret, msg);
  } else if (set(jwt)) {
    rc = cscurl_add_header(list, "X-QUORIX-JWT", jwt, msg);
  } else {
    rc = cscurl_add_header(list, "X-QUORIX-CSPASSWORD", password, msg);
  }
  if (rc == 0) rc = cscurl_add_header(list, "X-QUORIX-CSSESSIONID", session_id, msg);
  return rc;
}

int cscurl_session_auth_headers(ClientSession* s, curl_slist** list) noexcept {
  return cscurl_auth_headers(list, s->access_id, s->secret, s->jwt, s->password, s->session_id, s->msg);
}

void cscurl_warn_plain_secret(SolverEnv* env, const char* url) noexcept {
  // An address without a scheme is reached over plain http as well.
  if (!url || !url[0] || strncasecmp(url, "https://", 8) == 0) return;
  // Addresses with some other scheme are left out; only http and scheme-less ones go on.
  if (std::strstr(url, "://") && strncasecmp(url, "http://", 7) != 0) return;
  // The host: after the scheme, up to a port, path or query; bracketed IPv6 kept whole.
  const char* h = strncasecmp(url, "http://", 7) == 0 ? url + 7 : url;
  char host[256];
  std::size_t n = 0;
  if (*h == '[') {
    ++h;
    while (h[n] && h[n] != ']' && n + 1 < sizeof host) ++n;
  } else {
    while (h[n] && h[n] != ':' && h[n] != '/' && h[n] != '?' && n + 1 < sizeof host) ++n;
  }
  std::memcpy(host, h, n);
  host[n] = '\0';
  // Traffic to a loopback address stays on this machine, so no warning is given.
  if (std::strcmp(host, "::1") == 0 || std::strncmp(host, "127.", 4) == 0) return;
  cscurl_client_log(env, kClientLogError, "Warning: credentials are sent unencrypted (plain http) to %s", host);
}

// Accepts "1", or "true" and "yes" in any case; any other text leaves verification on.
int cscurl_insecure_from_env() noexcept {
  const char* v = std::getenv("QRX_TLS_INSECURE");
  if (!v) return 0;
  return std::strcmp(v, "1") == 0 || strcasecmp(v, "true") == 0 || strcasecmp(v, "yes") == 0;
}

// An https request falls back to the http variables when neither https one is set. A variable that
// is set but empty is returned as such, and libcurl takes an empty proxy string as "use no proxy".
const char* cscurl_proxy_from_env(int https) noexcept {
  if (https) {
    if (const char* p = std::getenv("HTTPS_PROXY")) return p;
    if (const char* p = std::getenv("https_proxy")) return p;
  }
  // A CGI program's HTTP_PROXY may come from a request header, so it is not trusted there.
  if (const char* p = std::getenv("HTTP_PROXY"); p && !std::getenv("REQUEST_METHOD")) return p;
  // The lower-case name needs no such test: CGI variables made from request headers begin with
  // upper-case HTTP_.
  return std::getenv("http_proxy");
}

// QRX_CAFILE goes before the bundle found at start-up. With neither, the option is not touched and
// libcurl's built-in default applies.
void cscurl_set_ca(CURL* handle) noexcept {
  if (const char* ca = std::getenv("QRX_CAFILE"))
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca);
  else if (g_bundle[0])
    curl_easy_setopt(handle, CURLOPT_CAINFO, g_bundle);
}

// The scheme of the target URL, not of the proxy, selects the variable.
void cscurl_set_proxy(CURL* handle, const char* url) noexcept {
  const int https = starts_nocase(url, "https://");
  if (const char* proxy = cscurl_proxy_from_env(https)) {
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy);
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
  } else if (std::getenv("QRX_NO_REVOKE")) {
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
  }
}

// Expects a handle that was just reset, since options set only in some branches, such as the
// proxy, would otherwise stay from the request before. Only the result of setting the URL is
// returned.
int cscurl_common_options(SolverEnv* env, CURL* handle, const char* url, int insecure) noexcept {
  if (insecure) {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    cscurl_client_log(env, kClientLogError, "TLS certificate validation is disabled (insecure mode)");
  } else {
    // The value 2 makes libcurl require that the certificate names the host; VERIFYPEER checks the
    // chain behind it.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  }
  if (std::getenv("QRX_CURLVERBOSE")) {
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    // Without this function libcurl would print headers to stderr itself, credentials included.
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, debug_lines);
  }
  cscurl_set_ca(handle);
  cscurl_set_proxy(handle, url);
  // Keeps libcurl from using signals for its time-outs, which would disturb a multithreaded host
  // program.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeout);
  // A transfer is given up when it stays below this rate for kLowSpeedSeconds. No limit on the
  // total time is set here, so a long transfer that keeps moving is not cut off.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  // Other schemes libcurl may support, such as file, are refused.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  return curl_easy_setopt(handle, CURLOPT_URL, url);
}

// Returns the CURLcode, so an HTTP error status still gives 0 and has to be checked by the caller.
// quiet drops the request lines and the traffic counters. errbuf may be NULL; otherwise it must
// hold kSessionText characters and is empty after success.
int cscurl_perform(SolverEnv* env, CURL* handle, const char* method, const char* url, int quiet,
                   char* errbuf) noexcept {
  char shown[kUrlMax + 2];
  scrubbed_copy(url, shown, sizeof shown);
  double start = 0;
  if (!quiet) {
    cscurl_client_log(env, kClientLogVerbose, "%s %s -->", method, shown);
    start = malloc_wallclock();
  }
  CURLcode res;
  if (errbuf) {
    errbuf[0] = '\0';
    char curl_err[CURL_ERROR_SIZE];
    curl_err[0] = '\0';
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, curl_err);
    res = curl_easy_perform(handle);
    // The handle outlives this local buffer, so libcurl must forget it before the function
    // returns.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    if (res != CURLE_OK) {
      std::size_t n = std::strlen(curl_err);
      if (n > 0 && curl_err[n - 1] == '\n') curl_err[n - 1] = '\0';
      // libcurl does not fill its buffer for every error; the general text for the code stands in
      // then.
      std::snprintf(errbuf, kSessionText - 1, "%s", curl_err[0] ? curl_err : curl_easy_strerror(res));
      cscurl_scrub(errbuf);
      // Tested apart from quiet, so a failure of a quiet request can still be logged.
      if (env && param_int<param_row("CSClientLog")>(env) != 0)
        cscurl_client_log(env, kClientLogError, "CURL error %d: %s", static_cast<int>(res), errbuf);
    }
  } else {
    res = curl_easy_perform(handle);
  }
  if (quiet) return res;
  const double elapsed = malloc_wallclock() - start;
  // These stay zero after a failed transfer, and the summary line then shows status 0.
  long status = 0, port = 0;
  curl_off_t up = 0, down = 0;
  if (res != CURLE_OK) {
    cscurl_client_log(env, kClientLogError, "CURL file transfer returned res=%d", static_cast<int>(res));
  } else {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(handle, CURLINFO_LOCAL_PORT, &port);
  }
  if (status > 399) cscurl_client_log(env, kClientLogError, "HTTP status code=%ld", status);
  cscurl_client_log(env, res != CURLE_OK || status > 399 ? kClientLogError : kClientLogInfo,
                    "%s %s %ld %d %.2fms %ld %ld %ld", method, shown, status, static_cast<int>(res), elapsed * 1000.0,
                    static_cast<long>(up), static_cast<long>(down), port);
  SolverEnv* master = env ? (env->Master ? env->Master : env) : nullptr;
  if (res == CURLE_OK && master && master->Remote) {
    RemoteSession* r = master->Remote;
    // A request is booked whole under the larger direction: 5000 bytes up and 200 down add one
    // message and 5200 bytes to the send side. Equal sizes count as received.
    if (up > down) {
      r->send_msgs += 1;
      r->send_bytes += static_cast<double>(up + down);
      r->send_time += elapsed;
    } else {
      r->recv_msgs += 1;
      r->recv_bytes += static_cast<double>(up + down);
      r->recv_time += elapsed;
    }
  }
  return res;
}

// libcurl takes any return value other than the number of bytes offered as a failure and ends the
// transfer, so returning 0 is how an oversized reply is stopped. The buffer must have kCaptureMax
// + 1 bytes.
std::size_t cscurl_text_capture(char* data, std::size_t size, std::size_t count, void* capture) noexcept {
  auto* c = static_cast<TextCapture*>(capture);
  // Dividing first avoids an overflow in size * count; a count of zero is kept away from the
  // division.
  if (count != 0 && size > static_cast<std::size_t>(kCaptureMax) / count) return 0;
  const auto n = static_cast<std::int64_t>(size * count);
  if (c->held + n > kCaptureMax) {
    cscurl_client_log(c->env, kClientLogError, "Message too long");
    return 0;
  }
  std::memcpy(c->buf + c->held, data, static_cast<std::size_t>(n));
  c->held += n;
  // Terminated after every piece, so the text can be read as a C string even if the transfer
  // breaks off.
  c->buf[c->held] = '\0';
  return static_cast<std::size_t>(n);
}

int cscurl_perform_capture(SolverEnv* env, CURL* handle, const char* method, const char* url, TextCapture* body,
                           TextCapture* header, int quiet, char* errbuf) noexcept {
  // Clearing here lets callers reuse a buffer, and leaves an empty string rather than the previous
  // reply when no data arrives.
  body->held = 0;
  body->buf[0] = '\0';
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, cscurl_text_capture);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, body);
  if (header) {
    header->held = 0;
    header->buf[0] = '\0';
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, cscurl_text_capture);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, header);
  }
  return cscurl_perform(env, handle, method, url, quiet, errbuf);
}

// Turns a status into an error code and fills msg, which must hold kSessionText characters. For
// instance 0 and 503 give the network code, 401 the security code, and 500 the worker code. The
// general message is written first, so there is a text even without a usable body.
int cscurl_http_error(SolverEnv* env, const char* body, long status, const char* method, const char* url,
                      char* msg) noexcept {
  char shown[kUrlMax + 2];
  scrubbed_copy(url, shown, sizeof shown);
  cut_printf(msg, kSessionText - 1, "Unexpected response (status %ld, command %s %s)", status, method, shown);
  int code = QRX_ERROR_CSWORKER;
  if (status == 0 || (status >= 502 && status <= 504)) code = QRX_ERROR_NETWORK;
  if (status == 401 || status == 403) code = QRX_ERROR_SECURITY;
  if (body && body[0] && status >= 400) {
    EnvBuffer<jsmntok_t> tok;
    int n = 0;
    if (json_tokenize(env, body, std::strlen(body), &tok, &n) != 0) return QRX_ERROR_OUT_OF_MEMORY;
    // A negative count means the body is not JSON, for example a proxy's HTML page; its first 50
    // characters are shown instead.
    if (n < 0) {
      cut_printf(msg, kSessionText - 1, "Unrecognized response (status %ld, %s %s, '%.50s')", status, method,
                    shown, body);
    } else {
      json_error_message(body, tok.data(), n, msg, kSessionText);
    }
  }
  return code;
}

// curl_text must not point into msg, because msg is formatted from it. Without such a text the
// message still names the code, method and URL, and the node only when server is given.
void cscurl_network_error(char* msg, int result, const char* server, const char* method, const char* url,
                          const char* curl_text) noexcept {
  char shown[kUrlMax + 2], node[kSessionText + 16] = "";
  scrubbed_copy(url, shown, sizeof shown);
  if (server && server[0]) {
    char host[kSessionText];
    scrubbed_copy(server, host, sizeof host);
    cut_printf(node, sizeof node, " node %s,", host);
  }
  if (curl_text && curl_text[0])
    cut_printf(msg, kSessionText - 1, "%s (code %d,%s command %s %s)", curl_text, result, node, method, shown);
  else
    cut_printf(msg, kSessionText - 1, "Network error (code %d,%s command %s %s)", result, node, method, shown);
  // curl_text comes from outside and may quote a URL, so the finished message is scrubbed once
  // more.
  cscurl_scrub(msg);
}

// Takes what follows the first match of name, in any case, up to the end of the line. A name
// passed without its colon and blank leaves both in the value: "X-A: " on "X-A: 12" gives "12".
// value must hold kSessionText characters, and is empty when nothing matches.
void cscurl_header_value(const char* header_text, const char* name, char* value) noexcept {
  value[0] = '\0';
  if (!header_text) return;
  const std::size_t n = std::strlen(name);
  for (const char* p = header_text; *p; ++p) {
    if (strncasecmp(p, name, n) != 0) continue;
    const char* v = p + n;
    std::size_t len = std::strcspn(v, "\n");
    // The header line ends in CR LF; only the CR is dropped.
    if (len > 0 && v[len - 1] == '\r') --len;
    if (len > kSessionText - 1) len = kSessionText - 1;
    std::memcpy(value, v, len);
    value[len] = '\0';
    return;
  }
}
