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

template <class Real>
struct Fb {
  BasisFactor<Real>& f;
  int m;
  Real tol;
  double work = 0;
  int paths = 0;
  Fb(BasisFactor<Real>& f_) : f(f_), m(f_.Rows), tol(f_.DropTol) {}
  bool gt(Real v) const { return real_abs(v) > tol; }
  bool ge(Real v) const { return v != Real(0) && real_abs(v) >= tol; }
  void finish(double* out) {
    f.Work = Real(work);
    f.SolvePaths = paths;
    if (out) *out += work * static_cast<double>(f.WorkWeight);
  }
};

template <class Real>
void swap_vectors(SparseVector<Real>& a, SparseVector<Real>& b) {
  std::swap(a.Count, b.Count);
  std::swap(a.Index, b.Index);
  std::swap(a.Value, b.Value);
}

// Binary heap of positions in an int buffer; Less(a, b) true when a sits below b.
template <class Key>
struct Heap {
  int* h;
  int n = 0;
  Key key;  // larger key on top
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
  for (int i = 0; i < s.m; ++i) dst[i] = Real(0);
  for (int j = 0; j < src.Count; ++j) dst[src.Index[j]] = src.Value[j];
  s.work += s.m + 2.0 * src.Count;
}

// Makes cur dense (scattering a sparse list into oth's value array when needed).
template <class Real>
void make_dense(Fb<Real>& s, SparseVector<Real>*& cur, SparseVector<Real>*& oth) {
  if (cur->Count < 0) return;
  scatter(s, *cur, oth->Value);
  oth->Count = -1;
  std::swap(cur, oth);
}

