// Quadratically constrained and cone models solved by the barrier with default
// settings through the C interface: quadratic constraints converted by presolve
// (with presolve off and on), cones added by the user on the direct road, and cones
// beside a quadratic objective or quadratic constraints.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "barrier_fixture.h"

namespace {

constexpr double kInf = 1e100;
const double kRoot2 = std::sqrt(2.0);

struct Case {
  const char* name;
  std::function<void(QRXmodel*)> build;
  double obj;
  std::vector<double> x;  // expected X, empty when not checked
  double xtol;
  bool quadratic;  // QCSlack checked
};

void add_vars(QRXmodel* m, std::vector<double> obj, std::vector<double> lb, std::vector<double> ub) {
  ASSERT_EQ(QRXaddvars(m, static_cast<int>(obj.size()), 0, nullptr, nullptr, nullptr, obj.data(), lb.data(), ub.data(),
                       nullptr, nullptr),
            0);
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // min -x - y; x^2 + y^2 <= 1.
      {"Disk",
       [](QRXmodel* m) {
         add_vars(m, {-1, -1}, {-kInf, -kInf}, {kInf, kInf});
         int q[] = {0, 1};
         double v[] = {1, 1};
         ASSERT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 2, q, q, v, '<', 1.0, nullptr), 0);
       },
       -kRoot2, {1 / kRoot2, 1 / kRoot2}, 1e-4, true},
      // min t; x^2 + y^2 - t^2 <= 0; x + y >= 2; t >= 0.
      {"TCone",
       [](QRXmodel* m) {
         add_vars(m, {0, 0, 1}, {-kInf, -kInf, 0}, {kInf, kInf, kInf});
         int q[] = {0, 1, 2};
         double v[] = {1, 1, -1};
         ASSERT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 3, q, q, v, '<', 0.0, nullptr), 0);
         int ind[] = {0, 1};
         double val[] = {1, 1};
         ASSERT_EQ(QRXaddconstr(m, 2, ind, val, '>', 2.0, nullptr), 0);
       },
       kRoot2, {1, 1, kRoot2}, 1e-4, true},
      // max x + y; x^2 + xy + y^2 <= 3.
      {"Ellipse",
       [](QRXmodel* m) {
         add_vars(m, {1, 1}, {-kInf, -kInf}, {kInf, kInf});
         ASSERT_EQ(QRXsetintattr(m, "ModelSense", -1), 0);
         int r[] = {0, 0, 1}, c[] = {0, 1, 1};
         double v[] = {1, 1, 1};
         ASSERT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 3, r, c, v, '<', 3.0, nullptr), 0);
       },
       2.0, {1, 1}, 1e-3, true},
      // min x1 + 4 y1 + 2 x2 + y2; x1 y1 >= 4; x2 y2 >= 2; x1 + x2 <= 3; all >= 0.
      {"Products",
       [](QRXmodel* m) {
         add_vars(m, {1, 4, 2, 1}, {0, 0, 0, 0}, {kInf, kInf, kInf, kInf});
         int r1[] = {0}, c1[] = {1}, r2[] = {2}, c2[] = {3};
         double one[] = {1};
         ASSERT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 1, r1, c1, one, '>', 4.0, nullptr), 0);
         ASSERT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 1, r2, c2, one, '>', 2.0, nullptr), 0);
         int ind[] = {0, 2};
         double val[] = {1, 1};
         ASSERT_EQ(QRXaddconstr(m, 2, ind, val, '<', 3.0, nullptr), 0);
       },
       13.5135502035, {}, 0, true},
      // min x^2 + y^2 - 2x - 4y; x^2 + y^2 <= 1: the point of the disk nearest (1, 2),
      // the quadratic objective taken into a cone.
      {"QuadraticObjective",
       [](QRXmodel* m) {
         add_vars(m, {-2, -4}, {-kInf, -kInf}, {kInf, kInf});
         int q[] = {0, 1};
         double v[] = {1, 1};
         ASSERT_EQ(QRXaddqpterms(m, 2, q, q, v), 0);
         ASSERT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 2, q, q, v, '<', 1.0, nullptr), 0);
       },
       1 - 2 * std::sqrt(5.0), {1 / std::sqrt(5.0), 2 / std::sqrt(5.0)}, 1e-4, true},
      // The disk as a cone whose head, the last column, is fixed at 1.
      {"DiskCone",
       [](QRXmodel* m) {
         add_vars(m, {-1, -1, 0}, {-kInf, -kInf, 1}, {kInf, kInf, 1});
         int cone[] = {2, 0, 1};
         ASSERT_EQ(QRXaddcone(m, 3, cone), 0);
       },
       -kRoot2, {1 / kRoot2, 1 / kRoot2, 1}, 1e-4, false},
      // The t model as a cone, head last.
      {"TConeCone",
       [](QRXmodel* m) {
         add_vars(m, {0, 0, 1}, {-kInf, -kInf, 0}, {kInf, kInf, kInf});
         int ind[] = {0, 1};
         double val[] = {1, 1};
         ASSERT_EQ(QRXaddconstr(m, 2, ind, val, '>', 2.0, nullptr), 0);
         int cone[] = {2, 0, 1};
         ASSERT_EQ(QRXaddcone(m, 3, cone), 0);
       },
       kRoot2, {1, 1, kRoot2}, 1e-4, false},
      // The QuadraticObjective model with the disk as a cone, head t (the last column)
      // fixed at 1: the point of the unit disk nearest (1, 2) is (1, 2) / sqrt 5.
      {"ConeQuadraticObjective",
       [](QRXmodel* m) {
         add_vars(m, {-2, -4, 0}, {-kInf, -kInf, 1}, {kInf, kInf, 1});
         int q[] = {0, 1};
         double v[] = {1, 1};
         ASSERT_EQ(QRXaddqpterms(m, 2, q, q, v), 0);
         int cone[] = {2, 0, 1};
         ASSERT_EQ(QRXaddcone(m, 3, cone), 0);
       },
       1 - 2 * std::sqrt(5.0), {1 / std::sqrt(5.0), 2 / std::sqrt(5.0), 1}, 1e-4, false},
      // The t model as a cone beside a quadratic constraint x^2 <= 0.64: the norm on the
      // line x + y = 2 falls while x < 1, so x stops at 0.8: t = sqrt(0.64 + 1.44).
      {"ConeAndQuadraticConstraint",
       [](QRXmodel* m) {
         add_vars(m, {0, 0, 1}, {-kInf, -kInf, 0}, {kInf, kInf, kInf});
         int ind[] = {0, 1};
         double val[] = {1, 1};
         ASSERT_EQ(QRXaddconstr(m, 2, ind, val, '>', 2.0, nullptr), 0);
         int cone[] = {2, 0, 1};
         ASSERT_EQ(QRXaddcone(m, 3, cone), 0);
         int q[] = {0};
         double v[] = {1};
         ASSERT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 1, q, q, v, '<', 0.64, nullptr), 0);
       },
       std::sqrt(2.08), {0.8, 1.2, std::sqrt(2.08)}, 1e-4, true},
  };
  return all;
}

