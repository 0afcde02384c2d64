// Two special shapes of QC. The QC -w u + w v + u v <= 0 with w binary, u >= 0 and v
// bounded above by a multiple of w (v <= 1) becomes a weighted sum of squares: with
//   y0 = 2 w - u + v,  y1 = u + v,  y2 = w + u - v
// one has y0 y0 + 3 y1 y1 - 4 y2 y2 = 12 (-w u + w v + u v), so the QC keeps its meaning
// with three squares of columns that new equality rows define. A QC whose products share
// one binary becomes the two linear rows for its values, where the two-row conversion
// can build them.
#include <algorithm>
#include <cmath>

#include "presolve/lpprep.h"
#include "presolve/prepmark.h"
#include "presolve/prepquad_pass.h"
#include "presolve/preputil.h"
#include "presolve/preputil_ops.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr double kTol = 1e-10;
constexpr double kUnitUpper = 1.0000000001;
// The two-row conversion's policy when the split setting is automatic.
constexpr int kSplitDefaultPolicy = 4;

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

// A QC whose products all contain one binary b reads as two linear rows, one for b = 0
// and one for b = 1; the two-row conversion replaces the QC by linear rows when it can.
int prepquad_split_common_binary_qconstrs(SolverEnv* env, PresolveWork* w) {
  const int mode = param_int<param_row("QUOR_PAR_PROBEQUAD")>(env);
  if (mode == 0 || !w->vtype) return 0;
  const int policy = mode == -1 ? kSplitDefaultPolicy : mode;
  const int n = w->num_cols;
  int longest = 1;
  for (int i = 0; i < w->num_quad_rows; ++i)
    longest = std::max(longest, w->qrow_lin_end[i] - w->qrow_lin_begin[i] + w->qrow_quad_end[i] - w->qrow_quad_begin[i]);
  const std::size_t L = static_cast<std::size_t>(longest) + 1, N = static_cast<std::size_t>(n) + 1;
  EnvBuffer<int> cols0, cols1, merged, pos;
  EnvBuffer<double> a0, a1, m0, m1, ba, bb;
  if (!cols0.alloc_zeroed(env, L) || !cols1.alloc_zeroed(env, L) || !merged.alloc_zeroed(env, 2 * L) ||
      !pos.alloc_zeroed(env, N) || !a0.alloc_zeroed(env, L) || !a1.alloc_zeroed(env, L) ||
      !m0.alloc_zeroed(env, 2 * L) || !m1.alloc_zeroed(env, 2 * L) || !ba.alloc_zeroed(env, N) ||
      !bb.alloc_zeroed(env, N))
    return kOutOfMemory;
  for (int j = 0; j < n; ++j) pos[j] = -1;
  double work = 0;
  const int nq = w->num_quad_rows;
  for (int i = 0; i < nq; ++i) {
    work += 4;
    const int q0 = w->qrow_quad_begin[i], q1 = w->qrow_quad_end[i];
    const int l0 = w->qrow_lin_begin[i], l1 = w->qrow_lin_end[i];
    if (q0 == q1) continue;
    int first = binary(w, w->qrow_quad_col1[q0]) ? w->qrow_quad_col1[q0] : -1;
    int second = binary(w, w->qrow_quad_col2[q0]) ? w->qrow_quad_col2[q0] : -1;
    for (int p = q0 + 1; p < q1 && (first >= 0 || second >= 0); ++p) {
      work += 2;
      const int a = w->qrow_quad_col1[p], b = w->qrow_quad_col2[p];
      if (first != a && first != b) first = -1;
      if (second != a && second != b) second = -1;
    }
    if (q1 - q0 == 1) {
      const int a = w->qrow_quad_col1[q0], b = w->qrow_quad_col2[q0];
      bool touched = false;
      for (int p = l0; p < l1; ++p) {
        work += 1;
        const int j = w->qrow_lin_col[p];
        if (j == first) second = -1;
        if (j == second) first = -1;
        if (j == a || j == b) touched = true;
      }
      if (!touched) continue;
    }
    const int b = first >= 0 ? first : second;
    if (b < 0) continue;
    // The rows for b = 0 and b = 1 over the other columns.
    int n0 = 0, n1 = 0;
    double blin = 0, bsq = 0;
    for (int p = l0; p < l1; ++p) {
      const int j = w->qrow_lin_col[p];
      if (j == b) {
        blin += w->qrow_lin_val[p];
        continue;
      }
      cols0[n0] = j, a0[n0++] = w->qrow_lin_val[p];
      pos[j] = n1;
      cols1[n1] = j, a1[n1++] = w->qrow_lin_val[p];
    }
    work += 6.0 * (l1 - l0) + 7.0 * (q1 - q0);
    for (int p = q0; p < q1; ++p) {
      const int a = w->qrow_quad_col1[p], c = w->qrow_quad_col2[p];
      const double v = w->qrow_quad_val[p];
      if (a == b && c == b) {
        bsq += v;
        continue;
      }
      const int y = a == b ? c : a;
      if (pos[y] >= 0) {
        a1[pos[y]] += v;
        work += 2;
      } else {
        pos[y] = n1;
        cols1[n1] = y, a1[n1++] = v;
      }
    }
    for (int t = 0; t < n1; ++t) pos[cols1[t]] = -1;
    const char sense = w->qrow_sense[i];
    const double rhs = w->qrow_rhs[i];
    int built = 0;
    if (int rc = preputil_merge_two_rows(env, w, b, &n0, cols0.data(), a0.data(), sense, &n1, cols1.data(), a1.data(),
                                         sense, rhs, rhs - blin - bsq, -1.0, m0.data(), m1.data(), merged.data(),
                                         ba.data(), bb.data(), policy, &built, w->work_counter);
        rc != 0)
      return rc;
    if (!built) continue;
    if (w->marks) {
      for (int p = l0; p < l1; ++p) prepmark_mark_column(w->marks, w->qrow_lin_col[p]);
      for (int p = q0; p < q1; ++p) {
        prepmark_mark_column(w->marks, w->qrow_quad_col1[p]);
        prepmark_mark_column(w->marks, w->qrow_quad_col2[p]);
      }
    }
    prepquad_empty_qconstr(w, i, 1);
  }
  prepwork_add_work(w, work);
  return 0;
}
