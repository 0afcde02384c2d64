// The basis factorization: P·B·Q = L·U on hand-worked and seeded random bases, in
// double and in quadruple precision, with dependent columns reported and repaired.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "lu_support.h"
#include "simplex/lufac.h"

using lutest::Basis;
using lutest::Fixture;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

template <class Real>
double tolerance() {
  // Rounding of the type plus the entries the drop tolerance (1e-13) may leave out.
  return std::is_same_v<Real, double> ? 1e-12 : 1e-12;
}

// ---- hand-worked bases ---------------------------------------------------------------

struct HandCase {
  const char* name;
  Basis basis;
  double det;      // determinant worked by hand (0 when singular)
  int dependent;   // columns the factorization reports
};

Basis with_head(Basis b, std::vector<int> head) {
  b.head = std::move(head);
  return b;
}

// Columns of a 3-row matrix: A = (0, 2, 1), B = (1, 1, 3), C = (1, 2, 0).
Basis three_rows() {
  Basis b;
  b.m = 3;
  b.add_column({{1, 2.0}, {2, 1.0}});
  b.add_column({{0, 1.0}, {1, 1.0}, {2, 3.0}});
  b.add_column({{0, 1.0}, {1, 2.0}});
  b.add_column({{0, 1.0}, {1, 2.0}});  // equal to C
  b.add_column({});                    // no entries
  b.add_column({{0, 0.0}, {2, 3.0}});  // an explicit zero is stored
  return b;
}

