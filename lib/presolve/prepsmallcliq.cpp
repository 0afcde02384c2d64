// Clique merging of pairwise conflict rows.
//
// Phases of the presolve pass, in order: the conflict pairs of the short rows are
// collected (two-literal rows tagged with their row), stored under their smaller literal
// with duplicates merged, cliques are grown greedily from each literal, the '<' rows the
// cliques cover are removed, and the row that started each clique is lifted to it (an
// equality row instead fixes the further members at false).
//
// Invariants: a pair list holds only larger literals, so a clique's members ascend; a
// row that started a clique carries ~row as its pair tag and is never marked redundant
// afterwards. Only rows whose slack at their minimum activity is exactly 1 carry a row
// tag: such a row states its conflict and nothing more, so it may be removed or lifted.
#include "presolve/prepsmallcliq.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "presolve/lpprep.h"
#include "presolve/prepbitcliq.h"
#include "presolve/prepmark.h"
#include "presolve/prepred.h"
#include "presolve/preputil.h"
#include "presolve/preputil_ops.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/sort.h"
#include "runtime/timer.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kInfeasible = 3;
// Rows longer than this never contribute pairs.
constexpr int kMaxRowLiterals = 200;
// Fewer two-literal conflict rows than this: merging does not pay.
constexpr int kMinPairRows = 10;
// The pair count stays below this many times (nonzeros + kPairSlack).
constexpr double kPairBudgetFactor = 2.0;
constexpr double kPairSlack = 5000.0;
// Unit coefficients and a unit slack are recognised within this.
constexpr double kUnitTol = 1e-10;
// Progress and limits are polled after this much work.
constexpr double kPollWork = 1e7;
// Removing more than this share of the remaining rows purges the lists at once.
constexpr int kPurgeShareInverse = 5;
// Members start with this much room.
constexpr std::int64_t kInitialMembers = 1024;

void charge(WorkTimer* timer, double weight, double units) {
  if (timer) timer->work += units * weight;
}

// True when column j is a 0-1 column (fixed or not).
bool is_binary(const PresolveWork* w, int j) {
  if (w->vtype && w->vtype[j] == 'B') return true;
  return w->vtype && w->vtype[j] == 'I' && w->lb[j] > -0.5 && w->ub[j] < 1.5;
}

template <class T>
T* alloc_zero(SolverEnv* env, std::int64_t n) {
  return static_cast<T*>(malloc_calloc(env, static_cast<std::size_t>(std::max<std::int64_t>(n, 1)), sizeof(T)));
}

// Room for one more clique of n members.
int reserve_clique(SolverEnv* env, PairCliqueTable* t, std::int64_t n) {
  if (t->clique_count + 1 > t->clique_capacity) {
    const std::int64_t cap = std::max<std::int64_t>(2 * t->clique_capacity, 64);
    void* s = malloc_realloc(env, t->clique_start, static_cast<std::size_t>(cap + 1) * sizeof(std::int64_t));
    if (!s) return kOutOfMemory;
    t->clique_start = static_cast<std::int64_t*>(s);
    if (t->weight) {
      void* cw = malloc_realloc(env, t->clique_weight, static_cast<std::size_t>(cap) * sizeof(double));
      if (!cw) return kOutOfMemory;
      t->clique_weight = static_cast<double*>(cw);
    }
    t->clique_capacity = cap;
  }
  const std::int64_t need = t->clique_start[t->clique_count] + n;
  if (need > t->member_capacity) {
    const std::int64_t cap = std::max(2 * t->member_capacity, need);
    void* m = malloc_realloc(env, t->members, static_cast<std::size_t>(cap) * sizeof(int));
    if (!m) return kOutOfMemory;
    t->members = static_cast<int*>(m);
    t->member_capacity = cap;
  }
  return 0;
}

// Position of pair (a, b), a < b, or -1.
std::int64_t find_pair(const PairCliqueTable* t, int a, int b) {
  const int* first = t->neighbour + t->adj_start[a];
  const int* last = t->neighbour + t->adj_start[a + 1];
  const int* p = std::lower_bound(first, last, b);
  return p != last && *p == b ? p - t->neighbour : -1;
}

// A covered pair's row becomes redundant.
void cover_pair(PairCliqueTable* t, std::int64_t p) {
  if (t->tag[p] < 0) return;
  t->row_mark[t->tag[p]] = -1;
  t->tag[p] = kPairCovered;
}

double pair_weight(const PairCliqueTable* t, std::int64_t p) { return t->weight ? t->weight[p] : 0.0; }

}  // namespace

