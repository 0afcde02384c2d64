// Primal and bound postsolve.
#include "presolve/lppost.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "presolve/preplog.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"

namespace {
// Restores a solution, or a pair of bound vectors, of the presolved model on the working columns:
// surviving columns are copied through col_map, then the records are replayed from st->head along
// next. Both walks rewrite one shared array in place, so a rule reads operands that the records
// walked before it have already restored, and the order must not change. Points and bounds have
// separate switches over the record type, so a new type needs a decision in both. The variants
// with a len go through a temporary when the caller's vector is too short, because a record may
// address any working column.
constexpr int kOutOfMemory = 10001;
// Magnitude from which the interval and forcing-row rules take a bound as infinite; the split of
// parallel columns uses the caller's inf instead.
constexpr double kRecInf = 1e30;
// Larger than kRecInf, so a step of this size carries a column past any finite bound and the clamp
// in forcing_row puts it on that bound.
constexpr double kUnboundedStep = 1e31;
// Shortfall of the row sum that forcing_row still accepts as covered.
constexpr double kForcingStop = 1e-13;
// Integrality tests of the split of parallel columns.
constexpr double kSplitFrac = 1e-5;
// Also how far the kept column may pass its bound after rounding before the pair is shifted by one
// unit.
constexpr double kSplitInt = 1e-4;

using Wide = __float128;  // the forcing-row sums

// Value of record row r of a type-3 / type-17 record.
double row_value(const RecRowDefined* p, int r, const double* x) {
  // The terms of row r lie in begin[r] .. begin[r + 1] - 1, so begin needs nrows + 1 entries.
  double v = p->rowconst[r];
  for (int q = p->begin[r]; q < p->begin[r + 1]; ++q) v += p->term_coefs[q] * x[p->term_cols[q]];
  return v;
}

// The remainder of kind modulo 8 picks the function: 0 min and 1 max over init and the row values,
// 2 the weights of nonzero entries, 3 a weighted sum of absolute values, 4 the root of a weighted
// sum of squares, 5 the largest absolute value. Kinds 2 to 5 start at 0 and use neither init nor
// rowconst, and kind 5 ignores the coefficients as well.
double function_value(const RecRowDefined* p, const double* x, double int_tol) {
  const int kind = p->kind % 8;
  double t = 0.0;
  switch (kind) {
    case 0:
    case 1:
      // init takes part like one more operand and is the result when there are no rows.
      t = p->init;
      for (int r = 0; r < p->nrows; ++r) {
        const double v = row_value(p, r, x);
        t = kind == 0 ? std::min(t, v) : std::max(t, v);
      }
      break;
    case 2:
    case 3:
    case 4:
    case 5:
      for (int r = 0; r < p->nrows; ++r)
        for (int q = p->begin[r]; q < p->begin[r + 1]; ++q) {
          const double c = p->term_coefs[q], v = x[p->term_cols[q]];
          // The test is strict: with int_tol 1e-5, weights 2 and 3 and values 1e-6 and 0.5 the
          // count is 3.
          if (kind == 2) t += std::fabs(v) > int_tol ? c : 0.0;
          else if (kind == 3) t += c * std::fabs(v);
          else if (kind == 4) t += c * v * v;
          else t = std::max(t, std::fabs(v));
        }
      if (kind == 4) t = std::sqrt(t);
      break;
    default:
      break;
  }
  return t;
}

// kind also carries a direction, kind / 8, which decides how far the value already in x[p->col]
// counts. That entry must therefore be filled before the record is applied; kind 11, for example,
// is function 3 with direction 1 and takes the larger of the old and the computed value.
void apply_function(const ReductionRecord* rec, double* x, double int_tol) {
  const auto* p = static_cast<const RecRowDefined*>(rec->payload);
  const double t = function_value(p, x, int_tol);
  const int kind = p->kind % 8, dir = p->kind / 8;
  if (rec->type == kRecRowDefined) {
    // A max is rounded up and a min down, so the integer value stays on the right side of every
    // row value: 2.3 becomes 3 for a max and 2 for a min.
    x[p->col] = kind == 1 ? std::ceil(t) : std::floor(t);
    return;
  }
  const double v = x[p->col];
  // A value at most 1e-5 below the max is kept, otherwise the function value replaces it, also
  // when the old value was larger. With t = 4.000004, 4 stays 4 but 5 becomes 4.000004.
  if (dir == 0 && kind == 1) x[p->col] = (t >= v && t - v <= kSplitFrac) ? v : t;
  else if (dir == 1 && kind == 0) x[p->col] = (t <= v && v - t <= kSplitFrac) ? v : t;
  else if (kind >= 3 && kind <= 5 && dir == 0) x[p->col] = std::min(v, t);
  else if (kind >= 3 && kind <= 5 && dir == 1) x[p->col] = std::max(v, t);
  else x[p->col] = t;
}

// The row reads sum >= rhs. The first pass puts each forced column on the bound where it
// contributes least; if the row then falls short, the second pass moves the columns one by one, in
// recorded order, until the gap is closed. An entry with column index below 0 counts in the sums
// but has no place in x.
void forcing_row(const RecForcingRow* p, double* x) {
  Wide keep = 0;
  for (int k = 0; k < p->nkeep; ++k) keep += static_cast<Wide>(p->coefs[k] * x[p->cols[k]]);
  Wide forced = 0;
  int infinite = 0;
  for (int i = 0; i < p->nforced; ++i) {
    const double c = p->coefs[p->nkeep + i];
    const int j = p->cols[p->nkeep + i];
    const double b = c > 0 ? p->lbs[i] : p->ubs[i];
    // An infinite bound adds nothing to the sum and leaves x[j] unwritten here; the second pass
    // starts such a column from 0.
    if ((c > 0 && b <= -kRecInf) || (c <= 0 && b >= kRecInf)) {
      ++infinite;
      continue;
    }
    forced += static_cast<Wide>(c * b);
    if (j >= 0) x[j] = b;
  }
  Wide rest;
  // Only a finite least activity can show that the row already holds; with an infinite one the
  // second pass has to give the open columns a value.
  if (infinite == 0) {
    if (keep + forced >= static_cast<Wide>(p->rhs)) return;
    if (p->nforced == 0) return;
  }
  // Activity still missing. With rhs 10, keep 4 and one forced column of coefficient 2 in [0, 5],
  // rest is 6 and the column moves to 3; with upper bound 2 it stops there, acc is 4 and the next
  // column has to supply 2.
  rest = static_cast<Wide>(p->rhs) - (keep + forced);
  Wide acc = 0;
  for (int i = 0; i < p->nforced; ++i) {
    const double c = p->coefs[p->nkeep + i];
    const int j = p->cols[p->nkeep + i];
    // An entry without a column ranges over 0 .. 1e30 here, whatever bounds were recorded.
    const double lo = j >= 0 ? p->lbs[i] : 0.0, hi = j >= 0 ? p->ubs[i] : kRecInf;
    double s;
    if (c > 0) {
      s = lo;
      if (s <= -kRecInf) {
        s = 0.0;
        --infinite;
      }
    } else {
      s = hi;
      if (j < 0 || s >= kRecInf) {
        s = 0.0;
        --infinite;
      }
    }
    // While columns with an infinite starting bound are still to come, the current one is pushed
    // to its far bound; once none is left, the step is exactly what remains. For c < 0 the step is
    // negative and moves the column down from its upper bound.
    Wide step = infinite <= 0 ? (rest - acc) / static_cast<Wide>(c)
                              : static_cast<Wide>(c > 0 ? kUnboundedStep : -kUnboundedStep);
    Wide v = static_cast<Wide>(s) + step;
    bool clamped = true;
    if (v > static_cast<Wide>(hi)) {
      v = hi;
      // The step is cut to the distance really moved, since acc is built from it.
      step = static_cast<Wide>(hi) - static_cast<Wide>(s);
    } else if (v < static_cast<Wide>(lo)) {
      v = lo;
      step = static_cast<Wide>(lo) - static_cast<Wide>(s);
    } else {
      clamped = false;
    }
    if (j >= 0) x[j] = static_cast<double>(v);
    acc += static_cast<Wide>(c) * step;
    // A column that was not clamped has taken the whole remainder, so the later ones keep the
    // bounds from the first pass.
    if (!clamped) return;
    if (acc - rest >= static_cast<Wide>(-kForcingStop)) return;
  }
}

}  // namespace

