#pragma once
// The blind heuristic (source 5): walks the integer columns in one of five orders on a
// private engine over the global domain, fixes each at its rounded relaxation value or
// at the bound fewer rows lock, propagates after every fixing, and solves what is left
// as a sub-MIP. Variants: 0 by index, 1 by index last first, 2 by coefficient spread,
// 3 by entry count, 4 narrowest domain first. Never on quadratically constrained models.
struct MipNode;
struct WorkerContext;
struct WorkTimer;

// What one call did, for tests: the candidates ordered (-1: the variant ended before
// ordering), the sweeps run, whether the sub-MIP ran, and the presolve probe's outcome
// (0 not run, 1 a model left, 2 infeasible, 3 no model left).
struct BlindTrace {
  int candidates;
  int sweeps;
  int submip;
  int probe;
};

// allowance: the work the caller still grants (the sub-MIP's budget is what remains of
// it). best (may be null) receives 1e100 and then what the sub-MIP accepted. 0, 10001
// or 10011.
[[nodiscard]] int blind_heuristic(MipNode* node, WorkerContext* worker, int variant, double* best, double allowance,
                                  WorkTimer* work, BlindTrace* trace = nullptr);
