// The breakpoint ratio test of the composite primal on hand-made columns: the entering
// column stepping across its own breakpoints, a basic column carried across several, a
// piece where the function is infinite ending the step, the fixed basic variable leaving
// at step 0, the band tie won by the larger pivot, the long phase-one step; and on seeded
// random columns the step against a brute-force minimiser of the composite objective,
// with identical choices on identical input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "lp/pwprim.h"
#include "simplex/pwsopt.h"
#include "quorix_c.h"

namespace {

constexpr double kInf = 1e30;
constexpr double kM = 1e6;

// Segments of a few columns in the record's layout; columns without points are linear.
struct Fixture {
  int n = 0;
  std::vector<int> start, count, cur;
  std::vector<double> slope, cons, ends, base;
  PwlObjective rec{};
  std::vector<double> lower, upper;  // n + m current segment bounds
  // Column with left end lo, right ends and slopes (one per segment).
  int add(double lo, std::vector<double> right, std::vector<double> slopes, int seg) {
    start.push_back(static_cast<int>(ends.size()));
    count.push_back(static_cast<int>(right.size()));
    for (std::size_t k = 0; k < right.size(); ++k) {
      ends.push_back(right[k]);
      slope.push_back(slopes[k]);
      cons.push_back(0);
    }
    base.push_back(lo);
    cur.push_back(seg);
    lower.push_back(seg == 0 ? lo : right[seg - 1]);
    upper.push_back(right[seg]);
    return n++;
  }
  int add_linear(double lo, double up) {
    start.push_back(static_cast<int>(ends.size()));
    count.push_back(0);
    base.push_back(lo);
    cur.push_back(-1);
    lower.push_back(lo);
    upper.push_back(up);
    return n++;
  }
  void finish() {
    rec.SegStart = start.data();
    rec.SegCount = count.data();
    rec.SegSlope = slope.data();
    rec.SegConst = cons.data();
    rec.SegEnd = ends.data();
    rec.BaseLower = base.data();
    rec.CurSeg = cur.data();
  }
};

// Basic entries: position = entry index, header = the given variables.
struct Column {
  std::vector<int> pos, header;
  std::vector<double> alpha, x;
  void add(int var, double value, double a) {
    pos.push_back(static_cast<int>(pos.size()));
    header.push_back(var);
    x.push_back(value);
    alpha.push_back(a);
  }
};

PwprimRatioIn input(Fixture& f, Column& c, int q, int down, double value, double redcost) {
  f.finish();
  PwprimRatioIn in{};
  in.Count = static_cast<int>(c.pos.size());
  in.Pos = c.pos.data();
  in.Alpha = c.alpha.data();
  in.X = c.x.data();
  in.Header = c.header.data();
  in.Lower = f.lower.data();
  in.Upper = f.upper.data();
  in.Cols = f.n;
  in.InfBound = kInf;
  in.FeasTol = 1e-6;
  in.PivotTol = 1e-7;
  in.Weight = kM;
  in.Enter = q;
  in.EnterDown = down;
  in.EnterValue = value;
  in.EnterRedCost = redcost;
  in.Pwl = &f.rec;
  return in;
}

class PwprimRatio : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override { QRXfreeenv(env_); }
  PwprimRatioOut run(const PwprimRatioIn& in) {
    PwprimRatioOut out{};
    double work = 0;
    EXPECT_EQ(pwprim_ratio_test(env_, in, &out, &work), 0);
    return out;
  }
  QRXenv* env_ = nullptr;
};

}  // namespace

