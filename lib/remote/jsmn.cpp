// The jsmn tokenizer, compiled here once in strict mode with parent links, and the
// readers over it. Readers never fail on text that is not JSON: they find nothing.
#define JSMN_STRICT
#define JSMN_PARENT_LINKS
#include <jsmn.h>

#include "remote/jsmn.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quorix_c.h"

namespace {

// Despite its name this is the whole-name key test with the arguments in another order; a mere
// prefix does not match.
bool begins_with(const char* text, const jsmntok_t& t, const char* key) { return jsmn_key_is(text, &t, key); }

}  // namespace

int json_tokenize(SolverEnv* env, const char* text, std::size_t length, EnvBuffer<jsmntok_t>* tokens,
                  int* count) noexcept {
  *count = 0;
  // An empty text needs no token array, so the tokens buffer stays unallocated and callers must go
  // by count before reading it.
  if (length == 0) {
    jsmn_parser p;
    jsmn_init(&p);
    *count = jsmn_parse(&p, text, 0, nullptr, 0);
    return 0;
  }
  // Each token uses up at least one byte of text, so one per byte cannot run out. With five 4-byte
  // fields a token has 20 bytes, which puts the limit at about 107 million bytes and keeps both
  // the array size and the int offsets in range.
  if (length > static_cast<std::size_t>(INT_MAX) / sizeof(jsmntok_t) || !tokens->alloc_zeroed(env, length))
    return QRX_ERROR_OUT_OF_MEMORY;
  jsmn_parser p;
  jsmn_init(&p);
  *count = jsmn_parse(&p, text, length, tokens->data(), static_cast<unsigned>(length));
  return 0;
}

// The lengths are compared first, so "jobId" does not match "jobIds". Token bounds exclude the
// quotes, and escapes are compared as they stand in the text.
int jsmn_token_equals(const char* text, const jsmntok_t* token, const char* name) noexcept {
  const std::size_t n = std::strlen(name);
  if (token->type == JSMN_STRING && static_cast<std::size_t>(token->end - token->start) == n &&
      std::strncmp(text + token->start, name, n) == 0)
    return 0;
  return -1;
}

bool jsmn_key_is(const char* text, const jsmntok_t* token, const char* name) noexcept {
  // In strict mode a key is the only string token that owns a child: its value.
  return token->size == 1 && jsmn_token_equals(text, token, name) == 0;
}

bool json_error_message(const char* text, const jsmntok_t* tok, int n, char* msg, int cap) noexcept {
  // The value of a key is the token right after it, hence the bound k + 1. A "message" whose value
  // is an object or a number is passed over and the search goes on.
  for (int k = 0; k + 1 < n; ++k)
    if (jsmn_key_is(text, &tok[k], "message") && tok[k + 1].type == JSMN_STRING) {
      const int len = tok[k + 1].end - tok[k + 1].start;
      std::snprintf(msg, static_cast<std::size_t>(cap), "%.*s", len < kJsonValueMax ? len : kJsonValueMax,
                    text + tok[k + 1].start);
      return true;
    }
  return false;
}

// Keys match at any depth. The loop does not stop at a hit, so the last one wins, unlike in
// csrest_json_find_string. A negative count from text that is not JSON skips the loop and leaves
// -1.
int csrest_json_find_int(SolverEnv* env, const char* text, const char* key, int* value) noexcept {
  *value = -1;
  EnvBuffer<jsmntok_t> tok;
  int n = 0;
  if (int rc = json_tokenize(env, text, std::strlen(text), &tok, &n); rc != 0) return rc;
  for (int k = 0; k + 1 < n; ++k) {
    if (!begins_with(text, tok[k], key)) continue;
    const jsmntok_t& v = tok[k + 1];
    // The token is not NUL-terminated, so strtol needs a copy. 31 characters hold any 64-bit
    // number with its sign.
    char num[32];
    const int len = v.end - v.start < 31 ? v.end - v.start : 31;
    std::memcpy(num, text + v.start, static_cast<std::size_t>(len));
    num[len] = '\0';
    long x = std::strtol(num, nullptr, 10);
    // strtol itself stops at the limits of long; these two lines narrow the result to int, so
    // 3000000000 becomes 2147483647 rather than wrapping.
    if (x > INT_MAX) x = INT_MAX;
    if (x < INT_MIN) x = INT_MIN;
    *value = static_cast<int>(x);
  }
  return 0;
}

