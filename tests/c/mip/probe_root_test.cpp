// Root-side probing and set-up structure: bound probing of a general integer, row pairs
// combined at set-up, implied integers, slack types, implied bounds from rows and the
// network structure line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuts/cut_harness.h"
#include "mip/boundset.h"
#include "mip/cliqueset.h"
#include "mip/node.h"
#include "mip/probe.h"
#include "mip/tree.h"
#include "mip_fixture.h"
#include "quorix_c.h"

namespace {

using cutharness::CutHarness;
using cutharness::TestMip;

TEST(ProbeRoot, BoundProbingFindsWhatPropagationMisses) {
  // u + y >= 3 and u - y <= 1 give 2y >= 2, so y >= 1; each row alone allows y = 0.
  TestMip t;
  t.name = "bound_probe";
  t.add_col(1, 0, 10, 'I');  // y
  t.add_col(1, 0, 10, 'I');  // u
  t.add_row({{0, 1}, {1, 1}}, '>', 3);
  t.add_row({{1, 1}, {0, -1}}, '<', 1);
  CutHarness h(t, {{"Cuts", 0}});
  ASSERT_EQ(h.state()->domain->lb[0], 0.0);
  h.set_point({5, 3});
  h.node()->result->lp_status = kNodeLpOptimal;
  double work = 0;
  ASSERT_EQ(probe_probe_single_domain(h.node(), nullptr, &work), 0);
  EXPECT_EQ(h.state()->domain->lb[0], 1.0);
  EXPECT_EQ(h.state()->domain->ub[0], 10.0);
  EXPECT_NE(h.node()->status, NodeStatus::Infeasible);
  EXPECT_GT(work, 0.0);
}

TEST(ProbeRoot, BoundProbingSkipsAColumnAtItsBound) {
  // The same rows with y's LP value within 1e-4 of its lower bound: y is no candidate,
  // and u's probes prove nothing about y.
  TestMip t;
  t.name = "bound_skip";
  t.add_col(1, 0, 10, 'I');  // y
  t.add_col(1, 0, 10, 'I');  // u
  t.add_row({{0, 1}, {1, 1}}, '>', 3);
  t.add_row({{1, 1}, {0, -1}}, '<', 1);
  CutHarness h(t, {{"Cuts", 0}});
  h.set_point({0.00005, 3});
  h.node()->result->lp_status = kNodeLpOptimal;
  double work = 0;
  ASSERT_EQ(probe_probe_single_domain(h.node(), nullptr, &work), 0);
  EXPECT_EQ(h.state()->domain->lb[0], 0.0);
  EXPECT_NE(h.node()->status, NodeStatus::Infeasible);
}

TEST(ProbeRoot, RowPairsGiveACliqueWhenThePairStepIsOff) {
  // y + 2 x1 <= 3 and -y + 2 x2 <= -1 add up to 2 x1 + 2 x2 <= 2: x1 + x2 <= 1.
  for (int pairvars : {0, 1}) {
    TestMip t;
    t.name = "row_pairs";
    t.add_col(0, 0, 10, 'C');  // y
    t.add_col(-1, 0, 1, 'B');  // x1
    t.add_col(-1, 0, 1, 'B');  // x2
    t.add_row({{0, 1}, {1, 2}}, '<', 3);
    t.add_row({{0, -1}, {2, 2}}, '<', -1);
    CutHarness h(t, {{"QUOR_PAR_PAIRVARS", pairvars}});
    const int common = cliqueset_common_clique(h.state()->cliques, 1, 2, nullptr);
    if (pairvars == 0) EXPECT_GE(common, 0);
    else EXPECT_EQ(common, -1);
  }
}

TEST(ProbeRoot, ImpliedIntegersAndSlackTypes) {
  // z - 2x - 3w = 1 forces z integral; v - 0.5x = 0 does not make v integral. The row
  // x + w <= 1 over integers has a 0/1 slack, 2x + w <= 4 an integer one.
  TestMip t;
  t.name = "ctype";
  t.add_col(1, 0, 10, 'I');  // x
  t.add_col(1, 0, 10, 'I');  // w
  t.add_col(1, 0, 50, 'C');  // z
  t.add_col(1, 0, 50, 'C');  // v
  t.add_row({{2, 1}, {0, -2}, {1, -3}}, '=', 1);
  t.add_row({{3, 1}, {0, -0.5}}, '=', 0);
  t.add_row({{0, 1}, {1, 1}}, '<', 1);
  t.add_row({{0, 2}, {1, 1}}, '<', 4);
  t.add_row({{3, 1}, {1, 1}}, '<', 7);
  for (int on : {1, 0}) {
    CutHarness h(t, {{"Cuts", 0}, {"QUOR_PAR_IMPLIEDINT", on}});
    const char* ty = h.state()->col_types;
    const int n = 4;
    EXPECT_EQ(ty[2], on ? 'I' : 'C');
    EXPECT_EQ(ty[3], 'C');
    EXPECT_EQ(ty[n + 2], on ? 'B' : 'C');
    EXPECT_EQ(ty[n + 3], on ? 'I' : 'C');
    EXPECT_EQ(ty[n + 4], 'C');
    // The caller's model keeps its own types.
    EXPECT_EQ(h.state()->model_col_types[2], 'C');
  }
}

TEST(ProbeRoot, ImpliedBoundsOfMixedRows) {
  // y <= 8 - 6 x over y in [0, 8]: x at 1 bounds y by 2.
  TestMip t;
  t.name = "row_implied";
  t.add_col(1, 0, 8, 'C');  // y
  t.add_col(1, 0, 1, 'B');  // x
  t.add_row({{0, 1}, {1, 6}}, '<', 8);
  CutHarness h(t, {{"Cuts", 0}});
  const GlobalDomain* g = h.state()->domain;
  bool found = false;
  for (int k = 0; k < g->imp_count; ++k) {
    const ImpliedBoundEntry& e = g->imp[k];
    if (e.binary == 1 && e.side == 1 && e.col == 0 && e.sense == '<') found = e.bound == 2.0;
  }
  EXPECT_TRUE(found);
}

class NetworkLine : public MipTest {};

TEST_F(NetworkLine, ContinuousArcsOfANetworkBecomeIntegral) {
  // f1 - f2 = 0, f2 + f3 + 2x <= 5, x integer: every row's continuous columns have
  // coefficients of one magnitude, f2 lies in two rows with opposite orientations.
  ASSERT_EQ(QRXnewmodel(env_, &model_, "net", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  watch();
  for (int j = 0; j < 3; ++j) ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, -1.0, 0, 4.5, QRX_CONTINUOUS, nullptr), 0);
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 1.0, 0, 3, QRX_INTEGER, nullptr), 0);
  int r0[] = {0, 1}, r1[] = {1, 2, 3};
  double v0[] = {1, -1}, v1[] = {1, 1, 2};
  ASSERT_EQ(QRXaddconstr(model_, 2, r0, v0, QRX_EQUAL, 0, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(model_, 3, r1, v1, QRX_LESS_EQUAL, 5, nullptr), 0);
  for (int net : {0, 1}) {
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_NETIMPLIED", net), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    log_.lines.clear();
    MipState* s = nullptr;
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
    EXPECT_EQ(log_.has("Network structure: 3 continuous variables"), net == 1);
    EXPECT_EQ(s->col_types[0], net ? 'I' : 'C');
    // Rounded inward.
    EXPECT_EQ(s->domain->ub[2], net ? 4.0 : 4.5);
    tree_free_mip_state(menv(), &s);
  }
}

}  // namespace

