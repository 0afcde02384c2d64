// Stand-in for the analysis tools' solution-quality routines until they are in the
// build. It measures linear models and models with a quadratic objective, in the
// caller's terms; models with quadratic or bilinear constraints or a piecewise-linear
// objective are refused with a message, never measured in part.
#include "model/quality.h"

#include <algorithm>
#include <cmath>

#include "model/attrget.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// The largest value with its index (replaced only by a strictly greater one) and the sum.
struct Worst {
  // Starting at 0 with a strict comparison means that when every value is 0 the index stays -1, so
  // no element is named.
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

// A negative OutputFlag is silent whatever else is set; at 0 it is silent only while no user
// callback is set.
bool silent(const SolverEnv* env) {
  const int out = param_int<kParOutputFlag>(env);
  return out < 0 || (out == 0 && env->UserCallback == nullptr);
}

void put(SolveStats* st, int value, int sum, int index, const Worst& w) {
  st->Quality[value] = w.max;
  st->Quality[sum] = w.sum;
  st->QualityIndex[index] = w.index;
}

}  // namespace

// State 2 marks a record made with output on and stays current; state 1, made silently, counts
// only while the environment is still silent, so turning output on asks for a new computation.
int quality_record_is_current(const SolverEnv* env, const SolveStats* stats) {
  if (!stats) return 0;
  return stats->QualityState == 2 || (stats->QualityState > 0 && silent(env)) ? 1 : 0;
}

