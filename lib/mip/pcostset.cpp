// Pseudocost tables (see pcostset.h).
//
// Counts are exact integers; sums are per-unit gains. A slot whose count is 0
// may hold a seeded average from an older table: it acts as a floor for the first
// observation and is never counted as one.
#include "mip/pcostset.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip/context.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/clientdist.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kRowMIPFocus = param_row("MIPFocus");

// Smallest gain an observation records.
constexpr double kMinGain = 1e-10;
// Added to |change| so that a tiny change does not give an enormous per-unit gain.
constexpr double kChangeOffset = 0.001;
// Per-unit gain of a side never observed, and the floor of every estimate's gain.
constexpr double kUnobservedGain = 1e-6;
// A cached strong-branching result stays valid this much work after it was made ...
constexpr double kCacheWork = 100.0;
// ... and within this distance of the value it was made at.
constexpr double kCacheValueTol = 0.01;

// Path decay: the first ancestor's weight is half this start (doubled for a scaled
// proof), halving per level; the walk ends once the weight is this small. A proof
// entry this far below zero says the branching did not help the proof.
constexpr double kDecayStartWeight = 0.5;
// From a start of 0.5 the walk covers at most 9 ancestors, from 1.0 at most 10; either way the
// last weight used is 1/1024.
constexpr double kDecayLastWeight = 0.001;
constexpr double kDecayProofTol = 1e-10;
// Relaxation record status of an infeasible-or-unbounded relaxation.
constexpr int kDecayInfOrUnbd = 6;

// The work total of a worker (0 without a timer).
double worker_work(const WorkerContext* w) { return w && w->timer ? w->timer->work : 0.0; }
// The worker's pick number: nodes it has taken so far.
int worker_pick(const WorkerContext* w) { return w ? static_cast<int>(w->node_counter) : 0; }

// Zeroed memory means no observations yet. The spare entry keeps the size above zero for an empty
// model. After a failure the arrays that did arrive stay in t, and the caller frees them with the
// table.
int alloc_slots(SolverEnv* env, PseudocostTable* t) {
  const std::size_t s = static_cast<std::size_t>(t->slots) + 1;
  for (int d = 0; d < 2; ++d) {
    t->count[d] = static_cast<int*>(malloc_calloc(env, s, sizeof(int)));
    t->sum[d] = static_cast<double*>(malloc_calloc(env, s, sizeof(double)));
    if (!t->count[d] || !t->sum[d]) return 10001;
  }
  return 0;
}

int alloc_tracking(SolverEnv* env, PseudocostTable* t) {
  const std::size_t s = static_cast<std::size_t>(t->slots) + 1;
  t->touched = static_cast<int*>(malloc_alloc(env, s * sizeof(int)));
  t->touched_pos = static_cast<int*>(malloc_alloc(env, s * sizeof(int)));
  if (!t->touched || !t->touched_pos) return 10001;
  // Position 0 is a real place in the list, so unlisted slots need -1. The list itself needs no
  // filling, because only its first touched_count entries are read.
  std::fill(t->touched_pos, t->touched_pos + t->slots, -1);
  t->touched_count = 0;
  return 0;
}

// The cache covers columns only, unlike the counts and sums, so its arrays have n entries and must
// not be indexed by a row's slot.
int alloc_cache(SolverEnv* env, PseudocostTable* t) {
  const std::size_t s = static_cast<std::size_t>(t->n) + 1;
  t->cache_serial = static_cast<int*>(malloc_alloc(env, s * sizeof(int)));
  t->cache_work = static_cast<double*>(malloc_calloc(env, s, sizeof(double)));
  t->cache_value = static_cast<double*>(malloc_calloc(env, s, sizeof(double)));
  t->cache_gain[0] = static_cast<double*>(malloc_calloc(env, s, sizeof(double)));
  t->cache_gain[1] = static_cast<double*>(malloc_calloc(env, s, sizeof(double)));
  if (!t->cache_serial || !t->cache_work || !t->cache_value || !t->cache_gain[0] || !t->cache_gain[1]) return 10001;
  // Zero would not do as the empty mark, since it is also the pick number of a worker that has
  // taken no node.
  std::fill(t->cache_serial, t->cache_serial + t->n, -1);
  return 0;
}

