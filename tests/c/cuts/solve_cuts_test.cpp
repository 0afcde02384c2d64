// Cuts through whole solves: every cut captured during QRXoptimize on the seeded small
// MIPs holds for the enumerated feasible points, and the solves reach the enumerated
// optimum with and without cuts; the cover family on a small knapsack and on p0033 as
// the log and the bounds show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cut_harness.h"
#include "mip/cutcapture.h"
#include "log_lines.h"
#include "models.h"

namespace {

using cutharness::Cut;
using cutharness::Oracle;
using cutharness::TestMip;

constexpr double kValidTol = 1e-6;

struct CapturedCut {
  Cut cut;
  int had_incumbent;
  double cutoff;  // the objective a point must beat for the cut to owe it validity
};

// Collects every captured cut over the model's own columns, once per distinct row; a
// row made more than once keeps the largest cutoff it was made under.
struct Capture {
  int n = 0;
  int foreign = 0;  // cuts naming a column past the model's (a sub-model's space)
  std::map<std::tuple<std::vector<int>, std::vector<double>, char, double>, std::size_t> seen;
  std::vector<CapturedCut> cuts;

  static void hook(void* arg, const CutCaptureEvent* e) {
    auto* c = static_cast<Capture*>(arg);
    Cut cut{std::vector<int>(e->ind, e->ind + e->len), std::vector<double>(e->val, e->val + e->len), e->sense, e->rhs,
            e->type, e->rank};
    for (int j : cut.ind)
      if (j < 0 || j >= c->n) {
        ++c->foreign;
        return;
      }
    if (cut.sense == '>') {  // checked as the '<' row it negates
      for (double& v : cut.val) v = -v;
      cut.rhs = -cut.rhs;
      cut.sense = '<';
    }
    const double cutoff = e->had_incumbent ? e->cutoff : std::numeric_limits<double>::infinity();
    auto [it, fresh] = c->seen.insert({{cut.ind, cut.val, cut.sense, cut.rhs}, c->cuts.size()});
    if (fresh) c->cuts.push_back({cut, e->had_incumbent, cutoff});
    else c->cuts[it->second].cutoff = std::max(c->cuts[it->second].cutoff, cutoff);
  }
};

class Solve {
 public:
  explicit Solve(const TestMip& t) {
    EXPECT_EQ(QRXemptyenv(&env_), 0);
    EXPECT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
    EXPECT_EQ(QRXstartenv(env_), 0);
    model_ = cutharness::load(env_, t, true);
    EXPECT_EQ(QRXsetlogcallbackfuncenv(QRXgetenv(model_), &testlog::LogLines::callback, &log_), 0);
  }
  ~Solve() {
    QRXfreemodel(model_);
    QRXfreeenv(env_);
  }
  Solve(const Solve&) = delete;
  Solve& operator=(const Solve&) = delete;

  void set(const std::vector<std::pair<const char*, double>>& params) {
    for (auto [name, v] : params) {
      const std::string p = name;
      const bool is_double = p == "NodeLimit" || p == "Heuristics" || p == "MIPGap";
      if (is_double) EXPECT_EQ(QRXsetdblparam(QRXgetenv(model_), name, v), 0) << name;
      else EXPECT_EQ(QRXsetintparam(QRXgetenv(model_), name, static_cast<int>(v)), 0) << name;
    }
  }
  int optimize() { return QRXoptimize(model_); }
  double dbl(const char* a) {
    double v = NAN;
    EXPECT_EQ(QRXgetdblattr(model_, a, &v), 0) << a;
    return v;
  }
  int integer(const char* a) {
    int v = -1;
    EXPECT_EQ(QRXgetintattr(model_, a, &v), 0) << a;
    return v;
  }
  QRXenv* env() const { return env_; }
  const testlog::LogLines& log() const { return log_; }

  // "Cutting planes:" and its indented lines (empty when there is no such block).
  std::vector<std::string> cut_block() const {
    std::vector<std::string> out;
    for (const std::string& l : log_.lines) {
      if (l == "Cutting planes:") out.push_back(l);
      else if (!out.empty() && l.rfind("  ", 0) == 0) out.push_back(l);
      else if (!out.empty()) break;
    }
    return out;
  }

