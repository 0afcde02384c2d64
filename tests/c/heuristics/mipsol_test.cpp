// The search with its heuristics seen from outside: every solution the MIPSOL callback
// reports satisfies the model as it was read (bounds, rows, SOS, integrality) within
// the incumbent gate's limits, on the small MIPLIB models and on seeded generated MIPs
// with equality rows, general integers, SOS and free columns, and on small SOS models
// against enumeration; the first solution comes no later with heuristics than without
// (at the root, by a named source, on the models listed); two one-thread runs repeat
// exactly; four-worker runs stay feasible.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "log_lines.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "quorix_c.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;
// The gate accepts rows and bounds within 10 FeasibilityTol and integrality within
// 10 IntFeasTol (defaults 1e-6 and 1e-5).
constexpr double kRowLimit = 1e-5;
constexpr double kIntLimit = 1e-4;

// The model's data as read, before any solve.
struct Plain {
  int n = 0, m = 0;
  std::vector<double> lb, ub, rhs;
  std::vector<char> vtype, sense;
  std::vector<int> beg, ind;
  std::vector<double> val;
  std::vector<int> sos_type, sos_beg, sos_ind;

  bool read(QRXmodel* model) {
    int nz = 0, nsos = 0, members = 0;
    if (QRXgetintattr(model, "NumVars", &n) || QRXgetintattr(model, "NumConstrs", &m) ||
        QRXgetintattr(model, "NumSOS", &nsos))
      return false;
    lb.resize(n + 1), ub.resize(n + 1), vtype.resize(n + 1), rhs.resize(m + 1), sense.resize(m + 1);
    if (QRXgetdblattrarray(model, "LB", 0, n, lb.data()) || QRXgetdblattrarray(model, "UB", 0, n, ub.data()) ||
        QRXgetcharattrarray(model, "VType", 0, n, vtype.data()))
      return false;
    if (m > 0) {
      if (QRXgetdblattrarray(model, "RHS", 0, m, rhs.data()) ||
          QRXgetcharattrarray(model, "Sense", 0, m, sense.data()) ||
          QRXgetconstrs(model, &nz, nullptr, nullptr, nullptr, 0, m))
        return false;
      beg.resize(m + 1), ind.resize(nz + 1), val.resize(nz + 1);
      if (QRXgetconstrs(model, &nz, beg.data(), ind.data(), val.data(), 0, m)) return false;
      beg[m] = nz;
    }
    if (nsos > 0) {
      if (QRXgetsos(model, &members, nullptr, nullptr, nullptr, nullptr, 0, nsos)) return false;
      sos_type.resize(nsos), sos_beg.resize(nsos + 1), sos_ind.resize(members + 1);
      std::vector<double> w(members + 1);
      if (QRXgetsos(model, &members, sos_type.data(), sos_beg.data(), sos_ind.data(), w.data(), 0, nsos)) return false;
      sos_beg[nsos] = members;
    }
    return true;
  }

  // The first violation of x beyond the gate's limits, or "".
  std::string violation(const double* x) const {
    for (int j = 0; j < n; ++j) {
      const double tol = kRowLimit * std::max(1.0, std::fabs(x[j]));
      if (x[j] < lb[j] - tol || x[j] > ub[j] + tol) return "bound of column " + std::to_string(j);
      if (vtype[j] != 'C' && std::fabs(x[j] - std::round(x[j])) > kIntLimit) return "integrality of " + std::to_string(j);
    }
    for (int i = 0; i < m; ++i) {
      double act = 0, scale = std::fabs(rhs[i]);
      for (int k = beg[i]; k < beg[i + 1]; ++k) {
        act += val[k] * x[ind[k]];
        scale = std::max(scale, std::fabs(val[k] * x[ind[k]]));
      }
      const double tol = kRowLimit * std::max(1.0, scale);
      if ((sense[i] != '>' && act > rhs[i] + tol) || (sense[i] != '<' && act < rhs[i] - tol))
        return "row " + std::to_string(i);
    }
    for (std::size_t s = 0; s < sos_type.size(); ++s) {
      int first = -1, last = -1, count = 0;
      for (int k = sos_beg[s]; k < sos_beg[s + 1]; ++k)
        if (std::fabs(x[sos_ind[k]]) > kIntLimit) {
          if (first < 0) first = k;
          last = k;
          ++count;
        }
      if (count > sos_type[s] || (count == 2 && last != first + 1)) return "SOS " + std::to_string(s);
    }
    return "";
  }
};

