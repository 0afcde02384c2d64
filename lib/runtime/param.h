#pragma once
// Parameters and environments: the run-time parameter table, typed access to the
// values, the setters every writer of a parameter uses, and the
// life cycle of environments (create, copy, release, destroy).
#include <cstdint>

#include "runtime/env.h"

// ---- Typed access by compile-time row: param_int<kParThreads>(env) ----
// The row must have the matching type; a name missing from parinit fails to compile.

template <int Row>
inline std::int32_t& param_int(SolverEnv* env) noexcept {
  static_assert(parinit[Row].type == kParamInt, "not an int parameter");
  return env->Param[Row].i;
}
template <int Row>
inline std::int32_t param_int(const SolverEnv* env) noexcept {
  static_assert(parinit[Row].type == kParamInt, "not an int parameter");
  return env->Param[Row].i;
}
template <int Row>
inline double& param_dbl(SolverEnv* env) noexcept {
  static_assert(parinit[Row].type == kParamDbl, "not a double parameter");
  return env->Param[Row].d;
}
template <int Row>
inline double param_dbl(const SolverEnv* env) noexcept {
  static_assert(parinit[Row].type == kParamDbl, "not a double parameter");
  return env->Param[Row].d;
}
// The stored text; NULL stands for the empty text.
template <int Row>
inline const char* param_str(const SolverEnv* env) noexcept {
  static_assert(parinit[Row].type == kParamStr, "not a string parameter");
  return env->Param[Row].s;
}

// Rows the runtime itself reads.
inline constexpr int kParOutputFlag = param_row("OutputFlag");
inline constexpr int kParLogToConsole = param_row("LogToConsole");
inline constexpr int kParLogFile = param_row("LogFile");
inline constexpr int kParMemLimit = param_row("MemLimit");
inline constexpr int kParThreads = param_row("Threads");
inline constexpr int kParRecord = param_row("Record");
inline constexpr int kParDummy = param_row("Dummy");
inline constexpr int kParNodefileDir = param_row("NodefileDir");
inline constexpr int kParUsername = param_row("Username");
inline constexpr int kParComputeServer = param_row("ComputeServer");
inline constexpr int kParCloudAccessID = param_row("CloudAccessID");
inline constexpr int kParCSManager = param_row("CSManager");
inline constexpr int kParCSBatchMode = param_row("CSBatchMode");
inline constexpr int kParTimeSoftLimit = param_row("QUOR_PAR_TIMESOFTLIMIT");
inline constexpr int kParVTimeSoftLimit = param_row("QUOR_PAR_VTIMESOFTLIMIT");
inline constexpr int kParBufferRpc = param_row("QUOR_PAR_BUFFERRPC");
inline constexpr int kParDump = param_row("QUOR_PAR_DUMP");

// ---- The run-time table ----

// Builds the environment's table from parinit (nothing when it has one). 0 or 10001.
int param_table_build(SolverEnv* env) noexcept;
// Frees the table and clears the link; nothing without a table.
void param_table_free(SolverEnv* env) noexcept;
// Entry index of a name (case and inner underscores ignored), or -1.
int param_lookup(const SolverEnv* env, const char* name) noexcept;
// The entry of a name of the wanted type (-1: any). 0, or 10002/10003 from the
// environment check, or 10007 with "Unknown parameter: %s" / "Wrong type for parameter: %s".
int param_find(SolverEnv* env, const char* name, int type, ParamEntry** out) noexcept;
// Binds every row but the marker to its value slot and stores the defaults
// (string defaults copied; LogFile stays NULL). 0 or 10001.
int param_bind_all(SolverEnv* env) noexcept;
// Name of any table entry, hidden ones included: 0, 10002 NULL output, 10003 out of range.
int param_name_by_index(const SolverEnv* env, int number, const char** name) noexcept;

// ---- Values through an entry ----

