// Row activity bounds of the working model: recomputation of whole rows and the update
// for one column's bound change, both rounding outward so they stay valid bounds.
#include "presolve/lpprep.h"

#include <cmath>

#include "runtime/param.h"

void preputil_add_rounded(double* sum, double value, int up) {
  const double a = *sum;
  const double s = a + value;
  // Exactness test of the sum (two-sum error term).
  const double bv = s - a;
  const double err = (a - (s - bv)) + (value - bv);
  *sum = err == 0.0 ? s : std::nextafter(s, up ? INFINITY : -INFINITY);
}

namespace {

// Adds (sign +1) or removes (sign -1) a term's contributions to row i.
void apply_term(PresolveWork* w, int i, double a, double l, double u, double inf, int sign) {
  const bool l_inf = l <= -inf, u_inf = u >= inf;
  const double to_max = a > 0 ? u : l, to_min = a > 0 ? l : u;
  const bool max_inf = a > 0 ? u_inf : l_inf, min_inf = a > 0 ? l_inf : u_inf;
  if (max_inf) w->row_max_inf[i] += sign;
  else preputil_add_rounded(&w->row_max_act[i], sign * a * to_max, 1);
  if (min_inf) w->row_min_inf[i] += sign;
  else preputil_add_rounded(&w->row_min_act[i], sign * a * to_min, 0);
}

template <class F>
void for_row(const PresolveWork* w, int i, F&& f) {
  if (w->compressed_only) {
    for (std::int64_t k = w->crow_start[i]; k < w->crow_start[i] + w->crow_len[i]; ++k)
      if (w->crow_col[k] >= 0) f(w->crow_col[k], w->crow_val[k]);
  } else {
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row)
      if (n->col >= 0) f(n->col, n->value);
  }
}

}  // namespace

void lpprep_recompute_row_activities(PresolveWork* w, SolverEnv* env, int count, const int* list) {
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const int n = list ? count : w->num_rows;
  double work = 0;
  for (int k = 0; k < n; ++k) {
    const int i = list ? list[k] : k;
    if (w->row_len[i] < 0) continue;
    w->row_max_act[i] = -w->rhs[i];
    w->row_min_act[i] = -w->rhs[i];
    w->row_max_inf[i] = 0;
    w->row_min_inf[i] = 0;
    for_row(w, i, [&](int j, double a) {
      apply_term(w, i, a, w->lb[j], w->ub[j], inf, 1);
      work += 2.0;
    });
  }
  prepwork_add_work(w, work);
}

void prepred_update_activities(PresolveWork* w, int col, double old_l, double old_u, double new_l, double new_u,
                               double inf) {
  double work = 0;
  auto update = [&](int i, double a) {
    apply_term(w, i, a, old_l, old_u, inf, -1);
    apply_term(w, i, a, new_l, new_u, inf, 1);
    work += 3.0;
  };
  if (w->compressed_only) {
    for (std::int64_t k = w->ccol_start[col]; k < w->ccol_start[col] + w->ccol_len[col]; ++k)
      if (w->ccol_row[k] >= 0) update(w->ccol_row[k], w->ccol_val[k]);
  } else {
    for (const MatrixNode* n = w->col_head[col]; n; n = n->next_in_col)
      if (n->col >= 0) update(n->row, n->value);
  }
  prepwork_add_work(w, work);
}

void lpprep_purge_deleted_entries(PresolveWork* w) {
  if (w->compressed_only) return;
  double work = 0;
  // Row lists first: a node is freed only once no list holds it.
  for (int i = 0; i < w->num_rows; ++i) {
    MatrixNode** link = &w->row_head[i];
    while (MatrixNode* n = *link) {
      work += 1.0;
      if (n->col >= 0) link = &n->next_in_row;
      else *link = n->next_in_row;
    }
  }
  if (w->deleted_head) {
    MatrixNode* tail = w->deleted_head;
    while (tail->next_in_col) tail = tail->next_in_col;
    tail->next_in_col = w->free_head;
    w->free_head = w->deleted_head;
    w->free_count += w->deleted_count;
    w->deleted_head = nullptr;
    w->deleted_count = 0;
  }
  for (int j = 0; j < w->num_cols; ++j) {
    MatrixNode** link = &w->col_head[j];
    while (MatrixNode* n = *link) {
      work += 1.0;
      if (n->col >= 0) {
        link = &n->next_in_col;
        continue;
      }
      *link = n->next_in_col;
      n->next_in_row = nullptr;
      n->next_in_col = w->free_head;
      w->free_head = n;
      ++w->free_count;
      --w->nnz;
    }
  }
  prepwork_add_work(w, work);
}
