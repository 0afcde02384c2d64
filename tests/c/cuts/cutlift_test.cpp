// Lifting of global cuts through cliques and implied bounds, and their sparsification
// with equality rows: results worked by hand, each checked against the enumerated
// feasible points, and the cases that leave a cut as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "alloc_budget.h"
#include "cut_harness.h"
#include "mip/boundset.h"
#include "mip/cutlift.h"
#include "mip/cutset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace {

using cutharness::Cut;
using cutharness::CutHarness;
using cutharness::Oracle;
using cutharness::TestMip;

constexpr double kValidTol = 1e-9;

using Terms = std::vector<std::pair<int, double>>;

struct Result {
  Terms terms;  // sorted by column
  double rhs;
  int lifted;
  int rc;
};

// A cut in the allocator's arrays, as the pool holds it.
struct EnvCut {
  SolverEnv* env;
  int len;
  int* ind;
  double* val;
  double rhs;
  EnvCut(SolverEnv* e, const Terms& t, double b) : env(e), len(static_cast<int>(t.size())), rhs(b) {
    ind = static_cast<int*>(malloc_alloc(env, sizeof(int) * std::max<std::size_t>(t.size(), 1)));
    val = static_cast<double*>(malloc_alloc(env, sizeof(double) * std::max<std::size_t>(t.size(), 1)));
    for (int k = 0; k < len && ind && val; ++k) ind[k] = t[static_cast<std::size_t>(k)].first, val[k] = t[static_cast<std::size_t>(k)].second;
  }
  ~EnvCut() {
    malloc_free(env, ind);
    malloc_free(env, val);
  }
  EnvCut(const EnvCut&) = delete;
  EnvCut& operator=(const EnvCut&) = delete;
  bool ok() const { return ind && val; }
  Terms terms() const {
    Terms t;
    for (int k = 0; k < len; ++k) t.push_back({ind[k], val[k]});
    std::sort(t.begin(), t.end());
    return t;
  }
};

Result lift(CutHarness& h, const Terms& cut, double rhs, int candidates = -1) {
  SolverEnv* env = h.model()->Env;
  MipState* s = h.state();
  CutLiftWork* w = nullptr;
  EXPECT_EQ(cutlift_create_work(env, h.model()->Data->NumVars, &w), 0);
  EnvCut c(env, cut, rhs);
  EXPECT_TRUE(c.ok());
  Result r{};
  r.rc = cutset_lift_cut(env, s, w, s->lp_min, s->lp_max, 0, 1, candidates < 0 ? c.len : candidates, &c.len, &c.ind,
                         &c.val, &c.rhs, &r.lifted, nullptr);
  r.terms = c.terms();
  r.rhs = c.rhs;
  cutlift_free_work(env, &w);
  return r;
}

Result sparsify(CutHarness& h, const Terms& cut, double rhs) {
  SolverEnv* env = h.model()->Env;
  CutLiftWork* w = nullptr;
  EXPECT_EQ(cutlift_create_work(env, h.model()->Data->NumVars, &w), 0);
  EnvCut c(env, cut, rhs);
  Result r{};
  r.rc = cutset_sparsify_cut(h.state(), w, &c.len, c.ind, c.val, &c.rhs, nullptr);
  r.terms = c.terms();
  r.rhs = c.rhs;
  // The workspace is clean between calls.
  for (int j = 0; j < w->columns; ++j) EXPECT_EQ(w->dense[j], 0.0);
  cutlift_free_work(env, &w);
  return r;
}

void expect_valid(CutHarness& h, const TestMip& t, const Result& r) {
  Oracle oracle(h.env(), t);
  Cut c{{}, {}, '<', r.rhs, 0, 0};
  for (auto [j, a] : r.terms) {
    c.ind.push_back(j);
    c.val.push_back(a);
  }
  EXPECT_LE(oracle.max_relative_violation(c), kValidTol);
}

// x0 + x3 <= 1 and x1 + x3 <= 1: x3 conflicts with x0 and with x1, never with a single
// row holding both. The knapsack 4 x0 + 4 x1 + 3 x2 <= 7 has the cover x0 + x1 <= 1.
TestMip two_conflicts() {
  TestMip t;
  t.name = "two_conflicts";
  t.sense = QRX_MAXIMIZE;
  for (double c : {5.0, 4.0, 3.0, 2.0}) t.add_col(c, 0, 1, 'B');
  t.add_row({{0, 4}, {1, 4}, {2, 3}}, '<', 7);
  t.add_row({{0, 1}, {3, 1}}, '<', 1);
  t.add_row({{1, 1}, {3, 1}}, '<', 1);
  return t;
}

