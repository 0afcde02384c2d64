#pragma once
// The byte source of a replay: a plain file, whose size bounds every payload, or a
// stream from a decompressor, read in pieces.
#include <cstdint>
#include <cstdio>

struct ReplaySource {
  std::FILE* file = nullptr;
  char kind = 'f';          // fopen_open_file's kind, for the close
  bool sized = false;       // left is known
  std::int64_t left = 0;    // bytes not yet read, when sized
};

// Reads exactly n bytes (n = 0 always succeeds). 0 or 10012.
[[nodiscard]] int replay_read_exact(ReplaySource* src, std::int64_t n, void* buf) noexcept;
// One big-endian 32-bit value in host order. 0 or 10012.
[[nodiscard]] int replay_read_u32(ReplaySource* src, std::uint32_t* value) noexcept;
// True when no byte is left.
bool replay_at_end(ReplaySource* src) noexcept;
