// The clique-row pass on the entry lists.
//
// Phases, in order:
// - recognition: a revisited row of free 0-1 columns whose every coefficient magnitude
//   equals its slack at the minimum activity says "at most one" (or, as an equality,
//   "exactly one") of its literals (fixed columns in it are fixed out first);
// - normalisation: such rows are rewritten with +1/-1 coefficients; the short ones are
//   the cliques worked on;
// - neighbourhood: the rows of the cliques' columns are listed; clique rows among them
//   are rewritten too;
// - preparation: listed general rows get their 0-1 entries first by decreasing
//   magnitude, or are set aside when no two of their literals can conflict;
// - per clique C, in chunks of 32 literals with one bit each: containment in another
//   clique row, then the literals that conflict with every literal of C (found through
//   the listed rows), which lift an inequality C or are fixed at 0 for an equality C;
//   rows that a lifted C covers are set aside (removed when they are '<' clique rows);
// - fixings requested by the equality cliques.
//
// A 0-1 entry here is one on a 0-1 column with bounds exactly [0, 1]: its literal moves
// the row's activity by the full magnitude when set, which the conflict test assumes.
// Unit rewrites, inserted entries and row removals need no records: they keep the set
// of integer points; fixings push theirs.
#include "presolve/prepbitcliq.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "presolve/lpprep.h"
#include "presolve/prepmark.h"
#include "presolve/prepred.h"
#include "presolve/preputil.h"
#include "presolve/preputil_ops.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kInfeasible = 3;
// Row status.
enum : int { kUnclassified = 0, kNotUsable = 1, kCliqueLe = 2, kCliqueEq = 3 };
// Conflicts must hold with this many FeasibilityTol to spare.
constexpr double kMarginFactor = 100.0;
// Magnitudes equal to the slack within this.
constexpr double kEqualTol = 1e-10;
// Literals per chunk: one bit each.
constexpr int kChunk = 32;
// Cliques worked on, by mode.
constexpr int kMaxCliqueMode1 = 32;
constexpr int kMaxCliqueMode2 = 3200;
// Mode 1 column-length limit: 4 trunc(m^0.4) when above this, else kColumnLimitFloor.
constexpr int kColumnLimitFloor = 32;
constexpr int kColumnLimitMin = 28;
constexpr double kColumnRowsMin = 1000000.0;
// Candidate literals looked at when choosing the row that lifts a clique.
constexpr int kLiftProbe = 10;
// Progress and limits are polled after this much work.
constexpr double kPollWork = 1e7;
// Mode 2 budget: base plus this per nonzero (at most a fifth of the presolve's).
constexpr double kMode2Base = 1e8;
constexpr double kMode2PerNonzero = 1e4;
constexpr double kBudgetShare = 0.2;
// Fixed-column test.
constexpr double kFixedRange = 1e-13;

bool is_01(const PresolveWork* w, int j) {
  if (!w->vtype) return false;
  return w->vtype[j] == 'B' || (w->vtype[j] == 'I' && w->lb[j] > -0.5 && w->ub[j] < 1.5);
}
bool free_01(const PresolveWork* w, int j) { return is_01(w, j) && w->lb[j] == 0.0 && w->ub[j] == 1.0; }

int literal_of(int n, int j, double signed_coef) { return signed_coef > 0 ? j : n + j; }

// The pass's arrays, one allocation each, freed on every exit.
struct Pass {
  SolverEnv* env = nullptr;
  PresolveWork* w = nullptr;
  int n = 0, m = 0, mode = 1;
  double ft = 0, inf = 0, margin = 0;
  int col_limit = 0, clique_limit = 0;
  EnvBuffer<int> status, cidx, counter, row_flag, listed, kept, chunk_rows, count2, rows2, fixcols;
  EnvBuffer<std::uint32_t> lit_bits, masks, held;
  EnvBuffer<int> lits, clits;
  EnvBuffer<unsigned char> request, col_seen, col_in_chunk;
  EnvBuffer<int> request_list;
  EnvBuffer<std::uint32_t> items_mask;
  EnvBuffer<double> items_value;
  EnvBuffer<MatrixNode*> sort_nodes;
  int nlisted = 0, nkept = 0, nrequests = 0, inserted = 0;

