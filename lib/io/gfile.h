#pragma once
// Output streams of the file writers. Every writer opens its file here, writes with
// gfile_printf and closes with gfile_close, so that plain and compressed files look
// the same to it.
#include <cstdio>
#include <functional>

struct SolverEnv;
struct SolverModel;

struct OutStream {
  char kind;          // 'f' plain file, 'p' pipe into a compression program
  std::FILE* file;
};

// Opens path for writing (compressed by its suffix). env may be NULL (then the
// model's is used). NULL on failure, after recording 10013 on the model's environment
// ("'%s'" with the opener's message, else "Unable to write to file '%s'"), without
// overwriting an earlier message; without a model nothing is recorded.
OutStream* gfile_open_write(SolverEnv* env, SolverModel* model, const char* path) noexcept;

// Formatted output; a failure shows in gfile_close.
void gfile_printf(OutStream* s, const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));

// Closes and frees the stream: 0, or nonzero when a write, the close, or the
// compression program failed. NULL gives 0.
int gfile_close(SolverEnv* env, OutStream* s) noexcept;

// One whole file of the model: opens path (10003 "Unable to open file '%s' for output"
// when it cannot; the opener's own reason, recorded first, stays), sets *opened, runs
// write on the stream and closes it (10013 "Unable to write to file '%s'" when the
// close fails after a good write). write's code otherwise.
int gfile_write_file(SolverModel* model, const char* path, int* opened, const std::function<int(OutStream*)>& write);
