// The symbolic analysis of the barrier factor.
//
// Phases, in order: rows before dense nodes in the ordering; column structures by
// merging the children's lists along the elimination tree (a column whose list is
// its predecessor's minus one entry shares it); fundamental supernodes;
// amalgamation into parents when the extra operations are small, then merging of
// equal single-column siblings; a postorder numbering that keeps every subtree
// contiguous, dense supernodes last; counts; panel width and panels; update lists;
// the task schedule; the work estimates. Working arrays are released on every path.
#include "barrier/barsymbolic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "barrier/barfactor.h"
#include "barrier/barkkt.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/sort.h"

namespace {

// First capacity of the row storage, in indices per column; it grows by this factor.
constexpr std::int64_t kRowStoragePerColumn = 5;
constexpr double kRowStorageGrowth = 1.2;
// Amalgamation: extra operations allowed are f x (rows below)^2 + kAmalgamateSlack,
// with the generous f for narrow supernodes and the strict one from the panel width on.
constexpr double kAmalgamateNarrow = 3.0;
constexpr double kAmalgamateWide = 0.1;
constexpr double kAmalgamateSlack = 1000.0;
// Sibling merging: single columns with more rows than this join equal siblings up to this size.
constexpr int kSiblingSize = 24;
// Supernodes of fewer columns count as small operations.
constexpr int kSmallSupernode = 5;
// Threaded panel width: critical-path estimate bounds.
constexpr int kPanelNarrow = 48;
constexpr int kPanelStep = 24;
constexpr int kPanelMin = 8;
// Tasks: subtrees up to max(root work / threads / kTaskShare, kTaskMinWork) form one task;
// independent tasks are batched up to kTaskMinWork.
constexpr double kTaskShare = 10.0;
constexpr double kTaskMinWork = 1e6;
// Factors with less serial work than this run on one thread.
constexpr double kSerialThreshold = 1e6;

// Sum of squares 1..k.
double sum_sq(double k) { return k * (k + 1) * (2 * k + 1) / 6; }

// Asks for at least one element, so an empty array is not a zero-byte request and callers can
// treat null as failure. The memory is not initialised.
template <class T>
T* alloc_n(SolverEnv* env, std::int64_t n) {
  return static_cast<T*>(malloc_alloc(env, sizeof(T) * static_cast<std::size_t>(std::max<std::int64_t>(n, 1))));
}

// Working arrays of one analysis; every one released by the destructor.
struct Scratch {
  SolverEnv* env;
  // Stamp array: mark[r] == j means that r is already in the list of column j, so no clearing is
  // needed between columns. Later phases reuse it for the new counts, the dense row patterns and
  // the update cursors.
  int* mark = nullptr;
  // head and next chain the children of each column in the elimination tree. Once the column
  // structures are done they serve as the order and the stack of the postorder.
  int* head = nullptr;
  int* next = nullptr;
  // By ordering position: the node placed there, the inverse of f->Perm until the final
  // renumbering.
  int* inv = nullptr;
  std::int64_t* start = nullptr;  // by column: start of its list in the growing storage
  int* storage = nullptr;
  std::int64_t capacity = 0;
  int* colsuper = nullptr;
  // Supernode tree (ns + 1 entries, the last standing for the root)
  int* sfirst = nullptr;
  // By supernode: rows of its first column, its own columns included, so srows - ssize rows lie
  // below the block.
  int* srows = nullptr;
  // By supernode: number of columns; 0 marks one that has been merged into another.
  int* ssize = nullptr;
  int* sparent = nullptr;
  int* schild = nullptr;
  int* ssib = nullptr;
  int* scols = nullptr;    // by column: next column of its supernode's column list, -1 last
  int* slast = nullptr;    // by supernode: last column of its column list
  int* shigh = nullptr;    // by supernode: highest old column
  // By old column: its number after the postorder.
  int* newnum = nullptr;
  ~Scratch() {
    for (void* p : {static_cast<void*>(mark), static_cast<void*>(head), static_cast<void*>(next),
                    static_cast<void*>(inv), static_cast<void*>(start), static_cast<void*>(storage),
                    static_cast<void*>(colsuper), static_cast<void*>(sfirst),
                    static_cast<void*>(srows), static_cast<void*>(ssize),
                    static_cast<void*>(sparent), static_cast<void*>(schild),
                    static_cast<void*>(ssib), static_cast<void*>(scols), static_cast<void*>(slast),
                    static_cast<void*>(shigh), static_cast<void*>(newnum)})
      malloc_free(env, p);
  }
};

// Stable split of the ordering: constraint rows take positions 0..m-1, dense nodes
// m..n-1, each group in its ordering order. The analysis and the numeric assembly
// rely on it.
void rows_first(CholeskyFactor* f, int* inv) {
  // Both passes read the old order from inv while they overwrite Perm, so inv may be rebuilt only
  // after the second pass.
  const int n = f->n, m = f->NumNormalRows;
  int pos = 0;
  for (int p = 0; p < n; ++p)
    if (inv[p] < m) f->Perm[inv[p]] = pos++;
  for (int p = 0; p < n; ++p)
    if (inv[p] >= m) f->Perm[inv[p]] = pos++;
  for (int i = 0; i < n; ++i) inv[f->Perm[i]] = i;
}

// Column structures. Fills f->ColCount and s.start/s.storage (lists by ordering position).
int column_structures(SolverEnv* env, CholeskyFactor* f, const NormalMatrix* a, Scratch& s) {
  const int n = f->n, m = f->NumNormalRows;
  const int* perm = f->Perm;
  s.capacity = kRowStoragePerColumn * n;
  s.storage = alloc_n<int>(env, s.capacity);
  if (!s.storage) return 10001;
  std::int64_t used = 0;
  for (int j = 0; j < n; ++j) {
    // Room for n more indices is secured before a column starts, so the appends below need no
    // check. The list pointer is taken only afterwards, since growing the storage can move it.
    if (s.capacity < used + n) {
      const std::int64_t cap = std::max(static_cast<std::int64_t>(kRowStorageGrowth * s.capacity), used + n);
      void* p = malloc_realloc(env, s.storage, sizeof(int) * static_cast<std::size_t>(cap));
      if (!p) return 10001;
      s.storage = static_cast<int*>(p);
      s.capacity = cap;
    }
    int* list = s.storage + used;
    int count = 1;
    list[0] = j;
    s.mark[j] = j;
    // The children of j are the earlier columns whose first row below the diagonal is j. Their
    // rows beyond j are fill in column j. Entry 0 of a child's list is the child itself and is
    // skipped.
    for (int c = s.head[j]; c >= 0; c = s.next[c]) {
      const int* cl = s.storage + s.start[c];
      for (int q = 1; q < f->ColCount[c]; ++q) {
        const int r = cl[q];
        if (r > j && s.mark[r] != j) {
          s.mark[r] = j;
          list[count++] = r;
        }
      }
    }
    // A list of n - j entries already holds every position from j on, so the matrix pattern cannot
    // add to it.
    if (count < n - j) {
      if (f->MatrixMode != kFactorNormal) {
        // The pattern's neighbours; j itself is marked already.
        int cnt = count;
        barkkt_collect_neighbours(f, j, perm, s.inv, s.mark, list, &cnt);
        count = cnt;
      } else if (j < m) {
        // Row r of the product gets an entry for each row that shares a nondense matrix column
        // with it. The rows of every such column are therefore walked, and the marks drop repeats.
        const int r = s.inv[j];
        const int full = n - j;
        for (std::int64_t e = a->RowStart[r]; e < a->RowEnd[r] && count < full; ++e) {
          const int k = a->RowColIndex[e];
          const int d = a->DenseIndex ? a->DenseIndex[k] : -1;
          // A dense column stays out of the product and is represented by its node m + d. That
          // node sits at position m or later while j < m, so no test for p > j is needed.
          if (d >= 0) {
            const int p = perm[m + d];
            if (s.mark[p] != j) {
              s.mark[p] = j;
              list[count++] = p;
            }
            continue;
          }
          const std::int64_t b = a->ColStart[k], end = b + a->ColLen[k];
          for (std::int64_t q = b; q < end && count < full; ++q) {
            const int p = perm[a->RowIndex[q]];
            if (p > j && p < m && s.mark[p] != j) {
              s.mark[p] = j;
              list[count++] = p;
            }
          }
        }
      }
    }
    f->ColCount[j] = count;
    // When the previous column's first row below the diagonal is j, the rest of its list is
    // contained in this one, and equal counts make the two the same. Column 3 with {3, 4, 7, 9}
    // and column 4 with {4, 7, 9} share storage. As used does not advance, the next column
    // overwrites the list just built.
    if (j > 0 && f->ColCount[j - 1] - 1 == count && f->ColCount[j - 1] > 1 &&
        s.storage[s.start[j - 1] + 1] == j) {
      s.start[j] = s.start[j - 1] + 1;
    } else {
      // Sorting leaves j in front, as the other entries are larger, and puts the parent in the
      // elimination tree at index 1.
      sort_int_asc(count, list);
      s.start[j] = used;
      used += count;
    }
    // The parent comes later than j, so its child chain is complete by the time the main loop
    // reaches it.
    if (count > 1) {
      const int parent = s.storage[s.start[j] + 1];
      s.next[j] = s.head[parent];
      s.head[parent] = j;
    }
  }
  return 0;
}

// Tells whether a and b are both constraint rows or both dense nodes. Every merge tests it, so no
// supernode crosses position m and loops over supernodes can stop exactly there.
bool same_side(int a, int b, int m) { return (a < m) == (b < m); }

// Removes child c from p's child list.
void unlink_child(Scratch& s, int p, int c) {
  // Walks the links themselves, so the first child needs no special case. c must be in p's list,
  // since the walk has no other end.
  int* link = &s.schild[p];
  while (*link != c) link = &s.ssib[*link];
  *link = s.ssib[c];
}
// Appends c to p's child list (kept in increasing order of insertion).
void append_child(Scratch& s, int p, int c) {
  s.sparent[c] = p;
  s.ssib[c] = -1;
  int* link = &s.schild[p];
  while (*link >= 0) link = &s.ssib[*link];
  *link = c;
}
// Hands every child of from over to to.
void move_children(Scratch& s, int from, int to) {
  for (int c = s.schild[from]; c >= 0;) {
    // The successor is read first because append_child resets the sibling link of c.
    const int nx = s.ssib[c];
    append_child(s, to, c);
    c = nx;
  }
  s.schild[from] = -1;
}

// The product-form structures of the dense rows: per dense row the supernodes
// whose lists hold it, and its pattern (their columns, plus the fill that earlier
// dense rows' transformations bring once they meet it). mark has n entries.
int dense_row_lists(SolverEnv* env, CholeskyFactor* f, int* mark) {
  const int n = f->n, m = f->NumNormalRows, nd = n - m;
  f->NumDenseRows = nd;
  f->DenseRowStart = alloc_n<std::int64_t>(env, nd + 1);
  f->DensePatternStart = alloc_n<std::int64_t>(env, nd + 1);
  if (!f->DenseRowStart || !f->DensePatternStart) return 10001;
  // Pairs, counted then filled.
  std::int64_t pairs = 0;
  // Binary search among the sorted rows below the block of supernode sup. Returns the index within
  // the supernode's whole list, or -1 if the row is absent.
  auto find = [&](int sup, int row) {
    const int* l = f->ColRows[sup];
    const int* at = std::lower_bound(l + f->SuperPart[sup], l + f->ColCount[sup], row);
    return at != l + f->ColCount[sup] && *at == row ? static_cast<int>(at - l) : -1;
  };
  for (int d = 0; d < nd; ++d)
    for (int sup = 0; sup < m; sup += f->SuperPart[sup]) pairs += find(sup, m + d) >= 0;
  f->DenseRowSuper = alloc_n<int>(env, pairs);
  f->DenseRowPos = alloc_n<std::int64_t>(env, pairs);
  if (!f->DenseRowSuper || !f->DenseRowPos) return 10001;
  std::int64_t k = 0, total = 0;
  std::fill(mark, mark + n, -1);
  EnvBuffer<int> pattern;
  for (int d = 0; d < nd; ++d) {
    f->DenseRowStart[d] = k;
    std::int64_t len = 0;
    // Records each supernode that holds the dense row and adds up their columns, which gives the
    // pattern size before fill.
    for (int sup = 0; sup < m; sup += f->SuperPart[sup]) {
      const int pos = find(sup, m + d);
      if (pos < 0) continue;
      f->DenseRowSuper[k] = sup;
      f->DenseRowPos[k++] = pos;
      len += f->SuperPart[sup];
    }
    total += len;
  }
  f->DenseRowStart[nd] = k;
  // Patterns: grown one dense row at a time (earlier patterns are final when read).
  std::int64_t cap = std::max<std::int64_t>(total, 1);
  if (!pattern.alloc_zeroed(env, static_cast<std::size_t>(cap))) return 10001;
  std::int64_t used = 0;
  for (int d = 0; d < nd; ++d) {
    f->DensePatternStart[d] = used;
    // Appends a column to the pattern of dense row d and stamps it, growing the buffer when it is
    // full. Returns false only when that growth fails.
    auto push = [&](int col) -> bool {
      if (used == cap) {
        cap = std::max<std::int64_t>(2 * cap, used + m);
        if (!pattern.resize(static_cast<std::size_t>(cap))) return false;
      }
      pattern[static_cast<std::size_t>(used++)] = col;
      mark[col] = d;
      return true;
    };
    for (std::int64_t q = f->DenseRowStart[d]; q < f->DenseRowStart[d + 1]; ++q) {
      const int sup = f->DenseRowSuper[q];
      for (int col = sup; col < sup + f->SuperPart[sup]; ++col)
        if (!push(col)) return 10001;
    }
    // Fill from an earlier dense row e begins at the first column the two patterns share; every
    // later column of e then joins d. With e = {2, 5, 8} and d = {5}, column 8 is added and 2 is
    // not. Without a shared column, q runs past the end and nothing is added.
    for (int e = 0; e < d; ++e) {
      std::int64_t q = f->DensePatternStart[e];
      const std::int64_t qe = f->DensePatternStart[e + 1];
      while (q < qe && mark[pattern[static_cast<std::size_t>(q)]] != d) ++q;
      for (++q; q < qe; ++q) {
        const int col = pattern[static_cast<std::size_t>(q)];
        if (mark[col] != d && !push(col)) return 10001;
      }
    }
    // Fill was appended out of order, and the scan for later dense rows relies on ascending
    // patterns.
    sort_int_asc(static_cast<int>(used - f->DensePatternStart[d]), pattern.data() + f->DensePatternStart[d]);
    // The charge per pattern entry grows with the number of dense rows still to follow.
    f->DenseWork += static_cast<double>(used - f->DensePatternStart[d]) * (10 + 3.0 * (nd - 1 - d));
  }
  f->DensePatternStart[nd] = used;
  f->DensePattern = alloc_n<int>(env, used);
  f->DenseVecA = alloc_n<double>(env, used);
  f->DenseVecB = alloc_n<double>(env, used);
  if (!f->DensePattern || !f->DenseVecA || !f->DenseVecB) return 10001;
  std::copy(pattern.data(), pattern.data() + used, f->DensePattern);
  return 0;
}

}  // namespace

