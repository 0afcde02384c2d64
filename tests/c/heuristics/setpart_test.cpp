// The set-partitioning search: the workers' start positions, a search stopped by its
// budget that goes on in the next call of the same worker, a column in no row (0, or 1
// when its cost is negative), and an exhausted search that closes the node.
#include <cmath>
#include <vector>

#include "heur_fixture.h"
#include "heuristics/setpart.h"
#include "mip/boundset.h"
#include "mip/context.h"
#include "mip/tree.h"
#include "runtime/timer.h"

namespace {

using heurtest::HeurTest;
using storetest::Model;

TEST(SetPartStart, DyadicPositions) {
  const double want[] = {0.5, 0.25, 0.75, 0.125, 0.375, 0.625, 0.875, 0.0625};
  for (int k = 0; k < 8; ++k) EXPECT_DOUBLE_EQ(binheur_start_fraction(k), want[k]) << k;
}

class SetPart : public HeurTest {
 protected:
  void TearDown() override {
    if (worker_) context_free(menv(), &worker_);
    HeurTest::TearDown();
  }
  void with_worker(int index) { ASSERT_EQ(context_create(s_, index, &worker_, nullptr), 0); }
  WorkerContext* worker_ = nullptr;
};

// Rows 0..2; c0 = {0, 1}, c1 = {2}, c2 = {0}, c3 = {1, 2}: covers {c0, c1} and {c2, c3}.
// c4 and c5 lie in no row, with costs -5 and 2.
Model covers() {
  return Model{{1, 1, 1, 1, -5, 2},
               std::vector<double>(6, 0),
               std::vector<double>(6, 1),
               "BBBBBB",
               {{{1, 0, 1, 0, 0, 0}, '=', 1}, {{1, 0, 0, 1, 0, 0}, '=', 1}, {{0, 1, 0, 1, 0, 0}, '=', 1}}};
}

TEST_F(SetPart, BudgetStopResumesAndColumnsOutsideRows) {
  setup(covers());
  with_worker(1);
  WorkTimer work{};
  double best = 0;
  // A budget of one unit: one branch, then the record is kept with its stack.
  ASSERT_EQ(binheur_setpart_search(node_, worker_, &best, &work, 1), 0);
  ASSERT_NE(worker_->setpart, nullptr);
  EXPECT_GT(worker_->setpart->stack_length, worker_->setpart->base_length);
  EXPECT_DOUBLE_EQ(worker_->setpart->start_fraction, 0.25);
  EXPECT_EQ(best, 1e100);
  SetPartitionSearch* kept = worker_->setpart;
  const int depth = kept->stack_length;
  // Another unit: the same record, one level deeper or done.
  ASSERT_EQ(binheur_setpart_search(node_, worker_, &best, &work, 1), 0);
  if (worker_->setpart) {
    EXPECT_EQ(worker_->setpart, kept);
    EXPECT_GE(worker_->setpart->stack_length, depth);
  }
  // The next call goes on with the same record and finds a cover.
  ASSERT_EQ(binheur_setpart_search(node_, worker_, &best, &work, 1e9), 0);
  EXPECT_EQ(worker_->setpart, nullptr);  // freed after the submission
  ASSERT_GE(tree_solution_count(s_), 1);
  const double* x = tree_incumbent_vector(s_);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x[4], 1.0);  // no row, negative cost
  EXPECT_EQ(x[5], 0.0);  // no row, positive cost
  for (int r = 0; r < 3; ++r) {
    double cover = 0;
    for (int j = 0; j < 6; ++j) cover += covers().rows[r].a[j] * x[j];
    EXPECT_DOUBLE_EQ(cover, 1.0) << r;
  }
  EXPECT_DOUBLE_EQ(best, -3.0);
}

TEST_F(SetPart, ExhaustedSearchClosesTheNode) {
  // Three rows, each pair of them covered by one column: no exact cover.
  setup(Model{{1, 1, 1},
              {0, 0, 0},
              {1, 1, 1},
              "BBB",
              {{{1, 0, 1}, '=', 1}, {{1, 1, 0}, '=', 1}, {{0, 1, 1}, '=', 1}}});
  with_worker(0);
  ASSERT_EQ(binheur_setpart_search(node_, worker_, nullptr, nullptr, 1e9), 0);
  EXPECT_EQ(worker_->setpart, nullptr);
  EXPECT_EQ(tree_solution_count(s_), 0);
  const double* glb = tree_local_lower_bounds(s_);
  const double* gub = tree_local_upper_bounds(s_);
  EXPECT_TRUE(s_->domain->infeasible || glb[0] > gub[0]);
}

TEST_F(SetPart, RebuildsForAnotherState) {
  setup(covers());
  with_worker(2);
  ASSERT_EQ(binheur_setpart_search(node_, worker_, nullptr, nullptr, 1), 0);
  ASSERT_NE(worker_->setpart, nullptr);
  // A record of another state is dropped and rebuilt.
  worker_->setpart->owner = nullptr;
  ASSERT_EQ(binheur_setpart_search(node_, worker_, nullptr, nullptr, 1), 0);
  ASSERT_NE(worker_->setpart, nullptr);
  EXPECT_EQ(worker_->setpart->owner, s_);
}

}  // namespace
