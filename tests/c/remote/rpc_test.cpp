// Routine-call records byte for byte: the stream encoding, the request body of an HTTP
// call, string packing, payload compression, and reply bodies read into the slots,
// with malformed bodies refused before anything large is allocated. Expected bytes
// are written out by hand from the record layout (u64 length, u32 type, u64 count +
// 0x7FFFFFDC), big-endian for the stream and replies, little-endian for requests.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "remote/csrest.h"
#include "remote/rpc.h"
#include "remote/rpcargs.h"
#include "remote/session.h"
#include "remote_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the filled part of the send buffer, so the result stays valid when the buffer is reset or
// written again.
Bytes sent(const ClientSession* s) { return Bytes(s->send_buf, s->send_buf + s->send_fill); }

// A record header written independently of the library.
void put_header(Bytes* b, std::uint64_t length, std::uint32_t type, std::uint64_t count, bool big) {
  // The count goes out with the bias added: 2 elements become 0x7FFFFFDE.
  const std::uint64_t field = count + 0x7FFFFFDCull;
  auto put = [&](std::uint64_t v, int width) {
    // Big-endian takes the highest byte first, little-endian the lowest; the shifts do not depend
    // on the byte order of the host.
    for (int k = 0; k < width; ++k) b->push_back(static_cast<unsigned char>(v >> (8 * (big ? width - 1 - k : k))));
  };
  // The length counts what follows it: 12 bytes of type and count plus the payload. Two ints give
  // 12 + 8 = 20, while the whole header takes 20 bytes itself.
  put(length, 8);
  put(type, 4);
  put(field, 8);
}

void put_be32(Bytes* b, std::uint32_t v) {
  for (int k = 3; k >= 0; --k) b->push_back(static_cast<unsigned char>(v >> (8 * k)));
}

// Takes the bit pattern through memcpy and writes it from the top byte down, so 1.5 starts with 3F
// F8 on any host.
void put_be_double(Bytes* b, double d) {
  std::uint64_t v;
  std::memcpy(&v, &d, 8);
  for (int k = 7; k >= 0; --k) b->push_back(static_cast<unsigned char>(v >> (8 * k)));
}

// The request body of a call, read through the libcurl read function in pieces.
Bytes body_bytes(ClientSession* s, int routine, int nargs, int* types, const std::int64_t* counts,
                 const void* const* data, std::size_t piece) {
  RpcBody b{};
  EXPECT_EQ(csrest_body_prepare(s, routine, nargs, types, counts, data, &b), 0);
  Bytes out;
  std::vector<char> buf(piece);
  // A return of 0 ends the body. A small piece makes the reads stop inside headers and values, so
  // the reader has to keep its position between calls.
  for (std::size_t n; (n = csrest_read_callback(buf.data(), 1, piece, &b)) > 0;) out.insert(out.end(), buf.data(), buf.data() + n);
  // The size reported for the body must be exactly what the reads delivered.
  EXPECT_EQ(static_cast<std::int64_t>(out.size()), csrest_body_size(&b));
  csrest_body_free(&b);
  return out;
}

using RpcRecords = remotetest::SessionTest;

TEST_F(RpcRecords, IntArrayInTheStreamEncodingAndInARequestBody) {
  const int v[2] = {1, 2};
  ASSERT_EQ(rpc_put_argument(s_, kRpcIntArray, 2, v), 0);
  // Length 0x14 is 12 + 2 * 4, type 7 is the int array, the count field is 2 plus the bias, and
  // then come the values 1 and 2.
  const Bytes stream = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00,
                        0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xDE, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02};
  EXPECT_EQ(sent(s_), stream);

  // The same record with each field, and each value, in little-endian order.
  const Bytes request = {0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0xDE, 0xFF,
                         0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
  // Whatever pieces libcurl asks for, the same bytes come out.
  for (std::size_t piece : {1, 7, 20, 4096}) {
    // Set up anew for each piece size, because preparing a body may rewrite the types.
    int types[1] = {kRpcIntArray};
    const std::int64_t counts[1] = {2};
    const void* data[1] = {v};
    const Bytes body = body_bytes(s_, 13, 1, types, counts, data, piece);
    // The 20 bytes in front are the call header, which has the layout of a record: the routine id
    // stands in the type field and the number of arguments in the count field.
    ASSERT_EQ(body.size(), 20u + request.size()) << piece;
    EXPECT_EQ(Bytes(body.begin() + 20, body.end()), request) << piece;
    Bytes head;
    put_header(&head, 12, 13, 1, false);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 20), head) << piece;
  }
}

