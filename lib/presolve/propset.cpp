// The bound-propagation engine: life cycle, bound changes with their activity
// upkeep and implications, commit and undo. The propagation loop and the objective
// side are in propsetloop.cpp.
//
// Invariants kept by every operation: min_act/max_act/min_inf/max_inf describe the
// current box (incremental sums rounded outward, so never tighter than exact);
// max_range is never below the widest current term; a position is on change_stack[k]
// exactly when stack_slot[k] there is not -1; fixed_count counts columns with lb = ub.
#include "presolve/propset.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "presolve/propsetint.h"
#include "model/classify.h"
#include "model/model.h"
#include "presolve/lpprep.h"
#include "runtime/intstack.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/mutex.h"
#include "runtime/param.h"

namespace {

// These indices have to be compile-time constants, because param_int and param_dbl take them as
// template arguments further down.
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowDualReductions = param_row("DualReductions");

// Positions and rows keep this many spare entries when a growing pool enlarges them.
constexpr int kGrowthSpare = 16;

// The arrays over positions and over rows, walked alike by allocation, growth and release.
template <class F>
void for_position_arrays(PropagationSet* e, F&& f) {
  // The size handed to f is the element size, and it must match the field's real type: the callers
  // multiply it by a capacity and work on raw memory. A new per-position array belongs here so
  // that creation, growth and release all see it.
  f(reinterpret_cast<void**>(&e->lb), sizeof(double));
  f(reinterpret_cast<void**>(&e->ub), sizeof(double));
  f(reinterpret_cast<void**>(&e->base_lb), sizeof(double));
  f(reinterpret_cast<void**>(&e->base_ub), sizeof(double));
  f(reinterpret_cast<void**>(&e->change_stack[0]), sizeof(int));
  f(reinterpret_cast<void**>(&e->change_stack[1]), sizeof(int));
  f(reinterpret_cast<void**>(&e->stack_slot[0]), sizeof(int));
  f(reinterpret_cast<void**>(&e->stack_slot[1]), sizeof(int));
}

// Rows have their own walker because capacity_rows and capacity_positions differ by the column
// count and are grown separately in adopt_pool.
template <class F>
void for_row_arrays(PropagationSet* e, F&& f) {
  f(reinterpret_cast<void**>(&e->min_act), sizeof(double));
  f(reinterpret_cast<void**>(&e->max_act), sizeof(double));
  f(reinterpret_cast<void**>(&e->max_range), sizeof(double));
  f(reinterpret_cast<void**>(&e->min_inf), sizeof(int));
  f(reinterpret_cast<void**>(&e->max_inf), sizeof(int));
}

// These arrays depend on the model alone, so a change of the cut pool leaves them as they are.
// Only the release walks them, hence no element size; a new model copy must be listed here or
// propset_free will miss it.
template <class F>
void for_model_copies(PropagationSet* e, F&& f) {
  f(reinterpret_cast<void**>(&e->srow_start));
  f(reinterpret_cast<void**>(&e->srow_split));
  f(reinterpret_cast<void**>(&e->srow_col));
  f(reinterpret_cast<void**>(&e->srow_val));
  f(reinterpret_cast<void**>(&e->srow_key));
  f(reinterpret_cast<void**>(&e->quad_index));
  f(reinterpret_cast<void**>(&e->qcol_start));
  f(reinterpret_cast<void**>(&e->qcol_row));
  f(reinterpret_cast<void**>(&e->sos_col_start));
  f(reinterpret_cast<void**>(&e->sos_col_list));
  f(reinterpret_cast<void**>(&e->dual_blocked));
  f(reinterpret_cast<void**>(&e->qscratch_int));
  f(reinterpret_cast<void**>(&e->qscratch_dbl));
}

// Grows every array one walker yields to len entries; false when memory runs out.
template <class Walk>
bool grow_arrays(SolverEnv* env, PropagationSet* e, Walk walk, std::int64_t len) {
  // A failure stops the remaining calls and leaves that field's old pointer in place, while arrays
  // walked earlier already have the new length. The caller must therefore raise its capacity only
  // after a true result, and must set the added entries itself.
  bool ok = true;
  walk(e, [&](void** a, std::size_t size) {
    if (!ok) return;
    void* p = malloc_realloc(env, *a, static_cast<std::size_t>(len) * size);
    if (!p) {
      ok = false;
      return;
    }
    *a = p;
  });
  return ok;
}

// Returns zeroed memory, and null both for n <= 0 and when memory runs out. Callers tell the two
// apart by testing the count next to the pointer; the counting loops below also rely on the zeros.
template <class T>
T* take(SolverEnv* env, std::int64_t n) {
  if (n <= 0) return nullptr;
  return static_cast<T*>(malloc_calloc(env, static_cast<std::size_t>(n), sizeof(T)));
}

// Rows longer than this are sorted through a scratch copy.
constexpr std::int64_t kSortScratchFrom = 64;

// Rows longer than this (up to kSortScratchFrom) are put in order by merging.
constexpr int kMergeFrom = 12;

// Puts a row of at most kSortScratchFrom entries in the order the insertion sort gives
// (before(p, c): c goes ahead of p; ties keep their places) and charges the work that
// sort would: per entry after the first, the entries it passes and 1, in row order.
// The merge counts how many entries each one passes, in n log n steps instead of n^2.
// false (nothing done) when a key is NaN: the order is then no strict weak one.
template <class Before, class Charge>
bool merge_sort_row(int* col, double* val, double* key, int len, const Before& before, Charge&& charge) {
  // A NaN key makes every comparison with it false, which breaks the transitivity the merge counts
  // on. The test runs before anything is written, so the caller can still fall back to insertion
  // on the untouched row.
  for (int k = 0; k < len; ++k)
    if (std::isnan(key[k])) return false;
  struct Item {
    int col;
    double val, key;
    int pos;
  };
  Item a[kSortScratchFrom], b[kSortScratchFrom];
  int passed[kSortScratchFrom];
  for (int k = 0; k < len; ++k) {
    a[k] = {col[k], val[k], key[k], k};
    passed[k] = 0;
  }
  Item* from = a;
  Item* to = b;
  for (int width = 1; width < len; width *= 2) {
    for (int lo = 0; lo < len; lo += 2 * width) {
      const int mid = std::min(lo + width, len), hi = std::min(lo + 2 * width, len);
      int i = lo, j = mid, o = lo;
      while (i < mid && j < hi) {
        // The right one goes ahead of every left one still waiting exactly when it goes
        // ahead of the first of them (the order is a strict weak one).
        if (before(from[i].col, from[i].val, from[i].key, from[j].col, from[j].val, from[j].key)) {
          // The entry jumps over the mid - i left entries not yet placed. With keys 5, 9, 7, the 9
          // passes the 5 in the first round and the 7 passes the 5 in the second, one each, just
          // as insertion would count.
          passed[from[j].pos] += mid - i;
          to[o++] = from[j++];
        } else {
          to[o++] = from[i++];
        }
      }
      while (i < mid) to[o++] = from[i++];
      while (j < hi) to[o++] = from[j++];
    }
    std::swap(from, to);
  }
  for (int k = 0; k < len; ++k) {
    col[k] = from[k].col;
    val[k] = from[k].val;
    key[k] = from[k].key;
  }
  // The charges follow the original positions, not the sorted ones, so that the sequence equals
  // the one insertion makes. Keys 5, 9, 7 give the charges 2 and 2.
  for (int k = 1; k < len; ++k) charge(static_cast<double>(passed[k]) + 1.0);
  return true;
}

// The sorted row copy into e's arrays (allocated, zeroed), every work charge passed to
// charge in the order the sort makes them.
template <class Charge>
bool sort_rows(SolverEnv* env, PropagationSet* e, Charge&& charge) {
  const ModelData* d = e->model->Data;
  const int n = e->num_cols, m0 = e->num_model_rows;
  const std::int64_t nz = d->NumNZs;
  {
    // A separate cursor per row keeps srow_start intact while the entries are placed, so no shift
    // back is needed afterwards.
    std::int64_t* fill = take<std::int64_t>(env, m0);
    if (!fill) return false;
    // Each count goes one place further on, so the prefix sum turns counts into starts directly:
    // row lengths 2, 0, 3 become the starts 0, 2, 2, 5. Walking the columns in order also leaves
    // each row in column order, on which the tie rule of the sort rests.
    for (int j = 0; j < n; ++j)
      for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) ++e->srow_start[d->RowIndex[k] + 1];
    for (int r = 0; r < m0; ++r) e->srow_start[r + 1] += e->srow_start[r];
    for (int r = 0; r < m0; ++r) fill[r] = e->srow_start[r];
    for (int j = 0; j < n; ++j)
      for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
        const std::int64_t q = fill[d->RowIndex[k]]++;
        const double a = d->ColValue[k], w = d->Ub[j] - d->Lb[j];
        e->srow_col[q] = j;
        e->srow_val[q] = a;
        // The key is the widest change the term can make to the row: coefficient -3 on a column of
        // width 4 gives 12. An infinite width is replaced by kPropHuge, so such terms still rank
        // among themselves by |a|.
        e->srow_key[q] = std::fabs(a) * (w >= kPropInf ? kPropHuge : w);
      }
    malloc_free(env, fill);
    charge(3.0 * static_cast<double>(nz) + m0);
    // Non-binaries first by decreasing |a|·width, then binaries by decreasing |a|, ties
    // in column order: an insertion sort for short rows; long rows (a knapsack over
    // thousands of columns) would make it quadratic and are sorted through a scratch copy.
    auto before = [e](int pc, double pv, double pkey, int c, double v, double key) {
      const bool pbin = prop_type(e, pc) == 'B', bin = prop_type(e, c) == 'B';
      return pbin != bin ? pbin : (bin ? std::fabs(pv) < std::fabs(v) : pkey < key);
    };
    // One scratch buffer of the longest row's size serves all long rows; it is not allocated when
    // every row fits the insertion or merge path.
    std::int64_t longest = 0;
    for (int r = 0; r < m0; ++r) longest = std::max(longest, e->srow_start[r + 1] - e->srow_start[r]);
    struct Entry {
      int col;
      double val, key;
    };
    Entry* scratch = nullptr;
    if (longest > kSortScratchFrom) {
      scratch = take<Entry>(env, longest);
      if (!scratch) return false;
    }
    for (int r = 0; r < m0; ++r) {
      const std::int64_t s = e->srow_start[r], t = e->srow_start[r + 1];
      if (t - s > kSortScratchFrom) {
        // The charge depends on the length alone, whether or not the row turns out to be in order
        // already. A row of 128 entries costs 128 * (7 + 2) = 1152.
        charge(static_cast<double>(t - s) * (std::log2(static_cast<double>(t - s)) + 2.0));
        // Entries were filled in column order, so the column breaks ties as the insertion sort would.
        auto less = [&before](int ac, double av, double ak, int bc, double bv, double bk) {
          if (before(bc, bv, bk, ac, av, ak)) return true;
          if (before(ac, av, ak, bc, bv, bk)) return false;
          return ac < bc;
        };
        // A row already in order (a set partitioning row: binaries with one coefficient)
        // is left as it is: sets are built again and again during the search.
        std::int64_t k0 = s + 1;
        // Comparing neighbours is enough because less is transitive. When k0 reaches t, no entry
        // belongs ahead of its predecessor, and both the sort and the two copies are skipped.
        while (k0 < t && !less(e->srow_col[k0], e->srow_val[k0], e->srow_key[k0], e->srow_col[k0 - 1],
                               e->srow_val[k0 - 1], e->srow_key[k0 - 1]))
          ++k0;
        if (k0 < t) {
          for (std::int64_t k = s; k < t; ++k) scratch[k - s] = {e->srow_col[k], e->srow_val[k], e->srow_key[k]};
          std::sort(scratch, scratch + (t - s), [&less](const Entry& a, const Entry& b) {
            return less(a.col, a.val, a.key, b.col, b.val, b.key);
          });
          for (std::int64_t k = s; k < t; ++k) {
            e->srow_col[k] = scratch[k - s].col;
            e->srow_val[k] = scratch[k - s].val;
            e->srow_key[k] = scratch[k - s].key;
          }
        }
      }
      // Three paths by length: up to 12 entries go to insertion, 13 to 64 to the merge, 65 and
      // more were sorted above. A merge refused for a NaN key drops through to insertion as well.
      const bool merged =
          t - s > kMergeFrom && t - s <= kSortScratchFrom &&
          merge_sort_row(e->srow_col + s, e->srow_val + s, e->srow_key + s, static_cast<int>(t - s), before, charge);
      if (!merged) {
        // Starting at t makes the loop empty for rows already handled by std::sort. For the
        // others, entry k moves left past those it goes ahead of, and the charge is the number
        // passed plus 1.
        for (std::int64_t k = t - s > kSortScratchFrom ? t : s + 1; k < t; ++k) {
          const int c = e->srow_col[k];
          const double v = e->srow_val[k], key = e->srow_key[k];
          std::int64_t q = k;
          while (q > s) {
            const int pc = e->srow_col[q - 1];
            if (!before(pc, e->srow_val[q - 1], e->srow_key[q - 1], c, v, key)) break;
            e->srow_col[q] = pc;
            e->srow_val[q] = e->srow_val[q - 1];
            e->srow_key[q] = e->srow_key[q - 1];
            --q;
          }
          charge(static_cast<double>(k - q) + 1.0);
          e->srow_col[q] = c;
          e->srow_val[q] = v;
          e->srow_key[q] = key;
        }
      }
      // The split is an absolute index into the row copy, not an offset within the row. It equals
      // the row's end when there is no binary, and its start when all entries are binary.
      std::int64_t split = s;
      while (split < t && prop_type(e, e->srow_col[split]) != 'B') ++split;
      e->srow_split[r] = split;
    }
    malloc_free(env, scratch);
  }
  return true;
}

}  // namespace

