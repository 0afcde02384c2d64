// The last-error record: one message buffer per master, shared with its copies.
// Threads that use one environment at once (an asynchronous solve and a refused call
// on the model, models of one environment on several threads) record into the same
// buffer, so every access to it, and to the code and hold flag beside it, takes the
// master's mutex; readers outside get a copy, never the buffer itself.
#include "runtime/errors.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/env.h"
#include "runtime/misc.h"

namespace {

constexpr int kMsgLimit = kErrorMsgSize - 1;  // formatting limit: 511 characters and the NUL

// The buffer of a live environment whose master is live too, else NULL.
char* message_buffer(const SolverEnv* env) {
  if (!env || env->CheckWord != kEnvCheckWord) return nullptr;
  if (env->Master && env->Master->CheckWord != kEnvCheckWord) return nullptr;
  return env->ErrorMsg;
}

// Holds the mutex of the master whose buffer env uses, for as long as it lives. An
// environment still being made has no mutex yet and no other thread that sees it.
class BufferLock {
 public:
  explicit BufferLock(const SolverEnv* env) {
    const SolverEnv* master = env->Master ? env->Master : env;
    mutex_ = master->MasterMutex;
    if (mutex_) pthread_mutex_lock(mutex_);
  }
  ~BufferLock() {
    if (mutex_) pthread_mutex_unlock(mutex_);
  }
  BufferLock(const BufferLock&) = delete;
  BufferLock& operator=(const BufferLock&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

// The copy that QRXgeterrormsg hands out on this thread.
thread_local char tls_message_copy[kErrorMsgSize];

struct DefaultText {
  int code;
  const char* text;
};

constexpr DefaultText kDefaultTexts[] = {
    {10001, "Out of memory"},
    {10002, "NULL argument for required parameter"},
    {10003, "Invalid argument value for required parameter"},
    {10004, "Unknown attribute"},
    {10005, "Requested data not available"},
    {10006, "Index is out of range"},
    {10007, "Unknown parameter requested"},
    {10008, "Tried to set parameter to value outside its valid range"},
    {10011, "Problem with callback"},
    {10012, "Unable to read file"},
    {10013, "Unable to write file"},
    {10014, "Numerical error encountered"},
    {10016, "Not available for MIP models"},
    {10017, "Attempted to access a model while optimization is in progress"},
    {10018, "Duplicates present and not allowed"},
    {10019, "Trouble reading or writing a MIP node file"},
    {10020, "Q matrix is not positive semi-definite (PSD). Set NonConvex parameter to 2 to solve model."},
    {10021, "Quadratic equality constraints are non-convex. Set NonConvex parameter to 2 to solve model."},
    {10022, "Network error"},
    {10023, "Job rejected by compute server"},
    {10024, "Unsupported operation"},
    {10025, "Coefficient or LU matrix has more than two billion nonzeros"},
    {10026, "Invalid piecewise-linear objective"},
    {10027, "Invalid change to UpdateMode parameter"},
    {10028, "Cloud error"},
    {10029, "Model modification error"},
    {10030, "Client-server application error"},
    {10031, "Unable to tune models of different type"},
};

}  // namespace

void errors_default_text(int code, char* buf, int bufsize) noexcept {
  if (bufsize <= 0) return;
  for (const DefaultText& d : kDefaultTexts) {
    if (d.code == code) {
      std::snprintf(buf, static_cast<std::size_t>(bufsize), "%s", d.text);
      return;
    }
  }
  std::snprintf(buf, static_cast<std::size_t>(bufsize), "Error number %d", code);
}

int errors_set_error(SolverEnv* env, int code) noexcept {
  char* buf = message_buffer(env);
  if (!buf) return code;
  BufferLock lock(env);
  if (code == 0) {
    buf[0] = '\0';
  } else if (code == QRX_ERROR_OUT_OF_MEMORY) {
    errors_default_text(code, buf, kMsgLimit);
  } else if (buf[0] == '\0') {
    errors_default_text(code, buf, kMsgLimit);
  }
  return code;
}

void errors_printf(SolverEnv* env, int code, int overwrite, const char* fmt, ...) noexcept {
  char* buf = message_buffer(env);
  if (!buf || code == 0) return;
  // Format aside first, outside the lock: an argument may be the buffer's own text.
  char text[kMsgLimit];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  BufferLock lock(env);
  env->LastError = code;
  if (buf[0] != '\0' && (overwrite == 0 || env->HoldMessage)) return;
  std::memcpy(buf, text, sizeof text);
}

void errors_clear(SolverEnv* env) noexcept {
  char* buf = message_buffer(env);
  if (!buf) return;
  BufferLock lock(env);
  if (env->HoldMessage) return;
  env->LastError = 0;
  buf[0] = '\0';
}

void errors_hold(SolverEnv* env, int hold) noexcept {
  if (!message_buffer(env)) return;
  BufferLock lock(env);
  env->HoldMessage = hold ? 1 : 0;
}

const char* errors_message(const SolverEnv* env) noexcept {
  const char* buf = message_buffer(env);
  return buf ? buf : "";
}

namespace {

// What snprintf(buf, size, "%s", text) writes (size > 0), without the formatting
// machinery: callbacks save and restore the message around every call.
void copy_text(char* buf, std::size_t size, const char* text) noexcept {
  const std::size_t len = strnlen(text, size - 1);
  std::memmove(buf, text, len);
  buf[len] = '\0';
}

}  // namespace

int errors_copy(const SolverEnv* env, char* buf, int bufsize) noexcept {
  if (bufsize <= 0) return 0;
  buf[0] = '\0';
  const char* text = message_buffer(env);
  if (!text) return 0;
  BufferLock lock(env);
  copy_text(buf, static_cast<std::size_t>(bufsize), text);
  return env->LastError;
}

void errors_restore(SolverEnv* env, int code, const char* text) noexcept {
  char* buf = message_buffer(env);
  if (!buf) return;
  BufferLock lock(env);
  copy_text(buf, kErrorMsgSize, text);
  env->LastError = code;
}

int api_unexpected(SolverEnv* env) noexcept {
  errors_printf(env, QRX_ERROR_INTERNAL, 1, "Internal error");
  return QRX_ERROR_INTERNAL;
}

extern "C" QRX_EXPORT const char* QRXgeterrormsg(QRXenv* env) {
  if (misc_check_env(env) != 0) return "";
  errors_copy(env, tls_message_copy, kErrorMsgSize);
  return tls_message_copy;
}
