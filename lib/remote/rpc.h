#pragma once
// Routine-call records: argument types and their payload sizes, the stream encoding
// (big-endian, through the session's send buffer), payload compression, and the
// reading of reply bodies into the session's reply slots. A record is a 20-byte
// header (u64 bytes that follow the field, u32 type or routine id, u64 count plus
// kRpcCountBias) and its payload. Every record read from a peer is checked against
// its type's payload size before anything is allocated for it.
#include <cstdint>

#include "remote/rpcargs.h"

struct ClientSession;

inline constexpr int kRpcString = 3;
inline constexpr int kRpcLong = 4;
inline constexpr int kRpcSize = 5;
inline constexpr int kRpcItemArray = 9;
inline constexpr int kRpcLongArray = 10;
inline constexpr int kRpcSizeArray = 11;
inline constexpr int kRpcHandle = 12;
inline constexpr int kRpcLastType = 12;
// Added to the type of a deflated payload.
inline constexpr int kRpcDeflated = 100;
// Added to every count on the wire.
inline constexpr std::uint64_t kRpcCountBias = 2147483612;
inline constexpr int kRpcHeaderBytes = 20;
// Most arguments of one call.
inline constexpr int kRpcMaxArgs = 30;
// Largest (inflated) payload a peer may announce: one more byte is refused unread.
inline constexpr std::int64_t kRpcMaxPayload = std::int64_t{1} << 31;
// Payloads of this size or less are never deflated.
inline constexpr std::int64_t kRpcCompressMin = 16;
// Routine id of a poll that found nothing.
inline constexpr int kRpcNoReply = 9999;

// Payload bytes of count values of type (scalars have a fixed size; unknown types 0).
// Counts past INT64_MAX / 8 are taken as that, so the product never overflows.
std::int64_t rpc_payload_size(int type, std::int64_t count) noexcept;
// True for a type above 12 (or below 0) or a scalar with more than one value.
bool rpc_argument_count_invalid(int type, std::int64_t count) noexcept;
// Bytes of one value in the byte-order class of type: 4, 8, or 0 (bytes as they are).
int rpc_swap_width(int type) noexcept;
// Turns a value into big-endian order in place (and back on a little-endian host).
void rpc_swap_u32(void* value) noexcept;
void rpc_swap_u64(void* value) noexcept;
// Swaps every value of a payload of the given size by its type's class.
void rpc_swap_payload(int type, void* data, std::int64_t size) noexcept;

// Reads a big-endian (big != 0) or little-endian record header at p and checks it:
// the length field at least 12, the type 0-12 or 100-112, the count within its type's
// rule, and the payload length equal to the payload size of the count (for a deflated
// one: not empty and at most that size plus zlib's framing). 0, or 10022 with the
// reason in the session.
struct RpcRecordHeader {
  int type;              // as on the wire (deflated types keep their 100)
  std::int64_t count;
  std::int64_t payload;  // bytes that follow the header
};
[[nodiscard]] int rpc_read_header(ClientSession* s, const unsigned char* p, int big, RpcRecordHeader* h) noexcept;
// The same checks on a header already read. 0 or 10022.
[[nodiscard]] int rpc_check_header(ClientSession* s, RpcRecordHeader* h, std::uint64_t length,
                                   std::uint64_t count_field) noexcept;

// Deflates a payload of more than 16 bytes when the session compresses and the result
// is smaller: the payload becomes a new block (the old one is freed when owned), size
// the deflated size, and type gains 100. 0 or 10001.
[[nodiscard]] int rpc_compress_argument(ClientSession* s, int* type, std::int64_t* size, void** data,
                                        int owned) noexcept;
// Inflates a payload whose type is 100 or more into a new block of exactly the payload
// size of (type - 100, count) and one spare byte; the old block is freed when owned.
// 0, 10001, or 10022 when the stream is bad or does not give exactly that many bytes.
[[nodiscard]] int rpc_inflate_argument(ClientSession* s, int* type, std::int64_t count, std::int64_t* size,
                                       void** data, int owned) noexcept;

// The stream encoding into the session's send buffer; a full buffer goes to the
// socket connection at once. 0, or 10022 when there is no connection or the send fails.
[[nodiscard]] int rpc_put_bytes(ClientSession* s, std::int64_t length, const void* bytes) noexcept;
[[nodiscard]] int rpc_put_u32(ClientSession* s, const std::uint32_t* value) noexcept;
[[nodiscard]] int rpc_put_u64(ClientSession* s, const std::uint64_t* value) noexcept;
// One argument record: 0, 10001, 10022, or 1 for an invalid argument (nothing written).
// An array without data goes with count 0 and no payload.
[[nodiscard]] int rpc_put_argument(ClientSession* s, int type, std::int64_t count, const void* data) noexcept;
// A call header, its arguments and the closing u64 0; the buffer is emptied on failure.
[[nodiscard]] int rpc_put_call(ClientSession* s, int routine, const RpcArgList* args) noexcept;
// Sends what the send buffer holds. 0 or 10022.
[[nodiscard]] int rpc_flush_buffer(ClientSession* s) noexcept;

// Reads the next reply of the received body into the reply slots: *found 1 when one
// was read, 0 when the body holds no more. Values come out in host order. 0, 10001, or
// 10022 for a malformed reply (the body is then dropped and the slots emptied).
[[nodiscard]] int rpc_parse_reply(ClientSession* s, int* found) noexcept;
