// The cut pool: records (creation, normalisation, copies), lists (append, duplicate
// test, column index), the pool's four lists, the global-cut road, user cuts, the
// direct-list flush, the flat export and the received cuts of a model.
//
// Invariants: a list's record array always has one slot beyond its capacity, where
// the duplicate test puts its probe; the duplicate table covers exactly the positions
// indexed .. count-1 whose records are non-empty and not received cuts, and exists
// only between two rebuilds of the column index.
#include "mip/cutset.h"
#include "mip/roothelper.h"
#include "mip/stronger.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip/cut_shared.h"
#include "mip/cutcapture.h"
#include "mip/cutlift.h"
#include "presolve/propset.h"
#include "mip/boundset.h"
#include "mip/node.h"
#include "mip/relsolve.h"
#include "model/savedsols.h"
#include "mip/tree.h"
#include "model/clientdist.h"
#include "model/model.h"
#include "presolve/prepadd.h"
#include "presolve/preplog.h"
#include "runtime/errors.h"
#include "runtime/idxhash.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "quorix_c.h"

namespace {

// Coefficients and right-hand sides closer than this are equal.
constexpr double kCutEqualTol = 1e-10;
// A norm at or below this empties the cut.
constexpr double kNormEmpty = 1e-6;
// An empty cut within this of satisfied is trivial.
constexpr double kTrivialTol = 1e-5;
constexpr double kEmptyRoadTol = 1e-6;
// Coefficients below this magnitude leave a global cut.
constexpr double kSmallCoef = 1e-10;
// A column with range at most this is fixed for the fixed-column removal.
constexpr double kFixedRange = 1e-13;
// First record capacity and duplicate-table shape.
constexpr int kFirstCapacity = 10;
// A basic cut row whose slack exceeds this leaves the root LP.
constexpr double kSlackCutTol = 1e-5;
// Basis status of a basic row, and the optimal status of a relaxation model.
constexpr int kRowBasic = 0;
constexpr int kRowCoeStrength = param_row("QUOR_PAR_MIPCOESTRENGTH");
constexpr int kRowPrePower = param_row("QUOR_PAR_PREPOWER");
constexpr int kLpStatusOptimal = 2;
constexpr int kDupEntries = 1024;
constexpr unsigned kDupBuckets = 10007;
// Candidates not covered by the column index before it is rebuilt.
constexpr int kUnindexedLimit = 9999;
// A cut whose normal is this close to the objective direction is not promoted.
constexpr double kObjParallel = 0.99;

template <class T>
T* alloc_n(SolverEnv* env, std::int64_t n) {
  return static_cast<T*>(malloc_alloc(env, sizeof(T) * static_cast<std::size_t>(std::max<std::int64_t>(n, 1))));
}

SolverEnv* env_of(const MipState* s) { return s->model->Env; }

// Slots of the kept selection arrays.
enum SelectSlot : int {
  kSelObj, kSelCand, kSelColStart, kSelPlainPos, kSelPlainAct, kSelColCut, kSelColVal,
  kSelFill, kSelChosen, kSelNet, kSelTouched, kSelSeen, kSelDot, kSelSlots
};
static_assert(kSelSlots == kCutSelectArrays);

// The objective in the space of the cut rows (unscaled, minimisation form).
double objective_coef(const ModelData* d, int j) {
  const double cs = d->ColScale ? d->ColScale[j] * d->ObjScale : 1.0;
  const bool neg = d->NegatedCols == 1 && d->ColNegated && d->ColNegated[j] == 1;
  return d->Obj[j] / cs * (neg ? -1.0 : 1.0);
}

// Fills dir (n + 1 entries) with the objective direction and returns its norm, in the
// order selection has always summed it.
double objective_direction(const ModelData* d, double* dir) {
  double norm = 0.0;
  for (int j = 0; j < d->NumVars; ++j) {
    dir[j] = objective_coef(d, j);
    norm += dir[j] * dir[j];
  }
  return std::sqrt(norm);
}

// Selection's objective test of c against dir (norm onorm): the product -a.c, then the
// cosine for a cut leaning along the objective. Same operations in the same order as
// selection's own pass, so the cached answer is the one that pass would give.
bool lies_along(const CutRecord* c, const double* dir, double onorm) {
  double o = 0.0;
  for (int k = 0; k < c->len; ++k) o -= c->val[k] * dir[c->ind[k]];
  if (!(o > 0)) return false;
  double cn = 0.0;
  for (int k = 0; k < c->len; ++k) cn += c->val[k] * c->val[k];
  cn = std::sqrt(cn);
  return cn > 0 && o / (onorm * cn) > kObjParallel;
}

// Settles c's objective test against the objective of the list that takes it; a
// column outside that objective leaves the test to selection.
void note_objective(const CutList* l, CutRecord* c) {
  c->obj_list = nullptr;
  c->along_obj = false;
  const CutObjective* ob = l->objective;
  if (!ob || !ob->dir) return;
  for (int k = 0; k < c->len; ++k)
    if (c->ind[k] < 0 || c->ind[k] >= ob->cols) return;
  c->along_obj = lies_along(c, ob->dir, ob->norm);
  c->obj_list = l;
}

// Sorts entries by column in place, carrying the coefficients (no scratch, so that
// adding cuts allocates nothing beyond the record).
void sort_entries(int len, int* ind, double* val) {
  bool sorted = true;
  for (int k = 1; k < len && sorted; ++k) sorted = ind[k - 1] <= ind[k];
  if (sorted) return;
  const auto swap_at = [&](int a, int b) {
    std::swap(ind[a], ind[b]);
    std::swap(val[a], val[b]);
  };
  const auto sift = [&](int root, int end) {
    while (2 * root + 1 < end) {
      int child = 2 * root + 1;
      if (child + 1 < end && ind[child] < ind[child + 1]) ++child;
      if (ind[root] >= ind[child]) return;
      swap_at(root, child);
      root = child;
    }
  };
  for (int k = len / 2 - 1; k >= 0; --k) sift(k, len);
  for (int end = len - 1; end > 0; --end) {
    swap_at(0, end);
    sift(0, end);
  }
}

int hash_cb(void* usr, int pos) { return static_cast<int>(cutset_hash_cut(static_cast<const CutList*>(usr), pos)); }
int equal_cb(void* usr, int a, int b) { return cutset_hash_equal(static_cast<const CutList*>(usr), a, b); }

bool table_entry(const CutRecord* c) { return c->len > 0 && c->type != kCutTypeReceived; }

// Builds the duplicate table over positions indexed .. count-1.
int build_dup_table(SolverEnv* env, CutList* l) {
  if (int rc = idxhash_create(env, &l->dup, kDupEntries, kDupBuckets, l, hash_cb, equal_cb); rc != 0) return rc;
  for (int p = l->indexed; p < l->count; ++p) {
    if (!table_entry(l->records[p])) continue;
    if (int rc = idxhash_insert(env, l->dup, p); rc != 0) {
      idxhash_free(env, &l->dup);
      return rc;
    }
  }
  return 0;
}

// Room for one more record (and the probe slot behind it). 0 or 10001.
int grow_records(SolverEnv* env, CutList* l) {
  if (l->records && l->count < l->capacity) return 0;
  const int cap = l->records ? 2 * l->capacity : kFirstCapacity;
  auto* r = static_cast<CutRecord**>(
      malloc_realloc(env, l->records, sizeof(CutRecord*) * (static_cast<std::size_t>(cap) + 1)));
  if (!r) return 10001;
  l->records = r;
  l->capacity = cap;
  return 0;
}

// A record of len entries with own arrays (none for len 0). 0 or 10001.
int new_record(SolverEnv* env, int len, CutRecord** out) {
  *out = nullptr;
  auto* c = static_cast<CutRecord*>(malloc_calloc(env, 1, sizeof(CutRecord)));
  if (!c) return 10001;
  if (len > 0) {
    c->ind = alloc_n<int>(env, len);
    c->val = alloc_n<double>(env, len);
    if (!c->ind || !c->val) {
      cutset_free_cut(env, &c);
      return 10001;
    }
  }
  c->len = len;
  c->kind = 'C';
  c->eq_threshold = kCutNoThreshold;
  c->lp_slot = -1;
  c->scale = 1.0;
  *out = c;
  return 0;
}

// Negates a '>' record into '<'.
void negate_greater(CutRecord* c) {
  if (c->sense != '>') return;
  c->obj_list = nullptr;
  for (int k = 0; k < c->len; ++k) c->val[k] = -c->val[k];
  c->rhs = -c->rhs;
  c->sense = '<';
}

}  // namespace

// ---------------------------------------------------------------- records

int cutset_create_cut(MipState* state, CutRecord** out, int len, const int* ind, const double* val, char sense,
                      int type, int level, double rhs, double scale, double* work) {
  CutRecord* c = nullptr;
  if (int rc = new_record(env_of(state), len, &c); rc != 0) return rc;
  for (int k = 0; k < len; ++k) {
    c->ind[k] = ind[k];
    c->val[k] = val[k] * scale;
  }
  sort_entries(len, c->ind, c->val);
  c->sense = sense;
  c->type = type;
  c->level = level;
  c->rhs = rhs * scale;
  if (work) *work += 2.0 * len;
  *out = c;
  return 0;
}

