#pragma once
// The MIP state: the whole state of one branch-and-bound search over one model, its
// set-up and release (tree.cpp), the queries every part of the search reads it by
// (treequery.cpp) and the termination tests (treeterm.cpp).
//
// All objective values inside the state are those of a minimisation; they take the
// model's objective sense on the way out. States nest: a root state belongs to the
// model the solve entry solves; a restart builds a further state with a parent, which
// then becomes the origin state of its ancestors. The node store, the worker contexts
// and the node-id counter always stay the root state's.
#include <pthread.h>

#include "runtime/meter.h"

struct SolverEnv;
struct SolverModel;
struct PresolveState;
struct WorkTimer;
struct WorkerContext;
struct NodeStore;
struct MipNode;
struct SolutionPool;
struct ConcurrentMipList;
struct CutPool;
struct SwitchNetwork;
struct SetupStructure;
struct CliqueTable;
struct PseudocostTable;
struct GlobalDomain;
struct FixingPrints;
struct ScenarioSearch;
struct SymmetryState;
struct NodePropRows;

// Status codes of a search (the API status codes, plus two internal ones).
inline constexpr int kMipInProgress = 1;
inline constexpr int kMipOptimal = 2;
inline constexpr int kMipInfeasible = 3;
inline constexpr int kMipUnbounded = 5;
inline constexpr int kMipCutoff = 6;
inline constexpr int kMipIterationLimit = 7;
inline constexpr int kMipNodeLimit = 8;
inline constexpr int kMipTimeLimit = 9;
inline constexpr int kMipSolutionLimit = 10;
inline constexpr int kMipInterrupted = 11;
inline constexpr int kMipSuboptimal = 13;
inline constexpr int kMipUserObjLimit = 15;
inline constexpr int kMipWorkLimit = 16;
// The soft work limit of a resumable solve was passed: the caller resumes later.
inline constexpr int kMipSoftWorkLimit = 99;
// Continue at once in improve-solution mode (the solve entry's caller decides).
inline constexpr int kMipImproveSwitch = -9234;

// Number of work meters of a state: 22 search, 11 auxiliary, 51 heuristic and 34
// cut-family meters, in this order.
inline constexpr int kMipSearchMeters = 22;
// The heuristic meters of a state follow its 22 search and 11 auxiliary meters.
inline constexpr int kHeurMeterBase = kMipSearchMeters + 11;
inline constexpr int kMipMeters = 118;
inline constexpr int kMipMeterPresolve = 18;
inline constexpr int kMipMeterSetup = 20;
inline constexpr int kMipMeterHelper = 21;
inline constexpr int kMipStatistics = 201;
inline constexpr int kMipRestartSamples = 100;

// The four RINS switches of a worker, in the order of a node's heuristic events (see
// MipNode::heur_events): RINS variant 0 allowed, variant 1 allowed, variant 2 (not
// read by the dispatcher), guided RINS allowed. All on at the root and at the start of
// every worker round; a round clears the one whose heuristic ran at one of the
// worker's nodes, so a worker runs each at most once a round.
struct RinsSwitches {
  int rins0;
  int rins1;
  int third;
  int guided;
};

// Cut-family levels: 0 off, 1 at the root only, 2 or more everywhere.
enum CutFamily : int {
  kCutCover, kCutClique, kCutImplied, kCutProjImplied, kCutMIR, kCutStrongCG, kCutFlowCover,
  kCutFlowPath, kCutGUBCover, kCutMIPSep, kCutProbeLift, kCutInfProof, kCutRLT, kCutRelaxLift,
  kCutBQP, kCutPSD, kCutLiftProject, kCutSymmetry, kCutPairVars, kCutSubMIP, kCutRelSubMIP,
  kCutZeroHalf, kCutModK, kCutNetwork, kNumCutFamilies
};

struct CutSettings {
  int level[kNumCutFamilies];
  int weak_symmetry;
  int gomory;            // GomoryPasses as the cut loop reads it
  int agg_passes;
  int lifting;
  int var_branch;
  int symmetry;
  int symmetry_passes;
  int solution_reduction;
};

struct MipState {
  // Status and links
  int status;            // 1 while the search may go on, else its final status
  int improve_mark;      // 1; 2 once resumed in improve mode
  SolverModel* model;    // the model searched (the presolved model)
  PresolveState* presolve;
  int owns_model;
  int thread_count;
  int helper_index;      // -1; a helper state's index in the root's list
  int sync_flag;         // 1 while worker threads run a round
  int local_workers;
  int workers_in_use;
  int workers_created;
  WorkerContext** workers;
  int workers_accounted;

