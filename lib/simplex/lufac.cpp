// LU factorization of the simplex basis: P·B·Q = L·U.
//
// The kernel takes the cheap pivots first: row singletons (a lower triangle), slacks
// whose rows are clear, column singletons of the basis, column singletons of what is
// left and, optionally, independent 2x2 blocks. The remaining nucleus is eliminated by
// Markowitz pivoting with threshold tests on linked entries; as it fills in, the kernel
// switches to an indexed-dense representation and finally to dense Gaussian
// elimination with partial pivoting. Every stored entry lives in the factor space;
// scratch arrays come from the factor's arena; nothing is allocated per pivot.
#include "simplex/lufac.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "model/utility.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "simplex/soptwork.h"

namespace {

constexpr std::int64_t kMaxSpace = INT64_MAX;  // 2^63 - 1 entries
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kDenseZero = 1e-100;           // "zero" of the indexed-dense phase
constexpr double kBlockPivotMin = 1e-10;        // smallest Schur pivot of a 2x2 block
constexpr int kGridMaxLines = 256;              // largest nucleus with a node grid

// c ? a : b without a jump in double, where the compiler would otherwise branch on a
// condition that no predictor learns.
template <class Real>
inline Real lufac_select(bool c, Real a, Real b) {
  if constexpr (std::is_same_v<Real, double>) {
    const std::uint64_t keep = 0 - static_cast<std::uint64_t>(c);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & keep) | (std::bit_cast<std::uint64_t>(b) & ~keep));
  } else {
    return c ? a : b;
  }
}

// Carves an aligned block from the arena; nullptr when it does not fit.
void* lufac_arena_take(ScratchArena& a, std::int64_t bytes) {
  if (!a.Buffer) return nullptr;
  const std::int64_t at = (a.Used + 15) & ~std::int64_t{15};
  if (bytes > a.Capacity - at) return nullptr;
  a.Used = at + bytes;
  return a.Buffer + at;
}

// Scratch arrays of one factorization: from the arena while it has room, otherwise
// allocated once and released when the factorization returns.
class LuScratch {
 public:
  LuScratch(SolverEnv* env, ScratchArena& arena) : env_(env), arena_(arena) { arena_.Used = 0; }
  LuScratch(const LuScratch&) = delete;
  LuScratch& operator=(const LuScratch&) = delete;
  ~LuScratch() {
    for (int k = 0; k < owned_; ++k) malloc_free(env_, blocks_[k]);
  }
  template <class T>
  T* take(std::int64_t count) {
    const std::int64_t bytes = std::max<std::int64_t>(count, 1) * static_cast<std::int64_t>(sizeof(T));
    if (void* p = lufac_arena_take(arena_, bytes)) return static_cast<T*>(p);
    if (owned_ == kMaxBlocks) return nullptr;
    void* p = malloc_alloc(env_, static_cast<std::size_t>(bytes));
    if (!p) return nullptr;
    blocks_[owned_++] = p;
    return static_cast<T*>(p);
  }

 private:
  static constexpr int kMaxBlocks = 48;
  SolverEnv* env_;
  ScratchArena& arena_;
  void* blocks_[kMaxBlocks] = {};
  int owned_ = 0;
};

// Arena bytes that the scratch arrays of a factorization of m rows take (as laid out by
// lufac_factor, build_grid and pair_blocks, each part aligned), with a node grid of up
// to kGridArenaLines lines; larger grids fall back to an allocation per factorization.
constexpr int kGridArenaLines = 64;
template <class Real>
std::int64_t lufac_scratch_bytes(int m) {
  auto part = [](std::int64_t bytes) { return (std::max<std::int64_t>(bytes, 1) + 15) & ~std::int64_t{15}; };
  const std::int64_t mi = m, d = std::min(m, kGridArenaLines);
  std::int64_t total = 17 * part(4 * mi) + 2 * part(4 * (mi + 2)) + part(static_cast<std::int64_t>(sizeof(Real)) * mi) +
                       part(4 * (std::max<std::int64_t>(mi, 1) + 1)) + part(8 * mi);
  total += 4 * part(4 * mi) + part(4 * d * d) + part(static_cast<std::int64_t>(sizeof(Real)) * d * d);  // grid
  total += part(4 * (2 * mi + 512)) + part(4 * mi);  // pair blocks: hash table and chains
  return total;
}

// The running factor work of a work area after a factorization that ended at done.
void lufac_average_work(SimplexWork& w, double at) {
  if (w.EndFactor != 0 && w.SubMipLevel <= 1) {
    const double done = at - w.FactorWorkMark;
    w.FactorWork = w.FactorWork > 0 ? 0.5 * (w.FactorWork + done) : done;
  }
}

// Doubly linked lists of lines (rows or columns) by their entry count.
struct CountLists {
  int* head;  // by count, 0..cap
  int* next;
  int* prev;
  int cap;
  void init(int maxCount) {
    cap = maxCount;
    std::fill_n(head, maxCount + 1, -1);
  }
  void insert(int line, int count) {
    next[line] = head[count];
    prev[line] = -1;
    if (head[count] >= 0) prev[head[count]] = line;
    head[count] = line;
  }
  // lufac_list_unlink: takes a line out of the list of its count.
  void unlink(int line, int count) {
    if (prev[line] >= 0)
      next[prev[line]] = next[line];
    else
      head[count] = next[line];
    if (next[line] >= 0) prev[next[line]] = prev[line];
  }
};

template <class Real>
struct Lu {
  SimplexWork& w;
  BasisFactor<Real>& f;
  LuScratch& scratch;
  int m = 0, n = 0;
  const std::int64_t* cs = nullptr;
  const int* cl = nullptr;
  const int* ri = nullptr;
  const double* cv = nullptr;
  const int* head = nullptr;
  double cdrop = 0;  // drop tolerance as a double (for the input test)
  Real c = 0;        // drop tolerance
  Real u = 0;        // Markowitz threshold
  Real ww = 0;       // work units per counted operation

  // Factor space: U rows in [0, uend) below ucap; the middle (active-row copy, nodes,
  // dense blocks) from ucap up to mid; L columns from ltop up to the end.
  int* sidx = nullptr;
  Real* sval = nullptr;
  std::int64_t size = 0, ucap = 0, uend = 0, mid = 0, ltop = 0, lbar = 0;
  std::int64_t n0 = 0;
  int steps = 0;

  // Step maps and per-step storage (arrays of the factor).
  int *rowOfStep = nullptr, *posOfStep = nullptr, *stepOfRow = nullptr, *stepOfPos = nullptr;
  Real* diag = nullptr;
  std::int64_t *lstart = nullptr, *ustart = nullptr, *uendOf = nullptr;
  int* mark = nullptr;
  Real* wval = nullptr;

  // Scratch.
  int *rowCnt = nullptr, *colCnt = nullptr, *stack = nullptr, *list = nullptr;
  int *touchR = nullptr, *touchC = nullptr;
  int sp = 0;  // top of the singleton stack of the 2x2 phase
  std::int64_t* arStart = nullptr;  // active-row copy: start of each row
  int* arLen = nullptr;
  int *depRow = nullptr, *depCol = nullptr;
  int* rowTot = nullptr;     // structural entries of each row, counted by set_up
  std::int64_t keptTotal = 0;   // kept entries of the structural columns
  std::int64_t pivotedLen = 0;  // those of the structural columns pivoted before distribute
  bool rowsCopied = false;   // set_up's active-row copy is filled
  int ndepRow = 0, ndepCol = 0;
  // Nucleus nodes: node q holds row, position (-1 deleted), next in row, next in column
  // in four index entries at nodeBase + 4q, and its value in the first value entry.
  std::int64_t nodeBase = 0;
  int nodeUsed = 0, nodeCap = 0;
  int *rowHead = nullptr, *colHead = nullptr;
  // Small nuclei: the live node of every (active row, active column) pair, or -1, in a
  // dense grid over local line numbers, so that an update finds its node without
  // walking the row.
  int* grid = nullptr;
  Real* gridVal = nullptr;  // the value of each live cell's node, beside the grid
  int *rowLoc = nullptr, *colLoc = nullptr;
  int *rowOfLoc = nullptr, *posOfLoc = nullptr;
  int gridRows = 0, gridCols = 0;
  // The local rows and columns that have not pivoted, in local order: the search reads
  // only these, since the cells of a pivoted line are empty and the grid keeps the width
  // of the first nucleus. Kept in stack and list, which no phase uses while the grid does.
  int *liveRows = nullptr, *liveCols = nullptr;
  int nLiveRows = 0, nLiveCols = 0;
  int liveDirty = 0;  // bit 0: rows, bit 1: columns have marked lines to drop
  bool useGrid = true;
  // The other way of an elimination, which walks the columns of the pivot row instead of
  // the rows of L: each row's place in L (or -1), and the last pivot-row column whose walk
  // met the row. It needs every row to hold at most one node of a column.
  int *lRowAt = nullptr, *lRowHit = nullptr;
  bool twiceFree = false;
  int elimWay = 0;  // 0 the shorter walk, 1 always the rows of L, 2 always the columns
  CountLists rows{}, cols{};
  Real* colMax = nullptr;
  int nRows = 0, nCols = 0;  // active lines with entries
  double estimate = 0;       // estimated active entries (E)

  double* work = nullptr;
  double pending = 0;
  // The amounts added to *work, in order, and after which of them the mark of the
  // nucleus and the running factor work were taken: a replay adds the same amounts.
  static constexpr int kLogCap = 8;
  double log[kLogCap] = {};
  int logCount = 0, markAt = -1, averageAt = -1;

  Lu(SimplexWork& w_, BasisFactor<Real>& f_, LuScratch& s_) : w(w_), f(f_), scratch(s_) {}

  void add_work(double x) {
    pending += x;
    if (pending > 1e8) flush_work();
  }
  void flush_work() {
    if (logCount < kLogCap) log[logCount] = pending;
    ++logCount;
    *work += pending;
    pending = 0;
  }

  // An entry of the basis that the factor takes: nonzero and not below the drop tolerance.
  // With a positive tolerance the magnitude test alone rules out zeros: one test a entry.
  static bool keep(double a, double tol) { return std::fabs(a) >= tol && (tol > 0.0 || a != 0.0); }

  // Calls fn(row, value) for every kept entry of the basis column at position p.
  template <class Fn>
  void for_column(int p, Fn&& fn) const {
    const int var = head[p];
    if (var >= n) {
      fn(var - n, Real(1));
      return;
    }
    const std::int64_t b = cs[var], e = b + cl[var];
    const double tol = cdrop;  // a local: the callers' stores could alias the member
    const int* const rows = ri;
    const double* const vals = cv;
    for (std::int64_t k = b; k < e; ++k) {
      const double a = vals[k];
      if (keep(a, tol)) fn(rows[k], Real(a));
    }
  }

  // ---- node storage -------------------------------------------------------------
  int& nRow(int q) { return sidx[nodeBase + 4 * static_cast<std::int64_t>(q)]; }
  int& nPos(int q) { return sidx[nodeBase + 4 * static_cast<std::int64_t>(q) + 1]; }
  int& nNextR(int q) { return sidx[nodeBase + 4 * static_cast<std::int64_t>(q) + 2]; }
  int& nNextC(int q) { return sidx[nodeBase + 4 * static_cast<std::int64_t>(q) + 3]; }
  Real& nVal(int q) { return sval[nodeBase + 4 * static_cast<std::int64_t>(q)]; }

  // lufac_node_block: grants a block of k more nodes above the used middle while more
  // than 4k entries are free below the L top.
  bool lufac_node_block(std::int64_t k) {
    if (std::min(ltop, lbar) - mid <= 4 * k) return false;
    if (static_cast<std::int64_t>(nodeCap) + k > INT_MAX) return false;
    mid += 4 * k;
    nodeCap += static_cast<int>(k);
    return true;
  }
  int new_node(int row, int pos, Real v) {
    if (nodeUsed == nodeCap && !lufac_node_block(4 * static_cast<std::int64_t>(m))) return -1;
    const int q = nodeUsed++;
    nRow(q) = row;
    nPos(q) = pos;
    nVal(q) = v;
    nNextR(q) = rowHead[row];
    rowHead[row] = q;
    nNextC(q) = colHead[pos];
    colHead[pos] = q;
    return q;
  }
  // lufac_purge_column: unlinks the deleted nodes of a column list.
  void lufac_purge_column(int p) {
    int* link = &colHead[p];
    while (*link >= 0) {
      const int q = *link;
      if (nPos(q) < 0)
        *link = nNextC(q);
      else
        link = &nNextC(q);
    }
  }
  void purge_row(int r) {
    int* link = &rowHead[r];
    while (*link >= 0) {
      const int q = *link;
      if (nPos(q) < 0)
        *link = nNextR(q);
      else
        link = &nNextR(q);
    }
  }
  // Purges a column and gives its cached maximum, recounted in the same walk when stale.
  Real purge_column_max(int p) {
    if (colMax[p] != Real(0)) {
      lufac_purge_column(p);
      return colMax[p];
    }
    Real mx = 0;
    int* link = &colHead[p];
    while (*link >= 0) {
      const int q = *link;
      if (nPos(q) < 0) {
        *link = nNextC(q);
      } else {
        mx = std::max(mx, real_abs(nVal(q)));
        link = &nNextC(q);
      }
    }
    colMax[p] = mx;
    return mx;
  }
  // Purges a row and gives its largest magnitude.
  Real purge_row_max(int r) {
    Real mx = 0;
    int* link = &rowHead[r];
    while (*link >= 0) {
      const int q = *link;
      if (nPos(q) < 0) {
        *link = nNextR(q);
      } else {
        mx = std::max(mx, real_abs(nVal(q)));
        link = &nNextR(q);
      }
    }
    return mx;
  }
  // A value of column p left or shrank: the cached maximum may be stale.
  void column_max_lost(int p, Real oldAbs) {
    if (colMax[p] != Real(0) && oldAbs + c >= colMax[p]) colMax[p] = 0;
  }
  void column_max_seen(int p, Real newAbs) {
    if (colMax[p] != Real(0) && newAbs > colMax[p]) colMax[p] = newAbs;
  }
  // The elimination's update of node q (row i, column p) by l times the pivot row's u:
  // true when the new value drops under the tolerance and the node leaves (the caller
  // unlinks it from the list it walks).
  bool schur_entry(int q, int i, int p, Real l, Real u) {
    const Real old = nVal(q);
    const Real nv = old - l * u;
    if (real_abs(nv) < c) {
      nPos(q) = -1;
      --rowCnt[i];
      --colCnt[p];
      column_max_lost(p, real_abs(old));
      return true;
    }
    nVal(q) = nv;
    const Real an = real_abs(nv), ao = real_abs(old);
    if (an > ao)
      column_max_seen(p, an);
    else
      column_max_lost(p, ao);
    return false;
  }
  // The fill of row i in column p, unless it is under the tolerance; -1 when the node
  // space runs out.
  int schur_fill(int i, int p, Real l, Real u) {
    const Real fill = -l * u;
    if (real_abs(fill) < c) return 0;
    if (new_node(i, p, fill) < 0) return -1;
    ++rowCnt[i];
    ++colCnt[p];
    column_max_seen(p, real_abs(fill));
    return 0;
  }

  // A line leaves the nucleus: its cells go empty, so that a live cell is a live node.
  void grid_drop_row(int r) {
    if (grid) std::fill_n(grid + static_cast<std::int64_t>(rowLoc[r]) * gridCols, gridCols, -1);
  }
  // A column leaving clears only the cells of its live nodes: every other cell of it is
  // already empty, and its nodes are walked anyway.
  void grid_drop_cell(int r, int p) {
    if (grid) grid[static_cast<std::int64_t>(rowLoc[r]) * gridCols + colLoc[p]] = -1;
  }
  // A pivot's row and column are marked in the maps of local lines (whose entries the
  // search reads only for live cells); the live lists drop them when next read.
  void grid_retire(int r, int p) {
    if (!grid) return;
    rowOfLoc[rowLoc[r]] = -1;
    posOfLoc[colLoc[p]] = -1;
    liveDirty = 3;
  }
  // Closes up a live list over its marked lines, keeping the order.
  static int live_compact(int* live, int count, const int* lineOfLoc) {
    int kept = 0;
    for (int h = 0; h < count; ++h) {
      const int t = live[h];
      live[kept] = t;
      kept += lineOfLoc[t] >= 0;
    }
    return kept;
  }
  void live_rows() {
    if (liveDirty & 1) nLiveRows = live_compact(liveRows, nLiveRows, rowOfLoc);
    liveDirty &= ~1;
  }
  void live_cols() {
    if (liveDirty & 2) nLiveCols = live_compact(liveCols, nLiveCols, posOfLoc);
    liveDirty &= ~2;
  }

