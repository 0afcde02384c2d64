// The sparse elimination engine of the dependent-line factorization: set-up, the
// singleton phase, the Markowitz threshold search with rotation, elimination with fill
// and zero drop, the entry pool with its caps, the stop rules and polling.
#include "simplex/dependrow_engine.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "quorix_c.h"
#include "runtime/meter.h"
#include "runtime/timer.h"
#include "simplex/work.h"

namespace {

// Polling intervals in main-loop steps.
constexpr int kPollPresolve = 100;
// Start-basis mode polls more often than the presolve modes; step 0 is a multiple of both
// intervals, so a run polls before its first pivot.
constexpr int kPollBasis = 30;
// The density rule looks only at remainders above this many lines.
constexpr int kDensityMinLines = 50;
// Share of the remainder filled above which the sparse phase stops.
constexpr double kDenseShare = 0.3;
// Automatic presolve mode: it stops only with more rows left than this.
constexpr int kAutoMinRows = 100;
// A row dropped with its largest entry above this is not a clean combination: its
// carried right-hand side is replaced so the row is kept.
constexpr double kTinyButThere = 1e-10;
// Multiplies feas_tol: with the default 1e-6 a kept row carries a right-hand side of 1e-3.
constexpr double kKeepRhsFactor = 1000;
// Automatic dependent-row mode: columns longer than this take their rows out.
constexpr int kDenseColumnEntries = 3000;
// Average fill above which the threshold is raised (start-basis mode).
constexpr double kFillRaise = 1e5;
// At this threshold a pivot must exceed half the largest entry of the line being searched.
constexpr double kRaisedThreshold = 0.5;

}  // namespace

// The poll pointer is called without a null test in every mode but 0, so it has to be filled
// before such a run starts.
DepRowPresolveOps dependrow_presolve_ops{};

// Entries live inside the blocks, so freeing the chain ends the row, column, free and garbage
// lists together. The link is read before its block is released.
LuEngine::~LuEngine() {
  while (blocks) {
    LuBlock* next = blocks->next;
    malloc_free(env, blocks);
    blocks = next;
  }
}

// One allocation holds the block header followed directly by count entries. Existing entries stay
// where they are, so pointers in the lists remain valid as the pool grows.
int LuEngine::add_entry_block(std::int64_t count) {
  void* raw = malloc_alloc(env, sizeof(LuBlock) + static_cast<std::size_t>(count) * sizeof(LuEntry));
  if (!raw) return QRX_ERROR_OUT_OF_MEMORY;
  LuBlock* b = static_cast<LuBlock*>(raw);
  b->next = blocks;
  b->count = count;
  blocks = b;
  // What is left of the previous block joins the free list; the new one is taken in order.
  for (LuEntry* e = fresh_end; e != fresh_next;) {
    --e;
    e->col = -1;
    e->next_col = free_head;
    free_head = e;
  }
  fresh_next = reinterpret_cast<LuEntry*>(b + 1);
  fresh_end = fresh_next + count;
  // The leftovers moved above were counted when their own block was added, so the total rises by
  // the new block alone.
  free_count += count;
  return 0;
}