namespace {

TEST(ProbeRoot, ABinarySlackThatCannotBeOneIsFixedAtZero) {
  // x1 + x2 <= 1 has a 0/1 slack; at 1 it puts x1 = x2 = 0, which x1 + x2 >= 1 rejects:
  // the row is tight. Propagation alone leaves the slack's range [0, 1].
  TestMip t;
  t.name = "slack_probe";
  t.add_col(1, 0, 1, 'B');
  t.add_col(1, 0, 1, 'B');
  t.add_row({{0, 1}, {1, 1}}, '<', 1);
  t.add_row({{0, 1}, {1, 1}}, '>', 1);
  CutHarness h(t, {{"Cuts", 0}});
  const int n = 2;
  ASSERT_EQ(h.state()->col_types[n], 'B');
  ASSERT_NEAR(h.state()->domain->ub[n], 1.0, 1e-9);
  h.set_point({0.5, 0.25});
  h.node()->result->lp_status = kNodeLpOptimal;
  double work = 0;
  ASSERT_EQ(probe_probe_row_slacks(h.node(), nullptr, 0, &work), 0);
  EXPECT_EQ(h.state()->domain->ub[n], 0.0);
  EXPECT_NE(h.node()->status, NodeStatus::Infeasible);
}

TEST(ProbeRoot, ABinarySlackAtOneGivesImpliedBounds) {
  // x1 + x2 <= 1 has a 0/1 slack; at 1 it puts x1 = x2 = 0, and y - 4x1 - 4x2 <= 1 then
  // gives y <= 1. The slack stays open; the set-up's own implication (x1 at 0: y <= 5)
  // is a different one.
  TestMip t;
  t.name = "slack_implied";
  t.add_col(-1, 0, 10.5, 'C');  // y
  t.add_col(1, 0, 1, 'B');      // x1
  t.add_col(1, 0, 1, 'B');      // x2
  t.add_row({{1, 1}, {2, 1}}, '<', 1);
  t.add_row({{0, 1}, {1, -4}, {2, -4}}, '<', 1);
  CutHarness h(t, {{"Cuts", 0}});
  const int n = 3;
  ASSERT_EQ(h.state()->col_types[n], 'B');
  h.set_point({1.0, 0.5, 0.25});
  h.node()->result->lp_status = kNodeLpOptimal;
  double work = 0;
  ASSERT_EQ(probe_probe_row_slacks(h.node(), nullptr, 0, &work), 0);
  const GlobalDomain* g = h.state()->domain;
  EXPECT_NEAR(g->ub[n], 1.0, 1e-9);
  bool found = false;
  for (int k = 0; k < g->imp_count; ++k) {
    const ImpliedBoundEntry& e = g->imp[k];
    if (e.binary == n && e.side == 1 && e.col == 0 && e.sense == '<') found = e.bound == 1.0;
  }
  EXPECT_TRUE(found);
}

}  // namespace

namespace {

class CliqueTolerance : public MipTest {};

TEST_F(CliqueTolerance, ALooserFeasibilityToleranceKeepsNearConflictsOut) {
  // 2 x1 + 2 x2 + x3 <= 2.995: x1 and x3 exceed the right-hand side by 0.005, a
  // conflict at the default tolerance but not once FeasibilityTol is 0.01.
  ASSERT_EQ(QRXnewmodel(env_, &model_, "tol", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  for (int j = 0; j < 3; ++j) ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, -1.0, 0, 1, QRX_BINARY, nullptr), 0);
  int ind[] = {0, 1, 2};
  double val[] = {2, 2, 1};
  ASSERT_EQ(QRXaddconstr(model_, 3, ind, val, QRX_LESS_EQUAL, 2.995, nullptr), 0);
  for (double tol : {1e-6, 1e-2}) {
    ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "FeasibilityTol", tol), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    MipState* s = nullptr;
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
    EXPECT_GE(cliqueset_common_clique(s->row_cliques, 0, 1, nullptr), 0);
    EXPECT_EQ(cliqueset_common_clique(s->row_cliques, 0, 2, nullptr) >= 0, tol < 1e-3) << tol;
    tree_free_mip_state(menv(), &s);
  }
}

}  // namespace
