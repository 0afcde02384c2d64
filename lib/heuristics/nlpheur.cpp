// The NLP heuristic (see nlpheur.h).
#include "heuristics/nlpheur.h"

#include <cmath>

#include "heuristics/heur.h"
#include "heuristics/round.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/malloc.h"

namespace {

// The mark of a model that does not qualify: the heuristic is not asked again.
constexpr double kNoNlp = 2e9;

bool qualifies(const MipState* s) {
  const ModelData* d = s->model->Data;
  if (d->NumIntVars >= d->NumVars) return false;
  for (int k = 0; k < d->NumBilinear; ++k)
    if (s->col_types[d->BLVar1[k]] == 'C' && s->col_types[d->BLVar2[k]] == 'C') return true;
  return false;
}

}  // namespace

int nlpheur_heuristic(MipNode* node, WorkerContext* worker, double* stats, double* best, WorkTimer* work) {
  double scratch = 1e100;
  if (!best) best = &scratch;
  *best = 1e100;
  MipState* s = node->owner;
  if (!s->col_types || !qualifies(s)) {
    if (stats) stats[kHeurStatNlpMark] = kNoNlp;
    return 0;
  }
  SolverEnv* env = s->model->Env;
  const int n = s->model->Data->NumVars;
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  const double* x = node->result && node->result->solution ? node->result->solution : nullptr;
  EnvBuffer<int> cols;
  EnvBuffer<double> vals;
  if (!cols.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !vals.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  int K = 0;
  for (int j = 0; j < n; ++j) {
    if (s->col_types[j] == 'C') continue;
    // The relaxation's value, else the value nearest 0 in the node's box.
    const double ref = x ? x[j] : (lb[j] <= 0 && ub[j] >= 0 ? 0.0 : lb[j] > 0 ? lb[j] : ub[j]);
    cols[static_cast<std::size_t>(K)] = j;
    vals[static_cast<std::size_t>(K)] = std::floor(ref + 0.5);
    ++K;
  }
  int status = 0;
  double extra = -1;
  const int rc = round_fix_and_complete(kNlpHeurSource, node, worker, K, cols.data(), nullptr, vals.data(), K, 0.0,
                                        1e100, K > 0 ? K : -1, 1, best, &status, &extra, work);
  if (rc == 0 && extra >= 0 && stats) stats[kHeurStatNlpMark] += 1;
  return rc;
}