int LuEngine::init(const LuInput& in) {
  m = in.m;
  n = in.n;
  const std::int64_t E = in.col_start[n];
  const std::size_t mm = static_cast<std::size_t>(m) + 1, nn = static_cast<std::size_t>(n) + 1;
  // dirty and scatter are indexed by rows as well as by columns, so both are sized by the longer
  // side.
  const std::size_t big = static_cast<std::size_t>(std::max(m, n)) + 1;
  if (!rhead.alloc_zeroed(env, mm) || !chead.alloc_zeroed(env, nn) || !rcount.alloc_zeroed(env, mm) ||
      !ccount.alloc_zeroed(env, nn) || !dirty.alloc_zeroed(env, big) || !cbucket.alloc_zeroed(env, mm) ||
      !rbucket.alloc_zeroed(env, nn) || !clink.alloc_zeroed(env, 2 * nn) || !rlink.alloc_zeroed(env, 2 * mm) ||
      !scatter.alloc_zeroed(env, big))
    return QRX_ERROR_OUT_OF_MEMORY;
  // Sizes the pool in entries. With m = 100, n = 200 and E = 300 the first block holds 1000; with
  // E = 5000 the next line lifts it to 5001. At least E + 1 is required because take_entry does
  // not test for an empty pool while the matrix is loaded.
  first_block = std::max<std::int64_t>(5 * static_cast<std::int64_t>(std::max(m, n)), E / 5);
  first_block = std::max<std::int64_t>(first_block, E + 1);
  if (int rc = add_entry_block(first_block); rc != 0) return rc;
  // Columns from the last so that each list runs in increasing index order.
  for (int j = n - 1; j >= 0; --j)
    for (std::int64_t q = in.col_start[j + 1] - 1; q >= in.col_start[j]; --q) {
      // Explicit zeros are left out, so the counts that drive the buckets cover nonzeros alone.
      if (in.value[q] == 0) continue;
      LuEntry* e = take_entry();
      const int i = in.row_index[q];
      e->value = in.value[q];
      e->row = i;
      e->col = j;
      e->next_col = chead[j];
      chead[j] = e;
      ++ccount[j];
      ++live;
    }
  // Row lists in increasing column order.
  for (int j = n - 1; j >= 0; --j)
    for (LuEntry* e = chead[j]; e; e = e->next_col) {
      e->next_row = rhead[e->row];
      rhead[e->row] = e;
      ++rcount[e->row];
    }
  for (int k = 0; k < m; ++k) cbucket[k] = -1;
  for (int k = 0; k < n; ++k) rbucket[k] = -1;
  for (int j = 0; j < n; ++j) clink[2 * j] = clink[2 * j + 1] = -1;
  for (int i = 0; i < m; ++i) rlink[2 * i] = rlink[2 * i + 1] = -1;
  // Buckets list their lines in decreasing index order.
  for (int j = n - 1; j >= 0; --j) {
    // A line empty from the start counts as dropped at once, which keeps it out of rows_left and
    // cols_left and out of the buckets.
    if (ccount[j] == 0)
      ++dropped_cols;
    else
      col_bucket_append(j);
  }
  for (int i = m - 1; i >= 0; --i) {
    if (rcount[i] == 0)
      ++dropped_rows;
    else
      row_bucket_append(i);
  }
  return 0;
}

namespace {

// The list is circular, so the head's previous link is the tail and appending needs no scan.
// Appending 7 to a bucket holding just 3 makes each the other's previous and next, with 3 still
// the head.
void bucket_append(int* head, int* link, int k, int i) {
  if (head[k] < 0) {
    head[k] = i;
    link[2 * i] = link[2 * i + 1] = i;
    return;
  }
  const int h = head[k], t = link[2 * h];
  link[2 * t + 1] = i;
  link[2 * i] = t;
  link[2 * i + 1] = h;
  link[2 * h] = i;
}

void bucket_remove(int* head, int* link, int k, int i) {
  // This test makes a second removal harmless; callers use it on lines that were already taken
  // out.
  if (link[2 * i] < 0) return;  // not in a bucket
  if (link[2 * i + 1] == i) {
    head[k] = -1;
  } else {
    const int p = link[2 * i], q = link[2 * i + 1];
    link[2 * p + 1] = q;
    link[2 * q] = p;
    // Removing the head passes the role to its successor, so the order of the rest is kept.
    if (head[k] == i) head[k] = q;
  }
  link[2 * i] = link[2 * i + 1] = -1;
}

}  // namespace

// The bucket is derived from the current count: a column with 3 entries sits in bucket 2. A line
// must therefore be removed before its count changes and appended after.
void LuEngine::col_bucket_append(int j) { bucket_append(cbucket.data(), clink.data(), ccount[j] - 1, j); }
void LuEngine::col_bucket_remove(int j) {
  if (ccount[j] > 0) bucket_remove(cbucket.data(), clink.data(), ccount[j] - 1, j);
}
void LuEngine::row_bucket_append(int i) { bucket_append(rbucket.data(), rlink.data(), rcount[i] - 1, i); }
void LuEngine::row_bucket_remove(int i) {
  if (rcount[i] > 0) bucket_remove(rbucket.data(), rlink.data(), rcount[i] - 1, i);
}

