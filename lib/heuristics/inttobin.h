#pragma once
// The int2bin heuristic (source 35) for models dominated by general integers: general
// integer columns with a wide domain whose relaxation value lies in [0, 1] are
// restricted to [0, 1], and the restricted model is solved as a sub-MIP; its solution
// holds for the full model.
struct MipNode;
struct WorkerContext;
struct WorkTimer;

// What one call did, for tests: the columns restricted (-1 when a gate ended the call
// first), and whether the sub-MIP was solved.
struct IntToBinTrace {
  int restricted;
  int solved;
};

// budget: the dispatcher's work budget. best (may be null): 1e100, then the objective
// of an accepted submission. 0, 10001 or the error of a failed call.
[[nodiscard]] int inttobin_heuristic(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work,
                                     double budget, IntToBinTrace* trace = nullptr);
