// Single-row strengthening: hand-worked rows, the quick modes, and random small rows
// checked by enumeration (nothing the original row admits is cut off); bound changes
// from one row never remove a point that satisfies it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cuts/cut_harness.h"
#include "mip/boundset.h"
#include "mip/stronger.h"
#include "mip/tree.h"
#include "quorix_c.h"

namespace {

using cutharness::CutHarness;
using cutharness::TestMip;

struct Cols {
  std::vector<double> lb, ub;
  std::string types;
};

struct Result {
  int n;
  std::vector<int> idx;
  std::vector<double> coef;
  double b;
  int changed;
};

Result strengthen(QRXenv* env, const Cols& c, std::vector<double> coef, double b, int mode, int cover = 0) {
  Result r{static_cast<int>(coef.size()), {}, std::move(coef), b, -1};
  for (int j = 0; j < r.n; ++j) r.idx.push_back(j);
  double work = 0;
  EXPECT_EQ(stronger_strengthen_row(reinterpret_cast<SolverEnv*>(env), &r.n, r.idx.data(), r.coef.data(), &r.b,
                                    c.lb.data(), c.ub.data(), c.types.data(), cover, mode, &r.changed, &work),
            0);
  r.idx.resize(static_cast<std::size_t>(r.n));
  r.coef.resize(static_cast<std::size_t>(r.n));
  return r;
}

class Stronger : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override { QRXfreeenv(env_); }
  QRXenv* env_ = nullptr;
};

Cols binaries(int n) { return {std::vector<double>(static_cast<std::size_t>(n), 0.0), std::vector<double>(static_cast<std::size_t>(n), 1.0), std::string(static_cast<std::size_t>(n), 'B')}; }

TEST_F(Stronger, HandWorkedRows) {
  struct Case {
    const char* what;
    Cols cols;
    std::vector<double> coef;
    double b;
    int mode;
    int changed;
    std::vector<int> idx;  // expected row
    std::vector<double> out;
    double rhs;
  };
  const Cols three = binaries(3);
  const Cols ints = {{0, 0}, {5, 5}, "II"};
  const Cols fixed = {{0, 2, 0}, {1, 2, 1}, "BIB"};
  const Case cases[] = {
      // Any two exceed 4: the subset sums make it a set packing, scaled by 3.
      {"3 3 2 <= 4", three, {3, 3, 2}, 4, 1, 1, {0, 1, 2}, {3, 3, 3}, 3},
      // gcd 2: floor(5 / 2) = 2.
      {"2 4 <= 5 over integers", ints, {2, 4}, 5, 1, 1, {0, 1}, {1, 2}, 2},
      {"+1/-1 with integral rhs", three, {1, -1, 1}, 1, 1, 0, {0, 1, 2}, {1, -1, 1}, 1},
      {"redundant", three, {1, 1, 1}, 3, 1, 1, {}, {}, 0},
      {"redundant, quick mode", three, {1, 1, 1}, 3, -2, 1, {}, {}, 0},
      // The fixed column's term (3 x 2) moves into b only from mode -1 on.
      {"mode -2 keeps a fixed column", fixed, {2, 3, 2}, 8, -2, 0, {0, 1, 2}, {2, 3, 2}, 8},
      {"mode -1 cleans it out", fixed, {2, 3, 2}, 8, -1, 1, {0, 2}, {2, 2}, 2},
      // An effect below 1e-8 over the range is dropped, its least term (0) into b.
      {"tiny effect", {{0, 0}, {1, 1}, "CC"}, {1, 1e-9}, 0.5, -1, 1, {0}, {1}, 0.5},
  };
  for (const Case& c : cases) {
    const Result r = strengthen(env_, c.cols, c.coef, c.b, c.mode);
    EXPECT_EQ(r.changed, c.changed) << c.what;
    EXPECT_EQ(r.idx, c.idx) << c.what;
    ASSERT_EQ(r.coef.size(), c.out.size()) << c.what;
    for (std::size_t k = 0; k < c.out.size(); ++k) EXPECT_NEAR(r.coef[k], c.out[k], 1e-9) << c.what << " " << k;
    EXPECT_NEAR(r.b, c.rhs, 1e-9) << c.what;
  }
}

// The values a column takes in the enumeration: integers in range, a grid for
// continuous columns; 'S' and 'N' columns also at 0.
std::vector<double> values_of(double lb, double ub, char t) {
  std::vector<double> v;
  const bool integer = t != 'C' && t != 'S';
  const double step = integer ? 1.0 : 0.25;
  for (double x = lb; x <= ub + 1e-12; x += step) v.push_back(x);
  if ((t == 'S' || t == 'N') && lb > 0) v.push_back(0.0);
  return v;
}