// Unlinks the deleted entries of a column. Those sent to the garbage list may still be linked in a
// row list, so they must not be reused yet. Passing to_free is right just inside a full
// collection, which compacts the dirty rows before an entry is taken.
void LuEngine::compact_column(int j, bool to_free) {
  LuEntry** link = &chead[j];
  while (LuEntry* e = *link) {
    if (e->col >= 0) {
      link = &e->next_col;
      continue;
    }
    *link = e->next_col;
    if (to_free) {
      e->next_col = free_head;
      free_head = e;
      ++free_count;
    } else {
      e->next_col = garbage_head;
      garbage_head = e;
      ++garbage_count;
    }
  }
  // Bit 2 belongs to column j and bit 1 of the same byte to row j, so each compaction clears its
  // own bit.
  dirty[j] &= static_cast<unsigned char>(~2u);
}

// Deleted entries are unlinked here but not collected: they reach the garbage or free list through
// their column, and collecting them twice would corrupt that chain.
void LuEngine::compact_row(int i) {
  LuEntry** link = &rhead[i];
  while (LuEntry* e = *link) {
    if (e->col >= 0)
      link = &e->next_row;
    else
      *link = e->next_row;
  }
  dirty[i] &= static_cast<unsigned char>(~1u);
}

// Expects the row to be out of its bucket already, since the old bucket can't be found once the
// count has fallen. A row reaching 0 is counted as dropped instead of being re-bucketed.
void LuEngine::line_lowered_row(int i) {
  --rcount[i];
  if (rcount[i] == 0)
    ++dropped_rows;
  else
    row_bucket_append(i);
  dirty[i] |= 1;
}

void LuEngine::line_lowered_col(int j) {
  --ccount[j];
  if (ccount[j] == 0)
    ++dropped_cols;
  else
    col_bucket_append(j);
  dirty[j] |= 2;
}

// Lowers the crossing rows but leaves live and ccount[c] to the caller. The entries remain linked
// in their rows, now marked deleted, and the dirty bit set there tells a later scan to compact
// first.
void LuEngine::unlink_column(int c) {
  if (dirty[c] & 2) compact_column(c, false);
  LuEntry* e = chead[c];
  while (e) {
    // The successor is saved because next_col is about to become the garbage link.
    LuEntry* next = e->next_col;
    if (e->col >= 0) {
      const int i = e->row;
      row_bucket_remove(i);
      line_lowered_row(i);
      e->col = -1;
    }
    e->next_col = garbage_head;
    garbage_head = e;
    ++garbage_count;
    e = next;
  }
  chead[c] = nullptr;
}

// The row's entries stay linked in their columns and are collected when those are compacted, so
// they are not put on the garbage list here. live and rcount[r] are the caller's job.
void LuEngine::unlink_row(int r) {
  for (LuEntry* e = rhead[r]; e; e = e->next_row) {
    if (e->col < 0) continue;
    const int j = e->col;
    col_bucket_remove(j);
    line_lowered_col(j);
    e->col = -1;
  }
  rhead[r] = nullptr;
}

// The bucket removal comes first because it needs the old count. Dropping a column of 3 entries
// takes 3 from live, 1 from cols_left and one entry from each of 3 rows.
void LuEngine::drop_column(int c) {
  col_bucket_remove(c);
  live -= ccount[c];
  ccount[c] = 0;
  unlink_column(c);
  ++dropped_cols;
}

void LuEngine::drop_row(int r) {
  row_bucket_remove(r);
  live -= rcount[r];
  rcount[r] = 0;
  unlink_row(r);
  ++dropped_rows;
}

void LuEngine::mark_row_dependent(int r, double largest) {
  // A row dropped on a tiny but present entry is no clean combination: keep it.
  if (mode == 1 && has_rvals && largest > kTinyButThere) rvals[r] = kKeepRhsFactor * feas_tol;
}

