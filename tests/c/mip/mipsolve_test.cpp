// The MIP solve entry and the MIP road: the result mapping of a finished search, the
// search-free outcomes of limits reached at set-up, resuming a kept search, and what a
// solve leaves unchanged (DualReductions, the column types).
#include <ostream>
#include <string>

#include "mip/mipsolve.h"
#include "mip/nodeset.h"
#include "model/savedsols.h"
#include "mip/solutionset.h"
#include "mip_fixture.h"

namespace {

// ---- Result mapping over hand-set states ----

struct MapCase {
  const char* name;
  int sense;
  int status;           // the state's status when the search ends
  bool open_nodes;      // the root node stays open
  double incumbent;     // internal (minimisation) objective; 1e100: none
  double cutoff;        // the environment's Cutoff during the solve (internal terms)
  int expect;
  double objbound;      // expected ObjBound (user's sense)
};
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }


const MapCase kMap[] = {
    {"InProgressNoNodesNoSolution", 1, 1, false, 1e100, 1e100, 3, 1e100},
    {"InProgressNoNodesWithSolution", 1, 1, false, 12, 1e100, 2, 12},
    {"InProgressWithOpenNodesStays", 1, 1, true, 12, 1e100, 1, -1e100},
    {"InfeasibleWithSolution", 1, 3, true, 12, 1e100, 2, 12},
    {"OptimalWithoutSolutionUnderCutoff", 1, 2, true, 1e100, 5, 6, 5},
    {"InfeasibleUnderCutoff", 1, 3, false, 1e100, 5, 6, 5},
    {"LimitStays", 1, 9, true, 1e100, 5, 9, -1e100},
    // A maximisation shows its values negated; a cutoff outcome reports the caller's Cutoff.
    {"MaxWithSolution", -1, 1, false, -10, 1e100, 2, 10},
    {"MaxCutoffReportsCallersValue", -1, 3, false, 1e100, -24, 6, 24},
};

class ResultMapping : public MipTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(ResultMapping, FinalStatusAndBounds) {
  const MapCase& c = GetParam();
  k1("BBBB", c.sense);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  SolverModel* m = model();
  ASSERT_EQ(savedsols_create(m->Env, &m->Saved), 0);
  ASSERT_EQ(tree_setup_mip_state(m, nullptr, 0, 0, &m->Mip, nullptr), 0);
  MipState* s = tree_model_mip(m);
  s->obj_step = 0;
  if (c.incumbent < 1e100) {
    const double x[] = {1, 1, 0, 0};
    ASSERT_EQ(solutionset_pool_insert(s, x, nullptr, 0, 0, 0, nullptr, c.incumbent), 0);
  }
  if (!c.open_nodes) {
    // The tree is exhausted: no node left, the bound raised past every node.
    nodeset_prune_by_cutoff(s, -1e100);
    nodeset_update_best_bound(nullptr, s->nodes);
  }
  s->status = c.status;
  ASSERT_EQ(QRXsetdblparam(m->Env, "Cutoff", c.cutoff), 0);
  EXPECT_EQ(mipsolve_finish(m, s, 0), 0);
  const SavedSolutionStore* rec = m->Saved;
  EXPECT_EQ(rec->Status, c.expect);
  EXPECT_EQ(rec->ObjBound, c.objbound);
  if (c.incumbent < 1e100) {
    EXPECT_EQ(rec->SolCount, 1);
    EXPECT_EQ(rec->ObjVal, c.sense * c.incumbent);
    ASSERT_NE(rec->X, nullptr);
    EXPECT_EQ(rec->X[1], 1);
  } else {
    EXPECT_EQ(rec->SolCount, 0);
    EXPECT_EQ(rec->X, nullptr);
  }
  EXPECT_EQ(tree_model_mip(m), s);  // kept: no error
}

