#pragma once
// The root of a MIP search. Until the root loop (cuts, heuristics, restarts) is built
// set-up only marks the root finished, and the solve entry bounds the root before the
// search: its relaxation is solved on worker 0's relaxation and the root results are
// set. The root node stays open for the tree search, which solves it again from the
// kept basis and reports it (node line, callbacks).
struct MipNode;
struct MipState;
struct WorkTimer;

// Processes the root node in *slot. 0 or an error code.
[[nodiscard]] int root_process_root(MipNode** slot, WorkTimer* work);
// Solves the root relaxation of a new root state (nothing when it was solved or the
// state has no root node or workers): root results, root status, and search status 4
// for an infeasible-or-unbounded root. 0 or an error code.
[[nodiscard]] int root_solve_root(MipState* state, WorkTimer* work);
