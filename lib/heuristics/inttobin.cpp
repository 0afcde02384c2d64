// The int2bin heuristic (see inttobin.h). One call:
//   1. gates: at least half the columns general integers, a relaxation point, and
//      (outside the forced run at the start of a top-level search) at least half the
//      columns qualifying;
//   2. a copy of the searched model over the global bounds, qualifying columns in [0, 1];
//   3. a sub-MIP environment (node limit, work limit, cutoff), presolve, size test;
//   4. the solve, and the solution checked in the searched model and submitted.
#include "heuristics/inttobin.h"

#include <algorithm>
#include <cmath>

#include "barrier/subsolve.h"
#include "heuristics/submip.h"
#include "mip/context.h"
#include "mip/heursource.h"
#include "mip/heursubmit.h"
#include "mip/node.h"
#include "mip/sideeffect.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "model/poll_model.h"
#include "presolve/mipprep.h"
#include "presolve/preplog.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

// Looks for a solution in which wide integer columns take only 0 or 1, by solving a restricted
// copy of the searched model. The arrays lb and ub carry the restriction into the copy, map leads
// back from its columns, and lb serves again for columns the copy does not hold. The flag forced
// selects the node limit, work limit, size test and log lines. A gate that ends the call returns 0
// with *best still 1e100, so success shows in *best and not in the return code.
constexpr int kRowInt2BinNodes = param_row("QUOR_PAR_INT2BINNODES");
constexpr int kRowSubMipNodes = param_row("SubMIPNodes");
constexpr int kRowSolutionLimit = param_row("SolutionLimit");
constexpr int kRowMIPFocus = param_row("MIPFocus");
constexpr int kRowHeuristics = param_row("Heuristics");
constexpr int kRowPreProbe = param_row("QUOR_PAR_PREPROBE");
constexpr int kRowNonConvex = param_row("NonConvex");
constexpr int kRowThreads = param_row("Threads");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");

// Relative widening of both tolerances in the final check: a tolerance of 1e-6 accepts violations
// up to 1.000001e-6, so a value on the limit is not lost to rounding.
constexpr double kTolSlack = 1.000001;

}  // namespace

