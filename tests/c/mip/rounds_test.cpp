// Worker rounds lose no open node: seeded random binary models, solved with four
// workers (cuts, heuristics and presolve off so that the tree does the work), are
// stopped at random node limits and resumed. At every stop the bound stays at or
// below the optimum found by enumeration (a lost node could lift it above), and the
// resumed search ends at that optimum with a point that meets every row. With the
// aspiration factor at 0 the workers hand most of their children back to the store
// through their buffers during the rounds; nothing may be lost there either, and two
// runs still repeat node for node.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

constexpr int kCols = 12;
constexpr int kRows = 3;

struct RandomModel {
  std::vector<double> obj, a;  // a: row-major kRows x kCols
  std::vector<double> rhs;
};

RandomModel random_model(unsigned seed) {
  std::mt19937 gen(seed);
  RandomModel m;
  for (int j = 0; j < kCols; ++j) m.obj.push_back(-static_cast<double>(5 + gen() % 40));
  for (int i = 0; i < kRows; ++i) {
    double sum = 0;
    for (int j = 0; j < kCols; ++j) {
      const double v = static_cast<double>(1 + gen() % 30);
      m.a.push_back(v);
      sum += v;
    }
    m.rhs.push_back(std::floor(sum / 3));
  }
  return m;
}

bool feasible(const RandomModel& m, const double* x, double tol) {
  for (int i = 0; i < kRows; ++i) {
    double lhs = 0;
    for (int j = 0; j < kCols; ++j) lhs += m.a[static_cast<std::size_t>(i * kCols + j)] * x[j];
    if (lhs > m.rhs[static_cast<std::size_t>(i)] + tol) return false;
  }
  return true;
}

// The optimum over all 2^12 points.
double enumerate(const RandomModel& m) {
  double best = 1e100;
  double x[kCols];
  for (int mask = 0; mask < (1 << kCols); ++mask) {
    double v = 0;
    for (int j = 0; j < kCols; ++j) {
      x[j] = (mask >> j) & 1;
      v += m.obj[static_cast<std::size_t>(j)] * x[j];
    }
    if (v < best && feasible(m, x, 0)) best = v;
  }
  return best;
}

struct RoundsCase {
  unsigned seed;
  double aspire;  // QUOR_PAR_ASPIRE
};

class WorkerRounds : public ::testing::TestWithParam<RoundsCase> {};

TEST_P(WorkerRounds, StopsAndResumesWithoutLosingANode) {
  const RandomModel m = random_model(GetParam().seed);
  const double opt = enumerate(m);
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  std::vector<int> beg, len, ind;
  std::vector<double> val;
  for (int j = 0; j < kCols; ++j) {
    beg.push_back(static_cast<int>(ind.size()));
    len.push_back(kRows);
    for (int i = 0; i < kRows; ++i) {
      ind.push_back(i);
      val.push_back(m.a[static_cast<std::size_t>(i * kCols + j)]);
    }
  }
  std::vector<double> obj = m.obj, rhs = m.rhs, lb(kCols, 0.0), ub(kCols, 1.0);
  std::vector<char> sense(kRows, '<'), vtype(kCols, 'B');
  auto load = [&](QRXmodel** out) {
    ASSERT_EQ(QRXloadmodel(env, out, "rounds", kCols, kRows, QRX_MINIMIZE, 0.0, obj.data(), sense.data(), rhs.data(),
                           beg.data(), len.data(), ind.data(), val.data(), lb.data(), ub.data(), vtype.data(), nullptr,
                           nullptr),
              0);
    QRXenv* e = QRXgetenv(*out);
    ASSERT_EQ(QRXsetintparam(e, "Threads", 4), 0);
    ASSERT_EQ(QRXsetintparam(e, "Cuts", 0), 0);
    ASSERT_EQ(QRXsetintparam(e, "Presolve", 0), 0);
    ASSERT_EQ(QRXsetdblparam(e, "Heuristics", 0), 0);
    ASSERT_EQ(QRXsetdblparam(e, "MIPGap", 0), 0);
    ASSERT_EQ(QRXsetdblparam(e, "QUOR_PAR_ASPIRE", GetParam().aspire), 0);
  };
  QRXmodel* model = nullptr;
  load(&model);
  QRXenv* menv = QRXgetenv(model);
  std::mt19937 gen(GetParam().seed + 100);
  double limit = 0;
  int status = 0, stops = 0;
  for (int stop = 0; stop < 6; ++stop) {
    limit += static_cast<double>(1 + gen() % 12);
    ASSERT_EQ(QRXsetdblparam(menv, "NodeLimit", stop < 5 ? limit : 1e100), 0);
    ASSERT_EQ(QRXoptimize(model), 0);
    ASSERT_EQ(QRXgetintattr(model, "Status", &status), 0);
    double bound = 0;
    ASSERT_EQ(QRXgetdblattr(model, "ObjBound", &bound), 0);
    EXPECT_LE(bound, opt + 1e-6 * (1 + std::fabs(opt))) << "stop " << stop;
    int sols = 0;
    ASSERT_EQ(QRXgetintattr(model, "SolCount", &sols), 0);
    if (sols > 0) {
      double x[kCols], z = 0;
      ASSERT_EQ(QRXgetdblattrarray(model, "X", 0, kCols, x), 0);
      ASSERT_EQ(QRXgetdblattr(model, "ObjVal", &z), 0);
      EXPECT_TRUE(feasible(m, x, 1e-6)) << "stop " << stop;
      EXPECT_GE(z, opt - 1e-6 * (1 + std::fabs(opt))) << "stop " << stop;
    }
    if (status == 2) break;
    ASSERT_EQ(status, 8) << "stop " << stop;
    ++stops;
  }
  EXPECT_GT(stops, 0) << "the tree closed before the first limit";
  ASSERT_EQ(status, 2);
  double z = 0;
  ASSERT_EQ(QRXgetdblattr(model, "ObjVal", &z), 0);
  EXPECT_NEAR(z, opt, 1e-6 * (1 + std::fabs(opt)));
  QRXfreemodel(model);
  if (GetParam().aspire < 1) {
    // Two uninterrupted runs repeat node for node.
    double nodes[2] = {0, 0}, iters[2] = {0, 0};
    for (int run = 0; run < 2; ++run) {
      QRXmodel* again = nullptr;
      load(&again);
      ASSERT_EQ(QRXoptimize(again), 0);
      ASSERT_EQ(QRXgetintattr(again, "Status", &status), 0);
      EXPECT_EQ(status, 2);
      ASSERT_EQ(QRXgetdblattr(again, "NodeCount", &nodes[run]), 0);
      ASSERT_EQ(QRXgetdblattr(again, "IterCount", &iters[run]), 0);
      QRXfreemodel(again);
    }
    EXPECT_EQ(nodes[0], nodes[1]);
    EXPECT_EQ(iters[0], iters[1]);
  }
  QRXfreeenv(env);
}

std::vector<RoundsCase> rounds_cases() {
  std::vector<RoundsCase> v;
  for (double a : {1.0, 0.0})
    for (unsigned seed = 1; seed < 9; ++seed) v.push_back(RoundsCase{seed, a});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Seeded, WorkerRounds, ::testing::ValuesIn(rounds_cases()), [](const auto& info) {
  return "seed" + std::to_string(info.param.seed) + (info.param.aspire < 1 ? "_aspire0" : "");
});

}  // namespace
