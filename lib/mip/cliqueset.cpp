// The clique table (see cliqueset.h). Every array comes from the environment's tracked
// allocator; growth keeps the old contents when it fails.
#include "mip/cliqueset.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace {

// Members at which the table is full beyond use, whatever its limit.
constexpr std::int64_t kMaxMembers = 2000000000;
// The limit grows by this factor under an aggressive clique level.
constexpr std::int64_t kAggressiveFactor = 1000;
// Growth: new capacity = kGrowth x old + kGrowthStep.
constexpr double kGrowth = 1.2;
constexpr int kGrowthStep = 100;

// A literal is column j itself when it is 0 or more, and the complement of j when it is -j - 1.
// Column 3 gives 3 and -4; the extra -1 keeps the complement of column 0 distinct from 0.
int col_of(int lit) { return lit >= 0 ? lit : -lit - 1; }

// Reallocates *p to n ints; false (and *p untouched) when that fails.
bool grow(SolverEnv* env, int** p, int n) {
  // The result goes through q first, because assigning a failed reallocation straight to *p would
  // lose the old block.
  void* q = malloc_realloc(env, *p, sizeof(int) * static_cast<std::size_t>(n));
  if (!q) return false;
  *p = static_cast<int*>(q);
  return true;
}

}  // namespace

// Builds an empty table. Each column has two chains of slots, one for its positive and one for its
// complemented literal, and starts[] delimits the slots of each clique. On failure *out stays
// null.
int cliqueset_create(CliqueTable** out, MipState* state, int capacity, std::int64_t limit) {
  *out = nullptr;
  SolverEnv* env = state->model->Env;
  const int n = state->model->Data->NumVars;
  auto* t = static_cast<CliqueTable*>(malloc_calloc(env, 1, sizeof(CliqueTable)));
  if (!t) return 10001;
  t->owner = state;
  t->columns = n;
  // The product is formed in 64 bits and then cut to kMaxMembers, so the narrowing to int below
  // cannot overflow.
  if (state->cut.level[kCutClique] >= 2) limit *= kAggressiveFactor;
  t->limit = static_cast<int>(std::min(limit, kMaxMembers));
  const int a = std::max(capacity, 0);
  t->start_cap = t->member_cap = a;
  // At least one element is requested per array, so a model without columns or a capacity of 0
  // still gets real blocks. start_cap and member_cap keep the true 0, which makes the first
  // insertion grow the arrays.
  const auto nn = static_cast<std::size_t>(std::max(n, 1));
  const auto aa = static_cast<std::size_t>(std::max(a, 1));
  t->starts = static_cast<int*>(malloc_calloc(env, aa + 1, sizeof(int)));
  t->pos_head = static_cast<int*>(malloc_alloc(env, nn * sizeof(int)));
  t->neg_head = static_cast<int*>(malloc_alloc(env, nn * sizeof(int)));
  t->pos_count = static_cast<int*>(malloc_calloc(env, nn, sizeof(int)));
  t->neg_count = static_cast<int*>(malloc_calloc(env, nn, sizeof(int)));
  t->slot_clique = static_cast<int*>(malloc_alloc(env, aa * sizeof(int)));
  t->slot_next = static_cast<int*>(malloc_alloc(env, aa * sizeof(int)));
  t->slot_lit = static_cast<int*>(malloc_alloc(env, aa * sizeof(int)));
  if (!t->starts || !t->pos_head || !t->neg_head || !t->pos_count || !t->neg_count || !t->slot_clique ||
      !t->slot_next || !t->slot_lit) {
    cliqueset_free(env, &t);
    return 10001;
  }
  // Slot 0 is a valid slot, so the end of a chain has to be -1 and zeroed memory would not do.
  std::fill(t->pos_head, t->pos_head + n, -1);
  std::fill(t->neg_head, t->neg_head + n, -1);
  *out = t;
  return 0;
}

// Takes the address of the caller's pointer and nulls it, so a repeated call on the same pointer
// returns at once.
void cliqueset_free(SolverEnv* env, CliqueTable** slot) {
  if (!slot || !*slot) return;
  CliqueTable* t = *slot;
  for (int* p : {t->starts, t->pos_head, t->neg_head, t->slot_clique, t->slot_next, t->slot_lit, t->pos_count,
                 t->neg_count})
    malloc_free(env, p);
  malloc_free(env, t);
  *slot = nullptr;
}

// Returns 0 below the limit, 1 from the limit on, and 2 from four times the limit or kMaxMembers.
// With a limit of 1000, 3999 members give 1 and 4000 give 2.
int cliqueset_fill_state(const CliqueTable* t) {
  if (t->members >= kMaxMembers || t->members / 4 >= t->limit) return 2;
  return t->members >= t->limit ? 1 : 0;
}

