// The hail-mary heuristic (see hailmary.h), in order: the gate; a copy of the searched
// model over the global bounds with a zero objective, in a quiet sub-MIP environment
// of its own, presolved (the searched model is never presolved in place); the point of
// a copy that presolve settled; the LP over the presolved rows; three starting modes,
// each a number of rounds of the penalty search and a random-objective LP; the sub-MIP
// over the integer columns fixed at the first point that satisfies every row.
#include "heuristics/hailmary.h"

#include <algorithm>
#include <cmath>

#include "mip/heursource.h"
#include "mip/heursubmit.h"
#include "heuristics/lagrange.h"
#include "heuristics/submip.h"
#include "mip/node.h"
#include "model/mipquality.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/poll_model.h"
#include "presolve/lppost.h"
#include "presolve/mipprep.h"
#include "presolve/preplog.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/poll.h"
#include "runtime/timer.h"
#include "barrier/subsolve.h"

namespace {

constexpr int kRowHeuristics = param_row("Heuristics");
constexpr int kRowSubMipNodes = param_row("SubMIPNodes");
constexpr int kRowPreProbe = param_row("QUOR_PAR_PREPROBE");
constexpr int kRowOutputFlag = param_row("OutputFlag");
constexpr int kRowIterationLimit = param_row("IterationLimit");
constexpr int kRowMethod = param_row("Method");
constexpr int kRowPresolve = param_row("Presolve");
constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowDump = param_row("QUOR_PAR_DUMP");

// Rounds per mode: at least this many, else this multiple of Heuristics.
constexpr int kMinRounds = 4;
constexpr double kRoundsPerHeuristics = 40;
// Above the default Heuristics, a mode whose search came close gets more rounds:
// counts below 4, 6 and 11 raise the rounds to 8, 5 and 3 times the start.
constexpr double kDefaultHeuristics = 0.05;
// Rounds of one penalty search, and the LP's iteration limit.
constexpr int kSearchRounds = 110;
constexpr double kLpIterations = 500;
// Starting points avoid bounds beyond this.
constexpr double kFarBound = 2e9;
// Random costs: 1 plus this share of a draw.
constexpr double kCostNoise = 0.001;
// Work of the sub-MIP per row and column, on top of the search's total.
constexpr double kWorkPerSize = 1e4;

struct ModelOwner {
  SolverModel* model = nullptr;
  ~ModelOwner() {
    if (model) {
      preputil_free_presolve_state(model->Env, &model->Presolve);
      model_free(&model);
    }
  }
};

double start_value(int mode, double l, double u) {
  switch (mode) {
    case 0: return l > 0 ? l : u < 0 ? u : 0.0;
    case 1: return l > -kFarBound ? l : u < kFarBound ? u : 0.0;
    default: return u < kFarBound ? u : l > -kFarBound ? l : 0.0;
  }
}

// The copy's vector px (presolved columns) on the searched model's columns: postsolve
// to the copy's columns, then through the copy's map (fixed columns at lb).
int to_model_space(SolverModel* copy, const int* map, const double* px, const double* lb, int n, double* x) {
  SolverEnv* env = copy->Env;
  const int nc = copy->Data->NumVars;
  EnvBuffer<double> cx;
  if (!cx.alloc_zeroed(env, static_cast<std::size_t>(nc) + 1)) return 10001;
  if (int rc = lppost_uncrush_primal(env, preplog_model_presolve(copy), px, cx.data(), nc); rc != 0) return rc;
  for (int j = 0; j < n; ++j) x[j] = map[j] >= 0 ? cx[map[j]] : lb[j];
  return 0;
}

}  // namespace

int hailmary_rounds(double heuristics) {
  return std::max(kMinRounds, static_cast<int>(kRoundsPerHeuristics * heuristics));
}

