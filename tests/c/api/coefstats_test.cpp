// The coefficient statistics through the public header, on a model worked by hand:
// which values each pair ranges over, the filters, a model without quadratic
// constraints, and values that follow an update.
#include <gtest/gtest.h>

#include <string>

#include "quiet_env.h"
#include "quorix_c.h"

namespace {

using Env = testenv::QuietEnv;

double stat(QRXmodel* m, const char* name) {
  double v = -1;
  EXPECT_EQ(QRXgetdblattr(m, name, &v), 0) << name << ": " << QRXgetmerrormsg(m);
  return v;
}

// max 3x - 0.5y + 0.001w, variables x in [0, 5], y in (-inf, 200], z in [0.25, inf),
// w in [-3, 0];
//   c0: 2x + 0.001y + 4w <= 1e100   (right-hand side 1e100: not counted)
//   c1: -7y + z >= -8
//   c2: 0.01x + z = 0                (right-hand side 0: not counted)
//   c3: x + y <= 1e99                (counted)
// quadratic objective 2x^2 - 0.25xy; quadratic constraint x^2 + 3yz + 5w <= 10.
QRXmodel* hand_model(QRXenv* env, bool withQc) {
  int beg[] = {0, 3, 6, 8}, len[] = {3, 3, 2, 1};
  int ind[] = {0, 2, 3, 0, 1, 3, 1, 2, 0};
  double val[] = {2, 0.01, 1, 0.001, -7, 1, 1, 1, 4};
  double obj[] = {3, -0.5, 0, 0.001}, rhs[] = {1e100, -8, 0, 1e99};
  double lb[] = {0, -QRX_INFINITY, 0.25, -3}, ub[] = {5, 200, QRX_INFINITY, 0};
  char sense[] = {'<', '>', '=', '<'};
  QRXmodel* m = nullptr;
  EXPECT_EQ(QRXloadmodel(env, &m, "stats", 4, 4, QRX_MAXIMIZE, 0.0, obj, sense, rhs, beg, len, ind, val, lb,
                         ub, nullptr, nullptr, nullptr),
            0);
  int qr[] = {0, 0}, qc[] = {0, 1};
  double qv[] = {2, -0.25};
  EXPECT_EQ(QRXaddqpterms(m, 2, qr, qc, qv), 0);
  if (withQc) {
    int li[] = {3}, qi[] = {0, 1}, qj[] = {0, 2};
    double lv[] = {5}, qvv[] = {1, 3};
    EXPECT_EQ(QRXaddqconstr(m, 1, li, lv, 2, qi, qj, qvv, '<', 10.0, "q"), 0);
  }
  EXPECT_EQ(QRXupdatemodel(m), 0);
  return m;
}

struct Expect {
  const char* name;
  double value;
};

TEST(CoeffStats, HandWorkedModel) {
  Env e;
  QRXmodel* m = hand_model(e.env, true);
  const Expect expected[] = {
      {"MaxObjCoeff", 3},    {"MinObjCoeff", 0.001}, {"MaxQObjCoeff", 2}, {"MinQObjCoeff", 0.25},
      {"MaxBound", 200},     {"MinBound", 0.25},     {"MaxRHS", 1e99},    {"MinRHS", 8},
      {"MaxCoeff", 7},       {"MinCoeff", 0.001},    {"MaxQCCoeff", 3},   {"MinQCCoeff", 1},
      {"MaxQCLCoeff", 5},    {"MinQCLCoeff", 5},     {"MaxQCRHS", 10},    {"MinQCRHS", 10},
  };
  for (const Expect& x : expected) EXPECT_EQ(stat(m, x.name), x.value) << x.name;
  EXPECT_EQ(QRXisattravailable(m, "MinCoeff"), 1);
  QRXfreemodel(m);
}

TEST(CoeffStats, NoQuadraticConstraintsReadZero) {
  Env e;
  QRXmodel* m = hand_model(e.env, false);
  for (const char* name : {"MaxQCCoeff", "MinQCCoeff", "MaxQCLCoeff", "MinQCLCoeff", "MaxQCRHS", "MinQCRHS"})
    EXPECT_EQ(stat(m, name), 0.0) << name;
  QRXfreemodel(m);
}

TEST(CoeffStats, ZeroAndInfiniteBoundsOnlyReadZero) {
  Env e;
  double lb[] = {0, -QRX_INFINITY}, ub[] = {QRX_INFINITY, 0};
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(e.env, &m, "b", 2, nullptr, lb, ub, nullptr, nullptr), 0);
  EXPECT_EQ(stat(m, "MaxBound"), 0.0);
  EXPECT_EQ(stat(m, "MinBound"), 0.0);
  EXPECT_EQ(stat(m, "MaxObjCoeff"), 0.0);
  EXPECT_EQ(stat(m, "MaxCoeff"), 0.0);
  QRXfreemodel(m);
}

TEST(CoeffStats, ValuesFollowTheUpdate) {
  Env e;
  QRXmodel* m = hand_model(e.env, false);
  EXPECT_EQ(stat(m, "MaxCoeff"), 7.0);
  EXPECT_EQ(stat(m, "MaxCoeff"), 7.0);
  int ci[] = {1}, vi[] = {1};
  double v[] = {-70.0};
  ASSERT_EQ(QRXchgcoeffs(m, 1, ci, vi, v), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(stat(m, "MaxCoeff"), 70.0);
  // A bound-only change is an update too.
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 1, 2000.0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(stat(m, "MaxBound"), 2000.0);
  QRXfreemodel(m);
}

}  // namespace
