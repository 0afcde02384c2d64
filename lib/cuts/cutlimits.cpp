// Cut pool limits and tiny-coefficient removal.
#include "cuts/cutlimits.h"

#include <algorithm>
#include <cmath>

#include "mip/tree.h"
#include "model/model.h"
#include "runtime/param.h"

namespace {

constexpr int kRowCutGrowth = param_row("QUOR_PAR_CUTGROWTH");
constexpr int kRowCutNzGrowth = param_row("QUOR_PAR_CUTNZGROWTH");
// Bounds at or beyond this magnitude cannot carry a dropped term.
constexpr double kBoundInfinite = 1e30;
constexpr double kLimitCap = 2e9;

}  // namespace

void cut_pool_limits(const MipState* state, int* row_limit, std::int64_t* nz_limit) {
  const ModelData* d = state->model->Data;
  SolverEnv* env = state->model->Env;
  // The state keeps no root flag of its own: the limits of a search below the root.
  const double rows = d->NumConstrs, nz = static_cast<double>(d->NumNZs);
  double row_factor = 4, row_add = 500, nz_factor = 3, nz_add = 5000;
  if (const double g = param_dbl<kRowCutGrowth>(env); g != 0) row_factor = g, row_add = 0;
  if (const double g = param_dbl<kRowCutNzGrowth>(env); g != 0) nz_factor = g, nz_add = 0;
  *row_limit = static_cast<int>(std::min(rows * row_factor + row_add, kLimitCap));
  *nz_limit = static_cast<std::int64_t>(std::min(nz * nz_factor + nz_add, 1e18));
}

void cut_drop_small_coefs(const double* lb, const double* ub, int* len, double* rhs, int* ind, double* val,
                          double tol) {
  int kept = 0;
  for (int k = 0; k < *len; ++k) {
    const double a = val[k];
    const int j = ind[k];
    if (a != 0 && std::fabs(a) < tol) {
      // a x_j leaves the row at its smallest value over [lb_j, ub_j].
      const double b = a > 0 ? lb[j] : ub[j];
      if (std::fabs(b) < kBoundInfinite) {
        *rhs -= a * b;
        continue;
      }
    }
    if (a == 0) continue;
    ind[kept] = j;
    val[kept] = a;
    ++kept;
  }
  *len = kept;
}
