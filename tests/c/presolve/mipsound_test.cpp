// Soundness of the main presolve through the core library: on hand-made and seeded
// random small MIPs, the presolved model's enumerated optimum plus its constant equals
// the original's, and its best point postsolves to a feasible point with that
// objective; infeasible models are found infeasible or stay so. Each setting switches
// a group of passes off (or to its stronger variant), so every pass is checked alone.
// Then bad input through the main presolve, and the full road through QRXoptimize.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "log_lines.h"
#include "mip_enum.h"
#include "model/model.h"
#include "presolve/lppost.h"
#include "presolve/mipprep.h"
#include "presolve/preplog.h"
#include "quorix_c.h"
#include "runtime/querycb.h"

namespace {

using mipenum::enumerate;
using mipenum::feasible;
using mipenum::objective;
using mipenum::plain;
using mipenum::Plain;

struct Log {
  std::string text;
  static int fn(QRXmodel*, void* cbdata, int where, void* usr) {
    if (where == QRX_CB_MESSAGE) static_cast<Log*>(usr)->text += static_cast<CallbackState*>(cbdata)->msg;
    return 0;
  }
};

struct Mip {
  std::vector<double> c, lb, ub;
  std::string types;
  std::vector<std::vector<double>> rows;
  std::string sense;
  std::vector<double> rhs;
};

struct Owner {
  QRXenv* env = nullptr;
  QRXmodel* model = nullptr;
  Log log;
  Owner() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    QRXsetintparam(env, "LogToConsole", 0);
    EXPECT_EQ(QRXstartenv(env), 0);
  }
  ~Owner() {
    QRXfreemodel(model);
    QRXfreeenv(env);
  }
  // The solve road presolves MIPs only without a user callback: its lines go to the
  // environment's log callback instead.
  // A pool of several solutions keeps the search on the user's model too.
  int route_log_to(testlog::LogLines* lines) {
    if (int rc = QRXsetintparam(QRXgetenv(model), "PoolSolutions", 1); rc != 0) return rc;
    return QRXsetlogcallbackfuncenv(QRXgetenv(model), &testlog::LogLines::callback, lines);
  }
  int build(const Mip& m, bool with_callback = true) {
    const int n = static_cast<int>(m.c.size());
    if (int rc = QRXnewmodel(env, &model, "mip", n, const_cast<double*>(m.c.data()), const_cast<double*>(m.lb.data()),
                             const_cast<double*>(m.ub.data()), const_cast<char*>(m.types.data()), nullptr);
        rc != 0)
      return rc;
    for (std::size_t i = 0; i < m.rows.size(); ++i) {
      std::vector<int> ind;
      std::vector<double> val;
      for (int j = 0; j < n; ++j)
        if (m.rows[i][j] != 0) ind.push_back(j), val.push_back(m.rows[i][j]);
      if (int rc = QRXaddconstr(model, static_cast<int>(ind.size()), ind.data(), val.data(), m.sense[i], m.rhs[i], nullptr);
          rc != 0)
        return rc;
    }
    if (int rc = QRXupdatemodel(model); rc != 0) return rc;
    return with_callback ? QRXsetcallbackfunc(model, Log::fn, &log) : 0;
  }
};

struct Setting {
  const char* name;
  const char* param;  // null: defaults
  int value;
  int level = -1;  // >= 0: the probing level handed to the presolve (4 has no parameter value)
};

const Setting kSettings[] = {{"Defaults", nullptr, 0},
                             {"Presolve2", "Presolve", 2},
                             {"NoDualReductions", "DualReductions", 0},
                             {"NoBoundPasses", "QUOR_PAR_PREBOUND", 0},
                             {"NumericFocus2", "NumericFocus", 2},
                             {"NoDominated", "QUOR_PAR_PREDOMINATE", 0},
                             {"NoCancel", "QUOR_PAR_PRECANCEL", 0},
                             {"CancelMode0", "QUOR_PAR_PRECANCEL", 1},
                             {"CancelMode3", "QUOR_PAR_PRECANCEL", 4},
                             {"ScaledSubsume", "QUOR_PAR_PRESUBSUME", 1},
                             {"CliqueSubsume", "QUOR_PAR_PRECLIQSUB", 1},
                             {"NoClauses", "QUOR_PAR_PRECOVERS", 0},
                             {"DualSlack", "QUOR_PAR_PREDUALSLACK", 1},
                             {"NoAggregate", "Aggregate", 0},
                             {"NoCliquePasses", "QUOR_PAR_PRECLIQUE", 0},
                             {"CliquePasses2", "QUOR_PAR_PRECLIQUE", 2},
                             {"NoEarlyProbing", "QUOR_PAR_PREPROBE0", 0},
                             {"EarlyProbing", "QUOR_PAR_PREPROBE0", 1},
                             {"NoCoefficientPasses", "QUOR_PAR_PRECOEFFICIENT", 0},
                             {"Sparsify", "PreSparsify", 1},
                             {"QSubst0", "QUOR_PAR_PREQSUBST", 0},
                             {"QSubst1", "QUOR_PAR_PREQSUBST", 1},
                             {"NoParallel", "QUOR_PAR_PREPARALLEL", 0},
                             {"Parallel2", "QUOR_PAR_PREPARALLEL", 2},
                             {"NoPieceMerge", "QUOR_PAR_PREPWLRED", 0},
                             {"NoSingletonColumns", "QUOR_PAR_PRESINGLECOL", 0},
                             {"NoPairAggregation", "QUOR_PAR_PREPAIRAGG", 0},
                             {"NoProbing", "QUOR_PAR_PREPROBE", 0},
                             {"Probing2", "QUOR_PAR_PREPROBE", 2},
                             {"Probing3", "QUOR_PAR_PREPROBE", 3},
                             {"Probing4", nullptr, 0, 4},
                             {"NoCliqueGroups", "QUOR_PAR_PREGUBPROBE", 0},
                             {"CliqueGroups", "QUOR_PAR_PREGUBPROBE", 1},
                             {"NoSymmetry", "Symmetry", 0},
                             {"SymmTrans2", "QUOR_PAR_SYMMTRANS", 2},
                             {"NoSparsify", "PreSparsify", 0},
                             {"NoEqualMagnitudeGroups", "QUOR_PAR_PRESS2MIP", 0}};