// Rounds x to the coarsest power of ten that changes it by less than 10%. For 1234, thousands give
// 1000, which is off by 234 and too far, and hundreds give 1200, which is returned. Values that no
// positive power suits come back unchanged.
double barsymbolic_round_figure(double x) {
  // Keeps the logarithm finite; the loop then does not run and 1e-10 is returned.
  if (x == 0) x = 1e-10;
  for (int p = static_cast<int>(std::log10(x)) + 1; p > 0; --p) {
    const double scale = std::pow(10.0, p);
    const double r = scale * std::floor(x / scale + 0.5);
    if (std::fabs(r - x) < 0.1 * x) return r;
  }
  return x;
}

void barsymbolic_estimate_work(CholeskyFactor* f) {
  const double t = std::max(f->Threads, 1);
  // The share of the work that is taken to speed up with threads. Small supernodes and the
  // unblocked part of the product are left out and enter SerialWork separately.
  const double g = (f->FactorOps - f->SmallOps + f->ProductCost * f->BlockFraction) / 10;
  f->SolveWork = 2.0 * static_cast<double>(f->FactorNz);
  f->SerialWork = 2 * f->ProductCost * (1 - f->BlockFraction) + 8.0 * static_cast<double>(f->FactorNz) +
                  f->SmallOps / 5 + g + f->DenseWork + 75.0 * f->n;
  // Speedup is modelled as t to the power 0.9, so 4 threads leave about 0.29 of g. The result
  // depends on Threads and must be recomputed whenever that changes.
  f->ParallelWork = 75.0 * f->n + f->DenseWork + g * std::pow(t, -0.9);
}

