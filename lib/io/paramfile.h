#pragma once
// Parameter files: reading and writing the non-default settings of an environment.
struct SolverEnv;
struct OutStream;

// Writes the non-default int and double parameters. 0, 10003 cannot open, 10013 close failed.
int param_write_file(SolverEnv* env, const char* filename, int* written) noexcept;
// Applies every line of a parameter file; lines that fail are logged and skipped.
// 0, 10003 cannot open, 10012 close failed.
int param_read_file(SolverEnv* env, const char* filename) noexcept;
// The non-default lines to a stream, or with a NULL stream to the log of logenv.
void param_write_nondefaults(SolverEnv* env, SolverEnv* logenv, OutStream* stream) noexcept;
void param_log_nondefaults(SolverEnv* logenv, SolverEnv* env) noexcept;
