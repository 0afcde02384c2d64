#pragma once
// The probing problem of the probing pass and its propagation engine.
//
// The probing problem is a compact copy of the working model's selected linear rows
// (each row: non-binary entries first, by decreasing range, then the binaries by
// decreasing |a|) with its transpose, its SOS sets and its clique groups (each with a
// group column that stands for its members in the rows that hold it). A ProbeContext is one task's
// view of it: bounds that only tighten, row activities kept against them, the row
// senses (a row candidate may turn '<' into '='), and the substitutions found.
//
// Row activities are stored minus the right-hand side in the counted encoding: with
// k >= 1 infinite contributions the minimum is exactly -(k + 1) 2^400 and the maximum
// (k + 1) 2^400; finite sums are rounded outward. A probe works on its own bound arrays
// and on the engine's copies of the activities, which are restored from the context
// through the touched lists.
#include <cstdint>

#include "presolve/prepwork.h"
#include "runtime/malloc.h"

struct WorkTimer;
struct IdxHash;

// Counted encoding of infinite contributions.
constexpr double kProbeInf1 = 0x1p400;   // one unit of the encoding
constexpr double kProbeInf2 = 0x1p401;   // exactly one infinite contribution
// A row range standing for an unbounded term.
constexpr double kProbeRangeInf = 2.5 * 0x1p401;
// Bounds at or beyond this magnitude are infinite inside the probing problem.
constexpr double kProbeBoundInf = 1e30;
// A row side is violated beyond this (the largest double below 1e-4).
constexpr double kProbeViolated = 9.999999999999999e-05;
// Derived bounds beyond this size from an infinite bound are not taken.
constexpr double kProbeBoundCap = 1e8;

struct ProbeProblem {
  int nrows = 0;  // selected rows
  int ncols = 0;  // working columns
  int nsos = 0;
  double inttol = 1e-5, feastol = 1e-6;
  EnvVector<int> row_orig;  // probing row -> working row
  EnvVector<int> rstart, rnb, rcol;
  EnvVector<double> rval, rhs, range;
  EnvVector<int> cstart, crow;
  EnvVector<double> cval;
  EnvVector<char> type;
  EnvVector<double> slb, sub;  // bounds when the problem was built
  EnvVector<int> sos_type, sos_start, sos_mem;  // set members
  EnvVector<int> csos_start, csos;              // column -> sets
  // Clique groups: literal sets of one row of which at most one is true ('<') or exactly
  // one ('='). Literals: column c true at 1, ~c true at 0; members sorted ascending,
  // coefficients the row's over their common divisor.
  int ngroups = 0;
  EnvVector<int> grp_start;  // ngroups + 1
  EnvVector<char> grp_sense;
  EnvVector<int> grp_mem;
  EnvVector<double> grp_coef;
  // The groups of each working row that received any (over working rows + 1; empty
  // when no group was built).
  EnvVector<int> rgrp_start, rgrp;
  // Probing columns: the working columns, then one group column y_g = sum of c_k x_k per
  // group (type 'C'). Its group row lists the members by ascending literal value
  // v_k (c_k for a plain member, -c_k for a complemented one); y_g is b_g when every
  // literal is false and b_g + v_k when literal k is the true one.
  int nprobe = 0;
  EnvVector<int> gcol;          // group row: member column
  EnvVector<char> gcmp;         // 1: the member is complemented
  EnvVector<double> gval;       // v_k
  EnvVector<double> grp_const;  // b_g: the coefficients of the complemented members
  EnvVector<int> cgrp_start, cgrp, cgrp_pos;  // column -> groups and its group row position
  // Quadratic rows (taken at level 3 and up): linear part, product terms (c1 = c2 for a
  // square), '<' or '=', the largest single-term range, and whether no column sits in
  // two product terms (then the term-by-term bound routine serves). Their activities
  // follow the linear rows' in the contexts (index nrows + q) and their queue indexes
  // the groups' (nrows + nsos + ngroups + q). cq_*: per working column its terms (row,
  // partner: -1 linear, itself for a square, coefficient).
  int nq = 0;
  double infbound = 1e30;
  EnvVector<int> ql_start, ql_col, qq_start, qq_c1, qq_c2;
  EnvVector<double> ql_val, qq_val, q_rhs, q_range;
  EnvVector<char> q_sense, q_bilinear;
  EnvVector<int> cq_start, cq_row, cq_partner;
  EnvVector<double> cq_coef;
  // Objective test data (use_obj 0: off).
  int use_obj = 0;
  const double* obj = nullptr;
  double obj_const = 0, cutoff = 1e100;
  explicit ProbeProblem(SolverEnv* env);
};