// The pointers are cleared because a null cache_serial is how the other routines recognise a table
// without a cache; a later strong-branching result can then create it again.
void free_cache(SolverEnv* env, PseudocostTable* t) {
  malloc_free(env, t->cache_serial);
  malloc_free(env, t->cache_work);
  malloc_free(env, t->cache_value);
  malloc_free(env, t->cache_gain[0]);
  malloc_free(env, t->cache_gain[1]);
  t->cache_serial = nullptr;
  t->cache_work = t->cache_value = t->cache_gain[0] = t->cache_gain[1] = nullptr;
}

PseudocostTable* new_table(MipState* state) {
  SolverEnv* env = state->model->Env;
  auto* t = static_cast<PseudocostTable*>(malloc_calloc(env, 1, sizeof(PseudocostTable)));
  if (!t) return nullptr;
  t->n = state->model->Data->NumVars;
  // With 5 columns and 3 rows there are 8 slots, and the first row's slot is 5.
  t->slots = t->n + state->model->Data->NumConstrs;
  t->threshold = 1;
  t->owner = state;
  return t;
}

// Goes through the owner, so the owning state and its model must still exist when tracking is
// rebuilt or freed. pcostset_free takes the environment as an argument instead.
SolverEnv* env_of(const PseudocostTable* t) { return t->owner->model->Env; }

}  // namespace

int pcostset_create(MipState* state, const PseudocostTable* older, const int* colmap, PseudocostTable** out) {
  *out = nullptr;
  SolverEnv* env = state->model->Env;
  PseudocostTable* t = new_table(state);
  if (!t) return 10001;
  if (alloc_slots(env, t) != 0 || alloc_tracking(env, t) != 0) {
    pcostset_free(env, &t);
    return 10001;
  }
  if (older && colmap) {
    // Seeded averages act as floors: the counts stay 0.
    for (int j = 0; j < t->n && colmap[j] >= 0; ++j) {
      const int k = colmap[j];
      // An old column outside the older table leaves just this column unseeded, while a negative
      // map entry ends the whole loop.
      if (k >= older->n) continue;
      // An old sum of 6 over 3 observations seeds 2.0. If the first new per-unit gain is 1.5,
      // pcostset_update keeps 2.0 as the sum and sets the count to 1.
      for (int d = 0; d < 2; ++d)
        if (older->count[d][k] > 0) t->sum[d][j] = older->sum[d][k] / older->count[d][k];
    }
    if (older->maximum > 0) t->maximum = older->maximum;
  }
  *out = t;
  return 0;
}

// The copy keeps the source's owner; state supplies only the environment. Its touched list starts
// empty, so it will name just the slots changed after copying, which is what pcostset_merge relies
// on.
int pcostset_copy(MipState* state, const PseudocostTable* src, PseudocostTable** out) {
  *out = nullptr;
  SolverEnv* env = state->model->Env;
  auto* t = static_cast<PseudocostTable*>(malloc_calloc(env, 1, sizeof(PseudocostTable)));
  if (!t) return 10001;
  t->n = src->n;
  t->slots = src->slots;
  t->owner = src->owner;
  const std::size_t s = static_cast<std::size_t>(t->slots);
  bool ok = alloc_slots(env, t) == 0 && alloc_tracking(env, t) == 0 && (!src->cache_serial || alloc_cache(env, t) == 0);
  if (!ok) {
    pcostset_free(env, &t);
    return 10001;
  }
  for (int d = 0; d < 2; ++d) {
    std::memcpy(t->count[d], src->count[d], s * sizeof(int));
    std::memcpy(t->sum[d], src->sum[d], s * sizeof(double));
  }
  if (src->cache_serial) {
    const std::size_t n = static_cast<std::size_t>(t->n);
    std::memcpy(t->cache_serial, src->cache_serial, n * sizeof(int));
    std::memcpy(t->cache_work, src->cache_work, n * sizeof(double));
    std::memcpy(t->cache_value, src->cache_value, n * sizeof(double));
    for (int d = 0; d < 2; ++d) std::memcpy(t->cache_gain[d], src->cache_gain[d], n * sizeof(double));
  }
  t->threshold = src->threshold;
  t->reliability = src->reliability;
  t->total = src->total;
  t->maximum = src->maximum;
  t->copy = 1;
  *out = t;
  return 0;
}

