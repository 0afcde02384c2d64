// Row-wise copy of the nonbasic columns. Every stored entry knows its slot, so a column
// is added or removed in time proportional to its length: a removed entry's hole is
// filled by the row's last entry (in a compressed row, by the last value entry, whose
// hole the last common entry fills).
#include "simplex/rowmat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "quorix_c.h"
#include "runtime/malloc.h"

namespace {

constexpr unsigned kNegBit = 0x80000000u;

inline int col_of(int slotCol) { return static_cast<int>(static_cast<unsigned>(slotCol) & ~kNegBit); }
inline bool is_neg(int slotCol) { return (static_cast<unsigned>(slotCol) & kNegBit) != 0; }

inline bool compressed(const NonbasicRowMatrix* r) { return r->RowOtherCount != nullptr; }

// Calls fn(column, value) for every stored entry of row i in slot order: the value
// entries first, then (in a compressed row) the common-magnitude ones, so the hot
// loops test no slot kind per entry.
template <class Fn>
inline void for_row(const NonbasicRowMatrix* r, int i, Fn&& fn) {
  const std::int64_t b = r->RowStart[i];
  const std::int64_t end = b + r->RowLen[i];
  const int* sc = r->SlotCol;
  if (!compressed(r)) {
    const double* sv = r->SlotVal;
    for (std::int64_t h = b; h < end; ++h) fn(sc[h], sv[h]);
    return;
  }
  const std::int64_t mid = b + r->RowOtherCount[i];
  const double* sv = r->SlotVal;
  for (std::int64_t h = b; h < mid; ++h) fn(col_of(sc[h]), sv[h]);
  const double mag = r->RowCommonMag[i];
  for (std::int64_t h = mid; h < end; ++h) fn(col_of(sc[h]), is_neg(sc[h]) ? -mag : mag);
}

inline void move_slot(NonbasicRowMatrix* r, std::int64_t from, std::int64_t to) {
  if (from == to) return;
  r->SlotCol[to] = r->SlotCol[from];
  r->SlotVal[to] = r->SlotVal[from];
  r->EntryOfSlot[to] = r->EntryOfSlot[from];
  r->SlotOfEntry[r->EntryOfSlot[to]] = to;
}

// Stores entry e (row i, value v) of column j with sign s.
inline void place(NonbasicRowMatrix* r, int j, int i, double v, std::int64_t e, double s) {
  const std::int64_t start = r->RowStart[i];
  std::int64_t h;
  if (compressed(r) && std::fabs(v) == r->RowCommonMag[i]) {
    h = start + r->RowLen[i];
    r->SlotCol[h] = s * v < 0 ? static_cast<int>(static_cast<unsigned>(j) | kNegBit) : j;
    r->SlotVal[h] = 0.0;
  } else if (compressed(r)) {
    h = start + r->RowOtherCount[i];
    if (r->RowOtherCount[i] < r->RowLen[i]) move_slot(r, h, start + r->RowLen[i]);
    ++r->RowOtherCount[i];
    r->SlotCol[h] = j;
    r->SlotVal[h] = s * v;
  } else {
    h = start + r->RowLen[i];
    r->SlotCol[h] = j;
    r->SlotVal[h] = s * v;
  }
  r->EntryOfSlot[h] = e;
  r->SlotOfEntry[e] = h;
  ++r->RowLen[i];
}

inline void store_column(NonbasicRowMatrix* r, const SimplexWork& w, int j, double s) {
  const std::int64_t b = w.ColStart[j], end = b + w.ColLen[j];
  for (std::int64_t e = b; e < end; ++e) place(r, j, w.RowIndex[e], w.ColValue[e], e, s);
}

// Negates the stored entries of column j.
inline void negate_column(NonbasicRowMatrix* r, const SimplexWork& w, int j) {
  const std::int64_t b = w.ColStart[j], end = b + w.ColLen[j];
  for (std::int64_t e = b; e < end; ++e) {
    const std::int64_t h = r->SlotOfEntry[e];
    const int i = w.RowIndex[e];
    if (compressed(r) && h >= r->RowStart[i] + r->RowOtherCount[i])
      r->SlotCol[h] = static_cast<int>(static_cast<unsigned>(r->SlotCol[h]) ^ kNegBit);
    else
      r->SlotVal[h] = -r->SlotVal[h];
  }
}

inline bool stored_status(int st) { return st == -1 || st == -2 || st == -3; }

// Calls fn(value, slot columns, slot values, first slot, end) for every nonzero of a sparse
// rho on an uncompressed copy. The rows of rho lie scattered over the copy: the slots of a
// row a few ahead are fetched while this one is summed, and the row starts are read once.
template <class Real, class Fn>
inline void for_rows_fetched_ahead(const NonbasicRowMatrix* r, const SparseVector<Real>& rho, Fn&& fn) {
  const int rows = rho.Count;
  const int* ri = rho.Index;
  const Real* rv = rho.Value;
  const std::int64_t* rs = r->RowStart;
  const int* rl = r->RowLen;
  const int* sc = r->SlotCol;
  const double* sv = r->SlotVal;
  constexpr int kAhead = 4;
  for (int t = 0; t < rows; ++t) {
    if (t + kAhead < rows) {
      const std::int64_t b = rs[ri[t + kAhead]];
      __builtin_prefetch(sc + b);
      __builtin_prefetch(sv + b);
    }
    if (rv[t] == Real(0)) continue;
    const std::int64_t b = rs[ri[t]];
    fn(rv[t], sc, sv, b, b + rl[ri[t]]);
  }
}

// acc[j] += v * a_ij over the slots [b, end) of a row, two slots a step: the loop's
// own count and test are paid once per pair. Each acc[j] still takes its terms in the
// order of the rows, so every sum is the one of the plain loop.
template <class Real>
inline void add_slots(Real* acc, Real v, const int* sc, const double* sv, std::int64_t b, std::int64_t end) {
  std::int64_t h = b;
  for (; h + 1 < end; h += 2) {
    const int j0 = sc[h], j1 = sc[h + 1];
    const Real a0 = v * Real(sv[h]), a1 = v * Real(sv[h + 1]);
    acc[j0] += a0;
    acc[j1] += a1;
  }
  if (h < end) acc[sc[h]] += v * Real(sv[h]);
}

// The same for row i of a compressed copy: its value slots, then its common-magnitude
// slots (column in the low bits, the sign in bit 31).
template <class Real>
inline void add_compressed_row(const NonbasicRowMatrix* r, int i, Real v, Real* acc) {
  const std::int64_t b = r->RowStart[i];
  const std::int64_t mid = b + r->RowOtherCount[i];
  const std::int64_t end = b + r->RowLen[i];
  const int* sc = r->SlotCol;
  const double* sv = r->SlotVal;
  for (std::int64_t h = b; h < mid; ++h) acc[col_of(sc[h])] += v * Real(sv[h]);
  const double mag = r->RowCommonMag[i];
  std::int64_t h = mid;
  for (; h + 1 < end; h += 2) {
    const int s0 = sc[h], s1 = sc[h + 1];
    const Real a0 = v * Real(is_neg(s0) ? -mag : mag), a1 = v * Real(is_neg(s1) ? -mag : mag);
    acc[col_of(s0)] += a0;
    acc[col_of(s1)] += a1;
  }
  if (h < end) acc[col_of(sc[h])] += v * Real(is_neg(sc[h]) ? -mag : mag);
}

// The fill of a copy without compressed rows: place() with the row test hoisted and the
// arrays held in locals, slot for slot the same stores. With long rows each row's next
// free slot is kept as a position, so an entry costs no read of its row start, and the
// lengths follow from the positions at the end; with short rows those two passes over
// the rows cost more than they save.
template <bool kPositions>
void fill_plain(NonbasicRowMatrix* r, const SimplexWork& w) {
  const int n = r->Cols, m = r->Rows;
  const double sign = r->Sign;
  const int* status = w.VarStatus;
  const std::int64_t* colStart = w.ColStart;
  const int* colLen = w.ColLen;
  const int* rowIndex = w.RowIndex;
  const double* colValue = w.ColValue;
  const std::int64_t* rowStart = r->RowStart;
  std::int64_t* pos = r->FillPos;
  int* rowLen = r->RowLen;
  int* slotCol = r->SlotCol;
  double* slotVal = r->SlotVal;
  std::int64_t* entryOfSlot = r->EntryOfSlot;
  std::int64_t* slotOfEntry = r->SlotOfEntry;
  if constexpr (kPositions)
    for (int i = 0; i < m; ++i) pos[i] = rowStart[i];
  else
    for (int i = 0; i < m; ++i) rowLen[i] = 0;
  for (int j = 0; j < n; ++j) {
    const int st = status[j];
    if (!stored_status(st)) continue;
    const double s = st == -2 ? sign : 1.0;
    const std::int64_t b = colStart[j], end = b + colLen[j];
    for (std::int64_t e = b; e < end; ++e) {
      std::int64_t h;
      if constexpr (kPositions) {
        h = pos[rowIndex[e]]++;
      } else {
        const int i = rowIndex[e];
        h = rowStart[i] + rowLen[i]++;
      }
      slotCol[h] = j;
      slotVal[h] = s * colValue[e];
      entryOfSlot[h] = e;
      slotOfEntry[e] = h;
    }
  }
  if constexpr (kPositions)
    for (int i = 0; i < m; ++i) rowLen[i] = static_cast<int>(pos[i] - rowStart[i]);
}

// The fill of a compressed copy: place() with the arrays held in locals (its stores would
// otherwise reload every field of the copy), slot for slot the same stores.
void fill_compressed(NonbasicRowMatrix* r, const SimplexWork& w) {
  const int n = r->Cols, m = r->Rows;
  const double sign = r->Sign;
  const int* status = w.VarStatus;
  const std::int64_t* colStart = w.ColStart;
  const int* colLen = w.ColLen;
  const int* rowIndex = w.RowIndex;
  const double* colValue = w.ColValue;
  const std::int64_t* rowStart = r->RowStart;
  const double* common = r->RowCommonMag;
  int* rowLen = r->RowLen;
  int* other = r->RowOtherCount;
  int* slotCol = r->SlotCol;
  double* slotVal = r->SlotVal;
  std::int64_t* entryOfSlot = r->EntryOfSlot;
  std::int64_t* slotOfEntry = r->SlotOfEntry;
  for (int i = 0; i < m; ++i) rowLen[i] = other[i] = 0;
  for (int j = 0; j < n; ++j) {
    const int st = status[j];
    if (!stored_status(st)) continue;
    const double s = st == -2 ? sign : 1.0;
    const std::int64_t b = colStart[j], end = b + colLen[j];
    for (std::int64_t e = b; e < end; ++e) {
      const int i = rowIndex[e];
      const double v = colValue[e];
      const std::int64_t start = rowStart[i];
      std::int64_t h;
      if (std::fabs(v) == common[i]) {
        h = start + rowLen[i];
        slotCol[h] = s * v < 0 ? static_cast<int>(static_cast<unsigned>(j) | kNegBit) : j;
        slotVal[h] = 0.0;
      } else {
        h = start + other[i];
        if (other[i] < rowLen[i]) {
          // The first common-magnitude slot moves behind the row's last one.
          const std::int64_t to = start + rowLen[i];
          slotCol[to] = slotCol[h];
          slotVal[to] = slotVal[h];
          entryOfSlot[to] = entryOfSlot[h];
          slotOfEntry[entryOfSlot[to]] = to;
        }
        ++other[i];
        slotCol[h] = j;
        slotVal[h] = s * v;
      }
      entryOfSlot[h] = e;
      slotOfEntry[e] = h;
      ++rowLen[i];
    }
  }
}

}  // namespace