  // ---- steps ----------------------------------------------------------------------
  int begin_step(int r, int p, Real pivot) {
    const int k = steps++;
    rowOfStep[k] = r;
    posOfStep[k] = p;
    stepOfRow[r] = k;
    stepOfPos[p] = k;
    diag[k] = pivot;
    lstart[k] = ltop;
    ustart[k] = uend;
    uendOf[k] = uend;
    return k;
  }
  void push_l(int row, Real v) {
    --ltop;
    sidx[ltop] = row;
    sval[ltop] = v;
  }
  void push_u(int k, int pos, Real v) {
    sidx[uend] = pos;
    sval[uend] = v;
    ++uend;
    uendOf[k] = uend;
  }
  std::int64_t stored() const { return uend + (size - ltop); }

  int run();
  int set_up();
  void fill_rows();
  int row_singletons();
  void clear_slacks();
  void basis_column_singletons();
  int distribute();
  int active_column_singletons();
  int pair_blocks();
  int pair_row_singleton(int r);
  int pair_col_singleton(int j);
  int row_pair_block(int r0, int r, int c1, int c2);
  int col_pair_block(int p0, int p, int ra, int rb);
  bool lufac_row_pair_key(int r, int& c1, int& c2, Real& v1, Real& v2);
  bool lufac_col_pair_key(int p, int& r1, int& r2);
  int build_nucleus();
  void build_grid(std::int64_t nnz);
  int diag_block(int v);
  int eliminate();
  int pivot_col_singleton(int j);
  int pivot_row_singleton(int r);
  int markowitz_search(int a, int b, int& pr, int& pc, int& pq);
  int pivot_markowitz(int r, int j, int q);
  int grid_update(std::int64_t uFrom, std::int64_t uTo, std::int64_t lFrom, std::int64_t lTo);
  int column_update(std::int64_t uFrom, std::int64_t uTo, std::int64_t lFrom, std::int64_t lTo);
  void line_left_row(int r);
  void line_left_col(int p);
  int dense_from_nodes();
  int indexed_dense();
  int dense_factor(Real* A, int R, int C, int* rid, int* cid);
  int finish();
  void levels();
};

// ---- space check, row counts, active-row copy ---------------------------
template <class Real>
int Lu<Real>::set_up() {
  // Locals: the int stores below could otherwise alias m and n, which keeps every loop
  // over m from being hoisted or vectorised.
  const int mm = m, nn = n;
  const int* const hd = head;
  std::fill_n(stepOfRow, mm, -1);
  std::fill_n(stepOfPos, mm, -1);
  // Row and column counts of the kept entries, and n0 (all stored entries of the basis
  // columns) in the same walk; the space test below only needs n0, and when it fails
  // the counts are scratch the next attempt redoes.
  int* const rc = rowCnt;
  int* const cc = colCnt;  // kept entries of each structural column, for its singleton test
  std::fill_n(rc, mm, 0);
  std::int64_t kept = 0;
  {
    const std::int64_t* const start = cs;
    const int* const len = cl;
    const int* const rows = ri;
    const double* const vals = cv;
    const double tol = cdrop;
    std::int64_t total = 0;
    for (int p = 0; p < mm; ++p) {
      const int var = hd[p];
      if (var >= nn) {
        ++total;
        continue;
      }
      total += len[var];
      int count = 0;
      for (std::int64_t k = start[var], e = k + len[var]; k < e; ++k)
        if (keep(vals[k], tol)) {
          ++rc[rows[k]];
          ++count;
        }
      cc[p] = count;
      kept += count;
    }
    n0 = total;
  }
  double R = static_cast<double>(n0) / m;
  if (m <= 499)
    R = R * R;
  else if (m < 3000)
    R = R * std::sqrt(R);
  else if (m < 10000)
    R = R * std::pow(R, 0.25);
  const double cap = std::floor(2.0 * m * std::min(R, m / 2 + 2.0));
  ucap = std::max(static_cast<std::int64_t>(std::min(cap, 9e18)), size / 5);
  f.SpaceUsed = ucap;
  if (n0 + ucap >= size - 1) return -1;
  keptTotal = kept;
  pivotedLen = 0;
  std::memcpy(rowTot, rc, static_cast<std::size_t>(mm) * sizeof(int));  // structural entries alone
  for (int p = 0; p < mm; ++p)
    if (hd[p] >= nn) rc[hd[p] - nn] += mm + 1;  // marks a slack row
  std::int64_t at = ucap;
  bool singleton = false;
  std::int64_t* const as = arStart;
  int* const al = arLen;
  for (int i = 0; i < mm; ++i) {
    const int cnt = rc[i];
    as[i] = at;
    al[i] = 0;
    if (cnt <= mm) at += cnt;
    singleton |= cnt == 1;
  }
  mid = at;
  ltop = size;
  lbar = size;
  // The active-row copy serves the row singletons and a nucleus that no slack or column
  // singleton precedes; distribute builds its own. Filled here only when a row singleton
  // will read it, else by run() when the nucleus needs it.
  rowsCopied = false;
  if (singleton) fill_rows();
  return 0;
}

// Fills the active-row copy laid out by set_up: the entries of the rows without a slack
// (rowCnt still as set_up counted), in position order.
template <class Real>
void Lu<Real>::fill_rows() {
  rowsCopied = true;
  const int* const rc = rowCnt;
  const std::int64_t* const as = arStart;
  int* const al = arLen;
  int* const si = sidx;
  Real* const sv = sval;
  const int mm = m, nn = n;
  const int* const hd = head;
  const std::int64_t* const start = cs;
  const int* const len = cl;
  const int* const rows = ri;
  const double* const vals = cv;
  const double tol = cdrop;
  for (int p = 0; p < mm; ++p) {
    const int var = hd[p];
    if (var >= nn) continue;
    for (std::int64_t k = start[var], end = k + len[var]; k < end; ++k) {
      const double a = vals[k];
      if (!keep(a, tol)) continue;
      const int i = rows[k];
      if (rc[i] > mm) continue;
      const std::int64_t e = as[i] + al[i]++;
      si[e] = p;
      sv[e] = Real(a);
    }
  }
}

// ---- row singletons ----------------------------------------------------------
template <class Real>
int Lu<Real>::row_singletons() {
  // The stack top in a local: the counts' int stores could alias the member.
  int* const st = stack;
  int top = 0;
  {
    const int mm = m;
    const int* const rc = rowCnt;
    for (int i = 0; i < mm; ++i)
      if (rc[i] == 1) st[top++] = i;
  }
  while (top > 0) {
    const int r = st[--top];
    if (rowCnt[r] != 1) continue;
    int j = -1;
    Real a = 0;
    for (std::int64_t e = arStart[r], end = e + arLen[r]; e < end; ++e)
      if (stepOfPos[sidx[e]] < 0) {
        j = sidx[e];
        a = sval[e];
        break;
      }
    if (j < 0) continue;
    if (ltop < n0 + ucap + cl[head[j]]) {
      sp = top;
      return -1;
    }
    begin_step(r, j, a);
    pivotedLen += colCnt[j];
    rowCnt[r] = 0;
    for_column(j, [&](int i, Real v) {
      if (stepOfRow[i] >= 0) return;
      push_l(i, v / a);
      if (--rowCnt[i] == 1) st[top++] = i;
    });
  }
  sp = top;
  f.LHeadCols = steps;
  if (steps > 0) f.Phases |= kLuRowSingletons;
  return 0;
}

// ---- slacks whose rows are clear -------------------------------------------
template <class Real>
void Lu<Real>::clear_slacks() {
  const int mm = m, nn = n;
  const int* const hd = head;
  const int* const sop = stepOfPos;
  const int* const sor = stepOfRow;
  int* const rc = rowCnt;
  for (int p = 0; p < mm; ++p) {
    if (hd[p] < nn || sop[p] >= 0) continue;
    const int i = hd[p] - nn;
    if (rc[i] != mm + 1 || sor[i] >= 0) continue;
    begin_step(i, p, Real(1));
    rc[i] = 1;
  }
  if (steps > f.LHeadCols) f.Phases |= kLuClearSlacks;
  f.TriangleSteps = steps;
}

// ---- column singletons of the basis ----------------------------------------
template <class Real>
void Lu<Real>::basis_column_singletons() {
  const int mm = m, nn = n;
  const int* const hd = head;
  const int* const sop = stepOfPos;
  const int* const sor = stepOfRow;
  const int* const cc = colCnt;
  for (int p = 0; p < mm; ++p) {
    if (sop[p] >= 0) continue;
    const int var = hd[p];
    if (var >= nn) {
      const int i = var - nn;
      if (sor[i] >= 0) continue;  // a second slack of the same row stays behind
      begin_step(i, p, Real(1));
      rowCnt[i] -= mm;
      continue;
    }
    if (cc[p] != 1) continue;  // counted by set_up
    int r = -1;
    Real a = 0;
    for_column(p, [&](int i, Real v) {
      r = i;
      a = v;
    });
    if (rowCnt[r] > m || stepOfRow[r] >= 0) continue;
    begin_step(r, p, a);
    ++pivotedLen;
  }
  if (steps > f.TriangleSteps) f.Phases |= kLuColumnSingletons;
  f.SingletonEnd = steps;
}

// ---- U rows of the slack and column-singleton steps, the active part -------
template <class Real>
int Lu<Real>::distribute() {
  for (int k = f.TriangleSteps; k < f.SingletonEnd; ++k) uendOf[k] = 0;
  int* const sor = stepOfRow;
  std::int64_t* const uo = uendOf;
  int* const al = arLen;
  if (pivotedLen + m < keptTotal - pivotedLen) {
    // Entries of each row in the columns still unpivoted: its structural entries less
    // those of the pivoted structural columns (the fewer), plus an unpivoted slack.
    int* const tot = rowTot;
    for (int p = 0; p < m; ++p) {
      if (stepOfPos[p] >= 0) {
        if (head[p] < n) for_column(p, [&](int i, Real) { --tot[i]; });
      } else if (head[p] >= n) {
        ++tot[head[p] - n];
      }
    }
    for (int i = 0; i < m; ++i) {
      const int k = sor[i];
      if (k >= 0) {
        uo[k] += tot[i];
        al[i] = 0;
      } else {
        al[i] = tot[i];
      }
    }
  } else {
    std::fill_n(al, m, 0);
    for (int p = 0; p < m; ++p) {
      if (stepOfPos[p] >= 0) continue;
      for_column(p, [&](int i, Real) {
        const int k = sor[i];
        if (k >= 0)
          ++uo[k];
        else
          ++al[i];
      });
    }
  }
  uend = 0;
  for (int k = f.TriangleSteps; k < f.SingletonEnd; ++k) {
    const std::int64_t len = uendOf[k];
    ustart[k] = uend;
    uendOf[k] = uend;
    uend += len;
  }
  if (uend > ucap) return -1;
  std::int64_t at = ucap;
  {
    const int mm = m;
    std::int64_t* const st = arStart;
    int* const rc = rowCnt;
    for (int i = 0; i < mm; ++i) {
      const int cnt = sor[i] >= 0 ? 0 : al[i];
      st[i] = at;
      rc[i] = cnt;
      at += cnt;
      al[i] = 0;
    }
  }
  mid = at;
  const std::int64_t* const as = arStart;
  int* const si = sidx;
  Real* const sv = sval;
  for (int p = 0; p < m; ++p) {
    if (stepOfPos[p] >= 0) {
      colCnt[p] = 0;
      continue;
    }
    int count = 0;  // entries in unpivoted rows
    for_column(p, [&](int i, Real a) {
      const int k = sor[i];
      std::int64_t e;
      if (k >= 0) {
        e = uo[k]++;
      } else {
        e = as[i] + al[i]++;
        ++count;
      }
      si[e] = p;
      sv[e] = a;
    });
    colCnt[p] = count;
  }
  return 0;
}

// ---- column singletons of the active part ----------------------------------
template <class Real>
int Lu<Real>::active_column_singletons() {
  sp = 0;
  for (int p = 0; p < m; ++p)
    if (stepOfPos[p] < 0 && colCnt[p] == 1) stack[sp++] = p;
  while (sp > 0) {
    const int j = stack[--sp];
    if (stepOfPos[j] >= 0 || colCnt[j] != 1) continue;
    int r = -1;
    Real a = 0;
    for_column(j, [&](int i, Real v) {
      if (r < 0 && stepOfRow[i] < 0) {
        r = i;
        a = v;
      }
    });
    if (r < 0) continue;
    if (uend + rowCnt[r] - 1 > ucap) return -1;
    const int k = begin_step(r, j, a);
    rowCnt[r] = 0;
    colCnt[j] = 0;
    for (std::int64_t e = arStart[r], end = e + arLen[r]; e < end; ++e) {
      const int p = sidx[e];
      if (stepOfPos[p] >= 0) continue;
      push_u(k, p, sval[e]);
      if (--colCnt[p] == 1) stack[sp++] = p;
    }
  }
  return 0;
}

// ---- independent 2x2 blocks ---------------------------------------------------
// The two active entries of a row of count 2, ordered by (column count, position).
template <class Real>
bool Lu<Real>::lufac_row_pair_key(int r, int& c1, int& c2, Real& v1, Real& v2) {
  int found = 0;
  for (std::int64_t e = arStart[r], end = e + arLen[r]; e < end && found < 3; ++e) {
    const int p = sidx[e];
    if (stepOfPos[p] >= 0) continue;
    if (found == 0) {
      c1 = p;
      v1 = sval[e];
    } else {
      c2 = p;
      v2 = sval[e];
    }
    ++found;
  }
  if (found != 2) return false;
  if (colCnt[c2] < colCnt[c1] || (colCnt[c2] == colCnt[c1] && c2 < c1)) {
    std::swap(c1, c2);
    std::swap(v1, v2);
  }
  return true;
}

// The two active rows of a column of count 2, ordered by (row count, row).
template <class Real>
bool Lu<Real>::lufac_col_pair_key(int p, int& r1, int& r2) {
  int found = 0;
  for_column(p, [&](int i, Real) {
    if (stepOfRow[i] >= 0) return;
    if (found == 0) r1 = i;
    if (found == 1) r2 = i;
    ++found;
  });
  if (found != 2) return false;
  if (rowCnt[r2] < rowCnt[r1] || (rowCnt[r2] == rowCnt[r1] && r2 < r1)) std::swap(r1, r2);
  return true;
}

// A row singleton met inside the 2x2 phase; rows it leaves with one entry are stacked.
template <class Real>
int Lu<Real>::pair_row_singleton(int r) {
  int j = -1;
  Real a = 0;
  for (std::int64_t e = arStart[r], end = e + arLen[r]; e < end; ++e)
    if (stepOfPos[sidx[e]] < 0) {
      j = sidx[e];
      a = sval[e];
      break;
    }
  if (j < 0) return 0;
  if (ltop - colCnt[j] <= mid) return -1;
  begin_step(r, j, a);
  rowCnt[r] = 0;
  colCnt[j] = 0;
  for_column(j, [&](int i, Real v) {
    if (stepOfRow[i] >= 0) return;
    push_l(i, v / a);
    if (--rowCnt[i] == 1) stack[sp++] = i;
  });
  return 0;
}

// A column singleton met inside the 2x2 phase; columns it leaves with one entry are stacked.
template <class Real>
int Lu<Real>::pair_col_singleton(int j) {
  int r = -1;
  Real a = 0;
  for_column(j, [&](int i, Real v) {
    if (r < 0 && stepOfRow[i] < 0) {
      r = i;
      a = v;
    }
  });
  if (r < 0) return 0;
  if (uend + rowCnt[r] - 1 > ucap) return -1;
  const int k = begin_step(r, j, a);
  rowCnt[r] = 0;
  colCnt[j] = 0;
  for (std::int64_t e = arStart[r], end = e + arLen[r]; e < end; ++e) {
    const int p = sidx[e];
    if (stepOfPos[p] >= 0) continue;
    push_u(k, p, sval[e]);
    if (--colCnt[p] == 1) stack[sp++] = p;
  }
  return 0;
}

