// The heuristic on the user's model before presolve: seen through a solve (its log
// line, the optimum unchanged, switched off by Heuristics 0 and by a Cutoff), and run
// alone on small models: its gates, when the local search and the walk run, a scaled
// model read without touching its data, and refused allocations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_budget.h"
#include "heuristics/origheur.h"
#include "log_lines.h"
#include "model/model.h"
#include "model/savedsols.h"
#include "model/scaling.h"
#include "model/scenarios.h"
#include "quorix_c.h"

namespace {

class OrigHeur : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override {
    if (HasFailure())
      for (const auto& l : log_.lines) std::printf("  | %s\n", l.c_str());
    if (model_) QRXfreemodel(model_);
    QRXfreeenv(env_);
  }
  // max x + 2y + 3z, x + y + z <= 2, binaries: optimum 5 at y = z = 1.
  void make_small(QRXenv* env) {
    double obj[] = {1, 2, 3};
    char vt[] = {QRX_BINARY, QRX_BINARY, QRX_BINARY};
    ASSERT_EQ(QRXnewmodel(env, &model_, "s", 3, obj, nullptr, nullptr, vt, nullptr), 0);
    int ind[] = {0, 1, 2};
    double val[] = {1, 1, 1};
    ASSERT_EQ(QRXaddconstr(model_, 3, ind, val, '<', 2, nullptr), 0);
    ASSERT_EQ(QRXsetintattr(model_, "ModelSense", QRX_MAXIMIZE), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    menv_ = QRXgetenv(model_);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(menv_, &testlog::LogLines::callback, &log_), 0);
  }
  // n binaries, min sum (j + 1) x_j, sum x_j = k: trials A, B and C all fail for
  // 0 < k < n, so only the local search or the walk can find a point.
  void make_cardinality(int n, int k) {
    std::vector<double> obj(n);
    std::vector<char> vt(n, QRX_BINARY);
    std::vector<int> ind(n);
    std::vector<double> val(n, 1.0);
    for (int j = 0; j < n; ++j) obj[j] = j + 1, ind[j] = j;
    ASSERT_EQ(QRXnewmodel(env_, &model_, "c", n, obj.data(), nullptr, nullptr, vt.data(), nullptr), 0);
    ASSERT_EQ(QRXaddconstr(model_, n, ind.data(), val.data(), '=', k, nullptr), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    menv_ = QRXgetenv(model_);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(menv_, &testlog::LogLines::callback, &log_), 0);
  }
  SolverModel* sm() { return reinterpret_cast<SolverModel*>(model_); }
  // The saved-solution store a MIP solve would have made.
  void give_store() { ASSERT_EQ(savedsols_create(sm()->Env, &sm()->Saved), 0); }
  double obj_val() {
    double v = -1;
    EXPECT_EQ(QRXgetdblattr(model_, "ObjVal", &v), 0);
    return v;
  }
  int found_lines() const { return log_.count_prefix("Found heuristic solution: objective"); }

  QRXenv* env_ = nullptr;
  QRXenv* menv_ = nullptr;
  QRXmodel* model_ = nullptr;
  testlog::LogLines log_;
};

TEST_F(OrigHeur, SolveLogsItsSolutionAndKeepsTheOptimum) {
  // Default: trial A (all 0) polished to x = y = 1, objective 3, logged before presolve.
  make_small(env_);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_GE(found_lines(), 1);
  EXPECT_TRUE(log_.has_prefix("Found heuristic solution: objective            3") ||
              log_.has_prefix("Found heuristic solution: objective 3"));
  EXPECT_DOUBLE_EQ(obj_val(), 5.0);
}

