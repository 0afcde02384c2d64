// Basis column services.
#include "simplex/simplex.h"

#include <algorithm>
#include <utility>

#include "simplex/fbtran.h"
#include "simplex/updbas.h"

namespace {

// Column q of [A I] into v (sparse; empty for a column without entries).
template <class Real>
void form_column(const SimplexWork& w, int q, SparseVector<Real>& v, Real sign) {
  if (q >= w.Cols) {
    v.Count = 1;
    v.Index[0] = q - w.Cols;
    v.Value[0] = sign;
    return;
  }
  // The length comes from ColLen, not from the next column's start, so the code allows gaps
  // between stored columns.
  const std::int64_t b = w.ColStart[q];
  const int len = w.ColLen[q];
  for (int k = 0; k < len; ++k) {
    v.Index[k] = w.RowIndex[b + k];
    v.Value[k] = sign * Real(w.ColValue[b + k]);
  }
  v.Count = len;
}

// The dual pricing keeps the work of the extra solves of the steepest-edge update.
template <class Real>
void add_norm_work(SimplexWork& w, int visited) {
  // Without dual pricing data the count is simply dropped.
  if (DualPricing<Real>* dp = w.dual_pricing<Real>()) dp->NormWorkSum += visited;
}

}  // namespace

template <class Real>
void sparse_vector_swap(SparseVector<Real>& a, SparseVector<Real>& b) {
  std::swap(a.Count, b.Count);
  std::swap(a.Index, b.Index);
  std::swap(a.Value, b.Value);
}

template <class Real>
void simplex_ftran_entering(SimplexWork& w, int mode, double* work) {
  // Any other mode leaves EnterDown as the last call set it, so the direction must already be
  // valid then.
  if (mode == 0 || mode == 1) w.EnterDown = mode;
  WorkBank<Real>& bank = w.bank<Real>();
  const bool down = w.EnterDown == 1;
  form_column(w, w.EnterVar, bank.WorkVecA, down ? Real(-1) : Real(1));
  // The sign is passed along with the negated column because the spike has to hold the transform
  // of +a_q even when PivotCol is negated.
  fbtran_ftran(*w.factor<Real>(), bank.WorkVecA, bank.PivotCol, down ? -1 : 1, work);
}

