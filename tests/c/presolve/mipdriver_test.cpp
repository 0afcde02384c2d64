// The main presolve on small hand-made MIPs: the presolved model's best point, found by
// enumeration, maps back to a feasible point of the original with the original's
// enumerated optimum. Then integer normalisation, the skipped schedule of a distributed
// worker, the retry without quadratic substitutions, and the integer helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "model/model.h"
#include "presolve/intmath.h"
#include "mip_enum.h"
#include "presolve/lppost.h"
#include "presolve/mipprep.h"
#include "presolve/preplog.h"
#include "quorix_c.h"
#include "solve/querycb.h"

namespace {

struct Log {
  std::string text;
  static int fn(QRXmodel*, void* cbdata, int where, void* usr) {
    if (where == QRX_CB_MESSAGE) static_cast<Log*>(usr)->text += static_cast<CallbackState*>(cbdata)->msg;
    return 0;
  }
};

struct Fixture {
  QRXenv* env = nullptr;
  QRXmodel* model = nullptr;
  Log log;
  Fixture() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    QRXsetintparam(env, "LogToConsole", 0);
    EXPECT_EQ(QRXstartenv(env), 0);
  }
  ~Fixture() {
    QRXfreemodel(model);
    QRXfreeenv(env);
  }
  QRXenv* menv() { return QRXgetenv(model); }
  void build(std::vector<double> c, std::vector<double> lb, std::vector<double> ub, std::string types, const std::vector<std::vector<double>>& rows, const std::string& sense,
             const std::vector<double>& rhs) {
    const int n = static_cast<int>(c.size());
    ASSERT_EQ(QRXnewmodel(env, &model, "mip", n, c.data(), lb.data(), ub.data(), types.data(), nullptr), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::vector<int> ind;
      std::vector<double> val;
      for (int j = 0; j < n; ++j)
        if (rows[i][j] != 0) ind.push_back(j), val.push_back(rows[i][j]);
      ASSERT_EQ(QRXaddconstr(model, static_cast<int>(ind.size()), ind.data(), val.data(), sense[i], rhs[i], nullptr), 0);
    }
    ASSERT_EQ(QRXupdatemodel(model), 0);
    ASSERT_EQ(QRXsetcallbackfunc(model, Log::fn, &log), 0);
  }
  int presolve(int* status) {
    return mipprep_presolve(model, 0, nullptr, nullptr, status);
  }
};

using mipenum::enumerate;
using mipenum::feasible;
using mipenum::objective;
using mipenum::plain;
using mipenum::Plain;

struct EnumCase {
  const char* name;
  std::function<void(Fixture&)> make;
};

class MainPresolveEnum : public ::testing::TestWithParam<EnumCase> {};

TEST_P(MainPresolveEnum, PresolvedOptimumMapsBackToTheOptimum) {
  for (int presolve : {1, 2}) {
    Fixture f;
    GetParam().make(f);
    QRXsetintparam(f.menv(), "Presolve", presolve);
    int status = -1;
    ASSERT_EQ(f.presolve(&status), 0);
    ASSERT_EQ(status, 0);
    const Plain orig = plain(f.model);
    std::vector<double> xo;
    double oo = 0;
    ASSERT_TRUE(enumerate(orig, &xo, &oo));
    SolverModel* pm = f.model->Presolved;
    std::vector<double> xp;
    double op = 0;
    if (pm) {
      ASSERT_TRUE(enumerate(plain(pm), &xp, &op));
    } else {
      // Presolve removed everything: the constant is the optimum.
      ASSERT_NE(f.model->Presolve, nullptr);
      op = f.model->Presolve->obj_constant;
    }
    std::vector<double> x(orig.n, 0.0);
    ASSERT_EQ(lppost_uncrush_primal(f.model->Env, f.model->Presolve, xp.data(), x.data(), orig.n), 0);
    EXPECT_TRUE(feasible(orig, x)) << GetParam().name;
    EXPECT_NEAR(objective(orig, x), oo, 1e-9) << GetParam().name;
    EXPECT_NEAR(op, oo, 1e-9) << GetParam().name;
  }
}

