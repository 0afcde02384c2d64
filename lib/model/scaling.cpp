// Scaling and unscaling of the model data, and the solution maps between the spaces.
#include "model/scaling.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "model/lifecycle.h"
#include "model/marray.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/warmstart.h"
#include "model/workhooks.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"

namespace {

constexpr int kOOM = QRX_ERROR_OUT_OF_MEMORY;

struct ScaleParams {
  double objScale;
  double rhsScale;
  double inf;
  int altScale;
  int intBasis;
  int method;
};

ScaleParams read_params(const SolverEnv* env) {
  return {param_dbl<param_row("ObjScale")>(env),       param_dbl<param_row("QUOR_PAR_RHSSCALE")>(env),
          param_dbl<param_row("QUOR_PAR_INFBOUND")>(env), param_int<param_row("QUOR_PAR_ALTSCALE")>(env),
          param_int<param_row("QUOR_PAR_INTBASIS")>(env), param_int<param_row("Method")>(env)};
}

// Factors are drawn at random on working copies with QUOR_PAR_ALTSCALE; the model's
// seed word drives the generator so that a run repeats itself.
struct Rng {
  SolverModel* model;
  bool on;
  double next() { return misc_rand_double(&model->Seed); }
};

void free_row_copy(SolverEnv* env, ModelData* d) {
  marray_free(env, d->RowStart);
  marray_free(env, d->RowEnd);
  marray_free(env, d->RowAux);
  marray_free(env, d->RowColIndex);
  marray_free(env, d->RowValue);
}

template <class F>
void for_col(const ModelData* d, int j, F&& f) {
  const std::int64_t b = d->ColStart[j], e = b + d->ColLen[j];
  for (std::int64_t q = b; q < e; ++q) f(q, d->RowIndex[q]);
}

// ---------------------------------------------------------------- factor kernels

// rowmax_i = max_j |c_j a_ij|, where an entry of a column without finite upper bound
// that exceeds cap counts as max(cap, sqrt(e)); rowmin_i the smallest |c_j a_ij|.
void row_max(const ModelData* d, const double* c, double* rowmin, double* rowmax, double cap) {
  const int n = d->NumVars, m = d->NumConstrs;
  for (int i = 0; i < m; ++i) {
    rowmax[i] = 0.0;
    if (rowmin) rowmin[i] = 1e100;
  }
  for (int j = 0; j < n; ++j) {
    const double cj = std::fabs(c[j]);
    const bool freeUp = !scale_upper_finite(d, j);
    for_col(d, j, [&](std::int64_t q, int i) {
      const double e = std::fabs(cj * d->ColValue[q]);
      const double v = freeUp && e > cap ? std::max(cap, std::sqrt(e)) : e;
      rowmax[i] = std::max(rowmax[i], v);
      if (rowmin) rowmin[i] = std::min(rowmin[i], e);
    });
  }
}

// How far one pass may move a factor p: by at most the ratio, and onto a power of two
// unless the factors are drawn at random, so that unscaling gives the data back exactly.
double clamp_low(double p, double ratio, bool random) {
  if (random) return p / ratio;
  const double t = scale_pow2(p / ratio);
  return t < p / ratio ? 2 * t : t;
}
double clamp_high(double p, double ratio, bool random) { return random ? p * ratio : scale_pow2(p * ratio); }

void row_factors(int m, Rng& rng, const double* rowmax, double* r, int* changed, double ratio) {
  for (int i = 0; i < m; ++i) {
    if (!(rowmax[i] > 0)) continue;
    double t;
    if (rng.on)
      t = (rng.next() + 1.0) / rowmax[i];
    else
      t = rowmax[i] > 0.5 && rowmax[i] < 2.0 ? 1.0 : scale_pow2(1.0 / rowmax[i]);
    const double lo = clamp_low(r[i], ratio, rng.on), hi = clamp_high(r[i], ratio, rng.on);
    if (t < lo) {
      t = lo;
      *changed = 1;
    } else if (t > hi) {
      t = hi;
      *changed = 1;
    }
    r[i] = t;
  }
}

// Open columns (c_j < 0) get -target; fixed ones (c_j > 0) are left alone.
void col_factors(const ModelData* d, Rng& rng, const double* r, double* c, bool useBounds, int* changed,
                 double ratio) {
  for (int j = 0; j < d->NumVars; ++j) {
    if (!(c[j] < 0)) continue;
    double colmax = 0.0;
    for_col(d, j, [&](std::int64_t q, int i) { colmax = std::max(colmax, std::fabs(d->ColValue[q] * r[i])); });
    double b = colmax > 0 ? 1.0 / colmax : 1.0;
    if (useBounds) {
      const double al = std::fabs(d->Lb[j]), au = std::fabs(d->Ub[j]);
      double w = al >= 1e30 || al < 1.0 ? 1.0 : al;
      if (au < 1e30 && w <= au) w = au;
      b = std::sqrt(b * w);
    }
    double t;
    if (rng.on)
      t = (rng.next() + 1.0) * b;
    else
      t = b > 0.5 && b < 2.0 ? 1.0 : scale_pow2(b);
    const double p = -c[j], lo = clamp_low(p, ratio, rng.on), hi = clamp_high(p, ratio, rng.on);
    if (t < lo) {
      t = lo;
      *changed = 1;
    } else if (t > hi) {
      t = hi;
      *changed = 1;
    }
    c[j] = -t;
  }
}

// Open columns carry their factor negated while the passes run.
void settle_col_factors(int n, double* c) {
  for (int j = 0; j < n; ++j) c[j] = std::fabs(c[j]);
}

// A value scaled by powers of two comes back bit for bit only while every step of the
// way stays a normal double: a step into infinity or into the subnormal range loses it.
bool stays_normal(double v) { return std::isfinite(v) && std::fabs(v) >= DBL_MIN; }
bool scales_exactly(double x, double v) { return x == 0 || stays_normal(v); }
bool stays_below(double v, double inf) { return std::fabs(v) < std::min(inf, kStoredInfBound); }

// The segment form of piecewise-linear terms under factors c and objective scale s.
bool pwl_reversible(const ModelData* d, const double* c, double s) {
  if (d->NumPWLInUse <= 0 || !d->PWLSegCount || !d->PWLSegStart) return true;
  for (int j = 0; j < d->NumVars; ++j)
    for (int k = d->PWLSegStart[j]; k < d->PWLSegStart[j] + d->PWLSegCount[j]; ++k) {
      const double a = d->PWLSlope[k], b = d->PWLIntercept[k], x = d->PWLRightEnd[k];
      if ((a < kStoredInfBound && !scales_exactly(a, a * (s * c[j]))) || !scales_exactly(b, b * s) ||
          (std::isfinite(x) && std::fabs(x) < kStoredInfBound && !scales_exactly(x, x / c[j])))
        return false;
    }
  return true;
}

// Whether factors c, r and objective scale s keep every stored value (and each product
// that unscaling divides by) within the normal range, so that unscaling restores the
// user's data exactly. Each check follows the order of operations of the passes below.
bool factors_reversible(const ModelData* d, const double* c, const double* r, double s, double inf, bool exact) {
  const int n = d->NumVars, m = d->NumConstrs;
  for (int j = 0; j < n; ++j) {
    if (!stays_normal(c[j]) || !stays_normal(c[j] * s)) return false;
    bool ok = true;
    for_col(d, j, [&](std::int64_t q, int i) {
      const double a = d->ColValue[q];
      ok = ok && stays_normal(c[j] * r[i]) && scales_exactly(a, a * c[j]) && scales_exactly(a, a * c[j] * r[i]) &&
           (!exact || a * c[j] * r[i] / (c[j] * r[i]) == a);
    });
    if (!ok) return false;
    // A finite bound or right-hand side must also stay finite when scaled, or it would
    // read as none.
    for (const double b : {d->Lb[j], d->Ub[j]})
      if (std::fabs(b) < kStoredInfBound && (!scales_exactly(b, b / c[j]) || !stays_below(b / c[j], inf)))
        return false;
    if (!scales_exactly(d->Obj[j], d->Obj[j] * c[j]) || !scales_exactly(d->Obj[j], d->Obj[j] * c[j] * s))
      return false;
  }
  for (int i = 0; i < m; ++i)
    if (!stays_normal(r[i]) || !scales_exactly(d->Rhs[i], d->Rhs[i] * r[i]) ||
        (std::fabs(d->Rhs[i]) < inf) != (std::fabs(d->Rhs[i] * r[i]) < inf))
      return false;
  for (int k = 0; k < d->NumQNZs; ++k) {
    const double f = c[d->QRow[k]] * c[d->QCol[k]] * s, q = d->QVal[k];
    if (!stays_normal(f) || !scales_exactly(q, q * c[d->QRow[k]] * c[d->QCol[k]] * s)) return false;
  }
  return pwl_reversible(d, c, s);
}

// The objective scale s on an objective already scaled by c (piecewise-linear terms
// still in their own units).
bool objective_scale_reversible(const ModelData* d, const double* c, double s) {
  for (int j = 0; j < d->NumVars; ++j)
    if (!stays_normal(c[j] * s) || !scales_exactly(d->Obj[j], d->Obj[j] * s)) return false;
  return pwl_reversible(d, c, s);
}

// The right-hand-side scale Pw on data already scaled by c, r and s.
bool rhs_scale_reversible(const ModelData* d, const double* c, const double* r, double s, double Pw) {
  if (!stays_normal(s / Pw)) return false;
  for (int i = 0; i < d->NumConstrs; ++i)
    if (!stays_normal(r[i] / Pw) || !scales_exactly(d->Rhs[i], d->Rhs[i] / Pw)) return false;
  for (int j = 0; j < d->NumVars; ++j) {
    if (!stays_normal(c[j] * Pw)) return false;
    if (scale_lower_finite(d, j) && !scales_exactly(d->Lb[j], d->Lb[j] / Pw)) return false;
    if (scale_upper_finite(d, j) && !scales_exactly(d->Ub[j], d->Ub[j] / Pw)) return false;
  }
  return true;
}

void apply_matrix_factors(ModelData* d, const double* r, const double* c) {
  for (int j = 0; j < d->NumVars; ++j)
    for_col(d, j, [&](std::int64_t q, int i) { d->ColValue[q] = d->ColValue[q] * c[j] * r[i]; });
}

// Geometric-mean factors; scratch: fixed marks (n) and row minima (m). If it gives up,
// *giveUp is 1 and the factors are back to r = 1 and c = -1 for open columns.
void geometric(ModelData* d, double* r, double* c, double* rowmax, double* rowmin, unsigned char* fixed,
               int* giveUp) {
  const int n = d->NumVars, m = d->NumConstrs;
  for (int j = 0; j < n; ++j) {
    fixed[j] = c[j] > 0;
    if (!fixed[j]) c[j] = 1.0;
  }
  for (int i = 0; i < m; ++i) r[i] = 1.0;
  const auto clamp = [](double v) { return std::min(std::max(v, 1e-14), 1e14); };
  double G0 = 0, prevG = 0;
  for (int k = 0; k < 10; ++k) {
    double G = 0, maxHi = 0, minLo = 1e300;
    for (int j = 0; j < n; ++j) {
      if (fixed[j] || d->ColLen[j] == 0) continue;
      double lo = 1e300, hi = 0;
      for_col(d, j, [&](std::int64_t q, int i) {
        const double e = std::fabs(r[i] * d->ColValue[q]);
        lo = std::min(lo, e);
        hi = std::max(hi, e);
      });
      const double ratio = lo > 0 ? hi / lo : 0.0;
      G = std::max(G, ratio);
      maxHi = std::max(maxHi, hi);
      minLo = std::min(minLo, lo);
      if (k >= 1) c[j] = hi > 0 ? clamp(1.0 / std::sqrt(std::max(lo, 1e-4 * hi) * hi)) : 1.0;
    }
    if (maxHi == 1.0 && minLo == 1.0) break;
    if (k == 0) G0 = G;
    if (k == 1 && giveUp && G0 <= G) {
      *giveUp = 1;
      for (int i = 0; i < m; ++i) r[i] = 1.0;
      for (int j = 0; j < n; ++j)
        if (!fixed[j]) c[j] = -1.0;
      return;
    }
    if (k >= 1 && G >= 0.9 * prevG) break;
    prevG = G;
    row_max(d, c, rowmin, rowmax, 1e100);
    for (int i = 0; i < m; ++i)
      r[i] = rowmax[i] > 0 ? clamp(1.0 / std::sqrt(rowmax[i] * std::max(rowmin[i], 1e-4 * rowmax[i]))) : 1.0;
  }
  for (int j = 0; j < n; ++j) {
    if (fixed[j]) continue;
    double hi = 0;
    for_col(d, j, [&](std::int64_t q, int i) { hi = std::max(hi, std::fabs(r[i] * d->ColValue[q])); });
    c[j] = hi > 0 ? 1.0 / hi : 1.0;
  }
  row_max(d, c, nullptr, rowmax, 1e100);
  for (int i = 0; i < m; ++i) r[i] = scale_pow2(rowmax[i] > 0 ? 1.0 / rowmax[i] : 1.0);
  for (int j = 0; j < n; ++j) c[j] = scale_pow2(c[j]);
}

void method3(ModelData* d, Rng& rng, double* r, double* c, double* rowmax) {
  const int m = d->NumConstrs;
  int changed = 0;
  col_factors(d, rng, r, c, true, &changed, 2.0);
  bool ended = false;
  for (int sweep = 1; sweep <= 8; ++sweep) {
    changed = 0;
    row_max(d, c, nullptr, rowmax, 1e8);
    row_factors(m, rng, rowmax, r, &changed, 2.0);
    col_factors(d, rng, r, c, sweep <= 2, &changed, 2.0);
    if (changed) continue;
    if (sweep <= 2) {
      // One more column pass without bounds counts as sweep 3.
      changed = 0;
      col_factors(d, rng, r, c, false, &changed, 2.0);
      if (changed) {
        sweep = 3;
        continue;
      }
    }
    ended = true;
    break;
  }
  if (!ended) {
    int unused = 0;
    row_max(d, c, nullptr, rowmax, 1e8);
    row_factors(m, rng, rowmax, r, &unused, 1e100);
    col_factors(d, rng, r, c, false, &unused, 1e100);
  }
  settle_col_factors(d->NumVars, c);
}

// ---------------------------------------------------------------- whole-data passes

// Bounds of column j divided (dir 1) or multiplied (dir -1) by f where the flags say finite.
void scale_bounds(ModelData* d, int j, double f, int dir) {
  if (scale_lower_finite(d, j)) d->Lb[j] = dir > 0 ? d->Lb[j] / f : d->Lb[j] * f;
  if (scale_upper_finite(d, j)) d->Ub[j] = dir > 0 ? d->Ub[j] / f : d->Ub[j] * f;
}

// The segment form in the scaled space: slope * s * c, intercept * s, right end / c
// (an infinite last end stays). The user form keeps the user's units.
void scale_pwl(ModelData* d, const double* c, double s, double inf, int dir) {
  if (d->NumPWLInUse <= 0 || !d->PWLSegCount || !d->PWLSegStart) return;
  for (int j = 0; j < d->NumVars; ++j) {
    const int ns = d->PWLSegCount[j];
    const int b = d->PWLSegStart[j];
    for (int k = b; k < b + ns; ++k) {
      const double f = s * c[j];
      if (d->PWLSlope[k] < kStoredInfBound) d->PWLSlope[k] = dir > 0 ? d->PWLSlope[k] * f : d->PWLSlope[k] / f;
      d->PWLIntercept[k] = dir > 0 ? d->PWLIntercept[k] * s : d->PWLIntercept[k] / s;
      double& x = d->PWLRightEnd[k];
      if (std::fabs(x) >= inf) continue;
      x = dir > 0 ? x / c[j] : x * c[j];
    }
  }
}

// The data scaled with complete factors (kept ones being reused).
void apply_all(ModelData* d, const double* c, const double* r, double s, double inf) {
  const int n = d->NumVars, m = d->NumConstrs;
  for (int j = 0; j < n; ++j) {
    for_col(d, j, [&](std::int64_t q, int i) { d->ColValue[q] = d->ColValue[q] * c[j] * r[i]; });
    scale_bounds(d, j, c[j], 1);
    d->Obj[j] = d->Obj[j] * c[j] * s;
  }
  for (int i = 0; i < m; ++i) d->Rhs[i] *= r[i];
  for (int k = 0; k < d->NumQNZs; ++k) d->QVal[k] = d->QVal[k] * c[d->QRow[k]] * c[d->QCol[k]] * s;
  scale_pwl(d, c, s, inf, 1);
}

// Negates every column whose only infinite bound is the lower one. The flags are
// refreshed from the values first, so that they describe the bounds being scaled.
int negate_free_below(SolverModel* model, ModelData* d, double inf) {
  const int n = d->NumVars;
  for (int j = 0; j < n; ++j)
    d->InfFlags[j] = static_cast<unsigned char>((d->Lb[j] <= -inf ? kInfLower : 0) | (d->Ub[j] >= inf ? kInfUpper : 0));
  bool any = false;
  for (int j = 0; j < n; ++j) {
    if (d->InfFlags[j] != kInfLower) continue;
    if (int rc = scale_toggle_column(model, d, j); rc != 0) return rc;
    any = true;
  }
  d->NegatedCols = any ? 1 : -1;
  return 0;
}

// The objective-row rule: a model whose objective sits in rows of tiny right-hand side
// (one marking column each) and whose other objective and matrix entries are small gets
// those rows and the objective scaled up together. Returns the objective scale, or 0
// when the rule does not apply.
double objective_row_rule(ModelData* d, double* c, double* r, int* mark, unsigned char* marking) {
  const int n = d->NumVars, m = d->NumConstrs;
  for (int i = 0; i < m; ++i) mark[i] = 0;
  double R = 0, O = 0, A = 0;
  for (int j = 0; j < n; ++j) {
    marking[j] = 0;
    if (d->ColLen[j] == 1) {
      const int i = d->RowIndex[d->ColStart[j]];
      if (std::fabs(d->Rhs[i]) < 0.01) {
        mark[i] = 1;
        marking[j] = 1;
        R = std::max(R, std::fabs(d->Rhs[i]));
        continue;
      }
    }
    const double o = std::fabs(d->Obj[j]);
    if (o > 0.01) return 0.0;
    O = std::max(O, o);
  }
  for (int j = 0; j < n; ++j) {
    if (marking[j]) continue;
    bool big = false;
    for_col(d, j, [&](std::int64_t q, int i) {
      if (!mark[i]) return;
      const double a = std::fabs(d->ColValue[q]);
      if (a > 0.01) big = true;
      A = std::max(A, a);
    });
    if (big) return 0.0;
  }
  if (!(A >= 1e-13)) return 0.0;
  double t = std::max(A, O);
  if (R > 0) t = std::min(t, R);
  const double u = t < 1e-6 ? scale_pow2(1e6) : scale_pow2(1.0 / t);
  for (int j = 0; j < n; ++j) {
    if (marking[j]) {
      c[j] /= u;
      d->Obj[j] /= u;
      scale_bounds(d, j, u, -1);
    } else {
      for_col(d, j, [&](std::int64_t q, int i) {
        if (mark[i]) d->ColValue[q] *= u;
      });
    }
  }
  for (int i = 0; i < m; ++i)
    if (mark[i]) {
      r[i] *= u;
      d->Rhs[i] *= u;
    }
  return u;
}

// o of the general objective rule from the largest and smallest magnitudes.
double objective_o(double big, double small) { return std::sqrt(big / small) > 1e4 ? big / 1e4 : std::sqrt(big * small); }

double objective_scale(const ModelData* d, double mode) {
  const int n = d->NumVars;
  if (mode > 0) return scale_pow2(1.0 / mode);
  if (d->NumPWLObjVars > 0) return 1.0;
  double big = 0, small = 1e100;
  for (int j = 0; j < n; ++j) {
    const double a = std::fabs(d->Obj[j]);
    if (a == 0) continue;
    big = std::max(big, a);
    small = std::min(small, a);
  }
  if (big == 0) return 1.0;
  double o = objective_o(big, small);
  if (mode == 0) {
    const double h = std::min(100.0 / big, 1.0 / (10.0 * std::sqrt(std::max(small, 1e-6) * big)));
    return h >= 2 ? scale_pow2(std::min(h, 1000.0)) : 1.0;
  }
  if (mode == -2) {
    if (big >= 1e7) {
      // An isolated group of huge coefficients does not set the scale.
      int count[16] = {};
      for (int j = 0; j < n; ++j) {
        const double a = std::fabs(d->Obj[j]);
        if (a == 0) continue;
        int k = a < 1 ? 0 : static_cast<int>(std::floor(std::log10(a))) + 1;
        count[std::min(k, 15)]++;
      }
      int top = 15;
      while (top > 0 && count[top] == 0) --top;
      int g = top;
      while (g >= 0 && count[g] != 0) --g;
      int l = g - 1;
      while (l >= 0 && count[l] == 0) --l;
      if (g >= 0 && l >= 0 && g > l + 3) {
        big = std::pow(10.0, l);
        o = objective_o(big, small);
      }
    }
    return o != 0 && !(o > 0.5 && o < 2) ? scale_pow2(1.0 / o) : 1.0;
  }
  return o != 0 ? scale_pow2(std::pow(big, mode)) : 1.0;
}

}  // namespace

