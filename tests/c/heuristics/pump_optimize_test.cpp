// The feasibility pump inside a whole optimize: its log lines under PumpPasses (none
// at the default), its skip on an SOS model, and the optimum it leaves unchanged.
#include <cstdio>
#include <string>

#include "mip/store_fixture.h"
#include "quorix_c.h"
#include "scratch_files.h"

namespace {

using storetest::Model;

class PumpOptimize : public storetest::StoreTest {
 protected:
  // Optimizes m with Presolve 0, Cuts 0, one thread and PumpPasses (unless -1); the log.
  std::string optimize(int passes, bool sos) {
    // One file per test: CTest runs the tests of this file side by side.
    const std::string path = ::testing::TempDir() + "pump_optimize_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    std::remove(path.c_str());
    QRXenv* e = qenv();
    EXPECT_EQ(QRXsetintparam(e, "Presolve", 0), 0);
    EXPECT_EQ(QRXsetintparam(e, "Cuts", 0), 0);
    // Without an objective step: with one, the bound of these small models closes at the root.
    EXPECT_EQ(QRXsetintparam(e, "QUOR_PAR_OBJGCD", 0), 0);
    EXPECT_EQ(QRXsetintparam(e, "Threads", 1), 0);
    EXPECT_EQ(QRXsetintparam(e, "LogToConsole", 0), 0);
    EXPECT_EQ(QRXsetintparam(e, "OutputFlag", 1), 0);
    EXPECT_EQ(QRXsetstrparam(e, "LogFile", path.c_str()), 0);
    if (passes != -1) {
      EXPECT_EQ(QRXsetintparam(e, "PumpPasses", passes), 0);
    }
    if (sos) {
      int beg = 0, ind[] = {0, 1, 2}, type = 1;
      double wt[] = {1, 2, 3};
      EXPECT_EQ(QRXaddsos(model_, 1, 3, &type, &beg, ind, wt), 0);
    }
    EXPECT_EQ(QRXoptimize(model_), 0);
    QRXsetstrparam(e, "LogFile", "");
    std::string log = testfiles::read_text(path);
    std::remove(path.c_str());
    return log;
  }
  double objval() {
    double v = 0;
    EXPECT_EQ(QRXgetdblattr(model_, "ObjVal", &v), 0);
    return v;
  }
};

// max 5a + 4b + 3c + 2d, 3a + 3b + 3c + 2d <= 7, binary: optimum 9 (a, b).
Model knapsack() {
  return Model{{5, 4, 3, 2}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", {{{3, 3, 3, 2}, '<', 7}}, QRX_MAXIMIZE};
}

TEST_F(PumpOptimize, PassesPrintTheirLinesAndTheDefaultNone) {
  load(knapsack());
  std::string log = optimize(3, false);
  EXPECT_NE(log.find("\nFeasibility pump: "), std::string::npos) << log;
  EXPECT_NEAR(objval(), 9, 1e-9);
  QRXfreemodel(model_);
  model_ = nullptr;
  load(knapsack());
  log = optimize(-1, false);
  EXPECT_EQ(log.find("\nFeasibility pump"), std::string::npos) << log;
  EXPECT_NEAR(objval(), 9, 1e-9);
}

TEST_F(PumpOptimize, SosModelIsSkippedWithItsLine) {
  // max x1 + x2 + x3 + 1.1 b1 + 0.9 b2, 3 b1 + 3 b2 <= 4, SOS1 {x1, x2, x3}: 2.1.
  load(Model{{1, 1, 1, 1.1, 0.9}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, "CCCBB", {{{0, 0, 0, 3, 3}, '<', 4}},
             QRX_MAXIMIZE});
  const std::string log = optimize(5, true);
  EXPECT_NE(log.find("Feasibility pump skipped - SOS constraints in model\n"), std::string::npos) << log;
  EXPECT_NEAR(objval(), 2.1, 1e-9);
}

}  // namespace
