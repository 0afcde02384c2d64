// RINS dive (see rinsdive.h). Each iteration: agreement fixing in column order, a
// re-solve, then one fractional fixing (the column nearest an integer) and a re-solve
// with the roundings on the new point. The dive ends when an iteration fixes nothing,
// the relaxation turns integral, or the box or relaxation gives out.
#include "heuristics/rinsdive.h"

#include <algorithm>
#include <cmath>

#include "heuristics/divenode.h"
#include "mip/heursource.h"
#include "presolve/propset.h"
#include "heuristics/round.h"
#include "heuristics/submip.h"
#include "mip/node.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowForceSocp = param_row("QUOR_PAR_FORCESOCP");
// A relaxation value this close to the reference agrees with it.
constexpr double kAgree = 1e-6;
// A column whose range is at most this is fixed.
constexpr double kFixedRange = 1e-10;
// Share of fixed columns a quadratically constrained model needs for the sub-MIP.
constexpr double kQuadShare = 0.8;

bool is_fixed(const PropagationSet* e, int j) { return e->ub[j] - e->lb[j] <= kFixedRange; }

}  // namespace

int rinsdive_heuristic(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work, double limit,
                       HeurOutcome* outcome, DivePath* path) {
  DivePath path_local;
  if (!path) path = &path_local;
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  if (outcome) *outcome = HeurOutcome::DidNotRun;
  MipState* s = node->owner;
  const ModelData* md = s->model->Data;
  const int n = md->NumVars;
  // The relaxation of a quadratically constrained model is not linearised here.
  if (md->NumQConstrs > 0 || param_int<kRowForceSocp>(s->model->Env) != 0 || n == 0) return 0;
  const double* ref = tree_incumbent_vector(s);
  if (!ref) ref = s->best_candidate;
  if (!ref) return 0;
  if (outcome) *outcome = HeurOutcome::NotFound;
  double* w = work ? &work->work : nullptr;
  const double w0 = w ? *w : 0.0;

  DiveNode dn;
  int rc = divenode_open(node, worker, limit, work, &dn);
  int agreed = 0;
  bool submip = false;
  if (rc != 0 || dn.e->infeasible) goto end;
  if ((rc = relsolve_solve_relaxation(dn.dive, dn.rel, work)) != 0) goto end;
  for (;;) {
    if (tree_check_termination(s, work) != kMipInProgress) goto end;
    if ((w ? *w : 0.0) - w0 >= limit) goto end;
    const double* x = divenode_values(&dn);
    if (!x) goto end;
    int fixed_now = 0;
    // Agreement fixing.
    for (int j = 0; j < n && !dn.e->infeasible; ++j) {
      if (s->col_types[j] == 'C' || is_fixed(dn.e, j) || !(std::fabs(x[j] - ref[j]) < kAgree)) continue;
      const double v = std::min(std::max(std::floor(x[j] + 0.5), dn.e->lb[j]), dn.e->ub[j]);
      const int inf = round_narrow_to_value(dn.e, j, w, v);
      if (is_fixed(dn.e, j) && !inf) ++fixed_now, ++agreed;
      if (inf) break;
    }
    if (dn.e->infeasible) goto end;
    if ((rc = divenode_resolve(&dn, work)) != 0) goto end;
    ++path->resolves;
    int status = divenode_status(&dn);
    if (status == kDiveIntegral) {
      path->point_submitted = 1;
      if ((rc = divenode_submit_point(&dn, worker, kHeurRinsDive, best, work)) != 0) goto end;
      break;
    }
    const NodeLpResult* res = dn.dive->result;
    if (status != kDiveFractional || res->frac_count <= 0) goto end;
    // Fractional fixing: the column nearest an integer.
    x = divenode_values(&dn);
    int pick = -1;
    double dist = 2.0;
    for (int k = 0; k < res->frac_count; ++k) {
      const int j = res->cand[k];
      const double f = x[j] - std::floor(x[j]);
      if (std::min(f, 1 - f) < dist) {
        dist = std::min(f, 1 - f);
        pick = j;
      }
    }
    if (pick >= 0) {
      if (path->first_pick < 0) path->first_pick = pick;
      const double v = std::min(std::max(std::floor(x[pick] + 0.5), dn.e->lb[pick]), dn.e->ub[pick]);
      (void)round_narrow_to_value(dn.e, pick, w, v);
      if (dn.e->infeasible) goto end;
      if (is_fixed(dn.e, pick)) ++fixed_now;
    }
    if ((rc = divenode_resolve(&dn, work)) != 0) goto end;
    ++path->resolves;
    status = divenode_status(&dn);
    if (status == kDiveIntegral) {
      path->point_submitted = 1;
      if ((rc = divenode_submit_point(&dn, worker, kHeurRinsDive, best, work)) != 0) goto end;
    } else if (status == kDiveFractional) {
      double b = 1e100;
      if ((rc = round_lp_solution(dn.dive, worker, &b, 1, work)) != 0) goto end;
      *best = std::min(*best, b);
      if ((rc = round_and_repair(dn.dive, worker, 1, &b, work, 1e100)) != 0) goto end;
      *best = std::min(*best, b);
    } else {
      goto end;
    }
    if (fixed_now == 0) break;
  }
  submip = agreed > 0;
  if (submip) {
    propset_dual_tighten(dn.e, -1, w);
    if (!dn.e->infeasible && (md->NumQConstrs == 0 || dn.e->fixed_count >= kQuadShare * n)) {
      double b = 1e100;
      path->submip = 1;
      rc = submip_solve(kHeurRinsDive, node, worker, dn.e->lb, dn.e->ub, -1, 1, &b, 1e100, nullptr, nullptr, nullptr,
                        work);
      *best = std::min(*best, b);
    }
  }
end:
  path->agreed = agreed;
  divenode_close(&dn);
  if (outcome && rc == 0) *outcome = heur_outcome_of(*best);
  return rc;
}
