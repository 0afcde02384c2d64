// Dominated columns, equality-row cancellation, row subsumption, dual-slack fixing and
// binary-driven substitution, each run alone on tiny list-form models worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "prep_model.h"
#include "presolve/prepdom.h"

namespace {

using preptest::Dense;
using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

using Row = std::vector<std::pair<int, double>>;

class PrepDom : public PrepTest {
 protected:
  // Builds a MIP working model with every row and column current in slot 2.
  void build(const SmallModel& s, WorkOwner* o) {
    ASSERT_EQ(preptest::build_small(env_, s, 1, &o->w), 0);
    prepmark_set_slot(o->w->marks, 2);
    prepmark_commit_slot(o->w->marks, o->w);
  }
  static bool fixed_at(const PresolveWork* w, int j, double v) {
    return w->col_len[j] == -2 && w->lb[j] == v && w->ub[j] == v;
  }
  // The live entries of row i by column.
  static std::map<int, double> row_of(const PresolveWork* w, int i) {
    std::map<int, double> r;
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row)
      if (n->col >= 0) r[n->col] = n->value;
    return r;
  }
};

// ---------------------------------------------------------------------------------------
// Dominated columns

struct DomCase {
  const char* name;
  SmallModel model;
  std::vector<std::pair<int, double>> fixed;  // columns fixed and their values
  std::uint32_t flag1 = 0;                    // column flags word of column 1
};

class Dominated : public PrepDom, public ::testing::WithParamInterface<DomCase> {};

TEST_P(Dominated, FixesExactlyTheDominated) {
  const DomCase& c = GetParam();
  WorkOwner o(env_);
  build(c.model, &o);
  if (c.flag1) o.w->col_flags[1] = c.flag1;
  ASSERT_EQ(prepdom_dominated_columns(o.w, env_, nullptr), 0);
  const int n = o.w->num_cols;
  for (int j = 0; j < n; ++j) {
    bool want = false;
    for (auto [k, v] : c.fixed)
      if (k == j) {
        want = true;
        EXPECT_TRUE(fixed_at(o.w, j, v)) << "column " << j << " not fixed at " << v;
      }
    if (!want) {
      EXPECT_GT(o.w->col_len[j], 0) << "column " << j << " fixed";
    }
  }
}

