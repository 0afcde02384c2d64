#pragma once
// The Farkas proof of an infeasible node relaxation and what the search draws from it:
// infeasibility cuts for the node and a conflict row in the worker's pool.
struct MipNode;
struct Relaxation;
struct WorkerContext;

// A proof row is used only when the column bounds miss it by at least this much
// (after scaling the row to unit norm).
inline constexpr double kProofMinViolation = 1e-4;

// After the node's relaxation proved the node infeasible (the relaxation model still
// holds the dual simplex's verdict for this node): the proof row from the certificate
// (rows of the model and the pool's cuts combined), cover and MIR cuts from it for the
// node when the state's infeasibility-cut level is not 0, then conflict analysis of the
// row in the worker's pool. Nothing while QUOR_PAR_INFPROOF is 0, for another node's
// verdict, or when the certificate proves nothing. *learned 1 when a proof was made
// (may be NULL). 0 or an error code.
[[nodiscard]] int infeas_node_proof(MipNode* node, WorkerContext* worker, Relaxation* rel, int* learned,
                                    double* work);
