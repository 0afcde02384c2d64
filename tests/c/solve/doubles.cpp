#include "doubles.h"

#include "analysis/standins.h"
#include "io/io.h"
#include "solve/sopt.h"
#include "model/model.h"
#include "quorix_c.h"
#include "solve/standins.h"

namespace {
Doubles g_doubles;

int optimal(SolverModel* model) {
  model->Status = kStatusOptimal;
  if (model->Stats) model->Stats->ObjVal = 0.0;
  return 0;
}
}  // namespace

Doubles& doubles() { return g_doubles; }
void reset_doubles() { g_doubles = Doubles{}; }

int sopt_lp_optimize(SolverModel* model, WorkTimer* timer) {
  ++g_doubles.lp_calls;
  return g_doubles.lp ? g_doubles.lp(model, timer) : optimal(model);
}

int solve_mip_search(SolverModel* model, WorkTimer* timer) {
  ++g_doubles.mip_calls;
  return g_doubles.mip ? g_doubles.mip(model, timer) : optimal(model);
}

void solve_mip_report(SolverModel*, WorkTimer*, int) {}

int io_write_file(SolverModel* model, const char* filename) {
  g_doubles.written.emplace_back(filename);
  return g_doubles.write_file ? g_doubles.write_file(model, filename) : 0;
}

int io_write_model_bundle(SolverModel*, const char* base) {
  g_doubles.bundles.emplace_back(base);
  return 0;
}

int iis_dispatch(SolverModel* model) {
  ++g_doubles.iis_calls;
  return g_doubles.iis ? g_doubles.iis(model) : 0;
}
