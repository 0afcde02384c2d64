#pragma once
// Building blocks of the translation of general constraints on the presolve working
// model: bound changes of working-model columns, the accumulator that collects new
// columns, rows, SOS sets and quadratic constraints until the driver appends them, and
// the linear forms of a maximum of terms (MAX, MIN, AND, OR, ABS) and of a
// piecewise-linear relation on an interval (PWL and the forms of function constraints).
//
// A new column's index is the working model's column count when the accumulator was
// made plus the columns accumulated before it. Lock marks, one byte per working-model
// column: bit kLockUp when the rest of the model pushes the column upward (a resultant
// then needs its upper side, r not above the relation's value), bit kLockDown when it
// pushes it downward (the lower side is needed).
#include <cstdint>

#include "runtime/malloc.h"

struct SolverEnv;
struct SolverModel;
struct PresolveWork;

inline constexpr unsigned char kLockUp = 1;
inline constexpr unsigned char kLockDown = 2;

// What the translation adds to the working model, in the order of creation. Every
// vector allocates through the environment (a failure throws std::bad_alloc, which the
// driver turns into 10001). Quadratic constraints hold their linear part and their
// quadratic terms (col1, col2, value), senses '<' or '='.
struct GcAccum {
  explicit GcAccum(SolverEnv* env, int base_cols);
  SolverEnv* env;
  int base_cols;
  EnvVector<char> col_type;  // 'C', 'B' or 'I'
  EnvVector<double> col_lb, col_ub;
  EnvVector<int> row_start;  // rows + 1
  EnvVector<int> row_ind;
  EnvVector<double> row_val;
  EnvVector<char> row_sense;  // '<' or '='
  EnvVector<double> row_rhs;
  EnvVector<int> sos_type;
  EnvVector<int> sos_start;  // sets + 1; members weighted by position
  EnvVector<int> sos_member;
  EnvVector<int> qc_lin_start, qc_lin_ind;
  EnvVector<double> qc_lin_val;
  EnvVector<int> qc_quad_start, qc_quad_col1, qc_quad_col2;
  EnvVector<double> qc_quad_val;
  EnvVector<char> qc_sense;
  EnvVector<double> qc_rhs;
  EnvVector<unsigned char> dup;  // per working-model column, zero between calls
  int small_warned = 0;          // the small-coefficient warning was printed
  int silence_small = 0;         // no warning while set

  int num_cols() const { return static_cast<int>(col_type.size()); }
  int num_rows() const { return static_cast<int>(row_sense.size()); }
  int num_sos() const { return static_cast<int>(sos_type.size()); }
  int num_qconstrs() const { return static_cast<int>(qc_sense.size()); }
  // Appends a column and returns its working-model index.
  int add_col(char type, double lb, double ub);
};

// ---- bound changes; *infeasible is set to 1 (and the column recorded as the working
// model's bad column) when the new bound crosses the other by more than FeasibilityTol ----
// lb(col) raised to value (rounded up for a column that is not continuous): activities
// updated, bound counted, column marked changed.
void genconstrs_raise_lb(SolverEnv* env, PresolveWork* w, int col, double value, int* infeasible);
// ub(col) lowered to value, the mirror image.
void genconstrs_lower_ub(SolverEnv* env, PresolveWork* w, int col, double value, int* infeasible);
// The column made binary, then its bounds brought into [0, 1].
void genconstrs_make_binary(SolverEnv* env, PresolveWork* w, int col, int* infeasible);

// ---- queuing ----
// One row sum coefs[k] x[ind[k]] (sense '<' or '=') rhs; coefficients below
// QUOR_PAR_ZERO in magnitude are dropped with a one-time warning.
void genconstrs_queue_row(GcAccum* acc, int count, const int* ind, const double* coefs, char sense, double rhs);
// An equality row with duplicate indices merged and entries below 1e-13 dropped;
// nothing when no entry remains.
void genconstrs_queue_clean_row(GcAccum* acc, int count, const int* ind, const double* coefs, double rhs);
// One SOS of the given type (1 or 2) over the members, weighted by position.
void genconstrs_queue_sos(GcAccum* acc, int type, int count, const int* members);
inline void genconstrs_queue_sos1(GcAccum* acc, int count, const int* members) {
  genconstrs_queue_sos(acc, 1, count, members);
}
// One quadratic constraint lin + sum qval q1 q2 (sense '<' or '=') rhs; both parts
// merged by index.
void genconstrs_queue_qconstr(GcAccum* acc, int nlin, const int* lind, const double* lval, int nquad,
                              const int* q1, const int* q2, const double* qval, char sense, double rhs);

// ---- translations: 0 or an error code; infeasibility sets *infeasible and ends the
// translation with 0 ----
// sigma r = max(sigma K, max over terms of sigma c x): r the maximum (sigma +1) or the
// minimum (sigma -1) of the terms c[k] x[cols[k]] (coefs NULL: all 1) and the constant
// K (-sigma 1e100: none). marks[r] says which sides the rest of the model needs.
// 10003 for an infinite constant that would define r.
[[nodiscard]] int genconstrs_linearize_basic(SolverEnv* env, SolverModel* model, PresolveWork* w, int r, int count,
                                             const int* cols, const double* coefs, const unsigned char* marks,
                                             double K, int sigma, GcAccum* acc, int* infeasible);
// y = f(x) for x in [lower, upper], f the piecewise-linear function through the n
// points (ascending x; two or three equal x make a jump), extended beyond the first
// and the last point along the first and the last piece.
[[nodiscard]] int genconstrs_linearize_pwl(SolverEnv* env, PresolveWork* w, int x, int y, int n, const double* xs,
                                           const double* ys, double lower, double upper, GcAccum* acc,
                                           int* infeasible);
