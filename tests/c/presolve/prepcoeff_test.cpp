// Coefficient passes on small hand-worked working models, the lattice routines against
// enumeration, and each pass on seeded random tiny models against brute force: the
// reduced model has the same optimum, and its best point mapped back through the pass's
// affine records is feasible for the original with that objective.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "prep_model.h"
#include "presolve/lpprep.h"
#include "presolve/prepcoeff.h"
#include "presolve/preplog.h"

namespace {

using preptest::build_small;
using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

double coef(const PresolveWork* w, int i, int j) {
  for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row)
    if (n->col == j) return n->value;
  return 0.0;
}

// The activities kept by the pass must be valid bounds: no tighter than a fresh recompute.
void expect_valid_activities(PresolveWork* w, SolverEnv* env) {
  std::vector<double> mx(w->row_max_act, w->row_max_act + w->num_rows);
  std::vector<double> mn(w->row_min_act, w->row_min_act + w->num_rows);
  std::vector<int> mxi(w->row_max_inf, w->row_max_inf + w->num_rows);
  lpprep_recompute_row_activities(w, env, 0, nullptr);
  for (int i = 0; i < w->num_rows; ++i) {
    if (w->row_len[i] < 0) continue;
    EXPECT_EQ(mxi[i], w->row_max_inf[i]) << "row " << i;
    EXPECT_NEAR(mx[i], w->row_max_act[i], 1e-9 * (1 + std::fabs(mx[i]))) << "row " << i;
    EXPECT_NEAR(mn[i], w->row_min_act[i], 1e-9 * (1 + std::fabs(mn[i]))) << "row " << i;
    EXPECT_LE(mn[i], w->row_min_act[i] + 1e-12) << "row " << i;
  }
}

// ---- coefficient tightening

struct TightenCase {
  const char* name;
  SmallModel m;
  double a0, a1, rhs;  // row 0 after the pass: coefficients of columns 0 and 1, rhs
};

class Tighten : public PrepTest, public ::testing::WithParamInterface<TightenCase> {};

