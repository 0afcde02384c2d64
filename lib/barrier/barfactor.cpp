// The barrier's supernodal factor: the record's life cycle, the per-thread task
// records, the left-looking panel kernel with its assembly, updates and pivot
// rules, the dense kernels and the rate benchmark of the statistics.
//
// Panel kernel, in order: row map of the panel; assemble its columns of M into the
// w x w block and the stored rectangle (or reload a suspended panel); subtract the
// updates of every finished source panel, first from the update list, then from
// the panels before it in its own supernode (suspending at the first unfinished
// one); factor the block column by column, carrying each column into the
// rectangle; store the block back and publish the panel as complete.
// All dense work happens in the task's preallocated work area.
//
// The kernel is written once over the storage type of the panels: double, or float
// for the quick start (SingleValues), where the front's block is still worked in
// double and only the stored values are rounded; pivots, the initial diagonal and
// the shifts stay double in both.
#include "barrier/barfactor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "barrier/barblock.h"
#include "barrier/barblockinit.h"
#include "barrier/bardense.h"
#include "barrier/barlindriver.h"
#include "barrier/barnormal.h"
#include "barrier/barthreads.h"
#include "model/model.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/thread.h"

namespace {

constexpr int kParDenseGs = param_row("QUOR_PAR_BARDENSEGS");
constexpr int kParBarQuickStart = param_row("QUOR_PAR_BARQUICKSTART");

// The work area: dense block, temporary block, then the scatter area.
constexpr std::size_t kBlockDoubles = static_cast<std::size_t>(kPanelWidth) * kPanelWidth;
constexpr int kMinScatter = 2 * kPanelWidth;
// Pivot rules.
constexpr double kDropRelative = 1e-16;    // mode 0: |d| <= |a| x this drops the pivot
constexpr double kTinyRelative = 1e-10;    // replacement value |a| x this ...
constexpr double kTinyFloor = 1e-12;       // ... raised to this
constexpr double kTinyCeiling = 1e-6;      // ... and cut to this
constexpr double kQuadBelow = 1e-8;        // mode 1: entries below count from (1 + |a|) x this
constexpr double kQuadTiny = 1e-16;        // mode 1: a pivot under (1 + |a|) x this is raised
constexpr double kQuadTargetFloor = 1e-10;
constexpr double kQuadNegative = -1e-10;   // mode 1: a pivot under this is raised to 0
constexpr double kQuadDrop = 1e-10;        // mode 1: a pivot under (1 + |a|) x this is dropped
constexpr double kBunchKaufmanAlpha = 0.6403882032022076;  // (1 + sqrt(17)) / 8
constexpr double kPivotNegligible = 1e-10; // no interchange below this column maximum
constexpr double kZeroTwoByTwo = 1e-100;   // stands in for a zero leading entry of a 2x2 pivot
// Precision rule: refinement is needed after a factorization with a smaller measure.
constexpr double kRefineMeasure = 1e-10;
// Single precision asks for refinement already under this measure.
constexpr double kSingleRefineMeasure = 1e-3;
// The automatic quick start: only factorizations above this many operations.
constexpr double kQuickStartOps = 1e10;
// Benchmark: below this weighted count nothing is timed.
constexpr double kBenchSkip = 1e8;

template <class T>
void free_ptr(SolverEnv* env, T*& p) {
  malloc_free(env, const_cast<std::remove_const_t<T>*>(p));
  p = nullptr;
}

template <class S>
inline S* tri_row(S* vals, int i) { return vals + static_cast<std::ptrdiff_t>(i) * (i + 1) / 2; }
template <class S>
inline S* rect_row(S* vals, int w, int q) {
  return vals + static_cast<std::ptrdiff_t>(w) * (w + 1) / 2 + static_cast<std::ptrdiff_t>(q - w) * w;
}

// The stored values of the panel at c in the storage type S (float: single precision).
template <class S>
inline S* panel_values(const CholeskyFactor* f, int c) {
  if constexpr (std::is_same_v<S, float>)
    return f->ColValuesSingle[c];
  else
    return f->ColValues[c];
}

// C += A B' with A in the storage type, B and C in double.
template <class TA>
void dense_gemm(int rows, int cols, int inner, const TA* a, const double* b, double* c, int ldc) {
  int i = 0;
  for (; i + 1 < rows; i += 2) {
    const TA* a0 = a + static_cast<std::ptrdiff_t>(i) * inner;
    const TA* a1 = a0 + inner;
    int j = 0;
    for (; j + 1 < cols; j += 2) {
      const double* b0 = b + static_cast<std::ptrdiff_t>(j) * inner;
      const double* b1 = b0 + inner;
      double s00 = 0, s01 = 0, s10 = 0, s11 = 0;
      for (int k = 0; k < inner; ++k) {
        const double x0 = a0[k], x1 = a1[k];
        s00 += x0 * b0[k];
        s01 += x0 * b1[k];
        s10 += x1 * b0[k];
        s11 += x1 * b1[k];
      }
      c[static_cast<std::ptrdiff_t>(i) * ldc + j] += s00;
      c[static_cast<std::ptrdiff_t>(i) * ldc + j + 1] += s01;
      c[static_cast<std::ptrdiff_t>(i + 1) * ldc + j] += s10;
      c[static_cast<std::ptrdiff_t>(i + 1) * ldc + j + 1] += s11;
    }
    for (; j < cols; ++j) {
      const double* b0 = b + static_cast<std::ptrdiff_t>(j) * inner;
      double s0 = 0, s1 = 0;
      for (int k = 0; k < inner; ++k) {
        s0 += static_cast<double>(a0[k]) * b0[k];
        s1 += static_cast<double>(a1[k]) * b0[k];
      }
      c[static_cast<std::ptrdiff_t>(i) * ldc + j] += s0;
      c[static_cast<std::ptrdiff_t>(i + 1) * ldc + j] += s1;
    }
  }
  for (; i < rows; ++i) {
    const TA* a0 = a + static_cast<std::ptrdiff_t>(i) * inner;
    for (int j = 0; j < cols; ++j) {
      const double* b0 = b + static_cast<std::ptrdiff_t>(j) * inner;
      double s = 0;
      for (int k = 0; k < inner; ++k) s += static_cast<double>(a0[k]) * b0[k];
      c[static_cast<std::ptrdiff_t>(i) * ldc + j] += s;
    }
  }
}

// 1 when column k of the pivots starts a 2x2 block.
inline bool starts_two(const CholeskyFactor* f, int k) { return f->InvPivots[k] == 0 && f->Pivots[k] != 0; }

void note_measure(double d, double a, double* min_pivot) {
  if (std::isnan(d)) {
    *min_pivot = 0;
    return;
  }
  if (a != 0) *min_pivot = std::min(*min_pivot, std::fabs(d / a));
}

// Column c+i of M into acc (indexed by factor row). With blocks in use for the
// panel (blocks non-NULL), members of a column block are stamped in marks with the
// panel's first column and listed in blocks instead of being added.
void assemble_column(const CholeskyFactor* f, int col, double* acc, int panel, int* marks,
                     int* blocks, int* nblocks) {
  if (f->MatrixMode != kFactorNormal) {
    const int node = f->InvPerm[col];
    acc[col] += f->PatDiag[col] + (f->DiagShift ? f->DiagShift[col] : 0.0);
    for (std::int64_t q = f->PatStart[node]; q < f->PatStart[node + 1]; ++q) {
      const int p = f->Perm[f->PatIndex[q]];
      if (p > col) acc[p] += f->PatValue[q];
    }
    return;
  }
  const NormalMatrix* a = f->Normal;
  const int m = f->NumNormalRows;
  if (col >= m) {
    const int k = a->DenseColumn[col - m];
    acc[col] -= a->InvTheta ? a->InvTheta[k] : 1.0 / a->Theta[k];
    return;
  }
  for (std::int64_t e = a->RowStart[col]; e < a->RowEnd[col]; ++e) {
    const int k = a->RowColIndex[e];
    const double v = a->RowValue[e];
    const int d = a->DenseIndex ? a->DenseIndex[k] : -1;
    if (d >= 0) {
      acc[m + d] += v;
      continue;
    }
    if (blocks && f->BlockOf[k] >= 0) {
      const int b = f->BlockOf[k];
      if (marks[b] != panel) {
        marks[b] = panel;
        blocks[(*nblocks)++] = b;
      }
      continue;
    }
    const double th = a->Theta[k];
    const std::int64_t end = a->ColStart[k] + a->ColLen[k];
    const double common = a->CommonCoef ? a->CommonCoef[k] : 0.0;
    if (common != 0) {
      const double tv = th * common * common;
      for (std::int64_t q = a->RowPos[e]; q < end; ++q) acc[a->RowIndex[q]] += tv;
    } else {
      const double tv = th * v;
      for (std::int64_t q = a->RowPos[e]; q < end; ++q) acc[a->RowIndex[q]] += tv * a->ColValue[q];
    }
  }
  if (a->Sense[col] != '=') acc[col] += a->Theta[a->Cols + col];
}

// Subtracts source panel p (rows from position q0 of its list on) from target panel c.
template <class S>
void apply_update(const CholeskyFactor* f, int p, int q0, int c, int w, const int* row_map,
                  double* block, S* rect, double* tmp, double* scatter) {
  const int sw = f->PanelPart[p], scc = f->ColCount[p];
  const int* sl = f->ColRows[p];
  S* sv = panel_values<S>(f, p);
  int q1 = q0;
  while (q1 < scc && sl[q1] < c + w) ++q1;
  const int run = q1 - q0;
  if (run == 0) return;
  // W = run rows of L times D (2x2 blocks applied as blocks).
  for (int r = 0; r < run; ++r) {
    const S* l = rect_row(sv, sw, q0 + r);
    double* out = tmp + static_cast<std::ptrdiff_t>(r) * sw;
    for (int k = 0; k < sw; ++k) {
      if (f->Pivoting && k + 1 < sw && starts_two(f, p + k)) {
        const double d1 = f->Pivots[p + k], d2 = f->Pivots[p + k + 1], e = f->InvPivots[p + k + 1];
        const double l0 = l[k], l1 = l[k + 1];
        out[k] = l0 * d1 + l1 * e;
        out[k + 1] = l0 * e + l1 * d2;
        ++k;
      } else {
        out[k] = static_cast<double>(l[k]) * f->Pivots[p + k];
      }
    }
  }
  const int chunk = std::max(1, std::min(f->ScatterSize / run, kPanelWidth));
  for (int qa = q0; qa < scc; qa += chunk) {
    const int rows = std::min(chunk, scc - qa);
    dense_gemm<S>(rows, run, sw, rect_row(sv, sw, qa), tmp, scatter, run);
    for (int r = 0; r < rows; ++r) {
      const int q = qa + r;
      const int rb = row_map[sl[q]];
      double* s = scatter + static_cast<std::ptrdiff_t>(r) * run;
      if (rb < w) {
        // Inside the block: the lower triangle only.
        double* brow = block + static_cast<std::ptrdiff_t>(rb) * w;
        for (int a = 0; a < run && q0 + a <= q; ++a) brow[row_map[sl[q0 + a]]] -= s[a];
      } else {
        S* rrow = rect + static_cast<std::ptrdiff_t>(rb - w) * w;
        for (int a = 0; a < run; ++a) rrow[row_map[sl[q0 + a]]] -= s[a];
      }
      std::fill(s, s + run, 0.0);
    }
  }
}

// Factors the block and carries each column into the rectangle (no interchanges).
template <class S>
void factor_block(FactorTask* t, int c, int w, int nr, double* block, S* rect, double* col) {
  CholeskyFactor* f = t->Factor;
  const int m = f->NumNormalRows;
  for (int k = 0; k < w; ++k) {
    double d = block[static_cast<std::ptrdiff_t>(k) * w + k];
    const double a = f->OrigDiag[c + k];
    note_measure(d, a, &t->MinPivot);
    double inv;
    if (f->MatrixMode == kFactorQuadratic) {
      const double s = 1 + std::fabs(a);
      double mx = 0, sm = 0;
      for (int i = k + 1; i < w; ++i) {
        const double v = std::fabs(block[static_cast<std::ptrdiff_t>(i) * w + k]);
        mx = std::max(mx, v);
        sm += v;
      }
      for (int r = 0; r < nr; ++r) {
        const double v = std::fabs(rect[static_cast<std::ptrdiff_t>(r) * w + k]);
        mx = std::max(mx, v);
        sm += v;
      }
      bool rule = false;
      double target = 0, threshold = 0;
      if (mx > s * kQuadBelow && d < s * kQuadTiny) {
        target = std::max(std::min(mx * mx, sm), kQuadTargetFloor);
        threshold = target / 10;
        rule = true;
      } else if (d < kQuadNegative) {
        rule = true;
      }
      if (rule && d < threshold && f->DiagShift) {
        f->DiagShift[c + k] += target - d;
        d = target;
      }
      inv = d < s * kQuadDrop ? 0.0 : 1.0 / d;
      if (inv == 0) d = 0;
    } else if (!f->KeepTiny) {
      if (std::fabs(d) <= std::fabs(a) * kDropRelative) {
        d = 0;
        inv = 0;
      } else {
        inv = 1.0 / d;
      }
    } else {
      d = barfactor_replace_tiny(d, a, c + k >= m, &t->Replaced);
      inv = 1.0 / d;
    }
    f->Pivots[c + k] = d;
    f->InvPivots[c + k] = inv;
    block[static_cast<std::ptrdiff_t>(k) * w + k] = d;
    for (int i = k + 1; i < w; ++i) {
      double& b = block[static_cast<std::ptrdiff_t>(i) * w + k];
      col[i] = b;
      b *= inv;
    }
    for (int r = 0; r < nr; ++r) {
      S& x = rect[static_cast<std::ptrdiff_t>(r) * w + k];
      x = static_cast<S>(x * inv);
    }
    if (inv == 0) continue;
    for (int j = k + 1; j < w; ++j) {
      const double u = col[j];
      if (u == 0) continue;
      for (int i = j; i < w; ++i)
        block[static_cast<std::ptrdiff_t>(i) * w + j] -= block[static_cast<std::ptrdiff_t>(i) * w + k] * u;
    }
    for (int r = 0; r < nr; ++r) {
      S* row = rect + static_cast<std::ptrdiff_t>(r) * w;
      const double l = row[k];
      if (l == 0) continue;
      for (int j = k + 1; j < w; ++j) row[j] = static_cast<S>(row[j] - l * col[j]);
    }
  }
}

// Symmetric interchange of local positions i and j (i < j) of a panel being factored.
template <class S>
void swap_pivot(CholeskyFactor* f, double* block, S* rect, int nr, int w, int c, int i, int j) {
  auto at = [&](int r, int s) -> double& {
    return r >= s ? block[static_cast<std::ptrdiff_t>(r) * w + s] : block[static_cast<std::ptrdiff_t>(s) * w + r];
  };
  std::swap(at(i, i), at(j, j));
  for (int k = 0; k < w; ++k) {
    if (k == i || k == j) continue;
    std::swap(at(i, k), at(j, k));
  }
  for (int r = 0; r < nr; ++r) std::swap(rect[static_cast<std::ptrdiff_t>(r) * w + i], rect[static_cast<std::ptrdiff_t>(r) * w + j]);
  std::swap(f->PivotPerm[c + i], f->PivotPerm[c + j]);
  std::swap(f->OrigDiag[c + i], f->OrigDiag[c + j]);
}

// Bunch-Kaufman factorization of the block with interchanges inside it; the block
// columns are carried into the rectangle like factor_block.
template <class S>
void pivot_block(FactorTask* t, int c, int w, int nr, double* block, S* rect, double* col) {
  CholeskyFactor* f = t->Factor;
  auto B = [&](int r, int s) -> double& { return block[static_cast<std::ptrdiff_t>(r) * w + s]; };
  auto R = [&](int r, int s) -> S& { return rect[static_cast<std::ptrdiff_t>(r) * w + s]; };
  auto tiny_one = [&](int k, double d) {
    const double tol = std::clamp(std::fabs(f->OrigDiag[c + k]) * kTinyRelative, kTinyFloor, kTinyCeiling);
    if (std::fabs(d) <= tol) {
      ++t->Replaced;
      return d < 0 ? -tol : tol;
    }
    return d;
  };
  // One 1x1 elimination at k.
  auto eliminate_one = [&](int k) {
    double d = B(k, k);
    note_measure(d, f->OrigDiag[c + k], &t->MinPivot);
    d = tiny_one(k, d);
    const double inv = 1.0 / d;
    f->Pivots[c + k] = d;
    f->InvPivots[c + k] = inv;
    B(k, k) = d;
    for (int i = k + 1; i < w; ++i) {
      col[i] = B(i, k);
      B(i, k) *= inv;
    }
    for (int j = k + 1; j < w; ++j)
      for (int i = j; i < w; ++i) B(i, j) -= B(i, k) * col[j];
    for (int r = 0; r < nr; ++r) {
      const double l = static_cast<S>(R(r, k) * inv);
      R(r, k) = static_cast<S>(l);
      for (int j = k + 1; j < w; ++j) R(r, j) = static_cast<S>(R(r, j) - l * col[j]);
    }
  };
  for (int k = 0; k < w;) {
    const double akk = std::fabs(B(k, k));
    double cmax = 0;
    int r = -1;
    for (int i = k + 1; i < w; ++i)
      if (std::fabs(B(i, k)) > cmax) {
        cmax = std::fabs(B(i, k));
        r = i;
      }
    if (cmax < kPivotNegligible || kBunchKaufmanAlpha * cmax <= akk || k + 1 == w) {
      eliminate_one(k);
      ++k;
      continue;
    }
    double fmax = 0;
    for (int i = k; i < w; ++i)
      if (i != r) fmax = std::max(fmax, std::fabs(i < r ? B(r, i) : B(i, r)));
    if (kBunchKaufmanAlpha * cmax * cmax <= akk * fmax) {
      eliminate_one(k);
      ++k;
      continue;
    }
    if (kBunchKaufmanAlpha * fmax <= std::fabs(B(r, r))) {
      swap_pivot(f, block, rect, nr, w, c, k, r);
      eliminate_one(k);
      ++k;
      continue;
    }
    if (r != k + 1) swap_pivot(f, block, rect, nr, w, c, k + 1, r);
    // 2x2 pivot at (k, k+1).
    double d1 = B(k, k);
    const double d2 = B(k + 1, k + 1), e = B(k + 1, k);
    const double a1 = f->OrigDiag[c + k], a2 = f->OrigDiag[c + k + 1];
    const double det = d1 * d2 - e * e;
    if (a1 * a2 != 0) t->MinPivot = std::min(t->MinPivot, std::isnan(det) ? 0.0 : std::fabs(det / (a1 * a2)));
    if (d1 == 0) d1 = kZeroTwoByTwo;
    f->Pivots[c + k] = d1;
    f->Pivots[c + k + 1] = d2;
    f->InvPivots[c + k] = 0;
    f->InvPivots[c + k + 1] = e;
    ++t->TwoByTwo;
    B(k, k) = d1;
    B(k + 1, k) = 0;  // L is the identity inside a 2x2 block; e lives in InvPivots
    const double i11 = d2 / det, i22 = d1 / det, i12 = -e / det;
    // Rows below: [l1 l2] = [u1 u2] D^-1, then the trailing update -= [u1 u2] D^-1 [u1 u2]'.
    double* col2 = col + kPanelWidth;
    for (int i = k + 2; i < w; ++i) {
      const double u1 = B(i, k), u2 = B(i, k + 1);
      col[i] = u1;
      col2[i] = u2;
      B(i, k) = u1 * i11 + u2 * i12;
      B(i, k + 1) = u1 * i12 + u2 * i22;
    }
    for (int j = k + 2; j < w; ++j)
      for (int i = j; i < w; ++i) B(i, j) -= B(i, k) * col[j] + B(i, k + 1) * col2[j];
    for (int q = 0; q < nr; ++q) {
      const double u1 = R(q, k), u2 = R(q, k + 1);
      const double l1 = static_cast<S>(u1 * i11 + u2 * i12), l2 = static_cast<S>(u1 * i12 + u2 * i22);
      R(q, k) = static_cast<S>(l1);
      R(q, k + 1) = static_cast<S>(l2);
      for (int j = k + 2; j < w; ++j) R(q, j) = static_cast<S>(R(q, j) - (l1 * col[j] + l2 * col2[j]));
    }
    k += 2;
  }
}

}  // namespace

