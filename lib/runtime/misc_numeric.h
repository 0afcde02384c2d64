#pragma once
// Numeric helpers shared by presolve, cuts and heuristics: a seeded generator,
// divisors of integers and doubles, rational approximation, and lower bounds on
// row activities. Bounds at or beyond +-1e30 are infinite here; -1e100 stands for
// minus infinity; integers above 1999999999 are infinite for gcd and lcm, and
// 2000000000 is their infinite result. Work counters may be NULL.
#include <cstdint>

struct SolverEnv;

inline constexpr int kMiscIntInfinity = 2000000000;
inline constexpr double kMiscMinusInf = -1e100;

// The next number in [0, 2^31) of the generator whose state is *state.
int misc_rand_next(std::uint64_t* state);
// The next number in [0, 1).
double misc_rand_double(std::uint64_t* state);

// gcd: 0 when either is 0; an infinite argument gives the other.
int misc_gcd_int(int a, int b);
// lcm, or 2000000000 when it would reach it or an argument is infinite; 0 when either is 0.
int misc_lcm_int(int a, int b);
// out[i] = gcd of all values but the i-th (as doubles); all zero when n <= 1 or a value
// is not within 1e-10 of an integer. 0, or 10001 when the scratch tree cannot be had.
int misc_gcd_excluding_each(SolverEnv* env, int n, const double* values, double* out,
                            double* work);

double misc_max_abs(int n, const double* values);
// 1 when every |v|*scale is within 1e-10 (times scale when scale > 1) of an integer.
int misc_all_integral_multiples(int n, const double* values, double scale);
// gcd of two doubles with tolerance 1e-10; 0 when none is found.
double misc_gcd_dbl(double a, double b);
// Integer gcd of round(|v|*scale), divided by scale.
double misc_scaled_gcd(int n, const double* values, double scale);
// p/q with q <= maxden and x - p/q in [lo, hi]: 1 with *p, *q set, or 0.
int misc_rational_approx(int maxden, int* p, int* q, double x, double lo, double hi);
// The largest d of which every value is an integral multiple, or 0.
double misc_common_divisor(int n, const double* values);

// Minimum of sum scale*coef[k]*x[ind[k]] over lb <= x <= ub, or -1e100. Adds 3n to *work.
double misc_row_min_activity(int n, const int* ind, const double* coef, const double* lb,
                             const double* ub, double* work, double scale);
// The same over the finite parts only; *ninf receives the number of infinite parts.
double misc_row_min_activity_ninf(int n, const int* ind, const double* coef, const double* lb,
                                  const double* ub, int* ninf, double* work, double scale);
// Minimum of a*x_j, a*x_j^2, a*x_i*x_j and of either quadratic form, with bounds at or
// beyond inf infinite; -1e100 when unbounded below.
double misc_term_min_activity(int j, const double* lb, const double* ub, double a, double inf);
double misc_square_term_min_activity(int j, const double* lb, const double* ub, double a,
                                     double inf);
double misc_bilinear_term_min_activity(int i, int j, const double* lb, const double* ub, double a,
                                       double inf);
double misc_qterm_min_activity(int i, int j, const double* lb, const double* ub, double a,
                               double inf);
// Minimum activity of a quadratic row (quadratic terms, then linear ones), or -1e100.
// Adds 7 per quadratic and 3 per linear term examined.
double misc_qrow_min_activity(int nq, const int* qrow, const int* qcol, const double* qval,
                              int nl, const int* lind, const double* lval, const double* lb,
                              double scale, const double* ub, double* work);
// The same over the finite parts; *ninf receives the number of infinite parts.
double misc_qrow_min_activity_ninf(int nq, const int* qrow, const int* qcol, const double* qval,
                                   int nl, const int* lind, const double* lval, const double* lb,
                                   double scale, const double* ub, int* ninf, double* work);
