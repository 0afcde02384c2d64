// Dual and basis postsolve: the presolved solution is mapped onto the working columns
// and rows, the records are walked newest first with their dual rules (and the status
// rules of the basis variant), and the slacks are finished on the source data.
#include "presolve/lppost_dual.h"

#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "model/quality.h"
#include "presolve/lppost.h"
#include "presolve/preplog.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {
// Status and sign tests of the dual rules.
constexpr double kDualTol = 1e-6;
// Bound test of the statuses of a split pair of parallel columns.
constexpr double kSplitBoundTol = 1e-13;

// A type-7 record from an equality row: both bounds came from the row.
constexpr int kBoundBoth = kBoundLower | kBoundUpper;

// Nonbasic statuses in B and R; a value >= 0 is a basic position. kFixedBounds occurs as a
// recorded status and is resolved to a side in fixed(); kPresolvedSuperbasic becomes kSuperbasic
// when the basis is mapped, before the walk.
enum : int { kAtLower = -1, kAtUpper = -2, kSuperbasic = -3, kFixedBounds = -4, kPresolvedSuperbasic = -6 };

// Returns the error code so that the walk can stop with it. The records before this one have been
// applied by then, so the vectors are half done and must not be used.
int refuse_compact(SolverEnv* env, int type, int col) {
  errors_printf(env, QRX_ERROR_DATA_NOT_AVAILABLE, 1,
                "Duals not available: the type-%d record of column %d holds no dual information", type, col);
  return QRX_ERROR_DATA_NOT_AVAILABLE;
}

int refuse_primal_only(SolverEnv* env) {
  errors_printf(env, QRX_ERROR_DATA_NOT_AVAILABLE, 1,
                "Duals not available: the presolve result was rebuilt from a transfer record");
  return QRX_ERROR_DATA_NOT_AVAILABLE;
}

// The status of a column for the implied-bound rules: its basis status, or the sign of
// its reduced cost (0 when neither bound is indicated).
int bound_status(const DualVectors& v, int col) {
  // Basic positions and kSuperbasic are passed on as they are; like 0, they match neither bound in
  // bound_is_binding.
  if (v.B) return v.B[col];
  if (v.d[col] > kDualTol) return kAtLower;
  if (v.d[col] < -kDualTol) return kAtUpper;
  return 0;
}

void fixed(const RecFixed* p, const DualVectors& v) {
  v.x[p->col] = p->value;
  // The reduced cost is rebuilt as cost + sum of y * coefficient, the sign convention of the whole
  // walk: cost 3 with a row dual of -2 and coefficient 1 gives 1. The duals of the listed rows
  // must already be final.
  double g = p->cost;
  for (int k = 0; k < p->count; ++k) g += v.y[p->rows[k]] * p->coefs[k];
  v.d[p->col] = g;
  // With both bounds equal, the sign of the reduced cost decides which one the column counts as
  // resting on.
  if (v.B) v.B[p->col] = p->status == kFixedBounds ? (g >= 0 ? kAtLower : kAtUpper) : p->status;
}

// p->other has two meanings. From 0 up it counts the other rows holding the column, and the dual
// of p->row is solved from them; below 0 it is the status the column takes when the row is not
// basic.
void substituted(const RecSubstituted* p, const DualVectors& v) {
  double xv = p->constant;
  for (int k = 0; k < p->count; ++k) xv += p->coefs[k] * v.x[p->cols[k]];
  v.x[p->col] = xv;
  v.d[p->col] = 0.0;
  if (p->other >= 0) {
    double g = p->cost;
    for (int k = 0; k < p->other; ++k) g += p->other_vals[k] * v.y[p->other_rows[k]];
    // Chosen so that the column's reduced cost is 0: cost 4, another row with dual -1 and
    // coefficient 2, and pivot 2 give g = 2 and y = -1, and 4 - 2 - 2 = 0. B keeps what it held
    // before this record.
    v.y[p->row] = -g / p->pivot;
    return;
  }
  const int m = p->other;
  if (v.B) {
    // A basic row hands its position to the column, which keeps reduced cost 0; the row turns
    // nonbasic, so the number of basic entries stays the same.
    if (v.R[p->row] >= 0) {
      v.B[p->col] = v.R[p->row];
      v.R[p->row] = kAtLower;
      return;
    }
    v.B[p->col] = m;
  }
  // Turns a nonnegative row dual into the sign that suits the column's bound: y = 2, pivot -3 and
  // status -1 give y = -2 and a reduced cost of 6, as fits a lower bound.
  if ((m == -1 && p->pivot < 0) || (m == -2 && p->pivot > 0)) v.y[p->row] = -v.y[p->row];
  v.d[p->col] = v.y[p->row] * p->pivot;
}

