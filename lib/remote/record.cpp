// The recording file: opening with exclusive creation, the header, whole call records
// (checked before the first byte, cut back to the record's start when a write fails),
// and the parameter records with their rewrites. A recording is read by whoever
// replays it: no secret is ever written, and file names name the current directory.
#include "remote/record.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quorix_c.h"
#include "remote/rpc.h"
#include "remote/rpcargs.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/mutex.h"
#include "runtime/param.h"
#include "runtime/paramdef.h"

namespace {

// Names tried for a new recording: recording000 to recording999.
constexpr int kRecordingNames = 1000;
// Bytes swapped and written at once.
constexpr std::size_t kChunkBytes = 4096;
// Value of a secret parameter in a recording.
constexpr const char* kOpaqueValue = "dummy";

// The whole suffix with its dot must match, in any letter case: ".GZ" counts, ".gzip" does not.
bool is_compression_suffix(const char* s) {
  static const char* const kSuffixes[] = {".gz", ".bz2", ".zip", ".7z"};
  for (const char* k : kSuffixes)
    if (strcasecmp(s, k) == 0) return true;
  return false;
}

// Whole writes: false on a short write.
bool put(std::FILE* f, const void* data, std::size_t n) { return n == 0 || std::fwrite(data, 1, n, f) == n; }

// Shifting out the bytes gives the high byte first on any host: 258 is written as 0, 0, 1, 2.
bool put_u32(std::FILE* f, std::uint32_t v) {
  unsigned char b[4];
  for (int k = 0; k < 4; ++k) b[k] = static_cast<unsigned char>(v >> (8 * (3 - k)));
  return put(f, b, 4);
}

// A payload in its big-endian form, chunk by chunk.
bool put_payload(std::FILE* f, int type, const void* data, std::int64_t size) {
  // Width 0 marks payloads made of single bytes, which have no byte order and go out directly.
  const int w = record_swap_width(type);
  const auto* src = static_cast<const unsigned char*>(data);
  if (w == 0) return put(f, src, static_cast<std::size_t>(size));
  // The swap works in place, and data belongs to the caller, so it is done on a copy. 4096 is a
  // multiple of both 4 and 8, so no element is split between two chunks.
  unsigned char chunk[kChunkBytes];
  for (std::int64_t off = 0; off < size;) {
    std::int64_t n = size - off;
    if (n > static_cast<std::int64_t>(kChunkBytes)) n = kChunkBytes;
    std::memcpy(chunk, src + off, static_cast<std::size_t>(n));
    record_swap_payload(type, chunk, n);
    if (!put(f, chunk, static_cast<std::size_t>(n))) return false;
    off += n;
  }
  return true;
}

// Types a recording holds: every argument type but the item arrays (9). A single char
// (0) is kept: the general-constraint encoder carries an indicator's sense in one.
bool recordable(const RpcArg& a) {
  // Without data the count is taken as 0, the same rule write_record uses, so the check judges
  // what will really be written.
  if (a.Type == kRpcItemArray) return false;
  return !rpc_argument_count_invalid(a.Type, a.Data ? a.Count : 0);
}

int write_failed(SolverEnv* env, const Recorder* r) {
  errors_printf(env, QRX_ERROR_FILE_WRITE, 1, "Unable to write to recording file %s", r->path);
  return QRX_ERROR_FILE_WRITE;
}

// A record is the routine number and the argument count, then type, count and payload for each
// argument. An empty list thus makes 8 bytes. The caller must hold the recorder's mutex, since the
// start position is only valid while nobody else writes.
int write_record(const Recorder* r, int routine, const RpcArgList* args) {
  std::FILE* f = r->file;
  const off_t start = ftello(f);
  bool ok = start >= 0 && put_u32(f, static_cast<std::uint32_t>(routine)) &&
            put_u32(f, static_cast<std::uint32_t>(args->Count));
  for (int k = 0; ok && k < args->Count; ++k) {
    const RpcArg& a = args->Args[k];
    const std::int64_t count = a.Data ? a.Count : 0;
    ok = put_u32(f, static_cast<std::uint32_t>(a.Type)) && put_u32(f, static_cast<std::uint32_t>(count)) &&
         put_payload(f, a.Type, a.Data, record_payload_size(a.Type, count));
  }
  // The flush belongs to the success test: fwrite may only have filled the buffer, and a full disk
  // can show up here first.
  ok = ok && std::fflush(f) == 0;
  if (ok) return 0;
  // Whole records or none: what reached the file of this one is cut off again.
  std::clearerr(f);
  // Truncating does not move the write position. Without the seek the next record would land
  // beyond the new end and leave a gap of zero bytes.
  if (start >= 0 && ftruncate(fileno(f), start) == 0) fseeko(f, start, SEEK_SET);
  return QRX_ERROR_FILE_WRITE;
}

// Accepts both kinds of slash. A name that ends in one yields an empty string.
const char* base_name(const char* s) {
  const char* b = s;
  for (const char* p = s; *p; ++p)
    if (*p == '/' || *p == '\\') b = p + 1;
  return b;
}

// The rewrite of a local-file parameter's value for the recording (out: 512 bytes).
// Returns false when the parameter keeps its value.
bool rewrite_local(const char* name, const char* value, char* out) {
  // An unset or empty value names no file and is recorded as it is.
  if (!value || !*value) return false;
  if (std::strcmp(name, "ResultFile") == 0) {
    // Each comma-separated item becomes "result" with the item's suffix.
    std::size_t w = 0;
    const char* p = value;
    while (true) {
      const char* end = std::strchr(p, ',');
      // The trimming below removes blanks around an item, so "a.sol, b.mst.gz" becomes
      // "result.sol,result.mst.gz".
      std::size_t n = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
      while (n > 0 && (*p == ' ' || *p == '\t')) ++p, --n;
      while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t')) --n;
      char item[kRecordPathMax + 1], renamed[kRecordPathMax + 1];
      if (n > kRecordPathMax) n = kRecordPathMax;
      std::memcpy(item, p, n);
      item[n] = '\0';
      record_result_name(item, renamed);
      const std::size_t len = std::strlen(renamed);
      // Room is kept for a comma and the terminator. When the next name does not fit, it and the
      // rest of the list are dropped, so the recorded list ends on a whole item.
      if (w + len + 2 > kRecordPathMax) break;
      if (w > 0) out[w++] = ',';
      std::memcpy(out + w, renamed, len);
      w += len;
      if (!end) break;
      p = end + 1;
    }
    out[w] = '\0';
    return true;
  }
  // These parameters get one fixed value whatever they held, so directories of the recording
  // machine do not reach the file.
  const char* fixed = std::strcmp(name, "SolFiles") == 0      ? "solfiles"
                      : std::strcmp(name, "LogFile") == 0     ? "replay.log"
                      : std::strcmp(name, "NodefileDir") == 0 ? "."
                                                               : nullptr;
  if (!fixed) return false;
  std::snprintf(out, kRecordPathMax + 1, "%s", fixed);
  return true;
}

// Routine 16 for one parameter value (text as it will be set again).
int record_param(SolverEnv* env, const char* name, const char* value) {
  // Chooses the text to store, then writes it as a call record of handle, name and value. The
  // branch order matters: a secret is replaced before anything else looks at its value, and a file
  // parameter is rewritten before the URL test.
  const int k = param_lookup(env, name);
  if (k < 0) return 0;  // not a parameter of the table: nothing to replay
  const ParamEntry& e = env->Params->entries[k];
  char stored[kRecordPathMax + 1];
  const char* text = value ? value : "";
  EnvBuffer<char> stripped;
  if (e.flags & kParamSecret) {
    // The log gets the parameter's name only, never its value.
    log_printf(env, "Change of opaque parameter %s not recorded\n", name);
    text = kOpaqueValue;
  } else if (e.type == kParamStr && rewrite_local(name, text, stored)) {
    // Logged only if the stored value differs, and then with the new text.
    if (std::strcmp(stored, text) != 0) log_printf(env, "Recording stores parameter %s \"%s\"\n", name, stored);
    text = stored;
  } else if (e.type == kParamStr && std::strstr(text, "://") && std::strchr(text, '@')) {
    // Credentials in a URL stay out of the file.
    const std::size_t n = std::strlen(text);
    // record_strip_userinfo edits in place, so it needs a copy that may be changed; the buffer is
    // declared outside the branch because text points into it until the record is written.
    if (!stripped.alloc_zeroed(env, n + 1)) return QRX_ERROR_OUT_OF_MEMORY;
    std::memcpy(stripped.data(), text, n + 1);
    record_strip_userinfo(stripped.data());
    text = stripped.data();
  }
  const std::uint64_t h = record_handle(env);
  RpcArgList a;
  a.add(kRpcHandle, 1, &h);
  // The string counts include the terminating NUL, so that it is part of the payload.
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(text)) + 1, text);
  return record_call(env, kRecParam, &a);
}