  bool alloc() {
    const std::size_t rows = static_cast<std::size_t>(m) + 1, cols = static_cast<std::size_t>(n) + 1,
                      lit = 2 * static_cast<std::size_t>(n) + 1;
    return status.alloc_zeroed(env, rows) && cidx.alloc_zeroed(env, rows) && counter.alloc_zeroed(env, rows) &&
           row_flag.alloc_zeroed(env, rows) && listed.alloc_zeroed(env, rows) && kept.alloc_zeroed(env, rows) &&
           chunk_rows.alloc_zeroed(env, rows) && count2.alloc_zeroed(env, rows) && rows2.alloc_zeroed(env, rows) &&
           held.alloc_zeroed(env, rows) && fixcols.alloc_zeroed(env, cols) && lit_bits.alloc_zeroed(env, lit) &&
           masks.alloc_zeroed(env, lit) &&
           lits.alloc_zeroed(env, lit) && request.alloc_zeroed(env, cols) && col_seen.alloc_zeroed(env, cols) &&
           col_in_chunk.alloc_zeroed(env, cols) && request_list.alloc_zeroed(env, cols);
  }

  // Fixes the fixed columns of row r (with records); then tests whether r is a clique
  // row: free 0-1 columns of at most col_max entries, every magnitude equal to the slack.
  int recognise(int r, int col_max, bool* clique) {
    *clique = false;
    if (w->row_len[r] < 2) return 0;
    int nf = 0;
    double work = 0;
    for (MatrixNode* e = w->row_head[r]; e; e = e->next_in_row) {
      if (e->col < 0) continue;
      work += 8;
      if (w->ub[e->col] - w->lb[e->col] <= kFixedRange) fixcols[nf++] = e->col;
    }
    prepwork_add_work(w, work);
    for (int k = 0; k < nf; ++k)
      if (int rc = prepred_fix_column(env, w, fixcols[k], 1, w->lb[fixcols[k]], inf); rc != 0) return rc;
    if (w->row_len[r] < 2) return 0;
    double min_act = 0;
    for (const MatrixNode* e = w->row_head[r]; e; e = e->next_in_row) {
      if (e->col < 0) continue;
      if (!free_01(w, e->col) || w->col_len[e->col] > col_max) return 0;
      min_act += std::min(e->value, 0.0);
    }
    const double slack = w->rhs[r] - min_act;
    if (slack < ft) return 0;
    const double tol = kEqualTol * std::max(1.0, slack);
    for (const MatrixNode* e = w->row_head[r]; e; e = e->next_in_row)
      if (e->col >= 0 && std::fabs(std::fabs(e->value) - slack) > tol) return 0;
    *clique = true;
    return 0;
  }

  void make_clique(int r) {
    status[r] = w->sense[r] == '=' ? kCliqueEq : kCliqueLe;
    cidx[r] = 0;
    (void)prepbitcliq_make_unit_row(w, r);
  }

  void set_aside(int r) {
    if (status[r] == kCliqueLe && w->row_len[r] >= 0) prepbitcliq_remove_covered_row(w, r);
    status[r] = kNotUsable;
    cidx[r] = -1;
  }

