// Empty models (no columns, no rows, or neither) solve cleanly on every road: LP with
// each method, MIP, QP, two objectives of priorities 2 and 1, two scenarios, and the
// concurrent optimizers. The table also runs in the sanitizer build.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quiet_env.h"
#include "quorix_c.h"

namespace {

using Env = testenv::QuietEnv;

enum class Shape { Nothing, ColumnsOnly, RowsOnly, RowsOnlyInfeasible };
enum class Kind { Lp, Mip, Qp, MultiObj, Scenarios };

// The objective constant, so that an empty solution still has a value to report.
constexpr double kCon = 1.5;

struct Road {
  const char* name;
  Kind kind;
  std::vector<std::pair<const char*, int>> params;
};

const std::vector<Road>& roads() {
  static const std::vector<Road> all = {
      {"Lp", Kind::Lp, {}},
      {"LpPrimal", Kind::Lp, {{"Method", 0}}},
      {"LpDual", Kind::Lp, {{"Method", 1}}},
      {"LpBarrier", Kind::Lp, {{"Method", 2}, {"Crossover", 0}}},
      {"LpConcurrent", Kind::Lp, {{"Method", 3}}},
      {"LpNoPresolve", Kind::Lp, {{"Presolve", 0}}},
      {"Mip", Kind::Mip, {}},
      {"MipNoPresolve", Kind::Mip, {{"Presolve", 0}}},
      {"MipConcurrent", Kind::Mip, {{"ConcurrentMIP", 2}}},
      {"Qp", Kind::Qp, {}},
      {"QpSimplex", Kind::Qp, {{"Method", 0}}},
      {"QpBarrier", Kind::Qp, {{"Method", 2}, {"Crossover", 0}}},
      {"MultiObj", Kind::MultiObj, {}},
      {"MultiObjBarrier", Kind::MultiObj, {{"Method", 2}, {"Crossover", 0}}},
      {"MultiObjNoPresolve", Kind::MultiObj, {{"Presolve", 0}}},
      {"Scenarios", Kind::Scenarios, {}},
  };
  return all;
}

const char* shape_name(Shape s) {
  switch (s) {
    case Shape::Nothing: return "Nothing";
    case Shape::ColumnsOnly: return "ColumnsOnly";
    case Shape::RowsOnly: return "RowsOnly";
    default: return "RowsOnlyInfeasible";
  }
}

// Columns x0, x1 in [0, 4] with costs -1 and 1 (integer for a MIP). Rows without
// columns: 0 <= 3 twice, or 0 >= 3 for the infeasible shape. A QP adds x0^2; two
// objectives are -x0 (priority 2) and x1 (priority 1); the second scenario lowers x0's
// upper bound to 2.
void build(QRXmodel* m, Shape shape, Kind kind) {
  const bool cols = shape == Shape::ColumnsOnly;
  if (cols) {
    double obj[] = {-1, 1}, lb[] = {0, 0}, ub[] = {4, 4};
    char vt[] = {'I', 'I'};
    ASSERT_EQ(QRXaddvars(m, 2, 0, nullptr, nullptr, nullptr, obj, lb, ub, kind == Kind::Mip ? vt : nullptr, nullptr),
              0);
  }
  if (shape == Shape::RowsOnly || shape == Shape::RowsOnlyInfeasible) {
    const char sense = shape == Shape::RowsOnly ? '<' : '>';
    for (int i = 0; i < 2; ++i) ASSERT_EQ(QRXaddconstr(m, 0, nullptr, nullptr, sense, 3.0, nullptr), 0);
  }
  ASSERT_EQ(QRXsetdblattr(m, "ObjCon", kCon), 0);
  if (kind == Kind::Qp && cols) {
    int q = 0;
    double v = 1;
    ASSERT_EQ(QRXaddqpterms(m, 1, &q, &q, &v), 0);
  }
  if (kind == Kind::MultiObj) {
    int ind0[] = {0}, ind1[] = {1};
    double minus[] = {-1}, plus[] = {1};
    ASSERT_EQ(QRXsetobjectiven(m, 0, 2, 1, 0, 0, "first", kCon, cols ? 1 : 0, ind0, minus), 0);
    ASSERT_EQ(QRXsetobjectiven(m, 1, 1, 1, 0, 0, "second", 0, cols ? 1 : 0, ind1, plus), 0);
  }
  if (kind == Kind::Scenarios) {
    ASSERT_EQ(QRXsetintattr(m, "NumScenarios", 2), 0);
    if (cols) {
      ASSERT_EQ(QRXupdatemodel(m), 0);
      ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "ScenarioNumber", 1), 0);
      ASSERT_EQ(QRXsetdblattrelement(m, "ScenNUB", 0, 2.0), 0);
    }
  }
  ASSERT_EQ(QRXupdatemodel(m), 0);
}

class EmptyModel : public ::testing::TestWithParam<std::tuple<Shape, int>> {};

TEST_P(EmptyModel, SolvesCleanly) {
  const Shape shape = std::get<0>(GetParam());
  const Road& road = roads()[static_cast<std::size_t>(std::get<1>(GetParam()))];
  Env e;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(e.env, &m, "empty", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  build(m, shape, road.kind);
  for (const auto& [name, value] : road.params) ASSERT_EQ(QRXsetintparam(QRXgetenv(m), name, value), 0) << name;
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  int status = 0, count = -1;
  EXPECT_EQ(QRXgetintattr(m, "Status", &status), 0);
  EXPECT_EQ(QRXgetintattr(m, "SolCount", &count), 0);
  double obj = 0;
  if (shape == Shape::RowsOnlyInfeasible) {
    EXPECT_EQ(status, QRX_INFEASIBLE);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &obj), QRX_ERROR_DATA_NOT_AVAILABLE);
    QRXfreemodel(m);
    return;
  }
  EXPECT_EQ(status, QRX_OPTIMAL);
  EXPECT_GE(count, 1);
  // By hand: x = (4, 0) for the linear objective and both levels of the two objectives
  // (objective 0 is read); x0 = 1/2 for -x0 + x0^2.
  double want = kCon;
  std::vector<double> x;
  if (shape == Shape::ColumnsOnly) {
    x = road.kind == Kind::Qp ? std::vector<double>{0.5, 0} : std::vector<double>{4, 0};
    want += road.kind == Kind::Qp ? -0.25 : -4;
  }
  EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, want, 1e-6);
  if (!x.empty()) {
    std::vector<double> got(2);
    ASSERT_EQ(QRXgetdblattrarray(m, "X", 0, 2, got.data()), 0);
    EXPECT_NEAR(got[0], x[0], 1e-6);
    EXPECT_NEAR(got[1], x[1], 1e-6);
  }
  if (road.kind == Kind::Scenarios) {
    // The second scenario: x0 <= 2 where there are columns.
    double v = 0;
    ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "ScenarioNumber", 1), 0);
    EXPECT_EQ(QRXgetdblattr(m, "ScenNObjVal", &v), 0);
    EXPECT_NEAR(v, shape == Shape::ColumnsOnly ? kCon - 2 : kCon, 1e-6);
  }
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(Roads, EmptyModel,
                         ::testing::Combine(::testing::Values(Shape::Nothing, Shape::ColumnsOnly, Shape::RowsOnly,
                                                              Shape::RowsOnlyInfeasible),
                                            ::testing::Range(0, static_cast<int>(roads().size()))),
                         [](const auto& info) {
                           return std::string(shape_name(std::get<0>(info.param))) + "_" +
                                  roads()[static_cast<std::size_t>(std::get<1>(info.param))].name;
                         });

}  // namespace