// The column has no other row, so pivoting needs no update of the matrix or of rvals and creates
// no fill. The carried column values must be updated before unlink_row marks the row's entries
// deleted.
void LuEngine::pivot_singleton_column(int c, LuEntry* p) {
  const int r = p->row;
  const double a = p->value;
  live -= rcount[r];
  row_bucket_remove(r);
  // Marking the pivot deleted first makes unlink_row skip it, so column c is not lowered or
  // counted as dropped as well as pivoted.
  p->col = -1;
  if (has_cvals)
    for (LuEntry* e = rhead[r]; e; e = e->next_row)
      if (e->col >= 0) cvals[e->col] -= cvals[c] * e->value / a;
  unlink_row(r);
  rcount[r] = ccount[c] = -1;
  chead[c] = nullptr;
  // Clearing the column head cut the pivot entry off from any later compaction, so it is handed to
  // the garbage list directly.
  p->next_col = garbage_head;
  garbage_head = p;
  ++garbage_count;
  ++pivots;
}

// Mirror of the column case: the row has no other column, so just rvals changes. With rvals[r] =
// 6, pivot 2 and an entry 4 in another row, that row's value falls by 12.
void LuEngine::pivot_singleton_row(int r, LuEntry* p) {
  const int c = p->col;
  const double a = p->value;
  live -= ccount[c];
  col_bucket_remove(c);
  p->col = -1;
  if (has_rvals)
    for (LuEntry* e = chead[c]; e; e = e->next_col)
      if (e->col >= 0) rvals[e->row] -= rvals[r] * e->value / a;
  unlink_column(c);  // the pivot entry reaches the garbage list with the column
  rcount[r] = ccount[c] = -1;
  rhead[r] = nullptr;
  ++pivots;
}

// Works off lines with one entry until none is left, since each pivot or drop may create new ones.
// Columns are exhausted before each single row is taken. On return bucket 0 is empty on both
// sides, which search relies on.
int LuEngine::singleton_phase() {
  for (;;) {
    while (m > 0 && cbucket[0] >= 0) {
      const int c = cbucket[0];
      col_bucket_remove(c);
      // After compaction the list head is the single live entry; without it the head could be a
      // deleted one.
      if (dirty[c] & 2) compact_column(c, false);
      LuEntry* e = chead[c];
      const int r = e->row;
      charge(10.0 * std::max(rcount[r], 0));
      // A tiny entry drops the column as dependent when that is allowed; its row stays active with
      // one entry fewer. Otherwise even a tiny value becomes the pivot.
      if (std::fabs(e->value) < tdep && drop_cols) {
        ccount[c] = 0;
        ++dropped_cols;
        unlink_column(c);
        --live;
      } else {
        pivot_singleton_column(c, e);
      }
    }
    if (n == 0 || rbucket[0] < 0) return 0;
    const int r = rbucket[0];
    row_bucket_remove(r);
    if (dirty[r] & 1) compact_row(r);
    LuEntry* e = rhead[r];
    const int c = e->col;
    charge(10.0 * std::max(ccount[c], 0));
    if (std::fabs(e->value) < tdep && drop_rows) {
      rcount[r] = 0;
      --live;
      ++dropped_rows;
      mark_row_dependent(r, std::fabs(e->value));
      unlink_row(r);
    } else {
      pivot_singleton_row(r, e);
    }
  }
}

int LuEngine::poll(bool* end_normal) {
  *end_normal = false;
  if (mode == 0) {
    if (step % kPollBasis != 0) return 0;
    return dependrow_basis_poll(*this, end_normal);
  }
  if (step % kPollPresolve != 0) return 0;
  return dependrow_presolve_ops.poll(*this, end_normal);
}