template <class Real>
int Lu<Real>::row_pair_block(int r0, int r, int c1, int c2) {
  int k1, k2;
  Real a0c1 = 0, a0c2 = 0, arc1 = 0, arc2 = 0, v1, v2;
  lufac_row_pair_key(r0, k1, k2, v1, v2);
  a0c1 = k1 == c1 ? v1 : v2;
  a0c2 = k1 == c1 ? v2 : v1;
  lufac_row_pair_key(r, k1, k2, v1, v2);
  arc1 = k1 == c1 ? v1 : v2;
  arc2 = k1 == c1 ? v2 : v1;
  int r1 = r0, r2 = r;
  Real p1 = a0c1, u12 = a0c2, l21 = arc1, a22 = arc2;
  if (real_abs(arc1) > real_abs(a0c1)) {
    r1 = r;
    r2 = r0;
    p1 = arc1;
    u12 = arc2;
    l21 = a0c1;
    a22 = a0c2;
  }
  const Real s = a22 - l21 * u12 / p1;
  if (real_abs(s) < Real(kBlockPivotMin)) return 1;
  if (uend + 1 > ucap || ltop - (colCnt[c1] + colCnt[c2]) <= mid) return -1;
  const int k = begin_step(r1, c1, p1);
  push_u(k, c2, u12);
  // First column: the other active entries of c1 over the pivot; the second column
  // gathers c2 with that elimination applied.
  int nl = 0;
  for_column(c2, [&](int i, Real v) {
    if (stepOfRow[i] >= 0 || i == r2) return;
    wval[i] = v;
    mark[i] = 1;
    list[nl++] = i;
  });
  for_column(c1, [&](int i, Real v) {
    if (stepOfRow[i] >= 0) return;
    const Real l = v / p1;
    push_l(i, l);
    if (i == r2) return;
    if (!mark[i]) {
      mark[i] = 1;
      list[nl++] = i;
    }
    wval[i] -= l * u12;
  });
  begin_step(r2, c2, s);
  for (int t = 0; t < nl; ++t) {
    const int i = list[t];
    const Real l = wval[i] / s;
    if (real_abs(l) > c) push_l(i, l);
    wval[i] = 0;
    mark[i] = 0;
  }
  rowCnt[r1] = rowCnt[r2] = 0;
  colCnt[c1] = colCnt[c2] = 0;
  sp = 0;
  for (int t = 0; t < nl; ++t) {
    const int i = list[t];
    int lost = 0;
    for (std::int64_t e = arStart[i], end = e + arLen[i]; e < end; ++e)
      if (sidx[e] == c1 || sidx[e] == c2) ++lost;
    rowCnt[i] -= lost;
    if (rowCnt[i] == 1) stack[sp++] = i;
  }
  // Row singletons created by the block come first.
  while (sp > 0) {
    const int i = stack[--sp];
    if (stepOfRow[i] < 0 && rowCnt[i] == 1)
      if (int rc = pair_row_singleton(i); rc != 0) return rc;
  }
  return 0;
}

template <class Real>
int Lu<Real>::col_pair_block(int p0, int p, int ra, int rb) {
  Real a0 = 0, a0b = 0, a = 0, ab = 0;  // entries of p0 and p in rows ra, rb
  for_column(p0, [&](int i, Real v) {
    if (i == ra) a0 = v;
    if (i == rb) a0b = v;
  });
  for_column(p, [&](int i, Real v) {
    if (i == ra) a = v;
    if (i == rb) ab = v;
  });
  int j1 = p0, j2 = p;
  Real p1 = a0, l = a0b, u12 = a, a22 = ab;
  if (real_abs(a) > real_abs(a0)) {
    j1 = p;
    j2 = p0;
    p1 = a;
    l = ab;
    u12 = a0;
    a22 = a0b;
  }
  l = l / p1;
  const Real s = a22 - l * u12;
  if (real_abs(s) < Real(kBlockPivotMin)) return 1;
  if (uend + 2 * (rowCnt[ra] + rowCnt[rb]) > ucap || ltop - 1 <= mid) return -1;
  const int k = begin_step(ra, j1, p1);
  push_l(rb, l);
  // U row of ra; row rb with the elimination applied gathers in wval by position.
  int nl = 0;
  for (std::int64_t e = arStart[ra], end = e + arLen[ra]; e < end; ++e) {
    const int q = sidx[e];
    if (stepOfPos[q] >= 0 || q == j1) continue;
    push_u(k, q, sval[e]);
    if (q == j2) continue;
    --colCnt[q];
    mark[q] = 1;
    wval[q] = -l * sval[e];
    list[nl++] = q;
  }
  const int k2 = begin_step(rb, j2, s);
  for (std::int64_t e = arStart[rb], end = e + arLen[rb]; e < end; ++e) {
    const int q = sidx[e];
    if (stepOfPos[q] >= 0 || q == j1 || q == j2) continue;
    --colCnt[q];
    if (!mark[q]) {
      mark[q] = 1;
      list[nl++] = q;
    }
    wval[q] += sval[e];
  }
  for (int t = 0; t < nl; ++t) {
    const int q = list[t];
    if (real_abs(wval[q]) > c) push_u(k2, q, wval[q]);
    wval[q] = 0;
    mark[q] = 0;
  }
  rowCnt[ra] = rowCnt[rb] = 0;
  colCnt[j1] = colCnt[j2] = 0;
  sp = 0;
  for (int t = 0; t < nl; ++t)
    if (colCnt[list[t]] == 1) stack[sp++] = list[t];
  // Column singletons created by the block come first.
  while (sp > 0) {
    const int q = stack[--sp];
    if (stepOfPos[q] < 0 && colCnt[q] == 1)
      if (int rc = pair_col_singleton(q); rc != 0) return rc;
  }
  return 0;
}

template <class Real>
int Lu<Real>::pair_blocks() {
  const int d = m - steps;
  if (d < 4 || d > 500000000 || w.Lu2x2 < 0 || (w.Lu2x2 <= 1999999999 && d < 50)) return 0;
  ++w.Lu2x2Tries;
  const int before = steps;
  const int tsize = utility_next_prime(2 * d);
  int* table = scratch.take<int>(tsize);
  int* chain = scratch.take<int>(m);
  if (!table || !chain) return QRX_ERROR_OUT_OF_MEMORY;
  auto hash = [&](int x, int y) {
    return static_cast<int>((static_cast<std::uint64_t>(x) * 1000003u + static_cast<std::uint64_t>(y)) %
                            static_cast<std::uint64_t>(tsize));
  };
  // Rows (then columns) are chained into the table under the hash of their pair.
  for (int t = 0; t < tsize; ++t) table[t] = -1;
  for (int r = 0; r < m; ++r) {
    if (stepOfRow[r] >= 0 || rowCnt[r] != 2) continue;
    int c1, c2;
    Real v1, v2;
    if (!lufac_row_pair_key(r, c1, c2, v1, v2)) continue;
    const int h = hash(c1, c2);
    int partner = -1;
    for (int o = table[h]; o >= 0; o = chain[o]) {
      int d1, d2;
      Real x1, x2;
      if (stepOfRow[o] < 0 && rowCnt[o] == 2 && lufac_row_pair_key(o, d1, d2, x1, x2) && d1 == c1 &&
          d2 == c2) {
        partner = o;
        break;
      }
    }
    if (partner < 0) {
      chain[r] = table[h];
      table[h] = r;
      continue;
    }
    const int rc = row_pair_block(partner, r, c1, c2);
    if (rc < 0) return rc;
  }
  for (int t = 0; t < tsize; ++t) table[t] = -1;
  for (int p = 0; p < m; ++p) {
    if (stepOfPos[p] >= 0 || colCnt[p] != 2) continue;
    int r1, r2;
    if (!lufac_col_pair_key(p, r1, r2)) continue;
    const int h = hash(r1, r2);
    int partner = -1;
    for (int o = table[h]; o >= 0; o = chain[o]) {
      int s1, s2;
      if (stepOfPos[o] < 0 && colCnt[o] == 2 && lufac_col_pair_key(o, s1, s2) && s1 == r1 && s2 == r2) {
        partner = o;
        break;
      }
    }
    if (partner < 0) {
      chain[p] = table[h];
      table[h] = p;
      continue;
    }
    const int rc = col_pair_block(partner, p, r1, r2);
    if (rc < 0) return rc;
  }
  if (steps > before) f.Phases |= kLuPairBlocks;
  if (w.Lu2x2 < 2000000000) {
    if (steps - before > 19) ++w.Lu2x2;
    if (w.RefactorCount > 20) w.Lu2x2 = w.Lu2x2Tries > 2 * w.Lu2x2 ? -1 : 2000000000;
  }
  return 0;
}

// ---- the nucleus --------------------------------------------------------------
template <class Real>
int Lu<Real>::build_nucleus() {
  flush_work();
  w.FactorWorkMark = *work;
  markAt = logCount - 1;
  add_work(static_cast<double>(ww) * (3.0 * static_cast<double>(stored()) + 5.0 * m + 100.0));
  std::int64_t nnz = 0;
  for (int i = 0; i < m; ++i) {
    if (stepOfRow[i] >= 0) continue;
    for (std::int64_t e = arStart[i], end = e + arLen[i]; e < end; ++e)
      if (stepOfPos[sidx[e]] < 0) ++nnz;
  }
  nodeBase = mid;
  nodeUsed = nodeCap = 0;
  if (!lufac_node_block(std::max<std::int64_t>(nnz, 1))) return nnz + 1 > INT_MAX ? QRX_ERROR_EXCEED_2B_NONZEROS : -1;
  std::fill_n(rowHead, m, -1);
  std::fill_n(colHead, m, -1);
  std::fill_n(colCnt, m, 0);
  std::fill_n(colMax, m, Real(0));
  build_grid(nnz);
  // The block holds every node, so the nodes are written here directly (as new_node
  // would), with locals the stores cannot alias.
  int* const nodes = sidx + nodeBase;
  Real* const nvals = sval + nodeBase;
  const int* const sop = stepOfPos;
  int* const rhead = rowHead;
  int* const chead = colHead;
  int* const ccnt = colCnt;
  Real* const cmax = colMax;
  int used = 0;
  bool twice = false;
  int* const tag = lRowAt;  // without the grid: the last row that met each column
  if (!grid) std::fill_n(tag, m, -1);
  for (int i = m - 1; i >= 0; --i) {
    rowCnt[i] = 0;
    if (stepOfRow[i] >= 0) continue;
    int* const gr = grid ? grid + static_cast<std::int64_t>(rowLoc[i]) * gridCols : nullptr;
    Real* const gv = grid ? gridVal + static_cast<std::int64_t>(rowLoc[i]) * gridCols : nullptr;
    int count = 0;
    for (std::int64_t e = arStart[i] + arLen[i] - 1; e >= arStart[i]; --e) {
      const int p = sidx[e];
      if (sop[p] >= 0) continue;
      const Real v = sval[e];
      const int q = used++;
      int* nd = nodes + 4 * static_cast<std::int64_t>(q);
      nd[0] = i;
      nd[1] = p;
      nd[2] = rhead[i];
      nd[3] = chead[p];
      nvals[4 * static_cast<std::int64_t>(q)] = v;
      rhead[i] = q;
      chead[p] = q;
      ++count;
      ++ccnt[p];
      cmax[p] = std::max(cmax[p], real_abs(v));
      if (gr) {
        // Two nodes of one column in a row: only the first is ever updated, which the
        // grid cannot tell apart.
        if (gr[colLoc[p]] >= 0) twice = true;
        gr[colLoc[p]] = q;
        gv[colLoc[p]] = v;
      } else {
        twice |= tag[p] == i;
        tag[p] = i;
      }
    }
    rowCnt[i] = count;
  }
  if (twice) grid = nullptr;
  twiceFree = !twice && w.DiagQ <= 0;
  std::fill_n(lRowAt, m, -1);
  nodeUsed = used;
  add_work(static_cast<double>(ww) * (10.0 * m + 7.0 * static_cast<double>(nnz) + 3.0 * static_cast<double>(n0)));
  if (w.DiagQ > 0)
    if (int rc = diag_block(w.DiagQ); rc != 0) return rc;
  rows.init(m);
  cols.init(m);
  {
    const int mm = m;
    const int* const sor = stepOfRow;
    const int* const sop = stepOfPos;
    const int* const rc = rowCnt;
    const int* const cc = colCnt;
    int* const dr = depRow;
    int* const dc = depCol;
    int ndr = ndepRow, ndc = ndepCol, nr = 0, nc = 0;
    for (int i = 0; i < mm; ++i) {
      if (sor[i] >= 0) continue;
      if (rc[i] == 0)
        dr[ndr++] = i;
      else {
        rows.insert(i, rc[i]);
        ++nr;
      }
    }
    for (int p = 0; p < mm; ++p) {
      if (sop[p] >= 0) continue;
      if (cc[p] == 0)
        dc[ndc++] = p;
      else {
        cols.insert(p, cc[p]);
        ++nc;
      }
    }
    ndepRow = ndr;
    ndepCol = ndc;
    nRows = nr;
    nCols = nc;
  }
  estimate = static_cast<double>(n0);
  return 0;
}

// Sets up an empty node grid for a small nucleus; it stays off when it would be much
// larger than the nucleus, when scratch runs out, and in the quadratic case, whose
// diagonal block rewrites the nodes first.
template <class Real>
void Lu<Real>::build_grid(std::int64_t nnz) {
  grid = nullptr;
  const int d = m - steps;
  if (!useGrid || w.DiagQ > 0 || d < 2 || d > kGridMaxLines || static_cast<std::int64_t>(d) * d > 64 * (nnz + d))
    return;
  rowLoc = scratch.take<int>(m);
  colLoc = scratch.take<int>(m);
  rowOfLoc = scratch.take<int>(d);
  posOfLoc = scratch.take<int>(d);
  int* g = scratch.take<int>(static_cast<std::int64_t>(d) * d);
  gridVal = scratch.take<Real>(static_cast<std::int64_t>(d) * d);
  if (!rowLoc || !colLoc || !rowOfLoc || !posOfLoc || !g || !gridVal) return;
  int R = 0, C = 0;
  const int mm = m;
  const int* const sor = stepOfRow;
  const int* const sop = stepOfPos;
  int* const rl = rowLoc;
  int* const cloc = colLoc;
  int* const rol = rowOfLoc;
  int* const pol = posOfLoc;
  for (int i = 0; i < mm; ++i) {
    const bool active = sor[i] < 0;
    rl[i] = active ? R : -1;
    if (active) rol[R++] = i;
  }
  for (int p = 0; p < mm; ++p) {
    const bool active = sop[p] < 0;
    cloc[p] = active ? C : -1;
    if (active) pol[C++] = p;
  }
  std::fill(g, g + static_cast<std::int64_t>(R) * C, -1);
  gridRows = R;
  gridCols = C;
  liveRows = stack;
  liveCols = list;
  for (int t = 0; t < R; ++t) liveRows[t] = t;
  for (int t = 0; t < C; ++t) liveCols[t] = t;
  nLiveRows = R;
  nLiveCols = C;
  liveDirty = 0;
  grid = g;
}

// Quadratic work areas with a diagonal quadratic part: the leading v variables pivot at
// once in their rows below v, and their contributions to the rows and columns from v on
// are summed in a dense block before they enter the nucleus. A column qualifies when
// its only active entry in rows below v is the pivot and the pivot row holds no other
// active entry of a variable below v; then every contribution lands in the block and
// the pivots do not touch each other. The block sits below the room reserved for their
// L columns under the L top.
template <class Real>
int Lu<Real>::diag_block(int v) {
  const int brows = std::max(0, m - v);
  int* colLoc = list;    // position -> block column, or -1
  int* pivots = stack;   // node of each qualifying pivot
  int np = 0;
  std::int64_t lneed = 0, uneed = 0;
  for (int p = 0; p < m; ++p) {
    if (stepOfPos[p] >= 0 || head[p] >= v) continue;
    lufac_purge_column(p);
    int pq = -1, low = 0;
    for (int q = colHead[p]; q >= 0; q = nNextC(q))
      if (nRow(q) < v) {
        if (pq < 0) pq = q;
        ++low;
      }
    if (low != 1) continue;
    const int r = nRow(pq);
    purge_row(r);
    int others = 0;
    for (int q = rowHead[r]; q >= 0; q = nNextR(q))
      if (q != pq && head[nPos(q)] < v) ++others;
    if (others) continue;
    pivots[np++] = pq;
    lneed += colCnt[p] - 1;
    uneed += rowCnt[r] - 1;
  }
  if (np == 0) return 0;
  f.Phases |= kLuDiagBlock;
  int bcols = 0;
  for (int p = 0; p < m; ++p) colLoc[p] = (stepOfPos[p] < 0 && head[p] >= v) ? bcols++ : -1;
  const std::int64_t blockSize = static_cast<std::int64_t>(brows) * bcols;
  const std::int64_t blockAt = ltop - lneed - blockSize;
  if (blockAt - mid <= 0 || uend + uneed > ucap) return -1;
  Real* block = sval + blockAt;
  for (std::int64_t e = 0; e < blockSize; ++e) block[e] = 0;
  lbar = blockAt;  // node blocks stay below it while it is in use
  double ops = 0;
  for (int t = 0; t < np; ++t) {
    const int pq = pivots[t];
    const int r = nRow(pq), p = nPos(pq);
    const Real piv = nVal(pq);
    const int k = begin_step(r, p, piv);
    for (int q = rowHead[r]; q >= 0; q = nNextR(q)) {
      const int pos = nPos(q);
      if (q == pq || pos < 0) continue;
      push_u(k, pos, nVal(q));
      --colCnt[pos];
      column_max_lost(pos, real_abs(nVal(q)));
      nPos(q) = -1;
    }
    const std::int64_t lTo = ltop;
    for (int q = colHead[p]; q >= 0; q = nNextC(q)) {
      if (q == pq || nPos(q) < 0) continue;
      push_l(nRow(q), nVal(q) / piv);
      --rowCnt[nRow(q)];
      nPos(q) = -1;
    }
    nPos(pq) = -1;
    rowCnt[r] = 0;
    colCnt[p] = 0;
    for (std::int64_t e = ltop; e < lTo; ++e) {
      const Real l = sval[e];
      const std::int64_t rowOff = sidx[e] - v;
      for (std::int64_t g = ustart[k]; g < uend; ++g)
        block[rowOff + static_cast<std::int64_t>(colLoc[sidx[g]]) * brows] -= l * sval[g];
      ops += static_cast<double>(uend - ustart[k]);
    }
  }
  // Enter the block: add to existing entries, create the others, drop small sums.
  for (int i = v; i < m; ++i) {
    if (stepOfRow[i] >= 0) continue;
    const std::int64_t rowOff = i - v;
    for (int* link = &rowHead[i]; *link >= 0;) {
      const int q = *link;
      const int pos = nPos(q);
      if (pos < 0) {
        *link = nNextR(q);
        continue;
      }
      if (colLoc[pos] >= 0) {
        Real& b = block[rowOff + static_cast<std::int64_t>(colLoc[pos]) * brows];
        if (b != Real(0)) {
          const Real old = nVal(q), nv = old + b;
          b = 0;
          if (real_abs(nv) < c) {
            nPos(q) = -1;
            --rowCnt[i];
            --colCnt[pos];
            column_max_lost(pos, real_abs(old));
            *link = nNextR(q);
            continue;
          }
          nVal(q) = nv;
          if (real_abs(nv) > real_abs(old))
            column_max_seen(pos, real_abs(nv));
          else
            column_max_lost(pos, real_abs(old));
        }
      }
      link = &nNextR(q);
    }
    for (int p = 0; p < m; ++p) {
      if (colLoc[p] < 0 || stepOfPos[p] >= 0) continue;
      Real& b = block[rowOff + static_cast<std::int64_t>(colLoc[p]) * brows];
      if (b == Real(0)) continue;
      const Real nv = b;
      b = 0;
      if (real_abs(nv) < c) continue;
      if (new_node(i, p, nv) < 0) return -1;
      ++rowCnt[i];
      ++colCnt[p];
      column_max_seen(p, real_abs(nv));
    }
  }
  add_work(static_cast<double>(ww) * (10.0 * ops + 2.0 * static_cast<double>(blockSize)));
  lbar = size;
  return 0;
}

