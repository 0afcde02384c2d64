// The zero-objective heuristic (see zeroobj.h). The sub-model is the searched model's
// copy over the node's bounds (columns the bounds fix substituted out), with its
// objective replaced; the reduced-cost variant turns every inequality row into an
// equation with a priced slack column. The sub-model is presolved first, so that a
// budgeted run can give up when presolve leaves it nearly as large as the model; the
// solve then runs on the whole sub-model again.
//
// Not built yet here (each only weakens): the sub-MIP uses one thread and not the
// search's worker pool, and the presolve result is not reused by the solve.
#include "heuristics/zeroobj.h"

#include <algorithm>
#include <cmath>

#include "mip/heursource.h"
#include "mip/heursubmit.h"
#include "heuristics/submip.h"
#include "mip/context.h"
#include "mip/node.h"
#include "model/mipquality.h"
#include "mip/tree.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/poll_model.h"
#include "presolve/mipprep.h"
#include "presolve/preplog.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/poll.h"
#include "runtime/timer.h"
#include "barrier/subsolve.h"
#include "runtime/querycb.h"
#include "runtime/querycb_user.h"

namespace {

constexpr int kRowZeroObjNodes = param_row("ZeroObjNodes");
constexpr int kRowSubMipNodes = param_row("SubMIPNodes");
constexpr int kRowSolutionLimit = param_row("SolutionLimit");
constexpr int kRowMIPFocus = param_row("MIPFocus");
constexpr int kRowHeuristics = param_row("Heuristics");
constexpr int kRowMethod = param_row("Method");
constexpr int kRowNodeMethod = param_row("NodeMethod");
constexpr int kRowCutPasses = param_row("CutPasses");
constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowVarBranch = param_row("VarBranch");
constexpr int kRowPreProbe = param_row("QUOR_PAR_PREPROBE");
constexpr int kRowDegenMoves = param_row("DegenMoves");
constexpr int kRowOutputFlag = param_row("OutputFlag");
constexpr int kRowDisplayInterval = param_row("DisplayInterval");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");

// Budgeted runs with fewer Heuristics than this test the presolved size.
constexpr double kSizeTestHeuristics = 0.1;
// The presolved sub-model must be below these shares of the model (after a restart,
// before one) in rows or nonzeros.
constexpr double kShrinkAfterRestart = 0.75;
constexpr double kShrink = 0.5;
// Weight of a quadratic or bilinear constraint and of its nonzeros in the size test.
constexpr double kNonlinearWeight = 10;
// Budget factor of runs that look for any solution (SolutionLimit 1, MIPFocus 1, a
// quadratic objective), and node factor after a restart.
constexpr double kFeasibilityBudget = 4;
constexpr double kRestartNodes = 10;
// Tolerance slack of the solution tests.
constexpr double kTolSlack = 1.000001;
// Values the sub-model's environment gets.
constexpr int kCutPasses = 2;
constexpr int kPreProbe = 1;


// Rows and nonzeros of a model, each quadratic or bilinear constraint weighted.
void model_size(const ModelData* d, double* rows, double* nnz) {
  *rows = d->NumConstrs + kNonlinearWeight * (d->NumQConstrs + d->NumBilinear);
  *nnz = static_cast<double>(d->NumNZs) + kNonlinearWeight * d->NumQCNZs;
  for (int k = 0; k < d->NumBilinear; ++k) *nnz += kNonlinearWeight * (1.0 + (d->BLStart[k + 1] - d->BLStart[k]));
}

// The objective of variant 1: reduced costs on the copied columns, and each copied
// inequality row an equation with a slack column priced by its row's dual. The copy
// keeps the rows that still have a free entry, in order.
int price_by_reduced_costs(SolverModel* model, SolverModel* copy, const int* map, const double* dj, const double* pi) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs, nc = copy->Data->NumVars, mc = copy->Data->NumConstrs;
  EnvBuffer<double> obj;
  EnvBuffer<int> kept;
  if (!obj.alloc_zeroed(env, static_cast<std::size_t>(nc) + 1) || !kept.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
    return 10001;
  for (int j = 0; j < n; ++j) {
    if (map[j] < 0) continue;
    obj[map[j]] = dj[j];
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) kept[d->RowIndex[k]] = 1;
  }
  int rc = 0;
  if (nc > 0 && (rc = QRXsetdblattrarray(copy, "Obj", 0, nc, obj.data())) != 0) return rc;
  int count = 0;
  for (int i = 0; i < m; ++i) count += kept[i];
  // Rows the copy left out some other way: no slack prices, the reduced costs alone.
  if (count != mc) return 0;
  EnvBuffer<char> eq;
  if (!eq.alloc_zeroed(env, static_cast<std::size_t>(mc) + 1)) return 10001;
  for (int i = 0, r = 0; i < m; ++i) {
    if (!kept[i]) continue;
    if (copy->Data->Sense[r] != '=') {
      // A slack at its lower bound has a reduced cost of the dual's size.
      const double price = std::fabs(pi[i]);
      int row = r;
      double one = 1.0;
      if ((rc = QRXaddvar(copy, 1, &row, &one, price, 0.0, 1e100, 'C', nullptr)) != 0) return rc;
    }
    eq[r++] = '=';
  }
  if (mc > 0 && (rc = QRXsetcharattrarray(copy, "Sense", 0, mc, eq.data())) != 0) return rc;
  return 0;
}

}  // namespace