// Runs once, after the first singleton phase. In automatic start-basis mode a remainder of 2000 by
// 3000 goes to the ordered phase with up to 1.2 million live entries; a denser one, or one with a
// shorter side under 1000, writes Markowitz back into the request.
void LuEngine::first_pass_rule(LuEnd* end, bool* ended) {
  *ended = false;
  const int e = std::min(rows_left(), cols_left());
  if (mode == 0) {
    if (!strategy) return;
    if (*strategy == kStrategyAutomatic) {
      const double area = static_cast<double>(rows_left()) * cols_left();
      if (e > 999 && static_cast<double>(live) <= 0.2 * area) {
        *end = LuEnd::Ordered;
        *ended = true;
      } else {
        *strategy = kStrategyMarkowitz;
      }
    } else if (*strategy != kStrategyMarkowitz) {
      *end = LuEnd::Ordered;
      *ended = true;
    }
    return;
  }
  if (mode != 1 || !automatic || e <= kDenseColumnEntries) return;
  // Rows meeting a very long column are left out of the factorization and kept.
  for (int j = 0; j < n; ++j) {
    if (ccount[j] <= kDenseColumnEntries) continue;
    if (dirty[j] & 2) compact_column(j, false);
    for (LuEntry* x = chead[j]; x; x = x->next_col) {
      if (x->col < 0 || rcount[x->row] <= 0) continue;
      const int r = x->row;
      if (has_rvals) rvals[r] = kKeepRhsFactor * feas_tol;
      // The walk over column j survives this call: the dropped row's entries are marked deleted
      // but keep their next_col links, and nothing is recycled here.
      drop_row(r);
      if (ccount[j] <= 0) break;
    }
  }
  if (std::min(rows_left(), cols_left()) == 0) {
    *end = LuEnd::Normal;
    *ended = true;
  }
}

// Looks for the entry with the lowest fill bound (row count - 1) x (column count - 1) among those
// large enough for their line, visiting the shortest lines first. Ties go to the larger ratio to
// the line's maximum.
void LuEngine::search(int* pr, int* pc, bool* dropped) {
  *pr = *pc = -1;
  *dropped = false;
  searched = true;
  const int e = std::min(rows_left(), cols_left());
  auto first_nonempty = [](const int* head, int count, int none) {
    for (int k = 1; k < count; ++k)
      if (head[k] >= 0) return k;
    return none;
  };
  const int a = m <= 1 ? 1 : first_nonempty(cbucket.data(), m, m);
  const int b = n <= 1 ? 1 : first_nonempty(rbucket.data(), n, n);
  const int k0 = std::min(a, b);
  // No remaining entry can cost less than this: if the shortest column has 3 entries and the
  // shortest row 4, the bound is 2 x 3 = 6. Reaching it ends the search early.
  const double L = static_cast<double>(a) * b;
  // Limits the lines examined to 8, or to half the shortest level when that is more, and to the
  // shorter side of the remainder: k0 = 40 gives 20.
  const int N = std::min(e, std::max(8, k0 / 2));
  // The starting cost m x n exceeds every real one, so the first entry that passes the threshold
  // is accepted.
  double C = static_cast<double>(m) * n, rho = 0;
  int examined = 0;
  int level = k0;
  bool stop = false;
  for (int k = k0; k < e && !stop; ++k) {
    level = k;
    // Columns with count k + 1.
    if (k < m && cbucket[k] >= 0) {
      int j = cbucket[k];
      const int head = j;
      do {
        // Read before a possible drop, which resets the column's links.
        const int next = clink[2 * j + 1];
        if (dirty[j] & 2) compact_column(j, false);
        double M = 0;
        for (LuEntry* x = chead[j]; x; x = x->next_col) M = std::max(M, std::fabs(x->value));
        if (M < tdep && drop_cols) {
          drop_column(j);
          *dropped = true;
          stop = true;
          break;
        }
        bool holds_best = false;
        if (M >= tzero) {
          for (LuEntry* x = chead[j]; x; x = x->next_col) {
            const double q = static_cast<double>(rcount[x->row] - 1) * k;
            const double ratio = std::fabs(x->value) / M;
            // With u = 0.01 and a largest entry of 1, a value of 0.05 qualifies and 0.005 does
            // not. The tie branch needs no threshold test, because rho already belongs to an
            // accepted entry.
            if ((q < C && std::fabs(x->value) > u * M) || (q == C && ratio > rho)) {
              C = q;
              rho = ratio;
              *pr = x->row;
              *pc = j;
              holds_best = true;
            }
          }
          ++examined;
          if (examined >= N || C <= L) {
            // Moving the head rotates the circular bucket: the next search of this level starts at
            // the line holding the best pivot, or else past the lines just examined.
            if (*pc >= 0) cbucket[k] = holds_best ? j : next;
            stop = true;
            break;
          }
        }
        j = next;
      } while (j != head && cbucket[k] >= 0);
      if (stop) break;
    }
    // Rows with count k + 1.
    if (k < n && rbucket[k] >= 0) {
      int i = rbucket[k];
      const int head = i;
      do {
        const int next = rlink[2 * i + 1];
        if (dirty[i] & 1) compact_row(i);
        double M = 0;
        for (LuEntry* x = rhead[i]; x; x = x->next_row) M = std::max(M, std::fabs(x->value));
        if (M < tdep && drop_rows) {
          mark_row_dependent(i, M);
          drop_row(i);
          *pr = *pc = -1;
          *dropped = true;
          stop = true;
          break;
        }
        bool holds_best = false;
        if (M >= tzero) {
          for (LuEntry* x = rhead[i]; x; x = x->next_row) {
            const double q = static_cast<double>(ccount[x->col] - 1) * k;
            const double ratio = std::fabs(x->value) / M;
            if ((q < C && std::fabs(x->value) > u * M) || (q == C && ratio > rho)) {
              C = q;
              rho = ratio;
              *pr = i;
              *pc = x->col;
              holds_best = true;
            }
          }
          ++examined;
          if (examined >= N || C <= L) {
            if (*pr >= 0) rbucket[k] = holds_best ? i : next;
            stop = true;
            break;
          }
        }
        i = next;
      } while (i != head && rbucket[k] >= 0);
    }
    if (examined >= N || C <= L) stop = true;
  }
  // A candidate found earlier in the search may lie on the dropped line, so it is given up.
  if (*dropped) *pr = *pc = -1;
  charge(10.0 * level * examined);
}

