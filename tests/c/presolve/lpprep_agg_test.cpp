// The aggregator through the public interface: small models whose implied free
// columns or two-entry equalities the LP and main presolves eliminate by substitution.
// Each is solved with presolve (aggregator on and off) and without; the optimum, the
// postsolved point and (for LPs) the duals and the restart basis must agree, and the
// presolved model must be smaller exactly where the aggregator acts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "prep_model.h"
#include "model/model.h"
#include "presolve/lppost.h"
#include "presolve/lpprep.h"
#include "presolve/mipprep.h"
#include "presolve/preplog.h"
#include "quorix_c.h"
#include "runtime/querycb.h"

namespace {

struct Env {
  QRXenv* env = nullptr;
  Env() {
    QRXemptyenv(&env);
    QRXsetintparam(env, "OutputFlag", 0);
    QRXstartenv(env);
  }
  ~Env() { QRXfreeenv(env); }
};

struct Row {
  std::vector<int> ind;
  std::vector<double> val;
  char sense;
  double rhs;
};

struct Lp {
  const char* label;
  std::vector<double> obj, lb, ub;
  std::vector<char> vtype;  // empty: continuous
  std::vector<Row> rows;
  double optimum;
  int eliminated;  // presolved columns fewer with Aggregate 1 than with 0 (at least)
};

constexpr double kInf = 1e100;

QRXmodel* build(QRXenv* env, const Lp& lp) {
  QRXmodel* m = nullptr;
  const int n = static_cast<int>(lp.obj.size());
  std::vector<double> obj = lp.obj, lb = lp.lb, ub = lp.ub;
  std::vector<char> vt = lp.vtype;
  if (QRXnewmodel(env, &m, "agg", n, obj.data(), lb.data(), ub.data(), vt.empty() ? nullptr : vt.data(), nullptr) != 0)
    return nullptr;
  for (const Row& r : lp.rows) {
    std::vector<int> ind = r.ind;
    std::vector<double> val = r.val;
    QRXaddconstr(m, static_cast<int>(ind.size()), ind.data(), val.data(), r.sense, r.rhs, nullptr);
  }
  QRXupdatemodel(m);
  return m;
}

// 0 <= x free column of two '=' rows; y, z bounded. x is implied free through r1
// (x = 10 - y - z within [0, 10]) and goes; the remaining model is y, z alone.
const Lp kLps[] = {
    {"implied_free_column",
     {1, 2, 3},
     {0, 0, 0},
     {kInf, 4, 4},
     {},
     {{{0, 1, 2}, {1, 1, 1}, '=', 10}, {{0, 1, 2}, {1, 2, -1}, '<', 12}, {{1, 2}, {1, 1}, '>', 3}},
     0,
     1},
    // A free column in three rows: one '=' row of length 3 carries it out.
    {"free_column_fill",
     {-1, 1, 1, 2},
     {-kInf, 0, 0, 0},
     {kInf, 5, 5, 5},
     {},
     {{{0, 1, 2}, {2, -1, 1}, '=', 2}, {{0, 3}, {1, 1}, '<', 6}, {{0, 1, 3}, {-1, 1, 1}, '>', -3}},
     0,
     1},
    // Two-entry equality x = 2y (x in [1, 6]) hands x's bounds to y (y in [0.5, 3]).
    {"two_entry_equality",
     {1, -3, 1},
     {1, 0, 0},
     {6, 10, 2},
     {},
     {{{0, 1}, {1, -2}, '=', 0}, {{0, 1, 2}, {1, 1, 1}, '<', 8}},
     0,
     1},
    // A free column in two '<' rows of each sign becomes a slack (no column removed).
    {"free_column_slack",
     {1, 1, 3},
     {-kInf, 0, 0},
     {kInf, 10, 10},
     {},
     {{{0, 1}, {1, 1}, '<', 4}, {{0, 2}, {1, 1}, '<', 5}, {{0, 1}, {-1, 1}, '<', 3}, {{0, 2}, {-1, 1}, '<', 3},
      {{1, 2}, {1, 1}, '>', 1}},
     0,
     0},
    // A four-column equality with rhs 0 whose two pairs merge.
    {"pair_aggregation",
     {-2, 2, -1, 1.5, 1, -1},
     {0, 0, 0, 0, 0, 0},
     {10, 10, 10, 10, 10, 10},
     {},
     {{{0, 1, 2, 3}, {1, -1, 1, -1}, '=', 0},
      {{0, 2, 4}, {1, 1, -1}, '<', 4},
      {{1, 3, 5}, {1, 2, 1}, '<', 9},
      {{4, 5}, {1, -1}, '<', 2},
      {{4, 5}, {1, 1}, '<', 8}},
     0,
     0},
    // A chain of two-entry equalities: every link goes, one column stays.
    {"chain",
     {1, 1, 1, -1},
     {0, 0, 0, 0},
     {10, 10, 10, 7},
     {},
     {{{0, 1}, {1, -1}, '=', 1}, {{1, 2}, {1, -1}, '=', 1}, {{2, 3}, {1, -1}, '=', 1}, {{0, 3}, {1, 1}, '<', 12}},
     0,
     1},
};

double solve(QRXmodel* m, int presolve, int aggregate, std::vector<double>* x, std::vector<double>* pi,
             std::vector<double>* rc, int* status) {
  QRXenv* e = QRXgetenv(m);
  QRXresetmodel(m);
  QRXsetintparam(e, "Presolve", presolve);
  QRXsetintparam(e, "Aggregate", aggregate);
  EXPECT_EQ(QRXoptimize(m), 0);
  QRXgetintattr(m, "Status", status);
  double obj = 0;
  QRXgetdblattr(m, "ObjVal", &obj);
  int n = 0, rows = 0, is_mip = 0;
  QRXgetintattr(m, "NumVars", &n);
  QRXgetintattr(m, "NumConstrs", &rows);
  QRXgetintattr(m, "IsMIP", &is_mip);
  x->assign(n, 0);
  QRXgetdblattrarray(m, "X", 0, n, x->data());
  if (!is_mip) {
    pi->assign(rows, 0);
    rc->assign(n, 0);
    QRXgetdblattrarray(m, "Pi", 0, rows, pi->data());
    QRXgetdblattrarray(m, "RC", 0, n, rc->data());
  }
  return obj;
}

// Removed rows plus columns that the presolve summary line reports (0 without one).
struct Log {
  std::string text;
  static int fn(QRXmodel*, void* cbdata, int where, void* usr) {
    if (where == QRX_CB_MESSAGE) static_cast<Log*>(usr)->text += static_cast<CallbackState*>(cbdata)->msg;
    return 0;
  }
};

int removed_columns(QRXmodel* m, int aggregate) {
  Log log;
  QRXenv* e = QRXgetenv(m);
  QRXresetmodel(m);
  QRXsetintparam(e, "OutputFlag", 1);
  QRXsetintparam(e, "LogToConsole", 0);
  QRXsetintparam(e, "Presolve", 1);
  QRXsetintparam(e, "Aggregate", aggregate);
  EXPECT_EQ(QRXsetcallbackfunc(m, Log::fn, &log), 0);
  EXPECT_EQ(QRXoptimize(m), 0);
  QRXsetcallbackfunc(m, nullptr, nullptr);
  QRXsetintparam(e, "OutputFlag", 0);
  const std::string key = "Presolve removed ";
  const std::size_t at = log.text.find(key);
  if (at == std::string::npos) return 0;
  int rows = 0, cols = 0;
  std::sscanf(log.text.c_str() + at + key.size(), "%d rows and %d columns", &rows, &cols);
  return cols;
}

void expect_feasible(const Lp& lp, const std::vector<double>& x, const std::string& what) {
  for (std::size_t j = 0; j < lp.obj.size(); ++j) {
    EXPECT_GE(x[j], lp.lb[j] - 1e-6) << what << " x" << j;
    EXPECT_LE(x[j], lp.ub[j] + 1e-6) << what << " x" << j;
    EXPECT_FALSE(std::isnan(x[j])) << what;
  }
  for (const Row& r : lp.rows) {
    double a = 0;
    for (std::size_t k = 0; k < r.ind.size(); ++k) a += r.val[k] * x[r.ind[k]];
    if (r.sense != '>') {
      EXPECT_LE(a, r.rhs + 1e-6) << what;
    }
    if (r.sense != '<') {
      EXPECT_GE(a, r.rhs - 1e-6) << what;
    }
  }
}

// rc = c - A'pi, reduced costs and row duals of the right sign (minimisation) and
// complementary to the slacks.
void expect_dual_optimal(const Lp& lp, const std::vector<double>& x, const std::vector<double>& pi,
                         const std::vector<double>& rc, const std::string& what) {
  std::vector<double> r(lp.obj);
  for (std::size_t i = 0; i < lp.rows.size(); ++i) {
    const Row& row = lp.rows[i];
    double a = 0;
    for (std::size_t k = 0; k < row.ind.size(); ++k) {
      r[row.ind[k]] -= row.val[k] * pi[i];
      a += row.val[k] * x[row.ind[k]];
    }
    if (row.sense == '<') {
      EXPECT_LE(pi[i], 1e-7) << what << " row " << i;
    }
    if (row.sense == '>') {
      EXPECT_GE(pi[i], -1e-7) << what << " row " << i;
    }
    if (row.sense != '=') {
      EXPECT_NEAR(pi[i] * (row.rhs - a), 0, 1e-6) << what << " row " << i;
    }
  }
  for (std::size_t j = 0; j < r.size(); ++j) {
    EXPECT_NEAR(rc[j], r[j], 1e-7) << what << " col " << j;
    if (x[j] > lp.lb[j] + 1e-7) {
      EXPECT_LE(rc[j], 1e-7) << what << " col " << j;
    }
    if (x[j] < lp.ub[j] - 1e-7) {
      EXPECT_GE(rc[j], -1e-7) << what << " col " << j;
    }
  }
}

class AggregatorLp : public ::testing::TestWithParam<Lp> {};

TEST_P(AggregatorLp, SameOptimumDualsAndBasis) {
  const Lp& lp = GetParam();
  Env e;
  QRXmodel* m = build(e.env, lp);
  ASSERT_NE(m, nullptr);
  std::vector<double> x0, pi0, rc0, x, pi, rc;
  int st = 0;
  const double ref = solve(m, 0, 1, &x0, &pi0, &rc0, &st);
  ASSERT_EQ(st, QRX_OPTIMAL);
  for (int agg : {0, 1, 2}) {
    const std::string what = std::string(lp.label) + " Aggregate " + std::to_string(agg);
    const double obj = solve(m, 2, agg, &x, &pi, &rc, &st);
    ASSERT_EQ(st, QRX_OPTIMAL) << what;
    EXPECT_NEAR(obj, ref, 1e-7) << what;
    expect_feasible(lp, x, what);
    expect_dual_optimal(lp, x, pi, rc, what);
    // The postsolved basis restarts the model without an iteration.
    const int n = static_cast<int>(lp.obj.size()), rows = static_cast<int>(lp.rows.size());
    std::vector<int> vb(n), cb(rows);
    ASSERT_EQ(QRXgetintattrarray(m, "VBasis", 0, n, vb.data()), 0) << what;
    ASSERT_EQ(QRXgetintattrarray(m, "CBasis", 0, rows, cb.data()), 0) << what;
    QRXmodel* warm = QRXcopymodel(m);
    QRXsetintparam(QRXgetenv(warm), "Presolve", 0);
    QRXsetintattrarray(warm, "VBasis", 0, n, vb.data());
    QRXsetintattrarray(warm, "CBasis", 0, rows, cb.data());
    EXPECT_EQ(QRXoptimize(warm), 0);
    double iters = -1;
    QRXgetdblattr(warm, "IterCount", &iters);
    EXPECT_EQ(iters, 0) << what;
    QRXfreemodel(warm);
  }
  QRXfreemodel(m);
}

TEST_P(AggregatorLp, AggregatorRemovesColumns) {
  const Lp& lp = GetParam();
  Env e;
  QRXmodel* m = build(e.env, lp);
  ASSERT_NE(m, nullptr);
  const int without = removed_columns(m, 0), with = removed_columns(m, 1);
  EXPECT_GE(with, without + lp.eliminated) << lp.label << " " << without << " -> " << with;
  QRXfreemodel(m);
}

// Free x0 goes out through x0 + x1 + x2 = 5. Its column list meets the row where x1
// cancels (x0 + x1 <= 4 becomes -x2 <= -1) before the row where x1 enters as fill
// (-x0 - x3 <= 20 becomes x1 + x2 - x3 <= 25): the cancelled entry must not swallow
// that fill.
using AggregatorWork = preptest::PrepTest;

TEST_F(AggregatorWork, FillAfterCancellationIsKept) {
  preptest::WorkOwner o(env_);
  const preptest::SmallModel s{{{{0, -1}, {3, -1}}, {{0, 1}, {1, 1}}, {{0, 1}, {1, 1}, {2, 1}}},
                               "<<=",
                               {20, 4, 5},
                               {-kInf, 0, 0, 0},
                               {kInf, kInf, 10, 10},
                               {0, -1, 0, 0},
                               {}};
  ASSERT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
  ASSERT_EQ(lpprep_aggregate(o.w, env_, nullptr, nullptr), 0);
  EXPECT_EQ(o.w->col_len[0], -3 - 2);
  EXPECT_EQ(o.w->row_len[2], -3);
  preptest::expect_matrix(o.w, {{{0, 1}, 1}, {{0, 2}, 1}, {{0, 3}, -1}, {{1, 2}, -1}});
  EXPECT_DOUBLE_EQ(o.w->rhs[0], 25);
  EXPECT_DOUBLE_EQ(o.w->rhs[1], -1);
}

// Free x0 (cost 3) of 2 x0 + x1 <= 4 and x0 + x1 + x2 <= 10 only: it becomes the slack s
// of the shorter row, x0 = (4 - x1 - s) / 2, so s >= 0 costs -3/2, x1 takes -3/2 of
// cost, and the other row reads -s/2 + x1/2 + x2 <= 8. Postsolve gives x0 back.
TEST_F(AggregatorWork, FreeColumnOfInequalitiesBecomesSlack) {
  preptest::WorkOwner o(env_);
  const preptest::SmallModel s{{{{0, 2}, {1, 1}}, {{0, 1}, {1, 1}, {2, 1}}}, "<<", {4, 10}, {-kInf, 0, 0},
                               {kInf, 10, 10}, {3, 1, 0}, {}};
  ASSERT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
  PresolveWork* w = o.w;
  ASSERT_EQ(lpprep_aggregate(w, env_, nullptr, nullptr), 0);
  EXPECT_EQ(w->row_len[0], -3);
  EXPECT_EQ(w->col_len[0], 1);
  EXPECT_EQ(w->lb[0], 0);
  EXPECT_GE(w->ub[0], 1e30);  // QUOR_PAR_INFBOUND
  preptest::expect_matrix(w, {{{1, 0}, -0.5}, {{1, 1}, 0.5}, {{1, 2}, 1}});
  EXPECT_DOUBLE_EQ(w->rhs[1], 8);
  EXPECT_DOUBLE_EQ(w->obj[0], -1.5);
  EXPECT_DOUBLE_EQ(w->obj[1], -0.5);
  EXPECT_DOUBLE_EQ(w->obj_const, 6);
  EXPECT_EQ(w->removed_cols, 0);
  EXPECT_EQ(w->removed_rows, 1);
  for (auto [sl, x1, x2] : {std::tuple{0.0, 0.0, 0.0}, std::tuple{3.0, 4.0, 5.0}, std::tuple{10.0, 10.0, 3.0}}) {
    std::vector<double> x{sl, x1, x2};
    ASSERT_LE(-0.5 * sl + 0.5 * x1 + x2, 8 + 1e-12);
    for (const ReductionRecord* r = w->stack_head; r; r = r->next) lppost_apply_primal_record(r, x.data(), 1e-5, kInf);
    EXPECT_NEAR(2 * x[0] + x1 + sl, 4, 1e-12);  // the row meets its rhs less the slack
    EXPECT_LE(x[0] + x1 + x2, 10 + 1e-12);
    EXPECT_NEAR(3 * x[0] + x1, 6 - 1.5 * sl - 0.5 * x1, 1e-12);
  }
}

// x0 - x1 + x2 - x3 = 0 with x0 + x2 <= 8 and x1 + 2 x3 <= 9, all in [0, 10]: lowering
// x0 with x1 (or x2 with x3) keeps every row, so x0 = x3 and x1 = x2 at an optimum. x0
// folds into x3 and x2 into x1 (costs summed), and the row goes; with the pairs' costs
// summing below zero nothing merges.
TEST_F(AggregatorWork, PairAggregationMergesTwoPairs) {
  for (double c0 : {-1.0, -2.0}) {
    preptest::WorkOwner o(env_);
    const preptest::SmallModel s{{{{0, 1}, {1, -1}, {2, 1}, {3, -1}}, {{0, 1}, {2, 1}}, {{1, 1}, {3, 2}}},
                                 "=<<",
                                 {0, 8, 9},
                                 {0, 0, 0, 0},
                                 {10, 10, 10, 10},
                                 {c0, 1, -1, 2},
                                 {}};
    ASSERT_EQ(preptest::build_small(env_, s, 0, &o.w), 0);
    PresolveWork* w = o.w;
    ASSERT_EQ(lpprep_aggregate(w, env_, nullptr, nullptr), 0);
    if (c0 < -1) {
      EXPECT_EQ(w->row_len[0], 4);
      continue;
    }
    EXPECT_EQ(w->row_len[0], -3);
    EXPECT_EQ(w->col_len[0], -3);
    EXPECT_EQ(w->col_len[2], -3);
    preptest::expect_matrix(w, {{{1, 3}, 1}, {{2, 3}, 2}, {{1, 1}, 1}, {{2, 1}, 1}});
    EXPECT_DOUBLE_EQ(w->obj[3], 1);
    EXPECT_DOUBLE_EQ(w->obj[1], 0);
    EXPECT_DOUBLE_EQ(w->ub[3], 10);
    EXPECT_DOUBLE_EQ(w->ub[1], 10);
    std::vector<double> x{0, 4, 0, 2.5};
    for (const ReductionRecord* r = w->stack_head; r; r = r->next) lppost_apply_primal_record(r, x.data(), 1e-5, 1e30);
    EXPECT_DOUBLE_EQ(x[0], 2.5);
    EXPECT_DOUBLE_EQ(x[2], 4);
  }
}

// In the main presolve (QUOR_PAR_PREPAIRAGG 3) the same row over integral columns
// merges, over binaries it is left alone.
TEST_F(AggregatorWork, PairAggregationSkipsAllBinaryRows) {
  QRXsetintparam(env_, "QUOR_PAR_PREPAIRAGG", 3);
  for (const char* types : {"IIII", "BBBB"}) {
    preptest::WorkOwner o(env_);
    const double u = types[0] == 'B' ? 1 : 10;
    const preptest::SmallModel s{{{{0, 1}, {1, -1}, {2, 1}, {3, -1}}, {{0, 1}, {2, 1}}, {{1, 1}, {3, 2}}},
                                 "=<<",
                                 {0, 8, 9},
                                 {0, 0, 0, 0},
                                 {u, u, u, u},
                                 {-1, 1, -1, 2},
                                 types};
    ASSERT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
    ASSERT_EQ(lpprep_aggregate(o.w, env_, nullptr, nullptr), 0);
    EXPECT_EQ(o.w->row_len[0] < 0, types[0] == 'I') << types;
  }
  QRXsetintparam(env_, "QUOR_PAR_PREPAIRAGG", 1);
}

// x0 (free) goes through x0 + 1e-3 x1 = 5; in x0 + (1e-3 + 1e-14) x1 + x2 <= 8 the entry
// of x1 changes by -1e-3 to 1e-14: deleted at QUOR_PAR_ZERO 1e-13 (1e-14 <= 1e-13 x
// max(1, 10 x 1e-3)), kept at 1e-16.
TEST_F(AggregatorWork, CancelledEntryBelowTheZeroTolerance) {
  for (double zero : {1e-13, 1e-16}) {
    preptest::WorkOwner o(env_);
    const preptest::SmallModel s{{{{0, 1}, {1, 1e-3}}, {{0, 1}, {1, 1e-3 + 1e-14}, {2, 1}}},
                                 "=<",
                                 {5, 8},
                                 {-kInf, 0, 0},
                                 {kInf, 10, 10},
                                 {0, 1, 1},
                                 {}};
    ASSERT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
    QRXsetdblparam(env_, "QUOR_PAR_ZERO", zero);
    ASSERT_EQ(lpprep_aggregate(o.w, env_, nullptr, nullptr), 0);
    EXPECT_EQ(o.w->col_len[0], -3 - 0);
    EXPECT_DOUBLE_EQ(o.w->rhs[1], 3);
    EXPECT_EQ(o.w->row_len[1], zero > 1e-14 ? 1 : 2) << zero;
  }
  QRXsetdblparam(env_, "QUOR_PAR_ZERO", 1e-13);
}

// The fill limit of AggFill 0 on free column x0 (others in [0, 10]): a column of length
// n goes only through an '=' row shorter than trunc(2 / (n - 2) + 3.0001), and never when
// one of its '=' rows holds it alone. (The limit is also at most the row count + 1.)
struct FillCase {
  const char* name;
  std::vector<std::vector<std::pair<int, double>>> rows;
  std::string sense;
  int col_len;  // of x0 afterwards
};

class AggregatorFill : public preptest::PrepTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(AggregatorFill, AggFillZero) {
  const FillCase& c = GetParam();
  preptest::WorkOwner o(env_);
  const int n = 8;
  std::vector<double> lb(n, 0.0), ub(n, 10.0);
  lb[0] = -kInf;
  ub[0] = kInf;
  const preptest::SmallModel s{c.rows, c.sense, std::vector<double>(c.rows.size(), 5.0), lb, ub, {}, {}};
  ASSERT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
  QRXsetintparam(env_, "AggFill", 0);
  ASSERT_EQ(lpprep_aggregate(o.w, env_, nullptr, nullptr), 0);
  EXPECT_EQ(o.w->col_len[0], c.col_len);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AggregatorFill,
    ::testing::Values(
        FillCase{"Length3ThroughRow4",
                 {{{0, 1}, {1, 1}}, {{0, 1}, {2, 1}}, {{0, 1}, {3, 1}, {4, 1}, {5, 1}}, {{6, 1}, {7, 1}}},
                 "<<=<",
                 -3 - 2},
        FillCase{"Length4ThroughRow3",
                 {{{0, 1}, {1, 1}}, {{0, 1}, {2, 1}}, {{0, 1}, {3, 1}}, {{0, 1}, {4, 1}, {5, 1}}},
                 "<<<=",
                 -3 - 3},
        FillCase{"Length4NotThroughRow4",
                 {{{0, 1}, {1, 1}}, {{0, 1}, {2, 1}}, {{0, 1}, {3, 1}}, {{0, 1}, {4, 1}, {5, 1}, {6, 1}}},
                 "<<<=",
                 4},
        FillCase{"EqualityOfLengthOne", {{{0, 1}, {1, 1}}, {{0, 1}}}, "==", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Spare nodes: free x0 of length 3 through its '=' row of length 4 at AggFill 0 needs
// more than 4 + 3 + 0 nodes on the free list; with 7 it is skipped, with 8 it goes.
TEST_F(AggregatorWork, FreeNodesBoundTheElimination) {
  for (int spare : {7, 8}) {
    preptest::WorkOwner o(env_);
    std::vector<double> lb(8, 0.0), ub(8, 10.0);
    lb[0] = -kInf;
    ub[0] = kInf;
    const preptest::SmallModel s{{{{0, 1}, {1, 1}}, {{0, 1}, {2, 1}}, {{0, 1}, {3, 1}, {4, 1}, {5, 1}}, {{6, 1}, {7, 1}}},
                                 "<<=<", {5, 5, 5, 5}, lb, ub, {}, {}};
    ASSERT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
    PresolveWork* w = o.w;
    // Nodes taken off the list stay in the owner's node block.
    while (w->free_count > spare) {
      if (w->free_head) w->free_head = w->free_head->next_in_col;
      else --w->fresh_end;
      --w->free_count;
    }
    QRXsetintparam(env_, "AggFill", 0);
    ASSERT_EQ(lpprep_aggregate(w, env_, nullptr, nullptr), 0);
    EXPECT_EQ(w->col_len[0], spare > 7 ? -3 - 2 : 3) << spare;
  }
}

// Integer bounds from propagation (main presolve, on a fresh round): x0 integral and x1
// continuous in [0, 10] with 2 x0 + x1 <= ub_rhs and -x0 + x1 <= -lo_rhs imply x0 in
// [lo_rhs, ub_rhs / 2], rounded inward to whole numbers; crossing ends are infeasible.
struct RoundCase {
  const char* name;
  double ub_rhs, lo_rhs;
  int prebound;
  int code;
  double lb, ub;
};

class AggregatorRounding : public preptest::PrepTest, public ::testing::WithParamInterface<RoundCase> {};

TEST_P(AggregatorRounding, IntegerBoundsFromPropagation) {
  const RoundCase& c = GetParam();
  preptest::WorkOwner o(env_);
  const preptest::SmallModel s{{{{0, 2}, {1, 1}}, {{0, -1}, {1, 1}}}, "<<", {c.ub_rhs, -c.lo_rhs}, {0, 0}, {10, 10},
                               {}, "IC"};
  ASSERT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
  QRXsetintparam(env_, "QUOR_PAR_PREBOUND", c.prebound);
  ASSERT_EQ(lpprep_aggregate(o.w, env_, nullptr, nullptr), c.code);
  QRXsetintparam(env_, "QUOR_PAR_PREBOUND", 1);
  if (c.code != 0) {
    EXPECT_TRUE(o.w->bad_col == 0 || o.w->bad_col == 1) << o.w->bad_col;
    return;
  }
  EXPECT_DOUBLE_EQ(o.w->lb[0], c.lb);
  EXPECT_DOUBLE_EQ(o.w->ub[0], c.ub);
  EXPECT_EQ(o.w->lb[1], 0);
  EXPECT_EQ(o.w->ub[1], 10);
}

INSTANTIATE_TEST_SUITE_P(Cases, AggregatorRounding,
                         ::testing::Values(RoundCase{"rounded_inward", 5, 0.5, 1, 0, 1, 2},
                                           RoundCase{"whole_ends_kept", 4, 1, 1, 0, 1, 2},
                                           RoundCase{"bound_passes_off", 5, 0.5, 0, 0, 0, 10},
                                           RoundCase{"no_integer_inside", 1.5, 0.9, 1, 3, 0, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Cases, AggregatorLp, ::testing::ValuesIn(kLps),
                         [](const ::testing::TestParamInfo<Lp>& i) { return std::string(i.param.label); });

// A chain of 100 two-entry equalities x_i = f_i x_(i+1), f alternating 1e3 and 1e-3:
// the substitutions stop where the factors would pass QUOR_PAR_AGGMULTLIMIT, and the
// postsolved point meets every row without a NaN.
TEST(AggregatorChain, AlternatingFactorsStayFeasible) {
  Lp lp{"alternating_chain", {}, {}, {}, {}, {}, -10, 0};
  const int n = 101;
  lp.obj.assign(n, 0.0);
  lp.obj[0] = -1;
  lp.lb.assign(n, 0.0);
  lp.ub.assign(n, 10.0);
  for (int i = 0; i + 1 < n; ++i) lp.rows.push_back({{i, i + 1}, {1, i % 2 == 0 ? -1e3 : -1e-3}, '=', 0});
  Env e;
  for (double limit : {1e14, 1e4}) {
    QRXsetdblparam(e.env, "QUOR_PAR_AGGMULTLIMIT", limit);
    QRXmodel* m = build(e.env, lp);
    ASSERT_NE(m, nullptr);
    std::vector<double> x, pi, rc;
    int st = 0;
    const double obj = solve(m, 2, 2, &x, &pi, &rc, &st);
    ASSERT_EQ(st, QRX_OPTIMAL);
    EXPECT_NEAR(obj, lp.optimum, 1e-6);
    expect_feasible(lp, x, "chain limit " + std::to_string(limit));
    QRXfreemodel(m);
  }
}

// Small MIPs the main presolve reduces by substitution and parallel objects; every
// setting must give the optimum worked out by hand.
const Lp kMips[] = {
    // x - y = 1 carries x out (y integral, x = y + 1 stays integral); z takes the rest.
    {"integral_substitution",
     {2, 3, 1},
     {0, 0, 0},
     {10, 10, 100},
     {'I', 'I', 'C'},
     {{{0, 1}, {1, -1}, '=', 1}, {{0, 1, 2}, {1, 1, 1}, '>', 7.5}},
     8.5,
     0},
    // max 3a + 3b + 2c over two parallel rows: the tighter one (sum <= 4) decides.
    {"parallel_rows",
     {-3, -3, -2},
     {0, 0, 0},
     {3, 3, 3},
     {'I', 'I', 'I'},
     {{{0, 1, 2}, {1, 1, 1}, '<', 4}, {{0, 1, 2}, {2, 2, 2}, '<', 9}},
     -12,
     0},
};

class AggregatorMip : public ::testing::TestWithParam<Lp> {};

TEST_P(AggregatorMip, HandWorkedOptimum) {
  const Lp& lp = GetParam();
  Env e;
  QRXmodel* m = build(e.env, lp);
  ASSERT_NE(m, nullptr);
  struct Setting {
    int presolve, aggregate, parallel;
  };
  for (const Setting& c : {Setting{0, 1, 1}, Setting{-1, 0, 1}, Setting{-1, 1, 0}, Setting{2, 2, 1}}) {
    const std::string what = std::string(lp.label) + " Presolve " + std::to_string(c.presolve) + " Aggregate " +
                             std::to_string(c.aggregate) + " parallel " + std::to_string(c.parallel);
    QRXsetintparam(QRXgetenv(m), "QUOR_PAR_PREPARALLEL", c.parallel);
    std::vector<double> x, pi, rc;
    int st = 0;
    const double obj = solve(m, c.presolve, c.aggregate, &x, &pi, &rc, &st);
    ASSERT_EQ(st, QRX_OPTIMAL) << what;
    EXPECT_NEAR(obj, lp.optimum, 1e-6) << what;
    expect_feasible(lp, x, what);
    for (std::size_t j = 0; j < x.size(); ++j)
      if (lp.vtype[j] != 'C') {
        EXPECT_NEAR(x[j], std::round(x[j]), 1e-6) << what << " x" << j;
      }
  }
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(Cases, AggregatorMip, ::testing::ValuesIn(kMips),
                         [](const ::testing::TestParamInfo<Lp>& i) { return std::string(i.param.label); });

// Each record type these passes push, on a small model where it occurs: the record is on
// the stack of a presolve with the defaults, and the solves with presolve, with that one
// reduction switched off (which pushes fewer such records) and without presolve agree on the optimum (worked by hand); the
// postsolved point meets the model, and for LPs the postsolved duals satisfy the
// optimality conditions of the original model.
struct RecordCase {
  const char* name;
  Lp lp;
  int type;            // record type expected on the stack
  const char* param;   // the switch that turns the reduction off
  int off;
  const char* base = nullptr;  // a switch set in every run (so the reduction has work)
  int base_value = 0;
};

// Records of the given type on the stack of one presolve (with param at value when set).
long count_records(const Lp& lp, int type, const char* base, int base_value, const char* param = nullptr,
                   int value = 0) {
  Env e;
  QRXmodel* m = build(e.env, lp);
  long count = 0;
  if (!m) return -1;
  if (base) {
    EXPECT_EQ(QRXsetintparam(QRXgetenv(m), base, base_value), 0);
  }
  if (param) {
    EXPECT_EQ(QRXsetintparam(QRXgetenv(m), param, value), 0);
  }
  int status = -1;
  const int rc = lp.vtype.empty() ? lpprep_presolve_lp(m, nullptr, &status, 0)
                                  : mipprep_presolve(m, 0, nullptr, nullptr, &status);
  EXPECT_EQ(rc, 0);
  if (rc == 0 && m->Presolve)
    for (const ReductionRecord* r = preplog_model_presolve(m)->head; r; r = r->next) count += r->type == type;
  QRXfreemodel(m);
  return count;
}

class RecordRoundTrip : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordRoundTrip, SolvedWithAndWithoutTheReduction) {
  const RecordCase& t = GetParam();
  const long with = count_records(t.lp, t.type, t.base, t.base_value),
             without = count_records(t.lp, t.type, t.base, t.base_value, t.param, t.off);
  EXPECT_GT(with, without) << t.name << ": record " << t.type << " not from the reduction";
  Env e;
  QRXmodel* m = build(e.env, t.lp);
  ASSERT_NE(m, nullptr);
  const bool lp = t.lp.vtype.empty();
  struct Run {
    const char* what;
    int presolve;
    bool off;
  };
  for (const Run& run : {Run{"defaults", -1, false}, Run{"reduction off", -1, true}, Run{"no presolve", 0, false}}) {
    const std::string what = std::string(t.name) + " " + run.what;
    QRXenv* menv = QRXgetenv(m);
    if (t.base) {
      ASSERT_EQ(QRXsetintparam(menv, t.base, t.base_value), 0);
    }
    if (run.off) {
      ASSERT_EQ(QRXsetintparam(menv, t.param, t.off), 0);
    }
    std::vector<double> x, pi, rc;
    int st = 0;
    const double obj = solve(m, run.presolve, 1, &x, &pi, &rc, &st);
    QRXresetparams(menv);
    QRXsetintparam(menv, "OutputFlag", 0);
    ASSERT_EQ(st, QRX_OPTIMAL) << what;
    EXPECT_NEAR(obj, t.lp.optimum, 1e-7 * (1 + std::fabs(t.lp.optimum))) << what;
    expect_feasible(t.lp, x, what);
    if (lp) {
      expect_dual_optimal(t.lp, x, pi, rc, what);
    } else {
      for (std::size_t j = 0; j < x.size(); ++j)
        if (t.lp.vtype[j] != 'C') {
          EXPECT_NEAR(x[j], std::round(x[j]), 1e-6) << what << " x" << j;
        }
    }
  }
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordRoundTrip,
    ::testing::Values(
        // x0 implied free through x0 + x1 + x2 = 10 (x1, x2 in [0, 4]) is substituted out:
        // min 10 + x1 + 2 x2 with x1 + x2 >= 3 and x1 - 2 x2 <= 2: x2 = 1/3, x1 = 8/3.
        RecordCase{"substitution",
                   {"substitution",
                    {1, 2, 3},
                    {0, 0, 0},
                    {kInf, 4, 4},
                    {},
                    {{{0, 1, 2}, {1, 1, 1}, '=', 10}, {{0, 1, 2}, {1, 2, -1}, '<', 12}, {{1, 2}, {1, 1}, '>', 3}},
                    40.0 / 3.0,
                    0},
                   kRecSubstituted,
                   "Aggregate",
                   0},
        // x0 = 2 x1 with x0 in [1, 6] moves [0.5, 3] onto x1 before x0 goes. min x0 - 3 x1
        // + x2 = -x1 + x2 with x0 + x1 + x2 <= 8, i.e. 3 x1 + x2 <= 8: x1 = 8/3, x2 = 0.
        RecordCase{"bounds_to_the_other_column",
                   {"bounds_to_the_other_column",
                    {1, -3, 1},
                    {1, 0, 0},
                    {6, 10, 2},
                    {},
                    {{{0, 1}, {1, -2}, '=', 0}, {{0, 1, 2}, {1, 1, 1}, '<', 8}},
                    -8.0 / 3.0,
                    0},
                   kRecImpliedBound,
                   "Aggregate",
                   0},
        // x0 and x1 have equal columns and costs: merged into one column of range [0, 8].
        // min x0 + x1 + 3 x2, x0 + x1 + x2 >= 6, 2 x0 + 2 x1 - x2 <= 11: x0 + x1 = 17/3,
        // x2 = 1/3.
        RecordCase{"parallel_columns",
                   {"parallel_columns",
                    {1, 1, 3},
                    {0, 0, 0},
                    {4, 4, 10},
                    {},
                    {{{0, 1, 2}, {1, 1, 1}, '>', 6}, {{0, 1, 2}, {2, 2, -1}, '<', 11}},
                    20.0 / 3.0,
                    0},
                   kRecParallelCols,
                   "QUOR_PAR_PREPARALLEL",
                   0},
        // x0 + 2 x1 + x2 <= 7 and x0 + 2 x1 + x2 >= 7 meet: one equality. min x0 + x1 +
        // 3 x2 with x1 <= 2 and x0 - x2 <= 5: x1 = 2, x0 = 3, x2 = 0: 5.
        RecordCase{"opposite_rows_meet",
                   {"opposite_rows_meet",
                    {1, 1, 3},
                    {0, 0, 0},
                    {10, 2, 10},
                    {},
                    {{{0, 1, 2}, {1, 2, 1}, '<', 7}, {{0, 1, 2}, {1, 2, 1}, '>', 7}, {{0, 2}, {1, -1}, '<', 5}},
                    5,
                    0},
                   kRecDualHandover,
                   "QUOR_PAR_PREPARALLEL",
                   0},
        // Free x0 in two rows of each sign (so no row of it can become '=') becomes a
        // slack. min x0 + x1 + 3 x2 with x1 + x2 >= 1: x0 = max(x1, x2) - 3, least at
        // x1 = 1, x2 = 0: -1.
        RecordCase{"free_column_slack",
                   {"free_column_slack",
                    {1, 1, 3},
                    {-kInf, 0, 0},
                    {kInf, 10, 10},
                    {},
                    {{{0, 1}, {1, 1}, '<', 4},
                     {{0, 2}, {1, 1}, '<', 5},
                     {{0, 1}, {-1, 1}, '<', 3},
                     {{0, 2}, {-1, 1}, '<', 3},
                     {{1, 2}, {1, 1}, '>', 1}},
                    -1,
                    0},
                   kRecSlackColumn,
                   "Aggregate",
                   0},
        // x0 - x1 + x2 - x3 = 0 over columns at lower bound 0 whose other rows are '<'
        // with nonnegative entries: (x0, x3) and (x1, x2) merge and the row goes. With
        // x1 = x2 = 0 and x0 = x3 = t the cost is -t/2 + x4 - x5; 2 t + x5 <= 9 and x4 +
        // x5 <= 8 make t = 1/2, x5 = 8, x4 = 0 best: -8.25.
        RecordCase{"pair_aggregation",
                   {"pair_aggregation",
                    {-2, 2, -1, 1.5, 1, -1},
                    {0, 0, 0, 0, 0, 0},
                    {10, 10, 10, 10, 10, 10},
                    {},
                    {{{0, 1, 2, 3}, {1, -1, 1, -1}, '=', 0},
                     {{0, 2, 4}, {1, 1, -1}, '<', 4},
                     {{1, 3, 5}, {1, 2, 1}, '<', 9},
                     {{4, 5}, {1, -1}, '<', 2},
                     {{4, 5}, {1, 1}, '<', 8}},
                    -8.25,
                    0},
                   kRecMergedColumns,
                   "QUOR_PAR_PREPAIRAGG",
                   0},
        // The continuous z of x0 + x1 + z = 5.5 (z >= 0, x0, x1 integral in [0, 3]) becomes
        // the row's slack: x0 + x1 <= 5.5. min -3 x0 - 2 x1 with 2 x0 + x1 <= 7: (2, 3),
        // -12.
        RecordCase{"equality_slack",
                   {"equality_slack",
                    {-3, -2, 0},
                    {0, 0, 0},
                    {3, 3, kInf},
                    {'I', 'I', 'C'},
                    {{{0, 1, 2}, {1, 1, 1}, '=', 5.5}, {{0, 1}, {2, 1}, '<', 7}},
                    -12,
                    0},
                   kRecSubstituted,
                   "QUOR_PAR_PRESINGLECOL",
                   0},
        // Identical integral columns x0, x1 of equal cost merge into y = x0 + x1 in
        // [0, 6]. max y + x2 with y + 2 x2 <= 7.5, y - x2 <= 3.5: (y, x2) = (3, 2): -5.
        RecordCase{"integral_columns_merged",
                   {"integral_columns_merged",
                    {-1, -1, -1},
                    {0, 0, 0},
                    {3, 3, 5},
                    {'I', 'I', 'I'},
                    {{{0, 1, 2}, {1, 1, 2}, '<', 7.5}, {{0, 1, 2}, {1, 1, -1}, '<', 3.5}},
                    -5,
                    0},
                   kRecParallelCols,
                   "QUOR_PAR_PREPARALLEL",
                   0},
        // Column x1 is twice x0 (costs too): y = x0 + 2 x1 takes every integer of [0, 9].
        // max y + x2 with y + x2 <= 7.5, y - x2 <= 3.5: y = 5, x2 = 2: -7.
        RecordCase{"integral_factor_two",
                   {"integral_factor_two",
                    {-1, -2, -1},
                    {0, 0, 0},
                    {3, 3, 5},
                    {'I', 'I', 'I'},
                    {{{0, 1, 2}, {1, 2, 1}, '<', 7.5}, {{0, 1, 2}, {1, 2, -1}, '<', 3.5}},
                    -7,
                    0},
                   kRecParallelCols,
                   "QUOR_PAR_PREPARALLEL",
                   0},
        // 4 <= x0 + 2 x1 + x2 <= 7 as two rows becomes one equality with a split slack in
        // [0, 3]. min x0 + x1 + 3 x2 with x0 - x2 <= 5: x1 = 2 (half a unit per unit of
        // the form): 2.
        RecordCase{"range_rows_split",
                   {"range_rows_split",
                    {1, 1, 3},
                    {0, 0, 0},
                    {10, 10, 10},
                    {},
                    {{{0, 1, 2}, {1, 2, 1}, '<', 7}, {{0, 1, 2}, {1, 2, 1}, '>', 4}, {{0, 2}, {1, -1}, '<', 5}},
                    2,
                    0},
                   kRecParallelRows,
                   "QUOR_PAR_PRESPLITROWS",
                   0},
        // Rows parallel apart from their singleton columns (kept by switching the
        // singleton-column pass off): x0 + x1 + y1 + y2 = 8 and x0 + x1 + y3 + y4 = 9
        // merge into one row with piece columns. With v = x0 + x1 the singletons cost
        // 8 - v + 2 (9 - v) once v >= 6; v = 8 needs x2 = 6 - x0 from the two '<' rows,
        // so -x0 - 2 x1 + x2 = -10 and the singletons add 2: -8 (any x0 in [0, 6]).
        RecordCase{"singleton_rows_merged",
                   {"singleton_rows_merged",
                    {-1, -2, 1, 1, 4, 2, 3},
                    {0, 0, 0, 0, 0, 0, 0},
                    {10, 10, 10, 3, 10, 2, 10},
                    {'I', 'I', 'C', 'C', 'C', 'C', 'C'},
                    {{{0, 1, 3, 4}, {1, 1, 1, 1}, '=', 8},
                     {{0, 1, 5, 6}, {1, 1, 1, 1}, '=', 9},
                     {{0, 1, 2}, {1, 2, -1}, '<', 10},
                     {{0, 1, 2}, {2, 1, 1}, '<', 14}},
                    -8,
                    0},
                   kRecForcingRow,
                   "QUOR_PAR_PREPWLRED",
                   0,
                   "QUOR_PAR_PRESINGLECOL",
                   0}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
