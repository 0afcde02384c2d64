// Row utilities and shared presolve operations: fixed and tiny terms, binary orderings,
// row removal, affine substitution, unit scaling, limit check and snapshots.
#include <cmath>
#include <random>
#include <vector>

#include "prep_fixture.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/preputil_ops.h"
#include "presolve/preputil_rows.h"
#include "presolve/prepmark.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

using preptest::Dense;
using preptest::PrepTest;
using preptest::WorkOwner;

struct ReduceCase {
  const char* name;
  char sense;
  double upper;  // activity limit; 1e100 none
  std::vector<double> coefs;
  std::vector<double> lb, ub;
  double rhs;
  std::vector<double> expect_coefs;
  double expect_rhs;
};

class ReduceRow : public PrepTest, public ::testing::WithParamInterface<ReduceCase> {};

TEST_P(ReduceRow, Cases) {
  const ReduceCase& c = GetParam();
  int count = static_cast<int>(c.coefs.size());
  std::vector<int> cols(count);
  for (int k = 0; k < count; ++k) cols[k] = k;
  std::vector<double> coefs = c.coefs;
  std::vector<char> types(count, 'B');
  double rhs = c.rhs, lower = -1e100, upper = c.upper;
  ASSERT_EQ(preputil_reduce_row_fixed_terms(env_, 1.0, &count, cols.data(), coefs.data(), c.sense, &rhs, &lower,
                                            &upper, c.lb.data(), c.ub.data(), types.data(), nullptr),
            0);
  coefs.resize(count);
  EXPECT_EQ(coefs, c.expect_coefs);
  EXPECT_EQ(rhs, c.expect_rhs);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReduceRow,
    ::testing::Values(
        // No finite limit on a '<' row: handed to single-row strengthening. Over binaries
        // 2 x0 + 4 x1 + 6 x2 <= 8 only forbids x1 = x2 = 1 (x0 always fits): x1 + x2 <= 1,
        // kept at the scale of the largest coefficient.
        ReduceCase{"LessNoLimit", '<', 1e100, {2, 4, 6}, {0, 0, 0}, {1, 1, 1}, 8, {6, 6}, 6},
        // Equality rows are never divided.
        ReduceCase{"EqualNotDivided", '=', 1e100, {2, 4, 6}, {0, 0, 0}, {1, 1, 1}, 8, {2, 4, 6}, 8},
        ReduceCase{"LessDivided", '<', 12, {2, 4, 6}, {0, 0, 0}, {1, 1, 1}, 8, {1, 2, 3}, 4},
        // A fixed column at [3, 3] with coefficient 2 leaves, rhs falls by 6.
        ReduceCase{"FixedTerm", '=', 1e100, {2, 5}, {3, 0}, {3, 1}, 10, {5}, 4},
        ReduceCase{"TinyTerm", '=', 1e100, {1e-14, 5}, {0, 0}, {1, 1}, 10, {5}, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RowOrder, NonBinariesByRangeThenBinariesByMagnitude) {
  // 5x (integer, 0..2), -3y (binary), 7z (binary), 1w (continuous, unbounded).
  int cols[] = {0, 1, 2, 3};
  double coefs[] = {5, -3, 7, 1};
  const char types[] = {'I', 'B', 'B', 'C'};
  const double lb[] = {0, 0, 0, -1e30}, ub[] = {2, 1, 1, 1e30};
  double scratch[4];
  preputil_sort_row_binaries_by_magnitude(4, cols, coefs, types, lb, ub, scratch, nullptr);
  EXPECT_EQ(std::vector<int>(cols, cols + 4), (std::vector<int>{3, 0, 2, 1}));
  EXPECT_EQ(std::vector<double>(coefs, coefs + 4), (std::vector<double>{1, 5, 7, -3}));
  int tcols[] = {0, 1, 2, 3};
  double tcoefs[] = {5, 2, 7, 4};
  char tags[] = {1, 1, 0, 1};
  preputil_sort_row_binaries_with_tags(4, tcols, tcoefs, tags, types, nullptr);
  // Non-binaries in place (x, w), then tagged y (2) above untagged z (-7 when negated).
  EXPECT_EQ(std::vector<int>(tcols, tcols + 4), (std::vector<int>{0, 3, 1, 2}));
  EXPECT_EQ(tcoefs[3], 7.0);
  EXPECT_EQ(tags[3], 0);
}

TEST_F(PrepTest, ModelRowsOrderedWithFirstBinary) {
  check_blocks_ = false;  // the model keeps blocks on the environment
  QRXmodel* model = nullptr;
  double obj[] = {0, 0, 0, 0}, lb[] = {0, 0, 0, -1e30}, ub[] = {2, 1, 1, 1e30};
  char types[] = {'I', 'B', 'B', 'C'};
  ASSERT_EQ(QRXnewmodel(env_, &model, "m", 4, obj, lb, ub, types, nullptr), 0);
  int r0[] = {0, 1, 2, 3}, r1[] = {0, 3};
  double v0[] = {5, -3, 7, 1}, v1[] = {1, 2};
  ASSERT_EQ(QRXaddconstr(model, 4, r0, v0, '<', 9, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(model, 2, r1, v1, '<', 9, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(model), 0);
  ModelData* d = model->Data;
  EXPECT_EQ(preputil_sort_model_rows_binaries(model, types, nullptr), 0);  // no row-wise copy: nothing
  ASSERT_EQ(misc_build_row_matrix(model), 0);
  WorkTimer timer{};
  ASSERT_EQ(preputil_sort_model_rows_binaries(model, types, &timer), 0);
  EXPECT_EQ(std::vector<int>(d->RowColIndex + d->RowStart[0], d->RowColIndex + d->RowEnd[0]),
            (std::vector<int>{3, 0, 2, 1}));
  EXPECT_EQ(d->RowValue[d->RowStart[0] + 3], -3.0);
  EXPECT_EQ(d->RowAux[0], d->RowStart[0] + 2);
  EXPECT_EQ(d->RowAux[1], d->RowEnd[1]);  // no binary: the row end
  EXPECT_GT(timer.work, 0.0);
  QRXfreemodel(model);
}

// Rows: r0: 3 x0 + 1 x2 <= 10, r1: 4 x0 + 2 x1 <= 7; x1 in r1 only.
class OpsTest : public PrepTest {
 protected:
  void SetUp() override {
    PrepTest::SetUp();
    ASSERT_EQ(preputil_create_working_model(env_, 2, 3, 16, 256, 1, &w), 0);
    for (auto [i, j, v] : std::vector<std::tuple<int, int, double>>{{0, 0, 3}, {0, 2, 1}, {1, 0, 4}, {1, 1, 2}}) {
      ASSERT_EQ(preputil_add_nonzero(env_, w, i, j, nullptr, v), 0);
      dense[{i, j}] = v;
    }
    w->rhs[0] = 10, w->rhs[1] = 7;
    for (int j = 0; j < 3; ++j) w->ub[j] = 4;
    w->is_mip = 1;
    lpprep_recompute_row_activities(w, env_, 0, nullptr);
  }
  void TearDown() override {
    preputil_free_working_model(env_, &w);
    PrepTest::TearDown();
  }
  // The kept activities equal a fresh recomputation.
  void expect_activities() {
    std::vector<double> mx(w->row_max_act, w->row_max_act + w->num_rows);
    std::vector<double> mn(w->row_min_act, w->row_min_act + w->num_rows);
    std::vector<int> ix(w->row_max_inf, w->row_max_inf + w->num_rows);
    lpprep_recompute_row_activities(w, env_, 0, nullptr);
    for (int i = 0; i < w->num_rows; ++i) {
      EXPECT_NEAR(mx[i], w->row_max_act[i], 1e-9 * (1 + std::fabs(mx[i]))) << i;
      EXPECT_NEAR(mn[i], w->row_min_act[i], 1e-9 * (1 + std::fabs(mn[i]))) << i;
      EXPECT_EQ(ix[i], w->row_max_inf[i]);
    }
  }
  PresolveWork* w = nullptr;
  Dense dense;
};

TEST_F(OpsTest, AffineSubstitutionCreatesFillIn) {
  // x1 = 2 x2 + 1: x1 has the entry 2 in r1, where x2 has none, so x2 gets the entry
  // 4 there and the rhs of r1 falls by 2.
  w->obj[1] = 3;
  int elim = 0, fill = 0;
  ASSERT_EQ(preputil_substitute_column_affine(w, env_, nullptr, 2, 1, nullptr, &elim, &fill, 2.0, 1.0), 0);
  EXPECT_EQ(elim, 1);
  EXPECT_EQ(fill, 1);
  EXPECT_EQ(w->rhs[1], 5.0);
  EXPECT_EQ(w->col_len[1], kColSubstituted);
  EXPECT_EQ(w->obj[2], 6.0);
  EXPECT_EQ(w->obj_const, 3.0);
  dense.erase({1, 1});
  dense[{1, 2}] = 4;
  preptest::expect_matrix(w, dense);
  auto* rec = static_cast<RecSubstituted*>(w->stack_head->payload);
  EXPECT_EQ(rec->col, 1);
  EXPECT_EQ(rec->cols[0], 2);
  EXPECT_EQ(rec->coefs[0], 2.0);
  EXPECT_EQ(rec->constant, 1.0);
  expect_activities();
}

TEST_F(OpsTest, SubstitutionThatCancelsDeletesEntry) {
  // x2 = -3 x0: the entry of x0 in r0 becomes 3 + 1 x (-3) = 0 and is deleted.
  ASSERT_EQ(preputil_substitute_column_affine(w, env_, nullptr, 0, 2, nullptr, nullptr, nullptr, -3.0, 0.0), 0);
  EXPECT_EQ(w->row_len[0], 0);
  EXPECT_EQ(w->col_len[0], 1);
  dense.erase({0, 0});
  dense.erase({0, 2});
  preptest::expect_matrix(w, dense);
}

TEST_F(OpsTest, UnitScaling) {
  struct Case {
    int complement;
    double l, u, offset, scale;
  };
  for (const Case& c : {Case{0, 2, 5, 2, 3}, Case{1, 2, 5, 5, -3}}) {
    w->lb[0] = c.l, w->ub[0] = c.u;
    w->obj[0] = 1.0;
    w->obj_const = 0;
    w->rhs[0] = 10;
    for (MatrixNode* n = w->col_head[0]; n; n = n->next_in_col) n->value = n->row == 0 ? 3 : 4;
    lpprep_recompute_row_activities(w, env_, 0, nullptr);
    ASSERT_EQ(preputil_scale_column_unit(env_, w, 0, c.complement, nullptr), 0);
    auto* rec = static_cast<RecAffineColumn*>(w->stack_head->payload);
    EXPECT_EQ(rec->offset, c.offset);
    EXPECT_EQ(rec->scale, c.scale);
    EXPECT_EQ(w->lb[0], 0.0);
    EXPECT_EQ(w->ub[0], 1.0);
    EXPECT_EQ(w->vtype[0], 'B');
    EXPECT_EQ(w->rhs[0], 10 - 3 * c.offset);
    EXPECT_EQ(w->obj_const, c.offset);
    EXPECT_EQ(w->obj[0], c.scale);
    expect_activities();
  }
  // Already on [0, 1]: only the type and the counters.
  ReductionRecord* top = w->stack_head;
  const int scaled = w->unit_scaled_cols;
  w->lb[2] = 0, w->ub[2] = 1;
  ASSERT_EQ(preputil_scale_column_unit(env_, w, 2, 0, nullptr), 0);
  EXPECT_EQ(w->stack_head, top);
  EXPECT_EQ(w->unit_scaled_cols, scaled + 1);
}

TEST_F(OpsTest, RemoveRowAndSnapshots) {
  CounterSnapshot s;
  preputil_snapshot_counters(w, &s);
  EXPECT_EQ(preputil_progress_since_snapshot(w, &s), 0.0);
  preputil_remove_row(w, 1);
  EXPECT_EQ(w->row_len[1], -1);
  EXPECT_EQ(w->col_len[1], 0);
  EXPECT_EQ(w->removed_rows, 1);
  preputil_remove_row(w, 1);  // already removed: nothing
  EXPECT_EQ(w->removed_rows, 1);
  EXPECT_EQ(w->col_len[0], 1);
  // One of two rows removed: score 1/2.
  EXPECT_DOUBLE_EQ(preputil_progress_since_snapshot(w, &s), 0.5);
}

TEST_F(OpsTest, WorkBudgetSetsPassLimit) {
  WorkTimer timer;
  timer_init(&timer, 0);
  w->work_counter = &timer;
  w->work_budget = 100;
  w->pass_limit = 5;
  timer.work = 50;
  EXPECT_EQ(preputil_check_limits(env_, w), 0);
  EXPECT_EQ(w->pass_limit, 5);
  timer.work = 101;
  EXPECT_EQ(preputil_check_limits(env_, w), 0);
  EXPECT_EQ(w->pass_limit, -1);
  w->work_counter = nullptr;
}

TEST_F(OpsTest, SplitDecision) {
  EXPECT_EQ(preputil_split_rows_wanted(env_, w, 0), 0);  // no merged pairs
  w->num_parallel_rows = 1;
  EXPECT_EQ(preputil_split_rows_wanted(env_, w, 0), 0);  // default -1: LP presolve only
  w->is_mip = 0;
  EXPECT_EQ(preputil_split_rows_wanted(env_, w, 0), 1);
  EXPECT_EQ(preputil_split_rows_wanted(env_, w, 1), 0);
}

}  // namespace

namespace {

// Seeded random sequences of added and deleted entries, affine substitutions, unit
// scalings and purges; afterwards the lists, lengths, nnz, right-hand sides and row
// activities agree with a plain matrix kept by the test.
TEST_F(PrepTest, RandomSubstitutionsAndScalingsAgreeWithPlainMatrix) {
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env_);
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed);
    const int m = 12, n = 10;
    WorkOwner o(env_);
    ASSERT_EQ(preputil_create_working_model(env_, m, n, 40, 256, 1, &o.w), 0);
    PresolveWork* w = o.w;
    Dense dense;
    std::vector<double> rhs(m);
    auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); };
    for (int j = 0; j < n; ++j) {
      w->lb[j] = -pick(3);
      w->ub[j] = pick(2) ? inf : 1 + pick(4);
    }
    for (int i = 0; i < m; ++i) rhs[i] = w->rhs[i] = pick(9);
    auto add_entry = [&] {
      const int i = pick(m), j = pick(n);
      if (w->col_len[j] < 0 || dense.count({i, j})) return;
      const double v = pick(7) - 3;
      if (v == 0) return;
      ASSERT_EQ(preputil_add_nonzero(env_, w, i, j, nullptr, v), 0);
      dense[{i, j}] = v;
      prepmark_mark_row(w->marks, i);
      lpprep_recompute_row_activities(w, env_, 1, &i);
    };
    for (int k = 0; k < 30; ++k) add_entry();
    lpprep_recompute_row_activities(w, env_, 0, nullptr);
    for (int step = 0; step < 400; ++step) {
      const int op = pick(10);
      if (op < 3) {
        add_entry();
      } else if (op < 5) {
        // x_k = a x_j + b for two live columns.
        const int j = pick(n), k = pick(n);
        if (j == k || w->col_len[j] < 0 || w->col_len[k] < 0) continue;
        const double a = pick(5) - 2 == 0 ? 1 : pick(5) - 2, b = pick(5) - 2;
        ASSERT_EQ(preputil_substitute_column_affine(w, env_, nullptr, j, k, nullptr, nullptr, nullptr, a, b), 0);
        for (int i = 0; i < m; ++i) {
          auto it = dense.find({i, k});
          if (it == dense.end()) continue;
          const double e = it->second;
          dense.erase(it);
          rhs[i] -= e * b;
          const double v = dense[{i, j}] + e * a;
          if (std::fabs(v) < 1e-10) dense.erase({i, j});
          else dense[{i, j}] = v;
        }
      } else if (op < 7) {
        const int j = pick(n);
        if (w->col_len[j] < 0 || w->ub[j] >= inf) continue;
        const int complement = pick(2);
        const double h = complement ? w->ub[j] : w->lb[j];
        const double s = complement ? w->lb[j] - w->ub[j] : w->ub[j] - w->lb[j];
        ASSERT_EQ(preputil_scale_column_unit(env_, w, j, complement, nullptr), 0);
        for (auto& [key, v] : dense) {
          if (key.second != j) continue;
          rhs[key.first] -= v * h;
          v *= s;
        }
      } else if (op < 9) {
        // Delete a random live entry through the row lists.
        const int i = pick(m);
        MatrixNode* node = w->row_head[i];
        while (node && node->col < 0) node = node->next_in_row;
        if (!node) continue;
        dense.erase({i, node->col});
        prepmark_mark_column_dirty(w->marks, node->col);
        prepmark_mark_row_dirty(w->marks, i);
        preputil_delete_entry(w, node);
        lpprep_recompute_row_activities(w, env_, 1, &i);
      } else {
        // Substitutions delete entries without dirty marks: the full purge cleans all.
        lpprep_purge_deleted_entries(w);
      }
    }
    lpprep_purge_deleted_entries(w);
    preptest::expect_matrix(w, dense);
    for (int i = 0; i < m; ++i) {
      EXPECT_NEAR(w->rhs[i], rhs[i], 1e-9 * (1 + std::fabs(rhs[i]))) << "seed " << seed << " row " << i;
      // Activities from the plain matrix.
      double mx = -rhs[i], mn = -rhs[i];
      int mx_inf = 0, mn_inf = 0;
      for (const auto& [key, v] : dense) {
        if (key.first != i) continue;
        const int j = key.second;
        const double hi = v > 0 ? w->ub[j] : w->lb[j], lo = v > 0 ? w->lb[j] : w->ub[j];
        if (std::fabs(hi) >= inf) ++mx_inf;
        else mx += v * hi;
        if (std::fabs(lo) >= inf) ++mn_inf;
        else mn += v * lo;
      }
      EXPECT_EQ(w->row_max_inf[i], mx_inf) << "seed " << seed << " row " << i;
      EXPECT_EQ(w->row_min_inf[i], mn_inf) << "seed " << seed << " row " << i;
      EXPECT_NEAR(w->row_max_act[i], mx, 1e-9 * (1 + std::fabs(mx))) << "seed " << seed << " row " << i;
      EXPECT_NEAR(w->row_min_act[i], mn, 1e-9 * (1 + std::fabs(mn))) << "seed " << seed << " row " << i;
    }
  }
}

}  // namespace
