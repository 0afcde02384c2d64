// MIP models with bilinear constraints solved through QRXoptimize: the relaxation is the
// constraints' envelope rows, rewritten at each node, and a point that violates a product
// is branched on its columns. Each optimum is worked by hand beside its case.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "alloc_budget.h"
#include "mip/bilinear.h"
#include "model/lpchgquad.h"
#include "model/model.h"
#include "quorix_c.h"

namespace {

struct Product {
  std::vector<int> ind;
  std::vector<double> val;
  int x, y;
  double c;
  char sense;
  double rhs;
};

struct SolveCase {
  const char* name;
  std::vector<double> obj, lb, ub;
  std::string types;
  int sense;  // 1 minimise, -1 maximise
  std::vector<Product> products;
  double optimum;
};

constexpr double kI = 1e100;

const SolveCase kSolveCases[] = {
    // min 2x + 3y, x y >= 6, x integer in [0,5], y in [0,10]: y = 6 / x gives
    // 20, 13, 12, 12.5, 13.6 for x = 1..5: 12 at x = 3, y = 2.
    {"IntegerTimesContinuous", {2, 3}, {0, 0}, {5, 10}, "IC", 1, {{{}, {}, 0, 1, 1, '>', 6}}, 12.0},
    // min z - 3x, z - x^2 >= 0, x integer in [0,5]: x^2 - 3x is -2 at x = 1 and 2.
    {"IntegerSquare", {-3, 1}, {0, 0}, {5, 100}, "IC", 1, {{{1}, {1}, 0, 0, -1, '>', 0}}, -2.0},
    // The same with x continuous: x = 1.5, z = 2.25, objective -2.25.
    {"ContinuousSquare", {-3, 1}, {0, 0}, {5, 100}, "CC", 1, {{{1}, {1}, 0, 0, -1, '>', 0}}, -2.25},
    // max x + y, x y <= 2, x, y in [0,3]: on the boundary y = 2/x, x + 2/x is largest at
    // an end of [2/3, 3]: 3 + 2/3.
    {"ContinuousProductMax", {1, 1}, {0, 0}, {3, 3}, "CC", -1, {{{}, {}, 0, 1, 1, '<', 2}}, 3.0 + 2.0 / 3.0},
    // y unbounded above: the envelope starts with a placeholder row. min -2x + y with
    // x binary, y >= 0, x y >= 1: x = 0 is infeasible, x = 1 needs y >= 1: -1.
    {"InfiniteBoundBinary", {-2, 1}, {0, 0}, {1, kI}, "BC", 1, {{{}, {}, 0, 1, 1, '>', 1}}, -1.0},
};

class BilinearSolve : public ::testing::TestWithParam<SolveCase> {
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

double activity(const Product& p, const std::vector<double>& x) {
  double a = p.c * x[static_cast<std::size_t>(p.x)] * x[static_cast<std::size_t>(p.y)];
  for (std::size_t k = 0; k < p.ind.size(); ++k) a += p.val[k] * x[static_cast<std::size_t>(p.ind[k])];
  return a;
}

TEST_P(BilinearSolve, ReachesTheHandWorkedOptimum) {
  const SolveCase& c = GetParam();
  const int n = static_cast<int>(c.obj.size());
  std::vector<double> obj = c.obj, lb = c.lb, ub = c.ub;
  std::string types = c.types;
  ASSERT_EQ(QRXnewmodel(env_, &model_, "bl", n, obj.data(), lb.data(), ub.data(), types.data(), nullptr), 0);
  ASSERT_EQ(QRXsetintattr(model_, "ModelSense", c.sense), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  auto* sm = reinterpret_cast<SolverModel*>(model_);
  for (const Product& p : c.products) {
    std::vector<int> ind = p.ind;
    std::vector<double> val = p.val;
    ASSERT_EQ(lpchg_add_qconstr_core(sm->Env, sm, static_cast<int>(ind.size()), ind.data(), val.data(), p.x, p.y,
                                     p.sense, p.c, p.rhs, nullptr, 0),
              0);
  }
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  // The rows the quadratic reformulation after presolve adds; the search runs on the
  // model as built.
  ASSERT_EQ(bilinear_add_linearizations(sm, nullptr), 0);
  const int built_rows = sm->Data->NumConstrs, built_cols = sm->Data->NumVars;
  QRXenv* menv = QRXgetenv(model_);
  ASSERT_EQ(QRXsetintparam(menv, "Presolve", 0), 0);
  ASSERT_EQ(QRXsetdblparam(menv, "MIPGap", 1e-6), 0);
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgeterrormsg(menv);
  int status = 0, rows = -1, cols = -1;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  ASSERT_EQ(status, QRX_OPTIMAL);
  double objval = 0;
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &objval), 0);
  EXPECT_NEAR(objval, c.optimum, 1e-4 * (1 + std::fabs(c.optimum)));
  std::vector<double> x(static_cast<std::size_t>(built_cols));
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, built_cols, x.data()), 0);
  for (const Product& p : c.products) {
    const double a = activity(p, x);
    if (p.sense != '>') {
      EXPECT_LE(a, p.rhs + 1e-5);
    }
    if (p.sense != '<') {
      EXPECT_GE(a, p.rhs - 1e-5);
    }
  }
  // The search adds nothing to a model that has its rows.
  ASSERT_EQ(QRXgetintattr(model_, "NumConstrs", &rows), 0);
  ASSERT_EQ(QRXgetintattr(model_, "NumVars", &cols), 0);
  EXPECT_EQ(rows, built_rows);
  EXPECT_EQ(cols, built_cols);
}

