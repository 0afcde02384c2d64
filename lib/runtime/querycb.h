#pragma once
// User callbacks: the callback state of an environment (the callback-data handle the
// user receives), installing and inheriting callbacks, and the one report function
// through which every solver calls the user. What queries are in querycb_get.h, the
// actions (cuts, lazy constraints, solutions, limits) in querycb_action.h.
#include <pthread.h>

#include "runtime/env.h"

inline constexpr unsigned kCallbackStateCheck = 0x28bf7dc5u;

// Where codes.
inline constexpr int kCbPolling = 0;
inline constexpr int kCbPresolve = 1;
inline constexpr int kCbSimplex = 2;
inline constexpr int kCbMip = 3;
inline constexpr int kCbMipSol = 4;
inline constexpr int kCbMipNode = 5;
inline constexpr int kCbMessage = 6;
inline constexpr int kCbBarrier = 7;
inline constexpr int kCbMultiObj = 8;
inline constexpr int kCbIis = 9;
inline constexpr int kCbWorkReport = -923;  // only raises the work value

// Row kinds of a row added from a callback.
inline constexpr int kCbRowCut = 0;
inline constexpr int kCbRowLazy = 16;
// A cut the search cannot carry into its presolved space.
inline constexpr int kCbCutNotCrushable = 20000;

// ---- What the solvers hand to a report ----

// Progress of a simplex run at one of its check points.
struct CbSimplexProgress {
  double iters;          // iterations of this run plus earlier ones (Iters + PriorIters)
  double objval;         // current objective, in the simplex's minimisation terms
  int sense;             // objective sense of the simplex data: 1 or -1
  double priminf;        // current primal infeasibility
  double dualinf;        // current dual infeasibility
  int perturb_state;     // 0 none, 1 tiny shifts, 2 shifts, 3 random perturbation
  int perturb_held;      // 1 while the cost shifts are still held
};

// Progress of a barrier iteration.
struct CbBarrierProgress {
  int iters;
  double primobj;        // iterate's primal objective, before the objective factor
  double dualobj;        // iterate's dual objective, before the objective factor
  double objfactor;      // turns the two objectives into the user's terms
  double primres[2];     // the two primal residual norms
  double dualres;
  double complementarity;  // complementarity violation
};

// Counters of a presolve, read at PRESOLVE.
struct CbPresolveStats {
  int coldel, rowdel, senchg, bndchg, coechg;
};

struct CbMipState;
struct CbMipNode;
struct CallbackState;

// What the report function needs of the model record and of the callback actions,
// which lie above this folder; filled at environment start.
struct QuerycbOps {
  SolverEnv* (*model_env)(const SolverModel* model);     // the model's environment
  SolverModel* (*model_root)(SolverModel* model);        // its root model, itself without one
  int (*model_remote_id)(const SolverModel* model);      // > 0 remote, < 0 a server's copy, 0 local
  int* (*model_in_callback)(SolverModel* model);         // its flag: 1 while its user callback runs
  // Offers a pending solution at MIPNODE (as QRXcbsolution does).
  int (*offer_solution)(CallbackState* st, const double* x, double* obj);
  // Writes the MIPSOL solution to the intermediate file "<base>_<k>.sol".
  int (*write_solfile)(CallbackState* st, const char* base);
  // Keeps the progress of an asynchronous solve of the callback model (may be NULL).
  int (*capture_progress)(SolverModel* model, CallbackState* st, int where);
};
extern QuerycbOps querycb_ops;

