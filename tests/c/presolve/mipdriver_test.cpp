// The main presolve on small hand-made MIPs: the presolved model's best point, found by
// enumeration, maps back to a feasible point of the original with the original's
// enumerated optimum. Then integer normalisation, the skipped schedule of a distributed
// worker, the retry without quadratic substitutions, and the integer helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "model/model.h"
#include "presolve/intmath.h"
#include "mip_enum.h"
#include "mip/tree.h"
#include "prep_model.h"
#include "presolve/lppost.h"
#include "presolve/lpprep.h"
#include "presolve/mipprep.h"
#include "presolve/preplog.h"
#include "quorix_c.h"
#include "runtime/timer.h"
#include "runtime/querycb.h"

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

int collect_log(char* msg, void* data) {
  *static_cast<std::string*>(data) += msg;
  return 0;
}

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
      ASSERT_NE(preplog_model_presolve(f.model), nullptr);
      op = preplog_model_presolve(f.model)->obj_constant;
    }
    std::vector<double> x(orig.n, 0.0);
    ASSERT_EQ(lppost_uncrush_primal(f.model->Env, preplog_model_presolve(f.model), xp.data(), x.data(), orig.n), 0);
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
    {"semi_continuous",
     [](Fixture& f) {
       // x semi-continuous in {0} or [2, 4]: min x + 3y s.t. x + y >= 1, y integer in
       // [0, 3]: 2 at x = 2 (the optimum of every branch is integral).
       f.build({1, 3}, {2, 0}, {4, 3}, "SI", {{1, 1}}, ">", {1});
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

// General constraints translated at the close: y = max(x0, x1, x2) and z = 1 implies
// x0 + x1 <= 2, with min y - 2z + x2 subject to x0 + x1 + x2 >= 4 over integers. The
// presolved optimum (enumerated) maps back to a point that satisfies both general
// constraints with the original optimum (enumerated with them).
TEST(MainPresolve, GeneralConstraintsByEnumeration) {
  for (int presolve : {-1, 2}) {
    Fixture f;
    f.build({0, 0, 1, 1, -2}, {0, 0, 0, 0, 0}, {3, 3, 3, 3, 1}, "IIIIB", {{1, 1, 1, 0, 0}}, ">", {4});
    int vars[3] = {0, 1, 2}, ind[2] = {0, 1};
    double val[2] = {1, 1};
    ASSERT_EQ(QRXaddgenconstrMax(f.model, "max", 3, 3, vars, -1e100), 0);
    ASSERT_EQ(QRXaddgenconstrIndicator(f.model, "ind", 4, 1, 2, ind, val, '<', 2), 0);
    ASSERT_EQ(QRXupdatemodel(f.model), 0);
    QRXsetintparam(f.menv(), "Presolve", presolve);
    int status = -1;
    ASSERT_EQ(f.presolve(&status), 0);
    ASSERT_EQ(status, 0);
    const Plain orig = plain(f.model);
    auto general_ok = [](const std::vector<double>& x) {
      const double m = std::max({x[0], x[1], x[2]});
      return std::fabs(x[3] - m) <= 1e-9 && (x[4] < 0.5 || x[0] + x[1] <= 2 + 1e-9);
    };
    // The original optimum over the rows, bounds and both general constraints.
    double oo = 1e100;
    std::vector<double> x(5);
    for (int code = 0; code < 4 * 4 * 4 * 4 * 2; ++code) {
      int c = code;
      for (int j = 0; j < 4; ++j) x[j] = c % 4, c /= 4;
      x[4] = c;
      if (feasible(orig, x) && general_ok(x)) oo = std::min(oo, objective(orig, x));
    }
    ASSERT_LT(oo, 1e100);
    std::vector<double> xp;
    double op = 0;
    if (SolverModel* pm = f.model->Presolved) {
      ASSERT_TRUE(enumerate(plain(pm), &xp, &op));
    } else {
      op = preplog_model_presolve(f.model)->obj_constant;
    }
    std::vector<double> xu(orig.n, 0.0);
    ASSERT_EQ(lppost_uncrush_primal(f.model->Env, preplog_model_presolve(f.model), xp.data(), xu.data(), orig.n), 0);
    EXPECT_TRUE(feasible(orig, xu) && general_ok(xu)) << "Presolve " << presolve;
    EXPECT_NEAR(objective(orig, xu), oo, 1e-9) << "Presolve " << presolve;
    EXPECT_NEAR(op, oo, 1e-9) << "Presolve " << presolve;
  }
}

// y = max(x0, x1, x2) with y's cost pushing it up needs the binary side of the
// translation, which adds columns and rows; twelve rows that the bounds make redundant
// are removed. The added line comes first, and both lines account for the
// presolved model's size.
TEST(MainPresolve, AddedLineBeforeRemovedLine) {
  Fixture f;
  std::vector<std::vector<double>> rows = {{1, 1, 1, 0}};
  std::string sense = ">";
  std::vector<double> rhs = {4};
  for (int k = 0; k < 12; ++k) {
    std::vector<double> r(4, 0.0);
    r[k % 3] = 1;
    r[(k + 1) % 3] = 1 + k;
    rows.push_back(r);
    sense += '<';
    rhs.push_back(1000);
  }
  f.build({1, 2, 3, -4}, {0, 0, 0, 0}, {5, 5, 5, 10}, "CCCC", rows, sense, rhs);
  int vars[3] = {0, 1, 2};
  ASSERT_EQ(QRXaddgenconstrMax(f.model, "m", 3, 3, vars, -1e100), 0);
  ASSERT_EQ(QRXupdatemodel(f.model), 0);
  int status = -1;
  ASSERT_EQ(f.presolve(&status), 0);
  ASSERT_EQ(status, 0);
  const std::string& log = f.log.text;
  const std::size_t added = log.find("Presolve added "), removed = log.find("Presolve removed ");
  ASSERT_NE(added, std::string::npos) << log;
  ASSERT_NE(removed, std::string::npos) << log;
  EXPECT_LT(added, removed) << log;
  int ar = 0, ac = 0, rr = 0, rc = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + added, "Presolve added %d rows and %d columns", &ar, &ac), 2);
  ASSERT_EQ(std::sscanf(log.c_str() + removed, "Presolve removed %d rows and %d columns", &rr, &rc), 2);
  EXPECT_TRUE(ar == 0 || rr == 0) << log;
  EXPECT_TRUE(ac == 0 || rc == 0) << log;
  ASSERT_NE(f.model->Presolved, nullptr);
  EXPECT_EQ(f.model->Presolved->Data->NumConstrs, 13 + ar - rr) << log;
  EXPECT_EQ(f.model->Presolved->Data->NumVars, 4 + ac - rc) << log;
}

