// Shared presolve operations: affine substitution, unit scaling, the limit check,
// counter snapshots and the split decision.
#include "presolve/preputil_ops.h"

#include "presolve/preptworows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/preptworows.h"
#include "presolve/preputil.h"
#include "presolve/preputil_rows.h"
#include "presolve/standins.h"
#include "runtime/env.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/poll.h"
#include "runtime/sort.h"
#include "runtime/timer.h"
#include "runtime/querycb.h"

namespace {
// The functions below also return this for any nonzero result of the record pushes, whatever
// status the push itself gave.
constexpr int kOutOfMemory = 10001;
// A substituted entry below this magnitude cancels.
constexpr double kCancelled = 1e-10;
// Offsets and scales within this of 0 and 1 leave a column as it is.
constexpr double kIdentityTol = 1e-13;
// Activities and limits of this magnitude are infinite.
constexpr double kNoActivity = 1e100;
// Big-M limit of a conditional row when neither the caller nor PreSOS1BigM gives one.
constexpr double kDefaultBigM = 1000.0;
// Where code of the user callback during presolve.
constexpr int kWherePresolve = 1;
}  // namespace

// Works in three passes: index the entries of j by row, create zero entries in j for the rows that
// only k has, then move each entry of k over. With the fill-in created first, the moving pass
// finds a target in every row of k. Row e x_k + c x_j with x_k = a x_j + b becomes (c + e a) x_j,
// with e b taken off the rhs.
int preputil_substitute_column_affine(PresolveWork* w, SolverEnv* env, void* /*engine*/, int j, int k, int* touched,
                                      int* eliminations, int* fill_in, double a, double b) {
  auto* at = static_cast<MatrixNode**>(malloc_calloc(env, static_cast<std::size_t>(std::max(w->num_rows, 1)),
                                                     sizeof(MatrixNode*)));
  if (!at) return kOutOfMemory;
  // Deleted entries stay linked in the column with a negative col, so each walk over a column has
  // to skip them.
  for (MatrixNode* n = w->col_head[j]; n; n = n->next_in_col)
    if (n->col >= 0) at[n->row] = n;
  int fills = 0;
  for (MatrixNode* n = w->col_head[k]; n; n = n->next_in_col) {
    if (n->col < 0 || at[n->row]) continue;
    MatrixNode* f = nullptr;
    // The new entry starts at 0 and gets its value in the moving pass. A failure here comes before
    // any coefficient, rhs or cost has changed.
    if (int rc = preputil_add_nonzero(env, w, n->row, j, &f, 0.0); rc != 0) {
      malloc_free(env, at);
      return rc;
    }
    at[n->row] = f;
    ++fills;
  }
  double work = 0;
  for (MatrixNode* n = w->col_head[k]; n; n = n->next_in_col) {
    if (n->col < 0) continue;
    const int r = n->row;
    const double e = n->value;
    MatrixNode* t = at[r];
    t->value += e * a;
    w->rhs[r] -= e * b;
    // For example, an entry 3 in j, e = 1.5 and a = -2 give 0: the entry is dropped rather than
    // kept as numerical noise.
    if (std::fabs(t->value) < kCancelled) preputil_delete_entry(w, t);
    // The loop still reads next_in_col of n after this, so deleting an entry must leave its column
    // link intact.
    preputil_delete_entry(w, n);
    if (touched) touched[r] = 1;
    else lpprep_recompute_row_activities(w, env, 1, &r);
    prepmark_mark_row(w->marks, r);
    work += 3.0 * std::max(0, w->row_len[r]);
  }
  prepwork_add_work(w, work);
  // The cost c_k (a x_j + b) splits into a c_k on j and b c_k in the constant. Both lines need the
  // old cost of k, so it is cleared only afterwards.
  w->obj[j] += a * w->obj[k];
  w->obj_const += b * w->obj[k];
  w->obj[k] = 0.0;
  // A negative length marks the column as gone, and the value tells how it went.
  w->col_len[k] = kColSubstituted;
  ++w->removed_cols;
  malloc_free(env, at);
  // x_k = b + a x_j; the record folds k's scale range into j's.
  if (preputil_push_affine_substitution(env, w, k, j, a, b) != 0) return kOutOfMemory;
  prepmark_mark_column(w->marks, j);
  if (eliminations) ++*eliminations;
  if (fill_in) *fill_in += fills;
  return 0;
}