void barsymbolic_corrector_limits(const CholeskyFactor* f, std::int64_t nonzeros, int* limit,
                                  int* setting) {
  // Cost of one solve relative to one factorization; an empty factor counts as 1. A ratio of 0.03
  // allows floor(3.33) = 3 correctors with setting 5, while 0.25 gives the minimum of 1 with
  // setting 3.
  const double q = f->n == 0 ? 1.0 : (4.0 * static_cast<double>(nonzeros) + f->SolveWork) / f->ParallelWork;
  *limit = std::clamp(static_cast<int>(std::floor(0.1 / q)), 1, 20);
  *setting = q > 0.2 ? 3 : 5;
}

int barsymbolic_alloc_values(SolverEnv* env, CholeskyFactor* f) {
  malloc_free(env, f->ValueStorage);
  // The 7 spare doubles pay for the alignment: moving an 8-byte aligned address up to a multiple
  // of 64 skips at most 56 bytes. ValueStorage keeps the address as allocated, because that is the
  // one to free.
  f->ValueStorage = static_cast<double*>(
      malloc_alloc(env, sizeof(double) * static_cast<std::size_t>(f->FactorNz + 7)));
  if (!f->ValueStorage) return 10001;
  const auto addr = reinterpret_cast<std::uintptr_t>(f->ValueStorage);
  double* base = reinterpret_cast<double*>((addr + 63) & ~static_cast<std::uintptr_t>(63));
  std::int64_t off = 0;
  // Columns lie back to back, each with ColCount[j] values from the diagonal down. FactorNz must
  // therefore be the sum of the counts, as the analysis computes it.
  for (int j = 0; j < f->n; ++j) {
    f->ColValues[j] = base + off;
    off += f->ColCount[j];
  }
  return 0;
}

