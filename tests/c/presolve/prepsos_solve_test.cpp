// SOS sets rewritten by presolve, seen through the interface: the presolved model of a
// knapsack with SOS1 sets holds binaries instead of sets, and seeded knapsacks with SOS1
// and SOS2 sets reach the enumerated optimum under every formulation and with the
// rewriting off.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "mip_enum.h"
#include "quorix_c.h"

namespace {

// Plain data for one model. c, ub and w run parallel, one entry per column, and sostype runs
// parallel to sos, whose inner vectors hold column indices. Lower bounds and column types are
// absent because build makes every column a general integer starting at 0.
struct Knapsack {
  std::vector<double> c, ub, w;
  double cap = 0;
  std::vector<int> sostype;
  std::vector<std::vector<int>> sos;
};

// Passes the knapsack row, then the sets one by one, and ends with the update. The first nonzero
// return code stops the build and goes back to the caller, who owns whatever *model holds.
int build(QRXenv* env, const Knapsack& k, QRXmodel** model) {
  const int n = static_cast<int>(k.c.size());
  std::vector<double> lb(n, 0.0);
  std::string types(n, 'I');
  if (int rc = QRXnewmodel(env, model, "knap", n, const_cast<double*>(k.c.data()), lb.data(),
                           const_cast<double*>(k.ub.data()), types.data(), nullptr);
      rc != 0)
    return rc;
  std::vector<int> ind(n);
  for (int j = 0; j < n; ++j) ind[j] = j;
  if (int rc = QRXaddconstr(*model, n, ind.data(), const_cast<double*>(k.w.data()), '<', k.cap, nullptr); rc != 0)
    return rc;
  for (std::size_t s = 0; s < k.sos.size(); ++s) {
    // One set goes in per call, so its members start at offset 0.
    int type = k.sostype[s], beg = 0;
    std::vector<double> wt;
    // Weights 1, 2, 3, ... rise with the position in the set. They fix the member order, which for
    // an SOS2 set decides which members count as neighbours.
    for (std::size_t t = 0; t < k.sos[s].size(); ++t) wt.push_back(static_cast<double>(t + 1));
    if (int rc = QRXaddsos(*model, 1, static_cast<int>(k.sos[s].size()), &type, &beg,
                           const_cast<int*>(k.sos[s].data()), wt.data());
        rc != 0)
      return rc;
  }
  return QRXupdatemodel(*model);
}

// n items in [0, ub] worth c (to be maximised: costs negative), one SOS1 set on the first
// members and one SOS2 set on the rest, both three to five long.
Knapsack random_knapsack(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Knapsack k;
  // Separate declarators are evaluated in order, so n1 is drawn before n2; n lies between 6 and
  // 10.
  const int n1 = pick(3, 5), n2 = pick(3, 5), n = n1 + n2;
  double total = 0;
  for (int j = 0; j < n; ++j) {
    k.c.push_back(-pick(1, 9));
    k.ub.push_back(pick(1, 2));
    k.w.push_back(pick(1, 6));
    total += k.w.back() * k.ub.back();
  }
  // The capacity is two fifths of the weight of all items at their upper bounds, rounded down: a
  // total of 30 gives 12. It stays nonnegative, so taking nothing is feasible.
  k.cap = std::floor(total * 0.4);
  std::vector<int> s1, s2;
  for (int j = 0; j < n1; ++j) s1.push_back(j);
  for (int j = n1; j < n; ++j) s2.push_back(j);
  k.sostype = {1, 2};
  k.sos = {s1, s2};
  return k;
}

class SosSolve : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    QRXsetintparam(env_, "LogToConsole", 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  // Models must be freed by the tests themselves before the environment goes here.
  void TearDown() override { QRXfreeenv(env_); }
  QRXenv* env_ = nullptr;
};

// The sets bind here: without them the best value is -21 (items 1, 2 and 4 at 2, 3 and 2, weight
// 14), with them it is -19 (items 0 and 4 at 3 and 2, weight 14). A rewriting that lost a set
// would therefore change the objective.
TEST_F(SosSolve, PresolvedKnapsackHasBinariesInsteadOfSets) {
  Knapsack k;
  k.c = {-5, -4, -3, -6, -2, -7};
  k.ub = {3, 3, 3, 2, 2, 2};
  k.w = {4, 3, 2, 5, 1, 6};
  k.cap = 14;
  k.sostype = {1, 1};
  k.sos = {{0, 1, 2}, {3, 4, 5}};
  QRXmodel* model = nullptr;
  ASSERT_EQ(build(env_, k, &model), 0);
  // The parameter goes to the model's own environment, after the build and before presolve reads
  // it.
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model), "PreSOS1BigM", 1e6), 0);
  QRXmodel* pre = nullptr;
  ASSERT_EQ(QRXpresolvemodel(model, &pre), 0);
  ASSERT_NE(pre, nullptr);
  // Neither start value satisfies the checks below, so an attribute left unwritten fails the test.
  int nsos = -1, nbin = -1;
  ASSERT_EQ(QRXgetintattr(pre, "NumSOS", &nsos), 0);
  ASSERT_EQ(QRXgetintattr(pre, "NumBinVars", &nbin), 0);
  EXPECT_EQ(nsos, 0);
  EXPECT_GT(nbin, 0);  // the knapsack itself has none
  // The presolved model keeps the enumerated optimum.
  std::vector<double> x;
  double best = 0;
  // The reference comes from the original model, while the solve below runs on the presolved one.
  ASSERT_TRUE(mipenum::enumerate(mipenum::plain(model), &x, &best));
  ASSERT_EQ(QRXoptimize(pre), 0);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(pre, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, best, 1e-6);
  QRXfreemodel(pre);
  QRXfreemodel(model);
}