  // 0-1 entries first by decreasing magnitude, then the others; deleted nodes last.
  bool sort_row(int r) {
    std::size_t len = 0;
    for (MatrixNode* e = w->row_head[r]; e; e = e->next_in_row) ++len;
    if (sort_nodes.size() < len && !sort_nodes.alloc_zeroed(env, 2 * len)) return false;
    std::size_t nb = 0, k = 0;
    for (MatrixNode* e = w->row_head[r]; e; e = e->next_in_row)
      if (e->col >= 0 && free_01(w, e->col)) sort_nodes[k++] = e;
    nb = k;
    for (MatrixNode* e = w->row_head[r]; e; e = e->next_in_row)
      if (e->col >= 0 && !free_01(w, e->col)) sort_nodes[k++] = e;
    for (MatrixNode* e = w->row_head[r]; e; e = e->next_in_row)
      if (e->col < 0) sort_nodes[k++] = e;
    std::stable_sort(sort_nodes.data(), sort_nodes.data() + nb, [](const MatrixNode* a, const MatrixNode* b) {
      return std::fabs(a->value) > std::fabs(b->value);
    });
    for (std::size_t q = 0; q + 1 < k; ++q) sort_nodes[q]->next_in_row = sort_nodes[q + 1];
    if (k > 0) sort_nodes[k - 1]->next_in_row = nullptr;
    w->row_head[r] = k > 0 ? sort_nodes[0] : nullptr;
    prepwork_add_work(w, 4.0 * static_cast<double>(nb) * (nb > 1 ? std::log2(static_cast<double>(nb)) : 1.0));
    return true;
  }

  void list_row(int r) {
    if (row_flag[r]) return;
    row_flag[r] = 1;
    listed[nlisted++] = r;
  }
};

}  // namespace

double prepbitcliq_make_unit_row(PresolveWork* w, int r) {
  int neg = 0, len = 0;
  for (MatrixNode* e = w->row_head[r]; e; e = e->next_in_row) {
    if (e->col < 0) continue;
    ++len;
    if (e->value < 0) {
      e->value = -1.0;
      ++neg;
    } else {
      e->value = 1.0;
    }
  }
  w->rhs[r] = 1.0 - neg;
  w->row_min_act[r] = -1.0;
  w->row_max_act[r] = len - 1.0;
  w->row_min_inf[r] = 0;
  w->row_max_inf[r] = 0;
  prepwork_add_work(w, 2.0 * len);
  return w->row_max_act[r];
}

void prepbitcliq_mark_conflicts(PresolveWork* w, int r, const std::uint32_t* lit_bits,
                                std::uint32_t* conflict_masks, int* lits, int* lit_count, double s, double x,
                                std::uint32_t* items_mask, double* items_value) {
  // Literals u and v conflict through the row when |f_u| + |f_v| + x >= 0 (f = s a):
  // prefix items hold the chunk literals met so far and x + |f|, falling along the
  // entries, so one walk with a falling item index finds every conflict.
  const int n = w->num_cols;
  int ni = 0;
  std::uint32_t run = 0;
  double work = 0;
  for (const MatrixNode* e = w->row_head[r]; e; e = e->next_in_row) {
    if (e->col < 0) continue;
    if (!free_01(w, e->col)) break;
    work += 5;
    const double f = s * e->value;
    const std::uint32_t bit = lit_bits[literal_of(n, e->col, f)];
    if (!bit) continue;
    work += 2;
    run |= bit;
    items_mask[ni] = run;
    items_value[ni] = x + std::fabs(f);
    ++ni;
  }
  int i = ni - 1;
  for (const MatrixNode* e = w->row_head[r]; e && i >= 0; e = e->next_in_row) {
    if (e->col < 0) continue;
    if (!free_01(w, e->col)) break;
    work += 6;
    const double f = s * e->value;
    while (i >= 0 && std::fabs(f) + items_value[i] < 0) --i;
    if (i < 0) break;
    const int lit = literal_of(n, e->col, f);
    if (conflict_masks[lit] == 0) {
      if (!lits) continue;
      lits[(*lit_count)++] = lit;
    }
    conflict_masks[lit] |= items_mask[i];
  }
  prepwork_add_work(w, work);
}

void prepbitcliq_add_entry(SolverEnv* env, PresolveWork* w, int col, int row, int* failed, double value) {
  *failed = 0;
  if (preputil_add_nonzero(env, w, row, col, nullptr, value) != 0) *failed = 1;
}