// What the callback records of each reported solution.
struct Found {
  double obj, nodes, seconds;
  int source;  // the pool's record of who found it; -1 when the search is not reachable
};
struct Watch {
  const Plain* plain;
  std::vector<Found> found;
  std::vector<std::string> bad;
  std::vector<double> x;
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
};

// The source of the incumbent that the search holds now, the library's own record read
// from inside. The callback runs before the reported solution enters the pool, so
// there it names the previous one.
int incumbent_source(QRXmodel* model) {
  const auto* sm = reinterpret_cast<const SolverModel*>(model);
  const MipState* s = sm->Mip ? tree_model_mip(sm) : sm->Presolved ? tree_model_mip(sm->Presolved) : nullptr;
  if (!s) return -1;
  if (s->root) s = s->root;
  const SolutionPool* p = s->pool;
  return p && p->count > 0 ? p->entries[0].source : -1;
}

int watch_solutions(QRXmodel* model, void* cbdata, int where, void* usrdata) {
  if (where != QRX_CB_MIPSOL) return 0;
  auto* w = static_cast<Watch*>(usrdata);
  double obj = 0, nodes = 0;
  w->x.resize(static_cast<std::size_t>(w->plain->n) + 1);
  if (QRXcbget(cbdata, where, QRX_CB_MIPSOL_OBJ, &obj) || QRXcbget(cbdata, where, QRX_CB_MIPSOL_NODCNT, &nodes) ||
      QRXcbget(cbdata, where, QRX_CB_MIPSOL_SOL, w->x.data())) {
    w->bad.push_back("callback query failed");
    return 0;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - w->t0).count();
  if (!w->found.empty()) w->found.back().source = incumbent_source(model);
  w->found.push_back({obj, nodes, seconds, -1});
  const std::string v = w->plain->violation(w->x.data());
  if (!v.empty()) w->bad.push_back(v);
  return 0;
}

class Solutions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override {
    if (model_) QRXfreemodel(model_);
    QRXfreeenv(env_);
  }
  void read(const std::string& name) {
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    ASSERT_EQ(QRXreadmodel(env_, (kData + "/miplib/" + name + ".mps.gz").c_str(), &model_), 0);
    ASSERT_TRUE(plain_.read(model_));
  }
  // Solves with the callback watching; heuristics H; a solution limit (0: none); a node
  // limit (0: none).
  Watch run(double H, int solution_limit, double* node_count = nullptr, double node_limit = 0) {
    Watch w{&plain_, {}, {}, {}};
    QRXenv* e = QRXgetenv(model_);
    EXPECT_EQ(QRXsetintparam(e, "Threads", 1), 0);
    EXPECT_EQ(QRXsetdblparam(e, "Heuristics", H), 0);
    EXPECT_EQ(QRXsetintparam(e, "SolutionLimit", solution_limit > 0 ? solution_limit : 2000000000), 0);
    EXPECT_EQ(QRXsetdblparam(e, "NodeLimit", node_limit > 0 ? node_limit : QRX_INFINITY), 0);
    EXPECT_EQ(QRXsetcallbackfunc(model_, watch_solutions, &w), 0);
    EXPECT_EQ(QRXsetlogcallbackfuncenv(e, &testlog::LogLines::callback, &log_), 0);
    log_.lines.clear();
    EXPECT_EQ(QRXreset(model_, 0), 0);
    EXPECT_EQ(QRXoptimize(model_), 0);
    if (!w.found.empty()) w.found.back().source = incumbent_source(model_);
    if (node_count) {
      EXPECT_EQ(QRXgetdblattr(model_, "NodeCount", node_count), 0);
    }
    EXPECT_EQ(QRXsetcallbackfunc(model_, nullptr, nullptr), 0);
    return w;
  }
  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
  Plain plain_;
  testlog::LogLines log_;
};

