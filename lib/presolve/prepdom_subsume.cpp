// Row subsumption: set-packing rows implied by another row, nested rows with
// proportional coefficients, subsumed clauses and self-subsuming resolution, and the
// row removal they share.
//
// Candidates always come from the occurrence list of the rarest column (literal) of the
// row at hand; the match counts advance column by column in ascending length order and
// the walk stops as soon as no candidate is left.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "presolve/lpprep.h"
#include "presolve/prepdom.h"
#include "presolve/prepdom_run.h"
#include "presolve/prepmark.h"
#include "runtime/malloc.h"
#include "runtime/sort.h"

using prepdom::live;

namespace {

// Two coefficients are the same magnitude, a row's rhs matches its literal count.
constexpr double kCoefTol = 1e-10;
// Two of a packing row's literals violate the implying row by more than this.
constexpr double kCliqueViolation = 1e-4;
// Proportionality factors of nested rows lie strictly between these.
constexpr double kMinFactor = 1e-3;
constexpr double kMaxFactor = 1e3;
// Slack in the gap comparisons of nested rows.
constexpr double kGapTol = 1e-6;
// Clause rows of this many entries or more are left alone.
constexpr int kMaxClauseLen = 500;
// A literal with this many occurrences or more is never searched.
constexpr int kMaxOccurrences = 5000;
// Fills c2 until a second coefficient is seen. Every real magnitude is smaller, so the first
// comparison in the matching loop replaces it.
constexpr double kNone = 1e100;

}  // namespace

// The nodes stay linked in their row and column lists and only their col turns negative, so each
// later walk has to test live(). Marks and row activities are not updated here. A caller that
// wants the row's columns marked must do that first, because afterwards the nodes no longer name
// them.
void prepdom_remove_row(PresolveWork* w, int row) {
  // A second call for the same row ends here, so col_len and removed_rows are not changed twice.
  if (w->row_len[row] < 0) return;
  for (MatrixNode* n = w->row_head[row]; n; n = n->next_in_row) {
    if (!live(n)) continue;
    --w->col_len[n->col];
    n->col = -1;
  }
  // Any negative length reads as "removed" in the length tests of the passes below.
  w->row_len[row] = -2;
  ++w->removed_rows;
}

// If one literal set lies inside another, its signature bits lie inside the other's bits. A failed
// mask test therefore disproves inclusion, while a passed one still needs the exact comparison.
// The two moduli separate codes that collide in one of them: 3 and 67 share bit 3 modulo 64 but
// give bits 3 and 4 modulo 63.
void prepdom_literal_signatures(int count, const int* codes, std::uint64_t* s1, std::uint64_t* s2,
                                WorkTimer* work) {
  std::uint64_t a = 0, b = 0;
  for (int p = 0; p < count; ++p) {
    const auto c = static_cast<std::uint64_t>(codes[p]);
    a |= std::uint64_t{1} << (c % 64);
    b |= std::uint64_t{1} << (c % 63);
  }
  *s1 = a;
  *s2 = b;
  if (work) work->work += count;
}

// ---------------------------------------------------------------------------------------
// Clique-row subsumption