double barfactor_replace_tiny(double d, double a, int dense_row, int* replaced) {
  const double tol = std::clamp(std::fabs(a) * kTinyRelative, kTinyFloor, kTinyCeiling);
  if (!(std::fabs(d) <= tol)) return d;
  ++*replaced;
  return dense_row && d < 0 ? -tol : tol;
}

void barfactor_dense_gemm(int rows, int cols, int inner, const double* a, const double* b,
                          double* c, int ldc) {
  dense_gemm<double>(rows, cols, inner, a, b, c, ldc);
}

int barfactor_create(SolverEnv* env, int pivoting, int n, CholeskyFactor** out) {
  *out = nullptr;
  void* mem = malloc_calloc(env, 1, sizeof(CholeskyFactor));
  if (!mem) return 10001;
  CholeskyFactor* f = new (mem) CholeskyFactor{};
  f->n = n;
  f->NumNormalRows = n;
  f->Threads = thread_default_threads(env);
  f->MinPivot = 1e100;
  f->Pivoting = pivoting;
  bool ok = true;
  if (n > 0) {
    const auto sz = static_cast<std::size_t>(n);
    f->ColRows = static_cast<int**>(malloc_calloc(env, sz, sizeof(int*)));
    f->ColValues = static_cast<double**>(malloc_calloc(env, sz, sizeof(double*)));
    f->ColCount = static_cast<int*>(malloc_calloc(env, sz, sizeof(int)));
    f->SuperPart = static_cast<int*>(malloc_calloc(env, sz, sizeof(int)));
    f->PanelPart = static_cast<int*>(malloc_calloc(env, sz, sizeof(int)));
    f->Pivots = static_cast<double*>(malloc_calloc(env, sz, sizeof(double)));
    f->InvPivots = static_cast<double*>(malloc_calloc(env, sz, sizeof(double)));
    f->OrigDiag = static_cast<double*>(malloc_calloc(env, sz, sizeof(double)));
    void* st = malloc_alloc(env, sz * sizeof(std::atomic<std::int32_t>));
    if (st) {
      f->PanelState = static_cast<std::atomic<std::int32_t>*>(st);
      for (int j = 0; j < n; ++j) new (&f->PanelState[j]) std::atomic<std::int32_t>(kPanelUntouched);
    }
    ok = f->ColRows && f->ColValues && f->ColCount && f->SuperPart && f->PanelPart && f->Pivots &&
         f->InvPivots && f->OrigDiag && f->PanelState;
    if (ok && pivoting) {
      f->PivotPerm = static_cast<int*>(malloc_calloc(env, sz, sizeof(int)));
      ok = f->PivotPerm != nullptr;
    }
  }
  if (ok) {
    f->Mutex = malloc_mutex_new();
    ok = f->Mutex != nullptr;
  }
  if (!ok) {
    barfactor_free(env, f);
    return 10001;
  }
  if (pivoting) log_printf(env, "Supernode pivoting enabled\n");
  *out = f;
  return 0;
}