// Holds one sorted row copy that engines reached through the same links can take over instead of
// sorting again. It keeps the input it was sorted from, so a hit is decided by content, and the
// single work charges, so a hit costs the same counted work as a sort. All reads and writes of its
// contents while building go on under the mutex.
struct PropsetRowCache {
  SolverEnv* env;  // the owner's: engines of other environments fill it too
  pthread_mutex_t* mutex;
  int filled;
  // What the copy was made from: the shape, per column its length, its entries in
  // column order, its width and its type.
  int n, m0;
  // nz is the model's entry count and the length of the sorted arrays; used is the sum of the
  // column lengths and the length of the packed column arrays below.
  std::int64_t nz, used;
  int* col_len;
  int* row_index;
  double* col_value;
  double* width;
  char* types;
  // The copy and the charges of making it.
  std::int64_t* srow_start;
  std::int64_t* srow_split;
  int* srow_col;
  double* srow_val;
  double* srow_key;
  // The charges are kept one by one rather than as a total, because floating-point addition
  // depends on the order: replaying them gives the caller's counter the same bits as sorting
  // would.
  double* charges;
  std::int64_t charge_len, charge_cap;
};

namespace {

// Leaves the charges alone on purpose: cache_store calls this first, right after sort_rows has
// noted the charges that belong to the copy about to be stored.
void release_cache_arrays(SolverEnv* env, PropsetRowCache* c) {
  for (void* a : {static_cast<void*>(c->col_len), static_cast<void*>(c->row_index), static_cast<void*>(c->col_value),
                  static_cast<void*>(c->width), static_cast<void*>(c->types), static_cast<void*>(c->srow_start),
                  static_cast<void*>(c->srow_split), static_cast<void*>(c->srow_col), static_cast<void*>(c->srow_val),
                  static_cast<void*>(c->srow_key)})
    malloc_free(env, a);
  c->col_len = c->row_index = c->srow_col = nullptr;
  c->col_value = c->width = c->srow_val = c->srow_key = nullptr;
  c->types = nullptr;
  c->srow_start = c->srow_split = nullptr;
  c->filled = 0;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

double column_width(const ModelData* d, int j) { return d->Ub[j] - d->Lb[j]; }

// The sorted row copy (starts, splits, entries and keys) from one holder to the other:
// an engine and the cache name the arrays alike.
template <class To, class From>
void copy_sorted_rows(To* to, const From* from, int m0, std::int64_t nz) {
  // The target arrays must already be allocated for m0 rows and nz entries. With nz = 0 the entry
  // arrays are null on both sides, so they are not touched.
  std::memcpy(to->srow_start, from->srow_start, sizeof(std::int64_t) * static_cast<std::size_t>(m0 + 1));
  std::memcpy(to->srow_split, from->srow_split, sizeof(std::int64_t) * static_cast<std::size_t>(m0));
  if (nz > 0) {
    std::memcpy(to->srow_col, from->srow_col, sizeof(int) * static_cast<std::size_t>(nz));
    std::memcpy(to->srow_val, from->srow_val, sizeof(double) * static_cast<std::size_t>(nz));
    std::memcpy(to->srow_key, from->srow_key, sizeof(double) * static_cast<std::size_t>(nz));
  }
}

// Whether the cache holds the copy e would make.
bool cache_matches(const PropsetRowCache* c, const PropagationSet* e) {
  const ModelData* d = e->model->Data;
  const int n = e->num_cols;
  // The cheap shape tests come first; they also guarantee that the per-column arrays of the cache
  // have n entries before the loop indexes them.
  if (!c->filled || c->n != n || c->m0 != e->num_model_rows || c->nz != d->NumNZs) return false;
  std::int64_t pos = 0;
  for (int j = 0; j < n; ++j) {
    const int len = d->ColLen[j];
    // The bound on pos + len comes before the memcmp calls so that they stay inside the cached
    // arrays. Widths are compared instead of bounds because the order depends on nothing else:
    // boxes [0, 5] and [2, 7] both have width 5 and share a copy.
    if (len != c->col_len[j] || pos + len > c->used || prop_type(e, j) != c->types[j] ||
        !same_bits(column_width(d, j), c->width[j]))
      return false;
    const std::int64_t b = d->ColStart[j];
    if (len > 0 && (std::memcmp(d->RowIndex + b, c->row_index + pos, sizeof(int) * static_cast<std::size_t>(len)) != 0 ||
                    std::memcmp(d->ColValue + b, c->col_value + pos, sizeof(double) * static_cast<std::size_t>(len)) != 0))
      return false;
    pos += len;
  }
  // Requires that the cached entries were consumed completely, not just that a prefix agreed.
  return pos == c->used;
}

// Keeps e's fresh copy and what it was made from. false when out of memory (the
// cache is left empty).
bool cache_store(PropsetRowCache* c, const PropagationSet* e) {
  // Memory comes from the cache's own environment, not the engine's, since the cache can outlive
  // the engine that fills it.
  SolverEnv* env = c->env;
  release_cache_arrays(env, c);
  const ModelData* d = e->model->Data;
  const int n = e->num_cols, m0 = e->num_model_rows;
  const std::int64_t nz = d->NumNZs;
  std::int64_t used = 0;
  for (int j = 0; j < n; ++j) used += d->ColLen[j];
  c->col_len = take<int>(env, n);
  c->width = take<double>(env, n);
  c->types = take<char>(env, n);
  c->row_index = take<int>(env, used);
  c->col_value = take<double>(env, used);
  c->srow_start = take<std::int64_t>(env, m0 + 1);
  c->srow_split = take<std::int64_t>(env, m0);
  c->srow_col = take<int>(env, nz);
  c->srow_val = take<double>(env, nz);
  c->srow_key = take<double>(env, nz);
  // take returns null for an empty request too, so each pointer counts as a failure only when its
  // length is positive. srow_split is tested without a count because the rows are built only for
  // m0 > 0.
  if ((n > 0 && (!c->col_len || !c->width || !c->types)) || (used > 0 && (!c->row_index || !c->col_value)) ||
      !c->srow_start || !c->srow_split || (nz > 0 && (!c->srow_col || !c->srow_val || !c->srow_key))) {
    release_cache_arrays(env, c);
    return false;
  }
  std::int64_t pos = 0;
  for (int j = 0; j < n; ++j) {
    const int len = d->ColLen[j];
    c->col_len[j] = len;
    c->width[j] = column_width(d, j);
    c->types[j] = prop_type(e, j);
    const std::int64_t b = d->ColStart[j];
    if (len > 0) {
      std::memcpy(c->row_index + pos, d->RowIndex + b, sizeof(int) * static_cast<std::size_t>(len));
      std::memcpy(c->col_value + pos, d->ColValue + b, sizeof(double) * static_cast<std::size_t>(len));
    }
    pos += len;
  }
  copy_sorted_rows(c, e, m0, nz);
  c->n = n;
  c->m0 = m0;
  c->nz = nz;
  c->used = used;
  // Set last, after every array and size is in place, since cache_matches looks at this flag
  // before anything else.
  c->filled = 1;
  return true;
}

// A charge kept for the next reuse; false when out of memory.
bool cache_note_charge(PropsetRowCache* c, double v) {
  SolverEnv* env = c->env;
  // The capacity goes 64, 128, 256 and so on. The old buffer is released only after the copy, so
  // on failure the charges noted so far are still there and the lengths are unchanged.
  if (c->charge_len == c->charge_cap) {
    const std::int64_t cap = std::max<std::int64_t>(64, 2 * c->charge_cap);
    auto* grown = static_cast<double*>(malloc_alloc(env, static_cast<std::size_t>(cap) * sizeof(double)));
    if (!grown) return false;
    if (c->charge_len > 0) std::memcpy(grown, c->charges, static_cast<std::size_t>(c->charge_len) * sizeof(double));
    malloc_free(env, c->charges);
    c->charges = grown;
    c->charge_cap = cap;
  }
  c->charges[c->charge_len++] = v;
  return true;
}

// The sorted row copy, from the links' cache when it holds this model's, else sorted
// here (and kept there). Either way the work charged is the sort's, charge by charge.
bool build_sorted_rows(SolverEnv* env, PropagationSet* e, double* work) {
  const ModelData* d = e->model->Data;
  const int m0 = e->num_model_rows;
  const std::int64_t nz = d->NumNZs;
  // On a false return the arrays already taken stay attached to e; propset_create then releases
  // them through propset_free.
  e->srow_start = take<std::int64_t>(env, m0 + 1);
  e->srow_split = take<std::int64_t>(env, m0);
  if (!e->srow_start || !e->srow_split) return false;
  if (nz > 0) {
    e->srow_col = take<int>(env, nz);
    e->srow_val = take<double>(env, nz);
    e->srow_key = take<double>(env, nz);
    if (!e->srow_col || !e->srow_val || !e->srow_key) return false;
  }
  // Without links or a cache the rows are sorted for this engine alone, and no lock is taken.
  PropsetRowCache* c = e->links ? e->links->row_cache : nullptr;
  if (!c) return sort_rows(env, e, [work](double v) {
      if (work) *work += v;
    });
  // The lock covers the comparison, the sort and the store, so no other engine sees a half-written
  // cache; the destructor releases it on each return path below.
  struct Lock {
    pthread_mutex_t* m;
    explicit Lock(pthread_mutex_t* x) : m(x) { mutex_lock(m); }
    ~Lock() { mutex_unlock(m); }
  } lock(c->mutex);
  if (cache_matches(c, e)) {
    copy_sorted_rows(e, c, m0, nz);
    if (work)
      for (std::int64_t k = 0; k < c->charge_len; ++k) *work += c->charges[k];
    return true;
  }
  // The old copy is declared void before its charges are overwritten. Otherwise a failure part way
  // would leave a copy that still matches but carries the charges of another model.
  c->filled = 0;
  c->charge_len = 0;
  bool noted = true;
  const bool ok = sort_rows(env, e, [&](double v) {
    if (work) *work += v;
    if (noted) noted = cache_note_charge(c, v);
  });
  // Keeping the copy is optional: if a charge could not be noted or the store runs out of memory,
  // e still has its own sorted rows and only the next engine sorts again.
  if (ok && noted) (void)cache_store(c, e);
  return ok;
}

// Builds the sorted row copy, the quadratic-row and SOS indexes and the dual blocks.
// The copy and its sort count as work: a model's first propagation set may cost more
// than the propagation that follows.
bool build_model_copies(SolverEnv* env, PropagationSet* e, double* work) {
  const ModelData* d = e->model->Data;
  const int n = e->num_cols, m0 = e->num_model_rows;
  if (m0 > 0 && !build_sorted_rows(env, e, work)) return false;
  const int nq = e->num_quad_rows + e->num_single_term_rows;
  if (nq > 0) {
    e->quad_index = take<int>(env, nq);
    e->qcol_start = take<int>(env, n + 1);
    e->qscratch_int = take<int>(env, 2 * (n + 1));
    e->qscratch_dbl = take<double>(env, 6 * (static_cast<std::int64_t>(n) + 1));
    if (!e->quad_index || !e->qcol_start || !e->qscratch_int || !e->qscratch_dbl) return false;
    // General quadratic rows take the front of quad_index and rows with exactly one quadratic term
    // the back. Term counts 3, 1, 2 make num_quad_rows = 2 and the order 0, 2, 1. The counts made
    // in propset_create must use the same test.
    int g = 0, s = e->num_quad_rows;
    for (int k = 0; k < d->NumQConstrs; ++k) {
      if (d->QCQuadStart[k + 1] - d->QCQuadStart[k] == 1) e->quad_index[s++] = k;
      else e->quad_index[g++] = k;
    }
    // Per column the engine's quadratic rows holding it (each row once per column).
    int* last = take<int>(env, n);
    if (!last) return false;
    // The first pass counts and the second fills, both through touch so they agree. last[j] holds
    // the last row that touched column j and must be reset in between, or the second pass would
    // take rows for already seen.
    for (int pass = 0; pass < 2; ++pass) {
      for (int j = 0; j < n; ++j) last[j] = -1;
      for (int i = 0; i < nq; ++i) {
        const int k = e->quad_index[i];
        auto touch = [&](int j) {
          if (last[j] == i) return;
          last[j] = i;
          if (pass == 0) ++e->qcol_start[j + 1];
          else e->qcol_row[e->qcol_start[j]++] = i;
        };
        for (int t = d->QCLinStart[k]; t < d->QCLinStart[k + 1]; ++t) touch(d->QCLinInd[t]);
        for (int t = d->QCQuadStart[k]; t < d->QCQuadStart[k + 1]; ++t) {
          touch(d->QCQuadRow[t]);
          touch(d->QCQuadCol[t]);
        }
      }
      if (pass == 0) {
        for (int j = 0; j < n; ++j) e->qcol_start[j + 1] += e->qcol_start[j];
        e->qcol_row = take<int>(env, e->qcol_start[n]);
        if (e->qcol_start[n] > 0 && !e->qcol_row) {
          malloc_free(env, last);
          return false;
        }
      } else {
        // Filling advanced each start to the start of the next column, so moving everything up one
        // place restores them: starts 0, 2, 5 became 2, 5, 5 and return to 0, 2, 5. The loop runs
        // downward so that no value is overwritten before it is read.
        for (int j = n; j > 0; --j) e->qcol_start[j] = e->qcol_start[j - 1];
        e->qcol_start[0] = 0;
      }
    }
    malloc_free(env, last);
  }
  if (e->num_sos > 0) {
    e->sos_col_start = take<int>(env, n + 1);
    const int members = d->SOSStart[e->num_sos];
    e->sos_col_list = take<int>(env, members);
    if (!e->sos_col_start || (members > 0 && !e->sos_col_list)) return false;
    // Same count, prefix sum, fill and shift back as above, in a single counting pass. A column's
    // sets end up in increasing set order because the outer fill loop runs over the sets.
    for (int t = 0; t < members; ++t) ++e->sos_col_start[d->SOSMember[t] + 1];
    for (int j = 0; j < n; ++j) e->sos_col_start[j + 1] += e->sos_col_start[j];
    for (int k = 0; k < e->num_sos; ++k)
      for (int t = d->SOSStart[k]; t < d->SOSStart[k + 1]; ++t) e->sos_col_list[e->sos_col_start[d->SOSMember[t]]++] = k;
    for (int j = n; j > 0; --j) e->sos_col_start[j] = e->sos_col_start[j - 1];
    e->sos_col_start[0] = 0;
  }
  if (n > 0) {
    e->dual_blocked = take<char>(env, n);
    if (!e->dual_blocked) return false;
    // Marks the columns whose rows and linear cost do not tell the whole story: members of sets or
    // quadratic rows here, then columns with a nonzero diagonal objective term and those in
    // product constraints. Either index may be null when the model has no such part.
    for (int j = 0; j < n; ++j) {
      if (e->sos_col_start && e->sos_col_start[j + 1] > e->sos_col_start[j]) e->dual_blocked[j] = 1;
      if (e->qcol_start && e->qcol_start[j + 1] > e->qcol_start[j]) e->dual_blocked[j] = 1;
    }
    for (int t = 0; t < d->NumQNZs; ++t)
      if (d->QRow[t] == d->QCol[t] && d->QVal[t] != 0.0) e->dual_blocked[d->QRow[t]] = 1;
    // Product constraints lock their columns in ways the rows do not show.
    for (int k = 0; k < d->NumBilinear; ++k) {
      e->dual_blocked[d->BLVar1[k]] = e->dual_blocked[d->BLVar2[k]] = 1;
      for (int t = d->BLStart[k]; t < d->BLStart[k + 1]; ++t) e->dual_blocked[d->BLInd[t]] = 1;
    }
  }
  return true;
}

// Outward rounding of an incremental sum: a lower sum moves down, an upper sum up.
inline void round_lower(double& s) { s *= s < 0 ? 1.0 + kPropEps : 1.0 - kPropEps; }
// The factor depends on the sign because enlarging a negative number moves it down: 10 has to be
// multiplied by more than 1 to go up, -10 by less than 1. A sum of exactly zero stays zero.
inline void round_upper(double& s) { s *= s > 0 ? 1.0 + kPropEps : 1.0 - kPropEps; }

// Moves one side of a linear function for a bound of kind `sense` going from b to c
// under coefficient a: `lower` selects the minimum (rounded down) or maximum (up).
inline void move_side(double& sum, int& inf, double a, char sense, double b, double c, bool lower) {
  // Infinite bounds live in the counter and finite ones in the sum, so the old bound leaves the
  // place it was counted in and the new one enters its own. With a = 2 and a lower bound going
  // from 1 to 3, a minimum of 10 becomes 10 - 2 + 6 = 14, rounded down after each step.
  auto infinite = [sense](double v) { return sense == '>' ? v <= -kPropInf : v >= kPropInf; };
  if (infinite(b)) {
    --inf;
  } else {
    sum -= a * b;
    lower ? round_lower(sum) : round_upper(sum);
  }
  if (infinite(c)) {
    ++inf;
  } else {
    sum += a * c;
    lower ? round_lower(sum) : round_upper(sum);
  }
}

// A linear function's side affected by a change of a bound of kind sense under a.
inline bool moves_min(double a, char sense) { return (a > 0) == (sense == '>'); }

// Keeps two extra linear functions up to date: the objective, which only columns enter, and the
// reduced-cost row, which also has coefficients on the slacks of linear rows. A constant of
// -kPropHuge means there is no reduced-cost row at present.
void objective_rows_update(PropagationSet* e, int p, char sense, double b, double c) {
  if (!e->objective_on) return;
  if (p < e->num_cols) {
    const double a = e->objective[p];
    if (std::fabs(a) > kPropZero) {
      if (moves_min(a, sense)) move_side(e->obj_min, e->obj_min_inf, a, sense, b, c, true);
      else move_side(e->obj_max, e->obj_max_inf, a, sense, b, c, false);
    }
  }
  if (e->rc_constant > -kPropHuge && e->rc_coefs && p < e->num_cols + e->num_linear_rows) {
    const double a = e->rc_coefs[p];
    if (std::fabs(a) > kPropZero) {
      if (moves_min(a, sense)) move_side(e->rc_min, e->rc_min_inf, a, sense, b, c, true);
      else move_side(e->rc_max, e->rc_max_inf, a, sense, b, c, false);
    }
  }
}

// Applies the implied slack bounds of linear row r (level > 0); 1 when infeasible.
int derive_slack(PropagationSet* e, int r, int level, double* work) {
  const int p = e->num_cols + r;
  double lo = e->lb[p], hi = e->ub[p];
  // Stored activities already have the rhs subtracted, so activity plus slack is zero. A row with
  // rhs 10 and activity between 3 and 12 has min_act = -7 and max_act = 2, hence a slack in [-2,
  // 7], cut to [0, 7] by its own lower bound.
  if (e->max_inf[r] == 0) lo = std::max(lo, -e->max_act[r]);
  if (e->min_inf[r] == 0) hi = std::min(hi, -e->min_act[r]);
  // An integer slack is rounded inward after widening by int_margin, so 2.9999999 does not lose
  // the value 3 to numerical noise as long as the gap is within the margin.
  if (prop_type(e, p) != 'C') {
    lo = std::ceil(lo - e->int_margin);
    hi = std::floor(hi + e->int_margin);
  }
  // An infeasible row shows up here: if even the minimum activity exceeds the rhs, hi is negative
  // and applying it below the slack's lower bound 0 returns 1.
  if (lo > e->lb[p] + kPropTol && propset_apply_bound(e, p, '>', level, 0, work, lo)) return 1;
  if (hi < e->ub[p] - kPropTol && propset_apply_bound(e, p, '<', level, 0, work, hi)) return 1;
  return 0;
}

// The implied slack range of quadratic row r clamped by its sense.
void quad_slack_range(const PropagationSet* e, int r, double* lo, double* hi) {
  *lo = e->max_inf[r] > 0 ? -kPropInf : -e->max_act[r];
  *hi = e->min_inf[r] > 0 ? kPropInf : -e->min_act[r];
  // A '<' row needs a slack >= 0 and a '>' row a slack <= 0; an '=' row gets both clamps. If the
  // activity rules out the sense, lo ends above hi and the caller finds the conflict when it
  // applies them.
  const char s = prop_quad_sense(e, r);
  if (s != '>') *lo = std::max(*lo, 0.0);
  if (s != '<') *hi = std::min(*hi, 0.0);
}

// Linear rows hit by the change of column j: the model's column, then the cut index.
// Every row's sums move even after an infeasibility was found, so that undo stays exact;
// derivation and queueing stop there.
int update_linear_rows(PropagationSet* e, int j, char sense, int level, bool small, double b, double c,
                       double* work) {
  const ModelData* d = e->model->Data;
  const double width = e->ub[j] - e->lb[j];
  int found = 0;
  auto one_row = [&](int r, double a, bool is_cut) {
    const bool lower = moves_min(a, sense);
    if (lower) move_side(e->min_act[r], e->min_inf[r], a, sense, b, c, true);
    else move_side(e->max_act[r], e->max_inf[r], a, sense, b, c, false);
    // Only raised here, never lowered, even if this column was the widest one. Too large a value
    // just queues a row that yields nothing; too small a value would hide a possible tightening.
    e->max_range[r] = std::max(e->max_range[r], std::fabs(a) * width);
    if (e->changed_rows && !intstack_contains(e->changed_rows, r)) intstack_push(e->changed_rows, r);
    if (found && !e->continue_after_infeasible) return;
    if (level > 0 && derive_slack(e, r, level, work)) {
      found = 1;
      return;
    }
    if (found || small || level <= 1) return;
    // A row can tighten a column only if its widest term can carry the minimum above the rhs. With
    // min_act = -7, a range of 5 gives -2 and nothing to do, while a range of 9 gives 2 and queues
    // the row. Cuts skip this test.
    if (lower) {
      if (e->min_inf[r] == 0 && (is_cut || e->min_act[r] + e->max_range[r] > kPropTol))
        intstack_push(e->row_stack, r);
    } else if (e->max_inf[r] == 0 && (is_cut || e->max_act[r] - e->max_range[r] < -kPropTol) &&
               e->ub[e->num_cols + r] < kPropTol) {
      // The complement ~r stands for the row's maximum side, which only restricts anything when
      // the slack is held at zero from above, as in an equality.
      intstack_push(e->row_stack, ~r);
    }
  };
  const std::int64_t s = d->ColStart[j], t = s + d->ColLen[j];
  if (work) *work += 10.0 * static_cast<double>(t - s);
  for (std::int64_t k = s; k < t; ++k) one_row(d->RowIndex[k], d->ColValue[k], false);
  const PropsetLinks* l = e->links;
  if (e->include_cuts && l && l->cut_col_start && e->num_linear_rows > e->num_model_rows) {
    const int pool = e->num_linear_rows - e->num_model_rows;
    for (int k = l->cut_col_start[j]; k < l->cut_col_start[j + 1]; ++k) {
      // The index may list pool rows beyond those this engine has adopted; they have no place in
      // its activity arrays.
      if (l->cut_col_row[k] >= pool) continue;
      if (work) *work += 10.0;
      one_row(e->num_model_rows + l->cut_col_row[k], l->cut_col_val[k], true);
    }
  }
  return found;
}

// Quadratic rows holding column j are recomputed; their sides queued when tighter.
int update_quad_rows(PropagationSet* e, int j, int level, bool small, bool found, double* work) {
  if (!e->qcol_start) return found;
  for (int k = e->qcol_start[j]; k < e->qcol_start[j + 1]; ++k) {
    const int r = e->num_linear_rows + e->qcol_row[k];
    // The old values are kept because the row is recomputed from the bounds rather than moved by a
    // difference, and only a comparison tells whether a side became tighter.
    const double old_min = e->min_act[r], old_max = e->max_act[r];
    const int old_min_inf = e->min_inf[r], old_max_inf = e->max_inf[r];
    prop_quad_row_activity(e, r, work);
    if (found && !e->continue_after_infeasible) continue;
    if (level > 0) {
      double lo, hi;
      quad_slack_range(e, r, &lo, &hi);
      const int p = e->num_cols + r;
      if ((lo > e->lb[p] + kPropTol && propset_apply_bound(e, p, '>', level, 0, work, lo)) ||
          (hi < e->ub[p] - kPropTol && propset_apply_bound(e, p, '<', level, 0, work, hi))) {
        found = true;
        continue;
      }
    }
    if (found || small || level <= 1) continue;
    const char s = prop_quad_sense(e, r);
    // A side is queued only if the row's sense uses it and it gained: fewer infinite terms, or a
    // minimum higher by more than the tolerance. The maximum side below mirrors this.
    if (s != '>' && (e->min_inf[r] < old_min_inf || e->min_act[r] > old_min + kPropTol))
      intstack_push(e->row_stack, r);
    if (s != '<' && (e->max_inf[r] < old_max_inf || e->max_act[r] < old_max - kPropTol))
      intstack_push(e->row_stack, ~r);
  }
  return found;
}

// Clique implications of binary j whose literal slot `slot` became true.
int clique_implications(PropagationSet* e, int j, int slot, int level, int depth, double* work) {
  const PropsetLinks* l = e->links;
  if (!l->clique_lit_start) return 0;
  int found = 0;
  for (int k = l->clique_lit_start[slot]; k < l->clique_lit_start[slot + 1]; ++k) {
    const int q = l->clique_lit_list[k];
    for (int t = l->clique_start[q]; t < l->clique_start[q + 1]; ++t) {
      if (work) *work += 3.0;
      // Member y stands for x_y = 1 and ~y for x_y = 0, and at most one literal of a clique can be
      // true. In the clique {1, 4, ~7}, setting x_1 to 1 forces x_4 <= 0 and x_7 >= 1.
      const int lit = l->clique_member[t];
      const int y = lit >= 0 ? lit : ~lit;
      if (y == j || e->lb[y] == e->ub[y]) continue;
      const int rc = lit >= 0 ? propset_apply_bound(e, y, '<', level, depth, work, 0.0)
                              : propset_apply_bound(e, y, '>', level, depth, work, 1.0);
      if (rc) {
        found = 1;
        if (!e->continue_after_infeasible) return 1;
      }
    }
  }
  return found;
}

// Slot 2j means binary j became 1 and slot 2j + 1 that it became 0. Bounds that would not improve
// are filtered before the call: if x = 1 implies y <= 3, an upper bound of 8 drops to 3, and one
// of 2 is left alone. Returns 1 when some implied bound makes the box empty.
int binary_implications(PropagationSet* e, int slot, int level, int depth, double* work) {
  const PropsetLinks* l = e->links;
  if (!l->imp_premise_start) return 0;
  int found = 0;
  for (int k = l->imp_premise_start[slot]; k < l->imp_premise_start[slot + 1]; ++k) {
    if (work) *work += 10.0;
    const ImpliedBound& ib = l->implied[l->imp_premise[k]];
    int rc = 0;
    if (ib.sense == '<' && ib.bound < e->ub[ib.col] - kPropZero)
      rc = propset_apply_bound(e, ib.col, '<', level, depth, work, ib.bound);
    else if (ib.sense == '>' && ib.bound > e->lb[ib.col] + kPropZero)
      rc = propset_apply_bound(e, ib.col, '>', level, depth, work, ib.bound);
    if (rc) {
      found = 1;
      if (!e->continue_after_infeasible) return 1;
    }
  }
  return found;
}

// A non-binary j moved to c: premises whose conclusion c now violates are fixed off.
int reverse_implications(PropagationSet* e, int j, char sense, double c, int level, int depth, double* work) {
  const PropsetLinks* l = e->links;
  if (!l->imp_concl_start) return 0;
  // A lower bound raised violates conclusions j <= x; an upper bound lowered j >= x.
  const int slot = 2 * j + (sense == '>' ? 0 : 1);
  int found = 0;
  for (int k = l->imp_concl_start[slot]; k < l->imp_concl_start[slot + 1]; ++k) {
    if (work) *work += 10.0;
    const ImpliedBound& ib = l->implied[l->imp_concl[k]];
    // This uses the contrapositive: if z = 1 implies x <= 3 and the lower bound of x rises to 5,
    // then z cannot be 1.
    const bool violated = sense == '>' ? c > ib.bound + kPropImplTol : c < ib.bound - kPropImplTol;
    if (!violated) continue;
    const int z = ib.binary;
    int rc = 0;
    // The test looks only at the bound to be moved, so a z already fixed at the violated value
    // still gets here; applying the opposite bound then returns 1 and reports the conflict.
    if (ib.value == 1 && e->ub[z] == 1.0) rc = propset_apply_bound(e, z, '<', level, depth, work, 0.0);
    else if (ib.value == 0 && e->lb[z] == 0.0) rc = propset_apply_bound(e, z, '>', level, depth, work, 1.0);
    if (rc) {
      found = 1;
      if (!e->continue_after_infeasible) return 1;
    }
  }
  return found;
}

// A position enters each stack at most once between commits, however often its bound moves. The
// committed value is not saved here because base_lb and base_ub still hold it.
void push_stack(PropagationSet* e, int k, int p) {
  if (e->stack_slot[k][p] != -1) return;
  e->stack_slot[k][p] = e->stack_len[k];
  e->change_stack[k][e->stack_len[k]++] = p;
}

// Rows queued at sync: every linear row side that can propagate, quadratic sides, SOS.
void queue_all_rows(PropagationSet* e) {
  // Three kinds of ids share the queue: r for a row's minimum side, ~r for its maximum side, and R
  // + k for set k. With R = 10, row 3 appears as 3 and -4, and set 0 as 10.
  const int L = e->num_linear_rows, R = prop_rows(e);
  for (int r = 0; r < L; ++r) {
    if (e->min_inf[r] == 0) intstack_push(e->row_stack, r);
    if (e->max_inf[r] == 0 && e->ub[e->num_cols + r] < kPropTol) intstack_push(e->row_stack, ~r);
  }
  for (int r = L; r < R; ++r) {
    const char s = prop_quad_sense(e, r);
    if (s != '>') intstack_push(e->row_stack, r);
    if (s != '<') intstack_push(e->row_stack, ~r);
  }
  for (int k = 0; k < e->num_sos; ++k) intstack_push(e->row_stack, R + k);
}

void refresh_rc_row(PropagationSet* e) {
  const PropsetLinks* l = e->links;
  if (!l) return;
  e->rc_list = l->rc_list;
  e->rc_list_len = l->rc_list_len;
  if (!e->objective_on) return;
  // The reduced-cost coefficients also run over the slacks of pool rows, so a row made for another
  // pool version would address the wrong slacks. It is then switched off through its constant
  // until a matching one is there.
  if (l->rc_constant <= -kPropHuge || !l->rc_coefs || l->rc_version != e->pool_version) {
    e->rc_constant = -kPropHuge;
    return;
  }
  e->rc_constant = l->rc_constant;
  e->rc_coefs = l->rc_coefs;
}

int count_fixed(const PropagationSet* e) {
  int f = 0;
  for (int j = 0; j < e->num_cols; ++j) f += e->lb[j] == e->ub[j];
  return f;
}

}  // namespace

// ---- Shared inside the engine (propsetint.h) ----

char prop_type(const PropagationSet* e, int p) {
  // Supplied types cover the columns and the slacks of the model's rows; slacks of cuts and
  // quadratic rows count as continuous. Without supplied types the slacks of the model's rows do
  // so too.
  if (p < e->num_cols) return e->var_types ? e->var_types[p] : e->model->Data->VType[p];
  if (e->var_types && p < e->num_cols + e->num_model_rows) return e->var_types[p];
  return 'C';
}

char prop_quad_sense(const PropagationSet* e, int r) {
  return e->model->Data->QCSense[e->quad_index[r - e->num_linear_rows]];
}

// Row ids run through the model's rows, then the cuts, then the quadratic rows; the last group's
// ids shift when the number of cuts changes.
double prop_row_rhs(const PropagationSet* e, int r) {
  if (r < e->num_model_rows) return e->model->Data->Rhs[r];
  if (r < e->num_linear_rows) return e->links->cuts[r - e->num_model_rows].rhs;
  return e->model->Data->QCRhs[e->quad_index[r - e->num_linear_rows]];
}

void prop_refresh_limits(PropagationSet* e) {
  const PropsetLinks* l = e->links;
  if (!l || !e->objective_on) return;
  e->cutoff = l->cutoff ? l->cutoff(l->search) : kPropHuge;
  const double b = l->best_bound ? l->best_bound(l->search) : -kPropHuge;
  // The bound is loosened by a relative amount before it is used as a limit: b = 100 becomes 100
  // minus 101 times kPropTol. A missing callback or a huge value turns the limit off.
  e->lower_limit = std::fabs(b) >= kPropHuge ? -kPropHuge : b - kPropTol * (1.0 + std::fabs(b));
}

namespace {

// The activity sums are chains of fused multiply-adds: where the processor has the
// instruction, a copy built for it uses it in place of the library call (both round
// once, so the sums are the same). The copy is chosen by a test at the first call, not
// by an indirect function, whose resolver would run before a sanitizer's runtime.
[[gnu::always_inline]] inline void row_activity(PropagationSet* e, int r, double* work) {
  // Recomputes a row from the current bounds, which also drops the slack that repeated outward
  // rounding has gathered. For 2x - 3y <= 4 with x in [0, 5] and y in [1, 2], the sums are -6 and
  // 7, stored as -10 and 3, and the range is 10.
  double mn = 0.0, mx = 0.0, range = 0.0;
  int mni = 0, mxi = 0;
  auto term = [&](int j, double a) {
    if (a == 0.0) return;
    const double l = e->lb[j], u = e->ub[j];
    const double lo = a > 0 ? l : u, hi = a > 0 ? u : l;
    // An infinite term is only counted, so the sum stays finite. Once the count falls to zero the
    // sum is the whole activity, with nothing to recompute.
    if (a > 0 ? lo <= -kPropInf : lo >= kPropInf) ++mni;
    else mn = std::fma(a, lo, mn);
    if (a > 0 ? hi >= kPropInf : hi <= -kPropInf) ++mxi;
    else mx = std::fma(a, hi, mx);
    range = std::max(range, std::fabs((u - l) * a));
  };
  int len;
  if (r < e->num_model_rows) {
    const std::int64_t s = e->srow_start[r], t = e->srow_start[r + 1];
    for (std::int64_t k = s; k < t; ++k) term(e->srow_col[k], e->srow_val[k]);
    len = static_cast<int>(t - s);
  } else {
    const PropsetCut& c = e->links->cuts[r - e->num_model_rows];
    for (int k = 0; k < c.len; ++k) term(c.ind[k], c.val[k]);
    len = c.len;
  }
  if (work) *work += 5.0 * len;
  const double rhs = prop_row_rhs(e, r);
  e->min_act[r] = mn - rhs;
  e->max_act[r] = mx - rhs;
  // The subtraction of rhs is rounded outward too.
  round_lower(e->min_act[r]);
  round_upper(e->max_act[r]);
  e->min_inf[r] = mni;
  e->max_inf[r] = mxi;
  e->max_range[r] = range;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QRX_ROW_ACTIVITY_FMA 1
// The body must be inlined into this function to be compiled with the fma target; a plain call
// would run the general version.
[[gnu::target("fma")]] void row_activity_fma(PropagationSet* e, int r, double* work) { row_activity(e, r, work); }
#endif

}  // namespace

void prop_linear_row_activity(PropagationSet* e, int r, double* work) {
#ifdef QRX_ROW_ACTIVITY_FMA
  // The static makes the processor test run once, at the first call.
  static const bool fma = __builtin_cpu_supports("fma");
  if (fma) {
    row_activity_fma(e, r, work);
    return;
  }
#endif
  row_activity(e, r, work);
}

// Writes a row's implied slack bounds straight into the arrays (sync, refresh).
void prop_write_slack(PropagationSet* e, int r) {
  // Writes without recording the change on the stacks, so undo does not know of it; the callers
  // here either copy the bounds to the base afterwards or mean the write to stay.
  const int p = e->num_cols + r;
  if (r >= e->num_linear_rows) {
    quad_slack_range(e, r, &e->lb[p], &e->ub[p]);
    return;
  }
  if (r < e->num_model_rows && e->model->Data->Sense[r] == '=') {
    e->lb[p] = e->ub[p] = 0.0;
    return;
  }
  // The implied range is intersected with the slack's present bounds, so it can only tighten them.
  // To let a slack widen again, the bounds must be reset first, as propset_refresh_row does.
  // Quadratic rows above are overwritten instead.
  const double lo = e->max_inf[r] > 0 ? 0.0 : -e->max_act[r];
  const double hi = e->min_inf[r] > 0 ? kPropInf : -e->min_act[r];
  e->lb[p] = std::max(e->lb[p], lo);
  e->ub[p] = std::min(e->ub[p], hi);
}

void prop_quad_row_activity(PropagationSet* e, int r, double* work) {
  const ModelData* d = e->model->Data;
  const int k = e->quad_index[r - e->num_linear_rows];
  double mn = 0.0, mx = 0.0, range = 0.0;
  int mni = 0, mxi = 0;
  // tmin and tmax are a term's least and greatest value; the maximum is obtained as minus the
  // minimum under -a. For 2x with x in [1, 3], the minimum of -2x is -6, so the maximum is 6. One
  // infinite end sets the range to kPropHuge, where later finite terms leave it.
  auto add = [&](double tmin, double tmax) {
    if (tmin <= -kPropHuge) ++mni;
    else preputil_add_rounded(&mn, tmin, 0);
    if (tmax >= kPropHuge) ++mxi;
    else preputil_add_rounded(&mx, tmax, 1);
    if (tmin > -kPropHuge && tmax < kPropHuge) range = std::max(range, tmax - tmin);
    else range = kPropHuge;
  };
  for (int t = d->QCLinStart[k]; t < d->QCLinStart[k + 1]; ++t) {
    const int j = d->QCLinInd[t];
    const double a = d->QCLinVal[t];
    add(misc_term_min_activity(j, e->lb, e->ub, a, kPropInf), -misc_term_min_activity(j, e->lb, e->ub, -a, kPropInf));
  }
  for (int t = d->QCQuadStart[k]; t < d->QCQuadStart[k + 1]; ++t) {
    const int i = d->QCQuadRow[t], j = d->QCQuadCol[t];
    const double a = d->QCQuadVal[t];
    add(misc_qterm_min_activity(i, j, e->lb, e->ub, a, kPropInf),
        -misc_qterm_min_activity(i, j, e->lb, e->ub, -a, kPropInf));
  }
  if (work)
    *work += 4.0 * (d->QCLinStart[k + 1] - d->QCLinStart[k]) + 5.0 * (d->QCQuadStart[k + 1] - d->QCQuadStart[k]);
  const double rhs = d->QCRhs[k];
  e->min_act[r] = mn;
  e->max_act[r] = mx;
  preputil_add_rounded(&e->min_act[r], -rhs, 0);
  preputil_add_rounded(&e->max_act[r], -rhs, 1);
  e->min_inf[r] = mni;
  e->max_inf[r] = mxi;
  e->max_range[r] = range;
}

double prop_column_max_coef(const PropagationSet* e, int j) {
  const ModelData* d = e->model->Data;
  double m = 0.0;
  for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) m = std::max(m, std::fabs(d->ColValue[k]));
  return m;
}

// ---- Life cycle ----

int propset_row_cache_create(SolverEnv* env, PropsetRowCache** out) {
  *out = static_cast<PropsetRowCache*>(malloc_calloc(env, 1, sizeof(PropsetRowCache)));
  if (!*out) return 10001;
  (*out)->env = env;
  // A cache without its mutex is not handed out; the struct is released again and the caller sees
  // a null pointer with 10001.
  if (mutex_create(env, &(*out)->mutex) != 0) {
    malloc_free(env, *out);
    *out = nullptr;
    return 10001;
  }
  return 0;
}

// No engine may still be using the cache. A null or already cleared slot is accepted. The charges
// are released separately because release_cache_arrays leaves them in place.
void propset_row_cache_free(SolverEnv* env, PropsetRowCache** slot) {
  if (!slot || !*slot) return;
  PropsetRowCache* c = *slot;
  release_cache_arrays(c->env, c);
  malloc_free(c->env, c->charges);
  mutex_destroy(env, c->mutex);
  malloc_free(env, c);
  *slot = nullptr;
}

// Builds an engine and brings it to its first propagated state. *out stays null unless everything
// succeeded, and a failure releases whatever was built. An infeasible box is not a failure: the
// result is 0 and the flag is read with propset_is_infeasible.
int propset_create(SolverEnv* env, const PropsetLinks* links, SolverModel* model, const double* lb,
                   const double* ub, int keep_changes, int level, int include_cuts, int objective_propagation,
                   int track_changed_rows, int caller_value, PropagationSet** out, double* work) {
  *out = nullptr;
  const ModelData* d = model->Data;
  // The caller's wish is only one of the conditions: the DualReductions parameter must allow it,
  // the model must be neither a QP nor a QCP, and an obj_step of -kPropHuge in the links switches
  // it off.
  bool obj_on = objective_propagation && param_int<kRowDualReductions>(env) != 0 && !misc_model_is_qp(model) &&
                !misc_model_is_qcp(model) && (!links || links->obj_step != -kPropHuge);
  const bool dual_at_load = obj_on && !misc_model_has_aux_parts(model);
  auto* e = static_cast<PropagationSet*>(malloc_calloc(env, 1, sizeof(PropagationSet)));
  if (!e) return 10001;
  e->links = links;
  e->keep_changes = keep_changes;
  e->level = level;
  e->include_cuts = include_cuts;
  e->relative_tolerance = 0.01;
  e->submip_level = 0;
  e->int_margin = param_dbl<kRowIntFeasTol>(env);
  e->feas_tol = param_dbl<kRowFeasTol>(env);
  e->caller_value = caller_value;
  e->model = model;
  e->num_cols = d->NumVars;
  e->num_model_rows = d->NumConstrs;
  // Below level 2 the budget grows with the square root of the column count: 10000 columns give
  // 110. From level 2 on it is practically unlimited.
  e->dive_budget = level < 2 ? static_cast<int>(std::sqrt(static_cast<double>(d->NumVars))) + 10 : 2000000000;
  e->pool_version = links ? links->pool_version : 0;
  e->num_linear_rows = d->NumConstrs + (include_cuts && links && links->cuts ? links->pool_rows : 0);
  // These counts must be complete before prop_rows is asked for the row total that sizes all
  // arrays.
  for (int k = 0; k < d->NumQConstrs; ++k) {
    if (d->QCQuadStart[k + 1] - d->QCQuadStart[k] == 1) ++e->num_single_term_rows;
    else ++e->num_quad_rows;
  }
  e->num_sos = d->NumSOS;
  e->var_types = links ? links->var_types : nullptr;
  e->objective_on = obj_on;
  e->objective = obj_on ? d->Obj : nullptr;
  e->objective_constant = d->ObjCon;
  // Until real values arrive, each limit sits at the infinite end where it restricts nothing.
  e->rc_constant = e->rc_min = e->obj_min = e->lower_limit = -kPropHuge;
  e->rc_max = e->obj_max = e->cutoff = kPropHuge;
  const int R = prop_rows(e);
  e->capacity_positions = static_cast<std::int64_t>(e->num_cols) + R;
  e->capacity_rows = R;
  bool ok = true;
  for_position_arrays(e, [&](void** a, std::size_t size) {
    if (ok && e->capacity_positions > 0) {
      *a = malloc_calloc(env, static_cast<std::size_t>(e->capacity_positions), size);
      ok = *a != nullptr;
    }
  });
  for_row_arrays(e, [&](void** a, std::size_t size) {
    if (ok && e->capacity_rows > 0) {
      *a = malloc_calloc(env, static_cast<std::size_t>(e->capacity_rows), size);
      ok = *a != nullptr;
    }
  });
  // The range starts at -R because the maximum side of the last row, ~(R - 1), equals -R; the set
  // ids follow after the rows.
  ok = ok && intstack_create(env, -R, R + e->num_sos, &e->row_stack, work) == 0;
  ok = ok && (!track_changed_rows || intstack_create(env, 0, e->num_linear_rows, &e->changed_rows, work) == 0);
  ok = ok && build_model_copies(env, e, work);
  if (!ok) {
    propset_free(env, &e);
    return 10001;
  }
  // Zeroed memory would read as "at place 0 of the stack" and keep push_stack from recording any
  // change, so each slot has to be set to -1 before the first bound moves.
  for (std::int64_t p = 0; p < e->capacity_positions; ++p) e->stack_slot[0][p] = e->stack_slot[1][p] = -1;
  refresh_rc_row(e);
  if (int rc = propset_load_bounds(env, e, lb, ub, dual_at_load, work); rc != 0) {
    propset_free(env, &e);
    return rc;
  }
  *out = e;
  return 0;
}

// Switches the objective side on for an engine created without it and returns whether it is on
// afterwards. The flag is set first because the refresh calls return early without it, and the
// sums are computed anew since bound changes did not move them while it was off.
bool propset_enable_objective(SolverEnv* env, PropagationSet* e, double* work) {
  const PropsetLinks* links = e->links;
  if (e->objective_on || param_int<kRowDualReductions>(env) == 0 || misc_model_is_qp(e->model) ||
      misc_model_is_qcp(e->model) || (links && links->obj_step == -kPropHuge))
    return e->objective_on != 0;
  e->objective_on = 1;
  e->objective = e->model->Data->Obj;
  refresh_rc_row(e);
  prop_refresh_limits(e);
  prop_objective_sums(e, work);
  return true;
}

// Also serves propset_create for a half-built engine. The links, the model and the cut rows are
// not the engine's and stay untouched.
void propset_free(SolverEnv* env, PropagationSet** slot) {
  if (!slot || !*slot) return;
  PropagationSet* e = *slot;
  for_position_arrays(e, [&](void** a, std::size_t) { malloc_free(env, *a); });
  for_row_arrays(e, [&](void** a, std::size_t) { malloc_free(env, *a); });
  for_model_copies(e, [&](void** a) { malloc_free(env, *a); });
  intstack_free(env, &e->row_stack);
  intstack_free(env, &e->changed_rows);
  malloc_free(env, e);
  *slot = nullptr;
}

// Replaces the whole box and propagates it. lb and ub must hold the columns followed by the slacks
// of the model's rows; bounds of cut and quadratic slacks are set here. Returns an error only from
// the sync, not for an empty box.
int propset_load_bounds(SolverEnv* env, PropagationSet* e, const double* lb, const double* ub, int dual_tighten,
                        double* work) {
  e->infeasible = 0;
  const int n = e->num_cols, m0 = e->num_model_rows, L = e->num_linear_rows, R = prop_rows(e);
  std::memcpy(e->lb, lb, sizeof(double) * static_cast<std::size_t>(n + m0));
  std::memcpy(e->ub, ub, sizeof(double) * static_cast<std::size_t>(n + m0));
  for (int r = m0; r < L; ++r) {
    e->lb[n + r] = 0.0;
    e->ub[n + r] = kPropHuge;
  }
  for (int r = L; r < R; ++r) {
    e->lb[n + r] = 0.0;
    e->ub[n + r] = prop_quad_sense(e, r) == '<' ? kPropHuge : 0.0;
  }
  // The stacks' old entries are void once the box is replaced.
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < e->stack_len[k]; ++i) e->stack_slot[k][e->change_stack[k][i]] = -1;
    e->stack_len[k] = 0;
  }
  refresh_rc_row(e);
  // A crossing within the tolerance is let through. The flag does not end the call: the sync still
  // runs, so the activities describe the new box.
  for (int j = 0; j < n; ++j)
    if (e->ub[j] - e->lb[j] < -kPropTol) e->infeasible = 1;
  const int rc = propset_sync(env, e, dual_tighten, work);
  if (rc == 0) {
    // The commit inside the sync covers only positions on the stacks, but the slack bounds were
    // written without them, so the full box is copied here.
    std::memcpy(e->base_lb, e->lb, sizeof(double) * static_cast<std::size_t>(n + R));
    std::memcpy(e->base_ub, e->ub, sizeof(double) * static_cast<std::size_t>(n + R));
  }
  return rc;
}

