// Quality of a continuous solution: bound and constraint violations, residuals of the
// given slacks and reduced costs, dual violations and, for a solution that does not
// come from a basis, complementarity. Results go to the quality record of SolveStats.
#include <algorithm>
#include <cmath>

#include "analysis/quality.h"
#include "model/attrget.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "simplex/pwsopt.h"
#include "simplex/work.h"

namespace {

// The largest value with its index (replaced only by a strictly greater one) and the sum.
struct Worst {
  // Zero and -1 remain when nothing positive is added, so an index of -1 in the record means no
  // violation was found.
  double max = 0.0;
  int index = -1;
  double sum = 0.0;
  void add(double v, int k) {
    if (v > max) {
      max = v;
      index = k;
    }
    sum += v;
  }
};

// A negative flag silences even with a callback set; a flag of 0 does so only when there is no
// callback to inform.
bool silent(const SolverEnv* env) {
  const int out = param_int<kParOutputFlag>(env);
  return out < 0 || (out == 0 && env->UserCallback == nullptr);
}

void put(SolveStats* st, int value, int sum, int index, const Worst& w) {
  st->Quality[value] = w.max;
  st->Quality[sum] = w.sum;
  st->QualityIndex[index] = w.index;
}

// Column j's coefficient in row entry q, in the caller's terms.
double user_coef(const ModelData* d, int j, std::int64_t q) {
  // Undoes the storage form in order: the scale factors are divided out, then the sign is flipped
  // for a '>' row and again for a negated column. A stored 6 with column factor 2 and row factor 3
  // becomes 1, or -1 in a '>' row.
  const int i = d->RowIndex[q];
  double a = d->ColValue[q];
  if (d->ColScale) a /= d->ColScale[j] * d->RowScale[i];
  if (d->Sense[i] == '>') a = -a;
  if (d->NegatedCols == 1 && d->ColNegated && d->ColNegated[j]) a = -a;
  return a;
}

bool in_segments(const ModelData* d, int j) {
  return d->NumPWLInUse > 0 && d->PWLSegCount && d->PWLSegCount[j] > 0 && d->PWLSlope;
}

}  // namespace

// State 2 holds under any output setting. State 1 was recorded in a silent environment and stops
// counting once that environment is no longer silent.
int quality_kept_current(const SolverEnv* env, const SolveStats* stats) {
  if (!stats) return 0;
  return stats->QualityState == 2 || (stats->QualityState > 0 && silent(env)) ? 1 : 0;
}

// Writes cost plus the column's products with y, so a '<' row is expected to have y >= 0. A null
// xq leaves out the quadratic objective, and a null pwlcost makes segment columns use their plain
// objective coefficient.
void quality_dual_residual(SolverModel* model, double* y, double* out, const double* xq, const double* pwlcost) {
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  const double sigma = d->ColScale ? d->ObjScale : 1.0;
  double c = 0.0;
  for (int j = 0; j < n; ++j) {
    if (in_segments(d, j) && pwlcost) {
      c = pwlcost[j];
    } else {
      attrget_obj(model, j, 1, nullptr, &c);
      c *= d->ObjSense;
    }
    double v = c;
    // The end comes from ColLen, not from the next column's start, so unused space between columns
    // is not read.
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) v += user_coef(d, j, q) * y[d->RowIndex[q]];
    out[j] = v;
  }
  if (!xq) return;
  for (int k = 0; k < d->NumQNZs; ++k) {
    const int r = d->QRow[k], cc = d->QCol[k];
    double qv = d->QVal[k];
    if (d->ColScale) qv /= d->ColScale[r] * d->ColScale[cc] * sigma;
    // Half of each entry goes to both of its columns. A diagonal entry of 4 at x = 3 adds 6 twice
    // to the same column, giving 12, the derivative of 0.5 * 4 * x * x.
    out[r] += 0.5 * qv * xq[cc];
    out[cc] += 0.5 * qv * xq[r];
  }
}