// ---------------------------------------------------------------- helpers

ModelData* scale_target(SolverModel* model) { return model->Scaled ? model->Scaled : model->Data; }

double scale_pow2(double x) {
  if (!(x > 0)) return 1.0;
  if (std::isinf(x)) return std::ldexp(1.0, 1023);
  return std::ldexp(1.0, std::ilogb(x));
}

int scale_col_negated(const ModelData* d, int j) { return d->ColNegated && d->ColNegated[j] == 1 ? 1 : 0; }

int scale_lower_finite(const ModelData* d, int j) {
  if (!d->InfFlags) return std::fabs(d->Lb[j]) < kStoredInfBound;
  return !(d->InfFlags[j] & (scale_col_negated(d, j) ? kInfUpper : kInfLower));
}

int scale_upper_finite(const ModelData* d, int j) {
  if (!d->InfFlags) return std::fabs(d->Ub[j]) < kStoredInfBound;
  return !(d->InfFlags[j] & (scale_col_negated(d, j) ? kInfLower : kInfUpper));
}

int scale_toggle_column(SolverModel* model, ModelData* d, int j) {
  if (!d->ColNegated && !marray_make(model->Env, d->ColNegated, std::max(d->ColCap, d->NumVars),
                                     static_cast<signed char>(0)))
    return kOOM;
  d->Obj[j] = -d->Obj[j];
  const double lo = d->Lb[j];
  d->Lb[j] = -d->Ub[j];
  d->Ub[j] = -lo;
  for_col(d, j, [&](std::int64_t q, int) { d->ColValue[q] = -d->ColValue[q]; });
  d->ColNegated[j] = static_cast<signed char>(d->ColNegated[j] ? 0 : 1);
  return 0;
}

