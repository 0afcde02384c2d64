#pragma once
// The functions of function constraints (POLY .. TAN): values, first and second
// derivatives, the points where their curvature changes, and breakpoints whose
// piecewise-linear interpolation stays within a given error of the function.
// n and p are the coefficients of POLY (highest power first), a the parameter of
// EXPA and LOGA (base) and POW (exponent).
#include <cstdint>

struct SolverEnv;
struct PresolveWork;

// f(x); 0 for codes that are not function types.
double genconstrs_func_value(std::uint32_t type, int n, const double* p, double x, double a);
// f'(x) and f''(x), with the guards of small x (below 1e-10) for LOG, LOGA, POW and
// the steep values near the poles of TAN.
double genconstrs_func_deriv1(std::uint32_t type, int n, const double* p, double x, double a);
double genconstrs_func_deriv2(std::uint32_t type, int n, const double* p, double x, double a);
// y[i] = f(x[i]) for i < count.
void genconstrs_func_values_at(int count, const double* x, double* y, std::uint32_t type, int n,
                               const double* p, double a);

// Kinds of genconstrs_func_next_break.
enum FuncBreakKind : int {
  kBreakUnknown = -1,     // the shape is not known: the result is u
  kBreakInflection = 0,   // the curvature changes sign at the result
  kBreakNone = 1,         // no break before u: the result is u
  kBreakPole = 2,         // a pole of TAN just after the result
};
// The first point at or after x, before u, where the piecewise treatment of f must
// break, with its kind in *kind.
double genconstrs_func_next_break(std::uint32_t type, int n, const double* p, int* kind, double x,
                                  double u);

// Breakpoints on [lower, upper] whose interpolation deviates from f by at most the
// allowed error E(v) = error (relative 0) or error * max(1, |v|) (relative 1) at a
// function value v. ratio < 0 puts every point on f; ratio in [0, 1] places the values
// within the band between f and its error (1: on or above f on convex stretches).
// x_out and y_out may both be NULL: then the points are only counted. A jump (at a
// change of side with ratio >= 0, or at a pole of TAN) repeats an x value or puts two
// points less than 1e-6 apart. *small_steps (may be NULL) is set to 1 when the error
// forced pieces of the minimum step, which may exceed the error. Every 10000 points
// the presolve progress log and limits are polled (when work is given) and a nonzero
// answer of theirs is returned. Otherwise 0, with *count the number of points.
[[nodiscard]] int genconstrs_func_pwl_points(SolverEnv* env, PresolveWork* work, std::uint32_t type, int n,
                                             const double* p, int relative, double* x_out, double* y_out,
                                             double a, double ratio, double error, double lower, double upper,
                                             std::int64_t* count, int* small_steps);
