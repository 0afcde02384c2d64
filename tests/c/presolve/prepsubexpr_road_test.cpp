// The sparsifying passes inside a whole solve, read from the "Presolved:" line printed
// before the search: a MIP whose 60 rows repeat one 30-term expression (up to a factor)
// loses most of its nonzeros with PreSparsify on, one whose rows repeat a four-column
// equal-magnitude group loses some with the group pass on; the search reaches the same
// optimum either way.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <utility>
#include <vector>

#include "log_lines.h"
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
  long nonzeros = -1;  // of the presolved model, as the line before the search gives it
  int status = -1;
  double obj = NAN;
};

// One solve with the given integer parameters; reads the "Presolved:" line.
template <class Build>
Outcome solve(Build build, std::initializer_list<std::pair<const char*, int>> params) {
  Outcome r;
  QRXenv* env = nullptr;
  EXPECT_EQ(QRXemptyenv(&env), 0);
  QRXsetintparam(env, "LogToConsole", 0);
  EXPECT_EQ(QRXstartenv(env), 0);
  QRXmodel* model = nullptr;
  EXPECT_EQ(build(env, &model), 0);
  QRXenv* menv = QRXgetenv(model);
  for (const auto& [name, value] : params) EXPECT_EQ(QRXsetintparam(menv, name, value), 0) << name;
  testlog::LogLines log;
  EXPECT_EQ(QRXsetlogcallbackfunc(model, &testlog::LogLines::callback, &log), 0);
  EXPECT_EQ(QRXoptimize(model), 0);
  EXPECT_EQ(QRXgetintattr(model, "Status", &r.status), 0);
  QRXgetdblattr(model, "ObjVal", &r.obj);
  int rows = 0, cols = 0;
  long nz = 0;
  int lines = 0;
  for (const auto& l : log.lines)
    if (std::sscanf(l.c_str(), "Presolved: %d rows, %d columns, %ld nonzeros", &rows, &cols, &nz) == 3)
      r.nonzeros = nz, ++lines;
  EXPECT_EQ(lines, 1);
  QRXfreemodel(model);
  QRXfreeenv(env);
  return r;
}

TEST(SparsifyRoad, RepeatedExpressionHalvesTheNonzeros) {
  const Outcome off = solve(build, {{"PreSparsify", 0}}), on = solve(build, {{"PreSparsify", -1}});
  ASSERT_GT(off.nonzeros, 0);
  ASSERT_GE(on.nonzeros, 0);
  EXPECT_LE(2 * on.nonzeros, off.nonzeros) << on.nonzeros << " against " << off.nonzeros;
  EXPECT_EQ(on.status, QRX_OPTIMAL);
  EXPECT_EQ(off.status, QRX_OPTIMAL);
  EXPECT_NEAR(on.obj, off.obj, 1e-6 * (1 + std::fabs(off.obj)));
}

constexpr int kGroupRows = 24, kFill = 30;

// Integer x0..x3 in [0, 2] carry m_i (x0 - x1 + x2 + x3) in row i (m_i = 2 + i; x1's
// magnitude 1e-12 above it in the odd rows), beside 30 continuous fillers in [0, 1] with
// magnitudes 3 + k / 10 + i / 1000; rows <= 60 + 2 i; pairs x_j + x_{j+1} <= 3 tell the
// x columns apart.
int build_groups(QRXenv* env, QRXmodel** model) {
  const int n = 4 + kFill;
  std::vector<double> c(n), lb(n, 0.0), ub(n);
  std::vector<char> vt(n);
  for (int j = 0; j < 4; ++j) c[j] = -(1 + j / 4.0), ub[j] = 2, vt[j] = 'I';
  for (int k = 0; k < kFill; ++k) c[4 + k] = -(1 + k / 30.0), ub[4 + k] = 1, vt[4 + k] = 'C';
  if (int rc = QRXnewmodel(env, model, "groups", n, c.data(), lb.data(), ub.data(), vt.data(), nullptr); rc != 0)
    return rc;
  std::vector<int> ind;
  std::vector<double> val;
  for (int i = 0; i < kGroupRows; ++i) {
    const double m = 2 + i;
    ind = {0, 1, 2, 3};
    val = {m, -(m + (i % 2 ? 1e-12 : 0.0)), m, m};
    for (int k = 0; k < kFill; ++k) ind.push_back(4 + k), val.push_back(3 + k / 10.0 + i / 1000.0);
    if (int rc = QRXaddconstr(*model, n, ind.data(), val.data(), '<', 60 + 2 * i, nullptr); rc != 0) return rc;
  }
  for (int j = 0; j + 1 < 4; ++j) {
    int pair[] = {j, j + 1};
    double one[] = {1, 1};
    if (int rc = QRXaddconstr(*model, 2, pair, one, '<', 3, nullptr); rc != 0) return rc;
  }
  return QRXupdatemodel(*model);
}

TEST(SparsifyRoad, EqualMagnitudeGroupsKeepTheOptimum) {
  const Outcome off = solve(build_groups, {{"QUOR_PAR_PRESS2MIP", 0}, {"PreSparsify", 0}});
  const Outcome on = solve(build_groups, {{"QUOR_PAR_PRESS2MIP", 1}, {"PreSparsify", 0}});
  ASSERT_EQ(off.status, QRX_OPTIMAL);
  ASSERT_EQ(on.status, QRX_OPTIMAL);
  EXPECT_LT(on.nonzeros, off.nonzeros);
  EXPECT_NEAR(on.obj, off.obj, 1e-6 * (1 + std::fabs(off.obj)));
}

}  // namespace
