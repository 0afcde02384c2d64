#pragma once
// Node domain propagation: bound changes on a working box with their reasons kept in a
// per-worker trail, propagation of linear rows (sorted so the scan of a row may stop
// early), SOS windows, learned conflict rows and quadratic rows, and conflict analysis
// that turns an empty box into a conflict row by resolution along the trail.
//
// Reason codes: model rows [0, m), then rows of the worker's conflict pool [m, ...);
// -1 means no reason (branching, node lists, SOS, quadratic rows): such changes are
// applied but never recorded. Cliques and implied bounds are not followed here.
#include <cstdint>

#include "kernels/boundstr_quad.h"

struct SolverEnv;
struct ModelData;
struct MipState;
struct MipNode;
struct WorkerContext;
struct IntStack;
struct ConflictPool;
struct ConflictStore;

// Propagation modes of a change.
inline constexpr int kPropRecordOnly = 0;  // apply and record, queue nothing
inline constexpr int kPropFollow = 1;      // apply, record and queue the rows that may follow
inline constexpr int kPropForce = 2;       // as 1, the value applied even when it loosens (first change of a bound)

// A box is empty when a lower bound passes its upper bound by more than this.
inline constexpr double kPropCrossTol = 100 * 1e-6;

// The rows of a search's model as node propagation reads them, built once per state.
// Linear rows are '<' (a.x <= b) or '=' rows; each row's entries are ordered with the
// non-binary columns first by non-increasing |a| x model range (an infinite range
// counts 1e100), then the binary ones by non-increasing |a|.
struct NodePropRows {
  const ModelData* data;   // the model read (not owned)
  int n, m, nsos, nq1, nq2;
  std::int64_t nnz;
  char* types;             // per column: 'C', 'B' or 'I' (owned copy)
  double* model_lb;        // per column, the model's bounds (the ranges of the row order)
  double* model_ub;
  double* range;           // per column, the model range (1e100 when infinite)
  std::int64_t* start;     // m + 1
  int* general;            // per row: count of leading non-binary entries
  int* ind;
  double* val;
  double* rhs;
  char* sense;             // '<' or '='
  int* sos_start;          // n + 1: the SOS constraints holding each column
  int* sos_list;
  int* q_start;            // n + 1: the quadratic rows holding each column
  int* q_list;
  int* q_flag;             // per quadratic row: bit 0 when no column is in two of its terms
};

// Builds the rows of d (types: 'C', 'B' or other per column). q_flag: the flags that
// set-up found for d's quadratic rows (tree_quad_flags), NULL to test the rows here.
// 0 or 10001 (*out NULL).
[[nodiscard]] int boundstr_rows_build(SolverEnv* env, const ModelData* d, const char* types, const int* q_flag,
                                      NodePropRows** out);
void boundstr_rows_free(SolverEnv* env, NodePropRows** slot);
// The quadratic row q (general kind first, then single products) in its parts.
QuadRowView boundstr_quad_row(const NodePropRows* pr, int q);

// The per-worker record of one node's propagated changes with their reasons, and the
// work area of conflict analysis. Bound code of column j: j for its upper bound, n + j
// for its lower bound.
struct PropagationTrail {
  const MipState* owner;
  int n;
  int cap;
  int count;
  int limit;               // entries recorded per node; later changes are applied only
  int* last;               // 2n: last entry of each bound code, -1 none
  int* prev;               // per entry: previous entry of the same code
  int* reason;             // per entry: reason, ~reason when used with direction <= 0
  double* old_value;       // per entry: the bound before the change
  int* code;               // per entry
  int conflict_reason;     // reason of the change or row that emptied the box, -1 none
  double conflict_dir;
  // Conflict analysis (boundstr_conflict.cpp)
  double* mult;            // per column; 1e-100 listed but cancelled
  int* list;
  int list_count;
  double rhs;
  int kind;
  double min_act;          // over the box at infeasibility, -1e100 unbounded
  int* pending;            // 2n: 1 while the row depends on that propagated bound
  int pending_count;
  double* lbw;             // the box walked back along the trail
  double* ubw;
  double* saved_mult;      // per column, 0 when not saved (1e-100 stands for zero)
  int* saved_list;
  int saved_count;
  int saving;
  double saved_rhs;
  int saved_kind;
  double saved_min_act;
};

[[nodiscard]] int boundstr_trail_create(SolverEnv* env, const MipState* owner, int n, int limit,
                                        PropagationTrail** out);
void boundstr_trail_free(SolverEnv* env, PropagationTrail** slot);
void boundstr_trail_reset(PropagationTrail* t, double* work);
// Creates the slot's trail, re-creates it for another state, or resets it. 0 or 10001.
[[nodiscard]] int boundstr_trail_acquire(SolverEnv* env, PropagationTrail** slot, const MipState* owner, int n,
                                         int limit, double* work);