void rowmat_free(SolverEnv* env, NonbasicRowMatrix** slot) {
  if (!slot || !*slot) return;
  // The record and its arrays are one block.
  malloc_free(env, *slot);
  *slot = nullptr;
}

int rowmat_build(SimplexWork& w, NonbasicRowMatrix** slot) {
  if (*slot) return 0;
  SolverEnv* env = w.Env;
  const int m = w.Rows, n = w.Cols;
  // Entry indices run up to the largest column end: columns need not lie in order.
  std::int64_t slots = 1;
  for (int j = 0; j < n; ++j) slots = std::max(slots, w.ColStart[j] + w.ColLen[j]);
  const std::size_t nz = static_cast<std::size_t>(std::max<std::int64_t>(w.Nonzeros, 0));
  const std::size_t mr = static_cast<std::size_t>(std::max(m, 0));
  // One block for the record and its arrays: the copy is made again with every new work
  // area, so it costs one allocation, not nine. Widest elements first keep each aligned.
  const std::size_t recBytes = (sizeof(NonbasicRowMatrix) + 15) & ~std::size_t{15};
  const bool common = n > 0 && m > 0;
  const std::size_t bytes = recBytes + 8 * static_cast<std::size_t>(slots) + (nz > 0 ? nz * (8 + sizeof(double)) : 0) +
                            (m > 0 ? mr * sizeof(std::int64_t) : 0) + (common ? mr * sizeof(double) : 0) +
                            (nz > 0 ? nz * sizeof(int) : 0) + (m > 0 ? mr * sizeof(int) : 0) +
                            (common ? mr * sizeof(int) : 0);
  auto* block = static_cast<unsigned char*>(malloc_alloc(env, bytes));
  if (!block) return QRX_ERROR_OUT_OF_MEMORY;
  std::memset(block, 0, sizeof(NonbasicRowMatrix));
  auto* r = reinterpret_cast<NonbasicRowMatrix*>(block);
  unsigned char* at = block + recBytes;
  auto take = [&at](auto*& p, std::size_t count) {
    p = reinterpret_cast<std::remove_reference_t<decltype(p)>>(at);
    at += count * sizeof(*p);
  };
  r->Rows = m;
  r->Cols = n;
  r->Sign = 1.0;
  r->RowStart = w.RowStart;
  r->EntrySlots = slots;
  take(r->SlotOfEntry, static_cast<std::size_t>(slots));
  if (nz > 0) {
    take(r->EntryOfSlot, nz);
    take(r->SlotVal, nz);
  }
  if (m > 0) take(r->FillPos, mr);
  if (common) take(r->RowCommonMag, mr);
  if (nz > 0) take(r->SlotCol, nz);
  if (m > 0) {
    take(r->RowLen, mr);
    std::memset(r->RowLen, 0, mr * sizeof(int));
  }
  if (common) {
    take(r->RowOtherCount, mr);
    // Rows worth compressing: one magnitude among at most four covers 90% of the row
    // and enough entries to pay.
    const double F = (static_cast<double>(n) + m) / n;
    int qualifying = 0;
    double covered = 0;
    for (int i = 0; i < m; ++i) {
      r->RowOtherCount[i] = -1;
      r->RowCommonMag[i] = 0.0;
      const std::int64_t b = w.RowStart[i];
      const int E = w.RowLen[i];
      if (F * E < 128) continue;
      double mag[4];
      int cnt[4] = {0, 0, 0, 0}, distinct = 0;
      bool many = false;
      for (std::int64_t e = b; e < b + E && !many; ++e) {
        const double a = std::fabs(w.RowValue[e]);
        int k = 0;
        while (k < distinct && mag[k] != a) ++k;
        if (k < distinct) {
          ++cnt[k];
        } else if (distinct < 4) {
          mag[distinct] = a;
          cnt[distinct++] = 1;
        } else {
          many = true;
        }
      }
      if (many) continue;
      int best = 0;
      for (int k = 1; k < distinct; ++k)
        if (cnt[k] > cnt[best]) best = k;
      const int M = cnt[best];
      if (F * M < 128 || M < 0.9 * E) continue;
      r->RowCommonMag[i] = mag[best];
      ++qualifying;
      covered += M;
    }
    if (qualifying < m / 8.0 || covered < static_cast<double>(w.Nonzeros) / 8.0) {
      r->RowOtherCount = nullptr;
      r->RowCommonMag = nullptr;
    }
  }
  *slot = r;
  return 0;
}