// Fills pos so that entry e of the row-wise storage finds its place in the column-wise one. A
// column that starts at 10 and has entries in rows 2 and 5 gives them positions 10 and 11. This
// holds only if the row indices of each column ascend.
int barsymbolic_row_positions(SolverEnv* env, int rows, int cols, const std::int64_t* col_start,
                              const int* col_len, const int* row_index,
                              const std::int64_t* row_start, const std::int64_t* row_end,
                              const int* row_col, std::int64_t* pos) {
  (void)row_index;
  std::int64_t* cursor = alloc_n<std::int64_t>(env, cols);
  if (!cursor) return 10001;
  for (int j = 0; j < cols; ++j) cursor[j] = col_start[j];
  // Rows in increasing order meet each column's entries in its (ascending) order.
  for (int i = 0; i < rows; ++i)
    for (std::int64_t e = row_start[i]; e < row_end[i]; ++e) {
      const int j = row_col[e];
      pos[e] = cursor[j]++;
    }
  (void)col_len;
  malloc_free(env, cursor);
  return 0;
}

int barsymbolic_build_tasks(SolverEnv* env, CholeskyFactor* f, double min_work) {
  // Tasks. Subtree work of every column, summed up the column tree.
  const int n = f->n, m = f->MatrixMode == kFactorNormal ? f->NumNormalRows : n;
  const int t = std::max(f->Threads, 1);
  double* work = alloc_n<double>(env, n + 1);
  std::uint8_t* dependent = alloc_n<std::uint8_t>(env, n);
  if (!work || !dependent) {
    malloc_free(env, work);
    malloc_free(env, dependent);
    return 10001;
  }
  std::fill(work, work + n + 1, 0.0);
  for (int c = 0; c < n; ++c) {
    work[c] += f->ColCount[c];
    const int* list = f->ColRows[c];
    // Column c updates the column of its p-th row with a vector of ColCount - p entries, charged
    // twice its length. A column of 3 rows charges 4 to its first target and 2 to its second.
    for (int p = 1; p < f->ColCount[c]; ++p) work[list[p]] += 2.0 * (f->ColCount[c] - p);
  }
  // Parents have higher numbers than their children, so a single forward pass completes the
  // subtree sums. Roots add to slot n, which ends up with the total.
  for (int c = 0; c < n; ++c) work[f->ColCount[c] > 1 ? f->ColRows[c][1] : n] += work[c];
  const double threshold = std::max(work[n] / t / kTaskShare, min_work);
  int ntask = 0;
  // Makes one task of each panel of the supernode that starts at j. A task covers at least one
  // whole panel, so the task arrays need no more entries than there are panels.
  auto add_panels = [&](int j) {
    for (int p = j; p < j + f->SuperPart[j]; p += f->PanelPart[p]) {
      f->TaskFirst[ntask] = p;
      f->TaskEnd[ntask++] = p + f->PanelPart[p];
    }
  };
  int i = 0;
  while (i < m && i < n) {
    int e = i + f->SuperPart[i];
    int climbs = 0;
    // Climbs from supernode i to ever larger enclosing subtrees while their work stays within the
    // threshold. The postorder keeps a subtree contiguous, so extending e to the end of the parent
    // takes in the parent's other children as well.
    while (e < m) {
      const int last = e - 1;
      if (f->ColCount[last] <= 1) break;
      const int ps = barfactor_part_first(f->SuperPart, f->ColRows[last][1]);
      const int pe = ps + f->SuperPart[ps];
      if (ps >= m || work[pe - 1] > threshold) break;
      e = pe;
      ++climbs;
    }
    // A supernode that could not climb is split into its panels; a climbed range stays one task.
    if (climbs > 0) {
      f->TaskFirst[ntask] = i;
      f->TaskEnd[ntask++] = e;
    } else {
      add_panels(i);
    }
    i = e;
  }
  // What remains are the dense supernodes from m on, which are never grouped into subtrees.
  for (int j = i; j < n; j += f->SuperPart[j]) add_panels(j);
  // Batch consecutive independent tasks.
  {
    std::memset(dependent, 0, static_cast<std::size_t>(std::max(n, 1)));
    // The rows below a task's last column are the later columns that its results reach. The
    // remaining columns of a split supernode are among them, so its later panels count as
    // dependent.
    for (int k = 0; k < ntask; ++k) {
      const int last = f->TaskEnd[k] - 1;
      const int* list = f->ColRows[last];
      for (int p = 1; p < f->ColCount[last]; ++p) dependent[list[p]] = 1;
    }
    auto independent = [&](int k) {
      for (int c = f->TaskFirst[k]; c < f->TaskEnd[k]; ++c)
        if (dependent[c]) return false;
      return true;
    };
    int out = 0;
    for (int k = 0; k < ntask;) {
      int first = f->TaskFirst[k], end = f->TaskEnd[k];
      int next = k + 1;
      if (independent(k)) {
        // The work at a task's last column covers its whole subtree, so these sums compare
        // directly with min_work.
        double sum = work[end - 1];
        while (next < ntask && independent(next) && sum + work[f->TaskEnd[next] - 1] <= min_work) {
          sum += work[f->TaskEnd[next] - 1];
          end = f->TaskEnd[next];
          ++next;
        }
      }
      // Writing in place is possible because out never passes k.
      f->TaskFirst[out] = first;
      f->TaskEnd[out++] = end;
      k = next;
    }
    ntask = out;
  }
  malloc_free(env, work);
  malloc_free(env, dependent);
  f->TaskCount = ntask;
  return 0;
}


