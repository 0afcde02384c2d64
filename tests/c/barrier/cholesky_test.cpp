// The supernodal factor: structure of hand-made patterns, the factor against a
// dense L D L' on seeded matrices in every mode and ordering, the pivot rules,
// solves against dense solves, and threads against one thread.
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "barrier/barlinsolve.h"
#include "barrier/barthreads.h"
#include "barrier_fixture.h"
#include "chol_support.h"

namespace {

using chol::Dense;

class Cholesky : public BarrierTest {
 protected:
  void TearDown() override {
    for (CholeskyFactor* f : factors_) barfactor_free(menv(), f);
    BarrierTest::TearDown();
  }
  CholeskyFactor* keep(CholeskyFactor* f) {
    factors_.push_back(f);
    return f;
  }
  CholeskyFactor* pattern(const Dense& m, const std::vector<int>& perm, int mode, int threads) {
    pats_.emplace_back();
    return keep(chol::pattern_factor(model(), m, perm, mode, threads, pats_.back()));
  }
  int factor(CholeskyFactor* f, const NormalMatrix* normal = nullptr) {
    model()->Status = kStatusLoaded;
    return barfactor_factor_double(model(), f, normal, 0, 0, nullptr);
  }
  // Solves with the factor in the caller's numbering.
  std::vector<double> solve(CholeskyFactor* f, const std::vector<double>& b) {
    return chol::solve_in_caller_order(model(), f, b);
  }

