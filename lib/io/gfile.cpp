// Output streams of the writers over files and compression pipes.
#include "io/gfile.h"

#include <cstdarg>

#include "io/fopen.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"

OutStream* gfile_open_write(SolverEnv* env, SolverModel* model, const char* path) noexcept {
  if (!env && model) env = model->Env;
  char msg[512];
  char kind = 'f';
  std::FILE* f = fopen_open_file(path, "w", &kind, msg);
  if (!f) {
    if (model) {
      if (msg[0] != '\0')
        errors_printf(model->Env, QRX_ERROR_FILE_WRITE, 0, "'%s'", msg);
      else
        errors_printf(model->Env, QRX_ERROR_FILE_WRITE, 0, "Unable to write to file '%s'", path);
    }
    return nullptr;
  }
  auto* s = static_cast<OutStream*>(malloc_calloc(env, 1, sizeof(OutStream)));
  if (!s) {
    fopen_close_file(f, kind);
    if (model) errors_printf(model->Env, QRX_ERROR_OUT_OF_MEMORY, 0, "Out of memory");
    return nullptr;
  }
  s->kind = kind;
  s->file = f;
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
