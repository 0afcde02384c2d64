// Restarts on a presolved restart model: the nested level maps to the level above
// through its presolve state. The objective constant and the cutoff carry over, an
// incumbent found before the restart stays through the levels, the pseudocosts follow
// their columns, and an allocation refused anywhere in a restart ends the solve with
// 10001 and leaves no block behind.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "alloc_budget.h"
#include "feasible.h"
#include "mip/boundset.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/pcostset.h"
#include "mip/restart.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "model/transform.h"
#include "presolve/mipprep.h"
#include "presolve/preplog.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "small_mips.h"
#include "mip_fixture.h"

namespace {

// What the end of the first restart saw of the level it built.
struct LevelSeen {
  int restarts = 0;
  int nested = 0;          // the innermost state is a nested one
  int presolved = 0;       // it keeps a presolve state
  int columns_above = 0;   // columns of its parent
  int columns = 0;         // columns of its own model
  double root_obj = 1e100; // the first state's incumbent objective
  int nested_vectors = 0;  // vectors in the nested state's own pool
  double nested_obj = 1e100;
  double uncrushed_obj = 1e100;  // the nested pool's first vector, postsolved, in the first state's model
  int pcost_columns = 0;   // columns of the pseudocost table the search reads
};
LevelSeen g_seen;

void see_level(MipState* s, int leaving) {
  if (!leaving) return;
  MipState* r = s->root;
  MipState* o = r->origin ? r->origin : r;
  if (++g_seen.restarts > 1) return;
  g_seen.nested = o != r;
  if (o == r) return;
  g_seen.presolved = o->presolve != nullptr;
  g_seen.columns_above = o->parent->model->Data->NumVars;
  g_seen.columns = o->model->Data->NumVars;
  g_seen.root_obj = tree_incumbent_objective(r);
  g_seen.pcost_columns = r->pcost[0] ? r->pcost[0]->n : -1;
  if (const double* x = tree_incumbent_vector(o)) {
    g_seen.nested_vectors = o->pool->count;
    g_seen.nested_obj = o->pool->entries[0].obj;
    std::vector<double> up(static_cast<std::size_t>(r->model->Data->NumVars));
    if (tree_uncrush_solution(o, x, up.data()) == 0) g_seen.uncrushed_obj = quality_objective_value(r->model, up.data());
  }
}

class RestartLevels : public SmallMips {
 protected:
  void SetUp() override {
    SmallMips::SetUp();
    g_seen = LevelSeen{};
    restart_test_phase = see_level;
  }
  void TearDown() override {
    restart_test_phase = nullptr;
    SmallMips::TearDown();
  }
  // The node-count restart after the first node on a tree that needs nodes: the
  // fixtures are searched as built (presolve would close them at the root); the
  // restart model is presolved all the same.
  void restarting() {
    set_int("Presolve", 0);
    set_int("Cuts", 0);
    set_dbl("Heuristics", 0);
    set_dbl("QUOR_PAR_MIPLIM", 1);
  }
};

// The objective constant 10 travels with every level: K (max, 22) becomes 32, and a
// minimisation with the constant keeps its optimum too; bound and value agree and the
// nested level's incumbent, postsolved, has the first state's objective.
TEST_F(RestartLevels, ObjectiveConstantCarriesOver) {
  struct Case {
    const char* model;
    int sense;
    double optimum;  // with the constant
    bool restarts;   // M closes at its root
  } cases[] = {{"K", QRX_MAXIMIZE, 32, true},
               {"K", QRX_MINIMIZE, -12, true},
               {"BP", QRX_MINIMIZE, 12, true},
               {"M", QRX_MAXIMIZE, 17, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + (c.sense == QRX_MINIMIZE ? " min" : " max"));
    build(c.model);
    restarting();
    ASSERT_EQ(QRXsetdblattr(model_, "ObjCon", 10), 0);
    if (c.sense == QRX_MINIMIZE && std::string(c.model) == "K") {
      // min -(5x1 + 12x2 + ...) + 10: the maximum 22 below the constant.
      double neg[] = {-5, -12, -4, -10, -3, -6};
      ASSERT_EQ(QRXsetdblattrarray(model_, "Obj", 0, 6, neg), 0);
      ASSERT_EQ(QRXsetintattr(model_, "ModelSense", QRX_MINIMIZE), 0);
    }
    g_seen = LevelSeen{};
    ASSERT_EQ(QRXoptimize(model_), 0);
    int st = 0;
    ASSERT_EQ(QRXgetintattr(model_, "Status", &st), 0);
    ASSERT_EQ(st, QRX_OPTIMAL);
    EXPECT_NEAR(dbl("ObjVal"), c.optimum, 1e-6);
    EXPECT_NEAR(dbl("ObjBound"), c.optimum, 1e-6);
    EXPECT_EQ(mipcheck::violation(model_), "");
    if (c.restarts) {
      EXPECT_GE(g_seen.restarts, 1);
      EXPECT_TRUE(g_seen.presolved);
    }
    if (g_seen.nested && g_seen.nested_vectors > 0) {
      EXPECT_NEAR(g_seen.uncrushed_obj, g_seen.nested_obj, 1e-9);
    }
  }
}

// An incumbent known before the restart (the MIP start, not optimal) stays the
// incumbent through the levels: the first state keeps it with its objective, the
// nested level holds it in its own columns, and the search still reaches the optimum.
TEST_F(RestartLevels, IncumbentKeptThroughTheLevels) {
  build("K2");
  restarting();
  set_int("Threads", 1);
  // x2, x4 (22) and u1 (7): 29 against the optimum 35.
  double start[9] = {0, 1, 0, 1, 0, 0, 1, 0, 0};
  ASSERT_EQ(QRXsetdblattrarray(model_, "Start", 0, 9, start), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_NEAR(dbl("ObjVal"), 35, 1e-6);
  EXPECT_EQ(mipcheck::violation(model_), "");
  ASSERT_GE(g_seen.restarts, 1);
  ASSERT_TRUE(g_seen.nested);
  EXPECT_TRUE(g_seen.presolved);
  // The objective stays in minimisation terms: -29 or better at the restart.
  EXPECT_LE(g_seen.root_obj, -29 + 1e-9);
  ASSERT_GE(g_seen.nested_vectors, 1);
  EXPECT_NEAR(g_seen.nested_obj, g_seen.root_obj, 1e-9);
  EXPECT_NEAR(g_seen.uncrushed_obj, g_seen.root_obj, 1e-9);
  // The search reads pseudocosts in the nested level's columns.
  EXPECT_EQ(g_seen.pcost_columns, g_seen.columns);
  EXPECT_LE(g_seen.columns, g_seen.columns_above);
}

// ---- One restart on a hand-set state ----

class RestartLevelState : public MipStateTest {};

// K1 (max 10x1 + 13x2 + 7x3 + 8x4, 4x1 + 6x2 + 3x3 + 5x4 <= 10, binaries) with x2 fixed
// at 1 and x4 at 0 in the model, an incumbent x2 + x3 (20) and pseudocosts on x3: the
// restart presolves the fixed columns away. The nested level maps its columns to the
// ones above, holds the incumbent in its own columns, the search's pseudocosts follow
// their columns, and a better solution of the nested level reaches the first state's
// pool in the first state's columns.
TEST_F(RestartLevelState, RestartMapsSolutionsAndPseudocostsByColumn) {
  build(QRX_MAXIMIZE);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "QUOR_PAR_MIPLIM", 510), 0);
  param_int<param_row("Presolve")>(menv()) = -1;
  // Dual reductions would settle what is left at once.
  param_int<param_row("DualReductions")>(menv()) = 0;
  ModelData* md = s_->model->Data;
  md->Lb[1] = 1;
  md->Ub[3] = 0;
  double inc[] = {0, 1, 1, 0};
  ASSERT_EQ(solutionset_pool_insert(s_, inc, nullptr, 0, 0, 0, nullptr, -20.0), 0);
  PseudocostTable* t = s_->pcost[0];
  t->count[0][2] = 3;
  t->sum[0][2] = 4.5;
  t->count[1][2] = 2;
  t->sum[1][2] = 1.0;
  ASSERT_EQ(restart_restart_root(s_, nullptr, nullptr), 0);
  MipState* ns = s_->origin;
  ASSERT_NE(ns, s_);
  ASSERT_NE(ns->presolve, nullptr);
  const int n = ns->model->Data->NumVars;
  EXPECT_LE(n, 2);  // x2 and x4 are gone
  ASSERT_NE(ns->col_up, nullptr);
  int x3 = -1;
  for (int j = 0; j < n; ++j) {
    EXPECT_NE(ns->col_up[j], 1);
    EXPECT_NE(ns->col_up[j], 3);
    if (ns->col_up[j] == 2) x3 = j;
    int up = -2;
    ASSERT_EQ(tree_map_column_up(ns, j, &up), 0);
    EXPECT_EQ(up, ns->col_up[j]);
  }
  // Pseudocosts: the tables the search reads are the nested level's, x3 keeps its own.
  ASSERT_EQ(s_->pcost[0]->n, n);
  if (x3 >= 0) {
    EXPECT_EQ(s_->pcost[0]->count[0][x3], 3);
    EXPECT_DOUBLE_EQ(s_->pcost[0]->sum[0][x3], 4.5);
    EXPECT_EQ(s_->pcost[0]->count[1][x3], 2);
  }
  // The incumbent keeps its objective in the first state (the nested root may have
  // found better) and lives in the nested pool in the nested columns.
  EXPECT_LE(tree_incumbent_objective(s_), -20.0 + 1e-9);
  int found = -1;
  for (int k = 0; k < ns->pool->count; ++k)
    if (ns->pool->entries[k].x && std::fabs(ns->pool->entries[k].obj + 20.0) < 1e-9) found = k;
  ASSERT_GE(found, 0);
  const double* nx = ns->pool->entries[found].x;
  EXPECT_NEAR(quality_objective_value(ns->model, nx), -20.0, 1e-9);
  std::vector<double> up(4);
  ASSERT_EQ(tree_uncrush_solution(ns, nx, up.data()), 0);
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(up[static_cast<std::size_t>(j)], inc[j], 1e-9) << j;
  // x1 + x2 (23), found in the nested level: the first state's pool takes it in its own columns.
  const double best[] = {1, 1, 0, 0};
  std::vector<double> y(static_cast<std::size_t>(n));
  int partial = 1;
  ASSERT_EQ(tree_crush_solution(ns, best, nullptr, y.data(), &partial, nullptr), 0);
  EXPECT_EQ(partial, 0);
  int result = 0;
  ASSERT_EQ(solutionset_install_incumbent(ns, nullptr, y.data(), 0, 1, 0, 0, 0, &result, nullptr), 0);
  EXPECT_TRUE(result == kInstallAccepted || result == kInstallDuplicate) << result;
  EXPECT_DOUBLE_EQ(tree_incumbent_objective(s_), -23.0);
  const double* rx = tree_incumbent_vector(s_);
  ASSERT_NE(rx, nullptr);
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(rx[j], best[j], 1e-9) << j;
}

