#pragma once
// Default names: a prefix and a decimal index, as "%s%d" prints them, written without
// the formatted-output machinery (model copies make these by the hundred thousand).
#include <cstring>

// Writes prefix followed by index and a terminating NUL to out, which holds at least
// strlen(prefix) + 12 bytes; returns the length written (without the NUL).
inline int indexname_format(char* out, const char* prefix, int index) {
  const std::size_t plen = std::strlen(prefix);
  std::memcpy(out, prefix, plen);
  char* p = out + plen;
  long long v = index;
  if (v < 0) {
    *p++ = '-';
    v = -v;
  }
  char digits[12];
  int nd = 0;
  do {
    digits[nd++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (nd > 0) *p++ = digits[--nd];
  *p = '\0';
  return static_cast<int>(p - out);
}

// The length indexname_format writes for index after a prefix of plen bytes.
inline int indexname_length(std::size_t plen, int index) {
  long long v = index;
  int len = static_cast<int>(plen);
  if (v < 0) {
    ++len;
    v = -v;
  }
  do {
    ++len;
    v /= 10;
  } while (v > 0);
  return len;
}
