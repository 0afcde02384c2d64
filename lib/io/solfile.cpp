// Solution files and the variable names of the solution and hint writers.
//
// Values come through the result attributes, so a file holds what a caller reading
// X and ObjVal (or Xn and PoolObjVal) would see; a model without a solution gets no
// lines and the attribute's code.
#include "io/solfile.h"

#include <cstdio>
#include <cstring>

#include "io/gfile.h"
#include "model/model.h"
#include "model/query.h"
#include "model/utility.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/param.h"
#include "runtime/strhash.h"

namespace {

constexpr int kParSolutionNumber = param_row("SolutionNumber");
constexpr int kPrintedName = 255;  // characters of a printed name

// The first test a variable name fails, with its warning logged; true when all pass.
bool names_pass(SolverEnv* env, char* const* names, int n, bool* failed_memory) {
  for (int j = 0; j < n; ++j)
    if (!names[j]) {
      log_printf(env, "Warning: variable %i doesn't have a name\n", j);
      return false;
    }
  for (const char c : {' ', ':'})
    for (int j = 0; j < n; ++j)
      if (std::strchr(names[j], c)) {
        log_printf(env, "Warning: variable name \"%s\" has %s\n", names[j], c == ' ' ? "a space" : "a colon");
        return false;
      }
  // Two variables of one name: the smallest index that repeats an earlier name, with
  // the first index holding it.
  StrHash* seen = nullptr;
  const double want = 1.4 * n;
  const int buckets = want >= 2147483647.0 ? n : utility_next_prime(static_cast<int>(want) + 1);
  if (strhash_create(env, buckets, 0, &seen) != 0) {
    *failed_memory = true;
    return false;
  }
  bool pass = true;
  for (int j = 0; j < n && pass; ++j) {
    const int first = strhash_lookup(seen, names[j]);
    if (first >= 0) {
      log_printf(env, "Warning: variables %d and %d have the same name \"%s\"\n", first, j, names[j]);
      pass = false;
    } else if (strhash_insert(env, seen, names[j], j) != 0) {
      *failed_memory = true;
      pass = false;
    }
  }
  strhash_free(env, &seen);
  return pass;
}

}  // namespace

// ---- variable names of a write ----

int WriteVarNames::check(bool* dropped) {
  *dropped = false;
  ModelData* d = model_->Data;
  if (!d->VarNames || d->NumVars == 0) return 0;
  bool failed_memory = false;
  if (names_pass(model_->Env, d->VarNames, d->NumVars, &failed_memory)) return 0;
  if (failed_memory) return QRX_ERROR_OUT_OF_MEMORY;
  saved_ = d->VarNames;
  hidden_ = true;
  d->VarNames = nullptr;
  *dropped = true;
  return 0;
}

WriteVarNames::~WriteVarNames() {
  if (hidden_) model_->Data->VarNames = saved_;
}

void solfile_col_name(const SolverModel* model, int j, char* buf) {
  const ModelData* d = model->Data;
  const char* stored = d->VarNames ? d->VarNames[j] : nullptr;
  if (stored) {
    int k = 0;
    for (; k < kPrintedName && stored[k] != '\0'; ++k)
      buf[k] = (stored[k] == ':' || stored[k] == ' ') ? '_' : stored[k];
    buf[k] = '\0';
  } else if (d->VType) {
    std::snprintf(buf, kPrintedName + 1, "%c%d(%d)", d->VType[j], j, d->ColLen ? d->ColLen[j] : 0);
  } else {
    std::snprintf(buf, kPrintedName + 1, "x%d", j);
  }
}

// ---- solution files ----

int solfile_write_values(SolverModel* model, const double* x, OutStream* s, double objval) {
  const ModelData* d = model->Data;
  if (d->ModelName && d->ModelName[0] != '\0') gfile_printf(s, "# Solution for model %s\n", d->ModelName);
  char num[32];
  misc_format_number(num, objval);
  gfile_printf(s, "# Objective value = %s\n", num);
  char name[kPrintedName + 1];
  for (int j = 0; j < d->NumVars; ++j) {
    solfile_col_name(model, j, name);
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
    std::int32_t& number = param_int<kParSolutionNumber>(env);
    const std::int32_t saved = number;
    number = solution;
    rc = query_get_attr_array(model, "Xn", kAttrDbl, 0, n, nullptr, x.data());
    if (rc == 0) rc = query_get_attr(model, "PoolObjVal", kAttrDbl, &objval);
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
    WriteVarNames names(model);
    bool dropped = false;
    rc = names.check(&dropped);
    if (rc == 0) {
      if (dropped) log_printf(env, "Warning: default variable names used to write solution file\n");
      rc = solfile_write_pool(model, s, solution);
    }
  }
  if (gfile_close(env, s) != 0 && rc == 0) {
    errors_printf(env, QRX_ERROR_FILE_WRITE, 1, "Unable to write to file '%s'", path);
    rc = QRX_ERROR_FILE_WRITE;
  }
  return rc;
}
