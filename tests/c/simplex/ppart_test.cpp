// Partial pricing of the primal simplex on small factored work areas: the multipliers
// against a dense solve, the candidate list and the linked buckets against reduced
// costs computed independently, the choice of the entering variable against a full
// scan, the halving rule, the scan-position rules, the bucket table and the limit of
// mode 2's scans.
#include "simplex/ppart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "dual_support.h"
#include "simplex/putility.h"
#include "simplex/soptwork.h"
#include "simplex/updbas.h"

namespace {

constexpr double kInf = 1e30;

// A random LP whose columns are boxed, bounded on one side or fixed; `freeCols` of
// them (the first ones) are free.
dualtest::LpData bounded_lp(unsigned seed, int m, int n, double density, int freeCols = 0) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(0, 1);
  dualtest::LpData d;
  for (int i = 0; i < m; ++i) d.add_row(i % 3 == 0 ? '=' : '<', 10 * u(g));
  for (int j = 0; j < n; ++j) {
    std::vector<std::pair<int, double>> col;
    for (int i = 0; i < m; ++i)
      if (u(g) < density || i == j % m) col.push_back({i, std::round(20 * u(g) - 10) / 4 + 0.125});
    double l = 0, up = kInf;
    const double r = u(g);
    if (j < freeCols)
      l = -kInf;
    else if (r < 0.45)
      up = 1 + 5 * u(g);
    else if (r < 0.6)
      l = -kInf, up = 3 * u(g);
    else if (r < 0.68)
      up = l;
    d.add_col(std::round(40 * u(g) - 20) / 8 + 0.01 * u(g), l, up, std::move(col));
  }
  return d;
}

// A factored work area of number type Real on the primal side with its pricing state.
template <class Real>
struct Area {
  dualtest::Env e;
  std::unique_ptr<dualtest::Model> md;
  SimplexWork* w = nullptr;
  PrimalPricing<Real>* pp = nullptr;
  int n = 0, m = 0;

  explicit Area(const dualtest::LpData& d) {
    md = std::make_unique<dualtest::Model>(e.env, d);
    QRXsetintparam(md->env(), "Quad", real_is_quad<Real> ? 1 : 0);
    // The bases and the expected shapes of the results are chosen on the data as given.
    QRXsetintparam(md->env(), "ScaleFlag", 0);
    EXPECT_EQ(lpini_build_work(md->model, 0, nullptr), 0);
    w = md->w();
    EXPECT_EQ(sopt_alloc_primal_pricing<Real>(*w), 0);
    pp = w->primal_pricing<Real>();
    n = w->Cols;
    m = w->Rows;
    pp->InfeasWeight = 1e6;
    pp->PhaseOneTol = 1e-7;
    pp->Composite = 1;
    pp->Phase = 2;
    pp->ListLen = 10;
    pp->ScanRound = 1;
    pp->PartialMode = 1;
    w->InfeasCount = 0;
  }

  BasisFactor<Real>& f() { return *w->factor<Real>(); }

  // Brings up to `k` structurals into the basis (each in a row whose logical is still
  // basic), factors it, and gives every nonbasic variable a status its bounds allow.
  void install_basis(int k, unsigned seed) {
    std::mt19937 g(seed);
    std::vector<int> header(m);
    for (int p = 0; p < m; ++p) header[p] = n + p;
    std::vector<int> order(n);
    for (int j = 0; j < n; ++j) order[j] = j;
    std::shuffle(order.begin(), order.end(), g);
    int taken = 0;
    for (int j : order) {
      if (taken == k) break;
      if (w->Lower[j] == w->Upper[j] || (w->Lower[j] <= -kInf && w->Upper[j] >= kInf)) continue;
      int best = -1;
      double a = 0.5;
      for (std::int64_t e = w->ColStart[j]; e < w->ColStart[j] + w->ColLen[j]; ++e)
        if (header[w->RowIndex[e]] >= n && std::fabs(w->ColValue[e]) > a) {
          a = std::fabs(w->ColValue[e]);
          best = w->RowIndex[e];
        }
      if (best < 0) continue;
      header[best] = j;
      ++taken;
    }
    for (int j = 0; j < n + m; ++j) w->VarStatus[j] = -1;
    for (int p = 0; p < m; ++p) {
      f().Header[p] = header[p];
      w->VarStatus[header[p]] = p;
    }
    w->FactorWord = 1;
    w->LeaveRow = -1;
    int rc;
    do rc = updbas_update_factor<Real>(*w, nullptr);
    while (rc == 1);
    ASSERT_EQ(rc, 0);
    w->FactorWord = 0;
    std::vector<int> basic(n + m, -1);
    for (int p = 0; p < m; ++p) basic[f().Header[p]] = p;
    for (int j = 0; j < n + m; ++j) {
      if (basic[j] >= 0) {
        w->VarStatus[j] = basic[j];
        continue;
      }
      const bool lf = w->Lower[j] > -kInf, uf = w->Upper[j] < kInf;
      if (lf && uf && w->Lower[j] == w->Upper[j])
        w->VarStatus[j] = -4;
      else if (lf && uf)
        w->VarStatus[j] = g() % 2 ? -1 : -2;
      else if (lf)
        w->VarStatus[j] = -1;
      else if (uf)
        w->VarStatus[j] = -2;
      else
        w->VarStatus[j] = -3;
    }
    for (int p = 0; p < m; ++p) w->BasicBoundCode[p] = 'N';
    pp->MultState = 0;
  }

