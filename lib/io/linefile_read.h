#pragma once
// The read of a line file (MIP start, priority and hint files): open it through the
// file layer, collect every line into a List, close it, and only then hand the list to
// apply, so a file that cannot be read to its end (a compression program reports a
// broken stream only when it ends) changes nothing. A failure records the file's
// problem line after its own message; a failure to open records it only when
// problem_on_open is set.
#include <cstdio>

#include "io/attrfile_lines.h"
#include "io/fopen.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"

// collect(env, tokens, f, section, List*) and apply(model, const List&) return 0 or a code.
template <class List, class Collect, class Apply>
int linefile_read(SolverModel* model, const char* path, Collect collect, Apply apply, const char* problem,
                  bool problem_on_open) {
  SolverEnv* env = model->Env;
  char msg[512];
  char kind = 'f';
  std::FILE* f = fopen_open_file(path, "r", &kind, msg);
  if (!f) {
    if (msg[0] != '\0')
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "'%s'", msg);
    else
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Unable to open file '%s' for input", path);
    if (problem_on_open) errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 0, "%s", problem);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  EnvBuffer<LineTokens> lt;
  List list(env);
  int rc = lt.alloc_zeroed(env, 1) && list.init() ? 0 : QRX_ERROR_OUT_OF_MEMORY;
  if (rc == 0) rc = collect(env, lt.data(), f, 0, &list);
  const int closed = fopen_close_file(f, kind);
  if (rc == 0 && closed != 0) rc = QRX_ERROR_FILE_READ;
  if (rc == 0) rc = apply(model, list);
  if (rc != 0) errors_printf(env, rc, 0, "%s", problem);
  return rc;
}
