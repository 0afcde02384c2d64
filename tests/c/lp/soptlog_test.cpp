// The simplex progress table: when a line is due, headers, crossover lines, and the
// closing status lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lp/soptstatus.h"
#include "simplex/soptlog.h"
#include "lp_support.h"
#include "runtime/timer.h"

namespace {

// Drives the simplex progress log directly on a tiny loaded model, without running a solve. SetUp
// builds the work area and routes each log message into lines_; the tests then set the log level
// and interval, feed chosen iteration numbers through at(), and compare the collected text
// exactly.
class SoptLog : public lptest::LpTest {
 protected:
  void SetUp() override {
    LpTest::SetUp();
    lptest::Lp lp;
    lp.obj = {1, 1};
    lp.lb = {0, 0};
    lp.ub = {1, 1};
    lp.rows = {{1, 1}};
    lp.senses = {'<'};
    lp.rhs = {1};
    load(lp);
    ASSERT_EQ(QRXsetintparam(model_->Env, "OutputFlag", 1), 0);
    ASSERT_EQ(QRXsetintparam(model_->Env, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(model_->Env, &SoptLog::collect, &lines_), 0);
    // The work area has to be built before it can be fetched. lines_ is not cleared afterwards, so
    // the exact line counts in the tests rely on this step logging nothing.
    ASSERT_EQ(lpini_build_work(model_, 1, nullptr), 0);
    w_ = work_model_simplex(model_);
    timer_init(&timer_, 1);
  }
  // The log callback: data is the lines_ vector registered in SetUp, and msg is copied into a
  // string, so nothing depends on the buffer after the call.
  static int collect(char* msg, void* data) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(msg);
    return 0;
  }
  // Objective and infeasibilities are fixed, so successive lines differ only through the iteration
  // number, the kind and the force flag.
  void at(double iters, int kind = kLogIteration, int force = 0) {
    w_->Iters = iters;
    sopt_log_iteration(w_, kind, force, &timer_, -12.5, 0.25, 3.0);
  }
  std::vector<std::string> lines_;
  SimplexWork* w_ = nullptr;
  WorkTimer timer_{};
};

const char* kHeader = "Iteration    Objective       Primal Inf.    Dual Inf.      Time\n";

TEST_F(SoptLog, OneLinePerIntervalWithTheFirstIterationAlwaysShown) {
  w_->LogLevel = 1;
  w_->DisplayInterval = 5;
  at(0);
  // No line: iteration 1 comes within the interval of 5 that iteration 0 opened. Forcing iteration
  // 2 overrides that wait.
  at(1);
  at(2, kLogIteration, 1);
  at(2, kLogIteration, 1);  // same iteration number: nothing, even forced
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[0], kHeader);
  EXPECT_EQ(lines_[1], "       0   -1.2500000e+01   2.500000e-01   3.000000e+00      0s\n");
  EXPECT_EQ(lines_[2], "       2   -1.2500000e+01   2.500000e-01   3.000000e+00      0s\n");
}

TEST_F(SoptLog, VerboseOutputShowsEveryNewIteration) {
  w_->LogLevel = 3;
  w_->DisplayInterval = 5;
  // At this level the interval of 5 holds nothing back; only the repeated 2 is dropped.
  for (double k : {1.0, 2.0, 2.0, 3.0}) at(k);
  EXPECT_EQ(lines_.size(), 4u);  // header and iterations 1, 2, 3
  at(4, kLogFreeVariables);
  EXPECT_EQ(lines_.back(), "       4      handle free variables                          0s\n");
}

TEST_F(SoptLog, CrossoverHeaderComesAloneFirst) {
  w_->LogLevel = 3;
  at(1, kLogCrossoverBasis);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0], "Crossover log...\n");
  EXPECT_EQ(lines_[1], "\n");
  at(2, kLogPrimalPushes);
  // An empty line separates kinds above 1 only once the last kind was such a kind.
  ASSERT_EQ(lines_.size(), 3u);
  // The leading 3 is not the iteration, which is 2, but the last argument 3.0; the dual line below
  // likewise leads with 0.25 printed as 0.
  EXPECT_EQ(lines_[2], "       3 PPushes remaining with PInf 2.5000000e-01                 0s\n");
  at(3, kLogDualPushes);
  ASSERT_EQ(lines_.size(), 5u);
  EXPECT_EQ(lines_[3], "\n");
  EXPECT_EQ(lines_[4], "       0 DPushes remaining with DInf 3.0000000e+00                 0s\n");
}

TEST_F(SoptLog, NoLinesBelowLogLevelZero) {
  w_->LogLevel = -1;
  at(0);
  // A null work area is accepted and logs nothing, even when forced.
  sopt_log_iteration(nullptr, kLogIteration, 1, &timer_, 0, 0, 0);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(SoptLog, ClosingStatusLines) {
  struct Case {
    int status;
    const char* line;
  };
  const Case cases[] = {{3, "Infeasible model\n"},         {4, "Infeasible or unbounded model\n"},
                        {5, "Unbounded model\n"},          {6, "Model objective exceeds cutoff\n"},
                        {7, "Iteration limit reached\n"},  {9, "Time limit reached\n"},
                        {11, "Solve interrupted\n"},       {12, "Numeric error\n"},
                        {16, "Work limit reached\n"},      {10001, "Out of memory\n"}};
  ASSERT_EQ(QRXsetintparam(model_->Env, "OutputFlag", 1), 0);
  for (const Case& c : cases) {
    lines_.clear();
    // The status is planted by hand, so each closing line is checked without a solve that ends
    // that way.
    model_->Status = c.status;
    EXPECT_EQ(sopt_log_status(model_, &timer_), 0);
    ASSERT_EQ(lines_.size(), 1u) << c.status;
    EXPECT_EQ(lines_[0], c.line);
  }
  lines_.clear();
  model_->Status = 2;
  model_->Stats->ObjVal = -464.75314286;
  EXPECT_EQ(sopt_log_status(model_, &timer_), 0);
  ASSERT_FALSE(lines_.empty());
  // Ten significant digits: -464.75314286 rounds to -4.647531429e+02. Only the first line is
  // compared, as others may follow it.
  EXPECT_EQ(lines_[0], "Optimal objective -4.647531429e+02\n");
}

}  // namespace
