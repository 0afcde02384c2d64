/*
 * Solver entries that note each call in one shared object, then run the function a test has put
 * there or, without one, report success. The bundle writer only records its name, and the report
 * entry does nothing.
 */
#include "doubles.h"

#include <mutex>

#include "analysis/standins.h"
#include "io/io.h"
#include "solve/sopt.h"
#include "model/model.h"
#include "quorix_c.h"
#include "solve/standins.h"

namespace {
Doubles g_doubles;
std::mutex g_names_lock;  // guards written and bundles

int optimal(SolverModel* model) {
  model->Status = kStatusOptimal;
  if (model->Stats) model->Stats->ObjVal = 0.0;
  return 0;
}
}  // namespace

Doubles& doubles() { return g_doubles; }
void reset_doubles() {
  // The function slots are plain members outside the lock, so no solve may be running during a
  // reset.
  g_doubles.lp = nullptr;
  g_doubles.mip = nullptr;
  g_doubles.write_file = nullptr;
  g_doubles.iis = nullptr;
  g_doubles.lp_calls = 0;
  g_doubles.mip_calls = 0;
  g_doubles.iis_calls = 0;
  std::lock_guard<std::mutex> g(g_names_lock);
  g_doubles.written.clear();
  g_doubles.bundles.clear();
}

int sopt_lp_optimize(SolverModel* model, WorkTimer* timer) {
  ++g_doubles.lp_calls;
  return g_doubles.lp ? g_doubles.lp(model, timer) : optimal(model);
}

int solve_mip_search(SolverModel* model, WorkTimer* timer) {
  // Counted before the call, so a scripted search sees 1 on its first run and can index its
  // answers by count - 1.
  ++g_doubles.mip_calls;
  return g_doubles.mip ? g_doubles.mip(model, timer) : optimal(model);
}

void solve_mip_report(SolverModel*, WorkTimer*, int) {}

int io_write_file(SolverModel* model, const char* filename) {
  {
    // The lock ends with this block, so a scripted writer may reach the writers again without
    // deadlock. The name stays recorded even if that writer fails.
    std::lock_guard<std::mutex> g(g_names_lock);
    g_doubles.written.emplace_back(filename);
  }
  return g_doubles.write_file ? g_doubles.write_file(model, filename) : 0;
}

int io_write_model_bundle(SolverModel*, const char* base) {
  std::lock_guard<std::mutex> g(g_names_lock);
  g_doubles.bundles.emplace_back(base);
  return 0;
}

int iis_dispatch(SolverModel* model) {
  ++g_doubles.iis_calls;
  return g_doubles.iis ? g_doubles.iis(model) : 0;
}
