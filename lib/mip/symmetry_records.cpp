// Symmetry generators, generator lists, orbit labels and the structure a detection leaves.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip/symmetry.h"
#include "mip/tree.h"
#include "presolve/prepops.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace {
void charge(double* work, double v) {
  if (work) *work += v;
}


// Moved columns of a stored generator (pairs of kind 1 count twice).
int record_weight(const SymmetryGenerator* g) { return g->kind == kSymmInvolution ? 2 * g->col_pairs : g->col_pairs; }

// Scratch of the support reduction: red, list and mark hold n + 1 entries, nv and old
// 2n + 2.
struct Reduction {
  int* red;    // the product, identity outside its list
  int* list;   // its moved columns
  int* mark;   // stamp per column
  int* nv;     // new images of a record's columns
  int* old;    // their images before
};

// The columns of record g in pair order (both of a pair for an involution record).
int record_column(const SymmetryGenerator* g, int k) {
  if (g->kind != kSymmInvolution) return g->col_src[k];
  return k % 2 ? g->col_img[k / 2] : g->col_src[k / 2];
}

// Multiplies perm (listed columns cols) by stored generators g (x -> perm(g(x))) while
// that lowers the number of moved columns; the group they generate stays the same. A
// record is tried when it moves fewer than twice as many columns as the product and its
// pairs promise a smaller support (pairs mapped back outnumber pairs fixed; for an
// involution no pair may be neither); it is kept when the product moves fewer columns
// (and, for an involution, stays one). On a reduction *out is the product's moved count
// (r.red and r.list hold it), else -1.
void reduce_support(int n, const SymmetryGenerator* head, bool involution, const int* perm, int listed,
                    const int* cols, const Reduction& r, int* out, double* work) {
  *out = -1;
  for (int j = 0; j < n; ++j) r.red[j] = j, r.mark[j] = 0;
  int moved = 0;
  for (int k = 0; k < listed; ++k)
    if (perm[cols[k]] != cols[k]) r.red[cols[k]] = perm[cols[k]], r.list[moved++] = cols[k];
  charge(work, 2.0 * listed + 2.0 * n);
  const double limit = n + 100.0 * moved;
  double spent = 0;
  int stamp = 0;
  bool any = false;
  for (const SymmetryGenerator* g = head; g && spent < limit && moved > 2; g = g->next) {
    spent += 10;
    const bool g_inv = g->kind == kSymmInvolution;
    if (involution && !g_inv) continue;
    const int v = record_weight(g);
    if (v == 0 || v >= 2 * moved) continue;
    int d = 0;
    bool ok = true;
    const int tests = g_inv ? 2 * g->col_pairs : g->col_pairs;
    for (int k = 0; k < tests && ok; ++k) {
      const int p = g_inv ? k / 2 : k;
      const int s = (g_inv && k % 2) ? g->col_img[p] : g->col_src[p];
      const int t = (g_inv && k % 2) ? g->col_src[p] : g->col_img[p];
      spent += 3;
      if (r.red[t] == s) --d;
      else if (r.red[t] == t) ++d;
      else if (involution) ok = false;
      if (d - (tests - k - 1) >= 0) ok = false;
    }
    if (!ok || d >= 0) continue;
    // x -> red(g(x)) on g's columns, all read before any is written.
    for (int k = 0; k < v; ++k) {
      const int p = g_inv ? k / 2 : k;
      const int gx = g_inv ? (k % 2 ? g->col_src[p] : g->col_img[p]) : g->col_img[p];
      r.nv[k] = r.red[gx];
    }
    for (int k = 0; k < v; ++k) {
      const int x = record_column(g, k);
      r.old[k] = r.red[x];
      r.red[x] = r.nv[k];
    }
    // The moved count over the old list and g's columns.
    ++stamp;
    int count = 0;
    bool inv_ok = true;
    auto visit = [&](int x) {
      if (r.mark[x] == stamp) return;
      r.mark[x] = stamp;
      if (r.red[x] == x) return;
      ++count;
      if (involution && r.red[r.red[x]] != x) inv_ok = false;
    };
    for (int q = 0; q < moved; ++q) visit(r.list[q]);
    for (int k = 0; k < v; ++k) visit(record_column(g, k));
    spent += 6.0 * v + 3.0 * moved;
    if (count >= moved || !inv_ok) {
      for (int k = v - 1; k >= 0; --k) r.red[record_column(g, k)] = r.old[k];
      continue;
    }
    // Kept: the list rebuilt without the columns the product fixes.
    ++stamp;
    int m2 = 0;
    for (int q = 0; q < moved; ++q) {
      const int x = r.list[q];
      r.mark[x] = stamp;
      if (r.red[x] != x) r.list[m2++] = x;
    }
    for (int k = 0; k < v; ++k) {
      const int x = record_column(g, k);
      if (r.mark[x] == stamp) continue;
      r.mark[x] = stamp;
      if (r.red[x] != x) r.list[m2++] = x;
    }
    moved = m2;
    any = true;
  }
  charge(work, spent);
  if (any) *out = moved;
}
}  // namespace

