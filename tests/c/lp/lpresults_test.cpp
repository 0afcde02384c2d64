// Results of an installed optimal basis, checked against values worked by hand:
// values, duals and bases in the caller's signs, sensitivity ranges, condition
// numbers, and the basis functions in the caller's terms.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "lp/lpsa.h"
#include "lp/lpsol.h"
#include "lp_support.h"
#include "model/attributes.h"
#include "model/scaling.h"
#include "quorix_c.h"

namespace {

using lptest::Lp;

constexpr double kInf = 1e100;

// max 3x + 2y + z + 3v
//   r0: x + y + z + v <= 9
//   r1: x - y         >= -1
//   r2: x     + z      = 3
//   0 <= x <= 2, y, z >= 0, v <= 5 (free below: stored negated once the data is scaled)
// Optimum x = 2, y = 1, z = 1, v = 5, objective 24, with y, z and the logical of r1
// basic, x and v at their upper bounds. Eliminating the basics: y = 1 - s0 + s2 - (v - 5),
// z = 3 - x - s2, objective 5 + 2x + v - 2 s0 + ... (s_i the slack in a_i x + s_i = b_i).
Lp mixed() {
  Lp lp;
  lp.sense = -1;
  lp.obj = {3, 2, 1, 3};
  lp.lb = {0, 0, 0, -1e30};
  lp.ub = {2, 1e30, 1e30, 5};
  lp.rows = {{1, 1, 1, 1}, {1, -1, 0, 0}, {1, 0, 1, 0}};
  lp.senses = {'<', '>', '='};
  lp.rhs = {9, -1, 3};
  return lp;
}

// The same results whether the data is scaled by the automatic choice (-1), only has
// its free-below column negated (0), or is scaled by row and column maxima (1) or
// geometric means (2). The work area's build scales with ScaleFlag; the data is scaled
// the same way first, so that the statuses can be given in the stored orientation.
class MixedLp : public lptest::LpTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    LpTest::SetUp();
    load(mixed());
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "ScaleFlag", GetParam()), 0);
    ASSERT_EQ(utility_scale_model(model_, GetParam()), 0);
    const ModelData* d = model_->Data;
    negated_ = d->NegatedCols == 1 && d->ColNegated && d->ColNegated[3] == 1;
    EXPECT_TRUE(negated_);
    EXPECT_EQ(d->ColScale == nullptr, GetParam() == 0);
    // y, z basic; logical of r1 (variable 5) basic; x and v at their upper bounds (v at
    // its stored lower bound when negated), s0 at lower, s2 fixed.
    install({1, 2, 5}, {-2, 0, 0, negated_ ? -1 : -2, -1, 0, -4});
    attributes_bind_simplex_results(model_);
  }
  bool scaled() const { return model_->Data->ColScale != nullptr; }
  bool negated_ = false;
};

void expect_near(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t k = 0; k < want.size(); ++k)
    EXPECT_NEAR(got[k], want[k], 1e-9 * (1 + std::fabs(want[k]))) << what << "[" << k << "]";
}

TEST_P(MixedLp, ValuesDualsAndBasisInTheCallersSigns) {
  EXPECT_NEAR(dbl("ObjVal"), 24.0, 1e-12);
  expect_near(dbl_attr("X", 4), {2, 1, 1, 5}, "X");
  expect_near(dbl_attr("Slack", 3), {0, -2, 0}, "Slack");  // rhs - a x; r1: -1 - 1
  expect_near(dbl_attr("RC", 4), {2, 0, 0, 1}, "RC");
  expect_near(dbl_attr("Pi", 3), {2, 0, -1}, "Pi");
  expect_near(dbl_attr("LB", 4), {0, 0, 0, -1e100}, "LB");
  expect_near(dbl_attr("UB", 4), {2, 1e100, 1e100, 5}, "UB");
  expect_near(dbl_attr("Obj", 4), {3, 2, 1, 3}, "Obj");
  expect_near(dbl_attr("RHS", 3), {9, -1, 3}, "RHS");
  std::vector<int> vb(4), cb(3);
  ASSERT_EQ(QRXgetintattrarray(model_, "VBasis", 0, 4, vb.data()), 0);
  ASSERT_EQ(QRXgetintattrarray(model_, "CBasis", 0, 3, cb.data()), 0);
  EXPECT_EQ(vb, (std::vector<int>{-2, 0, 0, -2}));
  EXPECT_EQ(cb, (std::vector<int>{-1, 0, -1}));
  int solcount = 0;
  ASSERT_EQ(QRXgetintattr(model_, "SolCount", &solcount), 0);
  EXPECT_EQ(solcount, 1);
}

