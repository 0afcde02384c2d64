#pragma once
// The Farkas proof row of an infeasible relaxation: the row of the basis inverse times
// [A L] for the basic variable the dual simplex could not bring within its bounds,
// which combines the rows into one inequality that no point within the column bounds
// meets, scaled to unit norm. Everything is in the caller's terms (unscaled, columns as
// written; L is e_i for a row of sense '<' or '=', -e_i for '>', each logical >= 0,
// 0 on '=' rows).
struct SolverModel;
struct MipState;
struct AdaptiveRowSet;
struct AdaptiveRowState;

// Outcomes of the proof (the call's error code is apart).
enum FarkasProofStatus : int {
  kProofMade = 0,
  kProofNotInfeasible = 1,   // the model is not (or no longer) infeasible
  kProofInconsistent = 2,    // the certificate is not a valid row of the basis inverse
  kProofUnusable = 3,        // no rounds, cutoff, crossing bounds, rounds used up, bad scale or multiplier
  kProofAdaptive = 4,        // a multiplier on an adaptive row (it holds only under the node's bounds)
  kProofShort = 5,           // the proof's squared norm is below 1e-4
  kProofLargeRow = 6,        // a row multiplier beyond 1000
};

// The proof from the state a simplex run left on lp; runs the dual simplex (at most
// rounds runs in all) when that state holds no usable certificate.
//   state: the MIP state whose pool's active cuts are lp's rows past the state's model
//     rows (needed only with max_level); adaptive_rows, adaptive_map (may be NULL):
//     the relaxation's adaptive rows.
//   multipliers (n + m of lp): the row of B^-1 [A L]: entries below tol are 0, the basic
//     variable's own entry 1. Over the columns it is the proof row v.
//   bound_values (NULL or n + m): the bound each nonbasic column rests on, the basic
//     variable's value at its own entry, 0 elsewhere; with it the certificate must meet
//     rhs = sum bound_values . multipliers (within 100 tol).
//   *row: the basic variable (j < n a column, n + i the logical of row i), -1 none;
//     *direction: +1 when it lies below its lower bound (then v x <= rhs holds for
//     every point of the rows), -1 above its upper one (v x >= rhs).
//   *rhs: sum y_i b_i over the rows; *violation: direction (least of v x over the
//     bounds in that direction - rhs) (positive for a proof, -1e100 when it needs an
//     infinite bound), both after scaling to unit norm; *max_level (may be NULL): the
//     largest level of a cut row the proof uses, 0 for none.
//   *status: FarkasProofStatus. On any status but kProofMade row is -1, direction 0,
//   rhs, max_level and violation 0.
// 0, 10001 or the error of a simplex run.
[[nodiscard]] int iis_farkas_proof(SolverModel* lp, MipState* state, const AdaptiveRowSet* adaptive_rows,
                                   const AdaptiveRowState* adaptive_map, int* row, int* direction, double* rhs,
                                   int* max_level, double tol, double* violation, double* multipliers,
                                   double* bound_values, int rounds, int* status, double* work);
// Scales the proof (multipliers over lp's n + m columns, rhs) by the norm of its n
// column entries and gives its violation over lp's column bounds (violation may be
// NULL) and, when max_level is given, the largest level of the state's cut rows with a
// multiplier beyond 1e-10: kProofShort when the squared norm is below 1e-4 (nothing
// changed), else kProofMade.
void iis_normalize_proof(SolverModel* lp, MipState* state, const AdaptiveRowSet* adaptive_rows, int direction,
                         double* rhs, int* max_level, double* violation, double* multipliers, int* status,
                         double* work);
