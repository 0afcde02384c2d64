// Mod-k cuts (see modk.h).
//
// The source rows in integer form, with columns at their upper bound made multiples of
// k, give rows modulo k: the residues of the coefficients of the columns strictly
// above their lower bounds and of the shifted right-hand side, and the slack at the
// point. A Gaussian elimination modulo k pivots on rows of zero slack. A remaining row
// whose residue exceeds its slack by at least k / 4 promises a Chvatal-Gomory cut with
// multipliers in 1/k violated by at least 1/4.
#include "cuts/modk.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "cuts/modk_system.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/standin_sideeffect.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/sort.h"

namespace {

constexpr int kModKType = 15;
constexpr int kGomoryType = 2;
constexpr double kZeroSlack = 1e-6;
constexpr double kMaxRhs = 1e8;
// Rows with a longer combination are not pivots.
constexpr std::size_t kMaxPivotComb = 50;

using modk::IntRow;
using modk::SourceRows;
using modk::System;

// One separation call's working set. The pointers are borrowed and must outlive it. The calls
// follow an order: add_source for each row, then eliminate_singletons, merge and eliminate.
struct ModK {
  SolverEnv* env;
  SourceRows* src;
  System* sys;
  const double* x;
  int k;
  // Rows whose slack passes this are given up. It is k - 1.5, which loses no cut: a residue is at
  // most k - 1, so the final test needs a slack of at most 0.75 k - 1. For k = 3 that is 1.25
  // against a threshold of 1.5.
  double threshold;
  double* work;
  int last = -1;  // the row appended last

  void add_source(int s) {
    const IntRow& r = src->form(s);
    // The range tests are written negated so that a NaN slack or right-hand side is rejected too.
    if (r.len <= 0 || !(r.slack > -1e-6 && r.slack < threshold) || !(r.rhs > -kMaxRhs && r.rhs < kMaxRhs)) return;
    const int* ci = src->cols_of(r);
    const double* cv = src->vals_of(r);
    const double* lb = src->lb();
    double beta = r.rhs;
    EnvVector<int> cols{EnvAllocator<int>(env)}, coefs{EnvAllocator<int>(env)};
    for (int t = 0; t < r.len; ++t) {
      const int j = ci[t];
      // The shift takes in each column of the row, also those left out below, since the residue
      // belongs to the row written in distances from the lower bounds.
      beta -= cv[t] * lb[j];
      const int c = modk::residue(cv[t], k);
      *work += 4;
      // A column at its lower bound, within the integrality tolerance, adds almost nothing to the
      // shifted activity, so it can stay out of the system at no cost in slack.
      if (c != 0 && x[j] >= lb[j] + src->int_tol()) {
        cols.push_back(j);
        coefs.push_back(c);
      }
    }
    const int res = modk::residue(beta, k);
    if (cols.empty() && res == 0) return;
    *work += 12.0 * static_cast<double>(cols.size());
    // A slack up to 1e-4 is stored as exactly 0, which lets the row pass the kZeroSlack test for
    // pivots. The source index s is kept so that the real row can be summed up later.
    const int id = sys->append(cols.data(), coefs.data(), static_cast<int>(cols.size()), res,
                               r.slack <= 1e-4 ? 0.0 : r.slack, s);
    // A row like the one appended just before says nothing new.
    if (last >= 0 && sys->same(id, last)) sys->remove(id, work);
    else last = id;
  }

  // A column held by a single live row has no partner to cancel against, so it is moved to its
  // nearer bound and paid for in slack. If that deletes the row, the counts of its other columns
  // drop. Columns already passed are not visited again in this sweep.
  void eliminate_singletons() {
    EnvVector<int> rows{EnvAllocator<int>(env)};
    for (int j = 0; j < src->cols(); ++j) {
      *work += 2;
      if (sys->count(j) != 1) continue;
      sys->rows_of(j, &rows);
      *work += 22.0 * static_cast<double>(rows.size());
      if (rows.size() == 1) (void)sys->eliminate(rows[0], j, x, src->lb(), src->ub(), threshold, work);
    }
  }

