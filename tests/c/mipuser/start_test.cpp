// MIP starts on model K: loading, the solution limit, an infeasible start and its
// diagnosis, numbered starts, a partial start completed by the sub-MIP, and the skip.
#include <vector>

#include "alloc_budget.h"
#include "mip/start.h"
#include "user_fixture.h"

namespace {

constexpr double kU = 1e101;  // no value
constexpr int kSolutionLimit = 10;

class Starts : public UserModelTest {
 protected:
  void start(std::vector<double> v) {
    ASSERT_EQ(QRXsetdblattrarray(model_, "Start", 0, 6, v.data()), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
  }
  void set_start_number(int k) { ASSERT_EQ(set_int("StartNumber", k), 0); }
};

TEST_F(Starts, FeasibleStartLoadsAndSearchGoesOn) {
  make_k();
  start({0, 1, 0, 0, 0, 1});  // {x2, x6}: 12 + 6
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("Loaded user MIP start with objective 18"));
  EXPECT_NEAR(dbl_attr("ObjVal"), 22, 1e-6);
}

TEST_F(Starts, SolutionLimitStopsAtTheStart) {
  make_k();
  start({0, 1, 0, 0, 0, 1});
  ASSERT_EQ(set_int("SolutionLimit", 1), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(int_attr("Status"), kSolutionLimit);
  EXPECT_NEAR(dbl_attr("ObjVal"), 18, 1e-6);
}

TEST_F(Starts, InfeasibleStartIsDiagnosed) {
  make_k();
  start({1, 1, 0, 1, 0, 0});  // weight 6 + 4 + 8 = 18 > 13
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("User MIP start did not produce a new incumbent solution"));
  EXPECT_TRUE(log_.has("User MIP start violates constraint R0 by 5.000000000"));
  EXPECT_NEAR(dbl_attr("ObjVal"), 22, 1e-6);
}

TEST_F(Starts, GreaterRowDiagnosedInUserOrientation) {
  make_k();
  int ind[] = {0, 2};
  double val[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, '>', 1, "G"), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  start({0, 1, 0, 0, 0, 0});  // x1 + x3 = 0 < 1, but K's row holds
  ASSERT_EQ(set_int("StartNodeLimit", -2), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("User MIP start violates constraint G by 1.000000000"));
}

TEST_F(Starts, NumberedStarts) {
  make_k();
  set_start_number(-1);
  start({0, 0, 1, 1, 0, 0});  // {x3, x4}: 14
  set_start_number(-1);
  start({0, 1, 0, 0, 0, 1});  // {x2, x6}: 18
  ASSERT_EQ(int_attr("NumStart"), 2);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("Loaded user MIP start 0 with objective 14"));
  EXPECT_TRUE(log_.has("Loaded user MIP start 1 with objective 18"));
  EXPECT_NEAR(dbl_attr("ObjVal"), 22, 1e-6);
}

TEST_F(Starts, PartialStartIsCompleted) {
  make_k();
  // With x3 = 1 (weight 5) the rest holds 8: x2 (12) alone beats x4 (10) and x1 (5).
  start({kU, kU, 1, kU, kU, kU});
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("Loaded user MIP start with objective 16"));
  EXPECT_NEAR(dbl_attr("ObjVal"), 22, 1e-6);
}

TEST_F(Starts, PartialStartWithoutSubMipYieldsNothing) {
  make_k();
  start({kU, kU, 1, kU, kU, kU});
  ASSERT_EQ(set_int("StartNodeLimit", -2), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("User MIP start did not produce a new incumbent solution"));
}

TEST_F(Starts, FractionalValueIsRounded) {
  make_k();
  start({0, 0.8, 0, 1.2, 0, 0});  // rounds to the optimum {x2, x4}
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("Loaded user MIP start with objective 22"));
}

TEST_F(Starts, SkippedByStartNodeLimit) {
  make_k();
  start({0, 1, 0, 0, 0, 1});
  ASSERT_EQ(set_int("StartNodeLimit", -3), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("Skipped MIP start processing due to StartNodeLimit parameter"));
  EXPECT_FALSE(log_.has_prefix("Loaded user MIP start"));
}

TEST_F(Starts, EmptyStartSaysSo) {
  make_k();
  set_start_number(-1);
  start({kU, kU, kU, kU, kU, kU});
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("No start values specified in MIP start"));
}

}  // namespace