// x + y <= 4 with costs -1 on [0, 10]: both want to go up and only the row stops them,
// so the first one processed takes the row and the other stays at 0.
const SmallModel kTwins{{{{0, 1}, {1, 1}}}, "<", {4}, {0, 0}, {10, 10}, {-1, -1}, "CC"};
// x + y >= 2 (as -x - y <= -2) with costs 1, x in [-20, 10]: x moving down frees y
// moving down, so y goes to its upper bound; a bound of 1e8 is never a fixing value.
SmallModel down_pair(double yub) { return {{{{0, -1}, {1, -1}}}, "<", {-2}, {-20, -20}, {10, yub}, {1, 1}, "CC"}; }
// n identical columns in one row: x_1 + ... + x_n <= 4, costs -1, [0, 10].
SmallModel long_row(int n) {
  SmallModel s;
  s.rows.emplace_back();
  for (int j = 0; j < n; ++j) {
    s.rows[0].push_back({j, 1});
    s.lb.push_back(0), s.ub.push_back(10), s.obj.push_back(-1), s.vtype.push_back('C');
  }
  s.sense = "<";
  s.rhs = {4};
  return s;
}
std::vector<std::pair<int, double>> all_but_first(int n) {
  std::vector<std::pair<int, double>> f;
  for (int j = 1; j < n; ++j) f.push_back({j, 0});
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Dominated,
    ::testing::Values(
        DomCase{"AllEqualities", {{{{0, 1}, {1, 1}}}, "=", {4}, {0, 0}, {10, 10}, {-1, -1}, "CC"}, {}},
        DomCase{"TwinsContinuous", kTwins, {{1, 0}}},
        DomCase{"IntegralNeverDominatesContinuous",
                {kTwins.rows, "<", {4}, {0, 0}, {10, 10}, {-1, -1}, "IC"}, {{0, 0}}},
        DomCase{"ContinuousDominatesIntegral", {kTwins.rows, "<", {4}, {0, 0}, {10, 10}, {-1, -1}, "CI"}, {{1, 0}}},
        DomCase{"CostBreaksTie", {kTwins.rows, "<", {4}, {0, 0}, {10, 10}, {-1, -2}, "CC"}, {{0, 0}}},
        DomCase{"FlaggedColumnTakesNoPart", kTwins, {}, kColSemicont},
        DomCase{"DownPair", down_pair(10), {{1, 10}}},
        DomCase{"HugeBoundNeverUsed", down_pair(1e8), {{0, 10}}},
        DomCase{"Row50Pairwise", long_row(50), all_but_first(50)},
        DomCase{"Row51Group", long_row(51), all_but_first(51)},
        // x + 2y + z = 4, x + y <= 3: z (only in the equality, bound implied) takes x's
        // place, but never y's, whose equality coefficient differs.
        DomCase{"EqualityNeedsSameCoefficient",
                {{{{0, 1}, {1, 2}, {2, 1}}, {{0, 1}, {1, 1}}}, "=<", {4, 3}, {0, 0, 0}, {10, 10, 10}, {0, 0, 0}, "CCC"},
                {{0, 0}}}),
    [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// Equality-row cancellation

struct CancelCase {
  const char* name;
  SmallModel model;  // row 0 is E, row 1 is U
  int mode;
  std::map<int, double> want_u;  // U afterwards (empty: unchanged)
  double want_rhs;
};

class Cancellation : public PrepDom, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(Cancellation, ChangesOnlyWhatTheRulesAllow) {
  const CancelCase& c = GetParam();
  WorkOwner o(env_);
  build(c.model, &o);
  const auto before = row_of(o.w, 1);
  ASSERT_EQ(prepdom_equality_row_cancellation(o.w, env_, c.mode, nullptr), 0);
  const auto after = row_of(o.w, 1);
  if (c.want_u.empty()) {
    EXPECT_EQ(after, before);
    EXPECT_EQ(o.w->rhs[1], c.model.rhs[1]);
    return;
  }
  ASSERT_EQ(after.size(), c.want_u.size());
  for (auto [j, v] : c.want_u) EXPECT_NEAR(after.at(j), v, 1e-12) << j;
  EXPECT_NEAR(o.w->rhs[1], c.want_rhs, 1e-12);
  EXPECT_EQ(o.w->row_len[1], static_cast<int>(c.want_u.size()));
  // The activity gaps follow the new row: z in [0, 10] gives a max gap of 10 - rhs.
  EXPECT_EQ(o.w->row_len[0], static_cast<int>(c.model.rows[0].size()));
}

// Columns x, y, w, z, v in [0, 10]; w and v binary where a fill-in needs it.
SmallModel cancel_model(char esense, Row e, double erhs, Row u, double urhs) {
  return {{e, u}, std::string{esense, '<'}, {erhs, urhs}, {0, 0, 0, 0, 0}, {10, 10, 1, 10, 1}, {}, "CCBCB"};
}
const Row kXY{{0, 1}, {1, 1}};
const Row kXYW{{0, 1}, {1, 1}, {2, 1}};

INSTANTIATE_TEST_SUITE_P(
    Cases, Cancellation,
    ::testing::Values(
        CancelCase{"BothCancel", cancel_model('=', kXY, 1, {{0, 2}, {1, 2}, {3, 1}}, 4), 2, {{3, 1}}, 2},
        CancelCase{"InequalityNeverE", cancel_model('<', kXY, 1, {{0, 2}, {1, 2}, {3, 1}}, 4), 2, {}, 0},
        CancelCase{"SmallerRatioWins", cancel_model('=', kXY, 1, {{0, 2}, {1, 3}, {3, 1}}, 4), 2, {{1, 1}, {3, 1}}, 2},
        CancelCase{"RatiosWithinTauConflict", cancel_model('=', kXY, 1, {{0, 2}, {1, 2 + 5e-8}, {3, 1}}, 4), 2, {}, 0},
        CancelCase{"MultiplierTooLarge", cancel_model('=', kXY, 1, {{0, 2000}, {1, 2000}, {3, 1}}, 4), 2, {}, 0},
        CancelCase{"MultiplierTooSmall", cancel_model('=', kXY, 1, {{0, 5e-4}, {1, 5e-4}, {3, 1}}, 4), 2, {}, 0},
        // U = x + y + z lacks w of E = x + y + w: the fill-in is -w.
        CancelCase{"Mode0NeverFills", cancel_model('=', kXYW, 1, {{0, 1}, {1, 1}, {3, 1}}, 4), 0, {}, 0},
        CancelCase{"Mode1FillsShortRow", cancel_model('=', kXYW, 1, {{0, 1}, {1, 1}, {3, 1}}, 4), 1,
                   {{2, -1}, {3, 1}}, 3},
        // U = x + y + z + v: a fill-in keeps three entries.
        CancelCase{"Mode1DropsLongerRow", cancel_model('=', kXYW, 1, {{0, 1}, {1, 1}, {3, 1}, {4, 1}}, 4), 1, {}, 0},
        CancelCase{"Mode2RefusesWideFill", cancel_model('=', kXYW, 1, {{0, 1}, {1, 1}, {3, 1}, {4, 1}}, 4), 2, {}, 0},
        CancelCase{"Mode3Fills", cancel_model('=', kXYW, 1, {{0, 1}, {1, 1}, {3, 1}, {4, 1}}, 4), 3,
                   {{2, -1}, {3, 1}, {4, 1}}, 3}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(PrepDom, CancellationKeepsGapsFresh) {
  // E = x + y = 1, U = 2x + 2y + z <= 4 becomes z <= 2: max gap 10 - 2, min gap -2.
  WorkOwner o(env_);
  build(cancel_model('=', kXY, 1, {{0, 2}, {1, 2}, {3, 1}}, 4), &o);
  ASSERT_EQ(prepdom_equality_row_cancellation(o.w, env_, 2, nullptr), 0);
  EXPECT_NEAR(o.w->row_max_act[1], 8, 1e-12);
  EXPECT_NEAR(o.w->row_min_act[1], -2, 1e-12);
  EXPECT_EQ(o.w->modified_coefs, 1);
}

TEST_F(PrepDom, UnitRowChangedOnlyByUnitEquality) {
  // E = x + y + 2z + 2q = 2 cancels two entries of each row below (lambda -1 for U', -0.5
  // for U). U (all six coefficients 1) stays: E is no unit row and not all of E cancels.
  // U' = 3x + 3y + 2z + 2q + w + v <= 5 becomes 2x + 2y + w + v <= 3.
  WorkOwner o(env_);
  build({{{{0, 1}, {1, 1}, {2, 2}, {3, 2}},
          {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}},
          {{0, 3}, {1, 3}, {2, 2}, {3, 2}, {4, 1}, {5, 1}}},
         "=<<", {2, 1, 5}, std::vector<double>(6, 0), std::vector<double>(6, 1), {}, "BBBBBB"},
        &o);
  ASSERT_EQ(prepdom_equality_row_cancellation(o.w, env_, 2, nullptr), 0);
  EXPECT_EQ(o.w->row_len[1], 6);
  EXPECT_EQ(o.w->rhs[1], 1.0);
  EXPECT_EQ(row_of(o.w, 2), (std::map<int, double>{{0, 2}, {1, 2}, {4, 1}, {5, 1}}));
  EXPECT_EQ(o.w->rhs[2], 3.0);
}

// ---------------------------------------------------------------------------------------
// Row subsumption

TEST_F(PrepDom, CliqueRowRemovedOnlyWhenTwoLiteralsViolate) {
  struct Case {
    double rhs_r, x1_lb;
    bool removed;
  };
  // P: x1 + x2 + x3 <= 1; R: 2x1 + 3x2 + 3x3 + y <= rhs, y in [0, 1]. With rhs 4 any two
  // literals violate R (min gap -4 + 2 + 3 = 1); with 5 they need not (gap 0). With x1
  // fixed at 1 and R: x1 + x2 + x3 + y <= 2, x1 = x2 = 1 satisfies R, so P must stay.
  for (const Case& c : {Case{4, 0, true}, Case{5, 0, false}, Case{2, 1, false}}) {
    WorkOwner o(env_);
    Row r = c.x1_lb == 1 ? Row{{0, 1}, {1, 1}, {2, 1}, {3, 1}} : Row{{0, 2}, {1, 3}, {2, 3}, {3, 1}};
    build({{{{0, 1}, {1, 1}, {2, 1}}, r}, "<<", {1, c.rhs_r}, {c.x1_lb, 0, 0, 0}, {1, 1, 1, 1}, {}, "BBBC"}, &o);
    ASSERT_EQ(prepdom_clique_row_subsumption(o.w, env_, nullptr), 0);
    EXPECT_EQ(o.w->row_len[0] == -2, c.removed) << c.rhs_r;
    EXPECT_EQ(o.w->row_len[1], 4);
    if (c.removed) {
      EXPECT_EQ(o.w->removed_rows, 1);
      EXPECT_EQ(o.w->col_len[0], 1);
    }
  }
}

TEST_F(PrepDom, CliqueRowWithComplementedLiteral) {
  // P: x1 - x2 <= 0 (literals x1 and x2 = 0); R: 2x1 - 2x2 + y <= 1 holds both with
  // the same signs: min gap(R) = -2 - 1 = -3 and c1 + c2 = 4, so x1 = 1, x2 = 0 violates R.
  WorkOwner o(env_);
  build({{{{0, 1}, {1, -1}}, {{0, 2}, {1, -2}, {2, 1}}}, "<<", {0, 1}, {0, 0, 0}, {1, 1, 1}, {}, "BBC"}, &o);
  ASSERT_EQ(prepdom_clique_row_subsumption(o.w, env_, nullptr), 0);
  EXPECT_EQ(o.w->row_len[0], -2);
}

struct ScaledCase {
  const char* name;
  Row d, m;
  char msense;
  double rhs_d, rhs_m;
  int removed;  // 0: D, 1: M, -1: none
};

class ScaledSubsumption : public PrepDom, public ::testing::WithParamInterface<ScaledCase> {};

TEST_P(ScaledSubsumption, RemovesTheImpliedRow) {
  const ScaledCase& c = GetParam();
  WorkOwner o(env_);
  // x, y, z in [0, 1].
  build({{c.d, c.m}, std::string{'<', c.msense}, {c.rhs_d, c.rhs_m}, {0, 0, 0}, {1, 1, 1}, {}, "CCC"}, &o);
  ASSERT_EQ(prepdom_scaled_row_subsumption(o.w, env_, nullptr), 0);
  EXPECT_EQ(o.w->row_len[0] == -2, c.removed == 0);
  EXPECT_EQ(o.w->row_len[1] == -2, c.removed == 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScaledSubsumption,
    ::testing::Values(
        // 2x + 2y <= 4 - z gives x + y <= 2 <= 3.
        ScaledCase{"MImpliesD", {{0, 1}, {1, 1}}, {{0, 2}, {1, 2}, {2, 1}}, '<', 1.5, 3, 0},
        // x + y <= 1 gives 2x + 2y + z <= 3.
        ScaledCase{"DImpliesM", {{0, 1}, {1, 1}}, {{0, 2}, {1, 2}, {2, 1}}, '<', 1, 3, 1},
        ScaledCase{"Neither", {{0, 1}, {1, 1}}, {{0, 2}, {1, 2}, {2, 1}}, '<', 1.2, 2.5, -1},
        ScaledCase{"OppositeSigns", {{0, 1}, {1, 1}}, {{0, -2}, {1, -2}, {2, 1}}, '<', 1.5, 3, -1},
        ScaledCase{"NotProportional", {{0, 1}, {1, 1}}, {{0, 2}, {1, 3}, {2, 1}}, '<', 1.5, 3, -1},
        ScaledCase{"FactorTooLarge", {{0, 1}, {1, 1}}, {{0, 2000}, {1, 2000}, {2, 1}}, '<', 1.5, 3, -1},
        ScaledCase{"EqualityImpliesD", {{0, 1}, {1, 1}}, {{0, 2}, {1, 2}, {2, 1}}, '=', 1.5, 3, 0},
        ScaledCase{"EqualityNeverRemoved", {{0, 1}, {1, 1}}, {{0, 2}, {1, 2}, {2, 1}}, '=', 1, 3, -1}),
    [](const auto& i) { return std::string(i.param.name); });

// A clause over binaries: positive literal j is x_j = 1 (coefficient -1), negative
// literal ~j is x_j = 0 (coefficient +1); rhs = (number of +1) - 1.
std::pair<Row, double> clause(std::initializer_list<int> lits) {
  Row r;
  double plus = 0;
  for (int l : lits) {
    if (l >= 0) r.push_back({l, -1});
    else r.push_back({~l, 1}), plus += 1;
  }
  return {r, plus - 1};
}

SmallModel clause_model(const std::vector<std::pair<Row, double>>& cls, int n) {
  SmallModel s;
  for (const auto& [r, rhs] : cls) s.rows.push_back(r), s.rhs.push_back(rhs), s.sense.push_back('<');
  s.lb.assign(static_cast<std::size_t>(n), 0);
  s.ub.assign(static_cast<std::size_t>(n), 1);
  s.vtype.assign(static_cast<std::size_t>(n), 'B');
  return s;
}

TEST_F(PrepDom, SelfSubsumingResolutionDropsALiteral) {
  // (x1 or x2) and (x1 or not x2 or x3): the second becomes (x1 or x3).
  WorkOwner o(env_);
  build(clause_model({clause({0, 1}), clause({0, ~1, 2})}, 3), &o);
  ASSERT_EQ(prepdom_subsumed_rows(o.w, env_, nullptr), 0);
  EXPECT_EQ(row_of(o.w, 1), (std::map<int, double>{{0, -1}, {2, -1}}));
  EXPECT_EQ(o.w->rhs[1], -1.0);
  EXPECT_EQ(o.w->row_len[0], 2);
  EXPECT_EQ(o.w->modified_coefs, 1);
  EXPECT_NEAR(o.w->row_min_act[1], -1, 1e-12);  // recomputed: -2 - (-1)
}

TEST_F(PrepDom, SubsumedClauseRemoved) {
  // (x1 or x2) subsumes (x1 or x2 or not x3), and a copy of itself.
  WorkOwner o(env_);
  build(clause_model({clause({0, 1}), clause({0, 1, ~2}), clause({0, 1})}, 3), &o);
  ASSERT_EQ(prepdom_subsumed_rows(o.w, env_, nullptr), 0);
  EXPECT_EQ(o.w->row_len[1], -2);
  EXPECT_EQ((o.w->row_len[0] == -2) + (o.w->row_len[2] == -2), 1);
  EXPECT_EQ(o.w->removed_rows, 2);
}

TEST_F(PrepDom, EmptiedClauseIsInfeasible) {
  // The four clauses over x1, x2 exclude every point: resolution empties one.
  WorkOwner o(env_);
  build(clause_model({clause({0, 1}), clause({~0, 1}), clause({0, ~1}), clause({~0, ~1})}, 2), &o);
  EXPECT_EQ(prepdom_subsumed_rows(o.w, env_, nullptr), 3);
  EXPECT_GE(o.w->bad_col, 0);
  EXPECT_GE(o.w->bad_row, 0);
  EXPECT_GE(o.w->bad_row2, 0);
  // Nothing was applied.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(o.w->row_len[i], 2);
}

TEST_F(PrepDom, ThreeClausesLeaveUnitClauses) {
  // (x1 or x2), (not x1 or x2), (x1 or not x2): x1 = x2 = 1 only; no clause empties.
  WorkOwner o(env_);
  build(clause_model({clause({0, 1}), clause({~0, 1}), clause({0, ~1})}, 2), &o);
  ASSERT_EQ(prepdom_subsumed_rows(o.w, env_, nullptr), 0);
  for (int i = 0; i < 3; ++i) EXPECT_LE(o.w->row_len[i], 1) << i;
}

TEST_F(PrepDom, LongClauseIgnored) {
  // (x0 or x1) subsumes (x0 or ... or x_{n-1}) only while that has fewer than 500 entries.
  for (int n : {499, 500}) {
    WorkOwner o(env_);
    Row r;
    for (int j = 0; j < n; ++j) r.push_back({j, -1});
    build(clause_model({clause({0, 1}), {r, -1}}, n), &o);
    ASSERT_EQ(prepdom_subsumed_rows(o.w, env_, nullptr), 0);
    EXPECT_EQ(o.w->row_len[1] == -2, n == 499) << n;
  }
}

TEST_F(PrepDom, RemoveRowDeletesEntriesWithoutRecord) {
  WorkOwner o(env_);
  build({{{{0, 1}, {1, 2}}, {{0, 1}}}, "<<", {3, 1}, {0, 0}, {1, 1}, {}, "CC"}, &o);
  prepdom_remove_row(o.w, 0);
  prepdom_remove_row(o.w, 0);  // a second call changes nothing
  EXPECT_EQ(o.w->row_len[0], -2);
  EXPECT_EQ(o.w->removed_rows, 1);
  EXPECT_EQ(o.w->stack_head, nullptr);
  preptest::expect_matrix(o.w, Dense{{{1, 0}, 1.0}});
}

// ---------------------------------------------------------------------------------------
// Dual-slack fixing and binary-driven substitution

TEST_F(PrepDom, DualSlackFixesIntegralColumn) {
  struct Case {
    const char* name;
    std::uint32_t s1_flags;
    bool second_row;  // x also in a second '=' row
    bool fixed;
  };
  // x + s1 - s2 = 5, x integral in [0, 10], s1, s2 continuous in [0, 10], costs 0.
  for (const Case& c : {Case{"Plain", 0, false, true}, Case{"FlaggedSlack", kColSemicont, false, false},
                        Case{"TwoEqualities", 0, true, false}}) {
    WorkOwner o(env_);
    SmallModel s{{{{0, 1}, {1, 1}, {2, -1}}}, "=", {5}, {0, 0, 0}, {10, 10, 10}, {0, 0, 0}, "ICC"};
    if (c.second_row) {
      s.rows.push_back({{0, 1}, {3, 1}});
      s.sense += '=';
      s.rhs.push_back(6);
      s.lb.push_back(0), s.ub.push_back(10), s.obj.push_back(0), s.vtype += 'C';
    }
    build(s, &o);
    if (c.s1_flags) o.w->col_flags[1] = c.s1_flags;
    ASSERT_EQ(prepdom_equality_row_locks_fix(o.w, env_), 0) << c.name;
    EXPECT_EQ(fixed_at(o.w, 0, 0), c.fixed) << c.name;
    EXPECT_GT(o.w->col_len[1], 0) << c.name;
  }
}

TEST_F(PrepDom, BinaryDrivesColumnsBetweenBounds) {
  // h y + x1 + x2 <= rhs with x1, x2 continuous in [0, 1], costs 0: 3y (rhs 3) gives
  // x = 1 - y, the row becoming y <= 1; -3y (rhs 0) gives x = y, the row -y <= 0.
  struct Case {
    double h, rhs;
    double want_y, want_rhs;
  };
  for (const Case& c : {Case{3, 3, 1, 1}, Case{-3, 0, -1, 0}}) {
    WorkOwner o(env_);
    build({{{{0, c.h}, {1, 1}, {2, 1}}}, "<", {c.rhs}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, "BCC"}, &o);
    ASSERT_EQ(prepdom_column_pair_substitution(o.w, env_), 0);
    EXPECT_EQ(o.w->col_len[1], -3);
    EXPECT_EQ(o.w->col_len[2], -3);
    EXPECT_EQ(row_of(o.w, 0), (std::map<int, double>{{0, c.want_y}}));
    EXPECT_NEAR(o.w->rhs[0], c.want_rhs, 1e-12);
  }
}

TEST_F(PrepDom, SubstitutionNeedsOneCandidateInFifty) {
  // The row of the previous test plus 147 columns of an equality: 2 candidates < 150 / 50.
  WorkOwner o(env_);
  SmallModel s{{{{0, 3}, {1, 1}, {2, 1}}}, "<", {3}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, "BCC"};
  s.rows.emplace_back();
  for (int j = 3; j < 150; ++j) {
    s.rows[1].push_back({j, 1});
    s.lb.push_back(0), s.ub.push_back(1), s.obj.push_back(0), s.vtype += 'C';
  }
  s.sense += '=';
  s.rhs.push_back(60);
  build(s, &o);
  ASSERT_EQ(prepdom_column_pair_substitution(o.w, env_), 0);
  EXPECT_EQ(o.w->col_len[1], 1);
  EXPECT_EQ(o.w->col_len[2], 1);
}

TEST_F(PrepDom, PassesReportOutOfMemoryAndFreeEverything) {
  const SmallModel s{{{{0, 1}, {1, 1}}, {{0, 2}, {1, 2}, {2, 1}}}, "=<", {1, 4}, {0, 0, 0}, {1, 1, 1}, {-1, -1, 0},
                     "BBC"};
  using Pass = int (*)(PresolveWork*, SolverEnv*);
  const Pass passes[] = {
      [](PresolveWork* w, SolverEnv* e) { return prepdom_dominated_columns(w, e, nullptr); },
      [](PresolveWork* w, SolverEnv* e) { return prepdom_equality_row_cancellation(w, e, 3, nullptr); },
      [](PresolveWork* w, SolverEnv* e) { return prepdom_clique_row_subsumption(w, e, nullptr); },
      [](PresolveWork* w, SolverEnv* e) { return prepdom_scaled_row_subsumption(w, e, nullptr); },
      [](PresolveWork* w, SolverEnv* e) { return prepdom_subsumed_rows(w, e, nullptr); },
      prepdom_equality_row_locks_fix,
      prepdom_column_pair_substitution,
  };
  for (Pass p : passes) {
    each_refusal([&] {
      WorkOwner o(env_);
      const long allowed = budget_.allowed;
      budget_.allowed = -1;
      build(s, &o);
      budget_.allowed = allowed;
      return p(o.w, env_);
    });
    if (HasFatalFailure()) return;
  }
}

}  // namespace