  // Finds rows with equal columns and coefficients through a sorted key and keeps the better one,
  // or subtracts one from the other when their residues differ.
  void merge() {
    const int R = sys->size();
    EnvVector<double> keys{EnvAllocator<double>(env)};
    EnvVector<int> idx{EnvAllocator<int>(env)};
    for (int r = 0; r < R; ++r) {
      if (sys->columns(r) <= 0) continue;
      const System::Row& w = sys->row(r);
      double key = 0;
      // Equal rows get equal keys: columns 1 and 3 with coefficients 1 and 2 give 2/2 + 3/4 =
      // 1.75. Different rows may share a key, so same() decides below.
      for (std::size_t t = 0; t < w.col.size(); ++t) key += (w.coef[t] + 1.0) / (w.col[t] + 1.0);
      *work += 23.0 * static_cast<double>(w.col.size());
      keys.push_back(key);
      idx.push_back(r);
    }
    const int cnt = static_cast<int>(idx.size());
    EnvVector<int> order(static_cast<std::size_t>(cnt), 0, EnvAllocator<int>(env));
    for (int t = 0; t < cnt; ++t) order[static_cast<std::size_t>(t)] = t;
    sort_index_by_dbl_asc(cnt, keys.data(), order.data());
    for (int a = 0; a < cnt; ++a) {
      const int r1 = idx[static_cast<std::size_t>(order[static_cast<std::size_t>(a)])];
      const double k1 = keys[static_cast<std::size_t>(order[static_cast<std::size_t>(a)])];
      // The inner loop ends once r1 is deleted (columns gives -1) or has lost its columns through
      // an addition (0).
      for (int b = a + 1; b < cnt && sys->columns(r1) > 0; ++b) {
        if (keys[static_cast<std::size_t>(order[static_cast<std::size_t>(b)])] > k1 + 1e-10) break;
        const int r2 = idx[static_cast<std::size_t>(order[static_cast<std::size_t>(b)])];
        *work += 5;
        if (sys->columns(r2) <= 0 || !sys->same(r1, r2)) continue;
        const double s1 = sys->row(r1).slack, s2 = sys->row(r2).slack;
        // With equal residues the row of larger slack is redundant. Otherwise k - 1 times one row
        // cancels the other's columns, as a + (k - 1) a = k a, and leaves only the difference of
        // the residues. The row multiplied is the one with the smaller slack.
        if (sys->row(r1).residue == sys->row(r2).residue) sys->remove(s2 >= s1 + 1e-6 ? r2 : r1, work);
        else if (s2 < s1) sys->add_to(r1, r2, k - 1, work);
        else sys->add_to(r2, r1, k - 1, work);
      }
    }
    // Merging lowers column counts, so new singletons can appear.
    eliminate_singletons();
  }

  // Repeats pivot steps until no row qualifies, the effort counters reach the budget or the solve
  // is no longer in progress. The pivot is the shortest row with zero slack, so that adding it to
  // others brings in few new columns.
  void eliminate(double budget, MipState* state) {
    const int R = sys->size();
    double c1 = 0, c2 = 0;
    EnvVector<int> holders{EnvAllocator<int>(env)};
    while (budget > c1 && budget > 0.5 * c2 && state->status == kMipInProgress) {
      int piv = -1;
      int best = src->cols();
      for (int r = 0; r < R; ++r) {
        const int c = sys->columns(r);
        if (c < 1 || c >= best) continue;
        const System::Row& w = sys->row(r);
        if (w.comb.size() >= kMaxPivotComb || !(w.slack < kZeroSlack)) continue;
        piv = r;
        best = c;
      }
      *work += 4.0 * R;
      if (piv < 0) return;
      // Column and coefficient are copied out before the additions, and the pivot row itself loses
      // this column only after each holder has been treated.
      const int pc = sys->row(piv).col[0];
      const int pcoef = sys->row(piv).coef[0];
      sys->rows_of(pc, &holders);
      *work += 29.0 * static_cast<double>(holders.size());
      for (int r : holders) {
        if (r == piv || !sys->live(r)) continue;
        const int p = sys->find(r, pc);
        if (p < 0) continue;
        // For k = 5, a = 3 and pivot coefficient 2 the multiplier is 1, since 3 + 1 * 2 = 5
        // vanishes modulo 5.
        const int a = multiplier(sys->row(r).coef[static_cast<std::size_t>(p)], pcoef);
        if (a == 0) continue;
        c1 += 10.0 * static_cast<double>(sys->row(r).col.size() + sys->row(piv).col.size());
        c2 += 2.0 * static_cast<double>(sys->row(r).comb.size() + sys->row(piv).comb.size());
        sys->add_to(r, piv, a, work);
      }
      (void)sys->eliminate(piv, pc, x, src->lb(), src->ub(), threshold, work);
    }
  }

  int multiplier(int a, int c) const { return modk_multiplier(a, c, k); }
};

}  // namespace

int modk_multiplier(int a, int c, int k) {
  if (k != 2 && k != 3 && k != 5 && k != 7 && k != 11 && k != 13) return 0;
  // The residue t with c t = -1 (mod k), times a.
  for (int t = 1; t < k; ++t)
    if ((c * t) % k == k - 1) return (a * t) % k;
  // Reached when c is a multiple of k, which has no inverse.
  return 0;
}