int record_handle_only(SolverEnv* env, int routine) {
  const std::uint64_t h = record_handle(env);
  RpcArgList a;
  a.add(kRpcHandle, 1, &h);
  return record_call(env, routine, &a);
}

// Frees r and clears the environment's pointer to it. Anything still needed, such as the path,
// must be copied before.
void close_recorder(SolverEnv* env, Recorder* r) {
  if (r->file) std::fclose(r->file);
  mutex_destroy(env, r->mutex);
  malloc_free(env, r);
  env->Recording = nullptr;
}

// Writes date and platform, each as a length with its NUL counted and then the bytes, followed by
// five 32-bit numbers. A reader has to follow exactly this order. If the local time cannot be had,
// the date is an empty string of length 1.
int write_header(SolverEnv* env, std::FILE* f) {
  char when[128] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local)) std::strftime(when, sizeof when, "%c", &local);
  char platform[128];
  std::snprintf(platform, sizeof platform, "%s%s", QRXplatform(), QRXplatformext());
  const auto wl = static_cast<std::uint32_t>(std::strlen(when) + 1);
  const auto pl = static_cast<std::uint32_t>(std::strlen(platform) + 1);
  const bool ok = put_u32(f, wl) && put(f, when, wl) && put_u32(f, pl) && put(f, platform, pl) &&
                  put_u32(f, QRX_VERSION_MAJOR) && put_u32(f, QRX_VERSION_MINOR) &&
                  put_u32(f, QRX_VERSION_TECHNICAL) && put_u32(f, static_cast<std::uint32_t>(env->ApiType)) &&
                  put_u32(f, static_cast<std::uint32_t>(env->VersionCode)) && std::fflush(f) == 0;
  return ok ? 0 : QRX_ERROR_FILE_WRITE;
}

}  // namespace

