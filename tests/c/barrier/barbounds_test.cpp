// Pieces of the barrier set-up: the automatic PreDual rule, the bound preparation and
// the corrector weights, each on hand-worked data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "barrier/barbounds.h"
#include "barrier/barinit.h"
#include "barrier/barsolve.h"
#include "barrier/barstate.h"
#include "barrier/barstep.h"
#include "barrier_fixture.h"
#include "model/model.h"

namespace {

struct PredualCase {
  const char* name;
  int rows, cols;
  bool equality;  // the first row is '='
  bool free;      // the first column is free
  int want;
};

class Predual : public ::testing::TestWithParam<PredualCase> {};

// Only the counts, senses and bounds are filled in and the other fields stay zero, so the rule has
// to decide from these alone.
TEST_P(Predual, Rule) {
  const PredualCase& c = GetParam();
  std::string sense(static_cast<std::size_t>(c.rows), '<');
  if (c.equality) sense[0] = '=';
  std::vector<double> lb(static_cast<std::size_t>(c.cols), 0.0), ub(static_cast<std::size_t>(c.cols), 1e30);
  if (c.free) lb[0] = -1e30;
  ModelData d{};
  d.NumConstrs = c.rows;
  d.NumVars = c.cols;
  d.Sense = sense.data();
  d.Lb = lb.data();
  d.Ub = ub.data();
  EXPECT_EQ(bar_choose_predual(&d), c.want);
}

// At 600 x 100 the dual is chosen despite an equality, at 150 x 100 the primal despite a free
// column. The 300 x 100 shapes turn on the counts: one equality with no free column gives 0, with
// one free column 1 < 2 x 1 gives 1.
INSTANTIATE_TEST_SUITE_P(Shapes, Predual,
                         ::testing::Values(PredualCase{"TallDualAtOnce", 600, 100, true, false, 1},
                                           PredualCase{"SquarePrimalAtOnce", 150, 100, true, true, 0},
                                           PredualCase{"NoEqualities", 300, 100, false, false, 1},
                                           PredualCase{"EqualitiesNoFree", 300, 100, true, false, 0},
                                           PredualCase{"EqualitiesFewerThanTwiceFree", 300, 100, true, true, 1}),
                         [](const auto& i) { return std::string(i.param.name); });

// The weights fall linearly over the three correctors: the middle one is 1 - (1 - 0.25) x 1/2 =
// 0.625.
TEST(CorrectorWeights, FromOneDownToTheFloor) {
  EXPECT_DOUBLE_EQ(barstep_corrector_weight(0, 3, 0.25), 1.0);
  EXPECT_DOUBLE_EQ(barstep_corrector_weight(1, 3, 0.25), 0.625);
  EXPECT_DOUBLE_EQ(barstep_corrector_weight(2, 3, 0.25), 0.25);
}

// The state of a one- or two-column model built through the public header, unscaled.
class Bounds : public BarrierTest {
 public:
  Bounds() : BarrierTest(true) {}

 protected:
  // Turns dense rows into sparse constraints, leaving out zeros, then creates and prepares the
  // state. Parameters that affect the preparation must be set before this call; scaling is
  // switched off here so the expected values can be read straight from the input.
  void build(std::vector<double> lb, std::vector<double> ub, const std::vector<std::vector<double>>& rows,
             const std::string& senses, std::vector<double> rhs) {
    const int n = static_cast<int>(lb.size());
    ASSERT_EQ(QRXaddvars(model_, n, 0, nullptr, nullptr, nullptr, nullptr, lb.data(), ub.data(), nullptr, nullptr), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::vector<int> ind;
      std::vector<double> val;
      for (int j = 0; j < n; ++j)
        if (rows[i][static_cast<std::size_t>(j)] != 0) {
          ind.push_back(j);
          val.push_back(rows[i][static_cast<std::size_t>(j)]);
        }
      ASSERT_EQ(QRXaddconstr(model_, static_cast<int>(ind.size()), ind.data(), val.data(), senses[i], rhs[i], nullptr), 0);
    }
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    set_int("ScaleFlag", 0);
    ASSERT_EQ(bar_init_state(model(), &s_), 0);
    ASSERT_EQ(barbounds_prepare(model(), s_, nullptr), 0);
  }
  // Freeing the state takes the environment, so it comes before the base class teardown.
  void TearDown() override {
    bar_free_state(menv(), s_);
    BarrierTest::TearDown();
  }
  BarrierState* s_ = nullptr;
};

constexpr double kInf = 1e100;

// The rows give x <= 5 and x >= -3. The side of smaller magnitude wins, and its bound is stored
// 0.01 looser than implied: -3 - 0.01 = -3.01.
TEST_F(Bounds, FreeColumnTakesTheSmallerImpliedBound) {
  build({-kInf}, {kInf}, {{1}, {1}}, "<>", {5, -3});
  EXPECT_DOUBLE_EQ(s_->Lower[0], -3.01);
  EXPECT_EQ(s_->VarClass[0], kClassLower);
  EXPECT_EQ(s_->NFree, 0);
}

TEST_F(Bounds, FreeColumnTieGoesToTheUpperSide) {
  build({-kInf}, {kInf}, {{1}, {1}}, "<>", {5, -5});
  EXPECT_DOUBLE_EQ(s_->Upper[0], 5.01);
  EXPECT_EQ(s_->VarClass[0], kClassUpper);
}

// Both sides are implied here too, but at magnitudes 2e6 and 3e6 neither is adopted.
TEST_F(Bounds, FreeColumnWithHugeImpliedBoundsStaysFree) {
  build({-kInf}, {kInf}, {{1}, {1}}, "<>", {2e6, -3e6});
  EXPECT_EQ(s_->VarClass[0], 0);
  EXPECT_EQ(s_->NFree, 1);
}

// The row gives x <= 4, so the bound 10 can never bind. UpperFirst equal to UpperEnd is then an
// empty range of upper-bounded columns.
TEST_F(Bounds, RedundantUpperBoundIsDropped) {
  build({0}, {10}, {{1}}, "<", {4});
  EXPECT_EQ(s_->VarClass[0], kClassLower);
  EXPECT_EQ(s_->UpperFirst, 1);
  EXPECT_EQ(s_->UpperEnd, 1);
  EXPECT_EQ(s_->MaxUpper, 0);
}

TEST_F(Bounds, NoUpperBoundDropsThroughANegativeCoefficient) {
  // -x + y = 0 implies x <= 1, but through x's negative coefficient: x keeps 10.
  build({0, 0}, {10, 1}, {{-1, 1}}, "=", {0});
  EXPECT_EQ(s_->VarClass[0], kClassLower | kClassUpper);
  EXPECT_DOUBLE_EQ(s_->Upper[0], 10);
}

// The row implies x <= 4, tighter than 7, yet with this parameter at 0 the bound is kept. Upper
// holds the width 7 - 2 = 5, and the range [0, 1) covers column 0 alone.
TEST_F(Bounds, TwoSidedColumnsAreMeasuredFromTheirLowerBound) {
  set_int("QUOR_PAR_BARLOOSE", 0);
  build({2, 0}, {7, kInf}, {{1, 1}}, "<", {4});
  EXPECT_DOUBLE_EQ(s_->Upper[0], 5);
  EXPECT_EQ(s_->UpperFirst, 0);
  EXPECT_EQ(s_->UpperEnd, 1);
  EXPECT_DOUBLE_EQ(s_->MaxUpper, 5);
  barbounds_shift_lower(model(), s_);
  EXPECT_DOUBLE_EQ(s_->Rhs[0], 2);  // 4 - 2 x 1
}

}  // namespace