void rowmat_invalidate(NonbasicRowMatrix* r) {
  if (r) r->Valid = 0;
}

int rowmat_is_valid(const NonbasicRowMatrix* r) { return r && r->Valid ? 1 : 0; }

void rowmat_fill(NonbasicRowMatrix* r, const SimplexWork& w, int signed_mode, double* work) {
  r->Sign = signed_mode ? -1.0 : 1.0;
  if (compressed(r))
    fill_compressed(r, w);
  else if (static_cast<double>(w.Nonzeros) > 10.0 * r->Rows)
    fill_plain<true>(r, w);
  else
    fill_plain<false>(r, w);
  r->Valid = 1;
  if (work) *work += 2.0 * static_cast<double>(w.Nonzeros) * w.WorkFactor;
}

int rowmat_refresh_primal(SolverEnv* env, SimplexWork& w, double* work) {
  if (w.Pwl || w.PricingScheme == 0) {
    rowmat_free(env, &w.RowMat);
    return 0;
  }
  if (!w.RowMat)
    if (int rc = rowmat_build(w, &w.RowMat); rc != 0) return rc;
  rowmat_fill(w.RowMat, w, 0, work);
  return 0;
}

void rowmat_set_sign_mode(NonbasicRowMatrix* r, const SimplexWork& w, int signed_mode) {
  const double t = signed_mode ? -1.0 : 1.0;
  if (!r || !r->Valid || r->Sign == t) return;
  r->Sign = -1.0;
  for (int j = 0; j < r->Cols; ++j)
    if (w.VarStatus[j] == -2) rowmat_flip_column(r, w, j);
  r->Sign = t;
}