namespace {

// The recorder whose mutex this thread holds for a block, and where the block began.
thread_local Recorder* t_block = nullptr;
// Valid only while t_block is set; -1 also stands for a position that could not be read, in which
// case nothing is cut back.
thread_local off_t t_block_start = -1;

}  // namespace

// All arguments are checked before the lock and the first byte, so a call that cannot be recorded
// leaves the file unchanged. It returns kRecordBadArgs without setting an error text, whereas a
// failed lock or write does set one.
int record_call_to_file(SolverEnv* env, int routine, const RpcArgList* args) {
  Recorder* r = record_of(env);
  if (args->Count < 0 || args->Count > kRpcMaxArgs) return kRecordBadArgs;
  for (int k = 0; k < args->Count; ++k)
    if (!recordable(args->Args[k])) return kRecordBadArgs;
  // A thread inside a block already owns the mutex, so it must neither lock again nor unlock here,
  // which would end the block's protection early.
  const bool held = t_block == r;
  if (!held && mutex_lock(r->mutex) != 0) return write_failed(env, r);
  const int rc = write_record(r, routine, args);
  if (!held) mutex_unlock(r->mutex);
  return rc == 0 ? 0 : write_failed(env, r);
}

// Keeps other threads' records out of a group of records until record_block_end. Blocks do not
// nest: a begin inside an open block of the same recorder adds nothing, and the first end closes
// it.
int record_block_begin(SolverEnv* env) noexcept {
  Recorder* r = record_of(env);
  if (!r || t_block == r) return 0;
  if (mutex_lock(r->mutex) != 0) return write_failed(env, r);
  t_block = r;
  // Read under the lock, since another thread could still move the end of the file before that.
  t_block_start = ftello(r->file);
  return 0;
}

