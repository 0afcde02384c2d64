// State queries over hand-set states: best-bound kinds, the unexplored count after a
// restart, the cutoff switch, the completion announcement, and the improve-mode resume.
#include "mip/mipsolve.h"
#include "mip/nodeset.h"
#include "model/savedsols.h"
#include "mip/solutionset.h"
#include "mip_fixture.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

// Adds nothing to the base fixture and only gives these tests a suite name. Each of them calls
// build() first, then writes the fields of s_ directly, so no search has to run.
class Queries : public MipStateTest {};

TEST_F(Queries, EmptyPool) {
  build(QRX_MINIMIZE);
  // 1e100 stands for "none" in objectives, node numbers and cutoffs alike, so callers must compare
  // against it before using the value.
  EXPECT_EQ(tree_incumbent_objective(s_), 1e100);
  EXPECT_EQ(tree_solution_count(s_), 0);
  EXPECT_EQ(tree_first_solution_node(s_), 1e100);
  EXPECT_EQ(tree_cutoff_value(s_), 1e100);
  // A null state is accepted here and counts as nothing explored.
  EXPECT_EQ(tree_explored_node_count(nullptr), 0);
}

TEST_F(Queries, BestBoundKinds) {
  build(QRX_MINIMIZE);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "IntFeasTol", 1e-5), 0);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "OptimalityTol", 1e-6), 0);
  // With a step of 1 the objective can only improve in whole steps, so kind 2 lifts 10.3 to 11
  // while kinds 0 and 1 report the bound unrounded.
  s_->obj_step = 1;
  s_->nodes->global_bound = 10.3;
  EXPECT_EQ(tree_best_bound(s_, 0), 10.3);
  EXPECT_EQ(tree_best_bound(s_, 1), 10.3);
  EXPECT_EQ(tree_best_bound(s_, 2), 11);
  // The bound floor raises kinds 1 and 2 only.
  s_->bound_floor = 10.5;
  EXPECT_EQ(tree_best_bound(s_, 0), 10.3);
  EXPECT_EQ(tree_best_bound(s_, 1), 10.5);
  // Every kind is capped by the objective to beat.
  ASSERT_EQ(solutionset_pool_insert(s_, nullptr, nullptr, 0, 0, 0, nullptr, 10.4), 0);
  // Kind 0 keeps 10.3 because that already lies under the cap of 10.4. Kind 1 drops from the floor
  // 10.5 and kind 2 from the rounded 11.
  EXPECT_EQ(tree_best_bound(s_, 0), 10.3);
  EXPECT_EQ(tree_best_bound(s_, 1), 10.4);
  EXPECT_EQ(tree_best_bound(s_, 2), 10.4);
  // Without a cutoff from solutions the pool caps nothing.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_NOSOLCUTOFF", 1), 0);
  // The entry with 10.4 was inserted above, yet the query answers as if the pool were empty, which
  // frees kind 2 to return to 11.
  EXPECT_EQ(tree_pool_worst_objective(s_, 0), 1e100);
  EXPECT_EQ(tree_best_bound(s_, 2), 11);
}

TEST_F(Queries, UnexploredCountAfterARestart) {
  build(QRX_MINIMIZE);
  // One open node; 12 nodes explored since a restart that counted 5 root steps.
  s_->explored_at_restart = 100;
  // 112 - 100 = 12 nodes since the restart; a third of them, 4, is set against the 5 root steps,
  // leaving 1 on top of the open node.
  s_->explored = 112;
  s_->restart_steps = 5;
  EXPECT_EQ(tree_open_node_count(s_), 1);
  EXPECT_EQ(tree_unexplored_node_count(s_), 1 + (5 - 4));
  // 15 nodes since the restart use up all 5 steps (15 / 3 = 5), so only the open node is left.
  s_->explored = 115;  // past e0 + 3r
  EXPECT_EQ(tree_unexplored_node_count(s_), 1);
}

TEST_F(Queries, CompletionAnnouncement) {
  build(QRX_MINIMIZE);
  s_->pool_mode = 2;
  // Set to 1 so that the 0 expected at the end shows a real reset.
  s_->header_printed = 1;
  s_->explored = 42;
  ASSERT_EQ(solutionset_pool_insert(s_, nullptr, nullptr, 0, 0, 0, nullptr, 7), 0);
  // Bound 5 against incumbent 7 leaves a gap, so the first call must stay silent; raising the
  // bound to 7 closes it.
  s_->nodes->global_bound = 5;
  tree_announce_completion(s_);  // not proven yet
  EXPECT_TRUE(log_.lines.empty());
  s_->nodes->global_bound = 7;
  tree_announce_completion(s_);
  tree_announce_completion(s_);  // once only
  EXPECT_EQ(log_.lines, (std::vector<std::string>{"", "Optimal solution found at node 42 - now completing solution pool..."}));
  EXPECT_EQ(s_->completing, 1);
  EXPECT_EQ(s_->header_printed, 0);
  EXPECT_EQ(s_->last_log_time, -1);
}

