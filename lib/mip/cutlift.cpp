// Lifting and sparsification of global cuts (see cutlift.h).
#include "mip/cutlift.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip/boundset.h"
#include "mip/cliqueset.h"
#include "mip/cut_shared.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/misc_clean.h"

namespace {

// Rewrites one '<' row at a time in two independent ways, with a CutLiftWork as scratch space.
// Lifting adds binary literals: it sums how far each literal, once true, pulls down the largest
// activity of the candidate terms, and turns the slack this frees into the literal's coefficient.
// Sparsification adds multiples of the model's equality rows where that cancels more terms than it
// brings in. The scratch arrays must be zero between calls, so each pass clears the entries it
// touched, on early exits too. The equality rows are read once and then kept in the work.
constexpr double kInf = 1e30;
constexpr double kUsefulRange = 1e-3;     // terms narrower than this credit nothing
// Also the point at which the weight loop gives up, so both tests on a gain agree.
constexpr double kLiftMargin = 1e-3;      // a literal must gain more than this
constexpr double kRedundantSlack = 1e-4;
constexpr double kTinyGain = 1e-10;
constexpr int kBigClique = 1000;
constexpr int kMaxLifted = 1000;
constexpr double kFixedRange = 1e-13;
constexpr double kZeroCoef = 1e-13;
constexpr double kSmallCoef = 1e-10;
constexpr double kBoundHit = 1e-10;
constexpr double kFilterHigh = 0.999999;
constexpr double kFilterLow = 1e-6;
constexpr int kDenseColumn = 100;
constexpr double kMaxMultiplier = 1e4;
constexpr double kRatioFloor = 1e4;
constexpr double kCancelled = 1e-200;

template <class T>
T* take(SolverEnv* env, long long n) {
  // At least one element is requested, so a null result means a failed allocation even when n is
  // 0.
  return static_cast<T*>(malloc_calloc(env, static_cast<std::size_t>(std::max(n, 1LL)), sizeof(T)));
}

// An integer column whose bounds have shrunk into [0, 1] counts as binary too, so the answer can
// change with the bounds.
bool binary_like(const char* types, const double* lb, const double* ub, int j) {
  return types[j] == 'B' || (types[j] != 'C' && lb[j] >= 0.0 && ub[j] <= 1.0);
}

// Literal codes: ours (j, n + j) and the tables' (j, ~j).
int table_code(int lit, int n) { return lit < n ? lit : ~(lit - n); }
// With n = 10, column 3 at 0 is literal 13 here and ~3 = -4 in the tables, and own_code(-4, 10)
// gives 10 + 3 = 13 again.
int own_code(int code, int n) { return code >= 0 ? code : n + ~code; }

// Gathers the weights of one lifting call. Each literal whose mark leaves 0 is listed in
// w->touched, which lets the cleanup visit those entries alone instead of all 2n.
struct Lifter {
  CutLiftWork* w;
  int n;
  const double* smallest;
  const double* largest;
  int filter;
  double largest_weight = 0;
  int touched = 0;
  double work = 0;

  // Credits literal lit with weight g from the term on column col, once per term.
  void add_weight(int lit, int col, double g) {
    // The mark is 0 for an untouched literal, -1 for a filtered one, and otherwise one more than
    // the column that credited it last. A literal that meets the same column in several cliques is
    // credited once, because the term can fall from its largest value only once. This works only
    // while the terms are handled one column after another.
    int& mark = w->lit_mark[lit];
    if (mark < 0 || mark == col + 1) return;
    if (mark == 0) {
      if (filter && smallest && largest) {
        const int j = lit < n ? lit : lit - n;
        // The complement's value is 1 - x, so a smallest value of 0.999999 keeps it at 1e-6 or
        // below, just as a largest value of 1e-6 does for the column itself.
        const bool never = lit < n ? largest[j] <= kFilterLow : smallest[j] >= kFilterHigh;
        if (never) {
          mark = -1;
          // Listed although it gets no weight, so that its mark is cleared later.
          w->touched[touched++] = lit;
          return;
        }
      }
      w->touched[touched++] = lit;
    }
    mark = col + 1;
    w->lit_weight[lit] += g;
    largest_weight = std::max(largest_weight, w->lit_weight[lit]);
  }

  // Every literal sharing a clique (of at most 1000 members) of table t with the literal
  // code, except those of col itself.
  void clique_weights(const CliqueTable* t, int code, int col, double g) {
    if (!t || t->count == 0) return;
    for (int s = code >= 0 ? t->pos_head[col] : t->neg_head[col]; s >= 0; s = t->slot_next[s]) {
      const int q = t->slot_clique[s];
      work += 3;
      // Passing over a large clique only loses weight. That makes a coefficient smaller than it
      // could be, and the row stays valid.
      if (t->starts[q + 1] - t->starts[q] > kBigClique) continue;
      for (int p = t->starts[q]; p < t->starts[q + 1]; ++p) {
        const int other = t->slot_lit[p];
        const int oc = other >= 0 ? other : ~other;
        work += 3;
        if (oc == col || oc >= n) continue;
        add_weight(own_code(other, n), col, g);
      }
    }
  }

