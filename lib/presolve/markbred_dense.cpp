// Dense 0/1 equality systems: 3 to 7 equality rows of nonnegative integer data over a
// few dozen binaries (each in several rows), with either no slack columns or one slack
// of cost 1 per row. The system is decided exactly by a depth-first search over the
// binaries, last first, pruned with reachability tables: for a group of one to three
// rows, one byte per vector v of right-hand-side values holds the smallest binary j
// such that v is the coefficient sum of a subset of binaries 0..j (-1 for the zero
// vector, kUnreachable when no subset gives v). A solution fixes every binary; with
// slack rows a failed search proves the objective at least one more and is repeated
// with one slack at 1.
#include "presolve/markbred.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "presolve/prepops.h"
#include "presolve/prepred.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kInfeasible = 3;
constexpr std::int8_t kUnreachable = 127;
constexpr std::int8_t kZeroVector = -1;
// Shape of the systems taken.
constexpr int kMinRows = 3, kMaxRows = 7;
constexpr int kMinCols = 30, kMaxCols = 70;
constexpr int kMinRowLen = 25;
constexpr double kMinRhs = 5, kMaxRhs = 5000, kMaxCoef = 5000;
constexpr double kIntegralTol = 1e-10;
// Up to this many binaries the search always runs; beyond, only after 1.4^(n_b - 10)
// nodes of the MIP search.
constexpr int kFreeBinaries = 40;
constexpr double kNodeGrowth = 1.4;
// Rows are grouped in triples beyond this many binaries, when the tables stay below
// kTripleCells cells.
constexpr int kTripleBinaries = 52;
constexpr double kTripleCells = 8e9;
// Nodes between two progress checks.
constexpr double kCheckNodes = 1e6;

// Search outcomes.
enum SearchResult { kFound = 0, kStop = 1, kExhausted = 3 };

using I64Vector = EnvVector<std::int64_t>;

struct Group {
  EnvVector<int> rows;
  I64Vector stride;  // per row of the group
  std::int8_t* table = nullptr;
  std::int64_t cells = 0;
  explicit Group(SolverEnv* env) : rows(EnvAllocator<int>(env)), stride(EnvAllocator<std::int64_t>(env)) {}
};

struct System {
  SolverEnv* env;
  int r = 0, nb = 0;
  EnvVector<int> rows;     // live rows in index order
  EnvVector<int> bin_col;  // column of each binary
  I64Vector a;             // a[row * nb + binary]
  I64Vector b;             // integer right-hand sides
  EnvVector<int> slack_col;  // per row, -1 none
  I64Vector slack_coef;
  explicit System(SolverEnv* e)
      : env(e),
        rows(EnvAllocator<int>(e)),
        bin_col(EnvAllocator<int>(e)),
        a(EnvAllocator<std::int64_t>(e)),
        b(EnvAllocator<std::int64_t>(e)),
        slack_col(EnvAllocator<int>(e)),
        slack_coef(EnvAllocator<std::int64_t>(e)) {}
  std::int64_t coef(std::size_t row, std::size_t bin) const { return a[row * static_cast<std::size_t>(nb) + bin]; }
};

int integral(double v, std::int64_t* out) {
  const double r = std::round(v);
  if (std::fabs(v - r) > kIntegralTol) return 0;
  *out = static_cast<std::int64_t>(r);
  return 1;
}