namespace {

// Row P says that at most one of its literals is true. It is redundant if another row R holds all
// of those literals with the same signs and any two true ones already violate R. The match counts
// find such rows R, and the two smallest coefficients of R on P's literals give the weakest pair
// to test.
int clique_rows(PresolveWork* w, SolverEnv* env, WorkMeter* meter) {
  const int m = w->num_rows;
  prepdom::Vec<int> touched(env);
  EnvBuffer<int> match, lits;
  EnvBuffer<double> c1, c2, keys;
  const std::size_t cols = static_cast<std::size_t>(std::max(w->num_cols, 1));
  // Zeroed match counts are a precondition of the search; each round sets the counts of its
  // touched rows back to zero before the next row starts.
  if (!match.alloc_zeroed(env, static_cast<std::size_t>(std::max(m, 1))) ||
      !c1.alloc_zeroed(env, static_cast<std::size_t>(std::max(m, 1))) ||
      !c2.alloc_zeroed(env, static_cast<std::size_t>(std::max(m, 1))) || !lits.alloc_zeroed(env, cols) ||
      !keys.alloc_zeroed(env, cols))
    return prepdom::kOutOfMemory;
  int count = 0;
  const int* list = nullptr;
  prepmark_rows_to_revisit_2(w->marks, w, &count, &list);
  prepdom::PassLimits lim(w, env, meter, prepdom::kBudgetShare * w->work_budget);
  double work = 0;
  int code = 0;
  for (int t = 0; t < count; ++t) {
    if (!lim.go(&code)) break;
    const int P = list[t];
    // A row removed earlier in this loop has length -2 and stops here. From here on P has at least
    // two entries, so lits[0] and a second coefficient exist.
    if (w->sense[P] != '<' || w->row_len[P] <= 1) continue;
    // Set-packing test: binaries, one magnitude, at most one literal true. A column with
    // fixed bounds would be counted twice (once in R's minimum activity, once as a true
    // literal), so rows holding one are left to the fixing passes.
    double h = -1, rhs = w->rhs[P];
    int len = 0;
    bool packing = true;
    for (MatrixNode* n = w->row_head[P]; n && packing; n = n->next_in_row) {
      if (!live(n)) continue;
      const int j = n->col;
      if (!w->vtype || w->vtype[j] != 'B' || w->lb[j] != 0.0 || w->ub[j] != 1.0) {
        packing = false;
        break;
      }
      // The first live entry fixes the magnitude h and the later ones must agree with it.
      const double a = std::fabs(n->value);
      if (h < 0) h = a;
      else if (std::fabs(a - h) > kCoefTol) packing = false;
      // A term -h*x equals h*(1 - x) - h, and moving the constant across adds h to the right-hand
      // side. For 2x - 2y <= 0, h is 2 and rhs becomes 2, which reads x + (1 - y) <= 1.
      if (n->value < 0) rhs += a;
      // The bitwise complement keeps a negated column 0 (-1) apart from the plain column 0, which
      // a minus sign could not do.
      lits[static_cast<std::size_t>(len)] = n->value > 0 ? j : ~j;
      // Negated because the sort is descending, which brings the shortest column to the front.
      keys[static_cast<std::size_t>(len)] = -static_cast<double>(w->col_len[j]);
      ++len;
    }
    work += len;
    if (!packing || std::fabs(h - rhs) > kCoefTol) continue;
    sort_dbl_desc_int(len, keys.data(), lits.data());  // by column length ascending
    auto col_of = [](int lit) { return lit >= 0 ? lit : ~lit; };
    auto sign_ok = [](int lit, double a) { return lit >= 0 ? a > 0 : a < 0; };
    touched.clear();
    {
      // A row that holds all literals of P must appear in the list of the first one, so seeding
      // from the shortest column misses nothing and starts with the fewest candidates.
      const int l0 = lits[0];
      for (MatrixNode* n = w->col_head[col_of(l0)]; n; n = n->next_in_col) {
        if (!live(n) || n->row == P || !sign_ok(l0, n->value)) continue;
        match[static_cast<std::size_t>(n->row)] = 1;
        c1[static_cast<std::size_t>(n->row)] = std::fabs(n->value);
        c2[static_cast<std::size_t>(n->row)] = kNone;
        touched.push_back(n->row);
        work += 5;
      }
    }
    for (int p = 1; p < len && !touched.empty(); ++p) {
      const int lp = lits[static_cast<std::size_t>(p)];
      bool advanced = false;
      // At step p a count of p means that literals 0 to p-1 were all found in the row. A row that
      // misses one literal keeps a lower count and cannot catch up. P itself was not seeded, so
      // its count stays 0 and it does not match.
      for (MatrixNode* n = w->col_head[col_of(lp)]; n; n = n->next_in_col) {
        work += 5;
        if (!live(n)) continue;
        const auto r = static_cast<std::size_t>(n->row);
        if (match[r] != p || !sign_ok(lp, n->value)) continue;
        ++match[r];
        const double a = std::fabs(n->value);
        // Keeps the two smallest magnitudes in order. For 5, 3, 4 the pair goes from (5, none) to
        // (3, 5) to (3, 4).
        if (a < c1[r]) c2[r] = c1[r], c1[r] = a;
        else if (a < c2[r]) c2[r] = a;
        advanced = true;
      }
      if (!advanced) break;
    }
    bool implied = false;
    // Runs over all touched rows even once P is known to be implied, because it also clears their
    // counts.
    for (int R : touched) {
      const auto r = static_cast<std::size_t>(R);
      // The test has no right-hand side term, so it relies on row_min_act being net of it. For R:
      // 3x + 4y + 2z <= 5 over binaries the activity is -5, and -5 + 3 + 4 = 2 is above the
      // tolerance, so x + y <= 1 is implied.
      if (match[r] == len && w->row_min_inf[R] == 0 && w->row_min_act[R] + c1[r] + c2[r] > kCliqueViolation)
        implied = true;
      match[r] = 0;
    }
    // Of two identical packing rows one survives: once P is gone its nodes are dead, and the other
    // row can no longer find it as a candidate.
    if (implied) prepdom_remove_row(w, P);
  }
  prepwork_add_work(w, work);
  return code;
}

}  // namespace