std::vector<HandCase> hand_cases() {
  const int n = 6;  // slacks of three_rows() are 6, 7, 8
  std::vector<HandCase> c;
  c.push_back({"all_slack", with_head(three_rows(), {n + 2, n + 0, n + 1}), 1.0, 0});
  c.push_back({"zero_corner_needs_swap", lutest::dense_basis({{0, 2}, {3, 1}}), -6.0, 0});
  c.push_back({"tridiagonal", lutest::dense_basis({{2, 1, 0}, {1, 3, 1}, {0, 1, 4}}), 18.0, 0});
  c.push_back({"lower_triangular", lutest::dense_basis({{2, 0, 0}, {1, 3, 0}, {4, 5, 6}}), 36.0, 0});
  c.push_back({"upper_triangular", lutest::dense_basis({{2, 1, 4}, {0, 3, 5}, {0, 0, 6}}), 36.0, 0});
  c.push_back({"dense_3x3", lutest::dense_basis({{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}), -3.0, 0});
  // [[1,0,1],[0,2,1],[0,1,3]]: the slack of row 0 with A and B.
  c.push_back({"slack_and_structurals", with_head(three_rows(), {n + 0, 0, 1}), 5.0, 0});
  // B, the slack of row 1, A: [[1,0,0],[1,1,2],[3,0,1]] -> det = 1.
  c.push_back({"slack_in_the_middle", with_head(three_rows(), {1, n + 1, 0}), 1.0, 0});
  c.push_back({"dependent_columns", lutest::dense_basis({{1, 2}, {2, 4}}), 0.0, 1});
  c.push_back({"equal_columns_among_slacks", with_head(three_rows(), {2, 3, n + 2}), 0.0, 1});
  c.push_back({"empty_column", with_head(three_rows(), {n + 0, 4, n + 2}), 0.0, 1});
  c.push_back({"zero_row", lutest::dense_basis({{1, 2}, {0, 0}}), 0.0, 1});
  c.push_back({"same_slack_twice", with_head(three_rows(), {n + 0, n + 0, 0}), 0.0, 1});
  // Column 5 stores (0: 0.0, 2: 3.0); with B and the slack of row 1:
  // [[0,1,0],[0,1,1],[3,3,0]] -> det = 0 - 1*(0 - 3) + 0 = 3.
  c.push_back({"explicit_zero_entry", with_head(three_rows(), {5, 1, n + 1}), 3.0, 0});
  c.push_back({"singular_2_of_4", lutest::dense_basis({{1, 1, 0, 0}, {1, 1, 0, 0}, {0, 0, 2, 2}, {0, 0, 3, 3}}), 0.0, 2});
  return c;
}

class HandWorked : public ::testing::TestWithParam<HandCase> {};

template <class Real>
void check_hand_case(const HandCase& c) {
  Fixture<Real> fx(c.basis);
  ASSERT_TRUE(fx.ok);
  const int rc = fx.factor();
  ASSERT_EQ(rc, c.dependent);
  const lutest::Check chk = lutest::check_factor(fx, rc);
  EXPECT_TRUE(chk.permutations);
  EXPECT_TRUE(chk.triangular);
  EXPECT_TRUE(chk.copies);
  EXPECT_LE(chk.residual, tolerance<Real>());
  if (c.dependent == 0) {
    const double det = static_cast<double>(lutest::factor_determinant(fx.f()));
    EXPECT_NEAR(det, c.det, 1e-12 * std::fabs(c.det));
  } else {
    // The pairs name columns whose replacement by the paired rows' slacks repairs B.
    fx.repair(rc);
    ASSERT_EQ(fx.factor(), 0);
    EXPECT_LE(lutest::check_factor(fx, 0).residual, tolerance<Real>());
  }
  for (int i = 0; i < c.basis.m; ++i) {
    EXPECT_EQ(fx.f().WorkMark[i], 0);
    EXPECT_TRUE(fx.f().WorkVal[i] == Real(0));
  }
}

TEST_P(HandWorked, FactorsReproduceTheBasisInDouble) { check_hand_case<double>(GetParam()); }
TEST_P(HandWorked, FactorsReproduceTheBasisInQuad) { check_hand_case<Quad>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Bases, HandWorked, ::testing::ValuesIn(hand_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LufacPhases, AllSlackBasisIsClearSlacksOnly) {
  Basis b = with_head(three_rows(), {6 + 1, 6 + 2, 6 + 0});
  Fixture<double> fx(b);
  ASSERT_EQ(fx.factor(), 0);
  EXPECT_EQ(fx.f().Phases, kLuClearSlacks);
  EXPECT_EQ(fx.f().TriangleSteps, 3);
  EXPECT_EQ(fx.f().LColStart[3], 0);
  EXPECT_EQ(fx.f().URowStart[3], 0);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(fx.f().UDiag[s], 1.0);
}

TEST(LufacPhases, TriangularBasisNeedsNoNucleus) {
  Basis b = lutest::dense_basis({{2, 0, 0, 0}, {1, 3, 0, 0}, {4, 5, 6, 0}, {1, 0, 2, 7}});
  Fixture<double> fx(b);
  ASSERT_EQ(fx.factor(), 0);
  EXPECT_EQ(fx.f().Phases, kLuRowSingletons);
  EXPECT_EQ(fx.f().LHeadCols, 4);
  EXPECT_NEAR(lutest::factor_determinant(fx.f()), 2.0 * 3 * 6 * 7, 1e-12);
}

// Equal columns: one of them is reported, paired with a row that found no pivot, and
// the pair's slack makes the basis regular.
TEST(LufacDependent, EqualColumnsPairWithAnUnpivotedRow) {
  Basis b = with_head(three_rows(), {2, 3, 6 + 2});
  Fixture<double> fx(b);
  ASSERT_EQ(fx.factor(), 1);
  const int pos = fx.f().PivotPos[2], row = fx.f().RowOfPos[2];
  EXPECT_TRUE(pos == 0 || pos == 1);
  EXPECT_TRUE(row == 0 || row == 1);
  EXPECT_EQ(fx.f().UDiag[2], 1.0);
}

// ---- quadruple precision pays off ------------------------------------------------------

// det(H_n) of the Hilbert matrix is prod_{k<n} k!^4 / prod_{k<2n} k!: exact to the last
// digit of either type, while the factorization loses about log10(cond) digits.
template <class Real>
Real hilbert_det(int n) {
  auto facprod = [](int upto) {
    Real p = 1;
    for (int k = 1; k < upto; ++k) {
      Real f = 1;
      for (int j = 2; j <= k; ++j) f *= j;
      p *= f;
    }
    return p;
  };
  const Real c = facprod(n);
  return c * c * c * c / facprod(2 * n);
}

TEST(LufacPrecision, QuadKeepsTheDigitsDoubleLoses) {
  const int n = 9;  // condition number about 5e11
  std::vector<std::vector<double>> a(n, std::vector<double>(n));
  // 1/(i+j+1) is not exact in double: use L/(i+j+1) with L = lcm(1..17) = 12252240,
  // exact integers, whose determinant is L^n det(H_n).
  const double L = 12252240.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[i][j] = L / (i + j + 1);
  Basis b = lutest::dense_basis(a);
  Fixture<double> fd(b);
  Fixture<Quad> fq(b);
  fd.w->ZeroTol = fq.w->ZeroTol = 1e-16;
  ASSERT_EQ(fd.factor(), 0);
  ASSERT_EQ(fq.factor(), 0);
  Quad want = hilbert_det<Quad>(n);
  for (int i = 0; i < n; ++i) want *= Quad(L);
  const Quad gotQ = lutest::factor_determinant(fq.f());
  const double gotD = lutest::factor_determinant(fd.f());
  const double relQ = static_cast<double>(lutest::rabs((gotQ - want) / want));
  const double relD = std::fabs((gotD - static_cast<double>(want)) / static_cast<double>(want));
  EXPECT_LT(relQ, 1e-20);  // out of reach of double arithmetic
  EXPECT_LT(relD, 1e-3);
}

// ---- seeded random bases ---------------------------------------------------------------

struct RandomCase {
  int m, perCol;
  double slacks;
  int band;
  double dominant;
  unsigned seed;
  bool quad;  // also run in quadruple precision
};

std::string random_name(const ::testing::TestParamInfo<RandomCase>& info) {
  const RandomCase& c = info.param;
  return "m" + std::to_string(c.m) + "_k" + std::to_string(c.perCol) + "_s" +
         std::to_string(static_cast<int>(c.slacks * 100)) + "_b" + std::to_string(c.band) + "_d" +
         std::to_string(static_cast<int>(c.dominant)) + "_seed" + std::to_string(c.seed);
}

class RandomBases : public ::testing::TestWithParam<RandomCase> {};

// Factor, check, repair what was reported dependent, and factor the repaired basis.
template <class Real>
void factor_repair_check(const Basis& b) {
  Fixture<Real> fx(b);
  ASSERT_TRUE(fx.ok);
  const int rc = fx.factor();
  ASSERT_GE(rc, 0);
  lutest::Check chk = lutest::check_factor(fx, rc);
  EXPECT_TRUE(chk.permutations);
  EXPECT_TRUE(chk.triangular);
  EXPECT_TRUE(chk.copies);
  EXPECT_LE(chk.residual, tolerance<Real>());
  if (rc > 0) {
    fx.repair(rc);
    ASSERT_EQ(fx.factor(), 0);
    chk = lutest::check_factor(fx, 0);
    EXPECT_TRUE(chk.permutations && chk.triangular && chk.copies);
    EXPECT_LE(chk.residual, tolerance<Real>());
  }
}

TEST_P(RandomBases, FactorsReproduceTheBasis) {
  const RandomCase& c = GetParam();
  Basis b = lutest::random_basis(c.m, c.perCol, c.slacks, c.band, c.dominant, c.seed);
  factor_repair_check<double>(b);
  if (c.quad) factor_repair_check<Quad>(b);
}

INSTANTIATE_TEST_SUITE_P(
    Seeded, RandomBases,
    ::testing::Values(RandomCase{10, 3, 0.0, 0, 0.0, 1, true}, RandomCase{60, 3, 0.5, 0, 0.0, 2, true},
                      RandomCase{200, 5, 0.0, 0, 0.0, 3, true}, RandomCase{200, 10, 0.5, 0, 0.0, 4, true},
                      RandomCase{500, 5, 0.0, 0, 0.0, 5, true}, RandomCase{1000, 3, 0.3, 0, 4.0, 6, true},
                      RandomCase{1000, 10, 0.0, 0, 0.0, 7, false}, RandomCase{3000, 3, 0.3, 5, 4.0, 8, true},
                      RandomCase{10000, 3, 0.3, 5, 4.0, 9, true}, RandomCase{10000, 3, 0.0, 0, 4.0, 10, false},
                      RandomCase{10000, 3, 0.7, 0, 0.0, 11, true}),
    random_name);

// Rank-deficient by construction: k columns are combinations of kept ones, so the
// factorization must report exactly k, and their slacks must repair the basis.
struct DeficientCase {
  int m, k;
  int band;
  unsigned seed;
  bool quad;
};

class DeficientBases : public ::testing::TestWithParam<DeficientCase> {};

template <class Real>
void check_deficient(const Basis& b, int k) {
  Fixture<Real> fx(b);
  ASSERT_TRUE(fx.ok);
  const int rc = fx.factor();
  ASSERT_EQ(rc, k);
  EXPECT_LE(lutest::check_factor(fx, rc).residual, tolerance<Real>());
  fx.repair(rc);
  ASSERT_EQ(fx.factor(), 0);
  const lutest::Check chk = lutest::check_factor(fx, 0);
  EXPECT_TRUE(chk.permutations && chk.triangular && chk.copies);
  EXPECT_LE(chk.residual, tolerance<Real>());
}

TEST_P(DeficientBases, ReportsExactlyTheMissingRank) {
  const DeficientCase& c = GetParam();
  Basis b = lutest::make_dependent(lutest::random_basis(c.m, 3, 0.2, c.band, 4.0, c.seed), c.k, c.seed + 7);
  check_deficient<double>(b, c.k);
  if (c.quad) check_deficient<Quad>(b, c.k);
}

INSTANTIATE_TEST_SUITE_P(Seeded, DeficientBases,
                         ::testing::Values(DeficientCase{20, 1, 0, 21, true}, DeficientCase{100, 5, 0, 22, true},
                                           DeficientCase{1000, 10, 4, 23, true}, DeficientCase{1000, 30, 0, 24, true},
                                           DeficientCase{10000, 50, 6, 25, true}),
                         [](const auto& info) {
                           return "m" + std::to_string(info.param.m) + "_k" + std::to_string(info.param.k);
                         });

// ---- the phases ------------------------------------------------------------------------

// Nuclei that fill in go through the indexed-dense and dense phases.
template <class Real>
void check_filling_nucleus() {
  for (auto [m, k, want] : {std::tuple{300, 8, int(kLuDense)}, std::tuple{1500, 8, int(kLuIndexedDense | kLuDense)}}) {
    Basis b = lutest::random_basis(m, k, 0.0, 0, 0.0, 1);
    Fixture<Real> fx(b);
    const int rc = fx.factor();
    ASSERT_GT(rc, 0);  // these random structures are singular
    EXPECT_EQ(fx.f().Phases & want, want) << "m=" << m;
    EXPECT_LE(lutest::check_factor(fx, rc).residual, tolerance<Real>());
    fx.repair(rc);
    ASSERT_EQ(fx.factor(), 0);
    EXPECT_LE(lutest::check_factor(fx, 0).residual, tolerance<Real>());
  }
}
TEST(LufacPhases, FillingNucleusGoesDenseInDouble) { check_filling_nucleus<double>(); }
TEST(LufacPhases, FillingNucleusGoesDenseInQuad) { check_filling_nucleus<Quad>(); }

// 2x2 blocks: a block-diagonal basis of 2x2 blocks plus one slack. The automatic mode
// takes them once d >= 50; the mode -1 (off) leaves them to the nucleus.
TEST(LufacPhases, TwoByTwoBlocks) {
  Basis b;
  const int K = 30;
  b.m = 2 * K + 1;
  for (int t = 0; t < K; ++t) {
    b.add_column({{2 * t, 1.0 + t}, {2 * t + 1, 2.0}});
    b.add_column({{2 * t, 3.0}, {2 * t + 1, -1.0 - t}});
  }
  for (int j = 0; j < 2 * K; ++j) b.head.push_back(j);
  b.head.push_back(b.n + 2 * K);
  double det = 1.0;
  for (int t = 0; t < K; ++t) det *= (1.0 + t) * (-1.0 - t) - 6.0;
  for (int mode : {0, 2000000000, -1}) {
    Fixture<double> fx(b);
    fx.w->Lu2x2 = mode;
    ASSERT_EQ(fx.factor(), 0);
    EXPECT_EQ((fx.f().Phases & kLuPairBlocks) != 0, mode >= 0) << mode;
    EXPECT_EQ(fx.w->Lu2x2Tries, mode >= 0 ? 1 : 0);
    EXPECT_LE(lutest::check_factor(fx, 0).residual, 1e-14);
    EXPECT_NEAR(lutest::factor_determinant(fx.f()) / det, 1.0, 1e-12);
  }
}

// Column pairs: columns 2t, 2t+1 hold entries only in rows 2t, 2t+1, while those rows
// reach into the next block, so that the rows do not pair and the columns do.
TEST(LufacPhases, TwoByTwoColumnBlocks) {
  Basis b;
  const int K = 30;
  b.m = 2 * K + 1;
  for (int t = 0; t < K; ++t) {
    std::vector<std::pair<int, double>> c0{{2 * t, 4.0 + t}, {2 * t + 1, 1.0}};
    std::vector<std::pair<int, double>> c1{{2 * t, 1.0}, {2 * t + 1, 5.0}};
    if (t > 0) {
      c0.insert(c0.begin(), {{2 * t - 2, 0.5}, {2 * t - 1, 0.25}});
      c1.insert(c1.begin(), {{2 * t - 2, -0.5}, {2 * t - 1, 0.75}});
    }
    b.add_column(c0);
    b.add_column(c1);
  }
  for (int j = 0; j < 2 * K; ++j) b.head.push_back(j);
  b.head.push_back(b.n + 2 * K);
  Fixture<double> fx(b);
  ASSERT_EQ(fx.factor(), 0);
  EXPECT_TRUE(fx.f().Phases & kLuPairBlocks);
  EXPECT_LE(lutest::check_factor(fx, 0).residual, 1e-14);
  double det = 1.0;  // block upper triangular: the product of the diagonal blocks
  for (int t = 0; t < K; ++t) det *= (4.0 + t) * 5.0 - 1.0;
  EXPECT_NEAR(lutest::factor_determinant(fx.f()) / det, 1.0, 1e-12);
}

// Auto mode after many refactorizations settles on always (the phase paid off in at
// least half of its tries) or never.
TEST(LufacPhases, TwoByTwoAutoModeSettles) {
  Basis b = lutest::random_basis(300, 3, 0.3, 0, 4.0, 31);
  for (auto [paid, tries, want] : {std::tuple{10, 5, 2000000000}, std::tuple{3, 40, -1}}) {
    Fixture<double> fx(b);
    fx.w->RefactorCount = 21;
    fx.w->Lu2x2 = paid;
    fx.w->Lu2x2Tries = tries;
    ASSERT_GE(fx.factor(), 0);
    EXPECT_EQ(fx.w->Lu2x2Tries, tries + 1);
    EXPECT_EQ(fx.w->Lu2x2, want);
  }
}

// A quadratic work area with a diagonal quadratic part: the leading variables pivot in
// their own rows and their contributions meet in a dense block. The factor must
// reproduce the basis and give the same determinant as without the special phase.
TEST(LufacPhases, DiagonalQuadraticBlock) {
  const int v = 40, mc = 15;
  Basis b;
  b.m = v + mc;
  std::mt19937 g(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::vector<std::pair<int, double>>> at(mc);  // A^T by constraint
  for (int j = 0; j < v; ++j) {
    std::vector<std::pair<int, double>> col{{j, 2.0 + u(g)}};
    for (int i = 0; i < mc; ++i)
      if (g() % 4 == 0) {
        const double a = u(g);
        col.push_back({v + i, a});
        at[i].push_back({j, a});
      }
    b.add_column(col);
  }
  for (int i = 0; i < mc; ++i) {
    at[i].push_back({v + i, 1e-3 * (i + 1)});
    b.add_column(at[i]);
  }
  for (int p = 0; p < b.m; ++p) b.head.push_back(p);
  Fixture<double> plain(b), diag(b);
  diag.w->DiagQ = v;
  ASSERT_EQ(plain.factor(), 0);
  ASSERT_EQ(diag.factor(), 0);
  EXPECT_TRUE(diag.f().Phases & kLuDiagBlock);
  EXPECT_FALSE(plain.f().Phases & kLuDiagBlock);
  EXPECT_LE(lutest::check_factor(diag, 0).residual, 1e-13);
  const double d1 = lutest::factor_determinant(plain.f()), d2 = lutest::factor_determinant(diag.f());
  EXPECT_NEAR(d2 / d1, 1.0, 1e-10);
}

// ---- storage and the protocol with the caller ----------------------------------------

// A factor space that is too small answers -1; once grown (by half, or to the size the
// indexed-dense phase states), the same basis factors with the same pivots as with
// ample space.
TEST(LufacSpace, GrowthKeepsThePivots) {
  for (auto [m, k] : {std::pair{400, 6}, std::pair{1500, 8}}) {
    Basis b = lutest::random_basis(m, k, 0.0, 0, 0.0, 1);
    Fixture<double> small(b, 0.01, 0), large(b, 200.0, 200);
    ASSERT_GE(large.factor(), 0);
    EXPECT_EQ(large.growths, 0);
    const int rc = small.factor();
    EXPECT_GT(small.growths, 0);
    EXPECT_EQ(small.f().SpaceGrowths, small.growths);
    ASSERT_EQ(rc, lufac_factor(*large.w, large.f(), nullptr));
    for (int s = 0; s < b.m; ++s) {
      ASSERT_EQ(small.f().RowOfPos[s], large.f().RowOfPos[s]) << "m=" << m << " step " << s;
      ASSERT_EQ(small.f().PivotPos[s], large.f().PivotPos[s]) << "m=" << m << " step " << s;
    }
    EXPECT_LE(lutest::check_factor(small, rc).residual, 1e-12);
  }
}

// Every factor space from far too small to ample, in small steps: each attempt either
// asks for more (-1), whichever of the kernel's space tests turned it down and however
// far it got, or gives the factor of ample space entry for entry.
TEST(LufacSpace, EverySizeGivesTheAmpleFactorOrAsksForMore) {
  for (auto [m, k, slacks] :
       {std::tuple{300, 6, 0.0}, std::tuple{300, 4, 0.3}, std::tuple{60, 30, 0.0}, std::tuple{200, 20, 0.1}}) {
    Basis b = lutest::random_basis(m, k, slacks, 0, 0.0, 7);
    Fixture<double> ample(b, 200.0, 200), small(b, 0.01, 0);
    const int rc0 = ample.factor();
    ASSERT_GE(rc0, 0);
    const BasisFactor<double>& a = ample.f();
    BasisFactor<double>& f = small.f();
    int refused = 0, accepted = 0;
    for (double size = static_cast<double>(f.SpaceSize) + 1; accepted < 3; size *= 1.02) {
      f.SpaceRequest = std::max(static_cast<std::int64_t>(size), f.SpaceSize + 1);
      ASSERT_EQ(lufac_grow_space(*small.w, f), 0);
      const int rc = lufac_factor(*small.w, f, nullptr);
      if (rc == -1) {
        ++refused;
        continue;
      }
      ++accepted;
      ASSERT_EQ(rc, rc0) << "space " << f.SpaceSize;
      for (int s = 0; s < m; ++s) {
        ASSERT_EQ(f.RowOfPos[s], a.RowOfPos[s]) << "space " << f.SpaceSize << " step " << s;
        ASSERT_EQ(f.PivotPos[s], a.PivotPos[s]) << "space " << f.SpaceSize << " step " << s;
        ASSERT_EQ(f.UDiag[s], a.UDiag[s]) << "space " << f.SpaceSize << " step " << s;
      }
      for (int s = 0; s <= m; ++s) {
        ASSERT_EQ(f.URowStart[s], a.URowStart[s]);
        ASSERT_EQ(f.LColStart[s], a.LColStart[s]);
        ASSERT_EQ(f.UColStart[s], a.UColStart[s]);
        ASSERT_EQ(f.LRowStart[s], a.LRowStart[s]);
      }
      for (int s = 0; s < m; ++s) {
        ASSERT_EQ(f.URowEnd[s], a.URowEnd[s]);
        ASSERT_EQ(f.URowCap[s], a.URowCap[s]);
        ASSERT_EQ(f.UColEnd[s], a.UColEnd[s]);
        ASSERT_EQ(f.UColNucEnd[s], a.UColNucEnd[s]);
      }
      for (std::int64_t e = 0; e < a.URowStart[m]; ++e) {
        ASSERT_EQ(f.URowIdx[e], a.URowIdx[e]);
        ASSERT_EQ(f.URowVal[e], a.URowVal[e]);
        ASSERT_EQ(f.UColIdx[e], a.UColIdx[e]);
        ASSERT_EQ(f.UColVal[e], a.UColVal[e]);
      }
      for (std::int64_t e = 0; e < a.LColStart[m]; ++e) {
        ASSERT_EQ(f.LColIdx[e], a.LColIdx[e]);
        ASSERT_EQ(f.LColVal[e], a.LColVal[e]);
        ASSERT_EQ(f.LRowIdx[e], a.LRowIdx[e]);
        ASSERT_EQ(f.LRowVal[e], a.LRowVal[e]);
      }
    }
    EXPECT_GT(refused, 0);
  }
}

TEST(LufacSpace, EstimateForNoRowsAndRememberedGrowths) {
  Basis none;
  Fixture<double> empty(none);
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.f().SpaceSize, static_cast<std::int64_t>(0.75 * 606 + 1));
  EXPECT_EQ(lufac_factor(*empty.w, empty.f(), nullptr), 0);

  Basis b = lutest::random_basis(50, 3, 0.2, 0, 0.0, 3);
  Fixture<double> first(b);
  const double base = static_cast<double>(first.f().SpaceSize - 1) / 0.75;
  first.w->RememberedGrowths = 2;
  ASSERT_EQ(lufac_alloc<double>(*first.w), 0);
  const double grown = static_cast<double>(first.f().SpaceSize - 1) / 0.75;
  EXPECT_NEAR(grown / base, 2.25, 0.02);
}

// Work is counted deterministically and the factor work is remembered.
TEST(LufacWork, DeterministicCount) {
  Basis b = lutest::random_basis(800, 4, 0.3, 0, 0.0, 51);
  double w1 = 0, w2 = 0;
  Fixture<double> a(b), c(b);
  a.w->EndFactor = c.w->EndFactor = 1;
  ASSERT_GE(a.factor(&w1), 0);
  ASSERT_GE(c.factor(&w2), 0);
  EXPECT_GT(w1, 0.0);
  EXPECT_EQ(w1, w2);
  EXPECT_GT(a.w->FactorWork, 0.0);
}

// ---- the node grid of small nuclei -----------------------------------------------------

// Factors with or without the node grid (and by the given way of elimination), growing
// the space as the kernel asks.
template <class Real>
int factor_with(Fixture<Real>& fx, bool grid, double* work, int way = 0) {
  for (;;) {
    const int rc = lufac_factor(*fx.w, fx.f(), work, grid, way);
    if (rc != -1) return rc;
    if (lufac_grow_space(*fx.w, fx.f()) != 0) return 10001;
  }
}

// The bytes of everything a factorization leaves for the solves.
template <class Real>
std::vector<unsigned char> factor_bytes(Fixture<Real>& fx, int rc, double work) {
  BasisFactor<Real>& f = fx.f();
  const int m = f.Rows;
  std::vector<unsigned char> out;
  auto add = [&](const void* p, std::size_t bytes) {
    const auto* c = static_cast<const unsigned char*>(p);
    out.insert(out.end(), c, c + bytes);
  };
  auto ints = [&](const int* p, std::int64_t n) { add(p, static_cast<std::size_t>(n) * sizeof(int)); };
  auto longs = [&](const std::int64_t* p, std::int64_t n) { add(p, static_cast<std::size_t>(n) * sizeof(std::int64_t)); };
  auto reals = [&](const Real* p, std::int64_t n) { add(p, static_cast<std::size_t>(n) * sizeof(Real)); };
  const int head[] = {rc, f.Phases, f.LHeadCols, f.TriangleSteps, f.SingletonEnd, f.LTailStart};
  ints(head, 6);
  add(&work, sizeof work);
  ints(f.RowOfPos, m);
  ints(f.PivotPos, m);
  reals(f.UDiag, m);
  longs(f.URowStart, m + 1);
  ints(f.URowIdx, f.URowStart[m]);
  reals(f.URowVal, f.URowStart[m]);
  longs(f.LColStart, m + 1);
  ints(f.LColIdx, f.LColStart[m]);
  reals(f.LColVal, f.LColStart[m]);
  longs(f.UColStart, m + 1);
  ints(f.UColIdx, f.UColStart[m]);
  reals(f.UColVal, f.UColStart[m]);
  longs(f.LRowStart, m + 1);
  ints(f.LRowIdx, f.LRowStart[m]);
  reals(f.LRowVal, f.LRowStart[m]);
  return out;
}

// A basis of small integers (many equal magnitudes, so ties and exact cancellation)
// over a share of its rows, the slacks of the others.
Basis integer_basis(int m, double density, double slackShare, unsigned seed) {
  std::mt19937 g(seed);
  const double vals[] = {-2.0, -1.0, 1.0, 2.0};
  std::vector<std::vector<double>> a(m, std::vector<double>(m, 0.0));
  for (auto& row : a)
    for (double& v : row)
      if (static_cast<double>(g() % 1000) < density * 1000) v = vals[g() % 4];
  Basis b = lutest::dense_basis(a);
  for (int p = 0; p < m; ++p)
    if (static_cast<double>(g() % 1000) < slackShare * 1000) b.head[p] = b.n + p;
  return b;
}

// A kernel setting of lufac_factor: the node grid on or off, and the way of the linked
// eliminations.
struct Kernel {
  bool grid;
  int way;
};

// The kernel settings must not change a bit: every one gives the factor of the first, also
// after a repair of the dependent columns. With reproduces, that factor also reproduces
// the basis.
template <class Real>
void check_kernels_match(const Basis& b, const std::vector<Kernel>& kernels, int wantDependent,
                         double markowitz = 0.0078125, bool reproduces = true) {
  std::vector<std::unique_ptr<Fixture<Real>>> fx;
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    fx.push_back(std::make_unique<Fixture<Real>>(b));
    ASSERT_TRUE(fx.back()->ok);
    fx.back()->w->MarkowitzTol = markowitz;
  }
  std::vector<double> work(kernels.size(), 0.0);
  const int rc = factor_with(*fx[0], kernels[0].grid, &work[0], kernels[0].way);
  for (std::size_t k = 1; k < kernels.size(); ++k)
    ASSERT_EQ(factor_with(*fx[k], kernels[k].grid, &work[k], kernels[k].way), rc);
  if (wantDependent >= 0) {
    ASSERT_EQ(rc, wantDependent);
  }
  ASSERT_GE(rc, 0);
  EXPECT_NE(fx[0]->f().Phases & kLuMarkowitz, 0);
  const std::vector<unsigned char> want = factor_bytes(*fx[0], rc, work[0]);
  for (std::size_t k = 1; k < kernels.size(); ++k) EXPECT_TRUE(factor_bytes(*fx[k], rc, work[k]) == want);
  if (reproduces) {
    EXPECT_LE(lutest::check_factor(*fx[0], rc).residual, tolerance<Real>());
  }
  if (rc == 0) return;
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    fx[k]->repair(rc);
    work[k] = 0;
    ASSERT_EQ(factor_with(*fx[k], kernels[k].grid, &work[k], kernels[k].way), 0);
  }
  const std::vector<unsigned char> repaired = factor_bytes(*fx[0], 0, work[0]);
  for (std::size_t k = 1; k < kernels.size(); ++k) EXPECT_TRUE(factor_bytes(*fx[k], 0, work[k]) == repaired);
}

