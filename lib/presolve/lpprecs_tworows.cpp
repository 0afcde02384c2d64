// Two-row passes of the LP presolve on the compressed form: a row shown redundant (or
// infeasible) by another row over the columns they share, through the exact two-row
// kernel; and dual row removal, where a column's cost decides which of its rows can
// never bind.
#include <algorithm>
#include <cmath>
#include <vector>

#include "presolve/lpprecs.h"
#include "presolve/preptworows.h"
#include "presolve/prepmark.h"
#include "presolve/preputil_ops.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kInfeasible = 3;
// A row with a smaller coefficient is not used to constrain others.
constexpr double kBaseCoefFloor = 1e-6;
// Kernel results beyond this magnitude say nothing.
constexpr double kNoResult = 5e99;
// Infeasibility and skip margins in FeasibilityTol.
constexpr double kMarginFactor = 100.0;
// A partner whose maximum stays below its rhs by this is never violated.
constexpr double kRedundantSlack = 1e-10;
// Progress and limits are checked every this many work units.
constexpr double kPollWork = 1e7;
// The pass stops after this share of the presolve's work budget.
constexpr double kBudgetShare = 0.2;

}  // namespace

int lpprecs_two_row_bounds(PresolveWork* w, SolverEnv* env, int mode) {
  if (!w->compressed_only) return 0;
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const double tol = kMarginFactor * ft;
  const int m = w->num_rows, n = w->num_cols;
  int cap;
  if (mode == 1) cap = m > 256 ? static_cast<int>(2.0 * std::sqrt(static_cast<double>(m))) : 32;
  else cap = static_cast<int>(2.0 * std::sqrt(static_cast<double>(w->compressed_entries))) + 32;
  int nlist = 0;
  const int* list = nullptr;
  prepmark_rows_to_revisit_3(w->marks, w, &nlist, &list);
  std::int64_t longest = 1;
  for (int t = 0; t < nlist; ++t) {
    const int r = list[t];
    if (w->row_len[r] <= 1) continue;
    std::int64_t sum = 0;
    lpprecs_for_row(w, r, [&](std::int64_t, int k, double) { sum += std::max(0, w->col_len[k]); });
    longest = std::max(longest, sum);
  }
  EnvBuffer<int> counter, partners, idx, sidx;
  EnvBuffer<double> base, cs, cr, sc, sd, weight, ratio;
  const std::size_t L = static_cast<std::size_t>(longest) + 1;
  if (!counter.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !partners.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !base.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !idx.alloc_zeroed(env, L) ||
      !sidx.alloc_zeroed(env, L) || !cs.alloc_zeroed(env, L) || !cr.alloc_zeroed(env, L) ||
      !sc.alloc_zeroed(env, L) || !sd.alloc_zeroed(env, L) || !weight.alloc_zeroed(env, L) ||
      !ratio.alloc_zeroed(env, L))
    return kOutOfMemory;
  const double weightf = w->work_weight;
  auto charge = [&](double units) { lpprecs_charge(w, units * weightf); };
  charge(5.0 * nlist * static_cast<double>(w->compressed_entries) / (m + 1.0));
  const double start = w->work_counter ? w->work_counter->work : 0.0;
  double last_check = start;
  int removed = 0;
  int code = 0;
  const int f = static_cast<int>(L) - 1;
  for (int t = 0; t < nlist && code == 0; ++t) {
    const int r = list[t];
    if (w->work_counter) {
      const double now = w->work_counter->work;
      if (now - last_check > kPollWork) {
        last_check = now;
        if ((code = preputil_progress_log(env, w)) != 0) break;
        if ((code = preputil_check_limits(env, w)) != 0) break;
      }
      if (w->pass_limit < 0 || now - start > kBudgetShare * w->work_budget) break;
    }
    if (w->row_len[r] <= 1) continue;
    // Compact r to its live entries.
    std::int64_t at = w->crow_start[r];
    bool small = false;
    for (std::int64_t q = w->crow_start[r]; q < w->crow_start[r] + std::max(0, w->crow_len[r]); ++q) {
      const int k = w->crow_col[q];
      if (k < 0 || w->col_len[k] < 0) continue;
      if (std::fabs(w->crow_val[q]) < kBaseCoefFloor) small = true;
      w->crow_col[at] = k;
      w->crow_val[at++] = w->crow_val[q];
    }
    charge(3.0 * std::max(0, w->crow_len[r]));
    w->crow_len[r] = static_cast<int>(at - w->crow_start[r]);
    if (small) continue;
    // Candidate partners through r's short columns.
    int np = 0;
    double scan = 0;
    lpprecs_for_row(w, r, [&](std::int64_t, int k, double a) {
      base[static_cast<std::size_t>(k)] = a;
      if (w->col_len[k] > cap) return;
      lpprecs_for_col(w, k, [&](std::int64_t, int s, double) {
        scan += 1;
        if (s == r || w->row_len[s] <= 1) return;
        if (counter[static_cast<std::size_t>(s)]++ == 0) partners[static_cast<std::size_t>(np++)] = s;
      });
    });
    charge(3.0 * (scan + w->row_len[r]));
    for (int p = 0; p < np && code == 0; ++p) {
      const int s = partners[static_cast<std::size_t>(p)];
      const int shared = counter[static_cast<std::size_t>(s)];
      counter[static_cast<std::size_t>(s)] = 0;
      if (w->row_len[s] <= 1 || 2 * shared < std::min(w->row_len[r], w->row_len[s])) continue;
      TwoRowRange rs, ss;
      int cnt = 0;
      lpprecs_for_row(w, s, [&](std::int64_t, int k, double a) {
        const double b = base[static_cast<std::size_t>(k)];
        if (b == 0) return;
        idx[static_cast<std::size_t>(cnt)] = k;
        cs[static_cast<std::size_t>(cnt)] = a;
        cr[static_cast<std::size_t>(cnt++)] = b;
        rs.add(b, w->lb[k], w->ub[k], inf);
        ss.add(a, w->lb[k], w->ub[k], inf);
      });
      charge(10.0 * std::max(0, w->crow_len[s]));
      if (cnt < 2) continue;
      bool gone = false;
      // Tests s over its shared part under the constraint sum d x >= beta.
      auto attempt = [&](const double* d, double beta) {
        double hi = 0, lo = 0;
        preptworows_two_row_kernel(w, cnt, cs.data(), d, idx.data(), w->lb, w->ub, weight.data(), beta, inf,
                                   ratio.data(), f, &hi, &lo);
        if (!(hi >= -kNoResult && lo <= kNoResult)) return;
        const bool max_ok = w->row_max_inf[s] == ss.nmax;
        const bool min_ok = w->row_min_inf[s] == ss.nmin;
        const double top = hi + w->row_max_act[s] - ss.max;
        const double bottom = lo + w->row_min_act[s] - ss.min;
        if ((w->sense[s] == '=' && max_ok && top < -tol) || (min_ok && bottom > tol)) {
          w->bad_row = s;
          w->bad_row2 = r;
          code = kInfeasible;
          return;
        }
        if (w->sense[s] != '=' && max_ok && top < kRedundantSlack) {
          charge(5.0 * std::max(0, w->row_len[s]));
          for (std::int64_t q = w->crow_start[s]; q < w->crow_start[s] + std::max(0, w->crow_len[s]); ++q) {
            const int k = w->crow_col[q];
            if (k < 0 || w->col_len[k] < 0) continue;
            w->crow_col[q] = -1;
            --w->col_len[k];
            prepmark_mark_column(w->marks, k);
          }
          w->row_len[s] = -2;
          w->crow_len[s] = 0;
          ++removed;
          gone = true;
        }
      };
      if (w->row_min_inf[r] == rs.nmin) {
        const double beta = w->row_min_act[r] - rs.min;
        const bool plain = rs.nmax == 0 && rs.nmin == 0;
        if (!(plain && rs.max - rs.min < -w->row_min_act[r] + tol)) {
          for (int k = 0; k < cnt; ++k) sd[static_cast<std::size_t>(k)] = -cr[static_cast<std::size_t>(k)];
          attempt(sd.data(), beta);
        }
      }
      if (code == 0 && !gone && w->sense[r] == '=' && w->row_max_inf[r] == rs.nmax) {
        const double beta = rs.max - w->row_max_act[r];
        const bool plain = rs.nmax == 0 && rs.nmin == 0;
        charge(2.0 * cnt);
        if (!(plain && beta - tol < rs.min)) attempt(cr.data(), beta);
      }
    }
    for (int p = 0; p < np; ++p) counter[static_cast<std::size_t>(partners[static_cast<std::size_t>(p)])] = 0;
    lpprecs_for_row(w, r, [&](std::int64_t, int k, double) { base[static_cast<std::size_t>(k)] = 0; });
    // Entries on columns removed meanwhile: clear what the live walk no longer meets.
    for (std::int64_t q = w->crow_start[r]; q < w->crow_start[r] + std::max(0, w->crow_len[r]); ++q)
      if (w->crow_col[q] >= 0) base[static_cast<std::size_t>(w->crow_col[q])] = 0;
  }
  w->removed_rows += removed;
  return code;
}

