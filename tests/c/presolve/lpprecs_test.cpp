// The LP presolve's passes on the compressed form, each on a tiny model worked by hand
// and run alone on a working model built as the LP presolve builds it; the two-row
// kernel against hand-worked ranges; and round trips through the solve road, where a
// model solved with and without presolve gives the same X, Pi, RC and basis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "model/model.h"
#include "presolve/lppost.h"
#include "presolve/lpprecs.h"
#include "presolve/lpprecs_extract.h"
#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/preptworows.h"
#include "presolve/preputil.h"
#include "presolve/preputil_build.h"
#include "quorix_c.h"

namespace {

constexpr double kInf = 1e30;
constexpr double kBig = 1e100;

struct Env {
  QRXenv* env = nullptr;
  Env() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    QRXsetintparam(env, "OutputFlag", 0);
    EXPECT_EQ(QRXstartenv(env), 0);
  }
  ~Env() { QRXfreeenv(env); }
};

// A model given densely: costs, bounds, rows with senses and right-hand sides.
struct Lp {
  std::vector<double> c, lb, ub;
  std::vector<std::vector<double>> rows;
  std::string sense;
  std::vector<double> rhs;
};

QRXmodel* make_model(QRXenv* env, const Lp& p) {
  QRXmodel* m = nullptr;
  const int n = static_cast<int>(p.c.size());
  std::vector<double> c = p.c, lb = p.lb, ub = p.ub;
  EXPECT_EQ(QRXnewmodel(env, &m, "t", n, c.data(), lb.data(), ub.data(), nullptr, nullptr), 0);
  for (std::size_t i = 0; i < p.rows.size(); ++i) {
    std::vector<int> ind;
    std::vector<double> val;
    for (int j = 0; j < n; ++j)
      if (p.rows[i][j] != 0) ind.push_back(j), val.push_back(p.rows[i][j]);
    EXPECT_EQ(QRXaddconstr(m, static_cast<int>(ind.size()), ind.data(), val.data(), p.sense[i], p.rhs[i], nullptr), 0);
  }
  EXPECT_EQ(QRXupdatemodel(m), 0);
  return m;
}

// The working model of the LP presolve for a model, activities current and every row
// and column current in the revisit lists.
struct Work {
  Env e;
  QRXmodel* model = nullptr;
  PresolveWork* w = nullptr;
  SolverEnv* env = nullptr;
  explicit Work(const Lp& p, int presolve = -1) {
    model = make_model(e.env, p);
    env = QRXgetenv(model);
    QRXsetintparam(env, "Presolve", presolve);
    EXPECT_EQ(preputil_build_working_model(model, nullptr, 0, nullptr, &w), 0);
    EXPECT_TRUE(w && w->compressed_only);
    lpprecs_compute_activities(w, env, 0, nullptr);
    prepmark_set_slot(w->marks, 2);
    prepmark_commit_slot(w->marks, w);
  }
  ~Work() {
    preputil_free_working_model(env, &w);
    QRXfreemodel(model);
  }
  // Record types on the stack, newest first.
  std::vector<int> records() const {
    std::vector<int> out;
    for (const ReductionRecord* r = w->stack_head; r; r = r->next) out.push_back(r->type);
    return out;
  }
};

TEST(LpLoad, StructureCodeAndReleasedBounds) {
  // x1 - x2 = 0, x2 - x1 = 0: network form.
  Work net(Lp{{1, 1}, {0, 0}, {kInf, kInf}, {{1, -1}, {-1, 1}}, "==", {0, 0}});
  EXPECT_EQ(net.w->matrix_class, 4);
  // Set covering with costs 2 and 0.0005: only the costly column loses its upper bound.
  Work cover(Lp{{2, 0.0005}, {0, 0}, {1, 1}, {{1, 1}, {1, 0}}, ">>", {1, 1}});
  EXPECT_EQ(cover.w->matrix_class, 5);
  EXPECT_GE(cover.w->ub[0], kInf);
  EXPECT_EQ(cover.w->ub[1], 1);
  // A 1e-14 entry is not loaded; the column's stored length counts the kept entries only.
  Work tiny(Lp{{1, 1}, {0, 0}, {1, 1}, {{1e-14, 1}}, "<", {2}});
  EXPECT_EQ(tiny.w->col_len[0], 0);
  EXPECT_EQ(tiny.w->ccol_len[0], 0);
  EXPECT_EQ(tiny.w->row_len[0], 1);
  EXPECT_EQ(tiny.w->matrix_class, 0);
}

// Implied bounds of a row's columns into scratch arrays: x + y <= 10 - e over [0, 10]^2
// caps both at 10 - e only when e exceeds 1000 FeasibilityTol; with bound propagation
// off the declared bounds are copied and nothing changes; a row whose activity range
// exceeds 1e13 gives nothing.
TEST(LpPrimitives, ImpliedBoundsFromRows) {
  struct Case {
    const char* name;
    Lp lp;
    int prebound;
    int changes;
    double up0;
  };
  const Case cases[] = {
      {"Taken", {{1, 1}, {0, 0}, {10, 10}, {{1, 1}}, "<", {10 - 2e-3}}, 1, 2, 10 - 2e-3},
      {"Within1000Tolerances", {{1, 1}, {0, 0}, {10, 10}, {{1, 1}}, "=", {10 - 5e-4}}, 1, 0, 10},
      {"PropagationOff", {{1, 1}, {0, 0}, {10, 10}, {{1, 1}}, "<", {10 - 2e-3}}, 0, 0, 10},
      {"RangeBeyond1e13", {{1, 1}, {0, 0}, {10, 1}, {{1, 1e14}}, "<", {1}}, 1, 0, 10},
  };
  for (const Case& c : cases) {
    Work t(c.lp);
    QRXsetintparam(t.env, "QUOR_PAR_PREBOUND", c.prebound);
    std::vector<double> lo(t.w->num_cols, -7), up(t.w->num_cols, -7);
    const int row = 0;
    int changes = -1;
    ASSERT_EQ(lpprecs_implied_bounds_from_rows(t.w, t.env, &row, 1, lo.data(), up.data(), &changes), 0) << c.name;
    EXPECT_EQ(changes, c.changes) << c.name;
    EXPECT_DOUBLE_EQ(lo[0], 0) << c.name;
    EXPECT_DOUBLE_EQ(up[0], c.up0) << c.name;
    EXPECT_EQ(t.w->ub[0], c.lp.ub[0]) << c.name;  // the model's own bounds stay
  }
}