  // Objective and counters
  double obj_step;       // 0 none known, -1e100 no objective
  double obj_norm;
  int int_obj_cols;
  double node_ids;
  double explored;
  double finished;
  double root_iters;     // -1 until the first root relaxation is solved
  double failed_relaxations;  // node relaxations that gave no usable result
  int root_relax_status; // LP status of the root relaxation (node result codes), 0 unknown
  double iters_at_root_end;
  double root_work;
  double work_at_root_end;
  double root_total_work;  // the search meters' work summed when the root loop ended
  int first_root_frac;
  int latest_root_frac;
  int root_status;       // -1 until known
  int root_branch_rounds;
  int root_finished;
  int set_partitioning;  // 1: a pure set-partitioning model (set at the root's end)
  double simplex_iters;
  double barrier_iters;
  int restart_level;
  int sample_count;
  int sample_depth[kMipRestartSamples];
  double sample_bound[kMipRestartSamples];

  // Nesting
  MipState* parent;
  MipState* root;
  MipState* origin;
  MipState** helpers;
  int num_helpers;

  // Model copies
  char* col_types;       // per column then per row slack: 'C', 'B', 'I'
  char* model_col_types; // per column, as at set-up
  // Per column then per row slack: the declared types with, in some integral
  // equations over integer columns, one general integer that the others determine
  // taken as 'C' (ctype_relax_equation_integers); slacks 'C'. NULL until set up.
  char* relax_col_types;
  char* row_senses;

  // Search structures
  NodeStore* nodes;      // root state only
  MipNode* root_node;
  int root_queued;        // the node store owns the root node
  int quick_dive;
  int switch_count;      // switch columns of a detected switched network
  SwitchNetwork* switchnet;
  double branch_bound;
  double root_lp_obj;
  double root_bound_after_cuts;
  double explored_at_restart;
  // What the search gained beyond this state's root bound when it restarted from this
  // state (best bound less root bound, 0 without one), plus the parent's: written by
  // the restart, read by the stall rule of the later roots. 0 until then.
  double restart_gain;
  double explored_at_onerow;  // explored count at the last one-row strengthening of a restart model
  double restart_steps;
  int restart_count;
  int restart_limit;
  // Aged active cuts leave the tree's relaxation (one-worker search only); each such
  // drop moves the epoch on, and node bases of an older epoch no longer fit its rows.
  int cut_aging;
  int cut_epoch;
  // Symmetry transformation at restarts (root state): 0 not tried, 1 it changed the
  // model, -1 it found nothing (not tried again). Written by the main presolve.
  int symmtrans_mark;
  int fixed_at_setup;
  double forced_line_nodes;
  int depth_offset;
  int completing;
  int header_printed;
  double last_log_time;
  double effort[2];
  double summed_work;    // the search meters' work at the last summing
  double bound_floor;
  double obj_floor;      // -1e100, or the minimum of a quadratic objective
  WorkMeter search_meter;
  WorkMeter meters[kMipMeters];
  double stats[kMipStatistics];
  SolutionPool* pool;
  double* best_candidate;
  double best_candidate_obj;
  CutPool* cuts;
  CutPool* cuts2;
  CliqueTable* cliques;  // the search's clique table (the clique separator fills it)
  CliqueTable* row_cliques;  // cliques of the model's rows, filled once at set-up
  // Column links x_j = link_offset[j] + link_mult[j] x_(link_col[j]) that probing
  // proved (link_col -1: none); NULL until the first. link_count counts the usable ones.
  int* link_col;
  double* link_mult;
  double* link_offset;
  int link_count;
  double user_cut_node;
  double lazy_gate;      // while negative, held-out lazy rows stay out of the LP
  double* start_retry;   // the first MIP start in the search's columns, until the root retries it
  double start_retry_obj;  // its objective when it was complete, else 1e100
  int taking_shown;       // 1 while solutions the callback saw before the search enter it
  double* partition_relax;  // the root relaxation's column values for the partition waves after the search
  PseudocostTable* pcost[4];  // branching gains, reduced-cost gains, a third, probing observations
  GlobalDomain* domain;
  int rc_version;
  double rc_base;

  // Settings
  CutSettings cut;
  int fixed_charge;
  int infproof;
  int pool_mode;
  int preqlinearize;
  double round_size;
  int quad;
  double feastol;
  double opttol;
  double markowitz;
  int miqcp_method;
  int* qc_class;
  struct AdaptiveRowSet* adapt_set;  // adaptive rows of the relaxation; NULL when none
  struct ProductTermSet* product_set;  // implied products, built at the root for RLT and BQP cuts; NULL when none
  char* bilinear_senses;  // quadratic then bilinear constraints: '=' when tight at an optimum; NULL when none
  int special_forms;
  int* vub_binary;
  int* branch_priority;  // NULL when none was given
  double* hint_val;      // NULL when no hint survives
  int* hint_pri;
  int* partition;        // NULL when no partition survives
  pthread_mutex_t* node_mutex;