double record_row_value(const RecRowDefined* p, int r, const double* x) {
  double v = p->rowconst[r];
  for (int q = p->begin[r]; q < p->begin[r + 1]; ++q) v += p->term_coefs[q] * x[p->term_cols[q]];
  return v;
}

// Recomputes the column as the min (kind 0) or max of init and the row values and remembers which
// row set it, since that row is tight and trades its basis status with the column.
void row_defined(const RecRowDefined* p, const DualVectors& v) {
  double t = p->init;
  int binding = -1;
  for (int r = 0; r < p->nrows; ++r) {
    const double rv = record_row_value(p, r, v.x);
    // The comparison is strict, so on a tie the earlier row, or init, stays in charge and no later
    // row becomes binding.
    if (p->kind == 0 ? rv < t : rv > t) {
      t = rv;
      binding = r;
    }
  }
  v.x[p->col] = t;
  const int row = binding >= 0 ? p->rowid[binding] : -1;
  if (row >= 0) {
    // The column equals this row's value, so nothing is left as slack.
    v.s[row] = 0.0;
    if (v.B) {
      v.B[p->col] = v.R[row];
      v.R[row] = kAtLower;
    }
  } else if (v.B) {
    // init itself set the value: it acts as a lower bound for a max and as an upper bound for a
    // min.
    v.B[p->col] = p->kind != 0 ? kAtLower : kAtUpper;
  }
}

void parallel_columns(const RecParallelCols* p, const DualVectors& v, double inf) {
  const int result = lppost_split_parallel(p, v.x, inf);
  // The columns are multiples of each other, and so are their reduced costs: scale -2 and 3 give
  // -6.
  v.d[p->gone] = p->scale * v.d[p->kept];
  if (!v.B) return;
  int& bk = v.B[p->kept];
  int& bg = v.B[p->gone];
  if (result == 0) {
    // gone was set to 0 without resting on a bound, which is neither basic nor at a bound.
    bg = kSuperbasic;
  } else if (result == -1 || result == -2) {
    bg = result;
    // kept carries on with the merged column's status; only a superbasic one is corrected when the
    // split has landed it on a recorded bound.
    if (bk == kSuperbasic) {
      if (std::fabs(v.x[p->kept] - p->lb_kept) < kSplitBoundTol) bk = kAtLower;
      else if (std::fabs(v.x[p->kept] - p->ub_kept) < kSplitBoundTol) bk = kAtUpper;
    }
  } else {
    // Here kept rests on a bound, so gone inherits the merged status, including a basic position:
    // merged status 4 with result -3 gives gone 4 and kept -1. A negative scale exchanges lower
    // and upper.
    bg = bk;
    if (p->scale < 0 && (bg == kAtLower || bg == kAtUpper)) bg = bg == kAtLower ? kAtUpper : kAtLower;
    bk = result == -3 ? kAtLower : kAtUpper;
  }
}

// A status that needs the column at a recorded bound (flag 8) counts only there.
int bound_status_at(const DualVectors& v, int col, int flags, double lo, double hi) {
  int st = bound_status(v, col);
  if (flags & kBoundPwl) {
    if (st == kAtLower && std::fabs(v.x[col] - lo) > kDualTol) st = 0;
    if (st == kAtUpper && std::fabs(v.x[col] - hi) > kDualTol) st = 0;
  }
  return st;
}