// With bounds [2, 5] the map is x = 2 + 3 x', or x = 5 - 3 x' when complemented. Column j becomes
// binary, so the call suits only a column that needs no values other than its two bounds. The
// bounds must be finite, since h and s enter the rhs and the coefficients.
int preputil_scale_column_unit(SolverEnv* env, PresolveWork* w, int j, int complement, WorkTimer* timer) {
  const double l = w->lb[j], u = w->ub[j];
  const double h = complement ? u : l;
  const double s = complement ? l - u : u - l;
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  // An uncomplemented column already on [0, 1] skips the record and the rewriting but still gets
  // its exact bounds, its type and its marks below. A complemented one has s = -1 there and is
  // rewritten.
  if (std::fabs(h) > kIdentityTol || std::fabs(s - 1.0) > kIdentityTol) {
    // The record is pushed before anything is rewritten, so a failure leaves the column as it was.
    if (preputil_push_affine_column(env, w, j, h, s) != 0) return kOutOfMemory;
    prepred_update_activities(w, j, l, u, h, h, inf);
    double work = 0;
    int len = 0;
    for (MatrixNode* n = w->col_head[j]; n; n = n->next_in_col) {
      work += 4.0;
      if (n->col < 0) continue;
      // v (h + s x') leaves v h as a constant, which moves to the rhs. This needs the old
      // coefficient, so it comes before the scaling.
      w->rhs[n->row] -= n->value * h;
      n->value *= s;
      ++len;
    }
    if (timer) timer->work += work * w->work_weight;
    // The constant takes the unscaled cost, so it is updated before the cost is multiplied by s.
    w->obj_const += w->obj[j] * h;
    w->obj[j] *= s;
    // The diagonal term counts as 0.5 q x^2. With q = 2, h = 1 and s = 3 it becomes 1 + 6 x' + 9
    // x'^2: constant +1, cost +6 and new diagonal 18.
    if (w->q_diag && w->q_diag[j] != 0.0) {
      const double q = w->q_diag[j];
      w->obj_const += 0.5 * q * h * h;
      w->obj[j] += h * q * s;
      w->q_diag[j] = s * q * s;
    }
    // An off-diagonal term v x_i x_j leaves v h x_i, which goes to the cost of i, and v s x_i x'.
    // The pair is stored in the lists of both columns, so the copy in the list of i is rewritten
    // too to keep the matrix symmetric.
    if (w->q_len) {
      for (int p = w->q_begin[j]; p < w->q_begin[j] + w->q_len[j]; ++p) {
        const int i = w->q_index[p];
        const double v = w->q_value[p];
        w->obj[i] += v * h;
        w->q_value[p] = v * s;
        for (int m = w->q_begin[i]; m < w->q_begin[i] + w->q_len[i]; ++m)
          if (w->q_index[m] == j) w->q_value[m] = v * s;
      }
    }
    prepred_update_activities(w, j, 0.0, 0.0, 0.0, 1.0, inf);
    w->modified_coefs += len;
  }
  w->lb[j] = 0.0;
  w->ub[j] = 1.0;
  if (w->vtype) w->vtype[j] = 'B';
  // Counts the bounds that moved: [0, 5] adds one, [2, 5] adds two.
  w->tightened_bounds += (l != 0.0) + (u != 1.0);
  ++w->unit_scaled_cols;
  prepmark_mark_rows_of_column(w->marks, w, j);
  prepmark_mark_column(w->marks, j);
  return 0;
}

// A hard limit ends the presolve through the returned status. A spent work budget is softer: it
// only sets pass_limit and still returns 0, so callers must look at that field as well. Without a
// work counter the work counts as 0.
int preputil_check_limits(SolverEnv* env, PresolveWork* w) {
  if (int status = misc_check_limits(env, w->work_counter); status != 0) return status;
  const double work = w->work_counter ? w->work_counter->work : 0.0;
  if (work - w->start_work > w->work_budget) w->pass_limit = -1;
  poll_callback(env, nullptr);
  return 0;
}