struct Encoding {
  const char* name;
  int encoding;  // both set types
  double big_m;  // both set types
};

TEST_F(SosSolve, SeededKnapsacksReachOneOptimumUnderEveryEncoding) {
  // The first five rows differ in the encoding alone; the last sets the big-M limit to 0, which
  // turns the rewriting off.
  const Encoding encodings[] = {{"automatic", -1, -1}, {"big-M", 0, -1},        {"incremental", 1, -1},
                                {"log binary", 2, -1}, {"log integer", 3, -1}, {"sets kept", -1, 0}};
  std::mt19937 rng(1082);
  for (int m = 0; m < 12; ++m) {
    const Knapsack k = random_knapsack(rng);
    QRXmodel* model = nullptr;
    ASSERT_EQ(build(env_, k, &model), 0);
    std::vector<double> x;
    double best = 0;
    // Enumeration runs once per knapsack, on a model with untouched parameters that is freed
    // before the encodings are tried.
    ASSERT_TRUE(mipenum::enumerate(mipenum::plain(model), &x, &best));
    QRXfreemodel(model);
    for (const Encoding& e : encodings) {
      // A fresh model per encoding keeps parameters and solutions of the previous one out of this
      // solve.
      ASSERT_EQ(build(env_, k, &model), 0);
      QRXenv* menv = QRXgetenv(model);
      ASSERT_EQ(QRXsetintparam(menv, "PreSOS1Encoding", e.encoding), 0);
      ASSERT_EQ(QRXsetintparam(menv, "PreSOS2Encoding", e.encoding), 0);
      ASSERT_EQ(QRXsetdblparam(menv, "PreSOS1BigM", e.big_m), 0);
      ASSERT_EQ(QRXsetdblparam(menv, "PreSOS2BigM", e.big_m), 0);
      ASSERT_EQ(QRXoptimize(model), 0);
      int status = 0;
      ASSERT_EQ(QRXgetintattr(model, "Status", &status), 0);
      ASSERT_EQ(status, QRX_OPTIMAL) << "model " << m << ", " << e.name;
      double obj = 0;
      ASSERT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
      EXPECT_NEAR(obj, best, 1e-6) << "model " << m << ", " << e.name;
      std::vector<double> sol(k.c.size());
      ASSERT_EQ(QRXgetdblattrarray(model, "X", 0, static_cast<int>(sol.size()), sol.data()), 0);
      // A value such as 1.9999999 becomes 2, so that the row and the sets are tested on exact
      // integers.
      for (double& v : sol) v = std::round(v);  // integral members within IntFeasTol
      // A matching objective alone would not show that the point respects the sets, so the
      // solution is tested against the original model too.
      EXPECT_TRUE(mipenum::feasible(mipenum::plain(model), sol)) << "model " << m << ", " << e.name;
      QRXfreemodel(model);
    }
  }
}

}  // namespace
