// Node propagation: single bound changes and the trail, linear rows with their early
// stop, SOS windows, quadratic rows (worked by hand), conflict analysis by resolution
// and the worker's conflict pool; the pool's purge and rebinding; conflict rows and
// global bounds checked against every point of seeded small MIPs; optima through
// QRXoptimize with propagation and conflicts on and off.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "feasible.h"
#include "mip/boundstr.h"
#include "mip/consset.h"
#include "mip/context.h"
#include "mip/node.h"
#include "mip_fixture.h"
#include "runtime/intstack.h"
#include "runtime/misc_limits.h"

namespace {

// A model built through the public interface and its propagation rows; a scope over
// a box of its own.
class PropTest : public MipTest {
 protected:
  void TearDown() override {
    boundstr_rows_free(menv(), &pr_);
    boundstr_trail_free(menv(), &trail_);
    intstack_free(menv(), &rows_);
    MipTest::TearDown();
  }
  void make(const std::vector<double>& lb, const std::vector<double>& ub, const std::string& types) {
    const int n = static_cast<int>(lb.size());
    ASSERT_EQ(QRXnewmodel(env_, &model_, "p", n, nullptr, const_cast<double*>(lb.data()),
                          const_cast<double*>(ub.data()), const_cast<char*>(types.c_str()), nullptr),
              0);
  }
  void row(const std::vector<int>& ind, const std::vector<double>& val, char sense, double rhs) {
    ASSERT_EQ(QRXaddconstr(model_, static_cast<int>(ind.size()), const_cast<int*>(ind.data()),
                           const_cast<double*>(val.data()), sense, rhs, nullptr),
              0);
  }
  void finish(bool with_trail = false) {
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    const ModelData* d = model()->Data;
    ASSERT_EQ(boundstr_rows_build(menv(), d, nullptr, nullptr, &pr_), 0);
    lb_.assign(d->Lb, d->Lb + d->NumVars);
    ub_.assign(d->Ub, d->Ub + d->NumVars);
    ASSERT_EQ(intstack_create(menv(), -d->NumConstrs, d->NumConstrs + d->NumSOS, &rows_, nullptr), 0);
    if (with_trail) {
      ASSERT_EQ(boundstr_trail_create(menv(), nullptr, d->NumVars, 1000, &trail_), 0);
    }
    scope_ = PropScope{};
    scope_.env = menv();
    scope_.pr = pr_;
    scope_.trail = trail_;
    scope_.lb = lb_.data();
    scope_.ub = ub_.data();
    scope_.rows = rows_;
    scope_.int_tol = 1e-5;
    scope_.inf_bound = 1e30;
  }
  NodePropRows* pr_ = nullptr;
  PropagationTrail* trail_ = nullptr;
  IntStack* rows_ = nullptr;
  std::vector<double> lb_, ub_;
  PropScope scope_{};
};

// ---- Single changes ----

struct CrossCase {
  double value;     // new upper bound of a column with lower bound 1
  int infeasible;
  double lb, ub;    // the box afterwards
};
class ChangeCross : public PropTest, public ::testing::WithParamInterface<CrossCase> {};

TEST_P(ChangeCross, CrossingWithinTheMarginMeetsAboveItEmpties) {
  const CrossCase& c = GetParam();
  make({1.0}, {5.0}, "C");
  row({0}, {1.0}, '<', 5.0);
  finish(true);
  int infeasible = -1;
  ASSERT_EQ(boundstr_change_bound(&scope_, 0, '<', c.value, 1.0, 0, kPropFollow, &infeasible), 0);
  EXPECT_EQ(infeasible, c.infeasible);
  EXPECT_DOUBLE_EQ(lb_[0], c.lb);
  EXPECT_DOUBLE_EQ(ub_[0], c.ub);
  // An emptied box stores the reason and records nothing; a kept one is recorded.
  EXPECT_EQ(trail_->conflict_reason, c.infeasible ? 0 : -1);
  EXPECT_EQ(trail_->count, c.infeasible ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Margins, ChangeCross,
                         ::testing::Values(CrossCase{1.0 - 5e-5, 0, 1.0, 1.0}, CrossCase{1.0 - 2e-4, 1, 1.0, 1.0 - 2e-4}));

TEST_F(PropTest, ModeZeroRecordsButQueuesNothingAndNoReasonIsNeverRecorded) {
  make({0, 0}, {10, 10}, "CC");
  row({0, 1}, {1.0, 1.0}, '<', 10.0);
  finish(true);
  int inf = 0;
  ASSERT_EQ(boundstr_change_bound(&scope_, 0, '>', 3.0, 1.0, 0, kPropRecordOnly, &inf), 0);
  EXPECT_EQ(lb_[0], 3.0);
  EXPECT_EQ(trail_->count, 1);
  EXPECT_EQ(intstack_count(rows_), 0);
  ASSERT_EQ(boundstr_change_bound(&scope_, 0, '>', 4.0, 1.0, 0, kPropFollow, &inf), 0);
  EXPECT_EQ(intstack_count(rows_), 1);  // a raised lower bound of a + entry queues the row
  ASSERT_EQ(boundstr_change_bound(&scope_, 1, '<', 2.0, 1.0, -1, kPropFollow, &inf), 0);
  EXPECT_EQ(trail_->count, 2);
  // A change within 1e-10 of the bound changes nothing.
  ASSERT_EQ(boundstr_change_bound(&scope_, 1, '<', 2.0 - 1e-11, 1.0, 0, kPropFollow, &inf), 0);
  EXPECT_EQ(ub_[1], 2.0);
  EXPECT_EQ(trail_->count, 2);
}

// ---- Linear rows ----

TEST_F(PropTest, SlackFixesOnlyTheBinariesItCannotHold) {
  // 0.5 b0 + 0.2 b1 + 0.1 b2 + x <= 1 with x in [0.7, 1]: slack 0.3.
  make({0, 0, 0, 0.7}, {1, 1, 1, 1}, "BBBC");
  row({0, 1, 2, 3}, {0.5, 0.2, 0.1, 1.0}, '<', 1.0);
  finish();
  const std::int64_t b = pr_->start[0];
  EXPECT_EQ(pr_->general[0], 1);
  EXPECT_EQ(pr_->ind[b], 3);  // the continuous entry first
  int inf = 0, changed = 0;
  ASSERT_EQ(boundstr_propagate_linear_row(&scope_, 4, pr_->general[0], pr_->ind + b, pr_->val + b, 1.0, 1.0, 0, &inf,
                                          &changed),
            0);
  EXPECT_EQ(inf, 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(ub_[0], 0.0);
  EXPECT_EQ(ub_[1], 1.0);
  EXPECT_EQ(ub_[2], 1.0);
}

TEST_F(PropTest, RowsWithHugeSlackOrInfiniteActivityChangeNothingAndIntegersRound) {
  make({0, 0, -1e30}, {10, 10, 5}, "ICC");
  row({0, 1}, {2.0, 1.0}, '<', 7.0);     // 2 x0 + x1 <= 7: x0 <= 3.5 -> 3 (integer), x1 <= 7
  row({0, 2}, {1.0, 1.0}, '<', 1.0);     // x2 unbounded below: no minimum activity
  row({0, 1}, {1.0, 1.0}, '<', 2e12);    // slack 2e12
  finish();
  for (int i = 0; i < 3; ++i) intstack_push(rows_, i);
  int inf = 0;
  ASSERT_EQ(boundstr_propagate(&scope_, &inf), 0);
  EXPECT_EQ(inf, 0);
  EXPECT_EQ(ub_[0], 3.0);
  EXPECT_EQ(ub_[1], 7.0);
  EXPECT_EQ(lb_[2], -1e30);
}

// ---- Kept row activities ----

// A scope over a box whose row activities are kept; fresh() sums a side anew.
class ActivityTest : public PropTest {
 protected:
  void TearDown() override {
    boundstr_activity_free(menv(), &act_);
    PropTest::TearDown();
  }
  void keep() {
    ASSERT_EQ(boundstr_activity_create(menv(), nullptr, pr_, &act_), 0);
    std::copy(lb_.begin(), lb_.end(), act_->lb);
    std::copy(ub_.begin(), ub_.end(), act_->ub);
    boundstr_activity_refresh(act_);
    scope_.lb = act_->lb;
    scope_.ub = act_->ub;
    scope_.act = act_;
    scope_.rows = nullptr;
  }
  RowActivitySide fresh(int i, int side) const {
    RowActivity copy = *act_;
    std::vector<RowActivitySide> sides(act_->side, act_->side + 2 * static_cast<std::size_t>(pr_->m));
    copy.side = sides.data();
    boundstr_activity_refresh_row(&copy, i);
    return sides[2 * static_cast<std::size_t>(i) + side];
  }
  // Sets a bound of column j (loosening too) through the propagation's own change.
  void set(int j, char sense, double w) {
    int inf = 0;
    ASSERT_EQ(boundstr_change_bound(&scope_, j, sense, w, 1.0, -1, kPropForce, &inf), 0);
  }
  // The kept side agrees with a fresh sum: infinite counts exactly, sums within the margin.
  void expect_agrees(int i, int side, const char* what) {
    const RowActivitySide& k = act_->side[2 * static_cast<std::size_t>(i) + side];
    const RowActivitySide f = fresh(i, side);
    const int len = static_cast<int>(pr_->start[i + 1] - pr_->start[i]);
    EXPECT_EQ(k.inf, f.inf) << what;
    EXPECT_EQ(k.loose, f.loose) << what;
    EXPECT_LE(std::fabs(k.sum - f.sum), boundstr_activity_margin(k, len, 0.0, k.sum)) << what;
    if (k.loose == 0 && k.drift == 0) {
      EXPECT_EQ(k.sum, f.sum) << what;
    }
  }
  RowActivity* act_ = nullptr;
};

struct ActivityMove {
  int col;
  char sense;
  double value;
  int inf_min, inf_max;   // infinite terms of row 0's minimum and maximum afterwards
  double min, max;        // row 0's finite sums afterwards (NAN: not checked)
};
struct ActivityCase {
  const char* name;
  std::vector<double> lb, ub, coef;
  std::vector<ActivityMove> moves;
};
void PrintTo(const ActivityCase& c, std::ostream* os) { *os << c.name; }
class ActivityMoves : public ActivityTest, public ::testing::WithParamInterface<ActivityCase> {};

TEST_P(ActivityMoves, KeptSidesFollowEveryMove) {
  const ActivityCase& c = GetParam();
  make(c.lb, c.ub, std::string(c.lb.size(), 'C'));
  std::vector<int> ind(c.lb.size());
  for (std::size_t j = 0; j < ind.size(); ++j) ind[j] = static_cast<int>(j);
  row(ind, c.coef, '=', 1.0);
  finish();
  keep();
  expect_agrees(0, 0, "start");
  expect_agrees(0, 1, "start");
  for (std::size_t k = 0; k < c.moves.size(); ++k) {
    const ActivityMove& mv = c.moves[k];
    set(mv.col, mv.sense, mv.value);
    const std::string what = std::string(c.name) + " move " + std::to_string(k);
    const RowActivitySide& lo = act_->side[0];
    const RowActivitySide& hi = act_->side[1];
    EXPECT_EQ(lo.inf, mv.inf_min) << what;
    EXPECT_EQ(hi.inf, mv.inf_max) << what;
    if (!std::isnan(mv.min)) {
      EXPECT_EQ(lo.sum, mv.min) << what;
    }
    if (!std::isnan(mv.max)) {
      EXPECT_EQ(hi.sum, mv.max) << what;
    }
    expect_agrees(0, 0, what.c_str());
    expect_agrees(0, 1, what.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActivityMoves,
    ::testing::Values(
        // 2 x0 - 3 x1 + x2 with x2 unbounded above: the maximum counts it infinite
        // until it gets a bound, and again when the bound is dropped.
        ActivityCase{"infinite upper bound",
                     {0, 0, 0},
                     {4, 5, 1e30},
                     {2, -3, 1},
                     {{2, '<', 7, 0, 0, -15, 8 + 7},
                      {0, '>', 1, 0, 0, -13, 15},
                      {2, '<', 1e30, 0, 1, -13, 8},
                      {1, '>', -1e30, 0, 2, -13, 8},
                      {1, '>', 2, 0, 1, -13, 2},
                      {2, '<', 3, 0, 0, -13, 5}}},
        // Terms crossing between infinite and finite bounds on both sides, and an
        // upper bound just below the lower one that the change clamps onto it.
        ActivityCase{"crossing infinity counts",
                     {-1e30, -1e30},
                     {1e30, 2},
                     {1, -1},
                     {{0, '>', -4, 0, 2, -6, NAN},
                      {1, '>', 1, 0, 1, -6, NAN},
                      {0, '>', -1e30, 1, 1, -2, NAN},
                      {0, '<', 3, 1, 0, -2, 2},
                      {1, '<', 1 - 5e-5, 1, 0, -1, 2},
                      {1, '<', 1.5, 1, 0, -1.5, 2}}},
        // Fractional coefficients: the sums drift, the margin covers them.
        ActivityCase{"fractional terms",
                     {0, 0, 0},
                     {1, 1, 1},
                     {0.1, 0.7, -0.3},
                     {{0, '>', 1, 0, 0, NAN, NAN},
                      {2, '<', 0.5, 0, 0, NAN, NAN},
                      {1, '<', 0.25, 0, 0, NAN, NAN},
                      {0, '>', 0, 0, 0, NAN, NAN},
                      {2, '<', 1, 0, 0, NAN, NAN}}},
        // A huge term enters and leaves: the drift it leaves makes the side be summed
        // afresh when read (tested below), and the counts stay right.
        ActivityCase{"huge term",
                     {0, 0},
                     {1, 1},
                     {1, 3},
                     {{0, '<', 1e25, 0, 0, 0, 1e25 + 3}, {0, '<', 1, 0, 0, 0, NAN}}}),
    [](const ::testing::TestParamInfo<ActivityCase>& i) {
      std::string s = i.param.name;
      std::replace(s.begin(), s.end(), ' ', '_');
      return s;
    });

TEST_F(ActivityTest, ManyMovesThenARefreshStayWithinTheMarginAndExactOnIntegers) {
  // Row 0 fractional, row 1 integral, 40 columns each.
  const int n = 40;
  std::vector<double> lb(n, -5.0), ub(n, 5.0);
  make(lb, ub, std::string(n, 'C'));
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coef(-3.0, 3.0);
  std::vector<int> ind(n);
  std::vector<double> frac(n), whole(n);
  for (int j = 0; j < n; ++j) {
    ind[j] = j;
    frac[j] = coef(rng);
    whole[j] = std::round(coef(rng)) + (j % 2 ? 1 : -1);
  }
  row(ind, frac, '=', 0.0);
  row(ind, whole, '=', 0.0);
  finish();
  keep();
  std::uniform_int_distribution<int> col(0, n - 1), whole_bound(-5, 5);
  std::uniform_real_distribution<double> frac_bound(-5.0, 5.0);
  for (int step = 0; step < 20000; ++step) {
    const int j = col(rng);
    const bool integral = step % 3 != 0;
    const double v = integral ? whole_bound(rng) : frac_bound(rng);
    // A fresh upper or lower bound that keeps the box non-empty.
    if (step % 2) set(j, '<', std::max(v, act_->lb[j]));
    else set(j, '>', std::min(v, act_->ub[j]));
    if (step % 997 == 0) {
      expect_agrees(0, 0, "fractional row");
      expect_agrees(0, 1, "fractional row");
    }
  }
  expect_agrees(0, 0, "fractional row at the end");
  expect_agrees(1, 1, "mixed row at the end");
  EXPECT_GT(act_->side[0].drift, 0.0);
  boundstr_activity_refresh(act_);
  // A fresh sum's drift is its own rounding bound only.
  EXPECT_LE(act_->side[0].drift, 2 * (n + 2) * 0x1p-53 * act_->side[0].abs);
  // Integer bounds back on every column: the integral row is exact again.
  for (int j = 0; j < n; ++j) {
    set(j, '>', -2);
    set(j, '<', 3);
  }
  boundstr_activity_refresh(act_);
  for (int j = 0; j < n; ++j) set(j, '<', j % 4);
  EXPECT_EQ(act_->side[2].drift, 0.0);
  EXPECT_EQ(act_->side[3].drift, 0.0);
  EXPECT_EQ(act_->side[2].sum, fresh(1, 0).sum);
  EXPECT_EQ(act_->side[3].sum, fresh(1, 1).sum);
}

// Whatever the row and the box, a row the kept activity calls quiet is one the
// summing propagation leaves untouched, finds non-empty, and charges the same work.
TEST_F(ActivityTest, QuietRowsAreExactlyThoseTheSummingPropagationLeavesAlone) {
  const int n = 12;
  std::mt19937 rng(11);
  std::vector<double> lb(n), ub(n);
  std::string types;
  for (int j = 0; j < n; ++j) {
    types += "BIC"[j % 3];
    lb[j] = j % 3 == 0 ? 0 : (j == 5 ? -1e30 : -4);
    ub[j] = j % 3 == 0 ? 1 : (j == 8 ? 1e30 : 6);
  }
  make(lb, ub, types);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 10; ++i) {
    std::vector<int> ind;
    std::vector<double> val;
    for (int j = 0; j < n; ++j)
      if (unit(rng) < 0.6) {
        ind.push_back(j);
        val.push_back(i % 2 ? std::round(8 * unit(rng)) - 4 : 6 * unit(rng) - 3);
      }
    row(ind, val, i % 3 == 0 ? '=' : '<', std::round(10 * unit(rng)) - 3);
  }
  finish();
  keep();
  int quiet = 0, loud = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    // Restart from the model's box now and then; else move a few bounds.
    if (trial % 50 == 0) {
      for (int j = 0; j < n; ++j) {
        set(j, '>', lb[j]);
        set(j, '<', ub[j]);
      }
    }
    for (int moves = 0; moves < 2; ++moves) {
      const int j = static_cast<int>(unit(rng) * n);
      const double l = act_->lb[j], u = act_->ub[j];
      if (!(u > l)) continue;
      const double lo = std::max(l, -6.0), hi = std::min(u, 8.0);
      double v = lo + (hi - lo) * unit(rng);
      if (types[static_cast<std::size_t>(j)] != 'C') v = std::round(v);
      if (unit(rng) < 0.5) set(j, '<', std::max(v, l));
      else set(j, '>', std::min(v, u));
    }
    for (int r = -pr_->m; r < pr_->m; ++r) {
      const int i = r >= 0 ? r : r + pr_->m;
      if (r < 0 && pr_->sense[i] != '=') continue;
      const double s = r >= 0 ? 1.0 : -1.0;
      double work_quiet = 0, work_sum = 0;
      scope_.work = &work_quiet;
      const int q = boundstr_row_quiet(&scope_, i, s);
      // The summing propagation on a copy of the box.
      std::vector<double> l2(act_->lb, act_->lb + n), u2(act_->ub, act_->ub + n);
      PropScope p2 = scope_;
      p2.act = nullptr;
      p2.lb = l2.data();
      p2.ub = u2.data();
      p2.work = &work_sum;
      int inf = 0, changed = 0;
      const std::int64_t b = pr_->start[i];
      ASSERT_EQ(boundstr_propagate_linear_row(&p2, static_cast<int>(pr_->start[i + 1] - b), pr_->general[i],
                                              pr_->ind + b, pr_->val + b, pr_->rhs[i], s, i, &inf, &changed),
                0);
      scope_.work = nullptr;
      if (q) {
        ++quiet;
        EXPECT_EQ(inf, 0) << "row " << i << " trial " << trial;
        EXPECT_EQ(changed, 0) << "row " << i << " trial " << trial;
        EXPECT_EQ(work_quiet, work_sum) << "row " << i << " trial " << trial;
      } else {
        ++loud;
        EXPECT_EQ(work_quiet, 0.0);
      }
    }
  }
  // Both kinds were met, and most rows were told quiet.
  EXPECT_GT(loud, 100);
  EXPECT_GT(quiet, loud);
}

// A model row read from an exact kept activity propagates as the summing propagation
// does: the same bounds to the bit, the same emptiness and the same work, on integer
// rows (where the kept sums are exact) and fractional ones (where they are summed).
TEST_F(ActivityTest, ModelRowsPropagateAsSummedWhenTheirKeptActivityIsExact) {
  const int n = 10;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> lb(n), ub(n);
  std::string types;
  for (int j = 0; j < n; ++j) {
    types += "BIC"[j % 3];
    lb[j] = j % 3 == 0 ? 0 : -3;
    ub[j] = j % 3 == 0 ? 1 : 5;
  }
  make(lb, ub, types);
  for (int i = 0; i < 8; ++i) {
    std::vector<int> ind;
    std::vector<double> val;
    for (int j = 0; j < n; ++j)
      if (unit(rng) < 0.7) {
        ind.push_back(j);
        val.push_back(i % 4 == 3 ? 4 * unit(rng) - 2 : std::round(8 * unit(rng)) - 4);
      }
    row(ind, val, i % 3 == 0 ? '=' : '<', std::round(12 * unit(rng)) - 2);
  }
  finish();
  keep();
  int exact = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    if (trial % 40 == 0)
      for (int j = 0; j < n; ++j) {
        set(j, '>', lb[j]);
        set(j, '<', ub[j]);
      }
    // Integer bounds keep the integer rows' sums exact; the fractional rows are summed.
    const int j = static_cast<int>(unit(rng) * n);
    const double l = act_->lb[j], u = act_->ub[j];
    if (u > l) {
      const double v = std::round(l + (u - l) * unit(rng));
      if (unit(rng) < 0.5) set(j, '<', v);
      else set(j, '>', v);
    }
    for (int r = -pr_->m; r < pr_->m; ++r) {
      const int i = r >= 0 ? r : r + pr_->m;
      if (r < 0 && pr_->sense[i] != '=') continue;
      const double s = r >= 0 ? 1.0 : -1.0;
      if (boundstr_activity_exact(act_->side[2 * static_cast<std::size_t>(i) + (s > 0 ? 0 : 1)])) ++exact;
      // The kept way on a deep copy of the activities, the summing way on a plain box.
      RowActivity copy = *act_;
      std::vector<double> l1(act_->lb, act_->lb + n), u1(act_->ub, act_->ub + n);
      std::vector<RowActivitySide> sides(act_->side, act_->side + 2 * static_cast<std::size_t>(pr_->m));
      copy.lb = l1.data();
      copy.ub = u1.data();
      copy.side = sides.data();
      std::vector<double> l2(act_->lb, act_->lb + n), u2(act_->ub, act_->ub + n);
      double w1 = 0, w2 = 0;
      PropScope p1 = scope_, p2 = scope_;
      p1.act = &copy;
      p1.lb = copy.lb;
      p1.ub = copy.ub;
      p1.work = &w1;
      p2.act = nullptr;
      p2.lb = l2.data();
      p2.ub = u2.data();
      p2.work = &w2;
      int inf1 = 0, inf2 = 0;
      const std::int64_t b = pr_->start[i];
      ASSERT_EQ(boundstr_propagate_model_row(&p1, i, s, &inf1), 0);
      ASSERT_EQ(boundstr_propagate_linear_row(&p2, static_cast<int>(pr_->start[i + 1] - b), pr_->general[i],
                                              pr_->ind + b, pr_->val + b, pr_->rhs[i], s, i, &inf2, nullptr),
                0);
      EXPECT_EQ(inf1, inf2) << "row " << i << " trial " << trial;
      EXPECT_EQ(w1, w2) << "row " << i << " trial " << trial;
      for (int k = 0; k < n; ++k) {
        EXPECT_EQ(std::memcmp(&l1[static_cast<std::size_t>(k)], &l2[static_cast<std::size_t>(k)], sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&u1[static_cast<std::size_t>(k)], &u2[static_cast<std::size_t>(k)], sizeof(double)), 0);
      }
    }
  }
  EXPECT_GT(exact, 3000);  // the kept way was taken often
}

// Conflict rows followed over the box: each kept side agrees with a fresh sum, and a
// row called quiet is one the summing propagation leaves untouched, finds non-empty
// and charges the same work for. Rows appended by a flush are summed when first read;
// a flush that deletes rows renumbers them, and every side is summed anew.
TEST_F(ActivityTest, ConflictRowsFollowTheBoxAndAreQuietOnlyWhenSummingChangesNothing) {
  const int n = 9;
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> lb(n), ub(n);
  std::string types;
  for (int j = 0; j < n; ++j) {
    types += j < 3 ? (j == 0 ? 'C' : 'I') : 'B';
    lb[j] = j < 3 ? -2 : 0;
    ub[j] = j < 3 ? (j == 0 ? 1e30 : 4) : 1;
  }
  make(lb, ub, types);
  row({0, 1}, {1.0, 1.0}, '<', 100.0);
  finish();
  ConflictStore* cs = nullptr;
  ASSERT_EQ(consset_create(menv(), &cs, n, 1), 0);
  auto pool = std::make_unique<ConflictPool>();
  pool->store = cs;
  const auto add_rows = [&](int count) {
    for (int r = 0; r < count; ++r) {
      std::vector<int> ind;
      std::vector<double> val;
      for (int j = 0; j < n; ++j)
        if (unit(rng) < 0.6) {
          ind.push_back(j);
          val.push_back((2 * unit(rng) - 1) / 3);
        }
      ASSERT_EQ(consset_add_row(menv(), cs, static_cast<int>(ind.size()), ind.data(), val.data(), 0, nullptr,
                                unit(rng) - 0.2),
                0);
    }
    ASSERT_EQ(consset_flush(menv(), cs, nullptr), 0);
  };
  add_rows(12);
  keep();
  scope_.pool = pool.get();
  ASSERT_EQ(boundstr_activity_track_conflicts(menv(), act_, cs), 0);
  ASSERT_EQ(act_->conf_rows, 12);
  int quiet = 0, loud = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    if (trial == 500) {
      add_rows(3);  // appended: the followed rows keep their sides
      const std::vector<unsigned char> before(act_->conf_ok, act_->conf_ok + act_->conf_rows);
      ASSERT_EQ(boundstr_activity_track_conflicts(menv(), act_, cs), 0);
      ASSERT_EQ(act_->conf_rows, 15);
      EXPECT_TRUE(std::equal(before.begin(), before.end(), act_->conf_ok));
      EXPECT_EQ(act_->conf_ok[12] + act_->conf_ok[13] + act_->conf_ok[14], 0);
    }
    if (trial == 1000) {
      ASSERT_EQ(consset_delete_row(menv(), cs, 4), 0);  // renumbered: all summed anew
      ASSERT_EQ(consset_flush(menv(), cs, nullptr), 0);
      ASSERT_EQ(boundstr_activity_track_conflicts(menv(), act_, cs), 0);
      ASSERT_EQ(act_->conf_rows, 14);
      EXPECT_EQ(std::count(act_->conf_ok, act_->conf_ok + 14, 1), 0);
    }
    if (trial % 60 == 0)
      for (int j = 0; j < n; ++j) {
        set(j, '>', lb[j]);
        set(j, '<', ub[j]);
      }
    for (int moves = 0; moves < 2; ++moves) {
      const int j = static_cast<int>(unit(rng) * n);
      const double l = act_->lb[j], u = std::min(act_->ub[j], 6.0);
      if (!(u > l)) continue;
      double v = l + (u - l) * unit(rng);
      if (types[static_cast<std::size_t>(j)] != 'C') v = std::round(v);
      if (unit(rng) < 0.5) set(j, '<', v);
      else set(j, '>', v);
    }
    for (int c = 0; c < consset_row_count(cs); ++c) {
      double rhs = 0;
      int len = 0, tag = 0;
      const int* ind = nullptr;
      const double* val = nullptr;
      consset_get_row(cs, c, &rhs, &len, &ind, &val, &tag);
      double work_quiet = 0, work_sum = 0;
      scope_.work = &work_quiet;
      const int q = boundstr_conflict_row_quiet(&scope_, c, len, ind, val, rhs);
      scope_.work = nullptr;
      ASSERT_EQ(act_->conf_ok[c], 1);
      // The kept side against a fresh sum of the row over the box.
      RowActivitySide fresh{};
      for (int k = 0; k < len; ++k) {
        const double bound = val[k] > 0 ? act_->lb[ind[k]] : act_->ub[ind[k]];
        if (std::fabs(bound) >= kRowInfiniteBound) ++fresh.inf;
        else fresh.sum += val[k] * bound;
      }
      const RowActivitySide& kept = act_->conf_side[c];
      EXPECT_EQ(kept.inf, fresh.inf);
      if (fresh.inf == 0) {
        EXPECT_LE(std::fabs(kept.sum - fresh.sum), boundstr_activity_margin(kept, len, 0, kept.sum));
      }
      std::vector<double> l2(act_->lb, act_->lb + n), u2(act_->ub, act_->ub + n);
      PropScope p2 = scope_;
      p2.act = nullptr;
      p2.pool = nullptr;
      p2.lb = l2.data();
      p2.ub = u2.data();
      p2.work = &work_sum;
      int inf = 0, changed = 0;
      ASSERT_EQ(boundstr_propagate_linear_row(&p2, len, -1, ind, val, rhs, 1.0, pr_->m + c, &inf, &changed), 0);
      if (q) {
        ++quiet;
        EXPECT_EQ(inf, 0) << "row " << c << " trial " << trial;
        EXPECT_EQ(changed, 0) << "row " << c << " trial " << trial;
        EXPECT_EQ(work_quiet, work_sum) << "row " << c << " trial " << trial;
      } else {
        ++loud;
        EXPECT_EQ(work_quiet, 0.0);
      }
    }
  }
  EXPECT_GT(loud, 100);
  EXPECT_GT(quiet, 100);
  boundstr_activity_free(menv(), &act_);
  consset_free(menv(), &cs);
}

TEST_F(ActivityTest, ADriftedSideIsSummedAfreshWhenRead) {
  make({0, 0}, {1, 1}, "CC");
  row({0, 1}, {1.0, 3.0}, '<', 10.0);
  finish();
  keep();
  set(0, '>', -1e25);
  set(0, '>', 0);
  EXPECT_GT(act_->side[0].drift, 1e6);
  double work = 0;
  scope_.work = &work;
  EXPECT_EQ(boundstr_row_quiet(&scope_, 0, 1.0), 1);  // slack 10 moves nothing
  EXPECT_EQ(act_->side[0].drift, 0.0);
  EXPECT_EQ(act_->side[0].sum, 0.0);
  EXPECT_EQ(work, 3.0 * 2 + 8);  // the sum, then one entry before the early stop
}

// Probing on a kept box over a base box: each side's change propagates through the
// kept activities exactly as through a box summed anew (the same bounds to the bit,
// the same emptiness, the same work), and setting the changed columns back to the base
// (which itself tightens now and then) leaves every side agreeing with a fresh sum.
TEST_F(ActivityTest, ProbesOnAKeptBoxPropagateAsSummedAndSetBackToTheBase) {
  const int n = 14;
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> lb(n), ub(n);
  std::string types;
  for (int j = 0; j < n; ++j) {
    types += "BBIC"[j % 4];
    lb[j] = types[static_cast<std::size_t>(j)] == 'B' ? 0 : -2;
    ub[j] = types[static_cast<std::size_t>(j)] == 'B' ? 1 : 6;
  }
  make(lb, ub, types);
  for (int i = 0; i < 12; ++i) {
    std::vector<int> ind;
    std::vector<double> val;
    for (int j = 0; j < n; ++j)
      if (unit(rng) < 0.45) {
        ind.push_back(j);
        val.push_back(i % 3 == 2 ? 4 * unit(rng) - 2 : std::round(6 * unit(rng)) - 3);
      }
    if (ind.empty()) continue;
    row(ind, val, i % 4 == 0 ? '=' : '<', std::round(8 * unit(rng)) - 1);
  }
  finish();
  keep();
  const int m = pr_->m;
  std::vector<double> blb(lb), bub(ub);
  std::vector<int> mark(n, 0), list(n, 0), mark2(n, 0), list2(n, 0);
  ChangedColumns reg{mark.data(), list.data(), 0};
  IntStack* kept_rows = nullptr;
  IntStack* plain_rows = nullptr;
  ASSERT_EQ(intstack_create(menv(), -m, m, &kept_rows, nullptr), 0);
  ASSERT_EQ(intstack_create(menv(), -m, m, &plain_rows, nullptr), 0);
  int emptied = 0, moved = 0;
  for (int probe = 0; probe < 400; ++probe) {
    const int j = static_cast<int>(unit(rng) * n);
    if (!(bub[static_cast<std::size_t>(j)] > blb[static_cast<std::size_t>(j)])) continue;
    const double split = std::floor(blb[static_cast<std::size_t>(j)] +
                                     (bub[static_cast<std::size_t>(j)] - blb[static_cast<std::size_t>(j)]) * unit(rng));
    const char sense = probe % 2 ? '<' : '>';
    const double v = sense == '<' ? split : split + 1;
    // The kept way on the kept box, the summing way on a copy of the base box.
    std::vector<double> l2(blb), u2(bub);
    double w1 = 0, w2 = 0;
    PropScope p1 = scope_, p2 = scope_;
    p1.rows = kept_rows;
    p1.changed = &reg;
    p1.work = &w1;
    p2.act = nullptr;
    p2.lb = l2.data();
    p2.ub = u2.data();
    p2.rows = plain_rows;
    std::fill(mark2.begin(), mark2.end(), 0);
    ChangedColumns reg2{mark2.data(), list2.data(), 0};
    p2.changed = &reg2;
    p2.work = &w2;
    int inf1 = 0, inf2 = 0;
    ASSERT_EQ(boundstr_change_bound(&p1, j, sense, v, 1.0, -1, kPropFollow, &inf1), 0);
    ASSERT_EQ(boundstr_change_bound(&p2, j, sense, v, 1.0, -1, kPropFollow, &inf2), 0);
    if (!inf1) {
      ASSERT_EQ(boundstr_propagate(&p1, &inf1), 0);
    }
    if (!inf2) {
      ASSERT_EQ(boundstr_propagate(&p2, &inf2), 0);
    }
    intstack_clear(kept_rows, nullptr);
    intstack_clear(plain_rows, nullptr);
    EXPECT_EQ(inf1, inf2) << "probe " << probe;
    EXPECT_EQ(w1, w2) << "probe " << probe;
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(std::memcmp(&act_->lb[k], &l2[static_cast<std::size_t>(k)], sizeof(double)), 0) << probe;
      EXPECT_EQ(std::memcmp(&act_->ub[k], &u2[static_cast<std::size_t>(k)], sizeof(double)), 0) << probe;
    }
    emptied += inf1;
    moved += reg.count;
    // Now and then the probe's own bound holds at the base as well.
    if (!inf1 && probe % 7 == 0) {
      double& l = blb[static_cast<std::size_t>(j)];
      double& u = bub[static_cast<std::size_t>(j)];
      if (sense == '<') u = std::min(u, std::max(v, l));
      else l = std::max(l, std::min(v, u));
    }
    for (int k = 0; k < reg.count; ++k) {
      const int c = reg.list[k];
      boundstr_activity_set(act_, c, blb[static_cast<std::size_t>(c)], bub[static_cast<std::size_t>(c)]);
      reg.mark[c] = 0;
    }
    boundstr_activity_set(act_, j, blb[static_cast<std::size_t>(j)], bub[static_cast<std::size_t>(j)]);
    reg.count = 0;
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(act_->lb[k], blb[static_cast<std::size_t>(k)]);
      EXPECT_EQ(act_->ub[k], bub[static_cast<std::size_t>(k)]);
    }
    for (int i = 0; i < m; ++i) {
      expect_agrees(i, 0, "set back");
      if (pr_->sense[i] == '=') expect_agrees(i, 1, "set back");
    }
  }
  intstack_free(menv(), &kept_rows);
  intstack_free(menv(), &plain_rows);
  EXPECT_GT(emptied, 10);  // both ways met empty boxes
  EXPECT_GT(moved, 400);   // and probes that moved many columns
}

