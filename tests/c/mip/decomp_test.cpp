// The component search after the root: its small rules by table, the knapsack pair K
// beside K2 through whole solves and through the search called on a solved root, an
// infeasible component, and refused allocations inside the component solves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "alloc_budget.h"
#include "mip/cutset.h"
#include "mip/decomp.h"
#include "mip/node.h"
#include "mip/root.h"
#include "mip/scenserv.h"
#include "mip/solutionset.h"
#include "mip/symmetry.h"
#include "log_lines.h"
#include "mip/tree.h"
#include "model/model.h"
#include "quorix_c.h"
#include "solve/scenarios_build.h"

namespace {

struct UnlinkedCase {
  double cost, lb, ub, want;
};

TEST(DecompRules, UnlinkedColumnsTakeTheBoundTheirCostPrefers) {
  const UnlinkedCase cases[] = {
      {1.0, -2, 5, -2},      {2e-10, -2, 5, -2},  {-2e-10, -2, 5, 5},  {-3, 0, 1e100, 1e100},
      {1e-11, -2, 5, 0},     {-1e-10, -2, 5, 0},  {0, 3, 7, 3},       {0, -7, -3, -3},
  };
  for (const UnlinkedCase& c : cases)
    EXPECT_EQ(decomp_unlinked_value(c.cost, c.lb, c.ub), c.want) << c.cost << " [" << c.lb << ", " << c.ub << "]";
}

TEST(DecompRules, SliceBudgetsGrowByThirtyPercentUpToTheCap) {
  std::vector<double> seq{500};
  while (seq.size() < 40) seq.push_back(decomp_next_budget(seq.back()));
  EXPECT_DOUBLE_EQ(seq[1], 650);
  EXPECT_DOUBLE_EQ(seq[2], 845);
  EXPECT_DOUBLE_EQ(seq[3], 1098.5);
  EXPECT_DOUBLE_EQ(seq.back(), 50000);
  for (std::size_t k = 1; k < seq.size(); ++k) EXPECT_LE(seq[k], 50000);
}

struct RestartCase {
  int n, T, L;
  bool sos_all_fixed;
  int level;
};

TEST(DecompRules, FixingsAskForARestartByTheirShare) {
  const RestartCase cases[] = {
      {100, 81, 0, false, 3},  // above 80 percent
      {100, 80, 80, false, 1}, // not above 80 percent, but many and linked
      {100, 31, 2, false, 1},  // 31 > 100/5 + 10 and 2 > min(1, 100)
      {100, 31, 1, false, 0},  // too few linked
      {100, 30, 30, false, 0}, // 30 is not above 30
      {100, 5, 0, true, 1},    // every SOS member fixed
      {7, 6, 0, false, 3},
  };
  for (const RestartCase& c : cases)
    EXPECT_EQ(decomp_restart_level(c.n, c.T, c.L, c.sos_all_fixed), c.level) << c.T << " of " << c.n << ", L " << c.L;
}

// K: max 5x1 + 12x2 + 4x3 + 10x4 + 3x5 + 6x6, 6x1 + 4x2 + 5x3 + 8x4 + 8x5 + 9x6 <= 13
// (22 at x2 = x4 = 1) beside K2: max 7u1 + 9u2 + 4u3, 3u1 + 5u2 + 2u3 <= 7 (13 at u2 =
// u3 = 1), binaries; extra rows are appended as given.
QRXmodel* knapsack_pair(QRXenv* env, std::vector<std::vector<std::pair<int, double>>> extra_rows = {},
                        std::string extra_sense = "", std::vector<double> extra_rhs = {}, int extra_cols = 0) {
  QRXmodel* m = nullptr;
  const int n = 9 + extra_cols;
  std::vector<double> obj{5, 12, 4, 10, 3, 6, 7, 9, 4};
  obj.resize(static_cast<std::size_t>(n), 0.0);
  std::vector<char> vtype(static_cast<std::size_t>(n), 'B');
  EXPECT_EQ(QRXnewmodel(env, &m, "pair", n, obj.data(), nullptr, nullptr, vtype.data(), nullptr), 0);
  EXPECT_EQ(QRXsetintattr(m, "ModelSense", QRX_MAXIMIZE), 0);
  int k_ind[] = {0, 1, 2, 3, 4, 5}, k2_ind[] = {6, 7, 8};
  double k_val[] = {6, 4, 5, 8, 8, 9}, k2_val[] = {3, 5, 2};
  EXPECT_EQ(QRXaddconstr(m, 6, k_ind, k_val, '<', 13, nullptr), 0);
  EXPECT_EQ(QRXaddconstr(m, 3, k2_ind, k2_val, '<', 7, nullptr), 0);
  for (std::size_t i = 0; i < extra_rows.size(); ++i) {
    std::vector<int> ind;
    std::vector<double> val;
    for (auto [j, a] : extra_rows[i]) ind.push_back(j), val.push_back(a);
    EXPECT_EQ(QRXaddconstr(m, static_cast<int>(ind.size()), ind.data(), val.data(), extra_sense[i], extra_rhs[i],
                           nullptr),
              0);
  }
  EXPECT_EQ(QRXupdatemodel(m), 0);
  return m;
}

// Frees the model on every way out of a test.
struct ModelGuard {
  QRXmodel* m;
  ~ModelGuard() { QRXfreemodel(m); }
};

const double kPairX[] = {0, 1, 0, 1, 0, 0, 0, 1, 1};

void quiet_root(QRXenv* env) {
  // A fractional root without an incumbent: the components are left for the search.
  ASSERT_EQ(QRXsetintparam(env, "Cuts", 0), 0);
  ASSERT_EQ(QRXsetdblparam(env, "Heuristics", 0), 0);
  ASSERT_EQ(QRXsetintparam(env, "QUOR_PAR_ROOTPROBE", 0), 0);
}

class DecompTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testalloc::budget_started_env(&budget_, &env_), 0);
  }
  void TearDown() override {
    QRXfreeenv(env_);
    EXPECT_EQ(budget_.live.load(), 0);
  }
  testalloc::Budget budget_;
  QRXenv* env_ = nullptr;
};

