// The MinRel heuristic (see minrel.h). The MinRel model is the searched model's copy
// over the global bounds (columns the bounds fix substituted out), objective zero, one
// elastic column per row side; its sub-MIP minimises the total relaxation with the
// caller's node limit. The sub-MIP is ended by its own environment's terminate request
// once its bound proves infeasibility, so the shared environment is never changed.
//
// Not built yet here (each only weakens): the sub-MIP uses one thread and not the
// search's worker pool.
#include "heuristics/minrel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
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

constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowSolutionLimit = param_row("SolutionLimit");
constexpr int kRowOutputFlag = param_row("OutputFlag");
constexpr int kRowDisplayInterval = param_row("DisplayInterval");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowMIPFocus = param_row("MIPFocus");

// The terminate flag slot of the MinRel model's environment that holds its own flag.
constexpr int kOwnStopFlag = 2;
// The sub-MIP may collect solutions until it proves its optimum.
constexpr int kManySolutions = 2000000000;

}  // namespace

int minrel_build_model(MipState* s, SolverModel** out, int** colmap, double* work) {
  *out = nullptr;
  *colmap = nullptr;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  if (!glb || !gub) {
    glb = model->Data->Lb;
    gub = model->Data->Ub;
  }
  SolverModel* copy = nullptr;
  int* map = nullptr;
  if (int rc = submip_copy_model(env, model, s->col_types, nullptr, nullptr, nullptr, &copy, &map, glb, gub, work);
      rc != 0 || !copy)
    return rc;
  SubmipModelOwner owner{copy};
  SubmipMapOwner map_owner{env, map};
  const int nc = copy->Data->NumVars, m = copy->Data->NumConstrs;
  int rc = 0;
  if (nc > 0) {
    EnvBuffer<double> zero;
    if (!zero.alloc_zeroed(env, static_cast<std::size_t>(nc))) return 10001;
    if ((rc = QRXsetdblattrarray(copy, "Obj", 0, nc, zero.data())) != 0) return rc;
  }
  if ((rc = QRXsetdblattr(copy, "ObjCon", 0.0)) != 0) return rc;
  if ((rc = QRXsetintattr(copy, "ModelSense", QRX_MINIMIZE)) != 0) return rc;
  if (copy->Data->NumQNZs > 0 && (rc = QRXdelq(copy)) != 0) return rc;
  // Elastic columns: -1 in every row (its excess), +1 in every equation (its shortfall).
  int k = 0;
  for (int i = 0; i < m; ++i) k += copy->Data->Sense[i] == '=' ? 2 : 1;
  if (k > 0) {
    EnvBuffer<int> beg, ind;
    EnvBuffer<double> val, obj, lb, ub;
    EnvBuffer<char> type;
    if (!beg.alloc_zeroed(env, k) || !ind.alloc_zeroed(env, k) || !val.alloc_zeroed(env, k) ||
        !obj.alloc_zeroed(env, k) || !lb.alloc_zeroed(env, k) || !ub.alloc_zeroed(env, k) || !type.alloc_zeroed(env, k))
      return 10001;
    int e = 0;
    for (int i = 0; i < m; ++i) {
      for (int side = 0; side < (copy->Data->Sense[i] == '=' ? 2 : 1); ++side) {
        beg[e] = e;
        ind[e] = i;
        val[e] = side == 0 ? -1.0 : 1.0;
        obj[e] = 1.0;
        ub[e] = 1e100;
        type[e] = 'C';
        ++e;
      }
    }
    if ((rc = QRXaddvars(copy, k, k, beg.data(), ind.data(), val.data(), obj.data(), lb.data(), ub.data(),
                         type.data(), nullptr)) != 0)
      return rc;
  }
  if ((rc = QRXupdatemodel(copy)) != 0) return rc;
  // The copy's environment follows the searched model's terminate requests through its
  // first two flags; its own flag, in the third, stops the sub-MIP alone.
  SolverEnv* senv = copy->Env;
  std::atomic_ref<std::int32_t>(senv->TerminateOwn).store(0, std::memory_order_relaxed);
  senv->TerminateFlags[kOwnStopFlag] = &senv->TerminateOwn;
  *out = copy;
  *colmap = map;
  owner.model = nullptr;
  map_owner.map = nullptr;
  return 0;
}

int minrel_progress_callback(SolverModel* model, void* cbdata, int where, void* usrdata) {
  auto* p = static_cast<MinRelProgress*>(usrdata);
  const double now = submip_elapsed(p->timer);
  if (where == kCbMip) {
    const double sense = model->Data->ObjSense < 0 ? -1.0 : 1.0;
    double v = 0;
    if (int rc = QRXcbget(cbdata, where, QRX_CB_MIP_NODCNT, &v); rc != 0) return rc;
    p->nodes = v;
    if (int rc = QRXcbget(cbdata, where, QRX_CB_MIP_OBJBST, &v); rc != 0) return rc;
    p->best = sense * v;
    if (int rc = QRXcbget(cbdata, where, QRX_CB_MIP_OBJBND, &v); rc != 0) return rc;
    p->bound = sense * v;
  }
  poll_callback(p->env, nullptr);
  const double I = param_int<kRowDisplayInterval>(p->env);
  if (static_cast<long long>(std::floor(now / I)) > static_cast<long long>(std::floor(p->last / I))) {
    log_printf(p->env, "MinRel: %.0f nodes explored, relaxation %.2e, total elapsed time %.0fs\n", p->nodes, p->best,
               now);
    p->last = now;
  }
  if (p->bound > kMinRelInfeasible) std::atomic_ref<std::int32_t>(model->Env->TerminateOwn).store(1, std::memory_order_relaxed);
  return 0;
}

