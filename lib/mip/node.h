#pragma once
// Node records of the tree search. A node head holds only the bound changes that
// distinguish it from its parent, in one growable allocation (general changes, then
// the zero list, then the one list); the bounds of a node are rebuilt on demand from
// the global domain and the chain of ancestors. Heads are released bottom-up so an
// ancestor's changes live exactly as long as some descendant needs them.
//
// The head also keeps the few fields that the node log and the node store read on
// every node (status, depth, LP objective, bound), so they stay readable after the
// node's data record has been released.
#include <cstddef>
#include <cstdint>

struct SolverEnv;
struct MipState;
struct NodeStore;

// Node status codes (the node log shows them in its Obj column).
enum class NodeStatus : int {
  New = 0,          // not solved yet, or to be solved again
  Integral = 1,     // relaxation optimal, nothing to branch on
  Fractional = 2,   // relaxation optimal with fractional or violated parts: branch
  Postponed = 3,    // relaxation gave no usable result
  Infeasible = 4,
  Cutoff = 5,
  InfOrUnbd = 6,    // relaxation infeasible or unbounded
  Interrupted = 7,  // stopped by a limit: queue again
  Resolve = 8,      // a candidate was rejected and the node has no children: solve again
  Exploded = 9,
  Copied = 10,      // cannot be branched further: a single copy was made instead, or the
                    // copy failed too and the node waits on the store's second heap
  Unbounded = 11,   // the model is proven unbounded along the ray
  Branched = 12,    // (node log) solved, no count of infeasibilities to show
};

// LP statuses of a node's relaxation result.
inline constexpr int kNodeLpNew = 1;
inline constexpr int kNodeLpOptimal = 2;
inline constexpr int kNodeLpInfeasible = 3;
inline constexpr int kNodeLpInfOrUnbd = 4;
inline constexpr int kNodeLpUnbounded = 5;
inline constexpr int kNodeLpCutoff = 6;
inline constexpr int kNodeLpIterLimit = 7;
inline constexpr int kNodeLpTimeLimit = 9;
inline constexpr int kNodeLpInterrupted = 11;
inline constexpr int kNodeLpNumeric = 12;
inline constexpr int kNodeLpSuboptimal = 13;
inline constexpr int kNodeLpWorkLimit = 16;

// What node processing keeps of a node's relaxation for the log and branching.
struct NodeLpResult {
  double simplex_iters;
  double barrier_iters;
  double* solution;      // 2(m + n): values, slacks, reduced costs, duals
  int lp_status;         // kNodeLp*
  int rows;
  double* estimates;     // per candidate: down, up (estimates present when set)
  int has_estimates;
  int candidates;
  int* cand;             // candidate columns: fractional, then SOS members
  int new_incumbent;     // the node produced a new incumbent
  int proof_count;       // -1 when no infeasibility proof exists
  // A node stopped at the cutoff: the relaxation's duals that proved it (one per
  // relaxation row, proof_dual_rows of them); NULL when none are kept.
  double* proof_duals;
  int proof_dual_rows;
  int frac_count;        // fractional integer columns, -1 unknown
  int sos_count;         // members of violated SOS constraints, -1 unknown
  int bilinear_count;    // factors of violated bilinear constraints, -1 unknown
  // Room for cand_room candidates (the columns and one) behind the record, in its own
  // block: where cand points once the candidates are listed, unless a caller gave it a
  // block of its own.
  int* cand_area;
  std::size_t cand_room;
  // As cand_area for the relaxation point: solution_room values (NULL, 0 when the
  // record was made without room for it).
  double* solution_area;
  std::size_t solution_room;
};

struct NodeData {
  MipState* owner;
  double branch_value;   // 1e100 when none
  int branch_col;        // -1 when not created by branching on a column
  char branch_dir;       // '<', '>' or 'N'
  std::uint8_t symmetry; // 1 at a root, copied to children
  std::uint8_t dive_start_flag;
  double key;            // selection key of the open-node heap, smallest first
  void* store_data;      // the node store's; freed with the data
  int keeps_bounds;      // the node's own arrays answer the bound queries
  int depth;
  int dive_depth;
  double estimate;
  double parent_lp_obj;
  int release_mode;      // 5 until released
  int unreleased_children;
  int flags;
  double* bounds;        // 2n: lower then upper; NULL until set up
  int branch_weight;
  int basis_rows;
  int basis_epoch;       // the owner's cut epoch when the basis was stored
  int* col_basis;        // unpacked basis (columns then rows), or NULL
  double* row_values;
  std::uint32_t* packed_basis;
  // Findings of the node's processing that wait for the merge (mip/sideeffect.h);
  // NULL until the first one.
  struct SideEffectRecord* effects;
};

// One general bound change as stored in a head.
struct NodeChange {
  int col;
  char sense;            // '<' upper bound, '>' lower bound, '=' both
  double value;
};