void barfactor_free_structure(SolverEnv* env, CholeskyFactor* f) {
  free_ptr(env, f->RowStorage);
  f->RowCapacity = 0;
  free_ptr(env, f->UpdateStart);
  free_ptr(env, f->UpdateSource);
  free_ptr(env, f->UpdatePos);
  free_ptr(env, f->TaskFirst);
  free_ptr(env, f->TaskEnd);
  free_ptr(env, f->TaskResume);
  free_ptr(env, f->ValueStorage);
  free_ptr(env, f->ValueStorageSingle);
  f->SingleCapacity = 0;
  free_ptr(env, f->DenseRowStart);
  free_ptr(env, f->DenseRowSuper);
  free_ptr(env, f->DenseRowPos);
  free_ptr(env, f->DensePatternStart);
  free_ptr(env, f->DensePattern);
  free_ptr(env, f->DenseVecA);
  free_ptr(env, f->DenseVecB);
  barblockinit_free(env, f);
  f->TaskCount = 0;
}

void barfactor_free(SolverEnv* env, CholeskyFactor* f) {
  if (!f) return;
  bar_free_factor_tasks(env, f);
  barfactor_free_structure(env, f);
  free_ptr(env, f->ColRows);
  free_ptr(env, f->ColValues);
  free_ptr(env, f->ColValuesSingle);
  free_ptr(env, f->ColCount);
  free_ptr(env, f->SuperPart);
  free_ptr(env, f->PanelPart);
  free_ptr(env, f->Pivots);
  free_ptr(env, f->InvPivots);
  free_ptr(env, f->OrigDiag);
  free_ptr(env, f->DiagShift);
  free_ptr(env, f->PivotPerm);
  free_ptr(env, f->Perm);
  free_ptr(env, f->InvPerm);
  if (f->PanelState) {
    malloc_free(env, f->PanelState);
    f->PanelState = nullptr;
  }
  if (f->Mutex) malloc_mutex_free(f->Mutex);
  barfactor_free(env, f->KktFactor);
  bar_free_normal_system(env, f->System);
  f->~CholeskyFactor();
  malloc_free(env, f);
}