const EnumCase kEnumCases[] = {
    {"general_integers",
     [](Fixture& f) {
       // min -3x - 2y - z  s.t. 2x + 2y + z <= 7, x - y >= -1, z integer in [0, 1]
       f.build({-3, -2, -1}, {0, 0, 0}, {3, 3, 1}, "IIB", {{2, 2, 1}, {1, -1, 0}}, "<>", {7, -1});
     }},
    {"sos1",
     [](Fixture& f) {
       f.build({-2, -3, -1}, {0, 0, 0}, {2, 2, 2}, "III", {{1, 1, 1}}, "<", {3});
       int beg = 0, ind[3] = {0, 1, 2}, type = 1;
       double w[3] = {1, 2, 3};
       ASSERT_EQ(QRXaddsos(f.model, 1, 3, &type, &beg, ind, w), 0);
       ASSERT_EQ(QRXupdatemodel(f.model), 0);
     }},
    {"semi_integer",
     [](Fixture& f) {
       // x semi-integer in {0} or [2, 4]: min x + 2y s.t. x + y >= 1, y integer in [0, 3]
       f.build({1, 2}, {2, 0}, {4, 3}, "NI", {{1, 1}}, ">", {1});
     }},
    {"fixed_and_integral_bounds",
     [](Fixture& f) {
       // Fractional bounds of integer columns are rounded; a fixed column stays fixed.
       f.build({1, -1, 2}, {0.5, -1.5, 2}, {3.7, 2.2, 2}, "IIC", {{1, 1, 1}}, ">", {2});
     }},
};

INSTANTIATE_TEST_SUITE_P(Models, MainPresolveEnum, ::testing::ValuesIn(kEnumCases),
                         [](const ::testing::TestParamInfo<EnumCase>& i) { return std::string(i.param.name); });

TEST(MainPresolve, IntegerNormalisation) {
  Fixture f;
  // x integer on [0, 1] becomes binary; y integer fixed at 2.0000001 is a fixed column
  // that the singleton-column pass takes out (a primal step, on without dual reductions).
  f.build({1, 1}, {0, 2.0000001}, {1, 2.0000001}, "II", {{1, 1}}, "<", {10});
  QRXsetdblparam(f.menv(), "IntFeasTol", 1e-5);
  // Without dual reductions x stays (the row goes as redundant).
  QRXsetintparam(f.menv(), "DualReductions", 0);
  int status = -1;
  ASSERT_EQ(f.presolve(&status), 0);
  ASSERT_EQ(status, 0);
  SolverModel* pm = f.model->Presolved;
  ASSERT_NE(pm, nullptr);
  ASSERT_EQ(pm->Data->NumVars, 1);
  EXPECT_EQ(pm->Data->VType[0], 'B');
}

// A binary fixed at a value it cannot take: infeasible by presolve, unless a
// distributed worker skips every step before the closing.
TEST(MainPresolve, FixedBinaryOutsideDomain) {
  for (int distributed : {0, 2}) {
    Fixture f;
    f.build({1, 1}, {1.5, 0}, {1.5, 1}, "BB", {{1, 1}}, "<", {10});
    QRXsetintparam(f.menv(), "QUOR_PAR_DISTRIBUTED", distributed);
    int status = -1;
    ASSERT_EQ(f.presolve(&status), 0);
    EXPECT_EQ(status, distributed ? 0 : QRX_INFEASIBLE);
  }
}

TEST(MainPresolve, SummaryLines) {
  for (int presolve : {0, 1}) {
    Fixture f;
    f.build({1, 1}, {0, 0}, {1, 1}, "BB", {{1, 1}, {0, 0}}, "<<", {1, 0});
    QRXsetintparam(f.menv(), "Presolve", presolve);
    int status = -1;
    ASSERT_EQ(f.presolve(&status), 0);
    if (presolve == 0) {
      EXPECT_EQ(f.log.text.find("Presolve time"), std::string::npos) << f.log.text;
      EXPECT_EQ(f.log.text.find("Presolve removed"), std::string::npos) << f.log.text;
    } else {
      // Both binaries go to 0 by their positive costs, which leaves both rows empty.
      EXPECT_NE(f.log.text.find("Presolve removed 2 rows and 2 columns\nPresolve time: "), std::string::npos)
          << f.log.text;
    }
  }
}

