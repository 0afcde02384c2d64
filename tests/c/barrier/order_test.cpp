// The ordering driver: task count and waves by size and BarOrder, the cost
// estimate without a work counter, ties keep the first ordering, an empty pattern
// stops after one wave, repeatability with a seed and threads, the log line, limits,
// and the rule that ends the waves.
#include <string>
#include <vector>

#include "barrier/barfactor.h"
#include "barrier/barnd.h"
#include "barrier/barorder.h"
#include "barrier_fixture.h"
#include "graphs.h"
#include "runtime/meter.h"
#include "runtime/timer.h"

namespace {

class Driver : public BarrierTest {
 protected:
  void TearDown() override {
    malloc_free(menv(), f_.Perm);
    BarrierTest::TearDown();
  }
  // Orders p through the factor's own pattern; work NULL when not counted.
  int run(const graphs::Pattern& p, int threads, bool counted = true) {
    pattern_ = p;
    if (pattern_.start.empty()) pattern_.start.push_back(0);
    f_.n = p.n;
    f_.Threads = threads;
    f_.PatStart = pattern_.start.data();
    f_.PatIndex = pattern_.adj.data();
    meter_init(&meter_, 1);
    work_ = WorkTimer{0, -1, 0, 0};
    std::int64_t nnz = -1;
    double ops = -1;
    const int rc = barorder_choose_traced(model(), nullptr, &f_, &nnz, &ops, &meter_,
                                          counted ? &work_ : nullptr, &trace_);
    EXPECT_EQ(nnz, f_.PredNnz);
    EXPECT_EQ(ops, f_.PredOps);
    return rc;
  }
  std::vector<int> perm() const { return std::vector<int>(f_.Perm, f_.Perm + f_.n); }
  void expect_exact_counts() const {
    const std::vector<int> pos = perm();
    ASSERT_TRUE(graphs::is_permutation(pos));
    const graphs::Counts s = graphs::symbolic(pattern_, pos);
    EXPECT_EQ(f_.PredNnz, s.nnz);
    EXPECT_DOUBLE_EQ(f_.PredOps, s.ops);
  }

