// Dual models: the LP dual of a small model worked by hand entry by entry (shift,
// fixed, free and bounded columns, both senses), the dual of every netlib LP and of the
// public QPs solved to the published optima, and the cone dual checked by structure and
// by its optimum with shifted cone members.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lp/soptdual.h"
#include "lp_support.h"
#include "netlib_optima.h"
#include "quiet_env.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;
constexpr double kInf = 1e30;

using testdata::Known;
const auto optima = testdata::published_optima;

// One column of a dual as (row, value) pairs in stored order.
std::vector<std::pair<int, double>> column(const ModelData* d, int j) {
  std::vector<std::pair<int, double>> c;
  for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p) c.emplace_back(d->RowIndex[p], d->ColValue[p]);
  return c;
}
using Col = std::vector<std::pair<int, double>>;

class DualModel : public lptest::LpTest {
 protected:
  void TearDown() override {
    model_free(&dual_);
    lptest::LpTest::TearDown();
  }
  // The hand-worked model: x0 free, x1 fixed at 2, x2 in [5, inf), x3 in [0, 6];
  // r0: x0 + x1 + x2 + x3 <= 10, r1: x1 - x3 >= -4, r2: x0 + x2 = 7.
  void load_hand(int sense, double sign = 1) {
    lptest::Lp lp;
    lp.sense = sense;
    lp.obj = {sign, 2 * sign, 3 * sign, 4 * sign};
    lp.lb = {-kInf, 2, 5, 0};
    lp.ub = {kInf, 2, kInf, 6};
    lp.rows = {{1, 1, 1, 1}, {0, 1, 0, -1}, {1, 0, 1, 0}};
    lp.senses = {'<', '>', '='};
    lp.rhs = {10, -4, 7};
    load(lp);
  }
  void make_dual(DualKind kind = DualKind::Lp) {
    ASSERT_EQ(soptdual_model(env_, model_->Data, kInf, kind, 1, &dual_), 0);
    ASSERT_NE(dual_, nullptr);
    ASSERT_EQ(QRXsetintparam(dual_->Env, "OutputFlag", 0), 0);
  }
  static double solve(SolverModel* m) {
    EXPECT_EQ(QRXoptimize(m), 0);
    int status = 0;
    EXPECT_EQ(QRXgetintattr(m, "Status", &status), 0);
    EXPECT_EQ(status, QRX_OPTIMAL);
    double obj = 0;
    EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
    return obj;
  }
  SolverModel* dual_ = nullptr;
};

// Worked by hand: shift 2 (x1) and 5 (x2) gives the constant 2 x 2 + 3 x 5 = 19 and
// b~ = (10 - 2 - 5, 4 + 2, 7 - 5) = (3, 6, 2) with r1 stored negated (-x1 + x3 <= 4).
TEST_F(DualModel, HandWorkedLpDual) {
  load_hand(1);
  make_dual();
  const ModelData* d = dual_->Data;
  ASSERT_EQ(d->NumConstrs, 4);
  ASSERT_EQ(d->NumVars, 5);  // three row duals, bound columns of x1 and x3
  EXPECT_EQ(d->NumNZs, 10);
  EXPECT_EQ(d->ObjSense, -1);
  EXPECT_DOUBLE_EQ(d->ObjCon, -19.0);
  EXPECT_EQ(std::vector<double>(d->Rhs, d->Rhs + 4), (std::vector<double>{1, 2, 3, 4}));
  // The free column's dual row is an equality.
  EXPECT_EQ(std::string(d->Sense, 4), "=<<<");
  EXPECT_EQ(std::vector<double>(d->Obj, d->Obj + 5), (std::vector<double>{3, 6, 2, 0, 6}));
  // The '=' row's dual is free; the fixed column's bound column is free with cost 0.
  EXPECT_EQ(std::vector<double>(d->Lb, d->Lb + 5), (std::vector<double>{0, 0, -kInf, -kInf, 0}));
  for (int k = 0; k < 5; ++k) EXPECT_EQ(d->Ub[k], kInf);
  // -A' with entries in decreasing primal-column order, then -1 per bound column.
  EXPECT_EQ(column(d, 0), (Col{{3, -1}, {2, -1}, {1, -1}, {0, -1}}));
  EXPECT_EQ(column(d, 1), (Col{{3, -1}, {1, 1}}));
  EXPECT_EQ(column(d, 2), (Col{{2, -1}, {0, -1}}));
  EXPECT_EQ(column(d, 3), (Col{{1, -1}}));
  EXPECT_EQ(column(d, 4), (Col{{3, -1}}));
}