int inttobin_heuristic(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work, double budget,
                       IntToBinTrace* trace) {
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  if (trace) *trace = {-1, 0};
  MipState* s = node->owner;
  MipState* root = s->root ? s->root : s;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  // Integer division makes this gate slightly looser than the later one: with n = 7, three general
  // integers pass here, while 2 * q < n asks for four qualifying columns.
  if (d->NumIntVars - d->NumBinVars < n / 2) return 0;
  const NodeLpResult* res = node->result;
  if (!res || !res->solution) return 0;
  const double* x = res->solution;
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  if (!glb || !gub) return 0;
  const int N = param_int<kRowInt2BinNodes>(env);
  const bool forced = env->SubMipLevel == 0 && root->explored == 0 && N > 0;
  EnvBuffer<double> lb, ub;
  if (!lb.alloc_zeroed(env, n + 1u) || !ub.alloc_zeroed(env, n + 1u)) return 10001;
  int q = 0;
  for (int j = 0; j < n; ++j) {
    lb[j] = glb[j], ub[j] = gub[j];
    // The width test leaves out domains such as [0, 1] or [3, 4], where the restriction would gain
    // little; a width of 2 already qualifies.
    if (s->col_types[j] == 'I' && gub[j] - glb[j] > 1.5 && x[j] >= -1e-6 && x[j] <= 1.000001) {
      // The restriction intersects with the global bounds and never widens them: [-5, 10] becomes
      // [0, 1], and [1, 8] becomes [1, 1].
      lb[j] = std::max(lb[j], 0.0);
      ub[j] = std::min(ub[j], 1.0);
      ++q;
    }
  }
  if (!forced && 2 * q < n) return 0;
  if (trace) trace->restricted = q;
  double* w = work ? &work->work : nullptr;
  SolverModel* copy = nullptr;
  int* map = nullptr;
  if (int rc = submip_copy_model(env, model, s->col_types, nullptr, nullptr, nullptr, &copy, &map, lb.data(), ub.data(),
                                 w);
      rc != 0)
    return rc;
  // A missing copy with return code 0 means the restriction is infeasible, which is an ordinary
  // outcome and no error.
  if (!copy) {
    if (forced) log_printf(env, "int2bin presolved model is infeasible\n");
    return 0;
  }
  SubmipModelOwner owner{copy};
  SubmipMapOwner map_owner{env, map};
  double nodes = 0, limit = 1e100;
  bool size_test = false;
  if (forced) {
    nodes = N;
  } else {
    nodes = param_int<kRowSubMipNodes>(env);
    if (param_int<kRowSolutionLimit>(env) == 1 || param_int<kRowMIPFocus>(env) == 1 || misc_model_is_qp(model)) {
      // These cases get four times the budget and skip the size test, so a budget of 100 gives a
      // work limit of 400.
      limit = 4 * budget;
    } else {
      limit = budget;
      size_test = param_dbl<kRowHeuristics>(env) < 0.1;
    }
  }
  const double cutoff = std::min(sideeffect_best_objective(worker, node) + 1e-6, node_bound_plus_margin(s));
  SolverEnv* senv = copy->Env;
  submip_setup_env(senv, env, 1, w, nodes, limit, cutoff);
  // Written after submip_setup_env, so this value and the thread count below stand whatever the
  // setup stored.
  param_int<kRowNonConvex>(senv) = param_int<kRowNonConvex>(env);
  if (forced) param_int<kRowThreads>(senv) = std::max(1, root->thread_count);
  int rc = 0;
  if (node->callback_mark && (rc = poll_forward_to_submodel(model, copy)) != 0) return rc;
  int pstatus = 0;
  if ((rc = mipprep_presolve(copy, param_int<kRowPreProbe>(senv), nullptr, work, &pstatus)) != 0) return rc;
  const bool infeasible = pstatus == QRX_INFEASIBLE || pstatus == QRX_INF_OR_UNBD;
  bool too_large = false;
  if (!infeasible && size_test && copy->Presolved) {
    const ModelData* p = copy->Presolved->Data;
    // Either reduction is enough. For 1400 nonzeros and 300 rows, a presolved model with 1200 and
    // 150 is too large, but 900 nonzeros or 90 rows would pass.
    too_large = !(static_cast<double>(p->NumNZs) < static_cast<double>(d->NumNZs) / 1.4 ||
                  p->NumConstrs < d->NumConstrs / 3);
  }
  // The size test reads through p into this presolved model, so it has to be finished before the
  // model is freed.
  model_free(&copy->Presolved);
  preputil_free_presolve_state(senv, &copy->Presolve);
  if (infeasible) {
    if (forced) log_printf(env, "int2bin presolved model is infeasible\n");
    return 0;
  }
  if (too_large) return 0;
  if (forced) log_printf(env, "Run int2bin heuristic\n");
  if (trace) trace->solved = 1;
  if ((rc = subsolve_ops.solve_model(copy, work)) != 0) return rc;
  int count = 0;
  if ((rc = QRXgetintattr(copy, "SolCount", &count)) != 0) return rc;
  if (count < 1) {
    if (forced) log_printf(env, "No solution found by int2bin heuristic\n");
    return 0;
  }
  const int nc = copy->Data->NumVars;
  EnvBuffer<double> cx, y;
  if (!cx.alloc_zeroed(env, nc + 1u) || !y.alloc_zeroed(env, n + 1u)) return 10001;
  double sub_nodes = 0;
  if (nc > 0 && (rc = QRXgetdblattrarray(copy, "X", 0, nc, cx.data())) != 0) return rc;
  if ((rc = QRXgetdblattr(copy, "NodeCount", &sub_nodes)) != 0) return rc;
  // With map = {0, -1, 1}, y becomes cx[0], lb[1], cx[1]. The lower bound is the restricted one,
  // not the global one.
  for (int j = 0; j < n; ++j) y[j] = map[j] >= 0 ? cx[map[j]] : lb[j];
  // Objective and violations are computed on the searched model from y, so the submission does not
  // rest on values reported by the copy.
  const double z = quality_objective_value(model, y.data());
  double vio = 0, ivio = 0;
  if ((rc = quality_violations(model, y.data(), 0, &vio, &ivio)) != 0) return rc;
  if (vio > param_dbl<kRowFeasTol>(env) * kTolSlack || ivio > param_dbl<kRowIntFeasTol>(env) * kTolSlack) return 0;
  // A tie with the current bound is dropped; only a strictly better objective is submitted.
  if (z >= context_best_bound(worker, s)) return 0;
  int accepted = 0;
  if ((rc = sideeffect_submit_heuristic_solution(node, worker, y.data(), z, kHeurIntToBin, &accepted, work)) != 0)
    return rc;
  // A submission can succeed as a call and still be refused, so *best changes only when accepted
  // is set.
  if (accepted) {
    *best = z;
    if (forced) log_printf(env, "Feasible solution found by int2bin heuristic at node %.0f\n", sub_nodes);
  }
  return 0;
}
