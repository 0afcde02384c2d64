// Basis access in the caller's terms and the certificates of infeasible and unbounded
// LPs.
//
// With S the signs of the rows ('>' -1), R and C the row and column scales and N the
// column negations, the work area's basis matrix is B_int = S R B D, where D holds per
// basis position p: D_p = C_j N_j for a basic column j, 1/R_r for the logical of row r
// (whose stored column e_r is the caller's S_r e_r). So
//   B^-1 b   = D B_int^-1 (S R b)       (rows in, positions out)
//   b' B^-1  = (D b)' B_int^-1 S R      (positions in, rows out)
// and every function below is one of these two with its conversions.
#include "lp/soptadv.h"

#include <algorithm>
#include <cmath>

#include "lp/lpsol.h"
#include "simplex/lpterms.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/misc_model.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/timer.h"
#include "simplex/fbtran.h"
#include "simplex/work.h"

namespace {

constexpr double kDropOut = 1e-13;
// The drivers decide infeasibility on a violation beyond the feasibility tolerance; a
// proof row must miss by at least this share of it, and by more than the rounding of
// its sums (relative to their magnitude), to stand.
constexpr double kFarkasShare = 0.5;
constexpr double kFarkasRounding = 1e-11;
constexpr double kFarkasNoise = 1e-10;

bool all_logical(const SimplexWork& w) {
  return w.Precision == 1 ? (w.FactorQ && w.FactorQ->SlackBasis == 1) : (w.Factor && w.Factor->SlackBasis == 1);
}

// The variable basic at position p.
int basic_var(const SimplexWork& w, int p) {
  if (all_logical(w)) return w.Cols + p;
  return w.Precision == 1 ? w.FactorQ->Header[p] : w.Factor->Header[p];
}

// D_p of the header comment (column negation ignored when negate is false).
double pos_factor(const SimplexWork& w, const ModelData* d, int p, bool negate) {
  const int v = basic_var(w, p);
  if (v >= w.Cols) return 1.0 / lpterms_row_scale(w, v - w.Cols);
  double f = lpterms_col_scale(w, v);
  if (negate && lpterms_col_negated(d, v)) f = -f;
  return f;
}

// S_r R_r.
double row_factor(const SimplexWork& w, int r) {
  const double f = lpterms_row_scale(w, r);
  return lpterms_greater(w, r) ? -f : f;
}

// A basis solve through the factor, or the identity while the basis is all-logical.
template <class Real>
SparseVector<Real>& solve(SimplexWork& w, bool transpose, double* work) {
  WorkBank<Real>& b = w.bank<Real>();
  if (all_logical(w)) {
    std::swap(b.WorkVecA, b.WorkVecB);
    return b.WorkVecB;
  }
  if (transpose)
    fbtran_btran(*w.factor<Real>(), b.WorkVecA, b.WorkVecB, work);
  else
    fbtran_ftran(*w.factor<Real>(), b.WorkVecA, b.WorkVecB, 0, work);
  return b.WorkVecB;
}

// A dense internal right-hand side in WorkVecA, zeroed.
template <class Real>
Real* dense_in(SimplexWork& w) {
  SparseVector<Real>& a = w.bank<Real>().WorkVecA;
  a.Count = -1;
  std::fill(a.Value, a.Value + w.Rows, Real(0));
  return a.Value;
}

// Writes an internal result into the caller's vector, entry k scaled by factor(k):
// sparse results as the solve left them, dense ones keeping magnitudes above 1e-13.
template <class Real, class F>
void result_out(const SparseVector<Real>& v, int m, QRXsvec* out, F&& factor) {
  int c = 0;
  if (v.Count < 0) {
    for (int k = 0; k < m; ++k) {
      const double x = static_cast<double>(v.Value[k]) * factor(k);
      if (std::fabs(x) > kDropOut) {
        out->ind[c] = k;
        out->val[c++] = x;
      }
    }
  } else {
    for (int t = 0; t < v.Count; ++t) {
      out->ind[c] = v.Index[t];
      out->val[c++] = static_cast<double>(v.Value[t]) * factor(v.Index[t]);
    }
  }
  out->len = c;
}

// ---------------------------------------------------------------- the cores

// Caller's b (by row) into the internal right-hand side.
template <class Real>
void rows_in(SimplexWork& w, const QRXsvec* b) {
  Real* a = dense_in<Real>(w);
  const int m = w.Rows;
  if (b->len < 0) {
    for (int r = 0; r < m; ++r) a[r] = Real(b->val[r] * row_factor(w, r));
  } else {
    for (int k = 0; k < b->len; ++k) a[b->ind[k]] += Real(b->val[k] * row_factor(w, b->ind[k]));
  }
}

template <class Real>
void positions_in(SimplexWork& w, const ModelData* d, const QRXsvec* b, bool negate) {
  Real* a = dense_in<Real>(w);
  const int m = w.Rows;
  if (b->len < 0) {
    for (int p = 0; p < m; ++p) a[p] = Real(b->val[p] * pos_factor(w, d, p, negate));
  } else {
    for (int k = 0; k < b->len; ++k) a[b->ind[k]] += Real(b->val[k] * pos_factor(w, d, b->ind[k], negate));
  }
}

template <class Real>
void ftran_out(SimplexWork& w, const ModelData* d, QRXsvec* x, double* work) {
  result_out(solve<Real>(w, false, work), w.Rows, x, [&](int p) { return pos_factor(w, d, p, true); });
}

template <class Real>
void btran_out(SimplexWork& w, QRXsvec* y, double* work) {
  result_out(solve<Real>(w, true, work), w.Rows, y, [&](int r) { return row_factor(w, r); });
}

// Column j of [A L] as the internal right-hand side S R (column j).
template <class Real>
void column_in(SimplexWork& w, const ModelData* d, int j) {
  Real* a = dense_in<Real>(w);
  if (j >= w.Cols) {
    a[j - w.Cols] = Real(lpterms_row_scale(w, j - w.Cols));
    return;
  }
  double f = 1.0 / lpterms_col_scale(w, j);
  if (lpterms_col_negated(d, j)) f = -f;
  for (std::int64_t e = w.ColStart[j]; e < w.ColStart[j] + w.ColLen[j]; ++e)
    a[w.RowIndex[e]] += Real(w.ColValue[e] * f);
}

// Column j of [A I] as the work area stores it (the logical of row r: e_r).
template <class Real>
void column_in_stored(SimplexWork& w, int j) {
  Real* a = dense_in<Real>(w);
  if (j >= w.Cols) {
    a[j - w.Cols] = Real(1);
    return;
  }
  for (std::int64_t e = w.ColStart[j]; e < w.ColStart[j] + w.ColLen[j]; ++e) a[w.RowIndex[e]] += Real(w.ColValue[e]);
}

template <class Real, class F>
void each_result(const SparseVector<Real>& v, int m, F&& f) {
  if (v.Count < 0) {
    for (int k = 0; k < m; ++k)
      if (v.Value[k] != Real(0)) f(k, v.Value[k]);
  } else {
    for (int t = 0; t < v.Count; ++t) f(v.Index[t], v.Value[t]);
  }
}

// z = e_i' B^-1 [A L] over all n + m variables.
template <class Real>
void binv_row(SimplexWork& w, const ModelData* d, int i, QRXsvec* z, double* work) {
  const int n = w.Cols, m = w.Rows;
  Real* a = dense_in<Real>(w);
  a[i] = Real(1);
  const SparseVector<Real>& rho = solve<Real>(w, true, work);
  // rho held densely in RowWork (n + m entries); DenseWork is kept zeroed by others.
  Real* r = w.bank<Real>().RowWork;
  std::fill(r, r + m, Real(0));
  if (rho.Count < 0)
    std::copy(rho.Value, rho.Value + m, r);
  else
    for (int t = 0; t < rho.Count; ++t) r[rho.Index[t]] = rho.Value[t];
  const double h = pos_factor(w, d, i, true);
  const double tol = w.ZeroTol;
  int c = 0;
  for (int j = 0; j < n; ++j) {
    Real s = 0;
    for (std::int64_t e = w.ColStart[j]; e < w.ColStart[j] + w.ColLen[j]; ++e) s += Real(w.ColValue[e]) * r[w.RowIndex[e]];
    if (real_abs(s) <= Real(tol)) continue;
    double f = h / lpterms_col_scale(w, j);
    if (lpterms_col_negated(d, j)) f = -f;
    z->ind[c] = j;
    z->val[c++] = static_cast<double>(s) * f;
  }
  for (int k = 0; k < m; ++k) {
    if (real_abs(r[k]) <= Real(tol)) continue;
    z->ind[c] = n + k;
    z->val[c++] = static_cast<double>(r[k]) * h * lpterms_row_scale(w, k);
  }
  z->len = c;
}

// min over the bounds of y'Ax minus y'b, in the caller's terms; false when an infinite
// bound leaves it unbounded below.
bool farkas_gap(SolverModel* model, const double* y, double* gap) {
  const ModelData* d = model->Data;
  const SimplexWork& w = *work_model_simplex(model);
  const int n = d->NumVars, m = d->NumConstrs;
  double least = 0;
  for (int i = 0; i < m; ++i) {
    double b = w.Rhs[i] / lpterms_row_scale(w, i);
    if (lpterms_greater(w, i)) b = -b;
    least -= y[i] * b;
  }
  for (int j = 0; j < n; ++j) {
    double a = 0;
    for (std::int64_t e = w.ColStart[j]; e < w.ColStart[j] + w.ColLen[j]; ++e) {
      const int i = w.RowIndex[e];
      double v = w.ColValue[e] / (lpterms_col_scale(w, j) * lpterms_row_scale(w, i));
      if (lpterms_greater(w, i)) v = -v;
      a += y[i] * v;
    }
    if (lpterms_col_negated(d, j)) a = -a;
    if (std::fabs(a) <= 1e-12) continue;
    // The caller's bounds of column j.
    double lo = w.Lower[j], up = w.Upper[j];
    const double cs = lpterms_col_scale(w, j);
    lo = lo <= -w.InfBound ? -w.InfBound : lo * cs;
    up = up >= w.InfBound ? w.InfBound : up * cs;
    if (lpterms_col_negated(d, j)) {
      const double t = lo;
      lo = -up;
      up = -t;
    }
    const double bound = a > 0 ? lo : up;
    if (std::fabs(bound) >= w.InfBound) return false;
    least += a * bound;
  }
  *gap = least;
  return true;
}

// ---------------------------------------------------------------- the frame

enum class Op { FSolve, BSolve, BinvColj, Binvj, Binvi, BinvRowi };

// The state checks of every basis function: 10005, then a null vector 10002, then a
// remote model 10024 whatever came before.
int frame_check(SolverModel* model, bool vectorsPresent) {
  int code = 0;
  if (!model->Simplex || model->Status == kStatusLoaded || misc_model_is_qp(model)) code = QRX_ERROR_DATA_NOT_AVAILABLE;
  if (code == 0 && !vectorsPresent) code = QRX_ERROR_NULL_ARGUMENT;
  if (model->RemoteId > 0) code = QRX_ERROR_NOT_SUPPORTED;
  if (code == QRX_ERROR_NULL_ARGUMENT) errors_printf(model->Env, code, 1, "NULL vector argument supplied");
  return code;
}

int check_input(SolverEnv* env, const QRXsvec* b, int m) {
  if (b->len < -1 || b->len > m) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Invalid vector length %d (the basis has %d rows)", b->len, m);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  if ((b->len == -1 && m > 0 && !b->val) || (b->len > 0 && (!b->ind || !b->val))) {
    errors_printf(env, QRX_ERROR_NULL_ARGUMENT, 1, "NULL index or value array in a vector of length %d", b->len);
    return QRX_ERROR_NULL_ARGUMENT;
  }
  for (int k = 0; k < b->len; ++k)
    if (b->ind[k] < 0 || b->ind[k] >= m) {
      errors_printf(env, QRX_ERROR_INDEX_OUT_OF_RANGE, 1, "Index %d of entry %d out of range", b->ind[k], k);
      return QRX_ERROR_INDEX_OUT_OF_RANGE;
    }
  return 0;
}