int first_run_non_psd(SolverModel* model, int, MipState*, WorkTimer*, int* status, int* retry) {
  *status = 0;
  *retry = 1;
  preputil_free_presolve_state(model->Env, &model->Presolve);
  return 10020;
}

TEST(MainPresolve, RetryWithoutQuadraticSubstitutions) {
  Fixture f;
  f.build({1, 1}, {0, 0}, {1, 1}, "BB", {{1, 1}}, "<", {1});
  auto* saved = mipprep_first_run;
  mipprep_first_run = first_run_non_psd;
  int status = -1;
  const int rc = f.presolve(&status);
  mipprep_first_run = saved;
  EXPECT_EQ(rc, 0);
  EXPECT_NE(f.log.text.find("\nQ matrix is non-PSD after presolve substitutions\n"
                            "Trying again without substitutions in Q matrices...\n\n"),
            std::string::npos)
      << f.log.text;
  int qsubst = 0;
  QRXgetintparam(f.menv(), "QUOR_PAR_PREQSUBST", &qsubst);
  EXPECT_EQ(qsubst, -1);  // restored
}

TEST(MainPresolve, RetryOnlyWithAutomaticSubstitutions) {
  PresolveWork w{};
  w.qobj_pass_flag = 1;
  Fixture f;
  f.build({1}, {0}, {1}, "B", {}, "", {});
  EXPECT_EQ(mipprep_retry_wanted(f.menv(), &w, 10020), 1);
  EXPECT_EQ(mipprep_retry_wanted(f.menv(), &w, 0), 0);
  QRXsetintparam(f.menv(), "QUOR_PAR_PREQSUBST", 1);
  EXPECT_EQ(mipprep_retry_wanted(f.menv(), &w, 10020), 0);
  QRXsetintparam(f.menv(), "QUOR_PAR_PREQSUBST", -1);
  w.qobj_pass_flag = 0;
  EXPECT_EQ(mipprep_retry_wanted(f.menv(), &w, 10020), 0);
}

// y continuous is alone with integers in 2y - x1 - 3x2 = 1: y = 0.5 y' makes every
// term of the row an integral multiple of y's entry. The presolved row shows it, and
// the solve with and without the step reaches the same optimum.
TEST(MainPresolve, ImpliedIntegerScaling) {
  double objs[2] = {0, 0};
  for (int implied : {0, 1}) {
    Fixture f;
    // min x1 + x2 - y  s.t. 2y - x1 - 3x2 = 1, x1 + x2 <= 3, y + x1 <= 6, y - x2 >= 0.5
    f.build({1, 1, -1}, {0, 0, 0}, {5, 5, 10}, "IIC", {{-1, -3, 2}, {1, 1, 0}, {1, 0, 1}, {0, -1, 1}}, "=<<>",
            {1, 3, 6, 0.5});
    // Only primal reductions without substitution, so that y and its row stay.
    QRXsetintparam(f.menv(), "Aggregate", 0);
    QRXsetintparam(f.menv(), "DualReductions", 0);
    QRXsetintparam(f.menv(), "QUOR_PAR_IMPLIEDINT", implied);
    int status = -1;
    ASSERT_EQ(f.presolve(&status), 0);
    ASSERT_EQ(status, 0);
    int prestat[3] = {-9, -9, -9};
    ASSERT_EQ(QRXgetintattrarray(f.model, "VarPreStat", 0, 3, prestat), 0);
    SolverModel* pm = f.model->Presolved;
    if (implied == 1) {
      ASSERT_NE(pm, nullptr);
      ASSERT_GE(prestat[2], 0);
      // Every equality row that holds y: the entries of the integer columns and the
      // right-hand side are integral multiples of y's entry.
      const Plain p = plain(pm);
      const int y = prestat[2];
      for (int i = 0; i < p.m; ++i) {
        double ay = 0;
        for (const auto& [j, v] : p.rows[i])
          if (j == y) ay = v;
        if (ay == 0 || p.sense[i] != '=') continue;
        for (const auto& [j, v] : p.rows[i]) EXPECT_NEAR(v / ay, std::round(v / ay), 1e-9) << "row " << i;
        EXPECT_NEAR(p.rhs[i] / ay, std::round(p.rhs[i] / ay), 1e-9) << "row " << i;
      }
    }
    ASSERT_EQ(QRXoptimize(f.model), 0);
    ASSERT_EQ(QRXgetintattr(f.model, "Status", &status), 0);
    EXPECT_EQ(status, QRX_OPTIMAL);
    QRXgetdblattr(f.model, "ObjVal", &objs[implied]);
  }
  // With y = (1 + x1 + 3x2) / 2 the objective is -0.5 + 0.5x1 - 0.5x2: x = (0, 3),
  // y = 5 (both other rows hold) gives -2.
  EXPECT_NEAR(objs[0], -2.0, 1e-9);
  EXPECT_NEAR(objs[1], -2.0, 1e-9);
}