// A node point of the nested level (K1 with x2 fixed at 1, x4 at 0) is postsolved as it
// is: x1 = 1 stays although the first state's domain was tightened to x1 = 0 after the
// level was built, and x3 = 2e-6 lifts the knapsack row by 6e-6, above FeasTol but
// within the slack the level's own check allows: the point reaches the first state's
// pool (as 23) instead of being refused there. The point reaches the callback in the
// first state's columns too.
TEST_F(RestartLevelState, NestedNodePointWithinSlackIsKept) {
  build(QRX_MAXIMIZE);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "QUOR_PAR_MIPLIM", 510), 0);
  param_int<param_row("Presolve")>(menv()) = -1;
  param_int<param_row("DualReductions")>(menv()) = 0;
  ModelData* md = s_->model->Data;
  md->Lb[1] = 1;
  md->Ub[3] = 0;
  double inc[] = {0, 1, 1, 0};
  ASSERT_EQ(solutionset_pool_insert(s_, inc, nullptr, 0, 0, 0, nullptr, -20.0), 0);
  ASSERT_EQ(restart_restart_root(s_, nullptr, nullptr), 0);
  MipState* ns = s_->origin;
  ASSERT_NE(ns, s_);
  ASSERT_NE(ns->root_node, nullptr);
  ASSERT_GT(tree_incumbent_objective(s_), -23.0 + 1e-6) << "the nested root found the optimum already";
  s_->domain->ub[0] = 0.0;
  const double point[] = {1, 1, 2e-6, 0};
  const int n = ns->model->Data->NumVars;
  std::vector<double> y(static_cast<std::size_t>(n));
  int partial = 1;
  ASSERT_EQ(tree_crush_solution(ns, point, nullptr, y.data(), &partial, nullptr), 0);
  ASSERT_EQ(partial, 0);
  // The callback reads the node's point in the first state's columns.
  double* mapped = nullptr;
  const double* shown = nullptr;
  ASSERT_EQ(node_point_in_root(ns, y.data(), &mapped, &shown), 0);
  ASSERT_NE(mapped, nullptr);
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(shown[j], point[j], 1e-9) << j;
  malloc_free(menv(), mapped);
  ASSERT_EQ(node_point_in_root(s_, point, &mapped, &shown), 0);
  EXPECT_EQ(mapped, nullptr);
  EXPECT_EQ(shown, point);
  int result = 0;
  ASSERT_EQ(solutionset_install_incumbent(ns, ns->root_node, y.data(), 0, 1, 0, 0, 0, &result, nullptr), 0);
  EXPECT_EQ(result, kInstallAccepted);
  EXPECT_NEAR(tree_incumbent_objective(s_), -23.0, 1e-4);
  const double* rx = tree_incumbent_vector(s_);
  ASSERT_NE(rx, nullptr);
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(rx[j], point[j], 1e-9) << j;
}

