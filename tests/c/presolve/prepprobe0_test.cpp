// Early 0-1 probing on small working models worked by hand: fixings from failed
// settings, hull bounds, rows strengthened from the slack one setting leaves, affine
// substitutions, the probe bound limit, the Seed-driven candidate order, memory
// refusals; and the main presolve printing the same summary twice.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../log_lines.h"
#include "presolve/propset.h"
#include "prep_model.h"
#include "presolve/prepprobe0.h"
#include "presolve/prepwork.h"

namespace {

using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

std::map<int, double> live_row(const PresolveWork* w, int r) {
  std::map<int, double> out;
  for (const MatrixNode* e = w->row_head[r]; e; e = e->next_in_row)
    if (e->col >= 0) out[e->col] = e->value;
  return out;
}

class Probe0 : public PrepTest {
 protected:
  int run(const SmallModel& s, WorkOwner* o, int level = 2) {
    if (int rc = preptest::build_small(env_, s, 1, &o->w); rc != 0) return rc;
    return prepprobe0_probe(o->w, env_, nullptr, level);
  }
  // The stored activities must equal a fresh computation.
  void expect_activities_fresh(PresolveWork* w) {
    std::vector<double> mx(w->row_max_act, w->row_max_act + w->num_rows);
    std::vector<double> mn(w->row_min_act, w->row_min_act + w->num_rows);
    lpprep_recompute_row_activities(w, env_, 0, nullptr);
    for (int i = 0; i < w->num_rows; ++i) {
      if (w->row_len[i] < 0) continue;
      EXPECT_NEAR(mx[i], w->row_max_act[i], 1e-9) << "row " << i;
      EXPECT_NEAR(mn[i], w->row_min_act[i], 1e-9) << "row " << i;
    }
  }
};

// One hand-worked model per outcome; x is column 0 and the only 0-1 candidate.
struct Case {
  const char* name;
  SmallModel model;
  std::map<int, double> row0;  // row 0 afterwards (when kept)
  double rhs0;
  double lb1, ub1;             // bounds of column 1 afterwards
  int x_len;                   // entry count of x afterwards (-2 fixed and removed)
  double x_value;              // x's bounds afterwards when fixed
};

const Case kCases[] = {
    // x = 0 leaves 3x + 4w <= 5 slack by 2 (w <= 0.75): x + 4w <= 3.
    {"SlackRowStrengthened", {{{{0, 3}, {1, 4}}}, "<", {5}, {0, 0}, {1, 0.75}, {}, "BC"},
     {{0, 1}, {1, 4}}, 3, 0, 0.75, 1, -1},
    // x + w <= 2 with w <= 1 + 5e-11: the rewritten coefficient of x is 5e-11 and goes.
    {"TinyCoefficientRemoved", {{{{0, 1}, {1, 1}}}, "<", {2}, {0, 0}, {1, 1 + 5e-11}, {}, "BC"},
     {{1, 1}}, 1 + 5e-11, 0, 1 + 5e-11, 0, -1},
    // w - 5x <= 2: w <= 2 at x = 0 and w <= 7 at x = 1, so w <= 7.
    {"HullUpperBound", {{{{0, -5}, {1, 1}}}, "<", {2}, {0, 0}, {1, 10}, {}, "BC"},
     {{0, -5}, {1, 1}}, 2, 0, 7, 1, -1},
    // w - 1e12 x <= 0: the bound 1e12 at x = 1 is never recorded, so no hull bound.
    {"HugeProbeBoundIgnored", {{{{0, -1e12}, {1, 1}}}, "<", {0}, {0, 0}, {1, 1e20}, {}, "BC"},
     {{0, -1e12}, {1, 1}}, 0, 0, 1e20, 1, -1},
    // x = 0 forces w >= 1 and w <= 0; x = 1 forces z <= 0 and z >= 1: fixed at 1.
    {"BothSettingsInfeasibleFixAtOne",
     {{{{0, -1}, {1, -1}}, {{0, -1}, {1, 1}}, {{0, 1}, {2, 1}}, {{0, 1}, {2, -1}}},
      "<<<<", {-1, 0, 1, 0}, {0, 0, 0}, {1, 1, 1}, {}, "BCC"},
     {}, 0, 0, 1, -2, 1},
    // x = 0 forces w >= 1, w <= 0 (x = 1 is fine): fixed at 1.
    {"DownInfeasibleFixesAtOne", {{{{0, -1}, {1, -1}}, {{0, -1}, {1, 1}}}, "<<", {-1, 0}, {0, 0}, {1, 1}, {}, "BC"},
     {}, 0, 0, 1, -2, 1},
    // 2x = 2: x = 0 leaves the equation out of reach (no other entry propagates it).
    {"EqualityOutOfReachFixes", {{{{0, 2}}}, "=", {2}, {0, 0}, {1, 1}, {}, "BC"}, {}, 0, 0, 1, -2, 1},
};

class Probe0Cases : public Probe0, public ::testing::WithParamInterface<Case> {};

TEST_P(Probe0Cases, HandWorked) {
  const Case& c = GetParam();
  WorkOwner o(env_);
  ASSERT_EQ(run(c.model, &o), 0);
  PresolveWork* w = o.w;
  EXPECT_EQ(w->col_len[0], c.x_len);
  if (c.x_len == -2) {
    EXPECT_EQ(w->lb[0], c.x_value);
    EXPECT_EQ(w->ub[0], c.x_value);
  } else {
    EXPECT_EQ(live_row(w, 0), c.row0);
    EXPECT_NEAR(w->rhs[0], c.rhs0, 1e-12);
    expect_activities_fresh(w);
  }
  EXPECT_NEAR(w->lb[1], c.lb1, 1e-12);
  EXPECT_NEAR(w->ub[1], c.ub1, 1e-12 * (1 + std::fabs(c.ub1)));
}

INSTANTIATE_TEST_SUITE_P(Outcomes, Probe0Cases, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Probe0, OppositeBoundsBecomeAffineInTheCandidate) {
  // w - 3x = 2 with w in [2, 5]: w sits at 2 when x = 0 and at 5 when x = 1, so
  // w = 2 + 3x leaves through the substitution engine.
  SmallModel s{{{{0, -3}, {1, 1}}, {{1, 1}, {2, 1}}}, "=<", {2, 6}, {0, 2, 0}, {1, 5, 4}, {0, 1, 0}, "BCC"};
  WorkOwner o(env_);
  ASSERT_EQ(run(s, &o), 0);
  EXPECT_EQ(o.w->col_len[1], kColSubstituted);
  // w + z <= 6 became 3x + z <= 4; the equation lost both its entries.
  EXPECT_EQ(live_row(o.w, 1), (std::map<int, double>{{0, 3}, {2, 1}}));
  EXPECT_NEAR(o.w->rhs[1], 4, 1e-12);
  EXPECT_NEAR(o.w->obj[0], 3, 1e-12);  // w's cost moved onto x
}

TEST_F(Probe0, NoBinaryColumnsChangeNothing) {
  SmallModel s{{{{0, 3}, {1, 4}}}, "<", {5}, {0, 0}, {1, 0.75}, {}, "IC"};
  s.ub[0] = 2;  // an integer column that is not 0-1
  WorkOwner o(env_);
  ASSERT_EQ(run(s, &o), 0);
  EXPECT_EQ(live_row(o.w, 0), (std::map<int, double>{{0, 3}, {1, 4}}));
  EXPECT_EQ(o.w->modified_coefs + o.w->tightened_bounds, 0);
}

TEST_F(Probe0, IntegerZeroOneColumnIsACandidate) {
  SmallModel s{{{{0, 3}, {1, 4}}}, "<", {5}, {0, 0}, {1, 0.75}, {}, "IC"};
  WorkOwner o(env_);
  ASSERT_EQ(run(s, &o), 0);
  EXPECT_EQ(live_row(o.w, 0), (std::map<int, double>{{0, 1}, {1, 4}}));
}

TEST_F(Probe0, ProbeBoundsFollowTheRules) {
  // Direct checks of a probe state: tighter by 1e-6 or nothing, beyond 1e10 ignored,
  // crossing reported, and a reset back to the working bounds.
  SmallModel s{{{{0, 1}, {1, 1}}}, "<", {1}, {0, -5}, {1, 1e20}, {}, "BC"};
  WorkOwner o(env_);
  ASSERT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
  PropagationSet st{};
  ASSERT_EQ(prepprobe0_init_state(env_, &st, o.w, o.w->lb, o.w->ub), 0);
  EXPECT_EQ(prepprobe0_set_bound(&st, 1, kProbeUpper, 1e12), 0);
  EXPECT_EQ(st.stack_len[1], 0);
  EXPECT_EQ(prepprobe0_set_bound(&st, 1, kProbeUpper, 3), 0);
  EXPECT_EQ(prepprobe0_set_bound(&st, 1, kProbeUpper, 3 - 1e-7), 0);
  EXPECT_EQ(st.ub[1], 3);
  EXPECT_EQ(prepprobe0_set_bound(&st, 1, kProbeUpper, 2), 0);
  EXPECT_EQ(st.stack_len[1], 1);  // stacked once
  EXPECT_EQ(st.ub[1], 2);
  EXPECT_EQ(prepprobe0_set_bound(&st, 1, kProbeLower, 2.5), 1);
  EXPECT_EQ(prepprobe0_set_bound(&st, 1, kProbeLower, -6), 0);
  EXPECT_EQ(st.stack_len[0], 0);
  prepprobe0_reset_state(1.0, nullptr, &st);
  EXPECT_EQ(st.ub[1], 1e20);
  EXPECT_EQ(st.stack_len[1], 0);
  EXPECT_EQ(st.stack_slot[1][1], -1);
  prepprobe0_free_state(env_, &st);
}

// x1 = x2 through x1 - x2 = 0: whichever candidate comes first keeps its column and the
// other is substituted. Their keys tie but for the Seed draw.
int survivor(SolverEnv* env, int seed) {
  EXPECT_EQ(QRXsetintparam(env, "Seed", seed), 0);
  SmallModel s{{{{0, 1}, {1, -1}}, {{0, 1}, {1, 1}, {2, 1}}}, "=<", {0, 2}, {0, 0, 0}, {1, 1, 1}, {}, "BBC"};
  WorkOwner o(env);
  EXPECT_EQ(preptest::build_small(env, s, 1, &o.w), 0);
  EXPECT_EQ(prepprobe0_probe(o.w, env, nullptr, 2), 0);
  const bool first = o.w->col_len[0] > 0, second = o.w->col_len[1] > 0;
  EXPECT_NE(first, second);
  return first ? 0 : 1;
}

TEST_F(Probe0, SeedOrdersTiedCandidatesRepeatably) {
  std::set<int> seen;
  for (int seed = 0; seed < 12; ++seed) {
    const int a = survivor(env_, seed);
    EXPECT_EQ(survivor(env_, seed), a) << "seed " << seed;
    seen.insert(a);
  }
  EXPECT_EQ(seen.size(), 2u) << "the Seed never changed the order";
}

TEST_F(Probe0, MemoryRefusalsReturnOutOfMemory) {
  SmallModel s{{{{0, 3}, {1, 4}}, {{0, -5}, {2, 1}}}, "<<", {5, 2}, {0, 0, 0}, {1, 0.75, 10}, {}, "BCC"};
  each_refusal([&] {
    WorkOwner o(env_);
    return run(s, &o);
  });
}

// The main presolve prints the same summary on two runs with the same parameters.
std::string summary(const std::string& file, int probe0, int clique) {
  QRXenv* env = nullptr;
  QRXmodel* model = nullptr;
  EXPECT_EQ(QRXemptyenv(&env), 0);
  QRXsetintparam(env, "LogToConsole", 0);
  EXPECT_EQ(QRXstartenv(env), 0);
  EXPECT_EQ(QRXreadmodel(env, file.c_str(), &model), 0);
  QRXenv* me = QRXgetenv(model);
  testlog::LogLines lines;
  QRXsetintparam(me, "PoolSolutions", 1);
  QRXsetlogcallbackfuncenv(me, &testlog::LogLines::callback, &lines);
  QRXsetintparam(me, "QUOR_PAR_PREPROBE0", probe0);
  QRXsetintparam(me, "QUOR_PAR_PRECLIQUE", clique);
  QRXsetdblparam(me, "NodeLimit", 0);
  QRXsetintparam(me, "Threads", 1);
  (void)QRXoptimize(model);
  QRXfreemodel(model);
  QRXfreeenv(env);
  for (const auto& l : lines.lines)
    if (l.rfind("Presolve removed ", 0) == 0) return l;
  return "";
}

TEST(Probe0Road, SameParametersSameSummary) {
  const std::string file = std::string(QRX_TEST_DATA_DIR) + "/miplib/p0033.mps.gz";
  for (auto [probe0, clique] : {std::pair{1, 1}, std::pair{1, 2}, std::pair{0, 0}}) {
    const std::string a = summary(file, probe0, clique);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(summary(file, probe0, clique), a);
  }
}

}  // namespace