  // Phase one with basic variables below ('B') and above ('A') their bounds.
  void make_infeasible(unsigned seed, bool composite) {
    std::mt19937 g(seed);
    const char codes[] = {'B', 'L', 'N', 'A', 'U'};
    w->InfeasCount = 0;
    for (int p = 0; p < m; ++p) {
      w->BasicBoundCode[p] = codes[g() % 5];
      w->InfeasCount += w->BasicBoundCode[p] == 'B' || w->BasicBoundCode[p] == 'A';
    }
    if (w->InfeasCount == 0) {
      w->BasicBoundCode[0] = 'B';
      w->InfeasCount = 1;
    }
    pp->Composite = composite ? 1 : 0;
    pp->Phase = 1;
    pp->MultState = 0;
  }

  bool phase_one() const { return w->InfeasCount > 0; }
  double tol() const { return phase_one() ? pp->PhaseOneTol * pp->InfeasWeight : w->OptTol; }
  bool objective() const { return !phase_one() || pp->Composite; }

  double a(int i, int j) const {
    if (j >= n) return j - n == i ? 1.0 : 0.0;
    double v = 0;
    for (std::int64_t e = w->ColStart[j]; e < w->ColStart[j] + w->ColLen[j]; ++e)
      if (w->RowIndex[e] == i) v += w->ColValue[e];
    return v;
  }

  double position_cost(int p) const {
    const int j = f_header(p);
    double c = objective() && j < n ? w->Obj[j] : 0.0;
    if (w->BasicBoundCode[p] == 'B') c -= pp->InfeasWeight;
    if (w->BasicBoundCode[p] == 'A') c += pp->InfeasWeight;
    return c;
  }
  int f_header(int p) const { return w->factor<Real>()->Header[p]; }

  // y with B'y = rhs by a dense elimination of the basis matrix.
  std::vector<double> solve_transposed(const std::vector<double>& rhs) const {
    std::vector<double> b(static_cast<std::size_t>(m) * m);
    for (int i = 0; i < m; ++i)
      for (int p = 0; p < m; ++p) b[static_cast<std::size_t>(i) * m + p] = a(i, f_header(p));
    dualtest::Dense lu(b, m);
    EXPECT_FALSE(lu.singular);
    return lu.solve_transposed(rhs);
  }

  std::vector<double> reference_multipliers() const {
    std::vector<double> c(m);
    for (int p = 0; p < m; ++p) c[p] = position_cost(p);
    return solve_transposed(c);
  }

  // True reduced cost of j from the multipliers y.
  double reduced_cost(const std::vector<double>& y, int j) const {
    double d = objective() && j < n ? w->Obj[j] : 0.0;
    for (int i = 0; i < m; ++i) d -= a(i, j) * y[i];
    return d;
  }

  // Sign-adjusted reduced cost of a variable at a bound.
  double adjusted(const std::vector<double>& y, int j) const {
    const double d = reduced_cost(y, j);
    return w->VarStatus[j] == -2 ? -d : d;
  }

  bool attractive(const std::vector<double>& y, int j) const {
    const int s = w->VarStatus[j];
    if (s == -3) return true;
    return (s == -1 || s == -2) && adjusted(y, j) < -tol();
  }

  double score(const std::vector<double>& y, int j) const {
    const double o = adjusted(y, j);
    return j < pp->ScaledCols ? o / (w->ColLen[j] + 0.01) : o;
  }

  // The best-scoring attractive variable of a full scan (-1 none).
  int best_candidate(const std::vector<double>& y) const {
    int best = -1;
    for (int j = 0; j < n + m; ++j)
      if (attractive(y, j) && (best < 0 || score(y, j) < score(y, best))) best = j;
    return best;
  }

  double redcost(int j) const { return static_cast<double>(w->bank<Real>().RedCost[j]); }
  double mult(int i) const { return static_cast<double>(pp->Multipliers[i]); }

