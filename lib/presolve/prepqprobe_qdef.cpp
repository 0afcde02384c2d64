// Substitution of columns defined by one quadratic row t x + c y z (sense) r: where x's
// bounds never cut (r - c y z) / t and neither the objective nor the linear rows prefer
// another value, x is replaced by that expression everywhere: its linear rows become
// quadratic rows, its cost a constant plus a product in the objective, and postsolve
// computes it again from a type-15 record.
#include <algorithm>
#include <cmath>

#include "model/marray.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/prepqprobe.h"
#include "presolve/prepquad_pass.h"
#include "presolve/preputil.h"
#include "runtime/malloc.h"
#include "runtime/misc_clean.h"
#include "runtime/misc_numeric.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr double kInf = 1e30;
constexpr double kCleanTol = 1e-13;
constexpr double kSignTol = 1e-10;
constexpr double kBoundSlack = 1e-6;
// Flags that keep a column where it is: SOS members, semi-continuous, quadratic
// objective, products of quadratic rows, general-constraint operands.
constexpr std::uint32_t kKeepFlags = kColSos1 | kColSos2 | kColSemicont | kColQuadObj | kColQrowQuad | kColGenOperand;

// Read as x = r/t - (c/t) y z. The row 2x - 6yz = 4 gives t = 2, c = -6, r = 4 and so x = 2 + 3yz.
// The row index holds good until the quadratic rows are compacted.
struct Definition {
  int row;     // the defining quadratic row, -1 none
  double t, c, r;
  int y, z;
};

// Rebuilds the objective's off-diagonal lists with extra (j, k, v) pairs added to both
// columns, each list cleaned. 0 or 10001 (old lists kept).
int add_objective_products(SolverEnv* env, PresolveWork* w, const EnvVector<int>& pj, const EnvVector<int>& pk,
                           const EnvVector<double>& pv) {
  // The new arrays are filled beside the old ones and swapped in at the end, which is why a failed
  // allocation leaves the old lists usable. Starts are laid out before cleaning, so a gap may
  // follow a shortened list: read a list through q_begin and q_len, not up to the next start.
  const int cap = w->col_capacity, n = w->num_cols;
  EnvBuffer<int> len, begin;
  if (!len.alloc_zeroed(env, static_cast<std::size_t>(cap) + 1) || !begin.alloc_zeroed(env, static_cast<std::size_t>(cap) + 1))
    return kOutOfMemory;
  for (int j = 0; j < n; ++j) len[j] = w->q_len ? w->q_len[j] : 0;
  for (std::size_t t = 0; t < pj.size(); ++t) ++len[pj[t]], ++len[pk[t]];
  for (int j = 0; j < cap; ++j) begin[j + 1] = begin[j] + len[j];
  const std::size_t total = static_cast<std::size_t>(begin[cap]) + 1;
  EnvBuffer<int> index;
  EnvBuffer<double> value;
  if (!index.alloc_zeroed(env, total) || !value.alloc_zeroed(env, total)) return kOutOfMemory;
  for (int j = 0; j < n; ++j) len[j] = 0;
  auto put = [&](int j, int k, double v) {
    index[begin[j] + len[j]] = k;
    value[begin[j] + len[j]++] = v;
  };
  for (int j = 0; j < n && w->q_len; ++j)
    for (int p = w->q_begin[j]; p < w->q_begin[j] + w->q_len[j]; ++p) put(j, w->q_index[p], w->q_value[p]);
  for (std::size_t t = 0; t < pj.size(); ++t) put(pj[t], pk[t], pv[t]), put(pk[t], pj[t], pv[t]);
  for (int j = 0; j < n; ++j)
    misc_clean_sparse_vector(&len[j], index.data() + begin[j], value.data() + begin[j], nullptr, kCleanTol);
  int* nlen = nullptr;
  int* nbegin = nullptr;
  int* nindex = nullptr;
  double* nvalue = nullptr;
  if (!marray_resize_raw(env, nlen, cap) || !marray_resize_raw(env, nbegin, cap + 1) ||
      !marray_resize_raw(env, nindex, static_cast<std::int64_t>(total)) ||
      !marray_resize_raw(env, nvalue, static_cast<std::int64_t>(total))) {
    marray_free(env, nlen);
    marray_free(env, nbegin);
    marray_free(env, nindex);
    marray_free(env, nvalue);
    return kOutOfMemory;
  }
  std::copy(len.data(), len.data() + cap, nlen);
  std::copy(begin.data(), begin.data() + cap + 1, nbegin);
  std::copy(index.data(), index.data() + total, nindex);
  std::copy(value.data(), value.data() + total, nvalue);
  marray_free(env, w->q_len);
  marray_free(env, w->q_begin);
  marray_free(env, w->q_index);
  marray_free(env, w->q_value);
  w->q_len = nlen;
  w->q_begin = nbegin;
  w->q_index = nindex;
  w->q_value = nvalue;
  return 0;
}

}  // namespace

