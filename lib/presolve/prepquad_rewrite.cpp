// Rewrites of QCs into simpler structure for the main presolve: binary squares into
// linear terms (x x = x), linear-only QCs into rows, right-hand sides of all-integer
// QCs rounded to the common divisor, products equal to 0 into SOS1 sets, two opposite
// squares into linear rows (|x| <= r |y|), and differences of squares of columns that
// rows define over the same two columns into one product.
#include <algorithm>
#include <cmath>

#include "presolve/lpprep.h"
#include "presolve/prepmark.h"
#include "presolve/prepquad_pass.h"
#include "presolve/preputil.h"
#include "runtime/malloc.h"
#include "runtime/misc_clean.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"

namespace {

// Five independent passes each scan the QCs for one pattern. A match is either edited inside the
// QC's own storage, or replaced by rows or SOS sets, after which the QC is emptied. The passes can
// feed each other: once every square of a QC has turned linear, prepquad_linear_qconstrs_to_rows
// can take it. Those that build rows share new_row, and a nonzero return from it or from a buffer
// request ends the pass.
constexpr int kOutOfMemory = 10001;
constexpr double kCleanTol = 1e-13;
// Common divisors below this are not worth rounding to.
constexpr double kMinDivisor = 0.001;
// Used twice: on the quotient rhs / g inside the floor, and on the rhs itself as the smallest
// change worth making.
constexpr double kRoundSlack = 1e-6;
// Right-hand sides and bounds within this of 0 count as 0.
constexpr double kZero = 1e-10;
// Largest ratio of coefficient magnitudes in a QC the difference rewrite accepts.
constexpr double kMaxCoefRatio = 1e9;
constexpr int kMaxDiffTerms = 6;

bool continuous(const PresolveWork* w, int j) { return !w->vtype || w->vtype[j] == 'C'; }
bool binary(const PresolveWork* w, int j) { return w->vtype && w->vtype[j] == 'B'; }

// The first three live entries of row r in list order.
int first_entries(const PresolveWork* w, int r, int* col, double* val) {
  // Deleted entries stay linked with a negative column, so they are skipped here and the count may
  // fall short of three.
  int k = 0;
  for (const MatrixNode* e = w->row_head[r]; e && k < 3; e = e->next_in_row)
    if (e->col >= 0) col[k] = e->col, val[k++] = e->value;
  return k;
}

// Appends one row and returns 0 or an error code. The activities are computed after all entries
// are in, since they depend on them, and the marks come last so that the row's columns are looked
// at again.
int new_row(SolverEnv* env, PresolveWork* w, char sense, double rhs, int n, const int* cols, const double* vals) {
  const int row = w->num_rows;
  if (int rc = preputil_add_rows(env, w, 1); rc != 0) return rc;
  w->sense[row] = sense;
  w->rhs[row] = rhs;
  for (int k = 0; k < n; ++k)
    if (int rc = preputil_add_nonzero(env, w, row, cols[k], nullptr, vals[k]); rc != 0) return rc;
  lpprep_recompute_row_activities(w, env, 1, &row);
  if (w->marks) prepmark_mark_columns_of_row(w->marks, w, row);
  return 0;
}

}  // namespace

