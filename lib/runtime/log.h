#pragma once
// The log printer: one per environment. Text is buffered per environment and sent
// line by line (pieces of at most 511 characters) to the destinations that the
// environment's output settings select: console, log file, user callback (MESSAGE),
// log callback, and a server worker's client.

struct SolverEnv;

// Formats and logs text on the environment. Nothing before start, for an invalid
// environment, or with OutputFlag below 0. Caller text goes through "%s", never as
// the format.
void log_printf(SolverEnv* env, const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));

// The solvers' debug printer: prints nothing.
inline void log_debug(SolverEnv*, const char*, ...) noexcept {}

// The destination set that a message on this environment would go to now (0: none).
unsigned log_destinations(const SolverEnv* env) noexcept;

// Opens (appends to) the log file `path` on a started environment, closing the old
// one; NULL or "" closes it; on an unstarted environment only keeps the name. With
// banner, writes the "logging started" line (with the API name when not empty).
// Returns 0, 10001, 10013 (the old file stays) or the environment check's code, and
// records it.
int log_open_file(SolverEnv* env, const char* path, const char* apiname, int banner) noexcept;

// Closes the environment's log stream, if any; the name stays.
void log_close_stream(SolverEnv* env) noexcept;
// Silences an environment derived from source for a quiet solve: closes its own log file
// (one borrowed from source stays open), drops its log callback, turns output off.
void log_silence_copy(SolverEnv* copy, const SolverEnv* source) noexcept;