// ---- elimination loop ------------------------------------------------------
template <class Real>
void Lu<Real>::line_left_row(int r) {
  if (rowCnt[r] == 0) {
    depRow[ndepRow++] = r;
    --nRows;
  } else {
    rows.insert(r, rowCnt[r]);
  }
}
template <class Real>
void Lu<Real>::line_left_col(int p) {
  if (colCnt[p] == 0) {
    depCol[ndepCol++] = p;
    --nCols;
  } else {
    cols.insert(p, colCnt[p]);
  }
}

template <class Real>
int Lu<Real>::pivot_col_singleton(int j) {
  // The first live node of the column is its only one; the lists of a pivoted line are
  // never walked again, so they are left unpurged.
  int pq = colHead[j];
  while (nPos(pq) < 0) pq = nNextC(pq);
  const int r = nRow(pq);
  if (uend + rowCnt[r] - 1 > ucap) return -1;
  cols.unlink(j, 1);
  rows.unlink(r, rowCnt[r]);
  const int k = begin_step(r, j, nVal(pq));
  add_work(static_cast<double>(ww) * 10.0 * rowCnt[r]);
  for (int q = rowHead[r]; q >= 0; q = nNextR(q)) {
    const int p = nPos(q);
    if (p < 0 || q == pq) continue;
    push_u(k, p, nVal(q));
    cols.unlink(p, colCnt[p]);
    --colCnt[p];
    column_max_lost(p, real_abs(nVal(q)));
    nPos(q) = -1;
    line_left_col(p);
  }
  nPos(pq) = -1;
  grid_drop_row(r);
  grid_retire(r, j);
  rowCnt[r] = 0;
  colCnt[j] = 0;
  --nRows;
  --nCols;
  return 0;
}

template <class Real>
int Lu<Real>::pivot_row_singleton(int r) {
  int pq = rowHead[r];
  while (nPos(pq) < 0) pq = nNextR(pq);
  const int j = nPos(pq);
  if (ltop - (colCnt[j] - 1) <= mid) return -1;
  rows.unlink(r, 1);
  cols.unlink(j, colCnt[j]);
  const Real piv = nVal(pq);
  begin_step(r, j, piv);
  add_work(static_cast<double>(ww) * 10.0 * colCnt[j]);
  for (int q = colHead[j]; q >= 0; q = nNextC(q)) {
    const int i = nRow(q);
    if (nPos(q) < 0 || q == pq) continue;
    push_l(i, nVal(q) / piv);
    rows.unlink(i, rowCnt[i]);
    --rowCnt[i];
    nPos(q) = -1;
    grid_drop_cell(i, j);
    line_left_row(i);
  }
  nPos(pq) = -1;
  grid_drop_cell(r, j);
  grid_retire(r, j);
  rowCnt[r] = 0;
  colCnt[j] = 0;
  --nRows;
  --nCols;
  return 0;
}

// Markowitz search with threshold tests; gives row, column and node of the pivot.
template <class Real>
int Lu<Real>::markowitz_search(int a, int b, int& pr, int& pc, int& pq) {
  const int d = std::max(nRows, nCols);
  const int limit = std::min(d, std::max(4, static_cast<int>(0.5 * std::min(a - 1, b - 1))));
  double best = static_cast<double>(m) * m;
  Real bestRatio = 0;
  pq = -1;
  int lines = 0;
  double bound = static_cast<double>(a - 1) * (b - 1);
  for (int k = std::min(a, b) - 1; k < m; ++k) {
    bound = std::max(bound, static_cast<double>(k) * k);
    if (bound >= best || lines >= limit) break;
    // Lines with many entries are read from the grid, whose cells come in no list
    // order: the line's best pick (ties to the later node, first in its list) must then
    // beat the best so far as the list walk's first such entry would.
    const bool viaGrid = grid && 4 * (k + 1) >= gridRows;
    // One grid line (its cells live[0..count), stride apart; other[t] names the
    // crossing line of cell t, cnt its entry count) against the best so far.
    auto grid_pick = [&](const int* g, const Real* v, const int* live, int count, std::int64_t stride,
                         const int* cnt, const int* other, Real lineMax) {
      const Real thr = u * lineMax;
      double lCost = 0;
      Real lRatio = 0;
      int lq = -1;
      for (int h = 0; h < count; ++h) {
        const int t = live[h];
        const int q = g[static_cast<std::int64_t>(t) * stride];
        if (q < 0) continue;
        const Real av = real_abs(v[static_cast<std::int64_t>(t) * stride]);
        if (!(av > thr)) continue;
        const double cost = static_cast<double>(k) * (cnt[other[t]] - 1);
        if (lq >= 0 && cost > lCost) continue;  // before the division, which it spares
        const Real ratio = av / lineMax;
        if (lq < 0 || cost < lCost || ratio > lRatio || (ratio == lRatio && q > lq)) {
          lCost = cost;
          lRatio = ratio;
          lq = q;
        }
      }
      if (lq >= 0 && (lCost < best || (lCost == best && lRatio > bestRatio))) {
        best = lCost;
        bestRatio = lRatio;
        pq = lq;
      }
    };
    for (int p = cols.head[k + 1]; p >= 0 && lines < limit; p = cols.next[p]) {
      if (viaGrid) {
        live_rows();
        const int* gc = grid + colLoc[p];
        const Real* vc = gridVal + colLoc[p];
        Real cmax = colMax[p];
        if (cmax == Real(0)) {
          for (int h = 0; h < nLiveRows; ++h) {
            const std::int64_t at = static_cast<std::int64_t>(liveRows[h]) * gridCols;
            if (gc[at] >= 0) cmax = std::max(cmax, real_abs(vc[at]));
          }
          colMax[p] = cmax;
        }
        if (cmax < c) continue;
        ++lines;
        grid_pick(gc, vc, liveRows, nLiveRows, gridCols, rowCnt, rowOfLoc, cmax);
        continue;
      }
      const Real cmax = purge_column_max(p);
      if (cmax < c) continue;
      ++lines;
      const Real thr = u * cmax;
      for (int q = colHead[p]; q >= 0; q = nNextC(q)) {
        const Real av = real_abs(nVal(q));
        if (!(av > thr)) continue;
        const double cost = static_cast<double>(k) * (rowCnt[nRow(q)] - 1);
        const Real ratio = av / cmax;
        if (cost < best || (cost == best && ratio > bestRatio)) {
          best = cost;
          bestRatio = ratio;
          pq = q;
        }
      }
    }
    if (lines >= limit) break;
    for (int r = rows.head[k + 1]; r >= 0 && lines < limit; r = rows.next[r]) {
      if (viaGrid) {
        live_cols();
        const int* gr = grid + static_cast<std::int64_t>(rowLoc[r]) * gridCols;
        const Real* vr = gridVal + static_cast<std::int64_t>(rowLoc[r]) * gridCols;
        Real rmax = 0;
        for (int h = 0; h < nLiveCols; ++h) {
          const int t = liveCols[h];
          if (gr[t] >= 0) rmax = std::max(rmax, real_abs(vr[t]));
        }
        if (rmax < c) continue;
        ++lines;
        grid_pick(gr, vr, liveCols, nLiveCols, 1, colCnt, posOfLoc, rmax);
        continue;
      }
      const Real rmax = purge_row_max(r);
      if (rmax < c) continue;
      ++lines;
      const Real thr = u * rmax;
      for (int q = rowHead[r]; q >= 0; q = nNextR(q)) {
        const Real av = real_abs(nVal(q));
        if (!(av > thr)) continue;
        const double cost = static_cast<double>(k) * (colCnt[nPos(q)] - 1);
        const Real ratio = av / rmax;
        if (cost < best || (cost == best && ratio > bestRatio)) {
          best = cost;
          bestRatio = ratio;
          pq = q;
        }
      }
    }
  }
  add_work(static_cast<double>(ww) * 6.0 * bound * std::max(lines, 1));
  if (pq < 0) return -10014;
  pr = nRow(pq);
  pc = nPos(pq);
  return 0;
}

template <class Real>
int Lu<Real>::pivot_markowitz(int r, int j, int pq) {
  // The walks below skip the dead nodes of the pivot lines instead of purging them first
  // (the lists of a pivoted line are never walked again). Without the grid a row may hold
  // two nodes of one column, and the column walk must then take the node of the pivot
  // row that the row walk deletes: that column is purged first, as before.
  const bool dup = grid == nullptr;
  if (dup) lufac_purge_column(j);
  const int rc = rowCnt[r], cc = colCnt[j];
  if (uend + rc - 1 > ucap || ltop - (cc - 1) <= mid) return -1;
  rows.unlink(r, rc);
  cols.unlink(j, cc);
  const Real piv = nVal(pq);
  const int k = begin_step(r, j, piv);
  double colSum = 0;  // sum of (column count - 1) over the pivot row's columns
  // Pivot row to U, scattered by position; its columns leave their lists until relisted.
  for (int q = rowHead[r]; q >= 0; q = nNextR(q)) {
    const int p = nPos(q);
    if (p < 0 || q == pq) continue;
    const Real v = nVal(q);
    colSum += colCnt[p] - 1;
    push_u(k, p, v);
    wval[p] = v;
    mark[p] = 1;
    cols.unlink(p, colCnt[p]);
    --colCnt[p];
    column_max_lost(p, real_abs(v));
    nPos(q) = -1;
  }
  nPos(pq) = -1;
  grid_drop_row(r);  // the pivot's cell with it
  grid_retire(r, j);
  const std::int64_t uFrom = ustart[k], uTo = uend;
  // Pivot column to L; its rows leave their lists until relisted.
  const std::int64_t lTo = ltop;
  double rowSum = 0;  // sum of the row counts of the pivot column's other rows
  for (int q = colHead[j]; q >= 0; q = nNextC(q)) {
    if (q == pq || (!dup && nPos(q) < 0)) continue;
    const int i = nRow(q);
    push_l(i, nVal(q) / piv);
    rows.unlink(i, rowCnt[i]);
    --rowCnt[i];
    rowSum += rowCnt[i];
    nPos(q) = -1;
    grid_drop_cell(i, j);
  }
  const std::int64_t lFrom = ltop;
  const bool byColumns = !grid && twiceFree && (elimWay == 2 || (elimWay == 0 && colSum < rowSum));
  if (grid) {
    if (int rc = grid_update(uFrom, uTo, lFrom, lTo); rc != 0) return rc;
  } else if (byColumns) {
    if (int rc = column_update(uFrom, uTo, lFrom, lTo); rc != 0) return rc;
  } else {
    for (std::int64_t e = lFrom; e < lTo; ++e) {
      const int i = sidx[e];
      const Real l = sval[e];
      for (int* link = &rowHead[i]; *link >= 0;) {
        const int q = *link;
        const int p = nPos(q);
        if (p < 0) {
          *link = nNextR(q);
          continue;
        }
        if (mark[p] == 1) {
          mark[p] = 2;
          if (schur_entry(q, i, p, l, wval[p])) {
            *link = nNextR(q);
            continue;
          }
        }
        link = &nNextR(q);
      }
      for (std::int64_t g = uFrom; g < uTo; ++g) {
        const int p = sidx[g];
        if (mark[p] == 2) {
          mark[p] = 1;
          continue;
        }
        if (schur_fill(i, p, l, wval[p]) < 0) return -1;
      }
    }
  }
  for (std::int64_t g = uFrom; g < uTo; ++g) {
    const int p = sidx[g];
    mark[p] = 0;
    wval[p] = 0;
    line_left_col(p);
  }
  for (std::int64_t e = lFrom; e < lTo; ++e) line_left_row(sidx[e]);
  rowCnt[r] = 0;
  colCnt[j] = 0;
  --nRows;
  --nCols;
  add_work(static_cast<double>(ww) * 10.0 * colSum);
  estimate += static_cast<double>(cc - 2) * (rc - 2) - 2;
  return 0;
}

// The Schur update of a Markowitz pivot through the node grid: row by row of L, each
// column of the pivot row either updates its node (which leaves when it drops under
// the tolerance) or gains a fill, in the order of the U row. Values, counts, column
// maxima and new nodes come out as in the row walk; deleted nodes stay linked in their
// rows until a walk purges them.
template <class Real>
int Lu<Real>::grid_update(std::int64_t uFrom, std::int64_t uTo, std::int64_t lFrom, std::int64_t lTo) {
  // Locals throughout: the stores into the arrays could otherwise alias the members.
  const int* uidx = sidx + uFrom;
  const Real* uval = sval + uFrom;
  const int nu = static_cast<int>(uTo - uFrom);
  const Real tol = c;
  int* const nodes = sidx + nodeBase;
  Real* const nvals = sval + nodeBase;
  int* const rcnt = rowCnt;
  int* const ccnt = colCnt;
  int* const rhead = rowHead;
  int* const chead = colHead;
  Real* const cmax = colMax;
  const int* const cloc = colLoc;
  const int* const rloc = rowLoc;
  int* const g0 = grid;
  Real* const v0 = gridVal;
  const std::int64_t gc = gridCols;
  int used = nodeUsed;
  // The grid columns of the pivot row, looked up once for all rows of L.
  int* const atOf = touchR;
  for (int t = 0; t < nu; ++t) atOf[t] = cloc[uidx[t]];
  for (std::int64_t e = lFrom; e < lTo; ++e) {
    const int i = sidx[e];
    const Real l = sval[e];
    int* gr = g0 + rloc[i] * gc;
    Real* gv = v0 + rloc[i] * gc;
    int added = 0;
    for (int t = 0; t < nu; ++t) {
      const int p = uidx[t];
      const int at = atOf[t];
      int& cell = gr[at];
      const int q = cell;
      if (q >= 0) {
        const Real old = gv[at];
        const Real nv = old - l * uval[t];
        const Real ao = real_abs(old), an = real_abs(nv);
        const Real cm = cmax[p];
        if (an < tol) {
          nodes[4 * static_cast<std::int64_t>(q) + 1] = -1;
          cell = -1;
          --added;
          --ccnt[p];
          if (cm != Real(0) && ao + tol >= cm) cmax[p] = 0;
          continue;
        }
        nvals[4 * static_cast<std::int64_t>(q)] = nv;
        gv[at] = nv;
        // The column maximum grows with a larger value and goes stale when its holder
        // may have shrunk; as selects, since whether a value grew is a coin toss, and
        // so is whether the maximum is stale already (0, which shrunk then keeps).
        const Real grown = an > cm ? an : cm;
        const Real shrunk = lufac_select(ao + tol >= cm, Real(0), cm);
        const bool up = (an > ao) & (cm != Real(0));
        cmax[p] = lufac_select(up, grown, shrunk);
        continue;
      }
      const Real fill = -l * uval[t];
      const Real af = real_abs(fill);
      if (af < tol) continue;
      if (used == nodeCap) {
        nodeUsed = used;
        if (!lufac_node_block(4 * static_cast<std::int64_t>(m))) return -1;
      }
      const int nq = used++;
      int* nd = nodes + 4 * static_cast<std::int64_t>(nq);
      nd[0] = i;
      nd[1] = p;
      nd[2] = rhead[i];
      nd[3] = chead[p];
      nvals[4 * static_cast<std::int64_t>(nq)] = fill;
      rhead[i] = nq;
      chead[p] = nq;
      cell = nq;
      gv[at] = fill;
      ++added;
      ++ccnt[p];
      const Real cm = cmax[p];
      if (cm != Real(0) && af > cm) cmax[p] = af;
    }
    rcnt[i] += added;
  }
  nodeUsed = used;
  return 0;
}