bool bound_is_binding(int st, int flags) {
  return (st == kAtLower && (flags & kBoundLower)) || (st == kAtUpper && (flags & kBoundUpper));
}

// The column's bound was implied by a row. If the column rests on it, its reduced cost belongs to
// that row: the row dual takes it over, p->subst receives the effect of that change, and the two
// columns trade places in the basis. If not, the record changes nothing.
void implied_bound(const RecImpliedBound* p, const DualVectors& v) {
  const int st = bound_status_at(v, p->col, p->flags, p->lb, p->ub);
  if (!bound_is_binding(st, p->flags)) return;
  v.y[p->row] -= v.d[p->col] / p->coef_col;
  // Must read d[p->col] before it is cleared below. With d = 6, coef_col 2 and coef_subst 4 the
  // row dual drops by 3 and subst gets -12.
  v.d[p->subst] = -(v.d[p->col] * p->coef_subst) / p->coef_col;
  v.d[p->col] = 0.0;
  if (v.B) {
    v.B[p->col] = v.B[p->subst];
    const double prod = p->coef_subst * p->coef_col;
    // With equal signs the two columns move against each other along the row, so one at its lower
    // bound means the other is at its upper; with opposite signs both are at the same side.
    v.B[p->subst] = ((prod > 0 && st == kAtLower) || (prod <= 0 && st == kAtUpper)) ? kAtUpper : kAtLower;
  }
}

// The kind is a bit set. A row that gave both bounds (an equality that fixed the
// column) carries the column's whole reduced cost whatever the column's status: left
// with the column, a column inside its original bounds would keep a nonzero reduced
// cost. A basic column keeps its basic position; its reduced cost is 0 up to round-off.
void singleton_row(const RecSingletonRow* p, const DualVectors& v) {
  const bool both = (p->flags & kBoundBoth) == kBoundBoth;
  if (!both) {
    // The record holds a single bound value, which serves for whichever side the flags name.
    const int st = bound_status_at(v, p->col, p->flags, p->bound, p->bound);
    if (!bound_is_binding(st, p->flags)) return;
  }
  // Moves the entire reduced cost to the row: d = 6 and coefficient 2 give y = -3, and 6 + 2 *
  // (-3) = 0.
  v.y[p->row] = -v.d[p->col] / p->coef;
  v.d[p->col] = 0.0;
  if (v.B && !(both && v.B[p->col] >= 0)) {
    v.B[p->col] = v.R[p->row];
    v.R[p->row] = kAtLower;
  }
}

// A ratio test finds the row dual that repairs the sign of all listed reduced costs at once. With
// e = mult * coefficient, a column with e > 0 sits at its lower bound and needs d >= 0, one with e
// < 0 sits at its upper bound and needs d <= 0. c is the most negative ratio d / e, or 0 if no
// sign is wrong.
void dual_ratio(const RecDualRatio* p, const DualVectors& v) {
  double c = 0.0;
  int chosen = -1;
  for (int k = 0; k < p->count; ++k) {
    const int j = p->cols[k];
    const double e = p->mult * p->coefs[k];
    if (v.B) v.B[j] = e > 0 ? kAtLower : kAtUpper;
    // The products compare ratios without dividing. For e = 2, d = -6 and then e = -1, d = 1 the
    // ratios are -3 and -1, so c stays -3 and the reduced costs end at 0 and -2.
    if ((e > 0 && v.d[j] < 0 && v.d[j] < e * c) || (e <= 0 && v.d[j] > 0 && v.d[j] > e * c)) {
      c = v.d[j] / e;
      chosen = j;
    }
  }
  // The column that set the ratio ends with reduced cost 0 and can take over the row's status;
  // without one the row keeps its own.
  if (chosen >= 0 && v.B) {
    v.B[chosen] = v.R[p->row];
    v.R[p->row] = kAtLower;
  }
  v.y[p->row] = -(p->mult * c);
  // Needs the final c, hence a second pass over the columns.
  for (int k = 0; k < p->count; ++k) v.d[p->cols[k]] -= c * p->mult * p->coefs[k];
}

