#pragma once
// The Farkas proof of an infeasible node relaxation and what the search draws from it:
// infeasibility cuts for the node and a conflict row in the worker's pool.
struct MipNode;
struct Relaxation;
struct WorkerContext;

// A proof row is used only when the column bounds miss it by at least this much
// (after scaling the row to unit norm).
inline constexpr double kProofMinViolation = 1e-4;

// Moves the proof row coef . x <= *rhs (one entry per column) off the bounds the path
// from the root to node tightened: for each column whose entry rests on such a bound
// (a positive entry on a raised lower bound, a negative one on a lowered upper bound),
// a multiple of a model row holding it (|a| above 0.001) is added to cancel the entry,
// shortened so that no other entry of the row comes to rest on an infinite bound, an
// untightened bound or a continuous column's bound. A '<' row is only added, never taken
// away (the proof's own row multipliers are not kept), so the row stays a valid
// combination. A step is kept while the row's violation over the node's box stays at
// least min(its violation before, 1e-4). *steps counts the steps kept. 0 or 10001.
[[nodiscard]] int infeas_push_proof(MipNode* node, double* coef, double* rhs, int* steps, double* work);

// After the node's relaxation proved the node infeasible (the relaxation model still
// holds the dual simplex's verdict for this node): the proof row from the certificate
// (rows of the model and the pool's cuts combined), cover and MIR cuts from it for the
// node when the state's infeasibility-cut level is not 0, the push above when
// QUOR_PAR_INFPROOFPUSH is on, then conflict analysis of the row in the worker's pool. Nothing while QUOR_PAR_INFPROOF is 0, for another node's
// verdict, or when the certificate proves nothing. *learned 1 when a proof was made
// (may be NULL). 0 or an error code.
[[nodiscard]] int infeas_node_proof(MipNode* node, WorkerContext* worker, Relaxation* rel, int* learned,
                                    double* work);