// The Schur update of a Markowitz pivot column by column of the pivot row, for when the
// rows of L are the longer walk: each column's nodes in the rows of L are updated (and
// leave when they drop under the tolerance), then the rows it missed gain their fills in
// L order. Every value comes out of the same product as in the row walk, and every list
// gets its fills in the same order, so the factor is the same to the bit; a deleted node
// stays linked in its row until a walk purges it.
template <class Real>
int Lu<Real>::column_update(std::int64_t uFrom, std::int64_t uTo, std::int64_t lFrom, std::int64_t lTo) {
  int* const at = lRowAt;
  int* const hit = lRowHit;
  for (std::int64_t e = lFrom; e < lTo; ++e) {
    at[sidx[e]] = static_cast<int>(e - lFrom);
    hit[sidx[e]] = -1;
  }
  int rc = 0;
  for (std::int64_t g = uFrom; g < uTo && rc == 0; ++g) {
    const int p = sidx[g];
    const int t = static_cast<int>(g - uFrom);
    const Real uv = wval[p];
    for (int* link = &colHead[p]; *link >= 0;) {
      const int q = *link;
      if (nPos(q) < 0) {
        *link = nNextC(q);
        continue;
      }
      const int i = nRow(q);
      const int a = at[i];
      if (a >= 0) {
        hit[i] = t;
        if (schur_entry(q, i, p, sval[lFrom + a], uv)) {
          *link = nNextC(q);
          continue;
        }
      }
      link = &nNextC(q);
    }
    for (std::int64_t e = lFrom; e < lTo && rc == 0; ++e)
      if (hit[sidx[e]] != t) rc = schur_fill(sidx[e], p, sval[e], uv);
  }
  for (std::int64_t e = lFrom; e < lTo; ++e) at[sidx[e]] = -1;
  return rc;
}

template <class Real>
int Lu<Real>::eliminate() {
  for (;;) {
    if (cols.head[1] >= 0) {
      if (int rc = pivot_col_singleton(cols.head[1]); rc != 0) return rc;
      continue;
    }
    if (rows.head[1] >= 0) {
      if (int rc = pivot_row_singleton(rows.head[1]); rc != 0) return rc;
      continue;
    }
    const int d = std::max(nRows, nCols);
    if (d == 0) return 0;
    const double d2 = static_cast<double>(d) * d;
    if (0.36 * d2 < estimate && d2 > 4.0 * m && d > 50 && m + d2 < 2e9) {
      double exact = 0;
      for (int k = 2; k <= m; ++k)
        for (int r = rows.head[k]; r >= 0; r = rows.next[r]) exact += k;
      estimate = exact;
      if (exact > 0.325 * d2) return dense_from_nodes();
    }
    int a = 2, b = 2;
    while (a <= m && cols.head[a] < 0) ++a;
    while (b <= m && rows.head[b] < 0) ++b;
    if (d >= 201 && d <= 9999 && 0.1 * d < static_cast<double>(a - 1) * (b - 1) && estimate < 0.25 * d2)
      return indexed_dense();
    int r, j, q;
    f.Phases |= kLuMarkowitz;
    if (int rc = markowitz_search(a, b, r, j, q); rc != 0) return rc;
    if (int rc = pivot_markowitz(r, j, q); rc != 0) return rc;
  }
}

// ---- dense phase -------------------------------------------------------------
// Gaussian elimination with partial pivoting on the R x C column-major block A; rows
// and columns are named by rid and cid. Columns go four at a time while no dependent
// column shows up, then one at a time; a column whose largest remaining magnitude is
// below the drop tolerance moves behind the others and counts as dependent.
template <class Real>
int Lu<Real>::dense_factor(Real* A, int R, int C, int* rid, int* cid) {
  f.Phases |= kLuDense;
  const std::int64_t ld = R;
  auto at = [&](int i, int j) -> Real& { return A[i + j * ld]; };
  auto swap_rows = [&](int a, int b) {
    if (a == b) return;
    for (int j = 0; j < C; ++j) std::swap(at(a, j), at(b, j));
    std::swap(rid[a], rid[b]);
  };
  auto pivot_row = [&](int col, int from, Real& best) {
    int p = from;
    best = 0;
    for (int i = from; i < R; ++i) {
      const Real v = real_abs(at(i, col));
      if (v > best) {
        best = v;
        p = i;
      }
    }
    return p;
  };
  add_work(static_cast<double>(ww) * 0.3 * static_cast<double>(std::max(R, C)) * (std::max(R, C) + 1) / 2.0);
  int k = 0, ncol = C;
  bool blocked = true;
  while (k < R && k < ncol) {
    if (blocked && ncol - k >= 4 && R - k >= 4) {
      const int k0 = k;
      int failed = -1;
      for (int t = 0; t < 4; ++t) {
        const int col = k0 + t;
        for (int q = k0; q < col; ++q) {
          const Real uq = at(q, col);
          if (uq == Real(0)) continue;
          Real* lc = &at(0, q);
          Real* cc = &at(0, col);
          for (int i = q + 1; i < R; ++i) cc[i] -= lc[i] * uq;
        }
        Real best;
        const int p = pivot_row(col, col, best);
        if (!(best >= c)) {
          failed = col;
          break;
        }
        swap_rows(col, p);
        const Real piv = at(col, col);
        Real* cc = &at(0, col);
        for (int i = col + 1; i < R; ++i) cc[i] /= piv;
      }
      if (failed >= 0) {
        // Finish the panel's pivots on the columns they did not reach, then go on one
        // column at a time from the dependent one.
        for (int j = failed + 1; j < ncol; ++j) {
          Real* cj = &at(0, j);
          for (int q = k0; q < failed; ++q) {
            const Real uq = cj[q];
            if (uq == Real(0)) continue;
            const Real* lc = &at(0, q);
            for (int i = q + 1; i < R; ++i) cj[i] -= lc[i] * uq;
          }
        }
        k = failed;
        blocked = false;
        continue;
      }
      const Real* l0 = &at(0, k0);
      const Real* l1 = &at(0, k0 + 1);
      const Real* l2 = &at(0, k0 + 2);
      const Real* l3 = &at(0, k0 + 3);
      for (int j = k0 + 4; j < ncol; ++j) {
        Real* cj = &at(0, j);
        const Real u0 = cj[k0];
        const Real u1 = cj[k0 + 1] - l0[k0 + 1] * u0;
        const Real u2 = cj[k0 + 2] - l0[k0 + 2] * u0 - l1[k0 + 2] * u1;
        const Real u3 = cj[k0 + 3] - l0[k0 + 3] * u0 - l1[k0 + 3] * u1 - l2[k0 + 3] * u2;
        cj[k0 + 1] = u1;
        cj[k0 + 2] = u2;
        cj[k0 + 3] = u3;
        if (u0 == Real(0) && u1 == Real(0) && u2 == Real(0) && u3 == Real(0)) continue;
        for (int i = k0 + 4; i < R; ++i) cj[i] -= l0[i] * u0 + l1[i] * u1 + l2[i] * u2 + l3[i] * u3;
      }
      k = k0 + 4;
      continue;
    }
    Real best;
    const int p = pivot_row(k, k, best);
    if (!(best >= c)) {
      // Dependent: swap it behind the remaining columns.
      --ncol;
      if (k != ncol) {
        Real* a = &at(0, k);
        Real* b = &at(0, ncol);
        for (int i = 0; i < R; ++i) std::swap(a[i], b[i]);
        std::swap(cid[k], cid[ncol]);
      }
      continue;
    }
    swap_rows(k, p);
    const Real piv = at(k, k);
    Real* ck = &at(0, k);
    for (int i = k + 1; i < R; ++i) ck[i] /= piv;
    for (int j = k + 1; j < ncol; ++j) {
      Real* cj = &at(0, j);
      const Real uj = cj[k];
      if (uj == Real(0)) continue;
      for (int i = k + 1; i < R; ++i) cj[i] -= ck[i] * uj;
    }
    ++k;
  }
  const int npiv = k;
  for (int s = 0; s < npiv; ++s) {
    const int step = begin_step(rid[s], cid[s], at(s, s));
    for (int i = s + 1; i < R; ++i) {
      const Real l = at(i, s);
      if (real_abs(l) >= c) push_l(rid[i], l);
    }
    for (int j = s + 1; j < C; ++j) {
      const Real v = at(s, j);
      if (real_abs(v) >= c) push_u(step, cid[j], v);
    }
  }
  // Dependent columns in the order found (the first moved sits last), then the columns
  // that found no row left; rows left without a pivot.
  for (int j = C - 1; j >= ncol; --j) depCol[ndepCol++] = cid[j];
  for (int j = npiv; j < ncol; ++j) depCol[ndepCol++] = cid[j];
  for (int i = npiv; i < R; ++i) depRow[ndepRow++] = rid[i];
  return 0;
}

template <class Real>
int Lu<Real>::dense_from_nodes() {
  int R = 0, C = 0;
  int* rid = stack;
  int* cid = list;
  int* rowLoc = mark;  // borrowed: reset to 0 below
  for (int k = 1; k <= m; ++k)
    for (int r = rows.head[k]; r >= 0; r = rows.next[r]) rid[R++] = r;
  for (int k = 1; k <= m; ++k)
    for (int p = cols.head[k]; p >= 0; p = cols.next[p]) cid[C++] = p;
  std::sort(rid, rid + R);
  std::sort(cid, cid + C);
  const std::int64_t rc = static_cast<std::int64_t>(R) * C;
  const int piv = std::min(R, C);
  const std::int64_t lmax = static_cast<std::int64_t>(piv) * (2 * static_cast<std::int64_t>(R) - piv - 1) / 2;
  const std::int64_t umax = static_cast<std::int64_t>(piv) * (2 * static_cast<std::int64_t>(C) - piv - 1) / 2;
  if (mid + rc + lmax >= ltop || uend + umax > ucap) return -1;
  Real* A = sval + mid;
  for (std::int64_t e = 0; e < rc; ++e) A[e] = 0;
  for (int t = 0; t < C; ++t) rowLoc[cid[t]] = t + 1;  // column positions: 1-based in mark
  for (int s = 0; s < R; ++s) {
    const int r = rid[s];
    for (int q = rowHead[r]; q >= 0; q = nNextR(q)) {
      const int p = nPos(q);
      if (p < 0) continue;
      A[s + static_cast<std::int64_t>(rowLoc[p] - 1) * R] = nVal(q);
    }
  }
  for (int t = 0; t < C; ++t) rowLoc[cid[t]] = 0;
  const std::int64_t saveMid = mid;
  mid += rc;
  const int rcode = dense_factor(A, R, C, rid, cid);
  mid = saveMid;
  nRows = nCols = 0;
  return rcode;
}

