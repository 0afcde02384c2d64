// The single-precision factor: panels stored in floats give solves within float
// accuracy of a dense solve (and not bit-equal to the double factor, so the float
// path ran), in the quadratic and the pivoting augmented modes and on threads; a
// factorization whose pivot measure falls below 1e-8 is repeated in double at once
// and the factor stays double afterwards.
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "barrier/barfactor.h"
#include "barrier/barlindriver.h"
#include "barrier_fixture.h"
#include "chol_support.h"

namespace {

using chol::Dense;

class SingleFactor : public BarrierTest {
 protected:
  void TearDown() override {
    for (CholeskyFactor* f : factors_) barfactor_free(menv(), f);
    BarrierTest::TearDown();
  }
  CholeskyFactor* pattern(const Dense& m, const std::vector<int>& perm, int mode, int threads) {
    pats_.emplace_back();
    CholeskyFactor* f = chol::pattern_factor(model(), m, perm, mode, threads, pats_.back());
    factors_.push_back(f);
    return f;
  }
  int dispatch(CholeskyFactor* f) {
    model()->Status = kStatusLoaded;
    return barfactor_factor_dispatch(model(), f, nullptr, 0, 0, nullptr);
  }
  std::vector<double> solve(CholeskyFactor* f, const std::vector<double>& b) {
    return chol::solve_in_caller_order(model(), f, b);
  }

  std::vector<CholeskyFactor*> factors_;
  std::deque<chol::Pattern> pats_;
};

// Largest difference relative to the largest entry of want.
double rel_diff(const std::vector<double>& got, const std::vector<double>& want) {
  double d = 0, s = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    d = std::max(d, std::fabs(got[i] - want[i]));
    s = std::max(s, std::fabs(want[i]));
  }
  return d / std::max(s, 1e-300);
}

// [-D A'; A 0] with a sparse A of full row rank (a 2 per row on its own column).
Dense sparse_augmented(int cols, int rows, double density, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.5, 2), coin(0, 1);
  const int n = cols + rows;
  Dense m(n, std::vector<double>(n, 0.0));
  for (int j = 0; j < cols; ++j) m[j][j] = -u(rng);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j)
      if (coin(rng) < density) m[cols + i][j] = m[j][cols + i] = coin(rng) - 0.5;
    m[cols + i][i] = m[i][cols + i] = 2;
  }
  return m;
}

struct SingleCase {
  const char* name;
  int mode;
  int n;  // quadratic: dimension; augmented: columns (rows = n / 3)
  double density;
  unsigned perm_seed;
  int threads;
};

class SingleSolve : public SingleFactor, public ::testing::WithParamInterface<SingleCase> {};