  void reset() {
    for (int k = 0; k < touched; ++k) {
      w->lit_weight[w->touched[k]] = 0;
      w->lit_mark[w->touched[k]] = 0;
    }
    touched = 0;
    largest_weight = 0;
  }
};

// True when some clique of either table holding literal code (of column col) is marked.
bool shares_marked(const CliqueTable* const tabs[2], const int* marks, int offset1, int code, int col) {
  for (int t = 0; t < 2; ++t) {
    const CliqueTable* tab = tabs[t];
    if (!tab || tab->count == 0) continue;
    // Both tables share one mark array: the cliques of the second start at offset1, the clique
    // count of the first.
    const int base = t == 0 ? 0 : offset1;
    for (int s = code >= 0 ? tab->pos_head[col] : tab->neg_head[col]; s >= 0; s = tab->slot_next[s])
      if (marks[base + tab->slot_clique[s]] != 0) return true;
  }
  return false;
}

void mark_cliques(const CliqueTable* const tabs[2], int* marks, int offset1, int code, int col, int value) {
  for (int t = 0; t < 2; ++t) {
    const CliqueTable* tab = tabs[t];
    if (!tab || tab->count == 0) continue;
    const int base = t == 0 ? 0 : offset1;
    for (int s = code >= 0 ? tab->pos_head[col] : tab->neg_head[col]; s >= 0; s = tab->slot_next[s])
      marks[base + tab->slot_clique[s]] = value;
  }
}

int ensure_clique_marks(SolverEnv* env, CutLiftWork* w, int need) {
  if (need <= w->clique_cap) return 0;
  const int cap = std::max(need, 2 * w->clique_cap);
  auto* m = static_cast<int*>(malloc_realloc(env, w->clique_mark, sizeof(int) * static_cast<std::size_t>(cap)));
  if (!m) return 10001;
  // New entries must start at 0 because shares_marked takes any other value as marked. The older
  // ones are 0 already, as every marking is undone after use.
  std::fill(m + w->clique_cap, m + cap, 0);
  w->clique_mark = m;
  w->clique_cap = cap;
  return 0;
}

// The largest value the literal can take: a column between 0.2 and 0.7 gives 0.7 for itself and
// 0.8 for its complement. Without both arrays every literal counts as 1, and the gain alone
// decides the ranking.
double literal_value(const double* smallest, const double* largest, int lit, int n) {
  if (!smallest || !largest) return 1.0;
  const double v = lit < n ? largest[lit] : 1.0 - smallest[lit - n];
  return std::clamp(v, 0.0, 1.0);
}

}  // namespace

// The clique marks and the equality arrays are not allocated here. They come with the first cut
// that needs them.
int cutlift_create_work(SolverEnv* env, int n, CutLiftWork** out) {
  *out = nullptr;
  auto* w = take<CutLiftWork>(env, 1);
  if (!w) return 10001;
  w->columns = n;
  const long long nn = n, n2 = 2LL * n;
  w->range = take<double>(env, nn);
  w->lit_weight = take<double>(env, n2);
  w->lit_score = take<double>(env, n2);
  w->lit_mark = take<int>(env, n2);
  w->touched = take<int>(env, n2);
  w->dense = take<double>(env, nn);
  w->in_cut = take<int>(env, nn);
  w->cut_cols = take<int>(env, nn);
  w->mults = take<double>(env, nn);
  if (!w->range || !w->lit_weight || !w->lit_score || !w->lit_mark || !w->touched || !w->dense || !w->in_cut ||
      !w->cut_cols || !w->mults) {
    cutlift_free_work(env, &w);
    return 10001;
  }
  *out = w;
  return 0;
}

void cutlift_free_work(SolverEnv* env, CutLiftWork** slot) {
  if (!slot || !*slot) return;
  CutLiftWork* w = *slot;
  for (void* p : {static_cast<void*>(w->range), static_cast<void*>(w->lit_weight), static_cast<void*>(w->lit_score),
                  static_cast<void*>(w->lit_mark), static_cast<void*>(w->touched), static_cast<void*>(w->clique_mark),
                  static_cast<void*>(w->eq_col_start), static_cast<void*>(w->eq_col_rows),
                  static_cast<void*>(w->eq_start), static_cast<void*>(w->eq_ind), static_cast<void*>(w->eq_val),
                  static_cast<void*>(w->eq_rhs), static_cast<void*>(w->eq_min), static_cast<void*>(w->eq_max),
                  static_cast<void*>(w->eq_flags), static_cast<void*>(w->eq_hits), static_cast<void*>(w->eq_listed),
                  static_cast<void*>(w->eq_list), static_cast<void*>(w->eq_cand), static_cast<void*>(w->dense), static_cast<void*>(w->in_cut),
                  static_cast<void*>(w->cut_cols), static_cast<void*>(w->mults)})
    malloc_free(env, p);
  malloc_free(env, w);
  *slot = nullptr;
}