  // Column of the level above for each column of this level (-1: eliminated); NULL
  // while the level keeps the columns of the level above.
  int* col_up;

  // Node processing (installed by the node solve; tests install a synthetic one)
  // The node comes in a slot: a solve that adds bound changes may move its record.
  int (*node_proc)(void* arg, WorkerContext* w, MipNode** node, MipNode** children, int* count);
  void* node_proc_arg;
  // Closes a solved node at its finish (before it counts as explored): incumbent,
  // learning, callbacks, log line. 0 or an error code.
  int (*node_fin)(void* arg, WorkerContext* w, MipNode* node);
  void (*merge_hook)(void* arg, int worker, MipNode* node);  // at each node finish
  void* merge_hook_arg;
  // Fingerprints of the fixings sub-MIP heuristics solved (root state; heursubmit.h).
  FixingPrints* fixing_prints;

  // Primal heuristics (heuristics/heur.h, rins.h, improve.h; the RINS fixing fractions
  // are effort[0] and effort[1]): the work shares of sources 24 and 25; the root loop's cycle (1 first); the
  // node counts at which RINS variants 0, 1 and the guided RINS last ran; the root
  // zero-objective runs; the first and latest root relaxation objectives (-1e100
  // unknown); the incumbent node the last incumbent-neighbourhood RINS saw; the
  // incumbent objective the improvement handled last.
  double rins_share[2];
  int root_cycle;
  double rins_last_node[3];
  int zero_obj_root_runs;
  double first_root_obj;
  double latest_root_obj;
  double pool_average_seen;
  double improved_obj;
  double card_two_opt_obj;  // the incumbent objective cardinality 2-opt last tried
  int norel_done;           // NoRel has run for this state
  // MinRel under MinRelNodes -1 (heuristics/minrel.h; root state): the node count an
  // in-tree restart asked for and the next final root call grants (0 none), and the
  // total granted so far.
  int minrel_pending;
  int minrel_granted;

  // Per column the smallest and largest value of the fractional relaxation solutions
  // seen at the root and at nodes (1e30 and -1e30 until the first). In a round the
  // workers fold theirs into private copies (lp_range_copy: per created worker 2n
  // values, smallest then largest), which the merge folds back in worker order
  // (treeheur.cpp).
  double* lp_min;
  double* lp_max;
  double* lp_range_copy;
  // Repair levels of the rounding heuristic: per linear row then quadratic constraint
  // a level (kRepairLevelNone: no repair), per column a signed direction whose size is
  // the level of the rows it may repair and whose sign the way it may move (NULL both
  // when no column has a safe direction, or Heuristics is 0).
  int* repair_row_level;
  int* repair_col_dir;
  // Per-scenario incumbents and bounds of a search over an extended multi-scenario
  // model (root state; mip/scenserv.h); NULL on other models.
  ScenarioSearch* scen;
  // Symmetry structure, kept permutations and counts (mip/symmetry.h); NULL until used.
  SymmetryState* symm;
  // The model's rows as node propagation reads them (built at the first node).
  NodePropRows* prop_rows;
  // Row classes, column counts, branch sets and defined columns found at set-up
  // (mip/tree_detect.h).
  SetupStructure* structure;

  // Restarts (mip/restart.h; root state): the tree growth average over finished
  // nodes, tree and consecutive root restarts, the reduction-score mark and the work
  // at it, the objective-step mark, the explored count at the last in-tree attempt
  // and the iteration count at a restart before any node; the nodes the workers took
  // from their dealt heaps since the last restart.
  double growth_avg;
  double heap_takes;
  int tree_restarts;
  int root_restarts;
  int reduction_mark;
  double reduction_work;
  int objstep_mark;
  double intree_mark;
  int intree_tried;      // an in-tree attempt was made: intree_bound holds its best bound
  double intree_bound;
  double iters_at_restart;
  // Pair-variable relations found at set-up (the cut layer's PairStructure); NULL when none.
  void* pairs;
  // Restarts (root state): columns and rows the in-tree presolve removed when it last
  // asked for a restart. The restart model keeps every column, so the same removals
  // come back at every later test and only what goes beyond them counts.
  int intree_removed_cols;
  int intree_removed_rows;
  // A presolved copy of this state's model that the parallel presolve of the root
  // helpers kept (the copy, holding its presolved model and presolve state), taken
  // over when the root loop ends; the next restart uses it instead of presolving.
  // Owned; NULL when none.
  SolverModel* restart_kept;
  // The model's rows as the finished-block search reads them (mip/decomp.h; built at
  // its first call that needs them). Owned; NULL until then.
  struct DecompRowCache* decomp_rows;
};

