// Equality-row cancellation: a row U holding all (or all but one) of the columns of an
// equality row E becomes U + lambda E, lambda chosen so that entries of U cancel. The
// feasible set is unchanged because E holds with equality; no record is needed.
//
// Per E: load its columns (shortest first), take the candidate rows from its one or two
// shortest columns, count how many of E's columns each candidate holds, find each
// candidate's multiplier and its hits, accept by the mode's rules, then change the rows.
#include <algorithm>
#include <cmath>

#include "presolve/lpprep.h"
#include "presolve/prepdom.h"
#include "presolve/prepdom_run.h"
#include "presolve/prepmark.h"
#include "presolve/preputil.h"
#include "runtime/param.h"
#include "runtime/sort.h"
#include "runtime/timer.h"

using prepdom::live;

namespace {

// Columns longer than this never supply candidates.
constexpr int kMaxPivotColumnLen = 200;
// Two ratios within this are the same multiplier.
constexpr double kSameRatio = 1e-13;
// Multipliers outside [kMinLambda, kMaxLambda] in magnitude are never used.
constexpr double kMinLambda = 1e-3;
constexpr double kMaxLambda = 1e3;
// An entry smaller than this after the change is deleted.
constexpr double kDropEntry = 1e-10;
// Unit coefficients are recognised within this.
constexpr double kUnitTol = 1e-13;
// Mode 2 allows a wide fill-in once E has this many entries and all but one cancel.
constexpr int kWideEquality = 21;

double ratio_tolerance(SolverEnv* env) {
  static constexpr double kFactor[] = {0.1, 10, 100, 1000};
  const int focus = std::clamp(param_int<param_row("NumericFocus")>(env), 0, 3);
  return kFactor[focus] * param_dbl<param_row("FeasibilityTol")>(env);
}

int cancel(PresolveWork* w, SolverEnv* env, int mode, WorkMeter* meter) {
  const int m = w->num_rows, n = w->num_cols;
  const double tau = ratio_tolerance(env);
  const std::size_t M = static_cast<std::size_t>(std::max(m, 1)), N = static_cast<std::size_t>(std::max(n, 1));
  prepdom::Vec<int> held(env, M, 0);       // E's columns the row holds (this E)
  prepdom::Vec<int> missing(env, M, 0);    // the column lacking + 1; -1 none
  prepdom::Vec<int> cls(env, M, 0);        // class cache
  prepdom::Vec<unsigned char> flagged(env, M, 0);
  prepdom::Vec<double> lambda(env, M, 0.0);
  prepdom::Vec<int> stamp(env, N, 0);      // tick of the last row walk that met the column
  prepdom::Vec<double> ecoef(env, N, 0.0);
  prepdom::Vec<double> uval(env, N, 0.0);
  prepdom::Vec<int> ecols(env), cand(env), accepted(env), changed(env), ucols(env);
  prepdom::Vec<double> keys(env);
  prepdom::Vec<int> is_e(env, N, 0);
  int tick = 0;
  int count = 0;
  const int* list = nullptr;
  prepmark_rows_to_revisit_2(w->marks, w, &count, &list);
  prepdom::PassLimits lim(w, env, meter, prepdom::kBudgetShare * w->work_budget);
  double work = 0;
  int code = 0;
  auto row_class = [&](int r) { return prepdom_row_coefficient_class(w->row_head, w->work_weight, cls.data(), r, nullptr); };
  for (int t = 0; t < count; ++t) {
    if (!lim.go(&code)) break;
    const int E = list[t];
    const int l = w->row_len[E];
    if (w->sense[E] != '=' || l < 2) continue;
    ecols.clear();
    keys.clear();
    for (MatrixNode* e = w->row_head[E]; e; e = e->next_in_row) {
      if (!live(e)) continue;
      ecols.push_back(e->col);
      keys.push_back(-static_cast<double>(w->col_len[e->col]));
      ecoef[static_cast<std::size_t>(e->col)] = e->value;
      is_e[static_cast<std::size_t>(e->col)] = 1;
      work += 6;
    }
    sort_dbl_desc_int(l, keys.data(), ecols.data());  // ascending column length
    auto unload = [&] {
      for (int j : ecols) is_e[static_cast<std::size_t>(j)] = 0, ecoef[static_cast<std::size_t>(j)] = 0;
    };
    if (w->col_len[ecols[0]] > kMaxPivotColumnLen) {
      unload();
      continue;
    }
    const int nmiss =
        (mode == 0 || l == 2 || w->col_len[ecols[1]] > kMaxPivotColumnLen) ? 0 : 1;
    // Candidates from the pivot columns, counted by a walk of their own entries.
    cand.clear();
    double tot_e = 0, tot_u = 0;
    for (int j : ecols) tot_e += w->col_len[j];
    for (int p = 0; p <= nmiss; ++p) {
      for (MatrixNode* e = w->col_head[ecols[static_cast<std::size_t>(p)]]; e; e = e->next_in_col) {
        work += 1;
        if (!live(e)) continue;
        const int U = e->row;
        if (U == E || w->row_len[U] < l - nmiss || held[static_cast<std::size_t>(U)] != 0) continue;
        int h = 0;
        ++tick;
        for (MatrixNode* f = w->row_head[U]; f; f = f->next_in_row) {
          work += 1;
          if (live(f) && is_e[static_cast<std::size_t>(f->col)]) {
            ++h;
            stamp[static_cast<std::size_t>(f->col)] = tick;
          }
        }
        held[static_cast<std::size_t>(U)] = h > 0 ? h : -1;  // -1: seen, holds nothing
        cand.push_back(U);
        if (h >= l - nmiss) tot_u += w->row_len[U];
        if (h == l - 1) {
          for (int j : ecols)
            if (stamp[static_cast<std::size_t>(j)] != tick) missing[static_cast<std::size_t>(U)] = j + 1;
        } else {
          missing[static_cast<std::size_t>(U)] = -1;
        }
      }
    }
    accepted.clear();
    for (int U : cand) {
      const auto u = static_cast<std::size_t>(U);
      const int h_held = held[u];
      if (h_held < l - nmiss) continue;
      const bool fill = missing[u] > 0;
      if (fill && mode <= 1 && w->row_len[U] > l) continue;
      // Multiplier: the smallest ratio in magnitude among the ratio classes.
      // U's entries on E's columns, visited in E's order when E's columns are the
      // shorter walk, else in U's order.
      ucols.clear();
      ++tick;
      for (MatrixNode* f = w->row_head[U]; f; f = f->next_in_row) {
        if (!live(f) || !is_e[static_cast<std::size_t>(f->col)]) continue;
        work += 2;
        ucols.push_back(f->col);
        uval[static_cast<std::size_t>(f->col)] = f->value;
        stamp[static_cast<std::size_t>(f->col)] = tick;
      }
      if (tot_e < tot_u) {
        ucols.clear();
        for (int j : ecols)
          if (stamp[static_cast<std::size_t>(j)] == tick) ucols.push_back(j);
      }
      double lam = 0;
      int hits = 0;
      bool conflict = false, first = true;
      for (int j : ucols) {
        const double rho = -uval[static_cast<std::size_t>(j)] / ecoef[static_cast<std::size_t>(j)];
        if (first) {
          lam = rho, hits = 1, first = false;
        } else if (std::fabs(rho - lam) <= kSameRatio) {
          ++hits;
        } else if (std::fabs(rho - lam) <= tau) {
          conflict = true;
          if (std::fabs(rho) < std::fabs(lam)) lam = rho;
        } else if (std::fabs(rho) < std::fabs(lam)) {
          lam = rho, hits = 1, conflict = false;
        }
      }
      if (conflict) continue;
      const int len_u = w->row_len[U];
      if (fill) {
        if (mode == 1 && len_u - hits > 1) continue;
        if (mode == 2 && len_u - hits > 1 && !(l >= kWideEquality && hits >= l - 1)) continue;
        if (hits == 1) continue;
      }
      if (std::fabs(lam) < kMinLambda || std::fabs(lam) > kMaxLambda) continue;
      const bool at_once = len_u - hits + (fill ? 1 : 0) <= 2 || hits >= l - 1;
      if (!at_once) {
        const int mcol = fill ? missing[u] - 1 : -1;
        if (fill && (!w->vtype || w->vtype[mcol] != 'B')) continue;
        const int cu = row_class(U);
        if (cu & kRowClassUnit) {
          if (!(row_class(E) & kRowClassUnit) || hits != (fill ? l - 1 : l)) continue;
        }
        if (fill) {
          const double em = lam * ecoef[static_cast<std::size_t>(mcol)];
          if ((cu & kRowClassPositive) && !(em > 0)) continue;
          if ((cu & kRowClassNegative) && !(em < 0)) continue;
        }
      }
      lambda[u] = lam;
      w->rhs[U] += lam * w->rhs[E];
      prepmark_mark_row(w->marks, U);
      accepted.push_back(U);
      if (!flagged[u]) flagged[u] = 1, changed.push_back(U);
    }
    if (!accepted.empty()) {
      prepmark_mark_columns_of_row(w->marks, w, E);
      for (int U : accepted) {
        const auto u = static_cast<std::size_t>(U);
        const double lam = lambda[u];
        for (MatrixNode* f = w->row_head[U]; f; f = f->next_in_row) {
          if (!live(f) || !is_e[static_cast<std::size_t>(f->col)]) continue;
          work += 6;
          f->value += lam * ecoef[static_cast<std::size_t>(f->col)];
          if (std::fabs(f->value) < kDropEntry) preputil_delete_entry(w, f);
        }
        if (missing[u] > 0) {
          const int mcol = missing[u] - 1;
          const double v = lam * ecoef[static_cast<std::size_t>(mcol)];
          if (std::fabs(v) > kSameRatio) {
            if (int rc = preputil_add_nonzero(env, w, U, mcol, nullptr, v); rc != 0) {
              code = rc;
              break;
            }
          }
        }
      }
      w->modified_coefs += static_cast<int>(accepted.size());
    }
    for (int U : cand) held[static_cast<std::size_t>(U)] = 0, missing[static_cast<std::size_t>(U)] = 0;
    unload();
    if (code != 0) break;
  }
  for (int U : changed) flagged[static_cast<std::size_t>(U)] = 0;
  if (!changed.empty()) lpprep_recompute_row_activities(w, env, static_cast<int>(changed.size()), changed.data());
  prepwork_add_work(w, work);
  return code;
}

}  // namespace

int prepdom_row_coefficient_class(MatrixNode* const* row_head, double weight, int* cache, int row, WorkTimer* work) {
  if (cache[row] & kRowClassComputed) return cache[row];
  int c = kRowClassComputed | kRowClassUnit | kRowClassPositive | kRowClassNegative;
  double nodes = 0;
  for (const MatrixNode* e = row_head[row]; e; e = e->next_in_row) {
    nodes += 1;
    if (e->col < 0) continue;
    if (std::fabs(std::fabs(e->value) - 1) > kUnitTol) c &= ~kRowClassUnit;
    if (!(e->value > 0)) c &= ~kRowClassPositive;
    if (!(e->value < 0)) c &= ~kRowClassNegative;
  }
  if (work) work->work += 4 * nodes * weight;
  cache[row] = c;
  return c;
}

int prepdom_equality_row_cancellation(PresolveWork* w, SolverEnv* env, int mode, WorkMeter* meter) {
  if (mode < 0 || mode > 3) return 0;
  return prepdom::guarded([&] { return cancel(w, env, mode, meter); });
}
