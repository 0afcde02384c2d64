// Dominated columns. Column j moved in direction a dominates k moved in direction b when
// trading k's move for j's never makes the objective or a row worse (a c_j <= b c_k,
// a a_rj <= b a_rk on '<' rows, equality on '=' rows). When j's bound on side a never
// binds (the rows and the objective imply it), some optimal solution has k at the bound
// opposite to b, and k is fixed there.
//
// Phase 1 walks the dominating side: each column with an implied bound tests the columns
// of its shortest row where it can be a dominator. Phase 2 walks the dominated side:
// each column with a usable finite bound tests the columns of its shortest row where
// its scaled coefficient is negative. A long row with many candidates is handled once
// for all of them through a restricted row index (group mode).
//
// Everything lives for one call: the compressed copy of the selected columns and its
// transpose, three signature words per column, candidate flags, a dense row vector.
// Columns fixed during the pass keep their copy entries; their length, made
// non-positive by the fixing, tells them apart.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "presolve/prepdom.h"
#include "presolve/prepdom_run.h"
#include "presolve/prepmark.h"
#include "presolve/prepred.h"
#include "runtime/param.h"

using prepdom::live;

namespace {

// Candidate flag bits.
constexpr int kLowerImplied = 1;   // may move down freely (dominator with a = -1)
constexpr int kUpperImplied = 2;   // may move up freely (dominator with a = +1)
constexpr int kUpperUsable = 4;    // finite upper bound to fix at (dominated with b = -1)
constexpr int kLowerUsable = 8;    // finite lower bound to fix at (dominated with b = +1)
constexpr int kExcluded = 16;

constexpr double kCoefTol = 1e-10;
constexpr double kBoundTol = 1e-9;
// Bounds of this magnitude or more are never fixing values.
constexpr double kHugeBound = 1e8;
// Rows of this length and more may go to group mode ...
constexpr int kGroupRowLen = 51;
// ... when this many candidates have direction bits.
constexpr int kGroupMinCandidates = 6;
// Rows of min(columns + 1, this) entries or more are never used.
constexpr int kMaxRowLen = 1000;
// The pass is skipped when more than kFewColumns columns average more than this length.
constexpr double kDenseColumnLen = 5000;
constexpr int kFewColumns = 10;
constexpr double kMaxEntries = 2e9;
// Above this many columns every dominance test costs a fixed amount too.
constexpr int kManyColumns = 1000000;

struct Dom {
  PresolveWork* w;
  SolverEnv* env;
  double inf;
  int n, m, L;
  prepdom::Vec<int> sel;
  prepdom::Vec<std::int64_t> start;  // copy: per column (n + 1)
  prepdom::Vec<int> len;
  prepdom::Vec<int> crow;
  prepdom::Vec<double> cval;
  prepdom::Vec<std::int64_t> tstart;  // transpose: per row (m + 1)
  prepdom::Vec<int> tcol;
  prepdom::Vec<double> tval;
  prepdom::Vec<std::uint32_t> sig;
  prepdom::Vec<int> flags;
  prepdom::Vec<double> dense;
  // Group mode.
  prepdom::Vec<int> rcount, segbeg, segend, touched, cands, dirbits, gcol;
  prepdom::Vec<double> gval;
  double work = 0;

  Dom(PresolveWork* w_, SolverEnv* env_)
      : w(w_), env(env_), sel(env_), start(env_), len(env_), crow(env_), cval(env_), tstart(env_), tcol(env_),
        tval(env_), sig(env_), flags(env_), dense(env_), rcount(env_), segbeg(env_), segend(env_), touched(env_),
        cands(env_), dirbits(env_), gcol(env_), gval(env_) {}

