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
// still unreliable, within a work budget. A proven empty global domain sets the node
// infeasible. 0, or 10001 (what was recorded stays).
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
