// Basis changes through the factor update: long seeded sequences of Forrest-Tomlin
// updates checked against a fresh factorization of the same basis, the refactorization
// triggers and limits, pivot trouble, factor-space growth, and singular-basis repair.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lu_support.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "simplex/fbtran.h"
#include "simplex/lpini.h"
#include "simplex/updbas.h"
#include "solve_support.h"

using lutest::Basis;
using lutest::Fixture;
using solvetest::Vec;

namespace {

// m rows, n random sparse columns (1..4 entries), all-slack header.
Basis random_matrix(int m, int n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Basis b;
  b.m = m;
  for (int j = 0; j < n; ++j) {
    std::set<int> rows;
    const int k = 1 + static_cast<int>(g() % 4);
    while (static_cast<int>(rows.size()) < k) rows.insert(static_cast<int>(g() % static_cast<unsigned>(m)));
    std::vector<std::pair<int, double>> col;
    for (int r : rows) col.push_back({r, u(g) + (u(g) > 0 ? 0.5 : -0.5)});
    b.add_column(col);
  }
  for (int p = 0; p < m; ++p) b.head.push_back(n + p);
  return b;
}

template <class Real>
double tol() {
  return std::is_same_v<Real, double> ? 1e-8 : 1e-22;
}

// Solves through the updated factor and through a fresh factor of the same basis; the
// results are compared by variable (FTRAN) and by row (BTRAN).
template <class Real>
void compare_with_fresh(Fixture<Real>& fx, const Basis& b, std::mt19937& g) {
  const int m = b.m;
  BasisFactor<Real>& f = fx.f();
  Fixture<Real> fresh(b);
  fresh.w->ZeroTol = fx.w->ZeroTol;
  ASSERT_EQ(lufac_alloc<Real>(*fresh.w), 0);
  std::vector<int> head(f.Header, f.Header + m);
  fresh.set_header(head);
  ASSERT_EQ(solvetest::refactor(fresh), 0);
  BasisFactor<Real>& h = fresh.f();
  std::vector<int> posOfVar(b.n + m, -1);
  for (int p = 0; p < m; ++p) posOfVar[h.Header[p]] = p;
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int k : {1, 4, m / 5, -1}) {
    std::vector<std::pair<int, Real>> e;
    std::set<int> rows;
    if (k > 0)
      while (static_cast<int>(rows.size()) < k) rows.insert(static_cast<int>(g() % static_cast<unsigned>(m)));
    else
      for (int i = 0; i < m; ++i) rows.insert(i);
    for (int r : rows) e.push_back({r, Real(u(g))});
    // FTRAN of a right-hand side by row.
    Vec<Real> a1(m), x1(m), a2(m), x2(m);
    a1.set_sparse(e);
    a2.set_sparse(e);
    fbtran_ftran(f, a1.v, x1.v, 0, nullptr);
    fbtran_ftran(h, a2.v, x2.v, 0, nullptr);
    const std::vector<Real> d1 = solvetest::to_dense(x1.v, m), d2 = solvetest::to_dense(x2.v, m);
    std::vector<Real> byVar(m);
    for (int p = 0; p < m; ++p) byVar[p] = d2[posOfVar[f.Header[p]]];
    EXPECT_LE(solvetest::max_rel_diff(d1, byVar), tol<Real>());
    // BTRAN of a cost vector given by variable.
    std::vector<std::pair<int, Real>> c1, c2;
    for (auto [r, v] : e) {
      c1.push_back({r, v});
      c2.push_back({posOfVar[f.Header[r]], v});
    }
    a1.set_sparse(c1);
    a2.set_sparse(c2);
    fbtran_btran(f, a1.v, x1.v, nullptr);
    fbtran_btran(h, a2.v, x2.v, nullptr);
    EXPECT_LE(solvetest::max_rel_diff(solvetest::to_dense(x1.v, m), solvetest::to_dense(x2.v, m)), tol<Real>());
  }
  EXPECT_TRUE(solvetest::scratch_clean(f));
}

template <class Real>
class UpdateSequences : public ::testing::Test {};
using RealTypes = ::testing::Types<double, Quad>;
TYPED_TEST_SUITE(UpdateSequences, RealTypes);