struct PairRun {
  int disconnected, presolve;
  bool quiet;
  bool cover = false;  // K2 as a cover: min 7u1 + 9u2 + 4u3, 3u1 + 5u2 + 2u3 >= 7
};

class DecompPair : public DecompTest, public ::testing::WithParamInterface<PairRun> {};

TEST_P(DecompPair, SolvesThePairToItsOptimum) {
  const PairRun& r = GetParam();
  QRXmodel* m = knapsack_pair(env_);
  if (r.cover) {
    // The same optimum (0, 1, 1) for K2 as a cover of cost 13: 22 - 13 = 9.
    double cost[] = {-7, -9, -4};
    ASSERT_EQ(QRXsetdblattrarray(m, "Obj", 6, 3, cost), 0);
    ASSERT_EQ(QRXsetcharattrelement(m, "Sense", 1, '>'), 0);
    ASSERT_EQ(QRXupdatemodel(m), 0);
  }
  QRXenv* e = QRXgetenv(m);
  ASSERT_EQ(QRXsetintparam(e, "Disconnected", r.disconnected), 0);
  ASSERT_EQ(QRXsetintparam(e, "Presolve", r.presolve), 0);
  if (r.quiet) quiet_root(e);
  ASSERT_EQ(QRXoptimize(m), 0);
  int status = 0;
  double obj = 0, x[9];
  ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, r.cover ? 9 : 35, 1e-9);
  ASSERT_EQ(QRXgetdblattrarray(m, "X", 0, 9, x), 0);
  for (int j = 0; j < 9; ++j) EXPECT_NEAR(x[j], kPairX[j], 1e-9) << "column " << j;
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(Settings, DecompPair,
                         ::testing::Values(PairRun{2, 0, true}, PairRun{0, 0, true}, PairRun{-1, 0, true},
                                           PairRun{1, 0, true}, PairRun{2, 0, false}, PairRun{-1, -1, false},
                                           PairRun{2, -1, false}, PairRun{2, 0, true, true},
                                           PairRun{-1, 0, true, true}),
                         [](const auto& info) {
                           const PairRun& r = info.param;
                           return "d" + std::string(r.disconnected < 0 ? "m1" : std::to_string(r.disconnected)) +
                                  (r.presolve == 0 ? "_nopre" : "_pre") + (r.quiet ? "_quiet" : "") +
                                  (r.cover ? "_cover" : "");
                         });

// A state of m with its root solved while the component search stays off.
class SolvedRoot {
 public:
  explicit SolvedRoot(QRXmodel* m) : m_(reinterpret_cast<SolverModel*>(m)) {}
  ~SolvedRoot() { tree_free_mip_state(m_->Env, &s_); }
  int solve() {
    if (int rc = tree_setup_mip_state(m_, nullptr, 0, 0, &s_, nullptr); rc != 0) return rc;
    if (int rc = node_install_processor(s_); rc != 0) return rc;
    return root_solve_root(s_, nullptr);
  }
  MipState* state() const { return s_; }

 private:
  SolverModel* m_;
  MipState* s_ = nullptr;
};

TEST_F(DecompTest, TheSmallerComponentIsFixedAtItsOptimum) {
  QRXmodel* m = knapsack_pair(env_);
  ModelGuard guard{m};
  QRXenv* e = QRXgetenv(m);
  ASSERT_EQ(QRXsetintparam(e, "Presolve", 0), 0);
  ASSERT_EQ(QRXsetintparam(e, "Disconnected", 0), 0);
  quiet_root(e);
  {
    SolvedRoot root(m);
    ASSERT_EQ(root.solve(), 0);
    MipState* s = root.state();
    ASSERT_EQ(s->status, kMipInProgress);
    ASSERT_EQ(tree_incumbent_vector(s), nullptr);
    ASSERT_EQ(QRXsetintparam(e, "Disconnected", 2), 0);
    ASSERT_EQ(decomp_solve_components(s, nullptr, nullptr), 0);
    EXPECT_EQ(s->root->status, kMipInProgress);
    const double* lb = tree_local_lower_bounds(s);
    const double* ub = tree_local_upper_bounds(s);
    for (int j = 6; j < 9; ++j) {
      EXPECT_EQ(lb[j], kPairX[j]) << "column " << j;
      EXPECT_EQ(ub[j], kPairX[j]) << "column " << j;
    }
    // The largest is left to the ordinary search.
    int open = 0;
    for (int j = 0; j < 6; ++j) open += ub[j] - lb[j] > 0.5 ? 1 : 0;
    EXPECT_GT(open, 0);
    EXPECT_EQ(reinterpret_cast<SolverModel*>(m)->Presolved, nullptr);
  }
}

// Fixing a piece at one optimum is wrong when other solutions matter: symmetry
// tightenings reach whole orbits, lazy rows may link the pieces, a pool wants more
// than one solution. The full search then leaves every column open.
enum class Guard { kSymmetry, kLazyParam, kPool };