TEST_P(SingleSolve, FloatAccuracyAgainstDense) {
  const SingleCase c = GetParam();
  const Dense m = c.mode == kFactorQuadratic ? chol::random_spd(c.n, c.density, 41 + c.n)
                                             : sparse_augmented(c.n, c.n / 3, c.density, 43 + c.n);
  const int n = static_cast<int>(m.size());
  CholeskyFactor* f = pattern(m, chol::random_perm(n, c.perm_seed), c.mode, c.threads);
  // Wider than a panel: rows below the panels are stored in the float rectangle.
  ASSERT_GT(f->FactorNz, f->n);
  f->SinglePrecision = 1;
  ASSERT_EQ(dispatch(f), 0);
  EXPECT_EQ(f->SinglePrecision, 1);
  EXPECT_EQ(f->SingleValues, 1);
  const std::vector<double> b = chol::seeded_vector(n, 5);
  const std::vector<double> want = chol::dense_solve(m, b);
  const std::vector<double> xs = solve(f, b);
  const double err = rel_diff(xs, want);
  EXPECT_LT(err, 1e-4);
  EXPECT_GT(err, 1e-13);  // float storage rounded L
  if (c.mode == kFactorKkt) {
    EXPECT_EQ(f->Negative, c.n);
    EXPECT_EQ(f->Positive, c.n / 3);
  }
  // The same factor in double: back to full accuracy.
  ASSERT_EQ(barfactor_factor_double(model(), f, nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(f->SingleValues, 0);
  EXPECT_LT(rel_diff(solve(f, b), want), 1e-10);
}

INSTANTIATE_TEST_SUITE_P(
    Seeded, SingleSolve,
    ::testing::Values(SingleCase{"quadratic_natural", kFactorQuadratic, 300, 0.02, 0, 1},
                      SingleCase{"quadratic_shuffled_threads4", kFactorQuadratic, 400, 0.01, 13, 4},
                      SingleCase{"augmented_natural", kFactorKkt, 240, 0.03, 0, 1},
                      SingleCase{"augmented_threads3", kFactorKkt, 300, 0.02, 0, 3}),
    [](const auto& i) { return std::string(i.param.name); });

// [[1, 1], [1, 1 + 1e-9]] bordered by a well-conditioned block: the second pivot is
// 1e-9 against a diagonal of about 1, a measure below 1e-8. The dispatcher repeats the
// factorization in double at once and clears the flag for good.
TEST_F(SingleFactor, SmallMeasureRepeatedInDoubleAndStaysDouble) {
  const int n = 260;
  Dense m = chol::random_spd(n, 0.01, 77);
  for (int j = 0; j < n; ++j) m[0][j] = m[j][0] = m[1][j] = m[j][1] = 0;
  m[0][0] = 1;
  m[0][1] = m[1][0] = 1;
  m[1][1] = 1 + 1e-9;
  CholeskyFactor* f = pattern(m, chol::random_perm(n, 0), kFactorQuadratic, 1);
  f->SinglePrecision = 1;
  ASSERT_EQ(dispatch(f), 0);
  EXPECT_LT(f->MinPivot, kSingleGiveUpMeasure);
  EXPECT_GT(f->MinPivot, 1e-10);
  EXPECT_EQ(f->SinglePrecision, 0);
  EXPECT_EQ(f->SingleValues, 0);
  const std::vector<double> b = chol::seeded_vector(n, 6);
  EXPECT_LT(rel_diff(solve(f, b), chol::dense_solve(m, b)), 1e-5);
  // A later, harmless matrix is factored in double too.
  pats_.back().diag[static_cast<std::size_t>(f->Perm[1])] = 2;
  m[1][1] = 2;
  ASSERT_EQ(dispatch(f), 0);
  EXPECT_EQ(f->SinglePrecision, 0);
  EXPECT_EQ(f->SingleValues, 0);
  EXPECT_LT(rel_diff(solve(f, b), chol::dense_solve(m, b)), 1e-10);
}

// The main loop's choice before the first iteration.
struct ChoiceCase {
  const char* name;
  int quick;       // QUOR_PAR_BARQUICKSTART
  double ops;      // predicted factor operations
  int dense_rows;  // product-form dense rows in use
  int single;      // expected flag
};

class PrecisionChoice : public SingleFactor, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(PrecisionChoice, FromParameterAndSizes) {
  const ChoiceCase c = GetParam();
  set_int("QUOR_PAR_BARQUICKSTART", c.quick);
  CholeskyFactor* f = nullptr;
  ASSERT_EQ(barfactor_create(menv(), 0, 1, &f), 0);
  factors_.push_back(f);
  f->FactorOps = c.ops;
  f->ProductCost = 1e6;
  f->FactorNz = 1000000;
  f->DenseRows = c.dense_rows;
  barfactor_choose_precision(model(), f, 1000000);
  EXPECT_EQ(f->SinglePrecision, c.single);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrecisionChoice,
    ::testing::Values(ChoiceCase{"off_large", 0, 1e12, 0, 0}, ChoiceCase{"on_small", 1, 1e3, 0, 1},
                      ChoiceCase{"auto_small", -1, 1e3, 0, 0},
                      // 1e10 operations exactly: not above the automatic threshold
                      ChoiceCase{"auto_threshold", -1, 1e10, 0, 0}, ChoiceCase{"auto_large", -1, 2e10, 0, 1},
                      ChoiceCase{"on_dense_rows", 1, 1e12, 1, 0}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