// The vector of touched rows may throw while it grows; guarded() turns that into the return code
// 10001.
int prepdom_clique_row_subsumption(PresolveWork* w, SolverEnv* env, WorkMeter* meter) {
  return prepdom::guarded([&] { return clique_rows(w, env, meter); });
}

// ---------------------------------------------------------------------------------------
// Scaled row subsumption

namespace {

// Looks for a row M that contains every column of D with coefficients f times those of D, f > 0.
// The parts of both rows on D's columns then cancel, and comparing scaled activities tells whether
// D or M is redundant.
int scaled_rows(PresolveWork* w, SolverEnv* env, WorkMeter* meter) {
  const int m = w->num_rows;
  prepdom::Vec<int> rows(env), touched(env), order(env), c2(env);
  prepdom::Vec<double> v2(env);
  for (int i = 0; i < m; ++i)
    if (w->sense[i] == '<' && w->row_len[i] > 1) rows.push_back(i);
  // Leaving here also guarantees m > 0 for the allocations below.
  if (rows.empty()) return 0;
  EnvBuffer<int> match, cols;
  EnvBuffer<double> factor, keys, coef, rkeys;
  const std::size_t M = static_cast<std::size_t>(m), N = static_cast<std::size_t>(std::max(w->num_cols, 1));
  if (!match.alloc_zeroed(env, M) || !factor.alloc_zeroed(env, M) || !rkeys.alloc_zeroed(env, M) ||
      !cols.alloc_zeroed(env, N) || !keys.alloc_zeroed(env, N) || !coef.alloc_zeroed(env, N))
    return prepdom::kOutOfMemory;
  double work = 0;
  // The key of a row is the total length of its columns, so rows whose candidate searches are
  // cheap come first and are done before a limit ends the pass. rkeys is indexed by row number
  // because the sort orders the row numbers held in rows.
  for (int i : rows) {
    double total = 0;
    for (MatrixNode* n = w->row_head[i]; n; n = n->next_in_row)
      if (live(n)) total += w->col_len[n->col];
    rkeys[static_cast<std::size_t>(i)] = total;
    work += w->row_len[i];
  }
  sort_index_by_dbl_asc(static_cast<int>(rows.size()), rkeys.data(), rows.data());
  // With 10,000 nonzeros the first term is 1.1e7; the smaller of the two limits holds.
  const double limit = std::min(1e3 * static_cast<double>(w->nnz) + 1e6, prepdom::kBudgetShare * w->work_budget);
  prepdom::PassLimits lim(w, env, meter, limit);
  int code = 0;
  for (int D : rows) {
    if (!lim.go(&code)) break;
    // Tested again because an earlier round may have removed this row.
    if (w->row_len[D] <= 1 || w->sense[D] != '<') continue;
    int len = 0;
    for (MatrixNode* n = w->row_head[D]; n; n = n->next_in_row) {
      if (!live(n)) continue;
      cols[static_cast<std::size_t>(len)] = n->col;
      coef[static_cast<std::size_t>(len)] = n->value;
      keys[static_cast<std::size_t>(len)] = static_cast<double>(w->col_len[n->col]);
      ++len;
    }
    {
      // Ascending column length, coefficients moved along.
      order.resize(static_cast<std::size_t>(len));
      // Columns and coefficients must move together, so positions are sorted by column length and
      // both arrays are rebuilt through c2 and v2.
      for (int p = 0; p < len; ++p) order[static_cast<std::size_t>(p)] = p;
      sort_index_by_dbl_asc(len, keys.data(), order.data());
      c2.resize(order.size());
      v2.resize(order.size());
      for (int p = 0; p < len; ++p) {
        c2[static_cast<std::size_t>(p)] = cols[static_cast<std::size_t>(order[static_cast<std::size_t>(p)])];
        v2[static_cast<std::size_t>(p)] = coef[static_cast<std::size_t>(order[static_cast<std::size_t>(p)])];
      }
      std::copy(c2.begin(), c2.end(), cols.data());
      std::copy(v2.begin(), v2.end(), coef.data());
    }
    const int k = cols[0];
    const double dk = coef[0];
    touched.clear();
    for (MatrixNode* n = w->col_head[k]; n; n = n->next_in_col) {
      work += 5;
      // M needs at least as many entries as D; removed rows, with their negative length, fail the
      // same test.
      if (!live(n) || n->row == D || w->row_len[n->row] < len) continue;
      // The factor must be positive, since scaling by a negative number would turn D's inequality
      // around.
      const double f = n->value / dk;
      if (!(f > kMinFactor && f < kMaxFactor)) continue;
      match[static_cast<std::size_t>(n->row)] = 1;
      factor[static_cast<std::size_t>(n->row)] = f;
      touched.push_back(n->row);
    }
    for (int p = 1; p < len && !touched.empty(); ++p) {
      const int j = cols[static_cast<std::size_t>(p)];
      const double dj = coef[static_cast<std::size_t>(p)];
      bool advanced = false;
      for (MatrixNode* n = w->col_head[j]; n; n = n->next_in_col) {
        work += 5;
        if (!live(n)) continue;
        const auto r = static_cast<std::size_t>(n->row);
        if (match[r] != p || n->row == D) continue;
        // The allowed difference grows with D's coefficient: for dj = 50 it is 5e-9.
        if (std::fabs(n->value - factor[r] * dj) < kCoefTol * std::fabs(dj)) {
          ++match[r];
          advanced = true;
        }
      }
      if (!advanced) break;
    }
    for (int M : touched) {
      const auto r = static_cast<std::size_t>(M);
      const bool nested = match[r] == len;
      // Cleared before the continue below, so rows that do not qualify are reset too.
      match[r] = 0;
      // D may have been removed by an earlier M of this same loop.
      if (!nested || w->row_len[D] < 0 || w->row_len[M] < 0) continue;
      const double f = factor[r];
      // Take D: x + y <= 4 and M: 2x + 2y + z <= 6 with all variables >= 0. Net of the right-hand
      // sides the minimum activities are -4 and -6, f is 2, and -8 < -6 removes D; M indeed gives
      // x + y <= 3.
      if (w->row_min_inf[D] == 0 && w->row_min_inf[M] == 0 && f * w->row_min_act[D] < w->row_min_act[M] + kGapTol) {
        // M holds D scaled and its other columns can only add: D follows from M.
        prepmark_mark_columns_of_row(w->marks, w, D);
        prepdom_remove_row(w, D);
      } else if (w->sense[M] == '<' && w->row_max_inf[D] == 0 && w->row_max_inf[M] == 0 &&
                 f * w->row_max_act[D] > w->row_max_act[M] - kGapTol) {
        // M's other columns cannot use the room that D leaves: M follows from D.
        prepmark_mark_columns_of_row(w->marks, w, M);
        prepdom_remove_row(w, M);
      }
    }
  }
  prepwork_add_work(w, work);
  return code;
}

}  // namespace