// The merged value is m = kept + scale * gone, so scale must not be 0. The recorded bounds are
// tried in the order gone lower, gone upper, kept lower, kept upper, and the first that leaves the
// partner inside its bounds wins; failing that, the smallest violation does. The integer repair
// comes afterwards and does not change the returned case.
int lppost_split_parallel(const RecParallelCols* p, double* x, double inf) {
  const double m = x[p->kept], sc = p->scale;
  // t is the smallest violation so far and reason the try it came from: 1 and 2 gone at its lower
  // bound, 3 and 4 gone at its upper, 5 and 6 kept at its lower; odd means the partner fell below
  // its range, even above.
  double t = 1e100;
  int reason = 0;
  auto inside = [](double v, double lo, double hi) { return lo <= v && v <= hi; };
  auto assign = [&](double gone, double kept) {
    x[p->gone] = gone;
    x[p->kept] = kept;
  };
  int result = 1;  // unset
  if (p->lb_gone > -inf) {
    // With m = 7, scale 2, gone in [1, 3] and kept in [0, 4], gone = 1 leaves kept = 5, a
    // violation of 1 (reason 2); the next try, gone = 3, leaves kept = 1 and returns -2.
    const double v = m - sc * p->lb_gone;
    if (inside(v, p->lb_kept, p->ub_kept)) {
      assign(p->lb_gone, v);
      result = -1;
    } else if (v < p->lb_kept) {
      reason = 1;
      t = p->lb_kept - v;
    } else {
      reason = 2;
      t = v - p->ub_kept;
    }
  }
  if (result == 1 && p->ub_gone < inf) {
    const double v = m - sc * p->ub_gone;
    if (inside(v, p->lb_kept, p->ub_kept)) {
      assign(p->ub_gone, v);
      result = -2;
    } else if (v < p->lb_kept && p->lb_kept - v < t) {
      reason = 3;
      t = p->lb_kept - v;
    } else if (v > p->ub_kept && v - p->ub_kept < t) {
      reason = 4;
      t = v - p->ub_kept;
    }
  }
  if (result == 1 && p->lb_kept > -inf) {
    const double wv = (m - p->lb_kept) / sc;
    if (inside(wv, p->lb_gone, p->ub_gone)) {
      assign(wv, p->lb_kept);
      result = -3;
    } else if (wv < p->lb_gone && p->lb_gone - wv < t) {
      reason = 5;
      t = p->lb_gone - wv;
    } else if (wv > p->ub_gone && wv - p->ub_gone < t) {
      reason = 6;
      t = wv - p->ub_gone;
    }
  }
  if (result == 1 && p->ub_kept < inf) {
    const double wv = (m - p->ub_kept) / sc;
    const double viol = wv < p->lb_gone ? p->lb_gone - wv : wv > p->ub_gone ? wv - p->ub_gone : 0.0;
    // No try follows, so a smaller violation is assigned at once instead of being noted in reason.
    if (viol < t || viol == 0.0) {
      assign(wv, p->ub_kept);
      result = -4;
    }
  }
  if (result == 1) {
    // No try noted a violation, as when all four bounds are infinite: kept retains the merged
    // value.
    if (reason == 0) {
      x[p->gone] = 0.0;
      result = 0;
    } else if (reason <= 2) {
      assign(p->lb_gone, m - sc * p->lb_gone);
      result = -1;
    } else if (reason <= 4) {
      assign(p->ub_gone, m - sc * p->ub_gone);
      result = -2;
    } else {
      assign((m - p->lb_kept) / sc, p->lb_kept);
      result = -3;
    }
  }
  if (p->intkind == 2) {
    const double g = x[p->gone];
    // Adding the tolerance before floor accepts values just below an integer as well: 2.999995
    // gives 3 and a negative difference.
    if (g - std::floor(g + kSplitFrac) >= kSplitFrac) {
      const double r = std::floor(g + 0.5);
      // kept absorbs the rounding of gone so that kept + scale * gone stays m.
      x[p->kept] -= (r - g) * sc;
      x[p->gone] = r;
      // One unit of gone is traded against |scale| of kept, in the direction that brings kept back
      // towards its range; the merged value is unchanged.
      if (x[p->kept] > p->ub_kept + kSplitInt) {
        x[p->gone] += sc > 0 ? 1.0 : -1.0;
        x[p->kept] += sc > 0 ? -sc : sc;
      } else if (x[p->kept] < p->lb_kept - kSplitInt) {
        x[p->gone] += sc > 0 ? -1.0 : 1.0;
        x[p->kept] += sc > 0 ? sc : -sc;
      }
    }
  } else if (p->intkind == 1) {
    const double g = x[p->gone];
    const bool near_int = std::fabs(m - std::floor(m + 0.5)) <= kSplitInt;
    if (near_int && g - std::floor(g + kSplitFrac) >= kSplitFrac) {
      double c;
      // c is the small part by which m misses an integer: rounded up when m lies below the least
      // value the two ranges allow, down when above the greatest, else to the nearer side. For m =
      // 6.99996 inside the range c is -0.00004.
      if (m < p->lb_kept + sc * (sc > 0 ? p->lb_gone : p->ub_gone)) {
        c = m - std::ceil(m);
      } else {
        const double h = sc * (sc > 0 ? p->ub_gone : p->lb_gone);
        const double down = m - std::floor(m), up = m - std::ceil(m);
        c = m > p->ub_kept + h ? down : (std::fabs(down) < std::fabs(up) ? down : up);
      }
      double d = std::max(p->lb_gone, std::floor(g));
      x[p->kept] = m - d * sc;
      // If the integer below g pushes kept out of its range, the next integer up is used.
      if (x[p->kept] < p->lb_kept - kSplitFrac || x[p->kept] > p->ub_kept + kSplitFrac) {
        x[p->kept] -= sc;
        d += 1.0;
      }
      x[p->gone] = d;
      if (c != 0.0) {
        // The remainder is shared so that both columns stray equally far from an integer: for
        // scale 3 and c = 0.00004 each moves by 0.00001, and 0.00001 + 3 * 0.00001 gives c back.
        const double cc = c / (1.0 + std::fabs(sc));
        x[p->kept] = std::floor(x[p->kept] + 0.5) + cc;
        x[p->gone] += sc > 0 ? cc : -cc;
      }
    }
  }
  return result;
}