void fixed_quadratic(const RecFixedQuadratic* p, const DualVectors& v) {
  // Adds to the reduced cost already stored, so the linear part must be in d and the listed x
  // values restored before this record is reached.
  for (int k = 0; k < p->count; ++k) v.d[p->col] += p->coefs[k] * v.x[p->cols[k]];
  if (v.B) v.B[p->col] = p->status;
}

// Merged columns: the row's dual comes from the column that carries the row.
void merged_columns(const RecMergedColumns* p, const DualVectors& v) {
  const int a = p->a, b = p->b;
  v.x[a] = p->ratio_a * v.x[p->a_to];
  v.x[b] = p->ratio_b * v.x[p->b_to];
  // ga and gb are the reduced costs of a and b without the joint row p->row; rows and vals hold
  // the entries of a first, then those of b.
  double ga = p->cost_a, gb = p->cost_b;
  for (int k = 0; k < p->count_a; ++k) ga += p->vals[k] * v.y[p->rows[k]];
  for (int k = p->count_a; k < p->count_a + p->count_b; ++k) gb += p->vals[k] * v.y[p->rows[k]];
  auto status_of = [](double xv, double ub) {
    // The lower bound is taken as 0: below 1e-6 is at lower, within 1e-6 of ub is at upper,
    // anything between is superbasic.
    return xv < kDualTol ? kAtLower : (xv <= ub - kDualTol ? kSuperbasic : kAtUpper);
  };
  if (v.x[a] >= kDualTol || v.x[b] >= kDualTol) {
    // The column with the larger share carries the row: its reduced cost is made 0, which fixes
    // the row dual. What the other one is left with is taken out of the column it was merged into,
    // scaled by its ratio.
    if (v.x[a] * std::fabs(p->ratio_a) < v.x[b] * std::fabs(p->ratio_b)) {
      v.y[p->row] = -gb / p->coef_b;
      v.d[b] = 0.0;
      v.d[a] = ga + p->coef_a * v.y[p->row];
      v.d[p->a_to] -= p->ratio_a * v.d[a];
      if (v.B) v.B[a] = status_of(v.x[a], p->ub_a);
    } else {
      v.y[p->row] = -ga / p->coef_a;
      v.d[a] = 0.0;
      v.d[b] = gb + p->coef_b * v.y[p->row];
      v.d[p->b_to] -= p->ratio_b * v.d[b];
      if (v.B) v.B[b] = status_of(v.x[b], p->ub_b);
    }
    return;
  }
  enum { kFromA, kFromB, kFromATo, kFromBTo } choice;
  double y;
  // ua / coef_a is the row dual at which the reduced cost of a_to becomes 0; ub does the same for
  // b_to.
  const double ua = (v.d[p->a_to] - p->ratio_a * ga) / p->ratio_a;
  const double ub = (v.d[p->b_to] - p->ratio_b * gb) / p->ratio_b;
  // Both columns are at 0, so the primal values name no carrier. One of the four columns a, b,
  // a_to and b_to is chosen to have reduced cost 0, and that choice gives the row dual.
  if (v.d[p->a_to] < kDualTol) {
    choice = kFromA;
  } else if (v.d[p->b_to] < kDualTol) {
    choice = kFromB;
  } else {
    const double cand[4] = {ga / std::fabs(p->coef_a), gb / std::fabs(p->coef_b), ua / std::fabs(p->coef_a),
                            ub / std::fabs(p->coef_b)};
    int best = 0;
    for (int k = 1; k < 4; ++k)
      if (cand[k] < cand[best]) best = k;
    // The cast relies on cand being filled in the order of the enumerators; on a tie the lower
    // index wins.
    choice = static_cast<decltype(choice)>(best);
  }
  switch (choice) {
    case kFromA: y = -ga / p->coef_a; break;
    case kFromB: y = -gb / p->coef_b; break;
    case kFromATo: y = ua / p->coef_a; break;
    default: y = ub / p->coef_b; break;
  }
  v.y[p->row] = y;
  v.d[a] = ga + p->coef_a * y;
  v.d[b] = gb + p->coef_b * y;
  // Subtracts ratio_a times the new reduced cost of a; under kFromATo this comes out as 0 up to
  // round-off.
  v.d[p->a_to] = v.d[p->a_to] - p->ratio_a * ga - p->coef_a * y * p->ratio_a;
  v.d[p->b_to] = v.d[p->b_to] - p->ratio_b * gb - p->coef_b * y * p->ratio_b;
  if (v.B) {
    v.B[a] = v.B[b] = kAtLower;
    const int col = choice == kFromA ? a : choice == kFromB ? b : choice == kFromATo ? p->a_to : p->b_to;
    // Written after both columns were set to their lower bound, because the chosen one may be a or
    // b. It becomes basic in the position of the row.
    v.B[col] = p->row;
  }
}