namespace {

// Works on clique row c; its equality fixings are only requested, applied at the end.
int work_on_clique(Pass& p, int c) {
  PresolveWork* w = p.w;
  const int n = p.n;
  int nc = 0;
  for (const MatrixNode* e = w->row_head[c]; e; e = e->next_in_row)
    if (e->col >= 0) p.clits[nc++] = literal_of(n, e->col, e->value);
  int nl = 0;  // literals conflicting with every chunk so far
  double work = 0;
  for (int cs = 0; cs < nc;) {
    const bool first = cs == 0;
    const int size = std::min(first ? kChunk : kChunk - 1, nc - cs);
    std::uint32_t full = first ? 0u : 1u;
    for (int t = 0; t < size; ++t) {
      const int l = p.clits[cs + t];
      const std::uint32_t bit = first ? (1u << t) : (1u << (t + 1));
      p.lit_bits[l] = bit;
      full |= bit;
      p.col_in_chunk[l % n] = 1;
    }
    // Rows holding the chunk's columns; clique rows count the literals they share and
    // collect their bits.
    int nr = 0;
    for (int t = 0; t < size; ++t) {
      const int l = p.clits[cs + t], col = l % n;
      for (const MatrixNode* e = w->col_head[col]; e; e = e->next_in_col) {
        if (e->col < 0) continue;
        work += 6;
        const int r = e->row;
        if (r == c || p.status[r] == kNotUsable || w->row_len[r] < 0) continue;
        if (p.status[r] >= kCliqueLe && literal_of(n, col, e->value) == l) {
          ++p.counter[r];
          p.held[r] |= p.lit_bits[l];
        }
        if (!p.count2[r]) {
          p.count2[r] = 1;
          p.chunk_rows[nr++] = r;
        }
      }
    }
    bool contained = false;
    if (first && size == nc)
      for (int k = 0; k < nr && !contained; ++k) {
        const int r = p.chunk_rows[k];
        contained = p.status[r] >= kCliqueLe && p.counter[r] == nc;
      }
    if (!contained) {
      for (int k = 0; k < nr; ++k) {
        const int r = p.chunk_rows[k];
        if (p.status[r] == kUnclassified) {
          if (w->row_min_inf[r] == 0)
            prepbitcliq_mark_conflicts(w, r, p.lit_bits.data(), p.masks.data(), first ? p.lits.data() : nullptr, &nl,
                                       1.0, w->row_min_act[r] - p.margin, p.items_mask.data(),
                                       p.items_value.data());
          if (w->sense[r] == '=' && w->row_max_inf[r] == 0)
            prepbitcliq_mark_conflicts(w, r, p.lit_bits.data(), p.masks.data(), first ? p.lits.data() : nullptr, &nl,
                                       -1.0, -w->row_max_act[r] - p.margin, p.items_mask.data(),
                                       p.items_value.data());
        } else {
          // Every literal of a clique row conflicts with the chunk literals it holds.
          const std::uint32_t held = p.held[r];
          if (!held) continue;
          for (const MatrixNode* e = w->row_head[r]; e; e = e->next_in_row) {
            if (e->col < 0) continue;
            work += 2;
            const int lit = literal_of(n, e->col, e->value);
            if (p.masks[lit] == 0) {
              if (!first) continue;
              p.lits[nl++] = lit;
            }
            p.masks[lit] |= held;
          }
        }
      }
    }
    for (int k = 0; k < nr; ++k) {
      p.counter[p.chunk_rows[k]] = 0;
      p.count2[p.chunk_rows[k]] = 0;
      p.held[p.chunk_rows[k]] = 0;
    }
    // Keep the literals off the chunk's columns that conflict with all of it.
    int kept = 0;
    for (int k = 0; k < nl; ++k) {
      const int u = p.lits[k];
      if (!contained && !p.col_in_chunk[u % n] && p.masks[u] == full) {
        p.lits[kept++] = u;
        p.masks[u] = 1;
      } else {
        p.masks[u] = 0;
      }
    }
    nl = kept;
    for (int t = 0; t < size; ++t) {
      p.lit_bits[p.clits[cs + t]] = 0;
      p.col_in_chunk[p.clits[cs + t] % n] = 0;
    }
    if (contained) {
      p.set_aside(c);
      prepwork_add_work(w, work);
      return 0;
    }
    cs += size;
    if (nl == 0) break;
  }
  // The kept literals L conflict with every literal of C.
  if (w->sense[c] == '=') {
    for (int k = 0; k < nl; ++k) {
      const int u = p.lits[k], col = u % n;
      if (!p.request[col]) p.request_list[p.nrequests++] = col;
      p.request[col] |= u < n ? 1 : 2;  // the literal is false: x = 0, or x = 1 for a complement
      p.masks[u] = 0;
    }
  } else if (nl > 0) {
    // The clique row holding most of the first literals lifts C with its share of L.
    int n2 = 0;
    for (int k = 0; k < std::min(nl, kLiftProbe); ++k) {
      const int u = p.lits[k], col = u % n;
      for (const MatrixNode* e = w->col_head[col]; e; e = e->next_in_col) {
        if (e->col < 0) continue;
        work += 2;
        const int r = e->row;
        if (r == c || p.cidx[r] != 0 || w->row_len[r] < 0 || literal_of(n, col, e->value) != u) continue;
        if (!p.count2[r]) p.rows2[n2++] = r;
        ++p.count2[r];
      }
    }
    int best = -1;
    for (int k = 0; k < n2; ++k) {
      const int r = p.rows2[k];
      if (best < 0 || p.count2[r] > p.count2[best]) best = r;
    }
    for (int k = 0; k < n2; ++k) p.count2[p.rows2[k]] = 0;
    auto add = [&](int u) {
      const int col = u % n;
      int failed = 0;
      prepbitcliq_add_entry(p.env, w, col, c, &failed, u < n ? 1.0 : -1.0);
      if (failed) return false;
      if (u >= n) w->rhs[c] -= 1.0;
      w->row_max_act[c] += 1.0;
      prepmark_mark_row(w->marks, c);
      prepmark_mark_column(w->marks, col);
      ++p.inserted;
      p.masks[u] = 0;  // added once
      return true;
    };
    if (best < 0) {
      (void)add(p.lits[0]);
    } else {
      // T's literals in L, in T's row order (insertions go to C's list, never T's).
      for (const MatrixNode* e = w->row_head[best]; e; e = e->next_in_row) {
        if (e->col < 0) continue;
        const int u = literal_of(n, e->col, e->value);
        if (p.masks[u] && !add(u)) break;
      }
    }
    for (int k = 0; k < nl; ++k) p.masks[p.lits[k]] = 0;
    // Rows made of C's literals only are covered by C.
    int n3 = 0;
    for (const MatrixNode* e = w->row_head[c]; e; e = e->next_in_row) {
      if (e->col < 0) continue;
      const int l = literal_of(n, e->col, e->value);
      for (const MatrixNode* f = w->col_head[e->col]; f; f = f->next_in_col) {
        if (f->col < 0) continue;
        work += 2;
        const int r = f->row;
        if (r == c || w->row_len[r] < 0 || literal_of(n, e->col, f->value) != l) continue;
        if (!p.count2[r]) p.rows2[n3++] = r;
        ++p.count2[r];
      }
    }
    for (int k = 0; k < n3; ++k) {
      const int r = p.rows2[k];
      if (p.count2[r] == w->row_len[r]) p.set_aside(r);
      p.count2[r] = 0;
    }
  } else {
    for (int k = 0; k < nl; ++k) p.masks[p.lits[k]] = 0;
  }
  prepwork_add_work(w, work);
  return 0;
}

}  // namespace

