// The Farkas proof row (see mipiis.h). The certificate's row multipliers come from the
// simplex in the caller's terms; of the two orientations of their combination the one
// whose multipliers keep the rows' senses (>= 0 on '<' rows, <= 0 on '>' rows, free on
// '=' rows) is taken, so the row holds for every point of the rows whatever sign
// convention the certificate has. The row must then miss the column bounds.
#include "analysis/mipiis.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lp/soptadv.h"
#include "model/attrget.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/status.h"
#include "simplex/work.h"

namespace {

constexpr double kInf = 1e100;
constexpr double kInfiniteBound = 1e30;
constexpr double kShortNorm2 = 1e-4;      // squared norms below this are no proof
constexpr double kLargeMultiplier = 1e7;
constexpr double kLargeRowMultiplier = 1000;
constexpr double kSignSlack = 1e-9;       // a multiplier of the wrong sign this small is taken for zero
constexpr int kDataNotAvailable = 10005;

void charge(double* work, double units) {
  if (work) *work += units;
}

void clear(int n, double* coef, double* rhs, double* violation) {
  std::fill(coef, coef + n, 0.0);
  *rhs = 0;
  *violation = 0;
}

}  // namespace

void iis_normalize_proof(int n, double* coef, double* rhs, const double* lb, const double* ub, double* violation,
                         int* status, double* work) {
  double norm2 = 0, act = 0;
  bool finite = true;
  for (int j = 0; j < n; ++j) {
    const double c = coef[j];
    if (c == 0) continue;
    norm2 += c * c;
    const double b = c > 0 ? lb[j] : ub[j];
    if (std::fabs(b) >= kInfiniteBound) finite = false;
    else act += c * b;
  }
  charge(work, 2.0 * n);
  if (norm2 < kShortNorm2) {
    *status = kProofShort;
    return;
  }
  const double g = std::sqrt(norm2);
  for (int j = 0; j < n; ++j) coef[j] /= g;
  *rhs /= g;
  *violation = finite ? (act / g - *rhs) : -kInf;
  *status = kProofMade;
}

int iis_farkas_proof(SolverModel* lp, int rounds, double tol, double* coef, double* rhs, double* violation,
                     int* status, double* work) {
  const ModelData* d = lp->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  clear(n, coef, rhs, violation);
  *status = kProofUnusable;
  if (rounds < 1) return 0;
  if (lp->Status == kStatusOptimal || lp->Status == kStatusUnbounded) {
    *status = kProofNotInfeasible;
    return 0;
  }
  if (lp->Status != kStatusInfeasible) {
    *status = lp->Status == kStatusCutoff ? kProofUnusable : kProofNotInfeasible;
    return 0;
  }
  // The certificate and the rows are read in the caller's terms (unscaled, the rows as
  // written); a work area of another shape (a presolved copy's) certifies other rows.
  const SimplexWork* w = work_model_simplex(lp);
  if (!w || w->Rows != m || w->Cols != n) return 0;
  std::vector<double> y(static_cast<std::size_t>(m) + 1, 0.0);
  int kind = 0;
  double proof = 0;
  const int rc = soptadv_farkas(lp, &kind, y.data(), &proof);
  if (rc == kDataNotAvailable) return 0;
  if (rc != 0) return rc;
  if (kind >= 0) return 0;  // crossing bounds of one column decided it
  const std::size_t nz = static_cast<std::size_t>(d->NumNZs) + 1;
  std::vector<std::int64_t> beg(static_cast<std::size_t>(n) + 1);
  std::vector<int> len(static_cast<std::size_t>(n) + 1), ind(nz);
  std::vector<double> val(nz), row_rhs(static_cast<std::size_t>(m) + 1), lb(static_cast<std::size_t>(n) + 1),
      ub(static_cast<std::size_t>(n) + 1);
  attrget_columns(d, beg.data(), len.data(), ind.data(), val.data());
  attrget_rhs(lp, 0, m, nullptr, row_rhs.data());
  attrget_lb(lp, 0, n, nullptr, lb.data());
  attrget_ub(lp, 0, n, nullptr, ub.data());
  // Rows in <= form ('>' rows negated here) take mu_i = y_i, or -y_i on '>' rows.
  std::vector<double> mu(static_cast<std::size_t>(m) + 1, 0.0), sgn(static_cast<std::size_t>(m) + 1, 1.0);
  for (int i = 0; i < m; ++i) {
    if (d->Sense[i] == '>') sgn[static_cast<std::size_t>(i)] = -1.0;
    double v = sgn[static_cast<std::size_t>(i)] * y[static_cast<std::size_t>(i)];
    if (std::fabs(v) < tol) v = 0;
    if (std::fabs(v) > kLargeMultiplier) return 0;
    mu[static_cast<std::size_t>(i)] = v;
  }
  charge(work, 2.0 * m);
  std::vector<double> c(static_cast<std::size_t>(n) + 1);
  for (const double sigma : {1.0, -1.0}) {
    bool valid = true;
    double scale = 0;
    for (int i = 0; i < m && valid; ++i) {
      const double v = sigma * mu[static_cast<std::size_t>(i)];
      scale = std::max(scale, std::fabs(v));
      if (d->Sense[i] != '=' && v < -kSignSlack * std::max(1.0, scale)) valid = false;
    }
    if (!valid) continue;
    double b = 0;
    for (int i = 0; i < m; ++i) {
      double v = sigma * mu[static_cast<std::size_t>(i)];
      if (d->Sense[i] != '=' && v < 0) v = 0;
      b += v * sgn[static_cast<std::size_t>(i)] * row_rhs[static_cast<std::size_t>(i)];
    }
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (std::int64_t k = beg[static_cast<std::size_t>(j)]; k < beg[static_cast<std::size_t>(j)] + len[static_cast<std::size_t>(j)]; ++k) {
        const int i = ind[static_cast<std::size_t>(k)];
        double v = sigma * mu[static_cast<std::size_t>(i)];
        if (d->Sense[i] != '=' && v < 0) v = 0;
        s += v * sgn[static_cast<std::size_t>(i)] * val[static_cast<std::size_t>(k)];
      }
      c[static_cast<std::size_t>(j)] = s;
    }
    charge(work, 3.0 * static_cast<double>(d->NumNZs) + m);
    double viol = 0;
    bool finite = true;
    for (int j = 0; j < n; ++j) {
      const double a = c[static_cast<std::size_t>(j)];
      if (a == 0) continue;
      const double bound = a > 0 ? lb[static_cast<std::size_t>(j)] : ub[static_cast<std::size_t>(j)];
      if (std::fabs(bound) >= kInfiniteBound) finite = false;
      else viol += a * bound;
    }
    if (!finite || !(viol - b > 0)) continue;
    for (int i = 0; i < m; ++i)
      if (std::fabs(mu[static_cast<std::size_t>(i)]) > kLargeRowMultiplier) {
        *status = kProofLargeRow;
        return 0;
      }
    std::copy(c.begin(), c.begin() + n, coef);
    *rhs = b;
    iis_normalize_proof(n, coef, rhs, lb.data(), ub.data(), violation, status, work);
    if (*status != kProofMade) clear(n, coef, rhs, violation);
    return 0;
  }
  *status = kProofInconsistent;
  return 0;
}