// Builds the system from model rows and pool cuts, reduces it, then turns each promising row back
// into a cut over the real coefficients. Missing input or an unsupported model gives 0 and no
// cuts. On an error the cuts added so far stay and are counted.
int modk_separate(MipNode* node, MipState* state, const double* x, const int* implied_lower, const int* implied_upper,
                  int flag, int k, int* cut_count, double* work) {
  if (!node || !state || !state->model || !state->model->Data || !x || !state->col_types) return 0;
  // The multiplier for 1 and 1 is k - 1 for a supported k, so 0 here means that k is not
  // supported.
  if (modk_multiplier(1, 1, k) == 0) return 0;
  const ModelData* d = state->model->Data;
  // Rows, bounds and x are combined below without undoing any scaling or negation, so such models
  // are left alone.
  if (d->ColScale || d->RowScale || (d->NegatedCols == 1 && d->ColNegated)) return 0;
  const int n = d->NumVars, m = d->NumConstrs;
  const CutList* list = state->cuts ? &state->cuts->candidates : nullptr;
  const int K = list ? list->count : 0;
  // Source rows are numbered by int up to 2 m + K. The sum is taken in double so that the test
  // itself cannot overflow.
  if (2.0 * m + K > 2e9 || n == 0) return 0;
  SolverEnv* env = state->model->Env;
  double scratch_work = 0;
  if (!work) work = &scratch_work;
  int scratch_count = 0;
  if (!cut_count) cut_count = &scratch_count;
  try {
    modk::FormRules rules;
    rules.k = k;
    rules.pool_slack = 1e-6;
    rules.lift_at_upper = true;
    SourceRows src(env, state, x, implied_lower, implied_upper, list ? list->records : nullptr, K, rules, work);
    if (int rc = src.init(); rc != 0) return rc;
    System sys(env, k, n, src.rows());
    ModK z{env, &src, &sys, x, k, k - 1.5, work};
    for (int i = 0; i < m; ++i) {
      *work += 2;
      // Index m + i is the negated copy of an equation. For other rows its form is empty and
      // add_source drops it.
      z.add_source(m + i);
      z.add_source(i);
    }
    for (int j = 0; j < K; ++j) {
      const CutRecord* c = list->records[j];
      *work += 2;
      // Skipped cuts keep their place in the numbering, because 2 m + j must index the pool
      // directly.
      if (!c || c->type == kGomoryType || (flag == 1 && c->type != 1)) continue;
      z.add_source(2 * m + j);
    }
    z.eliminate_singletons();
    z.merge();
    z.eliminate(10.0 * static_cast<double>(d->NumNZs) + 1e7, state);

    const double* lb = src.lb();
    const double* ub = src.ub();
    EnvVector<int> ind{EnvAllocator<int>(env)}, ci{EnvAllocator<int>(env)};
    EnvVector<double> val{EnvAllocator<double>(env)}, cv{EnvAllocator<double>(env)};
    for (int r = 0; r < sys.size(); ++r) {
      *work += 3;
      if (!sys.live(r)) continue;
      // The reference stays valid because no row is appended any more.
      System::Row& w = sys.row(r);
      // The columns left are moved to their nearer bounds one by one, from the back, until none is
      // left or the slack deletes the row.
      while (!w.col.empty() && !w.deleted) {
        *work += 22;
        (void)sys.eliminate(r, w.col.back(), x, lb, ub, z.threshold, work);
      }
      // With k = 3, residue 2 and slack 0.5 promise a violation of 0.5 and pass; residue 1 with
      // the same slack gives about 0.17 and fails.
      if (w.deleted || w.comb.size() < 2 || (w.residue - w.slack) / k < 0.25) continue;
      double rhs = 0;
      src.sum(static_cast<int>(w.comb.size()), w.comb.data(), w.mult.data(), &ind, &val, &rhs);
      // Columns nearer their upper bound become multiples of k there; then divide and round.
      bool ok = true;
      for (std::size_t t = 0; t < ind.size(); ++t) {
        const int j = ind[t];
        const int c = modk::residue(val[t], k);
        if (c != 0 && ub[j] - x[j] < x[j] - lb[j]) {
          // Adding (k - c) x <= (k - c) ub keeps the row valid. For k = 3 a coefficient 4 becomes
          // 6 and the right-hand side grows by twice the bound, so the division loses nothing on
          // this column.
          val[t] += k - c;
          rhs += (k - c) * ub[j];
        }
      }
      ok = std::isfinite(rhs);
      if (!ok) continue;
      ci.clear();
      cv.clear();
      double shifted = rhs / k;
      // In distances from the lower bounds the variables are nonnegative, so coefficients may be
      // rounded down. The left side is then an integer and the right-hand side may be rounded down
      // as well.
      for (std::size_t t = 0; t < ind.size(); ++t) shifted -= val[t] / k * lb[ind[t]];
      double crhs = std::floor(shifted + 1e-4);
      for (std::size_t t = 0; t < ind.size(); ++t) {
        const double c = std::floor(val[t] / k + 1e-10);
        if (c == 0.0) continue;
        // Undoes the shift with the rounded coefficient, giving the cut in the original variables.
        crhs += c * lb[ind[t]];
        ci.push_back(ind[t]);
        cv.push_back(c);
      }
      if (ci.empty()) continue;
      // The rank counts the pool cuts the cut is made of.
      int rank = 0;
      for (int s : w.comb) rank = std::max(rank, src.rank_of(s));
      if (int rc = sideeffect_add_cut(node, static_cast<int>(ci.size()), ci.data(), cv.data(), '<', kModKType,
                                      rank + 1, work, crhs, 1.0);
          rc != 0)
        return rc;
      ++*cut_count;
    }
  } catch (const std::bad_alloc&) {
    return 10001;
  }
  return 0;
}
