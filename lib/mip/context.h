#pragma once
// Worker contexts of the tree search: a worker's own node lists, the nodes it parks
// for the merge, its relaxation, meters, and its own cutoff: the value implied by
// the solutions its nodes found in the current round, which it may prune by before
// the merge installs them (it depends only on the worker's own nodes, so rounds stay
// deterministic).
#include <atomic>

#include "mip/scratch.h"
#include "mip/sideeffect.h"
#include "mip/tree.h"
#include "runtime/meter.h"
#include "runtime/timer.h"

struct SolverEnv;
struct MipState;
struct MipNode;
struct PoolTask;
struct PseudocostTable;
struct Relaxation;
struct ConflictStore;
struct PropagationTrail;
struct RowActivity;

// The worker's local pool of conflict rows (sum coef x <= rhs), learned from infeasible
// nodes of one MipState; at most kConflictPoolRows rows, halved by stamp when full.
inline constexpr int kConflictPoolRows = 1000;
struct ConflictPool {
  const MipState* owner;
  ConflictStore* store;        // with a column view of values
  double stamps[kConflictPoolRows];  // per row: processing sequence of the node it came from
  double node_refs[kConflictPoolRows];  // per row: id of that node
  double propagated;           // rows propagated at nodes
  double tightened;            // of those, rows that changed a bound or emptied the box
  double analyses;             // conflicts analysed and rows added
  double added;
};

// A growable list of nodes held by a worker.
struct NodeList {
  MipNode** v;
  int n;
  int cap;
};

struct WorkerContext {
  MipState* owner;
  int index;
  int mode;              // 1 while the worker may go on
  double own_bound;      // smallest bound of its own nodes, 1e100 when none
  double own_cutoff;     // cutoff implied by this round's solutions of its nodes, 1e100 none
  int buffered;          // nodes in its hand-back buffer
  int local;             // nodes in its local list
  int assigned;          // nodes dealt to it for the current round
  WorkTimer own_timer;
  WorkTimer* timer;      // the caller's timer for worker 0, else own_timer

  // Worker rounds
  double node_counter;   // nodes solved on this worker
  double created;        // nodes created on this worker
  std::atomic<int> state_word;  // 0 run, 1 running, 2 done, 3 quit
  std::atomic<int> alive;       // 1 while a thread serves the context
  int round_rc;
  double explored;
  double seed_word;      // 2 Seed + explored + index at the last node solve
  double work_quota;
  double node_quota;
  // Nodes the worker may still take in the round: its share of what is left of the
  // node limit (the workers see the explored count of the round's start only).
  double node_cap;
  int no_node;
  int heur_counts[2];
  RinsSwitches rins_switches;  // on at every round start, cleared after the round's nodes that ran RINS
  double pool_average_seen;    // in rounds: the incumbent node of the worker's last pool-average run
  // In rounds, where the state is only read: the incumbent objectives the worker's
  // improvement and cardinality 2-opt runs last took, and the state whose fixed-charge
  // structure the worker found missing.
  double improved_obj;
  double card_two_opt_obj;
  const MipState* fixed_charge_off;
  NodeList local_nodes;  // own open nodes (children and drawn nodes)
  // Selection: the store's pick count at the last refill, that node's depth, and the
  // offset of the selection's generator (2 Seed + index, fixed for the search).
  int pick;
  int pick_depth;
  double seed_offset;
  NodeList assigned_nodes;  // dealt for the round and set aside by its dives: a heap in the store's order
  int assigned_next;
  double heap_takes;     // nodes taken from assigned_nodes this round (the merge adds them up)
  NodeList parked;       // solved nodes whose finish waits for the merge
  // Nodes the worker handed back during a round (a copy, a runaway dive, a node far
  // above its bound under aspiration); the merge moves them to the store, which only
  // the main thread touches.
  NodeList handback;
  SideEffectQueue solutions;  // candidate solutions of the round, for the merge
  PoolTask* task;
  Relaxation* relax;     // the worker's own relaxation; NULL until the first node solve
  // In rounds: the worker's copy of the state's first pseudocost table, which its
  // branchings read and its nodes' observations go to at once, and the copy as the
  // round began (the merge adds the difference). NULL outside rounds.
  PseudocostTable* pcost;
  PseudocostTable* pcost_start;
  // Copies of the state's meters and statistics, merged back after each round.
  WorkMeter meters[kMipMeters];
  double stats[kMipStatistics];
  // Node propagation: the trail of the node in hand and the learned conflict rows.
  PropagationTrail* trail;
  ConflictPool* conflicts;
  // The box of the worker's last node propagation with its rows' activities.
  RowActivity* activity;
  // Node probing's two boxes with their activities and registers, kept from call to call.
  struct NodeProbeScratch* probe_scratch;
  // Scratch of the kept-cut test after a restart (nodecuts), grown as needed.
  int* keep_scratch;
  std::size_t keep_scratch_size;
  // Buffers of the improved reduced costs at nodes (rc), NULL until first used.
  struct RcScratch* rc_scratch;
  // The set-partitioning search that goes on from call to call (heuristics); NULL when none.
  struct SetPartitionSearch* setpart;
  // The infeasibility-improvement heuristic's point (one value per column; NULL until
  // made), its violation, and its fixing fraction (0 until first used).
  double* infimp_point;
  double infimp_value;
  double infimp_fraction;
  // Work arrays of the node path (branching, solved-block fixing), kept from node to node.
  ScratchSet scratch;
  // The bound changes reduced-cost fixing collects at a node, kept from node to node
  // (NULL until first used).
  struct BoundChangeList* rc_changes;
};

