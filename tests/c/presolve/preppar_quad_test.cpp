// Parallel quadratic constraints: mode 4 reduces pairs of whole constraints that are
// multiples of each other, mode 5 states a shared bilinear form once. Each case is worked
// by hand; mode 5 rewrites are checked by evaluating every constraint at points that meet
// the defining equality, before and after.
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "model/marray.h"
#include "prep_model.h"
#include "presolve/preppar.h"
#include "presolve/preputil.h"

namespace {

using preptest::build_small;
using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

constexpr double kInf = 1e30;
constexpr double kTol = 1e-9;

struct QRow {
  std::vector<std::pair<int, double>> lin;
  std::vector<std::tuple<int, int, double>> quad;
  char sense;
  double rhs;
};

// Appends the constraints to a working model without quadratic rows.
void add_qrows(SolverEnv* env, PresolveWork* w, const std::vector<QRow>& rows) {
  std::int64_t nl = 0, nq = 0;
  for (const auto& r : rows) nl += static_cast<std::int64_t>(r.lin.size()), nq += static_cast<std::int64_t>(r.quad.size());
  ASSERT_EQ(preputil_add_general_rows(env, w, static_cast<int>(rows.size())), 0);
  ASSERT_TRUE(marray_resize_raw(env, w->qrow_lin_col, nl + 1));
  ASSERT_TRUE(marray_resize_raw(env, w->qrow_lin_val, nl + 1));
  ASSERT_TRUE(marray_resize_raw(env, w->qrow_quad_col1, nq + 1));
  ASSERT_TRUE(marray_resize_raw(env, w->qrow_quad_col2, nq + 1));
  ASSERT_TRUE(marray_resize_raw(env, w->qrow_quad_val, nq + 1));
  int li = 0, qi = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    w->qrow_lin_begin[r] = li;
    w->qrow_quad_begin[r] = qi;
    for (auto [j, a] : rows[r].lin) {
      w->qrow_lin_col[li] = j;
      w->qrow_lin_val[li++] = a;
      w->col_flags[j] |= kColQrowLin;
    }
    // Stored the other way round on purpose: the pass orders each term's columns.
    for (auto [i, j, q] : rows[r].quad) {
      w->qrow_quad_col1[qi] = j;
      w->qrow_quad_col2[qi] = i;
      w->qrow_quad_val[qi++] = q;
      w->col_flags[i] |= kColQrowQuad;
      w->col_flags[j] |= kColQrowQuad;
    }
    w->qrow_lin_end[r] = li;
    w->qrow_quad_end[r] = qi;
    w->qrow_sense[r] = rows[r].sense;
    w->qrow_rhs[r] = rows[r].rhs;
  }
  w->qrow_lin_begin[rows.size()] = li;
  w->qrow_quad_begin[rows.size()] = qi;
}

// Four columns in [-10, 10], no linear rows.
SmallModel four_columns() { return {{}, "", {}, std::vector<double>(4, -10), std::vector<double>(4, 10), {}, "CCCC"}; }

double lhs(const PresolveWork* w, int r, const std::vector<double>& x) {
  double v = 0;
  for (int t = w->qrow_lin_begin[r]; t < w->qrow_lin_end[r]; ++t) v += w->qrow_lin_val[t] * x[w->qrow_lin_col[t]];
  for (int t = w->qrow_quad_begin[r]; t < w->qrow_quad_end[r]; ++t)
    v += w->qrow_quad_val[t] * x[w->qrow_quad_col1[t]] * x[w->qrow_quad_col2[t]];
  return v;
}

// Mode 4 on x0 + x1 x2 (first constraint) against a multiple of it (second).
struct PairCase {
  const char* name;
  QRow first, second;
  int code;
  int removed;  // the constraint removed (-1 none)
  char sense;   // the first constraint's sense and right-hand side afterwards
  double rhs;
};

class QuadraticPairs : public PrepTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(QuadraticPairs, ModeFour) {
  const PairCase& c = GetParam();
  WorkOwner o(env_);
  ASSERT_EQ(build_small(env_, four_columns(), 1, &o.w), 0);
  add_qrows(env_, o.w, {c.first, c.second});
  ASSERT_EQ(preppar_parallel_pass(o.w, env_, nullptr, 4, 0), c.code);
  if (c.code == 3) {
    EXPECT_EQ(o.w->bad_row + o.w->bad_row2, 2 * o.w->num_rows + 1);
    return;
  }
  EXPECT_EQ(o.w->removed_quad_rows, c.removed >= 0 ? 1 : 0);
  for (int r = 0; r < 2; ++r) EXPECT_EQ(o.w->qrow_sense[r] == 0, r == c.removed) << r;
  if (c.removed != 0) {
    EXPECT_EQ(o.w->qrow_sense[0], c.sense);
    EXPECT_NEAR(o.w->qrow_rhs[0], c.rhs, kTol);
  }
}

