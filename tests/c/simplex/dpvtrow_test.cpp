// The tableau row rho'[A I] for other callers, dense and sparse, against the product
// formed column by column; the long step's flips when its second choice cuts it short.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dual_support.h"
#include "simplex/dpvtrow.h"

namespace {

TEST(TableauRow, DenseAndSparseFormsAgreeWithTheColumnProducts) {
  dualtest::Env e;
  const dualtest::LpData d = dualtest::random_lp(8, 30, 40, 0.15);
  dualtest::Model md(e.env, d);
  double work = 0;
  ASSERT_EQ(lpini_build_work(md.model, 1, &work), 0);
  SimplexWork& w = *md.w();
  const int n = w.Cols, m = w.Rows;
  std::mt19937 g(4);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int k : {1, 3, m}) {
    std::vector<int> idx;
    std::vector<double> val;
    for (int i = 0; i < m && static_cast<int>(idx.size()) < k; ++i)
      if (k == m || g() % 4 == 0) {
        idx.push_back(i);
        val.push_back(u(g));
      }
    SparseVector<double> rho{static_cast<int>(idx.size()), idx.data(), val.data()};
    // Reference: column by column.
    std::vector<double> want(n + m, 0.0);
    std::vector<double> dense(m, 0.0);
    for (std::size_t t = 0; t < idx.size(); ++t) dense[idx[t]] = val[t];
    for (int j = 0; j < n; ++j)
      for (std::int64_t q = w.ColStart[j]; q < w.ColStart[j] + w.ColLen[j]; ++q) want[j] += dense[w.RowIndex[q]] * w.ColValue[q];
    for (int i = 0; i < m; ++i) want[n + i] = dense[i];
    for (int form : {1, 0}) {
      std::vector<int> oi(n + m + 1);
      std::vector<double> ov(n + m + 1, 0.0);
      SparseVector<double> out{0, oi.data(), ov.data()};
      double ops = -1;
      dpvtrow_tableau_row<double>(form, w, w.RowStart, w.RowLen, w.RowColIndex, w.RowValue, rho, out, 1e-13, &ops);
      std::vector<double> got(n + m, 0.0);
      if (form == 1) {
        EXPECT_LT(out.Count, 0);
        for (int j = 0; j < n + m; ++j) got[j] = ov[j];
      } else {
        for (int t = 0; t < out.Count; ++t) got[oi[t]] += ov[t];
      }
      for (int j = 0; j < n + m; ++j) EXPECT_NEAR(got[j], want[j], 1e-12) << "form " << form << " k " << k << " j " << j;
      EXPECT_GT(ops, 0);
    }
  }
}

// min x1 + x2 + 10 x3 s.t. x1 + x2 + x3 >= 2.5, x1, x2 in [0, 1], x3 in [0, 100]. From
// the slack basis the row leaves (violation 2.5); its breakpoints are x1 and x2 at
// ratio 1 (slope 1 each) and x3 at ratio 10, where the slope turns. Without the second
// choice x1 and x2 flip and x3 enters. The second choice takes x1 (the first of the
// tie), and x2, whose reduced cost reaches zero with that step too, flips with it;
// NonDegenFlip 1 keeps only flips crossed by more than 0.001 R, so x2 stays. Every
// form ends at the optimum x = (1, 1, 0.5), cost 7.
TEST(LongStep, SecondChoiceAndItsFlipList) {
  dualtest::LpData d;
  const int r = d.add_row('>', 2.5);
  const int x1 = d.add_col(1, 0, 1, {{r, 1}});
  const int x2 = d.add_col(1, 0, 1, {{r, 1}});
  const int x3 = d.add_col(10, 0, 100, {{r, 1}});
  struct Case {
    int nonDegenFlip;
    int entering, x2Status;
  };
  for (const Case& k : {Case{0, x3, -2}, Case{-1, x1, -2}, Case{1, x1, -1}}) {
    dualtest::Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "QUOR_PAR_NONDEGENFLIP", k.nonDegenFlip), 0);
    ASSERT_EQ(QRXsetdblparam(e.env, "PerturbValue", 0), 0);
    ASSERT_EQ(QRXsetintparam(e.env, "ScaleFlag", 0), 0);
    {
      dualtest::Model md(e.env, d);
      ASSERT_EQ(QRXsetdblparam(md.env(), "IterationLimit", 1), 0);
      const dualtest::Outcome one = dualtest::run_dual(md);
      ASSERT_EQ(one.rc, 0);
      ASSERT_EQ(one.status, 7) << "NonDegenFlip " << k.nonDegenFlip;
      const SimplexWork& w = *md.w();
      EXPECT_GE(w.VarStatus[k.entering], 0) << "NonDegenFlip " << k.nonDegenFlip;
      EXPECT_EQ(w.VarStatus[x2], k.x2Status) << "NonDegenFlip " << k.nonDegenFlip;
    }
    dualtest::Model md(e.env, d);
    const dualtest::Outcome all = dualtest::run_dual(md, 2);
    ASSERT_EQ(all.rc, 0);
    EXPECT_EQ(all.status, 2);
    EXPECT_NEAR(all.obj, 7.0, 1e-9);
    const dualtest::Check c = dualtest::check_basis(d, *md.w());
    EXPECT_TRUE(c.ok) << c.why;
  }
}

}  // namespace