// Operands are read from and results written to the same x, so the records have to come in walk
// order. The dual walk also calls this for types without a dual rule.
void lppost_apply_primal_record(const ReductionRecord* r, double* x, double int_tol, double inf) {
  switch (r->type) {
    case kRecFixed: {
      const auto* p = static_cast<const RecFixed*>(r->payload);
      x[p->col] = p->value;
      break;
    }
    case kRecSubstituted: {
      const auto* p = static_cast<const RecSubstituted*>(r->payload);
      double v = p->constant;
      for (int k = 0; k < p->count; ++k) v += p->coefs[k] * x[p->cols[k]];
      x[p->col] = v;
      break;
    }
    case kRecAffineColumn: {
      const auto* p = static_cast<const RecAffineColumn*>(r->payload);
      // Reads and overwrites the same entry, so applying the record twice would transform the
      // value twice.
      x[p->col] = p->offset + p->scale * x[p->col];
      break;
    }
    case kRecQuadraticDef: {
      const auto* p = static_cast<const RecQuadraticDef*>(r->payload);
      double v = p->constant;
      for (int k = 0; k < p->nlin; ++k) v += p->lin_coefs[k] * x[p->lin_cols[k]];
      for (int k = 0; k < p->nbil; ++k) v += p->bil_coefs[k] * x[p->bil_col1[k]] * x[p->bil_col2[k]];
      x[p->col] = v;
      break;
    }
    case kRecComplementary: {
      const auto* p = static_cast<const RecComplementary*>(r->payload);
      if (x[p->first] > 0 && x[p->second] > 0) {
        // Removing the common part leaves one column at 0 and keeps the difference: 5 and 3 become
        // 2 and 0.
        const double d = std::min(x[p->first], x[p->second]);
        x[p->first] -= d;
        x[p->second] -= d;
      }
      break;
    }
    case kRecParallelCols:
      lppost_split_parallel(static_cast<const RecParallelCols*>(r->payload), x, inf);
      break;
    case kRecRowDefined:
    case kRecFunctionDef:
      apply_function(r, x, int_tol);
      break;
    case kRecForcingRow:
      forcing_row(static_cast<const RecForcingRow*>(r->payload), x);
      break;
    case kRecMergedColumns: {
      const auto* p = static_cast<const RecMergedColumns*>(r->payload);
      x[p->a] = p->ratio_a * x[p->a_to];
      x[p->b] = p->ratio_b * x[p->b_to];
      break;
    }
    default:
      break;  // the record changes no primal value
  }
}

