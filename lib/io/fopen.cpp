// Opening files plainly or through a compression program chosen by the suffix.
//
// A compression program runs as a child process started from an argument vector
// (never through a shell) and is joined to the caller by a pipe. The file name is one
// argument of its own: after "--" for programs that accept it, with "./" in front of
// a leading "-" for those that do not, and with the archive tools' wildcard matching
// switched off or escaped, so that no name can run anything or read another file.
// The pipe is wrapped in a stdio stream whose close waits for the child and reports
// its exit status; writes into the pipe never raise SIGPIPE in the host.
#include "io/fopen.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "runtime/malloc.h"

extern char** environ;

namespace {

constexpr std::size_t kMsgSize = 512;
constexpr std::size_t kStreamBuffer = 1 << 16;

// ---- the command table ----

inline constexpr char kPathArg[] = "<path>";  // stands for the file name in an argument list
constexpr int kMaxArgs = 6;

enum class PathForm : unsigned char {
  Plain,       // the name as given (it follows "--" or needs nothing)
  DotSlash,    // "./" in front of a leading "-": the program takes no "--"
  DotSlashGlob,  // as DotSlash, and the program's wildcards *, ? and [ escaped as [*], [?], [[]
};

struct ToolRow {
  int compression;         // 1 ".gz", 2 ".bz2", 3 ".zip", 4 ".7z"
  bool write;
  const char* program;
  const char* args[kMaxArgs];  // after the program name; nullptr ends the list
  PathForm form;
  bool output_is_stdout;   // the program writes to its standard output, which is the file
  bool replaces_archive;   // the program would add to an existing archive: remove it first
};

// Rows of one compression and direction are tried in order; the first program found wins.
constexpr ToolRow kTools[] = {
    {1, false, "gzip", {"-dc", "--", kPathArg}, PathForm::Plain, false, false},
    {1, false, "7z", {"e", "-so", "-spd", "--", kPathArg}, PathForm::Plain, false, false},
    {1, false, "qrxunzip", {kPathArg}, PathForm::DotSlash, false, false},
    {1, true, "gzip", {"-c"}, PathForm::Plain, true, false},
    {1, true, "qrxzip", {kPathArg}, PathForm::DotSlash, false, false},
    {2, false, "bzip2", {"-dc", "--", kPathArg}, PathForm::Plain, false, false},
    {2, false, "7z", {"e", "-so", "-spd", "--", kPathArg}, PathForm::Plain, false, false},
    {2, true, "bzip2", {"-c"}, PathForm::Plain, true, false},
    {3, false, "unzip", {"-p", kPathArg}, PathForm::DotSlashGlob, false, false},
    {3, false, "7z", {"e", "-so", "-spd", "--", kPathArg}, PathForm::Plain, false, false},
    {3, true, "zip", {kPathArg, "-"}, PathForm::DotSlash, false, true},
    {4, false, "7z", {"e", "-so", "-spd", "--", kPathArg}, PathForm::Plain, false, false},
    {4, true, "7z", {"a", "-si", "-spd", "--", kPathArg}, PathForm::Plain, false, true},
};

struct Compression {
  const char* suffix;
  const char* read_message;
  const char* write_message;
};

constexpr Compression kCompressions[] = {
    {".gz", "No compression tool available to open %s, please install \"gzip\" or \"7-zip\"",
     "No compression tool available to open %s, please install \"gzip\""},
    {".bz2", "No compression tool available to open %s, please install \"bzip2\" or \"7-zip\"",
     "No compression tool available to open %s, please install \"bzip2\""},
    {".zip", "No compression tool available to open %s, please install \"unzip\" or \"7-zip\"",
     "No compression tool available to open %s, please install \"zip\""},
    {".7z", "No compression tool available to open %s, please install \"7-zip\"",
     "No compression tool available to open %s, please install \"7-zip\""},
};

consteval bool tools_consistent() {
  for (const ToolRow& t : kTools) {
    if (t.compression < 1 || t.compression > 4) return false;
    int paths = 0;
    bool dashdash_before_path = false, seen_dashdash = false;
    for (const char* a : t.args) {
      if (!a) break;
      if (std::string_view(a) == "--") seen_dashdash = true;
      if (std::string_view(a) == kPathArg) {  // by content: literal addresses are no constants
        ++paths;
        dashdash_before_path = seen_dashdash;
      }
    }
    // The file is either the program's output or exactly one argument.
    if (t.output_is_stdout ? paths != 0 : paths != 1) return false;
    if (t.output_is_stdout && !t.write) return false;
    // A name that could read as an option must be protected one way or the other.
    if (paths == 1 && !dashdash_before_path && t.form == PathForm::Plain) return false;
  }
  // Rows of one compression and direction stay together so that they are tried in order.
  for (std::size_t i = 0; i < std::size(kTools); ++i)
    for (std::size_t j = i + 2; j < std::size(kTools); ++j)
      if (kTools[i].compression == kTools[j].compression && kTools[i].write == kTools[j].write)
        for (std::size_t k = i + 1; k < j; ++k)
          if (kTools[k].compression != kTools[i].compression || kTools[k].write != kTools[i].write)
            return false;
  // Every compression can be read and written by some program.
  for (int c = 1; c <= 4; ++c)
    for (int w = 0; w <= 1; ++w) {
      bool found = false;
      for (const ToolRow& t : kTools) found = found || (t.compression == c && t.write == (w == 1));
      if (!found) return false;
    }
  return true;
}
static_assert(tools_consistent(), "compression command table is inconsistent");


// ---- the search path ----

// Puts dir/name into out when that is an executable regular file.
bool try_candidate(const char* dir, std::size_t dirlen, const char* name, char* out) {
  const std::size_t namelen = std::strlen(name);
  if (dirlen == 0) {
    dir = ".";  // an empty entry is the working directory
    dirlen = 1;
  }
  if (dirlen + 1 + namelen + 1 > PATH_MAX) return false;
  std::memcpy(out, dir, dirlen);
  out[dirlen] = '/';
  std::memcpy(out + dirlen + 1, name, namelen + 1);
  struct stat st;
  return stat(out, &st) == 0 && S_ISREG(st.st_mode) && access(out, X_OK) == 0;
}

// The file that executing `name` would run (out: PATH_MAX bytes), searched the way
// the C library's exec functions do; false when there is none.
bool find_program(const char* name, char* out) {
  if (!name || !*name) return false;
  if (std::strchr(name, '/')) {
    if (std::strlen(name) >= PATH_MAX) return false;
    std::strcpy(out, name);
    struct stat st;
    return stat(out, &st) == 0 && S_ISREG(st.st_mode) && access(out, X_OK) == 0;
  }
  const char* path = std::getenv("PATH");
  char fallback[256];
  if (!path) {
    const std::size_t n = confstr(_CS_PATH, fallback, sizeof fallback);
    path = (n > 0 && n <= sizeof fallback) ? fallback : "/bin:/usr/bin";
  }
  for (const char* p = path;;) {
    const char* end = std::strchr(p, ':');
    const std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    if (try_candidate(p, len, name, out)) return true;
    if (!end) return false;
    p = end + 1;
  }
}

// ---- pipe streams ----

struct PipeCookie {
  int fd;
  pid_t pid;
  bool eof_seen;
};

ssize_t pipe_read(void* c, char* buf, std::size_t size) {
  auto* pc = static_cast<PipeCookie*>(c);
  for (;;) {
    const ssize_t n = read(pc->fd, buf, size);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) pc->eof_seen = true;
    return n;
  }
}