TEST_P(MixedLp, ListsAndRangesAgreeWithTheWholeVector) {
  const std::vector<double> all = dbl_attr("X", 4);
  int list[] = {3, 0};
  double picked[2];
  ASSERT_EQ(QRXgetdblattrlist(model_, "X", 2, list, picked), 0);
  EXPECT_EQ(picked[0], all[3]);
  EXPECT_EQ(picked[1], all[0]);
  std::vector<double> whole(4);
  ASSERT_EQ(lpsol_get_x_slack(model_, whole.data(), nullptr), 0);
  EXPECT_EQ(whole, all);
  double one = 0;
  ASSERT_EQ(QRXgetdblattrelement(model_, "Pi", 2, &one), 0);
  EXPECT_NEAR(one, -1.0, 1e-12);
  // The whole-vector export for solver components keeps the minimisation form.
  double rc[4], pi[3];
  ASSERT_EQ(lpsol_export_rc_pi(model_, rc, pi), 0);
  EXPECT_NEAR(rc[0], -2.0, 1e-12);  // user RC = sense x internal
  EXPECT_NEAR(pi[0], 2.0, 1e-12);   // user Pi = -sense x internal
}

TEST_P(MixedLp, SensitivityRangesWorkedByHand) {
  // y's row also holds v (at its upper bound, reduced cost 1): c_y may rise by 1 only.
  expect_near(dbl_attr("SAObjLow", 4), {1, 0, -kInf, 2}, "SAObjLow");
  expect_near(dbl_attr("SAObjUp", 4), {kInf, 3, 3, kInf}, "SAObjUp");
  expect_near(dbl_attr("SARHSLow", 3), {8, -kInf, 2}, "SARHSLow");
  expect_near(dbl_attr("SARHSUp", 3), {11, 1, 4}, "SARHSUp");
  expect_near(dbl_attr("SALBLow", 4), {-kInf, -kInf, -kInf, -kInf}, "SALBLow");
  expect_near(dbl_attr("SALBUp", 4), {2, 1, 1, 5}, "SALBUp");
  expect_near(dbl_attr("SAUBLow", 4), {0, 1, 1, 3}, "SAUBLow");
  expect_near(dbl_attr("SAUBUp", 4), {3, kInf, kInf, 6}, "SAUBUp");
}

TEST_P(MixedLp, ConditionNumbersOfTheBasis) {
  if (scaled()) return;  // the measures are those of the scaled basis
  // Stored basis columns (r1 negated): y (1,1,0), z (1,0,1), logical e_1; its inverse
  // has rows (1,0,-1), (0,0,1), (-1,1,1): infinity norms 2 and 3, one-norms 2 and 3.
  EXPECT_NEAR(dbl("KappaExact"), 6.0, 1e-12);
  // Kappa estimates the one-norm condition number 2 x 3 from below.
  const double kappa = dbl("Kappa");
  EXPECT_GE(kappa, 2.0 - 1e-12);
  EXPECT_LE(kappa, 6.0 + 1e-12);
  // N2Kappa: the largest row 2-norm squared of B (r0 and r1: 2) times the largest
  // squared row norm of B^-1 ((-1,1,1): 3), under the root.
  EXPECT_NEAR(dbl("N2Kappa"), std::sqrt(6.0), 1e-12);
}

TEST_P(MixedLp, DualNormsOfTheBasicVariables) {
  if (scaled()) return;  // the norms are those of the scaled basis
  int has = -1;
  ASSERT_EQ(QRXgetintattr(model_, "HasDualNorm", &has), 0);
  EXPECT_EQ(has, 2);
  // Squared norms of the rows of B^-1 (stored signs): y (1,0,-1) 2, z (0,0,1) 1, the
  // logical of r1 (-1,1,1) 3; nonbasic variables 0.
  expect_near(dbl_attr("VDualNorm", 4), {0, 2, 1, 0}, "VDualNorm");
  expect_near(dbl_attr("CDualNorm", 3), {0, 3, 0}, "CDualNorm");
}

