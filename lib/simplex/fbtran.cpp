// FTRAN and BTRAN through the LU factor and the update file.
//
// Index spaces: L and the update file are indexed by the steps of the last
// factorization, which are the basis positions after its renumbering; U is indexed by
// position with its own step order (StepOfPos/PosOfStep) that the updates permute.
// Steps below SingletonSteps form the singleton region: their U columns are empty, and
// their U rows (PosKind >= 0, listed in URowPosList) hold entries in nucleus columns only.
//
// Scratch: WorkVal and WorkMark are zero between solves and every sparse kernel clears
// what it touched entry by entry; WorkList holds heaps, lists and level buckets. No
// kernel clears an array of length m unless it is a dense kernel.
#include "simplex/fbtran.h"

#include <algorithm>
#include <cstdint>

namespace {

// State of one solve: the factor with its order and drop tolerance at hand for the inner loops,
// and the work and path bits that the stages add up. The factor's Work and SolvePaths change only
// when finish, or the closing lines of the pair solve, store these sums, so an early return has to
// store them too.
template <class Real>
struct Fb {
  // A reference, because the sparse kernels use the factor's WorkVal, WorkMark and WorkList as
  // scratch. Two solves on one factor may therefore alternate between kernels, but must not
  // overlap inside a sparse one.
  BasisFactor<Real>& f;
  int m;
  Real tol;
  double work = 0;
  int paths = 0;
  Fb(BasisFactor<Real>& f_) : f(f_), m(f_.Rows), tol(f_.DropTol) {}
  // gt and ge differ only for a value whose size equals tol: gt drops it, ge keeps it. With tol 0
  // both keep exactly the nonzeros; ge needs its own zero test for that, since 0 >= 0 holds.
  bool gt(Real v) const { return real_abs(v) > tol; }
  bool ge(Real v) const { return v != Real(0) && real_abs(v) >= tol; }
  // Work is overwritten with the raw count of this solve, while the caller's counter grows by the
  // count times WorkWeight. A null out skips only the second.
  void finish(double* out) {
    f.Work = Real(work);
    f.SolvePaths = paths;
    if (out) *out += work * static_cast<double>(f.WorkWeight);
  }
};

// Exchanges counts and array pointers, no elements. A pointer to a.Value or b.Value taken before
// the call belongs to the other vector afterwards.
template <class Real>
void swap_vectors(SparseVector<Real>& a, SparseVector<Real>& b) {
  std::swap(a.Count, b.Count);
  std::swap(a.Index, b.Index);
  std::swap(a.Value, b.Value);
}

// Binary heap of positions in an int buffer; Less(a, b) true when a sits below b.
template <class Key>
struct Heap {
  // Borrowed storage. The heap does not look for duplicates: its users set a WorkMark bit when
  // they push a position, which keeps the size within m. The key of a stored position must not
  // change.
  int* h;
  int n = 0;
  Key key;  // larger key on top
  // Sifts up by moving smaller parents down into a hole and storing p once at the end; a parent
  // with an equal key stops the climb.
  void push(int p) {
    int i = n++;
    const auto kp = key(p);
    while (i > 0) {
      const int parent = (i - 1) / 2;
      if (!(key(h[parent]) < kp)) break;
      h[i] = h[parent];
      i = parent;
    }
    h[i] = p;
  }
  // Needs n > 0. The last element is sifted down from the root to fill the hole. When the heap
  // held one element the loop ends at once and the final store is skipped.
  int pop() {
    const int top = h[0];
    const int last = h[--n];
    const auto kl = key(last);
    int i = 0;
    for (;;) {
      int c = 2 * i + 1;
      if (c >= n) break;
      if (c + 1 < n && key(h[c]) < key(h[c + 1])) ++c;
      if (!(kl < key(h[c]))) break;
      h[i] = h[c];
      i = c;
    }
    if (n > 0) h[i] = last;
    return top;
  }
};

// Dense copy of a sparse list: dst := 0, dst[idx] := val.
template <class Real>
void scatter(Fb<Real>& s, const SparseVector<Real>& src, Real* dst) {
  // The target usually holds leftovers of an earlier stage, so it is cleared in full before the
  // entries go in. src.Value and dst must be different arrays, or the clear would wipe values
  // still to be read.
  for (int i = 0; i < s.m; ++i) dst[i] = Real(0);
  for (int j = 0; j < src.Count; ++j) dst[src.Index[j]] = src.Value[j];
  s.work += s.m + 2.0 * src.Count;
}

// Makes cur dense (scattering a sparse list into oth's value array when needed).
template <class Real>
void make_dense(Fb<Real>& s, SparseVector<Real>*& cur, SparseVector<Real>*& oth) {
  // Count -1 marks a dense vector, which is left where it is. Otherwise the caller's two pointers
  // are exchanged, so a saved cur->Value no longer points at the current vector, and the old
  // sparse list stays behind in oth.
  if (cur->Count < 0) return;
  scatter(s, *cur, oth->Value);
  oth->Count = -1;
  std::swap(cur, oth);
}

// ---- L -----------------------------------------------------------------------------
template <class Real>
void l_dense_charge(Fb<Real>& s, double applied) {
  const BasisFactor<Real>& f = s.f;
  // Up to 20 entries per row on average the charge depends on the size of L alone; above that it
  // follows the entries really applied. With m = 1000 and 15000 entries it contains 1.5 * 15000 =
  // 22500, whatever the vector looks like.
  s.work += 2.0 * f.LHeadCols + 2.0 * (s.m - f.LTailStart) +
            (f.LNnz > 20LL * s.m ? 2.0 * applied : 1.5 * static_cast<double>(f.LNnz));
  s.paths |= kPathLDense;
}

// Forward solve in place, column by column in ascending position, so that x[p] has received its
// contributions from earlier columns when it is read. Columns from LHeadCols up to LTailStart are
// skipped, which is right only because they hold no entries; the factorization has to keep that.
template <class Real>
void l_dense(Fb<Real>& s, Real* x) {
  const BasisFactor<Real>& f = s.f;
  const std::int64_t* st = f.LColStart;
  const int* li = f.LColIdx;
  const Real* lv = f.LColVal;
  double applied = 0;
  auto column = [&](int p) {
    const Real v = x[p];
    // A value that fails the test is not propagated but stays in x as it is. The dense U solve
    // later applies its own test and sets such values to zero.
    if (!s.gt(v)) return;
#pragma GCC unroll 4
    for (std::int64_t e = st[p], end = st[p + 1]; e < end; ++e) x[li[e]] -= v * lv[e];
    applied += static_cast<double>(st[p + 1] - st[p]);
  };
  for (int p = 0; p < f.LHeadCols; ++p) column(p);
  for (int p = f.LTailStart; p < s.m; ++p) column(p);
  l_dense_charge(s, applied);
}

// Two dense L solves in one sweep over the columns: each column is read once and applied
// to each vector whose value at its position survives, in the order l_dense applies it,
// so both results and both work counts are those of two separate solves.
template <class Real>
void l_dense_pair(Fb<Real>& s1, Real* x1, Fb<Real>& s2, Real* x2) {
  const BasisFactor<Real>& f = s1.f;
  const std::int64_t* st = f.LColStart;
  const int* li = f.LColIdx;
  const Real* lv = f.LColVal;
  double applied1 = 0, applied2 = 0;
  auto column = [&](int p) {
    // Both values are read before the loops write. That is correct because a column of L lists
    // only later positions, never p itself.
    const Real v1 = x1[p], v2 = x2[p];
    const bool a1 = s1.gt(v1), a2 = s2.gt(v2);
    const std::int64_t b = st[p], end = st[p + 1];
    if (a1 && a2) {
#pragma GCC unroll 4
      for (std::int64_t e = b; e < end; ++e) {
        const int i = li[e];
        const Real l = lv[e];
        x1[i] -= v1 * l;
        x2[i] -= v2 * l;
      }
    } else if (a1) {
#pragma GCC unroll 4
      for (std::int64_t e = b; e < end; ++e) x1[li[e]] -= v1 * lv[e];
    } else if (a2) {
#pragma GCC unroll 4
      for (std::int64_t e = b; e < end; ++e) x2[li[e]] -= v2 * lv[e];
    }
    if (a1) applied1 += static_cast<double>(end - b);
    if (a2) applied2 += static_cast<double>(end - b);
  };
  for (int p = 0; p < f.LHeadCols; ++p) column(p);
  for (int p = f.LTailStart; p < s1.m; ++p) column(p);
  l_dense_charge(s1, applied1);
  l_dense_charge(s2, applied2);
}

// Counting (topological) traversal of the L columns below lim from the scattered inputs:
// a position is processed once every reachable column that changes it was. Values
// reaching positions at or above lim only accumulate; *b takes the smallest of them.
// Returns the outputs appended to out from outCount on.
template <class Real>
int l_topo_part(Fb<Real>& s, const SparseVector<Real>& in, int lim, bool strict, SparseVector<Real>& out, int outCount,
                int* b) {
  BasisFactor<Real>& f = s.f;
  const std::int64_t* st = f.LColStart;
  const int* li = f.LColIdx;
  const Real* lv = f.LColVal;
  Real* wv = f.WorkVal;
  int* mk = f.WorkMark;
  int* list = f.WorkList;
  int* ready = f.WorkList + s.m;
  int nv = 0;
  for (int j = 0; j < in.Count; ++j) {
    const int p = in.Index[j];
    // Only positions below lim are marked and listed. An input at or above lim already sits in
    // WorkVal, so all that is needed here is to let it lower *b, the start of the caller's tail
    // sweep.
    if (p < lim) {
      if (mk[p] == 0) {
        mk[p] = 1;
        list[nv++] = p;
      }
    } else if (p < *b) {
      *b = p;
    }
  }
  std::int64_t traversed = 0;
  // The list grows while it is scanned, which makes this a breadth-first search. Afterwards mk[p]
  // is 1 plus the number of entries in reached columns that point at p. If 3 and 5 are inputs and
  // column 3 has an entry at 5, then mk[3] = 1 and mk[5] = 2.
  for (int q = 0; q < nv; ++q) {
    const int p = list[q];
    for (std::int64_t e = st[p], end = st[p + 1]; e < end; ++e) {
      const int i = li[e];
      if (i >= lim) continue;
      if (mk[i] == 0) {
        mk[i] = 1;
        list[nv++] = i;
      }
      ++mk[i];
    }
    traversed += st[p + 1] - st[p];
  }
  // A mark of 1 means that no unprocessed column can still change the position. In the example
  // only 3 starts here; processing it lowers mk[5] from 2 to 1 and so releases 5.
  int rs = 0;
  for (int q = 0; q < nv; ++q)
    if (mk[list[q]] == 1) ready[rs++] = list[q];
  int outputs = 0;
  while (rs > 0) {
    const int p = ready[--rs];
    const Real v = wv[p];
    const bool keep = strict ? s.gt(v) : s.ge(v);
    if (keep) {
      out.Index[outCount] = p;
      out.Value[outCount++] = v;
      ++outputs;
    }
    // The column is walked even when v was dropped, because its successors still wait for the
    // count to fall. Without the decrement they would never become ready, and their values would
    // be lost.
    for (std::int64_t e = st[p], end = st[p + 1]; e < end; ++e) {
      const int i = li[e];
      if (keep) wv[i] -= lv[e] * v;
      if (i < lim) {
        if (--mk[i] == 1) ready[rs++] = i;
      } else if (keep && i < *b) {
        *b = i;
      }
    }
  }
  // Clears the reached positions below lim only. Values accumulated at or above lim stay in
  // WorkVal, and the caller has to consume and clear them.
  for (int q = 0; q < nv; ++q) {
    wv[list[q]] = Real(0);
    mk[list[q]] = 0;
  }
  (void)traversed;
  return outputs;
}

// Sparse L solve: in (positions) -> out (sparse), by the split, level or topological method.
template <class Real>
void l_sparse(Fb<Real>& s, const SparseVector<Real>& in, SparseVector<Real>& out) {
  BasisFactor<Real>& f = s.f;
  const int m = s.m;
  const std::int64_t* st = f.LColStart;
  const int* li = f.LColIdx;
  const Real* lv = f.LColVal;
  Real* wv = f.WorkVal;
  int* mk = f.WorkMark;
  // Assigns rather than adds, so the input must not list a position twice.
  for (int j = 0; j < in.Count; ++j) wv[in.Index[j]] = in.Value[j];
  const int t = m - f.LTailStart;
  const std::int64_t tailNnz = st[m] - st[f.LTailStart];
  // Average length of an L column plus about 2 for its overhead; it turns a number of outputs into
  // a work estimate without counting entries.
  const double perOut = (static_cast<double>(f.LNnz) + 2.0 * m) / (m + 1.0);
  int count = 0;
  // The split method pays when the tail is long and well filled: with m = 1000 it needs at least
  // 11 tail columns (10 * 121 > 1000), and with 20 of them more than 200 entries. Positions before
  // the tail go through the topological traversal, the tail itself through a plain sweep.
  if (t > 5 && 10.0 * t * t > m && static_cast<double>(tailNnz) > 10.0 * t) {
    int b = m;
    const int g = l_topo_part(s, in, f.LTailStart, true, out, 0, &b);
    count = g;
    double applied = 0;
    // b is the smallest tail position that was reached, and columns only write to later positions,
    // so nothing below b is skipped. If the tail was not reached, b is still m and the loop is
    // empty.
    for (int p = b; p < m; ++p) {
      const Real v = wv[p];
      if (v == Real(0)) continue;
      wv[p] = Real(0);
      if (!s.gt(v)) continue;
      out.Index[count] = p;
      out.Value[count++] = v;
      for (std::int64_t e = st[p], end = st[p + 1]; e < end; ++e) wv[li[e]] -= v * lv[e];
      applied += static_cast<double>(st[p + 1] - st[p]);
    }
    s.work += 7.0 * g * (static_cast<double>(st[f.LTailStart]) + 2.0 * t) / (f.LTailStart + 1.0) + 2.0 * (m - b) +
              2.0 * applied;
    s.paths |= kPathLSplit;
  } else if (f.LLevels >= 0 && f.LLevels < 0.1 * m) {
    const int* lvl = f.LLevelOfPos;
    const int* ls = f.LLevelStart;
    int* bucket = f.WorkList;
    int* fill = f.WorkList + m;
    int lo = f.LLevels, hi = -1;
    for (int j = 0; j < in.Count; ++j) lo = std::min(lo, lvl[in.Index[j]]);
    for (int l = lo; l < f.LLevels; ++l) fill[l] = 0;
    auto add = [&](int p) {
      mk[p] = 1;
      const int l = lvl[p];
      bucket[ls[l] + fill[l]++] = p;
      hi = std::max(hi, l);
    };
    for (int j = 0; j < in.Count; ++j) add(in.Index[j]);
    // Both bounds move during the loop: add raises hi and the fill of later levels. The mark can
    // be cleared as soon as p is taken, since no later column points back to it.
    for (int l = lo; l <= hi; ++l)
      for (int q = 0; q < fill[l]; ++q) {
        const int p = bucket[ls[l] + q];
        const Real v = wv[p];
        wv[p] = Real(0);
        mk[p] = 0;
        if (!s.ge(v)) continue;
        out.Index[count] = p;
        out.Value[count++] = v;
        for (std::int64_t e = st[p], end = st[p + 1]; e < end; ++e) {
          const int i = li[e];
          wv[i] -= v * lv[e];
          if (mk[i] == 0) add(i);
        }
      }
    s.work += 5.0 * count * perOut + (f.LLevels - lo);
    s.paths |= kPathLLevel;
  } else {
    // l_stage admits a sparse solve only for LLevels below 0.1 * m, so this branch is reached with
    // a negative LLevels, that is, when there are no levels to go by. With lim = m there is no
    // tail left to sweep.
    int b = m;
    count = l_topo_part(s, in, m, false, out, 0, &b);
    s.work += 7.0 * count * perOut;
    s.paths |= kPathLTopo;
  }
  out.Count = count;
}

// ---- update file, forwards --------------------------------------------------------------
template <class Real>
int first_update(const BasisFactor<Real>& f, const SparseVector<Real>& v) {
  // For a sparse vector, the earliest update entry that matters to one of its positions;
  // UpdateCount, and thus no work, when none does. A dense vector starts at 0. FirstUpdateOfPos
  // must never be later than the first entry that reads or replaces the position.
  if (v.Count < 0) return 0;
  int first = f.UpdateCount;
  for (int j = 0; j < v.Count; ++j) first = std::min(first, f.FirstUpdateOfPos[v.Index[j]]);
  return first;
}

// Applies the update entries in the order they were made, each building on the values left by the
// earlier ones. An entry replaces x[Pos] by its sum; the old value counts only if Idx lists Pos
// itself.
template <class Real>
void upd_dense(Fb<Real>& s, Real* x, int first) {
  const BasisFactor<Real>& f = s.f;
  for (int k = first; k < f.UpdateCount; ++k) {
    const UpdateEntry<Real>& u = f.Updates[k];
    Real sum = 0;
    for (int j = 0; j < u.Len; ++j) sum += u.Val[j] * x[u.Idx[j]];
    x[u.Pos] = s.gt(sum) ? sum : Real(0);
  }
  // The whole file is charged even when the loop started at a later entry.
  s.work += 2.0 * f.UpdateNnz;
  s.paths |= kPathUpdDense;
}

// Two dense update applications in one pass over the file, each vector from its own
// first entry, with the sums of upd_dense.
template <class Real>
void upd_dense_pair(Fb<Real>& s1, Real* x1, int first1, Fb<Real>& s2, Real* x2, int first2) {
  const BasisFactor<Real>& f = s1.f;
  // Entries before the larger of the two starts serve one vector only; since k is at least the
  // smaller start, the else branch has exactly one vector to work on.
  for (int k = std::min(first1, first2); k < f.UpdateCount; ++k) {
    const UpdateEntry<Real>& u = f.Updates[k];
    if (k >= first1 && k >= first2) {
      Real sum1 = 0, sum2 = 0;
      for (int j = 0; j < u.Len; ++j) {
        const int i = u.Idx[j];
        sum1 += u.Val[j] * x1[i];
        sum2 += u.Val[j] * x2[i];
      }
      x1[u.Pos] = s1.gt(sum1) ? sum1 : Real(0);
      x2[u.Pos] = s2.gt(sum2) ? sum2 : Real(0);
    } else {
      Real* x = k >= first1 ? x1 : x2;
      const Fb<Real>& s = k >= first1 ? s1 : s2;
      Real sum = 0;
      for (int j = 0; j < u.Len; ++j) sum += u.Val[j] * x[u.Idx[j]];
      x[u.Pos] = s.gt(sum) ? sum : Real(0);
    }
  }
  s1.work += 2.0 * f.UpdateNnz;
  s1.paths |= kPathUpdDense;
  s2.work += 2.0 * f.UpdateNnz;
  s2.paths |= kPathUpdDense;
}

// Same transformation on scattered values. Unlike upd_dense it does not drop small sums along the
// way; the tolerance is applied once at the end, so the two kernels may differ in tiny entries.
template <class Real>
void upd_sparse(Fb<Real>& s, const SparseVector<Real>& in, SparseVector<Real>& out, int first) {
  BasisFactor<Real>& f = s.f;
  Real* wv = f.WorkVal;
  int* mk = f.WorkMark;
  // The output's index array doubles as the list of touched positions. The closing loop compacts
  // it in place: c never passes q, so no unread position is overwritten.
  int* list = out.Index;
  int n = 0;
  for (int j = 0; j < in.Count; ++j) {
    const int p = in.Index[j];
    wv[p] = in.Value[j];
    mk[p] = 1;
    list[n++] = p;
  }
  double lens = 0;
  for (int k = first; k < f.UpdateCount; ++k) {
    const UpdateEntry<Real>& u = f.Updates[k];
    Real sum = 0;
    for (int j = 0; j < u.Len; ++j) sum += u.Val[j] * wv[u.Idx[j]];
    wv[u.Pos] = sum;
    // A sum that cancels to exactly zero at an unlisted position needs no entry, as WorkVal
    // already holds zero there. A listed position stays listed and falls out at the end.
    if (sum != Real(0) && mk[u.Pos] == 0) {
      mk[u.Pos] = 1;
      list[n++] = u.Pos;
    }
    lens += u.Len;
  }
  int c = 0;
  for (int q = 0; q < n; ++q) {
    const int p = list[q];
    const Real v = wv[p];
    wv[p] = Real(0);
    mk[p] = 0;
    if (!s.ge(v)) continue;
    out.Index[c] = p;
    out.Value[c++] = v;
  }
  out.Count = c;
  s.work += 3.0 * (f.UpdateCount - first) + 2.0 * lens + 3.0 * n;
  s.paths |= kPathUpdSparse;
}

// ---- U -------------------------------------------------------------------------------
// True when the U stage takes the dense solve for a vector with k entries (-1 dense).
template <class Real>
bool u_takes_dense(const Fb<Real>& s, int k) {
  const BasisFactor<Real>& f = s.f;
  const double G = static_cast<double>(f.UNucFill + f.USingFill);
  // E minus URowPosCount is the number of singleton positions without a U row, whose inputs cost
  // one division each, so k has to reach it before dense pays. With a fill sum of 3 and m = 900
  // the second test asks for k >= 200, because 9 * 200 = 1800. Callers that prepare buffers for
  // the U stage rely on this same answer.
  return k < 0 || (k >= f.SingletonSteps - f.URowPosCount && G * G * k >= 2.0 * s.m);
}

// Charges 5 per nucleus step and per singleton step but one, plus the entries by the same
// threshold of 20 per row that the L charge uses.
template <class Real>
void u_dense_charge(Fb<Real>& s, double applied) {
  const BasisFactor<Real>& f = s.f;
  const int m = s.m, E = f.SingletonSteps;
  s.work += 5.0 * (m - E) + 5.0 * std::max(E - 1, 0) + (f.UNnz > 20LL * m ? applied : 1.5 * static_cast<double>(f.UNnz));
  s.paths |= kPathUDense;
}

// Back-substitution in place, from the last step down to the start of the nucleus; x[p] is final
// when its step comes, because U columns only reach earlier steps. The singleton region follows,
// after the nucleus has made its last changes there.
template <class Real>
void u_dense(Fb<Real>& s, Real* x) {
  const BasisFactor<Real>& f = s.f;
  const int m = s.m, E = f.SingletonSteps;
  double applied = 0;
  for (int st = m - 1; st >= E; --st) {
    const int p = f.PosOfStep[st];
    const Real v = x[p];
    if (!s.gt(v)) {
      x[p] = Real(0);
      continue;
    }
    // Both the value and the quotient are tested. With tol 1e-11, v = 1e-10 passes, but a diagonal
    // of 100 gives 1e-12, which is set to zero and not propagated.
    const Real y = v / f.UDiag[p];
    if (!s.gt(y)) {
      x[p] = Real(0);
      continue;
    }
    x[p] = y;
#pragma GCC unroll 4
    for (std::int64_t e = f.UColStart[p], end = f.UColEnd[p]; e < end; ++e) x[f.UColIdx[e]] -= f.UColVal[e] * y;
    applied += 2.0 * static_cast<double>(f.UColEnd[p] - f.UColStart[p] + 2);
  }
  // These columns are empty, so a division finishes the position and the order among these steps
  // does not matter.
  for (int st = E - 1; st >= 0; --st) {
    const int p = f.PosOfStep[st];
    const Real v = x[p];
    if (!s.gt(v)) {
      x[p] = Real(0);
      continue;
    }
    const Real y = v / f.UDiag[p];
    x[p] = s.gt(y) ? y : Real(0);
  }
  u_dense_charge(s, applied);
}

// The dense U solve of x1 and the nucleus back-substitution of the dense partial U stage
// of x2 in one sweep over the steps: each column is read once, the nucleus-row part
// applied to both vectors and the rest to x1 alone, in the order of the two separate
// kernels. x1 is charged as u_dense; *applied2 is what u_partial_complete charges x2 for.
template <class Real>
void u_dense_pair(Fb<Real>& s1, Real* x1, Fb<Real>& s2, Real* x2, double* applied2) {
  const BasisFactor<Real>& f = s1.f;
  const int m = s1.m, E = f.SingletonSteps;
  const int* posOf = f.PosOfStep;
  const Real* diag = f.UDiag;
  const std::int64_t* cs = f.UColStart;
  const std::int64_t* cn = f.UColNucEnd;
  const std::int64_t* ce = f.UColEnd;
  const int* ci = f.UColIdx;
  const Real* cv = f.UColVal;
  double applied1 = 0, nuc2 = 0;
  // Divides x[p] by the diagonal under the two drop tests; false (x[p] := 0) when dropped.
  auto pivot = [&](const Fb<Real>& s, Real* x, int p, Real& y) {
    const Real v = x[p];
    if (!s.gt(v)) {
      x[p] = Real(0);
      return false;
    }
    y = v / diag[p];
    if (!s.gt(y)) {
      x[p] = Real(0);
      return false;
    }
    x[p] = y;
    return true;
  };
  for (int st = m - 1; st >= E; --st) {
    const int p = posOf[st];
    Real y1 = 0, y2 = 0;
    const bool a1 = pivot(s1, x1, p, y1);
    const bool a2 = pivot(s2, x2, p, y2);
    // A column keeps its nucleus rows first, in [UColStart, UColNucEnd), and its singleton rows
    // behind them up to UColEnd. This split is what allows x2 to skip the second part.
    const std::int64_t b = cs[p], nend = cn[p], end = ce[p];
    if (a1 && a2) {
#pragma GCC unroll 4
      for (std::int64_t e = b; e < nend; ++e) {
        const int i = ci[e];
        const Real u = cv[e];
        x1[i] -= u * y1;
        x2[i] -= u * y2;
      }
  #pragma GCC unroll 4
      for (std::int64_t e = nend; e < end; ++e) x1[ci[e]] -= cv[e] * y1;
    } else if (a1) {
  #pragma GCC unroll 4
      for (std::int64_t e = b; e < end; ++e) x1[ci[e]] -= cv[e] * y1;
    } else if (a2) {
      for (std::int64_t e = b; e < nend; ++e) x2[ci[e]] -= cv[e] * y2;
    }
    if (a1) applied1 += 2.0 * static_cast<double>(end - b + 2);
    if (a2) nuc2 += static_cast<double>(nend - b);
  }
  // Only x1 is completed here. In x2 the singleton positions still miss the contributions of the
  // nucleus; u_partial_value supplies them from the U row for the positions that are asked for.
  for (int st = E - 1; st >= 0; --st) {
    const int p = posOf[st];
    const Real v = x1[p];
    if (!s1.gt(v)) {
      x1[p] = Real(0);
      continue;
    }
    const Real y = v / diag[p];
    x1[p] = s1.gt(y) ? y : Real(0);
  }
  u_dense_charge(s1, applied1);
  *applied2 = nuc2;
}

// Sparse U sweep over all nucleus steps; inputs of kind -1 are final at once.
template <class Real>
void u_sweep(Fb<Real>& s, const SparseVector<Real>& in, SparseVector<Real>& out) {
  BasisFactor<Real>& f = s.f;
  const int m = s.m, E = f.SingletonSteps;
  Real* wv = f.WorkVal;
  int c = 0;
  auto emit = [&](int p, Real v) {
    const Real y = v / f.UDiag[p];
    if (s.gt(v) && s.gt(y)) {
      out.Index[c] = p;
      out.Value[c++] = y;
      return true;
    }
    return false;
  };
  // A position of kind -1 receives nothing from other columns, so its input can be divided and
  // written out right away. The others wait in WorkVal for the nucleus.
  for (int j = 0; j < in.Count; ++j) {
    const int p = in.Index[j];
    if (f.PosKind[p] == -1)
      emit(p, in.Value[j]);
    else
      wv[p] = in.Value[j];
  }
  double applied = 0;
  for (int st = m - 1; st >= E; --st) {
    const int p = f.PosOfStep[st];
    const Real v = wv[p];
    if (v == Real(0)) continue;
    wv[p] = Real(0);
    if (!emit(p, v)) continue;
    // emit has just stored the quotient as the last output; reading it back avoids a second
    // division.
    const Real y = out.Value[c - 1];
    for (std::int64_t e = f.UColStart[p], end = f.UColEnd[p]; e < end; ++e) wv[f.UColIdx[e]] -= f.UColVal[e] * y;
    applied += static_cast<double>(f.UColEnd[p] - f.UColStart[p]);
  }
  // Singleton positions with a U row come after the nucleus, since the nucleus columns were still
  // changing them. Walking the whole list also returns WorkVal to zero there.
  for (int q = 0; q < f.URowPosCount; ++q) {
    const int p = f.URowPosList[q];
    const Real v = wv[p];
    if (v == Real(0)) continue;
    wv[p] = Real(0);
    emit(p, v);
  }
  out.Count = c;
  s.work += 3.0 * (m - E) + 2.0 * f.URowPosCount + 2.0 * applied;
  s.paths |= kPathUSweep;
}

// Hyper-sparse U: nucleus positions through a max-heap by step (nucleus-row parts of the
// columns only), the singleton-row parts applied once the nucleus is done.
template <class Real>
void u_hyper(Fb<Real>& s, const SparseVector<Real>& in, SparseVector<Real>& out) {
  BasisFactor<Real>& f = s.f;
  const int m = s.m, E = f.SingletonSteps, F = f.URowPosCount;
  Real* wv = f.WorkVal;
  int* mk = f.WorkMark;
  const int* stepOf = f.StepOfPos;
  auto key = [stepOf](int p) { return stepOf[p]; };
  Heap<decltype(key)> heap{f.WorkList, 0, key};
  // The heap uses the first m ints of WorkList and this list the next m. The marks keep either
  // from holding a position twice.
  int* sing = f.WorkList + m;
  int ns = 0, c = 0;
  auto emit = [&](int p, Real v) {
    const Real y = v / f.UDiag[p];
    if (s.gt(v) && s.gt(y)) {
      out.Index[c] = p;
      out.Value[c++] = y;
      return true;
    }
    return false;
  };
  for (int j = 0; j < in.Count; ++j) {
    const int p = in.Index[j];
    const int kind = f.PosKind[p];
    if (kind == -1) {
      emit(p, in.Value[j]);
      continue;
    }
    wv[p] = in.Value[j];
    mk[p] = 1;
    if (kind == -2)
      heap.push(p);
    else
      sing[ns++] = p;
  }
  // Estimates the cost of the postponed part: the singleton inputs so far, plus the singleton-row
  // entries of each nucleus column that survives the drop tests.
  std::int64_t deferred = ns;
  auto apply_nucleus = [&](int p, Real y) {
    for (std::int64_t e = f.UColStart[p], end = f.UColNucEnd[p]; e < end; ++e) {
      const int i = f.UColIdx[e];
      wv[i] -= f.UColVal[e] * y;
      if (mk[i] == 0) {
        mk[i] = 1;
        heap.push(i);
      }
    }
    deferred += f.UColEnd[p] - f.UColNucEnd[p];
  };
  while (heap.n > 0) {
    const int top = stepOf[heap.h[0]];
    // Leaves the heap once its size exceeds a sixth of the steps that remain: 10 members with 50
    // steps left give 60 > 50 and start the sweep, 8 members do not. Members have steps no higher
    // than top, so a sweep from top down meets them all.
    if (6 * heap.n > top - E) {
      // Dense enough now: sweep what is left of the nucleus.
      for (int q = 0; q < heap.n; ++q) mk[heap.h[q]] = 0;
      // The sweep finds its work by nonzero values, not by marks. The marks of the heap members
      // were cleared just before, because nobody would pop them any more.
      heap.n = 0;
      for (int st = top; st >= E; --st) {
        const int p = f.PosOfStep[st];
        const Real v = wv[p];
        if (v == Real(0)) continue;
        wv[p] = Real(0);
        if (!emit(p, v)) continue;
        const Real y = out.Value[c - 1];
        for (std::int64_t e = f.UColStart[p], end = f.UColNucEnd[p]; e < end; ++e) wv[f.UColIdx[e]] -= f.UColVal[e] * y;
        deferred += f.UColEnd[p] - f.UColNucEnd[p];
      }
      s.work += 2.0 * (top - E);
      break;
    }
    const int p = heap.pop();
    mk[p] = 0;
    const Real v = wv[p];
    wv[p] = Real(0);
    if (emit(p, v)) apply_nucleus(p, out.Value[c - 1]);
  }
  // Fixed before the singleton outputs are appended, so that the loops below go over the nucleus
  // results and the kind -1 inputs only; the kind test skips the latter.
  const int nucOut = c;
  // Many postponed entries: apply them without bookkeeping and scan the whole list of rows. With F
  // = 1000 that happens from 401 deferred entries on. Below that, the marks collect just the
  // positions touched.
  if (2.5 * static_cast<double>(deferred) > F) {
    for (int j = 0; j < nucOut; ++j) {
      const int p = out.Index[j];
      if (f.PosKind[p] != -2) continue;
      const Real y = out.Value[j];
      for (std::int64_t e = f.UColNucEnd[p], end = f.UColEnd[p]; e < end; ++e) wv[f.UColIdx[e]] -= f.UColVal[e] * y;
    }
    for (int q = 0; q < F; ++q) {
      const int p = f.URowPosList[q];
      const Real v = wv[p];
      // The mark is cleared before the zero test, as an input may have cancelled to zero and would
      // otherwise leave its mark behind for the next solve.
      mk[p] = 0;
      if (v == Real(0)) continue;
      wv[p] = Real(0);
      emit(p, v);
    }
  } else {
    for (int j = 0; j < nucOut; ++j) {
      const int p = out.Index[j];
      if (f.PosKind[p] != -2) continue;
      const Real y = out.Value[j];
      for (std::int64_t e = f.UColNucEnd[p], end = f.UColEnd[p]; e < end; ++e) {
        const int i = f.UColIdx[e];
        wv[i] -= f.UColVal[e] * y;
        if (mk[i] == 0) {
          mk[i] = 1;
          sing[ns++] = i;
        }
      }
    }
    for (int q = 0; q < ns; ++q) {
      const int p = sing[q];
      const Real v = wv[p];
      wv[p] = Real(0);
      mk[p] = 0;
      emit(p, v);
    }
  }
  out.Count = c;
  s.work += 7.0 * c * (2.0 * m + static_cast<double>(f.UNnz)) / (m + 1.0);
  s.paths |= kPathUHyper;
}

// The U stage of FTRAN: cur -> result in cur (oth used as the other buffer).
template <class Real>
void u_stage(Fb<Real>& s, SparseVector<Real>*& cur, SparseVector<Real>*& oth) {
  const BasisFactor<Real>& f = s.f;
  const int k = cur->Count;
  const double G = static_cast<double>(f.UNucFill + f.USingFill);
  const int E = f.SingletonSteps, F = f.URowPosCount;
  if (u_takes_dense(s, k)) {
    make_dense(s, cur, oth);
    u_dense(s, cur->Value);
    return;
  }
  // The hyper-sparse path is considered for few inputs only, and then judged by those that are not
  // final at once. With G = 2, m = 10000, E = 9000 and F = 500 it takes k below 2500 and v up to
  // 375, since 4 * 375 = 500 + 1000.
  if (G * G * k < s.m) {
    int v = 0;
    for (int j = 0; j < k; ++j) v += f.PosKind[cur->Index[j]] != -1;
    if (!(G * G * v > F + s.m - E)) {
      u_hyper(s, *cur, *oth);
      std::swap(cur, oth);
      return;
    }
    s.work += 2.0 * v;
  }
  u_sweep(s, *cur, *oth);
  std::swap(cur, oth);
}

// True when the L stage of FTRAN takes the dense solve for cur (by row).
template <class Real>
bool l_takes_dense(const Fb<Real>& s, const SparseVector<Real>& cur) {
  const int k = cur.Count;
  // Sparse needs both few inputs and few levels: with m = 1000 and a SparseFactor of 20, at most
  // 50 entries and fewer than 100 levels. A negative LLevels passes and leads l_sparse to its
  // topological branch.
  return k < 0 || !(static_cast<double>(s.m) >= static_cast<double>(s.f.SparseFactor) * k && s.f.LLevels < 0.1 * s.m);
}

// Puts cur (by row) into position order as a dense vector for the dense L solve.
template <class Real>
void l_dense_input(Fb<Real>& s, SparseVector<Real>*& cur, SparseVector<Real>*& oth) {
  const BasisFactor<Real>& f = s.f;
  if (cur->Count < 0) {
    Real* x = oth->Value;
    const Real* a = cur->Value;
    const int* rowOf = f.RowOfPos;
    // A permutation cannot be done in place, hence the other buffer; the dense input is left
    // behind in by-row order.
    for (int p = 0; p < s.m; ++p) x[p] = a[rowOf[p]];
    s.work += s.m;
    oth->Count = -1;
    std::swap(cur, oth);
  } else {
    // Relabels the caller's index array in place, so the input list no longer holds row numbers
    // afterwards.
    for (int j = 0; j < cur->Count; ++j) cur->Index[j] = f.PosOfRow[cur->Index[j]];
    make_dense(s, cur, oth);
  }
}

// The L stage of FTRAN: cur (by row) -> cur (by position).
template <class Real>
void l_stage(Fb<Real>& s, SparseVector<Real>*& cur, SparseVector<Real>*& oth) {
  if (l_takes_dense(s, *cur)) {
    l_dense_input(s, cur, oth);
    l_dense(s, cur->Value);
    return;
  }
  for (int j = 0; j < cur->Count; ++j) cur->Index[j] = s.f.PosOfRow[cur->Index[j]];
  l_sparse(s, *cur, *oth);
  std::swap(cur, oth);
}

// True when the update stage of FTRAN applies the file to cur densely.
template <class Real>
bool upd_takes_dense(const Fb<Real>& s, const SparseVector<Real>& cur) {
  const int k = cur.Count;
  // The same size limit as for L, without a condition on levels. The pair solve asks this question
  // ahead of upd_stage and depends on the two agreeing.
  return k < 0 || static_cast<double>(s.m) < static_cast<double>(s.f.SparseFactor) * k;
}

// The update stage of FTRAN (nothing to do for an empty vector or an empty file).
template <class Real>
void upd_stage(Fb<Real>& s, SparseVector<Real>*& cur, SparseVector<Real>*& oth) {
  if (cur->Count == 0 || s.f.UpdateCount == 0) return;
  if (upd_takes_dense(s, *cur)) {
    // Has to come before make_dense, which sets Count to -1 and would make the start fall back to
    // 0.
    const int first = first_update(s.f, *cur);
    make_dense(s, cur, oth);
    upd_dense(s, cur->Value, first);
  } else {
    upd_sparse(s, *cur, *oth, first_update(s.f, *cur));
    std::swap(cur, oth);
  }
}

// L and update stages of FTRAN; cur ends by position (dense or sparse, Count 0 when empty).
template <class Real>
void ftran_lower(Fb<Real>& s, SparseVector<Real>*& cur, SparseVector<Real>*& oth) {
  l_stage(s, cur, oth);
  upd_stage(s, cur, oth);
}

// Puts the result into out: the two vectors exchange their arrays when it is in "in".
template <class Real>
void settle(SparseVector<Real>& in, SparseVector<Real>& out, const SparseVector<Real>* cur) {
  // Swapping arrays avoids a copy. Afterwards in holds scratch contents, whichever buffer the
  // result came from.
  if (cur == &in) swap_vectors(in, out);
}

// Spike.Value is indexed by position while Index lists the occupied ones. The old list is needed
// to find what to zero, so this must run before a new spike overwrites it.
template <class Real>
void clear_spike(BasisFactor<Real>& f) {
  for (int j = 0; j < f.Spike.Count; ++j) f.Spike.Value[f.Spike.Index[j]] = Real(0);
  f.Spike.Count = 0;
}

// Records the vector between the update stage and the U stage, negated for a negative sign. It
// only writes entries, so clear_spike must have run. A dense vector is filtered by the tolerance
// here; a sparse one is copied as it stands.
template <class Real>
void set_spike(Fb<Real>& s, const SparseVector<Real>& x, int sign) {
  BasisFactor<Real>& f = s.f;
  const Real sg = sign > 0 ? Real(1) : Real(-1);
  int c = 0;
  if (x.Count < 0) {
    for (int p = 0; p < s.m; ++p)
      if (s.gt(x.Value[p])) {
        f.Spike.Index[c++] = p;
        f.Spike.Value[p] = sg * x.Value[p];
      }
  } else {
    for (int j = 0; j < x.Count; ++j) {
      f.Spike.Index[c++] = x.Index[j];
      f.Spike.Value[x.Index[j]] = sg * x.Value[j];
    }
  }
  f.Spike.Count = c;
}

// ---- U transposed ----------------------------------------------------------------------
template <class Real>
void ut_dense(Fb<Real>& s, Real* x) {
  const BasisFactor<Real>& f = s.f;
  const int m = s.m;
  double applied = 0;
  // Forward through the steps: a row of U reaches only later steps, so x[p] is complete when its
  // turn comes. The singleton steps come first and feed the nucleus.
  for (int st = 0; st < m; ++st) {
    const int p = f.PosOfStep[st];
    const Real v = x[p];
    if (!s.gt(v)) {
      x[p] = Real(0);
      continue;
    }
    const Real y = v / f.UDiag[p];
    if (!s.gt(y)) {
      x[p] = Real(0);
      continue;
    }
    x[p] = y;
    for (std::int64_t e = f.URowStart[p], end = f.URowEnd[p]; e < end; ++e) x[f.URowIdx[e]] -= f.URowVal[e] * y;
    applied += 2.0 * static_cast<double>(f.URowEnd[p] - f.URowStart[p] + 2);
  }
  s.work += 5.0 * m + (f.UNnz > 20LL * m ? applied : 1.5 * static_cast<double>(f.UNnz));
  s.paths |= kPathUTDense;
}

// Sparse U-transposed solve of a sparse input into out (sparse).
template <class Real>
void ut_sparse(Fb<Real>& s, const SparseVector<Real>& in, SparseVector<Real>& out) {
  BasisFactor<Real>& f = s.f;
  const int m = s.m, E = f.SingletonSteps;
  Real* wv = f.WorkVal;
  int* mk = f.WorkMark;
  const int* stepOf = f.StepOfPos;
  int c = 0;
  double applied = 0;
  auto emit = [&](int p, Real v) {
    const Real y = v / f.UDiag[p];
    if (s.gt(v) && s.gt(y)) {
      out.Index[c] = p;
      out.Value[c++] = y;
      return true;
    }
    return false;
  };
  // Finishes the solve from a given step by looking at the remaining steps one by one. Nonzeros of
  // WorkVal must lie at or after that step, or they would be missed and would spoil the next
  // solve.
  auto sweep = [&](int from) {
    for (int st = from; st < m; ++st) {
      const int p = f.PosOfStep[st];
      const Real v = wv[p];
      if (v == Real(0)) continue;
      wv[p] = Real(0);
      if (!emit(p, v)) continue;
      const Real y = out.Value[c - 1];
#pragma GCC unroll 4
      for (std::int64_t e = f.URowStart[p], end = f.URowEnd[p]; e < end; ++e) wv[f.URowIdx[e]] -= f.URowVal[e] * y;
      applied += static_cast<double>(f.URowEnd[p] - f.URowStart[p]);
    }
    s.work += 2.0 * (m - from);
  };
  // With a well-filled nucleus a heap would soon hold much of it, so singleton inputs are handled
  // directly and one sweep does the rest. This branch sets no marks.
  if (f.UNucFill > Real(5)) {
    int smin = m;
    for (int j = 0; j < in.Count; ++j) {
      const int p = in.Index[j];
      const Real v = in.Value[j];
      const Real y = v / f.UDiag[p];
      if (!s.gt(y)) continue;
      const int kind = f.PosKind[p];
      if (kind == -2) {
        // Adds instead of assigning: a singleton input handled earlier in this loop may already
        // have changed p through its row, and the order of the inputs is arbitrary.
        wv[p] += v;
        smin = std::min(smin, stepOf[p]);
        continue;
      }
      out.Index[c] = p;
      out.Value[c++] = y;
      for (std::int64_t e = f.URowStart[p], end = f.URowEnd[p]; e < end; ++e) {
        const int i = f.URowIdx[e];
        wv[i] -= f.URowVal[e] * y;
        smin = std::min(smin, stepOf[i]);
      }
      applied += static_cast<double>(f.URowEnd[p] - f.URowStart[p]);
    }
    if (smin < m) sweep(smin);
    s.work += 3.0 * in.Count;
    s.paths |= kPathUTSweep;
  } else {
    // The negated step puts the earliest step on top, the order in which the transposed solve must
    // proceed.
    auto key = [stepOf](int p) { return -stepOf[p]; };
    Heap<decltype(key)> heap{f.WorkList, 0, key};
    auto apply_row = [&](int p, Real y) {
      for (std::int64_t e = f.URowStart[p], end = f.URowEnd[p]; e < end; ++e) {
        const int i = f.URowIdx[e];
        wv[i] -= f.URowVal[e] * y;
        if (mk[i] == 0) {
          mk[i] = 1;
          heap.push(i);
        }
      }
      applied += static_cast<double>(f.URowEnd[p] - f.URowStart[p]);
    };
    for (int j = 0; j < in.Count; ++j) {
      const int p = in.Index[j];
      // Nothing feeds a singleton position in the transposed solve, so its input is final. A
      // nucleus input may already be in the heap through such a row, which is why the value is
      // added and the mark checked.
      if (stepOf[p] < E) {
        if (emit(p, in.Value[j])) apply_row(p, out.Value[c - 1]);
      } else {
        wv[p] += in.Value[j];
        if (mk[p] == 0) {
          mk[p] = 1;
          heap.push(p);
        }
      }
    }
    while (heap.n > 0) {
      const int top = stepOf[heap.h[0]];
      if (6 * heap.n >= m - top) {
        for (int q = 0; q < heap.n; ++q) mk[heap.h[q]] = 0;
        heap.n = 0;
        sweep(top);
        break;
      }
      const int p = heap.pop();
      mk[p] = 0;
      const Real v = wv[p];
      wv[p] = Real(0);
      if (emit(p, v)) apply_row(p, out.Value[c - 1]);
    }
    s.paths |= kPathUTHeap;
  }
  out.Count = c;
  s.work += 2.0 * applied;
}

// ---- update file, transposed -----------------------------------------------------------
template <class Real>
void updt_dense(Fb<Real>& s, Real* x) {
  const BasisFactor<Real>& f = s.f;
  for (int k = f.UpdateCount - 1; k >= 0; --k) {
    const UpdateEntry<Real>& u = f.Updates[k];
    // The transposed entries run from the newest to the oldest. x[Pos] is cleared before its value
    // is spread, because Idx may list Pos itself: with x[4] = 2, Pos 4 and factors 1 at 4 and -0.5
    // at 7, x[4] goes to 0 and back to 2, and x[7] falls by 1.
    const Real v = x[u.Pos];
    x[u.Pos] = Real(0);
    if (!s.gt(v)) continue;
    for (int j = 0; j < u.Len; ++j) x[u.Idx[j]] += v * u.Val[j];
  }
  s.work += 2.0 * f.UpdateNnz;
  s.paths |= kPathUpdDense;
}

// The sparse counterpart works as upd_sparse does, with out.Index as the touched list and the
// tolerance applied at the end. It walks the whole file backwards, since any entry may become
// relevant through positions filled by a later one.
template <class Real>
void updt_sparse(Fb<Real>& s, const SparseVector<Real>& in, SparseVector<Real>& out) {
  BasisFactor<Real>& f = s.f;
  Real* wv = f.WorkVal;
  int* mk = f.WorkMark;
  int* list = out.Index;
  int n = 0;
  for (int j = 0; j < in.Count; ++j) {
    const int p = in.Index[j];
    wv[p] = in.Value[j];
    mk[p] = 1;
    list[n++] = p;
  }
  double lens = 0;
  for (int k = f.UpdateCount - 1; k >= 0; --k) {
    const UpdateEntry<Real>& u = f.Updates[k];
    const Real v = wv[u.Pos];
    if (v == Real(0)) continue;
    wv[u.Pos] = Real(0);
    for (int j = 0; j < u.Len; ++j) {
      const int i = u.Idx[j];
      wv[i] += v * u.Val[j];
      if (mk[i] == 0) {
        mk[i] = 1;
        list[n++] = i;
      }
    }
    lens += u.Len;
  }
  int c = 0;
  for (int q = 0; q < n; ++q) {
    const int p = list[q];
    const Real v = wv[p];
    wv[p] = Real(0);
    mk[p] = 0;
    if (!s.ge(v)) continue;
    out.Index[c] = p;
    out.Value[c++] = v;
  }
  out.Count = c;
  s.work += 3.0 * f.UpdateCount + 2.0 * lens + 3.0 * n;
  s.paths |= kPathUpdSparse;
}

// ---- L transposed ------------------------------------------------------------------------
template <class Real>
void lt_dense(Fb<Real>& s, Real* x) {
  const BasisFactor<Real>& f = s.f;
  double applied = 0;
  // Descending order, because a row of L lists only earlier positions. As in l_dense, values under
  // the tolerance stay in x and are merely not passed on.
  for (int p = s.m - 1; p >= 0; --p) {
    const Real v = x[p];
    if (!s.gt(v)) continue;
#pragma GCC unroll 4
    for (std::int64_t e = f.LRowStart[p], end = f.LRowStart[p + 1]; e < end; ++e) x[f.LRowIdx[e]] -= f.LRowVal[e] * v;
    applied += static_cast<double>(f.LRowStart[p + 1] - f.LRowStart[p]);
  }
  s.work += 2.0 * s.m + (f.LNnz > 20LL * s.m ? 2.0 * applied : 1.5 * static_cast<double>(f.LNnz));
  s.paths |= kPathLTDense;
}

// Transposed L solve that takes positions in and gives rows out. The sweep over head and tail is
// tried first, then the levels, then a heap; in each case a position is finalized before the
// earlier ones its row changes.
template <class Real>
void lt_sparse(Fb<Real>& s, const SparseVector<Real>& in, SparseVector<Real>& out) {
  BasisFactor<Real>& f = s.f;
  const int m = s.m;
  Real* wv = f.WorkVal;
  int* mk = f.WorkMark;
  const std::int64_t* rs = f.LRowStart;
  const int* ri = f.LRowIdx;
  const Real* rv = f.LRowVal;
  const int t = m - f.LTailStart;
  const double T = static_cast<double>(f.LColStart[m] - f.LColStart[f.LTailStart]);
  int tailIn = 0, tailTop = -1;
  for (int j = 0; j < in.Count; ++j)
    if (in.Index[j] >= f.LTailStart) {
      ++tailIn;
      tailTop = std::max(tailTop, in.Index[j]);
    }
  const double perOut = (static_cast<double>(f.LNnz) + 2.0 * m) / (m + 1.0);
  int c = 0;
  double applied = 0;
  auto apply = [&](int p, Real v) {
    for (std::int64_t e = rs[p], end = rs[p + 1]; e < end; ++e) wv[ri[e]] -= rv[e] * v;
    applied += static_cast<double>(rs[p + 1] - rs[p]);
  };
  // Half the average length of a tail column. For t = 50 and T = 600 it is 6, and 50 < 36 * tailIn
  // asks for two tail inputs; with T = 1000 it is 10 and one is enough. At least one is always
  // needed, so tailTop is valid in the sweep.
  const double r = t > 0 ? T / (2.0 * t) : 0.0;
  if (t >= 6 && m < 10.0 * t * t && f.LHeadCols < 2 * t && 10.0 * t < T && t < r * r * tailIn) {
    for (int j = 0; j < in.Count; ++j) {
      const int p = in.Index[j];
      // Positions between head and tail have empty L columns and so occur in no row: their inputs
      // are final and go straight out. Their rows may already have changed a head position whose
      // input comes later, hence the addition.
      if (p >= f.LTailStart || p < f.LHeadCols) {
        wv[p] += in.Value[j];
      } else {
        out.Index[c] = p;
        out.Value[c++] = in.Value[j];
        apply(p, in.Value[j]);
      }
    }
    int swept = 0;
    auto sweep = [&](int hi, int lo) {
      for (int p = hi; p >= lo; --p) {
        const Real v = wv[p];
        ++swept;
        if (v == Real(0)) continue;
        wv[p] = Real(0);
        if (!s.gt(v)) continue;
        out.Index[c] = p;
        out.Value[c++] = v;
        apply(p, v);
      }
    };
    // The tail goes first, as its rows change earlier tail positions and the head. Nothing above
    // tailTop can be nonzero.
    sweep(tailTop, f.LTailStart);
    sweep(f.LHeadCols - 1, 0);
    s.work += 3.0 * in.Count + 2.0 * applied + 2.0 * swept;
    s.paths |= kPathLTSweep;
  } else if (f.LTLevels >= 0 && f.LTLevels < 0.1 * m) {
    const int* lvl = f.LTLevelOfPos;
    const int* ls = f.LTLevelStart;
    int* bucket = f.WorkList;
    int* fill = f.WorkList + m;
    int lo = f.LTLevels, hi = -1;
    for (int j = 0; j < in.Count; ++j) lo = std::min(lo, lvl[in.Index[j]]);
    for (int l = lo; l < f.LTLevels; ++l) fill[l] = 0;
    auto add = [&](int p) {
      mk[p] = 1;
      const int l = lvl[p];
      bucket[ls[l] + fill[l]++] = p;
      hi = std::max(hi, l);
    };
    for (int j = 0; j < in.Count; ++j) {
      wv[in.Index[j]] = in.Value[j];
      add(in.Index[j]);
    }
    // As in the forward solve, hi and the fill counts grow while the loop runs, and rows lead only
    // to higher levels of this second level structure.
    for (int l = lo; l <= hi; ++l)
      for (int q = 0; q < fill[l]; ++q) {
        const int p = bucket[ls[l] + q];
        const Real v = wv[p];
        wv[p] = Real(0);
        mk[p] = 0;
        if (!s.ge(v)) continue;
        out.Index[c] = p;
        out.Value[c++] = v;
        for (std::int64_t e = rs[p], end = rs[p + 1]; e < end; ++e) {
          const int i = ri[e];
          wv[i] -= rv[e] * v;
          if (mk[i] == 0) add(i);
        }
      }
    s.work += 5.0 * c * perOut + (f.LTLevels - lo);
    s.paths |= kPathLTLevel;
  } else {
    // btran_rest lets only LTLevels below 0.1 * m through, so the heap serves the case of a
    // negative LTLevels. The position itself is the key, which gives the descending order.
    auto key = [](int p) { return p; };
    Heap<decltype(key)> heap{f.WorkList, 0, key};
    for (int j = 0; j < in.Count; ++j) {
      const int p = in.Index[j];
      wv[p] = in.Value[j];
      mk[p] = 1;
      heap.push(p);
    }
    while (heap.n > 0) {
      const int top = heap.h[0];
      // Changes to a sweep when the heap holds at least a sixth of the positions below top. The
      // marks go first, because the sweep works from the values alone.
      if (6 * heap.n >= top) {
        for (int q = 0; q < heap.n; ++q) mk[heap.h[q]] = 0;
        heap.n = 0;
        for (int p = top; p >= 0; --p) {
          const Real v = wv[p];
          if (v == Real(0)) continue;
          wv[p] = Real(0);
          if (!s.ge(v)) continue;
          out.Index[c] = p;
          out.Value[c++] = v;
          apply(p, v);
        }
        s.work += 2.0 * top;
        break;
      }
      const int p = heap.pop();
      mk[p] = 0;
      const Real v = wv[p];
      wv[p] = Real(0);
      if (!s.ge(v)) continue;
      out.Index[c] = p;
      out.Value[c++] = v;
      for (std::int64_t e = rs[p], end = rs[p + 1]; e < end; ++e) {
        const int i = ri[e];
        wv[i] -= rv[e] * v;
        if (mk[i] == 0) {
          mk[i] = 1;
          heap.push(i);
        }
      }
    }
    s.work += 7.0 * c * perOut;
    s.paths |= kPathLTHeap;
  }
  // Back from positions to rows, the counterpart of the relabelling at the start of FTRAN.
  for (int j = 0; j < c; ++j) out.Index[j] = f.RowOfPos[out.Index[j]];
  out.Count = c;
}

// BTRAN after its U-transposed stage: update file transposed and L transposed.
template <class Real>
void btran_rest(Fb<Real>& s, SparseVector<Real>*& cur, SparseVector<Real>*& oth) {
  BasisFactor<Real>& f = s.f;
  const int m = s.m;
  if (cur->Count == 0) return;
  if (f.UpdateCount > 0) {
    // The choices are made anew from the current count, since the U stage may have filled the
    // vector or turned it dense.
    const int k = cur->Count;
    if (k < 0 || static_cast<double>(m) < static_cast<double>(f.SparseFactor) * k) {
      make_dense(s, cur, oth);
      updt_dense(s, cur->Value);
    } else {
      updt_sparse(s, *cur, *oth);
      std::swap(cur, oth);
      if (cur->Count == 0) return;
    }
  }
  const int k = cur->Count;
  // A dense vector has k = -1 and fails the first test, so it goes to the dense solve, where
  // make_dense has nothing to do.
  if (k > 0 && static_cast<double>(m) >= static_cast<double>(f.SparseFactor) * k && f.LTLevels < 0.1 * m) {
    lt_sparse(s, *cur, *oth);
    std::swap(cur, oth);
    return;
  }
  make_dense(s, cur, oth);
  lt_dense(s, cur->Value);
  const Real* x = cur->Value;
  Real* y = oth->Value;
  for (int r = 0; r < m; ++r) y[r] = x[f.PosOfRow[r]];
  s.work += m;
  oth->Count = -1;
  std::swap(cur, oth);
}

// The U-transposed stage: cur -> cur.
template <class Real>
void ut_stage(Fb<Real>& s, SparseVector<Real>*& cur, SparseVector<Real>*& oth) {
  const BasisFactor<Real>& f = s.f;
  const int k = cur->Count;
  // The fill sum is cut to an integer: 2.7 counts as 2, so m = 1000 allows 500 entries for the
  // sparse solve. A sum below 1 gives 0 and admits every sparse input.
  const int g = static_cast<int>(static_cast<double>(f.UNucFill + f.USingFill));
  if (k > 0 && static_cast<double>(s.m) >= static_cast<double>(k) * g) {
    ut_sparse(s, *cur, *oth);
    std::swap(cur, oth);
    return;
  }
  make_dense(s, cur, oth);
  ut_dense(s, cur->Value);
}

// Value of requested position p once the nucleus of x is back-substituted (nucleus-row
// parts only): kind -2 is final, the others are divided after their U row is applied.
// Called once per requested position, so kept inline in the loops that ask.
template <class Real>
[[gnu::always_inline]] inline Real u_partial_value(const Fb<Real>& s, int p, const Real* x) {
  const BasisFactor<Real>& f = s.f;
  const int kind = f.PosKind[p];
  // Nucleus values were divided during the back-substitution; dividing again would be wrong. A
  // kind -1 position skips the row loop below and needs only its division.
  if (kind == -2) return x[p];
  Real v = x[p];
  if (kind >= 0) {
#pragma GCC unroll 4
    for (std::int64_t e = f.URowStart[p], end = f.URowEnd[p]; e < end; ++e) v -= f.URowVal[e] * x[f.URowIdx[e]];
  }
  const Real y = v / f.UDiag[p];
  return (s.gt(v) && s.gt(y)) ? y : Real(0);
}

// Completes the dense partial U stage: the requested values from the back-substituted x,
// and the charge for the sweep. Returns the positions visited (the nucleus).
template <class Real>
int u_partial_complete(Fb<Real>& s, const Real* x, double applied, Real* result, int count, const int* positions) {
  const BasisFactor<Real>& f = s.f;
  const int m = s.m, E = f.SingletonSteps;
  double rows = 0;
  for (int j = 0; j < count; ++j) {
    // x is only read, so the requested positions may come in any order. result must not overlap x,
    // or an early result could overwrite a nucleus value needed by a later row.
    result[j] = u_partial_value(s, positions[j], x);
    rows += static_cast<double>(f.URowEnd[positions[j]] - f.URowStart[positions[j]]);
  }
  s.work += 5.0 * (m - E) + 2.0 * applied + 2.0 * rows + 2.0 * count;
  s.paths |= kPathUDense;
  return m - E;
}

// Values of the requested positions after the L and update stages (cur by position):
// the nucleus back-substitution uses the nucleus-row parts of the columns only, and a
// requested singleton-region position is completed from its U row.
template <class Real>
int u_partial(Fb<Real>& s, SparseVector<Real>*& cur, SparseVector<Real>*& oth, Real* result, int count,
              const int* positions) {
  BasisFactor<Real>& f = s.f;
  const int m = s.m, E = f.SingletonSteps;
  const int k = cur->Count;
  if (u_takes_dense(s, k)) {
    make_dense(s, cur, oth);
    Real* x = cur->Value;
    double applied = 0;
    for (int st = m - 1; st >= E; --st) {
      const int p = f.PosOfStep[st];
      const Real v = x[p];
      if (!s.gt(v)) {
        x[p] = Real(0);
        continue;
      }
      const Real y = v / f.UDiag[p];
      if (!s.gt(y)) {
        x[p] = Real(0);
        continue;
      }
      x[p] = y;
  #pragma GCC unroll 4
      for (std::int64_t e = f.UColStart[p], end = f.UColNucEnd[p]; e < end; ++e) x[f.UColIdx[e]] -= f.UColVal[e] * y;
      applied += static_cast<double>(f.UColNucEnd[p] - f.UColStart[p]);
    }
    return u_partial_complete(s, x, applied, result, count, positions);
  }
  // Sparse: requested positions carry mark bit 2, heap members bit 1.
  Real* wv = f.WorkVal;
  int* mk = f.WorkMark;
  // Requested positions are marked first, so that the input loop can tell which singleton inputs
  // matter. Dropping the others saves their scatter and their cleanup.
  for (int j = 0; j < count; ++j) mk[positions[j]] |= 2;
  int* touched = f.WorkList + m;
  int nt = 0, nucIn = 0;
  for (int j = 0; j < k; ++j) {
    const int p = cur->Index[j];
    if (f.PosKind[p] == -2) {
      ++nucIn;
    } else if (!(mk[p] & 2)) {
      continue;  // nothing requested depends on it
    }
    wv[p] = cur->Value[j];
    mk[p] |= 4;  // 4: listed among the touched positions
    touched[nt++] = p;
  }
  const double nf = static_cast<double>(f.UNucFill);
  bool swept = false;
  int processed = 0;
  double applied = 0;
  auto step_pos = [&](int p) {
    const Real v = wv[p];
    const Real y = v / f.UDiag[p];
    ++processed;
    if (!s.gt(v) || !s.gt(y)) {
      wv[p] = Real(0);
      return false;
    }
    // The quotient stays in WorkVal instead of going to an output list, because the requested rows
    // read it from there afterwards.
    wv[p] = y;
    return true;
  };
  auto sweep = [&](int top) {
    swept = true;
    // Steps above top are already divided and stay in WorkVal. Starting higher would divide them a
    // second time.
    for (int st = top; st >= E; --st) {
      const int p = f.PosOfStep[st];
      if (wv[p] == Real(0)) continue;
      if (!step_pos(p)) continue;
      const Real y = wv[p];
      for (std::int64_t e = f.UColStart[p], end = f.UColNucEnd[p]; e < end; ++e) wv[f.UColIdx[e]] -= f.UColVal[e] * y;
      applied += static_cast<double>(f.UColNucEnd[p] - f.UColStart[p]);
    }
  };
  // The heap is used when both the whole input and its nucleus part are small: with a nucleus fill
  // of 2, m = 10000 and E = 8000, fewer than 2500 entries and at most 100 in the nucleus.
  if (nf * nf * k < m && 5.0 * nf * nf * nucIn <= m - E) {
    const int* stepOf = f.StepOfPos;
    auto key = [stepOf](int p) { return stepOf[p]; };
    Heap<decltype(key)> heap{f.WorkList, 0, key};
    for (int q = 0; q < nt; ++q)
      if (f.PosKind[touched[q]] == -2) {
        mk[touched[q]] |= 1;
        heap.push(touched[q]);
      }
    while (heap.n > 0) {
      const int top = stepOf[heap.h[0]];
      if (6 * heap.n > top - E) {
        // Removes the heap bit only. Bits 2 and 4 are still needed for the requested positions and
        // the touched list, which are cleaned at the end.
        for (int q = 0; q < heap.n; ++q) mk[heap.h[q]] &= ~1;
        heap.n = 0;
        sweep(top);
        break;
      }
      const int p = heap.pop();
      mk[p] &= ~1;
      if (!step_pos(p)) continue;
      const Real y = wv[p];
      for (std::int64_t e = f.UColStart[p], end = f.UColNucEnd[p]; e < end; ++e) {
        const int i = f.UColIdx[e];
        wv[i] -= f.UColVal[e] * y;
        // Touched and in the heap are separate facts here: a popped position loses bit 1 but keeps
        // its value, and must stay listed for the cleanup.
        if (!(mk[i] & 4)) {
          mk[i] |= 4;
          touched[nt++] = i;
        }
        if (!(mk[i] & 1)) {
          mk[i] |= 1;
          heap.push(i);
        }
      }
      applied += static_cast<double>(f.UColNucEnd[p] - f.UColStart[p]);
    }
    s.paths |= kPathUHyper;
  } else {
    // Without a nucleus input top stays E - 1 and the sweep does nothing.
    int top = E - 1;
    for (int q = 0; q < nt; ++q)
      if (f.PosKind[touched[q]] == -2) top = std::max(top, f.StepOfPos[touched[q]]);
    sweep(top);
    s.paths |= kPathUSweep;
  }
  double rows = 0;
  for (int j = 0; j < count; ++j) {
    result[j] = u_partial_value(s, positions[j], wv);
    rows += static_cast<double>(f.URowEnd[positions[j]] - f.URowStart[positions[j]]);
  }
  // Clean up: the touched list, and the whole nucleus when a sweep ran.
  for (int q = 0; q < nt; ++q) {
    wv[touched[q]] = Real(0);
    mk[touched[q]] = 0;
  }
  // The sweep writes to positions without listing them, so the touched list is not enough to
  // restore the zeros that the next solve expects.
  if (swept)
    for (int st = E; st < m; ++st) {
      const int p = f.PosOfStep[st];
      wv[p] = Real(0);
      mk[p] = 0;
    }
  // A requested position that was never touched still carries bit 2.
  for (int j = 0; j < count; ++j) mk[positions[j]] = 0;
  s.work += 3.0 * k + 2.0 * applied + 2.0 * rows + 3.0 * processed + (swept ? 2.0 * (m - E) : 0.0);
  (void)oth;
  return processed;
}

}  // namespace

