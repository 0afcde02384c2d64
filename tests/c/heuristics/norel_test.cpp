// NoRel: its pools (order, capacity, de-duplication, one slot under LazyConstraints),
// the job factors, the fix count, the strategy rule, the dual bound from any
// multipliers, the elastic sub-model, and whole solves: the lines before the root
// relaxation, the optimum, the proceed flag, two threaded runs that agree, and
// refused memory that ends the run with 10001 and leaks nothing.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "heur_fixture.h"
#include "heuristics/norel.h"
#include "heuristics/norel_job.h"
#include "mip/heursource.h"
#include "mip/tree.h"
#include "model/lifecycle.h"
#include "model/lpchgquad.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/timer.h"
#include "scratch_files.h"

namespace {

using heurtest::HeurTest;
using storetest::Model;

// max 5a + 4b + 3c + 2d, 3a + 3b + 3c + 2d <= 7, binary: optimum 9 (a, b), found by
// listing the six feasible pairs.
Model knapsack() {
  return Model{{5, 4, 3, 2}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", {{{3, 3, 3, 2}, '<', 7}}, QRX_MAXIMIZE};
}

class NoRelPools : public HeurTest {
 protected:
  void TearDown() override {
    norel_pool_clear(menv(), &pool_);
    HeurTest::TearDown();
  }
  NoRelPool pool_{};
};

TEST_F(NoRelPools, OrderCapacityAndSameEntries) {
  // min of the stored objective -5a - 4b - 3c - 2d over points of the knapsack.
  setup(knapsack());
  norel_pool_init(&pool_);
  const std::vector<std::vector<double>> pts = {
      {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {1, 1, 0, 0}, {1, 0, 0, 1}};
  // Objectives 0, -5, -4, -3, -2, -9, -7: the five best are kept in ascending order.
  for (const auto& x : pts) ASSERT_EQ(norel_pool_add(s_, 2, 0, &pool_, 1, x.data(), nullptr, nullptr), 0);
  ASSERT_EQ(pool_.count, 5);
  const double want[] = {-9, -7, -5, -4, -3};
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(pool_.values[k], want[k], 1e-12) << k;
  // A full pool ignores an entry that would land past its last slot.
  const std::vector<double> worse = {0, 0, 0, 0};
  ASSERT_EQ(norel_pool_add(s_, 2, 1, &pool_, 1, worse.data(), nullptr, nullptr), 0);
  EXPECT_NEAR(pool_.values[4], -3, 1e-12);
  EXPECT_EQ(pool_.changed_at, 0);
  // The same solution (hash and value) is not added twice.
  norel_pool_clear(menv(), &pool_);
  ASSERT_EQ(norel_pool_add(s_, 2, 2, &pool_, 1, pts[1].data(), nullptr, nullptr), 0);
  ASSERT_EQ(norel_pool_add(s_, 2, 3, &pool_, 1, pts[1].data(), nullptr, nullptr), 0);
  EXPECT_EQ(pool_.count, 1);
  EXPECT_EQ(pool_.changed_at, 2);
}

TEST_F(NoRelPools, PhaseOneRanksByViolationAndLazyKeepsOne) {
  // x + y + z <= 1 and x - y = 0 over binaries.
  setup(Model{{1, 1, 1}, {0, 0, 0}, {1, 1, 1}, "BBB", {{{1, 1, 1}, '<', 1}, {{1, -1, 0}, '=', 0}}});
  const std::vector<double> a = {1, 1, 1}, b = {1, 0, 1}, c = {0, 0, 1};
  double v = 0;
  ASSERT_EQ(norel_violation(s_, a.data(), &v), 0);
  EXPECT_NEAR(v, 2, 1e-12);
  ASSERT_EQ(norel_violation(s_, b.data(), &v), 0);
  EXPECT_NEAR(v, 1 + 1, 1e-12);
  ASSERT_EQ(norel_violation(s_, c.data(), &v), 0);
  EXPECT_NEAR(v, 0, 1e-12);
  norel_pool_init(&pool_);
  ASSERT_EQ(norel_pool_add(s_, 1, 0, &pool_, 1, a.data(), nullptr, nullptr), 0);
  ASSERT_EQ(norel_pool_add(s_, 1, 0, &pool_, 1, b.data(), nullptr, nullptr), 0);
  EXPECT_EQ(pool_.count, 2);
  norel_pool_clear(menv(), &pool_);
  // Under LazyConstraints every pool holds one entry: the best seen.
  ASSERT_EQ(QRXsetintparam(qenv(), "LazyConstraints", 1), 0);
  for (const auto* x : {&a, &b}) ASSERT_EQ(norel_pool_add(s_, 1, 0, &pool_, 1, x->data(), nullptr, nullptr), 0);
  EXPECT_EQ(pool_.count, 1);
  EXPECT_NEAR(pool_.values[0], 2, 1e-12);
}

TEST(NoRelUnits, JobFactors) {
  struct Case {
    int status, improved, presolved;
    double factor;
  };
  const Case cases[] = {{2, 0, 0, 0.9},  {2, 1, 1, 1.0},  {2, 1, 0, 0.8},  {6, 0, 0, 0.9},  {8, 0, 0, 0.95},
                        {8, 1, 0, 0.98}, {16, 0, 0, 1.2}, {9, 0, 0, 1.2},  {16, 1, 0, 1.02}, {3, 0, 0, 0.9},
                        {4, 1, 0, 1.0},  {11, 0, 0, 1.02}, {11, 1, 0, 1.0}};
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(norel_job_factor(c.status, c.improved, c.presolved), c.factor) << c.status << " " << c.improved;
}

TEST(NoRelUnits, FixCount) {
  // At most ten listed columns are all fixed; past that the fraction, at least ten.
  struct Case {
    int L;
    double f;
    int k;
  };
  const Case cases[] = {{0, 0.9, 0}, {7, 1e-6, 7}, {10, 0.5, 10}, {11, 0.5, 10}, {100, 0.9, 90}, {101, 0.25, 25}};
  for (const Case& c : cases) EXPECT_EQ(norel_fix_count(c.L, c.f), c.k) << c.L;
}

TEST(NoRelUnits, StrategyRule) {
  int enabled[6] = {1, 0, 1, 0, 1, 0};
  double spent[6] = {0}, imp[6] = {0}, runs[6] = {0}, score[6];
  int fresh = 0;
  // Never-run enabled strategies go first, lowest number first.
  EXPECT_EQ(norel_choose_strategy(enabled, spent, imp, runs, score, &fresh), 0);
  EXPECT_EQ(fresh, 1);
  runs[0] = 1;
  spent[0] = 4;
  EXPECT_EQ(norel_choose_strategy(enabled, spent, imp, runs, score, &fresh), 2);
  // Both ran: N = 8; strategy 2 with one improvement per 4 units wins over 0 with none.
  runs[2] = 1;
  spent[2] = 4;
  imp[2] = 1;
  EXPECT_EQ(norel_choose_strategy(enabled, spent, imp, runs, score, &fresh), 2);
  EXPECT_EQ(fresh, 0);
  EXPECT_NEAR(score[2], 0.25 + std::sqrt(2 * std::log(8.0) / 4), 1e-12);
  EXPECT_EQ(score[4], 1e100);
  // Equal scores: the lower number.
  imp[2] = 0;
  EXPECT_EQ(norel_choose_strategy(enabled, spent, imp, runs, score, &fresh), 0);
}

class NoRelBound : public HeurTest {};

TEST_F(NoRelBound, AnyMultipliersStayBelowTheLpOptimum) {
  // min -x - y, x + 2y <= 4, 3x + y <= 6, 0 <= x, y <= 10: LP optimum at (1.6, 1.2),
  // value -2.8, duals (-0.4, -0.2) (c = A'y at the vertex).
  setup(Model{{-1, -1}, {0, 0}, {10, 10}, "CC", {{{1, 2}, '<', 4}, {{3, 1}, '<', 6}}});
  const ModelData* d = model()->Data;
  const double lp_opt = -2.8;
  const std::vector<std::vector<double>> ys = {
      {-0.4, -0.2}, {0, 0}, {-1, 0}, {-0.5, -0.3}, {0.7, -0.2}, {-0.41, -0.19}};
  for (const auto& y : ys) {
    const double L = norel_dual_bound(d, d->Lb, d->Ub, y.data());
    EXPECT_LE(L, lp_opt + 1e-12) << y[0] << " " << y[1];
  }
  EXPECT_NEAR(norel_dual_bound(d, d->Lb, d->Ub, ys[0].data()), lp_opt, 1e-12);
  // A perturbed run's multipliers that price x at a profit it cannot reach in the box
  // still give a valid, lower bound; an infinite bound that the price needs gives none.
  std::vector<double> ub = {1e30, 10};
  EXPECT_EQ(norel_dual_bound(d, d->Lb, ub.data(), ys[1].data()), -1e100);
}

TEST_F(NoRelBound, ElasticSubModel) {
  // x + y <= 1 violated by (1, 1): one slack column of cost 1; crossing bounds: none.
  setup(Model{{1, 1}, {0, 0}, {1, 1}, "BB", {{{1, 1}, '<', 1}, {{1, -1}, '=', 0}}});
  const std::vector<double> ref = {1, 1}, lb = {0, 0}, ub = {1, 1};
  SolverModel* sub = nullptr;
  double work = 0;
  int mapped = 0;
  std::vector<int> map(2);
  ASSERT_EQ(norel_build_submodel(model(), s_->col_types, ref.data(), &sub, &mapped, map.data(), lb.data(), ub.data(),
                                 &work),
            0);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(mapped, 2);
  EXPECT_EQ(sub->Data->NumVars, 3);
  EXPECT_EQ(sub->Data->Obj[2], 1.0);
  model_free(&sub);
  const std::vector<double> lb2 = {0, 1}, ub2 = {1, 0};
  ASSERT_EQ(norel_build_submodel(model(), s_->col_types, ref.data(), &sub, &mapped, map.data(), lb2.data(),
                                 ub2.data(), &work),
            0);
  EXPECT_EQ(sub, nullptr);
}

// Value of row r of a sub-model (its stored, '<'-read form) at x over its columns.
double row_activity(const SolverModel* sub, int r, const std::vector<double>& x) {
  const ModelData* d = sub->Data;
  double a = 0;
  for (int j = 0; j < d->NumVars; ++j)
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p)
      if (d->RowIndex[p] == r) a += d->ColValue[p] * x[static_cast<std::size_t>(j)];
  return a;
}

TEST_F(NoRelBound, ElasticSubModelDropsFixedColumnsAndStrengthensRows) {
  // 3a + 3b + 2c <= 4 over binaries with c fixed at 0 (left out): a + b over {0, 1}
  // can reach 1 at most, so the row held at (0, 0) is strengthened and cuts off the
  // fractional point (2/3, 2/3) that the row as given admits, but keeps (1, 0) and
  // (0, 1). a + d = 1 broken at the reference takes a slack; nothing is fixed there.
  setup(Model{{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB",
              {{{3, 3, 2, 0}, '<', 4}, {{1, 0, 0, 1}, '=', 1}}});
  const std::vector<double> ref = {0, 0, 0, 0}, lb = {0, 0, 0, 0}, ub = {1, 1, 0, 1};
  SolverModel* sub = nullptr;
  double work = 0;
  int mapped = 0;
  std::vector<int> map(4);
  ASSERT_EQ(norel_build_submodel(model(), s_->col_types, ref.data(), &sub, &mapped, map.data(), lb.data(), ub.data(),
                                 &work),
            0);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(mapped, 3);
  EXPECT_EQ(map, (std::vector<int>{0, 1, -1, 2}));
  // The three kept columns and the equation's slack.
  ASSERT_EQ(sub->Data->NumVars, 4);
  ASSERT_EQ(sub->Data->NumConstrs, 2);
  const double rhs = sub->Data->Rhs[0];
  EXPECT_GT(row_activity(sub, 0, {2.0 / 3, 2.0 / 3, 0, 0}), rhs + 1e-9);
  for (const auto& x : {std::vector<double>{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}})
    EXPECT_LE(row_activity(sub, 0, x), rhs + 1e-9);
  EXPECT_EQ(sub->Data->Obj[3], 1.0);
  model_free(&sub);
}

TEST_F(NoRelBound, ElasticSubModelRefusesAnEmptiedRowThatCannotHold) {
  // c <= 0.5 holds at the reference c = 0, but the box fixes c at 1: the row is left
  // with no entry and no slack, and no sub-model can meet it.
  setup(Model{{0, 0}, {0, 0}, {1, 1}, "BB", {{{0, 1}, '<', 0.5}, {{1, 0}, '<', 1}}});
  const std::vector<double> ref = {0, 0}, lb = {0, 1}, ub = {1, 1};
  SolverModel* sub = nullptr;
  double work = 0;
  int mapped = -1;
  std::vector<int> map(2);
  ASSERT_EQ(norel_build_submodel(model(), s_->col_types, ref.data(), &sub, &mapped, map.data(), lb.data(), ub.data(),
                                 &work),
            0);
  EXPECT_EQ(sub, nullptr);
  EXPECT_EQ(mapped, 0);
}

TEST_F(NoRelBound, ElasticSubModelKeepsQuadraticRows) {
  // x0 + x1 <= 3 with x0^2 + x1^2 <= 2 (quadratic constraint) and x0 x1 >= 1 (bilinear
  // row), all in [0, 2]. At (2, 0) the linear row holds, the other two are broken: each
  // gets a slack column of cost 1. The copy's optimum is 0 at (1, 1), where both hold
  // with equality (by hand: x0^2 + x1^2 >= 2 x0 x1 >= 2).
  load(Model{{0, 0}, {0, 0}, {2, 2}, "CC", {{{1, 1}, '<', 3}}});
  auto* sm = model();
  int q[] = {0, 1};
  double v[] = {1, 1};
  ASSERT_EQ(QRXaddqconstr(model_, 0, nullptr, nullptr, 2, q, q, v, '<', 2.0, nullptr), 0);
  ASSERT_EQ(lpchg_add_qconstr_core(sm->Env, sm, 0, nullptr, nullptr, 0, 1, '>', 1.0, 1.0, nullptr, 0), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(tree_setup_mip_state(sm, nullptr, 0, 0, &s_, nullptr), 0);
  const std::vector<double> ref = {2, 0}, lb = {0, 0}, ub = {2, 2};
  SolverModel* sub = nullptr;
  double work = 0;
  int mapped = 0;
  std::vector<int> map(2);
  ASSERT_EQ(norel_build_submodel(sm, s_->col_types, ref.data(), &sub, &mapped, map.data(), lb.data(), ub.data(),
                                 &work),
            0);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->Data->NumVars, 4);
  EXPECT_EQ(sub->Data->NumQConstrs, 1);
  EXPECT_EQ(sub->Data->NumBilinear, 1);
  auto* qm = reinterpret_cast<QRXmodel*>(sub);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(qm), "NonConvex", 2), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(qm), "OutputFlag", 0), 0);
  ASSERT_EQ(QRXoptimize(qm), 0) << QRXgeterrormsg(QRXgetenv(qm));
  double obj = 1;
  ASSERT_EQ(QRXgetdblattr(qm, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, 0, 1e-6);
  std::vector<double> x(2);
  ASSERT_EQ(QRXgetdblattrarray(qm, "X", 0, 2, x.data()), 0);
  EXPECT_NEAR(x[0], 1, 1e-3);
  EXPECT_NEAR(x[1], 1, 1e-3);
  model_free(&sub);
  // x1 fixed at 1 leaves x0^2 <= 1 (broken at x0 = 2: a slack) and the product as the
  // linear row x0 >= 1: only x0 and the slack remain, and the optimum 0 is at x0 = 1.
  const std::vector<double> ref2 = {2, 1}, lb2 = {0, 1}, ub2 = {2, 1};
  ASSERT_EQ(norel_build_submodel(sm, s_->col_types, ref2.data(), &sub, &mapped, map.data(), lb2.data(), ub2.data(),
                                 &work),
            0);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(mapped, 1);
  EXPECT_EQ(map[1], -1);
  EXPECT_EQ(sub->Data->NumVars, 2);
  EXPECT_EQ(sub->Data->NumQConstrs, 1);
  EXPECT_EQ(sub->Data->NumBilinear, 0);
  qm = reinterpret_cast<QRXmodel*>(sub);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(qm), "OutputFlag", 0), 0);
  ASSERT_EQ(QRXoptimize(qm), 0) << QRXgeterrormsg(QRXgetenv(qm));
  ASSERT_EQ(QRXgetdblattr(qm, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, 0, 1e-6);
  ASSERT_EQ(QRXgetdblattrarray(qm, "X", 0, 1, x.data()), 0);
  EXPECT_NEAR(x[0], 1, 1e-4);
  model_free(&sub);
}

