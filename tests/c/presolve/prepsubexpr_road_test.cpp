// The sparsifying passes inside the main presolve: a MIP whose 60 rows repeat one
// 30-term expression (up to a factor) loses most of its nonzeros with PreSparsify on,
// and the search reaches the same optimum either way.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mip_enum.h"
#include "model/model.h"
#include "presolve/mipprep.h"
#include "quorix_c.h"

namespace {

constexpr int kTerms = 30, kRows = 60, kOthers = 10;

// x_j in [0, 2] continuous with costs -(1 + j / 10); rows i: f_i sum v_j x_j + z_a + 4 z_b
// + 4 z_c <= 40 f_i with f_i = 1 + i % 7, v_j = 1 + j / 20 and ten integers z in [0, 3]
// of costs -1 - k / 10, three per row (a, b, c = i, i + 3, i + 7 modulo 10); one row
// sum v_j x_j <= 40 holds the expression alone; pairs x_j + x_{j+1} <= 3 tell the x
// columns apart.
int build(QRXenv* env, QRXmodel** model) {
  const int n = kTerms + kOthers;
  std::vector<double> c(n), lb(n, 0.0), ub(n);
  std::vector<char> vt(n);
  for (int j = 0; j < kTerms; ++j) c[j] = -(1 + j / 10.0), ub[j] = 2, vt[j] = 'C';
  for (int k = 0; k < kOthers; ++k) c[kTerms + k] = -1 - k / 10.0, ub[kTerms + k] = 3, vt[kTerms + k] = 'I';
  if (int rc = QRXnewmodel(env, model, "subexpr", n, c.data(), lb.data(), ub.data(), vt.data(), nullptr); rc != 0)
    return rc;
  std::vector<int> ind;
  std::vector<double> val;
  for (int i = 0; i <= kRows; ++i) {
    const double f = i < kRows ? 1 + i % 7 : 1;
    ind.clear(), val.clear();
    for (int j = 0; j < kTerms; ++j) ind.push_back(j), val.push_back(f * (1 + j / 20.0));
    if (i < kRows)
      for (int t : {0, 3, 7}) ind.push_back(kTerms + (i + t) % kOthers), val.push_back(1 + t % 4);
    if (int rc = QRXaddconstr(*model, static_cast<int>(ind.size()), ind.data(), val.data(), '<', 40 * f, nullptr);
        rc != 0)
      return rc;
  }
  for (int j = 0; j + 1 < kTerms; ++j) {
    int pair[] = {j, j + 1};
    double one[] = {1, 1};
    if (int rc = QRXaddconstr(*model, 2, pair, one, '<', 3, nullptr); rc != 0) return rc;
  }
  return QRXupdatemodel(*model);
}

struct Outcome {
  long nonzeros = -1;
  double obj = NAN;
};

Outcome run(int sparsify) {
  Outcome r;
  QRXenv* env = nullptr;
  EXPECT_EQ(QRXemptyenv(&env), 0);
  QRXsetintparam(env, "LogToConsole", 0);
  EXPECT_EQ(QRXstartenv(env), 0);
  QRXmodel* model = nullptr;
  EXPECT_EQ(build(env, &model), 0);
  EXPECT_EQ(QRXsetintparam(QRXgetenv(model), "PreSparsify", sparsify), 0);
  int status = -1;
  EXPECT_EQ(mipprep_presolve(model, 0, nullptr, nullptr, &status), 0);
  if (model->Presolved) {
    const mipenum::Plain p = mipenum::plain(model->Presolved);
    r.nonzeros = 0;
    for (const auto& row : p.rows) r.nonzeros += static_cast<long>(row.size());
  }
  QRXfreemodel(model);
  model = nullptr;
  EXPECT_EQ(build(env, &model), 0);
  EXPECT_EQ(QRXsetintparam(QRXgetenv(model), "PreSparsify", sparsify), 0);
  EXPECT_EQ(QRXoptimize(model), 0);
  EXPECT_EQ(QRXgetintattr(model, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  QRXgetdblattr(model, "ObjVal", &r.obj);
  QRXfreemodel(model);
  QRXfreeenv(env);
  return r;
}

TEST(SparsifyRoad, RepeatedExpressionHalvesTheNonzeros) {
  const Outcome off = run(0), on = run(-1);
  ASSERT_GT(off.nonzeros, 0);
  ASSERT_GE(on.nonzeros, 0);
  EXPECT_LE(2 * on.nonzeros, off.nonzeros) << on.nonzeros << " against " << off.nonzeros;
  EXPECT_NEAR(on.obj, off.obj, 1e-6 * (1 + std::fabs(off.obj)));
}

}  // namespace
