// Dual reductions of columns in quadratic constraints on small working models, each
// bound worked by hand: a column that cost, rows and QCs all push down is fixed; the
// cost-direction bound of a column stops where its QC still holds for every value of
// the other columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prep_fixture.h"
#include "prepquad_qc.h"
#include "presolve/prepquad.h"
#include "quorix_c.h"

namespace {

using preptest::add_qcs;
using preptest::PrepTest;
using preptest::Qc;
using preptest::SmallModel;
using preptest::WorkOwner;

struct DualCase {
  const char* name;
  SmallModel model;
  std::vector<Qc> qcs;
  std::vector<double> lb, ub;  // expected bounds afterwards
};

SmallModel model(std::vector<double> lb, std::vector<double> ub, std::vector<double> obj,
                 std::vector<std::vector<std::pair<int, double>>> rows = {}, std::vector<double> rhs = {},
                 std::string vtype = "") {
  SmallModel s;
  s.lb = std::move(lb);
  s.ub = std::move(ub);
  s.obj = std::move(obj);
  s.rows = std::move(rows);
  s.sense = std::string(s.rows.size(), '<');
  s.rhs = std::move(rhs);
  s.vtype = std::move(vtype);
  return s;
}

const DualCase kCases[] = {
    // min x: x + y <= 10 and x^2 <= 30 both loosen as x falls: x = 1.
    {"AllPreferSmaller",
     model({1, 0}, {5, 10}, {1, 0}, {{{0, 1.0}, {1, 1.0}}}, {10}),
     {{{}, {{0, 0, 1.0}}, '<', 30}},
     {1, 0},
     {1, 10}},
    // min x with y^2 - x <= 0, y in [0, 2]: x = 4 satisfies it for every y, so x <= 4;
    // y itself is pushed down by the row and its square: y = 0.
    {"LinearTermCapsUpperBound",
     model({1, 0}, {5, 2}, {1, 0}, {{{0, 1.0}, {1, 1.0}}}, {10}),
     {{{{0, -1.0}}, {{1, 1, 1.0}}, '<', 0}},
     {1, 0},
     {4, 0}},
    // min x with y - x^2 <= 0, y in [0, 9]: x = 3 covers every y, so x <= 3.
    {"NegativeSquare",
     model({0, 0}, {10, 9}, {1, 0}),
     {{{{1, 1.0}}, {{0, 0, -1.0}}, '<', 0}},
     {0, 0},
     {3, 9}},
    // min x with x y >= 8, y in [2, 4]: x = 4 covers every y, so x <= 4.
    {"NegativeProduct",
     model({0, 2}, {10, 4}, {1, 0}),
     {{{}, {{0, 1, -1.0}}, '<', -8}},
     {0, 2},
     {4, 4}},
    // The same with x integer and x y >= 7: 3.5 rounds up to 4.
    {"NegativeProductInteger",
     model({0, 2}, {10, 4}, {1, 0}, {}, {}, "IC"),
     {{{}, {{0, 1, -1.0}}, '<', -7}},
     {0, 2},
     {4, 4}},
    // An equality QC keeps every column where it is.
    {"EqualityKeepsAll",
     model({0, 0}, {10, 9}, {1, 0}),
     {{{{1, 1.0}}, {{0, 0, -1.0}}, '=', 0}},
     {0, 0},
     {10, 9}},
    // x^2 - x <= 2: x occurs twice, no safe range is known for it.
    {"RepeatedColumnKept",
     model({0}, {10}, {1}),
     {{{{0, -1.0}}, {{0, 0, 1.0}}, '<', 2}},
     {0},
     {10}},
    // A product with a factor that may be negative leaves both where they are.
    {"NegativeLowerBoundKept",
     model({0, -1}, {10, 4}, {1, 0}),
     {{{}, {{0, 1, -1.0}}, '<', -8}},
     {0, -1},
     {10, 4}},
};

class DualQc : public PrepTest, public ::testing::WithParamInterface<DualCase> {};

TEST_P(DualQc, Bounds) {
  const DualCase& c = GetParam();
  WorkOwner o(env_);
  ASSERT_EQ(preptest::build_small(env_, c.model, 1, &o.w), 0);
  ASSERT_EQ(add_qcs(env_, o.w, c.qcs), 0);
  ASSERT_EQ(prepquad_dual_reduce_qc_columns(env_, o.w, 1), 0);
  for (std::size_t j = 0; j < c.lb.size(); ++j) {
    EXPECT_NEAR(o.w->lb[j], c.lb[j], 1e-9) << j;
    EXPECT_NEAR(o.w->ub[j], c.ub[j], 1e-9) << j;
  }
  EXPECT_EQ(o.w->rowdef_mode, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DualQc, ::testing::ValuesIn(kCases), [](const auto& i) { return i.param.name; });

class DualQcPlain : public PrepTest {};

// Without tightening only the dual fixing runs.
TEST_F(DualQcPlain, WithoutTighteningOnlyFixes) {
  WorkOwner o(env_);
  ASSERT_EQ(preptest::build_small(env_, model({0, 2}, {10, 4}, {1, 0}), 1, &o.w), 0);
  ASSERT_EQ(add_qcs(env_, o.w, {{{}, {{0, 1, -1.0}}, '<', -8}}), 0);
  ASSERT_EQ(prepquad_dual_reduce_qc_columns(env_, o.w, 0), 0);
  EXPECT_EQ(o.w->ub[0], 10);
}

}  // namespace