// The presolved model holds no NaN, and no infinity outside its bounds.
void expect_finite_data(const Plain& p, double constant, const std::string& label) {
  EXPECT_TRUE(std::isfinite(constant)) << label << ": objective constant";
  EXPECT_TRUE(std::isfinite(p.objcon)) << label << ": objective constant";
  for (int j = 0; j < p.n; ++j) {
    EXPECT_TRUE(std::isfinite(p.c[j])) << label << ": cost of " << j;
    EXPECT_FALSE(std::isnan(p.lb[j]) || std::isnan(p.ub[j])) << label << ": bounds of " << j;
    EXPECT_FALSE(p.lb[j] >= 1e30 || p.ub[j] <= -1e30) << label << ": bounds of " << j;
  }
  for (int i = 0; i < p.m; ++i) {
    EXPECT_FALSE(std::isnan(p.rhs[i])) << label << ": rhs of " << i;
    for (auto [j, v] : p.rows[i]) EXPECT_TRUE(std::isfinite(v) && v != 0) << label << ": row " << i;
  }
}

// Presolves m under setting s and checks it against enumeration (of `reference`, a copy
// of m whose huge or infinite bounds are replaced by the bounds its rows imply, when m
// cannot be enumerated itself).
void check_sound(const Mip& m, const Setting& s, const std::string& label, const Mip* reference = nullptr) {
  Owner o;
  ASSERT_EQ(o.build(m), 0) << label;
  if (s.param) {
    ASSERT_EQ(QRXsetintparam(QRXgetenv(o.model), s.param, s.value), 0);
  }
  const Plain orig = plain(o.model);
  std::vector<double> xo;
  double oo = 0;
  bool feasible_orig = false;
  if (reference) {
    Owner r;
    ASSERT_EQ(r.build(*reference), 0) << label;
    feasible_orig = enumerate(plain(r.model), &xo, &oo);
  } else {
    feasible_orig = enumerate(orig, &xo, &oo);
  }
  int status = -1;
  // The probing level as the solve road passes it.
  int probing = 0;
  ASSERT_EQ(QRXgetintparam(QRXgetenv(o.model), "QUOR_PAR_PREPROBE", &probing), 0);
  if (s.level >= 0) probing = s.level;
  ASSERT_EQ(mipprep_presolve(o.model, probing, nullptr, nullptr, &status), 0) << label;
  if (!feasible_orig) {
    if (status == QRX_INFEASIBLE || status == QRX_INF_OR_UNBD) return;
    ASSERT_EQ(status, 0) << label;
    SolverModel* pm = o.model->Presolved;
    std::vector<double> xp;
    double op = 0;
    EXPECT_TRUE(pm && !enumerate(plain(pm), &xp, &op)) << label << ": presolve made an infeasible model feasible";
    return;
  }
  ASSERT_EQ(status, 0) << label << ": a feasible model was decided by presolve\n" << o.log.text;
  SolverModel* pm = o.model->Presolved;
  std::vector<double> xp;
  double op = 0;
  if (pm) {
    const Plain pp = plain(pm);
    expect_finite_data(pp, preplog_model_presolve(o.model)->obj_constant, label);
    for (int j = 0; j < pp.n; ++j)
      ASSERT_LT(pp.ub[j] - std::min(pp.lb[j], 0.0), 1e4) << label << ": presolved column " << j << " too wide to enumerate";
    ASSERT_TRUE(enumerate(pp, &xp, &op)) << label << ": presolved model infeasible";
  } else {
    ASSERT_NE(preplog_model_presolve(o.model), nullptr);
    op = preplog_model_presolve(o.model)->obj_constant;
  }
  std::vector<double> x(orig.n, 0.0);
  ASSERT_EQ(lppost_uncrush_primal(o.model->Env, preplog_model_presolve(o.model), xp.data(), x.data(), orig.n), 0) << label;
  EXPECT_NEAR(op, oo, 1e-9 * (1 + std::fabs(oo))) << label;
  EXPECT_TRUE(feasible(orig, x)) << label << ": postsolved point infeasible";
  EXPECT_NEAR(objective(orig, x), oo, 1e-9 * (1 + std::fabs(oo))) << label;
  for (double v : x) EXPECT_TRUE(std::isfinite(v)) << label;
}

// A random MIP of 2..8 integral columns with small domains and 1..5 rows; rhs from a
// random point of the box, so most models are feasible, with some made infeasible.
Mip random_mip(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Mip m;
  const int n = pick(2, 8), rows = pick(1, 5);
  std::vector<double> point(n);
  for (int j = 0; j < n; ++j) {
    const double l = pick(-1, 1), u = l + pick(0, 2);
    m.lb.push_back(l);
    m.ub.push_back(u);
    m.c.push_back(pick(-3, 3) * (pick(0, 3) == 0 ? 0.5 : 1.0));
    m.types.push_back(pick(0, 2) == 0 ? 'B' : 'I');
    if (m.types.back() == 'B') m.lb.back() = 0, m.ub.back() = 1;
    point[j] = pick(static_cast<int>(m.lb[j]), static_cast<int>(m.ub[j]));
  }
  for (int i = 0; i < rows; ++i) {
    std::vector<double> row(n, 0.0);
    double act = 0;
    for (int j = 0; j < n; ++j) {
      if (pick(0, 1) == 0) continue;
      row[j] = pick(-4, 4) * (pick(0, 4) == 0 ? 0.5 : 1.0);
      act += row[j] * point[j];
    }
    const int kind = pick(0, 2);
    const double slack = pick(0, 2) - (pick(0, 9) == 0 ? 3 : 0);  // sometimes cut the point off
    m.rows.push_back(row);
    m.sense.push_back("<>="[kind]);
    m.rhs.push_back(kind == 0 ? act + slack : kind == 1 ? act - slack : act);
  }
  return m;
}

class SoundRandom : public ::testing::TestWithParam<Setting> {};

TEST_P(SoundRandom, FiftySeededMips) {
  std::mt19937 rng(20261214);
  for (int k = 0; k < 50; ++k) {
    const Mip m = random_mip(rng);
    check_sound(m, GetParam(), "model " + std::to_string(k));
    if (HasFatalFailure()) return;
  }
}


