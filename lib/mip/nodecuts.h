#pragma once
// Cuts found while a node of the tree is processed: the node collects them in its own
// list (the local separation pass at the start of a dive, the cuts drawn from an
// infeasible relaxation's proof), and the merge files them in the pool on the thread
// that owns it. Every cut of the list holds for the whole search: the separators work
// over the state's global bounds.
struct MipNode;
struct MipState;
struct Relaxation;
struct WorkerContext;

// Gives the node a cut list when it has none. 0 or 10001.
[[nodiscard]] int nodecuts_open_list(MipNode* node);
// Keeps the node's dive-start flag only on a fractional node below the root whose
// bound moved little over its parent's while the pool has room, and then runs the
// local separation pass at its relaxation point. 0 or an error code.
[[nodiscard]] int nodecuts_local_pass(MipNode* node, WorkerContext* worker, Relaxation* rel);
// After a restart: whether the node's own cuts and the pool cuts its point violates
// raise its bound enough. When they do not, the dive-start flag is cleared and the
// node's cuts are dropped; otherwise its slack cuts are emptied. The pool cuts are
// only measured, not promoted. The relaxation keeps its rows. 0 or an error code.
[[nodiscard]] int nodecuts_kept_cut_test(MipNode* node, WorkerContext* worker, Relaxation* rel);
// Files the node's cuts in its state's pool and frees the list; those of them that the
// node's relaxation point (if any) violates enter the active list. Runs where the pool
// may change (outside worker rounds or at the merge). 0 or 10001.
[[nodiscard]] int nodecuts_apply(MipNode* node, double* work);
// Rows of active cuts that rel lacks are added to it (it then reloads the node's
// bounds). Reads the pool only. 0 or an error code.
[[nodiscard]] int nodecuts_sync_relaxation(MipState* state, Relaxation* rel);
