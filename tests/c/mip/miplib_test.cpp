// Small MIPLIB models through QRXoptimize: the published optima (tests/data/optima.tsv)
// on one thread and in rounds of four, solutions checked against the model data, and
// threaded or work-limited runs that repeat exactly.
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "feasible.h"
#include "mip_fixture.h"
#include "netlib_optima.h"

namespace {

using Miplib = MipTest;

struct MiplibRun {
  const char* model;
  int threads;
  int cuts = -1;         // the Cuts parameter
  int disconnected = -1; // the Disconnected parameter
};

class MiplibOptimum : public Miplib, public ::testing::WithParamInterface<MiplibRun> {};

TEST_P(MiplibOptimum, ReachesThePublishedOptimum) {
  const MiplibRun& r = GetParam();
  const double opt = testdata::miplib_optimum(r.model);
  ASSERT_FALSE(std::isnan(opt));
  read_miplib(r.model);
  set_int("Threads", r.threads);
  set_int("Cuts", r.cuts);
  set_int("Disconnected", r.disconnected);
  set_dbl("MIPGap", 1e-6);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(integer("Status"), QRX_OPTIMAL);
  const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
  EXPECT_NEAR(dbl("ObjVal"), opt, tol);
  EXPECT_LE(dbl("ObjBound"), opt + tol);
  EXPECT_EQ(mipcheck::violation(model_), "");
}

std::vector<MiplibRun> optimum_runs() {
  std::vector<MiplibRun> v;
  for (const char* m : {"p0033", "flugpl", "egout", "stein27"})
    for (int t : {1, 4}) v.push_back(MiplibRun{m, t});
  // bell5 with and without the root cuts: the search without them is the longer one.
  v.push_back(MiplibRun{"bell5", 1, 0});
  v.push_back(MiplibRun{"bell5", 1});
  v.push_back(MiplibRun{"bell5", 4});
  // vpm2 closes with the root's cut families: the longest of the six (about 20000 nodes).
  for (int t : {1, 4}) v.push_back(MiplibRun{"vpm2", t});
  // Without the component search and the block fixing, and with the full search.
  for (const char* m : {"p0033", "egout", "flugpl", "bell5"})
    for (int d : {0, 2}) v.push_back(MiplibRun{m, 1, -1, d});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Small, MiplibOptimum, ::testing::ValuesIn(optimum_runs()), [](const auto& info) {
  return std::string(info.param.model) + "_t" + std::to_string(info.param.threads) +
         (info.param.cuts == 0 ? "_nocuts" : "") +
         (info.param.disconnected == -1 ? "" : "_disc" + std::to_string(info.param.disconnected));
});

// What must repeat between two runs: the counts, the work and the lines of new
// incumbents without their time column (other node lines follow the clock).
struct Trace {
  double nodes, iters, work;
  std::vector<std::string> lines;
};

class MiplibRepeat : public Miplib {
 protected:
  Trace run(const char* name, int threads, double work_limit) {
    read_miplib(name);
    set_int("Threads", threads);
    set_dbl("MIPGap", 1e-6);
    // The node log needs a search that the first-solution heuristics do not close at its root.
    set_int("QUOR_PAR_PREPREHEUR", 0);
    set_int("QUOR_PAR_BLINDHEUR", 0);
    if (work_limit > 0) set_dbl("WorkLimit", work_limit);
    EXPECT_EQ(QRXoptimize(model_), 0);
    Trace t{dbl("NodeCount"), dbl("IterCount"), dbl("Work"), {}};
    const std::regex node_line(R"(^[H*] *\d+ +\d+ .*)");
    const std::regex time_col(R"( +\d+s$)");
    for (const auto& l : log_.lines)
      if (std::regex_match(l, node_line)) t.lines.push_back(std::regex_replace(l, time_col, ""));
    return t;
  }
  void expect_same(const Trace& a, const Trace& b) {
    EXPECT_EQ(a.nodes, b.nodes);
    EXPECT_EQ(a.iters, b.iters);
    EXPECT_EQ(a.work, b.work);
    EXPECT_EQ(a.lines, b.lines);
  }
};

TEST_F(MiplibRepeat, FourThreadsRepeatExactly) {
  const Trace a = run("p0033", 4, 0);
  EXPECT_EQ(integer("Status"), QRX_OPTIMAL);
  const Trace b = run("p0033", 4, 0);
  EXPECT_FALSE(a.lines.empty());
  expect_same(a, b);
}

TEST_F(MiplibRepeat, WorkLimitedRunsRepeatExactly) {
  const Trace a = run("stein27", 4, 0.02);
  const int status = integer("Status");
  const Trace b = run("stein27", 4, 0.02);
  EXPECT_EQ(status, integer("Status"));
  expect_same(a, b);
}

// Models plain branch and bound does not close quickly, under a work limit: the
// incumbent, if any, is feasible and not better than the optimum, the bound not above.
class MiplibWorkLimited : public Miplib, public ::testing::WithParamInterface<MiplibRun> {};

TEST_P(MiplibWorkLimited, KeepsASoundIncumbentAndBound) {
  const MiplibRun& r = GetParam();
  const double opt = testdata::miplib_optimum(r.model);
  ASSERT_FALSE(std::isnan(opt));
  read_miplib(r.model);
  set_int("Threads", r.threads);
  set_dbl("WorkLimit", 0.05);
  ASSERT_EQ(QRXoptimize(model_), 0);
  const int status = integer("Status");
  EXPECT_TRUE(status == 16 || status == QRX_OPTIMAL) << status;
  const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
  const double bound = dbl("ObjBound");
  EXPECT_LE(bound, opt + tol);
  if (integer("SolCount") > 0) {
    EXPECT_GE(dbl("ObjVal"), opt - tol);
    EXPECT_LE(bound, dbl("ObjVal") + tol);
    EXPECT_EQ(mipcheck::violation(model_), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Open, MiplibWorkLimited,
                         ::testing::Values(MiplibRun{"vpm2", 1}, MiplibRun{"vpm2", 4}, MiplibRun{"bell5", 4}),
                         [](const auto& info) {
                           return std::string(info.param.model) + "_t" + std::to_string(info.param.threads);
                         });

}  // namespace

namespace {

// The bound after the root (its cut passes included) and one node never passes the
// published optimum: a cut that removed the optimum would show here first.
class MiplibRootBound : public Miplib, public ::testing::WithParamInterface<const char*> {};

TEST_P(MiplibRootBound, BoundAfterOneNodeStaysBelowTheOptimum) {
  const double opt = testdata::miplib_optimum(GetParam());
  ASSERT_FALSE(std::isnan(opt));
  read_miplib(GetParam());
  set_int("Threads", 1);
  set_dbl("NodeLimit", 1);
  ASSERT_EQ(QRXoptimize(model_), 0);
  const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
  EXPECT_LE(dbl("ObjBound"), opt + tol);
  if (integer("SolCount") > 0) {
    EXPECT_GE(dbl("ObjVal"), opt - tol);
  }
}

INSTANTIATE_TEST_SUITE_P(Miplib, MiplibRootBound,
                         ::testing::Values("p0033", "flugpl", "egout", "stein27", "bell5", "vpm2"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

namespace {

// Counting limits with the heuristics on, on one thread and in rounds of four: the
// search stops at the limit, not past it. A solution's local improvement would add a
// second solution under SolutionLimit 1 (p0033, bell5); the workers of a round see the
// explored count of the round's start only and took the node limit by a round's nodes.
struct LimitRun {
  const char* model;
  const char* param;
  double value;
  int threads;
  int status;
};

class MiplibLimit : public Miplib, public ::testing::WithParamInterface<LimitRun> {};

TEST_P(MiplibLimit, StopsAtTheLimit) {
  const LimitRun& r = GetParam();
  read_miplib(r.model);
  set_int("Threads", r.threads);
  ASSERT_EQ(QRXsetparam(QRXgetenv(model_), r.param, std::to_string(r.value).c_str()), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(integer("Status"), r.status);
  if (std::string(r.param) == "SolutionLimit") {
    EXPECT_EQ(integer("SolCount"), static_cast<int>(r.value));
  } else {
    EXPECT_EQ(dbl("NodeCount"), r.value);
  }
  if (integer("SolCount") > 0) {
    const double opt = testdata::miplib_optimum(r.model);
    EXPECT_GE(dbl("ObjVal"), opt - 1e-6 * std::fabs(opt));
    EXPECT_EQ(mipcheck::violation(model_), "");
  }
}

std::vector<LimitRun> limit_runs() {
  std::vector<LimitRun> v;
  for (int threads : {1, 4}) {
    v.push_back({"p0033", "SolutionLimit", 1, threads, 10});
    v.push_back({"bell5", "SolutionLimit", 1, threads, 10});
    v.push_back({"bell5", "SolutionLimit", 2, threads, 10});
    // stein27 closes in about a hundred nodes once its orbits are used (fewer with the
    // root helpers, the branching stages or the root's RLT cuts): the limit lies below.
    v.push_back({"stein27", "NodeLimit", 40, threads, 8});
    v.push_back({"vpm2", "NodeLimit", 333, threads, 8});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Counting, MiplibLimit, ::testing::ValuesIn(limit_runs()), [](const auto& info) {
  const LimitRun& r = info.param;
  return std::string(r.model) + "_" + r.param + std::to_string(static_cast<int>(r.value)) + "_t" +
         std::to_string(r.threads);
});

}  // namespace

namespace {

// dsbmip's root relaxation (rows up to 4e4 against bounds up to 5e5) can end integral at
// the optimum while the scaled simplex leaves its point about 1e-5 outside a model row.
// The incumbent check refuses that point and the root has nothing to branch on: unless
// the relaxation is solved again unscaled, the search closes "infeasible" after one
// node. The seeds and settings below each led there.
struct ScaledPointRun {
  int seed;
  const char* param;  // one more integer parameter, or nullptr
  int value;
};

class MiplibScaledPoint : public Miplib, public ::testing::WithParamInterface<ScaledPointRun> {};

TEST_P(MiplibScaledPoint, IntegralRootPointIsSolvedAgainUnscaled) {
  const ScaledPointRun& r = GetParam();
  const double opt = testdata::miplib_optimum("dsbmip");
  read_miplib("dsbmip");
  set_int("Threads", 1);
  set_int("Seed", r.seed);
  if (r.param) set_int(r.param, r.value);
  set_dbl("MIPGap", 1e-9);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(integer("Status"), QRX_OPTIMAL);
  const double tol = 1e-6 * std::fabs(opt);
  EXPECT_NEAR(dbl("ObjVal"), opt, tol);
  EXPECT_EQ(mipcheck::violation(model_), "");
}

INSTANTIATE_TEST_SUITE_P(Dsbmip, MiplibScaledPoint,
                         ::testing::Values(ScaledPointRun{2, nullptr, 0}, ScaledPointRun{5, nullptr, 0},
                                           ScaledPointRun{7, nullptr, 0}, ScaledPointRun{8, nullptr, 0},
                                           ScaledPointRun{5, "Presolve", 0},
                                           ScaledPointRun{4, "QUOR_PAR_PREPROBE", 0},
                                           ScaledPointRun{2, "CutPasses", 0},
                                           ScaledPointRun{2, "QUOR_PAR_EXACTNORM", -1}),
                         [](const auto& info) {
                           const ScaledPointRun& r = info.param;
                           return "seed" + std::to_string(r.seed) +
                                  (r.param ? std::string("_") + r.param + (r.value < 0 ? "m" : "") + std::to_string(std::abs(r.value))
                                           : std::string());
                         });

}  // namespace
