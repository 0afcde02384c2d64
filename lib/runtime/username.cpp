// Queries about the machine, the user and the build platform.
#include "runtime/username.h"

#include <locale.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "quorix_c.h"

namespace {

constexpr const char* kCpuInfo = "/proc/cpuinfo";
// Buffers filled up to this length are declared one element longer, so that index kNameMax can
// hold the terminator.
constexpr int kNameMax = 512;

// The number after the ":" of a cpuinfo line, or -1.
long number_after_colon(const char* line) {
  const char* colon = std::strchr(line, ':');
  if (!colon) return -1;
  char* end = nullptr;
  const long v = std::strtol(colon + 1, &end, 10);
  // strtol leaves end at its starting point when it finds no digits, which tells a missing number
  // from a real 0.
  return end == colon + 1 ? -1 : v;
}

bool starts_with(const char* line, const char* prefix) { return std::strncmp(line, prefix, std::strlen(prefix)) == 0; }

// Runs fn with the user's locale in force and puts the previous one back.
template <class Fn>
void in_user_locale(Fn&& fn) {
  char* saved = nullptr;
  // Without a saved name the old locale could not be put back, so fn is skipped. Callers therefore
  // set an empty result before they come here.
  if (username_save_locale(&saved) != 0) return;
  std::setlocale(LC_ALL, "");
  // A return inside fn leaves only the lambda, so the previous locale is still restored below.
  fn();
  std::setlocale(LC_ALL, saved);
  std::free(saved);
}

}  // namespace

const char* username_platform() {
#if defined(__aarch64__)
  return "armlinux64";
#elif defined(__x86_64__)
  return "linux64";
#else
#error "unsupported build platform"
#endif
}

void username_cpu_counts_from(const char* path, int online, int* logical, int* physical) {
  *logical = online;
  *physical = online;
  std::FILE* f = std::fopen(path, "r");
  if (!f) return;
  long siblings = -1, cores = -1;
  char line[512];
  // The file repeats these fields for each processor, so the values of the last block read are the
  // ones used.
  while (std::fgets(line, sizeof line, f)) {
    if (starts_with(line, "siblings")) siblings = number_after_colon(line);
    if (starts_with(line, "cpu cores")) cores = number_after_colon(line);
  }
  std::fclose(f);
  // siblings / cores is the number of hardware threads per core and must be whole. With 16
  // siblings, 8 cores and 16 processors online, the ratio is 2 and physical becomes 8. Otherwise
  // physical stays equal to online.
  if (siblings > 0 && cores > 0 && siblings % cores == 0) *physical = online / static_cast<int>(siblings / cores);
}

void username_cpu_counts(int* logical, int* physical) {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, which is counted as one processor.
  username_cpu_counts_from(kCpuInfo, online > 0 ? static_cast<int>(online) : 1, logical, physical);
}

int username_sockets_from(const char* path) {
  std::FILE* f = std::fopen(path, "r");
  if (!f) return 1;
  long ids[100];
  int n = 0;
  char line[512];
  // Stopping at 100 distinct ids keeps the store below within the array.
  while (n < 100 && std::fgets(line, sizeof line, f)) {
    if (!starts_with(line, "physical id")) continue;
    const long id = number_after_colon(line);
    bool seen = false;
    // Each logical processor repeats the id of its package, so an id is added only when it is new.
    for (int k = 0; k < n && !seen; ++k) seen = ids[k] == id;
    if (!seen) ids[n++] = id;
  }
  std::fclose(f);
  return n > 0 ? n : 1;
}

void username_cpu_name_from(const char* path, char* buf) {
  buf[0] = '\0';
  std::FILE* f = std::fopen(path, "r");
  if (!f) return;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    if (!starts_with(line, "model name")) continue;
    const char* p = std::strchr(line, ':');
    if (!p) continue;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    // strncpy pads a short name with zeros up to kNameMax, so buf needs its full 513 bytes even
    // when the name is short.
    std::strncpy(buf, p, kNameMax);
    buf[kNameMax] = '\0';
    // fgets keeps the line's newline, which is not part of the name.
    if (char* nl = std::strchr(buf, '\n')) *nl = '\0';
    break;
  }
  std::fclose(f);
}