struct Run {
  int index;
  int presolve;
};

class SocpBarrier : public BarrierTest, public ::testing::WithParamInterface<Run> {
 public:
  SocpBarrier() : BarrierTest(true) {}
};

TEST_P(SocpBarrier, ReachesTheOptimumWithDefaults) {
  const Case& c = cases()[static_cast<std::size_t>(GetParam().index)];
  set_int("Threads", 1);
  set_int("Presolve", GetParam().presolve);
  c.build(model_);
  int nv0 = 0, nr0 = 0, nq0 = 0;
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(QRXgetintattr(model_, "NumVars", &nv0), 0);
  ASSERT_EQ(QRXgetintattr(model_, "NumConstrs", &nr0), 0);
  ASSERT_EQ(QRXgetintattr(model_, "NumQConstrs", &nq0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgeterrormsg(QRXgetenv(model_));
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  ASSERT_EQ(status, QRX_OPTIMAL);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, c.obj, 1e-6 * std::fabs(c.obj));
  if (!c.x.empty()) {
    std::vector<double> x(c.x.size());
    ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, static_cast<int>(x.size()), x.data()), 0);
    for (std::size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(x[j], c.x[j], c.xtol) << j;
  }
  if (c.quadratic) {
    for (int i = 0; i < nq0; ++i) {
      double slack = 0;
      ASSERT_EQ(QRXgetdblattrelement(model_, "QCSlack", i, &slack), 0);
      EXPECT_GE(slack, -1e-6) << i;
    }
  }
  // The user's model is left as it was.
  int nv = 0, nr = 0, nq = 0;
  ASSERT_EQ(QRXgetintattr(model_, "NumVars", &nv), 0);
  ASSERT_EQ(QRXgetintattr(model_, "NumConstrs", &nr), 0);
  ASSERT_EQ(QRXgetintattr(model_, "NumQConstrs", &nq), 0);
  EXPECT_EQ(nv, nv0);
  EXPECT_EQ(nr, nr0);
  EXPECT_EQ(nq, nq0);
}

