// Sifting on wide LPs: the log of a sifting run and its optimum against the plain
// simplex (Sifting 0), for each method of the sub-problems and for rows that are
// violated at the bound point ('>'), that need artificial columns ('='), or that the
// bound point already satisfies ('<'); the warning on a model too narrow to sift; the
// statuses given back at the end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lp/sifting.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"

namespace {

struct Logged {
  std::vector<std::string> lines;
  static int collect(char* msg, void* data) {
    static_cast<Logged*>(data)->lines.emplace_back(msg);
    return 0;
  }
  int count(const std::string& prefix) const {
    int c = 0;
    for (const std::string& l : lines) c += l.rfind(prefix, 0) == 0;
    return c;
  }
};

class SiftTest : public ::testing::Test {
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
  // m rows over n columns with seeded 0/1 coefficients (each row gets at least one 1
  // per 16 columns) and costs in [1, 2]; sense '<' flips the costs to [-2, -1] and gives
  // the columns the upper bound 1, so that the rows bind from above.
  void wide(int m, int n, char sense, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> bit(0, 1);
    std::uniform_real_distribution<double> cost(1.0, 2.0);
    std::vector<double> obj(n), lb(n, 0.0), ub(n, sense == '<' ? 1.0 : 1e100), val, rhs(m, sense == '<' ? 10.0 : 1.0);
    std::vector<std::int64_t> beg;
    std::vector<int> len, ind;
    std::vector<char> senses(m, sense);
    for (int j = 0; j < n; ++j) {
      obj[j] = sense == '<' ? -cost(gen) : cost(gen);
      beg.push_back(static_cast<std::int64_t>(ind.size()));
      int c = 0;
      for (int i = 0; i < m; ++i)
        if (bit(gen) == 1 || j % 16 == i) {
          ind.push_back(i);
          val.push_back(1.0);
          ++c;
        }
      len.push_back(c);
    }
    ASSERT_EQ(model_load_quiet(env_, &model_, 1, 0, "wide", n, m, 1, 0.0, obj.data(), senses.data(), rhs.data(),
                               beg.data(), len.data(), ind.data(), val.data(), lb.data(), ub.data(), nullptr, 0,
                               nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              0);
  }
  void lp1() {
    // max 3x + 5y; x <= 4, 2y <= 12, 3x + 2y <= 18: optimum 36 at (2, 6).
    const double obj[] = {3, 5}, rhs[] = {4, 12, 18}, val[] = {1, 3, 2, 2}, lb[] = {0, 0}, ub[] = {1e100, 1e100};
    const std::int64_t beg[] = {0, 2};
    const int len[] = {2, 2}, ind[] = {0, 2, 1, 2};
    const char sense[] = {'<', '<', '<'};
    ASSERT_EQ(model_load_quiet(env_, &model_, 1, 0, "lp1", 2, 3, -1, 0.0, obj, sense, rhs, beg, len, ind, val, lb,
                               ub, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              0);
  }
  double solve(int sifting, int siftMethod, int threads, Logged* log) {
    QRXenv* e = model_->Env;
    EXPECT_EQ(QRXsetintparam(e, "Sifting", sifting), 0);
    EXPECT_EQ(QRXsetintparam(e, "SiftMethod", siftMethod), 0);
    EXPECT_EQ(QRXsetintparam(e, "Threads", threads), 0);
    EXPECT_EQ(QRXsetintparam(e, "Method", 1), 0);
    EXPECT_EQ(QRXsetintparam(e, "Presolve", 0), 0);
    EXPECT_EQ(QRXsetintparam(e, "LogToConsole", 0), 0);
    EXPECT_EQ(QRXsetintparam(e, "OutputFlag", 1), 0);
    EXPECT_EQ(QRXsetlogcallbackfuncenv(e, &Logged::collect, log), 0);
    EXPECT_EQ(QRXreset(model_, 0), 0);
    EXPECT_EQ(QRXoptimize(model_), 0) << QRXgetmerrormsg(model_);
    int status = 0;
    double obj = 0;
    EXPECT_EQ(QRXgetintattr(model_, "Status", &status), 0);
    EXPECT_EQ(status, QRX_OPTIMAL);
    EXPECT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
    return obj;
  }
  QRXenv* env_ = nullptr;
  SolverModel* model_ = nullptr;
};

TEST_F(SiftTest, TooFewColumnsWarnsAndSolves) {
  lp1();
  Logged log;
  EXPECT_NEAR(solve(1, -1, 1, &log), 36.0, 1e-9);
  EXPECT_EQ(log.count("Warning: sifting step skipped - too few columns"), 1);
  EXPECT_EQ(log.count("Starting sifting"), 0);
}

struct Case {
  const char* name;
  char sense;
  int siftMethod;
  int threads;
};

class SiftWide : public SiftTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SiftWide, SiftsToThePlainOptimum) {
  const Case& c = GetParam();
  wide(4, 2000, c.sense, 7);
  Logged plain;
  const double reference = solve(0, -1, 1, &plain);
  EXPECT_EQ(plain.count("Starting sifting"), 0);
  Logged log;
  const double sifted = solve(1, c.siftMethod, c.threads, &log);
  EXPECT_EQ(log.count("Starting sifting (using "), 1);
  EXPECT_EQ(log.count("    Iter     Pivots    Primal Obj      Dual Obj        Time"), 1);
  EXPECT_EQ(log.count("Sifting complete"), 1);
  EXPECT_NEAR(sifted, reference, 1e-9 * (1 + std::fabs(reference)));
}

INSTANTIATE_TEST_SUITE_P(Methods, SiftWide,
                         ::testing::Values(Case{"Covering_automatic_two_threads", '>', -1, 2},
                                           Case{"Covering_automatic_one_thread", '>', -1, 1},
                                           Case{"Covering_primal", '>', 0, 1}, Case{"Covering_dual", '>', 1, 1},
                                           Case{"Equalities_primal", '=', 0, 1},
                                           Case{"Equalities_dual", '=', 1, 1},
                                           Case{"Packing_dual", '<', 1, 1}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Excluded columns carry their status minus 10; rows whose artificial stayed basic get
// their slack back into the basis only while artificials are active (state 0).
TEST(SiftRestore, StatusesComeBack) {
  const int n = 4, m = 3;
  const int flags[m] = {1, 0, -1};
  {
    int st[n + m] = {-11, -12, 0, -1, -1, 1, -1};
    sifting_restore_status(m, n, st, 0, flags);
    const int want[n + m] = {-1, -2, 0, -1, 0, 1, 0};
    for (int k = 0; k < n + m; ++k) EXPECT_EQ(st[k], want[k]) << k;
  }
  {
    int st[n + m] = {-11, -12, 0, -1, -1, 1, -1};
    sifting_restore_status(m, n, st, 1, flags);
    const int want[n + m] = {-1, -2, 0, -1, -1, 1, -1};
    for (int k = 0; k < n + m; ++k) EXPECT_EQ(st[k], want[k]) << k;
  }
}

}  // namespace
