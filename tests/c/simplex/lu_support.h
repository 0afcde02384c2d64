#pragma once
// Test support for the basis factorization: bases given column-wise, a work area that
// holds them, a driver that grows the factor space like the refactorization does, and
// a check of P·B·Q = L·U computed independently from the stored factors.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "runtime/malloc.h"
#include "simplex/lufac.h"
#include "simplex/work.h"

namespace lutest {

// A matrix of n structural columns over m rows and a basis header (n + i: slack of row i).
struct Basis {
  int m = 0, n = 0;
  std::vector<std::int64_t> start{0};
  std::vector<int> len, idx;
  std::vector<double> val;
  std::vector<int> head;

  void add_column(const std::vector<std::pair<int, double>>& entries) {
    for (auto [r, v] : entries) {
      idx.push_back(r);
      val.push_back(v);
    }
    len.push_back(static_cast<int>(entries.size()));
    start.push_back(static_cast<std::int64_t>(idx.size()));
    ++n;
  }
  std::vector<std::pair<int, double>> column(int var) const {
    std::vector<std::pair<int, double>> out;
    if (var >= n) {
      out.push_back({var - n, 1.0});
      return out;
    }
    for (std::int64_t e = start[var]; e < start[var] + len[var]; ++e) out.push_back({idx[e], val[e]});
    return out;
  }
};

// The basis of a dense matrix (rows of values), every column structural.
inline Basis dense_basis(const std::vector<std::vector<double>>& a) {
  Basis b;
  b.m = static_cast<int>(a.size());
  for (int j = 0; j < b.m; ++j) {
    std::vector<std::pair<int, double>> col;
    for (int i = 0; i < b.m; ++i)
      if (a[i][j] != 0.0) col.push_back({i, a[i][j]});
    b.add_column(col);
  }
  for (int j = 0; j < b.m; ++j) b.head.push_back(j);
  return b;
}

// Seeded random basis: structural columns with a few entries, a share of slacks.
// With dominant > 0 every structural column j also holds `dominant` plus noise in row
// j, which keeps the basis nonsingular; band > 0 keeps the other rows within band of j.
inline Basis random_basis(int m, int perCol, double slackShare, int band, double dominant, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Basis b;
  b.m = m;
  for (int j = 0; j < m; ++j) {
    std::vector<int> rows;
    if (dominant > 0) rows.push_back(j);
    const int k = 1 + static_cast<int>(g() % static_cast<unsigned>(perCol));
    for (int t = 0; t < k; ++t) {
      const int r = band > 0 ? (j + static_cast<int>(g() % static_cast<unsigned>(2 * band + 1)) - band + m) % m
                             : static_cast<int>(g() % static_cast<unsigned>(m));
      rows.push_back(r);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<std::pair<int, double>> col;
    for (int r : rows) col.push_back({r, (dominant > 0 && r == j) ? dominant + u(g) : u(g)});
    b.add_column(col);
  }
  for (int p = 0; p < m; ++p) b.head.push_back(static_cast<double>(g() % 1000) < slackShare * 1000 ? m + p : p);
  return b;
}

// Replaces k structural columns of a nonsingular basis by combinations of two other
// structural columns that are kept, so that the rank drops by exactly k.
inline Basis make_dependent(Basis b, int k, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<int> structural;
  for (int p = 0; p < b.m; ++p)
    if (b.head[p] < b.n) structural.push_back(p);
  std::shuffle(structural.begin(), structural.end(), g);
  std::vector<int> victims(structural.begin(), structural.begin() + k);
  std::vector<int> keep(structural.begin() + k, structural.end());
  const int oldN = b.n;
  std::vector<int> newVar(b.m, -1);
  for (int p : victims) {
    const int a = b.head[keep[g() % keep.size()]], c = b.head[keep[g() % keep.size()]];
    std::vector<double> dense(b.m, 0.0);
    for (auto [r, v] : b.column(a)) dense[r] += 2.0 * v;
    for (auto [r, v] : b.column(c)) dense[r] -= 0.5 * v;
    std::vector<std::pair<int, double>> col;
    for (int r = 0; r < b.m; ++r)
      if (dense[r] != 0.0) col.push_back({r, dense[r]});
    b.add_column(col);
    newVar[p] = b.n - 1;
  }
  for (int p = 0; p < b.m; ++p) {
    if (newVar[p] >= 0)
      b.head[p] = newVar[p];
    else if (b.head[p] >= oldN)
      b.head[p] += b.n - oldN;  // slacks are numbered after the columns
  }
  return b;
}

// A work area over the basis' matrix with the factor of type Real allocated.
template <class Real>
struct Fixture {
  SimplexWork* w = nullptr;
  const Basis* b = nullptr;

  explicit Fixture(const Basis& basis, double spaceShare = 1.0, int simplexAllocs = 1) : b(&basis) {
    void* p = malloc_calloc(nullptr, 1, sizeof(SimplexWork));
    w = ::new (p) SimplexWork();
    w->Rows = basis.m;
    w->Cols = basis.n;
    w->ColStart = basis.start.data();
    w->ColLen = basis.len.data();
    w->RowIndex = basis.idx.data();
    w->ColValue = basis.val.data();
    w->ZeroTol = 1e-13;
    w->MarkowitzTol = 0.0078125;
    w->WorkFactor = 1.3;
    w->LuInterval = 100;
    w->SimplexAllocs = simplexAllocs;
    w->Lu2x2 = 0;
    w->Nonzeros = static_cast<std::int64_t>(basis.idx.size() * spaceShare);
    ok = lufac_alloc<Real>(*w) == 0;
    if (ok) set_header(basis.head);
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;
  ~Fixture() {
    work_release(&w);
  }
  BasisFactor<Real>& f() { return *w->factor<Real>(); }
  void set_header(const std::vector<int>& head) {
    for (int p = 0; p < w->Rows; ++p) f().Header[p] = head[p];
  }

  // Factors, growing the space as often as the kernel asks. Returns the kernel's result.
  int factor(double* work = nullptr) {
    growths = 0;
    for (;;) {
      const int rc = lufac_factor(*w, f(), work);
      if (rc != -1) return rc;
      ++growths;
      if (lufac_grow_space(*w, f()) != 0) return 10001;
    }
  }
  // Replaces the reported dependent columns by the slacks of their paired rows.
  void repair(int k) {
    const int m = w->Rows;
    for (int s = m - k; s < m; ++s) f().Header[f().PivotPos[s]] = w->Cols + f().RowOfPos[s];
  }
  bool ok = false;
  int growths = 0;
};

template <class Real>
Real rabs(Real x) {
  return x < 0 ? -x : x;
}

// Result of checking a factor against its basis.
struct Check {
  bool permutations = false;  // step maps are inverse permutations
  bool triangular = false;    // L strictly below, U strictly above the diagonal
  bool copies = false;        // column-wise U and row-wise L copies match
  double residual = 1.0;      // max over steps of |P·B·Q + D - L·U| / max |L|·|U| of the column
};

// Checks the factor of the fixture's header; the last `deps` steps are the dependent
// ones, whose L·U column carries an extra unit on the diagonal (D).
template <class Real>
Check check_factor(Fixture<Real>& fx, int deps) {
  BasisFactor<Real>& f = fx.f();
  const Basis& b = *fx.b;
  const int m = f.Rows;
  Check out;
  std::vector<int> rowStep(m, -1), posStep(m, -1);
  bool perm = true;
  for (int s = 0; s < m; ++s) {
    const int r = f.RowOfPos[s], p = f.PivotPos[s];
    if (r < 0 || r >= m || p < 0 || p >= m || rowStep[r] >= 0 || posStep[p] >= 0) {
      perm = false;
      break;
    }
    rowStep[r] = s;
    posStep[p] = s;
  }
  for (int i = 0; perm && i < m; ++i) perm = f.PosOfRow[i] == rowStep[i] && f.StepOfPivotPos[i] == posStep[i];
  out.permutations = perm;
  if (!perm) return out;

  bool tri = true;
  std::vector<std::vector<std::pair<int, Real>>> ucol(m), lrow(m);
  for (int k = 0; k < m; ++k) {
    for (std::int64_t e = f.URowStart[k]; e < f.URowStart[k + 1]; ++e) {
      if (f.URowIdx[e] <= k || f.URowIdx[e] >= m) tri = false;
      else ucol[f.URowIdx[e]].push_back({k, f.URowVal[e]});
    }
    for (std::int64_t e = f.LColStart[k]; e < f.LColStart[k + 1]; ++e) {
      if (f.LColIdx[e] <= k || f.LColIdx[e] >= m) tri = false;
      else lrow[f.LColIdx[e]].push_back({k, f.LColVal[e]});
    }
  }
  out.triangular = tri;
  if (!tri) return out;

  // The copies: U by columns (nucleus rows first, then singleton rows) and L by rows.
  bool copies = f.UColStart[m] == f.URowStart[m] && f.LRowStart[m] == f.LColStart[m];
  const int E = f.SingletonSteps;
  for (int j = 0; copies && j < m; ++j) {
    std::vector<std::pair<int, Real>> want = ucol[j], got;
    if (f.UColNucEnd[j] < f.UColStart[j] || f.UColEnd[j] < f.UColNucEnd[j] || f.UColEnd[j] != f.UColStart[j + 1])
      copies = false;
    for (std::int64_t e = f.UColStart[j]; copies && e < f.UColEnd[j]; ++e) {
      const bool nucleusRow = f.UColIdx[e] >= E;
      if (nucleusRow != (e < f.UColNucEnd[j])) copies = false;
      got.push_back({f.UColIdx[e], f.UColVal[e]});
    }
    std::sort(want.begin(), want.end(), [](auto& x, auto& y) { return x.first < y.first; });
    std::sort(got.begin(), got.end(), [](auto& x, auto& y) { return x.first < y.first; });
    if (want.size() != got.size()) copies = false;
    for (std::size_t t = 0; copies && t < want.size(); ++t)
      copies = want[t].first == got[t].first && want[t].second == got[t].second;
    std::vector<std::pair<int, Real>> lw = lrow[j], lg;
    for (std::int64_t e = f.LRowStart[j]; e < f.LRowStart[j + 1]; ++e) lg.push_back({f.LRowIdx[e], f.LRowVal[e]});
    std::sort(lw.begin(), lw.end(), [](auto& x, auto& y) { return x.first < y.first; });
    std::sort(lg.begin(), lg.end(), [](auto& x, auto& y) { return x.first < y.first; });
    if (lw.size() != lg.size()) copies = false;
    for (std::size_t t = 0; copies && t < lw.size(); ++t)
      copies = lw[t].first == lg[t].first && lw[t].second == lg[t].second;
  }
  out.copies = copies;

  // Column l of L·U against column l of P·B·Q (+ the unit of a dependent step),
  // accumulated sparsely through a list of touched rows.
  std::vector<Real> acc(m, Real(0)), mag(m, Real(0));
  std::vector<int> touched;
  std::vector<char> seen(m, 0);
  auto touch = [&](int i) {
    if (!seen[i]) {
      seen[i] = 1;
      touched.push_back(i);
    }
  };
  double worst = 0;
  for (int l = 0; l < m; ++l) {
    auto add = [&](int k, Real uk) {
      touch(k);
      acc[k] += uk;
      mag[k] += rabs(uk);
      for (std::int64_t e = f.LColStart[k]; e < f.LColStart[k + 1]; ++e) {
        touch(f.LColIdx[e]);
        acc[f.LColIdx[e]] += f.LColVal[e] * uk;
        mag[f.LColIdx[e]] += rabs(f.LColVal[e] * uk);
      }
    };
    add(l, f.UDiag[l]);
    for (auto& [k, v] : ucol[l]) add(k, v);
    for (auto [r, v] : b.column(f.Header[f.PivotPos[l]])) {
      touch(rowStep[r]);
      acc[rowStep[r]] -= Real(v);
    }
    if (l >= m - deps) acc[l] -= 1;
    Real top = 0, err = 0;
    for (int i : touched) {
      top = std::max(top, mag[i]);
      err = std::max(err, rabs(acc[i]));
      acc[i] = mag[i] = 0;
      seen[i] = 0;
    }
    touched.clear();
    worst = std::max(worst, static_cast<double>(err / (top > 0 ? top : Real(1))));
  }
  out.residual = worst;
  return out;
}

// det(B) from the factor: the product of the pivots times the signs of both orders.
template <class Real>
Real factor_determinant(BasisFactor<Real>& f) {
  const int m = f.Rows;
  auto sign = [m](const int* perm) {
    std::vector<char> seen(m, 0);
    int s = 1;
    for (int i = 0; i < m; ++i) {
      if (seen[i]) continue;
      int len = 0;
      for (int j = i; !seen[j]; j = perm[j]) {
        seen[j] = 1;
        ++len;
      }
      if (len % 2 == 0) s = -s;
    }
    return s;
  };
  Real d = 1;
  for (int s = 0; s < m; ++s) d *= f.UDiag[s];
  return d * Real(sign(f.RowOfPos) * sign(f.PivotPos));
}

}  // namespace lutest