int username_save_locale(char** out) {
  *out = nullptr;
  // A null locale argument only queries. The string returned may be overwritten by a later
  // setlocale, hence the copy.
  const char* current = std::setlocale(LC_ALL, nullptr);
  *out = strdup(current ? current : "C");
  return *out ? 0 : QRX_ERROR_OUT_OF_MEMORY;
}

void username_login_name_wide(wchar_t* buf) {
  buf[0] = L'\0';
  in_user_locale([&] {
    std::size_t size = 1024;
    char* store = nullptr;
    passwd pw;
    passwd* found = nullptr;
    for (;;) {
      store = static_cast<char*>(std::malloc(size));
      if (!store) return;
      // The strings that pw points to live in store, so store must stay allocated until the name
      // is converted. ERANGE means it was too small, and the loop retries with twice the size.
      const int err = getpwuid_r(getuid(), &pw, store, size, &found);
      if (err != ERANGE) break;
      std::free(store);
      store = nullptr;
      size *= 2;
    }
    if (found && found->pw_name) {
      const std::size_t n = std::mbstowcs(buf, found->pw_name, kNameMax);
      // A result of kNameMax means the buffer filled up before a terminator was written. Such a
      // name is dropped like an invalid one, not cut short.
      if (n == static_cast<std::size_t>(-1) || n >= static_cast<std::size_t>(kNameMax))
        buf[0] = L'\0';
      else
        buf[n] = L'\0';
    }
    std::free(store);
  });
  // Runs after the locale is restored and compares plain code values, so the result does not
  // depend on the locale. A character above 127 keeps only its low four bits: 0xE9 gives 9 and
  // becomes "j".
  for (wchar_t* p = buf; *p; ++p) {
    const wchar_t c = *p;
    if (c == L' ')
      *p = L'_';
    else if (c >= L'A' && c <= L'Z')
      *p = c - L'A' + L'a';
    else if (c > 127)
      *p = L'a' + (c & 15);
  }
}