int hailmary_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* gen, double* best, WorkTimer* work,
                       HailMaryTrace* trace) {
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  HailMaryTrace trace_local{};
  if (!trace) trace = &trace_local;
  *trace = HailMaryTrace{};
  MipState* s = node->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  double* w = work ? &work->work : nullptr;
  if (d->NumSOS > 0 || misc_model_is_qcp(model)) return 0;
  const double W0 = tree_sum_work_timers(s, w);
  const double H = param_dbl<kRowHeuristics>(env);
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  if (!glb || !gub) {
    glb = d->Lb;
    gub = d->Ub;
  }

  // The feasibility presolve, on a copy with the objective switched off.
  SolverModel* copy = nullptr;
  int* map = nullptr;
  if (int rc = submip_copy_model(env, model, s->col_types, nullptr, nullptr, nullptr, &copy, &map, glb, gub, w);
      rc != 0 || !copy)
    return rc;
  ModelOwner owner{copy};
  SubmipMapOwner map_owner{env, map};
  int rc = 0;
  const int nc = copy->Data->NumVars;
  if (nc > 0) {
    EnvBuffer<double> zero;
    if (!zero.alloc_zeroed(env, static_cast<std::size_t>(nc))) return 10001;
    if ((rc = QRXsetdblattrarray(copy, "Obj", 0, nc, zero.data())) != 0) return rc;
  }
  if ((rc = QRXsetdblattr(copy, "ObjCon", 0.0)) != 0) return rc;
  if ((rc = QRXsetintattr(copy, "ModelSense", QRX_MINIMIZE)) != 0) return rc;
  if (copy->Data->NumQNZs > 0 && (rc = QRXdelq(copy)) != 0) return rc;
  if ((rc = QRXupdatemodel(copy)) != 0) return rc;
  SolverEnv* senv = copy->Env;
  submip_setup_env(senv, env, 1, w, param_int<kRowSubMipNodes>(env), 1e100, 1e100);
  senv->OuterLimitLink = env->OuterLimitLink;
  int pstatus = 0;
  if ((rc = mipprep_presolve(copy, param_int<kRowPreProbe>(senv), nullptr, work, &pstatus)) != 0) return rc;
  if (pstatus != 0) return 0;

  EnvBuffer<double> x;
  if (!x.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
  if (!copy->Presolved) {
    // Presolve settled every column: its point is a solution of the rows.
    double none = 0;
    if ((rc = to_model_space(copy, map, &none, glb, n, x.data())) != 0) return rc;
    const double z = quality_objective_value(model, x.data());
    int accepted = 0;
    if ((rc = sideeffect_submit_heuristic_solution(node, worker, x.data(), z, kHeurRelaxation, &accepted, work)) != 0)
      return rc;
    if (accepted) *best = z;
    trace->source = kHeurRelaxation;
    return 0;
  }

  // The LP over the presolved rows: continuous columns, no objective, stored row form.
  SolverModel* lp = nullptr;
  EnvBuffer<double> plb, pub, bestx;
  EnvBuffer<char> types;
  int np = 0;
  {
    const ModelData* p = copy->Presolved->Data;
    np = p->NumVars;
    const int mp = p->NumConstrs;
    EnvBuffer<double> zero, rhs;
    EnvBuffer<char> sense, ctype;
    EnvBuffer<int> len;
    if (!plb.alloc_zeroed(env, static_cast<std::size_t>(np) + 1) || !pub.alloc_zeroed(env, static_cast<std::size_t>(np) + 1) ||
        !bestx.alloc_zeroed(env, static_cast<std::size_t>(np) + 1) || !types.alloc_zeroed(env, static_cast<std::size_t>(np) + 1) ||
        !zero.alloc_zeroed(env, static_cast<std::size_t>(np) + 1) || !ctype.alloc_zeroed(env, static_cast<std::size_t>(np) + 1) ||
        !len.alloc_zeroed(env, static_cast<std::size_t>(np) + 1) || !rhs.alloc_zeroed(env, static_cast<std::size_t>(mp) + 1) ||
        !sense.alloc_zeroed(env, static_cast<std::size_t>(mp) + 1))
      return 10001;
    for (int j = 0; j < np; ++j) {
      plb[j] = p->Lb[j];
      pub[j] = p->Ub[j];
      types[j] = p->VType[j];
      ctype[j] = 'C';
      len[j] = p->ColLen[j];
    }
    for (int i = 0; i < mp; ++i) {
      sense[i] = p->Sense[i] == '=' ? '=' : '<';
      rhs[i] = p->Rhs[i];
    }
    if ((rc = model_load_quiet(env, &lp, 1, 0, "hailmary", np, mp, QRX_MINIMIZE, 0.0, zero.data(), sense.data(),
                               rhs.data(), p->ColStart, len.data(), p->RowIndex, p->ColValue, plb.data(), pub.data(),
                               ctype.data(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0)) != 0)
      return rc;
  }
  struct LpOwner {
    SolverModel* lp;
    ~LpOwner() { model_free(&lp); }
  } lp_owner{lp};
  model_free(&copy->Presolved);
  SolverEnv* le = lp->Env;
  param_int<kRowOutputFlag>(le) = 0;
  param_dbl<kRowIterationLimit>(le) = kLpIterations;
  param_int<kRowMethod>(le) = 0;
  param_int<kRowPresolve>(le) = 0;
  param_dbl<kRowCutoff>(le) = 1e100;
  param_int<kRowDump>(le) = 0;
  le->OuterLimitLink = env->OuterLimitLink;
  if (node == s->root_node && (rc = poll_forward_to_submodel(model, lp)) != 0) return rc;

  EnvBuffer<double> px, obj;
  if (!px.alloc_zeroed(env, static_cast<std::size_t>(np) + 1) || !obj.alloc_zeroed(env, static_cast<std::size_t>(np) + 1))
    return 10001;
  bool found = false;
  for (int mode = 0; mode < 3 && !found; ++mode) {
    for (int j = 0; j < np; ++j) px[j] = start_value(mode, plb[j], pub[j]);
    const int R0 = hailmary_rounds(H);
    int R = R0;
    int c = 1;
    for (int r = 0; r < R; ++r) {
      trace->rounds[mode] = r + 1;
      std::fill(obj.data(), obj.data() + np, 0.0);
      if (np > 0 && (rc = QRXsetdblattrarray(lp, "Obj", 0, np, obj.data())) != 0) return rc;
      if ((rc = QRXupdatemodel(lp)) != 0) return rc;
      if ((rc = lagrange_penalty_search(lp, gen, px.data(), types.data(), plb.data(), pub.data(), bestx.data(), &c,
                                        1e100, kSearchRounds, nullptr, w)) != 0)
        return rc;
      if (H > kDefaultHeuristics) {
        if (c < 4) R = std::max(R, 8 * R0);
        else if (c < 6) R = std::max(R, 5 * R0);
        else if (c < 11) R = std::max(R, 3 * R0);
      }
      if (misc_check_limits(env, work) != 0) return 0;
      if (c == 0) {
        found = true;
        break;
      }
      // Random costs toward the nearer bound of each integer column's best value.
      for (int j = 0; j < np; ++j) {
        if (types[j] == 'C') {
          obj[j] = 0;
          continue;
        }
        const double u = misc_rand_double(gen);
        const bool lower = bestx[j] - plb[j] < pub[j] - bestx[j];
        obj[j] = lower ? 1 + kCostNoise * u : -1 - kCostNoise * u;
      }
      if (np > 0 && (rc = QRXsetdblattrarray(lp, "Obj", 0, np, obj.data())) != 0) return rc;
      if ((rc = subsolve_ops.solve_model(lp, work)) != 0) return rc;
      ++trace->lp_solves;
      if (np > 0 && QRXgetdblattrarray(lp, "X", 0, np, px.data()) != 0) break;
      for (int j = 0; j < np; ++j) {
        if (types[j] != 'C') px[j] = std::floor(px[j] + 0.5);
        px[j] = std::min(std::max(px[j], plb[j]), pub[j]);
      }
      if (misc_check_limits(env, work) != 0) return 0;
    }
  }
  if (!found) return 0;

  // Every integer column fixed at the point, the rest free in the global bounds.
  if ((rc = to_model_space(copy, map, bestx.data(), glb, n, x.data())) != 0) return rc;
  EnvBuffer<double> lb, ub;
  if (!lb.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !ub.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  for (int j = 0; j < n; ++j) {
    lb[j] = glb[j];
    ub[j] = gub[j];
    if (s->col_types[j] != 'C') lb[j] = ub[j] = std::min(std::max(std::floor(x[j] + 0.5), glb[j]), gub[j]);
  }
  trace->source = kHeurHailMary;
  return submip_solve(kHeurHailMary, node, worker, lb.data(), ub.data(), 1, 1, best,
                      W0 + kWorkPerSize * (static_cast<double>(n) + m), nullptr, nullptr, nullptr, work);
}
