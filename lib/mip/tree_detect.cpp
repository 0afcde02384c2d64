// Structure found at MIP set-up (see tree_detect.h): columns defined by an equation of the
// others, and branch sets, chains of binaries of which exactly one is 1, each member
// linked to its chain neighbours through two small rows.
#include "mip/tree_detect.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/malloc.h"

namespace {

// Absolute tolerance, used for coefficients, right-hand sides and the activity sums of the
// balanced-row test alike.
constexpr double kUnitTol = 1e-10;
constexpr double kInfiniteBound = 1e30;
constexpr int kSetMinMembers = 10;       // a branch set has at least this many members
constexpr int kSetMemberNonzeros = 6;    // a member sits in at most this many rows
constexpr int kLinkRowLength = 3;        // a linking row has at most this many entries
constexpr int kBalancedRowLength = 4;    // the +-1 balance rule needs this many entries

std::size_t z(std::int64_t i) { return static_cast<std::size_t>(i); }

// Borrows the DetectRows it points to. p is an offset inside row i, from 0 to len(i) - 1, and is
// not range-checked.
struct Rows {
  const DetectRows* r;
  int len(int i) const { return static_cast<int>(r->end[i] - r->start[i]); }
  int col(int i, int p) const { return r->ind[r->start[i] + p]; }
  double coef(int i, int p) const { return r->val[r->start[i] + p]; }
};

// A copy of the first count entries of b from the tracked allocator (NULL and 0 for none).
template <class T>
int hand_over(SolverEnv* env, const EnvBuffer<T>& b, std::size_t count, T** out) {
  *out = nullptr;
  // An empty list counts as success with a null pointer, so callers tell "nothing found" from a
  // failed allocation by the return code alone.
  if (count == 0) return 0;
  *out = static_cast<T*>(malloc_alloc(env, count * sizeof(T)));
  if (!*out) return 10001;
  std::memcpy(*out, b.data(), count * sizeof(T));
  return 0;
}

}  // namespace

// Fills out with pointers into the model's own arrays, so nothing in it may be freed through out.
// If building the row copy fails, out stays zeroed.
int tree_detect_rows(SolverModel* model, DetectRows* out) {
  *out = DetectRows{};
  ModelData* d = model->Data;
  // A model without rows skips the build. The pointers may then be null, but m is 0 and the row
  // loops never read them.
  if (d->NumConstrs > 0 && !d->RowStart)
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
  out->m = d->NumConstrs;
  out->start = d->RowStart;
  out->end = d->RowEnd;
  out->ind = d->RowColIndex;
  out->val = d->RowValue;
  return 0;
}