// Whole solves through the public interface.
class NoRelOptimize : public storetest::StoreTest {
 protected:
  std::string optimize(const std::string& tag) {
    const std::string path = ::testing::TempDir() + "norel_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + tag + ".log";
    std::remove(path.c_str());
    QRXenv* e = qenv();
    EXPECT_EQ(QRXsetintparam(e, "LogToConsole", 0), 0);
    EXPECT_EQ(QRXsetintparam(e, "OutputFlag", 1), 0);
    EXPECT_EQ(QRXsetstrparam(e, "LogFile", path.c_str()), 0);
    EXPECT_EQ(QRXoptimize(model_), 0);
    QRXsetstrparam(e, "LogFile", "");
    std::string log = testfiles::read_text(path);
    std::remove(path.c_str());
    return log;
  }
  double dbl(const char* name) {
    double v = 0;
    EXPECT_EQ(QRXgetdblattr(model_, name, &v), 0);
    return v;
  }
};

TEST_F(NoRelOptimize, RunsBeforeTheRootRelaxation) {
  load(knapsack());
  ASSERT_EQ(QRXsetintparam(qenv(), "Presolve", 0), 0);
  ASSERT_EQ(QRXsetdblparam(qenv(), "NoRelHeurWork", 0.001), 0);
  const std::string log = optimize("");
  const auto start = log.find("Starting NoRel heuristic\n");
  ASSERT_NE(start, std::string::npos) << log;
  const auto root = log.find("Root relaxation");
  if (root != std::string::npos) {
    EXPECT_LT(start, root) << log;
  }
  EXPECT_NEAR(dbl("ObjVal"), 9, 1e-9);
}