int prepquad_linearize_binary_squares(SolverEnv* env, PresolveWork* w) {
  EnvBuffer<int> tag;
  // The rewrite is optional: without the buffer the QCs stay as they are and 0 is returned.
  if (!tag.alloc_zeroed(env, static_cast<std::size_t>(w->num_cols) + 1)) return 0;
  double work = 0;
  for (int i = 0; i < w->num_quad_rows; ++i) {
    // Tags hold the QC number plus one, so zero means never seen and the buffer needs no clearing
    // between QCs.
    const int q0 = w->qrow_quad_begin[i], q1 = w->qrow_quad_end[i], mark = i + 1;
    work += 2;
    if (q0 == q1) continue;
    bool any = false;
    for (int p = q0; p < q1; ++p) {
      const int a = w->qrow_quad_col1[p], b = w->qrow_quad_col2[p];
      // Tags the columns that occur in a cross product of this QC; the second loop needs the
      // complete set, hence two loops.
      if (a != b)
        tag[a] = tag[b] = mark;
      else if (binary(w, a))
        any = true;
    }
    work += 3.0 * (q1 - q0);
    if (!any) continue;
    int kept = q0, lin = w->qrow_lin_end[i];
    for (int p = q0; p < q1; ++p) {
      const int a = w->qrow_quad_col1[p], b = w->qrow_quad_col2[p];
      const double v = w->qrow_quad_val[p];
      // A nonnegative square stays when its column is also in a cross product. Taking x x out of x
      // x + 2 x y + y y, for example, would leave an indefinite quadratic part. A negative square
      // is moved in either case.
      if (a == b && binary(w, a) && !(v >= 0 && tag[a] == mark)) {
        // Each moved term takes one slot past the linear part, so the layout must keep as many
        // free slots there as the QC has product terms.
        w->qrow_lin_col[lin] = a;
        w->qrow_lin_val[lin++] = v;
        continue;
      }
      // kept never passes p, so compacting in place overwrites only terms already read.
      w->qrow_quad_col1[kept] = a;
      w->qrow_quad_col2[kept] = b;
      w->qrow_quad_val[kept++] = v;
    }
    work += 5.0 * (q1 - q0);
    if (kept == q1) continue;
    w->qrow_quad_end[i] = kept;
    const int l0 = w->qrow_lin_begin[i];
    // The moved binary may already have had a linear entry, so a column can occur twice here until
    // the vector is cleaned.
    int len = lin - l0;
    misc_clean_sparse_vector(&len, w->qrow_lin_col + l0, w->qrow_lin_val + l0, nullptr, kCleanTol);
    w->qrow_lin_end[i] = l0 + len;
  }
  prepwork_add_work(w, work);
  return 0;
}

int prepquad_linear_qconstrs_to_rows(SolverEnv* env, PresolveWork* w) {
  for (int i = 0; i < w->num_quad_rows; ++i) {
    const int l0 = w->qrow_lin_begin[i], l1 = w->qrow_lin_end[i];
    // A QC with neither part is left alone, as there is nothing to put in a row.
    if (w->qrow_quad_end[i] != w->qrow_quad_begin[i] || l0 == l1) continue;
    if (int rc = new_row(env, w, w->qrow_sense[i], w->qrow_rhs[i], l1 - l0, w->qrow_lin_col + l0,
                         w->qrow_lin_val + l0);
        rc != 0)
      return rc;
    // Emptied only after the row exists, so an error cannot drop the constraint.
    prepquad_empty_qconstr(w, i, 1);
  }
  return 0;
}

// With all columns integer, the left side is a multiple of the common divisor g of the
// coefficients, so the right side can drop to such a multiple. For 4 x y + 6 x <= 9, g is 2, the
// quotient 4.5 is floored to 4 and the right side becomes 8.
void prepquad_round_integer_rhs(SolverEnv*, PresolveWork* w) {
  double work = 0;
  for (int i = 0; i < w->num_quad_rows; ++i) {
    work += 3;
    const int q0 = w->qrow_quad_begin[i], q1 = w->qrow_quad_end[i];
    const int l0 = w->qrow_lin_begin[i], l1 = w->qrow_lin_end[i];
    // Only inequalities are rounded, and a QC without product terms is skipped.
    if (w->qrow_sense[i] != '<' || q0 == q1) continue;
    bool integral = true;
    for (int p = q0; p < q1 && integral; ++p) {
      work += 4;
      integral = !continuous(w, w->qrow_quad_col1[p]) && !continuous(w, w->qrow_quad_col2[p]);
    }
    for (int p = l0; p < l1 && integral; ++p) {
      work += 3;
      integral = !continuous(w, w->qrow_lin_col[p]);
    }
    if (!integral) continue;
    double g = misc_common_divisor(q1 - q0, w->qrow_quad_val + q0);
    if (g < kMinDivisor) continue;
    if (l1 > l0) {
      const double gl = misc_common_divisor(l1 - l0, w->qrow_lin_val + l0);
      if (gl < kMinDivisor) continue;
      const double pair[2] = {g, gl};
      g = misc_common_divisor(2, pair);
    }
    if (g < kMinDivisor) continue;
    // The slack protects values just below a multiple: with g = 2 and rhs 7.9999999, t is 8. The
    // test below then fails, so the right side is never raised.
    const double t = g * std::floor(w->qrow_rhs[i] / g + kRoundSlack);
    if (w->qrow_rhs[i] - t > kRoundSlack) {
      w->qrow_rhs[i] = t;
      ++w->modified_coefs;
    }
  }
  prepwork_add_work(w, work);
}

