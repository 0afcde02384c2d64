// Fills the function tables of the lower folders. The tables are written once, under
// std::call_once, before any environment exists, and only read afterwards, so the
// solvers read them without a lock.
#include "solve/hookinit.h"

#include <mutex>

#include "barrier/subsolve.h"
#include "cuts/cut.h"
#include "heuristics/heur.h"
#include "heuristics/improve.h"
#include "mip/mipops.h"
#include "solve/optimize.h"

namespace {

std::once_flag g_installed;

void install() {
  subsolve_ops.solve_model = solve_model;

  mip_ops.cut_separation_pass = cut_separation_pass;
  mip_ops.heur_dispatch_node = heur_dispatch_node;
  mip_ops.heur_run_before_relaxation = heur_run_before_relaxation;
  mip_ops.heur_submit_repaired_vector = heur_submit_repaired_vector;
  mip_ops.improve_solution = improve_solution;
  mip_ops.improve_repair_solution = improve_repair_solution;
}

}  // namespace

void hookinit_install() noexcept { std::call_once(g_installed, install); }