class MiplibFirstSolution : public Solutions, public ::testing::WithParamInterface<const char*> {};

// Heuristics find the first solution no later (in nodes) than the tree alone; every
// reported vector is feasible. The run without heuristics needs to go only as far as
// the node where the heuristics found theirs.
TEST_P(MiplibFirstSolution, NoLaterWithHeuristicsAndAlwaysFeasible) {
  read(GetParam());
  const Watch heur_run = run(0.05, 1);
  ASSERT_FALSE(heur_run.found.empty());
  const double first = heur_run.found.front().nodes;
  const Watch plain_run = run(0.0, 1, nullptr, first + 1);
  for (const Watch* w : {&heur_run, &plain_run}) {
    EXPECT_TRUE(w->bad.empty()) << w->bad.front();
  }
  if (!plain_run.found.empty()) {
    EXPECT_LE(first, plain_run.found.front().nodes);
  }
  RecordProperty("first_node_heuristics", std::to_string(first));
}

INSTANTIATE_TEST_SUITE_P(Models, MiplibFirstSolution,
                         ::testing::Values("p0033", "flugpl", "egout", "stein27", "bell5", "vpm2"),
                         [](const auto& info) { return std::string(info.param); });

// Where the first solution comes from on each model, with the heuristics and without:
// at the root by a heuristic on all six, strictly earlier in nodes than the tree alone
// where that needs nodes, never later.
struct FirstCase {
  const char* name;
  bool at_root;          // a heuristic finds it at the root
  bool strictly_earlier; // the tree alone finds its first one past the root
};

class MiplibFirstAtRoot : public Solutions, public ::testing::WithParamInterface<FirstCase> {};

TEST_P(MiplibFirstAtRoot, FirstSolutionNodeAndSource) {
  const FirstCase& c = GetParam();
  read(c.name);
  // The search on the model as built (presolve alone solves flugpl).
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Presolve", 0), 0);
  const Watch h = run(0.05, 1);
  // A heuristic's incumbent has its own "H" line in the node log, or its line before
  // the search when the heuristic on the model as given found it.
  const bool h_line = log_.has_prefix("H ") || log_.has_prefix("Found heuristic solution: objective");
  const Watch plain = run(0.0, 1);
  ASSERT_FALSE(h.found.empty());
  ASSERT_FALSE(plain.found.empty());
  const Found& a = h.found.front();
  const Found& b = plain.found.front();
  EXPECT_TRUE(h.bad.empty() && plain.bad.empty());
  EXPECT_LE(a.nodes, b.nodes);
  if (c.at_root) {
    EXPECT_EQ(a.nodes, 0);
    // Not the root relaxation itself: a heuristic's source (the node relaxation is 1).
    EXPECT_NE(a.source, 1);
    EXPECT_TRUE(h_line);
  }
  if (c.strictly_earlier) {
    EXPECT_LT(a.nodes, b.nodes);
  }
  std::printf("[ first    ] %-8s heuristics: node %.0f source %d %.3fs; without: node %.0f source %d %.3fs\n",
              c.name, a.nodes, a.source, a.seconds, b.nodes, b.source, b.seconds);
  RecordProperty("first_node", std::to_string(a.nodes));
  RecordProperty("first_source", std::to_string(a.source));
  RecordProperty("first_node_without", std::to_string(b.nodes));
}

