// The Farkas proof row: infeasible LPs solved by the dual simplex give a row worked out
// by hand (the combination of their rows, unit norm, violated by the bounds), checked
// against the basis it came from; one small fixture per outcome without a proof, each
// of which clears the outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "analysis/mipiis.h"
#include "mip/adaptcons.h"
#include "mip/cutset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "quiet_env.h"
#include "quorix_c.h"
#include "simplex/work.h"

namespace {

struct Lp {
  std::vector<double> lb, ub, obj;
  std::vector<std::vector<double>> rows;
  std::string sense;
  std::vector<double> rhs;
};

// Solves lp by the dual simplex without presolve; *m the model (freed by the caller).
void solve(QRXenv* env, const Lp& lp, int scaling, QRXmodel** m) {
  const int n = static_cast<int>(lp.lb.size());
  std::vector<double> obj = lp.obj;
  obj.resize(static_cast<std::size_t>(n), 0.0);
  ASSERT_EQ(QRXnewmodel(env, m, "f", n, obj.data(), const_cast<double*>(lp.lb.data()),
                        const_cast<double*>(lp.ub.data()), nullptr, nullptr),
            0);
  for (std::size_t i = 0; i < lp.rows.size(); ++i) {
    std::vector<int> ind;
    std::vector<double> val;
    for (int j = 0; j < n; ++j)
      if (lp.rows[i][static_cast<std::size_t>(j)] != 0) ind.push_back(j), val.push_back(lp.rows[i][static_cast<std::size_t>(j)]);
    ASSERT_EQ(QRXaddconstr(*m, static_cast<int>(ind.size()), ind.data(), val.data(), lp.sense[i], lp.rhs[i], nullptr), 0);
  }
  QRXenv* me = QRXgetenv(*m);
  ASSERT_EQ(QRXsetintparam(me, "Method", 1), 0);
  ASSERT_EQ(QRXsetintparam(me, "Presolve", 0), 0);
  ASSERT_EQ(QRXsetintparam(me, "ScaleFlag", scaling), 0);
  ASSERT_EQ(QRXoptimize(*m), 0);
}

struct Proof {
  int rc = -1, status = -1, row = 7, direction = 7, level = 7;
  double rhs = 7, violation = 7;
  std::vector<double> mult, values;
};

Proof prove(SolverModel* sm, int rounds, MipState* state = nullptr, const AdaptiveRowSet* adapt = nullptr) {
  const std::size_t size = static_cast<std::size_t>(sm->Data->NumVars + sm->Data->NumConstrs);
  Proof p;
  p.mult.assign(size, 7.0);
  p.values.assign(size, 7.0);
  p.rc = iis_farkas_proof(sm, state, adapt, nullptr, &p.row, &p.direction, &p.rhs, state ? &p.level : nullptr, 1e-10,
                          &p.violation, p.mult.data(), p.values.data(), rounds, &p.status, nullptr);
  return p;
}

void expect_cleared(const Proof& p, const std::string& what) {
  EXPECT_EQ(p.row, -1) << what;
  EXPECT_EQ(p.direction, 0) << what;
  EXPECT_EQ(p.rhs, 0) << what;
  EXPECT_EQ(p.violation, 0) << what;
  for (const double v : p.mult) EXPECT_EQ(v, 0) << what;
}

struct MadeCase {
  const char* name;
  Lp lp;
  std::vector<double> coef;  // the valid row coef x <= rhs before scaling to unit norm
  double rhs;
};

class FarkasProofMade : public ::testing::TestWithParam<MadeCase> {};

// Solved unscaled and scaled: the row is in the caller's terms either way. Whichever
// variable the dual simplex leaves basic, direction times the row is the one combination
// of the rows that proves the fixture infeasible, and the bound values meet it.
TEST_P(FarkasProofMade, RowOfTheCertificate) {
  const MadeCase& c = GetParam();
  for (const int scaling : {0, 2}) {
    testenv::QuietEnv e;
    QRXmodel* m = nullptr;
    solve(e.env, c.lp, scaling, &m);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto* sm = reinterpret_cast<SolverModel*>(m);
    const int n = sm->Data->NumVars, rows = sm->Data->NumConstrs;
    const Proof p = prove(sm, 2);
    ASSERT_EQ(p.rc, 0);
    ASSERT_EQ(p.status, kProofMade) << c.name << " ScaleFlag " << scaling;
    ASSERT_TRUE(p.direction == 1 || p.direction == -1);
    ASSERT_GE(p.row, 0);
    ASSERT_LT(p.row, n + rows);
    double norm = 0, least = 0;
    for (const double v : c.coef) norm += v * v;
    norm = std::sqrt(norm);
    for (int j = 0; j < n; ++j) {
      const double want = c.coef[static_cast<std::size_t>(j)] / norm;
      EXPECT_NEAR(p.direction * p.mult[static_cast<std::size_t>(j)], want, 1e-9) << c.name << " column " << j;
      least += want * (want > 0 ? c.lp.lb[static_cast<std::size_t>(j)] : c.lp.ub[static_cast<std::size_t>(j)]);
    }
    EXPECT_NEAR(p.direction * p.rhs, c.rhs / norm, 1e-9) << c.name;
    EXPECT_NEAR(p.violation, least - c.rhs / norm, 1e-9) << c.name;
    EXPECT_GT(p.violation, 0);
    // The basic variable's own entry (scaled with the rest) and the identity of the basis.
    double identity = p.rhs;
    for (std::size_t k = 0; k < p.mult.size(); ++k) identity -= p.values[k] * p.mult[k];
    EXPECT_NEAR(identity, 0, 1e-8) << c.name;
    EXPECT_GT(p.mult[static_cast<std::size_t>(p.row)], 0);
    QRXfreemodel(m);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lps, FarkasProofMade,
    ::testing::Values(
        // x + y >= 3 over [0, 1]^2: -x - y <= -3, violated by 1 at the bounds.
        MadeCase{"single_row", {{0, 0}, {1, 1}, {}, {{1, 1}}, ">", {3}}, {-1, -1}, -3},
        // x - y <= -2 and x + y <= 1 over [0, 5]^2: neither alone is infeasible; their
        // sum 2x <= -1 meets x >= 0 nowhere (no other combination proves it).
        MadeCase{"two_rows", {{0, 0}, {5, 5}, {}, {{1, -1}, {1, 1}}, "<<", {-2, 1}}, {2, 0}, -1},
        // An equation: x + 2y = 10 over [0, 2]^2 reaches at most 6.
        MadeCase{"equation", {{0, 0}, {2, 2}, {}, {{1, 2}}, "=", {10}}, {-1, -2}, -10},
        // Coefficients of very different size, which scaling changes: 100 x + 0.01 y >= 300.
        MadeCase{"wide_range", {{0, 0}, {1, 1}, {}, {{100, 0.01}}, ">", {300}}, {-100, -0.01}, -300}),
    [](const auto& info) { return std::string(info.param.name); });

// A primal simplex leaves its phase-one costs, no row of B^-1: the proof runs the dual
// simplex once and reads the row then (x + y >= 3 over [0, 1]^2, as single_row); with a
// single round that run uses the rounds up. The model keeps its own Method.
TEST(FarkasProofRounds, PrimalVerdictTakesADualRun) {
  for (const int rounds : {2, 1}) {
    testenv::QuietEnv e;
    QRXmodel* m = nullptr;
    solve(e.env, {{0, 0}, {1, 1}, {}, {{1, 1}}, ">", {3}}, 0, &m);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    QRXenv* me = QRXgetenv(m);
    ASSERT_EQ(QRXsetintparam(me, "Method", 0), 0);
    ASSERT_EQ(QRXreset(m, 0), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    auto* sm = reinterpret_cast<SolverModel*>(m);
    ASSERT_EQ(sm->Status, QRX_INFEASIBLE);
    const Proof p = prove(sm, rounds);
    ASSERT_EQ(p.rc, 0);
    if (rounds == 2) {
      ASSERT_EQ(p.status, kProofMade);
      EXPECT_NEAR(p.direction * p.mult[0], -1 / std::sqrt(2.0), 1e-9);
      EXPECT_NEAR(p.direction * p.mult[1], -1 / std::sqrt(2.0), 1e-9);
      EXPECT_NEAR(p.direction * p.rhs, -3 / std::sqrt(2.0), 1e-9);
    } else {
      EXPECT_EQ(p.status, kProofUnusable);
      expect_cleared(p, "one round");
    }
    int method = -1;
    ASSERT_EQ(QRXgetintparam(me, "Method", &method), 0);
    EXPECT_EQ(method, 0);
    QRXfreemodel(m);
  }
}

// The cut max-level: rows of the relaxation past the state's model rows are the pool's
// active cuts in order. In two_rows both rows carry the proof; with the second row a cut
// of level 3 the level is 3, with both rows the model's there is no cut row (0).
TEST(FarkasProofLevel, LargestLevelOfTheCutRowsUsed) {
  testenv::QuietEnv e;
  QRXmodel* m = nullptr;
  solve(e.env, {{0, 0}, {5, 5}, {}, {{1, -1}, {1, 1}}, "<<", {-2, 1}}, 0, &m);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  auto* sm = reinterpret_cast<SolverModel*>(m);
  QRXmodel* base = nullptr;  // the state's model: one row
  solve(e.env, {{0, 0}, {5, 5}, {}, {{1, -1}}, "<", {-2}}, 0, &base);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  CutRecord cut{};
  cut.level = 3;
  CutRecord* records[1] = {&cut};
  CutPool pool{};
  pool.active.count = 1;
  pool.active.records = records;
  MipState state{};
  state.model = reinterpret_cast<SolverModel*>(base);
  state.cuts = &pool;
  Proof p = prove(sm, 2, &state);
  ASSERT_EQ(p.status, kProofMade);
  EXPECT_EQ(p.level, 3);
  state.model = sm;  // both rows the model's
  p = prove(sm, 2, &state);
  ASSERT_EQ(p.status, kProofMade);
  EXPECT_EQ(p.level, 0);
  QRXfreemodel(base);
  QRXfreemodel(m);
}

struct StatusCase {
  const char* name;
  Lp lp;
  int rounds;
  int status;
  // Changes the solved state before the call (may be empty); adapt: mark row 0 adaptive.
  std::function<void(SolverModel*)> tamper;
  bool adapt;
};

class FarkasProofStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(FarkasProofStatus, NoProofClearsTheOutputs) {
  const StatusCase& c = GetParam();
  testenv::QuietEnv e;
  QRXmodel* m = nullptr;
  solve(e.env, c.lp, 0, &m);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  auto* sm = reinterpret_cast<SolverModel*>(m);
  if (c.tamper) c.tamper(sm);
  int row_map[1] = {0};
  AdaptiveRowSet set{};
  set.map_size = 1;
  set.row_map = row_map;
  const Proof p = prove(sm, c.rounds, nullptr, c.adapt ? &set : nullptr);
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.status, c.status) << c.name;
  expect_cleared(p, c.name);
  QRXfreemodel(m);
}

// x + y >= 3 over [0, 1]^2: every certificate puts +-1 on both columns and on the row.
const Lp kSingleRow{{0, 0}, {1, 1}, {}, {{1, 1}}, ">", {3}};

// The nonbasic column of the one-row basis claimed superbasic: the certificate's
// multiplier +-1 on it rests on no bound.
void nonbasic_superbasic(SolverModel* sm) {
  SimplexWork* w = work_model_simplex(sm);
  ASSERT_NE(w, nullptr);
  for (int j = 0; j < 2; ++j)
    if (w->VarStatus[j] < 0) {
      w->VarStatus[j] = -3;
      return;
    }
  FAIL() << "no nonbasic column";
}

INSTANTIATE_TEST_SUITE_P(
    Lps, FarkasProofStatus,
    ::testing::Values(
        // x + y <= 3 over [0, 5]^2 is feasible (OPTIMAL).
        StatusCase{"feasible", {{0, 0}, {5, 5}, {}, {{1, 1}}, "<", {3}}, 2, kProofNotInfeasible, nullptr, false},
        StatusCase{"superbasic_multiplier", kSingleRow, 2, kProofInconsistent, nonbasic_superbasic, false},
        // No rounds: nothing is read at all.
        StatusCase{"no_rounds", kSingleRow, 0, kProofUnusable, nullptr, false},
        // Crossing bounds of x decide it: no row.
        StatusCase{"crossing", {{3, 0}, {1, 5}, {}, {{1, 1}}, "<", {10}}, 2, kProofUnusable, nullptr, false},
        // The row is adaptive: the certificate's +-1 on it makes the proof local.
        StatusCase{"adaptive_row", kSingleRow, 2, kProofAdaptive, nullptr, true},
        // 0.001 x + 0.001 y >= 3 over [0, 1]^2, minimising -x - y: both columns start at
        // their upper bounds, the row's logical (value 0.002 - 3) is the basic variable
        // left below its bound with no column to enter; its certificate y = -1 gives the
        // row (-0.001, -0.001), squared norm 2e-6.
        StatusCase{"short_row", {{0, 0}, {1, 1}, {-1, -1}, {{0.001, 0.001}}, ">", {3}}, 2, kProofShort, nullptr,
                   false},
        // 0.0001 x >= 0.0003 and x <= 1 over x >= 0, minimising x: x enters through the
        // first row at 3, the second row's logical l2 = 1 - x = -2 - 1e4 l1 is left below
        // its bound with nothing to enter. Its row of B^-1 [A L] is (0; 1e4, 1): the
        // first row enters with multiplier -1e4 (0.0001 x >= 0.0003 times 1e4 against
        // x <= 1), beyond 1000.
        StatusCase{"large_row_multiplier", {{0}, {1e100}, {1}, {{0.0001}, {1}}, "><", {0.0003, 1}}, 2,
                   kProofLargeRow, nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
