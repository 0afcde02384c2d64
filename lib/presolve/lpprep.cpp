// Row activity bounds of the working model: recomputation of whole rows and the update
// for one column's bound change, both rounding outward so they stay valid bounds.
#include "presolve/lpprep.h"

#include <cmath>

#include "runtime/param.h"

// The rounding error is recovered exactly and the result moves one step only when that error is
// nonzero, so exact sums never drift. For 1e16 + 1 the rounded sum is 1e16 and err is 1, giving
// 1e16 + 2 upward or 1e16 - 2 downward. This needs strict IEEE evaluation: reassociating the
// arithmetic would cancel err to zero.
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
  // The sign of a picks the bound for each side: a = -2 on [1, 5] gives -2 to the maximum (from l)
  // and -10 to the minimum (from u).
  const double to_max = a > 0 ? u : l, to_min = a > 0 ? l : u;
  const bool max_inf = a > 0 ? u_inf : l_inf, min_inf = a > 0 ? l_inf : u_inf;
  // Infinite terms are only counted, so the finite part stays usable once the count returns to
  // zero.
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
    // Deleted nodes stay linked with a negative col until the purge, so each walk has to skip
    // them.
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
    // Starting from -rhs makes the gaps comparable with zero: x + 2y <= 10 with x in [0, 4] and y
    // in [0, 3] ends at maximum 0 and minimum -10.
    w->row_max_act[i] = -w->rhs[i];
    w->row_min_act[i] = -w->rhs[i];
    w->row_max_inf[i] = 0;
    w->row_min_inf[i] = 0;
    for_row(w, i, [&](int j, double a) {
      apply_term(w, i, a, w->lb[j], w->ub[j], inf, 1);
      work += 2.0;
    });
    // Gaps within rounding noise of zero on the safe side are zero.
    const double noise = 1e-13 * std::fabs(w->rhs[i]);
    // With rhs 1e4 the noise is 1e-9, so a minimum gap of 5e-10 becomes 0 while -5e-10 stays. A
    // zero rhs snaps nothing.
    if (w->row_min_act[i] > 0 && w->row_min_act[i] < noise) w->row_min_act[i] = 0;
    if (w->row_max_act[i] < 0 && w->row_max_act[i] > -noise) w->row_max_act[i] = 0;
  }
  prepwork_add_work(w, work);
}

// The old bounds must be the ones the stored gaps were built with. The column's own bounds are not
// written here; the caller stores them. Each inexact step widens the gaps a little, which a full
// recomputation undoes.
void prepred_update_activities(PresolveWork* w, int col, double old_l, double old_u, double new_l, double new_u,
                               double inf) {
  const bool lower = old_l != new_l, upper = old_u != new_u;
  if (!lower && !upper) return;
  double work = 0;
  // One side of row i: the old bound's contribution out, the new one in.
  auto side = [&](int i, double a, double old_b, double new_b, bool max_side) {
    int* count = max_side ? &w->row_max_inf[i] : &w->row_min_inf[i];
    double* gap = max_side ? &w->row_max_act[i] : &w->row_min_act[i];
    const int up = max_side ? 1 : 0;
    // An upper bound going from infinite to 3 with a = 2 lowers the maximum's count by one and
    // adds 6 to its finite part.
    if (std::fabs(old_b) >= inf) --*count;
    else preputil_add_rounded(gap, -a * old_b, up);
    if (std::fabs(new_b) >= inf) ++*count;
    else preputil_add_rounded(gap, a * new_b, up);
  };
  auto update = [&](int i, double a) {
    work += 6.0;
    // The side a bound feeds: the upper bound the max side for a > 0, the min side else.
    if (upper) side(i, a, old_u, new_u, a > 0);
    if (lower) side(i, a, old_l, new_l, a < 0);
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

// Live nodes keep their addresses, so the aggregator can hold a pivot node across this call.
// Pointers to deleted nodes must not be kept, as those nodes become free for reuse.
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
  // This list is chained through next_in_col, so it can be spliced whole onto the free list.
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
      // The predecessor's link already holds n's successor, so both of n's links may be
      // overwritten now.
      n->next_in_row = nullptr;
      n->next_in_col = w->free_head;
      w->free_head = n;
      ++w->free_count;
      --w->nnz;
    }
  }
  prepwork_add_work(w, work);
}

void lpprep_compact_storage(PresolveWork* w, SolverEnv*) { lpprep_purge_deleted_entries(w); }

namespace {

// A slope at or beyond this marks a piece where the function is infinite.
constexpr double kInfiniteSlope = 1e30;
constexpr double kNoValue = 1e100;

// The line is taken in absolute x, not from the segment's start: intercept 1 and slope 3 give 13
// at x = 4.
double segment_value(const PresolveWork* w, int k, double x) {
  if (w->pwl_slope[k] >= kInfiniteSlope) return kNoValue;
  return w->pwl_intercept[k] + w->pwl_slope[k] * x;
}

}  // namespace

void lpprep_pwl_fold_linear_cost(PresolveWork* w, int col) {
  const double c = w->obj[col];
  if (c == 0.0 || !w->pwl_count || w->pwl_count[col] <= 0) return;
  // Adding c to a slope adds c x over the whole piece, so intercepts stay unchanged. Infinite
  // pieces keep their marker slope.
  for (int k = w->pwl_begin[col]; k < w->pwl_begin[col] + w->pwl_count[col]; ++k)
    if (w->pwl_slope[k] < kInfiniteSlope) w->pwl_slope[k] += c;
  w->obj[col] = 0.0;
}

double lpprep_pwl_value(const PresolveWork* w, int col, double x) {
  const int b = w->pwl_begin[col], n = w->pwl_count[col];
  if (n <= 0 || x < w->pwl_start[b]) return kNoValue;
  // Starts must ascend. The last segment starting at or before x wins: with starts 0, 2, 5, x = 2
  // uses the second, and the last piece has no right end.
  int k = b;
  while (k + 1 < b + n && w->pwl_start[k + 1] <= x) ++k;
  return segment_value(w, k, x);
}

double lpprep_row_activity_bound_collect(int len, const int* cols, const double* vals, const int* col_len,
                                         const double* x, unsigned char* marks, int* list, int* list_count,
                                         double inf, double* work) {
  double sum = 0.0;
  for (int k = 0; k < len; ++k) {
    const int j = cols[k];
    if (work) *work += 3.0;
    if (j < 0 || col_len[j] < 0) continue;
    // Marks are not cleared here, so one list can gather the columns of several rows without
    // duplicates.
    if (!marks[j]) {
      marks[j] = 1;
      list[(*list_count)++] = j;
    }
    // The first infinite term decides the sign, so x should hold the bounds for one side of the
    // activity. A coefficient of -2 with x at minus infinity gives +1e100. Later columns are then
    // neither marked nor listed.
    if (std::fabs(x[j]) >= inf) return (vals[k] > 0) == (x[j] > 0) ? kNoValue : -kNoValue;
    sum += vals[k] * x[j];
  }
  return sum;
}