// The system of w, or false with nothing changed.
bool recognise(const PresolveWork* w, System* s) {
  SolverEnv* env = s->env;
  if (w->num_sos - w->removed_sos > 0 || w->q_diag || w->num_semicont > 0 || w->num_genconstrs > 0) return false;
  for (int i = 0; i < w->num_rows; ++i)
    if (w->row_len[i] > 0) s->rows.push_back(i);
  s->r = static_cast<int>(s->rows.size());
  if (s->r < kMinRows || s->r > kMaxRows) return false;
  int cols = 0;
  for (int j = 0; j < w->num_cols; ++j) {
    cols += w->col_len[j] > 0;
    // The bound the search proves counts only the slacks' costs: a live column outside
    // every row with a cost of its own would make it too high.
    if (w->col_len[j] == 0 && std::fabs(w->obj[j]) > kIntegralTol) return false;
  }
  if (cols < kMinCols || cols > kMaxCols) return false;
  EnvVector<int> bin_of(static_cast<std::size_t>(w->num_cols), -1, EnvAllocator<int>(env));
  for (int j = 0; j < w->num_cols; ++j)
    if (w->col_len[j] >= 2) bin_of[static_cast<std::size_t>(j)] = static_cast<int>(s->bin_col.size()), s->bin_col.push_back(j);
  s->nb = static_cast<int>(s->bin_col.size());
  s->a.assign(static_cast<std::size_t>(s->r) * static_cast<std::size_t>(s->nb), 0);
  s->b.assign(static_cast<std::size_t>(s->r), 0);
  s->slack_col.assign(static_cast<std::size_t>(s->r), -1);
  s->slack_coef.assign(static_cast<std::size_t>(s->r), 0);
  int with_slack = 0;
  for (int k = 0; k < s->r; ++k) {
    const int i = s->rows[static_cast<std::size_t>(k)];
    if (w->row_len[i] < kMinRowLen || w->sense[i] != '=' || w->rhs[i] < kMinRhs || w->rhs[i] > kMaxRhs ||
        !integral(w->rhs[i], &s->b[static_cast<std::size_t>(k)]))
      return false;
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      const int j = n->col;
      if (j < 0 || w->col_len[j] <= 0) continue;
      std::int64_t c = 0;
      if ((w->vtype && w->vtype[j] == 'C') || !w->vtype || w->ub[j] < w->lb[j] + kIntegralTol || n->value < 0 ||
          n->value > kMaxCoef || !integral(n->value, &c))
        return false;
      if (w->col_len[j] == 1) {
        // The row's slack: cost 1, from 0 up.
        if (s->slack_col[static_cast<std::size_t>(k)] >= 0 || w->lb[j] != 0.0 || c == 0 ||
            std::fabs(w->obj[j] - 1.0) > kIntegralTol)
          return false;
        s->slack_col[static_cast<std::size_t>(k)] = j;
        s->slack_coef[static_cast<std::size_t>(k)] = c;
        ++with_slack;
      } else {
        if (w->lb[j] != 0.0 || w->ub[j] != 1.0 || std::fabs(w->obj[j]) > kIntegralTol) return false;
        s->a[static_cast<std::size_t>(k) * static_cast<std::size_t>(s->nb) +
             static_cast<std::size_t>(bin_of[static_cast<std::size_t>(j)])] = c;
      }
    }
  }
  if (with_slack != 0 && with_slack != s->r) return false;
  return true;
}

// Builds the table of group g over the system's binaries.
void build_table(const System& s, Group* g, WorkTimer* work) {
  const std::size_t k = g->rows.size();
  std::int8_t* t = g->table;
  std::fill(t, t + g->cells, kUnreachable);
  t[0] = kZeroVector;
  double units = static_cast<double>(g->cells);
  auto vec_of = [&](int j, I64Vector* v) {
    for (std::size_t q = 0; q < k; ++q) (*v)[q] = s.coef(static_cast<std::size_t>(g->rows[q]), static_cast<std::size_t>(j));
  };
  I64Vector aj(k, 0, EnvAllocator<std::int64_t>(s.env)), cell(k, 0, EnvAllocator<std::int64_t>(s.env));
  vec_of(0, &aj);
  bool fits = true;
  std::int64_t off = 0;
  for (std::size_t q = 0; q < k; ++q) {
    fits = fits && aj[q] <= s.b[static_cast<std::size_t>(g->rows[q])];
    off += aj[q] * g->stride[q];
  }
  if (fits && off > 0) t[off] = 0;
  const double per_cell = k == 1 ? 2 : k == 2 ? 4 : 5;
  for (int j = 1; j < s.nb; ++j) {
    vec_of(j, &aj);
    off = 0;
    fits = true;
    for (std::size_t q = 0; q < k; ++q) {
      fits = fits && aj[q] <= s.b[static_cast<std::size_t>(g->rows[q])];
      off += aj[q] * g->stride[q];
    }
    if (!fits || off == 0) continue;
    // Cells from the top corner down, each with every component at least binary j's.
    for (std::size_t q = 0; q < k; ++q) cell[q] = s.b[static_cast<std::size_t>(g->rows[q])];
    for (;;) {
      std::int64_t idx = 0;
      for (std::size_t q = 0; q < k; ++q) idx += cell[q] * g->stride[q];
      units += per_cell;
      if (t[idx] == kUnreachable && t[idx - off] != kUnreachable) t[idx] = static_cast<std::int8_t>(j);
      // Next cell down in row-major order, the last row fastest.
      std::size_t q = k;
      while (q > 0) {
        --q;
        if (cell[q] > aj[q]) {
          --cell[q];
          break;
        }
        cell[q] = s.b[static_cast<std::size_t>(g->rows[q])];
        if (q == 0) goto done;
      }
    }
  done:;
  }
  units += s.nb - 1;
  if (work) work->work += units;
}

