#pragma once
// Fixed-charge networks: continuous arc flows in equality flow-conservation rows, each
// arc switched on by a binary (flow - capacity x binary <= 0) whose objective is the
// arc's fixed charge. The structure is recognised in the presolved model and used by a
// local search that moves flow around cycles of a spanning tree, as a network simplex
// does, counting the fixed charges of arcs that become used or empty.
struct MipState;
struct MipNode;
struct SolverModel;
struct WorkerContext;
struct WorkTimer;
struct FixedChargeNetwork;

// Recognises the structure in state's presolved model. *found 1 when it exists; *out
// receives the network whenever one was made (the caller frees it, also with found 0).
// 0 or 10001.
[[nodiscard]] int fixedcharge_build(MipState* state, int* found, FixedChargeNetwork** out);
void fixedcharge_free(FixedChargeNetwork** net);
// Sets state's fixed-charge flag to 1 when the structure exists, else 0. 0 or 10001.
[[nodiscard]] int fixedcharge_detect(MipState* state);
// The network's per-column solution (one value per presolved column), for the caller
// to fill with a start before the search and read after it.
double* fixedcharge_solution(FixedChargeNetwork* net);
// Pivots flow around the tree's cycles from the start in the solution; *obj the
// objective of the final solution, 1e100 when the start violates the model by more
// than 1e-6 or no spanning tree exists. 0 or 10001.
[[nodiscard]] int fixedcharge_network_search(SolverModel* model, FixedChargeNetwork* net, double* obj);
// Searches from the node's relaxation point and submits a solution under source 34 that
// beats the incumbent and the search's cutoff. *best its objective, 1e100 none. The
// state's flag is settled by fixedcharge_detect on the first call. 0 or an error code.
[[nodiscard]] int fixedcharge_node_heuristic(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work);
// Searches from x (in/out) and replaces it when the objective falls below *obj (then
// updated). 0 or 10001.
[[nodiscard]] int fixedcharge_improve_solution(MipState* state, double* x, double* obj);