  std::vector<CholeskyFactor*> factors_;
  std::deque<chol::Pattern> pats_;
};

double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

TEST(RoundFigure, Table) {
  struct Case {
    double x, want;
  };
  for (const Case& c : {Case{3456, 3500}, Case{9.5, 10}, Case{7, 7}, Case{999.6, 1000}, Case{0.4, 0.4},
                        Case{123456, 120000}, Case{0, 1e-10}})
    EXPECT_DOUBLE_EQ(barsymbolic_round_figure(c.x), c.want) << c.x;
}

// The statistics block: memory rounded to a figure and shown in MB or GB (or not at
// all below 1 MB), the time per iteration in words; silent with OutputFlag 0.
TEST_F(Cholesky, StatisticsBlock) {
  const int n = 30;
  Dense m(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i) m[i][i] = 1;
  CholeskyFactor* f = pattern(m, chol::random_perm(n, 0), kFactorQuadratic, 1);
  struct Case {
    double memory, seconds;
    const char* nz_line;
    const char* ops_line;
  };
  for (const Case& c : {Case{999.6e6, 0, " Factor NZ  : 3.000e+01 (roughly 1.0 GB of memory)",
                             " Factor Ops : 3.000e+01 (less than 1 second per iteration)"},
                        Case{0.4e6, 1.02, " Factor NZ  : 3.000e+01",
                             " Factor Ops : 3.000e+01 (roughly 1 second per iteration)"},
                        Case{3456e6, 3456, " Factor NZ  : 3.000e+01 (roughly 3.5 GB of memory)",
                             " Factor Ops : 3.000e+01 (roughly 3500 seconds per iteration)"},
                        Case{12.3e6, 9.5, " Factor NZ  : 3.000e+01 (roughly 12 MB of memory)",
                             " Factor Ops : 3.000e+01 (roughly 10 seconds per iteration)"}}) {
    log_.lines.clear();
    barsymbolic_print_statistics(menv(), f, BarStatistics{1, 0, 8, c.memory, c.seconds});
    EXPECT_TRUE(log_.has("Barrier statistics:"));
    EXPECT_TRUE(log_.has(" Dense cols : 1"));
    EXPECT_FALSE(log_.has_prefix(" Free vars"));
    EXPECT_TRUE(log_.has(" AA' NZ     : 4.000e+00"));
    EXPECT_TRUE(log_.has(c.nz_line)) << c.nz_line;
    EXPECT_TRUE(log_.has(c.ops_line)) << c.ops_line;
    EXPECT_TRUE(log_.has(" Threads    : 1"));
  }
  // A small factor is not timed: less than a second.
  log_.lines.clear();
  ASSERT_EQ(barsymbolic_statistics(model(), f, BarStatistics{0, 2, 0, 0, 0}, 60, 100), 0);
  EXPECT_TRUE(log_.has(" Free vars  : 2"));
  EXPECT_TRUE(log_.has(" Factor Ops : 3.000e+01 (less than 1 second per iteration)"));
  set_int("OutputFlag", 0);
  log_.lines.clear();
  ASSERT_EQ(barsymbolic_statistics(model(), f, BarStatistics{0, 2, 0, 0, 0}, 60, 100), 0);
  EXPECT_TRUE(log_.lines.empty());
}

// A diagonal matrix: every column its own supernode and root child; nz = ops = n.
TEST_F(Cholesky, DiagonalMatrixStructure) {
  const int n = 30;
  Dense m(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i) m[i][i] = 1 + i;
  CholeskyFactor* f = pattern(m, chol::random_perm(n, 3), kFactorQuadratic, 1);
  EXPECT_EQ(f->FactorNz, n);
  EXPECT_EQ(f->FactorOps, n);
  for (int j = 0; j < n; ++j) {
    EXPECT_EQ(f->ColCount[j], 1);
    EXPECT_EQ(f->SuperPart[j], 1);
  }
  ASSERT_EQ(factor(f), 0);
  EXPECT_EQ(f->MinPivot, 1);
  EXPECT_EQ(f->RefineMode, 0);
  const std::vector<double> b = chol::seeded_vector(n, 1);
  const std::vector<double> x = solve(f, b);
  for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(x[i], b[i] / (1 + i));
}

// A dense triangle of order 200 on one thread: one supernode cut into panels of 192 and 8.
TEST_F(Cholesky, DenseTriangleSplitsIntoPanels) {
  const int n = 200;
  const Dense m = chol::random_spd(n, 1.0, 5);
  CholeskyFactor* f = pattern(m, chol::random_perm(n, 0), kFactorQuadratic, 1);
  EXPECT_EQ(f->SuperPart[0], n);
  EXPECT_EQ(f->PanelPart[0], 192);
  EXPECT_EQ(f->PanelPart[192], 8);
  EXPECT_EQ(f->FactorNz, n * (n + 1) / 2);
  ASSERT_EQ(factor(f), 0);
  Dense l;
  std::vector<double> d;
  chol::dense_ldl(m, l, d);
  for (int j = 0; j < n; ++j) EXPECT_NEAR(f->Pivots[j], d[j], 1e-12 * std::fabs(d[j])) << j;
  EXPECT_LT(chol::reconstruction_error(f, m), 1e-13);
}

// The factor of seeded SPD matrices in the quadratic mode against a dense L D L' of
// the permuted matrix, for orderings and thread counts; solves against a dense solve.
struct SpdCase {
  const char* name;
  int n;
  double density;
  unsigned perm_seed;
  int threads;
};
class SpdFactor : public Cholesky, public ::testing::WithParamInterface<SpdCase> {};

TEST_P(SpdFactor, MatchesDenseLdl) {
  const SpdCase c = GetParam();
  const Dense m = chol::random_spd(c.n, c.density, 11 + c.n);
  CholeskyFactor* f = pattern(m, chol::random_perm(c.n, c.perm_seed), kFactorQuadratic, c.threads);
  ASSERT_EQ(factor(f), 0);
  const Dense pm = chol::permuted(m, f->Perm);
  Dense l;
  std::vector<double> d;
  chol::dense_ldl(pm, l, d);
  const Dense fl = chol::factor_l(f);
  for (int j = 0; j < c.n; ++j) {
    ASSERT_NEAR(f->Pivots[j], d[j], 1e-11 * std::fabs(d[j])) << j;
    for (int i = j + 1; i < c.n; ++i) ASSERT_NEAR(fl[i][j], l[i][j], 1e-11) << i << "," << j;
  }
  const std::vector<double> b = chol::seeded_vector(c.n, 2);
  EXPECT_LT(max_diff(solve(f, b), chol::dense_solve(m, b)), 1e-10);
}

INSTANTIATE_TEST_SUITE_P(
    Seeded, SpdFactor,
    ::testing::Values(SpdCase{"sparse_natural", 60, 0.05, 0, 1}, SpdCase{"sparse_shuffled", 80, 0.04, 7, 1},
                      SpdCase{"banded_wide", 260, 0.02, 9, 1}, SpdCase{"sparse_threads4", 300, 0.01, 13, 4},
                      SpdCase{"denser_threads3", 150, 0.1, 17, 3}),
    [](const auto& i) { return std::string(i.param.name); });

// Several threads give the same solution as one, and the same thread count twice
// gives a bit-identical factor.
TEST_F(Cholesky, ThreadsAgreeAndRepeat) {
  const int n = 400;
  const Dense m = chol::random_spd(n, 0.006, 23);
  const std::vector<int> perm = chol::random_perm(n, 29);
  CholeskyFactor* one = pattern(m, perm, kFactorQuadratic, 1);
  CholeskyFactor* eight = pattern(m, perm, kFactorQuadratic, 8);
  CholeskyFactor* four = pattern(m, perm, kFactorQuadratic, 4);
  ASSERT_GT(four->TaskCount, 10);
  ASSERT_EQ(factor(one), 0);
  ASSERT_EQ(factor(four), 0);
  ASSERT_EQ(factor(eight), 0);
  const std::vector<double> b = chol::seeded_vector(n, 3);
  const std::vector<double> x1 = solve(one, b), x4 = solve(four, b);
  EXPECT_LT(max_diff(x1, x4), 1e-12);
  EXPECT_LT(max_diff(x1, solve(eight, b)), 1e-12);
  const std::vector<double> first(four->ColValues[0], four->ColValues[0] + four->FactorNz);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(factor(four), 0);
    EXPECT_EQ(std::memcmp(first.data(), four->ColValues[0], sizeof(double) * first.size()), 0);
    EXPECT_EQ(solve(four, b), x4);
  }
  for (int c = 0; c < n; c += four->PanelPart[c]) EXPECT_EQ(four->PanelState[c].load(), kPanelDone);
}

