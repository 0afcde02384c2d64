#pragma once
// Output streams of the file writers.
#include <cstdio>

struct SolverEnv;
struct SolverModel;

struct OutStream {
  std::FILE* file;
  char kind;  // 'f' file, 'p' pipe
};

// Opens path for writing, compressed by suffix. NULL after recording the error
// (10013) on the model's environment when a model is given.
OutStream* gfile_open_write(SolverEnv* env, SolverModel* model, const char* path) noexcept;
void gfile_printf(OutStream* s, const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));
// Closes and frees the stream; nonzero when closing fails. NULL gives 0.
int gfile_close(SolverEnv* env, OutStream* s) noexcept;