TEST_F(MipTest, ImproveModeResumesWithItsOwnSettings) {
  k1();
  // A zero time limit ends the solve early but still leaves a state and a saved record, which the
  // improve call needs to resume from.
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "TimeLimit", 0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_NE(state(), nullptr);
  // Dropping the first solve's output makes the log checks below apply to the improve call alone.
  log_.lines.clear();
  SolverModel* m = model();
  ASSERT_NE(m->Saved, nullptr);  // the first solve's record
  WorkTimer timer;
  timer_init(&timer, 1);
  EXPECT_EQ(mipsolve_optimize_improve(m, &timer), 0);
  // The zero limit still holds, so the resumed run also stops on time. That outcome is in the
  // saved status, while the return code stays 0.
  EXPECT_EQ(m->Saved->Status, kMipTimeLimit);
  EXPECT_TRUE(log_.has("Resetting heuristic parameters to focus on improving solution"));
  EXPECT_TRUE(log_.has("(using Heuristics=0.5 and RINS=10)..."));
  EXPECT_FALSE(log_.has("Continuing optimization..."));
  EXPECT_EQ(state()->improve_mark, 2);
  EXPECT_EQ(m->SolveKind, 1);
  // The starting values -1 and 0 differ from the expected ones, so a getter that writes nothing
  // cannot pass.
  int focus = -1;
  ASSERT_EQ(QRXgetintparam(QRXgetenv(model_), "MIPFocus", &focus), 0);
  EXPECT_EQ(focus, 0);
  double start_nodes = 0;
  ASSERT_EQ(QRXgetdblparam(QRXgetenv(model_), "ImproveStartNodes", &start_nodes), 0);
  EXPECT_EQ(start_nodes, 1e100);
}

}  // namespace

namespace {

TEST_F(Queries, PoolEntriesAndCutoffs) {
  build(QRX_MINIMIZE);
  s_->obj_step = 0;  // the cutoffs below in their form without an objective step
  // The two queries differ only in how they report a missing incumbent: -1 or 1e100.
  EXPECT_EQ(tree_incumbent_found_at_node(s_), -1);
  EXPECT_EQ(tree_incumbent_found_at_node_or_inf(s_), 1e100);
  EXPECT_EQ(tree_incumbent_vector(s_), nullptr);
  EXPECT_EQ(tree_pool_cutoff_value(s_), 1e100);
  // Must precede the inserts: an entry takes the explored count of that moment as its node, read
  // back as 6 below.
  s_->explored = 6;
  ASSERT_EQ(solutionset_pool_insert(s_, nullptr, nullptr, 0, 0, 0, nullptr, 9), 0);
  const double x[] = {1, 0, 1, 0};
  ASSERT_EQ(solutionset_pool_insert(s_, x, nullptr, 0, 0, 0, nullptr, 12), 0);
  EXPECT_EQ(tree_pool_entry_count(s_), 2);
  // Entries are ordered by objective, so 9, stored without a vector, comes before 12. The
  // incumbent vector is therefore taken from entry 1, the first that has one.
  EXPECT_EQ(tree_pool_entry_has_vector(s_, 0), 0);
  EXPECT_EQ(tree_pool_entry_has_vector(s_, 1), 1);
  // Index 2 is one past the last entry and gives null.
  EXPECT_EQ(tree_pool_entry_vector(s_, 2), nullptr);
  ASSERT_NE(tree_incumbent_vector(s_), nullptr);
  EXPECT_EQ(tree_incumbent_vector(s_)[2], 1);
  EXPECT_EQ(tree_has_start_vector(s_), 1);
  EXPECT_EQ(tree_incumbent_found_at_node(s_), 6);
  // The cutoff lies just below the incumbent, relative to its size.
  EXPECT_EQ(tree_pool_cutoff_value(s_), 9 - 10 * 1e-10);
  // The factor 10 above is 1 + |9|. An absolute gap of 0.5 would allow 9.5, and the lower of the
  // two limits decides.
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "PoolGapAbs", 0.5), 0);
  EXPECT_EQ(tree_pool_cutoff_value(s_), 9 - 10 * 1e-10);  // the gap limit lies above
  tree_lower_pool_threshold(s_, 4);
  EXPECT_EQ(tree_pool_worst_objective(s_, 0), 4);
  EXPECT_EQ(tree_pool_mode_bits(s_), 0);
  s_->pool_mode = 2;
  EXPECT_EQ(tree_pool_mode_bits(s_), 1);
}

TEST_F(Queries, TargetBoundRowClassesAndSamples) {
  build(QRX_MINIMIZE);
  EXPECT_EQ(node_bound_plus_margin(s_), 1e100);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "QUOR_PAR_TARGETMIPGAP", 0.1), 0);
  EXPECT_EQ(node_bound_plus_margin(s_), 1e100);  // no bound yet
  tree_raise_best_bound(s_, 4);
  tree_raise_best_bound(s_, 2);  // never lowered
  // The margin scales with 1 + |bound|: 4 + 0.1 x (1 + 4) = 4.5.
  EXPECT_DOUBLE_EQ(node_bound_plus_margin(s_), 4 + 0.1 * 5);
  EXPECT_EQ(tree_row_class_test(0x4), 1);
  // Bit 0x4 is required and 0x40 rules the row out. Bit 0x1000 rules it out too, unless 0x2000 is
  // set with it.
  EXPECT_EQ(tree_row_class_test(0x44), 0);
  EXPECT_EQ(tree_row_class_test(0x4 | 0x1000), 0);
  EXPECT_EQ(tree_row_class_test(0x4 | 0x3000), 1);
  EXPECT_EQ(tree_row_class_test(0), 0);
  // Only the root is open, so the samples have depth 0; slot 37 is an arbitrary one of the 100.
  tree_sample_open_nodes(s_);
  EXPECT_EQ(s_->sample_count, 100);
  EXPECT_EQ(s_->sample_depth[37], 0);
}

}  // namespace
