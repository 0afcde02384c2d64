// The hint completion (see hintheur.h).
#include "heuristics/hintheur.h"

#include <algorithm>
#include <cmath>

#include "heuristics/divenode.h"
#include "heuristics/round.h"
#include "heuristics/submip.h"
#include "presolve/propset.h"
#include "mip/relsolve.h"
#include "mip/heursource.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/sort.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowIgnoreHints = param_row("QUOR_PAR_IGNOREHINTS");
constexpr int kRowUnitCommitment = param_row("QUOR_PAR_UNITCOMMITMENT");
// The tests against this value are strict, so a column without a hint must carry 1e101 or more.
constexpr double kNoHint = 1e101;
constexpr double kFreeRange = 1e-6;
constexpr double kWidePriority = 1e6;
constexpr double kWideDomain = 1e6;
constexpr double kWorkPerSize = 1e4;
// The dive fixes its order in this many stages, the last up to kLastStageShare of the
// free columns (or all but ten per row).
constexpr int kDiveStages = 5;
constexpr double kLastStageShare = 0.95;
constexpr int kLastStageRowShare = 10;
// A large dive (more free columns than this) leaves the stages once fewer than
// kFewUnfixed columns are free: the sub-MIP finishes faster than more relaxations.
constexpr int kLargeDive = 100;
constexpr int kFewUnfixed = 50;
constexpr double kFixedRange = 1e-10;

// hintheur_order reads hint_val and hint_pri without a null test, so its callers need this check
// first.
bool has_hints(const MipState* s) {
  const SolverEnv* env = s->model->Env;
  return s->hint_val && s->hint_pri && param_int<kRowIgnoreHints>(env) == 0;
}

}  // namespace

// Scores the columns that still have room between their bounds, sorts the scores and writes
// columns and target values to order and values, which need room for n entries. Without a
// relaxation solution the lower bounds stand in for x.
int hintheur_order(const MipNode* node, std::uint64_t* gen, const double* lb, const double* ub, int* count,
                   int* order, double* values, double* work) {
  const MipState* s = node->owner;
  const int n = s->model->Data->NumVars;
  const NodeLpResult* r = node->result;
  const double* x = r && r->solution ? r->solution : nullptr;
  const double* rc = x ? r->solution + n + r->rows : nullptr;
  *count = 0;
  if (work) *work += 3.0 * n;
  int pmin = 2000000000;
  for (int j = 0; j < n; ++j)
    if (s->hint_val[j] < kNoHint) pmin = std::min(pmin, s->hint_pri[j]);
  // One block of keys and one of positions and columns (2n).
  SolverEnv* env = s->model->Env;
  EnvBuffer<double> key;
  EnvBuffer<int> scratch;
  if (!key.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !scratch.alloc_zeroed(env, 2 * static_cast<std::size_t>(n) + 1))
    return 10001;
  if (work) *work += 4.0 * n;
  for (int j = 0; j < n; ++j) {
    if (!(ub[j] > lb[j] + kFreeRange)) continue;
    const double xj = x ? x[j] : lb[j];
    const bool moved = rc && std::fabs(rc[j]) > 1e-6;
    double k;
    if (s->hint_val[j] < kNoHint) {
      // A smaller key comes earlier. With pmin 0, priority 2 starts at -3e6 and priority 0 at
      // -1e6; the distance from the hint adds at most 100 while x and the hint lie within the
      // bounds, so it ranks columns inside one priority. The subtraction runs in double because
      // the int difference could overflow.
      k = -kWidePriority * (static_cast<double>(s->hint_pri[j]) - pmin + 1);
      const double width = ub[j] - lb[j];
      k += width < kWideDomain ? 100.0 * std::fabs(xj - s->hint_val[j]) / width : 100.0;
    } else if (s->col_types[j] != 'C') {
      const double f = xj - std::floor(xj);
      // Starting at +1e6 puts the unhinted integer columns behind the hinted ones. For x = 2.9 the
      // nearer integer is 0.1 away and adds 10; x = 2.5 adds 50 and comes later.
      k = kWidePriority + 100.0 * std::min(f, 1.0 - f);
    } else {
      continue;
    }
    // One unit weighs as much as a hundredth of a hinted column's width, so a nonzero reduced cost
    // decides between near ties. The random term added next is far smaller and separates equal
    // keys.
    if (moved) k -= 1.0;
    k += 1e-4 * misc_rand_double(gen);
    order[*count] = j;
    key[static_cast<std::size_t>(*count)] = k;
    ++*count;
  }
  // key is indexed by position: sort positions, then map back to columns.
  int* pos = scratch.data();
  int* cols = pos + n;
  for (int p = 0; p < *count; ++p) pos[p] = p;
  sort_index_by_dbl_asc(*count, key.data(), pos);
  // The loop below overwrites order while it still looks up columns through pos, so it reads from
  // this copy.
  std::copy(order, order + *count, cols);
  for (int p = 0; p < *count; ++p) {
    const int j = cols[pos[p]];
    order[p] = j;
    double v = s->hint_val[j] < kNoHint ? s->hint_val[j] : std::floor((x ? x[j] : lb[j]) + 0.5);
    // The hint of an integer column need not be integral: 2.6 becomes 3, and with an upper bound
    // of 2 the clamp below then gives 2.
    if (s->hint_val[j] < kNoHint && s->col_types[j] != 'C') v = std::floor(v + 0.5);
    values[p] = std::min(std::max(v, lb[j]), ub[j]);
  }
  if (work) *work += 16.0 * *count;
  return 0;
}

