// The convexity test of a quadratic objective: a convex Q passes unchanged, an
// indefinite Q fails with 10020 and its text, a Q that is PSD up to a tiny diagonal
// shift gets the shift with a warning, and report mode changes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "barrier/barqp.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/querycb.h"

namespace {

struct QpModel {
  QRXenv* env = nullptr;
  QRXmodel* model = nullptr;
  std::string log;
  static int fn(QRXmodel*, void* cbdata, int where, void* usr) {
    if (where == QRX_CB_MESSAGE) *static_cast<std::string*>(usr) += static_cast<CallbackState*>(cbdata)->msg;
    return 0;
  }
  // Objective 1/2 x'Hx with H = [[a, b], [b, c]] over two free-ish columns.
  QpModel(double a, double b, double c) {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    QRXsetintparam(env, "LogToConsole", 0);
    EXPECT_EQ(QRXstartenv(env), 0);
    double obj[2] = {0, 0}, lb[2] = {-10, -10}, ub[2] = {10, 10};
    EXPECT_EQ(QRXnewmodel(env, &model, "qp", 2, obj, lb, ub, nullptr, nullptr), 0);
    int r[3] = {0, 0, 1}, col[3] = {0, 1, 1};
    double v[3] = {0.5 * a, b, 0.5 * c};  // x'Qx terms of 1/2 x'Hx
    EXPECT_EQ(QRXaddqpterms(model, 3, r, col, v), 0);
    EXPECT_EQ(QRXupdatemodel(model), 0);
    EXPECT_EQ(QRXsetcallbackfunc(model, fn, &log), 0);
  }
  ~QpModel() {
    QRXfreemodel(model);
    QRXfreeenv(env);
  }
  std::string error() { return QRXgetmerrormsg(model); }
  double diag(int j) {
    const ModelData* d = model->Data;
    for (int t = 0; t < d->NumQNZs; ++t)
      if (d->QRow[t] == j && d->QCol[t] == j) return d->QVal[t];
    return 0;
  }
};

TEST(ObjectivePsd, ConvexPassesUnchanged) {
  QpModel q(2, 1, 2);
  int changed = 5;
  EXPECT_EQ(barqp_check_objective_psd(q.model, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &changed, nullptr), 0);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(q.log.find("Warning"), std::string::npos);
}

TEST(ObjectivePsd, IndefiniteFails) {
  QpModel q(1, 2, 1);  // eigenvalues 3 and -1
  EXPECT_EQ(barqp_check_objective_psd(q.model, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), QRX_ERROR_Q_NOT_PSD);
  EXPECT_NE(q.error().find("Objective Q not PSD (diagonal adjustment of"), std::string::npos) << q.error();
  QpModel neg(-1, 0, 1);
  EXPECT_EQ(barqp_check_objective_psd(neg.model, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), QRX_ERROR_Q_NOT_PSD);
  EXPECT_NE(neg.error().find("Objective Q not PSD (negative diagonal entry)"), std::string::npos) << neg.error();
}

TEST(ObjectivePsd, TinyShiftIsApplied) {
  QpModel q(1, 1, 1 - 1e-8);  // second pivot -1e-8
  double largest = 0;
  EXPECT_EQ(barqp_check_objective_psd(q.model, 0, &largest, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);  // report mode
  // The shift is the negative pivot's size in the stored form of Q.
  EXPECT_GT(largest, 1e-9);
  EXPECT_LT(largest, 2e-8);
  const double before = q.diag(0) + q.diag(1);
  int changed = 0;
  EXPECT_EQ(barqp_check_objective_psd(q.model, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &changed, nullptr), 0);
  EXPECT_EQ(changed, 1);
  char line[128];
  std::snprintf(line, sizeof line, "Warning: diagonal adjustment of %.1e performed to make Q PSD\n", largest);
  EXPECT_NE(q.log.find(line), std::string::npos) << q.log;
  EXPECT_NEAR(q.diag(0) + q.diag(1) - before, largest, 1e-12);  // on whichever column the order shifted
  EXPECT_EQ(barqp_check_objective_psd(q.model, 0, &largest, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_LE(largest, 1e-10);
}

}  // namespace
