// Clique cuts (see clique.h).
//
// Rows are read as the model stores them: '<' rows and equations ('>' rows are stored
// negated), an equation on both sides. Two binary literals conflict by a row side when
// each, set to 1, raises the side's minimum activity by its coefficient's magnitude and
// the two raises together exceed the side's slack (rhs minus minimum activity) by more
// than the conflict threshold, max(1e-6, FeasibilityTol), so that no point the solver
// accepts as feasible is a conflict. The separator walks every row side: its binary
// entries in decreasing magnitude give the start literals (those with some value at the
// point), the literals conflicting with all of them are the candidates, and a greedy
// pass in decreasing value extends the start set to a maximal clique; a clique whose
// value exceeds 1.05 goes into the state's clique table (once), and every table clique
// of value above 1.01 at the point is cut. Without a table, or with a full one, the
// cliques found are cut at once instead.
#include "cuts/clique.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/standin_sideeffect.h"
#include "mip/cliqueset.h"
#include "mip/node.h"
#include "mip/sideeffect.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kRowFeasTol = param_row("FeasibilityTol");

constexpr int kCliqueType = 6;
// The smallest conflict threshold.
constexpr double kMinConflict = 1e-6;
// A row literal starts a clique with a value above this.
constexpr double kStartValue = 0.05;
// At most this many start literals, those of largest value.
constexpr int kMaxStart = 30;
// Candidates of smaller value are not tried.
constexpr double kCandidateValue = 0.005;
// A clique is extended and cut when its value exceeds this.
constexpr double kUseValue = 1.05;
// A clique cut is added when its value exceeds this.
constexpr double kCutValue = 1.01;
// Bounds beyond this magnitude are infinite.
constexpr double kInfinite = 1e30;
// The adjacency tests of one call stop past this effort (per nonzero, plus a base).
constexpr double kEffortPerNonzero = 100.0;
constexpr double kEffortBase = 1e6;
// At most this many distinct cliques are found in one call.
constexpr int kMaxCliques = 10000;
// Reduced costs below this count as zero when extension candidates are ordered.
constexpr double kZeroRc = 1e-6;
// An aggressive clique level lets an extension take this many times the effort.
constexpr double kAggressiveEffort = 100.0;

inline int col_of(int code) { return code >= 0 ? code : -code - 1; }
inline double lit_value(int code, const double* x) { return code >= 0 ? x[code] : 1.0 - x[-code - 1]; }

struct Search {
  const ModelData* d;
  const char* types;
  const double* lb;
  const double* ub;
  const double* x;
  int n, m;
  double thr;
  double effort = 0, effort_limit = 0;
  EnvBuffer<double> minrel;   // 2 per row: stored side, negated side (equations); NaN when infinite
  EnvBuffer<char> mark;       // 2n literal slots
  EnvBuffer<int> cand, start, clique, order;
  EnvBuffer<double> val;

  bool unfixed_binary(int j) const { return types[j] != 'C' && lb[j] == 0.0 && ub[j] == 1.0; }
  int slot(int code) const { return code >= 0 ? code : n + (-code - 1); }

  // The coefficient of column j in row r (stored rows ascend by column); 0 when absent.
  double coef(int r, int j) {
    std::int64_t lo = d->RowStart[r], hi = d->RowEnd[r];
    effort += 3;
    while (lo < hi) {
      const std::int64_t mid = (lo + hi) / 2;
      const int c = d->RowColIndex[mid];
      if (c == j) return d->RowValue[mid];
      if (c < j) lo = mid + 1;
      else hi = mid;
      effort += 1;
    }
    return 0.0;
  }

  // Whether literal u, set to 1, raises side s of a row whose coefficient on its column is a.
  static bool raises(int code, double t) { return code >= 0 ? t > 0 : t < 0; }

  // Literals u and v conflict by some row side.
  bool adjacent(int u, int v) {
    const int cu = col_of(u), cv = col_of(v);
    for (std::int64_t e = d->ColStart[cu]; e < d->ColStart[cu] + d->ColLen[cu]; ++e) {
      const int r = d->RowIndex[e];
      const double a = d->ColValue[e];
      effort += 2;
      for (int s = 0; s < 2; ++s) {
        const double rel = minrel[static_cast<std::size_t>(2 * r + s)];
        if (std::isnan(rel)) continue;
        const double sg = s == 0 ? 1.0 : -1.0;
        if (!raises(u, sg * a)) continue;
        const double b = coef(r, cv);
        if (b == 0.0 || !raises(v, sg * b)) continue;
        if (rel + std::fabs(a) + std::fabs(b) > thr) return true;
      }
    }
    return false;
  }
};