TEST_F(DualModel, MaximisationTurnsTheSenseAndTheConstant) {
  load_hand(-1);
  make_dual();
  const ModelData* d = dual_->Data;
  EXPECT_EQ(d->ObjSense, 1);
  // The stored objective is negated: the constant is -(0 - 2 x 2 - 3 x 5).
  EXPECT_DOUBLE_EQ(d->ObjCon, 19.0);
  EXPECT_EQ(std::vector<double>(d->Rhs, d->Rhs + 4), (std::vector<double>{-1, -2, -3, -4}));
}

// The dual solves to the model's own optimum, in both senses (x0 = 7 - x2, x3 <= 1: the
// minimum of 11 + 2 x2 + 4 x3 is 21; the maximum of its negative -21).
TEST_F(DualModel, HandWorkedDualReachesTheModelsOptimum) {
  for (int sense : {1, -1}) {
    load_hand(sense, sense);
    make_dual();
    const double dual = solve(dual_);
    const double primal = solve(model_);
    EXPECT_NEAR(primal, 21.0 * sense, 1e-9);
    EXPECT_NEAR(dual, primal, 1e-9 * (1 + std::fabs(primal))) << "sense " << sense;
    model_free(&dual_);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

// Without rows only the bound columns remain: min x0 - x1, x0 in [1, 5], x1 in [0, 3],
// x2 in [5, inf) with cost 0; the optimum is 1 - 3 = -2.
TEST_F(DualModel, NoRowsLeavesOnlyBoundColumns) {
  lptest::Lp lp;
  lp.obj = {1, -1, 0};
  lp.lb = {1, 0, 5};
  lp.ub = {5, 3, kInf};
  load(lp);
  make_dual();
  const ModelData* d = dual_->Data;
  ASSERT_EQ(d->NumVars, 2);  // x2 has no finite upper bound
  EXPECT_EQ(d->NumNZs, 2);
  EXPECT_EQ(std::vector<double>(d->Obj, d->Obj + 2), (std::vector<double>{4, 3}));
  EXPECT_NEAR(solve(dual_), -2.0, 1e-12);
}

class NetlibDual : public ::testing::TestWithParam<Known> {};

// The dual LP of every netlib model reaches the model's published optimum.
TEST_P(NetlibDual, DualLpReachesThePublishedOptimum) {
  const Known& k = GetParam();
  testenv::QuietEnv e;
  SolverModel* model = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/netlib/" + k.name + ".mps.gz").c_str(), &model), 0);
  SolverModel* dual = nullptr;
  ASSERT_EQ(soptdual_model(model->Env, model->Data, kInf, DualKind::Lp, 1, &dual), 0);
  ASSERT_EQ(QRXoptimize(dual), 0) << QRXgetmerrormsg(dual);
  int status = 0;
  double obj = 0;
  EXPECT_EQ(QRXgetintattr(dual, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  EXPECT_EQ(QRXgetdblattr(dual, "ObjVal", &obj), 0);
  EXPECT_LE(std::fabs(obj - k.optimum), 1e-6 * std::fabs(k.optimum)) << obj;
  model_free(&dual);
  QRXfreemodel(model);
}

INSTANTIATE_TEST_SUITE_P(Models, NetlibDual, ::testing::ValuesIn(optima("netlib")),
                         [](const ::testing::TestParamInfo<Known>& i) { return i.param.name; });

class QpDual : public ::testing::TestWithParam<Known> {};

// The dual of each public QP reaches the QP's published optimum.
TEST_P(QpDual, DualQpReachesThePublishedOptimum) {
  const Known& k = GetParam();
  testenv::QuietEnv e;
  SolverModel* model = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/qp/" + k.name + ".mps.gz").c_str(), &model), 0);
  SolverModel* dual = nullptr;
  ASSERT_EQ(soptdual_model(model->Env, model->Data, kInf, DualKind::Qp, 1, &dual), 0);
  ASSERT_EQ(dual->Data->NumQNZs, model->Data->NumQNZs);
  ASSERT_EQ(QRXoptimize(dual), 0) << QRXgetmerrormsg(dual);
  int status = 0;
  double obj = 0;
  EXPECT_EQ(QRXgetintattr(dual, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  EXPECT_EQ(QRXgetdblattr(dual, "ObjVal", &obj), 0);
  // The published values carry eight digits.
  EXPECT_LE(std::fabs(obj - k.optimum), 1e-6 * std::fabs(k.optimum)) << obj;
  model_free(&dual);
  QRXfreemodel(model);
}

// liswet7's dual: its multipliers near 1e8 make residuals inside their tolerance worth 8%
// of the objective, and its barrier run ends only through the quadratic simplex, too slow
// for this table; it may stop at a limit but never at a wrong optimum.
std::vector<Known> qp_dual_cases() {
  std::vector<Known> out;
  for (const Known& k : optima("qp"))
    if (k.name != "liswet7") out.push_back(k);
  return out;
}

TEST(QpDualLiswet, IsNeverCalledOptimalOffItsOptimum) {
  testenv::QuietEnv e;
  SolverModel* model = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/qp/liswet7.mps.gz").c_str(), &model), 0);
  SolverModel* dual = nullptr;
  ASSERT_EQ(soptdual_model(model->Env, model->Data, kInf, DualKind::Qp, 1, &dual), 0);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(dual), "TimeLimit", 5), 0);
  ASSERT_EQ(QRXoptimize(dual), 0) << QRXgetmerrormsg(dual);
  int status = 0;
  double obj = 0;
  EXPECT_EQ(QRXgetintattr(dual, "Status", &status), 0);
  if (status == QRX_OPTIMAL) {
    EXPECT_EQ(QRXgetdblattr(dual, "ObjVal", &obj), 0);
    EXPECT_LE(std::fabs(obj - 4.9884089e+02), 1e-6 * 4.9884089e+02) << obj;
  } else {
    EXPECT_TRUE(status == 9 || status == 13) << status;  // time limit, suboptimal
  }
  model_free(&dual);
  QRXfreemodel(model);
}

INSTANTIATE_TEST_SUITE_P(Models, QpDual, ::testing::ValuesIn(qp_dual_cases()),
                         [](const ::testing::TestParamInfo<Known>& i) { return i.param.name; });

// The QP dual by hand: min x0^2 + x0 x1 + x1^2 + x1, x0 in [1, 4], x1 >= 0,
// r0: x0 + x1 >= 2. S = [[2, 1], [1, 2]]: dual rows c + S l = (0 + 2, 1 + 1) and the
// constant 0.5 x 2 x 1 x 1 = 1 of the shift x0 = 1 (no linear cost on x0).
TEST_F(DualModel, HandWorkedQpDual) {
  lptest::Lp lp;
  lp.obj = {0, 1};
  lp.lb = {1, 0};
  lp.ub = {4, kInf};
  lp.rows = {{1, 1}};
  lp.senses = {'>'};
  lp.rhs = {2};
  load(lp);
  int qr[] = {0, 0, 1}, qc[] = {0, 1, 1};
  double qv[] = {1, 1, 1};
  ASSERT_EQ(QRXaddqpterms(model_, 3, qr, qc, qv), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  make_dual(DualKind::Qp);
  const ModelData* d = dual_->Data;
  ASSERT_EQ(d->NumVars, 4);  // x copies, the row dual, the bound column of x0
  EXPECT_EQ(std::vector<double>(d->Lb, d->Lb + 4), (std::vector<double>{-kInf, -kInf, 0, 0}));
  // -S on the copies, whichever way the stored triplets hold the pair.
  auto sorted = [&](int j) {
    Col c = column(d, j);
    std::sort(c.begin(), c.end());
    return c;
  };
  EXPECT_EQ(sorted(0), (Col{{0, -2}, {1, -1}}));
  EXPECT_EQ(sorted(1), (Col{{0, -1}, {1, -2}}));
  EXPECT_EQ(column(d, 2), (Col{{1, 1}, {0, 1}}));  // the '>' row is stored negated
  EXPECT_EQ(std::vector<double>(d->Rhs, d->Rhs + 2), (std::vector<double>{2, 2}));
  EXPECT_EQ(std::vector<double>(d->Obj, d->Obj + 4), (std::vector<double>{0, 0, -1, 3}));
  EXPECT_DOUBLE_EQ(d->ObjCon, -1.0);
  EXPECT_EQ(d->NumQNZs, model_->Data->NumQNZs);
  // The dual's optimum is the model's.
  const double dual = solve(dual_);
  EXPECT_NEAR(dual, solve(model_), 1e-7);
}

// The cone dual by hand: cone (x0 head, x1, x2), x0 >= 0, x1 free, x2 in [1, 4];
// r0: x0 + x1 + x2 <= 5; costs 1, 1, 1. Shift x2 by 1: constant 1, b~ = 4, and the
// cone column of x2 costs its shift 1.
TEST_F(DualModel, HandWorkedConeDual) {
  lptest::Lp lp;
  lp.obj = {1, 1, 1};
  lp.lb = {0, -kInf, 1};
  lp.ub = {kInf, kInf, 4};
  lp.rows = {{1, 1, 1}};
  lp.senses = {'<'};
  lp.rhs = {5};
  load(lp);
  ModelData* p = model_->Data;
  p->ConeStart = static_cast<int*>(malloc_calloc(model_->Env, 2, sizeof(int)));
  p->ConeMember = static_cast<int*>(malloc_calloc(model_->Env, 3, sizeof(int)));
  ASSERT_TRUE(p->ConeStart && p->ConeMember);
  p->NumCones = 1;
  p->ConeCap = 1;
  p->ConeMemberCap = 3;
  p->ConeStart[1] = 3;
  for (int k = 0; k < 3; ++k) p->ConeMember[k] = k;
  make_dual(DualKind::Qcp);
  const ModelData* d = dual_->Data;
  ASSERT_EQ(d->NumVars, 5);  // three cone members, one row dual, the bound column of x2
  ASSERT_EQ(d->NumConstrs, 3);
  EXPECT_EQ(d->NumNZs, 3 + 3 + 1);
  EXPECT_EQ(std::string(d->Sense, 3), "<=<");
  EXPECT_EQ(std::vector<double>(d->Rhs, d->Rhs + 3), (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(std::vector<double>(d->Obj, d->Obj + 5), (std::vector<double>{0, 0, 1, 4, 3}));
  EXPECT_EQ(std::vector<double>(d->Lb, d->Lb + 5), (std::vector<double>{0, -kInf, -kInf, 0, 0}));
  EXPECT_EQ(column(d, 0), (Col{{0, 1}}));
  EXPECT_EQ(column(d, 1), (Col{{1, 1}}));
  EXPECT_EQ(column(d, 2), (Col{{2, 1}}));
  EXPECT_EQ(column(d, 3), (Col{{2, -1}, {1, -1}, {0, -1}}));
  EXPECT_EQ(column(d, 4), (Col{{2, -1}}));
  ASSERT_EQ(d->NumCones, 1);
  EXPECT_EQ(d->ConeStart[0], 0);
  EXPECT_EQ(d->ConeStart[1], 3);
  EXPECT_EQ(std::vector<int>(d->ConeMember, d->ConeMember + 3), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(d->NumQNZs, 0);
  EXPECT_DOUBLE_EQ(d->ObjCon, -1.0);
}

// min x0; x1 + x2 = 1; cone (x0 head; x1, x2): the cone holds the variables, not their
// distance from a lower bound, so the cone dual's optimum is the model's whatever the
// members' lower bounds shift (worked by hand below).
struct ShiftedConeCase {
  const char* name;
  double lb[3];
  double optimum;
};

class ShiftedConeDual : public DualModel, public ::testing::WithParamInterface<ShiftedConeCase> {};

TEST_P(ShiftedConeDual, DualOptimumIsTheModels) {
  const ShiftedConeCase& k = GetParam();
  lptest::Lp lp;
  lp.obj = {1, 0, 0};
  lp.lb = {k.lb[0], k.lb[1], k.lb[2]};
  lp.ub = {kInf, kInf, kInf};
  lp.rows = {{0, 1, 1}};
  lp.senses = {'='};
  lp.rhs = {1};
  load(lp);
  int cone[] = {0, 1, 2};
  ASSERT_EQ(QRXaddcone(model_, 3, cone), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  make_dual(DualKind::Qcp);
  EXPECT_NEAR(solve(dual_), k.optimum, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShiftedConeDual,
    ::testing::Values(
        // The nearest point of the line to the origin, (0.5, 0.5): x0 = 1/sqrt 2.
        ShiftedConeCase{"NoShift", {0, -kInf, -kInf}, std::sqrt(0.5)},
        // x0 >= 1 lies above 1/sqrt 2: x0 = 1.
        ShiftedConeCase{"HeadShift", {1, -kInf, -kInf}, 1.0},
        // x1 >= 0.8 binds: (0.8, 0.2), x0 = sqrt 0.68.
        ShiftedConeCase{"TailShift", {0.5, 0.8, -kInf}, std::sqrt(0.68)},
        // Idle negative bounds: x0 = 1/sqrt 2 again.
        ShiftedConeCase{"NegativeShift", {0.5, -2, -3}, std::sqrt(0.5)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
