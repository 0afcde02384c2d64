#pragma once
// Degenerate moves: an optimal relaxation is often dual degenerate, and the vertex the
// simplex stops at need not be the most integral of the optimal face. These moves
// look for an optimal vertex with fewer fractional integer columns and warm-start the
// node's relaxation from it; an integral vertex is offered as a solution.
struct MipNode;
struct WorkerContext;
struct Relaxation;
struct WorkTimer;
struct SolverModel;

// One simplex run of an auxiliary model on timer (side 0 primal, 1 dual) from the given
// statuses (NULL: its own work area), from scratch when that start is singular; its
// status is in lp->Status (12 when no start factors). iters (may be NULL): the run's
// iterations. 0 or an error code.
[[nodiscard]] int degen_run_simplex(SolverModel* lp, int side, const int* vb, const int* cb, WorkTimer* timer,
                                    double* iters);

// Moves over the optimal face of the node's solved relaxation: a face model (columns
// with a nonzero reduced cost fixed at their bound, rows with a nonzero dual made
// equations) is solved under random objectives over the integer columns. count 0 does
// nothing; negative: |count| light moves (the objective is random); positive: count
// directed moves (towards the nearer bound of each fractional value), run only with at
// least 10 fractional columns. The node's result is refreshed from the vertex taken.
// Runs only on an optimal, fractional node with a basis. 0 or an error code.
[[nodiscard]] int degen_moves(MipNode* node, WorkerContext* worker, Relaxation* rel, int count, WorkTimer* timer);

// Moves fractional basic columns straight to a bound when every row they meet has a zero
// dual and slack enough (the point stays feasible and optimal), swapping each with the
// one nonbasic row it meets, and re-solves warm from that basis under a small iteration
// limit (the old basis again on reaching it). 0 or an error code.
[[nodiscard]] int degen_shift_to_bounds(MipNode* node, Relaxation* rel, WorkTimer* timer);

// Moves of the root's final relaxation within the cone of feasible directions at its
// point: each move forces every open integer column off the bound it sits at in a
// direction model (the tight rows with right-hand side 0). A solvable one gives a new
// basis, re-solved to another optimal vertex whose reduced costs fix more columns; an
// infeasible one gives a Farkas proof whose aggregated row, tight at the point, keeps
// its columns at their bounds and its rows tight in the global domain. count 0 does
// nothing, -1 stands for DegenMoves (5 when that is -1 too). 0 or an error code.
[[nodiscard]] int degen_dual_moves(MipNode* node, Relaxation* rel, int count, WorkTimer* timer);

// The move count DegenMoves gives a node solve: the parameter itself (-1, automatic,
// is one light move).
int degen_node_count(int degen_moves_param);

// Whether a node solve runs degenerate moves. The root always does; another node only
// where the face is likely wide and cheap to gain from: more than twice (the latest
// root fractional count + 5) fractional columns, an LP objective that has not risen
// above the latest root relaxation's, and a depth that is a multiple of 10. Without
// this the moves copy and solve a face model at every fractional node.
bool degen_node_due(const MipNode* node);
