// The aggregator: columns whose bounds the rows already imply (implied free columns)
// are eliminated through one of their equality rows, x_c = (rhs - sum a_k x_k) / a,
// choosing the shortest acceptable row within the fill limit AggFill. In the LP
// presolve a column of a two-entry equality that is not implied free first hands its
// bounds to the other column of the row (type-6 record) and is eliminated after that.
// Free columns of inequality rows become the slack of one of their rows (types 2, 10).
// In the main presolve a fresh round ends with the integral columns' bounds rounded
// inward to what propagation over every row implies.
//
// Every elimination happens on the current model: the implied-free test is made right
// before it, on gaps kept fresh for the rows each substitution touched, so no bound a
// test relied on was dropped by an earlier elimination.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/prepred.h"
#include "presolve/preputil.h"
#include "presolve/preputil_ops.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kOutOfMemory = 10001;
// Pivot entries below this magnitude are never used.
constexpr double kPivotMin = 1e-6;
// A bound counts as implied when the rows imply it within this.
constexpr double kImpliedTol = 1e-9;
// A transferred bound is stored when it tightens by more than this.
constexpr double kMoveTol = 1e-10;
// Columns with a finite bound beyond this do not hand their bounds over.
constexpr double kTransferBound = 1e8;
// Pair aggregation: zero right-hand sides, matching coefficients and lower bounds 0
// within kPairTol; coefficients and their ratio within [kPairCoefMin, kPairCoefMax].
constexpr double kPairTol = 1e-10;
constexpr double kPairCoefMin = 1e-6;
constexpr double kPairCoefMax = 1e6;
// Integral quotients within this.
constexpr double kIntegralTol = 1e-10;

bool integral_value(double q) { return std::fabs(q - std::round(q)) < kIntegralTol; }

struct Aggregator {
  PresolveWork* w;
  SolverEnv* env;
  double inf, ft, zero, limit, d;
  int fill;
  bool lp;  // the LP presolve: bound transfer through two-entry rows with records
  MatrixNode** pos;  // per column: its node in the scattered row
  int* touched;      // rows whose gaps are recomputed after a substitution
  unsigned char* in_touched;
  int ntouched;
  int eliminated;
  int slacks;  // free columns made slacks
  double ot;
  double* rowval;          // per row: a column's entry while a merge test runs
  unsigned char* rowhas;   // per row: rowval is set
  MatrixNode** rowpos;     // per row: the kept column's node while a column is folded in
  bool reclaimed;  // the free list was reclaimed since the last elimination

  bool is_integral(int j) const { return w->vtype && w->vtype[j] != 'C'; }

  double row_max_abs(int r) const {
    double m = 0;
    for (const MatrixNode* n = w->row_head[r]; n; n = n->next_in_row)
      if (n->col >= 0) m = std::max(m, std::fabs(n->value));
    return m;
  }

  // An integral column stays integral through the row only when every other column of
  // the row is integral and the row over the pivot has integral data.
  bool keeps_integrality(int c, int r, double a) const {
    if (!integral_value(w->rhs[r] / a)) return false;
    for (const MatrixNode* n = w->row_head[r]; n; n = n->next_in_row) {
      if (n->col < 0 || n->col == c) continue;
      if (!is_integral(n->col) || !integral_value(n->value / a)) return false;
    }
    return true;
  }

  // The substitution factors |a_k / a| keep every other column's scale range in [1/T, T].
  bool scales_ok(int c, int r, double a) const {
    for (const MatrixNode* n = w->row_head[r]; n; n = n->next_in_row) {
      if (n->col < 0 || n->col == c) continue;
      const double f = std::fabs(n->value / a);
      if (std::min(w->col_min_scale[n->col], f * w->col_min_scale[c]) < 1.0 / limit) return false;
      if (std::max(w->col_max_scale[n->col], f * w->col_max_scale[c]) > limit) return false;
    }
    return true;
  }

  bool implied_free(int c) {
    const double l = w->lb[c], u = w->ub[c];
    if (l <= -inf && u >= inf) return true;
    double il = -inf, iu = inf;
    prepred_implied_column_bounds(w, c, 1, 0, -1, inf, 0.0, &il, &iu);
    return (l <= -inf || il >= l - kImpliedTol) && (u >= inf || iu <= u + kImpliedTol);
  }

  // Enough free nodes for the worst-case fill, after one reclaim of deleted entries.
  bool nodes_available(std::int64_t need) {
    if (w->free_count >= need) return true;
    if (reclaimed) return false;
    lpprep_purge_deleted_entries(w);
    reclaimed = true;
    return w->free_count >= need;
  }