struct Search {
  const System& s;
  EnvVector<Group>& groups;
  void* state;
  WorkTimer* work;
  double per_node;  // 12 for pairs, 21 for triples

  // Entry of group g at remaining vector e minus binary j's (or e itself when j < 0);
  // kUnreachable when a component goes negative.
  int entry(const Group& g, const I64Vector& e, int j) const {
    std::int64_t idx = 0;
    for (std::size_t q = 0; q < g.rows.size(); ++q) {
      const auto r = static_cast<std::size_t>(g.rows[q]);
      const std::int64_t v = e[r] - (j >= 0 ? s.coef(r, static_cast<std::size_t>(j)) : 0);
      if (v < 0) return kUnreachable;
      idx += v * g.stride[q];
    }
    return g.table[idx];
  }
  bool zero_fits(const I64Vector& e, int c) const {
    for (const Group& g : groups)
      if (entry(g, e, -1) >= c) return false;
    return true;
  }
  bool one_fits(const I64Vector& e, int c) const {
    for (const Group& g : groups)
      if (entry(g, e, c) >= c) return false;
    return true;
  }

  int run(I64Vector e, EnvVector<char>* x) {
    const int nb = s.nb;
    x->assign(static_cast<std::size_t>(nb), 0);
    for (std::int64_t v : e)
      if (v < 0) return kExhausted;
    double nodes = 0, since = 0, units = 0;
    auto flip = [&](int c, int sign) {
      for (int r = 0; r < s.r; ++r) e[static_cast<std::size_t>(r)] -= sign * s.coef(static_cast<std::size_t>(r), static_cast<std::size_t>(c));
    };
    int c = nb - 1;
    int result = kFound;
    while (c >= 0) {
      nodes += 1;
      if (++since >= kCheckNodes && state) {
        if (prep_ops.enumeration_progress(state, nb - c + 1, work, since / nb / 10)) {
          result = kStop;
          break;
        }
        since = 0;
      }
      units += per_node * static_cast<double>(groups.size());
      if (zero_fits(e, c)) {
        (*x)[static_cast<std::size_t>(c)] = 0;
        --c;
        continue;
      }
      if (one_fits(e, c)) {
        (*x)[static_cast<std::size_t>(c)] = 1;
        flip(c, 1);
        --c;
        continue;
      }
      // Backtrack: undo ones, and turn the first zero that admits a one.
      units += (per_node == 12 ? 4.0 * nb + 3.0 * s.r : 5.0 * nb + 4.0 * s.r);
      int k = c + 1;
      for (; k < nb; ++k) {
        if ((*x)[static_cast<std::size_t>(k)] == 1) {
          (*x)[static_cast<std::size_t>(k)] = 0;
          flip(k, -1);
          continue;
        }
        if (one_fits(e, k)) {
          (*x)[static_cast<std::size_t>(k)] = 1;
          flip(k, 1);
          break;
        }
      }
      if (k >= nb) {
        result = kExhausted;
        break;
      }
      c = k - 1;
    }
    if (work) work->work += units;
    if (result != kStop && state && prep_ops.enumeration_progress(state, nb / 2, work, since / nb / 10))
      result = kStop;
    return result;
  }
};

