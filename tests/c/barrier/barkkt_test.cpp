// The augmented-system factor through its calling order (create, analyse, numeric,
// solve, statistics, free): solves against a dense solve in the natural and the
// fill-reducing order, the inertia, the 2x2 block and dropped-pivot rules of the
// solve, the one-time log line, and the barrier with QUOR_PAR_BARKKT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "barrier/barfactor.h"
#include "barrier/barkkt.h"
#include "barrier_fixture.h"
#include "chol_support.h"

namespace {

using chol::Dense;

// A symmetric matrix in the handed-over form: both triangles, no diagonal.
struct Csc {
  std::vector<std::int64_t> start;
  std::vector<int> index;
  std::vector<double> value, diag;
  explicit Csc(const Dense& m) {
    const int n = static_cast<int>(m.size());
    start.push_back(0);
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i)
        if (i != j && m[i][j] != 0) index.push_back(i), value.push_back(m[i][j]);
      start.push_back(static_cast<std::int64_t>(index.size()));
      diag.push_back(m[j][j]);
    }
  }
};

// [-D A'; A 0] with cols columns and rows rows, A dense with a unit entry per row for rank.
Dense augmented(int cols, int rows, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.5, 2), coin(-1, 1);
  const int n = cols + rows;
  Dense m(n, std::vector<double>(n, 0.0));
  for (int j = 0; j < cols; ++j) m[j][j] = -u(rng);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j)
      if (coin(rng) > 0.3) m[cols + i][j] = m[j][cols + i] = coin(rng);
    m[cols + i][i] = m[i][cols + i] = 2;
  }
  return m;
}

class Kkt : public BarrierTest {
 protected:
  void TearDown() override {
    barkkt_free(f_, menv());
    BarrierTest::TearDown();
  }
  int factor(const Csc& a) {
    return barkkt_factor_matrix(&f_, model(), static_cast<int>(a.diag.size()), a.start.data(), a.index.data(),
                                a.diag.data(), a.value.data(), nullptr);
  }
  std::vector<double> solve(const std::vector<double>& b) {
    std::vector<double> x(b.size());
    EXPECT_EQ(barkkt_solve(f_, model(), b.data(), x.data(), nullptr), 0);
    return x;
  }
  CholeskyFactor* f_ = nullptr;
};

class KktOrder : public Kkt, public ::testing::WithParamInterface<int> {};

TEST_P(KktOrder, SolvesLikeDenseWithInertia) {
  set_int("QUOR_PAR_BARKKT", GetParam());
  const int cols = 30, rows = 12;
  const Dense m = augmented(cols, rows, 17);
  const Csc a(m);
  log_.lines.clear();
  ASSERT_EQ(factor(a), 0);
  int pos = 0, neg = 0, zero = 0, reg = -1;
  double nz = 0, ops = 0;
  barkkt_statistics(f_, &nz, &ops, &pos, &neg, &zero, &reg);
  EXPECT_EQ(neg, cols);
  EXPECT_EQ(pos, rows);
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(reg, 0);
  EXPECT_GT(nz, 0);
  EXPECT_GT(ops, 0);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> b(cols + rows);
  for (double& v : b) v = u(rng);
  const auto x = solve(b);
  const auto want = chol::dense_solve(m, b);
  for (std::size_t i = 0; i < b.size(); ++i) EXPECT_NEAR(x[i], want[i], 1e-9) << i;
  // The line once, on the analysing call; a refactorization of new values is silent.
  EXPECT_EQ(log_.count_prefix("KKT: NZ "), 1);
  Dense m2 = m;
  for (int j = 0; j < cols; ++j) m2[j][j] *= 3;
  const Csc a2(m2);
  ASSERT_EQ(factor(a2), 0);
  EXPECT_EQ(log_.count_prefix("KKT: NZ "), 1);
  const auto x2 = solve(b);
  const auto want2 = chol::dense_solve(m2, b);
  for (std::size_t i = 0; i < b.size(); ++i) EXPECT_NEAR(x2[i], want2[i], 1e-9) << i;
}

INSTANTIATE_TEST_SUITE_P(Orders, KktOrder, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "natural" : "ordered"; });