double cutset_normalize_cut(CutRecord* c, const char* types) {
  c->obj_list = nullptr;
  c->kind = 'C';
  if (types && c->rhs == std::floor(c->rhs)) {
    c->kind = 'I';
    for (int k = 0; k < c->len; ++k)
      if (types[c->ind[k]] == 'C' || c->val[k] != std::floor(c->val[k])) {
        c->kind = 'C';
        break;
      }
  }
  sort_entries(c->len, c->ind, c->val);
  double sq = 0;
  for (int k = 0; k < c->len; ++k) sq += c->val[k] * c->val[k];
  const double norm = std::sqrt(sq);
  if (norm == 0) {
    c->scale = 1.0;
    return 1.0;
  }
  if (norm <= kNormEmpty) {
    c->len = 0;
    c->rhs = 0;
    c->scale = 1.0;
    return 1.0;
  }
  for (int k = 0; k < c->len; ++k) c->val[k] /= norm;
  c->rhs /= norm;
  c->scale = norm;
  return c->rhs;
}

void cutset_unscale_cut(CutRecord* c) {
  c->obj_list = nullptr;
  for (int k = 0; k < c->len; ++k) c->val[k] *= c->scale;
  c->rhs *= c->scale;
  c->scale = 1.0;
}

int cutset_copy_cut(SolverEnv* env, const CutRecord* c, CutRecord** out) {
  CutRecord* d = nullptr;
  if (int rc = new_record(env, c->len, &d); rc != 0) {
    *out = nullptr;
    return rc;
  }
  int* ind = d->ind;
  double* val = d->val;
  *d = *c;
  d->ind = ind;
  d->val = val;
  // The copy settles its objective test in the list that takes it.
  d->obj_list = nullptr;
  if (c->len > 0) {
    std::memcpy(d->ind, c->ind, sizeof(int) * static_cast<std::size_t>(c->len));
    std::memcpy(d->val, c->val, sizeof(double) * static_cast<std::size_t>(c->len));
  }
  *out = d;
  return 0;
}

void cutset_free_cut(SolverEnv* env, CutRecord** slot) {
  if (!slot || !*slot) return;
  malloc_free(env, (*slot)->ind);
  malloc_free(env, (*slot)->val);
  malloc_free(env, *slot);
  *slot = nullptr;
}

bool cutset_cuts_equal(const CutRecord* a, const CutRecord* b) {
  if (a->len != b->len || std::fabs(a->rhs - b->rhs) > kCutEqualTol) return false;
  for (int k = 0; k < a->len; ++k)
    if (a->ind[k] != b->ind[k] || std::fabs(a->val[k] - b->val[k]) > kCutEqualTol) return false;
  return true;
}

std::uint32_t cutset_hash_cut(const CutList* list, int position) {
  const CutRecord* c = list->records[position];
  std::uint32_t h = 0;
  for (int k = 0; k < c->len; ++k) h = 31u * h + static_cast<std::uint32_t>(c->ind[k]);
  return h;
}

int cutset_hash_equal(const CutList* list, int p, int q) {
  return cutset_cuts_equal(list->records[p], list->records[q]) ? 0 : 1;
}

// ---------------------------------------------------------------- lists

int cutset_is_duplicate(SolverEnv* env, CutList* l, CutRecord* c, int* dup) {
  *dup = 0;
  if (c->len == 0) {
    // An empty row is a duplicate when it can never be violated.
    if (c->sense == '<') *dup = c->rhs > -kTrivialTol;
    else if (c->sense == '=') *dup = c->rhs > -kTrivialTol && c->rhs < kTrivialTol;
    return 0;
  }
  const int n = l->count, m = l->indexed;
  if (n == 0) return 0;
  if (m > 0 && l->col_start) {
    // The shortest column run among the cut's columns (the first of equal ones).
    int best = -1;
    std::int64_t run = 0;
    for (int k = 0; k < c->len; ++k) {
      const int j = c->ind[k];
      const std::int64_t r = l->col_start[j + 1] - l->col_start[j];
      if (best < 0 || r < run) best = k, run = r;
    }
    const int j = c->ind[best];
    const double a = c->val[best];
    for (std::int64_t p = l->col_start[j]; p < l->col_start[j + 1]; ++p) {
      const double diff = l->col_val[p] - a;
      if (diff > -kCutEqualTol && diff < kCutEqualTol && cutset_cuts_equal(l->records[l->col_cut[p]], c)) {
        *dup = 1;
        return 0;
      }
    }
    if (m >= n) return 0;
  }
  if (!l->dup) {
    if (int rc = build_dup_table(env, l); rc != 0) return rc;
  }
  // The probe sits in the spare slot behind the records.
  l->records[n] = c;
  *dup = idxhash_contains(l->dup, n);
  l->records[n] = nullptr;
  return 0;
}

int cutset_list_add(SolverEnv* env, CutList* l, CutRecord* c, int check, int* dup) {
  if (dup) *dup = 0;
  const bool plain = !cutset_type_unchecked(c->type);
  if (check && plain) {
    cutset_normalize_cut(c, nullptr);
    int d = 0;
    if (l->records) {
      if (int rc = cutset_is_duplicate(env, l, c, &d); rc != 0) return rc;
    } else if (c->len == 0) {
      // An empty list still refuses a trivially satisfied row.
      CutList empty{};
      if (int rc = cutset_is_duplicate(env, &empty, c, &d); rc != 0) return rc;
    }
    if (d) {
      if (dup) *dup = 1;
      return 0;
    }
  }
  if (int rc = grow_records(env, l); rc != 0) return rc;
  note_objective(l, c);
  l->records[l->count] = c;
  if (l->dup && plain && c->len > 0) {
    if (int rc = idxhash_insert(env, l->dup, l->count); rc != 0) {
      l->records[l->count] = nullptr;
      return rc;
    }
  }
  ++l->count;
  l->nonzeros += c->len;
  return 0;
}

int cutset_add_new_cut(MipState* state, int len, const int* ind, const double* val, char sense, int type, int level,
                       CutList* list, double rhs, double scale, double* work) {
  cutcapture_report(state, CutRoad::NewCut, len, ind, val, sense, type, level, rhs, scale);
  CutRecord* c = nullptr;
  if (int rc = cutset_create_cut(state, &c, len, ind, val, sense, type, level, rhs, scale, work); rc != 0) return rc;
  cutset_normalize_cut(c, state->col_types);
  if (int rc = cutset_list_add(env_of(state), list, c, 0, nullptr); rc != 0) {
    cutset_free_cut(env_of(state), &c);
    return rc;
  }
  return 0;
}

void cutset_clear_list(CutList* l) { std::memset(l, 0, sizeof(*l)); }

void cutset_free_list_index(SolverEnv* env, CutList* l) {
  malloc_free(env, l->col_start);
  malloc_free(env, l->col_cut);
  malloc_free(env, l->col_val);
  l->col_start = nullptr;
  l->col_cut = nullptr;
  l->col_val = nullptr;
  idxhash_free(env, &l->dup);
  l->indexed = 0;
}

void cutset_free_list_cuts(SolverEnv* env, CutList* l) {
  for (int k = 0; k < l->count; ++k) cutset_free_cut(env, &l->records[k]);
  l->count = 0;
  l->nonzeros = 0;
  l->start = 0;
  cutset_free_list_index(env, l);
}

void cutset_free_list(SolverEnv* env, CutList* l) {
  malloc_free(env, l->records);
  l->records = nullptr;
  l->capacity = 0;
  cutset_free_list_index(env, l);
}

int cutset_index_cut_columns(MipState* state, CutList* l) {
  SolverEnv* env = env_of(state);
  const int n = state->model->Data->NumVars;
  idxhash_free(env, &l->dup);
  ++l->version;
  const bool active = state->cuts && l == &state->cuts->active;
  std::int64_t* start = nullptr;
  int* cut = nullptr;
  double* val = nullptr;
  const auto drop_new = [&] {
    malloc_free(env, start);
    malloc_free(env, cut);
    malloc_free(env, val);
    return 10001;
  };
  if (l->count > 0) {
    std::int64_t total = 0;
    for (int k = 0; k < l->count; ++k) total += l->records[k]->len;
    // Fresh arrays first: a failure leaves the old index as it was.
    start = alloc_n<std::int64_t>(env, n + 1);
    cut = alloc_n<int>(env, total);
    val = alloc_n<double>(env, total);
    if (!start || !cut || !val) return drop_new();
  }
  const int m = state->model->Data->NumConstrs;
  if (active) {
    // The LP's cut rows follow the model rows: room for their senses and slack types.
    const std::size_t rows = static_cast<std::size_t>(m) + static_cast<std::size_t>(l->count);
    auto* senses = static_cast<char*>(malloc_realloc(env, state->row_senses, std::max<std::size_t>(rows, 1)));
    if (!senses) return drop_new();
    state->row_senses = senses;
    auto* types = static_cast<char*>(
        malloc_realloc(env, state->col_types, static_cast<std::size_t>(n) + std::max<std::size_t>(rows, 1)));
    if (!types) return drop_new();
    state->col_types = types;
    // The global engine reads the type array through its links and its own copy.
    if (state->domain && state->domain->links) state->domain->links->var_types = types;
    if (state->domain && state->domain->engine) state->domain->engine->var_types = types;
    for (int i = 0; i < l->count; ++i) {
      senses[m + i] = l->records[i]->sense;
      types[static_cast<std::size_t>(n) + static_cast<std::size_t>(m) + static_cast<std::size_t>(i)] = 'C';
    }
  }
  cutset_free_list_index(env, l);
  if (l->count == 0) return 0;
  std::fill(start, start + n + 1, 0);
  for (int k = 0; k < l->count; ++k)
    for (int e = 0; e < l->records[k]->len; ++e) ++start[l->records[k]->ind[e] + 1];
  for (int j = 0; j < n; ++j) start[j + 1] += start[j];
  for (int k = 0; k < l->count; ++k) {
    const CutRecord* c = l->records[k];
    for (int e = 0; e < c->len; ++e) {
      const std::int64_t p = start[c->ind[e]]++;
      cut[p] = k;
      val[p] = c->val[e];
    }
  }
  for (int j = n; j > 0; --j) start[j] = start[j - 1];
  start[0] = 0;
  l->col_start = start;
  l->col_cut = cut;
  l->col_val = val;
  l->columns = n;
  l->indexed = l->count;
  return 0;
}

