// Bilinear constraints: the McCormick envelope worked by hand and checked as a relaxation
// on a grid, the linearisation rows and the auxiliary column in a model, their removal
// from a copy, the box tests, the effective senses and the reversed envelope's violation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mip/bilinear.h"
#include "model/lpchgquad.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"

namespace {

// A model with continuous columns in the given bounds, optional linear rows, and bilinear
// constraints added straight into its data.
class BilinearModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override {
    if (copy_) QRXfreemodel(copy_);
    if (model_) QRXfreemodel(model_);
    QRXfreeenv(env_);
  }
  void load(std::vector<double> lb, std::vector<double> ub, std::vector<double> obj = {}, std::string types = "") {
    const int n = static_cast<int>(lb.size());
    if (obj.empty()) obj.assign(lb.size(), 0.0);
    if (types.empty()) types.assign(lb.size(), 'C');
    ASSERT_EQ(QRXnewmodel(env_, &model_, "bl", n, obj.data(), lb.data(), ub.data(), types.data(), nullptr), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
  }
  void bilinear(std::vector<int> ind, std::vector<double> val, int x, int y, double c, char sense, double rhs) {
    ASSERT_EQ(lpchg_add_qconstr_core(sm()->Env, sm(), static_cast<int>(ind.size()), ind.data(), val.data(), x, y,
                                     sense, c, rhs, nullptr, 0),
              0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
  }
  SolverModel* sm() const { return reinterpret_cast<SolverModel*>(model_); }
  ModelData* d() const { return sm()->Data; }
  double coeff(QRXmodel* m, int i, int j) {
    double v = NAN;
    EXPECT_EQ(QRXgetcoeff(m, i, j, &v), 0);
    return v;
  }
  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
  QRXmodel* copy_ = nullptr;
};

// Envelope of c x y (x = y: c x^2) over a box, a and b the linear coefficients of x, y.
struct EnvelopeCase {
  const char* name;
  bool square;
  double c, a, b;
  char sense;
  double rhs;
  double lx, ux, ly, uy;
  int flags[4];
  // Expected xcoef, ycoef, auxcoef, rhs of each listed row (hand-worked).
  double rows[4][4];
};

constexpr double kI = 1e100;

// x y over [0,2] x [0,3]: under-estimators 0 and 3x + 2y - 6, over-estimators 2y and 3x.
// x^2 over [1,3]: tangents 2x - 1 and 6x - 9, secant 4x - 3.
const EnvelopeCase kEnvelopeCases[] = {
    {"ProductLess", false, 1, 0, 0, '<', 1, 0, 2, 0, 3, {0, 0, 1, 1},
     {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}, {3, 2, 0, 7}}},
    {"ProductGreater", false, 1, 0, 0, '>', 1, 0, 2, 0, 3, {1, 1, 0, 0},
     {{0, -2, 0, -1}, {-3, 0, 0, -1}, {0, 0, -1, 0}, {0, 0, -1, 0}}},
    // -2 x y + 0.5 x - y = 4 over [0,2] x [0,3]: all four, the linear coefficients folded in.
    {"ProductEqualNegative", false, -2, 0.5, -1, '=', 4, 0, 2, 0, 3, {1, 1, 1, 1},
     {{-0.5, 1, 0, -4}, {5.5, 5, 0, 8}, {0.5, -5, 0, 4}, {-5.5, -1, 0, 4}}},
    {"SquareLessTangents", true, 1, 0, 0, '<', 5, 1, 3, 1, 3, {0, 0, 1, 1},
     {{0, 0, -1, 0}, {0, 0, -1, 0}, {2, 0, 0, 6}, {6, 0, 0, 14}}},
    {"SquareGreaterSecant", true, 1, 0, 0, '>', 5, 1, 3, 1, 3, {1, 0, 0, 0},
     {{-4, 0, 0, -8}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}}},
    {"SquareNegativeLessSecant", true, -1, 0, 0, '<', -5, 1, 3, 1, 3, {0, 0, 1, 0},
     {{0, 0, -1, 0}, {0, 0, -1, 0}, {-4, 0, 0, -8}, {0, 0, -1, 0}}},
    // x unbounded above: the rows on u_x are placeholders, the one on l_x is formed.
    {"InfiniteBoundPlaceholder", false, 1, 0, 0, '<', 1, 0, kI, 0, 3, {0, 0, 1, 1},
     {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}, {0, 0, -1, 0}}},
};

class Envelope : public BilinearModel, public ::testing::WithParamInterface<EnvelopeCase> {};

