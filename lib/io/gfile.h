#pragma once
// Output streams of the file writers. Every writer opens its file here, writes with
// gfile_printf and closes with gfile_close, so that plain and compressed files look
// the same to it.
#include <cstdio>
#include <functional>

struct SolverEnv;
struct SolverModel;

struct UploadStream;

struct OutStream {
  char kind;          // 'f' plain file, 'p' pipe into a compression program, 'm' manager upload
  std::FILE* file;
  UploadStream* upload;  // for 'm'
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
// Closes s at the end of a write to path that gave rc: rc, or 10013 "Unable to write
// to file '%s'" (recorded) when the write went well and the close failed.
int gfile_close_after(SolverEnv* env, OutStream* s, const char* path, int rc) noexcept;

// One whole file of the model: opens path (10003 "Unable to open file '%s' for output"
// when it cannot; the opener's own reason, recorded first, stays), sets *opened, runs
// write on the stream and closes it (10013 "Unable to write to file '%s'" when the
// close fails after a good write). write's code otherwise.
int gfile_write_file(SolverModel* model, const char* path, int* opened, const std::function<int(OutStream*)>& write);

// The manager upload: the file writers run on a writer thread and write into a gzip
// stream whose compressed bytes the HTTP client pulls through gfile_upload_reader.
// While an upload is registered as the environment's Upload, gfile_open_write makes
// every stream of that environment an upload of the current file name.

// Writes the model's file of that name (the file writer dispatch); 0 or an error code.
using GfileWriteFn = int (*)(SolverModel* model, const char* name);
// Creates the upload of model's files (gzip, level 7); write runs on the writer thread
// for each file. 0, 10001 or 10003.
int gfile_new_upload(SolverEnv* env, SolverModel* model, GfileWriteFn write, UploadStream** out) noexcept;
// Names the next file (no compression suffix, at most 508 characters). 0 or 10003.
int gfile_set_upload_name(UploadStream* u, const char* name) noexcept;
// The HTTP client's read function: starts the writer on its first call, then hands
// out compressed bytes; 0 at the end of the file's stream, the client's abort value
// once the upload failed.
std::size_t gfile_upload_reader(char* dest, std::size_t size, std::size_t count, void* upload) noexcept;
// Ends the current file: a writer still running is told to stop and joined. *complete
// is 1 when the file was written and handed out whole. The writer's own error code
// (a failed write, compression or thread start), else 0.
int gfile_upload_end(UploadStream* u, int* complete) noexcept;
// Joins any writer, ends the compressor, frees the upload and clears *u.
void gfile_free_upload(SolverEnv* env, UploadStream** u) noexcept;