// Only x is required: the primal part is stored first, and without y the call ends there with
// success. Given s and d are compared with recomputed values and then used in their place for the
// violations.
int quality_residuals_compute(SolverModel* model, const double* x, const double* y, const double* s,
                              const double* d, SolveStats* st, int withCompl) {
  SolverEnv* env = model->Env;
  const ModelData* D = model->Data;
  if (!x || !st) return 0;
  const int n = D->NumVars, m = D->NumConstrs, nq = D->NumQConstrs;
  const double tol = param_dbl<param_row("FeasibilityTol")>(env);
  const double inf = mparam_inf_bound(env);
  const auto colf = [&](int j) { return D->ColScale ? D->ColScale[j] : 1.0; };
  const auto rowf = [&](int i) { return D->RowScale ? D->RowScale[i] : 1.0; };
  const double sigma = D->ColScale ? D->ObjScale : 1.0;
  EnvBuffer<double> srec, drec, lb, ub, cost;
  // The extra element keeps the buffers non-empty for a model without rows or columns.
  if (!srec.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !drec.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !lb.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !ub.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !cost.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  attrget_lb(model, 0, n, nullptr, lb.data());
  attrget_ub(model, 0, n, nullptr, ub.data());
  // A column in segment form is measured against the segment that holds its value.
  // The simplex's current segment when its work area holds one: at a breakpoint only it
  // tells which side the reduced cost belongs to.
  const auto* work = static_cast<const SimplexWork*>(model->Simplex);
  const PwlObjective* pw = work ? work->Pwl : nullptr;
  bool segments = false;
  for (int j = 0; j < n; ++j) {
    if (!in_segments(D, j)) continue;
    segments = true;
    const int f = D->PWLSegStart[j], cnt = D->PWLSegCount[j];
    // Breakpoints are held in the stored scale, so the value is brought there before the search.
    const double v = x[j] / colf(j);
    int k = f;
    // CurSeg counts from the column's own first segment. The range checks send a column the work
    // area does not cover, or an index outside its segments, to the search by value.
    if (pw && pw->CurSeg && j < work->Cols && pw->CurSeg[j] >= 0 && pw->CurSeg[j] < cnt)
      k = f + pw->CurSeg[j];
    else
      while (k < f + cnt - 1 && D->PWLRightEnd[k] < v) ++k;
    // Only inner breakpoints replace a bound; the first segment keeps the column's lower bound and
    // the last its upper. With right ends 2 and 5 and a third segment, a value of 3 is measured
    // against 2 and 5.
    if (k > f) lb[static_cast<std::size_t>(j)] = D->PWLRightEnd[k - 1] * colf(j);
    if (k < f + cnt - 1) ub[static_cast<std::size_t>(j)] = D->PWLRightEnd[k] * colf(j);
    // Segments are held in the stored scale.
    cost[static_cast<std::size_t>(j)] = D->PWLSlope[k] / (sigma * colf(j));
  }
  quality_constr_slacks_data(D, x, srec.data(), 1);

  // Primal part: residuals of the given slacks, constraint and bound violations.
  Worst cres, cresS, cvio, cvioS, bvio, bvioS;
  for (int i = 0; i < m; ++i) {
    const double sr = srec[static_cast<std::size_t>(i)];
    if (s) {
      const double r = std::fabs(s[i] - sr);
      cres.add(r, i);
      cresS.add(r * rowf(i), i);
    }
    const double sl = s ? s[i] : sr;
    // A '<' row needs a slack >= 0 and a '>' row one <= 0: slack -0.5 violates the first by 0.5
    // and satisfies the second.
    const double v = D->Sense[i] == '=' ? std::fabs(sl) : (D->Sense[i] == '<' ? std::max(-sl, 0.0) : std::max(sl, 0.0));
    cvio.add(v, i);
    cvioS.add(v * rowf(i), i);
  }
  // Quadratic and bilinear rows join the largest only.
  double qv = 0.0, bv = 0.0;
  int qk = -1, bk = -1;
  quality_max_qconstr_violation(model, x, &qv, &qk);
  quality_max_bilinear_violation(model, x, &bv, &bk);
  // Indices run on past the linear rows: quadratic rows start at m, bilinear ones at m + nq. A tie
  // keeps the earlier kind.
  if (qv > cvio.max) cvio.max = qv, cvio.index = m + qk;
  if (bv > cvio.max) cvio.max = bv, cvio.index = m + nq + bk;
  const auto finite = [&](double b) { return std::fabs(b) < inf; };
  for (int j = 0; j < n; ++j) {
    const double l = lb[static_cast<std::size_t>(j)], u = ub[static_cast<std::size_t>(j)];
    double v = 0.0;
    if (finite(l) && x[j] < l) v = l - x[j];
    else if (finite(u) && x[j] > u) v = x[j] - u;
    if (v > 0) {
      bvio.add(v, j);
      bvioS.add(v / colf(j), j);
    }
  }
  if (s) {
    put(st, kQConstrResidual, kQConstrResidualSum, kQConstrResidualIndex, cres);
    put(st, kQConstrSResidual, kQConstrSResidualSum, kQConstrSResidualIndex, cresS);
  }
  put(st, kQConstrVio, kQConstrVioSum, kQConstrVioIndex, cvio);
  put(st, kQConstrSVio, kQConstrSVioSum, kQConstrSVioIndex, cvioS);
  put(st, kQBoundVio, kQBoundVioSum, kQBoundVioIndex, bvio);
  put(st, kQBoundSVio, kQBoundSVioSum, kQBoundSVioIndex, bvioS);
  st->Quality[kQMaxVio] = std::max({s ? cres.max : 0.0, cvio.max, bvio.max});
  // Set before the dual part, so a call without y still leaves a usable primal record.
  st->QualityState = silent(env) ? 1 : 2;
  if (!y) return 0;
  if (D->NumBilinear > 0) return QRX_ERROR_INVALID_ARGUMENT;

  Worst dres, dresS, dvio, dvioS, cpl;
  // The recomputed reduced costs have no terms for quadratic constraints, so with such rows the
  // given d is taken over unchecked and no dual residual is formed.
  if (nq == 0) {
    // y is read only here; the residual routine takes it writable for its in-place form.
    quality_dual_residual(model, const_cast<double*>(y), drec.data(), D->NumQNZs > 0 ? x : nullptr,
                          segments ? cost.data() : nullptr);
    if (d)
      for (int j = 0; j < n; ++j) {
        const double r = std::fabs(drec[static_cast<std::size_t>(j)] - d[j]);
        dres.add(r, j);
        // Relative to the size of the reduced cost: without scaling, a difference of 0.2 at d = 3
        // counts as 0.05.
        dresS.add(r * sigma * colf(j) / (1.0 + std::fabs(d[j])), j);
      }
  } else if (d) {
    std::copy(d, d + n, drec.data());
  }
  for (int j = 0; j < n; ++j) {
    const double l = lb[static_cast<std::size_t>(j)], u = ub[static_cast<std::size_t>(j)];
    const bool lf = finite(l), uf = finite(u);
    // A column fixed within the tolerance may have a reduced cost of either sign.
    if (lf && uf && u - l <= tol) continue;
    const double dj = nq == 0 && d ? d[j] : drec[static_cast<std::size_t>(j)];
    double v = 0.0, w = 0.0;
    if (!withCompl) {
      // At the upper bound only a positive reduced cost is wrong, at the lower only a negative
      // one; the right sign makes v negative and is dropped below. Between the bounds any nonzero
      // value counts.
      if (uf && u - x[j] < tol) v = dj;
      else if (lf && x[j] - l < tol) v = -dj;
      else v = std::fabs(dj);
    } else if (!lf && !uf) {
      v = std::fabs(dj);
      w = std::fabs(dj * x[j]);
    } else if (!lf) {
      if (dj >= 0) v = dj;
      else w = -dj * (u - x[j]);
    } else if (!uf) {
      if (dj <= 0) v = -dj;
      else w = dj * (x[j] - l);
    } else if (dj >= 0) {
      w = dj * (x[j] - l);
      // Beyond a distance of 10 from the bound the reduced cost itself is the violation, not the
      // product. With l = 0 and dj = 0.5, x = 4 gives a product of 2, while x = 20 gives a dual
      // violation of 0.5.
      if (w > 10 * dj) v = dj, w = 0.0;
    } else {
      w = -dj * (u - x[j]);
      if (w > 10 * -dj) v = -dj, w = 0.0;
    }
    if (v > 0) {
      dvio.add(v, j);
      dvioS.add(v * colf(j) * sigma, j);
    }
    if (withCompl) cpl.add(w, j);
  }
  for (int i = 0; i < m; ++i) {
    const double v = D->Sense[i] == '=' ? 0.0 : (D->Sense[i] == '<' ? -y[i] : y[i]);
    if (v > 0) {
      // Dual indices number the columns first, then the linear rows from n and the quadratic rows
      // from n + m.
      dvio.add(v, n + i);
      dvioS.add(v * sigma / rowf(i), n + i);
    }
    if (withCompl) cpl.add(std::fabs((s ? s[i] : srec[static_cast<std::size_t>(i)]) * y[i]), n + i);
  }
  // Duals and slacks of quadratic rows follow the m linear ones in y and s. With no column scaling
  // here, the scaled and plain violations are the same number.
  if (!D->ColScale && nq > 0) {
    EnvBuffer<double> qs;
    if (!s && !qs.alloc_zeroed(env, static_cast<std::size_t>(nq))) return QRX_ERROR_OUT_OF_MEMORY;
    if (!s) quality_qconstr_slacks(model, x, qs.data());
    for (int k = 0; k < nq; ++k) {
      const double yk = y[m + k], sk = s ? s[m + k] : qs[static_cast<std::size_t>(k)];
      const char sense = D->QCSense[k];
      const double v = sense == '=' ? 0.0 : (sense == '<' ? -yk : yk);
      if (v > 0) {
        dvio.add(v, n + m + k);
        dvioS.add(v, n + m + k);
      }
      cpl.add(std::fabs(sk * yk), n + m + k);
    }
  }
  if (d && nq == 0) {
    put(st, kQDualResidual, kQDualResidualSum, kQDualResidualIndex, dres);
    put(st, kQDualSResidual, kQDualSResidualSum, kQDualSResidualIndex, dresS);
    st->Quality[kQMaxVio] = std::max(st->Quality[kQMaxVio], dres.max);
  }
  put(st, kQDualVio, kQDualVioSum, kQDualVioIndex, dvio);
  put(st, kQDualSVio, kQDualSVioSum, kQDualSVioIndex, dvioS);
  put(st, kQComplVio, kQComplVioSum, kQComplVioIndex, cpl);
  // The overall maximum is built up in steps from the unscaled figures only, so the primal value
  // stored earlier has to be part of this comparison.
  st->Quality[kQMaxVio] = std::max({st->Quality[kQMaxVio], dvio.max, cpl.max});
  return 0;
}
