// Start bases from the dependent-line factorization: all-slack candidates give the
// slack basis, a copied candidate gives way to a slack, a dense remainder goes
// through the dense tail, and a sparse one through the Markowitz phase or the ordered
// phase, both pivoting as many candidates as the candidate matrix has rank.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "lp/crossover.h"
#include "lp/lp_support.h"
#include "presolve/dependrow.h"
#include "quorix_c.h"
#include "simplex/lufac.h"
#include "simplex/lpini.h"

namespace {

class StartBasis : public lptest::LpTest {
 protected:
  // Factors the candidates; returns the basic variables.
  // strategy: the request's LU strategy, which the call may reset (*strategy_after).
  std::vector<int> basis(const lptest::Lp& lp, std::vector<int> cand, int strategy = 0,
                         int* strategy_after = nullptr) {
    load(lp);
    EXPECT_EQ(lpini_build_work(model_, -1, nullptr), 0);
    SimplexWork& w = *work_model_simplex(model_);
    w.PivotTol = 1e-7;
    const int total = w.Cols + w.Rows;
    for (int v = 0; v < total; ++v) w.VarStatus[v] = -1;
    CrossoverBasisRequest req{model_->Data, &w, static_cast<int>(cand.size()), cand.data(), 0, strategy};
    EXPECT_EQ(dependrow_lu(nullptr, &req, model_->Env, nullptr, kDepRowStartBasis, nullptr, 1.0), 0);
    if (strategy_after) *strategy_after = req.mode;
    std::vector<int> basic;
    for (int v = 0; v < total; ++v)
      if (w.VarStatus[v] >= 0) basic.push_back(v);
    EXPECT_EQ(static_cast<int>(basic.size()), w.Rows);
    return basic;
  }
};

lptest::Lp dense_lp(int m, int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(1.0, 2.0);
  lptest::Lp lp;
  lp.obj.assign(n, 1);
  lp.lb.assign(n, 0);
  lp.ub.assign(n, 1);
  lp.rows.assign(m, std::vector<double>(n));
  for (auto& r : lp.rows)
    for (double& v : r) v = dist(gen);
  lp.senses.assign(m, '<');
  lp.rhs.assign(m, 1);
  return lp;
}

TEST_F(StartBasis, AllSlackCandidatesGiveTheSlackBasis) {
  const lptest::Lp lp = dense_lp(4, 3, 1);
  const std::vector<int> basic = basis(lp, {3, 4, 5, 6});
  EXPECT_EQ(basic, (std::vector<int>{3, 4, 5, 6}));
}

TEST_F(StartBasis, ACopiedCandidateGivesWayToASlack) {
  // Column 1 equals column 0: of the two one is basic, and a slack takes the free row.
  lptest::Lp lp;
  lp.obj = {1, 1, 1};
  lp.lb = {0, 0, 0};
  lp.ub = {1, 1, 1};
  lp.rows = {{1, 1, 0}, {2, 2, 1}, {0, 0, 3}};
  lp.senses = {'<', '<', '<'};
  lp.rhs = {1, 1, 1};
  const std::vector<int> basic = basis(lp, {0, 1, 2});
  int structural = 0;
  for (int v : basic) structural += v < 3;
  EXPECT_EQ(structural, 2);
}

TEST_F(StartBasis, ADenseRemainderPivotsEveryIndependentCandidate) {
  // 60 dense rows against 60 dense columns and a copy of column 0: above 50 lines the
  // dense tail takes over; the copy is the one dependent candidate.
  lptest::Lp lp = dense_lp(60, 61, 5);
  for (auto& r : lp.rows) r[60] = r[0];
  std::vector<int> cand(61);
  for (int j = 0; j < 61; ++j) cand[j] = j;
  const std::vector<int> basic = basis(lp, cand);
  int structural = 0;
  for (int v : basic) structural += v < 61;
  EXPECT_EQ(structural, 60);
}

// Rank of the columns `cols` of A (logicals n + i as unit columns), by dense
// elimination with partial pivoting.
int dense_rank(const lptest::Lp& lp, const std::vector<int>& cols) {
  const int m = static_cast<int>(lp.rows.size()), n = static_cast<int>(lp.obj.size());
  const int k = static_cast<int>(cols.size());
  std::vector<std::vector<double>> a(m, std::vector<double>(k));
  for (int i = 0; i < m; ++i)
    for (int t = 0; t < k; ++t) a[i][t] = cols[t] < n ? lp.rows[i][cols[t]] : (cols[t] - n == i ? 1.0 : 0.0);
  int rank = 0;
  for (int t = 0; t < k && rank < m; ++t) {
    int best = rank;
    for (int i = rank; i < m; ++i)
      if (std::fabs(a[i][t]) > std::fabs(a[best][t])) best = i;
    if (std::fabs(a[best][t]) < 1e-9) continue;
    std::swap(a[best], a[rank]);
    for (int i = rank + 1; i < m; ++i) {
      const double f = a[i][t] / a[rank][t];
      for (int q = t; q < k; ++q) a[i][q] -= f * a[rank][q];
    }
    ++rank;
  }
  return rank;
}

// A sparse matrix with no singletons: column j meets rows j and j + 1 (mod m) and
// `extra` random rows, values +-1..3; every `every`-th column is the exact sum of the
// two before it, so the rank is known to fall short of the column count.
lptest::Lp cyclic_lp(int m, int n, int extra, int every, unsigned seed) {
  std::mt19937 gen(seed);
  lptest::Lp lp;
  lp.obj.assign(n, 1);
  lp.lb.assign(n, 0);
  lp.ub.assign(n, 1);
  lp.rows.assign(m, std::vector<double>(n));
  auto value = [&] { return static_cast<double>(1 + gen() % 3) * (gen() % 2 ? 1 : -1); };
  for (int j = 0; j < n; ++j) {
    if (every > 0 && j >= 2 && j % every == 0) {
      for (int i = 0; i < m; ++i) lp.rows[i][j] = lp.rows[i][j - 1] + lp.rows[i][j - 2];
      continue;
    }
    lp.rows[j % m][j] = value();
    lp.rows[(j + 1) % m][j] = value();
    for (int t = 0; t < extra; ++t) lp.rows[gen() % m][j] = value();
  }
  lp.senses.assign(m, '<');
  lp.rhs.assign(m, 1);
  return lp;
}

struct SparseCase {
  const char* name;
  int m, n, strategy;
};

class StartBasisSparse : public StartBasis, public ::testing::WithParamInterface<SparseCase> {};

// Both phases pivot as many candidates as the matrix has rank, and the basis they
// install is nonsingular; the ordered phase processes the candidates when rows are at
// least as many and the rows otherwise, and accumulates dense below 100 lines.
TEST_P(StartBasisSparse, PivotsTheRankOfTheCandidatesIntoANonsingularBasis) {
  const SparseCase c = GetParam();
  const lptest::Lp lp = cyclic_lp(c.m, c.n, 1, 7, 11);
  std::vector<int> cand(c.n);
  for (int j = 0; j < c.n; ++j) cand[j] = j;
  int after = -2;
  const std::vector<int> basic = basis(lp, cand, c.strategy, &after);
  int structural = 0;
  for (int v : basic) structural += v < c.n;
  EXPECT_EQ(structural, dense_rank(lp, cand));
  EXPECT_EQ(dense_rank(lp, basic), c.m);
  // The strategy is reset only by a Markowitz phase that ends normally.
  EXPECT_EQ(after, c.strategy == 0 ? 0 : c.strategy);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartBasisSparse,
    ::testing::Values(SparseCase{"markowitz_tall", 60, 50, 0}, SparseCase{"ordered_tall_dense", 60, 50, 1},
                      SparseCase{"ordered_wide_dense", 60, 80, 1}, SparseCase{"markowitz_wide", 150, 180, 0},
                      SparseCase{"ordered_tall_sparse", 150, 130, 1}, SparseCase{"ordered_wide_sparse", 150, 180, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartBasis, AutomaticStrategyOrdersOnlyALargeSparseRemainder) {
  struct Case {
    int lines;
    int strategy_after;  // 0: the Markowitz phase ran; -1: the ordered phase
  };
  for (const Case c : {Case{200, 0}, Case{1100, -1}}) {
    const lptest::Lp lp = cyclic_lp(c.lines, c.lines, 1, 0, 3);
    std::vector<int> cand(c.lines);
    for (int j = 0; j < c.lines; ++j) cand[j] = j;
    int after = -2;
    const std::vector<int> basic = basis(lp, cand, -1, &after);
    EXPECT_EQ(after, c.strategy_after) << c.lines;
    EXPECT_EQ(static_cast<int>(basic.size()), c.lines);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

TEST_F(StartBasis, OrderedPhaseLeavesALongRowToItsSlack) {
  // Row 0 meets all 100 candidates, more than max(16, 10 sqrt(60)): it leaves the
  // nucleus and its slack is basic.
  lptest::Lp lp = cyclic_lp(60, 100, 0, 0, 9);
  for (int j = 0; j < 100; ++j) lp.rows[0][j] = 1 + j % 3;
  std::vector<int> cand(100);
  for (int j = 0; j < 100; ++j) cand[j] = j;
  const std::vector<int> basic = basis(lp, cand, 1);
  EXPECT_NE(std::find(basic.begin(), basic.end(), 100), basic.end());
  EXPECT_EQ(dense_rank(lp, basic), 60);
}

// The dual simplex's crash on free columns that come in identical pairs: the crashed
// basis goes through the start-basis LU's independence check, and the dual finishes
// from what it installed at the optimum found without a crash.
TEST_F(StartBasis, ACrashWithTwinColumnsReachesTheUncrashedOptimum) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> U(0, 1);
  const int m = 60, n = 120;
  const double inf = QRX_INFINITY;
  lptest::Lp lp;
  std::vector<double> x0(n);
  for (int j = 0; j < n; ++j) {
    const bool free = j % 6 != 0;
    x0[j] = free ? 4 * U(gen) - 2 : 2 * U(gen);
    lp.obj.push_back(free ? 0.0 : std::round(10 * U(gen) - 5));
    lp.lb.push_back(free ? -inf : 0);
    lp.ub.push_back(free ? inf : 2);
  }
  lp.rows.assign(m, std::vector<double>(n));
  for (int i = 0; i < m; ++i)
    for (int t = 0; t < 4; ++t) lp.rows[i][gen() % n] = (U(gen) < 0.5 ? -1 : 1) * (0.5 + U(gen));
  for (auto& r : lp.rows)
    for (int j = 1; j + 1 < n; j += 6) r[j + 1] = r[j];
  for (int i = 0; i < m; ++i) {
    double act = 0;
    for (int j = 0; j < n; ++j) act += lp.rows[i][j] * x0[j];
    lp.senses.push_back(i % 4 == 0 ? '<' : '=');
    lp.rhs.push_back(i % 4 == 0 ? act + 1 : act);
  }
  double obj[2] = {0, 0};
  for (int crash : {0, -1}) {
    load(lp);
    QRXsetintparam(QRXgetenv(model_), "Presolve", 0);
    QRXsetintparam(QRXgetenv(model_), "Method", 1);
    QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_SIMPLEXCRASH", crash);
    ASSERT_EQ(QRXoptimize(model_), 0);
    int status = 0;
    QRXgetintattr(model_, "Status", &status);
    ASSERT_EQ(status, QRX_OPTIMAL) << crash;
    QRXgetdblattr(model_, "ObjVal", &obj[crash == 0]);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
  EXPECT_NEAR(obj[0], obj[1], 1e-8 * (1 + std::fabs(obj[1])));
}

// The optimal basis of every netlib model of tests/data, handed over as candidates: the
// Markowitz phase and the ordered phase both keep every one of them (the basis is
// nonsingular), and the simplex LU factors what they installed with no dependent column.
class StartBasisNetlib : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override {
    if (model_) QRXfreemodel(model_);
    QRXfreeenv(env_);
  }
  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
};

TEST_P(StartBasisNetlib, TheOptimalBasisIsKeptWholeAndFactorsCleanly) {
  const std::string path = std::string(QRX_TEST_DATA_DIR) + "/netlib/" + GetParam() + ".mps.gz";
  ASSERT_EQ(QRXreadmodel(env_, path.c_str(), &model_), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Presolve", 0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  int n = 0, m = 0;
  ASSERT_EQ(QRXgetintattr(model_, "NumVars", &n), 0);
  ASSERT_EQ(QRXgetintattr(model_, "NumConstrs", &m), 0);
  std::vector<int> vb(n), cb(m);
  ASSERT_EQ(QRXgetintattrarray(model_, "VBasis", 0, n, vb.data()), 0);
  ASSERT_EQ(QRXgetintattrarray(model_, "CBasis", 0, m, cb.data()), 0);
  for (int strategy : {0, 1}) {
    ASSERT_EQ(lpini_build_work(model_, -1, nullptr), 0);
    SimplexWork& w = *work_model_simplex(model_);
    std::vector<int> cand;
    for (int j = 0; j < n; ++j)
      if (vb[j] == 0) cand.push_back(j);
    for (int i = 0; i < m; ++i)
      if (cb[i] == 0) cand.push_back(n + i);
    ASSERT_EQ(static_cast<int>(cand.size()), m);
    for (int v = 0; v < n + m; ++v) w.VarStatus[v] = -1;
    w.PivotTol = 1e-7;
    CrossoverBasisRequest req{model_->Data, &w, m, cand.data(), 0, strategy};
    ASSERT_EQ(dependrow_lu(nullptr, &req, model_->Env, nullptr, kDepRowStartBasis, nullptr, 1.0), 0);
    int kept = 0;
    for (int v : cand) kept += w.VarStatus[v] >= 0;
    EXPECT_EQ(kept, m) << "strategy " << strategy;
    BasisFactor<double>& f = *w.Factor;
    int r;
    for (;;) {
      f.Arena.Used = 0;
      f.SpaceRequest = f.SpaceSize - 1;
      f.SpaceUsed = 0;
      r = lufac_factor<double>(w, f, nullptr);
      if (r != -1) break;
      ASSERT_EQ(lufac_grow_space<double>(w, f), 0);
    }
    EXPECT_EQ(r, 0) << "strategy " << strategy;
  }
}

INSTANTIATE_TEST_SUITE_P(Netlib, StartBasisNetlib,
                         ::testing::Values("afiro", "kb2", "recipe", "bore3d", "e226", "degen2", "boeing1",
                                           "pilot4", "25fv47"));

}  // namespace
