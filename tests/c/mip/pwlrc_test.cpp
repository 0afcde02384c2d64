// Piecewise-linear reduced costs: which rows the build takes (a table over the main
// column's coefficient and the row's sense), bounds on the main column from a
// relaxation result worked by hand at the root and at nodes of several depths, rows
// given up at a node, cutoff records at the root without an incumbent, and the build
// under refused allocations.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mip/boundset.h"
#include "mip/node.h"
#include "mip/pwlrc.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "store_fixture.h"

namespace {

using storetest::StoreTest;

// Columns m (integer, or continuous with main_type 'C', [0, 20]), sA [0, 2], sB [0, 4],
// sC [0, 20], q [0, 100], s4, s5. Row 0 ties m to the singletons sA, sB, sC (objective
// costs -1, 0, 2 per unit of m); rows 1 and 2 hold m and q, two non-singletons each;
// row 3 holds singletons only.
storetest::Model chain_model(double am, char sense, char main_type = 'I') {
  return storetest::Model{{0, -1, 0, 2, 0, 1, 1},
                          {0, 0, 0, 0, 0, 0, 0},
                          {20, 2, 4, 20, 100, 1, 1},
                          std::string(1, main_type) + "CCCCCC",
                          {{{am, -1, -1, -1, 0, 0, 0}, sense, 0},
                           {{1, 0, 0, 0, 1, 0, 0}, '<', 30},
                           {{-1, 0, 0, 0, 1, 0, 0}, '<', 5},
                           {{0, 0, 0, 0, 0, 1, 1}, '<', 1}}};
}

class Pwlrc : public StoreTest {
 protected:
  void build(const storetest::Model& m) {
    // The continuous columns stay continuous (the type detection would make them integral).
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLIEDINT", 0), 0);
    state_of(m);
    node_ = s_->root_node;
    ASSERT_EQ(node_setup_bounds(node_, nullptr), 0);
    node_->data->keeps_bounds = 1;
    ASSERT_EQ(pwlrc_build(s_, nullptr), 0);
  }
  const PwlReducedCostSet* set() const { return static_cast<const PwlReducedCostSet*>(model()->RootCache); }
  // The node's relaxation: x and d over the columns, pi over the rows, objective f.
  void set_result(const std::vector<double>& x, const std::vector<double>& d, const std::vector<double>& pi, double f,
                  double cutoff) {
    const int n = static_cast<int>(x.size()), m = static_cast<int>(pi.size());
    ASSERT_EQ(node_create_result(node_), 0);
    NodeLpResult* r = node_->result;
    node_clear_result(node_);
    r->solution = static_cast<double*>(malloc_calloc(menv(), 2 * (n + m) + 1, sizeof(double)));
    ASSERT_NE(r->solution, nullptr);
    std::memcpy(r->solution, x.data(), sizeof(double) * x.size());
    std::memcpy(r->solution + n + m, d.data(), sizeof(double) * d.size());
    std::memcpy(r->solution + 2 * n + m, pi.data(), sizeof(double) * pi.size());
    r->rows = m;
    r->lp_status = kNodeLpOptimal;
    node_->lp_obj = f;
    s_->pool->cutoff = cutoff;
  }
  // m = 3 with sA at its high end (unit cost -1), sB inside (cost 0: the active piece)
  // and sC at its low end (cost 2), gap 1. Down: sB's unit for free, then sA at 1 per
  // unit: m >= 3 - 1 - 1 = 1. Up: sB's 3 units for free, then sC at 2: m <= 6.5, so 6.
  void chain_result(double cutoff = 1.0) {
    set_result({3, 2, 1, 0, 0, 0, 0}, {0, -1, 0, 2, 0, 0, 0}, {0, 0, 0, 0}, 0.0, cutoff);
  }
  MipNode* node_ = nullptr;
};

struct BuildCase {
  const char* name;
  double am;
  char sense;
  int rows;
  int positions;  // of the one row, when built
};

class PwlrcBuild : public Pwlrc, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(PwlrcBuild, TakesRowsWithOneMainColumnAndModestCoefficients) {
  const BuildCase& c = GetParam();
  // A continuous m: with a large coefficient its domain shrinks below one unit.
  build(chain_model(c.am, c.sense, 'C'));
  if (c.rows == 0) {
    EXPECT_EQ(set(), nullptr);
    return;
  }
  ASSERT_NE(set(), nullptr);
  ASSERT_EQ(set()->rows, c.rows);
  EXPECT_EQ(set()->row_id[0], 0);
  EXPECT_EQ(set()->offset[1] - set()->offset[0], c.positions);
  EXPECT_EQ(set()->col[0], 0);
  // Pieces by cost per unit of m: sA (-1 / (1 / am)), then the slack (0) before sB (0,
  // ties by column), then sC.
  std::vector<int> cols(set()->col + 1, set()->col + c.positions);
  std::vector<int> want = c.sense == '=' ? std::vector<int>{1, 2, 3} : std::vector<int>{1, -1, 2, 3};
  EXPECT_EQ(cols, want);
  EXPECT_NEAR(set()->coef[1], 1.0 / c.am, 1e-15);
}

INSTANTIATE_TEST_SUITE_P(Table, PwlrcBuild,
                         ::testing::Values(BuildCase{"equation", 1.0, '=', 1, 4},
                                           BuildCase{"less_row_gets_slack", 1.0, '<', 1, 5},
                                           BuildCase{"coefficient_1e4", 1e4, '=', 1, 4},
                                           BuildCase{"coefficient_above_1e4", 1.0001e4, '=', 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pwlrc, RootTightensTheGlobalDomain) {
  build(chain_model(1.0, '='));
  chain_result();
  int count = -1;
  ASSERT_EQ(pwlrc_tighten_bounds(s_, node_, nullptr, nullptr, &count, nullptr), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(s_->domain->lb[0], 1.0);
  EXPECT_EQ(s_->domain->ub[0], 6.0);
}

struct DepthCase {
  const char* name;
  int depth;
  double lb, ub;  // expected node bounds of m
};

class PwlrcDepth : public Pwlrc, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(PwlrcDepth, NodeBoundsCutEnoughOfTheDomain) {
  const DepthCase& c = GetParam();
  build(chain_model(1.0, '='));
  chain_result();
  node_->depth = c.depth;
  BoundChangeList* list = nullptr;
  int count = -1;
  ASSERT_EQ(pwlrc_tighten_bounds(s_, node_, &list, nullptr, &count, nullptr), 0);
  node_free_bound_change_list(menv(), &list);
  EXPECT_EQ(node_lower_bounds(node_)[0], c.lb);
  EXPECT_EQ(node_upper_bounds(node_)[0], c.ub);
  // The global domain is left alone at nodes.
  EXPECT_EQ(s_->domain->lb[0], 0.0);
  EXPECT_EQ(s_->domain->ub[0], 20.0);
}

// The new lower bound 1 keeps 95 % of [0, 20], the upper bound 6 keeps 30 %: a depth-5
// node wants half the domain gone.
INSTANTIATE_TEST_SUITE_P(Table, PwlrcDepth,
                         ::testing::Values(DepthCase{"shallow", 1, 1, 6}, DepthCase{"depth3", 3, 1, 6},
                                           DepthCase{"depth5", 5, 0, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pwlrc, RowsGivenUpLeaveTheBounds) {
  build(chain_model(1.0, '='));
  struct Case {
    const char* name;
    std::vector<double> x, d;
    double cutoff;
  } cases[] = {
      // sB and sC both off their cheap ends: the point does not follow the cost order.
      {"off_cost_order", {4, 2, 1, 1, 0, 0, 0}, {0, -1, 0, 2, 0, 0, 0}, 1.0},
      // sA and sB cost the same per unit.
      {"costs_not_rising", {3, 2, 1, 0, 0, 0, 0}, {0, 0, 0, 2, 0, 0, 0}, 1.0},
      // The row does not hold at the point.
      {"row_violated", {3.5, 2, 1, 0, 0, 0, 0}, {0, -1, 0, 2, 0, 0, 0}, 1.0},
      // No gap left.
      {"no_gap", {3, 2, 1, 0, 0, 0, 0}, {0, -1, 0, 2, 0, 0, 0}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_result(c.x, c.d, {0, 0, 0, 0}, 0.0, c.cutoff);
    int count = -1;
    ASSERT_EQ(pwlrc_tighten_bounds(s_, node_, nullptr, nullptr, &count, nullptr), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(s_->domain->lb[0], 0.0);
    EXPECT_EQ(s_->domain->ub[0], 20.0);
  }
}

TEST_F(Pwlrc, FixedPieceAtTheNodeGivesTheRowUp) {
  build(chain_model(1.0, '='));
  chain_result();
  node_->depth = 1;
  int col = 3;
  double v = 0.0;
  char sense = '<';
  node_tighten_bounds(node_, 1, &col, &v, &sense, nullptr);
  ASSERT_EQ(node_upper_bounds(node_)[3], 0.0);
  BoundChangeList* list = nullptr;
  int count = -1;
  ASSERT_EQ(pwlrc_tighten_bounds(s_, node_, &list, nullptr, &count, nullptr), 0);
  node_free_bound_change_list(menv(), &list);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(node_lower_bounds(node_)[0], 0.0);
  EXPECT_EQ(node_upper_bounds(node_)[0], 20.0);
}

TEST_F(Pwlrc, StaleSetIsIgnored) {
  build(chain_model(1.0, '='));
  chain_result();
  const_cast<PwlReducedCostSet*>(set())->model_nonzeros += 1;
  int count = -1;
  ASSERT_EQ(pwlrc_tighten_bounds(s_, node_, nullptr, nullptr, &count, nullptr), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(s_->domain->ub[0], 20.0);
}

// m - sA <= 0 with sA in [0.5, 10] at 0.5 (reduced cost 1) and m at its lower bound 0:
// the row's slack (0.5) lets m rise half a unit for free, then sA must follow at 1 per
// unit. The first unit costs 0.5 (less the walks' margins): with no incumbent the root
// still records "m <= 0 once the cutoff is below f + 0.5".
TEST_F(Pwlrc, RootRecordsWithoutIncumbent) {
  build(storetest::Model{{0, 1, 0},
                         {0, 0.5, 0},
                         {20, 10, 100},
                         "ICC",
                         {{{1, -1, 0}, '<', 0}, {{1, 0, 1}, '<', 30}, {{-1, 0, 1}, '<', 5}}});
  ASSERT_NE(set(), nullptr);
  const double f = 0.5;
  set_result({0, 0.5, 0}, {0, 1, 0}, {0, 0, 0}, f, 1e100);
  int count = -1;
  ASSERT_EQ(pwlrc_tighten_bounds(s_, node_, nullptr, nullptr, &count, nullptr), 0);
  EXPECT_EQ(count, 0);
  const double unit = -1e-6 * 0.5 + (1 - 1e-6) * 0.5;
  EXPECT_NEAR(s_->domain->cut_threshold[0], f + unit, 1e-9);
  EXPECT_EQ(s_->domain->cut_value[0], 0.0);
}

// m = 2 at its upper end with sA (unit cost -1 per unit of m) and a costless sB both
// full: lowering m by one unit costs nothing (sB gives it), so no record may say
// "m >= 2 once the cutoff is below f + c" for any c above the walks' margins. The
// second unit, through sA, must not be taken for the first.
TEST_F(Pwlrc, FreeFirstUnitGivesNoRecord) {
  build(storetest::Model{{0, -3, -0.75, 0},
                         {0, 0, 0, 0},
                         {2, 1, 1, 100},
                         "ICCC",
                         {{{1, -1, -1, 0}, '=', 0}, {{1, 0, 0, 1}, '<', 30}, {{-1, 0, 0, 1}, '<', 5}}});
  ASSERT_NE(set(), nullptr);
  set_result({2, 1, 1, 0}, {0, -2.25, 0, 0}, {-0.75, 0, 0}, 0.0, 1e100);
  int count = -1;
  ASSERT_EQ(pwlrc_tighten_bounds(s_, node_, nullptr, nullptr, &count, nullptr), 0);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(s_->domain->cut_threshold[0] > 1e-5 && s_->domain->cut_threshold[0] < 1e30)
      << s_->domain->cut_threshold[0];
  EXPECT_EQ(s_->domain->lb[0], 0.0);
}

TEST_F(Pwlrc, BuildUnderRefusedAllocations) {
  build(chain_model(1.0, '<'));
  ASSERT_NE(set(), nullptr);
  pwlrc_free(menv(), &model()->RootCache);
  each_refusal([&] { return pwlrc_build(s_, nullptr); }, [&] { EXPECT_EQ(set(), nullptr); });
  ASSERT_NE(set(), nullptr);
  EXPECT_EQ(set()->rows, 1);
}

}  // namespace

namespace {

// Whole solves of generated models in which each integer column m_i is tied to three
// singleton columns with their own costs (rows of sense '=', '<' or '>') and the m_i
// share two knapsack rows: the optimum with the piecewise-linear reduced costs equals
// the one without.
struct Generated {
  std::vector<double> obj, lb, ub;
  std::string types;
  std::vector<int> beg, len, ind;
  std::vector<double> val;
  std::vector<char> sense;
  std::vector<double> rhs;
};

Generated tied_columns(unsigned seed) {
  std::uint64_t st = seed * 2654435761u + 1;
  auto rnd = [&](int k) {
    st = st * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((st >> 33) % static_cast<std::uint64_t>(k));
  };
  constexpr int kMain = 5, kPieces = 3;
  const char senses[] = {'=', '<', '>'};
  Generated g;
  std::vector<std::vector<std::pair<int, double>>> cols;
  for (int i = 0; i < kMain; ++i) {
    // m_i: profit, knapsack weights, its tie row.
    g.obj.push_back(-(5.0 + rnd(10)));
    g.lb.push_back(0);
    g.ub.push_back(8 + rnd(8));
    g.types.push_back('I');
    cols.push_back({{i, 1.0}, {kMain, 2.0 + rnd(5)}, {kMain + 1, 1.0 + rnd(7)}});
  }
  for (int i = 0; i < kMain; ++i)
    for (int k = 0; k < kPieces; ++k) {
      g.obj.push_back(1.0 + rnd(9));
      g.lb.push_back(0);
      g.ub.push_back(2.0 + rnd(5));
      g.types.push_back('C');
      cols.push_back({{i, -(1.0 + rnd(3))}});
    }
  for (const auto& c : cols) {
    g.beg.push_back(static_cast<int>(g.ind.size()));
    g.len.push_back(static_cast<int>(c.size()));
    for (const auto& [r, v] : c) g.ind.push_back(r), g.val.push_back(v);
  }
  for (int i = 0; i < kMain; ++i) {
    const char s = senses[rnd(3)];
    g.sense.push_back(s);
    g.rhs.push_back(s == '>' ? -1.0 * rnd(3) : 1.0 * rnd(3));
  }
  g.sense.push_back('<');
  g.rhs.push_back(40 + rnd(20));
  g.sense.push_back('<');
  g.rhs.push_back(30 + rnd(20));
  return g;
}

// Whether the model or a model derived from it for the search holds the set.
bool holds_set(SolverModel* m) {
  for (SolverModel* k : {m, m->Presolved, m->MipPresolveCopy, m->Reformulated})
    if (k && k->RootCache) return true;
  return false;
}

double solve_tied(const Generated& g, int pwlrc, bool* built = nullptr) {
  QRXenv* env = nullptr;
  EXPECT_EQ(QRXemptyenv(&env), 0);
  EXPECT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  EXPECT_EQ(QRXstartenv(env), 0);
  Generated c = g;
  QRXmodel* m = nullptr;
  const int n = static_cast<int>(c.obj.size()), rows = static_cast<int>(c.sense.size());
  EXPECT_EQ(QRXloadmodel(env, &m, "tied", n, rows, QRX_MINIMIZE, 0.0, c.obj.data(), c.sense.data(), c.rhs.data(),
                         c.beg.data(), c.len.data(), c.ind.data(), c.val.data(), c.lb.data(), c.ub.data(),
                         c.types.data(), nullptr, nullptr),
            0);
  QRXenv* menv = QRXgetenv(m);
  EXPECT_EQ(QRXsetintparam(menv, "QUOR_PAR_PWLRC", pwlrc), 0);
  EXPECT_EQ(QRXsetintparam(menv, "Threads", 1), 0);
  // Presolve would fold the singleton columns away.
  EXPECT_EQ(QRXsetintparam(menv, "Presolve", 0), 0);
  EXPECT_EQ(QRXsetdblparam(menv, "MIPGap", 0), 0);
  EXPECT_EQ(QRXoptimize(m), 0);
  int status = 0;
  double obj = 0;
  EXPECT_EQ(QRXgetintattr(m, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
  if (built) *built = holds_set(reinterpret_cast<SolverModel*>(m));
  QRXfreemodel(m);
  QRXfreeenv(env);
  return obj;
}

class PwlrcSolve : public ::testing::TestWithParam<unsigned> {};

TEST_P(PwlrcSolve, OptimumKeptWithAndWithout) {
  const Generated g = tied_columns(GetParam());
  bool built_off = true, built_on = false;
  const double off = solve_tied(g, 0, &built_off), on = solve_tied(g, 1, &built_on);
  EXPECT_NEAR(on, off, 1e-6 * (1 + std::fabs(off)));
  EXPECT_FALSE(built_off);
  EXPECT_TRUE(built_on);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PwlrcSolve, ::testing::Range(1u, 9u));

}  // namespace

namespace {

// Integers x0, x1 in [0, 6] with convex piecewise-linear costs and y in [0, 4]: the
// optimum 0 at (1, 2, 0) lies one unit below x0's relaxation value 2, a unit the
// relaxation prices at nothing. Enumerated by hand; the root records once cut it off.
TEST(PwlrcWhole, ConvexCostsKeepTheOptimumOneUnitBelowTheRelaxation) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  for (int dual : {1, 0}) {
    QRXmodel* m = nullptr;
    double lb[] = {0, 0, 0}, ub[] = {6, 6, 4}, obj[] = {0, 0, 1};
    char vtype[] = {'I', 'I', 'I'};
    ASSERT_EQ(QRXnewmodel(env, &m, "m", 3, obj, lb, ub, vtype, nullptr), 0);
    QRXenv* e = QRXgetenv(m);
    ASSERT_EQ(QRXsetintparam(e, "Threads", 1), 0);
    ASSERT_EQ(QRXsetintparam(e, "DualReductions", dual), 0);
    int ind[] = {0, 1, 2};
    double r0[] = {3, 3, 1}, r1[] = {3, 2, 2};
    ASSERT_EQ(QRXaddconstr(m, 3, ind, r0, '>', 1, nullptr), 0);
    ASSERT_EQ(QRXaddconstr(m, 3, ind, r1, '<', 7, nullptr), 0);
    double x0[] = {0, 1, 5, 6}, y0[] = {2, -1, -4, 2}, x1[] = {0, 2, 5, 6}, y1[] = {2, 1, 0, 3};
    ASSERT_EQ(QRXsetpwlobj(m, 0, 4, x0, y0), 0);
    ASSERT_EQ(QRXsetpwlobj(m, 1, 4, x1, y1), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    int status = 0;
    double v = 1e100;
    EXPECT_EQ(QRXgetintattr(m, "Status", &status), 0);
    EXPECT_EQ(status, QRX_OPTIMAL);
    EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &v), 0);
    EXPECT_NEAR(v, 0.0, 1e-6) << "DualReductions " << dual;
    QRXfreemodel(m);
  }
  QRXfreeenv(env);
}

}  // namespace
