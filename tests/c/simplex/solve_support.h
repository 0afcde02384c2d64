#pragma once
// Test support for the basis solves and updates: owned solve vectors, the basis matrix
// written out densely with an independent Gaussian elimination, a refactorization
// through the update control, and a check of the factor's structure after updates.
#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "lu_support.h"
#include "simplex/updbas.h"

namespace solvetest {

// A SparseVector with its own storage of m entries (the solves may swap the arrays of
// two such vectors; both stay owned here).
template <class Real>
struct Vec {
  std::vector<int> idx;
  std::vector<Real> val;
  SparseVector<Real> v{};
  explicit Vec(int m) : idx(std::max(m, 1)), val(std::max(m, 1), Real(0)) { v = {0, idx.data(), val.data()}; }
  Vec(const Vec&) = delete;
  Vec& operator=(const Vec&) = delete;
  void set_sparse(const std::vector<std::pair<int, Real>>& e) {
    v.Count = static_cast<int>(e.size());
    for (std::size_t j = 0; j < e.size(); ++j) {
      v.Index[j] = e[j].first;
      v.Value[j] = e[j].second;
    }
  }
  void set_dense(const std::vector<Real>& d) {
    v.Count = -1;
    for (std::size_t i = 0; i < d.size(); ++i) v.Value[i] = d[i];
  }
};

template <class Real>
std::vector<Real> to_dense(const SparseVector<Real>& s, int m) {
  std::vector<Real> d(m, Real(0));
  if (s.Count < 0)
    for (int i = 0; i < m; ++i) d[i] = s.Value[i];
  else
    for (int j = 0; j < s.Count; ++j) d[s.Index[j]] += s.Value[j];
  return d;
}

// Column-major m x m matrix whose column p is the basis column of header[p].
template <class Real>
std::vector<Real> basis_matrix(const lutest::Basis& b, const int* header) {
  const int m = b.m;
  std::vector<Real> a(static_cast<std::size_t>(m) * m, Real(0));
  for (int p = 0; p < m; ++p)
    for (auto [r, v] : b.column(header[p])) a[static_cast<std::size_t>(p) * m + r] += Real(v);
  return a;
}

// Gaussian elimination with partial pivoting of a dense column-major matrix, factored
// once; solves with the matrix (A x = b) and with its transpose (A' x = b).
template <class Real>
struct DenseLu {
  int m;
  std::vector<Real> a;  // row-major after factoring: L below, U on and above the diagonal
  std::vector<int> perm;
  DenseLu(const std::vector<Real>& colMajor, int m_) : m(m_), a(colMajor.size()), perm(m_) {
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) at(i, j) = colMajor[static_cast<std::size_t>(j) * m + i];
    for (int i = 0; i < m; ++i) perm[i] = i;
    for (int k = 0; k < m; ++k) {
      int piv = k;
      for (int i = k + 1; i < m; ++i)
        if (lutest::rabs(at(i, k)) > lutest::rabs(at(piv, k))) piv = i;
      if (piv != k) {
        for (int j = 0; j < m; ++j) std::swap(at(k, j), at(piv, j));
        std::swap(perm[k], perm[piv]);
      }
      for (int i = k + 1; i < m; ++i) {
        const Real l = at(i, k) / at(k, k);
        at(i, k) = l;
        if (l == Real(0)) continue;
        for (int j = k + 1; j < m; ++j) at(i, j) -= l * at(k, j);
      }
    }
  }
  Real& at(int i, int j) { return a[static_cast<std::size_t>(i) * m + j]; }
  // P A = L U.
  std::vector<Real> solve(const std::vector<Real>& b, bool transpose) {
    std::vector<Real> x(m);
    if (!transpose) {
      for (int i = 0; i < m; ++i) x[i] = b[perm[i]];
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < i; ++j) x[i] -= at(i, j) * x[j];
      for (int i = m - 1; i >= 0; --i) {
        for (int j = i + 1; j < m; ++j) x[i] -= at(i, j) * x[j];
        x[i] /= at(i, i);
      }
      return x;
    }
    // A' = U' L' P: solve U' z = b, L' w = z, x = P' w.
    std::vector<Real> z(b);
    for (int i = 0; i < m; ++i) {
      for (int j = 0; j < i; ++j) z[i] -= at(j, i) * z[j];
      z[i] /= at(i, i);
    }
    for (int i = m - 1; i >= 0; --i)
      for (int j = i + 1; j < m; ++j) z[i] -= at(j, i) * z[j];
    for (int i = 0; i < m; ++i) x[perm[i]] = z[i];
    return x;
  }
};

