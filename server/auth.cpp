// Password hashing, random tokens and constant-time comparison on libsodium.
#include <cstdio>

#include "auth.h"

#include <sodium.h>

bool auth_init() { return sodium_init() >= 0; }

std::string auth_random_hex(int nbytes) {
  unsigned char raw[64];
  // The cap keeps the digits within hex: 64 bytes give 128 digits plus the terminating zero.
  if (nbytes > 64) nbytes = 64;
  randombytes_buf(raw, static_cast<std::size_t>(nbytes));
  char hex[129];
  sodium_bin2hex(hex, sizeof hex, raw, static_cast<std::size_t>(nbytes));
  sodium_memzero(raw, sizeof raw);
  std::string out(hex);
  sodium_memzero(hex, sizeof hex);
  return out;
}

std::string auth_hash_password(const std::string& password) {
  // The string carries its own random salt and cost settings, so hashing one password twice gives
  // different texts; check with auth_verify_password, not by comparing hashes.
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return {};
  return out;
}

bool auth_verify_password(const std::string& hash, const std::string& password) {
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  // Zero-filled because copy adds no terminator; the length test above leaves room for one.
  char buf[crypto_pwhash_STRBYTES] = {};
  hash.copy(buf, hash.size());
  return crypto_pwhash_str_verify(buf, password.data(), password.size()) == 0;
}

// Unsalted, so a token gives the same 64 digits each time and can be looked up by them.
std::string auth_digest(const std::string& token) {
  unsigned char d[32];
  crypto_generichash(d, sizeof d, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, d, sizeof d);
  return hex;
}

bool auth_equal(const std::string& a, const std::string& b) {
  // sodium_memcmp reads a.size() bytes from both, so the lengths must match first.
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string auth_read_secret(FILE* in) {
  std::string s;
  int c;
  while ((c = std::fgetc(in)) != EOF && c != '\n') s.push_back(static_cast<char>(c));
  // Drops the carriage return of a CRLF line ending.
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}