// ---------------------------------------------------------------- scaling

int utility_scale_model(SolverModel* model, int method) {
  SolverEnv* env = model->Env;
  ModelData* d = scale_target(model);
  const int n = d->NumVars, m = d->NumConstrs;
  if (n == 0) return 0;
  const ScaleParams P = read_params(env);
  const bool autoObj = method == -1 && d->NumQNZs == 0 && P.objScale == 0;

  if (!model->Aux && d->NegatedCols == 0 && d->InfFlags && d->NumQNZs == 0 && d->NumCones == 0 &&
      d->NumPWLObjVars == 0)
    if (int rc = negate_free_below(model, d, P.inf); rc != 0) return rc;
  if (method == 0) return 0;
  if (d->ColScale) return 0;  // already scaled

  if (d->KeptScale) {
    if (d->NumKeptScale == n + m && factors_reversible(d, d->KeptScale, d->KeptScale + n, d->KeptObjScale, P.inf, false)) {
      d->ColScale = d->KeptScale;
      d->RowScale = d->ColScale + n;
      d->ObjScale = d->KeptObjScale;
      d->KeptScale = nullptr;
      d->NumKeptScale = 0;
      apply_all(d, d->ColScale, d->RowScale, d->ObjScale, P.inf);
      free_row_copy(env, d);
      return 0;
    }
    marray_free(env, d->KeptScale);
    d->NumKeptScale = 0;
    // Norms kept with those factors would misprice the new scale.
    model_drop_dual_norms(model);
  }

  // Every array is had before the data is touched, so a failure leaves it as it was.
  // The factor array is last: once it exists nothing can fail, and it passes to the data.
  EnvBuffer<double> rowmax, rowmin;
  EnvBuffer<int> mark;
  EnvBuffer<unsigned char> colmark;
  const std::size_t mm = static_cast<std::size_t>(std::max(m, 1));
  double* c = nullptr;
  if (!rowmax.alloc_zeroed(env, mm) || !rowmin.alloc_zeroed(env, mm) || !mark.alloc_zeroed(env, mm) ||
      !colmark.alloc_zeroed(env, static_cast<std::size_t>(n)) ||
      !marray_make(env, c, static_cast<std::int64_t>(n) + m, 0.0))
    return kOOM;
  double* r = c + n;
  // A column with a bound on the wrong side of infinity (lower at +inf, upper at -inf)
  // keeps factor 1: such a bound is not finite, and the simplex must still see it at
  // infinity to report the column's bad bounds.
  for (int j = 0; j < n; ++j) c[j] = d->Lb[j] >= P.inf || d->Ub[j] <= -P.inf ? 1.0 : -1.0;
  for (int i = 0; i < m; ++i) r[i] = 1.0;
  if (d->NumCones > 0 && d->ConeStart && d->ConeMember)
    for (int k = d->ConeStart[0]; k < d->ConeStart[d->NumCones]; ++k) c[d->ConeMember[k]] = 1.0;

  double objMode = 0;
  if (d->NumQNZs > 0) {
    double e = 1.0;
    if (P.objScale > 0) {
      e = scale_pow2(1.0 / P.objScale);
    } else if (P.objScale < 0 && P.objScale > -3) {
      double big = 0;
      for (int j = 0; j < n; ++j) big = std::max(big, std::fabs(d->Obj[j]));
      e = big > 0 ? scale_pow2(std::pow(big, P.objScale)) : 1.0;
    }
    for (int k = 0; k < d->NumQNZs; ++k) {
      if (d->QRow[k] != d->QCol[k]) continue;
      const double t = std::sqrt(std::fabs(d->QVal[k]) * e);
      if (t > 0) c[d->QRow[k]] = scale_pow2(1.0 / t);
    }
  } else if ((P.objScale == 0 || P.objScale <= -3) && d->Kind == 1) {
    objMode = -2;
  } else if (P.objScale == 1) {
    objMode = -3;
  } else {
    objMode = P.objScale;
  }

  Rng rng{model, false};
  const bool workingCopy = model->Root && model->Root != model;
  bool applied = false;
  if (method == -1) {
    const int kept = d->ScaleMethod >= 1 && d->ScaleMethod <= 3 ? d->ScaleMethod : 0;
    if (kept) {
      method = kept;
    } else if (d->Kind == 4) {
      method = 1;
    } else if (P.intBasis > 0 || P.method != 2 || n < 10000 || m < 500) {
      method = 3;
    } else {
      double bmax = 0;
      for (int j = 0; j < n; ++j) {
        if (d->Lb[j] > -P.inf) bmax = std::max(bmax, -d->Lb[j]);
        if (d->Ub[j] < P.inf) bmax = std::max(bmax, d->Ub[j]);
      }
      if (bmax >= 1e10) {
        method = 3;
      } else {
        int gaveUp = 0;
        geometric(d, r, c, rowmax.data(), rowmin.data(), colmark.data(), &gaveUp);
        method = gaveUp ? 3 : 2;
        applied = !gaveUp;
      }
    }
  }
  d->ScaleMethod = method;
  if (!applied) {
    rng.on = P.altScale == 1 && workingCopy && (method == 1 || method == 3);
    if (method == 1) {
      int changed = 0;
      row_max(d, c, nullptr, rowmax.data(), 1e100);
      row_factors(m, rng, rowmax.data(), r, &changed, 1e100);
      col_factors(d, rng, r, c, false, &changed, 1e100);
      settle_col_factors(n, c);
    } else if (method == 2) {
      geometric(d, r, c, rowmax.data(), rowmin.data(), colmark.data(), nullptr);
    } else {
      method3(d, rng, r, c, rowmax.data());
    }
  }
  // Data near the ends of the double range keeps factor 1 rather than be changed by
  // the round trip through the scaled space.
  if (!factors_reversible(d, c, r, 1.0, P.inf, !rng.on)) {
    for (int j = 0; j < n; ++j) c[j] = 1.0;
    for (int i = 0; i < m; ++i) r[i] = 1.0;
  }
  apply_matrix_factors(d, r, c);

  for (int j = 0; j < n; ++j) {
    scale_bounds(d, j, c[j], 1);
    d->Obj[j] *= c[j];
  }
  for (int i = 0; i < m; ++i) d->Rhs[i] *= r[i];

  double s = 1.0;
  const double u = autoObj && m > 0 ? objective_row_rule(d, c, r, mark.data(), colmark.data()) : 0.0;
  if (u > 0) {
    s = u;
  } else if (objMode != -3 && m > 0 && d->NumQNZs == 0) {
    s = objective_scale(d, objMode);
    if (!objective_scale_reversible(d, c, s)) s = 1.0;
  }
  if (s != 1.0)
    for (int j = 0; j < n; ++j) d->Obj[j] *= s;

  if (P.rhsScale != 1.0 && d->NumQNZs == 0 && rhs_scale_reversible(d, c, r, s, scale_pow2(P.rhsScale))) {
    const double Pw = scale_pow2(P.rhsScale);
    for (int i = 0; i < m; ++i) {
      r[i] /= Pw;
      d->Rhs[i] /= Pw;
    }
    for (int j = 0; j < n; ++j) {
      c[j] *= Pw;
      scale_bounds(d, j, Pw, 1);
    }
    s /= Pw;
  }

  for (int k = 0; k < d->NumQNZs; ++k) d->QVal[k] = d->QVal[k] * c[d->QRow[k]] * c[d->QCol[k]] * s;
  scale_pwl(d, c, s, P.inf, 1);

  d->ColScale = c;
  d->RowScale = r;
  d->ObjScale = s;
  free_row_copy(env, d);
  return 0;
}