// The grid against the linked walks.
template <class Real>
void check_grid_matches(const Basis& b, int wantDependent, double markowitz = 0.0078125) {
  check_kernels_match<Real>(b, {{true, 0}, {false, 0}}, wantDependent, markowitz);
}

TEST(LufacGrid, SameFactorAsTheLinkedWalks) {
  struct Case {
    int m;
    double density, slacks;
    unsigned seed;
  };
  for (const Case& c : {Case{12, 0.9, 0.0, 1}, Case{30, 0.6, 0.4, 2}, Case{45, 0.3, 0.3, 3}, Case{80, 0.15, 0.2, 4},
                        Case{40, 0.5, 0.0, 5}}) {
    SCOPED_TRACE("m=" + std::to_string(c.m) + " seed=" + std::to_string(c.seed));
    const Basis b = integer_basis(c.m, c.density, c.slacks, c.seed);
    check_grid_matches<double>(b, -1);
    check_grid_matches<Quad>(b, -1);
  }
  // Spread magnitudes under a strict threshold: the cached column maxima decide.
  for (unsigned seed : {6u, 7u}) {
    SCOPED_TRACE("seed=" + std::to_string(seed));
    Basis b = lutest::random_basis(60, 8, 0.1, 0, 0.0, seed);
    std::mt19937 g(seed);
    for (double& v : b.val) v *= std::pow(10.0, static_cast<double>(g() % 7) - 3.0);
    check_grid_matches<double>(b, -1);
    check_grid_matches<double>(b, -1, 0.5);
  }
}

