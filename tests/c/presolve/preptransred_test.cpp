// Transitive reduction of precedence rows on small hand-worked graphs, the closure of a
// seeded random order kept exactly, and the cycle merges undone by postsolve.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "prep_model.h"
#include "presolve/lppost.h"
#include "presolve/preptransred.h"

namespace {

using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

using Arc = std::pair<int, int>;

// Rows x_a - x_b <= 0 over n columns in [0, 1] of the given types.
SmallModel precedence_model(const std::vector<Arc>& arcs, const std::string& types) {
  SmallModel s;
  for (auto [a, b] : arcs) {
    s.rows.push_back({{a, 1.0}, {b, -1.0}});
    s.sense += '<';
    s.rhs.push_back(0);
  }
  s.lb.assign(types.size(), 0);
  s.ub.assign(types.size(), 1);
  s.vtype = types;
  return s;
}

struct TransCase {
  const char* name;
  SmallModel model;
  std::vector<int> rows_deleted;
  std::vector<int> cols_merged;  // substituted columns
  int root = -1;                 // the column they went into
  char root_type = 0;            // its type afterwards (0: unchecked)
  std::uint32_t flag_col = 0, flag = 0;
};

class TransRed : public PrepTest, public ::testing::WithParamInterface<TransCase> {};

TEST_P(TransRed, DeletesImpliedArcsAndMergesCycles) {
  const TransCase& c = GetParam();
  WorkOwner o(env_);
  ASSERT_EQ(preptest::build_small(env_, c.model, 1, &o.w), 0);
  if (c.flag) o.w->col_flags[c.flag_col] = c.flag;
  ASSERT_EQ(preptransred_reduce(o.w, env_), 0);
  for (int i = 0; i < o.w->num_rows; ++i) {
    const bool want = std::find(c.rows_deleted.begin(), c.rows_deleted.end(), i) != c.rows_deleted.end();
    EXPECT_EQ(o.w->row_len[i] == -2, want) << "row " << i;
  }
  for (int j = 0; j < o.w->num_cols; ++j) {
    const bool want = std::find(c.cols_merged.begin(), c.cols_merged.end(), j) != c.cols_merged.end();
    EXPECT_EQ(o.w->col_len[j] == kColSubstituted, want) << "column " << j;
  }
  if (c.root_type) {
    EXPECT_EQ(o.w->vtype[c.root], c.root_type);
  }
  EXPECT_EQ(o.w->removed_rows, static_cast<int>(c.rows_deleted.size()));
}

SmallModel with_row(SmallModel s, int i, std::vector<std::pair<int, double>> row, double rhs) {
  s.rows[static_cast<std::size_t>(i)] = std::move(row);
  s.rhs[static_cast<std::size_t>(i)] = rhs;
  return s;
}
SmallModel with_ub(SmallModel s, int j, double ub) {
  s.ub[static_cast<std::size_t>(j)] = ub;
  return s;
}

const SmallModel kTriangle = precedence_model({{0, 1}, {1, 2}, {0, 2}}, "BBB");

INSTANTIATE_TEST_SUITE_P(
    Cases, TransRed,
    ::testing::Values(
        TransCase{"Triangle", kTriangle, {2}, {}},
        // Chain 0 -> 1 -> 2 -> 3 with shortcuts 0 -> 3 and 1 -> 3 (and 0 -> 2).
        TransCase{"ChainShortcuts", precedence_model({{0, 1}, {1, 2}, {2, 3}, {0, 3}, {1, 3}, {0, 2}}, "BBBB"),
                  {3, 4, 5}, {}},
        // Diamond 0 -> {1, 2} -> 3 with 0 -> 3: only the shortcut goes.
        TransCase{"Diamond", precedence_model({{0, 1}, {0, 2}, {1, 3}, {2, 3}, {0, 3}}, "BBBB"), {4}, {}},
        TransCase{"DuplicateArcsStay", precedence_model({{0, 1}, {0, 1}}, "BB"), {}, {}},
        TransCase{"TwoCycle", precedence_model({{0, 1}, {1, 0}}, "BB"), {}, {1}, 0, 'B'},
        TransCase{"CycleThroughBinaryStaysBinary", precedence_model({{0, 1}, {1, 0}}, "CB"), {}, {1}, 0, 'B'},
        TransCase{"ContinuousCycleStaysContinuous", precedence_model({{0, 1}, {1, 0}}, "CC"), {}, {1}, 0, 'C'},
        // 0 -> 1 -> 2 -> 0 merges into 0 (reached first); the tail 3 -> 0 stays.
        TransCase{"ThreeCycleWithTail", precedence_model({{0, 1}, {1, 2}, {2, 0}, {3, 0}}, "BBBB"), {}, {1, 2}, 0},
        // After merging 1 and 2 into 1, the arcs 0 -> 1 and 0 -> 2 are parallel, not implied.
        TransCase{"MergeThenReduce", precedence_model({{1, 2}, {2, 1}, {0, 1}, {1, 3}, {0, 3}}, "BBBB"), {4}, {2}, 1},
        // A flagged member stays, so a cycle is left and the pass ends quietly.
        TransCase{"FlaggedMemberStays", precedence_model({{0, 1}, {1, 0}, {2, 0}, {0, 3}, {2, 3}}, "BBBB"), {}, {}, 0,
                  0, 1, kColSos1},
        TransCase{"CoefficientTwoIsNoArc", with_row(kTriangle, 1, {{1, 2.0}, {2, -2.0}}, 0), {}, {}},
        TransCase{"NonzeroRhsIsNoArc", with_row(kTriangle, 1, {{1, 1.0}, {2, -1.0}}, 1), {}, {}},
        TransCase{"UpperBoundTwoIsNoArc", with_ub(kTriangle, 1, 2), {}, {}}),
    [](const auto& i) { return std::string(i.param.name); });

// On a seeded random order of binaries the reduction keeps exactly the closure: every
// column reaches the same columns afterwards, and no row left is implied by the others.
TEST_F(PrepTest, TransRedRandomOrdersKeepTheClosure) {
  std::mt19937 rng(108);
  for (int k = 0; k < 30; ++k) {
    const int n = std::uniform_int_distribution<int>(3, 12)(rng);
    std::vector<Arc> arcs;
    for (int a = 0; a < n; ++a)
      for (int b = a + 1; b < n; ++b)
        if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) arcs.push_back({a, b});
    std::shuffle(arcs.begin(), arcs.end(), rng);
    auto closure = [n](const std::vector<Arc>& e) {
      std::vector<std::vector<char>> r(static_cast<std::size_t>(n), std::vector<char>(static_cast<std::size_t>(n), 0));
      for (auto [a, b] : e) r[a][b] = 1;
      for (int m = 0; m < n; ++m)
        for (int a = 0; a < n; ++a)
          for (int b = 0; b < n; ++b)
            if (r[a][m] && r[m][b]) r[a][b] = 1;
      return r;
    };
    WorkOwner o(env_);
    ASSERT_EQ(preptest::build_small(env_, precedence_model(arcs, std::string(static_cast<std::size_t>(n), 'B')), 1, &o.w),
              0);
    ASSERT_EQ(preptransred_reduce(o.w, env_), 0);
    std::vector<Arc> left;
    for (std::size_t i = 0; i < arcs.size(); ++i)
      if (o.w->row_len[i] >= 0) left.push_back(arcs[i]);
    EXPECT_EQ(closure(left), closure(arcs)) << "order " << k;
    for (std::size_t i = 0; i < left.size(); ++i) {
      std::vector<Arc> others = left;
      others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
      EXPECT_FALSE(closure(others)[left[i].first][left[i].second]) << "order " << k << ": arc left implied";
    }
  }
}

