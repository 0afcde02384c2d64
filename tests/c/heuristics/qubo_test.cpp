// The QUBO local search on seeded binary quadratic models: the point it returns is no
// worse than the start and its objective is the model's value of that point; a locally
// optimal point without perturbation comes back unchanged; two columns are left alone.
// Whole solves reach the enumerated optimum with the heuristic on and off.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "heuristics/qubo.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "quorix_c.h"

namespace {

// Reference model for the tests, minimising c·x plus the sum of qv[k]·x[qi[k]]·x[qj[k]]. Each
// stored pair counts once, with no factor of one half, and a diagonal entry (i, i) acts as a
// linear cost because x·x = x for binaries. random_qubo fills it, load hands the same triples to
// the solver, and value and enumerate give the numbers the solver's answers are compared with.
struct Qubo {
  int n;
  std::vector<double> c;
  std::vector<int> qi, qj;
  std::vector<double> qv;
  double value(const std::vector<double>& x) const {
    double v = 0;
    for (int i = 0; i < n; ++i) v += c[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(i)];
    for (std::size_t k = 0; k < qv.size(); ++k) v += qv[k] * x[static_cast<std::size_t>(qi[k])] * x[static_cast<std::size_t>(qj[k])];
    return v;
  }
  // Tries all 2^n points, with bit i of m as x_i: for n = 2, m = 2 is the point (0, 1). The shift
  // on int needs n below 31, and the running time doubles with each added column.
  double enumerate() const {
    double best = 1e100;
    for (int m = 0; m < (1 << n); ++m) {
      std::vector<double> x(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = (m >> i) & 1;
      best = std::min(best, value(x));
    }
    return best;
  }
};

Qubo random_qubo(unsigned seed, int n) {
  std::mt19937 g(seed);
  Qubo q{n, {}, {}, {}, {}};
  // The cast to int must come before subtracting 10, since the draw is unsigned and a remainder
  // below 10 would wrap to a huge value. Costs are whole numbers from -10 to 10, so objective
  // values at binary points are exact in double.
  for (int i = 0; i < n; ++i) q.c.push_back(static_cast<double>(static_cast<int>(g() % 21) - 10));
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j)
      if (g() % 3 == 0) {
        // Only i <= j is drawn, so no pair appears twice. The coefficient is drawn only for kept
        // pairs, so changing the order of draws changes every seeded instance.
        q.qi.push_back(i);
        q.qj.push_back(j);
        q.qv.push_back(static_cast<double>(static_cast<int>(g() % 21) - 10));
      }
  return q;
}

class QuboTest : public ::testing::Test {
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
  // Replaces the fixture's model, so a test may call it repeatedly. A failing ASSERT here leaves
  // only this helper, not the calling test.
  void load(const Qubo& q) {
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    std::vector<double> obj = q.c, lb(static_cast<std::size_t>(q.n), 0.0), ub(static_cast<std::size_t>(q.n), 1.0);
    std::string types(static_cast<std::size_t>(q.n), 'B');
    ASSERT_EQ(QRXnewmodel(env_, &model_, "qubo", q.n, obj.data(), lb.data(), ub.data(), types.data(), nullptr), 0);
    std::vector<int> qi = q.qi, qj = q.qj;
    std::vector<double> qv = q.qv;
    ASSERT_EQ(QRXaddqpterms(model_, static_cast<int>(qv.size()), qi.data(), qj.data(), qv.data()), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
  }
  SolverModel* sm() const { return reinterpret_cast<SolverModel*>(model_); }
  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
};

TEST_F(QuboTest, LocalSearchNeverWorsensAndReportsTheValueOfItsPoint) {
  int improved = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    const Qubo q = random_qubo(seed, 12);
    load(q);
    std::mt19937 g(seed + 100);
    std::vector<double> x(12);
    for (double& v : x) v = g() % 2;
    const double start = q.value(x);
    for (int perturb = 0; perturb < 2; ++perturb) {
      std::vector<double> y = x;
      // Checks that the solver reads the quadratic terms by the same convention as Qubo::value; a
      // halved or doubled term would show here, before the search runs.
      double obj = quality_objective_value(sm(), y.data());
      ASSERT_NEAR(obj, start, 1e-9);
      std::uint64_t rng = seed;
      ASSERT_EQ(qubo_local_search(sm(), y.data(), &obj, perturb, &rng, nullptr), 0);
      EXPECT_LE(obj, start + 1e-9);
      EXPECT_NEAR(obj, q.value(y), 1e-9) << "seed " << seed;
      EXPECT_GE(obj, q.enumerate() - 1e-9);
      for (double v : y) EXPECT_TRUE(v == 0.0 || v == 1.0);
      improved += obj < start - 1e-6;
    }
  }
  // A search that returned every start unchanged would pass all the checks in the loop, so at
  // least one of the 24 runs must strictly improve.
  EXPECT_GT(improved, 0);
}

TEST_F(QuboTest, LocallyOptimalPointsAndTwoColumnsStay) {
  const Qubo q = random_qubo(7, 10);
  load(q);
  // The enumerated optimum is locally optimal: without perturbation nothing changes.
  std::vector<double> best;
  double bv = 1e100;
  for (int m = 0; m < (1 << 10); ++m) {
    std::vector<double> x(10);
    for (int i = 0; i < 10; ++i) x[static_cast<std::size_t>(i)] = (m >> i) & 1;
    if (q.value(x) < bv) bv = q.value(x), best = x;
  }
  std::vector<double> y = best;
  double obj = bv;
  ASSERT_EQ(qubo_local_search(sm(), y.data(), &obj, 0, nullptr, nullptr), 0);
  EXPECT_EQ(y, best);
  // Exact comparison works because the data are integral and an unchanged point must leave obj
  // untouched.
  EXPECT_EQ(obj, bv);
  // Two columns: nothing to search.
  const Qubo two{2, {1, 1}, {0}, {1}, {-5}};
  // The point (1, 1) is worth 1 + 1 - 5 = -3, better than the start's 0, so staying at (0, 0)
  // shows that the size, not optimality, stops the search.
  load(two);
  std::vector<double> z{0, 0};
  double oz = 0;
  ASSERT_EQ(qubo_local_search(sm(), z.data(), &oz, 1, nullptr, nullptr), 0);
  EXPECT_EQ(z, (std::vector<double>{0, 0}));
  EXPECT_EQ(oz, 0.0);
}

TEST_F(QuboTest, SolvesReachTheEnumeratedOptimum) {
  for (unsigned seed = 21; seed <= 26; ++seed) {
    const Qubo q = random_qubo(seed, 11);
    const double opt = q.enumerate();
    for (int on : {0, 1}) {
      // Reloading for each setting keeps the second solve from starting with the first one's
      // solution.
      load(q);
      ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_QUBO", on), 0);
      ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Threads", 1), 0);
      ASSERT_EQ(QRXoptimize(model_), 0);
      int status = 0;
      double obj = 0;
      ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
      ASSERT_EQ(status, QRX_OPTIMAL);
      ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
      EXPECT_NEAR(obj, opt, 1e-6 * (1 + std::fabs(opt))) << "seed " << seed << " qubo " << on;
    }
  }
}

}  // namespace

namespace {

// NoRel's jobs polish their vectors with the QUBO local search: solves with NoRel before
// the root still reach the enumerated optimum.
TEST_F(QuboTest, NoRelJobsKeepTheOptimum) {
  for (unsigned seed = 31; seed <= 33; ++seed) {
    const Qubo q = random_qubo(seed, 12);
    const double opt = q.enumerate();
    load(q);
    ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "NoRelHeurWork", 0.5), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Threads", 1), 0);
    ASSERT_EQ(QRXoptimize(model_), 0);
    int status = 0;
    double obj = 0;
    ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
    ASSERT_EQ(status, QRX_OPTIMAL);
    ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
    // The tolerance grows with the optimum: at -50 it is 5.1e-5. A point accepted with an
    // objective below its true value could show up here as ObjVal under the enumerated optimum.
    EXPECT_NEAR(obj, opt, 1e-6 * (1 + std::fabs(opt))) << "seed " << seed;
  }
}

}  // namespace
