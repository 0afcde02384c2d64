// The tableau row rho'[A I] for other callers, dense and sparse, against the product
// formed column by column.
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

}  // namespace