// If terms that cannot be negative sum to 0, each of them is 0. So x y + 2 u v = 0 over
// nonnegative columns gives the sets {x, y} and {u, v}, each with at most one nonzero member. A
// single product needs no sign test.
int prepquad_products_to_sos(SolverEnv* env, PresolveWork* w) {
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  EnvVector<int> types{EnvAllocator<int>(env)}, starts{EnvAllocator<int>(env)}, members{EnvAllocator<int>(env)};
  for (int i = 0; i < w->num_quad_rows; ++i) {
    const int q0 = w->qrow_quad_begin[i], k = w->qrow_quad_end[i] - q0;
    if (w->qrow_lin_end[i] != w->qrow_lin_begin[i] || k < 1 || w->qrow_sense[i] != '=' || w->qrow_rhs[i] != 0.0)
      continue;
    auto term_min = [&](int p, double s) {
      return misc_qterm_min_activity(w->qrow_quad_col1[p], w->qrow_quad_col2[p], w->lb, w->ub,
                                     s * w->qrow_quad_val[p], inf);
    };
    if (k >= 2) {
      // The first term proposes the sign and every term, the first included, is then checked
      // against it. This lets -x y - 2 u v = 0 through as well, with s = -1.
      const double s = term_min(q0, 1.0) >= 0 ? 1.0 : -1.0;
      bool same = true;
      for (int p = q0; p < q0 + k && same; ++p) same = term_min(p, s) >= 0;
      if (!same) continue;
    }
    types.assign(static_cast<std::size_t>(k), 1);
    starts.resize(static_cast<std::size_t>(k) + 1);
    members.resize(2 * static_cast<std::size_t>(k));
    for (int t = 0; t < k; ++t) {
      // Each set has two members, so set t occupies members 2 t and 2 t + 1, and starts has one
      // closing entry.
      starts[t] = 2 * t;
      members[2 * t] = w->qrow_quad_col1[q0 + t];
      members[2 * t + 1] = w->qrow_quad_col2[q0 + t];
      if (w->marks) {
        prepmark_mark_column(w->marks, members[2 * t]);
        prepmark_mark_column(w->marks, members[2 * t + 1]);
      }
    }
    starts[k] = 2 * k;
    // Taken before the sets are added, so that exactly the new ones are marked.
    const int first = w->num_sos;
    if (int rc = preputil_add_sos(env, w, k, types.data(), starts.data(), members.data()); rc != 0) return rc;
    preputil_mark_sos_members(w, first, w->num_sos, w->work_counter);
    prepquad_empty_qconstr(w, i, 1);
  }
  return 0;
}

