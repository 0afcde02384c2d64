#pragma once
// Relax-and-fix over the Partition attribute: a copy of the searched model in which
// every column of a positive partition is continuous; stage by stage one partition
// becomes integer again, the copy is solved as a sub-MIP and that partition is fixed
// at its values. The last partition is left to fix-and-propagate over the node's box.
struct MipNode;
struct WorkerContext;
struct WorkTimer;

// Runs over the partitions in increasing (direction 1) or decreasing (-1) order. *best
// (may be NULL) receives the completion's best objective (1e100 none). Nothing without
// two partitions that hold non-continuous columns. 0, 10001, 10011 or an error of the
// copy or its solve.
[[nodiscard]] int partrelaxandfix_heuristic(MipNode* node, WorkerContext* worker, int direction, double* best,
                                            WorkTimer* work);
