// Expansion of QC products through columns that an equality row defines over binaries:
// with a_x x + sum a_j b_j = r, a product q x y of two non-binary columns becomes
// (q r / a_x) y + sum q (-a_j / a_x) b_j y, so the QC holds only products with a binary
// column, which the later reformulations linearise exactly.
#include <algorithm>
#include <cmath>

#include "model/marray.h"
#include "presolve/prepquad.h"
#include "presolve/prepquad_pass.h"
#include "runtime/malloc.h"
#include "runtime/misc_clean.h"
#include "runtime/param.h"

namespace {

// Builds new term arrays for all QCs and swaps them into the model. One scan finds equality rows
// that define a QC column, a second decides per QC whether its non-binary products can all be
// expanded and sums the storage needed, and a last one copies or expands each QC in order. Bounds
// and rows must not change between these scans, because the rewrite repeats the choices the
// storage was counted for. The defining rows stay in the model, and right-hand sides are unchanged
// because each new term still contains a column.
constexpr int kOutOfMemory = 10001;
constexpr double kCleanTol = 1e-13;
// A partner with a range this wide would make the expanded products badly scaled.
constexpr double kMaxRange = 1e6;
constexpr std::uint32_t kQcFlags = kColQrowQuad | kColQrowLin;

}  // namespace

