// Throttles and learning of reliability strong branching (see reliab.h).
//
// Everything here reads the search's iteration count and the worker's own table copy,
// which change only at node finishes and in the worker itself, so a round repeats
// itself whatever the timing of other workers.
#include "mip/reliab.h"

#include <algorithm>
#include <cmath>

#include "mip/pcostset.h"
#include "mip/tree.h"
#include "model/attrget.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace {

// The working count before any strong-branching iteration.
constexpr double kNoStrongIterations = 2000000000.0;
// Floor of a side estimate in a score, and of a failed side's default gain.
constexpr double kScoreFloor = 1e-5;
constexpr double kNoCutoff = 5e99;
// Share of the root's simplex iterations a side may take before any node was solved,
// and the multiple of a node's mean iterations afterwards.
constexpr double kRootIterShare = 0.5;
constexpr double kNodeIterFactor = 2.0;

}  // namespace

int reliab_table_count(const PseudocostTable* t) {
  return t->threshold < 0 || t->reliability == 0 ? t->threshold : t->reliability;
}

void reliab_enter_tree(PseudocostTable* t) {
  pcostset_set_threshold(t, 1);
  if (t->reliability > 1) t->reliability = 1;
}

int reliab_working_count(double search_iters, const PseudocostTable* t) {
  const int r = reliab_table_count(t);
  if (r >= 0) return r;
  double k = t->total > 0 ? std::floor(search_iters / t->total) : kNoStrongIterations;
  k = std::clamp(k, 1.0, kNoStrongIterations);
  return static_cast<int>(std::min(k, -static_cast<double>(r)));
}

ReliabilityScope::ReliabilityScope(PseudocostTable* table, double search_iters)
    : table_(table), saved_(table ? table->threshold : 0), count_(table ? reliab_table_count(table) : 0) {
  if (table_) table_->threshold = reliab_working_count(search_iters, table_);
}

ReliabilityScope::~ReliabilityScope() {
  if (table_) table_->threshold = saved_;
}

bool reliab_lookahead_due(double search_iters, const PseudocostTable* t, int count, int unreliable) {
  return unreliable < kLookAhead && count < 0 && t->total < kLookAheadShare * search_iters;
}

void reliab_fill_lookahead(const WorkerContext* worker, const PseudocostTable* t, const double* x, int* list,
                           int num, int* range, double* work) {
  if (num <= kLookAhead) {
    *range = num;
    return;
  }
  while (*range < kLookAhead) {
    int pick = -1;
    int pick_count = 0;
    double pick_score = 0.0;
    for (int i = *range; i < num; ++i) {
      const int j = list[i];
      if (work) *work += 6.0;
      if (pcostset_cache_valid(worker, t, j, x[j])) continue;
      const int c = std::min(t->count[0][j], t->count[1][j]);
      double d = 0, u = 0;
      pcostset_estimate(worker, t, nullptr, j, &d, &u, x[j]);
      const double score = std::max(d, kScoreFloor) * std::max(u, kScoreFloor);
      if (pick < 0 || c < pick_count || (c == pick_count && score > pick_score)) {
        pick = i;
        pick_count = c;
        pick_score = score;
      }
    }
    if (pick < 0) break;
    std::swap(list[*range], list[pick]);
    ++*range;
  }
}

double reliab_side_limit(const MipState* s, const PseudocostTable* t) {
  const MipState* r = s->root;

  double limit = kRootIterShare * std::max(r->root_iters, 0.0);
  if (r->explored >= 1) {
    // Node iterations without the strong branching's own, which would feed back.
    const double node_iters = tree_iteration_count(r) - r->iters_at_root_end - (t ? t->total : 0.0);
    limit = kNodeIterFactor * std::max(node_iters, 0.0) / r->explored;
  }
  return std::clamp(limit, kSideLimitMin, kSideLimitMax);
}

double reliab_gain_weight(int depth, bool has_cutoff) {
  return std::pow(1.0 / (std::max(depth, 0) + 1.0), has_cutoff ? 0.1 : 0.2);
}

void reliab_default_gain(const MipState* s, PseudocostTable* t, double z, double cutoff, const double* down,
                         const double* up, int num) {
  if (t->maximum != 0.0) return;
  double g = 0.0;
  if (cutoff < kNoCutoff) {
    g = cutoff - z;
  } else {
    double largest = 0.0;
    for (int k = 0; k < num; ++k) {
      if (down[k] < kNoCutoff) largest = std::max(largest, down[k] - z);
      if (up[k] < kNoCutoff) largest = std::max(largest, up[k] - z);
    }
    const ModelData* d = s->model->Data;
    double sum = 0.0;
    for (int j = 0; j < d->NumVars; ++j) {
      const double scale = d->ColScale ? d->ColScale[j] * d->ObjScale : 1.0;
      sum += std::fabs(d->Obj[j] / scale);
    }
    g = std::max(2.0 * largest, sum);
  }
  t->maximum = g > 0 ? g : 1.0;
}

int reliab_learn(const WorkerContext* worker, PseudocostTable* t, int j, double x, double z, double down, double up,
                 double cutoff, double weight) {
  const double f = x - std::floor(x);
  const double change[2] = {-f, 1.0 - f};
  const double child[2] = {down, up};
  const bool failed[2] = {down >= cutoff, up >= cutoff};
  const double fail_gain = (cutoff < kNoCutoff ? cutoff - z : t->maximum) * weight;
  double gain[2];
  for (int side = 0; side < 2; ++side)
    gain[side] = failed[side] ? fail_gain : std::max(child[side] - z, 0.0) * weight;
  if (!failed[0] && !failed[1]) {
    SolverEnv* env = t->owner->model->Env;
    if (int rc = pcostset_cache_strong_branch(env, worker, t, j, x, change[0], gain[0], change[1], gain[1]); rc != 0)
      return rc;
  }
  for (int side = 0; side < 2; ++side) pcostset_update(t, j, change[side], gain[side]);
  return 0;
}