SymmetryStructure* symmetry_new_structure(SolverEnv* env, int gens, int gens_integer, int gens_cycles, int entries,
                                          int cycle_cap, int n) {
  auto* st = static_cast<SymmetryStructure*>(malloc_calloc(env, 1, sizeof(SymmetryStructure)));
  if (!st) return nullptr;
  const std::size_t total = static_cast<std::size_t>(entries) + 2u * static_cast<std::size_t>(gens) +
                            static_cast<std::size_t>(gens_cycles) + static_cast<std::size_t>(cycle_cap) + 3u +
                            2u * static_cast<std::size_t>(n);
  int* block = static_cast<int*>(malloc_calloc(env, total, sizeof(int)));
  if (!block) {
    malloc_free(env, st);
    return nullptr;
  }
  st->gen_count = gens;
  st->gen_integer = gens_integer;
  st->gen_cycles = gens_cycles;
  st->n = n;
  st->entries = block;
  st->kind = st->entries + entries;
  st->gen_start = st->kind + gens;
  st->cycle_first = st->gen_start + gens + 1;
  st->cycle_start = st->cycle_first + gens_cycles + 1;
  st->orbit_start = st->cycle_start + cycle_cap + 1;
  st->order = st->orbit_start + n;
  return st;
}

void symmetry_free_orbits(SolverEnv* env, SymmetryStructure** slot) {
  if (!slot || !*slot) return;
  malloc_free(env, (*slot)->entries);
  malloc_free(env, *slot);
  *slot = nullptr;
}

SymmetryGenerator* symmetry_new_generator(SolverEnv* env, int col_pairs, int row_pairs) {
  auto* g = static_cast<SymmetryGenerator*>(malloc_calloc(env, 1, sizeof(SymmetryGenerator)));
  if (!g) return nullptr;
  g->skip_a = g->skip_b = g;
  g->col_pairs = col_pairs;
  g->row_pairs = row_pairs;
  const std::size_t len = 2u * (static_cast<std::size_t>(col_pairs) + static_cast<std::size_t>(row_pairs));
  if (len >= 2) {
    int* a = static_cast<int*>(malloc_alloc(env, sizeof(int) * len));
    if (!a) {
      malloc_free(env, g);
      return nullptr;
    }
    g->col_src = a;
    g->col_img = a + col_pairs;
    g->row_src = g->col_img + col_pairs;
    g->row_img = g->row_src + row_pairs;
  }
  return g;
}

void symmetry_free_record_list(SolverEnv* env, SymmetryGenerator** head) {
  if (!head) return;
  for (SymmetryGenerator* g = *head; g;) {
    SymmetryGenerator* next = g->next;
    malloc_free(env, g->col_src);
    malloc_free(env, g);
    g = next;
  }
  *head = nullptr;
}

SymmetryState* symmetry_state_of(MipState* state) {
  if (!state->symm) state->symm = static_cast<SymmetryState*>(malloc_calloc(state->model->Env, 1, sizeof(SymmetryState)));
  return state->symm;
}

void symmetry_free_state(SolverEnv* env, SymmetryState** slot) {
  if (!slot || !*slot) return;
  symmetry_free_orbits(env, &(*slot)->structure);
  symmetry_free_record_list(env, &(*slot)->kept);
  symmetry_free_graph_cache(env, &(*slot)->graph);
  malloc_free(env, *slot);
  *slot = nullptr;
}

const SymmetryStructure* symmetry_structure_of(const MipState* state) {
  return state && state->symm ? state->symm->structure : nullptr;
}

int symmetry_record_view(MipState* state, int cols, SymmetryRecordView* view) {
  SymmetryState* ss = state ? state->symm : nullptr;
  SymmetryStructure* st = ss ? ss->structure : nullptr;
  if (!st || ss->breaks > 0 || st->n != cols || st->gen_count <= st->gen_cycles) return 0;
  if (st->moved_by_kind[0] + st->moved_by_kind[1] + st->moved_by_kind[2] <= 0) return 0;
  // Cycle generators come first; every later one is stored as pairs.
  view->groups = st->gen_count - st->gen_cycles;
  view->kind = st->kind + st->gen_cycles;
  view->start = st->gen_start + st->gen_cycles;
  view->entries = st->entries;
  view->merged = &ss->merged;
  return 1;
}