// Dual fixing of a column with cost -1, no upper bound and only negative entries in '<'
// rows: unbounded (5, column kept in the slot) unless PreCrush keeps every column.
TEST(LpPrimitives, DualFixUnboundedUnlessPreCrush) {
  for (int precrush : {0, 1}) {
    Env e;
    QRXsetintparam(e.env, "PreCrush", precrush);
    const Lp lp{{-1, 1}, {0, 0}, {kInf, 1}, {{-1, 1}}, "<", {1}};
    QRXmodel* model = make_model(e.env, lp);
    SolverEnv* env = QRXgetenv(model);
    PresolveWork* w = nullptr;
    ASSERT_EQ(preputil_build_working_model(model, nullptr, 0, nullptr, &w), 0);
    lpprecs_compute_activities(w, env, 0, nullptr);
    EXPECT_EQ(lpprecs_dual_fix_column(env, w, 0, kInf, 1e-6), precrush ? 0 : 5) << precrush;
    if (!precrush) {
      EXPECT_EQ(w->bad_col, 0);
    }
    EXPECT_EQ(w->col_len[0], 1) << precrush;
    EXPECT_GE(w->ub[0], kInf) << precrush;
    preputil_free_working_model(env, &w);
    QRXfreemodel(model);
  }
}

// The equality rows handed to the dependent-row search: none gives an empty matrix;
// otherwise the live '=' rows in order with their right-hand sides.
TEST(LpExtraction, EqualityRows) {
  {
    Work t(Lp{{1, 1}, {0, 0}, {3, 3}, {{1, 1}}, "<", {2}});
    DepRowLists out;
    ASSERT_EQ(lpprecs_equality_row_lists(t.env, t.w, &out), 0);
    EXPECT_EQ(out.rows, 0);
    EXPECT_EQ(out.nnz, 0);
  }
  Work t(Lp{{1, 1, 1}, {0, 0, 0}, {3, 3, 3}, {{1, 1, 0}, {1, 0, 1}, {0, 2, 3}}, "=<=", {2, 4, 5}});
  DepRowLists out;
  ASSERT_EQ(lpprecs_equality_row_lists(t.env, t.w, &out), 0);
  ASSERT_EQ(out.rows, 2);
  EXPECT_EQ(out.nnz, 4);
  EXPECT_EQ(out.map[0], 0);
  EXPECT_EQ(out.map[1], 2);
  EXPECT_EQ(out.carried[0], 2);
  EXPECT_EQ(out.carried[1], 5);
}

// Row passes: each case states the model, the pass, and what it must do.
TEST(LpRowPasses, EmptyAndFreeRows) {
  const double ft = 1e-6;
  for (double b : {2 * ft, 0.5 * ft}) {
    Work t(Lp{{1}, {0}, {1}, {{0}}, "=", {b}});
    const int rc = lpprecs_empty_and_free_rows(t.w, t.env);
    if (b > ft) {
      EXPECT_EQ(rc, 3);
      EXPECT_EQ(t.w->bad_row, 0);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(t.w->row_len[0], -1);
      EXPECT_EQ(t.w->removed_rows, 1);
    }
  }
  // rhs 1e20: a '<' row holds whatever its entries do; an '=' row does not.
  Work t(Lp{{1, 1}, {0, 0}, {1, 1}, {{1, 1}, {1, 1}}, "<=", {1e20, 1e20}});
  ASSERT_EQ(lpprecs_empty_and_free_rows(t.w, t.env), 0);
  EXPECT_EQ(t.w->row_len[0], -2);
  EXPECT_EQ(t.w->row_len[1], 2);
  EXPECT_EQ(t.w->col_len[0], 1);
}

TEST(LpRowPasses, CleanupDropsCoefficientsWithoutEffect) {
  // 1e-9 x 1 x 3 < 0.01 FeasibilityTol: the entry goes, its term at l = 0.5 moves right.
  Work t(Lp{{1, 1, 1}, {0.5, 0, 0}, {1.5, 4, 4}, {{1e-9, 1, 1}}, "<", {3}});
  ASSERT_EQ(lpprecs_row_cleanup(t.w, t.env, 1), 0);
  EXPECT_EQ(t.w->row_len[0], 2);
  EXPECT_EQ(t.w->col_len[0], 0);
  EXPECT_EQ(t.w->modified_coefs, 1);
  EXPECT_DOUBLE_EQ(t.w->rhs[0], 3 - 0.5e-9);
  // Without the coefficient flag the entry stays.
  Work u(Lp{{1, 1, 1}, {0.5, 0, 0}, {1.5, 4, 4}, {{1e-9, 1, 1}}, "<", {3}});
  ASSERT_EQ(lpprecs_row_cleanup(u.w, u.env, 0), 0);
  EXPECT_EQ(u.w->row_len[0], 3);
}

TEST(LpRowPasses, RedundancyThresholdScalesWithRange) {
  // x + y <= 10 + e over [0, 5]^2: activity range 10, threshold -1e-5.
  for (auto [e, removed] : {std::pair{5e-6, false}, std::pair{2e-5, true}}) {
    Work t(Lp{{1, 1}, {0, 0}, {5, 5}, {{1, 1}}, "<", {10 + e}});
    ASSERT_EQ(lpprecs_redundant_rows(t.w, t.env), 0);
    EXPECT_EQ(t.w->row_len[0] < 0, removed) << e;
  }
  // x + y >= 10 + 2e-5 over [0, 5]^2 cannot be met.
  Work t(Lp{{1, 1}, {0, 0}, {5, 5}, {{-1, -1}}, "<", {-10 - 2e-5}});
  EXPECT_EQ(lpprecs_redundant_rows(t.w, t.env), 3);
}

TEST(LpRowPasses, ForcingRows) {
  // x + y >= 2 over [0, 1]^2 forces both to 1, unless a column barely moves the row.
  for (double ylo : {0.0, 1 - 1e-5}) {
    Work t(Lp{{1, 1}, {0, ylo}, {1, 1}, {{-1, -1}}, "<", {-2}});
    ASSERT_EQ(lpprecs_forcing_rows(t.w, t.env), 0);
    if (ylo == 0.0) {
      EXPECT_EQ(t.w->row_len[0], -2);
      EXPECT_EQ(t.w->col_len[0], -2);
      EXPECT_EQ(t.w->col_len[1], -2);
      EXPECT_DOUBLE_EQ(t.w->obj_const, 2);
      EXPECT_EQ(t.records(), (std::vector<int>{kRecFixed, kRecFixed, kRecDualRatio}));
    } else {
      EXPECT_EQ(t.w->row_len[0], 2);
      EXPECT_TRUE(t.records().empty());
    }
  }
}

TEST(LpRowPasses, SingletonEqualities) {
  // 2x = 3 on [0, 1] cannot hold; 2x = 1 fixes x at 0.5 through a kind-3 record.
  Work bad(Lp{{1}, {0}, {1}, {{2}}, "=", {3}});
  EXPECT_EQ(lpprecs_singleton_rows(bad.w, bad.env), 3);
  EXPECT_EQ(bad.w->bad_row, 0);
  Work t(Lp{{1, 1}, {0, 0}, {1, 1}, {{2, 0}, {1, 1}}, "=<", {1, 2}});
  ASSERT_EQ(lpprecs_singleton_rows(t.w, t.env), 0);
  EXPECT_EQ(t.w->row_len[0], -1);
  EXPECT_EQ(t.w->col_len[0], -2);
  EXPECT_DOUBLE_EQ(t.w->rhs[1], 1.5);
  ASSERT_EQ(t.records(), (std::vector<int>{kRecFixed, kRecSingletonRow}));
  const auto* p = static_cast<const RecSingletonRow*>(t.w->stack_head->next->payload);
  EXPECT_EQ(p->flags, 3);
  EXPECT_DOUBLE_EQ(p->bound, 0.5);
}