INSTANTIATE_TEST_SUITE_P(Models, MiplibFirstAtRoot,
                         ::testing::Values(FirstCase{"p0033", true, false}, FirstCase{"egout", true, false},
                                           FirstCase{"stein27", true, false}, FirstCase{"vpm2", true, true},
                                           FirstCase{"bell5", true, true}, FirstCase{"flugpl", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Full solves: every solution on the way is feasible, and two runs repeat exactly.
TEST_F(Solutions, FullSolvesRepeatAndStayFeasible) {
  for (const char* name : {"p0033", "stein27", "egout"}) {
    SCOPED_TRACE(name);
    read(name);
    double n1 = 0, n2 = 0;
    const Watch a = run(0.05, 0, &n1);
    const Watch b = run(0.05, 0, &n2);
    for (const Watch* w : {&a, &b}) {
      EXPECT_TRUE(w->bad.empty()) << w->bad.front();
    }
    ASSERT_EQ(a.found.size(), b.found.size());
    for (std::size_t k = 0; k < a.found.size(); ++k) {
      EXPECT_EQ(a.found[k].obj, b.found[k].obj);
      EXPECT_EQ(a.found[k].nodes, b.found[k].nodes);
    }
    EXPECT_EQ(n1, n2);
  }
}

// Four workers run the node heuristics side by side (a ThreadSanitizer build watches
// their shared writes): every reported solution is feasible and the optimum is reached.
TEST_F(Solutions, FourThreadsStayFeasible) {
  for (const char* name : {"p0033", "stein27"}) {
    SCOPED_TRACE(name);
    read(name);
    const Watch a = run(0.05, 0);
    double one = 0, four = 0;
    ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &one), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Threads", 4), 0);
    Watch w{&plain_, {}, {}, {}};
    ASSERT_EQ(QRXsetcallbackfunc(model_, watch_solutions, &w), 0);
    ASSERT_EQ(QRXreset(model_, 0), 0);
    ASSERT_EQ(QRXoptimize(model_), 0);
    ASSERT_EQ(QRXsetcallbackfunc(model_, nullptr, nullptr), 0);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
    EXPECT_EQ(status, QRX_OPTIMAL);
    ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &four), 0);
    EXPECT_NEAR(four, one, 1e-6 * std::max(1.0, std::fabs(one)));
    EXPECT_FALSE(w.found.empty());
    EXPECT_TRUE(w.bad.empty() && a.bad.empty());
  }
}

// The improvement phase, reached through ImproveStartNodes, with its guided-RINS mode:
// the switch is announced, the user's MIPFocus range is untouched, every solution on
// the way is feasible and the optimum is still proven.
TEST_F(Solutions, ImprovementPhaseKeepsTheOptimum) {
  read("p0033");
  QRXenv* e = QRXgetenv(model_);
  // The presolved p0033 closes before its second node: the switch needs the model as built.
  ASSERT_EQ(QRXsetintparam(e, "Presolve", 0), 0);
  EXPECT_EQ(QRXsetintparam(e, "MIPFocus", 4), QRX_ERROR_VALUE_OUT_OF_RANGE);
  ASSERT_EQ(QRXsetdblparam(e, "ImproveStartNodes", 2), 0);
  ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_IMPROVEMETHOD", 1), 0);
  // The solutions of the heuristic before presolve and of the blind heuristic close
  // p0033 before its second node too.
  ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_PREPREHEUR", 0), 0);
  ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_BLINDHEUR", 0), 0);
  // So do the root's degenerate moves (their fixings and integral vertices).
  ASSERT_EQ(QRXsetintparam(e, "DegenMoves", 0), 0);
  // And the heuristics of the root's cut passes, on the cut relaxations.
  ASSERT_EQ(QRXsetintparam(e, "Cuts", 0), 0);
  const Watch w = run(0.05, 0);
  EXPECT_TRUE(w.bad.empty()) << w.bad.front();
  EXPECT_TRUE(log_.has("Resetting heuristic parameters to focus on improving solution"));
  int status = 0, focus = -1;
  double obj = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, 3089, 1e-9);  // p0033's published optimum
  ASSERT_EQ(QRXgetintparam(e, "MIPFocus", &focus), 0);
  EXPECT_EQ(focus, 0);
}