void rowmat_flip_column(NonbasicRowMatrix* r, const SimplexWork& w, int j) {
  if (!r || !r->Valid || r->Sign != -1.0) return;
  negate_column(r, w, j);
}

void rowmat_add_column(NonbasicRowMatrix* r, const SimplexWork& w, int j, double sign) {
  if (!r || !r->Valid) return;
  store_column(r, w, j, r->Sign == -1.0 ? sign : 1.0);
}

void rowmat_remove_column(NonbasicRowMatrix* r, const SimplexWork& w, int j) {
  if (!r || !r->Valid) return;
  const std::int64_t b = w.ColStart[j], end = b + w.ColLen[j];
  for (std::int64_t e = b; e < end; ++e) {
    const int i = w.RowIndex[e];
    const std::int64_t h = r->SlotOfEntry[e];
    const std::int64_t start = r->RowStart[i];
    const std::int64_t last = start + r->RowLen[i] - 1;
    if (compressed(r) && h < start + r->RowOtherCount[i]) {
      const std::int64_t lastOther = start + r->RowOtherCount[i] - 1;
      move_slot(r, lastOther, h);
      if (last > lastOther) move_slot(r, last, lastOther);
      --r->RowOtherCount[i];
    } else {
      move_slot(r, last, h);
    }
    --r->RowLen[i];
  }
}

