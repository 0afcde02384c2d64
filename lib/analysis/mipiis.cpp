// The Farkas proof row (see mipiis.h): the combined row of the certificate the LP IIS
// reads too (iis_certificate), checked for the size of its multipliers and scaled to
// unit norm.
#include "analysis/mipiis.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "analysis/iis.h"
#include "analysis/iisrows.h"
#include "model/attrget.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/status.h"
#include "quorix_c.h"

namespace {

constexpr double kInf = 1e100;
constexpr double kInfiniteBound = 1e30;
constexpr double kShortNorm2 = 1e-4;      // squared norms below this are no proof
constexpr double kLargeMultiplier = 1e7;
constexpr double kLargeRowMultiplier = 1000;

void charge(double* work, double units) {
  if (work) *work += units;
}

void clear(int n, double* coef, double* rhs, double* violation) {
  std::fill(coef, coef + n, 0.0);
  *rhs = 0;
  *violation = 0;
}

int proof_from_certificate(SolverModel* lp, double tol, double* coef, double* rhs, double* violation, int* status,
                           double* work);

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
  const int n = d->NumVars;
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
  try {
    return proof_from_certificate(lp, tol, coef, rhs, violation, status, work);
  } catch (const std::bad_alloc&) {
    clear(n, coef, rhs, violation);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
}

namespace {

int proof_from_certificate(SolverModel* lp, double tol, double* coef, double* rhs, double* violation, int* status,
                           double* work) {
  const ModelData* d = lp->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  SolverEnv* env = lp->Env;
  auto mu = iis_vector<double>(env, static_cast<std::size_t>(m) + 1);
  auto c = iis_vector<double>(env, static_cast<std::size_t>(n) + 1);
  auto lb = iis_vector<double>(env, static_cast<std::size_t>(n) + 1);
  auto ub = iis_vector<double>(env, static_cast<std::size_t>(n) + 1);
  int kind = kCertNone;
  double b = 0;
  if (int rc = iis_certificate(lp, tol, mu.data(), c.data(), &b, &kind); rc != 0) return rc;
  charge(work, 3.0 * static_cast<double>(d->NumNZs) + 2.0 * m);
  if (kind >= 0 || kind == kCertNone) return 0;  // crossing bounds of one column, or no certificate
  for (int i = 0; i < m; ++i)
    if (std::fabs(mu[static_cast<std::size_t>(i)]) > kLargeMultiplier) return 0;
  if (kind == kCertVoid) {
    *status = kProofInconsistent;
    return 0;
  }
  for (int i = 0; i < m; ++i)
    if (std::fabs(mu[static_cast<std::size_t>(i)]) > kLargeRowMultiplier) {
      *status = kProofLargeRow;
      return 0;
    }
  attrget_lb(lp, 0, n, nullptr, lb.data());
  attrget_ub(lp, 0, n, nullptr, ub.data());
  std::copy(c.begin(), c.begin() + n, coef);
  *rhs = b;
  iis_normalize_proof(n, coef, rhs, lb.data(), ub.data(), violation, status, work);
  if (*status != kProofMade) clear(n, coef, rhs, violation);
  return 0;
}

}  // namespace