namespace {

// q on [0, 1], [1, 2], [2, 3] with slopes -3, -1, 2, at 0 and rising, no basic entry: the
// composite slope is -3, then -1, then 2, so q stops on the right end of segment 1
// (distance 2) without a basis change. A basic logical at 1.5 falling at rate 1 stops it
// at 1.5 instead, leaving at its bound.
TEST_F(PwprimRatio, EnteringColumnCrossesItsOwnBreakpoints) {
  {
    Fixture f;
    const int q = f.add(0, {1, 2, 3}, {-3, -1, 2}, 0);
    Column c;
    const PwprimRatioOut out = run(input(f, c, q, 0, 0.0, -3.0));
    EXPECT_EQ(out.Entry, -1);
    EXPECT_EQ(out.EnterBreak, 1);
    EXPECT_EQ(out.BoundFlip, 0);
    EXPECT_NEAR(out.Step, 2.0, 1e-12);
  }
  {
    Fixture f;
    const int q = f.add(0, {1, 2, 3}, {-3, -1, 2}, 0);
    const int s = f.add_linear(0, kInf);
    Column c;
    c.add(s, 1.5, 1.0);
    const PwprimRatioOut out = run(input(f, c, q, 0, 0.0, -3.0));
    EXPECT_EQ(out.Entry, 0);
    EXPECT_EQ(out.EnterBreak, -2);
    EXPECT_NEAR(out.Step, 1.5, 1e-12);
    EXPECT_NEAR(out.Pivot, 1.0, 0);
  }
  {
    // Falling from the upper end of segment 2 with slopes seen backwards: 2 -> -1 -> -3
    // in the function, so along the ray the slope is -2, then 1: one breakpoint down.
    Fixture f;
    const int q = f.add(0, {1, 2, 3}, {-3, -1, 2}, 2);
    Column c;
    const PwprimRatioOut out = run(input(f, c, q, 1, 3.0, -2.0));
    EXPECT_EQ(out.Entry, -1);
    EXPECT_EQ(out.EnterBreak, 1);
    EXPECT_NEAR(out.Step, 1.0, 1e-12);
  }
}

// Where the column's last finite piece ends (an upper bound, or a piece on which the
// function is infinite) the long step stops; an infinite last segment leaves the ray
// unlimited.
TEST_F(PwprimRatio, EndOfTheFinitePiecesStopsTheLongStep) {
  struct Case {
    std::vector<double> ends, slopes;
    int entry, brk;
    double step;
  };
  const Case cases[] = {
      {{1, 2, kInf}, {-2, -1, kPwlInfSlope}, -1, 1, 2.0},  // infinite piece beyond 2
      {{1, 2}, {-2, -1}, -1, 1, 2.0},                     // upper bound 2
      {{1, kInf}, {-2, -1}, -2, -2, kInf},                // infinite segment: unlimited
  };
  for (const Case& k : cases) {
    Fixture f;
    const int q = f.add(0, k.ends, k.slopes, 0);
    Column c;
    const PwprimRatioOut out = run(input(f, c, q, 0, 0.0, -2.0));
    EXPECT_EQ(out.Entry, k.entry);
    EXPECT_EQ(out.EnterBreak, k.brk);
    EXPECT_EQ(out.Step, k.step);
  }
}

// A basic column on [0, 1], [1, 2], [2, 3] with slopes 0, 1, 5 at 0.5, rising at rate 1
// while q (rc -3) enters: slope -3, -2 past 1 (t = 0.5), +2 past 2 (t = 1.5). It leaves
// at the right end of its segment 1 after crossing one breakpoint in the same step.
TEST_F(PwprimRatio, BasicColumnCarriedAcrossBreakpoints) {
  Fixture f;
  const int b = f.add(0, {1, 2, 3}, {0, 1, 5}, 0);
  const int q = f.add_linear(0, 10);
  Column c;
  c.add(b, 0.5, -1.0);
  const PwprimRatioOut out = run(input(f, c, q, 0, 0.0, -3.0));
  EXPECT_EQ(out.Entry, 0);
  EXPECT_EQ(out.EnterBreak, 1);
  EXPECT_NEAR(out.Step, 1.5, 1e-12);
}

// A fixed basic variable with a nonzero entry leaves at once, whatever else blocks.
TEST_F(PwprimRatio, FixedBasicLeavesAtStepZero) {
  Fixture f;
  const int q = f.add(0, {1, 2, 3}, {-3, -1, 2}, 0);
  const int a = f.add_linear(0, 5), fx = f.add_linear(2, 2), fx2 = f.add_linear(1, 1);
  Column c;
  c.add(a, 0.1, 5.0);
  c.add(fx, 2.0, 0.25);
  c.add(fx2, 1.0, -0.5);
  const PwprimRatioOut out = run(input(f, c, q, 0, 0.0, -3.0));
  EXPECT_EQ(out.Entry, 2);  // the larger of the two fixed entries
  EXPECT_EQ(out.Step, 0.0);
  EXPECT_EQ(out.EnterBreak, -2);
}

// Two basic variables reaching their lower bounds at step 1 (within the band): the one
// with the larger |alpha| leaves, in either order of the entries.
TEST_F(PwprimRatio, BandTieWonByLargerPivot) {
  for (int order = 0; order < 2; ++order) {
    Fixture f;
    const int q = f.add_linear(0, kInf);
    const int small = f.add_linear(0, kInf), big = f.add_linear(0, kInf);
    Column c;
    if (order == 0) {
      c.add(small, 0.5, 0.5);
      c.add(big, 2.0 + 1e-9, 2.0);
    } else {
      c.add(big, 2.0 + 1e-9, 2.0);
      c.add(small, 0.5, 0.5);
    }
    const PwprimRatioOut out = run(input(f, c, q, 0, 0.0, -1.0));
    EXPECT_EQ(c.header[out.Entry], big);
    EXPECT_NEAR(out.Pivot, 2.0, 0);
    EXPECT_NEAR(out.Step, 1.0, 1e-9);
  }
}

// Phase one without segments: two variables below their lower bounds regain them at
// steps 1 and 2 while a feasible one leaves its bound at 1.5. The infeasibility slope
// -2, -1, -0.5, +0.5 turns at step 2: the long step passes 1.5.
TEST_F(PwprimRatio, LongPhaseOneStep) {
  Fixture f;
  const int q = f.add_linear(0, kInf);
  const int b1 = f.add_linear(0, kInf), b2 = f.add_linear(0, kInf), nb = f.add_linear(0, 10);
  Column c;
  c.add(b1, -1.0, -1.0);
  c.add(b2, -2.0, -1.0);
  c.add(nb, 9.25, -0.5);
  std::vector<char> code = {'B', 'B', 'N'};
  PwprimRatioIn in = input(f, c, q, 0, 0.0, -2.0 * kM);
  in.Code = code.data();
  const PwprimRatioOut out = run(in);
  EXPECT_EQ(out.Entry, 1);
  EXPECT_NEAR(out.Step, 2.0, 1e-12);
}

TEST(PwprimFindBreakpoint, Table) {
  // Base lower 0, right ends 1, 2, 4 (indices 0..2); the column at 0 rising at rate 1
  // (alpha -1), so y = w.
  const double ends[] = {1, 2, 4};
  struct Case {
    int lo, hi;
    double w;
    int want, wantPos;
  };
  const Case cases[] = {
      {0, 2, 2.0, 1, 1},         // on a breakpoint
      {0, 2, 2.0 + 1e-13, 1, 2},  // just above: the one below within tolerance
      {0, 2, 3.0, -2, 2},        // between two, far from both
      {0, 2, 5.0, -2, -2},       // above the range
      {1, 2, 1.5, -2, -3},       // below the range
      {-1, 2, 0.0, -1, -1},      // on the base lower bound
  };
  for (const Case& k : cases) {
    int pos = 99;
    EXPECT_EQ(pwprim_find_breakpoint(k.lo, k.hi, ends, &pos, k.w, 0.0, -1.0, 0.0, 1e-13), k.want) << k.w;
    EXPECT_EQ(pos, k.wantPos) << k.w;
  }
}

// The composite objective along the ray, evaluated directly: q linear (cost rate rc per
// unit step, bounded by u), basic columns with their functions, M per unit of violation.
struct Brute {
  struct Var {
    double x, a, lo, up;
    std::vector<double> ends, slopes;  // empty: linear, cost 0
  };
  std::vector<Var> vars;
  double rc, u;
  static double f(const Var& v, double y) {
    if (v.ends.empty()) return kM * (std::max(0.0, v.lo - y) + std::max(0.0, y - v.up));
    // Convex pieces through (base lower, 0).
    double val = 0, left = v.lo;
    if (y < left) return kM * (left - y);
    for (std::size_t k = 0; k < v.ends.size(); ++k) {
      const double r = std::min(y, v.ends[k]);
      if (r > left) val += v.slopes[k] * (r - left);
      left = v.ends[k];
      if (y <= left) return val;
    }
    return val + kM * (y - left);
  }
  double phi(double t) const {
    double s = rc * t;
    for (const Var& v : vars) s += f(v, v.x - v.a * t);
    return s;
  }
  double argmin() const {
    std::vector<double> ev = {0.0};
    for (const Var& v : vars) {
      std::vector<double> pts = v.ends;
      pts.push_back(v.lo);
      pts.push_back(v.up);
      for (double p : pts) {
        const double t = (v.x - p) / v.a;
        if (t > 0 && t < u) ev.push_back(t);
      }
    }
    if (u < kInf) ev.push_back(u);
    std::sort(ev.begin(), ev.end());
    double best = phi(0), bt = 0;
    for (double t : ev)
      if (phi(t) < best - 1e-9 * (1 + std::fabs(best))) {
        best = phi(t);
        bt = t;
      }
    return bt;
  }
};

// Seeded random columns: the step equals the minimiser of the composite objective, and a
// second run on the same input makes the same choice. In phase one some columns without
// segments start outside their bounds and move back (one column with segments always
// takes part, so that the search weighs costs and infeasibilities together).
class PwprimRandom : public PwprimRatio, public ::testing::WithParamInterface<bool> {};

TEST_P(PwprimRandom, AgainstBruteForce) {
  const bool phaseOne = GetParam();
  std::mt19937 gen(phaseOne ? 11 : 7);
  std::uniform_real_distribution<double> U(0, 1);
  for (int trial = 0; trial < 300; ++trial) {
    Fixture f;
    Brute br;
    const bool bounded = U(gen) < 0.3;
    const double u = bounded ? 1 + 10 * U(gen) : kInf;
    const int q = f.add_linear(0, bounded ? u : kInf);
    Column c;
    double rc = 0, n0 = 0;
    const int m = 2 + static_cast<int>(gen() % 5);
    for (int i = 0; i < m; ++i) {
      Brute::Var v;
      v.a = (U(gen) < 0.5 ? -1 : 1) * (0.1 + 2 * U(gen));
      v.lo = 0;
      if ((phaseOne && i == 0) || U(gen) < 0.6) {
        const int segs = 2 + static_cast<int>(gen() % 4);
        double e = 0, sl = -2 + 2 * U(gen);
        for (int k = 0; k < segs; ++k) {
          e += 0.2 + 2 * U(gen);
          v.ends.push_back(e);
          v.slopes.push_back(sl);
          sl += 0.1 + 2 * U(gen);
        }
        v.x = e * U(gen);
        int k = 0;
        while (v.x > v.ends[k]) ++k;
        // In phase one the first column has a segment beyond its own in its direction.
        if (phaseOne && i == 0) k = v.a < 0 ? std::min(k, segs - 2) : std::max(k, 1);
        // Strictly inside its segment, away from breakpoints.
        const double left = k == 0 ? 0.0 : v.ends[k - 1];
        v.x = left + (0.1 + 0.8 * U(gen)) * (v.ends[k] - left);
        v.up = v.ends.back();
        const int j = f.add(0, v.ends, v.slopes, k);
        c.add(j, v.x, v.a);
        rc -= v.a * v.slopes[k];
      } else {
        v.up = 1 + 5 * U(gen);
        v.x = v.up * (0.1 + 0.8 * U(gen));
        if (phaseOne && U(gen) < 0.5) {
          // Outside on the side it moves away from.
          v.x = v.a > 0 ? v.up + 0.1 + 2 * U(gen) : v.lo - 0.1 - 2 * U(gen);
          n0 -= std::fabs(v.a);
        }
        c.add(f.add_linear(0, v.up), v.x, v.a);
      }
      br.vars.push_back(v);
    }
    // q's own cost: the ray improves at 0.5 to 3.5 per unit step.
    const double own = -rc - 0.5 - 3 * U(gen);
    br.rc = own;
    br.u = u;
    // The composite reduced cost holds the weights of the infeasible ones.
    const PwprimRatioIn in = input(f, c, q, 0, 0.0, own + rc + kM * n0);
    const PwprimRatioOut out = run(in);
    const PwprimRatioOut again = run(in);
    EXPECT_EQ(out.Entry, again.Entry);
    EXPECT_EQ(out.EnterBreak, again.EnterBreak);
    EXPECT_EQ(out.Step, again.Step);
    const double want = br.argmin();
    if (out.Entry == -2) {
      ADD_FAILURE() << "unlimited step in trial " << trial;
      continue;
    }
    EXPECT_NEAR(out.Step, want, 1e-7 * (1 + want)) << "trial " << trial;
  }
}

INSTANTIATE_TEST_SUITE_P(Phases, PwprimRandom, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "PhaseOne" : "PhaseTwo"; });

}  // namespace
