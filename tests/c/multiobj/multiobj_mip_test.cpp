// Several objectives solved end to end on MIPs with and without the initial presolve
// of the working copy: the callbacks of the stages see vectors in the user's columns
// (no more, no fewer), the results equal those of a run without presolve, and on
// seeded random MIPs the hierarchical result equals a sequence of single-objective
// solves built here.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "log_lines.h"
#include "quorix_c.h"

namespace {

constexpr int kCols = 5;
constexpr double kSentinel = -12345.0;

class MultiObjMip : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(env, testlog::LogLines::callback, &log), 0);
    ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXsetintparam(env, "Threads", 1), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
    ASSERT_EQ(QRXnewmodel(env, &m, "mo", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    menv = QRXgetenv(m);
  }
  void TearDown() override {
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
  // Integer x0, x1, x2 in [0, 10]; x3 fixed at 2; continuous x4 = x0 + x1 (so presolve
  // removes x3 and can remove x4). Rows x0 + x1 + x2 + x3 <= 12, 2 x0 + x1 <= 15.
  // Maximised: "Total" x0 + x1 + x2 (priority 2) gives 10; then 4 x0 + x2 (priority 1)
  // gives x0 = 7 (2 x0 <= 15 - x1), x1 = 0, x2 = 3: the unique x (7, 0, 3, 2, 7), 31.
  void build() {
    double lb[kCols] = {0, 0, 0, 2, 0};
    double ub[kCols] = {10, 10, 10, 2, 100};
    char vtype[kCols] = {'I', 'I', 'I', 'C', 'C'};
    ASSERT_EQ(QRXaddvars(m, kCols, 0, nullptr, nullptr, nullptr, nullptr, lb, ub, vtype, nullptr), 0);
    int i4[] = {0, 1, 2, 3};
    double v4[] = {1, 1, 1, 1};
    ASSERT_EQ(QRXaddconstr(m, 4, i4, v4, '<', 12, nullptr), 0);
    int i2[] = {0, 1};
    double v2[] = {2, 1};
    ASSERT_EQ(QRXaddconstr(m, 2, i2, v2, '<', 15, nullptr), 0);
    int i3[] = {4, 0, 1};
    double v3[] = {1, -1, -1};
    ASSERT_EQ(QRXaddconstr(m, 3, i3, v3, '=', 0, nullptr), 0);
    ASSERT_EQ(QRXsetintattr(m, "ModelSense", -1), 0);
    ASSERT_EQ(QRXsetintattr(m, "NumObj", 2), 0);
    set_objective(m, 0, {1, 1, 1, 0, 0}, 2);
    set_objective(m, 1, {4, 0, 1, 0, 0}, 1);
    ASSERT_EQ(QRXupdatemodel(m), 0);
  }
  static void set_objective(QRXmodel* model, int k, std::vector<double> c, int prio) {
    QRXenv* e = QRXgetenv(model);
    ASSERT_EQ(QRXsetintparam(e, "ObjNumber", k), 0);
    ASSERT_EQ(QRXsetdblattrarray(model, "ObjN", 0, static_cast<int>(c.size()), c.data()), 0);
    ASSERT_EQ(QRXsetintattr(model, "ObjNPriority", prio), 0);
    ASSERT_EQ(QRXsetdblattr(model, "ObjNAbsTol", 0), 0);
  }
  int iattr(const char* n) {
    int v = -7;
    EXPECT_EQ(QRXgetintattr(m, n, &v), 0) << n;
    return v;
  }
  std::vector<double> objnval(int nobj) {
    std::vector<double> v;
    for (int k = 0; k < nobj; ++k) {
      EXPECT_EQ(QRXsetintparam(menv, "ObjNumber", k), 0);
      double z = 0;
      EXPECT_EQ(QRXgetdblattr(m, "ObjNVal", &z), 0);
      v.push_back(z);
    }
    return v;
  }
  QRXenv* env = nullptr;
  QRXenv* menv = nullptr;
  QRXmodel* m = nullptr;
  testlog::LogLines log;
};

// What the stages' callbacks handed over. Every vector is read into a buffer two
// entries longer than the model, whose tail must stay untouched.
struct StageCalls {
  int mipsol = 0, mipnode = 0, multiobj = 0;
  int overrun = 0;     // a tail entry was written
  int bad_values = 0;  // x3 not at its fixed value 2, or x4 != x0 + x1
  int offer_rc = 0;    // first QRXcbsolution result at MIPNODE
  bool offered = false;
  std::vector<int> objcnt;
  std::vector<std::vector<double>> multiobj_sol;

  void check(const std::vector<double>& x, bool relaxation) {
    if (x[kCols] != kSentinel || x[kCols + 1] != kSentinel) ++overrun;
    if (std::fabs(x[3] - 2) > 1e-6) ++bad_values;
    if (!relaxation && std::fabs(x[4] - x[0] - x[1]) > 1e-6) ++bad_values;
  }
  static int cb(QRXmodel*, void* cbdata, int where, void* usrdata) {
    auto* self = static_cast<StageCalls*>(usrdata);
    std::vector<double> x(kCols + 2, kSentinel);
    if (where == 4) {
      ++self->mipsol;
      EXPECT_EQ(QRXcbget(cbdata, where, 4001, x.data()), 0);
      self->check(x, false);
    } else if (where == 5) {
      int status = 0;
      EXPECT_EQ(QRXcbget(cbdata, where, 5001, &status), 0);
      if (status != 2) return 0;
      ++self->mipnode;
      EXPECT_EQ(QRXcbget(cbdata, where, 5002, x.data()), 0);
      self->check(x, true);
      if (!self->offered) {
        // A feasible solution in the user's columns.
        const double give[kCols] = {0, 0, 0, 2, 0};
        self->offered = true;
        self->offer_rc = QRXcbsolution(cbdata, give, nullptr);
      }
    } else if (where == 8) {
      ++self->multiobj;
      int c = -1;
      EXPECT_EQ(QRXcbget(cbdata, where, 8001, &c), 0);
      EXPECT_EQ(QRXcbget(cbdata, where, 8003, x.data()), 0);
      self->check(x, false);
      self->objcnt.push_back(c);
      self->multiobj_sol.push_back(std::vector<double>(x.begin(), x.begin() + kCols));
    }
    return 0;
  }
};

struct PresolveCase {
  const char* name;
  int multiobjpre;  // -1: default
  int presolve;     // -1: default
  bool applied;
  bool stages;      // false: presolve alone decided the model, no stage ran
  bool nodes;       // the stages must call MIPNODE with an optimal relaxation
};
class MipPresolve : public MultiObjMip, public ::testing::WithParamInterface<PresolveCase> {};

TEST_P(MipPresolve, StagesGiveUserColumnsAndTheUnpresolvedResult) {
  const PresolveCase& c = GetParam();
  build();
  ASSERT_EQ(QRXsetintparam(menv, "MultiObjPre", c.multiobjpre), 0);
  ASSERT_EQ(QRXsetintparam(menv, "Presolve", c.presolve), 0);
  StageCalls calls;
  ASSERT_EQ(QRXsetcallbackfunc(m, StageCalls::cb, &calls), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);

  EXPECT_EQ(log.has("Multi-objectives: applying initial presolve ..."), c.applied);
  if (c.applied && c.stages) {
    // The stages ran on a model without the fixed column: their vectors were mapped.
    const int at = log.index_of("Presolved: 2 rows and 3 columns");
    EXPECT_GE(at, 0);
  }
  if (!c.stages) {
    EXPECT_TRUE(log.has("Presolve: All rows and columns removed"));
  }
  ASSERT_EQ(iattr("Status"), 2);
  std::vector<double> x(kCols, -1);
  ASSERT_EQ(QRXgetdblattrarray(m, "X", 0, kCols, x.data()), 0);
  const double expected[kCols] = {7, 0, 3, 2, 7};
  for (int j = 0; j < kCols; ++j) EXPECT_NEAR(x[j], expected[j], 1e-6) << "column " << j;
  const auto z = objnval(2);
  EXPECT_NEAR(z[0], 10, 1e-6);
  EXPECT_NEAR(z[1], 31, 1e-6);

  EXPECT_EQ(calls.overrun, 0);
  EXPECT_EQ(calls.bad_values, 0);
  if (c.nodes) {
    EXPECT_TRUE(calls.offered);
  }
  if (calls.offered) {
    EXPECT_EQ(calls.offer_rc, 0) << QRXgetmerrormsg(m);
  }
  if (!c.stages) {
    EXPECT_TRUE(calls.objcnt.empty());
    return;
  }
  EXPECT_GT(calls.mipsol, 0);
  // One MULTIOBJ call after each stage.
  ASSERT_EQ(calls.objcnt, (std::vector<int>{1, 2}));
  for (int j = 0; j < kCols; ++j) EXPECT_NEAR(calls.multiobj_sol.back()[j], expected[j], 1e-6);
  EXPECT_NEAR(calls.multiobj_sol.front()[0] + calls.multiobj_sol.front()[1] + calls.multiobj_sol.front()[2], 10, 1e-6);
  // The run gives back the parameters it changed for its presolve.
  int v = 7;
  ASSERT_EQ(QRXgetintparam(menv, "Presolve", &v), 0);
  EXPECT_EQ(v, c.presolve);
  ASSERT_EQ(QRXgetintparam(menv, "DualReductions", &v), 0);
  EXPECT_EQ(v, 1);
}
INSTANTIATE_TEST_SUITE_P(Settings, MipPresolve,
                         ::testing::Values(PresolveCase{"Default", -1, -1, true, true, false},
                                           // The stacked objective lets presolve decide it all.
                                           PresolveCase{"Stacked", 2, -1, true, false, false},
                                           PresolveCase{"PresolveOff", -1, 0, false, true, true},
                                           PresolveCase{"MultiObjPreOff", 0, -1, false, true, false},
                                           // Presolved once, the stages search without a presolve
                                           // of their own and call MIPNODE on the presolved model.
                                           PresolveCase{"StagesUnpresolved", 1, 0, true, true, true}),
                         [](const ::testing::TestParamInfo<PresolveCase>& i) { return std::string(i.param.name); });

TEST_F(MultiObjMip, OneLevelIsNotPresolved) {
  build();
  ASSERT_EQ(QRXsetintparam(menv, "ObjNumber", 1), 0);
  ASSERT_EQ(QRXsetintattr(m, "ObjNPriority", 2), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  EXPECT_FALSE(log.has("Multi-objectives: applying initial presolve ..."));
  EXPECT_EQ(iattr("Status"), 2);
}

// A random bounded integer program: n columns in [0, 5], m rows a x <= b with
// nonnegative integer a, and nobj integer objectives at distinct priorities.
struct RandomMip {
  int n = 0, m = 0, sense = -1;
  std::vector<std::vector<double>> rows, objs;
  std::vector<double> rhs;
};

RandomMip random_mip(unsigned seed, int nobj) {
  std::mt19937 g(seed);
  std::uniform_int_distribution<int> coef(-3, 3), pos(0, 4), rhs(6, 20);
  RandomMip p;
  p.n = 6;
  p.m = 4;
  p.sense = seed % 2 ? -1 : 1;
  for (int i = 0; i < p.m; ++i) {
    std::vector<double> r(static_cast<std::size_t>(p.n));
    for (auto& a : r) a = pos(g);
    p.rows.push_back(r);
    p.rhs.push_back(rhs(g));
  }
  for (int k = 0; k < nobj; ++k) {
    std::vector<double> c(static_cast<std::size_t>(p.n));
    for (auto& a : c) a = coef(g);
    p.objs.push_back(c);
  }
  return p;
}

QRXmodel* load_rows(QRXenv* env, const RandomMip& p) {
  QRXmodel* model = nullptr;
  EXPECT_EQ(QRXnewmodel(env, &model, "r", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  std::vector<double> ub(static_cast<std::size_t>(p.n), 5.0);
  std::vector<char> vt(static_cast<std::size_t>(p.n), 'I');
  EXPECT_EQ(QRXaddvars(model, p.n, 0, nullptr, nullptr, nullptr, nullptr, nullptr, ub.data(), vt.data(), nullptr),
            0);
  std::vector<int> ind(static_cast<std::size_t>(p.n));
  for (int j = 0; j < p.n; ++j) ind[static_cast<std::size_t>(j)] = j;
  for (int i = 0; i < p.m; ++i) {
    std::vector<double> r = p.rows[static_cast<std::size_t>(i)];
    EXPECT_EQ(QRXaddconstr(model, p.n, ind.data(), r.data(), '<', p.rhs[static_cast<std::size_t>(i)], nullptr), 0);
  }
  EXPECT_EQ(QRXsetintattr(model, "ModelSense", p.sense), 0);
  EXPECT_EQ(QRXsetdblparam(QRXgetenv(model), "MIPGap", 0), 0);
  return model;
}

class IndependentMip : public MultiObjMip, public ::testing::WithParamInterface<unsigned> {};

TEST_P(IndependentMip, HierarchicalEqualsSequenceOfSingleSolves) {
  const unsigned seed = GetParam();
  const int nobj = 2 + static_cast<int>(seed % 2);
  const RandomMip p = random_mip(seed, nobj);
  // The reference: each objective optimized with the earlier ones held at their optima.
  QRXmodel* ref = load_rows(env, p);
  std::vector<int> ind(static_cast<std::size_t>(p.n));
  for (int j = 0; j < p.n; ++j) ind[static_cast<std::size_t>(j)] = j;
  std::vector<double> expected;
  for (int k = 0; k < nobj; ++k) {
    std::vector<double> c = p.objs[static_cast<std::size_t>(k)];
    ASSERT_EQ(QRXsetdblattrarray(ref, "Obj", 0, p.n, c.data()), 0);
    ASSERT_EQ(QRXoptimize(ref), 0);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(ref, "Status", &status), 0);
    ASSERT_EQ(status, 2);
    double z = 0;
    ASSERT_EQ(QRXgetdblattr(ref, "ObjVal", &z), 0);
    expected.push_back(z);
    ASSERT_EQ(QRXaddconstr(ref, p.n, ind.data(), c.data(), '=', z, nullptr), 0);
  }
  QRXfreemodel(ref);

  // The same run with and without the initial presolve.
  for (int pre : {0, 1, 2}) {
    QRXfreemodel(m);
    m = load_rows(env, p);
    menv = QRXgetenv(m);
    ASSERT_EQ(QRXsetintparam(menv, "MultiObjPre", pre), 0);
    ASSERT_EQ(QRXsetintattr(m, "NumObj", nobj), 0);
    for (int k = 0; k < nobj; ++k) set_objective(m, k, p.objs[static_cast<std::size_t>(k)], nobj - k);
    ASSERT_EQ(QRXupdatemodel(m), 0);
    ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
    ASSERT_EQ(iattr("Status"), 2) << "MultiObjPre " << pre;
    const auto z = objnval(nobj);
    for (int k = 0; k < nobj; ++k)
      EXPECT_NEAR(z[static_cast<std::size_t>(k)], expected[static_cast<std::size_t>(k)], 1e-6)
          << "objective " << k << ", MultiObjPre " << pre;
  }
}
INSTANTIATE_TEST_SUITE_P(Seeds, IndependentMip, ::testing::Range(1u, 7u));

}  // namespace