// ---------------------------------------------------------------- pool

int cutset_create_pool(MipState* state) {
  SolverEnv* env = env_of(state);
  auto* p = static_cast<CutPool*>(malloc_calloc(env, 1, sizeof(CutPool)));
  if (!p) return 10001;
  const ModelData* d = state->model->Data;
  p->columns = d->NumVars;
  cut_pool_limits(state, &p->row_limit, &p->nz_limit);
  for (CutList* l : {&p->candidates, &p->active, &p->direct, &p->lazy}) l->columns = p->columns;
  state->cuts = p;
  // Selection tests candidates against the objective as it finds it at each call; the
  // candidates settle that test on entry against this copy, which selection uses
  // while the two agree bit for bit.
  if (d->NumQNZs == 0) {
    double* dir = alloc_n<double>(env, static_cast<std::int64_t>(d->NumVars) + 1);
    if (!dir) return 10001;
    const double norm = objective_direction(d, dir);
    if (norm > 0) {
      p->objective = {dir, d->NumVars, norm};
      p->candidates.objective = &p->objective;
    } else {
      malloc_free(env, dir);
    }
  }
  return 0;
}

void cutset_free_pool(SolverEnv* env, CutPool** slot) {
  if (!slot || !*slot) return;
  CutPool* p = *slot;
  for (CutList* l : {&p->candidates, &p->direct, &p->lazy}) {
    cutset_free_list_cuts(env, l);
    cutset_free_list(env, l);
  }
  cutset_free_list(env, &p->active);
  auto* w = static_cast<CutLiftWork*>(p->lift);
  cutlift_free_work(env, &w);
  malloc_free(env, p->objective.dir);
  for (ScratchBlock& b : p->select_work) malloc_free(env, b.data);
  malloc_free(env, p);
  *slot = nullptr;
}

void cutset_count_active(const CutPool* pool, int counts[kNumCutTypes]) {
  for (int k = 0; k < kNumCutTypes; ++k) counts[k] = 0;
  if (!pool) return;
  for (int i = 0; i < pool->active.count; ++i) {
    const int t = pool->active.records[i]->type;
    if (t >= 0 && t < kNumCutTypes) ++counts[t];
  }
}

bool cutset_pool_overflow(const CutPool* p) {
  return p->candidates.count / 4 > p->row_limit + 10000 || p->candidates.nonzeros / 4 > p->nz_limit + 1000000;
}

namespace {

constexpr int kRowCutLift = param_row("QUOR_PAR_CUTLIFT");
constexpr int kRowCutSparsify = param_row("QUOR_PAR_CUTSPARSIFY");
constexpr int kLiftMaxLen = 100;

// Lifts a short '<' cut through the cliques and implied bounds, then sparsifies it with
// the equality rows; a rewritten cut is shown to the capture hook again. 0 or 10001.
int lift_and_sparsify(MipState* state, CutRecord* c, int type, int level, double* work) {
  SolverEnv* env = env_of(state);
  CutPool* pool = state->cuts;
  if (type == kCutTypeReceived) return 0;
  const bool lift = param_int<kRowCutLift>(env) != 0 && c->sense == '<';
  const bool sparsify = param_int<kRowCutSparsify>(env) != 0;
  const bool do_lift = lift && c->len <= kLiftMaxLen;
  if (!do_lift && !sparsify) return 0;
  const bool fresh = !pool->lift;
  if (fresh) {
    CutLiftWork* w = nullptr;
    if (int rc = cutlift_create_work(env, pool->columns, &w); rc != 0) return rc;
    pool->lift = w;
  }
  auto* w = static_cast<CutLiftWork*>(pool->lift);
  // A workspace made by a call that fails goes again: the pool is left as it was.
  const auto fail = [&](int rc) {
    if (fresh) {
      cutlift_free_work(env, &w);
      pool->lift = nullptr;
    }
    return rc;
  };
  const int len0 = c->len;
  const double rhs0 = c->rhs;
  int lifted = 0;
  if (do_lift)
    if (int rc = cutset_lift_cut(env, state, w, state->lp_min, state->lp_max, 0, 1, c->len, &c->len, &c->ind,
                                 &c->val, &c->rhs, &lifted, work);
        rc != 0)
      return fail(rc);
  if (sparsify && c->len > 0)
    if (int rc = cutset_sparsify_cut(state, w, &c->len, c->ind, c->val, &c->rhs, work); rc != 0) return fail(rc);
  if (c->len > 0 && (lifted > 0 || c->len != len0 || c->rhs != rhs0))
    cutcapture_report(state, CutRoad::GlobalCut, c->len, c->ind, c->val, c->sense, type, level, c->rhs, 1.0);
  return 0;
}

}  // namespace

int cutset_add_global_cut(MipState* state, int len, const int* ind, const double* val, char sense, int type,
                          int level, int lazy_level, double rhs, int* bound_changes, double* work) {
  cutcapture_report(state, CutRoad::GlobalCut, len, ind, val, sense, type, level, rhs, 1.0);
  if (lazy_level == 0) roothelper_record_cut(state, len, ind, val, sense, type, level, rhs, work);
  SolverEnv* env = env_of(state);
  CutPool* pool = state->cuts;
  const double* lb = tree_local_lower_bounds(state);
  const double* ub = tree_local_upper_bounds(state);
  CutRecord* c = nullptr;
  if (bound_changes) *bound_changes = 0;
  if (int rc = new_record(env, len, &c); rc != 0) return rc;
  for (int k = 0; k < len; ++k) c->ind[k] = ind[k], c->val[k] = val[k];
  c->sense = sense;
  c->rhs = rhs;
  negate_greater(c);

  // Single-row strengthening, and the global bounds the row implies.
  if (c->sense == '<' && type != kCutTypeReceived && param_int<kRowCoeStrength>(env) != 0) {
    int changed = 0;
    if (int rc = stronger_strengthen_row(env, &c->len, c->ind, c->val, &c->rhs, lb, ub, state->col_types,
                                         param_int<kRowPrePower>(env), 2, &changed, work);
        rc != 0) {
      cutset_free_cut(env, &c);
      return rc;
    }
  }
  int derived = 0;
  if (type != kCutTypeLazy && type != kCutTypeQuadPoint && type != kCutTypeReceived && state->domain) {
    for (double sign : {1.0, -1.0}) {
      if (sign < 0 && c->sense != '=') break;
      int count = 0;
      if (int rc = stronger_propagate_row(state, nullptr, c->len, c->ind, c->val, &count, work, c->rhs, sign);
          rc != 0) {
        cutset_free_cut(env, &c);
        return rc;
      }
      derived += count;
    }
    if (bound_changes) *bound_changes = derived;
  }
  if (c->sense == '<') {
    int changed = 0;
    if (int rc = stronger_strengthen_row(env, &c->len, c->ind, c->val, &c->rhs, lb, ub, state->col_types, 0,
                                         derived > 0 ? -1 : -2, &changed, work);
        rc != 0) {
      cutset_free_cut(env, &c);
      return rc;
    }
  } else {
    int kept = 0;
    for (int k = 0; k < c->len; ++k) {
      const int j = c->ind[k];
      if (ub[j] - lb[j] <= kFixedRange) {
        c->rhs -= c->val[k] * lb[j];
        continue;
      }
      c->ind[kept] = j;
      c->val[kept] = c->val[k];
      ++kept;
    }
    if (work) *work += 4.0 * c->len;
    c->len = kept;
  }
  // The rewritten row is shown again to the capture hook (the validity harness).
  if (c->len > 0) cutcapture_report(state, CutRoad::GlobalCut, c->len, c->ind, c->val, c->sense, type, level, c->rhs, 1.0);
  const bool trivial = c->len == 0 && c->rhs >= -kEmptyRoadTol && (c->sense == '<' || c->rhs <= kEmptyRoadTol);
  if (trivial) {
    cutset_free_cut(env, &c);
    return 0;
  }
  if (int rc = lift_and_sparsify(state, c, type, level, work); rc != 0) {
    cutset_free_cut(env, &c);
    return rc;
  }
  if (c->sense == '<') cut_drop_small_coefs(lb, ub, &c->len, &c->rhs, c->ind, c->val, kSmallCoef);
  c->kind = 'C';
  c->lp_slot = -1;
  c->eq_threshold = kCutNoThreshold;
  c->type = type;
  c->level = level;
  c->lazy_level = lazy_level;
  c->scale = 1.0;
  cutset_normalize_cut(c, state->col_types);
  // An empty row goes only when no point breaks it: "0 = 2" (a lazy equation whose
  // columns the search fixed) cuts off every point.
  if (c->len == 0 && c->rhs > -kTrivialTol && (c->sense == '<' || c->rhs < kTrivialTol)) {
    cutset_free_cut(env, &c);
    return 0;
  }

  int rc = 0, dup = 0;
  if (type == kCutTypeLazy || type == kCutTypeQuadPoint) {
    rc = cutset_is_duplicate(env, &pool->direct, c, &dup);
    if (rc == 0 && !dup) rc = cutset_list_add(env, &pool->direct, c, 0, nullptr);
  } else if (type == kCutTypeLazyRow) {
    rc = cutset_list_add(env, &pool->lazy, c, 0, nullptr);
  } else {
    if (type != kCutTypeReceived && cutset_pool_overflow(pool)) dup = 1;
    if (!dup) rc = cutset_is_duplicate(env, &pool->candidates, c, &dup);
    if (rc == 0 && !dup) rc = cutset_list_add(env, &pool->candidates, c, 0, nullptr);
    if (rc == 0 && !dup && pool->candidates.count - pool->candidates.indexed > kUnindexedLimit) {
      // The record is stored: an index failure is reported, the cut stays.
      const int ri = cutset_index_cut_columns(state, &pool->candidates);
      if (ri != 0) return ri;
    }
  }
  if (rc != 0 || dup) cutset_free_cut(env, &c);
  return rc;
}

