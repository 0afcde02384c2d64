#pragma once
// The local nonlinear solver's view of a model: a smooth program
//   min f(x)  s.t.  lower <= g(x) <= upper,  lb <= x <= ub,
// read from the model data without allocating or charging work.
//
// Constraint order: linear rows, cones, quadratic constraints, bilinear rows, each in
// model order. g of a cone with head h is sum(member^2) - x_h^2 <= 0. A '>' row is read
// as stored (negated) and so upper-bounded. 1e30 is the infinite bound.
// f = c'x + constant + sum 0.5 q x_r x_s over the stored (minimisation) objective terms.
// The Hessian is that of L = sigma f + sum y_i g_i.
#include <cstdint>

struct SolverModel;

// The infinite bound of the nonlinear solver.
inline constexpr double kNlpInfinity = 1e30;

// Counts (any output may be NULL) and, for each given array, the variable bounds and
// the constraint bounds.
void nlpapi_get_problem(const SolverModel* model, int* n, double* lb, double* ub, int* m, double* clower,
                        double* cupper, std::int64_t* jac_count, std::int64_t* hess_count);
// Default start: the midpoint of a box within +-1e6, 0 when both sides reach past +-1,
// else 100 inside the finite bound.
void nlpapi_starting_point(int n, const double* lb, const double* ub, double* x);
double nlpapi_objective(const SolverModel* model, int n, const double* x);
void nlpapi_objective_gradient(const SolverModel* model, int n, const double* x, double* grad);
void nlpapi_constraint_values(const SolverModel* model, int m, int n, const double* x, double* g);
// Pattern (values NULL: constraint and variable of each entry) or values at x, in the
// same order. Returns the number of entries.
std::int64_t nlpapi_jacobian(const SolverModel* model, int m, int n, const double* x, std::int64_t count, int* row,
                             int* col, double* values);
// Pattern (values NULL: unordered variable pairs) or the Lagrangian Hessian values for
// multipliers y and objective weight sigma, in the same order.
void nlpapi_hessian(const SolverModel* model, int m, int n, const double* y, std::int64_t count, int* first,
                    int* second, double sigma, double* values);
