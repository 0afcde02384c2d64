// Structure found at MIP set-up (see tree_detect.h): columns defined by an equation of the
// others, and branch sets, chains of binaries of which exactly one is 1, each member
// linked to its chain neighbours through two small rows.
#include "mip/tree_detect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "model/model.h"

namespace {

constexpr double kUnitTol = 1e-10;
constexpr double kInfiniteBound = 1e30;
constexpr int kSetMinMembers = 10;       // a branch set has at least this many members
constexpr int kSetMemberNonzeros = 6;    // a member sits in at most this many rows
constexpr int kLinkRowLength = 3;        // a linking row has at most this many entries
constexpr int kBalancedRowLength = 4;    // the +-1 balance rule needs this many entries

// Rows of d in row-wise form (stored values: '>' rows negated).
struct RowView {
  std::vector<std::int64_t> start;
  std::vector<int> ind;
  std::vector<double> val;
  explicit RowView(const ModelData* d) : start(static_cast<std::size_t>(d->NumConstrs) + 1, 0) {
    const int n = d->NumVars, m = d->NumConstrs;
    for (int j = 0; j < n; ++j)
      for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k)
        start[static_cast<std::size_t>(d->RowIndex[k]) + 1] += 1;
    for (int i = 0; i < m; ++i) start[static_cast<std::size_t>(i) + 1] += start[static_cast<std::size_t>(i)];
    ind.resize(static_cast<std::size_t>(start[static_cast<std::size_t>(m)]));
    val.resize(ind.size());
    std::vector<std::int64_t> fill(start.begin(), start.end() - 1);
    for (int j = 0; j < n; ++j)
      for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
        const std::size_t at = static_cast<std::size_t>(fill[static_cast<std::size_t>(d->RowIndex[k])]++);
        ind[at] = j;
        val[at] = d->ColValue[k];
      }
  }
  int len(int i) const { return static_cast<int>(start[static_cast<std::size_t>(i) + 1] - start[static_cast<std::size_t>(i)]); }
  int col(int i, int p) const { return ind[static_cast<std::size_t>(start[static_cast<std::size_t>(i)] + p)]; }
  double coef(int i, int p) const { return val[static_cast<std::size_t>(start[static_cast<std::size_t>(i)] + p)]; }
};

// The user's coefficient sign of a stored row ('>' rows are stored negated).
double row_sign(const ModelData* d, int i) { return d->Sense[i] == '>' ? -1.0 : 1.0; }

}  // namespace

