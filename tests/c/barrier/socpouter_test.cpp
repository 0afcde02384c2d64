// Outer approximation of cones through the C interface: the t cone under both cut
// families (objective from below within the tolerance, pass table and closing line),
// and a model whose LP relaxation is unbounded along a recession direction of its cone.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "barrier_fixture.h"

namespace {

// The tests build small cone and quadratic models whose optima are worked out by hand, solve them
// by cutting planes and compare status, objective and point. The fixture sets the cut mode and
// presolve of the current case before a test body runs, and each body then adds variables, rows
// and cones or quadratic constraints before it optimizes. Since cuts only relax a cone, a minimum
// may come out slightly too low but hardly too high, which shapes the tolerances. The last test
// has no finite optimum and checks that the passes stop early.
constexpr double kInf = 1e100;

// One parameter set: mode goes to QUOR_PAR_SOCPOUTER and presolve to Presolve. The name becomes
// the test's suffix, so it must be unique and hold only letters, digits or underscores.
struct OuterCase {
  const char* name;
  int mode;
  int presolve;
};

class SocpOuter : public BarrierTest, public ::testing::WithParamInterface<OuterCase> {
 public:
  SocpOuter() : BarrierTest(true) {}

 protected:
  void SetUp() override {
    BarrierTest::SetUp();
    set_int("QUOR_PAR_SOCPOUTER", GetParam().mode);
    set_int("Presolve", GetParam().presolve);
    set_int("Threads", 1);
    set_int("Method", 2);
  }
};

TEST_P(SocpOuter, TConeFromBelow) {
  // min t; x + y >= 2; t >= ||(x, y)||: sqrt(2) at x = y = 1.
  double obj[] = {0, 0, 1}, lb[] = {-kInf, -kInf, 0}, ub[] = {kInf, kInf, kInf};
  ASSERT_EQ(QRXaddvars(model_, 3, 0, nullptr, nullptr, nullptr, obj, lb, ub, nullptr, nullptr), 0);
  int ind[] = {0, 1};
  double val[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, '>', 2, nullptr), 0);
  // The head comes first in the index list: column 2 bounds the norm of columns 0 and 1.
  int cone[] = {2, 0, 1};
  ASSERT_EQ(QRXaddcone(model_, 3, cone), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  int status = 0;
  double objval = 0, x[3] = {};
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  EXPECT_EQ(status, 2);
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &objval), 0);
  // The two sides differ on purpose: a relaxation may stop up to 1e-5 below sqrt(2), while
  // anything above it by more than rounding would mean a cut removed part of the cone.
  EXPECT_GE(objval, std::sqrt(2.0) - 1e-5);
  EXPECT_LE(objval, std::sqrt(2.0) + 1e-9);
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 3, x), 0);
  // The point is looser than the objective because t is flat near the optimum: at (1 + d, 1 - d)
  // it is sqrt(2 + 2d^2), so d = 1e-3 raises it by only about 7e-7.
  EXPECT_NEAR(x[0], 1, 1e-3);
  EXPECT_NEAR(x[1], 1, 1e-3);
  EXPECT_TRUE(log_.has("    Pass    Dual Objective  Primal Inf.  OA Cuts   Time"));
  EXPECT_TRUE(log_.has_prefix("Outer approximation solved model in "));
  double pi = 0;
  EXPECT_EQ(QRXgetdblattrelement(model_, "Pi", 0, &pi), 10005);
}

TEST_P(SocpOuter, UnitDiskWithAFixedHead) {
  // min -x - y; h >= ||(x, y)|| with h = 1, the head the last column: -sqrt(2).
  double obj[] = {-1, -1, 0}, lb[] = {-kInf, -kInf, 1}, ub[] = {kInf, kInf, 1};
  ASSERT_EQ(QRXaddvars(model_, 3, 0, nullptr, nullptr, nullptr, obj, lb, ub, nullptr, nullptr), 0);
  // No linear row is present and x and y are free, so whatever bounds the objective has to come
  // from this cone.
  int cone[] = {2, 0, 1};
  ASSERT_EQ(QRXaddcone(model_, 3, cone), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  int status = 0;
  double objval = 0, x[3] = {};
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  EXPECT_EQ(status, 2);
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &objval), 0);
  EXPECT_NEAR(objval, -std::sqrt(2.0), 1e-5);
  EXPECT_GE(objval, -std::sqrt(2.0) - 1e-5);
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 3, x), 0);
  EXPECT_NEAR(x[0], std::sqrt(0.5), 1e-3);
  EXPECT_NEAR(x[1], std::sqrt(0.5), 1e-3);
}