// The cut pool changed: its rows join (all of them), the quadratic rows move behind
// them, the arrays grow with spare room and the stacks cover the new id range.
static int adopt_pool(SolverEnv* env, PropagationSet* e, double* work) {
  const PropsetLinks* l = e->links;
  const int n = e->num_cols, m0 = e->num_model_rows;
  const int old_R = prop_rows(e);
  const int new_L = m0 + l->pool_rows;
  const int R = new_L + e->num_quad_rows + e->num_single_term_rows;
  // Growth leaves room for 16 more entries: 100 columns and 60 rows on a capacity of 150 give 176,
  // and the next few cuts fit without another allocation.
  if (n + static_cast<std::int64_t>(R) > e->capacity_positions) {
    const std::int64_t cap = n + static_cast<std::int64_t>(R) + kGrowthSpare;
    if (!grow_arrays(env, e, [](PropagationSet* x, auto&& f) { for_position_arrays(x, f); }, cap)) return 10001;
    for (std::int64_t p = e->capacity_positions; p < cap; ++p) e->stack_slot[0][p] = e->stack_slot[1][p] = -1;
    e->capacity_positions = cap;
  }
  if (R > e->capacity_rows) {
    const std::int64_t cap = static_cast<std::int64_t>(R) + kGrowthSpare;
    if (!grow_arrays(env, e, [](PropagationSet* x, auto&& f) { for_row_arrays(x, f); }, cap)) return 10001;
    e->capacity_rows = cap;
  }
  // This must come before the loops below, because prop_quad_sense finds a quadratic row by
  // subtracting the number of linear rows from its id.
  e->num_linear_rows = new_L;
  for (int r = m0; r < new_L; ++r) {
    e->lb[n + r] = e->base_lb[n + r] = 0.0;
    e->ub[n + r] = e->base_ub[n + r] = kPropHuge;
  }
  for (int r = new_L; r < R; ++r) {
    e->lb[n + r] = e->base_lb[n + r] = 0.0;
    e->ub[n + r] = e->base_ub[n + r] = prop_quad_sense(e, r) == '<' ? kPropHuge : 0.0;
  }
  if (work) *work += 4.0 * l->pool_rows + 5.0 * (R - new_L) + 2.0 * std::max(0, R - old_R);
  // Both the range of valid ids and the meaning of the set ids R + k depend on R, so the queue
  // cannot be carried over.
  intstack_free(env, &e->row_stack);
  if (intstack_create(env, -R, R + e->num_sos, &e->row_stack, work) != 0) return 10001;
  if (e->changed_rows) {
    intstack_free(env, &e->changed_rows);
    if (intstack_create(env, 0, new_L, &e->changed_rows, work) != 0) return 10001;
  }
  // The reduced-cost row belonged to the old pool. The sync refreshes it right afterwards and
  // takes a new one only if its version matches the one stored here.
  e->rc_constant = -kPropHuge;
  e->pool_version = l->pool_version;
  return 0;
}

