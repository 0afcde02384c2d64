// FTRAN and BTRAN, full, partial and paired, against an independent dense solve of the
// same basis, with every kernel forced through the factor fields that choose it, in
// double and in quadruple precision; and the row-count estimates.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "lu_support.h"
#include "simplex/fbtran.h"
#include "simplex/updbas.h"
#include "solve_support.h"

using lutest::Basis;
using lutest::Fixture;
using solvetest::Vec;

namespace {

template <class Real>
double tol() {
  return std::is_same_v<Real, double> ? 1e-9 : 1e-24;
}

// Rows 0..h-1 hold one structural column each (a row singleton with entries further
// down), the other rows their slacks: L has two levels and U is empty.
Basis two_level(int m, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Basis b;
  b.m = m;
  const int h = m / 2;
  for (int j = 0; j < h; ++j) {
    std::vector<std::pair<int, double>> col{{j, 2.0 + u(g)}};
    std::set<int> rows;
    while (rows.size() < 3) rows.insert(h + static_cast<int>(g() % static_cast<unsigned>(m - h)));
    for (int r : rows) col.push_back({r, u(g)});
    b.add_column(col);
  }
  for (int p = 0; p < m; ++p) b.head.push_back(p < h ? p : b.n + p);
  return b;
}

// A fixture whose factor computes level schedules, refactorized through the update control.
template <class Real>
struct Solver {
  Fixture<Real> fx;
  explicit Solver(const Basis& b) : fx(b) {
    fx.w->LHeight = 1;
    // Quadruple precision is checked to its own accuracy: keep what the drop tolerance
    // of double would leave out.
    if (!std::is_same_v<Real, double>) fx.w->ZeroTol = 1e-30;
    EXPECT_EQ(lufac_alloc<Real>(*fx.w), 0);
    fx.set_header(b.head);
    EXPECT_EQ(solvetest::refactor(fx), 0);
  }
  BasisFactor<Real>& f() { return fx.f(); }
};

// Replaces a few basic columns by others through Forrest-Tomlin updates.
template <class Real>
void some_updates(Solver<Real>& s, const Basis& b, int count, unsigned seed) {
  std::mt19937 g(seed);
  BasisFactor<Real>& f = s.f();
  const int m = b.m;
  Vec<Real> a(m), x(m);
  int done = 0;
  for (int tries = 0; done < count && tries < 50 * count; ++tries) {
    const int q = static_cast<int>(g() % static_cast<unsigned>(b.n + m));
    bool basic = false;
    for (int p = 0; p < m; ++p) basic = basic || f.Header[p] == q;
    if (basic) continue;
    std::vector<std::pair<int, Real>> col;
    for (auto [r, v] : b.column(q)) col.push_back({r, Real(v)});
    if (col.empty()) continue;
    a.set_sparse(col);
    fbtran_ftran(f, a.v, x.v, 1, nullptr);
    const std::vector<Real> alpha = solvetest::to_dense(x.v, m);
    Real top = 0;
    for (Real v : alpha) top = std::max(top, lutest::rabs(v));
    std::vector<int> good;
    for (int p = 0; p < m; ++p)
      if (lutest::rabs(alpha[p]) > Real(0.2) * top) good.push_back(p);
    if (good.empty()) continue;
    const int p = good[g() % good.size()];
    f.Header[p] = q;
    s.fx.w->LeaveRow = p;
    int rc;
    do rc = updbas_update_factor<Real>(*s.fx.w, nullptr);
    while (rc == 1);
    s.fx.w->FactorWord = 0;
    ASSERT_EQ(rc, 0);
    ++done;
  }
}

// One setting of the fields that choose the kernels.
struct Setting {
  const char* name;
  int sparseFactor;  // 0: as factored
  double fill;       // UNucFill and USingFill; 0: as factored
  bool noLevels;
};

template <class Real>
void check_all_modes(const Basis& b, int updates, int& ftranPaths, int& btranPaths) {
  const int m = b.m;
  Solver<Real> s(b);
  if (updates > 0) some_updates(s, b, updates, 99);
  BasisFactor<Real>& f = s.f();
  solvetest::DenseLu<Real> B(solvetest::basis_matrix<Real>(b, f.Header), m);
  const int sf0 = f.SparseFactor, ll0 = f.LLevels, lt0 = f.LTLevels;
  const Real nf0 = f.UNucFill, sg0 = f.USingFill;
  const Setting settings[] = {
      {"as_factored", 0, 0, false},          {"hyper", 1, 0.5, false},          {"hyper_no_levels", 1, 0.5, true},
      {"sweep", 1, 3.0, false},              {"sweep_heavy", 1, 8.0, true},      {"dense", m + 1, 1e3, false},
      {"sparse_L_dense_U", 1, 1e3, true},
  };
  std::mt19937 g(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const Setting& st : settings) {
    f.SparseFactor = st.sparseFactor ? st.sparseFactor : sf0;
    f.UNucFill = st.fill > 0 ? Real(st.fill) : nf0;
    f.USingFill = st.fill > 0 ? Real(st.fill) : sg0;
    f.LLevels = st.noLevels ? -1 : ll0;
    f.LTLevels = st.noLevels ? -1 : lt0;
    for (int k : {1, 2, 5, m / 20, m / 4, -1}) {
      SCOPED_TRACE(std::string(st.name) + " k=" + std::to_string(k));
      std::vector<Real> rhs(m, Real(0));
      std::vector<std::pair<int, Real>> entries;
      if (k < 0) {
        for (int i = 0; i < m; ++i) rhs[i] = Real(u(g));
      } else {
        std::set<int> rows;
        while (static_cast<int>(rows.size()) < k) rows.insert(static_cast<int>(g() % static_cast<unsigned>(m)));
        for (int r : rows) {
          rhs[r] = Real(u(g));
          entries.push_back({r, rhs[r]});
        }
      }
      auto load = [&](Vec<Real>& v) {
        if (k < 0)
          v.set_dense(rhs);
        else
          v.set_sparse(entries);
      };
      Vec<Real> in(m), out(m);
      const std::vector<Real> xRef = B.solve(rhs, false);
      const std::vector<Real> yRef = B.solve(rhs, true);

      double work = 0;
      load(in);
      fbtran_ftran(f, in.v, out.v, 1, &work);
      ftranPaths |= f.SolvePaths;
      EXPECT_LE(solvetest::max_rel_diff(solvetest::to_dense(out.v, m), xRef), tol<Real>());
      EXPECT_GT(work, 0.0);
      EXPECT_TRUE(solvetest::scratch_clean(f));
      // The spike is B^-1 a before U: U times the result gives it back.
      std::vector<Real> ux(m, Real(0));
      const std::vector<Real> x = solvetest::to_dense(out.v, m);
      for (int p = 0; p < m; ++p) {
        ux[p] += f.UDiag[p] * x[p];
        for (std::int64_t e = f.URowStart[p]; e < f.URowEnd[p]; ++e) ux[p] += f.URowVal[e] * x[f.URowIdx[e]];
      }
      std::vector<Real> spike(m, Real(0));
      for (int j = 0; j < f.Spike.Count; ++j) spike[f.Spike.Index[j]] = f.Spike.Value[f.Spike.Index[j]];
      EXPECT_LE(solvetest::max_rel_diff(ux, spike), 1e3 * tol<Real>());

      load(in);
      fbtran_btran(f, in.v, out.v, &work);
      btranPaths |= f.SolvePaths;
      EXPECT_LE(solvetest::max_rel_diff(solvetest::to_dense(out.v, m), yRef), tol<Real>());
      EXPECT_TRUE(solvetest::scratch_clean(f));

      // Partial FTRAN at a few positions, and the paired FTRAN against the two solves.
      std::vector<int> want{0, m / 3, m - 1, static_cast<int>(g() % static_cast<unsigned>(m))};
      load(in);
      fbtran_ftran_partial(f, in.v, out.v, static_cast<int>(want.size()), want.data(), nullptr);
      ftranPaths |= f.SolvePaths;
      for (std::size_t j = 0; j < want.size(); ++j)
        EXPECT_NEAR(static_cast<double>(out.v.Value[j]), static_cast<double>(xRef[want[j]]),
                    tol<Real>() * std::max(1.0, std::fabs(static_cast<double>(xRef[want[j]]))));
      EXPECT_TRUE(solvetest::scratch_clean(f));

      Vec<Real> in1(m), out1(m), in2(m), out2(m);
      std::vector<std::pair<int, Real>> first;
      for (auto [r, v] : b.column(f.Header[m / 2])) first.push_back({r, Real(v)});
      in1.set_sparse(first);
      load(in2);
      int visited = -1;
      double pairWork = 0;
      fbtran_ftran_pair(f, out1.v, in1.v, out2.v, in2.v, &visited, m / 2, &pairWork);
      const int pairPaths = f.SolvePaths;
      const std::vector<Real> spike1(f.Spike.Value, f.Spike.Value + m);
      ASSERT_GT(out1.v.Count, 0);
      EXPECT_EQ(out1.v.Index[out1.v.Count - 1], m / 2);  // the column of position m/2 is e_{m/2}
      EXPECT_NEAR(static_cast<double>(out1.v.Value[out1.v.Count - 1]), 1.0, 1e-9);
      EXPECT_GE(visited, 0);
      for (int j = 0; j < out1.v.Count; ++j) {
        const int p = out1.v.Index[j];
        EXPECT_NEAR(static_cast<double>(out2.v.Value[j]), static_cast<double>(xRef[p]),
                    tol<Real>() * std::max(1.0, std::fabs(static_cast<double>(xRef[p]))));
      }
      EXPECT_TRUE(solvetest::scratch_clean(f));
      // The pair shares sweeps between its two solves, yet gives bit for bit what the two
      // solves give alone (FTRAN of the column, partial FTRAN at its positions), with the
      // same spike and the same work.
      {
        Vec<Real> a(m), x(m), c(m), y(m);
        a.set_sparse(first);
        double sepWork = 0;
        fbtran_ftran(f, a.v, x.v, 1, &sepWork);
        int paths = f.SolvePaths;
        for (int p = 0; p < m; ++p) EXPECT_EQ(f.Spike.Value[p], spike1[p]) << "spike at " << p;
        const std::vector<Real> x1 = solvetest::to_dense(x.v, m);
        if (x.v.Count < 0) sepWork += m * static_cast<double>(f.WorkWeight);
        for (int j = 0; j < out1.v.Count; ++j) EXPECT_EQ(out1.v.Value[j], x1[out1.v.Index[j]]);
        load(c);
        fbtran_ftran_partial(f, c.v, y.v, out1.v.Count, out1.v.Index, &sepWork);
        paths |= f.SolvePaths;
        // A dense second solve visits the nucleus; a sparse one the listed positions and
        // those its traversal processed.
        if (f.SolvePaths & kPathUDense)
          EXPECT_EQ(visited, m - f.SingletonSteps);
        else
          EXPECT_GE(visited, out1.v.Count);
        for (int j = 0; j < out1.v.Count; ++j) EXPECT_EQ(out2.v.Value[j], y.v.Value[j]) << "second at " << j;
        EXPECT_NEAR(pairWork, sepWork, 1e-12 * sepWork);
        EXPECT_EQ(pairPaths, paths);
      }
    }
  }
}

template <class Real>
class FbtranModes : public ::testing::Test {};
using RealTypes = ::testing::Types<double, Quad>;
TYPED_TEST_SUITE(FbtranModes, RealTypes);

TYPED_TEST(FbtranModes, EveryKernelMatchesTheDenseSolve) {
  int fp = 0, bp = 0;
  {
    SCOPED_TRACE("nucleus");
    check_all_modes<TypeParam>(lutest::random_basis(300, 8, 0.0, 0, 4.0, 11), 0, fp, bp);
  }
  {
    SCOPED_TRACE("nucleus after updates");
    check_all_modes<TypeParam>(lutest::random_basis(300, 4, 0.2, 0, 4.0, 12), 25, fp, bp);
  }
  {
    SCOPED_TRACE("two levels");
    check_all_modes<TypeParam>(two_level(300, 13), 0, fp, bp);
  }
  {
    SCOPED_TRACE("banded");
    check_all_modes<TypeParam>(lutest::random_basis(260, 3, 0.3, 6, 4.0, 14), 8, fp, bp);
  }
  const int ftranAll = kPathLDense | kPathLSplit | kPathLLevel | kPathLTopo | kPathUpdDense | kPathUpdSparse |
                       kPathUDense | kPathUHyper | kPathUSweep;
  const int btranAll = kPathUTDense | kPathUTSweep | kPathUTHeap | kPathUpdDense | kPathUpdSparse | kPathLTDense |
                       kPathLTSweep | kPathLTLevel | kPathLTHeap;
  EXPECT_EQ(fp & ftranAll, ftranAll) << "FTRAN kernels never run: " << (ftranAll & ~fp);
  EXPECT_EQ(bp & btranAll, btranAll) << "BTRAN kernels never run: " << (btranAll & ~bp);
}

// Hand-worked 3x3 basis B = [[2,1,0],[0,3,1],[0,0,4]] (upper triangular, rows by columns).
TYPED_TEST(FbtranModes, HandWorkedSolvesAndEdgeCases) {
  using Real = TypeParam;
  const Basis b = lutest::dense_basis({{2, 1, 0}, {0, 3, 1}, {0, 0, 4}});
  Fixture<Real> fx(b);
  ASSERT_EQ(solvetest::refactor(fx), 0);
  BasisFactor<Real>& f = fx.f();
  Vec<Real> in(3), out(3);
  // B x = (1, 2, 4): x = (1/3, 1/3, 1) by the columns' positions.
  in.set_sparse({{0, Real(1)}, {1, Real(2)}, {2, Real(4)}});
  fbtran_ftran(f, in.v, out.v, 0, nullptr);
  std::vector<Real> x = solvetest::to_dense(out.v, 3);
  std::vector<Real> xs(3);
  for (int p = 0; p < 3; ++p) xs[f.Header[p]] = x[p];
  EXPECT_NEAR(static_cast<double>(xs[0]), 1.0 / 3, 1e-15);
  EXPECT_NEAR(static_cast<double>(xs[1]), 1.0 / 3, 1e-15);
  EXPECT_NEAR(static_cast<double>(xs[2]), 1.0, 1e-15);
  // y'B = (2, 4, 5) gives y = (1, 1, 1).
  std::vector<std::pair<int, Real>> c;
  const Real cs[3] = {2, 4, 5};
  for (int p = 0; p < 3; ++p) c.push_back({p, cs[f.Header[p]]});
  in.set_sparse(c);
  fbtran_btran(f, in.v, out.v, nullptr);
  for (Real v : solvetest::to_dense(out.v, 3)) EXPECT_NEAR(static_cast<double>(v), 1.0, 1e-15);
  // An empty input gives an empty result, charges nothing and leaves the spike empty.
  in.v.Count = 0;
  double work = 0;
  fbtran_ftran(f, in.v, out.v, -1, &work);
  EXPECT_EQ(out.v.Count, 0);
  EXPECT_EQ(work, 0.0);
  EXPECT_EQ(f.Spike.Count, 0);
  // Spike sign: FTRAN of -a with sign -1 leaves the spike FTRAN of a with sign +1 leaves.
  in.set_sparse({{1, Real(1)}, {2, Real(3)}});
  fbtran_ftran(f, in.v, out.v, 1, nullptr);
  const std::vector<Real> plus = solvetest::to_dense(SparseVector<Real>{-1, nullptr, f.Spike.Value}, 3);
  in.set_sparse({{1, Real(-1)}, {2, Real(-3)}});
  fbtran_ftran(f, in.v, out.v, -1, nullptr);
  const std::vector<Real> minus = solvetest::to_dense(SparseVector<Real>{-1, nullptr, f.Spike.Value}, 3);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(plus[p], minus[p]);
}

TEST(Fbtran, UnitVectorAtAFinalPositionNeedsNoSweep) {
  // An all-slack basis scaled: every position is a triangle step of kind -1.
  Basis b;
  b.m = 1000;
  for (int p = 0; p < b.m; ++p) b.head.push_back(p);
  for (int j = 0; j < b.m; ++j) b.add_column({{j, 4.0}});
  Fixture<double> fx(b);
  ASSERT_EQ(solvetest::refactor(fx), 0);
  BasisFactor<double>& f = fx.f();
  Vec<double> in(b.m), out(b.m);
  in.set_sparse({{417, 2.0}});
  double work = 0;
  fbtran_ftran(f, in.v, out.v, 0, &work);
  ASSERT_EQ(out.v.Count, 1);
  EXPECT_EQ(f.Header[out.v.Index[0]], 417);
  EXPECT_DOUBLE_EQ(out.v.Value[0], 0.5);
  EXPECT_LT(work, 0.1 * b.m);  // no sweep over m
}

TEST(Fbtran, DropToleranceBoundary) {
  // x = B^-1 e with B = diag(1, 1): values at exactly DropTol survive only the gathers.
  Basis b = lutest::dense_basis({{1, 0}, {0, 1}});
  Fixture<double> fx(b);
  ASSERT_EQ(solvetest::refactor(fx), 0);
  BasisFactor<double>& f = fx.f();
  f.DropTol = 0.25;
  Vec<double> in(2), out(2);
  in.set_sparse({{0, 0.25}, {1, 0.5}});
  fbtran_ftran(f, in.v, out.v, 0, nullptr);
  std::vector<double> x = solvetest::to_dense(out.v, 2);
  EXPECT_EQ(x[f.PosOfRow[0]], 0.0);  // the U stage tests strictly
  EXPECT_EQ(x[f.PosOfRow[1]], 0.5);
}

TEST(Fbtran, BtranToFactorKeepsTheRowSpikeOnlyForRowsWithEntries) {
  const Basis b = lutest::random_basis(80, 4, 0.1, 0, 4.0, 21);
  Fixture<double> fx(b);
  ASSERT_EQ(solvetest::refactor(fx), 0);
  BasisFactor<double>& f = fx.f();
  Vec<double> in(80), out(80), ref(80), scratch(80);
  int withRow = -1, without = -1;
  for (int p = 0; p < 80; ++p) (f.URowEnd[p] > f.URowStart[p] ? withRow : without) = p;
  ASSERT_GE(withRow, 0);
  ASSERT_GE(without, 0);
  in.set_sparse({{withRow, 1.0}});
  fbtran_btran_to_factor(f, in.v, out.v, nullptr);
  EXPECT_EQ(f.RowSpikePos, withRow);
  std::vector<double> kept(80, 0.0);
  for (int j = 0; j < f.RowSpike.Count; ++j) kept[f.RowSpike.Index[j]] = f.RowSpike.Value[j];
  in.set_sparse({{withRow, 1.0}});
  fbtran_btran(f, in.v, ref.v, nullptr);
  EXPECT_LE(solvetest::max_rel_diff(solvetest::to_dense(out.v, 80), solvetest::to_dense(ref.v, 80)), 1e-14);
  // The update's own row spike is the same direction, scaled to 1 at its position.
  fbtran_row_spike(f, scratch.v, withRow, nullptr);
  std::vector<double> again(80, 0.0);
  for (int j = 0; j < f.RowSpike.Count; ++j) again[f.RowSpike.Index[j]] = f.RowSpike.Value[j];
  EXPECT_NEAR(again[withRow], 1.0, 1e-15);
  const double scale = kept[withRow];
  ASSERT_NE(scale, 0.0);
  for (double& v : kept) v /= scale;
  EXPECT_LE(solvetest::max_rel_diff(kept, again), 1e-14);
  // A row without entries: RowSpike empty, RowSpikePos left as it was, BTRAN still whole.
  in.set_sparse({{without, 1.0}});
  fbtran_btran_to_factor(f, in.v, out.v, nullptr);
  EXPECT_EQ(f.RowSpike.Count, 0);
  EXPECT_EQ(f.RowSpikePos, withRow);
  in.set_sparse({{without, 1.0}});
  fbtran_btran(f, in.v, ref.v, nullptr);
  EXPECT_LE(solvetest::max_rel_diff(solvetest::to_dense(out.v, 80), solvetest::to_dense(ref.v, 80)), 1e-14);
}

TEST(Fbtran, RowCountEstimates) {
  // Slack basis: every row of B^-1 has one entry; estimates 1 + 100, capped at 0.1m + 100.
  Basis b;
  b.m = 50;
  b.add_column({{0, 1.0}});
  for (int p = 0; p < b.m; ++p) b.head.push_back(b.n + p);
  Fixture<double> fx(b);
  ASSERT_EQ(solvetest::refactor(fx), 0);
  std::vector<double> w(50, 0.0);
  int mode = 1;
  fbtran_estimate_row_counts(&mode, 50, fx.f(), w.data());
  EXPECT_EQ(mode, 1);
  for (double x : w) EXPECT_DOUBLE_EQ(x, 101.0);
  mode = 2;
  fbtran_estimate_row_counts(&mode, 50, fx.f(), w.data());
  for (double x : w) EXPECT_DOUBLE_EQ(x, 105.0);
  // Adjustments: the listed positions grow up to m/2, pos to at least step + 100.
  std::vector<int> idx{3, 4};
  std::vector<double> val{1, 1};
  SparseVector<double> list{2, idx.data(), val.data()};
  std::vector<double> v(50, 20.0);
  fbtran_adjust_row_counts(50, &list, 7, v.data(), 10.0);
  EXPECT_DOUBLE_EQ(v[3], 25.0);
  EXPECT_DOUBLE_EQ(v[4], 25.0);
  EXPECT_DOUBLE_EQ(v[7], 110.0);
}

}  // namespace
