// A special shape of QC rewritten as a weighted sum of squares: -w u + w v + u v <= 0
// with w binary, u >= 0 and v bounded above by a multiple of w (v <= 1). With
//   y0 = 2 w - u + v,  y1 = u + v,  y2 = w + u - v
// one has y0 y0 + 3 y1 y1 - 4 y2 y2 = 12 (-w u + w v + u v), so the QC keeps its meaning
// with three squares of columns that new equality rows define.
#include <cmath>

#include "presolve/lpprep.h"
#include "presolve/prepquad_pass.h"
#include "presolve/preputil.h"
#include "runtime/malloc.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr double kTol = 1e-10;
constexpr double kUnitUpper = 1.0000000001;

bool binary(const PresolveWork* w, int j) { return w->vtype && w->vtype[j] == 'B'; }

}  // namespace

int prepquad_diagonalize_vub_products(SolverEnv* env, PresolveWork* w) {
  if (!w->vtype) return 0;
  const int n = w->num_cols;
  EnvBuffer<int> vub;
  if (!vub.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return kOutOfMemory;
  for (int j = 0; j < n; ++j) vub[j] = -1;
  for (int r = 0; r < w->num_rows; ++r) {
    if (w->row_len[r] != 2 || w->sense[r] != '<' || w->rhs[r] != 0.0) continue;
    int x = -1, z = -1;
    double t = 0;
    for (const MatrixNode* e = w->row_head[r]; e; e = e->next_in_row) {
      if (e->col < 0) continue;
      if (!binary(w, e->col) && std::fabs(e->value - 1) <= kTol) x = e->col;
      if (binary(w, e->col) && e->value < 0) z = e->col, t = -e->value;
    }
    if (x >= 0 && z >= 0 && w->lb[x] >= -kTol && w->lb[x] <= t + kTol) vub[x] = z;
  }
  for (int i = 0; i < w->num_quad_rows; ++i) {
    const int q0 = w->qrow_quad_begin[i];
    if (w->qrow_sense[i] != '<' || w->qrow_rhs[i] != 0.0 || w->qrow_lin_end[i] != w->qrow_lin_begin[i] ||
        w->qrow_quad_end[i] != q0 + 3)
      continue;
    int wc = -1, u = -1, v = -1;
    for (int p = q0; p < q0 + 3; ++p) {
      const int a = w->qrow_quad_col1[p], b = w->qrow_quad_col2[p];
      const double c = w->qrow_quad_val[p];
      if (binary(w, a) == binary(w, b)) continue;
      const int bin = binary(w, a) ? a : b, other = bin == a ? b : a;
      if (c == -1.0) wc = bin, u = other;
      if (c == 1.0 && vub[other] == bin) v = other, wc = bin;
    }
    if (wc < 0 || u < 0 || v < 0 || w->lb[u] < -kTol || w->ub[v] > kUnitUpper) continue;
    bool shape = true;
    for (int p = q0; p < q0 + 3 && shape; ++p) {
      const int a = w->qrow_quad_col1[p], b = w->qrow_quad_col2[p];
      auto is = [&](int s, int t) { return (a == s && b == t) || (a == t && b == s); };
      shape = is(wc, u) || is(wc, v) || (is(u, v) && w->qrow_quad_val[p] == 1.0);
    }
    if (!shape) continue;
    const int y = w->num_cols, row = w->num_rows;
    if (int rc = preputil_add_columns(env, w, 3); rc != 0) return rc;
    w->lb[y] = w->lb[y + 1] = -1e30;
    if (int rc = preputil_add_rows(env, w, 3); rc != 0) return rc;
    const int cols[3][4] = {{wc, u, v, y}, {u, v, y + 1, -1}, {wc, u, v, y + 2}};
    const double vals[3][4] = {{2, -1, 1, -1}, {1, 1, -1, 0}, {1, 1, -1, -1}};
    for (int k = 0; k < 3; ++k) {
      const int rr = row + k;
      w->sense[rr] = '=';
      w->rhs[rr] = 0.0;
      for (int e = 0; e < 4 && cols[k][e] >= 0; ++e)
        if (int rc = preputil_add_nonzero(env, w, rr, cols[k][e], nullptr, vals[k][e]); rc != 0) return rc;
      lpprep_recompute_row_activities(w, env, 1, &rr);
    }
    const double coef[3] = {1, 3, -4};
    for (int k = 0; k < 3; ++k) {
      w->qrow_quad_col1[q0 + k] = w->qrow_quad_col2[q0 + k] = y + k;
      w->qrow_quad_val[q0 + k] = coef[k];
    }
    ++w->quad_reductions;
  }
  return 0;
}
