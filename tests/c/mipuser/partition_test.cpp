// The partition heuristics on a small knapsack: max 5a + 4b + 3c + 2d, 3a + 3b + 3c + 2d
// <= 7, binaries (optimum 9 at {a, b}), partitions {a, b} 1 and {c, d} 2.
#include <cmath>
#include <string>
#include <vector>

#include "heuristics/heur_fixture.h"
#include "heuristics/partition.h"
#include "mip/boundset.h"
#include "user_fixture.h"

namespace {

class Partitions : public UserModelTest {
 protected:
  void make(QRXmodel** out, testlog::LogLines* log) {
    double obj[] = {5, 4, 3, 2}, a[] = {3, 3, 3, 2};
    int ind[] = {0, 1, 2, 3}, part[] = {1, 1, 2, 2};
    const char* names[] = {"a", "b", "c", "d"};
    ASSERT_EQ(QRXnewmodel(env_, out, "P", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    for (int j = 0; j < 4; ++j) ASSERT_EQ(QRXaddvar(*out, 0, nullptr, nullptr, obj[j], 0, 1, QRX_BINARY, names[j]), 0);
    ASSERT_EQ(QRXaddconstr(*out, 4, ind, a, '<', 7, "cap"), 0);
    ASSERT_EQ(QRXsetintattr(*out, "ModelSense", QRX_MAXIMIZE), 0);
    ASSERT_EQ(QRXsetintattrarray(*out, "Partition", 0, 4, part), 0);
    ASSERT_EQ(QRXupdatemodel(*out), 0);
    QRXenv* e = QRXgetenv(*out);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(e, &testlog::LogLines::callback, log), 0);
    ASSERT_EQ(QRXsetintparam(e, "Presolve", 0), 0);
    ASSERT_EQ(QRXsetintparam(e, "Cuts", 0), 0);
    // Without an objective step: with one, the bound of this small model closes at the root.
    ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_OBJGCD", 0), 0);
  }
  static double objval(QRXmodel* m) {
    double v = -1;
    EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &v), 0);
    return v;
  }
};

struct PlaceCase {
  const char* name;
  int place;
  bool runs;
};

