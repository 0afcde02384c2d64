// Solution measures: activities, slacks, the objective value, the violation of each
// kind of constraint, the largest violation and the integrality violation. Every solving
// road measures with these, so orientation, stopping and tie rules are kept exact.
#include "analysis/quality.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "model/classify.h"
#include "model/gcviolation.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// The parameter rows are constant expressions because param_dbl and param_int take them as
// template arguments.
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowMIQCPMethod = param_row("MIQCPMethod");

// A slope at or beyond this marks a piece on which the function is +infinity.
constexpr double kPwlInfiniteSlope = 1e30;
// A value this close to a breakpoint is charged the smaller adjoining piece.
constexpr double kPwlNearBreakpoint = 1e-6;

bool negated(const ModelData* d, int j) { return d->NegatedCols == 1 && d->ColNegated && d->ColNegated[j]; }

// Column j's value in the stored form: negated when held negated, divided by c_j.
double stored_value(const ModelData* d, int j, double xj) {
  double v = negated(d, j) ? -xj : xj;
  // A stored coefficient r a c times x / c gives r a x, so a row sum built from these values only
  // has the row factor left to divide out. With r = 1, a = 3, c = 4 and x = 8 that is 12 * 2 = 24
  // = 3 * 8.
  if (d->ColScale) v /= d->ColScale[j];
  return v;
}

// Kind 'N' passes both tests, so such a column is checked for integrality and for its
// zero-or-range rule.
bool integer_kind(char t) { return t != 'C' && t != 'S'; }
bool semi_kind(char t) { return t == 'S' || t == 'N'; }

// Replaced only by a strictly greater value; true once that value passes the threshold.
struct Running {
  // Starting at zero means that negative values, the room left in a satisfied constraint, are not
  // recorded.
  double max = 0.0;
  double threshold;
  explicit Running(double t) : threshold(t) {}
  bool add(double v) {
    if (v > max) {
      max = v;
      // Callers stop at the first true. With DBL_MAX as threshold no finite value gets there,
      // which turns the same loops into full scans.
      return v > threshold;
    }
    return false;
  }
};

double piece_value(const ModelData* d, int k, double v) {
  return d->PWLSlope[k] >= kPwlInfiniteSlope ? HUGE_VAL : d->PWLSlope[k] * v + d->PWLIntercept[k];
}

// The piecewise-linear cost of column j at its stored value v: the piece that holds v,
// or the smaller adjoining piece within 1e-6 of a breakpoint. Off every finite piece the
// nearest finite piece's line counts, so that the value stays finite.
double pwl_value(const ModelData* d, int j, double v) {
  const int s = d->PWLSegStart[j], n = d->PWLSegCount[j];
  int k = s;
  bool found = false;
  // Relies on the right ends ascending within the column's segment. A value equal to a breakpoint
  // falls into the piece on its left.
  for (; k < s + n; ++k)
    if (d->PWLRightEnd[k] >= v) {
      found = true;
      break;
    }
  // Beyond the last right end the last piece is extended.
  if (!found) k = s + n - 1;
  double value = piece_value(d, k, v);
  if (found) {
    // Matters where the cost jumps: if the left piece gives 5 and the right one 2 at breakpoint 1,
    // a value of 1 - 1e-7 is charged about 2, so rounding noise does not decide the cost.
    if (k + 1 < s + n && d->PWLRightEnd[k] - v < kPwlNearBreakpoint) value = std::min(value, piece_value(d, k + 1, v));
    if (k > s && v - d->PWLRightEnd[k - 1] < kPwlNearBreakpoint) value = std::min(value, piece_value(d, k - 1, v));
  }
  if (value < HUGE_VAL) return value;
  // Searches to the left first and turns right from the segment's start only when no finite piece
  // was met there.
  int f = k;
  while (f > s && d->PWLSlope[f] >= kPwlInfiniteSlope) --f;
  while (f + 1 < s + n && d->PWLSlope[f] >= kPwlInfiniteSlope) ++f;
  // With no finite piece in the whole segment the intercept alone is returned.
  return d->PWLSlope[f] >= kPwlInfiniteSlope ? d->PWLIntercept[f] : d->PWLSlope[f] * v + d->PWLIntercept[f];
}

// Expects the turned slack b - a x in the user's sense: a '<' row is violated when it is negative,
// a '>' row when it is positive.
double row_violation(char sense, double s) {
  return sense == '=' ? std::fabs(s) : (sense == '<' ? std::max(-s, 0.0) : std::max(s, 0.0));
}

