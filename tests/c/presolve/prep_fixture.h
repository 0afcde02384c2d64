#pragma once
// Fixture of the presolve tests: an environment whose allocations go through hooks that
// count live blocks and can refuse the k-th request, and a check of a working model's
// matrix against a plain dense copy kept by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "presolve/prepmark.h"
#include "presolve/preplog.h"
#include "runtime/malloc.h"
#include "presolve/preputil.h"
#include "alloc_budget.h"
#include "quorix_c.h"

namespace preptest {

using testalloc::Budget;

class PrepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testalloc::budget_env(&budget_, &env_, testalloc::Hooks::All), 0);
    ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
    live_at_start_ = budget_.live.load();
  }
  void TearDown() override {
    if (check_blocks_) {
      EXPECT_EQ(budget_.live.load(), live_at_start_) << "blocks left behind";
    }
    QRXfreeenv(env_);
  }

  // Runs attempt with 0, 1, 2, ... allocations allowed until it succeeds; every failure
  // must be 10001. attempt checks its own state and releases what it made.
  void each_refusal(const std::function<int()>& attempt) {
    for (long k = 0; k < 10000; ++k) {
      budget_.allowed = k;
      const int rc = attempt();
      budget_.allowed = -1;
      if (HasFatalFailure()) return;
      if (rc == 0) return;
      ASSERT_EQ(rc, QRX_ERROR_OUT_OF_MEMORY) << "k=" << k;
    }
    FAIL() << "never succeeded";
  }

  SolverEnv* env_ = nullptr;
  Budget budget_;
  long live_at_start_ = 0;
  bool check_blocks_ = true;  // off where a model keeps environment data until freed
};

// Owner of a working model for a test.
struct WorkOwner {
  SolverEnv* env;
  PresolveWork* w = nullptr;
  explicit WorkOwner(SolverEnv* e) : env(e) {}
  ~WorkOwner() { preputil_free_working_model(env, &w); }
};

// Moves the records pushed on w into a new state with the given column and row maps
// (presolved_cols -1: the kept columns); the caller frees the state.
inline PresolveState* seal_records(SolverEnv* env, PresolveWork* w, const std::vector<int>& col_map,
                                   const std::vector<int>& row_map, int presolved_cols = -1) {
  auto* st = static_cast<PresolveState*>(malloc_calloc(env, 1, sizeof(PresolveState)));
  st->work_cols = st->orig_cols = static_cast<int>(col_map.size());
  st->work_rows = st->orig_rows = static_cast<int>(row_map.size());
  st->col_map = static_cast<int*>(malloc_alloc(env, sizeof(int) * (col_map.size() + 1)));
  st->row_map = static_cast<int*>(malloc_alloc(env, sizeof(int) * (row_map.size() + 1)));
  std::copy(col_map.begin(), col_map.end(), st->col_map);
  std::copy(row_map.begin(), row_map.end(), st->row_map);
  for (int c : col_map) st->n_kept_cols += c >= 0;
  st->n_presolved_cols = presolved_cols >= 0 ? presolved_cols : st->n_kept_cols;
  st->n_flat = -1;
  st->infbound = 1e30;
  st->pool = w->pool;
  st->head = w->stack_head;
  w->pool = nullptr;
  w->stack_head = nullptr;
  return st;
}

using Dense = std::map<std::pair<int, int>, double>;

// The live entries of the working model's lists must be exactly `expect`, with exact
// lengths, every live node in both lists, and nnz equal to the nodes in column lists.
inline void expect_matrix(const PresolveWork* w, const Dense& expect) {
  Dense by_col, by_row;
  std::int64_t linked = 0;
  for (int j = 0; j < w->num_cols; ++j) {
    int live = 0;
    for (const MatrixNode* n = w->col_head[j]; n; n = n->next_in_col) {
      ++linked;
      if (n->col < 0) continue;
      EXPECT_EQ(n->col, j);
      ++live;
      EXPECT_TRUE(by_col.emplace(std::make_pair(n->row, j), n->value).second) << "duplicate";
    }
    if (w->col_len[j] >= 0) {
      EXPECT_EQ(w->col_len[j], live) << "col " << j;
    }
  }
  for (int i = 0; i < w->num_rows; ++i) {
    int live = 0;
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      if (n->col < 0) continue;
      EXPECT_EQ(n->row, i);
      ++live;
      by_row.emplace(std::make_pair(i, n->col), n->value);
    }
    if (w->row_len[i] >= 0) {
      EXPECT_EQ(w->row_len[i], live) << "row " << i;
    }
  }
  EXPECT_EQ(linked, w->nnz);
  EXPECT_EQ(by_col, expect);
  EXPECT_EQ(by_row, expect);
  std::int64_t free_len = 0;
  for (const MatrixNode* n = w->free_head; n; n = n->next_in_col) ++free_len;
  EXPECT_EQ(free_len + (w->fresh_end - w->fresh_next), w->free_count);
}

}  // namespace preptest