int bar_alloc_factor_tasks(SolverModel* model, BarrierState* state, CholeskyFactor* f,
                           WorkTimer* timer) {
  SolverEnv* env = model->Env;
  int widest = 0;
  for (int j = 0; j < f->n; j += std::max(f->PanelPart[j], 1)) widest = std::max(widest, f->PanelPart[j]);
  f->ScatterSize = std::max({f->n, kMinScatter, widest * widest});
  bar_free_factor_tasks(env, f);
  if (f->Threads <= 0) return 0;
  f->Tasks = static_cast<FactorTask*>(malloc_calloc(env, static_cast<std::size_t>(f->Threads), sizeof(FactorTask)));
  if (!f->Tasks) return 10001;
  for (int i = 0; i < f->Threads; ++i) {
    FactorTask& t = f->Tasks[i];
    t.Model = model;
    t.State = state;
    t.Factor = f;
    t.Index = i;
    t.Timer = timer;
    t.MinPivot = 1e100;
    t.RowMap = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(std::max(f->n, 1)), sizeof(int)));
    const std::size_t area = 2 * kBlockDoubles + static_cast<std::size_t>(f->ScatterSize) + 8;
    t.RawBlock = static_cast<double*>(malloc_alloc(env, area * sizeof(double)));
    if (f->BlockCount > 0) {
      t.BlockBuffer = static_cast<int*>(malloc_alloc(env, sizeof(int) * 2 * static_cast<std::size_t>(f->BlockCount)));
      if (t.BlockBuffer) std::fill(t.BlockBuffer, t.BlockBuffer + f->BlockCount, -1);
    }
    f->NumTaskRecords = i + 1;
    if (!t.RowMap || !t.RawBlock || (f->BlockCount > 0 && !t.BlockBuffer)) return 10001;
    const auto addr = reinterpret_cast<std::uintptr_t>(t.RawBlock);
    t.Work = reinterpret_cast<double*>((addr + 63) & ~static_cast<std::uintptr_t>(63));
    std::fill(t.Work + 2 * kBlockDoubles, t.Work + 2 * kBlockDoubles + f->ScatterSize, 0.0);
  }
  return 0;
}

