// Column passes of the main presolve on the entry lists: empty columns fixed at the
// bound their cost prefers, singleton columns fixed by a dual argument on their row,
// and integral columns whose cost outweighs every row they could free.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/prepred.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kUnbounded = 5;
constexpr int kOutOfMemory = 10001;
// Columns whose bounds are closer than this go to the nearly-fixed step.
constexpr double kNearlyFixed = 1e-10;
// Values are integral within this.
constexpr double kIntegralTol = 1e-10;
// Activities and room beyond this are too large for the singleton dual argument.
constexpr double kDualFixLimit = 1e10;
// Costs below this magnitude give the redundancy argument nothing to weigh.
constexpr double kCostMin = 1e-6;
constexpr double kNoPrice = 1e100;

bool integral(const PresolveWork* w, int j) { return w->vtype && w->vtype[j] != 'C'; }
bool whole(double g) { return g - std::floor(g + kIntegralTol) < kIntegralTol; }

}  // namespace

int lpprep_fix_empty_columns(PresolveWork* w, SolverEnv* env) {
  const double ot = param_dbl<param_row("OptimalityTol")>(env);
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  for (int j = 0; j < w->num_cols; ++j) {
    if (w->col_len[j] != 0 || w->col_flags[j] != 0) continue;
    const double c = w->obj[j], l = w->lb[j], u = w->ub[j];
    const bool l_fin = l > -inf, u_fin = u < inf;
    double v;
    if (c > ot || c < -ot) {
      if (!(c > 0 ? l_fin : u_fin)) {
        w->bad_col = j;
        return kUnbounded;
      }
      v = c > 0 ? l : u;
    } else if (c >= 0) {
      v = l_fin ? l : (u_fin ? u : 0.0);
    } else {
      v = u_fin ? u : (l_fin ? l : 0.0);
    }
    if (int rc = preputil_push_fixed_column(env, w, j, v); rc != 0) return rc;
    w->obj_const += c * v;
    w->obj[j] = 0.0;
    w->lb[j] = w->ub[j] = v;
    w->col_len[j] = -1;
  }
  bool fixed = false;
  for (int j = 0; j < w->num_cols; ++j) {
    if (w->col_len[j] <= 0 || !(w->ub[j] < w->lb[j] + kNearlyFixed)) continue;
    if (int rc = prepred_fix_nearly_fixed_column(env, w, j, ft); rc != 0) return rc;
    fixed = fixed || w->col_len[j] <= 0;
  }
  // The nearly-fixed step leaves the gaps of its rows stale.
  if (fixed) lpprep_recompute_row_activities(w, env, 0, nullptr);
  return 0;
}

int lpprep_dual_fix_singleton_columns(PresolveWork* w, SolverEnv* env) {
  if (w->barrier_only || param_int<param_row("DualReductions")>(env) == 0 || w->num_pwl_cols > 0 ||
      w->precrush == 2)
    return 0;
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  int count = 0;
  const int* rows = nullptr;
  prepmark_rows_to_revisit(w->marks, w, &count, &rows);
  EnvBuffer<int> cand;
  EnvBuffer<double> gain, ratio;
  EnvBuffer<int> order;
  double work = 5.0 * count;
  int code = 0;
  for (int t = 0; t < count && code == 0; ++t) {
    const int i = rows[t];
    if (w->row_len[i] < 0) continue;
    for (int sigma : {-1, 1}) {
      if (sigma < 0 && w->sense[i] != '=') continue;
      if (w->row_len[i] < 0) break;
      double R = sigma * w->rhs[i], S = 0;
      int ncand = 0, nother = 0;
      bool all_cont = true, all_int = true, others_int = true;
      auto is_candidate = [&](int k, double g) {
        if (w->col_len[k] != 1 || w->col_flags[k] != 0) return false;
        return !integral(w, k) || std::fabs(std::fabs(g) - 1) <= kIntegralTol;
      };
      for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
        if (n->col < 0) continue;
        work += 5;
        const int k = n->col;
        const double g = sigma * n->value;
        if (is_candidate(k, g)) {
          ++ncand;
          S += g * (g >= 0 ? w->ub[k] : w->lb[k]);
          if (integral(w, k)) all_cont = false;
          else all_int = false;
        } else {
          ++nother;
          R -= g * (g > 0 ? w->lb[k] : w->ub[k]);
          if (!integral(w, k) || !whole(g)) others_int = false;
        }
      }
      if (ncand < 2 || nother < 1 || !(R < kDualFixLimit) || !(S < kDualFixLimit) || !(R + 1e-6 <= S)) continue;
      if (!all_cont && !(all_int && others_int && whole(sigma * w->rhs[i]))) continue;
      if (static_cast<int>(cand.size()) < ncand) {
        if (!cand.alloc_zeroed(env, ncand) || !gain.alloc_zeroed(env, ncand) || !ratio.alloc_zeroed(env, ncand) ||
            !order.alloc_zeroed(env, ncand)) {
          code = kOutOfMemory;
          break;
        }
      }
      int c = 0;
      for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
        if (n->col < 0) continue;
        work += 7;
        const double g = sigma * n->value;
        if (!is_candidate(n->col, g)) continue;
        cand[c] = n->col;
        gain[c] = g;
        ratio[c] = -w->obj[n->col] / g;
        order[c] = c;
        ++c;
      }
      // Ascending ratio; ties by position keep the run deterministic.
      std::stable_sort(order.data(), order.data() + c, [&](int x, int y) { return ratio[x] < ratio[y]; });
      int taken = 0;
      for (; taken < c; ++taken) {
        const int p = order[taken], k = cand[p];
        const double d = std::fabs((w->ub[k] - w->lb[k]) * gain[p]);
        work += 4;
        if (d > kDualFixLimit || S - d < R - 1e-10) break;
        S -= d;
      }
      for (int q = 0; q < taken && code == 0; ++q) {
        const int p = order[q], k = cand[p];
        work += 3;
        code = prepred_fix_column(env, w, k, 1, gain[p] > 0 ? w->lb[k] : w->ub[k], inf);
      }
      if (code != 0) break;
    }
  }
  prepwork_add_work(w, work);
  return code;
}

