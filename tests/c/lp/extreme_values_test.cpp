// Models whose data spans the whole double range: a solve ends (whatever its status)
// and leaves the caller's data exactly as it was given, whether the scaling takes it
// or declines it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "quiet_env.h"
#include "quorix_c.h"

namespace {

constexpr double kHuge = 0x1.e42d130773b76p+1023;  // about 1.7e308

struct Lp3 {
  std::string name;
  int method;
  std::array<double, 3> lb, ub, obj;
  std::array<std::array<double, 3>, 3> a;
  std::array<char, 3> sense;
  std::array<double, 3> rhs;
};

// Builds, solves and reads back; every stored value must come back bit for bit.
void solve_and_compare(QRXenv* env, const Lp3& lp, int scaleFlag) {
  SCOPED_TRACE(lp.name + " ScaleFlag " + std::to_string(scaleFlag));
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(env, &m, "x", 3, const_cast<double*>(lp.obj.data()), const_cast<double*>(lp.lb.data()),
                        const_cast<double*>(lp.ub.data()), nullptr, nullptr),
            0);
  int ind[3] = {0, 1, 2};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(QRXaddconstr(m, 3, ind, const_cast<double*>(lp.a[i].data()), lp.sense[i], lp.rhs[i], nullptr), 0);
  QRXenv* me = QRXgetenv(m);
  ASSERT_EQ(QRXsetintparam(me, "Method", lp.method), 0);
  ASSERT_EQ(QRXsetintparam(me, "ScaleFlag", scaleFlag), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  double before[3][3], rhsBefore[3], objBefore[3], lbBefore[3], ubBefore[3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) ASSERT_EQ(QRXgetcoeff(m, i, j, &before[i][j]), 0);
    ASSERT_EQ(QRXgetdblattrelement(m, "RHS", i, &rhsBefore[i]), 0);
    ASSERT_EQ(QRXgetdblattrelement(m, "Obj", i, &objBefore[i]), 0);
    ASSERT_EQ(QRXgetdblattrelement(m, "LB", i, &lbBefore[i]), 0);
    ASSERT_EQ(QRXgetdblattrelement(m, "UB", i, &ubBefore[i]), 0);
  }
  EXPECT_EQ(QRXoptimize(m), 0);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double v = 0;
      ASSERT_EQ(QRXgetcoeff(m, i, j, &v), 0);
      EXPECT_EQ(v, before[i][j]) << "coefficient " << i << "," << j;
    }
    double v = 0;
    ASSERT_EQ(QRXgetdblattrelement(m, "RHS", i, &v), 0);
    EXPECT_EQ(v, rhsBefore[i]) << "rhs " << i;
    ASSERT_EQ(QRXgetdblattrelement(m, "Obj", i, &v), 0);
    EXPECT_EQ(v, objBefore[i]) << "obj " << i;
    ASSERT_EQ(QRXgetdblattrelement(m, "LB", i, &v), 0);
    EXPECT_EQ(v, lbBefore[i]) << "lb " << i;
    ASSERT_EQ(QRXgetdblattrelement(m, "UB", i, &v), 0);
    EXPECT_EQ(v, ubBefore[i]) << "ub " << i;
  }
  QRXfreemodel(m);
}

// Two models that once sent the simplex into endless refactorizations: a pivot in
// trouble on every fresh factor (primal), and a predicted objective of infinity taken
// for a cutoff with no cutoff set (dual).
const Lp3 kLoopers[] = {
    {"fresh_factor_trouble",
     0,
     {-kHuge, -0x1.7bd29d1c87a19p+223, 0},
     {0x1.3478410f4c7ecp+602, 1, 0x1.18427b3b4a05cp+157},
     {1, 1, -0x1.1c46491b8c3b2p-746},
     {{{-0x1.49236f608c0d9p+132, -0x1.bff2ee48e053p-334, -kHuge},
       {-0x1.0ec4be0ad8f89p-413, 0x1.68b44f0af50efp+773, -kHuge},
       {-0x1.c2e162cdb252ap+776, 1, kHuge}}},
     {'<', '<', '>'},
     {0x1.bb2ed75c82bcbp+427, 0x1.62884f31e93ffp-912, kHuge}},
    {"infinite_objective_cutoff",
     0,
     {-1, 0, -0x1.b04217dfa61dfp+751},
     {0x1.5d2ce55747a19p+839, 0x1.60480901758c4p-351, 0x1.318748ac5ead5p+843},
     {1, 1, 0x1.85d003f6488afp-955},
     {{{kHuge, 1, 0x1.2b6044942f856p-961},
       {0x1.c06a5ec5433c6p+154, -kHuge, 0x1.4384f4c6ffcb6p-218},
       {0x1.0fab9d85f6f6dp+244, -0x1.82db34012b251p-77, -kHuge}}},
     {'>', '>', '>'},
     {1, 1, -0x1.43277d08c9feep+431}},
};

TEST(ExtremeValues, SolvesEndAndKeepTheData) {
  testenv::QuietEnv e;
  for (const Lp3& lp : kLoopers)
    for (int scale : {0, 1}) solve_and_compare(e.env, lp, scale);
}

// Random models over the whole exponent range, with both simplex methods.
TEST(ExtremeValues, RandomModelsKeepTheirData) {
  testenv::QuietEnv e;
  std::mt19937 rng(20261213);
  auto value = [&] {
    const int pick = static_cast<int>(rng() % 10);
    const double sign = rng() % 2 ? 1.0 : -1.0;
    if (pick < 2) return sign * kHuge;
    if (pick < 4) return 1.0;
    const int exp = static_cast<int>(rng() % 600) - 300;
    return sign * std::pow(10.0, exp) * (1 + static_cast<int>(rng() % 7));
  };
  for (int t = 0; t < 200; ++t) {
    Lp3 lp;
    lp.name = "random " + std::to_string(t);
    lp.method = static_cast<int>(rng() % 2);
    for (int j = 0; j < 3; ++j) {
      lp.lb[j] = rng() % 3 == 0 ? 0.0 : -std::fabs(value());
      lp.ub[j] = std::max(lp.lb[j], std::fabs(value()));
      lp.obj[j] = value();
    }
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) lp.a[i][j] = value();
      lp.sense[i] = "<>="[rng() % 3];
      lp.rhs[i] = value();
    }
    solve_and_compare(e.env, lp, -1);
    if (HasFatalFailure() || HasFailure()) {
      std::printf("method %d\n", lp.method);
      for (int j = 0; j < 3; ++j) std::printf("col %a %a %a\n", lp.lb[j], lp.ub[j], lp.obj[j]);
      for (int i = 0; i < 3; ++i) std::printf("row %a %a %a %c %a\n", lp.a[i][0], lp.a[i][1], lp.a[i][2], lp.sense[i], lp.rhs[i]);
      return;
    }
  }
}

}  // namespace
