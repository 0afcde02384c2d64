#pragma once
// The partition heuristics over the Partition attribute. partition_run improves the
// incumbent one partition at a time: job j solves a sub-MIP in which partitions 0 and
// j (and, from the second wave on, one more) are free and every other column keeps its
// incumbent value; the jobs of a wave run on the model's thread pool, and waves repeat
// while they improve the incumbent. partition_node_heuristic fixes the columns of a
// random choice of partitions to the incumbent and completes by fix-and-propagate.
#include <cstdint>

struct MipNode;
struct MipState;
struct WorkerContext;
struct WorkTimer;

// Runs the waves from node (needs an incumbent, partitions and the node's relaxation).
// *best (may be NULL) receives the incumbent objective when the last wave run improved
// on it, else 1e100. 0, 10001 or an error of a job.
[[nodiscard]] int partition_run(MipNode* node, double* best, WorkTimer* work);
// Keeps the column values of the root relaxation of state for the waves after the
// search (only when PartitionPlace asks for them and partitions exist). 0 or 10001.
[[nodiscard]] int partition_keep_relaxation(MipState* state);
// The waves after the search, from the kept root relaxation (nothing without one). 0,
// 10001 or an error of a job.
[[nodiscard]] int partition_after_search(MipState* state, WorkTimer* work);
// The node variant. *best (may be NULL) as for round_fix_and_complete. 0, 10001, 10011.
[[nodiscard]] int partition_node_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* gen, double* best,
                                           WorkTimer* work, double budget);
