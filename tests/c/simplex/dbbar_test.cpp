// Dual pricing kernels: the dual steepest-edge update reproduces the exact weights of
// the new basis.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "simplex/dbbar.h"
#include "solve_support.h"

using solvetest::DenseLu;

namespace {

// A diagonally dominant random m x m matrix, column-major.
template <class Real>
std::vector<Real> random_basis(int m, std::mt19937& g) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<Real> a(static_cast<std::size_t>(m) * m);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i) a[static_cast<std::size_t>(j) * m + i] = Real(i == j ? 3.0 + u(g) : (g() % 3 ? 0 : u(g)));
  return a;
}

// ||e_i' B^-1||^2 for every row i.
template <class Real>
std::vector<Real> exact_weights(const std::vector<Real>& b, int m) {
  DenseLu<Real> lu(b, m);
  std::vector<Real> w(m);
  for (int i = 0; i < m; ++i) {
    std::vector<Real> e(m, Real(0));
    e[i] = 1;
    const std::vector<Real> rho = lu.solve(e, true);
    Real s = 0;
    for (Real v : rho) s += v * v;
    w[i] = s;
  }
  return w;
}

template <class Real>
class DseUpdate : public ::testing::Test {};
using Types = ::testing::Types<double, Quad>;
TYPED_TEST_SUITE(DseUpdate, Types);

TYPED_TEST(DseUpdate, ReproducesTheExactWeightsOfTheNewBasis) {
  using Real = TypeParam;
  // The pivot and the norm of rho travel as doubles (work-area fields) in both builds.
  const double tol = 1e-10;
  std::mt19937 g(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int rep = 0; rep < 20; ++rep) {
    const int m = 3 + rep % 9;
    std::vector<Real> b = random_basis<Real>(m, g);
    std::vector<Real> weights = exact_weights(b, m);
    DenseLu<Real> lu(b, m);
    std::vector<Real> a(m);
    for (int i = 0; i < m; ++i) a[i] = Real(u(g));
    const std::vector<Real> alpha = lu.solve(a, false);
    int r = 0;
    for (int i = 1; i < m; ++i)
      if (lutest::rabs(alpha[i]) > lutest::rabs(alpha[r])) r = i;
    std::vector<Real> er(m, Real(0));
    er[r] = 1;
    const std::vector<Real> rho = lu.solve(er, true);
    const std::vector<Real> tau = lu.solve(rho, false);
    Real rho2 = 0;
    for (Real v : rho) rho2 += v * v;
    // The entering column without its pivot entry, with tau aligned to it.
    solvetest::Vec<Real> col(m);
    std::vector<Real> tauAligned;
    std::vector<std::pair<int, Real>> entries;
    for (int i = 0; i < m; ++i)
      if (i != r && alpha[i] != Real(0)) {
        entries.push_back({i, alpha[i]});
        tauAligned.push_back(tau[i]);
      }
    col.set_sparse(entries);
    dbbar_update_dse_weights<Real>(r, col.v, tauAligned.data(), weights.data(), static_cast<double>(alpha[r]),
                                   static_cast<double>(rho2));
    // The exact weights of the basis with column r replaced by a.
    for (int i = 0; i < m; ++i) b[static_cast<std::size_t>(r) * m + i] = a[i];
    const std::vector<Real> want = exact_weights(b, m);
    for (int i = 0; i < m; ++i)
      EXPECT_LE(static_cast<double>(lutest::rabs(weights[i] - want[i])), tol * static_cast<double>(1 + want[i]))
          << "rep " << rep << " row " << i;
  }
}

}  // namespace