void prepsmallcliq_row_clique_literals(PresolveWork* w, SolverEnv* env, int r, int limit, int* count,
                                       int* lits, int* slack_one) {
  *count = 0;
  if (slack_one) *slack_one = 0;
  const int len = w->row_len[r];
  if (len <= 1 || len > limit) return;
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  // The minimum activity is taken from the entries: the stored gaps may be stale.
  double min_act = 0.0;
  int n = 0, walked = 0;
  for (const MatrixNode* e = w->row_head[r]; e; e = e->next_in_row) {
    if (e->col < 0) continue;
    ++walked;
    const int j = e->col;
    if (!is_binary(w, j)) {
      prepwork_add_work(w, 3.0 * walked);
      return;
    }
    const double a = e->value;
    min_act += a > 0 ? a * w->lb[j] : a * w->ub[j];
    if (w->lb[j] > 0.5 || w->ub[j] < 0.5) continue;  // fixed: a constant
    if (std::fabs(std::fabs(a) - 1.0) > kUnitTol) {
      prepwork_add_work(w, 3.0 * walked);
      return;
    }
    if (lits) lits[n] = a > 0 ? j : j + w->num_cols;
    ++n;
  }
  prepwork_add_work(w, 3.0 * walked);
  const double slack = w->rhs[r] - min_act;
  if (slack <= ft || slack > 1.0 + kUnitTol) return;
  *count = n;
  if (slack_one) *slack_one = std::fabs(slack - 1.0) <= kUnitTol;
}

int prepsmallcliq_build_pair_table(SolverEnv* env, PairCliqueTable** out, int num_tags, int num_cols,
                                   std::int64_t num_pairs, const int* pairs, const int* tags, const double* weights,
                                   double work_weight, WorkTimer* timer) {
  *out = nullptr;
  auto* t = static_cast<PairCliqueTable*>(malloc_calloc(env, 1, sizeof(PairCliqueTable)));
  if (!t) return kOutOfMemory;
  t->num_lits = 2 * num_cols;
  t->num_tags = num_tags;
  t->num_pairs = num_pairs;
  const int L = t->num_lits;
  t->adj_start = alloc_zero<std::int64_t>(env, L + 1);
  t->neighbour = alloc_zero<int>(env, num_pairs);
  t->tag = alloc_zero<int>(env, num_pairs);
  if (weights) t->weight = alloc_zero<double>(env, num_pairs);
  t->nb_mark = alloc_zero<std::int64_t>(env, L);
  t->cand = alloc_zero<int>(env, L);
  t->row_mark = alloc_zero<std::int64_t>(env, num_tags);
  t->clique_capacity = 64;
  t->clique_start = alloc_zero<std::int64_t>(env, t->clique_capacity + 1);
  if (weights) t->clique_weight = alloc_zero<double>(env, t->clique_capacity);
  t->member_capacity = kInitialMembers;
  t->members = alloc_zero<int>(env, t->member_capacity);
  if (!t->adj_start || !t->neighbour || !t->tag || (weights && (!t->weight || !t->clique_weight)) || !t->nb_mark ||
      !t->cand || !t->row_mark || !t->clique_start || !t->members) {
    prepsmallcliq_free_pair_table(env, &t);
    return kOutOfMemory;
  }
  // Count per smaller literal, then place.
  for (std::int64_t p = 0; p < num_pairs; ++p) ++t->adj_start[pairs[2 * p] + 1];
  charge(timer, work_weight, 2.0 * static_cast<double>(num_pairs));
  for (int i = 0; i < L; ++i) t->adj_start[i + 1] += t->adj_start[i];
  for (std::int64_t p = 0; p < num_pairs; ++p) {
    const int a = pairs[2 * p];
    const std::int64_t q = t->nb_mark[a]++ + t->adj_start[a];
    t->neighbour[q] = pairs[2 * p + 1];
    t->tag[q] = tags ? tags[p] : static_cast<int>(p);
    if (weights) t->weight[q] = weights[p];
  }
  charge(timer, work_weight, 9.0 * static_cast<double>(num_pairs));
  // Sort each list by neighbour and merge equal neighbours.
  std::int64_t kept = 0;
  for (int i = 0; i < L; ++i) {
    t->nb_mark[i] = 0;
    const std::int64_t s = t->adj_start[i], e = t->adj_start[i + 1];
    const int n = static_cast<int>(e - s);
    if (n > 1) {
      if (weights)
        sort_int_asc_int_dbl(n, t->neighbour + s, t->tag + s, t->weight + s);
      else
        sort_int_asc_int(n, t->neighbour + s, t->tag + s);
    }
    t->adj_start[i] = kept;
    for (std::int64_t q = s; q < e; ++q) {
      if (q > s && kept > t->adj_start[i] && t->neighbour[kept - 1] == t->neighbour[q]) {
        const int first = t->tag[kept - 1], later = t->tag[q];
        if (first < 0) {
          if (later >= 0) t->row_mark[later] = -1;
        } else {
          t->row_mark[first] = -1;
          t->tag[kept - 1] = later;
        }
        if (weights) t->weight[kept - 1] = std::max(t->weight[kept - 1], t->weight[q]);
        continue;
      }
      t->neighbour[kept] = t->neighbour[q];
      t->tag[kept] = t->tag[q];
      if (weights) t->weight[kept] = t->weight[q];
      ++kept;
    }
  }
  t->adj_start[L] = kept;
  t->num_pairs = kept;
  charge(timer, work_weight, 4.0 * static_cast<double>(num_pairs) + 2.0 * L);
  *out = t;
  return 0;
}

