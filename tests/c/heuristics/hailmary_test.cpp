// The hail-mary heuristic: its rounds per starting mode, the point of a copy that
// presolve settles (source 1, no LP), the sub-MIP after rows that hold (source 22),
// its gate, and the searched model left as it was.
#include <cstdint>
#include <string>
#include <vector>

#include "dive_models.h"
#include "heur_fixture.h"
#include "heuristics/hailmary.h"
#include "mip/tree.h"
#include "model/model.h"

namespace {

using heurtest::HeurTest;
using storetest::Model;

TEST(HailMaryRounds, Table) {
  struct Case {
    double h;
    int rounds;
  };
  const Case cases[] = {{0.0, 4}, {0.05, 4}, {0.1, 4}, {0.125, 5}, {0.2, 8}, {0.5, 20}, {1.0, 40}};
  for (const Case& c : cases) EXPECT_EQ(hailmary_rounds(c.h), c.rounds) << c.h;
}

class HailMary : public HeurTest {
 protected:
  HailMaryTrace run(const Model& m, double* best) {
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    setup(m);
    std::uint64_t gen = 77;
    HailMaryTrace t{};
    EXPECT_EQ(hailmary_heuristic(node_, nullptr, &gen, best, nullptr, &t), 0);
    return t;
  }
};

TEST_F(HailMary, DefaultHeuristicsRunsFourRoundsPerMode) {
  // No solution, though every row holds somewhere: every mode runs out its rounds.
  const Model m = divetest::odd_cycles_cover(2, 7);
  double best = 0;
  const HailMaryTrace t = run(m, &best);
  EXPECT_EQ(t.rounds[0], 4);
  EXPECT_EQ(t.rounds[1], 4);
  EXPECT_EQ(t.rounds[2], 4);
  EXPECT_EQ(t.lp_solves, 12);
  EXPECT_EQ(t.source, 0);
  EXPECT_EQ(best, 1e100);
}

TEST_F(HailMary, PresolveSettledCopySubmitsItsPointAsSourceOne) {
  // Without an objective, presolve settles x + y <= 1 alone.
  const Model m{{-1, -2}, {0, 0}, {1, 1}, "BB", {{{1, 1}, '<', 1}}};
  double best = 0;
  const HailMaryTrace t = run(m, &best);
  EXPECT_EQ(t.source, 1);
  EXPECT_EQ(t.lp_solves, 0);
  EXPECT_EQ(t.rounds[0], 0);
  ASSERT_LT(best, 1e100);
  divetest::expect_feasible(m, tree_incumbent_vector(s_));
  // The searched model keeps its objective.
  EXPECT_EQ(model()->Data->Obj[1], -2.0);
}

TEST_F(HailMary, RowsThatHoldEndInTheSubMip) {
  for (const auto& dm : divetest::dive_models()) {
    SCOPED_TRACE(dm.name);
    double best = 0;
    const HailMaryTrace t = run(dm.model, &best);
    if (t.source == 1) continue;  // presolve alone settled this one
    EXPECT_EQ(t.source, 22);
    ASSERT_LT(best, 1e100);
    const double* x = tree_incumbent_vector(s_);
    ASSERT_NE(x, nullptr);
    divetest::expect_feasible(dm.model, x);
  }
}

TEST_F(HailMary, RefusedMemoryLeavesNothing) {
  // A model without solution: the copy, its presolve, the LP, the searches and the LP
  // solves all allocate, and nothing is submitted.
  setup(divetest::odd_cycles_cover(2, 7));
  sampled_refusals(
      [&] {
        std::uint64_t gen = 77;
        return hailmary_heuristic(node_, nullptr, &gen, nullptr, nullptr, nullptr);
      },
      7);
  EXPECT_EQ(tree_solution_count(s_), 0);
}

TEST_F(HailMary, SosModelsAreSkipped) {
  const Model m{{1, 1, 1}, {0, 0, 0}, {1, 1, 1}, "CCC", {{{1, 1, 1}, '>', 1}}};
  if (s_) tree_free_mip_state(menv(), &s_);
  load(m);
  int beg = 0, ind[] = {0, 1, 2}, type = 1;
  double wt[] = {1, 2, 3};
  ASSERT_EQ(QRXaddsos(model_, 1, 3, &type, &beg, ind, wt), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
  node_ = s_->root_node;
  ASSERT_EQ(node_setup_bounds(node_, nullptr), 0);
  std::uint64_t gen = 1;
  HailMaryTrace t{};
  double best = 0;
  ASSERT_EQ(hailmary_heuristic(node_, nullptr, &gen, &best, nullptr, &t), 0);
  EXPECT_EQ(t.source, 0);
  EXPECT_EQ(t.rounds[0], 0);
  EXPECT_EQ(best, 1e100);
}

}  // namespace
