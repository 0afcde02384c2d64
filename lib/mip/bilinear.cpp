// Bilinear constraints in the MIP: their McCormick envelope, the linearisation rows and
// the auxiliary column, their removal from copies, and the small tests other modules call.
// The effective senses and the reverse violation are in bilinear_senses.cpp.
#include "mip/bilinear.h"

#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "model/rowmatrix.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// Turns each bilinear constraint into linear rows over the column bounds and answers simple
// questions about such constraints. bilinear_add_linearizations drives the build: for each
// constraint it gathers the linear coefficients of the product columns, computes the envelope,
// assembles the terms of each flagged row and adds the row. It records the row ranges in
// BLFirstRow, which the marking and removal functions read later. The auxiliary column in BLAuxCol
// is shared by all placeholder rows. The satisfaction test uses interval arithmetic in which 1e100
// stands for an infinite activity.
constexpr int kRowUpdateMode = param_row("UpdateMode");
// Envelope coefficients this small are dropped: they only add fill to the relaxation.
constexpr double kEnvelopeZero = 1e-9;
// A product column whose range is at most this is fixed.
constexpr double kFixedWidth = 1e-10;
// Activity bounds that are infinite.
constexpr double kActInf = 1e100;

bool finite_bound(double v) { return std::fabs(v) < kBilinearInfBound; }

// v * w for activity bounds: a zero factor gives 0, an infinite one +-kActInf.
double bound_product(double v, double w) {
  // Zero has to be tested first: the sign rule on the next line would otherwise turn 0 times an
  // infinite bound into an infinite value.
  if (v == 0.0 || w == 0.0) return 0.0;
  // Equal signs give +1e100 and opposite signs -1e100, so -2 times an infinite upper bound is
  // -1e100.
  if (!finite_bound(v) || !finite_bound(w)) return (v > 0) == (w > 0) ? kActInf : -kActInf;
  return v * w;
}

// Infinite activities stay at exactly +-1e100, so callers can compare against kActInf. If the two
// operands are infinite with opposite signs, the negative one wins.
double bound_sum(double v, double w) {
  if (v <= -kActInf || w <= -kActInf) return -kActInf;
  if (v >= kActInf || w >= kActInf) return kActInf;
  return v + w;
}

// Range of c x y (c x^2 when x == y) over the box.
void product_range(int x, int y, double c, const double* lb, const double* ub, double* lo, double* hi) {
  // A square needs its own case because the corner lb * ub cannot occur when both factors are the
  // same column. For x in [-3, 2] the square ranges over [0, 9], and c = -2 gives [-18, 0]; the
  // corners would give [-18, 12].
  if (x == y) {
    const double l = lb[x], u = ub[x];
    double sqmax = std::max(bound_product(l, l), bound_product(u, u));
    double sqmin = (l <= 0 && u >= 0) ? 0.0 : std::min(bound_product(l, l), bound_product(u, u));
    *lo = c >= 0 ? bound_product(c, sqmin) : bound_product(c, sqmax);
    *hi = c >= 0 ? bound_product(c, sqmax) : bound_product(c, sqmin);
    return;
  }
  // A product of two independent columns takes its extremes at corners of the box, so four values
  // are enough.
  const double corners[4] = {bound_product(lb[x], lb[y]), bound_product(lb[x], ub[y]), bound_product(ub[x], lb[y]),
                             bound_product(ub[x], ub[y])};
  double mn = kActInf, mx = -kActInf;
  for (double v : corners) {
    const double t = bound_product(c, v);
    mn = std::min(mn, t);
    mx = std::max(mx, t);
  }
  *lo = mn;
  *hi = mx;
}

// The envelope row's terms: the linear part (negated when neg) without x and y, then x and
// y with the envelope's coefficients (y only when it differs from x).
int row_terms(const ModelData* d, int k, int row, const BilinearEnvelope& e, int* cols, double* vals) {
  const int x = d->BLVar1[k], y = d->BLVar2[k];
  const double sign = row < 2 ? -1.0 : 1.0;
  int n = 0;
  for (int p = d->BLStart[k]; p < d->BLStart[k + 1]; ++p) {
    // The linear coefficients of x and y are already part of xcoef and ycoef, so adding them here
    // would count them twice.
    if (d->BLInd[p] == x || d->BLInd[p] == y) continue;
    cols[n] = d->BLInd[p];
    vals[n++] = sign * d->BLVal[p];
  }
  // The product columns are listed even with coefficient 0, as in a placeholder row, so a row has
  // at most two terms more than the linear part.
  cols[n] = x;
  vals[n++] = e.xcoef[row];
  if (y != x) {
    cols[n] = y;
    vals[n++] = e.ycoef[row];
  }
  return n;
}

}  // namespace