// ---- L -----------------------------------------------------------------------------
template <class Real>
void l_dense(Fb<Real>& s, Real* x) {
  const BasisFactor<Real>& f = s.f;
  const std::int64_t* st = f.LColStart;
  const int* li = f.LColIdx;
  const Real* lv = f.LColVal;
  double applied = 0;
  auto column = [&](int p) {
    const Real v = x[p];
    if (!s.gt(v)) return;
    for (std::int64_t e = st[p], end = st[p + 1]; e < end; ++e) x[li[e]] -= v * lv[e];
    applied += static_cast<double>(st[p + 1] - st[p]);
  };
  for (int p = 0; p < f.LHeadCols; ++p) column(p);
  for (int p = f.LTailStart; p < s.m; ++p) column(p);
  s.work += 2.0 * f.LHeadCols + 2.0 * (s.m - f.LTailStart) +
            (f.LNnz > 20LL * s.m ? 2.0 * applied : 1.5 * static_cast<double>(f.LNnz));
  s.paths |= kPathLDense;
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
  for (int j = 0; j < in.Count; ++j) wv[in.Index[j]] = in.Value[j];
  const int t = m - f.LTailStart;
  const std::int64_t tailNnz = st[m] - st[f.LTailStart];
  const double perOut = (static_cast<double>(f.LNnz) + 2.0 * m) / (m + 1.0);
  int count = 0;
  if (t > 5 && 10.0 * t * t > m && static_cast<double>(tailNnz) > 10.0 * t) {
    int b = m;
    const int g = l_topo_part(s, in, f.LTailStart, true, out, 0, &b);
    count = g;
    double applied = 0;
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
  if (v.Count < 0) return 0;
  int first = f.UpdateCount;
  for (int j = 0; j < v.Count; ++j) first = std::min(first, f.FirstUpdateOfPos[v.Index[j]]);
  return first;
}

template <class Real>
void upd_dense(Fb<Real>& s, Real* x, int first) {
  const BasisFactor<Real>& f = s.f;
  for (int k = first; k < f.UpdateCount; ++k) {
    const UpdateEntry<Real>& u = f.Updates[k];
    Real sum = 0;
    for (int j = 0; j < u.Len; ++j) sum += u.Val[j] * x[u.Idx[j]];
    x[u.Pos] = s.gt(sum) ? sum : Real(0);
  }
  s.work += 2.0 * f.UpdateNnz;
  s.paths |= kPathUpdDense;
}

template <class Real>
void upd_sparse(Fb<Real>& s, const SparseVector<Real>& in, SparseVector<Real>& out, int first) {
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
  for (int k = first; k < f.UpdateCount; ++k) {
    const UpdateEntry<Real>& u = f.Updates[k];
    Real sum = 0;
    for (int j = 0; j < u.Len; ++j) sum += u.Val[j] * wv[u.Idx[j]];
    wv[u.Pos] = sum;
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
    const Real y = v / f.UDiag[p];
    if (!s.gt(y)) {
      x[p] = Real(0);
      continue;
    }
    x[p] = y;
    for (std::int64_t e = f.UColStart[p], end = f.UColEnd[p]; e < end; ++e) x[f.UColIdx[e]] -= f.UColVal[e] * y;
    applied += 2.0 * static_cast<double>(f.UColEnd[p] - f.UColStart[p] + 2);
  }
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
  s.work += 5.0 * (m - E) + 5.0 * std::max(E - 1, 0) + (f.UNnz > 20LL * m ? applied : 1.5 * static_cast<double>(f.UNnz));
  s.paths |= kPathUDense;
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
    const Real y = out.Value[c - 1];
    for (std::int64_t e = f.UColStart[p], end = f.UColEnd[p]; e < end; ++e) wv[f.UColIdx[e]] -= f.UColVal[e] * y;
    applied += static_cast<double>(f.UColEnd[p] - f.UColStart[p]);
  }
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
    if (6 * heap.n > top - E) {
      // Dense enough now: sweep what is left of the nucleus.
      for (int q = 0; q < heap.n; ++q) mk[heap.h[q]] = 0;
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
  const int nucOut = c;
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
  if (k < 0 || (k >= E - F && G * G * k >= 2.0 * s.m)) {
    make_dense(s, cur, oth);
    u_dense(s, cur->Value);
    return;
  }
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

// L and update stages of FTRAN; cur ends by position (dense or sparse, Count 0 when empty).
template <class Real>
void ftran_lower(Fb<Real>& s, SparseVector<Real>*& cur, SparseVector<Real>*& oth) {
  BasisFactor<Real>& f = s.f;
  const int m = s.m;
  if (cur->Count < 0) {
    Real* x = oth->Value;
    const Real* a = cur->Value;
    for (int p = 0; p < m; ++p) x[p] = a[f.RowOfPos[p]];
    s.work += m;
    oth->Count = -1;
    std::swap(cur, oth);
    l_dense(s, cur->Value);
  } else {
    const int k = cur->Count;
    for (int j = 0; j < k; ++j) cur->Index[j] = f.PosOfRow[cur->Index[j]];
    if (static_cast<double>(m) >= static_cast<double>(f.SparseFactor) * k && f.LLevels < 0.1 * m) {
      l_sparse(s, *cur, *oth);
      std::swap(cur, oth);
    } else {
      make_dense(s, cur, oth);
      l_dense(s, cur->Value);
    }
  }
  if (cur->Count == 0 || f.UpdateCount == 0) return;
  const int k = cur->Count;
  if (k < 0 || static_cast<double>(m) < static_cast<double>(f.SparseFactor) * k) {
    const int first = first_update(f, *cur);
    make_dense(s, cur, oth);
    upd_dense(s, cur->Value, first);
  } else {
    upd_sparse(s, *cur, *oth, first_update(f, *cur));
    std::swap(cur, oth);
  }
}

// Puts the result into out: the two vectors exchange their arrays when it is in "in".
template <class Real>
void settle(SparseVector<Real>& in, SparseVector<Real>& out, const SparseVector<Real>* cur) {
  if (cur == &in) swap_vectors(in, out);
}

template <class Real>
void clear_spike(BasisFactor<Real>& f) {
  for (int j = 0; j < f.Spike.Count; ++j) f.Spike.Value[f.Spike.Index[j]] = Real(0);
  f.Spike.Count = 0;
}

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
  auto sweep = [&](int from) {
    for (int st = from; st < m; ++st) {
      const int p = f.PosOfStep[st];
      const Real v = wv[p];
      if (v == Real(0)) continue;
      wv[p] = Real(0);
      if (!emit(p, v)) continue;
      const Real y = out.Value[c - 1];
      for (std::int64_t e = f.URowStart[p], end = f.URowEnd[p]; e < end; ++e) wv[f.URowIdx[e]] -= f.URowVal[e] * y;
      applied += static_cast<double>(f.URowEnd[p] - f.URowStart[p]);
    }
    s.work += 2.0 * (m - from);
  };
  if (f.UNucFill > Real(5)) {
    int smin = m;
    for (int j = 0; j < in.Count; ++j) {
      const int p = in.Index[j];
      const Real v = in.Value[j];
      const Real y = v / f.UDiag[p];
      if (!s.gt(y)) continue;
      const int kind = f.PosKind[p];
      if (kind == -2) {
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
    const Real v = x[u.Pos];
    x[u.Pos] = Real(0);
    if (!s.gt(v)) continue;
    for (int j = 0; j < u.Len; ++j) x[u.Idx[j]] += v * u.Val[j];
  }
  s.work += 2.0 * f.UpdateNnz;
  s.paths |= kPathUpdDense;
}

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
  for (int p = s.m - 1; p >= 0; --p) {
    const Real v = x[p];
    if (!s.gt(v)) continue;
    for (std::int64_t e = f.LRowStart[p], end = f.LRowStart[p + 1]; e < end; ++e) x[f.LRowIdx[e]] -= f.LRowVal[e] * v;
    applied += static_cast<double>(f.LRowStart[p + 1] - f.LRowStart[p]);
  }
  s.work += 2.0 * s.m + (f.LNnz > 20LL * s.m ? 2.0 * applied : 1.5 * static_cast<double>(f.LNnz));
  s.paths |= kPathLTDense;
}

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
  const double r = t > 0 ? T / (2.0 * t) : 0.0;
  if (t >= 6 && m < 10.0 * t * t && f.LHeadCols < 2 * t && 10.0 * t < T && t < r * r * tailIn) {
    for (int j = 0; j < in.Count; ++j) {
      const int p = in.Index[j];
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
  const int g = static_cast<int>(static_cast<double>(f.UNucFill + f.USingFill));
  if (k > 0 && static_cast<double>(s.m) >= static_cast<double>(k) * g) {
    ut_sparse(s, *cur, *oth);
    std::swap(cur, oth);
    return;
  }
  make_dense(s, cur, oth);
  ut_dense(s, cur->Value);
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
  const double G = static_cast<double>(f.UNucFill + f.USingFill);
  const int F = f.URowPosCount;
  auto finish_pos = [&](int p, const Real* x) -> Real {
    const int kind = f.PosKind[p];
    if (kind == -2) return x[p];
    Real v = x[p];
    if (kind >= 0)
      for (std::int64_t e = f.URowStart[p], end = f.URowEnd[p]; e < end; ++e) v -= f.URowVal[e] * x[f.URowIdx[e]];
    const Real y = v / f.UDiag[p];
    return (s.gt(v) && s.gt(y)) ? y : Real(0);
  };
  if (k < 0 || (k >= E - F && G * G * k >= 2.0 * m)) {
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
      for (std::int64_t e = f.UColStart[p], end = f.UColNucEnd[p]; e < end; ++e) x[f.UColIdx[e]] -= f.UColVal[e] * y;
      applied += static_cast<double>(f.UColNucEnd[p] - f.UColStart[p]);
    }
    double rows = 0;
    for (int j = 0; j < count; ++j) {
      result[j] = finish_pos(positions[j], x);
      rows += static_cast<double>(f.URowEnd[positions[j]] - f.URowStart[positions[j]]);
    }
    s.work += 5.0 * (m - E) + 2.0 * applied + 2.0 * rows + 2.0 * count;
    s.paths |= kPathUDense;
    return m - E;
  }
  // Sparse: requested positions carry mark bit 2, heap members bit 1.
  Real* wv = f.WorkVal;
  int* mk = f.WorkMark;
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
    wv[p] = y;
    return true;
  };
  auto sweep = [&](int top) {
    swept = true;
    for (int st = top; st >= E; --st) {
      const int p = f.PosOfStep[st];
      if (wv[p] == Real(0)) continue;
      if (!step_pos(p)) continue;
      const Real y = wv[p];
      for (std::int64_t e = f.UColStart[p], end = f.UColNucEnd[p]; e < end; ++e) wv[f.UColIdx[e]] -= f.UColVal[e] * y;
      applied += static_cast<double>(f.UColNucEnd[p] - f.UColStart[p]);
    }
  };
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
    int top = E - 1;
    for (int q = 0; q < nt; ++q)
      if (f.PosKind[touched[q]] == -2) top = std::max(top, f.StepOfPos[touched[q]]);
    sweep(top);
    s.paths |= kPathUSweep;
  }
  double rows = 0;
  for (int j = 0; j < count; ++j) {
    result[j] = finish_pos(positions[j], wv);
    rows += static_cast<double>(f.URowEnd[positions[j]] - f.URowStart[positions[j]]);
  }
  // Clean up: the touched list, and the whole nucleus when a sweep ran.
  for (int q = 0; q < nt; ++q) {
    wv[touched[q]] = Real(0);
    mk[touched[q]] = 0;
  }
  if (swept)
    for (int st = E; st < m; ++st) {
      const int p = f.PosOfStep[st];
      wv[p] = Real(0);
      mk[p] = 0;
    }
  for (int j = 0; j < count; ++j) mk[positions[j]] = 0;
  s.work += 3.0 * k + 2.0 * applied + 2.0 * rows + 3.0 * processed + (swept ? 2.0 * (m - E) : 0.0);
  (void)oth;
  return processed;
}

}  // namespace

