// The dual-information fixing sub-model (source 30): what complementary slackness
// suggests at the node's relaxation, made hard on a copy of the relaxation's LP model:
// a column with a reduced cost goes to the node bound nearer its value, an inequality
// with a dual becomes an equation. The copy is presolved and, when presolve made it
// small, solved as a sub-MIP. The LP model's data is read as stored: a relaxation kept
// in scaled form is left alone (no fixing is tried on it).
#include <cmath>

#include "barrier/subsolve.h"
#include "heuristics/round.h"
#include "heuristics/submip.h"
#include "mip/context.h"
#include "mip/heursource.h"
#include "mip/heursubmit.h"
#include "mip/node.h"
#include "mip/relsolve.h"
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
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowSubMipNodes = param_row("SubMIPNodes");
constexpr int kRowPreProbe = param_row("QUOR_PAR_PREPROBE");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");

// Shared cutoff for reduced costs and duals. Magnitudes up to and including this value count as
// zero and trigger no change.
constexpr double kActive = 1e-6;

}  // namespace

// All changes are made on local arrays, so the node's bounds and the relaxation stay as they were.
// A result of 0 covers both a gate that ended the call and a finished solve; best and trace tell
// these apart.
int round_fix_by_objective_submip(MipNode* node, WorkerContext* worker, Relaxation* rel, double* best,
                                  WorkTimer* work, double budget, RoundObjTrace* trace) {
  double best_local = 1e100;
  // Later writes go through best without a null test; 1e100 stands for nothing submitted.
  if (!best) best = &best_local;
  *best = 1e100;
  if (trace) *trace = {-1, 0};
  MipState* s = node->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* md = model->Data;
  // The copy is loaded with linear terms only, so quadratic models end here.
  if (misc_model_is_qp(model) || misc_model_is_qcp(model)) return 0;
  const NodeLpResult* res = node->result;
  if (!rel || !rel->model || !res || !res->solution) return 0;
  const ModelData* ld = rel->model->Data;
  if (ld->ColScale || ld->IsScaled == 1) return 0;
  const int n = ld->NumVars, m = ld->NumConstrs;
  // Columns are matched by index alone, from the node bounds to the final point, so both models
  // need the same count.
  if (n != md->NumVars) return 0;
  const double* x = res->solution;
  // The array holds n column values, res->rows row entries, n reduced costs, then the duals. With
  // n = 3 and 2 rows, dj starts at 5 and pi at 8.
  const double* dj = res->solution + n + res->rows;
  const double* pi = dj + n;
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  EnvBuffer<double> nlb, nub;
  EnvBuffer<char> sense, types;
  EnvBuffer<int> len;
  if (!nlb.alloc_zeroed(env, n + 1u) || !nub.alloc_zeroed(env, n + 1u) || !sense.alloc_zeroed(env, m + 1u) ||
      !types.alloc_zeroed(env, n + 1u) || !len.alloc_zeroed(env, n + 1u))
    return 10001;
  for (int j = 0; j < n; ++j) nlb[j] = lb[j], nub[j] = ub[j], types[j] = s->col_types[j], len[j] = ld->ColLen[j];
  for (int i = 0; i < m; ++i) sense[i] = ld->Sense[i] == '=' ? '=' : '<';
  // The fixings, made on the arrays the copy is loaded from.
  int changed = 0;
  for (int j = 0; j < n; ++j) {
    // Columns already fixed within 1e-10 are skipped, so changed counts real fixings only.
    if (!(ub[j] - lb[j] > 1e-10) || !(std::fabs(dj[j]) > kActive)) continue;
    // Distance decides, not the sign of the reduced cost. With bounds 0 and 10, x = 3 fixes at 0,
    // while the tie x = 5 goes to 10.
    if (x[j] - lb[j] < ub[j] - x[j]) nub[j] = lb[j];
    else nlb[j] = ub[j];
    ++changed;
  }
  // The result may cover a different number of rows than the LP model; rows beyond the shared
  // range keep their sense.
  const int rows = std::min(m, res->rows);
  for (int i = 0; i < rows; ++i)
    if (sense[i] != '=' && std::fabs(pi[i]) > kActive) sense[i] = '=', ++changed;
  if (trace) trace->changed = changed;
  if (changed == 0) return 0;
  SolverModel* copy = nullptr;
  int rc = model_load_quiet(env, &copy, 1, 0, "objfix", n, m, QRX_MINIMIZE, ld->ObjCon, ld->Obj, sense.data(),
                            ld->Rhs, ld->ColStart, len.data(), ld->RowIndex, ld->ColValue, nlb.data(), nub.data(),
                            types.data(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  if (rc != 0) return rc;
  SubmipModelOwner owner{copy};
  // SOS constraints come from the original model; the last start entry is the total member count.
  if (md->NumSOS > 0 &&
      (rc = QRXaddsos(copy, md->NumSOS, md->SOSStart[md->NumSOS], md->SOSType, md->SOSStart, md->SOSMember,
                      md->SOSWeight)) != 0)
    return rc;
  if ((rc = QRXupdatemodel(copy)) != 0) return rc;
  SolverEnv* senv = copy->Env;
  submip_setup_env(senv, env, 1, work ? &work->work : nullptr, param_int<kRowSubMipNodes>(env), budget, 1e100);
  if (node->callback_mark && (rc = poll_forward_to_submodel(model, copy)) != 0) return rc;
  int pstatus = 0;
  if ((rc = mipprep_presolve(copy, param_int<kRowPreProbe>(senv), nullptr, work, &pstatus)) != 0) return rc;
  // This presolve only measures size, and its outcome is freed before the solve. With 4000
  // nonzeros in the original, fewer than 1000 must remain; no presolved model also passes.
  const bool small = !copy->Presolved || static_cast<double>(copy->Presolved->Data->NumNZs) <
                                             static_cast<double>(md->NumNZs) / 4;
  model_free(&copy->Presolved);
  preputil_free_presolve_state(senv, &copy->Presolve);
  if (pstatus != 0 || !small) return 0;
  if (trace) trace->solved = 1;
  if ((rc = subsolve_ops.solve_model(copy, work)) != 0) return rc;
  int count = 0;
  if ((rc = QRXgetintattr(copy, "SolCount", &count)) != 0) return rc;
  if (count <= 0) return 0;
  EnvBuffer<double> y;
  if (!y.alloc_zeroed(env, n + 1u)) return 10001;
  if ((rc = QRXgetdblattrarray(copy, "X", 0, n, y.data())) != 0) return rc;
  // Objective and violations are computed on the original model, because the copy was built from
  // the relaxation's rows.
  const double z = quality_objective_value(model, y.data());
  double vio = 0, ivio = 0;
  if ((rc = quality_violations(model, y.data(), 0, &vio, &ivio)) != 0) return rc;
  if (vio > param_dbl<kRowFeasTol>(env) || ivio > param_dbl<kRowIntFeasTol>(env)) return 0;
  // A point that merely equals the current bound is dropped.
  if (z >= context_best_bound(worker, s)) return 0;
  int accepted = 0;
  if ((rc = sideeffect_submit_heuristic_solution(node, worker, y.data(), z, kHeurObjFix, &accepted, work)) != 0)
    return rc;
  if (accepted) *best = z;
  return 0;
}