// Repeated entries of a column are summed. For a square the first branch takes them all, which
// leaves b at 0.
void bilinear_product_coefficients(const ModelData* d, int k, double* a, double* b) {
  const int x = d->BLVar1[k], y = d->BLVar2[k];
  *a = *b = 0.0;
  for (int p = d->BLStart[k]; p < d->BLStart[k + 1]; ++p) {
    if (d->BLInd[p] == x) *a += d->BLVal[p];
    else if (d->BLInd[p] == y) *b += d->BLVal[p];
  }
}

void bilinear_envelope(const ModelData* d, const double* lb, const double* ub, int k, double a, double b, int reverse,
                       BilinearEnvelope* out) {
  const int x = d->BLVar1[k], y = d->BLVar2[k];
  const bool square = x == y;
  if (square) b = 0.0;
  const double c = d->BLCoef[k], rhs = d->BLRhs[k];
  const double lx = lb[x], ux = ub[x], ly = lb[y], uy = ub[y];
  // f and g swap with the sign of c, so that rows 0 and 1 always overestimate c x y and rows 2 and
  // 3 always underestimate it.
  const double f = c >= 0 ? ux : lx, g = c >= 0 ? lx : ux;
  const double m = c * f, o = c * g;
  char sense = d->BLSense[k];
  // An equality needs no swap, since it lists both sides anyway.
  if (reverse && sense != '=') sense = sense == '<' ? '>' : '<';
  for (int r = 0; r < kEnvelopeRows; ++r) {
    out->flag[r] = 0;
    out->xcoef[r] = out->ycoef[r] = out->rhs[r] = 0.0;
    out->auxcoef[r] = -1.0;
  }
  // For a square with c > 0, rows 0 and 1 are the same secant through both bounds, so row 1 is
  // left out; with c < 0 the same holds for rows 2 and 3.
  const bool listed[4] = {sense != '<', sense != '<' && !(square && c > 0), sense != '>',
                          sense != '>' && !(square && c < 0)};
  // The x bound and the y bound each inequality uses.
  const double xb[4] = {f, g, g, f}, yb[4] = {ly, uy, ly, uy};
  // Take c = 2, x in [1, 3], y in [0, 4], sense '<', rhs 5 and a = b = 0. Row 2 uses lx and ly and
  // gives 2y <= 5; row 3 uses ux and uy and gives 8x + 6y <= 24 + 5 = 29.
  for (int r = 0; r < kEnvelopeRows; ++r) {
    if (!listed[r]) continue;
    out->flag[r] = 1;
    // The row stays flagged but keeps the zero coefficients and the auxiliary coefficient -1 set
    // above, which makes it a placeholder.
    if (!finite_bound(xb[r]) || !finite_bound(yb[r])) continue;
    const double mo = (r == 0 || r == 3) ? m : o;
    const double sign = r < 2 ? -1.0 : 1.0;
    out->xcoef[r] = sign * (c * yb[r] + a);
    out->ycoef[r] = sign * (mo + b);
    out->rhs[r] = sign * (yb[r] * mo + rhs);
    out->auxcoef[r] = 0.0;
    // Both coefficients refer to the same column here, so they are merged into one term.
    if (square) {
      out->xcoef[r] += out->ycoef[r];
      out->ycoef[r] = 0.0;
    }
    if (std::fabs(out->xcoef[r]) <= kEnvelopeZero) out->xcoef[r] = 0.0;
    if (!square && std::fabs(out->ycoef[r]) <= kEnvelopeZero) out->ycoef[r] = 0.0;
  }
}

