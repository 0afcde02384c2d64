// Two-row reductions of the main presolve on the entry lists. Each selected row in
// turn is the base row B; every row P sharing enough short columns with it is a
// partner. Over the shared columns B bounds P's activity more tightly than the box
// does (the two-row kernel computes the exact range), which can show P infeasible,
// never violated (P goes), and in a MIP give bounds on P's other columns and smaller
// coefficients on its other 0-1 columns.
//
// The pass keeps a packed row-wise copy of the selected rows and its transpose; both
// follow the coefficient changes it makes. Removed partners stay in the transpose and
// are recognised by their length.
#include "presolve/preptworows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "presolve/lpprep.h"
#include "presolve/prepmark.h"
#include "presolve/prepred.h"
#include "presolve/preputil_ops.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kInfeasible = 3;
constexpr double kInfValue = 1e100;
// Kernel results beyond this magnitude count as infinite. It sits at half of kInfValue, so a value
// that has lost a little of 1e100 to finite terms is still recognised.
constexpr double kNoResult = 5e99;
// The selected rows' entries must fit a 32-bit count.
constexpr std::int64_t kMaxEntries = 2000000000;
constexpr double kBaseCoefFloor = 1e-6;
// Slack of the cheap partner filter in the main loop. The filter only decides whether the kernel
// runs, so it affects effort and not correctness.
constexpr double kFilterSlack = 1e-10;
constexpr double kRangeShare = 0.8;
constexpr double kRedundantSlack = 1e-10;
constexpr double kZeroValue = 1e-10;
constexpr double kCoefFloor = 1e-8;
// The working tolerance is this factor times the feasibility tolerance: with 1e-6 a change must
// exceed 1e-4 before it counts.
constexpr double kMarginFactor = 100.0;
// Bounds beyond this magnitude are not applied.
constexpr double kBoundLimit = 1e8;
// A new coefficient of zero is marked by this value (0 means unchanged).
constexpr double kZeroMark = 1e-200;
constexpr double kPollWork = 1e7;
constexpr double kBudgetShare = 0.2;

// State of one call. Between base rows the scratch arrays base, counter, range, newcoef, rowmark
// and colmark are all zero, and code that sets an entry must also clear it, because the next base
// row reads them without resetting them. The activities in w are taken less the right-hand side,
// so a '<' row holds when its activity is at most 0.
struct Pass {
  PresolveWork* w = nullptr;
  SolverEnv* env = nullptr;
  double ft = 0, tol = 0, inf = 0;
  int removed = 0;
  // Packed copy of the selected rows, and its transpose (selected rows per column).
  EnvBuffer<std::int64_t> pstart, tstart;
  EnvBuffer<int> plen, pcol, trow, tlen;
  EnvBuffer<double> pval, tval;
  // Per row and per column scratch.
  EnvBuffer<int> counter, listed, recompute, rowmark, touched, colmark;
  EnvBuffer<double> range, base, candlo, candup, newcoef;
  // Shared lists of the current partner and its other entries.
  EnvBuffer<int> sidx, oidx;
  EnvBuffer<double> sc, sb, sd, oval, weight, ratio;
  // Lengths of recompute and touched. The marks rowmark and colmark let a row or column enter its
  // list once, which is why one slot per row or column is enough.
  int nrecompute = 0, ntouched = 0;

  void charge(double units) { prepwork_add_work(w, units); }
};

// Deletes partner P: every live node leaves with its column marked and shortened.
void remove_partner(Pass& s, int P) {
  PresolveWork* w = s.w;
  double nodes = 0;
  for (MatrixNode* n = w->row_head[P]; n; n = n->next_in_row) {
    nodes += 1;
    if (n->col < 0) continue;
    prepmark_mark_column(w->marks, n->col);
    --w->col_len[n->col];
    n->col = -1;
  }
  s.charge(3.0 * nodes);
  w->row_len[P] = -2;
  s.plen[static_cast<std::size_t>(P)] = 0;
  ++s.removed;
}