// Seeded MIPs built around a known feasible point: equality and inequality rows,
// binaries, general integers, bounded and free continuous columns, SOS1 over
// continuous columns the point leaves at most one nonzero in.
class Generated : public Solutions, public ::testing::WithParamInterface<int> {
 protected:
  void build(int seed) {
    std::mt19937 g(static_cast<std::uint32_t>(seed) * 7919u + 17u);
    auto uni = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(g); };
    const int n = uni(6, 12), m = uni(3, 7);
    std::vector<double> obj(n), lb(n), ub(n), x(n);
    std::vector<char> vt(n);
    for (int j = 0; j < n; ++j) {
      const int kind = uni(0, 3);
      if (kind == 0) vt[j] = 'B', lb[j] = 0, ub[j] = 1, x[j] = uni(0, 1);
      else if (kind == 1) vt[j] = 'I', lb[j] = -3, ub[j] = 6, x[j] = uni(-3, 6);
      else if (kind == 2) vt[j] = 'C', lb[j] = 0, ub[j] = 4, x[j] = uni(0, 8) * 0.5;
      else vt[j] = 'C', lb[j] = -QRX_INFINITY, ub[j] = QRX_INFINITY, x[j] = uni(-4, 4) * 0.25;
      // Free columns carry no cost, so the model stays bounded.
      obj[j] = kind == 3 ? 0.0 : uni(-5, 5);
    }
    ASSERT_EQ(QRXnewmodel(env_, &model_, "gen", n, obj.data(), lb.data(), ub.data(), vt.data(), nullptr), 0);
    for (int i = 0; i < m; ++i) {
      std::vector<int> ind;
      std::vector<double> val;
      double act = 0;
      for (int j = 0; j < n; ++j)
        if (uni(0, 2) == 0) {
          const double a = uni(-4, 4);
          if (a == 0) continue;
          ind.push_back(j), val.push_back(a), act += a * x[j];
        }
      if (ind.empty()) continue;
      const int kind = uni(0, 2);
      const char sense = kind == 0 ? '=' : kind == 1 ? '<' : '>';
      const double rhs = sense == '=' ? act : sense == '<' ? act + uni(0, 3) : act - uni(0, 3);
      ASSERT_EQ(QRXaddconstr(model_, static_cast<int>(ind.size()), ind.data(), val.data(), sense, rhs, nullptr), 0);
    }
    // An SOS1 over the bounded continuous columns when the point has at most one nonzero there.
    std::vector<int> members;
    int nonzero = 0;
    for (int j = 0; j < n; ++j)
      if (vt[j] == 'C' && lb[j] == 0) members.push_back(j), nonzero += x[j] != 0;
    if (members.size() >= 2 && nonzero <= 1) {
      int type = 1, beg = 0;
      std::vector<double> w(members.size());
      for (std::size_t k = 0; k < w.size(); ++k) w[k] = k + 1.0;
      ASSERT_EQ(QRXaddsos(model_, 1, static_cast<int>(members.size()), &type, &beg, members.data(), w.data()), 0);
    }
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_TRUE(plain_.read(model_));
  }
};

TEST_P(Generated, EveryReportedSolutionIsFeasible) {
  build(GetParam());
  const Watch w = run(0.05, 0);
  if (!w.bad.empty()) ADD_FAILURE() << w.bad.front();
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);  // the point the model was built around is feasible
  EXPECT_FALSE(w.found.empty());
}

INSTANTIATE_TEST_SUITE_P(Seeds, Generated, ::testing::Range(0, 30));

// Small all-integer SOS models solved with heuristics on: the optimum matches an
// enumeration of every integer point, and no reported vector breaks an SOS. An early
// incumbent lets reduced-cost fixing raise a member's global lower bound while a
// branch has fixed it to zero: that node must end infeasible, not branch forever.
struct SosCase {
  const char* name;
  std::vector<double> obj, ub;
  std::vector<std::vector<double>> rows;  // each row <= its rhs
  std::vector<double> rhs;
  int type;
};