// Indefinite augmented matrices with supernode pivoting: solve against a dense solve
// and the inertia of [-D A'; A 0] (one negative per column, one positive per row).
TEST_F(Cholesky, AugmentedWithPivoting) {
  const int cols = 24, rows = 9, n = cols + rows;
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> u(0.5, 2), coin(0, 1);
  Dense m(n, std::vector<double>(n, 0.0));
  for (int j = 0; j < cols; ++j) m[j][j] = -u(rng);
  for (int i = 0; i < rows; ++i) {
    // A full: the matrix is one supernode, so the interchanges see every entry.
    for (int j = 0; j < cols; ++j) m[cols + i][j] = m[j][cols + i] = coin(rng) - 0.5;
    m[cols + i][i] = m[i][cols + i] = 2;  // full row rank
  }
  log_.lines.clear();
  // Rows first: their zero diagonals force interchanges and 2x2 pivots.
  std::vector<int> perm(n);
  for (int i = 0; i < n; ++i) perm[i] = i < cols ? i + rows : i - cols;
  CholeskyFactor* f = pattern(m, perm, kFactorKkt, 1);
  ASSERT_EQ(f->SuperPart[0], n);
  EXPECT_TRUE(log_.has("Supernode pivoting enabled"));
  ASSERT_EQ(factor(f), 0);
  EXPECT_GT(f->TwoByTwo, 0);
  EXPECT_EQ(f->Negative, cols);
  EXPECT_EQ(f->Positive, rows);
  EXPECT_EQ(f->Zero, 0);
  const std::vector<double> b = chol::seeded_vector(n, 4);
  EXPECT_LT(max_diff(solve(f, b), chol::dense_solve(m, b)), 1e-9);
}

TEST_F(Cholesky, ZeroDimensionAndExtract) {
  CholeskyFactor* f = nullptr;
  log_.lines.clear();
  ASSERT_EQ(barfactor_create(menv(), 1, 0, &f), 0);
  keep(f);
  EXPECT_TRUE(log_.has("Supernode pivoting enabled"));
  EXPECT_EQ(f->ColCount, nullptr);
  EXPECT_EQ(barsymbolic_analyse(menv(), f, nullptr), 0);

  // Two columns sharing one row list; the second column's entries large.
  Dense m = {{4, 2, 0, 1}, {2, 5, 2, 1}, {0, 2, 6, 0}, {1, 1, 0, 7}};
  CholeskyFactor* g = pattern(m, {0, 1, 2, 3}, kFactorQuadratic, 1);
  ASSERT_EQ(factor(g), 0);
  int count = 0, rows[4];
  double vals[4];
  barfactor_extract_column(g, 1, &count, rows, vals);
  ASSERT_GE(count, 2);
  EXPECT_EQ(rows[0], 1);
  EXPECT_EQ(vals[0], 1);
  const Dense l = chol::factor_l(g);
  for (int k = 1; k < count; ++k) EXPECT_DOUBLE_EQ(vals[k], l[rows[k]][1]);
  // A column with nothing below (the last) returns its diagonal alone.
  barfactor_extract_column(g, 3, &count, rows, vals);
  EXPECT_EQ(count, 1);
}