void for_each_point(const Cols& c, const std::function<void(const std::vector<double>&)>& f) {
  const int n = static_cast<int>(c.types.size());
  std::vector<std::vector<double>> vals;
  for (int j = 0; j < n; ++j) vals.push_back(values_of(c.lb[static_cast<std::size_t>(j)], c.ub[static_cast<std::size_t>(j)], c.types[static_cast<std::size_t>(j)]));
  std::vector<std::size_t> at(static_cast<std::size_t>(n), 0);
  std::vector<double> x(static_cast<std::size_t>(n));
  while (true) {
    for (int j = 0; j < n; ++j) x[static_cast<std::size_t>(j)] = vals[static_cast<std::size_t>(j)][at[static_cast<std::size_t>(j)]];
    f(x);
    int j = 0;
    while (j < n && ++at[static_cast<std::size_t>(j)] == vals[static_cast<std::size_t>(j)].size()) at[static_cast<std::size_t>(j++)] = 0;
    if (j == n) return;
  }
}

double activity(const std::vector<int>& idx, const std::vector<double>& coef, const std::vector<double>& x) {
  double s = 0;
  for (std::size_t k = 0; k < idx.size(); ++k) s += coef[k] * x[static_cast<std::size_t>(idx[k])];
  return s;
}

// Random rows over binaries, integers, continuous, semi-continuous and semi-integer
// columns: the strengthened row admits every point the original admits.
TEST_F(Stronger, RandomRowsKeepEveryPoint) {
  std::mt19937 rng(90);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const char kinds[] = {'B', 'B', 'B', 'I', 'C', 'S', 'N'};
  int strengthened = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    const int n = pick(2, 6);
    Cols c;
    const bool only_binary = trial % 3 == 0;
    for (int j = 0; j < n; ++j) {
      const char t = only_binary ? 'B' : kinds[pick(0, 6)];
      double lo = 0, hi = 1;
      if (t == 'I') {
        lo = pick(-2, 1);
        hi = lo + pick(1, 3);
      } else if (t == 'C') {
        hi = pick(1, 2) + 0.5 * pick(0, 1);
      } else if (t == 'S' || t == 'N') {
        lo = pick(1, 2);
        hi = lo + pick(0, 2);
      }
      c.lb.push_back(lo);
      c.ub.push_back(hi);
      c.types.push_back(t);
    }
    std::vector<double> coef;
    double sum = 0;
    for (int j = 0; j < n; ++j) {
      double a = pick(-7, 9);
      if (trial % 5 == 1) a += 0.5 * pick(0, 1);
      if (a == 0) a = 1;
      coef.push_back(a);
      sum += std::fabs(a);
    }
    const double b = pick(-2, static_cast<int>(sum)) + (trial % 4 == 2 ? 0.5 : 0.0);
    const int mode = trial % 2 == 0 ? 1 : 2;
    const int cover = trial % 7 < 3 ? 1 : 0;
    const Result r = strengthen(env_, c, coef, b, mode, cover);
    if (r.changed) ++strengthened;
    std::vector<int> all(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) all[static_cast<std::size_t>(j)] = j;
    for_each_point(c, [&](const std::vector<double>& x) {
      if (activity(all, coef, x) > b + 1e-9) return;
      ASSERT_LE(activity(r.idx, r.coef, x), r.b + 1e-5)
          << "trial " << trial << " types " << c.types << " mode " << mode << " cover " << cover;
    });
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(strengthened, 300);  // the rules do act on these rows
}

// A conflict row at a node, outside a round: what it proves is global at once and an
// unsatisfiable row empties the domain (the contradicting pair), flagged to the caller.
struct NodeRowCase {
  const char* name;
  const char* types;
  std::vector<double> ub;
  std::vector<double> coef;
  double b;
  int infeasible, count;
  std::vector<double> new_ub;
};
class StrongerAtNode : public ::testing::TestWithParam<NodeRowCase> {};

