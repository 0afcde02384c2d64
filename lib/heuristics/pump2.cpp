// The voting rounding (see pump2.h). Each round orders the integer columns from the
// least fractional, shuffles a tenth of the positions, and rounds each column at random
// in proportion to its fractional part, narrowing it on the engine so that later
// columns see the propagated bounds. A column whose narrowing fails is forced to its
// value anyway, so every round casts a full vote.
#include "heuristics/pump2.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "mip/heursource.h"
#include "presolve/propset.h"
#include "heuristics/round.h"
#include "heuristics/submip.h"
#include "mip/boundset.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowSeed = param_row("Seed");
// Seed offset of the voting rounding's generator.
constexpr int kPump2SeedOffset = 120;
// A value with a fractional part at most this is integral for the vote.
constexpr double kIntegralPart = 1e-5;
// One position in kShuffleModulus (the one at kShuffleResidue) is swapped at random.
constexpr int kShuffleModulus = 10;
constexpr int kShuffleResidue = 3;

double* work_of(WorkTimer* t) { return t ? &t->work : nullptr; }

}  // namespace

double pump2_lower_value(double v, double l, double u) {
  if (l == u) return l;
  const double r = std::floor(v + 0.5);
  if (v - std::floor(v) > kIntegralPart || !(r > l)) return r;
  return r - 1;
}

int pump2_heuristic(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work, HeurOutcome* outcome) {
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  if (outcome) *outcome = HeurOutcome::DidNotRun;
  const NodeLpResult* res = node->result;
  if (!res || !res->solution || res->lp_status != kNodeLpOptimal) return 0;
  MipState* s = node->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars, m = model->Data->NumConstrs;
  const double* d = res->solution;
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  if (!glb || !gub) return 0;
  if (outcome) *outcome = HeurOutcome::NotFound;
  double* w = work_of(work);
  std::uint64_t rng = static_cast<std::uint64_t>(param_int<kRowSeed>(env)) + kPump2SeedOffset;

  const std::size_t nm = static_cast<std::size_t>(n) + static_cast<std::size_t>(m);
  EnvBuffer<double> q, lb, ub;
  EnvBuffer<int> order, down, up;
  if (!q.alloc_zeroed(env, n + 1) || !lb.alloc_zeroed(env, nm + 1) || !ub.alloc_zeroed(env, nm + 1) ||
      !order.alloc_zeroed(env, n + 1) || !down.alloc_zeroed(env, n + 1) || !up.alloc_zeroed(env, n + 1))
    return 10001;
  int K = 0;
  for (int j = 0; j < n; ++j)
    if (s->col_types[j] != 'C') order[K++] = j;
  const auto frac = [&](int j) {
    const double f = d[j] - std::floor(d[j]);
    return std::min(f, 1 - f);
  };

  for (int round = 0; round < kPump2Rounds; ++round) {
    PropagationSet* e = nullptr;
    if (int rc = propset_create(env, s->domain ? s->domain->links : nullptr, model, glb, gub, 1, 2, 1, 0, 0, 0, &e, w);
        rc != 0)
      return rc;
    if (!e->infeasible) {
      std::stable_sort(order.data(), order.data() + K, [&](int a, int b) { return frac(a) < frac(b); });
      for (int p = 0; p < K; ++p)
        if (misc_rand_next(&rng) % kShuffleModulus == kShuffleResidue)
          std::swap(order[p], order[misc_rand_next(&rng) % K]);
      for (int p = 0; p < K; ++p) {
        const int j = order[p];
        const double v = d[j] - std::floor(d[j]) < misc_rand_double(&rng) ? std::floor(d[j]) : std::ceil(d[j]);
        const double val = std::min(std::max(v, e->lb[j]), e->ub[j]);
        if (!e->infeasible && !round_narrow_to_value(e, j, w, val) && !e->infeasible) continue;
        // Forced: the vote records the value even where the engine has given up.
        if (val > e->lb[j]) e->lb[j] = val;
        if (val < e->ub[j]) e->ub[j] = val;
      }
      for (int j = 0; j < n; ++j) q[j] = e->lb[j];
    }
    propset_free(env, &e);
    for (int p = 0; p < K; ++p) {
      const int j = order[p];
      const double I = pump2_lower_value(d[j], glb[j], gub[j]);
      if (q[j] == I) ++down[j];
      else if (q[j] == I + 1) ++up[j];
    }
  }

  for (std::size_t p = 0; p < nm; ++p) {
    lb[p] = glb[p];
    ub[p] = gub[p];
  }
  for (int p = 0; p < K; ++p) {
    const int j = order[p];
    if (down[j] < kPump2Rounds && up[j] < kPump2Rounds) continue;
    const double I = pump2_lower_value(d[j], glb[j], gub[j]);
    lb[j] = ub[j] = up[j] < down[j] ? I : I + 1;
  }
  const int rc = submip_solve(kHeurPump, node, worker, lb.data(), ub.data(), 1, 1, best, 1e100, nullptr, nullptr,
                              nullptr, work);
  if (outcome && rc == 0) *outcome = heur_outcome_of(*best);
  return rc;
}
