#pragma once
struct SolverModel;

// The refusal the end-of-presolve rebuild of a (presolved) model's quadratic parts
// would give, found without changing the model: 10021 for a quadratic equality that
// cannot be linearized, 10020 for a nonconvex part that may neither stay nor be
// linearized (both only with NonConvex below 2), a stop status of a convexity test,
// 10001; 0 when the rebuild would go on. effort: the rebuild's effort level.
[[nodiscard]] int qcpverdict_rebuild_refusal(SolverModel* model, int effort);
