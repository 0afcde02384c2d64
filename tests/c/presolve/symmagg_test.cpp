// The colour refinement's operations on hand-worked matrices, and the refinement loop on
// small symmetric matrices (classes, verdicts, allocation failures, repeatability).
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

#include "prep_fixture.h"
#include "prep_model.h"
#include "presolve/prepadd.h"
#include "presolve/preplog.h"
#include "presolve/symmagg.h"
#include "runtime/intstack.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/timer.h"

namespace {

using preptest::PrepTest;

class SymmAgg : public PrepTest {};

struct CodeCase {
  std::vector<double> values;
  std::vector<std::int64_t> codes;
};

TEST_F(SymmAgg, IntegerCoefficients) {
  const std::vector<CodeCase> table = {
      {{2, 4, 6}, {1, 2, 3}},           // integral: scale 1, the common factor 2 shifted out
      {{-4, 8, 12}, {-1, 2, 3}},        // signs kept through the arithmetic shift
      {{0.5, 1.5, 2.5}, {1, 3, 5}},     // common divisor 0.5
      {{0, 0}, {0, 0}},                 // nothing to shift
      {{3, 5}, {3, 5}},                 // odd: no shift
  };
  for (const CodeCase& c : table) {
    const auto n = static_cast<std::int64_t>(c.values.size());
    std::vector<double> rev(c.values.rbegin(), c.values.rend());
    std::vector<std::int64_t> a(c.values.size()), b(c.values.size());
    double work = 0;
    ASSERT_EQ(symmagg_integer_coefficients(env_, n, c.values.data(), rev.data(), a.data(), b.data(), &work), 0);
    EXPECT_EQ(a, c.codes) << c.values[0];
    EXPECT_EQ(std::vector<std::int64_t>(b.rbegin(), b.rend()), c.codes) << c.values[0];
    EXPECT_GT(work, 0);
  }
}

// One side of three lines in one class; the partner side of two lines.
struct SplitFixture {
  std::vector<std::int64_t> start{0, 1, 2, 4};
  std::vector<int> index{0, 0, 0, 1};
  std::vector<std::int64_t> code{1, 1, 1, 1};
  std::vector<int> cls{0, 0, 0};
  std::vector<int> order{0, 1, 2};
  std::vector<int> cstart{0, 3, 3, 3, 3};
  std::vector<std::uint64_t> psig{100, 200};
  std::vector<int> pcls{0, 1};
  std::vector<std::uint64_t> hash{11, 23, 37, 41};
  std::vector<int> scratch = std::vector<int>(4, 0);
};

TEST_F(SymmAgg, EqualSignaturesNeitherSplitNorPush) {
  SplitFixture f;
  IntStack *st = nullptr, *pst = nullptr;
  ASSERT_EQ(intstack_create(env_, 0, 4, &st, nullptr), 0);
  ASSERT_EQ(intstack_create(env_, 0, 3, &pst, nullptr), 0);
  intstack_push(st, 0);
  const std::vector<std::uint64_t> sig{7, 7, 7};
  SymmPartition p{f.cls.data(), f.order.data(), f.cstart.data(), 1};
  int singles = 0;
  std::int64_t single_entries = 0;
  const SymmAdjacency adj{f.start.data(), f.index.data(), f.code.data(), nullptr};
  symmagg_split_classes(3, adj, sig.data(), &p, st, &singles, &single_entries, {f.psig.data(), f.pcls.data(), pst},
                        f.hash.data(), f.scratch.data(), nullptr);
  EXPECT_EQ(p.count, 1);
  EXPECT_EQ(intstack_count(pst), 0);
  EXPECT_EQ(f.psig, (std::vector<std::uint64_t>{100, 200}));
  intstack_free(env_, &st);
  intstack_free(env_, &pst);
}

TEST_F(SymmAgg, SplitMovesTheSmallerPartAndUpdatesPartners) {
  SplitFixture f;
  IntStack *st = nullptr, *pst = nullptr;
  ASSERT_EQ(intstack_create(env_, 0, 4, &st, nullptr), 0);
  ASSERT_EQ(intstack_create(env_, 0, 3, &pst, nullptr), 0);
  intstack_push(st, 0);
  // Lines 0 and 1 (one entry each) share a signature; line 2 (two entries) stands alone.
  // Both runs sum two entries, so the first by signature (line 2) keeps class 0 and
  // lines 0, 1 move to the new class 1.
  const std::vector<std::uint64_t> sig{9, 9, 5};
  SymmPartition p{f.cls.data(), f.order.data(), f.cstart.data(), 1};
  int singles = 0;
  std::int64_t single_entries = 0;
  const SymmAdjacency adj{f.start.data(), f.index.data(), f.code.data(), nullptr};
  symmagg_split_classes(3, adj, sig.data(), &p, st, &singles, &single_entries, {f.psig.data(), f.pcls.data(), pst},
                        f.hash.data(), f.scratch.data(), nullptr);
  EXPECT_EQ(p.count, 2);
  EXPECT_EQ(f.cls, (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(singles, 1);
  EXPECT_EQ(single_entries, 2);
  EXPECT_TRUE(intstack_is_marked(st, 0));
  // Partner 0 saw two moved entries of code 1: + 2 (hash 1 - hash 0).
  EXPECT_EQ(f.psig[0], 100u + 2 * (23u - 11u));
  EXPECT_EQ(f.psig[1], 200u);
  EXPECT_TRUE(intstack_contains(pst, 0));
  EXPECT_FALSE(intstack_contains(pst, 1));
  intstack_free(env_, &st);
  intstack_free(env_, &pst);
}

TEST_F(SymmAgg, DropMarkedEntriesLeavesTheCallersArrays) {
  const std::vector<std::int64_t> start{0, 2, 4};
  const std::vector<int> index{0, 1, 0, 2};
  const std::vector<std::int64_t> code{1, 2, 3, 4};
  const std::vector<int> pcls{0, 1, 2};
  IntStack* marks = nullptr;
  ASSERT_EQ(intstack_create(env_, 0, 3, &marks, nullptr), 0);
  intstack_mark(marks, 0);
  SymmWorkingAdjacency w{{start.data(), index.data(), code.data(), nullptr}, nullptr, nullptr, nullptr};
  std::int64_t marked = 0;  // not above a fifth of the entries: nothing happens
  ASSERT_EQ(symmagg_drop_marked_entries(env_, 2, &w, pcls.data(), marks, &marked, nullptr), 0);
  EXPECT_EQ(w.in_use.start, start.data());
  marked = 2;
  ASSERT_EQ(symmagg_drop_marked_entries(env_, 2, &w, pcls.data(), marks, &marked, nullptr), 0);
  EXPECT_EQ(marked, 0);
  EXPECT_EQ(std::vector<std::int64_t>(w.in_use.start, w.in_use.start + 3), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(std::vector<int>(w.in_use.index, w.in_use.index + 2), (std::vector<int>{1, 2}));
  EXPECT_EQ(std::vector<std::int64_t>(w.in_use.code, w.in_use.code + 2), (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(index, (std::vector<int>{0, 1, 0, 2}));
  malloc_free(env_, w.start_copy);
  malloc_free(env_, w.index_copy);
  malloc_free(env_, w.code_copy);
  intstack_free(env_, &marks);
}

TEST_F(SymmAgg, RenumberByFirstMember) {
  auto* cls = static_cast<int*>(malloc_calloc(env_, 5, sizeof(int)));
  auto* order = static_cast<int*>(malloc_calloc(env_, 5, sizeof(int)));
  auto* cstart = static_cast<int*>(malloc_calloc(env_, 4, sizeof(int)));
  const int c[5] = {2, 0, 2, 1, 0}, o[5] = {4, 1, 3, 2, 0}, s[3] = {0, 2, 3};
  std::copy(c, c + 5, cls);
  std::copy(o, o + 5, order);
  std::copy(s, s + 3, cstart);
  SymmPartition p{cls, order, cstart, 3};
  ASSERT_EQ(symmagg_renumber_classes(env_, 5, &p, nullptr), 0);
  EXPECT_EQ(std::vector<int>(p.cls, p.cls + 5), (std::vector<int>{0, 1, 0, 2, 1}));
  EXPECT_EQ(std::vector<int>(p.order, p.order + 5), (std::vector<int>{0, 2, 1, 4, 3}));
  EXPECT_EQ(p.cstart, nullptr);
  malloc_free(env_, p.cls);
  malloc_free(env_, p.order);
}

// Two columns in one class over one row; the second coefficient is 1 + delta.
int verify_two_columns(SolverEnv* env, double delta) {
  const std::vector<std::int64_t> cstart{0, 1, 2}, rstart{0, 2};
  const std::vector<int> cind{0, 0}, rind{0, 1};
  const std::vector<double> val{1, 1 + delta};
  std::vector<int> ccls{0, 0}, corder{0, 1}, rcls{0}, rorder{0};
  const std::vector<double> obj{1, 1}, lb{0, 0}, ub{1, 1}, rhs{1};
  const std::vector<char> sense{'<'};
  const double* const cattr[3] = {obj.data(), lb.data(), ub.data()};
  const double* const rattr[3] = {rhs.data(), nullptr, nullptr};
  int result = -7;
  EXPECT_EQ(symmagg_verify_partition(env, 1, 2, 0, 0, {rstart.data(), rind.data(), nullptr, val.data()},
                                     {cstart.data(), cind.data(), nullptr, val.data()}, rattr, sense.data(), cattr,
                                     nullptr, {rcls.data(), rorder.data(), nullptr, 1},
                                     {ccls.data(), corder.data(), nullptr, 1}, nullptr, &result),
            0);
  return result;
}

TEST_F(SymmAgg, VerificationToleratesOnlyTinyDifferences) {
  EXPECT_EQ(verify_two_columns(env_, 0.0), 1);
  EXPECT_EQ(verify_two_columns(env_, 1e-11), 1);
  EXPECT_EQ(verify_two_columns(env_, 1e-7), 0);  // the columns differ: never passes
}

// A column-wise matrix with keys for the refinement loop.
struct Matrix {
  int n = 0, m = 0;
  std::vector<std::int64_t> start{0};
  std::vector<int> index;
  std::vector<double> value, obj, lb, ub, rhs;
  std::vector<char> sense;
  void column(std::vector<int> rows, std::vector<double> vals, double c, double l = 0, double u = 1) {
    index.insert(index.end(), rows.begin(), rows.end());
    value.insert(value.end(), vals.begin(), vals.end());
    start.push_back(static_cast<std::int64_t>(index.size()));
    obj.push_back(c), lb.push_back(l), ub.push_back(u);
    ++n;
  }
  void row(char s, double r) { sense.push_back(s), rhs.push_back(r), ++m; }
};

struct Refined {
  int rc = 0, status = 0, ncol = 0, nrow = 0;
  std::vector<int> col, row, col_order;
};

struct Options {
  int rounds = 5;
  int check_round = 0;
  double ratio = 1.1;
  const char* types = nullptr;  // one char per column
  bool outputs = true;
};

Refined refine(SolverEnv* env, const Matrix& a, const Options& o = {}) {
  Refined out;
  int *cc = nullptr, *co = nullptr, *rc = nullptr, *ro = nullptr;
  out.rc = symmagg_refine_partition(env, a.n, a.m, a.start.data(), nullptr, a.index.data(), a.value.data(),
                                    a.obj.data(), o.ratio, 1e100, a.lb.data(), a.ub.data(), a.rhs.data(),
                                    a.sense.data(), nullptr, nullptr, o.types, nullptr, o.rounds, o.check_round,
                                    o.outputs ? &out.ncol : nullptr, o.outputs ? &cc : nullptr,
                                    o.outputs ? &co : nullptr, o.outputs ? &out.nrow : nullptr,
                                    o.outputs ? &rc : nullptr, o.outputs ? &ro : nullptr, &out.status, nullptr);
  if (cc) out.col.assign(cc, cc + a.n);
  if (co) out.col_order.assign(co, co + a.n);
  if (rc) out.row.assign(rc, rc + a.m);
  for (int* p : {cc, co, rc, ro}) malloc_free(env, p);
  return out;
}

// Four interchangeable columns in a '>' row and two equal '<' rows.
Matrix four_columns() {
  Matrix four;
  four.row('>', 2);
  four.row('<', 3);
  four.row('<', 3);
  for (int j = 0; j < 4; ++j) four.column({0, 1, 2}, {1, 1, 1}, 1);
  return four;
}

TEST_F(SymmAgg, RefinementFindsTheClasses) {
  Refined r = refine(env_, four_columns());
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.status, kSymmFound);
  EXPECT_EQ(r.ncol, 1);
  EXPECT_EQ(r.nrow, 2);
  EXPECT_EQ(r.col, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(r.row, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(r.col_order, (std::vector<int>{0, 1, 2, 3}));

  // A cycle of 10 rows over 10 columns is one class per side and coarse.
  Matrix cycle;
  for (int i = 0; i < 10; ++i) cycle.row('<', 4);
  for (int j = 0; j < 10; ++j) cycle.column({j, (j + 1) % 10}, {1, 2}, 3);
  r = refine(env_, cycle, {3});
  EXPECT_EQ(r.status, kSymmCoarse);
  EXPECT_EQ(r.ncol, 1);
  EXPECT_EQ(r.nrow, 1);

  // Without outputs the status is still computed.
  r = refine(env_, cycle, {.rounds = 3, .outputs = false});
  EXPECT_EQ(r.status, kSymmCoarse);
  EXPECT_EQ(r.ncol, 0);

  // Every row alone but the columns interchangeable (2 <= x1 + .. + x4 <= 3 as two rows):
  // the columns alone make the reduction worth it.
  Matrix two_rows;
  two_rows.row('>', 2);
  two_rows.row('<', 3);
  for (int j = 0; j < 4; ++j) two_rows.column({0, 1}, {1, 1}, 1);
  r = refine(env_, two_rows);
  EXPECT_EQ(r.status, kSymmFound);
  EXPECT_EQ(r.col, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(r.row, (std::vector<int>{0, 1}));
}

// Inputs where the refinement finds nothing worth pursuing: status 0, no output.
TEST_F(SymmAgg, RefinementGivesUpEarly) {
  Matrix empty;
  empty.row('<', 1);
  empty.row('<', 1);
  empty.column({}, {}, 1);
  empty.column({}, {}, 1);
  Matrix single;  // one live row over columns of different costs: 5 classes for 5 lines
  single.row('<', 4);
  for (int j = 0; j < 4; ++j) single.column({0}, {1}, 1 + j);
  Matrix lone;  // one column
  lone.row('<', 1);
  lone.row('<', 1);
  lone.column({0, 1}, {1, 1}, 1);
  const Matrix four = four_columns();
  for (const auto& [name, m, o] : {std::tuple{"no entries", empty, Options{}}, std::tuple{"single row", single, Options{}},
                                   std::tuple{"one column", lone, Options{}},
                                   std::tuple{"all integer", four, Options{.types = "IIII"}}}) {
    const Refined r = refine(env_, m, o);
    EXPECT_EQ(r.rc, 0) << name;
    EXPECT_EQ(r.status, kSymmNone) << name;
    EXPECT_TRUE(r.col.empty() && r.row.empty()) << name;
    EXPECT_EQ(r.ncol, 0) << name;
  }
}

// A '<' and a '>' row with equal coefficients and right-hand side share a class through
// the rounds, so the exact check fails: approximate only when the counts are small or
// QUOR_PAR_PRESYMMPASSES is positive.
TEST_F(SymmAgg, RefinementCheckFailsOnMixedSenses) {
  Matrix mixed;
  mixed.row('<', 1);
  mixed.row('>', 1);
  mixed.column({0}, {1}, 1);
  mixed.column({0}, {1}, 1);
  mixed.column({1}, {1}, 1);
  mixed.column({1}, {1}, 1);
  Refined r = refine(env_, mixed);
  EXPECT_EQ(r.status, kSymmFailed);
  EXPECT_TRUE(r.col.empty());
  ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_PRESYMMPASSES", 1), 0);
  r = refine(env_, mixed);
  EXPECT_EQ(r.status, kSymmApproximate);
  EXPECT_EQ(r.col, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(r.row, (std::vector<int>{0, 0}));
  ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_PRESYMMPASSES", -1), 0);
  // Twenty such pairs keep the counts small (1 class each for 40 rows): approximate.
  Matrix many;
  for (int i = 0; i < 40; ++i) many.row(i % 2 ? '>' : '<', 1);
  for (int i = 0; i < 40; ++i) {
    many.column({i}, {1}, 1);
    many.column({i}, {1}, 1);
  }
  r = refine(env_, many);
  EXPECT_EQ(r.status, kSymmApproximate);
}

TEST_F(SymmAgg, RefinementRoundLimits) {
  // A path x0 - r0 - x1 - r1 - x2 with a copy of each row: the middle column needs a round
  // to leave the end columns.
  Matrix path;
  for (int i = 0; i < 4; ++i) path.row('<', 1);
  path.column({0, 2}, {1, 1}, 1);
  path.column({0, 1, 2, 3}, {1, 1, 1, 1}, 1);
  path.column({1, 3}, {1, 1}, 1);
  // No round: the first classes go straight to the exact check, which fails.
  EXPECT_EQ(refine(env_, path, {.rounds = 0}).status, kSymmFailed);
  // An early check after the first round finds the stable partition just as well.
  EXPECT_EQ(refine(env_, path, {.rounds = 5, .check_round = 1}).col, (std::vector<int>{0, 1, 0}));
}

TEST_F(SymmAgg, RefinementSplitsUntilStable) {
  // A path x0 - r0 - x1 - r1 - x2: the end columns see one row, the middle one two.
  Matrix path;
  for (int i = 0; i < 4; ++i) path.row('<', 1);
  path.column({0, 2}, {1, 1}, 1);
  path.column({0, 1, 2, 3}, {1, 1, 1, 1}, 1);
  path.column({1, 3}, {1, 1}, 1);
  const Refined r = refine(env_, path, {10});
  EXPECT_EQ(r.status, kSymmFound);
  EXPECT_EQ(r.col, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(r.row, (std::vector<int>{0, 0, 0, 0}));
  // The same call again gives the same partition.
  const Refined again = refine(env_, path, {10});
  EXPECT_EQ(again.col, r.col);
  EXPECT_EQ(again.row, r.row);
}

TEST_F(SymmAgg, RefinementStopsAtTheWorkLimit) {
  const Matrix four = four_columns();
  ASSERT_EQ(QRXsetdblparam(env_, "WorkLimit", 0.0), 0);
  WorkTimer timer;
  timer_init(&timer, 0);
  timer.work = 10;  // past the limit before the call
  int ncol = -1, status = -1;
  int* cls = reinterpret_cast<int*>(&ncol);
  EXPECT_EQ(symmagg_refine_partition(env_, four.n, four.m, four.start.data(), nullptr, four.index.data(),
                                     four.value.data(), four.obj.data(), 1.1, 1e100, four.lb.data(), four.ub.data(),
                                     four.rhs.data(), four.sense.data(), nullptr, nullptr, nullptr, nullptr, 5, 0, &ncol,
                                     &cls, nullptr, nullptr, nullptr, nullptr, &status, &timer),
            kStatusWorkLimit);
  EXPECT_EQ(status, kSymmNone);
  EXPECT_EQ(ncol, 0);
  EXPECT_EQ(cls, nullptr);
}

TEST_F(SymmAgg, RefinementFailsCleanlyWithoutMemory) {
  Matrix cycle;
  for (int i = 0; i < 6; ++i) cycle.row('<', 4);
  for (int j = 0; j < 6; ++j) cycle.column({j, (j + 1) % 6}, {0.5, 1.5}, 3);
  each_refusal([&] {
    const Refined r = refine(env_, cycle, {3});
    if (r.rc == 0) EXPECT_EQ(r.status, kSymmFound);
    else EXPECT_TRUE(r.col.empty());
    return r.rc;
  });
}

// x1 + 2 x2 <= 4 and 2 x1 + x2 <= 4 over two continuous columns with equal bounds and
// costs: x2 = x1, the second row goes, and a start (1, 3) crushes to 2.
TEST_F(SymmAgg, AggregationMergesAClassAndItsRows) {
  preptest::SmallModel m;
  m.rows = {{{0, 1.0}, {1, 2.0}}, {{0, 2.0}, {1, 1.0}}};
  m.sense = "<<";
  m.rhs = {4, 4};
  m.lb = {0, 0};
  m.ub = {10, 10};
  m.obj = {-1, -1};
  PresolveWork* w = nullptr;
  ASSERT_EQ(preptest::build_small(env_, m, 1, &w), 0);
  int status = -9, merged = 0;
  ASSERT_EQ(symmagg_aggregate_classes(env_, w, 5000, 1, &status, 1.02, 1e100, &merged), 0);
  EXPECT_EQ(status, kSymmFound);
  EXPECT_EQ(merged, 1);
  EXPECT_LT(w->col_len[1], 0);
  EXPECT_LT(w->row_len[1], 0);
  EXPECT_GE(w->row_len[0], 0);
  preptest::expect_matrix(w, {{{0, 0}, 3.0}});
  EXPECT_DOUBLE_EQ(w->obj[0], -2.0);
  PresolveState* st = preptest::seal_records(env_, w, {0, -1}, {0, -1});
  const double x[] = {1, 3};
  double px[1] = {0};
  int incomplete = -1;
  EXPECT_EQ(prepadd_crush_primal(env_, st, nullptr, nullptr, x, px, &incomplete, nullptr), 0);
  EXPECT_EQ(incomplete, 0);
  EXPECT_DOUBLE_EQ(px[0], 2.0);
  preputil_free_presolve_state(env_, &st);
  preputil_free_working_model(env_, &w);
}

// Test mode and refusals change nothing: all-integer columns and a mixed-sense class.
TEST_F(SymmAgg, AggregationLeavesTheModelAlone) {
  struct Case {
    const char* name;
    std::string vtype;
    std::string sense;
    int aggregate;
    int status;
  };
  for (const Case& c : {Case{"test mode", "CC", "<<", 0, kSymmFound}, Case{"integers", "II", "<<", 1, kSymmNone}}) {
    preptest::SmallModel m;
    m.rows = {{{0, 1.0}, {1, 2.0}}, {{0, 2.0}, {1, 1.0}}};
    m.sense = c.sense;
    m.rhs = {4, 4};
    m.lb = {0, 0};
    m.ub = {10, 10};
    m.obj = {-1, -1};
    m.vtype = c.vtype;
    PresolveWork* w = nullptr;
    ASSERT_EQ(preptest::build_small(env_, m, 1, &w), 0);
    if (c.vtype == "II") w->num_integer = 2;
    int status = -9;
    ASSERT_EQ(symmagg_aggregate_classes(env_, w, 5000, c.aggregate, &status, 1.02, 1e100, nullptr), 0) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(w->col_len[1], 2) << c.name;
    EXPECT_EQ(w->row_len[1], 2) << c.name;
    EXPECT_EQ(w->stack_head, nullptr) << c.name;
    preputil_free_working_model(env_, &w);
  }
}

}  // namespace