// Appends node to list. 0 or 10001 (the node is not taken then).
[[nodiscard]] int context_list_push(SolverEnv* env, NodeList* list, MipNode* node);
void context_list_free(SolverEnv* env, NodeList* list);

// A context of state with the given index, its timer copied from work. 0 or 10001.
[[nodiscard]] int context_create(MipState* state, int index, WorkerContext** out, WorkTimer* work);
// Switches off, for the rest of the round, the worker's RINS switch of every heuristic
// event the node raised (kNodeEvent* bits).
void context_clear_rins_switches(WorkerContext* worker, int events);
// Frees a context; clears the slot. NULL accepted.
void context_free(SolverEnv* env, WorkerContext** slot);
// Hands the worker's open nodes (its list and the dealt nodes not yet taken) back to
// the store; those the cutoff has passed are released. 0 or 10001 (the nodes not
// yet given stay with the worker).
[[nodiscard]] int context_return_nodes(WorkerContext* worker);
// The cutoff the worker may prune by: the state's, lowered by the worker's own unless
// the search keeps a pool of solutions (PoolSearchMode) or QUOR_PAR_NOSOLCUTOFF is set.
// A NULL worker gives the state's.
double context_best_bound(const WorkerContext* worker, const MipState* state);
// The pseudocost table the worker's branchings read and learn into: its round copy,
// or the state's first table (also for a NULL worker).
PseudocostTable* context_pseudocosts(const WorkerContext* worker, const MipState* state);
// Brings the worker's pseudocost copies up to the state's first table at a round's
// start: full copies the first time, afterwards the slots the table lists as touched
// (the caller resets the table's tracking once every worker is refreshed). 0 or 10001.
[[nodiscard]] int context_refresh_pseudocosts(WorkerContext* worker, MipState* state);
// Adds what the worker's nodes observed since the last merge to the state's first table.
void context_merge_pseudocosts(WorkerContext* worker, MipState* state);
// Frees the pseudocost copies (the worker reads the state's table again).
void context_drop_pseudocosts(SolverEnv* env, WorkerContext* worker);
// Forgets the solutions of the round (own cutoff 1e100).
void context_reset_scenario_bounds(WorkerContext* worker, const MipState* state);
// Lowers the worker's own cutoff by the integral relaxation solution of a node it
// solved in a round, when the solution will pass the gate at the merge: x clipped
// to the node's bounds and its integer columns rounded, or else x itself, within the
// gate's violation limits. 0 or 10001.
[[nodiscard]] int context_note_node_solution(WorkerContext* worker, const MipNode* node);
// *passes 1 when candidate x of state lies within the gate's violation limits; its
// objective in *v. 0 or 10001.
[[nodiscard]] int context_check_candidate(const MipState* state, const double* x, int* passes, double* v);
// Lowers the worker's own cutoff by x (objective v, within the gate's limits) unless
// x is a near copy of the incumbent, which the gate may refuse.
void context_trust_solution(WorkerContext* worker, const MipState* state, const double* x, double v);

// Conflict analysis at an infeasible node: the row scale x coef . x <= scale x rhs over
// the listed columns (all columns when list is NULL) is cleaned (entries of magnitude
// 1e-10 and below dropped, those below 1e-4 moved into the right-hand side over the
// global bounds), propagated on the global domain (bounds it proves go to the node's
// side effects or the domain), normalised, sorted and kept in the worker's pool.
// Nothing is kept without an entry above 0.001 or with fewer than 2 entries. *added 1
// when a row went into the pool; *infeasible 1 when the row cannot be met over the
// global domain. Does nothing while QUOR_PAR_INFPROOF is 0. 0 or an error code.
[[nodiscard]] int context_analyze_conflict(WorkerContext* worker, MipNode* node, const double* coef, int len,
                                           const int* list, int tag, int* added, int* infeasible, double rhs,
                                           double scale, double* work);
// Frees the worker's conflict pool (NULL accepted).
void context_free_conflicts(SolverEnv* env, ConflictPool** slot);
