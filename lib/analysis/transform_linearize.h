#pragma once
// Products of a binary with a bounded variable in a quadratic objective, written
// exactly with one new variable and one row each (or one per binary factor).
struct SolverModel;

// Modes of transform_linearize_qobj.
inline constexpr int kLinearizeNone = 0;
inline constexpr int kLinearizePerTerm = 1;  // one new variable per product
inline constexpr int kLinearizeCompact = 2;  // one new variable per binary factor
// Automatic choice between the two by size (presolve only): -1 also tests convexity and
// stops at a product of two non-binaries, -2 takes the objective as nonconvex.
inline constexpr int kLinearizeAutoTested = -1;
inline constexpr int kLinearizeAutoForced = -2;

// A copy of model whose linearizable objective products are replaced; products it
// cannot linearize stay quadratic. 0 with *out NULL when nothing is linearized (no
// quadratic objective, no binaries, mode 0, a variable wider than 1e10, no
// linearizable product); 10001 or a building call's error with *out NULL.
[[nodiscard]] int transform_linearize_qobj(SolverModel* model, SolverModel** out, int mode);