std::int64_t rowmat_sum_row_lengths(const NonbasicRowMatrix* r, int count, const int* rows) {
  std::int64_t s = 0;
  for (int k = 0; k < count; ++k) s += r->RowLen[rows[k]];
  return s;
}

int rowmat_row_length(const NonbasicRowMatrix* r, int row) { return r->RowLen[row]; }

template <class Real>
void rowmat_flip_add_dense(NonbasicRowMatrix* r, SparseVector<Real>& x, const SimplexWork& w, int j, double delta) {
  if (j >= w.Cols) {
    x.Value[j - w.Cols] += Real(delta);
    return;
  }
  const std::int64_t b = w.ColStart[j], end = b + w.ColLen[j];
  for (std::int64_t e = b; e < end; ++e) x.Value[w.RowIndex[e]] += Real(delta) * Real(w.ColValue[e]);
  negate_column(r, w, j);
}

template <class Real>
int rowmat_flip_add_sparse(NonbasicRowMatrix* r, int count, int* list, Real* values, int* marks, const SimplexWork& w,
                           int j, double delta) {
  auto add = [&](int i, Real v) {
    if (!marks[i]) {
      marks[i] = 1;
      list[count++] = i;
      values[i] = v;
    } else {
      values[i] += v;
    }
  };
  if (j >= w.Cols) {
    add(j - w.Cols, Real(delta));
    return count;
  }
  const std::int64_t b = w.ColStart[j], end = b + w.ColLen[j];
  for (std::int64_t e = b; e < end; ++e) add(w.RowIndex[e], Real(delta) * Real(w.ColValue[e]));
  negate_column(r, w, j);
  return count;
}

