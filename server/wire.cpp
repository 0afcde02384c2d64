// Conversion of worker request bodies into the stream encoding, and the readers of the
// job process's two sockets.
#include "wire.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace {

std::uint64_t get_le(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::uint64_t get_be(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Appends the low n bytes of v, highest first: v = 12 with n = 8 gives seven zero bytes and then
// 0x0c.
void put_be(std::string* out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Width of the values that change byte order: 4 for types 1 and 7, 8 for 2, 4, 5, 8, 10, 11.
int swap_width(int type) {
  switch (type) {
    case 1: case 7: return 4;
    case 2: case 4: case 5: case 8: case 10: case 11: return 8;
    default: return 0;
  }
}

// Inflates in a single call into a buffer of the announced size, so zlib can't write more than
// expected bytes however far the data would expand. Success needs the stream's end, exactly that
// many bytes, and no input left over.
bool inflate_exact(const unsigned char* in, std::size_t inlen, std::string* out, std::size_t expected) {
  out->assign(expected, '\0');
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = const_cast<unsigned char*>(in);
  zs.avail_in = static_cast<uInt>(inlen);
  zs.next_out = reinterpret_cast<unsigned char*>(out->data());
  zs.avail_out = static_cast<uInt>(expected);
  int rc = inflate(&zs, Z_FINISH);
  std::size_t produced = expected - zs.avail_out;
  bool ended = rc == Z_STREAM_END;
  inflateEnd(&zs);
  // More output than announced leaves the stream unfinished: refused like a short one.
  return ended && produced == expected && zs.avail_in == 0;
}

}  // namespace

std::int64_t wire_payload_size(int type, std::uint64_t count) noexcept {
  static constexpr int kWidth[13] = {1, 4, 8, 1, 8, 8, 1, 4, 8, 8, 8, 8, 8};
  static constexpr bool kScalar[13] = {true, true, true, false, true, true, false,
                                       false, false, false, false, false, true};
  if (type < 0 || type > 12) return -1;
  // A scalar gives its full width even for count 0; the caller lowers that to 0 when the payload
  // is empty too.
  if (kScalar[type]) return count > 1 ? -1 : kWidth[type];
  // Bounding count first keeps the product below from overflowing: at most 2^30 * 8 = 2^33. That
  // can still exceed kWireMaxPayload, so the caller compares the result again. For example, type 7
  // with count 3 gives 12.
  if (count > kWireMaxPayload) return -1;
  return static_cast<std::int64_t>(count) * kWidth[type];
}

// Checks and converts in one pass, appending to out->stream as it goes. After a failure out may
// hold the converted beginning of a call, so it may be used only when this returns true.
bool wire_call_to_stream(const unsigned char* body, std::size_t length, WireCall* out, std::string* error) {
  auto fail = [&](const std::string& text) {
    *error = text;
    return false;
  };
  if (length < kWireHeader) return fail("Truncated routine call (" + std::to_string(length) + " bytes)");
  std::uint64_t l = get_le(body, 8);
  std::uint32_t routine = static_cast<std::uint32_t>(get_le(body + 8, 4));
  std::uint64_t field = get_le(body + 12, 8);
  if (l != 12) return fail("Malformed routine call header");
  // The lower bound comes first because the unsigned subtraction would wrap. A field of 2147483614
  // means 2 arguments.
  if (field < kWireCountBias || field - kWireCountBias > static_cast<std::uint64_t>(kWireMaxArgs))
    return fail("Too many arguments in routine call");
  // The routine is kept as an int, so larger values would turn negative.
  if (routine > 0x7fffffffU) return fail("Malformed routine call header");
  int nargs = static_cast<int>(field - kWireCountBias);
  out->routine = static_cast<int>(routine);
  out->nargs = nargs;
  out->stream.clear();
  put_be(&out->stream, 12, 8);
  put_be(&out->stream, routine, 4);
  put_be(&out->stream, field, 8);
  std::size_t pos = kWireHeader;
  std::string inflated;
  // Payload bytes of the whole call once inflated: one call is bounded like one argument,
  // so 25 compressed arguments cannot each expand to the limit.
  std::uint64_t total = 0;
  for (int i = 0; i < nargs; ++i) {
    // pos never passes length, since each advance is checked against the bytes left; the
    // subtraction therefore can't wrap.
    if (length - pos < kWireHeader) return fail("Truncated argument " + std::to_string(i));
    std::uint64_t al = get_le(body + pos, 8);
    std::uint32_t wtype = static_cast<std::uint32_t>(get_le(body + pos + 8, 4));
    std::uint64_t cfield = get_le(body + pos + 12, 8);
    pos += kWireHeader;
    // Compares with the bytes left instead of adding al to pos, as a huge al could overflow the
    // sum. The test for al below 12 has to come first for the same reason.
    if (al < 12 || al - 12 > length - pos) return fail("Truncated argument " + std::to_string(i));
    if (cfield < kWireCountBias) return fail("Invalid element count of argument " + std::to_string(i));
    std::uint64_t count = cfield - kWireCountBias;
    // 100 added to a type marks a deflated payload: 107 is type 7, deflated.
    bool deflated = wtype >= 100;
    int type = static_cast<int>(deflated ? wtype - 100 : wtype);
    if (wtype > 112 || (!deflated && wtype > 12))
      return fail("Invalid type " + std::to_string(wtype) + " of argument " + std::to_string(i));
    std::int64_t expected = wire_payload_size(type, count);
    if (expected < 0 || static_cast<std::uint64_t>(expected) > kWireMaxPayload)
      return fail("Invalid element count of argument " + std::to_string(i));
    std::size_t plen = static_cast<std::size_t>(al - 12);
    const unsigned char* payload = body + pos;
    pos += plen;
    // An absent array goes with count 0; a scalar always carries its value.
    if (count == 0 && plen == 0) expected = 0;
    total += static_cast<std::uint64_t>(expected);
    // Refused before inflating, so an oversized call costs no memory for its expansion.
    if (total > kWireMaxPayload) return fail("Routine call too large (over " + std::to_string(kWireMaxPayload) + " bytes)");
    if (deflated) {
      if (!inflate_exact(payload, plen, &inflated, static_cast<std::size_t>(expected)))
        return fail("Invalid compressed payload of argument " + std::to_string(i));
      // From here on the payload lies in inflated, which the next deflated argument overwrites; it
      // must be copied to the stream within this round.
      payload = reinterpret_cast<const unsigned char*>(inflated.data());
      plen = inflated.size();
    } else if (plen != static_cast<std::size_t>(expected)) {
      return fail("Payload of argument " + std::to_string(i) + " does not match its count");
    }
    // Types 5 and 11 go out as 4 and 10, which have the same width and byte order handling.
    int wire_type = type == 5 ? 4 : type == 11 ? 10 : type;
    // The length is written anew from the inflated size, while cfield keeps its bias. Three values
    // of type 7 have 12 payload bytes, so L is 24.
    put_be(&out->stream, plen + 12, 8);
    put_be(&out->stream, static_cast<std::uint64_t>(wire_type), 4);
    put_be(&out->stream, cfield, 8);
    int w = swap_width(type);
    if (w == 0) {
      out->stream.append(reinterpret_cast<const char*>(payload), plen);
    } else {
      std::size_t at = out->stream.size();
      out->stream.resize(at + plen);
      char* dst = out->stream.data() + at;
      // Reverses each value on its own: 01 00 00 00 becomes 00 00 00 01. plen is a multiple of w
      // here, because it was matched to count times the type's width.
      for (std::size_t k = 0; k < plen; k += w)
        for (int b = 0; b < w; ++b) dst[k + b] = static_cast<char>(payload[k + w - 1 - b]);
    }
  }
  if (pos != length) return fail("Unexpected bytes after the last argument");
  put_be(&out->stream, 0, 8);
  return true;
}

// Makes at least n unread bytes available at pos_, blocking in read() if need be. It may move or
// reallocate buf_, so pointers into it from before the call are no longer valid.
bool StreamReader::fill(std::size_t n) {
  // Consumed bytes are dropped only once they exceed 64 KiB and half the buffer, so small records
  // don't each cost a move of the rest.
  if (pos_ > 65536 && pos_ * 2 > buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  while (buf_.size() - pos_ < n) {
    char chunk[65536];
    ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    // A read may bring more than was asked for; the surplus stays buffered for the next record.
    buf_.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

bool StreamReader::read_record(WireRecord* rec) {
  if (!fill(kWireHeader)) return false;
  const unsigned char* h = reinterpret_cast<const unsigned char*>(buf_.data() + pos_);
  rec->length = get_be(h, 8);
  rec->type = static_cast<std::uint32_t>(get_be(h + 8, 4));
  std::uint64_t field = get_be(h + 12, 8);
  // L is checked before it sizes the second fill(), so a bad header can't make the reader wait for
  // or store an unbounded payload. L = 16 gives a record of 24 bytes.
  if (rec->length < 12 || rec->length - 12 > kWireMaxPayload || field < kWireCountBias) return false;
  rec->count = field - kWireCountBias;
  std::size_t total = kWireHeader + static_cast<std::size_t>(rec->length - 12);
  if (!fill(total)) return false;
  rec->bytes.assign(buf_.data() + pos_, total);
  // Moves on only after the whole record is there; until then the header was merely looked at.
  pos_ += total;
  return true;
}

bool StreamReader::read_reply(std::string* bytes, int* routine, int* nargs) {
  // A u64 0 left over from the previous reply is not a header (L is at least 12).
  while (true) {
    // Looks at 8 bytes without consuming them, since they may start the next header. The zero is
    // skipped here, at the start of the next reply, because waiting for it after a reply would
    // block on writers that send none.
    if (!fill(8)) return false;
    if (get_be(reinterpret_cast<const unsigned char*>(buf_.data() + pos_), 8) != 0) break;
    pos_ += 8;
  }
  WireRecord head;
  if (!read_record(&head) || head.length != 12 || head.count > static_cast<std::uint64_t>(kWireMaxArgs))
    return false;
  *routine = static_cast<int>(head.type);
  *nargs = static_cast<int>(head.count);
  *bytes = std::move(head.bytes);
  WireRecord arg;
  for (int i = 0; i < *nargs; ++i) {
    if (!read_record(&arg)) return false;
    // Arguments are appended as they came, so bytes ends up as one contiguous reply. When a later
    // argument fails, it holds only part of one.
    bytes->append(arg.bytes);
  }
  return true;
}

// Reads the count byte by byte, so nothing behind the text is taken from the descriptor; there is
// no buffer to keep it in. "5,hello" yields "hello".
bool wire_read_counted(int fd, std::string* text) {
  std::size_t len = 0;
  int digits = 0;
  while (true) {
    char c;
    ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (c == ',') break;
    // Eight digits at most keep len below 100,000,000, which bounds the allocation; leading zeros
    // count as digits.
    if (c < '0' || c > '9' || ++digits > 8) return false;
    len = len * 10 + static_cast<std::size_t>(c - '0');
  }
  // A lone comma is refused, while "0," is a valid empty text.
  if (digits == 0) return false;
  text->assign(len, '\0');
  std::size_t have = 0;
  while (have < len) {
    ssize_t got = ::read(fd, text->data() + have, len - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

// Builds 44 bytes: a 20-byte reply header, a 20-byte argument header and the 4-byte value. No
// closing u64 0 follows, unlike in the stream encoding of a call.
std::string wire_reply_int(int routine, int value) {
  std::string r;
  put_be(&r, 12, 8);
  put_be(&r, static_cast<std::uint32_t>(routine), 4);
  put_be(&r, 1 + kWireCountBias, 8);
  put_be(&r, 16, 8);
  put_be(&r, 1, 4);
  put_be(&r, 1 + kWireCountBias, 8);
  put_be(&r, static_cast<std::uint32_t>(value), 4);
  return r;
}

std::string wire_reply_text(int routine, const std::string& text) {
  std::string r;
  put_be(&r, 12, 8);
  put_be(&r, static_cast<std::uint32_t>(routine), 4);
  put_be(&r, 1 + kWireCountBias, 8);
  // The NUL counts in both the length and the element count: "abc" has 4 payload bytes, so L is
  // 16.
  put_be(&r, text.size() + 1 + 12, 8);
  put_be(&r, 3, 4);
  put_be(&r, text.size() + 1 + kWireCountBias, 8);
  r += text;
  r.push_back('\0');
  return r;
}

int wire_reply_status(const std::string& reply, int nargs) {
  // 44 bytes is the smallest reply with one int argument; the check covers both reads below.
  if (nargs < 1 || reply.size() < 44) return -1;
  const auto* p = reinterpret_cast<const unsigned char*>(reply.data());
  // Offset 28 is the first argument's type, after the 20-byte reply header and the argument's u64
  // length; its value starts at 40. A genuine status of -1 looks the same as none.
  if (get_be(p + 28, 4) != 1) return -1;
  return static_cast<int>(static_cast<std::uint32_t>(get_be(p + 40, 4)));
}