template <class Real>
void fbtran_ftran(BasisFactor<Real>& f, SparseVector<Real>& in, SparseVector<Real>& out, int spike_sign, double* work) {
  Fb<Real> s(f);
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
    swap_vectors(in, out);
    cur = &in;
    oth = &out;
  }
  if (cur->Count == 0) {
    zero(out.Value);
    s.finish(work);
    return;
  }
  // A dense turn of the U stage scatters into oth; results then go to the other buffer.
  SparseVector<Real>* before = cur;
  Real* result = out.Value;
  if (cur->Count >= 0) {
    const double G = static_cast<double>(f.UNucFill + f.USingFill);
    const int k = cur->Count;
    if (k >= f.SingletonSteps - f.URowPosCount && G * G * k >= 2.0 * s.m) result = nullptr;  // dense turn
  }
  if (result == nullptr) {
    // Scatter into out, then hand the arrays over so the dense values sit in in's.
    make_dense(s, cur, oth);
    swap_vectors(in, out);
    cur = &in;
    oth = &out;
    result = out.Value;
  }
  (void)before;
  u_partial(s, cur, oth, result, count, positions);
  s.finish(work);
}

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
  double total = 0;
  double part = 0;
  fbtran_ftran(f, in1, out1, 1, &part);
  total += static_cast<double>(f.Work);
  int paths = f.SolvePaths;
  // The first result as a sparse list with the pivot position's entry last.
  if (out1.Count < 0) {
    const Real pv = out1.Value[pivot_pos];
    int c = 0;
    for (int p = 0; p < m; ++p) {
      if (p == pivot_pos) continue;
      const Real v = out1.Value[p];
      if (real_abs(v) > f.DropTol) {
        out1.Index[c] = p;
        out1.Value[c++] = v;
      }
    }
    out1.Index[c] = pivot_pos;
    out1.Value[c++] = pv;
    out1.Count = c;
    total += m;
  } else {
    for (int j = 0; j < out1.Count; ++j)
      if (out1.Index[j] == pivot_pos) {
        std::swap(out1.Index[j], out1.Index[out1.Count - 1]);
        std::swap(out1.Value[j], out1.Value[out1.Count - 1]);
        break;
      }
  }
  if (out1.Count == 0 || in2.Count == 0) {
    for (int j = 0; j < out1.Count; ++j) out2.Value[j] = Real(0);
    out2.Count = out1.Count;
    if (visited) *visited = out1.Count;
    f.Work = Real(total);
    if (work) *work += total * static_cast<double>(f.WorkWeight);
    return;
  }
  Fb<Real> s(f);
  SparseVector<Real>* cur = &in2;
  SparseVector<Real>* oth = &out2;
  ftran_lower(s, cur, oth);
  if (cur == &out2) {
    swap_vectors(in2, out2);
    cur = &in2;
    oth = &out2;
  }
  int processed = 0;
  if (cur->Count == 0) {
    for (int j = 0; j < out1.Count; ++j) out2.Value[j] = Real(0);
  } else {
    const double G = static_cast<double>(f.UNucFill + f.USingFill);
    const int k = cur->Count;
    if (k >= 0 && k >= f.SingletonSteps - f.URowPosCount && G * G * k >= 2.0 * m) {
      make_dense(s, cur, oth);
      swap_vectors(in2, out2);
      cur = &in2;
      oth = &out2;
    }
    processed = u_partial(s, cur, oth, out2.Value, out1.Count, out1.Index);
  }
  out2.Count = out1.Count;
  if (visited) *visited = out1.Count + processed;
  total += s.work;
  f.Work = Real(total);
  f.SolvePaths = paths | s.paths;
  if (work) *work += total * static_cast<double>(f.WorkWeight);
}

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

