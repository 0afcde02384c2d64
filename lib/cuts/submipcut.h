#pragma once
// Cuts and solutions from sub-MIPs of the model and of its relaxation.
// The auxiliary solves run without presolve, on one thread, for one node.
struct MipNode;
struct Relaxation;
struct WorkerContext;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int submipcut_separate(MipNode* node, WorkerContext* worker, int* cut_count, double* work);
// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int submipcut_separate_relaxed(MipNode* node, Relaxation* rel, int* cut_count, double* work);
// 1 when the relaxed MIP pays: of R relaxation rows, z have a zero dual, at least half
// of them (R/2, integer division) but not all but one.
int submipcut_relaxed_applies(int R, int z);
