// Loading the compressed form of the LP presolve's working model from the model's
// column-wise matrix: entries of magnitude 1e-13 or less are dropped, the structure is
// classified, and the upper bounds that covering and packing rows already imply are
// released. The hand-offs to the network simplex and to sifting are not taken: those
// solvers are not part of the build, so such models are presolved like any other.
#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "presolve/lpprecs.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kOutOfMemory = 10001;
// Entries at or below this magnitude are not loaded.
constexpr double kDroppedEntry = 1e-13;
// Right-hand sides and bounds equal to 1 or 0 within this.
constexpr double kUnitTol = 1e-10;
// An upper bound at least this counts as 1 in the covering and packing tests.
constexpr double kUnitUpper = 0.9999999999;
// Covering columns whose cost exceeds this lose their upper bound.
constexpr double kCostlyColumn = 0.001;

template <class T>
bool alloc(SolverEnv* env, T*& p, std::int64_t n) {
  if (n <= 0) return true;
  p = static_cast<T*>(malloc_calloc(env, static_cast<std::size_t>(n), sizeof(T)));
  return p != nullptr;
}

// Covering (5) and packing (6) candidates: every column 0-1 in the sense of the test,
// and the upper bounds the rows imply released. The code stays only when a bound moved.
int release_bounds(PresolveWork* w, int code, double inf) {
  const int n = w->num_cols;
  bool finite_upper = false;
  for (int j = 0; j < n; ++j) {
    const double l = w->lb[j], u = w->ub[j];
    if (u - l < kUnitTol) {
      const bool zero_one = (std::fabs(l) < kUnitTol || std::fabs(l - 1) < kUnitTol) &&
                            (std::fabs(u) < kUnitTol || std::fabs(u - 1) < kUnitTol);
      if (!zero_one) return 0;
    } else if (!(std::fabs(l) < kUnitTol && u >= kUnitUpper)) {
      return 0;
    }
    finite_upper |= u < inf;
  }
  if (!finite_upper) return 0;
  bool moved = false;
  for (int j = 0; j < n; ++j) {
    if (w->ub[j] >= inf) continue;
    const bool release = code == 6 ? (w->ub[j] - w->lb[j] >= kUnitTol && w->ccol_len[j] > 0)
                                   : w->obj[j] > kCostlyColumn;
    if (!release) continue;
    w->ub[j] = inf;
    moved = true;
  }
  return moved ? code : 0;
}

}  // namespace

int lpprecs_load_compressed(SolverEnv* env, PresolveWork* w, const ModelData* d) {
  const int m = w->num_rows, n = w->num_cols;
  std::int64_t z = 0;
  for (int j = 0; j < n; ++j)
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p)
      if (std::fabs(d->ColValue[p]) > kDroppedEntry) ++z;
  if (!alloc(env, w->ccol_start, w->col_capacity + 1) || !alloc(env, w->ccol_len, w->col_capacity) ||
      !alloc(env, w->ccol_row, z) || !alloc(env, w->ccol_val, z) || !alloc(env, w->crow_start, w->row_capacity + 1) ||
      !alloc(env, w->crow_len, w->row_capacity) || !alloc(env, w->crow_col, z) || !alloc(env, w->crow_val, z))
    return kOutOfMemory;
  std::int64_t at = 0, plus = 0, minus = 0, other = 0;
  int longest = 0;
  for (int j = 0; j < n; ++j) {
    w->ccol_start[j] = at;
    longest = std::max(longest, d->ColLen[j]);
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p) {
      const double v = d->ColValue[p];
      if (std::fabs(v) <= kDroppedEntry) continue;
      w->ccol_row[at] = d->RowIndex[p];
      w->ccol_val[at++] = v;
      ++w->crow_len[d->RowIndex[p]];
      (v == 1.0 ? plus : v == -1.0 ? minus : other)++;
    }
    w->ccol_len[j] = static_cast<int>(at - w->ccol_start[j]);
    w->col_len[j] = w->ccol_len[j];
  }
  w->ccol_start[n] = at;
  std::int64_t r = 0;
  for (int i = 0; i < m; ++i) {
    w->crow_start[i] = r;
    r += w->crow_len[i];
    w->row_len[i] = w->crow_len[i];
    w->crow_len[i] = 0;
  }
  w->crow_start[m] = r;
  for (int j = 0; j < n; ++j)
    for (std::int64_t p = w->ccol_start[j]; p < w->ccol_start[j] + w->ccol_len[j]; ++p) {
      const int i = w->ccol_row[p];
      const std::int64_t q = w->crow_start[i] + w->crow_len[i]++;
      w->crow_col[q] = j;
      w->crow_val[q] = w->ccol_val[p];
    }
  lpprecs_charge(w, 2.0 * z + 4.0 * z + 7.0 * m);
  w->compressed_entries = z;
  w->nnz = z;

  // Structure code.
  int eq = 0;
  for (int i = 0; i < m; ++i) eq += w->sense[i] == '=';
  w->matrix_class = 0;
  const bool units = other == 0;
  if (units && plus > 0 && minus > 0 && longest > 4) {
    if (m < 2 * eq) w->matrix_class = 1;
  } else if (units && longest <= 2 && plus == minus && eq == m) {
    w->matrix_class = 4;
  } else if (param_int<param_row("QUOR_PAR_INTBASIS")>(env) < 1 && d->NumQNZs == 0 && d->NumQConstrs == 0 &&
             !w->has_quad_rows && units) {
    const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
    bool packing = minus == 0 && param_int<param_row("Method")>(env) != 2;
    bool covering = plus == 0;
    for (int i = 0; i < m && (packing || covering); ++i) {
      packing &= std::fabs(w->rhs[i] - 1) < kUnitTol;
      covering &= w->sense[i] == '<' && std::fabs(w->rhs[i] + 1) < kUnitTol;
    }
    if (packing && plus > 0) w->matrix_class = release_bounds(w, 6, inf);
    else if (covering) w->matrix_class = release_bounds(w, 5, inf);
  }
  return 0;
}