// The values are matched to the fields of CounterSnapshot by position. They are all int, so a
// field added or moved in the struct without the same change here would compile and mix up the
// counters.
void preputil_snapshot_counters(const PresolveWork* w, CounterSnapshot* s) {
  *s = {w->num_cols,         w->num_rows,       w->num_sos,         w->num_quad_rows,  w->removed_cols,
        w->removed_rows,     w->eq_from_ineq,   w->modified_coefs,  w->tightened_bounds, w->unit_scaled_cols,
        w->removed_sos,      w->shrunk_sos,     w->removed_quad_rows, w->quad_reductions, w->pwl_reductions};
}

// Sums weighted shares: removed columns and rows count in full, an inequality turned into an
// equality half, changed coefficients a tenth of their share of the nonzeros, and bound or SOS
// changes very little. It is a score rather than a true fraction and can exceed 1.
double preputil_progress_since_snapshot(const PresolveWork* w, const CounterSnapshot* s) {
  const int c0 = s->num_cols - s->removed_cols;
  // Columns added since the snapshot are taken off the removals, so adding and removing the same
  // number is no progress. From 100 columns with 20 removed to 110 with 38 removed, the net is 18
  // - 10 = 8 of 80 live ones, or 0.1.
  const double dc = std::max(0, w->removed_cols - s->removed_cols - (w->num_cols - s->num_cols));
  const double cols = dc / (c0 < 2 ? 1 : c0);
  const int r0 = s->num_rows + s->num_sos + s->num_quad_rows - s->removed_rows - s->removed_sos - s->removed_quad_rows;
  const double dr = std::max(0, w->removed_rows - s->removed_rows - (w->num_rows - s->num_rows)) +
                    std::max(0, w->removed_sos - s->removed_sos - (w->num_sos - s->num_sos)) +
                    std::max(0, w->removed_quad_rows - s->removed_quad_rows - (w->num_quad_rows - s->num_quad_rows));
  const double h = 0.5 * (w->eq_from_ineq - s->eq_from_ineq);
  // With at most one live row at the snapshot the counts go in undivided, which also avoids a
  // division by zero.
  double n = r0 > 1 ? cols + dr / r0 + h / r0 : cols + dr + h;
  n += 0.1 * (w->modified_coefs - s->modified_coefs) / static_cast<double>(std::max<std::int64_t>(w->nnz, 1));
  double bounds = 1e-4 * ((w->tightened_bounds + w->unit_scaled_cols + w->quad_reductions + w->pwl_reductions) -
                          (s->tightened_bounds + s->unit_scaled_cols + s->quad_reductions + s->pwl_reductions));
  if (c0 >= 2) bounds /= c0;
  double sos = 0.001 * (w->shrunk_sos - s->shrunk_sos);
  if (r0 > 1) sos /= r0;
  return n + bounds + sos;
}

// A setting of 0 or a nonzero sub-MIP level always refuses, even when the parameter asks for the
// split. A positive setting accepts, and a negative one leaves the choice to the kind of presolve:
// yes for LP, no for MIP.
int preputil_split_rows_wanted(SolverEnv* env, const PresolveWork* w, int submip_level) {
  if (w->num_parallel_rows == 0) return 0;
  if (!w->is_mip && w->precrush > 1) return 0;
  const int p = param_int<param_row("QUOR_PAR_PRESPLITROWS")>(env);
  if (p == 0 || submip_level != 0) return 0;
  if (p > 0) return 1;
  return w->is_mip ? 0 : 1;
}

int prep_env_silent(SolverEnv* env) { return param_int<param_row("OutputFlag")>(env) < 0; }

int prep_env_submip_level(SolverEnv* env) { return env ? env->SubMipLevel : 0; }

int prep_env_root_relaxation(SolverEnv* env) { return env ? env->RootRelaxMark : 0; }

