// The primal ratio tests on hand-made columns and basic values: the Harris tests of
// phase two (with column weighting) and phase one (by bound code), and the phase-one
// test over breakpoints, the latter checked against the sum of infeasibilities along
// the ray evaluated directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "simplex/ratio.h"

namespace {

constexpr double kInf = 1e100;
constexpr double kPiv = 1e-9;

// A column over m positions, dense or holding its nonzeros (|alpha| > 0) as stored
// entries in the given order.
template <class Real>
struct Column {
  std::vector<int> idx;
  std::vector<Real> val;
  SparseVector<Real> v{};
  int m = 0;
  Column(const std::vector<double>& alpha, bool dense, bool reversed = false) : m(static_cast<int>(alpha.size())) {
    if (dense) {
      for (double a : alpha) val.push_back(Real(a));
      idx.assign(m, 0);
      v = {-1, idx.data(), val.data()};
      return;
    }
    for (int i = 0; i < m; ++i)
      if (alpha[i] != 0.0) {
        idx.push_back(i);
        val.push_back(Real(alpha[i]));
      }
    if (reversed) {
      std::reverse(idx.begin(), idx.end());
      std::reverse(val.begin(), val.end());
    }
    idx.push_back(0);  // keeps data() valid for an empty column
    val.push_back(Real(0));
    v = {static_cast<int>(idx.size()) - 1, idx.data(), val.data()};
  }
  // Basis position of a result (-1 stays -1).
  int position(int k) const { return k < 0 || v.Count < 0 ? k : idx[k]; }
};

// Basic values by position (from the lower bound), ranges and codes.
struct Basics {
  std::vector<double> x, r;
  std::string code;
};

struct Result {
  int pos;
  double theta, pivot;
};

template <class Real>
struct Ratio {
  static std::vector<Real> values(const Basics& b) { return std::vector<Real>(b.x.begin(), b.x.end()); }