TEST_P(SocpOuter, QuadraticConstraintsConvertedByPresolve) {
  // min t; x^2 + y^2 - t^2 <= 0; x + y >= 2; t >= 0: sqrt(2) at (1, 1, sqrt(2)); and
  // min -x - y; x^2 + y^2 <= 1: -sqrt(2) at (1/sqrt(2), 1/sqrt(2)).
  const double r = std::sqrt(0.5);
  // The list q serves as both row and column index, so each term is a square with its coefficient
  // in qv. When row is set, x + y >= 2 is added on the first two columns.
  struct Model {
    std::vector<double> obj, lb;
    std::vector<int> q;
    std::vector<double> qv;
    double qrhs;
    bool row;
    double opt;
    std::vector<double> x;
  };
  for (const Model& m : {Model{{0, 0, 1}, {-kInf, -kInf, 0}, {0, 1, 2}, {1, 1, -1}, 0, true, std::sqrt(2.0), {1, 1, std::sqrt(2.0)}},
                         Model{{-1, -1}, {-kInf, -kInf}, {0, 1}, {1, 1}, 1, false, -std::sqrt(2.0), {r, r}}}) {
    QRXmodel* q = nullptr;
    ASSERT_EQ(QRXnewmodel(QRXgetenv(model_), &q, "q", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    const int n = static_cast<int>(m.obj.size());
    std::vector<double> obj = m.obj, lb = m.lb, ub(m.obj.size(), kInf);
    ASSERT_EQ(QRXaddvars(q, n, 0, nullptr, nullptr, nullptr, obj.data(), lb.data(), ub.data(), nullptr, nullptr), 0);
    if (m.row) {
      int ind[] = {0, 1};
      double val[] = {1, 1};
      ASSERT_EQ(QRXaddconstr(q, 2, ind, val, '>', 2, nullptr), 0);
    }
    // The C interface takes non-const pointers and m is const, hence the copies.
    std::vector<int> qi = m.q;
    std::vector<double> qv = m.qv;
    ASSERT_EQ(QRXaddqconstr(q, 0, nullptr, nullptr, static_cast<int>(qi.size()), qi.data(), qi.data(), qv.data(), '<',
                            m.qrhs, nullptr),
              0);
    ASSERT_EQ(QRXoptimize(q), 0) << QRXgeterrormsg(QRXgetenv(q));
    int status = 0;
    double objval = 0;
    std::vector<double> x(m.obj.size());
    ASSERT_EQ(QRXgetintattr(q, "Status", &status), 0);
    EXPECT_EQ(status, 2);
    ASSERT_EQ(QRXgetdblattr(q, "ObjVal", &objval), 0);
    // The slack scales with the size of the optimum; fabs keeps it positive for the model whose
    // optimum is -sqrt(2).
    EXPECT_GE(objval, m.opt - 1e-5 * std::fabs(m.opt));
    EXPECT_LE(objval, m.opt + 1e-9);
    ASSERT_EQ(QRXgetdblattrarray(q, "X", 0, n, x.data()), 0);
    for (int j = 0; j < n; ++j) EXPECT_NEAR(x[static_cast<std::size_t>(j)], m.x[static_cast<std::size_t>(j)], 1e-3) << j;
    // Starting at -1 makes the slack check below fail if the query leaves the value unwritten.
    double pi = 0, qcslack = -1;
    EXPECT_EQ(QRXgetdblattrelement(q, "RC", 0, &pi), 10005);
    ASSERT_EQ(QRXgetdblattrelement(q, "QCSlack", 0, &qcslack), 0);
    EXPECT_GE(qcslack, -1e-6);
    QRXfreemodel(q);
  }
}

TEST_P(SocpOuter, FactoredCoreAndRotatedCones) {
  // max x + y; x^2 + xy + y^2 <= 3 (x, y free): 2 at (1, 1).
  {
    double obj[] = {1, 1}, lb[] = {-kInf, -kInf};
    ASSERT_EQ(QRXaddvars(model_, 2, 0, nullptr, nullptr, nullptr, obj, lb, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(QRXsetintattr(model_, "ModelSense", -1), 0);
    // The cross term is listed once with coefficient 1, so it counts as xy and not 2xy: at (1, 1)
    // the sum is 1 + 1 + 1 = 3 and the constraint binds.
    int qr[] = {0, 0, 1}, qc[] = {0, 1, 1};
    double qv[] = {1, 1, 1};
    ASSERT_EQ(QRXaddqconstr(model_, 0, nullptr, nullptr, 3, qr, qc, qv, '<', 3, nullptr), 0);
    ASSERT_EQ(QRXoptimize(model_), 0) << QRXgeterrormsg(QRXgetenv(model_));
    double objval = 0, x[2] = {};
    ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &objval), 0);
    EXPECT_NEAR(objval, 2, 2e-6);
    ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 2, x), 0);
    EXPECT_NEAR(x[0], 1, 1e-3);
    EXPECT_NEAR(x[1], 1, 1e-3);
  }
  // min x1 + 4 y1 + 2 x2 + y2; x1 y1 >= 4; x2 y2 >= 2; x1 + x2 <= 3 (all >= 0).
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(QRXgetenv(model_), &m, "r", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  double obj[] = {1, 4, 2, 1};
  // Null bounds leave the defaults, lower bound 0 included. The products need it: xy >= r is (x +
  // y)^2 >= (x - y)^2 + 4r, a convex cone only while both factors are nonnegative.
  ASSERT_EQ(QRXaddvars(m, 4, 0, nullptr, nullptr, nullptr, obj, nullptr, nullptr, nullptr, nullptr), 0);
  for (auto [a, b, r] : {std::tuple<int, int, double>{0, 1, 4}, {2, 3, 2}}) {
    int qr[] = {a}, qc[] = {b};
    double qv[] = {1};
    ASSERT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 1, qr, qc, qv, '>', r, nullptr), 0);
  }
  int ind[] = {0, 2};
  double val[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(m, 2, ind, val, '<', 3, nullptr), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(QRXgetenv(m));
  double objval = 0;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &objval), 0);
  // With y1 = 4 / x1 and y2 = 2 / x2 the cost is x1 + 16 / x1 + 2 x2 + 2 / x2. Its free minimum,
  // x1 = 4 and x2 = 1, breaks the row, so x1 + x2 = 3 binds and x2 is about 0.704: 2.296 + 6.969 +
  // 1.408 + 2.841 = 13.514.
  EXPECT_NEAR(objval, 13.5135502035, 1e-5);
  QRXfreemodel(m);
}

