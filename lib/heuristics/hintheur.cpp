// The hint completion (see hintheur.h).
#include "heuristics/hintheur.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "heuristics/round.h"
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
constexpr double kNoHint = 1e101;
constexpr double kFreeRange = 1e-6;
constexpr double kWidePriority = 1e6;
constexpr double kWideDomain = 1e6;
constexpr double kWorkPerSize = 1e4;

}  // namespace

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
  std::vector<double> key;
  try {
    key.reserve(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return 10001;
  }
  if (work) *work += 4.0 * n;
  for (int j = 0; j < n; ++j) {
    if (!(ub[j] > lb[j] + kFreeRange)) continue;
    const double xj = x ? x[j] : lb[j];
    const bool moved = rc && std::fabs(rc[j]) > 1e-6;
    double k;
    if (s->hint_val[j] < kNoHint) {
      k = -kWidePriority * (static_cast<double>(s->hint_pri[j]) - pmin + 1);
      const double width = ub[j] - lb[j];
      k += width < kWideDomain ? 100.0 * std::fabs(xj - s->hint_val[j]) / width : 100.0;
    } else if (s->col_types[j] != 'C') {
      const double f = xj - std::floor(xj);
      k = kWidePriority + 100.0 * std::min(f, 1.0 - f);
    } else {
      continue;
    }
    if (moved) k -= 1.0;
    k += 1e-4 * misc_rand_double(gen);
    order[*count] = j;
    key.push_back(k);
    ++*count;
  }
  // key is indexed by position: sort positions, then map back to columns.
  std::vector<int> pos(static_cast<std::size_t>(*count));
  for (int p = 0; p < *count; ++p) pos[static_cast<std::size_t>(p)] = p;
  sort_index_by_dbl_asc(*count, key.data(), pos.data());
  std::vector<int> cols(order, order + *count);
  for (int p = 0; p < *count; ++p) {
    const int j = cols[static_cast<std::size_t>(pos[static_cast<std::size_t>(p)])];
    order[p] = j;
    double v = s->hint_val[j] < kNoHint ? s->hint_val[j] : std::floor((x ? x[j] : lb[j]) + 0.5);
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
  const SolverEnv* env = s->model->Env;
  if (!s->hint_val || !s->hint_pri || param_int<kRowIgnoreHints>(env) != 0 ||
      param_int<kRowUnitCommitment>(env) != 0)
    return 0;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars;
  std::vector<int> order;
  std::vector<double> values;
  try {
    order.resize(static_cast<std::size_t>(n) + 1);
    values.resize(static_cast<std::size_t>(n) + 1);
  } catch (const std::bad_alloc&) {
    return 10001;
  }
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
