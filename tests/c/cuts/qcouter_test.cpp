// Quadratic outer approximation: the hand-worked constructions, the row classes that
// decide which construction is sound, every cut checked against a grid of feasible
// points of small convex rows, and the separator over a model's quadratic rows.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "alloc_budget.h"
#include "cuts/qcouter.h"
#include "mip/standin_sideeffect.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/model.h"
#include "quorix_c.h"

namespace {

// Work arrays of n columns in the state the constructions expect.
struct Arrays {
  std::vector<double> acc, dense, point, val;
  std::vector<int> touched, ind;
  QcWork w;
  explicit Arrays(int n, const std::vector<double>& x)
      : acc(n + 1, 1e-200), dense(n + 1, 0.0), point(x), val(n + 1), touched(n + 1), ind(n + 1) {
    point.resize(n + 1);
    w = QcWork{acc.data(), touched.data(), dense.data(), point.data()};
  }
  QcCut cut() { return QcCut{0, ind.data(), val.data(), 0, 0}; }
  bool accumulator_clean() const {
    for (double v : acc)
      if (v != 1e-200) return false;
    return true;
  }
};

struct Row {
  std::vector<int> li;
  std::vector<double> lv;
  std::vector<int> qi, qj;
  std::vector<double> qv;
  double r = 0;
  QcRowView view() const {
    QcRowView v;
    v.lin_n = static_cast<int>(li.size());
    v.lin_ind = li.data();
    v.lin_val = lv.data();
    v.quad_n = static_cast<int>(qi.size());
    v.qi = qi.data();
    v.qj = qj.data();
    v.qv = qv.data();
    v.r = r;
    return v;
  }
  double lhs(const std::vector<double>& x) const {
    double s = 0;
    for (std::size_t k = 0; k < li.size(); ++k) s += lv[k] * x[li[k]];
    for (std::size_t k = 0; k < qi.size(); ++k) s += qv[k] * x[qi[k]] * x[qj[k]];
    return s;
  }
};

struct Ctx {
  std::vector<double> lb, ub;
  std::string types;
  QcContext c;
  Ctx(std::vector<double> l, std::vector<double> u, std::string t) : lb(std::move(l)), ub(std::move(u)), types(std::move(t)) {
    c.n = static_cast<int>(lb.size());
    c.lb = lb.data();
    c.ub = ub.data();
    c.types = types.data();
    c.feastol = 1e-6;
  }
};

double cut_activity(const QcCut& c, const std::vector<double>& x) {
  double a = 0;
  for (int k = 0; k < c.len; ++k) a += c.val[k] * x[c.ind[k]];
  return a;
}

double coef_of(const QcCut& c, int col) {
  for (int k = 0; k < c.len; ++k)
    if (c.ind[k] == col) return c.val[k];
  return 0;
}

// ---- Hand-worked constructions ----

TEST(QcOuter, BilinearSquareRows) {
  // -x_u^2 + y >= -4 at x_u = 3, y = 0 (u = 0, y = 1): the cut 6 y_u - y <= 13.
  const std::vector<double> x = {3, 0}, lb = {-10, -10}, ub = {10, 10};
  Arrays a(2, x);
  const int ind[] = {1};
  const double val[] = {1.0};
  QcCut c = a.cut();
  ASSERT_TRUE(qcouter_square_row_cut(1, ind, val, 0, -1.0, '>', -4.0, x.data(), lb.data(), ub.data(), 2, &a.w, &c));
  EXPECT_NEAR(coef_of(c, 0), 6.0, 1e-12);
  EXPECT_NEAR(coef_of(c, 1), -1.0, 1e-12);
  EXPECT_NEAR(c.rhs, 13.0, 1e-12);
  EXPECT_TRUE(a.accumulator_clean());
  // 2 x_u^2 + y >= 5 is nonconvex on its '>' side: never cut, however violated.
  const std::vector<double> z = {0, 0};
  c = a.cut();
  EXPECT_FALSE(qcouter_square_row_cut(1, ind, val, 0, 2.0, '>', 5.0, z.data(), lb.data(), ub.data(), 2, &a.w, &c));
  // A violation of 0.1 or less is left alone.
  const std::vector<double> near = {2.0, 0.05};
  c = a.cut();
  EXPECT_FALSE(
      qcouter_square_row_cut(1, ind, val, 0, -1.0, '>', -4.0, near.data(), lb.data(), ub.data(), 2, &a.w, &c));
}

TEST(QcOuter, SpecialForms) {
  struct FormCase {
    const char* what;
    int form;
    Row row;
    std::string types;
    std::vector<double> x;
    std::vector<std::pair<int, double>> expect;
    double rhs;
  };
  const double q = 1.5;
  const FormCase cases[] = {
      // x_1 >= q x_0^2 with x_0 integer at 2.4: the secant through 2 and 3.
      {"form 5 secant", 5, Row{{1}, {-1.0}, {0}, {0}, {q}, 0}, "IC", {2.4, 0.0}, {{1, -1.0}, {0, 5 * q}}, 6 * q},
      // x_0 continuous: the tangent at 2.4.
      {"form 5 tangent", 5, Row{{1}, {-1.0}, {0}, {0}, {q}, 0}, "CC", {2.4, 0.0}, {{1, -1.0}, {0, 2 * q * 2.4}},
       q * 2.4 * 2.4},
      // x_0 x_1 >= 3 with x_0 integer below 1: the bound cut -y_0 <= -1.
      {"form 4 bound", 4, Row{{}, {}, {0}, {1}, {-1.0}, -3.0}, "IC", {0.5, 1.0}, {{0, -1.0}}, -1.0},
  };
  for (const FormCase& fc : cases) {
    Ctx ctx({0, 0}, {10, 100}, fc.types);
    Arrays a(2, fc.x);
    QcCut c = a.cut();
    ASSERT_TRUE(qcouter_special_form_cut(fc.row.view(), fc.form, ctx.c, fc.x.data(), 2, &c)) << fc.what;
    EXPECT_EQ(c.len, static_cast<int>(fc.expect.size())) << fc.what;
    for (auto [col, v] : fc.expect) EXPECT_NEAR(coef_of(c, col), v, 1e-12) << fc.what;
    EXPECT_NEAR(c.rhs, fc.rhs, 1e-12) << fc.what;
  }
}

TEST(QcOuter, SquareRootCutOfAConvexForm) {
  // x0^2 + x1^2 <= 2 at (2, 1): g = 5, the cut 4 y0 + 2 y1 <= 2 sqrt(5) sqrt(2), deeper
  // than the gradient cut's 7.
  Row row{{}, {}, {0, 1}, {0, 1}, {1.0, 1.0}, 2.0};
  Ctx ctx({-5, -5}, {5, 5}, "CC");
  const std::vector<double> x = {2, 1};
  Arrays a(2, x);
  ASSERT_EQ(qcouter_row_class(row.view(), ctx.c), kQcConvex);
  QcCut c = a.cut();
  ASSERT_TRUE(qcouter_row_cut(row.view(), kQcConvex, ctx.c, &a.w, x.data(), 1e-4, &c));
  const double scale = 4.0 / coef_of(c, 0);
  EXPECT_NEAR(coef_of(c, 1) * scale, 2.0, 1e-9);
  EXPECT_NEAR(c.rhs * scale, 2 * std::sqrt(10.0), 1e-9);
  EXPECT_TRUE(a.accumulator_clean());
  EXPECT_EQ(a.point, (std::vector<double>{2, 1, 0})) << "the second point is restored";
}

TEST(QcOuter, NonconvexRowsGetNoCut) {
  // y - x^2 <= 0, x in [0, 2] (x = 0, y = 1): at y = 1, x = 0.5 the concave-square
  // construction would give y - 2x <= -1, which removes the feasible (0, 0).
  Row row{{1}, {1.0}, {0}, {0}, {-1.0}, 0.0};
  Ctx ctx({0, -10}, {2, 10}, "CC");
  const std::vector<double> x = {0.5, 1.0};
  Arrays a(2, x);
  EXPECT_EQ(qcouter_row_class(row.view(), ctx.c), kQcNone);
  QcCut c = a.cut();
  EXPECT_FALSE(qcouter_row_cut(row.view(), qcouter_row_class(row.view(), ctx.c), ctx.c, &a.w, x.data(), 1e-4, &c));
  // The same holds for an indefinite form led by a convex square.
  Row saddle{{}, {}, {0, 1}, {0, 1}, {1.0, -1.0}, 1.0};
  EXPECT_EQ(qcouter_row_class(saddle.view(), ctx.c), kQcNone);
  // Cones: z^2 - t^2 <= 0 over t >= 0, and -u v + z^2 <= 0 over u, v >= 0.
  Ctx cone({0, -5, 0}, {5, 5, 5}, "CCC");
  Row soc{{}, {}, {0, 1}, {0, 1}, {-1.0, 1.0}, 0.0};
  EXPECT_EQ(qcouter_row_class(soc.view(), cone.c), kQcCone);
  Row rot{{}, {}, {0, 1}, {2, 1}, {-1.0, 1.0}, 0.0};
  EXPECT_EQ(qcouter_row_class(rot.view(), cone.c), kQcRotated);
  // A head that may go negative is no cone.
  Ctx free_head({-1, -5, 0}, {5, 5, 5}, "CCC");
  EXPECT_EQ(qcouter_row_class(soc.view(), free_head.c), kQcNone);
}

// ---- Validity on a grid of feasible points ----

// Random rows of the three sound classes over 3 columns in [-3, 3] (heads in [0, 3]),
// cut at random violated points and along random directions; every cut must hold at
// every grid point (step 0.25, integers for integer columns) that satisfies the row.
TEST(QcOuter, CutsHoldOnGridsOfFeasiblePoints) {
  std::mt19937 g(2023);
  auto U = [&](double lo, double hi) { return lo + (hi - lo) * (g() / 4294967296.0); };
  int checked = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const int kind = trial % 3;
    Row row;
    std::vector<double> lb = {-3, -3, -3}, ub = {3, 3, 3};
    std::string types = trial % 2 ? "ICC" : "CCC";
    if (kind == 0) {
      // sum of squares of two random linear forms plus a linear part.
      for (int f = 0; f < 2; ++f) {
        double a[3] = {U(-1, 1), U(-1, 1), U(-1, 1)};
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            row.qi.push_back(i);
            row.qj.push_back(j);
            row.qv.push_back(a[i] * a[j]);
          }
      }
      for (int i = 0; i < 3; ++i) {
        row.li.push_back(i);
        row.lv.push_back(U(-1, 1));
      }
      row.r = U(0.5, 3);
    } else if (kind == 1) {
      // a cone or hyperboloid: z1^2 + z2^2 - t^2 <= r, t >= 0, r <= 0.
      lb[0] = 0;
      row.qi = {0, 1, 2};
      row.qj = {0, 1, 2};
      row.qv = {-U(0.5, 2), U(0.5, 2), U(0.5, 2)};
      row.r = trial % 2 ? 0.0 : -U(0.1, 1);
    } else {
      // a rotated cone: z^2 <= c u v over u, v >= 0.
      lb[0] = lb[1] = 0;
      row.qi = {0, 2};
      row.qj = {1, 2};
      row.qv = {-U(0.5, 2), U(0.5, 2)};
      row.r = trial % 2 ? 0.0 : -U(0.1, 1);
    }
    Ctx ctx(lb, ub, types);
    const int cls = qcouter_row_class(row.view(), ctx.c);
    ASSERT_NE(cls, kQcNone) << trial;
    std::vector<std::vector<double>> grid;
    for (double a = lb[0]; a <= ub[0] + 1e-9; a += 0.25)
      for (double b = lb[1]; b <= ub[1] + 1e-9; b += 0.25)
        for (double c = lb[2]; c <= ub[2] + 1e-9; c += 0.25) {
          if (types[0] == 'I' && a != std::floor(a)) continue;
          const std::vector<double> p = {a, b, c};
          if (row.lhs(p) <= row.r) grid.push_back(p);
        }
    for (int k = 0; k < 8; ++k) {
      std::vector<double> x = {U(lb[0], ub[0]) * 1.3, U(-4, 4), U(-4, 4)};
      Arrays a(3, x);
      QcCut c = a.cut();
      const bool direction = k == 7;
      bool made;
      if (direction) {
        made = cls == kQcConvex && qcouter_direction_cut(row.view(), ctx.c, &a.w, x.data(), &c);
      } else {
        made = qcouter_row_cut(row.view(), cls, ctx.c, &a.w, x.data(), 1e-4, &c);
      }
      EXPECT_TRUE(a.accumulator_clean());
      if (!made) continue;
      if (!direction) {
        EXPECT_GT(cut_activity(c, x), c.rhs) << "the cut separates the point";
      }
      ++checked;
      for (const auto& p : grid)
        ASSERT_LE(cut_activity(c, p), c.rhs + 1e-7 * (1 + std::fabs(c.rhs))) << "trial " << trial << " kind " << kind;
    }
  }
  EXPECT_GT(checked, 100);
}