TEST_P(Envelope, RowsMatchHandWorkedValuesAndRelaxTheConstraint) {
  const EnvelopeCase& c = GetParam();
  load({c.lx, c.ly, 0}, {c.ux, c.uy, 1});
  const int y = c.square ? 0 : 1;
  bilinear({0, y}, {c.a, c.b}, 0, y, c.c, c.sense, c.rhs);
  BilinearEnvelope e;
  double a = 0, b = 0;
  bilinear_product_coefficients(d(), 0, &a, &b);
  bilinear_envelope(d(), d()->Lb, d()->Ub, 0, a, b, 0, &e);
  for (int r = 0; r < kEnvelopeRows; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(e.flag[r], c.flags[r]);
    EXPECT_NEAR(e.xcoef[r], c.rows[r][0], 1e-12);
    EXPECT_NEAR(e.ycoef[r], c.rows[r][1], 1e-12);
    EXPECT_EQ(e.auxcoef[r], c.rows[r][2]);
    EXPECT_NEAR(e.rhs[r], c.rows[r][3], 1e-12);
  }
  // Every formed row holds at each point of the box that satisfies the constraint's side
  // it relaxes: rows 2, 3 under-estimate the constraint's left side, rows 0, 1 over.
  const double ux = std::min(c.ux, 50.0);
  for (int i = 0; i <= 20; ++i)
    for (int k = 0; k <= 20; ++k) {
      const double xv = c.lx + (ux - c.lx) * i / 20.0;
      const double yv = c.square ? xv : c.ly + (c.uy - c.ly) * k / 20.0;
      const double lhs = c.a * xv + (c.square ? 0.0 : c.b * yv) + c.c * xv * yv;
      for (int r = 0; r < kEnvelopeRows; ++r) {
        if (!e.flag[r] || e.auxcoef[r] != 0.0) continue;
        const double row = e.xcoef[r] * xv + e.ycoef[r] * yv - e.rhs[r];
        const double side = r < 2 ? -(lhs - c.rhs) : lhs - c.rhs;
        EXPECT_LE(row, side + 1e-9) << "x " << xv << " y " << yv << " row " << r;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Envelope, ::testing::ValuesIn(kEnvelopeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BilinearModel, LinearizationRowsPlaceholdersAndCopies) {
  // Columns x [0,2], y [0,inf), z, w [0,5]; row 0: x + z <= 4.
  // z + 2w - x y <= 1 (c = -1: f = l_x = 0, g = u_x = 2): row 2 on (g, l_y) is
  // z + 2w - 2y <= 1; row 3 on (f, u_y) needs u_y: the placeholder z + 2w - aux <= 0.
  // w - x^2 >= -1 (concave side): tangents at 0 and 2, -w <= 1 and -w + 4x <= 5.
  load({0, 0, 0, 0}, {2, kI, 5, 5});
  double one[] = {1, 1};
  int cols[] = {0, 2};
  ASSERT_EQ(QRXaddconstr(model_, 2, cols, one, '<', 4, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  bilinear({2, 3}, {1, 2}, 0, 1, -1, '<', 1);
  bilinear({3}, {1}, 0, 0, -1, '>', -1);
  double work = 0;
  ASSERT_EQ(bilinear_add_linearizations(sm(), &work), 0);
  ASSERT_NE(d()->BLFirstRow, nullptr);
  EXPECT_EQ(d()->BLFirstRow[0], 1);
  EXPECT_EQ(d()->BLFirstRow[1], 3);
  EXPECT_EQ(d()->BLFirstRow[2], 5);
  EXPECT_EQ(d()->NumConstrs, 5);
  EXPECT_EQ(d()->BLAuxCol, 4);
  EXPECT_EQ(d()->NumVars, 5);
  struct Entry {
    int row, col;
    double val;
  };
  const Entry entries[] = {{1, 2, 1}, {1, 3, 2}, {1, 0, 0}, {1, 1, -2}, {1, 4, 0}, {2, 2, 1}, {2, 3, 2},
                           {2, 1, 0}, {2, 4, -1}, {3, 3, -1}, {3, 0, 0}, {4, 3, -1}, {4, 0, 4}};
  for (const Entry& e : entries) EXPECT_DOUBLE_EQ(coeff(model_, e.row, e.col), e.val) << e.row << " " << e.col;
  const double rhs_expected[] = {4, 1, 0, 1, 5};
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(d()->Rhs[i], rhs_expected[i]) << i;
  for (int i = 1; i < 5; ++i) EXPECT_EQ(d()->Sense[i], '<');
  // Adding again does nothing.
  ASSERT_EQ(bilinear_add_linearizations(sm(), &work), 0);
  EXPECT_EQ(d()->NumConstrs, 5);
  // A copy loses the formed rows and keeps the placeholder.
  copy_ = QRXcopymodel(model_);
  ASSERT_NE(copy_, nullptr);
  ASSERT_EQ(bilinear_remove_added_rows(reinterpret_cast<SolverModel*>(copy_), sm()), 0);
  int rows = -1;
  ASSERT_EQ(QRXgetintattr(copy_, "NumConstrs", &rows), 0);
  EXPECT_EQ(rows, 2);
  EXPECT_DOUBLE_EQ(coeff(copy_, 1, 4), -1.0);
  // The auxiliary column takes the placeholder's activity without it: z + 2w = 3.
  std::vector<double> x = {1, 7, 2, 0.5, 0};
  ASSERT_EQ(bilinear_fix_aux_value(sm(), x.data()), 0);
  EXPECT_DOUBLE_EQ(x[4], 3.0);
}

TEST_F(BilinearModel, BoxTests) {
  // x y + z <= 4 over boxes: [0,1] x [0,2] x [0,1] holds everywhere (max 3), [0,2] not (5).
  load({0, 0, 0}, {2, 2, 1});
  bilinear({2}, {1}, 0, 1, 1, '<', 4);
  bilinear({2}, {1}, 0, 1, 1, '>', 0);
  bilinear({}, {}, 0, 0, -1, '>', -4);  // -x^2 >= -4: x in [-2, 2]
  struct Case {
    std::vector<double> lb, ub;
    int k, satisfied, fixed;
  };
  const Case cases[] = {
      {{0, 0, 0}, {1, 2, 1}, 0, 1, 0}, {{0, 0, 0}, {2, 2, 1}, 0, 0, 0}, {{0, 0, 0}, {2, kI, 1}, 0, 0, 0},
      {{0, 0, 0}, {2, 2, 1}, 1, 1, 0}, {{-1, 0, 0}, {2, 2, 1}, 1, 0, 0}, {{1, 0, 0}, {1, 2, 1}, 1, 1, 1},
      {{-2, 0, 0}, {2, 0, 0}, 2, 1, 0}, {{-2, 0, 0}, {2.1, 0, 0}, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "k " << c.k << " ub0 " << c.ub[0]);
    EXPECT_EQ(bilinear_term_row_satisfied(d(), c.k, c.lb.data(), c.ub.data(), 1e-6), c.satisfied);
    EXPECT_EQ(bilinear_term_fixed(d(), c.k, c.lb.data(), c.ub.data()), c.fixed);
  }
}

TEST(BilinearLocks, ProductAndSquareTerms) {
  struct Case {
    int x, y;
    double c;
    double lb[2], ub[2];
    int down[2], up[2];
  };
  // x y with y >= 0 and c > 0: raising x raises the term (up-lock), and the same for y.
  const Case cases[] = {
      {0, 1, 1, {0, 0}, {1, 1}, {0, 0}, {1, 1}},
      {0, 1, -1, {0, 0}, {1, 1}, {1, 1}, {0, 0}},
      {0, 1, 1, {-1, -1}, {1, 1}, {1, 1}, {1, 1}},
      {0, 0, 1, {0, 0}, {1, 0}, {0, 0}, {2, 0}},
      {0, 0, -1, {0, 0}, {1, 0}, {2, 0}, {0, 0}},
      {0, 0, 1, {-1, 0}, {1, 0}, {2, 0}, {2, 0}},
      {0, 0, 1, {-2, 0}, {-1, 0}, {2, 0}, {2, 0}},
  };
  for (const Case& c : cases) {
    int down[2] = {0, 0}, up[2] = {0, 0};
    bilinear_lock_quadratic_term(c.x, c.y, c.c, c.lb, c.ub, down, up);
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(down[j], c.down[j]) << c.c << " " << j;
      EXPECT_EQ(up[j], c.up[j]) << c.c << " " << j;
    }
  }
}

TEST_F(BilinearModel, EffectiveSensesAndReverseViolation) {
  // Binaries x, y and continuous z in [0, zu]: z - x y <= 0 (or its '>' form -z + x y >= 0).
  // Only the constraint holds z up when the objective does not: it binds at an optimum
  // when z can reach 0 - min(-x y) ... i.e. free max zu plus the others' minimum -1 >= 0.
  struct Case {
    double zobj, zu;
    char sense;
    char expect;
  };
  const Case cases[] = {
      {-1, 10, '<', '='}, {0, 10, '<', '='}, {1, 10, '<', '<'}, {-1, 0.5, '<', '<'}, {-1, 10, '>', '='},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.zobj << " " << c.zu << " " << c.sense);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    load({0, 0, 0}, {1, 1, c.zu}, {0, 0, c.zobj}, "BBC");
    const double s = c.sense == '<' ? 1.0 : -1.0;
    bilinear({2}, {s}, 0, 1, -s, c.sense, 0);
    char* senses = nullptr;
    double work = 0;
    ASSERT_EQ(bilinear_effective_senses(sm()->Env, d(), d()->VType, &senses, &work), 0);
    ASSERT_NE(senses, nullptr);
    EXPECT_EQ(senses[0], c.expect);
    // At z = 0, x = y = 1 the reversed envelope (z >= x + y - 1) is violated by 1.
    double viol = 0;
    const double x[] = {1, 1, 0};
    bilinear_reverse_violation(d(), senses, d()->Lb, d()->Ub, x, &viol, &work);
    EXPECT_NEAR(viol, c.expect == '=' ? 1.0 : 0.0, 1e-12);
    malloc_free(sm()->Env, senses);
  }
}

}  // namespace