// The kept search of a model's last MIP solve (NULL: none).
MipState* tree_model_mip(const SolverModel* m);
// The first search of a chain of restarts (the state itself when it is the first).
inline const MipState* tree_root_state(const MipState* s) { return s->root ? s->root : s; }

// ---- Set-up and release (tree.cpp) ----

// The cut-family levels and settings that env's parameters give a root state.
void tree_cut_settings(SolverEnv* env, int submip_level, CutSettings* out);
// The parameter row of a cut family (its own setting, -1 automatic).
int tree_cut_family_param(int family);
// The minimum of a quadratic objective over the column bounds (-1e100 when a term
// needs an infinite bound); the floor of the search's bound.
double tree_objective_floor(const SolverModel* model);
// Builds the state of model (its presolved model when it has one), processes its
// root, and leaves it in *slot. 0 or an error code (*slot untouched).
[[nodiscard]] int tree_setup_mip_state(SolverModel* model, MipState* parent, int carry, int own, MipState** slot,
                                       WorkTimer* work);
// Releases a state and what it owns; *slot becomes NULL. NULL accepted.
void tree_free_mip_state(SolverEnv* env, MipState** slot);
// The same two for a model's slot (&model->Mip, which holds the state untyped).
[[nodiscard]] int tree_setup_mip_state(SolverModel* model, MipState* parent, int carry, int own, void** slot,
                                       WorkTimer* work);
void tree_free_mip_state(SolverEnv* env, void** slot);

// ---- Queries (treequery.cpp) ----

double tree_incumbent_objective(const MipState* state);
double tree_cutoff_value(const MipState* state);
int tree_solution_count(const MipState* state);
double tree_first_solution_node(const MipState* state);
// The objective a new solution must beat (pool threshold; in pool-completion mode the
// PoolSolutions-th entry's objective).
double tree_pool_worst_objective(const MipState* state, int skip_settled);
// x raised to the objective grid of step s and offset o (x itself for s <= 0 or when
// within the tolerance above a grid point).
double tree_round_to_objective_grid(const SolverEnv* env, double x, double step, double offset);
// The bound x made a best bound of kind 0 (capped by the pool), 1 (raised to the
// floors) or 2 (also put on the objective grid).
double tree_best_bound_of(const MipState* state, int kind, double x);
double tree_best_bound(const MipState* state, int kind);
double tree_open_node_count(const MipState* state);
double tree_unexplored_node_count(const MipState* state);
double tree_explored_node_count(const MipState* state);
double tree_iteration_count(const MipState* state);
double tree_barrier_iteration_count(const MipState* state);
// 1 while worker threads run a synchronised round (global changes go to side effects).
int tree_defers_global_changes(const MipState* state);
// The global domain's bound arrays (columns, then one entry per row slack).
const double* tree_local_lower_bounds(const MipState* state);
const double* tree_local_upper_bounds(const MipState* state);
int tree_pool_entry_count(const MipState* state);
int tree_pool_entry_has_vector(const MipState* state, int i);
// Entry i's vector; NULL for a null state, no pool or i past the entries.
const double* tree_pool_entry_vector(const MipState* state, int i);
int tree_pool_has_vector(const MipState* state);
int tree_has_start_vector(const MipState* state);
// The vector of the best entry that has one; NULL when none.
const double* tree_incumbent_vector(const MipState* state);
// Explored count when entry 0 was found: -1 (or 1e100 for the second form) when none.
double tree_incumbent_found_at_node(const MipState* state);
double tree_incumbent_found_at_node_or_inf(const MipState* state);
// Lowers the root pool's entry threshold to x.
void tree_lower_pool_threshold(MipState* state, double x);
// The cutoff implied by the pool (entry 0, or the PoolSolutions-th entry in pool
// completion) and the pool gaps; 1e100 when none.
double tree_pool_cutoff_value(const MipState* state);
// Raises the node store's global bound to x.
void tree_raise_best_bound(MipState* state, double x);
// Stores and returns the current work of the search meters 0 to 21.
double tree_sum_work_timers(MipState* state, const double* base);
// The current work of the search meters 0 to 21 over the whole search: the root state,
// whose meters the tree search books its nodes on, and the states its restarts built.
double tree_search_meter_work(const MipState* state, const double* base);
double tree_statistic(const MipState* state, int slot);
// Bit 0: pool completion; bit 1: the model has scenarios.
int tree_pool_mode_bits(const MipState* state);
// 1 when row-class word w has bit 2 set, bit 6 clear and bits 12-13 not 01.
int tree_row_class_test(int w);
// The target bound of heuristics: the kind-2 bound plus QUOR_PAR_TARGETMIPGAP
// relative to it; 1e100 when off or unknown.
double node_bound_plus_margin(const MipState* state);
// Draws 100 open nodes (depth and bound) for the restart root lines.
void tree_sample_open_nodes(MipState* root);
// Computes the state's objective step. 0 or 10001.
[[nodiscard]] int tree_compute_objective_step(MipState* state);
// Processes the root of a resumed search again. 0 or an error code.
[[nodiscard]] int tree_redo_root(MipState* state, WorkTimer* work);

