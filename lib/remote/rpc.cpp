// Routine-call records. Writing: rpc_put_argument converts a copy to big-endian,
// offers it to the deflater and appends the record to the send buffer. Reading:
// rpc_read_header checks a record header before its payload is touched, and
// rpc_parse_reply walks a reply body into the reply slots, inflating and turning
// values to host order. zlib works in pieces of at most kZlibPiece bytes, so its
// 32-bit lengths never overflow.
#include "remote/rpc.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "quorix_c.h"
#include "remote/session.h"
#include "remote/socket.h"
#include "runtime/malloc.h"

namespace {

constexpr std::int64_t kZlibPiece = 1000000000;
// Counts beyond this are taken as this, so 8 times a count never overflows.
constexpr std::int64_t kRpcCountMax = INT64_MAX / 8;
// Bytes a deflated payload may have beyond its inflated size and 1/256 of it.
constexpr std::int64_t kDeflateSlack = 64;
// Deflate's largest expansion on inflating (a run of one byte): about 1032 to 1.
constexpr std::uint64_t kMaxInflateRatio = 1032;

bool is_scalar(int type) {
  return type == kRpcChar || type == kRpcInt || type == kRpcDouble || type == kRpcLong || type == kRpcSize ||
         type == kRpcHandle;
}

// Builds the value with shifts, most significant byte first, so the result depends neither on the
// host's byte order nor on the alignment of p. big only chooses the end of p at which reading
// starts.
std::uint64_t load_u64(const unsigned char* p, int big) {
  std::uint64_t v = 0;
  for (int k = 0; k < 8; ++k) v |= std::uint64_t{p[big ? k : 7 - k]} << (8 * (7 - k));
  return v;
}

std::uint32_t load_u32(const unsigned char* p, int big) {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= std::uint32_t{p[big ? k : 3 - k]} << (8 * (3 - k));
  return v;
}

// Stores the reason in the session and gives back the network error, so a check can report and
// return in one expression.
int refuse(ClientSession* s, const char* what, long long value) {
  session_message(s, "Malformed message from server (%s %lld)", what, value);
  return QRX_ERROR_NETWORK;
}

}  // namespace

// A scalar's size ignores count: a kRpcInt with count 0 still takes 4 bytes. Arrays, strings and
// byte blocks scale with count, and a negative count is taken as 0.
std::int64_t rpc_payload_size(int type, std::int64_t count) noexcept {
  if (count < 0) count = 0;
  if (count > kRpcCountMax) count = kRpcCountMax;
  switch (type) {
    case kRpcChar: return 1;
    case kRpcInt: return 4;
    case kRpcDouble:
    case kRpcLong:
    case kRpcSize:
    case kRpcHandle: return 8;
    case kRpcString:
    case kRpcBytes: return count;
    case kRpcIntArray: return 4 * count;
    case kRpcDoubleArray:
    case kRpcItemArray:
    case kRpcLongArray:
    case kRpcSizeArray: return 8 * count;
    default: return 0;
  }
}

// A scalar with count 0 passes here, although rpc_payload_size still gives it its full width.
bool rpc_argument_count_invalid(int type, std::int64_t count) noexcept {
  return type < 0 || type > kRpcLastType || count < 0 || (is_scalar(type) && count > 1);
}

// kRpcHandle and kRpcItemArray have 8-byte elements in rpc_payload_size but are absent here, so
// their bytes travel unswapped.
int rpc_swap_width(int type) noexcept {
  switch (type) {
    case kRpcInt:
    case kRpcIntArray: return 4;
    case kRpcDouble:
    case kRpcLong:
    case kRpcSize:
    case kRpcDoubleArray:
    case kRpcLongArray:
    case kRpcSizeArray: return 8;
    default: return 0;
  }
}

// Writes the most significant byte first, so 0x01020304 becomes the bytes 01 02 03 04. A
// big-endian host sees no change and a little-endian one a reversal; either way a second call
// restores the value. The memcpy allows an unaligned address.
void rpc_swap_u32(void* value) noexcept {
  auto* b = static_cast<unsigned char*>(value);
  std::uint32_t v;
  std::memcpy(&v, b, 4);
  for (int k = 0; k < 4; ++k) b[k] = static_cast<unsigned char>(v >> (8 * (3 - k)));
}

