// Weak symmetry cuts: the aggregate of an odd cycle of packing rows gives the cycle's
// rank inequality, which the objective parallelism test drops; models the refinement
// cannot reduce, or with a special ordered set, give nothing; every cut holds over the
// feasible set; whole solves with the family on reach the enumerated optima.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cut_harness.h"
#include "cuts/weaksymmcut.h"
#include "quorix_c.h"

namespace {

using cutharness::CutHarness;
using cutharness::Oracle;
using cutharness::TestMip;

// x_0 .. x_(k-1) binary with x_i + x_(i+1) <= 1 around the cycle, objective -1 each;
// with extra, three continuous columns in [0, 1] of objective -10 outside every row
// (their own class), so that the cycle's sum is no longer parallel to the objective.
TestMip odd_cycle(int k, bool extra) {
  TestMip t;
  t.name = "cycle";
  for (int j = 0; j < k; ++j) t.add_col(-1, 0, 1, 'B');
  for (int j = 0; j < k; ++j) t.add_row({{j, 1.0}, {(j + 1) % k, 1.0}}, '<', 1);
  if (extra)
    for (int z = 0; z < 3; ++z) t.add_col(-10, 0, 1, 'C');
  return t;
}

struct Separated {
  int rc;
  int count;
  std::vector<cutharness::Cut> cuts;
};

Separated separate(const TestMip& t, const std::vector<double>& x) {
  CutHarness h(t, {{"QUOR_PAR_WEAKSYMMCUT", 1}});
  h.set_point(x);
  Separated r{0, 0, {}};
  double work = 0;
  r.rc = weaksymmcut_separate(h.node(), &r.count, &work);
  h.collect();
  r.cuts = h.cuts();
  return r;
}

TEST(WeakSymmetryCuts, OddCycleGivesItsRankInequality) {
  struct Case {
    int k;
    bool extra;
    bool expect_cut;  // the sum of the cycle <= (k - 1) / 2
  } cases[] = {{5, true, true}, {7, true, true}, {5, false, false}};
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  for (const Case& c : cases) {
    const TestMip t = odd_cycle(c.k, c.extra);
    std::vector<double> x(static_cast<std::size_t>(t.n()), 0.5);
    for (int j = c.k; j < t.n(); ++j) x[static_cast<std::size_t>(j)] = 1.0;
    const Separated r = separate(t, x);
    ASSERT_EQ(r.rc, 0) << c.k;
    EXPECT_EQ(r.count, static_cast<int>(r.cuts.size()));
    bool found = false;
    for (const auto& cut : r.cuts) {
      if (cut.ind.size() != static_cast<std::size_t>(c.k) || cut.sense != '<') continue;
      bool unit = true;
      for (double v : cut.val) unit = unit && v == 1.0;
      if (unit && std::fabs(cut.rhs - (c.k - 1) / 2) < 1e-9) found = true;
    }
    EXPECT_EQ(found, c.expect_cut) << c.k << " " << c.extra;
    // Whatever came holds over every feasible point.
    Oracle o(env, t);
    for (const auto& cut : r.cuts) EXPECT_LE(o.max_relative_violation(cut), 1e-9) << c.k;
  }
  QRXfreeenv(env);
}

TEST(WeakSymmetryCuts, NothingWithoutAReduction) {
  // Every column and row in a class of its own.
  TestMip t;
  t.name = "plain";
  t.add_col(-1, 0, 1, 'B');
  t.add_col(-2, 0, 1, 'B');
  t.add_col(-3, 0, 1, 'B');
  t.add_row({{0, 1.0}, {1, 2.0}}, '<', 2);
  t.add_row({{1, 1.0}, {2, 3.0}}, '<', 3);
  const Separated r = separate(t, {0.5, 0.5, 0.5});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.count, 0);
  EXPECT_TRUE(r.cuts.empty());
}

TEST(WeakSymmetryCuts, NoCallWithSpecialOrderedSet) {
  const TestMip t = odd_cycle(5, true);
  CutHarness h(t, {{"QUOR_PAR_WEAKSYMMCUT", 1}});
  int beg = 0, ind[2] = {5, 6};
  double wt[2] = {1, 2};
  int type = QRX_SOS_TYPE1;
  ASSERT_EQ(QRXaddsos(reinterpret_cast<QRXmodel*>(h.model()), 1, 2, &type, &beg, ind, wt), 0);
  ASSERT_EQ(QRXupdatemodel(reinterpret_cast<QRXmodel*>(h.model())), 0);
  std::vector<double> x(static_cast<std::size_t>(t.n()), 0.5);
  h.set_point(x);
  int count = 0;
  EXPECT_EQ(weaksymmcut_separate(h.node(), &count, nullptr), 0);
  EXPECT_EQ(count, 0);
}

