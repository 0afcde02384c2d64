// Piecewise-linear objective columns. The working model keeps per piece k its slope,
// intercept and start; the right breakpoint r_k of a piece is the next piece's start,
// and the last piece reaches the column's upper bound.
//
// The pass, per column: the linear cost goes into the pieces; the first piece J is the
// one that holds the lower bound and the last piece W the one that holds the upper
// bound, where a bound within the feasibility tolerance of a breakpoint snaps onto it
// when the function jumps up by more than the tolerance allows there; pieces outside
// J .. W go; one piece left becomes a linear cost; with dual reductions a column whose
// function is smallest at a bound the rows let it reach is fixed there.
#include <algorithm>
#include <cmath>

#include "model/lifecycle.h"
#include "model/model.h"
#include "model/pwapi.h"
#include "model/rowmatrix.h"
#include "presolve/lpprep.h"
#include "presolve/prepdriver.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/prepnonlin.h"
#include "presolve/prepops.h"
#include "presolve/prepred.h"
#include "presolve/preputil_rows.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// A slope at or beyond this marks a point piece (a jump): its intercept is its value.
constexpr double kInfiniteSlope = 1e30;
// The right breakpoint of the last piece: it reaches the upper bound.
constexpr double kOpenEnd = 1e100;
// A bound this close below a breakpoint counts as lying on it.
constexpr double kOnBreakpoint = 1e-10;
// The dual step leaves columns free on both sides beyond this alone.
constexpr double kFarBound = 1e6;
// Function values within this of the smallest one count as smallest.
constexpr double kValueTie = 1e-10;
// The remembered lower bound still holds within this after the dual step.
constexpr double kSameBound = 1e-13;

enum class Direction { Up, Down, Either };

// One column's pieces seen through the breakpoint form.
struct Pieces {
  PresolveWork* w;
  int b, n;
  double slope(int k) const { return w->pwl_slope[b + k]; }
  double right(int k) const { return k + 1 < n ? w->pwl_start[b + k + 1] : kOpenEnd; }
  double value(int k, double x) const {
    const double s = slope(k);
    return s >= kInfiniteSlope ? w->pwl_intercept[b + k] : w->pwl_intercept[b + k] + s * x;
  }
};

// The column becomes linear with piece k's line; a point piece leaves its value alone.
void make_linear(PresolveWork* w, int j, const Pieces& p, int k) {
  const double s = p.slope(k);
  w->obj[j] = s >= kInfiniteSlope ? 0.0 : s;
  w->obj_const += w->pwl_intercept[p.b + k];
  w->pwl_count[j] = 0;
  w->col_flags[j] &= ~kColPwl;
  --w->num_pwl_cols;
  ++w->pwl_reductions;
}

// Pieces first .. last move to the front; the first starts at the lower bound.
void keep_pieces(PresolveWork* w, int j, int first, int last) {
  const int b = w->pwl_begin[j], n = w->pwl_count[j];
  if (first > 0 || last < n - 1) {
    for (int k = first; k <= last; ++k) {
      w->pwl_slope[b + k - first] = w->pwl_slope[b + k];
      w->pwl_intercept[b + k - first] = w->pwl_intercept[b + k];
      w->pwl_start[b + k - first] = w->pwl_start[b + k];
    }
    w->pwl_count[j] = last - first + 1;
  }
  if (w->pwl_slope[b] < kInfiniteSlope) w->pwl_start[b] = w->lb[j];
}

// The first piece whose right breakpoint lies beyond lb (n - 1 when none does).
int first_piece(const Pieces& p, double lb, double* work) {
  int k = 0;
  while (k < p.n - 1 && !(lb < p.right(k))) ++k;
  *work += k + 1;
  return k;
}

// One more than the last piece whose right breakpoint lies below ub.
int upper_piece(const Pieces& p, double ub, double* work) {
  int u = p.n - 1;
  while (u >= 0 && !(p.right(u) < ub)) --u;
  *work += p.n - u;
  return u + 1;
}

// The last piece to keep when the upper bound does not snap: a bound just above a
// breakpoint belongs to the piece before it unless the piece it lies on is as cheap.
template <class Tol>
int last_piece(const Pieces& p, int v, double ub, Tol tol) {
  int last = std::min(v, p.n - 1);
  if (v > 0 && v <= p.n - 1 && ub - p.right(v - 1) < kOnBreakpoint &&
      !(p.value(v, ub) - p.value(v - 1, ub) <= tol(ub - p.right(v - 1))))
    last = v - 1;
  return last;
}

// The smallest value the function takes on [lb, ub] with its values at both bounds.
double smallest_value(const Pieces& p, double lb, double ub, double* at_lb, double* at_ub) {
  *at_lb = p.value(0, lb);
  *at_ub = p.value(p.n - 1, ub);
  double least = std::min({*at_lb, *at_ub, p.value(0, std::min(p.right(0), ub))});
  for (int k = 1; k < p.n; ++k) {
    const double r = std::min(p.right(k), ub);
    least = std::min(least, p.value(k, p.slope(k) >= 0 ? p.right(k - 1) : r));
  }
  return least;
}

}  // namespace

