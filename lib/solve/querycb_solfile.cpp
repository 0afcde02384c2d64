// Intermediate solution files written after MIPSOL calls.
#include "solve/querycb_solfile.h"

#include <cstdio>

#include "io/gfile.h"
#include "io/solfile.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/querycb.h"
#include "solve/querycb_get.h"

int querycb_write_solfile(CallbackState* st, const char* base) noexcept {
  SolverModel* model = st->model;
  // The count belongs to the callback model: its own environment's state holds it.
  CallbackState* owner = model->Env && model->Env->CbState ? model->Env->CbState : st;
  char name[1100];
  // With base "run" and a count of 2 the name is "run_2.sol". A longer name is cut to 1099
  // characters by snprintf.
  std::snprintf(name, sizeof name, "%s_%d.sol", base, owner->solfile_count);
  // Raised before anything can fail, so a failed attempt uses up its number and the next call gets
  // a new name.
  owner->solfile_count += 1;
  const int n = querycb_user_columns(st);
  EnvBuffer<double> x;
  // At least one element is requested, even for a model without columns.
  if (!x.alloc_zeroed(st->env, static_cast<std::size_t>(n > 0 ? n : 1))) return QRX_ERROR_OUT_OF_MEMORY;
  double obj = 0.0;
  // Both reads come before the open, so a failed read creates no file.
  if (int rc = querycb_cbget(st, 4001, x.data()); rc != 0) return rc;
  if (int rc = querycb_cbget(st, 4002, &obj); rc != 0) return rc;
  OutStream* out = gfile_open_write(model->Env, model, name);
  int rc = out ? solfile_write_values(model, x.data(), out, obj) : QRX_ERROR_FILE_WRITE;
  // The stream is closed after a failed write too, and a failed close turns a good write into an
  // error.
  if (out && gfile_close(model->Env, out) != 0) rc = QRX_ERROR_FILE_WRITE;
  if (rc != 0) {
    errors_printf(model->Env, QRX_ERROR_FILE_WRITE, 1, "Unable to write to solution file '%s'", name);
    return QRX_ERROR_FILE_WRITE;
  }
  return 0;
}
