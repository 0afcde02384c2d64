// The planning of a distributed MIP round on small tables: the quota update of both
// modes, the dealing of exported nodes, node balancing, the stop tests, the repeat test
// of progress lines and the closing status.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "runtime/status.h"
#include "solve/csmipwork.h"

namespace {

// ---- Quotas ----

struct QuotaCase {
  const char* name;
  int mode;
  CsmipRoundMeasure m;
  double quota_in, node_quota_in;
  double quota_out, node_quota_out;
};

class Quota : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(Quota, Update) {
  const QuotaCase& c = GetParam();
  double q = c.quota_in, nq = c.node_quota_in;
  csmipwork_update_quota(c.mode, c.m, &q, &nq);
  EXPECT_DOUBLE_EQ(q, c.quota_out);
  EXPECT_NEAR(nq, c.node_quota_out, 1e-9 * std::fabs(c.node_quota_out));
}

// Work per node w = work_sum / new_nodes; seconds per node s = jobs x seconds / new_nodes.
const QuotaCase kQuotaCases[] = {
    // The first round: every status is still 0, so all 4 jobs count as stopped early
    // (3k > n): 1e9 x 0.25. D holds the node base of every job: 4 x 100 nodes, 4e8 work.
    {"FirstWorkRound", 0, {4, 4, 400, 4e8, 0, 0}, 1e9, 1000, 2.5e8, 2.5e8 / 1e6},
    {"FirstTimeRound", 1, {4, 4, 400, 0, 2.0, 0}, 1.0, 1000, 0.25, 0.25 / 0.02},
    // One of four ran dry: 3k = 3 is not above n = 4, so the quota halves.
    {"OneDryOfFour", 0, {4, 1, 1000, 1e9, 0, 5}, 8e8, 1000, 4e8, 400},
    // Nobody dry and the smallest open count is short of half the node quota: x1.5.
    {"ShortOfNodes", 0, {2, 0, 1000, 1e9, 0, 100}, 4e8, 1000, 6e8, 600},
    // Nobody dry, plenty of nodes: doubles.
    {"Doubles", 0, {2, 0, 1000, 1e9, 0, 900}, 4e8, 1000, 8e8, 800},
    // The floor: 1e8 work units, 0.1 seconds.
    {"WorkFloor", 0, {4, 4, 1000, 1e9, 0, 0}, 2e8, 1000, 1e8, 100},
    {"TimeFloor", 1, {4, 4, 1000, 0, 10, 0}, 0.2, 1000, 0.1, 2.5},
    // Above 1e10 with cheap nodes (w = 1e3): held to max(5000 w, 1e10) = 1e10, which
    // still exceeds 1e9 and 1e5 w, so it ends at max(1e5 w, 1e9) = 1e9.
    {"CapsCheapNodes", 0, {2, 0, 1e6, 1e9, 0, 1e9}, 8e9, 1000, 1e9, 1e6},
    // Expensive nodes (w = 1e7): 1.6e10 / w = 1600 nodes, under both ratios: kept.
    {"CapsExpensiveNodes", 0, {2, 0, 100, 1e9, 0, 1e9}, 8e9, 1000, 1.6e10, 1600},
    // Time mode caps at 10 s and 1 s with the same ratios (s = 2 x 1 / 1e6 = 2e-6).
    {"TimeCaps", 1, {2, 0, 1e6, 0, 1.0, 1e9}, 8.0, 1000, 1.0, 5e5},
    // No node explored: the quota stays and the node quota drops to 0.
    {"NoNodes", 0, {4, 4, 0, 0, 0, 0}, 1e9, 1000, 1e9, 0},
};

INSTANTIATE_TEST_SUITE_P(Csmipwork, Quota, ::testing::ValuesIn(kQuotaCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Dealing and balancing ----

TEST(CsmipworkDeal, TenNodesOnFourJobs) {
  std::vector<int> got(4, 0);
  for (int j = 0; j < 10; ++j) ++got[csmipwork_node_owner(j, 4)];
  EXPECT_EQ(got, (std::vector<int>{3, 3, 2, 2}));
}

// Jobs with open counts; a move takes what the giver holds, at most the count asked.
struct Jobs {
  std::vector<double> open, good;
  std::vector<std::vector<int>> moves;  // giver, receiver, count asked, moved
  int fail = 0;                         // error code of every move when set
  Jobs(std::vector<double> o, std::vector<double> g) : open(std::move(o)), good(std::move(g)) {}
  static int move(void* data, int g, int h, int c, int* moved) {
    auto* j = static_cast<Jobs*>(data);
    if (j->fail) return j->fail;
    *moved = std::min(c, static_cast<int>(j->open[g]));
    j->moves.push_back({g, h, c, *moved});
    return 0;
  }
  int balance(double node_quota) {
    const int n = static_cast<int>(open.size());
    std::vector<int> need(n), order(n);
    std::vector<double> key(n);
    if (good.empty()) good.assign(n, 0);
    return csmipwork_balance(n, node_quota, open.data(), good.data(), need.data(), order.data(), key.data(),
                             &Jobs::move, this);
  }
};

struct BalanceCase {
  const char* name;
  std::vector<double> open, good;
  double node_quota;
  std::vector<double> open_after;
  size_t moves;
};

class Balance : public ::testing::TestWithParam<BalanceCase> {};

TEST_P(Balance, Ends) {
  const BalanceCase& c = GetParam();
  Jobs j{c.open, c.good};
  ASSERT_EQ(j.balance(c.node_quota), 0);
  EXPECT_EQ(j.open, c.open_after);
  EXPECT_EQ(j.moves.size(), c.moves);
  double before = 0, after = 0;
  for (double v : c.open) before += v;
  for (double v : j.open) after += v;
  EXPECT_EQ(before, after);  // nodes are moved, never made or lost
}

const BalanceCase kBalanceCases[] = {
    // Target trunc(0.75 x 100 / 4) = 18: the three empty jobs need 18 each and the full
    // one gives 54.
    {"OneFullThreeEmpty", {100, 0, 0, 0}, {}, 1000, {46, 18, 18, 18}, 3},
    // Two givers levelled together: need 2 x trunc(0.75 x 80 / 4 = 15) = 30; keys 50
    // and 30 level to 30 first (20 from job 0), then 10 more split 5 and 5.
    {"TwoGivers", {50, 30, 0, 0}, {}, 1000, {25, 25, 15, 15}, 3},
    // A quarter of a small node quota bounds who counts as short: none is below 3 div 4.
    {"SmallQuota", {100, 0, 0, 0}, {}, 3, {100, 0, 0, 0}, 0},
    // Half of the node quota caps a need: trunc(0.75 x 400 / 2) = 150, half of 100 = 50.
    {"NeedCappedByHalfQuota", {400, 0}, {}, 100, {350, 50}, 1},
    // Balanced open counts but good nodes concentrated (G = 90 > 20 x 4): the three jobs
    // without good nodes need 10 each; the good-node holder gives by its good count.
    {"GoodNodesConcentrated", {40, 40, 40, 40}, {90, 0, 0, 0}, 1000, {10, 50, 50, 50}, 3},
    // Good nodes spread thin (G not above 20n): nothing moves.
    {"GoodNodesFew", {40, 40, 40, 40}, {80, 0, 0, 0}, 1000, {40, 40, 40, 40}, 0},
    // A single job never balances.
    {"OneJob", {0}, {}, 1000, {0}, 0},
};

INSTANTIATE_TEST_SUITE_P(Csmipwork, Balance, ::testing::ValuesIn(kBalanceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CsmipworkBalance, GiverRunningDryStopsAsking) {
  // The giver's store holds fewer nodes than its open count says (some were pruned):
  // it hands what it has, and a giver with nothing left is passed over.
  Jobs j{{100, 0, 0, 0}, {}};
  int calls = 0;
  struct Ctx {
    Jobs* j;
    int* calls;
  } ctx{&j, &calls};
  std::vector<int> need(4), order(4);
  std::vector<double> key(4);
  std::vector<double> good(4, 0);
  const CsmipMoveNodes stingy = [](void* data, int, int, int c, int* moved) {
    auto* x = static_cast<Ctx*>(data);
    *moved = ++*x->calls == 1 ? c / 2 : 0;
    return 0;
  };
  ASSERT_EQ(csmipwork_balance(4, 1000, j.open.data(), good.data(), need.data(), order.data(), key.data(), stingy,
                              &ctx),
            0);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(j.open, (std::vector<double>{91, 0, 0, 9}));
}

TEST(CsmipworkBalance, MoveErrorEndsBalancing) {
  Jobs j{{100, 0, 0, 0}, {}};
  j.fail = 10005;
  EXPECT_EQ(j.balance(1000), 10005);
  EXPECT_EQ(j.open, (std::vector<double>{100, 0, 0, 0}));
}

// ---- Stop tests and closing status ----

TEST(CsmipworkRoundStatus, Table) {
  const int limits[] = {kStatusNodeLimit, kCsmipStatusSoftLimit, kStatusTimeLimit, kStatusWorkLimit};
  const int dry[] = {kStatusOptimal, kStatusInfeasible, kStatusOptimal};
  const int running[] = {kStatusOptimal, kStatusInProgress};
  const CsmipStopTests none{false, false, 1e100, 5.0, false};
  // Some job still at a limit or running: the rounds go on.
  EXPECT_EQ(csmipwork_round_status(1, limits, 4, none), 1);
  EXPECT_EQ(csmipwork_round_status(1, running, 2, none), 1);
  // Every job out of nodes: the search is complete.
  EXPECT_EQ(csmipwork_round_status(1, dry, 3, none), kStatusOptimal);
  // Requests and limits, later tests overwriting earlier ones.
  EXPECT_EQ(csmipwork_round_status(1, limits, 4, {true, false, 1e100, 5.0, false}), kStatusInterrupted);
  EXPECT_EQ(csmipwork_round_status(1, limits, 4, {false, true, 1e100, 5.0, false}), kStatusInterrupted);
  EXPECT_EQ(csmipwork_round_status(1, limits, 4, {false, false, 4.0, 5.0, false}), kStatusTimeLimit);
  EXPECT_EQ(csmipwork_round_status(1, limits, 4, {false, false, 5.0, 5.0, false}), 1);
  EXPECT_EQ(csmipwork_round_status(1, limits, 4, {true, false, 4.0, 5.0, true}), kStatusOptimal);
  EXPECT_EQ(csmipwork_round_status(1, dry, 3, {false, false, 4.0, 5.0, false}), kStatusTimeLimit);
}

TEST(CsmipworkFinalStatus, Table) {
  struct Case {
    int status;
    bool error;
    double obj, cutoff;
    int want;
  } cases[] = {
      {kStatusOptimal, false, 42, 1e100, kStatusOptimal},          // complete with an incumbent
      {kStatusOptimal, false, 1e100, 50, kStatusCutoff},           // complete, finite Cutoff
      {kStatusOptimal, false, 1e100, 1e100, kStatusInfeasible},    // complete, nothing found
      {1, true, 42, 1e100, kStatusInterrupted},                    // an error mid-round
      {1, false, 42, 1e100, kStatusOptimal},                       // rounds never ran
      {kStatusNodeLimit, false, 1e100, 1e100, kStatusNodeLimit},   // limits stay
      {kStatusTimeLimit, false, 42, 1e100, kStatusTimeLimit},
      {kStatusWorkLimit, true, 42, 1e100, kStatusWorkLimit},
      {kStatusInterrupted, false, 1e100, 1e100, kStatusInterrupted},
  };
  for (const Case& c : cases)
    EXPECT_EQ(csmipwork_final_status(c.status, c.error, c.obj, c.cutoff), c.want)
        << c.status << " " << c.error << " " << c.obj << " " << c.cutoff;
}

// ---- Progress lines ----

TEST(CsmipworkLine, RepeatsOnlyWithinFifteenSecondsUnchanged) {
  const CsmipLineValues last{100, 20, 5.0, 1.0};
  EXPECT_TRUE(csmipwork_line_repeats(20.0, 10.0, last, last));
  EXPECT_TRUE(csmipwork_line_repeats(25.0, 10.0, {100, 20, 5.0, 1.0 + 1e-6}, last));
  EXPECT_FALSE(csmipwork_line_repeats(25.1, 10.0, last, last));
  EXPECT_FALSE(csmipwork_line_repeats(20.0, 10.0, {101, 20, 5.0, 1.0}, last));
  EXPECT_FALSE(csmipwork_line_repeats(20.0, 10.0, {100, 21, 5.0, 1.0}, last));
  EXPECT_FALSE(csmipwork_line_repeats(20.0, 10.0, {100, 20, 4.0, 1.0}, last));
  EXPECT_FALSE(csmipwork_line_repeats(20.0, 10.0, {100, 20, 5.0, 1.01}, last));
}

TEST(CsmipworkLine, Utilisation) {
  // 10 s since the last line: 1 s more idle and 2 s more comm leave 70% active.
  EXPECT_DOUBLE_EQ(csmipwork_utilisation(3.0, 2.0, 5.0, 3.0, 20.0, 10.0), 0.7);
}

}  // namespace
