// Soundness of the quadratic passes on small integer models with quadratic constraints
// and objectives: every point of each model is enumerated before and after the passes;
// the optima agree (reduced objective with its constant), the reduced optimum
// postsolves to a point that keeps the original rows, QCs and bounds with the same
// objective, and an infeasible verdict only comes for an infeasible model. Each
// setting switches one reduction group off (or on), so each is checked alone.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "model/marray.h"
#include "prep_fixture.h"
#include "prepquad_qc.h"
#include "presolve/lppost.h"
#include "presolve/prepquad.h"
#include "presolve/prepquad_pass.h"
#include "quorix_c.h"

namespace {

using preptest::add_qcs;
using preptest::PrepTest;
using preptest::Qc;
using preptest::SmallModel;
using preptest::WorkOwner;

constexpr double kInf = 1e30;
constexpr double kTol = 1e-6;
constexpr double kNone = std::numeric_limits<double>::infinity();

struct QuadModel {
  const char* name;
  SmallModel s;  // all columns integral, bounds small
  std::vector<Qc> qcs;
  std::vector<double> diag;                        // objective 1/2 d x^2
  std::vector<std::tuple<int, int, double>> off;  // objective v x y
};

SmallModel ints(std::vector<double> lb, std::vector<double> ub, std::string vtype, std::vector<double> obj,
                std::vector<std::vector<std::pair<int, double>>> rows = {}, std::string sense = "",
                std::vector<double> rhs = {}) {
  SmallModel s;
  s.lb = std::move(lb);
  s.ub = std::move(ub);
  s.vtype = std::move(vtype);
  s.obj = std::move(obj);
  s.rows = std::move(rows);
  s.sense = std::move(sense);
  s.rhs = std::move(rhs);
  return s;
}

// The working model's objective at x: constant, costs, 1/2 d x^2 and v x y per pair.
double objective_at(const PresolveWork* w, const std::vector<double>& x) {
  double f = w->obj_const;
  for (int j = 0; j < w->num_cols; ++j) {
    if (w->col_len[j] < 0) continue;
    f += w->obj[j] * x[j];
    if (w->q_diag) f += 0.5 * w->q_diag[j] * x[j] * x[j];
    if (w->q_len)
      for (int p = w->q_begin[j]; p < w->q_begin[j] + w->q_len[j]; ++p)
        f += 0.5 * w->q_value[p] * x[j] * x[w->q_index[p]];
  }
  return f;
}

bool holds(double act, char sense, double rhs) {
  if (sense == '=') return std::fabs(act - rhs) <= kTol;
  return sense == '>' ? act >= rhs - kTol : act <= rhs + kTol;
}

// Rows and QCs of the working model hold at x.
bool feasible(const PresolveWork* w, const std::vector<double>& x) {
  for (int i = 0; i < w->num_rows; ++i) {
    if (w->row_len[i] < 0) continue;
    double act = 0;
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row)
      if (n->col >= 0) act += n->value * x[n->col];
    if (!holds(act, w->sense[i], w->rhs[i])) return false;
  }
  for (int i = 0; i < w->num_quad_rows; ++i) {
    double act = 0;
    for (int p = w->qrow_lin_begin[i]; p < w->qrow_lin_end[i]; ++p) act += w->qrow_lin_val[p] * x[w->qrow_lin_col[p]];
    for (int p = w->qrow_quad_begin[i]; p < w->qrow_quad_end[i]; ++p)
      act += w->qrow_quad_val[p] * x[w->qrow_quad_col1[p]] * x[w->qrow_quad_col2[p]];
    if (!holds(act, w->qrow_sense[i], w->qrow_rhs[i])) return false;
  }
  return true;
}

