// The NLP heuristic (see nlpheur.h).
#include "heuristics/nlpheur.h"

#include <algorithm>
#include <cmath>

#include "heuristics/heur.h"
#include "heuristics/round.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/misc_model.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/malloc.h"

namespace {

// The mark of a model that does not qualify: the heuristic is not asked again.
constexpr double kNoNlp = 2e9;
// An SOS member whose bounds hold 0 within this may be fixed at 0.
constexpr double kZeroIn = 1e-10;

// The caller must have checked col_types for null. One bilinear term with two continuous factors
// is enough, and a model without bilinear terms or without a continuous column fails.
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
  // A node without a relaxation solution leaves x null, and ref then works from the node's box
  // alone.
  const double* x = node->result && node->result->solution ? node->result->solution : nullptr;
  EnvBuffer<int> cols;
  EnvBuffer<double> vals;
  if (!cols.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !vals.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  const ModelData* d = s->model->Data;
  // The relaxation's value, else the value nearest 0 in the node's box.
  const auto ref = [&](int j) { return x ? x[j] : (lb[j] <= 0 && ub[j] >= 0 ? 0.0 : lb[j] > 0 ? lb[j] : ub[j]); };
  // SOS decisions need bounds that include the fixings made so far, so they use working copies and
  // the node's own arrays stay unchanged.
  EnvBuffer<double> wlb, wub;
  if (d->NumSOS > 0 && (!wlb.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
                        !wub.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)))
    return 10001;
  if (d->NumSOS > 0) {
    std::copy(lb, lb + n, wlb.data());
    std::copy(ub, ub + n, wub.data());
  }
  int K = 0;
  for (int j = 0; j < n; ++j) {
    if (s->col_types[j] == 'C') continue;
    cols[static_cast<std::size_t>(K)] = j;
    // Halves round upward: 2.5 gives 3 and -2.5 gives -2.
    vals[static_cast<std::size_t>(K)] = std::floor(ref(j) + 0.5);
    if (d->NumSOS > 0) wlb[static_cast<std::size_t>(j)] = wub[static_cast<std::size_t>(j)] = vals[static_cast<std::size_t>(K)];
    ++K;
  }
  // Each SOS the working bounds leave open keeps its dominant member (type 2: the
  // adjacent pair of largest |value|); its other free members that may be 0 are fixed there.
  for (int k = 0; k < d->NumSOS; ++k) {
    if (misc_sos_bounds_satisfied(s->model, k, wlb.data(), wub.data())) continue;
    const int* mem = d->SOSMember + d->SOSStart[k];
    const int len = d->SOSStart[k + 1] - d->SOSStart[k];
    const auto is_free = [&](int p) { return wlb[static_cast<std::size_t>(mem[p])] < wub[static_cast<std::size_t>(mem[p])]; };
    // A fixed member weighs 0, so a pair of one fixed and one free member is ranked by the free
    // one.
    const auto weight = [&](int p) { return is_free(p) ? std::fabs(ref(mem[p])) : 0.0; };
    const int width = d->SOSType[k] == 2 ? 2 : 1;
    int keep = -1;
    double best_w = -1.0;
    // For type 2 with values 0.2, 3, 1.5, 0, all free, the pairs weigh 3.2, 4.5 and 1.5, so keep
    // is 1. Since best_w starts at -1, a weight of 0 can still win, and ties keep the earlier
    // position.
    for (int p = 0; p + width <= len; ++p) {
      if (!is_free(p) && (width == 1 || !is_free(p + 1))) continue;
      const double w = weight(p) + (width == 2 ? weight(p + 1) : 0.0);
      if (w > best_w) best_w = w, keep = p;
    }
    if (keep < 0) continue;
    for (int p = 0; p < len; ++p) {
      const int j = mem[p];
      const auto jj = static_cast<std::size_t>(j);
      if ((p >= keep && p < keep + width) || !is_free(p) || wlb[jj] > kZeroIn || wub[jj] < -kZeroIn) continue;
      cols[static_cast<std::size_t>(K)] = j;
      vals[static_cast<std::size_t>(K)] = 0.0;
      // Closing the working bounds makes a later SOS that shares this column see it as fixed. It
      // also keeps a column from being listed twice, so K never exceeds n and the buffers suffice.
      wlb[jj] = wub[jj] = 0.0;
      ++K;
    }
  }
  int status = 0;
  double extra = -1;
  const int rc = round_fix_and_complete(kNlpHeurSource, node, worker, K, cols.data(), nullptr, vals.data(), K, 0.0,
                                        1e100, K > 0 ? K : -1, 1, best, &status, &extra, work);
  // extra starts at -1, so the mark rises only when the call succeeded and set it to 0 or more.
  if (rc == 0 && extra >= 0 && stats) stats[kHeurStatNlpMark] += 1;
  return rc;
}
