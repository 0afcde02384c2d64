// Fills the function tables of the lower folders. The tables are written once, under
// std::call_once, before any environment exists, and only read afterwards, so the
// solvers read them without a lock.
#include "solve/hookinit.h"

#include <mutex>

#include "lp/lpops.h"
#include "lp/lpquality.h"
#include "lp/lpsol.h"
#include "presolve/dependrow.h"
#include "simplex/dependrow_engine.h"
#include "simplex/simplexops.h"
#include "solve/concurrent.h"
#include "solve/sopt.h"

namespace {

std::once_flag g_installed;

void install() {
  simplex_lp_ops = {lpsol_get_x_slack, lpsol_get_basis, lpquality_compute};
  dependrow_presolve_ops = {dependrow_presolve_poll};
  lp_solve_ops = {sopt_lp_optimize, sopt_lp_presolve, concurrent_cleanup_solve};
}

}  // namespace

void hookinit_install() noexcept { std::call_once(g_installed, install); }