// The best point over the integral values of the live columns (removed columns 0);
// kNone when there is none.
double best(const PresolveWork* w, std::vector<double>* arg) {
  const int n = w->num_cols;
  std::vector<double> x(n, 0.0);
  double f = kNone;
  std::function<void(int)> walk = [&](int j) {
    if (j == n) {
      if (!feasible(w, x)) return;
      const double v = objective_at(w, x);
      if (v < f - 1e-9) f = v, *arg = x;
      return;
    }
    if (w->col_len[j] < 0) {
      x[j] = 0;
      walk(j + 1);
      return;
    }
    for (double v = std::ceil(w->lb[j] - 1e-9); v <= w->ub[j] + 1e-9; v += 1) {
      x[j] = v;
      walk(j + 1);
    }
  };
  walk(0);
  return f;
}

struct Setting {
  const char* name;
  std::vector<std::pair<const char*, int>> params;
};

const Setting kSettings[] = {
    {"Defaults", {}},
    {"NoAggregate", {{"Aggregate", 0}}},
    {"NoDualReductions", {{"DualReductions", 0}}},
    {"NoBoundPasses", {{"QUOR_PAR_PREBOUND", 0}}},
    {"NoObjectiveCancel", {{"QUOR_PAR_PREPARTOBJ", 0}}},
    {"ProductExpansion", {{"PreQLinearize", 1}}},
};

const QuadModel kModels[] = {
    // x y <= 6 and x^2 <= 16 beside a knapsack row.
    {"ProductAndSquare",
     ints({0, 0, 0}, {5, 5, 1}, "IIB", {-2, -3, 1}, {{{0, 1.0}, {1, 1.0}, {2, 1.0}}}, "<", {7}),
     {{{}, {{0, 1, 1.0}}, '<', 6}, {{}, {{0, 0, 1.0}}, '<', 16}},
     {},
     {}},
    // x^2 - 3 x = -2 allows x = 1 or 2 only.
    {"UnivariateEquality",
     ints({0, 0}, {5, 4}, "II", {-1, -1}, {{{0, 1.0}, {1, 2.0}}}, "<", {6}),
     {{{{0, -3.0}}, {{0, 0, 1.0}}, '=', -2}},
     {},
     {}},
    // 4 x^2 = 16 fixes x at 2 on [0, 5].
    {"SquareFixes",
     ints({0, 0}, {5, 1}, "IB", {-1, -1}, {{{0, 1.0}, {1, 1.0}}}, "<", {10}),
     {{{}, {{0, 0, 4.0}}, '=', 16}},
     {},
     {}},
    // x^2 - 4 y^2 <= 0 with y >= 0: |x| <= 2 y.
    {"OppositeSquares",
     ints({-4, 0, 0}, {4, 3, 2}, "III", {-1, 0, -1}, {{{1, 1.0}, {2, 1.0}}}, "<", {4}),
     {{{}, {{0, 0, 1.0}, {1, 1, -4.0}}, '<', 0}},
     {},
     {}},
    // 2 x - 4 y = 0 with x only in the QC x z <= 8.
    {"AggregatedPair",
     ints({0, 0, 0}, {6, 3, 4}, "III", {0, -1, -1}, {{{0, 2.0}, {1, -4.0}}}, "=", {0}),
     {{{}, {{0, 2, 1.0}}, '<', 8}},
     {},
     {}},
    // Binary squares and a product with a binary.
    {"BinaryTerms",
     ints({0, 0, 0}, {1, 1, 3}, "BBI", {-1, -1, -1}, {{{0, 1.0}, {1, 1.0}, {2, 1.0}}}, "<", {4}),
     {{{}, {{0, 0, 1.0}, {1, 1, 1.0}, {0, 2, 1.0}}, '<', 3}},
     {},
     {}},
    // x x y >= 8 as -x y <= -8, x pushed down by its cost: dual bounds on QC columns.
    {"NegativeProduct",
     ints({0, 2, 0}, {10, 4, 3}, "III", {1, 0, -1}, {{{0, 1.0}, {2, 1.0}}}, "<", {12}),
     {{{}, {{0, 1, -1.0}}, '<', -8}},
     {},
     {}},
    // Quadratic objective: x^2 - 3 x - 3 x b + 2 b - y, x + y <= 6.
    {"QuadraticObjective",
     ints({0, 0, 0}, {5, 1, 4}, "IBI", {-3, 2, -1}, {{{0, 1.0}, {2, 1.0}}}, "<", {6}),
     {},
     {2, 0, 0},
     {{0, 1, -3.0}}},
    // A column in no row with its own square, and a binary square in the objective.
    {"EmptyQuadraticColumns",
     ints({-3, 0, 0}, {3, 1, 2}, "IBI", {-4, 1, -1}, {{{1, 1.0}, {2, 1.0}}}, "<", {2}),
     {},
     {2, 4, 0},
     {}},
    // Objective terms cancelled through an equality QC: x y in both.
    {"CancelledObjective",
     ints({0, 0, 0}, {3, 3, 2}, "III", {0, 0, -1}, {{{0, 1.0}, {1, 1.0}, {2, 1.0}}}, "<", {5}),
     {{{{2, 1.0}}, {{0, 1, 1.0}}, '=', 2}},
     {0, 0, 0},
     {{0, 1, 1.0}}},
    // No point satisfies x^2 + y^2 <= 1 with x + y >= 3.
    {"Infeasible",
     ints({0, 0}, {3, 3}, "II", {1, 1}, {{{0, -1.0}, {1, -1.0}}}, "<", {-3}),
     {{{}, {{0, 0, 1.0}, {1, 1, 1.0}}, '<', 1}},
     {},
     {}},
};