void bar_free_factor_tasks(SolverEnv* env, CholeskyFactor* f) {
  if (!f->Tasks) return;
  for (int i = 0; i < f->NumTaskRecords; ++i) {
    FactorTask& t = f->Tasks[i];
    free_ptr(env, t.RowMap);
    free_ptr(env, t.BlockBuffer);
    free_ptr(env, t.ConeBuffer);
    free_ptr(env, t.RawBlock);
  }
  free_ptr(env, f->Tasks);
  f->NumTaskRecords = 0;
}

namespace {

template <class S>
void extract_column(const CholeskyFactor* f, int j, int* count, int* rows, double* values) {
  const int c = barfactor_part_first(f->PanelPart, j);
  const int w = f->PanelPart[c], i = j - c;
  const int* list = f->ColRows[c];
  S* vals = panel_values<S>(f, c);
  int cnt = 0;
  rows[cnt] = j;
  values[cnt++] = 1.0;
  for (int q = i + 1; q < f->ColCount[c]; ++q) {
    const double v = q < w ? tri_row(vals, q)[i] : rect_row(vals, w, q)[i];
    if (std::fabs(v) > 1e-10) {
      rows[cnt] = list[q];
      values[cnt++] = v;
    }
  }
  *count = cnt;
}

// The panel kernel in storage type S. The front's w x w block is worked in double
// in the task's work area; the rows below it are updated in their storage.
template <class S>
int numeric_kernel(FactorTask* t, int c, int resume) {
  CholeskyFactor* f = t->Factor;
  const int w = f->PanelPart[c], cc = f->ColCount[c], nr = cc - w;
  const int* list = f->ColRows[c];
  S* vals = panel_values<S>(f, c);
  double* block = t->Work;
  double* tmp = t->Work + kBlockDoubles;
  double* scatter = t->Work + 2 * kBlockDoubles;
  S* rect = rect_row(vals, w, w);
  int* row_map = t->RowMap;
  for (int q = 0; q < cc; ++q) row_map[list[q]] = q;

  if (resume < 0) {
    std::fill(block, block + static_cast<std::ptrdiff_t>(w) * w, 0.0);
    std::fill(rect, rect + static_cast<std::ptrdiff_t>(nr) * w, S{0});
    // The block products add into double storage; single precision assembles column by column.
    const bool use_blocks = std::is_same_v<S, double> && f->MatrixMode == kFactorNormal && f->BlockCount > 0 &&
                            c >= f->BlockStartRow;
    int* marks = t->BlockBuffer;
    int* blocks = use_blocks ? t->BlockBuffer + f->BlockCount : nullptr;
    int nblocks = 0;
    for (int i = 0; i < w; ++i) {
      assemble_column(f, c + i, scatter, c, marks, blocks, &nblocks);
      for (int q = i; q < cc; ++q) {
        double& s = scatter[list[q]];
        if (q < w)
          block[static_cast<std::ptrdiff_t>(q) * w + i] = s;
        else
          rect[static_cast<std::ptrdiff_t>(q - w) * w + i] = static_cast<S>(s);
        s = 0;
      }
    }
    if constexpr (std::is_same_v<S, double>)
      if (nblocks > 0) barblock_assemble(f, c, w, row_map, blocks, nblocks, block, rect);
    for (int i = 0; i < w; ++i) {
      f->OrigDiag[c + i] = block[static_cast<std::ptrdiff_t>(i) * w + i];
      if (f->Pivoting) f->PivotPerm[c + i] = c + i;
    }
  } else {
    for (int i = 0; i < w; ++i)
      std::copy(tri_row(vals, i), tri_row(vals, i) + i + 1, block + static_cast<std::ptrdiff_t>(i) * w);
  }

  auto store_block = [&] {
    for (int i = 0; i < w; ++i)
      std::transform(block + static_cast<std::ptrdiff_t>(i) * w, block + static_cast<std::ptrdiff_t>(i) * w + i + 1,
                     tri_row(vals, i), [](double x) { return static_cast<S>(x); });
  };
  // Applies the panels of source supernode src from start on; the first column of
  // an unfinished one, or -1.
  auto apply_source = [&](int src, int start, int pos) {
    const int end = src + f->SuperPart[src];
    for (int p = start; p < end; p += f->PanelPart[p]) {
      if (p == c) break;
      if (f->PanelState[p].load(std::memory_order_acquire) != kPanelDone) return p;
      apply_update(f, p, pos - (p - src), c, w, row_map, block, rect, tmp, scatter);
    }
    return -1;
  };
  for (int u = f->UpdateStart[c]; u < f->UpdateStart[c + 1]; ++u) {
    const int src = f->UpdateSource[u];
    const int end = src + f->SuperPart[src];
    if (resume >= 0 && end <= resume) continue;
    const int start = resume >= src && resume < end ? resume : src;
    if (int k = apply_source(src, start, f->UpdatePos[u]); k >= 0) {
      store_block();
      return k;
    }
  }
  const int sup = barfactor_part_first(f->SuperPart, c);
  if (sup < c) {
    const int start = resume >= sup && resume < c ? resume : sup;
    if (int k = apply_source(sup, start, c - sup); k >= 0) {
      store_block();
      return k;
    }
  }

  if (f->Pivoting)
    pivot_block(t, c, w, nr, block, rect, tmp);
  else
    factor_block(t, c, w, nr, block, rect, tmp);
  store_block();
  f->PanelState[c].store(kPanelDone, std::memory_order_release);
  return -1;
}

}  // namespace

