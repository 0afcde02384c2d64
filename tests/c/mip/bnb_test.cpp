// Branch and bound end to end through QRXoptimize: small models whose optima are
// worked by hand (enumeration), each under every branching rule, with and without
// rounds of worker threads; statuses, limits and the log lines that matter.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "feasible.h"
#include "mip_fixture.h"

namespace {

struct Case {
  const char* name;
  int n;
  int sense;
  std::vector<double> obj, lb, ub;
  std::string vtype;
  // Rows: dense coefficients, sense, rhs.
  std::vector<std::vector<double>> rows;
  std::string senses;
  std::vector<double> rhs;
  int sos_type;  // 0 none, else one SOS over every column with weights 1..n
  double opt;
  std::vector<double> x;
};

const double kInfB = 1e100;

// Optima by enumeration of the (small, bounded) integer points.
const Case kCases[] = {
    {"K1", 4, -1, {10, 13, 7, 8}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", {{4, 6, 3, 5}}, "<", {10}, 0, 23, {1, 1, 0, 0}},
    {"G2", 2, 1, {-5, -4}, {0, 0}, {kInfB, kInfB}, "II", {{6, 4}, {1, 2}}, "<<", {24, 6}, 0, -20, {4, 0}},
    {"C3", 3, 1, {1, 1, 1}, {0, 0, 0}, {kInfB, kInfB, kInfB}, "III", {{5, 7, 11}}, "=", {47}, 0, 5, {0, 2, 3}},
    {"S7", 3, -1, {1, 2, 3}, {0, 0, 0}, {1, 1, 1}, "CCC", {{1, 1, 1}}, "<", {2}, 1, 3, {0, 0, 1}},
    // A '>' row and a general integer with a negative range.
    {"R4", 2, 1, {3, 2}, {-4, 0}, {4, 6}, "II", {{2, 3}, {1, -1}}, "><", {7.5, 1}, 0, 0, {-4, 6}},
    // SL9: six binaries, at most three of them (2 sum <= 7); the three dearest win.
    {"SL9", 6, -1, {1.01, 1.02, 1.03, 1.04, 1.05, 1.06}, {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, "BBBBBB",
     {{2, 2, 2, 2, 2, 2}}, "<", {7}, 0, 3.15, {0, 0, 0, 1, 1, 1}},
};

class Bnb : public MipTest {
 protected:
  void load(const Case& c) {
    std::vector<int> beg, len, ind;
    std::vector<double> val;
    for (int j = 0; j < c.n; ++j) {
      beg.push_back(static_cast<int>(ind.size()));
      int l = 0;
      for (std::size_t i = 0; i < c.rows.size(); ++i)
        if (c.rows[i][j] != 0) {
          ind.push_back(static_cast<int>(i));
          val.push_back(c.rows[i][j]);
          ++l;
        }
      len.push_back(l);
    }
    std::vector<double> obj = c.obj, lb = c.lb, ub = c.ub, rhs = c.rhs;
    std::string senses = c.senses, vtype = c.vtype;
    ASSERT_EQ(QRXloadmodel(env_, &model_, c.name, c.n, static_cast<int>(c.rows.size()), c.sense, 0.0, obj.data(),
                           senses.data(), rhs.data(), beg.data(), len.data(), ind.data(), val.data(), lb.data(),
                           ub.data(), vtype.data(), nullptr, nullptr),
              0);
    if (c.sos_type) {
      std::vector<int> types{c.sos_type}, sbeg{0}, sind;
      std::vector<double> w;
      for (int j = 0; j < c.n; ++j) sind.push_back(j), w.push_back(j + 1);
      ASSERT_EQ(QRXaddsos(model_, 1, c.n, types.data(), sbeg.data(), sind.data(), w.data()), 0);
    }
    watch();
  }
  int status() {
    int s = -1;
    EXPECT_EQ(QRXgetintattr(model_, "Status", &s), 0);
    return s;
  }
  bool matches(const char* pattern) const {
    const std::regex re(pattern);
    for (const auto& l : log_.lines)
      if (std::regex_match(l, re)) return true;
    return false;
  }
  int sol_count() {
    int v = 0;
    EXPECT_EQ(QRXgetintattr(model_, "SolCount", &v), 0);
    return v;
  }
};

struct BnbRun {
  const Case* c;
  int var_branch;
  int threads;
  int presolve = -1;
};

class BnbOptimum : public Bnb, public ::testing::WithParamInterface<BnbRun> {};

TEST_P(BnbOptimum, ReachesTheProvenOptimum) {
  const BnbRun& r = GetParam();
  load(*r.c);
  set_int("VarBranch", r.var_branch);
  set_int("Threads", r.threads);
  set_int("Presolve", r.presolve);
  set_dbl("MIPGap", 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(status(), 2);
  EXPECT_NEAR(dbl("ObjVal"), r.c->opt, 1e-6);
  EXPECT_NEAR(dbl("ObjBound"), r.c->opt, 1e-6);
  std::vector<double> x(static_cast<std::size_t>(r.c->n));
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, r.c->n, x.data()), 0);
  for (int j = 0; j < r.c->n; ++j) EXPECT_NEAR(x[static_cast<std::size_t>(j)], r.c->x[static_cast<std::size_t>(j)], 1e-6) << j;
  EXPECT_EQ(mipcheck::violation(model_), "");
}

std::vector<BnbRun> all_runs() {
  std::vector<BnbRun> v;
  for (const Case& c : kCases)
    for (int vb : {-1, 0, 1, 2, 3}) v.push_back(BnbRun{&c, vb, 1});
  for (const Case& c : kCases) v.push_back(BnbRun{&c, -1, 4});
  for (const Case& c : kCases) v.push_back(BnbRun{&c, -1, 1, 0});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Small, BnbOptimum, ::testing::ValuesIn(all_runs()), [](const auto& info) {
  const BnbRun& r = info.param;
  return std::string(r.c->name) + "_vb" + (r.var_branch < 0 ? std::string("m1") : std::to_string(r.var_branch)) +
         "_t" + std::to_string(r.threads) + (r.presolve == 0 ? "_presolve0" : "");
});

const Case& find(const char* name) {
  for (const Case& c : kCases)
    if (std::strcmp(c.name, name) == 0) return c;
  return kCases[0];
}

TEST_F(Bnb, K1LogShowsTheRootAndTheSummary) {
  load(find("K1"));
  set_int("Cuts", 0);  // plain branch and bound: the root keeps the LP bound
  set_dbl("Heuristics", 0);  // and the first incumbent comes from a node ("*")
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has_prefix("Root relaxation: objective 2.350000e+01, "));
  EXPECT_TRUE(log_.has("    Nodes    |    Current Node    |     Objective Bounds      |     Work"));
  EXPECT_TRUE(log_.has(" Expl Unexpl |  Obj  Depth IntInf | Incumbent    BestBd   Gap | It/Node Time"));
  EXPECT_TRUE(matches(R"(^ +0 +\d+ +23\.50000 +0 +1 +- +23\.50000 +- +- +\d+s$)"));
  EXPECT_TRUE(log_.has_prefix("*"));
  EXPECT_TRUE(log_.has_prefix("Optimal solution found (tolerance 1.00e-04)"));
}

struct RootLineCase {
  const char* name;
  const char* model;
  int presolve;
  int root_bound_prop;  // QUOR_PAR_ROOTBOUNDPROP
  const char* line;
};

class BnbRootLine : public Bnb, public ::testing::WithParamInterface<RootLineCase> {};

TEST_P(BnbRootLine, ReportsTheFirstRootRelaxation) {
  const RootLineCase& c = GetParam();
  load(find(c.model));
  set_int("Cuts", 0);
  set_int("Presolve", c.presolve);
  set_int("QUOR_PAR_ROOTBOUNDPROP", c.root_bound_prop);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has_prefix(c.line)) << c.line;
}