TEST_F(DecompTest, NoPieceIsFixedWhenOtherSolutionsMatter) {
  for (Guard g : {Guard::kSymmetry, Guard::kLazyParam, Guard::kPool}) {
    QRXmodel* m = knapsack_pair(env_);
    ModelGuard guard{m};
    QRXenv* e = QRXgetenv(m);
    ASSERT_EQ(QRXsetintparam(e, "Presolve", 0), 0);
    ASSERT_EQ(QRXsetintparam(e, "Disconnected", 0), 0);
    quiet_root(e);
    SolvedRoot root(m);
    ASSERT_EQ(root.solve(), 0);
    MipState* s = root.state();
    ASSERT_EQ(s->status, kMipInProgress);
    SymmetryState* sy = symmetry_state_of(s);
    switch (g) {
      case Guard::kSymmetry:
        ASSERT_NE(sy, nullptr);
        ASSERT_EQ(sy->structure, nullptr);
        // A generator on continuous columns only still bars the fixings.
        sy->structure = symmetry_new_structure(reinterpret_cast<SolverModel*>(m)->Env, 1, 0, 0, 2, 0, 9);
        ASSERT_NE(sy->structure, nullptr);
        break;
      case Guard::kLazyParam:
        ASSERT_EQ(QRXsetintparam(e, "LazyConstraints", 1), 0);
        break;
      case Guard::kPool:
        s->root->pool_mode = 2;
        break;
    }
    ASSERT_EQ(QRXsetintparam(e, "Disconnected", 2), 0);
    ASSERT_EQ(decomp_solve_components(s, nullptr, nullptr), 0);
    EXPECT_EQ(s->root->status, kMipInProgress) << static_cast<int>(g);
    const double* lb = tree_local_lower_bounds(s);
    const double* ub = tree_local_upper_bounds(s);
    for (int j = 0; j < 9; ++j) EXPECT_GT(ub[j] - lb[j], 0.5) << "column " << j << ", guard " << static_cast<int>(g);
    if (g == Guard::kPool) s->root->pool_mode = 0;
  }
}

// Pieces linked only by a lazy row x2 + u2 <= 1: alone each takes its optimum (35 in
// all), together the best is 33 (K2 at u1 = u3 = 1).
TEST_F(DecompTest, ALazyRowBetweenPiecesHolds) {
  for (int disconnected : {2, -1, 1}) {
    QRXmodel* m = knapsack_pair(env_, {{{1, 1}, {7, 1}}}, "<", {1});
    ModelGuard guard{m};
    ASSERT_EQ(QRXsetintattrelement(m, "Lazy", 2, 1), 0);
    QRXenv* e = QRXgetenv(m);
    ASSERT_EQ(QRXsetintparam(e, "Disconnected", disconnected), 0);
    ASSERT_EQ(QRXsetintparam(e, "Presolve", 0), 0);
    quiet_root(e);
    ASSERT_EQ(QRXoptimize(m), 0);
    int status = 0;
    double obj = 0, x[9];
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    ASSERT_EQ(status, QRX_OPTIMAL) << disconnected;
    ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, 33, 1e-9) << disconnected;
    ASSERT_EQ(QRXgetdblattrarray(m, "X", 0, 9, x), 0);
    EXPECT_LE(x[1] + x[7], 1 + 1e-9) << disconnected;
  }
}

// The two best solutions of the pair differ in K2 (35, then 33 with u1 = u3 = 1): a
// pool search must not keep K2 fixed at its optimum.
TEST_F(DecompTest, APoolSearchKeepsTheSecondBestSolution) {
  for (int disconnected : {2, -1}) {
    QRXmodel* m = knapsack_pair(env_);
    ModelGuard guard{m};
    QRXenv* e = QRXgetenv(m);
    ASSERT_EQ(QRXsetintparam(e, "Disconnected", disconnected), 0);
    ASSERT_EQ(QRXsetintparam(e, "Presolve", 0), 0);
    ASSERT_EQ(QRXsetintparam(e, "PoolSearchMode", 2), 0);
    ASSERT_EQ(QRXsetintparam(e, "PoolSolutions", 2), 0);
    quiet_root(e);
    ASSERT_EQ(QRXoptimize(m), 0);
    int count = 0;
    ASSERT_EQ(QRXgetintattr(m, "SolCount", &count), 0);
    ASSERT_EQ(count, 2) << disconnected;
    ASSERT_EQ(QRXsetintparam(e, "SolutionNumber", 1), 0);
    double second = 0;
    ASSERT_EQ(QRXgetdblattr(m, "PoolObjVal", &second), 0);
    EXPECT_NEAR(second, 33, 1e-9) << disconnected;
  }
}

// The trial on an incumbent (here all zero, given to the state): K2, the smaller, is
// solved with K held at the incumbent and fixed at its optimum; its solution improves
// the incumbent; K, the largest, is left to the search.
TEST_F(DecompTest, TheTrialSolvesTheSmallerComponentOnTheIncumbent) {
  QRXmodel* m = knapsack_pair(env_);
  ModelGuard guard{m};
  QRXenv* e = QRXgetenv(m);
  ASSERT_EQ(QRXsetintparam(e, "Presolve", 0), 0);
  ASSERT_EQ(QRXsetintparam(e, "Disconnected", 0), 0);
  quiet_root(e);
  {
    SolvedRoot root(m);
    ASSERT_EQ(root.solve(), 0);
    MipState* s = root.state();
    ASSERT_EQ(s->status, kMipInProgress);
    const double zero[9] = {};
    int result = 0;
    ASSERT_EQ(solutionset_install_incumbent(s, nullptr, zero, 0, 0, 0, 0, 0, &result, nullptr), 0);
    ASSERT_NE(tree_incumbent_vector(s), nullptr);
    ASSERT_EQ(QRXsetintparam(e, "Disconnected", 1), 0);
    ASSERT_EQ(decomp_solve_components(s, nullptr, nullptr), 0);
    const double* lb = tree_local_lower_bounds(s);
    const double* ub = tree_local_upper_bounds(s);
    for (int j = 6; j < 9; ++j) {
      EXPECT_EQ(lb[j], kPairX[j]) << "column " << j;
      EXPECT_EQ(ub[j], kPairX[j]) << "column " << j;
    }
    EXPECT_LE(tree_incumbent_objective(s), -13 + 1e-9);
    int open = 0;
    for (int j = 0; j < 6; ++j) open += ub[j] - lb[j] > 0.5 ? 1 : 0;
    EXPECT_EQ(open, 6);
  }
}

