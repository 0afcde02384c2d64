// The clique passes of the main presolve on small 0-1 working models worked by hand:
// merging of pairwise conflict rows into clique rows, the weighted pair merge of the cut
// set-up, and the clique-row pass (recognition, unit rewrite, containment, lifting,
// fixings). Each pass runs alone with every row current.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "prep_model.h"
#include "presolve/prepbitcliq.h"
#include "presolve/prepsmallcliq.h"
#include "runtime/malloc.h"

namespace {

using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

using Row = std::vector<std::pair<int, double>>;

// A model of n binaries and the given '<' / '=' rows.
SmallModel binaries(int n, std::vector<Row> rows, std::string sense, std::vector<double> rhs) {
  SmallModel s;
  s.rows = std::move(rows);
  s.sense = std::move(sense);
  s.rhs = std::move(rhs);
  s.lb.assign(n, 0.0);
  s.ub.assign(n, 1.0);
  s.vtype.assign(n, 'B');
  return s;
}

// Appends count pair rows x_a + x_b <= 1 on fresh columns; returns the new column count.
int add_disjoint_pairs(SmallModel* s, int count) {
  int n = static_cast<int>(s->lb.size());
  for (int k = 0; k < count; ++k, n += 2) {
    s->rows.push_back({{n, 1}, {n + 1, 1}});
    s->sense += '<';
    s->rhs.push_back(1);
    for (int t = 0; t < 2; ++t) s->lb.push_back(0), s->ub.push_back(1), s->vtype.push_back('B');
  }
  return n;
}

// The live entries of row r by column.
std::map<int, double> live_row(const PresolveWork* w, int r) {
  std::map<int, double> out;
  for (const MatrixNode* e = w->row_head[r]; e; e = e->next_in_row)
    if (e->col >= 0) out[e->col] = e->value;
  return out;
}

class CliquePass : public PrepTest {
 protected:
  int build(const SmallModel& s, WorkOwner* o) {
    if (int rc = preptest::build_small(env_, s, 1, &o->w); rc != 0) return rc;
    prepmark_set_slot(o->w->marks, 2);
    prepmark_commit_slot(o->w->marks, o->w);
    return 0;
  }
  int merge(const SmallModel& s, WorkOwner* o) {
    if (int rc = build(s, o); rc != 0) return rc;
    return prepsmallcliq_merge_pair_rows(o->w, env_, nullptr);
  }
  int cliques(const SmallModel& s, WorkOwner* o, int mode = 1) {
    if (int rc = build(s, o); rc != 0) return rc;
    return prepbitcliq_clique_rows(o->w, env_, nullptr, mode);
  }
};

// ---- Merging pair rows -------------------------------------------------------------

TEST_F(CliquePass, TriangleOfPairRowsBecomesOneClique) {
  // x0 + x1, x0 + x2, x1 + x2 <= 1 with seven more pair rows elsewhere.
  SmallModel s = binaries(3, {{{0, 1}, {1, 1}}, {{0, 1}, {2, 1}}, {{1, 1}, {2, 1}}}, "<<<", {1, 1, 1});
  add_disjoint_pairs(&s, 7);
  WorkOwner o(env_);
  ASSERT_EQ(merge(s, &o), 0);
  EXPECT_EQ(live_row(o.w, 0), (std::map<int, double>{{0, 1}, {1, 1}, {2, 1}}));
  EXPECT_DOUBLE_EQ(o.w->rhs[0], 1);
  EXPECT_EQ(o.w->row_len[1], -2);
  EXPECT_EQ(o.w->row_len[2], -2);
  for (int r = 3; r < 10; ++r) EXPECT_EQ(o.w->row_len[r], 2) << r;
  EXPECT_EQ(o.w->removed_rows, 2);
  EXPECT_EQ(o.w->modified_coefs, 1);
  EXPECT_DOUBLE_EQ(o.w->row_max_act[0], 2);  // activity kept with the new entry
}

TEST_F(CliquePass, FewerThanTenPairRowsChangeNothing) {
  SmallModel s = binaries(3, {{{0, 1}, {1, 1}}, {{0, 1}, {2, 1}}, {{1, 1}, {2, 1}}}, "<<<", {1, 1, 1});
  add_disjoint_pairs(&s, 6);
  WorkOwner o(env_);
  ASSERT_EQ(merge(s, &o), 0);
  for (int r = 0; r < 9; ++r) EXPECT_EQ(o.w->row_len[r], 2) << r;
  EXPECT_EQ(o.w->removed_rows, 0);
}

TEST_F(CliquePass, ComplementLiteralsLiftWithShiftedRhs) {
  // x0 - x1 <= 0, x0 - x2 <= 0, -x1 - x2 <= -1: the clique {x0, 1 - x1, 1 - x2}; the first
  // row becomes x0 - x1 - x2 <= -1.
  SmallModel s = binaries(3, {{{0, 1}, {1, -1}}, {{0, 1}, {2, -1}}, {{1, -1}, {2, -1}}}, "<<<", {0, 0, -1});
  add_disjoint_pairs(&s, 7);
  WorkOwner o(env_);
  ASSERT_EQ(merge(s, &o), 0);
  EXPECT_EQ(live_row(o.w, 0), (std::map<int, double>{{0, 1}, {1, -1}, {2, -1}}));
  EXPECT_DOUBLE_EQ(o.w->rhs[0], -1);
  EXPECT_EQ(o.w->row_len[1], -2);
  EXPECT_EQ(o.w->row_len[2], -2);
}

TEST_F(CliquePass, PairRowInsideALongerCliqueRowGoes) {
  // x0 + x1 <= 1 repeats a pair of x0 + x1 + x2 <= 1; no triangle of pair rows exists.
  SmallModel s = binaries(3, {{{0, 1}, {1, 1}, {2, 1}}, {{0, 1}, {1, 1}}}, "<<", {1, 1});
  add_disjoint_pairs(&s, 10);
  WorkOwner o(env_);
  ASSERT_EQ(merge(s, &o), 0);
  EXPECT_EQ(o.w->row_len[0], 3);
  EXPECT_EQ(o.w->row_len[1], -2);
  EXPECT_EQ(o.w->removed_rows, 1);
}

TEST_F(CliquePass, PairRowWithSlackBelowOneIsNeitherLiftedNorRemoved) {
  // x0 + x1 <= 0.5 says more than its conflict (each literal alone breaks it): its pair
  // counts as a conflict, but the row is never lifted or removed.
  SmallModel s = binaries(3, {{{0, 1}, {1, 1}}, {{0, 1}, {2, 1}}, {{1, 1}, {2, 1}}}, "<<<", {0.5, 1, 1});
  add_disjoint_pairs(&s, 8);
  WorkOwner o(env_);
  ASSERT_EQ(merge(s, &o), 0);
  EXPECT_EQ(live_row(o.w, 0), (std::map<int, double>{{0, 1}, {1, 1}}));
  EXPECT_DOUBLE_EQ(o.w->rhs[0], 0.5);
}

TEST_F(CliquePass, EqualityStartFixesFurtherMembers) {
  // x0 + x1 = 1 with x0 + x2 <= 1, x1 + x2 <= 1: x2 = 0.
  SmallModel s = binaries(3, {{{0, 1}, {1, 1}}, {{0, 1}, {2, 1}}, {{1, 1}, {2, 1}}}, "=<<", {1, 1, 1});
  add_disjoint_pairs(&s, 7);
  WorkOwner o(env_);
  ASSERT_EQ(merge(s, &o), 0);
  EXPECT_EQ(o.w->ub[2], 0);
  EXPECT_EQ(o.w->row_len[0], 2);
}

TEST_F(CliquePass, EqualityCliquesDisagreeingOnAColumnAreInfeasible) {
  // x0 + x1 = 1, x0 <= x5, x1 <= x5 force x5 = 1; x2 + x3 = 1, x2 + x5 <= 1, x3 + x5 <= 1
  // force x5 = 0.
  SmallModel s = binaries(6,
                          {{{0, 1}, {1, 1}},
                           {{0, 1}, {5, -1}},
                           {{1, 1}, {5, -1}},
                           {{2, 1}, {3, 1}},
                           {{2, 1}, {5, 1}},
                           {{3, 1}, {5, 1}}},
                          "=<<=<<", {1, 0, 0, 1, 1, 1});
  add_disjoint_pairs(&s, 4);
  WorkOwner o(env_);
  EXPECT_EQ(merge(s, &o), 3);
  EXPECT_EQ(o.w->bad_col, 5);
}

TEST_F(CliquePass, WeightedPairsMerge) {
  // The triangle {0, 1, 2} with weights 3, 1, 2 and a lone pair (3, 4) of weight 5.
  const int pairs[] = {0, 1, 0, 2, 1, 2, 3, 4};
  const double weights[] = {3, 1, 2, 5};
  int count = 0, merged = 0;
  std::int64_t* starts = nullptr;
  int* members = nullptr;
  double* out_w = nullptr;
  ASSERT_EQ(prepsmallcliq_merge_pairs(env_, 5, 4, pairs, weights, &count, &merged, &starts, &members, &out_w, nullptr),
            0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(merged, 1);
  EXPECT_EQ(std::vector<int>(members + starts[0], members + starts[1]), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(std::vector<int>(members + starts[1], members + starts[2]), (std::vector<int>{3, 4}));
  EXPECT_DOUBLE_EQ(out_w[0], 1);
  EXPECT_DOUBLE_EQ(out_w[1], 5);
  malloc_free(env_, starts);
  malloc_free(env_, members);
  malloc_free(env_, out_w);
}

TEST_F(CliquePass, MergeFailsCleanlyWithoutMemory) {
  SmallModel s = binaries(3, {{{0, 1}, {1, 1}}, {{0, 1}, {2, 1}}, {{1, 1}, {2, 1}}}, "<<<", {1, 1, 1});
  add_disjoint_pairs(&s, 7);
  WorkOwner o(env_);
  ASSERT_EQ(build(s, &o), 0);
  each_refusal([&] {
    const int rc = prepsmallcliq_merge_pair_rows(o.w, env_, nullptr);
    // Nothing is changed before the cliques are grown.
    if (rc != 0) {
      EXPECT_EQ(o.w->removed_rows, 0);
    }
    return rc;
  });
  EXPECT_EQ(o.w->removed_rows, 2);
}

// ---- Clique rows ---------------------------------------------------------------------

struct RecogniseCase {
  const char* name;
  Row row;
  double rhs;
  bool clique;
  Row unit;  // the rewritten row when recognised
  double unit_rhs;
};

class CliqueRecognition : public CliquePass, public ::testing::WithParamInterface<RecogniseCase> {};

TEST_P(CliqueRecognition, UnitRewrite) {
  const RecogniseCase& c = GetParam();
  WorkOwner o(env_);
  ASSERT_EQ(cliques(binaries(3, {c.row}, "<", {c.rhs}), &o, 2), 0);
  std::map<int, double> expect;
  for (auto [j, a] : c.clique ? c.unit : c.row) expect[j] = a;
  EXPECT_EQ(live_row(o.w, 0), expect);
  EXPECT_DOUBLE_EQ(o.w->rhs[0], c.clique ? c.unit_rhs : c.rhs);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliqueRecognition,
    ::testing::Values(RecogniseCase{"AllFours", {{0, 4}, {1, 4}, {2, 4}}, 4, true, {{0, 1}, {1, 1}, {2, 1}}, 1},
                      // Magnitudes 3 differ from the slack 4: any two may be 1 only with 6 > 4, yet not recognised.
                      RecogniseCase{"ThreesUnderFour", {{0, 3}, {1, 3}, {2, 3}}, 4, false, {}, 0},
                      // At least one of x0, x1 is 1: (1 - x0) + (1 - x1) <= 1.
                      RecogniseCase{"CoverOfTwo", {{0, -2}, {1, -2}}, -2, true, {{0, -1}, {1, -1}}, -1},
                      RecogniseCase{"MixedSigns", {{0, 2}, {1, -2}, {2, 2}}, 0, true, {{0, 1}, {1, -1}, {2, 1}}, 0},
                      // Slack 0 at the minimum: every literal is forced, not a clique.
                      RecogniseCase{"NoSlack", {{0, 1}, {1, 1}}, 0, false, {}, 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(CliquePass, EqualityCliqueFixesALiteralInConflictWithAll) {
  // x + y + z = 1 and x + w, y + w, z + w <= 1: w = 0.
  WorkOwner o(env_);
  ASSERT_EQ(cliques(binaries(4, {{{0, 1}, {1, 1}, {2, 1}}, {{0, 1}, {3, 1}}, {{1, 1}, {3, 1}}, {{2, 1}, {3, 1}}},
                             "=<<<", {1, 1, 1, 1}),
                    &o),
            0);
  EXPECT_EQ(o.w->ub[3], 0);
  EXPECT_EQ(o.w->lb[3], 0);
  EXPECT_EQ(live_row(o.w, 0), (std::map<int, double>{{0, 1}, {1, 1}, {2, 1}}));
}

TEST_F(CliquePass, ConflictsThroughAGeneralRowFixTheComplement) {
  // x + y = 1 and 2x + 2y - 3w <= 0: 1 - w conflicts with x (2 > 0 at w = 0) and with
  // y, so 1 - w is 0: w = 1.
  WorkOwner o(env_);
  ASSERT_EQ(cliques(binaries(3, {{{0, 1}, {1, 1}}, {{0, 2}, {1, 2}, {2, -3}}}, "=<", {1, 0}), &o), 0);
  EXPECT_EQ(o.w->lb[2], 1);
  EXPECT_EQ(o.w->ub[2], 1);
}

TEST_F(CliquePass, ContainedInequalityCliqueGoesEqualityStays) {
  WorkOwner le(env_), eq(env_);
  ASSERT_EQ(cliques(binaries(3, {{{0, 1}, {1, 1}}, {{0, 1}, {1, 1}, {2, 1}}}, "<<", {1, 1}), &le), 0);
  EXPECT_EQ(le.w->row_len[0], -2);
  EXPECT_EQ(le.w->row_len[1], 3);
  ASSERT_EQ(cliques(binaries(3, {{{0, 1}, {1, 1}}, {{0, 1}, {1, 1}, {2, 1}}}, "=<", {1, 1}), &eq), 0);
  EXPECT_EQ(eq.w->row_len[0], 2);
  EXPECT_EQ(eq.w->row_len[1], 3);
}

TEST_F(CliquePass, LiftingCoversTheRowsItCompletes) {
  // x + y <= 1 with x + z <= 1 and y + z <= 1: z joins the first row, the others go.
  WorkOwner o(env_);
  ASSERT_EQ(cliques(binaries(3, {{{0, 1}, {1, 1}}, {{0, 1}, {2, 1}}, {{1, 1}, {2, 1}}}, "<<<", {1, 1, 1}), &o), 0);
  EXPECT_EQ(live_row(o.w, 0), (std::map<int, double>{{0, 1}, {1, 1}, {2, 1}}));
  EXPECT_DOUBLE_EQ(o.w->rhs[0], 1);
  EXPECT_EQ(o.w->row_len[1], -2);
  EXPECT_EQ(o.w->row_len[2], -2);
  EXPECT_EQ(o.w->modified_coefs, 1);
}

TEST_F(CliquePass, LiftingByAComplement) {
  // x + y <= 1 with x - z <= 0 and y - z <= 0: 1 - z joins, x + y - z <= 0.
  WorkOwner o(env_);
  ASSERT_EQ(cliques(binaries(3, {{{0, 1}, {1, 1}}, {{0, 1}, {2, -1}}, {{1, 1}, {2, -1}}}, "<<<", {1, 0, 0}), &o), 0);
  EXPECT_EQ(live_row(o.w, 0), (std::map<int, double>{{0, 1}, {1, 1}, {2, -1}}));
  EXPECT_DOUBLE_EQ(o.w->rhs[0], 0);
  EXPECT_DOUBLE_EQ(o.w->row_max_act[0], 2);
}

TEST_F(CliquePass, EqualityCliquesDemandingBothValuesAreInfeasible) {
  // x + y = 1 with x + w, y + w <= 1 asks w = 0; u + v = 1 with u - w, v - w <= 0 asks w = 1.
  WorkOwner o(env_);
  ASSERT_EQ(cliques(binaries(5,
                             {{{0, 1}, {1, 1}},
                              {{0, 1}, {2, 1}},
                              {{1, 1}, {2, 1}},
                              {{3, 1}, {4, 1}},
                              {{3, 1}, {2, -1}},
                              {{4, 1}, {2, -1}}},
                             "=<<=<<", {1, 1, 1, 1, 0, 0}),
                    &o),
            3);
  EXPECT_EQ(o.w->bad_col, 2);
}

TEST_F(CliquePass, CliqueRowsFailCleanlyWithoutMemory) {
  const SmallModel s = binaries(3, {{{0, 1}, {1, 1}}, {{0, 1}, {2, 1}}, {{1, 1}, {2, 1}}}, "<<<", {1, 1, 1});
  each_refusal([&] {
    WorkOwner o(env_);
    if (int rc = build(s, &o); rc != 0) return rc;
    return prepbitcliq_clique_rows(o.w, env_, nullptr, 1);
  });
}

}  // namespace