  static Result two_pass(const Column<Real>& c, const Basics& b, double tau, double u, int weightCols = 0,
                         const std::vector<int>& colLen = {}, const std::vector<int>& header = {}) {
    const std::vector<Real> x = values(b);
    std::vector<int> pos(2 * c.m + 2);
    std::vector<double> ratio(2 * c.m + 2);
    Result res{};
    const int k = ratio_primal_two_pass<Real>(c.m, c.v, x.data(), b.r.data(), b.code.data(), tau, kPiv, kInf, u,
                                              weightCols, colLen.empty() ? nullptr : colLen.data(),
                                              header.empty() ? nullptr : header.data(), pos.data(), ratio.data(),
                                              &res.theta, &res.pivot);
    res.pos = c.position(k);
    return res;
  }
  static Result by_status(const Column<Real>& c, const Basics& b, double tau, double u) {
    const std::vector<Real> x = values(b);
    std::vector<int> pos(2 * c.m + 2);
    std::vector<double> ratio(2 * c.m + 2);
    Result res{};
    const int k = ratio_primal_by_status<Real>(c.m, c.v, x.data(), b.r.data(), b.code.data(), tau, kPiv, kInf, u,
                                               pos.data(), ratio.data(), &res.theta, &res.pivot);
    res.pos = c.position(k);
    return res;
  }
  static Result phase_one(const Column<Real>& c, const Basics& b, double tau, double u, double* work = nullptr) {
    const std::vector<Real> x = values(b);
    std::vector<int> row(2 * c.m + 2);
    std::vector<double> value(2 * c.m + 2);
    Result res{};
    const int k = ratio_primal_phase_one<Real>(c.m, c.v, x.data(), b.r.data(), b.code.data(), tau, kPiv, kInf, u,
                                               row.data(), value.data(), &res.theta, &res.pivot, work);
    res.pos = c.position(k);
    return res;
  }
};

void expect_theta(double got, double want) {
  if (want >= kInf)
    EXPECT_GE(got, kInf);
  else
    EXPECT_NEAR(got, want, 1e-12 * (1 + std::fabs(want)));
}

// ---------------------------------------------------------------- Harris tests

// One case for both Harris tests (phase two and phase one by code), run on a dense
// column, a sparse one in position order, and (where order does not decide) a sparse
// one stored backwards.
struct HarrisCase {
  const char* name;
  Basics b;
  std::vector<double> alpha;
  double tau, u;
  int pos;  // expected leaving position, -1 none
  double theta, pivot;
  bool orderMatters;
};

template <class Real>
void run_harris(const HarrisCase& c, bool phaseOne) {
  for (int form = 0; form < 3; ++form) {
    if (form == 2 && c.orderMatters) continue;
    SCOPED_TRACE(std::string(c.name) + (form == 0 ? " dense" : form == 1 ? " sparse" : " sparse reversed"));
    const Column<Real> col(c.alpha, form == 0, form == 2);
    const Result r = phaseOne ? Ratio<Real>::by_status(col, c.b, c.tau, c.u) : Ratio<Real>::two_pass(col, c.b, c.tau, c.u);
    EXPECT_EQ(r.pos, c.pos);
    expect_theta(r.theta, c.theta);
    EXPECT_NEAR(r.pivot, c.pivot, 1e-15);
  }
}

// Cases where phase two and phase one by code agree (all variables feasible).
const std::vector<HarrisCase> kSharedCases = {
    {"no_entry_above_pivot_tolerance_flips", {{1, 1}, {kInf, 3}, "NN"}, {1e-12, -1e-12}, 1e-7, 5.0, -1, 5.0, 0.0,
     false},
    {"nothing_blocks_unbounded", {{1, 1}, {kInf, kInf}, "NN"}, {0, -1}, 1e-7, kInf, -1, kInf, 0.0, false},
    {"smallest_ratio_blocks", {{2, 1, 3}, {kInf, 4, kInf}, "NNN"}, {1, -1, 0.5}, 0.0, kInf, 0, 2.0, 1.0, false},
    {"rising_to_upper_bound", {{2, 1, 3}, {kInf, 2, kInf}, "NNN"}, {1, -1, 0.5}, 0.0, kInf, 1, 1.0, 1.0, false},
    {"ratio_just_below_u_pivots", {{1 - 5e-11}, {kInf}, "N"}, {1}, 1e-7, 1.0, 0, 1 - 5e-11, 1.0, false},
    {"u_below_every_ratio_flips", {{1, 2}, {kInf, kInf}, "NN"}, {1, 1}, 1e-7, 0.5, -1, 0.5, 0.0, false},
    {"zero_range_blocks_falling", {{0, 3}, {0, kInf}, "XN"}, {1, 2}, 1e-7, kInf, 0, 0.0, 1.0, false},
    {"zero_range_blocks_rising", {{0, 3}, {0, kInf}, "XN"}, {-1, 2}, 1e-7, kInf, 0, 0.0, 1.0, false},
    // Harris: within the relaxed bound the larger pivot wins over the smaller ratio.
    {"harris_prefers_larger_pivot", {{0.1, 1.000005}, {kInf, kInf}, "NN"}, {0.1, 1}, 1e-6, kInf, 1, 1.000005, 1.0,
     false},
    {"without_tolerance_smallest_ratio", {{0.1, 1.000005}, {kInf, kInf}, "NN"}, {0.1, 1}, 0.0, kInf, 0, 1.0, 0.1,
     false},
    {"equal_pivots_first_wins", {{1, 1}, {kInf, kInf}, "NN"}, {1, 1}, 1e-7, kInf, 0, 1.0, 1.0, true},
};

template <class Real>
class RatioTest : public ::testing::Test {};
using RealTypes = ::testing::Types<double, Quad>;
TYPED_TEST_SUITE(RatioTest, RealTypes);

TYPED_TEST(RatioTest, PhaseTwoHandWorked) {
  for (const HarrisCase& c : kSharedCases) run_harris<TypeParam>(c, false);
  // An infinite lower bound never blocks a falling variable.
  run_harris<TypeParam>({"free_never_blocks_falling", {{-5, 4}, {kInf, kInf}, "FN"}, {1, 1}, 1e-7, kInf, 1, 4.0, 1.0,
                         false},
                        false);
  run_harris<TypeParam>({"only_free_no_block", {{-5}, {kInf}, "F"}, {3}, 1e-7, 2.0, -1, 2.0, 0.0, false}, false);
}

TYPED_TEST(RatioTest, PhaseOneByCodeHandWorked) {
  for (const HarrisCase& c : kSharedCases) run_harris<TypeParam>(c, true);
  // Infeasible variables relax the bound they return to by tau as well: both
  // candidates lie within it and the larger pivot wins.
  run_harris<TypeParam>({"harris_on_violated_bounds", {{-0.1, 3.000005}, {kInf, 2}, "BA"}, {-0.1, 1}, 1e-6, kInf, 1,
                         1.000005, 1.0, false},
                        true);
  run_harris<TypeParam>({"violated_bounds_without_tolerance", {{-0.1, 3.000005}, {kInf, 2}, "BA"}, {-0.1, 1}, 0.0,
                         kInf, 0, 1.0, 0.1, false},
                        true);
}

// Phase one by code: a single entry, whether and where it blocks.
struct CodeCase {
  char code;
  double x, r, alpha;
  double theta;  // kInf: no block
};

TYPED_TEST(RatioTest, PhaseOneBlocksOnlyAtTheViolatedBound) {
  const CodeCase cases[] = {
      {'A', 5, 3, 1, 2},       // falls back to its upper bound
      {'A', 5, 3, -1, kInf},   // rising away: never blocks
      {'B', -2, 4, -1, 2},     // rises to its lower bound
      {'B', -2, 4, 1, kInf},   // falling away: never blocks
      {'L', 0, kInf, -2, kInf},
      {'L', 0, 4, -2, 2},
      {'N', 1, 4, 0.5, 2},
      {'N', 1, 4, -0.5, 6},
      {'U', 3, 3, -1, 0},
      {'U', 3, 3, 1, 3},
      {'X', 0, 0, 1, 0},
      {'X', 0, 0, -1, 0},
      {'F', -7, kInf, 1, kInf},
      {'F', -7, kInf, -1, kInf},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(std::string(1, c.code) + " alpha " + std::to_string(c.alpha));
    const Basics b{{c.x}, {c.r}, std::string(1, c.code)};
    const Column<TypeParam> col({c.alpha}, true);
    const Result r = Ratio<TypeParam>::by_status(col, b, 0.0, kInf);
    EXPECT_EQ(r.pos, c.theta >= kInf ? -1 : 0);
    expect_theta(r.theta, c.theta);
  }
}

// Column weighting of phase two: basic structurals below WeightCols weigh their pivot
// by 1 + (len - 1) / 10, capped at 2; equal weighted pivots go to the first candidate.
TYPED_TEST(RatioTest, PhaseTwoColumnWeighting) {
  struct WeightCase {
    const char* name;
    std::vector<double> x, alpha;
    std::vector<int> header;
    int weightCols;
    int pos;
    double pivot;
  };
  // Variables: 0 has a column of length 1, 1 of length 21 (weight 2), 2 of length 6
  // (weight 1.5). All candidates have ratio 1.
  const std::vector<int> colLen = {1, 21, 6};
  const WeightCase cases[] = {
      {"long_column_preferred", {1.5, 1}, {1.5, 1}, {0, 1}, 10, 1, 1.0},
      {"no_weighting", {1.5, 1}, {1.5, 1}, {0, 1}, 0, 0, 1.5},
      {"index_beyond_weight_cols", {1.5, 1}, {1.5, 1}, {0, 1}, 1, 0, 1.5},
      {"weight_one_and_a_half", {1.4, 1}, {1.4, 1}, {0, 2}, 10, 1, 1.0},
      {"equal_weighted_first_wins", {2, 1}, {2, 1}, {0, 1}, 10, 0, 2.0},
      {"equal_weighted_first_wins_swapped", {1, 2}, {1, 2}, {1, 0}, 10, 0, 1.0},
  };
  for (const WeightCase& c : cases) {
    for (bool dense : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (dense ? " dense" : " sparse"));
      const Column<TypeParam> col(c.alpha, dense);
      const Basics b{c.x, std::vector<double>(c.x.size(), kInf), std::string(c.x.size(), 'N')};
      const Result r = Ratio<TypeParam>::two_pass(col, b, 1e-7, kInf, c.weightCols, colLen, c.header);
      EXPECT_EQ(r.pos, c.pos);
      EXPECT_NEAR(r.theta, 1.0, 1e-15);
      EXPECT_EQ(r.pivot, c.pivot);
    }
  }
}

