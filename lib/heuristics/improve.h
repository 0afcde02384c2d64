#pragma once
// One-variable moves on a solution of the presolved MIP model: the objective change of
// a step, the test of a step against bounds, rows and SOS constraints, its application
// with the slacks and SOS counts kept current, and the SOS bookkeeping.
//
// The primitives read an ImproveModel (the model's column-wise views, built once by
// improve_model_build) and work on arrays the caller owns; none allocates. Linear slacks
// are rhs - a·x in the stored row form ('>' rows kept negated), so a satisfied
// inequality has a slack of at least 0; quadratic slacks are rhs - q(x) as the user
// wrote the row. Work charges are part of each contract (work may be null).
#include <cstdint>

struct SolverEnv;
struct SolverModel;

// One term of a column in a quadratic row: other -1 for the column's linear term, the
// column itself for its square, else the partner of the product.
struct ImproveQuadTerm {
  int row;
  int other;
  double coef;
};

struct ImproveModel {
  SolverEnv* env;
  int n, m, nq, nsos;
  double int_tol;          // IntFeasTol: SOS members above it count as nonzero
  const double* obj;
  const std::int64_t* col_start;
  const int* col_len;
  const int* row_index;
  const double* col_value;
  const char* row_sense;   // user's senses of the linear rows
  // Quadratic objective: diagonal (null when none) and off-diagonal rows by column
  // (null when none), the objective reading c·x + x'Qx / 2.
  double* qdiag;
  int* qoff_start;
  int* qoff_col;
  double* qoff_val;
  // Per column its quadratic-row terms, grouped by row.
  int* qterm_start;
  ImproveQuadTerm* qterm;
  char* qrow_sense;
  // SOS: type, members, and per column the SOS holding it.
  const int* sos_type;
  const int* sos_start;
  const int* sos_member;
  int* sos_col_start;
  int* sos_col_list;
};

// Builds the views of model (nothing of it is copied but the quadratic and SOS
// indexes). 0 or 10001 (nothing left allocated).
[[nodiscard]] int improve_model_build(SolverModel* model, ImproveModel* out);
// The same views with the bilinear rows as quadratic rows behind the quadratic
// constraints (nq counts both).
[[nodiscard]] int improve_model_build_with_bilinear(SolverModel* model, ImproveModel* out);
// rhs - activity of every quadratic constraint, then of every bilinear row, at x.
void improve_quad_slacks(const SolverModel* model, const double* x, double* qslack);
void improve_model_free(ImproveModel* im);

// Objective change of x_j + d with all else fixed: c_j d + Q_jj (2 x_j d + d²) / 2 +
// d Σ_k Q_jk x_k. Work: 3 per off-diagonal entry.
double improve_objective_delta(const ImproveModel* im, const double* x, int j, double* work, double d);

// 1 when the step d on column j keeps: the bounds (when lb, ub given, within 1e-6);
// the objective (t > -1e100: t + delta below -1e-6); every linear row (slack - a d not
// below -1e-6, for '=' rows not above 1e-6); every quadratic row by its sense; and,
// when x_j is a zero SOS member, every SOS of j (count below the type; a type-2 SOS
// with one nonzero member only next to it). Else 0.
int improve_move_is_valid(const ImproveModel* im, const double* lb, const double* ub, const double* x,
                          const double* slack, const double* qslack, const int* sos_count, int* sos_cache,
                          double t, double d, int j, double* work);

// Applies x_j += d: appends (j, d) to the log when count is given, adds the objective
// change to *acc when given, and keeps the linear and quadratic slacks and the SOS
// counts (with the first-member cache) current when those arrays are given.
void improve_apply_move(const ImproveModel* im, double* acc, double* x, double* slack, double* qslack,
                        int* sos_count, int* sos_cache, int* count, double d, int* log_col, double* log_step,
                        int j, double* work);