// Appends one clique and links its literals into their chains. The limit is not tested here;
// cliqueset_add_row_cliques does that around its calls. Both counters move only at the end, so a
// failed growth leaves the stored cliques as they were.
int cliqueset_add_clique(SolverEnv* env, CliqueTable* t, int size, const int* lits) {
  if (size <= 0) return 0;
  // A new clique writes starts[count + 1], and the array holds one entry more than start_cap.
  if (t->count + 1 >= t->start_cap) {
    const int cap = static_cast<int>(kGrowth * t->start_cap) + kGrowthStep;
    if (!grow(env, &t->starts, cap + 1)) return 10001;
    t->start_cap = cap;
  }
  // The larger of the two sizes is taken because one long clique can outrun the growth rule:
  // capacity 100 with 90 members and 500 new ones needs 590, where the rule gives 220.
  if (t->member_cap < t->members + size) {
    const int cap = std::max(static_cast<int>(kGrowth * t->member_cap) + kGrowthStep, t->members + size);
    // The three arrays grow together or the capacity stays: a partly grown set keeps
    // the old capacity, which the larger blocks still hold.
    if (!grow(env, &t->slot_clique, cap) || !grow(env, &t->slot_next, cap) || !grow(env, &t->slot_lit, cap))
      return 10001;
    t->member_cap = cap;
  }
  t->starts[t->count] = t->members;
  for (int i = 0; i < size; ++i) {
    const int slot = t->members + i;
    const int lit = lits[i];
    const int j = col_of(lit);
    int* head = lit >= 0 ? &t->pos_head[j] : &t->neg_head[j];
    t->slot_lit[slot] = lit;
    t->slot_clique[slot] = t->count;
    // Each slot is pushed at the front of its chain. As clique numbers rise, every chain therefore
    // descends in clique number, which cliqueset_common_clique depends on.
    t->slot_next[slot] = *head;
    *head = slot;
    (lit >= 0 ? t->pos_count : t->neg_count)[j] += 1;
  }
  // The end of the newest clique is stored too, so that starts[c + 1] can be read for the last
  // clique as for the others.
  t->starts[t->count + 1] = t->members + size;
  t->count += 1;
  t->members += size;
  return 0;
}

// Returns the highest-numbered clique holding both literals, or -1 when they share none. With
// chains 7, 4, 2 and 5, 4 the walk drops 7, then 5, and stops at 4.
int cliqueset_common_clique(const CliqueTable* t, int lit1, int lit2, double* work) {
  double w = 2;
  int result = -1;
  const int j1 = col_of(lit1), j2 = col_of(lit2);
  int a = lit1 >= 0 ? t->pos_head[j1] : t->neg_head[j1];
  int b = lit2 >= 0 ? t->pos_head[j2] : t->neg_head[j2];
  // Both chains descend in clique number: walk them together to the first match.
  while (a >= 0 && b >= 0) {
    w += 2;
    const int ca = t->slot_clique[a], cb = t->slot_clique[b];
    if (ca == cb) {
      result = ca;
      break;
    }
    // The larger number cannot appear further down the other chain, which only descends, so that
    // slot can be skipped.
    if (ca > cb) a = t->slot_next[a];
    else b = t->slot_next[b];
  }
  if (work) *work += w;
  return result;
}

void cliqueset_literal_counts(const CliqueTable* t, int col, int* positive, int* negative) {
  *positive = t->pos_count[col];
  *negative = t->neg_count[col];
}

// marks is indexed by clique. A clique reached through the positive literal gets m and one reached
// through the complement gets -m, the latter winning if both are in it. m must not be 0 for
// cliqueset_find_marked_literal to see the marks; a call with m = 0 clears them again.
void cliqueset_mark_literal_cliques(const CliqueTable* t, int col, int m, int positive, int negative, int* marks,
                                    double* work) {
  double w = 0;
  if (positive)
    for (int s = t->pos_head[col]; s >= 0; s = t->slot_next[s]) {
      marks[t->slot_clique[s]] = m;
      w += 3;
    }
  if (negative)
    for (int s = t->neg_head[col]; s >= 0; s = t->slot_next[s]) {
      marks[t->slot_clique[s]] = -m;
      w += 3;
    }
  if (work) *work += w;
}

