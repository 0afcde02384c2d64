// Memory refused while probing or while a clique is added: the call returns 10001, the
// clique table and the global domain hold only sound, complete changes, and nothing
// leaks once the state is freed.
#include <gtest/gtest.h>

#include <vector>

#include "alloc_budget.h"
#include "cuts/cut_harness.h"
#include "mip/boundset.h"
#include "mip/cliqueset.h"
#include "mip/node.h"
#include "mip/probe.h"
#include "mip/tree.h"
#include "model/model.h"
#include "quorix_c.h"

namespace {

using cutharness::CutHarness;
using cutharness::TestMip;

// y <= 3 whichever way x0 goes; x1 = 1 - x0.
TestMip linked_model() {
  TestMip t;
  t.name = "probe_oom";
  // Columns are added in the order x0, y, x1, so y is index 1 and x1 is index 2 in the tests
  // below.
  t.add_col(1, 0, 1, 'B');
  t.add_col(1, 0, 10, 'I');
  t.add_col(1, 0, 1, 'B');
  // With x0 = 1 this row gives y <= 3, and with x0 = 0 the next row does. Over x0 in [0, 1] each
  // row alone gives only y <= 7, so a bound of 3 needs both sides of x0 compared.
  t.add_row({{1, 1}, {0, 4}}, '<', 7);
  t.add_row({{1, 1}, {0, -4}}, '<', 3);
  t.add_row({{2, 1}, {0, 1}}, '=', 1);
  return t;
}

// Returns the probe's code instead of asserting on it, because the sweep below expects refusals as
// well as success.
int probe_once(CutHarness& h) {
  h.set_point({0.5, 3.5, 0.5});
  h.node()->result->lp_status = kNodeLpOptimal;
  double work = 0;
  return probe_probe_columns(h.node(), nullptr, &work);
}

TEST(ProbeOom, RefusedMemoryLeavesASoundState) {
  const TestMip t = linked_model();
  long calls = 0;
  {
    // An unrestricted run counts the allocations of the probe alone, which sets the range of the
    // sweep.
    testalloc::Budget budget;
    CutHarness h(t, {{"Cuts", 0}}, &budget);
    const long before = budget.calls.load();
    ASSERT_EQ(probe_once(h), 0);
    calls = budget.calls.load() - before;
    ASSERT_EQ(h.state()->domain->ub[1], 3.0);
  }
  ASSERT_GT(calls, 0);
  bool refused = false;
  for (long k = 0; k <= calls; ++k) {
    testalloc::Budget budget;
    {
      CutHarness h(t, {{"Cuts", 0}}, &budget);
      // Set only after the harness is built, so that refusals hit the probe and not the set-up.
      budget.allowed = k;
      const int rc = probe_once(h);
      budget.allowed = -1;
      ASSERT_TRUE(rc == 0 || rc == QRX_ERROR_OUT_OF_MEMORY) << "k=" << k << " rc=" << rc;
      refused |= rc != 0;
      const GlobalDomain* g = h.state()->domain;
      EXPECT_EQ(boundset_is_infeasible(g), 0) << k;
      // 7 is the bound before probing and 3 the proven one; any other value would be a half-made
      // change.
      EXPECT_TRUE(g->ub[1] == 3.0 || g->ub[1] == 7.0) << k;
      // A refusal may not be swallowed: a return of 0 promises the full result.
      if (rc == 0) {
        EXPECT_EQ(g->ub[1], 3.0) << k;
      }
      const MipState* s = h.state();
      if (s->link_col) {
        EXPECT_TRUE(s->link_col[2] == -1 || (s->link_col[2] == 0 && s->link_mult[2] == -1.0)) << k;
      }
    }
    // Read after the inner block, once the harness has released its memory.
    EXPECT_EQ(budget.live.load(), 0) << "k=" << k;
  }
  EXPECT_TRUE(refused);
}

TEST(ProbeOom, RefusedCliqueLeavesTheTableAsItWas) {
  const TestMip t = linked_model();
  testalloc::Budget budget;
  {
    CutHarness h(t, {{"Cuts", 0}}, &budget);
    CliqueTable* table = nullptr;
    SolverEnv* env = h.state()->model->Env;
    ASSERT_EQ(cliqueset_create(&table, h.state(), 1, 100), 0);
    const int first[] = {0, 2};
    // Filled up to its capacity, so that the next clique must grow the arrays.
    do {
      // The 3 in the loop condition is the length of the second clique; repeated copies of the
      // first are stored as separate entries.
      ASSERT_EQ(cliqueset_add_clique(env, table, 2, first), 0);
    } while (table->members + 3 <= table->member_cap && table->count + 1 < table->start_cap);
    const int count = table->count, members = table->members;
    const int second[] = {0, ~2, 1};
    budget.allowed = 0;
    EXPECT_EQ(cliqueset_add_clique(env, table, 3, second), QRX_ERROR_OUT_OF_MEMORY);
    budget.allowed = -1;
    EXPECT_EQ(table->count, count);
    EXPECT_EQ(table->members, members);
    double work = 0;
    // The lookup gives the index of the newest copy. ~2 is a different literal from 2, so the
    // refused clique must not be found.
    EXPECT_EQ(cliqueset_common_clique(table, 0, 2, &work), count - 1);
    EXPECT_EQ(cliqueset_common_clique(table, 0, ~2, &work), -1);
    // The same call now succeeds and takes index count, the slot the refused attempt left unused.
    ASSERT_EQ(cliqueset_add_clique(env, table, 3, second), 0);
    EXPECT_EQ(cliqueset_common_clique(table, 0, ~2, &work), count);
    cliqueset_free(env, &table);
  }
  EXPECT_EQ(budget.live.load(), 0);
}

}  // namespace
