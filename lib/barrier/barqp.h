#pragma once
// Convexity tests of quadratic matrices and the separable reformulation of a
// quadratic objective for the barrier.
//
// A quadratic triplet list (k, r, c, v) stands for q(x) = sum v_t x_r x_c; the matrix
// under test is its symmetric H: H_jj = v of the diagonal triplet, H_rc = H_cr = v / 2
// for an off-diagonal one. The objective is c'x + q(x) / 2. A binary column's
// diagonal may move freely (x_j^2 = x_j, compensated in the linear part); other
// columns' diagonal changes are perturbations accepted only up to PSDTol.
//
// The tests factor H (+ diag(s)) with the barrier's supernodal L D L' in quadratic
// mode: a pivot too small to carry its column is raised and the raise recorded in
// the shift array s (one double per factor index). Largest shift above PSDTol:
// not PSD (10020).
#include <cstdint>

#include "runtime/meter.h"

struct SolverEnv;
struct SolverModel;
struct CholeskyFactor;
struct WorkTimer;

// The column maps of a Q factor and the pattern it factors (owned).
struct BarQHolder {
  int NumVars;        // model variables when built (size of Pos)
  int Dim;            // m: factored columns
  int* Cols;          // m: variable at each position (first appearance in the triplets)
  int* Pos;           // NumVars: position of each variable, -1 none
  int* FactorCols;    // m: variable at each factor index
  WorkMeter OrderMeter;
  // H over positions: both triangles without the diagonal (attached to the factor)
  std::int64_t* PatStart;  // m + 1
  int* PatIndex;
  double* PatValue;        // v / 2 of each off-diagonal triplet
  double* PatDiag;         // m: diagonal of H in factor order
};

// Diagonal precheck of a triplet list: 1 purely diagonal with every non-binary
// diagonal >= 0 (binary-aware: binary columns ignored), -1 a non-binary diagonal
// below -PSDTol (at once), else 0.
int barqp_diagonal_precheck(const SolverModel* model, int binary_aware, int k, const int* r, const int* c,
                            const double* v);

// Factors H of the list (with a zeroed shift array when record_shifts). Sets the
// model's status to 1 first; a limit stop during ordering or factorization leaves
// the status changed and both outputs NULL. 0 or 10001 (nothing left allocated).
[[nodiscard]] int barqp_factor_q(SolverModel* model, BarQHolder** holder, CholeskyFactor** factor,
                                 int record_shifts, int k, const int* r, const int* c, const double* v,
                                 WorkTimer* timer);

// The convexity test of the model's objective. Report mode (largest, binsum or
// bincount given): *largest = largest non-binary shift, binary shifts above 1e-10
// summed and counted; 10020 without a message when *largest > PSDTol; nothing
// changed. Otherwise a largest shift above PSDTol refuses (10020 with the text); a
// smaller positive one (or any binary one) is applied to the objective (diagonals
// raised, linear costs compensated) with a warning and *changed set. A purely
// diagonal Q moves its binary terms into the linear objective in either mode; a
// negative non-binary diagonal below -PSDTol refuses at once. holder and factor
// (in/out, may be NULL): a given pair is used instead of a new factorization and
// the pair is handed back; otherwise it is freed. 0, 10020, 10001 or a model
// call's error; a limit stop returns 0 with the model's status changed.
[[nodiscard]] int barqp_check_objective_psd(SolverModel* model, int binary_aware, double* largest,
                                            double* binsum, int* bincount, BarQHolder** holder,
                                            CholeskyFactor** factor, int* changed, WorkTimer* timer);

// Tests a triplet list without changing anything (objective: the "Objective Q" texts,
// else "Constraint Q"). *dim = factored columns, *zero_pivots = dropped pivots.
// Holder and factor are always handed back (NULL when none); release them with
// barqp_free_factor_and_state. 0, 10020 or 10001.
[[nodiscard]] int barqp_check_constraint_psd(SolverModel* model, int objective, int k, const int* r,
                                             const int* c, const double* v, int* dim, int* zero_pivots,
                                             BarQHolder** holder, CholeskyFactor** factor, WorkTimer* timer);

// Tests a triplet list that lists a diagonal triplet for every variable; when within
// PSDTol the shifts go into v and are recorded as adjustments (columns and values,
// *adj_count grown; a column appears once; the value is minus the shift). marker
// holds one zero int per model variable and is zero again on return. *convex the
// verdict. 0 or an error.
[[nodiscard]] int barqp_check_matrix_psd(SolverModel* model, int* adj_count, int* adj_cols, double* adj_vals,
                                         int k, const int* r, const int* c, double* v, int* marker,
                                         int binary_aware, int* convex, WorkTimer* timer);

// Raises binary shifts to make H + diag(s) diagonally dominant when that costs less
// than the shifts in place and no non-binary column breaks dominance; refactors then.
[[nodiscard]] int barqp_try_diagonal_dominance(SolverModel* model, BarQHolder* holder, CholeskyFactor* factor,
                                               WorkTimer* timer);
// Lowers binary shifts, per connected component of H, as far as H + diag(s) stays
// positive definite (power iterations on the factor). 0, 10001 or the refactor's error.
[[nodiscard]] int barqp_reduce_binary_shifts(SolverModel* model, BarQHolder* holder, CholeskyFactor* factor,
                                             WorkTimer* timer);
// v[i] = 1 / (i + 1) + 1; returns the Euclidean norm.
double barqp_power_start_vector(int n, double* v);

// Column j (factor index) of L with model variables as rows: (j's variable, 1) first,
// then the entries below the diagonal above 1e-10; *pivot = d_j. A zero pivot gives
// count 0. Buffers hold up to the factor dimension.
void barqp_factor_column(int j, const BarQHolder* holder, const CholeskyFactor* factor, int* count, double* pivot,
                         int* rows, double* values);
// Frees the holder's column list and position map and the factor's task buffers;
// the factor and the factor-order map stay for barqp_factor_column.
void barqp_release_factor_workspace(SolverEnv* env, BarQHolder* holder, CholeskyFactor* factor);
// Frees the factor, then the holder; either may be NULL.
void barqp_free_factor_and_state(SolverEnv* env, BarQHolder* holder, CholeskyFactor* factor);

// The test in report mode as the solve of a model it must not change: a shift beyond
// PSDTol refuses with 10020 and its text; one within it is logged as performed (the
// separable model drops the pivot the shift would fill). 0, 10020 or 10001.
[[nodiscard]] int barqp_objective_verdict(SolverModel* model, WorkTimer* timer);

// Replaces the model's reformulated model by the separable one: the model's rows and
// variables, then per factor column with sub-diagonal entries a free variable y_j
// and the row L_j'x - y_j = 0; the objective's quadratic part becomes
// sum d_j / 2 y_j^2 (columns without entries keep a term on their own variable).
// Undoes the model's scaling first. 0 or an error (slot cleared); a limit stop
// returns 0 with the model's status changed and the slot as it was.
[[nodiscard]] int barqp_reformulate_objective(SolverModel* model, WorkTimer* timer);
// Copies the reformulated model's barrier result (status, scalars, the first n and m
// entries of its vectors in its unscaled terms) into the model's. 0 or 10001.
[[nodiscard]] int barqp_map_reformulated_solution(SolverModel* model);
