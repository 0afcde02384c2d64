#pragma once
// The solution of a dualised model mapped back to the model it was built from
// (sopt_dual_lp, sopt_dual_qp, sopt_dual_qcp: dual row j belongs to primal column j, the
// row duals come as a block of primal-row length directly before one bound column per
// primal column with a finite upper bound).
//
// Both read the dual model's result record (BarrierResult) and write the primal's,
// creating it when missing: dual status 3 (infeasible) becomes 4, 5 (unbounded) becomes
// 3, others are copied; the dual's primal and dual objective figures become the
// primal's dual and primal ones; the iteration counter is copied. When the dual result
// holds its four vectors, the primal's x, slack, rc and pi are rebuilt in the form the
// result record keeps after a finished solve (user units, rc of the minimisation form,
// pi with the sign of the simplex's row duals, '>' rows and negated columns turned), so
// that the attributes of the primal read them as after a direct solve:
//   x_j = shift_j - lambda_j        (lambda: the dual's minimisation row dual of row j)
//   rc_j = slack of dual row j - w_j (w_j: the value of j's bound column)
//   pi_i = value of dual column i, slack_i = its reduced cost ('=' rows: 0)
// with shift_j the lower bound of j when finite (QUOR_PAR_INFBOUND), else 0.
//
// 0; 10001 when memory runs out (the primal's vectors are then as before); 10003 when
// the dual's sizes do not fit the primal's (message recorded).
struct SolverModel;

// The dual's vectors as the barrier's main loop leaves them: scaled space, row duals of
// the minimisation form (rescaled here, on a copy).
[[nodiscard]] int lppost_dual_model_solution_to_primal(SolverModel* dual, SolverModel* primal);
// The dual's vectors already mapped to the finished form (as after a full solve of the
// dual: row duals with the simplex's sign).
[[nodiscard]] int lppost_dual_model_solution_to_primal_mapped(SolverModel* dual, SolverModel* primal);
