// Dominance changes for branching children: the integer rule on hand-worked rows, and
// searches with and without it that must agree with enumeration.
#include "mip/disjoint.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mip/boundstr.h"
#include "small_mips.h"

namespace {

// Rows in '<' / '=' form over integer columns in [0, 10] (x0 the branched column),
// with x0 branched at f = 3 (child 0: x0 <= 3, child 1: x0 >= 4).
struct RowCase {
  const char* name;
  double obj;                          // of x0
  std::vector<std::vector<double>> a;  // per row the coefficients of x0, x1
  std::vector<double> rhs;
  std::vector<char> sense;
  double x1_ub;
  char slack;                          // slack type of every row
  int release;
  int child;
  char change_sense;                   // of x1
  double change_value;
};

class DisjointPlanTest : public MipTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(DisjointPlanTest, HandWorked) {
  const RowCase& c = GetParam();
  const int m = static_cast<int>(c.a.size());
  std::vector<std::int64_t> start;
  std::vector<int> ind;
  std::vector<double> val;
  std::vector<int> row_of;
  std::vector<double> coef_of;
  for (int i = 0; i < m; ++i) {
    start.push_back(static_cast<std::int64_t>(ind.size()));
    for (int k = 0; k < 2; ++k) {
      if (c.a[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] == 0) continue;
      ind.push_back(k);
      val.push_back(c.a[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)]);
    }
    if (c.a[static_cast<std::size_t>(i)][0] != 0) {
      row_of.push_back(i);
      coef_of.push_back(c.a[static_cast<std::size_t>(i)][0]);
    }
  }
  start.push_back(static_cast<std::int64_t>(ind.size()));
  char types[2] = {'I', 'I'};
  std::vector<char> slack(static_cast<std::size_t>(m), c.slack);
  std::vector<double> rhs = c.rhs;
  std::vector<char> sense = c.sense;
  NodePropRows pr{};
  pr.n = 2;
  pr.m = m;
  pr.types = types;
  pr.start = start.data();
  pr.ind = ind.data();
  pr.val = val.data();
  pr.rhs = rhs.data();
  pr.sense = sense.data();
  const double lb[2] = {0, 0}, ub[2] = {10, c.x1_ub};
  DisjointInputs in{};
  in.rows = &pr;
  in.slack_types = slack.data();
  in.lb = lb;
  in.ub = ub;
  in.col = 0;
  in.down = 3;
  in.obj = c.obj;
  in.col_rows = static_cast<int>(row_of.size());
  in.row_of = row_of.data();
  in.coef_of = coef_of.data();
  in.feas_tol = 1e-6;
  in.int_tol = 1e-5;
  {
    DisjointPlan plan(reinterpret_cast<SolverEnv*>(env_));
    double work = 0;
    ASSERT_EQ(disjoint_integer_plan(in, &plan, &work), 0);
    EXPECT_EQ(plan.release, c.release);
    EXPECT_EQ(plan.child, c.child);
    if (c.change_sense == 0) {
      EXPECT_TRUE(plan.changes.empty());
    } else {
      ASSERT_EQ(plan.changes.size(), 1u);
      EXPECT_EQ(plan.changes[0].col, 1);
      EXPECT_EQ(plan.changes[0].sense, c.change_sense);
      EXPECT_NEAR(plan.changes[0].value, c.change_value, 1e-12);
    }
  }
}