// A piece with a continuous column: K beside P (max 2b + 1c, c - 4b <= 0, c + 2b <= 5.5,
// b binary, c in [0, 5]; 5.5 at b = 1, c = 3.5). The trial solves P on the incumbent
// 0, confirms it with b fixed and c solved again, and fixes both.
TEST_F(DecompTest, TheTrialConfirmsAMixedPieceByItsContinuousResolve) {
  QRXmodel* m = knapsack_pair(env_, {{{9, -4}, {10, 1}}, {{9, 2}, {10, 1}}}, "<<", {0, 5.5}, 2);
  ModelGuard guard{m};
  double obj[] = {0, 0, 0, 2, 1};
  double ub[] = {0, 0, 0, 1, 5};
  char vtype[] = "BBBBC";
  for (int j = 6; j < 11; ++j) {
    ASSERT_EQ(QRXsetdblattrelement(m, "Obj", j, obj[j - 6]), 0);
    ASSERT_EQ(QRXsetdblattrelement(m, "UB", j, ub[j - 6]), 0);
    ASSERT_EQ(QRXsetcharattrelement(m, "VType", j, vtype[j - 6]), 0);
  }
  ASSERT_EQ(QRXupdatemodel(m), 0);
  QRXenv* e = QRXgetenv(m);
  ASSERT_EQ(QRXsetintparam(e, "Presolve", 0), 0);
  ASSERT_EQ(QRXsetintparam(e, "Disconnected", 0), 0);
  quiet_root(e);
  SolvedRoot root(m);
  ASSERT_EQ(root.solve(), 0);
  MipState* s = root.state();
  ASSERT_EQ(s->status, kMipInProgress);
  const double zero[11] = {};
  int result = 0;
  ASSERT_EQ(solutionset_install_incumbent(s, nullptr, zero, 0, 0, 0, 0, 0, &result, nullptr), 0);
  ASSERT_NE(tree_incumbent_vector(s), nullptr);
  ASSERT_EQ(QRXsetintparam(e, "Disconnected", 1), 0);
  ASSERT_EQ(decomp_solve_components(s, nullptr, nullptr), 0);
  const double* lb = tree_local_lower_bounds(s);
  const double* up = tree_local_upper_bounds(s);
  EXPECT_EQ(lb[9], 1);
  EXPECT_EQ(up[9], 1);
  EXPECT_NEAR(lb[10], 3.5, 1e-9);
  EXPECT_NEAR(up[10], 3.5, 1e-9);
  EXPECT_LE(tree_incumbent_objective(s), -5.5 + 1e-9);
}

// Between slices the termination test may ask for improve mode: the parameters of the
// model and of the sub-models switch, with the log lines saying so, and the search goes
// on.
TEST_F(DecompTest, ImproveModeResetsTheHeuristicParameters) {
  QRXmodel* m = knapsack_pair(env_);
  ModelGuard guard{m};
  QRXenv* e = QRXgetenv(m);
  ASSERT_EQ(QRXsetintparam(e, "Presolve", 0), 0);
  ASSERT_EQ(QRXsetintparam(e, "Disconnected", 0), 0);
  quiet_root(e);
  QRXmodel* other = knapsack_pair(env_);
  ModelGuard other_guard{other};
  SolvedRoot root(m);
  ASSERT_EQ(root.solve(), 0);
  MipState* s = root.state();
  ASSERT_EQ(s->status, kMipInProgress);
  testlog::LogLines log;
  ASSERT_EQ(QRXsetlogcallbackfuncenv(e, &testlog::LogLines::callback, &log), 0);
  ASSERT_EQ(QRXsetintparam(e, "OutputFlag", 1), 0);
  ASSERT_EQ(QRXsetintparam(e, "LogToConsole", 0), 0);
  ASSERT_EQ(QRXsetdblparam(e, "ImproveStartNodes", 0.5), 0);
  s->root->explored = 1;
  SolverModel* subs[] = {reinterpret_cast<SolverModel*>(other)};
  EXPECT_EQ(decomp_reset_heuristic_params(s, subs, 1, 0, nullptr), kMipInProgress);
  EXPECT_TRUE(log.has("Resetting heuristic parameters to focus on improving solution"));
  EXPECT_TRUE(log.has("(using Heuristics=0.5 and RINS=10)..."));
  for (QRXmodel* q : {m, other}) {
    double h = 0;
    int rins = 0;
    ASSERT_EQ(QRXgetdblparam(QRXgetenv(q), "Heuristics", &h), 0);
    ASSERT_EQ(QRXgetintparam(QRXgetenv(q), "RINS", &rins), 0);
    EXPECT_EQ(h, 0.5);
    EXPECT_EQ(rins, 10);
  }
  double start_nodes = 0;
  ASSERT_EQ(QRXgetdblparam(e, "ImproveStartNodes", &start_nodes), 0);
  EXPECT_EQ(start_nodes, 1e100);
}