int prepdom_scaled_row_subsumption(PresolveWork* w, SolverEnv* env, WorkMeter* meter) {
  return prepdom::guarded([&] { return scaled_rows(w, env, meter); });
}

// ---------------------------------------------------------------------------------------
// Clause subsumption and self-subsuming resolution

namespace {

// The clause rows: literal codes j (x_j = 1) and j + n (x_j = 0), each clause's codes
// sorted in its own segment of one array; strengthening shortens a segment in place.
struct Clauses {
  explicit Clauses(SolverEnv* env)
      : row(env), start(env), len(env), orig_len(env), removed(env), lits(env), s1(env), s2(env), occ_start(env),
        occ(env) {}
  int n = 0;
  // These are indexed by clause, not by model row; row leads back to the model.
  prepdom::Vec<int> row, start, len, orig_len, removed, lits;
  prepdom::Vec<std::uint64_t> s1, s2;
  prepdom::Vec<int> occ_start, occ;  // clauses per literal code (compressed)
  // With n = 10 the codes 3 and 13 are complements.
  int complement(int c) const { return c < n ? c + n : c - n; }
  const int* begin(int c) const { return lits.data() + start[static_cast<std::size_t>(c)]; }
  const int* end(int c) const { return begin(c) + len[static_cast<std::size_t>(c)]; }
  // The occurrence lists are built once and not shortened when a clause loses a literal. The count
  // is therefore an upper bound, and a listed clause may no longer hold the literal.
  int occurrences(int code) const {
    return occ_start[static_cast<std::size_t>(code) + 1] - occ_start[static_cast<std::size_t>(code)];
  }
};

// Works on a copy of the clause rows: first it collects them, then it searches with each clause
// for others to remove or shorten, and last it writes the outcome back to the model. A conflict
// returns before the write-back, so the rows are then still untouched.
int clause_rows(PresolveWork* w, SolverEnv* env, WorkMeter* meter) {
  const int n = w->num_cols;
  // Literal codes run up to 2n - 1 and must fit an int; the test is done in double so that it
  // cannot overflow itself.
  if (2.0 * n + 1 > 2e9 || !w->vtype) return 0;
  double work = 0;
  Clauses cl(env);
  cl.n = n;
  for (int i = 0; i < w->num_rows; ++i) {
    work += 1;
    const int len = w->row_len[i];
    if (w->sense[i] != '<' || len < 2 || len >= kMaxClauseLen) continue;
    const std::size_t at = cl.lits.size();
    int plus = 0;
    bool ok = true;
    for (MatrixNode* e = w->row_head[i]; e && ok; e = e->next_in_row) {
      if (!live(e)) continue;
      work += 3;
      const int j = e->col;
      if (w->vtype[j] != 'B') ok = false;
      else if (std::fabs(e->value - 1) <= kCoefTol) ++plus, cl.lits.push_back(j + n);
      else if (std::fabs(e->value + 1) <= kCoefTol) cl.lits.push_back(j);
      else ok = false;
    }
    // A clause with p positive entries has right-hand side p - 1. For x1 + x2 - x3 <= 1, p is 2,
    // and the row says that x1 = 0, x2 = 0 or x3 = 1. Otherwise the literals pushed for this row
    // are dropped again.
    if (!ok || std::fabs(w->rhs[i] - (plus - 1)) > kCoefTol) {
      cl.lits.resize(at);
      continue;
    }
    // The inclusion test and the binary searches below need each segment sorted.
    std::sort(cl.lits.begin() + static_cast<std::ptrdiff_t>(at), cl.lits.end());
    cl.row.push_back(i);
    cl.start.push_back(static_cast<int>(at));
    cl.len.push_back(len);
    cl.orig_len.push_back(len);
  }
  const int nc = static_cast<int>(cl.row.size());
  if (nc < 2) {
    prepwork_add_work(w, work);
    return 0;
  }
  const double V = std::min(1e3 * static_cast<double>(w->nnz) + 1e6, prepdom::kBudgetShare * w->work_budget);
  cl.removed.assign(static_cast<std::size_t>(nc), 0);
  cl.s1.resize(static_cast<std::size_t>(nc));
  cl.s2.resize(static_cast<std::size_t>(nc));
  cl.occ_start.assign(2 * static_cast<std::size_t>(n) + 1, 0);
  // Counts go one slot too high, so that the prefix sum turns occ_start[code] into the start and
  // occ_start[code + 1] into the end of the list of code.
  for (int code : cl.lits) ++cl.occ_start[static_cast<std::size_t>(code) + 1];
  for (std::size_t c = 1; c < cl.occ_start.size(); ++c) cl.occ_start[c] += cl.occ_start[c - 1];
  cl.occ.resize(cl.lits.size());
  {
    prepdom::Vec<int> fill(env);
    // fill advances as clauses are entered while occ_start keeps the list starts; the last element
    // is only an end mark and is left out.
    fill.assign(cl.occ_start.begin(), cl.occ_start.end() - 1);
    for (int c = 0; c < nc; ++c)
      for (const int* p = cl.begin(c); p != cl.end(c); ++p) cl.occ[static_cast<std::size_t>(fill[static_cast<std::size_t>(*p)]++)] = c;
  }
  prepdom::Vec<double> key(env, static_cast<std::size_t>(nc));
  prepdom::Vec<int> order(env, static_cast<std::size_t>(nc));
  for (int c = 0; c < nc; ++c) {
    const auto cc = static_cast<std::size_t>(c);
    prepdom_literal_signatures(cl.len[cc], cl.begin(c), &cl.s1[cc], &cl.s2[cc], nullptr);
    int rare = INT32_MAX;
    for (const int* p = cl.begin(c); p != cl.end(c); ++p) rare = std::min(rare, cl.occurrences(*p));
    // Short clauses with a rare literal are likely to subsume others at low cost, so they go
    // first.
    key[cc] = static_cast<double>(rare) * cl.len[cc];
    order[cc] = c;
    work += 3 + 4.0 * cl.len[cc] + 7;
  }
  sort_index_by_dbl_asc(nc, key.data(), order.data());
  const double* base = w->work_counter ? &w->work_counter->work : nullptr;
  double own = 0;  // work of the search, measured against V
  bool found = false;
  prepdom::Vec<int> Cl(env), S(env);
  for (int C : order) {
    const auto cc = static_cast<std::size_t>(C);
    if (cl.removed[cc] || cl.len[cc] == 0) continue;
    // Leaving the loop early keeps the result valid: what was found so far is still written back
    // below.
    if (meter && meter_limit_reached(meter, base)) break;
    // The search gives up after a tenth of its allowance if it has found nothing by then.
    if (own > V || (!found && 10 * own > V)) break;
    Cl.assign(cl.begin(C), cl.end(C));
    const int clen = static_cast<int>(Cl.size());
    int r1 = -1, r2 = -1;  // the rarest and second rarest literal
    for (int x : Cl) {
      if (r1 < 0 || cl.occurrences(x) < cl.occurrences(r1)) r2 = r1, r1 = x;
      else if (r2 < 0 || cl.occurrences(x) < cl.occurrences(r2)) r2 = x;
    }
    // With C = (a or b) and D = (not a or b or c), flipping a gives {not a, b}, which lies inside
    // D. Resolving both clauses then shortens D to (b or c).
    for (int p = -1; p < clen; ++p) {
      // p < 0: C itself; else C with its literal p replaced by the complement.
      int search = r1, flip = -1;
      S.assign(Cl.begin(), Cl.end());
      std::uint64_t t1 = cl.s1[cc], t2 = cl.s2[cc];
      if (p >= 0) {
        const int l = Cl[static_cast<std::size_t>(p)];
        flip = cl.complement(l);
        S[static_cast<std::size_t>(p)] = flip;
        std::sort(S.begin(), S.end());
        // The list searched must belong to a literal of S. After flipping r1 the rarest one left
        // is r2, or else the flipped literal itself; r2 is -1 when C has one literal.
        const int other = l == r1 ? r2 : r1;
        search = other >= 0 && cl.occurrences(other) < cl.occurrences(flip) ? other : flip;
        prepdom_literal_signatures(clen, S.data(), &t1, &t2, nullptr);
      }
      if (cl.occurrences(search) >= kMaxOccurrences) continue;
      for (int q = cl.occ_start[static_cast<std::size_t>(search)]; q < cl.occ_start[static_cast<std::size_t>(search) + 1];
           ++q) {
        own += 10;
        const int D = cl.occ[static_cast<std::size_t>(q)];
        const auto dd = static_cast<std::size_t>(D);
        if (D == C || cl.removed[dd] || cl.len[dd] < clen) continue;
        if ((cl.s1[dd] & t1) != t1 || (cl.s2[dd] & t2) != t2) continue;
        own += 2.0 * cl.len[dd];
        // The signatures can only rule a clause out, so the sorted lists decide.
        if (!std::includes(cl.begin(D), cl.end(D), S.begin(), S.end())) continue;
        found = true;
        if (p < 0) {
          // A removed clause is skipped as C and as D from now on, so one of two equal clauses
          // remains.
          cl.removed[dd] = 1;
          continue;
        }
        // Resolving C and D on C's literal drops its complement from D.
        int* b = cl.lits.data() + cl.start[dd];
        int* e = b + cl.len[dd];
        // flip is in D because S is included in it. Both searches are evaluated before the copy
        // moves anything, so they find the same position.
        std::copy(std::lower_bound(b, e, flip) + 1, e, std::lower_bound(b, e, flip));
        // D had only the complement of C's single literal left, so the two rows contradict each
        // other; the column and both rows are recorded.
        if (--cl.len[dd] == 0) {
          w->bad_col = flip < n ? flip : flip - n;
          w->bad_row = cl.row[dd];
          w->bad_row2 = cl.row[cc];
          prepwork_add_work(w, work + own);
          return prepdom::kInfeasible;
        }
        // Needed for when D later serves as C: a leftover bit of the dropped literal would wrongly
        // rule out clauses that contain D.
        prepdom_literal_signatures(cl.len[dd], cl.begin(D), &cl.s1[dd], &cl.s2[dd], nullptr);
      }
    }
  }
  // Subsumed clauses go; strengthened ones lose the entries of their dropped literals.
  prepdom::Vec<int> changed(env);
  for (int c = 0; c < nc; ++c) {
    const auto cc = static_cast<std::size_t>(c);
    const int i = cl.row[cc];
    if (cl.removed[cc]) {
      prepmark_mark_columns_of_row(w->marks, w, i);
      prepdom_remove_row(w, i);
      continue;
    }
    if (cl.len[cc] == cl.orig_len[cc]) continue;
    for (MatrixNode* e = w->row_head[i]; e; e = e->next_in_row) {
      if (!live(e)) continue;
      const int j = e->col;
      // The same sign rule as when the literals were collected, so the code can be looked up in
      // the shortened clause.
      const int lit = e->value > 0 ? j + n : j;
      if (std::binary_search(cl.begin(c), cl.end(c), lit)) continue;
      prepmark_mark_column(w->marks, j);
      // Dropping a positive entry lowers p by one: x1 + x2 + x3 <= 2 becomes x1 + x2 <= 1. Without
      // a negative entry the right-hand side stays. This must read the value before it is zeroed.
      if (e->value > 0) w->rhs[i] -= 1;
      e->value = 0;
      --w->col_len[j];
      --w->row_len[i];
      e->col = -1;
    }
    ++w->modified_coefs;
    prepmark_mark_row(w->marks, i);
    changed.push_back(i);
  }
  // Entries and right-hand sides changed above, so the stored activities of these rows are stale
  // until this call.
  if (!changed.empty()) lpprep_recompute_row_activities(w, env, static_cast<int>(changed.size()), changed.data());
  prepwork_add_work(w, work + own);
  return 0;
}

}  // namespace

int prepdom_subsumed_rows(PresolveWork* w, SolverEnv* env, WorkMeter* meter) {
  return prepdom::guarded([&] { return clause_rows(w, env, meter); });
}
