// Reading a recording: exact reads, big-endian values, and argument lists checked
// before anything is allocated for them. A payload buffer grows with the bytes that
// actually arrive, so a count that claims more than the file holds never reserves
// more than twice what was read.
#include "solve/replaysrc.h"

#include <cstring>

#include "quorix_c.h"
#include "remote/record.h"
#include "remote/rpc.h"
#include "runtime/malloc.h"
#include "solve/replay.h"

namespace {

// First buffer for a payload of unknown reach, and its largest growth step.
constexpr std::int64_t kFirstPiece = std::int64_t{1} << 16;
constexpr std::int64_t kMaxPiece = std::int64_t{1} << 26;

// Reads a payload of size bytes into a fresh buffer of size + 1 bytes (the last 0).
int read_payload(ReplaySource* src, std::int64_t size, void** out) {
  *out = nullptr;
  if (src->sized && size > src->left) return QRX_ERROR_FILE_READ;
  std::int64_t cap = size < kFirstPiece ? size : kFirstPiece;
  if (src->sized) cap = size;  // the file holds it: one block
  auto* buf = static_cast<unsigned char*>(malloc_alloc(nullptr, static_cast<std::size_t>(cap) + 1));
  if (!buf) return QRX_ERROR_OUT_OF_MEMORY;
  std::int64_t got = 0;
  while (got < size) {
    if (got == cap) {
      std::int64_t step = cap < kMaxPiece ? cap : kMaxPiece;
      std::int64_t grown = cap + step;
      if (grown > size) grown = size;
      auto* b = static_cast<unsigned char*>(malloc_realloc(nullptr, buf, static_cast<std::size_t>(grown) + 1));
      if (!b) {
        malloc_free(nullptr, buf);
        return QRX_ERROR_OUT_OF_MEMORY;
      }
      buf = b;
      cap = grown;
    }
    if (int rc = replay_read_exact(src, cap - got, buf + got); rc != 0) {
      malloc_free(nullptr, buf);
      return rc;
    }
    got = cap;
  }
  buf[size] = 0;
  *out = buf;
  return 0;
}

}  // namespace

int replay_read_exact(ReplaySource* src, std::int64_t n, void* buf) noexcept {
  if (n <= 0) return 0;
  if (src->sized && n > src->left) return QRX_ERROR_FILE_READ;
  if (std::fread(buf, 1, static_cast<std::size_t>(n), src->file) != static_cast<std::size_t>(n))
    return QRX_ERROR_FILE_READ;
  if (src->sized) src->left -= n;
  return 0;
}

int replay_read_u32(ReplaySource* src, std::uint32_t* value) noexcept {
  unsigned char b[4];
  if (int rc = replay_read_exact(src, 4, b); rc != 0) return rc;
  *value = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  return 0;
}

bool replay_at_end(ReplaySource* src) noexcept {
  const int c = std::fgetc(src->file);
  if (c == EOF) return true;
  std::ungetc(c, src->file);
  return false;
}

void ReplayArgs::clear() noexcept {
  for (int k = 0; k < n; ++k) {
    malloc_free(nullptr, data[k]);
    data[k] = nullptr;
  }
  n = 0;
}

int replay_read_routine(ReplaySource* src, int* routine) noexcept {
  std::uint32_t v = 0;
  if (int rc = replay_read_u32(src, &v); rc != 0) return rc;
  *routine = static_cast<int>(v);
  return 0;
}

int replay_read_args(ReplaySource* src, ReplayArgs* a) noexcept {
  a->clear();
  std::uint32_t n = 0;
  if (int rc = replay_read_u32(src, &n); rc != 0) return rc;
  if (n > static_cast<std::uint32_t>(kReplayMaxArgs)) return QRX_ERROR_FILE_READ;
  for (std::uint32_t k = 0; k < n; ++k) {
    std::uint32_t type = 0, count = 0;
    if (int rc = replay_read_u32(src, &type); rc != 0) return rc;
    if (int rc = replay_read_u32(src, &count); rc != 0) return rc;
    const int t = static_cast<int>(type);
    if (type > static_cast<std::uint32_t>(kRpcLastType) || t == kRpcItemArray ||
        rpc_argument_count_invalid(t, count))
      return QRX_ERROR_FILE_READ;
    const std::int64_t size = record_payload_size(t, count);
    void* data = nullptr;
    if (size > 0)
      if (int rc = read_payload(src, size, &data); rc != 0) return rc;
    record_swap_payload(t, data, size);
    a->type[k] = t;
    a->count[k] = count;
    a->data[k] = data;
    a->n = static_cast<int>(k) + 1;
  }
  return 0;
}