// Takes x as it is, without stored_value: unlike the linear rows, the quadratic ones are evaluated
// here with no column factor or negation.
double qc_activity(const ModelData* d, const double* x, int k) {
  double v = 0.0;
  for (int q = d->QCLinStart[k]; q < d->QCLinStart[k + 1]; ++q) v += d->QCLinVal[q] * x[d->QCLinInd[q]];
  for (int q = d->QCQuadStart[k]; q < d->QCQuadStart[k + 1]; ++q)
    v += d->QCQuadVal[q] * x[d->QCQuadRow[q]] * x[d->QCQuadCol[q]];
  return v;
}

double bilinear_activity(const ModelData* d, const double* x, int k) {
  double v = d->BLCoef[k] * x[d->BLVar1[k]] * x[d->BLVar2[k]];
  for (int q = d->BLStart[k]; q < d->BLStart[k + 1]; ++q) v += d->BLVal[q] * x[d->BLInd[q]];
  return v;
}

}  // namespace

void quality_row_activity(const SolverModel* model, const double* x, double* out) {
  const ModelData* d = model->Data;
  const int m = d->NumConstrs;
  std::fill(out, out + m, 0.0);
  for (int j = 0; j < d->NumVars; ++j) {
    const double v = stored_value(d, j, x[j]);
    if (v == 0.0) continue;
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) out[d->RowIndex[q]] += d->ColValue[q] * v;
  }
  // Dividing by r_i removes the row factor that the stored coefficients still carry.
  if (d->RowScale)
    for (int i = 0; i < m; ++i) out[i] /= d->RowScale[i];
}

void quality_row_slacks_data(const ModelData* d, const double* x, double* s, int turn) {
  const int m = d->NumConstrs;
  for (int i = 0; i < m; ++i) s[i] = 0.0;
  for (int j = 0; j < d->NumVars; ++j) {
    const double v = stored_value(d, j, x[j]);
    if (v == 0.0) continue;
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) s[d->RowIndex[q]] += d->ColValue[q] * v;
  }
  for (int i = 0; i < m; ++i) {
    // Right-hand side and activity both carry r_i, so one division of their difference gives the
    // unscaled slack.
    s[i] = d->RowScale ? (d->Rhs[i] - s[i]) / d->RowScale[i] : d->Rhs[i] - s[i];
    // A '>' row is held negated, so its raw slack is a x - b. Turning gives b - a x, the sign that
    // row_violation expects; for 2 x >= 6 at x = 4 the raw slack is 2 and the turned one -2.
    if (turn && d->Sense[i] == '>') s[i] = -s[i];
  }
}

void quality_row_slacks(SolverModel* model, const double* x, double* s, int turn) {
  quality_constr_slacks_data(model->Data, x, s, turn);
}

void quality_qconstr_slacks(const SolverModel* model, const double* x, double* out) {
  const ModelData* d = model->Data;
  for (int k = 0; k < d->NumQConstrs; ++k) out[k] = d->QCRhs[k] - qc_activity(d, x, k);
}

void quality_bilinear_slacks(const SolverModel* model, const double* x, double* out) {
  const ModelData* d = model->Data;
  for (int k = 0; k < d->NumBilinear; ++k) out[k] = d->BLRhs[k] - bilinear_activity(d, x, k);
}

// The result is the objective of the stored minimisation form; the sense is not turned back here.
double quality_objective(const SolverModel* model, const double* x) {
  const ModelData* d = model->Data;
  const bool pwl = d->NumPWLInUse > 0 && d->PWLSegCount && d->PWLSlope;
  double v = 0.0;
  for (int j = 0; j < d->NumVars; ++j) {
    const double xs = stored_value(d, j, x[j]);
    // A piecewise-linear cost replaces the linear coefficient of its column instead of being added
    // to it.
    v += pwl && d->PWLSegCount[j] > 0 ? pwl_value(d, j, xs) : d->Obj[j] * xs;
  }
  // The entries form x'Qx / 2: a diagonal entry of 2 at x = 3 adds 9.
  for (int k = 0; k < d->NumQNZs; ++k)
    v += 0.5 * d->QVal[k] * stored_value(d, d->QRow[k], x[d->QRow[k]]) * stored_value(d, d->QCol[k], x[d->QCol[k]]);
  // The scale is removed before the constant is added, since ObjCon is held unscaled.
  if (d->ColScale) v /= d->ObjScale;
  return v + d->ObjCon;
}

double quality_constr_violation(SolverModel* model, const double* x, int row) {
  ModelData* d = model->Data;
  // The build may fail and its result is dropped on purpose: without row starts the columns are
  // searched instead, which gives the same sum but visits every nonzero of the matrix.
  if (!d->RowStart) (void)misc_build_row_matrix(model);
  double a = 0.0;
  if (d->RowStart) {
    for (std::int64_t q = d->RowStart[row]; q < d->RowEnd[row]; ++q)
      a += d->RowValue[q] * stored_value(d, d->RowColIndex[q], x[d->RowColIndex[q]]);
  } else {
    for (int j = 0; j < d->NumVars; ++j)
      for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q)
        if (d->RowIndex[q] == row) a += d->ColValue[q] * stored_value(d, j, x[j]);
  }
  double v = a - d->Rhs[row];
  if (d->RowScale) v /= d->RowScale[row];
  // No case for '>' is needed, because such a row is held negated and so is violated upwards like
  // a '<' row.
  return d->Sense[row] == '=' ? std::fabs(v) : std::max(v, 0.0);
}