// Writes everything or fails. SIGPIPE is held back for the time of the write and a
// signal this write raised is taken off again, so a program that dies shows up as a
// failed write, never as a signal in the host.
ssize_t pipe_write(void* c, const char* buf, std::size_t size) {
  auto* pc = static_cast<PipeCookie*>(c);
  sigset_t pipe_set, old_mask, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  std::size_t done = 0;
  bool broken = false;
  while (done < size) {
    const ssize_t n = write(pc->fd, buf + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      broken = errno == EPIPE;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  const int saved = errno;
  if (broken && !was_pending) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (done < size) {
    errno = saved;
    return 0;  // stdio marks the stream as failed
  }
  return static_cast<ssize_t>(done);
}

// Closes our end and waits for the program. A reader that stopped before the end of
// the data may have killed the program with SIGPIPE: that is no failure.
int pipe_close(void* c) {
  auto* pc = static_cast<PipeCookie*>(c);
  close(pc->fd);
  int status = 0;
  pid_t r;
  while ((r = waitpid(pc->pid, &status, 0)) < 0 && errno == EINTR) {
  }
  const bool stopped_early = !pc->eof_seen && WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE;
  const bool ok = r == pc->pid && ((WIFEXITED(status) && WEXITSTATUS(status) == 0) || stopped_early);
  malloc_free(nullptr, pc);
  return ok ? 0 : EOF;
}

// Starts exe with argv; the child's standard input and output become in_fd and
// out_fd (-1: /dev/null), SIGPIPE gets its default action and no signal is blocked.
pid_t spawn_program(const char* exe, char* const* argv, int in_fd, int out_fd) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&fa) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return -1;
  }
  bool ok = true;
  if (in_fd >= 0)
    ok = ok && posix_spawn_file_actions_adddup2(&fa, in_fd, STDIN_FILENO) == 0;
  else
    ok = ok && posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0;
  if (out_fd >= 0)
    ok = ok && posix_spawn_file_actions_adddup2(&fa, out_fd, STDOUT_FILENO) == 0;
  else
    ok = ok && posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // The program gets its standard streams only, not the host's other open files.
  ok = ok && posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1) == 0;