int cutset_readd_list(MipState* state, const CutList* list, double* work) {
  for (int k = 0; k < list->count; ++k) {
    const CutRecord* c = list->records[k];
    if (int rc = cutset_add_global_cut(state, c->len, c->ind, c->val, c->sense, c->type, c->level, c->lazy_level,
                                       c->rhs, nullptr, work);
        rc != 0)
      return rc;
  }
  return 0;
}

int cutset_crush_cut(MipState* state, PresolveState* presolve, const CutRecord* c, CutRecord** out,
                     int first_level) {
  *out = nullptr;
  const MipState* top = state->root ? state->root : state;
  PresolveState* st = presolve ? presolve : top->presolve;
  if (!st) return 20000;
  SolverEnv* env = env_of(state);
  CutRecord* copy = nullptr;
  if (int rc = cutset_copy_cut(env, c, &copy); rc != 0) return rc;
  cutset_unscale_cut(copy);
  copy->lp_slot = -1;
  copy->kind = 'C';
  copy->eq_threshold = kCutNoThreshold;
  // The search holds one presolve level: from a later level on there is nothing to map.
  if (first_level > 1) {
    negate_greater(copy);
    *out = copy;
    return 0;
  }
  const int width = std::max(st->work_cols, 1);
  CutRecord* d = nullptr;
  int rc = new_record(env, width, &d);
  auto* dense = rc == 0 ? alloc_n<double>(env, width) : nullptr;
  if (rc == 0 && !dense) rc = 10001;
  if (rc == 0) {
    std::fill(dense, dense + width, kCrushEmpty);
    int count = 0;
    double shift = 0;
    rc = prepadd_crush_sparse_row(env, st, copy->len, copy->ind, copy->val, &count, &shift, d->ind, d->val, dense);
    if (rc == 0) {
      d->len = count;
      d->sense = copy->sense;
      d->rhs = copy->rhs - shift;
      d->type = copy->type;
      d->level = copy->level;
      negate_greater(d);
      sort_entries(d->len, d->ind, d->val);
    }
  }
  malloc_free(env, dense);
  cutset_free_cut(env, &copy);
  if (rc != 0) {
    cutset_free_cut(env, &d);
    return rc;
  }
  *out = d;
  return 0;
}

int cutset_add_user_cut(SolverModel* model, MipState* state, const double* stamp, int type, int len, const int* ind,
                        const double* val, char sense, double rhs, double* work) {
  if (!state) {
    if (model->Saved) model->Saved->Status = 3;
    return 0;
  }
  SolverEnv* env = env_of(state);
  const int ncols = model->Data->NumVars;
  for (int k = 0; k < len; ++k)
    if (ind[k] < 0 || ind[k] >= ncols) {
      errors_printf(model->Env, 10006, 1, "Index %d out of range for element %d", ind[k], k);
      return 10006;
    }
  CutRecord* c = nullptr;
  if (int rc = new_record(env, len, &c); rc != 0) return rc;
  for (int k = 0; k < len; ++k) c->ind[k] = ind[k], c->val[k] = val[k];
  c->sense = sense;
  c->rhs = rhs;
  c->type = type;
  c->level = 1;
  CutRecord* crushed = nullptr;
  int rc = cutset_crush_cut(state, nullptr, c, &crushed, 1);
  cutset_free_cut(env, &c);
  if (rc != 0) return rc;
  MipState* root = state->root ? state->root : state;
  rc = cutset_add_global_cut(root, crushed->len, crushed->ind, crushed->val, crushed->sense, type, 1, 0, crushed->rhs,
                             nullptr, work);
  cutset_free_cut(env, &crushed);
  if (rc == 0 && stamp) root->user_cut_node = *stamp;
  return rc;
}

int cutset_activate_candidates(SolverEnv* env, CutPool* pool, int from) {
  for (int k = std::max(from, 0); k < pool->candidates.count; ++k) {
    CutRecord* c = pool->candidates.records[k];
    const int slot = pool->active.count;
    if (int rc = cutset_list_add(env, &pool->active, c, 0, nullptr); rc != 0) return rc;
    c->lp_slot = slot;
  }
  return 0;
}

int cutset_flush_candidates(MipState* state, int* moved, double* work) {
  SolverEnv* env = env_of(state);
  CutPool* pool = state->cuts;
  CutList& d = pool->direct;
  CutList& a = pool->active;
  *moved = 0;
  int count = 0;
  for (int k = d.start; k < d.count; ++k) count += d.records[k]->lp_slot < 0;
  if (count == 0) {
    d.start = d.count;
    return 0;
  }
  // Room first, so that the moves themselves cannot fail.
  const bool fresh_records = !a.records;
  if (a.count + count > a.capacity) {
    int cap = a.records ? a.capacity : kFirstCapacity;
    while (cap < a.count + count) cap *= 2;
    auto* r = static_cast<CutRecord**>(
        malloc_realloc(env, a.records, sizeof(CutRecord*) * (static_cast<std::size_t>(cap) + 1)));
    if (!r) return 10001;
    a.records = r;
    a.capacity = cap;
  }
  const int active_before = a.count, start_before = d.start;
  const std::int64_t nz_before = a.nonzeros;
  const bool direct_indexed = d.col_start != nullptr;
  for (int k = d.start; k < d.count; ++k) {
    CutRecord* c = d.records[k];
    if (c->lp_slot >= 0) continue;
    c->lp_slot = a.count;
    a.records[a.count++] = c;
    a.nonzeros += c->len;
  }
  d.start = d.count;
  int rc = cutset_index_cut_columns(state, &d);
  if (rc == 0) rc = cutset_index_cut_columns(state, &a);
  if (rc != 0) {
    // The LP rows stay as they were.
    for (int i = active_before; i < a.count; ++i) a.records[i]->lp_slot = -1;
    a.count = active_before;
    a.nonzeros = nz_before;
    d.start = start_before;
    if (!direct_indexed) cutset_free_list_index(env, &d);
    if (fresh_records) {
      malloc_free(env, a.records);
      a.records = nullptr;
      a.capacity = 0;
    }
    return rc;
  }
  *moved = count;
  if (state->domain && state->domain->engine) return boundset_propagate_all(env, state->domain, work);
  return 0;
}

int cutset_add_received_cuts(MipState* state, double* work) {
  const ModelCuts* r = cutset_model_cuts(state->model);
  if (!r || r->count == 0 || !state->cuts) return 0;
  // The cuts were stored for a column space the model may since have left: every
  // row is checked before any enters the pool, which stays as it was on a refusal.
  const int cols = state->model->Data->NumVars;
  for (int k = 0; k < r->count; ++k) {
    if (r->starts[k + 1] < r->starts[k]) {
      errors_printf(env_of(state), QRX_ERROR_NODEFILE, 1, "Received cut %d has a negative length", k);
      return QRX_ERROR_NODEFILE;
    }
    for (int e = r->starts[k]; e < r->starts[k + 1]; ++e)
      if (r->ind[e] < 0 || r->ind[e] >= cols) {
        errors_printf(env_of(state), QRX_ERROR_NODEFILE, 1,
                      "Received cut %d holds column %d outside the search's %d columns", k, r->ind[e], cols);
        return QRX_ERROR_NODEFILE;
      }
  }
  CutPool* pool = state->cuts;
  const int before = pool->candidates.count;
  for (int k = 0; k < r->count; ++k) {
    const int b = r->starts[k];
    if (int rc = cutset_add_global_cut(state, r->starts[k + 1] - b, r->ind + b, r->val + b, r->sense[k],
                                       kCutTypeReceived, r->level ? r->level[k] : 1, 0, r->rhs[k], nullptr, work);
        rc != 0)
      return rc;
  }
  if (r->into_lp) {
    if (int rc = cutset_activate_candidates(env_of(state), pool, before); rc != 0) return rc;
  }
  if (int rc = cutset_index_cut_columns(state, &pool->active); rc != 0) return rc;
  if (pool->active.count > 0 && state->domain && state->domain->engine)
    return boundset_propagate_all(env_of(state), state->domain, work);
  return 0;
}

// ---------------------------------------------------------------- flat format