// A set-packing and set-covering MIP of 4..12 binaries: mostly pair conflicts, some
// longer packing rows, a few covering and exactly-one rows.
Mip random_set_mip(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Mip m;
  const int n = pick(4, 12), rows = pick(3, 16);
  for (int j = 0; j < n; ++j) {
    m.c.push_back(pick(-3, 2));
    m.lb.push_back(0);
    m.ub.push_back(1);
    m.types.push_back('B');
  }
  for (int i = 0; i < rows; ++i) {
    std::vector<double> row(n, 0.0);
    const int size = pick(0, 2) > 0 ? 2 : pick(3, std::min(5, n));
    for (int k = 0; k < size;) {
      const int j = pick(0, n - 1);
      if (row[j] != 0) continue;
      row[j] = pick(0, 5) == 0 ? -1 : 1;  // a complemented literal now and then
      ++k;
    }
    double neg = 0;
    for (double a : row) neg += a < 0 ? 1 : 0;
    const int kind = pick(0, 9);
    m.rows.push_back(row);
    if (kind < 7) {  // at most one literal
      m.sense.push_back('<');
      m.rhs.push_back(1 - neg);
    } else if (kind < 9) {  // at least one literal
      m.sense.push_back('>');
      m.rhs.push_back(1 - neg);
    } else {  // exactly one
      m.sense.push_back('=');
      m.rhs.push_back(1 - neg);
    }
  }
  return m;
}

TEST_P(SoundRandom, FiftySetPackingAndCoveringMips) {
  std::mt19937 rng(4812);
  for (int k = 0; k < 50; ++k) {
    const Mip m = random_set_mip(rng);
    check_sound(m, GetParam(), "set model " + std::to_string(k));
    if (HasFatalFailure()) return;
  }
}

// A random MIP of 3..5 integral columns whose rows are mostly two-column equations
// (integral and fractional coefficient quotients, rhs 0 or not) and switch rows
// x1 + .. + xk - k z = 0, with one inequality; rhs from a random point of the box.
Mip random_equation_mip(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Mip m;
  const int n = pick(3, 5);
  std::vector<double> point(n);
  for (int j = 0; j < n; ++j) {
    const bool bin = pick(0, 2) == 0;
    m.types.push_back(bin ? 'B' : 'I');
    m.lb.push_back(bin ? 0 : -pick(0, 2));
    m.ub.push_back(bin ? 1 : pick(0, 3));
    m.c.push_back(pick(-3, 3));
    point[j] = pick(static_cast<int>(m.lb[j]), static_cast<int>(m.ub[j]));
  }
  const double coefs[] = {1, -1, 2, -2, 3, -3, 6, 0.5};
  for (int r = pick(1, 3); r > 0; --r) {
    std::vector<double> row(n, 0.0);
    if (pick(0, 3) == 0 && n >= 3) {
      // Switch row over binaries: every other binary follows the switch.
      for (int j = 0; j < n; ++j) m.types[j] = 'B', m.lb[j] = 0, m.ub[j] = 1;
      for (int j = 1; j < n; ++j) row[j] = 1;
      row[0] = -(n - 1);
      m.rows.push_back(row);
      m.sense.push_back('=');
      m.rhs.push_back(0);
      for (int j = 0; j < n; ++j) point[j] = point[0] > 0 ? 1 : 0;
      continue;
    }
    const int a = pick(0, n - 1), b = (a + pick(1, n - 1)) % n;
    row[a] = coefs[pick(0, 7)];
    row[b] = coefs[pick(0, 7)];
    m.rows.push_back(row);
    m.sense.push_back('=');
    m.rhs.push_back(row[a] * point[a] + row[b] * point[b] + (pick(0, 7) == 0 ? 1 : 0));
  }
  std::vector<double> row(n, 0.0);
  double act = 0;
  for (int j = 0; j < n; ++j) row[j] = pick(-2, 2), act += row[j] * point[j];
  m.rows.push_back(row);
  m.sense.push_back('<');
  m.rhs.push_back(act + pick(0, 1));
  return m;
}

