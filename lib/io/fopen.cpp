// Opening files by name. Compressed names need the compression programs, which are
// not wired in yet: they are refused with the message naming the tool to install.
#include "io/fopen.h"

#include <cstring>

namespace {

struct Compression {
  const char* suffix;
  const char* read_tools;
  const char* write_tools;
};

constexpr Compression kCompressions[] = {
    {".gz", "\"gzip\" or \"7-zip\"", "\"gzip\""},
    {".bz2", "\"bzip2\" or \"7-zip\"", "\"bzip2\""},
    {".zip", "\"unzip\" or \"7-zip\"", "\"zip\""},
    {".7z", "\"7-zip\"", "\"7-zip\""},
};

const Compression* compression_of(const char* path) {
  const std::size_t n = std::strlen(path);
  for (const Compression& c : kCompressions) {
    const std::size_t k = std::strlen(c.suffix);
    if (n > k && std::strcmp(path + n - k, c.suffix) == 0) return &c;
  }
  return nullptr;
}

}  // namespace

std::FILE* fopen_open_file(const char* path, const char* mode, char* kind, char* msg) noexcept {
  msg[0] = '\0';
  const bool reading = std::strcmp(mode, "r") == 0;
  if (const Compression* c = compression_of(path)) {
    if (!reading) {
      std::FILE* probe = std::fopen(path, "w");
      if (!probe) {
        std::snprintf(msg, 512, "Cannot write to file %s: Permission denied", path);
        return nullptr;
      }
      std::fclose(probe);
      std::remove(path);
    }
    std::snprintf(msg, 512, "No compression tool available to open %s, please install %s", path,
                  reading ? c->read_tools : c->write_tools);
    return nullptr;
  }
  *kind = 'f';
  return std::fopen(path, reading ? "r" : "w");
}

int fopen_close_file(std::FILE* f, char kind) noexcept {
  if (!f) return 0;
  if (kind == 'f') return std::fclose(f);
  if (kind == 'p') return pclose(f);
  return 0;
}