inline std::int32_t param_entry_int(const SolverEnv* env, const ParamEntry* e) noexcept {
  return env->Param[e->slot].i;
}
inline double param_entry_dbl(const SolverEnv* env, const ParamEntry* e) noexcept {
  return env->Param[e->slot].d;
}
inline const char* param_entry_str(const SolverEnv* env, const ParamEntry* e) noexcept {
  return env->Param[e->slot].s;
}
// 1 when the entry's value on env differs from its default (strings: NULL counts as empty).
int param_entry_nondefault(const SolverEnv* env, const ParamEntry* e) noexcept;

// ---- Setters: name, type, range, flags and state checks; log; forward; record ----
// Each returns its code and records it on the environment. Quiet: no log line.

int param_set_int_core(SolverEnv* env, const char* name, int value, int quiet) noexcept;
int param_set_dbl_core(SolverEnv* env, const char* name, double value, int quiet) noexcept;
int param_set_str_core(SolverEnv* env, const char* name, const char* text, int quiet) noexcept;

// Carries OutputFlag 0 and LogToConsole 0 of src over to dst. First error or 0.
int param_copy_output_flags(SolverEnv* dst, SolverEnv* src) noexcept;
// Copies the values of the int and double parameters settable in callbacks, unchecked.
void param_copy_callback_settable(SolverEnv* dst, const SolverEnv* src) noexcept;
// Locks LogFile (0x100) on the table of env and its master.
void param_lock_logfile(SolverEnv* env) noexcept;
// Sets one parameter back to its default quietly and locks it there.
int param_reset_one(SolverEnv* env, const char* name) noexcept;
// Sets every parameter back to its default (QRXresetparams).
int param_reset_all(SolverEnv* env) noexcept;
// Copies every differing parameter value of src onto dst after resetting dst.
int param_copy_all(SolverEnv* dst, SolverEnv* src) noexcept;
// The "Set parameter" line of an entry on logenv; without force only for a non-default value.
void param_log_change(SolverEnv* env, SolverEnv* logenv, const ParamEntry* e, int force) noexcept;
// "Using quorix.env file" when it was read, then a line for every non-default parameter.
void param_print_start_messages(SolverEnv* env, SolverEnv* logenv) noexcept;
// Sends the non-default parameters to the remote service of a client environment.
int param_send_nondefaults_to_server(SolverEnv* env, int skip_bufferrpc) noexcept;
// 1 when both texts are NULL or equal without regard to ASCII case.
int param_strieq(const char* a, const char* b) noexcept;
// Refuses changes that a running user callback may not make; may name a mirror
// environment that receives the same value. 0 or 10003.
int param_check_callback_context(SolverEnv* env, std::uint32_t flags, SolverEnv** mirror) noexcept;

// ---- Environment life cycle ----

// A new unstarted environment with every parameter at its default. A set of memory
// hooks must hold both a malloc and a free hook (else 10003); missing calloc and
// realloc hooks are derived from them. 0, 10001 or 10003; *out NULL on failure.
int param_env_create(SolverEnv** out, int apitype, int version_code, MallocHook mallocfn,
                     CallocHook callocfn, ReallocHook reallocfn, FreeHook freefn,
                     ThreadCreateHook threadcreatefn, ThreadJoinHook threadjoinfn,
                     void* hookdata) noexcept;
// A derived environment: a whole copy of src sharing its master's table, message
// buffer, accounting and reference count, owning its strings. With openlog, opens
// src's log file on the copy. 0, 10001 or the log opener's code.
int param_env_copy(SolverEnv* src, SolverEnv** out, int openlog) noexcept;
// Gives up one reference; a master still referenced by copies lives on. Sets *envp NULL.
void param_env_release(SolverEnv** envp) noexcept;
// Destroys the environment at once. Sets *envp NULL.
void param_env_destroy(SolverEnv** envp) noexcept;
// The name of an API type ("Python", "C++", ...; "" for C); buf holds 16 bytes.
void param_apitype_name(int apitype, char* buf) noexcept;