// Writes the QC as a x x - b y y with a and b positive, and takes the root r = sqrt(b / a). For 4
// x x - 9 y y <= 0 with y >= 0, r is 1.5 and the rows are x - 1.5 y <= 0 and -x - 1.5 y <= 0.
// Known signs are needed to replace the absolute values.
int prepquad_opposite_squares(SolverEnv* env, PresolveWork* w) {
  double work = 0;
  for (int i = 0; i < w->num_quad_rows; ++i) {
    const int q0 = w->qrow_quad_begin[i];
    if (w->qrow_lin_end[i] != w->qrow_lin_begin[i] || w->qrow_quad_end[i] != q0 + 2) continue;
    work += 14;
    const int c1 = w->qrow_quad_col1[q0], c2 = w->qrow_quad_col1[q0 + 1];
    const double a1 = w->qrow_quad_val[q0], a2 = w->qrow_quad_val[q0 + 1];
    if (c1 != w->qrow_quad_col2[q0] || c2 != w->qrow_quad_col2[q0 + 1] || c1 == c2) continue;
    if (std::fabs(w->qrow_rhs[i]) > kZero || !(a1 * a2 < 0)) continue;
    const int x = a1 > 0 ? c1 : c2, y = a1 > 0 ? c2 : c1;
    const double a = a1 > 0 ? a1 : a2, b = -(a1 > 0 ? a2 : a1);
    double r = std::sqrt(b / a);
    const bool le = w->qrow_sense[i] == '<';
    const bool xpos = w->lb[x] > -kZero, xneg = w->ub[x] < kZero;
    const bool ypos = w->lb[y] > -kZero, yneg = w->ub[y] < kZero;
    bool rows_le = false, row_eq = false;
    if (le && yneg) {
      // With y <= 0, |y| is -y; negating r lets the same row coefficients serve both signs of y.
      r = -r;
      rows_le = true;
    } else if (!le && ((xpos && yneg) || (ypos && xneg))) {
      // Opposite signs turn |x| = r |y| into x = -r y.
      r = -r;
      row_eq = true;
    } else if (le && ypos) {
      rows_le = true;
    } else if (!le && ((xpos && ypos) || (xneg && yneg))) {
      row_eq = true;
    } else {
      // If y can take both signs, the points of the inequality form two separate cones, which rows
      // cannot describe, so the QC stays.
      continue;
    }
    const int cols[2] = {x, y};
    if (rows_le) {
      // A side that x's own bound already gives needs no row: if x <= 0, then x <= r |y| holds
      // anyway.
      if (w->ub[x] > kZero) {
        const double v[2] = {1.0, -r};
        if (int rc = new_row(env, w, '<', 0.0, 2, cols, v); rc != 0) return rc;
      }
      if (w->lb[x] < -kZero) {
        const double v[2] = {-1.0, -r};
        if (int rc = new_row(env, w, '<', 0.0, 2, cols, v); rc != 0) return rc;
      }
    } else if (row_eq) {
      const double v[2] = {1.0, -r};
      if (int rc = new_row(env, w, '=', 0.0, 2, cols, v); rc != 0) return rc;
    }
    prepquad_empty_qconstr(w, i, 1);
  }
  prepwork_add_work(w, work);
  return 0;
}

