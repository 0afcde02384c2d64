// Stand-in for the solution-file writer of the file layer until its solution-file
// module is in the build; that module's own source replaces this file. It holds this
// one function only, so that the replacement is a plain swap.
#include <cstdio>
#include <cstring>

#include "io/gfile.h"
#include "model/model.h"
#include "runtime/misc.h"
#include "solve/querycb_solfile.h"

namespace {
// The writers' form of a variable name: ':' and ' ' become '_'; unnamed: "C%d".
void writer_name(const ModelData* d, int j, char* out, std::size_t size) {
  const char* name = d->VarNames ? d->VarNames[j] : nullptr;
  if (!name || !*name) {
    std::snprintf(out, size, "C%d", j);
    return;
  }
  std::snprintf(out, size, "%s", name);
  for (char* p = out; *p; ++p)
    if (*p == ':' || *p == ' ') *p = '_';
}
}  // namespace

int solfile_write_values(SolverModel* model, const double* x, OutStream* stream, double objval) noexcept {
  const ModelData* d = model->Data;
  if (d->ModelName && *d->ModelName) gfile_printf(stream, "# Solution for model %s\n", d->ModelName);
  char num[32];
  misc_format_number(num, objval);
  gfile_printf(stream, "# Objective value = %s\n", num);
  char name[1024];
  for (int j = 0; j < d->NumVars; ++j) {
    writer_name(d, j, name, sizeof name);
    misc_format_number(num, x[j]);
    gfile_printf(stream, "%s %s\n", name, num);
  }
  return 0;
}
