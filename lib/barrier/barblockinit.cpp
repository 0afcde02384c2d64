// Column-block detection.
//
// Candidates (sparse columns) are ranked by a score of their rows from the
// threshold row D on; columns with equal scores that also have the same rows from
// D on form a block. Equal patterns give equal scores, so a sort by score brings
// them together; windows of at most 64 candidates bound the comparisons.
#include "barrier/barblockinit.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "barrier/barfactor.h"
#include "barrier/barsymbolic.h"
#include "runtime/malloc.h"

namespace {

// Finds groups of sparse columns that share their rows from a threshold row on and stores them in
// the factor, where barblock_assemble reads them to update panels densely. Detection clears the
// old blocks, picks the threshold, sorts columns by score, confirms equal rows inside runs of
// equal scores, and keeps the result only if the blocks carry enough of the work. Success, with or
// without blocks, ends in barsymbolic_estimate_work, so the estimate follows the final block
// fields.
constexpr int kLongRow = 4;         // rows with more entries than this start the block region
constexpr int kTailRows = 20;       // no blocks when that region is shorter than this
constexpr int kWindow = 64;
constexpr int kMinMembers = 10;
constexpr int kMinHeight = 19;      // a block needs more common rows than this
constexpr double kMinBlockedCost = 1e6;
constexpr double kMinBlockedShare = 0.5;

template <class T>
void free_ptr(SolverEnv* env, T*& p) {
  malloc_free(env, p);
  p = nullptr;
}

}  // namespace

// The rows must be ascending. For rows 2, 5, 9 and d = 5 the tail has two entries, giving 1/(2 +
// 1.414) + 1/6 + 1/10, about 0.56. An empty tail gives about 0.707, as the square root keeps the
// divisor above zero.
double barblockinit_pattern_score(int count, const int* rows, int d) {
  const int i = static_cast<int>(std::lower_bound(rows, rows + count, d) - rows);
  double s = 1.0 / (count - i + std::sqrt(2.0));
  for (int k = i; k < count; ++k) s += 1.0 / (rows[k] + 1.0);
  return s;
}

// Leaves BlockStartRow as it is.
void barblockinit_free(SolverEnv* env, CholeskyFactor* f) {
  free_ptr(env, f->BlockOf);
  free_ptr(env, f->BlockStart);
  free_ptr(env, f->BlockMember);
  free_ptr(env, f->BlockMemberPos);
  free_ptr(env, f->BlockRowStart);
  free_ptr(env, f->BlockRows);
  f->BlockCount = 0;
  f->BlockHeight = 0;
  f->BlockFraction = 0;
}

