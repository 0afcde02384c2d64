/*
 * Encodes typed values into call records in memory and decodes a recording's bytes back into
 * records. Helpers such as i32 and str build an Arg, Writer appends Args under a routine number,
 * and parse cuts a byte string into Records whose payloads stay encoded until as_int, as_double or
 * as_string reads them. Writing and reading share the type codes and the byte order of put_be and
 * get_be. Cut input is reported through Parsed::whole, so callers check that before relying on the
 * records.
 */
#pragma once
// Recording files written and read by their byte layout, independently of the
// library: a header (two counted texts, five u32) and call records (u32 routine, u32
// argument count, then per argument u32 type, u32 count and the payload, every number
// big-endian).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace recfile {

enum : int { kInt = 1, kDouble = 2, kString = 3, kSize = 5, kBytes = 6, kInts = 7, kDoubles = 8, kSizes = 11,
             kHandle = 12 };

// Bytes per element, or 0 where there is no fixed width; parse then takes the count as a number of
// bytes, except for type 0.
inline int width(int type) {
  switch (type) {
    case kInt: case kInts: return 4;
    case 2: case 4: case 5: case 8: case 10: case 11: case 12: return 8;
    default: return 0;
  }
}

struct Arg {
  int type;
  std::uint32_t count;
  std::vector<unsigned char> bytes;  // big-endian payload
};

