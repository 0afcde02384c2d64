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
// local separation pass at its relaxation point. A node that came in as a dive start
// is marked (its data's dive-start flag) for the promotion at its merge. 0 or an
// error code. The pass runs in the worker's separation meter (kMipMeterSeparation).
[[nodiscard]] int nodecuts_local_pass(MipNode* node, WorkerContext* worker, Relaxation* rel);
// After a restart: whether the node's own cuts and the pool cuts its point violates
// raise its bound enough. When they do not, the dive-start flag is cleared and the
// node's cuts are dropped; otherwise its slack cuts are emptied and the slack pool
// cuts are listed for the node's promotion to pass over. The pool cuts are only
// measured, never put in the LP here. The relaxation keeps its rows. 0 or an error code.
[[nodiscard]] int nodecuts_kept_cut_test(MipNode* node, WorkerContext* worker, Relaxation* rel);
// Files the node's cuts in its state's pool and frees the list. A node below the root
// that the store handed out (a dive start) then promotes pool candidates at its optimal
// relaxation point, passing over those its kept-cut test found slack: below the root a
// candidate must have been violated at an earlier promotion too, so the node's own
// fresh cuts enter at a later dive's promotion, not at once. Runs where the pool may
// change (outside worker rounds or at the merge). 0 or an error code.
[[nodiscard]] int nodecuts_apply(MipNode* node, double* work);
// Rows of active cuts that rel lacks are added to it (it then reloads the node's
// bounds). Reads the pool only. 0 or an error code.
[[nodiscard]] int nodecuts_sync_relaxation(MipState* state, Relaxation* rel);
