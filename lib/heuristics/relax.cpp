// The relaxation heuristic (see relax.h). One call:
//   1. candidates: non-empty inequality rows over continuous columns alone; at least 5
//      and fewer than the row share of the restart count;
//   2. a fresh copy of the searched model with a zero objective, a violation column of
//      cost 1 in each '<' candidate;
//   3. a nested sub-MIP that stops at a bound above FeasibilityTol;
//   4. a violation-free point checked in the searched model and submitted.
#include "heuristics/relax.h"

#include <algorithm>
#include <cmath>

#include "barrier/subsolve.h"
#include "heuristics/submip.h"
#include "mip/heursource.h"
#include "mip/heursubmit.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "model/poll_model.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowRelaxHeur = param_row("QUOR_PAR_RELAXHEUR");
constexpr int kRowLazy = param_row("LazyConstraints");
constexpr int kRowFeasHelper = param_row("QUOR_PAR_FEASHELPER");
constexpr int kRowHeuristics = param_row("Heuristics");
constexpr int kRowSubMipNodes = param_row("SubMIPNodes");
constexpr int kRowCuts = param_row("Cuts");
constexpr int kRowDegenMoves = param_row("DegenMoves");
constexpr int kRowBestBdStop = param_row("BestBdStop");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");

// Indexed by restart count: the more restarts, the larger the share of rows that may be
// candidates.
constexpr double kRowShare[10] = {0.01, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.5};
// Relative slack on the tolerance tests, so a value sitting at the tolerance is not rejected for
// rounding.
constexpr double kTolSlack = 1.000001;

// The switch is 1 again on every exit.
struct SwitchBack {
  SolverEnv* env;
  ~SwitchBack() { param_int<kRowRelaxHeur>(env) = 1; }
};

}  // namespace

// No restart gives 1%, four give 20%, nine or more 50%.
double relax_row_limit(int restarts) { return kRowShare[std::clamp(restarts, 0, 9)]; }

// Gate and budget for the heuristic. It needs an optimal relaxation, at least one continuous
// column (else no row could qualify) and a solve that is not itself a sub-MIP, and it stays out
// once the solution pool holds a vector.
int relax_root_call(MipNode* node, WorkTimer* work) {
  MipState* s = node->owner;
  MipState* root = s->root ? s->root : s;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  if (param_int<kRowRelaxHeur>(env) != 1 || param_int<kRowLazy>(env) != 0 || tree_pool_has_vector(s) ||
      param_int<kRowFeasHelper>(env) == -2 || misc_model_is_qcp(model))
    return 0;
  if (!node->result || node->result->lp_status != kNodeLpOptimal || d->NumIntVars >= d->NumVars ||
      env->SubMipLevel != 0)
    return 0;
  double T = 0;
  const double* base = work ? &work->work : nullptr;
  for (int k = 0; k < kMipSearchMeters; ++k) T += meter_current_work(&root->meters[k], base);
  // The budget scales with the work metered so far: Heuristics = 0.05 and T = 100 allow 25 * 0.05
  // * 100 = 125.
  return relax_heuristic(node, work, 25 * param_dbl<kRowHeuristics>(env) * T);
}

