// The LP presolve on the solve road: every netlib model and every MIPLIB relaxation of
// tests/data reaches the same optimum with presolve off, automatic, conservative,
// aggressive, without rounds and with a pass limit of one, and the postsolved X, Pi and
// RC satisfy the optimality conditions checked from the model data. Then small models
// whose presolve is worked by hand: the cost-preferred point, infeasible empty rows and
// their status mapping, and the summary lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/model.h"
#include "runtime/env.h"
#include "presolve/lpprep.h"
#include "quorix_c.h"
#include "runtime/querycb.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;

struct Env {
  QRXenv* env = nullptr;
  Env() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    QRXsetintparam(env, "OutputFlag", 0);
    EXPECT_EQ(QRXstartenv(env), 0);
  }
  ~Env() { QRXfreeenv(env); }
};

struct Owned {
  QRXmodel* m = nullptr;
  ~Owned() { QRXfreemodel(m); }
};

struct Instance {
  std::string set, name;
};

std::vector<Instance> instances() {
  std::vector<Instance> out;
  std::ifstream in(kData + "/optima.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string set, name;
    std::getline(ss, set, '\t');
    std::getline(ss, name, '\t');
    if (set == "netlib" || set == "miplib") out.push_back({set, name});
  }
  return out;
}

// The model's data as the user gave it.
struct Data {
  int n = 0, m = 0, sense = 1;
  double objcon = 0;
  std::vector<double> c, lb, ub, rhs;
  std::vector<char> rsense;
  std::vector<int> beg, ind;
  std::vector<double> val;
};

Data read_data(QRXmodel* model) {
  Data d;
  QRXgetintattr(model, "NumVars", &d.n);
  QRXgetintattr(model, "NumConstrs", &d.m);
  QRXgetintattr(model, "ModelSense", &d.sense);
  QRXgetdblattr(model, "ObjCon", &d.objcon);
  d.c.resize(d.n);
  d.lb.resize(d.n);
  d.ub.resize(d.n);
  d.rhs.resize(d.m);
  d.rsense.resize(d.m);
  QRXgetdblattrarray(model, "Obj", 0, d.n, d.c.data());
  QRXgetdblattrarray(model, "LB", 0, d.n, d.lb.data());
  QRXgetdblattrarray(model, "UB", 0, d.n, d.ub.data());
  QRXgetdblattrarray(model, "RHS", 0, d.m, d.rhs.data());
  QRXgetcharattrarray(model, "Sense", 0, d.m, d.rsense.data());
  int nz = 0;
  d.beg.resize(d.n + 1);
  QRXgetvars(model, &nz, nullptr, nullptr, nullptr, 0, d.n);
  d.ind.resize(nz + 1);
  d.val.resize(nz + 1);
  QRXgetvars(model, &nz, d.beg.data(), d.ind.data(), d.val.data(), 0, d.n);
  d.beg[d.n] = nz;
  return d;
}