// ---------------------------------------------------------------- unscaling

void model_unscale(SolverModel* model, int keep) {
  SolverEnv* env = model->Env;
  if (keep == 0) {
    model_free_data(env, &model->Aux);
    if (model->Simplex) model_work_ops.release(model);
  }
  ModelData* d = scale_target(model);
  const int n = d->NumVars, m = d->NumConstrs;
  const double inf = mparam_inf_bound(env);
  if (d->ColScale && d->RowScale) {
    const double* c = d->ColScale;
    const double* r = d->RowScale;
    const double s = d->ObjScale;
    for (int j = 0; j < n; ++j) {
      d->Obj[j] /= c[j] * s;
      scale_bounds(d, j, c[j], -1);
      for_col(d, j, [&](std::int64_t q, int i) { d->ColValue[q] /= c[j] * r[i]; });
    }
    for (int i = 0; i < m; ++i) d->Rhs[i] /= r[i];
    for (int k = 0; k < d->NumQNZs; ++k) d->QVal[k] /= c[d->QRow[k]] * c[d->QCol[k]] * s;
    scale_pwl(d, c, s, inf, -1);
    if (keep == 0) {
      d->ScaleMethod = 0;
      marray_free(env, d->ColScale);
    } else {
      marray_free(env, d->KeptScale);
      d->KeptScale = d->ColScale;
      d->NumKeptScale = n + m;
      d->KeptObjScale = s;
      d->ColScale = nullptr;
    }
    d->ObjScale = 1.0;
    d->RowScale = nullptr;
    free_row_copy(env, d);
  } else if (keep == 0) {
    d->ObjScale = 1.0;
    d->ScaleMethod = 0;
    marray_free(env, d->KeptScale);
    d->NumKeptScale = 0;
  }
  if (keep != 2) {
    // Columns go back to the user's orientation; the next scaling examines them
    // afresh (columns added meanwhile may need negation).
    if (d->NegatedCols == 1 && d->ColNegated) {
      for (int j = 0; j < n; ++j)
        if (d->ColNegated[j]) (void)scale_toggle_column(model, d, j);  // the array exists: cannot fail
      free_row_copy(env, d);
    }
    marray_free(env, d->ColNegated);
    d->NegatedCols = 0;
  }
}

