#pragma once
// The continuous relaxation of a MIP state and its solve at a node. The relaxation is a
// continuous model of its own (the state's columns and rows, minimisation form, the
// node's bounds), owned by one worker; a node is solved on it by the dual simplex,
// warm-started from the basis the model holds or from the one the node inherited (a
// convex quadratic objective by the quadratic simplex, from a vertex of its linear
// part), and what node processing needs is kept in the node's result.
#include <cstddef>

#include "mip/scratch.h"

struct SolverEnv;
struct SolverModel;
struct MipState;
struct MipNode;
struct WorkTimer;

// Staging arrays of one cut-row addition (starts, indices, values, rhs, senses, scale
// factors).
inline constexpr int kCutRowArrays = 6;

struct Relaxation {
  MipState* owner;
  SolverModel* model;    // NULL until built
  double loaded_id;      // the node whose bounds the model holds, -1 none
  double basis_id;       // the node whose solve left the model's basis, -1 none
  int root_algo;         // Method of cold solves
  int node_algo;         // Method of node solves
  int quadratic;         // 1: the objective has quadratic terms (solved by the quadratic simplex)
  int qcp;               // 1: the model holds quadratic constraints (solved by the barrier)
  struct AdaptiveRowState* adapt;  // which adaptive rows the model must rewrite; NULL when none
  // Bound entries the last node load wrote into the model (a load after a branching
  // writes only the bounds that differ from those the model holds).
  int bounds_written;
  // Stops at the cutoff whose duals did not prove the bound (run on to the optimum).
  int unproven_cutoffs;
  // Statistics the adaptive choice of the simplex variant reads and feeds (slots
  // 192-200 of a state's or worker's statistics): the holding worker's, set by its node
  // step; NULL: those of the worker found holding it, none without one.
  double* stats;
  // Node LP runs by Method (0 primal, 1 dual, 2 barrier) since the record was made.
  double runs[3];
  int barrier_retried;  // the one barrier retry with the homogeneous algorithm was made
  // The bound changes of a node load (columns, values, '<' or '>'), kept from node to
  // node: load_cap entries each.
  int* load_cols;
  double* load_vals;
  char* load_kinds;
  std::size_t load_cap;
  // Work arrays of the solve's checks (the cutoff proof), kept from node to node.
  ScratchSet scratch;
  // The staging arrays of the cut rows added to the model, kept from addition to addition.
  ScratchBlock cut_rows[kCutRowArrays];
};

// The statistics slots of the adaptive choice: solves, iterations and work of the
// alternatives 0 (dual simplex), 1 (dual simplex with pricing 2) and 2 (primal simplex).
inline constexpr int kRelStatSolves = 192;
inline constexpr int kRelStatIters = 195;
inline constexpr int kRelStatWork = 198;

// The adaptive choice of a warm node solve whose node algorithm is algo (0 or 1) under
// the NodeMethod setting node_method: the alternative to run (0, 1 or 2, see above),
// *fallback the dual alternative to run when a work limit stops it, and *limit that
// work limit (1e100 none). bound_at_root: the search's bound has not moved from the
// root relaxation's objective.
int relsolve_choose_alternative(const double* stats, int node_method, int algo, bool bound_at_root, int* fallback,
                                double* limit);

