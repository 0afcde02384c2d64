// Sensitivity analysis of an optimal basis. Everything is computed on the work
// area's stored (scaled, minimisation, '>'-negated) data and converted at the end.
#include "lp/lpsa.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "simplex/lpterms.h"
#include "lp/qpsplx.h"
#include "lp/soptadv.h"
#include "model/classify.h"
#include "lp/soptrun.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/log.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "simplex/fbtran.h"
#include "simplex/soptwork.h"
#include "simplex/work.h"

namespace {

// Computes how far a single cost, bound or right-hand side may move before the optimal basis
// changes. The three range functions hand quadratic results to the quadratic simplex; otherwise
// they first call lpsa_solve_for_ranging, which has to succeed before the work area is read. They
// then run ratio tests on FTRAN or BTRAN results in the work area's precision, and undo scaling
// and sign changes last. The solves share WorkVecA, WorkVecB and RowWork, so a result must be used
// up before the next solve.
constexpr double kInf = 1e100;
constexpr int kParEndFactor = param_row("QUOR_PAR_SIMPLEXENDFAC");
constexpr int kParSifting = param_row("Sifting");

// f receives the output slot and the object number: start 5 and count 2 without a list give f(0,
// 5) and f(1, 6). A negative count also discards start and list, so the objects come in natural
// order.
template <class F>
void each(int start, int count, const int* list, int all, F&& f) {
  if (count < 0) {
    start = 0;
    count = all;
    list = nullptr;
  }
  for (int k = 0; k < count; ++k) f(k, list ? list[k] : start + k);
}

// True when the basis holds logicals alone. The basis matrix is then the identity, and the code
// below bypasses the factor's header and solves.
bool all_logical(const SimplexWork& w) {
  return w.Precision == 1 ? (w.FactorQ && w.FactorQ->SlackBasis == 1) : (w.Factor && w.Factor->SlackBasis == 1);
}
int basic_var(const SimplexWork& w, int p) {
  if (all_logical(w)) return w.Cols + p;
  return w.Precision == 1 ? w.FactorQ->Header[p] : w.Factor->Header[p];
}

// Value of the variable basic at position p, in the work area's units.
template <class Real>
double basic_value(SimplexWork& w, int p) {
  const int v = basic_var(w, p);
  double x = static_cast<double>(w.bank<Real>().BasicValue[p]);
  // With Side other than 1, BasicValue is the distance above a finite lower bound, so the bound is
  // added back: a stored 2 over a lower bound of 3 means 5.
  if (w.Side != 1 && w.Lower[v] > -w.InfBound) x += w.Lower[v];
  return x;
}

// Takes the right-hand side from WorkVecA and leaves the answer in WorkVecB; the returned
// reference is good only until the next solve.
template <class Real>
SparseVector<Real>& solve(SimplexWork& w, bool transpose) {
  WorkBank<Real>& b = w.bank<Real>();
  if (all_logical(w)) {
    // For an identity basis the input is already the answer; the swap puts it where callers expect
    // it.
    std::swap(b.WorkVecA, b.WorkVecB);
  } else if (transpose) {
    fbtran_btran(*w.factor<Real>(), b.WorkVecA, b.WorkVecB, nullptr);
  } else {
    fbtran_ftran(*w.factor<Real>(), b.WorkVecA, b.WorkVecB, 0, nullptr);
  }
  return b.WorkVecB;
}

template <class Real, class F>
void each_entry(const SparseVector<Real>& v, int m, F&& f) {
  // A negative Count marks a dense vector, read by position and without its zeros; otherwise only
  // the listed entries are visited.
  if (v.Count < 0) {
    for (int i = 0; i < m; ++i)
      if (v.Value[i] != Real(0)) f(i, static_cast<double>(v.Value[i]));
  } else {
    for (int t = 0; t < v.Count; ++t) f(v.Index[t], static_cast<double>(v.Value[t]));
  }
}

// How far nonbasic variable k may decrease (*down) and increase (*up) before a basic
// variable reaches a bound; each at least 0, InfBound when unlimited.
template <class Real>
void column_step(SimplexWork& w, int k, double* down, double* up) {
  const double inf = w.InfBound;
  WorkBank<Real>& b = w.bank<Real>();
  SparseVector<Real>& a = b.WorkVecA;
  // A logical's column is the unit vector of its row and is not stored in the matrix, so it is
  // built here.
  if (k >= w.Cols) {
    a.Count = 1;
    a.Index[0] = k - w.Cols;
    a.Value[0] = Real(1);
  } else {
    a.Count = 0;
    for (std::int64_t e = w.ColStart[k]; e < w.ColStart[k] + w.ColLen[k]; ++e) {
      a.Index[a.Count] = w.RowIndex[e];
      a.Value[a.Count++] = Real(w.ColValue[e]);
    }
  }
  // A basic value slightly outside its bound gives a negative ratio, which the clamps at the end
  // turn into a step of 0. An empty column moves no basic variable and leaves both steps
  // unlimited.
  double dn = inf, upv = inf;
  if (a.Count != 0) {
    each_entry(solve<Real>(w, false), w.Rows, [&](int p, double alpha) {
      if (std::fabs(alpha) <= 1e-10) return;
      const int v = basic_var(w, p);
      const double x = basic_value<Real>(w, p), l = w.Lower[v], u = w.Upper[v];
      // Raising variable k by t changes the basic value by -alpha * t. With x = 6, bounds 0 and 10
      // and alpha = 2, k may rise by 6 / 2 = 3 and fall by 4 / 2 = 2; a negative alpha swaps the
      // bounds' roles.
      if (alpha > 0) {
        if (l > -inf) upv = std::min(upv, (x - l) / alpha);
        if (u < inf) dn = std::min(dn, (u - x) / alpha);
      } else {
        if (u < inf) upv = std::min(upv, (x - u) / alpha);
        if (l > -inf) dn = std::min(dn, (l - x) / alpha);
      }
    });
  }
  *down = std::max(0.0, dn);
  *up = std::max(0.0, upv);
}

// Objective range of basic column j (at position p): F up, G down, on stored costs.
template <class Real>
void basic_obj_steps(SimplexWork& w, int p, double* G, double* F) {
  const int n = w.Cols, m = w.Rows;
  const double inf = w.InfBound;
  WorkBank<Real>& b = w.bank<Real>();
  // The unit vector through BTRAN gives row p of the basis inverse. Its product with nonbasic
  // column k is alpha, and raising the basic cost by t turns k's reduced cost into dk - t * alpha.
  b.WorkVecA.Count = 1;
  b.WorkVecA.Index[0] = p;
  b.WorkVecA.Value[0] = Real(1);
  SparseVector<Real>& rho = solve<Real>(w, true);
  Real* r = b.RowWork;
  // A dense copy lets the column products below look up entries by row; a dense result also loses
  // its values up to ZeroTol here.
  std::fill(r, r + m, Real(0));
  each_entry(rho, m, [&](int i, double v) {
    if (rho.Count >= 0 || std::fabs(v) > w.ZeroTol) r[i] = Real(v);
  });
  const Real* d = b.RedCost;
  double f = inf, g = inf;
  auto visit = [&](int k, double alpha) {
    const int s = w.VarStatus[k];
    if (std::fabs(alpha) < 1e-10) return true;
    // A status of -3 tolerates no nonzero reduced cost, so one such column with a real alpha ends
    // the scan and makes both steps 0.
    if (s == -3) return false;
    // Of the remaining nonbasic statuses, only -1 and -2 limit the range.
    if (s != -1 && s != -2) return true;
    if (s == -2) alpha = -alpha;  // stored reduced costs are negated at an upper bound
    const double dk = static_cast<double>(d[k]);
    // With dk = 6, alpha = 2 caps the rise at 3, while alpha = -2 caps the fall at 3.
    if (alpha > 0)
      f = std::min(f, dk / alpha);
    else
      g = std::min(g, dk / -alpha);
    return true;
  };
  for (int k = 0; k < n; ++k) {
    if (w.VarStatus[k] >= 0) continue;
    Real s = 0;
    for (std::int64_t e = w.ColStart[k]; e < w.ColStart[k] + w.ColLen[k]; ++e) s += Real(w.ColValue[e]) * r[w.RowIndex[e]];
    if (!visit(k, static_cast<double>(s))) {
      *G = *F = 0;
      return;
    }
  }
  // A logical's column is a unit vector, so its alpha is simply r[i].
  for (int i = 0; i < m; ++i) {
    if (w.VarStatus[n + i] >= 0 || r[i] == Real(0)) continue;
    if (!visit(n + i, static_cast<double>(r[i]))) {
      *G = *F = 0;
      return;
    }
  }
  *G = std::max(0.0, g);
  *F = std::max(0.0, f);
}

// The figures of the finished solve that a re-solve must not change.
struct SavedFigures {
  double iters, iters0, objval;
  // The lengths of these two arrays decide how many leading elements of the statistics are saved
  // and restored, because the copies use their sizeof.
  double dbl[17];
  int ints[10];
  int status;
};

}  // namespace