int barsymbolic_analyse(SolverEnv* env, CholeskyFactor* f, const NormalMatrix* a) {
  const int n = f->n;
  const int m = f->MatrixMode == kFactorNormal ? f->NumNormalRows : n;
  barfactor_free_structure(env, f);
  // The counters are cleared here because the phases below only add to them.
  f->FactorNz = 0;
  f->IndexCount = 0;
  f->FactorOps = 0;
  f->SmallOps = 0;
  f->ProductCost = 0;
  f->DenseWork = 0;
  f->TaskCount = 0;
  // An empty factor still gets a valid UpdateStart with its single closing entry.
  if (n <= 0) {
    f->PanelWidth = kPanelWidth;
    f->UpdateStart = alloc_n<int>(env, 1);
    if (!f->UpdateStart) return 10001;
    f->UpdateStart[0] = 0;
    barsymbolic_estimate_work(f);
    return 0;
  }
  // From here on every return releases the working arrays through the destructor.
  Scratch s{env};
  s.mark = alloc_n<int>(env, n);
  s.head = alloc_n<int>(env, n);
  s.next = alloc_n<int>(env, n);
  s.inv = alloc_n<int>(env, n);
  s.start = alloc_n<std::int64_t>(env, n);
  s.colsuper = alloc_n<int>(env, n);
  if (!s.mark || !s.head || !s.next || !s.inv || !s.start || !s.colsuper) return 10001;
  std::fill(s.mark, s.mark + n, -1);
  std::fill(s.head, s.head + n, -1);
  std::fill(s.next, s.next + n, -1);
  for (int i = 0; i < n; ++i) s.inv[f->Perm[i]] = i;
  if (f->MatrixMode == kFactorNormal && m < n) rows_first(f, s.inv);

  if (int rc = column_structures(env, f, a, s); rc != 0) return rc;
  auto list_of = [&](int j) { return s.storage + s.start[j]; };

  // Fundamental supernodes.
  int ns = 0;
  for (int c = 0; c < n;) {
    int size = 1;
    const int* cl = list_of(c);
    // Column c + size joins while its list is the tail of c's list: the count falls by one per
    // column and c's list names that column at index size. A list {3, 4, 5, 9} with counts 4, 3, 2
    // gives a supernode of three columns. Testing size against the count first keeps the read of
    // cl inside the list.
    while (c + size < n && f->ColCount[c + size] == f->ColCount[c] - size &&
           size < f->ColCount[c] && cl[size] == c + size && same_side(c + size, c, m))
      ++size;
    for (int k = 0; k < size; ++k) s.colsuper[c + k] = ns;
    ++ns;
    c += size;
  }
  s.sfirst = alloc_n<int>(env, ns + 1);
  s.srows = alloc_n<int>(env, ns + 1);
  s.ssize = alloc_n<int>(env, ns + 1);
  s.sparent = alloc_n<int>(env, ns + 1);
  s.schild = alloc_n<int>(env, ns + 1);
  s.ssib = alloc_n<int>(env, ns + 1);
  s.scols = alloc_n<int>(env, n);
  s.slast = alloc_n<int>(env, ns + 1);
  s.shigh = alloc_n<int>(env, ns + 1);
  s.newnum = alloc_n<int>(env, n);
  if (!s.sfirst || !s.srows || !s.ssize || !s.sparent || !s.schild || !s.ssib || !s.scols ||
      !s.slast || !s.shigh || !s.newnum)
    return 10001;
  // An artificial node that adopts each supernode without rows below, so the forest can be handled
  // as one tree.
  const int root = ns;
  std::fill(s.schild, s.schild + ns + 1, -1);
  std::fill(s.ssib, s.ssib + ns + 1, -1);
  for (int c = 0, t = 0; c < n; ++t) {
    int size = 0;
    while (c + size < n && s.colsuper[c + size] == t) ++size;
    s.sfirst[t] = c;
    s.ssize[t] = size;
    s.srows[t] = f->ColCount[c];
    for (int k = 0; k < size; ++k) s.scols[c + k] = k + 1 < size ? c + k + 1 : -1;
    s.slast[t] = c + size - 1;
    s.shigh[t] = c + size - 1;
    c += size;
  }
  // Supernode tree: the parent holds the first row below the block.
  for (int t = 0; t < ns; ++t) {
    const int p = s.srows[t] > s.ssize[t] ? s.colsuper[list_of(s.sfirst[t])[s.ssize[t]]] : root;
    append_child(s, p, t);
  }
  // Amalgamation into parents.
  for (int t = 0; t < ns; ++t) {
    const int p = s.sparent[t];
    if (p == root || !same_side(s.sfirst[t], s.sfirst[p], m)) continue;
    const double cs = s.srows[t], ss = s.ssize[t], cp = s.srows[p];
    if (cs < 2) continue;
    // Extra operations if t's columns were stretched over all rows of p. With ss = 1, cs = 3 and
    // cp = 5 they grow from 9 to 36, so extra is 27, well under the allowance of 3 * 4 + 1000.
    const double extra = sum_sq(ss + cp) - sum_sq(cp) - (sum_sq(cs) - sum_sq(cs - ss));
    const double fac = s.ssize[t] < kPanelWidth ? kAmalgamateNarrow : kAmalgamateWide;
    if (!(extra < fac * (cs - ss) * (cs - ss) + kAmalgamateSlack)) continue;
    // t's columns go before p's (they are its descendants).
    s.scols[s.slast[t]] = s.sfirst[p];
    // p's own columns stay at the end of the joined list, so slast[p] and shigh[p] remain valid.
    // The rows below the block also stay those of p, which is why srows and ssize grow by the same
    // amount.
    s.sfirst[p] = s.sfirst[t];
    unlink_child(s, p, t);
    // t's children were tested before t, as they have lower numbers, and are not tested again
    // against their new parent.
    move_children(s, t, p);
    s.srows[p] += s.ssize[t];
    s.ssize[p] += s.ssize[t];
    s.ssize[t] = 0;  // gone
  }
  // Equal single-column siblings.
  auto same_below = [&](int x, int y) {
    // The highest column of a supernode carries exactly the rows below the block, so comparing
    // these two lists without their diagonals is enough.
    const int cx = s.shigh[x], cy = s.shigh[y];
    if (f->ColCount[cx] != f->ColCount[cy]) return false;
    const int* lx = list_of(cx);
    const int* ly = list_of(cy);
    return std::equal(lx + 1, lx + f->ColCount[cx], ly + 1);
  };
  // The artificial root is included, since its children are siblings too.
  for (int t = 0; t <= ns; ++t) {
    if (t < ns && s.ssize[t] == 0) continue;
    for (int c = s.schild[t]; c >= 0; c = s.ssib[c]) {
      if (s.ssize[c] != 1 || s.srows[c] <= kSiblingSize) continue;
      for (int sib = s.ssib[c]; sib >= 0 && s.ssize[c] < kSiblingSize;) {
        const int nx = s.ssib[sib];
        // Both must have the same number of rows below. If c has grown to 3 columns and 32 rows, a
        // sibling of 30 rows fits, as 32 - 3 + 1 = 30. The siblings have no entries in common
        // positions of each other, so the joined block stores some zeros.
        if (s.ssize[sib] == 1 && s.srows[sib] == s.srows[c] - s.ssize[c] + 1 &&
            same_side(s.sfirst[sib], s.sfirst[c], m) && same_below(c, sib)) {
          s.scols[s.slast[c]] = s.sfirst[sib];
          s.slast[c] = s.sfirst[sib];
          s.shigh[c] = std::max(s.shigh[c], s.shigh[sib]);
          unlink_child(s, t, sib);
          move_children(s, sib, c);
          s.ssize[c] += 1;
          s.srows[c] += 1;
          s.ssize[sib] = 0;
        }
        sib = nx;
      }
    }
  }

  // Postorder numbering: preorder with children pushed in list order, reversed;
  // row supernodes first, then the dense ones.
  int* order = s.head;   // reuse: ns <= n entries
  int* stack = s.next;
  int norder = 0, top = 0;
  for (int c = s.schild[root]; c >= 0; c = s.ssib[c]) stack[top++] = c;
  while (top > 0) {
    // Children are popped last first, so a parent P with children A and B comes out as P, B, A;
    // the reversal turns this into A, B, P.
    const int t = stack[--top];
    order[norder++] = t;
    for (int c = s.schild[t]; c >= 0; c = s.ssib[c]) stack[top++] = c;
  }
  std::reverse(order, order + norder);
  // The partition must be stable, or the postorder within the two groups would be lost.
  std::stable_partition(order, order + norder, [&](int t) { return s.sfirst[t] < m; });
  {
    int col = 0;
    for (int k = 0; k < norder; ++k)
      for (int c = s.sfirst[order[k]]; c >= 0; c = s.scols[c]) s.newnum[c] = col++;
  }
  // New row lists.
  std::int64_t total = 0;
  // One list per supernode: its own columns followed by the rows below its highest column.
  for (int k = 0; k < norder; ++k) {
    const int t = order[k];
    total += s.ssize[t] + f->ColCount[s.shigh[t]] - 1;
  }
  f->RowStorage = alloc_n<int>(env, total);
  if (!f->RowStorage) return 10001;
  f->RowCapacity = total;
  f->IndexCount = total;
  {
    // The new counts are gathered aside because f->ColCount is still read by old column number
    // inside the loop.
    int* cnt = s.mark;
    std::int64_t used = 0;
    int col = 0;
    for (int k = 0; k < norder; ++k) {
      const int t = order[k];
      const int size = s.ssize[t];
      const int hc = s.shigh[t];
      const int below = f->ColCount[hc] - 1;
      int* list = f->RowStorage + used;
      for (int i = 0; i < size; ++i) list[i] = col + i;
      const int* old = list_of(hc);
      for (int i = 0; i < below; ++i) list[size + i] = s.newnum[old[i + 1]];
      // Renumbering can change the order of the rows below. The block's own columns need no sort,
      // being consecutive and lower than the rows that follow.
      sort_int_asc(below, list + size);
      for (int i = 0; i < size; ++i) {
        // All columns of the supernode share one list, each starting at its own diagonal.
        // SuperPart holds the size at the first column and minus the offset at the others: 3, -1,
        // -2 for three columns. Loops that step by SuperPart[j] must therefore start on a first
        // column.
        f->ColRows[col + i] = list + i;
        cnt[col + i] = size + below - i;
        f->SuperPart[col + i] = i == 0 ? size : -i;
      }
      used += size + below;
      col += size;
    }
    std::copy(cnt, cnt + n, f->ColCount);
  }
  // Perm so far gives old positions; this turns them into final ones.
  for (int i = 0; i < n; ++i) f->Perm[i] = s.newnum[f->Perm[i]];
  if (f->InvPerm)
    for (int i = 0; i < n; ++i) f->InvPerm[f->Perm[i]] = i;

  // Counts.
  for (int j = 0; j < n; j += f->SuperPart[j]) {
    // A column of k rows counts k squared operations. For 5 rows and 2 columns that is 25 + 16 =
    // 41, with 5 + 4 = 9 stored values.
    const double c = f->ColCount[j], sz = f->SuperPart[j];
    const double ops = sum_sq(c) - sum_sq(c - sz);
    f->FactorOps += ops;
    if (sz < kSmallSupernode) f->SmallOps += ops;
    f->FactorNz += static_cast<std::int64_t>(c * sz - sz * (sz - 1) / 2);
  }
  if (f->MatrixMode == kFactorNormal && a)
    for (int k = 0; k < a->Cols; ++k)
      if (!a->DenseIndex || a->DenseIndex[k] < 0) f->ProductCost += static_cast<double>(a->ColLen[k]) * a->ColLen[k];

  // Runs after the renumbering, as it searches the final row lists; s.mark is free again because
  // the counts have been copied out.
  if (f->DenseRows && a && f->MatrixMode == kFactorNormal && n > m)
    if (int rc = dense_row_lists(env, f, s.mark); rc != 0) return rc;

  // Panel width.
  int width = kPanelWidth;
  const int t = std::max(f->Threads, 1);
  if (t >= 2) {
    // w follows the longest chain of dependent columns, and w[n] receives its length over all
    // roots. Each root passes on at least 2, so the division below is never by 0.
    double* w = reinterpret_cast<double*>(alloc_n<double>(env, n + 1));
    if (!w) return 10001;
    std::fill(w, w + n + 1, 0.0);
    for (int j = 0; j < n; j += f->SuperPart[j]) {
      const int size = f->SuperPart[j];
      for (int k = j; k < j + size - 1; ++k) {
        w[k] += f->ColCount[k];
        // A column inside the supernode may also hold a child's path.
        w[k + 1] = std::max(w[k + 1], w[k] + 2.0 * f->ColCount[k]);
      }
      const int l = j + size - 1;
      const int parent = f->ColCount[j] > size ? f->ColRows[j][size] : n;
      w[parent] = std::max(w[parent], w[l] + 2.0 * f->ColCount[l]);
    }
    // Average work per thread measured against the longest chain: a long chain calls for narrower
    // panels.
    const double e = f->FactorOps / w[n] / t * 0.5;
    malloc_free(env, w);
    // Between the bounds e is rounded down to a multiple of kPanelStep, so 75 would give 72.
    width = e > kPanelWidth ? kPanelWidth : e <= kPanelNarrow ? kPanelNarrow : kPanelStep * static_cast<int>(e / kPanelStep);
    // Caps the width by the columns per thread: 4000 columns on 8 threads allow 50. Few columns
    // can bring this to 0, which the clamp raises to kPanelMin.
    width = std::min(width, (n / t) / 10);
    width = std::clamp(width, kPanelMin, kPanelWidth);
  }
  if (width > kPanelStep && f->FactorOps < 2 * f->ProductCost) width = kPanelStep;
  f->PanelWidth = width;

  // Panels.
  int npanels = 0;
  for (int j = 0; j < n; j += f->SuperPart[j]) {
    const int size = f->SuperPart[j];
    // A supernode of 100 columns at width 48 splits into panels of 48, 48 and 4. PanelPart uses
    // the same size and negative offset coding as SuperPart.
    for (int p = 0; p < size; p += width) {
      const int pw = std::min(width, size - p);
      for (int i = 0; i < pw; ++i) f->PanelPart[j + p + i] = i == 0 ? pw : -i;
      ++npanels;
    }
  }

  // Update lists: one update per (source supernode, target panel) run of rows below.
  f->UpdateStart = alloc_n<int>(env, n + 1);
  if (!f->UpdateStart) return 10001;
  std::fill(f->UpdateStart, f->UpdateStart + n + 1, 0);
  // Visits every supernode's rows below the block, cut where the target panel changes. With panels
  // 10..14 and 18..22, the rows 12, 13, 20 make two runs. It is called once to count and once to
  // fill, so both passes see the same runs.
  auto for_each_run = [&](auto&& fn) {
    for (int j = 0; j < n; j += f->SuperPart[j]) {
      const int size = f->SuperPart[j], cnt = f->ColCount[j];
      const int* list = f->ColRows[j];
      for (int q = size; q < cnt;) {
        const int target = barfactor_part_first(f->PanelPart, list[q]);
        const int end = target + f->PanelPart[target];
        fn(j, q, target);
        while (q < cnt && list[q] < end) ++q;
      }
    }
  };
  std::int64_t nupd = 0;
  // Counting one slot ahead lets the running sum below turn the counts into start positions.
  for_each_run([&](int, int, int target) {
    ++f->UpdateStart[target + 1];
    ++nupd;
  });
  for (int j = 0; j < n; ++j) f->UpdateStart[j + 1] += f->UpdateStart[j];
  f->UpdateSource = alloc_n<int>(env, nupd);
  f->UpdatePos = alloc_n<int>(env, nupd);
  if (!f->UpdateSource || !f->UpdatePos) return 10001;
  {
    int* fill = s.mark;
    // A copy of the starts acts as cursors, so UpdateStart itself stays intact. Sources are
    // visited in increasing order and end up so in each target's list.
    std::copy(f->UpdateStart, f->UpdateStart + n, fill);
    for_each_run([&](int j, int q, int target) {
      const int u = fill[target]++;
      f->UpdateSource[u] = j;
      f->UpdatePos[u] = q;
    });
  }

  f->TaskFirst = alloc_n<int>(env, npanels);
  f->TaskEnd = alloc_n<int>(env, npanels);
  f->TaskResume = alloc_n<int>(env, npanels);
  if (!f->TaskFirst || !f->TaskEnd || !f->TaskResume) return 10001;
  if (int rc = barsymbolic_build_tasks(env, f, kTaskMinWork); rc != 0) return rc;

  barsymbolic_estimate_work(f);
  // The estimate is repeated because it depends on Threads; the panels and tasks stay as built for
  // the earlier count.
  if (f->Threads > 1 && f->SerialWork < kSerialThreshold) {
    f->Threads = 1;
    barsymbolic_estimate_work(f);
  }
  return 0;
}