  bool alive(int j) const { return w->col_len[j] > 0; }
  int fix(int k, double v) { return prepred_fix_column(env, w, k, 1, v, inf); }
  int dominates(int j, int k, int a, int b) {
    return prepdom_column_dominates(w, start.data(), len.data(), crow.data(), cval.data(), sig.data(), j, k, a, b,
                                    dense.data());
  }
  // The pairwise tests of dominator c (direction e, scaled coefficient alpha in the row)
  // against dominated k with row coefficient beta; fixes k on success. 1 fixed.
  int try_dominated(int c, int e, double alpha, int k, double beta, char sense, int* code) {
    const double lb = w->lb[k], ub = w->ub[k];
    if (sense == '=') {
      if (std::fabs(lb) < kHugeBound && std::fabs(beta - alpha) < kCoefTol && dominates(c, k, e, +1))
        return *code = fix(k, lb), 1;
      if (std::fabs(ub) < kHugeBound && std::fabs(-beta - alpha) < kCoefTol && dominates(c, k, e, -1))
        return *code = fix(k, ub), 1;
      return 0;
    }
    if (std::fabs(lb) < kHugeBound && beta > alpha - kCoefTol && dominates(c, k, e, +1)) return *code = fix(k, lb), 1;
    if (std::fabs(ub) < kHugeBound && -beta > alpha - kCoefTol && dominates(c, k, e, -1)) return *code = fix(k, ub), 1;
    return 0;
  }
  // The pairwise tests with k dominated in direction e (row coefficient delta = e a_rk)
  // against dominator j with row coefficient gamma. 1 when j dominates k.
  bool dominated_by(int j, double gamma, int k, int e, double delta) {
    if (gamma - kCoefTol < delta && (flags[static_cast<std::size_t>(j)] & kUpperImplied) && dominates(j, k, +1, e))
      return true;
    return -gamma - kCoefTol < delta && (flags[static_cast<std::size_t>(j)] & kLowerImplied) && dominates(j, k, -1, e);
  }
  // Candidates of row r with direction bits from bits_of(k, a_rk); true for group mode.
  template <class F>
  bool collect(int r, F bits_of) {
    cands.clear();
    int with_bits = 0;
    for (std::int64_t q = tstart[static_cast<std::size_t>(r)]; q < tstart[static_cast<std::size_t>(r) + 1]; ++q) {
      const int k = tcol[static_cast<std::size_t>(q)];
      if (!alive(k) || (flags[static_cast<std::size_t>(k)] & kExcluded)) continue;
      const int b = bits_of(k, tval[static_cast<std::size_t>(q)]);
      dirbits[static_cast<std::size_t>(k)] = b;
      cands.push_back(k);
      with_bits += b != 0;
    }
    work += 6.0 * static_cast<double>(tstart[static_cast<std::size_t>(r) + 1] - tstart[static_cast<std::size_t>(r)]);
    return with_bits >= kGroupMinCandidates;
  }
  // The restricted row index of the candidates: for every row they meet, a segment of
  // (column, value) over the candidates in that row.
  void build_segments() {
    touched.clear();
    for (int c : cands) {
      const auto cc = static_cast<std::size_t>(c);
      for (std::int64_t q = start[cc]; q < start[cc] + len[cc]; ++q) {
        const int r = crow[static_cast<std::size_t>(q)];
        if (rcount[static_cast<std::size_t>(r)]++ == 0) touched.push_back(r);
      }
      work += 3.0 * len[cc] + 3;
    }
    std::int64_t pos = 0;
    for (int r : touched) {
      segbeg[static_cast<std::size_t>(r)] = static_cast<int>(pos);
      segend[static_cast<std::size_t>(r)] = static_cast<int>(pos);
      pos += rcount[static_cast<std::size_t>(r)];
    }
    work += 3.0 * static_cast<double>(touched.size());
    if (gcol.size() < static_cast<std::size_t>(pos)) {
      gcol.resize(static_cast<std::size_t>(1.2 * static_cast<double>(pos)) + 1);
      gval.resize(gcol.size());
    }
    for (int c : cands) {
      const auto cc = static_cast<std::size_t>(c);
      for (std::int64_t q = start[cc]; q < start[cc] + len[cc]; ++q) {
        const auto r = static_cast<std::size_t>(crow[static_cast<std::size_t>(q)]);
        gcol[static_cast<std::size_t>(segend[r])] = c;
        gval[static_cast<std::size_t>(segend[r]++)] = cval[static_cast<std::size_t>(q)];
      }
      work += 5.0 * len[cc];
    }
  }
  void reset_segments() {
    for (int r : touched) rcount[static_cast<std::size_t>(r)] = 0;
    touched.clear();
  }
  // c's row (in copy order) passing want(sense, value) with the fewest candidates.
  template <class F>
  int fewest_segment_row(int c, F want, double* coef) {
    const auto cc = static_cast<std::size_t>(c);
    int best = -1, best_count = n + 1;
    for (std::int64_t q = start[cc]; q < start[cc] + len[cc]; ++q) {
      const int r = crow[static_cast<std::size_t>(q)];
      if (!want(w->sense[r], cval[static_cast<std::size_t>(q)])) continue;
      if (rcount[static_cast<std::size_t>(r)] < best_count) {
        best = r, best_count = rcount[static_cast<std::size_t>(r)], *coef = cval[static_cast<std::size_t>(q)];
      }
    }
    work += 5.0 * len[cc];
    return best;
  }
  // Phase 1, group mode on the candidates of row r (the dominating side).
  int group_dominating(int r) {
    build_segments();
    int code = 0;
    for (int c : cands) {
      for (int e : {-1, +1}) {
        if (!alive(c) || !(dirbits[static_cast<std::size_t>(c)] & (e < 0 ? kLowerImplied : kUpperImplied))) continue;
        double a = 0;
        const int s = fewest_segment_row(c, [e](char sense, double v) { return sense == '=' || e * v > kCoefTol; }, &a);
        if (s < 0) continue;
        const double alpha = e * a;
        for (int q = segbeg[static_cast<std::size_t>(s)]; q < segend[static_cast<std::size_t>(s)]; ++q) {
          const int k = gcol[static_cast<std::size_t>(q)];
          work += 6;
          if (k == c || !alive(k)) continue;
          try_dominated(c, e, alpha, k, gval[static_cast<std::size_t>(q)], w->sense[s], &code);
          if (code != 0) break;
          if (!alive(c)) break;
        }
        if (code != 0) break;
      }
      work += 7;
      if (code != 0) break;
    }
    for (int c : cands) {
      if (w->sense[r] == '=') flags[static_cast<std::size_t>(c)] |= kExcluded;
      else flags[static_cast<std::size_t>(c)] &= ~dirbits[static_cast<std::size_t>(c)];
    }
    reset_segments();
    return code;
  }
  // Phase 2, group mode on the candidates of row r (the dominated side).
  int group_dominated(int r) {
    (void)r;
    build_segments();
    int code = 0;
    for (int c : cands) {
      for (int e : {-1, +1}) {
        if (!alive(c) || !(dirbits[static_cast<std::size_t>(c)] & (e < 0 ? kUpperUsable : kLowerUsable))) continue;
        double a = 0;
        const int s = fewest_segment_row(c, [e](char, double v) { return e * v < -kCoefTol; }, &a);
        if (s < 0) continue;
        const double v = e < 0 ? w->ub[c] : w->lb[c];
        for (int q = segbeg[static_cast<std::size_t>(s)]; q < segend[static_cast<std::size_t>(s)]; ++q) {
          const int j = gcol[static_cast<std::size_t>(q)];
          work += 6;
          if (j == c || !alive(j)) continue;
          if (dominated_by(j, gval[static_cast<std::size_t>(q)], c, e, e * a)) {
            code = fix(c, v);
            break;
          }
        }
        if (code != 0) break;
      }
      work += 7;
      if (code != 0) break;
    }
    for (int c : cands) flags[static_cast<std::size_t>(c)] &= ~dirbits[static_cast<std::size_t>(c)];
    reset_segments();
    return code;
  }
  // The shortest current row of column c passing want (first of equal lengths).
  template <class F>
  int shortest_row(int c, F want, double* coef) {
    const auto cc = static_cast<std::size_t>(c);
    int best = -1, best_len = 0;
    for (std::int64_t q = start[cc]; q < start[cc] + len[cc]; ++q) {
      const int r = crow[static_cast<std::size_t>(q)];
      if (!want(w->sense[r], cval[static_cast<std::size_t>(q)])) continue;
      if (best < 0 || w->row_len[r] < best_len) best = r, best_len = w->row_len[r], *coef = cval[static_cast<std::size_t>(q)];
    }
    work += 3.0 * len[cc];
    return best;
  }
  int phase1(int j, int* code) {
    for (int d : {-1, +1}) {
      const int bit = d < 0 ? kLowerImplied : kUpperImplied;
      if (!alive(j) || !(flags[static_cast<std::size_t>(j)] & bit)) continue;
      double a = 0;
      const int r = shortest_row(j, [d](char sense, double v) { return sense == '=' || d * v > kCoefTol; }, &a);
      if (r < 0 || w->row_len[r] >= L) continue;
      if (w->row_len[r] >= kGroupRowLen) {
        const bool eq = w->sense[r] == '=';
        if (collect(r, [&](int k, double v) {
              const int f = flags[static_cast<std::size_t>(k)] & (kLowerImplied | kUpperImplied);
              return eq ? f : f & (v > 0 ? kUpperImplied : kLowerImplied);
            })) {
          if ((*code = group_dominating(r)) != 0) return 1;
          continue;
        }
      }
      const double alpha = d * a;
      for (std::int64_t q = tstart[static_cast<std::size_t>(r)]; q < tstart[static_cast<std::size_t>(r) + 1]; ++q) {
        const int k = tcol[static_cast<std::size_t>(q)];
        work += 5;
        if (k == j || !alive(k) || (flags[static_cast<std::size_t>(k)] & kExcluded)) continue;
        try_dominated(j, d, alpha, k, tval[static_cast<std::size_t>(q)], w->sense[r], code);
        if (*code != 0) return 1;
        if (!alive(j)) break;
      }
      flags[static_cast<std::size_t>(j)] &= ~bit;
    }
    return 0;
  }
  int phase2(int k, int* code) {
    for (int e : {-1, +1}) {
      const int bit = e < 0 ? kUpperUsable : kLowerUsable;
      if (!alive(k) || (flags[static_cast<std::size_t>(k)] & kExcluded) || !(flags[static_cast<std::size_t>(k)] & bit))
        continue;
      const double v = e < 0 ? w->ub[k] : w->lb[k];
      double a = 0;
      const int r = shortest_row(k, [e](char, double x) { return e * x < -kCoefTol; }, &a);
      if (r < 0 || w->row_len[r] >= L) continue;
      if (w->row_len[r] >= kGroupRowLen) {
        if (collect(r, [&](int j, double x) { return flags[static_cast<std::size_t>(j)] & (x > 0 ? kUpperUsable : kLowerUsable); })) {
          if ((*code = group_dominated(r)) != 0) return 1;
          continue;
        }
      }
      const double delta = e * a;
      for (std::int64_t q = tstart[static_cast<std::size_t>(r)]; q < tstart[static_cast<std::size_t>(r) + 1]; ++q) {
        const int j = tcol[static_cast<std::size_t>(q)];
        work += 5;
        if (j == k || !alive(j) || (flags[static_cast<std::size_t>(j)] & kExcluded)) continue;
        if (dominated_by(j, tval[static_cast<std::size_t>(q)], k, e, delta)) {
          if ((*code = fix(k, v)) != 0) return 1;
          break;
        }
      }
    }
    return 0;
  }
};

int dominated(PresolveWork* w, SolverEnv* env, WorkMeter* meter) {
  if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
  Dom D(w, env);
  D.inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  D.n = w->num_cols;
  D.m = w->num_rows;
  D.L = std::min(D.n + 1, kMaxRowLen);
  bool any_le = false;
  for (int i = 0; i < D.m && !any_le; ++i) any_le = w->row_len[i] > 0 && w->sense[i] != '=';
  D.work += 2.0 * D.m;
  if (!any_le) return 0;
  int count = 0;
  const int* list = nullptr;
  prepmark_columns_to_revisit_3(w->marks, w, &count, &list);
  double total = 0;
  for (int t = 0; t < count; ++t) {
    const int j = list[t];
    if (w->col_len[j] > 0 && w->col_flags[j] == 0) D.sel.push_back(j), total += w->col_len[j];
  }
  D.work += 5.0 * count;
  const double ns = static_cast<double>(D.sel.size());
  if ((ns > kFewColumns && total > kDenseColumnLen * ns) || total > kMaxEntries || D.sel.empty()) {
    prepwork_add_work(w, D.work);
    return 0;
  }
  const auto N = static_cast<std::size_t>(D.n), M = static_cast<std::size_t>(D.m);
  // Compressed copy of the selected columns.
  D.start.assign(N + 1, 0);
  D.len.assign(N, 0);
  D.crow.reserve(static_cast<std::size_t>(total));
  D.cval.reserve(static_cast<std::size_t>(total));
  D.tstart.assign(M + 1, 0);
  for (int j : D.sel) {
    D.start[static_cast<std::size_t>(j)] = static_cast<std::int64_t>(D.crow.size());
    for (MatrixNode* e = w->col_head[j]; e; e = e->next_in_col) {
      D.work += 6;
      if (!live(e)) continue;
      D.crow.push_back(e->row);
      D.cval.push_back(e->value);
      ++D.tstart[static_cast<std::size_t>(e->row) + 1];
    }
    D.len[static_cast<std::size_t>(j)] = static_cast<int>(static_cast<std::int64_t>(D.crow.size()) - D.start[static_cast<std::size_t>(j)]);
    D.work += 3;
  }
  // Transpose: per row the selected columns in selection order.
  for (std::size_t i = 0; i < M; ++i) D.tstart[i + 1] += D.tstart[i];
  D.tcol.resize(D.crow.size());
  D.tval.resize(D.crow.size());
  {
    prepdom::Vec<std::int64_t> pos(env);
    pos.assign(D.tstart.begin(), D.tstart.end() - 1);
    for (int j : D.sel) {
      const auto jj = static_cast<std::size_t>(j);
      for (std::int64_t q = D.start[jj]; q < D.start[jj] + D.len[jj]; ++q) {
        const auto r = static_cast<std::size_t>(D.crow[static_cast<std::size_t>(q)]);
        D.tcol[static_cast<std::size_t>(pos[r])] = j;
        D.tval[static_cast<std::size_t>(pos[r]++)] = D.cval[static_cast<std::size_t>(q)];
      }
    }
  }
  D.work += 3.0 * D.m;
  if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
  // Row signatures and candidate flags.
  D.sig.assign(3 * N, 0);
  D.flags.assign(N, 0);
  for (int j : D.sel) {
    const auto jj = static_cast<std::size_t>(j);
    for (std::int64_t q = D.start[jj]; q < D.start[jj] + D.len[jj]; ++q) {
      const int r = D.crow[static_cast<std::size_t>(q)];
      const std::uint32_t bit = std::uint32_t{1} << (r % 31);
      if (w->sense[r] == '=') D.sig[3 * jj] |= bit;
      else if (D.cval[static_cast<std::size_t>(q)] > 0) D.sig[3 * jj + 1] |= bit;
      else D.sig[3 * jj + 2] |= bit;
    }
    double il = 0, iu = 0;
    prepred_implied_column_bounds(w, j, 3, 0, -1, D.inf, 0.0, &il, &iu);
    if (il >= w->lb[j] - kBoundTol) D.flags[jj] |= kLowerImplied;
    if (iu <= w->ub[j] + kBoundTol) D.flags[jj] |= kUpperImplied;
    D.work += 4.0 * D.len[jj] + 7;
  }
  D.dense.assign(M, 0.0);
  D.rcount.assign(M, 0);
  D.segbeg.assign(M, 0);
  D.segend.assign(M, 0);
  D.dirbits.assign(N, 0);
  D.cands.reserve(static_cast<std::size_t>(D.L));
  prepwork_add_work(w, D.work);
  D.work = 0;
  if (int rc = preputil_progress_log(env, w); rc != 0) return rc;

  const double* base = w->work_counter ? &w->work_counter->work : nullptr;
  const double begin = base ? *base : 0.0;
  double last = begin;
  bool end_pass = false;
  // false ends the phase; end_pass (or a code) ends the pass.
  auto go_on = [&](int* code) {
    prepwork_add_work(w, D.work + 10);
    D.work = 0;
    if (meter && meter_limit_reached(meter, base)) return false;
    if (base && *base - last > prepdom::kPollWork) {
      last = *base;
      if ((*code = preputil_progress_log(env, w)) != 0) return end_pass = true, false;
      if ((*code = preputil_check_limits(env, w)) != 0) return end_pass = true, false;
      if (w->pass_limit < 0) return end_pass = true, false;
      if (*base - begin > prepdom::kBudgetShare * w->work_budget) return false;
    }
    return true;
  };
  int code = 0;
  for (int j : D.sel) {
    if (!go_on(&code)) break;
    if (D.phase1(j, &code)) break;
  }
  if (code != 0 || end_pass) return code;
  for (int j : D.sel) {
    const auto jj = static_cast<std::size_t>(j);
    if (!D.alive(j) || (D.flags[jj] & kExcluded)) continue;
    D.flags[jj] |= kUpperUsable | kLowerUsable;
    if (std::fabs(w->lb[j]) > kHugeBound) D.flags[jj] &= ~kLowerUsable;
    if (std::fabs(w->ub[j]) > kHugeBound) D.flags[jj] &= ~kUpperUsable;
    for (std::int64_t q = D.start[jj]; q < D.start[jj] + D.len[jj]; ++q)
      if (w->sense[D.crow[static_cast<std::size_t>(q)]] == '=') D.flags[jj] = kExcluded;
    D.work += 3.0 * D.len[jj] + 5;
  }
  for (int k : D.sel) {
    if (!go_on(&code)) break;
    if (D.phase2(k, &code)) break;
  }
  prepwork_add_work(w, D.work);
  if (code != 0) return code;
  return preputil_progress_log(env, w);
}

}  // namespace

