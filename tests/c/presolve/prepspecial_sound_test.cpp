// Soundness of the main presolve on seeded random MIPs built around precedence rows,
// binary implication rows, SOS sets and semi-integer columns: the presolved optimum plus
// its constant equals the original's by enumeration and its best point postsolves to a
// feasible point with that objective. Each setting switches one of those passes off.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "mip_enum.h"
#include "model/model.h"
#include "presolve/lppost.h"
#include "presolve/mipprep.h"
#include "presolve/preplog.h"
#include "quorix_c.h"

namespace {

using mipenum::enumerate;
using mipenum::feasible;
using mipenum::objective;
using mipenum::plain;
using mipenum::Plain;

// Plain data for one model: c, lb, ub and types run parallel per column; rows, sense and rhs per
// row; sostype and sos per set. Rows are sparse lists of column and coefficient.
struct Mip {
  std::vector<double> c, lb, ub;
  std::string types;
  std::vector<std::vector<std::pair<int, double>>> rows;
  std::string sense;
  std::vector<double> rhs;
  std::vector<int> sostype;
  std::vector<std::vector<int>> sos;
};

// n binaries, then integers a in [0, R] tied to binaries by implication rows, then one
// semi-integer column; precedence rows among the binaries (with a cycle now and then),
// one SOS set and a knapsack row over everything.
Mip random_special_mip(std::mt19937& rng) {
  // Both ends are inclusive. All draws share one generator, so adding, dropping or reordering a
  // draw changes every later model of the seed.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Mip m;
  const int nb = pick(3, 5), na = pick(1, 3);
  for (int j = 0; j < nb; ++j) m.c.push_back(pick(-3, 3)), m.lb.push_back(0), m.ub.push_back(1), m.types += 'B';
  for (int j = 0; j < na; ++j)
    m.c.push_back(pick(-2, 2)), m.lb.push_back(0), m.ub.push_back(pick(1, 3)), m.types += 'I';
  // A semi-integer column takes 0 or an integer between its bounds: with [2, 3] the values are 0,
  // 2 and 3. The draws keep the lower bound at most equal to the upper one.
  m.c.push_back(pick(-2, 1)), m.lb.push_back(pick(1, 2)), m.ub.push_back(pick(2, 3)), m.types += 'N';
  const int n = nb + na + 1;
  // Appends to the three row vectors together, which keeps them the same length.
  auto add = [&](std::vector<std::pair<int, double>> r, char s, double rhs) {
    m.rows.push_back(std::move(r));
    m.sense += s;
    m.rhs.push_back(rhs);
  };
  // The row a - b <= 0 means that a = 1 forces b = 1. Draws with a equal to b are skipped, so
  // there may be fewer rows than k, or none; the pairs (a, b) and (b, a) together form a cycle
  // that makes both binaries equal.
  for (int k = pick(1, nb + 1); k > 0; --k) {
    const int a = pick(0, nb - 1), b = pick(0, nb - 1);
    if (a != b) add({{a, 1}, {b, -1}}, '<', 0);
  }
  for (int j = nb; j < nb + na; ++j) {
    // Using the column's upper bound as coefficient makes each row below bind at one value of b
    // and go slack at the other. With r = 3 the default case reads a >= 3 - 3 b: a is 3 at b = 0
    // and free at b = 1.
    const double r = m.ub[j];
    // Two rows may fall on the same binary and contradict each other at one of its values, which
    // then rules that value out.
    for (int t = pick(1, 2); t > 0; --t) {
      const int b = pick(0, nb - 1);
      switch (pick(0, 3)) {
        case 0:
          add({{j, 1}, {b, -r}}, '<', 0);
          break;  // b = 0 puts a at 0
        case 1:
          add({{j, 1}, {b, r}}, '<', r);
          break;  // b = 1 puts a at 0
        case 2:
          add({{j, -1}, {b, r}}, '<', 0);
          break;  // b = 1 puts a at r
        default:
          add({{j, -1}, {b, -r}}, '<', -r);
          break;  // b = 0 puts a at r
      }
    }
  }
  std::vector<std::pair<int, double>> knap;
  double cap = 0;
  // Each column joins with probability one half. The capacity counts coefficients without upper
  // bounds, so coefficients 2, 3 and 1 give floor(3.6) = 3.
  for (int j = 0; j < n; ++j)
    if (pick(0, 1)) knap.push_back({j, pick(1, 3)}), cap += knap.back().second;
  if (!knap.empty()) add(knap, '<', std::floor(cap * 0.6));
  // Three models in four try for a set. Its members may mix binaries, integers and the
  // semi-integer column.
  if (pick(0, 3) > 0) {
    std::vector<int> set;
    for (int j = 0; j < n; ++j)
      if (pick(0, 2) > 0) set.push_back(j);
    // A set of one member would restrict nothing, so it is dropped, and no type is drawn for it.
    if (set.size() >= 2) m.sostype.push_back(pick(1, 2)), m.sos.push_back(set);
  }
  return m;
}

// Passes columns, rows and sets in that order and finishes with the update; the first nonzero code
// ends the build and is returned.
int build(QRXenv* env, const Mip& m, QRXmodel** model) {
  const int n = static_cast<int>(m.c.size());
  if (int rc = QRXnewmodel(env, model, "special", n, const_cast<double*>(m.c.data()), const_cast<double*>(m.lb.data()),
                           const_cast<double*>(m.ub.data()), const_cast<char*>(m.types.data()), nullptr);
      rc != 0)
    return rc;
  for (std::size_t i = 0; i < m.rows.size(); ++i) {
    std::vector<int> ind;
    std::vector<double> val;
    for (auto [j, v] : m.rows[i]) ind.push_back(j), val.push_back(v);
    if (int rc =
            QRXaddconstr(*model, static_cast<int>(ind.size()), ind.data(), val.data(), m.sense[i], m.rhs[i], nullptr);
        rc != 0)
      return rc;
  }
  for (std::size_t s = 0; s < m.sos.size(); ++s) {
    int type = m.sostype[s], beg = 0;
    std::vector<int> ind = m.sos[s];
    std::vector<double> wt;
    // Increasing weights make the column order the set order, which defines the neighbours of an
    // SOS2 set.
    for (std::size_t k = 0; k < ind.size(); ++k) wt.push_back(static_cast<double>(k + 1));
    if (int rc = QRXaddsos(*model, 1, static_cast<int>(ind.size()), &type, &beg, ind.data(), wt.data()); rc != 0)
      return rc;
  }
  return QRXupdatemodel(*model);
}

// A null param leaves the integer parameters at their defaults; value is then unused.
struct Setting {
  const char* name;
  const char* param;
  int value;
  bool sets_kept = false;  // PreSOS1BigM and PreSOS2BigM 0: no SOS rewriting
};

class SpecialSound : public ::testing::TestWithParam<Setting> {};

// Integers x in [0, R] each tied to binaries by two to four variable-bound rows (x >= t b,
// x >= t (1 - b), x <= R - t b, x <= R - t (1 - b)), a clique over the binaries now and
// then (plain or on the complements), and a knapsack row.
Mip random_vb_mip(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Mip m;
  const int nb = pick(2, 4), nx = pick(1, 2);
  for (int j = 0; j < nb; ++j) m.c.push_back(pick(-3, 3)), m.lb.push_back(0), m.ub.push_back(1), m.types += 'B';
  for (int j = 0; j < nx; ++j)
    m.c.push_back(pick(-2, 2)), m.lb.push_back(0), m.ub.push_back(pick(3, 5)), m.types += 'I';
  auto add = [&](std::vector<std::pair<int, double>> r, char s, double rhs) {
    m.rows.push_back(std::move(r));
    m.sense += s;
    m.rhs.push_back(rhs);
  };
  for (int x = nb; x < nb + nx; ++x) {
    const double r = m.ub[x];
    for (int k = pick(2, 4); k > 0; --k) {
      const int b = pick(0, nb - 1);
      // With t between 1 and r, the bounds implied by the rows below stay inside [0, r].
      const double t = pick(1, static_cast<int>(r));
      // For r = 5 and t = 2 the four cases read x >= 2 b, x >= 2 - 2 b, x <= 5 - 2 b and x <= 3 +
      // 2 b. Each has x on one side and a single binary on the other, so rows on one column can be
      // combined.
      switch (pick(0, 3)) {
        case 0:
          add({{x, -1}, {b, t}}, '<', 0);
          break;
        case 1:
          add({{x, -1}, {b, -t}}, '<', -t);
          break;
        case 2:
          add({{x, 1}, {b, t}}, '<', r);
          break;
        default:
          add({{x, 1}, {b, -t}}, '<', r - t);
          break;
      }
    }
  }
  if (pick(0, 2) > 0) {
    const double s = pick(0, 1) ? 1 : -1;
    std::vector<std::pair<int, double>> clique;
    for (int b = 0; b < nb; ++b) clique.push_back({b, s});
    // With s = 1 at most one binary is 1. With s = -1 the row says the sum is at least nb - 1, so
    // at most one is 0: for nb = 3 the sum must reach 2.
    add(clique, '<', s > 0 ? 1 : 1 - nb);
  }
  std::vector<std::pair<int, double>> knap;
  double cap = 0;
  for (int j = 0; j < nb + nx; ++j)
    if (pick(0, 1)) knap.push_back({j, pick(1, 3)}), cap += knap.back().second * m.ub[j];
  if (!knap.empty()) add(knap, '<', std::floor(cap * 0.6));
  return m;
}

using Generator = Mip (*)(std::mt19937&);
// A generator with its own seed, so the models of one family do not depend on how many the other
// draws.
struct Family {
  const char* name;
  Generator make;
  unsigned seed;
};

// The seeds restart for each Setting, so all settings face the same models and a failure under one
// of them points to the switched pass.
TEST_P(SpecialSound, SixtySeededMips) {
  for (const Family& fam :
       {Family{"special", random_special_mip, 108}, Family{"variable-bound", random_vb_mip, 1083}}) {
    std::mt19937 rng(fam.seed);
    QRXenv* env = nullptr;
    ASSERT_EQ(QRXemptyenv(&env), 0);
    QRXsetintparam(env, "LogToConsole", 0);
    ASSERT_EQ(QRXstartenv(env), 0);
    for (int k = 0; k < 60; ++k) {
      const Mip m = fam.make(rng);
      const std::string label = std::string(fam.name) + " model " + std::to_string(k);
      QRXmodel* model = nullptr;
      ASSERT_EQ(build(env, m, &model), 0) << label;
      if (GetParam().param) {
        ASSERT_EQ(QRXsetintparam(QRXgetenv(model), GetParam().param, GetParam().value), 0);
      }
      if (GetParam().sets_kept) {
        ASSERT_EQ(QRXsetdblparam(QRXgetenv(model), "PreSOS1BigM", 0), 0);
        ASSERT_EQ(QRXsetdblparam(QRXgetenv(model), "PreSOS2BigM", 0), 0);
      }
      // The original is copied out before presolve runs, so the reference cannot pick up changes
      // made to the model.
      const Plain orig = plain(model);
      std::vector<double> xo, xp;
      double oo = 0, op = 0;
      const bool feasible_orig = enumerate(orig, &xo, &oo);
      int status = -1;
      ASSERT_EQ(mipprep_presolve(model, 1, nullptr, nullptr, &status), 0) << label;
      // For an infeasible original, presolve may either decide the model itself or hand on a
      // presolved model, which must then have no point either. There is nothing to postsolve.
      if (!feasible_orig) {
        if (status == 0 && model->Presolved) {
          EXPECT_FALSE(enumerate(plain(model->Presolved), &xp, &op)) << label << ": made feasible";
        }
        QRXfreemodel(model);
        continue;
      }
      ASSERT_EQ(status, 0) << label << ": a feasible model was decided by presolve";
      if (model->Presolved) {
        ASSERT_TRUE(enumerate(plain(model->Presolved), &xp, &op)) << label << ": presolved model infeasible";
      } else {
        // Without a presolved model no columns remain: the optimum is the constant alone, and xp
        // stays empty for the postsolve below.
        op = preplog_model_presolve(model)->obj_constant;
      }
      std::vector<double> x(static_cast<std::size_t>(orig.n), 0.0);
      ASSERT_EQ(lppost_uncrush_primal(model->Env, preplog_model_presolve(model), xp.data(), x.data(), orig.n), 0);
      // The three checks catch different errors: a wrong presolved optimum or constant, a
      // postsolved point that breaks the original, and a feasible point with the wrong value.
      EXPECT_NEAR(op, oo, 1e-9 * (1 + std::fabs(oo))) << label;
      EXPECT_TRUE(feasible(orig, x)) << label << ": postsolved point infeasible";
      EXPECT_NEAR(objective(orig, x), oo, 1e-9 * (1 + std::fabs(oo))) << label;
      QRXfreemodel(model);
      // One failing model is enough. The break comes after the model is freed and leaves this
      // family's loop, so the environment is still released.
      if (HasFailure()) break;
    }
    QRXfreeenv(env);
  }
}

// The label becomes part of the test name, so it must be unique and made of characters GoogleTest
// accepts there.
INSTANTIATE_TEST_SUITE_P(Settings, SpecialSound,
                         ::testing::Values(Setting{"Defaults", nullptr, 0},
                                           Setting{"NoTransRed", "QUOR_PAR_PRETRANSRED", 0},
                                           Setting{"NoMergeVubs", "QUOR_PAR_PREMERGEVUBS", 0},
                                           Setting{"NoDualReductions", "DualReductions", 0},
                                           Setting{"NoVubLift", "QUOR_PAR_PREVUBLIFT", 0},
                                           Setting{"NoDualRedundant", "QUOR_PAR_PREDUALREDUNDANT", 0},
                                           Setting{"SosSetsKept", nullptr, 0, true}),
                         [](const auto& i) { return std::string(i.param.name); });

// Through the solve: two members of an SOS1 set with lower bounds 1 leave no point.
TEST(SpecialSolve, Sos1WithTwoMembersAwayFromZeroIsInfeasible) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  QRXsetintparam(env, "LogToConsole", 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  Mip m;
  m.c = {1, 1, 1};
  // The first two columns are at least 1, so both are nonzero. Bounds and row alone would allow
  // the point (1, 1, 0) with 2 <= 10; the set is what leaves no point.
  m.lb = {1, 1, 0};
  m.ub = {4, 4, 4};
  m.types = "IIC";
  m.rows = {{{0, 1}, {1, 1}, {2, 1}}};
  m.sense = "<";
  m.rhs = {10};
  m.sostype = {1};
  m.sos = {{0, 1, 2}};
  QRXmodel* model = nullptr;
  ASSERT_EQ(build(env, m, &model), 0);
  ASSERT_EQ(QRXoptimize(model), 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model, "Status", &status), 0);
  EXPECT_EQ(status, QRX_INFEASIBLE);
  QRXfreemodel(model);
  QRXfreeenv(env);
}

