#pragma once
// How well a solution satisfies a model, and the reports built on it. The lower layers
// call the measures of model/quality.h and model/mipquality.h through quality_ops,
// which is filled with the definitions below at environment start.
//
// A solution vector holds one value per column in the user's units and orientation.
// The model's stored form is read as it is: '>' rows negated, a maximisation negated,
// optional scale factors (stored coefficient = r_i a c_j, stored bound = bound / c_j).
#include "model/mipquality.h"
#include "model/quality.h"

struct SolverModel;
struct SavedSolutionStore;

// The definitions behind quality_ops, entry for entry; see the headers above.
int quality_kept_current(const SolverEnv* env, const SolveStats* stats);
int quality_residuals_compute(SolverModel* model, const double* x, const double* y, const double* s,
                              const double* d, SolveStats* stats, int withCompl);
void quality_row_slacks(SolverModel* model, const double* x, double* s, int turn);
void quality_row_slacks_data(const ModelData* data, const double* x, double* s, int turn);
double quality_objective(const SolverModel* model, const double* x);
int quality_solution_violations(const SolverModel* model, const double* x, int full, double* violation,
                                double* integrality);
int quality_report_store(SolverModel* model, const double* x, SavedSolutionStore* store);

// Activities of the stored rows (a '>' row gives the negated user activity).
void quality_row_activity(const SolverModel* model, const double* x, double* out);
// rhs - activity of each quadratic constraint and of each bilinear row, as held.
void quality_qconstr_slacks(const SolverModel* model, const double* x, double* out);
void quality_bilinear_slacks(const SolverModel* model, const double* x, double* out);
// Violation of linear row i in the user's units: a x - b of its stored form (>= 0 for
// an inequality, |.| for an equation).
double quality_constr_violation(SolverModel* model, const double* x, int row);
double quality_qconstr_violation(const SolverModel* model, const double* x, int k);
// Signed: a negative value is the room left in the row.
double quality_bilinear_violation(const SolverModel* model, const double* x, int k);
// The largest violation of a class (0 and -1 when all hold; ties keep the lower index).
// Either output may be NULL.
void quality_max_qconstr_violation(const SolverModel* model, const double* x, double* value, int* index);
void quality_max_bilinear_violation(const SolverModel* model, const double* x, double* value, int* index);
// Violation of SOS k; members are clamped into lb / ub when those are given.
double quality_sos_violation(const SolverModel* model, const double* x, const double* lb, const double* ub, int k);
// The largest row, bound, quadratic, bilinear (full only), cone and general-constraint
// violation; stops at the first one above threshold and reports that. 0 or 10001.
int quality_max_violation(const SolverModel* model, const double* x, int full, double* out, double threshold);
// Largest integrality violation: integer kinds, the zero-or-range test of semi kinds,
// then every SOS. Stops at the first one above threshold. 0.
int quality_max_int_violation(const SolverModel* model, const double* x, double* out, double threshold);
int quality_int_violation(const SolverModel* model, const double* x, double* out);
// *feasible 1 when x meets FeasibilityTol and IntFeasTol. 0 or 10001.
int quality_is_feasible(const SolverModel* model, const double* x, int* feasible);

// out_j = c_j + sum_i a_ij y_i (+ (Q xq)_j with xq), unscaled, over the columns in the
// user's orientation. y (minimisation-form duals) is changed during the call and put
// back. pwlcost, when given, replaces the costs of columns in segment form.
void quality_dual_residual(SolverModel* model, double* y, double* out, const double* xq, const double* pwlcost);

// Rounds the integer columns of the stored solution when neither its objective nor its
// feasibility suffers. 0 or 10001.
int quality_round_integral_solution(SolverModel* model);
// Brings the coefficient statistics up to date and, with print, logs their report.
// 0 or the error of the statistics.
int quality_print_coeff_stats(SolverModel* model, int print);