// Counts the nonzero members of each SOS and caches the first one (type 2; -1 for
// type 1). violated (when given) becomes 1 when some SOS has a nonzero member at least
// its type positions after the first; with stop the scan ends at that SOS.
void improve_sos_counts(const ImproveModel* im, const double* x, int* counts, int* cache, int stop, int* violated,
                        double* work);
// Position (in the SOS's member list) of the first member above tol, cached; -1 none.
int improve_sos_first_nonzero(const int* sos_start, const int* sos_member, int* cache, const double* x, int s,
                              double* work, double tol);
// 1 when SOS s is violated by x given its count and cache, else 0.
int improve_sos_violated(const ImproveModel* im, const double* x, const int* counts, int* cache, int s,
                         double* work);

// Step range of x_j that keeps one quadratic row c x_j² + e x_j + rest (slack s,
// sense '<', '>' or '=') satisfied. Codes: 0 no limit, -1 step at most *lo, 1 step at
// least *lo, 2 no move (or only to *lo), 3 between *lo and *hi, 4 outside them, 5 onto
// one of them; 1e101 stands for "none". Returns the code (also in *code when given).
int improve_quad_step_range(char sense, double* lo, double* hi, int* code, double xj, double s, double c, double e);

struct MipState;
struct MipNode;
struct WorkerContext;
struct WorkMeter;
struct WorkTimer;

// Improves the incumbent once per incumbent objective (*last holds the one handled
// last) by improve_solution with source 43, within 1e8 + 2% of the search's work
// minus the work on meter (the improvement's, started by the caller) and allowance.
// *best (may be null): the objective submitted, 1e100 none. 0 or an error code.
[[nodiscard]] int improve_incumbent(MipNode* node, WorkerContext* worker, WorkMeter* meter, double* last,
                                    double* best, WorkTimer* work, double allowance);

// Makes solution x (objective obj, minimisation terms) better by one-variable moves
// and shift-and-repair on a private copy and submits a strictly better result (source
// + 100 when installed directly). Nothing is done when obj is within 1e-10 of the best
// bound or x violates the model by more than 10 times the tolerances. *best (may be
// null): the submitted objective, 1e100 none. 0, 10001 or the submission's error.
[[nodiscard]] int improve_solution(MipState* state, MipNode* node, WorkerContext* worker, const double* x,
                                   int source, double* best, WorkTimer* work, double obj);

// Row-wise copy of the linear rows (columns in index order within a row).
struct ImproveRows {
  std::int64_t* start;     // m + 1
  int* col;
  double* val;
};
[[nodiscard]] int improve_rows_build(const ImproveModel* im, ImproveRows* out);
void improve_rows_free(const ImproveModel* im, ImproveRows* rows);

// The point a repair works on and its move log (room for n moves).
struct ImproveRepair {
  const ImproveModel* im;
  const ImproveRows* rows;
  const char* types;       // 'C' continuous
  const double* lb;        // global bounds
  const double* ub;
  double* x;
  double* slack;
  double* qslack;
  int* sos_count;
  int* sos_cache;
  int* log_col;
  double* log_step;
};

// Repairs the violated items list[0..k) (linear rows, then quadratic rows, then SOS,
// numbered in that order) by logged moves, each accepted only when it keeps the
// objective accumulator *acc below -1e-6 and the rest of the model satisfied, then
// takes them back: the point is as on entry, the log holds the moves and *acc their
// objective change added. Returns the number of moves (also *moves) or -1 when an item
// cannot be repaired (a violated quadratic row never can here) or the work limit is met.
int improve_repair_rows(const ImproveRepair* c, int k, const int* list, double limit, int* moves, double* acc,
                        double* work);

// Repairs x (in/out, presolved columns) by a small sub-MIP over the columns of its
// violated rows, SOS and bilinear rows. *obj: the repaired objective, 1e101 when
// nothing was repaired (x unchanged then). 0, 10001 or an error of a step.
[[nodiscard]] int improve_repair_solution(MipState* state, double* x, double* obj, WorkTimer* work);