// Beside K and K2, a.y = 300 over five binaries with a = 101, 103, 107, 109, 113: its
// relaxation is feasible, its integers not (two terms reach at most 222, three at
// least 311), and no single branching shows it. Smaller than K, it is solved before K
// could be left to the ordinary search.
TEST_F(DecompTest, AnInfeasibleComponentEndsTheSearchInfeasible) {
  QRXmodel* m = knapsack_pair(env_, {{{9, 101}, {10, 103}, {11, 107}, {12, 109}, {13, 113}}}, "=", {300}, 5);
  ModelGuard guard{m};
  QRXenv* e = QRXgetenv(m);
  ASSERT_EQ(QRXsetintparam(e, "Presolve", 0), 0);
  ASSERT_EQ(QRXsetintparam(e, "Disconnected", 0), 0);
  quiet_root(e);
  {
    SolvedRoot root(m);
    ASSERT_EQ(root.solve(), 0);
    MipState* s = root.state();
    ASSERT_EQ(s->status, kMipInProgress);
    ASSERT_EQ(QRXsetintparam(e, "Disconnected", 2), 0);
    ASSERT_EQ(decomp_solve_components(s, nullptr, nullptr), 0);
    EXPECT_EQ(s->root->status, kMipInfeasible);
  }
  // And through the whole solve.
  ASSERT_EQ(QRXsetintparam(e, "Disconnected", 2), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
  EXPECT_EQ(status, QRX_INFEASIBLE);
}

// The pair with two scenarios: scenario 1 lowers K2's capacity to 5, where K2's best
// is 11 (u1 = u3 = 1; u2 alone gives 9), so the optima are 35 and 33 with K's 22 in
// both. In the extended model K2, the two indicators and the choice row form the
// scenario component beside K.
QRXmodel* scenario_pair(QRXenv* env) {
  QRXmodel* m = knapsack_pair(env);
  EXPECT_EQ(QRXsetintattr(m, "NumScenarios", 2), 0);
  EXPECT_EQ(QRXsetintparam(QRXgetenv(m), "ScenarioNumber", 1), 0);
  EXPECT_EQ(QRXsetdblattrelement(m, "ScenNRHS", 1, 5), 0);
  EXPECT_EQ(QRXsetintparam(QRXgetenv(m), "ScenarioNumber", 0), 0);
  EXPECT_EQ(QRXupdatemodel(m), 0);
  return m;
}

const double kScenObj[2] = {35, 33};
const double kScenX[2][9] = {{0, 1, 0, 1, 0, 0, 0, 1, 1}, {0, 1, 0, 1, 0, 0, 1, 0, 1}};

class DecompScenarios : public DecompTest, public ::testing::WithParamInterface<int> {};

// Whatever the component search does, every scenario ends at its own optimum.
TEST_P(DecompScenarios, EachScenarioReachesItsOptimum) {
  QRXmodel* m = scenario_pair(env_);
  ModelGuard guard{m};
  QRXenv* e = QRXgetenv(m);
  ASSERT_EQ(QRXsetintparam(e, "Disconnected", GetParam()), 0);
  quiet_root(e);
  ASSERT_EQ(QRXoptimize(m), 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(QRXsetintparam(e, "ScenarioNumber", k), 0);
    double obj = 0, bound = 0, x[9];
    ASSERT_EQ(QRXgetdblattr(m, "ScenNObjVal", &obj), 0);
    ASSERT_EQ(QRXgetdblattr(m, "ScenNObjBound", &bound), 0);
    ASSERT_EQ(QRXgetdblattrarray(m, "ScenNX", 0, 9, x), 0);
    EXPECT_NEAR(obj, kScenObj[k], 1e-9) << "scenario " << k;
    EXPECT_NEAR(bound, kScenObj[k], 1e-6) << "scenario " << k;
    for (int j = 0; j < 9; ++j) EXPECT_NEAR(x[j], kScenX[k][j], 1e-9) << "scenario " << k << ", column " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Disconnected, DecompScenarios, ::testing::Values(0, 2, -1),
                         [](const auto& info) { return info.param < 0 ? std::string("m1") : std::to_string(info.param); });

// The search itself on the extended model of the pair, from the incumbent "x1 = 1 in
// K (5), K2 empty, scenario 0": the scenario component (5 columns) is searched before
// K as a scenario search of its own, and each scenario's best becomes its part plus
// K's 22. Both scenarios are then proven and closed, which ends the search. The
// component searches wrote their node lines into the model's log in the whole model's
// terms: K's 5 added to the scenario component's incumbents 13 and 11.
TEST_F(DecompTest, TheScenarioComponentIsSolvedPerScenario) {
  QRXmodel* m = scenario_pair(env_);
  ModelGuard guard{m};
  SolverModel* ext = nullptr;
  ASSERT_EQ(scenarios_build_extended(reinterpret_cast<SolverModel*>(m), &ext, nullptr), 0);
  QRXmodel* qe = reinterpret_cast<QRXmodel*>(ext);
  ModelGuard ext_guard{qe};
  ASSERT_EQ(ext->Data->NumVars, 11);
  QRXenv* e = QRXgetenv(qe);
  ASSERT_EQ(QRXsetintparam(e, "Disconnected", 0), 0);
  quiet_root(e);
  testlog::LogLines log;
  ASSERT_EQ(QRXsetlogcallbackfuncenv(e, &testlog::LogLines::callback, &log), 0);
  ASSERT_EQ(QRXsetintparam(e, "LogToConsole", 0), 0);
  ASSERT_EQ(QRXsetintparam(e, "OutputFlag", 1), 0);
  SolvedRoot root(qe);
  ASSERT_EQ(root.solve(), 0);
  MipState* s = root.state();
  ASSERT_EQ(s->status, kMipInProgress);
  ASSERT_NE(s->scen, nullptr);
  double start[11] = {};
  start[0] = start[9] = 1;
  int result = 0;
  ASSERT_EQ(solutionset_install_incumbent(s, nullptr, start, 0, 0, 0, 0, 0, &result, nullptr), 0);
  ASSERT_NE(tree_incumbent_vector(s), nullptr);
  const std::size_t before = log.lines.size();
  ASSERT_EQ(QRXsetintparam(e, "Disconnected", 2), 0);
  ASSERT_EQ(decomp_solve_components(s, nullptr, nullptr), 0);
  EXPECT_EQ(s->root->status, kMipOptimal);
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(s->scen->obj[k], -kScenObj[k], 1e-9) << "scenario " << k;
    ASSERT_NE(s->scen->x[k], nullptr);
    for (int j = 0; j < 9; ++j) EXPECT_NEAR(s->scen->x[k][j], kScenX[k][j], 1e-9) << "scenario " << k << ", column " << j;
    EXPECT_NEAR(s->scen->x[k][9 + k], 1, 1e-9);
  }
  EXPECT_TRUE(log.has("Scenario 0 has been solved. 1/2 scenarios left."));
  EXPECT_TRUE(log.has("Scenario 1 has been solved. 0/2 scenarios left."));
  // Node lines of the component searches under the whole search's header: depth at
  // least 1 (the component's root is a node of the whole search), counted from the
  // whole search's explored nodes.
  EXPECT_TRUE(log.has(" Expl Unexpl |  Obj  Depth IntInf | Incumbent    BestBd   Gap | It/Node Time"));
  int node_lines = 0;
  for (std::size_t i = before; i < log.lines.size(); ++i) {
    double expl = 0, unexpl = 0;
    char obj[32] = "";
    int depth = -1;
    if (std::sscanf(log.lines[i].c_str(), " %lf %lf %31s %d", &expl, &unexpl, obj, &depth) == 4 && depth >= 1) {
      ++node_lines;
      EXPECT_GE(expl, 3) << log.lines[i];
      // Incumbent, BestBd, Gap, It/Node and Time end the line.
      std::vector<std::string> tokens;
      for (std::size_t p = 0, q; p < log.lines[i].size(); p = q) {
        p = log.lines[i].find_first_not_of(' ', p);
        if (p == std::string::npos) break;
        q = log.lines[i].find(' ', p);
        if (q == std::string::npos) q = log.lines[i].size();
        tokens.push_back(log.lines[i].substr(p, q - p));
      }
      ASSERT_GE(tokens.size(), 9u) << log.lines[i];
      const double shown = std::stod(tokens[tokens.size() - 5]);
      EXPECT_TRUE(std::fabs(shown - 18) < 1e-9 || std::fabs(shown - 16) < 1e-9) << log.lines[i];
    }
  }
  EXPECT_GT(node_lines, 0);
}

// Refusals at points spread over the component search: 10001 or a finished call, and
// nothing left behind once the state and the model are gone.
TEST_F(DecompTest, RefusedAllocationsFreeEverySubModel) {
  testalloc::spread_refusals(budget_, 10, 60, [&](long allowed, long* calls) {
    QRXmodel* m = knapsack_pair(env_);
    QRXenv* e = QRXgetenv(m);
    EXPECT_EQ(QRXsetintparam(e, "Presolve", 0), 0);
    EXPECT_EQ(QRXsetintparam(e, "Disconnected", 0), 0);
    quiet_root(e);
    int rc = -1;
    {
      SolvedRoot root(m);
      rc = root.solve();
      EXPECT_EQ(rc, 0);
      if (rc == 0) {
        EXPECT_EQ(QRXsetintparam(e, "Disconnected", 2), 0);
        rc = testalloc::with_allowance(
            budget_, allowed, [&] { return decomp_solve_components(root.state(), nullptr, nullptr); }, calls);
        EXPECT_EQ(reinterpret_cast<SolverModel*>(m)->Presolved, nullptr);
      }
    }
    QRXfreemodel(m);
    return rc;
  });
}

}  // namespace

