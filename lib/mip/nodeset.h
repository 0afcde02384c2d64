#pragma once
// The open-node store: the open nodes no worker holds, in a binary min-heap (open[0]
// is the best) ordered by nodeset_before: key (nodeset_key), then depth (deeper
// first), then the creating worker and that worker's creation counter. The top's
// bound exceeds the smallest open bound by at most the key's share (2^-44 relative). Node ids never break a tie:
// they are drawn in timing order. Batches of the worst nodes may wait in node files
// (mip/nodefile.h); their smallest bound counts in the store's top bound.
#include <cstdint>

struct SolverEnv;
struct SolverModel;
struct MipState;
struct MipNode;
struct WorkerContext;
struct NodeFiles;

struct NodeStore {
  double global_bound;   // smallest bound of the open nodes; only raised
  double picks;          // nodes taken off the store by selections (the pick counter)
  int count;             // open nodes in memory
  int cap;
  MipNode** open;         // the heap
  double file_count;     // nodes waiting in node-file batches
  int postponed;         // nodes set aside because their relaxation could not be solved
  double memory;         // accounted size of the kept nodes
  double kept;           // kept nodes
  // Nodes that cannot be branched further (status 10): never selected, kept in a heap
  // of their own in the same order so their bounds stay in the global bound.
  int aside_count;
  int aside_cap;
  MipNode** aside;
  NodeFiles* files;      // spilled batches; NULL until the first spill
  // The best bound the root helpers proved for the whole model (-1e100 none): the root
  // cut loop counts no pass as progress while its LP stays below it.
  double helper_bound;
};

// An empty store, global bound -1e100. 0 or 10001.
[[nodiscard]] int nodeset_create_store(SolverEnv* env, NodeStore** out);
// Releases the store with its nodes; clears the slot. NULL accepted.
void nodeset_free_store(SolverEnv* env, NodeStore** slot);
// The order key of an open node: its selection key (the bound plus a share of at most
// 2^-45 of it, set by branching), or its bound when that is larger.
double nodeset_key(const MipNode* n);
// The store's order: true when a goes before b.
bool nodeset_before(const MipNode* a, const MipNode* b);
// Puts a node on the store. 0 or 10001 (the node is not taken then).
[[nodiscard]] int nodeset_push_open_node(MipState* state, MipNode* node);
// Sets aside a node that cannot be branched further (no children, its relaxation
// unusable even as a copy): status 10, its result freed, kept on the second heap.
// 0 or 10001 (the node stays with the caller then).
[[nodiscard]] int nodeset_push_unbranchable_node(MipState* state, MipNode* node);
// Takes the best node off the store (never a set-aside one); NULL when empty.
MipNode* nodeset_pop_open_node(NodeStore* store);
// The smallest bound of the stored nodes, set-aside ones included; 1e100 when none.
double nodeset_top_bound(const NodeStore* store);
// Releases every open node whose bound is at least cutoff; cutoff <= -5e99 releases
// all, the set-aside nodes too (they are kept otherwise).
void nodeset_prune_by_cutoff(MipState* state, double cutoff);
// Distributed transfer of open nodes of model's kept search (remote models: routines 43
// and 44). Export hands the workers' nodes back to the store and takes up to *count of
// the best open nodes of the search's current
// level out of the store into one buffer (the sender's column count and the number of
// records as two int32, then node records of mip/nodefile.h, without bases; the caller frees it with malloc_free on model's environment) and releases
// them: *count becomes the number taken, *first_bound the first one's bound (-1e100 and
// no buffer when none), and the record's OpenNodeCount and TOpen go down by it. Import
// reads such a buffer into the current level's store (nodes at or above the cutoff are
// dropped; the store's bound follows the nodes), OpenNodeCount and TOpen going up by
// the number kept. 0, 10005 without a search, 10001, 10003 (import: negative size), or
// 10019 for a record that is not sound or a block packed for another column count (the
// nodes read before a fault stay).
[[nodiscard]] int nodeset_export_nodes(SolverModel* model, int* count, long long* bytes, void** buffer,
                                       double* first_bound);
[[nodiscard]] int nodeset_import_nodes(SolverModel* model, long long bytes, const void* buffer);
// Releases every open node of model's kept search (the store's, the set-aside ones and
// those its workers hold) and sets the solution record's OpenNodeCount and TOpen to 0.
// 0 (also without a search), or a remote error.
[[nodiscard]] int nodeset_discard_nodes(SolverModel* model);
// *count: open nodes of model's kept search (the store's, the set-aside ones and those
// its workers hold) whose bound is below threshold. 0, 10005 without a search, or a
// remote error.
[[nodiscard]] int nodeset_count_nodes_below(SolverModel* model, int* count, double threshold);
// Raises the store's global bound to the smallest open bound (1e100 when empty,
// counting the worker's own bound when one is given) and returns the global bound.
double nodeset_update_best_bound(WorkerContext* worker, NodeStore* store);

