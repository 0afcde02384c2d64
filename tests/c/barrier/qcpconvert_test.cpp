// The conversion of quadratic constraints to cones: the term split, the product sign
// test and the ratio test on hand-made term lists; the cone-shaped rewrite (mode 1)
// checked by evaluating the new variables from their rows at sample points; the
// failures (not convex, equality, cannot hold) through the solve, model untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "barrier/qcpconvert.h"
#include "barrier_fixture.h"
#include "model/model.h"

namespace {

constexpr double kInf = 1e100;

struct Qc {
  std::vector<int> li;
  std::vector<double> lv;
  std::vector<int> qr, qc;
  std::vector<double> qv;
  char sense;
  double rhs;
};

class QcpConvert : public BarrierTest {
 public:
  QcpConvert() : BarrierTest(true) {}

 protected:
  void build(std::vector<double> lb, std::vector<double> ub, const std::vector<Qc>& qcs, std::vector<double> obj = {}) {
    const int n = static_cast<int>(lb.size());
    if (obj.empty()) obj.assign(lb.size(), 0.0);
    ASSERT_EQ(QRXaddvars(model_, n, 0, nullptr, nullptr, nullptr, obj.data(), lb.data(), ub.data(), nullptr, nullptr), 0);
    for (Qc q : qcs)
      ASSERT_EQ(QRXaddqconstr(model_, static_cast<int>(q.li.size()), q.li.data(), q.lv.data(),
                              static_cast<int>(q.qv.size()), q.qr.data(), q.qc.data(), q.qv.data(), q.sense, q.rhs,
                              nullptr),
                0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    n0_ = n;
  }
  const ModelData* d() const { return model()->Data; }
  // The new variables' values at x (old variables) from the rows that define them:
  // equality rows with one unknown are solved for it until nothing changes; then a
  // bound row of one unknown (a head t <= sqrt(r)) puts it at its largest value.
  std::vector<double> extend(const std::vector<double>& x) const {
    const int n = d()->NumVars, m = d()->NumConstrs;
    std::vector<double> v(static_cast<std::size_t>(n), NAN);
    for (int j = 0; j < n0_; ++j) v[static_cast<std::size_t>(j)] = x[static_cast<std::size_t>(j)];
    std::vector<std::vector<std::pair<int, double>>> rows(static_cast<std::size_t>(m));
    for (int j = 0; j < n; ++j)
      for (std::int64_t e = d()->ColStart[j]; e < d()->ColStart[j] + d()->ColLen[j]; ++e)
        rows[static_cast<std::size_t>(d()->RowIndex[e])].push_back({j, d()->ColValue[e]});
    for (int pass = 0; pass < 2; ++pass)
    for (bool changed = true; changed;) {
      changed = false;
      for (int i = 0; i < m; ++i) {
        if (d()->Sense[i] != (pass == 0 ? '=' : '<')) continue;
        int unknown = -1, count = 0;
        double act = 0, cu = 0;
        for (auto [j, a] : rows[static_cast<std::size_t>(i)]) {
          if (std::isnan(v[static_cast<std::size_t>(j)])) {
            unknown = j, cu = a, ++count;
          } else {
            act += a * v[static_cast<std::size_t>(j)];
          }
        }
        if (count == 1) {
          v[static_cast<std::size_t>(unknown)] = (d()->Rhs[i] - act) / cu;
          changed = true;
        }
      }
    }
    return v;
  }
  // head^2 - sum members^2 of cone constraint k at the extended point v.
  double cone_gap(int k, const std::vector<double>& v) const {
    double g = 0;
    for (int t = d()->QCQuadStart[k]; t < d()->QCQuadStart[k + 1]; ++t) {
      EXPECT_EQ(d()->QCQuadRow[t], d()->QCQuadCol[t]);
      g -= d()->QCQuadVal[t] * v[static_cast<std::size_t>(d()->QCQuadRow[t])] * v[static_cast<std::size_t>(d()->QCQuadCol[t])];
    }
    return g;
  }
  int convert() { return qcpconvert_convert_model(model(), 1, nullptr, nullptr); }
  int n0_ = 0;
};

TEST(QcpConvertSplit, CoreAndSeparableSquares) {
  // x0^2 + x1^2 - x2^2 + 2 x3 x4 + x3^2: x0, x1 and -x2 separable, x3 x4 and x3^2 the core.
  std::vector<int> f{0, 1, 2, 3, 3}, s{0, 1, 2, 4, 3};
  std::vector<double> c{1, 1, -1, 2, 1};
  std::vector<int> marker(5, 0), use(5, 0);
  int core = 0, neg = -1, three = 0;
  EXPECT_EQ(qcpconvert_split_cone_terms(5, f.data(), s.data(), c.data(), marker.data(), use.data(), &core, &neg, &three), 0);
  EXPECT_EQ(core, 2);
  ASSERT_GE(neg, 2);
  EXPECT_EQ(f[static_cast<std::size_t>(neg)], 2);
  EXPECT_EQ(c[static_cast<std::size_t>(neg)], -1);
  EXPECT_EQ(use, (std::vector<int>{1, 1, 1, 0, 0}));
  EXPECT_EQ(marker, std::vector<int>(5, 0));
  // x0 x1 + x2 x1: x0 occurs in products only, no cone.
  std::vector<int> f1{0, 2}, s1{1, 1};
  std::vector<double> c1{1, 1};
  EXPECT_EQ(qcpconvert_split_cone_terms(2, f1.data(), s1.data(), c1.data(), marker.data(), use.data(), &core, &neg, &three), 1);
  EXPECT_EQ(marker, std::vector<int>(5, 0));
  // x^2 + xy + y^2: a core of three, no separable square.
  std::vector<int> f2{0, 0, 1}, s2{0, 1, 1};
  std::vector<double> c2{1, 1, 1};
  std::fill(use.begin(), use.end(), 0);
  EXPECT_EQ(qcpconvert_split_cone_terms(3, f2.data(), s2.data(), c2.data(), marker.data(), use.data(), &core, &neg, &three), 0);
  EXPECT_EQ(core, 3);
  EXPECT_EQ(neg, -1);
  // Two negative separable squares are no cone.
  std::vector<int> f3{0, 1, 2}, s3{0, 1, 2};
  std::vector<double> c3{1, -1, -1};
  EXPECT_EQ(qcpconvert_split_cone_terms(3, f3.data(), s3.data(), c3.data(), marker.data(), use.data(), &core, &neg, &three), 1);
  // x^2 + y^2 - z^2: all separable, the negative one found.
  std::vector<int> f4{0, 2, 1}, s4{0, 2, 1};
  std::vector<double> c4{1, -1, 1};
  std::fill(use.begin(), use.end(), 0);
  EXPECT_EQ(qcpconvert_split_cone_terms(3, f4.data(), s4.data(), c4.data(), marker.data(), use.data(), &core, &neg, &three), 0);
  EXPECT_EQ(core, 0);
  ASSERT_GE(neg, 0);
  EXPECT_EQ(f4[static_cast<std::size_t>(neg)], 2);
  EXPECT_EQ(use, (std::vector<int>{1, 1, 1, 0, 0}));
}

struct SignCase {
  const char* name;
  double q;
  double lba, uba, lbb, ubb;  // a = second variable, b = first
  int result;
  double lba2, uba2, lbb2, ubb2;  // bounds after applying
};

class QcpSign : public ::testing::TestWithParam<SignCase> {};

TEST_P(QcpSign, FixesTheHeadsSign) {
  const SignCase& c = GetParam();
  const int first[] = {1}, second[] = {0};
  const double coef[] = {c.q};
  double lb[] = {c.lba, c.lbb}, ub[] = {c.uba, c.ubb};
  EXPECT_EQ(qcpconvert_product_sign_bounds(0, second, first, coef, lb, ub, 0), c.result);
  EXPECT_EQ(lb[0], c.lba);
  EXPECT_EQ(qcpconvert_product_sign_bounds(0, second, first, coef, lb, ub, 1), c.result);
  EXPECT_EQ(lb[0], c.lba2);
  EXPECT_EQ(ub[0], c.uba2);
  EXPECT_EQ(lb[1], c.lbb2);
  EXPECT_EQ(ub[1], c.ubb2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QcpSign,
    ::testing::Values(SignCase{"PosAPositive", 1, 1, 5, -3, 3, 0, 1, 5, -3, 0},
                      SignCase{"PosBNegative", 1, -3, 3, -5, -1, 0, 0, 3, -5, -1},
                      SignCase{"PosFree", 1, -kInf, kInf, -kInf, kInf, 1, -kInf, kInf, -kInf, kInf},
                      SignCase{"NegAPositive", -1, 1, 5, -3, 3, 0, 1, 5, 0, 3},
                      SignCase{"NegBothNonNegative", -1, 0, 5, 0, 3, 0, 0, 5, 0, 3},
                      SignCase{"NegFree", -1, -kInf, kInf, -kInf, kInf, 1, -kInf, kInf, -kInf, kInf}),
    [](const auto& i) { return i.param.name; });

TEST(QcpConvertRatio, Form) {
  // x + 2y - 2xy = 0 with x >= 0, y <= 0: the form (linear terms given y first: swapped).
  int li[] = {1, 0};
  double lv[] = {2, 1};
  const int qf[] = {0}, qs[] = {1};
  const double qv[] = {-2};
  const double lb[] = {0, -kInf}, ub[] = {kInf, 0};
  EXPECT_EQ(qcpconvert_match_ratio_form(2, li, lv, 1, qf, qs, qv, lb, 0.0, ub), 1);
  EXPECT_EQ(li[0], 0);
  EXPECT_EQ(lv[1], 2);
  EXPECT_EQ(qcpconvert_match_ratio_form(2, li, lv, 1, qf, qs, qv, lb, 1.0, ub), -1);  // rhs not 0
  const double qv2[] = {-3};
  EXPECT_EQ(qcpconvert_match_ratio_form(2, li, lv, 1, qf, qs, qv2, lb, 0.0, ub), -1);  // f + q != 0
  EXPECT_EQ(qcpconvert_match_ratio_form(1, li, lv, 1, qf, qs, qv, lb, 0.0, ub), 0);
}

// Mode 1 rewrites: the number of new variables, and at sample points in the original
// constraint's domain the cone gap has the constraint's sign.
struct ConvCase {
  const char* name;
  std::vector<double> lb, ub;
  Qc qc;
  int new_vars;
  // Points, and whether each satisfies the original constraint
  std::vector<std::vector<double>> points;
  std::vector<int> inside;
};

class QcpConvertMode1 : public QcpConvert, public ::testing::WithParamInterface<ConvCase> {};

TEST_P(QcpConvertMode1, ConeHoldsExactlyWhereTheConstraintHolds) {
  const ConvCase& c = GetParam();
  build(c.lb, c.ub, {c.qc});
  ASSERT_EQ(convert(), 0);
  EXPECT_EQ(d()->ConeForm, 1);
  ASSERT_EQ(d()->NumQConstrs, 1);
  EXPECT_EQ(d()->NumVars - n0_, c.new_vars);
  EXPECT_EQ(d()->QCLinStart[1], 0);
  EXPECT_EQ(d()->QCSense[0], '<');
  EXPECT_EQ(d()->QCRhs[0], 0);
  EXPECT_EQ(d()->QCQuadVal[0], -1.0);  // the head first
  for (std::size_t p = 0; p < c.points.size(); ++p) {
    const std::vector<double> v = extend(c.points[p]);
    const int head = d()->QCQuadRow[0];
    for (double x : v) ASSERT_FALSE(std::isnan(x)) << "point " << p;
    // Points with a pinned head value (a bound row) may leave it: test only the cone.
    const bool holds = cone_gap(0, v) >= -1e-9 && v[static_cast<std::size_t>(head)] >= -1e-9;
    EXPECT_EQ(holds, c.inside[p] != 0) << "point " << p;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QcpConvertMode1,
    ::testing::Values(
        // x^2 + y^2 - z^2 <= 0: head copies z, members copy x and y.
        ConvCase{"SecondOrderCone", {-kInf, -kInf, 0}, {kInf, kInf, kInf}, {{}, {}, {0, 1, 2}, {0, 1, 2}, {1, 1, -1}, '<', 0}, 3,
                 {{3, 4, 5}, {3, 4, 4.9}, {0, 0, 0}}, {1, 0, 1}},
        // x^2 + y^2 - z^2 <= -4: a member fixed at 2 joins.
        ConvCase{"ShiftedCone", {-kInf, -kInf, 0}, {kInf, kInf, kInf}, {{}, {}, {0, 1, 2}, {0, 1, 2}, {1, 1, -1}, '<', -4}, 4,
                 {{1, 2, 3}, {1, 2, 2.99}}, {1, 0}},
        // x^2 + 3y + z <= 5: the linear part gives the head.
        ConvCase{"LinearHead", {-kInf, -kInf, -kInf}, {kInf, kInf, kInf}, {{1, 2}, {3, 1}, {0}, {0}, {1}, '<', 5}, 3,
                 {{1, 1, 1}, {1, 1, 1.01}, {-2, 0, 1}}, {1, 0, 1}},
        // x y >= 4 with x, y >= 0: a rotated cone with a member fixed at 2.
        ConvCase{"RotatedCone", {0, 0}, {kInf, kInf}, {{}, {}, {0}, {1}, {1}, '>', 4}, 3,
                 {{1, 4}, {2, 1.9}, {8, 0.5}}, {1, 0, 1}},
        // x^2 + xy + y^2 <= 3: a factored core, the head bounded by sqrt(3).
        ConvCase{"FactoredCore", {-kInf, -kInf}, {kInf, kInf}, {{}, {}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, '<', 3}, 3,
                 {{0.5, -0.25}, {1, 0.5}, {1.5, 1}}, {1, 1, 0}}),
    [](const auto& i) { return i.param.name; });

TEST_F(QcpConvert, FactoredCoreMembersReproduceTheQuadraticForm) {
  build({-kInf, -kInf, -kInf}, {kInf, kInf, kInf}, {{{}, {}, {0, 0, 1, 2, 1}, {0, 1, 1, 2, 2}, {2, 1, 3, 1, 0.5}, '<', 7}});
  ASSERT_EQ(convert(), 0);
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(-2, 2);
  for (int trial = 0; trial < 5; ++trial) {
    const std::vector<double> x{u(g), u(g), u(g)};
    const std::vector<double> v = extend(x);
    const double form = 2 * x[0] * x[0] + x[0] * x[1] + 3 * x[1] * x[1] + x[2] * x[2] + 0.5 * x[1] * x[2];
    double members = 0;
    for (int t = d()->QCQuadStart[0] + 1; t < d()->QCQuadStart[1]; ++t)
      members += v[static_cast<std::size_t>(d()->QCQuadRow[t])] * v[static_cast<std::size_t>(d()->QCQuadRow[t])];
    EXPECT_NEAR(members, form, 1e-9 * (1 + form));
  }
}

struct FailCase {
  const char* name;
  std::vector<double> lb, ub;
  Qc qc;
  int rc;
};

class QcpConvertFails : public QcpConvert, public ::testing::WithParamInterface<FailCase> {};

TEST_P(QcpConvertFails, BeforeAnythingIsAdded) {
  const FailCase& c = GetParam();
  build(c.lb, c.ub, {c.qc});
  EXPECT_EQ(convert(), c.rc);
  EXPECT_EQ(d()->NumVars, n0_);
  EXPECT_EQ(d()->NumConstrs, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QcpConvertFails,
    ::testing::Values(FailCase{"CannotHold", {-kInf, -kInf}, {kInf, kInf}, {{}, {}, {0, 1}, {0, 1}, {1, 1}, '<', -1}, 3},
                      FailCase{"HeadMayBeNegative", {-kInf, -1}, {kInf, kInf}, {{}, {}, {0, 1}, {0, 1}, {1, -1}, '<', 0}, 10020},
                      FailCase{"FreeProduct", {-kInf, -kInf}, {kInf, kInf}, {{}, {}, {0}, {1}, {1}, '<', 0}, 10020},
                      FailCase{"OutsideOfDisk", {0, 0}, {2, 2}, {{}, {}, {0, 1}, {0, 1}, {1, 1}, '>', 1}, 10020},
                      FailCase{"Equality", {-2, -2}, {2, 2}, {{}, {}, {0, 1}, {0, 1}, {1, 1}, '=', 1}, 10021}),
    [](const auto& i) { return i.param.name; });

TEST_F(QcpConvert, ProductWithSignedFactorTightensTheOther) {
  // x y <= 0 with x >= 1: y <= 0 follows and the cone is built.
  build({1, -kInf}, {kInf, kInf}, {{{}, {}, {0}, {1}, {1}, '<', 0}});
  ASSERT_EQ(convert(), 0);
  EXPECT_EQ(d()->Ub[1], 0.0);
  EXPECT_EQ(d()->ConeForm, 1);
}

TEST_F(QcpConvert, SolveGivesTheConversionsVerdictKeepingTheModel) {
  // min x + y; x^2 + y^2 >= 1 (not convex), = 1 (an equality), <= -1 (cannot hold);
  // 0 <= x, y <= 2.
  struct Verdict {
    char sense;
    double rhs;
    int rc, status;
  };
  for (const Verdict& v : {Verdict{'>', 1, 10020, 0}, Verdict{'=', 1, 10021, 0}, Verdict{'<', -1, 0, 3}}) {
    QRXmodel* m = nullptr;
    ASSERT_EQ(QRXnewmodel(QRXgetenv(model_), &m, "q", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    double obj[] = {1, 1}, lb[] = {0, 0}, ub[] = {2, 2};
    ASSERT_EQ(QRXaddvars(m, 2, 0, nullptr, nullptr, nullptr, obj, lb, ub, nullptr, nullptr), 0);
    int qr[] = {0, 1};
    double qv[] = {1, 1};
    ASSERT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 2, qr, qr, qv, v.sense, v.rhs, nullptr), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "OutputFlag", 0), 0);
    EXPECT_EQ(QRXoptimize(m), v.rc) << v.sense << ": " << QRXgeterrormsg(QRXgetenv(m));
    if (v.status != 0) {
      int status = 0;
      EXPECT_EQ(QRXgetintattr(m, "Status", &status), 0);
      EXPECT_EQ(status, v.status);
    }
    int nv = 0, nq = 0, nr = 0;
    EXPECT_EQ(QRXgetintattr(m, "NumVars", &nv), 0);
    EXPECT_EQ(QRXgetintattr(m, "NumQConstrs", &nq), 0);
    EXPECT_EQ(QRXgetintattr(m, "NumConstrs", &nr), 0);
    EXPECT_EQ(nv, 2);
    EXPECT_EQ(nq, 1);
    EXPECT_EQ(nr, 0);
    double rhs = 0;
    EXPECT_EQ(QRXgetdblattrelement(m, "QCRHS", 0, &rhs), 0);
    EXPECT_EQ(rhs, v.rhs);
    QRXfreemodel(m);
  }
}

}  // namespace
