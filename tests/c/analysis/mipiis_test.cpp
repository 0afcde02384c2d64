// The Farkas proof row: infeasible LPs solved by the dual simplex give a row worked out
// by hand (the combination of their rows, unit norm, violated by the bounds); the
// outcomes without a proof (no rounds, crossing bounds, a feasible model, a row too
// short to normalise) clear the outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/mipiis.h"
#include "model/model.h"
#include "quiet_env.h"
#include "quorix_c.h"

namespace {

struct ProofCase {
  const char* name;
  std::vector<double> lb, ub;
  std::vector<std::vector<double>> rows;
  std::string sense;
  std::vector<double> rhs;
  int status;
  std::vector<double> coef;  // before scaling to unit norm
  double proof_rhs;
};

// Solved unscaled and scaled: the row is in the caller's terms either way.
class FarkasProof : public ::testing::TestWithParam<ProofCase> {
 protected:
  void check(int scaling);
};

TEST_P(FarkasProof, RowOfTheCertificate) {
  for (const int scaling : {0, 2}) check(scaling);
}

void FarkasProof::check(int scaling) {
  const ProofCase& c = GetParam();
  testenv::QuietEnv e;
  const int n = static_cast<int>(c.lb.size());
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(e.env, &m, "f", n, nullptr, const_cast<double*>(c.lb.data()), const_cast<double*>(c.ub.data()),
                        nullptr, nullptr),
            0);
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    std::vector<int> ind;
    std::vector<double> val;
    for (int j = 0; j < n; ++j)
      if (c.rows[i][static_cast<std::size_t>(j)] != 0) ind.push_back(j), val.push_back(c.rows[i][static_cast<std::size_t>(j)]);
    ASSERT_EQ(QRXaddconstr(m, static_cast<int>(ind.size()), ind.data(), val.data(), c.sense[i], c.rhs[i], nullptr), 0);
  }
  QRXenv* me = QRXgetenv(m);
  ASSERT_EQ(QRXsetintparam(me, "Method", 1), 0);
  ASSERT_EQ(QRXsetintparam(me, "Presolve", 0), 0);
  ASSERT_EQ(QRXsetintparam(me, "ScaleFlag", scaling), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  auto* sm = reinterpret_cast<SolverModel*>(m);
  std::vector<double> coef(static_cast<std::size_t>(n), 7.0);
  double rhs = 7, violation = 7;
  int status = -1;
  ASSERT_EQ(iis_farkas_proof(sm, 0, 1e-10, coef.data(), &rhs, &violation, &status, nullptr), 0);
  EXPECT_EQ(status, kProofUnusable);
  EXPECT_EQ(rhs, 0);
  EXPECT_EQ(violation, 0);
  for (const double v : coef) EXPECT_EQ(v, 0);
  ASSERT_EQ(iis_farkas_proof(sm, 2, 1e-10, coef.data(), &rhs, &violation, &status, nullptr), 0);
  EXPECT_EQ(status, c.status) << c.name << " ScaleFlag " << scaling;
  if (c.status == kProofMade) {
    double norm = 0, act = 0;
    for (const double v : c.coef) norm += v * v;
    norm = std::sqrt(norm);
    for (int j = 0; j < n; ++j) {
      const double want = c.coef[static_cast<std::size_t>(j)] / norm;
      EXPECT_NEAR(coef[static_cast<std::size_t>(j)], want, 1e-9) << j;
      act += want * (want > 0 ? c.lb[static_cast<std::size_t>(j)] : c.ub[static_cast<std::size_t>(j)]);
    }
    EXPECT_NEAR(rhs, c.proof_rhs / norm, 1e-9);
    EXPECT_NEAR(violation, act - rhs, 1e-9);
    EXPECT_GT(violation, 0);
  } else {
    EXPECT_EQ(rhs, 0);
    for (const double v : coef) EXPECT_EQ(v, 0);
  }
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(
    Lps, FarkasProof,
    ::testing::Values(
        // x + y >= 3 over [0, 1]^2: -x - y <= -3, violated by 1 at the bounds.
        ProofCase{"single_row", {0, 0}, {1, 1}, {{1, 1}}, ">", {3}, kProofMade, {-1, -1}, -3},
        // x - y <= -2 and x + y <= 1 over [0, 5]^2: neither alone is infeasible; their
        // sum 2x <= -1 meets x >= 0 nowhere (no other combination proves it).
        ProofCase{"two_rows", {0, 0}, {5, 5}, {{1, -1}, {1, 1}}, "<<", {-2, 1}, kProofMade, {2, 0}, -1},
        // An equation: x + 2y = 10 over [0, 2]^2 reaches at most 6.
        ProofCase{"equation", {0, 0}, {2, 2}, {{1, 2}}, "=", {10}, kProofMade, {-1, -2}, -10},
        // Coefficients of very different size, which scaling changes: 100 x + 0.01 y >= 300.
        ProofCase{"wide_range", {0, 0}, {1, 1}, {{100, 0.01}}, ">", {300}, kProofMade, {-100, -0.01}, -300},
        // Feasible: no proof.
        ProofCase{"feasible", {0, 0}, {5, 5}, {{1, 1}}, "<", {3}, kProofNotInfeasible, {}, 0},
        // Crossing bounds of one column decide it: no row.
        ProofCase{"crossing", {3, 0}, {1, 5}, {{1, 1}}, "<", {10}, kProofUnusable, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FarkasNormalize, ShortRowsAreNoProof) {
  double coef[2] = {0.005, -0.005}, rhs = -1, violation = 0, lb[2] = {0, 0}, ub[2] = {1, 1};
  int status = -1;
  iis_normalize_proof(2, coef, &rhs, lb, ub, &violation, &status, nullptr);
  EXPECT_EQ(status, kProofShort);
  double big[2] = {3, 4};
  rhs = -5;
  iis_normalize_proof(2, big, &rhs, lb, ub, &violation, &status, nullptr);
  EXPECT_EQ(status, kProofMade);
  EXPECT_NEAR(big[0], 0.6, 1e-15);
  EXPECT_NEAR(rhs, -1, 1e-15);
  EXPECT_NEAR(violation, 1, 1e-15);  // 0 at the bounds against -1
}

}  // namespace
