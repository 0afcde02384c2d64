// The termination tests over hand-set search states: limits, gaps, bounds, the
// objective stops and postponed nodes.
#include <cmath>
#include <ostream>

#include "mip/boundset.h"
#include "mip/nodeset.h"
#include "mip/solutionset.h"
#include "mip_fixture.h"
#include "model/lifecycle.h"
#include "runtime/env.h"
#include "runtime/timer.h"
#include "solve/concurrent.h"

namespace {

// Checks when a branch-and-bound search stops, without running one. Most tests set up a real state
// from a small model, overwrite the fields a stop depends on, and compare the status returned by
// the termination routines. Parameters are changed through the model's environment, which those
// routines consult on each call, so one state can be tested under several limits. The concurrent
// tests add a shared list in which searches publish their incumbents and bounds.
struct Case {
  const char* name;
  double incumbent;     // 1e100: none
  double bound;         // the store's global bound
  double mipgap;
  double nodelimit;
  int root_status;      // -1 unknown
  double explored;
  int infeasible_domain;
  double bestobjstop;
  int postponed_only;
  int expect;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }


// Marks an absent incumbent, and negated an absent bound; the Status test inserts a solution only
// for values below it.
constexpr double kNone = 1e100;

// In GapReached, (100 - 99.995) / 100 = 5e-5 is within 1e-4; with bound 99.9 the gap is 1e-3 and
// the search goes on, status 1. The BestObjStop cases use gap 0 and bound 0, so only the objective
// stop can end them: 5e-11 above the target still counts as reached, 1e-6 does not.
const Case kCases[] = {
    {"GapReached", 100, 99.995, 1e-4, 1e100, -1, 0, 0, -1e100, 0, 2},
    {"GapNotReached", 100, 99.9, 1e-4, 1e100, -1, 0, 0, -1e100, 0, 1},
    // Incumbent 0, bound -5e-7: the relative gap divides by 1e-6 and is 0.5.
    {"TinyIncumbentGapAbove", 0, -5e-7, 0.51, 1e100, -1, 0, 0, -1e100, 0, 2},
    {"TinyIncumbentGapBelow", 0, -5e-7, 0.49, 1e100, -1, 0, 0, -1e100, 0, 1},
    {"NodeLimitZeroRootUnknown", kNone, 0, 1e-4, 0, -1, 0, 0, -1e100, 0, 1},
    {"NodeLimitZeroRootKnown", kNone, 0, 1e-4, 0, 2, 0, 0, -1e100, 0, 8},
    {"NodeLimitHalfBeforeNode", kNone, 0, 1e-4, 0.5, 2, 0, 0, -1e100, 0, 1},
    {"NodeLimitHalfAfterNode", kNone, 0, 1e-4, 0.5, 2, 1, 0, -1e100, 0, 8},
    {"BoundInfinite", kNone, 1e100, 1e-4, 1e100, -1, 0, 0, -1e100, 0, 3},
    {"InfeasibleDomainNoIncumbent", kNone, 0, 1e-4, 1e100, -1, 0, 1, -1e100, 0, 3},
    {"InfeasibleDomainWithIncumbent", 7, 0, 1e-4, 1e100, -1, 0, 1, -1e100, 0, 2},
    {"BestObjStopWithin", 50 + 5e-11, 0, 0, 1e100, -1, 0, 0, 50, 0, 15},
    {"BestObjStopAbove", 50 + 1e-6, 0, 0, 1e100, -1, 0, 0, 50, 0, 1},
    {"PostponedOnly", kNone, 0, 1e-4, 1e100, -1, 0, 0, -1e100, 1, 13},
};

class Termination : public MipTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Termination, Status) {
  const Case& c = GetParam();
  k1("BBBB", QRX_MINIMIZE);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "MIPGap", c.mipgap), 0);
  // Leaves only the relative gap to decide. An absolute gap of 1e-6 would already stop
  // TinyIncumbentGapBelow, whose difference is 5e-7.
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "MIPGapAbs", 0), 0);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "NodeLimit", c.nodelimit), 0);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "BestObjStop", c.bestobjstop), 0);
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
  s->obj_step = 0;  // no objective grid
  if (c.incumbent < kNone) {
    ASSERT_EQ(solutionset_pool_insert(s, nullptr, nullptr, 0, 0, 0, nullptr, c.incumbent), 0);
  }
  // Written after set-up and the insertion, so the values of the case replace whatever those calls
  // left.
  s->nodes->global_bound = c.bound;
  s->root_status = c.root_status;
  s->explored = c.explored;
  s->domain->infeasible = c.infeasible_domain;
  if (c.postponed_only) {
    // A cutoff of -1e100 lies below the bound of 0 used here, so no open node should survive. The
    // postponed count is set afterwards, which makes 13 the expected status instead of 3.
    nodeset_prune_by_cutoff(s, -1e100);
    s->nodes->postponed = 1;
  }
  EXPECT_EQ(tree_check_termination(s, nullptr), c.expect);
  // A status once set is what every later test returns.
  s->status = 10;
  // No table case expects 10, so this result can only come from the stored status.
  EXPECT_EQ(tree_check_termination(s, nullptr), 10);
  tree_free_mip_state(menv(), &s);
  EXPECT_EQ(s, nullptr);
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, Termination, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A search of a concurrent run: incumbent 100 and bound 90 of its own, a second search
// publishing the values of the case. Only the lead search stops on the best of both.
TEST_F(MipTest, ConcurrentLeadJudgesTheGapByAllSearches) {
  struct Lead {
    const char* name;
    // Copied to ConcurrentLead: 1 makes this search the lead, 2 does not.
    int mark;
    double otherIncumbent, otherBound, gapAbs;
    int expect;
  };
  // The lead takes the lower incumbent and the higher bound. OtherIncumbentCloses gives 90.005 -
  // 90 = 0.005, about 5.6e-5 relative; OtherTooWeak leaves 95 - 91 = 4. AbsoluteGapByBoth has 0.5
  // within 1.0 although its relative gap, about 5e-3, is too large. NotTheLead repeats the first
  // case but is judged by its own 100 and 90.
  const Lead cases[] = {
      {"OtherBoundCloses", 1, kNone, 99.995, 0, 2},
      {"OtherIncumbentCloses", 1, 90.005, -kNone, 0, 2},
      {"OtherTooWeak", 1, 95, 91, 0, 1},
      {"AbsoluteGapByBoth", 1, 96, 95.5, 1.0, 2},
      {"NotTheLead", 2, kNone, 99.995, 0, 1},
  };
  k1("BBBB", QRX_MINIMIZE);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "MIPGap", 1e-4), 0);
  SolverEnv other{};
  for (const Lead& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "MIPGapAbs", c.gapAbs), 0);
    MipState* s = nullptr;
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
    s->obj_step = 0;
    ASSERT_EQ(solutionset_pool_insert(s, nullptr, nullptr, 0, 0, 0, nullptr, 100), 0);
    s->nodes->global_bound = 90;
    ConcurrentMipList list;
    // Comes before the count, owners and values are filled in, so that it cannot overwrite them.
    concurrent_mip_list_reset(&list);
    list.count = 2;
    list.slot[0].env = menv();
    list.slot[1].env = &other;
    concurrent_mip_publish(&list.slot[1], c.otherIncumbent, c.otherBound);
    model()->ConcurrentList = &list;
    menv()->ConcurrentLead = c.mark;
    EXPECT_EQ(tree_check_termination(s, nullptr), c.expect);
    // Every search publishes its own values, the lead or not.
    EXPECT_EQ(list.slot[0].incumbent.load(), 100);
    EXPECT_EQ(list.slot[0].bound.load(), 90);
    menv()->ConcurrentLead = 0;
    // The list lives on the stack for one pass of the loop, so the model must drop its pointer
    // before the pass ends.
    model()->ConcurrentList = nullptr;
    tree_free_mip_state(menv(), &s);
  }
}