// Works in three stages: rho's norm and the second right-hand side are prepared, both systems are
// solved together, then the pivot entry is taken out of PivotCol. Schemes other than 1 and 3 need
// only the single solve. WorkVecA and, when paired, WorkVecB are overwritten.
template <class Real>
void simplex_ftran_entering_dual(SimplexWork& w, double* work) {
  WorkBank<Real>& bank = w.bank<Real>();
  BasisFactor<Real>& f = *w.factor<Real>();
  const int m = w.Rows, n = w.Cols;
  // Stays 0 when there is no leaving row or the sparse result has no entry there.
  w.PivotByCol = 0;
  w.EnterDown = 0;
  form_column(w, w.EnterVar, bank.WorkVecA, Real(1));
  const int scheme = w.PricingScheme;
  const bool paired = scheme == 1 || scheme == 3;
  if (paired) {
    SparseVector<Real>& rho = bank.RhoRow;
    Real norm = 0;
    // A negative Count marks a dense vector of m values; otherwise the first Count values are
    // packed. The norm must be taken here, before RhoRow is overwritten by the second solve.
    const int cnt = rho.Count < 0 ? m : rho.Count;
    for (int j = 0; j < cnt; ++j) norm += rho.Value[j] * rho.Value[j];
    w.RhoNorm2 = static_cast<double>(norm);
    if (scheme == 3) {
      // Sum of the columns of [A I] that rho names, weighted by its values.
      SparseVector<Real>& out = bank.WorkVecB;
      const bool denseRho = rho.Count < 0;
      const int k = denseRho ? m : rho.Count;
      auto entry = [&](int t, int& j, Real& v) {
        j = denseRho ? t : rho.Index[t];
        v = rho.Value[t];
      };
      // Chooses dense accumulation when the expected entries touched, k times the average column
      // length Nonzeros / n, reach a third of m. With m = 1000, n = 2000 and 8000 nonzeros, k =
      // 100 gives 2,000,000 <= 2,400,000 and goes dense, while k = 80 gives 1,920,000 and goes
      // sparse.
      if (static_cast<double>(m) * n <= 3.0 * static_cast<double>(w.Nonzeros) * k) {
        for (int i = 0; i < m; ++i) out.Value[i] = Real(0);
        for (int t = 0; t < k; ++t) {
          int j;
          Real v;
          entry(t, j, v);
          if (j >= n) {
            out.Value[j - n] += v;
            continue;
          }
          for (std::int64_t e = w.ColStart[j]; e < w.ColStart[j] + w.ColLen[j]; ++e)
            out.Value[w.RowIndex[e]] += v * Real(w.ColValue[e]);
        }
        out.Count = -1;
      } else {
        // DenseWork and SuperMark must be all zero on entry; the gathering loop below clears just
        // the positions that were touched, which restores that state.
        Real* acc = bank.DenseWork;
        int* mark = w.SuperMark;
        int listed = 0;
        auto add = [&](int i, Real v) {
          // A mark is used rather than a test for acc[i] == 0, since a sum can cancel to zero
          // midway and the row would then be listed twice.
          if (!mark[i]) {
            mark[i] = 1;
            out.Index[listed++] = i;
          }
          acc[i] += v;
        };
        for (int t = 0; t < k; ++t) {
          int j;
          Real v;
          entry(t, j, v);
          if (j >= n) {
            add(j - n, v);
            continue;
          }
          for (std::int64_t e = w.ColStart[j]; e < w.ColStart[j] + w.ColLen[j]; ++e)
            add(w.RowIndex[e], v * Real(w.ColValue[e]));
        }
        // Compacts the list in place: c never passes q, so no unread index is overwritten. Sums at
        // or below ZeroTol are dropped.
        int c = 0;
        for (int q = 0; q < listed; ++q) {
          const int i = out.Index[q];
          const Real v = acc[i];
          acc[i] = Real(0);
          mark[i] = 0;
          if (real_abs(v) > Real(w.ZeroTol)) {
            out.Index[c] = i;
            out.Value[c++] = v;
          }
        }
        out.Count = c;
      }
    } else {
      // In scheme 1 rho itself is the second right-hand side; the swap moves it to WorkVecB and
      // frees RhoRow for the result.
      sparse_vector_swap(bank.WorkVecB, bank.RhoRow);
    }
    int visited = 0;
    fbtran_ftran_pair(f, bank.PivotCol, bank.WorkVecA, bank.RhoRow, bank.WorkVecB, &visited, w.LeaveRow, work);
    // A negative count from the solve is replaced by an estimate of half the rows.
    if (visited < 0) visited = m / 2;
    add_norm_work<Real>(w, visited);
  } else {
    fbtran_ftran(f, bank.WorkVecA, bank.PivotCol, 1, work);
  }
  // Take the pivot entry out.
  SparseVector<Real>& pc = bank.PivotCol;
  const int r = w.LeaveRow;
  // With no leaving row PivotCol keeps all its entries.
  if (r < 0) return;
  if (pc.Count < 0) {
    w.PivotByCol = static_cast<double>(pc.Value[r]);
    // Zeroing the pivot first makes the compaction below drop it along with the small entries.
    pc.Value[r] = Real(0);
    int c = 0;
    // Turns the dense column into a packed one in place; c <= p holds throughout, so values are
    // read before they can be overwritten.
    for (int p = 0; p < m; ++p) {
      const Real v = pc.Value[p];
      if (real_abs(v) > Real(w.ZeroTol)) {
        pc.Index[c] = p;
        pc.Value[c++] = v;
      }
    }
    pc.Count = c;
    return;
  }
  // Removes the pivot by moving the last entry into its slot, so entry order is not kept: indices
  // 4, 7, 2 with r = 4 become 2, 7.
  for (int j = pc.Count - 1; j >= 0; --j) {
    if (pc.Index[j] != r) continue;
    w.PivotByCol = static_cast<double>(pc.Value[j]);
    const int last = pc.Count - 1;
    pc.Index[j] = pc.Index[last];
    pc.Value[j] = pc.Value[last];
    // RhoRow's values run parallel to PivotCol's entries, so the same move is needed here or the
    // two would no longer match.
    if (paired) bank.RhoRow.Value[j] = bank.RhoRow.Value[last];
    pc.Count = last;
    if (paired) bank.RhoRow.Count = last;
    break;
  }
}