// ---------------------------------------------------------------- basis functions

struct Sparse {
  std::vector<int> ind;
  std::vector<double> val;
  QRXsvec v;
  explicit Sparse(int room) : ind(room + 1), val(room + 1) { v = {0, ind.data(), val.data()}; }
  std::map<int, double> entries() const {
    std::map<int, double> e;
    for (int k = 0; k < v.len; ++k) e[ind[k]] = val[k];
    return e;
  }
};

// Column j of [A L] in the caller's terms; the logical of a '>' row is -e_r.
std::vector<double> column(const Lp& lp, int j) {
  const int n = static_cast<int>(lp.obj.size()), m = static_cast<int>(lp.rows.size());
  std::vector<double> c(m, 0.0);
  if (j < n)
    for (int i = 0; i < m; ++i) c[i] = lp.rows[i][j];
  else
    c[j - n] = lp.senses[j - n] == '>' ? -1.0 : 1.0;
  return c;
}

TEST_P(MixedLp, BasisFunctionsActAsTheInverseOfTheBasis) {
  const Lp lp = mixed();
  const int n = 4, m = 3;
  std::vector<int> head(m);
  ASSERT_EQ(QRXgetBasisHead(model_, head.data()), 0);
  std::vector<int> sorted(head);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{1, 2, 5}));

  // B^-1 (b - N x_N) with x = 2 and v = 5 at their upper bounds: y = 1, z = 1, the '>'
  // logical 2.
  Sparse b(m), x(m);
  b.v.len = -1;
  b.val = {9 - 2.0 - 5.0, -1 - 2.0, 3 - 2.0, 0};
  b.v.val = b.val.data();
  ASSERT_EQ(QRXFSolve(model_, &b.v, &x.v), 0);
  std::map<int, double> want_by_var = {{1, 1.0}, {2, 1.0}, {5, 2.0}};
  for (auto [p, v] : x.entries()) EXPECT_NEAR(v, want_by_var[head[p]], 1e-12) << "position " << p;
  EXPECT_EQ(x.v.len, 3);

  // Every basic column maps to its unit vector; every column agrees with the rows of
  // B^-1 [A L]; B^-1 e_r agrees with FSolve of e_r; rows of B^-1 with BSolve of e_i.
  std::vector<std::map<int, double>> cols(n + m);
  for (int j = 0; j < n + m; ++j) {
    Sparse c(m);
    ASSERT_EQ(QRXBinvColj(model_, j, &c.v), 0);
    cols[j] = c.entries();
    Sparse in(m), out(m);
    const std::vector<double> a = column(lp, j);
    in.v.len = 0;
    for (int i = 0; i < m; ++i)
      if (a[i] != 0) {
        in.ind[in.v.len] = i;
        in.val[in.v.len++] = a[i];
      }
    ASSERT_EQ(QRXFSolve(model_, &in.v, &out.v), 0);
    for (auto [p, v] : out.entries()) EXPECT_NEAR(cols[j][p], v, 1e-12);
  }
  for (int p = 0; p < m; ++p) {
    const auto unit = cols[head[p]];
    ASSERT_EQ(unit.size(), 1u) << "basic variable " << head[p];
    EXPECT_NEAR(unit.at(p), 1.0, 1e-12);
    Sparse z(n + m);
    ASSERT_EQ(QRXBinvRowi(model_, p, &z.v), 0);
    const auto row = z.entries();
    for (int j = 0; j < n + m; ++j) {
      const double want = cols[j].count(p) ? cols[j].at(p) : 0.0;
      const double got = row.count(j) ? row.at(j) : 0.0;
      EXPECT_NEAR(got, want, 1e-12) << "position " << p << " variable " << j;
    }
    Sparse e(m), y1(m), y2(m);
    e.v.len = 1;
    e.ind[0] = p;
    e.val[0] = 1.0;
    ASSERT_EQ(QRXBSolve(model_, &e.v, &y1.v), 0);
    ASSERT_EQ(QRXBinvi(model_, p, &y2.v), 0);
    EXPECT_EQ(y1.entries().size(), y2.entries().size());
    // y' B = e_p': y' times every basic column is the unit entry.
    const auto y = y2.entries();
    for (int q = 0; q < m; ++q) {
      const std::vector<double> a = column(lp, head[q]);
      double s = 0;
      for (auto [i, v] : y) s += v * a[i];
      EXPECT_NEAR(s, q == p ? 1.0 : 0.0, 1e-12);
    }
  }
  for (int r = 0; r < m; ++r) {
    Sparse e(m), x1(m), x2(m);
    e.v.len = 1;
    e.ind[0] = r;
    e.val[0] = 1.0;
    ASSERT_EQ(QRXFSolve(model_, &e.v, &x1.v), 0);
    ASSERT_EQ(QRXBinvj(model_, r, &x2.v), 0);
    EXPECT_EQ(x1.entries(), x2.entries());
  }
}

