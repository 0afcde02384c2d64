// Fills the function tables of the lower folders. The tables are written once, under
// std::call_once, before any environment exists, and only read afterwards, so the
// solvers read them without a lock.
#include "solve/hookinit.h"

#include <mutex>

#include "barrier/barqp.h"
#include "barrier/qcpconvert.h"
#include "barrier/subsolve.h"
#include "cuts/cut.h"
#include "heuristics/heur.h"
#include "heuristics/improve.h"
#include "mip/mipops.h"
#include "mip/tree.h"
#include "presolve/prepops.h"
#include "solve/optimize.h"

namespace {

std::once_flag g_installed;

const MipState* root_of(const void* state) {
  const auto* s = static_cast<const MipState*>(state);
  return s->root ? s->root : s;
}

void install() {
  subsolve_ops.solve_model = solve_model;

  mip_ops.cut_separation_pass = cut_separation_pass;
  mip_ops.heur_dispatch_node = heur_dispatch_node;
  mip_ops.heur_run_before_relaxation = heur_run_before_relaxation;
  mip_ops.heur_submit_repaired_vector = heur_submit_repaired_vector;
  mip_ops.improve_solution = improve_solution;
  mip_ops.improve_repair_solution = improve_repair_solution;

  prep_ops.check_objective_psd = [](SolverModel* model, int binary_aware, int* changed, WorkTimer* timer) {
    return barqp_check_objective_psd(model, binary_aware, nullptr, nullptr, nullptr, nullptr, nullptr, changed, timer);
  };
  prep_ops.qcpconvert_to_cones = qcpconvert_to_cones;
  prep_ops.restart_count = [](const void* state) { return root_of(state)->restart_count; };
  prep_ops.search_status = [](const void* state) { return static_cast<const MipState*>(state)->status; };
  prep_ops.solution_reduction = [](const void* state) {
    return static_cast<const MipState*>(state)->cut.solution_reduction;
  };
  prep_ops.summed_work = [](const void* state) { return root_of(state)->summed_work; };
  prep_ops.symmtrans_mark = [](void* state) {
    auto* s = static_cast<MipState*>(state);
    return &(s->root ? s->root : s)->symmtrans_mark;
  };
}

}  // namespace

void hookinit_install() noexcept { std::call_once(g_installed, install); }