TEST_F(NoRelOptimize, OffByDefault) {
  load(knapsack());
  ASSERT_EQ(QRXsetintparam(qenv(), "Presolve", 0), 0);
  const std::string log = optimize("");
  EXPECT_EQ(log.find("NoRel"), std::string::npos) << log;
  EXPECT_NEAR(dbl("ObjVal"), 9, 1e-9);
}

int proceed_at_mip(QRXmodel* model, void*, int where, void* calls) {
  if (where == QRX_CB_MIP) {
    ++*static_cast<int*>(calls);
    QRXcbproceed(model);
  }
  return 0;
}

TEST_F(NoRelOptimize, ProceedFlagEndsTheRun) {
  load(knapsack());
  ASSERT_EQ(QRXsetintparam(qenv(), "Presolve", 0), 0);
  // A budget far beyond the run: only the proceed flag can end it.
  ASSERT_EQ(QRXsetdblparam(qenv(), "NoRelHeurTime", 1e6), 0);
  int calls = 0;
  ASSERT_EQ(QRXsetcallbackfunc(model_, proceed_at_mip, &calls), 0);
  const std::string log = optimize("");
  EXPECT_NE(log.find("NoRel heuristic complete\n"), std::string::npos) << log;
  EXPECT_GT(calls, 0);
  EXPECT_NEAR(dbl("ObjVal"), 9, 1e-9);
}