// The callback at the end runs in a silent environment too; only the printing depends on the
// output setting.
int preputil_progress_log(SolverEnv* env, PresolveWork* w) {
  const double* base = w->work_counter ? &w->work_counter->work : nullptr;
  if (!prep_env_silent(env)) {
    const bool gen = w->genconstr_phase == 1;
    // Outside the general constraint phase the cheap cached time decides whether a line may be
    // due, and the clock is read only when one is printed.
    const double t = gen ? meter_refresh(&w->clock_meter, base) : meter_elapsed_cached(&w->clock_meter, base);
    const double d = param_int<param_row("DisplayInterval")>(env);
    // Compares interval numbers rather than the time passed since the last line. With an interval
    // of 5, a last report at 4 and a time of 11 give 2 > 0 and print; 6 and 9 both lie in interval
    // 1 and print nothing.
    if (std::floor(t / d) > std::floor(w->last_report_time / d)) {
      if (gen) {
        w->last_report_time = t;
        log_printf(env, "Preprocessing general constraints (presolve time = %.0fs) ...", t);
      } else {
        const double now = meter_refresh(&w->clock_meter, base);
        w->last_report_time = now;
        log_printf(env, "%s removed %d rows and %d columns (presolve time = %.0fs) ...",
                   prep_env_root_relaxation(env) ? "Root relaxation presolve" : "Presolve", w->removed_rows, w->removed_cols,
                   now);
      }
      log_printf(env, "\n");
    }
  }
  return querycb_invoke(env, nullptr, kWherePresolve, base);
}