QRow form(double f, char sense, double rhs) { return {{{0, f}}, {{1, 2, f}}, sense, rhs}; }

INSTANTIATE_TEST_SUITE_P(
    Pairs, QuadraticPairs,
    ::testing::Values(
        // x0 + x1 x2 = 3 against 2 (x0 + x1 x2) <= 8: the inequality holds at 3 and goes.
        PairCase{"inequality_holds_at_equality", form(1, '=', 3), form(2, '<', 8), 0, 1, '=', 3},
        // ... against 2 (x0 + x1 x2) <= 5 (2.5 < 3): infeasible.
        PairCase{"inequality_violated_by_equality", form(1, '=', 3), form(2, '<', 5), 3, -1, '=', 3},
        // Two equalities 3 and 7/2: infeasible; 3 and 6/2: the second goes.
        PairCase{"equalities_differ", form(1, '=', 3), form(2, '=', 7), 3, -1, '=', 3},
        PairCase{"equalities_agree", form(1, '=', 3), form(2, '=', 6), 0, 1, '=', 3},
        // Same sign: 4 and 10/2 = 5, the looser second goes; 4 and 6/2 = 3, the first goes.
        PairCase{"looser_second_goes", form(1, '<', 4), form(2, '<', 10), 0, 1, '<', 4},
        PairCase{"looser_first_goes", form(1, '<', 4), form(2, '<', 6), 0, 0, '<', 4},
        // Opposite signs meeting within 1e-6: one equality at the average.
        PairCase{"opposite_meet_at_average", form(1, '<', 4), form(-1, '<', -(4 - 5e-7)), 0, 1, '=', 4 - 2.5e-7},
        // A genuine range stays; crossing ends are infeasible.
        PairCase{"opposite_range_kept", form(1, '<', 4), form(-1, '<', -2), 0, -1, '<', 4},
        PairCase{"opposite_cross", form(1, '<', 4), form(-1, '<', -5), 3, -1, '<', 4}),
    [](const auto& i) { return std::string(i.param.name); });

// Linear parts that are not parallel keep both constraints in mode 4.
TEST_F(PrepTest, QuadraticPairNeedsParallelLinearParts) {
  WorkOwner o(env_);
  ASSERT_EQ(build_small(env_, four_columns(), 1, &o.w), 0);
  add_qrows(env_, o.w, {form(1, '<', 4), {{{3, 2}}, {{1, 2, 2}}, '<', 10}});
  ASSERT_EQ(preppar_parallel_pass(o.w, env_, nullptr, 4, 0), 0);
  EXPECT_EQ(o.w->removed_quad_rows, 0);
}

// Mode 5. The form x1 x2 + 2 x2 x3 in three constraints:
//   c0: x0 + x3 + (form) = 5, c1: x0 + 2 (form) <= 9, c2: -3 (form) <= 4.
// c0 defines the form with two linear terms: c1 and c2 lose their bilinear parts and
// take c0's linear part: c1: x0 - 2 (x0 + x3) <= 9 - 10, c2: 3 (x0 + x3) <= 4 + 15.
TEST_F(PrepTest, SharedFormThroughShortEquality) {
  // The quadratic passes that follow the rewrite would turn the linear results into rows.
  ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_PREBOUND", 0), 0);
  WorkOwner o(env_);
  ASSERT_EQ(build_small(env_, four_columns(), 1, &o.w), 0);
  const std::vector<std::tuple<int, int, double>> f1 = {{1, 2, 1}, {2, 3, 2}}, f2 = {{1, 2, 2}, {2, 3, 4}},
                                                  f3 = {{1, 2, -3}, {2, 3, -6}};
  add_qrows(env_, o.w, {{{{0, 1}, {3, 1}}, f1, '=', 5}, {{{0, 1}}, f2, '<', 9}, {{}, f3, '<', 4}});
  PresolveWork* w = o.w;
  // Points meeting c0, where the old c1 and c2 are evaluated before the rewrite.
  std::vector<std::vector<double>> pts = {{1, 2, 0.5, 0}, {-1, 1, 1, 3}, {0.5, 3, -1, 2}};
  for (auto& x : pts) x[0] = 5 - x[3] - (x[1] * x[2] + 2 * x[2] * x[3]);
  std::vector<std::vector<double>> before;
  for (const auto& x : pts) before.push_back({lhs(w, 1, x) - w->qrow_rhs[1], lhs(w, 2, x) - w->qrow_rhs[2]});
  ASSERT_EQ(preppar_parallel_pass(w, env_, nullptr, 5, 0), 0);
  EXPECT_EQ(w->num_cols, 4);
  EXPECT_EQ(w->num_quad_rows, 3);
  EXPECT_EQ(w->qrow_quad_end[1], w->qrow_quad_begin[1]);
  EXPECT_EQ(w->qrow_quad_end[2], w->qrow_quad_begin[2]);
  EXPECT_EQ(w->qrow_quad_end[0] - w->qrow_quad_begin[0], 2);
  EXPECT_NEAR(w->qrow_rhs[1], -1, kTol);
  EXPECT_NEAR(w->qrow_rhs[2], 19, kTol);
  for (std::size_t k = 0; k < pts.size(); ++k) {
    EXPECT_NEAR(lhs(w, 1, pts[k]) - w->qrow_rhs[1], before[k][0], kTol) << k;
    EXPECT_NEAR(lhs(w, 2, pts[k]) - w->qrow_rhs[2], before[k][1], kTol) << k;
  }
}