// A slot keeps the best values it was given, whatever order threads publish them in.
TEST(ConcurrentMipList, SlotsKeepTheBestValues) {
  ConcurrentMipList list;
  concurrent_mip_list_reset(&list);
  list.count = 2;
  concurrent_mip_publish(&list.slot[0], 10, 3);
  // Worse than the first publication in both values, so slot 0 must stay at 10 and 3.
  concurrent_mip_publish(&list.slot[0], 12, 2);
  concurrent_mip_publish(&list.slot[1], 11, 4);
  // Starting values that any published value beats, so the results must come from the slots:
  // min(10, 11) = 10 and max(3, 4) = 4.
  double z = 1e100, b = -1e100;
  concurrent_mip_best(&list, &z, &b);
  EXPECT_EQ(z, 10);
  EXPECT_EQ(b, 4);
  // No slot was given an owner in this test, and a null environment must still match none.
  EXPECT_EQ(concurrent_mip_slot(&list, nullptr), nullptr);
}

TEST_F(MipTest, GapTestUsesTheLargerOfIncumbentAnd1e6) {
  k1();
  SolverEnv* e = menv();
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "MIPGapAbs", 0), 0);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "MIPGap", 0.51), 0);
  EXPECT_EQ(tree_gap_reached(e, 0, -5e-7), 1);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "MIPGap", 0.49), 0);
  EXPECT_EQ(tree_gap_reached(e, 0, -5e-7), 0);
  // The relative gap of 0.5 still exceeds 0.49, but the difference of 5e-7 is within 1e-6: either
  // test alone is enough.
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "MIPGapAbs", 1e-6), 0);
  EXPECT_EQ(tree_gap_reached(e, 0, -5e-7), 1);
}

}  // namespace