// Looks for a clique of this column that carries a mark, trying the positive literal before the
// complement. On success, side tells which literal was found (0 positive, 1 complement) and sign
// whether the mark was negative; otherwise both stay -1.
bool cliqueset_find_marked_literal(const CliqueTable* t, const int* marks, int col, int positive, int negative,
                                   int* sign, int* side, double* work) {
  double w = 0;
  *sign = *side = -1;
  for (int pass = 0; pass < 2; ++pass) {
    if ((pass == 0 && !positive) || (pass == 1 && !negative)) continue;
    for (int s = pass == 0 ? t->pos_head[col] : t->neg_head[col]; s >= 0; s = t->slot_next[s]) {
      w += 3;
      const int mk = marks[t->slot_clique[s]];
      if (mk != 0) {
        *sign = mk < 0 ? 1 : 0;
        *side = pass;
        if (work) *work += w;
        return true;
      }
    }
  }
  if (work) *work += w;
  return false;
}

// Appends to out, from *count on, the columns that share a clique with the chosen literals of col.
// Here marks is indexed by column, and a column with a nonzero mark is passed over, so the caller
// has to start from cleared marks to get the full list, without repeats.
void cliqueset_collect_neighbours(const CliqueTable* t, int col, int positive, int negative, int* count, int* out,
                                  int* marks, double* work) {
  double w = 0;
  for (int pass = 0; pass < 2; ++pass) {
    if ((pass == 0 && !positive) || (pass == 1 && !negative)) continue;
    for (int s = pass == 0 ? t->pos_head[col] : t->neg_head[col]; s >= 0; s = t->slot_next[s]) {
      w += 3;
      const int c = t->slot_clique[s];
      for (int q = t->starts[c]; q < t->starts[c + 1]; ++q) {
        w += 2;
        const int lit = t->slot_lit[q];
        const int k = col_of(lit);
        if (k == col || marks[k] != 0) continue;
        // The code records both sides of the first conflict found: 1 or 2 when reached through the
        // positive literal of col, 3 or 4 through its complement, the even ones for a complemented
        // neighbour. Literal -4 reached through the complement marks column 3 with 4.
        marks[k] = (pass == 0 ? 1 : 3) + (lit >= 0 ? 0 : 1);
        out[(*count)++] = k;
      }
    }
  }
  if (work) *work += w;
}

namespace {

// Type 'B' counts whatever its bounds; another non-continuous column counts only while its bounds
// lie within [0, 1].
bool is_binary(const char* types, const double* lb, const double* ub, int c) {
  return types[c] == 'B' || (types[c] != 'C' && lb[c] >= 0.0 && ub[c] <= 1.0);
}

bool table_full(const CliqueTable* t) { return t->members > 1999999999 || t->members / 4 >= t->limit; }

}  // namespace

// Reads a '<' row whose binaries come last, by decreasing magnitude. Entries [i, j) conflict
// pairwise, and each entry in [j, k) conflicts with all of [i, j - 1), so it can stand in for
// entry j - 1. With 5, 4, 3, 3 on binaries and right-hand side 6, b is 6.0001 and the result is i
// = 0, j = 3, k = 4.
void cliqueset_row_clique_range(const char* types, const double* lb, const double* ub, int len, const int* ind,
                                const double* val, int e, double rhs, double factor, int* i, int* j, int* k,
                                double* work) {
  *i = *j = *k = 0;
  // Binaries come last, so if the last entry but one is not binary there is no pair to compare.
  if (len <= 1 || !is_binary(types, lb, ub, ind[len - 2])) return;
  double c = 0;
  for (int p = 0; p < len; ++p) {
    // c sums the smallest activity of the row: lower bounds for positive coefficients, upper
    // bounds for negative ones. An infinite bound there leaves no finite minimum, and the row
    // yields nothing.
    const double a = val[p];
    const double bnd = a > 0 ? lb[ind[p]] : ub[ind[p]];
    if (a != 0 && std::fabs(bnd) >= 1e30) {
      c = -1e100;
      break;
    }
    c += a * bnd;
  }
  if (work) *work += 2.0 * len;
  if (c == -1e100) return;
  double b = factor * rhs - c;
  int ii = 0;
  while (ii < len && !is_binary(types, lb, ub, ind[ii])) ++ii;
  // b is the room above the smallest activity. Two binaries conflict when their magnitudes
  // together reach it; the margin keeps pairs that only just fit from counting.
  b += 1e-4;
  int jj = ii + 1;
  while (jj < len && !(b > std::fabs(val[jj - 1]) + std::fabs(val[jj]))) ++jj;
  int kk = jj;
  // Magnitudes fall, so entry j - 2 is the smallest of the shared part: an entry that conflicts
  // with it conflicts with the larger ones too.
  if (jj - ii >= 2 && jj - ii <= e && jj < len)
    while (kk < len && std::fabs(val[jj - 2]) + std::fabs(val[kk]) >= b) ++kk;
  *i = ii;
  *j = jj;
  *k = kk;
}