// Emits the low w bytes of v, highest first: 258 with w = 4 gives 0, 0, 1, 2.
inline void put_be(std::vector<unsigned char>& out, std::uint64_t v, int w) {
  for (int k = w - 1; k >= 0; --k) out.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

// The unsigned cast keeps the bit pattern, so -1 is stored as four 0xFF bytes and as_int can
// restore the sign.
inline Arg i32(int v) {
  Arg a{kInt, 1, {}};
  put_be(a.bytes, static_cast<std::uint32_t>(v), 4);
  return a;
}
inline Arg f64(double v) {
  Arg a{kDouble, 1, {}};
  std::uint64_t u;
  std::memcpy(&u, &v, 8);
  put_be(a.bytes, u, 8);
  return a;
}
inline Arg handle(std::uint64_t h) {
  Arg a{kHandle, 1, {}};
  put_be(a.bytes, h, 8);
  return a;
}
inline Arg size(std::int64_t v) {
  Arg a{kSize, 1, {}};
  put_be(a.bytes, static_cast<std::uint64_t>(v), 8);
  return a;
}
// The count includes the NUL: "ab" has count 3.
inline Arg str(const std::string& s) {
  Arg a{kString, static_cast<std::uint32_t>(s.size() + 1), {}};
  a.bytes.assign(s.begin(), s.end());
  a.bytes.push_back(0);
  return a;
}
// Same payload as str without the NUL, so "ab" has count 2.
inline Arg bytes(const std::string& s) {
  Arg a = str(s);
  a.type = kBytes;
  a.count = static_cast<std::uint32_t>(s.size());
  a.bytes.pop_back();
  return a;
}
inline Arg ints(const std::vector<int>& v) {
  Arg a{kInts, static_cast<std::uint32_t>(v.size()), {}};
  for (int x : v) put_be(a.bytes, static_cast<std::uint32_t>(x), 4);
  return a;
}
inline Arg doubles(const std::vector<double>& v) {
  Arg a{kDoubles, static_cast<std::uint32_t>(v.size()), {}};
  for (double x : v) {
    std::uint64_t u;
    std::memcpy(&u, &x, 8);
    put_be(a.bytes, u, 8);
  }
  return a;
}
inline Arg sizes(const std::vector<std::int64_t>& v) {
  Arg a{kSizes, static_cast<std::uint32_t>(v.size()), {}};
  for (auto x : v) put_be(a.bytes, static_cast<std::uint64_t>(x), 8);
  return a;
}
// Keeps the type but has no payload; parse reads a count of 0 the same way for every type.
inline Arg absent(int type) { return Arg{type, 0, {}}; }
// Names packed one after another, each with its NUL.
inline Arg names(const std::vector<std::string>& v) {
  std::string s;
  // The explicit one-character string is needed because a "\0" literal would append nothing. {"x",
  // "yz"} gives count 5.
  for (const auto& n : v) s += n + std::string(1, '\0');
  Arg a{kBytes, static_cast<std::uint32_t>(s.size()), {}};
  a.bytes.assign(s.begin(), s.end());
  return a;
}

struct Writer {
  std::vector<unsigned char> out;
  void text(const std::string& s) {
    put_be(out, s.size() + 1, 4);
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  }
  void header(int major = 9, int minor = 5, int technical = 1, int api = -1, int code = 9377) {
    text("Wed Dec 16 10:00:00 2026");
    text("testplatform");
    for (int v : {major, minor, technical, api, code}) put_be(out, static_cast<std::uint32_t>(v), 4);
  }
  // Returns where the record starts in out. Counts are written as the Arg states them, without
  // comparing them to the payload.
  std::size_t record(int routine, const std::vector<Arg>& args) {
    const std::size_t at = out.size();
    put_be(out, static_cast<std::uint32_t>(routine), 4);
    put_be(out, args.size(), 4);
    for (const Arg& a : args) {
      put_be(out, static_cast<std::uint32_t>(a.type), 4);
      put_be(out, a.count, 4);
      out.insert(out.end(), a.bytes.begin(), a.bytes.end());
    }
    return at;
  }
  std::string data() const { return std::string(out.begin(), out.end()); }
};

struct Record {
  int routine;
  std::vector<Arg> args;
  std::size_t offset;  // of the routine id in the file
  std::size_t end;     // just past the record
};

struct Parsed {
  std::string when, platform;
  std::uint32_t version[5] = {};
  std::vector<Record> records;
  bool whole = true;  // no bytes were left over or cut
};

inline std::uint64_t get_be(const unsigned char* p, int w) {
  std::uint64_t v = 0;
  for (int k = 0; k < w; ++k) v = (v << 8) | p[k];
  return v;
}

inline Parsed parse(const std::string& data) {
  Parsed p;
  const auto* b = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t at = 0, n = data.size();
  auto u32 = [&](std::uint32_t* v) {
    if (at + 4 > n) return false;
    *v = static_cast<std::uint32_t>(get_be(b + at, 4));
    at += 4;
    return true;
  };
  auto text = [&](std::string* s) {
    std::uint32_t len;
    // The length includes the NUL, so 0 is malformed; the last byte is skipped, not stored.
    if (!u32(&len) || at + len > n || len == 0) return false;
    s->assign(data, at, len - 1);
    at += len;
    return true;
  };
  // The comma expression clears whole and returns what was read so far; a record that was cut is
  // not added.
  if (!text(&p.when) || !text(&p.platform)) return p.whole = false, p;
  for (auto& v : p.version)
    if (!u32(&v)) return p.whole = false, p;
  while (at < n) {
    Record r{0, {}, at, 0};
    std::uint32_t routine, count;
    if (!u32(&routine) || !u32(&count)) return p.whole = false, p;
    r.routine = static_cast<int>(routine);
    for (std::uint32_t k = 0; k < count; ++k) {
      std::uint32_t type, c;
      if (!u32(&type) || !u32(&c)) return p.whole = false, p;
      const int w = width(static_cast<int>(type));
      // Type 0 takes one byte, and fixed widths multiply: three kInts take 12 bytes. Widening c
      // first keeps a large count from wrapping at 32 bits.
      const std::size_t len = c == 0 ? 0 : (type == 0 ? 1 : (w ? std::size_t{c} * w : c));
      if (at + len > n) return p.whole = false, p;
      r.args.push_back(Arg{static_cast<int>(type), c, std::vector<unsigned char>(b + at, b + at + len)});
      at += len;
    }
    r.end = at;
    p.records.push_back(std::move(r));
  }
  return p;
}

// Reads element k without a bounds check, so k must be below the count. Four-byte values pass
// through int32_t to extend the sign.
inline std::int64_t as_int(const Arg& a, std::size_t k = 0) {
  const int w = width(a.type);
  const std::uint64_t v = get_be(a.bytes.data() + k * w, w);
  return w == 4 ? static_cast<std::int32_t>(v) : static_cast<std::int64_t>(v);
}
inline double as_double(const Arg& a, std::size_t k = 0) {
  const std::uint64_t v = get_be(a.bytes.data() + k * 8, 8);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}
// Dropping trailing NULs makes kString and kBytes compare alike; NULs between packed names stay.
inline std::string as_string(const Arg& a) {
  std::string s(a.bytes.begin(), a.bytes.end());
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

}  // namespace recfile
