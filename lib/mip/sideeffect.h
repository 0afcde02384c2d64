#pragma once
// What a node processed in a worker round finds that would change global state waits
// until the merge: candidate solutions on the worker (with the node they came from),
// and the node's other findings (global bound changes, implied bounds, cliques,
// column links) in the node's own record. The merge applies them on the thread that
// owns the search, node by node in finishing order, so the incumbent sequence and the
// global domain do not depend on thread timing. Meanwhile the worker prunes by the
// cutoff a queued solution implies, when the solution will pass the gate at the merge.
//
// Each record_* call decides per call: outside a round (one worker, the root, the main
// thread between rounds) the finding goes to the global state at once; in a round it
// waits in the node's record.
#include <cstdint>

#include "mip/solutionset.h"

struct SolverEnv;
struct SolverModel;
struct CbMipOps;
struct MipState;
struct MipNode;
struct WorkerContext;
struct WorkTimer;

struct QueuedSolution {
  MipState* state;       // the state whose columns x holds
  const MipNode* node;   // the node whose processing found it (identity only)
  double* x;             // a copy, one value per column of state
  double obj;            // minimisation terms
  int source;
  int force;
};

struct SideEffectQueue {
  QueuedSolution* v;
  int n;
  int cap;
};

// Queues x (objective obj) found at node by worker with the given source. A candidate
// that does not beat the worker's cutoff is dropped (*queued 0). 0 or 10001 (nothing
// queued then).
[[nodiscard]] int sideeffect_queue_solution(WorkerContext* worker, const MipNode* node, const double* x, double obj,
                                            int source, int force, int* queued);
// Installs the worker's queued solutions of node (NULL: all of them) in queue order,
// each that still beats the cutoff, and frees them; then applies the node's record
// (sideeffect_apply_record). Entries of other nodes keep their order. 0 or the first
// error (what was not applied stays queued or recorded).
[[nodiscard]] int sideeffect_apply(WorkerContext* worker, MipNode* node, WorkTimer* work);
// Frees every queued entry and the array.
void sideeffect_free_queue(SolverEnv* env, SideEffectQueue* q);

// ---- The node's record of deferred findings ----

// One implied bound: binary column at side (0: at 0, 1: at 1) implies col sense bound.
struct DeferredImplied {
  int binary;
  int col;
  int side;
  char sense;
  double bound;
};

// Created on a node's first deferred finding, hung on its data, freed with it.
// Arrays grow to floor(1.1 capacity + 1) entries.
struct SideEffectRecord {
  int suppress_cuts;     // the node's cuts are dropped, no pool cut is promoted
  // Global bound changes: column, sense ('<' upper, '>' lower), value.
  int bound_count, bound_cap;
  int* bound_cols;
  char* bound_senses;
  double* bound_values;
  int implied_count, implied_cap;
  DeferredImplied* implied;
  // Cliques: sizes and copies of their literal arrays.
  int clique_count, clique_cap;
  int* clique_sizes;
  int** cliques;
  // Column links second = coef first + offset; marks (one byte per column) once the
  // count passes kLinkMarkCount.
  int link_count, link_cap;
  std::uint8_t* link_marks;
  int* link_first;
  int* link_second;
  double* link_coefs;
  double* link_offsets;
  // Solutions the user callback gave at the node (copies in the callback model's
  // columns), waiting until the callback has returned.
  int cb_count, cb_cap;
  double** cb_solutions;
  SolverModel* cb_model;  // the model whose columns they hold
  // Signatures of candidates already sent to a repair: list 0 the heuristic repair,
  // list 1 the quadratic repair.
  TriedSignatures tried[2];
  // The highest restart-trigger level a finding at the node asked for (0 none).
  int restart_level;
  // Fingerprints of sub-MIP fixings first met at the node in a round.
  int print_count, print_cap;
  double* prints;
};

// Column links in a record past this count are found by a byte mark per column
// instead of a scan.
inline constexpr int kLinkMarkCount = 99;