TEST(TinyPivot, Replacement) {
  struct Case {
    double d, a;
    int dense_row;
    double want;
    int replaced;
  };
  for (const Case& c : {Case{1e-20, 1, 0, 1e-10, 1}, Case{-1e-20, -1, 1, -1e-10, 1},
                        Case{-1e-20, 1, 0, 1e-10, 1}, Case{1e-20, 1e8, 0, 1e-6, 1},
                        Case{0, 0, 0, 1e-12, 1}, Case{1e-3, 1, 0, 1e-3, 0}}) {
    int replaced = 0;
    EXPECT_EQ(barfactor_replace_tiny(c.d, c.a, c.dense_row, &replaced), c.want) << c.d << " " << c.a;
    EXPECT_EQ(replaced, c.replaced);
  }
}

// Quadratic mode with a shift array: a pivot ending at -1e-9 with nothing below is
// raised to 0 and dropped, 1e-9 going to its shift; at -1e-11 it is dropped unchanged.
TEST_F(Cholesky, QuadraticShiftRule) {
  Dense m = {{1, 1, 0}, {1, 1 - 1e-9, 0}, {0, 0, -1e-11}};
  CholeskyFactor* f = pattern(m, {0, 1, 2}, kFactorQuadratic, 1);
  f->DiagShift = static_cast<double*>(malloc_calloc(menv(), 3, sizeof(double)));
  ASSERT_EQ(factor(f), 0);
  const int p1 = f->Perm[1], p2 = f->Perm[2];
  EXPECT_EQ(f->Pivots[p1], 0);
  EXPECT_EQ(f->InvPivots[p1], 0);
  EXPECT_NEAR(f->DiagShift[p1], 1e-9, 1e-15);
  EXPECT_EQ(f->Pivots[p2], 0);
  EXPECT_EQ(f->DiagShift[p2], 0);
}

// The normal equations of seeded LPs, dense columns bordered, for orderings that
// put dense nodes among the rows, and threads: L D L' reproduces M, and the solve of
// the augmented system matches a dense solve, each dense column's x being its border entry.
struct NormalCase {
  const char* name;
  int rows, cols;
  std::vector<int> dense;
  unsigned perm_seed;
  int threads;
  int dense_rows;  // 1: dense columns by product-form updates instead of the border
};
class NormalFactor : public Cholesky, public ::testing::WithParamInterface<NormalCase> {};