void barfactor_extract_column(const CholeskyFactor* f, int j, int* count, int* rows, double* values) {
  if (f->SingleValues)
    extract_column<float>(f, j, count, rows, values);
  else
    extract_column<double>(f, j, count, rows, values);
}

int barfactor_numeric_kernel(FactorTask* t, int c, int resume) {
  return t->Factor->SingleValues ? numeric_kernel<float>(t, c, resume) : numeric_kernel<double>(t, c, resume);
}

namespace {

// The float storage of the panels in the layout of the double one; 0 or 10001.
int alloc_single_values(SolverEnv* env, CholeskyFactor* f) {
  if (!f->ColValuesSingle && f->n > 0) {
    f->ColValuesSingle = static_cast<float**>(malloc_calloc(env, static_cast<std::size_t>(f->n), sizeof(float*)));
    if (!f->ColValuesSingle) return 10001;
  }
  const std::int64_t need = f->FactorNz + 16;
  if (f->SingleCapacity < need) {
    free_ptr(env, f->ValueStorageSingle);
    f->SingleCapacity = 0;
    f->ValueStorageSingle = static_cast<float*>(malloc_alloc(env, sizeof(float) * static_cast<std::size_t>(need)));
    if (!f->ValueStorageSingle) return 10001;
    f->SingleCapacity = need;
  }
  const auto addr = reinterpret_cast<std::uintptr_t>(f->ValueStorageSingle);
  float* base = reinterpret_cast<float*>((addr + 63) & ~static_cast<std::uintptr_t>(63));
  std::int64_t off = 0;
  for (int j = 0; j < f->n; ++j) {
    f->ColValuesSingle[j] = base + off;
    off += f->ColCount[j];
  }
  return 0;
}

// One factorization step in the storage SingleValues names.
int factor_step(SolverModel* model, CholeskyFactor* f, const NormalMatrix* normal, int free_cols, int careful,
                WorkTimer* timer) {
  if (timer) timer->work += 0.75 * f->ParallelWork;
  f->Normal = normal;
  if (normal) {
    const int dense = normal->NumDense > 0;
    f->KeepTiny = dense && param_int<kParDenseGs>(model->Env) <= 0;
    f->RefineMode = careful ? 2 : (free_cols > 0 || dense) ? 1 : 0;
  } else {
    f->RefineMode = 0;
  }
  const int status = model->Status;
  int rc = barthreads_parallel_factor(model, f);
  f->Normal = nullptr;
  if (rc != 0) return rc;
  if (model->Status != status) return 0;
  if (f->RefineMode == 0 && (f->MinPivot < kRefineMeasure || (f->SingleValues && f->MinPivot < kSingleRefineMeasure)))
    f->RefineMode = 1;
  if (f->DenseRows && normal)
    if (int rc2 = bardense_update_factor(model->Env, f, normal); rc2 != 0) return rc2;
  if (f->Pivoting) barlindriver_count_inertia(model, f);
  return 0;
}

}  // namespace

