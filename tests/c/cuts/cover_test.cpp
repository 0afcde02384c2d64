// Knapsack covers and the bound-substitution table, on hand-worked rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "cut_harness.h"
#include "mip/boundset.h"
#include "mip/consset.h"
#include "mip/context.h"
#include "cuts/cover.h"
#include "mip/tree.h"
#include "runtime/malloc.h"

namespace {

using cutharness::Cut;
using cutharness::CutHarness;
using cutharness::TestMip;

// max x1 + x2 + x3 s.t. 3x1 + 3x2 + 3x3 + w4 x4 <= 5, binaries; the row times `scale`.
TestMip small_knapsack(double w4, double scale = 1.0) {
  TestMip t;
  t.name = "k4";
  t.sense = QRX_MAXIMIZE;
  for (int j = 0; j < 4; ++j) t.add_col(j < 3 ? 1 : 0, 0, 1, 'B');
  t.add_row({{0, 3 * scale}, {1, 3 * scale}, {2, 3 * scale}, {3, w4 * scale}}, '<', 5 * scale);
  return t;
}

std::map<int, double> as_map(const Cut& c) {
  std::map<int, double> m;
  for (std::size_t k = 0; k < c.ind.size(); ++k) m[c.ind[k]] = c.val[k];
  return m;
}

struct CoverCase {
  const char* name;
  double w4;
  std::vector<double> x;
  std::map<int, double> cut;  // empty: no cut
  double rhs;
  double scale = 1.0;  // of the knapsack row
};

class CoverRows : public ::testing::TestWithParam<CoverCase> {};

TEST_P(CoverRows, LiftedCoverAsWorkedByHand) {
  const CoverCase& c = GetParam();
  const TestMip t = small_knapsack(c.w4, c.scale);
  CutHarness h(t, {{"Cuts", 0}, {"CoverCuts", 2}});
  h.set_point(c.x);
  ASSERT_EQ(h.pass(0), 0);
  if (c.cut.empty()) {
    EXPECT_TRUE(h.cuts().empty());
    return;
  }
  ASSERT_EQ(h.cuts().size(), 1u);
  const Cut& got = h.cuts()[0];
  EXPECT_EQ(got.type, 3);
  EXPECT_EQ(got.sense, '<');
  EXPECT_EQ(as_map(got), c.cut);
  EXPECT_DOUBLE_EQ(got.rhs, c.rhs);
  EXPECT_EQ(h.last_count(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Hand, CoverRows,
    ::testing::Values(
        // Minimal cover {x1, x2}; x3 and x4 lifted last with coefficient 1.
        CoverCase{"FourLifted", 4, {0.9, 0.7, 0, 0}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}, 1},
        // A light x4 fits beside any cover item: coefficient 0.
        CoverCase{"LightItemDropped", 2, {0.9, 0.7, 0, 0}, {{0, 1}, {1, 1}, {2, 1}}, 1},
        // The point violates the knapsack row itself.
        CoverCase{"PointViolatesRow", 4, {0.9, 0.9, 0, 0}, {}, 0},
        // Values summing to at most 1 never give a cut.
        CoverCase{"SumAtMostOne", 4, {0.5, 0.5, 0, 0}, {}, 0},
        // A tight row with weights of 1e8: the point's activity rounds an ulp above the
        // right-hand side, and the row still gives its cover.
        CoverCase{"TightRowLargeWeights", 4, {0.9, 0.7666666666666668, 0, 0}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}, 1,
                  1e8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoverRowsEqualWeights, CardinalityRowGivesNoCut) {
  TestMip t;
  t.name = "card";
  for (int j = 0; j < 3; ++j) t.add_col(-1, 0, 1, 'B');
  t.add_row({{0, 2}, {1, 2}, {2, 2}}, '<', 3);
  CutHarness h(t, {{"Cuts", 0}, {"CoverCuts", 2}});
  h.set_point({0.75, 0.75, 0});
  ASSERT_EQ(h.pass(0), 0);
  EXPECT_TRUE(h.cuts().empty());
}

// Lifting worked by hand on complemented knapsacks (arrays by column).
struct LiftCase {
  const char* name;
  std::vector<double> w, xt;
  std::vector<int> flags;
  double b;
  std::vector<double> coef;  // by column
  double rhs;
};

class Lifting : public ::testing::TestWithParam<LiftCase> {};

TEST_P(Lifting, CoefficientsAsWorkedByHand) {
  const LiftCase& c = GetParam();
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  SolverEnv* senv = reinterpret_cast<SolverEnv*>(env);
  const int n = static_cast<int>(c.w.size());
  std::vector<int> items(static_cast<std::size_t>(n)), order(static_cast<std::size_t>(n)), lifted(static_cast<std::size_t>(n)),
      out_ind(static_cast<std::size_t>(n));
  std::vector<double> out_val(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) items[static_cast<std::size_t>(j)] = j;
  int len = 0;
  double rhs = 0, work = 0;
  // The capacity margin the row separator adds.
  const double b = c.b + 1e-6 * std::max(1.0, c.b);
  ASSERT_EQ(cover_find_and_lift(senv, n, n, items.data(), c.w.data(), c.flags.data(), c.xt.data(), nullptr, b, 1e-5,
                                &len, &rhs, out_ind.data(), out_val.data(), order.data(), lifted.data(), &work),
            0);
  std::vector<double> coef(static_cast<std::size_t>(n), 0.0);
  for (int k = 0; k < len; ++k) coef[static_cast<std::size_t>(out_ind[static_cast<std::size_t>(k)])] = out_val[static_cast<std::size_t>(k)];
  EXPECT_EQ(coef, c.coef);
  EXPECT_DOUBLE_EQ(rhs, c.rhs);
  EXPECT_GT(work, 0);
  QRXfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(
    Hand, Lifting,
    ::testing::Values(
        // x4 alone outweighs the capacity: coefficient R + 1.
        LiftCase{"HeavyItem", {3, 3, 3, 6}, {0.9, 0.7, 0, 0}, {0, 0, 0, 0}, 5, {1, 1, 1, 2}, 1},
        // x1 at 1 is fixed, the cover {x2} lifts x3 up and x1 down.
        LiftCase{"DownLiftedAtOne", {3, 3, 3}, {1, 0.6, 0.5}, {0, 0, 0}, 5, {1, 1, 1}, 1},
        // The heavy item complemented: -2 on its column, right-hand side lowered by 2.
        LiftCase{"ComplementedTwo", {3, 3, 3, 6}, {0.9, 0.7, 0, 0}, {0, 0, 0, 1}, 5, {1, 1, 1, -2}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A cover of 101 unit items against capacity 100.5 lifts each heavier item to its
// weight (the best placed set of weight below 100.5 - w has coefficient sum 100 - w):
// the table reaches far past its first entries, and comes out alike whether it starts
// as large as a model's columns (held only as far as the indices reach) or small.
TEST(LiftingTable, LongCoversLiftAlikeWhateverTheTableStartsAt) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  SolverEnv* senv = reinterpret_cast<SolverEnv*>(env);
  const int units = 101, n = units + 30;
  const auto nn = static_cast<std::size_t>(n);
  std::vector<double> w(nn), xt(nn);
  std::vector<int> flags(nn, 0), items(nn);
  for (int j = 0; j < n; ++j) {
    const auto k = static_cast<std::size_t>(j);
    w[k] = j < units ? 1 : 2 + j % 5;
    xt[k] = j < units ? 1 - 0.00005 * (j + 1) : 0.9 - 0.001 * j;
    items[k] = j;
  }
  for (const int first_size : {1, n, 1000000}) {
    std::vector<int> order(nn), lifted(nn), out_ind(nn);
    std::vector<double> out_val(nn), coef(nn, 0.0);
    int len = 0;
    double rhs = 0, work = 0;
    ASSERT_EQ(cover_find_and_lift(senv, first_size, n, items.data(), w.data(), flags.data(), xt.data(), nullptr,
                                  units - 0.5, 1e-5, &len, &rhs, out_ind.data(), out_val.data(), order.data(),
                                  lifted.data(), &work),
              0);
    for (int k = 0; k < len; ++k) coef[static_cast<std::size_t>(out_ind[static_cast<std::size_t>(k)])] = out_val[static_cast<std::size_t>(k)];
    EXPECT_EQ(len, n) << first_size;
    EXPECT_EQ(rhs, units - 1.0) << first_size;
    EXPECT_EQ(coef, w) << first_size;
  }
  QRXfreeenv(env);
}

// The bound-substitution table on rows linking a continuous column to a binary.
class Substitution : public ::testing::Test {
 protected:
  struct Table {
    std::vector<int> lo, up;
    int* ind = nullptr;
    double* val = nullptr;
  };
  // Builds the table of t at point x with the harness's state.
  static void build(CutHarness& h, const TestMip& t, const std::vector<double>& x, Table* out, int mode = 1) {
    out->lo.assign(static_cast<std::size_t>(t.n()), 0);
    out->up.assign(static_cast<std::size_t>(t.n()), 0);
    std::vector<int> il(static_cast<std::size_t>(t.n() + t.m()), -1), iu = il;
    double work = 0;
    ASSERT_EQ(cover_build_bound_substitution(h.state(), x.data(), mode, il.data(), iu.data(), out->lo.data(),
                                             out->up.data(), &out->ind, &out->val, &work),
              0);
  }
  static void release(CutHarness& h, Table* tab) {
    malloc_free(h.model()->Env, tab->ind);
    malloc_free(h.model()->Env, tab->val);
  }
};

TEST_F(Substitution, VariableUpperBoundOfALinkingRow) {
  TestMip t;
  t.name = "vub";
  t.add_col(1, 0, 20, 'C');
  t.add_col(1, 0, 1, 'B');
  t.add_row({{0, 1}, {1, -10}}, '<', 0);
  CutHarness h(t);
  Table tab;
  build(h, t, {5, 0.5}, &tab);
  ASSERT_NE(tab.ind, nullptr);
  EXPECT_EQ(tab.lo[0], -1);
  const int p = tab.up[0];
  ASSERT_GE(p, 0);
  ASSERT_EQ(tab.ind[p], 1);
  EXPECT_DOUBLE_EQ(tab.val[p], 0.0);
  EXPECT_EQ(tab.ind[p + 1], 1);
  EXPECT_DOUBLE_EQ(tab.val[p + 1], 10.0);
  release(h, &tab);
}

TEST_F(Substitution, EquationGivesBothSides) {
  TestMip t;
  t.name = "veq";
  t.add_col(1, 0, 20, 'C');
  t.add_col(1, 0, 1, 'B');
  t.add_row({{0, 1}, {1, -10}}, '=', 0);
  CutHarness h(t);
  Table tab;
  build(h, t, {5, 0.5}, &tab);
  ASSERT_NE(tab.ind, nullptr);
  ASSERT_GE(tab.lo[0], 0);
  ASSERT_GE(tab.up[0], 0);
  for (int p : {tab.lo[0], tab.up[0]}) {
    ASSERT_EQ(tab.ind[p], 1);
    EXPECT_DOUBLE_EQ(tab.val[p], 0.0);
    EXPECT_DOUBLE_EQ(tab.val[p + 1], 10.0);
  }
  release(h, &tab);
}

// Columns x continuous in [0, 20], z integer in [0, 5], y binary; one '<' row, point
// x = 3, z = 1, y = 0.5. Mode 0 (network cuts) bounds continuous columns only, in
// binaries or in binaries and integers, whichever is tighter at the point; mode 1
// bounds continuous and integer columns in binaries only.
struct SubstCase {
  const char* name;
  int mode;
  std::vector<std::pair<int, double>> row;
  double rhs;
  int column;                       // whose upper entry is checked
  bool entry;
  double constant;
  std::map<int, double> terms;
};

class SubstitutionModes : public Substitution, public ::testing::WithParamInterface<SubstCase> {};

TEST_P(SubstitutionModes, UpperEntry) {
  const SubstCase& c = GetParam();
  TestMip t;
  t.name = c.name;
  t.add_col(1, 0, 20, 'C');
  t.add_col(1, 0, 5, 'I');
  t.add_col(1, 0, 1, 'B');
  t.add_row(c.row, '<', c.rhs);
  // x stays continuous (the objective argument would make it implied integer).
  CutHarness h(t, {{"QUOR_PAR_IMPLIEDINT", 0}});
  Table tab;
  build(h, t, {3, 1, 0.5}, &tab, c.mode);
  const int p = tab.ind ? tab.up[c.column] : -1;
  ASSERT_EQ(p >= 0, c.entry);
  if (p >= 0) {
    EXPECT_DOUBLE_EQ(tab.val[p], c.constant);
    std::map<int, double> terms;
    for (int k = 1; k <= tab.ind[p]; ++k) terms[tab.ind[p + k]] = tab.val[p + k];
    EXPECT_EQ(terms, c.terms);
  }
  release(h, &tab);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SubstitutionModes,
    ::testing::Values(
        // x <= 10 y in both modes.
        SubstCase{"BinaryLinkMode0", 0, {{0, 1}, {2, -10}}, 0, 0, true, 0, {{2, 10}}},
        // x <= 2z + 3y: in binaries only x <= 10 + 3y (11.5 at the point); mode 0 takes
        // the tighter x <= 2z + 3y (3.5).
        SubstCase{"IntegerTermMode1", 1, {{0, 1}, {1, -2}, {2, -3}}, 0, 0, true, 10, {{2, 3}}},
        SubstCase{"IntegerTermMode0", 0, {{0, 1}, {1, -2}, {2, -3}}, 0, 0, true, 0, {{1, 2}, {2, 3}}},
        // z <= 4y + 1 bounds the integer column in mode 1 only.
        SubstCase{"IntegerColumnMode1", 1, {{1, 1}, {2, -4}}, 1, 1, true, 1, {{2, 4}}},
        SubstCase{"IntegerColumnMode0", 0, {{1, 1}, {2, -4}}, 1, 1, false, 0, {}},
        // x <= z + 1 has no binary: nothing in mode 1, x <= 1 + z in mode 0.
        SubstCase{"NoBinaryMode1", 1, {{0, 1}, {1, -1}}, 1, 0, false, 0, {}},
        SubstCase{"NoBinaryMode0", 0, {{0, 1}, {1, -1}}, 1, 0, true, 1, {{1, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Substitution, TinyOrRelativelySmallCoefficientsGiveNoBound) {
  for (auto [ax, ay] : {std::pair{1e-5, -1.0}, std::pair{1e-2, -100.0}}) {
    TestMip t;
    t.name = "tiny";
    t.add_col(1, 0, 20, 'C');
    t.add_col(1, 0, 1, 'B');
    t.add_row({{0, ax}, {1, ay}}, '<', 0);
    CutHarness h(t);
    Table tab;
    build(h, t, {5, 0.5}, &tab);
    EXPECT_EQ(tab.ind, nullptr) << ax;
    release(h, &tab);
  }
}

// A fixed-charge demand row becomes a knapsack on the binaries through the table:
// x1 <= 6 y1, x2 <= 5 y2, x3 <= 4 y3, x1 + x2 + x3 >= 8 gives 6y1 + 5y2 + 4y3 >= 8, whose
// complemented cover with y3 at 1 lifts to y1 + y2 + y3 >= 2.
TEST(CoverThroughSubstitution, FixedChargeDemandRow) {
  TestMip t;
  t.name = "fc";
  const double u[] = {6, 5, 4};
  for (int i = 0; i < 3; ++i) t.add_col(1, 0, u[i], 'C');
  for (int i = 0; i < 3; ++i) t.add_col(5, 0, 1, 'B');
  for (int i = 0; i < 3; ++i) t.add_row({{i, 1}, {3 + i, -u[i]}}, '<', 0);
  t.add_row({{0, 1}, {1, 1}, {2, 1}}, '>', 8);
  // Flows 5 + 3 opened fractionally: y = (0.9, 0.7, 0).
  CutHarness h(t, {{"Cuts", 0}, {"CoverCuts", 2}});
  h.set_point({5, 3, 0, 0.9, 0.7, 0});
  ASSERT_EQ(h.pass(0), 0);
  ASSERT_FALSE(h.cuts().empty());
  // Two facilities must open: y1 + y2 + y3 >= 2, stored as -y1 - y2 - y3 <= -2.
  cutharness::Oracle oracle(h.env(), t);
  bool found = false;
  for (const Cut& c : h.cuts()) {
    EXPECT_LE(oracle.max_relative_violation(c), 1e-6);
    if (as_map(c) == std::map<int, double>{{3, -1}, {4, -1}, {5, -1}} && c.rhs == -2) found = true;
  }
  EXPECT_TRUE(found);
}

// The same demand row with the linking rows known only as implied bounds of the search
// (y_i = 0 forces x_i <= 0): the row still becomes 6y1 + 5y2 + 4y3 >= 8 and gives the cut,
// valid for the model with the linking rows.
TEST(CoverThroughSubstitution, ImpliedBoundsStandInForLinkingRows) {
  TestMip linked, bare;
  linked.name = "fc_linked";
  bare.name = "fc_bare";
  const double u[] = {6, 5, 4};
  for (TestMip* t : {&linked, &bare}) {
    for (int i = 0; i < 3; ++i) t->add_col(1, 0, u[i], 'C');
    for (int i = 0; i < 3; ++i) t->add_col(5, 0, 1, 'B');
  }
  for (int i = 0; i < 3; ++i) linked.add_row({{i, 1}, {3 + i, -u[i]}}, '<', 0);
  for (TestMip* t : {&linked, &bare}) t->add_row({{0, 1}, {1, 1}, {2, 1}}, '>', 8);
  CutHarness h(bare, {{"Cuts", 0}, {"CoverCuts", 2}});
  for (int i = 0; i < 3; ++i) ASSERT_EQ(boundset_add_implied_bound(h.state(), 3 + i, 0, i, '<', 0.0), 0);
  h.set_point({5, 3, 0, 0.9, 0.7, 0});
  ASSERT_EQ(h.pass(0), 0);
  cutharness::Oracle oracle(h.env(), linked);
  bool found = false;
  for (const Cut& c : h.cuts()) {
    EXPECT_LE(oracle.max_relative_violation(c), 1e-6);
    if (as_map(c) == std::map<int, double>{{3, -1}, {4, -1}, {5, -1}} && c.rhs == -2) found = true;
  }
  EXPECT_TRUE(found);
}

}  // namespace

namespace {

// A row handed in by a caller (as the zero-half separator will) comes back as a cut
// instead of being added: 3x1 + 3x2 + 3x3 + 4x4 <= 5 at (0.9, 0.7, 0, 0).
TEST(CoverCutFromRow, ReturnsTheLiftedCover) {
  const TestMip t = small_knapsack(4);
  CutHarness h(t);
  const int n = t.n();
  std::vector<double> x = {0.9, 0.7, 0, 0}, dense = {3, 3, 3, 4};
  std::vector<int> ind = {0, 1, 2, 3}, il(static_cast<std::size_t>(n + t.m()), -1), iu = il;
  std::vector<double> xt(4), weight(4), cut_val(4), out_val(4);
  std::vector<int> items(4), flag(4, -1), order(4), lifted(4), cut_ind(4), out_ind(4);
  CoverScratch s{xt.data(), items.data(), weight.data(), flag.data(), order.data(), lifted.data(), cut_ind.data(),
                 cut_val.data()};
  int len = -1;
  double rhs = 0, work = 0;
  ASSERT_EQ(cover_cut_from_row(h.state(), n, h.state()->col_types, tree_local_lower_bounds(h.state()),
                               tree_local_upper_bounds(h.state()), x.data(), nullptr, il.data(), iu.data(), 5.0, 1e-5,
                               4, ind.data(), dense.data(), &s, &len, &rhs, out_ind.data(), out_val.data(), &work),
            0);
  ASSERT_EQ(len, 4);
  std::map<int, double> got;
  for (int k = 0; k < len; ++k) got[out_ind[static_cast<std::size_t>(k)]] = out_val[static_cast<std::size_t>(k)];
  EXPECT_EQ(got, (std::map<int, double>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
  EXPECT_DOUBLE_EQ(rhs, 1.0);
  EXPECT_TRUE(h.cuts().empty());
}

}  // namespace

namespace {

// A learned conflict row is separated like a model row: 3x1 + 3x2 + 3x3 + 4x4 <= 5 held
// only in the worker's pool gives x1 + x2 + x3 + x4 <= 1 with the learned rows' rank,
// and only when the pass asks for conflict rows from a pool learned in this state.
struct ConflictCase {
  const char* name;
  int use_conflicts;
  bool own_pool;  // the pool was learned in the harness's state
  bool cut;
};

class CoverConflictRows : public ::testing::TestWithParam<ConflictCase> {};

TEST_P(CoverConflictRows, LearnedKnapsackGivesItsCover) {
  const ConflictCase& c = GetParam();
  TestMip t;
  t.name = "learned";
  t.sense = QRX_MAXIMIZE;
  for (int j = 0; j < 4; ++j) t.add_col(1, 0, 1, 'B');
  // The model's own row is a cardinality row: no cover of its own.
  t.add_row({{0, 1}, {1, 1}, {2, 1}, {3, 1}}, '<', 4);
  CutHarness h(t);
  h.set_point({0.9, 0.7, 0, 0});
  SolverEnv* env = h.model()->Env;
  WorkerContext* w = nullptr;
  ASSERT_EQ(context_create(h.state(), 0, &w, nullptr), 0);
  auto* pool = static_cast<ConflictPool*>(malloc_calloc(env, 1, sizeof(ConflictPool)));
  ASSERT_NE(pool, nullptr);
  w->conflicts = pool;
  pool->owner = c.own_pool ? h.state() : nullptr;
  ASSERT_EQ(consset_create(env, &pool->store, t.n(), 1), 0);
  const int ind[] = {0, 1, 2, 3};
  const double val[] = {3, 3, 3, 4};
  ASSERT_EQ(consset_add_row(env, pool->store, 4, ind, val, 0, nullptr, 5.0), 0);
  ASSERT_EQ(consset_flush(env, pool->store, nullptr), 0);
  std::vector<int> implied(static_cast<std::size_t>(t.n() + t.m()), -1);
  int count = 0;
  double work = 0;
  ASSERT_EQ(cover_separate(h.node(), h.state(), w, h.point(), nullptr, implied.data(), implied.data(), nullptr,
                           nullptr, nullptr, nullptr, c.use_conflicts, &count, &work),
            0);
  h.collect();
  if (!c.cut) {
    EXPECT_TRUE(h.cuts().empty());
    EXPECT_EQ(count, 0);
  } else {
    ASSERT_EQ(h.cuts().size(), 1u);
    const Cut& got = h.cuts()[0];
    EXPECT_EQ(got.type, 3);
    EXPECT_EQ(got.rank, 100);
    EXPECT_EQ(as_map(got), (std::map<int, double>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
    EXPECT_DOUBLE_EQ(got.rhs, 1.0);
    EXPECT_EQ(count, 1);
  }
  context_free(env, &w);
}

INSTANTIATE_TEST_SUITE_P(Pool, CoverConflictRows,
                         ::testing::Values(ConflictCase{"Separated", 1, true, true},
                                           ConflictCase{"NotAskedFor", 0, true, false},
                                           ConflictCase{"LearnedElsewhere", 1, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
