#pragma once
// Fixed models: the discrete decisions of a MIP frozen at a solution vector (one value
// per variable, 1e101 for none).
struct SolverEnv;
struct SolverModel;

// Fixes, on target, the variables of source that keep it discrete (integer and semi
// variables, SOS members but the free ones, nonconvex PWL and general-constraint
// variables, one factor of nonconvex products; allProducts: of every product) at x.
// Source and target may be one model. 0, 10005 for a value missing, or the call's code.
int transform_fix_at_solution(SolverEnv* env, SolverModel* source, SolverModel* target, const double* x,
                              int allProducts);
// The relaxed copy of model fixed at x; *out NULL on failure.
int transform_build_fixed_model(SolverModel* model, const double* x, int allProducts, SolverModel** out);
// The model itself turned into its fixed form at x: fixed as above, its SOS and general
// constraints deleted, its integer counts zeroed (the types stay). 0 or the call's code.
int transform_convert_in_place(SolverModel* model, const double* x);