int relax_heuristic(MipNode* node, WorkTimer* work, double budget, RelaxTrace* trace) {
  // A candidate count of -1 in the trace means the run ended before counting.
  if (trace) *trace = {-1, 0};
  MipState* s = node->owner;
  MipState* root = s->root ? s->root : s;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  // While this is 0, relax_root_call on the same environment returns at once.
  param_int<kRowRelaxHeur>(env) = 0;
  SwitchBack back{env};
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  bool any_less = false;
  for (int i = 0; i < m && !any_less; ++i) any_less = d->Sense[i] == '<';
  // Only '<' rows receive a violation column, so without one there would be nothing to minimise.
  if (!any_less) return 0;
  // Candidates: every entry of the row on a continuous column.
  EnvBuffer<int> rows_len, cand;
  EnvBuffer<char> all_cont;
  if (!rows_len.alloc_zeroed(env, m + 1u) || !all_cont.alloc_zeroed(env, m + 1u) || !cand.alloc_zeroed(env, m + 1u))
    return 10001;
  // Rows start as all-continuous and lose the mark at their first entry on a column of another
  // type. Empty rows keep it, which is why the selection also tests the length.
  for (int i = 0; i < m; ++i) all_cont[i] = 1;
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
      const int i = d->RowIndex[q];
      ++rows_len[i];
      if (s->col_types[j] != 'C') all_cont[i] = 0;
    }
  int K = 0;
  for (int i = 0; i < m; ++i)
    if (d->Sense[i] != '=' && rows_len[i] > 0 && all_cont[i]) cand[K++] = i;
  if (trace) trace->candidates = K;
  // With 2000 rows and no restart the limit is 20, so 5 to 19 candidates pass; with 500 rows it is
  // 5 and no count passes.
  if (K < 5 || !(K < m * relax_row_limit(root->restart_count))) return 0;

  // The copy: the stored rows (each '<' or '='), a zero objective.
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  EnvBuffer<double> zero;
  EnvBuffer<char> sense, types;
  EnvBuffer<int> len;
  if (!zero.alloc_zeroed(env, n + 1u) || !sense.alloc_zeroed(env, m + 1u) || !types.alloc_zeroed(env, n + 1u) ||
      !len.alloc_zeroed(env, n + 1u))
    return 10001;
  for (int i = 0; i < m; ++i) sense[i] = d->Sense[i] == '=' ? '=' : '<';
  for (int j = 0; j < n; ++j) types[j] = s->col_types[j], len[j] = d->ColLen[j];
  SolverModel* copy = nullptr;
  int rc = model_load_quiet(env, &copy, 1, 0, "RelaxObj", n, m, QRX_MINIMIZE, 0.0, zero.data(), sense.data(), d->Rhs,
                            d->ColStart, len.data(), d->RowIndex, d->ColValue, lb, ub, types.data(), 0, nullptr,
                            nullptr, nullptr, nullptr, nullptr, 0);
  if (rc != 0) return rc;
  SubmipModelOwner owner{copy};
  // The load call above carries no SOS data, so the sets are added separately to keep the copy as
  // restrictive as the model in that respect.
  if (d->NumSOS > 0) {
    const int members = d->SOSStart[d->NumSOS];
    if ((rc = QRXaddsos(copy, d->NumSOS, members, d->SOSType, d->SOSStart, d->SOSMember, d->SOSWeight)) != 0)
      return rc;
  }
  for (int k = 0; k < K; ++k) {
    const int i = cand[k];
    if (d->Sense[i] != '<') continue;  // a '>' row counts but is never relaxed
    double minus_one = -1.0;
    // The column enters its row with -1 and costs 1, turning a x <= b into a x - s <= b with s >=
    // 0. If a x = 7 and b = 5, s = 2 adds 2 to the objective, which is therefore the total
    // violation.
    if ((rc = QRXaddvar(copy, 1, &cand[k], &minus_one, 1.0, 0.0, 1e100, QRX_CONTINUOUS, nullptr)) != 0) return rc;
  }
  if ((rc = QRXupdatemodel(copy)) != 0) return rc;
  SolverEnv* senv = copy->Env;
  submip_setup_env(senv, env, 1, work ? &work->work : nullptr, param_int<kRowSubMipNodes>(env), budget, 1e100);
  param_int<kRowCuts>(senv) = 0;
  param_int<kRowDegenMoves>(senv) = 0;
  // A lower bound on total violation above the tolerance proves that no acceptable point exists
  // under these bounds, so searching on is pointless.
  param_dbl<kRowBestBdStop>(senv) = param_dbl<kRowFeasTol>(env);
  if (node->callback_mark && (rc = poll_forward_to_submodel(model, copy)) != 0) return rc;
  if (trace) trace->solved = 1;
  if ((rc = subsolve_ops.solve_model(copy, work)) != 0) return rc;
  int count = 0;
  if ((rc = QRXgetintattr(copy, "SolCount", &count)) != 0) return rc;
  // Ending without a solution is a normal outcome, not an error.
  if (count == 0) return 0;
  double total = 0;
  if ((rc = QRXgetdblattr(copy, "ObjVal", &total)) != 0) return rc;
  const double ftol = param_dbl<kRowFeasTol>(env);
  // Violations are non-negative, so a total within tolerance bounds each of them too.
  if (total > ftol * kTolSlack) return 0;
  EnvBuffer<double> x;
  if (!x.alloc_zeroed(env, n + 1u)) return 10001;
  // The violation columns were appended after the first n, so this range is exactly a point of the
  // searched model.
  if (n > 0 && (rc = QRXgetdblattrarray(copy, "X", 0, n, x.data())) != 0) return rc;
  // The original columns cost nothing in the copy, so its objective says nothing about the real
  // one.
  const double z = quality_objective_value(model, x.data());
  double vio = 0, ivio = 0;
  if ((rc = quality_violations(model, x.data(), 0, &vio, &ivio)) != 0) return rc;
  // The point is judged again on the unrelaxed rows and on integrality before it is submitted.
  if (ivio > param_dbl<kRowIntFeasTol>(env) * kTolSlack || vio > ftol * kTolSlack) return 0;
  return sideeffect_submit_heuristic_solution(node, nullptr, x.data(), z, kHeurRelax, nullptr, work);
}