int prepnonlin_pwl_pass(PresolveWork* w, SolverEnv* env) {
  if (w->num_pwl_cols == 0 || !w->pwl_count) return 0;
  const double feas_tol = param_dbl<param_row("FeasibilityTol")>(env);
  const double opt_tol = param_dbl<param_row("OptimalityTol")>(env);
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const bool dual = param_int<param_row("DualReductions")>(env) != 0;
  // A cost difference matters when it exceeds what the tolerances allow over distance d.
  const auto tol = [&](double d) { return 10.0 * opt_tol * d / feas_tol; };
  double work = 0;
  int rc = 0;
  for (int j = 0; j < w->num_cols && rc == 0; ++j) {
    if (w->pwl_count[j] <= 0 || w->col_len[j] < 0) continue;
    work += 11;
    if (w->lb[j] > w->ub[j] + feas_tol) continue;
    lpprep_pwl_fold_linear_cost(w, j);
    Pieces p{w, w->pwl_begin[j], w->pwl_count[j]};
    double lb = w->lb[j], ub = w->ub[j];

    // The lower end: a bound just past a breakpoint snaps back onto it when the piece
    // before is much cheaper there; a bound just below one starts on the next piece
    // when that is much cheaper.
    int first = first_piece(p, lb, &work);
    if (first > 0 && p.right(first - 1) > lb - feas_tol) {
      const double r = p.right(first - 1);
      if (p.value(first, lb) - p.value(first - 1, r) > tol(lb - r)) {
        prepred_update_activities(w, j, lb, ub, r, ub, inf);
        w->lb[j] = lb = r;
        prepmark_mark_column(w->marks, j);
        ++w->pwl_moved_bounds;
        --first;
      }
    } else if (first < p.n - 1 && p.right(first) - lb < kOnBreakpoint &&
               p.value(first, lb) - p.value(first + 1, lb) > tol(p.right(first) - lb)) {
      ++first;
    }

    // The upper end, alike.
    const int v = upper_piece(p, ub, &work);
    int last;
    if (v < p.n - 1 && p.right(v) - ub < feas_tol) {
      const double r = p.right(v);
      if (p.value(v, ub) - p.value(v + 1, r) > tol(r - ub)) {
        prepred_update_activities(w, j, lb, ub, lb, r, inf);
        w->ub[j] = ub = r;
        prepmark_mark_column(w->marks, j);
        ++w->pwl_moved_bounds;
        last = v + 1;
      } else {
        last = v;
      }
    } else {
      last = last_piece(p, v, ub, tol);
    }

    if (last <= first) {
      make_linear(w, j, p, first);
      prepmark_mark_column(w->marks, j);
      continue;
    }
    if (first > 0 || last < p.n - 1) work += 3.0 * (last - first + 1);
    keep_pieces(w, j, first, last);
    p.n = w->pwl_count[j];

    // The dual step: the function is smallest at a bound; a temporary unit cost towards
    // that bound lets the dual fixing settle the column there if the rows allow it.
    // The dual fixing reads the column lists, which a compressed working model lacks.
    if (!dual || w->compressed_only || (lb <= -kFarBound && ub >= kFarBound)) continue;
    double at_lb = 0, at_ub = 0;
    const double smallest = smallest_value(p, lb, ub, &at_lb, &at_ub);
    work += 3.0 * p.n;
    const double t = smallest + kValueTie;
    Direction dir;
    if (at_lb < t && lb > -kFarBound) {
      // Either bound: but a cost-free empty MIP column would be fixed at 0, which need
      // not be a bound.
      const bool either = at_ub < t && ub < kFarBound && !(w->is_mip && lb <= 0 && ub >= 0 && w->col_len[j] == 0);
      dir = either ? Direction::Either : Direction::Up;
    } else if (at_ub < t && ub < kFarBound) {
      dir = Direction::Down;
    } else {
      continue;
    }
    w->obj[j] = dir == Direction::Up ? 1.0 : dir == Direction::Down ? -1.0 : 0.0;
    if (dir == Direction::Either) prepmark_mark_column(w->marks, j);
    w->col_flags[j] &= ~kColPwl;
    rc = prepred_remove_row_defined_column(env, w, j, inf, opt_tol);
    w->obj[j] = 0.0;
    if (w->col_len[j] < 0) {
      // The fixing put the temporary cost times the bound into the constant.
      if (dir == Direction::Up) w->obj_const += at_lb - lb;
      else if (dir == Direction::Down) w->obj_const += at_ub + ub;
      else w->obj_const += std::fabs(w->lb[j] - lb) <= kSameBound ? at_lb : at_ub;
      w->pwl_count[j] = 0;
      --w->num_pwl_cols;
      ++w->pwl_reductions;
    } else {
      w->col_flags[j] |= kColPwl;
    }
  }
  prepwork_add_work(w, work);
  return rc;
}

