// Reading the core table from the system's processor topology files.
#include "runtime/cputopology.h"

#include <cstdio>
#include <cstring>

#include "quorix_c.h"
#include "runtime/env.h"

namespace {

constexpr const char* kSysRoot = "/sys/devices/system/cpu/";

// Reads a small text file; false when it cannot be read or holds characters other
// than digits, '-', ',' and the line end.
bool read_small(const char* path, char* buf, std::size_t size) {
  std::FILE* f = std::fopen(path, "r");
  if (!f) return false;
  const std::size_t n = std::fread(buf, 1, size - 1, f);
  const bool more = std::fgetc(f) != EOF;
  std::fclose(f);
  if (more) return false;
  buf[n] = '\0';
  for (std::size_t k = 0; k < n; ++k) {
    const char c = buf[k];
    if (!((c >= '0' && c <= '9') || c == '-' || c == ',' || c == '\n')) return false;
  }
  return true;
}

// A decimal number below kMaxCpus at *p; advances p. -1 when none.
int number(const char*& p) {
  if (*p < '0' || *p > '9') return -1;
  long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    if (v >= kMaxCpus) return -1;
    ++p;
  }
  return static_cast<int>(v);
}

bool at_end(const char* p) { return *p == '\0' || (*p == '\n' && p[1] == '\0'); }

}  // namespace

int cputopology_parse_list(const char* text, int* out) noexcept {
  const char* p = text;
  const int a = number(p);
  if (a < 0) return -1;
  if (*p == '-') {
    ++p;
    const int b = number(p);
    if (b < a || !at_end(p)) return -1;
    for (int k = a; k <= b; ++k) out[k - a] = k;
    return b - a + 1;
  }
  int n = 0;
  out[n++] = a;
  while (*p == ',') {
    ++p;
    const int v = number(p);
    if (v < 0 || n == 3) return -1;
    out[n++] = v;
  }
  return at_end(p) ? n : -1;
}

int cputopology_read_at(const char* root, int* capacity, int* table) noexcept {
  char path[4096];
  char text[256];
  std::snprintf(path, sizeof path, "%sonline", root);
  if (!read_small(path, text, sizeof text)) return QRX_ERROR_FILE_READ;
  // One range a-b; a single online processor reads as the range a-a.
  const char* p = text;
  const int a = number(p);
  int b = a;
  if (a >= 0 && *p == '-') {
    ++p;
    b = number(p);
  }
  if (a < 0 || b < a || !at_end(p)) return QRX_ERROR_FILE_READ;
  if (*capacity < b + 1) {
    *capacity = 0;
    return QRX_ERROR_INDEX_OUT_OF_RANGE;
  }
  int core[kMaxCpus];
  int siblings[kMaxCpus];
  for (int k = 0; k <= b; ++k) core[k] = k < a ? -1 : k;
  for (int cpu = a; cpu <= b; ++cpu) {
    std::snprintf(path, sizeof path, "%scpu%d%s%s", root, cpu, "/topology/", "thread_siblings_list");
    if (!read_small(path, text, sizeof text)) return QRX_ERROR_FILE_READ;
    const int n = cputopology_parse_list(text, siblings);
    if (n < 0) return QRX_ERROR_FILE_READ;
    int low = cpu;
    for (int k = 0; k < n; ++k)
      if (siblings[k] >= a && siblings[k] <= b && siblings[k] < low) low = siblings[k];
    core[cpu] = low;
  }
  // Close chains: every processor points at the smallest processor of its core.
  for (bool changed = true; changed;) {
    changed = false;
    for (int k = a; k <= b; ++k)
      if (core[core[k]] != core[k]) {
        core[k] = core[core[k]];
        changed = true;
      }
  }
  std::memcpy(table, core, sizeof(int) * static_cast<std::size_t>(b + 1));
  *capacity = b + 1;
  return 0;
}

int cputopology_read(int* capacity, int* table) noexcept { return cputopology_read_at(kSysRoot, capacity, table); }
