#pragma once
// The NLP heuristic (source 48) for models whose bilinear rows multiply two continuous
// columns: every integer column is fixed at its rounded relaxation value, every SOS the
// fixings leave open to its dominant members, and the nonconvex continuous rest is left
// to fix-and-propagate and the sub-MIP solve.
//
// Not handled yet (it only leaves the sub-MIP larger): the solve on the model before its
// nonlinear parts were reformulated (no such model record is kept yet: the sub-MIP runs
// on the search's model).
struct MipNode;
struct WorkerContext;
struct WorkTimer;

inline constexpr int kNlpHeurSource = 48;

// stats[kHeurStatNlpMark] is set to 2e9 for a model that does not qualify and raised by
// one after each run that solved its sub-MIP; *best (may be NULL) takes the objective
// submitted (1e100: none). 0, 10001 or 10011.
[[nodiscard]] int nlpheur_heuristic(MipNode* node, WorkerContext* worker, double* stats, double* best,
                                    WorkTimer* work);
