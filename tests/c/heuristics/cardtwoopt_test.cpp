// Cardinality 2-opt: an exchange on a partitioning row whose capacity row is repaired
// by that row's one-row column (refused when that column is integer and the repair
// needs a fractional step), and an incumbent already tried is left alone.
#include <cmath>
#include <string>
#include <vector>

#include "heur_fixture.h"
#include "heuristics/cardtwoopt.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "mip/tree_detect.h"
#include "runtime/meter.h"
#include "runtime/timer.h"

namespace {

using heurtest::HeurTest;
using storetest::Model;

// min -x1 - 10 x2 - 2 x3 + s, x1 + x2 + x3 = 1, 3 x1 + 5.5 x2 + 4 x3 - s = 3, binaries,
// s in [0, 10] of the given type. From (1, 0, 0, 0): x2 in for x1 needs s = 2.5
// (objective -7.5, the optimum of the continuous s; with integer s no x2 point exists);
// x3 in needs s = 1 (objective -1, no gain).
Model swap_model(char s_type) {
  return Model{{-1, -10, -2, 1},
               {0, 0, 0, 0},
               {1, 1, 1, 10},
               std::string("BBB") + s_type,
               {{{1, 1, 1, 0}, '=', 1}, {{3, 5.5, 4, -1}, '=', 3}}};
}

class CardTwoOpt : public HeurTest {
 protected:
  void prepare(char s_type) {
    setup(swap_model(s_type));
    if (!s_->structure) {
      double w = 0;
      ASSERT_EQ(tree_detect_structure(s_, &w), 0);
    }
    ASSERT_EQ(tree_has_special_rows(s_), 1);
  }
};

struct SwapCase {
  char s_type;
  std::vector<double> want;
  double obj;
};

class CardTwoOptRepair : public CardTwoOpt, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(CardTwoOptRepair, OneRowColumnRepairsTheExchange) {
  const SwapCase& c = GetParam();
  prepare(c.s_type);
  std::vector<double> x = {1, 0, 0, 0};
  double obj = -1, work = 0;
  ASSERT_EQ(cardtwoopt_exchange(s_, nullptr, &obj, x.data(), &work, 1e9), 0);
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(x[j], c.want[j], 1e-12) << j;
  EXPECT_NEAR(obj, c.obj, 1e-12);
  EXPECT_GT(work, 0);
}

INSTANTIATE_TEST_SUITE_P(SlackTypes, CardTwoOptRepair,
                         ::testing::Values(SwapCase{'C', {0, 1, 0, 2.5}, -7.5}, SwapCase{'I', {1, 0, 0, 0}, -1}),
                         [](const auto& info) { return std::string(info.param.s_type == 'C' ? "Continuous" : "Integer"); });

TEST_F(CardTwoOpt, OutsideTheBoundsNothingMoves) {
  prepare('C');
  std::vector<double> x = {1, 0, 0, -1};
  double obj = -2, work = 0;
  ASSERT_EQ(cardtwoopt_exchange(s_, nullptr, &obj, x.data(), &work, 1e9), 0);
  EXPECT_EQ(x, (std::vector<double>{1, 0, 0, -1}));
  EXPECT_EQ(obj, -2);
}

TEST_F(CardTwoOpt, AnIncumbentIsTriedOnce) {
  prepare('C');
  ASSERT_EQ(QRXsetintparam(qenv(), "QUOR_PAR_CARDTWOOPT", 2), 0);
  const std::vector<double> start = {1, 0, 0, 0};
  int result = 0;
  WorkTimer t;
  timer_init(&t, 0);
  ASSERT_EQ(solutionset_install_incumbent(s_, nullptr, start.data(), 1, 0, 0, 0, 0, &result, &t), 0);
  ASSERT_NEAR(tree_incumbent_objective(s_), -1, 1e-12);
  WorkMeter meter;
  meter_init(&meter, 0);
  double last = -1, best = 0;
  // Already tried at this objective: no work, no solution.
  ASSERT_EQ(cardtwoopt_heuristic(node_, nullptr, &meter, &last, &best, &t, 1e100), 0);
  EXPECT_EQ(best, 1e100);
  EXPECT_EQ(t.work, 0);
  last = 1e101;
  ASSERT_EQ(cardtwoopt_heuristic(node_, nullptr, &meter, &last, &best, &t, 1e100), 0);
  EXPECT_NEAR(best, -7.5, 1e-9);
  EXPECT_NEAR(tree_incumbent_objective(s_), -7.5, 1e-9);
  EXPECT_EQ(last, -1);
}

}  // namespace