int cliqueset_add_row_cliques(CliqueTable* t, MipState* state, int len, const int* ind, const double* val,
                              double* work, double rhs) {
  if (table_full(t)) return 0;
  const ModelData* d = state->model->Data;
  const double* lb = d->Lb;
  const double* ub = d->Ub;
  const char* types = state->col_types;
  // The ranges read the row in their order: other columns first, then binaries by
  // decreasing magnitude, a non-continuous column within [0, 1] counting as binary. A
  // row out of it (such a column of type 'I' ahead of larger binaries, as a sort by
  // type leaves it) made a clique of literals that may all hold: it is read from a
  // copy sorted as the row extraction sorts.
  bool reorder = false;
  for (int p = 1; p < len && !reorder; ++p) {
    const bool before = is_binary(types, lb, ub, ind[p - 1]), here = is_binary(types, lb, ub, ind[p]);
    reorder = (before && !here) || (before && here && std::fabs(val[p]) > std::fabs(val[p - 1]));
  }
  // Declared outside the block because ind and val point into these buffers for the rest of the
  // function.
  EnvBuffer<int> order, sorted_ind;
  EnvBuffer<double> sorted_val;
  if (reorder) {
    const auto sz = static_cast<std::size_t>(len);
    if (!order.alloc_zeroed(state->model->Env, sz) || !sorted_ind.alloc_zeroed(state->model->Env, sz) ||
        !sorted_val.alloc_zeroed(state->model->Env, sz))
      return 10001;
    for (int p = 0; p < len; ++p) order[static_cast<std::size_t>(p)] = p;
    std::sort(order.data(), order.data() + len, [&](int a, int b) {
      const bool ba = is_binary(types, lb, ub, ind[a]), bb = is_binary(types, lb, ub, ind[b]);
      if (ba != bb) return !ba;
      const double fa = std::fabs(val[a]), fb = std::fabs(val[b]);
      if (fa != fb) return fa > fb;
      return ind[a] < ind[b];
    });
    for (int p = 0; p < len; ++p) {
      sorted_ind[static_cast<std::size_t>(p)] = ind[order[static_cast<std::size_t>(p)]];
      sorted_val[static_cast<std::size_t>(p)] = val[order[static_cast<std::size_t>(p)]];
    }
    ind = sorted_ind.data();
    val = sorted_val.data();
    if (work) *work += 5.0 * len;
  }
  int i = 0, j = 0, k = 0;
  // Two entries conflict only beyond the feasibility tolerance as well: a looser
  // FeasibilityTol must not let a clique cut off a point the solver accepts.
  const double looser = std::max(0.0, state->feastol - 1e-4);
  // With a feasibility tolerance of 1e-3, 9e-4 is added here and 1e-4 inside the range search,
  // 1e-3 in all. At 1e-4 or below only the inner margin applies.
  cliqueset_row_clique_range(types, lb, ub, len, ind, val, 3, rhs + looser, 1.0, &i, &j, &k, work);
  if (j - i <= 1) return 0;
  EnvBuffer<int> lits;
  if (!lits.alloc_zeroed(state->model->Env, static_cast<std::size_t>(j - i + 1))) return 10001;
  // The literal is the value that raises the activity: the column at 1 for a positive coefficient,
  // its complement for a negative one.
  auto lit = [&](int p) { return val[p] > 0 ? ind[p] : -ind[p] - 1; };
  int q = 0;
  // Collects the part common to all cliques of this row, leaving the last place open. Fixed
  // columns are dropped, since they cannot take part in a conflict.
  for (int p = i; p <= j - 2; ++p)
    if (lb[ind[p]] != ub[ind[p]]) lits[static_cast<std::size_t>(q++)] = lit(p);
  int added = 0;
  if (q >= 1) {
    // Each pass overwrites the same last place and stores another clique. For the row 5, 4, 3, 3
    // with right-hand side 6 these are entries {0, 1, 2} and {0, 1, 3}.
    for (int p = j - 1; p < k || p == j - 1; ++p) {
      if (p >= len) break;
      if (!(lb[ind[p]] < ub[ind[p]] - 0.5)) continue;
      lits[static_cast<std::size_t>(q)] = lit(p);
      if (int rc = cliqueset_add_clique(state->model->Env, t, q + 1, lits.data()); rc != 0) return rc;
      ++added;
      // One row gives at most ten cliques. Past the limit a row can still add one, until
      // table_full stops it at entry.
      if (added >= 10 || table_full(t) || t->members >= t->limit) break;
    }
  }
  // With no usable last member, the common part is still a clique if two or more literals remain.
  if (added == 0 && q > 1)
    if (int rc = cliqueset_add_clique(state->model->Env, t, q, lits.data()); rc != 0) return rc;
  return 0;
}