void rpc_swap_u64(void* value) noexcept {
  auto* b = static_cast<unsigned char*>(value);
  std::uint64_t v;
  std::memcpy(&v, b, 8);
  for (int k = 0; k < 8; ++k) b[k] = static_cast<unsigned char>(v >> (8 * (7 - k)));
}

void rpc_swap_payload(int type, void* data, std::int64_t size) noexcept {
  const int w = rpc_swap_width(type);
  if (w == 0 || !data) return;
  auto* b = static_cast<unsigned char*>(data);
  for (std::int64_t off = 0; off + w <= size; off += w) {
    if (w == 4)
      rpc_swap_u32(b + off);
    else
      rpc_swap_u64(b + off);
  }
}

// The caller sets h->type beforehand; count and payload are filled in only when all checks pass.
// The order matters: the base type must be known to be valid before the count is judged by it, and
// the count must be bounded before the payload size is compared with the record length.
int rpc_check_header(ClientSession* s, RpcRecordHeader* h, std::uint64_t length, std::uint64_t count_field) noexcept {
  // The length field covers the u32 type and the u64 count that follow it, so 12 means a record
  // without payload.
  if (length < 12) return refuse(s, "record length", static_cast<long long>(length));
  const int type = h->type;
  const bool deflated = type >= kRpcDeflated;
  // Type 105 gives base 5. Types 13 to 99 keep their value as base and fail the range test below,
  // as do types above 112.
  const int base = deflated ? type - kRpcDeflated : type;
  if (type < 0 || base < 0 || base > kRpcLastType) return refuse(s, "argument type", type);
  // The bias is tested first because the subtraction is unsigned and would wrap for a smaller
  // field. A count of 0 arrives as exactly kRpcCountBias.
  if (count_field < kRpcCountBias || count_field - kRpcCountBias > static_cast<std::uint64_t>(kRpcMaxPayload))
    return refuse(s, "element count", static_cast<long long>(count_field - kRpcCountBias));
  const auto count = static_cast<std::int64_t>(count_field - kRpcCountBias);
  if (rpc_argument_count_invalid(base, count)) return refuse(s, "element count", count);
  const std::int64_t expected = rpc_payload_size(base, count);
  // The count limit alone is not enough: 2^31 elements of a kRpcIntArray pass it but would need 8
  // GiB.
  if (expected > kRpcMaxPayload) return refuse(s, "payload size", expected);
  const std::uint64_t payload = length - 12;
  // A deflated payload may pass its inflated size by zlib's framing and stored blocks.
  const auto deflated_max = static_cast<std::uint64_t>(expected + (expected >> 8) + kDeflateSlack);
  // A plain payload must match its size exactly, while a deflated one has a range. For 1000
  // doubles, expected is 8000, so up to 8000 + 31 + 64 = 8095 deflated bytes are accepted.
  if (deflated ? (payload == 0 || payload > deflated_max)
               : payload != static_cast<std::uint64_t>(expected))
    return refuse(s, "payload length", static_cast<long long>(payload));
  // No deflate stream grows by more than kMaxInflateRatio: a larger claim is refused
  // before its buffer is reserved.
  if (deflated && static_cast<std::uint64_t>(expected) > payload * kMaxInflateRatio + kDeflateSlack)
    return refuse(s, "payload length", static_cast<long long>(payload));
  h->count = count;
  h->payload = static_cast<std::int64_t>(payload);
  return 0;
}

// Reads the three fields at offsets 0, 8 and 12, so the caller must make sure that kRpcHeaderBytes
// bytes are readable at p.
int rpc_read_header(ClientSession* s, const unsigned char* p, int big, RpcRecordHeader* h) noexcept {
  const std::uint64_t length = load_u64(p, big);
  h->type = static_cast<std::int32_t>(load_u32(p + 8, big));
  return rpc_check_header(s, h, length, load_u64(p + 12, big));
}

