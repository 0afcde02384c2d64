// The cut pool limits and the cut row utilities (see cut_shared.h).
#include "mip/cut_shared.h"

#include <algorithm>
#include <cmath>

#include "mip/tree.h"
#include "model/model.h"
#include "runtime/param.h"

namespace {

// Sizes the cut pool from the model's row and nonzero counts and does the arithmetic on single '<'
// rows. Dropping a term follows one rule: its smallest possible value goes to the right-hand side,
// so the row can only get weaker and stays valid.
constexpr int kRowCutGrowth = param_row("QUOR_PAR_CUTGROWTH");
constexpr int kRowCutNzGrowth = param_row("QUOR_PAR_CUTNZGROWTH");

}  // namespace

void cut_pool_limits(const MipState* state, int* row_limit, std::int64_t* nz_limit) {
  const SolverEnv* env = state->model->Env;
  const ModelData* d = state->model->Data;
  const double R = d->NumConstrs;
  const double Z = static_cast<double>(d->NumNZs);
  const double g1 = param_dbl<kRowCutGrowth>(env);
  const double g2 = param_dbl<kRowCutNzGrowth>(env);
  const bool restarted = tree_root_state(state)->restart_count > 0;
  // The fixed part gives small models room too: 100 rows allow 900 cut rows, or 1800 after a
  // restart. A nonzero parameter replaces the whole formula, restart included.
  const double rows = g1 != 0.0 ? R * g1 : (restarted ? R * 8 + 1000 : R * 4 + 500);
  const double nz = g2 != 0.0 ? Z * g2 : (restarted ? Z * 6 + 20000 : Z * 3 + 5000);
  *row_limit = static_cast<int>(std::min(rows, 2147483647.0));
  *nz_limit = static_cast<std::int64_t>(std::min(nz, 9.2e18));
}

bool cut_row_violation(int n, const int* ind, const double* val, char sense, const double* lb, const double* ub,
                       const double* x, double rhs, double rel_tol, double term_tol) {
  double activity = 0.0;
  int free_terms = 0;
  double largest = 0.0;
  for (int k = 0; k < n; ++k) {
    const int j = ind[k];
    const double a = val[k];
    activity += a * x[j];
    const bool is_free = (a > 0 && x[j] > lb[j] + 1e-6) || (a < 0 && x[j] < ub[j] - 1e-6);
    if (is_free) {
      ++free_terms;
      largest = std::max(largest, std::fabs(a));
    }
  }
  double violation = activity - rhs;
  if (sense == '=' && violation < 0) violation = -violation;
  // With free coefficients 2 and 5, rel_tol 0.01 and term_tol 0.02, the violation must reach both
  // 0.05 and 0.02 * 5 * 2 = 0.2.
  return violation >= rel_tol * largest && violation >= term_tol * largest * free_terms;
}

// For 3x + y <= 10 with x in [2, 5] the result is y <= 4. On failure *rhs is untouched.
bool cut_move_term_to_rhs(double c, double lb, double ub, double* rhs) {
  if (c == 0.0) return true;
  const double bound = c > 0 ? lb : ub;
  if (bound <= -1e30 || bound >= 1e30) return false;
  *rhs -= c * bound;
  return true;
}

void cut_drop_small_coefs(const double* lb, const double* ub, int* n, double* rhs, int* ind, double* val,
                          double threshold) {
  int kept = 0;
  // Collected in a local copy, so *rhs changes only together with *n.
  double r = *rhs;
  for (int k = 0; k < *n; ++k) {
    const int j = ind[k];
    const double c = val[k];
    if (std::fabs(c) < threshold) {
      if (!cut_move_term_to_rhs(c, lb[j], ub[j], &r)) {
        *n = 0;
        *rhs = 0.0;
        return;
      }
      continue;
    }
    ind[kept] = j;
    val[kept] = c;
    ++kept;
  }
  *n = kept;
  *rhs = r;
}

double cut_int_lower(double l) { return std::ceil(l - 1e-9); }
double cut_int_upper(double u) { return std::floor(u + 1e-9); }
