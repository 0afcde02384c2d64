// Attribute reads while an asynchronous solve runs: the solve's callback holds the
// solving thread at a chosen point, the test reads from its own thread, then lets the
// solve finish and waits for it with QRXsync.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "quorix_c.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;

// Holds the solving thread in the first callback call at `where` (-1: any) until the
// test releases it; what the callback itself read there is kept.
struct Gate {
  int where = -1;
  std::atomic<int> held{0};
  std::atomic<int> release{0};
  double solution_obj = 0.0;  // MIPSOL objective of the held call
  static int cb(QRXmodel*, void* cbdata, int where, void* usr) {
    auto* g = static_cast<Gate*>(usr);
    if (g->held.load() != 0 || (g->where >= 0 && where != g->where)) return 0;
    if (where == QRX_CB_MIPSOL) {
      EXPECT_EQ(QRXcbget(cbdata, where, QRX_CB_MIPSOL_OBJBST, &g->solution_obj), 0);
    }
    g->held.store(1);
    while (g->release.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  }
  bool wait_held() {
    for (int k = 0; k < 60000 && held.load() == 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return held.load() != 0;
  }
};

struct Model {
  QRXenv* env = nullptr;
  QRXmodel* model = nullptr;
  explicit Model(const std::string& file) {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    EXPECT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    EXPECT_EQ(QRXstartenv(env), 0);
    EXPECT_EQ(QRXreadmodel(env, (kData + file).c_str(), &model), 0);
  }
  ~Model() {
    QRXfreemodel(model);
    QRXfreeenv(env);
  }
  int status() {
    int s = -1;
    EXPECT_EQ(QRXgetintattr(model, "Status", &s), 0);
    return s;
  }
};

struct HeldCase {
  const char* file;
  int where;       // the callback point the solve is held at
  bool solution;   // ObjVal reads the objective of the solution reported there
};

class HeldSolve : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldSolve, AttributesAnswerFromTheProgressUntilSync) {
  const HeldCase& c = GetParam();
  Model m(c.file);
  Gate gate;
  gate.where = c.where;
  ASSERT_EQ(QRXsetcallbackfunc(m.model, Gate::cb, &gate), 0);
  ASSERT_EQ(QRXoptimizeasync(m.model), 0);
  ASSERT_TRUE(gate.wait_held());

  EXPECT_EQ(m.status(), 14);
  double obj = 0;
  EXPECT_EQ(QRXgetdblattr(m.model, "ObjVal", &obj), 0);
  EXPECT_EQ(obj, c.solution ? gate.solution_obj : 1e100);
  int n = 0;
  EXPECT_EQ(QRXgetintattr(m.model, "NumVars", &n), QRX_ERROR_OPTIMIZATION_IN_PROGRESS);
  EXPECT_EQ(QRXgetintattr(m.model, "ObjVal", &n), QRX_ERROR_UNKNOWN_ATTRIBUTE);
  EXPECT_STREQ(QRXgetmerrormsg(m.model), "Incorrect type for attribute 'ObjVal'");
  EXPECT_EQ(QRXgetdblattr(m.model, "NoSuchAttr", &obj), QRX_ERROR_UNKNOWN_ATTRIBUTE);
  EXPECT_STREQ(QRXgetmerrormsg(m.model), "Unknown attribute 'NoSuchAttr'");

  gate.release.store(1);
  EXPECT_EQ(QRXsync(m.model), 0);
  EXPECT_EQ(m.status(), QRX_OPTIMAL);
  EXPECT_EQ(QRXgetintattr(m.model, "NumVars", &n), 0);
  EXPECT_GT(n, 0);
}

INSTANTIATE_TEST_SUITE_P(Async, HeldSolve,
                         ::testing::Values(HeldCase{"/netlib/afiro.mps.gz", -1, false},
                                           HeldCase{"/miplib/p0033.mps.gz", QRX_CB_MIPSOL, true}),
                         [](const auto& info) { return info.param.where < 0 ? "LpFirstCall" : "MipFirstSolution"; });

TEST(AsyncProgress, SyncWithoutAnAsynchronousSolveReturnsZero) {
  Model m("/netlib/afiro.mps.gz");
  EXPECT_EQ(QRXsync(m.model), 0);
  EXPECT_EQ(QRXsync(m.model), 0);
}

// Without a user callback the solve still reports its progress through a callback of
// its own, which is gone once the solve has ended.
TEST(AsyncProgress, SolveWithoutCallbackLeavesNoneBehind) {
  Model m("/miplib/p0033.mps.gz");
  ASSERT_EQ(QRXoptimizeasync(m.model), 0);
  ASSERT_EQ(QRXsync(m.model), 0);
  EXPECT_EQ(m.status(), QRX_OPTIMAL);
  QRXcallback cb = nullptr;
  EXPECT_EQ(QRXgetcallbackfunc(m.model, &cb), 0);
  EXPECT_EQ(cb, nullptr);
  double obj = 0;
  EXPECT_EQ(QRXgetdblattr(m.model, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, 3089.0, 1e-6);  // published optimum of p0033
}

// Without a user callback the asynchronous solve takes the same path as QRXoptimize:
// the library's progress callback must not switch anything off.
class SamePath : public ::testing::TestWithParam<const char*> {};

TEST_P(SamePath, AsynchronousSolveMatchesOptimize) {
  double figures[2][3] = {};
  for (int run = 0; run < 2; ++run) {
    Model m(GetParam());
    ASSERT_EQ(QRXsetintparam(QRXgetenv(m.model), "Threads", 1), 0);
    if (run == 0) {
      ASSERT_EQ(QRXoptimize(m.model), 0);
    } else {
      ASSERT_EQ(QRXoptimizeasync(m.model), 0);
      ASSERT_EQ(QRXsync(m.model), 0);
    }
    ASSERT_EQ(m.status(), QRX_OPTIMAL);
    EXPECT_EQ(QRXgetdblattr(m.model, "NodeCount", &figures[run][0]), 0);
    EXPECT_EQ(QRXgetdblattr(m.model, "IterCount", &figures[run][1]), 0);
    EXPECT_EQ(QRXgetdblattr(m.model, "Work", &figures[run][2]), 0);
  }
  EXPECT_EQ(figures[0][0], figures[1][0]) << "nodes";
  EXPECT_EQ(figures[0][1], figures[1][1]) << "iterations";
  EXPECT_EQ(figures[0][2], figures[1][2]) << "work";
}

INSTANTIATE_TEST_SUITE_P(Async, SamePath,
                         ::testing::Values("/miplib/p0033.mps.gz", "/miplib/stein27.mps.gz",
                                           "/miplib/flugpl.mps.gz"),
                         [](const auto& info) {
                           std::string name = info.param;
                           name = name.substr(name.rfind('/') + 1);
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
