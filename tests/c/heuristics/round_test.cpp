// Fix-and-propagate completion and rounding: the completion target, fixings that fail
// both ways (at once, in the middle and twice), narrowing a column to a value, and the
// rounding choices on small hand-worked points.
#include <algorithm>
#include <cmath>
#include <vector>

#include "heur_fixture.h"
#include "mip/heursource.h"
#include "heuristics/improve.h"
#include "presolve/propset.h"
#include "heuristics/round.h"
#include "mip/solutionset.h"

namespace {

using heurtest::HeurTest;
using storetest::Model;

TEST(CompletionTarget, Table) {
  struct Case {
    int n, F;
    double b, f, target;
  };
  const Case cases[] = {
      {100, 0, 0.8, 0, 80},   // the fraction decides
      {12, 0, 0.8, 0, 5},     // max(F + 5, n - 10) = 5 caps 9.6
      {100, 10, 0.5, 0, 55},  // F counts in full, half the rest
      {100, 10, 0.5, 60, 60}, // the minimum wins
      {1000, 0, 1.0, 0, 990}, // at least ten columns stay free
  };
  for (const Case& c : cases) EXPECT_EQ(round_completion_target(c.n, c.F, c.b, c.f), c.target) << c.n;
}

// x general integer in [0, 2] whose every value is infeasible unless z = 1, hidden from
// single-row propagation:
//   r1: y1 + y2 = 1;  r2: x + 2 y1 <= 2;  r3: x + 2 y2 <= 2;  r4: x + y1 + y2 + 2 z >= 2.
// x >= 1 forces y1 = 0, y2 = 1, then x <= 0; x <= 0 forces y1 + y2 + 2z >= 2, so z = 1.
// With escape false, z is left out of r4 and x has no feasible value at all.
Model hidden_model(bool escape) {
  // Columns: x, y1, y2, z, w (w: a free binary the sub-MIP minimises).
  return Model{{0, 1, 2, 0, -1},
               {0, 0, 0, 0, 0},
               {2, 1, 1, 1, 1},
               "IBBBB",
               {{{0, 1, 1, 0, 0}, '=', 1},
                {{1, 2, 0, 0, 0}, '<', 2},
                {{1, 0, 2, 0, 0}, '<', 2},
                {{1, 1, 1, escape ? 2.0 : 0.0, 0}, '>', 2}}};
}

class Completion : public HeurTest {};

TEST_F(Completion, FirstFixingInfeasibleBothWaysEndsWithoutSubmip) {
  setup(hidden_model(false));
  int cols[] = {0, 3};
  double vals[] = {1, 0};
  double best = 0, extra = 0;
  int status = 0;
  ASSERT_EQ(round_fix_and_complete(kHeurFixLpPoint, node_, nullptr, 2, cols, nullptr, vals, 0, 0.8, 1e9, 0, 1, &best,
                                   &status, &extra, nullptr),
            0);
  EXPECT_EQ(status, kCompleteInfeasible);
  EXPECT_EQ(best, 1e100);
  EXPECT_EQ(extra, -1);  // no sub-MIP
  EXPECT_EQ(tree_solution_count(s_), 0);
}

TEST_F(Completion, FailedMiddleFixingMovesFirstAndTheLoopRestartsOnce) {
  setup(hidden_model(true));
  // z = 0 first leaves x without a value: x = 1 fails; moved first, x = 1 fails up but
  // its opposite branch x <= 0 holds (z becomes 1), and the sub-MIP finishes the box.
  int cols[] = {3, 0};
  double vals[] = {0, 1};
  double best = 0, extra = 0;
  int status = 0;
  ASSERT_EQ(round_fix_and_complete(kHeurFixLpPoint, node_, nullptr, 2, cols, nullptr, vals, 0, 1.0, 1e9, -1, 1, &best,
                                   &status, &extra, nullptr),
            0);
  EXPECT_EQ(cols[0], 0);
  EXPECT_EQ(cols[1], 3);
  EXPECT_EQ(vals[0], 1);
  EXPECT_NE(status, kCompleteInfeasible);
  // x = 0, z = 1, y2 = 0 (cost 2), y1 = 1 (cost 1), w = 1 (cost -1): objective 0.
  ASSERT_EQ(tree_solution_count(s_), 1);
  EXPECT_NEAR(tree_incumbent_objective(s_), 0.0, 1e-9);
  EXPECT_NEAR(best, 0.0, 1e-9);
}

TEST_F(Completion, SecondFailureIsInfeasible) {
  // Two copies of the structure side by side: x' (columns 5..8) has no escape.
  Model a = hidden_model(true), b = hidden_model(false);
  Model m;
  for (const Model* p : {&a, &b}) {
    m.obj.insert(m.obj.end(), p->obj.begin(), p->obj.begin() + 4);
    m.lb.insert(m.lb.end(), p->lb.begin(), p->lb.begin() + 4);
    m.ub.insert(m.ub.end(), p->ub.begin(), p->ub.begin() + 4);
    m.types += p->types.substr(0, 4);
  }
  for (const auto& r : a.rows) {
    std::vector<double> row(r.a.begin(), r.a.begin() + 4);
    row.resize(8, 0.0);
    m.rows.push_back({row, r.sense, r.rhs});
  }
  for (const auto& r : b.rows) {
    std::vector<double> row(4, 0.0);
    row.insert(row.end(), r.a.begin(), r.a.begin() + 4);
    m.rows.push_back({row, r.sense, r.rhs});
  }
  setup(m);
  int cols[] = {3, 0, 4};
  double vals[] = {0, 1, 1};
  double best = 0, extra = 0;
  int status = 0;
  ASSERT_EQ(round_fix_and_complete(kHeurFixLpPoint, node_, nullptr, 3, cols, nullptr, vals, 0, 1.0, 1e9, -1, 1, &best,
                                   &status, &extra, nullptr),
            0);
  EXPECT_EQ(status, kCompleteInfeasible);
  EXPECT_EQ(extra, -1);
  EXPECT_EQ(tree_solution_count(s_), 0);
}

// round_narrow_to_value on x in [0, 10] at 4: fixed at 4, or at 3 when 4 is infeasible
// (x <= 3 + 7b and x >= 5b: b = 1 as soon as x >= 4, and then x >= 5).
TEST_F(Completion, NarrowToValue) {
  for (bool four_infeasible : {false, true}) {
    SCOPED_TRACE(four_infeasible);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    if (s_) tree_free_mip_state(menv(), &s_);
    Model m{{0, 0}, {0, 0}, {10, 1}, "IB", {}};
    if (four_infeasible) m.rows = {{{1, -7}, '<', 3}, {{1, -5}, '>', 0}};
    load(m);
    const int nm = 2 + static_cast<int>(m.rows.size());
    std::vector<double> lb(nm, 0.0), ub(nm, 1e100);
    ub[0] = 10;
    ub[1] = 1;
    PropagationSet* e = nullptr;
    ASSERT_EQ(propset_create(menv(), nullptr, model(), lb.data(), ub.data(), 1, 2, 0, 0, 0, 0, &e, nullptr), 0);
    EXPECT_EQ(round_narrow_to_value(e, 0, nullptr, 4.0), 0);
    const double want = four_infeasible ? 3 : 4;
    EXPECT_EQ(e->lb[0], want);
    EXPECT_EQ(e->ub[0], want);
    EXPECT_EQ(e->infeasible, 0);
    propset_free(menv(), &e);
  }
}

// ---- Rounding on trial points ----

class Rounding : public HeurTest {
 protected:
  void SetUp() override { HeurTest::SetUp(); }
  void TearDown() override {
    if (built_) improve_model_free(&im_);
    HeurTest::TearDown();
  }
  // A trial point over model m at x with global bounds glb, gub.
  void point(const Model& m, const std::vector<double>& x) {
    load(m);
    ASSERT_EQ(improve_model_build(model(), &im_), 0);
    built_ = true;
    const int n = static_cast<int>(x.size()), rows = static_cast<int>(m.rows.size());
    p_ = x;
    for (const auto& r : m.rows) {
      double act = 0;
      for (int j = 0; j < n; ++j) act += r.a[static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(j)];
      // Slacks read '>' rows turned, so a satisfied row has slack >= 0.
      p_.push_back(r.sense == '>' ? act - r.rhs : r.rhs - act);
    }
    (void)rows;
    glb_ = m.lb;
    gub_ = m.ub;
    types_ = m.types;
    rp_ = RoundPoint{&im_, glb_.data(), gub_.data(), types_.data(), nullptr, 1e-6, 1e-5, p_.data(), 0.0};
  }
  ImproveModel im_{};
  bool built_ = false;
  std::vector<double> p_, glb_, gub_;
  std::string types_;
  RoundPoint rp_{};
};

TEST_F(Rounding, DirectionTable) {
  struct Case {
    const char* why;
    double cost;
    double y_fixed;  // y's global bounds [y, y]
    double expect;   // x afterwards
  };
  // x integer at 2.5 with x + y <= 3.
  const Case cases[] = {
      {"up would leave slack -0.5: down", 0.0, 0.5, 2.0},
      {"both safe, positive cost: down", 1.0, 0.0, 2.0},
      {"both safe, zero cost: up", 0.0, 0.0, 3.0},
      {"both safe, negative cost: up", -1.0, 0.0, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (built_) improve_model_free(&im_), built_ = false;
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    point(Model{{c.cost, 0}, {0, c.y_fixed}, {10, c.y_fixed}, "IC", {{{1, 1}, '<', 3}}}, {2.5, c.y_fixed});
    int ok = 0;
    round_choose_direction(&rp_, 0, 3.0, 2.0, &ok, nullptr);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(p_[0], c.expect);
    EXPECT_NEAR(p_[2], 3 - c.expect - c.y_fixed, 1e-12);
    EXPECT_NEAR(rp_.obj, c.cost * (c.expect - 2.5), 1e-12);
  }
}

TEST_F(Rounding, LockedSos1MembersGiveNoPoint) {
  Model m{{1, 1, 1}, {0, 0, 0}, {1, 1, 1}, "CCC", {}};
  point(m, {0.5, 0.5, 0});
  int types[] = {1}, beg[] = {0}, ind[] = {0, 1, 2};
  double w[] = {1, 2, 3};
  // The SOS joins the model after the views; rebuild them.
  improve_model_free(&im_);
  ASSERT_EQ(QRXaddsos(model_, 1, 3, types, beg, ind, w), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(improve_model_build(model(), &im_), 0);
  int locked[] = {1, 1, 0};
  int ok = 1;
  rp_.locked = locked;
  round_lp_point(&rp_, nullptr, 0, &ok, nullptr);
  EXPECT_EQ(ok, 0);
  // Unlocked, the member with the most counts goes to zero and the point comes out.
  p_ = {0.5, 0.5, 0};
  rp_.p = p_.data();
  rp_.locked = nullptr;
  round_lp_point(&rp_, nullptr, 0, &ok, nullptr);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ((p_[0] == 0) + (p_[1] == 0), 1);
}

class RoundingAtNode : public HeurTest {};

TEST_F(RoundingAtNode, IntegralPointSubmitsItselfAndFractionalOnesRound) {
  // min x0 + x1 - x2, x0 + x1 + x2 <= 2, x0 + x1 >= 1, binaries.
  setup(Model{{1, 1, -1}, {0, 0, 0}, {1, 1, 1}, "BBB", {{{1, 1, 1}, '<', 2}, {{1, 1, 0}, '>', 1}}});
  set_result({1, 0, 1}, {}, 0.0);
  double best = 0;
  ASSERT_EQ(round_lp_solution(node_, nullptr, &best, 0, nullptr), 0);
  EXPECT_EQ(best, 0.0);
  ASSERT_EQ(tree_solution_count(s_), 1);
  // A worse point is not submitted; a fractional one rounds row-safely (x1 up would
  // break row 0 with x0 at 1? no: x0 0.5 rounds down by its cost, x1 1 stays).
  set_result({0.5, 0.5, 1}, {}, 0.0);
  ASSERT_EQ(round_and_repair(node_, nullptr, 0, &best, nullptr, 1e100), 0);
  EXPECT_EQ(best, 1e100);  // nearest integers (1, 1, 1) break row 0
  ASSERT_EQ(round_lp_solution(node_, nullptr, &best, 0, nullptr), 0);
  EXPECT_EQ(best, 1e100);  // rounds to an objective no better than the incumbent
  EXPECT_EQ(tree_solution_count(s_), 1);
}

// min y - 3x with x - y <= 0 (y continuous in [0, 10] first, x binary) at the point
// x = y = 0.6 (objective -1.2): x rounds to 1 and breaks the row by 0.4. With the
// repair flag the row's first entry, y, moves up by 0.4 and (y, x) = (1, 1) with
// objective -2 is submitted; without it nothing is. Under a cutoff of -2.5 the repaired
// point would not beat it: nothing either.
TEST_F(RoundingAtNode, RepairMovesTheRowsOwnColumns) {
  struct Case {
    int repair;
    double cutoff;
    double best;
  };
  const Case cases[] = {{1, QRX_INFINITY, -2.0}, {0, QRX_INFINITY, 1e100}, {1, -2.5, 1e100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.repair << " " << c.cutoff);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    ASSERT_EQ(QRXsetdblparam(env_, "Cutoff", c.cutoff), 0);
    // y stays continuous, so rounding leaves it at 0.6 (the type detection would make it
    // integral).
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLIEDINT", 0), 0);
    setup(Model{{1, -3}, {0, 0}, {10, 1}, "CB", {{{-1, 1}, '<', 0}}});
    set_result({0.6, 0.6}, {}, -1.2);
    double best = 0;
    ASSERT_EQ(round_and_repair(node_, nullptr, c.repair, &best, nullptr, 1e100), 0);
    EXPECT_NEAR(best, c.best, 1e-9);
    EXPECT_EQ(tree_solution_count(s_), c.best < 1e100 ? 1 : 0);
    if (c.best < 1e100) {
      EXPECT_NEAR(tree_incumbent_vector(s_)[0], 1.0, 1e-9);
      EXPECT_NEAR(tree_incumbent_vector(s_)[1], 1.0, 1e-9);
    }
  }
  ASSERT_EQ(QRXsetdblparam(env_, "Cutoff", QRX_INFINITY), 0);
}

}  // namespace

namespace {

// Memory refused at points spread over a completion that ends in a sub-MIP: 10001 or a
// normal end, and nothing left allocated once the state is gone.
class CompletionMemory : public HeurTest {
 protected:
  int complete() {
    int cols[] = {3, 0};
    double vals[] = {0, 1};
    double best = 0;
    int status = 0;
    return round_fix_and_complete(kHeurFixLpPoint, node_, nullptr, 2, cols, nullptr, vals, 0, 1.0, 1e9, -1, 1, &best,
                                  &status, nullptr, nullptr);
  }
  void drop() {
    tree_free_mip_state(menv(), &s_);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
};

TEST_F(CompletionMemory, RefusalsEndWith10001AndLeakNothing) {
  const long live = budget_.live.load();
  setup(hidden_model(true));
  long calls = budget_.calls.load();
  ASSERT_EQ(complete(), 0);
  const long total = budget_.calls.load() - calls;
  ASSERT_EQ(tree_solution_count(s_), 1);
  drop();
  ASSERT_EQ(budget_.live.load(), live);
  ASSERT_GT(total, 20);
  int failed = 0;
  const long stride = std::max(1L, total / 120);
  for (long k = 0; k < total; k += (k < 30 ? 1 : stride)) {
    setup(hidden_model(true));
    budget_.allowed = k;
    const int rc = complete();
    budget_.allowed = -1;
    EXPECT_TRUE(rc == 0 || rc == 10001) << "k=" << k << " rc=" << rc;
    failed += rc == 10001;
    drop();
    ASSERT_EQ(budget_.live.load(), live) << "k=" << k;
  }
  EXPECT_GT(failed, 0);
}

}  // namespace