TEST_P(SoundRandom, FortySeededEquationMips) {
  std::mt19937 rng(49);
  for (int k = 0; k < 40; ++k) {
    const Mip m = random_equation_mip(rng);
    check_sound(m, GetParam(), "equation model " + std::to_string(k));
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, SoundRandom, ::testing::ValuesIn(kSettings),
                         [](const auto& i) { return std::string(i.param.name); });

// A random binary model of 4..12 columns with set-packing (sum <= 1), set-covering
// (sum >= 1, some literals complemented) and weighted knapsack rows over small subsets.
Mip random_clause_mip(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Mip m;
  const int n = pick(4, 12), rows = pick(2, 7);
  for (int j = 0; j < n; ++j) m.c.push_back(pick(-3, 3)), m.lb.push_back(0), m.ub.push_back(1), m.types += 'B';
  for (int i = 0; i < rows; ++i) {
    std::vector<double> row(n, 0.0);
    const int size = pick(2, std::min(n, 5));
    for (int t = 0; t < size; ++t) row[pick(0, n - 1)] = 1;
    const int kind = pick(0, 2);
    double rhs = 1;
    if (kind == 1) {
      // A clause: complemented literals have -1 and lower the rhs by one each.
      for (double& a : row)
        if (a != 0 && pick(0, 2) == 0) a = -1, rhs -= 1;
    } else if (kind == 2) {
      for (double& a : row)
        if (a != 0) a = pick(1, 3);
      rhs = pick(2, 5);
    }
    m.rows.push_back(row);
    m.sense.push_back(kind == 1 ? '>' : '<');
    m.rhs.push_back(rhs);
  }
  return m;
}

class SoundSetRows : public ::testing::TestWithParam<Setting> {};

TEST_P(SoundSetRows, FiftySeededPackingAndCoveringMips) {
  std::mt19937 rng(4812);
  for (int k = 0; k < 50; ++k) {
    const Mip m = random_clause_mip(rng);
    check_sound(m, GetParam(), "model " + std::to_string(k));
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, SoundSetRows, ::testing::ValuesIn(kSettings),
                         [](const auto& i) { return std::string(i.param.name); });

struct HandCase {
  const char* name;
  Mip mip;
};

class SoundHand : public ::testing::TestWithParam<HandCase> {};

TEST_P(SoundHand, AllSettings) {
  for (const Setting& s : kSettings) check_sound(GetParam().mip, s, std::string(GetParam().name) + "/" + s.name);
}

INSTANTIATE_TEST_SUITE_P(
    Models, SoundHand,
    ::testing::Values(
        // Singleton rows, one an equality that fixes, one a bound.
        HandCase{"SingletonRows", {{1, -1, 2}, {0, 0, 0}, {5, 5, 5}, "III", {{2, 0, 0}, {0, 1, 0}, {1, 1, 1}}, "=<>", {4, 3, 3}}},
        // A knapsack with a redundant row and a free row.
        HandCase{"Knapsack", {{-5, -4, -3, -1}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", {{2, 3, 1, 4}, {1, 1, 1, 1}, {1, 0, 0, 1}}, "<<<", {5, 10, 1e20}}},
        // Tiny and huge coefficients, and bounds at 1e20.
        HandCase{"BadNumbers", {{1, 1, -1}, {0, 0, -2}, {3, 3, 2}, "III", {{1e-12, 1, 1}, {1e12, 0, 1}, {1, -1, 0}}, "<<>", {4, 3e12, -2}}},
        // Empty rows with rhs 2 and 0.5 FT, and an empty column.
        HandCase{"EmptyRowsColumns", {{1, 0, -1}, {0, -3, 0}, {2, 3, 2}, "III", {{0, 0, 0}, {0, 0, 0}, {1, 0, 1}}, "<<<", {2, 5e-7, 3}}},
        // Crossed bounds within FT on a continuous-free integral model.
        HandCase{"Infeasible", {{1, 1}, {0, 0}, {1, 1}, "BB", {{1, 1}, {1, -1}}, "=>", {2, 1}}},
        // max 3a + 3b + 2c, a + b + c <= 4, 2a + 2b + 2c <= 9 (parallel), integers in
        // [0, 3]: 12 at a + b = 4.
        HandCase{"ParallelRows", {{-3, -3, -2}, {0, 0, 0}, {3, 3, 3}, "III", {{1, 1, 1}, {2, 2, 2}}, "<<", {4, 9}}},
        // x0 - x1 + x2 - x3 = 0 over integers in [0, 3], other rows '<' with nonnegative
        // entries: the pairs (x0, x3) and (x1, x2) merge. max x0 - x1 + x2 - 2 x3 - x4
        // with x0 + x2 + x4 <= 4 and x1 + 2 x3 <= 5.
        HandCase{"PairRow",
                 {{-1, 1, -1, 2, 1},
                  {0, 0, 0, 0, 0},
                  {3, 3, 3, 3, 3},
                  "IIIII",
                  {{1, -1, 1, -1, 0}, {1, 0, 1, 0, 1}, {0, 1, 0, 2, 0}},
                  "=<<",
                  {0, 4, 5}}},
        // x1's column is twice x0's with twice its cost: merged as x0 + 2 x1 in [0, 9].
        HandCase{"ParallelFactorTwo", {{-1, -2, -1}, {0, 0, 0}, {3, 3, 5}, "III", {{1, 2, 1}, {1, 2, -1}}, "<<", {7.5, 3.5}}},
        // Parallel equalities apart from their singleton columns x2 and x3: x2 = x3 / 2 - 1
        // links the singletons and one row goes.
        HandCase{"HiddenSingletons",
                 {{-1, -1, 1, 2}, {0, 0, 0, 0}, {5, 5, 5, 5}, "IIII", {{1, 1, 1, 0}, {2, 2, 0, 1}}, "==", {4, 10}}},
        // min x1 + 2x2, x1 + x2 >= 3.5 over integers in [0, 10]: 4 at (4, 0).
        HandCase{"HalfCover", {{1, 2}, {0, 0}, {10, 10}, "II", {{1, 1}}, ">", {3.5}}},
        // max 3(x1 + x2 + x3) + 2(x4 + ... + x8) under ten pair conflicts: a triangle and
        // two more cycles over x4..x8; 7 (one of the triangle, two of the rest).
        HandCase{"PairConflicts",
                 {{-3, -3, -3, -2, -2, -2, -2, -2},
                  std::vector<double>(8, 0),
                  std::vector<double>(8, 1),
                  "BBBBBBBB",
                  {{1, 1, 0, 0, 0, 0, 0, 0},
                   {1, 0, 1, 0, 0, 0, 0, 0},
                   {0, 1, 1, 0, 0, 0, 0, 0},
                   {0, 0, 0, 1, 1, 0, 0, 0},
                   {0, 0, 0, 1, 0, 1, 0, 0},
                   {0, 0, 0, 0, 1, 1, 0, 0},
                   {0, 0, 0, 0, 0, 1, 1, 0},
                   {0, 0, 0, 0, 0, 0, 1, 1},
                   {0, 0, 0, 0, 1, 0, 0, 1},
                   {0, 0, 0, 1, 0, 0, 0, 1}},
                 "<<<<<<<<<<",
                 std::vector<double>(10, 1)}}),
    [](const auto& i) { return std::string(i.param.name); });

// Bad input through the main presolve under every setting. Models with huge or infinite
// bounds are enumerated through a copy whose bounds are the ones its rows imply.
struct BadCase {
  const char* name;
  Mip mip;
  Mip reference;  // empty costs: m itself
};

class SoundBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(SoundBadInput, AllSettings) {
  const BadCase& c = GetParam();
  const Mip* ref = c.reference.c.empty() ? nullptr : &c.reference;
  for (const Setting& s : kSettings) {
    check_sound(c.mip, s, std::string(c.name) + "/" + s.name, ref);
    if (HasFatalFailure()) return;
  }
}

constexpr double kHuge = 1e20, kInfB = 1e30;
// x0 + x1 <= 4, x1 >= -3, x0 + x2 <= 5, x1 - x2 >= -2 over x0 >= 0, x2 >= 0: the rows
// bound every column, whatever its declared bounds.
const std::vector<std::vector<double>> kBoxRows{{1, 1, 0}, {0, 1, 0}, {1, 0, 1}, {0, 1, -1}};

INSTANTIATE_TEST_SUITE_P(
    Models, SoundBadInput,
    ::testing::Values(
        BadCase{"HugeAndInfiniteBounds",
                {{-1, -2, 1}, {0, -kInfB, 0}, {kHuge, kInfB, kInfB}, "III", kBoxRows, "<><>", {4, -3, 5, -2}},
                {{-1, -2, 1}, {0, -3, 0}, {5, 4, 5}, "III", kBoxRows, "<><>", {4, -3, 5, -2}}},
        // A free column that its rows hold. (A wide empty column stays wide without dual
        // reductions, so the enumeration cannot take one.)
        BadCase{"FreeColumnHeldByRows",
                {{1, -1}, {-kInfB, 0}, {kInfB, 3}, "II", {{1, 1}, {1, 0}}, "><", {2, 4}},
                {{1, -1}, {-1, 0}, {4, 3}, "II", {{1, 1}, {1, 0}}, "><", {2, 4}}},
        // Tiny, huge and mixed coefficients and a free row.
        BadCase{"ExtremeCoefficients",
                {{-1, -1, 1}, {0, 0, 0}, {4, 4, 4}, "III",
                 {{1e-12, 1, 1}, {1e12, 1e12, 0}, {1, -1, 1e-12}, {1, 1, 1}}, "<<<<", {5, 5e12, 2, 1e20}},
                {}},
        // Crossed bounds beyond FeasibilityTol: infeasible.
        BadCase{"CrossedBeyondTolerance", {{1, 1}, {0, 2}, {3, 1}, "II", {{1, 1}}, "<", {5}}, {}},
        // An empty equality whose rhs misses 0 by 2 FT: infeasible.
        BadCase{"EmptyEqualityBeyondTolerance", {{1, 1}, {0, 0}, {3, 3}, "II", {{0, 0}, {1, 1}}, "=<", {2e-6, 5}},
                {}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(MainPresolveRoad, PresolveAloneSolvesWhatItEmpties) {
  Owner o;
  // min x + 2y + 3z, x >= 2, y <= 1.5, integers in [0, 10].
  Mip m{{1, 2, 3}, {0, 0, 0}, {10, 10, 10}, "III", {{1, 0, 0}, {0, 1, 0}}, "><", {2, 1.5}};
  ASSERT_EQ(o.build(m, false), 0);
  testlog::LogLines lines;
  ASSERT_EQ(o.route_log_to(&lines), 0);
  ASSERT_EQ(QRXoptimize(o.model), 0);
  int status = 0;
  double obj = 0;
  ASSERT_EQ(QRXgetintattr(o.model, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  ASSERT_EQ(QRXgetdblattr(o.model, "ObjVal", &obj), 0);
  EXPECT_DOUBLE_EQ(obj, 2.0);
  EXPECT_TRUE(lines.has("Presolve: All rows and columns removed"));
  EXPECT_TRUE(lines.has("Presolve removed 2 rows and 3 columns"));
  // The summary lists the solution's value.
  EXPECT_TRUE(lines.has("Solution count 1: 2 "));
}

// 2x1 + 4x2 + 6x3 = 5 over binaries has no solution: the right-hand side is odd.
TEST(MainPresolveRoad, OddRightHandSideOfEvenEquationIsInfeasible) {
  Owner o;
  Mip m{{1, 0, 0}, {0, 0, 0}, {1, 1, 1}, "BBB", {{2, 4, 6}}, "=", {5}};
  ASSERT_EQ(o.build(m, false), 0);
  QRXsetintparam(QRXgetenv(o.model), "OutputFlag", 0);
  ASSERT_EQ(QRXoptimize(o.model), 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(o.model, "Status", &status), 0);
  EXPECT_EQ(status, QRX_INFEASIBLE);
}

// Long rows that all contain the twelve columns of one equality row lose them.
TEST(MainPresolveRoad, SparsifyReportsRemovedNonzeros) {
  Owner o;
  const int n = 30;
  Mip m;
  std::mt19937 rng(7);
  for (int j = 0; j < n; ++j) {
    m.c.push_back(-1.0 - (j % 5));
    m.lb.push_back(0);
    m.ub.push_back(20);
    m.types.push_back(j < 12 ? 'C' : 'I');
  }
  // The equality row over columns 0..11 with distinct coefficients, and rows that
  // contain twice that row plus a few other entries.
  std::vector<double> eq(n, 0.0);
  for (int j = 0; j < 12; ++j) eq[j] = 1.0 + 0.25 * j;
  m.rows.push_back(eq);
  m.sense.push_back('=');
  m.rhs.push_back(40);
  for (int r = 0; r < 6; ++r) {
    std::vector<double> row(n, 0.0);
    for (int j = 0; j < 12; ++j) row[j] = 2 * eq[j];
    for (int k = 0; k < 3; ++k) row[12 + (r * 3 + k) % 18] = 1 + k;
    m.rows.push_back(row);
    m.sense.push_back('<');
    m.rhs.push_back(100 + r);
  }
  ASSERT_EQ(o.build(m, false), 0);
  testlog::LogLines lines;
  ASSERT_EQ(o.route_log_to(&lines), 0);
  QRXenv* e = QRXgetenv(o.model);
  ASSERT_EQ(QRXsetintparam(e, "PreSparsify", 1), 0);
  // Equality-row cancellation would take these entries first, and columns 0..11 are
  // parallel (each a multiple of eq's pattern), which the parallel pass merges.
  ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_PRECANCEL", 0), 0);
  ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_PREPARALLEL", 0), 0);
  QRXsetintparam(e, "Threads", 1);
  ASSERT_EQ(QRXoptimize(o.model), 0);
  int removed = -1;
  for (const auto& l : lines.lines)
    if (l.rfind("Sparsify removed ", 0) == 0) removed = std::atoi(l.c_str() + 17);
  EXPECT_GT(removed, 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(o.model, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
}

// Six blocks of five interchangeable continuous columns, each held below twice its
// block's integer (x_kt <= 2 y_k, x in [0, 5], costs 1 and 3 + k), covering 37: with
// Symmetry on, each block's columns and linking rows merge into one. The optimum is 51
// (y_0 = y_1 = 2 cover 40 at cost 6 + 8, plus 37 for the columns).
TEST(MainPresolveRoad, SymmetricAggregationMergesBlocks) {
  constexpr int kBlocks = 6, kWidth = 5;
  Mip m;
  const int n = kBlocks + kBlocks * kWidth;
  for (int k = 0; k < kBlocks; ++k) m.c.push_back(3 + k), m.lb.push_back(0), m.ub.push_back(10), m.types += 'I';
  for (int t = 0; t < kBlocks * kWidth; ++t) m.c.push_back(1), m.lb.push_back(0), m.ub.push_back(5), m.types += 'C';
  std::vector<double> cover(n, 0.0);
  for (int k = 0; k < kBlocks; ++k)
    for (int t = 0; t < kWidth; ++t) {
      const int j = kBlocks + k * kWidth + t;
      std::vector<double> row(n, 0.0);
      row[j] = 1;
      row[k] = -2;
      m.rows.push_back(row), m.sense.push_back('<'), m.rhs.push_back(0);
      cover[j] = 1;
    }
  m.rows.push_back(cover), m.sense.push_back('>'), m.rhs.push_back(37);
  int removed[2] = {0, 0}, kept[2] = {-1, -1};
  for (int symmetry : {0, -1}) {
    Owner o;
    ASSERT_EQ(o.build(m, false), 0);
    testlog::LogLines lines;
    ASSERT_EQ(o.route_log_to(&lines), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(o.model), "Symmetry", symmetry), 0);
    ASSERT_EQ(QRXoptimize(o.model), 0);
    int rows = 0, cols = 0;
    long nz = 0;
    for (const auto& l : lines.lines) {
      if (std::sscanf(l.c_str(), "Presolve removed %d rows and %d columns", &rows, &cols) == 2) removed[-symmetry] = cols;
      if (std::sscanf(l.c_str(), "Presolved: %d rows, %d columns, %ld nonzeros", &rows, &cols, &nz) == 3)
        kept[-symmetry] = cols;
    }
    double obj = 0;
    ASSERT_EQ(QRXgetdblattr(o.model, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, 51.0, 1e-6) << "Symmetry " << symmetry;
  }
  EXPECT_GE(removed[1], removed[0] + kBlocks * (kWidth - 1));
  // The line before the search shows the same columns gone.
  ASSERT_GT(kept[1], 0);
  EXPECT_EQ(kept[0] - kept[1], removed[1] - removed[0]);
}

TEST(MainPresolveRoad, NoSummaryWithPresolveOff) {
  Owner o;
  Mip m{{1, 2}, {0, 0}, {10, 10}, "II", {{1, 1}}, ">", {2}};
  ASSERT_EQ(o.build(m, false), 0);
  testlog::LogLines lines;
  ASSERT_EQ(o.route_log_to(&lines), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(o.model), "Presolve", 0), 0);
  ASSERT_EQ(QRXoptimize(o.model), 0);
  EXPECT_FALSE(lines.has_prefix("Presolve removed"));
  EXPECT_FALSE(lines.has_prefix("Presolve time"));
  EXPECT_FALSE(lines.has_prefix("Presolved:"));
}

}  // namespace

namespace {

const std::string kData = QRX_TEST_DATA_DIR;

struct MiplibCase {
  const char* name;
  double optimum;  // published MIP optimum (tests/data/optima.tsv)
};

class SoundMiplib : public ::testing::TestWithParam<MiplibCase> {};

// The presolved model's LP relaxation bounds the published optimum, and its optimum
// postsolves to a point of the original's rows and bounds with the same objective.
TEST_P(SoundMiplib, RelaxationOfPresolvedModel) {
  const MiplibCase& c = GetParam();
  Owner o;
  ASSERT_EQ(QRXreadmodel(o.env, (kData + "/miplib/" + c.name + ".mps.gz").c_str(), &o.model), 0);
  ASSERT_EQ(QRXupdatemodel(o.model), 0);
  int status = -1;
  ASSERT_EQ(mipprep_presolve(o.model, 0, nullptr, nullptr, &status), 0);
  ASSERT_EQ(status, 0);
  SolverModel* pm = o.model->Presolved;
  if (!pm) {
    // Presolve solved the model: its constant is the optimum, its point postsolves.
    ASSERT_NE(preplog_model_presolve(o.model), nullptr);
    EXPECT_NEAR(preplog_model_presolve(o.model)->obj_constant, c.optimum, 1e-6 * std::fabs(c.optimum)) << c.name;
    const Plain orig = plain(o.model);
    std::vector<double> x(orig.n);
    ASSERT_EQ(lppost_uncrush_primal(o.model->Env, preplog_model_presolve(o.model), nullptr, x.data(), orig.n), 0);
    EXPECT_TRUE(feasible(orig, x)) << c.name;
    EXPECT_NEAR(objective(orig, x), c.optimum, 1e-6 * std::fabs(c.optimum)) << c.name;
    return;
  }
  // The relaxation: a copy with every column continuous.
  QRXmodel* relaxed = QRXcopymodel(pm);
  ASSERT_NE(relaxed, nullptr);
  int np = 0;
  QRXgetintattr(relaxed, "NumVars", &np);
  std::vector<char> cont(np, 'C');
  ASSERT_EQ(QRXsetcharattrarray(relaxed, "VType", 0, np, cont.data()), 0);
  ASSERT_EQ(QRXupdatemodel(relaxed), 0);
  QRXsetintparam(QRXgetenv(relaxed), "OutputFlag", 0);
  ASSERT_EQ(QRXoptimize(relaxed), 0);
  int lpstatus = 0;
  ASSERT_EQ(QRXgetintattr(relaxed, "Status", &lpstatus), 0);
  ASSERT_EQ(lpstatus, QRX_OPTIMAL);
  double lpobj = 0;
  ASSERT_EQ(QRXgetdblattr(relaxed, "ObjVal", &lpobj), 0);
  std::vector<double> xp(np);
  ASSERT_EQ(QRXgetdblattrarray(relaxed, "X", 0, np, xp.data()), 0);
  QRXfreemodel(relaxed);
  // Minimisation in all of these models.
  EXPECT_LE(lpobj, c.optimum + 1e-6 * std::fabs(c.optimum)) << c.name;
  const Plain orig = plain(o.model);
  std::vector<double> x(orig.n);
  ASSERT_EQ(lppost_uncrush_primal(o.model->Env, preplog_model_presolve(o.model), xp.data(), x.data(), orig.n), 0);
  const double ft = 1e-6;
  for (int j = 0; j < orig.n; ++j) {
    EXPECT_GE(x[j], orig.lb[j] - ft) << c.name << " col " << j;
    EXPECT_LE(x[j], orig.ub[j] + ft) << c.name << " col " << j;
  }
  for (int i = 0; i < orig.m; ++i) {
    double a = 0, scale = 1;
    for (auto [j, v] : orig.rows[i]) a += v * x[j], scale = std::max(scale, std::fabs(v * x[j]));
    if (orig.sense[i] != '>') {
      EXPECT_LE(a, orig.rhs[i] + ft * scale) << c.name << " row " << i;
    }
    if (orig.sense[i] != '<') {
      EXPECT_GE(a, orig.rhs[i] - ft * scale) << c.name << " row " << i;
    }
  }
  EXPECT_NEAR(objective(orig, x), lpobj, 1e-6 * (1 + std::fabs(lpobj))) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Models, SoundMiplib,
                         ::testing::Values(MiplibCase{"bell5", 8966406.49}, MiplibCase{"egout", 568.101},
                                           MiplibCase{"flugpl", 1201500}, MiplibCase{"p0033", 3089},
                                           MiplibCase{"stein27", 18}, MiplibCase{"vpm2", 13.75}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(MainPresolveRoad, RemovedCountsOnMiplibModels) {
  for (const char* name : {"bell5", "flugpl", "p0033"}) {
    Owner o;
    ASSERT_EQ(QRXreadmodel(o.env, (kData + "/miplib/" + name + ".mps.gz").c_str(), &o.model), 0);
    testlog::LogLines lines;
    ASSERT_EQ(o.route_log_to(&lines), 0);
    // Only the presolve summary matters: the search stops at once.
    QRXsetdblparam(QRXgetenv(o.model), "TimeLimit", 1);
    QRXsetdblparam(QRXgetenv(o.model), "NodeLimit", 0);
    QRXsetintparam(QRXgetenv(o.model), "Threads", 1);
    (void)QRXoptimize(o.model);
    ASSERT_TRUE(lines.has_prefix("Presolve removed ")) << name;
    EXPECT_FALSE(lines.has("Presolve removed 0 rows and 0 columns")) << name;
  }
}

}  // namespace

namespace {

// Mixed models (continuous columns too, where enumeration cannot judge): the search
// with presolve must agree with the search without it on status and objective, and
// its point must meet the original's rows and bounds.
Mip random_mixed(std::mt19937& rng) {
  Mip m = random_mip(rng);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (std::size_t j = 0; j < m.types.size(); ++j) {
    if (pick(0, 1) == 0) continue;
    m.types[j] = 'C';
    // Some continuous columns lose a bound.
    const int k = pick(0, 5);
    if (k == 0) m.lb[j] = -1e30;
    if (k == 1) m.ub[j] = 1e30;
  }
  return m;
}

struct Solved {
  int status = 0;
  double obj = 0;
  std::vector<double> x;
};

Solved solve(const Mip& m, int presolve, const std::string& label) {
  Solved s;
  Owner o;
  EXPECT_EQ(o.build(m, false), 0) << label;
  QRXenv* e = QRXgetenv(o.model);
  QRXsetintparam(e, "OutputFlag", 0);
  QRXsetintparam(e, "Presolve", presolve);
  QRXsetintparam(e, "PoolSolutions", 1);
  QRXsetintparam(e, "Threads", 1);
  QRXsetdblparam(e, "MIPGap", 0);
  EXPECT_EQ(QRXoptimize(o.model), 0) << label;
  QRXgetintattr(o.model, "Status", &s.status);
  if (s.status == QRX_OPTIMAL) {
    QRXgetdblattr(o.model, "ObjVal", &s.obj);
    s.x.resize(m.c.size());
    QRXgetdblattrarray(o.model, "X", 0, static_cast<int>(m.c.size()), s.x.data());
  }
  return s;
}

// min 2x + 3y + z, x - y = 1, x + y + z >= 7.5, x, y integral in [0, 10], z in [0, 100]:
// 8.5 at (1, 0, 6.5), with every setting of the soundness suite.
TEST(SoundMixedHand, AggregatedIntegersReachTheOptimum) {
  const Mip m{{2, 3, 1}, {0, 0, 0}, {10, 10, 100}, "IIC", {{1, -1, 0}, {1, 1, 1}}, "=>", {1, 7.5}};
  for (const Setting& st : kSettings) {
    Owner o;
    ASSERT_EQ(o.build(m, false), 0) << st.name;
    QRXenv* e = QRXgetenv(o.model);
    QRXsetintparam(e, "OutputFlag", 0);
    QRXsetintparam(e, "Threads", 1);
    if (st.param) {
      ASSERT_EQ(QRXsetintparam(e, st.param, st.value), 0) << st.name;
    }
    ASSERT_EQ(QRXoptimize(o.model), 0) << st.name;
    int status = 0;
    double obj = 0, x[3] = {0, 0, 0};
    QRXgetintattr(o.model, "Status", &status);
    ASSERT_EQ(status, QRX_OPTIMAL) << st.name;
    QRXgetdblattr(o.model, "ObjVal", &obj);
    QRXgetdblattrarray(o.model, "X", 0, 3, x);
    EXPECT_NEAR(obj, 8.5, 1e-6) << st.name;
    EXPECT_NEAR(x[0] - x[1], 1, 1e-6) << st.name;
    EXPECT_GE(x[0] + x[1] + x[2], 7.5 - 1e-6) << st.name;
    EXPECT_NEAR(x[0], std::round(x[0]), 1e-6) << st.name;
    EXPECT_NEAR(x[1], std::round(x[1]), 1e-6) << st.name;
  }
}

TEST(SoundMixed, SearchAgreesWithAndWithoutPresolve) {
  std::mt19937 rng(9912);
  for (int k = 0; k < 40; ++k) {
    const Mip m = random_mixed(rng);
    const std::string label = "model " + std::to_string(k);
    const Solved off = solve(m, 0, label), on = solve(m, -1, label);
    // Infeasible or unbounded may be told apart differently; optimal must agree.
    ASSERT_EQ(off.status == QRX_OPTIMAL, on.status == QRX_OPTIMAL) << label << ": " << off.status << " vs " << on.status;
    if (on.status != QRX_OPTIMAL) continue;
    EXPECT_NEAR(on.obj, off.obj, 1e-6 * (1 + std::fabs(off.obj))) << label;
    for (std::size_t j = 0; j < m.c.size(); ++j) {
      EXPECT_GE(on.x[j], m.lb[j] - 1e-6) << label << " col " << j;
      EXPECT_LE(on.x[j], m.ub[j] + 1e-6) << label << " col " << j;
    }
    for (std::size_t i = 0; i < m.rows.size(); ++i) {
      double a = 0;
      for (std::size_t j = 0; j < m.c.size(); ++j) a += m.rows[i][j] * on.x[j];
      if (m.sense[i] != '>') {
        EXPECT_LE(a, m.rhs[i] + 1e-5) << label << " row " << i;
      }
      if (m.sense[i] != '<') {
        EXPECT_GE(a, m.rhs[i] - 1e-5) << label << " row " << i;
      }
    }
  }
}

}  // namespace

namespace {

// A piecewise-linear cost through (0, 0), (2, -2), (5, 4), (10, 4) on an integral x whose
// rows hold it in [lo, 4], plus y >= 3 - x at cost 1: presolve trims the pieces to the
// rows' bounds (down to a single line when lo = 3). With and without presolve the
// search ends at the same objective, which is the cost of the point it returns.
// Piecewise-linear cost f on x (points xs, ys) plus cost 1 on y; rows x + y >= 3,
// x <= 4, x >= lo; x in [0, 10], y in [0, 5].
struct PwlCase {
  const char* name;
  const char* types;  // of x and y
  double lo;
  std::vector<double> xs, ys;
  int presolve;
};

double pwl_value(const PwlCase& c, double x) {
  for (std::size_t k = 1; k < c.xs.size(); ++k)
    if (x <= c.xs[k]) return c.ys[k - 1] + (c.ys[k] - c.ys[k - 1]) * (x - c.xs[k - 1]) / (c.xs[k] - c.xs[k - 1]);
  return c.ys.back();
}

// The optimum by enumeration: integer x over its integers, continuous x over the
// points where f + y can bend (bounds, breakpoints, the row's corner); y is the
// least feasible value for that x.
double pwl_enumerated_optimum(const PwlCase& c) {
  std::vector<double> cand;
  if (c.types[0] == 'I') {
    for (double x = std::ceil(c.lo); x <= 4; ++x) cand.push_back(x);
  } else {
    cand = {c.lo, 4.0, 3.0};
    for (double x : c.xs) cand.push_back(x);
  }
  double best = 1e100;
  for (double x : cand) {
    if (x < c.lo || x > 4) continue;
    double y = std::max(0.0, 3 - x);
    if (c.types[1] == 'I') y = std::ceil(y - 1e-9);
    if (y <= 5) best = std::min(best, pwl_value(c, x) + y);
  }
  return best;
}

class PwlRoad : public ::testing::TestWithParam<PwlCase> {};

// The solve either reaches the enumerated optimum at a feasible point whose cost it
// reports, or refuses the model as not supported: never an optimum of another
// objective.
TEST_P(PwlRoad, OptimumOrRefusal) {
  const PwlCase& c = GetParam();
  Owner o;
  const Mip m{{0, 1}, {0, 0}, {10, 5}, c.types, {{1, 1}, {1, 0}, {1, 0}}, "><>", {3, 4, c.lo}};
  ASSERT_EQ(o.build(m, false), 0);
  std::vector<double> xs = c.xs, ys = c.ys;
  ASSERT_EQ(QRXsetpwlobj(o.model, 0, static_cast<int>(xs.size()), xs.data(), ys.data()), 0);
  QRXenv* e = QRXgetenv(o.model);
  QRXsetintparam(e, "OutputFlag", 0);
  QRXsetintparam(e, "Presolve", c.presolve);
  // A pool of several solutions keeps the search on the user's model: with one, the
  // presolve road is taken.
  if (c.presolve != 0) QRXsetintparam(e, "PoolSolutions", 1);
  QRXsetintparam(e, "Threads", 1);
  const int rc = QRXoptimize(o.model);
  const std::string msg = QRXgetmerrormsg(o.model);
  int status = 0;
  QRXgetintattr(o.model, "Status", &status);
  if (rc == QRX_ERROR_NOT_SUPPORTED) {
    // The presolved model carries the function as columns, rows and SOS1 pairs: only
    // the search on the user's model may refuse it.
    EXPECT_EQ(c.presolve, 0) << msg;
    EXPECT_NE(status, QRX_OPTIMAL);
    EXPECT_NE(msg.find("piecewise-linear"), std::string::npos) << msg;
    return;
  }
  ASSERT_EQ(rc, 0) << msg;
  ASSERT_EQ(status, QRX_OPTIMAL);
  double v = 0, xv[2] = {0, 0};
  QRXgetdblattr(o.model, "ObjVal", &v);
  QRXgetdblattrarray(o.model, "X", 0, 2, xv);
  EXPECT_NEAR(v, pwl_enumerated_optimum(c), 1e-6);
  EXPECT_TRUE(xv[0] >= c.lo - 1e-6 && xv[0] <= 4 + 1e-6 && xv[0] + xv[1] >= 3 - 1e-6);
  EXPECT_NEAR(v, pwl_value(c, xv[0]) + xv[1], 1e-6);
}

// Non-convex: slopes -1, 2, 0 (concave at 5); convex: slopes -1, 2, 3.2.
const std::vector<double> kPwlX{0, 2, 5, 10};
const std::vector<double> kNonConvexY{0, -2, 4, 4};
const std::vector<double> kConvexY{0, -2, 4, 20};

std::vector<PwlCase> pwl_cases() {
  std::vector<PwlCase> cases;
  const struct {
    const char* tag;
    const char* types;
    double lo;
    const std::vector<double>* ys;
  } shapes[] = {{"MipNonConvexLo1", "II", 1, &kNonConvexY}, {"MipNonConvexLo3", "II", 3, &kNonConvexY},
                {"MipConvex", "II", 1, &kConvexY},         {"LpNonConvex", "CC", 1, &kNonConvexY},
                {"LpConvex", "CC", 1, &kConvexY}};
  static std::vector<std::string> names;
  names.reserve(16);
  for (const auto& s : shapes)
    for (int presolve : {0, -1}) {
      names.push_back(std::string(s.tag) + (presolve == 0 ? "NoPresolve" : "Presolve"));
      cases.push_back({names.back().c_str(), s.types, s.lo, kPwlX, *s.ys, presolve});
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(MainPresolveRoad, PwlRoad, ::testing::ValuesIn(pwl_cases()),
                         [](const ::testing::TestParamInfo<PwlCase>& i) { return std::string(i.param.name); });

// The case that once ended OPTIMAL at 0 (x = 3, y = 0) while (2, 1) costs -1.
TEST(MainPresolveRoad, PiecewiseLinearOptimumByEnumeration) {
  const PwlCase c{"n", "II", 1, kPwlX, kNonConvexY, 0};
  EXPECT_NEAR(pwl_enumerated_optimum(c), -1.0, 1e-12);
}

}  // namespace