int hintheur_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* gen, int final_root, double* best,
                       WorkTimer* work) {
  if (best) *best = 1e100;
  MipState* s = node->owner;
  if (!has_hints(s) || param_int<kRowUnitCommitment>(s->model->Env) != 0) return 0;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars;
  EnvBuffer<int> order;
  EnvBuffer<double> values;
  if (!order.alloc_zeroed(s->model->Env, static_cast<std::size_t>(n) + 1) ||
      !values.alloc_zeroed(s->model->Env, static_cast<std::size_t>(n) + 1))
    return 10001;
  int k = 0;
  if (int rc = hintheur_order(node, gen, node_lower_bounds(node), node_upper_bounds(node), &k, order.data(),
                              values.data(), work ? &work->work : nullptr);
      rc != 0)
    return rc;
  if (k == 0) return 0;
  // The budget is counted on the caller's work counter: what it holds plus a share per row and column.
  const double W = (work ? work->work : 0.0) + kWorkPerSize * (d->NumConstrs + n);
  return round_fix_and_complete(kHeurHint, node, worker, k, order.data(), nullptr, values.data(), 0,
                                final_root ? 0.8 : 0.9, W, 0, final_root ? 0 : 1, best, nullptr, nullptr, work);
}

// Each stage reorders the free columns at the latest relaxation, fixes them up to a target count,
// tightens and re-solves. An infeasible stage or a stop of the search is no error: the dive leaves
// with rc 0 and the best value found so far.
int hintheur_dive(MipNode* node, WorkerContext* worker, std::uint64_t* gen, double* best, WorkTimer* work) {
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  MipState* s = node->owner;
  if (!has_hints(s)) return 0;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  if (n == 0) return 0;
  double* w = work ? &work->work : nullptr;
  const double budget = (w ? *w : 0.0) + kWorkPerSize * (static_cast<double>(m) + n);
  EnvBuffer<int> order;
  EnvBuffer<double> values;
  if (!order.alloc_zeroed(s->model->Env, static_cast<std::size_t>(n) + 1) ||
      !values.alloc_zeroed(s->model->Env, static_cast<std::size_t>(n) + 1))
    return 10001;
  DiveNode dn;
  int rc = divenode_open(node, worker, budget, work, &dn);
  // Declared ahead of the first goto, since C++ does not allow a jump past an initialised variable
  // into its scope.
  int status = 0, fixed0 = 0, free0 = 0;
  if (rc != 0 || dn.e->infeasible) goto end;
  if ((rc = relsolve_solve_relaxation(dn.dive, dn.rel, work)) != 0) goto end;
  if ((status = divenode_status(&dn)) != kDiveFractional) goto end;
  fixed0 = dn.e->fixed_count;
  free0 = n - fixed0;
  for (int stage = 0; stage < kDiveStages; ++stage) {
    if (tree_check_termination(s, work) != kMipInProgress) goto end;
    // The target counts fixed columns over the whole model. With n = 1000 and 100 fixed at the
    // start the stages aim at 280, 460, 640 and 820; the last takes the larger of 955 and 1000 -
    // 10 m, so 970 for three rows.
    int target = fixed0 + free0 * (stage + 1) / kDiveStages;
    if (stage == kDiveStages - 1)
      target = static_cast<int>(std::max(fixed0 + free0 * kLastStageShare, static_cast<double>(n) - kLastStageRowShare * m));
    int k = 0;
    if ((rc = hintheur_order(dn.dive, gen, dn.e->lb, dn.e->ub, &k, order.data(), values.data(), w)) != 0) goto end;
    bool infeasible = false;
    for (int p = 0; p < k && dn.e->fixed_count < target; ++p) {
      const int j = order[static_cast<std::size_t>(p)];
      // Hinted continuous columns are in the order but are not fixed by the dive. The bounds are
      // read again, and the value clamped again below, in case fixing an earlier column has also
      // narrowed this one.
      if (s->col_types[j] == 'C' || dn.e->ub[j] - dn.e->lb[j] <= kFixedRange) continue;
      const double v = std::min(std::max(values[static_cast<std::size_t>(p)], dn.e->lb[j]), dn.e->ub[j]);
      if (round_narrow_to_value(dn.e, j, w, v)) {
        infeasible = true;
        break;
      }
    }
    if (infeasible || dn.e->infeasible) goto end;
    propset_dual_tighten(dn.e, -1, w);
    if (dn.e->infeasible) goto end;
    if ((rc = divenode_resolve(&dn, work)) != 0) goto end;
    status = divenode_status(&dn);
    if (status == kDiveIntegral) {
      rc = divenode_submit_point(&dn, worker, kHeurHint, best, work);
      goto end;
    }
    if (status != kDiveFractional) goto end;
    if (free0 > kLargeDive && n - dn.e->fixed_count < kFewUnfixed) break;
    double b = 1e100;
    if ((rc = round_lp_solution(dn.dive, worker, &b, 1, work)) != 0) goto end;
    *best = std::min(*best, b);
    if ((rc = round_and_repair(dn.dive, worker, 1, &b, work, 1e100)) != 0) goto end;
    *best = std::min(*best, b);
    if (tree_check_termination(s, work) != kMipInProgress) goto end;
  }
  // What the stages left free goes to a sub-MIP.
  if (dn.e->fixed_count > fixed0 && !dn.e->infeasible) {
    propset_dual_tighten(dn.e, -1, w);
    if (!dn.e->infeasible) {
      double b = 1e100;
      // budget is a mark on the work counter set when the dive began, so the sub-MIP gets what the
      // stages have left over.
      rc = submip_solve(kHeurHint, node, worker, dn.e->lb, dn.e->ub, -1, 1, &b, budget, nullptr, nullptr, nullptr,
                        work);
      *best = std::min(*best, b);
    }
  }
end:
  // This runs on each path after divenode_open, a failed open included, so divenode_close must
  // cope with a dn that was not fully opened.
  divenode_close(&dn);
  return rc;
}