// Copies the raw token text of whatever kind the value has, without decoding escapes. The output
// is emptied first, so it is a valid string on every return.
int csrest_json_find_string(SolverEnv* env, const char* text, const char* key, char* value) noexcept {
  value[0] = '\0';
  EnvBuffer<jsmntok_t> tok;
  int n = 0;
  if (int rc = json_tokenize(env, text, std::strlen(text), &tok, &n); rc != 0) return rc;
  for (int k = 0; k < n; ++k) {
    if (!begins_with(text, tok[k], key)) continue;
    if (k + 1 >= n) return 0;
    const jsmntok_t& v = tok[k + 1];
    const int len = v.end - v.start;
    // A long value is refused instead of cut, as a shortened job id or address would name
    // something else.
    if (len > kJsonValueMax) return QRX_ERROR_CSWORKER;
    std::memcpy(value, text + v.start, static_cast<std::size_t>(len));
    value[len] = '\0';
    return 0;
  }
  return 0;
}

namespace {

// Server text nests no deeper than this; deeper input is refused rather than recursed.
constexpr int kJsonMaxDepth = 64;

// Returns how many tokens the value took, so the caller can step to its next sibling. For
// {"a":{"b":1}} the leaf "a.b" returns 1, the inner object 3 and the outer one 5, the full token
// count.
int walk(const char* text, const jsmntok_t* token, int left, const char* path, JsonLeafFn leaf, void* usr,
         int depth) noexcept {
  if (left <= 0) return 0;
  // Each level holds a path buffer of 512 bytes, so the limit keeps these to about 33 KB of stack.
  if (depth > kJsonMaxDepth) return -1;
  const jsmntok_t& t = *token;
  switch (t.type) {
    case JSMN_OBJECT: {
      int used = 1;
      for (int k = 0; k < t.size; ++k) {
        if (used >= left) return -1;
        const jsmntok_t& key = token[used];
        // A key without a value has no child to walk; it counts as one token.
        if (key.size == 0) {
          ++used;
          continue;
        }
        char sub[kJsonValueMax + 1];
        const int klen = key.end - key.start;
        const int n = path[0] ? std::snprintf(sub, sizeof sub, "%s.%.*s", path, klen, text + key.start)
                              : std::snprintf(sub, sizeof sub, "%.*s", klen, text + key.start);
        // snprintf reports the untruncated length, so a path that would be cut fails here and is
        // never handed on under a wrong name.
        if (n < 0 || n > kJsonValueMax) return -1;
        const int r = walk(text, token + used + 1, left - used - 1, sub, leaf, usr, depth + 1);
        if (r < 0) return -1;
        // One for the key plus the tokens of its value.
        used += 1 + r;
      }
      return used;
    }
    case JSMN_ARRAY: {
      int used = 1;
      for (int k = 0; k < t.size; ++k) {
        if (used >= left) return -1;
        // Elements share the array's path, so this call is how the reader learns that a new one
        // begins. An empty array produces no call.
        if (leaf(usr, path, JSMN_ARRAY, text + token[used].start, 0) != 0) return -1;
        const int r = walk(text, token + used, left - used, path, leaf, usr, depth + 1);
        if (r < 0) return -1;
        used += r;
      }
      return used;
    }
    case JSMN_STRING:
    case JSMN_PRIMITIVE:
      return leaf(usr, path, t.type, text + t.start, t.end - t.start) == 0 ? 1 : -1;
    default:
      return 0;
  }
}

}  // namespace

int json_walk(const char* text, const jsmntok_t* token, int left, const char* path, JsonLeafFn leaf,
              void* usr) noexcept {
  return walk(text, token, left, path, leaf, usr, 0);
}