int prepbitcliq_clique_rows(PresolveWork* w, SolverEnv* env, WorkMeter* meter, int level) {
  if (2.0 * w->num_cols > 2e9 || w->num_cols == 0 || !w->vtype) return 0;
  Pass p;
  p.env = env;
  p.w = w;
  p.n = w->num_cols;
  p.m = w->num_rows;
  p.mode = level == 1 ? 1 : 2;
  p.ft = param_dbl<param_row("FeasibilityTol")>(env);
  p.inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  p.margin = kMarginFactor * p.ft;
  if (p.mode == 1) {
    const double mm = std::min(static_cast<double>(p.m), std::max(static_cast<double>(p.n), kColumnRowsMin));
    const int k = 4 * static_cast<int>(std::trunc(std::pow(mm, 0.4)));
    p.col_limit = k > kColumnLimitMin ? k : kColumnLimitFloor;
    p.clique_limit = kMaxCliqueMode1;
  } else {
    p.col_limit = p.m;
    p.clique_limit = kMaxCliqueMode2;
  }
  double limit = kBudgetShare * w->work_budget;
  if (p.mode == 2) limit = std::min(kMode2Base + kMode2PerNonzero * static_cast<double>(w->nnz), limit);
  const double* base = w->work_counter ? &w->work_counter->work : nullptr;
  const double start = base ? *base : 0.0;
  if (!p.alloc()) return kOutOfMemory;

  int nrows = 0;
  const int* rows = nullptr;
  prepmark_rows_to_revisit(w->marks, w, &nrows, &rows);
  EnvBuffer<int> revisit;
  if (!revisit.alloc_zeroed(env, static_cast<std::size_t>(nrows) + 1)) return kOutOfMemory;
  std::copy(rows, rows + nrows, revisit.data());
  for (int i = 0; i < p.m; ++i) p.cidx[i] = -1;

  // Recognition and normalisation.
  for (int k = 0; k < nrows; ++k) {
    const int r = revisit[k];
    if (w->row_len[r] < 2 || p.status[r] != kUnclassified) continue;
    prepwork_add_work(w, 5);
    if (w->row_min_act[r] > -p.ft && w->row_min_inf[r] == 0) continue;
    bool clique = false;
    if (int rc = p.recognise(r, p.col_limit, &clique); rc != 0) return rc;
    if (!clique) continue;
    p.make_clique(r);
    if (w->row_len[r] <= p.clique_limit) p.kept[p.nkept++] = r;
  }
  if (p.nkept == 0) return 0;

  // Neighbourhood: the rows of the kept cliques' columns.
  for (int k = 0; k < p.nkept; ++k) {
    const int c = p.kept[k];
    for (const MatrixNode* e = w->row_head[c]; e; e = e->next_in_row) {
      if (e->col < 0 || p.col_seen[e->col]) continue;
      p.col_seen[e->col] = 1;
      for (const MatrixNode* f = w->col_head[e->col]; f; f = f->next_in_col) {
        if (f->col < 0) continue;
        prepwork_add_work(w, 6);
        const int r = f->row;
        if (p.row_flag[r]) continue;
        p.list_row(r);
        if (p.status[r] != kUnclassified || w->row_len[r] < 2) continue;
        bool clique = false;
        if (int rc = p.recognise(r, p.m + 1, &clique); rc != 0) return rc;
        if (clique) p.make_clique(r);
      }
    }
  }
  for (int k = 0; k < p.nkept; ++k) p.list_row(p.kept[k]);

  // Preparation of the listed general rows.
  lpprep_recompute_row_activities(w, env, p.nlisted, p.listed.data());
  std::size_t longest = 1;
  for (int k = 0; k < p.nlisted; ++k) {
    const int r = p.listed[k];
    prepwork_add_work(w, 11);
    if (p.status[r] != kUnclassified) continue;
    if (w->row_len[r] < 2 || (w->row_min_inf[r] > 0 && (w->row_max_inf[r] > 0 || w->sense[r] == '<'))) {
      p.status[r] = kNotUsable;
      continue;
    }
    if (!p.sort_row(r)) return kOutOfMemory;
    const MatrixNode* e0 = w->row_head[r];
    while (e0 && e0->col < 0) e0 = e0->next_in_row;
    const MatrixNode* e1 = e0 ? e0->next_in_row : nullptr;
    while (e1 && e1->col < 0) e1 = e1->next_in_row;
    if (!e0 || !e1 || !free_01(w, e0->col) || !free_01(w, e1->col)) {
      p.status[r] = kNotUsable;
      continue;
    }
    const double two = std::fabs(e0->value) + std::fabs(e1->value);
    const bool le = w->row_min_inf[r] == 0 && two + w->row_min_act[r] >= p.margin;
    const bool ge = w->sense[r] == '=' && w->row_max_inf[r] == 0 && two - w->row_max_act[r] >= p.margin;
    if (!le && !ge) {
      p.status[r] = kNotUsable;
      continue;
    }
    longest = std::max(longest, static_cast<std::size_t>(w->row_len[r]) + 1);
  }
  for (int k = 0; k < p.nlisted; ++k) p.row_flag[p.listed[k]] = 0;
  std::size_t longest_clique = 1;
  for (int k = 0; k < p.nkept; ++k)
    longest_clique = std::max(longest_clique, static_cast<std::size_t>(w->row_len[p.kept[k]]) + 1);
  if (!p.items_mask.alloc_zeroed(env, longest) || !p.items_value.alloc_zeroed(env, longest) ||
      !p.clits.alloc_zeroed(env, longest_clique))
    return kOutOfMemory;

  // The cliques.
  double last_poll = start;
  for (int k = 0; k < p.nkept; ++k) {
    const int c = p.kept[k];
    if (p.status[c] < kCliqueLe || w->row_len[c] < 0) continue;
    if (meter && meter_limit_reached(meter, base)) break;
    if (base) {
      if (*base - last_poll > kPollWork) {
        last_poll = *base;
        if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
        if (int rc = preputil_check_limits(env, w); rc != 0) return rc;
        if (w->pass_limit < 0) return 0;
      }
      if (limit > 0 && *base - start > limit) break;
    }
    if (int rc = work_on_clique(p, c); rc != 0) return rc;
  }

  // Fixings requested by the equality cliques.
  int nfix_rows = 0;
  for (int k = 0; k < p.nrequests; ++k) {
    const int col = p.request_list[k];
    if (p.request[col] == 3) {
      w->bad_col = col;
      return kInfeasible;
    }
    for (const MatrixNode* e = w->col_head[col]; e; e = e->next_in_col)
      if (e->col >= 0 && !p.row_flag[e->row]) {
        p.row_flag[e->row] = 1;
        p.listed[nfix_rows++] = e->row;
      }
    if (p.request[col] & 1)
      w->ub[col] = 0.0;
    else
      w->lb[col] = 1.0;
    if (int rc = prepred_fix_nearly_fixed_column(env, w, col, p.ft); rc != 0) return rc;
  }
  for (int k = 0; k < nfix_rows; ++k) p.row_flag[p.listed[k]] = 0;
  lpprep_recompute_row_activities(w, env, nfix_rows, p.listed.data());
  w->modified_coefs += p.inserted;
  return 0;
}

void prepbitcliq_remove_covered_row(PresolveWork* w, int r) {
  double work = 0;
  for (MatrixNode* e = w->row_head[r]; e; e = e->next_in_row) {
    if (e->col < 0) continue;
    work += 3;
    prepmark_mark_column(w->marks, e->col);
    preputil_delete_entry(w, e);
  }
  w->row_len[r] = -2;
  ++w->removed_rows;
  prepwork_add_work(w, work);
}
