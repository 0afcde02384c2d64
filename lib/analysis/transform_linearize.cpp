// Linearization of the quadratic objective. The terms are read in the stored
// (minimisation) form, q = half the stored value being the product's coefficient.
// A product b*x of a binary b with a bounded x becomes a*z with the row
//   c_1 x_1 + ... + c_r x_r + (R - S) b - z <= R,   z in [0, R - S],
// and a*S added to b's cost, where c_t = q_t / a and R, S are the largest and least
// value of sum c_t x_t: at b = 1 the least z is sum c_t x_t - S, at b = 0 it is 0.
#include "analysis/transform_linearize.h"

#include "analysis/transform_derived.h"

#include <cmath>
#include <cstdint>
#include <new>

#include "barrier/barqp.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/scaling.h"
#include "model/transform.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/sort.h"

namespace {

// Variables whose range is at most this are fixed: their products become linear.
constexpr double kFixedWidth = 1e-10;
// A product with a variable wider than this stops the linearization.
constexpr double kTooWide = 1e10;
// A common divisor outside [kMinScale, kMaxScale] or this close to 1 is not used.
constexpr double kMinScale = 1e-4;
constexpr double kMaxScale = 1e4;
constexpr double kScaleNearOne = 1e-13;
// Fractional parts below this count as integral.
constexpr double kIntegralTol = 1e-10;

// A factor pivot above this carries its column.
constexpr double kPivotTol = 1e-10;

// Marks of the analysis.
constexpr int kMarkFixed = -1;
constexpr int kMarkFactor = -2;
constexpr int kMarkKept = -3;

template <class T>
using Vec = EnvVector<T>;

#define TRY(call)                 \
  do {                            \
    if (int r_ = (call); r_ != 0) \
      return r_;                  \
  } while (0)

// The binaries of the objective's convexity test whose pivot carries their column
// (*p), or *nonconvex when the objective is not convex. 0, 10001 or the test's error.
template <class Binary>
int binary_pivots(SolverModel* model, Binary binary, bool* nonconvex, int* p) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  *nonconvex = false;
  *p = 0;
  // The test wants a diagonal entry for every variable of the matrix.
  Vec<int> r(d->QRow, d->QRow + d->NumQNZs, EnvAllocator<int>(env));
  Vec<int> c(d->QCol, d->QCol + d->NumQNZs, EnvAllocator<int>(env));
  Vec<double> v(d->QVal, d->QVal + d->NumQNZs, EnvAllocator<double>(env));
  Vec<char> diag(static_cast<std::size_t>(d->NumVars) + 1, 0, EnvAllocator<char>(env));
  for (int k = 0; k < d->NumQNZs; ++k)
    if (r[k] == c[k]) diag[r[k]] = 1;
  for (int k = 0; k < d->NumQNZs; ++k)
    for (const int j : {d->QRow[k], d->QCol[k]})
      if (!diag[j]) {
        diag[j] = 1;
        r.push_back(j);
        c.push_back(j);
        v.push_back(0.0);
      }
  BarQHolder* h = nullptr;
  CholeskyFactor* f = nullptr;
  int dim = 0;
  int rc = barqp_check_constraint_psd(model, 1, static_cast<int>(r.size()), r.data(), c.data(), v.data(), &dim,
                                      nullptr, &h, &f, nullptr);
  if (rc == QRX_ERROR_Q_NOT_PSD) {
    errors_clear(env);  // a verdict here, not the solve's failure
    *nonconvex = true;
    rc = 0;
  } else if (rc == 0 && f) {
    Vec<int> rows(static_cast<std::size_t>(dim) + 1, 0, EnvAllocator<int>(env));
    Vec<double> vals(static_cast<std::size_t>(dim) + 1, 0.0, EnvAllocator<double>(env));
    for (int j = 0; j < dim; ++j) {
      int count = 0;
      double pivot = 0;
      barqp_factor_column(j, h, f, &count, &pivot, rows.data(), vals.data());
      if (count > 0 && pivot > kPivotTol && binary(rows[0])) ++*p;
    }
  }
  barqp_free_factor_and_state(env, h, f);
  return rc;
}

// The automatic choice between one column per product (1) and one per binary factor
// (2) by the sizes the two forms would have, or no linearization (*stop): k products
// over g factors and c distinct columns in them.
template <class Binary>
int choose_mode(SolverModel* model, int k, int g, int c, Binary binary, int* mode, bool* stop) {
  const ModelData* d = model->Data;
  const std::int64_t n = d->NumVars, m = d->NumConstrs, F = d->NumNZs;
  const std::int64_t I = (2 * F + k) / 100 + 3 * m + 3 * n;
  const std::int64_t J = (F + 3 * k) / 100 + n + 2 * m + 3 * k;
  const std::int64_t M = (F + k + 2 * g) / 100 + n + 2 * m + 3 * g;
  *stop = false;
  if (J <= 5 * I) {
    *mode = kLinearizePerTerm;
    return 0;
  }
  bool nonconvex = *mode == kLinearizeAutoForced;
  int p = 0;
  if (!nonconvex) {
    if (int rc = binary_pivots(model, binary, &nonconvex, &p); rc != 0) return rc;
    if (!nonconvex && p <= 0.5 * c) {
      *stop = true;
      return 0;
    }
  }
  if (I >= M) {
    *mode = kLinearizeCompact;
  } else if (J <= 10 * I) {
    *mode = kLinearizePerTerm;
  } else if (nonconvex) {
    *mode = J > 20 * I && M <= 10 * J ? kLinearizeCompact : kLinearizePerTerm;
  } else if (p <= 0.9 * c || J > 20 * I) {
    *stop = true;
  } else {
    *mode = kLinearizePerTerm;
  }
  return 0;
}

