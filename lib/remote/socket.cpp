// The stream transport over POSIX sockets. Every wait goes through poll() with the
// time left, so a silent peer costs at most the caller's limit; every record header
// is checked before its payload is received or allocated.
#include "remote/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "quorix_c.h"
#include "remote/rpc.h"
#include "remote/session.h"
#include "runtime/malloc.h"

namespace {

void address_text(const sockaddr_storage& a, char* out, int* port) {
  out[0] = '\0';
  if (a.ss_family != AF_INET) return;
  const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
  inet_ntop(AF_INET, &in->sin_addr, out, 32);
  if (port) *port = ntohs(in->sin_port);
}

}  // namespace

// Ownership of fd passes in at entry: either *out gets a record that sock_close releases, or fd is
// already closed, so the caller must not close it again after a failure. If an address query
// fails, the zeroed record keeps empty text and port 0.
int sock_adopt(SolverEnv* env, int fd, SocketConn** out) noexcept {
  *out = nullptr;
  auto* c = static_cast<SocketConn*>(malloc_calloc(env, 1, sizeof(SocketConn)));
  if (!c) {
    close(fd);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  c->env = env;
  c->fd = fd;
  const int on = 1;
  // Not every socket has these options (a local pair has neither); that is no error.
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  (void)setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) address_text(a, c->peer, nullptr);
  len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) address_text(a, c->local, &c->port);
  *out = c;
  return 0;
}

