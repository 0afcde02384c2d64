#pragma once
// The functions of function constraints (POLY .. TAN): values, first and second
// derivatives and the points where their curvature changes (the breakpoints of their
// piecewise-linear form are in presolve/gcpwl.h).
// n and p are the coefficients of POLY (highest power first), a the parameter of
// EXPA and LOGA (base) and POW (exponent).
#include <cstdint>

// Breaks closer than this to the end of an interval are no breaks.
inline constexpr double kFuncBreakGap = 1e-6;
// A pole of TAN is approached to this distance on each side.
inline constexpr double kFuncPoleGap = 4.99e-7;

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