TEST_P(Tighten, Cases) {
  const TightenCase& c = GetParam();
  WorkOwner o(env_);
  ASSERT_EQ(build_small(env_, c.m, 1, &o.w), 0);
  prepmark_commit_slot(o.w->marks, o.w);
  EXPECT_EQ(prepcoeff_tighten_coefficients(o.w, env_), 0);
  EXPECT_DOUBLE_EQ(coef(o.w, 0, 0), c.a0);
  EXPECT_DOUBLE_EQ(coef(o.w, 0, 1), c.a1);
  EXPECT_DOUBLE_EQ(o.w->rhs[0], c.rhs);
  expect_valid_activities(o.w, env_);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Tighten,
    ::testing::Values(
        // d = 5 + 1 - 4 = 2: 5x + y <= 4 becomes 2x + y <= 1 (same binary solutions)
        TightenCase{"KnapsackToSlack", {{{{0, 5}, {1, 1}}}, "<", {4}, {0, 0}, {1, 1}, {}, "BC"}, 2, 1, 1},
        // -5x + y <= 0 with x in [0, 1]: d = 1, coefficient -1, rhs += 4 lb = 0
        TightenCase{"NegativeCoefficient", {{{{0, -5}, {1, 1}}}, "<", {0}, {0, 0}, {1, 1}, {}, "BC"}, -1, 1, 0},
        // max activity 5 + 1 = 6 <= 6: the row cannot be violated and stays
        TightenCase{"NeverViolated", {{{{0, 5}, {1, 1}}}, "<", {6}, {0, 0}, {1, 1}, {}, "BC"}, 5, 1, 6},
        // a coefficient beyond 1e10 on a column with upper bound 1 stays
        TightenCase{"HugeKept", {{{{0, 2e10}, {1, 1}}}, "<", {2e10 - 1}, {0, 0}, {1, 1}, {}, "IC"}, 2e10, 1, 2e10 - 1},
        // with upper bound 0 it is tightened to d = 0.5, the rhs unchanged
        TightenCase{"HugeAtZero", {{{{0, 2e10}, {1, 1}}}, "<", {0.5}, {-1, 0}, {0, 1}, {}, "IC"}, 0.5, 1, 0.5},
        // a range below 0.5 is never tightened
        TightenCase{"SmallRange", {{{{0, 5}, {1, 1}}}, "<", {4.2}, {0, 0}, {0.4, 1}, {}, "IC"}, 5, 1, 4.2},
        // continuous columns are never tightened
        TightenCase{"Continuous", {{{{0, 5}, {1, 1}}}, "<", {4}, {0, 0}, {1, 1}, {}, "CC"}, 5, 1, 4}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- tiny entries

TEST_F(PrepTest, TinyEntriesDropWhileTheSumStaysSmall) {
  WorkOwner o(env_);
  // Row 0: a fixed column (always dropped), three entries of effect 4e-8 each (two fit in
  // 0.1 FeasibilityTol), one on an unbounded column, one large. Row 1: a tiny entry whose
  // column has a cost effect too large to drop.
  SmallModel s{{{{0, 3}, {1, 4e-8}, {2, 4e-8}, {3, 4e-8}, {4, 1e-9}, {5, 1}}, {{6, 1e-9}, {5, 1}}},
               "<=",
               {10, 1},
               {2, 0, 1, 0, 0, 0, 0},
               {2, 1, 2, 1, 1e30, 5, 1},
               {0, 0, 0, 0, 0, 0, 1},
               {}};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  EXPECT_EQ(prepcoeff_drop_tiny_entries(o.w, env_), 0);
  // entries are walked in list order (newest first): columns 3 and 2 go, 1 stays
  EXPECT_EQ(coef(o.w, 0, 0), 0.0);
  EXPECT_EQ(coef(o.w, 0, 1), 4e-8);
  EXPECT_EQ(coef(o.w, 0, 2), 0.0);
  EXPECT_EQ(coef(o.w, 0, 3), 0.0);
  EXPECT_EQ(coef(o.w, 0, 4), 1e-9);
  EXPECT_EQ(o.w->row_len[0], 3);
  EXPECT_DOUBLE_EQ(o.w->rhs[0], 10 - 3 * 2 - 4e-8 * 1);
  EXPECT_EQ(coef(o.w, 1, 6), 1e-9);
  expect_valid_activities(o.w, env_);
}

// ---- lattice routines

// Brute force: smallest (dir 1) / largest (dir 0) value of p a + q b around X.
bool pair_brute(int p, int q, int la, int ha, int lb, int hb, int dir, long X, long* out) {
  bool found = false;
  for (int a = la; a <= ha; ++a)
    for (int b = lb; b <= hb; ++b) {
      const long v = static_cast<long>(p) * a + static_cast<long>(q) * b;
      if (dir == 1 ? v < X : v > X) continue;
      if (!found || (dir == 1 ? v < *out : v > *out)) *out = v, found = true;
    }
  return found;
}

TEST(PrepCoeffLattice, TwoColumnBoundMatchesEnumeration) {
  std::mt19937 rng(49);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int trial = 0; trial < 3000; ++trial) {
    EquationClasses s{};
    s.tol = 1e-5;
    s.n = 2;
    s.mag[0] = pick(1, 12);
    s.mag[1] = pick(1, 12);
    for (int c = 0; c < 2; ++c) {
      s.lo[c] = pick(-6, 6);
      s.up[c] = s.lo[c] + pick(0, 8);
    }
    const int dir = pick(0, 1);
    const long X = pick(-150, 150);
    long expect = 0;
    const bool exists = pair_brute(int(s.mag[0]), int(s.mag[1]), int(s.lo[0]), int(s.up[0]), int(s.lo[1]),
                                   int(s.up[1]), dir, X, &expect);
    double got = 0;
    int none = 0;
    prepcoeff_two_column_bound(0, 1, dir, &s, &got, &none, X + 0.3 * (dir == 1 ? -1 : 1) * 1e-6);
    ASSERT_EQ(none, exists ? 0 : 1) << "trial " << trial;
    if (exists) {
      ASSERT_EQ(got, expect) << "trial " << trial;
    }
  }
}

// Every integer point of sum mag y = rhs in the box satisfies the tightened bounds, and
// the routines flag infeasible only rows without a point.
TEST(PrepCoeffLattice, ThreeAndFourClassBoundsAreValid) {
  std::mt19937 rng(4949);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int trial = 0; trial < 1500; ++trial) {
    EquationClasses s{};
    s.tol = 1e-5;
    s.n = pick(3, 4);
    for (int c = 0; c < s.n; ++c) {
      s.mag[c] = pick(1, 9);
      s.lo[c] = pick(-2, 2);
      s.up[c] = s.lo[c] + pick(0, 4);
    }
    s.rhs = pick(-20, 40);
    std::vector<std::vector<int>> points;
    std::vector<int> y(s.n);
    std::function<void(int)> rec = [&](int c) {
      if (c == s.n) {
        double v = 0;
        for (int k = 0; k < s.n; ++k) v += s.mag[k] * y[k];
        if (v == s.rhs) points.push_back(y);
        return;
      }
      for (y[c] = int(s.lo[c]); y[c] <= int(s.up[c]); ++y[c]) rec(c + 1);
    };
    rec(0);
    const int k = pick(0, s.n - 1), dir = pick(0, 1);
    int o[3], q = 0, changes = 0;
    for (int c = 0; c < s.n; ++c)
      if (c != k) o[q++] = c;
    if (s.n == 3)
      prepcoeff_three_column_bound(&s, dir, k, o[0], o[1], &changes);
    else
      prepcoeff_four_column_bound(&s, dir, k, o[0], o[1], o[2], &changes);
    if (s.infeasible) {
      ASSERT_TRUE(points.empty()) << "trial " << trial;
      continue;
    }
    for (const auto& p : points) {
      ASSERT_GE(p[k], s.lo[k] - 1e-9) << "trial " << trial;
      ASSERT_LE(p[k], s.up[k] + 1e-9) << "trial " << trial;
    }
  }
}