TEST(LufacGrid, SingularBasisRepairsTheSame) {
  const Basis b = lutest::make_dependent(integer_basis(30, 0.7, 0.0, 11), 3, 12);
  check_grid_matches<double>(b, 3);
  check_grid_matches<Quad>(b, 3);
}

// ---- the two ways of a linked elimination ----------------------------------------------

// Walking the pivot row's columns instead of the rows of L: forced either way or left to
// the shorter walk, the linked walks give the same factor.
template <class Real>
void check_ways_match(const Basis& b, int wantDependent, double markowitz = 0.0078125, bool reproduces = true) {
  check_kernels_match<Real>(b, {{false, 1}, {false, 2}, {false, 0}}, wantDependent, markowitz, reproduces);
}

TEST(LufacWays, ColumnWalkGivesTheRowWalkFactor) {
  struct Case {
    int m;
    double density, slacks;
    unsigned seed;
  };
  // Small integers cancel exactly, so entries leave as well as fill in.
  for (const Case& c : {Case{12, 0.9, 0.0, 21}, Case{30, 0.6, 0.4, 22}, Case{45, 0.3, 0.3, 23},
                        Case{80, 0.15, 0.2, 24}, Case{120, 0.06, 0.1, 25}}) {
    SCOPED_TRACE("m=" + std::to_string(c.m) + " seed=" + std::to_string(c.seed));
    const Basis b = integer_basis(c.m, c.density, c.slacks, c.seed);
    check_ways_match<double>(b, -1);
    check_ways_match<Quad>(b, -1);
  }
  // Spread magnitudes under a strict threshold: the cached column maxima decide.
  for (unsigned seed : {26u, 27u}) {
    SCOPED_TRACE("seed=" + std::to_string(seed));
    Basis b = lutest::random_basis(90, 8, 0.1, 0, 0.0, seed);
    std::mt19937 g(seed);
    for (double& v : b.val) v *= std::pow(10.0, static_cast<double>(g() % 7) - 3.0);
    check_ways_match<double>(b, -1);
    check_ways_match<double>(b, -1, 0.5);
  }
  const Basis singular = lutest::make_dependent(integer_basis(40, 0.5, 0.0, 28), 3, 29);
  check_ways_match<double>(singular, 3);
  check_ways_match<Quad>(singular, 3);
}

