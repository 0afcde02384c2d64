#pragma once
// Scaling of the model data in place by powers of two, its exact undoing, and the
// maps of solution vectors between the scaled and the user's space.
//
// Scaled data holds, with column factors c_j, row factors r_i and objective scale s:
// matrix entries r_i * a_ij * c_j, finite bounds divided by c_j, objective entries
// s * c_j * obj_j, right-hand sides r_i * rhs_i and quadratic objective values
// s * c_row * c_col * q. A bound counts as finite when the column's infinite-bound
// flags say so, in both directions, so that unscaling restores every value bit for bit.
// The same step stores columns with an infinite lower and a finite upper bound negated
// (ModelData::NegatedCols 1, ColNegated[j] 1). Every routine works on the model's
// scaling copy when it has one, else on its model data.
struct SolverModel;
struct ModelData;

// Scales the data: method -1 automatic, 0 none (only the negation of free-below
// columns), 1 row/column maxima, 2 geometric means, 3 equilibration sweeps. Kept factors
// of the right count are reused without recomputation. 0 or 10001 (what was allocated
// is freed; the data may be negated but is otherwise unchanged).
[[nodiscard]] int utility_scale_model(SolverModel* model, int method);

// Undoes the scaling. keep 0 also frees the auxiliary copy and the simplex work area and
// drops the factors; 1 keeps the factors for the next scaling; 2 keeps them and leaves
// negated columns negated (the simplex work area stays valid).
void model_unscale(SolverModel* model, int keep);

// Gives kept factors an entry for every row from `first` on (rows added since they were
// kept): r_i = pow2(1 / max_j |c_j a_ij|), 1 for an empty row.
void utility_scale_new_rows(ModelData* data, int first);

// Scaled solution into the user's space and back (the way back also turns the sign of
// the duals); any vector may be NULL. Without factors only the dual sign is turned.
void utility_solution_to_user(SolverModel* model, double* x, double* slack, double* rc,
                              double* pi);
void utility_solution_to_scaled(SolverModel* model, double* x, double* slack, double* rc,
                                double* pi);
// Negated columns' x and rc, and '>' rows' slack and pi, change sign.
void utility_flip_signs_by_sense(const ModelData* data, double* x, double* slack, double* rc,
                                 double* pi);
// pi[i] = -pi[i] for every constraint.
void utility_negate_constr_vector(SolverModel* model, double* pi);

// The data the scaling routines work on: the scaling copy when there is one.
ModelData* scale_target(SolverModel* model);
// The largest power of two not above x (x > 0).
double scale_pow2(double x);
// 1 when column j is stored negated.
int scale_col_negated(const ModelData* d, int j);
// Turns the stored orientation of column j (objective, bounds swapped and negated,
// entries) and records it in ColNegated; the array is made when missing. 0 or 10001.
[[nodiscard]] int scale_toggle_column(SolverModel* model, ModelData* d, int j);
// 1 when the stored lower (upper) bound of column j is finite, read from its flags in
// the stored orientation.
int scale_lower_finite(const ModelData* d, int j);
int scale_upper_finite(const ModelData* d, int j);