// Merges through the type-2 records: a presolved point postsolves to one that holds
// every original row, with the merged columns equal to their root.
TEST_F(PrepTest, TransRedMergesPostsolve) {
  // The cycle 0 -> 1 -> 2 -> 0 merges into 0; then 2 -> 4 (now 0 -> 4) is implied by
  // 0 -> 3 -> 4.
  const std::vector<Arc> arcs{{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 4}, {2, 4}};
  WorkOwner o(env_);
  ASSERT_EQ(preptest::build_small(env_, precedence_model(arcs, "BBBBB"), 1, &o.w), 0);
  ASSERT_EQ(preptransred_reduce(o.w, env_), 0);
  EXPECT_EQ(o.w->col_len[1], kColSubstituted);
  EXPECT_EQ(o.w->col_len[2], kColSubstituted);
  EXPECT_EQ(o.w->row_len[5], -2);
  PresolveState* st = preptest::seal_records(env_, o.w, {0, -1, -1, 1, 2}, {-1, -1, -1, 0, 1, -1});
  for (const std::vector<double>& px : {std::vector<double>{0, 0, 1}, {0, 1, 1}, {1, 1, 1}}) {
    std::vector<double> x(5, -7);
    lppost_uncrush_primal_full(env_, st, px.data(), x.data());
    EXPECT_EQ(x[1], x[0]);
    EXPECT_EQ(x[2], x[0]);
    for (auto [a, b] : arcs) EXPECT_LE(x[a], x[b]) << a << " -> " << b;
  }
  preputil_free_presolve_state(env_, &st);
}

TEST_F(PrepTest, TransRedOutOfMemoryLosesNothing) {
  each_refusal([&] {
    WorkOwner o(env_);
    const long allowed = budget_.allowed;
    budget_.allowed = -1;
    if (preptest::build_small(env_, precedence_model({{0, 1}, {1, 0}, {1, 2}, {2, 3}, {0, 3}}, "BBBB"), 1, &o.w) != 0)
      return -1;
    budget_.allowed = allowed;
    const int rc = preptransred_reduce(o.w, env_);
    budget_.allowed = -1;
    if (rc == 0) {
      EXPECT_EQ(o.w->col_len[1], kColSubstituted);
      EXPECT_EQ(o.w->row_len[4], -2);
    }
    return rc;
  });
}

}  // namespace
