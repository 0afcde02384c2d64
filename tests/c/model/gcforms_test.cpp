// Linear forms of general constraints on the presolve working model: for MAX, MIN,
// AND, OR, ABS, PWL, the 1- and infinity norms and INDICATOR, the translated system is
// checked on grids of operand values by an independent feasibility test (every SOS
// choice and binary enumerated, the rest solved exactly): it admits the value the
// constraint defines and no other, and leaves the side free that the lock marks do not
// ask for. Hand-worked cases check the bounds, rows and errors of single forms.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gc_oracle.h"
#include "presolve/gcforms.h"
#include "presolve/gctranslate.h"
#include "model/genconstrs.h"
#include "presolve/prep_fixture.h"
#include "presolve/preputil.h"
#include "runtime/errors.h"

namespace {

using gcoracle::System;
using preptest::PrepTest;
using preptest::WorkOwner;

struct Col {
  double lb, ub;
  char type;
};

class GcForms : public PrepTest {
 protected:
  // Keeps the new model in o.w and returns the same pointer, so o has to stay in scope while it is
  // used. The creation is checked with EXPECT because an ASSERT would not compile in a function
  // that returns a value.
  PresolveWork* make(WorkOwner& o, const std::vector<Col>& cols) {
    EXPECT_EQ(preputil_create_working_model(env_, 0, static_cast<int>(cols.size()), 64, 256, 1, &o.w), 0);
    for (std::size_t j = 0; j < cols.size(); ++j) {
      o.w->lb[j] = cols[j].lb;
      o.w->ub[j] = cols[j].ub;
      o.w->vtype[j] = cols[j].type;
    }
    return o.w;
  }
};

// A record over borrowed arrays.
GenConstrRecord record(std::uint32_t type, int v1, int v2, std::vector<int>& ind, std::vector<double>& val,
                       std::vector<double>& valy, double scalar, char sense = '=') {
  GenConstrRecord g{};
  g.Type = type;
  g.Var1 = v1;
  g.Var2 = v2;
  g.Count = static_cast<int>(ind.empty() ? val.size() : ind.size());
  g.Ind = ind.empty() ? nullptr : ind.data();
  g.Val = val.empty() ? nullptr : val.data();
  g.ValY = valy.empty() ? nullptr : valy.data();
  g.Scalar = scalar;
  g.Sense = sense;
  return g;
}

// ---------------------------------------------------------------- maximum of terms

struct BasicCase {
  // A name containing "dup" also changes the test: operand column 1 is listed twice.
  std::string name;
  std::uint32_t type;
  std::vector<Col> ops;  // operand columns 1..k (column 0 is the resultant)
  Col res;
  // For MAX and MIN one more operand, where -1e100 and 1e100 respectively have no effect. For a
  // norm it selects the kind: 0 counts nonzeros, 1 adds absolute values, anything else takes the
  // largest. defined_value() ignores it for the other types.
  double constant;
  unsigned char mark;
};

// Computes the constraint directly from its definition, without the code under test, as the value
// the oracle must confirm. The caller appends duplicates to x itself.
double defined_value(const BasicCase& c, const std::vector<double>& x) {
  switch (c.type) {
    case kGenMax: {
      double v = c.constant;
      for (double t : x) v = std::max(v, t);
      return v;
    }
    case kGenMin: {
      double v = c.constant;
      for (double t : x) v = std::min(v, t);
      return v;
    }
    case kGenAbs: return std::fabs(x[0]);
    case kGenAnd: {
      double v = 1;
      for (double t : x) v = std::min(v, t);
      return v;
    }
    case kGenOr: {
      double v = 0;
      for (double t : x) v = std::max(v, t);
      return v;
    }
    case kGenNorm: {
      double v = 0;
      for (double t : x) {
        if (c.constant == 0) v += std::fabs(t) > 1e-5 ? 1 : 0;
        else v = c.constant == 1 ? v + std::fabs(t) : std::max(v, std::fabs(t));
      }
      return v;
    }
    default: return 0;
  }
}

// Calls f with every integer point of the operand boxes.
void each_point(const std::vector<Col>& ops, const std::function<void(const std::vector<double>&)>& f) {
  // Steps are 1 from each lower bound, also for continuous columns, so the bounds must be finite.
  // The boxes [-2, 2] and [0, 3] give 5 * 4 = 20 calls, the last operand moving fastest.
  std::vector<double> x(ops.size());
  std::function<void(std::size_t)> rec = [&](std::size_t i) {
    if (i == ops.size()) {
      f(x);
      return;
    }
    for (double v = ops[i].lb; v <= ops[i].ub + 1e-9; v += 1.0) {
      x[i] = v;
      rec(i + 1);
    }
  };
  rec(0);
}

class BasicExact : public GcForms, public ::testing::WithParamInterface<BasicCase> {};

// The translation runs once per case, then each grid point fixes the operands and asks the oracle
// up to three questions: is the defined value v possible for the resultant, is anything from v +
// 0.01 up, and is anything from v - 0.01 down. The first must hold; the other two must hold just
// where the lock mark leaves that side free.
TEST_P(BasicExact, AdmitsTheDefinedValueOnly) {
  const BasicCase& c = GetParam();
  std::vector<Col> cols{c.res};
  cols.insert(cols.end(), c.ops.begin(), c.ops.end());
  WorkOwner o(env_);
  PresolveWork* w = make(o, cols);
  std::vector<int> ind;
  for (std::size_t k = 0; k < c.ops.size(); ++k) ind.push_back(static_cast<int>(k) + 1);
  // With x = (-2, 1) the 1-norm then has to be 2 + 1 + 2 = 5.
  if (c.type == kGenNorm && c.name.find("dup") != std::string::npos) ind.push_back(1);
  std::vector<double> none;
  GenConstrRecord g = record(c.type, 0, c.type == kGenAbs ? 1 : 0, ind, none, none, c.constant);
  // ABS takes its operand from Var2 and not from the index list.
  if (c.type == kGenAbs) {
    g.Count = 0;
    g.Ind = nullptr;
  }
  std::vector<unsigned char> marks(cols.size(), 0);
  marks[0] = c.mark;
  GcAccum acc(env_, w->num_cols);
  int infeasible = 0, warn = 0;
  ASSERT_EQ(genconstrs_translate_one(env_, nullptr, w, &g, marks.data(), &acc, &infeasible, &warn), 0);
  ASSERT_EQ(infeasible, 0);
  const System s = System::of(w, acc);
  // Read after the translation, which may have tightened them: a MAX with a constant can raise the
  // lower bound, and below that bound there is nothing left to ask.
  const double rl = w->lb[0], ru = w->ub[0];
  // Convex one-sided forms leave the other side free.
  const bool free_above = (c.mark == kLockDown) && (c.type == kGenMax || c.type == kGenOr || c.type == kGenAbs ||
                                                    c.type == kGenNorm);
  // Both flags compare the whole mark, so with both bits set neither side is free. MAX with
  // kLockUp alone sets neither flag as well: the test expects the exact value there.
  const bool free_below = (c.mark == kLockUp) && (c.type == kGenMin || c.type == kGenAnd);
  each_point(c.ops, [&](const std::vector<double>& x) {
    std::vector<double> xv = x;
    if (c.name.find("dup") != std::string::npos) xv.push_back(x[0]);
    const double v = defined_value(c, xv);
    std::map<int, std::pair<double, double>> fix;
    for (std::size_t k = 0; k < x.size(); ++k) fix[static_cast<int>(k) + 1] = {x[k], x[k]};
    std::string at;
    for (double t : x) at += std::to_string(t) + " ";
    auto with_r = [&](double lo, double hi) {
      auto f2 = fix;
      f2[0] = {lo, hi};
      return s.feasible(f2);
    };
    EXPECT_TRUE(with_r(v, v)) << at;
    if (v + 0.01 <= ru) {
      EXPECT_EQ(with_r(v + 0.01, ru), free_above) << "above, at " << at;
    }
    if (v - 0.01 >= rl) {
      EXPECT_EQ(with_r(rl, v - 0.01), free_below) << "below, at " << at;
    }
  });
}

const Col kR{-20, 20, 'C'};
const Col kRB{0, 1, 'B'};
const Col kBin{0, 1, 'B'};

INSTANTIATE_TEST_SUITE_P(
    Grids, BasicExact,
    ::testing::Values(
        BasicCase{"MaxBoth", kGenMax, {{-2, 2, 'I'}, {0, 3, 'I'}}, kR, -1e100, kLockUp | kLockDown},
        BasicCase{"MaxConstant", kGenMax, {{-2, 2, 'I'}, {-1, 3, 'I'}}, kR, 1.5, kLockUp | kLockDown},
        BasicCase{"MaxLowerSide", kGenMax, {{-2, 2, 'I'}, {0, 3, 'I'}}, kR, 0.5, kLockDown},
        BasicCase{"MaxUpperSide", kGenMax, {{-2, 2, 'I'}, {0, 3, 'I'}}, kR, -1e100, kLockUp},
        BasicCase{"MinBoth", kGenMin, {{-2, 2, 'I'}, {0, 3, 'I'}, {-1, 1, 'I'}}, kR, 1.0, kLockUp | kLockDown},
        BasicCase{"MinUpperSide", kGenMin, {{-2, 2, 'I'}, {0, 3, 'I'}}, kR, 1e100, kLockUp},
        BasicCase{"AbsBoth", kGenAbs, {{-3, 2, 'I'}}, kR, 0, kLockUp | kLockDown},
        BasicCase{"AbsLowerSide", kGenAbs, {{-3, 2, 'I'}}, kR, 0, kLockDown},
        BasicCase{"AndBoth", kGenAnd, {kBin, kBin, kBin}, kRB, 0, kLockUp | kLockDown},
        BasicCase{"AndUpperSide", kGenAnd, {kBin, kBin}, kRB, 0, kLockUp},
        BasicCase{"OrBoth", kGenOr, {kBin, kBin, kBin}, kRB, 0, kLockUp | kLockDown},
        BasicCase{"OrLowerSide", kGenOr, {kBin, kBin}, kRB, 0, kLockDown},
        BasicCase{"OrContinuousResultant", kGenOr, {kBin, kBin}, {0, 1, 'C'}, 0, kLockUp | kLockDown},
        BasicCase{"Norm0Both", kGenNorm, {{-2, 2, 'I'}, {-1, 2, 'I'}, {0, 1, 'I'}}, kR, 0, kLockUp | kLockDown},
        BasicCase{"Norm1Both", kGenNorm, {{-2, 2, 'I'}, {-1, 2, 'I'}}, kR, 1, kLockUp | kLockDown},
        BasicCase{"Norm1dupBoth", kGenNorm, {{-2, 2, 'I'}, {-1, 2, 'I'}}, kR, 1, kLockUp | kLockDown},
        BasicCase{"Norm1LowerSide", kGenNorm, {{-2, 2, 'I'}, {0, 2, 'I'}}, kR, 1, kLockDown},
        BasicCase{"NormInfBoth", kGenNorm, {{-2, 2, 'I'}, {-1, 2, 'I'}}, kR, 1e100, kLockUp | kLockDown},
        BasicCase{"NormInfLowerSide", kGenNorm, {{-2, 2, 'I'}, {-1, 2, 'I'}}, kR, 1e100, kLockDown}),
    [](const auto& info) { return info.param.name; });

// Calls genconstrs_linearize_basic() directly to see the bound changes. First r = max(x1, x2, 3),
// which lifts the lower bound of r from -20 to 3, then r = max(4, x2), where the fixed operand
// acts as a constant.
TEST_F(GcForms, MaxConstantRaisesTheResultantAndFixedOperandsFold) {
  {
    WorkOwner o(env_);
    PresolveWork* w = make(o, {{-20, 20, 'C'}, {0, 2, 'C'}, {0, 5, 'C'}});
    const int ops[2] = {1, 2};
    GcAccum acc(env_, 3);
    int inf = 0;
    ASSERT_EQ(genconstrs_linearize_basic(env_, nullptr, w, 0, 2, ops, nullptr, nullptr, 3.0, 1, &acc, &inf), 0);
    EXPECT_EQ(w->lb[0], 3.0);
    EXPECT_EQ(w->ub[1], 2.0);  // every operand at most r: no change below 20
  }
  {
    WorkOwner o(env_);
    PresolveWork* w = make(o, {{-20, 20, 'C'}, {4, 4, 'C'}, {0, 5, 'C'}});
    const int ops[2] = {1, 2};
    GcAccum acc(env_, 3);
    int inf = 0;
    const unsigned char marks[3] = {3, 0, 0};
    ASSERT_EQ(genconstrs_linearize_basic(env_, nullptr, w, 0, 2, ops, nullptr, marks, -1e100, 1, &acc, &inf), 0);
    EXPECT_EQ(w->lb[0], 4.0);
    // One term and the folded constant: two pairs of z and b, the constant's row -r + z = -4.
    EXPECT_EQ(acc.num_cols(), 4);
    // The row means r = 4 + z, so r is 4 when z is 0. The whole accumulator is searched, since the
    // order of its rows is not part of the test.
    bool constant_row = false;
    for (int k = 0; k < acc.num_rows(); ++k) constant_row = constant_row || acc.row_rhs[k] == -4.0;
    EXPECT_TRUE(constant_row);
  }
}

// The rows of acc as (sorted entries, sense, rhs) for exact comparison.
std::multiset<std::string> row_set(const GcAccum& acc) {
  // Text makes rows comparable in any order, and the multiset keeps duplicates. Values are rounded
  // to six decimals, and a negative zero prints with its sign, so it differs from 0. A column
  // listed twice in a row keeps just its last value.
  std::multiset<std::string> out;
  for (int k = 0; k < acc.num_rows(); ++k) {
    std::map<int, double> e;
    for (int q = acc.row_start[k]; q < acc.row_start[k + 1]; ++q) e[acc.row_ind[q]] = acc.row_val[q];
    std::string s;
    for (auto [j, v] : e) s += std::to_string(v) + "x" + std::to_string(j) + " ";
    out.insert(s + acc.row_sense[k] + " " + std::to_string(acc.row_rhs[k]));
  }
  return out;
}
std::string row_text(std::map<int, double> e, char sense, double rhs) {
  std::string s;
  for (auto [j, v] : e) s += std::to_string(v) + "x" + std::to_string(j) + " ";
  return s + sense + " " + std::to_string(rhs);
}

TEST_F(GcForms, OrAndAndRowsOfBinaries) {
  for (const bool is_and : {false, true}) {
    WorkOwner o(env_);
    PresolveWork* w = make(o, {kBin, kBin, kBin});
    std::vector<int> ind{1, 2};
    std::vector<double> none;
    GenConstrRecord g = record(is_and ? kGenAnd : kGenOr, 0, 0, ind, none, none, 0);
    const unsigned char marks[3] = {3, 0, 0};
    GcAccum acc(env_, 3);
    int inf = 0, warn = 0;
    ASSERT_EQ(genconstrs_translate_one(env_, nullptr, w, &g, marks, &acc, &inf, &warn), 0);
    EXPECT_EQ(acc.num_cols(), 0);
    std::multiset<std::string> expect;
    // The sign s turns one form into the other. OR: xj - r <= 0 for each operand and r - x1 - x2
    // <= 0. AND: r - xj <= 0 for each operand and x1 + x2 - r <= 1, so two ones force r = 1.
    const double s = is_and ? -1 : 1;
    for (int j : {1, 2}) expect.insert(row_text({{0, -s}, {j, s}}, '<', 0));
    expect.insert(row_text({{0, s}, {1, -s}, {2, -s}}, '<', is_and ? 1.0 : 0.0));
    EXPECT_EQ(row_set(acc), expect) << (is_and ? "AND" : "OR");
  }
}

TEST_F(GcForms, InfiniteConstantFails) {
  WorkOwner o(env_);
  PresolveWork* w = make(o, {kR, {0, 1, 'C'}});
  const int ops[1] = {1};
  GcAccum acc(env_, 2);
  int inf = 0;
  // The sign matters: a MAX constant of -1e100 is accepted in the cases above, while a huge
  // positive one would push r to infinity. The second call shows that it fails without operands
  // too.
  EXPECT_EQ(genconstrs_linearize_basic(env_, nullptr, w, 0, 1, ops, nullptr, nullptr, 1e30, 1, &acc, &inf), 10003);
  EXPECT_STREQ(QRXgeterrormsg(env_), "General constraint with infinite constant");
  EXPECT_EQ(genconstrs_linearize_basic(env_, nullptr, w, 0, 0, ops, nullptr, nullptr, 1e100, 1, &acc, &inf), 10003);
}

// ---------------------------------------------------------------- piecewise-linear

struct PwlCase {
  std::string name;
  // X must not decrease. Two equal neighbours make a jump, at which both Y values are allowed. If
  // the grid goes beyond an end, the two points at that end need different X, since pwl_values()
  // divides by their distance.
  std::vector<double> X, Y;
  // Both the interval handed to the translation and the bounds of column 0; -1e30 and 1e30 stand
  // for no bound.
  double lower, upper;
  std::vector<double> grid;
};

// The values f takes at t: one value, or all values of a jump at t.
std::vector<double> pwl_values(const std::vector<double>& X, const std::vector<double>& Y, double t) {
  const int n = static_cast<int>(X.size());
  std::vector<double> v;
  for (int i = 0; i < n; ++i)
    if (std::fabs(X[i] - t) <= 1e-9) v.push_back(Y[i]);
  if (v.size() >= 2 || (v.size() == 1)) return v;
  // Beyond the ends the outer pieces go on with their slope. For X = {0, 1, 3} and Y = {0, 2, 1},
  // t = -2 gives 0 + 2 * (-2) = -4 and t = 5 gives 1 - 0.5 * 2 = 0.
  if (t < X[0]) return {Y[0] + (Y[1] - Y[0]) / (X[1] - X[0]) * (t - X[0])};
  if (t > X[n - 1]) return {Y[n - 1] + (Y[n - 1] - Y[n - 2]) / (X[n - 1] - X[n - 2]) * (t - X[n - 1])};
  // Here t lies strictly between two points. In {0, 1, 1, 2} with t = 1.5 the loop passes both
  // points of the jump and stops at k = 3, so the divisor is 1 and not 0.
  int k = 1;
  while (X[k] < t) ++k;
  return {Y[k - 1] + (Y[k] - Y[k - 1]) / (X[k] - X[k - 1]) * (t - X[k - 1])};
}

class PwlExact : public GcForms, public ::testing::WithParamInterface<PwlCase> {};

TEST_P(PwlExact, AdmitsTheFunctionValuesOnly) {
  const PwlCase& c = GetParam();
  WorkOwner o(env_);
  PresolveWork* w = make(o, {{c.lower, c.upper, 'C'}, {-1e30, 1e30, 'C'}});
  GcAccum acc(env_, 2);
  int inf = 0;
  ASSERT_EQ(genconstrs_linearize_pwl(env_, w, 0, 1, static_cast<int>(c.X.size()), c.X.data(), c.Y.data(), c.lower,
                                     c.upper, &acc, &inf),
            0);
  const System s = System::of(w, acc);
  for (double t : c.grid) {
    const std::vector<double> vals = pwl_values(c.X, c.Y, t);
    auto with_y = [&](double lo, double hi) { return s.feasible({{0, {t, t}}, {1, {lo, hi}}}); };
    const double lo = *std::min_element(vals.begin(), vals.end());
    const double hi = *std::max_element(vals.begin(), vals.end());
    for (double v : vals) EXPECT_TRUE(with_y(v, v)) << "x " << t << " y " << v;
    EXPECT_FALSE(with_y(-1e3, lo - 0.01)) << "x " << t;
    EXPECT_FALSE(with_y(hi + 0.01, 1e3)) << "x " << t;
    if (vals.size() == 2 && hi - lo > 0.02) {
      EXPECT_FALSE(with_y(lo + 0.01, hi - 0.01)) << "inside the jump at " << t;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Grids, PwlExact,
    ::testing::Values(
        PwlCase{"Tent", {0, 1, 2}, {0, 1, 0}, 0.5, 1.5, {0.5, 0.75, 1, 1.25, 1.5}},
        PwlCase{"InsideOnePiece", {0, 1, 2}, {0, 1, 0}, 0.2, 0.7, {0.2, 0.5, 0.7}},
        PwlCase{"Jump", {0, 1, 1, 2}, {0, 0, 1, 1}, 0, 2, {0, 0.5, 1, 1.5, 2}},
        PwlCase{"JumpExtended", {0, 1, 1, 2}, {0, 0, 1, 1}, -1, 3, {-1, 0, 0.5, 1, 1.5, 2, 3}},
        PwlCase{"Rays", {0, 1, 3}, {0, 2, 1}, -1e30, 1e30, {-2, 0, 0.5, 1, 2, 3, 5}},
        PwlCase{"LeftRay", {0, 1, 3}, {0, 2, 1}, -1e30, 2, {-2, 0, 1, 2}},
        PwlCase{"EndsOnPoints", {0, 1, 2, 3}, {1, 3, 2, 5}, 1, 2, {1, 1.5, 2}},
        PwlCase{"EndAtJump", {0, 1, 1, 2}, {0, 0, 1, 1}, 1, 2, {1, 1.5, 2}},
        PwlCase{"Fixed", {0, 1, 2}, {0, 1, 0}, 1, 1, {1}},
        PwlCase{"FixedAtJump", {0, 1, 1, 2}, {0, 0, 1, 1}, 1, 1, {1}}),
    [](const auto& info) { return info.param.name; });

TEST_F(GcForms, PwlFormsByHand) {
  const std::vector<double> X{0, 1, 2}, Y{0, 1, 0};
  {  // [0.5, 1.5]: ends (0.5, 0.5) and (1.5, 0.5), the point (1, 1) inside
    WorkOwner o(env_);
    PresolveWork* w = make(o, {{0.5, 1.5, 'C'}, {-10, 10, 'C'}});
    GcAccum acc(env_, 2);
    int inf = 0;
    ASSERT_EQ(genconstrs_linearize_pwl(env_, w, 0, 1, 3, X.data(), Y.data(), 0.5, 1.5, &acc, &inf), 0);
    EXPECT_EQ(acc.num_cols(), 3);
    // Columns 2, 3 and 4 are the weights of the three points. The first row sets x to their
    // weighted X values 0.5, 1 and 1.5, the second sets y to the Y values 0.5, 1 and 0.5, and the
    // third makes the weights add up to 1.
    EXPECT_EQ(row_set(acc), (std::multiset<std::string>{row_text({{0, 1}, {2, -0.5}, {3, -1}, {4, -1.5}}, '=', 0),
                                                         row_text({{1, 1}, {2, -0.5}, {3, -1}, {4, -0.5}}, '=', 0),
                                                         row_text({{2, 1}, {3, 1}, {4, 1}}, '=', 1)}));
    ASSERT_EQ(acc.num_sos(), 1);
    // Type 2 allows weights on neighbours alone. Half on each end would give x = 1 and y = 0.5,
    // off the curve, which is 1 there.
    EXPECT_EQ(acc.sos_type[0], 2);
  }
  {  // inside one piece: y - x = 0, nothing else
    WorkOwner o(env_);
    PresolveWork* w = make(o, {{0.2, 0.7, 'C'}, {-10, 10, 'C'}});
    GcAccum acc(env_, 2);
    int inf = 0;
    ASSERT_EQ(genconstrs_linearize_pwl(env_, w, 0, 1, 3, X.data(), Y.data(), 0.2, 0.7, &acc, &inf), 0);
    EXPECT_EQ(acc.num_cols(), 0);
    EXPECT_EQ(row_set(acc), (std::multiset<std::string>{row_text({{0, -1}, {1, 1}}, '=', 0)}));
  }
  {  // the jump at 1 gets an SOS of type 1 over its two columns
    const std::vector<double> JX{0, 1, 1, 2}, JY{0, 0, 1, 1};
    WorkOwner o(env_);
    PresolveWork* w = make(o, {{0, 2, 'C'}, {-10, 10, 'C'}});
    GcAccum acc(env_, 2);
    int inf = 0;
    ASSERT_EQ(genconstrs_linearize_pwl(env_, w, 0, 1, 4, JX.data(), JY.data(), 0, 2, &acc, &inf), 0);
    // A type 2 set alone would let the two points at x = 1 share the weight and give y = 0.5; the
    // extra set of type 1 leaves weight on one of them at most.
    ASSERT_EQ(acc.num_sos(), 2);
    EXPECT_EQ(acc.sos_type[1], 1);
    EXPECT_EQ(acc.sos_start[2] - acc.sos_start[1], 2);
    EXPECT_EQ(acc.sos_member[acc.sos_start[1]], 3);  // the lambdas of (1, 0) and (1, 1)
    EXPECT_EQ(acc.sos_member[acc.sos_start[1] + 1], 4);
  }
}

// ---------------------------------------------------------------- indicator

struct IndicatorCase {
  std::string name;
  // The value of column 0 that switches the constraint on; it goes into Var2.
  int value;
  std::vector<double> coefs;  // over x (column 1) and y (column 2)
  char sense;
  double rhs;
  std::vector<Col> ops;
};

class IndicatorExact : public GcForms, public ::testing::WithParamInterface<IndicatorCase> {};

TEST_P(IndicatorExact, HoldsExactlyWhenTriggered) {
  const IndicatorCase& c = GetParam();
  // Column 0 is given as continuous: the translation has to turn it into a binary, which is
  // checked below and which the oracle needs in order to enumerate it.
  std::vector<Col> cols{{0, 1, 'C'}};
  cols.insert(cols.end(), c.ops.begin(), c.ops.end());
  WorkOwner o(env_);
  PresolveWork* w = make(o, cols);
  std::vector<int> ind;
  for (std::size_t k = 0; k < c.coefs.size(); ++k) ind.push_back(static_cast<int>(k) + 1);
  std::vector<double> val = c.coefs, none;
  GenConstrRecord g = record(kGenIndicator, 0, c.value, ind, val, none, c.rhs, c.sense);
  GcAccum acc(env_, w->num_cols);
  int inf = 0, warn = 0;
  ASSERT_EQ(genconstrs_translate_one(env_, nullptr, w, &g, nullptr, &acc, &inf, &warn), 0);
  EXPECT_EQ(w->vtype[0], 'B');
  const System s = System::of(w, acc);
  each_point(c.ops, [&](const std::vector<double>& x) {
    double a = 0;
    for (std::size_t k = 0; k < x.size(); ++k) a += c.coefs[k] * x[k];
    const bool holds = c.sense == '<' ? a <= c.rhs + 1e-9 : (c.sense == '>' ? a >= c.rhs - 1e-9 : std::fabs(a - c.rhs) < 1e-9);
    for (double z : {0.0, 1.0}) {
      std::map<int, std::pair<double, double>> fix{{0, {z, z}}};
      for (std::size_t k = 0; k < x.size(); ++k) fix[static_cast<int>(k) + 1] = {x[k], x[k]};
      const bool triggered = (z == 1.0) == (c.value == 1);
      // Untriggered, each operand point must remain possible, so a slack with too small an upper
      // bound would show up here.
      EXPECT_EQ(s.feasible(fix), !triggered || holds) << "z " << z << " x " << x[0];
    }
  });
}

// The last two cases have one term and right-hand side 0, 2x <= 0 with x >= 0 and x = 0 with x in
// [-2, 2], where the term itself can serve as the slack.
INSTANTIATE_TEST_SUITE_P(
    Grids, IndicatorExact,
    ::testing::Values(IndicatorCase{"LessOne", 1, {1, 2}, '<', 3, {{-2, 3, 'I'}, {-1, 2, 'I'}}},
                      IndicatorCase{"GreaterZero", 0, {1, 1}, '>', 3, {{0, 3, 'I'}, {0, 3, 'I'}}},
                      IndicatorCase{"EqualContinuous", 1, {1.5, -1}, '=', 0.5, {{-2, 2, 'C'}, {-2, 2, 'C'}}},
                      IndicatorCase{"SlackIsTheTerm", 1, {2}, '<', 0, {{0, 3, 'I'}}},
                      IndicatorCase{"SlackIsTheTermEqual", 0, {1}, '=', 0, {{-2, 2, 'I'}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(GcForms, IndicatorShapes) {
  {  // z = 1 => 2x <= 0 with x >= 0: the single SOS1 {z, x}
    WorkOwner o(env_);
    PresolveWork* w = make(o, {{0, 1, 'C'}, {0, 5, 'C'}});
    std::vector<int> ind{1};
    std::vector<double> val{2}, none;
    GenConstrRecord g = record(kGenIndicator, 0, 1, ind, val, none, 0, '<');
    GcAccum acc(env_, 2);
    int inf = 0;
    ASSERT_EQ(genconstrs_translate_indicator(env_, w, &g, &acc, &inf), 0);
    EXPECT_EQ(acc.num_cols(), 0);
    EXPECT_EQ(acc.num_rows(), 0);
    // z = 1 forces x to 0, which is all that 2x <= 0 asks of an x >= 0, and z = 0 leaves x its
    // range up to 5; so no row or slack is needed.
    ASSERT_EQ(acc.num_sos(), 1);
    EXPECT_EQ(acc.sos_member[0], 0);
    EXPECT_EQ(acc.sos_member[1], 1);
  }
  {  // z = 0 => x + y >= 3, integer x, y: integer slack s, -x - y - s <= -3, z + z' = 1, SOS1 {z', s}
    WorkOwner o(env_);
    PresolveWork* w = make(o, {{0, 1, 'B'}, {0, 5, 'I'}, {0, 5, 'I'}});
    std::vector<int> ind{1, 2};
    std::vector<double> val{1, 1}, none;
    GenConstrRecord g = record(kGenIndicator, 0, 0, ind, val, none, 3, '>');
    GcAccum acc(env_, 3);
    int inf = 0;
    ASSERT_EQ(genconstrs_translate_indicator(env_, w, &g, &acc, &inf), 0);
    ASSERT_EQ(acc.num_cols(), 2);
    EXPECT_EQ(acc.col_type[0], 'I');
    EXPECT_EQ(acc.col_lb[0], 0.0);
    EXPECT_EQ(acc.col_type[1], 'B');
    // Column 3 is s and column 4 is z'. With z = 0, z' is 1, the set forces s to 0 and x + y >= 3
    // holds; with z = 1, z' is 0 and s = 3 satisfies the row even at x = y = 0.
    EXPECT_EQ(row_set(acc), (std::multiset<std::string>{row_text({{1, -1}, {2, -1}, {3, -1}}, '<', -3),
                                                         row_text({{0, 1}, {4, 1}}, '=', 1)}));
    ASSERT_EQ(acc.num_sos(), 1);
    EXPECT_EQ(acc.sos_member[0], 4);
    EXPECT_EQ(acc.sos_member[1], 3);
  }
}

}  // namespace