// Parallel rows: the merged row's dual goes to the row that binds. With a presolved
// basis the split-slack column's status tells which one that is.
void parallel_rows(const RecParallelRows* p, const DualVectors& v, const int* pstat, int split_col) {
  // Without a basis the sign decides: a negative dual belongs to the other row, scaled by ratio
  // (ratio 0.5 and dual -4 give -2), and any other stays.
  if (!v.B || !pstat) {
    if (v.y[p->row] < 0) {
      v.y[p->other] = p->ratio * v.y[p->row];
      v.y[p->row] = 0.0;
    }
    return;
  }
  const int sp = pstat[split_col];
  // A basic split column means that neither row binds, so both rows are basic with dual 0.
  if (sp >= 0) {
    v.R[p->row] = v.R[p->other] = 1;
    v.y[p->row] = v.y[p->other] = 0.0;
  } else if (sp != kAtLower) {
    v.y[p->other] = p->ratio * v.y[p->row];
    v.y[p->row] = 0.0;
    // The other row becomes nonbasic only if the merged row was; otherwise it keeps its status.
    v.R[p->other] = v.R[p->row] < 0 ? kAtLower : v.R[p->other];
    v.R[p->row] = 1;
  } else {
    // The row itself binds and keeps its dual and status; the other is basic with dual 0.
    v.R[p->other] = 1;
    v.y[p->other] = 0.0;
  }
}
}  // namespace

// v.B and v.R come together or are both null; without them the rules judge by the signs of the
// reduced costs. pstat holds presolved statuses, not working ones, and is used only for parallel
// rows. On an error the vectors are left partly transformed.
int lppost_dual_records(SolverEnv* env, const PresolveState* st, const int* pstat, DualVectors v) {
  if (st->primal_only) return refuse_primal_only(env);
  const double int_tol = param_dbl<param_row("IntFeasTol")>(env);
  for (const ReductionRecord* r = st->head; r; r = r->next) {
    switch (r->type) {
      case kRecFixed: {
        const auto* p = static_cast<const RecFixed*>(r->payload);
        if (p->form != kFormFull) return refuse_compact(env, r->type, p->col);
        fixed(p, v);
        break;
      }
      case kRecSubstituted: {
        const auto* p = static_cast<const RecSubstituted*>(r->payload);
        if (p->form != kFormFull) return refuse_compact(env, r->type, p->col);
        substituted(p, v);
        break;
      }
      case kRecRowDefined:
        row_defined(static_cast<const RecRowDefined*>(r->payload), v);
        break;
      case kRecParallelCols:
        parallel_columns(static_cast<const RecParallelCols*>(r->payload), v, st->infbound);
        break;
      case kRecDualHandover: {
        const auto* p = static_cast<const RecDualHandover*>(r->payload);
        // Only a negative dual changes rows: -6 with factor 2 leaves 0 here and -3 on the other
        // row, and the statuses go with it.
        if (v.y[p->row] < 0) {
          v.y[p->other] = v.y[p->row] / p->factor;
          v.y[p->row] = 0.0;
          if (v.R) std::swap(v.R[p->row], v.R[p->other]);
        }
        break;
      }
      case kRecImpliedBound:
        implied_bound(static_cast<const RecImpliedBound*>(r->payload), v);
        break;
      case kRecSingletonRow:
        singleton_row(static_cast<const RecSingletonRow*>(r->payload), v);
        break;
      case kRecDualRatio:
        dual_ratio(static_cast<const RecDualRatio*>(r->payload), v);
        break;
      case kRecSlackColumn: {
        const auto* p = static_cast<const RecSlackColumn*>(r->payload);
        // The column's value is the row's slack, so value and status move over to the row.
        v.s[p->row] = v.x[p->col];
        if (v.B) {
          v.R[p->row] = v.B[p->col];
          v.B[p->col] = 0;
        }
        break;
      }
      case kRecFixedQuadratic:
        fixed_quadratic(static_cast<const RecFixedQuadratic*>(r->payload), v);
        break;
      case kRecParallelRows: {
        const auto* p = static_cast<const RecParallelRows*>(r->payload);
        // The split columns follow the n_kept_cols kept columns in the presolved numbering.
        parallel_rows(p, v, pstat, st->n_kept_cols + p->split);
        break;
      }
      case kRecMergedColumns:
        merged_columns(static_cast<const RecMergedColumns*>(r->payload), v);
        break;
      default:
        // No dual rule; the primal value still follows the record, so that x is the
        // postsolved point.
        lppost_apply_primal_record(r, v.x, int_tol, st->infbound);
        break;
    }
  }
  return 0;
}

