#pragma once
// The Farkas proof row of an infeasible relaxation: the rows combined by the dual
// simplex's certificate into one inequality sum coef_j x_j <= rhs over the columns that
// no point within the column bounds meets, scaled to unit norm.
struct SolverModel;

// Outcomes of the proof (the call's error code is apart).
enum FarkasProofStatus : int {
  kProofMade = 0,
  kProofNotInfeasible = 1,   // the model is not (or no longer) infeasible
  kProofInconsistent = 2,    // the certificate's combination is not a valid row or proves nothing
  kProofUnusable = 3,        // no rounds, crossing bounds, no certificate, or a multiplier beyond 1e7
  kProofShort = 5,           // the proof's squared norm is below 1e-4
  kProofLargeRow = 6,        // a row multiplier beyond 1000
};

// From the state a dual simplex run left on lp (rounds: runs allowed, at least 1; tol:
// multipliers of smaller magnitude count as zero): coef over lp's columns and rhs with
// sum coef x <= rhs valid for every point of lp's rows, and violation, the least value
// of its left side over the column bounds minus rhs (positive for a proof), all after
// scaling to unit norm. On any status but kProofMade coef is zero, rhs and violation 0.
// 0 or 10001.
[[nodiscard]] int iis_farkas_proof(SolverModel* lp, int rounds, double tol, double* coef, double* rhs,
                                   double* violation, int* status, double* work);
// Scales the row coef (n entries), rhs to unit norm and gives its violation over
// [lb, ub] (-1e100 when a needed bound is infinite): kProofShort when the squared norm
// is below 1e-4, else kProofMade.
void iis_normalize_proof(int n, double* coef, double* rhs, const double* lb, const double* ub, double* violation,
                         int* status, double* work);