void utility_scale_new_rows(ModelData* d, int first) {
  if (!d->KeptScale) return;
  const int n = d->NumVars, m = d->NumConstrs;
  const double* c = d->KeptScale;
  double* r = d->KeptScale + n;
  for (int i = first; i < m; ++i) r[i] = 0.0;
  for (int j = 0; j < n; ++j)
    for_col(d, j, [&](std::int64_t q, int i) {
      if (i >= first) r[i] = std::max(r[i], std::fabs(c[j] * d->ColValue[q]));
    });
  for (int i = first; i < m; ++i) r[i] = r[i] > 0 ? scale_pow2(1.0 / r[i]) : 1.0;
  d->NumKeptScale = n + m;
}

// ---------------------------------------------------------------- solution maps

void utility_solution_to_user(SolverModel* model, double* x, double* slack, double* rc, double* pi) {
  const ModelData* d = scale_target(model);
  if (!d->ColScale || !d->RowScale) return;
  const double* c = d->ColScale;
  const double* r = d->RowScale;
  const double s = d->ObjScale;
  for (int j = 0; j < d->NumVars; ++j) {
    if (x) x[j] *= c[j];
    if (rc) rc[j] /= s * c[j];
  }
  for (int i = 0; i < d->NumConstrs; ++i) {
    if (slack) slack[i] /= r[i];
    if (pi) pi[i] = pi[i] * r[i] / s;
  }
}