// A proposed bound for column j (upper when is_upper), rounded for integer columns.
void propose(Pass& s, int j, bool is_upper, double v) {
  PresolveWork* w = s.w;
  // The tolerance keeps rounding noise from costing a whole unit: with ft 1e-6 an upper value of
  // 2.9999999 becomes 3, while 2.7 becomes 2.
  if (w->vtype && w->vtype[j] != 'C') v = is_upper ? std::floor(v + s.ft) : std::ceil(v - s.ft);
  const std::size_t k = static_cast<std::size_t>(j);
  // On first touch the candidates start at the current bounds, so the min and max below can
  // tighten them but not loosen them.
  if (!s.colmark[k]) {
    s.colmark[k] = 1;
    s.candlo[k] = w->lb[j];
    s.candup[k] = w->ub[j];
    s.touched[static_cast<std::size_t>(s.ntouched++)] = j;
  }
  if (is_upper) s.candup[k] = std::min(s.candup[k], v);
  else s.candlo[k] = std::max(s.candlo[k], v);
}

void note_recompute(Pass& s, int r) {
  if (s.rowmark[static_cast<std::size_t>(r)]) return;
  s.rowmark[static_cast<std::size_t>(r)] = 1;
  s.recompute[static_cast<std::size_t>(s.nrecompute++)] = r;
}

// Rewrites the changed coefficients of P (newcoef of its columns) in its nodes and its
// packed copy; returns the number changed.
int rewrite_partner(Pass& s, int P) {
  PresolveWork* w = s.w;
  int changed = 0;
  double nodes = 0;
  for (MatrixNode* n = w->row_head[P]; n; n = n->next_in_row) {
    nodes += 1;
    if (n->col < 0) continue;
    const std::size_t k = static_cast<std::size_t>(n->col);
    const double v = s.newcoef[k];
    if (v == 0) continue;
    s.newcoef[k] = 0;
    ++changed;
    prepmark_mark_column(w->marks, n->col);
    const double nv = v == kZeroMark ? 0.0 : v;
    if (std::fabs(nv) <= kZeroValue) {
      const int j = n->col;
      --w->col_len[j];
      --w->row_len[P];
      n->col = -1;
      // Out of the transpose too.
      for (std::int64_t q = s.tstart[k]; q < s.tstart[k] + s.tlen[k]; ++q)
        if (s.trow[static_cast<std::size_t>(q)] == P) {
          // The column's last entry moves into the gap, so the order within a transpose column is
          // not kept and nothing may rely on it.
          s.trow[static_cast<std::size_t>(q)] = s.trow[static_cast<std::size_t>(s.tstart[k] + s.tlen[k] - 1)];
          s.tval[static_cast<std::size_t>(q)] = s.tval[static_cast<std::size_t>(s.tstart[k] + s.tlen[k] - 1)];
          --s.tlen[k];
          break;
        }
    } else {
      n->value = nv;
      for (std::int64_t q = s.tstart[k]; q < s.tstart[k] + s.tlen[k]; ++q)
        if (s.trow[static_cast<std::size_t>(q)] == P) s.tval[static_cast<std::size_t>(q)] = nv;
    }
  }
  s.charge(8.0 * nodes);
  // The packed copy again from the live nodes.
  const std::size_t p = static_cast<std::size_t>(P);
  // Entries can only have disappeared since packing, so the rebuilt row fits in the segment first
  // reserved for it at pstart.
  int len = 0;
  for (const MatrixNode* n = w->row_head[P]; n; n = n->next_in_row) {
    if (n->col < 0) continue;
    s.pcol[static_cast<std::size_t>(s.pstart[p] + len)] = n->col;
    s.pval[static_cast<std::size_t>(s.pstart[p] + len)] = n->value;
    ++len;
  }
  s.plen[p] = len;
  return changed;
}