template <class Real>
void rowmat_pivot_row(const NonbasicRowMatrix* r, SimplexWork& w, int dense, std::int64_t rowlen_sum, int negate,
                      const SparseVector<Real>& rho, SparseVector<Real>& out, int* structural_count, double tol,
                      double* work) {
  const int n = r->Cols;
  const Real s = negate ? Real(-1) : Real(1);
  const Real rtol = Real(tol);
  // Rows of rho as (row, value) pairs; a dense rho is read over its nonzeros.
  const bool rhoDense = rho.Count < 0;
  const int rows = rhoDense ? r->Rows : rho.Count;
  auto row_at = [&](int t, int& i, Real& v) {
    if (rhoDense) {
      i = t;
      v = rho.Value[t];
    } else {
      i = rho.Index[t];
      v = rho.Value[t];
    }
  };
  int k = 0;
  for (int t = 0; t < rows; ++t) {
    int i;
    Real v;
    row_at(t, i, v);
    if (v != Real(0)) ++k;
  }
  double ops = 0;
  int f = 0;
  if (k == 1) {
    int i = -1;
    Real v = 0;
    for (int t = 0; t < rows; ++t) {
      int ii;
      Real vv;
      row_at(t, ii, vv);
      if (vv != Real(0)) {
        i = ii;
        v = vv;
        break;
      }
    }
    const Real sv = s * v;
    const bool all = real_abs(v) >= Real(1);
    int* oi = out.Index;
    Real* ov = out.Value;
    for_row(r, i, [&](int j, double x) {
      const Real a = sv * Real(x);
      if (all || real_abs(a) > rtol) {
        oi[f] = j;
        ov[f++] = a;
      }
    });
    ops = (all ? 4.0 : 5.0) * r->RowLen[i] + 5.0;
  } else if (k > 1 && dense) {
    Real* acc = w.bank<Real>().DenseWork;
    if (!compressed(r) && !rhoDense) {
      for_rows_fetched_ahead(r, rho, [acc, s](Real rv, const int* sc, const double* sv, std::int64_t b,
                                              std::int64_t end) { add_slots(acc, s * rv, sc, sv, b, end); });
    } else {
      for (int t = 0; t < rows; ++t) {
        int i;
        Real v;
        row_at(t, i, v);
        if (v == Real(0)) continue;
        v = s * v;
        if (compressed(r))
          add_compressed_row(r, i, v, acc);
        else
          add_slots(acc, v, r->SlotCol, r->SlotVal, r->RowStart[i], r->RowStart[i] + r->RowLen[i]);
      }
    }
    // Branch-free gather: about half the columns pass the test in a dense row, so
    // a test-and-jump per column mispredicts constantly; the slot is written always
    // and kept only when the entry passes.
    int* oi = out.Index;
    Real* ov = out.Value;
    // The sign was folded into rho: negating every product negates every rounded sum
    // exactly, and the zeros it could turn are dropped either way.
    for (int j = 0; j < n; ++j) {
      const Real a = acc[j];
      acc[j] = Real(0);
      oi[f] = j;
      ov[f] = a;
      f += real_abs(a) > rtol ? 1 : 0;
    }
    ops = 3.0 * k + n + 2.0 * static_cast<double>(rowlen_sum) + 1.5 * n;
  } else if (k > 1) {
    Real* acc = w.bank<Real>().PivotRowAccum;
    const Real none = Real(1e-200);
    int* list = out.Index;
    int listed = 0;
    if (!compressed(r) && !rhoDense) {
      for_rows_fetched_ahead(r, rho, [acc, list, none, &listed](Real v, const int* sc, const double* sv,
                                                                std::int64_t b, std::int64_t end) {
        for (std::int64_t h = b; h < end; ++h) {
          const int j = sc[h];
          const Real a = acc[j];
          list[listed] = j;
          listed += a == none ? 1 : 0;
          acc[j] = a + v * Real(sv[h]);
        }
      });
    } else {
      for (int t = 0; t < rows; ++t) {
        int i;
        Real v;
        row_at(t, i, v);
        if (v == Real(0)) continue;
        for_row(r, i, [&](int j, double x) {
          if (acc[j] == none) list[listed++] = j;
          acc[j] += v * Real(x);
        });
      }
    }
    for (int q = 0; q < listed; ++q) {
      const int j = list[q];
      const Real a = acc[j];
      acc[j] = none;
      if (real_abs(a) > rtol) {
        out.Index[f] = j;
        out.Value[f++] = s * a;
      }
    }
    ops = 5.0 * k + 2.5 * static_cast<double>(rowlen_sum) + 3.0 * listed;
  }
  *structural_count = f;
  const bool adjust = r->Sign == -1.0 && w.ArtBoundCount > 0;
  int c = f;
  for (int t = 0; t < rows; ++t) {
    int i;
    Real v;
    row_at(t, i, v);
    if (v == Real(0)) continue;
    Real a = s * v;
    if (adjust && w.VarStatus[n + i] == -2) a = -a;
    out.Index[c] = n + i;
    out.Value[c++] = a;
  }
  out.Count = c;
  ops += 1.5 * k + (adjust ? 2.0 * k : 0.0);
  if (work) *work += w.WorkFactor * ops;
}

