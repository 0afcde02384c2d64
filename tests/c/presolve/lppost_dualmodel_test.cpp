// The solution of a dual LP (sopt_dual_lp) mapped back to its primal: statuses and
// objective figures, and X, Slack, RC and Pi read through the attributes of the primal,
// checked against a direct solve of the primal.
#include <cmath>
#include <string>
#include <vector>

#include "lp/soptdual.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/scaling.h"
#include "prep_fixture.h"
#include "presolve/lppost_dualmodel.h"

namespace {

using preptest::PrepTest;

constexpr double kInf = 1e30;

struct Lp {
  const char* name;
  int sense;
  std::vector<double> obj, lb, ub;
  std::vector<std::vector<double>> rows;
  std::vector<char> csense;
  std::vector<double> rhs;
};

// Every case has a unique primal and a unique dual solution, so the two roads must
// agree on all four vectors.
const std::vector<Lp> kCases = {
    // max 3 x0 + 2 x1: x0 + x1 <= 4 tight (pi 2), x0 + 3 x1 <= 7 slack 1, x0 = 3 at its
    // upper bound (rc 1), x1 = 1 basic.
    {"Maximisation", -1, {3, 2}, {0, 0}, {3, kInf}, {{1, 1}, {1, 3}}, {'<', '<'}, {4, 7}},
    // min 2 x0 + 2 x1 + x2: x2 free, x0 >= 5, x1 in [0, 4]. x2 = 10 - x0 - x1 leaves
    // 10 + x0 + x1; r1 asks x0 >= 5.5: x = (5.5, 0, 4.5), pi = (1.5, 0.5, 0), rc1 = 0.5,
    // r2 slack 3.5.
    {"MixedRows",
     1,
     {2, 2, 1},
     {5, 0, -kInf},
     {kInf, 4, kInf},
     {{1, 1, 1}, {1, 0, -1}, {0, 1, 1}},
     {'=', '>', '<'},
     {10, 1, 8}},
    // min -x0 - x1 with x1 fixed at 1 and x0 at its upper bound 4: the row has slack 2.
    {"FixedAndUpper", 1, {-1, -1}, {0, 1}, {4, 1}, {{1, 2}}, {'<'}, {8}},
    // max x0 - 2 x1 with x0 bounded above only (stored negated while scaled) and the '>'
    // row x1 - x0 >= -1: x = (1, 0), x0 basic, pi = -1, rc1 = -1.
    {"UpperOnly", -1, {1, -2}, {-kInf, 0}, {2, kInf}, {{-1, 1}}, {'>'}, {-1}},
};

class DualModelPost : public PrepTest {
 protected:
  void SetUp() override {
    PrepTest::SetUp();
    check_blocks_ = false;  // models keep environment data until the environment goes
  }
  void TearDown() override {
    model_free(&dual_);
    QRXfreemodel(primal_);
    QRXfreemodel(mapped_);
    PrepTest::TearDown();
  }
  SolverModel* build(const Lp& lp) {
    SolverModel* m = nullptr;
    std::vector<double> obj = lp.obj, lb = lp.lb, ub = lp.ub;
    EXPECT_EQ(QRXnewmodel(env_, &m, lp.name, static_cast<int>(obj.size()), obj.data(), lb.data(), ub.data(), nullptr,
                          nullptr),
              0);
    EXPECT_EQ(QRXsetintattr(m, "ModelSense", lp.sense), 0);
    for (size_t i = 0; i < lp.rows.size(); ++i) {
      std::vector<int> ind;
      std::vector<double> val;
      for (size_t j = 0; j < lp.rows[i].size(); ++j)
        if (lp.rows[i][j] != 0) {
          ind.push_back(static_cast<int>(j));
          val.push_back(lp.rows[i][j]);
        }
      EXPECT_EQ(QRXaddconstr(m, static_cast<int>(ind.size()), ind.data(), val.data(), lp.csense[i], lp.rhs[i],
                             nullptr),
                0);
    }
    EXPECT_EQ(QRXupdatemodel(m), 0);
    return m;
  }
  static std::vector<double> attr(SolverModel* m, const char* name, int len) {
    std::vector<double> v(static_cast<size_t>(len), 1e99);
    EXPECT_EQ(QRXgetdblattrarray(m, name, 0, len, v.data()), 0) << name;
    return v;
  }
  // Builds the primal twice (one solved directly, one to take the mapped result) and the
  // dual of its data, solved; the dual's result record holds its solution in the
  // finished form, or the raw form (minimisation duals) when raw.
  void prepare(const Lp& lp, bool raw) {
    primal_ = build(lp);
    mapped_ = build(lp);
    ASSERT_EQ(soptdual_model(mapped_->Env, mapped_->Data, kInf, DualKind::Lp, 0, &dual_), 0);
    ASSERT_EQ(QRXoptimize(dual_), 0) << QRXgetmerrormsg(dual_);
    ASSERT_EQ(dual_->Status, kStatusOptimal);
    const int n = dual_->Data->NumVars, m = dual_->Data->NumConstrs;
    const double s = dual_->Data->ObjSense;
    std::vector<double> x = attr(dual_, "X", n), sl = attr(dual_, "Slack", m), rc = attr(dual_, "RC", n),
                        pi = attr(dual_, "Pi", m);
    double obj = 0;
    ASSERT_EQ(QRXgetdblattr(dual_, "ObjVal", &obj), 0);
    model_unscale(dual_, 0);
    BarrierResult* r = dual_->Barrier;
    if (!r) {
      r = dual_->Barrier = static_cast<BarrierResult*>(malloc_calloc(dual_->Env, 1, sizeof(BarrierResult)));
      ASSERT_NE(r, nullptr);
      model_clear_barrier_result(dual_->Env, r);
    }
    auto put = [&](double*& to, const std::vector<double>& v, double f) {
      to = static_cast<double*>(malloc_calloc(dual_->Env, v.size() + 1, sizeof(double)));
      for (size_t k = 0; k < v.size(); ++k) to[k] = f * v[k];
    };
    // The attributes give RC = sense rc and Pi = -sense pi.
    put(r->X, x, 1.0);
    put(r->Slack, sl, 1.0);
    put(r->RC, rc, s);
    put(r->Pi, pi, raw ? s : -s);
    r->Status = kStatusOptimal;
    r->ObjPrimal = r->ObjDual = obj;
    r->Iterations = 7;
  }
  SolverModel* primal_ = nullptr;
  SolverModel* mapped_ = nullptr;
  SolverModel* dual_ = nullptr;
};

struct Variant {
  const char* name;
  bool raw;
};

class DualModelSolve : public DualModelPost,
                       public ::testing::WithParamInterface<std::tuple<Lp, Variant>> {};

TEST_P(DualModelSolve, MappedSolutionMatchesDirectSolve) {
  const auto& [lp, variant] = GetParam();
  prepare(lp, variant.raw);
  if (HasFatalFailure()) return;
  ASSERT_EQ(QRXoptimize(primal_), 0);
  ASSERT_EQ(primal_->Status, kStatusOptimal);
  const int rc = variant.raw ? lppost_dual_model_solution_to_primal(dual_, mapped_)
                             : lppost_dual_model_solution_to_primal_mapped(dual_, mapped_);
  ASSERT_EQ(rc, 0);
  ASSERT_NE(mapped_->Barrier, nullptr);
  EXPECT_EQ(mapped_->Barrier->Status, kStatusOptimal);
  EXPECT_EQ(mapped_->Barrier->Iterations, 7);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(primal_, "ObjVal", &obj), 0);
  EXPECT_NEAR(mapped_->Barrier->ObjPrimal, obj, 1e-7);
  mapped_->Status = kStatusOptimal;
  const int n = static_cast<int>(lp.obj.size()), m = static_cast<int>(lp.rows.size());
  for (auto [name, len] : {std::pair<const char*, int>{"X", n}, {"RC", n}, {"Slack", m}, {"Pi", m}}) {
    const std::vector<double> want = attr(primal_, name, len), got = attr(mapped_, name, len);
    for (int k = 0; k < len; ++k) EXPECT_NEAR(got[k], want[k], 1e-7) << name << "[" << k << "]";
  }
}