// Brings the engine in line with its links: adopt a changed pool, refresh the limits, recompute
// all activities and slacks, then queue everything and propagate. The order matters, since the row
// count and ids come from the pool and the propagation reads the finished sums. At level 0 only
// the sums are made.
int propset_sync(SolverEnv* env, PropagationSet* e, int dual_tighten, double* work) {
  if (!e->keep_changes) propset_commit(e);
  const PropsetLinks* l = e->links;
  // A new version may also shrink the pool to no rows.
  if (l && l->pool_version != e->pool_version) {
    if (int rc = adopt_pool(env, e, work); rc != 0) return rc;
  }
  if (l && e->objective_on) {
    refresh_rc_row(e);
    prop_refresh_limits(e);
  }
  const int R = prop_rows(e);
  for (int r = 0; r < e->num_linear_rows; ++r) {
    prop_linear_row_activity(e, r, work);
    prop_write_slack(e, r);
  }
  for (int r = e->num_linear_rows; r < R; ++r) {
    prop_quad_row_activity(e, r, work);
    prop_write_slack(e, r);
  }
  prop_objective_sums(e, work);
  if (e->level > 0) {
    queue_all_rows(e);
    propset_reduced_cost_fix(e, work);
    propset_run_queue(e, work);
  }
  // Counted afresh, since the box may have been replaced without fixed_count being kept along;
  // from here on the changes maintain it.
  e->fixed_count = count_fixed(e);
  if (!e->infeasible && dual_tighten && e->level > 0) propset_dual_tighten(e, -1, work);
  // Makes the synced state the one that a later undo returns to.
  propset_commit(e);
  return 0;
}