// ---- Selection rules of a worker's node list ----

// What the choice of a selection rule reads.
struct NodeRuleInputs {
  int pick;                // the worker's pick number p
  int no_objective_all_int;  // no objective coefficient and every column integer
  int hints;               // variable hints in use
  int quick_dive;          // the state's quick-dive setting
  int branch_dir;          // BranchDir
  int restarts;            // the state's restart count
  int pool_has_solution;
  int pool_has_vector;     // some pool entry holds a vector of the state's space
  int mip_focus;           // MIPFocus
};

// The rule (1 to 12, not 8 or 10) for a selection: a fixed cycle over the pick number
// with one draw from *gen for odd picks that reach the last step.
int nodeset_choose_rule(const NodeRuleInputs& in, std::uint64_t* gen);
// The index of the node of list[0..n) that the rule scores highest (ties by
// nodeset_before); x_star (rule 4: the pool's first vector, may be NULL) and
// branch_dir (rule 9) as the rules need. *work (may be NULL) grows by the rule's
// work per node. -1 for an empty list.
int nodeset_pick_by_rule(int rule, MipNode* const* list, int n, const double* x_star, int branch_dir,
                         std::uint64_t* gen, double* work);

// ---- Selection from a worker's list ----
//
// A worker works through its list (the current dive): a selection refills the list
// from the store when it ran empty, scores it by the rule the pick number chooses,
// takes the best node and keeps in the list only the nodes of the picked node's
// subtree a few levels up; the others go back to the store (or are released when
// cut off). Nothing here depends on node ids, so runs repeat.

// Everything a rule choice reads, taken from the state, for pick number pick.
NodeRuleInputs nodeset_rule_inputs(const MipState* state, int pick);
// Queues a node (a new child or one taken from the store) on the worker's list, or
// hands it back to the store: a copied node (no further branching), one that went far
// deeper than the worker's last pick, one above the bound margin, or (QUOR_PAR_ASPIRE
// below 1) one far enough above the worker's bound while the gap is open. 0 or 10001
// (the node stays with the caller then).
[[nodiscard]] int nodeset_queue_node(MipState* state, WorkerContext* w, MipNode* node);
// True when the queue hands node back rather than keeping it on w's list (the tests
// of nodeset_queue_node). Reads only the worker and what changes between rounds.
bool nodeset_hands_back(const MipState* state, const WorkerContext* w, const MipNode* node);
// True when node's bound already lies within the MIPGap (or MIPGapAbs) of the incumbent
// (never before the first solution): a dive below it can improve the incumbent by no
// more than the gap the search is asked to close, so the node waits in the store,
// where it still counts in the best bound, and the search ends by the gap once no other
// node is left. Not under a solution pool search or scenarios (their cutoffs are their
// own).
bool nodeset_within_gap(const MipState* state, const MipNode* node);
// Queues a new child: one within the gap goes to the store, any other as
// nodeset_queue_node. 0 or 10001 (the node stays with the caller then).
[[nodiscard]] int nodeset_queue_child(MipState* state, WorkerContext* w, MipNode* node);
// While the worker's list is empty, takes the best store node onto it and counts the
// pick (the worker's pick number and pick depth follow). 0 or 10001.
[[nodiscard]] int nodeset_refill_from_store(MipState* state, WorkerContext* w);
// With hints in use: when the branching of list[pick] moved its column away from the
// column's hint, the first other node of the list with the same parent (a sibling
// that follows the hint); else pick. work (may be NULL) grows by 3 per node examined.
int nodeset_follow_hint(const MipState* state, MipNode* const* list, int n, int pick, double* work);
// The subtree depth that a selection keeps below, for a picked node at depth d.
int nodeset_subtree_depth(const MipState* state, int pick, int d);
// The next node of the worker: the list refilled from the store (from_store) when
// empty, cut-off nodes released, the rule's best node taken off the list and the list
// trimmed to that node's subtree. *out NULL when nothing is left. work (may be NULL)
// grows by the rules' work. 0 or 10001 (the list and store keep every node then).
[[nodiscard]] int nodeset_select_node(MipState* state, WorkerContext* w, int from_store, MipNode** out,
                                      double* work);
// The smallest bound of the nodes the worker holds open (its list, the dealt nodes
// not yet taken and its hand-back buffer); 1e100 when none.
double nodeset_worker_best_bound(const WorkerContext* w);