// When presolve decides the restart model, no nested level is made and the search
// ends, every open node dropped: a settled model offers its solution (x2 fixed at 1,
// x4 at 0: x1 + x2 = 23 beats the incumbent 20), an infeasible one (x1 + x2 + x3
// forced to 1: weight 13 > 10) leaves the incumbent as it is, and so does a settled
// model whose point (x3 + x4 = 15) does not beat it.
TEST_F(RestartLevelState, DecidedRestartModelEndsTheSearch) {
  struct Case {
    const char* what;
    double lb[4], ub[4];
    double incumbent;  // minimisation terms, after the restart
  } cases[] = {{"settled", {0, 1, 0, 0}, {1, 1, 1, 0}, -23.0},
               {"settled, no better than the incumbent", {0, 0, 1, 1}, {0, 0, 1, 1}, -20.0},
               {"infeasible", {1, 1, 1, 0}, {1, 1, 1, 1}, -20.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    build(QRX_MAXIMIZE);
    ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "QUOR_PAR_MIPLIM", 510), 0);
    param_int<param_row("Presolve")>(menv()) = -1;
    ModelData* md = s_->model->Data;
    for (int j = 0; j < 4; ++j) md->Lb[j] = c.lb[j], md->Ub[j] = c.ub[j];
    double inc[] = {0, 1, 1, 0};
    ASSERT_EQ(solutionset_pool_insert(s_, inc, nullptr, 0, 0, 0, nullptr, -20.0), 0);
    ASSERT_GT(s_->nodes->count, 0);
    ASSERT_EQ(restart_restart_root(s_, nullptr, nullptr), 0);
    EXPECT_EQ(s_->origin, s_);
    EXPECT_EQ(s_->num_helpers, 0);
    EXPECT_EQ(s_->nodes->count, 0);
    EXPECT_GE(s_->nodes->global_bound, 1e100);
    EXPECT_EQ(s_->restart_count, 1);
    EXPECT_DOUBLE_EQ(tree_incumbent_objective(s_), c.incumbent);
  }
}