int fix_binaries(SolverEnv* env, PresolveWork* w, const System& s, const EnvVector<char>& x) {
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  for (int j = 0; j < s.nb; ++j)
    if (int rc = prepred_fix_column(env, w, s.bin_col[static_cast<std::size_t>(j)], 1, x[static_cast<std::size_t>(j)],
                                    inf);
        rc != 0)
      return rc;
  return 0;
}

struct TableOwner {
  SolverEnv* env;
  EnvVector<Group>* groups;
  ~TableOwner() {
    for (Group& g : *groups) malloc_free(env, g.table);
  }
};

int decide(SolverEnv* env, void* state, PresolveWork* w, WorkTimer* work) {
  System s(env);
  if (!recognise(w, &s)) return 0;
  const double explored = state ? prep_ops.explored_nodes(state) : 0.0;
  if (s.nb > kFreeBinaries && explored < std::pow(kNodeGrowth, s.nb - 10)) return 0;
  // Grouping: triples for many binaries when the tables stay small enough.
  auto cells = [&](int first, int count) {
    double p = 1;
    for (int q = first; q < first + count && q < s.r; ++q) p *= static_cast<double>(s.b[static_cast<std::size_t>(q)] + 1);
    return p;
  };
  const bool triples = s.nb > kTripleBinaries && cells(0, 3) < kTripleCells && (s.r <= 5 || cells(3, 3) < kTripleCells);
  const int size = triples ? 3 : 2;
  EnvVector<Group> groups{EnvAllocator<Group>(env)};
  for (int q = 0; q < s.r; q += size) {
    Group g(env);
    for (int t = q; t < std::min(s.r, q + size); ++t) g.rows.push_back(t);
    g.stride.assign(g.rows.size(), 1);
    for (std::size_t t = g.rows.size(); t-- > 1;)
      g.stride[t - 1] = g.stride[t] * (s.b[static_cast<std::size_t>(g.rows[t])] + 1);
    g.cells = g.stride[0] * (s.b[static_cast<std::size_t>(g.rows[0])] + 1);
    groups.push_back(std::move(g));
  }
  TableOwner owner{env, &groups};
  for (Group& g : groups) {
    g.table = static_cast<std::int8_t*>(malloc_alloc(env, static_cast<std::size_t>(g.cells)));
    if (!g.table) return kOutOfMemory;
    build_table(s, &g, work);
    if (state && prep_ops.enumeration_progress(state, s.nb / 2, work, std::floor(std::floor(g.cells / s.nb) / 400.0)))
      return 0;
  }
  Search search{s, groups, state, work, triples ? 21.0 : 12.0};
  EnvVector<char> x{EnvAllocator<char>(env)};
  const I64Vector e0 = s.b;
  int rc = search.run(e0, &x);
  if (rc == kStop) return 0;
  if (rc == kFound) return fix_binaries(env, w, s, x);
  if (s.slack_col[0] < 0) {
    w->bad_row = s.rows[0];
    return kInfeasible;
  }
  // No solution with every slack at 0: the objective (the sum of the slacks) is at least 1.
  if (state) prep_ops.raise_best_bound(state, w->obj_const + 1);
  const int start = triples ? (s.r > 5 ? 5 : 0) : s.r == 5 ? 4 : s.r == 6 ? 3 : 0;
  for (int t = 0; t < s.r; ++t) {
    const int row = (start + t) % s.r;
    if (w->ub[s.slack_col[static_cast<std::size_t>(row)]] < 1) continue;
    I64Vector e = s.b;
    e[static_cast<std::size_t>(row)] -= s.slack_coef[static_cast<std::size_t>(row)];
    rc = search.run(e, &x);
    if (rc == kStop) return 0;
    if (rc == kFound) return fix_binaries(env, w, s, x);
  }
  if (state) {
    prep_ops.raise_best_bound(state, w->obj_const + 2);
    prep_ops.set_solution_reduction(state, 0);
  }
  return 0;
}

}  // namespace

int markbred_dense_equality_system(SolverEnv* env, void* state, PresolveWork* w, WorkMeter* meter) {
  (void)meter;
  try {
    return decide(env, state, w, w->work_counter);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}