// Minimum activity of row r times sg, minus sg times its rhs; NaN when infinite.
double min_relative(const ModelData* d, const double* lb, const double* ub, int r, double sg) {
  double act = 0;
  for (std::int64_t q = d->RowStart[r]; q < d->RowEnd[r]; ++q) {
    const int j = d->RowColIndex[q];
    const double t = sg * d->RowValue[q];
    const double bd = t > 0 ? lb[j] : ub[j];
    if (t == 0) continue;
    if (bd <= -kInfinite || bd >= kInfinite) return std::nan("");
    act += t * bd;
  }
  return act - sg * d->Rhs[r];
}


// Fills the search over the state's rows at the point: bounds, conflict threshold,
// effort limit, row activities, scratch. *usable false (result 0) when the rows cannot
// be read that way. 0 or an error code.
int search_setup(Search& S, MipState* state, const double* x, bool* usable, double* work) {
  *usable = false;
  SolverModel* model = state->model;
  const ModelData* d = model->Data;
  // The stored rows read as the point's rows only without scaling or negated columns.
  if (d->ColScale || d->RowScale || (d->NegatedCols == 1 && d->ColNegated)) return 0;
  const int n = d->NumVars, m = d->NumConstrs;
  if (n < 2 || m < 1 || 2.0 * std::max(n, m) > 2e9) return 0;
  if (!d->RowStart) {
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
  }
  SolverEnv* env = model->Env;
  S.d = d;
  S.types = state->col_types;
  S.lb = tree_local_lower_bounds(state);
  S.ub = tree_local_upper_bounds(state);
  if (!S.lb || !S.ub) return 0;
  S.x = x;
  S.n = n;
  S.m = m;
  S.thr = std::max(kMinConflict, param_dbl<kRowFeasTol>(env));
  S.effort_limit = static_cast<double>(d->NumNZs) * kEffortPerNonzero + kEffortBase;
  const auto nn = static_cast<std::size_t>(n);
  if (!S.minrel.alloc_zeroed(env, 2 * static_cast<std::size_t>(m)) || !S.mark.alloc_zeroed(env, 2 * nn) ||
      !S.cand.alloc_zeroed(env, 2 * nn) || !S.start.alloc_zeroed(env, nn) || !S.clique.alloc_zeroed(env, nn) ||
      !S.order.alloc_zeroed(env, nn) || !S.val.alloc_zeroed(env, nn))
    return 10001;
  for (int r = 0; r < m; ++r) {
    S.minrel[static_cast<std::size_t>(2 * r)] = min_relative(d, S.lb, S.ub, r, 1.0);
    S.minrel[static_cast<std::size_t>(2 * r + 1)] =
        d->Sense[r] == '=' ? min_relative(d, S.lb, S.ub, r, -1.0) : std::nan("");
  }
  *work += static_cast<double>(d->NumNZs) * 2;
  *usable = true;
  return 0;
}


// Orders the literal codes by a key, ties in list order.
template <class Key>
void sort_codes(int* codes, int count, Key key) {
  std::stable_sort(codes, codes + count, [&](int a, int b) { return key(a) < key(b); });
}