int lpsa_solve_for_ranging(SolverModel* model, WorkTimer* timer) {
  if (!model || !model->Simplex || model->Status != kStatusOptimal) return QRX_ERROR_DATA_NOT_AVAILABLE;
  SimplexWork* w = work_model_simplex(model);
  // No run is needed when a dual pricing record exists and the factor has taken no updates.
  if ((w->DualPricingD || w->DualPricingQ) && sopt_factor_update_count(w) == 0) return 0;
  SolverEnv* env = model->Env;
  SolveStats* st = model->Stats;
  SavedFigures fig{};
  if (st) {
    fig.iters = st->IterCount;
    fig.iters0 = st->IterCount0;
    fig.objval = st->ObjVal;
    std::memcpy(fig.dbl, st->Dbl, sizeof fig.dbl);
    std::memcpy(fig.ints, st->Int, sizeof fig.ints);
  }
  fig.status = model->Status;
  const UserCallbackFn cb = env->UserCallback;
  const std::int32_t endfac = param_int<kParEndFactor>(env), out = param_int<kParOutputFlag>(env),
                     sift = param_int<kParSifting>(env);
  // From here the environment is altered for a silent run. The loop leaves only by break, so that
  // each outcome reaches the restore below; a return in between would lose the user's callback and
  // parameters.
  env->UserCallback = nullptr;
  param_int<kParEndFactor>(env) = 1;
  param_int<kParOutputFlag>(env) = -1;
  param_int<kParSifting>(env) = 0;
  int rc = 0;
  bool warned = false;
  // Runs repeat until there is a dual pricing record and a factor without updates. Rounds 0 to 20
  // allow 21 runs before the numeric error is returned.
  for (int round = 0;; ++round) {
    rc = sopt_simplex_run(model, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
    if (rc != 0) break;
    if (model->Status != kStatusOptimal) {
      rc = QRX_ERROR_NUMERIC;
      break;
    }
    // Fetched again so that nothing below relies on the pointer taken before the run.
    w = work_model_simplex(model);
    // A second round or an iteration count above 0 is taken as a sign that the basis may have
    // moved.
    if (round > 0 || (model->Stats && model->Stats->IterCount > 0)) warned = true;
    if (!(w->DualPricingD || w->DualPricingQ) || sopt_factor_update_count(w) > 0) {
      if (round < 20) continue;
      rc = QRX_ERROR_NUMERIC;
    }
    break;
  }
  env->UserCallback = cb;
  param_int<kParEndFactor>(env) = endfac;
  param_int<kParOutputFlag>(env) = out;
  param_int<kParSifting>(env) = sift;
  if (st) {
    st->IterCount = fig.iters;
    st->IterCount0 = fig.iters0;
    st->ObjVal = fig.objval;
    std::memcpy(st->Dbl, fig.dbl, sizeof fig.dbl);
    std::memcpy(st->Int, fig.ints, sizeof fig.ints);
  }
  // Logged only after the output flag has its old value back, because the run had set it to -1.
  if (rc == 0 && warned) log_printf(env, "Warning: basis changed during sensitity analysis.\n");
  // A failed run must not replace the optimal status the model came with.
  if (rc != 0 && model->Status != kStatusOptimal) model->Status = fig.status;
  return rc;
}

namespace {

// The ranges of a quadratic model (or of an LP solved on the quadratic road) come from
// the quadratic simplex's kept basis.
bool quadratic_result(const SolverModel* model) {
  return model && (qpsplx_has_solution(model) || misc_model_is_qp(model));
}

}  // namespace

int lpsa_obj_ranges(SolverModel* model, int start, int count, const int* list, double* low, double* up,
                    WorkTimer* timer) {
  if (quadratic_result(model)) return qpsplx_sa_ranges(model, kQpSaObj, start, count, list, low, up, nullptr, nullptr);
  if (int rc = lpsa_solve_for_ranging(model, timer); rc != 0) return rc;
  SimplexWork& w = *work_model_simplex(model);
  const ModelData* d = model->Data;
  const double inf = w.InfBound;
  lpterms_dispatch(w, [&]<class Real>() {
    const Real* rc = w.bank<Real>().RedCost;
    each(start, count, list, d->NumVars, [&](int k, int j) {
      const double c = w.Obj[j];
      // Factor from stored to user cost: with ObjScale 2 and column scale 4, a stored 24 is a user
      // cost of 3.
      const double B = w.ColScale ? 1.0 / (w.ObjScale * w.ColScale[j]) : 1.0;
      const int s = w.VarStatus[j];
      const double dj = static_cast<double>(rc[j]);
      double D, E;
      if (s >= 0) {
        double G, F;
        basic_obj_steps<Real>(w, s, &G, &F);
        D = G >= inf ? -kInf : (c - G) * B;
        E = F >= inf ? kInf : (c + F) * B;
      } else if (s == -1) {
        // At the lower bound the basis holds until the cost has dropped by the reduced cost: c = 5
        // and dj = 2 give a low end of 3 and no upper limit. At the upper bound the stored dj is
        // negated, so c + dj is the upper end.
        D = (c - dj) * B;
        E = kInf;
      } else if (s == -2) {
        D = -kInf;
        E = (c + dj) * B;
      } else if (s == -3) {
        // Any change of this cost would make the reduced cost nonzero, so the interval is the
        // single present value.
        D = E = c * B;
      } else {
        D = -kInf;
        E = kInf;
      }
      // Maximisation and column negation each flip the stored cost, and two flips cancel. After a
      // single flip the interval is mirrored: a stored 3 to 8 becomes -8 to -3.
      const bool plain = d->ObjSense == 1;
      const bool neg = lpterms_col_negated(d, j);
      if (plain == !neg) {
        if (low) low[k] = D;
        if (up) up[k] = E;
      } else {
        if (low) low[k] = -E;
        if (up) up[k] = -D;
      }
    });
    return 0;
  });
  return 0;
}

int lpsa_bound_ranges(SolverModel* model, int start, int count, const int* list, double* lbLow, double* lbUp,
                      double* ubLow, double* ubUp, WorkTimer* timer) {
  if (quadratic_result(model))
    return qpsplx_sa_ranges(model, kQpSaBounds, start, count, list, lbLow, lbUp, ubLow, ubUp);
  if (int rc = lpsa_solve_for_ranging(model, timer); rc != 0) return rc;
  SimplexWork& w = *work_model_simplex(model);
  const ModelData* d = model->Data;
  const double inf = w.InfBound;
  lpterms_dispatch(w, [&]<class Real>() {
    each(start, count, list, d->NumVars, [&](int k, int j) {
      const double l = w.Lower[j], u = w.Upper[j], sc = lpterms_col_scale(w, j);
      const int s = w.VarStatus[j];
      double r[4];  // SALBLow, SALBUp, SAUBLow, SAUBUp
      if (s >= 0) {
        // Neither bound of a basic variable is active, so each may move away freely and come in as
        // far as the value: x = 4 within 0 and 10 allows a lower bound up to 4 and an upper bound
        // down to 4.
        const double x = basic_value<Real>(w, s);
        r[0] = -kInf;
        r[1] = std::max(x, l) * sc;
        r[2] = std::min(x, u) * sc;
        r[3] = kInf;
      } else if (s == -1 || s == -2) {
        double dn, upv;
        column_step<Real>(w, j, &dn, &upv);
        if (s == -1) {
          // The variable moves with its lower bound, so the ratio test limits both directions and
          // the upper bound also caps the rise. With l = 2, u = 10, dn = 1 and upv = 5, SALB runs
          // from 1 to 7 and SAUB from 2 upwards.
          r[0] = dn >= inf ? -kInf : (l - dn) * sc;
          r[1] = u < inf ? std::min(u, l + upv) * sc : (upv >= inf ? kInf : (l + upv) * sc);
          r[2] = l * sc;
          r[3] = kInf;
        } else {
          r[0] = -kInf;
          r[1] = u * sc;
          r[2] = l > -inf ? std::max(l, u - dn) * sc : (dn >= inf ? -kInf : (u - dn) * sc);
          r[3] = upv >= inf ? kInf : (u + upv) * sc;
        }
      } else if (s == -3) {
        r[0] = -kInf;
        r[1] = kInf;
        r[2] = -kInf;
        r[3] = kInf;
      } else {
        // For the remaining statuses each bound's range is its present value alone.
        r[0] = r[1] = l * sc;
        r[2] = r[3] = u * sc;
      }
      // The stored lower bound of a negated column is the user's upper bound with its sign turned,
      // so pairs swap as well as signs: 1, 7, 10, 20 becomes -20, -10, -7, -1.
      if (lpterms_col_negated(d, j)) {
        const double a = r[0], b = r[1], c = r[2], e = r[3];
        r[0] = -e;
        r[3] = -a;
        r[1] = -c;
        r[2] = -b;
      }
      if (lbLow) lbLow[k] = r[0];
      if (lbUp) lbUp[k] = r[1];
      if (ubLow) ubLow[k] = r[2];
      if (ubUp) ubUp[k] = r[3];
    });
    return 0;
  });
  return 0;
}

int lpsa_rhs_ranges(SolverModel* model, int start, int count, const int* list, double* low, double* up,
                    WorkTimer* timer) {
  if (quadratic_result(model)) return qpsplx_sa_ranges(model, kQpSaRhs, start, count, list, low, up, nullptr, nullptr);
  if (int rc = lpsa_solve_for_ranging(model, timer); rc != 0) return rc;
  SimplexWork& w = *work_model_simplex(model);
  const ModelData* d = model->Data;
  const double inf = w.InfBound;
  lpterms_dispatch(w, [&]<class Real>() {
    each(start, count, list, d->NumConstrs, [&](int k, int i) {
      const int v = w.Cols + i;
      const double b = w.Rhs[i], f = 1.0 / lpterms_row_scale(w, i);
      const int s = w.VarStatus[v];
      double lo, hi;
      if (s < 0) {
        double dn, upv;
        column_step<Real>(w, v, &dn, &upv);
        // The row binds. Raising its logical by t has the effect of lowering the right-hand side
        // by t, so the up step gives the low end: b = 10, upv = 3 and dn = 4 give 7 to 14.
        lo = upv >= inf ? -kInf : (b - upv) * f;
        hi = dn >= inf ? kInf : (b + dn) * f;
      } else if (w.RowSense[i] == '=') {
        lo = hi = b * f;
      } else {
        // An inequality with slack lets its right-hand side drop by that slack and rise without
        // limit: b = 10 with slack 4 gives a low end of 6.
        lo = (b - std::max(0.0, basic_value<Real>(w, s))) * f;
        hi = kInf;
      }
      // A '>' row is stored negated, so its interval is mirrored.
      if (lpterms_greater(w, i)) {
        const double t = lo;
        lo = -hi;
        hi = -t;
      }
      if (low) low[k] = lo;
      if (up) up[k] = hi;
    });
    return 0;
  });
  return 0;
}

int lpsa_row_objective_bounds(SolverModel* model, int j, double* down, double* up, double* work, double lo,
                              double hi) {
  // On failure the objective is not added, and the outputs stay as the row routine left them.
  if (int rc = soptadv_tableau_row(model, j, down, up, work, lo, hi); rc != 0) return rc;
  const double obj = model && model->Simplex ? work_model_simplex(model)->ObjValue : 0.0;
  *down += obj;
  *up += obj;
  return 0;
}