int prepsmallcliq_collect_pairs(PresolveWork* w, SolverEnv* env, int num_rows, const int* rows,
                                PairCliqueTable** out) {
  *out = nullptr;
  const int n_cols = w->num_cols;
  double hist[kMaxRowLiterals + 1] = {};
  double two_literal_rows = 0;
  int count = 0;
  for (int k = 0; k < num_rows; ++k) {
    const int r = rows[k];
    if (w->row_len[r] < 0) continue;
    int slack_one = 0;
    prepsmallcliq_row_clique_literals(w, env, r, kMaxRowLiterals, &count, nullptr, &slack_one);
    if (count < 2) continue;
    hist[count] += 0.5 * count * (count - 1);
    if (count == 2 && slack_one) two_literal_rows += 1;
  }
  prepwork_add_work(w, num_rows);
  if (two_literal_rows < kMinPairRows) return 0;
  // The longest rows that keep the pair count within budget.
  const double budget = kPairBudgetFactor * (static_cast<double>(w->nnz) + kPairSlack);
  int limit = 2;
  double total = hist[2];
  for (int n = 3; n <= kMaxRowLiterals && total + hist[n] < budget; ++n) {
    total += hist[n];
    limit = n;
  }
  const auto cap = static_cast<std::int64_t>(total);
  EnvBuffer<int> pairs, tags, lits;
  if (!pairs.alloc_zeroed(env, 2 * static_cast<std::size_t>(cap) + 2) ||
      !tags.alloc_zeroed(env, static_cast<std::size_t>(cap) + 1) ||
      !lits.alloc_zeroed(env, kMaxRowLiterals + 1))
    return kOutOfMemory;
  std::int64_t np = 0;
  for (int k = 0; k < num_rows; ++k) {
    const int r = rows[k];
    if (w->row_len[r] < 0) continue;
    int slack_one = 0;
    prepsmallcliq_row_clique_literals(w, env, r, limit, &count, lits.data(), &slack_one);
    if (count < 2) continue;
    const int tag = count == 2 && slack_one ? r : kPairFromLongRow;
    for (int a = 0; a < count; ++a)
      for (int b = a + 1; b < count && np < cap; ++b) {
        pairs[2 * np] = std::min(lits[a], lits[b]);
        pairs[2 * np + 1] = std::max(lits[a], lits[b]);
        tags[np] = tag;
        ++np;
      }
    prepwork_add_work(w, 5.0 + 5.0 * count * (count - 1));
  }
  if (np <= 2) return 0;
  return prepsmallcliq_build_pair_table(env, out, w->num_rows, n_cols, np, pairs.data(), tags.data(), nullptr,
                                        w->work_weight, w->work_counter);
}