// One partner P of base row B (base coefficients in s.base). 0 or 3.
int partner(Pass& s, int B, int P) {
  PresolveWork* w = s.w;
  const std::size_t pp = static_cast<std::size_t>(P);
  TwoRowRange pr, br;
  int ns = 0, no = 0;
  for (std::int64_t q = s.pstart[pp]; q < s.pstart[pp] + s.plen[pp]; ++q) {
    const int j = s.pcol[static_cast<std::size_t>(q)];
    const double a = s.pval[static_cast<std::size_t>(q)];
    // Columns that have left the problem can still stand in the packed copy, as it is not rebuilt
    // when apply_bounds fixes a column.
    if (w->col_len[j] < 0) continue;
    const double b = s.base[static_cast<std::size_t>(j)];
    // B's coefficients below kBaseCoefFloor were ruled out by the caller, so a nonzero base value
    // is a reliable sign that the column is in B.
    if (b != 0) {
      s.sidx[static_cast<std::size_t>(ns)] = j;
      s.sc[static_cast<std::size_t>(ns)] = a;
      s.sb[static_cast<std::size_t>(ns++)] = b;
      pr.add(a, w->lb[j], w->ub[j], s.inf);
      br.add(b, w->lb[j], w->ub[j], s.inf);
    } else {
      s.oidx[static_cast<std::size_t>(no)] = j;
      s.oval[static_cast<std::size_t>(no++)] = a;
    }
  }
  s.charge(9.0 * (ns + no));
  // With a single shared column B gives no more than a plain bound on that column, so there is
  // nothing for two rows to combine.
  if (ns < 2) return 0;
  const double mP = w->row_min_act[P], MP = w->row_max_act[P];
  const int nPmin = w->row_min_inf[P], nPmax = w->row_max_inf[P];
  const double mB = w->row_min_act[B], MB = w->row_max_act[B];
  bool done = false;  // removed, or coefficients changed
  const int f = static_cast<int>(s.weight.size()) - 1;
  // Both attempts bring B to the form sd * x >= beta over the shared columns. The first uses its
  // '<' side, the second the opposite side, which exists only when B is an equality.
  for (int attempt = 0; attempt < 2 && !done; ++attempt) {
    double beta;
    if (attempt == 0) {
      // Differing counts mean that a column outside the shared part makes B's minimum infinite.
      // The rest of B then has no finite minimum, and B puts no limit on the shared part.
      if (w->row_min_inf[B] != br.nmin) continue;
      // Goes on only if the shared part can exceed the limit B sets by more than the tolerance.
      // Otherwise B cuts nothing off the box and the kernel would return the range already known.
      if (!(br.nmax > 0 || br.nmin > 0 || br.max >= br.min - mB + s.tol)) continue;
      // Minimum of B's other columns less the right-hand side. For x + y + z <= 4 with x, y in [0,
      // 3] and z in [1, 2], mB is 1 - 4 = -3 and br.min is 0, so beta is -3 and -x - y >= -3 says
      // x + y <= 3.
      beta = mB - br.min;
      for (int k = 0; k < ns; ++k) s.sd[static_cast<std::size_t>(k)] = -s.sb[static_cast<std::size_t>(k)];
    } else {
      if (w->sense[B] != '=' || w->row_max_inf[B] != br.nmax) continue;
      // The mirror case: the shared part must be at least what remains when B's other columns are
      // at their maximum. It is already in the wanted direction, so the signs of sb are kept.
      beta = br.max - MB;
      if (!(br.nmax > 0 || br.nmin > 0 || br.min <= beta - s.tol)) continue;
      for (int k = 0; k < ns; ++k) s.sd[static_cast<std::size_t>(k)] = s.sb[static_cast<std::size_t>(k)];
      s.charge(1.0 * ns);
    }
    double Mx = 0, Mn = 0;
    preptworows_two_row_kernel(w, ns, s.sc.data(), s.sd.data(), s.sidx.data(), w->lb, w->ub, s.weight.data(), beta,
                               s.inf, s.ratio.data(), f, &Mx, &Mn);
    if (Mx < -kNoResult || Mn > kNoResult) continue;
    // True when all infinite contributions to that side of P come from shared columns. The other
    // columns then have a finite total, and swapping the box value for Mx or Mn gives a valid
    // activity bound.
    const bool max_ok = nPmax == pr.nmax, min_ok = nPmin == pr.nmin;
    // An equality whose largest activity stays below 0, or any row whose smallest activity is
    // above 0, cannot hold together with B. Both rows are recorded as the proof.
    if ((w->sense[P] == '=' && max_ok && Mx + MP - pr.max < -s.tol) || (min_ok && Mn + mP - pr.min > s.tol)) {
      w->bad_row = B;
      w->bad_row2 = P;
      return kInfeasible;
    }
    // P can no longer be violated. Take P as x + 2y + 3v <= 9 with x, y in [0, 3], v in [0, 1] and
    // B giving x + y <= 3: Mx falls from 9 to 6, MP is 12 - 9 = 3, and 6 + 3 - 9 = 0 lets P go.
    // Equalities are excluded because their lower side would be lost.
    if (w->sense[P] != '=' && max_ok && Mx + MP - pr.max < kRedundantSlack) {
      remove_partner(s, P);
      return 0;
    }
    if (!w->is_mip) continue;
    const double sm = std::max(1.0, -mP), sM = std::max(1.0, MP);
    // R is the room left in P when everything is at its minimum and the shared part at Mn. R2 is
    // the same for the maximum side. Values within kZeroValue are set to 0 so that rounding noise
    // does not shift a bound.
    double R = pr.min - Mn - mP, R2 = MP + Mx - pr.max;
    if (std::fabs(R) < kZeroValue) R = 0;
    if (std::fabs(R2) < kZeroValue) R2 = 0;
    // Minimum side: the other columns must leave room for the shared part's minimum.
    if (min_ok && Mn - s.tol * sm > pr.min) {
      for (int k = 0; k < no; ++k) {
        const int j = s.oidx[static_cast<std::size_t>(k)];
        const double p = s.oval[static_cast<std::size_t>(k)];
        // One column may use up all the room: with R = 4, coefficient 2 and lower bound 1, its
        // upper bound becomes 1 + 4 / 2 = 3. A negative coefficient has its minimum at the upper
        // bound, so there the lower bound follows.
        if (p > kCoefFloor && w->lb[j] > -s.inf) propose(s, j, true, w->lb[j] + R / p);
        else if (p < -kCoefFloor && w->ub[j] < s.inf) propose(s, j, false, w->ub[j] + R / p);
      }
      s.charge(9.0 * no);
    } else if (nPmin == pr.nmin + 1) {
      for (int k = 0; k < no; ++k) {
        const int j = s.oidx[static_cast<std::size_t>(k)];
        const double p = s.oval[static_cast<std::size_t>(k)];
        if (p > kCoefFloor && w->lb[j] <= -s.inf) propose(s, j, true, R / p);
        else if (p < -kCoefFloor && w->ub[j] >= s.inf) propose(s, j, false, R / p);
      }
      s.charge(9.0 * no);
    }
    // An equality also limits its maximum side. The loops below repeat the minimum side on the
    // negated row, hence q = -p and R2.
    if (w->sense[P] == '=') {
      if (max_ok && Mx < pr.max - s.tol * sM) {
        for (int k = 0; k < no; ++k) {
          const int j = s.oidx[static_cast<std::size_t>(k)];
          const double q = -s.oval[static_cast<std::size_t>(k)];
          if (q > kCoefFloor && w->lb[j] > -s.inf) propose(s, j, true, w->lb[j] + R2 / q);
          else if (q < -kCoefFloor && w->ub[j] < s.inf) propose(s, j, false, w->ub[j] + R2 / q);
        }
        s.charge(9.0 * no);
      } else if (nPmax == pr.nmax + 1) {
        for (int k = 0; k < no; ++k) {
          const int j = s.oidx[static_cast<std::size_t>(k)];
          const double q = -s.oval[static_cast<std::size_t>(k)];
          if (q > kCoefFloor && w->lb[j] <= -s.inf) propose(s, j, true, R2 / q);
          else if (q < -kCoefFloor && w->ub[j] >= s.inf) propose(s, j, false, R2 / q);
        }
        s.charge(9.0 * no);
      }
    } else if (max_ok && Mx < pr.max - s.tol * sM) {
      // Coefficients of the other 0-1 columns.
      const double D = MP + Mx - pr.max;
      int changed = 0;
      for (int k = 0; k < no; ++k) {
        const int j = s.oidx[static_cast<std::size_t>(k)];
        const double p = s.oval[static_cast<std::size_t>(k)];
        if (!w->vtype || w->vtype[j] == 'C' || w->lb[j] != 0) continue;
        // At x = 0 the row has slack p - D to spare, which is taken out of both the coefficient
        // and the right-hand side. With p = 5, rhs 6 and D = 2 they become 2 and 3: x = 1 still
        // leaves 1 for the rest, and x = 0 leaves 3, the most the rest can reach. Maximum and
        // right-hand side fall by the same amount, so D holds for the next column too.
        if (p > D + s.tol && w->ub[j] == 1) {
          s.newcoef[static_cast<std::size_t>(j)] = D == 0 ? kZeroMark : D;
          w->rhs[P] -= p - D;
          ++changed;
        } else if (-p > D + s.tol) {
          s.newcoef[static_cast<std::size_t>(j)] = D == 0 ? kZeroMark : -D;
          ++changed;
        }
      }
      s.charge(7.0 * no);
      if (changed > 0) {
        prepmark_mark_row(w->marks, P);
        note_recompute(s, P);
        w->modified_coefs += rewrite_partner(s, P);
        // The second attempt must not run: sc, MP and mP still describe the old coefficients, and
        // the activities are recomputed only after all partners of B.
        done = true;
      }
    }
  }
  return 0;
}

