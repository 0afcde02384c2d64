// The local nonlinear solver through QRXoptimize: closed-form optima on the forced
// road and on the non-convex road, the log lines, the failure roads (no method,
// iteration limit, Cutoff) and that the barrier's KKT choice is left as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "barrier_fixture.h"

namespace {

class NlpSolve : public BarrierTest {
 public:
  NlpSolve() : BarrierTest(true) {}

 protected:
  void TearDown() override {
    if (HasFailure())
      for (const auto& l : log_.lines) std::printf("log: %s\n", l.c_str());
    BarrierTest::TearDown();
  }
  // min -x - y; x^2 + y^2 <= 1; x, y free. Optimum at (1, 1)/sqrt 2, value -sqrt 2.
  void ball_model() {
    ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, -1, -QRX_INFINITY, QRX_INFINITY, 'C', "x"), 0);
    ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, -1, -QRX_INFINITY, QRX_INFINITY, 'C', "y"), 0);
    int q[] = {0, 1};
    double v[] = {1, 1};
    ASSERT_EQ(QRXaddqconstr(model_, 0, nullptr, nullptr, 2, q, q, v, '<', 1, "ball"), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
  }
  int status() {
    int s = 0;
    EXPECT_EQ(QRXgetintattr(model_, "Status", &s), 0);
    return s;
  }
  int solcount() {
    int s = -1;
    EXPECT_EQ(QRXgetintattr(model_, "SolCount", &s), 0);
    return s;
  }
  double dbl(const char* name) {
    double v = 0;
    EXPECT_EQ(QRXgetdblattr(model_, name, &v), 0) << name;
    return v;
  }
};

TEST_F(NlpSolve, ForcedBallReachesClosedForm) {
  ball_model();
  int barkkt = 0;
  ASSERT_EQ(QRXgetintparam(QRXgetenv(model_), "QUOR_PAR_BARKKT", &barkkt), 0);
  set_int("QUOR_PAR_FORCENLP", 1);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("Solving convex model as an NLP."));
  EXPECT_TRUE(log_.has("NLP: solve start, method=1"));
  EXPECT_TRUE(log_.has_prefix("Locally optimal solution found in"));
  EXPECT_TRUE(log_.has_prefix("Solution objective "));
  EXPECT_TRUE(log_.has_prefix("NLP: Success, obj "));
  EXPECT_EQ(status(), 13);
  EXPECT_EQ(solcount(), 1);
  EXPECT_NEAR(dbl("ObjVal"), -std::sqrt(2.0), 1e-5);
  EXPECT_EQ(dbl("ObjBound"), -1e100);
  double x[2] = {0, 0};
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 2, x), 0);
  EXPECT_NEAR(x[0], std::sqrt(0.5), 1e-4);
  EXPECT_NEAR(x[1], std::sqrt(0.5), 1e-4);
  double pi = 0;
  EXPECT_EQ(QRXgetdblattrelement(model_, "QCPi", 0, &pi), 10005);
  int after = -1;
  ASSERT_EQ(QRXgetintparam(QRXgetenv(model_), "QUOR_PAR_BARKKT", &after), 0);
  EXPECT_EQ(after, barkkt);
}

// max 2x + 4y - x^2 - y^2 - 5; x + y <= 2. Stationarity 2 - 2x = 4 - 2y = lambda with
// x + y = 2 gives (0.5, 1.5), value 1 + 6 - 0.25 - 2.25 - 5 = -0.5.
TEST_F(NlpSolve, ForcedConcaveMaximisation) {
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 2, -QRX_INFINITY, QRX_INFINITY, 'C', "x"), 0);
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 4, -QRX_INFINITY, QRX_INFINITY, 'C', "y"), 0);
  int q[] = {0, 1};
  double qv[] = {-1, -1};
  ASSERT_EQ(QRXaddqpterms(model_, 2, q, q, qv), 0);
  double one[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(model_, 2, q, one, '<', 2, "c"), 0);
  ASSERT_EQ(QRXsetdblattr(model_, "ObjCon", -5), 0);
  ASSERT_EQ(QRXsetintattr(model_, "ModelSense", QRX_MAXIMIZE), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  set_int("QUOR_PAR_FORCENLP", 1);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), 13);
  EXPECT_NEAR(dbl("ObjVal"), -0.5, 1e-5);
  EXPECT_EQ(dbl("ObjBound"), 1e100);
  double x[2] = {0, 0};
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 2, x), 0);
  EXPECT_NEAR(x[0], 0.5, 1e-4);
  EXPECT_NEAR(x[1], 1.5, 1e-4);
}

