#pragma once
// Breakpoints of the functions of function constraints (model/gcfunc.h) whose
// piecewise-linear interpolation stays within a given error of the function.
#include <cstdint>

struct SolverEnv;
struct PresolveWork;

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