// The candidate bounds of the touched columns, in the order they were touched.
int apply_bounds(Pass& s) {
  PresolveWork* w = s.w;
  for (int t = 0; t < s.ntouched; ++t) {
    const int j = s.touched[static_cast<std::size_t>(t)];
    const std::size_t k = static_cast<std::size_t>(j);
    s.colmark[k] = 0;
    const double lo = s.candlo[k], up = s.candup[k];
    if (w->col_len[j] < 0) continue;
    if (lo > up + s.tol) {
      w->bad_col = j;
      s.ntouched = 0;
      return kInfeasible;
    }
    bool changed = false;
    if (lo > w->lb[j] + s.tol && lo > -kBoundLimit) {
      // The candidates may cross by up to tol without being infeasible. Clamping to the other
      // bound keeps lb <= ub in that case.
      w->lb[j] = std::min(lo, w->ub[j]);
      changed = true;
    }
    if (up < w->ub[j] - s.tol && up < kBoundLimit) {
      w->ub[j] = std::max(up, w->lb[j]);
      changed = true;
    }
    // Also catches a column whose bounds were already this close before the pass touched it.
    const bool fix = w->lb[j] > w->ub[j] - kZeroValue;
    if (changed || fix) {
      if (changed) ++w->tightened_bounds;
      prepmark_mark_column(w->marks, j);
      double nodes = 0;
      for (const MatrixNode* n = w->col_head[j]; n; n = n->next_in_col) {
        nodes += 1;
        // A moved bound makes the stored activities of the column's rows stale, so they are queued
        // for the caller to recompute before the next base row.
        if (n->col >= 0 && w->row_len[n->row] >= 0) note_recompute(s, n->row);
      }
      s.charge(5.0 * nodes);
    }
    if (fix) {
      if (int rc = prepred_fix_nearly_fixed_column(s.env, w, j, s.ft); rc != 0) {
        for (int u = t + 1; u < s.ntouched; ++u) s.colmark[static_cast<std::size_t>(s.touched[static_cast<std::size_t>(u)])] = 0;
        s.ntouched = 0;
        return rc;
      }
    }
  }
  s.charge(6.0 * s.ntouched);
  s.ntouched = 0;
  return 0;
}

}  // namespace