// ---- indexed-dense phase ---------------------------------------------------------
// The remaining block is held densely (column-major, values in the factor space) with,
// for every line, a list of up to t positions of its entries (kept in the index part
// of the same entries); a line whose list overflows is marked full and is scanned
// densely. An entry is listed exactly when its stored value is not 0; values at or
// below kDenseZero count as zero.
template <class Real>
int Lu<Real>::indexed_dense() {
  int R = 0, C = 0;
  int* rid = stack;
  int* cid = list;
  for (int k = 1; k <= m; ++k)
    for (int r = rows.head[k]; r >= 0; r = rows.next[r]) rid[R++] = r;
  for (int k = 1; k <= m; ++k)
    for (int p = cols.head[k]; p >= 0; p = cols.next[p]) cid[C++] = p;
  std::sort(rid, rid + R);
  std::sort(cid, cid + C);
  const int d = std::max(R, C);
  const std::int64_t d2 = static_cast<std::int64_t>(d) * d;
  const int t = std::max({(d * d - 3 * d) / (2 * d), d < 7 ? 3 : (d + 2) / 3, 1});
  const std::int64_t lists = static_cast<std::int64_t>(R + C) * t + 3 * static_cast<std::int64_t>(d);
  const std::int64_t region = std::max(lists, d2);
  const std::int64_t shortMid = region + (3 * d2) / 10 + m - (ltop - mid);
  const std::int64_t shortU = (3 * d2) / 10 - (ucap - uend);
  if (shortMid > 0 || shortU > 0) {
    // The stated need goes to SpaceRequest only: SpaceSize keeps naming what is allocated.
    if (f.SpaceSize < kMaxSpace) {
      const double want =
          1.4 * (static_cast<double>(f.SpaceSize) + static_cast<double>(std::max(shortMid, shortU)));
      f.SpaceRequest = want < kTwo63 ? static_cast<std::int64_t>(want) : kMaxSpace;
    }
    return -1;
  }
  // Local names: rows 0..R-1, columns 0..C-1. Read the nodes before their arrays are
  // reused for the local lines.
  const std::int64_t base = mid;
  Real* D = sval + base;
  int* rlist = sidx + base;
  int* clist = rlist + static_cast<std::int64_t>(R) * t;
  for (std::int64_t e = 0; e < static_cast<std::int64_t>(R) * C; ++e) D[e] = 0;
  int* loc = mark;
  for (int q = 0; q < C; ++q) loc[cid[q]] = q + 1;
  for (int s = 0; s < R; ++s)
    for (int q = rowHead[rid[s]]; q >= 0; q = nNextR(q))
      if (nPos(q) >= 0) D[s + static_cast<std::int64_t>(loc[nPos(q)] - 1) * R] = nVal(q);
  for (int q = 0; q < C; ++q) loc[cid[q]] = 0;
  mid = base + region;
  f.Phases |= kLuIndexedDense;

  int* rcnt = rowCnt;
  int* ccnt = colCnt;
  int* rlen = rowHead;  // list length, or -1 when the line is full
  int* clen = colHead;
  char* rdone = reinterpret_cast<char*>(arLen);  // R + C bytes fit in arLen's storage
  char* cdone = rdone + R;
  Real* cmax = colMax;
  const Real tiny = Real(kDenseZero);
  std::int64_t total = 0;
  for (int s = 0; s < R; ++s) rlen[s] = rcnt[s] = 0;
  for (int q = 0; q < C; ++q) {
    clen[q] = ccnt[q] = 0;
    cmax[q] = 0;
  }
  std::memset(rdone, 0, static_cast<std::size_t>(R) + static_cast<std::size_t>(C));
  for (int q = 0; q < C; ++q)
    for (int s = 0; s < R; ++s) {
      const Real v = D[s + static_cast<std::int64_t>(q) * R];
      if (v == Real(0)) continue;
      if (real_abs(v) > tiny) {
        ++rcnt[s];
        ++ccnt[q];
        ++total;
      }
      if (rlen[s] >= 0) {
        if (rlen[s] < t)
          rlist[static_cast<std::int64_t>(s) * t + rlen[s]++] = q;
        else
          rlen[s] = -1;
      }
      if (clen[q] >= 0) {
        if (clen[q] < t)
          clist[static_cast<std::int64_t>(q) * t + clen[q]++] = s;
        else
          clen[q] = -1;
      }
    }
  const int cap = std::max(R, C);
  rows.init(cap);
  cols.init(cap);
  int activeR = 0, activeC = 0;
  for (int s = 0; s < R; ++s) {
    if (rcnt[s] == 0) {
      depRow[ndepRow++] = rid[s];
      rdone[s] = 1;
    } else {
      rows.insert(s, rcnt[s]);
      ++activeR;
    }
  }
  for (int q = 0; q < C; ++q) {
    if (ccnt[q] == 0) {
      depCol[ndepCol++] = cid[q];
      cdone[q] = 1;
    } else {
      cols.insert(q, ccnt[q]);
      ++activeC;
    }
  }

  // Entries of a line, through its list or densely when it is full.
  auto for_col = [&](int q, auto&& fn) {
    const Real* col = D + static_cast<std::int64_t>(q) * R;
    if (clen[q] >= 0) {
      const int* lst = clist + static_cast<std::int64_t>(q) * t;
      for (int e = 0; e < clen[q]; ++e) {
        const int s = lst[e];
        if (!rdone[s] && real_abs(col[s]) > tiny) fn(s, col[s]);
      }
    } else {
      for (int s = 0; s < R; ++s)
        if (!rdone[s] && real_abs(col[s]) > tiny) fn(s, col[s]);
    }
  };
  auto for_row = [&](int s, auto&& fn) {
    if (rlen[s] >= 0) {
      const int* lst = rlist + static_cast<std::int64_t>(s) * t;
      for (int e = 0; e < rlen[s]; ++e) {
        const int q = lst[e];
        const Real v = D[s + static_cast<std::int64_t>(q) * R];
        if (!cdone[q] && real_abs(v) > tiny) fn(q, v);
      }
    } else {
      for (int q = 0; q < C; ++q) {
        const Real v = D[s + static_cast<std::int64_t>(q) * R];
        if (!cdone[q] && real_abs(v) > tiny) fn(q, v);
      }
    }
  };
  auto col_max = [&](int q) {
    if (cmax[q] == Real(0)) {
      Real mx = 0;
      for_col(q, [&](int, Real v) { mx = std::max(mx, real_abs(v)); });
      cmax[q] = mx;
    }
    return cmax[q];
  };
  // Appends to a list; at capacity the entries of finished lines go first, and a list
  // still full marks its line full.
  auto list_add = [&](int* lst, int& len, int item, const char* done) {
    if (len < 0) return;
    if (len == t) {
      int kept = 0;
      for (int e = 0; e < len; ++e)
        if (!done[lst[e]]) lst[kept++] = lst[e];
      len = kept;
      if (len == t) {
        len = -1;
        return;
      }
    }
    lst[len++] = item;
  };

  for (;;) {
    const int dd = std::max(activeR, activeC);
    if (dd == 0) break;
    const double dd2 = static_cast<double>(dd) * dd;
    if (dd > 50 && dd2 > 4.0 * m && m + dd2 < 2e9 && 0.36 * dd2 < static_cast<double>(total) &&
        static_cast<double>(total) > 0.325 * dd2) {
      // Compact the active block to the front in place and finish densely.
      int nr = 0, nc = 0;
      int* act = touchR;
      for (int s = 0; s < R; ++s)
        if (!rdone[s]) act[nr++] = s;
      for (int q = 0; q < C; ++q) {
        if (cdone[q]) continue;
        const Real* src = D + static_cast<std::int64_t>(q) * R;
        Real* dst = D + static_cast<std::int64_t>(nc) * nr;
        for (int e = 0; e < nr; ++e) {
          const Real v = src[act[e]];
          dst[e] = real_abs(v) > tiny ? v : Real(0);
        }
        cid[nc++] = cid[q];
      }
      for (int e = 0; e < nr; ++e) rid[e] = rid[act[e]];
      const std::int64_t used = static_cast<std::int64_t>(nr) * nc;
      const int piv = std::min(nr, nc);
      const std::int64_t lmax = static_cast<std::int64_t>(piv) * (2 * static_cast<std::int64_t>(nr) - piv - 1) / 2;
      const std::int64_t umax = static_cast<std::int64_t>(piv) * (2 * static_cast<std::int64_t>(nc) - piv - 1) / 2;
      if (base + used + lmax >= ltop || uend + umax > ucap) return -1;
      mid = base + used;
      const int rc = dense_factor(D, nr, nc, rid, cid);
      mid = base;
      return rc;
    }
    // Singletons first, then a Markowitz search over a few lines.
    int pr = -1, pc = -1;
    if (cols.head[1] >= 0) {
      pc = cols.head[1];
      for_col(pc, [&](int s, Real) { pr = s; });
    } else if (rows.head[1] >= 0) {
      pr = rows.head[1];
      for_row(pr, [&](int q, Real) { pc = q; });
    } else {
      int a = 2, b = 2;
      while (a <= cap && cols.head[a] < 0) ++a;
      while (b <= cap && rows.head[b] < 0) ++b;
      const int limit = std::min(dd, 4);
      double best = static_cast<double>(m) * m;
      Real bestRatio = 0;
      int lines = 0;
      double bound = static_cast<double>(a - 1) * (b - 1);
      for (int k = std::min(a, b) - 1; k < cap; ++k) {
        bound = std::max(bound, static_cast<double>(k) * k);
        if (bound >= best || lines >= limit) break;
        for (int q = cols.head[k + 1]; q >= 0 && lines < limit; q = cols.next[q]) {
          const Real mx = col_max(q);
          if (mx < c) continue;
          ++lines;
          const Real thr = u * mx;
          for_col(q, [&](int s, Real v) {
            const Real av = real_abs(v);
            if (!(av > thr)) return;
            const double cost = static_cast<double>(k) * (rcnt[s] - 1);
            const Real ratio = av / mx;
            if (cost < best || (cost == best && ratio > bestRatio)) {
              best = cost;
              bestRatio = ratio;
              pr = s;
              pc = q;
            }
          });
        }
        if (lines >= limit) break;
        for (int s = rows.head[k + 1]; s >= 0 && lines < limit; s = rows.next[s]) {
          Real mx = 0;
          for_row(s, [&](int, Real v) { mx = std::max(mx, real_abs(v)); });
          if (mx < c) continue;
          ++lines;
          const Real thr = u * mx;
          for_row(s, [&](int q, Real v) {
            const Real av = real_abs(v);
            if (!(av > thr)) return;
            const double cost = static_cast<double>(k) * (ccnt[q] - 1);
            const Real ratio = av / mx;
            if (cost < best || (cost == best && ratio > bestRatio)) {
              best = cost;
              bestRatio = ratio;
              pr = s;
              pc = q;
            }
          });
        }
      }
      add_work(static_cast<double>(ww) * 6.0 * bound * std::max(lines, 1));
      if (pr < 0) return -10014;
    }
    const int rc0 = rcnt[pr], cc0 = ccnt[pc];
    if (uend + rc0 - 1 > ucap || ltop - (cc0 - 1) <= mid) return -1;
    const Real piv = D[pr + static_cast<std::int64_t>(pc) * R];
    const int k = begin_step(rid[pr], cid[pc], piv);
    rows.unlink(pr, rc0);
    cols.unlink(pc, cc0);
    rdone[pr] = 1;
    cdone[pc] = 1;
    --activeR;
    --activeC;
    --total;
    // The pivot row's columns and the pivot column's rows leave their count lists until
    // relisted. U and L keep local names (translated below); entries under the drop
    // tolerance are left out of the factor and of the update alike.
    int nTouchC = 0, nTouchR = 0;
    double colSum = 0;
    const std::int64_t uFrom = uend;
    for_row(pr, [&](int q, Real v) {
      touchC[nTouchC++] = q;
      colSum += ccnt[q] - 1;
      cols.unlink(q, ccnt[q]);
      --ccnt[q];
      --total;
      cmax[q] = 0;
      if (real_abs(v) < c) return;
      sidx[uend] = q;
      sval[uend] = v;
      ++uend;
    });
    uendOf[k] = uend;
    const std::int64_t lTo = ltop;
    for_col(pc, [&](int s, Real v) {
      touchR[nTouchR++] = s;
      rows.unlink(s, rcnt[s]);
      --rcnt[s];
      --total;
      const Real l = v / piv;
      if (real_abs(l) < c) return;
      push_l(s, l);
    });
    const std::int64_t lFrom = ltop;
    for (std::int64_t g = uFrom; g < uend; ++g) {
      const int q = sidx[g];
      const Real uq = sval[g];
      Real* col = D + static_cast<std::int64_t>(q) * R;
      for (std::int64_t e = lFrom; e < lTo; ++e) {
        const int s = sidx[e];
        const Real old = col[s];
        Real nv = old - sval[e] * uq;
        if (old == Real(0)) {
          if (nv == Real(0)) continue;
          list_add(rlist + static_cast<std::int64_t>(s) * t, rlen[s], q, cdone);
          list_add(clist + static_cast<std::int64_t>(q) * t, clen[q], s, rdone);
        } else if (nv == Real(0)) {
          nv = Real(1e-300);  // stays listed, counts as zero
        }
        col[s] = nv;
        const int delta = (real_abs(nv) > tiny) - (real_abs(old) > tiny);
        if (delta) {
          rcnt[s] += delta;
          ccnt[q] += delta;
          total += delta;
        }
      }
    }
    add_work(static_cast<double>(ww) * 10.0 * colSum);
    estimate += static_cast<double>(cc0 - 2) * (rc0 - 2) - 2;
    for (int e = 0; e < nTouchC; ++e) {
      const int q = touchC[e];
      if (ccnt[q] == 0) {
        depCol[ndepCol++] = cid[q];
        cdone[q] = 1;
        --activeC;
      } else {
        cols.insert(q, ccnt[q]);
      }
    }
    for (int e = 0; e < nTouchR; ++e) {
      const int s = touchR[e];
      if (rcnt[s] == 0) {
        depRow[ndepRow++] = rid[s];
        rdone[s] = 1;
        --activeR;
      } else {
        rows.insert(s, rcnt[s]);
      }
    }
    for (std::int64_t g = uFrom; g < uend; ++g) sidx[g] = cid[sidx[g]];
    for (std::int64_t e = lFrom; e < lTo; ++e) sidx[e] = rid[sidx[e]];
  }
  mid = base;
  return 0;
}

// ---- dependent columns, compaction, copies, statistics ---------------------
template <class Real>
int Lu<Real>::finish() {
  // Pair dependent columns with rows that found no pivot, the first found last.
  const int k = ndepCol;
  for (int t = 0; t < k; ++t) {
    const int s = m - 1 - t;
    rowOfStep[s] = depRow[t];
    posOfStep[s] = depCol[t];
    stepOfRow[depRow[t]] = s;
    stepOfPos[depCol[t]] = s;
    diag[s] = 1;
    lstart[s] = ltop;
    ustart[s] = uendOf[s] = uend;
  }
  lstart[m] = ltop;
  const std::int64_t lTotal = size - ltop;

  // U rows into one compact block from entry 0, column positions turned into steps. The
  // space test needs the U total, which the compaction sums; when the test fails the
  // factor is discarded (the caller grows the space and factors again).
  std::int64_t* const URowStart = f.URowStart;
  std::int64_t* const URowEnd = f.URowEnd;
  std::int64_t* const URowCap = f.URowCap;
  std::int64_t dst = 0;
  for (int s = 0; s < m; ++s) {
    const std::int64_t from = ustart[s], len = uendOf[s] - from;
    if (dst != from) {
      std::memmove(sidx + dst, sidx + from, static_cast<std::size_t>(len) * sizeof(int));
      std::memmove(sval + dst, sval + from, static_cast<std::size_t>(len) * sizeof(Real));
    }
    URowStart[s] = dst;
    dst += len;
    URowEnd[s] = dst;
    URowCap[s] = dst;
  }
  URowStart[m] = dst;
  const std::int64_t uTotal = dst;
  if (2 * (uTotal + lTotal) > size) return -1;
  // Positions turn into steps, and the U column lengths of the column-wise copy below
  // (nucleus rows and singleton rows apart) are counted in the same pass.
  const int E = f.SingletonEnd;
  std::int64_t* const ucNuc = f.UColNucEnd;
  std::int64_t* const ucEnd = f.UColEnd;
  {
    const int* const sop = stepOfPos;
    int* const ui = sidx;
    std::fill_n(ucNuc, m, 0);
    std::fill_n(ucEnd, m, 0);
    const std::int64_t t0 = URowStart[f.TriangleSteps], t1 = URowStart[E];
    for (std::int64_t e = 0; e < t0; ++e) ui[e] = sop[ui[e]];
    for (std::int64_t e = t0; e < t1; ++e) {
      const int st = sop[ui[e]];
      ui[e] = st;
      ++ucEnd[st];
    }
    for (std::int64_t e = t1; e < dst; ++e) {
      const int st = sop[ui[e]];
      ui[e] = st;
      ++ucNuc[st];
    }
  }
  f.URowIdx = sidx;
  f.URowVal = sval;

  // L columns behind U in step order, row indices turned into steps; the entries of each
  // L row are counted on the way for the row-wise copy.
  const std::int64_t lBase = uTotal;
  int* LIdx = sidx + lBase;
  Real* LVal = sval + lBase;
  std::int64_t* LColStart = f.LColStart;
  std::int64_t* const lrStart = f.LRowStart;
  for (int s = 0; s <= m; ++s) lrStart[s] = 0;
  std::int64_t at = 0;
  for (int s = 0; s < m; ++s) {
    const std::int64_t from = lstart[s + 1], to = lstart[s];
    LColStart[s] = at;
    for (std::int64_t e = from; e < to; ++e) {
      const int r = stepOfRow[sidx[e]];
      LIdx[at] = r;
      LVal[at] = sval[e];
      ++lrStart[r + 1];
      ++at;
    }
  }
  LColStart[m] = at;
  f.LColIdx = LIdx;
  f.LColVal = LVal;

  // Column-wise copy of U: entries of nucleus rows first, those of singleton rows after.
  f.SingletonSteps = E;
  const std::int64_t ucBase = lBase + lTotal;
  int* UCIdx = sidx + ucBase;
  Real* UCVal = sval + ucBase;
  std::int64_t* ucStart = f.UColStart;
  // The U rows lie back to back: singleton rows, then nucleus rows.
  const int* const uIdx = sidx;
  const Real* const uVal = sval;
  at = 0;
  for (int s = 0; s < m; ++s) {
    const std::int64_t nuc = ucNuc[s], sing = ucEnd[s];
    ucStart[s] = at;
    ucNuc[s] = at;             // nucleus cursor
    ucEnd[s] = at + nuc;       // singleton cursor
    at += nuc + sing;
  }
  ucStart[m] = at;
  for (int s = E; s < m; ++s)
    for (std::int64_t e = URowStart[s], to = URowStart[s + 1]; e < to; ++e) {
      const std::int64_t g = ucNuc[uIdx[e]]++;
      UCIdx[g] = s;
      UCVal[g] = uVal[e];
    }
  for (int s = f.TriangleSteps; s < E; ++s)
    for (std::int64_t e = URowStart[s], to = URowStart[s + 1]; e < to; ++e) {
      const std::int64_t g = ucEnd[uIdx[e]]++;
      UCIdx[g] = s;
      UCVal[g] = uVal[e];
    }
  f.UColIdx = UCIdx;
  f.UColVal = UCVal;

  // Row-wise copy of L.
  const std::int64_t lrBase = ucBase + uTotal;
  int* LRIdx = sidx + lrBase;
  Real* LRVal = sval + lrBase;
  for (int s = 0; s < m; ++s) lrStart[s + 1] += lrStart[s];
  for (int s = 0; s < m; ++s)
    for (std::int64_t e = LColStart[s], to = LColStart[s + 1]; e < to; ++e) {  // the stores could alias the bound
      const std::int64_t g = lrStart[LIdx[e]]++;
      LRIdx[g] = s;
      LRVal[g] = LVal[e];
    }
  for (int s = m; s > 0; --s) lrStart[s] = lrStart[s - 1];
  lrStart[0] = 0;
  f.LRowIdx = LRIdx;
  f.LRowVal = LRVal;
  f.SpaceUsed = lrBase + lTotal;

  // Statistics for the solves.
  const double L = static_cast<double>(lTotal);
  f.SparseFactor = L > m ? static_cast<int>(std::min<double>(m, std::floor(5.0 * (L / m + 1) * (L / m + 1)))) : 2;
  const std::int64_t uNuc = URowStart[m] - URowStart[E];
  const std::int64_t uSing = URowStart[E] - URowStart[f.TriangleSteps];
  f.UNucFill = m > E ? Real(static_cast<double>(uNuc) / (m - E) + 1.0) : Real(1.5);
  f.USingFill = E > f.TriangleSteps ? Real(static_cast<double>(uSing) / (E - f.TriangleSteps) + 1.0) : Real(1.5);
  f.LLevels = -1;
  f.LTLevels = -1;
  if (w.LHeight != 0 && m > 249 && f.SparseFactor < m && f.LLevelOfPos) {
    levels();
    add_work(static_cast<double>(ww) * 2.0 * (m + L));
  }
  const double F = 24.0 * (L + static_cast<double>(uTotal));
  const double fac = F <= 2e6 ? 1.0 : (F >= 4e6 ? 10.0 : 1.0 + 9.0 * (F - 2e6) / 2e6);
  add_work(static_cast<double>(ww) * 2.0 * (2.0 * m + L + static_cast<double>(uTotal)) * fac);
  flush_work();
  averageAt = logCount - 1;
  lufac_average_work(w, *work);
  return k;
}

// Level schedules of L (forward) and of its row-wise copy (backward): a column's level
// is one more than the highest level of the columns it depends on.
template <class Real>
void Lu<Real>::levels() {
  int* lv = f.LLevelOfPos;
  int* st = f.LLevelStart;
  for (int s = 0; s < m; ++s) lv[s] = 0;
  int top = 0;
  for (int s = 0; s < m; ++s) {
    const int next = lv[s] + 1;
    for (std::int64_t e = f.LColStart[s]; e < f.LColStart[s + 1]; ++e)
      if (lv[f.LColIdx[e]] < next) lv[f.LColIdx[e]] = next;
    top = std::max(top, lv[s]);
  }
  f.LLevels = top + 1;
  for (int l = 0; l <= m; ++l) st[l] = 0;
  for (int s = 0; s < m; ++s) ++st[lv[s] + 1];
  for (int l = 0; l < f.LLevels; ++l) st[l + 1] += st[l];

  int* tv = f.LTLevelOfPos;
  int* ts = f.LTLevelStart;
  for (int s = 0; s < m; ++s) tv[s] = 0;
  top = 0;
  for (int s = m - 1; s >= 0; --s) {
    const int next = tv[s] + 1;
    for (std::int64_t e = f.LRowStart[s]; e < f.LRowStart[s + 1]; ++e)
      if (tv[f.LRowIdx[e]] < next) tv[f.LRowIdx[e]] = next;
    top = std::max(top, tv[s]);
  }
  f.LTLevels = top + 1;
  for (int l = 0; l <= m; ++l) ts[l] = 0;
  for (int s = 0; s < m; ++s) ++ts[tv[s] + 1];
  for (int l = 0; l < f.LTLevels; ++l) ts[l + 1] += ts[l];
}

