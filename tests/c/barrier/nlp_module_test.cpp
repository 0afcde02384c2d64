// The modules of the local nonlinear solver: the default start, first and second
// derivatives of the problem interface against central differences on seeded
// quadratic models (objective, cones, '<' and '>' constraints, bilinear rows), the
// internal form's orientation, order and merged patterns, and the inertia correction's
// sequence of regularisations.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "barrier/barkkt.h"
#include "barrier/nlbarkktmat.h"
#include "barrier/nlp.h"
#include "barrier/nlpapi.h"
#include "barrier/nlpdata.h"
#include "barrier_fixture.h"
#include "model/lpchgquad.h"
#include "model/savedsols.h"

namespace {

constexpr double kInf = QRX_INFINITY;

struct StartCase {
  double l, u, x;
};

TEST(NlpStart, DefaultPointByBounds) {
  // Hand-worked from the rules: midpoint of a box within 1e6, 0 across [-1, 1], else
  // 100 inside the finite side.
  const std::vector<StartCase> cases = {{0, 1e30, 100},       {-1e30, 1e30, 0}, {-1e30, 5, 0},  {-1e30, 0.5, -99.5},
                                        {2, 4, 3},            {-1e7, 1e7, 0},   {0.5, 1e7, 100.5}};
  for (const StartCase& c : cases) {
    double x = -1;
    nlpapi_starting_point(1, &c.l, &c.u, &x);
    EXPECT_EQ(x, c.x) << c.l << " " << c.u;
  }
}

class NlpModule : public BarrierTest {
 public:
  NlpModule() : BarrierTest(true) {}

 protected:
  void vars(int n, double lb, double ub, char type = 'C') {
    for (int j = 0; j < n; ++j) ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 0, lb, ub, type, nullptr), 0);
  }
  void bilinear(std::vector<int> li, std::vector<double> lv, int a, int b, double coef, char sense, double rhs) {
    ASSERT_EQ(lpchg_add_qconstr_core(menv(), model(), static_cast<int>(li.size()), li.data(), lv.data(), a, b, sense,
                                     coef, rhs, nullptr, 1),
              0);
  }
  // A seeded quadratic model over 5 free variables with every constraint kind.
  void seeded_model(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-2, 2);
    vars(5, -kInf, kInf);
    std::vector<double> obj(5);
    for (double& c : obj) c = u(rng);
    ASSERT_EQ(QRXsetdblattrarray(model_, "Obj", 0, 5, obj.data()), 0);
    int qr[] = {0, 1, 2, 3};
    int qc[] = {0, 2, 2, 4};
    double qv[] = {u(rng), u(rng), u(rng), u(rng)};
    ASSERT_EQ(QRXaddqpterms(model_, 4, qr, qc, qv), 0);
    int ri[] = {0, 3, 4};
    double rv[] = {u(rng), u(rng), u(rng)};
    ASSERT_EQ(QRXaddconstr(model_, 3, ri, rv, '<', 1, nullptr), 0);
    ASSERT_EQ(QRXaddconstr(model_, 3, ri, rv, '>', -1, nullptr), 0);
    int cone[] = {4, 1, 3};
    ASSERT_EQ(QRXaddcone(model_, 3, cone), 0);
    int li[] = {1, 2};
    double lv[] = {u(rng), u(rng)};
    int q1r[] = {0, 1, 3};
    int q1c[] = {0, 3, 3};
    double q1v[] = {std::fabs(u(rng)), u(rng), std::fabs(u(rng))};
    ASSERT_EQ(QRXaddqconstr(model_, 2, li, lv, 3, q1r, q1c, q1v, '<', 4, nullptr), 0);
    ASSERT_EQ(QRXaddqconstr(model_, 2, li, lv, 3, q1r, q1c, q1v, '>', -4, nullptr), 0);
    bilinear({0, 4}, {u(rng), u(rng)}, 1, 2, u(rng), '<', 3);
    bilinear({3}, {u(rng)}, 2, 2, u(rng), '>', -3);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
  }
};