// Only x and st are required; without either the call returns 0 and writes nothing. Missing slacks
// or reduced costs are replaced by recomputed ones, and without y the dual and complementarity
// entries keep their former contents. Refusal and allocation failure both return before st is
// touched.
int quality_compute_residuals(SolverModel* model, const double* x, const double* y, const double* s,
                              const double* d, SolveStats* st, int withCompl) {
  SolverEnv* env = model->Env;
  const ModelData* D = model->Data;
  if (D->NumQConstrs > 0 || D->NumBilinear > 0 || D->NumPWLObjVars > 0) {
    errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1,
                  "Solution quality of models with quadratic or bilinear constraints or piecewise-linear "
                  "objectives is not available in this build");
    return QRX_ERROR_NOT_SUPPORTED;
  }
  if (!x || !st) return 0;
  const int n = D->NumVars, m = D->NumConstrs;
  const double tol = param_dbl<param_row("FeasibilityTol")>(env);
  const double inf = mparam_inf_bound(env);
  const auto colf = [&](int j) { return D->ColScale ? D->ColScale[j] : 1.0; };
  const auto rowf = [&](int i) { return D->RowScale ? D->RowScale[i] : 1.0; };
  const double sigma = D->ColScale ? D->ObjScale : 1.0;
  // The caller's coefficient of stored entry q (row i) of column j.
  const auto coef = [&](int j, std::int64_t q) {
    // Undoes scaling and sign changes: a stored 6 with column factor 2 and row factor 3 reads as
    // 1, or as -1 in a '>' row. RowScale must exist whenever ColScale does.
    const int i = D->RowIndex[q];
    double a = D->ColValue[q];
    if (D->ColScale) a /= D->ColScale[j] * D->RowScale[i];
    if (D->Sense[i] == '>') a = -a;
    if (D->NegatedCols == 1 && D->ColNegated && D->ColNegated[j]) a = -a;
    return a;
  };
  // The extra element keeps the sizes above zero for a model without rows or columns.
  EnvBuffer<double> srec, drec, lb, ub;
  if (!srec.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !drec.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !lb.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !ub.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  attrget_lb(model, 0, n, nullptr, lb.data());
  attrget_ub(model, 0, n, nullptr, ub.data());
  // srec starts as the right-hand sides and loses a*x per entry, which leaves the slack b - Ax.
  attrget_rhs(model, 0, m, nullptr, srec.data());
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = D->ColStart[j]; q < D->ColStart[j] + D->ColLen[j]; ++q) srec[static_cast<std::size_t>(D->RowIndex[q])] -= coef(j, q) * x[j];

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
    // A slack of -0.5 violates a '<' row by 0.5 and a '>' row not at all; on an equality either
    // sign counts.
    const double v = D->Sense[i] == '=' ? std::fabs(sl) : (D->Sense[i] == '<' ? std::max(-sl, 0.0) : std::max(sl, 0.0));
    cvio.add(v, i);
    cvioS.add(v * rowf(i), i);
  }
  const auto finite = [&](double b) { return std::fabs(b) < inf; };
  for (int j = 0; j < n; ++j) {
    const double l = lb[static_cast<std::size_t>(j)], u = ub[static_cast<std::size_t>(j)];
    double v = 0.0;
    if (finite(l) && x[j] < l) v = l - x[j];
    else if (finite(u) && x[j] > u) v = x[j] - u;
    if (v > 0) {
      bvio.add(v, j);
      // Column factors multiply coefficients, so a distance in x is divided by them, while row
      // violations are multiplied by the row factor.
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
  // MaxVio is built from unscaled values only; the dual part below can raise it further.
  st->Quality[kQMaxVio] = std::max({s ? cres.max : 0.0, cvio.max, bvio.max});

  if (y) {
    // Reduced costs recomputed from the duals: c + A'y + Q x in the minimisation form.
    double c = 0.0;
    for (int j = 0; j < n; ++j) {
      attrget_obj(model, j, 1, nullptr, &c);
      // Multiplying by ObjSense turns a maximisation cost of 3 into -3, the form in which the sign
      // tests below hold.
      double v = D->ObjSense * c;
      for (std::int64_t q = D->ColStart[j]; q < D->ColStart[j] + D->ColLen[j]; ++q)
        v += coef(j, q) * y[D->RowIndex[q]];
      drec[static_cast<std::size_t>(j)] = v;
    }
    for (int k = 0; k < D->NumQNZs; ++k) {
      const int r = D->QRow[k], cc = D->QCol[k];
      double qv = D->QVal[k];
      if (D->ColScale) qv /= D->ColScale[r] * D->ColScale[cc] * sigma;
      // Each entry gives half its product to both of its columns. A diagonal entry hits the same
      // column twice: 4 at x = 3 adds 6 + 6 = 12, the derivative of 0.5*4*x*x.
      drec[static_cast<std::size_t>(r)] += 0.5 * qv * x[cc];
      drec[static_cast<std::size_t>(cc)] += 0.5 * qv * x[r];
    }
    Worst dres, dresS, dvio, dvioS, cpl;
    if (d)
      for (int j = 0; j < n; ++j) {
        const double r = std::fabs(drec[static_cast<std::size_t>(j)] - d[j]);
        dres.add(r, j);
        // The scaled residual is relative to the given reduced cost: with unit factors, 0.2
        // against d = 3 counts as 0.05.
        dresS.add(r * sigma * colf(j) / (1.0 + std::fabs(d[j])), j);
      }
    for (int j = 0; j < n; ++j) {
      const double l = lb[static_cast<std::size_t>(j)], u = ub[static_cast<std::size_t>(j)];
      const bool lf = finite(l), uf = finite(u);
      // In a column fixed within the tolerance, a reduced cost of either sign is acceptable.
      if (lf && uf && u - l <= tol) continue;
      const double dj = d ? d[j] : drec[static_cast<std::size_t>(j)];
      double v = 0.0, w = 0.0;
      // Without complementarity the position of x decides: at the upper bound a positive dj is
      // wrong, at the lower a negative one, and in between any nonzero. A negative v means the
      // sign is right and is dropped below.
      if (!withCompl) {
        if (uf && u - x[j] < tol) v = dj;
        else if (lf && x[j] - l < tol) v = -dj;
        else v = std::fabs(dj);
      } else if (!lf && !uf) {
        v = std::fabs(dj);
        w = std::fabs(dj * x[j]);
      } else if (!lf) {
        // With no lower bound a positive dj has nothing to rest on and is a dual violation; a
        // negative one is weighed by the distance to the upper bound.
        if (dj >= 0) v = dj;
        else w = -dj * (u - x[j]);
      } else if (!uf) {
        if (dj <= 0) v = -dj;
        else w = dj * (x[j] - l);
      } else if (dj >= 0) {
        w = dj * (x[j] - l);
        // More than 10 away from the bound, the product gives way to a dual violation. With dj =
        // 0.5 and l = 0, x = 4 leaves w = 2, but x = 20 gives 10 > 5, so v = 0.5 and w = 0.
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
      // In this sign convention '<' rows need y >= 0 and '>' rows y <= 0; equalities accept both.
      const double v = D->Sense[i] == '=' ? 0.0 : (D->Sense[i] == '<' ? -y[i] : y[i]);
      if (v > 0) {
        // Rows follow the columns in the shared index range, so an index of n or more means row
        // index - n.
        dvio.add(v, n + i);
        dvioS.add(v * sigma / rowf(i), n + i);
      }
      if (withCompl) cpl.add(std::fabs((s ? s[i] : srec[static_cast<std::size_t>(i)]) * y[i]), n + i);
    }
    if (d) {
      put(st, kQDualResidual, kQDualResidualSum, kQDualResidualIndex, dres);
      put(st, kQDualSResidual, kQDualSResidualSum, kQDualSResidualIndex, dresS);
      st->Quality[kQMaxVio] = std::max(st->Quality[kQMaxVio], dres.max);
    }
    put(st, kQDualVio, kQDualVioSum, kQDualVioIndex, dvio);
    put(st, kQDualSVio, kQDualSVioSum, kQDualSVioIndex, dvioS);
    // Without withCompl nothing was added to cpl, so this stores 0 with index -1.
    put(st, kQComplVio, kQComplVioSum, kQComplVioIndex, cpl);
    st->Quality[kQMaxVio] = std::max({st->Quality[kQMaxVio], dvio.max, cpl.max});
  }
  // Set last, so the state changes only once all the values are in place.
  st->QualityState = silent(env) ? 1 : 2;
  return 0;
}

// Computes b - Ax in the caller's units but in the stored row signs; s needs room for NumConstrs
// values.
void quality_constr_slacks_data(const ModelData* D, const double* x, double* s, int turn) {
  const int n = D->NumVars, m = D->NumConstrs;
  for (int i = 0; i < m; ++i) s[i] = D->Rhs[i] / (D->RowScale ? D->RowScale[i] : 1.0);
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = D->ColStart[j]; q < D->ColStart[j] + D->ColLen[j]; ++q) {
      const int i = D->RowIndex[q];
      double a = D->ColValue[q];
      if (D->ColScale) a /= D->ColScale[j] * D->RowScale[i];
      if (D->NegatedCols == 1 && D->ColNegated && D->ColNegated[j]) a = -a;
      s[i] -= a * x[j];
    }
  // One turn per row replaces a turn per coefficient. With x + y >= 2 stored as -x - y <= -2, the
  // point (2, 2) gives 2, turned to -2, which equals 2 - 4 in the caller's signs.
  if (turn)
    for (int i = 0; i < m; ++i)
      if (D->Sense[i] == '>') s[i] = -s[i];
}

void quality_constr_slacks(SolverModel* model, const double* x, double* s, int turn) {
  quality_constr_slacks_data(model->Data, x, s, turn);
}