  void touch(int i) {
    if (in_touched[i]) return;
    in_touched[i] = 1;
    touched[ntouched++] = i;
  }

  void refresh_touched() {
    lpprep_recompute_row_activities(w, env, ntouched, touched);
    for (int k = 0; k < ntouched; ++k) in_touched[touched[k]] = 0;
    ntouched = 0;
  }

  // Row i += f x row r (the pivot entry of r already deleted); cancellation below the
  // zero tolerance deletes the entry.
  int add_row(int i, int r, double f) {
    double work = 0;
    for (MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      work += 3;
      if (n->col >= 0) pos[n->col] = n;
    }
    for (const MatrixNode* n = w->row_head[r]; n; n = n->next_in_row) {
      work += 10;
      if (n->col < 0) continue;
      const int k = n->col;
      const double delta = f * n->value;
      if (MatrixNode* q = pos[k]) {
        const double v = q->value + delta;
        if (std::fabs(v) <= zero * std::max(1.0, 10.0 * std::max(std::fabs(delta), std::fabs(q->value)))) {
          preputil_delete_entry(w, q);
          prepmark_mark_column(w->marks, k);
        } else {
          q->value = v;
        }
      } else if (std::fabs(delta) >= zero) {
        // The free list was checked to hold the worst-case fill: this never allocates.
        if (int rc = preputil_add_nonzero(env, w, i, k, nullptr, delta); rc != 0) return rc;
        prepmark_mark_column(w->marks, k);
      }
    }
    // A cancelled entry's node is marked deleted and no longer names its column, so the
    // scatter is cleared through the pivot row's columns too: a stale slot would take the
    // next row's fill into a deleted node and lose it. Nodes added at the head were never
    // scattered; clearing them too is harmless.
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row)
      if (n->col >= 0) pos[n->col] = nullptr;
    for (const MatrixNode* n = w->row_head[r]; n; n = n->next_in_row)
      if (n->col >= 0) pos[n->col] = nullptr;
    prepwork_add_work(w, work);
    return 0;
  }

  // Eliminates column c through '=' row r with pivot node p.
  int eliminate(int c, int r, MatrixNode* p) {
    const double a = p->value;
    const double rhs = w->rhs[r];
    preputil_delete_entry(w, p);
    if (int rc = preputil_push_column_substitution(env, w, 0, c, r, w->row_head[r], w->row_len[r], rhs / a, a);
        rc != 0) {
      p->col = c;  // the column stays as it was
      ++w->col_len[c];
      ++w->row_len[r];
      return rc;
    }
    // Objective: c_c x_c = c_c rhs / a - sum c_c a_k / a x_k.
    const double cc = w->obj[c];
    if (cc != 0) {
      w->obj_const += cc * rhs / a;
      for (const MatrixNode* n = w->row_head[r]; n; n = n->next_in_row)
        if (n->col >= 0) w->obj[n->col] -= cc * n->value / a;
      w->obj[c] = 0;
    }
    for (MatrixNode* n = w->col_head[c]; n; n = n->next_in_col) {
      if (n->col < 0) continue;
      const int i = n->row;
      const double f = -n->value / a;
      w->rhs[i] += f * rhs;
      preputil_delete_entry(w, n);
      if (int rc = add_row(i, r, f); rc != 0) return rc;
      touch(i);
      prepmark_mark_row(w->marks, i);
    }
    for (MatrixNode* n = w->row_head[r]; n; n = n->next_in_row) {
      if (n->col < 0) continue;
      prepmark_mark_column(w->marks, n->col);
      preputil_delete_entry(w, n);
    }
    w->row_len[r] = -3;
    w->col_len[c] = -3 - r;
    reclaimed = false;
    ++eliminated;
    refresh_touched();
    return 0;
  }

  // Two-entry equality a x_c + b x_k = rhs: c's bounds move onto k so that c becomes
  // implied free. 0, 3 (k's bounds cross; bad_col) or 10001.
  int transfer_bounds(int c, int r, double a, int* ok) {
    *ok = 0;
    const MatrixNode* other = nullptr;
    for (const MatrixNode* n = w->row_head[r]; n; n = n->next_in_row)
      if (n->col >= 0 && n->col != c) other = n;
    if (!other) return 0;
    const int k = other->col;
    const double b = other->value;
    if (w->col_flags[k] != 0 || std::fabs(b) < kPivotMin || is_integral(k) || is_integral(c)) return 0;
    const double l = w->lb[c], u = w->ub[c];
    if ((l > -inf && std::fabs(l) > kTransferBound) || (u < inf && std::fabs(u) > kTransferBound)) return 0;
    const double rhs = w->rhs[r];
    double nl = w->lb[k], nu = w->ub[k];
    int flags = 0;
    // x_k = (rhs - a x_c) / b falls as x_c rises when a / b > 0.
    const bool falling = a / b > 0;
    auto lower = [&](double v) {
      if (v > nl + kMoveTol) {
        nl = v;
        flags |= 1;
      }
    };
    auto upper = [&](double v) {
      if (v < nu - kMoveTol) {
        nu = v;
        flags |= 2;
      }
    };
    auto move = [&](bool up, double v) {
      if (up) upper(v);
      else lower(v);
    };
    if (l > -inf) move(falling, (rhs - a * l) / b);
    if (u < inf) move(!falling, (rhs - a * u) / b);
    if (nl > nu) {
      if (nl > nu + ft) {
        w->bad_col = k;
        return 3;
      }
      const double mid = 0.5 * (nl + nu);
      nl = nu = mid;
    }
    if (flags) {
      if (int rc = preputil_push_record_6(env, w, flags, c, k, r, rhs, a, b); rc != 0) return rc;
      prepred_update_activities(w, k, w->lb[k], w->ub[k], nl, nu, inf);
      w->lb[k] = nl;
      w->ub[k] = nu;
      ++w->tightened_bounds;
      prepmark_mark_column(w->marks, k);
    }
    *ok = 1;
    return 0;
  }

  // A free continuous column whose rows are all '<' becomes the slack of its shortest
  // acceptable row r: with x_j = (rhs_r - sum a_rk x_k - s) / a and s >= 0 in x_j's
  // place, row r leaves and j's other rows take r's entries. Postsolve gets x_j back
  // from the type-2 record (which lists s under j's own index) and s from record 10.
  int slack_column(int j) {
    const int n = w->col_len[j];
    if (n <= 0 || w->col_flags[j] != 0 || is_integral(j) || w->lb[j] > -inf || w->ub[j] < inf) return 0;
    double cmax = 0;
    for (const MatrixNode* q = w->col_head[j]; q; q = q->next_in_col) {
      if (q->col < 0) continue;
      if (w->sense[q->row] == '=') return 0;
      cmax = std::max(cmax, std::fabs(q->value));
    }
    MatrixNode* best = nullptr;
    int blen = w->num_cols + 1;
    for (MatrixNode* q = w->col_head[j]; q; q = q->next_in_col) {
      if (q->col < 0) continue;
      const int k = w->row_len[q->row];
      const double aa = std::fabs(q->value);
      const bool take = (k < blen && aa > d * cmax) || (best && k == blen && aa > std::fabs(best->value));
      if (!take || !scales_ok(j, q->row, q->value)) continue;
      best = q;
      blen = k;
    }
    prepwork_add_work(w, 7.0 * n);
    if (!best) return 0;
    if (static_cast<double>(fill) < static_cast<double>(blen - 1) * (n - 2)) return 0;
    // (B - 1)(n - 1) new entries at most: within B + n + F + 1 by the test above.
    if (!nodes_available(static_cast<std::int64_t>(blen) + n + fill + 2)) return 0;
    const int r = best->row;
    const double a = best->value, rhs = w->rhs[r];
    best->value = 1.0;
    if (int rc = preputil_push_column_substitution(env, w, 0, j, r, w->row_head[r], w->row_len[r], rhs / a, a);
        rc != 0) {
      best->value = a;
      return rc;
    }
    --w->removed_cols;  // j stays, as the slack
    if (int rc = preputil_push_record_10(env, w, r, j); rc != 0) return rc;
    w->col_min_scale[j] = w->col_max_scale[j] = 1.0;
    w->lb[j] = 0.0;
    w->ub[j] = inf;
    preputil_delete_entry(w, best);
    const double cj = w->obj[j];
    if (cj != 0) {
      w->obj_const += cj * rhs / a;
      for (const MatrixNode* q = w->row_head[r]; q; q = q->next_in_row)
        if (q->col >= 0) w->obj[q->col] -= cj * q->value / a;
      w->obj[j] = -cj / a;
    }
    for (MatrixNode* q = w->col_head[j]; q; q = q->next_in_col) {
      if (q->col < 0) continue;
      const int i = q->row;
      const double old = q->value, f = -old / a;
      if (int rc = add_row(i, r, f); rc != 0) return rc;
      w->rhs[i] += f * rhs;
      if (std::fabs(f) <= zero * std::max(1.0, 10.0 * std::fabs(old))) preputil_delete_entry(w, q);
      else q->value = f;
      touch(i);
      prepmark_mark_row(w->marks, i);
    }
    prepmark_mark_column(w->marks, j);
    for (MatrixNode* q = w->row_head[r]; q; q = q->next_in_row) {
      if (q->col < 0) continue;
      prepmark_mark_column(w->marks, q->col);
      preputil_delete_entry(w, q);
    }
    w->row_len[r] = -3;
    reclaimed = false;
    ++slacks;
    refresh_touched();
    return 0;
  }

  // Lowering j and k together by the same amount never raises the cost and never
  // violates a row: every row holding both has a_j + a_k >= 0 ('<') or = 0 ('='), every
  // row holding one of them is '<' with a nonnegative entry.
  bool mergeable(int j, int k) {
    if (w->is_mip && is_integral(j) != is_integral(k)) return false;
    if (w->obj[j] + w->obj[k] < -kPairTol) return false;
    for (const MatrixNode* q = w->col_head[k]; q; q = q->next_in_col)
      if (q->col >= 0) {
        rowval[q->row] = q->value;
        rowhas[q->row] = 1;
      }
    bool ok = true;
    double work = 3.0 * w->col_len[k];
    for (const MatrixNode* q = w->col_head[j]; q && ok; q = q->next_in_col) {
      if (q->col < 0) continue;
      work += 4;
      const int i = q->row;
      if (rowhas[i]) {
        const double sum = q->value + rowval[i];
        ok = w->sense[i] == '=' ? std::fabs(sum) <= kPairTol : sum >= -kPairTol;
        rowhas[i] = 0;
      } else {
        ok = w->sense[i] == '<' && q->value >= 0;
      }
    }
    for (const MatrixNode* q = w->col_head[k]; q; q = q->next_in_col) {
      if (q->col < 0 || !rowhas[q->row]) continue;
      if (ok) ok = w->sense[q->row] == '<' && q->value >= 0;
      rowhas[q->row] = 0;
    }
    prepwork_add_work(w, work);
    return ok;
  }

  // Column k += s x column r (cancellation and fill as in a substitution), then r's
  // entries go. The free list was checked to hold r's length.
  int fold_column(int k, int r, double s) {
    for (MatrixNode* q = w->col_head[k]; q; q = q->next_in_col)
      if (q->col >= 0) rowpos[q->row] = q;
    int rc = 0;
    for (MatrixNode* q = w->col_head[r]; q && rc == 0; q = q->next_in_col) {
      if (q->col < 0) continue;
      const int i = q->row;
      const double delta = s * q->value;
      if (MatrixNode* t = rowpos[i]) {
        const double v = t->value + delta;
        if (std::fabs(v) <= zero * std::max(1.0, 10.0 * std::max(std::fabs(delta), std::fabs(t->value)))) {
          preputil_delete_entry(w, t);
          rowpos[i] = nullptr;
        } else {
          t->value = v;
        }
      } else if (std::fabs(delta) >= zero) {
        rc = preputil_add_nonzero(env, w, i, k, nullptr, delta);
      }
      touch(i);
      prepmark_mark_row(w->marks, i);
    }
    for (MatrixNode* q = w->col_head[k]; q; q = q->next_in_col)
      if (q->col >= 0) rowpos[q->row] = nullptr;
    for (const MatrixNode* q = w->col_head[r]; q; q = q->next_in_col)
      if (q->col >= 0) rowpos[q->row] = nullptr;
    if (rc != 0) return rc;
    for (MatrixNode* q = w->col_head[r]; q; q = q->next_in_col)
      if (q->col >= 0) preputil_delete_entry(w, q);
    prepmark_mark_column(w->marks, k);
    return 0;
  }

  // An '=' row p1 x_P1 + p2 x_P2 - p1 x_Q1 - p2 x_Q2 = 0 over columns at lower bound 0:
  // one column of each pair (P1, Q1) and (P2, Q2) can sit at 0, so x_P1 = r x_Q2 and
  // x_Q1 = r x_P2 with r = p2 / p1. Each of these pairs becomes one column and the row
  // goes. 0 (*merged tells) or 10001.
  int pair_row(int row, int* merged) {
    *merged = 0;
    if (w->row_len[row] != 4 || w->sense[row] != '=' || std::fabs(w->rhs[row]) > kPairTol) return 0;
    int pc[2], mc[2], np = 0, nm = 0;
    double pv[2], mv[2];
    for (const MatrixNode* q = w->row_head[row]; q; q = q->next_in_row) {
      if (q->col < 0) continue;
      const int j = q->col;
      if (w->col_flags[j] != 0 || std::fabs(w->lb[j]) > kPairTol || w->ub[j] - w->lb[j] < kPairTol) return 0;
      if (q->value > 0) {
        if (np == 2) return 0;
        pc[np] = j;
        pv[np++] = q->value;
      } else {
        if (nm == 2) return 0;
        mc[nm] = j;
        mv[nm++] = q->value;
      }
    }
    if (np != 2 || nm != 2) return 0;
    auto binary = [&](int j) { return w->vtype && w->vtype[j] == 'B'; };
    if (binary(pc[0]) && binary(pc[1]) && binary(mc[0]) && binary(mc[1])) return 0;
    // Q1 the partner of P1, Q2 that of P2.
    int q1 = -1, q2 = -1;
    double v2 = 0;
    for (int first = 0; first < 2 && q1 < 0; ++first) {
      const int o = 1 - first;
      if (std::fabs(pv[0] + mv[first]) > kPairTol || std::fabs(pv[1] + mv[o]) > kPairTol) continue;
      if (!mergeable(pc[0], mc[first])) continue;
      q1 = mc[first];
      q2 = mc[o];
      v2 = mv[o];
    }
    if (q1 < 0 || std::fabs(pv[1] + v2) > kPairTol || !mergeable(pc[1], q2)) return 0;
    const double p1 = pv[0], p2 = pv[1], r = p2 / p1;
    if (p1 < kPairCoefMin || p1 > kPairCoefMax || p2 < kPairCoefMin || p2 > kPairCoefMax || r < kPairCoefMin ||
        r > kPairCoefMax)
      return 0;
    const int P1 = pc[0], P2 = pc[1];
    const bool continuous = !is_integral(P1) && !is_integral(P2) && !is_integral(q1) && !is_integral(q2);
    if (!lp && !continuous && std::fabs(r - 1) > kPairTol) return 0;
    // First merge P1 with Q2, second Q1 with P2: the kept column is the one whose range
    // the other's bound limits.
    int K1, R1, K2, R2;
    double s1, s2;
    if (r * w->ub[q2] < w->ub[P1]) K1 = P1, R1 = q2, s1 = 1 / r;
    else K1 = q2, R1 = P1, s1 = r;
    if (r * w->ub[P2] <= w->ub[q1]) K2 = q1, R2 = P2, s2 = 1 / r;
    else K2 = P2, R2 = q1, s2 = r;
    auto scale_ok = [&](int k, int rr, double f) {
      return w->col_min_scale[k] >= 1 / limit && w->col_max_scale[k] <= limit &&
             f * w->col_min_scale[rr] >= 1 / limit && f * w->col_max_scale[rr] <= limit;
    };
    if (!scale_ok(K1, R1, s1) || !scale_ok(K2, R2, s2)) return 0;
    if (!nodes_available(static_cast<std::int64_t>(w->col_len[R1]) + w->col_len[R2] + 1)) return 0;
    if (preplog_dual_mode(w)) {
      const double sum = w->obj[P1] + w->obj[P2] + w->obj[q1] + w->obj[q2];
      if (sum < 2 * ot) {
        w->obj[K1] += ot - sum / 2;
        w->obj[K2] += ot - sum / 2;
      }
    }
    // The row's coefficients of the removed columns carry its dual in postsolve.
    auto coef = [&](int j) { return j == P1 ? p1 : j == P2 ? p2 : j == q1 ? -p1 : v2; };
    if (int rc = preputil_push_merged_columns(env, w, row, R1, K1, R2, K2, s1, s2, coef(R1), coef(R2)); rc != 0)
      return rc;
    for (int k : {K1, K2}) prepmark_mark_column(w->marks, k);
    for (auto [K, R, sc] : {std::tuple{K1, R1, s1}, std::tuple{K2, R2, s2}}) {
      if (!continuous) {
        if (binary(R) || !is_integral(K)) w->vtype[K] = w->vtype[R];
        w->ub[K] = std::floor(w->ub[R] + w->int_feas_tol);
      } else {
        w->ub[K] = w->ub[R] < inf ? w->ub[R] / sc : inf;
      }
      w->obj[K] += sc * w->obj[R];
      w->obj[R] = 0;
    }
    for (MatrixNode* q = w->row_head[row]; q; q = q->next_in_row)
      if (q->col >= 0) preputil_delete_entry(w, q);
    w->row_len[row] = -3;
    if (int rc = fold_column(K1, R1, s1); rc != 0) return rc;
    if (int rc = fold_column(K2, R2, s2); rc != 0) return rc;
    w->col_len[R1] = -3 - row;
    w->col_len[R2] = -3 - row;
    reclaimed = false;
    refresh_touched();
    *merged = 1;
    return 0;
  }

  // One column: pivot row by length and quality, then the elimination. 0 or a code.
  int column(int c) {
    const int n = w->col_len[c];
    if (n <= 0 || w->col_flags[c] != 0) return 0;
    if (w->col_min_scale[c] < 1.0 / limit || w->col_max_scale[c] > limit) return 0;
    const bool integral = is_integral(c);
    const int rows = w->num_rows;
    int m = rows + 1;
    if (n > 2) m = static_cast<int>(std::min<double>(rows + 1.0, std::trunc((fill + 2.0) / (n - 2) + 3.0001)));
    double cmax = 0;
    for (const MatrixNode* q = w->col_head[c]; q; q = q->next_in_col)
      if (q->col >= 0) cmax = std::max(cmax, std::fabs(q->value));
    MatrixNode* best = nullptr;
    int blen = m;
    double bratio = 0;
    for (MatrixNode* q = w->col_head[c]; q; q = q->next_in_col) {
      if (q->col < 0 || w->sense[q->row] != '=') continue;
      const double aa = std::fabs(q->value);
      if (aa < kPivotMin) continue;
      const int k = w->row_len[q->row];
      if (k <= 1) return 0;  // the row fixes the column: a bound pass handles it
      if (k >= m || k > blen) continue;
      const double rmax = row_max_abs(q->row);
      const double ratio = rmax / aa;
      if (best && k == blen && ratio >= bratio) continue;
      const bool magnitude = (!integral && aa >= d * cmax) || aa >= d * rmax || (!integral && k <= 2 && aa >= 0.01 * d * rmax);
      if (!magnitude) continue;
      if (integral && !keeps_integrality(c, q->row, q->value)) continue;
      if (!scales_ok(c, q->row, q->value)) continue;
      best = q;
      blen = k;
      bratio = ratio;
    }
    prepwork_add_work(w, 7.0 * n);
    if (!best) return 0;
    const int r = best->row;
    const bool free_column = implied_free(c);
    if (!free_column) {
      if (!lp || w->row_len[r] != 2) return 0;
      // Worst-case fill checked before any bound moves.
      if (!nodes_available(static_cast<std::int64_t>(n) + 1)) return 0;
      int ok = 0;
      if (int rc = transfer_bounds(c, r, best->value, &ok); rc != 0 || !ok) return rc;
    }
    // An implied free column asks for more than B + n + F spare nodes, which covers its
    // worst-case fill (B - 1)(n - 1) within the length limit; a two-entry row's only
    // fill is the other column in each of c's rows.
    const std::int64_t need = free_column ? static_cast<std::int64_t>(blen) + n + fill + 1
                                          : static_cast<std::int64_t>(w->row_len[r] - 1) * (n - 1) + 1;
    if (!nodes_available(need)) return 0;
    return eliminate(c, r, best);
  }
};

}  // namespace