  bool list_is_permutation() const {
    std::vector<int> seen(n + m, 0);
    for (int k = 0; k < n + m; ++k) {
      const int j = pp->CandidateList[k];
      if (j < 0 || j >= n + m || seen[j]++) return false;
    }
    return true;
  }
};

template <class Real>
class PpartTyped : public ::testing::Test {};
using RealTypes = ::testing::Types<double, Quad>;
TYPED_TEST_SUITE(PpartTyped, RealTypes);

double tol_of(double scale) { return 1e-9 * std::max(1.0, std::fabs(scale)); }

// y'B = c_B in phase two, composite phase one and pure phase one; then a pending cost
// change of two positions is added as B^-T of it (a dense result on a small dense
// basis, a sparse one on a large sparse basis).
TYPED_TEST(PpartTyped, MultipliersSolveTheBasisSystem) {
  using Real = TypeParam;
  for (bool large : {false, true}) {
    Area<Real> ar(large ? bounded_lp(13, 150, 200, 0.004) : bounded_lp(11, 12, 30, 0.25));
    ar.install_basis(large ? 40 : 8, 3);
    for (int phase : {2, 1, 0}) {
      if (phase < 2) ar.make_infeasible(5 + phase, phase == 1);
      ppart_update_duals<Real>(*ar.w, nullptr);
      EXPECT_EQ(ar.pp->MultState, 1);
      const std::vector<double> y = ar.reference_multipliers();
      for (int i = 0; i < ar.m; ++i) EXPECT_NEAR(ar.mult(i), y[i], tol_of(y[i])) << "phase " << phase << " row " << i;
    }
    // Pending changes: +3 at position 1, -0.5 at position 4.
    std::vector<double> before(ar.m);
    for (int i = 0; i < ar.m; ++i) before[i] = ar.mult(i);
    WorkBank<Real>& bank = ar.w->template bank<Real>();
    bank.RhoRow.Count = 2;
    bank.RhoRow.Index[0] = 1;
    bank.RhoRow.Value[0] = Real(3);
    bank.RhoRow.Index[1] = 4;
    bank.RhoRow.Value[1] = Real(-0.5);
    ar.pp->MultState = 2;
    ppart_update_duals<Real>(*ar.w, nullptr);
    EXPECT_EQ(ar.pp->MultState, 1);
    std::vector<double> change(ar.m, 0.0);
    change[1] = 3;
    change[4] = -0.5;
    const std::vector<double> dy = ar.solve_transposed(change);
    for (int i = 0; i < ar.m; ++i) EXPECT_NEAR(ar.mult(i), before[i] + dy[i], tol_of(before[i])) << "row " << i;
    EXPECT_EQ(bank.WorkVecB.Count < 0, !large);
  }
}

// A full build of the list: counts, sums, stored reduced costs, and the order by bucket
// (highest first, reverse index order within a bucket); a full build charges the
// estimate 36 n + 8 m + 12 nnz times WorkFactor.
TYPED_TEST(PpartTyped, FullBuildPricesEveryVariableAndSortsByBucket) {
  using Real = TypeParam;
  Area<Real> ar(bounded_lp(21, 10, 40, 0.3));
  ar.install_basis(6, 8);
  for (int phase : {2, 1}) {
    if (phase == 1) ar.make_infeasible(9, true);
    ar.pp->ScaledCols = phase == 2 ? ar.n : 0;
    ppart_update_duals<Real>(*ar.w, nullptr);
    const std::vector<double> y = ar.reference_multipliers();
    ar.pp->ScanPos = 0;
    ar.pp->ScanRound = 4;
    double work = 0;
    const int found = ppart_price_candidates<Real>(*ar.w, &work);
    int count = 0;
    double sum = 0, top = 0;
    for (int j = 0; j < ar.n + ar.m; ++j) {
      const int s = ar.w->VarStatus[j];
      if (s == -1 || s == -2) {
        EXPECT_NEAR(ar.redcost(j), ar.adjusted(y, j), 1e-9 * (1 + std::fabs(ar.adjusted(y, j))));
      }
      if (!ar.attractive(y, j)) continue;
      ++count;
      sum += std::fabs(ar.adjusted(y, j));
      top = std::max(top, std::fabs(ar.adjusted(y, j)));
    }
    EXPECT_GT(count, 0);
    EXPECT_EQ(found, count);
    EXPECT_EQ(ar.w->ArtBoundCount, count);
    EXPECT_EQ(ar.pp->ListCount, count);
    EXPECT_NEAR(ar.w->DualInfeas, sum, 1e-9 * sum);
    EXPECT_NEAR(ar.w->DualInfeasMax, top, 1e-9 * top);
    EXPECT_EQ(ar.pp->ScanRound, 1);
    EXPECT_EQ(ar.pp->ScanPos, 0);
    ASSERT_TRUE(ar.list_is_permutation());
    auto bucket = [&](int j) {
      const int s = ar.w->VarStatus[j];
      if (s == -3) return 100;
      if (s != -1 && s != -2) return 0;
      const double o = ar.adjusted(y, j);
      return ppart_bucket_narrow(j, ar.pp->ScaledCols, ar.w->ColLen, std::fabs(o), o);
    };
    for (int k = 1; k < ar.n + ar.m; ++k) {
      const int a = ar.pp->CandidateList[k - 1], b = ar.pp->CandidateList[k];
      ASSERT_GE(bucket(a), bucket(b)) << "at " << k;
      if (bucket(a) == bucket(b)) {
        EXPECT_GT(a, b) << "at " << k;
      }
    }
    // The attractive ones come first (in phase two no reduced cost lies within the
    // tolerance of zero here, so no unattractive one shares their buckets).
    if (phase == 2) {
      for (int k = 0; k < ar.n + ar.m; ++k) EXPECT_EQ(ar.attractive(y, ar.pp->CandidateList[k]), k < count) << k;
    }
    const double k36 = 36.0 * ar.n + 8.0 * ar.m + 12.0 * static_cast<double>(ar.w->Nonzeros);
    EXPECT_NEAR(work, k36 * ar.w->WorkFactor, 1e-9 * k36);
  }
}