INSTANTIATE_TEST_SUITE_P(Lps, DualModelSolve,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Variant{"Raw", true}, Variant{"Mapped", false})),
                         [](const auto& i) {
                           return std::string(std::get<0>(i.param).name) + std::get<1>(i.param).name;
                         });

// Dual status 3 leaves the primal infeasible or unbounded, 5 infeasible; others are
// copied. The objective figures change places; no vectors, none written.
TEST_F(DualModelPost, StatusAndObjectives) {
  prepare(kCases[0], false);
  if (HasFatalFailure()) return;
  BarrierResult* r = dual_->Barrier;
  for (double* v : {r->X, r->Slack, r->RC, r->Pi}) malloc_free(dual_->Env, v);
  r->X = r->Slack = r->RC = r->Pi = nullptr;
  const int table[][2] = {{3, 4}, {5, 3}, {2, 2}, {13, 13}, {9, 9}};
  for (const auto& row : table) {
    r->Status = row[0];
    r->ObjPrimal = 11;
    r->ObjDual = 12;
    ASSERT_EQ(lppost_dual_model_solution_to_primal(dual_, mapped_), 0);
    EXPECT_EQ(mapped_->Barrier->Status, row[1]) << row[0];
    EXPECT_EQ(mapped_->Barrier->ObjPrimal, 12);
    EXPECT_EQ(mapped_->Barrier->ObjDual, 11);
    EXPECT_EQ(mapped_->Barrier->X, nullptr);
  }
}

// A refused allocation gives 10001 and leaves neither a block behind nor the primal's
// earlier vectors replaced; a dual of another model is refused with 10003.
TEST_F(DualModelPost, RefusalsAndMismatch) {
  prepare(kCases[1], false);
  if (HasFatalFailure()) return;
  budget_.allowed = 0;
  EXPECT_EQ(lppost_dual_model_solution_to_primal_mapped(dual_, mapped_), QRX_ERROR_OUT_OF_MEMORY);
  budget_.allowed = -1;
  EXPECT_EQ(mapped_->Barrier, nullptr);
  ASSERT_EQ(lppost_dual_model_solution_to_primal_mapped(dual_, mapped_), 0);
  const double* x0 = mapped_->Barrier->X;
  const double before = x0[0];
  each_refusal([&] {
    const long live = budget_.live.load();
    const int rc = lppost_dual_model_solution_to_primal_mapped(dual_, mapped_);
    if (rc != 0) {
      EXPECT_EQ(budget_.live.load(), live);
      EXPECT_EQ(mapped_->Barrier->X, x0);
    }
    return rc;
  });
  EXPECT_NEAR(mapped_->Barrier->X[0], before, 1e-7);
  EXPECT_EQ(lppost_dual_model_solution_to_primal(mapped_, dual_), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_NE(std::string(QRXgeterrormsg(env_)).find("does not fit"), std::string::npos);
}

}  // namespace
