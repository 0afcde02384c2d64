// Start bases from the dependent-line factorization: all-slack candidates give the
// slack basis, a copied candidate gives way to a slack, and a dense remainder goes
// through the dense tail, pivoting every independent candidate it holds.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lp/crossover.h"
#include "lp/lp_support.h"
#include "presolve/dependrow.h"

namespace {

class StartBasis : public lptest::LpTest {
 protected:
  // Factors the candidates; returns the basic variables.
  std::vector<int> basis(const lptest::Lp& lp, std::vector<int> cand) {
    load(lp);
    EXPECT_EQ(lpini_build_work(model_, -1, nullptr), 0);
    SimplexWork& w = *model_->Simplex;
    const int total = w.Cols + w.Rows;
    for (int v = 0; v < total; ++v) w.VarStatus[v] = -1;
    CrossoverBasisRequest req{model_->Data, &w, static_cast<int>(cand.size()), cand.data(), 0, 0};
    EXPECT_EQ(dependrow_lu(nullptr, &req, model_->Env, nullptr, kDepRowStartBasis, nullptr, 1.0), 0);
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

}  // namespace