void symmetry_permutation_kind(const int* perm, int listed, const int* list, int* kind, int* count, double* work) {
  int moved = 0;
  bool involution = true;
  for (int k = 0; k < listed; ++k) {
    const int x = list[k];
    if (perm[x] == x) continue;
    ++moved;
    if (perm[perm[x]] != x) involution = false;
  }
  charge(work, 2.0 * listed);
  *kind = involution ? kSymmInvolution : kSymmCycles;
  *count = involution ? moved / 2 : moved;
}

int symmetry_store_generator(SolverEnv* env, SymmetryGenerator** head, SymmetryGenerator** tail, int kind, int count,
                             int row_pairs, const int* col_perm, int listed_cols, const int* cols, const int* row_perm,
                             int listed_rows, const int* rows, double* work) {
  if (kind == -1) symmetry_permutation_kind(col_perm, listed_cols, cols, &kind, &count, work);
  if (count == 0) return 0;
  SymmetryGenerator* g = symmetry_new_generator(env, count, std::max(row_pairs, 0));
  if (!g) return 10001;
  g->kind = kind;
  int p = 0;
  for (int k = 0; k < listed_cols && p < count; ++k) {
    const int x = cols[k], y = col_perm[x];
    if (kind == kSymmInvolution ? x < y : x != y) {
      g->col_src[p] = x;
      g->col_img[p++] = y;
    }
  }
  g->col_pairs = p;
  charge(work, 4.0 * listed_cols);
  if (row_pairs > 0) {
    int q = 0;
    for (int k = 0; k < listed_rows && q < row_pairs; ++k) {
      const int r = rows[k];
      if (row_perm[r] != r) {
        g->row_src[q] = r;
        g->row_img[q++] = row_perm[r];
      }
    }
    g->row_pairs = q;
    charge(work, 4.0 * listed_rows);
  }
  if (*tail) (*tail)->next = g;
  else *head = g;
  *tail = g;
  return 0;
}

void symmetry_merge_orbits(int n, int pairs, const int* src, const int* img, const int* perm, const int* cell_start,
                           int* labels, const int* order, double* work) {
  for (int k = 0; k < pairs; ++k) {
    const int x = src[k];
    const int y = img ? img[k] : perm[x];
    charge(work, 5.0);
    const int a = labels[x], b = labels[y];
    if (a == b) continue;
    const int lo = std::min(a, b), hi = std::max(a, b);
    const int start = cell_start[x];
    for (int p = start; p < n && cell_start[order[p]] == start; ++p) {
      charge(work, 3.0);
      if (labels[order[p]] == hi) labels[order[p]] = lo;
    }
  }
}

void symmetry_count_orbits(const int* order, const int* labels, int n, int* orbits, int* columns) {
  int o = 0, c = 0;
  for (int p = 0; p < n;) {
    int q = p + 1;
    while (q < n && labels[order[q]] == labels[order[p]]) ++q;
    if (q - p >= 2) ++o, c += q - p;
    p = q;
  }
  if (orbits) *orbits = o;
  if (columns) *columns = c;
}

