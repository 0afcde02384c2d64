// The A A' pattern and the cone row patterns.
//
// A row's neighbours come from merging the rows of its sparse columns, unless the
// merge would cost more than one sweep over A: the row then switches to scanning
// every other row for a shared column (the list comes out ascending). Dense
// columns and dense cones are nodes of their own after the rows. Cone patterns are
// the sorted unions of their members' rows; with many cones of very uneven size
// the largest sparse cone's rows are filtered out of the other cones' patterns for
// the rows that lie in it, since that cone already brings them.
// Work (units include the factor 0.75): 1.875 per entry of a row, 2.625 per merged
// entry, 1.5 per column entry merged, per row entry scanned, per row and per dense
// node of a scan, and per entry of a dense node's list.
#include "barrier/barpattern.h"

#include <algorithm>

#include "barrier/barstate.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/poll.h"
#include "runtime/sort.h"
#include "runtime/timer.h"

namespace {

// The three weights are 2.5, 3.5 and 2 steps times the factor 0.75.
constexpr double kWorkRowEntry = 1.875;
constexpr double kWorkMergeEntry = 2.625;
constexpr double kWorkListEntry = 1.5;
constexpr double kCheckEvery = 1e7;          // work between polls and limit checks
constexpr int kInitialEntriesPerNode = 10;   // first capacity of the index array
// A full index array of 1000 entries grows to 1200, or further when the next row may need more
// than that.
constexpr double kGrowth = 1.2;
// The big-cone filter pays when there are more cones than this and the squared
// pattern sizes sum above kBigConeRatio x the total size.
constexpr int kBigConeMinCones = 10;
// Ten cones of 10 rows and one of 1000 give a total of 1100 and squares of 1001000, above 110000,
// so the filter is built; eleven cones of 50 rows give 550 and 27500, below 55000, so it is not.
constexpr double kBigConeRatio = 100.0;

// Clears the caller's own pointer too, because later code tests these fields for null to learn
// whether an array exists.
template <class T>
void free_ptr(SolverEnv* env, T*& p) {
  malloc_free(env, p);
  p = nullptr;
}

// Leaves ConeStart, ColCone, ConeDense and ConeScale alone: bar_build_cone_patterns calls this
// first and then still reads ConeStart and ConeDense.
void free_cone_patterns(SolverEnv* env, BarrierState* s) {
  free_ptr(env, s->ConePatStart);
  free_ptr(env, s->ConePatRow);
  free_ptr(env, s->ConePatValue);
  free_ptr(env, s->RowBigCone);
  free_ptr(env, s->ConeFiltStart);
  free_ptr(env, s->ConeFiltRow);
}

}  // namespace

void bar_free_aat_pattern(SolverEnv* env, BarrierState* state) {
  free_ptr(env, state->AatStart);
  free_ptr(env, state->AatIndex);
  state->AatNnz = 0;
}

// NumCones keeps its value although ConeStart is gone, so a positive count alone does not prove
// that cone arrays exist; the pattern build therefore tests ColCone as well.
void bar_free_cones(SolverEnv* env, BarrierState* state) {
  free_cone_patterns(env, state);
  free_ptr(env, state->ConeStart);
  free_ptr(env, state->ColCone);
  free_ptr(env, state->ConeDense);
  free_ptr(env, state->ConeScale);
}

