// The stream transport over a local socket pair: counted texts, polls of an idle and
// of a closed peer, a call written by one session and read back by another, and
// records refused on their headers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "remote/rpc.h"
#include "remote/socket.h"
#include "remote_fixture.h"

namespace {

// The session's socket is one end of a local socket pair and the test holds the other, peer_, as a
// bare descriptor. It can therefore read raw bytes, hang up, or hand the descriptor to a second
// session.
class StreamTransport : public remotetest::SessionTest {
 protected:
  void SetUp() override {
    remotetest::SessionTest::SetUp();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_EQ(sock_adopt(env_, fds[0], &s_->sock), 0);
    peer_ = fds[1];
  }
  void TearDown() override {
    // A test that closes peer_ or gives it away sets it to -1, which keeps the descriptor from
    // being closed twice.
    if (peer_ >= 0) close(peer_);
    remotetest::SessionTest::TearDown();
  }
  // Loops because a stream read may return fewer bytes than asked for. End of stream or an error
  // ends it early with a short string; while the session keeps its end open, asking for more than
  // was sent blocks.
  std::string drain(std::size_t n) {
    std::string got(n, '\0');
    std::size_t at = 0;
    while (at < n) {
      const ssize_t r = read(peer_, got.data() + at, n - at);
      if (r <= 0) break;
      at += static_cast<std::size_t>(r);
    }
    got.resize(at);
    return got;
  }
  int peer_ = -1;
};

TEST_F(StreamTransport, CountedTextsCarryTheirLength) {
  ASSERT_EQ(sock_send_counted(s_->sock, "hello"), 0);
  // Decimal length, comma, then the bytes: "hello" takes 1 + 1 + 5 = 7.
  EXPECT_EQ(drain(7), "5,hello");
  ASSERT_EQ(sock_send_counted(s_->sock, ""), 0);
  EXPECT_EQ(drain(2), "0,");
}

TEST_F(StreamTransport, PollsSeeAnIdlePeerAsNoReplyAndAClosedOneAsAnError) {
  // nargs starts at -1, so the 0 expected below shows that the poll wrote it.
  int routine = 0, nargs = -1;
  ASSERT_EQ(rpc_read_socket_header(s_, &routine, &nargs, 1), 0);
  EXPECT_EQ(routine, kRpcNoReply);
  EXPECT_EQ(nargs, 0);
  int type = 0;
  std::int64_t count = -1, length = -1;
  void* payload = nullptr;
  ASSERT_EQ(rpc_read_socket_argument(s_, &type, &count, &length, &payload, 1), 0);
  EXPECT_EQ(type, kRpcNoReply);
  EXPECT_EQ(count, 0);
  close(peer_);
  peer_ = -1;
  EXPECT_EQ(rpc_read_socket_header(s_, &routine, &nargs, 1), QRX_ERROR_NETWORK);
  EXPECT_EQ(rpc_read_socket_argument(s_, &type, &count, &length, &payload, 0), QRX_ERROR_NETWORK);
  // Sending to a closed peer is reported, not dropped.
  const int v = 1;
  // Queuing the value still returns 0 with the peer gone; the error comes out at the flush, so
  // callers must check both results.
  ASSERT_EQ(rpc_put_argument(s_, kRpcInt, 1, &v), 0);
  EXPECT_EQ(rpc_flush_buffer(s_), QRX_ERROR_NETWORK);
}

TEST_F(StreamTransport, ACallRoundTripsBetweenTwoSessions) {
  ClientSession* other = nullptr;
  ASSERT_EQ(session_create(env_, &other), 0);
  ASSERT_EQ(sock_adopt(env_, peer_, &other->sock), 0);
  // The second session now holds this descriptor, so TearDown must not close it as well.
  peer_ = -1;

  const int one = 42;
  const double xs[3] = {0.5, -1, 1e300};
  // Random letters: deflated, still more than one send buffer.
  std::vector<char> big(200000);
  // The fixed seed keeps the data the same on each run. A letter out of 26 carries about 4.7 bits,
  // so 200000 of them cannot deflate much below 117000 bytes. The last byte becomes the
  // terminator, which lets the receiver's copy be read as a C string.
  std::mt19937 gen(3);
  for (char& c : big) c = static_cast<char>('a' + gen() % 26);
  big.back() = '\0';
  RpcArgList args;
  args.add(kRpcInt, 1, &one);
  args.add(kRpcDoubleArray, 3, xs);
  args.add(kRpcString, static_cast<std::int64_t>(big.size()), big.data());
  // A null array announced with 4 elements arrives as count 0 and a null payload, as the last
  // checks show.
  args.add(kRpcIntArray, 4, nullptr);
  ASSERT_EQ(rpc_put_call(s_, 73, &args), 0);
  ASSERT_EQ(rpc_flush_buffer(s_), 0);

  int routine = 0, nargs = 0;
  ASSERT_EQ(rpc_read_socket_header(other, &routine, &nargs, 1), 0);
  EXPECT_EQ(routine, 73);
  ASSERT_EQ(nargs, 4);
  struct Got {
    int type;
    std::int64_t count, length;
    void* data;
  } got[4];
  // Arguments are read in the order they were added, and the end of the call only after the last
  // of them.
  for (auto& g : got) ASSERT_EQ(rpc_read_socket_argument(other, &g.type, &g.count, &g.length, &g.data, 0), 0);
  ASSERT_EQ(rpc_read_socket_end(other), 0);

  // Values arrive as they travel, big-endian.
  EXPECT_EQ(got[0].type, kRpcInt);
  int v = 0;
  std::memcpy(&v, got[0].data, 4);
  rpc_swap_u32(&v);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(got[1].type, kRpcDoubleArray);
  // Three doubles of 8 bytes each; the swap below works in place on this byte length, not on the
  // element count.
  ASSERT_EQ(got[1].length, 24);
  rpc_swap_payload(kRpcDoubleArray, got[1].data, 24);
  EXPECT_EQ(static_cast<double*>(got[1].data)[2], 1e300);
  EXPECT_EQ(got[2].type, kRpcString);  // inflated on the way in
  EXPECT_EQ(got[2].count, 200000);
  EXPECT_EQ(std::string(static_cast<char*>(got[2].data)), std::string(big.data()));
  EXPECT_EQ(got[3].type, kRpcIntArray);
  EXPECT_EQ(got[3].count, 0);
  EXPECT_EQ(got[3].data, nullptr);
  // The payloads belong to the caller and go back through the environment that allocated them. The
  // null one of the empty array takes the same path.
  for (auto& g : got) malloc_free(env_, g.data);
  session_release(&other);
}

TEST_F(StreamTransport, RecordsWithBadHeadersAreRefused) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"length below 12", {0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0, 1, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xDD}},
      {"2^40 doubles", {0, 0, 0x08, 0, 0, 0, 0, 12, 0, 0, 0, 8, 0, 0, 0x01, 0, 0x7F, 0xFF, 0xFF, 0xDC}},
      {"type 200", {0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 200, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xDC}},
      {"cut short", {0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 1}},
  };
  // A new socket pair for each case means that nothing left over from a refused record can be read
  // as part of the next one.
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    sock_close(&s_->sock);
    ASSERT_EQ(sock_adopt(env_, fds[0], &s_->sock), 0);
    ASSERT_EQ(write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    // Closing the writing end puts an end of stream behind the bytes, so a record that stops early
    // gives an error instead of a read that waits for more.
    close(fds[1]);
    int type = 0;
    std::int64_t count = 0, length = 0;
    void* payload = nullptr;
    EXPECT_EQ(rpc_read_socket_argument(s_, &type, &count, &length, &payload, 0), QRX_ERROR_NETWORK) << c.name;
    // A refused record hands out no payload, so the caller has nothing to free.
    EXPECT_EQ(payload, nullptr) << c.name;
  }
}

}  // namespace