int prepdom_column_dominates(PresolveWork* w, const std::int64_t* start, const int* len, const int* row,
                             const double* val, const std::uint32_t* sig, int j, int k, int a, int b, double* dense) {
  if (w->num_cols > kManyColumns) prepwork_add_work(w, 10);
  if (a * w->obj[j] > b * w->obj[k] + kCoefTol) return 0;
  if (w->vtype && w->vtype[j] != 'C' && w->vtype[k] == 'C') return 0;
  const std::uint32_t* sj = sig + 3 * static_cast<std::size_t>(j);
  const std::uint32_t* sk = sig + 3 * static_cast<std::size_t>(k);
  if (sj[0] != sk[0]) return 0;
  const std::uint32_t pj = a > 0 ? sj[1] : sj[2], nj = a > 0 ? sj[2] : sj[1];
  const std::uint32_t pk = b > 0 ? sk[1] : sk[2], nk = b > 0 ? sk[2] : sk[1];
  if ((pj & ~pk) || (nk & ~nj) || (pj | nj | pk | nk) == 0) return 0;
  const std::int64_t bj = start[j], ej = bj + len[j], bk = start[k], ek = bk + len[k];
  double work = 0;
  for (std::int64_t q = bk; q < ek; ++q) dense[row[q]] = 0;
  for (std::int64_t q = bj; q < ej; ++q) dense[row[q]] = a * val[q];
  work += 2.0 * static_cast<double>(ek - bk) + 3.0 * static_cast<double>(ej - bj);
  int result = 1;
  for (std::int64_t q = bk; q < ek && result; ++q) {
    const double vk = b * val[q], vj = dense[row[q]];
    work += 4;
    if (vk < vj - kCoefTol || (w->sense[row[q]] == '=' && std::fabs(vk - vj) > kCoefTol)) result = 0;
  }
  if (result) {
    for (std::int64_t q = bj; q < ej; ++q) dense[row[q]] = 0;
    for (std::int64_t q = bk; q < ek; ++q) dense[row[q]] = b * val[q];
    work += 2.0 * static_cast<double>(ej - bj) + 3.0 * static_cast<double>(ek - bk);
    for (std::int64_t q = bj; q < ej && result; ++q) {
      const double vj = a * val[q], vk = dense[row[q]];
      work += 4;
      if (vj > vk + kCoefTol || (w->sense[row[q]] == '=' && std::fabs(vj - vk) > kCoefTol)) result = 0;
    }
  }
  prepwork_add_work(w, work);
  return result;
}

int prepdom_dominated_columns(PresolveWork* w, SolverEnv* env, WorkMeter* meter) {
  return prepdom::guarded([&] { return dominated(w, env, meter); });
}