// Generalised assignment: A agents, J jobs, each job to one agent, capacities cap; a
// model where NoRel has rounds of jobs to run.
Model assignment(int A = 4, int J = 12, double cap = 14) {
  Model m;
  for (int a = 0; a < A; ++a)
    for (int j = 0; j < J; ++j) {
      m.obj.push_back(((a * 7 + j * 5) % 11) + 1);
      m.lb.push_back(0);
      m.ub.push_back(1);
      m.types.push_back('B');
    }
  for (int j = 0; j < J; ++j) {
    std::vector<double> row(A * J, 0.0);
    for (int a = 0; a < A; ++a) row[a * J + j] = 1;
    m.rows.push_back({row, '=', 1});
  }
  for (int a = 0; a < A; ++a) {
    std::vector<double> row(A * J, 0.0);
    for (int j = 0; j < J; ++j) row[a * J + j] = (j * 3 + a) % 5 + 2;
    m.rows.push_back({row, '<', cap});
  }
  return m;
}

TEST_F(NoRelOptimize, ThreadedRunsRepeat) {
  std::vector<double> first;
  double first_obj = 0;
  constexpr int kCols = 5 * 30;
  for (int run = 0; run < 3; ++run) {
    if (model_) QRXfreemodel(model_);
    model_ = nullptr;
    load(assignment(5, 30, 26));
    QRXenv* e = qenv();
    ASSERT_EQ(QRXsetintparam(e, "Threads", 4), 0);
    // The third run, without NoRel, checks the optimum by the plain search.
    if (run < 2) {
      ASSERT_EQ(QRXsetdblparam(e, "NoRelHeurWork", 0.1), 0);
    }
    const std::string log = optimize(std::to_string(run));
    ASSERT_EQ(log.find("Starting NoRel heuristic") != std::string::npos, run < 2) << log;
    std::vector<double> x(kCols);
    int count = 0;
    ASSERT_EQ(QRXgetintattr(model_, "SolCount", &count), 0);
    ASSERT_GT(count, 0) << log;
    ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, kCols, x.data()), 0);
    if (run == 0) {
      first = x;
      first_obj = dbl("ObjVal");
    } else if (run == 1) {
      EXPECT_EQ(x, first);
      EXPECT_EQ(dbl("ObjVal"), first_obj);
    } else {
      EXPECT_NEAR(dbl("ObjVal"), first_obj, 1e-6);
    }
  }
}

class NoRelMemory : public HeurTest {};

TEST_F(NoRelMemory, RefusedMemoryEndsTheRunWith10001) {
  setup(assignment());
  ASSERT_EQ(QRXsetintparam(qenv(), "Threads", 2), 0);
  ASSERT_EQ(QRXsetdblparam(qenv(), "NoRelHeurWork", 0.002), 0);
  // Refusals sampled over the run (jobs on both threads included): each ends it with
  // 10001, and the only blocks left are the solutions it installed in the pool.
  for (long k = 0;; k += 7) {
    const long before = budget_.live.load();
    const int entries = tree_pool_entry_count(s_);
    budget_.allowed = k;
    WorkTimer t;
    timer_init(&t, 1);
    const int rc = norel_heuristic(node_, nullptr, &t, nullptr);
    budget_.allowed = -1;
    ASSERT_EQ(budget_.live.load() - before, tree_pool_entry_count(s_) - entries) << "k=" << k;
    if (rc == 0) break;
    ASSERT_EQ(rc, 10001) << "k=" << k;
  }
}

}  // namespace
