#pragma once
// The concurrent simplex: the dual and the primal simplex on two private copies of an
// LP at the same time, the dual copy on the calling thread with the caller's log, the
// primal copy silent on a thread of the model's pool. The copy that ends with a usable
// status (2 to 6) after less deterministic work wins, the dual copy on equal work; the
// first to finish lowers the other's virtual time limit to its own work, so the other
// stops at the same amount of work whatever the clock says.
struct SolverModel;
struct WorkTimer;

// Flags of sopt_concurrent_simplex.
inline constexpr int kConcDualFromBasis = 1;    // the dual copy starts from the basis
inline constexpr int kConcPrimalFromBasis = 2;  // the primal copy starts from the basis

// Solves model with both simplex methods. source: the model whose environment's user
// callback is polled while waiting (may be model itself). basis: column statuses then
// row statuses (0 basic), or null. colValues: column start values (n), colDuals:
// reduced costs of the columns then the row duals (n+m), both for the dual copy and
// either may be null. colNorms (n) and rowNorms (m): dual norms that come with the
// basis for the dual copy, or null. *side: 1 the dual copy won, 0 the primal copy, -1
// neither ended usable (the model then takes the dual copy's status). The winner's
// data and work area move to the model. 0, 10001, or the first error of a copy or a
// worker.
int sopt_concurrent_simplex(SolverModel* source, SolverModel* model, const int* basis, const double* colValues,
                            const double* colDuals, const double* colNorms, const double* rowNorms, int flags,
                            int* side, WorkTimer* timer);

// 1 when the LP solve entry runs the concurrent simplex for the model's environment:
// QUOR_PAR_SPXCONCURRENT 1 and more than one default thread.
int sopt_concurrent_chosen(const SolverModel* model);