// Primal and dual feasibility, complementarity and the objective, each relative to the
// size of the terms involved.
void expect_optimal(const Data& d, const std::vector<double>& x, const std::vector<double>& pi,
                    const std::vector<double>& rc, double objval, const std::string& what) {
  const double tol = 1e-6;
  std::vector<double> act(d.m, 0.0), act_mag(d.m, 0.0);
  double obj = d.objcon, obj_mag = std::fabs(d.objcon);
  int bad = 0;
  for (int j = 0; j < d.n; ++j) {
    EXPECT_GE(x[j], d.lb[j] - tol * (1 + std::fabs(d.lb[j]))) << what << " x" << j;
    EXPECT_LE(x[j], d.ub[j] + tol * (1 + std::fabs(d.ub[j]))) << what << " x" << j;
    obj += d.c[j] * x[j];
    obj_mag += std::fabs(d.c[j] * x[j]);
    double r = d.c[j], r_mag = std::fabs(d.c[j]);
    for (int k = d.beg[j]; k < d.beg[j + 1]; ++k) {
      act[d.ind[k]] += d.val[k] * x[j];
      act_mag[d.ind[k]] += std::fabs(d.val[k] * x[j]);
      r -= d.val[k] * pi[d.ind[k]];
      r_mag += std::fabs(d.val[k] * pi[d.ind[k]]);
    }
    const double rtol = tol * (1 + r_mag);
    if (std::fabs(r - rc[j]) > rtol && bad++ < 5) ADD_FAILURE() << what << " RC of x" << j << " " << rc[j] << " vs " << r;
    // Minimisation form of the reduced cost: positive away from the lower bound costs.
    const double rm = d.sense * rc[j];
    const double xtol = tol * (1 + std::fabs(x[j]));
    const bool at_lb = x[j] <= d.lb[j] + xtol, at_ub = x[j] >= d.ub[j] - xtol;
    if (!at_lb && rm > rtol && bad++ < 5) ADD_FAILURE() << what << " dual sign of x" << j << " rc " << rc[j];
    if (!at_ub && rm < -rtol && bad++ < 5) ADD_FAILURE() << what << " dual sign of x" << j << " rc " << rc[j];
  }
  for (int i = 0; i < d.m; ++i) {
    const double t = tol * (1 + act_mag[i] + std::fabs(d.rhs[i]));
    const double slack = d.rhs[i] - act[i];
    if (d.rsense[i] == '<' || d.rsense[i] == '=') {
      EXPECT_GE(slack, -t) << what << " row " << i;
    }
    if (d.rsense[i] == '>' || d.rsense[i] == '=') {
      EXPECT_LE(slack, t) << what << " row " << i;
    }
    const double pm = d.sense * pi[i];
    const double ptol = tol * (1 + std::fabs(pi[i]));
    if (d.rsense[i] == '<' && pm > ptol && bad++ < 5) ADD_FAILURE() << what << " dual sign of row " << i;
    if (d.rsense[i] == '>' && pm < -ptol && bad++ < 5) ADD_FAILURE() << what << " dual sign of row " << i;
    if (d.rsense[i] != '=' && std::fabs(pi[i] * slack) > tol * (1 + act_mag[i]) * (1 + std::fabs(pi[i])) && bad++ < 5)
      ADD_FAILURE() << what << " complementarity of row " << i;
  }
  EXPECT_NEAR(objval, obj, 1e-6 * (1 + obj_mag)) << what;
}

struct Config {
  const char* label;
  int presolve, prepasses, prelimit;
  int dual_reductions = 1;
  int aggregate = 1, parallel = 1;
};
constexpr Config kConfigs[] = {
    {"Presolve 0", 0, -1, -1},       {"Presolve -1", -1, -1, -1}, {"Presolve 1", 1, -1, -1},
    {"Presolve 2", 2, -1, -1},       {"PrePasses 0", 1, 0, -1},   {"pass limit 1", 2, -1, 1},
    {"DualReductions 0", -1, -1, -1, 0},
    {"Aggregate 0", -1, -1, -1, 1, 0},
    {"Aggregate 2", 2, -1, -1, 1, 2},
    {"Aggregate 2 DualReductions 0", 1, -1, -1, 0, 2},
    {"parallel pass off", -1, -1, -1, 1, 1, 0},
};

// Reads the instance; a MIPLIB model is read as its relaxation.
void read_as_lp(QRXenv* env, const Instance& inst, Owned* own) {
  const std::string path = kData + "/" + inst.set + "/" + inst.name + ".mps.gz";
  ASSERT_EQ(QRXreadmodel(env, path.c_str(), &own->m), 0);
  if (inst.set != "miplib") return;
  int n = 0;
  QRXgetintattr(own->m, "NumVars", &n);
  std::vector<char> cont(n, 'C');
  ASSERT_EQ(QRXsetcharattrarray(own->m, "VType", 0, n, cont.data()), 0);
  ASSERT_EQ(QRXupdatemodel(own->m), 0);
}

class PresolveAgree : public ::testing::TestWithParam<Instance> {};

