#pragma once
// The last-error record of an environment and the guard of every exported call.
#include <new>

#include "quorix_c.h"

struct SolverEnv;
struct SolverModel;

// Records a call's result and returns it: 0 empties the message (also while held);
// 10001 always writes "Out of memory"; any other code writes its default text only
// into an empty buffer. Never touches the last error code. NULL or invalid env: nothing.
int errors_set_error(SolverEnv* env, int code) noexcept;

// Formats a message (printf rules, cut to 511 characters) and sets the last error
// code. Keeps an existing message when overwrite is 0 or the hold flag is set.
// Nothing without an environment or with code 0.
void errors_printf(SolverEnv* env, int code, int overwrite, const char* fmt, ...) noexcept
    __attribute__((format(printf, 4, 5)));

// A required pointer argument is NULL: records "NULL '<argument>' argument supplied" in
// place of a message left by an earlier call, and returns 10002.
inline int errors_null_argument(SolverEnv* env, const char* argument) noexcept {
  errors_printf(env, QRX_ERROR_NULL_ARGUMENT, 1, "NULL '%s' argument supplied", argument);
  return QRX_ERROR_NULL_ARGUMENT;
}

// Unless the hold flag is set, empties the message and clears the last error code.
void errors_clear(SolverEnv* env) noexcept;

// The hold flag: while set, formatted messages keep an existing message.
void errors_hold(SolverEnv* env, int hold) noexcept;

// The default text of a code ("Error number %d" for codes without a text of their own).
void errors_default_text(int code, char* buf, int bufsize) noexcept;

// The current message text, "" when there is none or the environment is invalid.
// The buffer itself: only for a thread that no other thread records beside (tests,
// single-threaded set-up); elsewhere take a copy with errors_copy.
const char* errors_message(const SolverEnv* env) noexcept;

// Copies the current message (cut to bufsize) under the buffer's lock and returns the
// last error code; "" and 0 for an invalid environment.
int errors_copy(const SolverEnv* env, char* buf, int bufsize) noexcept;

// Puts back a message and last error code taken by errors_copy, whatever the hold
// flag says.
void errors_restore(SolverEnv* env, int code, const char* text) noexcept;

// An exception other than bad_alloc reached the interface: records a message and
// returns the code to report.
int api_unexpected(SolverEnv* env) noexcept;

// The one shape of an exported call: nothing thrown inside crosses into C, and the
// result is recorded on the environment before it is returned.
template <class Body>
int api_call(SolverEnv* env, Body&& body) noexcept {
  int rc;
  try {
    rc = body();
  } catch (const std::bad_alloc&) {
    rc = QRX_ERROR_OUT_OF_MEMORY;
  } catch (...) {
    rc = api_unexpected(env);
  }
  return errors_set_error(env, rc);
}