// The columns whose bounds a propagation changed: a mark per column, the list, its count.
struct ChangedColumns {
  int* mark;
  int* list;
  int count;
};

// Bounds of this size are infinite to the rows' propagation and their kept activities.
inline constexpr double kRowInfiniteBound = 1e30;

// One side of a row's activity over a box: the sum of its finite terms a*bound (the
// minimum side takes lower bounds of positive entries and upper bounds of negative
// ones, the maximum side the others), the count of infinite terms, the sum of the
// finite terms' sizes, a bound on how far the sum may have drifted from an exact one
// since it was last summed afresh, and the count of terms that are not integers of at
// most 2^40 (while there are none, sums are exact).
struct RowActivitySide {
  double sum;
  double abs;
  double drift;
  int inf;
  int loose;
};

// The activities of a model's rows over a worker's box, kept as the box's bounds move
// so that a row need not be summed whenever it is propagated. Side 2i is row i's
// minimum, 2i + 1 its maximum (kept for '=' rows only). Used from one thread.
struct RowActivity {
  const MipState* owner;
  const NodePropRows* pr;  // the rows (not owned)
  int n, m;
  int valid;               // 0: the sides are to be summed afresh from the box
  double* lb;              // the box (n each)
  double* ub;
  RowActivitySide* side;   // 2m
  // The minimum sides of a conflict store's rows (a.x <= b) over the same box, each
  // valid once summed (conf_ok) while the store keeps its numbering and the sides
  // above are valid.
  const ConflictStore* conf_store;  // NULL: none followed
  std::uint64_t conf_numbering;
  int conf_rows;           // rows followed: the store's count at the last sync
  int conf_cap;
  RowActivitySide* conf_side;
  unsigned char* conf_ok;
  // The node propagation's row, conflict-row and quadratic-row stacks over this box,
  // kept from node to node (made on first use, emptied before each).
  IntStack* stacks[3];
};

[[nodiscard]] int boundstr_activity_create(SolverEnv* env, const MipState* owner, const NodePropRows* pr,
                                           RowActivity** out);
void boundstr_activity_free(SolverEnv* env, RowActivity** slot);
// Creates the slot's activities, or re-creates them for other rows. 0 or 10001.
[[nodiscard]] int boundstr_activity_acquire(SolverEnv* env, RowActivity** slot, const MipState* owner,
                                            const NodePropRows* pr);
// Follows the rows of cs (NULL: none) from here on: rows new since the last call, or
// all of them when the store or its numbering changed, are to be summed when next
// read. 0 or 10001 (then no store is followed).
[[nodiscard]] int boundstr_activity_track_conflicts(SolverEnv* env, RowActivity* a, const ConflictStore* cs);
// Sums the minimum side of conflict row r afresh over the box and marks it valid.
void boundstr_activity_refresh_conflict_row(RowActivity* a, int r);
// Column j's upper (upper 1) or lower bound moved from old to w: the sides it enters
// follow. The caller writes the box.
void boundstr_activity_move(RowActivity* a, int j, int upper, double old, double w);
// Sets column j's bounds in the box to [l, u], the sides following (loosening too).
void boundstr_activity_set(RowActivity* a, int j, double l, double u);
// Sums both sides of row i afresh over the box.
void boundstr_activity_refresh_row(RowActivity* a, int i);
// Sums every model row afresh and marks the activities valid (the conflict rows are
// summed when next read).
void boundstr_activity_refresh(RowActivity* a);
// Whether the side's sum is exact: every term an integer of at most 2^40, their sizes
// adding up to at most 2^50 and no drift, so a fresh sum in any order equals it.
bool boundstr_activity_exact(const RowActivitySide& side);
// A bound on how far the slack sb - act (act the side's sum, negated for a maximum)
// may lie from the slack of the same len terms summed afresh in any order.
double boundstr_activity_margin(const RowActivitySide& side, int len, double sb, double act);

// What one propagation works on. Stacks, trail, pool and register may be NULL.
struct PropScope {
  SolverEnv* env;
  const NodePropRows* pr;
  ConflictPool* pool;          // rows propagated and reasons; NULL: none
  PropagationTrail* trail;
  double* lb;
  double* ub;
  IntStack* rows;              // ids [-m, m + nsos): i row i, i - m '=' row i reversed, m + k SOS k
  IntStack* conflicts;         // ids of conflict-pool rows
  IntStack* quads;             // ids [0, nq1 + nq2)
  ChangedColumns* changed;
  double int_tol;              // IntFeasTol
  double inf_bound;            // QUOR_PAR_INFBOUND
  double* work;
  // Conflict analysis at an empty box (NULL worker: none).
  WorkerContext* worker;
  MipNode* node;
  int conflict_added;          // set when analysis stored a row
  // Activities kept over this box (act->lb == lb); NULL: rows are summed when read.
  RowActivity* act;
};

