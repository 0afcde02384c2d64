// Probing: what two-domain probing of one fractional binary proves (a fixing, a bound
// common to both sides, a column link, an infeasible node), and small models through
// QRXoptimize keeping their optima at every probing setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cuts/cut_harness.h"
#include "mip/boundset.h"
#include "mip/context.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/probe.h"
#include "mip/pcostset.h"
#include "mip/tree.h"
#include "runtime/meter.h"
#include "mip_fixture.h"
#include "quorix_c.h"

namespace {

using cutharness::CutHarness;
using cutharness::TestMip;

// Probes x0 at the LP point x (x0 fractional).
void probe_at(CutHarness& h, const std::vector<double>& x) {
  h.set_point(x);
  h.node()->result->lp_status = kNodeLpOptimal;
  double work = 0;
  ASSERT_EQ(probe_probe_columns(h.node(), nullptr, &work), 0);
}

TEST(Probe, OneSideInfeasibleFixesTheOther) {
  // x0 = 1 forces x1 = 1 (x0 <= x1) and x1 = 0 (x0 + x1 <= 1).
  TestMip t;
  t.name = "probe_fix";
  for (int j = 0; j < 2; ++j) t.add_col(1, 0, 1, 'B');
  t.add_row({{0, 1}, {1, 1}}, '<', 1);
  t.add_row({{0, 1}, {1, -1}}, '<', 0);
  CutHarness h(t, {{"Cuts", 0}});
  ASSERT_EQ(h.state()->domain->ub[0], 1.0);  // propagation alone does not see it
  probe_at(h, {0.5, 0.5});
  EXPECT_EQ(h.state()->domain->ub[0], 0.0);
  EXPECT_NE(h.node()->status, NodeStatus::Infeasible);
  // The observations (columns fixed, not objective gains) stay out of the tables the
  // branching estimates pool.
  const MipState* s = h.state();
  EXPECT_EQ(s->pcost[3]->count[0][0] + s->pcost[3]->count[1][0], 2);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(s->pcost[k]->count[0][0] + s->pcost[k]->count[1][0], 0) << k;
}

TEST(Probe, BelowTheRootProbingKeepsToItsShareOfWork) {
  // The model above, probed at a node below the root by a worker whose probing meter
  // holds a quarter of its work: above the starting share of 0.2, so nothing runs.
  TestMip t;
  t.name = "probe_share";
  for (int j = 0; j < 2; ++j) t.add_col(1, 0, 1, 'B');
  t.add_row({{0, 1}, {1, 1}}, '<', 1);
  t.add_row({{0, 1}, {1, -1}}, '<', 0);
  CutHarness h(t, {{"Cuts", 0}});
  ASSERT_NE(h.node(), h.state()->root_node);
  WorkerContext* w = nullptr;
  ASSERT_EQ(context_create(h.state(), 0, &w, h.timer()), 0);
  h.timer()->work = 1e9;
  meter_add(&w->meters[kMipMeterProbe], 0.0, 0.25e9);
  h.set_point({0.5, 0.5});
  h.node()->result->lp_status = kNodeLpOptimal;
  EXPECT_EQ(probe_probe_node(h.node(), w, &h.timer()->work), 0);
  EXPECT_EQ(h.state()->domain->ub[0], 1.0);
  EXPECT_EQ(w->stats[kProbeStatNodeCalls], 0.0);
  // Within its share it probes, and the fixing counts as a success.
  meter_init(&w->meters[kMipMeterProbe], 0);
  EXPECT_EQ(probe_probe_node(h.node(), w, &h.timer()->work), 0);
  EXPECT_EQ(h.state()->domain->ub[0], 0.0);
  EXPECT_EQ(w->stats[kProbeStatNodeCalls], 1.0);
  EXPECT_EQ(w->stats[kProbeStatNodeSuccess], 1.0);
  EXPECT_GT(meter_current_work(&w->meters[kMipMeterProbe], &h.timer()->work), 0.0);
  context_free(h.state()->model->Env, &w);
}

TEST(Probe, BoundsCommonToBothSidesAndLinks) {
  // y + 4 x0 <= 7 and y - 4 x0 <= 3: y <= 3 either way. x1 + x0 = 1: x1 = 1 - x0.
  // x2 is fixed at 0: no link (multiplier 0).
  TestMip t;
  t.name = "probe_common";
  t.add_col(1, 0, 1, 'B');   // x0
  t.add_col(1, 0, 10, 'I');  // y
  t.add_col(1, 0, 1, 'B');   // x1
  t.add_col(1, 0, 0, 'B');   // x2
  t.add_row({{1, 1}, {0, 4}}, '<', 7);
  t.add_row({{1, 1}, {0, -4}}, '<', 3);
  t.add_row({{2, 1}, {0, 1}, {3, 1}}, '=', 1);
  CutHarness h(t, {{"Cuts", 0}});
  ASSERT_EQ(h.state()->domain->ub[1], 7.0);
  probe_at(h, {0.5, 3.5, 0.5, 0});
  const MipState* s = h.state();
  EXPECT_EQ(s->domain->ub[1], 3.0);
  ASSERT_NE(s->link_col, nullptr);
  EXPECT_EQ(s->link_col[2], 0);
  EXPECT_EQ(s->link_mult[2], -1.0);
  EXPECT_EQ(s->link_offset[2], 1.0);
  EXPECT_EQ(s->link_col[3], -1);
  // x1 is fractional too: its own probe links x0 = 1 - x1.
  EXPECT_EQ(s->link_col[0], 2);
  EXPECT_EQ(s->link_count, 2);
  // A second link for x1 is ignored.
  MipState* ms = h.state();
  int stored = -1;
  ASSERT_EQ(probe_record_column_link(ms, 1, 2, &stored, 1.0, 0.0), 0);
  EXPECT_EQ(stored, 0);
  EXPECT_EQ(s->link_col[2], 0);
}

TEST(Probe, BothSidesInfeasibleEndTheNode) {
  // x0 = 1: x0 <= x1 and x0 + x1 <= 1 clash; x0 = 0: x0 + x3 >= 1 and x3 <= x0 clash.
  TestMip t;
  t.name = "probe_both";
  for (int j = 0; j < 3; ++j) t.add_col(1, 0, 1, 'B');
  t.add_row({{0, 1}, {1, 1}}, '<', 1);
  t.add_row({{0, 1}, {1, -1}}, '<', 0);
  t.add_row({{0, 1}, {2, 1}}, '>', 1);
  t.add_row({{0, -1}, {2, 1}}, '<', 0);
  CutHarness h(t, {{"Cuts", 0}});
  ASSERT_EQ(boundset_is_infeasible(h.state()->domain), 0);
  probe_at(h, {0.5, 0.5, 0.5});
  EXPECT_EQ(h.node()->status, NodeStatus::Infeasible);
  EXPECT_NE(boundset_is_infeasible(h.state()->domain), 0);
}

// Members of a violated SOS1 {y0, y1} (continuous in [0, 5]): y0 = 0 forces b = 1
// (y0 + 2 b >= 2) and then y0 >= 1 (y0 - 5 b >= -4), which plain propagation of the
// global bounds does not see. So y0 is nonzero and y1 is fixed at 0.
TEST(Probe, SosMemberThatCannotBeZeroFixesTheOthers) {
  TestMip t;
  t.name = "probe_sos";
  t.add_col(1, 0, 5, 'C');  // y0
  t.add_col(1, 0, 5, 'C');  // y1
  t.add_col(0, 0, 1, 'B');  // b
  t.add_row({{0, 1}, {2, 2}}, '>', 2);
  t.add_row({{0, 1}, {2, -5}}, '>', -4);
  t.sos.push_back({1, {0, 1}});
  CutHarness h(t, {{"Cuts", 0}});
  ASSERT_EQ(h.state()->domain->lb[0], 0.0);
  ASSERT_EQ(h.state()->domain->ub[1], 5.0);
  probe_at(h, {1.5, 1.5, 1});
  EXPECT_EQ(h.state()->domain->ub[1], 0.0);
  EXPECT_EQ(h.state()->domain->ub[0], 5.0);
  EXPECT_NE(h.node()->status, NodeStatus::Infeasible);
  // At a point that keeps the set, nothing is probed.
  CutHarness h2(t, {{"Cuts", 0}});
  probe_at(h2, {1.5, 0, 1});
  EXPECT_EQ(h2.state()->domain->ub[1], 5.0);
}

// Probing cuts: y - 10 x <= 0 and y + 10 x <= 13 give y <= 0 with x at 0 and y <= 3
// with x at 1, so y <= 3 x, which no single row implies and the point (0.5, 5) breaks.
// Only a fresh node's probing at level 2 adds it.
struct ProbeCutCase {
  int level;
  int fresh;
  bool expect_cut;
};

class ProbeCuts : public ::testing::TestWithParam<ProbeCutCase> {};

TEST_P(ProbeCuts, DisjunctionOfTheTwoDomains) {
  const ProbeCutCase pc = GetParam();
  TestMip t;
  t.name = "probe_cut";
  t.add_col(0, 0, 1, 'B');    // x
  t.add_col(-1, 0, 10, 'C');  // y
  t.add_row({{1, 1}, {0, -10}}, '<', 0);
  t.add_row({{1, 1}, {0, 10}}, '<', 13);
  CutHarness h(t, {{"Cuts", 0}, {"QUOR_PAR_PROBECUTS", pc.level}});
  h.node()->fresh = pc.fresh;
  probe_at(h, {0.5, 5});
  h.collect();
  const std::vector<cutharness::Cut> cuts = h.cuts();
  EXPECT_EQ(!cuts.empty(), pc.expect_cut);
  cutharness::Oracle oracle(h.env(), t);
  for (const cutharness::Cut& c : cuts) {
    EXPECT_LE(oracle.max_relative_violation(c), 1e-9);
    double at = 0, at_x1 = 0;
    for (std::size_t k = 0; k < c.ind.size(); ++k) {
      at += c.val[k] * (c.ind[k] == 0 ? 0.5 : 5.0);
      at_x1 += c.val[k] * (c.ind[k] == 0 ? 1.0 : 3.0);
    }
    EXPECT_GT(at, c.rhs + 1e-6) << "the cut separates the point";
    EXPECT_NEAR(at_x1, c.rhs, 1e-9 * (1 + std::fabs(c.rhs))) << "(1, 3) lies on the cut";
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, ProbeCuts,
                         ::testing::Values(ProbeCutCase{2, 1, true}, ProbeCutCase{2, 0, false},
                                           ProbeCutCase{-1, 1, false}, ProbeCutCase{1, 1, false}));

// Pool cuts lifted while probing: z >= 1.5 x0 (z integer in [0, 2]) and x1 + z <= 2,
// x2 + z <= 2 make x0 = 1 force x1 = x2 = 0, which no clique shows. The pool cut
// x1 + x2 + x3 <= 2 then has slack 1 where x0 = 1 and none where x0 = 0: lifted up to
// x0 + x1 + x2 + x3 <= 2, which (0.6, 1, 1, 0) violates. Only at lifting level 2 (level 1
// lifts only cuts that already hold the probed column) and on a fresh node.
struct PoolLiftCase {
  int level;
  int fresh;
  bool expect_cut;
};

class PoolCutLifting : public ::testing::TestWithParam<PoolLiftCase> {};

TEST_P(PoolCutLifting, UpLiftsOnTheProbedBinary) {
  const PoolLiftCase pc = GetParam();
  TestMip t;
  t.name = "pool_lift";
  for (int j = 0; j < 4; ++j) t.add_col(0, 0, 1, 'B');
  const int z = t.add_col(0, 0, 2, 'I');
  t.add_row({{0, 1.5}, {z, -1}}, '<', 0);
  t.add_row({{1, 1}, {z, 1}}, '<', 2);
  t.add_row({{2, 1}, {z, 1}}, '<', 2);
  t.add_row({{1, 1}, {2, 1}, {3, 1}}, '<', 2);
  CutHarness h(t, {{"Cuts", 0}, {"QUOR_PAR_CUTLIFT", pc.level}});
  MipState* s = h.state();
  const int ind[] = {1, 2, 3};
  const double val[] = {1, 1, 1};
  ASSERT_EQ(cutset_add_global_cut(s, 3, ind, val, '<', 4, 0, 0, 2.0, nullptr, nullptr), 0);
  ASSERT_EQ(s->cuts->candidates.count, 1);
  h.node()->fresh = pc.fresh;
  probe_at(h, {0.6, 1, 1, 0, 0.9});
  h.collect();
  std::vector<cutharness::Cut> lifted;
  for (const cutharness::Cut& c : h.cuts())
    if (c.type == 4) lifted.push_back(c);
  ASSERT_EQ(lifted.size(), pc.expect_cut ? 1u : 0u);
  if (!pc.expect_cut) return;
  // The pool keeps its cuts normalised: compare in units of x1's coefficient.
  std::vector<std::pair<int, double>> terms;
  for (std::size_t k = 0; k < lifted[0].ind.size(); ++k) terms.push_back({lifted[0].ind[k], lifted[0].val[k]});
  std::sort(terms.begin(), terms.end());
  ASSERT_EQ(terms.size(), 4u);
  const double unit = terms[1].second;
  ASSERT_GT(unit, 0);
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(terms[static_cast<std::size_t>(j)].first, j);
    EXPECT_NEAR(terms[static_cast<std::size_t>(j)].second / unit, 1.0, 1e-12) << j;
  }
  EXPECT_NEAR(lifted[0].rhs / unit, 2.0, 1e-12);
  cutharness::Oracle oracle(h.env(), t);
  EXPECT_LE(oracle.max_relative_violation(lifted[0]), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Levels, PoolCutLifting,
                         ::testing::Values(PoolLiftCase{2, 1, true}, PoolLiftCase{1, 1, false},
                                           PoolLiftCase{-1, 1, false}, PoolLiftCase{2, 0, false}));

// Through the API: the knapsack K and a bin packing BP keep their optima with probing
// off, on and with bound probing, presolved or not.
class ProbeOptimum : public MipTest, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(ProbeOptimum, KnapsackAndBinPacking) {
  const auto [probe, presolve] = GetParam();
  {
    // max 5x1 + 12x2 + 4x3 + 10x4 + 3x5 + 6x6, 6x1 + 4x2 + 5x3 + 8x4 + 8x5 + 9x6 <= 13: x2 + x4 = 22.
    double obj[] = {5, 12, 4, 10, 3, 6}, a[] = {6, 4, 5, 8, 8, 9}, lb[6] = {}, ub[] = {1, 1, 1, 1, 1, 1};
    int beg[] = {0, 1, 2, 3, 4, 5}, len[] = {1, 1, 1, 1, 1, 1}, ind[6] = {};
    char sense[] = {'<'}, vt[] = "BBBBBB";
    double rhs[] = {13};
    ASSERT_EQ(QRXloadmodel(env_, &model_, "K", 6, 1, QRX_MAXIMIZE, 0.0, obj, sense, rhs, beg, len, ind, a, lb, ub, vt,
                           nullptr, nullptr),
              0);
    QRXenv* e = QRXgetenv(model_);
    ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_ROOTPROBE", probe), 0);
    ASSERT_EQ(QRXsetintparam(e, "Presolve", presolve), 0);
    ASSERT_EQ(QRXoptimize(model_), 0);
    double v = 0;
    ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &v), 0);
    EXPECT_NEAR(v, 22.0, 1e-6);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
  {
    // Items 6, 5, 4, 3 into bins of 10: y_b (bin used), x_ib; min sum y: 2 bins.
    const double size[] = {6, 5, 4, 3};
    const int items = 4, bins = 3, n = bins + items * bins;
    ASSERT_EQ(QRXnewmodel(env_, &model_, "BP", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    for (int b = 0; b < bins; ++b) ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 1.0, 0, 1, QRX_BINARY, nullptr), 0);
    for (int k = bins; k < n; ++k) ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 0.0, 0, 1, QRX_BINARY, nullptr), 0);
    auto x = [&](int i, int b) { return bins + i * bins + b; };
    for (int i = 0; i < items; ++i) {
      std::vector<int> ind;
      std::vector<double> val;
      for (int b = 0; b < bins; ++b) ind.push_back(x(i, b)), val.push_back(1);
      ASSERT_EQ(QRXaddconstr(model_, bins, ind.data(), val.data(), QRX_EQUAL, 1, nullptr), 0);
    }
    for (int b = 0; b < bins; ++b) {
      std::vector<int> ind{b};
      std::vector<double> val{-10};
      for (int i = 0; i < items; ++i) ind.push_back(x(i, b)), val.push_back(size[i]);
      ASSERT_EQ(QRXaddconstr(model_, items + 1, ind.data(), val.data(), QRX_LESS_EQUAL, 0, nullptr), 0);
    }
    QRXenv* e = QRXgetenv(model_);
    ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_ROOTPROBE", probe), 0);
    ASSERT_EQ(QRXsetintparam(e, "Presolve", presolve), 0);
    ASSERT_EQ(QRXoptimize(model_), 0);
    double v = 0;
    ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &v), 0);
    EXPECT_NEAR(v, 2.0, 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, ProbeOptimum,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(0, -1)));