class PartitionPlace : public Partitions, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PartitionPlace, WavesRunWhereTheParameterSays) {
  make(&model_, &log_);
  QRXenv* e = QRXgetenv(model_);
  ASSERT_EQ(QRXsetintparam(e, "Threads", 1), 0);
  ASSERT_EQ(QRXsetintparam(e, "PartitionPlace", GetParam().place), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_NEAR(objval(model_), 9, 1e-6);
  EXPECT_EQ(log_.has("Starting partition heuristic: 2 partitions, 1 threads"), GetParam().runs);
  EXPECT_EQ(log_.has("Completed partition heuristic"), GetParam().runs);
}

INSTANTIATE_TEST_SUITE_P(Place, PartitionPlace,
                         ::testing::Values(PlaceCase{"Default", 15, true}, PlaceCase{"Off", 0, false},
                                           // The root loop starts before any relaxation,
                                           // and the waves need one.
                                           PlaceCase{"RootLoopStartOnly", 16, false},
                                           // After the search, from the kept root relaxation.
                                           PlaceCase{"AfterSearchOnly", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The waves after a search that stopped at its node limit improve the start it held:
// {b, d} (6). Wave 0: job 1 frees a, b beside d = 1 (a: 7), job 2 frees c, d beside
// b = 1 (c: 7); wave 1 frees both partitions in each job: the optimum 9.
TEST_F(Partitions, WavesAfterTheSearchImproveItsIncumbent) {
  for (int place : {0, 1}) {
    QRXmodel* m = nullptr;
    testlog::LogLines log;
    make(&m, &log);
    QRXenv* e = QRXgetenv(m);
    ASSERT_EQ(QRXsetintparam(e, "Threads", 1), 0);
    ASSERT_EQ(QRXsetdblparam(e, "Heuristics", 0), 0);
    ASSERT_EQ(QRXsetdblparam(e, "NodeLimit", 0), 0);
    ASSERT_EQ(QRXsetintparam(e, "PartitionPlace", place), 0);
    double start[] = {0, 1, 0, 1};
    ASSERT_EQ(QRXsetdblattrarray(m, "Start", 0, 4, start), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    EXPECT_NEAR(objval(m), place ? 9 : 6, 1e-6) << "PartitionPlace " << place;
    EXPECT_EQ(log.has("Completed partition heuristic"), place == 1);
    if (HasFailure())
      for (const auto& l : log.lines) std::printf("  | %s\n", l.c_str());
    QRXfreemodel(m);
  }
}

// Four threads run the jobs on the pool: two solves give the same log of the waves and
// the same solution.
TEST_F(Partitions, FourThreadsRepeat) {
  std::vector<std::string> waves[2];
  for (int k = 0; k < 2; ++k) {
    QRXmodel* m = nullptr;
    testlog::LogLines log;
    make(&m, &log);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "Threads", 4), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    EXPECT_NEAR(objval(m), 9, 1e-6);
    for (const auto& l : log.lines)
      if (l.find("partition heuristic") != std::string::npos && l.find("Elapsed") == std::string::npos)
        waves[k].push_back(l);
    QRXfreemodel(m);
  }
  EXPECT_FALSE(waves[0].empty());
  EXPECT_EQ(waves[0], waves[1]);
}

// Relax-and-fix in both directions: each stage's counts worked by hand (stage one of
// direction 1: a, b integer, c, d relaxed; the last stage: c, d integer, a, b fixed).
TEST_F(Partitions, RelaxAndFixStagesAndCompletion) {
  make(&model_, &log_);
  QRXenv* e = QRXgetenv(model_);
  ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_PARTRELAXANDFIXHEUR", 3), 0);
  ASSERT_EQ(QRXsetintparam(e, "PartitionPlace", 0), 0);
  // Relax-and-fix runs on a root without an incumbent: none from before presolve.
  ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_PREPREHEUR", 0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_NEAR(objval(model_), 9, 1e-6);
  EXPECT_EQ(log_.count("Relax-and-fix started: explore 500 nodes per partition (2 partitions)..."), 2);
  EXPECT_TRUE(log_.has("Relax-and-fix partition 1: intvars 2, fixedvars 0, relaxedvars 2"));
  EXPECT_TRUE(log_.has("Relax-and-fix partition 2: intvars 2, fixedvars 2, relaxedvars 0"));
  // Direction -1 starts with partition 2 and completes partition 1.
  EXPECT_TRUE(log_.has("Relax-and-fix partition 2: intvars 2, fixedvars 0, relaxedvars 2"));
  EXPECT_TRUE(log_.has("Relax-and-fix partition 1: intvars 2, fixedvars 2, relaxedvars 0"));
  // The stages' sub-MIPs in the search's minimisation form: with c, d continuous a, b
  // at 1 and c 1/3 give 10; with a, b continuous d 1, a 1, b 2/3 give 29/3.
  EXPECT_TRUE(log_.has("Relax-and-fix partition 1: obj -10, bound -10"));
  EXPECT_TRUE(log_.has("Relax-and-fix partition 2: obj -9.66667, bound -9.66667"));
  // Direction 1 completes a = b = 1 with c = d = 0: objective 9, unless the search
  // holds 9 already and the completion cannot beat it.
  EXPECT_TRUE(log_.has("Relax-and-fix partition 2: found solution at objective -9") ||
              log_.has("Relax-and-fix partition 2: extended solution objective would exceed cutoff"));
}

}  // namespace

namespace {

// A job's sub-MIP takes the global domain's closed row slacks as equations. Model:
// min a + 2b, a + b <= 1, binaries, one partition; incumbent a = 1 (objective 1), the
// relaxation at 0. With the row open the job finds a = b = 0 (objective 0); with its
// slack closed the row reads a + b = 1 and nothing beats the incumbent.
class PartitionJob : public heurtest::HeurTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PartitionJob, ClosedRowSlackIsAnEquation) {
  const bool closed = GetParam();
  load(storetest::Model{{1, 2}, {0, 0}, {1, 1}, "BB", {{{1, 1}, '<', 1}}});
  int part[] = {1, 1};
  ASSERT_EQ(QRXsetintattrarray(model_, "Partition", 0, 2, part), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(QRXsetintparam(qenv(), "Threads", 1), 0);
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
  ASSERT_NE(s_->partition, nullptr);
  node_ = s_->root_node;
  ASSERT_EQ(node_setup_bounds(node_, nullptr), 0);
  node_->data->keeps_bounds = 1;
  set_result({0, 0}, {1, 2}, 0);
  const double inc[] = {1, 0};
  ASSERT_EQ(tree_submit_solution(model(), s_, inc, 0, 1, 0, nullptr), 0);
  ASSERT_NEAR(tree_incumbent_objective(s_), 1, 1e-9);
  if (closed) s_->domain->ub[2 + 0] = 0;
  double best = 0;
  ASSERT_EQ(partition_run(node_, &best, nullptr), 0);
  EXPECT_NEAR(tree_incumbent_objective(s_), closed ? 1 : 0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Slack, PartitionJob, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Closed" : "Open"); });

}  // namespace
