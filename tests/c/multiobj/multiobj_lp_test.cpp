// Several objectives solved end to end on LPs: the levels, their labels and log lines,
// the results, the parameters the run changes and gives back, the MULTIOBJ calls and
// QRXcbstoponemultiobj, and the hierarchical and blended results against a sequence
// of single-objective solves built here.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "log_lines.h"
#include "quorix_c.h"

namespace {

// Gives each test a started environment and an empty model, captures the log, and then compares
// what a solve returns with values worked out by hand or by a reference model. A test adds columns
// and rows, writes its objectives through set_objective, optimizes, and reads attributes back
// through the small getters. The ObjNumber parameter is shared state: it picks the objective that
// the ObjN attributes address, and it stays where the last call put it. Model parameters go
// through menv, which belongs to the current model and has to be fetched again when a test
// replaces that model. The later tests build seeded random LPs and solve them twice, once
// objective by objective and once in a single multi-objective run.
class MultiObjLp : public ::testing::Test {
 protected:
  // The log callback and parameters are set on the empty environment before it starts, so the
  // start itself already runs with them. A failed ASSERT here makes gtest skip the test body but
  // still run TearDown.
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(env, testlog::LogLines::callback, &log), 0);
    ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXsetintparam(env, "Threads", 1), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
    ASSERT_EQ(QRXnewmodel(env, &m, "mo", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    menv = QRXgetenv(m);
  }
  void TearDown() override {
    // The model goes before the environment it was created in.
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
  // max x + y over x, y in [0, 10], x + y <= 10; objective 0 x + y ("Total"), 1 x ("X").
  void total_and_x(int prio0, int prio1) {
    double ub[] = {10, 10};
    ASSERT_EQ(QRXaddvars(m, 2, 0, nullptr, nullptr, nullptr, nullptr, nullptr, ub, nullptr, nullptr), 0);
    int ind[] = {0, 1};
    double val[] = {1, 1};
    ASSERT_EQ(QRXaddconstr(m, 2, ind, val, '<', 10, nullptr), 0);
    ASSERT_EQ(QRXsetintattr(m, "ModelSense", -1), 0);
    ASSERT_EQ(QRXsetintattr(m, "NumObj", 2), 0);
    // Both objectives keep the default weight 1 of set_objective. Afterwards ObjNumber is left at
    // 1, so a test that wants to change objective 0 must select it again.
    set_objective(0, {1, 1}, prio0, "Total");
    set_objective(1, {1, 0}, prio1, "X");
    ASSERT_EQ(QRXupdatemodel(m), 0);
  }
  void set_objective(int k, const std::vector<double>& c, int prio, const char* name, double weight = 1) {
    // Selects objective k for the ObjN calls below. The selection outlives this helper, and
    // callers use that to set ObjNAbsTol on the objective just written.
    ASSERT_EQ(QRXsetintparam(menv, "ObjNumber", k), 0);
    // The copy supplies a writable buffer, which data() of the const reference would not.
    std::vector<double> v = c;
    ASSERT_EQ(QRXsetdblattrarray(m, "ObjN", 0, static_cast<int>(v.size()), v.data()), 0);
    ASSERT_EQ(QRXsetintattr(m, "ObjNPriority", prio), 0);
    ASSERT_EQ(QRXsetdblattr(m, "ObjNWeight", weight), 0);
    if (name) {
      ASSERT_EQ(QRXsetstrattr(m, "ObjNName", name), 0);
    }
  }
  int iattr(const char* n) {
    // Starts at a value that no caller expects, so a getter that reports success without writing
    // still fails the comparison.
    int v = -7;
    EXPECT_EQ(QRXgetintattr(m, n, &v), 0) << n;
    return v;
  }
  double dattr(const char* n) {
    double v = -7;
    EXPECT_EQ(QRXgetdblattr(m, n, &v), 0) << n;
    return v;
  }
  std::vector<double> darr(const char* n, int len) {
    std::vector<double> v(static_cast<std::size_t>(len), -7);
    EXPECT_EQ(QRXgetdblattrarray(m, n, 0, len, v.data()), 0) << n;
    return v;
  }
  QRXenv* env = nullptr;
  // Obtained from the model, so TearDown does not free it separately.
  QRXenv* menv = nullptr;
  QRXmodel* m = nullptr;
  // The environment holds the address of this member as callback data. As a fixture member it is
  // destroyed only after TearDown has freed the environment.
  testlog::LogLines log;
};

// The first level reaches x + y = 10 along a whole edge of the feasible region. The second level
// maximises x on that edge and leaves the single point (10, 0).
TEST_F(MultiObjLp, HierarchicalLevelsGiveTheLexicographicOptimum) {
  // The larger number is solved first, so "Total" comes before "X".
  total_and_x(2, 1);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  EXPECT_EQ(iattr("Status"), 2);
  const auto x = darr("X", 2);
  EXPECT_NEAR(x[0], 10, 1e-9);
  EXPECT_NEAR(x[1], 0, 1e-9);
  EXPECT_NEAR(dattr("ObjVal"), 10, 1e-9);
  ASSERT_EQ(QRXsetintparam(menv, "ObjNumber", 1), 0);
  EXPECT_NEAR(dattr("ObjNVal"), 10, 1e-9);
  EXPECT_GE(iattr("SolCount"), 1);
  // The row's slack is 10 - (10 + 0) = 0.
  EXPECT_NEAR(darr("Slack", 1)[0], 0, 1e-9);

  EXPECT_TRUE(log.has("Multi-objectives: starting optimization with 2 objectives ... "));
  // Log labels count objectives from 1, while ObjNumber counts from 0.
  EXPECT_TRUE(log.has("Multi-objectives: optimize objective 1 (Total) ..."));
  EXPECT_TRUE(log.has("Multi-objectives: optimize objective 2 (X) ..."));
  EXPECT_TRUE(log.has(std::string(75, '-')));
  EXPECT_EQ(log.count_prefix("Multi-objectives: solved in "), 1);
}

// With weights 1 and 1 the objectives x + y and x add up to 2x + y, which is 20 at (10, 0) and
// only 10 at (0, 10).
TEST_F(MultiObjLp, EqualPrioritiesAreBlendedIntoOneLevel) {
  total_and_x(1, 1);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  EXPECT_EQ(iattr("Status"), 2);
  EXPECT_TRUE(log.has("Multi-objectives: starting optimization with 2 objectives (1 combined) ..."));
  EXPECT_TRUE(log.has("Multi-objectives: optimize objective 1 (weighted) ..."));
  EXPECT_EQ(log.count_prefix("Multi-objectives: optimize objective"), 1);
  // max 2x + y: x = 10.
  EXPECT_NEAR(darr("X", 2)[0], 10, 1e-9);
}

TEST_F(MultiObjLp, LongNameIsCutAfterEighteenCharacters) {
  total_and_x(2, 1);
  // total_and_x left the selection at objective 1. The new name is set after its update call, and
  // the run is still expected to print it.
  ASSERT_EQ(QRXsetintparam(menv, "ObjNumber", 0), 0);
  // 25 letters, of which the log keeps A to R.
  ASSERT_EQ(QRXsetstrattr(m, "ObjNName", "ABCDEFGHIJKLMNOPQRSTUVWXY"), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  EXPECT_TRUE(log.has("Multi-objectives: optimize objective 1 (ABCDEFGHIJKLMNOPQR) ..."));
}

TEST_F(MultiObjLp, PoolSearchModeIsResetForTheRunAndRestored) {
  total_and_x(2, 1);
  ASSERT_EQ(QRXsetintparam(menv, "PoolSearchMode", 2), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  EXPECT_TRUE(log.has("Warning: PoolSearchMode != 0 is not supported for multi-objective optimization."));
  EXPECT_TRUE(log.has("         Reset PoolSearchMode to zero."));
  // Starts at neither the requested 2 nor the 0 used during the run, so the check proves that 2
  // was read back.
  int mode = -1;
  ASSERT_EQ(QRXgetintparam(menv, "PoolSearchMode", &mode), 0);
  EXPECT_EQ(mode, 2);
}

// min 0.005 y (priority 2), then max y (priority 1), over x + y <= 5, x, y in [0, 1]:
// the reduced cost 0.005 of y fixes it at 0 unless the level's tolerance exceeds it.
struct AbsTolCase {
  // ObjNAbsTol of the first level; y below is the value expected after the second level.
  double abstol;
  double y;
};
class ReducedCostThreshold : public MultiObjLp, public ::testing::WithParamInterface<AbsTolCase> {};

// The first level ends at y = 0. With tolerance 1e-6, below 0.005, y is fixed there and the second
// level cannot move it. With 0.01, y stays free and rises to 1, which costs the first objective
// 0.005 and so stays within its tolerance.
TEST_P(ReducedCostThreshold, LevelToleranceDecidesWhichColumnsAreFixed) {
  double ub[] = {1, 1};
  ASSERT_EQ(QRXaddvars(m, 2, 0, nullptr, nullptr, nullptr, nullptr, nullptr, ub, nullptr, nullptr), 0);
  int ind[] = {0, 1};
  double val[] = {1, 1};
  // This row cannot bind, because x + y is at most 2. The outcome depends on the tolerance alone.
  ASSERT_EQ(QRXaddconstr(m, 2, ind, val, '<', 5, nullptr), 0);
  ASSERT_EQ(QRXsetintattr(m, "NumObj", 2), 0);
  set_objective(0, {0, 0.005}, 2, nullptr);
  // Must come before the next set_objective call, which moves the selection to objective 1.
  ASSERT_EQ(QRXsetdblattr(m, "ObjNAbsTol", GetParam().abstol), 0);
  // ModelSense is left at minimisation here, so max y is written as min -y.
  set_objective(1, {0, -1}, 1, nullptr);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  EXPECT_EQ(iattr("Status"), 2);
  EXPECT_NEAR(darr("X", 2)[1], GetParam().y, 1e-9);
}
INSTANTIATE_TEST_SUITE_P(Tolerances, ReducedCostThreshold,
                         ::testing::Values(AbsTolCase{1e-6, 0.0}, AbsTolCase{0.01, 1.0}));

// The first stage stops at y = 0 and the tolerance 0.01 lets the second go on to y = 1, so two
// different solutions exist to be stored. With room for one, the y = 1 solution of the last stage
// has to be the survivor.
TEST_F(MultiObjLp, PoolKeepsNewestStageSolutionsUpToPoolSolutions) {
  double ub[] = {1, 1};
  ASSERT_EQ(QRXaddvars(m, 2, 0, nullptr, nullptr, nullptr, nullptr, nullptr, ub, nullptr, nullptr), 0);
  ASSERT_EQ(QRXsetintattr(m, "NumObj", 2), 0);
  set_objective(0, {0, 0.005}, 2, nullptr);
  ASSERT_EQ(QRXsetdblattr(m, "ObjNAbsTol", 0.01), 0);
  set_objective(1, {0, -1}, 1, nullptr);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  EXPECT_EQ(iattr("SolCount"), 2);
  ASSERT_EQ(QRXsetintparam(menv, "PoolSolutions", 1), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  EXPECT_EQ(iattr("SolCount"), 1);
  EXPECT_NEAR(darr("X", 2)[1], 1, 1e-9);
}

// Records each MULTIOBJ call (where 8) in three vectors that grow in step: the objective count,
// the solution count and the solution. At the first call from elsewhere it also tries to stop
// objective 0 and keeps the return code and message.
struct MultiObjCalls {
  std::vector<int> objcnt, solcnt;
  std::vector<std::vector<double>> sol;
  // -1 means no stop has been tried yet. A test that wants no stop request sets it to 0
  // beforehand.
  int stop_rc = -1;
  std::string stop_msg;
  static int cb(QRXmodel* model, void* cbdata, int where, void* usrdata) {
    auto* self = static_cast<MultiObjCalls*>(usrdata);
    if (where == 8) {
      int c = -1, s = -1;
      EXPECT_EQ(QRXcbget(cbdata, where, 8001, &c), 0);
      EXPECT_EQ(QRXcbget(cbdata, where, 8002, &s), 0);
      // Room for exactly two columns, so this callback only fits models of that size.
      std::vector<double> x(2, -1);
      EXPECT_EQ(QRXcbget(cbdata, where, 8003, x.data()), 0);
      self->objcnt.push_back(c);
      self->solcnt.push_back(s);
      self->sol.push_back(x);
    }
    if (where != 8 && self->stop_rc == -1) {
      self->stop_rc = QRXcbstoponemultiobj(model, cbdata, 0);
      // Read straight after the call, so the text belongs to this request and not to a later
      // error.
      self->stop_msg = QRXgetmerrormsg(model);
    }
    return 0;
  }
};

// The second stage runs under its own environment (QRXgetmultiobjenv 1), which asks
// for the barrier without presolve; its log still reaches the user's log.
TEST_F(MultiObjLp, StageEnvironmentChoosesTheStageMethod) {
  total_and_x(2, 1);
  QRXenv* second = QRXgetmultiobjenv(m, 1);
  ASSERT_NE(second, nullptr);
  // Set on the stage's environment only; menv keeps its own Method and Presolve.
  ASSERT_EQ(QRXsetintparam(second, "Method", 2), 0);
  ASSERT_EQ(QRXsetintparam(second, "Presolve", 0), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  // Exactly one barrier line: the first stage must not pick up the second stage's method.
  EXPECT_EQ(log.count_prefix("Barrier solved model in"), 1);
  EXPECT_EQ(iattr("Status"), 2);
  const auto x = darr("X", 2);
  EXPECT_NEAR(x[0], 10, 1e-6);
  EXPECT_NEAR(x[1], 0, 1e-6);
}

// The initial presolve: on by default and with MultiObjPre 2, off with Presolve 0 or
// MultiObjPre 0. Without it the last stage is reported twice; with it the stages run on
// the presolved model and the last one is reported once, after the mapping back. The
// stacked objective of MultiObjPre 2 lets presolve decide this model alone: no stage
// runs and the answer is the postsolved empty solution.
struct PresolveCase {
  const char* name;
  const char* param;  // nullptr: defaults
  // Ignored when param is null.
  int value;
  bool applied;
  // The objective counts expected from the MULTIOBJ calls, in order; its length is also the
  // expected number of calls.
  std::vector<int> objcnt;
};
class InitialPresolve : public MultiObjLp, public ::testing::WithParamInterface<PresolveCase> {};

TEST_P(InitialPresolve, DecidesHowOftenTheLastStageIsReported) {
  const PresolveCase& c = GetParam();
  total_and_x(2, 1);
  if (c.param) {
    ASSERT_EQ(QRXsetintparam(menv, c.param, c.value), 0);
  }
  MultiObjCalls calls;
  calls.stop_rc = 0;  // no stop requests here
  ASSERT_EQ(QRXsetcallbackfunc(m, MultiObjCalls::cb, &calls), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  EXPECT_EQ(log.has("Multi-objectives: applying initial presolve ..."), c.applied);
  EXPECT_EQ(calls.objcnt, c.objcnt);
  // An ASSERT, because the indexing and back() below need these entries to exist.
  ASSERT_EQ(calls.solcnt.size(), c.objcnt.size());
  if (!c.applied) {
    // Without the initial presolve the calls are 1, 2, 2. The repeated report of the last stage
    // must not show a changed solution count.
    EXPECT_EQ(calls.solcnt[1], calls.solcnt[2]);
  }
  EXPECT_NEAR(calls.sol.back()[0], 10, 1e-9);
  EXPECT_NEAR(calls.sol.back()[1], 0, 1e-9);
  EXPECT_EQ(iattr("Status"), 2);
  const auto x = darr("X", 2);
  EXPECT_NEAR(x[0], 10, 1e-9);
  EXPECT_NEAR(x[1], 0, 1e-9);
  ASSERT_EQ(QRXsetintparam(menv, "ObjNumber", 1), 0);
  EXPECT_NEAR(dattr("ObjNVal"), 10, 1e-9);
  int presolve = 7;
  ASSERT_EQ(QRXgetintparam(menv, "Presolve", &presolve), 0);
  // The run must give Presolve back: the case's own value if it set that parameter, otherwise the
  // default -1. The null test comes first because a std::string cannot be built from a null
  // pointer.
  EXPECT_EQ(presolve, c.param && std::string(c.param) == "Presolve" ? c.value : -1);
}
INSTANTIATE_TEST_SUITE_P(
    Settings, InitialPresolve,
    ::testing::Values(PresolveCase{"Default", nullptr, 0, true, {1, 2}},
                      PresolveCase{"Stacked", "MultiObjPre", 2, true, {2}},
                      PresolveCase{"PresolveOff", "Presolve", 0, false, {1, 2, 2}},
                      PresolveCase{"MultiObjPreOff", "MultiObjPre", 0, false, {1, 2, 2}}),
    [](const ::testing::TestParamInfo<PresolveCase>& i) { return std::string(i.param.name); });

TEST_F(MultiObjLp, BarrierWithoutCrossoverSkipsThePresolveAndKeepsBarrier) {
  total_and_x(2, 1);
  ASSERT_EQ(QRXsetintparam(menv, "Method", 2), 0);
  ASSERT_EQ(QRXsetintparam(menv, "Crossover", 0), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  EXPECT_FALSE(log.has("Multi-objectives: applying initial presolve ..."));
  // One line per stage: both levels keep the barrier.
  EXPECT_EQ(log.count_prefix("Barrier solved model in"), 2);
  EXPECT_EQ(iattr("Status"), 2);
  const auto x = darr("X", 2);
  EXPECT_NEAR(x[0], 10, 1e-6);
  EXPECT_NEAR(x[1], 0, 1e-6);
}

// The model has only an ordinary objective, so a stop request from its callback is refused with
// 10011. If no callback came, stop_rc would stay at -1 and the test would fail.
TEST_F(MultiObjLp, StopOneObjectiveNeedsAMultiObjectiveModel) {
  double obj[] = {1, 1}, ub[] = {10, 10};
  ASSERT_EQ(QRXaddvars(m, 2, 0, nullptr, nullptr, nullptr, obj, nullptr, ub, nullptr, nullptr), 0);
  int ind[] = {0, 1};
  double val[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(m, 2, ind, val, '>', 3, nullptr), 0);
  MultiObjCalls calls;
  ASSERT_EQ(QRXsetcallbackfunc(m, MultiObjCalls::cb, &calls), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  EXPECT_EQ(calls.stop_rc, 10011);
  EXPECT_EQ(calls.stop_msg, "Model doesn't match cbdata");
  EXPECT_EQ(QRXcbstoponemultiobj(nullptr, nullptr, 0), 10011);
  EXPECT_EQ(QRXcbstoponemultiobj(m, nullptr, 0), 10011);
}

// Asks once, at a where 4 call, to end the running stage, passing -1 in place of an objective
// index. A successful request sets rc to 0, which closes the guard and leaves the second stage
// undisturbed.
struct StopFirstStage {
  int rc = -1;
  static int cb(QRXmodel* model, void* cbdata, int where, void* usrdata) {
    auto* self = static_cast<StopFirstStage*>(usrdata);
    if (where == 4 && self->rc == -1) self->rc = QRXcbstoponemultiobj(model, cbdata, -1);
    return 0;
  }
};

TEST_F(MultiObjLp, StopOneObjectiveEndsOnlyTheCurrentStage) {
  total_and_x(2, 1);
  // Integer columns make the stages MIP solves, which is where the where 4 callback comes from.
  char vt[] = {'I', 'I'};
  ASSERT_EQ(QRXsetcharattrarray(m, "VType", 0, 2, vt), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  StopFirstStage stop;
  ASSERT_EQ(QRXsetcallbackfunc(m, StopFirstStage::cb, &stop), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  EXPECT_EQ(stop.rc, 0);
  EXPECT_EQ(log.count_prefix("Multi-objectives: optimize objective"), 2);
  // The second stage still runs, but the stage cut short decides the overall status.
  EXPECT_EQ(iattr("Status"), 13);
  EXPECT_TRUE(log.has("Sub-optimal termination for some objective, not solved to optimality"));
}

// ---- Against single-objective solves built here ----

struct RandomLp {
  int n = 6, m = 4;
  std::vector<double> ub, rhs;
  std::vector<std::vector<double>> rows, objs;
  // prio and weight run parallel to objs, one entry per objective.
  std::vector<int> prio;
  std::vector<double> weight;
  int sense = 1;
};

// Builds an LP that always has an optimum, so solve_single may insist on status 2. Row
// coefficients are 1 to 4 and right-hand sides 5 to 20, which makes x = 0 feasible, and upper
// bounds of 2 to 8 keep every objective finite. The same seed repeats the same model, though
// another standard library may map the generator's output to other numbers.
RandomLp random_lp(unsigned seed, int nobj, bool blended) {
  std::mt19937 g(seed);
  std::uniform_int_distribution<int> coef(-3, 3), pos(1, 4), pr(0, 3);
  RandomLp lp;
  // Odd seeds maximise and even seeds minimise.
  lp.sense = seed % 2 ? -1 : 1;
  lp.ub.assign(static_cast<std::size_t>(lp.n), 0.0);
  for (auto& u : lp.ub) u = pos(g) * 2.0;
  for (int i = 0; i < lp.m; ++i) {
    std::vector<double> r(static_cast<std::size_t>(lp.n));
    for (auto& a : r) a = pos(g);
    lp.rows.push_back(r);
    lp.rhs.push_back(pos(g) * 5.0);
  }
  for (int k = 0; k < nobj; ++k) {
    std::vector<double> c(static_cast<std::size_t>(lp.n));
    for (auto& a : c) a = coef(g);
    lp.objs.push_back(c);
    // Falling priorities, for example 3, 2, 1 for three objectives, so the levels are solved in
    // index order, as in the reference sequence.
    lp.prio.push_back(blended ? 0 : nobj - k);
    lp.weight.push_back(blended ? pos(g) : 1.0);
  }
  return lp;
}

// Loads the rows and bounds of lp into a fresh model of env.
QRXmodel* load_rows(QRXenv* env, const RandomLp& lp) {
  // The caller owns the returned model and must free it.
  QRXmodel* model = nullptr;
  EXPECT_EQ(QRXnewmodel(env, &model, "r", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  std::vector<double> ub = lp.ub;
  EXPECT_EQ(QRXaddvars(model, lp.n, 0, nullptr, nullptr, nullptr, nullptr, nullptr, ub.data(), nullptr, nullptr), 0);
  std::vector<int> ind(static_cast<std::size_t>(lp.n));
  for (int j = 0; j < lp.n; ++j) ind[static_cast<std::size_t>(j)] = j;
  for (int i = 0; i < lp.m; ++i) {
    std::vector<double> r = lp.rows[static_cast<std::size_t>(i)];
    EXPECT_EQ(QRXaddconstr(model, lp.n, ind.data(), r.data(), '<', lp.rhs[static_cast<std::size_t>(i)], nullptr), 0);
  }
  EXPECT_EQ(QRXsetintattr(model, "ModelSense", lp.sense), 0);
  return model;
}

// The optimum of one objective over the model, with every earlier level kept at its
// optimum by a row.
double solve_single(QRXmodel* model, const std::vector<double>& c) {
  std::vector<double> v = c;
  // Writes a coefficient for every column, zeros included, so nothing of the previous objective
  // remains.
  EXPECT_EQ(QRXsetdblattrarray(model, "Obj", 0, static_cast<int>(v.size()), v.data()), 0);
  EXPECT_EQ(QRXoptimize(model), 0);
  int status = 0;
  EXPECT_EQ(QRXgetintattr(model, "Status", &status), 0);
  EXPECT_EQ(status, 2);
  double z = 0;
  EXPECT_EQ(QRXgetdblattr(model, "ObjVal", &z), 0);
  return z;
}

class Independent : public MultiObjLp, public ::testing::WithParamInterface<unsigned> {};

TEST_P(Independent, HierarchicalEqualsSequenceOfSingleSolves) {
  const unsigned seed = GetParam();
  // Two to four objectives: seed 3 gives 2, seed 1 gives 3 and seed 2 gives 4.
  const int nobj = 2 + static_cast<int>(seed % 3);
  const RandomLp lp = random_lp(seed, nobj, false);
  QRXmodel* ref = load_rows(env, lp);
  std::vector<int> ind(static_cast<std::size_t>(lp.n));
  for (int j = 0; j < lp.n; ++j) ind[static_cast<std::size_t>(j)] = j;
  std::vector<double> expected;
  for (int k = 0; k < nobj; ++k) {
    const auto& c = lp.objs[static_cast<std::size_t>(k)];
    const double z = solve_single(ref, c);
    expected.push_back(z);
    std::vector<double> row = c;
    // Holds this objective at its optimum for all later solves, which is what a level with zero
    // tolerance must do.
    ASSERT_EQ(QRXaddconstr(ref, lp.n, ind.data(), row.data(), '=', z, nullptr), 0);
  }
  QRXfreemodel(ref);

  // Replaces the fixture's model. TearDown frees the new one, and menv is fetched again because
  // the old pointer belonged to the freed model.
  QRXfreemodel(m);
  m = load_rows(env, lp);
  menv = QRXgetenv(m);
  ASSERT_EQ(QRXsetintattr(m, "NumObj", nobj), 0);
  // Half the seeds presolve with the stacked objective, the others without objective.
  if ((seed / 2) % 2) {
    // Seeds 2, 3, 6 and 7 take this branch.
    ASSERT_EQ(QRXsetintparam(menv, "MultiObjPre", 2), 0);
  }
  for (int k = 0; k < nobj; ++k) {
    set_objective(k, lp.objs[static_cast<std::size_t>(k)], lp.prio[static_cast<std::size_t>(k)], nullptr);
    // Zero tolerance matches the equality rows of the reference; a looser level could let a later
    // objective worsen an earlier one.
    ASSERT_EQ(QRXsetdblattr(m, "ObjNAbsTol", 0), 0);
  }
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  ASSERT_EQ(iattr("Status"), 2);
  for (int k = 0; k < nobj; ++k) {
    ASSERT_EQ(QRXsetintparam(menv, "ObjNumber", k), 0);
    EXPECT_NEAR(dattr("ObjNVal"), expected[static_cast<std::size_t>(k)], 1e-7) << "objective " << k;
  }
}

// Compares only the weighted sum. Several optimal points may share it while differing in the
// single objectives, so those values are not compared one by one.
TEST_P(Independent, BlendedEqualsOneSolveOfTheWeightedSum) {
  const unsigned seed = GetParam();
  const int nobj = 2 + static_cast<int>(seed % 3);
  const RandomLp lp = random_lp(seed, nobj, true);
  std::vector<double> sum(static_cast<std::size_t>(lp.n), 0.0);
  for (int k = 0; k < nobj; ++k)
    for (int j = 0; j < lp.n; ++j)
      sum[static_cast<std::size_t>(j)] +=
          lp.weight[static_cast<std::size_t>(k)] * lp.objs[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)];
  QRXmodel* ref = load_rows(env, lp);
  const double expected = solve_single(ref, sum);
  QRXfreemodel(ref);

  QRXfreemodel(m);
  m = load_rows(env, lp);
  menv = QRXgetenv(m);
  ASSERT_EQ(QRXsetintattr(m, "NumObj", nobj), 0);
  for (int k = 0; k < nobj; ++k)
    set_objective(k, lp.objs[static_cast<std::size_t>(k)], 0, nullptr, lp.weight[static_cast<std::size_t>(k)]);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  ASSERT_EQ(iattr("Status"), 2);
  double got = 0;
  for (int k = 0; k < nobj; ++k) {
    ASSERT_EQ(QRXsetintparam(menv, "ObjNumber", k), 0);
    got += lp.weight[static_cast<std::size_t>(k)] * dattr("ObjNVal");
  }
  EXPECT_NEAR(got, expected, 1e-7);
}
// The end of Range is exclusive: seeds 1 to 8.
INSTANTIATE_TEST_SUITE_P(Seeds, Independent, ::testing::Range(1u, 9u));

// The two priorities lie 4000000000 apart, more than a 32-bit int can hold. Two stage lines in the
// log show that they remain separate levels.
TEST_F(MultiObjLp, PrioritiesAtBothClampLimitsAreOptimized) {
  total_and_x(2000000000, -2000000000);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  EXPECT_EQ(iattr("Status"), 2);
  EXPECT_EQ(log.count_prefix("Multi-objectives: optimize objective"), 2);
  EXPECT_NEAR(darr("X", 2)[0], 10, 1e-9);
}

}  // namespace