// Probing leaves its observations in the root state's probing table: a solve of a bin
// packing (3 bins of 10, items 6, 5, 4, 4, 3; 3 bins) with QUOR_PAR_ROOTPROBE 0 makes
// none, at the root or at a node; at the default it probes.
class ProbeSwitch : public MipTest {
 protected:
  double probes_after_solve(int probe) {
    const double size[] = {6, 5, 4, 4, 3};
    const int items = 5, bins = 3;
    EXPECT_EQ(QRXnewmodel(env_, &model_, "BP", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    for (int b = 0; b < bins; ++b) EXPECT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 1.0, 0, 1, QRX_BINARY, nullptr), 0);
    for (int k = 0; k < items * bins; ++k)
      EXPECT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 0.0, 0, 1, QRX_BINARY, nullptr), 0);
    auto x = [&](int i, int b) { return bins + i * bins + b; };
    for (int i = 0; i < items; ++i) {
      int ind[] = {x(i, 0), x(i, 1), x(i, 2)};
      double val[] = {1, 1, 1};
      EXPECT_EQ(QRXaddconstr(model_, bins, ind, val, QRX_EQUAL, 1, nullptr), 0);
    }
    for (int b = 0; b < bins; ++b) {
      std::vector<int> ind{b};
      std::vector<double> val{-10};
      for (int i = 0; i < items; ++i) ind.push_back(x(i, b)), val.push_back(size[i]);
      EXPECT_EQ(QRXaddconstr(model_, items + 1, ind.data(), val.data(), QRX_LESS_EQUAL, 0, nullptr), 0);
    }
    QRXenv* e = QRXgetenv(model_);
    // Without a first solution and objective step the root stays open for its probing.
    for (auto [name, value] : {std::pair{"QUOR_PAR_ROOTPROBE", probe}, std::pair{"Threads", 1},
                               std::pair{"QUOR_PAR_OBJGCD", 0}, std::pair{"QUOR_PAR_PREPREHEUR", 0}})
      EXPECT_EQ(QRXsetintparam(e, name, value), 0);
    EXPECT_EQ(QRXsetdblparam(e, "Heuristics", 0), 0);
    EXPECT_EQ(QRXoptimize(model_), 0);
    double v = 0;
    EXPECT_EQ(QRXgetdblattr(model_, "ObjVal", &v), 0);
    EXPECT_NEAR(v, 3.0, 1e-6);
    const MipState* s = state();
    if (!s || !s->pcost[3]) return -1;
    double total = 0;
    const PseudocostTable* t = s->pcost[3];
    for (int k = 0; k < t->slots; ++k) total += t->count[0][k] + t->count[1][k];
    return total;
  }
};

TEST_F(ProbeSwitch, RootProbeZeroProbesNothing) {
  EXPECT_EQ(probes_after_solve(0), 0.0);
  QRXfreemodel(model_);
  model_ = nullptr;
  EXPECT_GT(probes_after_solve(-1), 0.0);
}

}  // namespace