TEST_P(SocpOuter, RecessionDirectionEndsThePasses) {
  // min -x; x >= |y|: the LP runs away along x, a direction inside the cone.
  double obj[] = {-1, 0}, lb[] = {-kInf, -kInf}, ub[] = {kInf, kInf};
  ASSERT_EQ(QRXaddvars(model_, 2, 0, nullptr, nullptr, nullptr, obj, lb, ub, nullptr, nullptr), 0);
  int ind[] = {0, 1};
  // The zero coefficient keeps x out of the row, which reads y <= 5 and leaves the direction (1,
  // 0) open.
  double val[] = {0, 1};
  ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, '<', 5, nullptr), 0);
  int cone[] = {0, 1};
  ASSERT_EQ(QRXaddcone(model_, 2, cone), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  int status = 0;
  int passes = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  EXPECT_TRUE(status == 4 || status == 5) << status;
  ASSERT_EQ(QRXgetintattr(model_, "BarIterCount", &passes), 0);
  // BarIterCount carries the pass count here; the limit demands that the ray is recognised within
  // a few passes.
  EXPECT_LT(passes, 10);
}

INSTANTIATE_TEST_SUITE_P(Modes, SocpOuter,
                         ::testing::Values(OuterCase{"Separable", 1, 0}, OuterCase{"Aggregated", 2, 0},
                                           OuterCase{"Both", 3, -1}),
                         [](const auto& i) { return i.param.name; });

}  // namespace