int zeroobj_progress_callback(SolverModel*, void* cbdata, int where, void* usrdata) {
  auto* p = static_cast<ZeroObjProgress*>(usrdata);
  const double now = submip_elapsed(p->timer);
  if (where == kCbMip) {
    double v = 0;
    if (int rc = QRXcbget(cbdata, where, QRX_CB_MIP_NODCNT, &v); rc != 0) return rc;
    p->nodes = v;
  }
  poll_callback(p->env, nullptr);
  const double I = param_int<kRowDisplayInterval>(p->env);
  if (static_cast<long long>(std::floor(now / I)) > static_cast<long long>(std::floor(p->last / I))) {
    if (p->variant == 1)
      log_printf(p->env, "ZeroQObj: %.0f nodes explored, total elapsed time %.0fs\n", p->nodes, now);
    else
      log_printf(p->env, "ZeroObj: %.0f nodes explored, total elapsed time %.0fs\n", p->nodes, now);
    p->last = now;
  }
  return 0;
}

int zeroobj_heuristic(MipNode* node, WorkerContext* worker, int* infeasible, double* best, int variant,
                      WorkTimer* work, double budget, ZeroObjEnd* end) {
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  *infeasible = 0;
  ZeroObjEnd end_local{};
  if (!end) end = &end_local;
  *end = ZeroObjEnd::NotRun;
  MipState* s = node->owner;
  MipState* root = s->root ? s->root : s;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  double* w = work ? &work->work : nullptr;
  const int Z = param_int<kRowZeroObjNodes>(env);
  if (Z == 0) return 0;
  const NodeLpResult* res = node->result;
  if (variant == 1 && (!res || !res->solution || res->lp_status != kNodeLpOptimal)) return 0;
  const double* nlb = node_lower_bounds(node);
  const double* nub = node_upper_bounds(node);
  // The node's domain is the model's only at the root, and only without an incumbent
  // do no bounds rest on the objective: only then is an empty sub-model a proof.
  const bool proves = node == s->root_node && context_best_bound(worker, s) > 5e99;

  SolverModel* copy = nullptr;
  int* map = nullptr;
  if (int rc = submip_copy_model(env, model, s->col_types, nullptr, nullptr, nullptr, &copy, &map, nlb, nub, w); rc != 0)
    return rc;
  const bool explicit_mode = env->SubMipLevel == 0 && root->explored == 0 && Z >= 1;
  if (!copy) {
    *end = ZeroObjEnd::NoSolution;
    if (proves) {
      *infeasible = 1;
      log_printf(env, "Model proven infeasible by zero objective heuristic\n");
    }
    return 0;
  }
  SubmipModelOwner owner{copy};
  SubmipMapOwner map_owner{env, map};
  int rc = 0;
  const int nc = copy->Data->NumVars;
  if ((rc = QRXsetintattr(copy, "ModelSense", QRX_MINIMIZE)) != 0) return rc;
  if ((rc = QRXsetdblattr(copy, "ObjCon", 0.0)) != 0) return rc;
  if (copy->Data->NumQNZs > 0 && (rc = QRXdelq(copy)) != 0) return rc;
  if (variant == 1) {
    const double* dj = res->solution + n + res->rows;
    const double* pi = dj + n;
    if ((rc = price_by_reduced_costs(model, copy, map, dj, pi)) != 0) return rc;
  } else if (nc > 0) {
    EnvBuffer<double> zero;
    if (!zero.alloc_zeroed(env, static_cast<std::size_t>(nc))) return 10001;
    if ((rc = QRXsetdblattrarray(copy, "Obj", 0, nc, zero.data())) != 0) return rc;
  }
  if ((rc = QRXupdatemodel(copy)) != 0) return rc;

  SolverEnv* senv = copy->Env;
  bool size_test = false;
  if (explicit_mode) {
    budget = 1e100;
    submip_setup_env(senv, env, 1, w, Z, budget, 1e100);
  } else {
    if (param_int<kRowSolutionLimit>(env) == 1 || param_int<kRowMIPFocus>(env) == 1 || d->NumQNZs > 0)
      budget *= kFeasibilityBudget;
    else
      size_test = param_dbl<kRowHeuristics>(env) < kSizeTestHeuristics;
    double nodes = param_int<kRowSubMipNodes>(env);
    if (root->restart_count >= 1) nodes *= kRestartNodes;
    submip_setup_env(senv, env, 1, w, nodes, budget, 1e100);
  }
  if (variant == 1) {
    if (param_int<kRowMethod>(senv) > 1) param_int<kRowMethod>(senv) = -1;
    if (param_int<kRowNodeMethod>(senv) > 1) param_int<kRowNodeMethod>(senv) = -1;
  } else {
    param_int<kRowSolutionLimit>(senv) = 1;
  }
  param_int<kRowCutPasses>(senv) = kCutPasses;
  param_dbl<kRowCutoff>(senv) = 1e100;
  param_int<kRowVarBranch>(senv) = 0;
  param_int<kRowPreProbe>(senv) = kPreProbe;
  param_int<kRowDegenMoves>(senv) = 0;
  senv->OuterLimitLink = env->OuterLimitLink;

  // Presolve alone: a decided sub-model ends the run, and a budgeted run needs the
  // presolved size.
  int pstatus = 0;
  rc = mipprep_presolve(copy, param_int<kRowPreProbe>(senv), nullptr, work, &pstatus);
  bool too_large = false;
  if (rc == 0 && pstatus == 0 && size_test && copy->Presolved) {
    double mr = 0, mnz = 0, sr = 0, snz = 0;
    model_size(d, &mr, &mnz);
    model_size(copy->Presolved->Data, &sr, &snz);
    const double S = root->restart_count >= 1 ? kShrinkAfterRestart : kShrink;
    too_large = snz >= S * mnz && sr >= S * mr;
  }
  model_free(&copy->Presolved);
  preputil_free_presolve_state(senv, &copy->Presolve);
  if (rc != 0) return rc;
  if (pstatus != 0) {
    *end = ZeroObjEnd::Settled;
    return 0;
  }
  if (too_large) {
    *end = ZeroObjEnd::TooLarge;
    return 0;
  }

  ZeroObjProgress prog{work, env, submip_elapsed(work), 0.0, variant};
  bool callback = false;
  if (explicit_mode) {
    log_printf(env, "Exploring %d nodes in zero objective heuristic\n", Z);
    if (querycb_user_callback(env) || param_int<kRowOutputFlag>(env) > 0) {
      if ((rc = querycb_set_callback(senv, copy, zeroobj_progress_callback, nullptr, &prog, 1)) != 0) return rc;
      callback = true;
    }
  }
  if (node->callback_mark && !callback && (rc = poll_forward_to_submodel(model, copy)) != 0) return rc;
  if ((rc = subsolve_ops.solve_model(copy, work)) != 0) return rc;
  int status = 0, count = 0;
  if ((rc = QRXgetintattr(copy, "Status", &status)) != 0) return rc;
  if ((rc = QRXgetintattr(copy, "SolCount", &count)) != 0) return rc;
  if (count <= 0) {
    *end = ZeroObjEnd::NoSolution;
    if (status == QRX_INFEASIBLE && proves) {
      *infeasible = 1;
      log_printf(env, "Model proven infeasible by zero objective heuristic\n");
    } else if (explicit_mode) {
      log_printf(env, "No solution found by zero objective heuristic\n");
    }
    return 0;
  }
  *end = ZeroObjEnd::Solution;
  EnvBuffer<double> cx, x;
  if (!cx.alloc_zeroed(env, static_cast<std::size_t>(copy->Data->NumVars) + 1) ||
      !x.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  double sub_nodes = 0;
  if (nc > 0 && (rc = QRXgetdblattrarray(copy, "X", 0, nc, cx.data())) != 0) return rc;
  if ((rc = QRXgetdblattr(copy, "NodeCount", &sub_nodes)) != 0) return rc;
  for (int j = 0; j < n; ++j) x[j] = map[j] >= 0 ? cx[map[j]] : nlb[j];
  const double z = quality_objective_value(model, x.data());
  if (z >= context_best_bound(worker, s)) return 0;
  double vio = 0, ivio = 0;
  if ((rc = quality_violations(model, x.data(), 0, &vio, &ivio)) != 0) return rc;
  if (ivio > param_dbl<kRowIntFeasTol>(env) * kTolSlack) {
    if (Z != -1) log_printf(env, "Solution found by zero-objective heuristic did not satisfy tolerances\n");
    return 0;
  }
  if (vio > param_dbl<kRowFeasTol>(env) * kTolSlack) {
    // Integer columns at the solution's values, the continuous rest solved again.
    EnvBuffer<double> lb, ub;
    if (!lb.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !ub.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
      return 10001;
    for (int j = 0; j < n; ++j) {
      if (s->col_types[j] != 'C') {
        lb[j] = ub[j] = x[j];
      } else {
        lb[j] = nlb[j];
        ub[j] = nub[j];
      }
    }
    if ((rc = submip_solve(kHeurZeroObj, node, worker, lb.data(), ub.data(), 1, 1, best, budget, nullptr, nullptr,
                           nullptr, work)) != 0)
      return rc;
    if (*best >= 1e100 && Z != -1)
      log_printf(env, "Solution found by zero-objective heuristic did not satisfy tolerances\n");
    return 0;
  }
  int accepted = 0;
  if ((rc = sideeffect_submit_heuristic_solution(node, worker, x.data(), z, kHeurZeroObj, &accepted, work)) != 0)
    return rc;
  if (accepted) *best = z;
  if (explicit_mode) log_printf(env, "Feasible solution found by zero objective heuristic at node %.0f\n", sub_nodes);
  return 0;
}