std::vector<Run> runs() {
  std::vector<Run> r;
  for (int i = 0; i < static_cast<int>(cases().size()); ++i)
    for (const int p : {0, -1}) r.push_back({i, p});
  return r;
}

INSTANTIATE_TEST_SUITE_P(Models, SocpBarrier, ::testing::ValuesIn(runs()), [](const auto& info) {
  return std::string(cases()[static_cast<std::size_t>(info.param.index)].name) +
         (info.param.presolve == 0 ? "_NoPresolve" : "_Presolve");
});

// min x0; x1 + x2 = 2; x1^2 + x2^2 <= x0^2 (x1, x2 free): the norm of (1, 1), sqrt 2,
// whatever PreDual asks; PreDual 2 is refused for quadratic constraints with a warning.
class SocPreDual : public BarrierTest, public ::testing::WithParamInterface<int> {
 public:
  SocPreDual() : BarrierTest(true) {}
};

TEST_P(SocPreDual, SameOptimum) {
  set_int("Threads", GetParam() == 2 ? 2 : 1);
  set_int("PreDual", GetParam());
  add_vars(model_, {1, 0, 0}, {0, -kInf, -kInf}, {kInf, kInf, kInf});
  int ind[] = {1, 2};
  double val[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, '=', 2.0, nullptr), 0);
  int q[] = {1, 2, 0};
  double v[] = {1, 1, -1};
  ASSERT_EQ(QRXaddqconstr(model_, 0, nullptr, nullptr, 3, q, q, v, '<', 0.0, nullptr), 0);
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgeterrormsg(QRXgetenv(model_));
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  ASSERT_EQ(status, QRX_OPTIMAL);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, kRoot2, 1e-6);
  std::vector<double> x(3);
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 3, x.data()), 0);
  EXPECT_NEAR(x[0], kRoot2, 1e-6);
  EXPECT_NEAR(x[1], 1.0, 1e-6);
  EXPECT_NEAR(x[2], 1.0, 1e-6);
  EXPECT_EQ(log_.has("Warning: PreDual = 2 isn't supported for quadratic constraints."), GetParam() == 2);
}

INSTANTIATE_TEST_SUITE_P(Settings, SocPreDual, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return "PreDual" + std::to_string(info.param); });