// Extends the start literals S.start[0..k) to a clique in S.clique (*len entries, value
// *value at the point): candidates are the literals that conflict with the first start
// literal by one of its rows (with a value above kCandidateValue when min_value is
// set), ordered by decreasing value, or by reduced cost when rc is given (those below
// kZeroRc first, in their order, then by increasing magnitude); a candidate joins when
// it conflicts with every literal taken so far.
void grow_clique(Search& S, int k, const double* rc, bool min_value, int* len, double* value, double* work) {
  const ModelData* d = S.d;
  const double* x = S.x;
  for (int t = 0; t < k; ++t) S.mark[static_cast<std::size_t>(S.slot(S.start[static_cast<std::size_t>(t)]))] = 1;
  int nc = 0;
  const int u0 = S.start[0], c0 = col_of(u0);
  for (std::int64_t e = d->ColStart[c0]; e < d->ColStart[c0] + d->ColLen[c0]; ++e) {
    const int rr = d->RowIndex[e];
    for (int ss = 0; ss < 2; ++ss) {
      const double rel2 = S.minrel[static_cast<std::size_t>(2 * rr + ss)];
      if (std::isnan(rel2)) continue;
      const double sg2 = ss == 0 ? 1.0 : -1.0;
      const double a0 = sg2 * d->ColValue[e];
      if (!Search::raises(u0, a0)) continue;
      for (std::int64_t q = d->RowStart[rr]; q < d->RowEnd[rr]; ++q) {
        const int j = d->RowColIndex[q];
        const double a = sg2 * d->RowValue[q];
        S.effort += 1;
        if (j == c0 || a == 0.0 || !S.unfixed_binary(j)) continue;
        const int lit = a > 0 ? j : -j - 1;
        char& mk = S.mark[static_cast<std::size_t>(S.slot(lit))];
        if (mk || (min_value && lit_value(lit, x) <= kCandidateValue)) continue;
        if (rel2 + std::fabs(a0) + std::fabs(a) <= S.thr) continue;
        mk = 2;
        S.cand[static_cast<std::size_t>(nc++)] = lit;
      }
    }
  }
  int* cand = S.cand.data();
  if (rc) {
    sort_codes(cand, nc, [&](int a) {
      const double r = std::fabs(rc[col_of(a)]);
      return r < kZeroRc ? -1.0 : r;
    });
    *work += 5.0 * nc;
  } else if (min_value) {
    sort_codes(cand, nc, [&](int a) { return -lit_value(a, x); });
  }
  *len = 0;
  *value = 0;
  for (int t = 0; t < k; ++t) {
    S.clique[static_cast<std::size_t>((*len)++)] = S.start[static_cast<std::size_t>(t)];
    *value += lit_value(S.start[static_cast<std::size_t>(t)], x);
  }
  for (int t = 0; t < nc && S.effort < S.effort_limit; ++t) {
    const int v = cand[t];
    // The first start literal conflicts with every candidate already.
    bool all = true;
    for (int p = 1; p < *len && all; ++p) all = S.adjacent(S.clique[static_cast<std::size_t>(p)], v);
    if (!all) continue;
    S.clique[static_cast<std::size_t>((*len)++)] = v;
    *value += lit_value(v, x);
  }
  for (int t = 0; t < k; ++t) S.mark[static_cast<std::size_t>(S.slot(S.start[static_cast<std::size_t>(t)]))] = 0;
  for (int t = 0; t < nc; ++t) S.mark[static_cast<std::size_t>(S.slot(cand[t]))] = 0;
  *work += 3.0 * nc + 2.0 * k;
}

// Whether the table holds the clique of len sorted codes (cliques are stored sorted).
bool table_holds(const CliqueTable* t, int len, const int* codes, double* work) {
  const int j = col_of(codes[0]);
  for (int slot = codes[0] >= 0 ? t->pos_head[j] : t->neg_head[j]; slot >= 0; slot = t->slot_next[slot]) {
    const int c = t->slot_clique[slot];
    *work += 2;
    if (t->starts[c + 1] - t->starts[c] != len) continue;
    if (std::equal(codes, codes + len, t->slot_lit + t->starts[c])) return true;
  }
  return false;
}

// The table scan: every table clique whose value at x exceeds kCutValue is cut (counters
// absent) or counted into the counters of its literals. A clique naming a column
// outside the point is skipped. 0 or an error code.
int table_scan(MipNode* node, const CliqueTable* t, const double* x, int n, const CliqueCounters* counters,
               int* cut_count, double* work) {
  for (int c = 0; c < t->count; ++c) {
    const int b = t->starts[c], e = t->starts[c + 1];
    double value = 0;
    bool skip = false;
    for (int q = b; q < e && !skip; ++q) {
      const int j = col_of(t->slot_lit[q]);
      if (j >= n) skip = true;
      else value += lit_value(t->slot_lit[q], x);
    }
    *work += 2.0 * (e - b);
    if (skip || !(value > kCutValue)) continue;
    if (counters) {
      for (int q = b; q < e; ++q) {
        const int lit = t->slot_lit[q];
        (lit >= 0 ? counters->plain : counters->complemented)[col_of(lit)] += 1;
      }
      continue;
    }
    int added = 0;
    if (int rc = clique_add_cut(node, e - b, t->slot_lit + b, x, &added, work); rc != 0) return rc;
    if (cut_count) *cut_count += added;
  }
  *work += 2.0 * t->count;
  return 0;
}