struct ProbeCounters {
  long bound_changes = 0, binary_changes = 0, equalities = 0, substitutions = 0, row_implications = 0;
};

// A row left slack by a literal: with the literal true, the row's maximum is at most its
// right-hand side minus slack. Literal lit < columns: column lit at 1; else column
// lit - columns at 0.
struct ProbeRowImplication {
  int row;
  int lit;
  double slack;
};
// An implication of a probe: candidate cand at value implies literal lit (k: column k
// at 0; ~k: column k at 1).
struct ProbeImplication {
  int cand;
  int value;
  int lit;
};
// Row implications kept per task at most.
constexpr long kProbeRowImplicationCap = 1000000;

struct ProbeContext {
  const ProbeProblem* p;
  EnvVector<double> lb, ub;      // ncols
  EnvVector<double> amin, amax;  // nrows
  EnvVector<char> sense;         // nrows
  // Per group the members attaining the minimum and maximum of its column (-1 none,
  // -2 the all-false value).
  EnvVector<int> gpair;
  EnvVector<int> partner;        // ncols; -1 none
  EnvVector<double> coef, cnst;  // x_j = cnst_j + coef_j x_partner
  ProbeCounters n;
  double base_limit = 0, factor = 1;
  int stopped = 0;  // the work limit ended the task's loop
  int task = 0;
  int restrict_flag = 0;
  int row_implications_on = 0;
  EnvVector<ProbeRowImplication> rowimpl;
  // Literal implications of the first round: recorded while record_on, up to impl_cap
  // (then recording stops and impl_overflow is set).
  int record_on = 0, impl_overflow = 0;
  long impl_cap = 0;
  EnvVector<ProbeImplication> impl;
  // The previous round's implication graph (read only): the literals implied by column c
  // at 0 are graph_list[graph_start[2c] .. graph_start[2c + 1]), by c at 1 the next slot.
  const int* graph_start = nullptr;
  const int* graph_list = nullptr;
  std::uint64_t seed = 0;
  ProbeContext(SolverEnv* env, const ProbeProblem* prob);
  // Sizes the arrays and takes bounds from lower / upper (working columns; group columns
  // from their members), senses from the working model's rows, activities computed
  // afresh. Throws std::bad_alloc.
  void init(const PresolveWork* w, const double* lower, const double* upper);
};

// Outward-rounded sums (rounded down / up by one relative unit when inexact).
double prepqprobe_add_down(double x, double y);
double prepqprobe_add_up(double x, double y);

// Builds the probing problem over the listed working rows (count rows, in order) and
// the live SOS sets. Throws std::bad_alloc.
void prepqprobe_build_problem(SolverEnv* env, const PresolveWork* w, int count, const int* rows, ProbeProblem* p);
// Adds the working model's nonempty quadratic rows to a built problem, with the column
// index of their terms. Throws std::bad_alloc.
void prepqprobe_build_quadratic_rows(SolverEnv* env, const PresolveWork* w, ProbeProblem* p);
// Quadratic row q's minimum and maximum activity minus its right-hand side under lb / ub
// in the counted encoding (outward rounded).
void prepqprobe_quadratic_activity(const ProbeProblem* p, const double* lb, const double* ub, int q, double* mn,
                                   double* mx);

// Splits the listed working rows into clique groups (of the cliques read off all rows)
// and stores each distinct group once in p, with each row's group list; run before
// prepqprobe_build_problem, which gives each group its column and row and writes the
// rows over the group columns. Fixes nearly fixed columns it meets. 0, 3 (bad_col set),
// 10001, or the code of a progress or limit check.
[[nodiscard]] int prepqprobe_build_groups(SolverEnv* env, PresolveWork* w, WorkMeter* meter, int count,
                                          const int* rows, ProbeProblem* p);
// The table that finds stored groups of p by members and coefficients (free with
// idxhash_free). 0 or 10001.
[[nodiscard]] int prepqprobe_group_table(SolverEnv* env, ProbeProblem* p, int rows, IdxHash** table);
// Stores a group (members ascending, coefficients scaled) unless an equal one is in the
// table; an '=' group found again as '<' stays '=', one found again as '=' becomes '='.
// *id: the group's id. 0 or 10001.
[[nodiscard]] int prepqprobe_store_group(SolverEnv* env, ProbeProblem* p, IdxHash* table, int size, const int* mem,
                                         const double* coef, char sense, int* id);
// Polynomial hash over group g's signed member indices.
unsigned prepqprobe_group_hash(const ProbeProblem* p, int g);
// 0 when groups a and b have the same members and coefficients within 1e-10, else 1.
int prepqprobe_group_differs(const ProbeProblem* p, int a, int b);

