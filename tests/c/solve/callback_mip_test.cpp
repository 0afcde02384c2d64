// MIP what codes and callback actions, driven by a small test reporter in place of
// the MIP search: it hands a MIP state, nodes and solutions to the report function
// and lends the services a search lends (mapping to the user's columns, taking
// solutions, adding rows).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/param.h"
#include "runtime/querycb.h"
#include "solve_fixture.h"

namespace {

// The reporter's search: its model has `ncols` columns; search column k stands for
// user column map[k]; node vectors map with an offset of 5 (an affine map, so that a
// ray must come out as a difference).
struct Reporter {
  CbMipState mip{};
  CbMipNode node{};
  CbMipOps ops{};
  std::vector<int> map;
  std::vector<std::vector<double>> queued;
  std::vector<int> row_kinds;
  int promotes = 0;
  bool crushable = true;
  double incumbent = 1e100;  // minimisation terms

  explicit Reporter(SolverModel* model) {
    mip.model = model;
    mip.obj_best = 1e100;
    mip.bound = -1e100;
    mip.bound_raw = -1e100;
    mip.cutoff = 1e100;
    mip.phase = 1;
    mip.ctx = this;
    mip.ops = &ops;
    ops.to_user = [](CbMipState* m, const double* x, double* out) {
      auto* r = static_cast<Reporter*>(m->ctx);
      for (std::size_t k = 0; k < r->map.size(); ++k) out[r->map[k]] = x[k];
      return 0;
    };
    ops.node_to_user = [](CbMipState* m, const double* x, double* out) {
      auto* r = static_cast<Reporter*>(m->ctx);
      for (std::size_t k = 0; k < r->map.size(); ++k) out[r->map[k]] = x[k] + 5.0;
      return 0;
    };
    ops.queue_solution = [](CbMipState* m, CbMipNode*, const double* x, double* obj) {
      auto* r = static_cast<Reporter*>(m->ctx);
      const ModelData* d = m->model->Data;
      double v = d->ObjCon;
      for (int j = 0; j < d->NumVars; ++j) v += d->Obj[j] * x[j];
      r->queued.emplace_back(x, x + d->NumVars);
      if (v < r->incumbent && obj) *obj = d->ObjSense * v;
      return 0;
    };
    ops.add_user_row = [](CbMipState* m, int kind, int, const int*, const double*, char, double) {
      auto* r = static_cast<Reporter*>(m->ctx);
      r->row_kinds.push_back(kind);
      return r->crushable ? 0 : kCbCutNotCrushable;
    };
    ops.after_user_rows = [](CbMipState* m, CbMipNode*) {
      ++static_cast<Reporter*>(m->ctx)->promotes;
      return 0;
    };
    node.has_relaxation = 1;
    node.relax_state = 2;
    node.branch_var = -1;
  }
  int report(SolverEnv* env, int where, const double* model_x = nullptr, const double* search_x = nullptr) {
    CbReport r{};
    r.mip = &mip;
    r.node = where == kCbMipNode ? &node : nullptr;
    r.model_x = model_x;
    r.search_x = search_x;
    return querycb_invoke(env, &r, where, nullptr);
  }
};

struct Body {
  std::function<int(QRXmodel*, void*, int)> fn;
  static int call(QRXmodel* model, void* cbdata, int where, void* usr) {
    auto* b = static_cast<Body*>(usr);
    return b->fn ? b->fn(model, cbdata, where) : 0;
  }
};

class CallbackMip : public SolveTest {
 protected:
  void install() { ASSERT_EQ(QRXsetcallbackfunc(model_, Body::call, &body_), 0); }
  Body body_;
};

// The MIP values in the user's sense: before any solution the best objective is
// 1e100 for a minimisation and -1e100 for a maximisation.
TEST_F(CallbackMip, MipValuesInTheUsersSense) {
  for (const int sense : {1, -1}) {
    SCOPED_TRACE(sense);
    if (model_) QRXfreemodel(model_);
    model_ = nullptr;
    load(sense, "II");
    install();
    Reporter rep(model_);
    rep.mip.bound = -3.0;
    rep.mip.bound_raw = -3.25;
    rep.mip.nodes = 12;
    rep.mip.open_nodes = 4;
    rep.mip.iters = 40;
    rep.mip.sol_count = 0;
    rep.mip.cut_count = 6;
    rep.mip.phase = 2;
    double best = 0, bnd = 0, raw = 0, nodes = 0, left = 0, iters = 0;
    int sols = -1, cuts = -1, phase = -1;
    body_.fn = [&](QRXmodel*, void* cb, int w) {
      EXPECT_EQ(QRXcbget(cb, w, QRX_CB_MIP_OBJBST, &best), 0);
      EXPECT_EQ(QRXcbget(cb, w, QRX_CB_MIP_OBJBND, &bnd), 0);
      EXPECT_EQ(QRXcbget(cb, w, 3507, &raw), 0);
      EXPECT_EQ(QRXcbget(cb, w, QRX_CB_MIP_NODCNT, &nodes), 0);
      EXPECT_EQ(QRXcbget(cb, w, QRX_CB_MIP_NODLFT, &left), 0);
      EXPECT_EQ(QRXcbget(cb, w, QRX_CB_MIP_ITRCNT, &iters), 0);
      EXPECT_EQ(QRXcbget(cb, w, QRX_CB_MIP_SOLCNT, &sols), 0);
      EXPECT_EQ(QRXcbget(cb, w, QRX_CB_MIP_CUTCNT, &cuts), 0);
      EXPECT_EQ(QRXcbget(cb, w, QRX_CB_MIP_PHASE, &phase), 0);
      double x = 0;
      EXPECT_EQ(QRXcbget(cb, w, QRX_CB_MIPSOL_OBJ, &x), QRX_ERROR_CALLBACK);
      return 0;
    };
    ASSERT_EQ(rep.report(menv(), kCbMip), 0);
    EXPECT_EQ(best, sense * 1e100);
    EXPECT_EQ(bnd, sense * -3.0);
    EXPECT_EQ(raw, sense * -3.25);
    EXPECT_EQ(nodes, 12.0);
    EXPECT_EQ(left, 4.0);
    EXPECT_EQ(iters, 40.0);
    EXPECT_EQ(sols, 0);
    EXPECT_EQ(cuts, 6);
    EXPECT_EQ(phase, 2);
  }
}

// MIP what codes need a MIP state: without one the library answers 10011.
TEST_F(CallbackMip, WithoutAMipStateMipCodesAnswer10011) {
  load(1, "II");
  install();
  int rc = 0;
  body_.fn = [&](QRXmodel*, void* cb, int w) {
    double v = 0;
    rc = QRXcbget(cb, w, QRX_CB_MIP_OBJBST, &v);
    return 0;
  };
  ASSERT_EQ(querycb_invoke(menv(), nullptr, kCbMip), 0);
  EXPECT_EQ(rc, QRX_ERROR_CALLBACK);
}

// MIPSOL_SOL fills one entry per variable: a solution of the search's space is mapped
// to the user's columns, entries the search cannot provide read 1e101; the objective
// is that of the solution, here 2*1 + 4*2 + 0 for a model of 10 columns with
// objective 2x0 + 4x3 (other costs 0).
TEST_F(CallbackMip, MipsolSolutionFillsEveryVariable) {
  load_wide(10);
  model_->Data->Obj[0] = 2;
  model_->Data->Obj[3] = 4;
  install();
  Reporter rep(model_);
  rep.map = {3, 0, 7};
  const double search_x[] = {2.0, 1.0, 0.0};
  std::vector<double> sol(10, -1);
  double obj = 0;
  body_.fn = [&](QRXmodel*, void* cb, int w) {
    EXPECT_EQ(QRXcbget(cb, w, QRX_CB_MIPSOL_SOL, sol.data()), 0);
    return 0;
  };
  ASSERT_EQ(rep.report(menv(), kCbMipSol, nullptr, search_x), 0);
  const std::vector<double> expect{1.0, 1e101, 1e101, 2.0, 1e101, 1e101, 1e101, 0.0, 1e101, 1e101};
  EXPECT_EQ(sol, expect);

  const std::vector<double> model_x{1, 0, 0, 2, 0, 0, 0, 0, 0, 0};
  body_.fn = [&](QRXmodel*, void* cb, int w) {
    EXPECT_EQ(QRXcbget(cb, w, QRX_CB_MIPSOL_OBJ, &obj), 0);
    EXPECT_EQ(QRXcbget(cb, w, QRX_CB_MIPSOL_SOL, sol.data()), 0);
    return 0;
  };
  ASSERT_EQ(rep.report(menv(), kCbMipSol, model_x.data()), 0);
  EXPECT_EQ(obj, 10.0);
  EXPECT_EQ(sol, model_x);

  int rc = 0;
  body_.fn = [&](QRXmodel*, void* cb, int w) {
    rc = QRXcbget(cb, w, QRX_CB_MIPSOL_SOL, sol.data());
    return 0;
  };
  ASSERT_EQ(rep.report(menv(), kCbMipSol), 0);
  EXPECT_EQ(rc, QRX_ERROR_DATA_NOT_AVAILABLE);
}

// MIPNODE: the status comes from the node's LP, else from its relaxation state; the
// relaxation vector is mapped to the user's columns, and a ray (unbounded node) as a
// difference, so the map's offset cancels.
TEST_F(CallbackMip, MipnodeStatusRelaxationAndRay) {
  load(1, "II");
  install();
  Reporter rep(model_);
  rep.map = {1, 0};
  const double lp[] = {3.0, 4.0};
  struct Case {
    int lp_status, relax_state, expect;
  };
  for (const Case c : {Case{2, 2, 2}, Case{0, 5, 6}, Case{0, 4, 3}, Case{0, 1, 1}}) {
    rep.node.lp_status = c.lp_status;
    rep.node.relax_state = c.relax_state;
    int status = -1;
    body_.fn = [&](QRXmodel*, void* cb, int w) {
      EXPECT_EQ(QRXcbget(cb, w, QRX_CB_MIPNODE_STATUS, &status), 0);
      return 0;
    };
    ASSERT_EQ(rep.report(menv(), kCbMipNode), 0);
    EXPECT_EQ(status, c.expect) << c.lp_status << " " << c.relax_state;
  }
  rep.node.lp_x = lp;
  rep.node.branch_var = 1;
  std::vector<double> rel(2, 0);
  int brvar = -5;
  body_.fn = [&](QRXmodel*, void* cb, int w) {
    EXPECT_EQ(QRXcbget(cb, w, QRX_CB_MIPNODE_REL, rel.data()), 0);
    EXPECT_EQ(QRXcbget(cb, w, QRX_CB_MIPNODE_BRVAR, &brvar), 0);
    return 0;
  };
  rep.node.lp_status = 2;
  ASSERT_EQ(rep.report(menv(), kCbMipNode), 0);
  EXPECT_EQ(rel, (std::vector<double>{9.0, 8.0}));
  EXPECT_EQ(brvar, 1);
  rep.node.lp_status = 5;
  ASSERT_EQ(rep.report(menv(), kCbMipNode), 0);
  EXPECT_EQ(rel, (std::vector<double>{4.0, 3.0}));
}

// A node with a solved relaxation sets the node bound to the larger of the search's
// unrounded bound and the relaxation value.
TEST_F(CallbackMip, NodeFieldsFromASolvedRelaxation) {
  load(1, "II");
  install();
  Reporter rep(model_);
  rep.mip.bound_raw = 1.5;
  rep.node.relax_value = 2.5;
  rep.node.stat[0] = 7;
  rep.node.stat[1] = 9;
  double node_bound = 0;
  int state = 0, s0 = 0, s1 = 0;
  body_.fn = [&](QRXmodel*, void* cb, int w) {
    if (w != kCbMip) return 0;
    EXPECT_EQ(QRXcbget(cb, w, 3504, &node_bound), 0);
    EXPECT_EQ(QRXcbget(cb, w, 3503, &state), 0);
    EXPECT_EQ(QRXcbget(cb, w, 3505, &s0), 0);
    EXPECT_EQ(QRXcbget(cb, w, 3506, &s1), 0);
    return 0;
  };
  ASSERT_EQ(rep.report(menv(), kCbMipNode), 0);  // takes the node
  ASSERT_EQ(rep.report(menv(), kCbMip), 0);      // answers from what it took
  EXPECT_EQ(node_bound, 2.5);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(s0, 7);
  EXPECT_EQ(s1, 9);
}

// A solution offered at MIPSOL waits (objective 1e101) and is offered to the search
// at the next MIPNODE report; one offered at MIPNODE that is not better than the
// incumbent leaves the objective at 1e100.
TEST_F(CallbackMip, SolutionsOfferedOutsideAndAtNodes) {
  load(1, "II");
  install();
  Reporter rep(model_);
  rep.map = {0, 1};
  const double x[] = {1.0, 0.0};
  double obj = 0;
  int rc = -1;
  body_.fn = [&](QRXmodel*, void* cb, int w) {
    if (w == kCbMipSol) rc = QRXcbsolution(cb, x, &obj);
    return 0;
  };
  const double sol[] = {1.0, 0.0};
  ASSERT_EQ(rep.report(menv(), kCbMipSol, sol), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(obj, 1e101);
  EXPECT_TRUE(rep.queued.empty());
  body_.fn = nullptr;
  ASSERT_EQ(rep.report(menv(), kCbMipNode), 0);
  ASSERT_EQ(rep.queued.size(), 1u);
  EXPECT_EQ(rep.queued[0], (std::vector<double>{1.0, 0.0}));
  EXPECT_EQ(menv()->CbState->npending, 0);

  rep.incumbent = 0.5;  // x = (1, 0) has objective 1: worse
  body_.fn = [&](QRXmodel*, void* cb, int) {
    rc = QRXcbsolution(cb, x, &obj);
    return 0;
  };
  ASSERT_EQ(rep.report(menv(), kCbMipNode), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(obj, 1e100);
  rep.incumbent = 5.0;
  ASSERT_EQ(rep.report(menv(), kCbMipNode), 0);
  EXPECT_EQ(obj, 1.0);
  EXPECT_EQ(QRXcbsolution(menv()->CbState, x, &obj), QRX_ERROR_CALLBACK);  // no report in progress
  EXPECT_EQ(obj, 1e100);
}

// Cuts only from MIPNODE, indices within the variables; a cut the search cannot
// carry into its presolved space is ignored with one warning; rows added at a node
// are promoted after the call.
TEST_F(CallbackMip, CutsAndTheirErrors) {
  load(1, "II");
  install();
  Reporter rep(model_);
  int ind[] = {0, 1};
  double val[] = {1.0, 1.0};
  int rc = -1;
  std::string msg;
  body_.fn = [&](QRXmodel* model, void* cb, int) {
    rc = QRXcbcut(cb, 2, ind, val, '<', 1.0);
    msg = QRXgetmerrormsg(model);
    return 0;
  };
  ASSERT_EQ(rep.report(menv(), kCbMipSol), 0);
  EXPECT_EQ(rc, QRX_ERROR_CALLBACK);
  EXPECT_EQ(msg, "User cuts only allowed from MIPNODE callback");
  ASSERT_EQ(rep.report(menv(), kCbMipNode), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(rep.row_kinds, (std::vector<int>{kCbRowCut}));
  EXPECT_EQ(rep.promotes, 1);

  ind[1] = 2;  // the number of variables
  ASSERT_EQ(rep.report(menv(), kCbMipNode), 0);
  EXPECT_EQ(rc, QRX_ERROR_CALLBACK);
  EXPECT_EQ(msg, "Unknown variable");
  EXPECT_EQ(rep.row_kinds.size(), 1u);

  ind[1] = 1;
  rep.crushable = false;
  lines_.clear();
  ASSERT_EQ(rep.report(menv(), kCbMipNode), 0);
  ASSERT_EQ(rep.report(menv(), kCbMipNode), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(count_logged("Warning: Cut ignored, set PreCrush parameter"), 1);
}

// Lazy constraints need LazyConstraints, a MIPSOL or MIPNODE call, and the user's own
// search (not a concurrent instance's); one the search cannot enforce is an error.
TEST_F(CallbackMip, LazyConstraintRules) {
  load(1, "II");
  install();
  Reporter rep(model_);
  int ind[] = {0};
  double val[] = {1.0};
  int rc = -1;
  std::string msg;
  body_.fn = [&](QRXmodel* model, void* cb, int) {
    rc = QRXcblazy(cb, 1, ind, val, '<', 0.0);
    msg = QRXgetmerrormsg(model);
    return 0;
  };
  ASSERT_EQ(rep.report(menv(), kCbMipSol), 0);
  EXPECT_EQ(rc, QRX_ERROR_CALLBACK);
  EXPECT_EQ(msg, "Must set LazyConstraints parameter to use lazy constraints");
  ASSERT_EQ(set_int("LazyConstraints", 1), 0);
  ASSERT_EQ(rep.report(menv(), kCbMip), 0);
  EXPECT_EQ(rc, QRX_ERROR_CALLBACK);
  EXPECT_EQ(msg, "Lazy constraints only allowed from MIPNODE or MIPSOL callback");
  ASSERT_EQ(rep.report(menv(), kCbMipSol), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(rep.row_kinds, (std::vector<int>{kCbRowLazy}));

  QRXmodel* instance = nullptr;
  ASSERT_EQ(QRXnewmodel(env_, &instance, "copy", 2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  menv()->CbState->solving = instance;
  ASSERT_EQ(rep.report(menv(), kCbMipSol), 0);
  EXPECT_EQ(rc, QRX_ERROR_CALLBACK);
  EXPECT_EQ(msg, "Lazy constraints not supported in concurrent MIP");
  menv()->CbState->solving = nullptr;
  QRXfreemodel(instance);

  rep.crushable = false;
  ASSERT_EQ(rep.report(menv(), kCbMipSol), 0);
  EXPECT_EQ(rc, QRX_ERROR_CALLBACK);
}

// QRXcbsetparam: five names in any case; a cutoff can only be tightened and is
// compared in the model's own sense; limits are stored as given; a value that is not
// wholly a number stores nothing.
TEST_F(CallbackMip, SetParamFromACallback) {
  for (const int sense : {1, -1}) {
    SCOPED_TRACE(sense);
    if (model_) QRXfreemodel(model_);
    model_ = nullptr;
    load(sense, "II");
    install();
    Reporter rep(model_);
    std::vector<int> rcs;
    std::vector<std::pair<const char*, const char*>> sets;
    body_.fn = [&](QRXmodel*, void* cb, int) {
      for (const auto& [name, value] : sets) rcs.push_back(QRXcbsetparam(cb, name, value));
      return 0;
    };
    param_dbl<param_row("Cutoff")>(menv()) = 1e100;  // minimisation terms inside the solve
    sets = {{"cutoff", "10"}, {"Cutoff", sense > 0 ? "20" : "5"}, {"TIMELIMIT", "2.5"},
            {"NodeLimit", "1e3"}, {"WorkLimit", "12abc"}, {"MIPGap", "0.1"}, {"WorkLimit", ""}};
    ASSERT_EQ(rep.report(menv(), kCbMip), 0);
    EXPECT_EQ(rcs, (std::vector<int>{0, 0, 0, 0, 10003, 10011, 10003}));
    EXPECT_EQ(get_dbl("Cutoff"), sense * 10.0);
    EXPECT_EQ(rep.mip.cutoff, sense * 10.0);
    EXPECT_EQ(get_dbl("TimeLimit"), 2.5);
    EXPECT_EQ(get_dbl("NodeLimit"), 1000.0);
    EXPECT_EQ(get_dbl("WorkLimit"), 1e100);
  }
}

// The test reporter as the MIP search of a solve: with SolFiles set, every incumbent
// reported at MIPSOL is written to <base>_<k>.sol, k from 0 in each optimize, also
// with no user callback (the library installs its own); a MIPSOL call that added a
// lazy constraint writes nothing.
TEST_F(CallbackMip, IntermediateSolutionFiles) {
  load(1, "II");
  const std::string base = ::testing::TempDir() + "cbsol";
  ASSERT_EQ(QRXsetstrparam(menv(), "SolFiles", base.c_str()), 0);
  ASSERT_EQ(set_int("LazyConstraints", 1), 0);
  std::vector<std::vector<double>> sols = {{3, 0}, {1, 0}};
  doubles().mip = [&](SolverModel* m, WorkTimer*) {
    Reporter rep(m);
    for (const auto& s : sols)
      if (int rc = rep.report(m->Env, kCbMipSol, s.data()); rc != 0) return rc;
    m->Status = kStatusOptimal;
    return 0;
  };
  auto read = [](const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  for (int run = 0; run < 2; ++run) {
    std::remove((base + "_0.sol").c_str());
    std::remove((base + "_1.sol").c_str());
    ASSERT_EQ(QRXoptimize(model_), 0);
    EXPECT_EQ(read(base + "_0.sol"), "# Solution for model fixture\n# Objective value = 3\nC0 3\nC1 0\n");
    EXPECT_EQ(read(base + "_1.sol"), "# Solution for model fixture\n# Objective value = 1\nC0 1\nC1 0\n");
  }
  QRXcallback installed = nullptr;
  ASSERT_EQ(QRXgetcallbackfunc(model_, &installed), 0);
  EXPECT_NE(installed, nullptr);

  int ind[] = {0};
  double val[] = {1.0};
  install();
  body_.fn = [&](QRXmodel*, void* cb, int w) {
    return w == kCbMipSol ? QRXcblazy(cb, 1, ind, val, '<', 2.0) : 0;
  };
  std::remove((base + "_0.sol").c_str());
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_FALSE(std::ifstream(base + "_0.sol").good());
}

}  // namespace
