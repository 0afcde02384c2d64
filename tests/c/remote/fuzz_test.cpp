// The reply parser and the streamed-file reader fed mutated bodies: whatever arrives,
// they refuse or read it without touching memory outside their blocks (run under the
// sanitizer build) and leave nothing allocated. QRX_FUZZ_SECONDS sets the run time.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "remote/csrest.h"
#include "remote/rpc.h"
#include "remote/session.h"
#include "remote_fixture.h"
#include "runtime/malloc.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Writes the lowest width bytes of v, highest byte first: the value 9 with width 4 gives 0, 0, 0,
// 9.
void put(Bytes* b, std::uint64_t v, int width) {
  for (int k = width - 1; k >= 0; --k) b->push_back(static_cast<unsigned char>(v >> (8 * k)));
}

// The length field counts what follows it: 4 bytes of type, 8 of count and the payload. A payload
// of 4 bytes gives 16, and 24 bytes in all. The count is stored with 0x7FFFFFDC added.
void record(Bytes* b, std::uint32_t type, std::uint64_t count, const Bytes& payload) {
  put(b, payload.size() + 12, 8);
  put(b, type, 4);
  put(b, count + 0x7FFFFFDCull, 8);
  b->insert(b->end(), payload.begin(), payload.end());
}

// compressBound gives the largest size the result can have; compress2 sets n to the real one, and
// the rest is cut off.
Bytes deflated(const Bytes& raw) {
  Bytes z(compressBound(raw.size()));
  uLongf n = z.size();
  EXPECT_EQ(compress2(z.data(), &n, raw.data(), raw.size(), 1), Z_OK);
  z.resize(n);
  return z;
}

// Valid bodies to mutate: replies of every argument class, and a streamed file.
Bytes replies() {
  Bytes b, ints, text = {'a', 'b', 'c', 0};
  for (int k = 0; k < 64; ++k) put(&ints, static_cast<std::uint32_t>(k * 7), 4);
  // The head of a reply: length 12, as no payload follows, then routine 13 and its number of
  // arguments, 4, which must match the records below.
  put(&b, 12, 8), put(&b, 13, 4), put(&b, 4 + 0x7FFFFFDCull, 8);
  record(&b, kRpcInt, 1, Bytes{0, 0, 0, 9});
  // The count is that of the 64 ints, not of the deflated bytes.
  record(&b, 107, 64, deflated(ints));
  record(&b, kRpcString, 4, text);
  record(&b, kRpcDoubleArray, 0, {});
  // A second reply in the same body, for routine 9 with one argument, so the parser also has to go
  // on after the first.
  put(&b, 12, 8), put(&b, 9, 4), put(&b, 1 + 0x7FFFFFDCull, 8);
  record(&b, kRpcBytes, 200, Bytes(200, 1));
  return b;
}

Bytes stream() {
  Bytes b, line(300, 'q');
  record(&b, kRpcBytes, 5, Bytes{'h', 'e', 'l', 'l', 'o'});
  // Here too the count, 300, is the length before deflating.
  record(&b, 106, 300, deflated(line));
  record(&b, kRpcBytes, 1, Bytes{0});
  return b;
}