// The two step-length routines compute the same lengths, so the runs agree entry by
// entry.
TEST_F(NlpSolve, StepRoutinesGiveIdenticalIterates) {
  ball_model();
  set_int("QUOR_PAR_FORCENLP", 1);
  std::vector<std::string> runs[2];
  double x[2][2];
  for (int ls = 0; ls < 2; ++ls) {
    set_int("QUOR_PAR_NLBARLS", ls);
    ASSERT_EQ(QRXreset(model_, 0), 0);
    log_.lines.clear();
    ASSERT_EQ(QRXoptimize(model_), 0);
    ASSERT_EQ(status(), 13);
    ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 2, x[ls]), 0);
    for (const auto& l : log_.lines)
      if (l.size() > 4 && l[3] >= '0' && l[3] <= '9' && l.find("e") != std::string::npos) runs[ls].push_back(l);
  }
  EXPECT_GT(runs[0].size(), 3u);
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(x[0][0], x[1][0]);
  EXPECT_EQ(x[0][1], x[1][1]);
}

// min -x - 2y; x + y <= 1.5; x, y in [0, 1]: y sits on its upper bound, x = 0.5,
// value -2.5.
TEST_F(NlpSolve, SolutionOnUpperBound) {
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, -1, 0, 1, 'C', "x"), 0);
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, -2, 0, 1, 'C', "y"), 0);
  int ind[] = {0, 1};
  double one[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(model_, 2, ind, one, '<', 1.5, "c"), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  set_int("QUOR_PAR_FORCENLP", 1);
  set_int("Presolve", 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), 13);
  EXPECT_NEAR(dbl("ObjVal"), -2.5, 1e-5);
  double x[2] = {0, 0};
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 2, x), 0);
  EXPECT_NEAR(x[0], 0.5, 1e-4);
  EXPECT_NEAR(x[1], 1, 1e-4);
  EXPECT_LE(x[1], 1);
}

// A non-convex objective on the non-convex road with the local target: min -x y with
// x + y <= 2, x, y in [0, 10] has its only local optimum at (1, 1), value -1.
TEST_F(NlpSolve, NonConvexRoadWithLocalTarget) {
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 0, 0, 10, 'C', "x"), 0);
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 0, 0, 10, 'C', "y"), 0);
  int ind[] = {0, 1};
  double one[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(model_, 2, ind, one, '<', 2, "c"), 0);
  int a[] = {0}, b[] = {1};
  double q[] = {-1};
  ASSERT_EQ(QRXaddqpterms(model_, 1, a, b, q), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  set_int("NonConvex", 2);
  set_int("QUOR_PAR_SOLUTIONTARGET", 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("NLP: solve start, method=1"));
  EXPECT_EQ(status(), 13);
  EXPECT_NEAR(dbl("ObjVal"), -1, 1e-5);
  double x[2] = {0, 0};
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 2, x), 0);
  EXPECT_NEAR(x[0], 1, 1e-4);
  EXPECT_NEAR(x[1], 1, 1e-4);
}

TEST_F(NlpSolve, NoiseTwoPrintsTheLogWithOutputOff) {
  ball_model();
  set_int("QUOR_PAR_FORCENLP", 1);
  set_int("QUOR_PAR_NLPNOISE", 2);
  set_int("OutputFlag", 0);
  log_.lines.clear();
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), 13);
  EXPECT_TRUE(log_.has_prefix("iter            obj"));
  EXPECT_TRUE(log_.has_prefix("NLP: status 13, iters "));
  EXPECT_FALSE(log_.has_prefix("Locally optimal solution found in"));
}

struct FailureCase {
  const char* name;
  const char* param;
  int value;
  double cutoff;
  int status;
  const char* line;
};

class NlpFailure : public NlpSolve, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(NlpFailure, EndsWithoutSolution) {
  const FailureCase& c = GetParam();
  ball_model();
  set_int("QUOR_PAR_FORCENLP", 1);
  // The heuristic on the model would find the centre of the ball, a point that stands
  // whatever the local solver does: off, the failure is all there is.
  set_int("QUOR_PAR_PREPREHEUR", 0);
  if (c.param) {
    set_int(c.param, c.value);
  }
  if (c.cutoff < 1e100) {
    ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "Cutoff", c.cutoff), 0);
  }
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), c.status);
  EXPECT_EQ(solcount(), 0);
  EXPECT_TRUE(log_.has_prefix(c.line)) << c.line;
  EXPECT_TRUE(log_.has_prefix("Locally optimal solution not found in"));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, NlpFailure,
    ::testing::Values(FailureCase{"external_slot", "QUOR_PAR_NLPALG", 2, 1e100, 12, "NLP: solve end, error=11000 status=12"},
                      FailureCase{"no_method", "QUOR_PAR_NLPALG", 0, 1e100, 12, "NLP: solve end, error=11000 status=12"},
                      FailureCase{"iteration_limit", "QUOR_PAR_NLBARITERLIMIT", 0, 1e100, 7, "NLP: Fail, obj "},
                      FailureCase{"cutoff", nullptr, 0, -2, 6, "NLP: Cutoff, obj "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