TEST(IntegerHelpers, ModInverse) {
  struct Case {
    int a, m, x;
  };
  for (const Case& c : {Case{3, 7, 5}, Case{2, 4, 1}, Case{0, 5, 0}, Case{0, 0, 0}, Case{4, 0, 1}, Case{-3, 7, 2},
                        Case{10, 7, 5}, Case{1, 1, 0}})
    EXPECT_EQ(intmath_mod_inverse(c.a, c.m), c.x) << c.a << " mod " << c.m;
}

TEST(IntegerHelpers, SnapToInteger) {
  struct Case {
    double in, out;
    int snapped;
  };
  for (const Case& c : {Case{2.0 + 1e-14, 2.0, 1}, Case{-3.0 - 5e-14, -3.0, 1}, Case{2.5, 2.5, 0},
                        Case{1.0 + 1e-12, 1.0 + 1e-12, 0}}) {
    double v = c.in;
    EXPECT_EQ(mipprep_snap_to_integer(&v), c.snapped) << c.in;
    EXPECT_EQ(v, c.out) << c.in;
  }
}

}  // namespace

namespace {

int collect_log(char* msg, void* data) {
  *static_cast<std::string*>(data) += msg;
  return 0;
}

// The MIP road through the presolved model: the optimum and a feasible X of the user's
// model, as without presolve.
TEST_P(MainPresolveEnum, SolveRoadAgreesWithoutPresolve) {
  double objs[2] = {0, 0};
  for (int presolve : {0, 1}) {
    Fixture f;
    GetParam().make(f);
    // A user callback or a pool of several solutions keeps the search on the user's
    // model: the log comes by the log callback instead, and the pool holds one.
    ASSERT_EQ(QRXsetcallbackfunc(f.model, nullptr, nullptr), 0);
    std::string log;
    ASSERT_EQ(QRXsetlogcallbackfuncenv(f.menv(), &collect_log, &log), 0);
    QRXsetintparam(f.menv(), "Presolve", presolve);
    QRXsetintparam(f.menv(), "Threads", 1);
    QRXsetintparam(f.menv(), "PoolSolutions", 1);
    ASSERT_EQ(QRXoptimize(f.model), 0) << QRXgetmerrormsg(f.model);
    EXPECT_EQ(log.find("Presolve time: ") != std::string::npos, presolve != 0) << log;
    int status = 0;
    ASSERT_EQ(QRXgetintattr(f.model, "Status", &status), 0);
    ASSERT_EQ(status, QRX_OPTIMAL) << GetParam().name << " Presolve " << presolve;
    const Plain orig = plain(f.model);
    std::vector<double> x(orig.n);
    ASSERT_EQ(QRXgetdblattrarray(f.model, "X", 0, orig.n, x.data()), 0);
    EXPECT_TRUE(feasible(orig, x)) << GetParam().name;
    ASSERT_EQ(QRXgetdblattr(f.model, "ObjVal", &objs[presolve]), 0);
    EXPECT_NEAR(objective(orig, x), objs[presolve], 1e-9) << GetParam().name;
    // The solution list of the user's model holds the same point.
    std::vector<double> xn(orig.n);
    ASSERT_EQ(QRXsetintparam(f.menv(), "SolutionNumber", 0), 0);
    ASSERT_EQ(QRXgetdblattrarray(f.model, "Xn", 0, orig.n, xn.data()), 0) << GetParam().name;
    EXPECT_EQ(xn, x) << GetParam().name;
  }
  EXPECT_NEAR(objs[0], objs[1], 1e-9) << GetParam().name;
}

}  // namespace