namespace {
const ModelData* source_data(const SolverModel* model) { return model->Aux ? model->Aux : model->Data; }

// Slacks from x over the source rows, then the duals of '>' rows in the user's sign.
void finish_rows(const ModelData* src, const PresolveState* st, const double* x, double* s, double* y) {
  // The slacks are recomputed only if the working vectors can hold all source columns and rows;
  // otherwise those left by the walk stand.
  if (src->NumVars <= st->work_cols && src->NumConstrs <= st->work_rows) quality_constr_slacks_data(src, x, s, 1);
  // Done after the walk, because the record rules need the duals in the internal sign.
  for (int i = 0; i < std::min(src->NumConstrs, st->work_rows); ++i)
    if (src->Sense[i] == '>') y[i] = -y[i];
}

// Columns whose presolved value is negated in the presolved data's stored form.
bool negated_column(const ModelData* pdata, int j) {
  return pdata && pdata->NegatedCols == 1 && pdata->InfFlags && pdata->InfFlags[j] == kInfLower;
}
}  // namespace

int lppost_uncrush_duals(SolverModel* model, const double* px, const double* ps, const double* pd,
                         const double* py, double* x, double* s, double* d, double* y) {
  SolverEnv* env = model->Env;
  const PresolveState* st = preplog_model_presolve(model);
  if (!st) {
    errors_printf(env, QRX_ERROR_DATA_NOT_AVAILABLE, 1, "Duals not available: the model holds no presolve result");
    return QRX_ERROR_DATA_NOT_AVAILABLE;
  }
  if (st->primal_only) return refuse_primal_only(env);
  const ModelData* pdata = model->Presolved ? model->Presolved->Data : nullptr;
  const int n = st->work_cols, m = st->work_rows;
  // Entries of removed columns and rows must start at 0, since some rules add to or subtract from
  // what is there instead of assigning.
  std::fill(x, x + n, 0.0);
  std::fill(d, d + n, 0.0);
  std::fill(s, s + m, 0.0);
  std::fill(y, y + m, 0.0);
  for (int j = 0; j < n; ++j) {
    const int k = st->col_map[j];
    if (k < 0) continue;
    // The stored column is the negative of the working one, so value and reduced cost both change
    // sign; rows need no such correction.
    const double sign = negated_column(pdata, k) ? -1.0 : 1.0;
    x[j] = sign * px[k];
    d[j] = sign * pd[k];
  }
  for (int i = 0; i < m; ++i) {
    const int k = st->row_map[i];
    if (k < 0) continue;
    s[i] = ps[k];
    y[i] = py[k];
  }
  if (int rc = lppost_dual_records(env, st, nullptr, DualVectors{x, s, d, y, nullptr, nullptr}); rc != 0) return rc;
  finish_rows(source_data(model), st, x, s, y);
  return 0;
}