// FTRAN from rows to basis positions: L, then the update file, then U. The input is consumed,
// since the two vectors serve as alternating buffers and may exchange arrays; out may come back
// sparse or dense with Count -1.
template <class Real>
void fbtran_ftran(BasisFactor<Real>& f, SparseVector<Real>& in, SparseVector<Real>& out, int spike_sign, double* work) {
  Fb<Real> s(f);
  // Done before the test for an empty input, so that such a solve leaves an empty spike and not
  // the previous one. With spike_sign 0 the stored spike is left alone.
  if (spike_sign != 0) clear_spike(f);
  if (in.Count == 0 || s.m == 0) {
    out.Count = 0;
    s.finish(work);
    return;
  }
  SparseVector<Real>* cur = &in;
  SparseVector<Real>* oth = &out;
  ftran_lower(s, cur, oth);
  if (cur->Count == 0) {
    settle(in, out, cur);
    out.Count = 0;
    s.finish(work);
    return;
  }
  if (spike_sign != 0) set_spike(s, *cur, spike_sign);
  u_stage(s, cur, oth);
  settle(in, out, cur);
  s.finish(work);
}

template <class Real>
void fbtran_ftran_partial(BasisFactor<Real>& f, SparseVector<Real>& in, SparseVector<Real>& out, int count,
                          const int* positions, double* work) {
  Fb<Real> s(f);
  auto zero = [&](Real* r) {
    for (int j = 0; j < count; ++j) r[j] = Real(0);
  };
  if (in.Count == 0 || s.m == 0) {
    zero(out.Value);
    s.finish(work);
    return;
  }
  SparseVector<Real>* cur = &in;
  SparseVector<Real>* oth = &out;
  ftran_lower(s, cur, oth);
  // Keep the transformed vector in in's arrays so that the results can go to out's.
  if (cur == &out) {
    // u_partial reads the vector while it writes results, so the two must not share out.Value.
    swap_vectors(in, out);
    cur = &in;
    oth = &out;
  }
  if (cur->Count == 0) {
    zero(out.Value);
    s.finish(work);
    return;
  }
  // A sparse vector that turns dense at the U stage is scattered into out and the two
  // hand over their arrays, so that the dense values sit in in's and results go to out's.
  if (cur->Count >= 0 && u_takes_dense(s, cur->Count)) {
    make_dense(s, cur, oth);
    swap_vectors(in, out);
    cur = &in;
    oth = &out;
  }
  u_partial(s, cur, oth, out.Value, count, positions);
  s.finish(work);
}

