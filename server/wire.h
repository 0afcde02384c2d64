#pragma once
// Routine-call records between the HTTP side and a job process.
//
// A worker request body holds one call with little-endian headers and values as the
// client's memory had them; the job process reads the stream encoding (big-endian
// headers and values, then a u64 0). wire_call_to_stream checks a body completely before
// anything reaches the job: every length, type and count, and that each payload is
// exactly as long as its type and count say (a deflated payload is inflated to that
// size first). Replies come back from the job already in the encoding of an HTTP reply
// body; StreamReader cuts them out of the socket's byte stream without changing them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Added to element and argument counts on the wire.
inline constexpr std::uint64_t kWireCountBias = 2147483612ULL;
// Bytes of a record header: u64 L, u32 type, u64 count.
inline constexpr std::size_t kWireHeader = 20;
// Most arguments of one call or reply: the client keeps 25 reply slots, and no routine
// sends more.
inline constexpr int kWireMaxArgs = 25;
// Largest payload one argument may expand to (bounds an inflated or 2^40-count argument).
inline constexpr std::uint64_t kWireMaxPayload = 1ULL << 30;

// Payload bytes of an argument of type (0-12) and count; -1 for an unknown type or a
// scalar with more than one element.
std::int64_t wire_payload_size(int type, std::uint64_t count) noexcept;

struct WireCall {
  int routine = -1;
  int nargs = 0;
  std::string stream;  // the call in the stream encoding, u64 0 included
};

// Turns a request body into the stream encoding. On failure returns false and sets
// error to a text naming the fault (the body is then refused with status 400).
bool wire_call_to_stream(const unsigned char* body, std::size_t length, WireCall* out, std::string* error);

// One record read from a job's call socket.
struct WireRecord {
  std::uint64_t length = 0;  // L: 12 + payload bytes
  std::uint32_t type = 0;    // argument type or routine id
  std::uint64_t count = 0;   // element or argument count, bias removed
  std::string bytes;         // the whole record as it came (header and payload)
};

// Reads records from a descriptor with a small look-ahead, so that the u64 0 some
// writers put after a reply is skipped without losing the next header.
class StreamReader {
 public:
  explicit StreamReader(int fd) : fd_(fd) {}
  // Reads one record; false at end of stream, on a read error, or on a header that is
  // not a record (L below 12, or a payload over kWireMaxPayload).
  bool read_record(WireRecord* rec);
  // Reads a whole reply (header record and its arguments) into bytes; routine and argument
  // count come out too. Skips a u64 0 that follows it. False as read_record.
  bool read_reply(std::string* bytes, int* routine, int* nargs);

 private:
  bool fill(std::size_t n);
  int fd_;
  std::string buf_;
  std::size_t pos_ = 0;
};

// Reads a counted text ("<len>,<text>") from a descriptor; false at end or on a bad count.
bool wire_read_counted(int fd, std::string* text);

// Replies made by the server itself (not by a job process), in the HTTP reply encoding:
// one int argument, or one text argument (NUL included).
std::string wire_reply_int(int routine, int value);
std::string wire_reply_text(int routine, const std::string& text);
// The first argument of a reply as an int (the status of most replies); -1 when it is none.
int wire_reply_status(const std::string& reply, int nargs);