// C3 (5a + 7b + 11c = 47): the global domain is propagated when the search is set up,
// before the first root relaxation, and rounds the integer bounds (c <= floor(47/11)
// = 4), so the root relaxation puts c at 4 and b at 3/7: 4 + 3/7 = 4.428571. Only
// with that propagation off does it see the LP bound 47/11 = 4.272727.
const RootLineCase kRootLines[] = {
    {"G2", "G2", -1, 1, "Root relaxation: objective -2.100000e+01, "},
    {"C3_presolve0", "C3", 0, 1, "Root relaxation: objective 4.428571e+00, "},
    {"C3_presolve0_no_propagation", "C3", 0, 0, "Root relaxation: objective 4.272727e+00, "},
};

INSTANTIATE_TEST_SUITE_P(Small, BnbRootLine, ::testing::ValuesIn(kRootLines),
                         [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
  const char* model;
  const char* param;
  double value;
  int status;
  double bound;  // 1e101: not checked
  int sol_count = -1;  // -1: not checked
  double obj_low = -1e101, obj_high = 1e101;  // the incumbent's objective, when there is one
  double nodes = -1;                           // NodeCount; -1: not checked
};

class BnbStatus : public Bnb, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(BnbStatus, EndsWithTheStatus) {
  const StatusCase& sc = GetParam();
  load(find(sc.model));
  set_int("Cuts", 0);  // statuses of plain branch and bound: cuts would close K1 at the root
  set_dbl("Heuristics", 0);  // and a root heuristic would find G2's optimum before any node
  if (sc.param[0]) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", sc.value);
    ASSERT_EQ(QRXsetparam(QRXgetenv(model_), sc.param, text), 0) << sc.param;
  }
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), sc.status);
  if (sc.bound < 1e101) {
    EXPECT_NEAR(dbl("ObjBound"), sc.bound, 1e-6);
  }
  if (sc.nodes >= 0) {
    EXPECT_EQ(dbl("NodeCount"), sc.nodes);
  }
  const int sols = sol_count();
  if (sc.sol_count >= 0) {
    EXPECT_EQ(sols, sc.sol_count);
  }
  if (sols > 0) {
    EXPECT_EQ(mipcheck::violation(model_), "");
    EXPECT_GE(dbl("ObjVal"), sc.obj_low - 1e-9);
    EXPECT_LE(dbl("ObjVal"), sc.obj_high + 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, BnbStatus,
                         ::testing::Values(StatusCase{"G2", "Cutoff", -20.5, 6, -20.5},
                                           StatusCase{"G2", "Cutoff", -19.5, 2, -20},
                                           StatusCase{"K1", "Cutoff", 24, 6, 24},
                                           StatusCase{"G2", "NodeLimit", 0, 8, -21, -1, -1e101, 1e101, 1},
                                           StatusCase{"K1", "NodeLimit", 1, 8, 1e101},
                                           StatusCase{"G2", "BestBdStop", -30, 15, 1e101, 0},
                                           StatusCase{"SL9", "SolutionLimit", 1, 10, 1e101, 1},
                                           StatusCase{"G2", "BestObjStop", 0, 15, 1e101, -1, -20, -18},
                                           StatusCase{"G2", "TimeLimit", 0, 9, 1e101},
                                           StatusCase{"G2", "WorkLimit", 0, 16, 1e101}),
                         [](const auto& info) { return std::to_string(info.index); });

TEST_F(Bnb, InfeasibleAndUnboundedModels) {
  // I5: min x + y, 2x + 2y = 3, integers in [0, 5]: no integer point.
  const Case i5{"I5", 2, 1, {1, 1}, {0, 0}, {5, 5}, "II", {{2, 2}}, "=", {3}, 0, 0, {}};
  load(i5);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), 3);
  double x = 0;
  EXPECT_EQ(QRXgetdblattrelement(model_, "X", 0, &x), 10005);
  QRXfreemodel(model_);
  model_ = nullptr;
  // U6: min -x - y, x - y <= 1, integers >= 0.
  const Case u6{"U6", 2, 1, {-1, -1}, {0, 0}, {kInfB, kInfB}, "II", {{1, -1}}, "<", {1}, 0, 0, {}};
  load(u6);
  set_int("DualReductions", 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), 5);
  EXPECT_TRUE(log_.has_prefix("Root relaxation: unbounded, "));
}