// Goes through the rows once in index order and takes at most one column per row. A row holding an
// already defined column is passed over, so no defining row contains a column defined by an
// earlier one. An earlier row may still use a column defined later: x - y = 0 followed by y - z =
// 0 can define x, then y. The definitions therefore never form a cycle.
int tree_detect_defined_columns(SolverEnv* env, const ModelData* d, const DetectRows* rows, const char* types,
                                SetupStructure* out, double* work) {
  out->defined_count = 0;
  const int m = d->NumConstrs;
  const Rows rv{rows};
  EnvBuffer<char> defined;
  EnvBuffer<int> cols, defining;
  if (!defined.alloc_zeroed(env, z(d->NumVars) + 1) || !cols.alloc_zeroed(env, z(m) + 1) ||
      !defining.alloc_zeroed(env, z(m) + 1))
    return 10001;
  int count = 0;
  auto bounded = [&](int j) { return std::fabs(d->Lb[j]) < kInfiniteBound && std::fabs(d->Ub[j]) < kInfiniteBound; };
  for (int i = 0; i < m; ++i) {
    if (d->Sense[i] != '=' || std::fabs(d->Rhs[i]) > kUnitTol) continue;
    const int len = rv.len(i);
    *work += 2.0 * len;
    int found = -1;
    if (len >= 2) {
      // P and N are the candidates with coefficient +1 and -1. Each must be the only entry of its
      // sign. In x - 2y - 3z = 0, P is x, while the first negative entry already rules out N.
      int P = -1, N = -1;
      bool p_ok = true, n_ok = true, continuous = false, nonbinary = false;
      for (int p = 0; p < len; ++p) {
        const int j = rv.col(i, p);
        continuous = continuous || types[j] == 'C';
        nonbinary = nonbinary || types[j] != 'B';
      }
      for (int p = 0; p < len && (p_ok || n_ok); ++p) {
        const int j = rv.col(i, p);
        const double a = rv.coef(i, p);
        if (defined[z(j)]) {
          // Ends both unit tests. The balanced-row test below checks the defined marks again for
          // itself.
          p_ok = n_ok = false;
          break;
        }
        if (a > 0) {
          if (std::fabs(a - 1) > kUnitTol || P >= 0) p_ok = false;
          else P = j;
        } else {
          if (std::fabs(a + 1) > kUnitTol || N >= 0) n_ok = false;
          else N = j;
        }
      }
      if (P < 0) p_ok = false;
      if (N < 0) n_ok = false;
      // A binary may only be defined by a row that is binary throughout.
      if (p_ok && types[P] == 'B' && nonbinary) p_ok = false;
      if (n_ok && types[N] == 'B' && nonbinary) n_ok = false;
      // A continuous candidate wins, +1 before -1. An integer or binary one is taken only when the
      // row has no continuous column: with x integer and y continuous, x - y = 0 defines y.
      if (p_ok && types[P] == 'C') found = P;
      else if (n_ok && types[N] == 'C') found = N;
      else if (!continuous && p_ok) found = P;
      else if (!continuous && n_ok) found = N;
    }
    // Second chance for rows of +-1 entries with finite bounds. lo and hi are the smallest and
    // largest row activity. The widest column qualifies when its range equals hi and lo is -hi, so
    // its range matches those of the others together. Example: x + a - b - c = 0 with x in [0,20],
    // a in [-10,0] and b, c in [0,5] gives lo = -20, hi = 20 and a best range of 20, so x is
    // found.
    if (found < 0 && len >= kBalancedRowLength) {
      bool ok = true;
      int M = -1;
      double best = -1, lo = 0, hi = 0;
      for (int p = 0; p < len && ok; ++p) {
        const int j = rv.col(i, p);
        const double a = rv.coef(i, p);
        ok = std::fabs(std::fabs(a) - 1) <= kUnitTol && bounded(j) && !defined[z(j)];
        if (!ok) break;
        const double range = d->Ub[j] - d->Lb[j];
        // The strict comparison keeps the first of equally wide columns.
        if (range > best) best = range, M = j;
        lo += a > 0 ? a * d->Lb[j] : a * d->Ub[j];
        hi += a > 0 ? a * d->Ub[j] : a * d->Lb[j];
      }
      if (ok && M >= 0 && best > 0 && std::fabs(lo + hi) < kUnitTol && std::fabs(hi - best) < kUnitTol) found = M;
    }
    if (found < 0) continue;
    defined[z(found)] = 1;
    cols[z(count)] = found;
    defining[z(count)] = i;
    ++count;
  }
  if (hand_over(env, cols, z(count), &out->defined_cols) != 0 ||
      hand_over(env, defining, z(count), &out->defined_rows) != 0) {
    // When the second copy fails, the first is released and its pointer cleared, so out keeps no
    // dangling array. defined_count is still 0 here because it is set last.
    malloc_free(env, out->defined_cols);
    out->defined_cols = nullptr;
    return 10001;
  }
  out->defined_count = count;
  return 0;
}