namespace {

// The seven arrays a cut export hands out (level only when asked), taken together and
// given back together when one is refused.
struct CutArrays {
  int* st = nullptr;
  int* ix = nullptr;
  double* vx = nullptr;
  char* sx = nullptr;
  double* rx = nullptr;
  int* tx = nullptr;
  int* lx = nullptr;
  bool alloc(SolverEnv* env, int nc, std::int64_t nz, bool level) {
    st = alloc_n<int>(env, nc + 1);
    if (nc > 0) {
      ix = alloc_n<int>(env, nz);
      vx = alloc_n<double>(env, nz);
      sx = alloc_n<char>(env, nc);
      rx = alloc_n<double>(env, nc);
      tx = alloc_n<int>(env, nc);
      if (level) lx = alloc_n<int>(env, nc);
    }
    if (st && (nc == 0 || (ix && vx && sx && rx && tx && (!level || lx)))) return true;
    for (void* b : {static_cast<void*>(st), static_cast<void*>(ix), static_cast<void*>(vx), static_cast<void*>(sx),
                    static_cast<void*>(rx), static_cast<void*>(tx), static_cast<void*>(lx)})
      malloc_free(env, b);
    return false;
  }
  void hand_out(int** starts, int** ind, double** val, char** sense, double** rhs, int** type, int** level) const {
    *starts = st;
    *ind = ix;
    *val = vx;
    *sense = sx;
    *rhs = rx;
    *type = tx;
    if (level) *level = lx;
  }
};

// A compute-server model's active list through routine 47, copied into env's blocks
// (the client hands them out on the model's environment, which may count elsewhere).
int export_remote_cuts(SolverEnv* env, SolverModel* model, int active, int* count, int** starts, int** ind,
                       double** val, char** sense, double** rhs, int** type, int** level) {
  if (!active) {
    errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "Only the active cuts of a compute-server model can be exported");
    return QRX_ERROR_NOT_SUPPORTED;
  }
  ClientCuts got;
  if (int rc = client_fetch_cuts(model, &got); rc != 0) return rc;
  SolverEnv* from = model->Env;
  const int nc = got.count;
  const std::int64_t nz = got.beg[nc];
  CutArrays a;
  const bool ok = a.alloc(env, nc, nz, level != nullptr);
  if (ok) {
    std::memcpy(a.st, got.beg, sizeof(int) * (static_cast<std::size_t>(nc) + 1));
    if (nz > 0) {
      std::memcpy(a.ix, got.ind, sizeof(int) * static_cast<std::size_t>(nz));
      std::memcpy(a.vx, got.val, sizeof(double) * static_cast<std::size_t>(nz));
    }
    if (nc > 0) {
      std::memcpy(a.sx, got.sense, static_cast<std::size_t>(nc));
      std::memcpy(a.rx, got.rhs, sizeof(double) * static_cast<std::size_t>(nc));
      std::memcpy(a.tx, got.extra0, sizeof(int) * static_cast<std::size_t>(nc));
      if (a.lx) std::memcpy(a.lx, got.extra1, sizeof(int) * static_cast<std::size_t>(nc));
    }
  }
  for (void* b : {static_cast<void*>(got.beg), static_cast<void*>(got.ind), static_cast<void*>(got.val),
                  static_cast<void*>(got.sense), static_cast<void*>(got.rhs), static_cast<void*>(got.extra0),
                  static_cast<void*>(got.extra1)})
    malloc_free(from, b);
  if (!ok) return 10001;
  *count = nc;
  a.hand_out(starts, ind, val, sense, rhs, type, level);
  return 0;
}

// Cuts for a compute-server model through routine 52, which stores them for its next
// search's set-up (not into a running LP); absent levels go as level 1.
int store_remote_cuts(SolverModel* model, int count, const int* starts, const int* ind, const double* val,
                      const char* sense, const double* rhs, const int* type, const int* level, int into_lp) {
  SolverEnv* env = model->Env;
  if (into_lp) {
    errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "Cuts for a compute-server model cannot enter its LP directly");
    return QRX_ERROR_NOT_SUPPORTED;
  }
  EnvBuffer<int> ones;
  if (!level) {
    if (!ones.alloc_zeroed(env, static_cast<std::size_t>(count))) return 10001;
    std::fill(ones.data(), ones.data() + count, 1);
    level = ones.data();
  }
  ClientCuts c;
  c.count = count;
  c.beg = const_cast<int*>(starts);
  c.ind = const_cast<int*>(ind);
  c.val = const_cast<double*>(val);
  c.sense = const_cast<char*>(sense);
  c.rhs = const_cast<double*>(rhs);
  c.extra0 = const_cast<int*>(type);
  c.extra1 = const_cast<int*>(level);
  return client_store_cuts(model, c);
}

}  // namespace

int cutset_export_cuts(SolverEnv* env, SolverModel* model, MipState* state, int active, int* count, int** starts,
                       int** ind, double** val, char** sense, double** rhs, int** type, int** level) {
  *count = 0;
  *starts = nullptr;
  *ind = nullptr;
  *val = nullptr;
  *sense = nullptr;
  *rhs = nullptr;
  *type = nullptr;
  if (level) *level = nullptr;
  if (model && model->RemoteId > 0) return export_remote_cuts(env, model, active, count, starts, ind, val, sense, rhs, type, level);
  const MipState* s = state;
  if (model) {
    // The kept search of the model (that of its presolved model), at its current level.
    const MipState* k = tree_model_mip(model->Presolved ? model->Presolved : model);
    const MipState* r = k && k->root ? k->root : k;
    s = r && r->origin ? r->origin : r;
  }
  if (!s || !s->cuts) {
    errors_printf(env, 10005, 1, "No cut pool available");
    return 10005;
  }
  const CutList& l = active ? s->cuts->active : s->cuts->candidates;
  const int nc = l.count;
  const std::int64_t nz = std::max<std::int64_t>(l.nonzeros, 0);
  CutArrays a;
  if (!a.alloc(env, nc, nz, level != nullptr)) return 10001;
  int* st = a.st;
  st[0] = 0;
  for (int k = 0; k < nc; ++k) {
    const CutRecord* c = l.records[k];
    for (int e = 0; e < c->len; ++e) {
      a.ix[st[k] + e] = c->ind[e];
      a.vx[st[k] + e] = c->val[e] * c->scale;
    }
    st[k + 1] = st[k] + c->len;
    a.sx[k] = c->sense;
    a.rx[k] = c->rhs * c->scale;
    a.tx[k] = c->type;
    if (a.lx) a.lx[k] = c->level;
  }
  *count = nc;
  a.hand_out(starts, ind, val, sense, rhs, type, level);
  return 0;
}

void cutset_free_model_cuts(SolverModel* model) {
  ModelCuts* r = model ? cutset_model_cuts(model) : nullptr;
  if (!r) return;
  SolverEnv* env = model->Env;
  for (void* b : {static_cast<void*>(r->starts), static_cast<void*>(r->ind), static_cast<void*>(r->val),
                  static_cast<void*>(r->sense), static_cast<void*>(r->rhs), static_cast<void*>(r->type),
                  static_cast<void*>(r->level)})
    malloc_free(env, b);
  malloc_free(env, r);
  model->Cuts = nullptr;
}

int cutset_store_model_cuts(SolverModel* model, int count, const int* starts, const int* ind, const double* val,
                            const char* sense, const double* rhs, const int* type, const int* level, int into_lp) {
  if (count <= 0) return 0;
  SolverEnv* env = model->Env;
  if (model->RemoteId > 0) return store_remote_cuts(model, count, starts, ind, val, sense, rhs, type, level, into_lp);
  const int nz = starts[count];
  auto* r = static_cast<ModelCuts*>(malloc_calloc(env, 1, sizeof(ModelCuts)));
  if (!r) return 10001;
  r->starts = alloc_n<int>(env, count + 1);
  r->ind = alloc_n<int>(env, nz);
  r->val = alloc_n<double>(env, nz);
  r->sense = alloc_n<char>(env, count);
  r->rhs = alloc_n<double>(env, count);
  r->type = alloc_n<int>(env, count);
  r->level = alloc_n<int>(env, count);
  if (!r->starts || !r->ind || !r->val || !r->sense || !r->rhs || !r->type || !r->level) {
    ModelCuts* keep = cutset_model_cuts(model);
    model->Cuts = r;
    cutset_free_model_cuts(model);
    model->Cuts = keep;
    return 10001;
  }
  std::memcpy(r->starts, starts, sizeof(int) * (static_cast<std::size_t>(count) + 1));
  if (nz > 0) {
    std::memcpy(r->ind, ind, sizeof(int) * static_cast<std::size_t>(nz));
    std::memcpy(r->val, val, sizeof(double) * static_cast<std::size_t>(nz));
  }
  std::memcpy(r->sense, sense, static_cast<std::size_t>(count));
  std::memcpy(r->rhs, rhs, sizeof(double) * static_cast<std::size_t>(count));
  std::memcpy(r->type, type, sizeof(int) * static_cast<std::size_t>(count));
  if (level) std::memcpy(r->level, level, sizeof(int) * static_cast<std::size_t>(count));
  else std::fill(r->level, r->level + count, 1);
  r->count = count;
  r->into_lp = into_lp;
  cutset_free_model_cuts(model);
  model->Cuts = r;
  return 0;
}

// ---------------------------------------------------------------- evaluation

double cutset_cut_violation(const CutRecord* c, const double* x) {
  double a = 0;
  for (int k = 0; k < c->len; ++k) a += c->val[k] * x[c->ind[k]];
  if (c->sense == '=') return std::fabs(a - c->rhs);
  return a > c->rhs ? a - c->rhs : 0.0;
}

bool cutset_list_violated(const CutList* list, int skip_lp, const double* x, double tol) {
  for (int k = 0; k < list->count; ++k) {
    const CutRecord* c = list->records[k];
    if (skip_lp && c->lp_slot >= 0) continue;
    if (cutset_cut_violation(c, x) > tol) return true;
  }
  return false;
}

