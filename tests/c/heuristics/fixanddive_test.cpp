// Fix-and-dive: the fixing strategies on hand-set relaxation points (which column each
// fixes first, the target that stops them, the SOS windows, the cover rows), and whole
// dives of the three variants on small MIPs whose solutions are checked against the
// rows as built, repeated with the same seed.
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dive_models.h"
#include "heur_fixture.h"
#include "heuristics/divenode.h"
#include "heuristics/fixanddive.h"
#include "mip/heursource.h"
#include "presolve/propset.h"
#include "mip/boundset.h"
#include "mip/qcprelax.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "quorix_c.h"

namespace {

using heurtest::HeurTest;
using storetest::Model;
using divetest::DiveModel;
using divetest::dive_models;
using divetest::expect_feasible;

// An engine over the root's box and a view with a hand-set point.
class Strategies : public HeurTest {
 protected:
  void TearDown() override {
    propset_free(menv(), &e_);
    HeurTest::TearDown();
  }
  void engine(const Model& m) {
    setup(m);
    const int n = model()->Data->NumVars, r = model()->Data->NumConstrs;
    std::vector<double> lb(n + r), ub(n + r);
    for (int j = 0; j < n; ++j) lb[j] = m.lb[j], ub[j] = m.ub[j];
    for (int i = 0; i < r; ++i) lb[n + i] = 0, ub[n + i] = m.rows[i].sense == '=' ? 0 : 1e100;
    ASSERT_EQ(propset_create(menv(), nullptr, model(), lb.data(), ub.data(), 1, 2, 1, 0, 0, 0, &e_, nullptr), 0);
  }
  FixDiveView view(const std::vector<double>& x, const std::vector<double>* rc = nullptr) {
    x_ = x;
    if (rc) rc_ = *rc;
    return FixDiveView{s_, x_.data(), rc ? rc_.data() : nullptr, nullptr, &rng_, nullptr};
  }
  bool fixed(int j) const { return e_->ub[j] - e_->lb[j] < 1e-10; }
  PropagationSet* e_ = nullptr;
  std::vector<double> x_, rc_;
  std::uint64_t rng_ = 7;
};

// Four binaries under rows that do not bind; column 2 is in both (two nonzeros).
// Negative costs keep dual tightening from fixing anything by itself.
Model free_binaries(std::vector<double> obj) {
  return Model{obj, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", {{{1, 1, 1, 1}, '<', 10}, {{0, 0, 1, 0}, '<', 1}}};
}

TEST_F(Strategies, EachStopsAtItsTarget) {
  engine(free_binaries({-1, -2, -3, -4}));
  const std::vector<double> rc{1, 2, 3, 4};
  const FixDiveView v = view({0, 1, 0.97, 0.4}, &rc);
  using Fn = int (*)(const FixDiveView&, PropagationSet*, int);
  const Fn fns[] = {fixanddive_fix_integral_by_redcost, fixanddive_fix_by_redcost,
                    fixanddive_fix_integral_by_length, fixanddive_cover_rows, fixanddive_fill_tight_rows,
                    fixanddive_fix_sos};
  for (Fn f : fns) {
    ASSERT_EQ(f(v, e_, 0), 0);
    EXPECT_EQ(propset_change_count(e_), 0);
  }
  ASSERT_EQ(fixanddive_fix_near_integral(v, e_, 0, 1e100), 0);
  EXPECT_EQ(propset_change_count(e_), 0);
  // With target 1 exactly one column goes: the largest reduced cost, x3 at 0.
  ASSERT_EQ(fixanddive_fix_by_redcost(v, e_, 1), 0);
  EXPECT_EQ(propset_change_count(e_), 1);
  EXPECT_TRUE(fixed(3));
  EXPECT_EQ(e_->ub[3], 0.0);
}

TEST_F(Strategies, FirstColumnEachStrategyFixes) {
  struct Case {
    const char* name;
    std::vector<double> x;
    bool with_rc;
    int first;    // the column fixed with target 1
    double value;
  };
  // Objective -1, -5, -3, -2; reduced costs 0, 0.5, 0, 3.
  const std::vector<double> rc{0, 0.5, 0, 3};
  const Case cases[] = {
      // Integral columns 0, 1, 3 by |rc|: column 3 (3) first.
      {"integral by reduced cost", {0, 1, 0.5, 1}, true, 3, 1},
      // Without reduced costs all keys tie low: by |objective|, column 1 (5) first.
      {"integral by objective", {0, 1, 0.5, 1}, false, 1, 1},
      // Integral with zero reduced cost: columns 0 and 2; column 2 has two nonzeros.
      {"integral by length", {0, 1, 1, 1}, true, 2, 1},
      // Nearest to an integer among the fractional: column 2 at 0.98.
      {"near integral", {0.5, 0.3, 0.98, 0.6}, true, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (e_) propset_free(menv(), &e_);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    engine(free_binaries({-1, -5, -3, -2}));
    const FixDiveView v = view(c.x, c.with_rc ? &rc : nullptr);
    const std::string name = c.name;
    int rcode = 0;
    if (name == "integral by reduced cost" || name == "integral by objective")
      rcode = fixanddive_fix_integral_by_redcost(v, e_, 1);
    else if (name == "integral by length")
      rcode = fixanddive_fix_integral_by_length(v, e_, 1);
    else
      rcode = fixanddive_fix_near_integral(v, e_, 1, 0.05);
    ASSERT_EQ(rcode, 0);
    ASSERT_EQ(propset_change_count(e_), 1);
    EXPECT_TRUE(fixed(c.first));
    EXPECT_EQ(e_->lb[c.first], c.value);
  }
}

TEST_F(Strategies, NoReducedCostsLeaveTheStrategiesThatNeedThem) {
  engine(free_binaries({-1, -2, -3, -4}));
  const FixDiveView v = view({0, 1, 0, 1});
  ASSERT_EQ(fixanddive_fix_by_redcost(v, e_, 4), 0);
  ASSERT_EQ(fixanddive_fix_integral_by_length(v, e_, 4), 0);
  EXPECT_EQ(propset_change_count(e_), 0);
}

TEST_F(Strategies, CoverRowFixesTheColumnNearestItsTargetAndStops) {
  // 2a + 2b <= 3 at (0.9, 0.6): one unit move removes the whole excess of 1; b is
  // nearer its target 0, is fixed there and the row is settled; a stays free.
  engine(Model{{-1, -1}, {0, 0}, {1, 1}, "BB", {{{2, 2}, '<', 3}}});
  ASSERT_EQ(fixanddive_cover_rows(view({0.9, 0.6}), e_, 2), 0);
  EXPECT_TRUE(fixed(1));
  EXPECT_EQ(e_->ub[1], 0.0);
  EXPECT_FALSE(fixed(0));
}

TEST_F(Strategies, SosWindows) {
  struct Case {
    int type;
    std::vector<double> x;
    std::vector<int> open;  // members left with upper bound 1
  };
  const Case cases[] = {
      {1, {0.1, 0.6, 0.2, 0.1}, {1}},     // type 1: the largest member alone
      {2, {0, 0.1, 0.2, 0.7}, {2, 3}},    // largest last: the window is the last two
      {2, {0.1, 0.5, 0.3, 0.1}, {1, 2}},  // the larger neighbour after it
      {2, {0.3, 0.5, 0.1, 0.1}, {0, 1}},  // the larger neighbour before it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    if (e_) propset_free(menv(), &e_);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    load(Model{{1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}, "CCCC", {{{1, 1, 1, 1}, '<', 10}}});
    int beg = 0, ind[] = {0, 1, 2, 3}, type = c.type;
    double wt[] = {1, 2, 3, 4};
    ASSERT_EQ(QRXaddsos(model_, 1, 4, &type, &beg, ind, wt), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
    node_ = s_->root_node;
    ASSERT_EQ(node_setup_bounds(node_, nullptr), 0);
    double lb[5] = {0, 0, 0, 0, 0}, ub[5] = {1, 1, 1, 1, 1e100};
    ASSERT_EQ(propset_create(menv(), nullptr, model(), lb, ub, 1, 2, 1, 0, 0, 0, &e_, nullptr), 0);
    ASSERT_EQ(fixanddive_fix_sos(view(c.x), e_, 4), 0);
    for (int j = 0; j < 4; ++j) {
      const bool open = std::find(c.open.begin(), c.open.end(), j) != c.open.end();
      EXPECT_EQ(e_->ub[j], open ? 1.0 : 0.0) << j;
    }
  }
}

// ---- Whole dives ----

class Dive : public HeurTest, public ::testing::WithParamInterface<DiveModel> {
 protected:
  // Runs variant source on a fresh state of the model; the best and the incumbent.
  void run(int source, double* best, std::vector<double>* inc, HeurOutcome* out) {
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    setup(GetParam().model);
    double stats[128] = {};
    ASSERT_EQ(fixanddive_heuristic(node_, nullptr, nullptr, stats, source, best, nullptr, 1e12, out), 0);
    inc->clear();
    if (const double* x = tree_incumbent_vector(s_)) inc->assign(x, x + model()->Data->NumVars);
  }
};

TEST_P(Dive, EveryVariantFindsAFeasiblePointAndRepeats) {
  for (int source : {kHeurFixDive0, kHeurFixDive1, kHeurFixDive2}) {
    SCOPED_TRACE(source);
    double best = 0, again = 0;
    std::vector<double> inc, inc2;
    HeurOutcome out{}, out2{};
    run(source, &best, &inc, &out);
    EXPECT_EQ(out, HeurOutcome::Found);
    ASSERT_LT(best, 1e100);
    ASSERT_FALSE(inc.empty());
    expect_feasible(GetParam().model, inc.data());
    run(source, &again, &inc2, &out2);
    EXPECT_EQ(again, best);
    EXPECT_EQ(inc2, inc);
  }
}

INSTANTIATE_TEST_SUITE_P(Models, Dive, ::testing::ValuesIn(dive_models()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The dive's road ----

class DiveRoad : public HeurTest {
 protected:
  DivePath run(const Model& m, double* best) {
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    setup(m);
    double stats[128] = {};
    DivePath path;
    EXPECT_EQ(fixanddive_heuristic(node_, nullptr, nullptr, stats, kHeurFixDive0, best, nullptr, 1e12, nullptr, &path),
              0);
    return path;
  }
};

TEST_F(DiveRoad, IntegralFirstResolveIsSubmittedWithoutSubmip) {
  // min -10 x0 - 9 x1 + x2 + x3 + x4, x0 + x1 <= 1.98: the relaxation is (1, 0.98, 0,
  // 0, 0). The first stage (target 1 of 5 columns) fixes x1 at 1 as the near-integral
  // column, which pushes x0 to 0; the re-solve is integral and that point, of value
  // -9, is the one submitted (the improvement of a new incumbent may move on from it).
  double best = 0;
  const DivePath p = run(Model{{-10, -9, 1, 1, 1},
                               {0, 0, 0, 0, 0},
                               {1, 1, 1, 1, 1},
                               "BBBBB",
                               {{{1, 1, 0, 0, 0}, '<', 1.98}, {{0, 0, 1, 1, 1}, '<', 3}}},
                         &best);
  EXPECT_EQ(p.resolves, 1);
  EXPECT_EQ(p.point_submitted, 1);
  EXPECT_EQ(p.submip, 0);
  EXPECT_EQ(best, -9.0);
}

// Quadratically constrained models, both roads: the model m with one quadratic
// constraint (linear part li, lv; squares of the columns qi with coefficients qv; '<'
// rhs), the state in the given mode, and one dive of variant 19.
class QcDive : public HeurTest {
 protected:
  void run(const Model& m, std::vector<int> li, std::vector<double> lv, std::vector<int> qi, std::vector<double> qv,
           double rhs, bool outer) {
    load(m);
    ASSERT_EQ(QRXaddqconstr(model_, static_cast<int>(li.size()), li.data(), lv.data(), static_cast<int>(qi.size()),
                            qi.data(), qi.data(), qv.data(), '<', rhs, nullptr),
              0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
    s_->miqcp_method = outer ? kMiqcpOuter : 0;
    node_ = s_->root_node;
    ASSERT_EQ(node_setup_bounds(node_, nullptr), 0);
    node_->data->keeps_bounds = 1;
  }
  void dive() {
    double stats[128] = {};
    ASSERT_EQ(fixanddive_heuristic(node_, nullptr, nullptr, stats, kHeurFixDive0, &best_, nullptr, 1e12, &out_, &path_),
              0);
  }
  // The pool entries of the given sources.
  std::vector<const PoolEntry*> entries(std::initializer_list<int> sources) const {
    std::vector<const PoolEntry*> r;
    for (int k = 0; k < s_->pool->count; ++k)
      for (int src : sources)
        if (s_->pool->entries[k].x && s_->pool->entries[k].source == src) r.push_back(&s_->pool->entries[k]);
    return r;
  }
  double best_ = 0;
  HeurOutcome out_{};
  DivePath path_;
};

// Held out of the relaxation: the DiveRoad model (its relaxation (1, 0.98, 0, 0, 0),
// its first re-solve the integral point (0, 1, 0, 0, 0)) with x1^2 - x0 - x2 <= 0.5,
// which the relaxation keeps (-0.04) and that point breaks (1). The search's check
// repairs the point (x1 at 1, so x0 at 0, needs x2 = 1): (0, 1, 1, 0, 0), value
// -9 + 1 = -8, recorded under the variant's source.
TEST_F(QcDive, BrokenIntegralPointIsRepairedUnderTheVariantsSource) {
  run(Model{{-10, -9, 1, 1, 1}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, "BBBBB",
            {{{1, 1, 0, 0, 0}, '<', 1.98}, {{0, 0, 1, 1, 1}, '<', 3}}},
      {0, 2}, {-1, -1}, {1}, {1}, 0.5, true);
  dive();
  EXPECT_EQ(path_.point_submitted, 1);
  EXPECT_EQ(out_, HeurOutcome::Found);
  EXPECT_EQ(best_, -8.0);
  const auto found = entries({kHeurFixDive0});
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(std::vector<double>(found[0]->x, found[0]->x + 5), (std::vector<double>{0, 1, 1, 0, 0}));
}

// In the relaxation: max 5a + 4b + 3c + 2d over binaries with 3a + 3b + 3c + 2d <= 7
// and a^2 + b^2 <= 1. The node's hand-set relaxation (0.7, 0.7, 0.2, 0), which keeps
// both rows, stands in for the first solve; the dive re-solves the quadratically
// constrained relaxation and finds a point that keeps both rows, worth at most 8 (by
// listing the sets of weight at most 7 without both a and b: best {a, c}).
TEST_F(QcDive, NodeRelaxationTakenInPlaceOfTheFirstSolve) {
  run(Model{{-5, -4, -3, -2}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", {{{3, 3, 3, 2}, '<', 7}}}, {}, {}, {0, 1}, {1, 1},
      1, false);
  set_result({0.7, 0.7, 0.2, 0}, {}, -6.9);
  dive();
  EXPECT_GE(path_.resolves, 1);
  EXPECT_EQ(out_, HeurOutcome::Found);
  ASSERT_LT(best_, 1e100);
  EXPECT_GE(best_, -8 - 1e-9);
  const double* inc = tree_incumbent_vector(s_);
  ASSERT_NE(inc, nullptr);
  EXPECT_LE(inc[0] * inc[0] + inc[1] * inc[1], 1 + 1e-6);
  EXPECT_LE(3 * inc[0] + 3 * inc[1] + 3 * inc[2] + 2 * inc[3], 7 + 1e-6);
}

}  // namespace

namespace {

// Product columns: x, y continuous in [0, 4], z integer in [0, 5], f fixed at 0, under a
// row that never binds.
Model product_columns() {
  return Model{{0, 0, 0, 0}, {0, 0, 0, 0}, {4, 4, 5, 0}, "CCIC", {{{1, 1, 1, 1}, '<', 100}}};
}

// Pairs (0,1) (0,2) (0,3) (1,2) (4,4) (5,0) with column 5 fixed: column 0 leads (three
// pairs); once its pairs are covered, column 4's square (two) beats 1 and 2 (one left
// each); then 1 or 2, whichever the shuffle put first. Column 5 is never listed.
TEST(FixDiveProducts, OrderFollowsTheOpenPairs) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  SolverEnv* senv = reinterpret_cast<SolverEnv*>(env);
  const int first[] = {0, 0, 0, 1, 4, 5}, second[] = {1, 2, 3, 2, 4, 0};
  const double lb[] = {0, 0, 0, 0, 0, 0}, ub[] = {1, 1, 1, 1, 1, 0};
  std::vector<int> orders[2];
  for (std::vector<int>& order : orders) {
    std::uint64_t rng = 11;
    order.assign(6, -1);
    int count = 0;
    double work = 0;
    ASSERT_EQ(fixanddive_order_product_columns(senv, &rng, 6, lb, ub, 6, first, second, &count, order.data(), &work), 0);
    ASSERT_EQ(count, 5);
    order.resize(5);
    EXPECT_EQ(order[0], 0);
    EXPECT_EQ(order[1], 4);
    EXPECT_TRUE(order[2] == 1 || order[2] == 2);
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_GE(work, 8.0 * 6);
  }
  EXPECT_EQ(orders[0], orders[1]);
  QRXfreeenv(env);
}

TEST_F(Strategies, SplitTakesTheSideAwayFromThePoint) {
  engine(product_columns());
  // y (column 1) leads with two pairs; at 3 it sits above its midpoint 2, so its domain
  // is cut to [2, 4]; x and z then have no partner left unmoved.
  const int first[] = {1, 2}, second[] = {0, 1};
  const FixDiveView v = view({1, 3, 1, 0});
  int splits = -1;
  ASSERT_EQ(fixanddive_split_product_columns(v, e_, 2, first, second, 100, &splits), 0);
  EXPECT_EQ(splits, 1);
  EXPECT_EQ(e_->lb[1], 2.0);
  EXPECT_EQ(e_->ub[1], 4.0);
  EXPECT_FALSE(fixed(0));
  EXPECT_EQ(e_->ub[2], 5.0);
}

TEST_F(Strategies, SplitOfAnIntegerSquareEndsOnWholeNumbers) {
  engine(product_columns());
  // z in [0, 5]: midpoint 2.5, low part [0, 2], high part [3, 5]; the point 1 is low, so
  // upper part is cut off: z <= 2.
  const int first[] = {2}, second[] = {2};
  const FixDiveView v = view({0, 0, 1, 0});
  int splits = -1;
  ASSERT_EQ(fixanddive_split_product_columns(v, e_, 1, first, second, 100, &splits), 0);
  EXPECT_EQ(splits, 1);
  EXPECT_EQ(e_->ub[2], 2.0);
  // At its target the split does nothing.
  ASSERT_EQ(fixanddive_split_product_columns(v, e_, 1, first, second, propset_change_count(e_), &splits), 0);
  EXPECT_EQ(splits, 0);
}

TEST_F(Strategies, FixTakesOneColumnOfEachOpenPair) {
  // x stays continuous (the type detection would make it integral).
  ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLIEDINT", 0), 0);
  engine(product_columns());
  // x at 1.3 or z at 2.6 (rounded to 3), whichever comes first; the other then has no
  // free partner.
  const int first[] = {0}, second[] = {2};
  const FixDiveView v = view({1.3, 0, 2.6, 0});
  int changes = -1;
  ASSERT_EQ(fixanddive_fix_product_columns(v, e_, 1, first, second, 100, &changes), 0);
  EXPECT_GE(changes, 1);
  EXPECT_NE(fixed(0), fixed(2));
  if (fixed(0)) {
    EXPECT_NEAR(e_->lb[0], 1.3, 1e-12);
  }
  if (fixed(2)) {
    EXPECT_EQ(e_->lb[2], 3.0);
  }
}

}  // namespace