TEST(LpColumnPasses, EmptyColumnValues) {
  // Cost inside the tolerance: the column pass takes the finite lower bound, the sweep
  // the side the cost's sign prefers.
  struct Case {
    double lb, ub, c;
    double pass_value, sweep_value;
  };
  for (const Case& k : {Case{-3, 5, -1e-7, -3, 5}, Case{-kInf, 5, 0, 5, 5}}) {
    for (int sweep = 0; sweep < 2; ++sweep) {
      Work t(Lp{{k.c, 1}, {k.lb, 0}, {k.ub, 1}, {{0, 1}}, "<", {1}});
      ASSERT_EQ(sweep ? lpprecs_empty_columns(t.w, t.env) : lpprecs_column_pass(t.w, t.env), 0);
      EXPECT_EQ(t.w->col_len[0], -1);
      ASSERT_FALSE(t.records().empty());
      const ReductionRecord* r = t.w->stack_head;
      while (r && static_cast<const RecFixed*>(r->payload)->col != 0) r = r->next;
      ASSERT_TRUE(r);
      EXPECT_DOUBLE_EQ(static_cast<const RecFixed*>(r->payload)->value, sweep ? k.sweep_value : k.pass_value);
    }
  }
  // Cost 1 with an infinite lower bound: unbounded, index kept.
  Work t(Lp{{1, 1}, {-kInf, 0}, {5, 1}, {{0, 1}}, "<", {1}});
  EXPECT_EQ(lpprecs_column_pass(t.w, t.env), 5);
  EXPECT_EQ(t.w->bad_col, 0);
}

TEST(LpColumnPasses, SingletonColumns) {
  // A free singleton with cost 3 in an '=' row is substituted; the row's other column
  // takes its share of the cost.
  {
    Work t(Lp{{3, 1}, {-kInf, 0}, {kInf, 4}, {{1, 2}, {0, 1}}, "=<", {4, 3}});
    ASSERT_EQ(lpprecs_column_pass(t.w, t.env), 0);
    EXPECT_EQ(t.w->row_len[0], -3);
    EXPECT_EQ(t.w->col_len[0], -3 - 0);
    EXPECT_DOUBLE_EQ(t.w->obj[1], 1 - 3 * 2);
    EXPECT_DOUBLE_EQ(t.w->obj_const, 12);
  }
  // Cost 2 and a positive entry in a '<' row: dual fixing at the lower bound.
  {
    Work t(Lp{{2, 1}, {1, 0}, {kInf, 4}, {{1, 1}}, "<", {3}});
    ASSERT_EQ(lpprecs_column_pass(t.w, t.env), 0);
    EXPECT_EQ(t.w->col_len[0], -2);
    EXPECT_DOUBLE_EQ(t.w->rhs[0], 2);
  }
  // Cost 0 in an '=' row with an infinite upper bound whose lower bound is not implied:
  // the row becomes '<' (negated for a negative entry), the column leaves at its lower.
  {
    Work t(Lp{{0, 1}, {1, 0}, {kInf, 4}, {{-1, 1}}, "=", {2}});
    ASSERT_EQ(lpprecs_column_pass(t.w, t.env), 0);
    EXPECT_EQ(t.w->sense[0], '<');
    EXPECT_EQ(t.w->col_len[0], -3 - 0);
    EXPECT_DOUBLE_EQ(t.w->rhs[0], -3);  // -(x1 - 1) ... y - x = 2 with x >= 1: -y <= -3
    EXPECT_EQ(t.w->row_len[0], 1);
  }
  // NumericFocus 3 narrows what counts as nearly fixed.
  for (int focus : {0, 3}) {
    Work t(Lp{{1, 1}, {1, 0}, {1 + 5e-11, 1}, {{1, 1}}, "<", {3}});
    QRXsetintparam(t.env, "NumericFocus", focus);
    QRXsetintparam(t.env, "DualReductions", 0);
    ASSERT_EQ(lpprecs_column_pass(t.w, t.env), 0);
    EXPECT_EQ(t.w->col_len[0] < 0, focus == 0) << focus;
  }
}

TEST(LpColumnPasses, RowsToEqualities) {
  // A free column without cost: its only positive entry is in a '<' row of length 4,
  // its only negative one in a '<' row of length 2; the shorter row becomes '='.
  Work t(Lp{{0, 1, 1, 1}, {-kInf, 0, 0, 0}, {kInf, 1, 1, 1}, {{1, 1, 1, 1}, {-1, 1, 0, 0}}, "<<", {3, 0}});
  ASSERT_EQ(lpprecs_rows_to_equalities(t.w, t.env), 0);
  EXPECT_EQ(t.w->sense[1], '=');
  EXPECT_EQ(t.w->sense[0], '<');
  EXPECT_EQ(t.w->eq_from_ineq, 1);
}

TEST(LpBoundPasses, DualFixRowSingletons) {
  // x1 + x2 + x3 + y <= 10, singletons on [0, 10] with costs -1, -2, -3, y fixed at 0
  // by another row: x1 and x2 go to 0, x3 fills the row alone.
  Lp p{{-1, -2, -3, 0}, {0, 0, 0, 0}, {10, 10, 10, 0}, {{1, 1, 1, 1}, {0, 0, 0, 1}}, "<<", {10, 0}};
  Work t(p);
  ASSERT_EQ(lpprecs_dual_fix_row_singletons(t.w, t.env), 0);
  EXPECT_EQ(t.w->col_len[0], -2);
  EXPECT_EQ(t.w->col_len[1], -2);
  EXPECT_EQ(t.w->col_len[2], 1);
  // When every entry of the row is a singleton the row is left alone.
  Work all(Lp{{-1, -2, -3, -4}, {0, 0, 0, 0}, {10, 10, 10, 10}, {{1, 1, 1, 1}}, "<", {10}});
  ASSERT_EQ(lpprecs_dual_fix_row_singletons(all.w, all.env), 0);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(all.w->col_len[j], 1);
}

// The dual-bound pass: fixings by the sign of the dual activity, rows made equalities by
// their dual bounds, and dual infeasibility.
struct DualBoundCase {
  const char* name;
  Lp lp;
  int presolve, code;
  std::vector<int> fixed_at_lower;
  std::vector<int> equalities;
};

class LpDualBounds : public ::testing::TestWithParam<DualBoundCase> {};