namespace {

// Appends a row of the terms (scaled by sign) plus an optional term for extra_col.
int append_row(SolverEnv* env, PresolveWork* w, int count, const int* cols, const double* coefs, double sign,
               int extra_col, double extra_val, char sense, double rhs) {
  // The new row is the last one, so its index is read only after the call. Sense, rhs and entries
  // must all be in place before its activities are computed.
  if (int rc = preputil_add_rows(env, w, 1); rc != 0) return rc;
  const int r = w->num_rows - 1;
  for (int k = 0; k < count; ++k)
    if (int rc = preputil_add_nonzero(env, w, r, cols[k], nullptr, sign * coefs[k]); rc != 0) return rc;
  if (extra_col >= 0)
    if (int rc = preputil_add_nonzero(env, w, r, extra_col, nullptr, extra_val); rc != 0) return rc;
  w->sense[r] = sense;
  w->rhs[r] = rhs;
  lpprep_recompute_row_activities(w, env, 1, &r);
  prepwork_add_work(w, 2.0 * (count + (extra_col >= 0)));
  return 0;
}

// Handles the cases from cheapest to costliest: premise impossible, row empty, binary already
// fixed, row impossible, row redundant, big-M, and last a slack in an SOS1. With code set, each
// case only reports itself and changes nothing in the model. The row arrays are compacted in
// place, so the caller passes copies.
int conditional_row(SolverEnv* env, PresolveWork* w, int z, int x, int& count, int* cols, double* coefs,
                    char sense, double rhs, double lower, double upper, double big_m, int* code, WorkTimer* timer) {
  // Returns 0 whether or not code is given, so a case that needs no row ends the same way when
  // building as when asking.
  auto report = [&](int c) {
    if (code) *code = c;
    return 0;
  };
  if ((x == 0 && w->lb[z] > 0.5) || (x == 1 && w->ub[z] < 0.5)) return report(kCondNothing);
  double m = big_m;
  if (m < 0) m = param_dbl<param_row("PreSOS1BigM")>(env);
  // A limit of 0 is taken as given; only negative values fall through to the parameter and then to
  // the default.
  if (m < 0) m = kDefaultBigM;
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  // The rhs and both limits go in by address along with the row, so everything after this must use
  // the updated values and the new count.
  if (int rc = preputil_reduce_row_fixed_terms(env, w->work_weight, &count, cols, coefs, sense, &rhs, &lower, &upper,
                                               w->lb, w->ub, w->vtype, timer);
      rc != 0) {
    if (code) *code = kCondReduceFailed;
    return rc;
  }
  // The row cannot hold at z = x: z takes the other value.
  auto fix_other = [&]() {
    if (code) return report(kCondFixBinary);
    prepmark_mark_column(w->marks, z);
    const double l = w->lb[z], u = w->ub[z];
    // For x = 0 the lower bound rises to 1, for x = 1 the upper bound falls to 0. If z was already
    // fixed at x, the bounds now cross by 1 and the model is infeasible.
    const double nl = x == 0 ? 1.0 : l, nu = x == 1 ? 0.0 : u;
    prepred_update_activities(w, z, l, u, nl, nu, inf);
    w->lb[z] = nl;
    w->ub[z] = nu;
    if (w->ub[z] - w->lb[z] < -0.5) {
      w->bad_col = z;
      return 3;
    }
    ++w->tightened_bounds;
    return 0;
  };
  if (count == 0) {
    // An empty row reads 0 <= rhs or 0 = rhs. It holds within the tolerance or can never hold, so
    // rhs = -1 forces z to its other value.
    if (rhs >= -ft && !(sense == '=' && rhs > ft)) return report(kCondNothing);
    return fix_other();
  }
  if (w->lb[z] > 0.5 || w->ub[z] < 0.5) {  // z sits at x (the other value was excluded above)
    if (code) return report(kCondPlain);
    return append_row(env, w, count, cols, coefs, 1.0, -1, 0.0, sense, rhs);
  }
  // The largest activity is the negated minimum of the negated row.
  const double hi = -misc_row_min_activity(count, cols, coefs, w->lb, w->ub, nullptr, -1.0);
  const double lo = misc_row_min_activity(count, cols, coefs, w->lb, w->ub, nullptr, 1.0);
  if (lo - rhs > ft || (sense == '=' && rhs - hi > ft)) return fix_other();
  // Limits that exclude each other come from a row at the other value that holds
  // nowhere: they limit nothing here (taken as they are, they gave big-M coefficients
  // of the size of the infinite activity).
  if (lower > upper) {
    lower = -kNoActivity;
    upper = kNoActivity;
  }
  // The passed limits hold where z has its other value, so the row only needs relaxing up to them
  // and not over its whole activity range.
  const double hi_lim = std::min(hi, upper), lo_lim = std::max(lo, lower);
  bool need_le = true, need_ge = sense == '=';
  int c;
  if (sense != '=') {
    if (hi - rhs <= 0.1 * ft) return report(kCondNothing);
    // With rhs 10, largest activity 60 and upper limit 40 the big-M is 30. It fits a limit of
    // 1000, and as the limit saved 20 over the own range the code is kCondBigMTight. Were only 25
    // allowed, it would be kCondSos.
    c = hi_lim - rhs <= m ? (hi - hi_lim <= 0.01 ? kCondBigMOwn : kCondBigMTight) : kCondSos;
  } else {
    if (hi - rhs <= 0.1 * ft) need_le = false;
    if (rhs - lo <= 0.1 * ft) {
      if (!need_le) return report(kCondNothing);
      need_ge = false;
    }
    // Both sides of an equality must fit the limit; one side that is too large sends the whole row
    // to the SOS form.
    if (hi_lim - rhs <= m && rhs - lo_lim <= m)
      c = lo_lim - lo <= 0.01 && hi - hi_lim <= 0.01 ? kCondBigMOwn : kCondBigMTight;
    else
      c = kCondSos;
  }
  if (code) return report(c);
  if (c != kCondSos) {
    // The coefficient sw g and the rhs shift x g give the plain rhs at z = x and the limit at the
    // other value. With rhs 10 and limit 40, x = 1 gives a'y + 30 z <= 40 and x = 0 gives a'y - 30
    // z <= 10.
    const double sw = 2.0 * x - 1.0;
    if (need_le) {
      const double g = hi_lim - rhs;
      if (int rc = append_row(env, w, count, cols, coefs, 1.0, std::fabs(g) > kIdentityTol ? z : -1, sw * g, '<',
                              rhs + x * g);
          rc != 0)
        return rc;
    }
    if (need_ge) {
      // The lower side is written as the negated row with '<', so g measures the distance from the
      // rhs down to the lower limit.
      const double g = rhs - lo_lim;
      if (int rc = append_row(env, w, count, cols, coefs, -1.0, std::fabs(g) > kIdentityTol ? z : -1, sw * g, '<',
                              -rhs + x * g);
          rc != 0)
        return rc;
    }
    return 0;
  }
  // A slack s that the SOS1 holds at 0 while z = x. An '=' row keeps its sense and the
  // slack both sides of its range even when one side always holds, so that the binary
  // at its other value leaves the row free.
  if (int rc = preputil_add_columns(env, w, x == 0 ? 2 : 1); rc != 0) return rc;
  // The new columns are the last ones. For x = 0 the second is the complement 1 - z, because an
  // SOS1 forces s to 0 only while its partner is nonzero, and z itself is 0 there.
  const int s = x == 0 ? w->num_cols - 2 : w->num_cols - 1;
  const int comp = x == 0 ? w->num_cols - 1 : -1;
  // The row reads a'y - s, so s covers the distance from the rhs to the limit, or is unbounded
  // when the limit is infinite.
  w->ub[s] = hi_lim < kNoActivity ? hi_lim - rhs : inf;
  if (sense == '=') w->lb[s] = lo_lim > -kNoActivity ? lo_lim - rhs : -inf;
  if (int rc = append_row(env, w, count, cols, coefs, 1.0, s, -1.0, sense, rhs); rc != 0) return rc;
  if (comp >= 0) {
    w->ub[comp] = 1.0;
    if (w->vtype) w->vtype[comp] = 'B';
    const int pair[2] = {z, comp};
    const double ones[2] = {1.0, 1.0};
    // z + comp = 1 ties the complement to the binary.
    if (int rc = append_row(env, w, 2, pair, ones, 1.0, -1, 0.0, '=', 1.0); rc != 0) return rc;
  }
  const int type = 1, offsets[2] = {0, 2}, members[2] = {comp >= 0 ? comp : z, s};
  return preputil_add_sos(env, w, 1, &type, offsets, members);
}

}  // namespace