double cutset_list_max_violation(const CutList* list, const double* x) {
  double worst = 0;
  for (int k = 0; k < list->count; ++k) {
    const CutRecord* c = list->records[k];
    worst = std::max(worst, cutset_cut_violation(c, x) * c->scale);
  }
  return worst;
}

// ---------------------------------------------------------------- selection and upkeep

namespace {

constexpr int kRowCutsSel = param_row("Cuts");
constexpr int kRowFeasTolSel = param_row("FeasibilityTol");
constexpr int kRowDistributed = param_row("QUOR_PAR_DISTRIBUTED");
constexpr int kRowCutOrthTol = param_row("QUOR_PAR_CUTORTHTOL");
constexpr int kRowCutDenseFac = param_row("QUOR_PAR_CUTDENSEFAC");

// A column this far from the bound its coefficient pushes against can move.
constexpr double kMoveTol = 1e-6;
// Smallest violation of a promoted cut (the quadratic loop's cuts: FeasibilityTol).
constexpr double kMinViolation = 1e-3;
// Efficacy factor of a cut tight at the incumbent.
constexpr double kIncumbentBonus = 100.0;
// A cut is tight at the incumbent within this.
constexpr double kTightTol = 1e-6;
// Cleaning keeps often violated cuts first: one hit outweighs this many nonzeros.
constexpr double kHitWeight = 1e6;

// Types whose cuts are never held back for lying along the objective.
bool objective_exempt(int type) {
  return type == kCutTypeUser || type == kCutTypeLazy || type == kCutTypeQuadPoint || type == kCutTypeReceived ||
         type == kCutTypeLazyRow;
}

struct Scored {
  int pos;
  double score;
  double norm;
  double viol;
};

// act[t] = a.x for the record at rec[pos[t]], t < count. The sums of four records run
// side by side so that their additions overlap; each adds its own terms in its own
// order, so every sum is the one a loop over that record alone gives.
void record_activities(CutRecord* const* rec, const int* pos, int count, const double* x, double* act) {
  constexpr int kLanes = 4;
  const int* ind[kLanes];
  const double* val[kLanes];
  int left[kLanes], slot[kLanes];
  double sum[kLanes];
  int next = 0;
  // Lane l takes the next record with entries; empty ones have activity 0 at once.
  auto take = [&](int l) {
    while (next < count) {
      const CutRecord* c = rec[pos[next]];
      if (c->len > 0) {
        ind[l] = c->ind;
        val[l] = c->val;
        left[l] = c->len;
        slot[l] = next++;
        sum[l] = 0.0;
        return true;
      }
      act[next++] = 0.0;
    }
    return false;
  };
  int live = 0;
  while (live < kLanes && take(live)) ++live;
  while (live == kLanes) {
    const int step = std::min(std::min(left[0], left[1]), std::min(left[2], left[3]));
    double s0 = sum[0], s1 = sum[1], s2 = sum[2], s3 = sum[3];
    for (int k = 0; k < step; ++k) {
      s0 += val[0][k] * x[ind[0][k]];
      s1 += val[1][k] * x[ind[1][k]];
      s2 += val[2][k] * x[ind[2][k]];
      s3 += val[3][k] * x[ind[3][k]];
    }
    sum[0] = s0, sum[1] = s1, sum[2] = s2, sum[3] = s3;
    for (int l = 0; l < kLanes; ++l) {
      ind[l] += step;
      val[l] += step;
      left[l] -= step;
    }
    // Finished lanes hand over their sums and take the next records. Once none is
    // left to take, the last lane fills the place of a finished one and the few
    // lanes that remain finish alone.
    for (int l = 0; l < live;) {
      if (left[l] > 0) {
        ++l;
        continue;
      }
      act[slot[l]] = sum[l];
      if (take(l)) continue;
      --live;
      ind[l] = ind[live], val[l] = val[live], left[l] = left[live], slot[l] = slot[live], sum[l] = sum[live];
    }
  }
  for (int l = 0; l < live; ++l) {
    double a = sum[l];
    for (int k = 0; k < left[l]; ++k) a += val[l][k] * x[ind[l][k]];
    act[slot[l]] = a;
  }
}

// Makes room for `more` records in l without touching its contents.
bool reserve_records(SolverEnv* env, CutList* l, int more) {
  if (l->count + more <= l->capacity && l->records) return true;
  int cap = l->records ? std::max(l->capacity, 1) : kFirstCapacity;
  while (cap < l->count + more) cap *= 2;
  auto* r = static_cast<CutRecord**>(malloc_realloc(env, l->records, sizeof(CutRecord*) * (static_cast<std::size_t>(cap) + 1)));
  if (!r) return false;
  l->records = r;
  l->capacity = cap;
  return true;
}

}  // namespace

bool cutset_column_can_move(const double* lb, const double* ub, const double* x, int j, double a) {
  return (a > 0 && x[j] > lb[j] + kMoveTol) || (a < 0 && x[j] < ub[j] - kMoveTol);
}

bool cutset_cut_infeasible_in_box(const MipState* state, const double* lb, const double* ub, double* work) {
  const CutList& l = state->cuts->candidates;
  for (int k = 0; k < l.count; ++k) {
    const CutRecord* c = l.records[k];
    if (misc_row_min_activity(c->len, c->ind, c->val, lb, ub, work, 1.0) > c->rhs + 1e-6) return true;
  }
  return false;
}