namespace {

// Row activity contributions beyond this make a row too ill-conditioned to propagate.
constexpr double kPropagateHuge = 1e12;
// Entries below this do not propagate bounds onto their column.
constexpr double kPropagateCoefMin = 1e-9;
// A propagated bound replaces the copy when it tightens by more than this (relative).
constexpr double kPropagateStep = 1e-9;

// One sweep of bound propagation over every live row on the copies lo, up of the column
// bounds. *tightened tells whether a copy moved. 0, or 3 when a column's copies cross by
// more than ft (bad_col).
int propagate_sweep(PresolveWork* w, double inf, double ft, double* lo, double* up, bool* tightened) {
  double work = 0;
  for (int i = 0; i < w->num_rows; ++i) {
    if (w->row_len[i] <= 0) continue;
    double minf = 0, maxf = 0, big = 0;
    int nmin = 0, nmax = 0;
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      if (n->col < 0) continue;
      const double a = n->value, l = lo[n->col], u = up[n->col];
      const double at_min = a > 0 ? l : u, at_max = a > 0 ? u : l;
      if (at_min <= -inf || at_min >= inf) ++nmin;
      else minf += a * at_min, big = std::max(big, std::fabs(a * at_min));
      if (at_max <= -inf || at_max >= inf) ++nmax;
      else maxf += a * at_max, big = std::max(big, std::fabs(a * at_max));
    }
    work += 2.0 * w->row_len[i];
    if (big > kPropagateHuge) continue;
    const double b = w->rhs[i];
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      const int j = n->col;
      const double a = n->value;
      if (j < 0 || std::fabs(a) < kPropagateCoefMin) continue;
      const double at_min = a > 0 ? lo[j] : up[j], at_max = a > 0 ? up[j] : lo[j];
      const bool min_inf = at_min <= -inf || at_min >= inf, max_inf = at_max <= -inf || at_max >= inf;
      double nl = -inf, nu = inf;
      // a x_j <= rhs - (smallest activity of the others).
      if (nmin - (min_inf ? 1 : 0) == 0) {
        const double r = (b - (minf - (min_inf ? 0 : a * at_min))) / a;
        (a > 0 ? nu : nl) = r;
      }
      // Equalities: a x_j >= rhs - (largest activity of the others).
      if (w->sense[i] == '=' && nmax - (max_inf ? 1 : 0) == 0) {
        const double r = (b - (maxf - (max_inf ? 0 : a * at_max))) / a;
        (a > 0 ? nl : nu) = r;
      }
      if (nu < up[j] - kPropagateStep * (1 + std::fabs(nu)) && std::fabs(nu) < inf) {
        up[j] = nu;
        *tightened = true;
      }
      if (nl > lo[j] + kPropagateStep * (1 + std::fabs(nl)) && std::fabs(nl) < inf) {
        lo[j] = nl;
        *tightened = true;
      }
      if (lo[j] > up[j] + ft) {
        w->bad_col = j;
        prepwork_add_work(w, work);
        return 3;
      }
    }
  }
  prepwork_add_work(w, work);
  return 0;
}