// Entering columns are chosen at random, the leaving position among the well-sized
// entries of the transformed column; half of the changes save the row spike through
// the BTRAN of the leaving row first, as the dual simplex does.
TYPED_TEST(UpdateSequences, MatchAFreshFactorization) {
  using Real = TypeParam;
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const int m = 120;
    const Basis b = random_matrix(m, 3 * m, seed);
    Fixture<Real> fx(b);
    fx.w->ZeroTol = std::is_same_v<Real, double> ? 1e-13 : 1e-30;
    fx.w->LuInterval = seed == 1 ? 100 : 40;
    fx.w->RowsPow = static_cast<int>(std::pow(m, 0.45));
    ASSERT_EQ(lufac_alloc<Real>(*fx.w), 0);
    fx.set_header(b.head);
    double work = 0;
    ASSERT_EQ(solvetest::refactor(fx, &work), 0);
    BasisFactor<Real>& f = fx.f();
    std::mt19937 g(seed * 7919);
    Vec<Real> a(m), x(m), r(m), y(m);
    int changes = 0, withRecords = 0, refactors = 0, savedSpikes = 0;
    for (int tries = 0; changes < 400 && tries < 4000; ++tries) {
      const int q = static_cast<int>(g() % static_cast<unsigned>(b.n + m));
      bool basic = false;
      for (int p = 0; p < m; ++p) basic = basic || f.Header[p] == q;
      if (basic) continue;
      // A decreasing entering variable solves -a with sign -1: the spike is +a either way.
      const int sign = (g() & 1) ? 1 : -1;
      std::vector<std::pair<int, Real>> col;
      for (auto [row, v] : b.column(q)) col.push_back({row, Real(sign * v)});
      a.set_sparse(col);
      fbtran_ftran(f, a.v, x.v, sign, &work);
      const std::vector<Real> alpha = solvetest::to_dense(x.v, m);
      Real top = 0;
      for (Real v : alpha) top = std::max(top, lutest::rabs(v));
      std::vector<int> good;
      for (int p = 0; p < m; ++p)
        if (lutest::rabs(alpha[p]) > Real(0.1) * top) good.push_back(p);
      if (good.empty()) continue;
      const int p = good[g() % good.size()];
      if (g() & 1) {
        r.set_sparse({{p, Real(2)}});
        fbtran_btran_to_factor(f, r.v, y.v, &work);
        savedSpikes += f.RowSpikePos == p;
      }
      f.Header[p] = q;
      fx.w->LeaveRow = p;
      const int before = f.UpdateCount;
      int rc;
      do {
        const bool refactoring = fx.w->FactorWord != 0;
        rc = updbas_update_factor<Real>(*fx.w, &work);
        if (refactoring) {
          ++refactors;
          fx.w->FactorWord = 0;
        }
      } while (rc == 1);
      ASSERT_EQ(rc, 0);
      withRecords += f.UpdateCount > before;
      ++changes;
      std::string why;
      ASSERT_TRUE(solvetest::structure_ok(f, &why)) << why << " after change " << changes;
      if (changes % 7 == 0) compare_with_fresh(fx, b, g);
      if (::testing::Test::HasFailure()) return;
      updbas_refactor_due(f.UpdatesSinceFactor, f.UpdateLimit, f.LNnz, f.UNnz, m, f.SpikeNnzSum, f.UpdateNnz,
                          fx.w->RowsPow, *fx.w, &work);
      if (fx.w->FactorWord != 0) {
        fx.w->LeaveRow = -1;
        ASSERT_EQ(updbas_update_factor<Real>(*fx.w, &work), 0);
        ++refactors;
        fx.w->FactorWord = 0;
        ASSERT_TRUE(solvetest::structure_ok(f, &why)) << why;
      }
    }
    EXPECT_EQ(changes, 400);
    EXPECT_GT(withRecords, 20);  // row etas were written
    EXPECT_GT(refactors, 2);     // and the limit or the fill triggered refactorizations
    EXPECT_GT(savedSpikes, 20);
    EXPECT_GT(work, 0.0);
  }
}