void lppost_uncrush_primal_full(SolverEnv* env, const PresolveState* st, const double* px, double* x) {
  for (int j = 0; j < st->work_cols; ++j)
    if (st->col_map[j] >= 0) x[j] = px[st->col_map[j]];
  const double int_tol = param_dbl<param_row("IntFeasTol")>(env);
  for (const ReductionRecord* r = st->head; r; r = r->next) lppost_apply_primal_record(r, x, int_tol, st->infbound);
}

int lppost_uncrush_primal(SolverEnv* env, const PresolveState* st, const double* px, double* x, int len) {
  if (len >= st->work_cols) {
    lppost_uncrush_primal_full(env, st, px, x);
    return 0;
  }
  auto* tmp =
      static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(std::max(st->work_cols, 1)), sizeof(double)));
  if (!tmp) return kOutOfMemory;
  // The caller's entries seed the temporary, so an entry no rule reaches comes back unchanged, as
  // in the direct case.
  std::copy(x, x + std::max(len, 0), tmp);
  lppost_uncrush_primal_full(env, st, px, tmp);
  std::copy(tmp, tmp + std::max(len, 0), x);
  malloc_free(env, tmp);
  return 0;
}

namespace {
// Interval of constant + sum c x over the bounds; a side reaching 1e30 stays infinite.
void linear_interval(double constant, int count, const int* cols, const double* coefs, const double* lb,
                     const double* ub, double* lo, double* hi) {
  double l = constant, h = constant;
  // Infinite sides are kept as flags, so that later finite terms cannot pull a side back under
  // 1e30.
  bool linf = false, hinf = false;
  for (int k = 0; k < count; ++k) {
    const double c = coefs[k], a = lb[cols[k]], b = ub[cols[k]];
    // A negative coefficient takes its minimum at the upper bound. For 1 + 2x - 3y with x in [0,
    // 4] and y >= 1 without upper bound, the lower side is infinite and the upper is 1 + 8 - 3 =
    // 6.
    const double tl = c > 0 ? (a <= -kRecInf ? -kRecInf : c * a) : (b >= kRecInf ? -kRecInf : -std::fabs(c) * b);
    const double th = c > 0 ? (b >= kRecInf ? kRecInf : c * b) : (a <= -kRecInf ? kRecInf : -std::fabs(c) * a);
    if (tl <= -kRecInf) linf = true;
    else l += tl;
    if (th >= kRecInf) hinf = true;
    else h += th;
  }
  *lo = linf ? -kRecInf : l;
  *hi = hinf ? kRecInf : h;
}
}  // namespace

