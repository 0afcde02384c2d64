// Row cliques and the clique-aware row pass on small working models worked by hand:
// cliques read off rows, the greedy partition of a row into cliques, and the pass's
// removals, bounds, coefficient tightening and infeasibility proofs.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "prep_model.h"
#include "presolve/prepquad.h"

namespace {

using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

using Row = std::vector<std::pair<int, double>>;

std::map<int, double> live_row(const PresolveWork* w, int r) {
  std::map<int, double> out;
  for (const MatrixNode* e = w->row_head[r]; e; e = e->next_in_row)
    if (e->col >= 0) out[e->col] = e->value;
  return out;
}

// n columns, binaries unless types says otherwise ('C' columns in [0, 1] too).
SmallModel model(int n, std::vector<Row> rows, std::string sense, std::vector<double> rhs, std::string types = "") {
  SmallModel s;
  s.rows = std::move(rows);
  s.sense = std::move(sense);
  s.rhs = std::move(rhs);
  s.lb.assign(n, 0.0);
  s.ub.assign(n, 1.0);
  s.vtype = types.empty() ? std::string(n, 'B') : types;
  return s;
}

SmallModel widen(SmallModel s, int j, double u) {
  s.ub[j] = u;
  return s;
}

// The cliques as sets of literals with their sense.
std::set<std::pair<char, std::set<int>>> cliques_of(const RowCliqueIndex& idx) {
  std::set<std::pair<char, std::set<int>>> out;
  for (int c = 0; c < idx.count; ++c)
    out.insert({idx.sense[c], std::set<int>(idx.literal + idx.start[c], idx.literal + idx.start[c + 1])});
  return out;
}

class RowCliques : public PrepTest {
 protected:
  int build(const SmallModel& s, WorkOwner* o) {
    if (int rc = preptest::build_small(env_, s, 1, &o->w); rc != 0) return rc;
    prepmark_set_slot(o->w->marks, 1);
    prepmark_commit_slot(o->w->marks, o->w);
    return 0;
  }
};

struct ExtractCase {
  const char* name;
  SmallModel model;
  std::set<std::pair<char, std::set<int>>> cliques;
};

const ExtractCase kExtract[] = {
    {"AtMostOne", model(3, {{{0, 1}, {1, 1}, {2, 1}}}, "<", {1}), {{'<', {0, 1, 2}}}},
    {"ExactlyOne", model(3, {{{0, 1}, {1, 1}, {2, 1}}}, "=", {1}), {{'=', {0, 1, 2}}}},
    // x2 alone leaves slack 1: not a member.
    {"SlackExhaustingMembersOnly", model(3, {{{0, 2}, {1, 2}, {2, 1}}}, "<", {2}), {{'<', {0, 1}}}},
    // -x0 - x1 <= -1: at most one of the complements is 1.
    {"Complements", model(2, {{{0, -1}, {1, -1}}}, "<", {-1}), {{'<', {~0, ~1}}}},
    // x0 + x1 + x2 = 2: at most one column is 0, read off the lower side.
    {"LowerSideOfEquation", model(3, {{{0, 1}, {1, 1}, {2, 1}}}, "=", {2}), {{'<', {~0, ~1, ~2}}}},
    {"NoCliqueInLooseRow", model(3, {{{0, 1}, {1, 1}, {2, 1}}}, "<", {2}), {}},
};

class ExtractCases : public RowCliques, public ::testing::WithParamInterface<ExtractCase> {};

TEST_P(ExtractCases, ReadOffRows) {
  WorkOwner o(env_);
  ASSERT_EQ(build(GetParam().model, &o), 0);
  RowCliqueIndex idx{};
  ASSERT_EQ(prepquad_build_row_cliques(env_, o.w, o.w->num_rows, nullptr, 1, &idx), 0);
  EXPECT_EQ(cliques_of(idx), GetParam().cliques);
  // Every literal's column lists its clique.
  for (int c = 0; c < idx.count; ++c)
    for (int k = idx.start[c]; k < idx.start[c + 1]; ++k) {
      const int lit = idx.literal[k], j = lit >= 0 ? lit : ~lit;
      const std::set<int> in(idx.col_clique + idx.col_start[j], idx.col_clique + idx.col_start[j + 1]);
      EXPECT_TRUE(in.count(c)) << "column " << j;
    }
  prepquad_free_row_cliques(env_, &idx);
}

INSTANTIATE_TEST_SUITE_P(Rows, ExtractCases, ::testing::ValuesIn(kExtract),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(RowCliques, CrossingNearlyFixedColumnIsInfeasible) {
  SmallModel s = model(2, {{{0, 1}, {1, 1}}}, "<", {1});
  s.lb[1] = 1;
  s.ub[1] = 1 - 1e-3;
  WorkOwner o(env_);
  ASSERT_EQ(build(s, &o), 0);
  RowCliqueIndex idx{};
  EXPECT_EQ(prepquad_build_row_cliques(env_, o.w, 1, nullptr, 1, &idx), 3);
  EXPECT_EQ(o.w->bad_col, 1);
  prepquad_free_row_cliques(env_, &idx);
}

TEST_F(RowCliques, PartitionTakesTheBestCoveredClique) {
  // Cliques {x0, x1} and {x1, x2}; the row x0 + x1 + x2 <= 5 gets one partition of two
  // members and one single member.
  SmallModel s = model(3, {{{0, 1}, {1, 1}}, {{1, 1}, {2, 1}}, {{0, 1}, {1, 1}, {2, 1}}}, "<<<", {1, 1, 5});
  WorkOwner o(env_);
  ASSERT_EQ(build(s, &o), 0);
  RowCliqueIndex idx{};
  ASSERT_EQ(prepquad_build_row_cliques(env_, o.w, 2, nullptr, 1, &idx), 0);
  ASSERT_EQ(idx.count, 2);
  std::vector<int> counter(idx.count, 0), touched(idx.count, 0), start(4), member(3);
  std::vector<char> sense(3);
  std::vector<double> dmin(3), dmax(3), coef(3);
  RowPartition p{0, 0, sense.data(), start.data(), dmin.data(), dmax.data(), member.data(), coef.data(), 0, 0, 0, 0};
  prepquad_clique_row_activity(o.w, env_, nullptr, 2, &idx, counter.data(), touched.data(), &p, 1);
  ASSERT_EQ(p.count, 1);
  EXPECT_EQ(p.start[1], 2);
  EXPECT_EQ(p.num_members, 3);
  EXPECT_DOUBLE_EQ(p.max_act, 2);  // one of the clique plus the single member
  EXPECT_DOUBLE_EQ(p.min_act, 0);
  EXPECT_TRUE(p.min_flag && p.max_flag);
  for (int c : counter) EXPECT_EQ(c, 0);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(o.w->dim.dbl_zero[j], 0.0);
  prepquad_free_row_cliques(env_, &idx);
}

// The row pass on row 1 (row 0 states the clique {x0, x1}); y is column 2.
struct PassCase {
  const char* name;
  SmallModel model;
  int rc;
  int row1_len;                    // -2 removed
  std::map<int, double> row1;      // when kept
  double rhs1;
  double lb2, ub2;
};

const PassCase kPass[] = {
    // Clique maximum 3 + 1 = 4: redundant and removed.
    {"RedundantRowRemoved", model(3, {{{0, 1}, {1, 1}}, {{0, 3}, {1, 3}, {2, 1}}}, "<<", {1, 4}, "BBC"), 0, -2, {},
     0, 0, 1},
    {"CoefficientsTightenedToTheClique",
     model(3, {{{0, 1}, {1, 1}}, {{0, 5}, {1, 5}, {2, 2}}}, "<<", {1, 6}, "BBC"), 0, 3,
     {{0, 1}, {1, 1}, {2, 2}}, 2, 0, 1},
    // x + y <= 1 and a binary z: x + y + 2z <= 2 becomes x + y + z <= 1.
    {"SingleBinaryJoinsTheClique", model(3, {{{0, 1}, {1, 1}}, {{0, 1}, {1, 1}, {2, 2}}}, "<<", {1, 2}), 0, 3,
     {{0, 1}, {1, 1}, {2, 1}}, 1, 0, 1},
    // x0 + x1 = 2 cannot hold when at most one is 1.
    {"CliqueProvesInfeasible", model(2, {{{0, 1}, {1, 1}}, {{0, 1}, {1, 1}}}, "<=", {1, 2}), 3, 2, {}, 2, 0, 0},
    // x0 + x1 + y >= 1.5 with y in [0, 10]: y >= 0.5 since the clique gives at most 1.
    {"BoundFromCliqueMinimum",
     widen(model(3, {{{0, 1}, {1, 1}}, {{0, -1}, {1, -1}, {2, -1}}}, "<<", {1, -1.5}, "BBC"), 2, 10), 0, 3,
     {{0, -1}, {1, -1}, {2, -1}}, -1.5, 0.5, 10},
};

class PassCases : public RowCliques, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassCases, HandWorked) {
  const PassCase& c = GetParam();
  WorkOwner o(env_);
  ASSERT_EQ(build(c.model, &o), 0);
  const int rc = prepquad_clique_row_reductions(env_, o.w, nullptr);
  ASSERT_EQ(rc, c.rc);
  if (rc == 3) {
    EXPECT_EQ(o.w->bad_row, 1);
    return;
  }
  EXPECT_EQ(o.w->row_len[1], c.row1_len);
  if (c.row1_len >= 0) {
    EXPECT_EQ(live_row(o.w, 1), c.row1);
    EXPECT_DOUBLE_EQ(o.w->rhs[1], c.rhs1);
  }
  EXPECT_DOUBLE_EQ(o.w->lb[2], c.lb2);
  EXPECT_DOUBLE_EQ(o.w->ub[2], c.ub2);
  // The clique row itself stays.
  EXPECT_EQ(live_row(o.w, 0), (std::map<int, double>{{0, 1}, {1, 1}}));
}

INSTANTIATE_TEST_SUITE_P(Rows, PassCases, ::testing::ValuesIn(kPass),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(RowCliques, CliqueDefiningRowKeepsItsCoefficients) {
  // 2x0 + x1 - x2 <= 0 defines the clique {x0, x1, 1 - x2}; tightened with it, it would
  // become x0 <= 0 and lose x1 <= x2. Row 0 already asks for x0 <= 0, so row 1 finds no
  // new bound of its own.
  SmallModel s = model(4, {{{0, 1}, {3, 1}}, {{0, 2}, {1, 1}, {2, -1}}}, "<<", {0, 0});
  WorkOwner o(env_);
  ASSERT_EQ(build(s, &o), 0);
  ASSERT_EQ(prepquad_clique_row_reductions(env_, o.w, nullptr), 0);
  EXPECT_EQ(o.w->ub[0], 0);
  EXPECT_EQ(live_row(o.w, 1), (std::map<int, double>{{1, 1}, {2, -1}}));
  EXPECT_DOUBLE_EQ(o.w->rhs[1], 0);
}

TEST_F(RowCliques, MemoryRefusalsReturnOutOfMemory) {
  const SmallModel s = model(3, {{{0, 1}, {1, 1}}, {{0, 5}, {1, 5}, {2, 2}}}, "<<", {1, 6}, "BBC");
  each_refusal([&] {
    WorkOwner o(env_);
    if (int rc = build(s, &o); rc != 0) return rc;
    return prepquad_clique_row_reductions(env_, o.w, nullptr);
  });
}

}  // namespace