// ---------------------------------------------------------------- lifting

int cutset_lift_cut(SolverEnv* env, MipState* state, CutLiftWork* w, const double* smallest, const double* largest,
                    int filter, int grow, int c, int* plen, int** pind, double** pval, double* prhs, int* lifted,
                    double* work) {
  if (lifted) *lifted = 0;
  const CliqueTable* tabs[2] = {state->cliques, state->row_cliques};
  const GlobalDomain* dom = state->domain;
  const bool any_clique = (tabs[0] && tabs[0]->count > 0) || (tabs[1] && tabs[1]->count > 0);
  // Without a clique or an implied bound, only a term's own complement could earn weight, so the
  // call ends before any work is done.
  if (!any_clique && (!dom || dom->imp_count == 0)) return 0;
  const int n = w->columns;
  const double* lb = tree_local_lower_bounds(state);
  const double* ub = tree_local_upper_bounds(state);
  const char* types = state->col_types;
  int len = *plen;
  int* ind = *pind;
  double* val = *pval;
  Lifter L{w, n, smallest, largest, filter};
  double extra = 0;

  // The slack the candidates have with the relaxed terms at their smallest.
  double s = *prhs;
  // Terms from position c on are the relaxed ones. Each is taken at the bound that makes it
  // smallest, and an infinite bound there leaves no finite slack, so the cut goes back unchanged.
  for (int k = c; k < len; ++k) {
    const int j = ind[k];
    const double b = val[k] > 0 ? lb[j] : ub[j];
    extra += 3;
    if (b <= -kInf || b >= kInf) {
      if (work) *work += extra;
      return 0;
    }
    s -= val[k] * b;
  }
  double lo = 0, hi = 0;
  for (int k = 0; k < c; ++k) {
    const int j = ind[k];
    extra += 4;
    // A candidate needs both bounds, since its range and the largest activity hi are built from
    // them.
    if (lb[j] <= -kInf || ub[j] >= kInf) {
      if (work) *work += extra;
      return 0;
    }
    const double a = val[k];
    w->range[j] = std::fabs(a) * (ub[j] - lb[j]);
    lo += a > 0 ? a * lb[j] : a * ub[j];
    hi += a > 0 ? a * ub[j] : a * lb[j];
  }
  if (work) *work += extra;
  // Even at their largest the candidates stay more than 1e-4 below s, so the relaxed row restricts
  // nothing and lifting stops.
  if (hi < s - kRedundantSlack) return 0;

  EnvBuffer<int> order;
  if (!order.alloc_zeroed(env, static_cast<std::size_t>(std::max(c, 1)))) return 10001;
  for (int k = 0; k < c; ++k) order[static_cast<std::size_t>(k)] = k;
  // Taking the widest terms first lets the test at the end of the weight loop stop early. Ties go
  // by column index, which keeps the order reproducible.
  std::sort(order.data(), order.data() + c, [&](int a, int b) {
    const double ra = w->range[ind[a]], rb = w->range[ind[b]];
    if (ra != rb) return ra > rb;
    return ind[a] < ind[b];
  });

  // Weights: what each literal, once true, takes off the candidates' largest activity.
  double t = lo;
  // Take 3x1 + 3x2 + 2x3 <= 5 over binaries, with y in one clique with x1 and in another with x2.
  // Then hi is 8 and y collects weight 6, so y = 1 leaves an activity of at most 2 and a gain of 5
  // - 2 = 3. The row becomes 3x1 + 3x2 + 2x3 + 3y <= 5.
  for (int p = 0; p < c; ++p) {
    const int k = order[static_cast<std::size_t>(p)];
    const int j = ind[k];
    const double a = val[k];
    const double r = w->range[j];
    if (r > kUsefulRange) {
      if (binary_like(types, lb, ub, j)) {
        // This literal puts the term at its largest. Any other literal of its cliques, once true,
        // switches it off and takes |a| away, and so does the term's own complement, which needs
        // no clique.
        const int active = a > 0 ? j : ~j;
        for (const CliqueTable* tab : tabs) L.clique_weights(tab, active, j, std::fabs(a));
        L.add_weight(a > 0 ? n + j : j, j, std::fabs(a));
      } else if (dom) {
        const int head = dom->head_by_col[a > 0 ? 1 : 0][j];
        for (int e = head; e >= 0; e = dom->imp[e].next_by_col) {
          const ImpliedBoundEntry& ie = dom->imp[e];
          L.work += 4;
          if (ie.binary < 0 || ie.binary >= n || ie.col != j) continue;
          if (!binary_like(types, lb, ub, ie.binary)) continue;
          // With a = 2, an upper bound of 10 and an implied bound of 4, the literal takes off 2 *
          // (10 - 4) = 12.
          const double g = a > 0 ? a * (ub[j] - ie.bound) : (ie.bound - lb[j]) * (-a);
          if (g > kTinyGain) L.add_weight(ie.side == 1 ? ie.binary : n + ie.binary, j, g);
        }
      }
    }
    t += r;
    // Here t is the largest activity with the terms seen so far free and the others at their
    // smallest. A further term raises t by its whole range and a weight by no more than that, as
    // long as implied bounds lie within the column's bounds. The best gain therefore cannot
    // recover, and the loop can stop.
    if (s - (t - L.largest_weight) <= kLiftMargin) {
      L.reset();
      if (work) *work += L.work;
      return 0;
    }
  }

  // The literals that gain, with their coefficients d (in lit_weight) and scores.
  int kept = 0;
  for (int q = 0; q < L.touched; ++q) {
    const int lit = w->touched[q];
    const bool filtered = w->lit_mark[lit] < 0;
    // With the literal true the candidates reach at most hi minus its weight, so a coefficient of
    // d just fills what is left up to s.
    const double d = s - (hi - w->lit_weight[lit]);
    w->lit_weight[lit] = 0;
    w->lit_mark[lit] = 0;
    L.work += 2;
    if (filtered || d <= kLiftMargin) continue;
    w->touched[kept++] = lit;
    w->lit_weight[lit] = d;  // d now; cleared below
    // The tiny second part ranks literals of value 0 by their gain instead of leaving them tied.
    w->lit_score[lit] = d * literal_value(smallest, largest, lit, n) + 1e-10 * d;
  }
  L.touched = 0;
  L.largest_weight = 0;
  if (work) *work += L.work;
  L.work = 0;
  if (kept == 0) return 0;

  EnvBuffer<int> lits;
  EnvBuffer<double> dval;
  EnvBuffer<char> keep_rel;
  const int nrel = len - c;
  if (!lits.alloc_zeroed(env, static_cast<std::size_t>(kept)) || !dval.alloc_zeroed(env, static_cast<std::size_t>(kept)) ||
      !keep_rel.alloc_zeroed(env, static_cast<std::size_t>(std::max(nrel, 1)))) {
    // The gains still sit in lit_weight at this point, so this exit has to clear them as well.
    for (int q = 0; q < kept; ++q) w->lit_weight[w->touched[q]] = 0;
    return 10001;
  }
  for (int q = 0; q < kept; ++q) lits[static_cast<std::size_t>(q)] = w->touched[q];
  const double* score = w->lit_score;
  std::sort(lits.data(), lits.data() + kept, [&](int a, int b) {
    if (score[a] != score[b]) return score[a] > score[b];
    return a < b;
  });
  // Moving the gains into dval leaves lit_weight all zero, so the exits below need no cleanup of
  // it.
  for (int q = 0; q < kept; ++q) {
    const int lit = lits[static_cast<std::size_t>(q)];
    dval[static_cast<std::size_t>(q)] = w->lit_weight[lit];
    w->lit_weight[lit] = 0;
  }
  kept = std::min(kept, kMaxLifted);

  const int count0 = tabs[0] ? tabs[0]->count : 0;
  const int count1 = tabs[1] ? tabs[1]->count : 0;
  if (ensure_clique_marks(env, w, count0 + count1) != 0) return 10001;
  int live_rel = nrel;
  for (int k = 0; k < nrel; ++k) keep_rel[static_cast<std::size_t>(k)] = 1;

  // The literals kept are pairwise in conflict: each one keeps only the later ones that
  // conflict with it, and the relaxed terms it pushes to their smallest.
  int taken = 0;
  // At most one of the chosen literals can be true in a feasible point, so their coefficients
  // never add up and each can carry its full d.
  for (int i = 0; i < kept; ++i) {
    const int lit = lits[static_cast<std::size_t>(i)];
    const double d = dval[static_cast<std::size_t>(i)];
    // A complement enters as d(1 - x), which is -d x on the left with d taken off the right-hand
    // side. The coefficient -d is written when the row is built.
    if (lit >= n) s -= d;
    lits[static_cast<std::size_t>(taken)] = lit;
    dval[static_cast<std::size_t>(taken)] = d;
    ++taken;
    if (i == kept - 1 && live_rel == 0) break;
    const int col = lit < n ? lit : lit - n;
    const int code = table_code(lit, n);
    mark_cliques(tabs, w->clique_mark, count0, code, col, 1);
    int next = i + 1;
    for (int q = i + 1; q < kept; ++q) {
      const int other = lits[static_cast<std::size_t>(q)];
      const int oc = other < n ? other : other - n;
      if (!shares_marked(tabs, w->clique_mark, count0, table_code(other, n), oc)) continue;
      lits[static_cast<std::size_t>(next)] = other;
      dval[static_cast<std::size_t>(next)] = dval[static_cast<std::size_t>(q)];
      ++next;
    }
    kept = next;
    if (live_rel > 0) {
      // Columns the literal pushes to a bound: bit 1 to the lower, bit 2 to the upper.
      const int side = lit < n ? 1 : 0;
      if (dom)
        for (int e = dom->head_by_binary[side][col]; e >= 0; e = dom->imp[e].next_by_binary) {
          const ImpliedBoundEntry& ie = dom->imp[e];
          if (ie.binary != col || ie.col < 0 || ie.col >= n) continue;
          // The first n entries of lit_mark, all zero since the gains were computed, serve here as
          // bit sets per column. They are cleared again once the relaxed terms have been tested.
          if (ie.sense == '<' && ie.bound <= lb[ie.col] + kBoundHit) w->lit_mark[ie.col] |= 1;
          if (ie.sense == '>' && ie.bound >= ub[ie.col] - kBoundHit) w->lit_mark[ie.col] |= 2;
          L.work += 5;
        }
      // A relaxed term may stay only if every chosen literal forces it to its smallest value. With
      // a literal true the term then uses no more than was set aside for it in s, and with none
      // true the row follows from the original one.
      for (int k = 0; k < nrel; ++k) {
        if (!keep_rel[static_cast<std::size_t>(k)]) continue;
        const int j = ind[c + k];
        const double a = val[c + k];
        L.work += 3;
        bool pushed;
        if (binary_like(types, lb, ub, j)) pushed = shares_marked(tabs, w->clique_mark, count0, a > 0 ? j : ~j, j);
        else pushed = (w->lit_mark[j] & (a > 0 ? 1 : 2)) != 0;
        if (!pushed) {
          keep_rel[static_cast<std::size_t>(k)] = 0;
          --live_rel;
        }
      }
      if (dom)
        for (int e = dom->head_by_binary[side][col]; e >= 0; e = dom->imp[e].next_by_binary)
          if (dom->imp[e].col >= 0 && dom->imp[e].col < n) w->lit_mark[dom->imp[e].col] = 0;
    }
    // The marks must go before the next literal is handled, which has to be compared with its own
    // cliques alone.
    mark_cliques(tabs, w->clique_mark, count0, code, col, 0);
  }
  if (work) *work += L.work;

  // The new cut: candidates, the relaxed terms kept, the lifted literals.
  if (grow) {
    // Room for every old term and every chosen literal. Without grow the caller's arrays must
    // already be this long.
    const auto cap = static_cast<std::size_t>(len + taken);
    auto* ni = static_cast<int*>(malloc_realloc(env, ind, cap * sizeof(int)));
    if (!ni) return 10001;
    // Handed back at once because the old block may be gone. If the second reallocation fails, the
    // caller still holds valid pointers and an unchanged row.
    ind = *pind = ni;
    auto* nv = static_cast<double*>(malloc_realloc(env, val, cap * sizeof(double)));
    if (!nv) return 10001;
    val = *pval = nv;
  }
  double rhs = s;
  int at = c;
  for (int k = 0; k < nrel; ++k) {
    const int j = ind[c + k];
    const double a = val[c + k];
    if (!keep_rel[static_cast<std::size_t>(k)]) continue;
    // The slack s was reduced by this term's smallest value. As the term stays in the row, that
    // amount goes back to the right-hand side.
    rhs += a * (a > 0 ? lb[j] : ub[j]);
    ind[at] = j;
    val[at] = a;
    ++at;
  }
  // From here on the cut is rewritten; nothing can fail.
  for (int q = 0; q < taken; ++q) {
    const int lit = lits[static_cast<std::size_t>(q)];
    const double d = dval[static_cast<std::size_t>(q)];
    ind[at] = lit < n ? lit : lit - n;
    val[at] = lit < n ? d : -d;
    ++at;
  }
  int newlen = at;
  // A chosen literal can belong to a column that is already in the row, for example the complement
  // of a candidate, so a column can occur twice at this point.
  misc_clean_sparse_vector(&newlen, ind, val, nullptr, kZeroCoef);
  int keep = 0;
  for (int k = 0; k < newlen; ++k) {
    const int j = ind[k];
    if (ub[j] - lb[j] <= kFixedRange) {
      // A fixed column contributes a constant, which moves to the right-hand side.
      rhs -= val[k] * lb[j];
      continue;
    }
    ind[keep] = j;
    val[keep] = val[k];
    ++keep;
  }
  newlen = keep;
  cut_drop_small_coefs(lb, ub, &newlen, &rhs, ind, val, kSmallCoef);
  *plen = newlen;
  *prhs = rhs;
  if (lifted) *lifted = taken;
  return 0;
}