TEST_F(Bnb, ResumesAfterANodeLimit) {
  load(find("K1"));
  set_int("Cuts", 0);  // without cuts K1 needs more than one node
  set_dbl("Heuristics", 0);  // a heuristic finds the optimum at the first node, which ends the search there
  set_dbl("NodeLimit", 1);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), 8);
  set_dbl("NodeLimit", kInfB);
  log_.lines.clear();
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), 2);
  EXPECT_NEAR(dbl("ObjVal"), 23, 1e-9);
  EXPECT_TRUE(log_.has("Continuing optimization..."));
  EXPECT_FALSE(log_.has(" Expl Unexpl |  Obj  Depth IntInf | Incumbent    BestBd   Gap | It/Node Time"));
}

TEST_F(Bnb, ImproveModeResumesWithItsTwoLines) {
  // The improve switch after the first explored node: the search goes on at once in
  // improve mode (MIPFocus 4 for the call) and still proves the optimum.
  load(find("C3"));
  set_int("Cuts", 0);  // with cuts C3 closes at the root
  set_int("QUOR_PAR_OBJGCD", 0);  // so does it with an objective step
  set_dbl("ImproveStartNodes", 0);
  // Solutions from before presolve or from the blind heuristic, or the lurking-bound
  // heuristic's bound, close C3 at its root.
  set_int("QUOR_PAR_PREPREHEUR", 0);
  set_int("QUOR_PAR_BLINDHEUR", 0);
  set_int("QUOR_PAR_LURKBDHEUR", 0);
  // Without cuts: MIR rounding of the equation closes the root, and no node is explored.
  set_int("Cuts", 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), 2);
  EXPECT_NEAR(dbl("ObjVal"), 5, 1e-9);
  EXPECT_TRUE(log_.has("Resetting heuristic parameters to focus on improving solution"));
  EXPECT_TRUE(log_.has("(using Heuristics=0.5 and RINS=10)..."));
  EXPECT_FALSE(log_.has("Continuing optimization..."));
}

