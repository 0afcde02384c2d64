// The log printer and the log file.
#include "runtime/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/envremote.h"
#include "runtime/errors.h"
#include "runtime/misc.h"
#include "runtime/param.h"
#include "runtime/username.h"
#include "runtime/querycb.h"

namespace {

const SolverEnv* master_of(const SolverEnv* env) { return env->Master ? env->Master : env; }

// Sends one piece (without its newline) to every destination of the set.
void emit_piece(SolverEnv* env, unsigned dest, const char* piece, int len) {
  // log_printf cuts no piece longer than kLogPieceMax, so len plus the terminator fits here.
  char text[kLogPieceMax + 1];
  std::memcpy(text, piece, static_cast<std::size_t>(len));
  text[len] = '\0';
  if (dest & kLogStdout) {
    std::printf("%s\n", text);
    std::fflush(stdout);
  }
  // The destination set is worked out once per log_printf call, while a callback run for an
  // earlier piece may have closed the stream, so the pointer is tested again.
  if ((dest & kLogFile) && env->LogStream) {
    std::fprintf(env->LogStream, "%s\n", text);
    std::fflush(env->LogStream);
  }
  if ((dest & kLogUserCallback) && env->CbState) querycb_message(env, text);
  if ((dest & kLogCallback) && env->LogCallback) {
    // Two bytes beyond the piece: the newline, which was stripped when the text was cut, and the
    // terminator.
    char line[kLogPieceMax + 2];
    std::snprintf(line, sizeof line, "%.*s\n", kLogPieceMax, text);
    env->LogCallback(line, env->LogCallbackData);
  }
  if (dest & kLogClient) {
    WorkerLink* link = master_of(env)->Worker;
    if (link && link->connection) {
      std::snprintf(link->msg, sizeof link->msg, "MSG,%s\n", text);
      envremote_ops.send_counted_string(link->connection, link->msg);
    }
  }
}

}  // namespace

unsigned log_destinations(const SolverEnv* env) noexcept {
  // A negative OutputFlag silences everything; 0 still lets the user callback receive messages,
  // the one destination below that does not ask for output > 0.
  const int output = param_int<kParOutputFlag>(env);
  if (output < 0) return 0;
  const int console = param_int<kParLogToConsole>(env);
  const SolverEnv* master = master_of(env);
  unsigned set = 0;
  if (output > 0 && console != 0 && env->ApiType != kApiPython && master->RemoteRole >= 0) set |= kLogStdout;
  // A worker's log file is one its job placed in the job's own directory.
  if (output > 0 && env->LogStream) set |= kLogFile;
  if (env->UserCallback && env->CbState) set |= kLogUserCallback;
  // Under the Python API stdout is not selected, and the log callback needs LogToConsole above 0.
  // Other APIs get the callback whatever LogToConsole says.
  if (output > 0 && env->LogCallback && (env->ApiType != kApiPython || console > 0)) set |= kLogCallback;
  // A negative role excludes stdout above, so a message goes to the console or to the client, not
  // to both.
  if (output > 0 && console != 0 && master->RemoteRole < 0 && master->Worker && master->Worker->forwarding &&
      master->Worker->connection)
    set |= kLogClient;
  return set;
}

// Appends the formatted text to env->LogLine, sends the finished pieces and keeps the tail for a
// later call: "ab" and then "c\nd" sends "abc" and leaves "d" pending.
void log_printf(SolverEnv* env, const char* fmt, ...) noexcept {
  if (misc_check_env(env) != 0 || env->State == kEnvCreated) return;
  const unsigned dest = log_destinations(env);
  if (dest == 0) return;
  char* buf = env->LogLine;
  // A partial line gathered for one destination set is dropped when the set changes, so it does
  // not reach the new one. The set is stored in one byte: a flag above bit 7 would make this test
  // differ on every call and lose pending text.
  if (dest != env->LogLineDest) {
    buf[0] = '\0';
    env->LogLineDest = static_cast<std::uint8_t>(dest);
  }
  // The pending text and the new text together keep at most 1023 characters.
  const std::size_t used = std::strlen(buf);
  va_list ap;
  va_start(ap, fmt);
  // With 1000 characters pending, 23 of the new ones fit and the rest is cut off.
  std::vsnprintf(buf + used, kLogLineSize - used, fmt, ap);
  va_end(ap);

  // Cut the text into pieces: at each newline, or after 511 characters without one.
  // The pieces are taken out before any destination is called, so that a callback
  // that logs again finds a consistent buffer.
  char text[kLogLineSize];
  const int len = static_cast<int>(std::strlen(buf));
  std::memcpy(text, buf, static_cast<std::size_t>(len) + 1);
  // Each piece uses up at least one character of text, so there are fewer pieces than
  // kLogLineSize.
  int starts[kLogLineSize], lens[kLogLineSize];
  int npieces = 0, s = 0;
  for (int i = 0; i < len;) {
    if (text[i] == '\n') {
      starts[npieces] = s;
      lens[npieces++] = i - s;
      s = i + 1;
      i = s;
    } else if (i - s + 1 == kLogPieceMax) {
      starts[npieces] = s;
      lens[npieces++] = kLogPieceMax;
      s = i + 1;
      i = s;
    } else {
      ++i;
    }
  }
  // The tail is shorter than kLogPieceMax, or it would have been cut, so the next call finds over
  // half of the buffer free. The extra byte moves the terminator.
  std::memmove(buf, text + s, static_cast<std::size_t>(len - s) + 1);
  for (int k = 0; k < npieces; ++k) emit_piece(env, dest, text + starts[k], lens[k]);
}