#endif
  sigset_t none, dflt;
  sigemptyset(&none);
  sigemptyset(&dflt);
  sigaddset(&dflt, SIGPIPE);
  ok = ok && posix_spawnattr_setsigmask(&attr, &none) == 0 &&
       posix_spawnattr_setsigdefault(&attr, &dflt) == 0 &&
       posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  pid_t pid = -1;
  if (ok && posix_spawn(&pid, exe, &fa, &attr, argv, environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The path as the program must see it (see PathForm); an untracked block, or NULL.
char* path_argument(const char* path, PathForm form) {
  const bool dot = form != PathForm::Plain && path[0] == '-';
  const bool glob = form == PathForm::DotSlashGlob;
  std::size_t n = std::strlen(path) + (dot ? 2 : 0) + 1;
  if (glob)
    for (const char* p = path; *p; ++p)
      if (*p == '*' || *p == '?' || *p == '[') n += 2;
  auto* out = static_cast<char*>(malloc_alloc(nullptr, n));
  if (!out) return nullptr;
  char* o = out;
  if (dot) {
    *o++ = '.';
    *o++ = '/';
  }
  for (const char* p = path; *p; ++p) {
    if (glob && (*p == '*' || *p == '?' || *p == '[')) {
      *o++ = '[';
      *o++ = *p;
      *o++ = ']';
    } else {
      *o++ = *p;
    }
  }
  *o = '\0';
  return out;
}

// Runs the program of row t on path; the pipe end of the caller becomes a stream.
std::FILE* open_pipe(const ToolRow& t, const char* exe, const char* path) {
  char* arg_path = nullptr;
  if (!t.output_is_stdout) {
    arg_path = path_argument(path, t.form);
    if (!arg_path) return nullptr;
  }
  char* argv[kMaxArgs + 2];
  int argc = 0;
  argv[argc++] = const_cast<char*>(t.program);
  for (const char* a : t.args) {
    if (!a) break;
    argv[argc++] = a == kPathArg ? arg_path : const_cast<char*>(a);
  }
  argv[argc] = nullptr;

  std::FILE* result = nullptr;
  int file_fd = -1;
  int fds[2] = {-1, -1};
  PipeCookie* cookie = nullptr;
  pid_t pid = -1;
  do {
    if (t.write && t.output_is_stdout) {
      // The program is known: only now may an old file of this name give way.
      file_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (file_fd < 0) break;
    } else if (t.write && t.replaces_archive) {
      // Only a regular file gives way (the caller checked; this closes the gap).
      struct stat st;
      if (lstat(path, &st) == 0 && (!S_ISREG(st.st_mode) || unlink(path) != 0)) break;
    }
    if (pipe2(fds, O_CLOEXEC) != 0) break;
    cookie = static_cast<PipeCookie*>(malloc_alloc(nullptr, sizeof(PipeCookie)));
    if (!cookie) break;
    if (t.write)
      pid = spawn_program(exe, argv, fds[0], file_fd);
    else
      pid = spawn_program(exe, argv, -1, fds[1]);
    if (pid < 0) break;
    const int mine = t.write ? fds[1] : fds[0];
    close(t.write ? fds[0] : fds[1]);
    fds[0] = fds[1] = -1;
    cookie->fd = mine;
    cookie->pid = pid;
    cookie->eof_seen = false;
    cookie_io_functions_t io{};
    if (t.write)
      io.write = pipe_write;
    else
      io.read = pipe_read;
    io.close = pipe_close;
    result = fopencookie(cookie, t.write ? "w" : "r", io);
    if (!result) {
      // Let the program see the end of its input (or of its output) and finish.
      pipe_close(cookie);
      cookie = nullptr;
      break;
    }
    cookie = nullptr;  // the stream owns it now
    setvbuf(result, nullptr, _IOFBF, kStreamBuffer);
  } while (false);
  if (fds[0] >= 0) close(fds[0]);
  if (fds[1] >= 0) close(fds[1]);
  if (file_fd >= 0) close(file_fd);
  malloc_free(nullptr, cookie);
  malloc_free(nullptr, arg_path);
  return result;
}

// Whether a compressed file could be written, without truncating or removing a file
// that is already there. A FIFO without a reader refuses at once instead of waiting.
bool can_write(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    close(fd);
    unlink(path);  // we made it: nothing of the caller's is lost
    return true;
  }
  if (errno != EEXIST) return false;
  fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// An archive program adds to an archive that exists, so an old one is removed
// first: only nothing or a regular file (not a link, device, FIFO, socket or
// folder) may be replaced.
bool replaces_archive(int compression) {
  for (const ToolRow& t : kTools)
    if (t.compression == compression && t.write && t.replaces_archive) return true;
  return false;
}

bool replaceable(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

}  // namespace

int fopen_compression(const char* path) noexcept {
  const std::size_t n = std::strlen(path);
  for (int c = 0; c < 4; ++c) {
    const std::size_t k = std::strlen(kCompressions[c].suffix);
    if (n > k && std::memcmp(path + n - k, kCompressions[c].suffix, k) == 0) return c + 1;
  }
  return 0;
}

int fopen_tool_available(const char* program) noexcept {
  char exe[PATH_MAX];
  return find_program(program, exe) ? 1 : 0;
}

std::FILE* fopen_open_file(const char* path, const char* mode, char* kind, char* msg) noexcept {
  msg[0] = '\0';
  const bool reading = std::strcmp(mode, "r") == 0;
  const int c = fopen_compression(path);
  if (c == 0) {
    *kind = 'f';
    std::FILE* f = std::fopen(path, reading ? "re" : "we");
    if (f) setvbuf(f, nullptr, _IOFBF, kStreamBuffer);
    return f;
  }
  if (reading) {
    // A missing file fails like a plain one, before any program starts.
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    close(fd);
  } else if (replaces_archive(c) && !replaceable(path)) {
    std::snprintf(msg, kMsgSize, "Cannot write to file %s: not a regular file", path);
    return nullptr;
  } else if (!can_write(path)) {
    std::snprintf(msg, kMsgSize, "Cannot write to file %s: Permission denied", path);
    return nullptr;
  }
  *kind = 'p';
  char exe[PATH_MAX];
  for (const ToolRow& t : kTools) {
    if (t.compression != c || t.write == reading) continue;
    if (!find_program(t.program, exe)) continue;
    return open_pipe(t, exe, path);  // NULL with an empty message when it cannot start
  }
  const Compression& comp = kCompressions[c - 1];
  std::snprintf(msg, kMsgSize, reading ? comp.read_message : comp.write_message, path);
  return nullptr;
}

int fopen_close_file(std::FILE* f, char kind) noexcept {
  if (!f || (kind != 'f' && kind != 'p')) return 0;
  // A write that failed earlier (a full disk, a program that died) leaves the error
  // mark even when the final flush has nothing left to do.
  const bool failed = std::ferror(f) != 0;
  const int rc = std::fclose(f);
  return failed ? (rc != 0 ? rc : EOF) : rc;
}
