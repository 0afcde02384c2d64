// QRXcomputeIIS: hand-worked infeasible models whose IIS is unique (the LP IIS from the
// certificate and the quick check, the general IIS under IISMethod 1 and 2, forces,
// MIPs), the errors, the IIS callback, and irreducibility of the IIS of seeded random
// LPs checked by re-solving the subsystem and each subsystem with one member dropped.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "analysis/iis.h"
#include "log_lines.h"
#include "quiet_env.h"
#include "scratch_files.h"
#include "quorix_c.h"

namespace {

struct Row {
  std::vector<double> a;
  char sense;
  double rhs;
};

struct ModelDef {
  std::vector<double> lb, ub;
  std::string vtype;  // empty: continuous
  std::vector<Row> rows;
  std::vector<double> obj;  // empty: zero
};

// The model with its own log callback; Threads 1, Presolve 0.
class IisModel {
 public:
  IisModel(QRXenv* env, const ModelDef& s) {
    const int n = static_cast<int>(s.lb.size());
    std::vector<double> obj = s.obj.empty() ? std::vector<double>(static_cast<std::size_t>(n), 0.0) : s.obj;
    std::vector<char> vt(s.vtype.begin(), s.vtype.end());
    EXPECT_EQ(QRXnewmodel(env, &m, "iis", n, obj.data(), const_cast<double*>(s.lb.data()),
                          const_cast<double*>(s.ub.data()), vt.empty() ? nullptr : vt.data(), nullptr),
              0);
    for (const Row& r : s.rows) {
      std::vector<int> ind;
      std::vector<double> val;
      for (int j = 0; j < n; ++j)
        if (r.a[static_cast<std::size_t>(j)] != 0) ind.push_back(j), val.push_back(r.a[static_cast<std::size_t>(j)]);
      EXPECT_EQ(QRXaddconstr(m, static_cast<int>(ind.size()), ind.data(), val.data(), r.sense, r.rhs, nullptr), 0);
    }
    EXPECT_EQ(QRXupdatemodel(m), 0);
    QRXenv* e = QRXgetenv(m);
    EXPECT_EQ(QRXsetintparam(e, "Threads", 1), 0);
    EXPECT_EQ(QRXsetintparam(e, "Presolve", 0), 0);
    EXPECT_EQ(QRXsetintparam(e, "LogToConsole", 0), 0);
    EXPECT_EQ(QRXsetintparam(e, "OutputFlag", 1), 0);
    EXPECT_EQ(QRXsetlogcallbackfunc(m, &testlog::LogLines::callback, &log), 0);
  }
  ~IisModel() { QRXfreemodel(m); }
  QRXenv* env() const { return QRXgetenv(m); }
  std::vector<int> ints(const char* name, int count) const {
    std::vector<int> v(static_cast<std::size_t>(count), -7);
    if (count > 0) {
      EXPECT_EQ(QRXgetintattrarray(m, name, 0, count, v.data()), 0) << name;
    }
    return v;
  }
  QRXmodel* m = nullptr;
  testlog::LogLines log;
};

struct Case {
  const char* name;
  ModelDef spec;
  std::vector<std::pair<const char*, int>> params;
  std::vector<int> constr_force;  // empty: none
  std::vector<int> constr, lb, ub;
  std::string line;
};

// Test names show the case's name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const ModelDef kInf1{{0, 0}, {1e100, 1e100}, "", {{{1, 1}, '>', 2}, {{1, 1}, '<', 1}}, {1, 1}};
const ModelDef kInf2{{0, 0}, {2, 2}, "", {{{1, 1}, '>', 5}, {{1, -1}, '<', 1}}, {}};
const ModelDef kInf3{{3, 0}, {1, 1e100}, "", {{{1, 1}, '<', 10}}, {}};
const ModelDef kInf4{{0, 0}, {1e100, 1e100}, "", {{{1, 0}, '>', 2}, {{1, 0}, '<', 1}, {{0, 1}, '>', 3}, {{0, 1}, '<', 2}}, {}};
// MIPs: 2x = 3 over integers; two rows over binaries; x >= 2.5, x <= 2.7 over integers.
const ModelDef kMip1{{0}, {10}, "I", {{{2}, '=', 3}}, {}};
const ModelDef kMip2{{0, 0, 0}, {1, 1, 1}, "BBB", {{{1, 1, 1}, '>', 2}, {{1, 1, 0}, '<', 0}}, {}};
const ModelDef kMip3{{0}, {10}, "I", {{{1}, '>', 2.5}, {{1}, '<', 2.7}}, {}};
// 1.5 x + 3 y = 1 over integers x, y in [1, 10]: 1.5 (x + 2 y) is a multiple of 1.5, never
// 1, so the row alone is the IIS; its minimum activity over the bounds (4.5 > 1) would
// name the two lower bounds as well, which the row does not need.
const ModelDef kMip4{{1, 1}, {10, 10}, "II", {{{1.5, 3}, '=', 1}, {{1, 1}, '<', 30}}, {}};

class Iis : public ::testing::TestWithParam<Case> {};

TEST_P(Iis, UniqueSubsystem) {
  const Case& c = GetParam();
  testenv::QuietEnv e;
  IisModel im(e.env, c.spec);
  for (const auto& [name, value] : c.params) {
    ASSERT_EQ(QRXsetintparam(im.env(), name, value), 0) << name;
  }
  const int n = static_cast<int>(c.spec.lb.size()), m = static_cast<int>(c.spec.rows.size());
  if (!c.constr_force.empty()) {
    ASSERT_EQ(QRXsetintattrarray(im.m, "IISConstrForce", 0, m, const_cast<int*>(c.constr_force.data())), 0);
    ASSERT_EQ(QRXupdatemodel(im.m), 0);
  }
  ASSERT_EQ(QRXcomputeIIS(im.m), 0);
  EXPECT_EQ(im.ints("IISConstr", m), c.constr);
  EXPECT_EQ(im.ints("IISLB", n), c.lb);
  EXPECT_EQ(im.ints("IISUB", n), c.ub);
  int minimal = -1, status = 0;
  ASSERT_EQ(QRXgetintattr(im.m, "IISMinimal", &minimal), 0);
  EXPECT_EQ(minimal, 1);
  ASSERT_EQ(QRXgetintattr(im.m, "Status", &status), 0);
  EXPECT_EQ(status, QRX_INFEASIBLE);
  EXPECT_TRUE(im.log.has(c.line)) << c.line;
  ASSERT_EQ(im.log.count_prefix("IIS runtime: "), 1);
  for (const std::string& l : im.log.lines)
    if (l.rfind("IIS runtime: ", 0) == 0) {
      EXPECT_GE(l.size(), 11u);
      EXPECT_EQ(l.substr(l.size() - 11), "work units)");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Iis,
    ::testing::Values(
        // The two rows sum to 0 >= 1: no bound is needed.
        Case{"inf1", kInf1, {}, {}, {1, 1}, {0, 0}, {0, 0}, "IIS computed: 2 constraints and 0 bounds"},
        // x + y >= 5 against x, y <= 2.
        Case{"inf2", kInf2, {}, {}, {1, 0}, {0, 0}, {1, 1}, "IIS computed: 1 constraints and 2 bounds"},
        Case{"inf2_certificate", kInf2, {{"QUOR_PAR_IISPRESOLVE", 0}}, {}, {1, 0}, {0, 0}, {1, 1},
             "IIS computed: 1 constraints and 2 bounds"},
        Case{"inf2_general", kInf2, {{"IISMethod", 1}}, {}, {1, 0}, {0, 0}, {1, 1}, "IIS computed: 1 constraints, 2 bounds"},
        Case{"inf2_general_no_bound_pass", kInf2, {{"IISMethod", 2}}, {}, {1, 0}, {0, 0}, {1, 1},
             "IIS computed: 1 constraints, 2 bounds"},
        // Crossing bounds of x: its two bounds, with or without the quick check.
        // The quick check counts bound bits, the certificate variables.
        Case{"inf3", kInf3, {}, {}, {0}, {1, 0}, {1, 0}, "IIS computed: 0 constraints and 2 bounds"},
        Case{"inf3_certificate", kInf3, {{"QUOR_PAR_IISPRESOLVE", 0}}, {}, {0}, {1, 0}, {1, 0},
             "IIS computed: 0 constraints and 1 bounds"},
        // Two conflicts; the first in row order is reported, the second once the first
        // is forced out.
        Case{"inf4", kInf4, {}, {}, {1, 1, 0, 0}, {0, 0}, {0, 0}, "IIS computed: 2 constraints and 0 bounds"},
        Case{"inf4_forced", kInf4, {{"IISMethod", 1}}, {0, -1, -1, -1}, {0, 0, 1, 1}, {0, 0}, {0, 0},
             "IIS computed: 2 constraints, 0 bounds"},
        Case{"inf4_forced_lp", kInf4, {}, {0, -1, -1, -1}, {0, 0, 1, 1}, {0, 0}, {0, 0},
             "IIS computed: 2 constraints, 0 bounds"},
        Case{"mip1", kMip1, {}, {}, {1}, {0}, {0}, "IIS computed: 1 constraints, 0 bounds"},
        Case{"mip2", kMip2, {}, {}, {1, 1}, {0, 0, 0}, {0, 0, 0}, "IIS computed: 2 constraints, 0 bounds"},
        Case{"mip3", kMip3, {}, {}, {1, 1}, {0}, {0}, "IIS computed: 2 constraints, 0 bounds"},
        Case{"mip3_lp_relaxation_start_off", kMip3, {{"IISMethod", 1}}, {}, {1, 1}, {0}, {0},
             "IIS computed: 2 constraints, 0 bounds"},
        // Presolve proves the row alone infeasible (a search over its free integer
        // columns would not end).
        Case{"mip4_quick_subsystem_over_integers", kMip4, {{"Presolve", -1}}, {}, {1, 0}, {0, 0}, {0, 0},
             "IIS computed: 1 constraints, 0 bounds"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IisErrors, FeasibleModelsNullAndStaleResults) {
  testenv::QuietEnv e;
  EXPECT_EQ(QRXcomputeIIS(nullptr), QRX_ERROR_NULL_ARGUMENT);
  const ModelDef feasible{{0, 0}, {5, 5}, "", {{{1, 1}, '<', 3}}, {}};
  for (const int solved : {0, 1}) {
    IisModel im(e.env, feasible);
    if (solved) {
      ASSERT_EQ(QRXoptimize(im.m), 0);
    }
    EXPECT_EQ(QRXcomputeIIS(im.m), QRX_ERROR_IIS_NOT_INFEASIBLE) << solved;
    // The closing line is logged for a failed computation too.
    EXPECT_TRUE(im.log.has_prefix("IIS runtime: "));
    int v = 0;
    EXPECT_EQ(QRXgetintattr(im.m, "IISMinimal", &v), QRX_ERROR_DATA_NOT_AVAILABLE);
  }
  IisModel im(e.env, kInf2);
  int v = 0;
  EXPECT_EQ(QRXgetintattr(im.m, "IISMinimal", &v), QRX_ERROR_DATA_NOT_AVAILABLE);
  ASSERT_EQ(QRXcomputeIIS(im.m), 0);
  EXPECT_EQ(QRXgetintattr(im.m, "IISMinimal", &v), 0);
  ASSERT_EQ(QRXsetdblattrelement(im.m, "UB", 0, 3), 0);
  ASSERT_EQ(QRXupdatemodel(im.m), 0);
  EXPECT_EQ(QRXgetintattr(im.m, "IISMinimal", &v), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(QRXgetintattrelement(im.m, "IISConstr", 0, &v), QRX_ERROR_DATA_NOT_AVAILABLE);
  // Forcing out one row of each conflict leaves a feasible model.
  IisModel f(e.env, kInf4);
  std::vector<int> force{0, -1, 0, -1};
  ASSERT_EQ(QRXsetintparam(f.env(), "IISMethod", 1), 0);
  ASSERT_EQ(QRXsetintattrarray(f.m, "IISConstrForce", 0, 4, force.data()), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  EXPECT_EQ(QRXcomputeIIS(f.m), QRX_ERROR_IIS_NOT_INFEASIBLE);
  EXPECT_EQ(QRXgetintattr(f.m, "IISMinimal", &v), QRX_ERROR_DATA_NOT_AVAILABLE);
}

// A limit ends the computation with code 0, its line, and no result.
TEST(IisErrors, IterationLimitEndsWithoutResult) {
  testenv::QuietEnv e;
  IisModel im(e.env, kInf1);
  ASSERT_EQ(QRXsetintparam(im.env(), "QUOR_PAR_IISPRESOLVE", 0), 0);
  ASSERT_EQ(QRXsetdblparam(im.env(), "IterationLimit", 0), 0);
  ASSERT_EQ(QRXcomputeIIS(im.m), 0);
  EXPECT_TRUE(im.log.has("IIS computation: hitting iteration limit"));
  int v = 0;
  EXPECT_EQ(QRXgetintattr(im.m, "IISMinimal", &v), QRX_ERROR_DATA_NOT_AVAILABLE);
}

TEST(IisGeneral, SecondCallReusesTheResult) {
  testenv::QuietEnv e;
  IisModel im(e.env, kMip1);
  ASSERT_EQ(QRXcomputeIIS(im.m), 0);
  EXPECT_TRUE(im.log.has("Computing Irreducible Inconsistent Subsystem (IIS)..."));
  EXPECT_TRUE(im.log.has("           Constraints          |            Bounds           |  Runtime"));
  im.log.lines.clear();
  ASSERT_EQ(QRXcomputeIIS(im.m), 0);
  EXPECT_FALSE(im.log.has("Computing Irreducible Inconsistent Subsystem (IIS)..."));
  EXPECT_TRUE(im.log.has("IIS computed: 1 constraints, 0 bounds"));
  EXPECT_EQ(im.ints("IISConstr", 1), std::vector<int>{1});
}

TEST(IisGeneral, SameIisWithOneAndFourThreads) {
  testenv::QuietEnv e;
  for (const ModelDef* s : {&kInf1, &kInf2, &kMip2, &kMip3}) {
    std::vector<std::vector<int>> got;
    for (const int threads : {1, 4}) {
      IisModel im(e.env, *s);
      ASSERT_EQ(QRXsetintparam(im.env(), "IISMethod", 1), 0);
      ASSERT_EQ(QRXsetintparam(im.env(), "Threads", threads), 0);
      ASSERT_EQ(QRXcomputeIIS(im.m), 0);
      const int n = static_cast<int>(s->lb.size()), m = static_cast<int>(s->rows.size());
      std::vector<int> all = im.ints("IISConstr", m);
      for (const char* a : {"IISLB", "IISUB"})
        for (int v : im.ints(a, n)) all.push_back(v);
      got.push_back(all);
    }
    EXPECT_EQ(got[0], got[1]);
  }
}

// An SOS and a general constraint take part like rows: SOS1 {x, y} keeps x + y <= 1
// against x + y >= 1.5; y = max(x1, x2) with y <= 1 against x1 >= 3.
TEST(IisGeneral, SosAndGeneralConstraints) {
  testenv::QuietEnv e;
  {
    IisModel im(e.env, ModelDef{{0, 0, 0}, {1, 1, 1}, "", {{{1, 1, 0}, '>', 1.5}, {{0, 0, 1}, '<', 5}}, {}});
    int type = QRX_SOS_TYPE1, beg = 0, ind[2] = {0, 1};
    double w[2] = {1, 2};
    ASSERT_EQ(QRXaddsos(im.m, 1, 2, &type, &beg, ind, w), 0);
    ASSERT_EQ(QRXupdatemodel(im.m), 0);
    ASSERT_EQ(QRXcomputeIIS(im.m), 0);
    EXPECT_EQ(im.ints("IISConstr", 2), (std::vector<int>{1, 0}));
    EXPECT_EQ(im.ints("IISSOS", 1), std::vector<int>{1});
    EXPECT_EQ(im.ints("IISUB", 3), (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(im.ints("IISLB", 3), (std::vector<int>{0, 0, 0}));
    int minimal = 0;
    ASSERT_EQ(QRXgetintattr(im.m, "IISMinimal", &minimal), 0);
    EXPECT_EQ(minimal, 1);
  }
  IisModel im(e.env, ModelDef{{0, 0, 0}, {10, 10, 1}, "", {{{1, 0, 0}, '>', 3}}, {}});
  const int vars[2] = {0, 1};
  ASSERT_EQ(QRXaddgenconstrMax(im.m, "max", 2, 2, vars, -1e100), 0);
  ASSERT_EQ(QRXupdatemodel(im.m), 0);
  // The search takes general constraints only through presolve's translation.
  ASSERT_EQ(QRXsetintparam(im.env(), "Presolve", -1), 0);
  ASSERT_EQ(QRXcomputeIIS(im.m), 0) << QRXgetmerrormsg(im.m);
  EXPECT_EQ(im.ints("IISConstr", 1), std::vector<int>{1});
  EXPECT_EQ(im.ints("IISGenConstr", 1), std::vector<int>{1});
  EXPECT_EQ(im.ints("IISUB", 3), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(im.ints("IISLB", 3), (std::vector<int>{0, 0, 0}));
}

TEST(IisResultFile, OptimizeComputesTheIisOfAnInfeasibleModelFirst) {
  testfiles::ScratchDir dir;
  testenv::QuietEnv e;
  IisModel im(e.env, kInf2);
  ASSERT_EQ(QRXsetstrparam(im.env(), "ResultFile", dir.path("m.ilp").c_str()), 0);
  ASSERT_EQ(QRXoptimize(im.m), 0);
  EXPECT_TRUE(im.log.has("IIS computed: 1 constraints and 2 bounds"));
  EXPECT_EQ(im.ints("IISConstr", 2), (std::vector<int>{1, 0}));
  EXPECT_EQ(im.ints("IISUB", 2), (std::vector<int>{1, 1}));
}

// The IIS callback: its six values, the last call with Min = Max, and a change of the
// model refused while the IIS runs.
struct CallbackSeen {
  int calls = 0;
  int values[6] = {};
  int change_rc = 0;
  int read_rc = -1;
};

int iis_callback(QRXmodel* model, void* cbdata, int where, void* usrdata) {
  auto* s = static_cast<CallbackSeen*>(usrdata);
  if (where != QRX_CB_IIS) return 0;
  ++s->calls;
  const int what[6] = {QRX_CB_IIS_CONSTRMIN, QRX_CB_IIS_CONSTRMAX, QRX_CB_IIS_CONSTRGUESS,
                       QRX_CB_IIS_BOUNDMIN,  QRX_CB_IIS_BOUNDMAX,  QRX_CB_IIS_BOUNDGUESS};
  for (int k = 0; k < 6; ++k)
    if (QRXcbget(cbdata, where, what[k], &s->values[k]) != 0) s->values[k] = -99;
  s->change_rc = QRXsetdblattrelement(model, "UB", 0, 5.0);
  int n = 0;
  s->read_rc = QRXgetintattr(model, "NumVars", &n);
  return 0;
}

TEST(IisGeneral, CallbackSeesTheCounts) {
  testenv::QuietEnv e;
  for (const int output : {1, 0}) {
    IisModel im(e.env, kInf4);
    CallbackSeen seen;
    ASSERT_EQ(QRXsetintparam(im.env(), "IISMethod", 1), 0);
    ASSERT_EQ(QRXsetintparam(im.env(), "OutputFlag", output), 0);
    ASSERT_EQ(QRXsetcallbackfunc(im.m, iis_callback, &seen), 0);
    ASSERT_EQ(QRXcomputeIIS(im.m), 0);
    ASSERT_GT(seen.calls, 0) << output;
    EXPECT_EQ(seen.values[0], seen.values[1]);  // constraints Min = Max
    EXPECT_EQ(seen.values[3], seen.values[4]);  // bounds Min = Max
    EXPECT_EQ(seen.values[1], 2);
    EXPECT_EQ(seen.values[4], 0);
    EXPECT_EQ(seen.change_rc, QRX_ERROR_OPTIMIZATION_IN_PROGRESS);
    EXPECT_EQ(seen.read_rc, 0);
    double ub = 0;
    ASSERT_EQ(QRXgetdblattrelement(im.m, "UB", 0, &ub), 0);
    EXPECT_EQ(ub, 1e100);
  }
}

// The confirmation of an answer by test solves, on x + y >= 5, x - y <= 1 over
// x, y in [0, 2] (index space: the bounds of x and y, then the two rows): a reducible
// set shrinks to the IIS {row 0, both upper bounds}, a fixed member stays untested, and
// a feasible set is reported as such and left alone.
TEST(IisConfirm, ShrinksToTheIisKeepsFixedMembersAndRefusesFeasibleSets) {
  struct ConfirmCase {
    const char* name;
    std::vector<int> mem, fixed;  // fixed empty: none
    std::vector<int> want;
    IisConfirmed how;
  };
  const std::vector<ConfirmCase> cases{
      {"reducible", {3, 3, 1, 1}, {}, {2, 2, 1, 0}, IisConfirmed::Irreducible},
      {"fixed row", {3, 3, 1, 1}, {0, 0, 0, 1}, {2, 2, 1, 1}, IisConfirmed::Irreducible},
      {"already irreducible", {2, 2, 1, 0}, {}, {2, 2, 1, 0}, IisConfirmed::Irreducible},
      {"feasible", {0, 2, 1, 0}, {}, {0, 2, 1, 0}, IisConfirmed::NotInfeasible},
  };
  testenv::QuietEnv e;
  for (const ConfirmCase& c : cases) {
    IisModel im(e.env, kInf2);
    std::vector<int> mem = c.mem;
    IisConfirmed how = IisConfirmed::Open;
    ASSERT_EQ(iis_confirm_members(im.m, mem.data(), static_cast<std::int64_t>(mem.size()),
                                  c.fixed.empty() ? nullptr : c.fixed.data(), &how, nullptr),
              0)
        << c.name;
    EXPECT_EQ(mem, c.want) << c.name;
    EXPECT_EQ(how, c.how) << c.name;
  }
}

// ---------------------------------------------------------------- irreducibility

// A seeded infeasible LP: rows around a point x0 (so that they alone are feasible),
// then one row that contradicts a combination of a few of them or the bounds.
ModelDef random_lp(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> rows_d(10, 60), pick(0, 5), coef(-5, 5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int m = rows_d(rng), n = std::max(4, m / 2);
  ModelDef s;
  std::vector<double> x0(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) {
    x0[static_cast<std::size_t>(j)] = std::floor(unit(rng) * 10);
    const int kind = pick(rng);
    s.lb.push_back(kind == 0 ? -1e100 : x0[static_cast<std::size_t>(j)] - 1 - std::floor(unit(rng) * 5));
    s.ub.push_back(kind == 1 ? 1e100 : x0[static_cast<std::size_t>(j)] + 1 + std::floor(unit(rng) * 5));
  }
  for (int i = 0; i < m - 1; ++i) {
    Row r{std::vector<double>(static_cast<std::size_t>(n), 0.0), '<', 0};
    double act = 0;
    for (int t = 0; t < 3; ++t) {
      const int j = static_cast<int>(unit(rng) * n);
      const double a = coef(rng);
      r.a[static_cast<std::size_t>(j)] += a;
      act += a * x0[static_cast<std::size_t>(j)];
    }
    const int kind = pick(rng);
    r.sense = kind < 2 ? '<' : kind < 4 ? '>' : '=';
    r.rhs = r.sense == '<' ? act + std::floor(unit(rng) * 4) : r.sense == '>' ? act - std::floor(unit(rng) * 4) : act;
    s.rows.push_back(r);
  }
  // The contradiction: the sum of a few rows in '<=' form, required beyond its bound.
  Row c{std::vector<double>(static_cast<std::size_t>(n), 0.0), '>', 1};
  for (int t = 0; t < 3; ++t) {
    const Row& r = s.rows[static_cast<std::size_t>(unit(rng) * (m - 1))];
    const double sg = r.sense == '>' ? -1 : 1;
    for (int j = 0; j < n; ++j) c.a[static_cast<std::size_t>(j)] += sg * r.a[static_cast<std::size_t>(j)];
    c.rhs += sg * r.rhs;
  }
  s.rows.push_back(c);
  return s;
}

int solve_status(QRXenv* env, const ModelDef& s, const std::vector<int>& keep_rows, const std::vector<int>& lbm,
                 const std::vector<int>& ubm) {
  ModelDef sub = s;
  sub.rows.clear();
  for (std::size_t i = 0; i < s.rows.size(); ++i)
    if (keep_rows[i]) sub.rows.push_back(s.rows[i]);
  for (std::size_t j = 0; j < s.lb.size(); ++j) {
    if (!lbm[j]) sub.lb[j] = -1e100;
    if (!ubm[j]) sub.ub[j] = 1e100;
  }
  IisModel im(env, sub);
  EXPECT_EQ(QRXsetintparam(im.env(), "OutputFlag", 0), 0);
  EXPECT_EQ(QRXsetintparam(im.env(), "DualReductions", 0), 0);
  EXPECT_EQ(QRXoptimize(im.m), 0);
  int status = 0;
  EXPECT_EQ(QRXgetintattr(im.m, "Status", &status), 0);
  return status;
}

class IisRandom : public ::testing::TestWithParam<int> {};

TEST_P(IisRandom, MembersAreInfeasibleAndIrreducible) {
  testenv::QuietEnv e;
  for (const int method : {-1, 1}) {
    const ModelDef s = random_lp(static_cast<std::uint32_t>(GetParam()) * 7919u + 13u);
    const int n = static_cast<int>(s.lb.size()), m = static_cast<int>(s.rows.size());
    IisModel im(e.env, s);
    ASSERT_EQ(QRXsetintparam(im.env(), "IISMethod", method), 0);
    ASSERT_EQ(QRXcomputeIIS(im.m), 0) << "method " << method;
    int minimal = 0;
    ASSERT_EQ(QRXgetintattr(im.m, "IISMinimal", &minimal), 0);
    EXPECT_EQ(minimal, 1);
    const std::vector<int> rows = im.ints("IISConstr", m), lbm = im.ints("IISLB", n), ubm = im.ints("IISUB", n);
    ASSERT_EQ(solve_status(e.env, s, rows, lbm, ubm), QRX_INFEASIBLE) << "method " << method;
    for (int i = 0; i < m; ++i) {
      if (!rows[static_cast<std::size_t>(i)]) continue;
      std::vector<int> r = rows;
      r[static_cast<std::size_t>(i)] = 0;
      EXPECT_EQ(solve_status(e.env, s, r, lbm, ubm), QRX_OPTIMAL) << "method " << method << " row " << i;
    }
    for (int j = 0; j < n; ++j)
      for (const int upper : {0, 1}) {
        std::vector<int> l = lbm, u = ubm;
        int& bit = upper ? u[static_cast<std::size_t>(j)] : l[static_cast<std::size_t>(j)];
        if (!bit) continue;
        bit = 0;
        EXPECT_EQ(solve_status(e.env, s, rows, l, u), QRX_OPTIMAL) << "method " << method << " bound " << j << upper;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, IisRandom, ::testing::Range(0, 40));

}  // namespace