// Without an equality the members of positive scale share a new free column g with a
// constraint form / s_rep - g <= 0; members keep their linear parts and get s_m g.
TEST_F(PrepTest, SharedFormThroughNewColumn) {
  // The quadratic passes that follow the rewrite would fix x0 and x3 (each in one
  // constraint only) and fold them out.
  ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_PREBOUND", 0), 0);
  ASSERT_EQ(QRXsetintparam(env_, "DualReductions", 0), 0);
  WorkOwner o(env_);
  ASSERT_EQ(build_small(env_, four_columns(), 1, &o.w), 0);
  add_qrows(env_, o.w, {{{{0, 1}}, {{1, 2, 1}}, '<', 5}, {{{3, 1}}, {{1, 2, 3}}, '<', 7}});
  PresolveWork* w = o.w;
  ASSERT_EQ(preppar_parallel_pass(w, env_, nullptr, 5, 0), 0);
  ASSERT_EQ(w->num_cols, 5);
  ASSERT_EQ(w->num_quad_rows, 3);
  EXPECT_LE(w->lb[4], -kInf);
  EXPECT_GE(w->ub[4], kInf);
  EXPECT_TRUE(w->col_flags[4] & kColQrowLin);
  EXPECT_EQ(w->qrow_sense[2], '<');
  EXPECT_NEAR(w->qrow_rhs[2], 0, kTol);
  // At g = x1 x2 every constraint reads as before.
  const std::vector<double> x = {1, 2, -1.5, 0.5, 2 * -1.5};
  EXPECT_NEAR(lhs(w, 2, x), 0, kTol);
  EXPECT_NEAR(lhs(w, 0, x), 1 + x[4], kTol);
  EXPECT_NEAR(lhs(w, 1, x), 0.5 + 3 * x[4], kTol);
  EXPECT_EQ(w->qrow_quad_end[0], w->qrow_quad_begin[0]);
  EXPECT_EQ(w->qrow_quad_end[1], w->qrow_quad_begin[1]);
}

// Cases that change nothing: forms differing by -2 in two inequalities (one per sign,
// each without a partner), and a member 20000 times the defining equality.
TEST_F(PrepTest, SharedFormsLeftAlone) {
  for (const auto& rows :
       {std::vector<QRow>{{{{0, 1}}, {{1, 2, 1}}, '<', 5}, {{{3, 1}}, {{1, 2, -2}}, '<', 7}},
        std::vector<QRow>{{{{0, 1}}, {{1, 2, 1}}, '=', 5}, {{{3, 1}}, {{1, 2, 2e4}}, '<', 7}}}) {
    WorkOwner o(env_);
    ASSERT_EQ(build_small(env_, four_columns(), 1, &o.w), 0);
    add_qrows(env_, o.w, rows);
    ASSERT_EQ(preppar_parallel_pass(o.w, env_, nullptr, 5, 0), 0);
    EXPECT_EQ(o.w->num_cols, 4);
    EXPECT_EQ(o.w->num_quad_rows, 2);
    for (int r = 0; r < 2; ++r) EXPECT_EQ(o.w->qrow_quad_end[r] - o.w->qrow_quad_begin[r], 1) << r;
  }
}

}  // namespace
