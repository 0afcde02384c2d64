// The worker's local pool of conflict rows (see context.h): rows learned from
// infeasible nodes are cleaned, propagated once over the global domain, normalised and
// kept, at most kConflictPoolRows of them; the older half goes when the pool is full.
//
// Stamps are the processing sequence of the node a row came from, so node propagation
// can tell the rows that are new since a node's parent was processed, and a purge keeps
// the newest rows.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "mip/boundset.h"
#include "mip/consset.h"
#include "mip/context.h"
#include "mip/node.h"
#include "mip/sideeffect.h"
#include "mip/stronger.h"
#include "mip/tree.h"
#include "model/model.h"
#include "presolve/preputil_rows.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr double kKeepTol = 1e-10;       // entries of this magnitude and below are not read
constexpr double kBigEntry = 0.001;      // a row needs one entry above this
constexpr double kSmallEntry = 1e-4;     // entries below this move into the right-hand side
constexpr double kInfiniteBound = 1e30;
constexpr int kPurgeRows = 999;          // more rows than this: halve before adding
constexpr int kPurgeNonzeroRows = 99;    // from this many rows the nonzero share counts
constexpr double kPurgeNonzeroShare = 0.2;
constexpr double kPurgeNonzeroBase = 2000;

void charge(double* work, double units) {
  if (work) *work += units;
}

// Drops the rows below the median stamp (the older half).
int purge(SolverEnv* env, ConflictPool* pool, double* work) {
  ConflictStore* cs = pool->store;
  const int rows = consset_row_count(cs);
  std::vector<int> order(static_cast<std::size_t>(rows));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return pool->stamps[a] > pool->stamps[b]; });
  charge(work, rows);
  for (int k = rows / 2; k < rows; ++k) {
    const int r = order[static_cast<std::size_t>(k)];
    pool->stamps[r] = -1;
    if (int rc = consset_delete_row(env, cs, r); rc != 0) return rc;
    charge(work, 2);
  }
  int kept = 0;
  for (int r = 0; r < rows; ++r) {
    if (pool->stamps[r] < 0) continue;
    pool->stamps[kept] = pool->stamps[r];
    pool->node_refs[kept] = pool->node_refs[r];
    ++kept;
  }
  charge(work, rows);
  return consset_flush(env, cs, work);
}

// Moves entries below kSmallEntry into the right-hand side over the global bounds.
// false when such an entry needs an infinite bound (the row is dropped).
bool drop_small(int* len, int* ind, double* val, double* rhs, const double* glb, const double* gub, double* work) {
  int k = 0;
  for (int p = 0; p < *len; ++p) {
    const int j = ind[p];
    const double d = val[p];
    if (std::fabs(d) < kSmallEntry) {
      const double b = d > 0 ? glb[j] : gub[j];
      if (std::fabs(b) >= kInfiniteBound) return false;
      *rhs -= d * b;
    } else {
      ind[k] = j;
      val[k] = d;
      ++k;
    }
  }
  charge(work, 2.0 * *len);
  *len = k;
  return true;
}

}  // namespace

void context_free_conflicts(SolverEnv* env, ConflictPool** slot) {
  if (!slot || !*slot) return;
  consset_free(env, &(*slot)->store);
  malloc_free(env, *slot);
  *slot = nullptr;
}

int context_analyze_conflict(WorkerContext* worker, MipNode* node, const double* coef, int len, const int* list,
                             int tag, int* added, int* infeasible, double rhs, double scale, double* work) {
  if (infeasible) *infeasible = 0;
  if (added) *added = 0;
  MipState* s = node->owner;
  if (s->infproof == 0 || !worker) return 0;
  SolverEnv* env = s->model->Env;
  const int n = s->model->Data->NumVars;
  ConflictPool*& pool = worker->conflicts;
  if (pool && pool->owner != s) context_free_conflicts(env, &pool);
  if (!pool) {
    pool = static_cast<ConflictPool*>(malloc_calloc(env, 1, sizeof(ConflictPool)));
    if (!pool) return 10001;
    pool->owner = s;
  }
  if (!pool->store) {
    if (int rc = consset_create(env, &pool->store, n, 1); rc != 0) return rc;
  }
  pool->analyses += 1;
  {
    const int rows = consset_row_count(pool->store);
    const double nz = static_cast<double>(consset_nonzero_count(pool->store));
    const double model_nz = static_cast<double>(s->model->Data->NumNZs);
    if (rows > kPurgeRows ||
        (rows > kPurgeNonzeroRows && nz >= kPurgeNonzeroShare * model_nz + kPurgeNonzeroBase)) {
      if (int rc = purge(env, pool, work); rc != 0) return rc;
    }
  }
  EnvBuffer<int> ind;
  EnvBuffer<double> val;
  if (!ind.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !val.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  int count = 0;
  bool big = false, small = false;
  const int reads = list ? len : n;
  for (int k = 0; k < reads; ++k) {
    const int j = list ? list[k] : k;
    const double c = coef[j];
    if (!(std::fabs(c) > kKeepTol)) continue;
    big = big || std::fabs(c) > kBigEntry;
    small = small || std::fabs(c) < kSmallEntry;
    ind[static_cast<std::size_t>(count)] = j;
    val[static_cast<std::size_t>(count)] = scale * c;
    ++count;
  }
  charge(work, 2.0 * count + (list ? 2.0 * len : n));
  double r = scale * rhs;
  if (!big) return 0;
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  if (small && !drop_small(&count, ind.data(), val.data(), &r, glb, gub, work)) return 0;
  int infeas = 0;
  // Bounds the row proves over the global domain go to the node's side effects (or the
  // domain at once outside rounds).
  int changes = 0;
  if (count > 0)
    if (int rc = stronger_propagate_row_at_node(s, node, count, ind.data(), val.data(), &changes, &infeas, work, r);
        rc != 0)
      return rc;
  if (infeasible) *infeasible = infeas;
  if (count < 2) return 0;
  double norm = 0;
  for (int p = 0; p < count; ++p) norm += val[static_cast<std::size_t>(p)] * val[static_cast<std::size_t>(p)];
  norm = std::sqrt(norm);
  charge(work, count);
  for (int p = 0; p < count; ++p) val[static_cast<std::size_t>(p)] /= norm;
  r /= norm;
  if (!drop_small(&count, ind.data(), val.data(), &r, glb, gub, work) || count < 2) return 0;
  EnvBuffer<double> scratch;
  if (!scratch.alloc_zeroed(env, static_cast<std::size_t>(count) + 1)) return 10001;
  preputil_sort_row_binaries_by_magnitude(count, ind.data(), val.data(), s->col_types, s->model->Data->Lb,
                                          s->model->Data->Ub, scratch.data(), nullptr);
  const int row = consset_row_count(pool->store);
  if (int rc = consset_add_row(env, pool->store, count, ind.data(), val.data(), tag, work, r); rc != 0) return rc;
  if (int rc = consset_flush(env, pool->store, work); rc != 0) return rc;
  pool->stamps[row] = node->seq;
  pool->node_refs[row] = node->id;
  pool->added += 1;
  if (added) *added = 1;
  return 0;
}
