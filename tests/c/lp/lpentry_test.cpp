// The LP solve entry on models the work-area build decides by itself (bounds that
// cross or leave no finite value): status, certificates, closing lines, and a second
// solve that answers from the work area.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "solve/sopt.h"
#include "lp_support.h"
#include "runtime/timer.h"

namespace {

class LpEntry : public lptest::LpTest {
 protected:
  void load_bounds(double lo, double up, double cost) {
    lptest::Lp lp;
    lp.obj = {cost, 1};
    lp.lb = {lo, 0};
    lp.ub = {up, 4};
    lp.rows = {{1, 1}, {1, -1}};
    lp.senses = {'<', '>'};
    lp.rhs = {10, -3};
    load(lp);
    ASSERT_EQ(QRXsetintparam(model_->Env, "OutputFlag", 1), 0);
    ASSERT_EQ(QRXsetintparam(model_->Env, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(model_->Env, &LpEntry::collect, &lines_), 0);
  }
  static int collect(char* msg, void* data) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(msg);
    return 0;
  }
  int solve() {
    WorkTimer t;
    timer_init(&t, 1);
    return sopt_lp_optimize(model_, &t);
  }
  std::vector<std::string> lines_;
};

TEST_F(LpEntry, CrossedBoundsGiveAnInfeasibilityCertificate) {
  load_bounds(3, 1, 1);
  ASSERT_EQ(solve(), 0);
  EXPECT_EQ(model_->Status, QRX_INFEASIBLE);
  ASSERT_GE(lines_.size(), 4u);
  EXPECT_EQ(lines_[0], "Warning: variable C0 has bad bounds, lower = 3 and upper = 1\n");
  EXPECT_EQ(lines_[lines_.size() - 3], "\n");
  EXPECT_EQ(lines_[lines_.size() - 2].rfind("Solved in 0 iterations and ", 0), 0u);
  EXPECT_EQ(lines_.back(), "Infeasible model\n");
  // The crossed bounds are the whole proof: no row takes part, the gap is 3 - 1.
  EXPECT_DOUBLE_EQ(dbl("FarkasProof"), 2.0);
  EXPECT_EQ(dbl_attr("FarkasDual", 2), (std::vector<double>{0.0, 0.0}));
  double x = 0;
  EXPECT_EQ(QRXgetdblattrelement(model_, "X", 0, &x), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(QRXgetdblattrelement(model_, "UnbdRay", 0, &x), QRX_ERROR_DATA_NOT_AVAILABLE);
}

TEST_F(LpEntry, ASolvedModelAnswersAgainWithoutIterations) {
  load_bounds(3, 1, 1);
  ASSERT_EQ(solve(), 0);
  lines_.clear();
  ASSERT_EQ(solve(), 0);
  EXPECT_EQ(model_->Status, QRX_INFEASIBLE);
  EXPECT_EQ(model_->Stats->IterCount, 0);
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_.back(), "Infeasible model\n");
}

// Method 2: the barrier, then crossover to a basis (optimum 0 at the origin).
TEST_F(LpEntry, BarrierRoadEndsInABasis) {
  load_bounds(0, 1, 1);
  ASSERT_EQ(QRXsetintparam(model_->Env, "Method", 2), 0);
  ASSERT_EQ(QRXsetintparam(model_->Env, "Presolve", 0), 0);  // presolve alone would settle it
  ASSERT_EQ(solve(), 0);
  EXPECT_EQ(model_->Status, QRX_OPTIMAL);
  EXPECT_GE(model_->Stats->BarIterCount, 1);
  EXPECT_NEAR(model_->Stats->ObjVal, 0.0, 1e-9);
  int vbasis[2];
  EXPECT_EQ(QRXgetintattrarray(model_, "VBasis", 0, 2, vbasis), 0);
  bool solvedLine = false;
  for (const std::string& l : lines_) solvedLine = solvedLine || l.rfind("Barrier solved model in ", 0) == 0;
  EXPECT_TRUE(solvedLine);
}

}  // namespace