template <class Real>
void rowmat_sa_pivot_row(int dense, SimplexWork& w, const NonbasicRowMatrix* r, const SparseVector<Real>& rho,
                         SparseVector<Real>& out, double* work_out, double tol) {
  const int n = r->Cols, m = r->Rows;
  const Real rtol = Real(tol);
  double ops = 0;
  auto add_row = [&](int i, Real v, auto&& sink) {
    for_row(r, i, [&](int j, double x) { sink(j, v * Real(x)); });
    ops += 2.0 * r->RowLen[i];
  };
  if (dense || rho.Count < 0) {
    Real* x = out.Value;
    if (out.Count == 0) {
      for (int j = 0; j < n + m; ++j) x[j] = Real(0);
      ops += n + m;
    }
    auto sink = [x](int j, Real a) { x[j] += a; };
    if (rho.Count < 0) {
      for (int i = 0; i < m; ++i) {
        if (real_abs(rho.Value[i]) > rtol) add_row(i, rho.Value[i], sink);
        x[n + i] = rho.Value[i];
      }
      ops += 3.0 * m + m;
    } else {
      for (int t = 0; t < rho.Count; ++t) {
        add_row(rho.Index[t], rho.Value[t], sink);
        x[n + rho.Index[t]] = rho.Value[t];
      }
      ops += 3.0 * rho.Count + 2.5 * rho.Count;
    }
    out.Count = -1;
  } else {
    Real* acc = w.bank<Real>().RowWork;
    int* mark = w.SuperMark;
    int listed = 0;
    auto sink = [&](int j, Real a) {
      if (!mark[j]) {
        mark[j] = 1;
        acc[j] = Real(0);
        out.Index[listed++] = j;
      }
      acc[j] += a;
    };
    const int k = rho.Count;
    for (int t = 0; t < k; ++t) add_row(rho.Index[t], rho.Value[t], sink);
    ops *= 1.25;  // 2.5 per row entry in this form
    int c = 0;
    for (int q = 0; q < listed; ++q) {
      const int j = out.Index[q];
      const Real a = acc[j];
      mark[j] = 0;
      acc[j] = Real(0);
      if (real_abs(a) > rtol) {
        out.Index[c] = j;
        out.Value[c++] = a;
      }
    }
    for (int t = 0; t < k; ++t) {
      out.Index[c] = n + rho.Index[t];
      out.Value[c++] = rho.Value[t];
    }
    out.Count = c;
    ops += 5.0 * k + 3.0 * listed + 2.0 * k;
  }
  if (work_out) *work_out = ops;
}

template <class Real>
void rowmat_subtract_products(const NonbasicRowMatrix* r, Real* d, const Real* y, double tol) {
  const int n = r->Cols;
  for (int i = 0; i < r->Rows; ++i) {
    const Real yi = y[i];
    if (!(real_abs(yi) > Real(tol))) continue;
    d[n + i] -= yi;
    // d_j - y_i a_ij is d_j + (-y_i) a_ij exactly: the row goes through the pairwise adds.
    if (compressed(r))
      add_compressed_row(r, i, -yi, d);
    else
      add_slots(d, -yi, r->SlotCol, r->SlotVal, r->RowStart[i], r->RowStart[i] + r->RowLen[i]);
  }
}

#define ROWMAT_INSTANTIATE(R)                                                                                      \
  template void rowmat_flip_add_dense<R>(NonbasicRowMatrix*, SparseVector<R>&, const SimplexWork&, int, double); \
  template int rowmat_flip_add_sparse<R>(NonbasicRowMatrix*, int, int*, R*, int*, const SimplexWork&, int, double); \
  template void rowmat_pivot_row<R>(const NonbasicRowMatrix*, SimplexWork&, int, std::int64_t, int,              \
                                    const SparseVector<R>&, SparseVector<R>&, int*, double, double*);            \
  template void rowmat_subtract_products<R>(const NonbasicRowMatrix*, R*, const R*, double);                    \
  template void rowmat_sa_pivot_row<R>(int, SimplexWork&, const NonbasicRowMatrix*, const SparseVector<R>&,      \
                                       SparseVector<R>&, double*, double);
ROWMAT_INSTANTIATE(double)
ROWMAT_INSTANTIATE(Quad)
#undef ROWMAT_INSTANTIATE
