// Handle checks, name keys, small string utilities and the version queries.
#include "runtime/misc.h"

#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

const char* const misc_gitrevision = "v9.5.1rc2";

// The environment's own check word is tested before Master is read, because no field can be relied
// on until that word matches. A null Master is accepted.
int misc_check_env(const SolverEnv* env) noexcept {
  if (!env) return QRX_ERROR_NULL_ARGUMENT;
  if (env->CheckWord != kEnvCheckWord) return QRX_ERROR_INVALID_ARGUMENT;
  if (env->Master && env->Master->CheckWord != kEnvCheckWord) {
    // OutputFlag comes from env, whose word has matched, not from the master that just failed the
    // test.
    if (param_int<kParOutputFlag>(env) > 0) {
      std::printf("Warning: invalid Quorix environment. Was it freed too early?\n");
      std::fflush(stdout);
    }
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  return 0;
}

// For "ab" the steps are 37*11+97 = 504, then 504*11+(98+1) = 5643, so 100 buckets give 43.
// Unsigned arithmetic makes the wrap on long texts well defined. buckets must be positive, since
// zero would divide by zero.
int misc_string_hash(const char* text, int buckets) noexcept {
  std::uint64_t h = 37;
  for (std::uint64_t k = 0; text[k] != '\0'; ++k) h = h * 11 + (static_cast<unsigned char>(text[k]) + k);
  return static_cast<int>(h % static_cast<std::uint64_t>(buckets));
}

// "__Time_Limit" becomes "__TIMELIMIT". The size bound counts characters read from name, and o
// never passes i, so the terminating NUL fits too. Plain range tests on a to z keep the key
// independent of the locale.
void misc_normalize_name(const char* name, char* out) noexcept {
  int i = 0, o = 0;
  while (i < kNameKeySize - 1 && name[i] == '_') out[o++] = name[i++];
  for (; i < kNameKeySize - 1 && name[i] != '\0'; ++i) {
    const char c = name[i];
    if (c == '_') continue;
    out[o++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  out[o] = '\0';
}

int misc_replace_string(SolverEnv* env, char** slot, const char* text) noexcept {
  // Copy first: the new text may be the one held in the slot.
  char* copy = nullptr;
  int rc = 0;
  if (text && text[0] != '\0') {
    const std::size_t n = std::strlen(text) + 1;
    copy = static_cast<char*>(malloc_alloc(env, n));
    if (copy)
      std::memcpy(copy, text, n);
    else
      rc = QRX_ERROR_OUT_OF_MEMORY;
  }
  // The old text is released even when the copy failed, so a failing call still loses the previous
  // value.
  malloc_free(env, *slot);
  *slot = copy;
  return rc;
}

// For " a , b," the two commas reserve three slots, but only "a" and "b" are stored. A text of
// blanks alone gives one empty field, because the break below needs a field already stored.
int misc_split_list(SolverEnv* env, const char* text, int* count, char*** list) noexcept {
  *count = 0;
  *list = nullptr;
  if (!text || text[0] == '\0') return 0;
  int slots = 1;
  for (const char* p = text; *p; ++p)
    if (*p == ',') ++slots;
  auto** arr = static_cast<char**>(malloc_calloc(env, static_cast<std::size_t>(slots), sizeof(char*)));
  if (!arr) return QRX_ERROR_OUT_OF_MEMORY;
  *list = arr;
  const char* p = text;
  while (*p) {
    while (misc_is_blank(*p)) ++p;
    if (*p == '\0' && *count > 0) break;  // blanks after a trailing comma
    // An empty field (",," or a leading comma) yields an empty text rather than
    // swallowing the next field.
    const char* start = p;
    while (*p && *p != ',') ++p;
    const char* end = p;
    while (end > start && misc_is_blank(end[-1])) --end;
    const std::size_t n = static_cast<std::size_t>(end - start);
    auto* field = static_cast<char*>(malloc_alloc(env, n + 1));
    if (!field) return QRX_ERROR_OUT_OF_MEMORY;
    std::memcpy(field, start, n);
    field[n] = '\0';
    // The count rises only after the field is complete, so on a later failure the caller can
    // release exactly *count fields and the array.
    arr[(*count)++] = field;
    if (*p == ',') ++p;  // a trailing comma adds no field
  }
  return 0;
}

int misc_is_blank(int c) noexcept { return c == ' ' || c == '\t'; }

void misc_format_number(char* buf, double x) noexcept {
  // The magnitude test comes first, so the cast to int cannot overflow; NaN and infinities fail
  // it.
  if (std::fabs(x) < 2e9 && x == std::floor(x)) {
    std::snprintf(buf, 32, "%d", static_cast<int>(x));
    return;
  }
  std::snprintf(buf, 32, "%.15g", x);
  // 0.1 reads back from 15 digits and stays "0.1"; 1.0/3 does not, so it is rewritten with 17
  // significant digits, which identify a double uniquely.
  if (std::strtod(buf, nullptr) != x) std::snprintf(buf, 32, "%.16e", x);
}

void misc_sleep_us(double microseconds) noexcept {
  // Written as a negation so that NaN returns here as well as zero and negative times.
  if (!(microseconds > 0)) return;
  timespec ts;
  const double secs = std::floor(microseconds / 1e6);
  double nanos = (microseconds - secs * 1e6) * 1000.0;
  // nanosleep rejects a tv_nsec of 1e9 or more, so the remainder is capped. 1500000 microseconds
  // split into 1 second and 500000000 nanoseconds.
  if (nanos > 999999999.0) nanos = 999999999.0;
  ts.tv_sec = static_cast<time_t>(secs);
  ts.tv_nsec = static_cast<long>(nanos);
  nanosleep(&ts, nullptr);
}

int misc_cpu_check() noexcept { return 1; }

int misc_cpu_vector_class() noexcept { return 0; }

extern "C" QRX_EXPORT void QRXversion(int* majorP, int* minorP, int* technicalP) {
  if (majorP) *majorP = QRX_VERSION_MAJOR;
  if (minorP) *minorP = QRX_VERSION_MINOR;
  if (technicalP) *technicalP = QRX_VERSION_TECHNICAL;
}

extern "C" QRX_EXPORT char* QRXgitrevision(void) { return const_cast<char*>(misc_gitrevision); }

// Compares at most n characters, ignoring ASCII case. "ab" and "ABc" match for n = 2 but not for n
// = 3, where one text has ended.
extern "C" QRX_EXPORT int QRXissamestring(const char* s1, const char* s2, int n) {
  // Comes before the null test, so zero characters match even when a pointer is null.
  if (n <= 0) return 1;
  if (!s1 || !s2) return s1 == s2;
  for (int i = 0; i < n; ++i) {
    const unsigned char a = static_cast<unsigned char>(s1[i]), b = static_cast<unsigned char>(s2[i]);
    if (a == '\0') return b == '\0';
    if (b == '\0') return 0;
    const int la = (a >= 'A' && a <= 'Z') ? a - 'A' + 'a' : a;
    const int lb = (b >= 'A' && b <= 'Z') ? b - 'A' + 'a' : b;
    if (la != lb) return 0;
  }
  return 1;
}

// Splits text in place: commas become NULs and the stored fields point into text, which must
// therefore outlive the array. Fields are appended after the *countP already there, blanks are
// kept, and an empty text adds one empty field.
extern "C" QRX_EXPORT int QRXparsecsv(char* text, char*** fieldsP, int* capacityP, int* countP) {
  if (!text || !fieldsP || !capacityP || !countP) return QRX_ERROR_NULL_ARGUMENT;
  std::int64_t pos = 0;
  char* start = text;
  for (;;) {
    // Grow at a field start; the count test keeps a caller's non-zero start count safe.
    while (pos >= *capacityP || *countP >= *capacityP) {
      // From 0 the capacity goes to 8, then 24. The sum is formed in 64 bits, so it cannot
      // overflow before the limit test. Since realloc does the growing, *fieldsP must be null or a
      // block from the C heap.
      const std::int64_t grown = (static_cast<std::int64_t>(*capacityP) + 4) * 2;
      if (grown > 1000000000) return QRX_ERROR_OUT_OF_MEMORY;
      void* p = std::realloc(*fieldsP, static_cast<std::size_t>(grown) * sizeof(char*));
      if (!p) return QRX_ERROR_OUT_OF_MEMORY;  // the old array stays the caller's
      *fieldsP = static_cast<char**>(p);
      *capacityP = static_cast<int>(grown);
    }
    (*fieldsP)[(*countP)++] = start;
    char* p = start;
    while (*p && *p != ',') ++p;
    if (*p == '\0') return 0;
    *p = '\0';
    pos += (p - start) + 1;
    start = p + 1;
  }
}