// t must belong to the same model and have the same rows as s, since sizes and model copies are
// not transferred. The base of t is taken from the current box of s, not its base, so changes
// still open in s are settled in t and t starts with empty stacks.
void propset_copy_from(PropagationSet* t, const PropagationSet* s, double* work) {
  const std::size_t P = static_cast<std::size_t>(s->num_cols) + prop_rows(s), R = prop_rows(s);
  std::memcpy(t->lb, s->lb, P * sizeof(double));
  std::memcpy(t->ub, s->ub, P * sizeof(double));
  std::memcpy(t->base_lb, s->lb, P * sizeof(double));
  std::memcpy(t->base_ub, s->ub, P * sizeof(double));
  std::memcpy(t->min_act, s->min_act, R * sizeof(double));
  std::memcpy(t->max_act, s->max_act, R * sizeof(double));
  std::memcpy(t->max_range, s->max_range, R * sizeof(double));
  std::memcpy(t->min_inf, s->min_inf, R * sizeof(int));
  std::memcpy(t->max_inf, s->max_inf, R * sizeof(int));
  prop_copy_scalars(t, s);
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < t->stack_len[k]; ++i) t->stack_slot[k][t->change_stack[k][i]] = -1;
    t->stack_len[k] = 0;
  }
  if (work) *work += 6.0 * s->num_cols + 10.0 * static_cast<double>(R);
}