// A rebuild after a short scan collects t = s (3k + 3) attractive variables from the
// front of the current list (s raised to m) and sorts only that stretch; a scan that
// reached far, or t beyond n + m, rebuilds in full.
TEST(Ppart, RebuildCollectsFromTheCurrentList) {
  Area<double> ar(bounded_lp(31, 4, 70, 0.4));
  ar.install_basis(3, 2);
  ar.pp->ScaledCols = ar.n;
  ppart_update_duals<double>(*ar.w, nullptr);
  ASSERT_GT(ppart_price_candidates<double>(*ar.w, nullptr), 0);
  // Shuffle the list, as choices between builds would have reordered it.
  std::mt19937 g(5);
  std::shuffle(ar.pp->CandidateList, ar.pp->CandidateList + ar.n + ar.m, g);
  const std::vector<int> old(ar.pp->CandidateList, ar.pp->CandidateList + ar.n + ar.m);
  const std::vector<double> y = ar.reference_multipliers();
  int total = 0;
  for (int j = 0; j < ar.n + ar.m; ++j) total += ar.attractive(y, j);
  ASSERT_GE(total, 13);

  ar.pp->ScanPos = 2;  // raised to m = 4; t = 4 (3 * 0 + 3) = 12
  ar.pp->ScanRound = 0;
  const int found = ppart_price_candidates<double>(*ar.w, nullptr);
  EXPECT_EQ(found, 12);
  EXPECT_EQ(ar.pp->ScanRound, 1);
  int len = 0;
  for (int c = 0; c < 12; ++len) c += ar.attractive(y, old[len]);
  // The stretch holds the same variables, by bucket, reverse list order within one.
  std::vector<int> want(old.begin(), old.begin() + len);
  std::stable_sort(want.begin(), want.end(), [&](int a, int b) {
    auto bk = [&](int j) {
      if (ar.w->VarStatus[j] == -3) return 100;
      if (ar.w->VarStatus[j] != -1 && ar.w->VarStatus[j] != -2) return 0;
      const double o = ar.adjusted(y, j);
      return ppart_bucket_narrow(j, ar.n, ar.w->ColLen, std::fabs(o), o);
    };
    return bk(a) > bk(b);
  });
  // stable_sort keeps list order inside a bucket; the build reverses it.
  for (std::size_t s = 0; s < want.size();) {
    std::size_t e = s + 1;
    auto bk = [&](int j) {
      if (ar.w->VarStatus[j] != -1 && ar.w->VarStatus[j] != -2) return 0;
      const double o = ar.adjusted(y, j);
      return ppart_bucket_narrow(j, ar.n, ar.w->ColLen, std::fabs(o), o);
    };
    while (e < want.size() && bk(want[e]) == bk(want[s])) ++e;
    std::reverse(want.begin() + s, want.begin() + e);
    s = e;
  }
  for (int k = 0; k < ar.n + ar.m; ++k) EXPECT_EQ(ar.pp->CandidateList[k], k < len ? want[k] : old[k]) << "at " << k;

  // t = 20 (3 * 1 + 3) = 120 > n + m: a full build.
  ar.pp->ScanPos = 20;
  EXPECT_EQ(ppart_price_candidates<double>(*ar.w, nullptr), total);
  EXPECT_EQ(ar.pp->ScanRound, 1);
}