// Integral columns take the whole numbers inside the bounds their rows imply: the
// bounds are propagated on copies over every row (twice with NumericFocus 0 when the
// first sweep tightened something) and rounded inward within IntFeasTol. 0 or 3 (bad_col).
int round_propagated_integer_bounds(PresolveWork* w, SolverEnv* env) {
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  const double it = w->int_feas_tol;
  const int nf = param_int<param_row("NumericFocus")>(env);
  const std::size_t n = static_cast<std::size_t>(w->num_cols) + 1;
  EnvBuffer<double> lo, up;
  if (!lo.alloc_zeroed(env, n) || !up.alloc_zeroed(env, n)) return kOutOfMemory;
  std::copy(w->lb, w->lb + w->num_cols, lo.data());
  std::copy(w->ub, w->ub + w->num_cols, up.data());
  bool tightened = false;
  if (int rc = propagate_sweep(w, inf, ft, lo.data(), up.data(), &tightened); rc != 0) return rc;
  if (tightened && nf == 0) {
    bool again = false;
    if (int rc = propagate_sweep(w, inf, ft, lo.data(), up.data(), &again); rc != 0) return rc;
  }
  if (!tightened) return 0;
  bool changed = false;
  for (int j = 0; j < w->num_cols; ++j) {
    prepwork_add_work(w, 5);
    if (w->col_len[j] < 0 || w->vtype[j] == 'C' || w->ub[j] - w->lb[j] <= 0.5) continue;
    const double l = w->lb[j], u = w->ub[j];
    const double L = lo[static_cast<std::size_t>(j)] > -inf ? std::ceil(lo[static_cast<std::size_t>(j)] - it) : l;
    const double P = up[static_cast<std::size_t>(j)] < inf ? std::floor(up[static_cast<std::size_t>(j)] + it) : u;
    const double nl = std::max(l, L), nu = std::min(u, P);
    if (nl <= l && nu >= u) continue;
    if (nl > nu) {
      w->bad_col = j;
      return 3;
    }
    w->tightened_bounds += (nl > l) + (nu < u);
    w->lb[j] = nl;
    w->ub[j] = nu;
    prepmark_mark_column(w->marks, j);
    prepwork_add_work(w, 10);
    changed = true;
  }
  if (changed) lpprep_recompute_row_activities(w, env, 0, nullptr);
  return 0;
}