// The range of group g's column under lb / ub (over the probing columns): the first and
// last free literal give its extremes, a '<' group may sit at b_g with every literal
// false, and one true literal decides it (two are infeasible). pairs[2g], pairs[2g + 1]
// get the extreme members (-1 infeasible, -2 the all-false value); the outputs that are
// given get the range cut by y's current bounds and the two positions. Work 4 per member.
void prepqprobe_group_bounds(const ProbeProblem* p, int g, const double* lb, const double* ub, int* pairs,
                             double* out_lo, double* out_hi, int* out_pmin, int* out_pmax, double* work);

// One task's propagation state: the bound arrays of the current probe, the activity
// copies, the touched lists and the row queues.
struct ProbeEngine {
  ProbeContext* c;
  const ProbeProblem* p;
  double* lb = nullptr;  // the current probe's bounds
  double* ub = nullptr;
  EnvVector<int>* changed = nullptr;  // the current probe's changed columns
  unsigned char* cmark = nullptr;     // and their marks
  EnvVector<double> amin, amax;
  EnvVector<int> rflag;  // 1 touched, 2 upper side redundant, 4 lower side redundant, 8 slack
  EnvVector<int> trows;
  EnvVector<int> qa, qb;
  EnvVector<unsigned char> inq;  // per queue index: 1 upper queued, 2 lower queued, 4 in process
  EnvVector<int> gpair;          // the probe's extreme-member pairs
  EnvVector<unsigned char> gtouch;
  EnvVector<int> tgroups;        // groups whose pairs the probe may have moved
  double work = 0;
  double limit = 1e300;
  bool conflict = false;
  ProbeEngine(SolverEnv* env, ProbeContext* ctx);
  // Points the engine at a probe's arrays.
  void use(double* lower, double* upper, EnvVector<int>* list, unsigned char* marks) {
    lb = lower;
    ub = upper;
    changed = list;
    cmark = marks;
  }
  // Records a bound change of column j already stored (d 1: upper fell, -1: lower rose).
  void bound_changed(int j, int d, double old_bound, double new_bound, bool significant);
  // Derived bounds, taken under the acceptance rules (rounding, 1e-6 gains, 1e8 caps).
  void accept_upper(int j, double v);
  void accept_lower(int j, double v);
  // Sets binary column j to value; a conflict when it is fixed the other way.
  void fix_binary(int j, int value);
  void clear_queues();
  // Sets false (true) every literal of group g whose value lies below L - 1e-6 or above
  // U + 1e-6, from both ends inward. 1 on a conflict, else 0.
  int fix_group_literals(int g, double L, double U);
  // Runs to a fixpoint or the work limit: 1 infeasible, else 0.
  int propagate();
  // Restores the activity copies and row flags of the touched rows from the context.
  void restore_rows();
  // Column j's bounds moved from [ol, ou] to [nl, nu] (already stored): the activities
  // of its quadratic rows take the new term ranges; with queue set, a row whose minimum
  // rose (or an equality whose maximum fell) by more than 0.001 goes on queue B.
  void update_quadratic_activities(int j, double ol, double ou, double nl, double nu, bool queue);

 private:
  void queue_row(int e, double value);
  void update_min(int r, double a, double b, double cnew);
  void update_max(int r, double a, double b, double cnew);
  void recompute_min(int r);
  void recompute_max(int r);
  void touch(int r);
  void touch_group(int g);
  void set_literal(int k, bool truth);
  void linear_upper(int r);
  void linear_lower(int r);
  void sos(int s);
  void group(int g);
  void quadratic(int q);
  // Scratch of the quadratic-row bound routines (sized at the first use).
  EnvVector<int> qlist_, qcols_;
  EnvVector<double> qdbl_, qbnd_;
};

// Probes the candidates (column j < ncols, row candidates ncols + probing row) of the
// slice on ctx: fixings and hull bounds into the context bounds, substitutions, rows made
// '='. *work: the task's work (unweighted). With w given, the first task (ctx->task 0)
// runs the presolve's progress and limit checks and the limit check on its copy timer
// (their code ends it), the others check the limits on their own copy timer (a limit
// ends their loop quietly); the copy timer counts the task's work. The candidate order
// checks the same way. 0, 10001 or the code of a limit.
[[nodiscard]] int prepqprobe_probe_candidates(PresolveWork* w, SolverEnv* env, ProbeContext* ctx, const int* cand,
                                              int count, double* work, WorkTimer* timer);

// Merges task contexts 1.. into the first (task order): counters summed, bounds to the
// tightest, '=' kept, and a column without a substitution takes the first one found,
// unless following its partner through the accepted substitutions leads back to it.
void prepqprobe_merge_tasks(ProbeContext* const* tasks, int count);