// Builds the relaxation model of state: its columns continuous with the global
// bounds, its rows (a row whose slack range is empty as '='), the pool's active cuts, its objective, a
// quiet environment of its own, and the quadratic constraints unless the state holds
// them out (outer approximation). 10020 for a nonconvex quadratic objective, 10024 for
// general or bilinear constraints and for quadratic constraints over scaled columns.
// 0 or an error code (*out NULL).
[[nodiscard]] int relsolve_build_relaxation(MipState* state, int skip_polling, int all_cuts, SolverModel** out);
// Appends to the relaxation model lp the active cuts of the state's pool that it does
// not hold yet (its rows past the model's are the first active cuts, in order).
// staging (kCutRowArrays blocks, may be NULL) keeps the staging arrays between calls.
// 0 or an error code.
[[nodiscard]] int relsolve_add_cut_rows(MipState* state, SolverModel* lp, ScratchBlock* staging = nullptr);
// A relaxation record of state with its model built. 0 or an error code.
[[nodiscard]] int relsolve_create(MipState* state, int skip_polling, Relaxation** out);
// Frees the record and its model; clears the slot. NULL accepted.
void relsolve_free(SolverEnv* env, Relaxation** slot);
// Keeps with the node's basis (just read from the relaxation) the dual steepest-edge
// norms the simplex's pricing kept: NodeData::row_values, one per basic variable in
// index order (columns, then rows), 1e100 without one; otherwise the node keeps none.
// 0 or 10001.
[[nodiscard]] int relsolve_keep_dual_norms(MipNode* node, Relaxation* rel);
// Hands the node's basis with its kept norms to the relaxation model's warm-start
// record for the next run (*handed 1), when the simplex takes start norms (exact norms
// kept) and every basic variable has one; else *handed 0 and the record is left
// unusable. 0 or an error code.
[[nodiscard]] int relsolve_hand_warm_start(MipNode* node, Relaxation* rel, int* handed);
// Parameters of a relaxation that solves nodes for a worker.
void relsolve_set_node_params(Relaxation* rel);
// Solves the relaxation model once from the given column and row basis statuses (a
// singular start from scratch), as a warm start for the nodes that follow. 0 or an
// error code.
[[nodiscard]] int relsolve_solve_from_basis(Relaxation* rel, const int* vbasis, const int* cbasis, WorkTimer* timer);
// Puts the node's bounds into the model. 0 or an error code.
[[nodiscard]] int relsolve_load_node_bounds(MipNode* node, Relaxation* rel, double* work);
// Queues count bound changes (column cols[k], kinds[k] '>' lower or '<' upper, value
// values[k]) on the model; the next solve applies them with the pending changes.
// 0 or an error code.
[[nodiscard]] int relsolve_change_bounds(MipNode* node, Relaxation* rel, int count, const int* cols,
                                         const char* kinds, const double* values, double* work);
// The model's Cutoff becomes min(Cutoff, x).
void relsolve_tighten_cutoff(Relaxation* rel, double x);
// The slacks rhs - a.x of the state's model rows (m of them) at the node's relaxation
// point, into slack[m]: those the relaxation reported, except that an adaptive row, whose
// relaxation form follows the node's bounds, gets the slack of the model's own row.
// 0, 10005 when the node holds no relaxation point, or 10001.
[[nodiscard]] int relsolve_refresh_adaptive_row_slacks(const MipNode* node, double* slack);
// Probes the relaxation with the bounds lb, ub, started from the basis statuses vbasis,
// cbasis over its columns and rows, under an iteration limit and stopped at the search's
// cutoff: *lp_status is kNodeLpOptimal (*obj its objective), kNodeLpInfeasible,
// kNodeLpCutoff or another kNodeLp* status that proves nothing. The model keeps the
// bounds and no node owns its basis afterwards; *iters grows by the simplex
// iterations. 0 or an error code.
[[nodiscard]] int relsolve_probe(Relaxation* rel, const double* lb, const double* ub, const int* vbasis,
                                 const int* cbasis, double iter_limit, int* lp_status, double* obj, double* iters,
                                 WorkTimer* timer);
// The search meters its callers run the relaxation solves on (and the root's cut
// separation): that work is most of a search's, and the heuristic budgets are shares
// of the metered total.
inline constexpr int kMipMeterRelaxation = 0;
inline constexpr int kMipMeterSeparation = 3;
// Solves the node's relaxation and fills its result: LP status (kNodeLp*), objective
// (lp_obj and the raised node bound), values and slacks, the fractional candidates,
// the basis for its children; the node status follows (node_status_from_relaxation).
// At the state's root it prints the "Root relaxation" line once and records the root
// results. timer receives the simplex work. 0 or an error code.
[[nodiscard]] int relsolve_solve_relaxation(MipNode* node, Relaxation* rel, WorkTimer* timer);
