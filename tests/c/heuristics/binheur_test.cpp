// The binary heuristic and the blind heuristic on small MIP states: the entry tests
// that end them at once, solutions they find (checked against the rows as built), the
// search's proof of infeasibility (node status 4, and through a solve Status 3), the
// safe value, and refused allocations.
#include <cmath>
#include <string>
#include <vector>

#include "dive_models.h"
#include "heur_fixture.h"
#include "heuristics/binheur.h"
#include "heuristics/blind.h"
#include "log_lines.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "runtime/timer.h"
#include "quorix_c.h"

namespace {

using heurtest::HeurTest;
using storetest::Model;

class FirstSolution : public HeurTest {
 protected:
  void fresh(const Model& m) {
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    model_data_ = m;
    setup(m);
  }
  // The incumbent, checked against the rows as built.
  void expect_incumbent_feasible() {
    ASSERT_GE(tree_solution_count(s_), 1);
    const double* x = tree_incumbent_vector(s_);
    ASSERT_NE(x, nullptr);
    divetest::expect_feasible(model_data_, x);
  }
  Model model_data_;
};

// Three pigeons, two holes: every pigeon in one hole, at most one pigeon per hole.
Model pigeons() {
  Model m{std::vector<double>(6, 1.0), std::vector<double>(6, 0), std::vector<double>(6, 1), "BBBBBB", {}};
  for (int p = 0; p < 3; ++p) {
    std::vector<double> a(6, 0);
    a[2 * p] = a[2 * p + 1] = 1;
    m.rows.push_back({a, '=', 1});
  }
  for (int h = 0; h < 2; ++h) {
    std::vector<double> a(6, 0);
    for (int p = 0; p < 3; ++p) a[2 * p + h] = 1;
    m.rows.push_back({a, '<', 1});
  }
  return m;
}

TEST_F(FirstSolution, BinaryHeuristicEntryTests) {
  struct Case {
    const char* name;
    Model m;
    int mode;
  };
  const std::vector<Case> cases = {
      {"general integer column", Model{{1, 1}, {0, 0}, {1, 3}, "BI", {{{1, 1}, '>', 1}}}, 3},
      {"continuous column", Model{{1, 1}, {0, 0}, {1, 3}, "BC", {{{1, 1}, '>', 1}}}, 3},
      {"mode 1, rows < 2 columns", storetest::small_model(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(c.m);
    WorkTimer work{};
    BinHeurTrace t{};
    double best = 0;
    ASSERT_EQ(binheur_heuristic(node_, nullptr, c.mode, &best, &work, &t), 0);
    EXPECT_EQ(t.skipped, 1);
    EXPECT_EQ(best, 1e100);
    EXPECT_EQ(work.work, 0.0);
  }
}

TEST_F(FirstSolution, BinaryHeuristicFindsFeasiblePoints) {
  for (const Model& m : {storetest::small_model(), divetest::dive_models()[0].model, divetest::dive_models()[2].model}) {
    for (int mode : {2, 3}) {
      fresh(m);
      BinHeurTrace t{};
      double best = 1;
      ASSERT_EQ(binheur_heuristic(node_, nullptr, mode, &best, nullptr, &t), 0);
      EXPECT_EQ(t.skipped, 0);
      EXPECT_EQ(t.proved_infeasible, 0);
      EXPECT_GE(t.submitted, 1);
      EXPECT_LT(best, 1e100);
      expect_incumbent_feasible();
    }
  }
}

TEST_F(FirstSolution, BoundsFixingEveryColumnSubmitTheFixedPoint) {
  // small_model with x1 = 1, x0 = x2 = x3 = 0 fixed: 6 <= 10, 1 <= 1 holds; objective -13.
  Model m = storetest::small_model();
  m.lb = {0, 1, 0, 0};
  m.ub = {0, 1, 0, 0};
  fresh(m);
  BinHeurTrace t{};
  double best = 0;
  ASSERT_EQ(binheur_heuristic(node_, nullptr, 3, &best, nullptr, &t), 0);
  EXPECT_EQ(t.submitted, 1);
  EXPECT_DOUBLE_EQ(best, -13.0);
}

TEST_F(FirstSolution, SearchProvesPigeonsInfeasible) {
  for (const Model& m : {pigeons(), divetest::odd_cycles_cover(2, 5)}) {
    fresh(m);
    BinHeurTrace t{};
    ASSERT_EQ(binheur_heuristic(node_, nullptr, 3, nullptr, nullptr, &t), 0);
    EXPECT_EQ(t.submitted, 0);
    EXPECT_EQ(t.proved_infeasible, 1);
    EXPECT_EQ(node_->status, NodeStatus::Infeasible);
  }
}

TEST_F(FirstSolution, SafeValues) {
  // r0: x0 + x1 <= 2 (max activity 2 - 2 = 0: not open), r1: x2 - x3 <= 0 (open).
  // x0, x1 lie only in r0: their safe value comes from the objective (1 for c <= 0).
  // x2 is asked 0 by r1, x3 (coefficient -1) is asked 1; x4 lies in an equality.
  Model m{{1, -1, 0, 0, 0},
          {0, 0, 0, 0, 0},
          {1, 1, 1, 1, 1},
          "BBBBB",
          {{{1, 1, 0, 0, 0}, '<', 2}, {{0, 0, 1, -1, 0}, '<', 0}, {{0, 0, 0, 0, 1}, '=', 1}}};
  fresh(m);
  BinaryPropagation bp{};
  ASSERT_EQ(binheur_build_propagation(&bp, node_, nullptr), 0);
  EXPECT_EQ(binheur_safe_value(&bp, 0), 0);
  EXPECT_EQ(binheur_safe_value(&bp, 1), 1);
  EXPECT_EQ(binheur_safe_value(&bp, 2), 0);
  EXPECT_EQ(binheur_safe_value(&bp, 3), 1);
  EXPECT_EQ(binheur_safe_value(&bp, 4), -1);
  // A decision and its undo restore the excesses.
  const std::vector<double> lo(bp.min_excess, bp.min_excess + 3), hi(bp.max_excess, bp.max_excess + 3);
  const int fixed0 = bp.fixed_count;  // x4 may come fixed by the domain's propagation
  binheur_decide(&bp, 2, 1);
  EXPECT_EQ(bp.level_count, 1);
  EXPECT_EQ(bp.column_state[3], 1);  // x2 = 1 forces x3 = 1 through r1
  binheur_undo_level(&bp);
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(bp.min_excess[i], lo[i]);
    EXPECT_DOUBLE_EQ(bp.max_excess[i], hi[i]);
  }
  EXPECT_EQ(bp.fixed_count, fixed0);
  binheur_free_propagation(menv(), &bp);
}

TEST_F(FirstSolution, BinaryHeuristicRefusedAllocations) {
  // An infeasible model: no solution enters the pool between attempts.
  fresh(pigeons());
  sampled_refusals([&] { return binheur_heuristic(node_, nullptr, 3, nullptr, nullptr, nullptr); }, 1);
}

TEST_F(FirstSolution, BlindVariantsThatEndAtOnce) {
  struct Case {
    const char* name;
    Model m;
    int variant;
  };
  // Equal magnitudes: every row's coefficients are +-1, so the spread is 1 < 2.
  Model equal{{1, 2, 1}, {0, 0, 0}, {4, 4, 4}, "III", {{{1, 1, -1}, '<', 3}, {{1, -1, 1}, '>', 1}}};
  const std::vector<Case> cases = {
      {"variant 4 on binaries", storetest::small_model(), 4},
      {"variant 2 on equal magnitudes", equal, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(c.m);
    BlindTrace t{};
    double best = 0;
    ASSERT_EQ(blind_heuristic(node_, nullptr, c.variant, &best, 1e12, nullptr, &t), 0);
    EXPECT_EQ(t.sweeps, 0);
    EXPECT_EQ(t.submip, 0);
    EXPECT_EQ(best, 1e100);
  }
}

TEST_F(FirstSolution, BlindFindsSolutionsInEveryVariant) {
  // Rows with unequal magnitudes over general integers: every variant sweeps.
  const Model m{{-3, -2, -4, 1},
                {0, 0, 0, 0},
                {5, 5, 5, 5},
                "IIII",
                {{{3, 2, 5, 1}, '<', 17}, {{1, 4, 1, -1}, '<', 9}, {{2, 1, 1, 1}, '>', 2}}};
  for (int v = 0; v <= 4; ++v) {
    SCOPED_TRACE(v);
    fresh(m);
    BlindTrace t{};
    double best = 1e100;
    ASSERT_EQ(blind_heuristic(node_, nullptr, v, &best, 1e12, nullptr, &t), 0);
    EXPECT_GE(t.sweeps, 1);
    EXPECT_EQ(t.submip, 1);
    ASSERT_LT(best, 1e100);
    expect_incumbent_feasible();
  }
}

TEST_F(FirstSolution, BlindParameterWithoutRelaxation) {
  const Model m{{-3, -2, -4, 1},
                {0, 0, 0, 0},
                {5, 5, 5, 5},
                "IIII",
                {{{3, 2, 5, 1}, '<', 17}, {{1, 4, 1, -1}, '<', 9}, {{2, 1, 1, 1}, '>', 2}}};
  for (int p : {0, 1}) {
    fresh(m);
    ASSERT_EQ(QRXsetintparam(qenv(), "QUOR_PAR_BLINDHEUR", p), 0);
    BlindTrace t{};
    ASSERT_EQ(blind_heuristic(node_, nullptr, 0, nullptr, 1e12, nullptr, &t), 0);
    EXPECT_EQ(t.sweeps, 0) << p;
  }
}

// The presolve probe at the root of a top-level search: fixing x0 at 0 fixes x1..x9
// through x_j <= x0 (more than three quarters of the columns after the first tenth of
// the list). With a + b + x0 = 1 and a = b on top, presolve sees that no integer point
// is left: the fixing counts as failed, and the second sweep (x0 first again) fails
// as well. Without those rows nothing is left to presolve and the sweep ends there.
// An incumbent, or a call that is not at the root, probes nothing: the first sweep then
// fails only at a and the second (a first) finds x0 = 1.
TEST_F(FirstSolution, BlindPresolveProbe) {
  auto chain = [](bool pair) {
    const int n = pair ? 12 : 10;
    Model m{std::vector<double>(n, 1.0), std::vector<double>(n, 0), std::vector<double>(n, 10), std::string(n, 'I'), {}};
    for (int j = 1; j < 10; ++j) {
      std::vector<double> a(n, 0);
      a[j] = 1, a[0] = -1;
      m.rows.push_back({a, '<', 0});
    }
    if (pair) {
      std::vector<double> sum(n, 0), diff(n, 0);
      sum[0] = sum[10] = sum[11] = 1;
      diff[10] = 1, diff[11] = -1;
      m.rows.push_back({sum, '=', 1});
      m.rows.push_back({diff, '=', 0});
    }
    return m;
  };
  struct Case {
    const char* name;
    bool pair;
    bool probe_off;  // an incumbent (objective 10) switches the probe off
    int probe, sweeps, submip;
  };
  const std::vector<Case> cases = {
      {"infeasible after the probe", true, false, 2, 2, 0},
      {"no model left", false, false, 3, 1, 1},
      {"incumbent: no probe", true, true, 0, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(chain(c.pair));
    if (c.probe_off) {
      std::vector<double> x(c.pair ? 12 : 10, 0.0);
      for (int j = 0; j < 10; ++j) x[j] = 1;  // objective 10, a = b = 0
      ASSERT_EQ(solutionset_install_incumbent(s_, nullptr, x.data(), 1, 0, 0, 0, 0, nullptr, nullptr), 0);
    }
    BlindTrace t{};
    double best = 1e100;
    ASSERT_EQ(blind_heuristic(node_, nullptr, 0, &best, 1e12, nullptr, &t), 0);
    EXPECT_EQ(t.probe, c.probe);
    EXPECT_EQ(t.sweeps, c.sweeps);
    EXPECT_EQ(t.submip, c.submip);
    if (c.submip) expect_incumbent_feasible();
  }
}

TEST_F(FirstSolution, BlindRefusedAllocations) {
  // No integer point (2 x0 + 2 x1 + 2 x2 = 7), which propagation alone does not see:
  // no solution enters the pool between attempts.
  const Model m{{1, 1, 1}, {0, 0, 0}, {5, 5, 5}, "III", {{{2, 2, 2}, '=', 7}, {{1, 1, 3}, '<', 13}}};
  fresh(m);
  sampled_refusals([&] { return blind_heuristic(node_, nullptr, 3, nullptr, 1e12, nullptr); }, 7);
}

// Through a solve: QUOR_PAR_BINHEUR 3 proves the model infeasible before the first
// relaxation, with presolve off.
TEST(BinHeurSolve, InfeasiblePureBinaryEndsInfeasible) {
  const Model cyc = divetest::odd_cycles_cover(3, 5);
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  const int n = static_cast<int>(cyc.obj.size());
  QRXmodel* model = nullptr;
  std::string types = cyc.types;
  std::vector<double> obj = cyc.obj;
  ASSERT_EQ(QRXnewmodel(env, &model, "cyc", n, obj.data(), nullptr, nullptr, types.data(), nullptr), 0);
  for (const auto& r : cyc.rows) {
    std::vector<int> ind;
    std::vector<double> val;
    for (int j = 0; j < n; ++j)
      if (r.a[j] != 0) ind.push_back(j), val.push_back(r.a[j]);
    ASSERT_EQ(QRXaddconstr(model, static_cast<int>(ind.size()), ind.data(), val.data(), r.sense, r.rhs, nullptr), 0);
  }
  QRXenv* me = QRXgetenv(model);
  ASSERT_EQ(QRXsetintparam(me, "Presolve", 0), 0);
  ASSERT_EQ(QRXsetintparam(me, "QUOR_PAR_BINHEUR", 3), 0);
  ASSERT_EQ(QRXoptimize(model), 0);
  int status = 0;
  double nodes = -1;
  ASSERT_EQ(QRXgetintattr(model, "Status", &status), 0);
  ASSERT_EQ(QRXgetdblattr(model, "NodeCount", &nodes), 0);
  EXPECT_EQ(status, QRX_INFEASIBLE);
  EXPECT_EQ(nodes, 0.0);
  QRXfreemodel(model);
  QRXfreeenv(env);
}

}  // namespace