TEST_P(PresolveAgree, SameOptimumAndOptimalityConditions) {
  const Instance& inst = GetParam();
  Env e;
  Owned own;
  ASSERT_NO_FATAL_FAILURE(read_as_lp(e.env, inst, &own));
  QRXmodel* model = own.m;
  int n = 0;
  QRXgetintattr(model, "NumVars", &n);
  const Data d = read_data(model);
  double reference = 0;
  bool have_reference = false;
  for (const Config& c : kConfigs) {
    QRXenv* menv = QRXgetenv(model);
    ASSERT_EQ(QRXresetmodel(model), 0);
    ASSERT_EQ(QRXsetintparam(menv, "Presolve", c.presolve), 0);
    ASSERT_EQ(QRXsetintparam(menv, "PrePasses", c.prepasses), 0);
    ASSERT_EQ(QRXsetintparam(menv, "QUOR_PAR_PRELIMIT", c.prelimit < 0 ? 2000000000 : c.prelimit), 0);
    ASSERT_EQ(QRXsetintparam(menv, "DualReductions", c.dual_reductions), 0);
    ASSERT_EQ(QRXsetintparam(menv, "Aggregate", c.aggregate), 0);
    ASSERT_EQ(QRXsetintparam(menv, "QUOR_PAR_PREPARALLEL", c.parallel), 0);
    ASSERT_EQ(QRXoptimize(model), 0) << c.label;
    int status = 0;
    ASSERT_EQ(QRXgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(status, QRX_OPTIMAL) << inst.name << " " << c.label;
    double obj = 0;
    ASSERT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
    if (!have_reference) {
      reference = obj;
      have_reference = true;
    }
    EXPECT_NEAR(obj, reference, 1e-6 * std::max(1.0, std::fabs(reference))) << inst.name << " " << c.label;
    std::vector<double> x(n), pi(d.m), rc(n);
    ASSERT_EQ(QRXgetdblattrarray(model, "X", 0, n, x.data()), 0);
    ASSERT_EQ(QRXgetdblattrarray(model, "Pi", 0, d.m, pi.data()), 0);
    ASSERT_EQ(QRXgetdblattrarray(model, "RC", 0, n, rc.data()), 0);
    expect_optimal(d, x, pi, rc, obj, inst.name + " " + c.label);
    // The postsolved basis is optimal as it stands: a fresh copy started from it needs
    // no iteration.
    std::vector<int> vbasis(n), cbasis(d.m);
    ASSERT_EQ(QRXgetintattrarray(model, "VBasis", 0, n, vbasis.data()), 0) << c.label;
    ASSERT_EQ(QRXgetintattrarray(model, "CBasis", 0, d.m, cbasis.data()), 0) << c.label;
    Owned warm;
    warm.m = QRXcopymodel(model);
    ASSERT_NE(warm.m, nullptr);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(warm.m), "Presolve", 0), 0);
    ASSERT_EQ(QRXsetintattrarray(warm.m, "VBasis", 0, n, vbasis.data()), 0);
    ASSERT_EQ(QRXsetintattrarray(warm.m, "CBasis", 0, d.m, cbasis.data()), 0);
    ASSERT_EQ(QRXoptimize(warm.m), 0) << c.label;
    double iters = -1;
    ASSERT_EQ(QRXgetdblattr(warm.m, "IterCount", &iters), 0);
    EXPECT_EQ(iters, 0) << inst.name << " " << c.label;
  }
}

// The barrier road without crossover keeps the substitutions and parallel objects: the
// postsolved point of a barrier run meets every row and bound of the model as given and
// reaches the optimum of the unpresolved run.
class BarrierRoadAgree : public ::testing::TestWithParam<Instance> {};

