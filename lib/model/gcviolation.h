#pragma once
// How far a solution is from satisfying the general constraints of a model.
struct SolverModel;

// The largest violation of any general constraint by x (over the model's variables)
// into *max_vio and its constraint into *index (may be NULL); 0 and -1 when no
// constraint is violated. Ties keep the first constraint.
void genconstrs_max_violation(const SolverModel* model, const double* x, double* max_vio, int* index);
// The violation of one constraint (codes above 16 count 0); lb and ub are the model's
// variable bounds, used to clamp the x of a PWL constraint.
struct GenConstrRecord;
double genconstrs_violation(const GenConstrRecord* rec, const double* x, const double* lb, const double* ub);
// The number of NORM constraints of norm 2.
int genconstrs_count_2norm(const SolverModel* model);