int first_run_non_psd(SolverModel* model, int, void*, WorkTimer*, int* status, int* retry) {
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

// Five choose-one rows of three binaries each (columns 3g .. 3g + 2, rows 0 to 4) and an
// order row 5 over the columns given, entries v.
preptest::SmallModel pick_one_model(int choose_rows, const std::vector<std::pair<int, double>>& order) {
  preptest::SmallModel s;
  for (int g = 0; g < choose_rows; ++g) {
    s.rows.push_back({{3 * g, 1.0}, {3 * g + 1, 1.0}, {3 * g + 2, 1.0}});
    s.sense += '=';
    s.rhs.push_back(1);
  }
  s.rows.push_back(order);
  s.sense += '<';
  s.rhs.push_back(0);
  s.lb.assign(15, 0.0);
  s.ub.assign(15, 1.0);
  s.obj.assign(15, 0.0);
  s.vtype.assign(15, 'B');
  return s;
}

class PickOneOrder : public preptest::PrepTest {};

// An order row over two choose-one rows has its entries 1..3 rewritten to 1, 2, 4 (and
// the negative ones likewise), which keeps its meaning whenever at most one column of
// each choose-one row is 1. Split columns, a repeated value, or too few choose-one rows
// and candidates leave it alone.
TEST_F(PickOneOrder, RewritesOnlyOrderRows) {
  struct Case {
    const char* name;
    int choose_rows;
    std::vector<std::pair<int, double>> order;
    std::vector<double> expect;  // the order row's entries afterwards, in its order
  };
  const std::vector<Case> cases = {
      {"order row", 5, {{0, 1}, {1, 2}, {2, 3}, {3, -1}, {4, -2}, {5, -3}}, {1, 2, 4, -1, -2, -4}},
      {"reversed columns", 5, {{0, 3}, {1, 2}, {2, 1}, {6, -3}, {7, -1}, {8, -2}}, {4, 2, 1, -4, -1, -2}},
      {"positives split", 5, {{0, 1}, {1, 2}, {3, 3}, {6, -1}, {7, -2}, {8, -3}}, {1, 2, 3, -1, -2, -3}},
      {"value repeated", 5, {{0, 1}, {1, 1}, {2, 3}, {3, -1}, {4, -2}, {5, -3}}, {1, 1, 3, -1, -2, -3}},
      {"four choose-one rows", 4, {{0, 1}, {1, 2}, {2, 3}, {3, -1}, {4, -2}, {5, -3}}, {1, 2, 3, -1, -2, -3}},
  };
  for (const Case& c : cases) {
    std::string log;
    ASSERT_EQ(QRXsetlogcallbackfuncenv(env_, &collect_log, &log), 0);
    preptest::WorkOwner own(env_);
    ASSERT_EQ(preptest::build_small(env_, pick_one_model(c.choose_rows, c.order), 1, &own.w), 0);
    int rewritten = -1;
    ASSERT_EQ(mipprep_pick_one_order(own.w, env_, &rewritten), 0);
    const bool changed = c.expect[2] == 4 || c.expect[0] == 4;
    EXPECT_EQ(rewritten, changed ? 1 : 0) << c.name;
    EXPECT_EQ(log.find("Pick one order rows 1\n") != std::string::npos, changed) << c.name << "\n" << log;
    const int row = c.choose_rows;
    std::vector<double> got;
    for (const auto& [j, v] : c.order)
      for (const MatrixNode* e = own.w->row_head[row]; e; e = e->next_in_row)
        if (e->col == j) got.push_back(e->value);
    EXPECT_EQ(got, c.expect) << c.name;
    if (!changed) continue;
    // Over every choice of at most one column per choose-one row the two rows agree.
    for (int a = -1; a < 3; ++a)
      for (int b = -1; b < 3; ++b) {
        double before = 0, after = 0;
        for (std::size_t k = 0; k < c.order.size(); ++k) {
          const int j = c.order[k].first, g = j / 3, pos = j % 3;
          const bool one = (g == 0 && pos == a) || (g != 0 && pos == b);
          before += one ? c.order[k].second : 0.0;
          after += one ? got[k] : 0.0;
        }
        EXPECT_EQ(before <= 0, after <= 0) << c.name << " choices " << a << ", " << b;
      }
    ASSERT_EQ(QRXsetlogcallbackfuncenv(env_, nullptr, nullptr), 0);
  }
}

// The main presolve of a restarting search whose solution reductions are on rewrites
// order rows after its first restart only; either way the presolved optimum maps back
// to the enumerated optimum of the original.
TEST(MainPresolve, PickOneOrderUnderRestartState) {
  for (int restarts : {0, 1}) {
    Fixture f;
    std::vector<std::vector<double>> rows(6, std::vector<double>(15, 0.0));
    for (int g = 0; g < 5; ++g)
      for (int k = 0; k < 3; ++k) rows[g][3 * g + k] = 1;
    const double order[6] = {1, 2, 3, -1, -2, -3};
    for (int k = 0; k < 6; ++k) rows[5][k] = order[k];
    std::vector<double> c = {-5, -1, 0, 3, 1, 0, 1, 2, 3, 2, 1, 3, 0, 1, 2};
    f.build(c, std::vector<double>(15, 0.0), std::vector<double>(15, 1.0), std::string(15, 'B'), rows, "=====<",
            {1, 1, 1, 1, 1, 0});
    MipState state{};
    state.status = 1;
    state.restart_count = restarts;
    state.cut.solution_reduction = 1;
    int status = -1;
    ASSERT_EQ(mipprep_presolve(f.model, 0, &state, nullptr, &status), 0);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(f.log.text.find("Pick one order rows 1\n") != std::string::npos, restarts == 1) << f.log.text;
    const Plain orig = plain(f.model);
    std::vector<double> xo, xp;
    double oo = 0, op = 0;
    ASSERT_TRUE(enumerate(orig, &xo, &oo));
    if (SolverModel* pm = f.model->Presolved) {
      ASSERT_TRUE(enumerate(plain(pm), &xp, &op));
    } else {
      op = preplog_model_presolve(f.model)->obj_constant;
    }
    std::vector<double> x(orig.n, 0.0);
    ASSERT_EQ(lppost_uncrush_primal(f.model->Env, preplog_model_presolve(f.model), xp.data(), x.data(), orig.n), 0);
    EXPECT_TRUE(feasible(orig, x));
    EXPECT_NEAR(objective(orig, x), oo, 1e-9);
    EXPECT_NEAR(op, oo, 1e-9);
  }
}

class UnitScaling : public preptest::PrepTest {};

// Column x (column 0) beside a binary y in one row: x is mapped onto a binary when its
// cost and the row let it move all the way to one bound, with its entry and the row's
// right-hand side following x = h + s x'.
TEST_F(UnitScaling, CandidatesByCostAndRow) {
  struct Case {
    const char* name;
    char type;
    double lb, ub, cost;
    double ax;
    char sense;
    double rhs;
    int mode;           // QUOR_PAR_PREDUALCONVTOBIN
    bool sos;           // x is an SOS member
    bool mapped;
    double entry, new_rhs;  // x's entry and the row's right-hand side afterwards
  };
  const Case cases[] = {
      {"down eases the row", 'I', 0, 3, 1, 1, '<', 5, -1, false, true, 3, 5},
      {"equality row", 'I', 0, 3, 1, 1, '=', 2, -1, false, false, 1, 2},
      {"down breaks the row", 'I', 0, 3, 1, -1, '<', 0, -1, false, false, -1, 0},
      {"up in a row nothing breaks", 'I', 1, 4, -1, 1, '<', 10, -1, false, true, 3, 9},
      {"up breaks the row", 'I', 0, 3, -1, 1, '<', 3, -1, false, false, 1, 3},
      {"unit range kept", 'C', 2, 3, 1, 1, '<', 5, 0, false, false, 1, 5},
      {"unit range mapped", 'C', 2, 3, 1, 1, '<', 5, 1, false, true, 1, 3},
      {"SOS member below 0 complemented", 'C', -2, 0, -1, 1, '<', 5, -1, true, true, -2, 5},
      {"SOS member moving away from 0", 'C', 0, 2, -1, 1, '<', 5, -1, true, false, 1, 5},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_PREDUALCONVTOBIN", c.mode), 0);
    preptest::SmallModel s;
    s.rows = {{{0, c.ax}, {1, 1.0}}};
    s.sense = std::string(1, c.sense);
    s.rhs = {c.rhs};
    s.lb = {c.lb, 0};
    s.ub = {c.ub, 1};
    s.obj = {c.cost, 0};
    s.vtype = std::string(1, c.type) + "B";
    preptest::WorkOwner own(env_);
    ASSERT_EQ(preptest::build_small(env_, s, 1, &own.w), 0);
    PresolveWork* w = own.w;
    w->num_binary = 1;
    w->num_integer = c.type == 'C' ? 1 : 2;
    if (c.sos) w->col_flags[0] = kColSos1;
    ASSERT_EQ(mipprep_unit_scaling(w, env_), 0) << c.name;
    EXPECT_EQ(w->vtype[0] == 'B', c.mapped) << c.name;
    if (c.mapped) {
      EXPECT_EQ(w->lb[0], 0.0) << c.name;
      EXPECT_EQ(w->ub[0], 1.0) << c.name;
      EXPECT_EQ(w->num_binary, 2) << c.name;
    }
    EXPECT_DOUBLE_EQ(w->col_head[0]->value, c.entry) << c.name;
    EXPECT_DOUBLE_EQ(w->rhs[0], c.new_rhs) << c.name;
  }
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

// The root relaxation of a MIP goes through the LP solve entry when QUOR_PAR_RELAXPREP
// asks for it (1) or, automatic, when Presolve 2, PreDual 1 or many more rows than
// columns make its presolve pay: its presolve line then carries the root-relaxation
// label in the MIP's log, and the entry's own closing lines stay out of it. The singleton
// row x0 <= 20 is the relaxation presolve's to remove (the main presolve is off).
TEST(MainPresolve, RootRelaxationPresolveLabel) {
  struct Case {
    int relaxprep;
    bool label;
  };
  for (const Case c : {Case{1, true}, Case{0, false}, Case{-1, false}}) {
    Fixture f;
    // min -x0 - 2x1 - 3x2 over integers in [0, 10]: -15, at (1, 1, 4) among others.
    f.build({-1, -2, -3}, {0, 0, 0}, {10, 10, 10}, "III",
            {{1, 1, 1}, {1, 0, 2}, {0, 1, 1}, {1, 0, 0}, {2, 2, 2}}, "<<<<<", {7.5, 9.5, 5.5, 20, 30});
    ASSERT_EQ(QRXsetcallbackfunc(f.model, nullptr, nullptr), 0);
    std::string log;
    ASSERT_EQ(QRXsetlogcallbackfuncenv(f.menv(), &collect_log, &log), 0);
    QRXsetintparam(f.menv(), "Presolve", 0);
    QRXsetintparam(f.menv(), "Threads", 1);
    ASSERT_EQ(QRXsetintparam(f.menv(), "QUOR_PAR_RELAXPREP", c.relaxprep), 0);
    ASSERT_EQ(QRXoptimize(f.model), 0) << QRXgetmerrormsg(f.model);
    EXPECT_EQ(log.find("Root relaxation presolve removed ") != std::string::npos, c.label)
        << "RELAXPREP " << c.relaxprep << "\n" << log;
    EXPECT_EQ(log.find("\nPresolve removed"), std::string::npos) << log;
    EXPECT_EQ(log.find("Optimal objective"), std::string::npos) << log;
    EXPECT_EQ(log.find("Solved in "), std::string::npos) << log;
    int status = 0;
    ASSERT_EQ(QRXgetintattr(f.model, "Status", &status), 0);
    ASSERT_EQ(status, QRX_OPTIMAL);
    double obj = 0;
    ASSERT_EQ(QRXgetdblattr(f.model, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, -15.0, 1e-9);
  }
}

// A restarting search with solution reductions solves a one-row model exactly before
// any other pass (the closing's exact solve is off here): the knapsack max 3x1 + 4x2 +
// 5x3, 2x1 + 3x2 + 4x3 <= 11 over integers in [0, 5] is left with no column, at its
// optimum 16 (4, 1, 0). Without solution reductions the row stays.
TEST(MainPresolve, OneRowModelOfARestartSolvedAtTheOpening) {
  for (int reductions : {0, 1}) {
    Fixture f;
    f.build({-3, -4, -5}, {0, 0, 0}, {5, 5, 5}, "III", {{2, 3, 4}}, "<", {11});
    QRXsetintparam(f.menv(), "QUOR_PAR_SOLREDUCTION", 0);
    MipState state{};
    state.status = 1;
    state.cut.solution_reduction = reductions;
    int status = -1;
    ASSERT_EQ(mipprep_presolve(f.model, 0, &state, nullptr, &status), 0);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(f.model->Presolved == nullptr, reductions == 1);
    if (reductions == 0) continue;
    std::vector<double> x(3, -1.0);
    ASSERT_EQ(lppost_uncrush_primal(f.model->Env, preplog_model_presolve(f.model), nullptr, x.data(), 3), 0);
    EXPECT_EQ(x, (std::vector<double>{4, 1, 0}));
    EXPECT_NEAR(preplog_model_presolve(f.model)->obj_constant, -16.0, 1e-9);
  }
}

// The symmetry transformation runs at a restart while its mark is not negative (or
// always with QUOR_PAR_SYMMTRANS 2) and writes back whether it changed the model; with
// QUOR_PAR_SYMMTRANS 0 or before any restart it leaves the mark alone.
TEST(MainPresolve, SymmetryTransformationMark) {
  struct Case {
    int symmtrans, restarts, mark_before, mark_after;
  };
  for (const Case c : {Case{-1, 1, 0, -1}, Case{-1, 1, -1, -1}, Case{-1, 0, 0, 0}, Case{0, 1, 0, 0},
                       Case{2, 0, 0, -1}}) {
    Fixture f;
    f.build({-3, -2, -1}, {0, 0, 0}, {3, 3, 1}, "IIB", {{2, 2, 1}, {1, -1, 0}}, "<>", {7.5, -1});
    QRXsetintparam(f.menv(), "QUOR_PAR_SYMMTRANS", c.symmtrans);
    MipState state{};
    state.status = 1;
    state.restart_count = c.restarts;
    state.symmtrans_mark = c.mark_before;
    int status = -1;
    ASSERT_EQ(mipprep_presolve(f.model, 0, &state, nullptr, &status), 0);
    EXPECT_EQ(state.symmtrans_mark, c.mark_after)
        << "SYMMTRANS " << c.symmtrans << " restarts " << c.restarts << " mark " << c.mark_before;
  }
}

// Both drivers leave on the model the work and seconds their presolve took.
TEST(MainPresolve, PresolveWorkAndTimeOnTheModel) {
  for (bool mip : {true, false}) {
    Fixture f;
    f.build({-3, -2, -1}, {0, 0, 0}, {3, 3, 1}, mip ? "IIB" : "CCC", {{2, 2, 1}, {1, -1, 0}}, "<>", {7.5, -1});
    WorkTimer timer;
    timer_init(&timer, 1);
    int status = -1;
    ASSERT_EQ(mip ? mipprep_presolve(f.model, 0, nullptr, &timer, &status) : lpprep_presolve_lp(f.model, &timer, &status, 0),
              0);
    EXPECT_GT(f.model->PresolveWorkUsed, 0.0) << mip;
    EXPECT_LE(f.model->PresolveWorkUsed, timer.work * (1 + 1e-12)) << mip;
    EXPECT_GE(f.model->PresolveSeconds, 0.0) << mip;
    EXPECT_EQ(f.model->SymmAggClasses, 0) << mip;
  }
}

// With dual reductions, an inequality row whose one continuous column meets integer
// terms is divided by their common divisor relative to that column: 2x1 + 4x2 + y <= 60
// becomes x1 + 2x2 + 0.5y <= 30 (y is also in two other rows, so none of them turns
// into an equality), and the optimum stays that of the search without presolve.
// Without dual reductions or implied-integer scaling the row keeps its right-hand side.
TEST(MainPresolve, ImpliedIntegerInequalityRowScaling) {
  struct Case {
    int presolve, implied, dual_reductions;
    double rhs;
  };
  double reference = 0;
  for (const Case c : {Case{0, 0, 1, 60}, Case{-1, 1, 1, 30}, Case{-1, 0, 1, 60}, Case{-1, 1, 0, 60}}) {
    Fixture f;
    f.build({-2, -3, -1}, {0, 0, 0}, {100, 100, 1000}, "IIC", {{2, 4, 1}, {1, -1, 1}, {-1, 1, 1}}, "<<<",
            {60, 40, 30});
    QRXsetintparam(f.menv(), "Presolve", c.presolve);
    QRXsetintparam(f.menv(), "Aggregate", 0);
    QRXsetintparam(f.menv(), "QUOR_PAR_IMPLIEDINT", c.implied);
    QRXsetintparam(f.menv(), "DualReductions", c.dual_reductions);
    const std::string label = "Presolve " + std::to_string(c.presolve) + " IMPLIEDINT " + std::to_string(c.implied) +
                              " DualReductions " + std::to_string(c.dual_reductions);
    int status = -1;
    ASSERT_EQ(f.presolve(&status), 0);
    ASSERT_EQ(status, 0);
    int prestat[3] = {-9, -9, -9};
    ASSERT_EQ(QRXgetintattrarray(f.model, "VarPreStat", 0, 3, prestat), 0);
    ASSERT_NE(f.model->Presolved, nullptr) << label;
    ASSERT_GE(prestat[1], 0) << label;
    const Plain p = plain(f.model->Presolved);
    int found = 0;
    for (int i = 0; i < p.m; ++i)
      for (const auto& [j, v] : p.rows[i])
        if (j == prestat[1] && std::fabs(v / p.rhs[i] - 4.0 / 60.0) < 1e-12) {
          ++found;
          EXPECT_NEAR(p.rhs[i], c.rhs, 1e-12) << label;
        }
    EXPECT_EQ(found, 1) << label;
    ASSERT_EQ(QRXoptimize(f.model), 0);
    double obj = 0;
    ASSERT_EQ(QRXgetdblattr(f.model, "ObjVal", &obj), 0);
    if (c.presolve == 0) reference = obj;
    EXPECT_NEAR(obj, reference, 1e-9) << label;
  }
}
}  // namespace
