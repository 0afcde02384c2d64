// The mod-2 step of the main presolve on tiny equation systems worked by hand: parity
// infeasibility, parity fixing, binaries tied and substituted, the rows it must leave
// alone, and a refused allocation that leaves the working model as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prep_model.h"
#include "presolve/modk.h"
#include "presolve/prepmark.h"
#include "quorix_c.h"

namespace {

using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

using Row = std::vector<std::pair<int, double>>;

struct ModCase {
  const char* name;
  SmallModel model;
  int rc;                                       // the step's result
  std::vector<std::pair<int, double>> fixed;    // columns fixed and their values
  std::vector<std::vector<int>> one_of_removed; // per group: exactly one of these substituted
  std::uint32_t flags = 0;                      // flag word of every column
};

class ModTwo : public PrepTest, public ::testing::WithParamInterface<ModCase> {};

TEST_P(ModTwo, DrawsTheParityConclusions) {
  const ModCase& c = GetParam();
  WorkOwner o(env_);
  ASSERT_EQ(preptest::build_small(env_, c.model, 1, &o.w), 0);
  prepmark_set_slot(o.w->marks, 2);
  prepmark_commit_slot(o.w->marks, o.w);
  if (c.flags)
    for (int j = 0; j < o.w->num_cols; ++j) o.w->col_flags[j] = c.flags;
  ASSERT_EQ(modk_presolve(env_, o.w, 1, 2, nullptr), c.rc);
  if (c.rc != 0) return;
  std::vector<int> expect_len(static_cast<std::size_t>(o.w->num_cols), 1);
  for (auto [j, v] : c.fixed) {
    EXPECT_EQ(o.w->col_len[j], -2) << "column " << j << " not fixed";
    EXPECT_EQ(o.w->lb[j], v);
    EXPECT_EQ(o.w->ub[j], v);
    expect_len[static_cast<std::size_t>(j)] = 0;
  }
  for (const auto& g : c.one_of_removed) {
    int removed = 0;
    for (int j : g) {
      removed += o.w->col_len[j] == -3;
      expect_len[static_cast<std::size_t>(j)] = 0;
    }
    EXPECT_EQ(removed, 1);
  }
  for (int j = 0; j < o.w->num_cols; ++j)
    if (expect_len[static_cast<std::size_t>(j)]) {
      EXPECT_GE(o.w->col_len[j], 0) << "column " << j << " changed";
    }
}

const SmallModel kPair{{{{0, 1}, {1, 1}}}, "=", {1}, {0, 0}, {1, 1}, {}, "BB"};
// Modulo 2 the row reads x2 + x3 = 0.
const SmallModel kTwoOnes{{{{0, 2}, {1, 1}, {2, 1}}}, "=", {2}, {0, 0, 0}, {1, 1, 1}, {}, "BBB"};
// 2 y + x = 5 with x in [3, 4]: x is odd, so 3.
const SmallModel kParityFix{{{{0, 1}, {1, 2}}}, "=", {5}, {3, 0}, {4, 10}, {}, "II"};
// The odd triangle of equations on integers in [0, 10]: the LP is feasible at 1/2.
SmallModel triangle(const char* vtype, double c13) {
  return {{{{0, 1}, {1, 1}}, {{1, 1}, {2, 1}}, {{0, 1}, {2, c13}}}, "===", {1, 1, 1}, {0, 0, 0}, {10, 10, 10}, {},
          vtype};
}
// x1 + x2 = 1 directly followed by x1 + x2 = 2: the second row is dropped unread.
const SmallModel kRepeated{{{{0, 1}, {1, 1}}, {{0, 1}, {1, 1}}}, "==", {1, 2}, {0, 0}, {10, 10}, {}, "II"};
// Inequalities take no part.
const SmallModel kInequalities{{{{0, 1}, {1, 1}}, {{1, 1}, {2, 1}}, {{0, 1}, {2, 1}}}, "=<=", {1, 1, 1},
                               {0, 0, 0}, {10, 10, 10}, {}, "III"};

const ModCase kCases[] = {
    {"PairOfBinaries", kPair, 0, {}, {{0, 1}}},
    {"TwoTimesDropsOut", kTwoOnes, 0, {}, {{1, 2}}},
    {"ParityFixesAtThree", kParityFix, 0, {{0, 3.0}}, {}},
    {"OddTriangleInfeasible", triangle("III", 1), 3, {}, {}},
    {"ContinuousColumnTakesNoPart", triangle("IIC", 1), 0, {}, {}},
    {"FractionalCoefficientTakesNoPart", triangle("III", 1.5), 0, {}, {}},
    {"RepeatedRowDropped", kRepeated, 0, {}, {}},
    {"InequalitiesTakeNoPart", kInequalities, 0, {}, {}},
    {"FlaggedBinariesStay", kPair, 0, {}, {}, 1u},
};

INSTANTIATE_TEST_SUITE_P(Cases, ModTwo, ::testing::ValuesIn(kCases), [](const auto& info) {
  return std::string(info.param.name);
});

// Every refused allocation ends the step with 10001 and the working model untouched.
class ModTwoMemory : public PrepTest {};

TEST_F(ModTwoMemory, RefusalLeavesTheModelUnchanged) {
  for (const SmallModel& s : {kTwoOnes, triangle("III", 1), kParityFix}) {
    each_refusal([&] {
      WorkOwner o(env_);
      const long allowed = budget_.allowed;
      budget_.allowed = -1;
      EXPECT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
      prepmark_set_slot(o.w->marks, 2);
      prepmark_commit_slot(o.w->marks, o.w);
      std::vector<int> len(o.w->col_len, o.w->col_len + o.w->num_cols);
      std::vector<double> lb(o.w->lb, o.w->lb + o.w->num_cols), ub(o.w->ub, o.w->ub + o.w->num_cols);
      budget_.allowed = allowed;
      const int rc = modk_presolve(env_, o.w, 1, 2, nullptr);
      budget_.allowed = -1;
      if (rc == QRX_ERROR_OUT_OF_MEMORY) {
        EXPECT_EQ(std::vector<int>(o.w->col_len, o.w->col_len + o.w->num_cols), len);
        EXPECT_EQ(std::vector<double>(o.w->lb, o.w->lb + o.w->num_cols), lb);
        EXPECT_EQ(std::vector<double>(o.w->ub, o.w->ub + o.w->num_cols), ub);
      }
      return rc == 3 ? 0 : rc;
    });
  }
}

// Through a whole solve: the odd triangle of equations is infeasible.
TEST(ModTwoSolve, OddTriangleEndsInfeasible) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel* model = nullptr;
  double lb[3] = {0, 0, 0}, ub[3] = {10, 10, 10};
  char vtype[3] = {'I', 'I', 'I'};
  ASSERT_EQ(QRXnewmodel(env, &model, "tri", 3, nullptr, lb, ub, vtype, nullptr), 0);
  const int pairs[3][2] = {{0, 1}, {1, 2}, {0, 2}};
  for (const auto& p : pairs) {
    int ind[2] = {p[0], p[1]};
    double val[2] = {1, 1};
    ASSERT_EQ(QRXaddconstr(model, 2, ind, val, QRX_EQUAL, 1.0, nullptr), 0);
  }
  ASSERT_EQ(QRXoptimize(model), 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model, "Status", &status), 0);
  EXPECT_EQ(status, QRX_INFEASIBLE);
  QRXfreemodel(model);
  QRXfreeenv(env);
}

}  // namespace