TEST_F(OrigHeur, HeuristicsOffAndCutoffRunNothing) {
  make_small(env_);
  ASSERT_EQ(QRXsetdblparam(menv_, "Heuristics", 0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(found_lines(), 0);
  EXPECT_DOUBLE_EQ(obj_val(), 5.0);

  // Run alone: a Cutoff below 1e100 (and Heuristics 0) leaves the store empty.
  for (auto [heur, cutoff] : {std::pair{0.0, 1e100}, std::pair{0.05, 4.0}, std::pair{0.05, -1e99}}) {
    ASSERT_EQ(QRXsetdblparam(menv_, "Heuristics", heur), 0);
    ASSERT_EQ(QRXsetdblparam(menv_, "Cutoff", cutoff), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    if (!sm()->Saved) give_store();
    // The solve above left its solutions in the store: emptied, so a run would show.
    savedsols_free_solutions(sm()->Env, sm()->Saved);
    OrigHeurTrace t{};
    ASSERT_EQ(origheur_run(sm(), nullptr, &t), 0);
    EXPECT_EQ(t.accepted + t.local_search_runs + t.walk_runs, 0) << heur << " " << cutoff;
    EXPECT_EQ(sm()->Saved->Count, 0);
  }
  // With a Cutoff set the solve still reaches the optimum.
  ASSERT_EQ(QRXsetdblparam(menv_, "Heuristics", 0.05), 0);
  ASSERT_EQ(QRXsetdblparam(menv_, "Cutoff", 1.0), 0);
  log_.lines.clear();
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_DOUBLE_EQ(obj_val(), 5.0);
}

// The heuristic runs with a user callback too (a callback that only watches must not
// change the solve), and the callback sees its solution first: every MIPSOL report
// improves on the one before.
int record_mipsol(QRXmodel*, void* cbdata, int where, void* usr) {
  if (where != QRX_CB_MIPSOL) return 0;
  double obj = 0;
  if (QRXcbget(cbdata, where, QRX_CB_MIPSOL_OBJ, &obj) != 0) return 1;
  static_cast<std::vector<double>*>(usr)->push_back(obj);
  return 0;
}

TEST_F(OrigHeur, CallbackSeesTheSolutionOnce) {
  make_small(env_);
  std::vector<double> objs;
  ASSERT_EQ(QRXsetcallbackfunc(model_, record_mipsol, &objs), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_GE(found_lines(), 1);
  ASSERT_FALSE(objs.empty());
  EXPECT_DOUBLE_EQ(objs.front(), 3.0);
  for (std::size_t k = 1; k < objs.size(); ++k) EXPECT_GT(objs[k], objs[k - 1]) << "report " << k;
  EXPECT_DOUBLE_EQ(objs.back(), 5.0);
  EXPECT_DOUBLE_EQ(obj_val(), 5.0);
}

// Quadratic rows: with w in [-2, 2] and w^2 >= 1 (not convex) added to the small model,
// the heuristic finds points (w = -2 at the lower bounds). Without presolve the search
// refuses the model after the heuristic ran: the solve ends with that error and claims
// no solution. With presolve the row goes and the optimum is found.
TEST_F(OrigHeur, QuadraticRowsAndARefusedModel) {
  make_small(env_);
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 0, -2, 2, QRX_CONTINUOUS, "w"), 0);
  int qi[] = {3}, qj[] = {3};
  double qv[] = {1};
  ASSERT_EQ(QRXaddqconstr(model_, 0, nullptr, nullptr, 1, qi, qj, qv, '>', 1, "q"), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(QRXsetintparam(menv_, "Presolve", 0), 0);
  EXPECT_EQ(QRXoptimize(model_), QRX_ERROR_Q_NOT_PSD);
  EXPECT_GE(found_lines(), 1);
  int count = -1;
  ASSERT_EQ(QRXgetintattr(model_, "SolCount", &count), 0);
  EXPECT_EQ(count, 0);
  double v = 0;
  EXPECT_NE(QRXgetdblattr(model_, "ObjVal", &v), 0);
  EXPECT_NE(QRXgetdblattrelement(model_, "X", 0, &v), 0);
  EXPECT_NE(QRXgetdblattrelement(model_, "Xn", 0, &v), 0);
  EXPECT_NE(QRXgetdblattr(model_, "PoolObjVal", &v), 0);

  ASSERT_EQ(QRXsetintparam(menv_, "Presolve", -1), 0);
  log_.lines.clear();
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_GE(found_lines(), 1);
  EXPECT_NEAR(obj_val(), 5.0, 1e-6);
  ASSERT_EQ(QRXgetdblattrelement(model_, "X", 3, &v), 0);
  EXPECT_GE(std::fabs(v), 1.0 - 1e-5);
}

TEST_F(OrigHeur, CrossedBoundsOnAnOrdinaryColumnRunNothing) {
  make_small(env_);
  ASSERT_EQ(QRXsetdblattrelement(model_, "LB", 0, 1.0), 0);
  ASSERT_EQ(QRXsetdblattrelement(model_, "UB", 0, 0.0), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  give_store();
  OrigHeurTrace t{};
  ASSERT_EQ(origheur_run(sm(), nullptr, &t), 0);
  EXPECT_EQ(t.accepted, 0);
  EXPECT_EQ(sm()->Saved->Count, 0);
}

// The local search needs more than ten unfixed integer columns; the walk runs while the
// store is empty. Either way the stored point satisfies sum x = k.
TEST_F(OrigHeur, LocalSearchAndWalkByUnfixedCount) {
  struct Case {
    int n, k, search;
  };
  for (Case c : {Case{10, 4, 0}, Case{11, 4, 1}, Case{30, 17, 1}}) {
    SCOPED_TRACE(c.n);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    make_cardinality(c.n, c.k);
    give_store();
    OrigHeurTrace t{};
    ASSERT_EQ(origheur_run(sm(), nullptr, &t), 0);
    EXPECT_EQ(t.local_search_runs, c.search);
    EXPECT_EQ(t.walk_runs, c.search ? (t.stored ? 0 : 1) : 1);
    ASSERT_GE(sm()->Saved->Count, 1);
    const double* x = savedsols_solution(sm()->Saved, 0);
    double sum = 0;
    for (int j = 0; j < c.n; ++j) {
      EXPECT_TRUE(x[j] == 0.0 || x[j] == 1.0);
      sum += x[j];
    }
    EXPECT_DOUBLE_EQ(sum, c.k);
  }
}

// A start with no defined entry is skipped; a partial start fixes its entries, and the
// trials then find a point the bounds alone do not give.
TEST_F(OrigHeur, StartsFixTheirDefinedEntries) {
  // min 3 x0 + 2 x1 + x2, x0 + x1 + x2 = 2 on binaries: the trials fail on the base
  // bounds (all 0, all 1, locks at 0) and the walk stops at x0 = x1 = 1 (objective 5);
  // with x1 = x2 = 1 fixed by the start, trial A (x0 = 0) gives the optimum 3.
  make_cardinality(3, 2);
  const int n = 3;
  std::vector<double> cost = {3, 2, 1};
  ASSERT_EQ(QRXsetdblattrarray(model_, "Obj", 0, n, cost.data()), 0);
  std::vector<double> undefined(n, 1e101), partial = {1e101, 1, 1};
  for (auto* v : {&undefined, &partial}) {
    ASSERT_EQ(QRXsetintparam(menv_, "StartNumber", -1), 0);
    ASSERT_EQ(QRXsetdblattrarray(model_, "Start", 0, n, v->data()), 0);
  }
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  give_store();
  ASSERT_EQ(sm()->NumStart, 2);
  OrigHeurTrace t{};
  ASSERT_EQ(origheur_run(sm(), nullptr, &t), 0);
  ASSERT_GE(sm()->Saved->Count, 1);
  EXPECT_DOUBLE_EQ(sm()->Saved->Objs[0], 3.0);
  EXPECT_EQ(t.walk_runs, 1);
}

// A scaled model is read through its factors: the data keeps every bit, and the point
// found is the one the unscaled model gives.
TEST_F(OrigHeur, ScaledModelDataIsLeftBitForBit) {
  double obj[] = {1, 2, 3};
  char vt[] = {QRX_BINARY, QRX_BINARY, QRX_INTEGER};
  double ub[] = {1, 1, 3};
  ASSERT_EQ(QRXnewmodel(env_, &model_, "scaled", 3, obj, nullptr, ub, vt, nullptr), 0);
  int ind[] = {0, 1, 2};
  double r0[] = {300, 0.7, 1000}, r1[] = {0.003, 11, 0.9};
  ASSERT_EQ(QRXaddconstr(model_, 3, ind, r0, '<', 1300.7, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(model_, 3, ind, r1, '>', -5, nullptr), 0);
  ASSERT_EQ(QRXsetintattr(model_, "ModelSense", QRX_MAXIMIZE), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  give_store();
  // Unscaled first: the reference point.
  ASSERT_EQ(origheur_run(sm(), nullptr, nullptr), 0);
  ASSERT_GE(sm()->Saved->Count, 1);
  const std::vector<double> want(savedsols_solution(sm()->Saved, 0), savedsols_solution(sm()->Saved, 0) + 3);
  const double want_obj = sm()->Saved->Objs[0];
  savedsols_free_solutions(sm()->Env, sm()->Saved);

  ASSERT_EQ(utility_scale_model(sm(), 1), 0);
  const ModelData* d = scale_target(sm());
  ASSERT_NE(d->ColScale, nullptr);
  auto snapshot = [&]() {
    std::vector<double> v;
    for (int j = 0; j < 3; ++j) v.push_back(d->Lb[j]), v.push_back(d->Ub[j]), v.push_back(d->Obj[j]);
    for (int i = 0; i < 2; ++i) v.push_back(d->Rhs[i]);
    for (std::int64_t q = 0; q < d->NumNZs; ++q) v.push_back(d->ColValue[q]);
    return v;
  };
  const std::vector<double> before = snapshot();
  ASSERT_EQ(origheur_run(sm(), nullptr, nullptr), 0);
  const std::vector<double> after = snapshot();
  ASSERT_EQ(before.size(), after.size());
  EXPECT_EQ(std::memcmp(before.data(), after.data(), sizeof(double) * before.size()), 0);
  ASSERT_GE(sm()->Saved->Count, 1);
  EXPECT_NEAR(sm()->Saved->Objs[0], want_obj, 1e-9);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(savedsols_solution(sm()->Saved, 0)[j], want[j], 1e-9);
  model_unscale(sm(), 0);
}

// The walk on the extended form of a multi-scenario model (indicators y0, y1 first):
// min 2 y0 + y1, y0 + y1 = 1, x >= 1 on binaries. The trials fail (the sum row or
// x >= 1) and three columns leave the local search out. With the indicators known, the
// walk starts in scenario 0 and drops y0, raises y1 and at once drops it again (x >= 1
// still violated), raises x, and in the second sweep raising y0 clears every row:
// y0 = 1. As plain columns, y0 and y1 both rise in the first sweep and dropping y0 in
// the second ends the walk at y1 = 1.
TEST_F(OrigHeur, WalkChoosesOneScenarioAtATime) {
  for (bool marked : {true, false}) {
    SCOPED_TRACE(marked);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    double obj[] = {2, 1, 0};
    char vt[] = {QRX_BINARY, QRX_BINARY, QRX_BINARY};
    ASSERT_EQ(QRXnewmodel(env_, &model_, "w", 3, obj, nullptr, nullptr, vt, nullptr), 0);
    int sum_ind[] = {0, 1}, x_ind[] = {2};
    double sum_val[] = {1, 1}, x_val[] = {1};
    ASSERT_EQ(QRXaddconstr(model_, 2, sum_ind, sum_val, '=', 1, nullptr), 0);
    ASSERT_EQ(QRXaddconstr(model_, 1, x_ind, x_val, '>', 1, nullptr), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    if (marked) {
      ASSERT_EQ(scenarios_set_marker(sm(), 0, 2), 0);
    }
    give_store();
    OrigHeurTrace t{};
    ASSERT_EQ(origheur_run(sm(), nullptr, &t), 0);
    EXPECT_EQ(t.walk_runs, 1);
    ASSERT_EQ(sm()->Saved->Count, 1);
    const double* x = savedsols_solution(sm()->Saved, 0);
    EXPECT_EQ(x[0], marked ? 1.0 : 0.0);
    EXPECT_EQ(x[1], marked ? 0.0 : 1.0);
    EXPECT_EQ(x[2], 1.0);
  }
}

// Every refused allocation gives 10001 and leaves nothing behind.
TEST(OrigHeurAlloc, RefusedAllocationsLeaveNothing) {
  testalloc::Budget budget;
  QRXenv* env = nullptr;
  ASSERT_EQ(testalloc::budget_started_env(&budget, &env, testalloc::Hooks::All), 0);
  const int n = 14;
  std::vector<double> obj(n), val(n, 1.0);
  std::vector<char> vt(n, QRX_BINARY);
  std::vector<int> ind(n);
  for (int j = 0; j < n; ++j) obj[j] = -(j % 3) - 1, ind[j] = j;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(env, &m, "a", n, obj.data(), nullptr, nullptr, vt.data(), nullptr), 0);
  ASSERT_EQ(QRXaddconstr(m, n, ind.data(), val.data(), '=', 5, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(m, 3, ind.data(), val.data(), '<', 2, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  SolverModel* s = reinterpret_cast<SolverModel*>(m);
  ASSERT_EQ(savedsols_create(s->Env, &s->Saved), 0);
  testalloc::each_refusal(budget, 400, [&]() {
    OrigHeurTrace t{};
    const int rc = origheur_run(s, nullptr, &t);
    if (rc == 0) {
      EXPECT_GE(s->Saved->Count, 1);
    }
    // What the store took before a refusal is the store's, not a leak: emptied either way.
    savedsols_free_solutions(s->Env, s->Saved);
    return rc;
  });
  QRXfreemodel(m);
  QRXfreeenv(env);
}

}  // namespace