// Also runs on half-built tables, whose missing arrays are still null from the zeroed struct.
void pcostset_free(SolverEnv* env, PseudocostTable** slot) {
  if (!slot || !*slot) return;
  PseudocostTable* t = *slot;
  for (int d = 0; d < 2; ++d) {
    malloc_free(env, t->count[d]);
    malloc_free(env, t->sum[d]);
  }
  free_cache(env, t);
  malloc_free(env, t->touched);
  malloc_free(env, t->touched_pos);
  malloc_free(env, t);
  *slot = nullptr;
}

int pcostset_reset_tracking(PseudocostTable* t) {
  if (!t->touched) return alloc_tracking(env_of(t), t);
  // Only the listed positions are put back to -1, so a reset costs as much as the slots touched
  // and not as much as the table is wide.
  for (int k = 0; k < t->touched_count; ++k) t->touched_pos[t->touched[k]] = -1;
  t->touched_count = 0;
  return 0;
}

// Until pcostset_reset_tracking creates the arrays again, changes to this table go unlisted, and a
// merge or touched copy from it carries over no slots.
void pcostset_free_tracking(PseudocostTable* t) {
  SolverEnv* env = env_of(t);
  malloc_free(env, t->touched);
  malloc_free(env, t->touched_pos);
  t->touched = t->touched_pos = nullptr;
  t->touched_count = 0;
}

void pcostset_mark_touched(PseudocostTable* t, int slot) {
  // The position array doubles as the membership test, so a slot is listed once and the list
  // cannot outgrow the slot count. Marking 7, 3 and 7 gives the list 7, 3.
  if (!t->touched || t->touched_pos[slot] >= 0) return;
  t->touched_pos[slot] = t->touched_count;
  t->touched[t->touched_count++] = slot;
}

// Overwrites instead of adding, so dest ends up equal to src on the listed slots and keeps its own
// values elsewhere. Both tables must have the same slot layout; dest's own touched list is left
// alone.
void pcostset_copy_touched(PseudocostTable* dest, const PseudocostTable* src) {
  for (int k = 0; src->touched && k < src->touched_count; ++k) {
    const int j = src->touched[k];
    for (int d = 0; d < 2; ++d) {
      dest->count[d][j] = src->count[d][j];
      dest->sum[d][j] = src->sum[d][j];
    }
  }
  dest->total = src->total;
  dest->maximum = src->maximum;
}

// Works with differences, so several workers that started from the same snapshot can be merged one
// after another. With snapshot count 2 and sum 5, worker 4 and 9, and main 3 and 6, main becomes 5
// and 10.
void pcostset_merge(PseudocostTable* main, const PseudocostTable* snap, const PseudocostTable* worker) {
  for (int k = 0; worker->touched && k < worker->touched_count; ++k) {
    const int j = worker->touched[k];
    bool changed = false;
    for (int d = 0; d < 2; ++d) {
      const int wc = worker->count[d][j], sc = snap->count[d][j];
      // New observations decide: a side whose sum only decayed has an unchanged count, and main
      // keeps its own sum for it.
      if (wc <= sc) continue;
      // With no observation in the snapshot, its sum is at most a seeded floor and must not be
      // subtracted. A floor of 2.0 and a first gain of 3.0 give a delta of 3.0, not 1.0.
      const double delta = sc == 0 ? worker->sum[d][j] : worker->sum[d][j] - snap->sum[d][j];
      // A slot the main table has not observed holds at most a seeded floor, which the
      // worker's first observation already replaced: the delta is the whole sum then.
      main->sum[d][j] = main->count[d][j] == 0 ? delta : main->sum[d][j] + delta;
      main->count[d][j] += wc - sc;
      changed = true;
    }
    if (changed) pcostset_mark_touched(main, j);
  }
  main->total += worker->total - snap->total;
  main->maximum = std::max(main->maximum, worker->maximum);
}

