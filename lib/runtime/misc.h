#pragma once
// Handle checks, name keys, string utilities and the version queries.
#include <cstdint>

struct SolverEnv;

// The library's revision text.
extern const char* const misc_gitrevision;

inline constexpr int kNameKeySize = 513;  // a normalised name: at most 512 characters and a NUL

// 0 for a live environment; 10002 NULL; 10003 wrong check word, or a master that is
// gone (then, with OutputFlag above 0, a warning on standard output).
int misc_check_env(const SolverEnv* env) noexcept;

// Bucket of a text: h = 37, then h = h*11 + (byte + position) in 64 bits, modulo buckets.
int misc_string_hash(const char* text, int buckets) noexcept;

// Lookup key of parameter and attribute names: leading underscores kept, further
// underscores dropped, ASCII letters upper-cased, at most 512 characters of the name.
// out holds at least kNameKeySize bytes.
void misc_normalize_name(const char* name, char* out) noexcept;

// Replaces the tracked text in *slot by a tracked copy of text (NULL or "" leaves NULL).
// 10001 when the copy cannot be made; the slot is then empty.
int misc_replace_string(SolverEnv* env, char** slot, const char* text) noexcept;

// Splits a comma-separated list into trimmed fields, each its own allocation (tracked
// with env, C heap without). 0 or 10001; *count covers the fields copied so far.
int misc_split_list(SolverEnv* env, const char* text, int* count, char*** list) noexcept;

// 1 for a blank or a tab.
int misc_is_blank(int c) noexcept;

// Text form of a double in files and messages: "%d" for integral values below 2e9 in
// magnitude, else "%.15g" when it reads back exactly, else "%.16e". buf: 32 bytes.
void misc_format_number(char* buf, double x) noexcept;

// Sleeps for the given number of microseconds.
void misc_sleep_us(double microseconds) noexcept;

// Constant processor queries: always accepted, no wide vector units.
int misc_cpu_check() noexcept;
int misc_cpu_vector_class() noexcept;
