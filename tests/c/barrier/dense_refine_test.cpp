// Dense-column detection by length (natural threshold, explicit threshold, the fill
// estimate) and by separation; refinement of normal-equations solves on the
// augmented system.
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "barrier/bardense.h"
#include "barrier/barlinsolve.h"
#include "barrier/barrefine.h"
#include "barrier/barstate.h"
#include "barrier_fixture.h"
#include "chol_support.h"

namespace {

class DenseColumns : public BarrierTest {
 protected:
  void TearDown() override {
    malloc_free(menv(), state_.DenseIndex);
    malloc_free(menv(), state_.DenseColumn);
    QRXfreemodel(lp_);
    BarrierTest::TearDown();
  }
  // A model of rows '>' rows; column j gets the given rows with coefficient 1.
  void load(int rows, const std::vector<std::vector<int>>& cols) {
    ASSERT_EQ(QRXnewmodel(QRXgetenv(model_), &lp_, "lp", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    for (int i = 0; i < rows; ++i) ASSERT_EQ(QRXaddconstr(lp_, 0, nullptr, nullptr, '>', 1.0, nullptr), 0);
    ASSERT_EQ(QRXupdatemodel(lp_), 0);
    for (const auto& c : cols) {
      std::vector<int> ind(c);
      std::vector<double> val(c.size(), 1.0);
      ASSERT_EQ(QRXaddvar(lp_, static_cast<int>(ind.size()), ind.data(), val.data(), 1.0, 0.0, 1e100, 'C', nullptr), 0);
    }
    ASSERT_EQ(QRXupdatemodel(lp_), 0);
  }
  SolverModel* lp() const { return reinterpret_cast<SolverModel*>(lp_); }
  void set_lp(const char* name, int v) { ASSERT_EQ(QRXsetintparam(QRXgetenv(lp_), name, v), 0); }
  std::vector<int> dense() const { return std::vector<int>(state_.DenseColumn, state_.DenseColumn + state_.NumDense); }
  DensePath detect() {
    DensePath path{};
    EXPECT_EQ(bardense_detect(lp(), &state_, nullptr, &path), 0);
    for (int d = 0; d < state_.NumDense; ++d) EXPECT_EQ(state_.DenseIndex[state_.DenseColumn[d]], d);
    return path;
  }
  BarrierState state_{};
  QRXmodel* lp_ = nullptr;
};

// Rows of a short column j: three rows spread over m.
std::vector<int> short_col(int j, int m) { return {j % m, (j + m / 3) % m, (j + 2 * m / 3) % m}; }
std::vector<int> rows_upto(int len) {
  std::vector<int> r(len);
  std::iota(r.begin(), r.end(), 0);
  return r;
}

// One column touching every row among columns of three: dense by the natural threshold.
TEST_F(DenseColumns, NaturalThreshold) {
  const int m = 200;
  std::vector<std::vector<int>> cols;
  for (int j = 0; j < 400; ++j) cols.push_back(short_col(j, m));
  cols.push_back(rows_upto(m));
  load(m, cols);
  EXPECT_EQ(detect(), DensePath::kLength);
  EXPECT_EQ(dense(), std::vector<int>{400});
}

// An explicit threshold makes exactly the columns at least that long dense, with no fill estimate.
TEST_F(DenseColumns, ExplicitThreshold) {
  const int m = 120;
  std::vector<std::vector<int>> cols;
  for (int j = 0; j < 100; ++j) cols.push_back(short_col(j, m));
  cols.push_back(rows_upto(49));
  cols.push_back(rows_upto(50));
  cols.push_back(rows_upto(80));
  load(m, cols);
  set_lp("QUOR_PAR_BARDENSETHRESH", 50);
  EXPECT_EQ(detect(), DensePath::kLength);
  EXPECT_EQ(dense(), (std::vector<int>{101, 102}));
}

// No long columns: nothing dense; a wanted count takes the longest candidates through the fill estimate.
TEST_F(DenseColumns, CountAndNone) {
  const int m = 150;
  std::vector<std::vector<int>> cols;
  for (int j = 0; j < 300; ++j) cols.push_back(short_col(j, m));
  cols.push_back(rows_upto(30));
  cols.push_back(rows_upto(40));
  load(m, cols);
  EXPECT_EQ(detect(), DensePath::kLength);
  EXPECT_EQ(state_.NumDense, 0);
  set_lp("QUOR_PAR_BARDENSECOUNT", 1);
  EXPECT_EQ(detect(), DensePath::kLengthWithFill);
  EXPECT_EQ(dense(), std::vector<int>{301});
}

// By separation: the hub column joins every row; it lands in the separator.
TEST_F(DenseColumns, Separator) {
  const int m = 60;
  std::vector<std::vector<int>> cols;
  for (int j = 0; j < m - 1; ++j) cols.push_back({j, j + 1});
  cols.push_back(rows_upto(m));
  load(m, cols);
  set_lp("QUOR_PAR_BARDENSESEP", 1);
  EXPECT_EQ(detect(), DensePath::kSeparator);
  for (int j : dense()) EXPECT_TRUE(j >= 0 && j < m);
}

class Refine : public BarrierTest {
 protected:
  void TearDown() override {
    barfactor_free(menv(), f_);
    BarrierTest::TearDown();
  }
  // An LP normal-equations factor; a damaged copy of its pivots makes the solves inexact.
  // no_eq_slack: '=' rows have no slack, as in the barrier (theta 0 there).
  void setup(double damage, bool no_eq_slack = false) {
    t_ = chol::random_normal(30, 50, {7}, 59);
    if (no_eq_slack)
      for (int i = 0; i < t_.rows; ++i)
        if (t_.sense[static_cast<std::size_t>(i)] == '=') t_.theta[static_cast<std::size_t>(t_.cols + i)] = 0;
    f_ = chol::normal_factor(model(), t_, chol::random_perm(31, 2), 1);
    model()->Status = kStatusLoaded;
    ASSERT_EQ(barfactor_factor_double(model(), f_, &t_.view, 0, 0, nullptr), 0);
    for (int i = 0; i < f_->n; ++i) f_->InvPivots[i] *= 1 + damage * ((i % 3) - 1);
    nx_ = t_.cols + t_.rows;
    rx_.assign(nx_, 0.0);
    ry_.assign(t_.rows, 0.0);
    for (int k = 0; k < nx_; ++k) rx_[k] = std::sin(k + 1.0);
    for (int i = 0; i < t_.rows; ++i) ry_[i] = std::cos(i + 1.0);
    for (int i = 0; i < t_.rows; ++i)
      if (t_.view.Sense[i] == '=') rx_[t_.cols + i] = 0;
    x_.assign(nx_, 0.0);
    y_.assign(f_->n, 0.0);
  }
  double residual(const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> out(nx_ + t_.rows);
    barrefine_kkt_residual(&t_.view, x.data(), y.data(), rx_.data(), ry_.data(), out.data());
    double s = 0;
    for (double v : out) s += v * v;
    return std::sqrt(s);
  }
  void solve() {
    std::vector<double> w(nx_);
    barlinsolve_solve_normal(model(), f_, &t_.view, x_.data(), y_.data(), rx_.data(), ry_.data(), w.data(), nullptr);
  }

  chol::Normal t_;
  CholeskyFactor* f_ = nullptr;
  int nx_ = 0;
  std::vector<double> rx_, ry_, x_, y_;
};

// Both refinements cut the residual of an inexact solve, reporting the final norms.
TEST_F(Refine, ImprovesInexactSolve) {
  for (int krylov = 0; krylov < 2; ++krylov) {
    setup(0.01);
    solve();
    const double before = residual(x_, y_);
    ASSERT_GT(before, 1e-6);
    double rn = -1, cn = -1;
    const int rc = krylov ? barrefine_krylov_refine(model(), f_, &t_.view, x_.data(), y_.data(), rx_.data(), ry_.data(), 1e-10, &rn, &cn, nullptr)
                          : barrefine_refine(model(), f_, &t_.view, x_.data(), y_.data(), rx_.data(), ry_.data(), 1e-10, &rn, &cn, nullptr);
    ASSERT_EQ(rc, 0);
    const double after = residual(x_, y_);
    EXPECT_LT(after, before * 1e-3) << krylov;
    EXPECT_NEAR(std::hypot(rn, cn), after, 1e-12 + 1e-9 * after);
    barfactor_free(menv(), f_);
    f_ = nullptr;
  }
}

// Equality rows whose slack entries are empty (theta 0) leave the residual finite, and
// both refinements still cut it.
TEST_F(Refine, EqualityRowsWithoutSlack) {
  for (int krylov = 0; krylov < 2; ++krylov) {
    setup(0.01, true);
    solve();
    const double before = residual(x_, y_);
    ASSERT_TRUE(std::isfinite(before));
    ASSERT_GT(before, 1e-6);
    double rn = -1, cn = -1;
    const int rc = krylov ? barrefine_krylov_refine(model(), f_, &t_.view, x_.data(), y_.data(), rx_.data(), ry_.data(), 1e-10, &rn, &cn, nullptr)
                          : barrefine_refine(model(), f_, &t_.view, x_.data(), y_.data(), rx_.data(), ry_.data(), 1e-10, &rn, &cn, nullptr);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(std::isfinite(cn));
    EXPECT_LT(residual(x_, y_), before * 1e-3) << krylov;
    barfactor_free(menv(), f_);
    f_ = nullptr;
  }
}

// Below the tolerance both return at once with x and y unchanged; a zero residual
// with tolerance 0 stops the Krylov loop at its first step.
TEST_F(Refine, NothingToDo) {
  setup(0);
  solve();
  const std::vector<double> x0 = x_, y0 = y_;
  const double r0 = residual(x_, y_);
  double rn = -1, cn = -1;
  ASSERT_EQ(barrefine_refine(model(), f_, &t_.view, x_.data(), y_.data(), rx_.data(), ry_.data(), 1.0, &rn, &cn, nullptr), 0);
  EXPECT_EQ(x_, x0);
  EXPECT_NEAR(std::hypot(rn, cn), r0, 1e-15);
  ASSERT_EQ(barrefine_krylov_refine(model(), f_, &t_.view, x_.data(), y_.data(), rx_.data(), ry_.data(), 1.0, &rn, &cn, nullptr), 0);
  EXPECT_EQ(x_, x0);
  EXPECT_EQ(y_, y0);
  std::fill(rx_.begin(), rx_.end(), 0.0);
  std::fill(ry_.begin(), ry_.end(), 0.0);
  std::fill(x_.begin(), x_.end(), 0.0);
  std::fill(y_.begin(), y_.end(), 0.0);
  ASSERT_EQ(barrefine_krylov_refine(model(), f_, &t_.view, x_.data(), y_.data(), rx_.data(), ry_.data(), 0.0, &rn, &cn, nullptr), 0);
  EXPECT_EQ(rn, 0);
  EXPECT_EQ(cn, 0);
}

}  // namespace