// ---- SOS ----

struct SosCase {
  int type;
  std::vector<int> forced;   // positions with lower bound 1
  int infeasible;
  std::vector<int> zero;     // positions fixed to 0 afterwards
};
class SosWindow : public PropTest, public ::testing::WithParamInterface<SosCase> {};

TEST_P(SosWindow, ForcedMembersLeaveTheirWindow) {
  const SosCase& c = GetParam();
  make(std::vector<double>(7, 0.0), std::vector<double>(7, 4.0), "CCCCCCC");
  int beg = 0, ind[7] = {0, 1, 2, 3, 4, 5, 6}, type = c.type;
  double w[7] = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(QRXaddsos(model_, 1, 7, &type, &beg, ind, w), 0);
  finish();
  for (const int q : c.forced) lb_[static_cast<std::size_t>(q)] = 1.0;
  int inf = 0;
  boundstr_propagate_sos(&scope_, 0, &inf);
  EXPECT_EQ(inf, c.infeasible);
  if (c.infeasible) return;
  for (int q = 0; q < 7; ++q) {
    const bool z = std::find(c.zero.begin(), c.zero.end(), q) != c.zero.end();
    EXPECT_EQ(ub_[static_cast<std::size_t>(q)], z ? 0.0 : 4.0) << q;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SosWindow,
                         ::testing::Values(SosCase{2, {3, 5}, 1, {}}, SosCase{2, {3, 4}, 0, {0, 1, 2, 5, 6}},
                                           SosCase{2, {3}, 0, {0, 1, 5, 6}}, SosCase{1, {1, 4}, 1, {}},
                                           SosCase{1, {2}, 0, {0, 1, 3, 4, 5, 6}}));

// ---- Quadratic rows ----

struct QuadCase {
  const char* name;
  std::vector<int> qi, qj;
  std::vector<double> qv;
  double rhs;
  std::vector<double> lb, ub;
  const char* types;
  bool bilinear;                   // the term-by-term routine
  std::vector<int> cols;           // expected change list
  std::vector<double> lo, hi;
};
class QuadRow : public ::testing::TestWithParam<QuadCase> {};

TEST_P(QuadRow, BoundsWorkedByHand) {
  const QuadCase& c = GetParam();
  const int n = static_cast<int>(c.lb.size());
  QuadRowView v{0, nullptr, nullptr, static_cast<int>(c.qi.size()), c.qi.data(), c.qj.data(), c.qv.data(), c.rhs, '<'};
  std::vector<int> ilist(2 * n);
  std::vector<double> arr(6 * n);
  QuadScratch sc{ilist.data(), arr.data(), arr.data() + n, arr.data() + 2 * n, arr.data() + 3 * n};
  QuadChanges ch{0, ilist.data() + n, arr.data() + 4 * n, arr.data() + 5 * n};
  int inf = 0, red = 0;
  if (c.bilinear)
    boundstr_bilinear_row_bounds(c.lb.data(), c.ub.data(), c.types, v, 1e30, 1e-6, 1.0, &inf, &red, &ch, nullptr);
  else
    boundstr_quadratic_row_bounds(c.lb.data(), c.ub.data(), c.types, v, 1e30, 1e-6, 1.0, &sc, &inf, &red, &ch, nullptr);
  EXPECT_EQ(inf, 0);
  EXPECT_EQ(red, 0);
  ASSERT_EQ(ch.count, static_cast<int>(c.cols.size()));
  for (int k = 0; k < ch.count; ++k) {
    EXPECT_EQ(ch.cols[k], c.cols[static_cast<std::size_t>(k)]);
    EXPECT_NEAR(ch.lower[k], c.lo[static_cast<std::size_t>(k)], 1e-9);
    EXPECT_NEAR(ch.upper[k], c.hi[static_cast<std::size_t>(k)], 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(
    HandWorked, QuadRow,
    ::testing::Values(
        // x^2 - 4 <= 0 on [-10, 10]: [-2, 2], also for an integer column.
        QuadCase{"square", {0}, {0}, {1.0}, 4.0, {-10}, {10}, "C", false, {0}, {-2}, {2}},
        QuadCase{"square_int", {0}, {0}, {1.0}, 4.0, {-10}, {10}, "I", false, {0}, {-2}, {2}},
        // -x^2 + 1 <= 0 on [0, 5]: x <= -1 or x >= 1, so x >= 1.
        QuadCase{"concave", {0}, {0}, {-1.0}, -1.0, {0}, {5}, "C", false, {0}, {1}, {5}},
        // 2 x y <= 2 with x in [1, 4], y in [0, 3], term by term: y <= 1.
        QuadCase{"product", {0}, {1}, {2.0}, 2.0, {1, 0}, {4, 3}, "CC", true, {1}, {0}, {1}},
        // The same row aggregated per column gives the same bound.
        QuadCase{"product_agg", {0}, {1}, {2.0}, 2.0, {1, 0}, {4, 3}, "CC", false, {1}, {0}, {1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuadSolver, LinearWithARangeThroughZeroAndTinySquaresGiveNoBound) {
  double lb[1] = {-5}, ub[1] = {5};
  int cols[1];
  double lo[1], hi[1];
  QuadChanges ch{0, cols, lo, hi};
  int inf = 0;
  boundstr_quadratic_variable_bounds(nullptr, lb, ub, 0, &inf, &ch, 1e30, 1e-6, 0.0, -1.0, 1.0, 1e-7);
  EXPECT_EQ(ch.count, 0);
  // 1e-14 x^2 + x - 2 <= 0 is linear: x <= 2.
  boundstr_quadratic_variable_bounds(nullptr, lb, ub, 0, &inf, &ch, 1e30, 1e-6, 1e-14, 1.0, 1.0, -2.0);
  ASSERT_EQ(ch.count, 1);
  EXPECT_NEAR(hi[0], 2.0, 1e-12);
  int tr[2] = {-1, -1};
  boundstr_track_infinite_terms(tr, 3, 1);
  EXPECT_EQ(tr[0], 1);
  EXPECT_EQ(tr[1], 3);
  boundstr_track_infinite_terms(tr, 3, -1);
  EXPECT_EQ(tr[0], 3);
  boundstr_track_infinite_terms(tr, 4, 5);
  EXPECT_EQ(tr[0], -2);
}


// ---- Conflict analysis and the worker's pool ----

// A model with a MIP state (its root processed), a worker and a node of that state.
class ConflictTest : public PropTest {
 protected:
  void TearDown() override {
    if (node_) node_release(menv(), &node_);
    context_free(menv(), &w_);
    tree_free_mip_state(menv(), &s_);
    PropTest::TearDown();
  }
  void setup_state() {
    ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "Heuristics", 0.0), 0);
    finish(true);
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
    ASSERT_EQ(context_create(s_, 0, &w_, nullptr), 0);
    ASSERT_EQ(node_create_child(s_, nullptr, &node_), 0);
    scope_.worker = w_;
    scope_.node = node_;
  }
  int pool_rows() const { return w_->conflicts && w_->conflicts->store ? consset_row_count(w_->conflicts->store) : 0; }
  MipState* s_ = nullptr;
  WorkerContext* w_ = nullptr;
  MipNode* node_ = nullptr;
};

// x >= 5 b derived from s (5 b - x) <= 0 with b = 1; x + z - 10 c <= 4 with c = 0 then
// fails. Resolution with multiplier 1/s gives z - 10 c + 5 b <= 4; at s = 1e-5 the
// ratio 1e5 stops the walk and nothing is stored.
class Resolution : public ConflictTest, public ::testing::WithParamInterface<double> {};

TEST_P(Resolution, RatioDecidesWhetherTheRowIsLearned) {
  const double s = GetParam();
  make({0, 0, 0, 0}, {10, 10, 1, 1}, "CCBB");  // x, z, b, c
  row({2, 0}, {5 * s, -s}, '<', 0.0);
  row({0, 1, 3}, {1, 1, -10}, '<', 4.0);
  setup_state();
  lb_[2] = 1.0;  // branched: b = 1, c = 0
  ub_[3] = 0.0;
  intstack_push(rows_, 0);
  int inf = 0;
  ASSERT_EQ(boundstr_propagate(&scope_, &inf), 0);
  ASSERT_EQ(inf, 1);
  EXPECT_EQ(lb_[0], 5.0);
  if (s < 1e-3) {
    EXPECT_EQ(pool_rows(), 0);
    return;
  }
  ASSERT_EQ(pool_rows(), 1);
  double rhs = 0;
  int len = 0, tag = 0;
  const int* ind = nullptr;
  const double* val = nullptr;
  consset_get_row(w_->conflicts->store, 0, &rhs, &len, &ind, &val, &tag);
  ASSERT_EQ(len, 3);
  const double norm = std::sqrt(1.0 + 100.0 + 25.0);
  const int want_ind[3] = {1, 3, 2};  // z, then the binaries by magnitude
  const double want_val[3] = {1 / norm, -10 / norm, 5 / norm};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(ind[k], want_ind[k]);
    EXPECT_NEAR(val[k], want_val[k], 1e-12);
  }
  EXPECT_NEAR(rhs, 4 / norm, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Ratios, Resolution, ::testing::Values(1.0, 1e-5));

// 2 (b + a + y + z) <= 4.5 with b = a = 1 leaves y, z <= 0.25 (the rows are read as
// continuous), against y + z >= 1. Resolving z takes the first row rounded over the
// binaries: with b and a complemented the scaled right-hand side 0.25 rounds to
// b + a + y + z <= 2, and the learned row is b + a <= 1; half of the row unrounded
// would give b + a <= 1.25. The failing row alone (-y - z <= -1) has no fraction and
// enters unchanged.
TEST_F(ConflictTest, IntegerReasonsEnterRounded) {
  make({0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB");  // b, a, y, z
  row({0, 1, 2, 3}, {2, 2, 2, 2}, '<', 4.5);
  row({2, 3}, {1, 1}, '>', 1.0);
  setup_state();
  lb_[0] = lb_[1] = 1.0;
  intstack_push(rows_, 0);
  int inf = 0;
  ASSERT_EQ(boundstr_propagate(&scope_, &inf), 0);
  ASSERT_EQ(inf, 1);
  ASSERT_EQ(pool_rows(), 1);
  double rhs = 0;
  int len = 0, tag = 0;
  const int* ind = nullptr;
  const double* val = nullptr;
  consset_get_row(w_->conflicts->store, 0, &rhs, &len, &ind, &val, &tag);
  ASSERT_EQ(len, 2);
  const double unit = 1 / std::sqrt(2.0);
  EXPECT_EQ(std::min(ind[0], ind[1]), 0);
  EXPECT_EQ(std::max(ind[0], ind[1]), 1);
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(val[k], unit, 1e-12);
  EXPECT_NEAR(rhs, unit, 1e-12);
}

// The same conflict over 59 further columns: 60 entries, stored only while that is at
// most n/10 + 10.
class LongConflict : public ConflictTest, public ::testing::WithParamInterface<int> {};

TEST_P(LongConflict, RowsLongerThanATenthOfTheColumnsAreNotStored) {
  const int n = GetParam();
  std::vector<double> lb(static_cast<std::size_t>(n), 0.0), ub(static_cast<std::size_t>(n), 10.0);
  std::string types(static_cast<std::size_t>(n), 'C');
  ub[1] = 1;
  types[1] = 'B';  // x = 0, b = 1, y = 2 .. 60, the rest unused
  make(lb, ub, types);
  row({1, 0}, {5, -1}, '<', 0.0);
  std::vector<int> ind{0};
  for (int k = 2; k <= 60; ++k) ind.push_back(k);
  row(ind, std::vector<double>(ind.size(), 1.0), '<', 4.0);
  setup_state();
  lb_[1] = 1.0;
  intstack_push(rows_, 0);
  int inf = 0;
  ASSERT_EQ(boundstr_propagate(&scope_, &inf), 0);
  ASSERT_EQ(inf, 1);
  EXPECT_EQ(pool_rows(), n / 10 + 10 >= 60 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Columns, LongConflict, ::testing::Values(400, 600));

TEST_F(ConflictTest, SmallRowsNeverEnterAndTheFullPoolIsHalved) {
  make({0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB");
  row({0, 1, 2, 3}, {1, 1, 1, 1}, '<', 3.0);
  setup_state();
  std::vector<double> coef{0.001, -0.001, 0.0005, 0};
  int added = -1, inf = -1;
  ASSERT_EQ(context_analyze_conflict(w_, node_, coef.data(), 0, nullptr, 1, &added, &inf, 1.0, 1.0, nullptr), 0);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(inf, 0);
  EXPECT_EQ(pool_rows(), 0);
  // Loose rows (x0 + x1 <= 2) change no global bound; 1000 fill the pool.
  coef = {1, 1, 0, 0};
  for (int k = 0; k < kConflictPoolRows; ++k) {
    node_->seq = k;
    ASSERT_EQ(context_analyze_conflict(w_, node_, coef.data(), 0, nullptr, 1, &added, &inf, 2.0, 1.0, nullptr), 0);
    ASSERT_EQ(added, 1);
  }
  EXPECT_EQ(pool_rows(), kConflictPoolRows);
  node_->seq = kConflictPoolRows;
  ASSERT_EQ(context_analyze_conflict(w_, node_, coef.data(), 0, nullptr, 1, &added, &inf, 2.0, 1.0, nullptr), 0);
  EXPECT_EQ(pool_rows(), kConflictPoolRows / 2 + 1);
  // The newest half stayed, in order, the new row last.
  EXPECT_EQ(w_->conflicts->stamps[0], kConflictPoolRows / 2);
  EXPECT_EQ(w_->conflicts->stamps[kConflictPoolRows / 2], kConflictPoolRows);
  const double* glb = tree_local_lower_bounds(s_);
  const double* gub = tree_local_upper_bounds(s_);
  for (int j = 0; j < 4; ++j) EXPECT_TRUE(glb[j] == 0 && gub[j] == 1) << j;
}

TEST_F(ConflictTest, AWorkerMovingToAnotherStateStartsEmpty) {
  make({0, 0, 0}, {1, 1, 1}, "BBB");
  row({0, 1, 2}, {1, 1, 1}, '<', 2.0);
  setup_state();
  std::vector<double> coef{1, 1, 0};
  int added = 0;
  ASSERT_EQ(context_analyze_conflict(w_, node_, coef.data(), 0, nullptr, 1, &added, nullptr, 2.0, 1.0, nullptr), 0);
  ASSERT_EQ(pool_rows(), 1);
  MipState* other = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &other, nullptr), 0);
  MipNode* on = nullptr;
  ASSERT_EQ(node_create_child(other, nullptr, &on), 0);
  ASSERT_EQ(context_analyze_conflict(w_, on, coef.data(), 0, nullptr, 1, &added, nullptr, 2.0, 1.0, nullptr), 0);
  EXPECT_EQ(w_->conflicts->owner, other);
  EXPECT_EQ(pool_rows(), 1);
  node_release(menv(), &on);
  context_free_conflicts(menv(), &w_->conflicts);
  tree_free_mip_state(menv(), &other);
}

// ---- Node probing ----

struct ProbeRow {
  std::vector<int> ind;
  std::vector<double> val;
  char sense;
  double rhs;
};
struct NodeProbeCase {
  const char* name;
  std::vector<double> lb, ub;
  const char* types;
  std::vector<ProbeRow> rows;
  std::vector<double> x;      // relaxation point; its fractional columns are probed
  int result, added;
  std::vector<double> nlb, nub;  // node bounds afterwards
};

class NodeProbe : public ConflictTest, public ::testing::WithParamInterface<NodeProbeCase> {};

TEST_P(NodeProbe, BoundsOfEveryPossibleSide) {
  const NodeProbeCase& c = GetParam();
  make(c.lb, c.ub, c.types);
  for (const ProbeRow& r : c.rows) row(r.ind, r.val, r.sense, r.rhs);
  for (const char* name : {"QUOR_PAR_ROOTPROBE", "Cuts"}) ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), name, 0), 0);
  setup_state();
  ASSERT_EQ(node_setup_bounds(node_, nullptr), 0);
  node_->data->keeps_bounds = 1;  // as node solve has it
  ASSERT_EQ(node_create_result(node_), 0);
  const int n = static_cast<int>(c.x.size());
  std::vector<double> point(c.x);
  point.resize(static_cast<std::size_t>(4 * n + 8), 0.0);
  std::vector<int> frac;
  for (int j = 0; j < n; ++j)
    if (c.types[j] != 'C' && std::fabs(c.x[static_cast<std::size_t>(j)] - std::round(c.x[static_cast<std::size_t>(j)])) > 1e-6)
      frac.push_back(j);
  NodeLpResult* res = node_->result;
  res->solution = point.data();
  res->cand = frac.data();
  res->frac_count = static_cast<int>(frac.size());
  res->lp_status = kNodeLpOptimal;
  // Through the worker, whose scratch the second probing takes over from the first:
  // it finds the node's new bounds already there and adds nothing.
  int result = -1, added = -1;
  int rc = boundstr_probe_node(&node_, w_, 0, &result, &added, nullptr);
  int again = -1, added_again = -1;
  if (rc == 0) rc = boundstr_probe_node(&node_, w_, 0, &again, &added_again, nullptr);
  res = node_->result;
  res->solution = nullptr;
  res->cand = nullptr;
  res->frac_count = 0;
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(added, c.added);
  EXPECT_EQ(again, c.result == 2 ? 2 : 0);
  EXPECT_EQ(added_again, 0);
  const double* lb = node_lower_bounds(node_);
  const double* ub = node_upper_bounds(node_);
  for (int j = 0; j < n; ++j) {
    EXPECT_EQ(lb[j], c.nlb[static_cast<std::size_t>(j)]) << j;
    EXPECT_EQ(ub[j], c.nub[static_cast<std::size_t>(j)]) << j;
  }
}

// one_side: b = 1 forces a <= 0 (a + b <= 1) and a >= 1 (b - a <= 0), so only b = 0
// stays and forces y >= 1 (b + y >= 1); a at 0.6 then gains nothing. both_sides: b = 1
// fails as before, b = 0 forces c >= 1 and c <= 0. merged: b at 0.5 with z <= 2 + 8b,
// z + 5b <= 10 and z >= b: z in [0, 2] or [1, 5], so z <= 5 at the node, which no row
// alone shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, NodeProbe,
    ::testing::Values(
        NodeProbeCase{"one_side", {0, 0, 0}, {1, 1, 5}, "BBC",
                      {{{0, 1}, {1, 1}, '<', 1}, {{0, 1}, {1, -1}, '<', 0}, {{0, 2}, {1, 1}, '>', 1}},
                      {0.4, 0.6, 0.6}, 1, 2, {0, 0, 1}, {0, 1, 5}},
        NodeProbeCase{"both_sides", {0, 0, 0}, {1, 1, 1}, "BBB",
                      {{{0, 1}, {1, 1}, '<', 1}, {{0, 1}, {1, -1}, '<', 0}, {{0, 2}, {1, 1}, '>', 1},
                       {{0, 2}, {-1, 1}, '<', 0}},
                      {0.5, 0.5, 0.5}, 2, 0, {0, 0, 0}, {1, 1, 1}},
        NodeProbeCase{"merged", {0, 0}, {1, 10}, "BI",
                      {{{1, 0}, {1, -8}, '<', 2}, {{1, 0}, {1, 5}, '<', 10}, {{1, 0}, {1, -1}, '>', 0}},
                      {0.5, 1.0}, 0, 1, {0, 0}, {1, 5}}),
    [](const ::testing::TestParamInfo<NodeProbeCase>& i) { return std::string(i.param.name); });

// A stop asked for while probing ends it after the column at hand, with what it found.
// d (at 0.5, in no row) comes first and gives nothing; p (at 0.4) then fails at 1
// (p + q <= 1 and p - q <= 0) and at 0 forces y >= 1 (p + y >= 1): p <= 0, y >= 1.
TEST_F(ConflictTest, NodeProbingStopsWhenTheSolveIsInterrupted) {
  make({0, 0, 0, 0}, {1, 1, 1, 5}, "BBBC");
  row({1, 2}, {1, 1}, '<', 1);
  row({1, 2}, {1, -1}, '<', 0);
  row({1, 3}, {1, 1}, '>', 1);
  for (const char* name : {"QUOR_PAR_ROOTPROBE", "Cuts"}) ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), name, 0), 0);
  setup_state();
  ASSERT_EQ(node_setup_bounds(node_, nullptr), 0);
  node_->data->keeps_bounds = 1;
  ASSERT_EQ(node_create_result(node_), 0);
  std::vector<double> point{0.5, 0.4, 0.6, 0.6};
  point.resize(24, 0.0);
  std::vector<int> frac{0, 1, 2};
  NodeLpResult* res = node_->result;
  res->solution = point.data();
  res->cand = frac.data();
  res->frac_count = 3;
  res->lp_status = kNodeLpOptimal;
  struct Run {
    bool stop;
    int result, added;
  };
  for (const Run& r : {Run{true, 0, 0}, Run{false, 1, 2}}) {
    if (r.stop) QRXterminate(model_);
    else misc_reset_terminate(model()->Env);
    int result = -1, added = -1;
    ASSERT_EQ(boundstr_probe_node(&node_, nullptr, 0, &result, &added, nullptr), 0);
    EXPECT_EQ(result, r.result) << r.stop;
    EXPECT_EQ(added, r.added) << r.stop;
  }
  EXPECT_EQ(node_upper_bounds(node_)[1], 0.0);
  EXPECT_EQ(node_lower_bounds(node_)[3], 1.0);
  res = node_->result;
  res->solution = nullptr;
  res->cand = nullptr;
  res->frac_count = 0;
}

// The schedule: nothing before the search restarted or with one fractional column;
// afterwards the first probing runs; after 1001 probings without a success none does.
TEST_F(ConflictTest, NodeProbingWaitsForARestartAndStopsWithoutSuccess) {
  make({0, 0, 0}, {1, 1, 5}, "BBC");
  row({0, 1}, {1, 1}, '<', 1);
  row({0, 1}, {1, -1}, '<', 0);
  row({0, 2}, {1, 1}, '>', 1);
  for (const char* name : {"QUOR_PAR_ROOTPROBE", "Cuts"}) ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), name, 0), 0);
  setup_state();
  ASSERT_EQ(node_setup_bounds(node_, nullptr), 0);
  node_->data->keeps_bounds = 1;  // as node solve has it
  ASSERT_EQ(node_create_result(node_), 0);
  std::vector<double> point{0.4, 0.6, 0.6, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<int> frac{0, 1};
  NodeLpResult* res = node_->result;
  res->solution = point.data();
  res->cand = frac.data();
  res->lp_status = kNodeLpOptimal;
  node_set_status(node_, NodeStatus::Fractional);
  MipState* root = const_cast<MipState*>(tree_root_state(s_));
  struct Step {
    int restarts, frac;
    double calls;
    int changed;
  };
  const Step steps[] = {{0, 2, 0, 0}, {1, 1, 0, 0}, {1, 2, 1001, 0}, {1, 2, 0, 1}};
  for (const Step& st : steps) {
    root->restart_count = st.restarts;
    res->frac_count = st.frac;
    w_->stats[kNodeProbeStatCalls] = st.calls;
    w_->stats[kNodeProbeStatSuccess] = 0;
    int changed = -1;
    ASSERT_EQ(boundstr_node_probing(&node_, w_, &changed, nullptr), 0);
    res = node_->result;
    EXPECT_EQ(changed, st.changed) << st.restarts << " " << st.frac << " " << st.calls;
    EXPECT_EQ(w_->stats[kNodeProbeStatCalls], st.calls + st.changed);
  }
  EXPECT_EQ(w_->stats[kNodeProbeStatSuccess], 1.0);
  EXPECT_EQ(node_upper_bounds(node_)[0], 0.0);
  res->solution = nullptr;
  res->cand = nullptr;
  res->frac_count = 0;
  root->restart_count = 0;
}