// Works in two passes over the cones' columns: the first counts distinct rows to size the arrays,
// the second stores and sorts them. On 10001 the arrays built so far stay in the state, where
// bar_free_cones or the next build releases them.
int bar_build_cone_patterns(SolverModel* model, BarrierState* s) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  free_cone_patterns(env, s);
  const int k = s->NumCones;
  if (k <= 0) return 0;
  const int m = d->NumConstrs;
  EnvBuffer<int> mark;
  if (!mark.alloc_zeroed(env, static_cast<std::size_t>(m) + 1)) return 10001;
  s->ConePatStart = static_cast<std::int64_t*>(malloc_calloc(env, static_cast<std::size_t>(k) + 1, sizeof(std::int64_t)));
  if (!s->ConePatStart) return 10001;
  // The marks hold cone numbers, and 0 is one of them, so the zeroed buffer must become -1 or cone
  // 0 would find its rows already counted.
  std::fill(mark.data(), mark.data() + m, -1);
  std::int64_t total = 0;
  for (int q = 0; q < k; ++q) {
    for (int j = s->ConeStart[q]; j < s->ConeStart[q + 1]; ++j)
      for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e)
        if (mark[d->RowIndex[e]] != q) {
          mark[d->RowIndex[e]] = q;
          ++total;
        }
    s->ConePatStart[q + 1] = total;
  }
  s->ConePatRow = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(std::max<std::int64_t>(total, 1)), sizeof(int)));
  s->ConePatValue = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(std::max<std::int64_t>(total, 1)), sizeof(double)));
  if (!s->ConePatRow || !s->ConePatValue) return 10001;
  // After counting, each mark names the last cone that touched the row. Without this reset that
  // cone would skip the row now and its pattern would come out short.
  std::fill(mark.data(), mark.data() + m, -1);
  int big = -1;
  std::int64_t bigSize = -1;
  double sumsq = 0;
  for (int q = 0; q < k; ++q) {
    std::int64_t p = s->ConePatStart[q];
    for (int j = s->ConeStart[q]; j < s->ConeStart[q + 1]; ++j)
      for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e)
        if (mark[d->RowIndex[e]] != q) {
          mark[d->RowIndex[e]] = q;
          s->ConePatRow[p++] = d->RowIndex[e];
        }
    const std::int64_t size = p - s->ConePatStart[q];
    sort_int_asc(static_cast<int>(size), s->ConePatRow + s->ConePatStart[q]);
    sumsq += static_cast<double>(size) * static_cast<double>(size);
    // Cones with a dense node are left out of the choice because bar_row_cone_neighbours does not
    // expand their patterns. Among equal sizes the lowest cone number wins.
    const bool sparse = !s->ConeDense || s->ConeDense[q] < 0;
    if (sparse && size > bigSize) {
      big = q;
      bigSize = size;
    }
  }
  if (k <= kBigConeMinCones || !(kBigConeRatio * static_cast<double>(total) < sumsq) || big < 0)
    return 0;

  s->RowBigCone = static_cast<int*>(malloc_alloc(env, sizeof(int) * (static_cast<std::size_t>(m) + 1)));
  s->ConeFiltStart = static_cast<std::int64_t*>(malloc_calloc(env, static_cast<std::size_t>(k) + 1, sizeof(std::int64_t)));
  s->ConeFiltRow = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(std::max<std::int64_t>(total, 1)), sizeof(int)));
  if (!s->RowBigCone || !s->ConeFiltStart || !s->ConeFiltRow) return 10001;
  std::fill(s->RowBigCone, s->RowBigCone + m, -1);
  for (std::int64_t e = s->ConePatStart[big]; e < s->ConePatStart[big + 1]; ++e)
    s->RowBigCone[s->ConePatRow[e]] = big;
  // With big cone rows {1,2,3} and another cone {2,5}, the other cone's filtered list is {5}. Row
  // 2 still meets 1 and 3 through the big cone, which keeps its full list, and row 5 lies outside
  // the big cone and so reads the unfiltered {2,5}.
  std::int64_t p = 0;
  for (int q = 0; q < k; ++q) {
    for (std::int64_t e = s->ConePatStart[q]; e < s->ConePatStart[q + 1]; ++e) {
      const int r = s->ConePatRow[e];
      if (q == big || s->RowBigCone[r] != big) s->ConeFiltRow[p++] = r;
    }
    s->ConeFiltStart[q + 1] = p;
  }
  return 0;
}

