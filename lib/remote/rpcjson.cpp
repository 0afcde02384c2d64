// JSON string escapes.
#include "remote/rpcjson.h"

#include <cstdio>

namespace {

// The two-character escape of c, or 0 when it has none.
char short_escape(unsigned char c) {
  switch (c) {
    case '\\': return '\\';
    case '"': return '"';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
  }
}

// The -1 for a NUL also matters: it ends the chain of tests in rpc_json_unescape before that reads
// beyond the text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::size_t rpc_json_escape(const char* text, char* out, std::size_t cap) noexcept {
  std::size_t n = 0;
  // Counts each byte, stored or not, so that the result is the full length needed; n + 1 < cap
  // keeps room for the NUL.
  auto put = [&](char c) {
    if (n + 1 < cap) out[n] = c;
    ++n;
  };
  for (const char* p = text; *p; ++p) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
    // bytes; as unsigned they are copied unchanged.
    const auto c = static_cast<unsigned char>(*p);
    if (const char e = short_escape(c)) {
      put('\\');
      put(e);
    } else if (c < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      for (const char* h = hex; *h; ++h) put(*h);
    } else {
      put(*p);
    }
  }
  // With cap 3, a"b is cut to a and a backslash while 4 is returned, so a result of cap or more
  // tells the caller that the text was cut.
  if (cap > 0) out[n < cap ? n : cap - 1] = '\0';
  return n;
}

void rpc_json_unescape(char* text) noexcept {
  char* w = text;
  for (const char* r = text; *r;) {
    // A lone backslash at the end is copied as it is.
    if (r[0] == '\\' && r[1] != '\0') {
      char c = 0;
      switch (r[1]) {
        case '"': c = '"'; break;
        case '\\': c = '\\'; break;
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        default: break;
      }
      if (c) {
        *w++ = c;
        r += 2;
        continue;
      }
      // \u00XX as the escape writes it for a control byte.
      // (never a NUL, which would cut the text short)
      if (r[1] == 'u' && r[2] == '0' && r[3] == '0' && hex_value(r[4]) >= 0 && hex_value(r[4]) < 2 &&
          hex_value(r[5]) >= 0 && hex_value(r[4]) + hex_value(r[5]) > 0) {
        *w++ = static_cast<char>(hex_value(r[4]) * 16 + hex_value(r[5]));
        r += 6;
        continue;
      }
    }
    *w++ = *r++;
  }
  *w = '\0';
}