// ---- Validity over seeded small MIPs ----

// Every conflict row a search learned (from propagation or from the proof of an
// infeasible relaxation) and every global bound it ends with holds at every feasible
// point of the model, and the search ends at the enumerated optimum (rows are combinations of model rows; nothing
// here depends on the incumbent: reduced-cost and dual reductions are off).
class ConflictValidity : public MipTest, public ::testing::WithParamInterface<int> {};

TEST_P(ConflictValidity, LearnedRowsAndGlobalBoundsHoldAtEveryFeasiblePoint) {
  std::mt19937 gen(static_cast<unsigned>(GetParam()) * 7919u + 17u);
  std::uniform_int_distribution<int> coef(-6, 9), obj(-10, 10), pick(0, 3);
  const int nb = 8, ni = 2, n = nb + ni, m = 5;
  std::vector<double> lb(n, 0.0), ub(n, 1.0), c(n);
  std::string types(nb, 'B');
  types += std::string(ni, 'I');
  for (int j = nb; j < n; ++j) ub[static_cast<std::size_t>(j)] = 3;
  for (double& v : c) v = obj(gen);
  ASSERT_EQ(QRXnewmodel(env_, &model_, "v", n, c.data(), lb.data(), ub.data(), types.data(), nullptr), 0);
  std::vector<std::vector<double>> A(m, std::vector<double>(n));
  std::vector<double> rhs(m);
  std::vector<char> sense(m);
  for (int i = 0; i < m; ++i) {
    std::vector<int> ind;
    std::vector<double> val;
    double pos = 0;
    for (int j = 0; j < n; ++j) {
      if (pick(gen) == 0) continue;
      const double a = coef(gen);
      if (a == 0) continue;
      A[i][j] = a;
      ind.push_back(j);
      val.push_back(a);
      pos += std::max(a, 0.0) * ub[static_cast<std::size_t>(j)];
    }
    sense[i] = i == 0 ? '=' : (i % 2 ? '<' : '>');
    rhs[i] = sense[i] == '>' ? std::floor(pos / 4) : std::floor(pos / 2);
    ASSERT_EQ(QRXaddconstr(model_, static_cast<int>(ind.size()), ind.data(), val.data(), sense[i], rhs[i], nullptr), 0);
  }
  QRXenv* e = QRXgetenv(model_);
  for (const char* p : {"Cuts", "Heuristics", "QUOR_PAR_RCFIX", "DualReductions", "Threads"})
    ASSERT_EQ(QRXsetparam(e, p, p[0] == 'T' ? "1" : "0"), 0) << p;
  // Seeds from 100 on run without node propagation: their rows come from the proofs of
  // infeasible node relaxations.
  if (GetParam() >= 100) {
    ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_NODEPRE", 0), 0);
  }
  // Seeds from 200 on also push the proofs off the branched bounds.
  if (GetParam() >= 200 && GetParam() < 300) {
    ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_INFPROOFPUSH", 1), 0);
  }
  // Seeds from 300 on derive cover and MIR cuts from the proofs as well.
  if (GetParam() >= 300) {
    ASSERT_EQ(QRXsetintparam(e, "InfProofCuts", 2), 0);
    ASSERT_EQ(QRXsetintparam(e, "GomoryPasses", 2), 0);
  }
  ASSERT_EQ(QRXoptimize(model_), 0);
  // Every point of the box, the feasible ones kept.
  std::vector<std::vector<double>> feasible;
  std::vector<double> x(n);
  for (int code = 0; code < (1 << nb) * 16; ++code) {
    for (int j = 0; j < nb; ++j) x[static_cast<std::size_t>(j)] = (code >> j) & 1;
    x[nb] = (code >> nb) & 3;
    x[nb + 1] = (code >> (nb + 2)) & 3;
    bool ok = true;
    for (int i = 0; i < m && ok; ++i) {
      double act = 0;
      for (int j = 0; j < n; ++j) act += A[i][j] * x[static_cast<std::size_t>(j)];
      ok = sense[i] == '<' ? act <= rhs[i] : sense[i] == '>' ? act >= rhs[i] : act == rhs[i];
    }
    if (ok) feasible.push_back(x);
  }
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  EXPECT_EQ(status, feasible.empty() ? QRX_INFEASIBLE : QRX_OPTIMAL);
  if (!feasible.empty() && status == QRX_OPTIMAL) {
    // The optimum over the enumerated points, within the default relative gap.
    double best = 1e100;
    for (const auto& p : feasible) {
      double v = 0;
      for (int j = 0; j < n; ++j) v += c[static_cast<std::size_t>(j)] * p[static_cast<std::size_t>(j)];
      best = std::min(best, v);
    }
    double obj = 0;
    ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
    EXPECT_GE(obj, best - 1e-6);
    EXPECT_LE(obj, best + 1e-4 * std::fabs(best) + 1e-6);
  }
  const MipState* s = state();
  if (!s) return;
  const MipState* r = tree_root_state(s);
  for (int k = 0; r->workers && k < r->workers_created; ++k) {
    const ConflictPool* pool = r->workers[k] ? r->workers[k]->conflicts : nullptr;
    if (!pool || !pool->store || pool->owner->model != s->model) continue;
    const int rows = consset_row_count(pool->store);
    for (int q = 0; q < rows; ++q) {
      double b = 0;
      int len = 0, tag = 0;
      const int* ind = nullptr;
      const double* val = nullptr;
      consset_get_row(pool->store, q, &b, &len, &ind, &val, &tag);
      for (const auto& p : feasible) {
        double act = 0;
        for (int t = 0; t < len; ++t) act += val[t] * p[static_cast<std::size_t>(ind[t])];
        EXPECT_LE(act, b + 1e-6) << "row " << q;
      }
    }
  }
  if (s->model->Data->NumVars == n) {
    const double* glb = tree_local_lower_bounds(s);
    const double* gub = tree_local_upper_bounds(s);
    for (const auto& p : feasible)
      for (int j = 0; j < n; ++j) {
        EXPECT_GE(p[static_cast<std::size_t>(j)], glb[j] - 1e-9);
        EXPECT_LE(p[static_cast<std::size_t>(j)], gub[j] + 1e-9);
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ConflictValidity, ::testing::Range(0, 50));
INSTANTIATE_TEST_SUITE_P(ProofSeeds, ConflictValidity, ::testing::Range(100, 125));
INSTANTIATE_TEST_SUITE_P(PushedProofSeeds, ConflictValidity, ::testing::Range(200, 225));
INSTANTIATE_TEST_SUITE_P(ProofCutSeeds, ConflictValidity, ::testing::Range(300, 325));

// ---- Through QRXoptimize ----

// 4 pigeons in 3 holes: every pigeon in a hole, at most one pigeon per hole.
TEST_F(MipTest, FourPigeonsInThreeHolesAreInfeasible) {
  for (const int nodepre : {0, 1}) {
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    std::vector<double> lb(12, 0.0), ub(12, 1.0), obj(12, 1.0);
    std::string types(12, 'B');
    ASSERT_EQ(QRXnewmodel(env_, &model_, "pigeons", 12, obj.data(), lb.data(), ub.data(), types.data(), nullptr), 0);
    for (int p = 0; p < 4; ++p) {
      int ind[3] = {3 * p, 3 * p + 1, 3 * p + 2};
      double val[3] = {1, 1, 1};
      ASSERT_EQ(QRXaddconstr(model_, 3, ind, val, '=', 1.0, nullptr), 0);
    }
    for (int h = 0; h < 3; ++h) {
      int ind[4] = {h, 3 + h, 6 + h, 9 + h};
      double val[4] = {1, 1, 1, 1};
      ASSERT_EQ(QRXaddconstr(model_, 4, ind, val, '<', 1.0, nullptr), 0);
    }
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_NODEPRE", nodepre), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Cuts", 0), 0);
    ASSERT_EQ(QRXoptimize(model_), 0);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
    EXPECT_EQ(status, QRX_INFEASIBLE) << nodepre;
  }
}

}  // namespace