// Applies bound change (j, sense '<' upper / '>' lower, value w) with reason code
// (-1 none) used in direction d. *infeasible 1 when the box became empty. 0 or 10001.
[[nodiscard]] int boundstr_change_bound(PropScope* p, int j, char sense, double w, double d, int reason, int mode,
                                        int* infeasible);
// Mode of a change from old to w on a column with bounds [l, u]: 1 significant, else 0.
int boundstr_change_mode(double old, double w, double l, double u);
// Propagates s.a.x <= s.b over the entries (the first g non-binary; -1: count them).
[[nodiscard]] int boundstr_propagate_linear_row(PropScope* p, int len, int g, const int* ind, const double* val,
                                                double b, double s, int reason, int* infeasible, int* changed);
// Propagates model row i in direction s (reason i); its minimum activity comes from the
// kept activities when they hold it exactly, else it is summed.
[[nodiscard]] int boundstr_propagate_model_row(PropScope* p, int i, double s, int* infeasible);
// Whether the kept activity of model row i in direction s proves that propagating it
// changes nothing and finds no empty box; then it charges the work the summing
// propagation would have, and returns 1. 0 when the row is to be propagated.
int boundstr_row_quiet(PropScope* p, int i, double s);
// As boundstr_row_quiet for row c of the propagation's conflict pool (len entries
// ind, val, right-hand side rhs): 1 when propagating it would change nothing and find
// no empty box, with the work it would have charged; 0 when it is to be propagated.
int boundstr_conflict_row_quiet(PropScope* p, int c, int len, const int* ind, const double* val, double rhs);
// Fixes the members outside the window the forced members of SOS k leave open.
void boundstr_propagate_sos(PropScope* p, int k, int* infeasible);
// Runs the stacks until they are empty, the box is empty or the work limit is reached;
// an empty box with a reason in the trail starts conflict analysis. 0 or an error code.
[[nodiscard]] int boundstr_propagate(PropScope* p, int* infeasible);
// Node propagation before the node's LP: the node's box (global bounds and its own),
// propagated; tightened bounds go into the node's bound arrays, an empty box makes
// *infeasible 1, *tightened counts the bounds moved. Conflict rows of the worker take
// part unless QUOR_PAR_INFPROOF is 0. 0 or an error code (the node's bounds keep what
// was applied).
[[nodiscard]] int boundstr_propagate_node(MipNode* node, WorkerContext* worker, int* infeasible, int* tightened,
                                          double* work);

// The solve limits asked from phases that run long on their own budgets (node probing,
// the full symmetry search): with a node, the user callback is polled first; then 1
// when the environment's interrupt, time or work limit is reached, else 0. work is the
// caller's work counter (a worker's timer when it is one, so the clock is read at that
// timer's pace).
int boundstr_check_limits(MipState* state, MipNode* node, double* work);

// ---- Node probing (boundstr_probe.cpp) ----

// Both roundings of each candidate column (the node's fractional list, or with
// all_columns every non-continuous column) propagated in two scratch boxes over the
// node's bounds; bounds that every possible side implies go into the node (whose record
// may move: *slot follows). *result 0, 1 when the relaxation point violates a new bound
// by more than IntFeasTol, 2 when both sides of a column are impossible (the caller
// settles the node); *added counts the bounds recorded. 0 or an error code (what was
// applied stays).
// worker (may be NULL) keeps the scratch boxes from call to call.
[[nodiscard]] int boundstr_probe_node(MipNode** slot, WorkerContext* worker, int all_columns, int* result, int* added,
                                      double* work);
// The scratch node probing keeps in a worker. NULL accepted.
struct NodeProbeScratch;
void boundstr_probe_scratch_free(SolverEnv* env, NodeProbeScratch** slot);

// Node probing at a fractional node below the root once the search has restarted
// (QUOR_PAR_NODEPROBE and QUOR_PAR_NODEPRE on, at least 2 fractional columns), on a
// schedule of its work share and successes (timed and counted in the worker); all
// columns are probed when that share is small. *changed 1 when bounds went into the
// node (its relaxation is to be solved again), 2 when the node is impossible. 0 or an
// error code.
[[nodiscard]] int boundstr_node_probing(MipNode** slot, WorkerContext* worker, int* changed, double* work);

// Worker meter and statistics entries of node probing.
inline constexpr int kMipMeterNodeProbe = 16;
inline constexpr int kNodeProbeStatCalls = 196;
inline constexpr int kNodeProbeStatSuccess = 197;

// ---- Conflict analysis (boundstr_conflict.cpp) ----

// From the trail's conflict reason and the box at infeasibility p->lb, p->ub: a
// conflict row by resolution, handed to the worker's conflict pool. 0 or an error code.
[[nodiscard]] int boundstr_analyze_conflict(PropScope* p);