void propset_set_tolerance(PropagationSet* e, double relative_tolerance) { e->relative_tolerance = relative_tolerance; }
const double* propset_lower_bounds(const PropagationSet* e) { return e->lb; }
const double* propset_upper_bounds(const PropagationSet* e) { return e->ub; }
// Returns the number of columns with equal bounds, not the number of changes made.
int propset_change_count(const PropagationSet* e) { return e->fixed_count; }
int propset_is_infeasible(const PropagationSet* e) { return e->infeasible; }

// Copies the results that go with a box. Cutoff, lower limit and the objective switch are not
// included; each engine gets those from its own links and settings.
void prop_copy_scalars(PropagationSet* t, const PropagationSet* s) {
  t->infeasible = s->infeasible;
  t->fixed_count = s->fixed_count;
  t->rc_constant = s->rc_constant;
  t->rc_coefs = s->rc_coefs;
  t->obj_min = s->obj_min;
  t->obj_max = s->obj_max;
  t->rc_min = s->rc_min;
  t->rc_max = s->rc_max;
  t->obj_min_inf = s->obj_min_inf;
  t->obj_max_inf = s->obj_max_inf;
  t->rc_min_inf = s->rc_min_inf;
  t->rc_max_inf = s->rc_max_inf;
}

// ---- Changes ----