// ---- The separator over a model ----

class QcModel {
 public:
  explicit QcModel(testalloc::Budget* budget = nullptr, double disc = 2.5) {
    if (budget) {
      EXPECT_EQ(testalloc::budget_env(budget, &env_, testalloc::Hooks::All), 0);
    } else {
      EXPECT_EQ(QRXemptyenv(&env_), 0);
    }
    EXPECT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    EXPECT_EQ(QRXstartenv(env_), 0);
    // x, y integer in [-5, 5]; x^2 + y^2 <= disc; y - x^2 <= 0 as a second, nonconvex row.
    double lb[] = {-5, -5}, ub[] = {5, 5};
    char vt[] = {'I', 'I'};
    EXPECT_EQ(QRXnewmodel(env_, &model_, "qc", 2, nullptr, lb, ub, vt, nullptr), 0);
    int qr[] = {0, 1}, qc[] = {0, 1};
    double qv[] = {1, 1};
    EXPECT_EQ(QRXaddqconstr(model_, 0, nullptr, nullptr, 2, qr, qc, qv, '<', disc, "disc"), 0);
    int li[] = {1}, nr[] = {0};
    double lv[] = {1}, nv[] = {-1};
    EXPECT_EQ(QRXaddqconstr(model_, 1, li, lv, 1, nr, nr, nv, '<', 0.0, "concave"), 0);
    EXPECT_EQ(QRXupdatemodel(model_), 0);
    EXPECT_EQ(tree_setup_mip_state(sm(), nullptr, 0, 0, &state_, nullptr), 0);
    EXPECT_EQ(sideeffect_create_cuts(sm()->Env, &node_.side_cuts), 0);
    node_.owner = state_;
  }
  ~QcModel() {
    sideeffect_free_cuts(&node_.side_cuts);
    tree_free_mip_state(sm()->Env, &state_);
    QRXfreemodel(model_);
    QRXfreeenv(env_);
  }
  SolverModel* sm() { return reinterpret_cast<SolverModel*>(model_); }
  MipState* state() { return state_; }
  MipNode* node() { return &node_; }