// A nonzero rc removes every record written since the block began, so a replay sees the whole
// group or none of it. A thread that holds no block returns at once, which makes the call harmless
// after a failed begin.
void record_block_end(SolverEnv* env, int rc) noexcept {
  Recorder* r = record_of(env);
  if (!r || t_block != r) return;
  // Each record was flushed (or cut back) on its own: nothing of the block is buffered.
  if (rc != 0 && t_block_start >= 0) {
    std::clearerr(r->file);
    if (ftruncate(fileno(r->file), t_block_start) == 0) fseeko(r->file, t_block_start, SEEK_SET);
  }
  t_block = nullptr;
  t_block_start = -1;
  // Last step, because the truncation and the seek above need the file to themselves.
  mutex_unlock(r->mutex);
}

// Element size for the byte swap, the same for a single value and an array of its type. A new
// multi-byte type has to be added here, or its payload is written in the host's byte order.
int record_swap_width(int type) noexcept {
  switch (type) {
    case kRpcInt:
    case kRpcIntArray: return 4;
    case kRpcDouble:
    case kRpcLong:
    case kRpcSize:
    case kRpcDoubleArray:
    case kRpcLongArray:
    case kRpcSizeArray:
    case kRpcHandle: return 8;
    default: return 0;
  }
}

// A null argument is written with count 0, and its payload must then be empty.
std::int64_t record_payload_size(int type, std::int64_t count) noexcept {
  return count <= 0 ? 0 : rpc_payload_size(type, count);
}

void record_swap_payload(int type, void* data, std::int64_t size) noexcept {
  const int w = record_swap_width(type);
  if (w == 0 || !data) return;
  auto* b = static_cast<unsigned char*>(data);
  // Only whole elements are swapped: with width 4 and size 10 the loop handles offsets 0 and 4 and
  // leaves the last two bytes alone.
  for (std::int64_t off = 0; off + w <= size; off += w) {
    if (w == 4)
      rpc_swap_u32(b + off);
    else
      rpc_swap_u64(b + off);
  }
}

// Keeps the type suffix together with a compression suffix: "out/model.mst.gz" gives
// "result.mst.gz", "model.gz" gives "result.gz" and "model" just "result".
void record_result_name(const char* name, char* out) noexcept {
  // The directory is removed first, so a dot in a folder name is not taken for a suffix.
  const char* base = base_name(name);
  const char* dot = std::strrchr(base, '.');
  if (dot && is_compression_suffix(dot)) {
    const char* prev = nullptr;
    for (const char* p = base; p < dot; ++p)
      if (*p == '.') prev = p;
    // The dot before the compression suffix starts the real one; without such a dot the
    // compression suffix stands alone.
    if (prev) dot = prev;
  }
  std::snprintf(out, kRecordPathMax + 1, "result%s", dot ? dot : "");
}

// Shortens the text in place, removing user name, password and the at sign that follows them. Each
// "://" is treated in turn, so a value with several URLs is covered.
void record_strip_userinfo(char* value) noexcept {
  for (char* p = std::strstr(value, "://"); p; p = std::strstr(p, "://")) {
    char* host = p + 3;
    // The authority part ends at the first slash, question mark or hash, so an at sign in the path
    // or query is left alone.
    const std::size_t auth = std::strcspn(host, "/?#");
    char* at = nullptr;
    for (char* q = host; q < host + auth; ++q)
      if (*q == '@') at = q;
    // Source and target overlap, which memcpy does not allow. The extra byte moves the terminator
    // along.
    if (at) std::memmove(host, at + 1, std::strlen(at + 1) + 1);
    p = host;
  }
}