TEST(Updbas, RefactorDueRules) {
  SimplexWork w{};
  w.Nonzeros = 1000;
  struct Case {
    const char* name;
    int k, limit;
    std::int64_t lnnz, unnz;
    int spikes, updNnz, minUpd;
    double factorWork, mark, work;
    int want;  // FactorWord afterwards (-1: untouched)
  };
  const Case cases[] = {
      {"below_limit_little_fill", 99, 100, 500, 500, 100, 100, 10, 0, 0, 0, -1},
      {"at_limit_whatever_the_fill", 100, 100, 500, 500, 0, 0, 10, 0, 0, 0, 2},
      {"fill_beyond_refactor_cost", 20, 100, 110, 110, 200000, 0, 10, 0, 0, 0, 10},
      {"fill_but_too_few_updates", 5, 100, 110, 110, 200000, 0, 10, 0, 0, 0, -1},
      {"work_on_a_tenth_update", 19, 100, 500, 500, 1, 1, 10, 10, 0, 20.0 * 10 + 100.0 * 1000 + 1, 10},
      {"work_between_tenths", 18, 100, 500, 500, 1, 1, 10, 10, 0, 1e9, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.FactorWord = -1;
    w.FactorWork = c.factorWork;
    w.FactorWorkMark = c.mark;
    double work = c.work;
    updbas_refactor_due(c.k, c.limit, c.lnnz, c.unnz, 100, c.spikes, c.updNnz, c.minUpd, w, &work);
    EXPECT_EQ(w.FactorWord, c.want);
  }
}

TEST(Updbas, LowerUpdateLimit) {
  struct Case {
    int rows, limit, want;
  };
  const Case cases[] = {{400, 40, 40}, {400, 50, 50}, {400, 200, 50}, {10000, 1000, 100}, {10000, 60, 54}};
  for (const Case& c : cases) {
    SimplexWork w{};
    w.Rows = c.rows;
    w.LuInterval = c.limit;
    updbas_lower_update_limit(w);
    EXPECT_EQ(w.LuInterval, c.want) << c.rows << " " << c.limit;
  }
}

// A slack basis: every step is a triangle step, so an entering column never reaches a
// later step: no row eta, and the leaving position joins the nucleus.
TEST(Updbas, UpdateWithoutRowEta) {
  Basis b = random_matrix(10, 4, 5);
  Fixture<double> fx(b);
  ASSERT_EQ(solvetest::refactor(fx), 0);
  BasisFactor<double>& f = fx.f();
  Vec<double> a(10), x(10);
  std::vector<std::pair<int, double>> col;
  for (auto [r, v] : b.column(0)) col.push_back({r, v});
  a.set_sparse(col);
  fbtran_ftran(f, a.v, x.v, 1, nullptr);
  const int p = f.PosOfRow[col[0].first];
  f.Header[p] = 0;
  fx.w->LeaveRow = p;
  ASSERT_EQ(updbas_update_factor<double>(*fx.w, nullptr), 0);
  EXPECT_EQ(f.UpdateCount, 0);
  EXPECT_EQ(f.UpdatesSinceFactor, 1);
  EXPECT_EQ(f.SingletonSteps, 9);
  EXPECT_EQ(f.PosKind[p], -2);
  std::string why;
  EXPECT_TRUE(solvetest::structure_ok(f, &why)) << why;
  std::mt19937 g(3);
  compare_with_fresh(fx, b, g);
}

TEST(Updbas, VanishingPivotAsksForRefactorization) {
  Basis b;
  b.m = 3;
  b.add_column({{0, 1.0}, {1, 1.0}});
  for (int p = 0; p < 3; ++p) b.head.push_back(b.n + p);
  Fixture<double> fx(b);
  ASSERT_EQ(solvetest::refactor(fx), 0);
  BasisFactor<double>& f = fx.f();
  Vec<double> a(3), x(3);
  a.set_sparse({{0, 1.0}, {1, 1.0}});
  fbtran_ftran(f, a.v, x.v, 1, nullptr);
  const int p = f.PosOfRow[2];  // the column has nothing in row 2
  f.Header[p] = 0;
  fx.w->LeaveRow = p;
  EXPECT_EQ(updbas_update_factor<double>(*fx.w, nullptr), 1);
  EXPECT_EQ(fx.w->FactorWord, 6);
  EXPECT_EQ(fx.w->TroubleCount, 10);  // right after a factorization
}

TEST(Updbas, FullFactorSpaceGrowsAndRefactors) {
  const Basis b = random_matrix(60, 120, 9);
  Fixture<double> fx(b);
  ASSERT_EQ(solvetest::refactor(fx), 0);
  BasisFactor<double>& f = fx.f();
  Vec<double> a(60), x(60);
  int q = 0;
  while (b.len[q] < 2) ++q;  // a column that puts entries into other rows
  std::vector<std::pair<int, double>> col;
  for (auto [r, v] : b.column(q)) col.push_back({r, v});
  a.set_sparse(col);
  fbtran_ftran(f, a.v, x.v, 1, nullptr);
  const int p = f.PosOfRow[col[0].first];
  f.Header[p] = q;
  fx.w->LeaveRow = p;
  f.SpaceUsed = f.SpaceSize;  // nothing left for the new column
  const std::int64_t size = f.SpaceSize;
  EXPECT_EQ(updbas_update_factor<double>(*fx.w, nullptr), 1);
  EXPECT_EQ(fx.w->FactorWord, 11);
  EXPECT_EQ(f.SpaceGrowths, 1);
  EXPECT_GT(f.SpaceSize, size);
  EXPECT_EQ(updbas_update_factor<double>(*fx.w, nullptr), 0);
  fx.w->FactorWord = 0;
  std::mt19937 g(4);
  compare_with_fresh(fx, b, g);
}

// ---- singular-basis repair on a work area built from a model ------------------------

struct Env {
  QRXenv* env = nullptr;
  std::string log;
  Env() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    QRXsetintparam(env, "LogToConsole", 0);
    EXPECT_EQ(QRXstartenv(env), 0);
  }
  ~Env() { QRXfreeenv(env); }
};