int prop_update_activities(PropagationSet* e, int p, char sense, int level, double* work, double b, double c) {
  // Carries a bound change already written to lb or ub from b to c into all sums. Level 0 moves
  // sums only, level 1 also derives slack bounds, and level 2 also queues rows and sets. A slack
  // is not part of any row's sums, so it ends early. Returns 1 on infeasibility.
  const int n = e->num_cols;
  if (p >= n) {
    const int r = p - n;
    if (r < e->num_linear_rows) objective_rows_update(e, p, sense, b, c);
    if (level > 1 && sense == '<' && c < b && r < e->num_linear_rows && e->min_inf[r] == 0 &&
        e->min_act[r] + e->max_range[r] > kPropTol)
      intstack_push(e->row_stack, r);
    return 0;
  }
  const int j = p;
  const double width = e->ub[j] - e->lb[j];
  const double step = std::fabs(c - b);
  // With tolerance 0.01 and a lower bound of 0, moving an upper bound from 100 to 99.5 is a step
  // of 0.5 against 0.995 and counts as small, while moving it to 98 does not. Small steps still
  // update sums and slacks but queue nothing, which stops long runs of tiny gains.
  const bool small = level > 1 && std::fabs(b) <= kPropInf && step < e->relative_tolerance * width &&
                     step < std::max(std::fabs(b), e->int_margin);
  const int lvl = small ? 1 : level;
  objective_rows_update(e, j, sense, b, c);
  const bool found = update_linear_rows(e, j, sense, lvl, small, b, c, work) != 0;
  if (update_quad_rows(e, j, lvl, small, found, work)) return 1;
  if (lvl > 1 && e->sos_col_start) {
    // A set is queued only at the moment the column becomes certainly nonzero, when its lower
    // bound passes int_margin or its upper bound passes -int_margin, and not again on later moves
    // of that bound.
    const bool nonzero = sense == '>' ? (b <= e->int_margin && c > e->int_margin)
                                      : (b >= -e->int_margin && c < -e->int_margin);
    if (nonzero)
      for (int k = e->sos_col_start[j]; k < e->sos_col_start[j + 1]; ++k)
        intstack_push(e->row_stack, prop_rows(e) + e->sos_col_list[k]);
  }
  return 0;
}