void PrintTo(const SolveCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, BilinearSolve, ::testing::ValuesIn(kSolveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Refused allocations over a whole solve (the rows added at set-up, the adaptive state,
// every node's rewrite): 10001 each time, and every block released with the model.
TEST(BilinearSolveMemory, RefusalsEndTheSolveCleanly) {
  testalloc::Budget budget;
  QRXenv* env = nullptr;
  ASSERT_EQ(testalloc::budget_env(&budget, &env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXsetintparam(env, "Threads", 1), 0);
  ASSERT_EQ(QRXsetintparam(env, "Presolve", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  const SolveCase& c = kSolveCases[0];
  auto make = [&](QRXmodel** m) {
    std::vector<double> obj = c.obj, lb = c.lb, ub = c.ub;
    std::string types = c.types;
    ASSERT_EQ(QRXnewmodel(env, m, "bl", 2, obj.data(), lb.data(), ub.data(), types.data(), nullptr), 0);
    auto* sm = reinterpret_cast<SolverModel*>(*m);
    ASSERT_EQ(lpchg_add_qconstr_core(sm->Env, sm, 0, nullptr, nullptr, 0, 1, '>', 1.0, 6.0, nullptr, 0), 0);
    ASSERT_EQ(QRXupdatemodel(*m), 0);
    ASSERT_EQ(bilinear_add_linearizations(sm, nullptr), 0);
  };
  long total = 0;
  {
    QRXmodel* m = nullptr;
    make(&m);
    const long calls = budget.calls.load();
    ASSERT_EQ(QRXoptimize(m), 0);
    total = budget.calls.load() - calls;
    QRXfreemodel(m);
  }
  const long stride = std::max(1L, total / 120);
  int failed = 0;
  for (long k = 0; k < total; k += stride) {
    const long live = budget.live.load();
    QRXmodel* m = nullptr;
    make(&m);
    budget.allowed = k;
    const int rc = QRXoptimize(m);
    budget.allowed = -1;
    if (rc != 0) {
      ++failed;
      EXPECT_EQ(rc, QRX_ERROR_OUT_OF_MEMORY) << "k=" << k;
    } else {
      double obj = 0;
      int status = 0;
      ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
      if (status == QRX_OPTIMAL) {
        ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
        EXPECT_NEAR(obj, 12.0, 1e-4) << "k=" << k;
      }
    }
    QRXfreemodel(m);
    ASSERT_EQ(budget.live.load(), live) << "blocks left, k=" << k;
  }
  EXPECT_GT(failed, 0);
  QRXfreeenv(env);
  EXPECT_EQ(budget.live.load(), 0);
}

}  // namespace