int check_output(SolverEnv* env, const QRXsvec* x, int room) {
  if (room > 0 && (!x->ind || !x->val)) {
    errors_printf(env, QRX_ERROR_NULL_ARGUMENT, 1, "NULL index or value array in the result vector");
    return QRX_ERROR_NULL_ARGUMENT;
  }
  return 0;
}

int check_index(SolverEnv* env, const char* what, int k, int count) {
  if (k >= 0 && k < count) return 0;
  errors_printf(env, QRX_ERROR_INDEX_OUT_OF_RANGE, 1, "%s index %d out of range", what, k);
  return QRX_ERROR_INDEX_OUT_OF_RANGE;
}

int run_op(SolverModel* model, Op op, int k, QRXsvec* in, QRXsvec* out, double* work) {
  SimplexWork& w = *work_model_simplex(model);
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int m = w.Rows, n = w.Cols;
  if (in)
    if (int rc = check_input(env, in, m); rc != 0) return rc;
  if (int rc = check_output(env, out, op == Op::BinvRowi ? n + m : m); rc != 0) return rc;
  switch (op) {
    case Op::BinvColj:
      if (int rc = check_index(env, "Variable", k, n + m); rc != 0) return rc;
      break;
    case Op::Binvj:
      if (int rc = check_index(env, "Row", k, m); rc != 0) return rc;
      break;
    case Op::Binvi:
    case Op::BinvRowi:
      if (int rc = check_index(env, "Basis position", k, m); rc != 0) return rc;
      break;
    default:
      break;
  }
  lpterms_dispatch(w, [&]<class Real>() {
    switch (op) {
      case Op::FSolve:
        rows_in<Real>(w, in);
        ftran_out<Real>(w, d, out, work);
        break;
      case Op::BSolve:
        positions_in<Real>(w, d, in, true);
        btran_out<Real>(w, out, work);
        break;
      case Op::BinvColj:
        column_in<Real>(w, d, k);
        ftran_out<Real>(w, d, out, work);
        break;
      case Op::Binvj:
        dense_in<Real>(w)[k] = Real(row_factor(w, k));
        ftran_out<Real>(w, d, out, work);
        break;
      case Op::Binvi:
        dense_in<Real>(w)[k] = Real(pos_factor(w, d, k, true));
        btran_out<Real>(w, out, work);
        break;
      case Op::BinvRowi:
        binv_row<Real>(w, d, k, out, work);
        break;
    }
    return 0;
  });
  return 0;
}

