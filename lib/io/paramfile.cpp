// Parameter files: "name value" lines (an "=" between them accepted), comments with
// "#". Written files hold the int and double parameters that differ from their
// defaults, in table order.
#include "io/paramfile.h"

#include <cstdio>
#include <cstring>

#include "io/fopen.h"
#include "io/gfile.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/misc.h"
#include "runtime/param.h"
#include "runtime/misc_locale.h"

namespace {

constexpr int kLinePiece = 10240;  // a line holds at most 10239 characters

bool is_line_end(char c) { return c == '\0' || c == '\n' || c == '\r'; }

// Why a line could not be read whole.
enum class LineFault { None, TooLong, NulByte };

// Reads one line (without its newline) into buf of kLinePiece bytes; false at the end
// of the file. A line longer than the buffer, or holding a NUL byte, is consumed to
// its end and reported through *fault, so that no part of it is ever taken as a line
// of its own.
bool read_line(std::FILE* f, char* buf, LineFault* fault) {
  *fault = LineFault::None;
  int n = 0;
  int c = std::getc(f);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = std::getc(f)) {
    if (c == '\r' && n == kLinePiece - 1) {
      // A full line may still end in "\r\n".
      const int next = std::getc(f);
      if (next == '\n' || next == EOF) break;
      std::ungetc(next, f);
    }
    if (c == '\0') {
      *fault = LineFault::NulByte;
    } else if (n == kLinePiece - 1) {
      if (*fault == LineFault::None) *fault = LineFault::TooLong;
    } else {
      buf[n++] = static_cast<char>(c);
    }
  }
  buf[n] = '\0';
  return true;
}

bool is_comment(const char* line) {
  while (misc_is_blank(*line)) ++line;
  return *line == '#';
}

// Cuts a line into name and value in place; false for a line to skip.
bool split_line(char* line, char** name, char** value) {
  char* p = line;
  while (misc_is_blank(*p)) ++p;
  if (is_line_end(*p) || *p == '#') return false;
  *name = p;
  while (!is_line_end(*p) && !misc_is_blank(*p) && *p != '=') ++p;
  char* name_end = p;
  while (misc_is_blank(*p)) ++p;
  if (*p == '=') ++p;
  while (misc_is_blank(*p)) ++p;
  *value = p;
  while (!is_line_end(*p) && !misc_is_blank(*p)) ++p;
  *p = '\0';
  *name_end = '\0';
  return true;
}

}  // namespace

void param_write_nondefaults(SolverEnv* env, SolverEnv* logenv, OutStream* stream) noexcept {
  const ParamTable* t = env->Params;
  for (int i = 0; i < t->count; ++i) {
    const ParamEntry& e = t->entries[i];
    if (e.slot < 0 || (e.flags & (kParamNoLog | kParamSecret))) continue;
    if (e.type == kParamInt) {
      const int v = param_entry_int(env, &e);
      if (v == static_cast<int>(e.def)) continue;
      if (stream)
        gfile_printf(stream, "%s  %d\n", e.name, v);
      else
        log_printf(logenv, "%s  %d\n", e.name, v);
    } else if (e.type == kParamDbl) {
      const double v = param_entry_dbl(env, &e);
      if (v == e.def) continue;
      char num[32];
      misc_format_number(num, v);
      if (stream)
        gfile_printf(stream, "%s  %s\n", e.name, num);
      else
        log_printf(logenv, "%s  %s\n", e.name, num);
    }
  }
}

void param_log_nondefaults(SolverEnv* logenv, SolverEnv* env) noexcept { param_write_nondefaults(env, logenv, nullptr); }

int param_write_file(SolverEnv* env, const char* filename, int* written) noexcept {
  OutStream* s = gfile_open_write(env, nullptr, filename);
  if (!s) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Unable to write to parameter file %s", filename);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  if (written) *written = 1;
  param_write_nondefaults(env, env, s);
  if (gfile_close(env, s) != 0) return QRX_ERROR_FILE_WRITE;
  return 0;
}