void lppost_uncrush_bounds_full(SolverEnv* /*env*/, const PresolveState* st, const double* plb, const double* pub,
                                double* lb, double* ub) {
  for (int j = 0; j < st->work_cols; ++j)
    if (st->col_map[j] >= 0) {
      lb[j] = plb[st->col_map[j]];
      ub[j] = pub[st->col_map[j]];
    }
  // Interval form of the primal walk. Operands are treated as independent, so the interval can be
  // wider than the values the column really takes.
  for (const ReductionRecord* r = st->head; r; r = r->next) {
    switch (r->type) {
      case kRecFixed: {
        const auto* p = static_cast<const RecFixed*>(r->payload);
        lb[p->col] = ub[p->col] = p->value;
        break;
      }
      case kRecSubstituted: {
        const auto* p = static_cast<const RecSubstituted*>(r->payload);
        // The results go straight into the column's own bounds; linear_interval stores them only
        // after it has read every term.
        linear_interval(p->constant, p->count, p->cols, p->coefs, lb, ub, &lb[p->col], &ub[p->col]);
        break;
      }
      case kRecRowDefined:
      case kRecFunctionDef: {
        const auto* p = static_cast<const RecRowDefined*>(r->payload);
        const int kind = p->kind % 8;
        // Functions 2 to 5 get no interval and leave the column with infinite bounds.
        double l = -kRecInf, h = kRecInf;
        if (kind <= 1) {
          l = h = p->init;
          for (int k = 0; k < p->nrows; ++k) {
            double rl, rh;
            linear_interval(p->rowconst[k], p->begin[k + 1] - p->begin[k], p->term_cols + p->begin[k],
                            p->term_coefs + p->begin[k], lb, ub, &rl, &rh);
            // Both ends follow the function: rows in [1, 5] and [2, 3] with init 4 give a min in
            // [1, 3].
            l = kind == 0 ? std::min(l, rl) : std::max(l, rl);
            h = kind == 0 ? std::min(h, rh) : std::max(h, rh);
          }
        }
        l = std::max(l, -kRecInf);
        h = std::min(h, kRecInf);
        if (r->type == kRecRowDefined) {
          l = kind == 1 ? std::ceil(l) : std::floor(l);
          h = kind == 1 ? std::ceil(h) : std::floor(h);
        }
        lb[p->col] = l;
        ub[p->col] = h;
        break;
      }
      case kRecParallelCols: {
        const auto* p = static_cast<const RecParallelCols*>(r->payload);
        // Both columns get their recorded bounds back; those of the merged column are overwritten.
        lb[p->kept] = p->lb_kept;
        ub[p->kept] = p->ub_kept;
        lb[p->gone] = p->lb_gone;
        ub[p->gone] = p->ub_gone;
        break;
      }
      case kRecAffineColumn: {
        const auto* p = static_cast<const RecAffineColumn*>(r->payload);
        const double a = lb[p->col], b = ub[p->col], s = p->scale;
        // A negative scale swaps the ends: scale -2, offset 10 and bounds [1, 4] give from = -4,
        // to = -1 and the interval [2, 8].
        const double from = s > 0 ? a : -b, to = s > 0 ? b : -a;  // bounds of sign(s) x
        const double f = std::fabs(s);
        lb[p->col] = from <= -kRecInf ? -kRecInf : p->offset + f * from;
        ub[p->col] = to >= kRecInf ? kRecInf : p->offset + f * to;
        break;
      }
      case kRecQuadraticDef: {
        const auto* p = static_cast<const RecQuadraticDef*>(r->payload);
        double l, h;
        linear_interval(p->constant, p->nlin, p->lin_cols, p->lin_coefs, lb, ub, &l, &h);
        for (int k = 0; k < p->nbil; ++k) {
          const int i = p->bil_col1[k], j = p->bil_col2[k];
          const double c = p->bil_coefs[k];
          const double mn = i == j ? misc_square_term_min_activity(i, lb, ub, c, kRecInf)
                                   : misc_bilinear_term_min_activity(i, j, lb, ub, c, kRecInf);
          // The maximum is minus the minimum of the term with negated coefficient.
          const double mx = -(i == j ? misc_square_term_min_activity(i, lb, ub, -c, kRecInf)
                                     : misc_bilinear_term_min_activity(i, j, lb, ub, -c, kRecInf));
          l = (l <= -kRecInf || mn <= -1e100) ? -kRecInf : l + mn;
          h = (h >= kRecInf || mx >= 1e100) ? kRecInf : h + mx;
        }
        lb[p->col] = l;
        ub[p->col] = h;
        break;
      }
      case kRecComplementary: {
        const auto* p = static_cast<const RecComplementary*>(r->payload);
        if (lb[p->first] > 0 && lb[p->second] > 0) {
          // The shift comes from the lower bounds and moves the upper bounds along: [3, 8] and [5,
          // 9] become [0, 5] and [2, 6].
          const double d = std::min(lb[p->first], lb[p->second]);
          lb[p->first] -= d;
          ub[p->first] -= d;
          lb[p->second] -= d;
          ub[p->second] -= d;
        }
        break;
      }
      case kRecForcingRow: {
        const auto* p = static_cast<const RecForcingRow*>(r->payload);
        for (int i = 0; i < p->nforced; ++i) {
          const int j = p->cols[p->nkeep + i];
          if (j < 0) continue;
          lb[j] = p->lbs[i];
          ub[j] = p->ubs[i];
        }
        break;
      }
      default:
        break;
    }
  }
}

int lppost_uncrush_bounds(SolverEnv* env, const PresolveState* st, const double* plb, const double* pub, double* lb,
                          double* ub, int len) {
  if (len >= st->work_cols) {
    lppost_uncrush_bounds_full(env, st, plb, pub, lb, ub);
    return 0;
  }
  const std::size_t n = static_cast<std::size_t>(std::max(st->work_cols, 1));
  auto* tl = static_cast<double*>(malloc_calloc(env, n, sizeof(double)));
  auto* tu = static_cast<double*>(malloc_calloc(env, n, sizeof(double)));
  int rc = kOutOfMemory;
  // If either allocation fails, the caller's bounds stay untouched.
  if (tl && tu) {
    std::copy(lb, lb + std::max(len, 0), tl);
    std::copy(ub, ub + std::max(len, 0), tu);
    lppost_uncrush_bounds_full(env, st, plb, pub, tl, tu);
    std::copy(tl, tl + std::max(len, 0), lb);
    std::copy(tu, tu + std::max(len, 0), ub);
    rc = 0;
  }
  malloc_free(env, tl);
  malloc_free(env, tu);
  return rc;
}