namespace {

// At the first MIPNODE call: a partial solution with x3 = 1 only.
struct Offered {
  int calls = 0;
  int rc = -1;
  double obj = -1;
};

int offer_partial(QRXmodel*, void* cbdata, int where, void* usr) {
  auto* o = static_cast<Offered*>(usr);
  if (where != QRX_CB_MIPNODE || o->calls++ > 0) return 0;
  double x[] = {kU, kU, 1, kU, kU, kU};
  o->rc = QRXcbsolution(cbdata, x, &o->obj);
  return 0;
}

TEST_F(Starts, PartialCallbackSolutionIsCompleted) {
  make_k();
  Offered o;
  ASSERT_EQ(set_int("Presolve", 0), 0);
  ASSERT_EQ(set_dbl("Heuristics", 0), 0);
  ASSERT_EQ(QRXsetcallbackfunc(model_, offer_partial, &o), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_GT(o.calls, 0);
  EXPECT_EQ(o.rc, 0);
  // The best completion with x3 = 1 is {x2, x3} (16); nothing better was known then.
  EXPECT_NEAR(o.obj, 16, 1e-6);
  EXPECT_NEAR(dbl_attr("ObjVal"), 22, 1e-6);
}

}  // namespace

namespace {

// The second try after the root LP: a start the first try could not use is tried again
// (Presolve 0 keeps K's fractional root); a start already loaded is not.
struct RetryCase {
  const char* name;
  std::vector<double> start;
  bool retried;
};

class StartRetry : public UserModelTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(StartRetry, AnotherTryOnlyForAStartNotLoaded) {
  make_k();
  std::vector<double> v = GetParam().start;
  ASSERT_EQ(QRXsetdblattrarray(model_, "Start", 0, 6, v.data()), 0);
  ASSERT_EQ(set_int("Presolve", 0), 0);
  // The heuristic before presolve would give the root an incumbent, and a retry waits
  // for a root without one.
  ASSERT_EQ(set_int("QUOR_PAR_PREPREHEUR", 0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(log_.has("Another try with MIP start"), GetParam().retried);
  EXPECT_NEAR(dbl_attr("ObjVal"), 22, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartRetry,
                         ::testing::Values(RetryCase{"Loaded", {0, 1, 0, 0, 0, 1}, false},
                                           RetryCase{"Infeasible", {1, 1, 0, 1, 0, 0}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A partial start over many binaries warns before its completion, at most five times
// for one model however often it is solved.
TEST(StartWarnings, PartialStartWarningCappedAtFive) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel* m = nullptr;
  constexpr int n = 120;
  ASSERT_EQ(QRXnewmodel(env, &m, "many", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  std::vector<int> ind(n);
  std::vector<double> one(n, 1.0), start(n, kU);
  for (int j = 0; j < n; ++j) {
    ind[static_cast<std::size_t>(j)] = j;
    ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 1 + j % 3, 0, 1, QRX_BINARY, nullptr), 0);
  }
  ASSERT_EQ(QRXaddconstr(m, n, ind.data(), one.data(), '<', 10, "cap"), 0);
  ASSERT_EQ(QRXsetintattr(m, "ModelSense", QRX_MAXIMIZE), 0);
  start[0] = 1;
  ASSERT_EQ(QRXsetdblattrarray(m, "Start", 0, n, start.data()), 0);
  testlog::LogLines log;
  ASSERT_EQ(QRXsetlogcallbackfuncenv(QRXgetenv(m), &testlog::LogLines::callback, &log), 0);
  for (int k = 0; k < 7; ++k) {
    ASSERT_EQ(QRXresetmodel(m), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
  }
  EXPECT_EQ(log.count("Warning: Completing partial solution with 119 unfixed non-continuous variables out of 120"), 5);
  QRXfreemodel(m);
  QRXfreeenv(env);
}

}  // namespace

namespace {

// The solution of a first solve carried into the next solve as a start, through the
// change between them. With SolutionLimit 1 the second solve stops at the loaded
// start, so ObjVal is the start's own objective.
struct CarriedCase {
  const char* name;
  void (*change)(QRXmodel* m);
  double loaded;  // objective of the carried start, worked by hand
};

class PreviousSolve : public UserModelTest, public ::testing::WithParamInterface<CarriedCase> {};

TEST_P(PreviousSolve, SolutionOfTheLastSolveIsTheNextStart) {
  const CarriedCase& c = GetParam();
  make_k();
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_NEAR(dbl_attr("ObjVal"), 22, 1e-6);
  c.change(model_);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(set_int("SolutionLimit", 1), 0);
  log_.lines.clear();
  ASSERT_EQ(QRXoptimize(model_), 0);
  char line[96];
  std::snprintf(line, sizeof line, "Loaded MIP start from previous solve with objective %g", c.loaded);
  EXPECT_TRUE(log_.has(line));
  EXPECT_EQ(int_attr("Status"), kSolutionLimit);
  EXPECT_NEAR(dbl_attr("ObjVal"), c.loaded, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PreviousSolve,
    ::testing::Values(
        // {x2, x4} stays feasible: loaded as it is.
        CarriedCase{"BoundChange", [](QRXmodel* m) { ASSERT_EQ(QRXsetdblattrelement(m, "UB", 4, 0), 0); }, 22},
        // x1 goes: the values move with their columns, so {x2, x4} stays (left in
        // place they would give {x3, x5}, objective 7).
        CarriedCase{"DeletedColumn", [](QRXmodel* m) {
                      int del[] = {0};
                      ASSERT_EQ(QRXdelvars(m, 1, del), 0);
                    }, 22},
        // A new x7 (objective 1, weight 1) has no value: the completion sets it to 1
        // beside {x2, x4}, weight 13.
        CarriedCase{"AddedColumn", [](QRXmodel* m) {
                      int row[] = {0};
                      double a[] = {1};
                      ASSERT_EQ(QRXaddvar(m, 1, row, a, 1, 0, 1, QRX_BINARY, "x7"), 0);
                    }, 23}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Starts, ResetForgetsThePreviousSolve) {
  make_k();
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(QRXreset(model_, 0), 0);
  ASSERT_EQ(QRXsetdblattrelement(model_, "UB", 4, 0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_FALSE(log_.has_prefix("Loaded MIP start from previous solve"));
  EXPECT_NEAR(dbl_attr("ObjVal"), 22, 1e-6);
}

}  // namespace

namespace {

// The previous solve's start of a model with a continuous column: max 3y + c, y
// binary, c in [0, 1], y + c <= 1.5 (optimum y = 1, c = 0.5), then the row loosened
// to 1.8. The continuous value is dropped unless StartNodeLimit -2 forbids the
// completion sub-MIP: dropped, the completion finds c = 0.8 (3.8); kept, the start
// loads as it was (3.5).
struct DropCase {
  const char* name;
  int start_node_limit;
  double loaded;
};

class PreviousContinuous : public UserModelTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(PreviousContinuous, ContinuousValuesDroppedUnlessNoSubMip) {
  const DropCase& c = GetParam();
  ASSERT_EQ(QRXnewmodel(env_, &model_, "yc", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 3, 0, 1, QRX_BINARY, "y"), 0);
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 1, 0, 1, QRX_CONTINUOUS, "c"), 0);
  int ind[] = {0, 1};
  double val[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, '<', 1.5, "R"), 0);
  ASSERT_EQ(QRXsetintattr(model_, "ModelSense", QRX_MAXIMIZE), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  menv_ = QRXgetenv(model_);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(menv_, &testlog::LogLines::callback, &log_), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_NEAR(dbl_attr("ObjVal"), 3.5, 1e-6);
  ASSERT_EQ(QRXsetdblattrelement(model_, "RHS", 0, 1.8), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(set_int("StartNodeLimit", c.start_node_limit), 0);
  ASSERT_EQ(set_int("SolutionLimit", 1), 0);
  log_.lines.clear();
  ASSERT_EQ(QRXoptimize(model_), 0);
  char line[96];
  std::snprintf(line, sizeof line, "Loaded MIP start from previous solve with objective %g", c.loaded);
  EXPECT_TRUE(log_.has(line));
  EXPECT_NEAR(dbl_attr("ObjVal"), c.loaded, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Limits, PreviousContinuous,
                         ::testing::Values(DropCase{"Automatic", -1, 3.8}, DropCase{"NoSubMip", -2, 3.5},
                                           DropCase{"NodeLimit", 100, 3.8}),
                         [](const auto& info) { return std::string(info.param.name); });

// The user's callback sees a loaded start as a new solution before the model keeps
// it; a lazy row added then turns the start away.
struct Seen {
  std::vector<double> objs;  // every MIPSOL objective, in order
};

int watch_mipsol(QRXmodel*, void* cbdata, int where, void* usr) {
  auto* s = static_cast<Seen*>(usr);
  if (where != QRX_CB_MIPSOL) return 0;
  double obj = 0;
  if (QRXcbget(cbdata, where, QRX_CB_MIPSOL_OBJ, &obj) != 0) return 1;
  s->objs.push_back(obj);
  return 0;
}

int lazy_pair(QRXmodel*, void* cbdata, int where, void*) {
  if (where != QRX_CB_MIPSOL) return 0;
  double v[6];
  if (QRXcbget(cbdata, where, QRX_CB_MIPSOL_SOL, v) != 0) return 1;
  if (v[1] + v[3] < 1.5) return 0;
  int ind[] = {1, 3};
  double val[] = {1, 1};
  return QRXcblazy(cbdata, 2, ind, val, '<', 1);
}

// ... and only then: the search taking the loaded start in does not show it again, so
// every later report improves on the one before (with and without presolve).
TEST_F(Starts, LoadedStartIsShownToTheCallbackFirstAndOnce) {
  for (int presolve : {-1, 0}) {
    SCOPED_TRACE(presolve);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    log_.lines.clear();
    make_k();
    ASSERT_EQ(set_int("Presolve", presolve), 0);
    start({0, 1, 0, 0, 0, 1});
    Seen s;
    ASSERT_EQ(QRXsetcallbackfunc(model_, watch_mipsol, &s), 0);
    ASSERT_EQ(QRXoptimize(model_), 0);
    EXPECT_TRUE(log_.has("Loaded user MIP start with objective 18"));
    ASSERT_FALSE(s.objs.empty());
    EXPECT_NEAR(s.objs.front(), 18, 1e-9);
    for (std::size_t k = 1; k < s.objs.size(); ++k) EXPECT_GT(s.objs[k], s.objs[k - 1] + 1e-9) << "report " << k;
    EXPECT_NEAR(dbl_attr("ObjVal"), 22, 1e-6);
  }
}

TEST_F(Starts, StartTurnedAwayByALazyRowIsNotLoaded) {
  make_k();
  start({0, 1, 0, 1, 0, 0});  // the unconstrained optimum, cut off by x2 + x4 <= 1
  ASSERT_EQ(set_int("LazyConstraints", 1), 0);
  ASSERT_EQ(set_int("PreCrush", 1), 0);
  ASSERT_EQ(QRXsetcallbackfunc(model_, lazy_pair, nullptr), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_FALSE(log_.has_prefix("Loaded user MIP start"));
  EXPECT_TRUE(log_.has("User MIP start did not produce a new incumbent solution"));
  EXPECT_NEAR(dbl_attr("ObjVal"), 18, 1e-6);
}

}  // namespace

namespace {

// Start processing with the k-th allocation refused (each k in turn, the
// completion sub-MIP included): every refusal gives 10001 and leaves both starts as
// they were; the run that succeeds loads both.
TEST(StartRefusals, RefusedAllocationLeavesTheStartsUnchanged) {
  testalloc::Budget budget;
  QRXenv* env = nullptr;
  ASSERT_EQ(testalloc::budget_started_env(&budget, &env, testalloc::Hooks::All), 0);
  QRXmodel* m = nullptr;
  double obj[] = {5, 12, 4, 10, 3, 6}, a[] = {6, 4, 5, 8, 8, 9};
  int ind[] = {0, 1, 2, 3, 4, 5};
  ASSERT_EQ(QRXnewmodel(env, &m, "K", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  for (int j = 0; j < 6; ++j) ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, obj[j], 0, 1, QRX_BINARY, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(m, 6, ind, a, '<', 13, "R0"), 0);
  ASSERT_EQ(QRXsetintattr(m, "ModelSense", QRX_MAXIMIZE), 0);
  QRXenv* me = QRXgetenv(m);
  const std::vector<std::vector<double>> starts = {{0, 1, 0, 0, 0, 1}, {kU, kU, 1, kU, kU, kU}};
  for (const auto& v : starts) {
    ASSERT_EQ(QRXsetintparam(me, "StartNumber", -1), 0);
    ASSERT_EQ(QRXsetdblattrarray(m, "Start", 0, 6, const_cast<double*>(v.data())), 0);
  }
  ASSERT_EQ(QRXupdatemodel(m), 0);
  auto unchanged = [&] {
    for (int k = 0; k < 2; ++k) {
      std::vector<double> v(6, -1);
      ASSERT_EQ(QRXsetintparam(me, "StartNumber", k), 0);
      ASSERT_EQ(QRXgetdblattrarray(m, "Start", 0, 6, v.data()), 0);
      EXPECT_EQ(v, starts[static_cast<std::size_t>(k)]) << "start " << k;
    }
  };
  auto* model = reinterpret_cast<SolverModel*>(m);
  int rc = -1;
  long refused = 0;
  for (long k = 0; rc != 0 && k < 200000; ++k) {
    budget.allowed = k;
    rc = start_process_mip_starts(model, nullptr);
    budget.allowed = -1;
    if (rc != 0) {
      ASSERT_EQ(rc, 10001) << "k=" << k;
      ++refused;
    }
    unchanged();
    if (HasFailure()) break;
  }
  EXPECT_EQ(rc, 0);
  EXPECT_GT(refused, 3);
  QRXfreemodel(m);
  QRXfreeenv(env);
}

}  // namespace
