#pragma once
// Search-state transfer of a model's kept MIP search (the search of its presolved
// model, kept on it after a limit stopped it): the statistics a distributed run copies
// from its best job to the others, and deep copies of the presolve state of every
// search level. A remote model (RemoteId above 0) is served by its server's routines
// 48, 49 and 55. Call only on a model that is not optimizing.
#include "mip/tree.h"

struct SolverModel;
struct PresolveState;

// What mipstate_export_stats reads, in the order of the routine-48 reply.
struct MipSearchStats {
  int columns;             // columns of the current level's model; -1 without a search
  double objective;        // ObjVal of the model's solution record
  double bound;            // ObjBound
  double bound_c;          // ObjBoundC
  double store_bound;      // smallest open bound (worker-held nodes too); bound_c without a search
  double nodes;            // NodeCount
  double open;             // TOpen
  int cuts;                // cuts in the current level's pool; 0 without a search
  double tree_start;       // node count at which the current tree began; -1 without a search
  double iterations;       // IterCount
  double root_iterations;  // IterCount0
  int var_branch;          // the branching strategy the search settled on; -1 without a search
  double obj_step;         // objective granularity for bound rounding (0 none)
  double obj_offset;       // objective constant of the current level's model
  double meters[kMipSearchMeters];  // current work of the 22 search meters; 0 without a search
};

// Fills *out from model's solution record and its search (defaults above without a
// search). 0, 10005 without a solution record (nothing filled), or a remote error.
[[nodiscard]] int mipstate_export_stats(SolverModel* model, MipSearchStats* out);
// Sets, in the top level of model's search, the explored-node counter, the tree start
// node count, the iteration counter (so that the search reports iterations as its
// total) and the 22 search meters (each meter's work becomes meters[i]); then recounts
// the search's total work. A model without a search is left alone. 0, or a remote error.
[[nodiscard]] int mipstate_import_stats(SolverModel* model, const double* meters, double nodes, double tree_start,
                                        double iterations);
// A new list of deep copies of the presolve states of model's search levels, the
// current (innermost) level first, then each level it was made from; each copy goes
// through the transfer record (NULL for a level that kept no presolve state). The
// caller frees each state with
// preputil_free_presolve_state and the list with malloc_free on model's environment.
// 0; 10005 without a search (count 0, list NULL); 10001 or an unpack error (nothing
// handed out).
[[nodiscard]] int mipstate_export_presolve_chain(SolverModel* model, int* count, PresolveState*** list);