// Timed like a short optimize call; every path records its code on the environment.
int basis_call(SolverModel* model, Op op, int k, QRXsvec* in, QRXsvec* out, bool vectorsPresent) {
  if (!model) return vectorsPresent ? QRX_ERROR_DATA_NOT_AVAILABLE : QRX_ERROR_NULL_ARGUMENT;
  if (int rc = misc_check_model(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  errors_clear(env);  // a message left by an earlier call must not mask this call's
  WorkTimer timer;
  timer_init(&timer, 1);
  misc_optimize_begin(model, &timer);
  const int rc = api_call(env, [&]() -> int {
    if (int code = frame_check(model, vectorsPresent); code != 0) return code;
    return run_op(model, op, k, in, out, &timer.work);
  });
  misc_optimize_end(model, &timer);
  return rc;
}

// An infeasible primal run proves its verdict with the multipliers of its phase-one
// costs on the final basis.
bool primal_proof(const SimplexWork& w) {
  return w.Side == 0 && (w.PrimalPricingD || w.PrimalPricingQ) && w.BasicBoundCode;
}
// Those costs by position: +1 below a lower bound (the sign the dual's leaving row has
// for such a variable), -1 above an upper one.
template <class Real>
void primal_proof_costs(const SimplexWork& w, Real* c) {
  for (int p = 0; p < w.Rows; ++p) {
    const char code = w.BasicBoundCode[p];
    if (code == 'B') c[p] = Real(1);
    if (code == 'A' || code == 'C') c[p] = Real(-1);
  }
}

}  // namespace

// ---------------------------------------------------------------- certificates

int soptadv_farkas(SolverModel* model, int* kind, double* y, double* proof) {
  SimplexWork* wp = work_model_simplex(model);
  if (!wp || wp->Status != kStatusInfeasible) return QRX_ERROR_DATA_NOT_AVAILABLE;
  SimplexWork& w = *wp;
  const ModelData* d = model->Data;
  const int m = w.Rows;
  if (w.StatusIndex >= 0) {
    // A column whose bounds cross decided the status: no row is needed.
    const int j = w.StatusIndex;
    *kind = j;
    if (y) std::fill(y, y + m, 0.0);
    *proof = (w.Lower[j] - w.Upper[j]) * lpterms_col_scale(w, j);
    return 0;
  }
  const bool primalSide = primal_proof(w);
  const bool dualSide = !primalSide && (w.DualPricingD || w.DualPricingQ) && w.LeaveRow >= 0;
  if (primalSide) {
    // The primal ends infeasible at a phase-one optimum: the multipliers of the
    // infeasibility costs (-1 below a lower bound, +1 above an upper one) prove it.
    *kind = -1;
    EnvBuffer<double> own;
    if (!y) {
      if (!own.alloc_zeroed(model->Env, static_cast<std::size_t>(m) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
      y = own.data();
    }
    lpterms_dispatch(w, [&]<class Real>() {
      primal_proof_costs(w, dense_in<Real>(w));
      const SparseVector<Real>& v = solve<Real>(w, true, nullptr);
      std::fill(y, y + m, 0.0);
      each_result(v, m, [&](int i, Real x) {
        const double t = static_cast<double>(x) * row_factor(w, i);
        if (std::fabs(t) > kDropOut) y[i] = t;
      });
      return 0;
    });
    double gap = 0;
    *proof = farkas_gap(model, y, &gap) ? gap : 0.0;
    return 0;
  }
  if (!dualSide) {
    *proof = 0;
    return QRX_ERROR_DATA_NOT_AVAILABLE;
  }
  const int r = w.LeaveRow;
  const int b = basic_var(w, r);
  const double xb = lpterms_dispatch(w, [&]<class Real>() { return static_cast<double>(w.bank<Real>().BasicValue[r]); });
  const double c = -(b < w.Cols ? lpterms_col_scale(w, b) : 1.0 / lpterms_row_scale(w, b - w.Cols));
  double sign;
  if (xb < w.Lower[b]) {
    sign = 1.0;
    *proof = (xb - w.Lower[b]) * c;
  } else {
    sign = -1.0;
    *proof = (w.Upper[b] - xb) * c;
  }
  *kind = -1;
  EnvBuffer<double> own;
  if (!y) {
    if (!own.alloc_zeroed(model->Env, static_cast<std::size_t>(m) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
    y = own.data();
  }
  // y = e_r' B^-1 in the caller's terms, with the basic variable's negation left out.
  lpterms_dispatch(w, [&]<class Real>() {
    dense_in<Real>(w)[r] = Real(sign * pos_factor(w, d, r, false));
    const SparseVector<Real>& v = solve<Real>(w, true, nullptr);
    std::fill(y, y + m, 0.0);
    if (v.Count < 0) {
      for (int i = 0; i < m; ++i) {
        const double x = static_cast<double>(v.Value[i]) * row_factor(w, i);
        if (std::fabs(x) > kDropOut) y[i] = x;
      }
    } else {
      for (int t = 0; t < v.Count; ++t) y[v.Index[t]] = static_cast<double>(v.Value[t]) * row_factor(w, v.Index[t]);
    }
    return 0;
  });
  // The proof value is what y proves: the least y'Ax over the bounds minus y'b. The
  // infeasibility of the leaving row equals it only while every nonbasic variable sits
  // at the bound that row favours, which the final basis need not show.
  if (double gap; farkas_gap(model, y, &gap)) *proof = gap;
  return 0;
}

double soptadv_farkas_margin(const SimplexWork& w, const double* y, double* mag) {
  const int n = w.Cols, m = w.Rows;
  double yb = 0, lo = 0, hi = 0;
  bool loFinite = true, hiFinite = true;
  for (int i = 0; i < m; ++i) yb += y[i] * w.Rhs[i];
  double size = std::fabs(yb);
  for (int k = 0; k < n + m; ++k) {
    double g;
    if (k < n) {
      g = 0;
      for (std::int64_t e = w.ColStart[k]; e < w.ColStart[k] + w.ColLen[k]; ++e) g += y[w.RowIndex[e]] * w.ColValue[e];
    } else {
      g = y[k - n];
    }
    if (g == 0) continue;
    const double l = w.Lower[k], u = w.Upper[k];
    const double least = g > 0 ? l : u, most = g > 0 ? u : l;
    // An entry the size of rounding noise on an infinite bound is taken for zero, as
    // the ratio tests take it.
    const bool noise = std::fabs(g) <= kFarkasNoise;
    if (std::fabs(least) >= w.InfBound) {
      if (!noise) loFinite = false;
    } else {
      lo += g * least;
      size += std::fabs(g * least);
    }
    if (std::fabs(most) >= w.InfBound) {
      if (!noise) hiFinite = false;
    } else {
      hi += g * most;
      size += std::fabs(g * most);
    }
  }
  if (mag) *mag = size;
  const double below = loFinite ? lo - yb : -w.InfBound;  // y'b beneath every reachable value
  const double above = hiFinite ? yb - hi : -w.InfBound;  // y'b beyond every reachable value
  return std::max(below, above);
}

int soptadv_farkas_holds(SolverModel* model, int* holds) {
  *holds = 0;
  SimplexWork* wp = work_model_simplex(model);
  if (!wp || wp->Status != kStatusInfeasible) return QRX_ERROR_DATA_NOT_AVAILABLE;
  SimplexWork& w = *wp;
  const int n = w.Cols, m = w.Rows;
  if (w.StatusIndex >= 0 && w.StatusIndex < n) {
    *holds = 1;  // the bounds of one column leave it no value
    return 0;
  }
  // A verdict without a row to check has no proof at hand.
  const int r = w.LeaveRow;
  const bool primal = primal_proof(w);
  if ((!primal && (r < 0 || r >= m)) || !(w.Precision == 1 ? w.FactorQ != nullptr : w.Factor != nullptr))
    return QRX_ERROR_DATA_NOT_AVAILABLE;
  EnvBuffer<double> y;
  if (!y.alloc_zeroed(model->Env, static_cast<std::size_t>(m) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  // y = c' B^-1 in the work area's stored form, c = e_r for the dual's leaving row (its
  // entry of the basic variable at r is 1, so the margin is measured in that variable's
  // units), or the primal's phase-one costs.
  lpterms_dispatch(w, [&]<class Real>() {
    Real* c = dense_in<Real>(w);
    if (primal)
      primal_proof_costs(w, c);
    else
      c[r] = Real(1);
    each_result(solve<Real>(w, true, nullptr), m, [&](int i, Real v) { y[i] = static_cast<double>(v); });
    return 0;
  });
  double mag = 0;
  const double margin = soptadv_farkas_margin(w, y.data(), &mag);
  *holds = margin > std::max(kFarkasShare * w.FeasTol, kFarkasRounding * mag) ? 1 : 0;
  return 0;
}

int soptadv_unbd_ray(SolverModel* model, double* ray) {
  SimplexWork* wp = work_model_simplex(model);
  if (!wp || wp->Status != kStatusUnbounded) return QRX_ERROR_DATA_NOT_AVAILABLE;
  SimplexWork& w = *wp;
  const ModelData* d = model->Data;
  const int n = w.Cols, m = w.Rows;
  std::fill(ray, ray + n, 0.0);
  const int q = w.EnterVar;
  if (q < 0) {
    EnvBuffer<double> x;
    if (!x.alloc_zeroed(model->Env, static_cast<std::size_t>(n) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
    if (lpsol_get_x_slack(model, x.data(), nullptr) == 0)
      for (int j = 0; j < n; ++j) {
        const double v = x[j] / w.InfBound;
        if (std::fabs(v) > w.ZeroTol) ray[j] = v;
      }
    return 0;
  }
  // w = B^-1 a_q in the work area's terms; the reduced cost c_q - c_B'w, computed here
  // afresh, says which way q improves the objective (at a bound only away from it).
  lpterms_dispatch(w, [&]<class Real>() {
    column_in_stored<Real>(w, q);
    const SparseVector<Real>& col = solve<Real>(w, false, nullptr);
    Real dq = Real(w.Obj[q]);
    each_result(col, m, [&](int p, Real v) { dq -= Real(w.Obj[basic_var(w, p)]) * v; });
    double dir = dq < Real(0) ? 1.0 : -1.0;
    if (w.VarStatus[q] == -1 || w.VarStatus[q] == -4) dir = 1.0;
    if (w.VarStatus[q] == -2 || w.VarStatus[q] == -5) dir = -1.0;
    // Moving q by dir moves the basic variables by -dir w; the ray keeps the columns, in
    // the caller's units and signs.
    auto put = [&](int v, double x) {
      if (v >= n) return;
      x *= lpterms_col_scale(w, v);
      if (lpterms_col_negated(d, v)) x = -x;
      ray[v] = x;
    };
    each_result(col, m, [&](int p, Real v) {
      const double x = -dir * static_cast<double>(v);
      if (std::fabs(x) > w.ZeroTol) put(basic_var(w, p), x);
    });
    put(q, dir);
    return 0;
  });
  return 0;
}

// ---------------------------------------------------------------- exported

extern "C" QRX_EXPORT int QRXFSolve(QRXmodel* model, QRXsvec* b, QRXsvec* x) {
  return basis_call(model, Op::FSolve, 0, b, x, b && x);
}

extern "C" QRX_EXPORT int QRXBSolve(QRXmodel* model, QRXsvec* b, QRXsvec* y) {
  return basis_call(model, Op::BSolve, 0, b, y, b && y);
}

extern "C" QRX_EXPORT int QRXBinvColj(QRXmodel* model, int j, QRXsvec* x) {
  return basis_call(model, Op::BinvColj, j, nullptr, x, x != nullptr);
}

extern "C" QRX_EXPORT int QRXBinvj(QRXmodel* model, int r, QRXsvec* x) {
  return basis_call(model, Op::Binvj, r, nullptr, x, x != nullptr);
}

extern "C" QRX_EXPORT int QRXBinvi(QRXmodel* model, int i, QRXsvec* y) {
  return basis_call(model, Op::Binvi, i, nullptr, y, y != nullptr);
}

extern "C" QRX_EXPORT int QRXBinvRowi(QRXmodel* model, int i, QRXsvec* z) {
  return basis_call(model, Op::BinvRowi, i, nullptr, z, z != nullptr);
}

extern "C" QRX_EXPORT int QRXgetBasisHead(QRXmodel* model, int* bhead) {
  if (!model) return QRX_ERROR_DATA_NOT_AVAILABLE;
  if (int rc = misc_check_model(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  errors_clear(env);  // a message left by an earlier call must not mask this call's
  return api_call(env, [&]() -> int {
    if (!model->Simplex || model->Status == kStatusLoaded || misc_model_is_qp(model)) return QRX_ERROR_DATA_NOT_AVAILABLE;
    if (!bhead) return errors_null_argument(env, "bhead");
    if (model->RemoteId > 0) return QRX_ERROR_NOT_SUPPORTED;
    for (int p = 0; p < work_model_simplex(model)->Rows; ++p) bhead[p] = basic_var(*work_model_simplex(model), p);
    return 0;
  });
}

// ---------------------------------------------------------------- branching estimates

namespace {

struct Breakpoint {
  double ratio;
  double capacity;
};

// One dual step from infeasibility n (< 0) across the breakpoints in order of |ratio|,
// flipping bounds while their capacities leave the row infeasible.
double dual_step_estimate(Breakpoint* bps, int count, double n, double feasTol) {
  std::sort(bps, bps + count,
            [](const Breakpoint& a, const Breakpoint& b) { return std::fabs(a.ratio) < std::fabs(b.ratio); });
  double est = 0;
  for (int k = 0; k < count; ++k) {
    const Breakpoint& b = bps[k];
    if (n + b.capacity < 0) {
      est += b.capacity * std::fabs(b.ratio);
      n += b.capacity;
      continue;
    }
    return est + std::fabs(b.ratio) * std::fabs(n);
  }
  return n < -feasTol ? 1e100 : est;
}

template <class Real>
void tableau_row_core(SolverModel* model, int j, double* down, double* up, double* work, double lo, double hi) {
  SimplexWork& w = *work_model_simplex(model);
  const ModelData* d = model->Data;
  const int n = w.Cols, m = w.Rows;
  *down = *up = 0;
  const int p = w.VarStatus[j];
  if (p < 0) return;
  double x = static_cast<double>(w.bank<Real>().BasicValue[p]);
  if (w.Side != 1 && w.Lower[j] > -w.InfBound) x += w.Lower[j];
  const double cs = lpterms_col_scale(w, j);
  lo /= cs;
  hi /= cs;
  const bool neg = lpterms_col_negated(d, j);
  if (neg) {
    const double t = lo;
    lo = -hi;
    hi = -t;
  }
  if (x < lo + w.ZeroTol || x > hi - w.ZeroTol) return;
  Real* a = dense_in<Real>(w);
  a[p] = Real(1);
  const SparseVector<Real>& rho = solve<Real>(w, true, work);
  if (rho.Count == 0) return;
  Real* r = w.bank<Real>().RowWork;
  std::fill(r, r + m, Real(0));
  if (rho.Count < 0)
    std::copy(rho.Value, rho.Value + m, r);
  else
    for (int t = 0; t < rho.Count; ++t) r[rho.Index[t]] = rho.Value[t];
  const double M = 2 * std::max(x - lo, hi - x);
  lpsol_sync_primal_duals(w);
  const Real* rc = w.bank<Real>().RedCost;
  const bool primalPricing = w.Side != 1 && (w.PrimalPricingD || w.PrimalPricingQ) && w.PricingScheme > 0;
  // Each direction holds at most one breakpoint per nonbasic variable.
  Breakpoint* upward = static_cast<Breakpoint*>(w.EstimateBuf);
  Breakpoint* downward = upward + w.EstimateCap;
  int ups = 0, downs = 0;
  for (int k = 0; k < n + m; ++k) {
    const int s = w.VarStatus[k];
    // Basic, fixed and set-aside variables take no part in the step: their entry is
    // not needed.
    if (s >= 0 || (s != -1 && s != -2 && s != -3 && s != -6)) continue;
    double alpha;
    if (k < n) {
      Real sum = 0;
      for (std::int64_t e = w.ColStart[k]; e < w.ColStart[k] + w.ColLen[k]; ++e) sum += Real(w.ColValue[e]) * r[w.RowIndex[e]];
      alpha = static_cast<double>(sum);
    } else {
      alpha = static_cast<double>(r[k - n]);
    }
    if (std::fabs(alpha) < 1e-10) continue;
    if (s == -3 || s == -6) return;  // a free variable makes the step unbounded in both ways
    if (s != -1 && s != -2) continue;
    double q = static_cast<double>(rc[k]);
    if (s == -2) {
      alpha = -alpha;
      if (primalPricing) q = -q;
    }
    const double cap = std::min(M, (w.Upper[k] - w.Lower[k]) * std::fabs(alpha));
    if (alpha < 0)
      upward[ups++] = {q / alpha, cap};
    else
      downward[downs++] = {-q / alpha, cap};
  }
  double eu = dual_step_estimate(upward, ups, x - hi, w.FeasTol);
  double ed = dual_step_estimate(downward, downs, lo - x, w.FeasTol);
  const auto finish = [&](double e) {
    if (e < 0) e = 0;
    if (e < 5e99) e /= w.ObjScale;
    return e;
  };
  *up = finish(eu);
  *down = finish(ed);
  if (neg) std::swap(*up, *down);
}

}  // namespace

int soptadv_tableau_row(SolverModel* model, int j, double* down, double* up, double* work, double lo, double hi) {
  *down = *up = 0;
  if (!model || !model->Simplex) return 0;
  // The breakpoint lists live in the work area between calls (the search asks for
  // estimates at every node): a refused block gives 10001 with no estimate (both 0).
  SimplexWork& w = *work_model_simplex(model);
  const std::int64_t need = static_cast<std::int64_t>(w.Cols) + w.Rows + 1;
  if (w.EstimateCap < need) {
    malloc_free(w.Env, w.EstimateBuf);
    w.EstimateCap = 0;
    w.EstimateBuf = malloc_alloc(w.Env, 2 * static_cast<std::size_t>(need) * sizeof(Breakpoint));
    if (!w.EstimateBuf) return QRX_ERROR_OUT_OF_MEMORY;
    w.EstimateCap = need;
  }
  lpterms_dispatch(w, [&]<class Real>() {
    tableau_row_core<Real>(model, j, down, up, work, lo, hi);
    return 0;
  });
  return 0;
}

int soptadv_basis_head(SolverModel* model, int* head) {
  if (!model || !model->Simplex) return QRX_ERROR_DATA_NOT_AVAILABLE;
  const SimplexWork& w = *work_model_simplex(model);
  for (int p = 0; p < w.Rows; ++p) head[p] = basic_var(w, p);
  return 0;
}

template <class Real>
int sopt_dispatch_binvi(SolverModel* model, int r, SparseVector<Real>& y, double* work) {
  if (!model || !model->Simplex) return QRX_ERROR_DATA_NOT_AVAILABLE;
  SimplexWork& w = *work_model_simplex(model);
  const ModelData* d = model->Data;
  const int m = w.Rows;
  if (r < 0 || r >= m) return QRX_ERROR_DATA_NOT_AVAILABLE;
  y.Count = -1;
  std::fill(y.Value, y.Value + m, Real(0));
  lpterms_dispatch(w, [&]<class W>() {
    dense_in<W>(w)[r] = W(pos_factor(w, d, r, true));
    each_result(solve<W>(w, true, work), m, [&](int k, W v) { y.Value[k] = Real(v) * Real(row_factor(w, k)); });
    return 0;
  });
  return 0;
}

template int sopt_dispatch_binvi<double>(SolverModel*, int, SparseVector<double>&, double*);
template int sopt_dispatch_binvi<Quad>(SolverModel*, int, SparseVector<Quad>&, double*);