// ---- Solutions between levels (treesol.cpp) ----

// The user-model column that column j of state stands for (-1 none; j for no state).
[[nodiscard]] int tree_map_column_up(const MipState* state, int j, int* out);
// x (state's space) in the root state's space; eliminated columns read 1e101. 0 or 10001.
[[nodiscard]] int tree_uncrush_solution(const MipState* state, const double* x, double* out);
// x (user's space) into state's space (and the root state's when root_out is given);
// *partial is 1 when a value is missing (1e101). 0 or 10001.
[[nodiscard]] int tree_crush_solution(const MipState* state, const double* x, double* root_out, double* out,
                                      int* partial, double* work);
// Clips x to [lb, ub] and rounds non-continuous columns; a missing value takes the
// bound value nearest 0. *changes counts the changed values.
void tree_clip_solution(const MipState* state, double* x, const double* lb, const double* ub, int* changes);
// Largest violation of the cut pool's lazy rows by x; 0 without any.
double tree_max_lazy_violation(const MipState* state, const double* x);
// Crushes, clips, checks, repairs and installs or pools the user-space vector x
// (user may be NULL: x is then in the space of the level above state). 0 or an error.
[[nodiscard]] int tree_submit_solution(SolverModel* user, MipState* state, const double* x, int pool_only,
                                       int source, int tag, WorkTimer* work);
// Completes x by fixing its integer values and solving the continuous rest. 0 or an
// error code; *clean 1 when a completed vector was written to out.
[[nodiscard]] int solutionset_fixed_lp_completion(MipState* state, const double* x, double* out, int keep_timer,
                                                  int force, int* clean, int* solved, WorkTimer* work);
// The meter whose work the fixed-LP completion counts on.
inline constexpr int kMipMeterCompletion = 27;

// ---- What the state keeps for the primal heuristics (treeheur.cpp) ----

// Rows at this level or above may not be repaired.
inline constexpr int kRepairLevelNone = 2000000000;
// Empty LP value ranges: smallest above largest.
inline constexpr double kLpRangeEmpty = 1e30;

// Allocates the per-column LP value ranges, empty. 0 or 10001.
[[nodiscard]] int tree_setup_lp_ranges(MipState* state);
// Folds the column values x of a fractional relaxation into the ranges: into worker's
// copy while worker threads run a round, else into the state's.
void tree_note_lp_values(MipState* state, const WorkerContext* worker, const double* x);
// Starts every worker's copy of the ranges from the state's (allocated the first time
// for all created workers). 0 or 10001.
[[nodiscard]] int tree_lp_ranges_start_round(MipState* state);
// Folds worker index's copy into the state's ranges (min and max, column by column).
void tree_lp_ranges_merge(MipState* state, int index);
// Derives the column directions and row repair levels of the model (nothing stored
// when no column gets a direction). 0 or 10001.
[[nodiscard]] int tree_setup_repair_levels(MipState* state, double* work);

// ---- Termination (treeterm.cpp) ----

// 1 to go on, else the status the search ends with.
int tree_check_termination(MipState* state, WorkTimer* work);
// 1 when incumbent z and bound b are within MIPGap or MIPGapAbs.
int tree_gap_reached(const SolverEnv* env, double z, double b);
// A search of a concurrent run (its own slot in list, found by env): publishes its
// incumbent z and bound b; then, when judge is set and it is the lead search, whether
// the best incumbent and bound of all searches meet MIPGap or MIPGapAbs. 1 or 0.
int tree_concurrent_gap_reached(const SolverEnv* env, ConcurrentMipList* list, double z, double b, int judge);
int tree_improve_start_time(MipState* state, WorkTimer* work);
int tree_soft_limits(MipState* state, WorkTimer* work);
int tree_rampup_node_limit(MipState* state);
void tree_announce_completion(MipState* state);
