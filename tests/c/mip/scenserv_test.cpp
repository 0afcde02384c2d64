// Scenario services on hand-made extended models: starts adapted to a scenario by its
// bound rows, scenario numbers mapped through a search without nesting, the objective
// of an unsolved sub-model; and whole multi-scenario solves with the single-scenario
// sub-models on and off, which must give each scenario the same optimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc_budget.h"
#include "mip/scenserv.h"
#include "model/lifecycle.h"
#include "runtime/thread.h"
#include "runtime/timer.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/scenarios.h"
#include "quorix_c.h"

namespace {

class ScenServ : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override {
    if (m_) QRXfreemodel(m_);
    QRXfreeenv(env_);
  }
  SolverModel* model() const { return reinterpret_cast<SolverModel*>(m_); }
  QRXenv* env_ = nullptr;
  QRXmodel* m_ = nullptr;
};

// Columns x, z, then the indicators y0, y1, y2. Scenario rows: x + 10 y0 <= 13 (x <= 3
// in scenario 0), z - 4 y1 >= -2 (z >= 2 in scenario 1), x + 6 y2 = 8 (x = 2 in
// scenario 2); one row of three entries that no scenario owns.
TEST_F(ScenServ, StartsFollowTheScenarioBoundRows) {
  ASSERT_EQ(QRXnewmodel(env_, &m_, "ext", 5, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  int r0[] = {0, 2}, r1[] = {1, 3}, r2[] = {0, 4}, r3[] = {0, 1, 2};
  double v0[] = {1, 10}, v1[] = {1, -4}, v2[] = {1, 6}, v3[] = {1, 1, 1};
  ASSERT_EQ(QRXaddconstr(m_, 2, r0, v0, '<', 13, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(m_, 2, r1, v1, '>', -2, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(m_, 2, r2, v2, '=', 8, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(m_, 3, r3, v3, '<', 100, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(m_), 0);
  ASSERT_EQ(scenarios_set_marker(model(), 2, 3), 0);
  struct Case {
    int a;
    std::vector<double> start, want;
  };
  const Case cases[] = {
      {0, {7, 0, 0, 1, 1}, {3, 0, 1, 0, 0}},   // x capped at 3
      {0, {1, 0, 0, 0, 0}, {1, 0, 1, 0, 0}},   // x already below
      {1, {7, 0, 1, 0, 0}, {7, 2, 0, 1, 0}},   // z raised to 2
      {1, {7, 5, 0, 0, 0}, {7, 5, 0, 1, 0}},   // z already above
      {2, {7, 5, 0, 0, 0}, {2, 5, 0, 0, 1}},   // x set to 2 both ways
      {2, {0.5, 5, 0, 0, 0}, {2, 5, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    std::vector<double> x = c.start;
    scenarios_adjust_start(model(), x.data(), c.a);
    EXPECT_EQ(x, c.want) << "scenario " << c.a;
  }
}

TEST_F(ScenServ, AnUnsolvedSubModelHasNoObjectiveAndARootSearchMapsScenariosToThemselves) {
  double obj[] = {1, 1, 1};
  ASSERT_EQ(QRXnewmodel(env_, &m_, "ext", 3, obj, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(m_), 0);
  double v = 0;
  ASSERT_EQ(scenarios_sub_objval(model(), &v), 0);
  EXPECT_EQ(v, 1e100);
  ASSERT_EQ(scenarios_set_marker(model(), 1, 2), 0);
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
  for (int k = 0; k < 2; ++k) {
    int up = -2, down = -2;
    ASSERT_EQ(scenarios_map_up(s, k, &up), 0);
    ASSERT_EQ(scenarios_map_down(s, k, &down), 0);
    EXPECT_EQ(up, k);
    EXPECT_EQ(down, k);
  }
  tree_free_mip_state(model()->Env, &s);
}

// Columns x, z (integers in [0, 10]), then the indicators y0, y1, y2; min -x - z with
// y0 + y1 + y2 = 1 and the scenario rows x + 10 y0 <= 13 (x <= 3), z + 8 y1 <= 12
// (z <= 4), x + 6 y2 <= 11 (x <= 5): the scenario optima are -13, -14 and -15.
class ScenSlots : public ScenServ {
 protected:
  void build(int threads) {
    if (m_) QRXfreemodel(m_);
    m_ = nullptr;
    double obj[] = {-1, -1, 0, 0, 0};
    double ub[] = {10, 10, 1, 1, 1};
    char vtype[] = "IIBBB";
    ASSERT_EQ(QRXnewmodel(env_, &m_, "ext", 5, obj, nullptr, ub, vtype, nullptr), 0);
    int r0[] = {0, 2}, r1[] = {1, 3}, r2[] = {0, 4}, r3[] = {2, 3, 4};
    double v0[] = {1, 10}, v1[] = {1, 8}, v2[] = {1, 6}, v3[] = {1, 1, 1};
    ASSERT_EQ(QRXaddconstr(m_, 2, r0, v0, '<', 13, nullptr), 0);
    ASSERT_EQ(QRXaddconstr(m_, 2, r1, v1, '<', 12, nullptr), 0);
    ASSERT_EQ(QRXaddconstr(m_, 2, r2, v2, '<', 11, nullptr), 0);
    ASSERT_EQ(QRXaddconstr(m_, 3, r3, v3, '=', 1, nullptr), 0);
    QRXenv* e = QRXgetenv(m_);
    ASSERT_EQ(QRXsetintparam(e, "Threads", threads), 0);
    ASSERT_EQ(QRXsetdblparam(e, "QUOR_PAR_SINGLESCENARIO", 1.0), 0);
    ASSERT_EQ(QRXupdatemodel(m_), 0);
    ASSERT_EQ(scenarios_set_marker(model(), 2, 3), 0);
  }
  // One step of the sub-models on a fresh search: the per-scenario objectives and
  // bounds it leaves, and the work it took.
  struct Step {
    std::vector<double> obj, bound;
    double work;
    int proven, slots;
  };
  Step step(int threads) {
    Step out{};
    build(threads);
    MipState* s = nullptr;
    EXPECT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
    if (!s) return out;
    if (!s->scen) {
      EXPECT_EQ(scenarios_setup_search(s), 0);
    }
    ScenarioSearch* sc = s->scen;
    EXPECT_NE(sc, nullptr);
    if (!sc) {
      tree_free_mip_state(model()->Env, &s);
      return out;
    }
    sc->open_at_root = sc->count;
    WorkTimer t{};
    t.work = 1e9;  // past the smallest slice
    EXPECT_EQ(scenarios_run_sub_models(s, &t), 0);
    out.obj.assign(sc->obj, sc->obj + sc->count);
    out.bound.assign(sc->bound, sc->bound + sc->count);
    out.work = t.work;
    out.proven = sc->proven;
    out.slots = sc->slots;
    for (int k = 0; k < sc->slots; ++k) EXPECT_EQ(sc->slot_scen[k], -1) << "slot " << k << " released";
    tree_free_mip_state(model()->Env, &s);
    return out;
  }
};

// With four threads every scenario gets a slot of its own in the same step, and each
// slot's solve proves its scenario; the step repeats exactly and agrees with the step
// of one thread, which takes the scenarios one per step.
TEST_F(ScenSlots, SlotsPerThreadSolveTheScenariosSideBySide) {
  const double want[] = {-13, -14, -15};
  const Step a = step(4);
  ASSERT_EQ(a.slots, 4);
  ASSERT_EQ(a.obj.size(), 3u);
  EXPECT_EQ(a.proven, 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(a.obj[static_cast<std::size_t>(k)], want[k], 1e-9) << "scenario " << k;
    EXPECT_NEAR(a.bound[static_cast<std::size_t>(k)], want[k], 1e-6) << "scenario " << k;
  }
  const Step b = step(4);
  EXPECT_EQ(b.obj, a.obj);
  EXPECT_EQ(b.bound, a.bound);
  EXPECT_EQ(b.work, a.work);
  const Step one = step(1);
  ASSERT_EQ(one.slots, 1);
  EXPECT_EQ(one.proven, 1);
  EXPECT_NEAR(one.obj[0], want[0], 1e-9);
}

// The step's budget is the sub-models' share of the work done (fraction 1 here: all of
// it), split evenly among the slots that hold a scenario. At four threads the three
// slots' soft limits together stay within the share and so does the step's work; with
// a share too small for three slices of the smallest size none starts, where one
// thread's single slot still takes its slice.
TEST_F(ScenSlots, TheSlotsOfAStepShareOneBudget) {
  struct Case {
    int threads;
    double start;
    int slices;  // slots that ran a slice
  };
  const Case cases[] = {{4, 4e8, 3}, {4, 2e8, 0}, {1, 2e8, 1}};
  for (const Case& c : cases) {
    build(c.threads);
    MipState* s = nullptr;
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
    ScenarioSearch* sc = s->scen;
    ASSERT_NE(sc, nullptr);
    sc->open_at_root = sc->count;
    WorkTimer t{};
    t.work = c.start;
    EXPECT_EQ(scenarios_run_sub_models(s, &t), 0);
    int slices = 0;
    double limits = 0;
    for (int k = 0; k < sc->slots; ++k) {
      if (!sc->sub[k]) continue;
      double limit = 0;
      ASSERT_EQ(QRXgetdblparam(QRXgetenv(reinterpret_cast<QRXmodel*>(sc->sub[k])), "QUOR_PAR_VTIMESOFTLIMIT", &limit), 0);
      if (limit >= 1e100) continue;
      ++slices;
      limits += limit - c.start;
    }
    EXPECT_EQ(slices, c.slices) << "threads " << c.threads << " start " << c.start;
    EXPECT_LE(limits, c.start * (1 + 1e-12)) << "threads " << c.threads;
    EXPECT_LE(t.work - c.start, c.start) << "threads " << c.threads;
    EXPECT_LE(sc->sub_work, c.start);
    EXPECT_EQ(sc->proven, c.slices);
    tree_free_mip_state(model()->Env, &s);
  }
}

// The step with its k-th allocation refused: 10001 or a finished step, and nothing
// left once the search and the model are gone.
class ScenSlotsBudget : public ScenSlots {
 protected:
  void SetUp() override {
    ASSERT_EQ(testalloc::budget_started_env(&budget_, &env_), 0);
  }
  void TearDown() override {
    ScenSlots::TearDown();
    EXPECT_EQ(budget_.live.load(), 0);
  }
  testalloc::Budget budget_;
};

TEST_F(ScenSlotsBudget, RefusedAllocationsInTheStepLeaveNothingBehind) {
  build(4);
  testalloc::spread_refusals(budget_, 20, 40, [&](long allowed, long* calls) {
    MipState* s = nullptr;
    int rc = tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr);
    if (rc == 0 && s && s->scen) {
      s->scen->open_at_root = s->scen->count;
      WorkTimer t{};
      t.work = 1e9;
      rc = testalloc::with_allowance(budget_, allowed, [&] { return scenarios_run_sub_models(s, &t); }, calls);
    }
    tree_free_mip_state(model()->Env, &s);
    // The pool's idle workers are the pool's, not the step's.
    thread_pool_shutdown(model()->Env, model_pool(model()), 1);
    return rc;
  });
}

}  // namespace