// Adds column by column, with header[i] naming the variable at basis position i. The result is
// indexed by row and acc is not cleared, so the caller sets its starting value.
template <class Real>
void simplex_basis_multiply(const SimplexWork& w, const Real* basic_values, Real* acc) {
  const BasisFactor<Real>* f = const_cast<SimplexWork&>(w).factor<Real>();
  const int* header = f->Header;
  const int n = w.Cols;
  for (int i = 0; i < w.Rows; ++i) {
    const Real x = basic_values[i];
    const int j = header[i];
    if (j >= n) {
      acc[j - n] += x;
      continue;
    }
    for (std::int64_t e = w.ColStart[j]; e < w.ColStart[j] + w.ColLen[j]; ++e) acc[w.RowIndex[e]] += x * Real(w.ColValue[e]);
  }
}

// Solves for a basic column and measures its largest deviation d from the unit vector at its basis
// position. A small d only sets the next interval; a d above BigTol leads to recovery. WorkVecA
// and WorkVecB are overwritten.
template <class Real>
void simplex_check_column(SimplexWork& w, int var, int* next_check, double* work) {
  *next_check = 50;
  if (var < 0 || !w.VarStatus) return;
  const int p = w.VarStatus[var];
  // A nonnegative status is the variable's basis position; a negative one means nonbasic, with
  // nothing to check.
  if (p < 0) return;
  WorkBank<Real>& bank = w.bank<Real>();
  BasisFactor<Real>& f = *w.factor<Real>();
  form_column(w, var, bank.WorkVecA, Real(1));
  fbtran_ftran(f, bank.WorkVecA, bank.WorkVecB, 0, work);
  const SparseVector<Real>& x = bank.WorkVecB;
  double d = 0;
  if (x.Count < 0) {
    for (int i = 0; i < w.Rows; ++i)
      d = std::max(d, static_cast<double>(real_abs(x.Value[i] - Real(i == p ? 1 : 0))));
  } else if (x.Count > 0) {
    for (int j = 0; j < x.Count; ++j)
      d = std::max(d, static_cast<double>(real_abs(x.Value[j] - Real(x.Index[j] == p ? 1 : 0))));
  }
  bool trouble;
  if (x.Count == 0) {
    trouble = w.BigTol < 0;
    if (!trouble) return;
  } else {
    trouble = d > w.BigTol;
  }
  if (!trouble) {
    // The larger the error, the sooner the next check: d = 3e-7 gives 10 updates, d = 3e-8 gives
    // 20, and d at or below 1e-8 keeps 50.
    if (d > 1e-6)
      *next_check = 5;
    else if (d > 1e-7)
      *next_check = 10;
    else if (d > 1e-8)
      *next_check = 20;
    return;
  }
  // The retry test comes last because it advances its counters; it must run only when the factor
  // has no updates and the threshold is already at least 0.5.
  if (f.UpdatesSinceFactor == 0 && w.MarkowitzTol >= 0.5 && simplex_fresh_trouble_final(w)) {
    w.Status = 12;
    return;
  }
  ++w.TroubleCount;
  w.FactorWord = 6;
  updbas_lower_update_limit(w);
  // Raising the threshold also means that trouble on the next fresh factor reaches the retry test
  // above.
  if (w.MarkowitzTol < 0.5) w.MarkowitzTol = 0.5;
}

bool simplex_fresh_trouble_final(SimplexWork& w) {
  constexpr int kRetries = 3;
  if (w.EndFactor == 0) return true;
  // The repeat count belongs to one iteration number; progress since the last trouble starts it
  // again at zero.
  if (w.FreshTroubleIter != w.TotalIters) {
    w.FreshTroubleIter = w.TotalIters;
    w.FreshTroubleRepeats = 0;
  }
  // At an unchanged iteration count the first three calls return false and the fourth returns
  // true.
  return ++w.FreshTroubleRepeats > kRetries;
}

#define SIMPLEX_INSTANTIATE(R)                                                         \
  template void simplex_ftran_entering<R>(SimplexWork&, int, double*);                 \
  template void simplex_ftran_entering_dual<R>(SimplexWork&, double*);                 \
  template void simplex_basis_multiply<R>(const SimplexWork&, const R*, R*);           \
  template void simplex_check_column<R>(SimplexWork&, int, int*, double*);             \
  template void sparse_vector_swap<R>(SparseVector<R>&, SparseVector<R>&);
// The template bodies live in this source file, so other sources can link only against the two
// types instantiated here.
SIMPLEX_INSTANTIATE(double)
SIMPLEX_INSTANTIATE(Quad)
#undef SIMPLEX_INSTANTIATE