// min t; x^2 + y^2 <= t^2; x + 2y (sense) 5; x <= 0.5 (a row), t >= 0: the nearest
// point of the line to the origin (1, 2) is cut off by x <= 0.5, so x = 0.5, y = 2.25,
// t = sqrt(5.3125). The gradient (x, y) / t = pi1 (1, 2) + pi2 (1, 0) gives the row
// duals pi1 = 2.25 / (2t) and pi2 = 0.5 / t - pi1 (the minimisation form: pi1 >= 0 on
// a '>' row, pi2 <= 0 on a '<' row). The cone loop solves it directly (presolve off)
// with those row duals and RC = c - A'pi; PreDual 1 solves the dual QCP of the
// presolved model and takes the point from its row duals: the same point as PreDual 0.
struct ConeDualCase {
  const char* name;
  char sense;  // of the row x + 2y (>= or =) 5
  int presolve;
  int predual;
};

class ConeDuals : public BarrierTest, public ::testing::WithParamInterface<ConeDualCase> {
 public:
  ConeDuals() : BarrierTest(true) {}
};

TEST_P(ConeDuals, HandWorkedPointAndRowDuals) {
  const ConeDualCase& k = GetParam();
  set_int("Threads", 1);
  set_int("Presolve", k.presolve);
  set_int("PreDual", k.predual);
  add_vars(model_, {0, 0, 1}, {-kInf, -kInf, 0}, {kInf, kInf, kInf});
  int ind[] = {0, 1};
  double val[] = {1, 2};
  ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, k.sense, 5.0, nullptr), 0);
  double one[] = {1};
  ASSERT_EQ(QRXaddconstr(model_, 1, ind, one, '<', 0.5, nullptr), 0);
  if (k.presolve == 0) {
    int cone[] = {2, 0, 1};
    ASSERT_EQ(QRXaddcone(model_, 3, cone), 0);
  } else {
    int q[] = {0, 1, 2};
    double v[] = {1, 1, -1};
    ASSERT_EQ(QRXaddqconstr(model_, 0, nullptr, nullptr, 3, q, q, v, '<', 0.0, nullptr), 0);
  }
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgeterrormsg(QRXgetenv(model_));
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  ASSERT_EQ(status, QRX_OPTIMAL);
  const double t = std::sqrt(5.3125), pi1 = 2.25 / (2 * t), pi2 = 0.5 / t - pi1;
  std::vector<double> x(3);
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 3, x.data()), 0);
  EXPECT_NEAR(x[0], 0.5, 1e-6);
  EXPECT_NEAR(x[1], 2.25, 1e-6);
  EXPECT_NEAR(x[2], t, 1e-6);
  if (k.presolve != 0) return;
  const BarrierResult* r = model()->Barrier;
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->Pi, nullptr);
  ASSERT_NE(r->RC, nullptr);
  // The duals hold to the loop's convergence tolerance (relative to the objective).
  const double tol = 1e-5;
  EXPECT_NEAR(r->Pi[0], pi1, tol);
  EXPECT_NEAR(r->Pi[1], pi2, tol);
  // RC: the cone's multipliers on its members, (x, y) / t on the tail and 1 on the head.
  EXPECT_NEAR(r->RC[0], -(pi1 + pi2), tol);
  EXPECT_NEAR(r->RC[1], -2 * pi1, tol);
  EXPECT_NEAR(r->RC[2], 1.0, tol);
  EXPECT_NEAR(r->RC[0], -x[0] / t, tol);
  EXPECT_NEAR(r->RC[1], -x[1] / t, tol);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConeDuals,
                         ::testing::Values(ConeDualCase{"GreaterRowDirect", '>', 0, 0},
                                           ConeDualCase{"EqualRowDirect", '=', 0, 0},
                                           ConeDualCase{"GreaterRowPrimal", '>', -1, 0},
                                           ConeDualCase{"GreaterRowDual", '>', -1, 1},
                                           ConeDualCase{"EqualRowDual", '=', -1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// min x0; x1 + x2 = 1; x1^2 + x2^2 <= x0^2 with finite nonzero lower bounds on cone
// members: the cone holds the variables themselves, not their distance from the lower
// bound, so the dual QCP (PreDual 1) must give the point the primal road gives.
//   HeadBound: x0 >= 1, the smallest norm on the line (1/sqrt 2) lies below it: x0 = 1.
//   TailBound: x0 >= 0.5, x1 >= 0.8 binding: (0.8, 0.2), x0 = sqrt 0.68.
//   NegativeBounds: x0 >= 0.5, x1 >= -2, x2 >= -3 idle: (0.5, 0.5), x0 = sqrt 0.5.
struct ShiftedConeCase {
  const char* name;
  double lb[3];
  double x0;
  double x1;  // < -1: not unique
  int predual;
};

class ShiftedCone : public BarrierTest, public ::testing::WithParamInterface<ShiftedConeCase> {
 public:
  ShiftedCone() : BarrierTest(true) {}
};

TEST_P(ShiftedCone, PointOfTheCone) {
  const ShiftedConeCase& k = GetParam();
  set_int("Threads", 1);
  set_int("PreDual", k.predual);
  add_vars(model_, {1, 0, 0}, {k.lb[0], k.lb[1], k.lb[2]}, {kInf, kInf, kInf});
  int ind[] = {1, 2};
  double val[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, '=', 1.0, nullptr), 0);
  int q[] = {1, 2, 0};
  double v[] = {1, 1, -1};
  ASSERT_EQ(QRXaddqconstr(model_, 0, nullptr, nullptr, 3, q, q, v, '<', 0.0, nullptr), 0);
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgeterrormsg(QRXgetenv(model_));
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  ASSERT_EQ(status, QRX_OPTIMAL);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, k.x0, 1e-6);
  std::vector<double> x(3);
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 3, x.data()), 0);
  EXPECT_NEAR(x[0], k.x0, 1e-6);
  EXPECT_NEAR(x[1] + x[2], 1.0, 1e-6);
  EXPECT_LE(std::hypot(x[1], x[2]), x[0] + 1e-6);
  if (k.x1 >= -1) {
    EXPECT_NEAR(x[1], k.x1, 1e-5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShiftedCone,
    ::testing::Values(ShiftedConeCase{"HeadBoundPrimal", {1, -kInf, -kInf}, 1.0, -2, 0},
                      ShiftedConeCase{"HeadBoundDual", {1, -kInf, -kInf}, 1.0, -2, 1},
                      ShiftedConeCase{"TailBoundPrimal", {0.5, 0.8, -kInf}, std::sqrt(0.68), 0.8, 0},
                      ShiftedConeCase{"TailBoundDual", {0.5, 0.8, -kInf}, std::sqrt(0.68), 0.8, 1},
                      ShiftedConeCase{"NegativeBoundsPrimal", {0.5, -2, -3}, std::sqrt(0.5), 0.5, 0},
                      ShiftedConeCase{"NegativeBoundsDual", {0.5, -2, -3}, std::sqrt(0.5), 0.5, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A cone model without a finite optimum and one without a point: the loop proves each
// by a ray.
class ConeRays : public BarrierTest {
 public:
  ConeRays() : BarrierTest(true) {}
};

TEST_F(ConeRays, DecideUnboundedAndInfeasible) {
  // min -x; x >= |y| (cone {x, y}): unbounded.
  set_int("Threads", 1);
  add_vars(model_, {-1, 0}, {-kInf, -kInf}, {kInf, kInf});
  int cone[] = {0, 1};
  ASSERT_EQ(QRXaddcone(model_, 2, cone), 0);
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgeterrormsg(QRXgetenv(model_));
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  EXPECT_TRUE(status == QRX_UNBOUNDED || status == QRX_INF_OR_UNBD) << status;
  // x >= |y| with x <= 1 and y >= 2: infeasible.
  ASSERT_EQ(QRXsetdblattrelement(model_, "UB", 0, 1.0), 0);
  ASSERT_EQ(QRXsetdblattrelement(model_, "LB", 1, 2.0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgeterrormsg(QRXgetenv(model_));
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  EXPECT_TRUE(status == QRX_INFEASIBLE || status == QRX_INF_OR_UNBD) << status;
}

}  // namespace