TEST_P(NormalFactor, SolvesAugmentedSystem) {
  const NormalCase& c = GetParam();
  chol::Normal t = chol::random_normal(c.rows, c.cols, c.dense, 41 + c.rows);
  const int n = c.rows + static_cast<int>(c.dense.size());
  CholeskyFactor* f =
      keep(chol::normal_factor(model(), t, chol::random_perm(n, c.perm_seed), c.threads, false, c.dense_rows));
  ASSERT_EQ(factor(f, &t.view), 0);
  EXPECT_EQ(f->KeepTiny, c.dense.empty() ? 0 : 1);
  EXPECT_EQ(f->RefineMode, c.dense.empty() ? 0 : 1);
  if (!c.dense_rows) {
    EXPECT_LT(chol::reconstruction_error(f, t.matrix()), 1e-12);
  }
  EXPECT_EQ(f->DenseTransforms, c.dense_rows ? t.view.NumDense : 0);

  // K = [-Theta^-1 A_s' ; A_s 0] with slack columns; dense reference in the view's numbering.
  const int nx = c.cols + c.rows, nk = nx + c.rows;
  Dense k(nk, std::vector<double>(nk, 0.0));
  for (int j = 0; j < nx; ++j) k[j][j] = -1.0 / t.view.Theta[j];
  for (int j = 0; j < c.cols; ++j)
    for (std::int64_t q = t.col_start[j]; q < t.col_start[j] + t.col_len[j]; ++q)
      k[nx + t.row_index[q]][j] = k[j][nx + t.row_index[q]] = t.col_value[q];
  for (int i = 0; i < c.rows; ++i)
    if (t.view.Sense[i] != '=') k[nx + i][c.cols + i] = k[c.cols + i][nx + i] = 1;
  const std::vector<double> r = chol::seeded_vector(nk, 5);
  std::vector<double> rx(r.begin(), r.begin() + nx), ry(r.begin() + nx, r.end());
  for (int i = 0; i < c.rows; ++i)
    if (t.view.Sense[i] == '=') rx[c.cols + i] = 0;
  std::vector<double> rk(rx);
  rk.insert(rk.end(), ry.begin(), ry.end());
  const std::vector<double> want = chol::dense_solve(k, rk);
  std::vector<double> x(nx), y(n), w(nx);
  barlinsolve_solve_normal(model(), f, &t.view, x.data(), y.data(), rx.data(), ry.data(), w.data(), nullptr);
  for (int j = 0; j < c.cols; ++j) EXPECT_NEAR(x[j], want[j], 1e-9 * (1 + std::fabs(want[j]))) << "x" << j;
  for (int i = 0; i < c.rows; ++i) {
    EXPECT_NEAR(y[i], want[nx + i], 1e-9 * (1 + std::fabs(want[nx + i]))) << "y" << i;
    if (t.view.Sense[i] != '=') {
      EXPECT_NEAR(x[c.cols + i], want[c.cols + i], 1e-9 * (1 + std::fabs(want[c.cols + i])));
    }
  }
  if (!c.dense_rows) {
    for (int d = 0; d < t.view.NumDense; ++d) EXPECT_EQ(x[t.view.DenseColumn[d]], y[c.rows + d]);
  }
  EXPECT_EQ(f->MaxDropped, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Seeded, NormalFactor,
    ::testing::Values(NormalCase{"plain", 40, 70, {}, 0, 1, 0}, NormalCase{"shuffled", 60, 90, {}, 3, 1, 0},
                      NormalCase{"one_dense", 50, 80, {17}, 5, 1, 0},
                      NormalCase{"two_dense_threads", 120, 200, {3, 150}, 7, 4, 0},
                      NormalCase{"larger_threads", 150, 260, {}, 11, 4, 0},
                      NormalCase{"product_form", 60, 100, {5, 40, 77}, 13, 1, 1},
                      NormalCase{"product_form_threads", 120, 200, {3, 150}, 7, 3, 1}),
    [](const auto& i) { return std::string(i.param.name); });

// Columns with one pattern over the lower rows: ten form a block, nine do not; the
// factor with the block's dense product reproduces M either way.
TEST_F(Cholesky, ColumnBlocks) {
  for (int members : {9, 10}) {
    const int rows = 360, low = 30;
    chol::Normal t;
    t.rows = rows;
    t.cols = members + low + 5;
    t.a.assign(rows, std::vector<double>(t.cols, 0.0));
    std::mt19937 rng(61);
    std::uniform_real_distribution<double> u(0.5, 2);
    for (int j = 0; j < members; ++j)
      for (int i = low; i < rows; ++i) t.a[i][j] = u(rng);
    for (int i = 0; i < low; ++i) t.a[i][members + i] = t.a[(i + 1) % low][members + i] = u(rng);
    for (int k = 0; k < 5; ++k) t.a[k][members + low + k] = t.a[low + 7 * k][members + low + k] = u(rng);
    t.theta.resize(t.cols + rows);
    for (double& v : t.theta) v = u(rng);
    t.sense.assign(rows, '<');
    t.dense_index.assign(t.cols, -1);
    std::vector<int> id(rows);
    std::iota(id.begin(), id.end(), 0);
    t.build(id, {});
    CholeskyFactor* f = keep(chol::normal_factor(model(), t, chol::random_perm(rows, 0), 1, true));
    EXPECT_EQ(f->BlockCount, members == 10 ? 1 : 0) << members;
    if (members == 10) {
      EXPECT_EQ(f->BlockHeight, rows - low);
      EXPECT_GT(f->BlockFraction, 0.5);
      // The last panel lies in the block region, so the dense product runs.
      EXPECT_LE(f->BlockStartRow, barfactor_part_first(f->PanelPart, rows - 1));
    }
    ASSERT_EQ(factor(f, &t.view), 0);
    EXPECT_LT(chol::reconstruction_error(f, t.matrix()), 1e-12) << members;
  }
}

// An '=' row without entries: its pivot is dropped without touching the minimum
// measure, and the forward sweep reports the value it zeroed.
TEST_F(Cholesky, EmptyEqualityRowIsDropped) {
  chol::Normal t = chol::random_normal(20, 30, {}, 43);
  for (int j = 0; j < t.cols; ++j) t.a[4][j] = 0;
  t.sense[4] = '=';
  std::vector<int> id(t.rows);
  std::iota(id.begin(), id.end(), 0);
  t.build(id, {});
  CholeskyFactor* f = keep(chol::normal_factor(model(), t, chol::random_perm(t.rows, 0), 1));
  ASSERT_EQ(factor(f, &t.view), 0);
  const int p = f->Perm[4];
  EXPECT_EQ(f->Pivots[p], 0);
  EXPECT_EQ(f->InvPivots[p], 0);
  EXPECT_EQ(f->OrigDiag[p], 0);
  EXPECT_GT(f->MinPivot, 1e-6);
  std::vector<double> v(f->n, 0.0);
  v[p] = -2.5;
  barthreads_parallel_forward(model(), f, v.data());
  EXPECT_EQ(f->MaxDropped, 2.5);
  EXPECT_EQ(v[p], 0);
}

}  // namespace