int prepquad_linearize_q(SolverEnv* env, PresolveWork* w) {
  const int mode = param_int<param_row("PreQLinearize")>(env);
  if (mode != 1 && mode != 2) return 0;
  if (!w->has_quad_rows || w->num_quad_rows <= 0 || !w->qrow_lin_begin || !w->vtype) return 0;
  // Runs before the scans because it can tighten bounds, and the finite ranges tested below decide
  // which products may be expanded.
  if (param_int<param_row("DualReductions")>(env) != 0 && param_int<param_row("Presolve")>(env) != 0)
    if (int rc = prepquad_dual_reduce_qc_columns(env, w, 1); rc != 0) return rc;
  const int n = w->num_cols, nq = w->num_quad_rows;
  auto binary = [&](int j) { return w->vtype[j] == 'B'; };
  EnvBuffer<int> defcount, defrow;
  if (!defcount.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !defrow.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return kOutOfMemory;
  bool any = false;
  for (int r = 0; r < w->num_rows; ++r) {
    if (w->row_len[r] <= 0 || w->sense[r] != '=') continue;
    prepwork_add_work(w, 5);
    int x = -1;
    bool ok = true;
    for (const MatrixNode* e = w->row_head[r]; e && ok; e = e->next_in_row) {
      if (e->col < 0 || binary(e->col)) continue;
      // A second non-binary column, or one that lies in no QC, disqualifies the row.
      if (x >= 0 || !(w->col_flags[e->col] & kQcFlags)) ok = false;
      x = e->col;
    }
    if (!ok || x < 0) continue;
    // The shortest defining row wins, the first one on ties, since each of its other entries
    // becomes a product.
    if (defcount[x] > 0 && defcount[x] <= w->row_len[r]) continue;
    defcount[x] = w->row_len[r];
    defrow[x] = r;
    any = true;
  }
  if (!any) return 0;
  auto range = [&](int j) { return w->ub[j] - w->lb[j]; };
  // The side of a non-binary product to expand, or -1.
  auto expanded = [&](int a, int b) {
    // The limit applies to the partner that stays in the products, not to the column being
    // replaced. For a square both are the same column, and one factor is expanded.
    if (defcount[b] > 0 && range(a) < kMaxRange) return b;
    if (defcount[a] > 0 && range(b) < kMaxRange) return a;
    return -1;
  };
  EnvBuffer<char> selected;
  if (!selected.alloc_zeroed(env, static_cast<std::size_t>(nq) + 1)) return kOutOfMemory;
  bool some = false;
  std::int64_t lin_need = 0, quad_need = 0;
  for (int i = 0; i < nq; ++i) {
    const int q0 = w->qrow_quad_begin[i], q1 = w->qrow_quad_end[i];
    int gain = 0;
    bool ok = true;
    std::int64_t extra_lin = 0, extra_quad = 0;
    for (int p = q0; p < q1 && ok; ++p) {
      const int a = w->qrow_quad_col1[p], b = w->qrow_quad_col2[p];
      if (binary(a) || binary(b)) continue;
      const int x = expanded(a, b);
      if (x < 0) {
        ok = false;
        break;
      }
      // A row of 5 entries turns one product into 4 products and a linear term, a net growth of 3.
      // A QC whose sum is 0, such as one without non-binary products, is copied as it stands.
      gain += defcount[x] - 2;
      extra_lin += 1;
      extra_quad += defcount[x] - 1;
    }
    prepwork_add_work(w, 4.0 * (q1 - q0));
    const int lin = w->qrow_lin_end[i] - w->qrow_lin_begin[i];
    if (ok && gain > 0) {
      selected[i] = 1;
      some = true;
      lin_need += lin + extra_lin;
      quad_need += (q1 - q0) + extra_quad;
    } else {
      lin_need += lin;
      quad_need += q1 - q0;
    }
  }
  if (!some) return 0;
  // New storage: each QC's linear room is its linear plus its product count.
  const std::int64_t lin_room = lin_need + quad_need + 1, quad_room = quad_need + 1;
  int *lcol = nullptr, *q1c = nullptr, *q2c = nullptr;
  double *lval = nullptr, *qval = nullptr;
  auto release = [&] {
    marray_free(env, lcol);
    marray_free(env, lval);
    marray_free(env, q1c);
    marray_free(env, q2c);
    marray_free(env, qval);
  };
  // All storage is obtained before the model is touched, so a failure here leaves the QCs as they
  // were.
  if (!marray_resize_raw(env, lcol, lin_room) || !marray_resize_raw(env, lval, lin_room) ||
      !marray_resize_raw(env, q1c, quad_room) || !marray_resize_raw(env, q2c, quad_room) ||
      !marray_resize_raw(env, qval, quad_room)) {
    release();
    return kOutOfMemory;
  }
  // Expanded columns may have left the QCs, and prepquad_set_qc_flags only sets bits, so the old
  // ones are cleared first.
  for (int j = 0; j < n; ++j) w->col_flags[j] &= ~kQcFlags;
  prepwork_add_work(w, n);
  int l = 0, q = 0;
  for (int i = 0; i < nq; ++i) {
    const int lb0 = l, qb0 = q;
    for (int p = w->qrow_lin_begin[i]; p < w->qrow_lin_end[i]; ++p) lcol[l] = w->qrow_lin_col[p], lval[l++] = w->qrow_lin_val[p];
    for (int p = w->qrow_quad_begin[i]; p < w->qrow_quad_end[i]; ++p) {
      const int a = w->qrow_quad_col1[p], b = w->qrow_quad_col2[p];
      const double v = w->qrow_quad_val[p];
      if (!selected[i] || binary(a) || binary(b)) {
        q1c[q] = a, q2c[q] = b, qval[q++] = v;
        continue;
      }
      const int x = expanded(a, b), y = x == b ? a : b;
      const int r = defrow[x];
      double ax = 0;
      for (const MatrixNode* e = w->row_head[r]; e; e = e->next_in_row)
        if (e->col == x) ax = e->value;
      const double rr = w->rhs[r] / ax;
      // For 2 x y with x + 2 b1 - 3 b2 = 4, this adds 8 y and the loop below adds -4 b1 y and 6 b2
      // y.
      if (std::fabs(rr) > 1e-10) lcol[l] = y, lval[l++] = v * rr;
      for (const MatrixNode* e = w->row_head[r]; e; e = e->next_in_row) {
        if (e->col < 0 || e->col == x) continue;
        // The smaller index goes first, so the same new product arising from two expansions is
        // stored in one form.
        q1c[q] = std::min(y, e->col), q2c[q] = std::max(y, e->col), qval[q++] = v * (-e->value / ax);
      }
    }
    prepwork_add_work(w, (selected[i] ? 6.0 : 3.0) * (w->qrow_quad_end[i] - w->qrow_quad_begin[i]) + 4);
    int ll = l - lb0, qq = q - qb0;
    if (selected[i]) {
      misc_clean_sparse_vector(&ll, lcol + lb0, lval + lb0, nullptr, kCleanTol);
      misc_clean_sparse_triplets(&qq, q1c + qb0, q2c + qb0, qval + qb0, nullptr, kCleanTol);
    }
    w->qrow_lin_begin[i] = lb0;
    w->qrow_lin_end[i] = lb0 + ll;
    w->qrow_quad_begin[i] = qb0;
    w->qrow_quad_end[i] = qb0 + qq;
    // Leaves qq free slots behind the linear part, the room that moving squares into it in place
    // relies on.
    l = lb0 + ll + qq;
    q = qb0 + qq;
  }
  w->qrow_lin_begin[nq] = l;
  w->qrow_quad_begin[nq] = q;
  // After the swaps the local pointers hold the old arrays, so release frees those and the model
  // owns the new ones.
  std::swap(lcol, w->qrow_lin_col);
  std::swap(lval, w->qrow_lin_val);
  std::swap(q1c, w->qrow_quad_col1);
  std::swap(q2c, w->qrow_quad_col2);
  std::swap(qval, w->qrow_quad_val);
  release();
  prepquad_set_qc_flags(w);
  return 0;
}