// A presolved copy the root helpers kept stands for the presolved restart model: the
// restart takes it (the state no longer holds it), and the nested level searches its
// presolved model on the search's own environment.
TEST_F(RestartLevelState, KeptPresolvedCopyIsTaken) {
  build(QRX_MAXIMIZE);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "QUOR_PAR_MIPLIM", 510), 0);
  param_int<param_row("Presolve")>(menv()) = -1;
  param_int<param_row("DualReductions")>(menv()) = 0;
  ModelData* md = s_->model->Data;
  md->Ub[3] = 0;  // x4 out: the copy's presolve removes it
  SolverModel* copy = nullptr;
  ASSERT_EQ(transform_copy_model(s_->model, menv(), &copy), 0);
  int status = -1;
  ASSERT_EQ(mipprep_presolve(copy, 0, nullptr, nullptr, &status), 0);
  ASSERT_EQ(status, 0);
  ASSERT_NE(copy->Presolved, nullptr);
  const int kept_cols = copy->Presolved->Data->NumVars;
  ASSERT_LT(kept_cols, 4);
  s_->restart_kept = copy;
  ASSERT_EQ(restart_restart_root(s_, nullptr, nullptr), 0);
  EXPECT_EQ(s_->restart_kept, nullptr);
  MipState* ns = s_->origin;
  ASSERT_NE(ns, s_);
  EXPECT_EQ(ns->model->Data->NumVars, kept_cols);
  EXPECT_EQ(ns->model->Env, menv());
  ASSERT_NE(ns->col_up, nullptr);
  for (int j = 0; j < kept_cols; ++j) EXPECT_NE(ns->col_up[j], 3);
}

