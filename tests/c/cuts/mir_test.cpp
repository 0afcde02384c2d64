// The MIR family's generators on hand-worked rows (MIR rounding, lifted flow covers,
// strong CG rounding), their validity on seeded random mixed rows against an
// enumerating oracle, and the separator seen through QRXoptimize.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cut_harness.h"
#include "cuts/flowcov.h"
#include "cuts/mirround.h"
#include "cuts/strongcg.h"
#include "log_lines.h"
#include "models.h"

namespace {

using cutharness::Cut;
using cutharness::Oracle;
using cutharness::TestMip;

constexpr double kInf = 1e30;

// Dense arrays of one row over a few columns, with the generators' scratch.
struct Row {
  std::vector<int> ind;
  std::vector<double> a, lb, ub, x;
  std::string types;
  std::vector<int> partner;
  double rhs = 0;

  int cols() const { return static_cast<int>(lb.size()); }
  int add(double l, double u, char t, double v, double coef) {
    lb.push_back(l);
    ub.push_back(u);
    types.push_back(t);
    x.push_back(v);
    partner.push_back(-1);
    a.push_back(coef == 0 ? kMirEmpty : coef);
    if (coef != 0) ind.push_back(cols() - 1);
    return cols() - 1;
  }
};

struct Out {
  int count = 0;
  double rhs = 0;
  std::map<int, double> coef;
};

Out read_cut(int count, double rhs, const std::vector<int>& oi, std::vector<double>& ov) {
  Out o;
  o.count = count;
  o.rhs = rhs;
  for (int k = 0; k < std::max(count, 0); ++k) {
    o.coef[oi[static_cast<std::size_t>(k)]] += ov[static_cast<std::size_t>(oi[static_cast<std::size_t>(k)])];
    ov[static_cast<std::size_t>(oi[static_cast<std::size_t>(k)])] = kMirEmpty;
  }
  for (double v : ov) EXPECT_EQ(v, kMirEmpty) << "output left off the marker";
  return o;
}

struct Scratch {
  explicit Scratch(int n)
      : dist(static_cast<std::size_t>(4 * n + 8)), coef(dist.size()), col(dist.size()), kind(dist.size()),
        cand(static_cast<std::size_t>(mir_candidate_room(2 * n, 2 * n + 600)) + 600),
        oi(static_cast<std::size_t>(4 * n + 8)), ov(static_cast<std::size_t>(n), kMirEmpty) {}
  MirEntries entries() { return {dist.data(), col.data(), coef.data(), kind.data(), static_cast<int>(dist.size())}; }
  std::vector<double> dist, coef;
  std::vector<int> col, kind;
  std::vector<double> cand;
  std::vector<int> oi;
  std::vector<double> ov;
};

Out run_mir(Row& r, double min_eff, int limit, std::vector<int>* kinds = nullptr, const std::vector<int>* choice = nullptr) {
  Scratch s(r.cols());
  MirEntries e = s.entries();
  std::vector<int> partner0 = r.partner;
  int count = 0;
  double rhs = 0, work = 0;
  mir_round(static_cast<int>(r.ind.size()), r.ind.data(), r.a.data(), r.rhs, r.lb.data(), r.ub.data(),
            r.partner.data(), r.x.data(), r.types.data(), choice ? choice->data() : nullptr, kInf, 1e-6, min_eff, limit, &e, s.cand.data(), s.oi.data(),
            s.ov.data(), &count, &rhs, &work);
  EXPECT_EQ(r.partner, partner0) << "partner array not restored";
  EXPECT_GT(work, 0);
  if (kinds) kinds->assign(s.kind.begin(), s.kind.begin() + 1);
  return read_cut(count, rhs, s.oi, s.ov);
}

Out run_flowcover(Row& r, double e) {
  const std::size_t n = static_cast<std::size_t>(r.cols());
  std::vector<int> flags(n), items = r.ind;
  std::vector<std::vector<double>> sc(7, std::vector<double>(n));
  std::vector<double> caplist(n);
  FlowCoverScratch fs{flags.data(), sc[0].data(), sc[1].data(), sc[2].data(), sc[3].data(),
                      sc[4].data(), sc[5].data(), caplist.data()};
  std::vector<int> oi(n);
  std::vector<double> ov(n, kMirEmpty);
  int count = 0;
  double rhs = 0;
  flowcov_lifted_cut(static_cast<int>(items.size()), items.data(), r.a.data(), r.lb.data(), r.ub.data(), r.x.data(),
                     r.rhs, kInf, 1e-6, e, r.types.data(), r.partner.data(), &fs, &count, &rhs, oi.data(), ov.data(),
                     nullptr);
  return read_cut(count, rhs, oi, ov);
}

Out run_strongcg(Row& r, double min_eff, int limit) {
  Scratch s(r.cols());
  MirEntries e = s.entries();
  std::vector<unsigned> flags(static_cast<std::size_t>(r.cols()));
  for (int j = 0; j < r.cols(); ++j)
    flags[static_cast<std::size_t>(j)] = r.ub[static_cast<std::size_t>(j)] - r.lb[static_cast<std::size_t>(j)] < 1e-10 ? 0x1u
                                         : r.types[static_cast<std::size_t>(j)] == 'C'                             ? 0x8u
                                                                                                                    : 0x4u;
  int count = 0;
  double rhs = 0;
  EXPECT_EQ(strongcg_separate_row(flags.data(), static_cast<int>(r.ind.size()), r.ind.data(), r.a.data(),
                                  r.lb.data(), r.ub.data(), r.x.data(), r.rhs, min_eff, 1e-6, r.partner.data(),
                                  limit, kInf, s.cand.data(), &e, s.oi.data(), s.ov.data(), &count, &rhs, nullptr),
            0);
  return read_cut(count, rhs, s.oi, s.ov);
}

// ---------------------------------------------------------------------------------
// MIR rounding
// ---------------------------------------------------------------------------------

struct MirCase {
  const char* name;
  // Row x - y + c z <= beta: x integer in [0, xu] at xv, y continuous in [0, inf) at 0,
  // z integer in [0, 1] at 0 (absent when c is 0).
  double xu, xv, c, beta, min_eff;
  int count;
  double cx, cy, rhs;
};

class MirRoundCases : public ::testing::TestWithParam<MirCase> {};

TEST_P(MirRoundCases, HandWorked) {
  const MirCase& k = GetParam();
  Row r;
  r.add(0, k.xu, 'I', k.xv, 1.0);
  r.add(0, kInf, 'C', 0.0, -1.0);
  r.add(0, 1, 'I', 0.0, k.c);
  r.rhs = k.beta;
  const Out o = run_mir(r, k.min_eff, 2);
  EXPECT_EQ(o.count, k.count);
  if (k.count > 0) {
    EXPECT_DOUBLE_EQ(o.coef.at(0), k.cx);
    EXPECT_DOUBLE_EQ(o.coef.at(1), k.cy);
    EXPECT_DOUBLE_EQ(o.rhs, k.rhs);
  }
}

// x - y <= 1.5 at (1.5, 0): x sits at the midpoint of [0, 3] and is complemented at 3,
// beta -1.5; delta 1 gives f0 1/2, x' rounds to -x', y to -2y: x - 2y <= 1 (delta 1/2
// gives f0 0 and is skipped; the flip to the lower bound only ties).
const MirCase kMirCases[] = {
    {"Example", 3, 1.5, 0, 1.5, 1e-5, 2, 1, -2, 1},
    // Every integer column at a bound: nothing to round, even though the row is violated.
    {"IntegersAtBounds", 3, 3, 0, 1.5, 1e-5, kMirUnfit, 0, 0, 0},
    // x at 1.5 complemented at 3: beta 3 - 3 = 0.
    {"ZeroRhs", 3, 1.5, 0, 3, 1e-5, kMirZeroRhs, 0, 0, 0},
    // x at 0.2 stays at its lower bound; no divisor makes the row violated.
    {"NoEfficacy", 3, 0.2, 0, 1.5, 1e-5, kMirNoEfficacy, 0, 0, 0},
    // z at 0 (back part) gets 100 in the cut: efficacy 0.5 / 100 is below 0.01.
    {"WeakFinishedCut", 3, 1.5, 100, 1.5, 0.01, kMirWeakCut, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, MirRoundCases, ::testing::ValuesIn(kMirCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MirRound, MidpointComplementedAtUpperBound) {
  Row r;
  r.add(0, 3, 'I', 1.5, 1.0);
  r.add(0, kInf, 'C', 0.0, -1.0);
  r.rhs = 1.5;
  std::vector<int> kinds;
  run_mir(r, 1e-5, 2, &kinds);
  EXPECT_EQ(kinds[0], 1);  // the first stored entry: x at its upper bound
}

TEST(MirRound, PositiveContinuousLeavesOnlyItsBoundTerm) {
  // x - y + w <= 2.5 with w continuous in [1, 4] at 1: w goes to its lower bound and
  // leaves; the cut is the example's.
  Row r;
  r.add(0, 3, 'I', 1.5, 1.0);
  r.add(0, kInf, 'C', 0.0, -1.0);
  r.add(1, 4, 'C', 1.0, 1.0);
  r.rhs = 2.5;
  const Out o = run_mir(r, 1e-5, 2);
  ASSERT_EQ(o.count, 2);
  EXPECT_EQ(o.coef.count(2), 0u);
  EXPECT_DOUBLE_EQ(o.coef.at(0), 1);
  EXPECT_DOUBLE_EQ(o.coef.at(1), -2);
  EXPECT_DOUBLE_EQ(o.rhs, 1);
}

TEST(MirRound, FreeColumnGivesNoCut) {
  Row r;
  r.add(0, 3, 'I', 1.5, 1.0);
  r.add(-kInf, kInf, 'C', 0.0, -1.0);
  r.rhs = 1.5;
  EXPECT_EQ(run_mir(r, 1e-5, 2).count, kMirUnfit);
}

TEST(MirRound, SubstitutesVariableUpperBoundAndRestoresPartners) {
  // x <= 4 y (y binary), row x - 3 z <= 1 with z integer in [0, 2]: at x 3.5, y 0.9 the
  // bound is closer, so x = 4y - s. The cut must hold at every integer point (checked
  // below at its vertices) and mention y.
  Row r;
  const int x = r.add(0, 4, 'C', 3.5, 1.0);
  const int z = r.add(0, 2, 'I', 0.8, -3.0);
  const int y = r.add(0, 1, 'B', 0.9, 0.0);
  r.partner[static_cast<std::size_t>(x)] = y;
  r.rhs = 1;
  const Out o = run_mir(r, 1e-5, 3);
  ASSERT_GT(o.count, 0);
  EXPECT_TRUE(o.coef.count(y));
  for (double yv : {0.0, 1.0})
    for (double zv : {0.0, 1.0, 2.0})
      for (double xv : {0.0, 4.0 * yv, std::min(4.0 * yv, 1 + 3 * zv)}) {
        if (xv > 4 * yv || xv - 3 * zv > 1) continue;
        double act = 0;
        for (auto [j, c] : o.coef) act += c * (j == x ? xv : j == z ? zv : yv);
        EXPECT_LE(act, o.rhs + 1e-9) << "x " << xv << " y " << yv << " z " << zv;
      }
}

// A bound-choice array decides substitutions and bounds instead of the point: x <= 4y
// with x - 3z <= 1 at x 3.5, y 0.9, z 0.8.
TEST(MirRound, BoundChoiceDecidesSubstitutionAndBounds) {
  auto row = [](bool y_first) {
    Row r;
    const int x = r.add(0, 4, 'C', 3.5, 1.0);
    r.add(0, 2, 'I', 0.8, -3.0);
    r.add(0, 1, 'B', 0.9, y_first ? 0.5 : 0.0);
    r.partner[static_cast<std::size_t>(x)] = 2;
    if (y_first) r.ind = {2, 0, 1};
    r.rhs = y_first ? 1.45 : 1;
    return r;
  };
  Row plain = row(false);
  const Out by_point = run_mir(plain, 1e-5, 3);
  ASSERT_GT(by_point.count, 0);
  ASSERT_TRUE(by_point.coef.count(2));
  // Substitute x (y comes in at its upper bound, s and z at their lower bounds): the
  // point's own choice, so the same cut.
  Row r1 = row(false);
  const std::vector<int> subst = {kChoiceSubstitute, kChoiceLower, kChoiceLower};
  const Out chosen = run_mir(r1, 1e-5, 3, nullptr, &subst);
  EXPECT_EQ(chosen.count, by_point.count);
  EXPECT_EQ(chosen.coef, by_point.coef);
  EXPECT_DOUBLE_EQ(chosen.rhs, by_point.rhs);
  // x kept at its lower bound: y never enters.
  Row r2 = row(false);
  const std::vector<int> keep = {kChoiceLower, kChoiceLower, kChoiceLower};
  const Out kept = run_mir(r2, 1e-5, 3, nullptr, &keep);
  EXPECT_EQ(kept.coef.count(2), 0u);
  // y already in the row and chosen at its lower bound: no substitution either (x then
  // goes to its upper bound, as any choice but the lower one says).
  Row r3 = row(true);
  const Out no_sub = run_mir(r3, 1e-5, 3, nullptr, &subst);
  Row r4 = row(true);
  const std::vector<int> x_up = {0, kChoiceLower, kChoiceLower};
  const Out plain_y = run_mir(r4, 1e-5, 3, nullptr, &x_up);
  EXPECT_EQ(no_sub.count, plain_y.count);
  EXPECT_EQ(no_sub.coef, plain_y.coef);
}

// ---------------------------------------------------------------------------------
// Flow cover
// ---------------------------------------------------------------------------------

struct FlowCase {
  const char* name;
  double y, x;
  bool cut;
};

class FlowCoverCases : public ::testing::TestWithParam<FlowCase> {};

// x1 <= 4 y1, x2 <= 4 y2, x1 + x2 <= 6: at y 3/4, x 3 both arcs are members with
// excess 2, giving x1 + x2 - 2 y1 - 2 y2 <= 2 (violation 1); at y 1/2, x 2 the same cut
// has violation 0 and none is returned.
TEST_P(FlowCoverCases, TwoArcs) {
  const FlowCase& k = GetParam();
  Row r;
  const int x1 = r.add(0, 4, 'C', k.x, 1.0);
  const int x2 = r.add(0, 4, 'C', k.x, 1.0);
  const int y1 = r.add(0, 1, 'B', k.y, 0.0);
  const int y2 = r.add(0, 1, 'B', k.y, 0.0);
  r.partner[static_cast<std::size_t>(x1)] = y1;
  r.partner[static_cast<std::size_t>(x2)] = y2;
  r.rhs = 6;
  const Out o = run_flowcover(r, 1e-5);
  if (!k.cut) {
    EXPECT_EQ(o.count, 0);
    return;
  }
  ASSERT_EQ(o.count, 4);
  EXPECT_DOUBLE_EQ(o.coef.at(x1), 1);
  EXPECT_DOUBLE_EQ(o.coef.at(x2), 1);
  EXPECT_DOUBLE_EQ(o.coef.at(y1), -2);
  EXPECT_DOUBLE_EQ(o.coef.at(y2), -2);
  EXPECT_DOUBLE_EQ(o.rhs, 2);
}

const FlowCase kFlowCases[] = {{"Violated", 0.75, 3, true}, {"Tight", 0.5, 2, false}};
INSTANTIATE_TEST_SUITE_P(Example, FlowCoverCases, ::testing::ValuesIn(kFlowCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FlowCover, NoCutWithoutFractionalArcOrWithFreeColumn) {
  Row r;
  r.add(0, 4, 'C', 3, 1.0);
  r.add(0, 4, 'C', 3, 1.0);
  r.add(0, 1, 'B', 1, 0.0);
  r.add(0, 1, 'B', 1, 0.0);
  r.partner = {2, 3, -1, -1};
  r.rhs = 6;
  EXPECT_EQ(run_flowcover(r, 1e-5).count, 0);  // y integral
  Row f = r;
  f.x[2] = f.x[3] = 0.75;
  f.add(-kInf, kInf, 'C', 0, 1.0);
  EXPECT_EQ(run_flowcover(f, 1e-5).count, 0);  // a free column
}

TEST(FlowCover, LiftValueIsNonPositiveStepFunction) {
  // Capacities 5, 3 (prefix sums 5, 8), lambda 2, cap 20.
  const double M[] = {5, 8};
  const struct {
    double z, F;
  } cases[] = {{0, 0}, {3, 0}, {4, -1}, {5, -2}, {6, -2}, {7, -3}, {8, -4}, {9, -5}};
  for (auto c : cases) EXPECT_DOUBLE_EQ(flowcov_lift_value(2, M, c.z, 20, 2), c.F) << c.z;
  EXPECT_DOUBLE_EQ(flowcov_lift_value(2, M, 25, 20, 2), 8 - 20 - 4);
}

// ---------------------------------------------------------------------------------
// Strong CG
// ---------------------------------------------------------------------------------

TEST(StrongCG, RoundCoefTable) {
  const struct {
    double a, f, g;
  } cases[] = {{2.3, 0.5, 2}, {0.8, 0.5, 2.0 / 3}, {1.75, 0.25, 1.6}, {-0.3, 0.75, -1}, {3, 0.2, 3}};
  for (auto c : cases) EXPECT_NEAR(strongcg_round_coef(c.a, c.f), c.g, 1e-12) << c.a << " " << c.f;
  // floor(a) whenever frac(a) <= f.
  std::mt19937 g(7);
  for (int k = 0; k < 200; ++k) {
    const double f = 0.05 + 0.9 * (g() / 4294967296.0);
    const double a = -20 + 40 * (g() / 4294967296.0);
    if (a - std::floor(a) <= f) {
      EXPECT_DOUBLE_EQ(strongcg_round_coef(a, f), std::floor(a));
    }
  }
}

TEST(StrongCG, NoCutCases) {
  // A continuous column with a negative coefficient and no upper bound.
  Row r;
  r.add(0, 3, 'I', 1.5, 1.0);
  r.add(0, kInf, 'C', 0.0, -1.0);
  r.rhs = 1.5;
  EXPECT_EQ(run_strongcg(r, 1e-5, 2).count, 0);
  // Right-hand side fraction outside [0.069, 0.925] for every candidate: 2x <= 2.1.
  Row q;
  q.add(0, 3, 'I', 1.05, 2.0);
  q.rhs = 2.1;
  EXPECT_EQ(run_strongcg(q, 1e-5, 1).count, 0);
}

TEST(StrongCG, KnapsackRowHandWorked) {
  // 2 x1 + 2 x2 + 3 x3 <= 4 on binaries at (1, 0, 2/3): x3 complemented at 1 leaves
  // beta -1 with one front entry; divisor 3 at t = 1 (scale 1/3, fraction 2/3) scores
  // 4/9 and the flip only ties. Rounded: x3' -> -1, x1' -> -1, x2 -> 0: x1 + x3 <= 1.
  Row r;
  r.add(0, 1, 'I', 1, 2.0);
  r.add(0, 1, 'I', 0, 2.0);
  r.add(0, 1, 'I', 2.0 / 3, 3.0);
  r.rhs = 4;
  const Out o = run_strongcg(r, 1e-5, 3);
  ASSERT_EQ(o.count, 2);
  EXPECT_NEAR(o.coef.at(0), 1, 1e-12);
  EXPECT_NEAR(o.coef.at(2), 1, 1e-12);
  EXPECT_NEAR(o.rhs, 1, 1e-12);
}

// Rows of up to 128 entries never touch the caller's entry arrays; a longer row (the
// same knapsack row padded with 200 columns at 0) uses them and gives the same cut.
TEST(StrongCG, ShortRowsUseOwnArraysLongRowsTheCallers) {
  auto knapsack = [](int pad) {
    Row r;
    r.add(0, 1, 'I', 1, 2.0);
    r.add(0, 1, 'I', 0, 2.0);
    r.add(0, 1, 'I', 2.0 / 3, 3.0);
    for (int k = 0; k < pad; ++k) r.add(0, 1, 'I', 0, 2.0);
    r.rhs = 4;
    return r;
  };
  Row r = knapsack(0);
  std::vector<unsigned> flags(3, 0x4u);
  std::vector<double> cand(16), ov(3, kMirEmpty);
  std::vector<int> oi(8);
  MirEntries none{nullptr, nullptr, nullptr, nullptr, 0};
  int count = 0;
  double rhs = 0;
  strongcg_separate_row(flags.data(), 3, r.ind.data(), r.a.data(), r.lb.data(), r.ub.data(), r.x.data(), r.rhs, 1e-5,
                        1e-6, r.partner.data(), 3, kInf, cand.data(), &none, oi.data(), ov.data(), &count, &rhs,
                        nullptr);
  const Out own = read_cut(count, rhs, oi, ov);
  ASSERT_EQ(own.count, 2);
  Row longer = knapsack(200);
  const Out theirs = run_strongcg(longer, 1e-5, 3);
  EXPECT_EQ(theirs.count, own.count);
  EXPECT_EQ(theirs.coef, own.coef);
  EXPECT_DOUBLE_EQ(theirs.rhs, own.rhs);
}

// The back part (entries at their bound) follows the front part in the routine's own
// arrays of 128, where the two ranges overlap once front + 2 back exceeds 129: the
// smallest such row is 66 binaries, one fractional. -2 x0 - 2 (x1 + .. + x65) <= -1 at
// x0 = 1/4, the others 0: x0 at its lower bound is the front, beta -1; divisor 2 at t = 1
// (scale 1/2, fraction 1/2) has violation 3/4 (score 9/16, above divisors 2/3 and 2/5
// and a tie for the flip). Each -1 rounds to -1, the right-hand side -1/2 to -1: the
// cover sum x_j >= 1 over all 66 columns, which every point with one x_j = 1 keeps.
TEST(StrongCG, BackPartOfAShortRowKeepsEveryColumn) {
  Row r;
  r.add(0, 1, 'I', 0.25, -2.0);
  for (int k = 1; k < 66; ++k) r.add(0, 1, 'I', 0, -2.0);
  r.rhs = -1;
  const Out o = run_strongcg(r, 1e-5, r.cols());
  EXPECT_EQ(o.count, 66);
  EXPECT_NEAR(o.rhs, -1, 1e-12);
  for (int j = 0; j < 66; ++j) EXPECT_NEAR(o.coef.count(j) ? o.coef.at(j) : 0.0, -1, 1e-12) << "x" << j;
  for (int j = 0; j < 66; ++j) {
    const double act = o.coef.count(j) ? o.coef.at(j) : 0.0;
    EXPECT_LE(act, o.rhs + 1e-9) << "the feasible point x" << j << " = 1 is cut off";
  }
}

// ---------------------------------------------------------------------------------
// Validity on random mixed rows
// ---------------------------------------------------------------------------------

// A mixed row over binaries, general integers (some with fractional bounds) and
// continuous columns with variable upper bounds, coefficients spanning 1e-3 .. 1e5, and
// a partner chain (x <= u b1, b1 <= b2). The row and the bound rows form the model.
struct RandomRow {
  TestMip t;
  Row r;
};

RandomRow random_row(unsigned seed) {
  std::mt19937 g(seed);
  auto U = [&](double lo, double hi) { return lo + (hi - lo) * (g() / 4294967296.0); };
  // Odd seeds span 1e-3 .. 1e5; even seeds stay within a range strong CG accepts.
  const double wide[] = {1e-3, 0.1, 1, 10, 1e3, 1e5}, narrow[] = {0.5, 1, 1, 2, 3, 1.5};
  const double* scales = seed % 2 ? wide : narrow;
  RandomRow rr;
  TestMip& t = rr.t;
  Row& r = rr.r;
  t.name = "row" + std::to_string(seed);
  std::vector<std::pair<int, double>> row;
  auto col = [&](double l, double u, char ty, double v, bool in_row) {
    const int j = t.add_col(0, l, u, ty);
    const double c = in_row ? (g() % 2 ? 1 : -1) * scales[g() % 6] * std::round(U(1, 9)) : 0.0;
    r.add(l, u, ty, v, c);
    if (in_row) row.push_back({j, c});
    return j;
  };
  const int b2 = col(0, 1, 'B', U(0, 1), g() % 2);
  const int b1 = col(0, 1, 'B', U(0, 1), g() % 2);
  t.add_row({{b1, 1.0}, {b2, -1.0}}, '<', 0);
  r.partner[static_cast<std::size_t>(b1)] = b2;
  for (int k = 0; k < 2; ++k) {
    const double u = std::round(U(2, 12));
    const int xc = col(0, u, 'C', 0, true);
    const int yb = k == 0 ? b1 : col(0, 1, 'B', U(0, 1), g() % 2);
    r.x[static_cast<std::size_t>(xc)] = u * r.x[static_cast<std::size_t>(yb)] * U(0.5, 1.0);
    t.add_row({{xc, 1.0}, {yb, -u}}, '<', 0);
    r.partner[static_cast<std::size_t>(xc)] = yb;
  }
  const bool frac_bounds = g() % 2;
  for (int k = 0; k < 2; ++k) {
    const double l = frac_bounds ? 0.4 : 0, u = frac_bounds ? 2.6 : 3;
    col(l, u, 'I', U(l, u), true);
  }
  col(0, 1, 'B', U(0, 1), true);
  col(0, 8, 'C', U(0, 8), true);
  double act = 0;
  for (auto [j, c] : row) act += c * r.x[static_cast<std::size_t>(j)];
  const double rhs = std::round(act * U(0.6, 0.95) * 4) / 4 + 0.25 * (g() % 3);
  t.add_row(row, '<', rhs);
  r.rhs = rhs;
  t.obj.assign(t.obj.size(), 0.0);
  return rr;
}

class RandomMixedRows : public ::testing::TestWithParam<unsigned> {};

TEST_P(RandomMixedRows, NoGeneratorCutsOffAFeasiblePoint) {
  RandomRow rr = random_row(GetParam());
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  {
    Oracle oracle(env, rr.t);
    std::vector<std::pair<const char*, Out>> cuts;
    cuts.push_back({"mir", run_mir(rr.r, 1e-5, rr.r.cols())});
    // A seeded bound choice per column (lower, upper or substitute), as lift-and-project
    // hands it.
    std::mt19937 g(GetParam() * 7919u);
    std::vector<int> choice(static_cast<std::size_t>(rr.r.cols()));
    for (int& c : choice) c = static_cast<int>(g() % 3) - 2;
    cuts.push_back({"mir_choice", run_mir(rr.r, 1e-5, rr.r.cols(), nullptr, &choice)});
    cuts.push_back({"flowcover", run_flowcover(rr.r, 1e-5)});
    cuts.push_back({"strongcg", run_strongcg(rr.r, 1e-5, rr.r.cols())});
    for (auto& [name, o] : cuts) {
      if (o.count <= 0) continue;
      Cut c{{}, {}, '<', o.rhs, 0, 0};
      for (auto [j, v] : o.coef) c.ind.push_back(j), c.val.push_back(v);
      EXPECT_LE(oracle.max_relative_violation(c), 1e-7) << name;
    }
  }
  QRXfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Seeded, RandomMixedRows, ::testing::Range(1u, 41u));

// ---------------------------------------------------------------------------------
// Through QRXoptimize
// ---------------------------------------------------------------------------------

struct Solved {
  int rc;
  double obj;
  double nodes;
  std::vector<std::string> cut_block;
};

// Solves max x - 10 y s.t. x - y <= 1.5, x integer in [0, 3] (or the model given).
Solved solve_small(const std::vector<std::pair<const char*, int>>& params, const TestMip* model = nullptr) {
  TestMip t;
  if (!model) {
    t.sense = QRX_MAXIMIZE;
    t.add_col(1, 0, 3, 'I');
    t.add_col(-10, 0, 1e30, 'C');
    t.add_row({{0, 1.0}, {1, -1.0}}, '<', 1.5);
    model = &t;
  }
  QRXenv* env = nullptr;
  EXPECT_EQ(QRXemptyenv(&env), 0);
  EXPECT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
  EXPECT_EQ(QRXstartenv(env), 0);
  testlog::LogLines log;
  EXPECT_EQ(QRXsetlogcallbackfuncenv(env, testlog::LogLines::callback, &log), 0);
  QRXmodel* m = cutharness::load(env, *model, true);
  QRXenv* menv = QRXgetenv(m);
  Solved s{0, 0, 0, {}};
  for (auto [name, v] : params) {
    s.rc = QRXsetparam(menv, name, std::to_string(v).c_str());
    if (s.rc) break;
  }
  if (s.rc == 0) s.rc = QRXoptimize(m);
  if (s.rc == 0) {
    EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &s.obj), 0);
    EXPECT_EQ(QRXgetdblattr(m, "NodeCount", &s.nodes), 0);
  }
  QRXfreemodel(m);
  QRXfreeenv(env);
  const int at = log.index_of("Cutting planes:");
  for (int k = at; at >= 0 && k < static_cast<int>(log.lines.size()) && !log.lines[k].empty(); ++k)
    s.cut_block.push_back(log.lines[static_cast<std::size_t>(k)]);
  return s;
}

TEST(MirSeparator, BlackBoxExampleFindsMirCut) {
  const Solved s = solve_small({{"Presolve", 0}, {"Heuristics", 0}, {"Cuts", 0}, {"MIRCuts", 2}, {"Threads", 1}});
  ASSERT_EQ(s.rc, 0);
  EXPECT_NEAR(s.obj, 1.0, 1e-9);
  bool mir_line = false;
  for (const std::string& l : s.cut_block) mir_line |= l.rfind("  MIR: ", 0) == 0;
  EXPECT_TRUE(mir_line);
}

TEST(MirSeparator, SameSeedSameCutsAndNodes) {
  const TestMip t = cutmodels::fixed_charge(401, false);
  const std::vector<std::pair<const char*, int>> p = {{"Presolve", 0},     {"Heuristics", 0},    {"Cuts", 0},
                                                      {"MIRCuts", 2},      {"FlowCoverCuts", 2}, {"StrongCGCuts", 2},
                                                      {"CutAggPasses", 5}, {"Threads", 1}};
  const Solved a = solve_small(p, &t), b = solve_small(p, &t);
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.cut_block, b.cut_block);
  EXPECT_EQ(a.nodes, b.nodes);
  EXPECT_EQ(a.obj, b.obj);
}

TEST(MirSeparator, BadParameterValuesAreRefused) {
  EXPECT_EQ(solve_small({{"MIRCuts", 3}}).rc, 10008);
  EXPECT_EQ(solve_small({{"CutAggPasses", -2}}).rc, 10008);
  EXPECT_EQ(solve_small({{"FlowCoverCuts", 3}}).rc, 10008);
  EXPECT_EQ(solve_small({{"StrongCGCuts", -2}}).rc, 10008);
}

}  // namespace
