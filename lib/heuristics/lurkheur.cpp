// The lurking-bound heuristic (see lurkheur.h). One call:
//   1. candidates: free columns of the node whose lurking threshold is at least the
//      best bound, largest threshold first;
//   2. an engine over the node's box; each candidate's lurking bound applied until the
//      fixed-column target is met (dual tightening once past 0.7 of it);
//   3. the sub-MIP over what is left, when at least half the columns are fixed;
//   4. the bound proven, raised into the search's best bound only from the root,
//      whose box is the global domain: under a node's bounds it is that node's alone.
#include "heuristics/lurkheur.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "heuristics/round.h"
#include "heuristics/submip.h"
#include "mip/boundset.h"
#include "mip/heursource.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/model.h"
#include "presolve/propset.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowLurkBdHeur = param_row("QUOR_PAR_LURKBDHEUR");
constexpr double kPollWork = 1e7;

struct EngineOwner {
  SolverEnv* env;
  PropagationSet* e = nullptr;
  ~EngineOwner() { propset_free(env, &e); }
};

}  // namespace

int lurkheur_fix_target(int n, int F) {
  const int H = n / 2;
  const int a = std::max(F + 5, n - 10);
  const int b = static_cast<int>(std::floor(F + 0.9 * (n - F)));
  return std::max(H, std::min(a, b));
}

double lurkheur_proven_bound(int S, double N, double objective, double bound) {
  if (S == 3) return N;
  if (S == 2) return std::min(N, objective);
  if (S == 8 || S == 9 || S == 16) return std::min(N, bound);
  return -1e100;
}

int lurkheur_heuristic(MipNode* node, double* best, WorkTimer* work, LurkTrace* trace) {
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  if (trace) *trace = {-1, 0, 1, -1e100};
  MipState* s = node->owner;
  MipState* root = s->root ? s->root : s;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* md = model->Data;
  const int n = md->NumVars, m = md->NumConstrs;
  WorkTimer local{};
  if (!work) work = &local;
  double* w = &work->work;
  const double w0 = *w;
  double T = 0;
  for (int k = 0; k < kMipSearchMeters; ++k) T += meter_current_work(&root->meters[k], w);
  const double L = 1e6 + 0.05 * T;
  const int mode = param_int<kRowLurkBdHeur>(env);
  if (mode == 0 || (mode == -1 && env->SubMipLevel != 0) || n == 0) return 0;
  const GlobalDomain* gd = s->domain;
  if (!gd || !gd->cut_threshold) return 0;
  const double z = tree_best_bound(s, 1);
  const std::size_t nm = static_cast<std::size_t>(n) + static_cast<std::size_t>(m);
  EnvBuffer<double> lb, ub, key;
  EnvBuffer<int> cand;
  if (!lb.alloc_zeroed(env, nm + 1) || !ub.alloc_zeroed(env, nm + 1) || !key.alloc_zeroed(env, n + 1u) ||
      !cand.alloc_zeroed(env, n + 1u))
    return 10001;
  round_node_box(node, s, lb.data(), ub.data());
  int K0 = 0, F = 0;
  for (int j = 0; j < n; ++j) {
    if (ub[j] - lb[j] <= 1e-10) {
      ++F;
      continue;
    }
    const double t = gd->cut_threshold[j];
    if (t == kNoCutoffRecord || !(t >= z - 1e-10)) continue;
    key[j] = t;
    cand[K0++] = j;
  }
  if (trace) trace->candidates = K0;
  if (K0 == 0) return 0;
  std::stable_sort(cand.data(), cand.data() + K0, [&](int a, int b) { return key[a] > key[b]; });
  EngineOwner eo{env};
  if (int rc = propset_create(env, gd->links, model, lb.data(), ub.data(), 0, 2, 1, 0, 0, 0, &eo.e, w); rc != 0)
    return rc;
  PropagationSet* e = eo.e;
  if (e->infeasible) return 0;
  const int H = n / 2;
  const int K = lurkheur_fix_target(n, F);
  int S = 1, tightened = 0;
  double N = 1e100;
  bool dual_done = false;
  double next_poll = w0 + kPollWork;
  for (int k = 0; k < K0 && S != 3; ++k) {
    const int j = cand[k];
    if (e->ub[j] - e->lb[j] <= 1e-10) continue;
    N = key[j];
    const double v = gd->cut_value[j];
    const char sense = gd->cut_sense[j];
    if (sense != '<' && v > e->lb[j] + 1e-10) {
      if (propset_tighten(e, j, '>', w, std::min(v, e->ub[j]))) S = 3;
      else ++tightened;
    }
    if (S != 3 && sense != '>' && v < e->ub[j] - 1e-10) {
      if (propset_tighten(e, j, '<', w, std::max(v, e->lb[j]))) S = 3;
      else ++tightened;
    }
    if (S == 3) break;
    if (!dual_done && e->fixed_count > 0.7 * K) {
      dual_done = true;
      propset_dual_tighten(e, -1, w);
      if (e->infeasible) {
        S = 3;
        break;
      }
    }
    if (e->fixed_count > K) break;
    if (*w >= next_poll) {
      next_poll = *w + kPollWork;
      if (*w - w0 >= L || misc_check_limits(env, work) != 0) return 0;
    }
  }
  if (S != 3) {
    propset_dual_tighten(e, -1, w);
    if (e->infeasible) S = 3;
  }
  double bound = -1e100;
  if (S != 3 && tightened > 0 && e->fixed_count >= H && *w - w0 < L) {
    int status = 0;
    if (int rc = submip_solve(kHeurLurkingBound, node, nullptr, e->lb, e->ub, -1, 1, best, L, &status, nullptr, &bound,
                              work);
        rc != 0)
      return rc;
    S = status == 2 && *best >= 1e100 ? 0 : status;
  }
  if (trace) trace->tightened = tightened, trace->status = S;
  if (S == 1) return 0;
  double proven = lurkheur_proven_bound(S, N, *best, bound);
  // Never above the incumbent: a box the cutoff emptied proves no more than it.
  proven = std::min(proven, tree_incumbent_objective(root));
  if (trace) trace->proven = proven;
  if (node == s->root_node && proven > tree_best_bound(s, 0)) tree_raise_best_bound(s, proven);
  return 0;
}