int cutset_select_cuts(MipNode* node, CutList* F, CutList* T, const double* x, const double* y, int min_hits,
                       int row_limit, std::int64_t nz_limit, double t, double dfac, int budget,
                       std::int64_t nz_budget, int excl_count, const int* excl, int* added, double* largest,
                       double* work, ScratchBlock* kept) {
  MipState* s = node->owner;
  SolverEnv* env = env_of(s);
  CutPool* pool = s->cuts;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars;
  const double R = d->NumConstrs, Q = d->NumQConstrs;
  const double N = static_cast<double>(d->NumNZs), QN = 0.0;
  double w = 0.0;
  if (t == 0) t = 0.75;
  if (dfac == 0) dfac = (!s->root_finished || param_int<kRowCutsSel>(env) >= 2) ? 1000.0 : 20.0;
  const double L = std::min(2e9, (N + QN) * dfac / (R + Q + 1) + 1000);
  const int density_limit = static_cast<int>(L);
  if (row_limit == -1) row_limit = pool->row_limit;
  if (nz_limit == -1) nz_limit = pool->nz_limit;
  if (budget == -1) budget = static_cast<int>(0.05 * (R + Q) + 1000);
  if (nz_budget == -1) nz_budget = static_cast<std::int64_t>(0.02 * (N + QN) + 10000);
  const double* lb = tree_local_lower_bounds(s);
  const double* ub = tree_local_upper_bounds(s);
  const bool keep_viol = largest && d->NumQConstrs > 0;

  // The objective direction, unless the objective is quadratic or empty.
  ScratchArray<double> obj;
  double onorm = 0.0;
  if (d->NumQNZs == 0) {
    if (!obj.get(env, kept, kSelObj, static_cast<std::size_t>(n) + 1, true)) return 10001;
    onorm = objective_direction(d, obj.data());
  }
  const bool use_obj = onorm > 0;
  // The records' settled objective tests hold while the list's objective is this one.
  const CutObjective* fob = F->objective;
  const bool settled = use_obj && fob && fob->dir && fob->cols == n &&
                       std::memcmp(fob->dir, obj.data(), sizeof(double) * static_cast<std::size_t>(n)) == 0;

  // Scoring.
  const int first = std::max(F->start, 0);
  ScratchArray<Scored> cand;
  ScratchArray<std::int64_t> col_start;
  if (!cand.get(env, kept, kSelCand, static_cast<std::size_t>(std::max(F->count - first, 0)) + 1, true) ||
      !col_start.get(env, kept, kSelColStart, static_cast<std::size_t>(n) + 2, true))
    return 10001;
  // Activities first, side by side, for every record scoring looks at except those
  // whose objective test is still to take (their own pass gives the activity too) and
  // those the settled test refuses.
  auto settled_test = [&](const CutRecord* c) { return settled && c->obj_list == F; };
  const std::size_t span = static_cast<std::size_t>(std::max(F->count - first, 0)) + 1;
  ScratchArray<int> plain_pos;
  ScratchArray<double> plain_act;
  if (!plain_pos.get(env, kept, kSelPlainPos, span, false) || !plain_act.get(env, kept, kSelPlainAct, span, false))
    return 10001;
  int nplain = 0, e = 0;
  for (int p = first; p < F->count; ++p) {
    while (e < excl_count && excl[e] < p - first) ++e;
    if (e < excl_count && excl[e] == p - first) continue;
    const CutRecord* c = F->records[p];
    if (c->lp_slot >= 0) continue;
    const bool cosine = !objective_exempt(c->type) && use_obj;
    if (cosine && !(settled_test(c) && !c->along_obj)) continue;
    plain_pos[static_cast<std::size_t>(nplain++)] = p;
  }
  record_activities(F->records, plain_pos.data(), nplain, x, plain_act.data());

  int nc = 0, next_plain = 0;
  e = 0;
  const double min_viol_18 = param_dbl<kRowFeasTolSel>(env);
  for (int p = first; p < F->count; ++p) {
    w += 4;
    while (e < excl_count && excl[e] < p - first) ++e;
    if (e < excl_count && excl[e] == p - first) continue;
    CutRecord* c = F->records[p];
    if (c->lp_slot >= 0) continue;
    // A record whose list settled its objective test has its activity from above,
    // unless the test refuses it; otherwise one pass gives the activity and the
    // objective product. Most candidates are not violated at x; only the violated
    // ones need the norm over the columns that can move.
    const bool cosine = !objective_exempt(c->type) && use_obj;
    double act = 0.0, o = 0.0;
    if (cosine && settled_test(c)) {
      w += 3.0 * c->len;
      if (c->along_obj) continue;
      act = plain_act[static_cast<std::size_t>(next_plain++)];
    } else if (cosine) {
      for (int k = 0; k < c->len; ++k) {
        const int j = c->ind[k];
        act += c->val[k] * x[j];
        o -= c->val[k] * obj[static_cast<std::size_t>(j)];
      }
      w += 3.0 * c->len;
      // Only a cut leaning along the objective (o > 0) can pass the cosine test.
      if (o > 0) {
        double cn = 0.0;
        for (int k = 0; k < c->len; ++k) cn += c->val[k] * c->val[k];
        cn = std::sqrt(cn);
        if (cn > 0 && o / (onorm * cn) > kObjParallel) continue;
      }
    } else {
      act = plain_act[static_cast<std::size_t>(next_plain++)];
    }
    w += 2.0 * c->len;
    const double min_viol = c->type == kCutTypeQuadLoop ? min_viol_18 : kMinViolation;
    const bool below = c->sense == '=' && act - c->rhs < 0;
    const double v = below ? c->rhs - act : act - c->rhs;
    if (!(v > min_viol)) continue;
    double q = 0.0, wy = 0.0;
    for (int k = 0; k < c->len; ++k) {
      const int j = c->ind[k];
      const double a = c->val[k];
      if (cutset_column_can_move(lb, ub, x, j, below ? -a : a)) q += a * a;
      if (y) wy += a * y[j];
    }
    if (y) {
      wy -= c->rhs;
      if (c->sense == '=') wy = std::fabs(wy);
    }
    const double norm = std::sqrt(std::max(q, 1e-10));
    double eff = v / norm;
    if (y && wy >= -kTightTol) eff *= kIncumbentBonus;
    c->hits += 1;
    Scored& sc = cand[static_cast<std::size_t>(nc++)];
    sc.pos = p;
    sc.norm = norm;
    sc.viol = v;
    sc.score = c->len > density_limit ? -1.0 / eff : eff;
    for (int k = 0; k < c->len; ++k) col_start[static_cast<std::size_t>(c->ind[k]) + 1] += 1;
  }
  std::sort(cand.data(), cand.data() + nc, [](const Scored& a, const Scored& b) { return a.score > b.score; });

  // Column index over the chosen cuts: per column its chosen cuts and their
  // normalised coefficients, filled as cuts are accepted.
  for (int j = 0; j < n; ++j) col_start[static_cast<std::size_t>(j) + 1] += col_start[static_cast<std::size_t>(j)];
  const std::size_t total = static_cast<std::size_t>(col_start[static_cast<std::size_t>(n)]) + 1;
  // Per chosen cut (at most nc of them): its dot product and sign balance with the cut
  // under test, and whether it is already on the touched list. The mark, not the
  // running sums, says so: opposite products bring both back to zero, and the cut
  // would be listed again.
  ScratchArray<int> col_cut, fill, chosen, net, touched, seen;
  ScratchArray<double> col_val, dot;
  const std::size_t per_cut = static_cast<std::size_t>(nc) + 1;
  if (!col_cut.get(env, kept, kSelColCut, total, true) || !col_val.get(env, kept, kSelColVal, total, true) ||
      !fill.get(env, kept, kSelFill, static_cast<std::size_t>(n) + 1, true) ||
      !chosen.get(env, kept, kSelChosen, per_cut, true) || !net.get(env, kept, kSelNet, per_cut, true) ||
      !touched.get(env, kept, kSelTouched, per_cut, true) || !seen.get(env, kept, kSelSeen, per_cut, true) ||
      !dot.get(env, kept, kSelDot, per_cut, true))
    return 10001;
  int nchosen = 0;
  std::int64_t chosen_nz = 0;
  for (int k = 0; k < nc; ++k) {
    w += 7;
    const Scored& sc = cand[static_cast<std::size_t>(k)];
    const CutRecord* c = F->records[sc.pos];
    bool stop = false;
    if (c->hits >= min_hits && chosen_nz + c->len <= nz_budget) {
      int nt = 0;
      for (int q = 0; q < c->len; ++q) {
        const int j = c->ind[q];
        if (!cutset_column_can_move(lb, ub, x, j, c->val[q])) continue;
        const double a = c->val[q] / sc.norm;
        const std::int64_t b0 = col_start[static_cast<std::size_t>(j)];
        const int cnt = fill[static_cast<std::size_t>(j)];
        w += 5;
        for (int r = 0; r < cnt; ++r) {
          const int ck = col_cut[static_cast<std::size_t>(b0 + r)];
          const double ab = a * col_val[static_cast<std::size_t>(b0 + r)];
          if (!seen[static_cast<std::size_t>(ck)]) {
            seen[static_cast<std::size_t>(ck)] = 1;
            touched[static_cast<std::size_t>(nt++)] = ck;
          }
          dot[static_cast<std::size_t>(ck)] += ab;
          net[static_cast<std::size_t>(ck)] += ab > 0 ? 1 : -1;
          w += 4;
        }
      }
      bool parallel = false;
      for (int r = 0; r < nt && !parallel; ++r) {
        const int ck = touched[static_cast<std::size_t>(r)];
        const CutRecord* o = F->records[cand[static_cast<std::size_t>(chosen[static_cast<std::size_t>(ck)])].pos];
        const double rk = static_cast<double>(net[static_cast<std::size_t>(ck)]) / std::max(o->len, 1) +
                          dot[static_cast<std::size_t>(ck)];
        w += 8;
        if (!(c->sense == '=' && o->sense != '=') && rk > 2 * t) parallel = true;
      }
      for (int r = 0; r < nt; ++r) {
        const int ck = touched[static_cast<std::size_t>(r)];
        dot[static_cast<std::size_t>(ck)] = 0.0;
        net[static_cast<std::size_t>(ck)] = 0;
        seen[static_cast<std::size_t>(ck)] = 0;
        w += 3;
      }
      if (!parallel) {
        chosen[static_cast<std::size_t>(nchosen)] = k;
        if (nchosen + T->count >= row_limit || chosen_nz + T->nonzeros >= nz_limit || c->len == 0) {
          ++nchosen;
          stop = true;
        } else {
          for (int q = 0; q < c->len; ++q) {
            const int j = c->ind[q];
            if (!cutset_column_can_move(lb, ub, x, j, c->val[q])) continue;
            const std::size_t slot =
                static_cast<std::size_t>(col_start[static_cast<std::size_t>(j)] + fill[static_cast<std::size_t>(j)]++);
            col_cut[slot] = nchosen;
            col_val[slot] = c->val[q] / sc.norm;
          }
          ++nchosen;
          chosen_nz += c->len;
          if (nchosen > budget) stop = true;
        }
      }
    }
    if (stop || k + 1 >= nc) break;
    if (nchosen >= 1 && cand[static_cast<std::size_t>(k) + 1].score < 0) break;
  }

  // Append in acceptance order; room first so that the appends cannot fail.
  if (!reserve_records(env, T, nchosen)) return 10001;
  const bool to_active = T == &pool->active;
  for (int r = 0; r < nchosen; ++r) {
    const Scored& sc = cand[static_cast<std::size_t>(chosen[static_cast<std::size_t>(r)])];
    CutRecord* c = F->records[sc.pos];
    if (to_active) c->lp_slot = T->count;
    T->records[T->count++] = c;
    T->nonzeros += c->len;
    if (added) *added += 1;
    if (keep_viol && c->type == kCutTypeQuadLoop) *largest = std::max(*largest, sc.viol);
    w += 3;
  }
  if (work) *work += w;
  return 0;
}

int cutset_promote_pool_cuts(MipNode* node, int excl_count, const int* excl, int* added, double* largest,
                             double* work) {
  *added = 0;
  MipState* s = node->owner;
  SolverEnv* env = env_of(s);
  CutPool* p = s->cuts;
  if (!p || p->active.count >= p->row_limit || p->active.nonzeros >= p->nz_limit ||
      param_int<kRowDistributed>(env) > 1)
    return 0;
  const double* x = node->result ? node->result->solution : nullptr;
  if (!x) return 0;
  p->calls += 1;
  return cutset_select_cuts(node, &p->candidates, &p->active, x, tree_incumbent_vector(s), node->depth > 0 ? 2 : 0,
                            -1, -1, param_dbl<kRowCutOrthTol>(env), param_dbl<kRowCutDenseFac>(env), -1, -1,
                            excl_count, excl, added, largest, work, p->select_work);
}