int prepqprobe_substitute_quadratic_definitions(SolverEnv* env, PresolveWork* w) {
  if (!w->has_quad_rows || w->num_quad_rows <= 0 || !w->qrow_lin_begin) return 0;
  const int n = w->num_cols, nq = w->num_quad_rows;
  EnvVector<Definition> def(static_cast<std::size_t>(n), Definition{-1, 0, 0, 0, -1, -1},
                            EnvAllocator<Definition>(env));
  EnvBuffer<int> lin_count;
  if (!lin_count.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return kOutOfMemory;
  // Counts the linear terms of each column over the quadratic rows. A count of 1 later proves that
  // no other quadratic row holds x linearly.
  for (int i = 0; i < nq; ++i)
    for (int p = w->qrow_lin_begin[i]; p < w->qrow_lin_end[i]; ++p) ++lin_count[w->qrow_lin_col[p]];
  bool any = false;
  for (int i = 0; i < nq; ++i) {
    const int l0 = w->qrow_lin_begin[i], q0 = w->qrow_quad_begin[i];
    if (w->qrow_lin_end[i] != l0 + 1 || w->qrow_quad_end[i] != q0 + 1) continue;
    const int x = w->qrow_lin_col[l0], y = w->qrow_quad_col1[q0], z = w->qrow_quad_col2[q0];
    const double t = w->qrow_lin_val[l0], c = w->qrow_quad_val[q0], r = w->qrow_rhs[i];
    // prepquad_set_qc_flags gives product factors kColQrowQuad, so with current flags neither y
    // nor z can be a defined column itself. Otherwise a definition could refer to a column that
    // this same call removes.
    if (w->col_len[x] < 0 || (w->col_flags[x] & kKeepFlags) || x == y || x == z || t == 0.0) continue;
    if (w->vtype && (w->vtype[y] == 'B' || w->vtype[z] == 'B')) continue;
    // Only a continuous column may take the value of a product.
    if (w->vtype && w->vtype[x] != 'C') continue;
    if (lin_count[x] != 1) continue;
    // Solving the row for x gives D y z + r/t, and u and v are that expression's smallest and
    // largest values. The maximum comes from the minimum of the negated term. For 2x - 6yz = 4
    // with y in [0, 2] and z in [1, 3], D is 3, lo is 0, neg is -18, u is 2 and v is 20.
    const double D = -c / t;
    const double lo = misc_qterm_min_activity(y, z, w->lb, w->ub, D, kInf);
    const double neg = misc_qterm_min_activity(y, z, w->lb, w->ub, -D, kInf);
    const double u = lo <= -1e100 ? -1e100 : lo + r / t, v = neg <= -1e100 ? 1e100 : -neg + r / t;
    // x's own bounds vanish with it, so they must already follow from those of y and z. Where the
    // expression is unbounded on a side, x must be unbounded there too.
    if (u <= -1e100 ? w->lb[x] > -kInf : w->lb[x] > u + kBoundSlack) continue;
    if (v >= 1e100 ? w->ub[x] < kInf : w->ub[x] < v - kBoundSlack) continue;
    // rise says that a larger x hurts neither the cost nor a linear row, fall says the same of a
    // smaller x. In a '<' row a positive coefficient blocks rise and another one blocks fall; an
    // equality blocks both. A zero cost permits either direction.
    bool rise = w->obj[x] <= kSignTol, fall = w->obj[x] >= -kSignTol;
    for (const MatrixNode* e = w->col_head[x]; e; e = e->next_in_col) {
      if (e->col < 0) continue;
      if (w->sense[e->row] == '=') rise = fall = false;
      if (e->value > 0) rise = false;
      if (e->value <= 0) fall = false;
    }
    // An equality determines x outright. An inequality with t > 0 caps x from above, so x can be
    // moved up to the cap if rise holds; with t < 0 it bounds x from below and needs fall.
    if (!(w->qrow_sense[i] == '=' || (t > 0 && rise) || (t < 0 && fall))) continue;
    def[x] = {i, t, c, r, y, z};
    any = true;
  }
  if (!any) return 0;

  // Linear rows with a defined column become quadratic rows.
  int new_rows = 0;
  std::int64_t new_lin = 0, new_quad = 0;
  for (int r = 0; r < w->num_rows; ++r) {
    if (w->row_len[r] <= 0) continue;
    bool hit = false;
    int len = 0, prods = 0;
    for (const MatrixNode* e = w->row_head[r]; e; e = e->next_in_row) {
      if (e->col < 0) continue;
      ++len;
      if (def[e->col].row >= 0) hit = true, ++prods;
    }
    if (!hit) continue;
    ++new_rows;
    new_lin += len + prods;
    new_quad += prods;
  }
  if (new_rows > 0) {
    const int first = w->num_quad_rows;
    // The entry one past the last row marks where the stored terms end, so new terms are appended
    // there. prepquad_compact_qconstrs keeps that entry up to date.
    const std::int64_t lin_end = w->qrow_lin_begin[first], quad_end = w->qrow_quad_begin[first];
    if (!marray_resize_raw(env, w->qrow_lin_col, lin_end + new_lin + 1) ||
        !marray_resize_raw(env, w->qrow_lin_val, lin_end + new_lin + 1) ||
        !marray_resize_raw(env, w->qrow_quad_col1, quad_end + new_quad + 1) ||
        !marray_resize_raw(env, w->qrow_quad_col2, quad_end + new_quad + 1) ||
        !marray_resize_raw(env, w->qrow_quad_val, quad_end + new_quad + 1))
      return kOutOfMemory;
    if (int rc = preputil_add_general_rows(env, w, new_rows); rc != 0) return rc;
    int q = first;
    int l = static_cast<int>(lin_end), p = static_cast<int>(quad_end);
    for (int r = 0; r < w->num_rows && q < first + new_rows; ++r) {
      if (w->row_len[r] <= 0) continue;
      bool hit = false;
      for (const MatrixNode* e = w->row_head[r]; e && !hit; e = e->next_in_row)
        hit = e->col >= 0 && def[e->col].row >= 0;
      if (!hit) continue;
      w->qrow_sense[q] = w->sense[r];
      w->qrow_rhs[q] = w->rhs[r];
      w->qrow_lin_begin[q] = l;
      w->qrow_quad_begin[q] = p;
      int prods = 0;
      for (MatrixNode* e = w->row_head[r]; e; e = e->next_in_row) {
        if (e->col < 0) continue;
        const Definition& d = def[e->col];
        if (d.row < 0) {
          w->qrow_lin_col[l] = e->col;
          w->qrow_lin_val[l++] = e->value;
        } else {
          // With x = (r - c y z)/t, an entry a x becomes a product with coefficient -a c/t and
          // moves a r/t to the right-hand side. For 5x + w <= 30 and 2x - 6yz = 4 the result is w
          // + 15yz <= 20. Ordering the factors makes yz and zy look alike to the clean-up.
          w->qrow_quad_col1[p] = std::min(d.y, d.z);
          w->qrow_quad_col2[p] = std::max(d.y, d.z);
          w->qrow_quad_val[p++] = -e->value * d.c / d.t;
          w->qrow_rhs[q] -= e->value * d.r / d.t;
          ++prods;
        }
        // The mark reads e->col and so precedes the deletion. The loop step still follows
        // e->next_in_row afterwards, so a deleted node has to keep its link.
        if (w->marks) prepmark_mark_column(w->marks, e->col);
        preputil_delete_entry(w, e);
      }
      w->qrow_lin_end[q] = l;
      // Leaves one free linear slot per product. If a factor is fixed later,
      // prepquad_fold_fixed_quadratic_terms turns the product into a linear term and needs that
      // slot to stay clear of the next row.
      l += prods;
      int qlen = p - w->qrow_quad_begin[q];
      misc_clean_sparse_triplets(&qlen, w->qrow_quad_col1 + w->qrow_quad_begin[q],
                                 w->qrow_quad_col2 + w->qrow_quad_begin[q], w->qrow_quad_val + w->qrow_quad_begin[q],
                                 nullptr, kCleanTol);
      w->qrow_quad_end[q] = w->qrow_quad_begin[q] + qlen;
      w->qrow_lin_begin[q + 1] = l;
      w->qrow_quad_begin[q + 1] = p;
      w->row_len[r] = -2;
      ++w->removed_rows;
      ++q;
    }
  }

  // The objective terms of the defined columns.
  EnvVector<int> pj{EnvAllocator<int>(env)}, pk{EnvAllocator<int>(env)};
  EnvVector<double> pv{EnvAllocator<double>(env)};
  for (int x = 0; x < n; ++x) {
    const Definition& d = def[x];
    if (d.row < 0 || !(std::fabs(w->obj[x]) > kSignTol)) continue;
    // The cost e x becomes the constant e r/t plus the product c L y z. With cost 4 and x = 2 +
    // 3yz, L is -2, the constant grows by 8 and the product is 12yz.
    const double e = w->obj[x], L = -e / d.t;
    w->obj_const += e * d.r / d.t;
    w->obj[x] = 0.0;
    if (d.y == d.z) {
      if (!w->q_diag && !marray_resize(env, w->q_diag, 0, w->col_capacity, 0.0)) return kOutOfMemory;
      // A square puts twice its coefficient on the diagonal, while a mixed product is entered once
      // in either factor's list; both fit an objective read as half of x'Qx.
      w->q_diag[d.y] += 2 * d.c * L;
    } else {
      pj.push_back(d.y);
      pk.push_back(d.z);
      pv.push_back(d.c * L);
    }
  }
  if (!pj.empty()) {
    if (!w->q_diag && !marray_resize(env, w->q_diag, 0, w->col_capacity, 0.0)) return kOutOfMemory;
    if (int rc = add_objective_products(env, w, pj, pk, pv); rc != 0) return rc;
  }

  // Records, then the defining rows go.
  for (int x = 0; x < n; ++x) {
    const Definition& d = def[x];
    if (d.row < 0) continue;
    if (int rc = preputil_push_quadratic_substitution(env, w, x, d.y, d.z, -d.c / d.t, d.r / d.t); rc != 0) return rc;
    // def holds row indices from before compaction, so the rows are just emptied in this loop and
    // compacted after it.
    prepquad_empty_qconstr(w, d.row, 1);
    w->col_len[x] = kColSubstituted;
    w->col_flags[x] = 0;
    ++w->removed_cols;
  }
  prepquad_compact_qconstrs(w);
  for (int j = 0; j < n; ++j) {
    // Products have moved between rows and objective, so the three flags are derived anew: the
    // objective flag here, the row flags from the compacted rows below.
    w->col_flags[j] &= ~(kColQuadObj | kColQrowQuad | kColQrowLin);
    if (w->col_len[j] < 0) continue;
    if ((w->q_diag && std::fabs(w->q_diag[j]) > kSignTol) || (w->q_len && w->q_len[j] > 0))
      w->col_flags[j] |= kColQuadObj;
  }
  prepquad_set_qc_flags(w);
  return 0;
}
