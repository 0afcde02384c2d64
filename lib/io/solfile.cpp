// Solution files.
//
// Values come through the result attributes, so a file holds what a caller reading
// X and ObjVal (or Xn and PoolObjVal) would see; a model without a solution gets no
// lines and the attribute's code.
#include "io/solfile.h"

#include <cstdint>

#include "io/gfile.h"
#include "io/writenames.h"
#include "model/model.h"
#include "model/names.h"
#include "model/query.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/param.h"

namespace {

// Fetches one solution through attribute queries and prints it as text. solfile_write_file opens
// the stream and settles the variable names, solfile_write_pool reads the vector and its
// objective, and solfile_write_values formats them. Both queries finish before the first line is
// printed, so a failed query adds nothing to the stream.
constexpr int kParSolutionNumber = param_row("SolutionNumber");

}  // namespace

int solfile_write_values(SolverModel* model, const double* x, OutStream* s, double objval) {
  const ModelData* d = model->Data;
  if (d->ModelName && d->ModelName[0] != '\0') gfile_printf(s, "# Solution for model %s\n", d->ModelName);
  char num[32];
  misc_format_number(num, objval);
  gfile_printf(s, "# Objective value = %s\n", num);
  char name[256];
  for (int j = 0; j < d->NumVars; ++j) {
    // A failed name read stops here, with the header and the lines of variables 0 to j-1 already
    // printed.
    if (int rc = names_col_name(model, j, name); rc != 0) return rc;
    misc_format_number(num, x[j]);
    gfile_printf(s, "%s %s\n", name, num);
  }
  return 0;
}

int solfile_write_pool(SolverModel* model, OutStream* s, int solution) {
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars;
  EnvBuffer<double> x;
  if (!x.alloc_zeroed(env, static_cast<std::size_t>(n))) return QRX_ERROR_OUT_OF_MEMORY;
  double objval = 0.0;
  int rc;
  if (solution <= 0) {
    rc = query_get_attr_array(model, "X", kAttrDbl, 0, n, nullptr, x.data());
    if (rc == 0) rc = query_get_attr(model, "ObjVal", kAttrDbl, &objval);
  } else {
    // A reference into the environment's own parameter: assigning to it selects the pool solution
    // that the two queries below read.
    std::int32_t& number = param_int<kParSolutionNumber>(env);
    const std::int32_t saved = number;
    number = solution;
    rc = query_get_attr_array(model, "Xn", kAttrDbl, 0, n, nullptr, x.data());
    if (rc == 0) rc = query_get_attr(model, "PoolObjVal", kAttrDbl, &objval);
    // Put back before rc is looked at, so a failed query cannot leave the caller's setting
    // changed.
    number = saved;
  }
  if (rc != 0) return rc;
  return solfile_write_values(model, x.data(), s, objval);
}

int solfile_write_file(SolverModel* model, const char* path, int solution, int* opened) {
  SolverEnv* env = model->Env;
  OutStream* s = gfile_open_write(nullptr, model, path);
  if (!s) {
    errors_printf(env, QRX_ERROR_FILE_WRITE, 0, "Unable to write to file '%s'", path);
    return QRX_ERROR_FILE_WRITE;
  }
  *opened = 1;
  int rc;
  {
    // The inner scope restores hidden names before the stream is closed. Only variable names are
    // checked, since no others are printed.
    WriteNames names(model);
    rc = names.check(1, 0, 0, 0, 0);
    if (rc == 0) {
      if (names.vars_hidden()) log_printf(env, "Warning: default variable names used to write solution file\n");
      rc = solfile_write_pool(model, s, solution);
    }
  }
  return gfile_close_after(env, s, path, rc);
}