// send may accept only part of the bytes, so the loop advances by what was taken. A length of zero
// or less succeeds without sending; after a failure, part of the bytes may already have gone out.
int sock_send(SocketConn* c, const void* bytes, std::int64_t length) noexcept {
  if (!c) return 1;
  const auto* p = static_cast<const char*>(bytes);
  while (length > 0) {
    const ssize_t n = send(c->fd, p, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
    p += n;
    length -= n;
  }
  return 0;
}

// The limit covers the whole read, not each chunk, because left is worked out anew from start
// before every poll: with 2 seconds allowed and 1.5 used, the next poll gets 500 ms. A short count
// alone does not tell a closed peer from an expired limit or an error.
std::int64_t sock_recv(SocketConn* c, void* buffer, std::int64_t length, double seconds) noexcept {
  if (!c) return 0;
  const double start = malloc_wallclock();
  const double limit = seconds < kSockLongestWait ? seconds : kSockLongestWait;
  auto* p = static_cast<char*>(buffer);
  std::int64_t got = 0;
  while (got < length) {
    double left = start + limit - malloc_wallclock();
    if (left < 0) left = 0;
    // If the clock is set back, left would exceed the limit. The cap also keeps the milliseconds,
    // at most 604800000, within an int.
    if (left > kSockLongestWait) left = kSockLongestWait;
    pollfd pf{c->fd, POLLIN, 0};
    const int r = poll(&pf, 1, static_cast<int>(left * 1000.0));
    if (r < 0) {
      if (errno == EINTR) continue;
      return got;
    }
    if (r == 0) break;
    const ssize_t n = recv(c->fd, p + got, static_cast<std::size_t>(length - got), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// A closed stream polls as readable with nothing to read, so FIONREAD is needed to tell waiting
// bytes from the end of the stream. No byte is consumed, and bytes sent before a close still count
// as alive until they are read.
int sock_alive(SocketConn* c) noexcept {
  if (!c) return 0;
  pollfd pf{c->fd, POLLIN, 0};
  const int r = poll(&pf, 1, 0);
  if (r <= 0) return 1;
  if (!(pf.revents & (POLLIN | POLLHUP | POLLERR))) return 1;
  int waiting = 0;
  if (ioctl(c->fd, FIONREAD, &waiting) == 0 && waiting > 0) return 1;
  return 0;
}

int sock_send_counted(SocketConn* c, const char* text) noexcept {
  if (!c || !text) return 1;
  const std::size_t len = std::strlen(text);
  char head[32];
  // The count is in bytes without the NUL: "hello" goes out as "5,hello", and an empty text as
  // "0," alone.
  const int n = std::snprintf(head, sizeof head, "%zu,", len);
  if (sock_send(c, head, n) != 0) return 1;
  return len > 0 ? sock_send(c, text, static_cast<std::int64_t>(len)) : 0;
}

void sock_close(SocketConn** c) noexcept {
  if (!c || !*c) return;
  close((*c)->fd);
  malloc_free((*c)->env, *c);
  *c = nullptr;
}

namespace {

// Reads a 20-byte header. *idle is set when a poll found nothing. 0 or 10022.
int read_head(ClientSession* s, unsigned char* head, int poll_mode, bool* idle) {
  *idle = false;
  const std::int64_t got = sock_recv(s->sock, head, kRpcHeaderBytes, poll_mode ? kSockPollWait : kSockLongestWait);
  if (poll_mode && got == 0) {
    if (sock_alive(s->sock)) {
      *idle = true;
      return 0;
    }
    session_message(s, "Connection closed by peer");
    return QRX_ERROR_NETWORK;
  }
  // If a poll caught 7 bytes, the other 13 are received behind them. Reporting idle here would
  // lose those 7 and misalign every later record.
  if (got < kRpcHeaderBytes) {
    // The rest of a header that began in a poll is waited for like any record.
    const std::int64_t more = got > 0 ? sock_recv(s->sock, head + got, kRpcHeaderBytes - got, kSockLongestWait) : 0;
    if (got + more < kRpcHeaderBytes) {
      session_message(s, "Connection closed by peer (record header of %lld bytes)", static_cast<long long>(got + more));
      return QRX_ERROR_NETWORK;
    }
  }
  return 0;
}

std::uint64_t be64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int k = 0; k < 8; ++k) v = (v << 8) | p[k];
  return v;
}

}  // namespace

int rpc_read_socket_header(ClientSession* s, int* routine, int* nargs, int poll_mode) noexcept {
  unsigned char head[kRpcHeaderBytes];
  bool idle = false;
  if (int rc = read_head(s, head, poll_mode, &idle); rc != 0) return rc;
  if (idle) {
    *routine = kRpcNoReply;
    *nargs = 0;
    return 0;
  }
  // The length stands at byte 0, the routine id at 8 and the biased argument count at 12. The
  // length covers what follows it, 4 bytes of id and 8 of count, hence the 12 tested below.
  const std::uint64_t length = be64(head);
  const std::uint64_t field = be64(head + 12);
  std::uint32_t id = 0;
  for (int k = 0; k < 4; ++k) id = (id << 8) | head[8 + k];
  // field is compared with the bias before subtracting, since the unsigned difference would
  // otherwise wrap to a huge number. The upper limit makes the later narrowing to int lossless.
  if (length != 12 || field < kRpcCountBias || field - kRpcCountBias > kRpcMaxArgs) {
    session_message(s, "Malformed message from peer (call header %llu, %llu)", static_cast<unsigned long long>(length),
                    static_cast<unsigned long long>(field));
    return QRX_ERROR_NETWORK;
  }
  *routine = static_cast<std::int32_t>(id);
  *nargs = static_cast<int>(field - kRpcCountBias);
  s->last_routine = *routine;
  return 0;
}

int rpc_read_socket_end(ClientSession* s) noexcept {
  unsigned char end[8];
  if (sock_recv(s->sock, end, 8, kSockLongestWait) != 8 || be64(end) != 0) {
    session_message(s, "Malformed message from peer (call end)");
    return QRX_ERROR_NETWORK;
  }
  return 0;
}

int rpc_read_socket_argument(ClientSession* s, int* type, std::int64_t* count, std::int64_t* length, void** payload,
                             int poll_mode) noexcept {
  *payload = nullptr;
  *length = 0;
  unsigned char head[kRpcHeaderBytes];
  bool idle = false;
  if (int rc = read_head(s, head, poll_mode, &idle); rc != 0) return rc;
  if (idle) {
    *type = kRpcNoReply;
    *count = 0;
    return 0;
  }
  RpcRecordHeader h{};
  if (int rc = rpc_read_header(s, head, 1, &h); rc != 0) return rc;
  *type = h.type;
  *count = h.count;
  // An empty payload skips rpc_inflate_argument, so the deflated mark is taken off the type here.
  if (h.payload == 0) {
    if (h.type >= kRpcDeflated) *type = h.type - kRpcDeflated;
    return 0;
  }
  void* data = malloc_alloc(s->env, static_cast<std::size_t>(h.payload) + 1);
  if (!data) return QRX_ERROR_OUT_OF_MEMORY;
  if (sock_recv(s->sock, data, h.payload, kSockLongestWait) != h.payload) {
    malloc_free(s->env, data);
    session_message(s, "Connection closed by peer (payload of %lld bytes)", static_cast<long long>(h.payload));
    return QRX_ERROR_NETWORK;
  }
  static_cast<char*>(data)[h.payload] = '\0';
  std::int64_t size = h.payload;
  // data goes in by address, so whichever block it names afterwards is freed on failure or handed
  // to the caller. *payload is set only after success, so an error leaves the caller nothing to
  // free.
  if (int rc = rpc_inflate_argument(s, type, h.count, &size, &data, 1); rc != 0) {
    malloc_free(s->env, data);
    return rc;
  }
  *payload = data;
  *length = size;
  return 0;
}