int param_read_file(SolverEnv* env, const char* filename) noexcept {
  char msg[512];
  char kind = 'f';
  std::FILE* f = fopen_open_file(filename, "r", &kind, msg);
  if (!f) {
    if (msg[0] != '\0')
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "'%s'", msg);
    else
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Unable to read parameter file %s", filename);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  int warnings = 0;
  // The message of the last line that failed, put back at the end: a later line that
  // succeeds clears the environment's message.
  int failed_code = 0;
  char failed_msg[512] = "";
  auto remember_failure = [&](int code) {
    failed_code = code;
    std::snprintf(failed_msg, sizeof failed_msg, "%s", errors_message(env));
  };
  char line[kLinePiece];
  int lineno = 0;
  LineFault fault = LineFault::None;
  while (read_line(f, line, &fault)) {
    ++lineno;
    if (fault != LineFault::None) {
      // A long comment is still a comment; any other cut line would set a value it does not hold.
      if (is_comment(line)) continue;
      char why[64];
      if (fault == LineFault::TooLong)
        std::snprintf(why, sizeof why, "is longer than %d characters", kLinePiece - 1);
      else
        std::snprintf(why, sizeof why, "holds a NUL byte");
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Line %d of parameter file %s %s", lineno, filename, why);
      remember_failure(QRX_ERROR_INVALID_ARGUMENT);
      if (env->State != kEnvCreated)
        log_printf(env, "Error %d: Line %d of %s %s (ignored)\n", QRX_ERROR_INVALID_ARGUMENT, lineno, filename, why);
      continue;
    }
    char *name, *value;
    if (!split_line(line, &name, &value)) continue;
    if (param_lookup(env, name) < 0) {
      log_printf(env, "Warning: unknown parameter %s in %s\n", name, filename);
      ++warnings;
      continue;
    }
    const int rc = QRXsetparam(env, name, value);
    if (rc == 0) continue;
    remember_failure(rc);
    if (env->State == kEnvCreated) continue;  // the log prints nothing yet; the message stays
    const std::uint32_t flags = env->Params->entries[param_lookup(env, name)].flags;
    const bool secret = (flags & kParamSecret) != 0;  // a secret value never reaches the log
    if (flags & (kParamFixed | kParamLocked)) {
      if (secret)
        log_printf(env, "Error %d: Parameter %s is fixed (ignored)\n", rc, name);
      else
        log_printf(env, "Error %d: Parameter %s is fixed, cannot be set to %s (ignored)\n", rc, name, value);
    } else if (flags & kParamBeforeStart) {
      log_printf(env, "Error %d: Parameter %s should be set before start (ignored)\n", rc, name);
    } else if (secret) {
      log_printf(env, "Error %d: Failed to set parameter %s (ignored)\n", rc, name);
    } else {
      log_printf(env, "Error %d: Failed to set parameter %s to value %s (ignored)\n", rc, name, value);
    }
  }
  if (warnings > 0) log_printf(env, "%d warnings while reading parameter file %s\n", warnings, filename);
  if (fopen_close_file(f, kind) != 0) return errors_set_error(env, QRX_ERROR_FILE_READ);
  // A line that could not be applied leaves its message for the caller.
  if (failed_code != 0)
    errors_printf(env, failed_code, 1, "%s", failed_msg);
  else
    errors_set_error(env, 0);
  return 0;
}

extern "C" QRX_EXPORT int QRXwriteparams(QRXenv* env, const char* filename) {
  return api_call(env, [&] {
    if (int rc = misc_check_env(env); rc != 0) return rc;
    CLocaleScope locale;
    if (int rc = locale.enter(env); rc != 0) return rc;
    if (!filename) {
      errors_printf(env, QRX_ERROR_NULL_ARGUMENT, 1, "No 'filename' argument supplied");
      return QRX_ERROR_NULL_ARGUMENT;
    }
    int written = 0;
    return param_write_file(env, filename, &written);
  });
}

extern "C" QRX_EXPORT int QRXreadparams(QRXenv* env, const char* filename) {
  if (int rc = misc_check_env(env); rc != 0) return errors_set_error(env, rc);
  CLocaleScope locale;
  if (int rc = locale.enter(env); rc != 0) return errors_set_error(env, rc);
  if (!filename) {
    errors_printf(env, QRX_ERROR_NULL_ARGUMENT, 1, "No 'filename' argument supplied");
    return QRX_ERROR_NULL_ARGUMENT;
  }
  // Environments that share their master's log file (LogFile locked on them) open it
  // for the read, so that its messages reach the log.
  const bool borrow_log = env->State == kEnvStarted && (env->Params->entries[kParLogFile].flags & kParamLocked) &&
                          !env->LogStream && env->Master && env->Master != env;
  if (borrow_log) log_open_file(env, param_str<kParLogFile>(env->Master), nullptr, 0);
  const int rc = param_read_file(env, filename);
  if (borrow_log) {
    log_close_stream(env);
    misc_replace_string(env, &env->Param[kParLogFile].s, nullptr);
  }
  return rc;
}