double enumerate_optimum(const SosCase& c) {
  const int n = static_cast<int>(c.obj.size());
  std::vector<double> x(n, 0.0);
  double best = QRX_INFINITY;
  for (;;) {
    bool ok = true;
    for (std::size_t i = 0; i < c.rows.size() && ok; ++i) {
      double act = 0;
      for (int j = 0; j < n; ++j) act += c.rows[i][j] * x[j];
      ok = act <= c.rhs[i];
    }
    int first = -1, last = -1;
    for (int j = 0; j < n; ++j)
      if (x[j] != 0) last = j, first = first < 0 ? j : first;
    if (ok && !(first >= 0 && last - first >= c.type)) {
      double v = 0;
      for (int j = 0; j < n; ++j) v += c.obj[j] * x[j];
      best = std::min(best, v);
    }
    int j = 0;
    while (j < n && x[j] == c.ub[j]) x[j++] = 0;
    if (j == n) return best;
    x[j] += 1;
  }
}

TEST_F(Solutions, SosModelsMatchEnumeration) {
  const SosCase cases[] = {
      {"sos1", {-2, -3, -1}, {2, 2, 2}, {{1, 1, 1}}, {3}, 1},
      {"sos1_wide", {-3, -1, -4, -2, -5}, {3, 3, 3, 3, 3}, {{2, 1, 3, 1, 4}, {1, 1, 1, 1, 1}}, {9, 4}, 1},
      {"sos2", {-1, -2, -3, -1}, {3, 3, 3, 3}, {{1, 1, 1, 1}}, {4}, 2},
      {"sos2_rows", {-4, -1, -2, -5, -3}, {2, 2, 2, 2, 2}, {{3, 1, 2, 2, 1}, {1, 2, 1, 3, 2}}, {7, 6}, 2},
  };
  for (const SosCase& c : cases) {
    for (int presolve : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + " presolve " + std::to_string(presolve));
      if (model_) QRXfreemodel(model_), model_ = nullptr;
      const int n = static_cast<int>(c.obj.size());
      std::vector<double> lb(n, 0.0);
      std::vector<char> vt(n, 'I');
      ASSERT_EQ(QRXnewmodel(env_, &model_, c.name, n, const_cast<double*>(c.obj.data()), lb.data(),
                            const_cast<double*>(c.ub.data()), vt.data(), nullptr),
                0);
      std::vector<int> all(n);
      for (int j = 0; j < n; ++j) all[j] = j;
      for (std::size_t i = 0; i < c.rows.size(); ++i)
        ASSERT_EQ(QRXaddconstr(model_, n, all.data(), const_cast<double*>(c.rows[i].data()), '<', c.rhs[i], nullptr), 0);
      std::vector<double> w(n);
      for (int j = 0; j < n; ++j) w[j] = j + 1.0;
      int type = c.type, beg = 0;
      ASSERT_EQ(QRXaddsos(model_, 1, n, &type, &beg, all.data(), w.data()), 0);
      ASSERT_EQ(QRXupdatemodel(model_), 0);
      ASSERT_TRUE(plain_.read(model_));
      ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Presolve", presolve), 0);
      const Watch run_watch = run(1.0, 0);
      EXPECT_TRUE(run_watch.bad.empty()) << run_watch.bad.front();
      int status = 0;
      ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
      ASSERT_EQ(status, QRX_OPTIMAL);
      double obj = 0;
      ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
      EXPECT_NEAR(obj, enumerate_optimum(c), 1e-9);
    }
  }
}

TEST_F(Solutions, NegativeSubMipNodesIsRefused) {
  EXPECT_EQ(QRXsetintparam(env_, "SubMIPNodes", -1), QRX_ERROR_VALUE_OUT_OF_RANGE);
}

}  // namespace