struct ChoiceCase {
  int mode;
  bool scaled;
  bool phaseOne;
};
class PpartChoice : public ::testing::TestWithParam<ChoiceCase> {};

// With a window as long as the model both modes choose the best-scoring attractive
// variable of a full scan, and return its true reduced cost and direction.
TEST_P(PpartChoice, WideWindowChoosesTheBestOfAFullScan) {
  const ChoiceCase c = GetParam();
  for (unsigned seed : {41u, 42u, 43u}) {
    Area<double> ar(bounded_lp(seed, 9, 35, 0.3));
    ar.install_basis(6, seed);
    if (c.phaseOne) ar.make_infeasible(seed, true);
    ar.pp->PartialMode = c.mode;
    ar.pp->ScaledCols = c.scaled ? ar.n : 0;
    ppart_update_duals<double>(*ar.w, nullptr);
    ppart_price_candidates<double>(*ar.w, nullptr);
    ar.pp->ListLen = ar.n + ar.m;
    const std::vector<double> y = ar.reference_multipliers();
    const int q = ar.best_candidate(y);
    ASSERT_GE(q, 0);
    double d = 0, work = 0;
    ppart_price_segment<double>(*ar.w, &d, &work);
    EXPECT_EQ(ar.w->EnterVar, q) << "seed " << seed;
    EXPECT_NEAR(d, ar.reduced_cost(y, q), 1e-9 * (1 + std::fabs(d)));
    EXPECT_EQ(ar.w->EnterDown, ar.w->VarStatus[q] == -2 ? 1 : 0);
    EXPECT_LT(ar.w->DualResidual, 1e-9 * (c.phaseOne ? ar.pp->InfeasWeight : 1.0));
    EXPECT_GT(work, 0);
  }
}
INSTANTIATE_TEST_SUITE_P(Modes, PpartChoice,
                         ::testing::Values(ChoiceCase{1, false, false}, ChoiceCase{1, true, false},
                                           ChoiceCase{1, true, true}, ChoiceCase{2, false, false},
                                           ChoiceCase{2, true, false}, ChoiceCase{2, false, true}));

// A free nonbasic variable is taken at once, ahead of better-scored candidates, in the
// direction its reduced cost asks for.
TEST(Ppart, FreeVariableIsTakenFirst) {
  for (int mode : {1, 2}) {
    Area<double> ar(bounded_lp(51, 8, 30, 0.3, 1));
    ar.install_basis(5, 4);
    ar.w->VarStatus[0] = ar.w->VarStatus[0] >= 0 ? ar.w->VarStatus[0] : -3;
    ASSERT_EQ(ar.w->VarStatus[0], -3);
    ar.pp->PartialMode = mode;
    ar.pp->ScaledCols = ar.n;
    ppart_price_candidates<double>(*ar.w, nullptr);
    const std::vector<double> y = ar.reference_multipliers();
    double d = 0;
    ppart_price_segment<double>(*ar.w, &d, nullptr);
    EXPECT_EQ(ar.w->EnterVar, 0) << "mode " << mode;
    EXPECT_NEAR(d, ar.reduced_cost(y, 0), 1e-9);
    EXPECT_EQ(ar.w->EnterDown, ar.reduced_cost(y, 0) > 0 ? 1 : 0);
  }
}

// The candidate stored at its last pricing as more than twice as attractive as now is
// not chosen, only stored anew; the next pass over it chooses it.
TEST(Ppart, HalvingRuleDefersAFadingCandidate) {
  for (double factor : {1.9, 2.1, 3.0}) {
    Area<double> ar(bounded_lp(61, 9, 35, 0.3));
    ar.install_basis(6, 7);
    ar.pp->ScaledCols = ar.n;
    ppart_price_candidates<double>(*ar.w, nullptr);
    ar.pp->ListLen = ar.n + ar.m;
    const std::vector<double> y = ar.reference_multipliers();
    const int q = ar.best_candidate(y);
    ASSERT_GE(q, 0);
    const double o = ar.adjusted(y, q);
    ar.w->bank<double>().RedCost[q] = factor * o;
    double d = 0;
    ppart_price_segment<double>(*ar.w, &d, nullptr);
    EXPECT_EQ(ar.w->EnterVar == q, factor < 2) << factor;
    EXPECT_NEAR(ar.redcost(q), o, 1e-12);
    ar.pp->ScanPos = 0;
    ppart_price_segment<double>(*ar.w, &d, nullptr);
    EXPECT_EQ(ar.w->EnterVar, q) << factor;
  }
}

