#pragma once
// The session record of a master environment that works with a compute server or a
// cluster manager. The environment's own code sees only its first part (the runtime's
// RemoteSession: job, server and transfer statistics); everything the transport needs
// lives here. The session owns every block, stream and handle in it.
#include <zlib.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "runtime/env.h"
#include "runtime/envremote.h"

struct SocketConn;
struct RpcBatch;
struct ThreadRecord;
typedef void CURL;

// Texts of the session: at most 512 characters and their NUL.
inline constexpr int kSessionText = 513;
// The send buffer of the stream encoding, handed to the connection whenever it is full.
inline constexpr int kSendBufferSize = 65536;
// Reply arguments the session keeps from one reply.
inline constexpr int kReplySlots = 25;
// Reply count of a session whose slots hold nothing.
inline constexpr int kNoReply = -2000000000;
// First failure time of a session whose collects have not failed.
inline constexpr double kNoFailure = 1e100;

struct ClientSession : RemoteSession {
  SolverEnv* env;                  // the owning master environment
  SocketConn* sock;                // stream transport; none in a client session
  SocketConn* log_conn;            // where forwarded log lines go
  int log_forwarding;

  // Where requests go and who makes them.
  char server_url[kSessionText];
  char router_url[kSessionText];
  char manager_url[kSessionText];
  char jwt[kSessionText];
  char access_id[kSessionText];
  char secret[kSessionText];
  char user[kSessionText];
  char password[kSessionText];
  char job[kSessionText];
  char session_id[kSessionText];
  int tls_insecure;

  // Collect retries: longest run of failures, and when the current run began.
  int server_timeout;
  double first_failure;
  // Number of the last collected answer received whole (0: none yet). Each collect names
  // it, so a server that handed out replies whose answer was cut off sends them again.
  long long reply_seq;

  CURL* http;            // routine calls and job requests
  CURL* keepalive_http;  // the keep-alive thread's own handle

  // The keep-alive thread; the stop word is shared with it.
  ThreadRecord* keepalive;
  std::atomic<int> keepalive_stop;
  double keepalive_every;  // seconds between keep-alives, set before the thread starts

  // One exchange at a time: the session lock and whether it is held.
  pthread_mutex_t* mutex;
  int lock_held;

  // Calls gathered for one batch, and replies of a batch not yet handed out.
  RpcBatch* send_batch;
  RpcBatch* recv_batch;

  // Id of the environment on the server (from routine 66).
  int remote_env;

  // Stream encoding going out.
  unsigned char send_buf[kSendBufferSize];
  std::int64_t send_fill;

  // Replies received and not yet read: the body, its length and the read position.
  unsigned char* body;
  std::int64_t body_len;
  std::int64_t body_cap;
  std::int64_t body_pos;

  // The reply last read.
  int reply_count;
  int last_routine;
  int reply_type[kReplySlots];
  std::int64_t reply_elems[kReplySlots];
  void* reply_data[kReplySlots];

  // Payload compression, on once both streams exist.
  int compression;
  int deflater_on, inflater_on;  // which streams exist, for the release
  int curl_on;                   // the handles were made (the HTTP layer counts us)
  z_stream deflater;
  z_stream inflater;

  // The last text attribute handed to a caller (one block); valid until the next one.
  void* kept_text;

  char msg[kSessionText];         // error text for the user
  char http_error[kSessionText];  // transport error text of the last failed transfer
};

// A zeroed session of env with its compression streams and HTTP handles, or 10001.
[[nodiscard]] int session_create(SolverEnv* env, ClientSession** out) noexcept;
// Releases the session with everything it owns and clears the link; NULL is ignored.
void session_release(ClientSession** session) noexcept;
// Frees the reply slots' data and marks the slots empty.
void session_clear_replies(ClientSession* s) noexcept;
// Drops the received body.
void session_drop_body(ClientSession* s) noexcept;
// The session's message text, formatted (cut to 512 characters).
void session_message(ClientSession* s, const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));
