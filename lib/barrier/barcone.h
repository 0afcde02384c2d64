#pragma once
// The barrier's main loop for continuous models with second-order cones: linear rows,
// bounds and cones over columns (cone k is the list of its member columns, head first),
// a linear objective. Primal-dual path following with Nesterov-Todd scaling of each
// cone and Mehrotra's predictor-corrector; every direction comes from one augmented
// system whose cone blocks are the cones' inverse squared scalings, factored by the
// pivoting sparse factor and refined against the unregularised system.
struct SolverModel;
struct WorkTimer;

// Solves the model in place of the linear main loop. Fills the model's barrier result
// (made when missing): status, iterations, and for an optimal (or sub-optimal) end the
// primal X, the row slacks, the objective in the user's sense, the row duals Pi and
// the reduced costs RC = c - A'Pi (bound and cone multipliers of each column) as the
// simplex reports them: the minimisation form's times the objective sense, rows as the
// user states them, 0 for a row that bounds nothing. The model's status follows the
// result. 0, 10001, or 10024 for a quadratic objective.
[[nodiscard]] int barcone_optimize(SolverModel* model, WorkTimer* timer);