void barsymbolic_print_statistics(SolverEnv* env, const CholeskyFactor* f, const BarStatistics& st) {
  log_printf(env, "\n");
  log_printf(env, "Barrier statistics:\n");
  if (st.dense_cols > 0) log_printf(env, " Dense cols : %d\n", st.dense_cols);
  if (st.free_vars > 0) log_printf(env, " Free vars  : %d\n", st.free_vars);
  log_printf(env, " AA' NZ     : %.3e\n", static_cast<double>(st.aat_nnz / 2));
  // Memory in units of 1e6 bytes, rounded to a coarse figure and then to a whole number: 1.234e9
  // bytes give 1200 and print as 1.2 GB. Below half a unit the memory remark is dropped.
  const double a = std::floor(barsymbolic_round_figure(st.memory / 1e6) + 0.5);
  const double nz = static_cast<double>(f->FactorNz);
  if (a >= 1000)
    log_printf(env, " Factor NZ  : %.3e (roughly %.1f %s of memory)\n", nz, a / 1000, "GB");
  else if (a >= 1)
    log_printf(env, " Factor NZ  : %.3e (roughly %.0f %s of memory)\n", nz, a, "MB");
  else
    log_printf(env, " Factor NZ  : %.3e\n", nz);
  // An estimate under half a second rounds to 0 and is reported as less than 1 second.
  const double b = std::floor(barsymbolic_round_figure(st.seconds) + 0.5);
  if (b == 0)
    log_printf(env, " Factor Ops : %.3e (less than 1 second per iteration)\n", f->FactorOps);
  else if (b == 1)
    log_printf(env, " Factor Ops : %.3e (roughly %.0f second per iteration)\n", f->FactorOps, 1.0);
  else
    log_printf(env, " Factor Ops : %.3e (roughly %.0f seconds per iteration)\n", f->FactorOps, b);
  log_printf(env, " Threads    : %d\n", f->Threads);
}

int barsymbolic_statistics(SolverModel* model, const CholeskyFactor* f, BarStatistics st,
                           std::int64_t rows_cols, std::int64_t nonzeros) {
  SolverEnv* env = model->Env;
  // The benchmark only feeds the printed figures, so it is skipped when output is off and no
  // callback is set.
  if (param_int<kParOutputFlag>(env) <= 0 && !env->UserCallback) return 0;
  // st is a copy, so the measured memory and time reach the printout but not the caller.
  if (int rc = barfactor_benchmark(env, f, rows_cols, nonzeros, &st.memory, &st.seconds); rc != 0)
    return rc;
  barsymbolic_print_statistics(env, f, st);
  return 0;
}