// Makes one to six edits. The loop stops once the body is empty, which a cut at position 0 causes,
// since the remainder by a size of 0 is undefined.
void mutate(Bytes* b, std::mt19937* gen) {
  const int edits = 1 + static_cast<int>((*gen)() % 6);
  for (int e = 0; e < edits && !b->empty(); ++e) {
    const std::size_t at = (*gen)() % b->size();
    switch ((*gen)() % 6) {
      case 0: (*b)[at] ^= static_cast<unsigned char>(1u << ((*gen)() % 8)); break;
      case 1: (*b)[at] = static_cast<unsigned char>((*gen)()); break;
      case 2: (*b)[at] = ((*gen)() % 2) ? 0xFF : 0x00; break;
      case 3: b->resize(at); break;
      case 4: b->insert(b->begin() + static_cast<long>(at), static_cast<unsigned char>((*gen)())); break;
      default: {  // a whole 8-byte field set to an extreme
        // 11 and 12 lie on both sides of the smallest valid record length; 0x7FFFFFDB and
        // 0x7FFFFFDC are the stored forms of the counts -1 and 0.
        const std::uint64_t extremes[] = {0, 11, 12, 0x7FFFFFDCull, 0x7FFFFFDBull, ~0ull, std::uint64_t{1} << 40};
        const std::uint64_t v = extremes[(*gen)() % 7];
        // The position is random, so the value may lie across two fields; near the end only the
        // bytes that fit are set.
        for (int k = 0; k < 8 && at + static_cast<std::size_t>(k) < b->size(); ++k)
          (*b)[at + static_cast<std::size_t>(k)] = static_cast<unsigned char>(v >> (8 * (7 - k)));
      }
    }
  }
}

using RemoteFuzz = remotetest::SessionTest;

TEST_F(RemoteFuzz, MutatedRepliesAndStreamsAreReadSafely) {
  const char* env_seconds = std::getenv("QRX_FUZZ_SECONDS");
  // A text that is no number gives 0 seconds, and the check for more than 100 runs then fails.
  const double seconds = env_seconds ? std::atof(env_seconds) : 1.0;
  // The seed is fixed, so each run goes through the same sequence of choices; the time decides
  // only how far it gets.
  std::mt19937 gen(20261215);
  const Bytes seeds[2] = {replies(), stream()};
  std::FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  EnvBuffer<unsigned char> rec;
  ASSERT_TRUE(rec.alloc_zeroed(env_, kStreamRecordMax));
  long runs = 0, accepted = 0;
  const double start = malloc_wallclock();
  while (malloc_wallclock() - start < seconds) {
    ++runs;
    const int which = static_cast<int>(gen() % 2);
    Bytes b = seeds[which];
    mutate(&b, &gen);
    if (which == 0) {
      session_drop_body(s_);
      if (!b.empty()) {
        // The block has the body's exact length, so the sanitizer can notice a read past the end.
        // The session holds it until session_drop_body.
        s_->body = static_cast<unsigned char*>(malloc_alloc(env_, b.size()));
        ASSERT_NE(s_->body, nullptr);
        std::memcpy(s_->body, b.data(), b.size());
        s_->body_len = s_->body_cap = static_cast<std::int64_t>(b.size());
      }
      int found = 1, rc = 0;
      // Reads reply after reply until none is found or one is refused, at most eight; the
      // unchanged seed holds two.
      for (int k = 0; k < 8 && found && rc == 0; ++k) rc = rpc_parse_reply(s_, &found);
      accepted += rc == 0;
      // A damaged body may be accepted or refused as a network error; any other code fails the
      // test.
      ASSERT_TRUE(rc == 0 || rc == QRX_ERROR_NETWORK) << rc;
      session_clear_replies(s_);
    } else {
      StreamRecords w{s_, sink, rec.data(), 0, {}, 0};
      std::size_t at = 0;
      int rc = 0;
      while (at < b.size() && rc == 0) {
        // Pieces of 1 to 64 bytes split records and their length fields across calls, as a
        // transfer may do.
        const std::size_t n = std::min<std::size_t>(b.size() - at, 1 + gen() % 64);
        rc = csrest_stream_feed(&w, reinterpret_cast<const char*>(b.data() + at), n);
        at += n;
      }
      accepted += rc == 0;
      ASSERT_TRUE(rc == 0 || rc == QRX_ERROR_NETWORK) << rc;
    }
  }
  // Drops the body of the last reply round, which no further round would do.
  session_drop_body(s_);
  std::fclose(sink);
  RecordProperty("mutated_bodies", static_cast<int>(runs));
  RecordProperty("read_whole", static_cast<int>(accepted));
  EXPECT_GT(runs, 100);
  EXPECT_GT(accepted, 0);  // some mutations leave a readable body
}

}  // namespace
