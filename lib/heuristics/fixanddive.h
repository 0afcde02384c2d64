#pragma once
// Fix-and-dive: from a node's optimal relaxation, fix a growing share of the integer
// columns in stages on a private engine, re-solve a private dive node after each stage
// and end with the relaxation's own integral point or a sub-MIP over what is left
// free. Three variants (sources 19, 20, 21) differ only in the order of their fixing
// strategies.
#include <cstdint>

#include "heuristics/heuroutcome.h"

struct MipState;
struct MipNode;
struct WorkerContext;
struct WorkTimer;
struct Relaxation;
struct PropagationSet;
struct DivePath;
struct SolverEnv;

// What a fixing strategy reads: the state, the relaxation point it fixes toward, its
// reduced costs and row duals (each null when absent), the tie-breaking generator and
// the timer the termination test and the work count use.
struct FixDiveView {
  MipState* s;
  const double* x;
  const double* rc;
  const double* dual;
  std::uint64_t* rng;
  WorkTimer* work;
};

// Runs variant source (19, 20 or 21; any other runs no strategy) from node. rel: the
// node's relaxation (read for a quadratically constrained model; may be null). stats:
// the dispatcher's statistics (entries 37 to 39 and 15 read, 15 raised when the first
// re-solve stops at a limit). *best: set to 1e100, lowered by every accepted
// submission. budget: work units for the dive and its sub-MIP. *outcome (may be null):
// did not run, not found, found. *path (may be null): the stages' re-solves, the point
// submitted, the sub-MIP. 0, 10001, 10011 or an error of a called operation.
[[nodiscard]] int fixanddive_heuristic(MipNode* node, WorkerContext* worker, Relaxation* rel, double* stats,
                                       int source, double* best, WorkTimer* work, double budget,
                                       HeurOutcome* outcome, DivePath* path = nullptr);

// The fixing strategies. Each does nothing when the engine already has t changes; each
// fixes candidates in its own order (key descending, ties broken by 1e-8 noise) and
// ends with dual tightening unless the engine is infeasible. 0 or 10001.
[[nodiscard]] int fixanddive_fix_integral_by_redcost(const FixDiveView& v, PropagationSet* e, int t);
[[nodiscard]] int fixanddive_fix_by_redcost(const FixDiveView& v, PropagationSet* e, int t);
[[nodiscard]] int fixanddive_fix_integral_by_length(const FixDiveView& v, PropagationSet* e, int t);
[[nodiscard]] int fixanddive_fix_near_integral(const FixDiveView& v, PropagationSet* e, int t, double threshold);
[[nodiscard]] int fixanddive_cover_rows(const FixDiveView& v, PropagationSet* e, int t);
[[nodiscard]] int fixanddive_fill_tight_rows(const FixDiveView& v, PropagationSet* e, int t);
[[nodiscard]] int fixanddive_fix_sos(const FixDiveView& v, PropagationSet* e, int t);

// Product terms. The pairs (first[k], second[k]), k < K, are the two columns of each
// product term. Order: the columns of the pairs whose two columns are both free, by
// degree among those pairs, each next column one that shares the most pairs still open
// (ties shuffled with rng); *count columns into order (room for every column). 0 or 10001.
[[nodiscard]] int fixanddive_order_product_columns(SolverEnv* env, std::uint64_t* rng, int n, const double* lb,
                                                   const double* ub, int K, const int* first, const int* second,
                                                   int* count, int* order, double* work);
// Splits the ordered columns' domains at their midpoints (integers at the nearest whole
// ends), the side away from the relaxation value first, while the engine's change count
// at entry plus the splits stays below t; a column whose bounds moved, or whose
// partners all moved, since the start is skipped. *splits = splits made. 0 or 10001.
[[nodiscard]] int fixanddive_split_product_columns(const FixDiveView& v, PropagationSet* e, int K, const int* first,
                                                   const int* second, int t, int* splits);
// Fixes the ordered columns that still have a free partner at their relaxation values
// (integers rounded, clamped into the bounds) until t changes or infeasibility.
// *changes = change count gained. 0 or 10001.
[[nodiscard]] int fixanddive_fix_product_columns(const FixDiveView& v, PropagationSet* e, int K, const int* first,
                                                 const int* second, int t, int* changes);
// The two over the model's bilinear terms, and over every term of its quadratic
// constraints; nothing (0 changes) without them.
[[nodiscard]] int fixanddive_split_bilinear_columns(const FixDiveView& v, PropagationSet* e, int t, int* splits);
[[nodiscard]] int fixanddive_split_qconstr_columns(const FixDiveView& v, PropagationSet* e, int t, int* splits);
[[nodiscard]] int fixanddive_fix_bilinear_columns(const FixDiveView& v, PropagationSet* e, int t, int* changes);
[[nodiscard]] int fixanddive_fix_qconstr_columns(const FixDiveView& v, PropagationSet* e, int t, int* changes);

// Narrows cand[0 .. K-1] in order to their rounded values (clamped into the engine's
// bounds) until t changes; *infeasible is the last narrowing's result. Dual-tightens
// all columns at the end unless infeasible. Returns the termination status (1: go on).
int fixanddive_fix_in_order(const FixDiveView& v, PropagationSet* e, int K, const int* cand, int t,
                            const double* values, int* infeasible);