TEST_F(Bnb, ThreadedRunsRepeat) {
  double nodes[2], iters[2];
  for (int k = 0; k < 2; ++k) {
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    load(find("C3"));
    set_int("Threads", 4);
    set_dbl("MIPGap", 0);
    ASSERT_EQ(QRXoptimize(model_), 0);
    ASSERT_EQ(status(), 2);
    nodes[k] = dbl("NodeCount");
    iters[k] = dbl("IterCount");
  }
  EXPECT_EQ(nodes[0], nodes[1]);
  EXPECT_EQ(iters[0], iters[1]);
}

}  // namespace

namespace {

// A lazy row must hold in the answer although objective reasoning only sees model
// rows: min -x - y + 2z, binaries, x + y <= 2, lazy x - z <= 0; optimum -1 at y = 1.
TEST_F(Bnb, LazyRowHoldsInTheAnswer) {
  const Case lz{"LZ", 3, 1, {-1, -1, 2}, {0, 0, 0}, {1, 1, 1}, "BBB", {{1, 1, 0}, {1, 0, -1}}, "<<", {2, 0}, 0, -1,
                {0, 1, 0}};
  load(lz);
  ASSERT_EQ(QRXsetintattrelement(model_, "Lazy", 1, 1), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(status(), 2);
  EXPECT_NEAR(dbl("ObjVal"), -1, 1e-9);
  double x[3] = {};
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 3, x), 0);
  EXPECT_NEAR(x[0], 0, 1e-9);
  EXPECT_NEAR(x[1], 1, 1e-9);
  EXPECT_NEAR(x[2], 0, 1e-9);
}

// Semi-continuous ('S') and semi-integer ('N') columns take 0 or a value between their
// bounds, whatever presolve does. Optima by hand over x = 0 and x in [lb, ub].
struct SemiRun {
  Case c;
  int presolve;
};
void PrintTo(const SemiRun& r, std::ostream* os) { *os << r.c.name << " Presolve " << r.presolve; }

class BnbSemi : public Bnb, public ::testing::WithParamInterface<SemiRun> {};