int cutset_clean_pool(SolverEnv* env, MipState* state, double* work) {
  CutPool* p = state->cuts;
  CutList& l = p->candidates;
  const int A = p->row_limit;
  const std::int64_t W = p->nz_limit;
  if (l.count <= 2 * static_cast<std::int64_t>(A) && l.nonzeros <= 2 * W) return 0;
  EnvBuffer<int> pos;
  EnvBuffer<double> key;
  if (!pos.alloc_zeroed(env, static_cast<std::size_t>(l.count) + 1) ||
      !key.alloc_zeroed(env, static_cast<std::size_t>(l.count) + 1))
    return 10001;
  int nk = 0;
  double w = 0;
  for (int k = 0; k < l.count; ++k) {
    const CutRecord* c = l.records[k];
    w += 2;
    if (c->lp_slot >= 0) continue;
    pos[static_cast<std::size_t>(nk)] = k;
    key[static_cast<std::size_t>(k)] = c->len - kHitWeight * c->hits;
    ++nk;
    w += 4;
  }
  std::stable_sort(pos.data(), pos.data() + nk,
                   [&](int a, int b) { return key[static_cast<std::size_t>(a)] > key[static_cast<std::size_t>(b)]; });
  int count = l.count;
  std::int64_t nz = l.nonzeros;
  for (int r = 0; r < nk && (nz > W || count > A); ++r) {
    CutRecord*& c = l.records[pos[static_cast<std::size_t>(r)]];
    nz -= c->len;
    --count;
    cutset_free_cut(env, &c);
    w += 3;
  }
  // Compact, keeping order; the start follows the record that held it.
  int to = 0, new_start = 0;
  for (int k = 0; k < l.count; ++k) {
    if (!l.records[k]) continue;
    if (k < l.start) ++new_start;
    l.records[to++] = l.records[k];
    w += 2;
  }
  l.start = new_start;
  l.count = to;
  l.nonzeros = 0;
  for (int k = 0; k < l.count; ++k) l.nonzeros += l.records[k]->len;
  idxhash_free(env, &l.dup);
  const bool had_index = l.col_start != nullptr;
  l.indexed = 0;
  if (work) *work += w;
  if (had_index) return cutset_index_cut_columns(state, &l);
  cutset_free_list_index(env, &l);
  return 0;
}

int cutset_drop_slack_root_cuts(MipNode* node, Relaxation* rel, WorkTimer* timer) {
  MipState* s = node->owner;
  SolverModel* lp = rel->model;
  CutList& a = s->cuts->active;
  const int n = s->model->Data->NumVars;
  const int m0 = s->model->Data->NumConstrs, m = lp->Data->NumConstrs;
  NodeData* nd = node->data;
  const NodeLpResult* res = node->result;
  // The last solve's basis and slacks over the rows the model holds now.
  if (lp->Status != kLpStatusOptimal || m == m0 || m - m0 != a.count || !res || !res->solution ||
      res->lp_status != kNodeLpOptimal || res->rows != m || !nd || !nd->col_basis || nd->basis_rows != m)
    return 0;
  SolverEnv* env = env_of(s);
  double* work = timer ? &timer->work : nullptr;
  int* cbasis = nd->col_basis + n;
  const double* slack = res->solution + n;
  EnvBuffer<int> drop;
  if (!drop.alloc_zeroed(env, static_cast<std::size_t>(a.count) + 1)) return 10001;
  int ndrop = 0, to = 0;
  for (int k = 0; k < a.count; ++k) {
    CutRecord* c = a.records[k];
    const int row = m0 + k;
    const bool kept_type = c->type == kCutTypeLazy || c->type == kCutTypeQuadPoint || c->type == kCutTypeReceived ||
                           c->type == kCutTypeLazyRow;
    if (cbasis[row] == kRowBasic && !kept_type && slack[row] > kSlackCutTol) {
      c->lp_slot = -1;
      drop[static_cast<std::size_t>(ndrop++)] = row;
      continue;
    }
    c->lp_slot = to;
    a.records[to++] = c;
    // The basis follows its rows: a dropped row takes its basic slack along.
    cbasis[m0 + to - 1] = cbasis[row];
  }
  if (work) *work += 2.0 * a.count;
  if (ndrop == 0) return 0;
  a.count = to;
  a.nonzeros = 0;
  for (int k = 0; k < to; ++k) a.nonzeros += a.records[k]->len;
  nd->basis_rows = m - ndrop;
  if (int rc = QRXdelconstrs(lp, ndrop, drop.data()); rc != 0) return rc;
  if (int rc = QRXupdatemodel(lp); rc != 0) return rc;
  // The node's basis (rows compacted) restarts the solve.
  rel->basis_id = -1;
  if (int rc = relsolve_solve_relaxation(node, rel, timer); rc != 0) return rc;
  if (int rc = cutset_index_cut_columns(s, &a); rc != 0) return rc;
  if (s->domain && s->domain->engine) return boundset_propagate_all(env, s->domain, work);
  return 0;
}

namespace {

// A cut whose row stayed basic over this many tree solves in a row is aged; the drop
// waits until aged cuts are a quarter of the active list and at least kMinAgedDrop, so
// that node bases go out of date seldom.
constexpr int kCutSlackAge = 20;
constexpr int kMinAgedDrop = 8;

// Lazy, received and approximation rows stay in the LP whatever their slack.
bool kept_in_lp(const CutRecord* c) { return cutset_type_unchecked(c->type) || c->type == kCutTypeQuadLoop; }

// Takes the cuts `leaves` picks out of the active list: their slots go to -1, the others
// close up in order, and the LP rows of those that leave (m0 + slot) go to rows (may be
// NULL). Returns how many left.
template <class Leaves>
int leave_active_list(CutList& a, Leaves leaves, int m0, int* rows) {
  int out = 0, to = 0;
  for (int k = 0; k < a.count; ++k) {
    CutRecord* c = a.records[k];
    if (leaves(c)) {
      c->lp_slot = -1;
      if (rows) rows[out] = m0 + k;
      ++out;
      continue;
    }
    c->lp_slot = to;
    a.records[to++] = c;
  }
  a.count = to;
  a.nonzeros = 0;
  for (int k = 0; k < to; ++k) a.nonzeros += a.records[k]->len;
  return out;
}

}  // namespace

void cutset_age_active_cuts(MipState* state, const int* row_basis, int rows, double* work) {
  CutPool* p = state->cuts;
  if (!p || !row_basis) return;
  CutList& a = p->active;
  const int m0 = state->model->Data->NumConstrs;
  if (rows != m0 + a.count) return;
  for (int k = 0; k < a.count; ++k) {
    CutRecord* c = a.records[k];
    if (row_basis[m0 + k] == kRowBasic)
      c->slack_age += 1;
    else
      c->slack_age = 0;
  }
  if (work) *work += a.count;
}

int cutset_drop_aged_cuts(MipState* state, Relaxation* rel, double* work) {
  CutPool* p = state->cuts;
  if (!p || !rel || !rel->model || rel->owner != state || rel->quadratic) return 0;
  CutList& a = p->active;
  SolverModel* lp = rel->model;
  const int m0 = state->model->Data->NumConstrs;
  if (lp->Data->NumConstrs != m0 + a.count) return 0;
  int aged = 0;
  for (int k = 0; k < a.count; ++k) {
    const CutRecord* c = a.records[k];
    if (c->lp_slot != k) return 0;  // the rows no longer stand in the active order
    aged += c->slack_age >= kCutSlackAge && !kept_in_lp(c);
  }
  if (work) *work += a.count;
  if (aged < kMinAgedDrop || 4 * aged < a.count) return 0;
  SolverEnv* env = env_of(state);
  EnvBuffer<int> drop;
  if (!drop.alloc_zeroed(env, static_cast<std::size_t>(aged) + 1)) return 10001;
  const int ndrop = leave_active_list(
      a,
      [](CutRecord* c) {
        if (c->slack_age < kCutSlackAge || kept_in_lp(c)) return false;
        c->slack_age = 0;
        return true;
      },
      m0, drop.data());
  if (work) *work += 3.0 * ndrop + a.count;
  // Rows with basic slacks leave a basis of the rest: the relaxation's basis stays its
  // start for the next node.
  if (int rc = QRXdelconstrs(lp, ndrop, drop.data()); rc != 0) return rc;
  if (int rc = QRXupdatemodel(lp); rc != 0) return rc;
  state->cut_epoch += 1;
  if (int rc = cutset_index_cut_columns(state, &a); rc != 0) return rc;
  if (state->domain && state->domain->engine) return boundset_propagate_all(env, state->domain, work);
  return 0;
}

int cutset_drop_qc_cuts(MipState* state, double* work) {
  CutList& a = state->cuts->active;
  if (work) *work += a.count;
  const int out = leave_active_list(
      a, [](const CutRecord* c) { return c->type == kCutTypeQuadPoint || c->type == kCutTypeQuadLoop; }, 0, nullptr);
  if (out == 0) return 0;
  if (int rc = cutset_index_cut_columns(state, &a); rc != 0) return rc;
  if (state->domain && state->domain->engine) return boundset_propagate_all(env_of(state), state->domain, work);
  return 0;
}

namespace {

// Growth of a relaxation with N2 nonzeros and R2 rows over a model with N and R.
double growth_over(double N, double R, double N2, double R2) {
  return (N2 + 1000) / (N + 1000) + (R2 + 100) / (R + 100) - 2;
}

}  // namespace

double cutset_relaxation_growth(const MipState* state, const SolverModel* rel) {
  if (!state || !state->model || !state->model->Data || !rel || !rel->Data) return 0.0;
  const double N = static_cast<double>(state->model->Data->NumNZs), R = state->model->Data->NumConstrs;
  return growth_over(N, R, static_cast<double>(rel->Data->NumNZs), rel->Data->NumConstrs);
}

double cutset_active_growth(const MipState* state) {
  if (!state || !state->model || !state->model->Data || !state->cuts) return 0.0;
  const ModelData* d = state->model->Data;
  const CutList& a = state->cuts->active;
  const double N = static_cast<double>(d->NumNZs), R = d->NumConstrs;
  return growth_over(N, R, N + static_cast<double>(a.nonzeros), R + a.count);
}

ModelCuts* cutset_model_cuts(const SolverModel* m) { return static_cast<ModelCuts*>(m->Cuts); }