// Solves for in1 in full and records its spike, then gives the solution for in2 at the nonzero
// positions of the first result: out2.Value[j] belongs to out1.Index[j]. Both inputs are consumed.
template <class Real>
void fbtran_ftran_pair(BasisFactor<Real>& f, SparseVector<Real>& out1, SparseVector<Real>& in1, SparseVector<Real>& out2,
                       SparseVector<Real>& in2, int* visited, int pivot_pos, double* work) {
  clear_spike(f);
  const int m = f.Rows;
  if (in1.Count == 0 || m == 0) {
    out1.Count = 0;
    out2.Count = 0;
    if (visited) *visited = 0;
    Fb<Real>(f).finish(work);
    return;
  }
  // Each vector runs the stages FTRAN would run for it alone and is charged for them
  // alone; where both take the dense kernel of a stage, one sweep serves the two. The
  // second vector is brought forward only when such a sweep may follow, so that
  // otherwise each solve runs in one piece while its data is at hand.
  Fb<Real> s1(f), s2(f);
  SparseVector<Real>* c1 = &in1;
  SparseVector<Real>* o1 = &out1;
  SparseVector<Real>* c2 = &in2;
  SparseVector<Real>* o2 = &out2;
  const bool second = in2.Count != 0;
  bool lowered2 = false;  // the second vector is through its L stage
  bool updated2 = false;  // ... and through its update stage
  if (second && l_takes_dense(s1, *c1) && l_takes_dense(s2, *c2)) {
    l_dense_input(s1, c1, o1);
    l_dense_input(s2, c2, o2);
    l_dense_pair(s1, c1->Value, s2, c2->Value);
    lowered2 = true;
  } else {
    l_stage(s1, c1, o1);
  }
  bool updated1 = false;
  // Once the first vector takes the file densely, the second is brought through L to see whether
  // it does as well. If not, lowered2 remembers the finished stage and lower2 does the rest later.
  if (second && f.UpdateCount > 0 && c1->Count != 0 && upd_takes_dense(s1, *c1)) {
    if (!lowered2) l_stage(s2, c2, o2);
    lowered2 = true;
    if (c2->Count != 0 && upd_takes_dense(s2, *c2)) {
      // Both starts are read while the counts are still those of the sparse lists; after
      // make_dense they would both be 0.
      const int first1 = first_update(f, *c1);
      const int first2 = first_update(f, *c2);
      make_dense(s1, c1, o1);
      make_dense(s2, c2, o2);
      upd_dense_pair(s1, c1->Value, first1, s2, c2->Value, first2);
      updated1 = updated2 = true;
    }
  }
  if (!updated1) upd_stage(s1, c1, o1);
  // Brings the second vector through its L and update stages, its arrays in2's after them
  // so that its values can go to out2's.
  auto lower2 = [&]() {
    // The flags make a second call harmless to the vector: a stage that has run is not applied
    // again.
    if (!lowered2) l_stage(s2, c2, o2);
    if (!updated2) upd_stage(s2, c2, o2);
    lowered2 = updated2 = true;
    if (c2 == &out2) {
      swap_vectors(in2, out2);
      c2 = &in2;
      o2 = &out2;
    }
  };
  double total = 0;
  bool fusedU = false;
  double applied2 = 0;
  if (c1->Count == 0) {
    settle(in1, out1, c1);
    out1.Count = 0;
  } else {
    // The spike is the first vector before the U stage, so it must be stored ahead of the dense
    // sweep, which overwrites the vector in place.
    set_spike(s1, *c1, 1);
    if (second && u_takes_dense(s1, c1->Count)) {
      lower2();
      fusedU = c2->Count != 0 && u_takes_dense(s2, c2->Count);
    }
    if (fusedU) {
      make_dense(s1, c1, o1);
      // Scattering puts the dense values into out2's arrays; exchanging them back to in2 leaves
      // out2.Value free for the results. A vector already dense was placed in in2 by lower2.
      if (c2->Count >= 0) {
        make_dense(s2, c2, o2);
        swap_vectors(in2, out2);
        c2 = &in2;
        o2 = &out2;
      }
      u_dense_pair(s1, c1->Value, s2, c2->Value, &applied2);
    } else {
      u_stage(s1, c1, o1);
    }
    settle(in1, out1, c1);
  }
  total += s1.work;
  const int paths = s1.paths;
  // The first result as a sparse list with the pivot position's entry last.
  if (out1.Count < 0) {
    // Saved first, because the list is gathered into the same Value array. The two gathers leave
    // the pivot position out, and it is then appended whatever its size.
    const Real pv = out1.Value[pivot_pos];
    int c = sparse_vector_gather(out1, 0, pivot_pos, f.DropTol, 0);
    c = sparse_vector_gather(out1, pivot_pos + 1, m, f.DropTol, c);
    out1.Index[c] = pivot_pos;
    out1.Value[c++] = pv;
    out1.Count = c;
    total += m;
  } else {
    // A sparse result only needs its pivot entry exchanged with the last one. If the pivot
    // position is not in the list, the order stays as it is.
    for (int j = 0; j < out1.Count; ++j)
      if (out1.Index[j] == pivot_pos) {
        std::swap(out1.Index[j], out1.Index[out1.Count - 1]);
        std::swap(out1.Value[j], out1.Value[out1.Count - 1]);
        break;
      }
  }
  // With an empty first result there is nothing to ask of the second solve, and with an empty
  // second input its values are zeros.
  if (out1.Count == 0 || !second) {
    for (int j = 0; j < out1.Count; ++j) out2.Value[j] = Real(0);
    out2.Count = out1.Count;
    if (visited) *visited = out1.Count;
    f.Work = Real(total);
    f.SolvePaths = paths;
    if (work) *work += total * static_cast<double>(f.WorkWeight);
    return;
  }
  // The second solve at the first result's positions; a dense one visits the nucleus.
  lower2();
  int seen = out1.Count;
  if (fusedU) {
    seen = u_partial_complete(s2, c2->Value, applied2, out2.Value, out1.Count, out1.Index);
  } else if (c2->Count == 0) {
    for (int j = 0; j < out1.Count; ++j) out2.Value[j] = Real(0);
  } else {
    const bool dense = u_takes_dense(s2, c2->Count);
    if (dense && c2->Count >= 0) {
      make_dense(s2, c2, o2);
      swap_vectors(in2, out2);
      c2 = &in2;
      o2 = &out2;
    }
    const int processed = u_partial(s2, c2, o2, out2.Value, out1.Count, out1.Index);
    // A dense second solve reports the nucleus size m - E; a sparse one reports the requested
    // positions plus the nucleus positions it processed.
    seen = dense ? processed : out1.Count + processed;
  }
  out2.Count = out1.Count;
  if (visited) *visited = seen;
  total += s2.work;
  // Work and path bits cover both solves, replacing what a single finish would store.
  f.Work = Real(total);
  f.SolvePaths = paths | s2.paths;
  if (work) *work += total * static_cast<double>(f.WorkWeight);
}