// The substitutions, slacks and pair merges of the aggregator.
int aggregate_columns(PresolveWork* w, SolverEnv* env) {
  const int aggfill = param_int<param_row("AggFill")>(env);
  const int nf = param_int<param_row("NumericFocus")>(env);
  Aggregator g{};
  g.w = w;
  g.env = env;
  g.inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  g.ft = param_dbl<param_row("FeasibilityTol")>(env);
  g.zero = param_dbl<param_row("QUOR_PAR_ZERO")>(env);
  g.limit = param_dbl<param_row("QUOR_PAR_AGGMULTLIMIT")>(env);
  g.d = nf == 0 ? 0.01 : nf == 1 ? 0.5 : 0.9;
  g.ot = param_dbl<param_row("OptimalityTol")>(env);
  g.fill = aggfill < 0 ? (w->is_mip ? 0 : 10) : aggfill;
  g.lp = !w->is_mip && preplog_dual_mode(w);
  EnvBuffer<MatrixNode*> pos;
  EnvBuffer<int> touched;
  EnvBuffer<unsigned char> in_touched;
  if (!pos.alloc_zeroed(env, static_cast<std::size_t>(w->num_cols) + 1) ||
      !touched.alloc_zeroed(env, static_cast<std::size_t>(w->num_rows) + 1) ||
      !in_touched.alloc_zeroed(env, static_cast<std::size_t>(w->num_rows) + 1))
    return kOutOfMemory;
  g.pos = pos.data();
  g.touched = touched.data();
  g.in_touched = in_touched.data();
  // The implied-free tests read the gaps: make them exact for the current bounds.
  lpprep_recompute_row_activities(w, env, 0, nullptr);
  for (int c = 0; c < w->num_cols; ++c) {
    if (c % 1000 == 999)
      if (int rc = preputil_check_limits(env, w); rc != 0) return rc;
    const int before = g.eliminated;
    if (int rc = g.column(c); rc != 0) {
      if (g.ntouched > 0) g.refresh_touched();
      return rc;
    }
    if (g.eliminated != before && g.eliminated % 10000 == 0)
      if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
  }
  if (param_int<param_row("DualReductions")>(env) == 0) return 0;
  const int pairagg = param_int<param_row("QUOR_PAR_PREPAIRAGG")>(env);
  if (pairagg == 3 || pairagg == (g.lp ? 1 : 2)) {
    EnvBuffer<double> rowval;
    EnvBuffer<unsigned char> rowhas;
    EnvBuffer<MatrixNode*> rowpos;
    if (!rowval.alloc_zeroed(env, static_cast<std::size_t>(w->num_rows) + 1) ||
        !rowhas.alloc_zeroed(env, static_cast<std::size_t>(w->num_rows) + 1) ||
        !rowpos.alloc_zeroed(env, static_cast<std::size_t>(w->num_rows) + 1))
      return kOutOfMemory;
    g.rowval = rowval.data();
    g.rowhas = rowhas.data();
    g.rowpos = rowpos.data();
    for (int r = 0; r < w->num_rows; ++r) {
      if (r % 1000 == 999)
        if (int rc = preputil_check_limits(env, w); rc != 0) return rc;
      int merged = 0;
      if (int rc = g.pair_row(r, &merged); rc != 0) {
        if (g.ntouched > 0) g.refresh_touched();
        return rc;
      }
    }
  }
  for (int j = 0; j < w->num_cols; ++j) {
    if (j % 1000 == 999)
      if (int rc = preputil_check_limits(env, w); rc != 0) return rc;
    const int before = g.slacks;
    if (int rc = g.slack_column(j); rc != 0) {
      if (g.ntouched > 0) g.refresh_touched();
      return rc;
    }
    if (g.slacks != before && g.slacks % 10000 == 0)
      if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int lpprep_aggregate(PresolveWork* w, SolverEnv* env, const ModelData*, WorkMeter*) {
  if (w->compressed_only || !w->col_head || !w->row_head) return 0;
  // Integer bounds from propagation: the main presolve, on a fresh round (every column
  // changed), without piecewise-linear costs.
  int changed_cols = 0;
  const int* changed_list = nullptr;
  if (w->marks) prepmark_changed_columns(w->marks, &changed_cols, &changed_list);
  const bool round_bounds = w->is_mip && w->vtype && w->marks && changed_cols >= w->num_cols &&
                            w->num_pwl_cols == 0 && param_int<param_row("QUOR_PAR_PREBOUND")>(env) >= 1;
  if (int rc = aggregate_columns(w, env); rc != 0) return rc;
  return round_bounds ? round_propagated_integer_bounds(w, env) : 0;
}