// ---------------------------------------------------------------- phase one over breakpoints

// Sum of infeasibilities of the entries above the pivot tolerance at step theta.
double infeasibility(const Basics& b, const std::vector<double>& alpha, double theta) {
  double s = 0;
  for (std::size_t i = 0; i < alpha.size(); ++i) {
    if (std::fabs(alpha[i]) <= kPiv || b.code[i] == 'F') continue;
    const double v = b.x[i] - theta * alpha[i];
    if (v < 0) s -= v;
    if (b.r[i] < kInf && v > b.r[i]) s += v - b.r[i];
  }
  return s;
}

struct BreakCase {
  const char* name;
  Basics b;
  std::vector<double> alpha;
  double u;
  int pos;
  double theta;
  double tau = 1e-7;
};

TYPED_TEST(RatioTest, PhaseOneBreakpointsHandWorked) {
  const BreakCase cases[] = {
      // Two variables below their lower bounds rise: the sum falls until both are
      // feasible (slope -2, -1, then 0 at theta 3); the test by code would stop at 1.
      {"crosses_to_the_last_turn", {{-1, -3}, {kInf, kInf}, "BB"}, {-1, -1}, kInf, 1, 3.0},
      // Above its upper bound at 5 (range 2) and falling, with a rising 'B' at -10:
      // slope -2, then -1 at 3 (back within bounds), 0 at 5 (its lower bound).
      {"leaves_at_the_second_bound", {{5, -10}, {2, kInf}, "AB"}, {1, -1}, kInf, 0, 5.0},
      // The same with u = 4: only the breakpoint at 3 lies below u, the slope stays
      // negative: a bound flip.
      {"slope_negative_up_to_u", {{5, -10}, {2, kInf}, "AB"}, {1, -1}, 4.0, -1, 4.0},
      // Slope -1 up to 5, but u = 5 comes first (u <= g).
      {"u_at_the_turn_flips", {{5, -10}, {2, kInf}, "AB"}, {1, -1}, 5.0, -1, 5.0},
      // A variable at its lower bound falling turns the slope at once (z): degenerate.
      {"degenerate_at_once", {{0, -1}, {kInf, kInf}, "LB"}, {1, -0.5}, kInf, 0, 0.0},
      // A zero-range variable blocks at once in either direction.
      {"zero_range_falling", {{0, -1}, {0, kInf}, "XB"}, {2, -1}, kInf, 0, 0.0},
      {"zero_range_rising", {{0, -1}, {0, kInf}, "XB"}, {-2, -1}, kInf, 0, 0.0},
      // No breakpoint and a falling sum: to u, or unbounded.
      {"no_breakpoint_to_u", {{-1}, {kInf}, "B"}, {-1}, 0.5, -1, 0.5},
      // Nothing to gain and nothing at a bound: no bound is crossed, the 'N' blocks.
      {"no_gain_keeps_bounds", {{2, -1}, {kInf, kInf}, "NB"}, {1, 1}, kInf, 0, 2.0},
      // The largest pivot among those reaching a bound at the turn.
      {"largest_pivot_at_the_turn", {{-2, -4, 3}, {kInf, kInf, 6}, "BBN"}, {-1, -2, -0.5}, kInf, 1, 2.0},
      {"equal_pivots_at_the_turn_first_wins", {{-2, -2}, {kInf, kInf}, "BB"}, {-1, -1}, kInf, 0, 2.0},
      // A fixed entering variable (u = 0) with no gain: a flip of length 0.
      {"fixed_entering_flips", {{0, -1}, {kInf, kInf}, "LB"}, {1, -0.5}, 0.0, -1, 0.0},
      // -0.1 - 0.2 + 0.1 + 0.2 is -2.8e-17 in double: the slope must still turn at the
      // last breakpoint, not run off to infinity.
      {"rounding_keeps_the_last_turn", {{-0.1, -0.4}, {kInf, kInf}, "BB"}, {-0.1, -0.2}, kInf, 1, 2.0},
      // Without a window (tau 0) the entry whose breakpoint turns the slope leaves.
      {"no_window_takes_the_turning_entry", {{-1, -3}, {kInf, kInf}, "BB"}, {-1, -1}, kInf, 1, 3.0, 0.0},
  };
  for (const BreakCase& c : cases) {
    for (bool dense : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (dense ? " dense" : " sparse"));
      const Column<TypeParam> col(c.alpha, dense);
      double work = 0;
      const Result r = Ratio<TypeParam>::phase_one(col, c.b, c.tau, c.u, &work);
      EXPECT_EQ(r.pos, c.pos);
      expect_theta(r.theta, c.theta);
      if (c.pos >= 0) {
        EXPECT_EQ(r.pivot, std::fabs(c.alpha[c.pos]));
      }
      EXPECT_GT(work, 0);
    }
  }
}