// Pivots on (r, c) in four stages: reserve entries, detach the pivot and take the crossing lines
// out of their buckets, update the remainder, then remove the pivot lines and re-bucket the
// crossing ones. A discard returns before the matrix is changed, with r and c already outside
// their buckets, so the run has to end there.
int LuEngine::eliminate(int r, int c, bool* discarded) {
  *discarded = false;
  row_bucket_remove(r);
  col_bucket_remove(c);
  // The most fill this pivot can cause: a row of 4 and a column of 3 give 3 x 2 = 6.
  const std::int64_t P = static_cast<std::int64_t>(rcount[r] - 1) * (ccount[c] - 1);
  if (fill_cap >= 0 && static_cast<double>(P) > fill_cap) {
    *discarded = true;
    return 0;
  }
  // The whole bound is reserved in advance, since take_entry does not check and a shortage in the
  // middle of the update could not be undone.
  if (P >= free_count) {
    // Garbage collection: every dirty line compacted, then the pool may grow.
    while (garbage_head) {
      // These entries may still be linked in dirty rows. That is harmless as long as no entry is
      // taken before both sweeps below are done.
      LuEntry* e = garbage_head;
      garbage_head = e->next_col;
      e->next_col = free_head;
      free_head = e;
      ++free_count;
    }
    garbage_count = 0;
    double visited = 0;
    for (int j = 0; j < n; ++j)
      if (dirty[j] & 2) {
        for (LuEntry* x = chead[j]; x; x = x->next_col) ++visited;
        compact_column(j, true);
      }
    for (int i = 0; i < m; ++i)
      if (dirty[i] & 1) {
        for (LuEntry* x = rhead[i]; x; x = x->next_row) ++visited;
        compact_row(i);
      }
    charge(visited);
    if (P >= free_count) {
      const std::int64_t add = std::max<std::int64_t>(2 * P, first_block);
      if (int rc = add_entry_block(add); rc != 0) return rc;
      allocated_since += add;
      if (growth_cap >= 0 && static_cast<double>(allocated_since) > growth_cap) {
        *discarded = true;
        return 0;
      }
    }
  }
  charge(20.0 * rcount[r] * ccount[c]);
  // The pivot lies in both lines and is counted once: 4 + 3 - 1 = 6 entries leave.
  live -= rcount[r] + ccount[c] - 1;
  // A running average in which each pivot weighs 2 per cent: from 20, a 4 by 3 pivot gives 19.6 +
  // 0.24 = 19.84.
  fill_avg = 0.98 * fill_avg + 0.02 * static_cast<double>(rcount[r]) * ccount[c];
  // Heavy fill in the start-basis mode: a safer threshold, kept by the simplex work.
  if (mode == 0 && sw && fill_avg > kFillRaise && sw->MarkowitzTol < kRaisedThreshold) {
    sw->MarkowitzTol = kRaisedThreshold;
    u = kRaisedThreshold;
  }
  // The pivot entry.
  LuEntry* pe = nullptr;
  if (dirty[r] & 1) compact_row(r);
  for (LuEntry* x = rhead[r]; x; x = x->next_row)
    if (x->col == c) pe = x;
  const double p = pe->value;
  pe->col = -1;
  // Once both lines are compacted the pivot is in neither, so the loops below meet off-pivot
  // entries alone. The row goes first; the column pass then collects the entry.
  compact_row(r);
  compact_column(c, false);
  double trows = 0, tcols = 0;
  for (LuEntry* x = chead[c]; x; x = x->next_col) {
    if (has_rvals) rvals[x->row] -= rvals[r] * x->value / p;
    // Crossing lines leave their buckets while their counts are still the old ones. They return
    // through line_lowered_row and line_lowered_col at the end, after fill and cancellation have
    // settled the counts.
    row_bucket_remove(x->row);
    trows += rcount[x->row];
  }
  for (LuEntry* x = rhead[r]; x; x = x->next_row) {
    if (has_cvals) cvals[x->col] -= cvals[c] * x->value / p;
    col_bucket_remove(x->col);
    tcols += ccount[x->col];
  }
  rcount[r] = ccount[c] = -1;
  // The Schur complement update along the cheaper side.
  auto new_entry = [&](int i, int j, double v) {
    LuEntry* e = take_entry();
    e->value = v;
    e->row = i;
    e->col = j;
    e->next_row = rhead[i];
    rhead[i] = e;
    e->next_col = chead[j];
    chead[j] = e;
    ++rcount[i];
    ++ccount[j];
    ++live;
    ++fills;
  };
  // No re-bucketing or test for 0 is needed: each crossing line still counts its entry in the
  // pivot line, so its count stays at least 1 until that entry is removed below.
  auto remove_entry = [&](LuEntry* x) {
    dirty[x->row] |= 1;
    dirty[x->col] |= 2;
    --rcount[x->row];
    --ccount[x->col];
    x->col = -1;
    --live;
  };
  // Each branch scatters the crossing lines of one direction in full, so the direction with the
  // smaller total length is chosen.
  if (tcols > trows) {
    for (LuEntry* xc = chead[c]; xc; xc = xc->next_col) {
      const int i = xc->row;
      const double mult = xc->value;
      // Required before scattering: a deleted entry has column -1 and would index before the start
      // of the array.
      if (dirty[i] & 1) compact_row(i);
      for (LuEntry* y = rhead[i]; y; y = y->next_row) scatter[y->col] = y;
      for (LuEntry* xr = rhead[r]; xr; xr = xr->next_row) {
        const int j = xr->col;
        // With pivot 2, row entry 4 and multiplier 3 the change is -6.
        const double v = -xr->value * mult / p;
        if (LuEntry* y = scatter[j]) {
          y->value += v;
          if (std::fabs(y->value) < tzero) remove_entry(y);
        } else if (std::fabs(v) >= tzero) {
          new_entry(i, j, v);
        }
      }
      for (LuEntry* y = rhead[i]; y; y = y->next_row)
        if (y->col >= 0) scatter[y->col] = nullptr;
      // Entries cancelled above have lost their column number, so the previous loop skips them.
      // Clearing along the pivot row resets their slots too, leaving scatter all null for the next
      // row.
      for (LuEntry* xr = rhead[r]; xr; xr = xr->next_row) scatter[xr->col] = nullptr;
    }
  } else {
    for (LuEntry* xr = rhead[r]; xr; xr = xr->next_row) {
      const int j = xr->col;
      const double mult = xr->value;
      // Deleted entries keep their row number, so without compaction a dead entry could be
      // scattered and updated in place of a live one.
      if (dirty[j] & 2) compact_column(j, false);
      for (LuEntry* y = chead[j]; y; y = y->next_col) scatter[y->row] = y;
      for (LuEntry* xc = chead[c]; xc; xc = xc->next_col) {
        const int i = xc->row;
        const double v = -xc->value * mult / p;
        if (LuEntry* y = scatter[i]) {
          y->value += v;
          if (std::fabs(y->value) < tzero) remove_entry(y);
        } else if (std::fabs(v) >= tzero) {
          new_entry(i, j, v);
        }
      }
      for (LuEntry* y = chead[j]; y; y = y->next_col)
        if (y->row >= 0) scatter[y->row] = nullptr;
      for (LuEntry* xc = chead[c]; xc; xc = xc->next_col) scatter[xc->row] = nullptr;
    }
  }
  // The pivot lines leave: the crossing lines lose one entry each.
  LuEntry* x = chead[c];
  while (x) {
    LuEntry* next = x->next_col;
    if (x->col >= 0) {
      // The row gets its final count and returns to a bucket, or is counted as dropped if
      // cancellation left it empty.
      line_lowered_row(x->row);
      x->col = -1;
    }
    x->next_col = garbage_head;
    garbage_head = x;
    ++garbage_count;
    x = next;
  }
  for (LuEntry* y = rhead[r]; y; y = y->next_row)
    if (y->col >= 0) {
      const int j = y->col;
      y->col = -1;
      line_lowered_col(j);
    }
  rhead[r] = nullptr;
  chead[c] = nullptr;
  ++pivots;
  if (mode == 0 && sw) sw->Iters = pivots;
  return 0;
}

