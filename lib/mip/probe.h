#pragma once
// Probing: tentative fixings of single binary columns in two private copies of the
// global propagation domain (one at 0, one at 1), and what propagation proves made
// permanent: fixings, bounds common to both sides, cutoff-dependent bounds, implied
// bounds, cliques and column links. Conclusions are global; while worker threads run a
// round they wait in the node's side-effect record.

struct MipNode;
struct MipState;
struct WorkerContext;

// Two-domain probing of the node's fractional binary columns whose pseudocosts are
// still unreliable, then of the binary row slacks, within a work budget. A proven
// empty global domain sets the node infeasible. 0, or 10001 (what was recorded stays).
[[nodiscard]] int probe_probe_columns(MipNode* node, WorkerContext* worker, double* work);

// Probing of a fractional node below the root within its share of the worker's work
// (timed on the worker's probing meter; calls and successes in its statistics); at
// the root, or without a worker timer, as probe_probe_columns. 0 or 10001.
[[nodiscard]] int probe_probe_node(MipNode* node, WorkerContext* worker, double* work);

// Worker meter and statistics entries of probing below the root.
inline constexpr int kMipMeterProbe = 13;
inline constexpr int kProbeStatNodeCalls = 194;
inline constexpr int kProbeStatNodeSuccess = 195;

// Stores the link x_j = offset + mult x_k in the state (*stored 1); a column keeps its
// first link. 0 or 10001.
[[nodiscard]] int probe_record_column_link(MipState* state, int k, int j, int* stored, double mult, double offset);

// Bound probing of the node's general-integer columns in one domain: a side of a
// column that propagation rejects moves its bound, and a few bisection steps look for
// the tightest bound still proven; the bounds found become global. Within a work
// budget; an empty domain sets the node infeasible. 0 or 10001.
[[nodiscard]] int probe_probe_single_domain(MipNode* node, WorkerContext* worker, double* work);

// Set-up step: pairs of rows whose non-binary parts cancel in a positive combination
// (or any combination with an equation) are added; the row over binaries left gives
// bounds and cliques and, when strengthening tightened it, a global cut. Within a work
// limit of its own. 0, 10001 or the error of a strengthening or cut routine.
[[nodiscard]] int probe_combine_row_pairs(MipState* state, double* work);

// Probing of the binary slacks of inequalities: a slack whose value 1 (the row's
// columns all at their bounds of least activity) propagation rejects is fixed at 0;
// bounds the value 1 forces on other non-binary variables become implied bounds
// (not while worker threads run a round). At most 10 (probes + 1) rows, probes being
// the count of the column probes before it, within a work budget. 0 or 10001.
[[nodiscard]] int probe_probe_row_slacks(MipNode* node, WorkerContext* worker, int probes, double* work);