// The heuristic events a node raises (bits of MipNode::heur_events, one per RINS
// switch): the dispatcher spaces the runs of a heuristic by the node count at its last
// event, and a worker round switches it off for the worker's further nodes.
inline constexpr int kNodeEventRins0 = 1;
inline constexpr int kNodeEventRins1 = 2;
inline constexpr int kNodeEventRins2 = 4;
inline constexpr int kNodeEventGuided = 8;

struct MipNode {
  double id;
  double seq;            // processing sequence; 0 when never solved or re-queued
  MipNode* parent;
  NodeData* data;        // NULL after a partial release
  int worker;            // worker that last solved it, -1 none
  int live_children;
  // Set while a caller holds the node across calls that may release its children
  // (the finish): their releases then free nothing of it, the caller's own does.
  int held;
  int nzero, none, ngen;
  // Read by the node log and the store on every node.
  MipState* owner;
  int depth;
  NodeStatus status;
  double lp_obj;         // -1e100 until solved
  double lower_bound;    // the node bound
  int dive_start;
  int callback_mark;     // user polling callbacks only for marked nodes
  int heur_events;       // kNodeEvent* bits: the RINS heuristics that ran at the node
  int heur_done;         // the heuristics ran on the node's worker (in a round), not at its finish
  // Deterministic identity (ids are drawn in timing order): the worker that created
  // the node and that worker's creation counter.
  int creator;
  double creator_seq;
  NodeLpResult* result;  // present while the node is processed
  // 1 once its branching observation went into its worker's pseudocost copy (in a
  // round); the finish then does not learn it again.
  int pcost_learned;
  // 1 from creation until node solve first takes it up: only a fresh node's probing
  // adds probing cuts and lifts pool cuts.
  int fresh;
  // Cuts found while the node is processed (standin_sideeffect.h); NULL when the
  // processor collects none.
  struct SideEffectCuts* side_cuts;
  // Head changes (general, zero, one) that branching made; later ones break symmetry.
  int sym_head[3];
  // Bytes of the head's block: changes that fit are appended in place.
  std::size_t head_room;
  // Variable part: ngen NodeChange, nzero int, none int.
};

inline NodeChange* node_general_changes(MipNode* n) { return reinterpret_cast<NodeChange*>(n + 1); }
inline int* node_zero_list(MipNode* n) { return reinterpret_cast<int*>(node_general_changes(n) + n->ngen); }
inline int* node_one_list(MipNode* n) { return node_zero_list(n) + n->nzero; }
// A key for seeding random choices at a node that repeats from run to run: the id is
// drawn in the order worker threads happen to create nodes, the creator, its counter
// and the depth are not. (The root and a worker's first child differ by depth.)
inline std::uint64_t node_repeatable_key(const MipNode* n) {
  std::uint64_t k = static_cast<std::uint64_t>(n->creator_seq) * 0x9E3779B97F4A7C15ull;
  k ^= (static_cast<std::uint64_t>(static_cast<std::uint32_t>(n->creator)) << 32) +
       static_cast<std::uint32_t>(n->depth);
  return k;
}

// Changes collected while a node is processed, before they move into its head.
struct BoundChangeList {
  int* cols;
  double* values;
  char* senses;
  int count;
  int cap;
};

// Records the pseudocost observation of the branching that made the finished node in
// table: the child's gain over its parent (for a pruned child, cutoff minus the
// parent's objective), damped by depth.
void node_learn_pseudocosts(MipNode* node, struct PseudocostTable* table, double cutoff);

// ---- Creation and status ----

// A new node below parent (NULL: the root of state) with the next id of the root
// state's counter. 0 or 10001 (*out NULL).
[[nodiscard]] int node_create_child(MipState* state, MipNode* parent, MipNode** out);
// Stores the status; 4 or 5 on the root node of a top-level search ends the search.
void node_set_status(MipNode* node, NodeStatus status);
// The status that the result's LP status gives. 0 or an error code.
[[nodiscard]] int node_status_from_relaxation(MipNode* node, const NodeLpResult* result, double* work);
// True for statuses 2 and 3, and 1 in pool-completion mode.
bool node_needs_branching(const MipNode* node);
// The ancestor at depth d (the node itself at its own depth); NULL when none.
MipNode* node_ancestor_at_depth(MipNode* node, int depth);

// ---- Bounds ----

// Builds the node's own bound arrays from the parent's or from the chain. 0 or 10001.
[[nodiscard]] int node_setup_bounds(MipNode* node, double* work);
void node_apply_own_changes(MipNode* node, double* lb, double* ub, double* work);
// lb := max(own, global), ub := min(own, global); adds the changed values to *count.
void node_absorb_global_bounds(MipNode* node, int* count);
const double* node_lower_bounds(const MipNode* node);
const double* node_upper_bounds(const MipNode* node);
// The point a node's integral relaxation solution x stands for, as it is installed:
// each value held within the node's bounds, integer ones within IntFeasTol rounded.
void node_installed_point(const MipNode* node, const double* x, double* y);
// Tightens the node's arrays by changes that move a bound by more than 1e-6.
void node_tighten_bounds(MipNode* node, int count, const int* cols, const double* values, const char* senses,
                         double* work);