int symmetry_add_permutation(SolverEnv* env, int n, double gate, SymmetryGenerator** head, SymmetryGenerator** tail,
                             int keep_raw, SymmetryGenerator** kept_head, SymmetryGenerator** kept_tail, int kind,
                             int* col_perm, int listed_cols, int* cols, const int* row_perm, int listed_rows,
                             const int* rows, const int* cell_start, int* labels, const int* order, double* work) {
  symmetry_merge_orbits(n, listed_cols, cols, nullptr, col_perm, cell_start, labels, order, work);
  int count = 0;
  symmetry_permutation_kind(col_perm, listed_cols, cols, &kind, &count, work);
  if (keep_raw) {
    int moved_rows = 0;
    for (int k = 0; k < listed_rows; ++k) moved_rows += row_perm[rows[k]] != rows[k];
    // Raw permutations keep every moved column and row with its image.
    if (int rc = symmetry_store_generator(env, kept_head, kept_tail, kSymmCycles,
                                          kind == kSymmInvolution ? 2 * count : count, moved_rows, col_perm,
                                          listed_cols, cols, row_perm, listed_rows, rows, work);
        rc != 0)
      return rc;
  }
  // Support reduction: the permutation times a stored generator is as good a generator
  // (the group stays the same) and is kept when it moves fewer columns.
  EnvBuffer<int> scratch;
  const int w0 = kind == kSymmInvolution ? 2 * count : count;
  if (gate == 0.0 && *head && w0 > 2) {
    const std::size_t un = static_cast<std::size_t>(n) + 1;
    if (!scratch.alloc_zeroed(env, 7 * un)) return 10001;
    const Reduction r{scratch.data(), scratch.data() + un, scratch.data() + 2 * un, scratch.data() + 3 * un,
                      scratch.data() + 5 * un};
    int reduced = -1;
    reduce_support(n, *head, kind == kSymmInvolution, col_perm, listed_cols, cols, r, &reduced, work);
    if (reduced >= 0) {
      col_perm = r.red;
      cols = r.list;
      listed_cols = reduced;
      symmetry_permutation_kind(col_perm, listed_cols, cols, &kind, &count, work);
      if (count == 0) return 0;
    }
  }
  if (kind != kSymmCycles || gate != 0.0)
    return symmetry_store_generator(env, head, tail, kind, count, 0, col_perm, listed_cols, cols, nullptr, 0, nullptr,
                                    work);
  // Cycle splitting: a cycle length that shares no prime factor with another length is a
  // power of the permutation on its own.
  EnvBuffer<int> len_of, lens, perm;
  if (!len_of.alloc_zeroed(env, static_cast<std::size_t>(listed_cols) + 1) ||
      !lens.alloc_zeroed(env, static_cast<std::size_t>(listed_cols) + 1) ||
      !perm.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  // perm serves first as the list index of each column, then as the power being stored.
  for (int k = 0; k < listed_cols; ++k) perm[cols[k]] = k;
  int distinct = 0;
  for (int k = 0; k < listed_cols; ++k) {
    const int x = cols[k];
    if (col_perm[x] == x || len_of[k] != 0) continue;
    int L = 0;
    for (int y = x;; y = col_perm[y]) {
      ++L;
      if (col_perm[y] == x) break;
    }
    for (int y = x;; y = col_perm[y]) {
      len_of[perm[y]] = L;
      if (col_perm[y] == x) break;
    }
    bool seen = false;
    for (int t = 0; t < distinct; ++t) seen = seen || lens[t] == L;
    if (!seen) lens[distinct++] = L;
    charge(work, 3.0 * L);
  }
  for (int j = 0; j < n; ++j) perm[j] = j;
  if (distinct <= 1)
    return symmetry_store_generator(env, head, tail, kind, count, 0, col_perm, listed_cols, cols, nullptr, 0, nullptr,
                                    work);
  std::sort(lens.data(), lens.data() + distinct);
  // A length splits off when it shares no prime factor with any other length (gcd 1).
  EnvBuffer<char> split;
  if (!split.alloc_zeroed(env, static_cast<std::size_t>(distinct))) return 10001;
  for (int t = 0; t < distinct; ++t) {
    bool alone = true;
    for (int u = 0; u < distinct && alone; ++u) {
      if (u == t) continue;
      int a = lens[t], b = lens[u];
      while (b) {
        const int r = a % b;
        a = b;
        b = r;
      }
      if (a > 1) alone = false;
    }
    split[t] = alone;
  }
  bool any = false;
  for (int t = 0; t < distinct; ++t) {
    if (!split[t]) continue;
    any = true;
    for (int k = 0; k < listed_cols; ++k)
      if (len_of[k] == lens[t]) perm[cols[k]] = col_perm[cols[k]];
    if (int rc = symmetry_store_generator(env, head, tail, -1, 0, 0, perm.data(), listed_cols, cols, nullptr, 0,
                                          nullptr, work);
        rc != 0)
      return rc;
    for (int k = 0; k < listed_cols; ++k) perm[cols[k]] = cols[k];
  }
  if (!any)
    return symmetry_store_generator(env, head, tail, kind, count, 0, col_perm, listed_cols, cols, nullptr, 0, nullptr,
                                    work);
  // The cycles whose lengths stayed together.
  int rest = 0;
  for (int k = 0; k < listed_cols; ++k) {
    int t = 0;
    while (t < distinct && lens[t] != len_of[k]) ++t;
    if (len_of[k] != 0 && t < distinct && !split[t]) perm[cols[k]] = col_perm[cols[k]], ++rest;
  }
  if (rest == 0) return 0;
  return symmetry_store_generator(env, head, tail, -1, 0, 0, perm.data(), listed_cols, cols, nullptr, 0, nullptr,
                                  work);
}