// Seeded symmetric models: copies of a small knapsack block (columns interleaved),
// each copy a packing of its own, linked by a row over the copies' first columns. Every
// cut from the LP point holds over the whole feasible set (the harness sets no cutoff),
// and the cuts of those that give some count.
TEST(WeakSymmetryCuts, SeededCopiesGiveValidCuts) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  // Each model also stated with its rows as '>' rows: those are held negated in store.
  for (const bool greater : {false, true}) {
  int with_cuts = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int copies = pick(3, 4), bn = 3;
    std::vector<double> a(bn), c(bn);
    double sum = 0;
    for (int j = 0; j < bn; ++j) a[j] = pick(2, 9), c[j] = -pick(1, 9), sum += a[j];
    const double b = std::floor(sum / 2);
    const int n = copies * bn;
    std::vector<int> place(n);
    for (int k = 0; k < n; ++k) place[k] = k;
    std::shuffle(place.begin(), place.end(), rng);
    TestMip t;
    t.name = "copies";
    for (int j = 0; j < n; ++j) t.add_col(0, 0, 1, 'B');
    for (int k = 0; k < copies; ++k) {
      std::vector<std::pair<int, double>> row;
      for (int j = 0; j < bn; ++j) {
        t.obj[static_cast<std::size_t>(place[k * bn + j])] = c[j];
        row.push_back({place[k * bn + j], a[j]});
      }
      if (greater) {
        for (auto& e : row) e.second = -e.second;
        t.add_row(row, '>', -b);
      } else {
        t.add_row(row, '<', b);
      }
    }
    std::vector<std::pair<int, double>> link;
    const double sg = greater ? -1.0 : 1.0;
    for (int k = 0; k < copies; ++k) link.push_back({place[k * bn], sg});
    t.add_row(link, greater ? '>' : '<', sg * pick(1, copies - 1));
    CutHarness h(t, {{"QUOR_PAR_WEAKSYMMCUT", 1}});
    ASSERT_TRUE(std::isfinite(h.solve_lp())) << seed;
    int count = 0;
    double work = 0;
    ASSERT_EQ(weaksymmcut_separate(h.node(), &count, &work), 0) << seed;
    h.collect();
    EXPECT_EQ(count, static_cast<int>(h.cuts().size())) << seed;
    with_cuts += count > 0;
    Oracle o(env, t);
    for (const auto& cut : h.cuts()) EXPECT_LE(o.max_relative_violation(cut), 1e-9) << seed;
  }
  EXPECT_GT(with_cuts, 0) << greater;
  }
  QRXfreeenv(env);
}

// One solve with the family on and presolve off, against the enumerated optimum; the
// model is freed on every path.
void solve_and_compare(QRXenv* env, const TestMip& t, double best, int symm, int k) {
  QRXmodel* m = cutharness::load(env, t, true);
  ASSERT_NE(m, nullptr);
  struct Free {
    QRXmodel* m;
    ~Free() { QRXfreemodel(m); }
  } owner{m};
  QRXenv* e = QRXgetenv(m);
  ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_WEAKSYMMCUT", 1), 0);
  ASSERT_EQ(QRXsetintparam(e, "Symmetry", symm), 0);
  ASSERT_EQ(QRXsetintparam(e, "Presolve", 0), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  int status = 0;
  double obj = 0;
  ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL) << k;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, best, 1e-6) << k << " " << symm;
}

// Whole solves with the family on: copies of a packing cycle with a knapsack across,
// optimum by enumeration.
TEST(WeakSymmetryCuts, SolvesReachTheOptimum) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  for (int k : {5, 7, 9}) {
    TestMip t = odd_cycle(k, false);
    // Profits tie so the cycle stays one class; a side row limits the total.
    t.add_row([&] {
      std::vector<std::pair<int, double>> r;
      for (int j = 0; j < k; ++j) r.push_back({j, 1.0});
      return r;
    }(), '<', k);
    Oracle o(env, t);
    const double best = o.optimum();
    for (int symm : {0, -1}) solve_and_compare(env, t, best, symm, k);
  }
  QRXfreeenv(env);
}

// The same with '>' rows (held negated in store): a vertex cover of an odd cycle with a
// side row, minimum by enumeration.
TEST(WeakSymmetryCuts, SolvesWithGreaterRowsReachTheOptimum) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  for (int k : {5, 7, 9}) {
    TestMip t;
    t.name = "cover";
    for (int j = 0; j < k; ++j) t.add_col(1, 0, 1, 'B');
    for (int j = 0; j < k; ++j) t.add_row({{j, 1.0}, {(j + 1) % k, 1.0}}, '>', 1);
    t.add_row([&] {
      std::vector<std::pair<int, double>> r;
      for (int j = 0; j < k; ++j) r.push_back({j, -1.0});
      return r;
    }(), '>', -k);
    Oracle o(env, t);
    const double best = o.optimum();
    EXPECT_NEAR(best, (k + 1) / 2, 1e-9);
    for (int symm : {0, -1}) solve_and_compare(env, t, best, symm, k);
  }
  QRXfreeenv(env);
}

}  // namespace