// Appends to the head (which may move: *slot and the owner's root pointer follow).
// 0 or 10001 (the old head stays valid).
[[nodiscard]] int node_append_changes(MipNode** slot, int count, const int* cols, const double* values,
                                      const char* senses, double* work);
// Appends and tightens; without unfiltered, changes above 1e8 in magnitude that do
// not replace a huge finite bound are dropped first.
[[nodiscard]] int node_add_bound_changes(MipNode** slot, int count, const int* cols, const double* values,
                                         const char* senses, int unfiltered, double* work);
// As node_add_bound_changes, into the list (created on demand) instead of the head.
[[nodiscard]] int node_record_bound_changes(MipNode* node, BoundChangeList** list, int count, const int* cols,
                                            const double* values, const char* senses, int unfiltered,
                                            double* work);
// Moves the list's changes into the head and empties it. NULL list: nothing.
[[nodiscard]] int node_apply_bound_change_list(MipNode** slot, BoundChangeList* list, double* work);
// 1 when the change is dropped by the filter (|value| > 1e8 not replacing a huge bound).
int node_change_is_skipped(const MipNode* node, int col, double value, char sense);

[[nodiscard]] int node_new_bound_change_list(SolverEnv* env, BoundChangeList** out);
[[nodiscard]] int node_append_bound_change_list(SolverEnv* env, BoundChangeList* list, int col, double value,
                                                char sense);
void node_clear_bound_change_list(BoundChangeList* list);
void node_free_bound_change_list(SolverEnv* env, BoundChangeList** slot);

// ---- Processing support ----

// A result record for the node (none made when it has one). rows >= 0: room for a
// relaxation point over that many rows (2(n + rows) + 1 values) goes in the record's
// block too. 0 or 10001.
[[nodiscard]] int node_create_result(MipNode* node, int rows = -1);
void node_clear_result(MipNode* node);
// Clears and frees the node's result; *node keeps no result. No result accepted.
void node_free_result(SolverEnv* env, MipNode* node);
void node_update_estimate(MipNode* node);
double node_memory_size(const MipNode* node);
// Frees the node's parts by mode (0 all, up to 2 the data, else the result).
void node_free_parts(SolverEnv* env, MipNode* node, int mode);
// Releases bottom-up (modes 0, 3, 4; 6 prepares for processing); the climb stops
// below a held ancestor. 0 or 10001.
[[nodiscard]] int node_release(SolverEnv* env, MipNode* node, NodeStore* store, int mode);
// Frees a node completely (mode 0) and clears the slot. NULL accepted.
void node_release(SolverEnv* env, MipNode** slot);

// ---- Node solve and finish ----

struct WorkerContext;
struct Relaxation;
struct WorkTimer;

// Solves the node on the worker's relaxation: its bounds built (and held by the node),
// the global bounds absorbed, the relaxation solved. Afterwards the node's status says
// what follows: 2 or 3 branch, 1 integral (its values wait in the result for the
// finish), 4, 5 or 6 pruned, 7 re-queue. The node head does not move. 0 or an error.
[[nodiscard]] int node_solve(MipNode** slot, WorkerContext* worker, Relaxation* rel);
// Closes a solved node on the calling thread (at the merge of a round): installs an
// integral solution, learns pseudocosts from the node's branching, adds its iterations
// to the search, calls the user callback (MIPNODE for a solved node, then MIP) and
// prints its log line when due. 0, an error code or the callback's nonzero result.
[[nodiscard]] int node_finish(MipState* state, WorkerContext* worker, MipNode* node);
// The search's node processor (node_solve, then branch_node when the node needs it).
// The slot follows the node's record when the solve moves it.
[[nodiscard]] int node_process(void* arg, WorkerContext* worker, MipNode** node, MipNode** children, int* count);
// Installs node_process and node_finish on the root state of state and gives every
// worker context a relaxation with node parameters. 0 or an error code.
[[nodiscard]] int node_install_processor(MipState* state);
struct CbMipState;
// The search's figures for a callback report, in minimisation terms (phase 2 once
// the root is finished).
void node_fill_cb_state(MipState* r, CbMipState* mip);
// The node-log figures of a node reported to callbacks: depth (in the first search's
// count, as its log line shows it) and integer infeasibilities of its relaxation
// (fractional columns, violated SOS members and bilinear factors; 0 when integral).
void node_cb_log_figures(const MipNode* node, int* depth, int* infeasibilities);
// The relaxation point x of a node of state in the first state's columns, which the
// callback's maps read: *out is x itself on the first state, else x postsolved into a
// buffer from the tracked allocator that the caller frees (values no level recovers
// read 1e101). 0 or 10001.
[[nodiscard]] int node_point_in_root(const MipState* state, const double* x, double** buf, const double** out);