int prepsmallcliq_grow_cliques(SolverEnv* env, PairCliqueTable* t, int* scratch, int i, WorkTimer* timer,
                               double work_weight) {
  const std::int64_t si = t->adj_start[i], ei = t->adj_start[i + 1];
  if (ei - si < 2) return 0;
  double work = 0;
  for (std::int64_t p = si; p < ei; ++p) t->nb_mark[t->neighbour[p]] = p + 1;
  work += static_cast<double>(ei - si);
  int rc = 0;
  for (std::int64_t p = si; p < ei && rc == 0; ++p) {
    if (t->tag[p] < 0) continue;
    const int k = t->neighbour[p];
    // The first common neighbour w of i and k with a row on one of its two pairs.
    std::int64_t q_kw = -1, p_iw = -1;
    const std::int64_t sk = t->adj_start[k], ek = t->adj_start[k + 1];
    for (std::int64_t q = sk; q < ek; ++q) {
      ++work;
      const std::int64_t m = t->nb_mark[t->neighbour[q]];
      if (m && (t->tag[m - 1] >= 0 || t->tag[q] >= 0)) {
        q_kw = q;
        p_iw = m - 1;
        break;
      }
    }
    if (q_kw < 0) continue;
    const int wlit = t->neighbour[q_kw];
    const std::int64_t clique_no = t->clique_count + 1;
    double cw = std::min({pair_weight(t, p), pair_weight(t, p_iw), pair_weight(t, q_kw)});
    t->row_mark[t->tag[p]] = clique_no;
    t->tag[p] = ~t->tag[p];
    cover_pair(t, p_iw);
    cover_pair(t, q_kw);
    // Candidates: common neighbours of i and k beyond w, valued by their row pairs.
    int nc = 0;
    for (std::int64_t q = q_kw + 1; q < ek; ++q) {
      ++work;
      const int u = t->neighbour[q];
      const std::int64_t m = t->nb_mark[u];
      if (!m) continue;
      t->cand[u] = 1 + (t->tag[m - 1] >= 0 ? 1 : 0);
      scratch[nc++] = u;
    }
    // Extension: keep the candidates adjacent to the newest member, in its neighbour
    // order, and take the one with the most row pairs (the first of equal ones); the
    // added members gather at the far end of the scratch.
    int added = 0;
    int newest = wlit;
    int* added_end = scratch + t->num_lits;
    while (nc > 0) {
      const std::int64_t sn = t->adj_start[newest], en = t->adj_start[newest + 1];
      for (std::int64_t q = sn; q < en; ++q) {
        work += 2;
        const int u = t->neighbour[q];
        if (t->cand[u] > 0) t->cand[u] = -(t->cand[u] + (t->tag[q] >= 0 ? 1 : 0));
      }
      for (int c = 0; c < nc; ++c)
        if (t->cand[scratch[c]] > 0) t->cand[scratch[c]] = 0;
      int kept = 0, best = -1, best_val = 1;  // a value of 0 (stored 1) is never taken
      for (std::int64_t q = sn; q < en; ++q) {
        const int u = t->neighbour[q];
        if (t->cand[u] >= 0) continue;
        t->cand[u] = -t->cand[u];
        if (t->cand[u] > best_val) {
          best_val = t->cand[u];
          best = kept;
        }
        scratch[kept++] = u;
      }
      nc = kept;
      if (best < 0) break;
      newest = scratch[best];
      t->cand[newest] = 0;
      std::copy(scratch + best + 1, scratch + nc, scratch + best);
      --nc;
      *(added_end - 1 - added) = newest;
      ++added;
    }
    for (int c = 0; c < nc; ++c) t->cand[scratch[c]] = 0;
    if (int e = reserve_clique(env, t, 3 + added); e != 0) {
      rc = e;
      break;
    }
    std::int64_t pos = t->clique_start[t->clique_count];
    t->members[pos++] = i;
    t->members[pos++] = k;
    t->members[pos++] = wlit;
    for (int a = 0; a < added; ++a) t->members[pos++] = *(added_end - 1 - a);
    if (added > 0) {
      const std::int64_t first = t->clique_start[t->clique_count];
      for (int a = 3; a < 3 + added; ++a) {
        const int ua = t->members[first + a];
        for (int b = 0; b < a; ++b) {
          work += 4;
          const std::int64_t pq = find_pair(t, t->members[first + b], ua);
          if (pq < 0) continue;
          cw = std::min(cw, pair_weight(t, pq));
          cover_pair(t, pq);
        }
      }
    }
    if (t->clique_weight) t->clique_weight[t->clique_count] = cw;
    ++t->clique_count;
    t->clique_start[t->clique_count] = pos;
  }
  for (std::int64_t p = si; p < ei; ++p) t->nb_mark[t->neighbour[p]] = 0;
  work += static_cast<double>(ei - si);
  charge(timer, work_weight, work);
  return rc;
}

