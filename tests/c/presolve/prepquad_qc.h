/*
 * Appends QCs to a working model and reads them back as plain lists for comparison. add_qcs grows
 * the term arrays once for the whole batch, then writes the terms behind those already stored and
 * marks their columns in col_flags. qc_view follows the begin and end positions, so it also shows
 * a QC after a pass has rewritten it.
 */
#pragma once
// Quadratic constraints for the small working models of the quadratic pass tests: the
// QC store filled with room for every product to move into the linear part.
#include <tuple>
#include <utility>
#include <vector>

#include "model/marray.h"
#include "prep_model.h"

namespace preptest {

struct Qc {
  std::vector<std::pair<int, double>> lin;
  std::vector<std::tuple<int, int, double>> quad;
  char sense;  // '<' or '='
  double rhs;
};

inline int add_qcs(SolverEnv* env, PresolveWork* w, const std::vector<Qc>& qcs) {
  // Taken before the rows are added, so it is the index of the first new QC.
  const int first = w->num_quad_rows;
  if (int rc = preputil_add_general_rows(env, w, static_cast<int>(qcs.size())); rc != 0) return rc;
  std::int64_t lin = w->qrow_lin_begin[first], quad = w->qrow_quad_begin[first];
  for (const Qc& q : qcs) lin += static_cast<std::int64_t>(q.lin.size() + q.quad.size()), quad += q.quad.size();
  if (!marray_resize_raw(env, w->qrow_lin_col, lin + 1) || !marray_resize_raw(env, w->qrow_lin_val, lin + 1) ||
      !marray_resize_raw(env, w->qrow_quad_col1, quad + 1) || !marray_resize_raw(env, w->qrow_quad_col2, quad + 1) ||
      !marray_resize_raw(env, w->qrow_quad_val, quad + 1))
    return 10001;
  int l = w->qrow_lin_begin[first], p = w->qrow_quad_begin[first];
  for (std::size_t k = 0; k < qcs.size(); ++k) {
    const int i = first + static_cast<int>(k);
    const Qc& q = qcs[k];
    w->qrow_sense[i] = q.sense;
    w->qrow_rhs[i] = q.rhs;
    w->qrow_origin[i] = i;
    w->qrow_lin_begin[i] = l;
    for (auto [j, a] : q.lin) {
      w->qrow_lin_col[l] = j;
      w->qrow_lin_val[l++] = a;
      w->col_flags[j] |= kColQrowLin;
    }
    w->qrow_lin_end[i] = l;
    // Skips one free slot per product: with 1 linear term and 2 products from slot 0, the end is 1
    // and the next QC begins at 3.
    l += static_cast<int>(q.quad.size());
    w->qrow_quad_begin[i] = p;
    for (auto [a, b, v] : q.quad) {
      w->qrow_quad_col1[p] = a;
      w->qrow_quad_col2[p] = b;
      w->qrow_quad_val[p++] = v;
      w->col_flags[a] |= kColQrowQuad;
      w->col_flags[b] |= kColQrowQuad;
    }
    w->qrow_quad_end[i] = p;
  }
  // Closes the last QC's room, which is measured up to the next begin.
  w->qrow_lin_begin[w->num_quad_rows] = l;
  w->qrow_quad_begin[w->num_quad_rows] = p;
  return 0;
}

// The QC's terms as written in the store.
struct QcView {
  std::vector<std::pair<int, double>> lin;
  std::vector<std::tuple<int, int, double>> quad;
};
inline QcView qc_view(const PresolveWork* w, int i) {
  QcView v;
  // Stops at the QC's own end, since the slots up to the next begin may hold no terms.
  for (int p = w->qrow_lin_begin[i]; p < w->qrow_lin_end[i]; ++p) v.lin.push_back({w->qrow_lin_col[p], w->qrow_lin_val[p]});
  for (int p = w->qrow_quad_begin[i]; p < w->qrow_quad_end[i]; ++p)
    v.quad.push_back({w->qrow_quad_col1[p], w->qrow_quad_col2[p], w->qrow_quad_val[p]});
  return v;
}

}  // namespace preptest