 private:
  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
  MipState* state_ = nullptr;
  MipNode node_{};
};

TEST(QcOuterSeparate, CutsTheConvexRowOnlyAndCountsWork) {
  QcModel m;
  ASSERT_NE(m.state(), nullptr);
  // (2, 2) violates both rows; only the disc is cut.
  const double x[] = {2.0, 2.0};
  int count = 0;
  double work = 0;
  ASSERT_EQ(qcouter_separate(m.node(), m.state(), x, 2, 0, &count, &work, 1e-4, 1e-6, 0.0), 0);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(m.node()->side_cuts->count, 1);
  const SideCut& c = m.node()->side_cuts->cuts[0];
  EXPECT_EQ(c.type, 18);
  EXPECT_EQ(c.rank, 1);
  // 4 y0 + 4 y1 <= 2 sqrt(8) sqrt(2.5): removes (2, 2), keeps every integer point of the disc.
  ASSERT_EQ(c.len, 2);
  EXPECT_NEAR(c.val[1] / c.val[0], 1.0, 1e-12);
  EXPECT_NEAR(c.rhs / c.val[0], 2 * std::sqrt(8.0) * std::sqrt(2.5) / 4, 1e-9);
  for (int a = -1; a <= 1; ++a)
    for (int b = -1; b <= 1; ++b) {
      double act = 0;
      for (int k = 0; k < c.len; ++k) act += c.val[k] * (c.ind[k] == 0 ? a : b);
      EXPECT_LE(act, c.rhs + 1e-9);
    }
  // A row violated by less than the least violation is not examined; the call costs
  // 5 x (columns + rows + linear terms + quadratic terms) = 5 x (2 + 2 + 1 + 3).
  sideeffect_clear_cuts(m.node()->side_cuts);
  const double barely[] = {1.25, 1.0};  // 2.5625 - 2.5 = 0.0625
  count = 0;
  work = 0;
  ASSERT_EQ(qcouter_separate(m.node(), m.state(), barely, 2, 1, &count, &work, 0.1, 1e-6, 0.0), 0);
  EXPECT_EQ(count, 0);
  EXPECT_DOUBLE_EQ(work, 40.0);
  ASSERT_EQ(qcouter_separate(m.node(), m.state(), barely, 2, 1, &count, nullptr, 1e-4, 1e-6, 0.0), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(m.node()->side_cuts->cuts[0].type, 17);
}

TEST(QcOuterSeparate, DirectionCutsAndGlobalCuts) {
  // The disc x^2 + y^2 <= 12.5 bounds the integers to [-3, 3] at set-up; the box's
  // corners lie outside it, so a cut of the disc is not redundant over the box.
  QcModel m(nullptr, 12.5);
  // Along (1, 1) the disc grows without bound: a cut with a positive direction activity.
  const double d[] = {1.0, 1.0};
  int count = 0;
  ASSERT_EQ(qcouter_separate(m.node(), m.state(), d, 3, 1, &count, nullptr, 1e-4, 1e-6, 0.0), 0);
  ASSERT_EQ(count, 1);
  const SideCut& c = m.node()->side_cuts->cuts[0];
  double act = 0;
  for (int k = 0; k < c.len; ++k) act += c.val[k] * d[c.ind[k]];
  EXPECT_GT(act, 0);
  // Without a node the cut goes to the pool; the count is what the pool kept.
  const double x[] = {3.0, 3.0};
  count = 0;
  ASSERT_EQ(qcouter_separate(nullptr, m.state(), x, 2, 1, &count, nullptr, 1e-4, 1e-6, 0.0), 0);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(qcouter_separate(nullptr, m.state(), x, 2, 1, &count, nullptr, 1e-4, 1e-6, 0.0), 0);
  EXPECT_EQ(count, 1) << "a duplicate the pool refuses is not counted";
}

TEST(QcOuterSeparate, MemoryExhaustionLeavesNothing) {
  testalloc::Budget budget;
  QcModel m(&budget);
  const double x[] = {2.0, 2.0};
  int count = 0;
  // Once, so the node's list has its room and the cut is there (a repeat is dropped).
  ASSERT_EQ(qcouter_separate(m.node(), m.state(), x, 2, 0, &count, nullptr, 1e-4, 1e-6, 0.0), 0);
  testalloc::each_refusal(budget, 200, [&] {
    int c = 0;
    return qcouter_separate(m.node(), m.state(), x, 2, 0, &c, nullptr, 1e-4, 1e-6, 0.0);
  });
}

}  // namespace