// The row walk: each row side's binary entries in decreasing magnitude give the start
// literals, the greedy extension makes a clique of them, and a clique of value above
// kUseValue goes into the table (cut at once without one). 0 or an error code.
int search_rows(MipNode* node, MipState* state, const double* x, CliqueTable* table, int* cut_count, double* work) {
  const ModelData* d = state->model->Data;
  const int m = d->NumConstrs;
  SolverEnv* env = state->model->Env;
  Search S;
  bool usable = false;
  if (int rc = search_setup(S, state, x, &usable, work); rc != 0 || !usable) return rc;
  // The cliques cut in this call, for duplicates.
  EnvBuffer<int> found(env);
  EnvBuffer<std::int64_t> found_start;
  std::int64_t found_len = 0;
  int found_count = 0;
  if (!found_start.alloc_zeroed(env, static_cast<std::size_t>(kMaxCliques) + 1)) return 10001;

  for (int r = 0; r < m && S.effort < S.effort_limit && found_count < kMaxCliques; ++r) {
    for (int s = 0; s < 2; ++s) {
      const double rel = S.minrel[static_cast<std::size_t>(2 * r + s)];
      if (std::isnan(rel)) continue;
      const double sg = s == 0 ? 1.0 : -1.0;
      // The row's binary entries in decreasing magnitude.
      int nb = 0;
      for (std::int64_t q = d->RowStart[r]; q < d->RowEnd[r]; ++q) {
        const int j = d->RowColIndex[q];
        if (S.types[j] == 'C' || S.lb[j] < 0.0 || S.ub[j] > 1.0) continue;
        S.order[static_cast<std::size_t>(nb)] = static_cast<int>(q - d->RowStart[r]);
        S.val[static_cast<std::size_t>(nb)] = std::fabs(d->RowValue[q]);
        ++nb;
      }
      *work += 6.0 * static_cast<double>(d->RowEnd[r] - d->RowStart[r]);
      if (nb < 2) continue;
      std::sort(S.order.data(), S.order.data() + nb, [&](int a, int b) {
        const double va = std::fabs(d->RowValue[d->RowStart[r] + a]), vb = std::fabs(d->RowValue[d->RowStart[r] + b]);
        return va > vb || (va == vb && a < b);
      });
      // Start literals: taken while two of them can still conflict.
      int k = 0;
      double last = 1e100;
      for (int t = 0; t < nb; ++t) {
        const std::int64_t q = d->RowStart[r] + S.order[static_cast<std::size_t>(t)];
        const int j = d->RowColIndex[q];
        const double a = sg * d->RowValue[q];
        if (std::fabs(a) + last + rel < kMinConflict) break;
        if (!S.unfixed_binary(j)) continue;
        if (a > 0 && x[j] > kStartValue) S.start[static_cast<std::size_t>(k++)] = j;
        else if (a < 0 && x[j] < 1.0 - kStartValue) S.start[static_cast<std::size_t>(k++)] = -j - 1;
        else continue;
        last = std::fabs(a);
      }
      if (k < 2) continue;
      // The largest values first; at most kMaxStart of them.
      std::stable_sort(S.start.data(), S.start.data() + k,
                       [&](int a, int b) { return lit_value(a, x) > lit_value(b, x); });
      k = std::min(k, kMaxStart);
      int len = 0;
      double value = 0;
      grow_clique(S, k, nullptr, true, &len, &value, work);
      if (!(value > kUseValue)) continue;
      std::sort(S.clique.data(), S.clique.data() + len);
      // Once per call.
      bool seen = false;
      for (int f = 0; f < found_count && !seen; ++f) {
        const std::int64_t b = found_start[static_cast<std::size_t>(f)], e = found_start[static_cast<std::size_t>(f) + 1];
        if (e - b != len) continue;
        seen = std::equal(S.clique.data(), S.clique.data() + len, found.data() + b);
      }
      if (seen) continue;
      if (!found.resize(static_cast<std::size_t>(found_len + len))) return 10001;
      std::copy(S.clique.data(), S.clique.data() + len, found.data() + found_len);
      found_len += len;
      found_start[static_cast<std::size_t>(++found_count)] = found_len;
      // Into the table, whose scan cuts it; without a table (or a full one) it is cut now.
      if (table && cliqueset_fill_state(table) < 2) {
        if (table_holds(table, len, S.clique.data(), work)) continue;
        if (int rc = sideeffect_record_clique(node, state, len, S.clique.data()); rc != 0) return rc;
        continue;
      }
      int added = 0;
      if (int rc = clique_add_cut(node, len, S.clique.data(), x, &added, work); rc != 0) return rc;
      *cut_count += added;
    }
  }
  *work += S.effort + 4.0 * m;
  return 0;
}

}  // namespace