  graphs::Pattern pattern_;
  CholeskyFactor f_{};
  WorkMeter meter_{};
  WorkTimer work_{};
  OrderTrace trace_{};
};

// Fewer than 1000 nodes run one task per wave, whatever the thread count.
TEST_F(Driver, SmallPatternRunsOneTask) {
  set_int("BarOrder", 1);
  ASSERT_EQ(run(graphs::grid2d(20, 25), 4), 0);
  EXPECT_EQ(trace_.tasks, 1);
  EXPECT_GE(trace_.waves, 1);
  expect_exact_counts();
  EXPECT_EQ(log_.count_prefix("Ordering time: "), 1);
}

struct WaveCase {
  std::string name;
  int bar_order;
  bool counted;     // a work counter is given
  bool waves;       // alternatives are expected
};

class DriverWaves : public Driver, public ::testing::WithParamInterface<WaveCase> {};

// A path of 2000 nodes is cheap to factor, so with a work counter automatic mode
// finds the ordering work too large against the factor work; without a counter
// the estimate C is 0 and the waves run.
TEST_P(DriverWaves, ByBarOrderAndEstimate) {
  const WaveCase& c = GetParam();
  set_int("BarOrder", c.bar_order);
  ASSERT_EQ(run(graphs::path(2000), 2, c.counted), 0);
  EXPECT_EQ(trace_.waves > 0, c.waves);
  // The path's factor has n - 1 nonzeros for 2(n - 1) pattern entries: 2 N1 / P = 1.
  EXPECT_EQ(trace_.tasks, 1);
  expect_exact_counts();
}

INSTANTIATE_TEST_SUITE_P(Modes, DriverWaves,
                         ::testing::Values(WaveCase{"Never", 0, false, false},
                                           WaveCase{"Always", 1, true, true},
                                           WaveCase{"AutoCounted", -1, true, false},
                                           WaveCase{"AutoWithoutCounter", -1, false, true}),
                         [](const auto& info) { return info.param.name; });

// 1000 disjoint edges cost the same in any order. With a non-zero Seed the lists
// are filled in drawn order, so the waves find other permutations of equal cost;
// the first run's permutation stays.
TEST_F(Driver, EqualCostKeepsFirstOrdering) {
  set_int("BarOrder", 1);
  set_int("Seed", 7);
  std::vector<std::pair<int, int>> e;
  for (int i = 0; i < 1000; ++i) e.push_back({2 * i, 2 * i + 1});
  const graphs::Pattern p = graphs::from_edges(2000, e);
  const std::uint64_t seed0 = model()->Seed;
  ASSERT_EQ(run(p, 2), 0);
  ASSERT_GE(trace_.waves, 1);
  expect_exact_counts();

  // The first run again, and task 0 of wave 0.
  std::uint64_t s = seed0;
  std::vector<int> first(2000), alt(2000);
  std::int64_t nnz = 0, nnz2 = 0;
  double ops = 0, ops2 = 0;
  model()->Status = 1;
  ASSERT_EQ(barorder_run_once(model(), nullptr, &f_, kOrderMinDegree, &s, first.data(), &nnz, &ops,
                              nullptr, 1, -1, nullptr, nullptr),
            0);
  std::uint64_t s2 = 7 + 11;
  ASSERT_EQ(barorder_run_once(model(), nullptr, &f_, kOrderNestedDissection, &s2, alt.data(), &nnz2,
                              &ops2, nullptr, 1, 0, nullptr, nullptr),
            0);
  EXPECT_EQ(perm(), first);
  EXPECT_EQ(ops2, ops);
  EXPECT_NE(alt, first);
}

// An empty pattern costs nothing: the waves end after the first.
TEST_F(Driver, ZeroCostStopsAfterOneWave) {
  set_int("BarOrder", 1);
  ASSERT_EQ(run(graphs::Pattern{}, 4), 0);
  EXPECT_EQ(trace_.waves, 1);
  EXPECT_EQ(f_.PredOps, 0);
  EXPECT_EQ(f_.Perm, nullptr);
}

// The same Seed and thread count give the same ordering; the waves spread over the
// pool's threads (the ThreadSanitizer build runs these waves too).
class DriverThreads : public Driver, public ::testing::WithParamInterface<int> {};

TEST_P(DriverThreads, SameSeedAndThreadsSameOrdering) {
  const int threads = GetParam();
  set_int("BarOrder", 1);
  set_int("Seed", 3);
  const graphs::Pattern p = graphs::grid2d(45, 45);
  ASSERT_EQ(run(p, threads), 0);
  EXPECT_GE(trace_.tasks, 4);  // min(threads, 2 N1 / P), and 2 N1 / P is 6 here
  expect_exact_counts();
  const std::vector<int> a = perm();
  const double opsA = f_.PredOps;
  ASSERT_EQ(run(p, threads), 0);
  EXPECT_EQ(perm(), a);
  EXPECT_EQ(f_.PredOps, opsA);
  EXPECT_EQ(log_.count_prefix("Ordering time: "), 2);
}

INSTANTIATE_TEST_SUITE_P(Threads, DriverThreads, ::testing::Values(4, 8));

// A work limit stops the ordering with its status; the call still succeeds and logs.
TEST_F(Driver, WorkLimitStopsWithStatus) {
  set_int("BarOrder", 1);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "WorkLimit", 1e-9), 0);
  ASSERT_EQ(run(graphs::grid2d(40, 40), 2), 0);
  EXPECT_EQ(model()->Status, 16);
  EXPECT_EQ(trace_.waves, 0);
  EXPECT_EQ(log_.count_prefix("Ordering time: "), 1);
}

struct VerdictCase {
  const char* name;
  double best, reference;
  int tasks;
  double work;
  int wave;
  WaveVerdict want;
};

class AfterWave : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(AfterWave, Verdict) {
  const VerdictCase& c = GetParam();
  EXPECT_EQ(barorder_after_wave(c.best, c.reference, c.tasks, c.work, c.wave), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AfterWave,
    ::testing::Values(VerdictCase{"ZeroCost", 0, 1e100, 4, 0, 0, WaveVerdict::kStop},
                      VerdictCase{"TenTimesReference", 1001, 100, 4, 0, 0, WaveVerdict::kRetry},
                      VerdictCase{"AtTenTimesReference", 1000, 100, 4, 0, 0, WaveVerdict::kContinue},
                      VerdictCase{"WorkShare", 1e6, 1e100, 4, 12501, 1, WaveVerdict::kStop},
                      VerdictCase{"WorkShareNotYet", 1e6, 1e100, 4, 12500, 1, WaveVerdict::kContinue},
                      VerdictCase{"LastWave", 1e6, 1e100, 4, 0, 4, WaveVerdict::kStop}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