int minrel_heuristic(MipNode* node, WorkerContext* worker, int nodes, int* infeasible, double* best, WorkTimer* work,
                     double budget, int focus) {
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  *infeasible = 0;
  if (nodes <= 0) return 0;
  MipState* s = node->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars;
  double* w = work ? &work->work : nullptr;

  SolverModel* copy = nullptr;
  int* map = nullptr;
  if (int rc = minrel_build_model(s, &copy, &map, w); rc != 0) return rc;
  if (!copy) {
    log_printf(env, "No solution found by MinRel heuristic\n");
    return 0;
  }
  SubmipModelOwner owner{copy};
  SubmipMapOwner map_owner{env, map};
  SolverEnv* senv = copy->Env;
  submip_setup_env(senv, env, 1, w, nodes, budget, 1e100);
  param_dbl<kRowCutoff>(senv) = 1e100;
  param_int<kRowSolutionLimit>(senv) = kManySolutions;
  if (focus >= 0) param_int<kRowMIPFocus>(senv) = focus;
  senv->OuterLimitLink = env->OuterLimitLink;

  MinRelProgress prog{work, submip_elapsed(work), env, 0.0, 1e100, -1e100};
  int rc = 0;
  if (querycb_user_callback(env) || param_int<kRowOutputFlag>(env) > 0) {
    if ((rc = querycb_set_callback(senv, copy, minrel_progress_callback, nullptr, &prog, 1)) != 0) return rc;
  }
  log_printf(env, "Exploring %d nodes in MinRel heuristic\n", nodes);
  if ((rc = subsolve_ops.solve_model(copy, work)) != 0) return rc;
  int status = 0, count = 0;
  double objval = 1e100, bound = prog.bound, count_nodes = 0;
  if ((rc = QRXgetintattr(copy, "Status", &status)) != 0) return rc;
  if ((rc = QRXgetintattr(copy, "SolCount", &count)) != 0) return rc;
  if (count > 0 && (rc = QRXgetdblattr(copy, "ObjVal", &objval)) != 0) return rc;
  // An infeasible MinRel model (the elastic columns cannot help with SOS or quadratic
  // constraints) has no bound to read: the model is infeasible too.
  if (status == QRX_INFEASIBLE) {
    bound = 1e100;
  } else {
    double b = -1e100;
    if ((rc = QRXgetdblattr(copy, "ObjBound", &b)) != 0) return rc;
    bound = std::max(bound, b);
  }
  if ((rc = QRXgetdblattr(copy, "NodeCount", &count_nodes)) != 0) return rc;

  if (status == QRX_OPTIMAL && objval < kMinRelFeasible) {
    const int nc = copy->Data->NumVars;
    EnvBuffer<double> cx, x;
    if (!cx.alloc_zeroed(env, static_cast<std::size_t>(nc) + 1) || !x.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
      return 10001;
    if (nc > 0 && (rc = QRXgetdblattrarray(copy, "X", 0, nc, cx.data())) != 0) return rc;
    const double* glb = tree_local_lower_bounds(s);
    if (!glb) glb = model->Data->Lb;
    for (int j = 0; j < n; ++j) x[j] = map[j] >= 0 ? cx[map[j]] : glb[j];
    const double z = quality_objective_value(model, x.data());
    double vio = 0, ivio = 0;
    if ((rc = quality_violations(model, x.data(), 0, &vio, &ivio)) != 0) return rc;
    if (vio > param_dbl<kRowFeasTol>(env) || ivio > param_dbl<kRowIntFeasTol>(env)) {
      log_printf(env, "Solution found by MinRel heuristic did not satisfy tolerances\n");
    } else if (context_best_bound(worker, s) > z) {
      int accepted = 0;
      if ((rc = sideeffect_submit_heuristic_solution(node, worker, x.data(), z, kHeurMinRel, &accepted, work)) != 0)
        return rc;
      if (accepted) *best = z;
      if (*best < 1e100) {
        if (tree_defers_global_changes(s))
          log_printf(env, "Solution candidate found by MinRel heuristic at node %.0f\n", count_nodes);
        else
          log_printf(env, "Feasible solution found by MinRel heuristic at node %.0f\n", count_nodes);
      }
    }
    return 0;
  }
  // Bounds tightened against an incumbent would only prove that nothing better exists.
  if (bound > kMinRelInfeasible && context_best_bound(worker, s) > 5e99) {
    log_printf(env, "Model proven infeasible by MinRel heuristic\n");
    *infeasible = 1;
  } else {
    log_printf(env, "No solution found by MinRel heuristic\n");
  }
  return 0;
}