TEST_P(BnbSemi, BranchesOnTheZeroSide) {
  const SemiRun& r = GetParam();
  load(r.c);
  set_int("Presolve", r.presolve);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(status(), 2);
  EXPECT_NEAR(dbl("ObjVal"), r.c.opt, 1e-6);
  std::vector<double> x(static_cast<std::size_t>(r.c.n));
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, r.c.n, x.data()), 0);
  for (int j = 0; j < r.c.n; ++j) EXPECT_NEAR(x[j], r.c.x[j], 1e-6) << j;
}

std::vector<SemiRun> semi_runs() {
  const std::vector<Case> cases = {
      // min x - y, x + y <= 5, y in [0, 3]: x = 0 gives -3; x >= 4 at best 4 - 1 = 3.
      {"ZeroSideS", 2, 1, {1, -1}, {4, 0}, {10, 3}, "SC", {{1, 1}}, "<", {5}, 0, -3, {0, 3}},
      {"ZeroSideN", 2, 1, {1, -1}, {4, 0}, {10, 3}, "NC", {{1, 1}}, "<", {5}, 0, -3, {0, 3}},
      // max x, 2x <= 9: a semi-continuous x takes 4.5, a semi-integer one 4.
      {"UpperSideS", 1, -1, {1}, {4}, {10}, "S", {{2}}, "<", {9}, 0, 4.5, {4.5}},
      {"UpperSideN", 1, -1, {1}, {4}, {10}, "N", {{2}}, "<", {9}, 0, 4, {4}},
      // min x, x >= 1: 0 is cut off, so x sits on its lower bound 4, not at 1.
      {"GapS", 1, 1, {1}, {4}, {10}, "S", {{1}}, ">", {1}, 0, 4, {4}},
      {"GapN", 1, 1, {1}, {4}, {10}, "N", {{1}}, ">", {1}, 0, 4, {4}},
  };
  std::vector<SemiRun> runs;
  for (const Case& c : cases)
    for (int presolve : {0, -1}) runs.push_back({c, presolve});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Semi, BnbSemi, ::testing::ValuesIn(semi_runs()), [](const auto& info) {
  return std::string(info.param.c.name) + (info.param.presolve == 0 ? "Presolve0" : "PresolveAuto");
});

// min x + y, 3x + y = 2, y fixed at 0, x in {0} or [1, 4]: the row wants x = 2/3, which
// neither side of x holds, so no answer may be a point (presolve once raised the bound to
// 1 past the fixed 2/3 and reported x = 1 as optimal).
class BnbSemiNoValue : public Bnb, public ::testing::WithParamInterface<int> {};

