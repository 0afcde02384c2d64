// MinRel: the elastic model it builds, its verdicts (a solution of the model, a proof
// of infeasibility) with their lines, its quiet run, its progress callback, and memory
// refused while the elastic model is built; the automatic node counts of MinRelNodes -1
// (requested by a stalled search, granted by the dispatcher).
#include <string>
#include <vector>

#include "dive_models.h"
#include "heur_fixture.h"
#include "heuristics/heur.h"
#include "mip/heursource.h"
#include "heuristics/minrel.h"
#include "log_lines.h"
#include "mip/tree.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/timer.h"
#include "runtime/querycb.h"

namespace {

using heurtest::HeurTest;
using storetest::Model;

// 3 <= 2x + 2y + 2z <= 3.5 over binaries: no solution, though the relaxation has many.
Model odd_sum() { return Model{{1, 1, 1}, {0, 0, 0}, {1, 1, 1}, "BBB", {{{2, 2, 2}, '>', 3}, {{2, 2, 2}, '<', 3.5}}}; }

class MinRel : public HeurTest {
 protected:
  // The model's log reaches log_ (OutputFlag as given).
  void logging(int output_flag) {
    QRXenv* e = qenv();
    ASSERT_EQ(QRXsetintparam(e, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXsetintparam(e, "OutputFlag", output_flag), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(e, &testlog::LogLines::callback, &log_), 0);
  }
  struct Built {
    SolverModel* copy = nullptr;
    int* map = nullptr;
    SolverEnv* env = nullptr;
    ~Built() {
      model_free(&copy);
      malloc_free(env, map);
    }
  };
  testlog::LogLines log_;
};

TEST_F(MinRel, ElasticColumnsPerRowSide) {
  // Two '<' rows, one '>' (stored as '<') and one '=': 1 + 1 + 1 + 2 elastic columns.
  setup(Model{{3, -1, 2, 5},
              {0, 0, 0, 0},
              {1, 4, 1, 1},
              "BIBC",
              {{{1, 1, 0, 0}, '<', 3}, {{0, 1, 1, 1}, '<', 4}, {{1, 0, 1, 0}, '>', 1}, {{1, 1, 1, 1}, '=', 2}}});
  Built b;
  b.env = menv();
  ASSERT_EQ(minrel_build_model(s_, &b.copy, &b.map, nullptr), 0);
  ASSERT_NE(b.copy, nullptr);
  const ModelData* d = b.copy->Data;
  ASSERT_EQ(d->NumVars, 4 + 5);
  ASSERT_EQ(d->NumConstrs, 4);
  EXPECT_EQ(d->ObjCon, 0.0);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(d->Obj[j], 0.0) << j;
  // Elastic columns in row order: their row, the sign of their coefficient.
  const int rows[] = {0, 1, 2, 3, 3};
  const double signs[] = {-1, -1, -1, -1, 1};
  for (int k = 0; k < 5; ++k) {
    const int j = 4 + k;
    EXPECT_EQ(d->Obj[j], 1.0);
    EXPECT_EQ(d->Lb[j], 0.0);
    EXPECT_GE(d->Ub[j], 1e30);
    EXPECT_EQ(d->VType[j], 'C');
    ASSERT_EQ(d->ColLen[j], 1);
    EXPECT_EQ(d->RowIndex[d->ColStart[j]], rows[k]);
    EXPECT_EQ(d->ColValue[d->ColStart[j]], signs[k]);
  }
}

TEST_F(MinRel, BuildingUnderRefusedMemoryLeavesNothing) {
  setup(storetest::small_model());
  each_refusal(
      [&] {
        Built b;
        b.env = menv();
        return minrel_build_model(s_, &b.copy, &b.map, nullptr);
      },
      [] {}, 5000);
}

TEST_F(MinRel, VerdictsAndTheirLines) {
  struct Case {
    const char* name;
    Model model;
    int infeasible;
    const char* line;  // a line that must be logged (a prefix)
  };
  const Case cases[] = {
      {"infeasible", odd_sum(), 1, "Model proven infeasible by MinRel heuristic"},
      {"knapsack", divetest::dive_models()[0].model, 0, "Feasible solution found by MinRel heuristic at node "},
      {"equalities", divetest::dive_models()[1].model, 0, "Feasible solution found by MinRel heuristic at node "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    setup(c.model);
    log_.lines.clear();
    logging(1);
    int infeasible = -1;
    double best = 0;
    ASSERT_EQ(minrel_heuristic(node_, nullptr, 50, &infeasible, &best, nullptr, 1e100), 0);
    EXPECT_EQ(infeasible, c.infeasible);
    EXPECT_TRUE(log_.has("Exploring 50 nodes in MinRel heuristic"));
    EXPECT_TRUE(log_.has_prefix(c.line));
    if (c.infeasible) {
      EXPECT_EQ(best, 1e100);
      EXPECT_EQ(tree_solution_count(s_), 0);
    } else {
      ASSERT_LT(best, 1e100);
      const double* x = tree_incumbent_vector(s_);
      ASSERT_NE(x, nullptr);
      divetest::expect_feasible(c.model, x);
    }
  }
}

TEST_F(MinRel, QuietWithoutOutputOrCallback) {
  setup(odd_sum());
  logging(0);
  int infeasible = 0;
  ASSERT_EQ(minrel_heuristic(node_, nullptr, 50, &infeasible, nullptr, nullptr, 1e100), 0);
  EXPECT_EQ(infeasible, 1);
  EXPECT_TRUE(log_.lines.empty());
  // No node count: nothing runs.
  ASSERT_EQ(minrel_heuristic(node_, nullptr, 0, &infeasible, nullptr, nullptr, 1e100), 0);
  EXPECT_EQ(infeasible, 0);
}

TEST_F(MinRel, ProgressLinesByIntervalAndTheStopOnAProof) {
  setup(odd_sum());
  logging(1);
  Built b;
  b.env = menv();
  ASSERT_EQ(minrel_build_model(s_, &b.copy, &b.map, nullptr), 0);
  // Started 12 s ago, last line at 0, DisplayInterval 5: a line now, none right after.
  WorkTimer t{0, malloc_wallclock() - 12, 0, 0};
  MinRelProgress p{&t, 0.0, menv(), 7, 0.5, 0.0};
  ASSERT_EQ(minrel_progress_callback(b.copy, nullptr, kCbPolling, &p), 0);
  ASSERT_EQ(log_.count_prefix("MinRel: 7 nodes explored, relaxation 5.00e-01, total elapsed time 1"), 1);
  EXPECT_GE(p.last, 12.0);
  EXPECT_EQ(misc_terminate_requested(b.copy->Env), 0);
  p.bound = 1.0;
  ASSERT_EQ(minrel_progress_callback(b.copy, nullptr, kCbPolling, &p), 0);
  EXPECT_EQ(log_.count_prefix("MinRel: "), 1);
  // The proof ends the sub-MIP through its own environment only.
  EXPECT_EQ(misc_terminate_requested(b.copy->Env), 1);
  EXPECT_EQ(misc_terminate_requested(menv()), 0);
}

TEST_F(MinRel, DispatcherGrantsThePendingAutomaticCount) {
  struct Case {
    const char* name;
    int param;          // MinRelNodes
    int pending, granted;
    const char* line;   // the node count line, or null when MinRel must not run
    int pending_after, granted_after;
  };
  const Case cases[] = {
      {"default, nothing pending", -1, 0, 0, nullptr, 0, 0},
      {"default, first grant", -1, kMinRelAutoFirst, 0, "Exploring 50000 nodes in MinRel heuristic", 0, 50000},
      {"default, second grant", -1, kMinRelAutoSecond, 50000, "Exploring 500000 nodes in MinRel heuristic", 0, 550000},
      {"off keeps the request", 0, kMinRelAutoFirst, 0, nullptr, kMinRelAutoFirst, 0},
      {"explicit count wins", 30, kMinRelAutoFirst, 0, "Exploring 30 nodes in MinRel heuristic", kMinRelAutoFirst, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    setup(odd_sum());
    set_result({0.5, 0.5, 0.5}, {}, 1.5);
    log_.lines.clear();
    logging(1);
    // Only MinRel may settle this model here.
    ASSERT_EQ(QRXsetintparam(qenv(), "ZeroObjNodes", 0), 0);
    ASSERT_EQ(QRXsetintparam(qenv(), "MinRelNodes", c.param), 0);
    s_->minrel_pending = c.pending;
    s_->minrel_granted = c.granted;
    WorkTimer t{};
    ASSERT_EQ(heur_dispatch_node(node_, nullptr, 1, &t), 0);
    EXPECT_EQ(log_.count_prefix("Exploring "), c.line ? 1 : 0);
    if (c.line) {
      EXPECT_TRUE(log_.has(c.line));
      EXPECT_EQ(s_->status, kMipInfeasible);
    }
    EXPECT_EQ(s_->stats[kHeurStatCalls + kHeurMinRel], c.line ? 1 : 0);
    EXPECT_EQ(s_->minrel_pending, c.pending_after);
    EXPECT_EQ(s_->minrel_granted, c.granted_after);
    // The shared environment keeps its settings.
    int v = 0;
    ASSERT_EQ(QRXgetintparam(qenv(), "MinRelNodes", &v), 0);
    EXPECT_EQ(v, c.param);
    ASSERT_EQ(QRXgetintparam(qenv(), "MIPFocus", &v), 0);
    EXPECT_EQ(v, 0);
  }
}

TEST_F(MinRel, StalledSearchRequestsAnAutomaticCount) {
  // x binary, y general integer, no objective: the shape the request is made for.
  const Model general{{0, 0}, {0, 0}, {1, 5}, "BI", {{{1, 1}, '<', 4}}};
  const Model binary{{0, 0}, {0, 0}, {1, 1}, "BB", {{{1, 1}, '<', 1}}};
  struct Case {
    const char* name;
    Model model;
    int param;         // MinRelNodes
    double step;       // objective step
    int granted;
    double since;      // nodes since the last restart
    int request, pending_after;
  };
  const Case cases[] = {
      {"first request", general, -1, -1e100, 0, 50001, 1, kMinRelAutoFirst},
      {"too few nodes", general, -1, -1e100, 0, 50000, 0, 0},
      {"explicit count", general, 20, -1e100, 0, 1e6, 0, 0},
      {"objective present", general, -1, 0, 0, 1e6, 0, 0},
      {"only binaries", binary, -1, -1e100, 0, 1e6, 0, 0},
      {"second too early", general, -1, -1e100, 50000, 249999, 0, 0},
      {"second request", general, -1, -1e100, 50000, 250000, 1, kMinRelAutoSecond},
      {"both granted", general, -1, -1e100, 550000, 1e8, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    setup(c.model);
    ASSERT_EQ(QRXsetintparam(qenv(), "MinRelNodes", c.param), 0);
    s_->obj_step = c.step;
    s_->minrel_granted = c.granted;
    EXPECT_EQ(minrel_auto_request(s_, s_, c.since), c.request);
    EXPECT_EQ(s_->minrel_pending, c.pending_after);
    EXPECT_EQ(s_->minrel_granted, c.granted);
  }
}

}  // namespace