TEST_P(StrongerAtNode, ProvesGloballyOrEmptiesTheDomain) {
  const NodeRowCase& c = GetParam();
  TestMip t;
  t.name = c.name;
  const int n = static_cast<int>(c.coef.size());
  for (int j = 0; j < n; ++j) t.add_col(0, 0, c.ub[static_cast<std::size_t>(j)], c.types[j]);
  t.add_row({{0, 1.0}}, '<', 1e6);
  CutHarness h(t, {{"Cuts", 0}});
  std::vector<int> idx(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) idx[static_cast<std::size_t>(j)] = j;
  int count = -1, infeasible = -1;
  double work = 0;
  ASSERT_EQ(stronger_propagate_row_at_node(h.state(), h.node(), n, idx.data(), c.coef.data(), &count, &infeasible,
                                           &work, c.b),
            0);
  EXPECT_EQ(infeasible, c.infeasible);
  EXPECT_EQ(boundset_is_infeasible(h.state()->domain) != 0, c.infeasible != 0);
  if (c.infeasible) return;
  EXPECT_EQ(count, c.count);
  for (int j = 0; j < n; ++j) EXPECT_EQ(h.state()->domain->ub[j], c.new_ub[static_cast<std::size_t>(j)]) << j;
}

// rounds: 2x + y <= 3 with x integer in [0, 5], y continuous: x <= floor(1.5) = 1, y <= 3.
// tiny: a coefficient of 1e-5 bounds nothing. infeasible: x + y <= -1 over binaries.
INSTANTIATE_TEST_SUITE_P(Cases, StrongerAtNode,
                         ::testing::Values(NodeRowCase{"rounds", "IC", {5, 5}, {2, 1}, 3, 0, 2, {1, 3}},
                                           NodeRowCase{"tiny", "CC", {5, 5}, {1e-5, 1}, 2, 0, 1, {5, 2}},
                                           NodeRowCase{"infeasible", "BB", {1, 1}, {1, 1}, -1, 1, 0, {}}),
                         [](const ::testing::TestParamInfo<NodeRowCase>& i) { return std::string(i.param.name); });

// Bound changes from one row: the new global bounds hold every point of the old box
// that satisfies the row; an unsatisfiable row makes the search infeasible.
TEST(StrongerPropagate, RandomRowsKeepEveryPoint) {
  std::mt19937 rng(91);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int tightened = 0;
  for (int trial = 0; trial < 200; ++trial) {
    TestMip t;
    t.name = "propagate";
    const int n = pick(2, 4);
    const char kinds[] = {'B', 'I', 'C'};
    for (int j = 0; j < n; ++j) {
      const char k = kinds[pick(0, 2)];
      const double lo = k == 'B' ? 0 : pick(-1, 1);
      const double hi = k == 'B' ? 1 : lo + pick(1, 3);
      t.add_col(0, lo, hi, k);
    }
    t.add_row({{0, 1.0}}, '<', 1e6);  // one row the domain ignores
    // The points enumerated are those of the declared types: the type detection, which
    // would make the costless continuous columns integral, stays off.
    CutHarness h(t, {{"Cuts", 0}, {"QUOR_PAR_IMPLIEDINT", 0}});
    MipState* s = h.state();
    const Cols c{t.lb, t.ub, t.types};
    std::vector<int> idx;
    std::vector<double> coef;
    for (int j = 0; j < n; ++j) {
      idx.push_back(j);
      coef.push_back(pick(-5, 5) + (t.types[static_cast<std::size_t>(j)] == 'C' ? 0.5 : 0.0));
    }
    const double sign = trial % 2 == 0 ? 1.0 : -1.0;
    const double b = sign * pick(-4, 4);
    int count = 0;
    double work = 0;
    ASSERT_EQ(stronger_propagate_row(s, nullptr, n, idx.data(), coef.data(), &count, &work, b, sign), 0);
    tightened += count;
    bool any_point = false;
    for_each_point(c, [&](const std::vector<double>& x) {
      if (sign * activity(idx, coef, x) > sign * b + 1e-9) return;
      any_point = true;
      for (int j = 0; j < n; ++j) {
        ASSERT_GE(x[static_cast<std::size_t>(j)], s->domain->lb[j] - 1e-9) << "trial " << trial << " col " << j;
        ASSERT_LE(x[static_cast<std::size_t>(j)], s->domain->ub[j] + 1e-9) << "trial " << trial << " col " << j;
      }
    });
    if (HasFatalFailure()) return;
    // The smallest activity over the box above the rhs: the search is infeasible.
    double least = 0;
    for (int j = 0; j < n; ++j) {
      const double l = sign * coef[static_cast<std::size_t>(j)];
      least += l * (l > 0 ? t.lb[static_cast<std::size_t>(j)] : t.ub[static_cast<std::size_t>(j)]);
    }
    if (least > sign * b + 0.01) {
      EXPECT_EQ(s->status, kMipInfeasible) << trial;
    } else if (!any_point && t.types.find('C') == std::string::npos) {
      EXPECT_NE(s->status, kMipInfeasible) << trial;  // only a proven empty row ends it
    }
  }
  EXPECT_GT(tightened, 20);
}

}  // namespace