// BTRAN from basis positions to rows: the FTRAN stages transposed and in reverse order, U first,
// then the update file from its end, then L. The input's arrays are used as a buffer and may end
// up exchanged with out's.
template <class Real>
void fbtran_btran(BasisFactor<Real>& f, SparseVector<Real>& in, SparseVector<Real>& out, double* work) {
  Fb<Real> s(f);
  if (in.Count == 0 || s.m == 0) {
    out.Count = 0;
    s.finish(work);
    return;
  }
  SparseVector<Real>* cur = &in;
  SparseVector<Real>* oth = &out;
  ut_stage(s, cur, oth);
  btran_rest(s, cur, oth);
  settle(in, out, cur);
  if (cur->Count == 0) out.Count = 0;
  s.finish(work);
}

// BTRAN that also keeps the vector after its U stage as the row spike. RowSpike.Count is 0
// whenever no spike was taken, so it has to be checked before RowSpikePos and the entries are
// used.
template <class Real>
void fbtran_btran_to_factor(BasisFactor<Real>& f, SparseVector<Real>& in, SparseVector<Real>& out, double* work) {
  f.RowSpike.Count = 0;
  // Only a (scaled) unit vector gives a row spike the update can use.
  if (in.Count != 1 || f.Rows == 0) {
    fbtran_btran(f, in, out, work);
    return;
  }
  const int p = in.Index[0];
  // A row without entries off the diagonal changes no other position in the U stage, so there is
  // nothing worth keeping for the update.
  if (f.URowEnd[p] == f.URowStart[p]) {
    fbtran_btran(f, in, out, work);
    return;
  }
  Fb<Real> s(f);
  f.RowSpikePos = p;
  // Calls the sparse kernel directly, without the size test of ut_stage, because the spike is
  // copied as a list. The copy must precede btran_rest, which reuses these arrays.
  ut_sparse(s, in, out);
  for (int j = 0; j < out.Count; ++j) {
    f.RowSpike.Index[j] = out.Index[j];
    f.RowSpike.Value[j] = out.Value[j];
  }
  f.RowSpike.Count = out.Count;
  s.work += 2.0 * out.Count;
  SparseVector<Real>* cur = &out;
  SparseVector<Real>* oth = &in;
  btran_rest(s, cur, oth);
  settle(in, out, cur);
  if (cur->Count == 0) out.Count = 0;
  s.finish(work);
}

