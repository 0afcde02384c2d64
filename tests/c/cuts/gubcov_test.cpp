// GUB cover cuts: the structure read from the rows, the lifted cut worked by hand, and
// the cases that give none.
#include <gtest/gtest.h>

#include <vector>

#include "cut_harness.h"
#include "cuts/gubcov.h"
#include "mip/tree.h"
#include "model/model.h"

namespace {

using cutharness::CutHarness;
using cutharness::TestMip;

// x0 + x1 <= 1, x2 + x3 <= 1 and the knapsack 5 x0 + 5 x1 + 4 x2 + 4 x3 <= 8; extra rows
// as given.
TestMip two_gubs(bool complemented_gub) {
  TestMip t;
  t.name = "gubs";
  t.sense = QRX_MAXIMIZE;
  const double obj[] = {6, 5, 5, 4};
  for (double c : obj) t.add_col(c, 0, 1, 'B');
  t.add_row({{0, 1}, {1, 1}}, '<', 1);
  t.add_row({{2, 1}, {3, 1}}, '<', 1);
  t.add_row({{0, 5}, {1, 5}, {2, 4}, {3, 4}}, '<', 8);
  if (complemented_gub) {
    t.add_col(0, 0, 1, 'B');
    t.add_row({{0, 1}, {2, 1}, {4, -1}}, '<', 0);  // x0 + x2 + (1 - x4) <= 1
  }
  return t;
}

struct Structure {
  GubStructure* g = nullptr;
  SolverEnv* env;
  explicit Structure(CutHarness& h) : env(h.model()->Env) {
    const MipState* s = h.state();
    EXPECT_EQ(gubcov_build_structure(h.model(), nullptr, nullptr, s->col_types, tree_local_lower_bounds(s),
                                     tree_local_upper_bounds(s), h.model()->Data->Rhs, &g),
              0);
  }
  ~Structure() { gubcov_free_structure(env, &g); }
};

TEST(GubCover, StructureReadsGubsAndKnapsacks) {
  const TestMip t = two_gubs(true);
  CutHarness h(t, {{"Cuts", 0}});
  Structure st(h);
  ASSERT_NE(st.g, nullptr);
  const GubStructure* g = st.g;
  ASSERT_EQ(g->count, 3);
  EXPECT_EQ(g->row_class[0], kGubRowGub);
  EXPECT_EQ(g->row_class[2], kGubRowKnapsack);
  // The -1 member is stored complemented.
  EXPECT_EQ(g->row_class[3], kGubRowGub);
  const std::vector<int> third(g->members + g->start[2], g->members + g->start[3]);
  EXPECT_EQ(third, (std::vector<int>{0, 2, ~4}));
  // Column 0 lies in the first and the third GUB.
  const std::vector<int> of0(g->col_gub + g->col_start[0], g->col_gub + g->col_start[1]);
  EXPECT_EQ(of0, (std::vector<int>{0, 2}));
}

TEST(GubCover, NoStructureWithoutSetPackingRows) {
  TestMip t;
  t.name = "knapsack_only";
  for (int j = 0; j < 3; ++j) t.add_col(1, 0, 1, 'B');
  t.add_row({{0, 3}, {1, 3}, {2, 4}}, '<', 5);
  CutHarness h(t, {{"Cuts", 0}});
  Structure st(h);
  EXPECT_EQ(st.g, nullptr);
}

TEST(GubCover, LiftedCutByHand) {
  // Items of one GUB never both count: one of weight 5 and one of weight 4 exceed 8, so
  // x0 + x1 + x2 + x3 <= 1, broken by 0.6 at (0.6, 0.2, 0.4, 0.4).
  const TestMip t = two_gubs(false);
  CutHarness h(t, {{"Cuts", 0}});
  Structure st(h);
  ASSERT_NE(st.g, nullptr);
  const int cols[] = {0, 1, 2, 3};
  const double w[] = {5, 5, 4, 4}, x[] = {0.6, 0.2, 0.4, 0.4};
  int len = 0, ind[4] = {};
  double val[4] = {}, rhs = 0, work = 0;
  ASSERT_EQ(gubcov_lift_cut(h.model()->Env, st.g, 4, cols, w, 8, 0.1, 1e-6, x, &len, ind, val, &rhs, &work), 0);
  ASSERT_EQ(len, 4);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(ind[k], k);
    EXPECT_DOUBLE_EQ(val[k], 1.0);
  }
  EXPECT_DOUBLE_EQ(rhs, 1.0);
  // At a point that keeps the cut (0.5 in one GUB only): no cut.
  const double x2[] = {0.5, 0.3, 0.1, 0.0};
  ASSERT_EQ(gubcov_lift_cut(h.model()->Env, st.g, 4, cols, w, 8, 0.1, 1e-6, x2, &len, ind, val, &rhs, &work), 0);
  EXPECT_EQ(len, 0);
  // A knapsack whose items touch no GUB twice: no group, no cut.
  const int cols2[] = {0, 2};
  const double w2[] = {5, 4}, x3[] = {0.9, 0, 0.9, 0};
  ASSERT_EQ(gubcov_lift_cut(h.model()->Env, st.g, 2, cols2, w2, 8, 0.1, 1e-6, x3, &len, ind, val, &rhs, &work), 0);
  EXPECT_EQ(len, 0);
}

TEST(GubCover, SeparatorAddsTheCutAtTheLpPoint) {
  const TestMip t = two_gubs(false);
  CutHarness h(t, {{"Cuts", 0}});
  Structure st(h);
  h.set_point({0.6, 0.2, 0.4, 0.4});
  int count = 0;
  double work = 0;
  ASSERT_EQ(gubcov_separate(h.node(), h.state(), h.point(), st.g, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, &count, &work),
            0);
  h.collect();
  ASSERT_EQ(count, 1);
  ASSERT_EQ(h.cuts().size(), 1u);
  EXPECT_EQ(h.cuts()[0].type, 10);
  cutharness::Oracle oracle(h.env(), t);
  EXPECT_LE(oracle.max_relative_violation(h.cuts()[0]), 1e-9);
}

}  // namespace