class QuadSound : public PrepTest, public ::testing::WithParamInterface<std::tuple<QuadModel, Setting>> {
 protected:
  void set_objective(PresolveWork* w, const std::vector<double>& diag,
                     const std::vector<std::tuple<int, int, double>>& off) {
    if (diag.empty() && off.empty()) return;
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
  void build(const QuadModel& m, WorkOwner* o) {
    ASSERT_EQ(preptest::build_small(env_, m.s, 1, &o->w), 0);
    PresolveWork* w = o->w;
    for (int j = 0; j < w->num_cols; ++j)
      if (w->vtype[j] != 'C') ++w->num_integer, w->num_binary += w->vtype[j] == 'B';
    if (!m.qcs.empty()) {
      ASSERT_EQ(add_qcs(env_, w, m.qcs), 0);
    }
    set_objective(w, m.diag, m.off);
  }
};

TEST_P(QuadSound, OptimumKeptAndPostsolved) {
  const auto& [m, setting] = GetParam();
  for (auto [name, v] : setting.params) ASSERT_EQ(QRXsetintparam(env_, name, v), 0) << name;
  // The original, enumerated on a model no pass touches.
  WorkOwner orig(env_);
  build(m, &orig);
  if (HasFatalFailure()) return;
  std::vector<double> xo;
  const double fo = best(orig.w, &xo);

  WorkOwner o(env_);
  build(m, &o);
  if (HasFatalFailure()) return;
  PresolveWork* w = o.w;
  int rc = prepquad_pass_driver(env_, w, nullptr, nullptr, 1);
  if (rc == 0) rc = prepquad_linearize_q(env_, w);
  if (rc == 0) rc = prepquad_fix_empty_quadratic_columns(env_, w);
  if (rc == 0) rc = prepquad_dual_fix_quadratic_columns(env_, w);
  if (rc == 0) rc = prepquad_pass_driver(env_, w, nullptr, nullptr, 1);
  if (rc == 3) {
    EXPECT_EQ(fo, kNone) << "found infeasible, but the model has the optimum " << fo;
    return;
  }
  ASSERT_EQ(rc, 0);
  for (int j = 0; j < w->num_cols; ++j)
    if (w->col_len[j] >= 0 && w->ub[j] > w->lb[j]) {
      ASSERT_NE(w->vtype[j], 'C') << "column " << j << " lost its integrality";
    }
  std::vector<double> xr;
  const double fr = best(w, &xr);
  if (fo == kNone) {
    EXPECT_EQ(fr, kNone);
    return;
  }
  ASSERT_NE(fr, kNone) << "the reduced model lost every point";
  EXPECT_NEAR(fr, fo, 1e-6);
  // The reduced optimum postsolves to an original point with the same objective.
  std::vector<double> x = xr;
  for (const ReductionRecord* r = w->stack_head; r; r = r->next) lppost_apply_primal_record(r, x.data(), 1e-5, kInf);
  x.resize(static_cast<std::size_t>(orig.w->num_cols));
  for (int j = 0; j < orig.w->num_cols; ++j) {
    EXPECT_GE(x[j], orig.w->lb[j] - kTol) << j;
    EXPECT_LE(x[j], orig.w->ub[j] + kTol) << j;
  }
  EXPECT_TRUE(feasible(orig.w, x));
  EXPECT_NEAR(objective_at(orig.w, x), fo, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuadSound, ::testing::Combine(::testing::ValuesIn(kModels), ::testing::ValuesIn(kSettings)),
                         [](const auto& i) {
                           return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

// ---- Product substitution: a = 1 + x, z = k (y - x) ----

// Bounds and integrality of the live columns hold at x.
bool in_box(const PresolveWork* w, const std::vector<double>& x) {
  for (int j = 0; j < w->num_cols; ++j) {
    if (w->col_len[j] < 0) continue;
    if (x[j] < w->lb[j] - kTol || x[j] > w->ub[j] + kTol) return false;
    if (w->vtype[j] != 'C' && std::fabs(x[j] - std::round(x[j])) > kTol) return false;
  }
  return true;
}

struct ProductCase {
  const char* name;
  SmallModel s;
  Qc qc;
  int removed_cols;  // 0: the pass must leave the model alone
  int added_rows;
};

// Columns a, z, x, y, b: a - x = 1, z - 2 x + 2 y = 0 (z = 2 (x - y)), y <= 4 b, and the
// QC -a z + 2 x^2 <= 0, which is 2 (x y + y - x) <= 0. a <= 3 caps x at 2; z >= 0 is
// y <= x, which the boxes do not imply.
SmallModel product_model(std::string vtype = "ICICB", std::vector<double> zb = {0, 10},
                         std::vector<double> ylim = {0, 4}, double ycoef = 2) {
  return ints({0, zb[0], 0, ylim[0], 0}, {3, zb[1], 3, ylim[1], 1}, std::move(vtype), {1, 0.5, -1, -3, 1},
              {{{0, 1.0}, {2, -1.0}}, {{1, 1.0}, {2, -2.0}, {3, ycoef}}, {{3, 1.0}, {4, -4.0}}}, "==<", {1, 0, 0});
}
const Qc kProductQc = {{}, {{0, 1, -1.0}, {2, 2, 2.0}}, '<', 0};

const ProductCase kProducts[] = {
    {"LowerBoundOfZKeptAsRow", product_model(), kProductQc, 2, 1},
    {"BothBoundsOfZKeptAsRows", product_model("ICICB", {0, 3}), kProductQc, 2, 2},
    // y <= 1 and x >= 1 (from the bounds of a below) make 0 <= z <= 6 hold already.
    {"BoundsOfZImplied",
     ints({2, 0, 0, 0, 0}, {4, 10, 3, 1, 1}, "ICICB", {1, 0.5, -1, -3, 1},
          {{{0, 1.0}, {2, -1.0}}, {{1, 1.0}, {2, -2.0}, {3, 2.0}}, {{3, 1.0}, {4, -4.0}}}, "==<", {1, 0, 0}),
     kProductQc, 2, 0},
    // The square is on s, a copy of x through s - x = 0; s <= 1 becomes x's bound.
    {"SquareOnCopy",
     ints({0, 0, 0, 0, 0, 0}, {3, 10, 3, 4, 1, 1}, "ICICBI", {1, 0.5, -1, -3, 1, 2},
          {{{0, 1.0}, {2, -1.0}}, {{1, 1.0}, {2, -2.0}, {3, 2.0}}, {{3, 1.0}, {4, -4.0}}, {{5, 1.0}, {2, -1.0}}},
          "==<=", {1, 0, 0, 0}),
     {{}, {{0, 1, -1.0}, {5, 5, 2.0}}, '<', 0}, 3, 1},
    {"IntegerZRefused", product_model("IIICB"), kProductQc, 0, 0},
    {"IntegerAWithContinuousXRefused", product_model("ICCCB"), kProductQc, 0, 0},
    {"MismatchedRowRefused", product_model("ICICB", {0, 10}, {0, 4}, 3), kProductQc, 0, 0},
};

class ProductSound : public PrepTest, public ::testing::WithParamInterface<ProductCase> {};

// Every point of a grid over the original bounds of the columns left (integers, and
// steps of 1/4 for continuous columns) is feasible in the reduced model exactly when
// its postsolved point is feasible in the original, with the same objective there.
TEST_P(ProductSound, ReducedModelHasTheOriginalPoints) {
  const ProductCase& c = GetParam();
  WorkOwner orig(env_), o(env_);
  for (WorkOwner* ow : {&orig, &o}) {
    ASSERT_EQ(preptest::build_small(env_, c.s, 1, &ow->w), 0);
    for (int j = 0; j < ow->w->num_cols; ++j)
      if (ow->w->vtype[j] != 'C') ++ow->w->num_integer, ow->w->num_binary += ow->w->vtype[j] == 'B';
    ASSERT_EQ(add_qcs(env_, ow->w, {c.qc}), 0);
  }
  PresolveWork* w = o.w;
  const int rows_before = w->num_rows;
  ASSERT_EQ(prepquad_substitute_product_columns(env_, w), 0);
  EXPECT_EQ(w->removed_cols, c.removed_cols);
  EXPECT_EQ(w->num_rows - rows_before, c.added_rows);
  if (c.removed_cols > 0) {
    // x y + y - x <= 0, room kept after the linear part for the product.
    const auto v = preptest::qc_view(w, 0);
    EXPECT_EQ(v.quad, (std::vector<std::tuple<int, int, double>>{{2, 3, 1.0}}));
    EXPECT_EQ(v.lin, (std::vector<std::pair<int, double>>{{3, 1.0}, {2, -1.0}}));
    EXPECT_EQ(w->qrow_rhs[0], 0);
    EXPECT_GE(w->qrow_lin_begin[1] - w->qrow_lin_end[0], 1);
  }
  const PresolveWork* ow = orig.w;
  const int n = w->num_cols;
  std::vector<double> x(n, 0.0);
  int both = 0;
  std::function<void(int)> walk = [&](int j) {
    if (j == n) {
      const bool reduced_ok = in_box(w, x) && feasible(w, x);
      std::vector<double> xo = x;
      for (const ReductionRecord* r = w->stack_head; r; r = r->next) lppost_apply_primal_record(r, xo.data(), 1e-5, kInf);
      const bool orig_ok = in_box(ow, xo) && feasible(ow, xo);
      ASSERT_EQ(reduced_ok, orig_ok) << "x " << x[2] << " y " << x[3];
      if (reduced_ok) {
        ++both;
        EXPECT_NEAR(objective_at(w, x), objective_at(ow, xo), 1e-9);
      }
      return;
    }
    if (w->col_len[j] < 0) {
      walk(j + 1);
      return;
    }
    const double step = w->vtype[j] == 'C' ? 0.25 : 1;
    for (double v = ow->lb[j]; v <= ow->ub[j] + 1e-9 && !HasFatalFailure(); v += step) {
      x[j] = v;
      walk(j + 1);
    }
  };
  walk(0);
  EXPECT_GT(both, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProductSound, ::testing::ValuesIn(kProducts), [](const auto& i) { return i.param.name; });

}  // namespace
