// LPWarmStart 2: the caller's starts, or the values of the caller's basis, are crushed
// into the presolved model and its solve starts from them. Checked on netlib models and
// a maximisation with '>' rows: the crushed optimal starts are an optimal primal-dual
// pair of the presolved model (feasibility and both objectives computed here from its
// data), and a solve from each kind of start reaches the cold optimum with the lines
// of the road it took.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solve/sopt.h"
#include "model/model.h"
#include "model/warmstart.h"
#include "quorix_c.h"
#include "runtime/timer.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;

struct Log {
  std::string text;
  static int collect(char* msg, void* data) {
    static_cast<Log*>(data)->text += msg;
    return 0;
  }
  bool has(const char* s) const { return text.find(s) != std::string::npos; }
};

struct Env {
  QRXenv* env = nullptr;
  Log log;
  Env() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    QRXsetintparam(env, "LogToConsole", 0);
    EXPECT_EQ(QRXstartenv(env), 0);
    QRXsetlogcallbackfuncenv(env, &Log::collect, &log);
  }
  ~Env() { QRXfreeenv(env); }
};

struct Owned {
  QRXmodel* m = nullptr;
  ~Owned() { QRXfreemodel(m); }
};

// A small maximisation with '>' and '=' rows, so that both sign flips of the duals
// take part: max 3x + 2y + z, x + y + z <= 4, x - y >= -1, y + 2z = 3, x <= 3.
void load_max(QRXenv* env, Owned* own) {
  double obj[] = {3, 2, 1}, lb[] = {0, 0, 0}, ub[] = {3, 1e30, 1e30};
  ASSERT_EQ(QRXnewmodel(env, &own->m, "max", 3, obj, lb, ub, nullptr, nullptr), 0);
  ASSERT_EQ(QRXsetintattr(own->m, "ModelSense", -1), 0);
  int i0[] = {0, 1, 2}, i1[] = {0, 1}, i2[] = {1, 2};
  double v0[] = {1, 1, 1}, v1[] = {1, -1}, v2[] = {1, 2};
  ASSERT_EQ(QRXaddconstr(own->m, 3, i0, v0, '<', 4, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(own->m, 2, i1, v1, '>', -1, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(own->m, 2, i2, v2, '=', 3, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(own->m), 0);
}

void open(QRXenv* env, const std::string& name, Owned* own) {
  if (name == "max") return load_max(env, own);
  const std::string path = kData + "/netlib/" + name + ".mps.gz";
  ASSERT_EQ(QRXreadmodel(env, path.c_str(), &own->m), 0);
}

struct Optimum {
  double obj = 0;
  std::vector<double> x, pi;
  std::vector<int> vbasis, cbasis;
};

Optimum cold(const std::string& name) {
  Env e;
  Owned own;
  open(e.env, name, &own);
  Optimum o;
  int n = 0, m = 0, status = 0;
  QRXgetintattr(own.m, "NumVars", &n);
  QRXgetintattr(own.m, "NumConstrs", &m);
  EXPECT_EQ(QRXoptimize(own.m), 0);
  QRXgetintattr(own.m, "Status", &status);
  EXPECT_EQ(status, QRX_OPTIMAL);
  o.x.resize(n);
  o.pi.resize(m);
  o.vbasis.resize(n);
  o.cbasis.resize(m);
  QRXgetdblattr(own.m, "ObjVal", &o.obj);
  EXPECT_EQ(QRXgetdblattrarray(own.m, "X", 0, n, o.x.data()), 0);
  EXPECT_EQ(QRXgetdblattrarray(own.m, "Pi", 0, m, o.pi.data()), 0);
  EXPECT_EQ(QRXgetintattrarray(own.m, "VBasis", 0, n, o.vbasis.data()), 0);
  EXPECT_EQ(QRXgetintattrarray(own.m, "CBasis", 0, m, o.cbasis.data()), 0);
  return o;
}

// Primal feasibility and objective of x, dual feasibility and objective of pi, on the
// presolved model's data in its caller's terms; both objectives must equal opt.
void expect_optimal_pair(QRXmodel* pm, const std::vector<double>& x, const std::vector<double>& pi, double opt,
                         const std::string& what) {
  int n = 0, m = 0, sense = 1, nz = 0;
  double objcon = 0;
  QRXgetintattr(pm, "NumVars", &n);
  QRXgetintattr(pm, "NumConstrs", &m);
  QRXgetintattr(pm, "ModelSense", &sense);
  QRXgetdblattr(pm, "ObjCon", &objcon);
  std::vector<double> c(n), lb(n), ub(n), rhs(m);
  std::vector<char> rs(m);
  QRXgetdblattrarray(pm, "Obj", 0, n, c.data());
  QRXgetdblattrarray(pm, "LB", 0, n, lb.data());
  QRXgetdblattrarray(pm, "UB", 0, n, ub.data());
  QRXgetdblattrarray(pm, "RHS", 0, m, rhs.data());
  QRXgetcharattrarray(pm, "Sense", 0, m, rs.data());
  std::vector<int> beg(n + 1);
  QRXgetvars(pm, &nz, nullptr, nullptr, nullptr, 0, n);
  std::vector<int> ind(nz + 1);
  std::vector<double> val(nz + 1);
  QRXgetvars(pm, &nz, beg.data(), ind.data(), val.data(), 0, n);
  beg[n] = nz;
  const double tol = 1e-6, scale = 1 + std::fabs(opt);
  std::vector<double> act(m, 0.0);
  double pobj = objcon, dobj = objcon;
  for (int i = 0; i < m; ++i) {
    dobj += rhs[i] * pi[i];
    // Minimisation form: '<' rows have Pi <= 0, '>' rows Pi >= 0.
    if (rs[i] == '<') {
      EXPECT_LE(sense * pi[i], tol * scale) << what << " dual sign of row " << i;
    } else if (rs[i] == '>') {
      EXPECT_GE(sense * pi[i], -tol * scale) << what << " dual sign of row " << i;
    }
  }
  for (int j = 0; j < n; ++j) {
    EXPECT_GE(x[j], lb[j] - tol * (1 + std::fabs(lb[j]))) << what << " x" << j;
    EXPECT_LE(x[j], ub[j] + tol * (1 + std::fabs(ub[j]))) << what << " x" << j;
    pobj += c[j] * x[j];
    double d = c[j];
    for (int k = beg[j]; k < beg[j + 1]; ++k) {
      act[ind[k]] += val[k] * x[j];
      d -= val[k] * pi[ind[k]];
    }
    // The bound a reduced cost prices: lower for a positive one in minimisation form.
    const double dm = sense * d;
    if (std::fabs(dm) <= tol * scale) continue;
    const double bound = dm > 0 ? lb[j] : ub[j];
    EXPECT_LT(std::fabs(bound), 1e20) << what << " reduced cost " << d << " on an infinite bound of x" << j;
    dobj += d * bound;
  }
  for (int i = 0; i < m; ++i) {
    const double t = tol * (1 + std::fabs(rhs[i]) + std::fabs(act[i]));
    if (rs[i] != '>') {
      EXPECT_LE(act[i], rhs[i] + t) << what << " row " << i;
    }
    if (rs[i] != '<') {
      EXPECT_GE(act[i], rhs[i] - t) << what << " row " << i;
    }
  }
  EXPECT_NEAR(pobj, opt, tol * scale) << what << " primal objective";
  EXPECT_NEAR(dobj, opt, tol * scale) << what << " dual objective";
}

const char* const kModels[] = {"max", "afiro", "kb2", "recipe", "bore3d", "e226", "degen2"};

class WarmCrush : public ::testing::TestWithParam<const char*> {};

TEST_P(WarmCrush, OptimalStartsCrushToAnOptimalPairOfThePresolvedModel) {
  const std::string name = GetParam();
  Optimum o = cold(name);
  Env e;
  Owned own;
  open(e.env, name, &own);
  QRXsetintparam(e.env, "OutputFlag", 0);
  QRXsetintparam(QRXgetenv(own.m), "PreCrush", 1);
  SolverModel* model = own.m;
  ASSERT_EQ(QRXsetdblattrarray(own.m, "PStart", 0, static_cast<int>(o.x.size()), o.x.data()), 0);
  ASSERT_EQ(QRXsetdblattrarray(own.m, "DStart", 0, static_cast<int>(o.pi.size()), o.pi.data()), 0);
  ASSERT_EQ(QRXupdatemodel(own.m), 0);
  WorkTimer t;
  timer_init(&t, 1);
  int status = -1;
  ASSERT_EQ(sopt_lp_presolve(model, &status, &t), 0);
  ASSERT_EQ(status, 0);
  SolverModel* pm = model->Presolved;
  ASSERT_NE(pm, nullptr);
  ASSERT_EQ(sopt_lp_crush_starts(model, pm), 0);
  ASSERT_NE(pm->Warm, nullptr);
  ASSERT_EQ(pm->Warm->StartKind, kWarmStartBoth);
  const int pn = pm->Data->NumVars, pmr = pm->Data->NumConstrs;
  const std::vector<double> px(pm->Warm->Values, pm->Warm->Values + pn);
  const std::vector<double> ppi(pm->Warm->Values + pn, pm->Warm->Values + pn + pmr);
  expect_optimal_pair(pm, px, ppi, o.obj, name);
}

// The start each case gives before the solve.
enum class Given { Both, Primal, Dual, Basis };
struct Case {
  const char* label;
  Given given;
  int method;        // a start of one side is used by the simplex of that side only
  const char* line;  // a line of the road the start takes
};
const Case kCases[] = {
    {"both", Given::Both, -1, "LP warm-start: perform crossover with primal and dual starts\n"},
    {"primal", Given::Primal, 0, "LP warm-start: crush starts\n"},
    {"dual", Given::Dual, 1, "LP warm-start: crush starts\n"},
    {"basis", Given::Basis, -1, "LP warm-start: get starts with basis, then crush them\n"},
};

class WarmCrushSolve : public ::testing::TestWithParam<std::tuple<const char*, Case>> {};

TEST_P(WarmCrushSolve, ReachesTheColdOptimum) {
  const std::string name = std::get<0>(GetParam());
  const Case& c = std::get<1>(GetParam());
  Optimum o = cold(name);
  Env e;
  Owned own;
  open(e.env, name, &own);
  QRXenv* env = QRXgetenv(own.m);
  QRXsetlogcallbackfuncenv(env, &Log::collect, &e.log);
  QRXsetintparam(env, "LPWarmStart", 2);
  QRXsetintparam(env, "Method", c.method);
  const int n = static_cast<int>(o.x.size()), m = static_cast<int>(o.pi.size());
  if (c.given == Given::Both || c.given == Given::Primal) {
    ASSERT_EQ(QRXsetdblattrarray(own.m, "PStart", 0, n, o.x.data()), 0);
  }
  if (c.given == Given::Both || c.given == Given::Dual) {
    ASSERT_EQ(QRXsetdblattrarray(own.m, "DStart", 0, m, o.pi.data()), 0);
  }
  if (c.given == Given::Basis) {
    ASSERT_EQ(QRXsetintattrarray(own.m, "VBasis", 0, n, o.vbasis.data()), 0);
    ASSERT_EQ(QRXsetintattrarray(own.m, "CBasis", 0, m, o.cbasis.data()), 0);
  }
  ASSERT_EQ(QRXoptimize(own.m), 0);
  int status = 0, precrush = -1;
  double obj = 0;
  QRXgetintattr(own.m, "Status", &status);
  QRXgetdblattr(own.m, "ObjVal", &obj);
  EXPECT_EQ(status, QRX_OPTIMAL) << e.log.text;
  EXPECT_NEAR(obj, o.obj, 1e-6 * (1 + std::fabs(o.obj))) << e.log.text;
  EXPECT_TRUE(e.log.has(c.line)) << e.log.text;
  EXPECT_TRUE(e.log.has("Presolve time")) << e.log.text;
  // PreCrush is the solve's own: the caller's setting comes back.
  QRXgetintparam(env, "PreCrush", &precrush);
  EXPECT_EQ(precrush, 0);
}

INSTANTIATE_TEST_SUITE_P(Models, WarmCrush, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(Models, WarmCrushSolve,
                         ::testing::Combine(::testing::ValuesIn(kModels), ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).label;
                         });

// LPWarmStart 1 keeps presolve off and starts the model itself from the basis.
TEST(WarmStartOne, BasisSolvesWithoutPresolve) {
  Optimum o = cold("afiro");
  Env e;
  Owned own;
  open(e.env, "afiro", &own);
  QRXenv* env = QRXgetenv(own.m);
  QRXsetlogcallbackfuncenv(env, &Log::collect, &e.log);
  const int n = static_cast<int>(o.x.size()), m = static_cast<int>(o.pi.size());
  ASSERT_EQ(QRXsetintattrarray(own.m, "VBasis", 0, n, o.vbasis.data()), 0);
  ASSERT_EQ(QRXsetintattrarray(own.m, "CBasis", 0, m, o.cbasis.data()), 0);
  ASSERT_EQ(QRXoptimize(own.m), 0);
  double obj = 0;
  QRXgetdblattr(own.m, "ObjVal", &obj);
  EXPECT_NEAR(obj, o.obj, 1e-6 * (1 + std::fabs(o.obj)));
  EXPECT_FALSE(e.log.has("Presolve time")) << e.log.text;
  EXPECT_FALSE(e.log.has("LP warm-start: crush starts")) << e.log.text;
}

}  // namespace