// Gathers the rows from the column storage, sorts each as cliqueset_row_clique_range needs it, and
// passes it on as one '<' row, or two for an equation.
int cliqueset_extract_row_cliques(CliqueTable* t, MipState* state, double* work) {
  SolverModel* model = state->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  if (m <= 0) return 0;
  // A row-wise gather of our own (the model's row copy is left alone), in column order.
  const auto mm = static_cast<std::size_t>(m);
  EnvBuffer<std::int64_t> start;
  if (!start.alloc_zeroed(env, mm + 1)) return 10001;
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q)
      ++start[static_cast<std::size_t>(d->RowIndex[q]) + 1];
  std::int64_t widest = 0;
  for (std::size_t r = 0; r < mm; ++r) {
    // start[r + 1] is still the plain length of row r at this point; the next statement turns it
    // into an offset, so the order matters.
    widest = std::max(widest, start[r + 1]);
    start[r + 1] += start[r];
  }
  const auto nz = static_cast<std::size_t>(start[mm]) + 1;
  const auto w = static_cast<std::size_t>(widest) + 1;
  EnvBuffer<std::int64_t> fill;
  EnvBuffer<int> rcol, ind, order;
  EnvBuffer<double> rval, val;
  if (!fill.alloc_zeroed(env, mm) || !rcol.alloc_zeroed(env, nz) || !rval.alloc_zeroed(env, nz) ||
      !ind.alloc_zeroed(env, w) || !order.alloc_zeroed(env, w) || !val.alloc_zeroed(env, w))
    return 10001;
  // fill advances as entries are placed, while start keeps the row offsets for the loop below.
  for (std::size_t r = 0; r < mm; ++r) fill[r] = start[r];
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
      const auto r = static_cast<std::size_t>(d->RowIndex[q]);
      const auto at = static_cast<std::size_t>(fill[r]++);
      rcol[at] = j;
      rval[at] = d->ColValue[q];
    }
  const char* types = state->col_types;
  for (int r = 0; r < m; ++r) {
    const auto s0 = static_cast<std::size_t>(start[static_cast<std::size_t>(r)]);
    const int len = static_cast<int>(start[static_cast<std::size_t>(r) + 1] - start[static_cast<std::size_t>(r)]);
    if (len < 2) continue;
    for (int p = 0; p < len; ++p) order[static_cast<std::size_t>(p)] = p;
    // Non-binary entries first, then binaries by decreasing magnitude (ties by column).
    auto key_bin = [&](int p) { return is_binary(types, d->Lb, d->Ub, rcol[s0 + static_cast<std::size_t>(p)]); };
    // One sort serves both readings of an equation, because negating the row changes neither
    // magnitudes nor column types.
    std::sort(order.data(), order.data() + len, [&](int a, int b) {
      const bool ba = key_bin(a), bb = key_bin(b);
      if (ba != bb) return !ba;
      const double fa = std::fabs(rval[s0 + static_cast<std::size_t>(a)]);
      const double fb = std::fabs(rval[s0 + static_cast<std::size_t>(b)]);
      if (fa != fb) return fa > fb;
      return rcol[s0 + static_cast<std::size_t>(a)] < rcol[s0 + static_cast<std::size_t>(b)];
    });
    const char sense = d->Sense[r];
    for (int side = 0; side < 2; ++side) {
      // Rows are stored as '<' rows ('>' rows negated); an equation is read both ways.
      const double sg = side == 0 ? 1.0 : -1.0;
      // For binaries with x + y = 1, the first reading gives the clique of x and y, not both 1;
      // the second, -x - y <= -1, gives that of their complements, not both 0.
      if (side == 1 && sense != '=') continue;
      for (int p = 0; p < len; ++p) {
        const std::size_t at = s0 + static_cast<std::size_t>(order[static_cast<std::size_t>(p)]);
        ind[static_cast<std::size_t>(p)] = rcol[at];
        val[static_cast<std::size_t>(p)] = sg * rval[at];
      }
      if (int rc = cliqueset_add_row_cliques(t, state, len, ind.data(), val.data(), work, sg * d->Rhs[r]); rc != 0)
        return rc;
    }
  }
  return 0;
}