TEST_P(BnbSemiNoValue, IsInfeasible) {
  const Case c{"NoValueS", 2, 1, {1, 1}, {1, 0}, {4, 0}, "SC", {{3, 1}}, "=", {2}, 0, 0, {}};
  load(c);
  set_int("Presolve", GetParam());
  ASSERT_EQ(QRXoptimize(model_), 0);
  const int s = status();
  EXPECT_TRUE(s == QRX_INFEASIBLE || s == QRX_INF_OR_UNBD) << s;
  EXPECT_EQ(sol_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Presolve, BnbSemiNoValue, ::testing::Values(0, -1));

// A search that must keep its model as built (lazy rows) refuses semi columns rather
// than hold them between their bounds.
// Lazy rows go through the presolve like other rows, which splits the semi-continuous
// column: min x0 - x1 with x0 in {0} or [4, 10] has its optimum -3 at (0, 3).
TEST_F(Bnb, SemiColumnsWithLazyRowsAreSolved) {
  const Case c{"LazySemi", 2, 1, {1, -1}, {4, 0}, {10, 3}, "SC", {{1, 1}}, "<", {5}, 0, -3, {0, 3}};
  load(c);
  ASSERT_EQ(QRXsetintattrelement(model_, "Lazy", 0, 1), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_NEAR(dbl("ObjVal"), c.opt, 1e-6);
}

// min -y, 2x - 2y = 1, x and y integers >= 0: the relaxation is unbounded, but x - y
// would be 1/2, so no integer point exists and the model is not unbounded.
class BnbNoIntegerPoint : public Bnb, public ::testing::WithParamInterface<int> {};

TEST_P(BnbNoIntegerPoint, IsNeverCalledUnbounded) {
  const Case c{"E2", 2, 1, {0, -1}, {0, 0}, {kInfB, kInfB}, "II", {{2, -2}}, "=", {1}, 0, 0, {}};
  load(c);
  set_int("Presolve", GetParam());
  set_dbl("TimeLimit", 60);
  ASSERT_EQ(QRXoptimize(model_), 0);
  const int s = status();
  EXPECT_TRUE(s == QRX_INFEASIBLE || s == QRX_INF_OR_UNBD) << s;
  EXPECT_EQ(sol_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Presolve, BnbNoIntegerPoint, ::testing::Values(0, -1));

// min -x0 with x0, x1 free, x0 - x1 <= 2, 5 x0 - x1 >= 12, and an integer column of
// its own: x0 = t, x1 = t - 2 is feasible for every t >= 2.5, so no answer may be a
// finite optimum (the dual has no solution, and presolve must not act on bounds of it).
class BnbUnboundedWithPresolve : public Bnb, public ::testing::WithParamInterface<int> {};

TEST_P(BnbUnboundedWithPresolve, IsNeverCalledOptimal) {
  const Case c{"U3", 3, 1, {-1, 0, 0}, {-kInfB, -kInfB, 0}, {kInfB, kInfB, kInfB}, "CCI",
               {{1, -1, 0}, {5, -1, 0}}, "<>", {2, 12}, 0, 0, {}};
  load(c);
  set_int("Presolve", GetParam());
  set_int("Threads", 1);
  ASSERT_EQ(QRXoptimize(model_), 0);
  const int s = status();
  EXPECT_TRUE(s == QRX_UNBOUNDED || s == QRX_INF_OR_UNBD) << s;
}

INSTANTIATE_TEST_SUITE_P(Presolve, BnbUnboundedWithPresolve, ::testing::Values(0, 1, 2, -1));

}  // namespace

namespace {

// Random two-row knapsacks, maximized under a 3% gap without cuts or heuristics: the
// search may stop early, but its bound must still cover the optimum (a node within the
// gap that it no longer dives below stays open in the store and counts in the bound),
// and the gap it reports must be the one asked for.
TEST_F(Bnb, AGapEndsWithABoundThatCoversTheOptimum) {
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> coef(5, 60);
  for (int seed = 0; seed < 6; ++seed) {
    Case c{"KG", 24, -1, {}, std::vector<double>(24, 0.0), std::vector<double>(24, 1.0), std::string(24, 'B'),
           {std::vector<double>(24), std::vector<double>(24)}, "<<", {0, 0}, 0, 0, {}};
    for (int j = 0; j < c.n; ++j) {
      c.obj.push_back(coef(gen));
      c.rows[0][static_cast<std::size_t>(j)] = coef(gen);
      c.rows[1][static_cast<std::size_t>(j)] = coef(gen);
    }
    for (int i = 0; i < 2; ++i) {
      double sum = 0;
      for (double a : c.rows[static_cast<std::size_t>(i)]) sum += a;
      c.rhs[static_cast<std::size_t>(i)] = std::floor(sum / 3);
    }
    double opt = 0;
    for (double gap : {0.0, 0.03}) {
      for (int threads : {1, 4}) {
        if (model_) QRXfreemodel(model_), model_ = nullptr;
        load(c);
        set_int("Cuts", 0);
        set_dbl("Heuristics", 0);
        set_int("Threads", threads);
        set_dbl("MIPGap", gap);
        ASSERT_EQ(QRXoptimize(model_), 0);
        ASSERT_EQ(status(), 2) << seed;
        if (gap == 0) {
          opt = dbl("ObjVal");
          continue;
        }
        const double z = dbl("ObjVal"), b = dbl("ObjBound");
        EXPECT_LE(z, opt + 1e-9) << seed << " threads " << threads;
        EXPECT_GE(b, opt - 1e-9) << seed << " threads " << threads;
        EXPECT_LE(b - z, gap * std::fabs(z) + 1e-9) << seed << " threads " << threads;
      }
    }
  }
}

}  // namespace