int barfactor_factor_double(SolverModel* model, CholeskyFactor* f, const NormalMatrix* normal, int free_cols,
                            int careful, WorkTimer* timer) {
  f->SingleValues = 0;
  return factor_step(model, f, normal, free_cols, careful, timer);
}

int barfactor_factor_single(SolverModel* model, CholeskyFactor* f, const NormalMatrix* normal, int free_cols,
                            int careful, WorkTimer* timer) {
  if (int rc = alloc_single_values(model->Env, f); rc != 0) return rc;
  f->SingleValues = 1;
  return factor_step(model, f, normal, free_cols, careful, timer);
}

int barfactor_factor_dispatch(SolverModel* model, CholeskyFactor* f, const NormalMatrix* normal, int free_cols,
                              int careful, WorkTimer* timer) {
  if (!f->SinglePrecision) return barfactor_factor_double(model, f, normal, free_cols, careful, timer);
  const int status = model->Status;
  if (int rc = barfactor_factor_single(model, f, normal, free_cols, careful, timer); rc != 0) return rc;
  if (model->Status != status || !(f->MinPivot < kSingleGiveUpMeasure)) return 0;
  // Too inaccurate in floats: this matrix again, and every later one, in double.
  f->SinglePrecision = 0;
  return barfactor_factor_double(model, f, normal, free_cols, careful, timer);
}