int collect(char* msg, void* data) {
  *static_cast<std::string*>(data) += msg;
  return 0;
}

// Three rows; columns 0 and 1 are equal, column 2 is e_2.
struct Twins {
  QRXmodel* model = nullptr;
  std::string log;
  explicit Twins(QRXenv* env) {
    double obj[3] = {1, 1, 1}, rhs[3] = {1, 1, 1}, val[5] = {1, 2, 1, 2, 1}, lb[3] = {0, 0, 0}, ub[3] = {9, 9, 9};
    int beg[3] = {0, 2, 4}, len[3] = {2, 2, 1}, ind[5] = {0, 1, 0, 1, 2};
    char sense[3] = {'<', '<', '<'};
    EXPECT_EQ(QRXloadmodel(env, &model, "twins", 3, 3, 1, 0.0, obj, sense, rhs, beg, len, ind, val, lb, ub, nullptr,
                           nullptr, nullptr),
              0);
    QRXsetlogcallbackfuncenv(QRXgetenv(model), &collect, &log);
    EXPECT_EQ(lpini_build_work(model, 1, nullptr), 0);
  }
  ~Twins() {
    work_release(&model->Simplex);
    QRXfreemodel(model);
  }
  SimplexWork& w() { return *work_model_simplex(model); }
  // Makes columns 0, 1, 2 basic at positions 0, 1, 2.
  void install() {
    SimplexWork& s = w();
    for (int p = 0; p < 3; ++p) {
      s.Factor->Header[p] = p;
      s.VarStatus[p] = p;
      s.VarStatus[3 + p] = -1;
    }
    s.FactorWord = 1;
  }
};

TEST(Updbas, TwinColumnsAreRepairedBySlacks) {
  Env e;
  Twins t(e.env);
  SimplexWork& w = t.w();
  w.MarkowitzTol = 0.01;
  t.install();
  ASSERT_EQ(updbas_update_factor<double>(w, nullptr), 0);
  EXPECT_NE(t.log.find("Warning: 1 variables dropped from basis\n"), std::string::npos);
  const int* head = w.Factor->Header;
  int twinsBasic = 0, slacksBasic = 0;
  for (int p = 0; p < 3; ++p) {
    twinsBasic += head[p] < 2;
    slacksBasic += head[p] >= 3;
    EXPECT_EQ(w.VarStatus[head[p]], p);
  }
  EXPECT_EQ(twinsBasic, 1);
  EXPECT_EQ(slacksBasic, 1);
  EXPECT_EQ(w.TempFixCount, 1);  // the dependent column is fixed for now
  EXPECT_EQ(w.VarStatus[w.TempFixList[0]], -4);
  EXPECT_GE(w.MarkowitzTol, 0.5);
  EXPECT_EQ(w.RunState, 1);
  // The same event again tightens the threshold further.
  t.install();
  ASSERT_EQ(updbas_update_factor<double>(w, nullptr), 0);
  EXPECT_GE(w.MarkowitzTol, 0.9);
  EXPECT_EQ(w.RunState, 2);
}

TEST(Updbas, SingularWarmBasisBeforeAnyIteration) {
  Env e;
  Twins t(e.env);
  SimplexWork& w = t.w();
  w.WarmBasis = 1;
  t.install();
  EXPECT_EQ(updbas_update_factor<double>(w, nullptr), 100001);
  EXPECT_EQ(t.log.find("dropped"), std::string::npos);
}

}  // namespace

namespace {

// A basis that finds no acceptable pivot on unchanged input fails once it has been
// repeated, instead of retrying for ever.
TEST(Updbas, NoPivotTwiceIsNumericalTrouble) {
  const double inf = std::numeric_limits<double>::infinity();
  Basis b = lutest::dense_basis({{inf, inf, inf}, {inf, inf, inf}, {inf, inf, inf}});
  Fixture<double> fx(b);
  fx.w->FactorWord = 1;
  EXPECT_EQ(updbas_update_factor<double>(*fx.w, nullptr), 12);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fx.f().WorkMark[i], 0);
}

}  // namespace