// Through the solve: the optimum of seeded special MIPs equals the enumerated one.
TEST(SpecialSolve, SeededMipsReachTheEnumeratedOptimum) {
  std::mt19937 rng(1081);
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  QRXsetintparam(env, "LogToConsole", 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  for (int k = 0; k < 20; ++k) {
    const Mip m = random_special_mip(rng);
    QRXmodel* model = nullptr;
    ASSERT_EQ(build(env, m, &model), 0);
    std::vector<double> xo;
    double oo = 0;
    // Enumeration decides which branch below applies before the solver has run.
    const bool feasible_orig = enumerate(plain(model), &xo, &oo);
    ASSERT_EQ(QRXoptimize(model), 0) << k;
    int status = 0;
    ASSERT_EQ(QRXgetintattr(model, "Status", &status), 0);
    if (!feasible_orig) {
      // Every column has finite bounds, so the model cannot be unbounded and the combined status
      // can only mean infeasible here.
      EXPECT_TRUE(status == QRX_INFEASIBLE || status == QRX_INF_OR_UNBD) << "model " << k << ": status " << status;
    } else {
      ASSERT_EQ(status, QRX_OPTIMAL) << "model " << k;
      double obj = 0;
      ASSERT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
      // The tolerance is wider than the 1e-9 of the presolve test because the solver's own
      // tolerances enter the objective.
      EXPECT_NEAR(obj, oo, 1e-6 * (1 + std::fabs(oo))) << "model " << k;
    }
    QRXfreemodel(model);
  }
  QRXfreeenv(env);
}

}  // namespace