// A column that lists one row twice puts two nodes of one column in a row, which only the
// row walk tells apart: the column walk must leave such a factorization to it. (Only the
// first of the two nodes takes part in the elimination, so the factor is not one of the
// summed matrix.)
TEST(LufacWays, RowWithTwoNodesOfAColumnStaysOnTheRowWalk) {
  Basis b = integer_basis(25, 0.6, 0.0, 31);
  Basis twice;
  twice.m = b.m;
  for (int j = 0; j < b.n; ++j) {
    std::vector<std::pair<int, double>> col = b.column(j);
    if (j % 5 == 2 && col.size() >= 2) col.push_back({col[1].first, 1.5});
    twice.add_column(col);
  }
  twice.head = b.head;
  check_ways_match<double>(twice, -1, 0.0078125, false);
}

// ---- the memo of recent factorizations ------------------------------------------------

// A basis met again is taken from the memo: the same factor, work and work mark as a
// fresh factorization, also with other bases factored in between; a column changed
// under the same header, a changed tolerance or the other kernel switch factor anew.
// Only a run's set-up factorizations are kept: one made inside a run is not replayed.
template <class Real>
void check_memo(Basis b, bool levels) {
  Fixture<Real> fx(b);
  ASSERT_TRUE(fx.ok);
  fx.w->FactorWord = 1;
  if (levels) {
    fx.w->LHeight = 1;
    ASSERT_EQ(lufac_alloc<Real>(*fx.w), 0);
    fx.set_header(b.head);
  }
  fx.w->EndFactor = 1;
  // The 2x2 phase in its settled mode, which counts a try per factorization.
  fx.w->Lu2x2 = 2000000000;
  int tries = 0;
  auto fresh_bytes = [&](const Basis& basis, bool grid, double markowitz) {
    Fixture<Real> other(basis);
    other.w->Lu2x2 = 2000000000;
    if (levels) {
      other.w->LHeight = 1;
      EXPECT_EQ(lufac_alloc<Real>(*other.w), 0);
      other.set_header(basis.head);
    }
    other.w->MarkowitzTol = markowitz;
    double wk = 0;
    const int rc = factor_with(other, grid, &wk);
    EXPECT_EQ(rc, 0);
    std::vector<unsigned char> out = factor_bytes(other, rc, wk);
    tries += other.w->Lu2x2Tries;
    const double mark = other.w->FactorWorkMark;
    const auto* c = reinterpret_cast<const unsigned char*>(&mark);
    out.insert(out.end(), c, c + sizeof mark);
    return out;
  };
  auto bytes = [&](bool grid) {
    double wk = 0;
    const int rc = factor_with(fx, grid, &wk);
    EXPECT_EQ(rc, 0);
    std::vector<unsigned char> out = factor_bytes(fx, rc, wk);
    const double mark = fx.w->FactorWorkMark;
    const auto* c = reinterpret_cast<const unsigned char*>(&mark);
    out.insert(out.end(), c, c + sizeof mark);
    return out;
  };
  const std::vector<unsigned char> want = fresh_bytes(b, true, fx.w->MarkowitzTol);
  EXPECT_TRUE(bytes(true) == want);
  EXPECT_EQ(fx.f().MemoReplays, 0);
  // Another header over the same columns, then the first again.
  std::vector<int> reversed(b.head.rbegin(), b.head.rend());
  fx.set_header(reversed);
  Basis rb = b;
  rb.head = reversed;
  EXPECT_TRUE(bytes(true) == fresh_bytes(rb, true, fx.w->MarkowitzTol));
  fx.set_header(b.head);
  EXPECT_TRUE(bytes(true) == want);
  EXPECT_EQ(fx.f().MemoReplays, 1);
  EXPECT_TRUE(bytes(true) == want);
  EXPECT_EQ(fx.f().MemoReplays, 2);
  // The linked walks and a stricter threshold are other inputs.
  EXPECT_TRUE(bytes(false) == fresh_bytes(b, false, fx.w->MarkowitzTol));
  const double tol = fx.w->MarkowitzTol;
  fx.w->MarkowitzTol = 0.5;
  EXPECT_TRUE(bytes(true) == fresh_bytes(b, true, 0.5));
  fx.w->MarkowitzTol = tol;
  EXPECT_EQ(fx.f().MemoReplays, 2);
  // A value changed in place under the same header.
  int var = -1;
  for (int p = 0; p < b.m && var < 0; ++p)
    if (b.head[p] < b.n && b.len[b.head[p]] > 1) var = b.head[p];
  ASSERT_GE(var, 0);
  b.val[b.start[var] + 1] *= 1.5;
  const std::vector<unsigned char> changed = bytes(true);
  EXPECT_EQ(fx.f().MemoReplays, 2);
  EXPECT_FALSE(changed == want);
  EXPECT_TRUE(changed == fresh_bytes(b, true, tol));
  EXPECT_TRUE(bytes(true) == changed);
  EXPECT_EQ(fx.f().MemoReplays, 3);
  // The five factorizations that also ran fresh count as those did, the three replays
  // count theirs.
  EXPECT_EQ(fx.w->Lu2x2Tries, tries + 3);
  // A refactorization inside a run (for fill) is not kept, though it still finds what
  // the set-up kept.
  fx.w->FactorWord = 10;
  fx.set_header(reversed);
  const std::vector<unsigned char> inside = bytes(true);
  EXPECT_EQ(fx.f().MemoReplays, 3);
  EXPECT_TRUE(bytes(true) == inside);
  EXPECT_EQ(fx.f().MemoReplays, 3);
  fx.set_header(b.head);
  EXPECT_TRUE(bytes(true) == changed);
  EXPECT_EQ(fx.f().MemoReplays, 4);
}