double quality_qconstr_violation(const SolverModel* model, const double* x, int k) {
  const ModelData* d = model->Data;
  const double v = qc_activity(d, x, k) - d->QCRhs[k];
  const char s = d->QCSense[k];
  // The sense is tested here, unlike for linear rows, because quadratic rows keep their own
  // orientation.
  return s == '=' ? std::fabs(v) : (s == '<' ? std::max(v, 0.0) : std::max(-v, 0.0));
}

double quality_bilinear_violation(const SolverModel* model, const double* x, int k) {
  const ModelData* d = model->Data;
  const double v = bilinear_activity(d, x, k) - d->BLRhs[k];
  const char s = d->BLSense[k];
  return s == '=' ? std::fabs(v) : (s == '>' ? -v : v);
}

void quality_max_qconstr_violation(const SolverModel* model, const double* x, double* value, int* index) {
  double best = 0.0;
  int at = -1;
  for (int k = 0; k < model->Data->NumQConstrs; ++k) {
    const double v = quality_qconstr_violation(model, x, k);
    // The signed measure of a satisfied row cannot pass best, so index -1 means that none is
    // violated.
    if (v > best) best = v, at = k;
  }
  if (value) *value = best;
  if (index) *index = at;
}

void quality_max_bilinear_violation(const SolverModel* model, const double* x, double* value, int* index) {
  double best = 0.0;
  int at = -1;
  for (int k = 0; k < model->Data->NumBilinear; ++k) {
    const double v = quality_bilinear_violation(model, x, k);
    if (v > best) best = v, at = k;
  }
  if (value) *value = best;
  if (index) *index = at;
}

// The member of largest magnitude is taken as the rightful nonzero, and the result is the largest
// magnitude that would have to vanish beside it.
double quality_sos_violation(const SolverModel* model, const double* x, const double* lb, const double* ub, int k) {
  const ModelData* d = model->Data;
  const int first = d->SOSStart[k], len = d->SOSStart[k + 1] - first;
  const auto mag = [&](int p) {
    const int j = d->SOSMember[first + p];
    double v = x[j];
    if (lb) v = std::max(v, lb[j]);
    if (ub) v = std::min(v, ub[j]);
    return std::fabs(v);
  };
  int a = -1;
  double top = 0.0;
  // The strict comparison keeps the first of equal magnitudes, and a stays -1 when all members are
  // zero, which satisfies the set.
  for (int p = 0; p < len; ++p)
    if (mag(p) > top) top = mag(p), a = p;
  if (a < 0) return 0.0;
  double v = 0.0;
  if (d->SOSType[k] == 1) {
    for (int p = 0; p < len; ++p)
      if (p != a) v = std::max(v, mag(p));
    return v;
  }
  // Neighbours are found by position, so the members must be stored in the order of the set.
  // Magnitudes 0, 3, 5, 2 make 5 the centre and 3 its partner, and the violation is 2.
  for (int p = 0; p < len; ++p)
    if (p < a - 1 || p > a + 1) v = std::max(v, mag(p));
  // With both neighbours present the larger one is the partner; the other counts (the
  // right one on a tie).
  if (a > 0 && a + 1 < len) v = std::max(v, std::min(mag(a - 1), mag(a + 1)));
  return v;
}

