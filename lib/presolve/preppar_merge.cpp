// Merging a group of rows that are parallel apart from their hidden singleton columns.
//
// Every row r of the group says: s_r v + sum a y (+ slack) = rhs_r, with v the common
// normalised form of the other columns. With w = -v each row's singletons must make up
// w + rhs_r / s_r; the cheapest way is to fill them in the order of their unit costs, a
// convex piecewise-linear cost of w. The group becomes one row for v plus one column
// per linear piece of the summed cost, the cost at a reference point w* going into the
// objective constant. Each merged row leaves a record from which postsolve refills its
// singleton columns in cost order.
//
// Phases: pieces of each row (with the fixings that infinite ends force), abandon tests,
// the range of w, the summed breakpoints, the reference point, its cost, the new row and
// columns, and the removal of the merged rows with their records.
#include <algorithm>
#include <cmath>
#include <new>

#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/preppar.h"
#include "presolve/prepred.h"
#include "presolve/preputil.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/sort.h"

namespace {

constexpr int kOutOfMemory = 10001;
// Ranges, breakpoint distances and slopes within this are zero.
constexpr double kTiny = 1e-13;
// Ends at or beyond this are infinite.
constexpr double kEndless = 1e100;
// Low ends beyond this in magnitude count as infinite.
constexpr double kHugeEnd = 1e30;
// Scales of a merged group stay within these.
constexpr double kSmallestScale = 1e-4;
constexpr double kScaleSpread = 1e4;

using Wide = SortQuad;

struct Piece {
  int col;  // -1: the slack of a '<' row
  double a;  // the column's coefficient in its row
  double g;  // coefficient over the row's scale
  double k;  // unit cost per unit of contribution
  double lo, hi;  // contribution ends (may be infinite)
};

struct Break {
  double pos, inc;
};

struct MergeRow {
  int row;
  double scale;
  double base;  // rhs / scale after the fixings
  EnvVector<Piece> pieces;  // kept, in cost order
};

bool hidden(const MatrixNode* n) { return n->col <= -2; }
int hidden_col(const MatrixNode* n) { return -n->col - 2; }
bool infinite(double v) { return std::fabs(v) >= kHugeEnd; }

}  // namespace

void preppar_unhide_entry(int* row_len, MatrixNode* const* col_head, int y) {
  for (MatrixNode* n = col_head[y]; n; n = n->next_in_col)
    if (hidden(n) && hidden_col(n) == y) {
      n->col = y;
      ++row_len[n->row];
      return;
    }
}