// Each candidate row is tested in three stages: its entries, the linking rows of each member, then
// a walk along the neighbours that must reach every member. Rows and columns are marked as used
// only after all three pass, so a rejected row does not block a later one.
int tree_detect_branch_sets(SolverEnv* env, const ModelData* d, const DetectRows* rows, const char* types,
                            SetupStructure* out, double* work) {
  out->set_count = 0;
  const int n = d->NumVars, m = d->NumConstrs;
  if (d->NumSOS > 0) {
    out->sos_candidate = static_cast<char*>(malloc_calloc(env, z(n) + 1, 1));
    if (!out->sos_candidate) return 10001;
    for (int p = 0; p < d->SOSStart[d->NumSOS]; ++p) {
      const int j = d->SOSMember[p];
      if (types[j] == 'C') out->sos_candidate[j] = 1;
    }
    *work += d->SOSStart[d->NumSOS];
    return 0;
  }
  const Rows rv{rows};
  // A set row's members are distinct columns: per-member arrays of n entries serve
  // every row; link_mark holds the row index + 1 of the set row that listed a link.
  EnvBuffer<char> in_set, touched, member, seen;
  EnvBuffer<int> first, second, links, link_mark, pos, chain, starts, members;
  // The zero fill matters: link_mark 0 means no row yet, and starts[0] is the first offset.
  // members needs only n entries because accepted sets share no column.
  if (!in_set.alloc_zeroed(env, z(n) + 1) || !touched.alloc_zeroed(env, z(m) + 1) ||
      !member.alloc_zeroed(env, z(n) + 1) || !pos.alloc_zeroed(env, z(n) + 1) ||
      !starts.alloc_zeroed(env, z(m) + 2) || !members.alloc_zeroed(env, z(n) + 1) ||
      !first.alloc_zeroed(env, z(n) + 1) || !second.alloc_zeroed(env, z(n) + 1) ||
      !links.alloc_zeroed(env, 2 * z(n) + 2) || !link_mark.alloc_zeroed(env, z(m) + 1) ||
      !seen.alloc_zeroed(env, z(n) + 1) || !chain.alloc_zeroed(env, z(n) + 1))
    return 10001;
  // A row of the member c that links it: at most 3 entries, one non-binary, rhs 0 and
  // a negative coefficient for c (in the row's own sense: '>' rows are stored negated).
  auto linking = [&](int r, int c) {
    const int len = rv.len(r);
    if (len > kLinkRowLength || std::fabs(d->Rhs[r]) > kUnitTol) return false;
    // Undoes the stored negation of '>' rows, so the sign test sees the row as written.
    const double sign = d->Sense[r] == '>' ? -1.0 : 1.0;
    int nonbinary = 0;
    bool neg = false;
    for (int p = 0; p < len; ++p) {
      const int j = rv.col(r, p);
      if (types[j] != 'B') ++nonbinary;
      if (j == c) neg = sign * rv.coef(r, p) < 0;
    }
    return nonbinary == 1 && neg;
  };
  int sets = 0, nmembers = 0;
  for (int i = 0; i < m; ++i) {
    const int len = rv.len(i);
    if (d->Sense[i] != '=' || std::fabs(d->Rhs[i] - 1) > kUnitTol || len < kSetMinMembers) continue;
    *work += len;
    bool ok = true;
    for (int p = 0; p < len && ok; ++p) {
      const int j = rv.col(i, p);
      // The in_set test keeps sets disjoint: a column of an accepted set disqualifies any later
      // row that holds it.
      ok = types[j] == 'B' && std::fabs(rv.coef(i, p) - 1) <= kUnitTol && d->ColLen[j] <= kSetMemberNonzeros &&
           !in_set[z(j)];
    }
    if (!ok) continue;
    for (int p = 0; p < len; ++p) {
      member[z(rv.col(i, p))] = 1;
      first[z(p)] = second[z(p)] = -1;
      seen[z(p)] = 0;
    }
    int nlinks = 0;
    for (int p = 0; p < len && ok; ++p) {
      const int c = rv.col(i, p);
      int count = 0;
      for (std::int64_t k = d->ColStart[c]; k < d->ColStart[c] + d->ColLen[c]; ++k) {
        const int r = d->RowIndex[k];
        *work += 1;
        if (r == i || !linking(r, c)) continue;
        ++count;
        // Two neighbours meet the same linking row, so link_mark lets it into links once per set
        // row. A row used by an accepted set is left out, which makes nlinks too small and rejects
        // this set.
        if (!touched[z(r)] && link_mark[z(r)] != i + 1 && nlinks < 2 * len + 2) {
          link_mark[z(r)] = i + 1;
          links[z(nlinks++)] = r;
        }
        for (int q = 0; q < rv.len(r); ++q) {
          const int j = rv.col(r, q);
          // A linking row has at most three entries, exactly one of them non-binary, so at most
          // one other member can be found in it.
          if (j == c || types[j] != 'B' || !member[z(j)]) continue;
          if (first[z(p)] < 0) first[z(p)] = j;
          else if (second[z(p)] < 0) second[z(p)] = j;
          break;
        }
      }
      // A chain end also needs two linking rows, but only one of them holds a neighbour.
      ok = count == 2 && first[z(p)] >= 0;
    }
    // Must run before the rejection below, or stale member marks would show up as neighbours in
    // later rows.
    for (int p = 0; p < len; ++p) member[z(rv.col(i, p))] = 0;
    // A chain of len members has len - 1 shared linking rows plus one at each end: 10 members need
    // 9 + 2 = 11.
    if (!ok || nlinks != len + 1) continue;
    // The chain from the first member without a second neighbour.
    for (int p = 0; p < len; ++p) pos[z(rv.col(i, p))] = p;
    int at = -1;
    for (int p = 0; p < len && at < 0; ++p)
      if (second[z(p)] < 0) at = p;
    if (at < 0) continue;
    int clen = 0;
    while (at >= 0 && !seen[z(at)]) {
      seen[z(at)] = 1;
      chain[z(clen++)] = rv.col(i, at);
      int next = -1;
      // Neighbours are stored as columns while seen is indexed by row position, hence the step
      // through pos. Its entries from earlier rows are harmless, as only members of this row are
      // looked up.
      for (const int nb : {first[z(at)], second[z(at)]})
        if (nb >= 0 && !seen[z(pos[z(nb)])]) {
          next = pos[z(nb)];
          break;
        }
      at = next;
    }
    // The link count alone does not prove a single chain. A chain of 6 beside a ring of 4 has 7 +
    // 4 = 11 links for 10 members, but the walk stops after 6.
    if (clen != len) continue;
    for (int q = 0; q < nlinks; ++q) touched[z(links[z(q)])] = 1;
    for (int q = 0; q < clen; ++q) {
      in_set[z(chain[z(q)])] = 1;
      members[z(nmembers++)] = chain[z(q)];
    }
    starts[z(++sets)] = nmembers;
  }
  // set_start and set_members are not written when no set was found; set_count is 0.
  if (sets == 0) return 0;
  if (hand_over(env, starts, z(sets) + 1, &out->set_start) != 0 ||
      hand_over(env, members, z(nmembers), &out->set_members) != 0) {
    malloc_free(env, out->set_start);
    out->set_start = nullptr;
    return 10001;
  }
  out->set_count = sets;
  return 0;
}