TEST(PrepCoeffLattice, ThreeClassProposesAThirdForTheOddColumn) {
  // 2x + 4y + 3z = 7 on binaries: with z at 0 the pair must give 7, its values are even
  // and at most 6, so z >= (7 - 6) / 3.
  EquationClasses s{};
  s.tol = 1e-5;
  s.n = 3;
  const double mag[3] = {2, 4, 3};
  for (int c = 0; c < 3; ++c) s.mag[c] = mag[c], s.lo[c] = 0, s.up[c] = 1;
  s.rhs = 7;
  int changes = 0;
  prepcoeff_three_column_bound(&s, 0, 2, 0, 1, &changes);
  EXPECT_EQ(changes, 1);
  EXPECT_NEAR(s.lo[2], 1.0 / 3.0, 1e-12);
  EXPECT_EQ(s.infeasible, 0);
}

// ---- residue classes and integer equations

struct ResidueCase {
  const char* name;
  double lb, ub;
  int a, m, c, focus;
  double offset, new_lb, new_ub;
};

class Residue : public PrepTest, public ::testing::WithParamInterface<ResidueCase> {};

TEST_P(Residue, Cases) {
  const ResidueCase& c = GetParam();
  ASSERT_EQ(QRXsetintparam(env_, "NumericFocus", c.focus), 0);
  WorkOwner o(env_);
  SmallModel s{{{{0, double(c.a)}, {1, 1}}}, "<", {100}, {c.lb, 0}, {c.ub, 1}, {2, 0}, "IB"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  int done = 0;
  ASSERT_EQ(prepcoeff_substitute_residue_class(o.w, env_, 0, c.a, c.m, c.c, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(o.w->lb[0], c.new_lb);
  EXPECT_EQ(o.w->ub[0], c.new_ub);
  ASSERT_NE(o.w->stack_head, nullptr);
  ASSERT_EQ(o.w->stack_head->type, kRecAffineColumn);
  const auto* r = static_cast<const RecAffineColumn*>(o.w->stack_head->payload);
  EXPECT_EQ(r->offset, c.offset);
  EXPECT_EQ(r->scale, c.m);
  EXPECT_EQ(coef(o.w, 0, 0), double(c.a) * c.m);
  EXPECT_EQ(o.w->rhs[0], 100 - c.a * c.offset);
  EXPECT_EQ(o.w->obj[0], 2.0 * c.m);
  EXPECT_EQ(o.w->obj_const, 2.0 * c.offset);
  expect_valid_activities(o.w, env_);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Residue,
    ::testing::Values(
        // 3x = 2 (mod 5): x = 4 + 5y, y in [0, 3]
        ResidueCase{"ThreeXTwoModFive", 0, 20, 3, 5, 2, 0, 4, 0, 3},
        // a negative coefficient: -3x = 2 (mod 5) means x = 1 (mod 5)
        ResidueCase{"NegativeCoefficient", 0, 20, -3, 5, 2, 0, 1, 0, 3},
        // an upward shift of 2e6 passes no NumericFocus limit: offset 3 stays
        ResidueCase{"LargeShiftKept", 2e6, 2e6 + 100, 1, 10, 3, 0, 3, 200000, 200009},
        // at NumericFocus 1 a shift of 1e4 is already too large
        ResidueCase{"FocusOneLimit", 1e4, 1e4 + 20, 1, 10, 3, 1, 3, 1000, 1001},
        // any downward shift is applied
        ResidueCase{"DownwardShift", -2e6, -2e6 + 100, 1, 10, 3, 3, -2e6 + 3, 0, 9}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(PrepTest, ResidueWithCrossingBoundsIsInfeasible) {
  WorkOwner o(env_);
  // x in [1, 3] with x = 0 (mod 5): no value
  SmallModel s{{{{0, 5}, {1, 1}}}, "<", {100}, {1, 0}, {3, 1}, {}, "IB"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  int done = 0;
  EXPECT_EQ(prepcoeff_substitute_residue_class(o.w, env_, 0, 1, 5, 0, &done), 3);
  EXPECT_EQ(o.w->bad_col, 0);
}

struct EqCase {
  const char* name;
  SmallModel m;
  int result;
  std::vector<double> row0;  // coefficients of row 0 after the pass (result 0)
  double rhs;
  std::vector<double> lb, ub;
  std::string vtype;
};

class IntEq : public PrepTest, public ::testing::WithParamInterface<EqCase> {};

TEST_P(IntEq, Cases) {
  const EqCase& c = GetParam();
  WorkOwner o(env_);
  ASSERT_EQ(build_small(env_, c.m, 1, &o.w), 0);
  prepmark_commit_slot(o.w->marks, o.w);
  ASSERT_EQ(prepcoeff_integer_equations(o.w, env_), c.result);
  if (c.result != 0) {
    EXPECT_TRUE(o.w->bad_row == 0 || o.w->bad_col >= 0);
    return;
  }
  for (std::size_t j = 0; j < c.row0.size(); ++j) EXPECT_DOUBLE_EQ(coef(o.w, 0, int(j)), c.row0[j]) << j;
  EXPECT_DOUBLE_EQ(o.w->rhs[0], c.rhs);
  for (std::size_t j = 0; j < c.lb.size(); ++j) {
    EXPECT_EQ(o.w->lb[j], c.lb[j]) << j;
    EXPECT_EQ(o.w->ub[j], c.ub[j]) << j;
    EXPECT_EQ(o.w->vtype[j], c.vtype[j]) << j;
  }
  expect_valid_activities(o.w, env_);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, IntEq,
    ::testing::Values(
        // 5/2 is not integral
        EqCase{"OffLattice", {{{{0, 2}, {1, 4}}}, "=", {5}, {0, 0}, {9, 9}, {}, "II"}, 3, {}, 0, {}, {}, ""},
        // 0.5x + 1.5y + z = 2 divided by 0.5; the class bounds follow from x + 3y + 2z = 4
        EqCase{"DividedByHalf",
               {{{{0, 0.5}, {1, 1.5}, {2, 1}}}, "=", {2}, {0, 0, 0}, {9, 9, 9}, {}, "III"},
               0, {1, 3, 2}, 4, {0, 0, 0}, {4, 1, 2}, "III"},
        // 3x + 6y = 9: divisor 3, x + 2y = 3, and x odd: x = 1 + 2x' with x' in [0, 1]
        EqCase{"ThreeXSixY", {{{{0, 3}, {1, 6}}}, "=", {9}, {0, 0}, {3, 5}, {}, "II"}, 0, {2, 2}, 2, {0, 0}, {1, 5}, "II"},
        // 2x + 6y + 9z = 5 (x first in the row's list): the others have divisor 3 and
        // 2r = 5 (mod 3): x = 1 + 3x', x' in [0, 3]
        EqCase{"ResidueByClass",
               {{{{2, 9}, {1, 6}, {0, 2}}}, "=", {5}, {0, 0, -3}, {10, 4, 3}, {}, "III"},
               0, {6, 6, 9}, 3, {0, 0, -3}, {3, 4, 3}, "III"},
        // 3x + 5c = 4: c = 0.2c' with c' integer in [-50, 50]
        EqCase{"ContinuousOntoLattice",
               {{{{0, 3}, {1, 5}}}, "=", {4}, {0, -10}, {10, 10}, {}, "IC"},
               0, {3, 1}, 4, {0, -50}, {10, 50}, "II"},
        // two continuous columns: the row is left alone
        EqCase{"TwoContinuous",
               {{{{0, 3}, {1, 5}, {2, 1}}}, "=", {4}, {0, 0, 0}, {9, 9, 9}, {}, "ICC"},
               0, {3, 5, 1}, 4, {0, 0, 0}, {9, 9, 9}, "ICC"},
        // x + 3y - 2z = 7 with an unbounded column: divisor 1, the others' divisor 1: unchanged
        EqCase{"NothingToDo",
               {{{{0, 1}, {1, 3}, {2, -2}}}, "=", {7}, {0, 0, 0}, {1e30, 9, 9}, {}, "III"},
               0, {1, 3, -2}, 7, {0, 0, 0}, {1e30, 9, 9}, "III"},
        // x + y + 4z = 11 with z fixed at 2: z leaves into the rhs, x + y = 3
        EqCase{"FixedColumnFolded",
               {{{{0, 1}, {1, 1}, {2, 4}}}, "=", {11}, {0, 0, 2}, {1e30, 1e30, 2}, {}, "III"},
               0, {1, 1, 0}, 3, {0, 0, 2}, {1e30, 1e30, 2}, "III"},
        // 2x + 4y + 6z = 5 with z fixed at 1: 2x + 4y = -1 is off the lattice
        EqCase{"FixedColumnFoldedInfeasible",
               {{{{0, 2}, {1, 4}, {2, 6}}}, "=", {5}, {-9, -9, 1}, {9, 9, 1}, {}, "III"},
               3, {}, 0, {}, {}, ""},
        // crossed bounds on z are not a fixing: the row keeps z
        EqCase{"CrossedBoundsStay",
               {{{{0, 1}, {1, 3}, {2, 4}}}, "=", {11}, {0, 0, 2}, {1e30, 1e30, 1}, {}, "III"},
               0, {1, 3, 4}, 11, {0, 0, 2}, {1e30, 1e30, 1}, "III"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(PrepTest, IntegerEquationsCleanScratchOnEveryPath) {
  WorkOwner o(env_);
  SmallModel s{{{{0, 3}, {1, 6}}, {{0, 2}, {1, 4}}}, "==", {9, 5}, {0, 0}, {3, 5}, {}, "II"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  prepmark_commit_slot(o.w->marks, o.w);
  EXPECT_EQ(prepcoeff_integer_equations(o.w, env_), 3);
  for (int i = 0; i < o.w->num_rows; ++i) EXPECT_EQ(o.w->dim.int_zero[i], 0);
  for (int i = 0; i < o.w->num_rows; ++i) EXPECT_EQ(o.w->row_scratch[i], 0);
}

// ---- each pass on random tiny models against brute force

// A tiny model: 3..5 bounded columns (integer, at most one continuous that appears only
// in one equality row with a small coefficient, so its value is a rational on a 1/120 grid).
SmallModel random_tiny(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  SmallModel m;
  const int n = pick(3, 5), rows = pick(1, 3);
  const int cont = pick(0, 2) == 0 ? pick(0, n - 1) : -1;
  std::vector<int> point(n);
  for (int j = 0; j < n; ++j) {
    const int l = pick(-2, 1), u = l + pick(0, 4);
    m.lb.push_back(l);
    m.ub.push_back(u);
    m.obj.push_back(pick(-3, 3));
    m.vtype.push_back(j == cont ? 'C' : (l == 0 && u == 1 ? 'B' : 'I'));
    point[j] = pick(l, u);
  }
  for (int i = 0; i < rows; ++i) {
    std::vector<std::pair<int, double>> row;
    double act = 0;
    const bool eq = cont >= 0 ? i == 0 : pick(0, 1) == 0;
    for (int j = 0; j < n; ++j) {
      if (j == cont && i != 0) continue;
      if (j != cont && pick(0, 2) == 0) continue;
      const double scale = pick(0, 3) == 0 ? 0.5 : 1.0;
      const double a = (j == cont ? pick(1, 5) : pick(-6, 6) * scale);
      if (a == 0) continue;
      row.push_back({j, a});
      act += a * point[j];
    }
    if (row.empty()) row.push_back({(cont == 0 ? 1 : 0), 1}), act += point[cont == 0 ? 1 : 0];
    m.rows.push_back(row);
    m.sense.push_back(eq ? '=' : '<');
    m.rhs.push_back(eq ? act + (cont >= 0 && i == 0 ? pick(-2, 2) : 0) : act + pick(0, 3) - (pick(0, 5) == 0 ? 4 : 0));
  }
  return m;
}

struct Dense {
  int n = 0;
  std::vector<double> lb, ub, obj;
  std::string vtype;
  std::vector<std::vector<std::pair<int, double>>> rows;
  std::string sense;
  std::vector<double> rhs;
  double constant = 0;
};

Dense from_small(const SmallModel& s) {
  return {int(s.lb.size()), s.lb, s.ub, s.obj, s.vtype, s.rows, s.sense, s.rhs, 0};
}

Dense from_work(const PresolveWork* w) {
  Dense d;
  d.n = w->num_cols;
  for (int j = 0; j < d.n; ++j) {
    d.lb.push_back(w->lb[j]);
    d.ub.push_back(w->ub[j]);
    d.obj.push_back(w->obj[j]);
    d.vtype.push_back(w->vtype[j]);
  }
  for (int i = 0; i < w->num_rows; ++i) {
    if (w->row_len[i] < 0) continue;
    std::vector<std::pair<int, double>> row;
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row)
      if (n->col >= 0) row.push_back({n->col, n->value});
    d.rows.push_back(row);
    d.sense.push_back(w->sense[i]);
    d.rhs.push_back(w->rhs[i]);
  }
  d.constant = w->obj_const;
  return d;
}

bool feasible(const Dense& d, const std::vector<double>& x, double tol) {
  for (int j = 0; j < d.n; ++j) {
    if (x[j] < d.lb[j] - tol || x[j] > d.ub[j] + tol) return false;
    if (d.vtype[j] != 'C' && std::fabs(x[j] - std::round(x[j])) > tol) return false;
  }
  for (std::size_t i = 0; i < d.rows.size(); ++i) {
    double a = 0;
    for (auto [j, v] : d.rows[i]) a += v * x[j];
    if (a > d.rhs[i] + tol || (d.sense[i] == '=' && a < d.rhs[i] - tol)) return false;
  }
  return true;
}

double objective(const Dense& d, const std::vector<double>& x) {
  double v = d.constant;
  for (int j = 0; j < d.n; ++j) v += d.obj[j] * x[j];
  return v;
}

// Best point over integer values, and a 1/120 grid for continuous columns (bounds within 60).
bool brute(const Dense& d, std::vector<double>* best, double* val) {
  bool found = false;
  std::vector<double> x(d.n);
  std::function<void(int)> rec = [&](int j) {
    if (j == d.n) {
      if (!feasible(d, x, 1e-9)) return;
      const double v = objective(d, x);
      if (!found || v < *val - 1e-12) *val = v, *best = x, found = true;
      return;
    }
    const double step = d.vtype[j] == 'C' ? 1.0 / 120 : 1.0;
    const long lo = long(std::ceil(d.lb[j] / step - 1e-9)), hi = long(std::floor(d.ub[j] / step + 1e-9));
    for (long k = lo; k <= hi; ++k) {
      x[j] = k * step;
      rec(j + 1);
    }
  };
  rec(0);
  return found;
}

// Maps a point of the reduced model back through the affine records (newest first).
std::vector<double> map_back(const PresolveWork* w, std::vector<double> x) {
  for (const ReductionRecord* r = w->stack_head; r; r = r->next) {
    if (r->type != kRecAffineColumn) continue;
    const auto* p = static_cast<const RecAffineColumn*>(r->payload);
    x[p->col] = p->offset + p->scale * x[p->col];
  }
  return x;
}

struct PassCase {
  const char* name;
  std::function<int(PresolveWork*, SolverEnv*)> run;
};

class PassProperty : public PrepTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassProperty, SameOptimumAndFeasibleMappedPoint) {
  std::mt19937 rng(20261214);
  int checked = 0;
  for (int k = 0; k < 300; ++k) {
    const SmallModel m = random_tiny(rng);
    const Dense orig = from_small(m);
    std::vector<double> xo;
    double oo = 0;
    const bool feas = brute(orig, &xo, &oo);
    WorkOwner o(env_);
    ASSERT_EQ(build_small(env_, m, 1, &o.w), 0);
    prepmark_commit_slot(o.w->marks, o.w);
    const int rc = GetParam().run(o.w, env_);
    const std::string label = "model " + std::to_string(k);
    if (rc == 3) {
      EXPECT_FALSE(feas) << label << ": a feasible model was found infeasible";
      continue;
    }
    ASSERT_EQ(rc, 0) << label;
    const Dense red = from_work(o.w);
    std::vector<double> xr;
    double orr = 0;
    const bool feas_red = brute(red, &xr, &orr);
    ASSERT_EQ(feas, feas_red) << label;
    if (!feas) continue;
    ++checked;
    EXPECT_NEAR(orr, oo, 1e-9 * (1 + std::fabs(oo))) << label;
    const std::vector<double> x = map_back(o.w, xr);
    EXPECT_TRUE(feasible(orig, x, 1e-9)) << label;
    EXPECT_NEAR(objective(orig, x), oo, 1e-9 * (1 + std::fabs(oo))) << label;
    if (HasFailure()) return;
  }
  EXPECT_GT(checked, 50);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, PassProperty,
    ::testing::Values(PassCase{"Tighten", prepcoeff_tighten_coefficients},
                      PassCase{"Strengthen", [](PresolveWork* w, SolverEnv* e) { return prepcoeff_strengthen_rows(w, e); }},
                      PassCase{"TinyEntries", prepcoeff_drop_tiny_entries},
                      PassCase{"IntegerEquations",
                               [](PresolveWork* w, SolverEnv* e) { return prepcoeff_integer_equations(w, e); }}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