int bilinear_add_linearization_row(SolverModel* model, int count, const int* cols, const double* vals, double auxcoef,
                                   double rhs) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  auto* qm = reinterpret_cast<QRXmodel*>(model);
  EnvBuffer<int> ind;
  EnvBuffer<double> val;
  // The extra slot is for the auxiliary column, which may be appended to the caller's terms.
  if (!ind.alloc_zeroed(env, static_cast<std::size_t>(count) + 1) ||
      !val.alloc_zeroed(env, static_cast<std::size_t>(count) + 1))
    return 10001;
  std::copy(cols, cols + count, ind.data());
  std::copy(vals, vals + count, val.data());
  int n = count;
  int& output = param_int<kParOutputFlag>(env);
  const int saved = output;
  // There is no return between here and the restoring line, so the caller's setting comes back on
  // errors too.
  output = -1;
  int rc = 0;
  if (auxcoef != 0.0) {
    if (d->BLAuxCol == 0) {
      // Applied at once, so the column has its index before any row refers to it.
      rc = QRXaddvar(qm, 0, nullptr, nullptr, 0.0, 0.0, QRX_INFINITY, QRX_CONTINUOUS, nullptr);
      if (rc == 0) rc = QRXupdatemodel(qm);
      if (rc == 0) model->Data->BLAuxCol = model->Data->NumVars - 1;
    }
    ind[static_cast<std::size_t>(n)] = model->Data->BLAuxCol;
    val[static_cast<std::size_t>(n++)] = auxcoef;
  }
  if (rc == 0) rc = QRXaddconstr(qm, n, ind.data(), val.data(), QRX_LESS_EQUAL, rhs, nullptr);
  output = saved;
  return rc;
}

int bilinear_add_linearizations(SolverModel* model, double* work) {
  SolverEnv* env = model->Env;
  const int nb = model->Data->NumBilinear;
  // A non-null BLFirstRow marks the rows as already added, so a second call does nothing.
  if (nb == 0 || model->Data->BLFirstRow) return 0;
  auto* qm = reinterpret_cast<QRXmodel*>(model);
  if (int rc = QRXupdatemodel(qm); rc != 0) return rc;
  ModelData* d = model->Data;
  int width = 2;
  // Two more than the longest linear part, which is the most that row_terms writes.
  for (int k = 0; k < nb; ++k) width = std::max(width, d->BLStart[k + 1] - d->BLStart[k] + 2);
  EnvBuffer<int> cols;
  EnvBuffer<double> vals;
  auto* first = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(nb) + 1, sizeof(int)));
  if (!first || !cols.alloc_zeroed(env, static_cast<std::size_t>(width)) ||
      !vals.alloc_zeroed(env, static_cast<std::size_t>(width))) {
    malloc_free(env, first);
    return 10001;
  }
  int& mode = param_int<kRowUpdateMode>(env);
  const int saved = mode;
  mode = 1;
  // Rows are counted here: under UpdateMode 1 the added ones are pending until the end.
  int rows = d->NumConstrs;
  int rc = 0;
  for (int k = 0; k < nb && rc == 0; ++k) {
    // Creating the auxiliary column updates the model in the middle of the loop, so the data
    // pointer is read afresh for each constraint.
    d = model->Data;
    // With 10 ordinary rows, a '<' constraint without a square and then an '=' one without a
    // square, the entries become 10, 12 and 16.
    first[k] = rows;
    double a = 0.0, b = 0.0;
    bilinear_product_coefficients(d, k, &a, &b);
    BilinearEnvelope e;
    bilinear_envelope(d, d->Lb, d->Ub, k, a, b, 0, &e);
    for (int r = 0; r < kEnvelopeRows && rc == 0; ++r) {
      if (!e.flag[r]) continue;
      const int n = row_terms(d, k, r, e, cols.data(), vals.data());
      rc = bilinear_add_linearization_row(model, n, cols.data(), vals.data(), e.auxcoef[r], e.rhs[r]);
      if (rc == 0) ++rows;
    }
    if (work) *work += 4.0 * width;
  }
  first[nb] = rows;
  // The final update has to run before UpdateMode is restored and before the row ranges are
  // published in BLFirstRow.
  if (rc == 0) rc = QRXupdatemodel(qm);
  mode = saved;
  if (rc != 0) {
    malloc_free(env, first);
    return rc;
  }
  model->Data->BLFirstRow = first;
  return 0;
}