TEST_F(RpcRecords, CallHeadersSizesAndAbsentArraysInARequestBody) {
  // Three arguments: a size (sent as a long), an absent array, and a double.
  const std::int64_t size_value = 5;
  const double d = 2.5;
  // Not const: kRpcSize is replaced by kRpcLong in this array when the body is prepared.
  int types[3] = {kRpcSize, kRpcDoubleArray, kRpcDouble};
  // The absent array still claims 5 elements. Its null data pointer decides, and it goes out as a
  // bare header with count 0.
  const std::int64_t counts[3] = {1, 5, 1};
  const void* data[3] = {&size_value, nullptr, &d};
  const Bytes body = body_bytes(s_, 9, 3, types, counts, data, 4096);
  Bytes expect;
  put_header(&expect, 12, 9, 3, false);
  // Puts bytes 12 to 15, the low half of the count field, back together and compares them with the
  // number written out: 2147483612 + 3 arguments. This checks put_header itself.
  EXPECT_EQ(expect[12] | expect[13] << 8 | expect[14] << 16 | static_cast<std::uint32_t>(expect[15]) << 24,
            2147483615u);
  put_header(&expect, 20, kRpcLong, 1, false);
  for (int k = 0; k < 8; ++k) expect.push_back(k == 0 ? 5 : 0);
  put_header(&expect, 12, kRpcDoubleArray, 0, false);
  put_header(&expect, 20, kRpcDouble, 1, false);
  // The double's bytes are taken as they lie in memory, so this expectation relies on a
  // little-endian host.
  const auto* db = reinterpret_cast<const unsigned char*>(&d);
  expect.insert(expect.end(), db, db + 8);
  EXPECT_EQ(body, expect);
  EXPECT_EQ(types[0], kRpcLong);  // the caller sees the type that went out

  // No arguments: the call header alone.
  Bytes alone;
  put_header(&alone, 12, 17, 0, false);
  EXPECT_EQ(body_bytes(s_, 17, 0, nullptr, nullptr, nullptr, 4096), alone);

  // The same call header in the stream encoding, closed by a u64 0.
  RpcArgList args;
  // An empty argument list leaves the header and the closing zero. The zero cannot be taken for
  // another record, since a record's length is at least 12.
  ASSERT_EQ(rpc_put_call(s_, 9, &args), 0);
  Bytes stream;
  put_header(&stream, 12, 9, 0, true);
  stream.insert(stream.end(), 8, 0);
  EXPECT_EQ(sent(s_), stream);
}

TEST_F(RpcRecords, InvalidArgumentsAreRefusedAndNothingIsWritten) {
  const double two[2] = {1, 2};
  // Three separate reasons for refusal: 13 is no argument type, a scalar must have exactly one
  // value, and a scalar needs data.
  EXPECT_EQ(rpc_put_argument(s_, 13, 1, two), 1);
  EXPECT_EQ(rpc_put_argument(s_, kRpcDouble, 2, two), 1);
  EXPECT_EQ(rpc_put_argument(s_, kRpcInt, 1, nullptr), 1);
  EXPECT_EQ(s_->send_fill, 0);
  RpcArgList args;
  // The first argument is valid and the second is not, so the header and the first record must not
  // stay in the buffer when the call is refused.
  args.add(kRpcDouble, 1, two);
  args.add(kRpcDouble, 2, two);
  EXPECT_EQ(rpc_put_call(s_, 9, &args), 1);
  EXPECT_EQ(s_->send_fill, 0);  // a failed call leaves nothing behind
}