int build(SolverModel* model, SolverModel** out, int mode) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, nq = d->NumQNZs, sense = d->ObjSense;
  Vec<double> lb(static_cast<std::size_t>(n) + 1, 0.0, EnvAllocator<double>(env));
  Vec<double> ub(lb), obj(lb);
  Vec<char> vt(static_cast<std::size_t>(n) + 1, 'C', EnvAllocator<char>(env));
  if (n > 0) {
    TRY(QRXgetdblattrarray(model, "LB", 0, n, lb.data()));
    TRY(QRXgetdblattrarray(model, "UB", 0, n, ub.data()));
    TRY(QRXgetdblattrarray(model, "Obj", 0, n, obj.data()));
    TRY(QRXgetcharattrarray(model, "VType", 0, n, vt.data()));
  }
  double con = 0;
  TRY(QRXgetdblattr(model, "ObjCon", &con));
  // The stored (minimisation) objective.
  for (int j = 0; j < n; ++j) obj[j] *= sense;
  con *= sense;
  const int* qi = d->QRow;
  const int* qj = d->QCol;
  const double* qv = d->QVal;
  auto fixed = [&](int j) { return ub[j] - lb[j] <= kFixedWidth; };
  auto binary = [&](int j) { return lb[j] == 0.0 && ub[j] == 1.0 && vt[j] != 'C'; };
  auto wide = [&](int j) { return ub[j] - lb[j] > kTooWide; };

  // First sweep: marks and counts.
  Vec<int> mark(static_cast<std::size_t>(n) + 1, 0, EnvAllocator<int>(env));
  int linearizable = 0;
  for (int k = 0; k < nq; ++k) {
    const int i = qi[k], j = qj[k];
    if (wide(i) || wide(j)) return 0;
    if (fixed(i)) {
      mark[i] = kMarkFixed;
      continue;
    }
    if (fixed(j)) {
      mark[j] = kMarkFixed;
      continue;
    }
    if (mark[i] == 0) mark[i] = 1;
    if (mark[j] == 0) mark[j] = 1;
    const bool bi = binary(i), bj = binary(j);
    if (!bi && !bj) {
      if (mode == kLinearizeAutoTested) return 0;
      mark[i] = mark[j] = kMarkKept;
    } else if (i == j) {
      // A binary square is linear.
    } else if (bi != bj) {
      mark[bi ? i : j] = nq + 2;
      ++linearizable;
    } else {
      ++mark[i];
      ++mark[j];
      ++linearizable;
    }
  }
  if (linearizable == 0) return 0;

  // Second sweep: the products to linearize (factor, partner, coefficient) and the kept.
  Vec<int> fac{EnvAllocator<int>(env)}, partner{EnvAllocator<int>(env)}, keptI{EnvAllocator<int>(env)},
      keptJ{EnvAllocator<int>(env)};
  Vec<double> coef{EnvAllocator<double>(env)}, keptV{EnvAllocator<double>(env)};
  for (int k = 0; k < nq; ++k) {
    const int i = qi[k], j = qj[k];
    if (fixed(i) || fixed(j)) continue;
    // Products of two non-binaries stay quadratic, squares among them.
    if (mark[i] == kMarkKept && mark[j] == kMarkKept) {
      keptI.push_back(i);
      keptJ.push_back(j);
      keptV.push_back(qv[k] / 2);
      continue;
    }
    if (i == j) continue;  // a binary square is linear
    int b;
    if (mark[i] == kMarkFactor) b = i;
    else if (mark[j] == kMarkFactor) b = j;
    else b = mark[j] > mark[i] ? j : i;
    mark[b] = kMarkFactor;
    fac.push_back(b);
    partner.push_back(b == i ? j : i);
    coef.push_back(qv[k] / 2);
  }
  const int terms = static_cast<int>(fac.size());
  sort_int_asc_int_dbl(terms, fac.data(), partner.data(), coef.data());
  if (mode < 0) {
    int factors = 0, seen = 0;
    for (int t = 0; t < terms; ++t) factors += t == 0 || fac[t] != fac[t - 1];
    for (int j = 0; j < n; ++j) seen += mark[j] != 0 && mark[j] != kMarkFixed;
    bool stop = false;
    TRY(choose_mode(model, terms, factors, seen, binary, &mode, &stop));
    if (stop) return 0;
  }
  // Groups: a run of one factor (compact) or each product alone.
  Vec<int> groupStart{EnvAllocator<int>(env)};
  for (int t = 0; t < terms; ++t)
    if (mode != kLinearizeCompact || t == 0 || fac[t] != fac[t - 1]) groupStart.push_back(t);
  const int groups = static_cast<int>(groupStart.size());
  groupStart.push_back(terms);

  // The copy without quadratic objective, with one new variable per group.
  SolverModel* copy = nullptr;
  TRY(transform_copy_model(model, env, &copy));
  *out = copy;
  TRY(QRXdelq(copy));
  TRY(QRXaddvars(copy, groups, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  TRY(QRXupdatemodel(copy));

  // Linear parts of the fixed and square terms.
  Vec<double> newObj(static_cast<std::size_t>(n) + groups + 1, 0.0, EnvAllocator<double>(env));
  for (int j = 0; j < n; ++j) newObj[j] = obj[j];
  for (int k = 0; k < nq; ++k) {
    const int i = qi[k], j = qj[k];
    const double q = qv[k] / 2;
    if (fixed(i) && fixed(j)) con += q * lb[i] * lb[j];
    else if (fixed(i)) newObj[j] += q * lb[i];
    else if (fixed(j)) newObj[i] += q * lb[j];
    else if (i == j && mark[i] != kMarkKept) newObj[i] += q;
  }

  Vec<int> ind{EnvAllocator<int>(env)};
  Vec<double> val{EnvAllocator<double>(env)};
  for (int g = 0; g < groups; ++g) {
    const int first = groupStart[g], last = groupStart[g + 1], r = last - first;
    const int b = fac[first], z = n + g;
    double a = 1.0;
    bool integral = false;
    if (r == 1) {
      a = std::fabs(coef[first]);
      integral = vt[partner[first]] != 'C';
    } else {
      bool continuous = false;
      for (int t = first; t < last; ++t) continuous = continuous || vt[partner[t]] == 'C';
      if (!continuous) {
        a = misc_common_divisor(r, coef.data() + first);
        if (a < kMinScale || a > kMaxScale || std::fabs(a - 1.0) <= kScaleNearOne) a = 1.0;
        integral = true;
      }
    }
    double R = 0, S = 0;
    ind.clear();
    val.clear();
    for (int t = first; t < last; ++t) {
      const int x = partner[t];
      const double c = coef[t] / a;
      R += c * (c > 0 ? ub[x] : lb[x]);
      S += c * (c > 0 ? lb[x] : ub[x]);
      if (c - std::floor(c + kIntegralTol) >= kIntegralTol) integral = false;
      ind.push_back(x);
      val.push_back(c);
    }
    const double span = R - S;  // the factor's coefficient, taken before rounding
    if (integral) {
      R = std::floor(R + 0.5);
      S = std::floor(S + 0.5);
    }
    TRY(QRXsetcharattrelement(copy, "VType", z, !integral ? 'C' : (R - S == 1 ? 'B' : 'I')));
    TRY(QRXsetdblattrelement(copy, "UB", z, R - S));
    newObj[z] = a;
    newObj[b] += a * S;
    ind.push_back(b);
    val.push_back(span);
    ind.push_back(z);
    val.push_back(-1.0);
    TRY(QRXaddconstr(copy, static_cast<int>(ind.size()), ind.data(), val.data(), '<', R, nullptr));
  }
  TRY(QRXupdatemodel(copy));

  // The new objective in the caller's sign, and the kept products back.
  for (int j = 0; j < n + groups; ++j) newObj[j] *= sense;
  TRY(QRXsetdblattrarray(copy, "Obj", 0, n + groups, newObj.data()));
  TRY(QRXsetdblattr(copy, "ObjCon", sense * con));
  if (!keptI.empty()) {
    for (double& v : keptV) v *= sense;
    TRY(QRXaddqpterms(copy, static_cast<int>(keptI.size()), keptI.data(), keptJ.data(), keptV.data()));
  }
  return QRXupdatemodel(copy);
}

#undef TRY

}  // namespace

int transform_linearize_qobj(SolverModel* model, SolverModel** out, int mode) {
  *out = nullptr;
  const ModelData* d = model->Data;
  if (d->NumQNZs == 0 || d->NumBinVars == 0 || mode == kLinearizeNone) return 0;
  // The terms are read in the user's units.
  const bool rescale = !model->Scaled && d->ColScale != nullptr;
  if (rescale) model_unscale(model, 1);
  int rc = 0;
  try {
    rc = build(model, out, mode);
  } catch (const std::bad_alloc&) {
    rc = QRX_ERROR_OUT_OF_MEMORY;
  }
  if (rescale) {
    const int src = utility_scale_model(model, 1);
    if (rc == 0) rc = src;
  }
  if (rc != 0) model_free(out);
  return rc;
}

namespace {

int build_linearized(SolverModel* model, SolverModel** out) {
  return transform_linearize_qobj(model, out, kLinearizePerTerm);
}

}  // namespace

extern "C" QRX_EXPORT int QRXlinearizemodel(QRXmodel* model, QRXmodel** linearizedP) {
  return transform_derive(model, linearizedP, 5, false, build_linearized);
}