void bilinear_mark_added_rows(const SolverModel* model, int* marks) {
  const ModelData* d = model->Data;
  const int m = d->NumConstrs;
  std::fill(marks, marks + m, 0);
  if (d->NumBilinear == 0 || !d->BLFirstRow) return;
  const int b = d->BLFirstRow[0], e = std::min(d->BLFirstRow[d->NumBilinear], m);
  for (int i = b; i < e; ++i) marks[i] = 1;
  // Walking the auxiliary column finds the placeholder rows directly; their marks are cleared
  // again.
  if (d->BLAuxCol > 0) {
    const int a = d->BLAuxCol;
    for (std::int64_t p = d->ColStart[a]; p < d->ColStart[a] + d->ColLen[a]; ++p) marks[d->RowIndex[p]] = 0;
  }
}

int bilinear_remove_added_rows(SolverModel* copy, const SolverModel* model) {
  const ModelData* d = model->Data;
  if (d->NumBilinear == 0 || !d->BLFirstRow) return 0;
  EnvBuffer<int> marks;
  if (!marks.alloc_zeroed(copy->Env, static_cast<std::size_t>(d->NumConstrs) + 1)) return 10001;
  bilinear_mark_added_rows(model, marks.data());
  auto* qc = reinterpret_cast<QRXmodel*>(copy);
  for (int i = 0; i < d->NumConstrs; ++i) {
    if (!marks[static_cast<std::size_t>(i)]) continue;
    // Rows are named by their index in model, with no shift for earlier deletions, so the
    // deletions have to stay pending until the single update after the loop.
    int row = i;
    if (int rc = QRXdelconstrs(qc, 1, &row); rc != 0) return rc;
  }
  return QRXupdatemodel(qc);
}

int bilinear_fix_aux_value(SolverModel* model, double* vec) {
  const int a = model->Data->BLAuxCol;
  if (a <= 0) return 0;
  RowCopyGuard guard;
  if (!model->Data->RowStart) {
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
    // The guard is given the model only when the row-wise copy was built here; one that already
    // existed is left out of its care.
    guard.model = model;
  }
  const ModelData* d = model->Data;
  for (std::int64_t p = d->ColStart[a]; p < d->ColStart[a] + d->ColLen[a]; ++p) {
    const int i = d->RowIndex[p];
    double act = 0.0;
    // A placeholder row reads activity - w <= 0, so w has to reach the activity of the other
    // terms. With activities 4 and 7 and a current value of 5, the result is 7; a larger value is
    // never lowered.
    for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q)
      if (d->RowColIndex[q] != a) act += d->RowValue[q] * vec[d->RowColIndex[q]];
    vec[a] = std::max(vec[a], act);
  }
  return 0;
}

// The product and the linear terms are bounded separately, so the range can be wider than the true
// one: for x^2 - 2x on [0, 2] it is [-4, 4] instead of [-1, 0]. A result of 0 therefore does not
// prove that the constraint can be violated.
int bilinear_term_row_satisfied(const ModelData* d, int k, const double* lb, const double* ub, double tol) {
  double lo = 0.0, hi = 0.0;
  product_range(d->BLVar1[k], d->BLVar2[k], d->BLCoef[k], lb, ub, &lo, &hi);
  for (int p = d->BLStart[k]; p < d->BLStart[k + 1]; ++p) {
    const int j = d->BLInd[p];
    const double v = d->BLVal[p];
    lo = bound_sum(lo, bound_product(v, v > 0 ? lb[j] : ub[j]));
    hi = bound_sum(hi, bound_product(v, v > 0 ? ub[j] : lb[j]));
  }
  const char sense = d->BLSense[k];
  const double rhs = d->BLRhs[k];
  // An infinite activity fails even against a huge right-hand side. An equality has to pass both
  // this test and the next.
  if (sense != '>' && !(hi < kActInf && hi <= rhs + tol)) return 0;
  if (sense != '<' && !(lo > -kActInf && lo >= rhs - tol)) return 0;
  return 1;
}

// With one factor fixed, the product is linear in the other. The width is absolute and not scaled
// by the size of the bounds.
int bilinear_term_fixed(const ModelData* d, int k, const double* lb, const double* ub) {
  const int x = d->BLVar1[k], y = d->BLVar2[k];
  return (ub[x] - lb[x] <= kFixedWidth || ub[y] - lb[y] <= kFixedWidth) ? 1 : 0;
}
