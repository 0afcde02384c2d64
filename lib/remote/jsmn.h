#pragma once
// Readers of JSON replies over the jsmn tokenizer (strict mode, parent links): the
// exact-name token test, key lookups for an integer and a string, and the walk that
// hands every leaf with its dotted path ("jobs.output.storeId") to a reader.
#define JSMN_HEADER
#define JSMN_STRICT
#define JSMN_PARENT_LINKS
#include <jsmn.h>

#include <cstddef>

#include "runtime/malloc.h"

struct SolverEnv;

// Longest string value or path the readers keep, NUL excluded.
inline constexpr int kJsonValueMax = 511;

// Tokens of text (one per byte, enough for any text); *count is the number of tokens
// or jsmn's negative error for text that is not JSON. 0, or 10001 when the array
// cannot be had (also for a text too long for jsmn's offsets).
[[nodiscard]] int json_tokenize(SolverEnv* env, const char* text, std::size_t length, EnvBuffer<jsmntok_t>* tokens,
                                int* count) noexcept;

// 0 when the token is a string exactly equal to name, else -1.
int jsmn_token_equals(const char* text, const jsmntok_t* token, const char* name) noexcept;
// True when the token is the key of an object member and equals name as a whole.
bool jsmn_key_is(const char* text, const jsmntok_t* token, const char* name) noexcept;
// The string value of the first "message" key among n tokens, into msg (cap bytes,
// at most kJsonValueMax characters). True when one was found.
bool json_error_message(const char* text, const jsmntok_t* tokens, int n, char* msg, int cap) noexcept;

// The integer of the last key equal to key; -1 when none (or the text is not JSON).
// 0 or 10001.
[[nodiscard]] int csrest_json_find_int(SolverEnv* env, const char* text, const char* key, int* value) noexcept;
// The text of the value of the first key equal to key, into value (kJsonValueMax + 1
// bytes); empty when none. 0, 10001, or 10030 when the value has 512 characters or more.
[[nodiscard]] int csrest_json_find_string(SolverEnv* env, const char* text, const char* key, char* value) noexcept;

// One leaf of the walk: its dotted path, jsmn kind and text (not NUL-terminated).
// Before each element of an array the reader is called with the array's path, kind
// JSMN_ARRAY and length 0. 0 to go on, -1 when the leaf cannot be stored.
using JsonLeafFn = int (*)(void* usr, const char* path, int kind, const char* text, int length);
// Walks the value at token with the given path; the number of tokens consumed, or -1
// when a path would have 512 characters or more, the text nests deeper than 64 levels,
// or the reader refused a leaf.
int json_walk(const char* text, const jsmntok_t* token, int left, const char* path, JsonLeafFn leaf,
              void* usr) noexcept;