int clique_add_cut(MipNode* node, int k, const int* lits, const double* x, int* added, double* work) {
  *added = 0;
  if (!node || !node->owner || k < 2) return 0;
  double value = 0;
  for (int t = 0; t < k; ++t) value += lit_value(lits[t], x);
  if (work) *work += 2.0 * k;
  if (!(value > kCutValue)) return 0;
  SolverEnv* env = node->owner->model->Env;
  EnvBuffer<int> ind;
  EnvBuffer<double> val;
  if (!ind.alloc_zeroed(env, static_cast<std::size_t>(k)) || !val.alloc_zeroed(env, static_cast<std::size_t>(k)))
    return 10001;
  double rhs = 1.0;
  for (int t = 0; t < k; ++t) {
    const int c = col_of(lits[t]);
    // Columns ascending.
    int p = t;
    for (; p > 0 && ind[static_cast<std::size_t>(p - 1)] > c; --p) {
      ind[static_cast<std::size_t>(p)] = ind[static_cast<std::size_t>(p - 1)];
      val[static_cast<std::size_t>(p)] = val[static_cast<std::size_t>(p - 1)];
    }
    ind[static_cast<std::size_t>(p)] = c;
    val[static_cast<std::size_t>(p)] = lits[t] >= 0 ? 1.0 : -1.0;
    if (lits[t] < 0) rhs -= 1.0;
  }
  if (work) *work += 3.0 * k;
  if (int rc = sideeffect_add_cut(node, k, ind.data(), val.data(), '<', kCliqueType, 1, work, rhs, 1.0); rc != 0)
    return rc;
  *added = 1;
  return 0;
}

int clique_separate(MipNode* node, MipState* state, const double* x, const double* reduced_costs, int* cut_count,
                    double* work) {
  (void)reduced_costs;
  // Only with a model and a point.
  if (!node || !state || !state->model || !x) return 0;
  double scratch_work = 0;
  if (!work) work = &scratch_work;
  int scratch_count = 0;
  if (!cut_count) cut_count = &scratch_count;
  CliqueTable* table = state->cliques;
  const int n = state->model->Data->NumVars;
  // New cliques are looked for while the table has room (or without a table: then
  // they are cut at once).
  if (!table || cliqueset_fill_state(table) < 2) {
    if (int rc = search_rows(node, state, x, table, cut_count, work); rc != 0) return rc;
  }
  if (!table) return 0;
  return table_scan(node, table, x, n, nullptr, cut_count, work);
}

int clique_count_violated(MipNode* node, MipState* state, const double* x, const CliqueCounters* counters,
                          double* work) {
  if (!state || !state->cliques || !x || !counters || !counters->plain || !counters->complemented) return 0;
  double scratch_work = 0;
  return table_scan(node, state->cliques, x, state->model->Data->NumVars, counters, nullptr,
                    work ? work : &scratch_work);
}

int clique_extend(MipNode* node, MipState* state, const double* x, const double* reduced_costs,
                  const CliqueCounters* counters, int k, const int* lits, double* work) {
  if (!state || !state->model || !state->cliques || !x || k < 1 || !lits) return 0;
  CliqueTable* table = state->cliques;
  const int n = state->model->Data->NumVars, m = state->model->Data->NumConstrs;
  if (cliqueset_fill_state(table) >= 2 || 2.0 * std::max(n, m) > 2e9) return 0;
  bool all_counted = counters && counters->plain && counters->complemented;
  for (int t = 0; t < k; ++t) {
    if (lits[t] < -n || lits[t] >= n) return 0;
    if (all_counted) {
      const int j = col_of(lits[t]);
      all_counted = (lits[t] >= 0 ? counters->plain : counters->complemented)[j] > 0;
    }
  }
  if (all_counted) return 0;
  double scratch_work = 0;
  if (!work) work = &scratch_work;
  Search S;
  bool usable = false;
  if (int rc = search_setup(S, state, x, &usable, work); rc != 0 || !usable) return rc;
  if (state->cut.level[kCutClique] >= 2) S.effort_limit *= kAggressiveEffort;
  // The start literals, the largest values first, at most kMaxStart of them.
  int kk = 0;
  for (int t = 0; t < k; ++t) {
    char& mk = S.mark[static_cast<std::size_t>(S.slot(lits[t]))];
    if (mk) continue;  // a literal given twice counts once
    mk = 1;
    S.start[static_cast<std::size_t>(kk++)] = lits[t];
  }
  for (int t = 0; t < kk; ++t) S.mark[static_cast<std::size_t>(S.slot(S.start[static_cast<std::size_t>(t)]))] = 0;
  sort_codes(S.start.data(), kk, [&](int a) { return -lit_value(a, x); });
  kk = std::min(kk, kMaxStart);
  int len = 0;
  double value = 0;
  grow_clique(S, kk, reduced_costs, false, &len, &value, work);
  *work += S.effort;
  if (len < 2) return 0;
  std::sort(S.clique.data(), S.clique.data() + len);
  if (table_holds(table, len, S.clique.data(), work)) return 0;
  return sideeffect_record_clique(node, state, len, S.clique.data());
}