// The Lagrangian sigma f + y'g at x.
double lagrangian(const SolverModel* m, int n, int nc, const std::vector<double>& x, const std::vector<double>& y,
                  double sigma) {
  std::vector<double> g(static_cast<std::size_t>(nc));
  nlpapi_constraint_values(m, nc, n, x.data(), g.data());
  double v = sigma * nlpapi_objective(m, n, x.data());
  for (int i = 0; i < nc; ++i) v += y[i] * g[i];
  return v;
}

class NlpDerivativesSeeded : public NlpModule, public ::testing::WithParamInterface<unsigned> {};

TEST_P(NlpDerivativesSeeded, MatchCentralDifferences) {
  seeded_model(GetParam());
  const SolverModel* m = model();
  int n = 0, nc = 0;
  std::int64_t jn = 0, hn = 0;
  nlpapi_get_problem(m, &n, nullptr, nullptr, &nc, nullptr, nullptr, &jn, &hn);
  ASSERT_EQ(n, 5);
  ASSERT_EQ(nc, 2 + 1 + 2 + 2);
  std::mt19937 rng(GetParam() + 100);
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  std::vector<double> x(5), y(static_cast<std::size_t>(nc));
  for (double& v : x) v = u(rng);
  for (double& v : y) v = u(rng);
  const double sigma = 0.7, h = 1e-4;
  // The model is quadratic: central differences are exact up to rounding.
  const double tol = 1e-6;
  std::vector<double> grad(5);
  nlpapi_objective_gradient(m, n, x.data(), grad.data());
  std::vector<int> jr(static_cast<std::size_t>(jn)), jc(static_cast<std::size_t>(jn));
  std::vector<double> jv(static_cast<std::size_t>(jn));
  ASSERT_EQ(nlpapi_jacobian(m, nc, n, x.data(), jn, jr.data(), jc.data(), nullptr), jn);
  ASSERT_EQ(nlpapi_jacobian(m, nc, n, x.data(), jn, nullptr, nullptr, jv.data()), jn);
  std::vector<std::vector<double>> jac(static_cast<std::size_t>(nc), std::vector<double>(5, 0.0));
  for (std::int64_t k = 0; k < jn; ++k) jac[jr[k]][jc[k]] += jv[k];
  std::vector<int> hf(static_cast<std::size_t>(hn)), hs(static_cast<std::size_t>(hn));
  std::vector<double> hv(static_cast<std::size_t>(hn));
  nlpapi_hessian(m, nc, n, y.data(), hn, hf.data(), hs.data(), sigma, nullptr);
  nlpapi_hessian(m, nc, n, y.data(), hn, nullptr, nullptr, sigma, hv.data());
  std::vector<std::vector<double>> hess(5, std::vector<double>(5, 0.0));
  for (std::int64_t k = 0; k < hn; ++k) {
    hess[hf[k]][hs[k]] += hv[k];
    if (hf[k] != hs[k]) hess[hs[k]][hf[k]] += hv[k];
  }
  std::vector<double> gp(static_cast<std::size_t>(nc)), gm(static_cast<std::size_t>(nc));
  for (int j = 0; j < n; ++j) {
    auto xp = x, xm = x;
    xp[j] += h;
    xm[j] -= h;
    EXPECT_NEAR(grad[j], (nlpapi_objective(m, n, xp.data()) - nlpapi_objective(m, n, xm.data())) / (2 * h), tol) << j;
    nlpapi_constraint_values(m, nc, n, xp.data(), gp.data());
    nlpapi_constraint_values(m, nc, n, xm.data(), gm.data());
    for (int i = 0; i < nc; ++i) EXPECT_NEAR(jac[i][j], (gp[i] - gm[i]) / (2 * h), tol) << i << "," << j;
    for (int k = 0; k < n; ++k) {
      auto a = x, b = x, c = x, d = x;
      a[j] += h, a[k] += h;
      b[j] += h, b[k] -= h;
      c[j] -= h, c[k] += h;
      d[j] -= h, d[k] -= h;
      const double fd = (lagrangian(m, n, nc, a, y, sigma) - lagrangian(m, n, nc, b, y, sigma) -
                         lagrangian(m, n, nc, c, y, sigma) + lagrangian(m, n, nc, d, y, sigma)) /
                        (4 * h * h);
      EXPECT_NEAR(hess[j][k], fd, 1e-4) << j << "," << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, NlpDerivativesSeeded, ::testing::Values(1u, 2u, 3u));

TEST_F(NlpModule, SingleTermsAndLinearModel) {
  // x1^2 <= 4 gives one Jacobian entry 2 x1 and one Hessian entry 2y; x1 x2 gives two
  // Jacobian entries and one Hessian entry y.
  vars(2, -kInf, kInf);
  int a[] = {0}, b[] = {1};
  double one[] = {1};
  ASSERT_EQ(QRXaddqconstr(model_, 0, nullptr, nullptr, 1, a, a, one, '<', 4, nullptr), 0);
  ASSERT_EQ(QRXaddqconstr(model_, 0, nullptr, nullptr, 1, a, b, one, '<', 4, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  std::int64_t jn = 0, hn = 0;
  nlpapi_get_problem(model(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &jn, &hn);
  EXPECT_EQ(jn, 3);
  EXPECT_EQ(hn, 2);
  const double x[] = {3, 5}, y[] = {2, 7};
  double jv[3], hv[2];
  nlpapi_jacobian(model(), 2, 2, x, jn, nullptr, nullptr, jv);
  EXPECT_EQ(jv[0], 6);
  EXPECT_EQ(jv[1], 5);
  EXPECT_EQ(jv[2], 3);
  nlpapi_hessian(model(), 2, 2, y, hn, nullptr, nullptr, 1, hv);
  EXPECT_EQ(hv[0], 4);
  EXPECT_EQ(hv[1], 7);
}

TEST_F(NlpModule, LinearModelHasNoHessianAndGreaterRowsReadAsStored) {
  vars(2, 0, 10);
  int ind[] = {0, 1};
  double val[] = {1, 2};
  ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, '>', 3, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  double lo = 0, up = 0;
  std::int64_t jn = 0, hn = -1;
  nlpapi_get_problem(model(), nullptr, nullptr, nullptr, nullptr, &lo, &up, &jn, &hn);
  EXPECT_EQ(hn, 0);
  EXPECT_EQ(lo, -1e30);
  EXPECT_EQ(up, -3);
  const double x[] = {1, 1};
  double g = 0;
  nlpapi_constraint_values(model(), 1, 2, x, &g);
  EXPECT_EQ(g, -3);
}

// The internal form of: x0 in [-inf, 7], x1 in [0, inf], x2 in [-1, 2], x3 free;
// c0: x0 + x1 >= 3 (interface bounds [3, inf]), c1: x0 x3 + 2 x0 <= 5 (two entries of
// x0 merge), c2: x1 + x3 = 1; objective x0 x1.
TEST_F(NlpModule, InternalFormOrdersOrientsAndMerges) {
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 0, -kInf, 7, 'C', nullptr), 0);
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 0, 0, kInf, 'C', nullptr), 0);
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 0, -1, 2, 'C', nullptr), 0);
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 0, -kInf, kInf, 'C', nullptr), 0);
  // The '>' linear row is stored negated and read upper-bounded; a '>' quadratic
  // constraint is read lower-bounded: the latter is the one to turn.
  int x0[] = {0}, x1[] = {1}, x3[] = {3};
  int i13[] = {1, 3};
  double two[] = {2}, one[] = {1}, ones[] = {1, 1};
  ASSERT_EQ(QRXaddqconstr(model_, 1, x1, one, 1, x0, x0, one, '>', 3, nullptr), 0);
  ASSERT_EQ(QRXaddqconstr(model_, 1, x0, two, 1, x0, x3, one, '<', 5, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(model_, 2, i13, ones, '=', 1, nullptr), 0);
  int qa[] = {0}, qb[] = {1};
  double qv[] = {1};
  ASSERT_EQ(QRXaddqpterms(model_, 1, qa, qb, qv), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  (void)x3;
  NlpRawProblem raw;
  ASSERT_EQ(nlpdata_build_raw_problem(model(), &raw), 0);
  NlpData d;
  NlpDerivatives der;
  ASSERT_EQ(nlpdata_alloc_internal(menv(), raw.n, raw.m, raw.jac_count, raw.hess_count, &d), 0);
  ASSERT_EQ(nlpdata_alloc_derivatives(menv(), raw.n, raw.m, raw.jac_count, raw.hess_count, &der), 0);
  std::int64_t jm = 0, hm = 0;
  ASSERT_EQ(nlpdata_build_internal(model(), raw, &d, &der, &jm, &hm), 0);
  ASSERT_EQ(nlpdata_shrink_derivatives(&der, jm, hm), 0);
  // Variables: lower-only x1, upper-only x0 (negated), boxed x2, free x3.
  EXPECT_EQ(d.one_sided, 2);
  EXPECT_EQ(d.boxed, 1);
  EXPECT_EQ(d.free_vars, 1);
  EXPECT_EQ(d.var_pos[1], 0);
  EXPECT_EQ(d.var_pos[0], 1);
  EXPECT_EQ(d.var_sign[0], -1);
  EXPECT_EQ(d.lb[1], -7);
  EXPECT_EQ(d.ub[1], 1e30);
  EXPECT_EQ(d.var_pos[2], 2);
  EXPECT_EQ(d.var_pos[3], 3);
  // Constraints: the equality first, then <= , then the turned >=.
  EXPECT_EQ(d.equalities, 1);
  EXPECT_EQ(d.inequalities, 2);
  EXPECT_EQ(d.con_pos[0], 0);  // the linear equality row comes first in NLP order too
  EXPECT_EQ(d.rhs[0], 1);
  EXPECT_EQ(d.con_pos[2], 1);
  EXPECT_EQ(d.rhs[1], 5);
  EXPECT_EQ(d.con_pos[1], 2);
  EXPECT_EQ(d.con_sign[1], -1);
  EXPECT_EQ(d.rhs[2], -3);
  // Raw Jacobian: 2 (row) + 2 (x0^2, x1) + 3 (x0 x3 twice, 2 x0) = 7; x0 merges in c1.
  EXPECT_EQ(d.raw_jac, 7);
  EXPECT_EQ(jm, 6);
  // At model x = (-2, 3, 0.5, 4): internal x = (3, 2, 0.5, 4).
  const double xi[] = {3, 2, 0.5, 4};
  const double yi[] = {0.3, 0.5, 2};
  nlpdata_evaluate(model(), d, xi, yi, &der);
  EXPECT_EQ(der.objective, -6);
  // Internal gradient of x0 x1 over internal (x1, -x0): d/dx1 = x0 = -2, d/d(-x0) = -x1 = -3.
  EXPECT_EQ(der.grad[0], -2);
  EXPECT_EQ(der.grad[1], -3);
  // c1 at x: x0 x3 + 2 x0 = -8 - 4 = -12; turned c0: -(x0^2 + x1) = -7.
  EXPECT_EQ(der.cval[1], -12);
  EXPECT_EQ(der.cval[2], -7);
  // Merged entry of c1 and internal x0 (= -x0): -(x3 + 2) = -6.
  bool found = false;
  for (std::int64_t k = 0; k < der.jac_count; ++k)
    if (der.jac_row[k] == 1 && der.jac_col[k] == 1) {
      EXPECT_EQ(der.jac_val[k], -6);
      found = true;
    }
  EXPECT_TRUE(found);
  // The objective term between the lower-only x1 and the upper-only x0 turns negative.
  bool hfound = false;
  for (std::int64_t k = 0; k < der.hess_count; ++k)
    if (der.hess_first[k] == 1 && der.hess_second[k] == 0) {
      // Hessian of x0 x1 is 1 (sigma 1); c0's x0^2 term has no (1, 0) entry.
      EXPECT_EQ(der.hess_val[k], -1);
      hfound = true;
    }
  EXPECT_TRUE(hfound);
  double mx[4];
  nlpdata_x_to_model(d, xi, mx);
  EXPECT_EQ(mx[0], -2);
  EXPECT_EQ(mx[1], 3);
}

TEST_F(NlpModule, NearlyFixedVariableCannotBeHandled) {
  vars(1, 1, 1 + 1e-14);
  vars(1, 0, 1);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  NlpRawProblem raw;
  ASSERT_EQ(nlpdata_build_raw_problem(model(), &raw), 0);
  NlpData d;
  NlpDerivatives der;
  ASSERT_EQ(nlpdata_alloc_internal(menv(), raw.n, raw.m, raw.jac_count, raw.hess_count, &d), 0);
  ASSERT_EQ(nlpdata_alloc_derivatives(menv(), raw.n, raw.m, raw.jac_count, raw.hess_count, &der), 0);
  std::int64_t jm = 0, hm = 0;
  EXPECT_EQ(nlpdata_build_internal(model(), raw, &d, &der, &jm, &hm), 11000);
}

TEST_F(NlpModule, IntegerColumnIsRefused) {
  vars(1, 0, 5, 'I');
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(nlp_optimize_local(model(), nullptr), 0);
  EXPECT_TRUE(log_.has("NLP: Model must be continuous"));
  EXPECT_TRUE(log_.has_prefix("Locally optimal solution not found in 0.00 seconds (0.00 work units)"));
  ASSERT_NE(model()->Saved, nullptr);
  EXPECT_EQ(model()->Saved->Status, 12);
  EXPECT_EQ(model()->Saved->SolCount, 0);
}

// The inertia correction on one free variable with objective 0.5 q x^2, seen through
// the factor's regularisations.
class NlpInertia : public NlpModule {
 protected:
  struct Built {
    NlpData d;
    NlpDerivatives der;
    NlpLayout lay;
    NlpKktSystem kkt;
    std::vector<double> primal, dual;
  };
  void build(Built& b) {
    NlpRawProblem raw;
    ASSERT_EQ(nlpdata_build_raw_problem(model(), &raw), 0);
    ASSERT_EQ(nlpdata_alloc_internal(menv(), raw.n, raw.m, raw.jac_count, raw.hess_count, &b.d), 0);
    ASSERT_EQ(nlpdata_alloc_derivatives(menv(), raw.n, raw.m, raw.jac_count, raw.hess_count, &b.der), 0);
    std::int64_t jm = 0, hm = 0;
    ASSERT_EQ(nlpdata_build_internal(model(), raw, &b.d, &b.der, &jm, &hm), 0);
    ASSERT_EQ(nlpdata_shrink_derivatives(&b.der, jm, hm), 0);
    b.lay = nlbarkktmat_layout(b.d);
    b.primal.assign(static_cast<std::size_t>(b.d.n + b.d.m), 0.0);
    b.dual.assign(static_cast<std::size_t>(b.d.m + 2 * b.d.n), 0.0);
    for (int j = 0; j < b.d.n; ++j) b.primal[static_cast<std::size_t>(j)] = b.d.start[j];
    nlpdata_evaluate(model(), b.d, b.primal.data(), b.dual.data(), &b.der);
    ASSERT_EQ(nlbarkktmat_create(model(), b.d.n, b.d.m, 2 * (jm + hm), &b.kkt), 0);
    nlbarkktmat_fill(&b.kkt, b.der, nullptr);
    ASSERT_EQ(barkkt_analyse_ordered(b.kkt.factor, model(), b.d.n + b.d.m, b.kkt.start.data(), b.kkt.index.data(),
                                     b.kkt.diag.data(), b.kkt.value.data(), 1, nullptr),
              0);
  }
  int factor(Built& b, double mu = 1) {
    nlbarkktmat_fill(&b.kkt, b.der, nullptr);
    return nlbarkktmat_factor(model(), b.d, &b.kkt, b.lay, b.primal.data(), b.dual.data(), nullptr, mu);
  }
  void one_var(double q) {
    vars(1, -kInf, kInf);
    int z[] = {0};
    double v[] = {q};
    ASSERT_EQ(QRXaddqpterms(model_, 1, z, z, v), 0);
  }
};

TEST_F(NlpInertia, ConvexAcceptedAtFirstAttempt) {
  one_var(1);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  Built b;
  build(b);
  ASSERT_EQ(factor(b), 0);
  EXPECT_EQ(b.kkt.attempts, 1);
  EXPECT_EQ(b.kkt.delta_w, 0);
  EXPECT_EQ(b.kkt.delta_c, 0);
}

TEST_F(NlpInertia, NegativeCurvatureGrowsThenShrinksDeltaW) {
  one_var(-1);  // Hessian -2 (0.5 q x^2 stored with q doubled)
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  Built b;
  build(b);
  const double h = b.kkt.hess_diag[0];
  ASSERT_LT(h, 0);
  ASSERT_EQ(factor(b), 0);
  // 1e-4, then growth by the factor until the diagonal turns positive.
  double w = 1e-4;
  int attempts = 2;
  while (h + w <= 0) w *= kNlpDeltaWIncrease, ++attempts;
  EXPECT_EQ(b.kkt.attempts, attempts);
  EXPECT_DOUBLE_EQ(b.kkt.delta_w, w);
  EXPECT_EQ(b.kkt.delta_c, 0);
  // The next factorization starts from the decreased last value.
  ASSERT_EQ(factor(b), 0);
  const double w1 = kNlpDeltaWDecrease * w;
  EXPECT_EQ(b.kkt.attempts, h + w1 > 0 ? 2 : 3);
  // Without the correction: one attempt, no regularisation.
  set_int("QUOR_PAR_NLBARIC", 0);
  ASSERT_EQ(factor(b), 0);
  EXPECT_EQ(b.kkt.attempts, 1);
  EXPECT_EQ(b.kkt.delta_w, 0);
}

TEST_F(NlpInertia, SingularGetsDeltaCAndThenAlwaysUsesIt) {
  // x0 with curvature, and an equality row 0 x1 ... built as x0 + x0 = 0 on a second
  // free variable with a zero column: the dual block is a zero pivot.
  one_var(2);
  vars(1, -kInf, kInf);
  int i0[] = {0, 1};
  double v[] = {1, 0};
  ASSERT_EQ(QRXaddconstr(model_, 1, i0, v, '=', 0, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(model_, 1, i0, v, '=', 0, nullptr), 0);
  int z1[] = {1};
  double q[] = {2};
  ASSERT_EQ(QRXaddqpterms(model_, 1, z1, z1, q), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  Built b;
  build(b);
  // Two identical equality rows: the dual block is singular with n positive pivots.
  const double mu = 16;
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(factor(b, mu), 0);
    EXPECT_EQ(b.kkt.attempts, 2) << k;
    EXPECT_EQ(b.kkt.delta_w, 0);
    EXPECT_DOUBLE_EQ(b.kkt.delta_c, 1e-8 * 2);
  }
  EXPECT_EQ(b.kkt.always_delta_c, 1);
  ASSERT_EQ(factor(b, mu), 0);
  EXPECT_EQ(b.kkt.attempts, 1);
  EXPECT_DOUBLE_EQ(b.kkt.delta_c, 1e-8 * 2);
}

}  // namespace