 private:
  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
  testlog::LogLines log_;
};

const std::vector<std::pair<const char*, double>> kBlackBox = {
    {"Presolve", 0}, {"Threads", 1}, {"Heuristics", 0}, {"DualReductions", 0}, {"NodeLimit", 20}};

struct Setting {
  const char* name;
  std::vector<std::pair<const char*, double>> params;
};

const Setting kSettings[] = {
    {"Cuts2", {{"Cuts", 2}}},
    {"CoverOnly", {{"Cuts", 0}, {"CoverCuts", 2}}},
};

class SolveCutValidity : public ::testing::TestWithParam<std::tuple<TestMip, int>> {};

// Cuts made once an incumbent or a cutoff existed may cut off points no better than it:
// they are checked against the strictly better points only.
TEST_P(SolveCutValidity, CapturedCutsHoldForEveryFeasiblePoint) {
  const TestMip& t = std::get<0>(GetParam());
  const Setting& setting = kSettings[std::get<1>(GetParam())];
  Solve s(t);
  s.set(kBlackBox);
  s.set(setting.params);
  Capture cap;
  cap.n = t.n();
  cutcapture_install(&Capture::hook, &cap);
  const int rc = s.optimize();
  cutcapture_install(nullptr, nullptr);
  ASSERT_EQ(rc, 0);
  Oracle oracle(s.env(), t);
  for (const CapturedCut& c : cap.cuts) {
    EXPECT_LE(oracle.max_relative_violation(c.cut, c.cutoff), kValidTol)
        << "cut of type " << c.cut.type << " with " << c.cut.ind.size() << " terms, rhs " << c.cut.rhs
        << (c.had_incumbent ? ", made under an incumbent or cutoff" : "");
  }
}

std::vector<std::tuple<TestMip, int>> cases() {
  std::vector<std::tuple<TestMip, int>> v;
  for (const TestMip& t : cutmodels::all_models())
    for (int s = 0; s < 2; ++s) v.push_back({t, s});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Seeded, SolveCutValidity, ::testing::ValuesIn(cases()), [](const auto& info) {
  return std::get<0>(info.param).name + "_" + kSettings[std::get<1>(info.param)].name;
});

// The check above is not vacuous: the knapsack solves hand cuts made before any
// incumbent to the capture hook.
TEST(SolveCutValidityModels, KnapsackSolvesCaptureCuts) {
  std::size_t checked = 0;
  for (unsigned seed = 1; seed <= 8; ++seed) {
    const TestMip t = cutmodels::knapsack(seed);
    Solve s(t);
    s.set(kBlackBox);
    s.set(kSettings[1].params);
    Capture cap;
    cap.n = t.n();
    cutcapture_install(&Capture::hook, &cap);
    const int rc = s.optimize();
    cutcapture_install(nullptr, nullptr);
    ASSERT_EQ(rc, 0);
    for (const CapturedCut& c : cap.cuts) checked += c.had_incumbent == 0 && c.cut.type == kCutIdxCover;
  }
  EXPECT_GT(checked, 0u);
}

class SolveOptimum : public ::testing::TestWithParam<TestMip> {};

// Without a node limit the solve reaches the enumerated optimum at the default cuts,
// without cuts and with every family at its most aggressive.
TEST_P(SolveOptimum, ReachesTheEnumeratedOptimum) {
  const TestMip& t = GetParam();
  double opt = NAN;
  {
    Solve probe(t);
    Oracle oracle(probe.env(), t);
    opt = oracle.optimum();
  }
  for (const int cuts : {-1, 0, 2}) {
    Solve s(t);
    s.set({{"Cuts", cuts}, {"Threads", 1}, {"MIPGap", 0}});
    ASSERT_EQ(s.optimize(), 0);
    if (!std::isfinite(opt)) {
      EXPECT_EQ(s.integer("Status"), QRX_INFEASIBLE) << "Cuts " << cuts;
      continue;
    }
    ASSERT_EQ(s.integer("Status"), QRX_OPTIMAL) << "Cuts " << cuts;
    EXPECT_NEAR(t.sense * s.dbl("ObjVal"), opt, 1e-6 * (1 + std::fabs(opt))) << "Cuts " << cuts;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeded, SolveOptimum, ::testing::ValuesIn(cutmodels::all_models()),
                         [](const auto& info) { return info.param.name; });

// max x1 + x2 + x3 s.t. 3x1 + 3x2 + 3x3 + 4x4 <= 5, binaries: the covers show in the log's
// cut summary only when the family is on, and the optimum is the same.
TEST(CoverSolve, CutSummaryShowsCoversOnlyWhenOn) {
  TestMip t;
  t.name = "cover";
  t.sense = QRX_MAXIMIZE;
  for (int j = 0; j < 4; ++j) t.add_col(j < 3 ? 1 : 0, 0, 1, 'B');
  t.add_row({{0, 3}, {1, 3}, {2, 3}, {3, 4}}, '<', 5);
  for (const int cover : {2, 0}) {
    Solve s(t);
    s.set({{"Presolve", 0}, {"Heuristics", 0}, {"Cuts", 0}});
    if (cover) s.set({{"CoverCuts", cover}});
    ASSERT_EQ(s.optimize(), 0);
    EXPECT_EQ(s.dbl("ObjVal"), 1.0);
    const std::vector<std::string> block = s.cut_block();
    int covers = 0;
    for (const std::string& l : block)
      if (l.rfind("  Cover: ", 0) == 0) covers = std::stoi(l.substr(9));
    if (cover) {
      ASSERT_FALSE(block.empty());
      EXPECT_GT(covers, 0);
      // The block follows an empty line.
      const auto& lines = s.log().lines;
      for (std::size_t k = 0; k < lines.size(); ++k)
        if (lines[k] == "Cutting planes:") {
          EXPECT_TRUE(k > 0 && lines[k - 1].empty());
        }
    } else {
      for (const std::string& l : s.log().lines) EXPECT_NE(l.rfind("  Cover:", 0), 0u) << l;
    }
  }
}

// A knapsack over two set-packing rows (6 x0 + 6 x1 + 5 x2 + 5 x3 <= 10, x0 + x1 <= 1,
// x2 + x3 <= 1, max 6 x0 + x1 + 5 x2 + x3: one item at most, 6): the GUB covers show in
// the cut summary with the family alone on.
TEST(GubCoverSolve, CutSummaryShowsGubCovers) {
  TestMip t;
  t.name = "gubcover";
  t.sense = QRX_MAXIMIZE;
  const double obj[] = {6, 1, 5, 1};
  for (double c : obj) t.add_col(c, 0, 1, 'B');
  t.add_row({{0, 1}, {1, 1}}, '<', 1);
  t.add_row({{2, 1}, {3, 1}}, '<', 1);
  t.add_row({{0, 6}, {1, 6}, {2, 5}, {3, 5}}, '<', 10);
  Solve s(t);
  s.set({{"Presolve", 0}, {"Heuristics", 0}, {"Cuts", 0}, {"GUBCoverCuts", 2}});
  ASSERT_EQ(s.optimize(), 0);
  EXPECT_NEAR(s.dbl("ObjVal"), 6.0, 1e-9);
  int gub = 0;
  for (const std::string& l : s.cut_block())
    if (l.rfind("  GUB cover: ", 0) == 0) gub = std::stoi(l.substr(13));
  EXPECT_GT(gub, 0);
}

// Arms the allocation budget at the first cut a pass hands to its node, so that the
// refusals fall inside the separation pass.
struct ArmAtFirstCut {
  testalloc::Budget* budget;
  long allowed;
  bool armed = false;
  static void hook(void* arg, const CutCaptureEvent* e) {
    auto* a = static_cast<ArmAtFirstCut*>(arg);
    if (a->armed || e->road != CutRoad::SideEffect) return;
    a->armed = true;
    a->budget->allowed = a->allowed;
  }
};

// Memory running out inside a pass ends the optimize with 10001 and leaks nothing; the
// model then solves as before.
TEST(CoverSolve, MemoryRunningOutInAPassEndsTheOptimize) {
  testalloc::Budget budget;
  QRXenv* env = nullptr;
  ASSERT_EQ(testalloc::budget_started_env(&budget, &env, testalloc::Hooks::All), 0);
  TestMip t;
  t.name = "cover_mem";
  t.sense = QRX_MAXIMIZE;
  for (int j = 0; j < 4; ++j) t.add_col(j < 3 ? 1 : 0, 0, 1, 'B');
  t.add_row({{0, 3}, {1, 3}, {2, 3}, {3, 4}}, '<', 5);
  const long live_before = budget.live.load();
  QRXmodel* model = cutharness::load(env, t, true);
  ASSERT_NE(model, nullptr);
  QRXenv* menv = QRXgetenv(model);
  ASSERT_EQ(QRXsetdblparam(menv, "Heuristics", 0), 0);
  const std::pair<const char*, int> params[] = {{"Presolve", 0}, {"Threads", 1}, {"Cuts", 0}, {"CoverCuts", 2}};
  for (auto [name, v] : params) ASSERT_EQ(QRXsetintparam(menv, name, v), 0) << name;
  int failed = 0;
  for (long k = 0; k < 12; ++k) {
    // Each optimize starts from scratch, not from the last one's solution.
    ASSERT_EQ(QRXreset(model, 0), 0);
    ArmAtFirstCut arm{&budget, k};
    cutcapture_install(&ArmAtFirstCut::hook, &arm);
    const int rc = QRXoptimize(model);
    cutcapture_install(nullptr, nullptr);
    budget.allowed = -1;
    ASSERT_TRUE(arm.armed) << "no cut reached a node";
    ASSERT_TRUE(rc == 0 || rc == QRX_ERROR_OUT_OF_MEMORY) << "k=" << k << " rc=" << rc;
    if (k == 0) {
      EXPECT_EQ(rc, QRX_ERROR_OUT_OF_MEMORY);
    }
    failed += rc != 0;
    // A failed optimize leaves the model intact: the next one finds the optimum.
    if (rc != 0) {
      ASSERT_EQ(QRXoptimize(model), 0);
    }
    double obj = 0;
    ASSERT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_EQ(obj, 1.0);
  }
  EXPECT_GT(failed, 0);
  QRXfreemodel(model);
  EXPECT_EQ(budget.live.load(), live_before);
  QRXfreeenv(env);
  EXPECT_EQ(budget.live.load(), 0);
}

// p0033 (LP bound 2520.57, optimum 3089) with covers as the only cuts: the bound after
// one node passes 2800, the search needs fewer nodes than without cuts, and two runs on
// one thread print the same cut summary and count the same nodes.
TEST(CoverSolve, P0033BoundNodesAndRepeatability) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  const TestMip t = cutharness::from_file(env, std::string(QRX_TEST_DATA_DIR) + "/miplib/p0033.mps.gz");
  QRXfreeenv(env);
  ASSERT_EQ(t.n(), 33);
  const std::vector<std::pair<const char*, double>> base = {{"Presolve", 0}, {"Heuristics", 0}, {"Threads", 1}};
  {
    Solve s(t);
    s.set(base);
    s.set({{"Cuts", 0}, {"CoverCuts", 2}, {"NodeLimit", 1}});
    ASSERT_EQ(s.optimize(), 0);
    EXPECT_GE(s.dbl("ObjBound"), 2800);
    EXPECT_LE(s.dbl("ObjBound"), 3089 + 1e-6);
  }
  double nodes[2] = {0, 0};
  std::vector<std::string> blocks[2];
  for (int k = 0; k < 2; ++k) {
    Solve s(t);
    s.set(base);
    s.set({{"Cuts", 0}, {"CoverCuts", 2}});
    ASSERT_EQ(s.optimize(), 0);
    EXPECT_NEAR(s.dbl("ObjVal"), 3089, 1e-6);
    nodes[k] = s.dbl("NodeCount");
    blocks[k] = s.cut_block();
  }
  EXPECT_EQ(nodes[0], nodes[1]);
  EXPECT_EQ(blocks[0], blocks[1]);
  EXPECT_FALSE(blocks[0].empty());
  Solve plain(t);
  plain.set(base);
  plain.set({{"Cuts", 0}});
  ASSERT_EQ(plain.optimize(), 0);
  EXPECT_NEAR(plain.dbl("ObjVal"), 3089, 1e-6);
  EXPECT_LT(nodes[0], plain.dbl("NodeCount"));
}

}  // namespace