// Largest |x - y| relative to the largest |y| (at least 1).
template <class Real>
double max_rel_diff(const std::vector<Real>& x, const std::vector<Real>& y) {
  Real top = 1, err = 0;
  for (std::size_t i = 0; i < y.size(); ++i) top = std::max(top, lutest::rabs(y[i]));
  for (std::size_t i = 0; i < y.size(); ++i) err = std::max(err, lutest::rabs(x[i] - y[i]));
  return static_cast<double>(err / top);
}

// Refactorizes the fixture's header through the update control. Returns its result.
template <class Real>
int refactor(lutest::Fixture<Real>& fx, double* work = nullptr) {
  fx.w->FactorWord = 1;
  int rc;
  do rc = updbas_update_factor<Real>(*fx.w, work);
  while (rc == 1);
  fx.w->FactorWord = 0;
  return rc;
}

// The scratch arrays of the factor are zero between solves.
template <class Real>
bool scratch_clean(const BasisFactor<Real>& f) {
  for (int i = 0; i < f.Rows; ++i)
    if (f.WorkMark[i] != 0 || f.WorkVal[i] != Real(0)) return false;
  return true;
}

// Structure of a factor after updates: step maps inverse; U upper triangular in step
// order; singleton-region columns empty; the column copy holding exactly the row
// entries, nucleus rows before singleton rows; PosKind and URowPosList consistent.
template <class Real>
bool structure_ok(const BasisFactor<Real>& f, std::string* why) {
  const int m = f.Rows, E = f.SingletonSteps;
  auto fail = [&](const char* s) {
    *why = s;
    return false;
  };
  for (int p = 0; p < m; ++p)
    if (f.StepOfPos[p] < 0 || f.StepOfPos[p] >= m || f.PosOfStep[f.StepOfPos[p]] != p) return fail("step maps");
  std::set<std::pair<int, int>> rows;  // (row, column) from the U rows
  for (int p = 0; p < m; ++p) {
    if (f.URowEnd[p] > f.URowCap[p]) return fail("row beyond its capacity");
    if (f.StepOfPos[p] < E && f.URowEnd[p] > f.URowStart[p] && f.PosKind[p] < 0) return fail("singleton row unlisted");
    for (std::int64_t e = f.URowStart[p]; e < f.URowEnd[p]; ++e) {
      const int c = f.URowIdx[e];
      if (f.StepOfPos[c] <= f.StepOfPos[p]) return fail("U not upper triangular");
      if (f.StepOfPos[c] < E) return fail("entry in a singleton-region column");
      if (!rows.insert({p, c}).second) return fail("repeated U entry");
    }
  }
  std::size_t cols = 0;
  for (int c = 0; c < m; ++c) {
    if (f.StepOfPos[c] < E && f.UColEnd[c] != f.UColStart[c]) return fail("singleton column not empty");
    if (f.StepOfPos[c] >= E && f.UColEnd[c] > f.UColCap[c]) return fail("column beyond its capacity");
    for (std::int64_t e = f.UColStart[c]; e < f.UColEnd[c]; ++e) {
      const int r = f.UColIdx[e];
      if ((f.StepOfPos[r] >= E) != (e < f.UColNucEnd[c])) return fail("column parts");
      if (!rows.count({r, c})) return fail("column entry missing from its row");
      ++cols;
    }
  }
  if (cols != rows.size()) return fail("copies differ in size");
  for (int p = 0; p < m; ++p) {
    const int k = f.PosKind[p];
    if (f.StepOfPos[p] >= E ? k != -2 : k == -2) return fail("kind");
    if (k >= 0 && (k >= f.URowPosCount || f.URowPosList[k] != p)) return fail("row list");
  }
  if (f.SpaceUsed > f.SpaceSize) return fail("space");
  return true;
}

}  // namespace solvetest
