#pragma once
// The stream transport: routine-call records over a TCP connection of a worker-side
// session, read back from the same connection, and log lines forwarded as counted
// texts. Headers and values travel big-endian, as rpc_put_argument writes them.
#include <cstdint>

struct SolverEnv;
struct ClientSession;

struct SocketConn {
  SolverEnv* env;  // whose allocator holds the record
  int port;        // local port, host order
  int fd;
  char peer[32];   // IPv4 dotted text
  char local[32];
};

// Longest wait of any read: seven days.
inline constexpr double kSockLongestWait = 604800.0;
// How long a poll waits for a record to start.
inline constexpr double kSockPollWait = 0.1;

// Takes over an open, connected descriptor (TCP_NODELAY and SO_KEEPALIVE set where the
// socket has them). 0 or 10001 (the descriptor is then closed).
[[nodiscard]] int sock_adopt(SolverEnv* env, int fd, SocketConn** out) noexcept;
// Sends every byte without raising SIGPIPE. 0, or 1 when a send fails.
int sock_send(SocketConn* c, const void* bytes, std::int64_t length) noexcept;
// Receives until length bytes arrived, the peer closed or seconds ran out (at most
// seven days); the number of bytes received.
std::int64_t sock_recv(SocketConn* c, void* buffer, std::int64_t length, double seconds) noexcept;
// 1 while the peer has not closed (or bytes wait), else 0.
int sock_alive(SocketConn* c) noexcept;
// The text's decimal length, a comma, then the text. 0 or 1.
int sock_send_counted(SocketConn* c, const char* text) noexcept;
// Closes the descriptor, frees the record and clears the link; NULL is ignored.
void sock_close(SocketConn** c) noexcept;

// Reads a call or reply header from the session's connection: its routine id and
// argument count (at most 30). In poll mode a quiet connection gives routine 9999 and
// 0 arguments. 0 or 10022.
[[nodiscard]] int rpc_read_socket_header(ClientSession* s, int* routine, int* nargs, int poll) noexcept;
// Reads the eight zero bytes that close a call. 0 or 10022.
[[nodiscard]] int rpc_read_socket_end(ClientSession* s) noexcept;
// Reads one argument record from the session's connection: its type (deflated payloads come
// inflated), count, payload length and payload (a tracked block the caller frees,
// NULL when empty; values as they arrived). In poll mode a quiet connection gives
// type 9999 and count 0. 0, 10001 or 10022.
[[nodiscard]] int rpc_read_socket_argument(ClientSession* s, int* type, std::int64_t* count, std::int64_t* length,
                                           void** payload, int poll) noexcept;