// The vectors pack columns first and rows behind them: stat, xs and dy hold work_cols entries and
// then work_rows, while pstat, pxs and pdy hold pdata's columns and then its rows.
int lppost_uncrush_basis(SolverModel* model, const ModelData* src, const int* pstat, const double* pxs,
                         const double* pdy, int work_rows, int work_cols, const PresolveState* st, int* stat,
                         double* xs, double* dy, const ModelData* pdata) {
  SolverEnv* env = model->Env;
  if (st && st->primal_only) return refuse_primal_only(env);
  const int pn = pdata ? pdata->NumVars : 0, pm = pdata ? pdata->NumConstrs : 0;
  const int n = work_cols, m = work_rows;
  // Presolved basic positions are presolved rows; they become the working rows that map
  // onto them.
  EnvBuffer<int> row_of;
  if (!row_of.alloc_zeroed(env, static_cast<std::size_t>(pm) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  std::fill(row_of.data(), row_of.data() + pm, -1);
  for (int i = 0; i < m; ++i)
    if (st->row_map[i] >= 0 && st->row_map[i] < pm) row_of[static_cast<std::size_t>(st->row_map[i])] = i;
  // Only positions below pm are renumbered; the remaining bound statuses pass through unchanged.
  auto translate = [&](int s) -> int {
    if (s == kPresolvedSuperbasic) return kSuperbasic;
    return s >= 0 && s < pm ? row_of[static_cast<std::size_t>(s)] : s;
  };
  EnvBuffer<int> pst;
  if (!pst.alloc_zeroed(env, static_cast<std::size_t>(pn + pm) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  int* ps = pst.data();
  // A private copy, because the statuses of negated columns are exchanged next: the lower bound of
  // the stored column is the upper bound of the working one.
  std::copy(pstat, pstat + pn + pm, ps);
  for (int k = 0; k < pn; ++k)
    if (negated_column(pdata, k) && (ps[k] == kAtLower || ps[k] == kAtUpper))
      ps[k] = ps[k] == kAtLower ? kAtUpper : kAtLower;

  double *x = xs, *s = xs + n, *d = dy, *y = dy + n;
  int *B = stat, *R = stat + n;
  for (int j = 0; j < n; ++j) {
    const int c = st->col_map[j];
    if (c < 0) {
      // Codes below -2 hold a basic position as -3 - c, so -5 means position 2. Other removed
      // columns start at their lower bound until a record says otherwise.
      B[j] = c < -2 ? -3 - c : kAtLower;
      x[j] = d[j] = 0.0;
      continue;
    }
    const double sign = negated_column(pdata, c) ? -1.0 : 1.0;
    x[j] = sign * pxs[c];
    d[j] = sign * pdy[c];
    B[j] = translate(ps[c]);
  }
  for (int i = 0; i < m; ++i) {
    const int c = st->row_map[i];
    if (c < 0) {
      y[i] = 0.0;
      s[i] = 0.0;
      // A removed row starts basic in its own position, unless its code is below -2; then it is
      // nonbasic.
      R[i] = c < -2 ? kAtLower : i;
      continue;
    }
    y[i] = pdy[pn + c];
    const int rs = ps[pn + c];
    R[i] = translate(rs);
    // Only a basic row has a slack to copy; a nonbasic one is tight and gets 0.
    s[i] = rs >= 0 ? pxs[pn + c] : 0.0;
  }
  // The corrected copy is passed, not pstat, so parallel_rows sees the exchanged bounds.
  if (int rc = lppost_dual_records(env, st, ps, DualVectors{x, s, d, y, B, R}); rc != 0) return rc;
  // Without source data the slacks of the walk stand and the duals of '>' rows keep the internal
  // sign.
  if (src) finish_rows(src, st, x, s, y);
  return 0;
}