TEST_F(RpcRecords, StringsArePackedWithTheirNulsAndEmptyOnesComeBackNull) {
  const char* strings[3] = {nullptr, "ab", ""};
  std::int64_t size = 0;
  char* block = nullptr;
  ASSERT_EQ(rpc_pack_strings(env_, 3, strings, &size, &block), 0);
  // One byte for null, three for "ab" with its NUL and one for "" make 5. Null and "" pack alike,
  // which is why both unpack to null.
  ASSERT_EQ(size, 5);
  EXPECT_EQ(Bytes(block, block + 5), (Bytes{0x00, 0x61, 0x62, 0x00, 0x00}));
  char* out[3] = {};
  ASSERT_EQ(rpc_unpack_strings(3, block, size, out), 0);
  EXPECT_EQ(out[0], nullptr);
  EXPECT_STREQ(out[1], "ab");
  EXPECT_EQ(out[2], nullptr);
  // A block holding fewer strings than asked for is refused, not overrun.
  char* four[4] = {};
  // The block has three NULs, so a search for the end of a fourth string would run past its 5
  // bytes.
  EXPECT_EQ(rpc_unpack_strings(4, block, size, four), QRX_ERROR_NETWORK);
  malloc_free(env_, block);
  // size and block still hold the values of the freed block here, so the checks show that packing
  // no strings resets both.
  ASSERT_EQ(rpc_pack_strings(env_, 0, strings, &size, &block), 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(block, nullptr);
}

TEST_F(RpcRecords, PayloadsOverSixteenBytesAreDeflatedOnlyWhenSmaller) {
  const Bytes zeros(1000, 0);
  ASSERT_EQ(rpc_put_argument(s_, kRpcBytes, 1000, zeros.data()), 0);
  const Bytes rec = sent(s_);
  ASSERT_GE(rec.size(), 20u);
  // Byte 11 is the low byte of the big-endian type field. A deflated payload is marked by adding
  // 100 to the type, so 6 becomes 106.
  EXPECT_EQ(rec[11], 106);
  RpcRecordHeader h{};
  ASSERT_EQ(rpc_read_header(s_, rec.data(), 1, &h), 0);
  EXPECT_EQ(h.type, 106);
  // The count stays that of the original data, while the payload is the deflated size; the reader
  // needs both to inflate and check the result.
  EXPECT_EQ(h.count, 1000);
  EXPECT_LT(h.payload, 100);
  EXPECT_EQ(static_cast<std::int64_t>(rec.size()), 20 + h.payload);
  // data points into rec at first, just past the 20-byte header. Inflating replaces it with a
  // block of its own, which is the one freed below.
  void* data = const_cast<unsigned char*>(rec.data() + 20);
  std::int64_t size = h.payload;
  int type = h.type;
  ASSERT_EQ(rpc_inflate_argument(s_, &type, h.count, &size, &data, 0), 0);
  EXPECT_EQ(type, kRpcBytes);
  EXPECT_EQ(Bytes(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size), zeros);
  malloc_free(env_, data);

  // 16 bytes are never deflated; 17 bytes that do not shrink go as they are.
  std::mt19937 gen(7);
  Bytes noise(17);
  for (auto& c : noise) c = static_cast<unsigned char>(gen());
  struct Case {
    const unsigned char* data;
    int count;
  } cases[] = {{zeros.data(), 16}, {noise.data(), 17}};
  for (const Case& c : cases) {
    // Rewinds the buffer so that sent() returns the record of this case alone.
    s_->send_fill = 0;
    ASSERT_EQ(rpc_put_argument(s_, kRpcBytes, c.count, c.data), 0);
    Bytes expect;
    put_header(&expect, 12 + c.count, kRpcBytes, c.count, true);
    expect.insert(expect.end(), c.data, c.data + c.count);
    EXPECT_EQ(sent(s_), expect) << c.count;
  }
}

// A reply body: reply 13 with an int 7 and a deflated int array 0..299; reply 14 with
// the doubles 1.5 and -2 and the string "ok".
Bytes two_replies(ClientSession* s) {
  Bytes b;
  put_header(&b, 12, 13, 2, true);
  // 16 is 12 bytes of type and count plus the 4 bytes of one int.
  put_header(&b, 16, kRpcInt, 1, true);
  put_be32(&b, 7);
  Bytes ints;
  // The values are put in big-endian order before they are deflated, so the reader must inflate
  // first and swap bytes afterwards.
  for (int k = 0; k < 300; ++k) put_be32(&ints, static_cast<std::uint32_t>(k));
  // Points at the vector's own bytes for now; compressing replaces it with an allocated block,
  // which is freed below once it is copied into the body.
  void* data = ints.data();
  std::int64_t size = static_cast<std::int64_t>(ints.size());
  int type = kRpcIntArray;
  EXPECT_EQ(rpc_compress_argument(s, &type, &size, &data, 0), 0);
  EXPECT_EQ(type, 107);
  // The length follows the deflated size, but the count remains 300, the number of ints after
  // inflating.
  put_header(&b, 12 + size, 107, 300, true);
  b.insert(b.end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
  malloc_free(s->env, data);
  put_header(&b, 12, 14, 2, true);
  put_header(&b, 28, kRpcDoubleArray, 2, true);
  put_be_double(&b, 1.5);
  put_be_double(&b, -2);
  // The 3 elements of the string include its NUL, so the length is 12 + 3 = 15.
  put_header(&b, 15, kRpcString, 3, true);
  b.insert(b.end(), {'o', 'k', 0});
  return b;
}

// Stands in for a received HTTP body. The old body is dropped first, and the new one is allocated
// from the session's environment because the parser releases it there.
void load_body(ClientSession* s, const Bytes& b) {
  session_drop_body(s);
  s->body = static_cast<unsigned char*>(malloc_alloc(s->env, b.size()));
  ASSERT_NE(s->body, nullptr);
  std::memcpy(s->body, b.data(), b.size());
  s->body_len = s->body_cap = static_cast<std::int64_t>(b.size());
}

TEST_F(RpcRecords, ABodyWithTwoRepliesGivesBothInTurn) {
  load_body(s_, two_replies(s_));
  int found = 0;
  // Each call takes one reply off the body. Its arguments are placed in the reply slots, already
  // inflated and in host byte order.
  ASSERT_EQ(rpc_parse_reply(s_, &found), 0);
  ASSERT_EQ(found, 1);
  EXPECT_EQ(s_->last_routine, 13);
  ASSERT_EQ(s_->reply_count, 2);
  EXPECT_EQ(*static_cast<int*>(s_->reply_data[0]), 7);
  EXPECT_EQ(s_->reply_type[1], kRpcIntArray);
  ASSERT_EQ(s_->reply_elems[1], 300);
  const int* ints = static_cast<int*>(s_->reply_data[1]);
  EXPECT_EQ(ints[0], 0);
  EXPECT_EQ(ints[299], 299);
  // Reply 14 is still unread, so the body has to stay.
  EXPECT_NE(s_->body, nullptr);

  ASSERT_EQ(rpc_parse_reply(s_, &found), 0);
  ASSERT_EQ(found, 1);
  EXPECT_EQ(s_->last_routine, 14);
  ASSERT_EQ(s_->reply_count, 2);
  const double* d = static_cast<double*>(s_->reply_data[0]);
  EXPECT_EQ(d[0], 1.5);
  EXPECT_EQ(d[1], -2.0);
  EXPECT_STREQ(static_cast<char*>(s_->reply_data[1]), "ok");
  EXPECT_EQ(s_->body, nullptr);  // released after its last reply

  // With no body left the call still succeeds; found = 0 is what tells the caller to stop.
  ASSERT_EQ(rpc_parse_reply(s_, &found), 0);
  EXPECT_EQ(found, 0);
}

// One bad body. The name becomes part of the test's name, so it must be unique and consist of
// letters, digits or underscores.
struct Malformed {
  const char* name;
  Bytes body;
};

// Builds a reply of routine 13 whose header announces nargs arguments, independently of what the
// callback writes. A plain function pointer is enough because the lambdas capture nothing.
Bytes reply_with(void (*args)(Bytes*), std::uint64_t nargs) {
  Bytes b;
  put_header(&b, 12, 13, nargs, true);
  args(&b);
  return b;
}

std::vector<Malformed> malformed_bodies() {
  std::vector<Malformed> m;
  m.push_back({"LengthBelowTwelve", reply_with([](Bytes* b) { put_header(b, 11, kRpcInt, 1, true); }, 1)});
  // Each of the 26 arguments is well formed, so their number is the reason for the refusal.
  m.push_back({"TwentySixArguments", reply_with([](Bytes* b) {
                 for (int k = 0; k < 26; ++k) {
                   put_header(b, 16, kRpcInt, 1, true);
                   put_be32(b, 1);
                 }
               }, 26)});
  // Length and count agree with each other, 12 + 8 * 2^40, so the claim can be exposed by
  // comparing it with the bytes really present.
  m.push_back({"TwoToTheFortyDoubles", reply_with([](Bytes* b) {
                 put_header(b, 12 + (std::uint64_t{8} << 40), kRpcDoubleArray, std::uint64_t{1} << 40, true);
               }, 1)});
  // Here the record fits the body, 12 + 10 = 22; the impossible part is the size claimed after
  // inflating.
  m.push_back({"DeflatedTwoToTheFortyDoubles", reply_with([](Bytes* b) {
                 put_header(b, 22, 108, std::uint64_t{1} << 40, true);
                 b->insert(b->end(), 10, 0x78);
               }, 1)});
  m.push_back({"TypeThirteen", reply_with([](Bytes* b) { put_header(b, 12, 13, 0, true); }, 1)});
  m.push_back({"TypeNinetyNine", reply_with([](Bytes* b) { put_header(b, 12, 99, 0, true); }, 1)});
  // One double needs 8 bytes, so the length would have to be 20 instead of 16.
  m.push_back({"LengthNotTheTypesSize", reply_with([](Bytes* b) {
                 put_header(b, 16, kRpcDoubleArray, 1, true);
                 put_be32(b, 1);
               }, 1)});
  m.push_back({"ScalarWithTwoValues", reply_with([](Bytes* b) {
                 put_header(b, 16, kRpcInt, 2, true);
                 put_be32(b, 1);
               }, 1)});
  // Written by hand since put_header would add the bias. A count field of 0 would mean a count of
  // -2147483612.
  m.push_back({"CountBelowTheBias", reply_with([](Bytes* b) {
                 for (int k = 0; k < 8; ++k) b->push_back(k == 7 ? 12 : 0);
                 put_be32(b, kRpcBytes);
                 for (int k = 0; k < 8; ++k) b->push_back(0);
               }, 1)});
  // The record announces 100 payload bytes, but the body ends after 50.
  m.push_back({"PayloadPastTheEnd", reply_with([](Bytes* b) {
                 put_header(b, 112, kRpcBytes, 100, true);
                 b->insert(b->end(), 50, 0);
               }, 1)});
  m.push_back({"HeaderCutShort", reply_with([](Bytes* b) { b->insert(b->end(), 10, 0); }, 1)});
  // A zlib stream names its method in the low four bits of the first byte, 8 for deflate; 0x55 has
  // 5 there, so inflating fails at once.
  m.push_back({"DeflatedGarbage", reply_with([](Bytes* b) {
                 put_header(b, 22, 106, 500, true);
                 b->insert(b->end(), 10, 0x55);
               }, 1)});
  // One deflated byte cannot stand for two million: refused before anything is reserved.
  m.push_back({"OneByteClaimingTwoMillion", reply_with([](Bytes* b) {
                 // Deflate shrinks data by a factor of about 1000 at best. Reserving the two
                 // million bytes would also break the 1 MiB limit checked in the test.
                 put_header(b, 13, 106, 2000000, true);
                 b->push_back(0x78);
               }, 1)});
  // 30 zero bytes deflated with three bytes after the end of the stream.
  {
    Bytes zeros(30, 0), z(100);
    uLongf zlen = z.size();
    EXPECT_EQ(compress2(z.data(), &zlen, zeros.data(), zeros.size(), 1), Z_OK);
    Bytes b;
    put_header(&b, 12, 13, 1, true);
    // The length includes the three extra bytes, so the record is consistent and the stream is
    // complete; what is wrong is that input remains after it.
    put_header(&b, 12 + zlen + 3, 106, 30, true);
    b.insert(b.end(), z.begin(), z.begin() + static_cast<long>(zlen));
    b.insert(b.end(), 3, 0x11);
    m.push_back({"BytesAfterTheStreamEnd", b});
  }
  // 20 and 40 zero bytes deflated, each announced as 30.
  for (int n : {20, 40}) {
    Bytes zeros(static_cast<std::size_t>(n), 0), z(100);
    uLongf zlen = z.size();
    EXPECT_EQ(compress2(z.data(), &zlen, zeros.data(), zeros.size(), 1), Z_OK);
    Bytes b;
    put_header(&b, 12, 13, 1, true);
    // Against the 30 bytes announced, the first stream ends 10 short and the second still has 10
    // to give. Both must be noticed while inflating, as the records themselves are consistent.
    put_header(&b, 12 + zlen, 106, 30, true);
    b.insert(b.end(), z.begin(), z.begin() + static_cast<long>(zlen));
    m.push_back({n == 20 ? "DeflatedToFewerBytes" : "DeflatedToMoreBytes", b});
  }
  return m;
}

class MalformedReplies : public remotetest::SessionTest, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedReplies, AreRefusedWithoutALargeAllocation) {
  // Usage before the body is loaded. The final check allows the peak to rise less than 1 MiB above
  // it, which covers the small body but none of the sizes claimed.
  const std::int64_t before = std::max(malloc_bytes_in_use(env_), malloc_peak_bytes(env_));
  load_body(s_, GetParam().body);
  // Starts at 1 so that the 0 below shows the failing call reset it.
  int found = 1;
  EXPECT_EQ(rpc_parse_reply(s_, &found), QRX_ERROR_NETWORK);
  EXPECT_EQ(found, 0);
  EXPECT_STRNE(s_->msg, "");
  EXPECT_EQ(s_->body, nullptr);  // a bad body is dropped, not read again
  // No argument of a half-read reply may be left in the slots.
  EXPECT_EQ(s_->reply_data[0], nullptr);
  EXPECT_LT(malloc_peak_bytes(env_), before + (std::int64_t{1} << 20));
}

INSTANTIATE_TEST_SUITE_P(Bodies, MalformedReplies, ::testing::ValuesIn(malformed_bodies()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
