// The quadratic-constraint passes on small working models worked by hand: the driver's
// gates, the fold and the activity test, conclusions from single QCs, the rewrites, the
// closed-form hyperbolic solve, objective cancellation and the quadratic-objective
// fixings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/marray.h"
#include "prepquad_qc.h"
#include "presolve/lppost.h"
#include "presolve/preplog.h"
#include "presolve/prepqprobe.h"
#include "presolve/prepquad.h"
#include "presolve/prepquad_pass.h"
#include "quorix_c.h"

namespace {

using preptest::add_qcs;
using preptest::PrepTest;
using preptest::Qc;
using preptest::qc_view;
using preptest::SmallModel;
using preptest::WorkOwner;

constexpr double kInf = 1e30;

SmallModel cols(std::vector<double> lb, std::vector<double> ub, std::string vtype = "", std::vector<double> obj = {}) {
  SmallModel s;
  s.lb = std::move(lb);
  s.ub = std::move(ub);
  s.vtype = std::move(vtype);
  s.obj = std::move(obj);
  return s;
}

SmallModel with_rows(SmallModel s, std::vector<std::vector<std::pair<int, double>>> rows, std::string sense,
                     std::vector<double> rhs) {
  s.rows = std::move(rows);
  s.sense = std::move(sense);
  s.rhs = std::move(rhs);
  return s;
}

class QuadPass : public PrepTest {
 protected:
  void build(const SmallModel& s, const std::vector<Qc>& qcs, int is_mip, WorkOwner* o) {
    ASSERT_EQ(preptest::build_small(env_, s, is_mip, &o->w), 0);
    if (is_mip) {
      for (int j = 0; j < o->w->num_cols; ++j)
        if (o->w->vtype[j] != 'C') ++o->w->num_integer, o->w->num_binary += o->w->vtype[j] == 'B';
    }
    if (!qcs.empty()) {
      ASSERT_EQ(add_qcs(env_, o->w, qcs), 0);
    }
  }
  // Objective 1/2 sum d_j x_j^2 + sum v x_j x_k over the listed pairs.
  void set_objective(PresolveWork* w, std::vector<double> diag, std::vector<std::tuple<int, int, double>> off) {
    const int n = w->col_capacity;
    ASSERT_TRUE(marray_resize(env_, w->q_diag, 0, n, 0.0));
    for (std::size_t j = 0; j < diag.size(); ++j) {
      w->q_diag[j] = diag[j];
      if (diag[j] != 0) w->col_flags[j] |= kColQuadObj;
    }
    if (off.empty()) return;
    ASSERT_TRUE(marray_resize(env_, w->q_len, 0, n, 0));
    ASSERT_TRUE(marray_resize(env_, w->q_begin, 0, n + 1, 0));
    ASSERT_TRUE(marray_resize_raw(env_, w->q_index, 2 * static_cast<std::int64_t>(off.size())));
    ASSERT_TRUE(marray_resize_raw(env_, w->q_value, 2 * static_cast<std::int64_t>(off.size())));
    for (auto [a, b, v] : off) ++w->q_len[a], ++w->q_len[b];
    for (int j = 0; j < n; ++j) w->q_begin[j + 1] = w->q_begin[j] + w->q_len[j];
    std::vector<int> fill(w->q_begin, w->q_begin + n);
    for (auto [a, b, v] : off) {
      w->q_index[fill[a]] = b, w->q_value[fill[a]++] = v;
      w->q_index[fill[b]] = a, w->q_value[fill[b]++] = v;
      w->col_flags[a] |= kColQuadObj;
      w->col_flags[b] |= kColQuadObj;
    }
  }
  void set_int(const char* name, int v) { ASSERT_EQ(QRXsetintparam(env_, name, v), 0); }
};

// The working model's objective at x: constant, costs, 1/2 d x^2 and v x y per pair.
double objective_at(const PresolveWork* w, const std::vector<double>& x) {
  double f = w->obj_const;
  for (int j = 0; j < w->num_cols; ++j) {
    if (w->col_len[j] < 0) continue;
    f += w->obj[j] * x[j];
    if (w->q_diag) f += 0.5 * w->q_diag[j] * x[j] * x[j];
    if (w->q_len)
      for (int p = w->q_begin[j]; p < w->q_begin[j] + w->q_len[j]; ++p) f += 0.5 * w->q_value[p] * x[j] * x[w->q_index[p]];
  }
  return f;
}

// x with the records applied, latest first.
std::vector<double> postsolved(const PresolveWork* w, std::vector<double> x) {
  for (const ReductionRecord* r = w->stack_head; r; r = r->next) lppost_apply_primal_record(r, x.data(), 1e-5, kInf);
  return x;
}

// ---- Fold and activity test ----

struct FoldCase {
  const char* name;
  SmallModel cols;
  Qc qc;
  int result;
  std::vector<std::pair<int, double>> lin;  // the QC's linear part afterwards
  int quad_left;
  double rhs;
};

class Fold : public QuadPass, public ::testing::WithParamInterface<FoldCase> {};

TEST_P(Fold, FoldsFixedColumns) {
  const FoldCase& c = GetParam();
  WorkOwner o(env_);
  build(c.cols, {c.qc}, 1, &o);
  EXPECT_EQ(prepquad_fold_fixed_quadratic_terms(env_, o.w, 0), c.result);
  if (c.result != 0) return;
  const auto v = qc_view(o.w, 0);
  EXPECT_EQ(v.lin, c.lin);
  EXPECT_EQ(static_cast<int>(v.quad.size()), c.quad_left);
  EXPECT_DOUBLE_EQ(o.w->qrow_rhs[0], c.rhs);
  for (int j = 0; j < o.w->num_cols; ++j) {
    if (o.w->ub[j] == o.w->lb[j]) {
      EXPECT_EQ(o.w->col_flags[j] & (kColQrowQuad | kColQrowLin), 0u) << j;
    }
  }
}

const FoldCase kFold[] = {
    // x fixed at 2: x y <= 5 becomes 2 y <= 5.
    {"ProductWithFixedColumn", cols({2, 0}, {2, 10}), {{}, {{0, 1, 1.0}}, '<', 5}, 0, {{1, 2.0}}, 0, 5},
    // x = -3: -3 y + 3 y cancels; the empty QC with rhs 0 holds.
    {"CancellingTerms", cols({-3, 0}, {-3, 10}), {{{1, 3.0}}, {{0, 1, 1.0}}, '<', 0}, 0, {}, 0, 0},
    // x x with x = 2 against rhs 3 leaves 0 <= -1.
    {"SquareViolates", cols({2}, {2}), {{}, {{0, 0, 1.0}}, '<', 3}, 3, {}, 0, 0},
    // x x = 4 + 1e-7 with x = 2: within FeasibilityTol, rhs reset to 0.
    {"EqualityWithinTolerance", cols({2}, {2}), {{}, {{0, 0, 1.0}}, '=', 4 + 1e-7}, 0, {}, 0, 0},
    // Both columns fixed: 3 * 2 * 5 moves into the rhs; y's linear term stays.
    {"BothFixed", cols({2, 5, 0}, {2, 5, 1}), {{{2, 1.0}}, {{0, 1, 3.0}}, '<', 40}, 0, {{2, 1.0}}, 0, 10},
};
INSTANTIATE_TEST_SUITE_P(Cases, Fold, ::testing::ValuesIn(kFold), [](const auto& i) { return i.param.name; });

TEST_F(QuadPass, ActivityTestEmptiesNeverViolatedAndFindsInfeasible) {
  {
    // x x <= 4 on [-1, 1]: at most 1, never violated; dropped and counted.
    WorkOwner o(env_);
    build(cols({-1, 0}, {1, 1}), {{{}, {{0, 0, 1.0}}, '<', 4}, {{{1, 1.0}}, {{1, 1, 1.0}}, '<', 1.5}}, 1, &o);
    ASSERT_EQ(prepquad_remove_redundant_qconstrs(env_, o.w, 1), 0);
    EXPECT_EQ(o.w->num_quad_rows, 1);
    EXPECT_EQ(o.w->removed_quad_rows, 1);
    EXPECT_EQ(o.w->qrow_origin[0], 1);
    EXPECT_EQ(o.w->col_flags[0] & (kColQrowQuad | kColQrowLin), 0u);
    EXPECT_NE(o.w->col_flags[1] & kColQrowQuad, 0u);
  }
  {
    // x x >= 5 on [-2, 2] (held as -x x <= -5): the largest x x is 4.
    WorkOwner o(env_);
    build(cols({-2}, {2}), {{{}, {{0, 0, -1.0}}, '<', -5}}, 1, &o);
    EXPECT_EQ(prepquad_remove_redundant_qconstrs(env_, o.w, 0), 3);
  }
  {
    // A product unbounded both ways stops the scan: left alone.
    WorkOwner o(env_);
    build(cols({-kInf, -kInf}, {kInf, kInf}), {{{}, {{0, 1, 1.0}}, '<', 1}}, 1, &o);
    ASSERT_EQ(prepquad_remove_redundant_qconstrs(env_, o.w, 0), 0);
    EXPECT_EQ(o.w->num_quad_rows, 1);
  }
}

// ---- Driver gates ----

TEST_F(QuadPass, DriverWithoutQuadraticPartChangesNothing) {
  WorkOwner o(env_);
  build(with_rows(cols({0, 0}, {1, 4}), {{{0, 1.0}, {1, 1.0}}}, "<", {3}), {}, 1, &o);
  o.w->col_flags[1] |= kColQrowLin;  // stale: cleared by the flag step
  ASSERT_EQ(prepquad_pass_driver(env_, o.w, nullptr, nullptr, 0), 0);
  EXPECT_EQ(o.w->ub[1], 4);
  EXPECT_EQ(o.w->col_flags[1] & kColQrowLin, 0u);
  EXPECT_EQ(o.w->tightened_bounds, 0);
}

TEST_F(QuadPass, DriverGates) {
  const std::vector<Qc> square = {{{}, {{0, 0, 4.0}}, '=', 16}};
  {
    // Bound propagation off: only the clean-up runs, 4 x x = 16 stays.
    set_int("QUOR_PAR_PREBOUND", 0);
    WorkOwner o(env_);
    build(cols({0}, {10}), square, 1, &o);
    ASSERT_EQ(prepquad_pass_driver(env_, o.w, nullptr, nullptr, 0), 0);
    EXPECT_EQ(o.w->num_quad_rows, 1);
    EXPECT_EQ(o.w->ub[0], 10);
    set_int("QUOR_PAR_PREBOUND", 1);
  }
  {
    WorkOwner o(env_);
    build(cols({0}, {10}), square, 1, &o);
    ASSERT_EQ(prepquad_pass_driver(env_, o.w, nullptr, nullptr, 0), 0);
    EXPECT_EQ(o.w->num_quad_rows, 0);
    EXPECT_EQ(o.w->removed_quad_rows, 1);
    EXPECT_EQ(o.w->lb[0], 2);
    EXPECT_EQ(o.w->ub[0], 2);
  }
  // LP mode: x x <= 4 bounds x only when candidate arrays are passed.
  const std::vector<Qc> le = {{{}, {{0, 0, 1.0}}, '<', 4}};
  {
    WorkOwner o(env_);
    build(with_rows(cols({-10}, {10}, "", {1}), {{{0, 1.0}}}, "<", {5}), le, 0, &o);
    ASSERT_EQ(prepquad_pass_driver(env_, o.w, nullptr, nullptr, 0), 0);
    EXPECT_EQ(o.w->num_quad_rows, 1);
    EXPECT_EQ(o.w->lb[0], -10);
  }
  {
    WorkOwner o(env_);
    build(with_rows(cols({-10}, {10}, "", {1}), {{{0, 1.0}}}, "<", {5}), le, 0, &o);
    std::vector<double> cl(o.w->lb, o.w->lb + 1), cu(o.w->ub, o.w->ub + 1);
    ASSERT_EQ(prepquad_pass_driver(env_, o.w, cl.data(), cu.data(), 0), 0);
    EXPECT_EQ(o.w->num_quad_rows, 0);
    EXPECT_DOUBLE_EQ(o.w->lb[0], -2);
    EXPECT_DOUBLE_EQ(o.w->ub[0], 2);
  }
  {
    // LP mode leaves equality QCs to the main presolve.
    WorkOwner o(env_);
    build(with_rows(cols({0}, {10}, "", {1}), {{{0, 1.0}}}, "<", {5}), {{{{0, -3.0}}, {{0, 0, 1.0}}, '=', -2}}, 0,
          &o);
    std::vector<double> cl(o.w->lb, o.w->lb + 1), cu(o.w->ub, o.w->ub + 1);
    ASSERT_EQ(prepquad_pass_driver(env_, o.w, cl.data(), cu.data(), 0), 0);
    EXPECT_EQ(o.w->num_quad_rows, 1);
    EXPECT_EQ(o.w->num_cols, 1);
  }
}

TEST_F(QuadPass, EmptiedQcCountedOnce) {
  // x = 0 folds x y <= 5 away; y w <= 4 on [0, 10]^2 stays; z z <= 9 on [0, 1] is never
  // violated. Two QCs go, each counted once.
  WorkOwner o(env_);
  build(cols({0, 0, 0, 0}, {0, 10, 10, 1}),
        {{{}, {{0, 1, 1.0}}, '<', 5}, {{}, {{1, 2, 1.0}}, '<', 4}, {{}, {{3, 3, 1.0}}, '<', 9}}, 1, &o);
  ASSERT_EQ(prepquad_pass_driver(env_, o.w, nullptr, nullptr, 0), 0);
  EXPECT_EQ(o.w->removed_quad_rows, 2);
  ASSERT_EQ(o.w->num_quad_rows, 1);
  EXPECT_EQ(o.w->qrow_origin[0], 1);
}

// ---- Single QCs ----

struct BoundCase {
  const char* name;
  SmallModel cols;
  Qc qc;
  int pass;  // 0 dual fixing, 1 single squares, 2 univariate
  int result;
  double lb, ub;  // column 0 afterwards
  bool qc_left;
};

class SingleQc : public QuadPass, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(SingleQc, BoundsAndFixings) {
  const BoundCase& c = GetParam();
  WorkOwner o(env_);
  build(c.cols, {c.qc}, 1, &o);
  const int rc = c.pass == 0   ? prepquad_dual_fix_single_qc_columns(env_, o.w)
                 : c.pass == 1 ? prepquad_bounds_from_squares(env_, o.w)
                               : prepquad_univariate_qconstrs(env_, o.w);
  ASSERT_EQ(rc, c.result);
  if (rc != 0) return;
  EXPECT_NEAR(o.w->lb[0], c.lb, 1e-12);
  EXPECT_NEAR(o.w->ub[0], c.ub, 1e-12);
  EXPECT_EQ(!prepquad_is_empty(o.w, 0), c.qc_left);
}

const Qc kDualQc = {{{0, -4.0}, {1, 1.0}}, {{0, 0, 2.0}}, '<', 7};  // 2 x x - 4 x + y <= 7
const BoundCase kSingle[] = {
    {"DualFixAtMinimiser", cols({0, -kInf}, {5, kInf}), kDualQc, 0, 0, 1, 1, true},
    {"DualFixRefusedByCost", cols({0, -kInf}, {5, kInf}, "", {1, 0}), kDualQc, 0, 0, 0, 5, true},
    // g(1) = g(2) = -2: the floor is kept.
    {"DualFixIntegerTie", cols({0}, {10}, "I"), {{{0, -3.0}}, {{0, 0, 1.0}}, '<', 100}, 0, 0, 1, 1, true},
    {"DualFixLinearAtLower", cols({0, 0, 0}, {4, 1, 1}), {{{0, 3.0}}, {{1, 2, 1.0}}, '<', 5}, 0, 0, 0, 0, true},
    {"DualFixLinearNoFiniteLower", cols({-kInf, 0, 0}, {4, 1, 1}), {{{0, 3.0}}, {{1, 2, 1.0}}, '<', 5}, 0, 0, -kInf,
     4, true},
    {"SquareEqualityFixes", cols({0}, {10}), {{}, {{0, 0, 4.0}}, '=', 16}, 1, 0, 2, 2, false},
    {"SquareEqualityTwoRoots", cols({-10}, {10}), {{}, {{0, 0, 4.0}}, '=', 16}, 1, 0, -10, 10, true},
    {"SquareEqualityOutOfRange", cols({3}, {10}), {{}, {{0, 0, 4.0}}, '=', 16}, 1, 3, 0, 0, true},
    {"SquareEqualityNotIntegral", cols({0}, {10}, "I"), {{}, {{0, 0, 1.0}}, '=', 2}, 1, 3, 0, 0, true},
    {"SquareAtMost", cols({-10}, {10}), {{}, {{0, 0, 1.0}}, '<', 9}, 1, 0, -3, 3, false},
    {"SquareAtLeast", cols({-1}, {10}), {{}, {{0, 0, -1.0}}, '<', -9}, 1, 0, 3, 10, false},
    {"UnivariateBinary", cols({-2}, {2}), {{{0, -2.0}}, {{0, 0, 2.0}}, '=', 0}, 2, 0, 0, 1, false},
    {"UnivariateTwoRootsKept", cols({-5}, {5}), {{{0, 1.0}}, {{0, 0, -1.0}}, '<', -2}, 2, 0, -5, 5, true},
    {"UnivariateUpperRoot", cols({0}, {5}), {{{0, 1.0}}, {{0, 0, -1.0}}, '<', -2}, 2, 0, 2, 5, false},
    {"UnivariateBetweenRoots", cols({-5}, {5}), {{{0, -3.0}}, {{0, 0, 1.0}}, '<', -2}, 2, 0, 1, 2, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, SingleQc, ::testing::ValuesIn(kSingle), [](const auto& i) { return i.param.name; });

TEST_F(QuadPass, UnivariateEqualityAddsBinaryChoice) {
  // x x - 3 x + 2 = 0: x = 1 + z with a new binary z.
  WorkOwner o(env_);
  build(cols({0}, {5}), {{{{0, -3.0}}, {{0, 0, 1.0}}, '=', -2}}, 1, &o);
  ASSERT_EQ(prepquad_univariate_qconstrs(env_, o.w), 0);
  ASSERT_EQ(o.w->num_cols, 2);
  EXPECT_EQ(o.w->vtype[1], 'B');
  EXPECT_EQ(o.w->ub[1], 1);
  ASSERT_EQ(o.w->num_rows, 1);
  EXPECT_EQ(o.w->sense[0], '=');
  EXPECT_DOUBLE_EQ(o.w->rhs[0], 1);
  preptest::expect_matrix(o.w, {{{0, 0}, 1.0}, {{0, 1}, -1.0}});
  EXPECT_TRUE(prepquad_is_empty(o.w, 0));
}

// ---- Propagation ----

TEST_F(QuadPass, PropagationOnModelAndCandidateBounds) {
  const SmallModel box = cols({0, 2}, {10, 5});
  {
    // x y <= 4 with y >= 2: x <= 2.
    WorkOwner o(env_);
    build(box, {{{}, {{0, 1, 1.0}}, '<', 4}}, 1, &o);
    ASSERT_EQ(prepquad_propagate_qconstr_bounds(env_, o.w, nullptr, nullptr), 0);
    EXPECT_NEAR(o.w->ub[0], 2, 1e-9);
    EXPECT_EQ(o.w->lb[0], 0);
  }
  {
    // x y = 4 is propagated both ways: x >= 4 / 5 too.
    WorkOwner o(env_);
    build(box, {{{}, {{0, 1, 1.0}}, '=', 4}}, 1, &o);
    ASSERT_EQ(prepquad_propagate_qconstr_bounds(env_, o.w, nullptr, nullptr), 0);
    EXPECT_NEAR(o.w->ub[0], 2, 1e-9);
    EXPECT_NEAR(o.w->lb[0], 0.8, 1e-9);
  }
  {
    // On candidate arrays the model bounds stay.
    WorkOwner o(env_);
    build(box, {{{}, {{0, 1, 1.0}}, '<', 4}}, 0, &o);
    std::vector<double> cl = {0, 2}, cu = {10, 5};
    ASSERT_EQ(prepquad_propagate_qconstr_bounds(env_, o.w, cl.data(), cu.data()), 0);
    EXPECT_NEAR(cu[0], 2, 1e-9);
    EXPECT_EQ(o.w->ub[0], 10);
  }
  {
    // x y <= 60 never binds on the box: emptied, also on candidate arrays.
    WorkOwner o(env_);
    build(box, {{{}, {{0, 1, 1.0}}, '<', 60}}, 0, &o);
    std::vector<double> cl = {0, 2}, cu = {10, 5};
    ASSERT_EQ(prepquad_propagate_qconstr_bounds(env_, o.w, cl.data(), cu.data()), 0);
    EXPECT_TRUE(prepquad_is_empty(o.w, 0));
    EXPECT_EQ(o.w->removed_quad_rows, 1);
  }
  {
    // x y >= 60 cannot hold.
    WorkOwner o(env_);
    build(box, {{{}, {{0, 1, -1.0}}, '<', -60}}, 1, &o);
    EXPECT_EQ(prepquad_propagate_qconstr_bounds(env_, o.w, nullptr, nullptr), 3);
  }
}

// ---- Rewrites ----

TEST_F(QuadPass, BinarySquaresBecomeLinear) {
  // 3 b b + 2 b x <= 4 keeps its square; -3 b b + 2 b x <= 4 moves -3 b into the linear part.
  WorkOwner o(env_);
  build(cols({0, 0}, {1, 5}, "BC"),
        {{{}, {{0, 0, 3.0}, {0, 1, 2.0}}, '<', 4}, {{}, {{0, 0, -3.0}, {0, 1, 2.0}}, '<', 4}}, 1, &o);
  ASSERT_EQ(prepquad_linearize_binary_squares(env_, o.w), 0);
  EXPECT_EQ(qc_view(o.w, 0).quad.size(), 2u);
  const auto v = qc_view(o.w, 1);
  EXPECT_EQ(v.lin, (std::vector<std::pair<int, double>>{{0, -3.0}}));
  EXPECT_EQ(v.quad.size(), 1u);
}

TEST_F(QuadPass, LinearQcBecomesRowAndIntegerRhsRounds) {
  WorkOwner o(env_);
  build(cols({0, 0, 0}, {9, 9, 9}, "III"), {{{{0, 2.0}, {1, 1.0}}, {}, '<', 7}, {{{2, 4.0}}, {{0, 1, 2.0}}, '<', 7}},
        1, &o);
  ASSERT_EQ(prepquad_linear_qconstrs_to_rows(env_, o.w), 0);
  ASSERT_EQ(o.w->num_rows, 1);
  preptest::expect_matrix(o.w, {{{0, 0}, 2.0}, {{0, 1}, 1.0}});
  EXPECT_EQ(o.w->rhs[0], 7);
  EXPECT_TRUE(prepquad_is_empty(o.w, 0));
  prepquad_round_integer_rhs(env_, o.w);
  EXPECT_DOUBLE_EQ(o.w->qrow_rhs[1], 6);  // 2 x y + 4 z is even
  EXPECT_EQ(o.w->modified_coefs, 1);
}

TEST_F(QuadPass, ProductsEqualZeroBecomeSos) {
  WorkOwner o(env_);
  build(cols({0, 0, 0, 0}, {5, 5, 5, 5}),
        {{{}, {{0, 1, 1.0}, {2, 3, 1.0}}, '=', 0}, {{}, {{0, 1, 1.0}, {2, 3, -1.0}}, '=', 0}}, 1, &o);
  ASSERT_EQ(prepquad_products_to_sos(env_, o.w), 0);
  ASSERT_EQ(o.w->num_sos, 2);
  EXPECT_EQ(o.w->sos_type[0], 1);
  EXPECT_EQ(std::vector<int>(o.w->sos_member + o.w->sos_begin[0], o.w->sos_member + o.w->sos_end[0]),
            (std::vector<int>{0, 1}));
  EXPECT_EQ(std::vector<int>(o.w->sos_member + o.w->sos_begin[1], o.w->sos_member + o.w->sos_end[1]),
            (std::vector<int>{2, 3}));
  EXPECT_TRUE(prepquad_is_empty(o.w, 0));
  EXPECT_FALSE(prepquad_is_empty(o.w, 1));
}

struct OppositeCase {
  const char* name;
  SmallModel cols;
  char sense;
  preptest::Dense rows;
  std::string senses;
};

class OppositeSquares : public QuadPass, public ::testing::WithParamInterface<OppositeCase> {};

TEST_P(OppositeSquares, BecomeLinearRows) {
  const OppositeCase& c = GetParam();
  WorkOwner o(env_);
  build(c.cols, {{{}, {{0, 0, 1.0}, {1, 1, -4.0}}, c.sense, 0}}, 1, &o);
  ASSERT_EQ(prepquad_opposite_squares(env_, o.w), 0);
  preptest::expect_matrix(o.w, c.rows);
  EXPECT_EQ(std::string(o.w->sense, o.w->sense + o.w->num_rows), c.senses);
  for (int r = 0; r < o.w->num_rows; ++r) EXPECT_EQ(o.w->rhs[r], 0);
  EXPECT_EQ(prepquad_is_empty(o.w, 0), !c.rows.empty());
}

const OppositeCase kOpposite[] = {
    {"FreeX", cols({-kInf, 0}, {kInf, 5}), '<', {{{0, 0}, 1.0}, {{0, 1}, -2.0}, {{1, 0}, -1.0}, {{1, 1}, -2.0}}, "<<"},
    {"NonnegativeX", cols({0, 0}, {kInf, 5}), '<', {{{0, 0}, 1.0}, {{0, 1}, -2.0}}, "<"},
    {"NonpositiveY", cols({0, -5}, {kInf, 0}), '<', {{{0, 0}, 1.0}, {{0, 1}, 2.0}}, "<"},
    {"EqualitySameSigns", cols({0, 0}, {kInf, 5}), '=', {{{0, 0}, 1.0}, {{0, 1}, -2.0}}, "="},
    {"EqualityOppositeSigns", cols({0, -5}, {kInf, 0}), '=', {{{0, 0}, 1.0}, {{0, 1}, 2.0}}, "="},
    {"FreeYSkipped", cols({0, -5}, {kInf, 5}), '<', {}, ""},
};
INSTANTIATE_TEST_SUITE_P(Cases, OppositeSquares, ::testing::ValuesIn(kOpposite),
                         [](const auto& i) { return i.param.name; });

TEST_F(QuadPass, DifferenceOfSquaresBecomesProduct) {
  // Columns u, v binary, w, z continuous: w = u + v, z = u - v; z z - w w <= 3 is -4 u v <= 3.
  WorkOwner o(env_);
  build(with_rows(cols({0, 0, -10, -10}, {1, 1, 10, 10}, "BBCC"), {{{2, 1.0}, {0, -1.0}, {1, -1.0}},
                                                                   {{3, 1.0}, {0, -1.0}, {1, 1.0}}},
                  "==", {0, 0}),
        {{{}, {{3, 3, 1.0}, {2, 2, -1.0}}, '<', 3}}, 1, &o);
  ASSERT_EQ(prepquad_difference_of_squares(env_, o.w), 0);
  const auto v = qc_view(o.w, 0);
  ASSERT_EQ(v.quad.size(), 1u);
  EXPECT_EQ(std::get<0>(v.quad[0]), 0);
  EXPECT_EQ(std::get<1>(v.quad[0]), 1);
  EXPECT_DOUBLE_EQ(std::get<2>(v.quad[0]), -4.0);
  EXPECT_EQ(o.w->qrow_rhs[0], 3);
}

// ---- Hyperbolic one-row models ----

struct HyperCase {
  const char* name;
  SmallModel model;
  std::vector<Qc> qcs;
  std::vector<double> values;  // fixed values; empty: nothing fixed
  bool row_live;
};

class Hyperbolic : public QuadPass, public ::testing::WithParamInterface<HyperCase> {};

TEST_P(Hyperbolic, ClosedForm) {
  const HyperCase& c = GetParam();
  WorkOwner o(env_);
  build(c.model, c.qcs, 0, &o);
  const int rows_before = o.w->num_rows - o.w->removed_rows;
  ASSERT_EQ(prepquad_solve_hyperbolic_model(env_, o.w), 0);
  EXPECT_EQ(o.w->num_rows - o.w->removed_rows == rows_before, c.row_live);
  for (std::size_t j = 0; j < c.values.size(); ++j) {
    EXPECT_NEAR(o.w->lb[j], c.values[j], 1e-6 * std::max(1.0, c.values[j])) << j;
    EXPECT_EQ(o.w->lb[j], o.w->ub[j]) << j;
  }
  if (c.values.empty()) {
    for (int j = 0; j < o.w->num_cols; ++j) {
      EXPECT_EQ(o.w->ub[j], c.model.ub[j]) << j;
    }
  }
}

// x y >= 4 held as -x y <= -4.
const Qc kPair01 = {{}, {{0, 1, -1.0}}, '<', -4};
SmallModel hyper(std::vector<double> obj, std::vector<std::pair<int, double>> row, double rhs, char sense = '<') {
  const std::size_t n = obj.size();
  return with_rows(cols(std::vector<double>(n, 0.0), std::vector<double>(n, kInf), "", std::move(obj)), {row},
                   std::string(1, sense), {rhs});
}
const HyperCase kHyper[] = {
    // Pair outside the row: x = sqrt(4 * 4 / 1) = 4, y = 1; the lone column 2 goes to 0.
    {"PairOutsideRow", hyper({1, 4, 1}, {{2, 1.0}}, 10), {kPair01}, {4, 1, 0}, false},
    // The unconstrained x = 4 already satisfies x <= 10: lambda stays 0.
    {"MultiplierZero", hyper({1, 4}, {{0, 1.0}}, 10), {kPair01}, {4, 1}, false},
    // x <= 2 binds: min x + 16 / x over x <= 2 is at x = 2, y = 2.
    {"NewtonOnRow", hyper({1, 4}, {{0, 1.0}}, 2), {kPair01}, {2, 2}, false},
    // x <= -1 cannot be met: the Newton steps give up and the row stays.
    {"NewtonGivesUp", hyper({1, 4}, {{0, 1.0}}, -1), {kPair01}, {}, true},
    {"EqualityRow", hyper({1, 4}, {{0, 1.0}}, 2, '='), {kPair01}, {}, true},
    {"LinearTermInQc", hyper({1, 4}, {{0, 1.0}}, 2), {{{{0, 1.0}}, {{0, 1, -1.0}}, '<', -4}}, {}, true},
    {"NegativeCost", hyper({1, -4}, {{0, 1.0}}, 2), {kPair01}, {}, true},
    {"NegativeRowCoefficient", hyper({1, 4}, {{0, -1.0}}, 2), {kPair01}, {}, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, Hyperbolic, ::testing::ValuesIn(kHyper), [](const auto& i) { return i.param.name; });

TEST_F(QuadPass, HyperbolicRefusesFiniteUpperBound) {
  WorkOwner o(env_);
  SmallModel s = hyper({1, 4}, {{0, 1.0}}, 2);
  s.ub[1] = 50;
  build(s, {kPair01}, 0, &o);
  ASSERT_EQ(prepquad_solve_hyperbolic_model(env_, o.w), 0);
  EXPECT_EQ(o.w->removed_rows, 0);
  EXPECT_EQ(o.w->lb[0], 0);
  EXPECT_EQ(o.w->ub[0], kInf);
}

// ---- Objective cancellation ----

TEST_F(QuadPass, CancellationRemovesAllProducts) {
  // Objective x y + 2 x z with x y + 2 x z - w = 1: K = -1 leaves w + 1.
  WorkOwner o(env_);
  build(cols({0, 0, 0, 0}, {1, 1, 1, 1}), {{{{3, -1.0}}, {{0, 1, 1.0}, {0, 2, 2.0}}, '=', 1}}, 1, &o);
  set_objective(o.w, {}, {{0, 1, 1.0}, {0, 2, 2.0}});
  ASSERT_EQ(prepquad_cancel_objective_terms(env_, o.w), 0);
  EXPECT_EQ(o.w->q_diag, nullptr);
  EXPECT_EQ(o.w->q_len, nullptr);
  EXPECT_DOUBLE_EQ(o.w->obj[3], 1);
  EXPECT_DOUBLE_EQ(o.w->obj_const, 1);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(o.w->col_flags[j] & kColQuadObj, 0u);
}

TEST_F(QuadPass, CancellationKeepsConvexDiagonal) {
  // 0.5 (2 x x) + 3 x y with x y = 4: K = -3 gives x x + 12.
  WorkOwner o(env_);
  build(cols({0, 0}, {5, 5}), {{{}, {{0, 1, 1.0}}, '=', 4}}, 1, &o);
  set_objective(o.w, {2, 0}, {{0, 1, 3.0}});
  ASSERT_EQ(prepquad_cancel_objective_terms(env_, o.w), 0);
  ASSERT_NE(o.w->q_diag, nullptr);
  EXPECT_DOUBLE_EQ(o.w->q_diag[0], 2);
  EXPECT_EQ(o.w->q_len, nullptr);
  EXPECT_DOUBLE_EQ(o.w->obj_const, 12);
}

TEST_F(QuadPass, CancellationTieTakesSmallerMagnitude) {
  // Five products with objective value 1 and QC coefficients -1 / ratio for the ratios
  // 2, 2 + 5e-11, 3, 3, -3: the runs {3, 3} and {2 + 5e-11, 2} tie; K = 2 + 5e-11, read
  // off the cost the QC's linear term 1 x4 adds.
  const double r[5] = {2, 2 + 5e-11, 3, 3, -3};
  WorkOwner o(env_);
  build(cols({0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}),
        {{{{4, 1.0}}, {{0, 1, -1 / r[0]}, {0, 2, -1 / r[1]}, {0, 3, -1 / r[2]}, {1, 2, -1 / r[3]}, {1, 3, -1 / r[4]}},
          '=', 0}},
        1, &o);
  set_objective(o.w, {}, {{0, 1, 1.0}, {0, 2, 1.0}, {0, 3, 1.0}, {1, 2, 1.0}, {1, 3, 1.0}});
  ASSERT_EQ(prepquad_cancel_objective_terms(env_, o.w), 0);
  EXPECT_NEAR(o.w->obj[4], 2 + 5e-11, 1e-15);
}

// ---- Quadratic objective columns ----

struct QobjCase {
  const char* name;
  SmallModel model;
  double d;
  int result;
  double value;  // fixed value, or the cost afterwards for the binary case
};

class QobjFix : public QuadPass, public ::testing::WithParamInterface<QobjCase> {};

TEST_P(QobjFix, EmptyColumns) {
  const QobjCase& c = GetParam();
  WorkOwner o(env_);
  build(c.model, {}, 1, &o);
  set_objective(o.w, {c.d}, {});
  ASSERT_EQ(prepquad_fix_empty_quadratic_columns(env_, o.w), c.result);
  if (c.result != 0) return;
  if (o.w->vtype[0] == 'B') {
    EXPECT_DOUBLE_EQ(o.w->obj[0], c.value);
    EXPECT_EQ(o.w->q_diag[0], 0);
    EXPECT_EQ(o.w->col_flags[0] & kColQuadObj, 0u);
  } else {
    EXPECT_DOUBLE_EQ(o.w->lb[0], c.value);
    EXPECT_DOUBLE_EQ(o.w->ub[0], c.value);
  }
}

const QobjCase kQobj[] = {
    {"ContinuousMinimiser", cols({0}, {10}, "C", {-4}), 2, 0, 2},
    {"IntegerTieKeepsFloor", cols({0}, {10}, "I", {-3}), 2, 0, 1},
    {"ConcaveUnbounded", cols({0}, {kInf}, "C", {-4}), -2, 5, 0},
    // In a row, so not fixed as an empty column: x x = x moves into the cost.
    {"BinarySquareToCost", with_rows(cols({0}, {1}, "B", {1}), {{{0, 1.0}}}, "<", {1}), 4, 0, 3},
};
INSTANTIATE_TEST_SUITE_P(Cases, QobjFix, ::testing::ValuesIn(kQobj), [](const auto& i) { return i.param.name; });

TEST_F(QuadPass, DualFixOfQuadraticColumn) {
  {
    // Cost 2, d = 1 on [0, 5], positive entries in '<' rows: the gradient is at least 2.
    WorkOwner o(env_);
    build(with_rows(cols({0, 0}, {5, 5}, "CC", {2, 1}), {{{0, 1.0}, {1, 1.0}}}, "<", {4}), {}, 1, &o);
    set_objective(o.w, {1, 0}, {});
    ASSERT_EQ(prepquad_dual_fix_quadratic_columns(env_, o.w), 0);
    EXPECT_EQ(o.w->ub[0], 0);
  }
  {
    // An equality row locks both directions.
    WorkOwner o(env_);
    build(with_rows(cols({0, 0}, {5, 5}, "CC", {2, 1}), {{{0, 1.0}, {1, 1.0}}}, "=", {4}), {}, 1, &o);
    set_objective(o.w, {1, 0}, {});
    ASSERT_EQ(prepquad_dual_fix_quadratic_columns(env_, o.w), 0);
    EXPECT_EQ(o.w->ub[0], 5);
  }
}

TEST_F(QuadPass, DualFixTieRoundTrip) {
  // min x + 5 b - 3 x b, x in [0, 4], b binary: the derivative 1 - 3 b in x is positive
  // for b = 0 (x = 0) and negative for b = 1 (x = 4), so x = 4 b and the objective is
  // 4 b + 5 b - 12 b = -3 b; b's own derivative 5 - 3 x changes sign, b stays.
  WorkOwner o(env_);
  build(cols({0, 0}, {4, 1}, "CB", {1, 5}), {}, 1, &o);
  set_objective(o.w, {0, 0}, {{0, 1, -3.0}});
  ASSERT_EQ(prepquad_dual_fix_quadratic_columns(env_, o.w), 0);
  ASSERT_LT(o.w->col_len[0], 0);
  ASSERT_GE(o.w->col_len[1], 0);
  for (double b : {0.0, 1.0}) {
    const auto x = postsolved(o.w, {0, b});
    EXPECT_NEAR(x[0], 4 * b, 1e-12) << b;
    EXPECT_NEAR(objective_at(o.w, {0, b}), -3 * b, 1e-9) << b;
  }
}

// ---- Aggregation and the special shape ----

TEST_F(QuadPass, AggregationReplacesQcColumn) {
  // Columns x, y, z: 2 x - 4 y = 0 makes x = 2 y; the QC term x z becomes 2 y z and x's
  // cost 3 adds 6 to y's.
  WorkOwner o(env_);
  build(with_rows(cols({0, 0, 0}, {8, 10, 5}, "", {3, 1, 0}), {{{0, 2.0}, {1, -4.0}}}, "=", {0}),
        {{{}, {{0, 2, 1.0}}, '<', 7}}, 1, &o);
  o.w->col_flags[1] = 0;
  ASSERT_EQ(prepquad_aggregate_qc_column_pairs(env_, o.w), 0);
  EXPECT_LT(o.w->col_len[0], 0);
  EXPECT_DOUBLE_EQ(o.w->obj[1], 7);
  EXPECT_DOUBLE_EQ(o.w->ub[1], 4);  // x <= 8 through x = 2 y
  const auto v = qc_view(o.w, 0);
  ASSERT_EQ(v.quad.size(), 1u);
  EXPECT_EQ(std::get<0>(v.quad[0]), 1);
  EXPECT_EQ(std::get<1>(v.quad[0]), 2);
  EXPECT_DOUBLE_EQ(std::get<2>(v.quad[0]), 2);
}

struct AggCase {
  const char* name;
  std::string types;
  std::vector<std::pair<int, double>> row;
  bool x_gone;
  char y_type;
};
class AggregationTypes : public QuadPass, public ::testing::WithParamInterface<AggCase> {};

TEST_P(AggregationTypes, RatioAndTypeRules) {
  const AggCase& c = GetParam();
  WorkOwner o(env_);
  build(with_rows(cols({0, 0, 0}, {9, 9, 9}, c.types), {c.row}, "=", {0}), {{{}, {{0, 2, 1.0}}, '<', 7}}, 1, &o);
  o.w->col_flags[1] = 0;
  ASSERT_EQ(prepquad_aggregate_qc_column_pairs(env_, o.w), 0);
  EXPECT_EQ(o.w->col_len[0] < 0, c.x_gone);
  EXPECT_EQ(o.w->vtype[1], c.y_type);
}

const AggCase kAgg[] = {
    {"RatioTooLarge", "CCC", {{0, 1.0}, {1, -1000.0}}, false, 'C'},
    {"IntegerOntoContinuous", "ICC", {{0, 1.0}, {1, -1.0}}, true, 'I'},
    {"IntegerMultiple", "IIC", {{0, 1.0}, {1, -3.0}}, true, 'I'},
    // x = y / 3 is not integral and y carries no QC flag: refused both ways.
    {"IntegerFractionRefused", "IIC", {{0, 3.0}, {1, -1.0}}, false, 'I'},
};
INSTANTIATE_TEST_SUITE_P(Cases, AggregationTypes, ::testing::ValuesIn(kAgg),
                         [](const auto& i) { return i.param.name; });

TEST_F(QuadPass, VubProductsBecomeSquares) {
  // Columns w (binary), u, v: v - 2 w <= 0, -w u + w v + u v <= 0.
  for (double ubv : {1.0, 2.0}) {
    WorkOwner o(env_);
    build(with_rows(cols({0, 0, 0}, {1, 5, ubv}, "BCC"), {{{2, 1.0}, {0, -2.0}}}, "<", {0}),
          {{{}, {{0, 1, -1.0}, {0, 2, 1.0}, {1, 2, 1.0}}, '<', 0}}, 1, &o);
    ASSERT_EQ(prepquad_diagonalize_vub_products(env_, o.w), 0);
    if (ubv > 1) {
      EXPECT_EQ(o.w->num_cols, 3);
      continue;
    }
    ASSERT_EQ(o.w->num_cols, 6);
    ASSERT_EQ(o.w->num_rows, 4);
    const auto v = qc_view(o.w, 0);
    EXPECT_EQ(v.quad, (std::vector<std::tuple<int, int, double>>{{3, 3, 1.0}, {4, 4, 3.0}, {5, 5, -4.0}}));
    preptest::expect_matrix(o.w, {{{0, 2}, 1.0}, {{0, 0}, -2.0},
                                  {{1, 0}, 2.0}, {{1, 1}, -1.0}, {{1, 2}, 1.0}, {{1, 3}, -1.0},
                                  {{2, 1}, 1.0}, {{2, 2}, 1.0}, {{2, 4}, -1.0},
                                  {{3, 0}, 1.0}, {{3, 1}, 1.0}, {{3, 2}, -1.0}, {{3, 5}, -1.0}});
    EXPECT_EQ(o.w->lb[3], -1e30);
    EXPECT_EQ(o.w->lb[5], 0);
  }
}

TEST_F(QuadPass, ProductsExpandedThroughBinaryDefinitions) {
  // Columns x, y, b1, b2: x - b1 - 2 b2 = 1 and x y <= 4 give y + b1 y + 2 b2 y <= 4.
  set_int("PreQLinearize", 1);
  WorkOwner o(env_);
  build(with_rows(cols({0, 0, 0, 0}, {3, 10, 1, 1}, "CCBB"), {{{0, 1.0}, {2, -1.0}, {3, -2.0}}}, "=", {1}),
        {{{}, {{0, 1, 1.0}}, '<', 4}}, 1, &o);
  ASSERT_EQ(prepquad_linearize_q(env_, o.w), 0);
  const auto v = qc_view(o.w, 0);
  EXPECT_EQ(v.lin, (std::vector<std::pair<int, double>>{{1, 1.0}}));
  EXPECT_EQ(v.quad, (std::vector<std::tuple<int, int, double>>{{1, 2, 1.0}, {1, 3, 2.0}}));
  EXPECT_EQ(o.w->qrow_rhs[0], 4);
  EXPECT_NE(o.w->col_flags[2] & kColQrowQuad, 0u);
  EXPECT_EQ(o.w->col_flags[0] & kColQrowQuad, 0u);
}

TEST_F(QuadPass, ProductsNotExpandedWithoutGainOrSetting) {
  {
    // x - b1 = 0 gains nothing: the QC stays.
    set_int("PreQLinearize", 1);
    WorkOwner o(env_);
    build(with_rows(cols({0, 0, 0}, {1, 10, 1}, "CCB"), {{{0, 1.0}, {2, -1.0}}}, "=", {0}),
          {{{}, {{0, 1, 1.0}}, '<', 4}}, 1, &o);
    ASSERT_EQ(prepquad_linearize_q(env_, o.w), 0);
    EXPECT_EQ(qc_view(o.w, 0).quad, (std::vector<std::tuple<int, int, double>>{{0, 1, 1.0}}));
  }
  {
    set_int("PreQLinearize", -1);
    WorkOwner o(env_);
    build(with_rows(cols({0, 0, 0, 0}, {3, 10, 1, 1}, "CCBB"), {{{0, 1.0}, {2, -1.0}, {3, -2.0}}}, "=", {1}),
          {{{}, {{0, 1, 1.0}}, '<', 4}}, 1, &o);
    ASSERT_EQ(prepquad_linearize_q(env_, o.w), 0);
    EXPECT_EQ(qc_view(o.w, 0).quad.size(), 1u);
  }
}

TEST_F(QuadPass, CommonBinarySplitIntoRows) {
  // Columns b (binary), x, y: b x + b y + 3 b <= 5 holds as 0 <= 5 for b = 0 and
  // x + y <= 2 for b = 1.
  const std::vector<Qc> qc = {{{{0, 3.0}}, {{0, 1, 1.0}, {0, 2, 1.0}}, '<', 5}};
  {
    WorkOwner o(env_);
    build(cols({0, 0, 0}, {1, 10, 10}, "BCC"), qc, 1, &o);
    ASSERT_EQ(prepquad_split_common_binary_qconstrs(env_, o.w), 0);
    EXPECT_TRUE(prepquad_is_empty(o.w, 0));
    EXPECT_GT(o.w->num_rows, 0);
  }
  {
    set_int("QUOR_PAR_PROBEQUAD", 0);
    WorkOwner o(env_);
    build(cols({0, 0, 0}, {1, 10, 10}, "BCC"), qc, 1, &o);
    ASSERT_EQ(prepquad_split_common_binary_qconstrs(env_, o.w), 0);
    EXPECT_FALSE(prepquad_is_empty(o.w, 0));
    set_int("QUOR_PAR_PROBEQUAD", -1);
  }
  {
    // One product b x and no linear term: skipped.
    WorkOwner o(env_);
    build(cols({0, 0}, {1, 10}, "BC"), {{{}, {{0, 1, 1.0}}, '<', 5}}, 1, &o);
    ASSERT_EQ(prepquad_split_common_binary_qconstrs(env_, o.w), 0);
    EXPECT_FALSE(prepquad_is_empty(o.w, 0));
    EXPECT_EQ(o.w->num_rows, 0);
  }
}

// ---- Columns defined by a quadratic row ----

TEST_F(QuadPass, QuadraticDefinitionSubstituted) {
  // Columns x, y, z, w: x - y z = 0 with x free; 3 x + w <= 5 becomes 3 y z + w <= 5.
  WorkOwner o(env_);
  build(with_rows(cols({-kInf, 0, 0, 0}, {kInf, 4, 4, 9}), {{{0, 3.0}, {3, 1.0}}}, "<", {5}),
        {{{{0, 1.0}}, {{1, 2, -1.0}}, '=', 0}}, 1, &o);
  ASSERT_EQ(prepqprobe_substitute_quadratic_definitions(env_, o.w), 0);
  EXPECT_EQ(o.w->col_len[0], -3);
  ASSERT_NE(o.w->stack_head, nullptr);
  EXPECT_EQ(o.w->stack_head->type, kRecQuadraticDef);
  EXPECT_EQ(o.w->row_len[0], -2);
  ASSERT_EQ(o.w->num_quad_rows, 1);
  const auto v = qc_view(o.w, 0);
  EXPECT_EQ(v.lin, (std::vector<std::pair<int, double>>{{3, 1.0}}));
  ASSERT_EQ(v.quad.size(), 1u);
  EXPECT_EQ(v.quad[0], std::make_tuple(1, 2, 3.0));
  EXPECT_EQ(o.w->qrow_sense[0], '<');
  EXPECT_EQ(o.w->qrow_rhs[0], 5);
  // Points of the reduced model give x = y z back, which keeps both rows.
  for (auto [y, z, wv] : {std::tuple{0.0, 0.0, 5.0}, std::tuple{1.0, 1.5, 0.5}, std::tuple{0.5, 0.5, 4.25}}) {
    const auto x = postsolved(o.w, {0, y, z, wv});
    EXPECT_NEAR(x[0], y * z, 1e-12);
    EXPECT_LE(3 * x[0] + wv, 5 + 1e-9);
  }
}

TEST_F(QuadPass, QuadraticDefinitionMovesCostIntoObjective) {
  // Cost 4 x with x - 2 y z = 1: constant 4 and 8 y z.
  WorkOwner o(env_);
  build(cols({-kInf, 0, 0}, {kInf, 4, 4}, "", {4, 0, 0}), {{{{0, 1.0}}, {{1, 2, -2.0}}, '=', 1}}, 1, &o);
  ASSERT_EQ(prepqprobe_substitute_quadratic_definitions(env_, o.w), 0);
  EXPECT_DOUBLE_EQ(o.w->obj_const, 4);
  EXPECT_EQ(o.w->obj[0], 0);
  ASSERT_NE(o.w->q_len, nullptr);
  ASSERT_EQ(o.w->q_len[1], 1);
  EXPECT_EQ(o.w->q_index[o.w->q_begin[1]], 2);
  EXPECT_DOUBLE_EQ(o.w->q_value[o.w->q_begin[1]], 8);
  EXPECT_NE(o.w->col_flags[1] & kColQuadObj, 0u);
  EXPECT_EQ(o.w->num_quad_rows, 0);
  // Postsolve gives x = 1 + 2 y z and the original cost 4 x at every point.
  for (auto [y, z] : {std::pair{0.0, 0.0}, std::pair{1.0, 3.0}, std::pair{4.0, 0.5}}) {
    const auto x = postsolved(o.w, {0, y, z});
    EXPECT_NEAR(x[0], 1 + 2 * y * z, 1e-12);
    EXPECT_NEAR(objective_at(o.w, {0, y, z}), 4 * x[0], 1e-9);
  }
}

struct KeptCase {
  const char* name;
  SmallModel model;
};
class QuadraticDefinitionKept : public QuadPass, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(QuadraticDefinitionKept, ColumnStays) {
  WorkOwner o(env_);
  build(GetParam().model, {{{{0, 1.0}}, {{1, 2, -1.0}}, '=', 0}}, 1, &o);
  ASSERT_EQ(prepqprobe_substitute_quadratic_definitions(env_, o.w), 0);
  EXPECT_EQ(o.w->col_len[0], 0);
  EXPECT_EQ(o.w->num_quad_rows, 1);
  EXPECT_EQ(o.w->stack_head, nullptr);
}

const KeptCase kKept[] = {
    {"BinaryFactor", cols({-kInf, 0, 0}, {kInf, 1, 4}, "CBC")},
    // y z ranges over [0, 16]: a lower bound 1 would cut it.
    {"BoundCutsProduct", cols({1, 0, 0}, {kInf, 4, 4})},
    {"IntegerColumn", cols({-kInf, 0, 0}, {kInf, 4, 4}, "ICC")},
};
INSTANTIATE_TEST_SUITE_P(Cases, QuadraticDefinitionKept, ::testing::ValuesIn(kKept),
                         [](const auto& i) { return i.param.name; });

TEST_F(QuadPass, QuadraticDefinitionInequalityNeedsDirection) {
  // 2 x + 3 y z <= 6 defines x only when nothing stops x from rising.
  for (double cost : {0.0, 1.0}) {
    WorkOwner o(env_);
    build(cols({-kInf, 0, 0}, {kInf, 4, 4}, "", {cost, 0, 0}), {{{{0, 2.0}}, {{1, 2, 3.0}}, '<', 6}}, 1, &o);
    ASSERT_EQ(prepqprobe_substitute_quadratic_definitions(env_, o.w), 0);
    EXPECT_EQ(o.w->col_len[0] == -3, cost == 0.0) << cost;
  }
}

}  // namespace
