// Summary files: a few result attributes of the last optimization.
#include "io/sumfile.h"

#include "io/gfile.h"
#include "model/model.h"
#include "model/query.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/misc.h"

namespace {

// Prints each attribute right after reading it, so a required one that fails ends the file
// partway. Those codes travel back through write_lines, while this helper reduces an optional
// attribute's code to yes or no and its line is simply skipped. sumfile_write_file passes the
// outcome on to the close.
bool read_dbl(SolverModel* model, const char* name, double* v) {
  return query_get_attr(model, name, kAttrDbl, v) == 0;
}

int write_lines(SolverModel* model, OutStream* s) {
  int status = 0, solcount = 0;
  if (int rc = query_get_attr(model, "Status", kAttrInt, &status); rc != 0) return rc;
  gfile_printf(s, "STATUS=%d\n", status);
  if (int rc = query_get_attr(model, "SolCount", kAttrInt, &solcount); rc != 0) return rc;
  gfile_printf(s, "SOLCOUNT=%d\n", solcount);
  char num[32];
  double v = 0.0;
  // The count is tested first, so ObjVal is not queried when there is no solution.
  if (solcount > 0 && read_dbl(model, "ObjVal", &v)) {
    misc_format_number(num, v);
    gfile_printf(s, "OBJVAL=%s\n", num);
  }
  if (read_dbl(model, "ObjBound", &v)) {
    misc_format_number(num, v);
    gfile_printf(s, "OBJBOUND=%s\n", num);
  }
  if (read_dbl(model, "Runtime", &v)) gfile_printf(s, "RUNTIME=%.2f\n", v);
  if (read_dbl(model, "Work", &v)) gfile_printf(s, "WORK=%.2f\n", v);
  // The count is read as a double and printed without decimals: 1234.0 gives ITERCOUNT=1234.
  if (read_dbl(model, "IterCount", &v)) gfile_printf(s, "ITERCOUNT=%.0f\n", v);
  if (int rc = query_get_attr(model, "NodeCount", kAttrDbl, &v); rc != 0) return rc;
  gfile_printf(s, "NODECOUNT=%.0f\n", v);
  return 0;
}

}  // namespace

int sumfile_write_file(SolverModel* model, const char* path, int* opened) {
  SolverEnv* env = model->Env;
  OutStream* s = gfile_open_write(nullptr, model, path);
  if (!s) {
    errors_printf(env, QRX_ERROR_FILE_WRITE, 0, "Unable to write to file '%s'", path);
    return QRX_ERROR_FILE_WRITE;
  }
  *opened = 1;
  // write_lines runs while the arguments are evaluated, so the lines are printed before the close
  // begins.
  return gfile_close_after(env, s, path, write_lines(model, s));
}