template <class Real>
void fbtran_btran_to_factor(BasisFactor<Real>& f, SparseVector<Real>& in, SparseVector<Real>& out, double* work) {
  f.RowSpike.Count = 0;
  // Only a (scaled) unit vector gives a row spike the update can use.
  if (in.Count != 1 || f.Rows == 0) {
    fbtran_btran(f, in, out, work);
    return;
  }
  const int p = in.Index[0];
  if (f.URowEnd[p] == f.URowStart[p]) {
    fbtran_btran(f, in, out, work);
    return;
  }
  Fb<Real> s(f);
  f.RowSpikePos = p;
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

template <class Real>
void fbtran_estimate_row_counts(int* mode, int m, const BasisFactor<Real>& f, double* w) {
  const double cap = 0.1 * m + 100.0;
  if (*mode == 2) {
    for (int p = 0; p < m; ++p) w[p] = cap;
    return;
  }
  auto join = [m](double c, double v) { return c + v - c * v / m; };
  for (int p = 0; p < m; ++p) {
    double c = 1;
    for (std::int64_t e = f.LRowStart[p]; e < f.LRowStart[p + 1]; ++e) c = join(c, w[f.LRowIdx[e]]);
    w[p] = c;
  }
  double S = 0;
  for (int st = m - 1; st >= 0; --st) {
    const int p = f.PosOfStep[st];
    double e = w[p];
    for (std::int64_t k = f.URowStart[p]; k < f.URowEnd[p]; ++k) e = join(w[f.URowIdx[k]], e);
    w[p] = e;
    S += e;
  }
  if (S > cap * m) {
    *mode = 2;
    for (int p = 0; p < m; ++p) w[p] = cap;
    return;
  }
  for (int p = 0; p < m; ++p) w[p] = std::min(cap, w[p] + 100.0);
}

template <class Real>
void fbtran_adjust_row_counts(int m, const SparseVector<Real>* list, int pos, double* w, double step) {
  if (list && list->Count > 0)
    for (int j = 0; j < list->Count; ++j) {
      const int i = list->Index[j];
      w[i] = std::min(0.5 * m, w[i] + step);
    }
  w[pos] = std::max(w[pos], step + 100.0);
}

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