// ---------------------------------------------------------------- sparsification

namespace {

bool general_int(const char* types, const double* lb, const double* ub, int j) {
  return types[j] != 'C' && !binary_like(types, lb, ub, j);
}

int types_flag(const char* types, const double* lb, const double* ub, int j) {
  if (types[j] == 'C') return kEqHasContinuous;
  return general_int(types, lb, ub, j) ? kEqHasGeneralInt : 0;
}

// The model's equality rows, row-wise and per column.
int read_equality_rows(SolverEnv* env, const MipState* state, CutLiftWork* w) {
  const ModelData* d = state->model->Data;
  const int n = std::min(d->NumVars, w->columns), m = d->NumConstrs;
  const double* lb = tree_local_lower_bounds(state);
  const double* ub = tree_local_upper_bounds(state);
  EnvBuffer<int> map;
  if (!map.alloc_zeroed(env, static_cast<std::size_t>(std::max(m, 1)))) return 10001;
  int e = 0;
  // Equality rows are numbered consecutively and the others get -1. This number is the index into
  // all the eq_ arrays.
  for (int i = 0; i < m; ++i) map[static_cast<std::size_t>(i)] = d->Sense[i] == '=' ? e++ : -1;
  if (e == 0) {
    // Set even without any equality row, so that the model is not scanned again for every cut.
    w->eq_ready = 1;
    return 0;
  }
  long long nz = 0;
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q)
      if (map[static_cast<std::size_t>(d->RowIndex[q])] >= 0) ++nz;
  w->eq_col_start = take<int>(env, n + 1LL);
  w->eq_col_rows = take<int>(env, nz);
  w->eq_start = take<int>(env, e + 1LL);
  w->eq_ind = take<int>(env, nz);
  w->eq_val = take<double>(env, nz);
  w->eq_rhs = take<double>(env, e);
  w->eq_min = take<double>(env, e);
  w->eq_max = take<double>(env, e);
  w->eq_flags = take<int>(env, e);
  w->eq_hits = take<int>(env, e);
  w->eq_listed = take<int>(env, e);
  w->eq_list = take<int>(env, e);
  w->eq_cand = take<int>(env, e);
  if (!w->eq_col_start || !w->eq_col_rows || !w->eq_start || !w->eq_ind || !w->eq_val || !w->eq_rhs || !w->eq_min ||
      !w->eq_max || !w->eq_flags || !w->eq_hits || !w->eq_listed || !w->eq_list || !w->eq_cand) {
    // With the pointers null and eq_ready still 0, a later call can start over and
    // cutlift_free_work cannot release a block twice.
    for (void** p : {reinterpret_cast<void**>(&w->eq_col_start), reinterpret_cast<void**>(&w->eq_col_rows),
                     reinterpret_cast<void**>(&w->eq_start), reinterpret_cast<void**>(&w->eq_ind),
                     reinterpret_cast<void**>(&w->eq_val), reinterpret_cast<void**>(&w->eq_rhs),
                     reinterpret_cast<void**>(&w->eq_min), reinterpret_cast<void**>(&w->eq_max),
                     reinterpret_cast<void**>(&w->eq_flags), reinterpret_cast<void**>(&w->eq_hits),
                     reinterpret_cast<void**>(&w->eq_listed), reinterpret_cast<void**>(&w->eq_list),
                     reinterpret_cast<void**>(&w->eq_cand)}) {
      malloc_free(env, *p);
      *p = nullptr;
    }
    return 10001;
  }
  // Row lengths into starts, then a column-ordered fill (rows come out by column).
  for (int i = 0; i < m; ++i)
    if (map[static_cast<std::size_t>(i)] >= 0) w->eq_rhs[map[static_cast<std::size_t>(i)]] = d->Rhs[i];
  for (int j = 0; j < n; ++j) {
    int cnt = 0;
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
      const int r = map[static_cast<std::size_t>(d->RowIndex[q])];
      if (r < 0) continue;
      // Counting one place ahead lets the running sum below turn lengths into starts: rows of
      // length 2 and 3 give 0, 2, 5.
      ++w->eq_start[r + 1];
      ++cnt;
    }
    w->eq_col_start[j + 1] = w->eq_col_start[j] + cnt;
  }
  for (int r = 0; r < e; ++r) {
    w->eq_start[r + 1] += w->eq_start[r];
    w->eq_min[r] = 1e300;
  }
  for (int j = 0; j < n; ++j) {
    int at = w->eq_col_start[j];
    const int flag = types_flag(state->col_types, lb, ub, j);
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
      const int r = map[static_cast<std::size_t>(d->RowIndex[q])];
      if (r < 0) continue;
      w->eq_col_rows[at++] = r;
      // During the fill eq_hits holds each row's next free place. It is zeroed afterwards, because
      // the sparsifier uses it as a hit counter.
      const int p = w->eq_start[r] + w->eq_hits[r]++;
      const double a = d->ColValue[q];
      w->eq_ind[p] = j;
      w->eq_val[p] = a;
      w->eq_min[r] = std::min(w->eq_min[r], std::fabs(a));
      w->eq_max[r] = std::max(w->eq_max[r], std::fabs(a));
      w->eq_flags[r] |= flag;
    }
  }
  std::fill(w->eq_hits, w->eq_hits + e, 0);
  w->eq_count = e;
  w->eq_ready = 1;
  return 0;
}

}  // namespace