// A kept copy stands for the restart model only while it is of the model as it is and
// its presolved model is purely linear (the reload carries nothing else): a copy made
// before a row came, or one with a quadratic presolve, is dropped and the restart
// model built anew. The copy's objective carries a mark that shows which was searched.
TEST_F(RestartLevelState, KeptCopyThatNoLongerFitsIsDropped) {
  struct Case {
    const char* what;
    bool extra_row, quadratic, taken;
  } cases[] = {{"fits", false, false, true}, {"rows differ", true, false, false}, {"quadratic", false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    build(QRX_MAXIMIZE);
    ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "QUOR_PAR_MIPLIM", 510), 0);
    param_int<param_row("Presolve")>(menv()) = -1;
    param_int<param_row("DualReductions")>(menv()) = 0;
    s_->model->Data->Ub[3] = 0;
    SolverModel* copy = nullptr;
    ASSERT_EQ(transform_copy_model(s_->model, menv(), &copy), 0);
    int status = -1;
    ASSERT_EQ(mipprep_presolve(copy, 0, nullptr, nullptr, &status), 0);
    ASSERT_EQ(status, 0);
    ASSERT_NE(copy->Presolved, nullptr);
    copy->Presolved->Data->Obj[0] += 1000.0;
    if (c.extra_row) preplog_model_presolve(copy)->orig_rows += 1;
    if (c.quadratic) preplog_model_presolve(copy)->is_quadratic = 1;
    s_->restart_kept = copy;
    ASSERT_EQ(restart_restart_root(s_, nullptr, nullptr), 0);
    EXPECT_EQ(s_->restart_kept, nullptr);
    MipState* ns = s_->origin;
    ASSERT_NE(ns, s_);
    bool marked = false;
    for (int j = 0; j < ns->model->Data->NumVars; ++j) marked |= std::fabs(ns->model->Data->Obj[j]) > 500.0;
    EXPECT_EQ(marked, c.taken);
  }
}

// ---- Refused allocations ----

testalloc::Budget* g_budget = nullptr;
long g_refuse_at = -1;  // allocation of the first restart refused (-1: none)
long g_restart_calls = 0;  // allocation requests of the first restart
int g_phase_restarts = 0;

void arm_budget(MipState*, int leaving) {
  if (!leaving) {
    if (++g_phase_restarts == 1) {
      g_restart_calls = -g_budget->calls.load();
      g_budget->allowed = g_refuse_at;
    }
    return;
  }
  if (g_phase_restarts == 1 && g_restart_calls <= 0) {
    g_budget->allowed = -1;
    g_restart_calls += g_budget->calls.load();
  }
}

class RestartRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testalloc::budget_started_env(&budget_, &env_, testalloc::Hooks::All), 0);
    g_budget = &budget_;
    restart_test_phase = arm_budget;
  }
  void TearDown() override {
    restart_test_phase = nullptr;
    g_budget = nullptr;
    QRXfreeenv(env_);
  }
  // One solve of the fixture with the k-th allocation of its first restart refused;
  // the model is freed before returning. Its code, and the objective on success.
  int solve(long refuse_at, double* obj) {
    g_refuse_at = refuse_at;
    g_phase_restarts = 0;
    g_restart_calls = 0;
    QRXmodel* m = nullptr;
    // BP: items 6, 5, 4, 3 into three bins of capacity 10, fewest bins: 2.
    const double size[4] = {6, 5, 4, 3};
    std::vector<double> o(15, 0.0), lb(15, 0.0), ub(15, 1.0);
    for (int b = 0; b < 3; ++b) o[static_cast<std::size_t>(b)] = 1;
    std::string vt(15, 'B');
    EXPECT_EQ(QRXnewmodel(env_, &m, "bp", 15, o.data(), lb.data(), ub.data(), vt.data(), nullptr), 0);
    for (int i = 0; i < 4; ++i) {
      int ind[3] = {3 + 3 * i, 4 + 3 * i, 5 + 3 * i};
      double one[3] = {1, 1, 1};
      EXPECT_EQ(QRXaddconstr(m, 3, ind, one, QRX_EQUAL, 1, nullptr), 0);
    }
    for (int b = 0; b < 3; ++b) {
      int ind[5] = {b, 3 + b, 6 + b, 9 + b, 12 + b};
      double val[5] = {-10, size[0], size[1], size[2], size[3]};
      EXPECT_EQ(QRXaddconstr(m, 5, ind, val, QRX_LESS_EQUAL, 0, nullptr), 0);
    }
    QRXenv* me = QRXgetenv(m);
    EXPECT_EQ(QRXsetintparam(me, "Presolve", 0), 0);
    EXPECT_EQ(QRXsetintparam(me, "Cuts", 0), 0);
    EXPECT_EQ(QRXsetdblparam(me, "Heuristics", 0), 0);
    EXPECT_EQ(QRXsetintparam(me, "Threads", 1), 0);
    EXPECT_EQ(QRXsetdblparam(me, "QUOR_PAR_MIPLIM", 1), 0);
    const int rc = QRXoptimize(m);
    if (rc == 0 && obj) {
      EXPECT_EQ(QRXgetdblattr(m, "ObjVal", obj), 0);
    }
    QRXfreemodel(m);
    return rc;
  }
  QRXenv* env_ = nullptr;
  testalloc::Budget budget_;
};

// Every allocation of the first restart refused in turn: the solve returns 10001 (or,
// where the refusal only skipped an optional step, still the optimum), and once the
// model is freed no block of it is left.
TEST_F(RestartRefusals, EveryAllocationOfARestart) {
  const long before = budget_.live.load();
  double obj = 0;
  ASSERT_EQ(solve(-1, &obj), 0);
  EXPECT_NEAR(obj, 2, 1e-9);
  ASSERT_EQ(g_phase_restarts >= 1, true);
  const long total = g_restart_calls;
  ASSERT_GT(total, 0);
  RecordProperty("restart_allocations", static_cast<int>(total));
  EXPECT_EQ(budget_.live.load(), before);
  int refused = 0;
  for (long k = 0; k < total; ++k) {
    double got = 0;
    const int rc = solve(k, &got);
    if (rc == 0) {
      EXPECT_NEAR(got, 2, 1e-9) << "k=" << k;
    } else {
      EXPECT_EQ(rc, QRX_ERROR_OUT_OF_MEMORY) << "k=" << k;
      ++refused;
    }
    ASSERT_EQ(budget_.live.load(), before) << "blocks left, k=" << k;
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