// A pass stops after more than ListLen entries once it holds a candidate; the
// candidates it found are gathered at the end of the examined stretch, where the next
// pass starts. Deferred candidates (halving) stay before it. The choice is in the top
// bucket of the attractive variables.
TEST(Ppart, ScanPositionGathersTheFoundCandidates) {
  Area<double> ar(bounded_lp(71, 6, 80, 0.3));
  ar.install_basis(4, 9);
  ar.pp->ScaledCols = ar.n;
  const int count = ppart_price_candidates<double>(*ar.w, nullptr);
  ASSERT_GE(count, 14);
  const std::vector<int> old(ar.pp->CandidateList, ar.pp->CandidateList + ar.n + ar.m);
  const std::vector<double> y = ar.reference_multipliers();
  // Defer the entries at list places 0, 3 and 4.
  for (int k : {0, 3, 4}) ar.w->bank<double>().RedCost[old[k]] *= 3;
  int topBucket = 0;
  for (int j = 0; j < ar.n + ar.m; ++j)
    if (ar.attractive(y, j) && j != old[0] && j != old[3] && j != old[4]) {
      const double o = ar.adjusted(y, j);
      topBucket = std::max(topBucket, ppart_bucket_narrow(j, ar.n, ar.w->ColLen, std::fabs(o), o));
    }
  double d = 0;
  ppart_price_segment<double>(*ar.w, &d, nullptr);
  const int q = ar.w->EnterVar;
  ASSERT_GE(q, 0);
  const double oq = ar.adjusted(y, q);
  EXPECT_EQ(ppart_bucket_narrow(q, ar.n, ar.w->ColLen, std::fabs(oq), oq), topBucket);
  // 11 entries examined (ListLen 10), 8 of them candidates.
  EXPECT_EQ(ar.pp->ScanPos, 3);
  ASSERT_TRUE(ar.list_is_permutation());
  std::vector<int> front(ar.pp->CandidateList, ar.pp->CandidateList + 3);
  std::sort(front.begin(), front.end());
  std::vector<int> deferred = {old[0], old[3], old[4]};
  std::sort(deferred.begin(), deferred.end());
  EXPECT_EQ(front, deferred);
  std::vector<int> want;
  for (int k = 0; k < 11; ++k)
    if (k != 0 && k != 3 && k != 4) want.push_back(old[k]);
  EXPECT_EQ(std::vector<int>(ar.pp->CandidateList + 3, ar.pp->CandidateList + 11), want);
  for (int k = 11; k < ar.n + ar.m; ++k) EXPECT_EQ(ar.pp->CandidateList[k], old[k]);
  EXPECT_NE(std::find(want.begin(), want.end(), q), want.end());
}

// The price step builds from where the choices left the scan: s = 3 raised to m = 6
// gives t = 6 (3 + 3) = 36 <= n + m, so the attractive variables are collected in list
// order and the scan round counts on; a scan that ended at the end of the list rebuilds
// in full and starts the rounds again.
TEST(Ppart, PriceStepBuildsFromWhereTheScanStopped) {
  Area<double> ar(bounded_lp(71, 6, 80, 0.3));
  ar.install_basis(4, 9);
  ar.pp->ScaledCols = ar.n;
  ASSERT_GE(ppart_price_candidates<double>(*ar.w, nullptr), 14);
  ASSERT_EQ(ar.pp->ScanRound, 1);
  // Three deferred entries stay in front of the gathered candidates.
  for (int k : {0, 3, 4}) ar.w->bank<double>().RedCost[ar.pp->CandidateList[k]] *= 3;
  double d = 0;
  ppart_price_segment<double>(*ar.w, &d, nullptr);
  ASSERT_EQ(ar.pp->ScanPos, 3);
  const std::vector<double> y = ar.reference_multipliers();
  int total = 0;
  for (int j = 0; j < ar.n + ar.m; ++j) total += ar.attractive(y, j);
  EXPECT_EQ(putility_price_step<double>(*ar.w, nullptr), 0);
  EXPECT_EQ(ar.w->Status, 1);
  EXPECT_EQ(ar.pp->ScanRound, 2);
  EXPECT_EQ(ar.w->ArtBoundCount, std::min(total, 36));
  EXPECT_TRUE(ar.list_is_permutation());

  ar.pp->ScanPos = ar.n + ar.m;
  EXPECT_EQ(putility_price_step<double>(*ar.w, nullptr), 0);
  EXPECT_EQ(ar.pp->ScanRound, 1);
  EXPECT_EQ(ar.w->ArtBoundCount, total);
  EXPECT_TRUE(ar.list_is_permutation());
}