void prepsmallcliq_free_pair_table(SolverEnv* env, PairCliqueTable** t) {
  if (!t || !*t) return;
  PairCliqueTable* p = *t;
  malloc_free(env, p->adj_start);
  malloc_free(env, p->neighbour);
  malloc_free(env, p->tag);
  malloc_free(env, p->weight);
  malloc_free(env, p->nb_mark);
  malloc_free(env, p->cand);
  malloc_free(env, p->row_mark);
  malloc_free(env, p->clique_start);
  malloc_free(env, p->clique_weight);
  malloc_free(env, p->members);
  malloc_free(env, p);
  *t = nullptr;
}

namespace {

// Owner of the pass's table.
struct TableOwner {
  SolverEnv* env;
  PairCliqueTable* t = nullptr;
  ~TableOwner() { prepsmallcliq_free_pair_table(env, &t); }
};

// Lifts '<' row r (its literals the clique's first two) to the whole clique.
int lift_inequality(PresolveWork* w, SolverEnv* env, int r, const int* members, std::int64_t count, int* inserted) {
  const int n = w->num_cols;
  const double rhs0 = w->rhs[r];
  bool changed = false;
  for (std::int64_t a = 2; a < count; ++a) {
    const int lit = members[a];
    const bool comp = lit >= n;
    const int c = comp ? lit - n : lit;
    if (comp) w->rhs[r] -= 1.0;
    if (w->ub[c] < 0.5) continue;
    if (w->lb[c] > 0.5) {
      // A constant literal: x_c = 1 uses the whole slack, a false complement undoes the shift.
      w->rhs[r] += comp ? 1.0 : -1.0;
      continue;
    }
    int failed = 0;
    prepbitcliq_add_entry(env, w, c, r, &failed, comp ? -1.0 : 1.0);
    if (failed) return kOutOfMemory;
    prepmark_mark_column(w->marks, c);
    ++*inserted;
    changed = true;
  }
  if (changed || std::fabs(w->rhs[r] - rhs0) > kUnitTol) {
    prepmark_mark_row(w->marks, r);
    lpprep_recompute_row_activities(w, env, 1, &r);
  }
  return 0;
}

// The further members of an equality's clique are all false.
int lift_equality(PresolveWork* w, SolverEnv* env, const int* members, std::int64_t count) {
  const int n = w->num_cols;
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  for (std::int64_t a = 2; a < count; ++a) {
    const int lit = members[a];
    const bool comp = lit >= n;
    const int c = comp ? lit - n : lit;
    // The literal must be false: x_c = 0, or x_c = 1 for a complement.
    const double v = comp ? 1.0 : 0.0;
    if ((!comp && w->lb[c] > 0.5) || (comp && w->ub[c] < 0.5)) {
      w->bad_col = c;
      return kInfeasible;
    }
    if (w->lb[c] == w->ub[c]) continue;  // fixed already (at v)
    if (int rc = prepred_fix_column(env, w, c, 1, v, inf); rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int prepsmallcliq_merge_pair_rows(PresolveWork* w, SolverEnv* env, WorkMeter* meter) {
  if (2.0 * w->num_cols + 1 > 2e9) return 0;
  int nrows = 0;
  const int* rows = nullptr;
  prepmark_rows_to_revisit(w->marks, w, &nrows, &rows);
  // The revisit list belongs to the marks and changes with them: keep a copy.
  EnvBuffer<int> listed;
  if (!listed.alloc_zeroed(env, static_cast<std::size_t>(nrows) + 1)) return kOutOfMemory;
  std::copy(rows, rows + nrows, listed.data());
  TableOwner owner{env};
  if (int rc = prepsmallcliq_collect_pairs(w, env, nrows, listed.data(), &owner.t); rc != 0) return rc;
  PairCliqueTable* t = owner.t;
  if (!t) return 0;
  EnvBuffer<int> scratch;
  if (!scratch.alloc_zeroed(env, static_cast<std::size_t>(t->num_lits) + 1)) return kOutOfMemory;
  const double* base = w->work_counter ? &w->work_counter->work : nullptr;
  double last_poll = base ? *base : 0.0;
  for (int i = 0; i + 2 < t->num_lits; ++i) {
    if (meter && meter_limit_reached(meter, base)) break;
    if (base && *base - last_poll > kPollWork) {
      last_poll = *base;
      if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
      if (int rc = preputil_check_limits(env, w); rc != 0) return rc;
      if (w->pass_limit < 0) return 0;
    }
    if (int rc = prepsmallcliq_grow_cliques(env, t, scratch.data(), i, w->work_counter, w->work_weight); rc != 0)
      return rc;
  }
  // Covered '<' rows go.
  const int live_before = w->num_rows - w->removed_rows;
  int removed = 0;
  for (int k = 0; k < nrows; ++k) {
    const int r = listed[k];
    if (t->row_mark[r] != -1 || w->row_len[r] < 0 || w->sense[r] != '<') continue;
    prepbitcliq_remove_covered_row(w, r);
    ++removed;
  }
  if (removed > live_before / kPurgeShareInverse) lpprep_purge_deleted_entries(w);
  // The starting rows take their cliques.
  int inserted = 0;
  for (int k = 0; k < nrows; ++k) {
    const int r = listed[k];
    const std::int64_t c = t->row_mark[r];
    if (c < 1 || w->row_len[r] < 0) continue;
    const int* mem = t->members + t->clique_start[c - 1];
    const std::int64_t count = t->clique_start[c] - t->clique_start[c - 1];
    const int rc = w->sense[r] == '<' ? lift_inequality(w, env, r, mem, count, &inserted)
                                      : lift_equality(w, env, mem, count);
    if (rc != 0) return rc;
  }
  w->modified_coefs += inserted;
  return 0;
}

int prepsmallcliq_merge_pairs(SolverEnv* env, int num_cols, std::int64_t num_pairs, const int* pairs,
                              const double* weights, int* count, int* merged, std::int64_t** starts, int** members,
                              double** out_weights, WorkTimer* timer) {
  *count = 0;
  *merged = 0;
  *starts = nullptr;
  *members = nullptr;
  if (out_weights) *out_weights = nullptr;
  PairCliqueTable* t = nullptr;
  if (int rc = prepsmallcliq_build_pair_table(env, &t, static_cast<int>(std::max<std::int64_t>(num_pairs, 1)),
                                              num_cols, num_pairs, pairs, nullptr, weights, 1.0, timer);
      rc != 0)
    return rc;
  TableOwner owner{env, t};
  EnvBuffer<int> scratch;
  if (!scratch.alloc_zeroed(env, static_cast<std::size_t>(t->num_lits) + 1)) return kOutOfMemory;
  for (int i = 0; i + 2 < t->num_lits; ++i) {
    if (int rc = prepsmallcliq_grow_cliques(env, t, scratch.data(), i, timer, 1.0); rc != 0) return rc;
  }
  charge(timer, 1.0, t->num_lits + static_cast<double>(t->num_pairs));
  // Pairs whose tag is still their own index were covered by no clique.
  std::int64_t left = 0;
  for (std::int64_t p = 0; p < t->num_pairs; ++p)
    if (t->tag[p] >= 0 && t->row_mark[t->tag[p]] == 0) ++left;
  const std::int64_t total = t->clique_count + left;
  const std::int64_t nmem = t->clique_start[t->clique_count] + 2 * left;
  auto* st = static_cast<std::int64_t*>(malloc_alloc(env, static_cast<std::size_t>(total + 1) * sizeof(std::int64_t)));
  auto* mem = static_cast<int*>(malloc_alloc(env, static_cast<std::size_t>(std::max<std::int64_t>(nmem, 1)) * sizeof(int)));
  double* wt = out_weights && weights
                   ? static_cast<double*>(malloc_alloc(env, static_cast<std::size_t>(std::max<std::int64_t>(total, 1)) * sizeof(double)))
                   : nullptr;
  if (!st || !mem || (out_weights && weights && !wt)) {
    malloc_free(env, st);
    malloc_free(env, mem);
    malloc_free(env, wt);
    return kOutOfMemory;
  }
  std::copy(t->clique_start, t->clique_start + t->clique_count + 1, st);
  std::copy(t->members, t->members + t->clique_start[t->clique_count], mem);
  if (wt) std::copy(t->clique_weight, t->clique_weight + t->clique_count, wt);
  std::int64_t q = t->clique_count, pos = st[q];
  for (int a = 0; a < t->num_lits; ++a)
    for (std::int64_t p = t->adj_start[a]; p < t->adj_start[a + 1]; ++p) {
      if (t->tag[p] < 0 || t->row_mark[t->tag[p]] != 0) continue;
      mem[pos++] = a;
      mem[pos++] = t->neighbour[p];
      if (wt) wt[q] = t->weight[p];
      st[++q] = pos;
    }
  charge(timer, 1.0, 5.0 * static_cast<double>(nmem));
  *count = static_cast<int>(total);
  *merged = static_cast<int>(t->clique_count);
  *starts = st;
  *members = mem;
  if (out_weights) *out_weights = wt;
  return 0;
}