void pcostset_update(PseudocostTable* t, int j, double change, double gain) {
  if (change == 0.0) return;
  // Written as a negated comparison so that a NaN gain also becomes the minimum and cannot spoil
  // the sum.
  if (!(gain > kMinGain)) gain = kMinGain;
  const int d = change > 0 ? 1 : 0;
  // A change of -0.5 with a gain of 2 goes to the down side as 2 / 0.501, about 3.99.
  const double e = gain / (std::fabs(change) + kChangeOffset);
  // The count must be tested before it is raised: only the first observation competes with a
  // seeded floor, later ones are added.
  if (t->count[d][j] > 0) t->sum[d][j] += e;
  else t->sum[d][j] = std::max(t->sum[d][j], e);
  t->count[d][j] += 1;
  pcostset_mark_touched(t, j);
}

void pcostset_decay_path(const MipNode* node, PseudocostTable* t, const PcostPathProof* proof) {
  if (!node || !proof) return;
  const double* r = nullptr;
  double b = kDecayStartWeight, a = 1.0;
  // The first vector serves when there is no scaled proof and the status is not 6. Otherwise the
  // second is read; only a marker of 0 or more also brings in the scale and the doubled weight.
  if (proof->status != kDecayInfOrUnbd && proof->marker < 0) {
    r = proof->first;
  } else {
    r = proof->second;
    if (proof->marker >= 0) b = 1.0, a = proof->scale;
  }
  if (!r) return;
  for (const MipNode* anc = node->parent; anc && b > kDecayLastWeight; anc = anc->parent) {
    // Halved before the skips below, so an ancestor that did not branch on a column still counts
    // as a level.
    b *= 0.5;
    const NodeData* nd = anc->data;
    if (!nd || nd->branch_col < 0 || nd->branch_col >= t->n) continue;
    const int j = nd->branch_col;
    const int side = nd->branch_dir == '<' ? 0 : 1;
    // A proof entry of -0.2 spares a down branch, whose sign is positive, but lets an up branch
    // decay, because the flipped sign makes it 0.2.
    const double sign = side == 0 ? a : -a;
    if (sign * r[j] < -kDecayProofTol) continue;
    // The more observations, the smaller the loss: at weight 0.25 a count of 4 gives 0.95 and a
    // count of 0 gives 0.75. The weight is at most 0.5 here, so the factor never falls below 0.5.
    const double factor = 1.0 - b / (t->count[side][j] + 1);
    t->sum[side][j] *= factor;
    // The cached gain takes the factor twice, 0.9025 for a factor of 0.95. The pointer is null
    // until a strong-branching result has been cached.
    if (t->cache_gain[side]) t->cache_gain[side][j] *= factor * factor;
    pcostset_mark_touched(t, j);
  }
}