// Selects the marked rows, packs them, then takes each as base row: find partners, treat them,
// apply the bounds, refresh the activities. Mode 1 filters partners by their activity range and
// mode 2 skips that filter. Returns 0 also when it stops early on a limit, 3 for infeasible, 10001
// when memory runs out, or the code of a helper.
int preptworows_two_row_bounds(PresolveWork* w, SolverEnv* env, WorkMeter* meter, int mode) {
  if (w->compressed_only || !w->row_head) return 0;
  Pass s;
  s.w = w;
  s.env = env;
  s.ft = param_dbl<param_row("FeasibilityTol")>(env);
  s.inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  s.tol = kMarginFactor * s.ft;
  const int m = w->num_rows, n = w->num_cols;
  int cap;
  // Columns longer than cap are not searched for partners, as they would bring in too many rows.
  // In mode 1, 10000 rows give 200, and the formula meets the fixed 32 at about 256 rows.
  if (mode == 1) cap = m > 256 ? static_cast<int>(2.0 * std::sqrt(static_cast<double>(m))) : 32;
  else cap = static_cast<int>(2.0 * std::sqrt(static_cast<double>(w->nnz))) + 32;
  int nlist = 0;
  const int* list = nullptr;
  prepmark_rows_to_revisit_3(w->marks, w, &nlist, &list);
  const std::size_t M = static_cast<std::size_t>(m) + 1, N = static_cast<std::size_t>(n) + 1;
  EnvBuffer<int> sel;
  if (!sel.alloc_zeroed(env, static_cast<std::size_t>(nlist) + 1) || !s.pstart.alloc_zeroed(env, M) ||
      !s.plen.alloc_zeroed(env, M))
    return kOutOfMemory;
  int nsel = 0;
  std::int64_t total = 0;
  for (int t = 0; t < nlist; ++t) {
    const int r = list[t];
    // Drops removed rows as well, since their length is negative.
    if (w->row_len[r] <= 1) continue;
    sel[static_cast<std::size_t>(nsel++)] = r;
    total += w->row_len[r];
  }
  s.charge(3.0 * nlist);
  if (total > kMaxEntries || nsel == 0) return 0;
  // Packed copy and transpose of the selected rows.
  if (!s.pcol.alloc_zeroed(env, static_cast<std::size_t>(total) + 1) ||
      !s.pval.alloc_zeroed(env, static_cast<std::size_t>(total) + 1) || !s.tstart.alloc_zeroed(env, N + 1) ||
      !s.tlen.alloc_zeroed(env, N) || !s.trow.alloc_zeroed(env, static_cast<std::size_t>(total) + 1) ||
      !s.tval.alloc_zeroed(env, static_cast<std::size_t>(total) + 1))
    return kOutOfMemory;
  std::int64_t at = 0;
  double nodes = 0;
  for (int t = 0; t < nsel; ++t) {
    const int r = sel[static_cast<std::size_t>(t)];
    s.pstart[static_cast<std::size_t>(r)] = at;
    int len = 0;
    for (const MatrixNode* q = w->row_head[r]; q; q = q->next_in_row) {
      nodes += 1;
      // The length test keeps a row inside the segment of row_len entries that at advances by
      // below.
      if (q->col < 0 || len >= w->row_len[r]) continue;
      s.pcol[static_cast<std::size_t>(at + len)] = q->col;
      s.pval[static_cast<std::size_t>(at + len)] = q->value;
      ++s.tlen[static_cast<std::size_t>(q->col)];
      ++len;
    }
    s.plen[static_cast<std::size_t>(r)] = len;
    at += w->row_len[r];
  }
  s.charge(5.0 * nodes + 3.0 * nsel);
  // Prefix sums of the column counts: lengths 2, 0, 3 give starts 0, 2, 2, 5. The counts are then
  // zeroed and grow again as fill positions, so tlen ends at the same values.
  for (int j = 0; j < n; ++j) s.tstart[static_cast<std::size_t>(j) + 1] = s.tstart[static_cast<std::size_t>(j)] + s.tlen[static_cast<std::size_t>(j)];
  std::fill(s.tlen.data(), s.tlen.data() + n, 0);
  for (int t = 0; t < nsel; ++t) {
    const int r = sel[static_cast<std::size_t>(t)];
    const std::size_t rr = static_cast<std::size_t>(r);
    for (std::int64_t q = s.pstart[rr]; q < s.pstart[rr] + s.plen[rr]; ++q) {
      const std::size_t j = static_cast<std::size_t>(s.pcol[static_cast<std::size_t>(q)]);
      const std::int64_t to = s.tstart[j] + s.tlen[j]++;
      s.trow[static_cast<std::size_t>(to)] = r;
      s.tval[static_cast<std::size_t>(to)] = s.pval[static_cast<std::size_t>(q)];
    }
  }
  std::int64_t longest = 1;
  for (int t = 0; t < nsel; ++t) {
    const std::size_t rr = static_cast<std::size_t>(sel[static_cast<std::size_t>(t)]);
    std::int64_t sum = 0;
    for (std::int64_t q = s.pstart[rr]; q < s.pstart[rr] + s.plen[rr]; ++q)
      sum += std::max(0, w->col_len[s.pcol[static_cast<std::size_t>(q)]]);
    // Includes the packed length of each selected row, because partner() writes one row's entries
    // into the buffers of this size.
    longest = std::max({longest, sum, static_cast<std::int64_t>(s.plen[rr])});
  }
  s.charge(2.0 * total + 4.0 * nsel);
  const std::size_t L = static_cast<std::size_t>(longest) + 1;
  if (!s.counter.alloc_zeroed(env, M) || !s.listed.alloc_zeroed(env, M) || !s.recompute.alloc_zeroed(env, M) ||
      !s.rowmark.alloc_zeroed(env, M) || !s.range.alloc_zeroed(env, M) || !s.touched.alloc_zeroed(env, N) ||
      !s.colmark.alloc_zeroed(env, N) || !s.base.alloc_zeroed(env, N) || !s.candlo.alloc_zeroed(env, N) ||
      !s.candup.alloc_zeroed(env, N) || !s.newcoef.alloc_zeroed(env, N) || !s.sidx.alloc_zeroed(env, L) ||
      !s.oidx.alloc_zeroed(env, L) || !s.sc.alloc_zeroed(env, L) ||
      !s.sb.alloc_zeroed(env, L) || !s.sd.alloc_zeroed(env, L) || !s.oval.alloc_zeroed(env, L) ||
      !s.weight.alloc_zeroed(env, L) || !s.ratio.alloc_zeroed(env, L))
    return kOutOfMemory;
  const double* base_work = w->work_counter ? &w->work_counter->work : nullptr;
  const double start = base_work ? *base_work : 0.0;
  double last = start;
  int code = 0;
  for (int t = 0; t < nsel && code == 0; ++t) {
    const int B = sel[static_cast<std::size_t>(t)];
    // This exit and the budget test below leave code at 0: the reductions made so far are valid on
    // their own.
    if (meter && meter_limit_reached(meter, base_work)) break;
    // The limits are polled only after another kPollWork units, to keep the checks cheap. Without
    // a work counter there is no polling at all.
    if (base_work && *base_work - last > kPollWork) {
      last = *base_work;
      if ((code = preputil_progress_log(env, w)) != 0) break;
      if ((code = preputil_check_limits(env, w)) != 0) break;
      if (w->pass_limit < 0 || *base_work - start > kBudgetShare * w->work_budget) break;
    }
    // B may have been removed or shortened while it was a partner of an earlier base row.
    if (w->row_len[B] < 2) continue;
    const std::size_t bb = static_cast<std::size_t>(B);
    // Compact B to its live columns.
    int len = 0;
    bool small = false;
    for (std::int64_t q = s.pstart[bb]; q < s.pstart[bb] + s.plen[bb]; ++q) {
      const int j = s.pcol[static_cast<std::size_t>(q)];
      if (w->col_len[j] < 0) continue;
      if (std::fabs(s.pval[static_cast<std::size_t>(q)]) < kBaseCoefFloor) small = true;
      s.pcol[static_cast<std::size_t>(s.pstart[bb] + len)] = j;
      s.pval[static_cast<std::size_t>(s.pstart[bb] + len++)] = s.pval[static_cast<std::size_t>(q)];
    }
    s.charge(3.0 * s.plen[bb]);
    s.plen[bb] = len;
    // Must come before base is filled, since this exit skips the clearing further down.
    if (small || len < 2) continue;
    // Partner search through B's short columns.
    int np = 0;
    double scanned = 0;
    for (std::int64_t q = s.pstart[bb]; q < s.pstart[bb] + s.plen[bb]; ++q) {
      const int j = s.pcol[static_cast<std::size_t>(q)];
      const std::size_t jj = static_cast<std::size_t>(j);
      // Set before the length test, so a long column still counts as shared inside partner()
      // although it is not used to find partners.
      s.base[jj] = s.pval[static_cast<std::size_t>(q)];
      if (w->col_len[j] > cap) continue;
      const double l = w->lb[j], u = w->ub[j];
      const int ninf = (l <= -s.inf) + (u >= s.inf);
      const double g = ninf == 0 ? u - l : ninf * s.inf;
      for (std::int64_t p = s.tstart[jj]; p < s.tstart[jj] + s.tlen[jj]; ++p) {
        scanned += 1;
        const int P = s.trow[static_cast<std::size_t>(p)];
        if (P == B || w->row_len[P] <= 1) continue;
        const std::size_t ps = static_cast<std::size_t>(P);
        if (s.counter[ps]++ == 0) s.listed[static_cast<std::size_t>(np++)] = P;
        if (mode == 1) {
          const double pj = std::fabs(s.tval[static_cast<std::size_t>(p)]);
          // Sums how far the shared short columns can move P's activity. Each infinite bound
          // counts as 1e100, so a free column adds 2e100, in the same units as R in the filter
          // below.
          s.range[ps] += g >= s.inf ? (g / s.inf) * kInfValue : g * pj;
        }
      }
    }
    s.charge(6.0 * scanned + 8.0 * len);
    for (int p = 0; p < np && code == 0; ++p) {
      const int P = s.listed[static_cast<std::size_t>(p)];
      const std::size_t ps = static_cast<std::size_t>(P);
      const int shared = s.counter[ps];
      const double A = s.range[ps];
      s.counter[ps] = 0;
      s.range[ps] = 0;
      s.charge(10.0);
      if (w->row_len[P] <= 1) continue;
      // At least two shared columns, and at least half of the shorter row: with lengths 10 and 7,
      // four shared columns pass (8 >= 7) and three do not.
      if (shared < 2 || 2 * shared < std::min(w->row_len[B], w->row_len[P])) continue;
      bool keep = mode == 2 || w->row_len[P] - 1 <= shared;
      if (!keep) {
        const int nmin = w->row_min_inf[P], nmax = w->row_max_inf[P];
        const double R = nmin == 0 && nmax == 0 ? w->row_max_act[P] - w->row_min_act[P]
                                                : kInfValue * (nmin + nmax);
        // Keeps P if the shared columns alone can carry its activity from the minimum up to the
        // right-hand side, for an equality also from the maximum down to it, or if they make up at
        // least 0.8 of its total range. With R = 10 that takes A >= 8.
        keep = (nmin == 0 && A + w->row_min_act[P] >= -kFilterSlack) ||
               (w->sense[P] == '=' && nmax == 0 && w->row_max_act[P] - A <= kFilterSlack) || A >= kRangeShare * R;
      }
      if (!keep) continue;
      code = partner(s, B, P);
    }
    // The loop above clears entries as it goes but stops at an error, so the partners it did not
    // reach are cleared here.
    for (int p = 0; p < np; ++p) {
      const std::size_t ps = static_cast<std::size_t>(s.listed[static_cast<std::size_t>(p)]);
      s.counter[ps] = 0;
      s.range[ps] = 0;
    }
    for (std::int64_t q = s.pstart[bb]; q < s.pstart[bb] + s.plen[bb]; ++q)
      s.base[static_cast<std::size_t>(s.pcol[static_cast<std::size_t>(q)])] = 0;
    s.charge(2.0 * len + 2.0 * np);
    if (code != 0) break;
    code = apply_bounds(s);
    if (code != 0) break;
    if (s.nrecompute > 0) {
      // The next base row relies on activities that match the new bounds and coefficients, so this
      // must happen before the loop goes on.
      lpprep_recompute_row_activities(w, env, s.nrecompute, s.recompute.data());
      for (int k = 0; k < s.nrecompute; ++k) s.rowmark[static_cast<std::size_t>(s.recompute[static_cast<std::size_t>(k)])] = 0;
      s.nrecompute = 0;
    }
  }
  // Scratch left clean on every exit.
  for (int k = 0; k < s.ntouched; ++k) s.colmark[static_cast<std::size_t>(s.touched[static_cast<std::size_t>(k)])] = 0;
  // Added on error exits too, because the removed partners have already left the entry lists.
  w->removed_rows += s.removed;
  return code;
}