int preputil_add_conditional_row(SolverEnv* env, PresolveWork* w, int z, int x, int count, const int* cols,
                                 const double* coefs, char sense, double rhs, double lower, double upper,
                                 double big_m, int* code, WorkTimer* timer) {
  // The cleaning step compacts the row: work on a copy.
  auto* c = static_cast<int*>(malloc_alloc(env, sizeof(int) * static_cast<std::size_t>(std::max(count, 1))));
  auto* a = static_cast<double*>(malloc_alloc(env, sizeof(double) * static_cast<std::size_t>(std::max(count, 1))));
  int rc = kOutOfMemory;
  if (c && a) {
    std::copy(cols, cols + count, c);
    std::copy(coefs, coefs + count, a);
    rc = conditional_row(env, w, z, x, count, c, a, sense, rhs, lower, upper, big_m, code, timer);
  }
  malloc_free(env, c);
  malloc_free(env, a);
  return rc;
}

// Cleans both rows, merges them into one column list, derives limits for each row from the other,
// asks for the formulations where the policy restricts them, and only then builds. A refusal
// returns 0 with *built still 0, so callers must test *built and not just the status.
int preputil_merge_two_rows(SolverEnv* env, PresolveWork* w, int z, int* count0, int* cols0, double* coefs0,
                            char sense0, int* count1, int* cols1, double* coefs1, char sense1, double rhs0,
                            double rhs1, double big_m, double* merged_a0, double* merged_a1, int* merged_cols,
                            double* bound_a, double* bound_b, int policy, int* built, WorkTimer* timer) {
  *built = 0;
  double lim0_lo = -kNoActivity, lim0_hi = kNoActivity, lim1_lo = -kNoActivity, lim1_hi = kNoActivity;
  if (int rc = preputil_reduce_row_fixed_terms(env, w->work_weight, count0, cols0, coefs0, sense0, &rhs0, &lim0_lo,
                                               &lim0_hi, w->lb, w->ub, w->vtype, timer);
      rc != 0)
    return rc;
  if (int rc = preputil_reduce_row_fixed_terms(env, w->work_weight, count1, cols1, coefs1, sense1, &rhs1, &lim1_lo,
                                               &lim1_hi, w->lb, w->ub, w->vtype, timer);
      rc != 0)
    return rc;
  // The merge below walks both rows in step and needs ascending columns.
  sort_int_asc_dbl(*count0, cols0, coefs0);
  sort_int_asc_dbl(*count1, cols1, coefs1);
  int n = 0;
  for (int p = 0, q = 0; p < *count0 || q < *count1; ++n) {
    // A row that has run out offers INT32_MAX and so never supplies the minimum. Columns {1, 4}
    // and {4, 7} merge to {1, 4, 7}, with a 0 where a row lacks the column.
    const int j0 = p < *count0 ? cols0[p] : INT32_MAX, j1 = q < *count1 ? cols1[q] : INT32_MAX;
    merged_cols[n] = std::min(j0, j1);
    merged_a0[n] = j0 <= j1 ? coefs0[p++] : 0.0;
    merged_a1[n] = j1 <= j0 ? coefs1[q++] : 0.0;
  }
  prepwork_add_work(w, 5.0 * n);
  // Limits of each row where the other holds, over the merged column list.
  (void)bound_a;
  (void)bound_b;
  {
    const std::size_t sz = static_cast<std::size_t>(n) + 1;
    EnvBuffer<double> sc, sd, weight, ratio;
    EnvBuffer<int> sidx;
    if (!sc.alloc_zeroed(env, sz) || !sd.alloc_zeroed(env, sz) || !weight.alloc_zeroed(env, sz) ||
        !ratio.alloc_zeroed(env, sz) || !sidx.alloc_zeroed(env, sz))
      return kOutOfMemory;
    const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
    // Row 0 is relaxed at z = 1, where row 1 holds. Its activity under row 1 is therefore all the
    // big-M must cover, which can be far less than its own range. The second call does the same
    // with the roles swapped.
    preptworows_pair_helper(w, n, merged_cols, merged_a0, merged_a1, sense1, sc.data(), sd.data(), rhs1, inf,
                            sidx.data(), w->lb, w->ub, weight.data(), ratio.data(), n, &lim0_hi, &lim0_lo);
    preptworows_pair_helper(w, n, merged_cols, merged_a1, merged_a0, sense0, sc.data(), sd.data(), rhs0, inf,
                            sidx.data(), w->lb, w->ub, weight.data(), ratio.data(), n, &lim1_hi, &lim1_lo);
  }
  const int p = policy == 0 ? 5 : policy;
  const int* c0 = cols0;
  const double* a0 = coefs0;
  const int* c1 = cols1;
  const double* a1 = coefs1;
  int n0 = *count0, n1 = *count1;
  if (p <= 4) {
    // The codes are asked, and the rows built, on the merged column list.
    std::copy(merged_cols, merged_cols + n, cols0);
    // Policies 1 to 4 overwrite both input rows with n entries, so these arrays need room for the
    // merged list and not just for their own count.
    std::copy(merged_a0, merged_a0 + n, coefs0);
    std::copy(merged_cols, merged_cols + n, cols1);
    std::copy(merged_a1, merged_a1 + n, coefs1);
    *count0 = *count1 = n0 = n1 = n;
    int code0 = -1, code1 = -1;
    if (int rc = preputil_add_conditional_row(env, w, z, 0, n0, c0, a0, sense0, rhs0, lim0_lo, lim0_hi, big_m, &code0,
                                              timer);
        rc != 0)
      return rc;
    if (int rc = preputil_add_conditional_row(env, w, z, 1, n1, c1, a1, sense1, rhs1, lim1_lo, lim1_hi, big_m, &code1,
                                              timer);
        rc != 0)
      return rc;
    // True when at least one side needs neither big-M nor slack. Otherwise policy 1 refuses, 2
    // wants both sides kCondBigMTight, 3 wants at least one, and 4 takes either big-M kind. Codes
    // 3 and 4 together thus pass only under policies 3 and 4.
    const bool plain = code0 <= kCondPlain || code1 < kCondBigMTight;
    if (p == 3 && !plain && code0 != kCondBigMTight && code1 != kCondBigMTight) return 0;
    if (p == 2 && !plain && code0 == kCondBigMTight) {
      if (code1 != kCondBigMTight) return 0;
    } else if ((p == 1 || p == 2) && !plain) {
      return 0;
    }
    // An SOS on either side is refused under all of these policies, even when the other side is
    // plain.
    if (code0 == kCondSos || code1 == kCondSos) return 0;
  }
  if (int rc = preputil_add_conditional_row(env, w, z, 0, n0, c0, a0, sense0, rhs0, lim0_lo, lim0_hi, big_m, nullptr,
                                            timer);
      rc != 0)
    return rc;
  // This call sees the bounds the first one left: if row 0 could not hold, z is now fixed at 1 and
  // row 1 goes in without a z term.
  if (int rc = preputil_add_conditional_row(env, w, z, 1, n1, c1, a1, sense1, rhs1, lim1_lo, lim1_hi, big_m, nullptr,
                                            timer);
      rc != 0)
    return rc;
  *built = 1;
  return 0;
}
