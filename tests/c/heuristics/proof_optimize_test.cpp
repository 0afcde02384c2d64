// Whole optimizes in which MinRel or the zero-objective heuristic proves a model
// infeasible at the root: the status, their lines, and the node-count parameters'
// ranges.
#include <string>

#include "dive_models.h"
#include "log_lines.h"
#include "mip/store_fixture.h"
#include "quorix_c.h"

namespace {

using storetest::Model;

class ProofOptimize : public storetest::StoreTest {
 protected:
  // Optimizes with Cuts 0, one thread and the given Presolve, MinRelNodes and
  // ZeroObjNodes; the status.
  int optimize(int presolve, int minrel, int zeroobj) {
    QRXenv* e = qenv();
    EXPECT_EQ(QRXsetintparam(e, "Presolve", presolve), 0);
    EXPECT_EQ(QRXsetintparam(e, "Cuts", 0), 0);
    EXPECT_EQ(QRXsetintparam(e, "Threads", 1), 0);
    EXPECT_EQ(QRXsetintparam(e, "LogToConsole", 0), 0);
    EXPECT_EQ(QRXsetintparam(e, "OutputFlag", 1), 0);
    EXPECT_EQ(QRXsetintparam(e, "MinRelNodes", minrel), 0);
    EXPECT_EQ(QRXsetintparam(e, "ZeroObjNodes", zeroobj), 0);
    // Probing would prove these models infeasible before the heuristics run.
    EXPECT_EQ(QRXsetintparam(e, "QUOR_PAR_ROOTPROBE", 0), 0);
    EXPECT_EQ(QRXsetlogcallbackfuncenv(e, &testlog::LogLines::callback, &log_), 0);
    EXPECT_EQ(QRXoptimize(model_), 0);
    int status = 0;
    EXPECT_EQ(QRXgetintattr(model_, "Status", &status), 0);
    return status;
  }
  testlog::LogLines log_;
};

TEST_F(ProofOptimize, MinRelProvesInfeasibility) {
  // min x + y + z, 3 <= 2x + 2y + 2z <= 3.5, binary.
  load(Model{{1, 1, 1}, {0, 0, 0}, {1, 1, 1}, "BBB", {{{2, 2, 2}, '>', 3}, {{2, 2, 2}, '<', 3.5}}});
  EXPECT_EQ(optimize(0, 50, 0), QRX_INFEASIBLE);
  EXPECT_TRUE(log_.has("Exploring 50 nodes in MinRel heuristic"));
  EXPECT_TRUE(log_.has("Model proven infeasible by MinRel heuristic"));
}

TEST_F(ProofOptimize, ZeroObjectiveHeuristicProvesInfeasibility) {
  // Presolve -1: under Presolve 0 the optimize presets turn DualReductions off, which
  // this heuristic needs. Neither presolve nor the root settles two 5-cycles.
  load(divetest::odd_cycles_cover(2, 5));
  // Presolve's row strengthening alone would settle it.
  EXPECT_EQ(QRXsetintparam(qenv(), "QUOR_PAR_PRECOEFFICIENT", 0), 0);
  EXPECT_EQ(optimize(-1, 0, 10), QRX_INFEASIBLE);
  EXPECT_TRUE(log_.has("Exploring 10 nodes in zero objective heuristic"));
  EXPECT_TRUE(log_.has("Model proven infeasible by zero objective heuristic"));
}

TEST_F(ProofOptimize, NodeCountsBelowMinusOneAreRefused) {
  load(storetest::small_model());
  QRXenv* e = qenv();
  EXPECT_EQ(QRXsetintparam(e, "MinRelNodes", -2), QRX_ERROR_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(QRXsetintparam(e, "ZeroObjNodes", -2), QRX_ERROR_VALUE_OUT_OF_RANGE);
}

}  // namespace