// ConeStart must be filled beforehand and is kept; the maps derived from it are rebuilt. With no
// cones it returns at once and changes nothing.
int bar_init_cones(SolverModel* model, BarrierState* s) {
  SolverEnv* env = model->Env;
  const int k = s->NumCones;
  if (k <= 0) return 0;
  free_ptr(env, s->ColCone);
  free_ptr(env, s->ConeDense);
  free_ptr(env, s->ConeScale);
  s->ColCone = static_cast<int*>(malloc_alloc(env, sizeof(int) * (static_cast<std::size_t>(s->NumCols) + 1)));
  s->ConeDense = static_cast<int*>(malloc_alloc(env, sizeof(int) * static_cast<std::size_t>(k)));
  s->ConeScale = static_cast<BarQuad*>(malloc_alloc(env, sizeof(BarQuad) * static_cast<std::size_t>(k)));
  if (!s->ColCone || !s->ConeDense || !s->ConeScale) return 10001;
  std::fill(s->ColCone, s->ColCone + s->NumCols, -1);
  for (int q = 0; q < k; ++q) {
    for (int j = s->ConeStart[q]; j < s->ConeStart[q + 1]; ++j) s->ColCone[j] = q;
    // Set before the patterns are built, since that step reads ConeDense to pick the big cone.
    s->ConeDense[q] = -1;
    s->ConeScale[q] = 1;
  }
  return bar_build_cone_patterns(model, s);
}

// Appends after the *count entries already in list. Both mark arrays must start with values that
// are no node number, such as -1, and can then serve successive nodes without being cleared,
// because each node stamps its own number.
void bar_row_cone_neighbours(SolverModel* model, const BarrierState* s, int node, const int* perm,
                             const int* inv_perm, int full, int* node_marks, int* cone_marks,
                             int* list, int* count) {
  const ModelData* d = model->Data;
  const int m = s->NumRows;
  const int n = s->NumRows + s->NumDense;
  const int row = inv_perm ? inv_perm[node] : node;
  const int cap = full ? n - 1 : n - node;
  // A row may use the filtered lists only if it lies in the big cone: one of its own columns then
  // leads to that cone's complete list, which supplies the rows dropped elsewhere.
  const bool inBig = s->RowBigCone && s->RowBigCone[row] >= 0;
  const std::int64_t* pst = inBig ? s->ConeFiltStart : s->ConePatStart;
  const int* prow = inBig ? s->ConeFiltRow : s->ConePatRow;
  int c = *count;
  auto add = [&](int x) {
    const int y = perm ? perm[x] : x;
    if (y == node || node_marks[y] == node || (!full && y < node)) return;
    node_marks[y] = node;
    list[c++] = y;
  };
  for (std::int64_t p = d->RowStart[row]; p < d->RowEnd[row] && c < cap; ++p) {
    const int q = s->ColCone[d->RowColIndex[p]];
    // A row often has several columns in one cone; the stamp makes the cone's pattern be walked
    // once per node.
    if (q < 0 || cone_marks[q] == node) continue;
    cone_marks[q] = node;
    if (s->ConeDense && s->ConeDense[q] >= 0) {
      add(m + s->ConeDense[q]);
    } else {
      for (std::int64_t e = pst[q]; e < pst[q + 1] && c < cap; ++e) add(prow[e]);
    }
  }
  *count = c;
}

int bar_build_aat_pattern(SolverModel* model, BarrierState* state, WorkTimer* work) {
  return bar_build_aat_pattern_traced(model, state, work, nullptr);
}