template <class Real>
int Lu<Real>::run() {
  if (int rc = set_up(); rc != 0) return rc;
  if (int rc = row_singletons(); rc != 0) return rc;
  const int afterRows = steps;
  clear_slacks();
  basis_column_singletons();
  if (steps > afterRows) {
    if (int rc = distribute(); rc != 0) return rc;
    if (int rc = active_column_singletons(); rc != 0) return rc;
    f.LTailStart = steps;
    if (int rc = pair_blocks(); rc != 0) return rc;
  } else {
    f.LTailStart = steps;
    // Nothing was pivoted since set_up, so its row counts still tell the slack rows.
    if (steps < m && !rowsCopied) fill_rows();
  }
  if (steps < m) {
    if (int rc = build_nucleus(); rc != 0) return rc;
    if (int rc = eliminate(); rc != 0) return rc;
  }
  if (steps + ndepCol != m || ndepCol != ndepRow) return -10014;  // bookkeeping broke
  return finish();
}

}  // namespace

// ---- recent factorizations ----------------------------------------------------------
// Bases recur in a tree search: siblings start from their parent's basis, and a return
// to a node factors a basis seen a few nodes before. A factorization is a function of
// its input: the basis columns in header order, the tolerances, the work weight, the
// space size and the switches read below. An input met again takes the stored factor
// and adds the same work amounts at the same points, so that nothing downstream can
// tell the replay from a factorization.
constexpr int kMemoEntries = 8;
constexpr std::int64_t kMemoEntryBytes = std::int64_t{1} << 20;  // larger factors are not kept

template <class Real>
struct LuMemoEntry {
  unsigned char* buf;
  std::int64_t cap;
  std::uint64_t stamp;  // last use; 0 while empty
  std::uint64_t hash;   // of m and the header
  // Input besides the header and the columns.
  int m, n, keyNnz, lu2x2, lheight;
  bool grid, levelArrays;
  std::int64_t spaceSize;
  double zeroTol, markTol;
  Real weight;
  // Arrays in buf.
  int *header, *keyIdx, *rowOfStep, *posOfStep, *stepOfRow, *stepOfPos, *lv, *ls, *tv, *ts, *spIdx;
  double* keyVal;
  Real *diag, *spVal;
  std::int64_t *lcs, *lrs, *ucs, *uce, *ucn, *urs, *ure, *urc;
  // Scalars of the factor.
  std::int64_t spaceUsed, spaceRequest, lOff, ucOff, lrOff;
  int phases, lHeadCols, triangle, singletonEnd, lTail, singletonSteps, sparseFactor, lLevels, ltLevels;
  Real uNucFill, uSingFill;
  // The work amounts and the points of the mark and of the running average.
  double log[8];
  int logCount, markAt, averageAt;
  int tries;  // tries of the 2x2 phase
};

template <class Real>
struct LuMemo {
  LuMemoEntry<Real> e[kMemoEntries];
  std::uint64_t clock;
};

namespace {

// Copies bytes in 64-byte blocks inline, the rest in halving blocks: the library copy of
// a few kilobytes goes through a string instruction that costs more than this loop.
void memo_copy(void* dst, const void* src, std::size_t bytes) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  std::size_t i = 0;
  for (; i + 64 <= bytes; i += 64) __builtin_memcpy(d + i, s + i, 64);
  if (i + 32 <= bytes) {
    __builtin_memcpy(d + i, s + i, 32);
    i += 32;
  }
  if (i + 16 <= bytes) {
    __builtin_memcpy(d + i, s + i, 16);
    i += 16;
  }
  if (i + 8 <= bytes) {
    __builtin_memcpy(d + i, s + i, 8);
    i += 8;
  }
  if (i + 4 <= bytes) {
    __builtin_memcpy(d + i, s + i, 4);
    i += 4;
  }
  for (; i < bytes; ++i) d[i] = s[i];
}

std::uint64_t lufac_header_hash(const int* header, int m) {
  std::uint64_t h = 1469598103934665603ull ^ static_cast<std::uint64_t>(m);
  for (int p = 0; p < m; ++p) h = (h ^ static_cast<std::uint32_t>(header[p])) * 1099511628211ull;
  return h;
}

// Lays the arrays of an entry out in its block; false when the block would be too large
// or cannot be had.
template <class Real>
bool lufac_memo_layout(SolverEnv* env, LuMemoEntry<Real>& e, int m, int keyNnz, std::int64_t used, bool levels) {
  std::int64_t at = 0;
  std::int64_t offs[40];
  int k = 0;
  auto part = [&](std::int64_t bytes) {
    offs[k++] = at;
    at += (std::max<std::int64_t>(bytes, 1) + 15) & ~std::int64_t{15};
  };
  const std::int64_t mi = m, R = sizeof(Real);
  part(R * mi);                                     // diagonal
  part(R * used);                                   // space values
  part(8 * std::int64_t{keyNnz});                   // column values
  for (int t = 0; t < 8; ++t) part(8 * (mi + 1));   // starts and ends
  part(4 * mi);                                     // header
  part(4 * std::int64_t{keyNnz});                   // column rows
  for (int t = 0; t < 4; ++t) part(4 * mi);         // step maps
  for (int t = 0; t < 4; ++t) part(levels ? 4 * (mi + 1) : 0);  // level schedules
  part(4 * used);                                   // space indices
  if (at > kMemoEntryBytes) return false;
  if (at > e.cap) {
    malloc_free(env, e.buf);
    e.cap = 0;
    e.stamp = 0;
    e.buf = static_cast<unsigned char*>(malloc_alloc(env, static_cast<std::size_t>(at)));
    if (!e.buf) return false;
    e.cap = at;
  }
  unsigned char* b = e.buf;
  k = 0;
  e.diag = reinterpret_cast<Real*>(b + offs[k++]);
  e.spVal = reinterpret_cast<Real*>(b + offs[k++]);
  e.keyVal = reinterpret_cast<double*>(b + offs[k++]);
  std::int64_t** longs[8] = {&e.lcs, &e.lrs, &e.ucs, &e.uce, &e.ucn, &e.urs, &e.ure, &e.urc};
  for (auto* q : longs) *q = reinterpret_cast<std::int64_t*>(b + offs[k++]);
  e.header = reinterpret_cast<int*>(b + offs[k++]);
  e.keyIdx = reinterpret_cast<int*>(b + offs[k++]);
  int** ints[8] = {&e.rowOfStep, &e.posOfStep, &e.stepOfRow, &e.stepOfPos, &e.lv, &e.ls, &e.tv, &e.ts};
  for (auto* q : ints) *q = reinterpret_cast<int*>(b + offs[k++]);
  e.spIdx = reinterpret_cast<int*>(b + offs[k++]);
  return true;
}

template <class Real>
bool lufac_memo_same_input(const LuMemoEntry<Real>& e, const SimplexWork& w, const BasisFactor<Real>& f,
                           std::uint64_t hash, bool grid) {
  const int m = f.Rows, n = w.Cols;
  if (e.stamp == 0 || e.hash != hash || e.m != m || e.n != n || e.spaceSize != f.SpaceSize || e.grid != grid ||
      e.lu2x2 != w.Lu2x2 || e.lheight != w.LHeight || e.levelArrays != (f.LLevelOfPos != nullptr) ||
      std::memcmp(&e.zeroTol, &w.ZeroTol, sizeof(double)) != 0 ||
      std::memcmp(&e.markTol, &w.MarkowitzTol, sizeof(double)) != 0 ||
      std::memcmp(&e.weight, &f.WorkWeight, sizeof(Real)) != 0)
    return false;
  if (std::memcmp(e.header, f.Header, static_cast<std::size_t>(m) * sizeof(int)) != 0) return false;
  std::int64_t at = 0;
  for (int p = 0; p < m; ++p) {
    const int var = f.Header[p];
    if (var >= n) continue;
    const std::int64_t len = w.ColLen[var], b = w.ColStart[var];
    if (at + len > e.keyNnz) return false;
    if (std::memcmp(e.keyIdx + at, w.RowIndex + b, static_cast<std::size_t>(len) * sizeof(int)) != 0 ||
        std::memcmp(e.keyVal + at, w.ColValue + b, static_cast<std::size_t>(len) * sizeof(double)) != 0)
      return false;
    at += len;
  }
  return at == e.keyNnz;
}

template <class Real>
void lufac_memo_store(SimplexWork& w, BasisFactor<Real>& f, std::uint64_t hash, bool grid, const double* log,
                      int logCount, int markAt, int averageAt, int tries) {
  const int m = f.Rows, n = w.Cols;
  if (!f.Memo) {
    f.Memo = static_cast<LuMemo<Real>*>(malloc_calloc(w.Env, 1, sizeof(LuMemo<Real>)));
    if (!f.Memo) return;
  }
  LuMemo<Real>& memo = *f.Memo;
  LuMemoEntry<Real>* e = &memo.e[0];
  for (LuMemoEntry<Real>& c : memo.e)
    if (c.stamp < e->stamp) e = &c;
  std::int64_t keyNnz = 0;
  for (int p = 0; p < m; ++p)
    if (f.Header[p] < n) keyNnz += w.ColLen[f.Header[p]];
  const bool levels = f.LLevels >= 0;
  if (keyNnz > INT_MAX || !lufac_memo_layout(w.Env, *e, m, static_cast<int>(keyNnz), f.SpaceUsed, levels)) {
    e->stamp = 0;
    return;
  }
  e->hash = hash;
  e->m = m;
  e->n = n;
  e->keyNnz = static_cast<int>(keyNnz);
  e->lu2x2 = w.Lu2x2;
  e->lheight = w.LHeight;
  e->grid = grid;
  e->levelArrays = f.LLevelOfPos != nullptr;
  e->spaceSize = f.SpaceSize;
  e->zeroTol = w.ZeroTol;
  e->markTol = w.MarkowitzTol;
  e->weight = f.WorkWeight;
  const std::size_t mi = static_cast<std::size_t>(m);
  memo_copy(e->header, f.Header, mi * sizeof(int));
  std::int64_t at = 0;
  for (int p = 0; p < m; ++p) {
    const int var = f.Header[p];
    if (var >= n) continue;
    const std::int64_t len = w.ColLen[var], b = w.ColStart[var];
    memo_copy(e->keyIdx + at, w.RowIndex + b, static_cast<std::size_t>(len) * sizeof(int));
    memo_copy(e->keyVal + at, w.ColValue + b, static_cast<std::size_t>(len) * sizeof(double));
    at += len;
  }
  memo_copy(e->rowOfStep, f.RowOfPos, mi * sizeof(int));
  memo_copy(e->posOfStep, f.PivotPos, mi * sizeof(int));
  memo_copy(e->stepOfRow, f.PosOfRow, mi * sizeof(int));
  memo_copy(e->stepOfPos, f.StepOfPivotPos, mi * sizeof(int));
  memo_copy(e->diag, f.UDiag, mi * sizeof(Real));
  memo_copy(e->lcs, f.LColStart, (mi + 1) * 8);
  memo_copy(e->lrs, f.LRowStart, (mi + 1) * 8);
  memo_copy(e->ucs, f.UColStart, (mi + 1) * 8);
  memo_copy(e->uce, f.UColEnd, mi * 8);
  memo_copy(e->ucn, f.UColNucEnd, mi * 8);
  memo_copy(e->urs, f.URowStart, (mi + 1) * 8);
  memo_copy(e->ure, f.URowEnd, mi * 8);
  memo_copy(e->urc, f.URowCap, mi * 8);
  if (levels) {
    memo_copy(e->lv, f.LLevelOfPos, mi * sizeof(int));
    memo_copy(e->ls, f.LLevelStart, (mi + 1) * sizeof(int));
    memo_copy(e->tv, f.LTLevelOfPos, mi * sizeof(int));
    memo_copy(e->ts, f.LTLevelStart, (mi + 1) * sizeof(int));
  }
  const std::size_t used = static_cast<std::size_t>(f.SpaceUsed);
  memo_copy(e->spIdx, f.SpaceIdx, used * sizeof(int));
  memo_copy(e->spVal, f.SpaceVal, used * sizeof(Real));
  e->spaceUsed = f.SpaceUsed;
  e->spaceRequest = f.SpaceRequest;
  e->lOff = f.LColIdx - f.SpaceIdx;
  e->ucOff = f.UColIdx - f.SpaceIdx;
  e->lrOff = f.LRowIdx - f.SpaceIdx;
  e->phases = f.Phases;
  e->lHeadCols = f.LHeadCols;
  e->triangle = f.TriangleSteps;
  e->singletonEnd = f.SingletonEnd;
  e->lTail = f.LTailStart;
  e->singletonSteps = f.SingletonSteps;
  e->sparseFactor = f.SparseFactor;
  e->lLevels = f.LLevels;
  e->ltLevels = f.LTLevels;
  e->uNucFill = f.UNucFill;
  e->uSingFill = f.USingFill;
  memo_copy(e->log, log, static_cast<std::size_t>(logCount) * sizeof(double));
  e->logCount = logCount;
  e->markAt = markAt;
  e->averageAt = averageAt;
  e->tries = tries;
  e->stamp = ++memo.clock;
}

// Puts a stored factor in place and adds its work as the factorization did.
template <class Real>
void lufac_memo_replay(SimplexWork& w, BasisFactor<Real>& f, LuMemoEntry<Real>& e, double* work) {
  const std::size_t mi = static_cast<std::size_t>(e.m);
  memo_copy(f.RowOfPos, e.rowOfStep, mi * sizeof(int));
  memo_copy(f.PivotPos, e.posOfStep, mi * sizeof(int));
  memo_copy(f.PosOfRow, e.stepOfRow, mi * sizeof(int));
  memo_copy(f.StepOfPivotPos, e.stepOfPos, mi * sizeof(int));
  memo_copy(f.UDiag, e.diag, mi * sizeof(Real));
  memo_copy(f.LColStart, e.lcs, (mi + 1) * 8);
  memo_copy(f.LRowStart, e.lrs, (mi + 1) * 8);
  memo_copy(f.UColStart, e.ucs, (mi + 1) * 8);
  memo_copy(f.UColEnd, e.uce, mi * 8);
  memo_copy(f.UColNucEnd, e.ucn, mi * 8);
  memo_copy(f.URowStart, e.urs, (mi + 1) * 8);
  memo_copy(f.URowEnd, e.ure, mi * 8);
  memo_copy(f.URowCap, e.urc, mi * 8);
  if (e.lLevels >= 0) {
    memo_copy(f.LLevelOfPos, e.lv, mi * sizeof(int));
    memo_copy(f.LLevelStart, e.ls, (mi + 1) * sizeof(int));
    memo_copy(f.LTLevelOfPos, e.tv, mi * sizeof(int));
    memo_copy(f.LTLevelStart, e.ts, (mi + 1) * sizeof(int));
  }
  const std::size_t used = static_cast<std::size_t>(e.spaceUsed);
  memo_copy(f.SpaceIdx, e.spIdx, used * sizeof(int));
  memo_copy(f.SpaceVal, e.spVal, used * sizeof(Real));
  f.URowIdx = f.SpaceIdx;
  f.URowVal = f.SpaceVal;
  f.LColIdx = f.SpaceIdx + e.lOff;
  f.LColVal = f.SpaceVal + e.lOff;
  f.UColIdx = f.SpaceIdx + e.ucOff;
  f.UColVal = f.SpaceVal + e.ucOff;
  f.LRowIdx = f.SpaceIdx + e.lrOff;
  f.LRowVal = f.SpaceVal + e.lrOff;
  f.SpaceUsed = e.spaceUsed;
  f.SpaceRequest = e.spaceRequest;
  f.Phases = e.phases;
  f.LHeadCols = e.lHeadCols;
  f.TriangleSteps = e.triangle;
  f.SingletonEnd = e.singletonEnd;
  f.LTailStart = e.lTail;
  f.SingletonSteps = e.singletonSteps;
  f.SparseFactor = e.sparseFactor;
  f.LLevels = e.lLevels;
  f.LTLevels = e.ltLevels;
  f.UNucFill = e.uNucFill;
  f.USingFill = e.uSingFill;
  for (int i = 0; i < e.logCount; ++i) {
    *work += e.log[i];
    if (i == e.markAt) w.FactorWorkMark = *work;
    if (i == e.averageAt) lufac_average_work(w, *work);
  }
  w.Lu2x2Tries += e.tries;
  f.Arena.Used = 0;
  ++f.MemoReplays;
  e.stamp = ++f.Memo->clock;
}

}  // namespace

