#pragma once
// Cardinality 2-opt: on rows whose coefficients share one magnitude, one binary
// flipping down and another flipping up keeps the activity. The search tries such
// pairwise exchanges row by row, accepting one when every row stays feasible (a row's
// one-row column may absorb the difference) and the objective falls, and sweeps again
// while a sweep applied a move.
struct MipState;
struct MipNode;
struct WorkerContext;
struct WorkMeter;
struct WorkTimer;

// Runs the exchanges on x (presolved columns, in/out) whose objective is *obj (grown by
// the accepted changes), within limit work units on *work (may be null). node (may be
// null) has the user's callback polled between rows. Does nothing without candidate
// rows, when x lies outside the global bounds, or in a model of equations without a
// one-row column. 0 or 10001 (x keeps the moves made so far).
[[nodiscard]] int cardtwoopt_exchange(MipState* s, MipNode* node, double* obj, double* x, double* work, double limit);

// The exchange on a copy of the incumbent, once per incumbent objective (*last holds the
// one tried last), within the allowance of QUOR_PAR_CARDTWOOPT less the work on meter
// (the heuristic's own) and capped by budget; an improvement is submitted under source
// 42. *best: its objective, 1e100 none. 0 or an error code.
[[nodiscard]] int cardtwoopt_heuristic(MipNode* node, WorkerContext* worker, WorkMeter* meter, double* last,
                                       double* best, WorkTimer* work, double budget);
