#pragma once
// Routine calls over HTTP: a call travels as the body of a PUT to the job's worker
// resource (streamed from argument copies, never assembled), replies come back in
// response bodies and are read into the session's reply slots; collecting retries on
// 204 and on transport failures within ServerTimeout; a server-side file can be
// streamed into a local one; and the generic JSON request of job, queue and ping calls.
#include <cstdint>
#include <cstdio>

#include "remote/cscurl.h"
#include "remote/rpc.h"
#include "runtime/malloc.h"

struct SolverEnv;
struct ClientSession;

// The file layer lies above: the stream of a server-side file is written through
// these, filled at environment start.
struct RemoteFileOps {
  std::FILE* (*open)(const char* path, const char* mode, char* kind, char* msg);
  int (*close)(std::FILE* f, char kind);
};
extern RemoteFileOps remote_file_ops;

// The request body of one routine call: little-endian headers, payloads as they lie
// in memory (deflated when that pays), handed to libcurl piece by piece.
struct RpcBody {
  SolverEnv* env;
  int routine;
  int nargs;
  int types[kRpcMaxArgs];
  std::int64_t counts[kRpcMaxArgs];
  std::int64_t sizes[kRpcMaxArgs];
  void* copies[kRpcMaxArgs];
  int current;              // -1 the call header
  int header_sent;          // bytes of the current header already handed out
  std::int64_t payload_sent;
};
// Copies and prepares the arguments (types 5 and 11 become 4 and 10 in the caller's
// array; an array without data goes with count 0). 0, 10001, or 1 for an invalid
// argument or more than 30 of them.
[[nodiscard]] int csrest_body_prepare(ClientSession* s, int routine, int nargs, int* types,
                                      const std::int64_t* counts, const void* const* data, RpcBody* body) noexcept;
// Bytes the body holds: 20 and, per argument, 20 plus its payload.
std::int64_t csrest_body_size(const RpcBody* body) noexcept;
void csrest_body_free(RpcBody* body) noexcept;
// libcurl read function over an RpcBody; resumes where it stopped, 0 at the end.
std::size_t csrest_read_callback(char* buffer, std::size_t size, std::size_t count, void* body) noexcept;
// libcurl write function of reply bodies (context: a CsRestWrite).
std::size_t csrest_write_callback(char* data, std::size_t size, std::size_t count, void* context) noexcept;

// Synchronous call: PUT .../worker?sync=true&cmd=N; on a 2xx status the first reply
// is read into the slots. 0 or an error (message in the session); *status the HTTP status.
[[nodiscard]] int csrest_send_call(ClientSession* s, int routine, const char* label, int nargs, int* types,
                                   const std::int64_t* counts, const void* const* data, TextCapture* reply,
                                   long* status) noexcept;
// Asynchronous call: PUT .../worker?cmd=N; the answer is kept as text in reply.
[[nodiscard]] int csrest_send_async(ClientSession* s, int routine, const char* label, int nargs, int* types,
                                    const std::int64_t* counts, const void* const* data, TextCapture* reply,
                                    long* status) noexcept;

// Modes of a collect besides a count of attempts on 204.
inline constexpr int kCollectDefault = -1;
inline constexpr int kCollectNoBlock = -2;
// Attempts on 204 of the default mode, before the retry multiplier.
inline constexpr int kCollectDefaultAttempts = 5;
// Transfer limit of one collect request, and the pause between failed ones.
inline constexpr long kCollectTimeout = 40;
inline constexpr double kCollectRetryPause = 0.5;
// Collects the next reply: GET .../worker?all=true (none when the body still holds
// one: *status 202). 0 or an error; *status 204 when nothing came.
[[nodiscard]] int csrest_collect(ClientSession* s, long* status, int mode) noexcept;
// The next reply of the received body into the slots (see rpc_parse_reply).
[[nodiscard]] int csrest_parse_reply(ClientSession* s, int* found) noexcept;
// Largest record of a streamed file.
inline constexpr std::int64_t kStreamRecordMax = 65536;
// The records of a streamed file as they arrive in chunks of any size.
struct StreamRecords {
  ClientSession* s;
  std::FILE* file;     // where each record's text goes
  unsigned char* rec;  // kStreamRecordMax bytes: the record being gathered
  std::int64_t fill;
  RpcRecordHeader head;
  int code;            // first failure; nothing more is taken after it
};
// Takes one chunk: every record completed is inflated when deflated and its text (up
// to its first NUL) written. 0, or the failure (10022 for a record beyond the record
// buffer or a bad header, 10001, 10013), which sticks.
[[nodiscard]] int csrest_stream_feed(StreamRecords* w, const char* data, std::size_t length) noexcept;
// Writes the file the server streams (GET .../worker?stream=true) to path. 0, 10003,
// 10013 (cannot open), 10022 or an unaccepted status's code.
[[nodiscard]] int csrest_stream_log(ClientSession* s, const char* path) noexcept;

// Where a JSON request goes and with which credentials (empty texts add nothing).
struct CsEndpoint {
  const char* server_url;
  const char* router_url;
  const char* manager_url;
  const char* password;
  const char* jwt;
  int insecure;
  const char* access_id;
  const char* secret;
  const char* session_id;
};
CsEndpoint csrest_endpoint(const ClientSession* s) noexcept;
// One JSON request: POST with a body (even an empty one), else DELETE when del is
// set, else GET. Reply text and header lines are captured (header may be NULL).
// 0, 10001, 10003, 10022, or an unaccepted status's code; the message in msg (513).
[[nodiscard]] int csrest_request(SolverEnv* env, const CsEndpoint* to, const char* path, const char* body, int del,
                                 CURL* handle, TextCapture* reply, TextCapture* header, long* status, char* msg,
                                 int quiet) noexcept;
// The reply text (and, when asked, the header lines) of one request, in tracked
// buffers of kCaptureMax bytes.
struct RestReply {
  EnvBuffer<char> body, head;
  TextCapture text{}, header{};
  bool make(SolverEnv* env, bool with_header) noexcept;
};
// Appends piece to a specification being built in out (length *len, capacity cap);
// *need is the piece's length. False, with out unchanged, when it does not fit.
bool csrest_spec_append(char* out, int* len, int cap, const char* piece, int* need) noexcept;
// True when the address names its scheme (http:// or https://, any case).
bool csrest_has_scheme(const char* url) noexcept;
// The message (513 bytes) for a routine-call answer with a status other than 200 or 204.
void csrest_check_response(SolverEnv* env, const char* body, long status, char* msg) noexcept;