int lpprep_dual_redundancy_fix(PresolveWork* w, SolverEnv* env) {
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  EnvBuffer<double> price;
  EnvBuffer<int> source;  // the column that sets the price
  if (!price.alloc_zeroed(env, std::max(1, w->num_rows)) || !source.alloc_zeroed(env, std::max(1, w->num_rows)))
    return kOutOfMemory;
  std::fill(price.data(), price.data() + w->num_rows, kNoPrice);
  // The cheapest cost of moving one column far enough that row i cannot bind.
  for (int j = 0; j < w->num_cols; ++j) {
    const double c = w->obj[j];
    if (w->col_len[j] <= 0 || std::fabs(c) < kCostMin || w->col_flags[j] != 0) continue;
    bool ok = true;
    for (const MatrixNode* n = w->col_head[j]; n && ok; n = n->next_in_col) {
      if (n->col < 0) continue;
      ok = w->sense[n->row] != '=' && (n->value > 0) == (c < 0);
    }
    if (!ok) continue;
    for (const MatrixNode* n = w->col_head[j]; n; n = n->next_in_col) {
      if (n->col < 0) continue;
      const int i = n->row;
      const double G = w->row_max_act[i];
      if (w->row_max_inf[i] != 0 || !(G >= ft)) continue;
      double h = G / std::fabs(n->value);
      if (integral(w, j)) h = std::ceil(h - 1e-10);
      if (h <= (w->ub[j] - w->lb[j]) + ft && std::fabs(c) * h < price[i]) {
        price[i] = std::fabs(c) * h;
        source[i] = j;
      }
    }
  }
  for (int j = 0; j < w->num_cols; ++j) {
    const double c = w->obj[j];
    if (!integral(w, j) || w->col_len[j] <= 1 || std::fabs(c) < kCostMin || w->col_flags[j] != 0) continue;
    double S = 0;
    bool ok = true;
    for (const MatrixNode* n = w->col_head[j]; n && ok; n = n->next_in_col) {
      if (n->col < 0) continue;
      const int i = n->row;
      if (w->sense[i] == '=') ok = false;
      else if (c * n->value < 0) {
        // A row priced by the column itself gives no argument for moving it.
        if (price[i] >= kNoPrice || source[i] == j) ok = false;
        else S += price[i];
      }
    }
    if (!ok || S > std::fabs(c) + 1e-10) continue;
    // One unit of the column must cost at least |c|: its bound is integral.
    const double v = c > 0 ? w->lb[j] : w->ub[j];
    if (!(std::fabs(v) < inf) || !whole(v)) continue;
    if (int rc = prepred_fix_column(env, w, j, 1, v, inf); rc != 0) return rc;
  }
  return 0;
}