void barfactor_choose_precision(SolverModel* model, CholeskyFactor* f, std::int64_t nonzeros) {
  f->SinglePrecision = 0;
  const int quick = param_int<kParBarQuickStart>(model->Env);
  if (quick == 0 || model->Data->NumQConstrs > 0 || f->DenseRows) return;
  const double ops = f->FactorOps;
  const bool worth = ops > kQuickStartOps && ops > 1000 * f->ProductCost &&
                     ops > 500 * static_cast<double>(f->FactorNz) && ops > 1000 * static_cast<double>(nonzeros);
  f->SinglePrecision = worth || quick == 1 ? 1 : 0;
}

int barfactor_benchmark(SolverEnv* env, const CholeskyFactor* f, std::int64_t rows_cols,
                        std::int64_t nonzeros, double* memory, double* seconds) {
  const double R = static_cast<double>(rows_cols);
  const double nz = static_cast<double>(f->FactorNz);
  *memory = 400 * R + 8 * nz + 4 * static_cast<double>(f->IndexCount);
  *seconds = 0;
  if (10 * f->ProductCost + 10 * f->DenseWork + f->FactorOps <= kBenchSkip) return 0;
  const int w = kPanelWidth;
  EnvBuffer<double> a, c;
  EnvBuffer<int> index;
  if (!a.alloc_zeroed(env, kBlockDoubles) || !c.alloc_zeroed(env, kBlockDoubles) ||
      !index.alloc_zeroed(env, static_cast<std::size_t>(w))) {
    *memory = *seconds = -1;
    return 10001;
  }
  for (int k = 0; k < w; ++k) index[k] = k;
  barfactor_dense_gemm(w, w, w, a.data(), a.data(), c.data(), w);
  const double budget = f->FactorOps > 1e11 ? 0.06 : 0.03;
  const double t0 = malloc_wallclock();
  int runs = 0;
  double elapsed = 0;
  do {
    barfactor_dense_gemm(w, w, w, a.data(), a.data(), c.data(), w);
    ++runs;
    elapsed = malloc_wallclock() - t0;
  } while (elapsed < budget && runs < 100);
  const double ops = static_cast<double>(w) * w * w * 2;  // 14155776
  const double rd = runs * ops / std::max(elapsed, 1e-4) * 0.8;
  const double t1 = malloc_wallclock();
  for (int j = 0; j < w * w; j += w)
    for (int r = 0; r < w; ++r)
      for (int k = 0; k < w; ++k) c[static_cast<std::size_t>(j + index[k])] += a[static_cast<std::size_t>(r * w + k)];
  const double se = malloc_wallclock() - t1;
  const double rs = se <= 1e-4 ? 1.4155776e11 : ops / se;
  const double p = std::min(thread_num_logical_cores(env), thread_default_threads(env));
  const double bf = f->BlockFraction;
  const double cR = R > 10000000 ? 100 : 50;
  *seconds = (std::pow(p, 0.2) * f->FactorOps / rd + 10 * nz / rs + bf * f->ProductCost / rd +
              (1 - bf) * f->ProductCost / rs) / p +
             f->DenseWork / rs + 4 * nz / rs + 10 * static_cast<double>(nonzeros) / rs + cR * R / rs;
  return 0;
}