// Random states: whenever the sum of infeasibilities falls at theta = 0, the step is
// the first minimiser of the sum along the ray within [0, u] (a convex piecewise-linear
// function, so its minimum lies at 0, a kink or u), and a leaving variable sits on a
// bound there. Many breakpoints, some in sorted order, exercise the partitioning.
TYPED_TEST(RatioTest, PhaseOneBreakpointsMinimiseTheInfeasibility) {
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int checked = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int m = 1 + static_cast<int>(unit(rng) * (trial % 4 == 0 ? 200 : 25));
    Basics b;
    std::vector<double> alpha(m);
    const char codes[] = "BBBAAALNUXF";
    for (int i = 0; i < m; ++i) {
      const char c = codes[static_cast<int>(unit(rng) * 11)];
      double r = unit(rng) < 0.3 && c != 'A' && c != 'U' ? kInf : 0.5 + 4 * unit(rng);
      double x = 0;
      switch (c) {
        case 'B': x = -0.1 - 5 * unit(rng); break;
        case 'A': x = r + 0.1 + 5 * unit(rng); break;
        case 'L': x = 0; break;
        case 'N': x = r < kInf ? r * (0.05 + 0.9 * unit(rng)) : 5 * unit(rng); break;
        case 'U': x = r; break;
        case 'X': x = 0, r = 0; break;
        case 'F': x = 10 * unit(rng) - 5, r = kInf; break;
      }
      b.x.push_back(x);
      b.r.push_back(r);
      b.code.push_back(c);
      const double p = unit(rng);
      alpha[i] = p < 0.15 ? 0.0 : p < 0.2 ? 1e-12 : (unit(rng) < 0.5 ? -1 : 1) * (0.1 + 2 * unit(rng));
    }
    if (trial % 8 == 1) {
      // Ascending order of the breakpoints: rising 'B' entries sorted by x / alpha.
      for (int i = 0; i < m; ++i) {
        b.code[i] = 'B';
        b.x[i] = -1.0 - i;
        b.r[i] = kInf;
        alpha[i] = -1.0;
      }
    }
    const double u = unit(rng) < 0.5 ? kInf : 0.5 + 5 * unit(rng);
    const bool dense = trial % 2 == 0;
    const Column<TypeParam> col(alpha, dense);
    const Result r = Ratio<TypeParam>::phase_one(col, b, 1e-9, u);

    // Kinks of the sum along the ray within [0, u].
    std::vector<double> pts = {0.0};
    for (int i = 0; i < m; ++i) {
      if (std::fabs(alpha[i]) <= kPiv || b.code[i] == 'F') continue;
      for (double bound : {0.0, b.r[i]}) {
        if (bound >= kInf) continue;
        const double t = (b.x[i] - bound) / alpha[i];
        if (t > 0 && t < u) pts.push_back(t);
      }
    }
    if (u < kInf) pts.push_back(u);
    std::sort(pts.begin(), pts.end());
    const double probe = pts.size() > 1 ? pts[1] / 2 : 1.0;
    if (!(infeasibility(b, alpha, probe) < infeasibility(b, alpha, 0.0) - 1e-12)) continue;  // no descent at 0
    ++checked;
    double fmin = kInf;
    for (double t : pts) fmin = std::min(fmin, infeasibility(b, alpha, t));
    double first = kInf;
    for (double t : pts)
      if (infeasibility(b, alpha, t) <= fmin + 1e-9 * (1 + fmin)) {
        first = t;
        break;
      }
    SCOPED_TRACE("trial " + std::to_string(trial) + " m " + std::to_string(m));
    ASSERT_LT(r.theta, kInf);
    EXPECT_LE(infeasibility(b, alpha, r.theta), fmin + 1e-9 * (1 + fmin));
    EXPECT_NEAR(r.theta, first, 1e-8 * (1 + first));
    if (r.pos >= 0) {
      const double v = b.x[r.pos] - r.theta * alpha[r.pos];
      const double dist = std::min(std::fabs(v), b.r[r.pos] < kInf ? std::fabs(v - b.r[r.pos]) : kInf);
      EXPECT_LE(dist, 1e-8);
      EXPECT_GT(std::fabs(alpha[r.pos]), kPiv);
    } else {
      EXPECT_EQ(r.theta, u);
    }
  }
  EXPECT_GT(checked, 100);  // the generator must produce descent directions
}

}  // namespace
