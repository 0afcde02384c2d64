#pragma once
// The NLP heuristic (source 48) for models whose bilinear rows multiply two continuous
// columns: every integer column is fixed at its rounded relaxation value, every SOS the
// fixings leave open to its dominant members, and the nonconvex continuous rest is left
// to fix-and-propagate and the sub-MIP solve. Where presolve kept the model from before
// its nonlinear reformulation, that solve works on that model with the local nonlinear
// solver and carries its point forward (submip.h).
struct MipNode;
struct WorkerContext;
struct WorkTimer;

inline constexpr int kNlpHeurSource = 48;

// stats[kHeurStatNlpMark] is set to 2e9 for a model that does not qualify and raised by
// one after each run that solved its sub-MIP; *best (may be NULL) takes the objective
// submitted (1e100: none). 0, 10001 or 10011.
[[nodiscard]] int nlpheur_heuristic(MipNode* node, WorkerContext* worker, double* stats, double* best,
                                    WorkTimer* work);
