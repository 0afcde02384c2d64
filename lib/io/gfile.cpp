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

int gfile_write_file(SolverModel* model, const char* path, int* opened, const std::function<int(OutStream*)>& write) {
  SolverEnv* env = model->Env;
  OutStream* s = gfile_open_write(nullptr, model, path);
  if (!s) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 0, "Unable to open file '%s' for output", path);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  *opened = 1;
  int rc = write(s);
  if (gfile_close(env, s) != 0 && rc == 0) {
    errors_printf(env, QRX_ERROR_FILE_WRITE, 1, "Unable to write to file '%s'", path);
    rc = QRX_ERROR_FILE_WRITE;
  }
  return rc;
}