// Each derivation is in the comment; "moves" means x0 can go to the other child
// keeping every row.
const RowCase kRowCases[] = {
    // Nothing holds x0 back from rising: child 0 is dominated.
    {"NoLockUp", 0, {}, {}, {}, 10, 'I', 0, -1, 0, 0},
    // Objective up (min x0), no row: nothing stops a fall, child 1 is dominated.
    {"NoLockDown", 1, {}, {}, {}, 10, 'I', 1, -1, 0, 0},
    // min -x0, x0 - x1 <= 0: child 0 moves to x0 = 4 when x1 >= 4, so it keeps
    // x1 <= 3 (s = 0 + 4 - 0 = 4, less one for the integral row).
    {"UpLockIntegral", -1, {{1, -1}}, {0}, {'<'}, 10, 'I', -1, 0, '<', 3},
    // The same with a continuous slack: x1 <= 4.
    {"UpLockContinuousSlack", -1, {{1, -1}}, {0}, {'<'}, 10, 'C', -1, 0, '<', 4},
    // min -x0, x0 + x1 <= 12: moves when x1 <= 8, keeps x1 >= 9 (s = 10 + 4 - 12 - 1).
    {"UpLockPositiveEntry", -1, {{1, 1}}, {12}, {'<'}, 10, 'I', -1, 0, '>', 9},
    // x0 + x1 <= 8 with x1 <= 3: 4 + 3 <= 8 always, child 0 is dominated.
    {"UpLockAlwaysRoom", -1, {{1, 1}}, {8}, {'<'}, 3, 'I', 0, -1, 0, 0},
    // min x0, x1 - x0 <= 0: child 1 moves to x0 = 3 when x1 <= 3, keeps x1 >= 4
    // (s = 10 - 3 - 0 - 1 = 6, w = 10 - 6).
    {"DownLockMirror", 1, {{-1, 1}}, {0}, {'<'}, 10, 'I', -1, 1, '>', 4},
    // An equation decides nothing.
    {"EqualityRow", -1, {{1, -1}}, {0}, {'='}, 10, 'I', -1, -1, 0, 0},
    // Two locks each way: nothing.
    {"TwoLocksEachWay", 0, {{1, -1}, {1, -2}, {-1, 1}, {-1, 2}}, {0, 0, 0, 0}, {'<', '<', '<', '<'}, 10, 'I', -1,
     -1, 0, 0},
    // A row that never binds is no lock: x0 + x1 <= 20 leaves child 0 dominated.
    {"SlackRowIsNoLock", -1, {{1, 1}}, {20}, {'<'}, 10, 'I', 0, -1, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, DisjointPlanTest, ::testing::ValuesIn(kRowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Seeded general-integer models, optimum by enumeration of the box, solved as plain
// branch and bound with the rule on and off.
class DisjointSearch : public SmallMips {};

TEST_F(DisjointSearch, RandomIntegerModelsKeepTheirOptima) {
  std::mt19937 gen(89);
  std::uniform_int_distribution<int> coef(-6, 6), rhs(0, 12), cost(-5, 5);
  constexpr int kCols = 5, kRows = 3, kUb = 4;
  for (int model = 0; model < 60; ++model) {
    std::vector<double> obj(kCols), lb(kCols, 0.0), ub(kCols, kUb);
    std::vector<std::vector<double>> a(kRows, std::vector<double>(kCols));
    std::vector<double> b(kRows);
    for (int j = 0; j < kCols; ++j) obj[static_cast<std::size_t>(j)] = cost(gen);
    for (int i = 0; i < kRows; ++i) {
      for (int j = 0; j < kCols; ++j) a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = coef(gen);
      b[static_cast<std::size_t>(i)] = rhs(gen);
    }
    // Enumeration (x = 0 is always feasible: every right-hand side is nonnegative).
    double best = 1e100;
    int x[kCols];
    for (int code = 0; code < 3125; ++code) {
      int r = code;
      for (int j = 0; j < kCols; ++j) x[j] = r % (kUb + 1), r /= kUb + 1;
      bool ok = true;
      for (int i = 0; i < kRows && ok; ++i) {
        double act = 0;
        for (int j = 0; j < kCols; ++j) act += a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] * x[j];
        ok = act <= b[static_cast<std::size_t>(i)];
      }
      if (!ok) continue;
      double z = 0;
      for (int j = 0; j < kCols; ++j) z += obj[static_cast<std::size_t>(j)] * x[j];
      best = std::min(best, z);
    }
    for (int disjoint : {1, 0}) {
      if (model_) QRXfreemodel(model_), model_ = nullptr;
      std::string vt(kCols, 'I');
      ASSERT_EQ(QRXnewmodel(env_, &model_, "g", kCols, obj.data(), lb.data(), ub.data(), vt.data(), nullptr), 0);
      for (int i = 0; i < kRows; ++i) {
        int ind[kCols] = {0, 1, 2, 3, 4};
        ASSERT_EQ(QRXaddconstr(model_, kCols, ind, a[static_cast<std::size_t>(i)].data(), QRX_LESS_EQUAL,
                               b[static_cast<std::size_t>(i)], nullptr),
                  0);
      }
      set_int("Presolve", -1);  // without presolve the search runs without dual reductions
      set_int("Cuts", 0);
      set_int("Symmetry", 0);
      ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "Heuristics", 0), 0);
      set_int("QUOR_PAR_DISJOINT", disjoint);
      ASSERT_EQ(QRXoptimize(model_), 0);
      int status = 0;
      ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
      ASSERT_EQ(status, QRX_OPTIMAL) << model << " " << disjoint;
      EXPECT_NEAR(dbl("ObjVal"), best, 1e-6) << model << " " << disjoint;
    }
  }
}

// The small fixtures keep their optima with the rule on and off, as does a switched
// pair of general integers (both DualReductions settings).
struct Optimum {
  const char* model;
  double value;
};
class DisjointOptima : public SmallMips, public ::testing::WithParamInterface<Optimum> {};

TEST_P(DisjointOptima, SameOptimum) {
  for (int disjoint : {0, 1}) {
    for (int dual : {0, 1}) {
      build(GetParam().model);
      set_int("Presolve", -1);
      set_int("QUOR_PAR_DISJOINT", disjoint);
      set_int("DualReductions", dual);
      ASSERT_EQ(QRXoptimize(model_), 0);
      EXPECT_NEAR(dbl("ObjVal"), GetParam().value, 1e-6) << disjoint << " " << dual;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DisjointOptima,
                         ::testing::Values(Optimum{"K", 22}, Optimum{"BP", 2}, Optimum{"M", 7}),
                         [](const auto& info) { return std::string(info.param.model); });

}  // namespace