// Deflating is optional: when it does not pay or zlib gives up, the result is 0 with type, size
// and data untouched, and the caller sends the plain payload. Only a failed allocation is an
// error. The output block is as large as the input, so running out of room already shows that
// nothing would be saved.
int rpc_compress_argument(ClientSession* s, int* type, std::int64_t* size, void** data, int owned) noexcept {
  const std::int64_t n = *size;
  if (n <= kRpcCompressMin || !s->compression || !*data) return 0;
  auto* out = static_cast<unsigned char*>(malloc_alloc(s->env, static_cast<std::size_t>(n)));
  if (!out) return QRX_ERROR_OUT_OF_MEMORY;
  z_stream& z = s->deflater;
  if (deflateReset(&z) != Z_OK) {
    malloc_free(s->env, out);
    return 0;
  }
  const auto* in = static_cast<const unsigned char*>(*data);
  std::int64_t fed = 0, produced = 0;
  int zr = Z_OK;
  for (;;) {
    if (z.avail_in == 0 && fed < n) {
      const std::int64_t piece = n - fed < kZlibPiece ? n - fed : kZlibPiece;
      z.next_in = const_cast<unsigned char*>(in + fed);
      z.avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    const std::int64_t room = n - produced < kZlibPiece ? n - produced : kZlibPiece;
    if (room == 0) break;  // no smaller than the input: it goes as it is
    z.next_out = out + produced;
    z.avail_out = static_cast<uInt>(room);
    // Z_FINISH waits until the last piece has been handed over; giving it earlier would end the
    // stream before the whole payload is in it.
    zr = deflate(&z, fed == n ? Z_FINISH : Z_NO_FLUSH);
    produced += room - z.avail_out;
    if (zr != Z_OK) break;
  }
  // A finished stream of exactly n bytes is dropped too, since it saves nothing and would cost the
  // receiver an inflation.
  if (zr != Z_STREAM_END || produced >= n) {
    malloc_free(s->env, out);
    return 0;
  }
  // The old block is freed only when it belongs to this call chain; otherwise it is the caller's
  // own data. The new block passes to the caller in both cases.
  if (owned) malloc_free(s->env, *data);
  *data = out;
  *size = produced;
  *type += kRpcDeflated;
  return 0;
}

// A plain type returns at once with nothing changed. On failure type, size and data also stay as
// they were, so the caller still has the old block to release.
int rpc_inflate_argument(ClientSession* s, int* type, std::int64_t count, std::int64_t* size, void** data,
                         int owned) noexcept {
  if (*type < kRpcDeflated) return 0;
  const int base = *type - kRpcDeflated;
  if (base > kRpcLastType || rpc_argument_count_invalid(base, count)) return refuse(s, "argument type", *type);
  const std::int64_t expected = rpc_payload_size(base, count);
  if (expected > kRpcMaxPayload) return refuse(s, "payload size", expected);
  auto* out = static_cast<unsigned char*>(malloc_alloc(s->env, static_cast<std::size_t>(expected) + 1));
  if (!out) return QRX_ERROR_OUT_OF_MEMORY;
  z_stream& z = s->inflater;
  if (!s->compression || inflateReset(&z) != Z_OK) {
    malloc_free(s->env, out);
    return refuse(s, "deflated argument type", *type);
  }
  const auto* in = static_cast<const unsigned char*>(*data);
  const std::int64_t n = *size;
  std::int64_t fed = 0, produced = 0;
  int zr = Z_OK;
  // One byte of room beyond the expected size shows a stream that would give more.
  const std::int64_t cap = expected + 1;
  // The loop may stop because the stream ended, zlib reported an error, the input ran out or the
  // room did. It does not tell these apart; the test after it accepts only the first, with all
  // input used and the exact size produced.
  while (zr == Z_OK) {
    if (z.avail_in == 0) {
      if (fed == n) break;
      const std::int64_t piece = n - fed < kZlibPiece ? n - fed : kZlibPiece;
      z.next_in = const_cast<unsigned char*>(in + fed);
      z.avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    const std::int64_t room = cap - produced < kZlibPiece ? cap - produced : kZlibPiece;
    if (room == 0) break;
    z.next_out = out + produced;
    z.avail_out = static_cast<uInt>(room);
    zr = inflate(&z, Z_NO_FLUSH);
    produced += room - z.avail_out;
  }
  // The sender finishes every stream: it must end, with nothing after it.
  if (zr != Z_STREAM_END || z.avail_in != 0 || fed != n || produced != expected) {
    malloc_free(s->env, out);
    return refuse(s, "inflated length", produced);
  }
  // The spare byte now serves as a terminator, so string payloads can be read as C strings. It is
  // not counted in size.
  out[expected] = '\0';
  if (owned) malloc_free(s->env, *data);
  *data = out;
  *size = expected;
  *type = base;
  return 0;
}

// The buffer is flushed as soon as it is full, so the next pass finds room again and a value may
// be split over two sends. With length 0, bytes is not touched and may be null.
int rpc_put_bytes(ClientSession* s, std::int64_t length, const void* bytes) noexcept {
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (length > 0) {
    std::int64_t room = kSendBufferSize - s->send_fill;
    const std::int64_t take = length < room ? length : room;
    std::memcpy(s->send_buf + s->send_fill, p, static_cast<std::size_t>(take));
    s->send_fill += take;
    p += take;
    length -= take;
    if (s->send_fill == kSendBufferSize)
      if (int rc = rpc_flush_buffer(s); rc != 0) return rc;
  }
  return 0;
}

int rpc_put_u32(ClientSession* s, const std::uint32_t* value) noexcept {
  std::uint32_t v = *value;
  rpc_swap_u32(&v);
  return rpc_put_bytes(s, 4, &v);
}

int rpc_put_u64(ClientSession* s, const std::uint64_t* value) noexcept {
  std::uint64_t v = *value;
  rpc_swap_u64(&v);
  return rpc_put_bytes(s, 8, &v);
}

int rpc_flush_buffer(ClientSession* s) noexcept {
  if (s->send_fill == 0) return 0;
  const std::int64_t n = s->send_fill;
  // The fill is reset before sending, so bytes of a failed send are discarded and a later flush
  // does not repeat them.
  s->send_fill = 0;
  if (!s->sock) {
    session_message(s, "No connection to send %lld bytes on", static_cast<long long>(n));
    return QRX_ERROR_NETWORK;
  }
  if (sock_send(s->sock, s->send_buf, n) != 0) {
    session_message(s, "Failed to send %lld bytes to %s", static_cast<long long>(n), s->sock->peer);
    return QRX_ERROR_NETWORK;
  }
  return 0;
}

// Works in the order copy, swap, deflate, write. The receiver has to undo this backwards,
// inflating before it swaps.
int rpc_put_argument(ClientSession* s, int type, std::int64_t count, const void* data) noexcept {
  // A scalar always carries its value.
  if (rpc_argument_count_invalid(type, count) || (is_scalar(type) && !data)) return 1;
  if (!data) count = 0;
  std::int64_t size = rpc_payload_size(type, count);
  // Size values travel under the type of 64-bit integers, which has the same width and swapping,
  // so a receiver sees kRpcLong and not kRpcSize.
  if (type == kRpcSize) type = kRpcLong;
  if (type == kRpcSizeArray) type = kRpcLongArray;
  if (!data) size = 0;
  void* payload = const_cast<void*>(data);
  int owned = 0;
  // Only values that need swapping are copied, because the caller's data must stay in host order.
  // Strings and byte blocks are used in place; the const_cast above merely fits the parameter of
  // rpc_compress_argument.
  if (size > 0 && rpc_swap_width(type) != 0) {
    payload = malloc_alloc(s->env, static_cast<std::size_t>(size));
    if (!payload) return QRX_ERROR_OUT_OF_MEMORY;
    std::memcpy(payload, data, static_cast<std::size_t>(size));
    rpc_swap_payload(type, payload, size);
    owned = 1;
  }
  int rc = size > 0 ? rpc_compress_argument(s, &type, &size, &payload, owned) : 0;
  // Compression may have put a new block in place of the caller's data even though owned was 0.
  // The changed pointer shows this, and without the update that block would leak.
  if (rc == 0 && payload != data) owned = 1;
  if (rc == 0) {
    // A single kRpcInt goes out as length 16, its type, count 2147483613 and 4 bytes of value.
    const std::uint64_t length = static_cast<std::uint64_t>(size) + 12;
    const std::uint32_t t = static_cast<std::uint32_t>(type);
    const std::uint64_t c = static_cast<std::uint64_t>(count) + kRpcCountBias;
    rc = rpc_put_u64(s, &length);
    if (rc == 0) rc = rpc_put_u32(s, &t);
    if (rc == 0) rc = rpc_put_u64(s, &c);
    if (rc == 0 && size > 0) rc = rpc_put_bytes(s, size, payload);
  }
  if (owned) malloc_free(s->env, payload);
  return rc;
}

// The call header has no payload of its own, hence length 12; its count is the number of argument
// records that follow. The closing 0 cannot be mistaken for a record, whose length is at least 12.
// The tail of the call stays in the send buffer until rpc_flush_buffer is called.
int rpc_put_call(ClientSession* s, int routine, const RpcArgList* args) noexcept {
  const int n = args ? args->Count : 0;
  const std::uint64_t length = 12;
  const auto t = static_cast<std::uint32_t>(routine);
  const std::uint64_t c = static_cast<std::uint64_t>(n) + kRpcCountBias;
  const std::uint64_t end = 0;
  int rc = rpc_put_u64(s, &length);
  if (rc == 0) rc = rpc_put_u32(s, &t);
  if (rc == 0) rc = rpc_put_u64(s, &c);
  for (int k = 0; rc == 0 && k < n; ++k)
    rc = rpc_put_argument(s, args->Args[k].Type, args->Args[k].Count, args->Args[k].Data);
  if (rc == 0) rc = rpc_put_u64(s, &end);
  if (rc != 0) {
    // Emptying the buffer keeps the rest of a broken call from going out ahead of the next one.
    // Bytes already flushed from a full buffer cannot be taken back.
    s->send_fill = 0;
    return rc;
  }
  s->last_routine = routine;
  return 0;
}

// Reads one reply per call, so a caller repeats it until *found is 0. Each new reply clears the
// slots first, which means the values of the previous one must have been used or taken by then.
// When the body holds nothing more, the slots are left alone.
int rpc_parse_reply(ClientSession* s, int* found) noexcept {
  *found = 0;
  if (!s->body || s->body_pos >= s->body_len) return 0;
  session_clear_replies(s);
  // After a malformed record the start of the next reply cannot be determined, so the whole body
  // is given up and not just this reply.
  auto fail = [s](int rc) {
    session_clear_replies(s);
    session_drop_body(s);
    return rc;
  };
  std::int64_t pos = s->body_pos;
  const std::int64_t end = s->body_len;
  if (end - pos < kRpcHeaderBytes) return fail(refuse(s, "reply header bytes", end - pos));
  const unsigned char* p = s->body + pos;
  const std::uint64_t length = load_u64(p, 1);
  const auto routine = static_cast<std::int32_t>(load_u32(p + 8, 1));
  const std::uint64_t count_field = load_u64(p + 12, 1);
  if (length < 12) return fail(refuse(s, "record length", static_cast<long long>(length)));
  // The arguments go into arrays of kReplySlots entries, so this bound must hold before the loop
  // writes to them.
  if (count_field < kRpcCountBias || count_field - kRpcCountBias > kReplySlots)
    return fail(refuse(s, "reply argument count", static_cast<long long>(count_field - kRpcCountBias)));
  const int nargs = static_cast<int>(count_field - kRpcCountBias);
  pos += kRpcHeaderBytes;
  s->last_routine = routine;
  s->reply_count = 0;
  for (int i = 0; i < nargs; ++i) {
    if (end - pos < kRpcHeaderBytes) return fail(refuse(s, "argument header bytes", end - pos));
    RpcRecordHeader h{};
    if (int rc = rpc_read_header(s, s->body + pos, 1, &h); rc != 0) return fail(rc);
    pos += kRpcHeaderBytes;
    // The header check limits the payload by its type and count only; whether the body really
    // holds that many bytes is tested here, before the copy.
    if (h.payload > end - pos) return fail(refuse(s, "payload past the end of the body", h.payload));
    void* data = nullptr;
    if (h.payload > 0) {
      data = malloc_alloc(s->env, static_cast<std::size_t>(h.payload) + 1);
      if (!data) return fail(QRX_ERROR_OUT_OF_MEMORY);
      std::memcpy(data, s->body + pos, static_cast<std::size_t>(h.payload));
      static_cast<char*>(data)[h.payload] = '\0';
    }
    std::int64_t size = h.payload;
    int type = h.type;
    // The block is entered in its slot and counted before it is inflated, so that on a failure the
    // clearing in fail finds it there.
    s->reply_data[i] = data;
    s->reply_type[i] = type;
    s->reply_elems[i] = h.count;
    s->reply_count = i + 1;
    // The slot owns its copy, so inflating frees the deflated block and puts the new one in its
    // place. Swapping comes afterwards because the sender swapped before deflating.
    if (int rc = rpc_inflate_argument(s, &type, h.count, &size, &s->reply_data[i], 1); rc != 0) return fail(rc);
    s->reply_type[i] = type;
    rpc_swap_payload(type, s->reply_data[i], size);
    // Advances by the length on the wire; size may have grown to the inflated length.
    pos += h.payload;
  }
  s->reply_count = nargs;
  // The position moves only once the whole reply has been read. The slots hold copies, so a
  // used-up body can be dropped without affecting them.
  s->body_pos = pos;
  if (pos == end) session_drop_body(s);
  *found = 1;
  return 0;
}