INSTANTIATE_TEST_SUITE_P(Table, ResultMapping, ::testing::ValuesIn(kMap),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MipTest, AnErrorFreesTheKeptState) {
  k1();
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  SolverModel* m = model();
  ASSERT_EQ(savedsols_create(m->Env, &m->Saved), 0);
  ASSERT_EQ(tree_setup_mip_state(m, nullptr, 0, 0, &m->Mip, nullptr), 0);
  tree_model_mip(m)->status = kMipInterrupted;
  EXPECT_EQ(mipsolve_finish(m, tree_model_mip(m), 10024), 10024);
  EXPECT_EQ(tree_model_mip(m), nullptr);
  EXPECT_EQ(m->Saved->Status, kMipInterrupted);
}

// ---- Through QRXoptimize ----

int int_attr(QRXmodel* m, const char* name) {
  int v = -12345;
  EXPECT_EQ(QRXgetintattr(m, name, &v), 0) << name;
  return v;
}

int int_param(QRXmodel* m, const char* name) {
  int v = -12345;
  EXPECT_EQ(QRXgetintparam(QRXgetenv(m), name, &v), 0) << name;
  return v;
}

std::string vtypes(QRXmodel* m) {
  char t[4] = {};
  EXPECT_EQ(QRXgetcharattrarray(m, "VType", 0, 4, t), 0);
  return std::string(t, 4);
}

// A MIP that presolve settles never starts the search; the summary still names the one
// thread that did the work.
TEST_F(MipTest, PresolvedAwayModelCountsOneThread) {
  ASSERT_EQ(QRXsetintparam(env_, "Presolve", -1), 0);
  ASSERT_EQ(QRXsetintparam(env_, "Threads", 4), 0);
  char vt[] = {QRX_BINARY, QRX_BINARY};
  double obj[] = {-1, -2};
  ASSERT_EQ(QRXnewmodel(env_, &model_, "one", 2, obj, nullptr, nullptr, vt, nullptr), 0);
  watch();
  int ind[] = {0, 1};
  double val[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, QRX_LESS_EQUAL, 1, nullptr), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("Presolve: All rows and columns removed"));
  bool seen = false;
  for (const std::string& l : log_.lines) {
    EXPECT_EQ(l.find("Thread count was 0"), std::string::npos) << l;
    if (l.rfind("Thread count was 1 (of ", 0) == 0) seen = true;
  }
  EXPECT_TRUE(seen);
}

// A nonconvex quadratic objective (maximising a square) gives no valid node bound:
// the solve stops with 10020 before any node, and frees its state.
TEST_F(MipTest, K1WithANonconvexQuadraticObjectiveIsInterrupted) {
  k1();
  int qrow[] = {0}, qcol[] = {0};
  double qval[] = {1.0};
  ASSERT_EQ(QRXaddqpterms(model_, 1, qrow, qcol, qval), 0);
  // The search starts here without a solution from before presolve.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_PREPREHEUR", 0), 0);
  EXPECT_EQ(QRXoptimize(model_), QRX_ERROR_Q_NOT_PSD);
  EXPECT_NE(std::string(QRXgetmerrormsg(model_)).find("Objective Q not PSD"), std::string::npos)
      << QRXgetmerrormsg(model_);
  EXPECT_EQ(int_attr(model_, "Status"), kMipInterrupted);
  EXPECT_EQ(int_attr(model_, "SolCount"), 0);
  EXPECT_EQ(state(), nullptr);
  EXPECT_GE(log_.count("Variable types: 0 continuous, 4 integer (4 binary)"), 1);
  EXPECT_TRUE(log_.has("Solve interrupted (error code 10020)"));
  EXPECT_TRUE(log_.has("Best objective -, best bound -, gap -"));
}

struct LimitCase {
  const char* name;
  const char* param;
  int status;
  const char* status_line;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }


class K1Limits : public MipTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(K1Limits, StopAtSetUpAndResume) {
  const LimitCase& c = GetParam();
  k1("BIBB");
  ASSERT_EQ(QRXsetintattrelement(model_, "Lazy", 0, 1), 0);  // the entry turns dual reductions off
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), c.param, 0), 0);
  EXPECT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(int_attr(model_, "Status"), c.status);
  EXPECT_TRUE(log_.has("Variable types: 0 continuous, 4 integer (3 binary)"));
  double x[4];
  EXPECT_EQ(QRXgetdblattrarray(model_, "X", 0, 4, x), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(int_attr(model_, "SolCount"), 0);
  double nodes = -1;
  EXPECT_EQ(QRXgetdblattr(model_, "NodeCount", &nodes), 0);
  EXPECT_EQ(nodes, 0);
  EXPECT_EQ(int_param(model_, "DualReductions"), 1);
  EXPECT_EQ(vtypes(model_), "BIBB");
  ASSERT_NE(state(), nullptr);  // kept for a later call
  // The closing summary.
  EXPECT_TRUE(log_.has_prefix("Explored 0 nodes (0 simplex iterations) in "));
  EXPECT_TRUE(log_.has("Solution count 0"));
  EXPECT_TRUE(log_.has(c.status_line));
  EXPECT_TRUE(log_.has("Best objective -, best bound -, gap -"));

  // The next call resumes the kept search and solves it.
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), c.param, 1e100), 0);
  log_.lines.clear();
  EXPECT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("Continuing optimization..."));
  EXPECT_EQ(int_attr(model_, "Status"), kMipOptimal);
  double obj = 0;
  EXPECT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, 23, 1e-9);
  EXPECT_EQ(int_param(model_, "DualReductions"), 1);
  EXPECT_EQ(vtypes(model_), "BIBB");
}

INSTANTIATE_TEST_SUITE_P(Limits, K1Limits,
                         ::testing::Values(LimitCase{"TimeLimit", "TimeLimit", kMipTimeLimit, "Time limit reached"},
                                           LimitCase{"WorkLimit", "WorkLimit", kMipWorkLimit, "Work limit reached"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MipTest, AModelChangeDropsTheKeptSearch) {
  k1();
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "TimeLimit", 0), 0);
  EXPECT_EQ(QRXoptimize(model_), 0);
  ASSERT_NE(state(), nullptr);
  ASSERT_EQ(QRXsetdblattrelement(model_, "UB", 0, 0.0), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  EXPECT_EQ(state(), nullptr);
}

}  // namespace

namespace {

int count_mipsol(QRXmodel*, void*, int where, void* usr) {
  if (where == 4) ++*static_cast<int*>(usr);
  return 0;
}

// An improving solution enters the pool, lowers the cutoff, shows in the log and
// reaches the user callback; a worse or infeasible one does not.
TEST_F(MipTest, InstallIncumbent) {
  k1();
  // The cutoff below in its form without an objective step.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_OBJGCD", 0), 0);
  int calls = 0;
  ASSERT_EQ(QRXsetcallbackfunc(model_, &count_mipsol, &calls), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
  log_.lines.clear();
  int result = -1;
  const double infeasible[] = {1, 1, 1, 0};  // 13 > 10
  ASSERT_EQ(solutionset_install_incumbent(s, nullptr, infeasible, 0, 5, 0, 0, 0, &result, nullptr), 0);
  EXPECT_EQ(result, 0);
  const double x[] = {0, 1, 1, 0};  // 20 (max), -20 inside
  ASSERT_EQ(solutionset_install_incumbent(s, nullptr, x, 0, 5, 0, 0, 0, &result, nullptr), 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(tree_incumbent_objective(s), -20);
  EXPECT_LT(tree_cutoff_value(s), -20);
  EXPECT_GT(tree_cutoff_value(s), -20 - 1e-8);
  EXPECT_EQ(log_.lines, (std::vector<std::string>{"Found heuristic solution: objective 20.0000000"}));
  EXPECT_EQ(calls, 1);
  const double worse[] = {1, 0, 1, 0};  // 17
  ASSERT_EQ(solutionset_install_incumbent(s, nullptr, worse, 0, 5, 0, 0, 0, &result, nullptr), 0);
  EXPECT_EQ(result, 0);
  const double best[] = {1, 1, 0, 0};  // 23
  ASSERT_EQ(solutionset_install_incumbent(s, nullptr, best, 0, 5, 0, 0, 0, &result, nullptr), 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(tree_incumbent_objective(s), -23);
  EXPECT_EQ(tree_pool_worst_objective(s, 0), -23);
  EXPECT_EQ(s->pool->count, 2);
  EXPECT_EQ(calls, 2);
  tree_free_mip_state(menv(), &s);
}

}  // namespace