// ---- allocation -------------------------------------------------------------------------

template <class Real>
void lufac_free(SolverEnv* env, BasisFactor<Real>*& slot) {
  BasisFactor<Real>* f = slot;
  if (!f) return;
  if (LuMemo<Real>* memo = f->Memo) {
    for (LuMemoEntry<Real>& e : memo->e) malloc_free(env, e.buf);
    malloc_free(env, memo);
  }
  void* arrays[] = {f->Header,      f->RowOfPos,     f->PivotPos,    f->PosOfRow,     f->StepOfPivotPos,
                    f->UDiag,       f->LColStart,    f->LRowStart,   f->UColStart,    f->UColEnd,
                    f->UColNucEnd,  f->URowStart,    f->URowEnd,     f->URowCap,      f->URowPosList,
                    f->PosKind,     f->LLevelOfPos,  f->LLevelStart, f->LTLevelOfPos, f->LTLevelStart,
                    f->SpaceIdx,    f->SpaceVal,     f->WorkMark,    f->WorkVal,      f->WorkVal2,
                    f->Spike.Index, f->Spike.Value,  f->Arena.Buffer, f->UColCap};
  for (void* p : arrays) malloc_free(env, p);
  malloc_free(env, f);
  slot = nullptr;
}

namespace {

// The factor-space estimate of a work area, before remembered growths.
double lufac_space_estimate(const SimplexWork& w) {
  const double m = w.Rows, n = w.Cols, nz = static_cast<double>(w.Nonzeros), s = w.SimplexAllocs;
  if (w.Rows == 0) return 606.0;
  auto raise = [](double R, double by, double cap) {
    if (by <= 499) return R * R;
    if (by <= 2999) return R * std::sqrt(R);
    if (by <= 9999) {
      if (cap < 0) return R * std::pow(R, 0.25);
      if (4.0 * R < cap) return std::min(R * std::pow(R, 0.25), cap / 4.0);
    }
    return R;
  };
  if (w.Rows < w.Cols) {
    const double R = raise(nz / n, m, m);
    const double F = std::floor(m * std::min(R, static_cast<double>(w.Rows / 2) + 2.0)) + 1.0;
    return 10.0 * n < nz ? 30.0 * s * m + 6.0 * F : 3.0 * s * m * nz / n + 6.0 * F + 0.0;
  }
  const double R = raise(nz / m, n, -1.0);
  const double F = std::floor(n * std::min(R, static_cast<double>(w.Cols / 2)) + std::floor(nz / 2)) + 1.0;
  return 10.0 * n < nz ? 30.0 * s * m + 6.0 * F : 3.0 * s * m * (m + nz) / (n + m + 1.0) + 6.0 * F;
}

}  // namespace

template <class Real>
int lufac_alloc(SimplexWork& w) {
  SolverEnv* env = w.Env;
  if (int rc = sopt_alloc_factor_record<Real>(w); rc != 0) return rc;
  BasisFactor<Real>* f = w.factor<Real>();
  const int m = w.Rows, n = w.Cols;
  f->WorkWeight = Real(w.WorkFactor);
  f->RowSpikePos = -1;
  f->SlackBasis = 1;
  f->Rows = m;
  f->LNnz = f->UNnz = m;
  f->DropTol = Real(w.ZeroTol);
  f->UpdateLimit = w.LuInterval;
  f->LLevels = f->LTLevels = -1;

  const std::size_t mi = static_cast<std::size_t>(m);
  auto ints = [&](int*& p, std::size_t count) {
    p = count ? static_cast<int*>(malloc_alloc(env, count * sizeof(int))) : nullptr;
    return count == 0 || p != nullptr;
  };
  auto longs = [&](std::int64_t*& p, std::size_t count) {
    p = static_cast<std::int64_t*>(malloc_calloc(env, count, sizeof(std::int64_t)));
    return p != nullptr;
  };
  auto reals = [&](Real*& p, std::size_t count, bool zero) {
    if (count == 0) {
      p = nullptr;
      return true;
    }
    p = static_cast<Real*>(zero ? malloc_calloc(env, count, sizeof(Real)) : malloc_alloc(env, count * sizeof(Real)));
    return p != nullptr;
  };
  bool ok = ints(f->Header, mi) && ints(f->RowOfPos, mi) && ints(f->PivotPos, mi) && ints(f->PosOfRow, mi) &&
            ints(f->StepOfPivotPos, mi) && reals(f->UDiag, mi + 1, true) && longs(f->LColStart, mi + 1) &&
            longs(f->LRowStart, mi + 1) && longs(f->UColStart, mi + 1) && (m == 0 || longs(f->UColEnd, mi)) &&
            (m == 0 || longs(f->UColNucEnd, mi)) && longs(f->URowStart, mi + 1) && (m == 0 || longs(f->URowEnd, mi)) &&
            (m == 0 || longs(f->URowCap, mi)) && (m == 0 || longs(f->UColCap, mi)) && ints(f->URowPosList, mi) &&
            ints(f->PosKind, mi);
  if (ok && w.LHeight != 0)
    ok = ints(f->LLevelOfPos, mi) && ints(f->LLevelStart, mi + 1) && ints(f->LTLevelOfPos, mi) &&
         ints(f->LTLevelStart, mi + 1);
  if (ok && m > 0) {
    f->WorkMark = static_cast<int*>(malloc_calloc(env, mi, sizeof(int)));
    ok = f->WorkMark && reals(f->WorkVal, mi, true) && reals(f->WorkVal2, mi, true) && ints(f->Spike.Index, mi) &&
         reals(f->Spike.Value, mi, true);
  }
  if (!ok) return QRX_ERROR_OUT_OF_MEMORY;
  f->StepOfPos = f->PivotPos;
  f->PosOfStep = f->StepOfPivotPos;
  for (int p = 0; p < m; ++p) f->Header[p] = n + p;

  // Arena: update records, the solves' index list, first-update marks, the row spike.
  const std::int64_t updBytes = static_cast<std::int64_t>(std::max(w.LuInterval, 0)) * sizeof(UpdateEntry<Real>);
  const std::int64_t listBytes = (static_cast<std::int64_t>(n) + m + 1) * 8;
  const std::int64_t want = updBytes + listBytes + 4 * static_cast<std::int64_t>(m) + 4 * static_cast<std::int64_t>(m) +
                            static_cast<std::int64_t>(sizeof(Real)) * m;
  // 64: alignment of the parts; the factorization's scratch fits as well.
  const std::int64_t cap = std::max({want, 48 * static_cast<std::int64_t>(m) + 1, lufac_scratch_bytes<Real>(m)}) + 64;
  f->Arena.Buffer = static_cast<unsigned char*>(malloc_alloc(env, static_cast<std::size_t>(cap)));
  if (!f->Arena.Buffer) return QRX_ERROR_OUT_OF_MEMORY;
  f->Arena.Capacity = cap;
  f->Arena.Used = 0;
  f->Updates = static_cast<UpdateEntry<Real>*>(lufac_arena_take(f->Arena, std::max<std::int64_t>(updBytes, 1)));
  f->WorkList = static_cast<int*>(lufac_arena_take(f->Arena, listBytes));
  f->FirstUpdateOfPos = static_cast<int*>(lufac_arena_take(f->Arena, std::max<std::int64_t>(4 * m, 1)));
  f->RowSpike.Index = static_cast<int*>(lufac_arena_take(f->Arena, std::max<std::int64_t>(4 * m, 1)));
  f->RowSpike.Value =
      static_cast<Real*>(lufac_arena_take(f->Arena, std::max<std::int64_t>(static_cast<std::int64_t>(sizeof(Real)) * m, 1)));
  for (int p = 0; p < m; ++p) f->FirstUpdateOfPos[p] = 2000000000;
  f->Arena.Used = 0;

  // Factor space: the estimate times 1.5 per remembered growth, then up to ten tries at
  // 0.75, 0.75^2, ... of it.
  double P = lufac_space_estimate(w);
  for (int g = 0; g < w.RememberedGrowths; ++g) P *= 1.5;
  int tries = 0;
  bool got = false;
  while (tries < 10 && !got) {
    ++tries;
    P *= 0.75;
    if (!(P < kTwo63)) continue;
    const std::int64_t count = static_cast<std::int64_t>(P + 1.0);
    if (count <= 0 || static_cast<double>(count) * sizeof(Real) >= kTwo63) continue;
    f->SpaceIdx = static_cast<int*>(malloc_alloc(env, static_cast<std::size_t>(count) * sizeof(int)));
    f->SpaceVal = static_cast<Real*>(malloc_alloc(env, static_cast<std::size_t>(count) * sizeof(Real)));
    if (f->SpaceIdx && f->SpaceVal) {
      f->SpaceSize = count;
      got = true;
    } else {
      malloc_free(env, f->SpaceIdx);
      malloc_free(env, f->SpaceVal);
      f->SpaceIdx = nullptr;
      f->SpaceVal = nullptr;
    }
  }
  if (!got) return QRX_ERROR_OUT_OF_MEMORY;
  if (tries > 1 && 2.0 * P < kTwo63) {
    log_printf(env, "Warning: insufficient memory, speed may be affected.\n");
    w.LowFactorSpace = 1;
  }
  f->SpaceUsed = 0;
  f->SpaceRequest = f->SpaceSize - 1;
  f->URowIdx = f->SpaceIdx;
  f->URowVal = f->SpaceVal;
  return 0;
}

template <class Real>
int lufac_grow_space(SimplexWork& w, BasisFactor<Real>& f) {
  SolverEnv* env = w.Env;
  std::int64_t want;
  if (f.SpaceRequest >= f.SpaceSize) {
    want = f.SpaceRequest;  // the size the factorization stated
  } else {
    if (f.SpaceSize >= kMaxSpace) return QRX_ERROR_OUT_OF_MEMORY;
    const double grown = 1.5 * static_cast<double>(f.SpaceSize);
    want = grown < kTwo63 ? static_cast<std::int64_t>(grown) : kMaxSpace;
    if (want <= f.SpaceSize) want = f.SpaceSize + 1;
  }
  malloc_free(env, f.SpaceIdx);
  malloc_free(env, f.SpaceVal);
  f.SpaceIdx = nullptr;
  f.SpaceVal = nullptr;
  f.URowIdx = nullptr;
  f.URowVal = nullptr;
  f.SpaceSize = 0;
  ++f.SpaceGrowths;
  if (static_cast<double>(want) * sizeof(Real) >= kTwo63) return QRX_ERROR_OUT_OF_MEMORY;
  f.SpaceIdx = static_cast<int*>(malloc_alloc(env, static_cast<std::size_t>(want) * sizeof(int)));
  f.SpaceVal = static_cast<Real*>(malloc_alloc(env, static_cast<std::size_t>(want) * sizeof(Real)));
  if (!f.SpaceIdx || !f.SpaceVal) {
    malloc_free(env, f.SpaceIdx);
    malloc_free(env, f.SpaceVal);
    f.SpaceIdx = nullptr;
    f.SpaceVal = nullptr;
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  f.SpaceSize = want;
  f.SpaceUsed = 0;
  f.SpaceRequest = want - 1;
  f.URowIdx = f.SpaceIdx;
  f.URowVal = f.SpaceVal;
  return 0;
}

template <class Real>
int lufac_factor(SimplexWork& w, BasisFactor<Real>& f, double* work, bool grid, int way) {
  double localWork = 0;
  const int m = f.Rows;
  if (m < 1) return 0;
  // The quadratic diagonal block is left out of the memo.
  const bool memoOk = w.DiagQ <= 0;
  const std::uint64_t hash = memoOk ? lufac_header_hash(f.Header, m) : 0;
  if (memoOk && f.Memo)
    for (LuMemoEntry<Real>& e : f.Memo->e)
      if (lufac_memo_same_input(e, w, f, hash, grid)) {
        lufac_memo_replay(w, f, e, work ? work : &localWork);
        return 0;
      }
  const int lu2x2 = w.Lu2x2, lu2x2Tries = w.Lu2x2Tries;
  LuScratch scratch(w.Env, f.Arena);
  Lu<Real> lu(w, f, scratch);
  lu.work = work ? work : &localWork;
  lu.useGrid = grid;
  lu.elimWay = way;
  lu.m = m;
  lu.n = w.Cols;
  lu.cs = w.ColStart;
  lu.cl = w.ColLen;
  lu.ri = w.RowIndex;
  lu.cv = w.ColValue;
  lu.head = f.Header;
  lu.cdrop = w.ZeroTol;
  lu.c = Real(w.ZeroTol);
  lu.u = Real(w.MarkowitzTol);
  lu.ww = f.WorkWeight;
  lu.sidx = f.SpaceIdx;
  lu.sval = f.SpaceVal;
  lu.size = f.SpaceSize;
  lu.rowOfStep = f.RowOfPos;
  lu.posOfStep = f.PivotPos;
  lu.stepOfRow = f.PosOfRow;
  lu.stepOfPos = f.StepOfPivotPos;
  lu.diag = f.UDiag;
  lu.lstart = f.LColStart;
  lu.ustart = f.URowStart;
  lu.uendOf = f.URowEnd;
  lu.mark = f.WorkMark;
  lu.wval = f.WorkVal;
  f.SpaceRequest = f.SpaceSize - 1;
  f.SpaceUsed = 0;
  f.Phases = 0;

  // Scratch: the most used arrays first, so that they land in the arena.
  lu.rowCnt = scratch.take<int>(m);
  lu.colCnt = scratch.take<int>(m);
  lu.rowHead = scratch.take<int>(m);
  lu.colHead = scratch.take<int>(m);
  lu.rows.head = scratch.take<int>(m + 2);
  lu.rows.next = scratch.take<int>(m);
  lu.rows.prev = scratch.take<int>(m);
  lu.cols.head = scratch.take<int>(m + 2);
  lu.cols.next = scratch.take<int>(m);
  lu.cols.prev = scratch.take<int>(m);
  lu.colMax = scratch.take<Real>(m);
  lu.stack = scratch.take<int>(m);
  lu.list = scratch.take<int>(m);
  lu.touchR = scratch.take<int>(m);
  lu.touchC = scratch.take<int>(m);
  lu.depRow = scratch.take<int>(m);
  lu.depCol = scratch.take<int>(m);
  lu.arLen = scratch.take<int>(std::max(m, 1) + 1);
  lu.arStart = scratch.take<std::int64_t>(m);
  lu.rowTot = scratch.take<int>(m);
  lu.lRowAt = scratch.take<int>(m);
  lu.lRowHit = scratch.take<int>(m);
  if (!lu.rowCnt || !lu.colCnt || !lu.rowHead || !lu.colHead || !lu.rows.head || !lu.rows.next || !lu.rows.prev ||
      !lu.cols.head || !lu.cols.next || !lu.cols.prev || !lu.colMax || !lu.stack || !lu.list || !lu.touchR || !lu.touchC || !lu.depRow ||
      !lu.depCol || !lu.arLen || !lu.arStart || !lu.rowTot || !lu.lRowAt || !lu.lRowHit)
    return QRX_ERROR_OUT_OF_MEMORY;
  lu.rows.cap = lu.cols.cap = m;

  const int rc = lu.run();
  lu.flush_work();
  // The 2x2 phase counts its tries; it changes its mode only below 2000000000, and then
  // by the refactorization count, which the memo does not compare.
  const int tries = w.Lu2x2Tries - lu2x2Tries;
  // Only the factorizations of a run's set-up are kept: bases recur at the starts of
  // runs, while one met by a refactorization inside a run is hardly ever met again,
  // and keeping it would push out an entry that is.
  if (rc == 0 && memoOk && w.FactorWord == 1 && w.Lu2x2 == lu2x2 &&
      (tries == 0 || (tries == 1 && lu2x2 >= 2000000000)) && lu.logCount <= lu.kLogCap)
    lufac_memo_store(w, f, hash, grid, lu.log, lu.logCount, lu.markAt, lu.averageAt, tries);
  if (rc < 0 || rc >= 10000) {
    // Some paths leave marks behind when they stop early.
    std::memset(f.WorkMark, 0, static_cast<std::size_t>(m) * sizeof(int));
    for (int i = 0; i < m; ++i) f.WorkVal[i] = 0;
  }
  f.Arena.Used = 0;
  return rc;
}

template int lufac_alloc<double>(SimplexWork&);
template int lufac_alloc<Quad>(SimplexWork&);
template void lufac_free<double>(SolverEnv*, BasisFactor<double>*&);
template void lufac_free<Quad>(SolverEnv*, BasisFactor<Quad>*&);
template int lufac_grow_space<double>(SimplexWork&, BasisFactor<double>&);
template int lufac_grow_space<Quad>(SimplexWork&, BasisFactor<Quad>&);
template int lufac_factor<double>(SimplexWork&, BasisFactor<double>&, double*, bool, int);
template int lufac_factor<Quad>(SimplexWork&, BasisFactor<Quad>&, double*, bool, int);
