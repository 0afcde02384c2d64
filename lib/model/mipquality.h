#pragma once
// What the MIP search and the saved solutions need of the solution-quality routines of
// the analysis tools, until those are in the build (model/standin_mipquality.cpp
// answers for them).
struct SolverModel;

// The gap between a bound b and an incumbent z for objective sense `sense`: 1e101
// when b is 1e101; 0 when both are finite (below 1e100 in magnitude) and
// sense*b > sense*z - 1e-10; |z - b|/|z| when both are finite and |z| >= 1e-6;
// else 1e100.
double quality_mip_gap(int sense, double bound, double incumbent);
// The objective of x in the model's minimisation form: constant, linear terms and
// half of each stored quadratic term.
double quality_objective_value(const SolverModel* model, const double* x);
// The largest bound or row violation and the largest integrality violation of x
// against the model data (linear rows, bounds, integer and binary columns; SOS and
// quadratic parts are not measured here; general constraints count with their
// violation). 0 or 10001.
int quality_violations(const SolverModel* model, const double* x, int flag, double* bound_or_row,
                       double* integrality);