namespace {

// Coefficients at or below this magnitude are treated as zero.
constexpr double kZeroCoef = 1e-13;
// A column must have at least this range between its implied bounds.
constexpr double kMinRange = 1e-6;
// Cost below this magnitude counts as none.
constexpr double kNoCost = 1e-10;
constexpr double kPointSlack = 1e-10;
// Costs beyond this many OptimalityTol decide a column's side.
constexpr double kCostFactor = 1000.0;

// Removes row r as dual row removal does (length -1); its columns are marked and
// shortened.
void drop_row_dual(PresolveWork* w, int r, int code) {
  double work = 0;
  for (std::int64_t q = w->crow_start[r]; q < w->crow_start[r] + std::max(0, w->crow_len[r]); ++q) {
    work += 4;
    const int k = w->crow_col[q];
    if (k < 0 || w->col_len[k] < 0) continue;
    w->crow_col[q] = -1;
    --w->col_len[k];
    prepmark_mark_column(w->marks, k);
  }
  w->row_len[r] = code;
  lpprecs_charge(w, work);
}

}  // namespace

int lpprecs_dual_row_removal(SolverEnv* env, PresolveWork* w) {
  if (!w->compressed_only) return 0;
  const double ot = param_dbl<param_row("OptimalityTol")>(env);
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const double T = kCostFactor * ot;
  const int m = w->num_rows;
  EnvBuffer<int> nmax, done;
  EnvBuffer<double> gmax;
  if (!nmax.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !done.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !gmax.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
    return kOutOfMemory;
  int ncols = 0, nrows = 0;
  const int *cols = nullptr, *rows = nullptr;
  prepmark_changed_columns(w->marks, &ncols, &cols);
  prepmark_rows_to_revisit(w->marks, w, &nrows, &rows);
  double* lo = w->dim.dbl_a;
  double* up = w->dim.dbl_b;
  int changes = 0;
  if (int rc = lpprecs_implied_bounds_from_rows(w, env, rows, nrows, lo, up, &changes); rc != 0) return rc;
  // Max gap and count of a row over the scratch bounds, computed on first need.
  auto row_max = [&](int r, int* count) {
    if (!done[static_cast<std::size_t>(r)]) {
      RowGaps g;
      lpprecs_row_activity_with_bounds(w, r, lo, up, w->rhs[r], inf, &g);
      nmax[static_cast<std::size_t>(r)] = g.nmax;
      gmax[static_cast<std::size_t>(r)] = g.gmax;
      done[static_cast<std::size_t>(r)] = 1;
    }
    *count = nmax[static_cast<std::size_t>(r)];
    return gmax[static_cast<std::size_t>(r)];
  };
  int removed = 0;
  for (int t = 0; t < ncols; ++t) {
    const int j = cols[t];
    if (w->col_len[j] <= 0 || w->col_flags[j] != 0) continue;
    const double L = lo[j], U = up[j], c = w->obj[j];
    if (!(U - L >= kMinRange)) continue;
    double B = L, E = U;
    bool eq = false;
    lpprecs_for_col(w, j, [&](std::int64_t, int r, double a) {
      if (w->sense[r] == '=') eq = true;
      int cnt = 0;
      const double g = row_max(r, &cnt);
      if (a > kZeroCoef) E = cnt == 0 ? std::min(E, U - g / a) : -inf;
      else if (a < -kZeroCoef) B = cnt == 0 ? std::max(B, L - g / a) : inf;
    });
    lpprecs_charge(w, 10.0 + 10.0 * std::max(0, w->ccol_len[j]));
    if (eq) continue;
    // The point C of a row: beyond it (below for a > 0, above for a < 0) it never binds.
    auto point = [&](int r, double a, int* cnt) {
      const double g = row_max(r, cnt);
      return a > 0 ? U - g / a : L - g / a;
    };
    if (c > T && B <= U - kMinRange) {
      lpprecs_for_col(w, j, [&](std::int64_t, int r, double a) {
        int cnt = 0;
        if (a > kZeroCoef && B < point(r, a, &cnt) + kPointSlack && cnt == 0) {
          lpprecs_remove_row(w, r);
          ++removed;
        }
      });
    } else if (c < -T && E >= L + kMinRange) {
      lpprecs_for_col(w, j, [&](std::int64_t, int r, double a) {
        int cnt = 0;
        if (a < -kZeroCoef && point(r, a, &cnt) - kPointSlack < E && cnt == 0) {
          lpprecs_remove_row(w, r);
          ++removed;
        }
      });
    } else if (std::fabs(c) < kNoCost && L + kNoCost < B && E < U - kNoCost && B <= E + kNoCost) {
      // A cost-free column with an interior interval: the rows on one side never bind
      // and go; the column leaves with the others, its value rebuilt from them.
      const double s = c < 0 ? 1.0 : -1.0;
      lpprecs_for_col(w, j, [&](std::int64_t, int r, double a) {
        if (s * a > 0) {
          drop_row_dual(w, r, -1);
          ++removed;
        }
      });
      lpprecs_charge(w, 3.0 * std::max(0, w->ccol_len[j]));
      const int before = w->removed_rows;
      if (int rc = c < 0 ? lpprecs_push_row_defined_value(env, w, j, 1, w->lb[j])
                         : lpprecs_push_row_defined_value(env, w, j, 0, w->ub[j]);
          rc != 0) {
        w->removed_rows += removed;
        return rc;
      }
      (void)before;
      lpprecs_for_col(w, j, [&](std::int64_t q, int r, double) {
        drop_row_dual(w, r, -1);
        w->ccol_row[q] = -1;
      });
      lpprecs_charge(w, 4.0 * std::max(0, w->ccol_len[j]));
      w->ccol_len[j] = -1;
      w->col_len[j] = -2;
    }
    lpprecs_charge(w, 5.0 * std::max(0, w->ccol_len[j]));
  }
  w->removed_rows += removed;
  return 0;
}