// Ownership passes from fd to f to r, and each failure releases what is held at that point and
// deletes the new file. A failed start thus leaves no half-made recording and uses up no number.
int record_start(SolverEnv* env) noexcept {
  char path[kRecordPathMax + 1];
  int fd = -1;
  for (int i = 0; i < kRecordingNames && fd < 0; ++i) {
    std::snprintf(path, sizeof path, "recording%03d.qrxr", i);
    // Exclusive creation: an existing recording is never touched; only the owner reads it.
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Only a name already in use leads to the next number: with 000 and 001 present, 002 is
    // created. Any other error, such as a directory without write permission, would repeat for
    // every name.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    errors_printf(env, QRX_ERROR_FILE_WRITE, 1, "Unable to create a recording file in the working directory");
    return QRX_ERROR_FILE_WRITE;
  }
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    // fdopen failed, so the descriptor is still ours to close; after a success fclose does that.
    close(fd);
    unlink(path);
    errors_printf(env, QRX_ERROR_FILE_WRITE, 1, "Unable to open recording file %s", path);
    return QRX_ERROR_FILE_WRITE;
  }
  auto* r = static_cast<Recorder*>(malloc_calloc(env, 1, sizeof(Recorder)));
  if (!r) {
    std::fclose(f);
    unlink(path);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  r->file = f;
  std::snprintf(r->path, sizeof r->path, "%s", path);
  // Set before the remaining steps because close_recorder, which they use on failure, clears it
  // again.
  env->Recording = r;
  if (int rc = mutex_create(env, &r->mutex); rc != 0) {
    close_recorder(env, r);
    unlink(path);
    return rc;
  }
  log_printf(env, "\n");
  log_printf(env, "\n");
  log_printf(env, "*** Start recording in file %s\n", path);
  log_printf(env, "\n");
  if (write_header(env, f) != 0) {
    errors_printf(env, QRX_ERROR_FILE_WRITE, 1, "Unable to write to recording file %s", path);
    close_recorder(env, r);
    unlink(path);
    return QRX_ERROR_FILE_WRITE;
  }
  return 0;
}

// Writes the start of the environment, then the core counts, then the parameters that differ from
// their defaults. The first failure ends the sequence.
int record_env_start(SolverEnv* env) noexcept {
  if (int rc = record_handle_only(env, kRecEnvStart); rc != 0) return rc;
  const std::uint64_t h = record_handle(env);
  RpcArgList a;
  a.add(kRpcHandle, 1, &h);
  a.add(kRpcInt, 1, &env->NumLogical);
  a.add(kRpcInt, 1, &env->NumPhysical);
  if (int rc = record_call(env, kRecCoreCounts, &a); rc != 0) return rc;
  return record_nondefault_params(env);
}

int record_nondefault_params(SolverEnv* env) noexcept {
  const ParamTable* t = env->Params;
  for (int k = 0; k < t->count; ++k) {
    const ParamEntry& e = t->entries[k];
    // Markers and entries without a slot have no value that could be compared.
    if (e.type == kParamMarker || e.slot < 0) continue;
    const ParamSlot& v = env->Param[e.slot];
    char text[40];
    const char* value = text;
    if (e.type == kParamInt) {
      // Values equal to the default are left out, as a replay starts from the defaults.
      if (v.i == static_cast<std::int32_t>(e.def)) continue;
      std::snprintf(text, sizeof text, "%d", v.i);
    } else if (e.type == kParamDbl) {
      if (v.d == e.def) continue;
      // The rule of changes, so that a replay sets exactly this value.
      misc_format_number(text, v.d);
    } else {
      // A null string and an empty one count as equal, both as default and as value.
      const char* def = e.strdef ? e.strdef : "";
      value = v.s ? v.s : "";
      if (std::strcmp(value, def) == 0) continue;
    }
    if (int rc = record_param(env, e.name, value); rc != 0) return rc;
  }
  return 0;
}

int record_param_change(SolverEnv* env, const char* name, const char* value) noexcept {
  return record_param(env, name, value);
}

int record_reset_params(SolverEnv* env) noexcept { return record_handle_only(env, kRecResetParams); }

// The result is dropped because the function has no way to report it.
void record_free_env(SolverEnv* env) noexcept { (void)record_handle_only(env, kRecEnvFree); }

void record_end(SolverEnv* env) noexcept {
  Recorder* r = record_of(env);
  if (!r) return;
  RpcArgList none;
  // The closing record must be written while the recorder still exists, so it comes before
  // close_recorder.
  const int rc = record_call(env, kRecEnd, &none);
  char path[kRecordPathMax + 1];
  // close_recorder frees r, and the message below still needs the path.
  std::snprintf(path, sizeof path, "%s", r->path);
  close_recorder(env, r);
  // The file is closed in either case, but it is called complete only if the closing record was
  // written.
  if (rc == 0) {
    log_printf(env, "\n");
    log_printf(env, "*** Recording complete - close file %s\n", path);
    log_printf(env, "\n");
  }
}