// Services a MIP search lends its reports (all may be NULL: a vector is then copied
// as it is, and actions that need the search answer 10011).
struct CbMipOps {
  // Maps a solution of the search's space to the user's columns (n entries, the
  // callback model's column count).
  int (*to_user)(CbMipState* mip, const double* x, double* out);
  // Maps a node relaxation vector to the user's columns (tree column map, then presolve).
  int (*node_to_user)(CbMipState* mip, const double* x, double* out);
  // Completes a user solution (one value per column of the search's model, 1e101 for
  // not given) and queues it on the node when it beats the incumbent; *obj (when not
  // NULL) then receives its objective in the user's sense.
  int (*queue_solution)(CbMipState* mip, CbMipNode* node, const double* x, double* obj);
  // Adds a user row (kind 0 cut, 16 lazy) in the user's columns as a global cut of the
  // search; kCbCutNotCrushable when it cannot be carried into the presolved space.
  int (*add_user_row)(CbMipState* mip, int kind, int n, const int* ind, const double* val, char sense,
                      double rhs);
  // After a MIPNODE call that added rows: promote the pool's cuts at the node, index
  // the cut list and bring the propagation up to date.
  int (*after_user_rows)(CbMipState* mip, CbMipNode* node);
  // After a MIPNODE call: tries the solutions queue_solution kept for the node.
  int (*flush_solutions)(CbMipState* mip, CbMipNode* node);
};

// The MIP state of a report: what the search knows, in its minimisation terms (the
// answers apply the sense of the model the user sees).
struct CbMipState {
  SolverModel* model;    // the model searched
  double obj_best;       // incumbent objective, 1e100 without one
  double bound;          // best bound rounded to the objective's granularity
  double bound_raw;      // best bound before the rounding
  double nodes;          // nodes explored
  double open_nodes;     // unexplored nodes
  double iters;          // simplex iterations of the search and its root helpers
  double kept;           // the double the search keeps for the library's callbacks
  int sol_count;
  int cut_count;         // cuts in the search's cut list
  int open_scenarios;
  int phase;
  double cutoff;         // the search's cutoff, minimisation terms
  int cut_warned;        // the uncrushable-cut warning was logged
  const CbMipOps* ops;
  void* ctx;             // the search's own record
};

// A node of a MIPNODE report.
struct CbMipNode {
  int has_relaxation;
  int relax_state;       // 2 solved, 4 infeasible, 5 cut off, other values pending
  double relax_value;    // relaxation objective, minimisation terms
  int lp_status;         // status of the node's LP solution; 0 without one
  const double* lp_x;    // LP solution (or ray when lp_status is 5), search space; NULL none
  int branch_var;        // branching variable in the user's columns, -1 none
  int stat[2];           // two node statistics of the solved relaxation
  void* search_node;     // the search's own node record (NULL: solutions cannot be queued)
  // A nested search's point, in its own columns: lp_x is filled from it by map_lp_x on
  // the first read (into map_buf, which the reporter frees), so that a report whose
  // callback never asks for the point maps nothing. map_lp_x NULL: lp_x is final.
  int (*map_lp_x)(CbMipNode* node);
  const void* map_state;
  const double* nested_x;
  double* map_buf;
};

// The inputs of one report; a zero record gives nothing.
struct CbReport {
  CbMipState* mip;
  CbMipNode* node;
  const double* search_x;          // MIPSOL solution in the search's space
  const double* model_x;           // MIPSOL solution in the user's columns
  int* cut_off;                    // MIPSOL: set to 1 when a lazy row of the call cuts model_x off
  int tag;                         // integer tag of a MIPSOL report
  const CbBarrierProgress* barrier;
  const int* iis;                  // six IIS counts (min, max, guess: constraints, bounds)
  const CbSimplexProgress* simplex;
};