TEST(CutLift, CoverCutLiftedByCliques) {
  const TestMip t = two_conflicts();
  CutHarness h(t, {{"Cuts", 0}});
  const Result r = lift(h, {{0, 1}, {1, 1}}, 1);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.lifted, 1);
  EXPECT_EQ(r.terms, (Terms{{0, 1}, {1, 1}, {3, 1}}));
  EXPECT_DOUBLE_EQ(r.rhs, 1);
  expect_valid(h, t, r);
}

TEST(CutLift, ComplementedLiteralFromAnImpliedBound) {
  // y in [0, 10] continuous; x4 = 0 forces y <= 0 (y <= 10 x4). The cut y + 5 x0 <= 12:
  // (x4 = 0) takes 10 off the largest activity 15, so d = 12 - 5 = 7 and the cut becomes
  // y + 5 x0 - 7 x4 <= 5; (x0 = 0) (d = 2) does not conflict with it and is dropped.
  TestMip t = two_conflicts();
  const int y = t.add_col(1, 0, 10, 'C');
  const int x4 = t.add_col(-1, 0, 1, 'B');
  t.add_row({{y, 1}, {x4, -10}}, '<', 0);
  t.add_row({{y, 1}, {0, 5}}, '<', 12);
  CutHarness h(t, {{"Cuts", 0}});
  ASSERT_EQ(boundset_add_implied_bound(h.state(), x4, 0, y, '<', 0.0), 0);
  const Result r = lift(h, {{y, 1}, {0, 5}}, 12);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.lifted, 1);
  EXPECT_EQ(r.terms, (Terms{{0, 5}, {y, 1}, {x4, -7}}));
  EXPECT_DOUBLE_EQ(r.rhs, 5);
  expect_valid(h, t, r);
}

TEST(CutLift, RelaxedTermKeptOnlyWhenTheLiteralPushesIt) {
  // Candidates x0 + x1, relaxed 2 x2 (held at 0): s = 1 and x3 lifts as before. x3 and
  // x2 share no clique, so the relaxed term leaves and its smallest value stays in the
  // right-hand side: x0 + x1 + x3 <= 1.
  const TestMip t = two_conflicts();
  CutHarness h(t, {{"Cuts", 0}});
  const Result r = lift(h, {{0, 1}, {1, 1}, {2, 2}}, 1, 2);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.terms, (Terms{{0, 1}, {1, 1}, {3, 1}}));
  EXPECT_DOUBLE_EQ(r.rhs, 1);
}

TEST(CutLift, CasesLeftAsTheyWere) {
  TestMip t = two_conflicts();
  const int free_col = t.add_col(0, 0, 1e30, 'C');
  CutHarness h(t, {{"Cuts", 0}});
  struct Case {
    const char* what;
    Terms cut;
    double rhs;
  } cases[] = {
      {"an infinite bound on a candidate", {{0, 1}, {1, 1}, {free_col, 1}}, 1},
      {"nothing conflicts with both terms", {{0, 1}, {2, 1}}, 1},
      {"a redundant cut", {{0, 1}, {1, 1}}, 3},
  };
  for (const Case& c : cases) {
    const Result r = lift(h, c.cut, c.rhs);
    EXPECT_EQ(r.rc, 0) << c.what;
    Terms want = c.cut;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(r.terms, want) << c.what;
    EXPECT_EQ(r.rhs, c.rhs) << c.what;
    EXPECT_EQ(r.lifted, 0) << c.what;
  }
}

TEST(CutLift, NoCliquesNoImplicationsNoChange) {
  TestMip t;
  t.name = "plain";
  for (int j = 0; j < 3; ++j) t.add_col(1, 0, 1, 'B');
  t.add_row({{0, 2}, {1, 2}, {2, 2}}, '<', 5);
  CutHarness h(t, {{"Cuts", 0}});
  const Result r = lift(h, {{0, 1}, {1, 1}}, 1);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.terms, (Terms{{0, 1}, {1, 1}}));
}

