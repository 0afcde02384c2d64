// ResultFile after QRXoptimize, with a double in place of the LP solve entry that
// leaves a solution on the model the way the LP driver does.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "solve/sopt.h"
#include "model/attributes.h"
#include "model/model.h"
#include "quorix_c.h"
#include "result_fixture.h"
#include "runtime/envtest.h"
#include "runtime/malloc.h"

namespace {

std::function<int(SolverModel*)> g_lp;

}  // namespace

// The LP solve entry of this test program.
int sopt_lp_optimize(SolverModel* model, WorkTimer*) {
  if (g_lp) return g_lp(model);
  return QRX_ERROR_NOT_SUPPORTED;
}

namespace {

using envtest::read_text;

class ResultFile : public ResultFileTest {
 protected:
  void TearDown() override {
    g_lp = nullptr;
    ResultFileTest::TearDown();
  }
};

// min x + 2y over x + y >= 1, 0 <= x, y: x = 1, y = 0, objective 1.
TEST_F(ResultFile, ASolutionFileIsWrittenAfterTheSolve) {
  make("lp", {"x", "y"});
  double obj[] = {1, 2};
  int ind[] = {0, 1};
  double val[] = {1, 1};
  ASSERT_EQ(QRXsetdblattrarray(m_, "Obj", 0, 2, obj), 0);
  ASSERT_EQ(QRXaddconstr(m_, 2, ind, val, '>', 1.0, "c"), 0);
  g_lp = [](SolverModel* m) {
    SolveStats* st = m->Stats;
    malloc_free(m->Env, st->X);
    st->X = static_cast<double*>(malloc_calloc(m->Env, 2, sizeof(double)));
    st->X[0] = 1.0;
    st->ObjVal = 1.0;
    st->IterCount = 1;
    m->Status = kStatusOptimal;
    attributes_bind_value(m, "X", &st->X);
    return 0;
  };
  ASSERT_EQ(QRXsetstrparam(m_->Env, "ResultFile", "out.sol"), 0);
  ASSERT_EQ(QRXoptimize(m_), 0) << error();
  EXPECT_EQ(read_text("out.sol"), "# Solution for model lp\n# Objective value = 1\nx 1\ny 0\n");
  EXPECT_TRUE(log_.has("Wrote requested result file 'out.sol'"));
  // The summary of the same solve.
  ASSERT_EQ(QRXsetstrparam(m_->Env, "ResultFile", "out.sum"), 0);
  ASSERT_EQ(QRXoptimize(m_), 0) << error();
  const std::string sum = read_text("out.sum");
  EXPECT_EQ(sum.substr(0, sum.find("RUNTIME=")), "STATUS=2\nSOLCOUNT=0\n");  // solutions not counted yet
  EXPECT_NE(sum.find("\nITERCOUNT=1\nNODECOUNT=0\n"), std::string::npos) << sum;
}

TEST_F(ResultFile, AnInfeasibleModelHasNoSolutionToWrite) {
  make("inf", {"x"});
  g_lp = [](SolverModel* m) {
    m->Status = kStatusInfeasible;
    return 0;
  };
  ASSERT_EQ(QRXsetstrparam(m_->Env, "ResultFile", "out.sol"), 0);
  ASSERT_EQ(QRXoptimize(m_), 0) << error();
  EXPECT_TRUE(log_.has("Warning: unable to write requested result file 'out.sol'"));
  EXPECT_EQ(read_text("out.sol"), "");
}

}  // namespace