void pcostset_estimate(const WorkerContext* worker, const PseudocostTable* t, const PseudocostTable* second, int j,
                       double* down, double* up, double value) {
  // At value 3.25 the down estimate is a quarter of its per-unit gain and the up estimate three
  // quarters.
  const double f = value - std::floor(value);
  double gain[2];
  if (pcostset_cache_valid(worker, t, j, value)) {
    gain[0] = t->cache_gain[0][j];
    gain[1] = t->cache_gain[1][j];
  } else {
    for (int d = 0; d < 2; ++d) {
      const int c2 = second ? second->count[d][j] : 0;
      const int c = t->count[d][j] + c2;
      // Pools the two tables by observation, not by average: sums 6 and 3 with counts 2 and 1 give
      // 9 / 3 = 3.
      if (second && c > 0) gain[d] = (t->sum[d][j] + second->sum[d][j]) / c;
      else if (t->count[d][j] > 0) gain[d] = t->sum[d][j] / t->count[d][j];
      else gain[d] = kUnobservedGain;
    }
  }
  *down = std::max(gain[0], kUnobservedGain) * f;
  *up = std::max(gain[1], kUnobservedGain) * (1.0 - f);
}

bool pcostset_has_both_sides(const PseudocostTable* t, int j) { return t->count[0][j] >= 1 && t->count[1][j] >= 1; }

// The tests run from the most lenient to the strictest: the root rule, then a valid cache, then
// the threshold on both sides. A threshold of 0 makes every column reliable, since no count is
// below it.
bool pcostset_is_unreliable(const WorkerContext* worker, const MipNode* node, const PseudocostTable* t, int j) {
  const MipState* s = t->owner;
  if (node && s && node == s->root_node && t->count[0][j] > 0 && t->count[1][j] > 0) return false;
  if (worker && node && node->result && node->result->solution &&
      pcostset_cache_valid(worker, t, j, node->result->solution[j]))
    return false;
  return t->count[0][j] < t->threshold || t->count[1][j] < t->threshold;
}

void pcostset_set_threshold(PseudocostTable* table, int value) { table->threshold = value; }

int pcostset_reliability_count(const MipState* s, PseudocostTable* t, int effort, int rows, int candidates) {
  // Restarts and explored nodes are read from the first state, so nested states judge by the
  // progress of the whole search.
  const MipState* main = s->root ? s->root : s;
  long a = effort;
  long c = candidates;
  if (s->parent && main->restart_count > 0) a *= 3;
  const int focus = param_int<kRowMIPFocus>(s->model->Env);
  // Shrinking the candidate number raises the count allowed per candidate: at focus 3, 2000
  // candidates are treated as 200 and no longer meet the limit of 1000 below.
  if (focus == 3 || main->explored > 100000) c /= 10;
  else if (focus == 2 || main->explored > 10000) c /= 3;
  int count = 1;
  if (c > 1000) {
    count = 1;
  } else if (c < 100) {
    count = -1;
  } else {
    // Effort 3000, 2000 rows and 300 candidates give 3210 / 301, which is 10 in whole numbers, and
    // 10 is returned. A quotient of 6 would count only with at most 500 candidates; above 30 the
    // result is -1.
    const long f = (a + rows / 10 + 10) / (c + 1);
    if (f > 4 && (f > 9 || c <= 500)) count = f > 30 ? -1 : static_cast<int>(f);
  }
  t->reliability = count;
  return count;
}

int pcostset_cache_strong_branch(SolverEnv* env, const WorkerContext* worker, PseudocostTable* t, int j, double value,
                                 double down_change, double down_gain, double up_change, double up_gain) {
  if (!t->cache_serial && alloc_cache(env, t) != 0) {
    // Drops a partly allocated cache, so that the table again counts as having none.
    free_cache(env, t);
    return 10001;
  }
  // These stamps are what pcostset_cache_valid compares later. Without a worker they are 0, and a
  // lookup without a worker is refused.
  t->cache_serial[j] = worker_pick(worker);
  t->cache_work[j] = worker_work(worker);
  t->cache_value[j] = value;
  // Uses the same per-unit formula as pcostset_update, which keeps cached gains comparable with
  // the averages they replace in pcostset_estimate.
  t->cache_gain[0][j] = std::max(down_gain, kMinGain) / (std::fabs(down_change) + kChangeOffset);
  t->cache_gain[1][j] = std::max(up_gain, kMinGain) / (std::fabs(up_change) + kChangeOffset);
  return 0;
}

