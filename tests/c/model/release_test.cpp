// Releasing a model gives back every part it made: the objectives of a multi-objective
// model, scenarios, a piecewise-linear objective and general constraints, as well as
// a plain LP's solve records. The environment counts its bytes (MemLimit turns the
// count on), so a part that release skipped shows as bytes left in use.
#include <gtest/gtest.h>

#include "quorix_c.h"
#include "runtime/malloc.h"

namespace {

// Each flag switches on one kind of model part in the test body, and name becomes the suffix of
// the test's name, so it has to be a valid gtest name.
struct Parts {
  const char* name;
  bool multiobj, scenarios, pwl, genconstr, solve;
};

class ModelRelease : public ::testing::TestWithParam<Parts> {};

TEST_P(ModelRelease, LeavesNoBytesInUse) {
  const Parts& p = GetParam();
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXsetdblparam(env, "MemLimit", 1e6), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  // The baseline is taken after the environment has started and before the model exists, so only
  // what the model adds can make a difference.
  const std::int64_t before = malloc_bytes_in_use(env);

  QRXmodel* model = nullptr;
  double obj[3] = {1, 2, 3}, lb[3] = {0, 0, 0}, ub[3] = {4, 4, 4};
  ASSERT_EQ(QRXnewmodel(env, &model, "parts", 3, obj, lb, ub, nullptr, nullptr), 0);
  int ind[3] = {0, 1, 2};
  double val[3] = {1, 1, 1};
  ASSERT_EQ(QRXaddconstr(model, 3, ind, val, QRX_GREATER_EQUAL, 1.0, "c"), 0);
  if (p.multiobj) {
    double w[2] = {1, -1};
    ASSERT_EQ(QRXsetobjectiven(model, 0, 2, 1.0, 0, 0, "first", 0.0, 2, ind, w), 0);
    // ind + 2 makes the second objective cover x2 alone, while the first covers x0 - x1.
    ASSERT_EQ(QRXsetobjectiven(model, 1, 1, 1.0, 0, 0, "second", 1.0, 1, ind + 2, w), 0);
  }
  if (p.scenarios) {
    // The scenario count is set before scenario 1 is selected; the two ScenN writes that follow
    // depend on that selection.
    ASSERT_EQ(QRXsetintattr(model, "NumScenarios", 2), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model), "ScenarioNumber", 1), 0);
    ASSERT_EQ(QRXsetdblattrelement(model, "ScenNObj", 0, 5.0), 0);
    ASSERT_EQ(QRXsetstrattr(model, "ScenNName", "second"), 0);
  }
  if (p.pwl) {
    // The points lie on x1 and span its bounds 0 to 4, with slopes 1 and then 8/3.
    double x[3] = {0, 1, 4}, y[3] = {0, 1, 9};
    ASSERT_EQ(QRXsetpwlobj(model, 1, 3, x, y), 0);
  }
  if (p.genconstr) {
    // This states x0 = max(x1, x2, 0).
    ASSERT_EQ(QRXaddgenconstrMax(model, "max", 0, 2, ind + 1, 0.0), 0);
  }
  ASSERT_EQ(QRXupdatemodel(model), 0);
  if (p.solve) {
    // The cheapest way to meet x0 + x1 + x2 >= 1 is x0 = 1, so an optimal status is certain.
    ASSERT_EQ(QRXoptimize(model), 0);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, QRX_OPTIMAL);
  }
  QRXfreemodel(model);
  // The count is read after the model is freed but while the environment that holds it is still
  // alive.
  EXPECT_EQ(malloc_bytes_in_use(env), before);
  QRXfreeenv(env);
}

// The first five cases each turn on a single flag, so a failing name points at the part left
// behind. AllParts combines the four model parts without a solve.
INSTANTIATE_TEST_SUITE_P(Parts, ModelRelease,
                         ::testing::Values(Parts{"PlainLpSolved", false, false, false, false, true},
                                           Parts{"MultiObjective", true, false, false, false, false},
                                           Parts{"Scenarios", false, true, false, false, false},
                                           Parts{"PiecewiseLinear", false, false, true, false, false},
                                           Parts{"GeneralConstraint", false, false, false, true, false},
                                           Parts{"AllParts", true, true, true, true, false}),
                         [](const ::testing::TestParamInfo<Parts>& i) { return std::string(i.param.name); });

}  // namespace