// Returns 0 also when no blocks are kept, with the arrays null and BlockCount 0; 10001 means an
// allocation failed.
int barblockinit_detect_blocks(SolverEnv* env, CholeskyFactor* f, const NormalMatrix* a) {
  barblockinit_free(env, f);
  const int rows = a->Rows, cols = a->Cols;
  int d = rows;
  for (int i = 0; i < rows; ++i)
    if (a->RowEnd[i] - a->RowStart[i] > kLongRow) {
      d = i;
      break;
    }
  f->BlockStartRow = d;
  // With 100 rows, a threshold row of 80 or later ends the search. Without a long row d equals
  // rows and ends it too.
  if (d >= rows - kTailRows) {
    barsymbolic_estimate_work(f);
    return 0;
  }
  EnvBuffer<int> cand, group, members;
  EnvBuffer<double> score;
  if (!cand.alloc_zeroed(env, static_cast<std::size_t>(cols) + 1) ||
      !score.alloc_zeroed(env, static_cast<std::size_t>(cols) + 1) ||
      !group.alloc_zeroed(env, static_cast<std::size_t>(cols) + 1) ||
      !members.alloc_zeroed(env, static_cast<std::size_t>(cols) + 1))
    return 10001;
  int nc = 0;
  double total = 0;
  for (int j = 0; j < cols; ++j) {
    if (a->DenseIndex && a->DenseIndex[j] >= 0) continue;
    cand[nc++] = j;
    score[j] = barblockinit_pattern_score(a->ColLen[j], a->RowIndex + a->ColStart[j], d);
    // Uses the full column length, while the blocked cost counts only tails, so the blocked share
    // cannot exceed 1.
    total += static_cast<double>(a->ColLen[j]) * a->ColLen[j];
  }
  // Equal scores keep ascending column order, which makes the block layout deterministic.
  std::stable_sort(cand.data(), cand.data() + nc, [&](int x, int y) { return score[x] > score[y]; });
  auto lower = [&](int j) {
    const int* r = a->RowIndex + a->ColStart[j];
    return static_cast<int>(std::lower_bound(r, r + a->ColLen[j], d) - r);
  };
  // group[k]: block of the k-th member kept; members listed in candidate order.
  int nblocks = 0, nmembers = 0, height = 0;
  double blocked = 0;
  for (int i = 0; i < nc;) {
    const int wend = std::min(nc, i + kWindow);
    // A run ends at the window, so 70 equal columns split into 64 and 6, and the last 6 stay
    // unblocked.
    int run = 1;
    while (i + run < wend && score[cand[i + run]] == score[cand[i]]) ++run;
    const int first = cand[i];
    const int x = a->ColLen[first] - lower(first);
    if (run >= kMinMembers && x > kMinHeight) {
      const int* fr = a->RowIndex + a->ColStart[first] + lower(first);
      int m = 0;
      for (int k = 0; k < run; ++k) {
        const int j = cand[i + k];
        const int lj = lower(j);
        // Different rows can give the same score, so the rows themselves decide. Columns rejected
        // here join no block.
        if (a->ColLen[j] - lj != x || !std::equal(fr, fr + x, a->RowIndex + a->ColStart[j] + lj)) continue;
        members[nmembers] = j;
        group[nmembers++] = nblocks;
        ++m;
      }
      blocked += static_cast<double>(x) * m * x;
      height = std::max(height, x);
      ++nblocks;
    }
    i += run;
  }
  // 100 members with 100 common rows cost exactly 1e6 and pass the first limit. Passing also means
  // total is positive for the division below.
  if (nblocks == 0 || blocked < kMinBlockedCost || blocked < kMinBlockedShare * total) {
    barsymbolic_estimate_work(f);
    return 0;
  }
  f->BlockOf = static_cast<int*>(malloc_alloc(env, sizeof(int) * static_cast<std::size_t>(std::max(cols, 1))));
  f->BlockStart = static_cast<int*>(malloc_alloc(env, sizeof(int) * (static_cast<std::size_t>(nblocks) + 1)));
  f->BlockMember = static_cast<int*>(malloc_alloc(env, sizeof(int) * static_cast<std::size_t>(nmembers)));
  f->BlockMemberPos = static_cast<std::int64_t*>(malloc_alloc(env, sizeof(std::int64_t) * static_cast<std::size_t>(nmembers)));
  f->BlockRowStart = static_cast<int*>(malloc_alloc(env, sizeof(int) * (static_cast<std::size_t>(nblocks) + 1)));
  if (!f->BlockOf || !f->BlockStart || !f->BlockMember || !f->BlockMemberPos || !f->BlockRowStart) {
    barblockinit_free(env, f);
    return 10001;
  }
  // -1 marks a column outside the blocks.
  std::fill(f->BlockOf, f->BlockOf + cols, -1);
  std::int64_t nrows = 0;
  for (int k = 0, b = -1; k < nmembers; ++k) {
    const int j = members[k];
    f->BlockOf[j] = group[k];
    f->BlockMember[k] = j;
    // Position of the first common row within the column, so that offset k from here matches entry
    // k of the block's rows in barblock_assemble.
    f->BlockMemberPos[k] = a->ColStart[j] + lower(j);
    if (group[k] != b) {
      b = group[k];
      f->BlockStart[b] = k;
      f->BlockRowStart[b] = static_cast<int>(nrows);
      nrows += a->ColLen[j] - lower(j);
    }
  }
  // Closing entries, so that block b ends where b + 1 starts, for the last block as well.
  f->BlockStart[nblocks] = nmembers;
  f->BlockRowStart[nblocks] = static_cast<int>(nrows);
  f->BlockRows = static_cast<int*>(malloc_alloc(env, sizeof(int) * static_cast<std::size_t>(std::max<std::int64_t>(nrows, 1))));
  if (!f->BlockRows) {
    barblockinit_free(env, f);
    return 10001;
  }
  for (int b = 0; b < nblocks; ++b) {
    // The first member can stand for its block because the members have identical tails.
    const int j = f->BlockMember[f->BlockStart[b]];
    std::copy(a->RowIndex + a->ColStart[j] + lower(j), a->RowIndex + a->ColStart[j] + a->ColLen[j],
              f->BlockRows + f->BlockRowStart[b]);
  }
  f->BlockCount = nblocks;
  f->BlockHeight = height;
  f->BlockFraction = blocked / total;
  barsymbolic_estimate_work(f);
  return 0;
}