// First records rows that define a column as p u + q v, then looks for a pair c z z - c t t whose
// definitions differ in the sign of one coefficient. With z = u + v and t = u - v, z z - t t
// becomes 4 u v. The defining rows stay in the model.
int prepquad_difference_of_squares(SolverEnv* env, PresolveWork* w) {
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const int n = w->num_cols, m = w->num_rows;
  EnvBuffer<int> def, ru, rv;
  EnvBuffer<double> rp, rq;
  if (!def.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !ru.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !rv.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !rp.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !rq.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
    return kOutOfMemory;
  for (int j = 0; j < n; ++j) def[j] = -1;
  bool any = false;
  double work = 0;
  for (int r = 0; r < m; ++r) {
    if (w->row_len[r] != 3 || w->sense[r] != '=' || w->rhs[r] != 0.0) continue;
    work += 38;
    int col[3];
    double g[3];
    if (first_entries(w, r, col, g) != 3) continue;
    int wi = -1;
    // Takes the last continuous entry that has a binary among the other two as the defined column.
    for (int t = 2; t >= 0 && wi < 0; --t) {
      const int o1 = col[(t + 1) % 3], o2 = col[(t + 2) % 3];
      if (continuous(w, col[t]) && (binary(w, o1) || binary(w, o2))) wi = t;
    }
    if (wi < 0) continue;
    int ui = wi == 0 ? 1 : 0, vi = wi == 2 ? 1 : 2;
    // Ordering u before v lets two rows over the same pair be compared coefficient by coefficient.
    if (col[ui] > col[vi]) std::swap(ui, vi);
    const int u = col[ui], v = col[vi], x = col[wi];
    // Solves the row for x: 2 u + 4 v - 2 x = 0 gives p = 1 and q = 2.
    const double p = -g[ui] / g[wi], q = -g[vi] / g[wi];
    // The range of p u + q v must lie inside the defined column's bounds.
    auto lo = [&](double c, int j) { return c >= 0 ? c * w->lb[j] : c * w->ub[j]; };
    auto hi = [&](double c, int j) { return c >= 0 ? c * w->ub[j] : c * w->lb[j]; };
    const double mn = lo(p, u) + lo(q, v), mx = hi(p, u) + hi(q, v);
    if (!(std::fabs(mn) < inf && std::fabs(mx) < inf && mn >= w->lb[x] && mx <= w->ub[x])) continue;
    // If several rows define the same column, the last one is kept.
    def[x] = r;
    ru[r] = u, rv[r] = v, rp[r] = p, rq[r] = q;
    any = true;
  }
  if (any) {
    for (int i = 0; i < w->num_quad_rows; ++i) {
      work += 9;
      const int q0 = w->qrow_quad_begin[i], q1 = w->qrow_quad_end[i];
      if (w->qrow_sense[i] != '<' || q1 - q0 < 1 || q1 - q0 > kMaxDiffTerms) continue;
      int T = -1;
      for (int p = q0; p < q1 && T < 0; ++p) {
        work += 3;
        // T is the first term that is not a nonnegative square. It must be the negative square of
        // a defined column, so a QC whose first such term is a cross product is skipped.
        if (!(w->qrow_quad_col1[p] == w->qrow_quad_col2[p] && w->qrow_quad_val[p] >= 0)) T = p;
      }
      work += 3;
      if (T < 0) continue;
      const int wc = w->qrow_quad_col1[T];
      const double cw = w->qrow_quad_val[T];
      if (wc != w->qrow_quad_col2[T] || def[wc] < 0 || !(cw < 0)) continue;
      double big = 0, small = 1e300;
      for (int p = q0; p < q1; ++p) {
        big = std::max(big, std::fabs(w->qrow_quad_val[p]));
        small = std::min(small, std::fabs(w->qrow_quad_val[p]));
      }
      if (big > kMaxCoefRatio * small) continue;
      work += 14;
      const int rw = def[wc];
      for (int p = q0; p < q1; ++p) {
        const int z = w->qrow_quad_col1[p];
        if (p == T || z != w->qrow_quad_col2[p] || def[z] < 0) continue;
        const int rz = def[z];
        // The two squares must have opposite coefficients, or a square would remain beside the
        // product.
        if (std::fabs(w->qrow_quad_val[p] + cw) > kZero || ru[rz] != ru[rw] || rv[rz] != rv[rw]) continue;
        // Exactly one sign may differ: then the u u and v v parts cancel and the u v parts add up.
        // The comparison is exact.
        if (!((rp[rz] == -rp[rw] && rq[rz] == rq[rw]) || (rp[rz] == rp[rw] && rq[rz] == -rq[rw]))) continue;
        const int keep = std::min(p, T), drop = std::max(p, T);
        w->qrow_quad_col1[keep] = ru[rw];
        w->qrow_quad_col2[keep] = rv[rw];
        // Here -cw is the common factor of both squares, and z z minus the other square is 4 p q u
        // v. With cw = -3, p = 1 and q = 2 the coefficient is 24.
        w->qrow_quad_val[keep] = -4 * cw * rp[rz] * rq[rz];
        // The product takes the earlier slot, and the later terms move down over the other one to
        // keep the QC's terms contiguous.
        for (int s = drop; s + 1 < q1; ++s) {
          w->qrow_quad_col1[s] = w->qrow_quad_col1[s + 1];
          w->qrow_quad_col2[s] = w->qrow_quad_col2[s + 1];
          w->qrow_quad_val[s] = w->qrow_quad_val[s + 1];
          work += 6;
        }
        --w->qrow_quad_end[i];
        ++w->quad_reductions;
        work += 8;
        // At most one pair is rewritten per QC in a call, since T and the term range are now out
        // of date.
        break;
      }
    }
  }
  prepwork_add_work(w, work);
  return 0;
}