TEST_P(MixedLp, BasisFunctionsCheckTheirArguments) {
  Sparse in(3), out(3);
  struct Case {
    int len;
    bool null_arrays;
    int index;
    int code;
  };
  const Case cases[] = {
      {-2, false, 0, QRX_ERROR_INVALID_ARGUMENT}, {4, false, 0, QRX_ERROR_INVALID_ARGUMENT},
      {1, true, 0, QRX_ERROR_NULL_ARGUMENT},      {1, false, 3, QRX_ERROR_INDEX_OUT_OF_RANGE},
      {1, false, -1, QRX_ERROR_INDEX_OUT_OF_RANGE},
  };
  for (const Case& c : cases) {
    QRXsvec v{c.len, c.null_arrays ? nullptr : in.ind.data(), c.null_arrays ? nullptr : in.val.data()};
    in.ind[0] = c.index;
    in.val[0] = 1.0;
    EXPECT_EQ(QRXFSolve(model_, &v, &out.v), c.code) << "len " << c.len << " index " << c.index;
    EXPECT_EQ(QRXBSolve(model_, &v, &out.v), c.code) << "len " << c.len << " index " << c.index;
  }
  EXPECT_EQ(QRXBinvColj(model_, 7, &out.v), QRX_ERROR_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(QRXBinvj(model_, -1, &out.v), QRX_ERROR_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(QRXBinvi(model_, 3, &out.v), QRX_ERROR_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(QRXBinvRowi(model_, 3, &out.v), QRX_ERROR_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(QRXFSolve(model_, nullptr, &out.v), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(QRXgetBasisHead(model_, nullptr), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(QRXgetBasisHead(nullptr, nullptr), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(QRXBinvj(nullptr, 0, &out.v), QRX_ERROR_DATA_NOT_AVAILABLE);
  // A changed model (status LOADED) has no basis to answer for, work area or not.
  model_->Status = kStatusLoaded;
  EXPECT_EQ(QRXBinvj(model_, 0, &out.v), QRX_ERROR_DATA_NOT_AVAILABLE);
  int head[3];
  EXPECT_EQ(QRXgetBasisHead(model_, head), QRX_ERROR_DATA_NOT_AVAILABLE);
  double x = 0;
  EXPECT_EQ(QRXgetdblattrelement(model_, "X", 0, &x), QRX_ERROR_DATA_NOT_AVAILABLE);
}

TEST_P(MixedLp, DenseResultsDropTinyValues) {
  // B^-1 e_0 has entries 1 (y) and 1 (the '>' logical) and an exact 0 for z, which a
  // dense result leaves out.
  Sparse b(3), x(3);
  b.v.len = -1;
  b.val = {1.0, 0.0, 0.0, 0.0};
  ASSERT_EQ(QRXFSolve(model_, &b.v, &x.v), 0);
  EXPECT_EQ(x.v.len, 2);
  for (int k = 0; k < x.v.len; ++k) EXPECT_GT(std::fabs(x.val[k]), 1e-13);
}

INSTANTIATE_TEST_SUITE_P(Scaling, MixedLp, ::testing::Values(-1, 0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == -1 ? std::string("automatic") : "method" + std::to_string(i.param);
                         });

}  // namespace