// Gives the node an empty record when it has none. 0 or 10001.
[[nodiscard]] int sideeffect_create_record(MipNode* node);
// Frees the record and what it holds; clears the slot. NULL accepted.
void sideeffect_free_record(SolverEnv* env, SideEffectRecord** slot);
// Sets the suppress-cuts flag of the node's record (nothing without a record).
void sideeffect_set_value(MipNode* node, int value);
// The global bound change col sense value ('<' upper, '>' lower): at once (no
// propagation) or recorded. 0 or 10001.
[[nodiscard]] int sideeffect_record_bound_change(MipNode* node, int col, char sense, double value);
// The restart-trigger level a finding at node asks for: at once, or kept (the highest)
// for the merge. 0 or 10001.
[[nodiscard]] int sideeffect_record_restart_level(MipNode* node, int level);
// binary at side implies col sense bound: at once, or recorded when the node's
// relaxation point violates the implication and the binary's value still allows it
// (nothing is recorded without a relaxation point). 0 or 10001.
[[nodiscard]] int sideeffect_record_implied_bound(MipNode* node, int binary, int side, int col, char sense,
                                                  double bound);
// The clique of size literals (j: x_j = 1, -(j + 1): x_j = 0) to state's clique table:
// at once (nothing without a table), or a copy recorded on the node (dropped without
// a node). 0 or 10001.
[[nodiscard]] int sideeffect_record_clique(MipNode* node, MipState* state, int size, const int* members);
// The link second = coef first + offset. Coefficients of magnitude outside
// [1 / QUOR_PAR_AGGMULTLIMIT, QUOR_PAR_AGGMULTLIMIT] are refused. At once the link goes
// to the state's link table (probe_record_column_link, *added 1 when stored); in a round
// it is recorded once per second column (*added 1) and stored at the merge. 0 or 10001.
[[nodiscard]] int sideeffect_record_column_link(MipNode* node, int first, int second, int* added, double coef,
                                                double offset);
// Applies the node's record on the thread that owns the global state, group by group:
// bound changes in order and then one propagation, implied bounds whose binary's
// pseudocost is still unreliable for the node, cliques, column links; each group is
// emptied once applied. Nothing without a record. 0 or 10001 (the groups not yet
// applied stay for the node's release).
[[nodiscard]] int sideeffect_apply_record(WorkerContext* worker, MipNode* node, double* work);

// The incumbent objective of the node's search, lowered to the best objective of the
// solutions the worker queued for the node in the current round (minimisation terms).
double sideeffect_best_objective(const WorkerContext* worker, const MipNode* node);

// ---- Solutions of the user callback ----

// Queues x (one value per column of model, the callback model) given by the user
// callback at node. Only a complete vector (every value finite) whose objective lies
// below the search's cutoff is kept; *obj (may be NULL) then receives that objective
// in model's sense, else it is left alone. 0 or 10001.
[[nodiscard]] int sideeffect_queue_callback_solution(MipNode* node, SolverModel* model, const double* x,
                                                     double* obj);
// Tries the node's callback solutions in order, once the callback has returned: each
// that still beats the cutoff is mapped into the node's search space (a value the
// mapping cannot give drops it) and goes through the gate with force 1 under the
// outside-solution source. Each vector is freed after its turn. 0 or the first error
// (the vectors not yet tried stay for the node's release).
[[nodiscard]] int sideeffect_flush_solutions(MipNode* node, WorkTimer* work);
// The services of MIPNODE reports that take callback solutions (queue, then flush
// after the call), for the search's callback ops.
int sideeffect_cb_queue_solution(struct CbMipState* mip, struct CbMipNode* node, const double* x, double* obj);
int sideeffect_cb_flush_solutions(struct CbMipState* mip, struct CbMipNode* node);

// ---- Tried-solution signatures ----

// The signature of a candidate over the columns where a and b agree: an integer
// column adds (x_j + 0.5) / (j + 2); a continuous one, only when the model has SOS or
// bilinear constraints, (floor(1000 x_j + 0.5) + 0.5) / (j + 2).
double sideeffect_signature(const MipState* state, const double* a, const double* b);
// True when sig is in neither list `index` of the node's record (node may be NULL)
// nor the state's own list.
bool sideeffect_signature_is_new(const MipNode* node, const MipState* state, int index, double sig);
// Appends sig to list `index` of the node's record (created when missing), or without
// a node to the state's list, while the list holds fewer values than the model has
// columns. 0 or 10001.
[[nodiscard]] int sideeffect_record_signature(MipNode* node, MipState* state, int index, double sig);
// Records the signature of a, b when it is new; *is_new says whether it was. 0 or 10001.
[[nodiscard]] int sideeffect_check_signature(MipNode* node, MipState* state, const double* a, const double* b,
                                             int index, int* is_new);
// The state's own two lists (held with its solution pool; NULL without a pool).
TriedSignatures* sideeffect_state_signatures(const MipState* state, int index);
// Frees a list's array and empties it.
void sideeffect_free_signatures(SolverEnv* env, TriedSignatures* list);