namespace {

int merge_rows(SolverEnv* env, PresolveWork* w, const int* rows, const double* scales, int count) {
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  auto lower = [&](int j) { return w->lb[j] <= -inf ? -kEndless : w->lb[j]; };
  auto upper = [&](int j) { return w->ub[j] >= inf ? kEndless : w->ub[j]; };
  auto fix = [&](int y, double v) {
    preppar_unhide_entry(w->row_len, w->col_head, y);
    return prepred_fix_column(env, w, y, 1, v, inf);
  };

  EnvVector<MergeRow> group{EnvAllocator<MergeRow>(env)};
  double m = kEndless, M = 0, R = 0, L = -kEndless, U = kEndless;
  for (int t = 0; t < count; ++t) {
    const int r = rows[t];
    if (w->row_len[r] <= 0) continue;
    const double s = scales[t];
    bool out = false;
    // Nearly fixed singletons leave first; integral ones keep the row out.
    for (MatrixNode* n = w->row_head[r]; n && !out; n = n->next_in_row) {
      if (!hidden(n)) continue;
      const int y = hidden_col(n);
      if (w->ub[y] - w->lb[y] <= kTiny) {
        if (int rc = fix(y, w->lb[y]); rc != 0) return rc;
      } else if (w->vtype && w->vtype[y] != 'C') {
        out = true;
      }
    }
    if (out) continue;
    MergeRow mr{r, s, 0, EnvVector<Piece>(EnvAllocator<Piece>(env))};
    for (const MatrixNode* n = w->row_head[r]; n; n = n->next_in_row) {
      if (!hidden(n)) continue;
      const int y = hidden_col(n);
      const double g = n->value / s;
      Piece p{y, n->value, g, w->obj[y] / g, 0, 0};
      p.lo = g > 0 ? g * lower(y) : g * upper(y);
      p.hi = g > 0 ? g * upper(y) : g * lower(y);
      mr.pieces.push_back(p);
    }
    const char sense = w->sense[r];
    if (sense == '<' || sense == 'P') {
      const double g = 1 / s;
      mr.pieces.push_back({-1, 1.0, g, 0.0, g > 0 ? 0.0 : -kEndless, g > 0 ? kEndless : 0.0});
    }
    std::stable_sort(mr.pieces.begin(), mr.pieces.end(), [](const Piece& a, const Piece& b) { return a.k < b.k; });
    // Cheaper pieces than the last one with an infinite low end sit at their high ends;
    // pieces after the first infinite high end (from there on) at their low ends.
    const int np = static_cast<int>(mr.pieces.size());
    int last_low = -1;
    for (int i = 0; i < np; ++i)
      if (infinite(mr.pieces[i].lo)) last_low = i;
    int first_high = np;
    for (int i = std::max(last_low, 0); i < np; ++i)
      if (infinite(mr.pieces[i].hi)) {
        first_high = i;
        break;
      }
    for (int i = 0; i < np && !out; ++i) {
      const Piece& p = mr.pieces[i];
      if (i < last_low) out = infinite(p.hi);
      else if (i > first_high) out = infinite(p.lo);
    }
    if (out) continue;
    EnvVector<Piece> kept{EnvAllocator<Piece>(env)};
    for (int i = 0; i < np; ++i) {
      const Piece& p = mr.pieces[i];
      if (i >= std::max(last_low, 0) && i <= first_high) {
        kept.push_back(p);
        continue;
      }
      if (p.col < 0) continue;  // a slack at its low end is nothing
      const double v = (i < last_low) == (p.g > 0) ? w->ub[p.col] : w->lb[p.col];
      if (int rc = fix(p.col, v); rc != 0) return rc;
    }
    mr.pieces = std::move(kept);
    mr.base = w->rhs[r] / s;
    m = std::min(m, std::fabs(s));
    M = std::max(M, std::fabs(s));
    R = std::max(R, std::fabs(mr.base));
    Wide low = -static_cast<Wide>(mr.base), high = low;
    bool low_inf = false, high_inf = false;
    for (const Piece& p : mr.pieces) {
      if (infinite(p.lo)) low_inf = true;
      else low += p.lo;
      if (infinite(p.hi)) high_inf = true;
      else high += p.hi;
    }
    if (!low_inf) L = std::max(L, static_cast<double>(low));
    if (!high_inf) U = std::min(U, static_cast<double>(high));
    group.push_back(std::move(mr));
  }
  if (M < kSmallestScale || M / m > kScaleSpread || group.size() < 2) return 0;

  // The range of w from the other entries of the first row.
  {
    const MergeRow& f = group[0];
    int nmin = 0, nmax = 0;
    double amin = 0, amax = 0;
    lpprep_row_activity(w, f.row, inf, &nmin, &amin, &nmax, &amax, nullptr);
    double vmin = nmin > 0 ? -kEndless : amin / f.scale, vmax = nmax > 0 ? kEndless : amax / f.scale;
    if (f.scale < 0) {
      vmin = nmax > 0 ? -kEndless : amax / f.scale;
      vmax = nmin > 0 ? kEndless : amin / f.scale;
    }
    L = std::max(L, -vmax);
    U = std::min(U, -vmin);
  }
  if (U - L < -ft * std::max(M, 1.0)) {
    w->bad_row = group[0].row;
    w->bad_row2 = group[1].row;
    return 3;
  }
  if (U - L < -ft * std::min(m, 1.0)) return 0;
  if (U < L) {
    const double c = std::ceil(U);
    L = U = c <= L ? c : (L + U) / 2;
  }

  // Breakpoints of every row: each kept piece starts where the cheaper ones are full.
  EnvVector<Break> br{EnvAllocator<Break>(env)};
  for (const MergeRow& g : group) {
    double prev = 0;
    for (std::size_t i = 0; i < g.pieces.size(); ++i) {
      double pos = -kEndless;
      if (i > 0) {
        Wide at = -static_cast<Wide>(g.base);
        for (std::size_t j = 0; j < g.pieces.size(); ++j) at += j < i ? g.pieces[j].hi : g.pieces[j].lo;
        pos = static_cast<double>(at);
      }
      br.push_back({pos, g.pieces[i].k - prev});
      prev = g.pieces[i].k;
    }
  }
  std::stable_sort(br.begin(), br.end(), [](const Break& a, const Break& b) { return a.pos < b.pos; });
  EnvVector<Break> sum{EnvAllocator<Break>(env)};  // position and running slope
  for (const Break& b : br) {
    if (!sum.empty() && b.pos - sum.back().pos <= kTiny) {
      sum.back().inc += b.inc;
      if (std::fabs(sum.back().inc) <= kTiny) sum.pop_back();
    } else {
      sum.push_back(b);
    }
  }
  double slope = 0;
  for (Break& b : sum) {
    slope += b.inc;
    b.inc = std::fabs(slope) <= kTiny ? 0.0 : slope;
  }
  while (!sum.empty() && sum.back().pos >= U) sum.pop_back();
  {
    std::size_t below = 0;
    bool any = false;
    for (std::size_t i = 0; i < sum.size(); ++i)
      if (sum[i].pos < L) below = i, any = true;
    if (any) {
      sum.erase(sum.begin(), sum.begin() + static_cast<std::ptrdiff_t>(below));
      sum[0].pos = L;
    }
  }
  // Below the first breakpoint kept the slope is 0 (breakpoints combined to nothing
  // there were removed, the -infinite ones of zero cost among them): that stretch starts
  // at L, or the pieces would leave [L, first) out of the range of w.
  if (L < U && (sum.empty() || sum[0].pos > L)) sum.insert(sum.begin(), Break{L, 0.0});
  const std::size_t nb = sum.size();
  auto piece_end = [&](std::size_t i) { return i + 1 < nb ? sum[i + 1].pos : U; };

  // The reference point: where the summed cost stops falling.
  double ws = L;
  if (nb > 0) {
    ws = U;
    for (std::size_t i = 0; i < nb; ++i) {
      if (sum[i].inc < -kTiny) continue;
      ws = sum[i].pos;
      if (sum[i].inc <= kTiny) {
        const double e = piece_end(i);
        ws = sum[i].pos <= 0 && 0 <= e ? 0.0 : (std::fabs(sum[i].pos) < std::fabs(e) ? sum[i].pos : e);
      }
      break;
    }
    if (ws < -R) {
      for (std::size_t i = 0; i < nb; ++i)
        if (sum[i].pos >= -R) {
          ws = sum[i].pos;
          break;
        }
    } else if (ws > R) {
      for (std::size_t i = nb; i-- > 0;)
        if (sum[i].pos <= R) {
          ws = sum[i].pos;
          break;
        }
    }
    if (std::fabs(ws) > R) ws = L <= 0 && 0 <= U ? 0.0 : (std::fabs(L) < std::fabs(U) ? L : U);
  }
  if (std::fabs(ws) >= kHugeEnd) return 0;

  // The cost of each row at w*.
  Wide constant = 0;
  for (const MergeRow& g : group) {
    const std::size_t np = g.pieces.size();
    std::size_t at = np;  // the piece that holds w*
    for (std::size_t i = 0; i < np; ++i) {
      Wide start = -static_cast<Wide>(g.base);
      for (std::size_t j = 0; j < np; ++j) start += j < i ? g.pieces[j].hi : g.pieces[j].lo;
      if (i == 0 || static_cast<double>(start) <= ws) at = i;
    }
    Wide made = static_cast<Wide>(ws) + static_cast<Wide>(g.base);
    for (std::size_t j = 0; j < np; ++j) {
      if (j == at) continue;
      const double e = j < at ? g.pieces[j].hi : g.pieces[j].lo;
      if (infinite(e)) return 0;
      made -= e;
      constant += static_cast<Wide>(g.pieces[j].k) * e;
    }
    if (at < np) constant += static_cast<Wide>(g.pieces[at].k) * made;
  }

  // The new row for v and its piece columns. A flat piece unbounded on a side gets no
  // column: the row's activity may move freely that way instead.
  struct Column {
    double coef, lo, hi, cost;
  };
  EnvVector<Column> built{EnvAllocator<Column>(env)};
  double rhs = -ws;
  bool may_fall = false, may_rise = false;
  for (std::size_t i = 0; i < nb && !(may_fall && may_rise); ++i) {
    const double p = sum[i].pos, q = piece_end(i), sigma = sum[i].inc;
    const bool p_inf = p <= -kEndless, q_inf = q >= kEndless;
    Column c{1, 0, q - p, sigma};
    bool lo_inf = false, hi_inf = q_inf;
    if (q <= ws) {
      c = {-1, 0, q - p, -sigma};
      hi_inf = p_inf;
    } else if (p < ws) {
      c = {1, p - ws, q - ws, sigma};
      lo_inf = p_inf;
    }
    if (sigma == 0 && (lo_inf || hi_inf)) {
      if (lo_inf && hi_inf) {
        may_fall = may_rise = true;
      } else if (hi_inf) {
        (c.coef > 0 ? may_fall : may_rise) = true;
        rhs -= c.coef * c.lo;
      } else {
        may_rise = true;
        rhs -= c.coef * c.hi;
      }
      continue;
    }
    if (lo_inf) c.lo = -kEndless;
    if (hi_inf) c.hi = kEndless;
    built.push_back(c);
  }
  const int row = w->num_rows;
  if (int rc = preputil_add_rows(env, w, 1); rc != 0) return rc;
  const int first_col = w->num_cols;
  const int ncols = static_cast<int>(built.size());
  if (int rc = preputil_add_columns(env, w, ncols); rc != 0) return rc;
  w->obj_const += static_cast<double>(constant);
  {
    const MergeRow& f = group[0];
    for (const MatrixNode* n = w->row_head[f.row]; n; n = n->next_in_row) {
      if (n->col < 0) continue;
      if (int rc = preputil_add_nonzero(env, w, row, n->col, nullptr, n->value / f.scale); rc != 0) return rc;
      prepmark_mark_column(w->marks, n->col);
    }
  }
  for (int i = 0; i < ncols; ++i) {
    const Column& c = built[static_cast<std::size_t>(i)];
    const int j = first_col + i;
    w->obj[j] = c.cost;
    w->lb[j] = c.lo <= -kEndless ? -inf : c.lo;
    w->ub[j] = c.hi >= kEndless ? inf : c.hi;
    if (int rc = preputil_add_nonzero(env, w, row, j, nullptr, c.coef); rc != 0) return rc;
  }
  w->rhs[row] = rhs;
  w->sense[row] = '=';
  if (may_fall && may_rise) {
    for (MatrixNode* n = w->row_head[row]; n; n = n->next_in_row) preputil_delete_entry(w, n);
    w->rhs[row] = kEndless;
    w->sense[row] = '<';
    w->row_len[row] = -2;
    ++w->removed_rows;
  } else {
    if (may_rise) {
      for (MatrixNode* n = w->row_head[row]; n; n = n->next_in_row) n->value = -n->value;
      w->rhs[row] = -w->rhs[row];
    }
    if (may_fall || may_rise) w->sense[row] = '<';
    const double f = m > 1.0000000001 ? m : M < 0.9999999999 ? M : 1.0;
    if (f != 1.0) {
      for (MatrixNode* n = w->row_head[row]; n; n = n->next_in_row) n->value *= f;
      w->rhs[row] *= f;
    }
    lpprep_recompute_row_activities(w, env, 1, &row);
    prepmark_mark_row(w->marks, row);
  }

  // The merged rows leave, each with the record that refills its singletons.
  for (const MergeRow& g : group) {
    const int r = g.row;
    EnvVector<int> cols{EnvAllocator<int>(env)};
    EnvVector<double> coefs{EnvAllocator<double>(env)}, keys{EnvAllocator<double>(env)};
    int nkeep = 0, nforced = 0;
    for (MatrixNode* n = w->row_head[r]; n; n = n->next_in_row) {
      if (n->col >= 0) {
        cols.insert(cols.begin() + nkeep, n->col);
        coefs.insert(coefs.begin() + nkeep, n->value);
        ++nkeep;
        --w->col_len[n->col];
        prepmark_mark_column(w->marks, n->col);
        n->col = -1;
      } else if (hidden(n)) {
        const int y = hidden_col(n);
        cols.push_back(y);
        coefs.push_back(n->value);
        keys.push_back(w->obj[y] / n->value);
        w->obj[y] = 0;
        w->col_len[y] = -2;
        ++w->removed_cols;
        ++nforced;
        n->col = -1;
      }
    }
    const bool less = w->sense[r] == '<' || w->sense[r] == 'P';
    if (less) {
      cols.push_back(-1);
      coefs.push_back(1.0);
      keys.push_back(0.0);
      ++nforced;
    }
    w->sense[r] = less ? '<' : '=';
    w->row_len[r] = -2;
    ++w->removed_rows;
    if (nforced == 0) continue;
    // Forced entries in cost order.
    EnvVector<int> order(static_cast<std::size_t>(nforced), 0, EnvAllocator<int>(env));
    for (int i = 0; i < nforced; ++i) order[static_cast<std::size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[a] < keys[b]; });
    EnvVector<int> c2(cols.begin(), cols.begin() + nkeep, EnvAllocator<int>(env));
    EnvVector<double> v2(coefs.begin(), coefs.begin() + nkeep, EnvAllocator<double>(env));
    for (int i : order) {
      c2.push_back(cols[static_cast<std::size_t>(nkeep + i)]);
      v2.push_back(coefs[static_cast<std::size_t>(nkeep + i)]);
    }
    if (int rc = preputil_push_forcing_row(env, w, nkeep, nforced, c2.data(), v2.data(), w->rhs[r]); rc != 0)
      return rc;
  }
  return 0;
}

}  // namespace

int preppar_merge_singleton_rows(SolverEnv* env, PresolveWork* w, const int* rows, const double* scales, int count) {
  try {
    return merge_rows(env, w, rows, scales, count);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}