int tree_detect_defined_columns(const ModelData* d, const char* types, std::vector<int>* cols, std::vector<int>* rows) {
  const int m = d->NumConstrs;
  const RowView rv(d);
  std::vector<char> defined(static_cast<std::size_t>(d->NumVars), 0);
  auto bounded = [&](int j) { return std::fabs(d->Lb[j]) < kInfiniteBound && std::fabs(d->Ub[j]) < kInfiniteBound; };
  for (int i = 0; i < m; ++i) {
    if (d->Sense[i] != '=' || std::fabs(d->Rhs[i]) > kUnitTol) continue;
    const int len = rv.len(i);
    int found = -1;
    if (len >= 2) {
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
        if (defined[static_cast<std::size_t>(j)]) {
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
      if (p_ok && types[P] == 'B' && nonbinary) p_ok = false;
      if (n_ok && types[N] == 'B' && nonbinary) n_ok = false;
      if (p_ok && types[P] == 'C') found = P;
      else if (n_ok && types[N] == 'C') found = N;
      else if (!continuous && p_ok) found = P;
      else if (!continuous && n_ok) found = N;
    }
    if (found < 0 && len >= kBalancedRowLength) {
      bool ok = true;
      int M = -1;
      double best = -1, lo = 0, hi = 0;
      for (int p = 0; p < len && ok; ++p) {
        const int j = rv.col(i, p);
        const double a = rv.coef(i, p);
        ok = std::fabs(std::fabs(a) - 1) <= kUnitTol && bounded(j) && !defined[static_cast<std::size_t>(j)];
        if (!ok) break;
        const double range = d->Ub[j] - d->Lb[j];
        if (range > best) best = range, M = j;
        lo += a > 0 ? a * d->Lb[j] : a * d->Ub[j];
        hi += a > 0 ? a * d->Ub[j] : a * d->Lb[j];
      }
      if (ok && M >= 0 && best > 0 && std::fabs(lo + hi) < kUnitTol && std::fabs(hi - best) < kUnitTol) found = M;
    }
    if (found < 0) continue;
    defined[static_cast<std::size_t>(found)] = 1;
    cols->push_back(found);
    rows->push_back(i);
  }
  return 0;
}

int tree_detect_branch_sets(const ModelData* d, const char* types, std::vector<int>* starts, std::vector<int>* members) {
  starts->assign(1, 0);
  members->clear();
  if (d->NumSOS > 0) return 0;
  const int n = d->NumVars, m = d->NumConstrs;
  const RowView rv(d);
  std::vector<int> in_set(static_cast<std::size_t>(n), -1);
  std::vector<char> touched(static_cast<std::size_t>(m), 0);
  // A row of the member c that links it: at most 3 entries, one non-binary, rhs 0 and
  // a negative coefficient for c.
  auto linking = [&](int r, int c) {
    const int len = rv.len(r);
    if (len > kLinkRowLength || std::fabs(d->Rhs[r]) > kUnitTol) return false;
    int nonbinary = 0;
    bool neg = false;
    for (int p = 0; p < len; ++p) {
      const int j = rv.col(r, p);
      if (types[j] != 'B') ++nonbinary;
      if (j == c) neg = row_sign(d, r) * rv.coef(r, p) < 0;
    }
    return nonbinary == 1 && neg;
  };
  for (int i = 0; i < m; ++i) {
    const int len = rv.len(i);
    if (d->Sense[i] != '=' || std::fabs(d->Rhs[i] - 1) > kUnitTol || len < kSetMinMembers) continue;
    bool ok = true;
    for (int p = 0; p < len && ok; ++p) {
      const int j = rv.col(i, p);
      ok = types[j] == 'B' && std::fabs(rv.coef(i, p) - 1) <= kUnitTol && d->ColLen[j] <= kSetMemberNonzeros &&
           in_set[static_cast<std::size_t>(j)] < 0;
    }
    if (!ok) continue;
    std::vector<char> member(static_cast<std::size_t>(n), 0);
    for (int p = 0; p < len; ++p) member[static_cast<std::size_t>(rv.col(i, p))] = 1;
    std::vector<int> first(static_cast<std::size_t>(len), -1), second(static_cast<std::size_t>(len), -1);
    std::vector<int> links;
    for (int p = 0; p < len && ok; ++p) {
      const int c = rv.col(i, p);
      int count = 0;
      for (std::int64_t k = d->ColStart[c]; k < d->ColStart[c] + d->ColLen[c]; ++k) {
        const int r = d->RowIndex[k];
        if (r == i || !linking(r, c)) continue;
        ++count;
        if (!touched[static_cast<std::size_t>(r)] && std::find(links.begin(), links.end(), r) == links.end())
          links.push_back(r);
        for (int q = 0; q < rv.len(r); ++q) {
          const int j = rv.col(r, q);
          if (j == c || types[j] != 'B' || !member[static_cast<std::size_t>(j)]) continue;
          if (first[static_cast<std::size_t>(p)] < 0) first[static_cast<std::size_t>(p)] = j;
          else if (second[static_cast<std::size_t>(p)] < 0) second[static_cast<std::size_t>(p)] = j;
          break;
        }
      }
      ok = count == 2 && first[static_cast<std::size_t>(p)] >= 0;
    }
    if (!ok || static_cast<int>(links.size()) != len + 1) continue;
    // The chain from the first member without a second neighbour.
    std::vector<int> pos(static_cast<std::size_t>(n), -1);
    for (int p = 0; p < len; ++p) pos[static_cast<std::size_t>(rv.col(i, p))] = p;
    int at = -1;
    for (int p = 0; p < len && at < 0; ++p)
      if (second[static_cast<std::size_t>(p)] < 0) at = p;
    if (at < 0) continue;
    std::vector<int> chain;
    std::vector<char> seen(static_cast<std::size_t>(len), 0);
    while (at >= 0 && !seen[static_cast<std::size_t>(at)]) {
      seen[static_cast<std::size_t>(at)] = 1;
      chain.push_back(rv.col(i, at));
      int next = -1;
      for (const int nb : {first[static_cast<std::size_t>(at)], second[static_cast<std::size_t>(at)]})
        if (nb >= 0 && !seen[static_cast<std::size_t>(pos[static_cast<std::size_t>(nb)])]) {
          next = pos[static_cast<std::size_t>(nb)];
          break;
        }
      at = next;
    }
    if (static_cast<int>(chain.size()) != len) continue;
    for (const int r : links) touched[static_cast<std::size_t>(r)] = 1;
    const int set = static_cast<int>(starts->size()) - 1;
    for (const int j : chain) {
      in_set[static_cast<std::size_t>(j)] = set;
      members->push_back(j);
    }
    starts->push_back(static_cast<int>(members->size()));
  }
  return 0;
}
