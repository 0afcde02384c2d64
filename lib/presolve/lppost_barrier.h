#pragma once
// Postsolve of a barrier result: the presolved model's result (or, when presolve removed
// everything, the objective constant) mapped back into the model's own BarrierResult.
struct SolverModel;
struct WorkTimer;

// Copies status, iterations, both objectives, residuals and threads from the presolved
// model's result; statuses 3, 4 and 5 become 4 under DualReductions (a presolve with
// dual reductions only proves one of the two); with vectors present, x, slack, rc and
// pi are rescaled and postsolved into the model's result in the user's units and signs,
// and an optimal result whose postsolved point violates the model by far more than the
// run's residual is marked 13. Without a presolved model but with a state the result is
// optimal at the objective constant. Frees the presolved model and the state.
// 0 or 10001; a compact record that the dual postsolve cannot read leaves the result
// without vectors.
[[nodiscard]] int lppost_uncrush_barrier_solution(SolverModel* model, WorkTimer* timer);