int username_url_encode(char* out, const unsigned* cps, int lower) {
  constexpr int kLimit = 512;
  int used = 0, consumed = 0;
  out[0] = '\0';
  for (; cps[consumed] != 0; ++consumed) {
    unsigned cp = cps[consumed];
    // A value beyond the Unicode range is skipped but still counts as consumed.
    if (cp > 0x10FFFF) continue;
    unsigned char bytes[4];
    int nb;
    if (cp < 0x80) {
      if (lower && cp >= 'A' && cp <= 'Z') cp = cp - 'A' + 'a';
      if (cp == ' ') cp = '_';
      bytes[0] = static_cast<unsigned char>(cp);
      nb = 1;
    } else if (cp < 0x800) {
      // The top bits go into the lead byte and six bits into each following byte: 0xE9 gives C3
      // A9, written as %C3%A9.
      bytes[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      bytes[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      nb = 2;
    } else if (cp < 0x10000) {
      bytes[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      nb = 3;
    } else {
      bytes[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      nb = 4;
    }
    // Room is tested for the whole character at three output characters per byte, even where a
    // byte is copied as it is. Unescaped text therefore stops at 510 characters, and the returned
    // count shows how far the input got.
    if (kLimit - used < 3 * nb) break;
    for (int k = 0; k < nb; ++k) {
      const unsigned char b = bytes[k];
      // These are the unreserved characters of a URL. Every byte of a multi-byte character is
      // above 127 and so gets escaped.
      const bool plain = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '-' ||
                         b == '.' || b == '_' || b == '~';
      if (plain)
        out[used++] = static_cast<char>(b);
      else
        used += std::snprintf(out + used, static_cast<std::size_t>(kLimit - used), "%%%02X", b);
    }
    if (used < kLimit) out[used] = '\0';
  }
  return consumed;
}

void username_url_user(char* out) {
  wchar_t name[kNameMax + 1];
  username_login_name_wide(name);
  unsigned cps[kNameMax + 1];
  int n = 0;
  for (; name[n] && n < kNameMax; ++n) cps[n] = static_cast<unsigned>(name[n]);
  cps[n] = 0;
  // The name is already normalised to lower-case ASCII, so the lower flag finds nothing left to
  // change.
  username_url_encode(out, cps, 1);
}

void username_url_host(char* out) {
  utsname u;
  unsigned cps[kNameMax + 1];
  // An empty list is set first, so a failed uname or conversion yields an empty string.
  cps[0] = 0;
  if (uname(&u) == 0) {
    in_user_locale([&] {
      wchar_t wide[kNameMax + 1];
      const std::size_t n = std::mbstowcs(wide, u.nodename, kNameMax);
      if (n == static_cast<std::size_t>(-1)) return;
      for (std::size_t k = 0; k < n; ++k) cps[k] = static_cast<unsigned>(wide[k]);
      // mbstowcs writes no terminator when it fills the buffer, so the end is set from its count,
      // at most index 512.
      cps[n] = 0;
    });
  }
  username_url_encode(out, cps, 0);
}

void username_url_cpu(char* out) {
  char name[kNameMax + 1];
  username_cpu_name_from(kCpuInfo, name);
  unsigned cps[kNameMax + 1];
  int n = 0;
  // Without the unsigned char cast, a byte above 127 would turn negative where char is signed,
  // then exceed 0x10FFFF and be dropped by the encoder.
  for (; name[n]; ++n) cps[n] = static_cast<unsigned char>(name[n]);
  cps[n] = 0;
  username_url_encode(out, cps, 0);
}

// The pointer refers to a string literal despite its type, so callers must neither write to it nor
// free it.
extern "C" QRX_EXPORT char* QRXplatform(void) { return const_cast<char*>(username_platform()); }

extern "C" QRX_EXPORT char* QRXplatformext(void) { return const_cast<char*>(""); }

extern "C" QRX_EXPORT int QRXgetusername(char* name) {
  if (!name) return QRX_ERROR_NULL_ARGUMENT;
  wchar_t wide[kNameMax + 1];
  username_login_name_wide(wide);
  int k = 0;
  // Normalisation leaves only ASCII, so narrowing each character loses nothing. The caller's
  // buffer needs 513 bytes for the longest name.
  for (; wide[k] && k < kNameMax; ++k) name[k] = static_cast<char>(wide[k]);
  name[k] = '\0';
  return 0;
}

extern "C" QRX_EXPORT int QRXgethostname(char* name) {
  if (!name) return QRX_ERROR_NULL_ARGUMENT;
  name[0] = '\0';
  utsname u;
  // A failed query is not reported as an error: the caller gets 0 and an empty name.
  if (uname(&u) != 0) return 0;
  std::snprintf(name, kNameMax, "%s", u.nodename);
  for (char* p = name; *p; ++p)
    if (*p == ' ') *p = '_';
  return 0;
}

extern "C" QRX_EXPORT int QRXgetcpu(char* cpu) {
  if (!cpu) return QRX_ERROR_NULL_ARGUMENT;
  username_cpu_name_from(kCpuInfo, cpu);
  return 0;
}

extern "C" QRX_EXPORT int QRXgetcores(void) {
  int logical = 1, physical = 1;
  username_cpu_counts(&logical, &physical);
  // Integer division can give 0 cores, as with one processor online and two threads per core, so
  // the result is raised to 1.
  return physical < 1 ? 1 : physical;
}

extern "C" QRX_EXPORT int QRXgetsockets(void) { return username_sockets_from(kCpuInfo); }