// Computes a row spike on its own, without the rest of BTRAN, writing straight into RowSpike.
// scratch needs room for one entry and is overwritten.
template <class Real>
void fbtran_row_spike(BasisFactor<Real>& f, SparseVector<Real>& scratch, int pos, double* work) {
  Fb<Real> s(f);
  f.RowSpike.Count = 0;
  if (f.URowEnd[pos] == f.URowStart[pos]) {
    s.finish(nullptr);
    return;
  }
  scratch.Count = 1;
  scratch.Index[0] = pos;
  scratch.Value[0] = f.UDiag[pos];  // so that the transform holds 1 at pos: drops relative to the eta
  ut_sparse(s, scratch, f.RowSpike);
  s.finish(work);
}

// Estimates a nonzero count per position from the patterns of L and U alone, without a solve. Mode
// 2 means that the estimates are not worth computing: the cap is then used throughout, and the
// mode stays set for later calls.
template <class Real>
void fbtran_estimate_row_counts(int* mode, int m, const BasisFactor<Real>& f, double* w) {
  const double cap = 0.1 * m + 100.0;
  if (*mode == 2) {
    for (int p = 0; p < m; ++p) w[p] = cap;
    return;
  }
  // Expected size of the union of two independent random sets of c and v positions out of m. For m
  // = 100, 10 and 20 join to 30 - 2 = 28. Arguments between 0 and m give a result in the same
  // range, so the estimates cannot run past m.
  auto join = [m](double c, double v) { return c + v - c * v / m; };
  // Ascending, so that the earlier positions listed in row p already have their own estimates;
  // each starts from 1 for itself.
  for (int p = 0; p < m; ++p) {
    double c = 1;
    for (std::int64_t e = f.LRowStart[p]; e < f.LRowStart[p + 1]; ++e) c = join(c, w[f.LRowIdx[e]]);
    w[p] = c;
  }
  double S = 0;
  // The U rows reach later steps, so going backwards finds their entries finished. w[p] still
  // holds the estimate from L and is the starting value.
  for (int st = m - 1; st >= 0; --st) {
    const int p = f.PosOfStep[st];
    double e = w[p];
    for (std::int64_t k = f.URowStart[p]; k < f.URowEnd[p]; ++k) e = join(w[f.URowIdx[k]], e);
    w[p] = e;
    S += e;
  }
  // An average above the cap means the estimates would be cut off almost everywhere, so the mode
  // is changed and the uniform value is stored.
  if (S > cap * m) {
    *mode = 2;
    for (int p = 0; p < m; ++p) w[p] = cap;
    return;
  }
  // With m = 1000 the cap is 200: an estimate of 30 becomes 130, one of 150 is held at 200.
  for (int p = 0; p < m; ++p) w[p] = std::min(cap, w[p] + 100.0);
}