TEST_P(LpDualBounds, Cases) {
  const DualBoundCase& c = GetParam();
  Work t(c.lp, c.presolve);
  const std::string before(t.w->sense, t.w->sense + t.w->num_rows);
  ASSERT_EQ(lpprecs_dual_bounds(t.w, t.env), c.code);
  if (c.code != 0) return;
  for (int j = 0; j < t.w->num_cols; ++j) {
    const bool fixed = std::find(c.fixed_at_lower.begin(), c.fixed_at_lower.end(), j) != c.fixed_at_lower.end();
    EXPECT_EQ(t.w->col_len[j] == -2, fixed) << "column " << j;
    if (fixed) {
      EXPECT_EQ(t.w->lb[j], c.lp.lb[j]) << "column " << j;
    }
  }
  for (int i = 0; i < t.w->num_rows; ++i) {
    const bool eq = std::find(c.equalities.begin(), c.equalities.end(), i) != c.equalities.end();
    EXPECT_EQ(t.w->sense[i], eq ? '=' : before[i]) << "row " << i;
  }
  EXPECT_EQ(t.w->eq_from_ineq, static_cast<int>(c.equalities.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Models, LpDualBounds,
    ::testing::Values(
        // x + y <= 5 on [0, 4]^2, costs 1e-5 and -1: x's dual activity is at most -1e-5
        // for every admissible row dual (<= 0): x goes to its lower bound.
        DualBoundCase{"CertainSignFixes", {{1e-5, -1}, {0, 0}, {4, 4}, {{1, 1}}, "<", {5}}, -1, 0, {0}, {}},
        // Cost 0: x's largest dual activity is exactly 0; only Presolve 2 fixes it.
        DualBoundCase{"ZeroActivityPresolve2", {{0, -1}, {0, 0}, {4, 4}, {{1, 1}}, "<", {5}}, 2, 0, {0}, {}},
        DualBoundCase{"ZeroActivityPresolve1", {{0, -1}, {0, 0}, {4, 4}, {{1, 1}}, "<", {5}}, 1, 0, {}, {}},
        // A free column of cost -0.5: its dual activity must be 0, the row's dual is -0.5
        // and the row becomes an equality; the cost-free column beside it then has a
        // positive reduced cost and goes to its lower bound.
        DualBoundCase{"FreeColumnMakesEquality",
                      {{-0.5, 0}, {-kInf, 0}, {kInf, 1}, {{1, 1}}, "<", {5}}, -1, 0, {1}, {0}},
        // x in [0, 10] with cost -1 whose bounds the rows x <= 5 and x >= 1 imply: its
        // dual activity is pinned, the capping row's dual goes below -1.
        DualBoundCase{"ImpliedBoundsMakeEquality",
                      {{-1, 1}, {0, 0}, {10, 1}, {{1, 1}, {-1, 0}}, "<<", {5, -1}}, -1, 0, {1}, {0}},
        // A free column of cost 2 in a '<' row needs a row dual of 2 > 0: infeasible dual.
        DualBoundCase{"FreeColumnDualInfeasible", {{2}, {-kInf}, {kInf}, {{1}}, "<", {5}}, -1, 3, {}, {}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(LpBoundPasses, WriteBack) {
  // x <= 3 - y implied by the row; declared [0, 1e6] tightens to 3.004; an implied bound
  // of 2e7 changes nothing. Under Method 2 a free column gets 5.006 and keeps -inf.
  {
    Work t(Lp{{1, 1, 1}, {0, 0, 0}, {1e6, 1, 4e7}, {{1, 1, 0}, {0, 1, 1}}, "<<", {3, 2e7}});
    ASSERT_EQ(lpprecs_propagate_and_relax_bounds(t.w, t.env), 0);
    EXPECT_DOUBLE_EQ(t.w->ub[0], 3 + 0.001 * 4);
    EXPECT_DOUBLE_EQ(t.w->ub[2], 4e7);
  }
  {
    Work t(Lp{{1, 1}, {-kInf, 0}, {kInf, 1}, {{1, 1}, {-1, 0}}, "<<", {5, 7}});
    QRXsetintparam(t.env, "Method", 2);
    ASSERT_EQ(lpprecs_propagate_and_relax_bounds(t.w, t.env), 0);
    EXPECT_DOUBLE_EQ(t.w->ub[0], 5 + 0.001 * 6);
    EXPECT_LE(t.w->lb[0], -kInf);
  }
}

TEST(LpTwoRows, RedundantAndInfeasiblePartners) {
  // x + y <= 1 keeps x + y + z within 2 <= 3: the second row goes.
  {
    Work t(Lp{{1, 1, 1}, {0, 0, 0}, {1, 1, 1}, {{1, 1, 0}, {1, 1, 1}}, "<<", {1, 3}});
    ASSERT_EQ(lpprecs_two_row_bounds(t.w, t.env, 1), 0);
    EXPECT_EQ(t.w->row_len[0], 2);
    EXPECT_EQ(t.w->row_len[1], -2);
    EXPECT_EQ(t.w->removed_rows, 1);
  }
  // x + y = 2 and x + y + z <= 1 on [0, 1]: both rows recorded.
  {
    Work t(Lp{{1, 1, 1}, {0, 0, 0}, {1, 1, 1}, {{1, 1, 0}, {1, 1, 1}}, "=<", {2, 1}});
    ASSERT_EQ(lpprecs_two_row_bounds(t.w, t.env, 1), 3);
    EXPECT_EQ(std::min(t.w->bad_row, t.w->bad_row2), 0);
    EXPECT_EQ(std::max(t.w->bad_row, t.w->bad_row2), 1);
  }
  // A row with a coefficient of 5e-7 is never the base row.
  {
    Work t(Lp{{1, 1, 1}, {0, 0, 0}, {1, 1, 1}, {{5e-7, 1, 0}, {1, 1, 1}}, "<<", {1e-7, 3}});
    ASSERT_EQ(lpprecs_two_row_bounds(t.w, t.env, 1), 0);
    EXPECT_EQ(t.w->row_len[1], 3);
  }
}

TEST(LpTwoRows, DualRowRemoval) {
  // x in [0, 5] with cost 1; -x + y <= -1 never binds once x >= 2 (B = 2). Of the rows
  // that cap x, x + z <= 4 never binds below x = 3 >= B and goes; x + z <= 2.5 binds
  // from x = 1.5 and stays.
  {
    Work t(Lp{{1, 0, 0}, {0, 0, 0}, {5, 1, 1}, {{-1, 1, 0}, {1, 0, 1}, {1, 0, 1}}, "<<<", {-1, 4, 2.5}});
    ASSERT_EQ(lpprecs_dual_row_removal(t.env, t.w), 0);
    EXPECT_EQ(t.w->row_len[0], 2);
    EXPECT_EQ(t.w->row_len[1], -2);
    EXPECT_EQ(t.w->row_len[2], 2);
    EXPECT_EQ(t.w->removed_rows, 1);
  }
  // A free column without cost between y <= x and x <= 3 + z keeps an interior interval
  // [1, 3]: it leaves with its rows and postsolve rebuilds it from them.
  {
    Work t(Lp{{0, 1, 1}, {-kInf, 0, 0}, {kInf, 1, 1}, {{-1, 1, 0}, {1, 0, -1}}, "<<", {0, 3}});
    ASSERT_EQ(lpprecs_dual_row_removal(t.env, t.w), 0);
    EXPECT_EQ(t.w->row_len[0], -1);
    EXPECT_EQ(t.w->row_len[1], -1);
    EXPECT_EQ(t.w->col_len[0], -2);
    EXPECT_EQ(t.records(), (std::vector<int>{kRecRowDefined}));
  }
}

// The kernel: maximum and minimum of sum c x over a box with sum d x >= beta.
struct KernelCase {
  const char* name;
  std::vector<double> c, d, lb, ub;
  double beta, max, min;
};

class Kernel : public ::testing::TestWithParam<KernelCase> {};

TEST_P(Kernel, Range) {
  const KernelCase& k = GetParam();
  const int n = static_cast<int>(k.c.size());
  std::vector<int> idx(n);
  for (int j = 0; j < n; ++j) idx[j] = j;
  // Both pair orders give the same range.
  for (int rev = 0; rev < 2; ++rev) {
    std::vector<double> c = k.c, d = k.d;
    std::vector<int> id = idx;
    if (rev) {
      std::reverse(c.begin(), c.end());
      std::reverse(d.begin(), d.end());
      std::reverse(id.begin(), id.end());
    }
    std::vector<double> weight(n + 1), ratio(n + 1);
    double mx = 0, mn = 0;
    preptworows_two_row_kernel(nullptr, n, c.data(), d.data(), id.data(), k.lb.data(), k.ub.data(), weight.data(),
                               k.beta, kInf, ratio.data(), n, &mx, &mn);
    EXPECT_NEAR(mx, k.max, 1e-12 * (1 + std::fabs(k.max))) << k.name << " rev " << rev;
    EXPECT_NEAR(mn, k.min, 1e-12 * (1 + std::fabs(k.min))) << k.name << " rev " << rev;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Kernel,
    ::testing::Values(
        // x1 + x2 >= 0 holds at the cheapest point: the unconstrained range.
        KernelCase{"MetAtCheapest", {1, 1}, {1, 1}, {0, 0}, {1, 1}, 0, 2, 0},
        // x1 + x2 >= 3 on [0, 1]^2 cannot be met.
        KernelCase{"TooLittleWeight", {1, 1}, {1, 1}, {0, 0}, {1, 1}, 3, -kBig, kBig},
        // Two units bought cheapest first: x2 (1), then x3 (2); the maximum takes all.
        KernelCase{"FractionalKnapsack", {3, 1, 2}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}, 2, 6, 3},
        // A split item: 1.5 units, ratios 1 then 2.
        KernelCase{"SplitItem", {1, 2}, {1, 1}, {0, 0}, {1, 1}, 1.5, 3, 2},
        // Equal ratios are interchangeable.
        KernelCase{"EqualRatios", {1, 2}, {1, 2}, {0, 0}, {1, 1}, 1.5, 3, 1.5},
        // A free column the constraint does not stop: both sides unbounded.
        KernelCase{"FreeColumn", {1}, {1}, {-kInf}, {kInf}, 0, kBig, -kBig},
        // x >= 2 with x <= inf and cost 1: min 2, max unbounded.
        KernelCase{"LowerOnly", {1}, {1}, {0}, {kInf}, 2, kBig, 2},
        // x2 unlimited below: the constraint x1 + x2 >= 1 stops the minimum at 1.
        KernelCase{"ConstraintStopsUnlimited", {1, 1}, {1, 1}, {0, -kInf}, {5, 0}, 1, 5, 1},
        // x2 unlimited below at ratio 2 sets the price of the requirement: min 2 x1 + x2
        // s.t. x1 + 0.5 x2 >= 1 with x1 in [0, 1], x2 <= 3: x2 = 2 - 2 x1 costs 2 either way.
        KernelCase{"UnlimitedSetsPrice", {2, 1}, {1, 0.5}, {0, -kInf}, {1, 3}, 1, 5, 2}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(KernelWrappers, EqualityIsIntersection) {
  // Range of x1 - x2 where x1 + x2 = 1 on [0, 1]^2: [-1, 1]; where x1 + x2 <= 1 the
  // maximum is 1 and the minimum -1; where x1 + x2 >= 1 also [-1, 1]. With x1 + x2 = 0.5
  // the equality gives [-0.5, 0.5].
  std::vector<int> idx{0, 1}, sidx(2);
  std::vector<double> c{1, -1}, a{1, 1}, lb{0, 0}, ub{1, 1}, sc(2), sd(2), weight(3), ratio(3);
  double mx = 0, mn = 0;
  preptworows_pair_helper(nullptr, 2, idx.data(), c.data(), a.data(), '=', sc.data(), sd.data(), 0.5, kInf,
                          sidx.data(), lb.data(), ub.data(), weight.data(), ratio.data(), 2, &mx, &mn);
  EXPECT_DOUBLE_EQ(mx, 0.5);
  EXPECT_DOUBLE_EQ(mn, -0.5);
  preptworows_pair_helper(nullptr, 2, idx.data(), c.data(), a.data(), '<', sc.data(), sd.data(), 0.5, kInf,
                          sidx.data(), lb.data(), ub.data(), weight.data(), ratio.data(), 2, &mx, &mn);
  EXPECT_DOUBLE_EQ(mx, 0.5);
  EXPECT_DOUBLE_EQ(mn, -0.5);
  preptworows_pair_helper(nullptr, 2, idx.data(), c.data(), a.data(), '>', sc.data(), sd.data(), 0.5, kInf,
                          sidx.data(), lb.data(), ub.data(), weight.data(), ratio.data(), 2, &mx, &mn);
  EXPECT_DOUBLE_EQ(mx, 1);
  EXPECT_DOUBLE_EQ(mn, -1);
}

// Solves a model with the given Presolve and returns status, X, Pi, RC and the basis.
struct Result {
  int status = 0;
  double obj = 0;
  std::vector<double> x, pi, rc;
  std::vector<int> vb, cb;
};

// Iterations a fresh copy without presolve needs from the given basis.
double warm_iterations(const Lp& p, const Result& r) {
  Env e;
  QRXmodel* m = make_model(e.env, p);
  QRXsetintparam(QRXgetenv(m), "Presolve", 0);
  std::vector<int> vb = r.vb, cb = r.cb;
  EXPECT_EQ(QRXsetintattrarray(m, "VBasis", 0, static_cast<int>(vb.size()), vb.data()), 0);
  EXPECT_EQ(QRXsetintattrarray(m, "CBasis", 0, static_cast<int>(cb.size()), cb.data()), 0);
  EXPECT_EQ(QRXoptimize(m), 0);
  double iters = -1;
  QRXgetdblattr(m, "IterCount", &iters);
  QRXfreemodel(m);
  return iters;
}

Result solve(const Lp& p, int presolve, int method = -1) {
  Env e;
  QRXmodel* m = make_model(e.env, p);
  QRXenv* menv = QRXgetenv(m);
  QRXsetintparam(menv, "Presolve", presolve);
  QRXsetintparam(menv, "Method", method);
  Result r;
  EXPECT_EQ(QRXoptimize(m), 0);
  QRXgetintattr(m, "Status", &r.status);
  const int n = static_cast<int>(p.c.size()), rows = static_cast<int>(p.rows.size());
  if (r.status == QRX_OPTIMAL) {
    r.x.resize(n);
    r.rc.resize(n);
    r.pi.resize(rows);
    r.vb.resize(n);
    r.cb.resize(rows);
    QRXgetdblattr(m, "ObjVal", &r.obj);
    EXPECT_EQ(QRXgetdblattrarray(m, "X", 0, n, r.x.data()), 0);
    EXPECT_EQ(QRXgetdblattrarray(m, "RC", 0, n, r.rc.data()), 0);
    EXPECT_EQ(QRXgetdblattrarray(m, "Pi", 0, rows, r.pi.data()), 0);
    if (method != 2) {
      EXPECT_EQ(QRXgetintattrarray(m, "VBasis", 0, n, r.vb.data()), 0);
      EXPECT_EQ(QRXgetintattrarray(m, "CBasis", 0, rows, r.cb.data()), 0);
    }
  }
  QRXfreemodel(m);
  return r;
}

void expect_near(const std::vector<double>& a, const std::vector<double>& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-7 * (1 + std::fabs(b[k]))) << what << k;
}

// Each model has a unique optimal basis and meets one reduction of the passes.
struct RoundTrip {
  const char* name;
  Lp lp;
};

class DualRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(DualRoundTrip, SameSolutionAndBasis) {
  const RoundTrip& t = GetParam();
  const Result off = solve(t.lp, 0);
  ASSERT_EQ(off.status, QRX_OPTIMAL) << t.name;
  for (int presolve : {1, 2}) {
    const Result on = solve(t.lp, presolve);
    ASSERT_EQ(on.status, QRX_OPTIMAL) << t.name;
    const std::string what = std::string(t.name) + " Presolve " + std::to_string(presolve);
    EXPECT_NEAR(on.obj, off.obj, 1e-9 * (1 + std::fabs(off.obj))) << what;
    expect_near(on.x, off.x, what + " x");
    expect_near(on.pi, off.pi, what + " pi");
    expect_near(on.rc, off.rc, what + " rc");
    EXPECT_EQ(on.vb, off.vb) << what;
    EXPECT_EQ(on.cb, off.cb) << what;
    EXPECT_EQ(warm_iterations(t.lp, on), 0) << what;
  }
}

// The netlib models of tests/data that the LP presolve must reduce.
class PresolveReduces : public ::testing::TestWithParam<const char*> {};

TEST_P(PresolveReduces, RowsAndColumnsRemoved) {
  Env e;
  QRXmodel* m = nullptr;
  const std::string path = std::string(QRX_TEST_DATA_DIR) + "/netlib/" + GetParam() + ".mps.gz";
  ASSERT_EQ(QRXreadmodel(e.env, path.c_str(), &m), 0);
  int rows = 0, cols = 0;
  QRXgetintattr(m, "NumConstrs", &rows);
  QRXgetintattr(m, "NumVars", &cols);
  int status = -1;
  ASSERT_EQ(lpprep_presolve_lp(m, nullptr, &status, 0), 0);
  ASSERT_NE(m->Presolved, nullptr);
  int prows = 0, pcols = 0;
  QRXgetintattr(m->Presolved, "NumConstrs", &prows);
  QRXgetintattr(m->Presolved, "NumVars", &pcols);
  EXPECT_LT(prows, rows);
  EXPECT_LT(pcols, cols);
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(Netlib, PresolveReduces, ::testing::Values("afiro", "boeing1", "bore3d", "e226"),
                         [](const auto& i) { return std::string(i.param); });

INSTANTIATE_TEST_SUITE_P(
    Records, DualRoundTrip,
    ::testing::Values(
        // Type 7 of kind 3: 2 x0 = 1 fixes x0; the other row binds with x1.
        RoundTrip{"SingletonEquality",
                  {{1, -1}, {0, 0}, {1, 4}, {{2, 0}, {1, 1}}, "=<", {1, 3}}},
        // Type 7 of kind 2: x0 <= 2 as a row, binding at the optimum.
        RoundTrip{"SingletonBound", {{-2, 1}, {0, 0}, {5, 4}, {{1, 0}, {1, -1}}, "<<", {2, 1}}},
        // Type 2: a free singleton substituted through its equality row.
        RoundTrip{"FreeSingleton",
                  {{2, 1, 1}, {-kInf, 0, 0}, {kInf, 4, 4}, {{1, 1, -1}, {0, 1, 1}}, "=>", {1, 1}}},
        // Type 8: x0 + x1 >= 2 on [0, 1]^2 forces both; x2 trades against x0 elsewhere.
        RoundTrip{"ForcingRow",
                  {{1, 1, 1}, {0, 0, 0}, {1, 1, 3}, {{-1, -1, 0}, {1, 0, 1}}, "<>", {-2, 2.5}}},
        // Type 1 by dual fixing: x1 costs and only eases '<' rows from its lower bound.
        RoundTrip{"DualFixed",
                  {{-2, 3, -1}, {0, 1, 0}, {4, 6, 4}, {{1, 1, 1}, {1, 2, -1}}, "<<", {5, 4}}}),
    [](const auto& i) { return std::string(i.param.name); });

// Optimality of a result for a minimisation LP, from the model data: X within rows and
// bounds, RC = c - A'Pi, dual signs, complementarity, and ObjVal.
void expect_optimal(const Lp& p, const Result& r, const std::string& what) {
  const double tol = 1e-7;
  const int n = static_cast<int>(p.c.size());
  double obj = 0;
  std::vector<double> rc = p.c;
  for (int j = 0; j < n; ++j) obj += p.c[j] * r.x[j];
  EXPECT_NEAR(r.obj, obj, tol) << what;
  for (std::size_t i = 0; i < p.rows.size(); ++i) {
    double act = 0;
    for (int j = 0; j < n; ++j) act += p.rows[i][j] * r.x[j], rc[j] -= p.rows[i][j] * r.pi[i];
    const double slack = p.rhs[i] - act;
    if (p.sense[i] != '>') { EXPECT_GE(slack, -tol) << what << " row " << i; }
    if (p.sense[i] != '<') { EXPECT_LE(slack, tol) << what << " row " << i; }
    if (p.sense[i] == '<') { EXPECT_LE(r.pi[i], tol) << what << " dual of row " << i; }
    if (p.sense[i] == '>') { EXPECT_GE(r.pi[i], -tol) << what << " dual of row " << i; }
    EXPECT_NEAR(r.pi[i] * slack, 0, tol) << what << " complementarity of row " << i;
  }
  for (int j = 0; j < n; ++j) {
    EXPECT_GE(r.x[j], p.lb[j] - tol) << what << " x" << j;
    EXPECT_LE(r.x[j], p.ub[j] + tol) << what << " x" << j;
    EXPECT_NEAR(r.rc[j], rc[j], tol) << what << " RC of x" << j;
    if (r.x[j] > p.lb[j] + tol) { EXPECT_LE(rc[j], tol) << what << " RC sign of x" << j; }
    if (r.x[j] < p.ub[j] - tol) { EXPECT_GE(rc[j], -tol) << what << " RC sign of x" << j; }
  }
}

// A free column without cost that its rows leave inside [y, 3 + z] goes with both rows
// under Presolve 2, and postsolve rebuilds it from them. Its value is not unique, so the
// result is held to the optimality conditions and to a basis that needs no iteration.
TEST(DualRoundTripRowDefined, FreeColumnBetweenItsRows) {
  const Lp lp{{0, 1, 1, -1},
              {-kInf, 0, 0, 0},
              {kInf, 1, 1, 5},
              {{-1, 1, 0, 0}, {1, 0, -1, 0}, {0, 1, 0, 1}},
              "<<<",
              {0, 3, 2}};
  {
    Work t(lp, 2);
    ASSERT_EQ(lpprecs_dual_row_removal(t.env, t.w), 0);
    ASSERT_EQ(t.records(), (std::vector<int>{kRecRowDefined}));
  }
  const Result off = solve(lp, 0);
  ASSERT_EQ(off.status, QRX_OPTIMAL);
  for (int presolve : {-1, 2}) {
    const Result on = solve(lp, presolve);
    const std::string what = "Presolve " + std::to_string(presolve);
    ASSERT_EQ(on.status, QRX_OPTIMAL) << what;
    EXPECT_NEAR(on.obj, off.obj, 1e-9) << what;
    expect_optimal(lp, on, what);
    EXPECT_EQ(warm_iterations(lp, on), 0) << what;
  }
}

// An LP whose presolve removes everything: every solve road, the barrier included,
// reports the optimum from postsolve alone.
TEST(LpPresolveRoad, EverythingRemovedSolvesWithEveryMethod) {
  // min x + y s.t. x >= 1, y >= 2.
  const Lp lp{{1, 1}, {0, 0}, {kInf, kInf}, {{1, 0}, {0, 1}}, ">>", {1, 2}};
  for (int method : {-1, 0, 1, 2}) {
    const Result r = solve(lp, -1, method);
    ASSERT_EQ(r.status, QRX_OPTIMAL) << "Method " << method;
    EXPECT_NEAR(r.obj, 3, 1e-9) << "Method " << method;
    expect_near(r.x, {1, 2}, "x");
    expect_near(r.pi, {1, 1}, "pi");
  }
}

// The LP presolve of p alone, under the given Presolve: the presolved model (when one is
// left) holds no NaN, no infinite cost, coefficient or right-hand side, no bound at
// +-infinity on the wrong side, and its objective constant is finite.
void expect_presolved_finite(const Lp& p, int presolve, const std::string& what) {
  Env e;
  QRXmodel* m = make_model(e.env, p);
  QRXsetintparam(QRXgetenv(m), "Presolve", presolve);
  int status = -1;
  ASSERT_EQ(lpprep_presolve_lp(m, nullptr, &status, 0), 0) << what;
  if (m->Presolve) {
    EXPECT_TRUE(std::isfinite(preplog_model_presolve(m)->obj_constant)) << what;
  }
  if (SolverModel* pm = m->Presolved) {
    int n = 0, rows = 0, nz = 0;
    QRXgetintattr(pm, "NumVars", &n);
    QRXgetintattr(pm, "NumConstrs", &rows);
    std::vector<double> c(n), lb(n), ub(n), rhs(rows);
    QRXgetdblattrarray(pm, "Obj", 0, n, c.data());
    QRXgetdblattrarray(pm, "LB", 0, n, lb.data());
    QRXgetdblattrarray(pm, "UB", 0, n, ub.data());
    QRXgetdblattrarray(pm, "RHS", 0, rows, rhs.data());
    for (int j = 0; j < n; ++j) {
      EXPECT_TRUE(std::isfinite(c[j])) << what << " cost " << j;
      EXPECT_FALSE(std::isnan(lb[j]) || std::isnan(ub[j]) || lb[j] >= kInf || ub[j] <= -kInf) << what << " col " << j;
    }
    for (int i = 0; i < rows; ++i) EXPECT_TRUE(std::isfinite(rhs[i])) << what << " rhs " << i;
    QRXgetconstrs(pm, &nz, nullptr, nullptr, nullptr, 0, rows);
    std::vector<int> beg(rows + 1), ind(nz + 1);
    std::vector<double> val(nz + 1);
    QRXgetconstrs(pm, &nz, beg.data(), ind.data(), val.data(), 0, rows);
    for (int k = 0; k < nz; ++k) EXPECT_TRUE(std::isfinite(val[k]) && val[k] != 0) << what << " entry " << k;
  }
  QRXfreemodel(m);
}

// Seeded hostile LPs: tiny and huge coefficients, huge and infinite bounds, free
// columns and rows, empty rows and columns, duplicate rows, crossed bounds. Every
// Presolve setting gives the same status and optimum, the presolved model holds no NaN
// or stray infinity, and the X it returns is feasible.
TEST(LpPresolveRoad, HostileModelsAgree) {
  std::mt19937 rng(20261214);
  std::uniform_real_distribution<double> U(0, 1);
  const double coef_scale[] = {1e-13, 1e-9, 1e-3, 1, 1, 1, 10, 1e4, 1e9};
  int optimal = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const int n = 3 + static_cast<int>(U(rng) * 6), m = 2 + static_cast<int>(U(rng) * 6);
    Lp lp;
    for (int j = 0; j < n; ++j) {
      lp.c.push_back(std::round((U(rng) * 10 - 5)));
      const double kind = U(rng);
      double lo = std::round(U(rng) * 4 - 2), hi = lo + std::round(U(rng) * 6);
      if (kind < 0.15) lo = -kInf, hi = kInf;          // free
      else if (kind < 0.25) hi = kInf;                 // one side infinite
      else if (kind < 0.3) hi = 1e20;                  // huge but finite in the model
      else if (kind < 0.35) hi = lo - 5e-7;            // crossed within FeasibilityTol
      else if (kind < 0.37) hi = lo - 1;               // crossed beyond it
      lp.lb.push_back(lo);
      lp.ub.push_back(hi);
    }
    for (int i = 0; i < m; ++i) {
      std::vector<double> row(n, 0.0);
      if (U(rng) > 0.1)  // else an empty row
        for (int j = 0; j < n; ++j)
          if (U(rng) < 0.5) row[j] = std::round(U(rng) * 8 - 4) * coef_scale[static_cast<int>(U(rng) * 9)];
      const double r = U(rng);
      lp.sense.push_back(r < 0.3 ? '=' : r < 0.65 ? '<' : '>');
      double b = std::round(U(rng) * 10 - 3);
      if (U(rng) < 0.05) b = lp.sense.back() == '>' ? -1e20 : 1e20;  // a free row
      lp.rhs.push_back(b);
      lp.rows.push_back(row);
      if (U(rng) < 0.15) {  // a duplicate, with an equal or a conflicting rhs
        lp.rows.push_back(row);
        lp.sense.push_back(lp.sense.back());
        lp.rhs.push_back(U(rng) < 0.5 ? b : b + 1);
      }
    }
    // Keep every objective bounded: a box on the columns the cost could ride out on.
    for (int j = 0; j < n; ++j) {
      if (lp.lb[j] <= -kInf && lp.c[j] > 0) lp.lb[j] = -50;
      if (lp.ub[j] >= kInf && lp.c[j] < 0) lp.ub[j] = 50;
    }
    const Result off = solve(lp, 0);
    for (int presolve : {-1, 1, 2}) {
      expect_presolved_finite(lp, presolve, "trial " + std::to_string(trial) + " Presolve " + std::to_string(presolve));
      const Result on = solve(lp, presolve);
      const std::string what = "trial " + std::to_string(trial) + " Presolve " + std::to_string(presolve);
      const bool same = on.status == off.status || (on.status == 4 && (off.status == 3 || off.status == 5)) ||
                        (off.status == 4 && (on.status == 3 || on.status == 5));
      EXPECT_TRUE(same) << what << " status " << on.status << " vs " << off.status;
      if (on.status != QRX_OPTIMAL || off.status != QRX_OPTIMAL) continue;
      EXPECT_NEAR(on.obj, off.obj, 1e-6 * (1 + std::fabs(off.obj))) << what;
      for (int j = 0; j < n; ++j) {
        EXPECT_TRUE(std::isfinite(on.x[j])) << what;
        EXPECT_GE(on.x[j], lp.lb[j] - 1e-6 * (1 + std::fabs(lp.lb[j]))) << what << " x" << j;
        EXPECT_LE(on.x[j], lp.ub[j] + 1e-6 * (1 + std::fabs(lp.ub[j]))) << what << " x" << j;
      }
      for (std::size_t i = 0; i < lp.rows.size(); ++i) {
        double act = 0, mag = std::fabs(lp.rhs[i]);
        for (int j = 0; j < n; ++j) {
          act += lp.rows[i][j] * on.x[j];
          mag += std::fabs(lp.rows[i][j] * on.x[j]);
        }
        const double tol = 1e-6 * (1 + mag);
        if (lp.sense[i] != '>') {
          EXPECT_LE(act, lp.rhs[i] + tol) << what << " row " << i;
        }
        if (lp.sense[i] != '<') {
          EXPECT_GE(act, lp.rhs[i] - tol) << what << " row " << i;
        }
      }
    }
    optimal += off.status == QRX_OPTIMAL;
  }
  EXPECT_GT(optimal, 5);  // the generator must give the optimum paths something to check
}

}  // namespace

namespace {

// x0 - 2 x1 = 0 and x1 - x2 = 0 over free columns: x1, the longer column, is kept, x0 =
// 2 x1 and x2 = x1, and x0^2 + x2^2 <= 5 becomes 5 x1^2 <= 5. A finite bound, a nonzero
// right-hand side or a constraint term on a column outside the chain changes nothing.
struct ChainCase {
  const char* name;
  double lb0, rhs1;
  bool applies;
};

class ChainAggregate : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainAggregate, FreeEqualityChain) {
  const ChainCase& t = GetParam();
  Env e;
  QRXmodel* model = make_model(e.env, {{1, 1, 1},
                                       {t.lb0, -kBig, -kBig},
                                       {kBig, kBig, kBig},
                                       {{1, -2, 0}, {0, 1, -1}},
                                       "==",
                                       {0, t.rhs1}});
  int qi[] = {0, 2}, qj[] = {0, 2};
  double qv[] = {1, 1};
  ASSERT_EQ(QRXaddqconstr(model, 0, nullptr, nullptr, 2, qi, qj, qv, '<', 5, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(model), 0);
  SolverEnv* env = QRXgetenv(model);
  PresolveWork* w = nullptr;
  ASSERT_EQ(preputil_build_working_model(model, nullptr, 0, nullptr, &w), 0);
  ASSERT_TRUE(w->compressed_only);
  ASSERT_EQ(w->num_quad_rows, 1);
  EXPECT_EQ(lpprecs_chain_aggregate(w, env), 0);
  if (t.applies) {
    EXPECT_EQ(w->col_len[1], 0);
    EXPECT_EQ(w->col_len[0], -3 - 0);
    EXPECT_EQ(w->col_len[2], -3 - 1);
    EXPECT_LT(w->row_len[0], 0);
    EXPECT_LT(w->row_len[1], 0);
    EXPECT_DOUBLE_EQ(w->obj[1], 4);  // 1 + 2 x 1 + 1 x 1
    ASSERT_EQ(w->qrow_quad_end[0] - w->qrow_quad_begin[0], 1);
    const int b = w->qrow_quad_begin[0];
    EXPECT_EQ(w->qrow_quad_col1[b], 1);
    EXPECT_EQ(w->qrow_quad_col2[b], 1);
    EXPECT_DOUBLE_EQ(w->qrow_quad_val[b], 5);
    EXPECT_DOUBLE_EQ(w->qrow_rhs[0], 5);
    // Postsolve: x1 = 1 gives x0 = 2, x2 = 1.
    std::vector<double> x{0, 1, 0};
    for (const ReductionRecord* r = w->stack_head; r; r = r->next) lppost_apply_primal_record(r, x.data(), 1e-5, kInf);
    EXPECT_DOUBLE_EQ(x[0], 2);
    EXPECT_DOUBLE_EQ(x[2], 1);
  } else {
    EXPECT_EQ(w->col_len[0], 1);
    EXPECT_EQ(w->row_len[0], 2);
    EXPECT_EQ(w->stack_head, nullptr);
  }
  preputil_free_working_model(env, &w);
  QRXfreemodel(model);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChainAggregate,
                         ::testing::Values(ChainCase{"Applies", -kBig, 0, true},
                                           ChainCase{"FiniteBound", -5, 0, false},
                                           ChainCase{"NonzeroRhs", -kBig, 1, false}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