namespace {

TEST_F(MipTest, SoftLimitsRampUpAndImproveTime) {
  k1("BBBB", QRX_MINIMIZE);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
  QRXenv* e = QRXgetenv(model_);
  WorkTimer t;
  timer_init(&t, 1);
  t.work = 500;
  // Moving the start back simulates elapsed time without waiting.
  t.start -= 10;  // ten seconds ago
  EXPECT_EQ(tree_soft_limits(s, &t), kMipInProgress);
  ASSERT_EQ(QRXsetdblparam(e, "QUOR_PAR_VTIMESOFTLIMIT", 400), 0);
  EXPECT_EQ(tree_soft_limits(s, &t), kMipSoftWorkLimit);
  // Lifts the work limit again, so the next status can only be due to time.
  ASSERT_EQ(QRXsetdblparam(e, "QUOR_PAR_VTIMESOFTLIMIT", 1e100), 0);
  ASSERT_EQ(QRXsetdblparam(e, "QUOR_PAR_TIMESOFTLIMIT", 5), 0);
  EXPECT_EQ(tree_soft_limits(s, &t), kMipTimeLimit);

  // The improve-mode time switch needs an incumbent.
  ASSERT_EQ(QRXsetdblparam(e, "ImproveStartTime", 5), 0);
  // Ten seconds exceed the start time of 5, so only the missing incumbent holds the switch back.
  EXPECT_EQ(tree_improve_start_time(s, &t), kMipInProgress);
  ASSERT_EQ(solutionset_pool_insert(s, nullptr, nullptr, 0, 0, 0, nullptr, 3), 0);
  EXPECT_EQ(tree_improve_start_time(s, &t), kMipImproveSwitch);

  // Ramp-up of a distributed run: a positive budget of explored nodes.
  ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_DISTRIBUTED", 1), 0);
  ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_RAMPUPNODES", 10), 0);
  // The budget itself is still allowed; the limit applies from the 11th explored node.
  s->explored = 10;
  EXPECT_EQ(tree_rampup_node_limit(s), kMipInProgress);
  s->explored = 11;
  EXPECT_EQ(tree_rampup_node_limit(s), kMipNodeLimit);
  tree_free_mip_state(menv(), &s);
}

}  // namespace