void utility_solution_to_scaled(SolverModel* model, double* x, double* slack, double* rc, double* pi) {
  const ModelData* d = scale_target(model);
  const int n = d->NumVars, m = d->NumConstrs;
  if (!d->ColScale || !d->RowScale) {
    if (pi)
      for (int i = 0; i < m; ++i) pi[i] = -pi[i];
    return;
  }
  const double* c = d->ColScale;
  const double* r = d->RowScale;
  const double s = d->ObjScale;
  for (int j = 0; j < n; ++j) {
    if (x) x[j] /= c[j];
    if (rc) rc[j] *= s * c[j];
  }
  for (int i = 0; i < m; ++i) {
    if (slack) slack[i] *= r[i];
    if (pi) pi[i] = -pi[i] * s / r[i];
  }
}

void utility_flip_signs_by_sense(const ModelData* d, double* x, double* slack, double* rc, double* pi) {
  if (d->NegatedCols == 1)
    for (int j = 0; j < d->NumVars; ++j)
      if (scale_col_negated(d, j)) {
        if (x) x[j] = -x[j];
        if (rc) rc[j] = -rc[j];
      }
  for (int i = 0; i < d->NumConstrs; ++i)
    if (d->Sense[i] == '>') {
      if (slack) slack[i] = -slack[i];
      if (pi) pi[i] = -pi[i];
    }
}

void utility_negate_constr_vector(SolverModel* model, double* pi) {
  const int m = scale_target(model)->NumConstrs;
  for (int i = 0; i < m; ++i) pi[i] = -pi[i];
}