TEST(CutLift, MemoryRunningOutLeavesTheCutAndLeaksNothing) {
  const TestMip t = two_conflicts();
  testalloc::Budget budget;
  CutHarness h(t, {{"Cuts", 0}}, &budget);
  SolverEnv* env = h.model()->Env;
  testalloc::each_refusal(budget, 40, [&] {
    CutLiftWork* w = nullptr;
    if (int rc = cutlift_create_work(env, h.model()->Data->NumVars, &w); rc != 0) return rc;
    int rc = 0;
    {
      EnvCut c(env, {{0, 1}, {1, 1}}, 1);
      if (!c.ok()) {
        rc = 10001;
      } else {
        int lifted = 0;
        rc = cutset_lift_cut(env, h.state(), w, nullptr, nullptr, 0, 1, c.len, &c.len, &c.ind, &c.val, &c.rhs,
                             &lifted, nullptr);
        if (rc == 0) EXPECT_EQ(c.terms(), (Terms{{0, 1}, {1, 1}, {3, 1}}));
        else EXPECT_EQ(c.terms(), (Terms{{0, 1}, {1, 1}}));
      }
      for (int k = 0; k < 2 * w->columns; ++k) EXPECT_EQ(w->lit_weight[k], 0.0);
    }
    cutlift_free_work(env, &w);
    return rc;
  });
}

// x0 + x1 + x2 + x3 + x4 = 3 and x4 + x5 <= 1 over binaries.
TestMip with_equality() {
  TestMip t;
  t.name = "equality";
  for (int j = 0; j < 6; ++j) t.add_col(1, 0, 1, 'B');
  t.add_row({{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}, '=', 3);
  t.add_row({{4, 1}, {5, 1}}, '<', 1);
  return t;
}

TEST(CutSparsify, EqualityRowCancelsFourEntries) {
  // -x0 - x1 - x2 - x3 + x5 <= -2 plus the equation: x4 + x5 <= 1.
  const TestMip t = with_equality();
  CutHarness h(t, {{"Cuts", 0}});
  const Result r = sparsify(h, {{0, -1}, {1, -1}, {2, -1}, {3, -1}, {5, 1}}, -2);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.terms, (Terms{{4, 1}, {5, 1}}));
  EXPECT_DOUBLE_EQ(r.rhs, 1);
  expect_valid(h, t, r);
}

TEST(CutSparsify, CasesLeftAsTheyWere) {
  TestMip none = with_equality();
  none.row_sense[0] = '<';
  const TestMip eq = with_equality();
  struct Case {
    const char* what;
    const TestMip* model;
    Terms cut;
    double rhs;
  } cases[] = {
      {"no equality rows", &none, {{0, -1}, {1, -1}, {2, -1}, {3, -1}, {5, 1}}, -2},
      // Two cancelled against three filled: no gain.
      {"more fill than cancellation", &eq, {{0, -1}, {1, -1}, {5, 1}}, -1},
      // The multipliers differ: no run longer than the fill.
      {"no common multiplier", &eq, {{0, -1}, {1, -2}, {2, -3}, {3, -4}, {5, 1}}, -2},
  };
  for (const Case& c : cases) {
    CutHarness h(*c.model, {{"Cuts", 0}});
    const Result r = sparsify(h, c.cut, c.rhs);
    EXPECT_EQ(r.rc, 0) << c.what;
    Terms want = c.cut;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(r.terms, want) << c.what;
    EXPECT_EQ(r.rhs, c.rhs) << c.what;
  }
}

// Through the pool: the cover cut arrives lifted; with QUOR_PAR_CUTLIFT 0 as it came.
TEST(CutLift, GlobalCutRoadLiftsUnlessSwitchedOff) {
  const TestMip t = two_conflicts();
  for (int lift_par : {-1, 0}) {
    CutHarness h(t, {{"Cuts", 0}, {"QUOR_PAR_CUTLIFT", lift_par}});
    MipState* s = h.state();
    const int before = s->cuts->candidates.count;
    const int ind[] = {0, 1};
    const double val[] = {1, 1};
    ASSERT_EQ(cutset_add_global_cut(s, 2, ind, val, '<', 4, 0, 0, 1.0, nullptr, nullptr), 0);
    ASSERT_EQ(s->cuts->candidates.count, before + 1);
    const CutRecord* c = s->cuts->candidates.records[before];
    std::vector<int> cols(c->ind, c->ind + c->len);
    EXPECT_EQ(cols, lift_par == 0 ? (std::vector<int>{0, 1}) : (std::vector<int>{0, 1, 3})) << lift_par;
  }
}

}  // namespace