int propset_apply_bound(PropagationSet* e, int p, char sense, int level, int depth, double* work, double v) {
  // Snapping goes toward the looser side: a lower bound just above 3 becomes 3 and an upper bound
  // just below 3 becomes 3. One just on the other side of the integer is left as it is.
  if (std::fabs(v) <= kPropSnapZero) {
    v = 0.0;
  } else if (sense == '>') {
    if (v - std::floor(v) < kPropZero) v = std::floor(v);
  } else if (v - std::ceil(v) > -kPropZero) {
    v = std::ceil(v);
  }
  if (std::fabs(v) > kPropIgnore) return 0;
  double& lo = e->lb[p];
  double& hi = e->ub[p];
  if (sense == '<') {
    // The conflict test comes before the no-gain test, and nothing has been changed yet when 1 is
    // returned. Overlaps up to kPropTol are not conflicts.
    if (v < lo - kPropTol) return 1;
    if (v >= hi - kPropZero) return 0;
  } else {
    if (v > hi + kPropTol) return 1;
    if (v <= lo + kPropZero) return 0;
  }
  if (lo == hi) return 0;
  const int k = sense == '<' ? 1 : 0;
  push_stack(e, k, p);
  double& bound = sense == '<' ? hi : lo;
  const double old = bound;
  bound = v;
  if (p < e->num_cols) {
    const double range = hi - lo;
    // Nearly equal bounds are made exactly equal, since other code recognizes a fixed column by lb
    // == ub. This also repairs a small crossing let through above. A gap that is not tiny is
    // closed only if its largest effect on a row stays below the feasibility tolerance.
    if (range < kPropZero && (range < kPropSnapZero || range * prop_column_max_coef(e, p) < e->feas_tol)) {
      bound = sense == '<' ? lo : hi;
      ++e->fixed_count;
    }
  }
  // The bound as stored is passed, not v, because snapping may have changed it and the sums must
  // match the arrays.
  const int rc = prop_update_activities(e, p, sense, level, work, old, bound);
  if (rc == 1 || !e->links || p >= e->num_cols) return rc;
  // Implications call back into this function, so their chain is cut at kPropMaxDepth. That loses
  // only possible tightenings; the bound just applied is complete.
  if (depth + 1 > kPropMaxDepth) return 0;
  const double c = bound;
  if (prop_type(e, p) == 'B') {
    // The literal made true: x_p at 1 after a raised lower bound, at 0 after a lowered upper.
    int slot = -1;
    if (sense == '>' && c == 1.0) slot = 2 * p;
    if (sense == '<' && c == 0.0) slot = 2 * p + 1;
    if (slot < 0) return 0;
    if (clique_implications(e, p, slot, level, depth + 1, work)) return 1;
    return binary_implications(e, slot, level, depth + 1, work);
  }
  return reverse_implications(e, p, sense, c, level, depth + 1, work);
}

// Applies one bound with its implications and queues the affected rows but does not work through
// the queue. Once the engine is infeasible, further changes are refused unless
// continue_after_infeasible is set.
int propset_change_bound(PropagationSet* e, int p, char sense, double* work, double v) {
  if (e->infeasible && !e->continue_after_infeasible) return 1;
  prop_refresh_limits(e);
  if (propset_apply_bound(e, p, sense, 2, 0, work, v)) e->infeasible = 1;
  return e->infeasible;
}

// The result of the change can be ignored because the conflict is remembered in infeasible, which
// propset_propagate returns.
int propset_tighten(PropagationSet* e, int p, char sense, double* work, double v) {
  propset_change_bound(e, p, sense, work, v);
  return propset_propagate(e, work);
}

// Works through the queue and, unless changes are to be kept open, commits them. After a conflict
// the commit is skipped, so propset_undo can still return to the last committed box.
int propset_propagate(PropagationSet* e, double* work) {
  if (!e->infeasible || e->continue_after_infeasible) {
    prop_refresh_limits(e);
    propset_run_queue(e, work);
    if ((!e->infeasible || e->continue_after_infeasible) && !e->keep_changes) propset_commit(e);
  }
  // Cleared on every path: rows left over from a conflict must not be processed against the next
  // box.
  intstack_clear(e->row_stack, work);
  return e->infeasible;
}

// Accepts the current bounds as the new base. Only positions on the stacks are visited, so the
// cost follows the number of changes, and the activities need no work because they already
// describe the current box.
void propset_commit(PropagationSet* e) {
  for (int k = 0; k < 2; ++k) {
    double* cur = k == 0 ? e->lb : e->ub;
    double* base = k == 0 ? e->base_lb : e->base_ub;
    for (int i = 0; i < e->stack_len[k]; ++i) {
      const int p = e->change_stack[k][i];
      base[p] = cur[p];
      e->stack_slot[k][p] = -1;
    }
    e->stack_len[k] = 0;
  }
}

// Takes back everything since the last commit by moving the sums in reverse at level 0, which
// derives and queues nothing. Because of outward rounding the sums may end slightly looser than
// before, but not tighter.
void propset_undo(PropagationSet* e, double* work) {
  for (int k = 0; k < 2; ++k) {
    double* cur = k == 0 ? e->lb : e->ub;
    const double* base = k == 0 ? e->base_lb : e->base_ub;
    for (int i = 0; i < e->stack_len[k]; ++i) {
      const int p = e->change_stack[k][i];
      // A column changed on both sides is met twice, so its state is compared around each single
      // step. Taking [1, 1] back to [0, 1] subtracts one, and a step that changes nothing about
      // being fixed adds zero.
      const bool was_fixed = p < e->num_cols && e->lb[p] == e->ub[p];
      const double old = cur[p];
      cur[p] = base[p];
      prop_update_activities(e, p, k == 0 ? '>' : '<', 0, work, old, base[p]);
      if (p < e->num_cols) e->fixed_count += static_cast<int>(e->lb[p] == e->ub[p]) - static_cast<int>(was_fixed);
      e->stack_slot[k][p] = -1;
    }
    e->stack_len[k] = 0;
  }
  e->infeasible = 0;
}

// Recomputes one row whose data changed. The slack is reset to its widest range first, because
// prop_write_slack only tightens a linear row's slack and would keep bounds derived from the old
// data.
void propset_refresh_row(PropagationSet* e, int r, int track, double* work) {
  const int p = e->num_cols + r;
  e->lb[p] = 0.0;
  e->ub[p] = kPropHuge;
  if (r < e->num_linear_rows) {
    prop_linear_row_activity(e, r, work);
    if (track && e->changed_rows && !intstack_contains(e->changed_rows, r)) intstack_push(e->changed_rows, r);
  } else {
    prop_quad_row_activity(e, r, work);
  }
  prop_write_slack(e, r);
}

// Brings a and b to the state of s by copying only what was touched. This needs targets that
// agreed with s before and recorded their changes since. It empties the changed-row list of s but
// leaves its bound stacks, so s can still undo.
void propset_snapshot(PropagationSet* s, PropagationSet* a, PropagationSet* b, double* work) {
  const int n = s->num_cols;
  PropagationSet* targets[2] = {a, b};
  auto copy_row = [&](PropagationSet* t, int r) {
    t->min_act[r] = s->min_act[r];
    t->max_act[r] = s->max_act[r];
    t->min_inf[r] = s->min_inf[r];
    t->max_inf[r] = s->max_inf[r];
    t->max_range[r] = s->max_range[r];
  };
  if (s->changed_rows) {
    // Popping removes the id, so both targets have to be served inside the same step.
    for (int id; (id = intstack_pop(s->changed_rows)) != kIntStackEmpty;) {
      for (PropagationSet* t : targets) {
        copy_row(t, id);
        t->lb[n + id] = t->base_lb[n + id] = s->lb[n + id];
        t->ub[n + id] = t->base_ub[n + id] = s->ub[n + id];
      }
      if (work) *work += 28.0;
    }
  }
  for (PropagationSet* t : targets) {
    if (t->changed_rows) {
      // Rows the target changed by itself are taken back to the values in s, including those s
      // never touched.
      for (int id; (id = intstack_pop(t->changed_rows)) != kIntStackEmpty;) {
        copy_row(t, id);
        if (work) *work += 4.0;
      }
    }
    for (int k = 0; k < 2; ++k) {
      // First the target's own changes are overwritten and its stack emptied, then the positions
      // changed in s are copied. Both are needed, as each engine may have moved positions the
      // other did not. The base is set as well, so the result counts as committed in the target.
      for (int i = 0; i < t->stack_len[k]; ++i) {
        const int p = t->change_stack[k][i];
        t->lb[p] = t->base_lb[p] = s->lb[p];
        t->ub[p] = t->base_ub[p] = s->ub[p];
        t->stack_slot[k][p] = -1;
      }
      if (work) *work += 5.0 * t->stack_len[k] + 12.0;
      t->stack_len[k] = 0;
      for (int i = 0; i < s->stack_len[k]; ++i) {
        const int p = s->change_stack[k][i];
        t->lb[p] = t->base_lb[p] = s->lb[p];
        t->ub[p] = t->base_ub[p] = s->ub[p];
      }
      if (work) *work += 4.0 * s->stack_len[k] + 10.0;
    }
    prop_copy_scalars(t, s);
  }
  if (work) *work += 3.0;
}