// Raises the estimates after a change by step for the listed positions, up to half of m. A null,
// empty or dense list skips this part and leaves only the floor for pos.
template <class Real>
void fbtran_adjust_row_counts(int m, const SparseVector<Real>* list, int pos, double* w, double step) {
  if (list && list->Count > 0)
    for (int j = 0; j < list->Count; ++j) {
      const int i = list->Index[j];
      w[i] = std::min(0.5 * m, w[i] + step);
    }
  // Comes last and is not capped: with m = 100 and step 10 the loop stops at 50, while pos gets at
  // least 110.
  w[pos] = std::max(w[pos], step + 100.0);
}

// The templates are defined only in this source file, so a number type or a new solve entry that
// is not listed here would fail at link time.
#define FBTRAN_INSTANTIATE(R)                                                                                      \
  template void fbtran_ftran<R>(BasisFactor<R>&, SparseVector<R>&, SparseVector<R>&, int, double*);              \
  template void fbtran_ftran_partial<R>(BasisFactor<R>&, SparseVector<R>&, SparseVector<R>&, int, const int*,    \
                                        double*);                                                                \
  template void fbtran_ftran_pair<R>(BasisFactor<R>&, SparseVector<R>&, SparseVector<R>&, SparseVector<R>&,      \
                                     SparseVector<R>&, int*, int, double*);                                      \
  template void fbtran_btran<R>(BasisFactor<R>&, SparseVector<R>&, SparseVector<R>&, double*);                   \
  template void fbtran_btran_to_factor<R>(BasisFactor<R>&, SparseVector<R>&, SparseVector<R>&, double*);         \
  template void fbtran_row_spike<R>(BasisFactor<R>&, SparseVector<R>&, int, double*);                            \
  template void fbtran_estimate_row_counts<R>(int*, int, const BasisFactor<R>&, double*);                        \
  template void fbtran_adjust_row_counts<R>(int, const SparseVector<R>*, int, double*, double);
FBTRAN_INSTANTIATE(double)
FBTRAN_INSTANTIATE(Quad)
#undef FBTRAN_INSTANTIATE