// Each step polls, clears singletons, tests the stop rules, then makes one pivot or drops one
// line. Several exits leave *end at Normal, including limits and a remainder without an acceptable
// pivot, so Normal does not mean that every line was processed.
int LuEngine::run(LuEnd* end) {
  *end = LuEnd::Normal;
  for (step = 0;; ++step) {
    if (meter && pw && meter_work && meter_limit_reached(meter, meter_work)) return 0;
    bool stop_normal = false;
    if (int rc = poll(&stop_normal); rc != 0) return rc;
    if (stop_normal) return 0;
    if (int rc = singleton_phase(); rc != 0) return rc;
    const int rl = rows_left(), cl = cols_left();
    const int e = std::min(rl, cl);
    if (e <= 0) return 0;
    if (step == 0) {
      bool ended = false;
      first_pass_rule(end, &ended);
      if (ended) return 0;
    }
    if (e > kDensityMinLines) {
      // A remainder of 100 by 100 stops the sparse phase above 3000 live entries.
      const double area = static_cast<double>(rl) * cl;
      const double lleft = static_cast<double>(live);
      if (automatic && mode != 0) {
        // The first bound matters for very wide remainders: with 200 rows and 10000 columns it
        // stops above 320000 entries, well before the 600000 of the density share.
        if (rl > std::max(kAutoMinRows, dropped_rows) &&
            (lleft > 8.0 * static_cast<double>(rl) * rl || lleft > kDenseShare * area))
          return 0;
      } else if (lleft > kDenseShare * area) {
        if (mode == 0) *end = LuEnd::DenseTail;
        return 0;
      }
    }
    int r = -1, c = -1;
    bool dropped = false;
    search(&r, &c, &dropped);
    // A drop may have created singletons, so the next step clears them before searching again.
    if (dropped) continue;
    // Nothing acceptable found: the lines left over stay as they are.
    if (r < 0 || c < 0) return 0;
    bool discarded = false;
    if (int rc = eliminate(r, c, &discarded); rc != 0) return rc;
    if (discarded) {
      *end = LuEnd::Discarded;
      return 0;
    }
  }
}