// For 2x + 4y + z <= 9 and the equation x + 2y + w = 3, the multiplier -2 cancels x and y at the
// price of one new term, giving z - 2w <= 3. Adding an equation never changes which feasible
// points satisfy the cut, so the sign of the multiplier is free. The result is built in w->dense
// and copied back only if it is shorter and its coefficients are well scaled.
int cutset_sparsify_cut(MipState* state, CutLiftWork* w, int* plen, int* ind, double* val, double* prhs,
                        double* work) {
  const int len = *plen;
  if (len < 2) return 0;
  SolverEnv* env = state->model->Env;
  if (!w->eq_ready)
    if (int rc = read_equality_rows(env, state, w); rc != 0) return rc;
  const int E = w->eq_count;
  if (E == 0) return 0;
  const double* lb = tree_local_lower_bounds(state);
  const double* ub = tree_local_upper_bounds(state);
  const char* types = state->col_types;
  const int* cs = w->eq_col_start;
  double units = 0;

  double big = 0, small = 1e300, z = 0;
  bool has_gi = false, has_c = false;
  int nhit = 0, ncand = 0;
  const auto hit_rows_of = [&](int j) {
    const int cnt = cs[j + 1] - cs[j];
    if (cnt > kDenseColumn) {
      // A column in more than 100 equality rows is not walked. It adds its average share to every
      // row instead: 200 of 400 rows count as half a hit each.
      z += static_cast<double>(cnt) / E;
      return;
    }
    for (int p = cs[j]; p < cs[j + 1]; ++p) {
      const int r = w->eq_col_rows[p];
      // eq_listed is 0 for a row not met yet, 1 for one with hits and 2 for a candidate.
      if (w->eq_listed[r] == 0) {
        w->eq_listed[r] = 1;
        w->eq_list[nhit++] = r;
      }
      ++w->eq_hits[r];
      units += 3;
    }
  };
  const auto row_len = [&](int r) { return w->eq_start[r + 1] - w->eq_start[r]; };
  for (int k = 0; k < len; ++k) {
    const int j = ind[k];
    big = std::max(big, std::fabs(val[k]));
    small = std::min(small, std::fabs(val[k]));
    if (types[j] == 'C') has_c = true;
    else if (general_int(types, lb, ub, j)) has_gi = true;
    hit_rows_of(j);
  }
  for (int h = 0; h < nhit; ++h) {
    const int r = w->eq_list[h];
    // More than half of the row must lie in the cut, or adding it could not cancel more than it
    // brings in: with 3 hits a row of 5 entries qualifies and one of 6 does not.
    if (row_len(r) < 2.0 * (w->eq_hits[r] + z)) {
      w->eq_listed[r] = 2;
      w->eq_cand[ncand++] = r;
    }
  }
  int nc = 0;
  // The largest coefficient ratio accepted from here on is ten times that of the cut itself, but
  // at least 1e4.
  const double limit = small > 0 ? std::max(10.0 * big / small, kRatioFloor) : kRatioFloor;
  double rhs = *prhs;
  bool changed = false;
  if (ncand > 0) {
    for (int k = 0; k < len; ++k) {
      const int j = ind[k];
      w->dense[j] = val[k];
      w->in_cut[j] = 1;
      w->cut_cols[nc++] = j;
    }
    int m = len;
    // ncand can grow while this loop runs, as new terms raise the hit counts of other rows. A row
    // enters at most once, so eq_cand needs no more than E places.
    for (int ci = 0; ci < ncand; ++ci) {
      const int r = w->eq_cand[ci];
      const int rl = row_len(r);
      if (!(rl < 2 * m) || w->eq_max[r] > limit * w->eq_min[r]) continue;
      // An equation with a continuous column would bring one into a cut that has none. The next
      // test does the same for general integers in a cut of binaries.
      if ((w->eq_flags[r] & kEqHasContinuous) && !has_c) continue;
      if ((w->eq_flags[r] & kEqHasGeneralInt) && !has_gi && !has_c) continue;
      int fill = 0, nm = 0;
      double fmin = 1e300, fmax = 0;
      for (int p = w->eq_start[r]; p < w->eq_start[r + 1]; ++p) {
        const int k = w->eq_ind[p];
        const double b = w->eq_val[p];
        units += 4;
        // Fixed columns end up in the right-hand side, so they count neither as new terms nor as
        // cancelled ones.
        if (ub[k] - lb[k] <= kFixedRange) continue;
        const double cv = w->dense[k];
        if (std::fabs(cv) <= kZeroCoef) {
          ++fill;
          fmin = std::min(fmin, std::fabs(b));
          fmax = std::max(fmax, std::fabs(b));
        } else {
          const double lam = -cv / b;
          units += 2;
          if (lam >= -kMaxMultiplier && lam <= kMaxMultiplier) w->mults[nm++] = lam;
        }
      }
      // Even a multiplier that cancels every matching term would not shorten the cut.
      if (fill >= nm) continue;
      std::sort(w->mults, w->mults + nm, [](double a, double b) { return a > b; });
      int best_len = 0;
      double best_lam = 0;
      // After sorting, equal multipliers stand side by side, and the length of a run is the number
      // of terms cancelled at once.
      for (int i0 = 0; i0 < nm;) {
        int i1 = i0 + 1;
        while (i1 < nm && w->mults[i1 - 1] - w->mults[i1] <= 1e-13 * std::min(std::fabs(w->mults[i1 - 1]), 1.0)) ++i1;
        const double lam = w->mults[i0];
        const int run = i1 - i0;
        // Each new term gets the coefficient lam * b, which must stay within the ratio limit
        // against both the largest and the smallest coefficient of the original cut.
        const bool admissible =
            fill == 0 || (big <= fmin * limit * std::fabs(lam) && fmax * std::fabs(lam) <= limit * small);
        if (admissible && (run > best_len || (run == best_len && std::fabs(lam) < std::fabs(best_lam)))) {
          best_len = run;
          best_lam = lam;
        }
        i0 = i1;
      }
      if (best_len <= fill) continue;
      for (int p = w->eq_start[r]; p < w->eq_start[r + 1]; ++p) {
        const int k = w->eq_ind[p];
        const double b = w->eq_val[p];
        // Fixed columns of the equation are added too, since its right-hand side counts them. They
        // leave again when the cut is copied back.
        if (!w->in_cut[k]) {
          w->in_cut[k] = 1;
          w->cut_cols[nc++] = k;
          w->dense[k] = best_lam * b;
          if (cs[k + 1] - cs[k] <= kDenseColumn)
            for (int q = cs[k]; q < cs[k + 1]; ++q) {
              const int rr = w->eq_col_rows[q];
              if (w->eq_listed[rr] == 0) {
                w->eq_listed[rr] = 1;
                w->eq_list[nhit++] = rr;
              }
              ++w->eq_hits[rr];
              if (w->eq_listed[rr] == 1 && row_len(rr) < 2.0 * (w->eq_hits[rr] + z)) {
                w->eq_listed[rr] = 2;
                w->eq_cand[ncand++] = rr;
              }
            }
          continue;
        }
        const double cv = w->dense[k];
        double nv = cv + best_lam * b;
        // A remainder this small against the old coefficient is rounding. The stored value lies
        // below the zero tolerance, so a later equation that brings the column back counts it as a
        // new term.
        if (std::fabs(nv) <= kZeroCoef * (1 + std::fabs(cv))) nv = kCancelled;
        w->dense[k] = nv;
      }
      rhs += best_lam * w->eq_rhs[r];
      // Tracks the length without a recount: one new term and two cancelled ones make the cut one
      // shorter.
      m += fill - best_len;
      changed = true;
    }
  }
  if (changed) {
    int cnt = 0;
    double hi = 0, lo = 1e300;
    for (int q = 0; q < nc; ++q) {
      const int j = w->cut_cols[q];
      const double a = std::fabs(w->dense[j]);
      if (ub[j] - lb[j] <= kFixedRange || a <= kZeroCoef) continue;
      ++cnt;
      hi = std::max(hi, a);
      lo = std::min(lo, a);
    }
    // If this fails the caller's cut stays as it was. Since the new cut is shorter, it fits the
    // caller's arrays.
    if (cnt < len && limit * lo >= hi) {
      int o = 0;
      for (int q = 0; q < nc; ++q) {
        const int j = w->cut_cols[q];
        const double a = w->dense[j];
        if (std::fabs(a) <= kZeroCoef) continue;
        if (ub[j] - lb[j] <= kFixedRange) {
          rhs -= a * lb[j];
          continue;
        }
        ind[o] = j;
        val[o] = a;
        ++o;
      }
      *plen = o;
      *prhs = rhs;
    }
  }
  // Every column and row touched was listed, so the shared arrays return to zero without a pass
  // over the whole model.
  for (int q = 0; q < nc; ++q) {
    w->dense[w->cut_cols[q]] = 0;
    w->in_cut[w->cut_cols[q]] = 0;
  }
  for (int h = 0; h < nhit; ++h) {
    w->eq_hits[w->eq_list[h]] = 0;
    w->eq_listed[w->eq_list[h]] = 0;
  }
  if (work) *work += units;
  return 0;
}