int quality_max_violation(const SolverModel* model, const double* x, int full, double* out, double threshold) {
  const ModelData* d = model->Data;
  SolverEnv* env = model->Env;
  Running r(threshold);
  const auto done = [&] {
    *out = r.max;
    return 0;
  };
  const int m = d->NumConstrs;
  if (m > 0) {
    EnvBuffer<double> s;
    if (!s.alloc_zeroed(env, static_cast<std::size_t>(m))) {
      *out = 0.0;
      return 10001;
    }
    quality_constr_slacks_data(d, x, s.data(), 1);
    for (int i = 0; i < m; ++i) {
      double v = row_violation(d->Sense[i], s[static_cast<std::size_t>(i)]);
      // The slacks came back unscaled. Multiplying by r_i measures the row in its stored form, as
      // the bounds below are when column factors exist.
      if (d->RowScale) v *= d->RowScale[i];
      if (r.add(v)) return done();
    }
  }
  for (int j = 0; j < d->NumVars; ++j) {
    double lo, hi;
    if (d->ColScale) {
      const double v = stored_value(d, j, x[j]);
      lo = d->Lb[j] - v;
      hi = v - d->Ub[j];
    } else {
      double l = d->Lb[j], u = d->Ub[j];
      const char t = d->VType ? d->VType[j] : 'C';
      // A binary column is held to [0, 1] even if its stored bounds are wider.
      if (t == 'B') l = std::max(l, 0.0), u = std::min(u, 1.0);
      // Zero is a legal value of the semi kinds, so the range is widened to contain it; the gap
      // between zero and the range is left to quality_max_int_violation.
      if (semi_kind(t)) l = std::min(l, 0.0), u = std::max(u, 0.0);
      const double v = negated(d, j) ? -x[j] : x[j];
      lo = l - v;
      hi = v - u;
    }
    if (r.add(lo) || r.add(hi)) return done();
  }
  // In this case a small result says nothing about the quadratic constraints; callers that need
  // them measured pass full.
  const bool skip_qc = !full && misc_model_is_mip(model) && param_int<kRowMIQCPMethod>(env) != 0;
  if (!skip_qc)
    for (int k = 0; k < d->NumQConstrs; ++k)
      if (r.add(quality_qconstr_violation(model, x, k))) return done();
  if (full)
    for (int k = 0; k < d->NumBilinear; ++k)
      if (r.add(quality_bilinear_violation(model, x, k))) return done();
  if (d->ConeStart)
    for (int k = 0; k < d->NumCones; ++k) {
      const int h = d->ConeMember[d->ConeStart[k]];
      // The first member is the head, so a cone must not be empty. Squares are compared, not
      // norms: head 1 with members 1 and 1 gives 1, not 0.41.
      double v = -x[h] * x[h];
      for (int p = d->ConeStart[k] + 1; p < d->ConeStart[k + 1]; ++p) v += x[d->ConeMember[p]] * x[d->ConeMember[p]];
      if (r.add(v)) return done();
    }
  if (d->NumGenConstrs > 0) {
    double g = 0.0;
    genconstrs_max_violation(model, x, &g, nullptr);
    r.add(g);
  }
  return done();
}

int quality_max_int_violation(const SolverModel* model, const double* x, double* out, double threshold) {
  const ModelData* d = model->Data;
  Running r(threshold);
  *out = 0.0;
  if (!d->VType) return 0;
  for (int j = 0; j < d->NumVars; ++j) {
    const char t = d->VType[j];
    const double v = x[j];
    // floor(v + 0.5) is the nearest integer, so 2.9 gives 0.1.
    if (integer_kind(t) && r.add(std::fabs(v - std::floor(v + 0.5)))) break;
    if (!semi_kind(t)) continue;
    const double l = d->Lb[j], u = d->Ub[j];
    // The distance to the nearer of zero and the range. With lower bound 2, a value of 0.5 gives
    // 0.5 and 1.6 gives 0.4; inside the range, 3 gives -1, which is not recorded. A range that
    // contains zero leaves 0.
    double w = 0.0;
    if (l > 1e-10)
      w = v > 0 ? std::min(v, l - v) : std::min(std::fabs(v), l);
    else if (u < -1e-10)
      w = v < 0 ? std::min(std::fabs(v), v - u) : std::min(v, std::fabs(u));
    if (r.add(w)) break;
  }
  // Skipped once a column has passed the threshold, since the answer is already decided.
  if (r.max <= threshold)
    for (int k = 0; k < d->NumSOS; ++k)
      if (r.add(quality_sos_violation(model, x, nullptr, nullptr, k))) break;
  *out = r.max;
  return 0;
}

int quality_solution_violations(const SolverModel* model, const double* x, int full, double* violation, double* integrality) {
  // The threshold DBL_MAX asks for the true maximum instead of the first excess.
  if (integrality) (void)quality_max_int_violation(model, x, integrality, DBL_MAX);
  return quality_max_violation(model, x, full, violation, DBL_MAX);
}

int quality_int_violation(const SolverModel* model, const double* x, double* out) {
  return quality_max_int_violation(model, x, out, DBL_MAX);
}

int quality_is_feasible(const SolverModel* model, const double* x, int* feasible) {
  *feasible = 0;
  const double ftol = param_dbl<kRowFeasTol>(model->Env), itol = param_dbl<kRowIntFeasTol>(model->Env);
  double v = 0.0;
  // Passing the tolerance as threshold allows an early stop: v may then be less than the maximum,
  // but it is above ftol, which is all the test needs.
  if (int rc = quality_max_violation(model, x, 1, &v, ftol); rc != 0) return rc;
  if (v > ftol) return 0;
  (void)quality_max_int_violation(model, x, &v, itol);
  if (v <= itol) *feasible = 1;
  return 0;
}
