// Crush on states built by the pushers: sparse rows (table), the crush map and
// VarPreStat / PreFixVal, MIP starts (partial, indicator forms, computed slacks kept),
// the dual start of a type-5 record, and crush followed by postsolve.
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "prep_fixture.h"
#include "model/model.h"
#include "presolve/lppost.h"
#include "presolve/prepadd.h"
#include "presolve/preplog.h"
#include "runtime/malloc.h"

namespace {

using preptest::PrepTest;

// A state owning the records pushed on a working model of n columns and m rows.
class CrushTest : public PrepTest {
 protected:
  void make(int n, int m = 0) {
    ASSERT_EQ(preputil_create_working_model(env_, m, n, 0, 256, 1, &w_), 0);
    w_->is_mip = 1;
    for (int j = 0; j < n; ++j) w_->ub[j] = 10;
  }
  // Moves the records into a new state with the given maps.
  void seal(std::vector<int> col_map, std::vector<int> row_map = {}, int presolved_cols = -1) {
    st_ = preptest::seal_records(env_, w_, col_map, row_map, presolved_cols);
  }
  void TearDown() override {
    preputil_free_presolve_state(env_, &st_);
    preputil_free_working_model(env_, &w_);
    PrepTest::TearDown();
  }
  PresolveWork* w_ = nullptr;
  PresolveState* st_ = nullptr;
};

struct RowCase {
  const char* name;
  std::function<void(SolverEnv*, PresolveWork*)> push;
  std::vector<int> col_map;
  std::vector<int> cols;
  std::vector<double> coefs;
  int rc;
  double constant;
  std::vector<std::pair<int, double>> expect;
};

class SparseRow : public CrushTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(SparseRow, Crush) {
  const RowCase& c = GetParam();
  make(static_cast<int>(c.col_map.size()));
  if (c.push) c.push(env_, w_);
  seal(c.col_map);
  std::vector<double> dense(c.col_map.size(), kCrushEmpty);
  std::vector<int> oc(8);
  std::vector<double> ov(8);
  int n = -1;
  double k = -1;
  EXPECT_EQ(prepadd_crush_sparse_row(env_, st_, static_cast<int>(c.cols.size()), c.cols.data(), c.coefs.data(), &n,
                                     &k, oc.data(), ov.data(), dense.data()),
            c.rc);
  std::vector<std::pair<int, double>> got;
  for (int i = 0; i < n; ++i) got.emplace_back(oc[i], ov[i]);
  EXPECT_EQ(got, c.expect);
  if (c.rc == 0) {
    EXPECT_EQ(k, c.constant);
  }
  for (double d : dense) EXPECT_EQ(d, kCrushEmpty);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SparseRow,
    ::testing::Values(
        RowCase{"Survivors", nullptr, {1, -1, 0}, {0, 2}, {2, 5}, 0, 0, {{1, 2.0}, {0, 5.0}}},
        RowCase{"NoColumns", nullptr, {0}, {}, {}, 0, 0, {}},
        // 3 x1 + 2 x0 with x1 fixed at 4: constant 12 and one entry.
        RowCase{"FixedColumn",
                [](SolverEnv* e, PresolveWork* w) { ASSERT_EQ(preputil_push_fixed_column(e, w, 1, 4.0), 0); },
                {0, -1}, {1, 0}, {3, 2}, 0, 12, {{0, 2.0}}},
        // 3 x0 with x0 = 1 + 2 x1: constant 3 and 6 on x1.
        RowCase{"Substituted",
                [](SolverEnv* e, PresolveWork* w) {
                  ASSERT_EQ(preputil_push_affine_substitution(e, w, 0, 1, 2.0, 1.0), 0);
                },
                {-3, 0}, {0}, {3}, 0, 3, {{0, 6.0}}},
        // A column forced by a forcing row is inexpressible.
        RowCase{"Forced",
                [](SolverEnv* e, PresolveWork* w) {
                  const int cols[] = {0, 1};
                  const double coefs[] = {1, 1};
                  ASSERT_EQ(preputil_push_forcing_row(e, w, 1, 1, cols, coefs, 5.0), 0);
                },
                {0, -1}, {0, 1}, {1, 1}, 20000, 0, {}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(CrushTest, NoStateIsInexpressible) {
  int n = -1;
  double k = -1;
  EXPECT_EQ(prepadd_crush_sparse_row(env_, nullptr, 0, nullptr, nullptr, &n, &k, nullptr, nullptr, nullptr), 20000);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(k, 0.0);
}

TEST_F(CrushTest, VarPreStatAndPreFixVal) {
  make(4);
  ASSERT_EQ(preputil_push_fixed_column(env_, w_, 0, 2.5), 0);
  const int cols[] = {1, 2};
  const double coefs[] = {1, 1};
  ASSERT_EQ(preputil_push_forcing_row(env_, w_, 1, 1, cols, coefs, 5.0), 0);
  seal({-1, 0, -1, 1});
  check_blocks_ = false;  // the model keeps blocks on the environment
  QRXmodel* model = nullptr;
  ASSERT_EQ(QRXnewmodel(env_, &model, "m", 4, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  model->Presolve = st_;
  st_ = nullptr;  // the model owns it now
  int stat[4];
  ASSERT_EQ(prepadd_var_prestat(model, 0, 4, nullptr, stat), 0);
  EXPECT_EQ(std::vector<int>(stat, stat + 4), (std::vector<int>{-1, 0, -2, 1}));
  const int list[] = {0, 2};
  double fix[2];
  ASSERT_EQ(prepadd_pre_fix_val(model, 0, 2, list, fix), 0);
  EXPECT_EQ(fix[0], 2.5);
  EXPECT_EQ(fix[1], 1e101);
  // The same through the attribute interface.
  int viaattr[4];
  ASSERT_EQ(QRXgetintattrarray(model, "VarPreStat", 0, 4, viaattr), 0);
  EXPECT_EQ(std::vector<int>(viaattr, viaattr + 4), (std::vector<int>{-1, 0, -2, 1}));
  double fixattr[1];
  ASSERT_EQ(QRXgetdblattrarray(model, "PreFixVal", 0, 1, fixattr), 0);
  EXPECT_EQ(fixattr[0], 2.5);
  QRXfreemodel(model);
  int none;
  QRXmodel* bare = nullptr;
  ASSERT_EQ(QRXnewmodel(env_, &bare, "b", 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(prepadd_var_prestat(bare, 0, 1, nullptr, &none), 10005);
  EXPECT_EQ(QRXgetintattrarray(bare, "VarPreStat", 0, 1, &none), 10005);
  QRXfreemodel(bare);
}

// A partial start stays 1e101 where not given and is marked incomplete.
TEST_F(CrushTest, PartialMipStart) {
  make(3);
  ASSERT_EQ(preputil_push_affine_column(env_, w_, 2, 1.0, 2.0), 0);  // x2 = 1 + 2 x2'
  seal({0, 1, 2});
  const double x[] = {1, 1e101, 5};
  double out[3];
  int incomplete = -1;
  ASSERT_EQ(prepadd_crush_primal(env_, st_, nullptr, nullptr, x, out, &incomplete, nullptr), 0);
  EXPECT_EQ(incomplete, 1);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 1e101);
  EXPECT_EQ(out[2], 2.0);
  const double whole[] = {1, 0, 3};
  ASSERT_EQ(prepadd_crush_primal(env_, st_, nullptr, nullptr, whole, out, &incomplete, nullptr), 0);
  EXPECT_EQ(incomplete, 0);
  EXPECT_EQ(out[2], 1.0);
}

// Full crush: the indicator of each split form (the SOS1 form's indicator is 1 when the
// column is 0) and the computed inequality slack survive the closing fill.
TEST_F(CrushTest, FullMipStartKeepsComputedValues) {
  make(2, 1);
  ASSERT_EQ(preputil_add_nonzero(env_, w_, 0, 0, nullptr, 1.0), 0);
  ASSERT_EQ(preputil_add_nonzero(env_, w_, 0, 1, nullptr, 2.0), 0);
  w_->rhs[0] = 9;
  ASSERT_EQ(preputil_push_ineq_slack(env_, w_, 2, 0), 0);
  ASSERT_EQ(preputil_push_semicont_split(env_, w_, 0, 3, 1), 0);
  ASSERT_EQ(preputil_push_semicont_split(env_, w_, 1, 4, 2), 0);
  seal({0, 1}, {0}, 5);
  st_->n_semicont = 2;
  st_->n_ineq_slacks = 1;
  struct Case {
    double x0, x1, ind0, ind1;
  };
  for (const Case& c : {Case{0, 3, 1, 1}, Case{4, 0, 0, 0}}) {
    const double x[] = {c.x0, c.x1};
    double out[5];
    int incomplete = -1;
    ASSERT_EQ(prepadd_crush_primal(env_, st_, nullptr, nullptr, x, out, &incomplete, nullptr), 0);
    EXPECT_EQ(incomplete, 0);
    EXPECT_EQ(out[2], 9 - c.x0 - 2 * c.x1);
    EXPECT_EQ(out[3], c.ind0);
    EXPECT_EQ(out[4], c.ind1);
  }
}

TEST_F(CrushTest, DualStartOfDualHandover) {
  make(1, 3);
  ASSERT_EQ(preputil_push_record_5(env_, w_, 0, 2, 4.0), 0);
  seal({0}, {0, 1, -1});
  const double y[] = {1, 2, 3};
  double out[2] = {0, 0};
  ASSERT_EQ(prepadd_crush_dual_start(env_, st_, y, out), 0);
  EXPECT_EQ(out[0], 1 + 3 * 4.0);  // the inverse of y[other] = y[row] / factor
  EXPECT_EQ(out[1], 2.0);
}

// A point kept by the reductions crushes into the presolved space and postsolves back.
TEST_F(CrushTest, CrushThenPostsolveRoundTrip) {
  make(4);
  ASSERT_EQ(preputil_push_fixed_column(env_, w_, 3, 2.0), 0);
  ASSERT_EQ(preputil_push_affine_substitution(env_, w_, 1, 0, -1.0, 4.0), 0);  // x1 = 4 - x0
  ASSERT_EQ(preputil_push_affine_column(env_, w_, 2, 1.0, 3.0), 0);            // x2 = 1 + 3 x2'
  seal({0, -3, 1, -1});
  const double x[] = {1.5, 2.5, 7, 2};
  double px[2];
  ASSERT_EQ(prepadd_crush_primal_start(env_, st_, x, px), 0);
  double mip[2];
  int incomplete = 0;
  ASSERT_EQ(prepadd_crush_primal(env_, st_, nullptr, nullptr, x, mip, &incomplete, nullptr), 0);
  EXPECT_EQ(mip[1], 2.0);  // (7 - 1) / 3
  std::vector<double> back(4, 0.0);
  lppost_uncrush_primal_full(env_, st_, mip, back.data());
  EXPECT_EQ(back, (std::vector<double>{1.5, 2.5, 7, 2}));
  EXPECT_EQ(px[0], 1.5);
}

}  // namespace

namespace {
// Objective crush: merged columns (x0 = 2 x2, x1 = 3 x3, recorded in dual mode) move
// their costs onto their targets, which a sparse row does not do; the objective's crush
// map is kept for later crushes; a split parallel column stays inexpressible.
TEST_F(CrushTest, ObjectiveThroughMergedColumns) {
  make(6, 1);
  w_->is_mip = 0;
  ASSERT_EQ(preputil_push_merged_columns(env_, w_, 0, 0, 2, 1, 3, 2.0, 3.0, 1.0, 1.0), 0);
  ASSERT_EQ(preputil_push_parallel_columns(env_, w_, 4, 5, 0, 0, 0, 10, 10, 1.0), 0);
  seal({-1, -1, 0, 1, 2, -1}, {-1});
  std::vector<double> dense(6, kCrushEmpty);
  int oc[5], n = -1;
  double ov[5], k = -1;
  const int cols[] = {0, 1, 3};
  const double coefs[] = {1, 1, 5};
  ASSERT_EQ(prepadd_crush_objective(env_, st_, 3, cols, coefs, &n, &k, oc, ov, dense.data()), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(k, 0.0);
  // x0 moves 2 onto x2 (presolved 0), x1 moves 3 onto x3 (presolved 1): 8 x3 + 2 x2,
  // in the order the columns joined the row.
  EXPECT_EQ(oc[0], 1);
  EXPECT_EQ(ov[0], 8.0);
  EXPECT_EQ(oc[1], 0);
  EXPECT_EQ(ov[1], 2.0);
  for (double d : dense) EXPECT_EQ(d, kCrushEmpty);
  ASSERT_NE(st_->obj_crush_map, nullptr);
  EXPECT_EQ(st_->obj_crush_map[4], -2);
  EXPECT_EQ(prepadd_crush_sparse_row(env_, st_, 3, cols, coefs, &n, &k, oc, ov, dense.data()), 20000);
  const int split[] = {4};
  EXPECT_EQ(prepadd_crush_objective(env_, st_, 1, split, coefs, &n, &k, oc, ov, dense.data()), 20000);
  EXPECT_EQ(n, 0);
  // The inverse map: presolved column to working column.
  ASSERT_EQ(prepadd_build_inverse_column_map(env_, st_, 4), 0);
  EXPECT_EQ(std::vector<int>(st_->inv_col_map, st_->inv_col_map + 4), (std::vector<int>{2, 3, 4, -1}));
  EXPECT_EQ(st_->crush_map[5], -2);
}

// The objective's map built first must not stand in for the constraint map: the start
// crush still sees the affine record (x0 = 1 + 2 x0'), so 5 crushes to 2.
TEST_F(CrushTest, ObjectiveMapFirstKeepsStartCrush) {
  make(1);
  ASSERT_EQ(preputil_push_affine_column(env_, w_, 0, 1.0, 2.0), 0);
  seal({0});
  std::vector<double> dense(1, kCrushEmpty);
  const int cols[] = {0};
  const double coefs[] = {1};
  int oc[1], n = -1, incomplete = -1;
  double ov[1], k = -1;
  ASSERT_EQ(prepadd_crush_objective(env_, st_, 1, cols, coefs, &n, &k, oc, ov, dense.data()), 0);
  const double x[] = {5.0};
  double out[1] = {-1};
  ASSERT_EQ(prepadd_crush_primal(env_, st_, nullptr, nullptr, x, out, &incomplete, nullptr), 0);
  EXPECT_EQ(out[0], 2.0);
  EXPECT_EQ(incomplete, 0);
}
}  // namespace

namespace {
// Seeded random stacks of fixings, affine substitutions and affine column maps: for a
// presolved point p, x = postsolve(p) crushes back to p, and the crushed objective and
// row give at p what the original ones give at x.
class CrushRandom : public CrushTest, public ::testing::WithParamInterface<int> {};

TEST_P(CrushRandom, RoundTripAndObjective) {
  std::mt19937 gen(static_cast<unsigned>(GetParam()));
  const int n = 8;
  make(n);
  std::vector<int> alive(n, 1);
  auto pick = [&](int avoid) {
    std::vector<int> c;
    for (int j = 0; j < n; ++j)
      if (alive[j] && j != avoid) c.push_back(j);
    return c.empty() ? -1 : c[std::uniform_int_distribution<int>(0, static_cast<int>(c.size()) - 1)(gen)];
  };
  const double factors[] = {-2, -1, 0.5, 2, 3};
  auto factor = [&] { return factors[std::uniform_int_distribution<int>(0, 4)(gen)]; };
  auto small = [&] { return static_cast<double>(std::uniform_int_distribution<int>(-3, 3)(gen)); };
  for (int step = 0; step < 6; ++step) {
    const int j = pick(-1);
    if (j < 0) break;
    switch (std::uniform_int_distribution<int>(0, 2)(gen)) {
      case 0:
        ASSERT_EQ(preputil_push_fixed_column(env_, w_, j, small()), 0);
        alive[j] = 0;
        break;
      case 1: {
        const int k = pick(j);
        if (k < 0) break;
        ASSERT_EQ(preputil_push_affine_substitution(env_, w_, j, k, factor(), small()), 0);
        alive[j] = 0;
        break;
      }
      default:
        ASSERT_EQ(preputil_push_affine_column(env_, w_, j, small(), factor()), 0);
        break;
    }
  }
  std::vector<int> map(n);
  int kept = 0;
  for (int j = 0; j < n; ++j) map[j] = alive[j] ? kept++ : -1;
  seal(map);
  std::vector<double> p(static_cast<std::size_t>(kept) + 1), x(n, 0.0), c(n);
  for (double& v : p) v = small();
  for (double& v : c) v = small();
  lppost_uncrush_primal_full(env_, st_, p.data(), x.data());

  std::vector<double> q(static_cast<std::size_t>(kept) + 1, -99);
  int incomplete = -1;
  ASSERT_EQ(prepadd_crush_primal(env_, st_, nullptr, nullptr, x.data(), q.data(), &incomplete, nullptr), 0);
  EXPECT_EQ(incomplete, 0);
  for (int k = 0; k < kept; ++k) EXPECT_NEAR(q[k], p[k], 1e-9) << "presolved column " << k;

  std::vector<int> cols(n);
  for (int j = 0; j < n; ++j) cols[j] = j;
  double original = 0.0;
  for (int j = 0; j < n; ++j) original += c[j] * x[j];
  std::vector<double> dense(n, kCrushEmpty), oval(n);
  std::vector<int> ocol(n);
  for (auto crush : {prepadd_crush_objective, prepadd_crush_sparse_row}) {
    int cnt = -1;
    double constant = 0.0;
    ASSERT_EQ(crush(env_, st_, n, cols.data(), c.data(), &cnt, &constant, ocol.data(), oval.data(), dense.data()), 0);
    double crushed = constant;
    for (int k = 0; k < cnt; ++k) crushed += oval[k] * p[ocol[k]];
    EXPECT_NEAR(crushed, original, 1e-9);
    for (double d : dense) EXPECT_EQ(d, kCrushEmpty);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, CrushRandom, ::testing::Range(1, 41));
}  // namespace