TEST(LufacMemo, RecurringBasisReplaysTheFactor) {
  check_memo<double>(integer_basis(40, 0.5, 0.3, 9), false);
  check_memo<Quad>(integer_basis(40, 0.5, 0.3, 9), false);
  check_memo<double>(lutest::random_basis(300, 3, 0.3, 0, 4.0, 71), true);
}

// No acceptable pivot: a nucleus of infinite entries answers -10014 and leaves the
// scratch arrays clean.
TEST(LufacFailure, NoAcceptablePivot) {
  Basis b = lutest::dense_basis({{kInf, kInf, kInf}, {kInf, kInf, kInf}, {kInf, kInf, kInf}});
  Fixture<double> fx(b);
  EXPECT_EQ(fx.factor(), -10014);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fx.f().WorkMark[i], 0);
}

// The level schedules of L: every L entry goes from a lower level to a higher one, and
// the level starts count the columns of each level.
TEST(LufacLevels, LevelsOrderTheDependencies) {
  Basis b = lutest::random_basis(600, 3, 0.3, 0, 4.0, 61);
  Fixture<double> fx(b);
  fx.w->LHeight = 1;
  ASSERT_EQ(lufac_alloc<double>(*fx.w), 0);
  fx.set_header(b.head);
  ASSERT_EQ(fx.factor(), 0);
  BasisFactor<double>& f = fx.f();
  ASSERT_GT(f.LLevels, 0);
  ASSERT_GT(f.LTLevels, 0);
  for (int k = 0; k < b.m; ++k)
    for (std::int64_t e = f.LColStart[k]; e < f.LColStart[k + 1]; ++e) {
      EXPECT_GT(f.LLevelOfPos[f.LColIdx[e]], f.LLevelOfPos[k]);
      EXPECT_GT(f.LTLevelOfPos[k], f.LTLevelOfPos[f.LColIdx[e]]);
    }
  std::vector<int> count(f.LLevels + 1, 0);
  for (int k = 0; k < b.m; ++k) ++count[f.LLevelOfPos[k] + 1];
  for (int l = 0; l < f.LLevels; ++l) EXPECT_EQ(f.LLevelStart[l + 1] - f.LLevelStart[l], count[l + 1]);
}

}  // namespace