// Nothing attractive in the rest of the list: no entering variable, ScanPos at the end.
TEST(Ppart, ExhaustedListGivesNoEnteringVariable) {
  Area<double> ar(bounded_lp(81, 6, 20, 0.3));
  ar.install_basis(4, 2);
  const int count = ppart_price_candidates<double>(*ar.w, nullptr);
  ar.pp->ScanPos = count;  // past the attractive front
  double d = 1;
  ppart_price_segment<double>(*ar.w, &d, nullptr);
  EXPECT_EQ(ar.w->EnterVar, -1);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(ar.pp->ScanPos, ar.n + ar.m);
  EXPECT_TRUE(ar.list_is_permutation());
}

// Mode 2: every nonbasic variable linked once, in index order, in its wide bucket; a
// logical at its upper bound is placed as unattractive but still counted. Examined
// entries are unlinked and counted in ScanCount; beyond 3 (n + m) no scan is made.
TEST(Ppart, LinkedBucketsAndTheScanLimit) {
  Area<double> ar(bounded_lp(91, 8, 30, 0.3));
  ar.install_basis(5, 6);
  ar.pp->PartialMode = 2;
  ar.pp->ScaledCols = ar.n;
  ppart_update_duals<double>(*ar.w, nullptr);
  std::vector<double> y = ar.reference_multipliers();
  // A nonbasic logical with y_i < 0 put at a finite upper bound: -d = y_i < 0.
  int lg = -1;
  for (int i = 0; i < ar.m && lg < 0; ++i)
    if (ar.w->VarStatus[ar.n + i] == -1 && y[i] < -1e-3) lg = ar.n + i;
  ASSERT_GE(lg, 0);
  ar.w->Upper[lg] = 5;
  ar.w->VarStatus[lg] = -2;
  const int found = ppart_price_candidates<double>(*ar.w, nullptr);
  int count = 0;
  for (int j = 0; j < ar.n + ar.m; ++j) count += ar.attractive(y, j);
  EXPECT_TRUE(ar.attractive(y, lg));
  EXPECT_EQ(found, count);
  EXPECT_EQ(ar.pp->ScanCount, 0);
  std::vector<int> where(ar.n + ar.m, -1);
  int linked = 0;
  for (int b = 0; b <= 100; ++b) {
    int prev = -1;
    for (int j = ar.pp->BucketHead[b]; j >= 0; j = ar.pp->CandidateList[j]) {
      ASSERT_EQ(where[j], -1) << "linked twice: " << j;
      where[j] = b;
      EXPECT_GT(j, prev);
      prev = j;
      ++linked;
    }
    EXPECT_EQ(ar.pp->BucketTail[b], prev);
  }
  for (int j = 0; j < ar.n + ar.m; ++j) {
    const int s = ar.w->VarStatus[j];
    if (s >= 0) {
      EXPECT_EQ(where[j], -1);
      continue;
    }
    int want = 0;
    if (s == -3) want = 100;
    if (s == -1 || s == -2) {
      const double o = ar.adjusted(y, j);
      want = ppart_bucket_wide(j, ar.n, ar.w->ColLen, std::fabs(o), j == lg ? std::fabs(o) : o);
    }
    EXPECT_EQ(where[j], want) << "variable " << j;
  }
  EXPECT_LE(where[lg], 50);

  const int nm = ar.n + ar.m;
  ar.pp->ScanCount = 3 * nm + 1;
  double d = 0;
  ppart_price_segment<double>(*ar.w, &d, nullptr);
  EXPECT_EQ(ar.w->EnterVar, -1);
  EXPECT_EQ(ar.pp->ScanCount, 3 * nm + 1);
  ar.pp->ScanCount = 3 * nm;
  ppart_price_segment<double>(*ar.w, &d, nullptr);
  EXPECT_GE(ar.w->EnterVar, 0);
  const int examined = ar.pp->ScanCount - 3 * nm;
  EXPECT_GT(examined, ar.pp->ListLen);
  int left = 0;
  std::vector<char> listed(nm, 0);
  for (int b = 0; b <= 100; ++b)
    for (int j = ar.pp->BucketHead[b]; j >= 0; j = ar.pp->CandidateList[j]) ++left, listed[j] = 1;
  EXPECT_EQ(left, linked - examined);
  // Unlinked entries keep no link.
  for (int j = 0; j < nm; ++j) {
    if (!listed[j]) {
      EXPECT_EQ(ar.pp->CandidateList[j], -1) << j;
    }
  }
}