void log_close_stream(SolverEnv* env) noexcept {
  if (env->LogStream) {
    std::fclose(env->LogStream);
    env->LogStream = nullptr;
  }
}

void log_silence_copy(SolverEnv* copy, const SolverEnv* source) noexcept {
  if (copy->LogStream && copy->LogStream != source->LogStream) std::fclose(copy->LogStream);
  // Cleared for a borrowed stream too, so that a later log_close_stream on the copy cannot close
  // the source's file.
  copy->LogStream = nullptr;
  copy->LogCallback = nullptr;
  // -1 and not 0, because 0 would leave the user callback selected in log_destinations.
  param_int<kParOutputFlag>(copy) = -1;
}

int log_open_file(SolverEnv* env, const char* path, const char* apiname, int banner) noexcept {
  if (int rc = misc_check_env(env); rc != 0) return errors_set_error(env, rc);
  char** name = &env->Param[kParLogFile].s;
  if (!path || path[0] == '\0') {
    log_close_stream(env);
    misc_replace_string(env, name, nullptr);
    return errors_set_error(env, 0);
  }
  if (env->State == kEnvCreated) return errors_set_error(env, misc_replace_string(env, name, path));
  // Opened before the old stream is closed, so a failure leaves the old file and its name in use.
  std::FILE* f = std::fopen(path, "a");
  if (!f) {
    std::printf("Warning: Failed to open log file '%s'\n", path);
    std::fflush(stdout);
    return errors_set_error(env, QRX_ERROR_FILE_WRITE);
  }
  // Copy the name before the old stream goes: path may be the stored name itself.
  const int rc = misc_replace_string(env, name, path);
  log_close_stream(env);
  env->LogStream = f;
  if (banner) {
    char when[512];
    const std::time_t now = std::time(nullptr);
    std::tm tmv;
    localtime_r(&now, &tmv);
    // A result of 0 means the text did not fit and the buffer's contents are unspecified, so it is
    // made an empty string.
    if (std::strftime(when, sizeof when, "%c", &tmv) == 0) when[0] = '\0';
    int major, minor, technical;
    QRXversion(&major, &minor, &technical);
    if (apiname && apiname[0] != '\0')
      std::fprintf(f, "\nQuorix %d.%d.%d (%s%s, %s) logging started %s\n\n", major, minor, technical, QRXplatform(),
                   QRXplatformext(), apiname, when);
    else
      std::fprintf(f, "\nQuorix %d.%d.%d (%s%s) logging started %s\n\n", major, minor, technical, QRXplatform(),
                   QRXplatformext(), when);
    std::fflush(f);
  }
  return errors_set_error(env, rc);
}

extern "C" QRX_EXPORT int QRXmsg(QRXenv* env, const char* message) {
  if (int rc = misc_check_env(env); rc != 0) return rc;
  if (env->State == kEnvCreated) {
    std::fputs("Environment not started\n", stderr);
    return 0;
  }
  if (!message) return errors_null_argument(env, "message");
  log_printf(env, "%s", message);
  return 0;
}

// The stream handed out still belongs to the environment: it is NULL when no log file is open, and
// closing or replacing the log file ends its life.
extern "C" QRX_EXPORT int QRXgetlogfile(QRXenv* env, FILE** logfileP) {
  return api_call(env, [&] {
    if (int rc = misc_check_env(env); rc != 0) return rc;
    if (!logfileP) return errors_null_argument(env, "logfileP");
    *logfileP = env->LogStream;
    return 0;
  });
}