TEST_F(Kkt, EmptyMatrix) {
  const std::int64_t start = 0;
  ASSERT_EQ(barkkt_create(menv(), 0, &f_), 0);
  ASSERT_EQ(barkkt_analyse(f_, model(), 0, &start, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(f_->Perm, nullptr);
  EXPECT_EQ(barkkt_numeric(f_, model(), &start, nullptr, nullptr, nullptr, nullptr), 0);
}

// Hand-set pivots: a 2x2 block at (0, 1) solved as one block, then a zero D with E = 0
// (a dropped pivot, not a block start) gives 0 in its component.
TEST_F(Kkt, BlockAndDroppedPivotInTheSolve) {
  set_int("QUOR_PAR_BARKKT", 1);
  // [[0, 1, 0], [1, 0, 0], [0, 0, 4]]: the natural order meets a zero leading entry.
  const Dense m = {{0, 1, 0}, {1, 0, 0}, {0, 0, 4}};
  const Csc a(m);
  ASSERT_EQ(factor(a), 0);
  EXPECT_EQ(f_->TwoByTwo, 1);
  const int p = std::min(f_->Perm[0], f_->Perm[1]), q = f_->Perm[2];
  EXPECT_EQ(f_->Pivots[p], 1e-100);  // the zero leading entry of the block
  EXPECT_EQ(f_->InvPivots[p], 0);
  const auto x = solve({2, 3, 8});
  EXPECT_NEAR(x[0], 3, 1e-12);
  EXPECT_NEAR(x[1], 2, 1e-12);
  EXPECT_NEAR(x[2], 2, 1e-12);
  // Drop the last pivot by hand: D = 0, E = 0.
  f_->Pivots[q] = 0;
  f_->InvPivots[q] = 0;
  const auto y = solve({2, 3, 8});
  EXPECT_NEAR(y[0], 3, 1e-12);
  EXPECT_NEAR(y[1], 2, 1e-12);
  EXPECT_EQ(y[2], 0);
}

// LP1: max 3x + 5y; x <= 4, 2y <= 12, 3x + 2y <= 18, optimum 36 at (2, 6) with duals
// (0, 1.5, 1), by the barrier on the augmented system in both orders.
class KktBarrier : public BarrierTest, public ::testing::WithParamInterface<int> {
 public:
  KktBarrier() : BarrierTest(true) {}
};

TEST_P(KktBarrier, Lp1) {
  double obj[2] = {3, 5}, lb[2] = {0, 0};
  ASSERT_EQ(QRXaddvars(model_, 2, 0, nullptr, nullptr, nullptr, obj, lb, nullptr, nullptr, nullptr), 0);
  int i0[1] = {0}, i1[1] = {1}, i2[2] = {0, 1};
  double v0[1] = {1}, v1[1] = {2}, v2[2] = {3, 2};
  ASSERT_EQ(QRXaddconstr(model_, 1, i0, v0, '<', 4, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(model_, 1, i1, v1, '<', 12, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(model_, 2, i2, v2, '<', 18, nullptr), 0);
  ASSERT_EQ(QRXsetintattr(model_, "ModelSense", -1), 0);
  set_int("Method", 2);
  set_int("Crossover", 0);
  set_int("Presolve", 0);
  set_int("QUOR_PAR_BARKKT", GetParam());
  ASSERT_EQ(QRXoptimize(model_), 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  ASSERT_EQ(status, QRX_OPTIMAL);
  double val = 0, x[2], pi[3];
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &val), 0);
  EXPECT_NEAR(val, 36, 36e-7);
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 2, x), 0);
  ASSERT_EQ(QRXgetdblattrarray(model_, "Pi", 0, 3, pi), 0);
  EXPECT_NEAR(x[0], 2, 1e-5);
  EXPECT_NEAR(x[1], 6, 1e-5);
  EXPECT_NEAR(pi[0], 0, 1e-5);
  EXPECT_NEAR(pi[1], 1.5, 1e-5);
  EXPECT_NEAR(pi[2], 1, 1e-5);
  EXPECT_EQ(log_.count_prefix("KKT: NZ "), 1);
}

INSTANTIATE_TEST_SUITE_P(Orders, KktBarrier, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "natural" : "ordered"; });

}  // namespace