void prepnonlin_trim_pwl_column(PresolveWork* w, SolverEnv* env, int j) {
  if (!w->pwl_count || w->pwl_count[j] <= 0) return;
  const double feas_tol = param_dbl<param_row("FeasibilityTol")>(env);
  const double opt_tol = param_dbl<param_row("OptimalityTol")>(env);
  const auto tol = [&](double d) { return 10.0 * opt_tol * d / feas_tol; };
  lpprep_pwl_fold_linear_cost(w, j);
  const Pieces p{w, w->pwl_begin[j], w->pwl_count[j]};
  const double lb = w->lb[j], ub = w->ub[j];
  double work = 0;
  int first = first_piece(p, lb, &work);
  if (first < p.n - 1 && p.right(first) - lb < kOnBreakpoint &&
      p.value(first, lb) - p.value(first + 1, lb) > tol(p.right(first) - lb))
    ++first;
  const int last = last_piece(p, upper_piece(p, ub, &work), ub, tol);
  if (last > first) {
    keep_pieces(w, j, first, last);
    return;
  }
  make_linear(w, j, p, first);
}

void prepnonlin_pwl_final_bounds(PresolveWork* w, SolverEnv* env) {
  if (w->num_pwl_cols == 0 || !w->pwl_count) return;
  for (int j = 0; j < w->num_cols; ++j) {
    if (w->col_len[j] < 0 || w->pwl_count[j] <= 0) continue;
    // The presolved model rounds integral bounds: the pieces must end on those.
    if (w->vtype && w->vtype[j] != 'C') {
      w->lb[j] = std::ceil(w->lb[j] - w->int_feas_tol);
      w->ub[j] = std::floor(w->ub[j] + w->int_feas_tol);
    }
    const int b = w->pwl_begin[j], n = w->pwl_count[j];
    // Pieces that reach past a bound: the first breakpoint below the lower bound, or a
    // last piece that starts at the upper bound or beyond.
    if (w->pwl_start[b + 1] < w->lb[j] || w->pwl_start[b + n - 1] >= w->ub[j] - kOnBreakpoint)
      prepnonlin_trim_pwl_column(w, env, j);
    else
      lpprep_pwl_fold_linear_cost(w, j);
  }
}

int prepnonlin_install_pwl(SolverModel* pm, const PresolveWork* w, const int* col_map) {
  if (w->num_pwl_cols == 0 || !w->pwl_count) return 0;
  ModelData* d = pm->Data;
  const int n = d->NumVars;
  EnvVector<int> start(static_cast<std::size_t>(std::max(n, 1)), 0, EnvAllocator<int>(pm->Env));
  EnvVector<int> count(static_cast<std::size_t>(std::max(n, 1)), 0, EnvAllocator<int>(pm->Env));
  EnvVector<double> slope{EnvAllocator<double>(pm->Env)}, intercept{EnvAllocator<double>(pm->Env)},
      right{EnvAllocator<double>(pm->Env)};
  int cols = 0;
  for (int j = 0; j < w->num_cols; ++j) {
    const int cnt = w->pwl_count[j];
    if (w->col_len[j] < 0 || cnt <= 0) continue;
    const int c = col_map[j], b = w->pwl_begin[j];
    start[c] = static_cast<int>(slope.size());
    count[c] = cnt;
    for (int k = 0; k < cnt; ++k) {
      slope.push_back(w->pwl_slope[b + k]);
      intercept.push_back(w->pwl_intercept[b + k]);
      right.push_back(k + 1 < cnt ? w->pwl_start[b + k + 1] : d->Ub[c]);
    }
    d->Obj[c] = 0.0;
    ++cols;
  }
  if (cols == 0) return 0;
  if (int rc = pwapi_install_pwl_objective(pm, start.data(), count.data(), slope.data(), intercept.data(),
                                           right.data());
      rc != 0)
    return rc;
  d->NumPWLObjVars = cols;
  return 0;
}

int prepnonlin_convert_presolved_pwl(SolverModel* model) {
  SolverModel* pm = model->Presolved;
  if (!pm || pm->Data->NumPWLInUse <= 0) return 0;
  if (!prep_ops.pwlobj_to_sos)
    return prepdriver_not_available(model->Env, "Conversion of piecewise-linear objectives to SOS");
  SolverModel* converted = nullptr;
  if (int rc = prep_ops.pwlobj_to_sos(pm, &converted); rc != 0) return rc;
  if (!converted) return 0;
  PresolveState* st = preplog_model_presolve(model);
  if (st) st->n_added_lp = converted->Data->NumVars - pm->Data->NumVars;
  converted->SymmAggClasses = pm->SymmAggClasses;
  // The copy was made under an environment copy, which lacks the user's callbacks,
  // polling and limits: it works under the model's environment like the model it replaces.
  SolverEnv* own = converted->OwnsEnv ? converted->Env : nullptr;
  converted->Env = pm->Env;
  converted->OwnsEnv = 0;
  if (own) param_env_release(&own);
  model_free(&model->Presolved);
  model->Presolved = converted;
  if (int rc = misc_build_row_matrix(converted); rc != 0) return rc;
  return preputil_sort_model_rows_binaries(converted, converted->Data->VType, nullptr);
}