TEST_P(BarrierRoadAgree, PostsolvedPointFeasibleAtTheOptimum) {
  const Instance& inst = GetParam();
  Env e;
  Owned own;
  ASSERT_NO_FATAL_FAILURE(read_as_lp(e.env, inst, &own));
  QRXmodel* model = own.m;
  int n = 0;
  QRXgetintattr(model, "NumVars", &n);
  const Data d = read_data(model);
  QRXenv* menv = QRXgetenv(model);
  ASSERT_EQ(QRXsetintparam(menv, "Method", 2), 0);
  ASSERT_EQ(QRXsetintparam(menv, "Crossover", 0), 0);
  double reference = 0;
  for (int presolve : {0, 2}) {
    const std::string what = inst.name + " Presolve " + std::to_string(presolve);
    ASSERT_EQ(QRXresetmodel(model), 0);
    ASSERT_EQ(QRXsetintparam(menv, "Presolve", presolve), 0);
    ASSERT_EQ(QRXsetintparam(menv, "Aggregate", presolve == 0 ? 1 : 2), 0);
    ASSERT_EQ(QRXoptimize(model), 0) << what;
    int status = 0;
    ASSERT_EQ(QRXgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(status, QRX_OPTIMAL) << what;
    double obj = 0;
    ASSERT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
    if (presolve == 0) reference = obj;
    EXPECT_NEAR(obj, reference, 1e-6 * std::max(1.0, std::fabs(reference))) << what;
    std::vector<double> x(n);
    ASSERT_EQ(QRXgetdblattrarray(model, "X", 0, n, x.data()), 0);
    std::vector<double> act(d.m, 0.0), mag(d.m, 0.0);
    for (int j = 0; j < n; ++j) {
      ASSERT_FALSE(std::isnan(x[j])) << what;
      EXPECT_GE(x[j], d.lb[j] - 1e-5 * (1 + std::fabs(d.lb[j]))) << what << " x" << j;
      EXPECT_LE(x[j], d.ub[j] + 1e-5 * (1 + std::fabs(d.ub[j]))) << what << " x" << j;
      for (int k = d.beg[j]; k < d.beg[j + 1]; ++k) {
        act[d.ind[k]] += d.val[k] * x[j];
        mag[d.ind[k]] += std::fabs(d.val[k] * x[j]);
      }
    }
    for (int i = 0; i < d.m; ++i) {
      const double t = 1e-5 * (1 + mag[i] + std::fabs(d.rhs[i]));
      if (d.rsense[i] != '>') {
        EXPECT_LE(act[i], d.rhs[i] + t) << what << " row " << i;
      }
      if (d.rsense[i] != '<') {
        EXPECT_GE(act[i], d.rhs[i] - t) << what << " row " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TestData, BarrierRoadAgree, ::testing::ValuesIn(instances()),
                         [](const ::testing::TestParamInfo<Instance>& i) { return i.param.set + "_" + i.param.name; });

INSTANTIATE_TEST_SUITE_P(TestData, PresolveAgree, ::testing::ValuesIn(instances()),
                         [](const ::testing::TestParamInfo<Instance>& i) { return i.param.set + "_" + i.param.name; });

// Log lines of a model's solves.
struct Log {
  std::string text;
  static int fn(QRXmodel*, void* cbdata, int where, void* usr) {
    if (where == QRX_CB_MESSAGE) static_cast<Log*>(usr)->text += static_cast<CallbackState*>(cbdata)->msg;
    return 0;
  }
  bool has(const std::string& s) const { return text.find(s) != std::string::npos; }
};

// A model with two columns on [lb, ub] with costs c and rows given densely.
struct Small {
  Env e;
  Owned own;
  Log log;
  Small(std::vector<double> c, std::vector<double> lb, std::vector<double> ub,
        const std::vector<std::vector<double>>& rows, const std::vector<char>& sense, std::vector<double> rhs) {
    const int n = static_cast<int>(c.size());
    EXPECT_EQ(QRXnewmodel(e.env, &own.m, "small", n, c.data(), lb.data(), ub.data(), nullptr, nullptr), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::vector<int> ind;
      std::vector<double> val;
      for (int j = 0; j < n; ++j)
        if (rows[i][j] != 0) ind.push_back(j), val.push_back(rows[i][j]);
      EXPECT_EQ(QRXaddconstr(own.m, static_cast<int>(ind.size()), ind.data(), val.data(), sense[i], rhs[i], nullptr), 0);
    }
    EXPECT_EQ(QRXupdatemodel(own.m), 0);
    QRXenv* menv = QRXgetenv(own.m);
    QRXsetintparam(menv, "OutputFlag", 1);
    QRXsetintparam(menv, "LogToConsole", 0);
    EXPECT_EQ(QRXsetcallbackfunc(own.m, Log::fn, &log), 0);
  }
  int solve(int presolve) {
    QRXsetintparam(QRXgetenv(own.m), "Presolve", presolve);
    EXPECT_EQ(QRXoptimize(own.m), 0);
    int status = 0;
    QRXgetintattr(own.m, "Status", &status);
    return status;
  }
  double obj() {
    double v = 0;
    QRXgetdblattr(own.m, "ObjVal", &v);
    return v;
  }
};

// Each column at the bound its cost prefers satisfies every row: presolve fixes every
// column and removes every row, and the solution comes from postsolve alone.
TEST(LpPresolveSteps, CostPreferredPointFixesEverything) {
  Small s({1, 2}, {0, 0}, {10, 10}, {{1, -1}, {1, 1}}, {'=', '<'}, {0, 5});
  EXPECT_EQ(s.solve(1), QRX_OPTIMAL);
  EXPECT_NEAR(s.obj(), 0.0, 1e-12);
  EXPECT_TRUE(s.log.has("Presolve removed 2 rows and 2 columns\n")) << s.log.text;
  EXPECT_TRUE(s.log.has("Presolve: All rows and columns removed\n")) << s.log.text;
  std::vector<double> x(2, -1);
  ASSERT_EQ(QRXgetdblattrarray(s.own.m, "X", 0, 2, x.data()), 0);
  EXPECT_EQ(x, (std::vector<double>{0, 0}));
  int prestat[2] = {5, 5};
  ASSERT_EQ(QRXgetintattrarray(s.own.m, "VarPreStat", 0, 2, prestat), 0);
  EXPECT_EQ(prestat[0], -1);
  EXPECT_EQ(prestat[1], -1);
}

// One equality row fails at the point: nothing is fixed and the optimum is the LP's.
TEST(LpPresolveSteps, CostPreferredPointFailingEqualityFixesNothing) {
  Small s({1, 2}, {0, 0}, {10, 10}, {{1, 1}, {1, -1}}, {'=', '<'}, {4, 0});
  QRXsetintparam(QRXgetenv(s.own.m), "Aggregate", 0);  // the two-entry equality would go
  EXPECT_EQ(s.solve(1), QRX_OPTIMAL);
  EXPECT_NEAR(s.obj(), 6.0, 1e-9);  // x = (2, 2) by the second row
  EXPECT_FALSE(s.log.has("Presolve removed")) << s.log.text;
  EXPECT_TRUE(s.log.has("Presolved: 2 rows, 2 columns, 4 nonzeros\n")) << s.log.text;
}

TEST(LpPresolveSteps, PresolveOffPrintsNoSummary) {
  Small s({1, 2}, {0, 0}, {10, 10}, {{1, -1}, {1, 1}}, {'=', '<'}, {0, 5});
  EXPECT_EQ(s.solve(0), QRX_OPTIMAL);
  EXPECT_FALSE(s.log.has("Presolve removed") || s.log.has("Presolve time") || s.log.has("Presolved:")) << s.log.text;
}

// An empty row that cannot hold: infeasible when the objective is bounded by the
// bounds, infeasible or unbounded when it is not (dual reductions on).
TEST(LpPresolveSteps, InfeasibleEmptyRowStatusByObjective) {
  struct Case {
    double cost;
    int dualred, status;
  };
  for (const Case& c : {Case{1, 1, QRX_INFEASIBLE}, Case{-1, 1, QRX_INF_OR_UNBD}, Case{-1, 0, QRX_INFEASIBLE}}) {
    Small s({c.cost, 0}, {0, 0}, {1e30, 1}, {{0, 0}, {0, 1}}, {'<', '<'}, {-1, 1});
    QRXsetintparam(QRXgetenv(s.own.m), "DualReductions", c.dualred);
    EXPECT_EQ(s.solve(1), c.status) << "cost " << c.cost << " DualReductions " << c.dualred;
  }
}

// A pass limit of one runs the empty-row removal and the bound pre-pass and then builds:
// the empty column z, which the closing phase would fix at its lower bound, stays.
// Without the limit it goes.
TEST(LpPresolveSteps, PassLimitOneSkipsTheClosingPasses) {
  struct Case {
    int limit;
    const char* line;
  };
  for (const Case& c : {Case{1, "Presolved: 1 rows, 3 columns, 2 nonzeros\n"},
                        Case{2000000000, "Presolve removed"}}) {
    Small s({1, 1, 1}, {0, 0, 0}, {10, 10, 10}, {{1, 1, 0}}, {'>'}, {1});
    QRXsetintparam(QRXgetenv(s.own.m), "QUOR_PAR_PRELIMIT", c.limit);
    EXPECT_EQ(s.solve(2), QRX_OPTIMAL);
    EXPECT_NEAR(s.obj(), 1.0, 1e-9);
    EXPECT_TRUE(s.log.has(c.line)) << "limit " << c.limit << "\n" << s.log.text;
    if (c.limit == 1) { EXPECT_FALSE(s.log.has("Presolve removed")) << s.log.text; }
  }
}

// The summary line of a presolve inside a MIP's root relaxation carries its own label.
TEST(LpPresolveSteps, RootRelaxationLabel) {
  struct Case {
    int mark;
    const char* line;
  };
  for (const Case& c : {Case{0, "\nPresolve removed 2 rows and 2 columns\n"},
                        Case{-1, "\nRoot relaxation presolve removed 2 rows and 2 columns\n"}}) {
    Small s({1, 2}, {0, 0}, {10, 10}, {{1, -1}, {1, 1}}, {'=', '<'}, {0, 5});
    QRXgetenv(s.own.m)->RootRelaxMark = c.mark;
    s.log.text = "\n";
    EXPECT_EQ(s.solve(1), QRX_OPTIMAL);
    EXPECT_TRUE(s.log.has(c.line)) << "mark " << c.mark << "\n" << s.log.text;
    EXPECT_EQ(s.log.has("\nPresolve removed"), c.mark == 0) << s.log.text;
  }
}

// Records the path of the LP presolve runs of one scope.
struct PathScope {
  LpPrepPath path{};
  explicit PathScope(int spend_budget) {
    path.spend_budget = spend_budget;
    lpprep_path = &path;
  }
  ~PathScope() { lpprep_path = nullptr; }
};

// Min-cost flow of 2 units from node 0 to node 3 over arcs 0-1, 0-2, 1-3, 2-3, 1-2 of
// capacity 1.5 and costs 1, 3, 2, 1, 1: 1.5 units along 0-1-3 (cost 3 each) and 0.5
// along 0-2-3 (cost 4) give 6.5. As balance equations it is a network: the presolve
// runs a single inner iteration per round and at most 10 rounds. With the sink row an
// inequality it is not, and the default rule (up to 100 rounds) holds.
TEST(LpPresolveSteps, NetworkRoundRule) {
  struct Case {
    char sink_sense;
    int network;
    long round_limit;
  };
  for (const Case& c : {Case{'=', 1, 10}, Case{'>', 0, 100}}) {
    Small s({1, 3, 2, 1, 1}, {0, 0, 0, 0, 0}, {1.5, 1.5, 1.5, 1.5, 1.5},
            {{-1, -1, 0, 0, 0}, {1, 0, -1, 0, -1}, {0, 1, 0, -1, 1}, {0, 0, 1, 1, 0}}, {'=', '=', '=', c.sink_sense},
            {-2, 0, 0, 2});
    PathScope scope(0);
    EXPECT_EQ(s.solve(-1), QRX_OPTIMAL);
    EXPECT_NEAR(s.obj(), 6.5, 1e-9);
    EXPECT_EQ(scope.path.network, c.network) << c.sink_sense;
    EXPECT_EQ(scope.path.round_limit, c.round_limit) << c.sink_sense;
    EXPECT_GE(scope.path.rounds, 1);
    EXPECT_LE(scope.path.rounds, c.round_limit);
    if (c.network) { EXPECT_EQ(scope.path.max_inner, 1); }
  }
}

// A budget spent in the first round ends the rounds at the round's closing check; the
// closing passes still run (the empty column z goes there) with the pass limit restored.
TEST(LpPresolveSteps, SpentBudgetStillRunsTheClosingPasses) {
  for (int spend : {0, 1}) {
    Small s({1, 1, 1}, {0, 0, 0}, {10, 10, 10}, {{1, 1, 0}, {1, -1, 0}}, {'>', '<'}, {1, 0});
    PathScope scope(spend);
    EXPECT_EQ(s.solve(-1), QRX_OPTIMAL);
    EXPECT_NEAR(s.obj(), 1.0, 1e-9);
    EXPECT_EQ(scope.path.budget_spent, spend);
    EXPECT_EQ(scope.path.closing_passes, 1);
    if (spend) { EXPECT_EQ(scope.path.rounds, 1); }
    EXPECT_TRUE(s.log.has("Presolve removed")) << s.log.text;
  }
}

// The bounds-only model keeps unbounded; a model with rows takes the objective test.
TEST(LpPresolveSteps, StatusMappingTable) {
  Env e;
  Owned bounds_only, with_row;
  double c[1] = {-1}, lb[1] = {0}, ub[1] = {1e30};
  ASSERT_EQ(QRXnewmodel(e.env, &bounds_only.m, "b", 1, c, lb, ub, nullptr, nullptr), 0);
  ASSERT_EQ(QRXnewmodel(e.env, &with_row.m, "r", 1, c, lb, ub, nullptr, nullptr), 0);
  int ind = 0;
  double v = 1;
  ASSERT_EQ(QRXaddconstr(with_row.m, 1, &ind, &v, '>', 0, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(bounds_only.m), 0);
  ASSERT_EQ(QRXupdatemodel(with_row.m), 0);
  EXPECT_EQ(lpprep_map_status(bounds_only.m, 5), 5);
  EXPECT_EQ(lpprep_map_status(with_row.m, 5), 4);  // not bounded by the bounds
  EXPECT_EQ(lpprep_map_status(with_row.m, 3), 4);
  EXPECT_EQ(lpprep_map_status(with_row.m, 9), 9);
  QRXsetintparam(QRXgetenv(with_row.m), "DualReductions", 0);
  EXPECT_EQ(lpprep_map_status(with_row.m, 3), 3);
}

}  // namespace