// The callback-data handle: one per environment with a user callback, created at the
// first installation and freed with the environment.
struct CallbackState {
  int where;                 // where code of the call in progress (or the last one)
  unsigned check;            // kCallbackStateCheck while valid
  pthread_mutex_t* mutex;    // guards work
  // Recursive: held through every report on the record that is first up its parents, so
  // the user is never called from two threads at once and the per-call fields stay one
  // call's (a solve's workers and concurrent jobs report too).
  pthread_mutex_t* call_lock;
  SolverEnv* env;            // the environment that owns the record
  CallbackState* parent;     // record this one was inherited from
  double start_time;         // RUNTIME counts from here (0: no clock)
  double last_call;          // wall clock of the last user-callback call
  double work;               // highest work count reported (raised along the parents)
  SolverModel* model;        // callback model: the root of the model installed for
  SolverModel* solving;      // model whose solve is reporting (set by the solvers)
  // Per-call fields, set for the duration of one user call.
  CbMipState* mip;
  CbMipNode* node;
  const double* search_x;
  const double* model_x;
  int* cut_off;
  int tag;
  const CbBarrierProgress* barrier;
  const int* iis;
  const CbSimplexProgress* simplex;
  int user_rows;             // cuts and lazy constraints added in this call
  void* usrdata;
  const CbPresolveStats* presolve;  // set by the presolve while it reports
  char msg[kLogPieceMax + 2];       // the line of a MESSAGE call
  const double* work_ptr;    // work counter of the reporting solve
  double** pending;          // solutions offered outside MIPNODE
  int npending;
  int cap_pending;
  // Cached MIP values (filled by drivers without a MIP state of their own).
  int cached;
  double cache_objbst, cache_objbnd, cache_bound_raw, cache_nodcnt, cache_nodlft, cache_open,
      cache_itrcnt, cache_kept;
  int cache_solcnt, cache_cutcnt;
  // Node fields of the last MIPNODE-capable report (internal codes 3503 to 3506).
  double node_bound;
  int node_relax_state;
  int node_stat[2];
  int phase;
  int solfile_count;         // intermediate solution files of the current optimize
  double calls;              // user-callback calls since the installation
  double time_in_cb;         // seconds spent in them
  int internal;              // installed by the library: no statistics, no summary line
  // The multi-objective run in progress on the callback model (the solve's bridge
  // record; NULL: none); its MULTIOBJ queries are answered from it.
  void* multiobj;
};

// Stores fn as env's user callback and pollfn as its polling hook (an exported call
// gives none). With fn not NULL: creates the state on first use, makes the root of
// model (NULL: an environment-level callback) the callback model, takes the clock and
// work of the root model's state when it has one, and resets the statistics. NULL fn
// removes the callback and keeps the state. 0 or 10001.
int querycb_set_callback(SolverEnv* env, SolverModel* model, UserCallbackFn fn, UserCallbackFn pollfn,
                         void* usrdata, int internal) noexcept;
// Gives child (an environment made for a sub-model or a concurrent instance) the
// parent's log callback and user callback (for child_model, chained to the parent's
// state), or else the parent's polling hook. 0 or an error code.
int querycb_inherit_callbacks(SolverEnv* parent, SolverEnv* child, SolverModel* child_model) noexcept;
// Raises the work value of st and of each parent to work.
void querycb_raise_work(CallbackState* st, double work) noexcept;
// Frees the state in *slot with its pending solutions and clears the slot.
void querycb_free_state(SolverEnv* env, CallbackState** slot) noexcept;
// Frees the pending solutions of st (NULL accepted).
void querycb_clear_pending(CallbackState* st) noexcept;
// Restarts the intermediate solution file count of env's state (each optimize).
void querycb_begin_optimize(SolverEnv* env) noexcept;
// A MESSAGE report of one log piece (text without its newline): the record's message
// text is written under the same lock as the call, so two threads' lines never mix.
int querycb_message(SolverEnv* env, const char* text) noexcept;

// Reports to the user callback of env: where code, the report's inputs (NULL: none)
// and the reporting solve's work counter (NULL: none). Applies the POLLING skip,
// the termination rule, the callback statistics, the pending solutions at MIPNODE and
// the intermediate solution files at MIPSOL; calls the polling hook when the user
// callback was not called. 0, or the callback's nonzero result (the solve stops with
// it), or an error of the solution file or of the search.
int querycb_invoke(SolverEnv* env, const CbReport* report, int where, const double* work = nullptr) noexcept;
// The simplex's check-point report: when model's environment has a user callback,
// makes model the solving model and reports SIMPLEX with the progress. 0 or the
// callback's result, which the simplex returns at once.
int querycb_simplex(SolverModel* model, const CbSimplexProgress& progress, const double* work) noexcept;

// 1 while the user callback of env runs on behalf of its callback model.
int querycb_in_callback(const SolverEnv* env) noexcept;
// 1 when the calling thread is running a callback on behalf of the model (the model a
// callback is handed is the root model of the reporting one).
int querycb_model_in_callback(const SolverModel* model) noexcept;
// The state behind a callback-data handle, or NULL when the handle is not valid.
CallbackState* querycb_state(void* cbdata) noexcept;