bool pcostset_cache_valid(const WorkerContext* worker, const PseudocostTable* t, int j, double value) {
  // Row slots must be turned away before the serial is read, because the cache arrays end at the
  // columns.
  if (!worker || !t->cache_serial || j >= t->n || t->cache_serial[j] < 0) return false;
  // Once the worker's pick number moves on, every older entry lapses without being cleared. A
  // result cached at 2.5 holds at 2.505 but not at 2.52. Without a timer both work totals are 0,
  // so the work limit never applies.
  return t->cache_serial[j] == worker_pick(worker) && worker_work(worker) - t->cache_work[j] <= kCacheWork &&
         std::fabs(value - t->cache_value[j]) <= kCacheValueTol;
}

namespace {

// The first state of model's kept search (the search of its presolved model), whose
// tables every level reads in the current level's columns; NULL without one.
MipState* kept_search(const SolverModel* model) {
  MipState* s = tree_model_mip(model->Presolved ? model->Presolved : model);
  return s && s->root ? s->root : s;
}

// 10005 for a transfer without the table or with arrays over another column count.
int refuse_table(SolverModel* model, const PseudocostTable* t, int columns) {
  if (!t) errors_printf(model->Env, 10005, 1, "No search holds a pseudocost table");
  else errors_printf(model->Env, 10005, 1, "Pseudocost table has %d columns, not %d", t->n, columns);
  return 10005;
}

}  // namespace

int pcostset_export(SolverModel* model, int columns, int* threshold, int* reliability, double* total, double* maximum,
                    int* counts, double* sums) {
  if (model->RemoteId > 0) {
    // The scalars are received in locals and passed on only after the client call succeeded.
    int two[2] = {0, 0};
    double values[2] = {0, 0};
    if (int rc = client_get_pseudocosts(model, columns, two, values, counts, sums); rc != 0) return rc;
    *threshold = two[0];
    *reliability = two[1];
    *total = values[0];
    *maximum = values[1];
    return 0;
  }
  const MipState* s = kept_search(model);
  const PseudocostTable* t = s ? s->pcost[0] : nullptr;
  // The caller's arrays hold 2 columns entries each: a table of another size is not theirs.
  if (!t || columns != t->n) return refuse_table(model, t, columns);
  *threshold = t->threshold;
  *reliability = t->reliability;
  *total = t->total;
  *maximum = t->maximum;
  // Only column entries leave; row slots stay behind. With 5 columns, entries 0 to 4 are the down
  // side and 5 to 9 the up side.
  const std::size_t n = static_cast<std::size_t>(t->n);
  for (int d = 0; d < 2; ++d) {
    std::memcpy(counts + d * n, t->count[d], n * sizeof(int));
    std::memcpy(sums + d * n, t->sum[d], n * sizeof(double));
  }
  return 0;
}

int pcostset_import(SolverModel* model, int columns, int threshold, int reliability, const int* counts,
                    const double* sums, double total, double maximum) {
  if (model->RemoteId > 0) {
    const int two[2] = {threshold, reliability};
    const double values[2] = {total, maximum};
    return client_set_pseudocosts(model, columns, two, values, counts, sums);
  }
  MipState* s = kept_search(model);
  PseudocostTable* t = s ? s->pcost[0] : nullptr;
  // Refused before the first write, so a mismatch leaves the table as it was.
  if (!t || columns != t->n) return refuse_table(model, t, columns);
  t->threshold = threshold;
  t->reliability = reliability;
  t->total = total;
  t->maximum = maximum;
  const std::size_t n = static_cast<std::size_t>(t->n);
  for (int d = 0; d < 2; ++d) {
    // Replaces the column entries without merging. Row slots and the strong-branching cache keep
    // what they held.
    std::memcpy(t->count[d], counts + d * n, n * sizeof(int));
    std::memcpy(t->sum[d], sums + d * n, n * sizeof(double));
  }
  return 0;
}
