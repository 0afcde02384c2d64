// Output streams of the writers over local files.
#include "io/gfile.h"

#include <cstdarg>

#include "io/fopen.h"
#include "runtime/malloc.h"

OutStream* gfile_open_write(SolverEnv* env, SolverModel* /*model*/, const char* path) noexcept {
  char msg[512];
  char kind = 'f';
  std::FILE* f = fopen_open_file(path, "w", &kind, msg);
  if (!f) return nullptr;
  auto* s = static_cast<OutStream*>(malloc_calloc(env, 1, sizeof(OutStream)));
  if (!s) {
    fopen_close_file(f, kind);
    return nullptr;
  }
  s->file = f;
  s->kind = kind;
  return s;
}

void gfile_printf(OutStream* s, const char* fmt, ...) noexcept {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(s->file, fmt, ap);
  va_end(ap);
}

int gfile_close(SolverEnv* env, OutStream* s) noexcept {
  if (!s) return 0;
  const int rc = fopen_close_file(s->file, s->kind);
  malloc_free(env, s);
  return rc;
}
