#pragma once
// HTTP(S) requests on libcurl easy handles: the process-wide start and stop of
// libcurl, certificate bundle and proxy choice, the standard and credential headers,
// the client log, timing and statistics of each transfer, and the translation of
// statuses and transport failures into error codes and messages. TLS peers are
// verified unless insecure mode is asked for; no credential and no URL userinfo ever
// reaches a log line or an error text.
#include <cstddef>
#include <cstdint>

struct SolverEnv;
struct ClientSession;
struct curl_slist;
typedef void CURL;

// Frees a header list (NULL allowed).
void cscurl_free_headers(curl_slist* list) noexcept;
// Owner of a request's header list.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { cscurl_free_headers(list); }
};

// Most bytes of text a capture holds (its buffer has one more for the NUL).
inline constexpr std::int64_t kCaptureMax = 100000;
// Longest header line, and longest URL, in characters.
inline constexpr int kHeaderMax = 999;
inline constexpr int kUrlMax = 511;
// Every transfer gives up connecting after this long, and when it moves less than
// kLowSpeedBytes per second for kLowSpeedSeconds.
inline constexpr long kConnectTimeout = 30;
inline constexpr long kLowSpeedBytes = 1;
inline constexpr long kLowSpeedSeconds = 60;
// Client log levels.
inline constexpr int kClientLogError = 1;
inline constexpr int kClientLogInfo = 2;
inline constexpr int kClientLogVerbose = 3;

// Where a capture writes: buf has room for kCaptureMax bytes and a NUL.
struct TextCapture {
  SolverEnv* env;
  char* buf;
  std::int64_t held;
};

// Starts libcurl for one more user (the first finds the bundle, reads the client log
// level from the environment and logs the set-up). cscurl_global_release undoes one.
void cscurl_global_init(SolverEnv* env) noexcept;
void cscurl_global_release() noexcept;
// Starts the layer and makes the session's two handles. 0 or 10001.
[[nodiscard]] int cscurl_session_open(ClientSession* s) noexcept;
void cscurl_session_close(ClientSession* s) noexcept;

// "[client] %.5s : text" through env's log when level is at most CSClientLog or the
// process-wide level; without env, ">> [client] ..." on standard output.
void cscurl_client_log(SolverEnv* env, int level, const char* fmt, ...) noexcept __attribute__((format(printf, 3, 4)));

// Appends "name: value" (nothing for a NULL or empty value). 0, 10001, or 10003 for a
// line of 1000 characters or more or a value holding CR or LF (message in msg).
[[nodiscard]] int cscurl_add_header(curl_slist** list, const char* name, const char* value, char* msg) noexcept;
// The content type, accept type, client version and user agent lines. 0 or 10001.
[[nodiscard]] int cscurl_setup_handle(curl_slist** list, int json_body, int json_accept) noexcept;
// The credential headers (API key pair, else JWT, else password; empty values add
// nothing) and the session id. 0 or the first header's error (message in msg).
[[nodiscard]] int cscurl_auth_headers(curl_slist** list, const char* access_id, const char* secret, const char* jwt,
                                      const char* password, const char* session_id, char* msg) noexcept;
// Writes a client-log warning when a secret goes over plain http to a host that is not
// this machine's loopback.
void cscurl_warn_plain_secret(SolverEnv* env, const char* url) noexcept;
// The session's credential headers and session id. 0 or the first header's error
// (message in the session).
[[nodiscard]] int cscurl_session_auth_headers(ClientSession* s, curl_slist** list) noexcept;

// 1 when the environment variable QRX_TLS_INSECURE is "1", "true" or "yes".
int cscurl_insecure_from_env() noexcept;
// Verification (off only when insecure, which logs a warning), verbose output, bundle,
// proxy, time-outs, the protocols allowed, then the URL; libcurl's result for the URL.
int cscurl_common_options(SolverEnv* env, CURL* handle, const char* url, int insecure) noexcept;
void cscurl_set_ca(CURL* handle) noexcept;
void cscurl_set_proxy(CURL* handle, const char* url) noexcept;
// The proxy the environment variables name for https or http requests, or NULL.
const char* cscurl_proxy_from_env(int https) noexcept;

// Performs the prepared transfer; logs and counts it unless quiet. errbuf (512 bytes,
// or NULL) receives the transport error text. libcurl's result (0: transfer done).
int cscurl_perform(SolverEnv* env, CURL* handle, const char* method, const char* url, int quiet,
                   char* errbuf) noexcept;
// The same with the reply body (and the header lines, when header is given) captured.
int cscurl_perform_capture(SolverEnv* env, CURL* handle, const char* method, const char* url, TextCapture* body,
                           TextCapture* header, int quiet, char* errbuf) noexcept;
// libcurl write function appending to a TextCapture; 0 (which stops the transfer)
// past kCaptureMax bytes.
std::size_t cscurl_text_capture(char* data, std::size_t size, std::size_t count, void* capture) noexcept;

// Code and message (512 bytes) for a status the caller did not accept: 0 and 502-504
// 10022, 401 and 403 10032, others 10030; a JSON body's "message" becomes the text.
int cscurl_http_error(SolverEnv* env, const char* body, long status, const char* method, const char* url,
                      char* msg) noexcept;
// Message (512 bytes) for a failed transfer.
void cscurl_network_error(char* msg, int result, const char* server, const char* method, const char* url,
                          const char* curl_text) noexcept;
// The value (513 bytes) of the response header name ("X-Quorix-Jwt: "), empty when absent.
void cscurl_header_value(const char* header_text, const char* name, char* value) noexcept;
// Removes the userinfo ("user:pw@") of every URL in text, in place.
void cscurl_scrub(char* text) noexcept;