// Equal scores: the entry met first wins, which is the higher index in the list
// (reverse scan order within a bucket) and the lower one in a bucket's linked list.
TEST(Ppart, TiesGoToTheEntryMetFirst) {
  dualtest::LpData d;
  d.add_row('<', 4);
  d.add_row('<', 6);
  d.add_col(-1, 0, kInf, {{0, 1}, {1, 2}});
  d.add_col(-3, 0, kInf, {{0, 2}, {1, 1}});  // the twin of column 2
  d.add_col(-3, 0, kInf, {{0, 2}, {1, 1}});
  d.add_col(2, 0, kInf, {{0, 1}});
  for (int mode : {1, 2}) {
    Area<double> ar(d);
    ar.install_basis(0, 1);
    ar.pp->PartialMode = mode;
    ar.pp->ListLen = 10;
    ppart_price_candidates<double>(*ar.w, nullptr);
    double dq = 0;
    ppart_price_segment<double>(*ar.w, &dq, nullptr);
    EXPECT_EQ(ar.w->EnterVar, mode == 1 ? 2 : 1) << "mode " << mode;
    EXPECT_EQ(dq, -3.0);
  }
}

// The multipliers' residual over the basic entries a pass prices: a shift of y_i by
// delta shows as |delta a_ij| on each basic column j.
TEST(Ppart, ResidualOfTheMultipliers) {
  Area<double> ar(bounded_lp(101, 7, 25, 0.35));
  ar.install_basis(5, 3);
  ppart_price_candidates<double>(*ar.w, nullptr);
  ar.pp->ListLen = ar.n + ar.m;
  const int row = 2;
  const double delta = 1e-3;
  ar.pp->Multipliers[row] += delta;
  double want = 0;
  for (int p = 0; p < ar.m; ++p) want = std::max(want, std::fabs(delta * ar.a(row, ar.f_header(p))));
  ASSERT_GT(want, 0);
  ar.pp->ScanPos = 0;
  double d = 0;
  ppart_price_segment<double>(*ar.w, &d, nullptr);
  EXPECT_EQ(ar.pp->ScanPos, ar.n + ar.m);  // the whole list, basic entries included
  EXPECT_NEAR(ar.w->DualResidual, want, 1e-12);
}

struct BucketCase {
  double x;
  int narrowNeg, narrowPos, wideNeg, widePos;
};
class PpartBuckets : public ::testing::TestWithParam<BucketCase> {};

// Exponents clipped to [-25, 25] (narrow) and [-15, 34] (wide) at the stated limits.
TEST_P(PpartBuckets, ExponentClasses) {
  const BucketCase c = GetParam();
  const int len[] = {0};
  EXPECT_EQ(ppart_bucket_narrow(5, 0, len, c.x, -c.x - 1e-300), c.narrowNeg) << c.x;
  EXPECT_EQ(ppart_bucket_narrow(5, 0, len, c.x, c.x), c.narrowPos) << c.x;
  EXPECT_EQ(ppart_bucket_wide(5, 0, len, c.x, -c.x - 1e-300), c.wideNeg) << c.x;
  EXPECT_EQ(ppart_bucket_wide(5, 0, len, c.x, c.x), c.widePos) << c.x;
}
INSTANTIATE_TEST_SUITE_P(Limits, PpartBuckets,
                         ::testing::Values(BucketCase{0.0, 50, 50, 50, 50},  // nothing: the lowest class
                                           BucketCase{std::ldexp(1.0, -26), 50, 50, 50, 50},  // e = -25
                                           BucketCase{2.980232238769532e-8, 51, 49, 50,
                                                      50},  // the narrow limit: e = -24
                                           BucketCase{std::ldexp(1.0, -15), 61, 39, 50, 50},  // below the wide limit
                                           BucketCase{3.051758e-05, 61, 39, 51, 49},          // the wide limit: e = -14
                                           BucketCase{0.75, 75, 25, 65, 35},                  // e = 0
                                           BucketCase{1.0, 76, 24, 66, 34},                   // e = 1
                                           BucketCase{std::ldexp(1.0, 24), 100, 0, 90, 10},   // e = 25
                                           BucketCase{33554432.0, 100, 0, 91, 9},             // 2^25: clipped narrow
                                           BucketCase{std::ldexp(1.0, 33), 100, 0, 99, 1},    // e = 34
                                           BucketCase{17179500000.0, 100, 0, 99, 1},          // the wide limit
                                           BucketCase{1e300, 100, 0, 99, 1}));

// The first ScaledCols structurals are classed by |d| / (length + 0.01).
TEST(Ppart, BucketsOfScaledColumns) {
  const int len[] = {3, 3};
  EXPECT_EQ(ppart_bucket_narrow(0, 1, len, 3.01 * 0.75, -1), 75);
  EXPECT_EQ(ppart_bucket_narrow(1, 1, len, 3.01 * 0.75, -1), 77);  // unscaled: 2.2575
  EXPECT_EQ(ppart_bucket_wide(0, 1, len, 3.01 * 0.75, 1), 35);
  EXPECT_EQ(ppart_bucket_wide(1, 1, len, 3.01 * 0.75, 1), 33);
}

}  // namespace