namespace {

// A fixed-charge network solved with the network family alone: the summary line counts
// its cuts and the optimum is the enumerated one.
TEST(NetflowSolve, CutSummaryShowsNetworkCuts) {
  struct Case {
    TestMip t;
    const char* param;
    const char* line;
  };
  const Case cases[] = {{cutmodels::fc_network(801, 6, 10), "NetworkCuts", "  Network: "}};
  for (const Case& c : cases) {
    Solve s(c.t);
    s.set({{"Presolve", 0}, {"Heuristics", 0}, {"Cuts", 0}, {c.param, 2}});
    ASSERT_EQ(s.optimize(), 0);
    Oracle oracle(s.env(), c.t);
    EXPECT_NEAR(c.t.sense * s.dbl("ObjVal"), oracle.optimum(), 1e-6 * (1 + std::fabs(oracle.optimum()))) << c.t.name;
    int count = 0;
    const std::size_t len = std::string(c.line).size();
    for (const std::string& l : s.cut_block())
      if (l.rfind(c.line, 0) == 0) count = std::stoi(l.substr(len));
    EXPECT_GT(count, 0) << c.line;
  }
}

// Six periods of lot sizing (x_t + s_(t-1) - s_t = d_t, x_t <= u_t y_t) solved with the
// flow path family alone: the summary line counts its cuts; the optimum 194 is the best
// of the 64 set-up patterns, each an LP over x and s solved apart.
TEST(NetflowSolve, CutSummaryShowsFlowPathCuts) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  const TestMip t = cutharness::from_file(env, std::string(QRX_TEST_DATA_DIR) + "/lotsize_flowpath.lp");
  QRXfreeenv(env);
  Solve s(t);
  s.set({{"Presolve", 0}, {"Heuristics", 0}, {"Cuts", 0}, {"FlowPathCuts", 2}, {"Threads", 1}});
  ASSERT_EQ(s.optimize(), 0);
  EXPECT_NEAR(s.dbl("ObjVal"), 194.0, 1e-6);
  int count = 0;
  const std::string line = "  Flow path: ";
  for (const std::string& l : s.cut_block())
    if (l.rfind(line, 0) == 0) count = std::stoi(l.substr(line.size()));
  EXPECT_GT(count, 0);
}

}  // namespace
