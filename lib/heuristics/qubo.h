#pragma once
// The QUBO heuristic and the local search it shares: for a pure binary model with a
// quadratic objective and nothing else, a tabu search of single flips from a perturbed
// copy of a point, then a descent of single and pair flips on the best point found.
#include <cstdint>

struct SolverModel;
struct MipNode;
struct WorkerContext;
struct WorkTimer;
struct IndexedHeap;

inline constexpr int kQuboSource = 47;

// The objective of a binary vector as the search sees it: per column the linear
// coefficient c and the diagonal weight w (x^2 = x), and symmetric adjacency weights o
// (each off-diagonal term q x_i x_j / 2 of the stored objective split as q / 4 on both
// sides).
struct QuboAdjacency {
  int n;
  const int* start;   // n + 1
  const int* col;
  const double* val;  // o_ij
};

// Gains of flipping each column of x: g_i = d_i (c_i + w_i + 2 sum_j o_ij x_j), with
// d_i = 1 - x_i below 0.5, else -x_i.
void qubo_flip_gains(const double* c, const double* w, const QuboAdjacency& adj, const double* x, double* gains,
                     double* work);
// Flips column i of x: the neighbours' gains (and their heap keys -gain when held in
// heap, which may be NULL) move, *obj grows by g_i and g_i changes sign.
void qubo_apply_flip(IndexedHeap* heap, const QuboAdjacency& adj, double* x, int i, double* obj, double* gains,
                     double* work);

// Improves x (objective *obj, the model's minimisation form) in place; both stay as they
// are when nothing better turns up. perturb flips one in three entries before the
// search. rng NULL: a generator seeded with Seed + 12343. Nothing for fewer than 3
// columns or models that are not QUBOs. 0 or 10001.
[[nodiscard]] int qubo_local_search(SolverModel* model, double* x, double* obj, int perturb, std::uint64_t* rng,
                                    WorkTimer* work);

// The heuristic: the local search on a perturbed copy of the incumbent; a better point
// is submitted (source 47) and *best takes its objective (1e100 otherwise). 0 or an
// error code.
[[nodiscard]] int qubo_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* rng, double* best,
                                 WorkTimer* work);
