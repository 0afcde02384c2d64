// The automatic cut aggregation length (see tree_detect.h). Chain rows and their links
// are found in one sweep over the rows; walks then follow the links from every column
// that ends a chain, each column visited once.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/boundset.h"
#include "mip/tree.h"
#include "mip/tree_detect.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace {

constexpr double kUnitTol = 1e-10;
// Counts rows that pass the chain-row test, whether or not they end up with a link.
constexpr int kMinChainRows = 100;   // fewer chain rows leave the setting alone
constexpr int kMinChainLength = 10;  // a walk of more rows than this is a chain
// Half the longest chain, up to these lengths before and after a restart.
constexpr int kShortChain = 22;
// Each threshold is where halving reaches the cap: 21 / 2 = 10 and 31 / 2 = 15, so longer chains
// simply stay at the cap.
constexpr int kShortChainRestarted = 32;
constexpr int kLongLength = 10;
constexpr int kLongLengthRestarted = 15;
// Overwrites a column's link count, which is otherwise 0 to 2, so the tests for a start and for a
// next column both turn a visited column away.
constexpr int kVisited = -1;

}  // namespace

int tree_detect_aggregation_length(const MipState* s, int restarted, int* length, double* work) {
  const ModelData* d = s->model->Data;
  SolverEnv* env = s->model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  const auto un = static_cast<std::size_t>(n) + 1, um = static_cast<std::size_t>(m) + 1;
  EnvBuffer<int> vub, count, link, starts, row_start, row_ind;
  EnvBuffer<double> row_val;
  // link holds two halves of um entries, one per link side. starts has room for one entry per row
  // from the sweep and one per column afterwards.
  if (!vub.alloc_zeroed(env, un) || !count.alloc_zeroed(env, un) || !link.alloc_zeroed(env, 2 * um) ||
      !starts.alloc_zeroed(env, 2 * un + um) || !row_start.alloc_zeroed(env, um) ||
      !row_ind.alloc_zeroed(env, static_cast<std::size_t>(d->NumNZs) + 1) ||
      !row_val.alloc_zeroed(env, static_cast<std::size_t>(d->NumNZs) + 1))
    return 10001;
  boundset_map_vub_binaries(s, vub.data(), n);
  // Row-wise copy of the stored rows ('=' rows are stored as written).
  for (int j = 0; j < n; ++j)
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) ++row_start[static_cast<std::size_t>(d->RowIndex[k]) + 1];
  // The counts were stored one place up, so this running sum leaves the start of row i in
  // row_start[i] and its end in row_start[i + 1].
  for (int i = 0; i < m; ++i) row_start[static_cast<std::size_t>(i) + 1] += row_start[static_cast<std::size_t>(i)];
  {
    // A separate cursor per row, because row_start is still needed for the sweep below.
    EnvBuffer<int> fill;
    if (!fill.alloc_zeroed(env, um)) return 10001;
    for (int i = 0; i < m; ++i) fill[static_cast<std::size_t>(i)] = row_start[static_cast<std::size_t>(i)];
    for (int j = 0; j < n; ++j)
      for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
        const auto at = static_cast<std::size_t>(fill[static_cast<std::size_t>(d->RowIndex[k])]++);
        row_ind[at] = j;
        row_val[at] = d->ColValue[k];
      }
  }
  if (work) *work += 2.0 * static_cast<double>(d->NumNZs) + m;
  const auto is_free = [&](int j) { return vub[static_cast<std::size_t>(j)] < 0; };
  const auto nonzeros = [&](int j) { return d->ColLen[j]; };
  int* first_link = link.data();
  int* second_link = link.data() + um;
  int nstart = 0, chain_rows = 0;
  for (int i = 0; i < m; ++i) {
    // Set before any row is skipped: a walk can step into a row that is no chain row, and must
    // then read -1 for both links.
    first_link[i] = second_link[i] = -1;
    if (d->Sense[i] != '=') continue;
    const int b = row_start[static_cast<std::size_t>(i)], e = row_start[static_cast<std::size_t>(i) + 1];
    int frees = 0, P = -1, N = -1;
    bool ok = e > b;
    for (int q = b; q < e && ok; ++q) {
      const int j = row_ind[static_cast<std::size_t>(q)];
      const double a = row_val[static_cast<std::size_t>(q)];
      ok = s->col_types[j] == 'C' && std::fabs(std::fabs(a) - 1.0) <= kUnitTol;
      // Columns bounded by a binary must still be continuous with a unit coefficient, but they do
      // not count as free and never link rows.
      if (!ok || !is_free(j)) continue;
      // With at most two nonzeros a free column joins at most two rows, which is why a walk never
      // has to branch.
      ok = nonzeros(j) <= 2;
      ++frees;
      (a > 0 ? P : N) = j;
    }
    if (work) *work += e - b;
    if (!ok || frees < 1 || frees > 2) continue;
    ++chain_rows;
    if (frees == 1) {
      // A single free column links onward only if it also sits in a second row. It is listed as a
      // start at once, since this row ends the chain.
      const int c = P >= 0 && nonzeros(P) == 2 ? P : (N >= 0 && nonzeros(N) == 2 ? N : -1);
      if (c < 0) continue;
      (c == P ? first_link : second_link)[i] = c;
      count[static_cast<std::size_t>(c)] += 1;
      starts[static_cast<std::size_t>(nstart++)] = c;
    } else if (P >= 0 && N >= 0) {
      // Only free columns of opposite sign link. A row with two of the same sign counts as a chain
      // row but gets no links.
      first_link[i] = P;
      second_link[i] = N;
      count[static_cast<std::size_t>(P)] += 1;
      count[static_cast<std::size_t>(N)] += 1;
    }
  }
  if (chain_rows < kMinChainRows) return 0;
  // Columns linked from just one row are ends too. One already listed by the sweep may appear
  // twice; the visited mark stops the second walk.
  for (int j = 0; j < n; ++j)
    if (count[static_cast<std::size_t>(j)] == 1) starts[static_cast<std::size_t>(nstart++)] = j;
  // The rows of a column in column order (-1 none).
  const auto row_of = [&](int j, int k) { return k < d->ColLen[j] ? d->RowIndex[d->ColStart[j] + k] : -1; };
  const auto has_link = [&](int i) { return i >= 0 && (first_link[i] >= 0 || second_link[i] >= 0); };
  int longest = 0;
  for (int t = 0; t < nstart; ++t) {
    int c = starts[static_cast<std::size_t>(t)];
    const int cc = count[static_cast<std::size_t>(c)];
    if (cc <= 0) continue;
    const int r0 = row_of(c, 0), r1 = row_of(c, 1);
    int arrive = -1, rows = 0;
    if (cc == 1) {
      // Pretends to arrive from the row that is not to be walked, so the loop leaves through the
      // other. With a single nonzero, arrive stays -1 and the loop enters that one row.
      if (nonzeros(c) > 1) arrive = has_link(r0) ? r1 : r0;
    } else {
      // A start with count 2 came from a one-free-column row. That row becomes the arrival side
      // and is counted here, because the loop counts only rows it moves into.
      const bool only = (first_link[r0] == c && second_link[r0] < 0) || (second_link[r0] == c && first_link[r0] < 0);
      arrive = only ? r0 : r1;
      ++rows;
    }
    count[static_cast<std::size_t>(c)] = kVisited;
    for (;;) {
      const int a0 = row_of(c, 0);
      // Picks the column's row other than the one just left, or -1 when there is none.
      const int R = a0 != arrive ? a0 : row_of(c, 1);
      if (R < 0) break;
      ++rows;
      const int dnext = first_link[R] != c ? first_link[R] : second_link[R];
      if (work) *work += 3;
      // Goes on only through an unvisited column linked from two rows. For rows A (c1 - c2) and B
      // (c2 - c3), the walk from c1 counts A, passes c2, counts B and stops at c3, giving 2 rows.
      if (dnext < 0 || count[static_cast<std::size_t>(dnext)] < 2) break;
      count[static_cast<std::size_t>(dnext)] = kVisited;
      arrive = R;
      c = dnext;
    }
    if (rows > kMinChainLength) longest = std::max(longest, rows);
  }
  // Without a chain of more than 10 rows *length keeps its value. The shortest one, 11 rows, gives
  // 5.
  if (longest == 0) return 0;
  if (!restarted) *length = longest < kShortChain ? longest / 2 : kLongLength;
  else *length = longest < kShortChainRestarted ? longest / 2 : kLongLengthRestarted;
  return 0;
}