namespace {

// A finished block beside an unfinished part: min -x0 - x1 - y0 - (y1 + ... + y9)/2
// over binaries, x0 + x1 <= 1.5 and y0 + ... + y9 <= 1, at the relaxation point
// x0 = 1/2, x1 = 1, y0 = 1, with zero duals (so the reduced costs are the costs). The
// block y holds ten of twelve columns: fixed, it asks for restart level 3.
constexpr int kBlockCols = 12;

class SolvedBlocks : public DecompTest {
 protected:
  void build() {
    double obj[kBlockCols] = {-1, -1, -1};
    for (int j = 3; j < kBlockCols; ++j) obj[j] = -0.5;
    char vtype[kBlockCols + 1] = "BBBBBBBBBBBB";
    ASSERT_EQ(QRXnewmodel(env_, &m_, "blocks", kBlockCols, obj, nullptr, nullptr, vtype, nullptr), 0);
    int xi[] = {0, 1}, yi[10];
    double xv[] = {1, 1}, yv[10];
    for (int k = 0; k < 10; ++k) yi[k] = 2 + k, yv[k] = 1;
    ASSERT_EQ(QRXaddconstr(m_, 2, xi, xv, '<', 1.5, nullptr), 0);
    ASSERT_EQ(QRXaddconstr(m_, 10, yi, yv, '<', 1, nullptr), 0);
    QRXenv* e = QRXgetenv(m_);
    // Restarts must be possible for a restart request to count.
    ASSERT_EQ(QRXsetintparam(e, "Presolve", -1), 0);
    ASSERT_EQ(QRXsetdblparam(e, "QUOR_PAR_MIPLIM", 510), 0);
    ASSERT_EQ(QRXupdatemodel(m_), 0);
    ASSERT_EQ(tree_setup_mip_state(reinterpret_cast<SolverModel*>(m_), nullptr, 0, 0, &s_, nullptr), 0);
  }
  void TearDown() override {
    if (s_) tree_free_mip_state(reinterpret_cast<SolverModel*>(m_)->Env, &s_);
    if (m_) QRXfreemodel(m_);
    DecompTest::TearDown();
  }
  // Values, then the row slacks; reduced costs, then the row duals.
  std::vector<double> point(double x0, double y1) const {
    std::vector<double> x(kBlockCols + 2, 0.0);
    x[0] = x0, x[1] = 1, x[2] = 1, x[3] = y1;
    x[kBlockCols] = 1.5 - x0 - 1;
    x[kBlockCols + 1] = -y1;
    return x;
  }
  std::vector<double> duals(double rc3 = -0.5) const {
    std::vector<double> d(kBlockCols + 2, 0.0);
    d[0] = d[1] = d[2] = -1;
    for (int j = 3; j < kBlockCols; ++j) d[static_cast<std::size_t>(j)] = -0.5;
    d[3] = rc3;
    return d;
  }
  int fix(const std::vector<double>& x, const std::vector<double>& dual, int lp_rows = -1) {
    work_ = 0;
    return decomp_fix_solved_blocks(s_->root_node, lp_rows, x.data(), dual.data(), &work_);
  }
  // The cut ind x <= rhs (coefficients 1) as the relaxation's one active row: straight
  // into the pool's candidates (the global route would turn a cut on binaries into
  // bounds), then into the relaxation.
  void add_active_cut(const std::vector<int>& ind, double rhs, CutRecord** out) {
    if (!s_->cuts) {
      ASSERT_EQ(cutset_create_pool(s_), 0);
    }
    std::vector<int> idx = ind;
    std::vector<double> val(ind.size(), 1.0);
    SolverEnv* env = reinterpret_cast<SolverModel*>(m_)->Env;
    CutRecord* made = nullptr;
    ASSERT_EQ(cutset_create_cut(s_, &made, static_cast<int>(idx.size()), idx.data(), val.data(), '<', 3, 0, rhs, 1.0,
                                nullptr),
              0);
    int dup = 0;
    ASSERT_EQ(cutset_list_add(env, &s_->cuts->candidates, made, 0, &dup), 0);
    ASSERT_EQ(cutset_activate_candidates(env, s_->cuts, 0), 0);
    ASSERT_EQ(s_->cuts->active.count, 1);
    *out = s_->cuts->active.records[0];
  }
  // x and d extended by the cut's row: its slack at x and its dual 0.
  static void append_cut_row(const CutRecord* c, std::vector<double>& x, std::vector<double>& d) {
    double activity = 0;
    for (int e = 0; e < c->len; ++e) activity += c->val[e] * x[static_cast<std::size_t>(c->ind[e])];
    x.push_back(c->rhs - activity);
    d.push_back(0.0);
  }
  int fixed_columns() const {
    int k = 0;
    for (int j = 0; j < kBlockCols; ++j)
      k += tree_local_upper_bounds(s_)[j] - tree_local_lower_bounds(s_)[j] < 0.5 ? 1 : 0;
    return k;
  }
  QRXmodel* m_ = nullptr;
  MipState* s_ = nullptr;
  double work_ = 0;
};

TEST_F(SolvedBlocks, AFinishedBlockIsFixedAndAsksForARestart) {
  build();
  ASSERT_EQ(fixed_columns(), 0);
  ASSERT_EQ(fix(point(0.5, 0), duals()), 0);
  EXPECT_EQ(s_->restart_level, 3);
  EXPECT_EQ(fixed_columns(), 10);
  EXPECT_EQ(tree_local_lower_bounds(s_)[2], 1);
  for (int j = 3; j < kBlockCols; ++j) EXPECT_EQ(tree_local_upper_bounds(s_)[j], 0) << "column " << j;
  EXPECT_EQ(tree_local_upper_bounds(s_)[0], 1) << "the fractional column stays free";
}

TEST_F(SolvedBlocks, ASymmetryGeneratorOnAnIntegerColumnFixesNothing) {
  build();
  SymmetryState* sy = symmetry_state_of(s_);
  ASSERT_NE(sy, nullptr);
  sy->structure = symmetry_new_structure(reinterpret_cast<SolverModel*>(m_)->Env, 1, 1, 0, 2, 0, kBlockCols);
  ASSERT_NE(sy->structure, nullptr);
  ASSERT_EQ(fix(point(0.5, 0), duals()), 0);
  EXPECT_EQ(s_->restart_level, 0);
  EXPECT_EQ(fixed_columns(), 0);
}

// The block's reduced costs must match its own duals at the root: a given reduced
// cost off by more than 0.01 rejects it.
TEST_F(SolvedBlocks, AReducedCostTheDualsDoNotGiveRejectsTheBlock) {
  build();
  ASSERT_EQ(fix(point(0.5, 0), duals(-0.48)), 0);
  EXPECT_EQ(fixed_columns(), 0);
  EXPECT_EQ(s_->restart_level, 0);
}

// A point where the unfinished part reaches every row (y1 fractional too) fixes
// nothing, and is charged what the whole search is: the 12 entries of the rows, the
// 12 columns and the 2 rows, the same as a point that leaves a block.
TEST_F(SolvedBlocks, SeedsReachingEveryRowFixNothing) {
  build();
  ASSERT_EQ(fix(point(0.5, 0.5), duals()), 0);
  EXPECT_EQ(fixed_columns(), 0);
  EXPECT_EQ(work_, 26.0);
  ASSERT_EQ(fix(point(0.5, 0), duals(-0.48)), 0);
  EXPECT_EQ(fixed_columns(), 0);
  EXPECT_EQ(work_, 26.0);
}

// A cut row of the relaxation, x1 + y0 + y1 <= 2.5 (slack 1/2 at the point), ties the
// block y to the unfinished x through x1 and y0 at their upper bounds: over the
// relaxation's rows nothing is fixed, over the model's own rows the block is.
TEST_F(SolvedBlocks, CutRowsOfTheRelaxationJoinTheBlocks) {
  build();
  CutRecord* c = nullptr;
  ASSERT_NO_FATAL_FAILURE(add_active_cut({1, 2, 3}, 2.5, &c));
  // Values then three slacks; reduced costs then three duals (the cut's 0).
  std::vector<double> x = point(0.5, 0), d = duals();
  append_cut_row(c, x, d);
  ASSERT_GT(x.back(), 0.0);
  ASSERT_EQ(fix(x, d, 3), 0);
  EXPECT_EQ(fixed_columns(), 0);
  EXPECT_EQ(s_->restart_level, 0);
  // A relaxation that holds no cut row yet sees the model's rows alone.
  ASSERT_EQ(fix(point(0.5, 0), duals(), 2), 0);
  EXPECT_EQ(fixed_columns(), 10);
}

// The model's rows are read once per state and serve later calls with and without cut
// rows: a first call that rejects the block, then the cut x1 + y0 + y1 <= 2.5 (which
// ties the block to x, and is charged with its 3 entries and 1 row), then the model's
// rows alone, which fix the block.
TEST_F(SolvedBlocks, TheModelRowsOfAnEarlierCallServeLaterCalls) {
  build();
  ASSERT_EQ(fix(point(0.5, 0), duals(-0.48), 2), 0);
  EXPECT_EQ(fixed_columns(), 0);
  EXPECT_EQ(work_, 26.0);
  CutRecord* c = nullptr;
  ASSERT_NO_FATAL_FAILURE(add_active_cut({1, 2, 3}, 2.5, &c));
  std::vector<double> x = point(0.5, 0), d = duals();
  append_cut_row(c, x, d);
  ASSERT_EQ(fix(x, d, 3), 0);
  EXPECT_EQ(fixed_columns(), 0);
  EXPECT_EQ(work_, 30.0);
  ASSERT_EQ(fix(point(0.5, 0), duals(), 2), 0);
  EXPECT_EQ(fixed_columns(), 10);
  EXPECT_EQ(s_->restart_level, 3);
}

// A cut row inside the block y (y0 + y1 <= 1.5, slack 1/2) leaves the block finished,
// but only while the pool's active cut stands at its LP position: a record whose slot
// is not its place in the list is not read as the relaxation's row.
TEST_F(SolvedBlocks, CutRowsAreReadOnlyWhileThePoolMatchesTheRelaxation) {
  build();
  CutRecord* c = nullptr;
  ASSERT_NO_FATAL_FAILURE(add_active_cut({2, 3}, 1.5, &c));
  std::vector<double> x = point(0.5, 0), d = duals();
  append_cut_row(c, x, d);
  ASSERT_GT(x.back(), 0.0);
  ASSERT_EQ(c->lp_slot, 0);
  c->lp_slot = -1;
  ASSERT_EQ(fix(x, d, 3), 0);
  EXPECT_EQ(fixed_columns(), 0);
  EXPECT_EQ(s_->restart_level, 0);
  c->lp_slot = 0;
  ASSERT_EQ(fix(x, d, 3), 0);
  EXPECT_EQ(fixed_columns(), 10);
}

// Refused allocations leave the domain untouched: 10001 until the call has what it
// needs, then the block is fixed as without refusals.
TEST_F(SolvedBlocks, RefusedAllocationsChangeNothing) {
  build();
  const std::vector<double> x = point(0.5, 0), d = duals();
  int rc = -1;
  for (long k = 0; k < 200 && rc != 0; ++k) {
    budget_.allowed = k;
    rc = fix(x, d, 2);
    budget_.allowed = -1;
    ASSERT_TRUE(rc == 0 || rc == QRX_ERROR_OUT_OF_MEMORY) << "k=" << k << " rc " << rc;
    if (rc != 0) {
      EXPECT_EQ(fixed_columns(), 0) << "k=" << k;
      EXPECT_EQ(s_->restart_level, 0) << "k=" << k;
    }
  }
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(fixed_columns(), 10);
}

// K2 beside two continuous columns in [0, 1] under one SOS1 (max 3w0 + 4w1): the SOS
// is a component of its own, the smaller one, and goes into its sub-model whole, so
// its piece is fixed at (0, 1) and not at the point (1, 1) that ignores the SOS.
TEST_F(DecompTest, AnSosGoesWithItsMembersIntoOneComponent) {
  QRXmodel* m = nullptr;
  double obj[] = {7, 9, 4, 3, 4};
  double ub[] = {1, 1, 1, 1, 1};
  char vtype[] = "BBBCC";
  ASSERT_EQ(QRXnewmodel(env_, &m, "sos", 5, obj, nullptr, ub, vtype, nullptr), 0);
  ModelGuard guard{m};
  ASSERT_EQ(QRXsetintattr(m, "ModelSense", QRX_MAXIMIZE), 0);
  int k2[] = {0, 1, 2};
  double k2v[] = {3, 5, 2};
  ASSERT_EQ(QRXaddconstr(m, 3, k2, k2v, '<', 7, nullptr), 0);
  int types[] = {1}, beg[] = {0}, members[] = {3, 4};
  double weights[] = {1, 2};
  ASSERT_EQ(QRXaddsos(m, 1, 2, types, beg, members, weights), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  QRXenv* e = QRXgetenv(m);
  ASSERT_EQ(QRXsetintparam(e, "Presolve", 0), 0);
  ASSERT_EQ(QRXsetintparam(e, "Disconnected", 0), 0);
  quiet_root(e);
  SolvedRoot root(m);
  ASSERT_EQ(root.solve(), 0);
  MipState* s = root.state();
  ASSERT_EQ(s->status, kMipInProgress);
  ASSERT_EQ(QRXsetintparam(e, "Disconnected", 2), 0);
  ASSERT_EQ(decomp_solve_components(s, nullptr, nullptr), 0);
  EXPECT_EQ(s->root->status, kMipInProgress);
  const double* lb = tree_local_lower_bounds(s);
  const double* ub2 = tree_local_upper_bounds(s);
  EXPECT_EQ(lb[3], 0);
  EXPECT_EQ(ub2[3], 0);
  EXPECT_EQ(lb[4], 1);
  EXPECT_EQ(ub2[4], 1);
}

}  // namespace
