// PreCrush 1 promises that a cut over the model's variables can always be carried into
// the presolved model: after the main presolve of every MIPLIB model of tests/data, and
// after the LP presolve of netlib models, each of the model's own rows, taken as a cut,
// crushes, and the crush leaves its dense work vector empty.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "solve/sopt.h"
#include "model/model.h"
#include "presolve/mipprep.h"
#include "presolve/prepadd.h"
#include "presolve/preplog.h"
#include "quorix_c.h"
#include "runtime/timer.h"

namespace {

// Each test loads a compressed MPS model with PreCrush set, copies its rows into sparse lists,
// runs one presolve directly, then crushes the copied rows one by one through the state that
// presolve left on the model. The two parameterized suites differ only in the presolve they call
// and the models they name. The copy has to come before the presolve, so that the rows are those
// of the model as read.
const std::string kData = QRX_TEST_DATA_DIR;

// Owns the environment and the model read into it, and frees the model first. Failures here are
// only recorded, because a constructor cannot use ASSERT, so each test checks m for null before
// going on.
struct Model {
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
  explicit Model(const std::string& path) {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    QRXsetintparam(env, "OutputFlag", 0);
    EXPECT_EQ(QRXstartenv(env), 0);
    EXPECT_EQ(QRXreadmodel(env, path.c_str(), &m), 0);
    QRXsetintparam(QRXgetenv(m), "PreCrush", 1);
  }
  ~Model() {
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
};

// The model's rows as sparse lists over its columns.
struct Rows {
  std::vector<std::vector<int>> cols;
  std::vector<std::vector<double>> coefs;
};

// Transposes the column-wise matrix into rows. Columns are visited in ascending order, so each row
// lists its columns in ascending order too.
Rows rows_of(QRXmodel* m) {
  int n = 0, rows = 0, nz = 0;
  QRXgetintattr(m, "NumVars", &n);
  QRXgetintattr(m, "NumConstrs", &rows);
  // With null arrays this call only yields the nonzero count, which sizes the buffers for the
  // second call.
  QRXgetvars(m, &nz, nullptr, nullptr, nullptr, 0, n);
  std::vector<int> beg(n + 1), ind(nz + 1);
  std::vector<double> val(nz + 1);
  QRXgetvars(m, &nz, beg.data(), ind.data(), val.data(), 0, n);
  // Closes the last column, so that beg[j + 1] is valid for j = n - 1.
  beg[n] = nz;
  Rows r;
  r.cols.resize(rows);
  r.coefs.resize(rows);
  for (int j = 0; j < n; ++j)
    for (int k = beg[j]; k < beg[j + 1]; ++k) {
      r.cols[ind[k]].push_back(j);
      r.coefs[ind[k]].push_back(val[k]);
    }
  return r;
}

// Every row crushes (no 20000); returns the number of rows checked.
int expect_every_row_crushes(SolverModel* model, const Rows& r, const std::string& what) {
  PresolveState* st = preplog_model_presolve(model);
  EXPECT_NE(st, nullptr) << what;
  if (!st) return 0;
  // One vector serves all rows, so an entry left behind by one crush would carry into the next.
  std::vector<double> dense(static_cast<std::size_t>(st->work_cols) + 1, kCrushEmpty);
  std::vector<int> out_cols(static_cast<std::size_t>(st->work_cols) + 1);
  std::vector<double> out_coefs(static_cast<std::size_t>(st->work_cols) + 1);
  int failed = 0;
  for (std::size_t i = 0; i < r.cols.size(); ++i) {
    int count = 0;
    double constant = 0;
    const int rc = prepadd_crush_sparse_row(model->Env, st, static_cast<int>(r.cols[i].size()), r.cols[i].data(),
                                            r.coefs[i].data(), &count, &constant, out_cols.data(), out_coefs.data(),
                                            dense.data());
    // The counter advances only on failures, so at most five rows are reported per model.
    if (rc != 0 && failed++ < 5) ADD_FAILURE() << what << ": row " << i << " does not crush (" << rc << ")";
  }
  for (double v : dense) EXPECT_EQ(v, kCrushEmpty) << what << ": the work vector is left empty";
  return static_cast<int>(r.cols.size());
}

class PreCrushMip : public ::testing::TestWithParam<const char*> {};

TEST_P(PreCrushMip, EveryRowCrushesAfterTheMainPresolve) {
  const std::string name = GetParam();
  Model m(kData + "/miplib/" + name + ".mps.gz");
  ASSERT_NE(m.m, nullptr);
  const Rows r = rows_of(m.m);
  // Starts nonzero, so a presolve that returns 0 without setting the status still fails the check.
  int status = -1;
  ASSERT_EQ(mipprep_presolve(m.m, 0, nullptr, nullptr, &status), 0);
  ASSERT_EQ(status, 0);
  // A count of 0 means no state or no rows, which would otherwise pass without testing anything.
  EXPECT_GT(expect_every_row_crushes(m.m, r, name), 0);
}

INSTANTIATE_TEST_SUITE_P(Miplib, PreCrushMip,
                         ::testing::Values("bell5", "egout", "flugpl", "p0033", "stein27", "vpm2"),
                         [](const auto& info) { return std::string(info.param); });

class PreCrushLp : public ::testing::TestWithParam<const char*> {};

TEST_P(PreCrushLp, EveryRowCrushesAfterTheLpPresolve) {
  const std::string name = GetParam();
  Model m(kData + "/netlib/" + name + ".mps.gz");
  ASSERT_NE(m.m, nullptr);
  const Rows r = rows_of(m.m);
  WorkTimer t;
  timer_init(&t, 1);
  int status = -1;
  ASSERT_EQ(sopt_lp_presolve(m.m, &status, &t), 0);
  ASSERT_EQ(status, 0);
  EXPECT_GT(expect_every_row_crushes(m.m, r, name), 0);
}

INSTANTIATE_TEST_SUITE_P(Netlib, PreCrushLp, ::testing::Values("afiro", "kb2", "recipe", "bore3d", "e226", "degen2"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