// For each row it tracks the cost of finishing the merge (S) against the cost of a sweep (I) and
// switches once the sweep is cheaper. A return of 0 may also mean a limit stop, so callers must
// look at the model's status before using the pattern.
int bar_build_aat_pattern_traced(SolverModel* model, BarrierState* s, WorkTimer* work,
                                 int* scannedRows) {
  if (scannedRows) *scannedRows = 0;
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  if (!d->RowStart)
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
  const int m = d->NumConstrs, c = d->NumVars;
  const int nd = s->NumDense;
  const int n = m + nd;
  const bool cones = s->NumCones > 0 && s->ColCone;
  bar_free_aat_pattern(env, s);
  s->AatNodes = n;
  s->AatStart = static_cast<std::int64_t*>(malloc_calloc(env, static_cast<std::size_t>(n) + 1, sizeof(std::int64_t)));
  if (!s->AatStart) return 10001;
  std::int64_t cap = std::max<std::int64_t>(static_cast<std::int64_t>(kInitialEntriesPerNode) * n, 1);
  s->AatIndex = static_cast<int*>(malloc_alloc(env, sizeof(int) * static_cast<std::size_t>(cap)));
  if (!s->AatIndex) return 10001;

  EnvBuffer<int> emark, fmark, cmark, list;
  if (!emark.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !fmark.alloc_zeroed(env, static_cast<std::size_t>(c) + 1) ||
      !cmark.alloc_zeroed(env, static_cast<std::size_t>(std::max(s->NumCones, 0)) + 1) ||
      !list.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  // Stamps are node numbers from 0, hence the -1 start for all three mark arrays.
  std::fill(emark.data(), emark.data() + n, -1);
  std::fill(fmark.data(), fmark.data() + c, -1);
  std::fill(cmark.data(), cmark.data() + std::max(s->NumCones, 0), -1);
  int* e = emark.data();
  int* f = fmark.data();
  int* q = list.data();
  // Columns that are dense or belong to a cone are coupled through their own nodes or cone
  // patterns, so neither the merge nor the sweep may use them to link two rows.
  auto sparse = [&](int j) {
    return (!s->DenseIndex || s->DenseIndex[j] < 0) && (!cones || s->ColCone[j] < 0);
  };
  auto rowlen = [&](int r) { return d->RowEnd[r] - d->RowStart[r]; };
  std::int64_t annz = 0;
  for (int j = 0; j < c; ++j) annz += d->ColLen[j];

  double units = 0;
  auto flush = [&]() {
    if (work) work->work += units;
    units = 0;
  };
  double lastCheck = work ? work->work : 0;
  std::int64_t total = 0;
  for (int t = 0; t < n; ++t) {
    // The local units go into the counter before the limit test, so that the test sees the work of
    // the preceding node.
    flush();
    if (work && work->work - lastCheck > kCheckEvery) {
      lastCheck = work->work;
      poll_callback(env, nullptr);
      if (int rc = misc_check_limits(env, work); rc != 0) {
        // On a limit stop the lists are complete for nodes below t alone, and AatStart[n] has not
        // been set.
        model->Status = rc;
        s->AatNnz = total;
        return 0;
      }
    }
    // Reserves a full n entries before each node, so the final copy of its list needs no bounds
    // check. With n = 100, capacity 1000 and 950 used, 1050 exceeds 1000 and the array grows to
    // 1200.
    if (total + n > cap) {
      const std::int64_t grown = std::max(static_cast<std::int64_t>(static_cast<double>(cap) * kGrowth), total + n);
      void* p = malloc_realloc(env, s->AatIndex, sizeof(int) * static_cast<std::size_t>(grown));
      if (!p) {
        s->AatNnz = total;
        return 10001;
      }
      s->AatIndex = static_cast<int*>(p);
      cap = grown;
    }
    s->AatStart[t] = total;
    int cnt = 0;
    if (t < m) {
      const std::int64_t rs = d->RowStart[t], re = d->RowEnd[t];
      std::int64_t S = 0;
      for (std::int64_t p = rs; p < re; ++p)
        if (sparse(d->RowColIndex[p])) S += d->ColLen[d->RowColIndex[p]];
      units += kWorkRowEntry * static_cast<double>(re - rs);
      e[t] = t;
      // Entries a sweep would still have to read: all of A without this row. It shrinks by the
      // length of each neighbour found, because the sweep takes marked rows without reading them.
      std::int64_t I = annz - (re - rs);
      if (cones) {
        bar_row_cone_neighbours(model, s, t, nullptr, nullptr, 1, e, cmark.data(), q, &cnt);
        for (int a = 0; a < cnt; ++a)
          if (q[a] < m) I -= rowlen(q[a]);
      }
      bool early = false;
      for (std::int64_t p = rs; p < re && cnt < n - 1; ++p) {
        // Example with 1000 entries in A and n = 100: if 392 entries remain for a sweep and the
        // unmerged columns hold 550, then 392 + 99 = 491 is below 550 and the row switches.
        if (I + (n - 1) < S) {
          early = true;
          break;
        }
        const int j = d->RowColIndex[p];
        if (s->DenseIndex && s->DenseIndex[j] >= 0) {
          const int node = m + s->DenseIndex[j];
          if (e[node] != t) {
            e[node] = t;
            q[cnt++] = node;
          }
        } else if (sparse(j)) {
          for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
            const int r = d->RowIndex[k];
            if (e[r] != t) {
              e[r] = t;
              q[cnt++] = r;
              I -= rowlen(r);
            }
          }
          units += kWorkListEntry * d->ColLen[j];
          S -= d->ColLen[j];
        }
        units += kWorkMergeEntry;
      }
      if (early) {
        // One sweep over A: rows sharing a sparse column with t, in order.
        if (scannedRows) ++*scannedRows;
        for (std::int64_t p = rs; p < re; ++p) f[d->RowColIndex[p]] = t;
        // The list restarts but the stamps in e stay, so neighbours already found are put back in
        // row order at no scanning cost.
        cnt = 0;
        std::int64_t scanned = 0;
        for (int r = 0; r < m; ++r) {
          if (r == t) continue;
          if (e[r] == t) {
            q[cnt++] = r;
            continue;
          }
          for (std::int64_t p = d->RowStart[r]; p < d->RowEnd[r]; ++p) {
            ++scanned;
            const int j = d->RowColIndex[p];
            if (f[j] == t && sparse(j)) {
              e[r] = t;
              q[cnt++] = r;
              break;
            }
          }
        }
        units += kWorkListEntry * static_cast<double>(scanned + m);
        for (int dn = 0; dn < nd; ++dn) {
          const int node = m + dn;
          // A value of c or more denotes dense cone col - c. Its node was stamped by the cone
          // step, while a dense column is recognised by the row's stamp in f.
          const int col = s->DenseColumn[dn];
          if (e[node] == t || (col < c && f[col] == t)) {
            e[node] = t;
            q[cnt++] = node;
          }
        }
        units += kWorkListEntry * nd;
      } else {
        // The merge finds rows in column order, so this branch has to sort; the sweep already runs
        // through ascending numbers.
        sort_int_asc(cnt, q);
      }
    } else {
      const int col = s->DenseColumn[t - m];
      if (col < c) {
        for (std::int64_t k = d->ColStart[col]; k < d->ColStart[col] + d->ColLen[col]; ++k) {
          const int r = d->RowIndex[k];
          if (e[r] != t) {
            e[r] = t;
            q[cnt++] = r;
          }
        }
        sort_int_asc(cnt, q);
      } else {
        const int cone = col - c;
        for (std::int64_t k = s->ConePatStart[cone]; k < s->ConePatStart[cone + 1]; ++k)
          q[cnt++] = s->ConePatRow[k];
      }
      units += kWorkListEntry * cnt;
    }
    std::copy(q, q + cnt, s->AatIndex + total);
    total += cnt;
  }
  flush();
  s->AatStart[n] = total;
  s->AatNnz = total;
  // Gives back the unused tail. If the shrink fails, the larger block remains valid and is kept.
  if (void* p = malloc_realloc(env, s->AatIndex, sizeof(int) * static_cast<std::size_t>(std::max<std::int64_t>(total, 1))))
    s->AatIndex = static_cast<int*>(p);
  return 0;
}
