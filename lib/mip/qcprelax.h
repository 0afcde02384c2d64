#pragma once
// The relaxation of a MIP state with (convex) quadratic constraints, by one of two
// roads. The QCP road keeps the constraints in the relaxation model and solves it by
// the barrier, with its retries. Outer approximation (the state's MIQCP mode 1) holds
// them out: the relaxation is an LP, and while its optimal point violates a quadratic
// constraint, the constraint's linearisations at that point join the search's pool as
// global cuts and the node is solved again.
struct MipNode;
struct MipState;
struct Relaxation;
struct SolverModel;
struct WorkTimer;

// The state's MIQCP mode that holds quadratic constraints out of the relaxation.
inline constexpr int kMiqcpOuter = 1;

// True when the state's model has quadratic constraints and the state holds them out.
bool qcprelax_outer_mode(const MipState* state);
// Adds the quadratic constraints of the state's model, as stored, to the relaxation
// model lp (its columns are the model's) and applies the change. 0 or an error code.
[[nodiscard]] int qcprelax_add_qconstrs(const MipState* state, SolverModel* lp);
// Solves a relaxation model that holds quadratic constraints by the barrier. A
// numerical or sub-optimal end is tried once more with the homogeneous algorithm and
// presolve; the model's parameters are the same afterwards. The outcome is lp->Status;
// 10020 from the barrier (a form it does not take as convex) counts as status 12.
// 0 or an error code.
[[nodiscard]] int qcprelax_solve_qcp(SolverModel* lp, WorkTimer* timer);
// The largest violation at x (the model's columns) of the state's quadratic
// constraints, 0 when none is violated.
double qcprelax_max_violation(const MipState* state, const double* x);
// Outer approximation at the node's optimal relaxation point: when it violates a
// quadratic constraint by more than the feasibility tolerance, linearisations at the
// point go to the pool's direct list and every pending cut into the relaxation model.
// *added: the rows the model gained. 0 or an error code.
[[nodiscard]] int qcprelax_cut_point(MipNode* node, Relaxation* rel, int* added, double* work);
// The incumbent gate of a model with quadratic constraints: *refused when candidate x
// (the state's columns) violates one by more than the feasibility tolerance; under
// outer approximation the linearisations at x then join the pool's direct list.
// 0 or an error code.
[[nodiscard]] int qcprelax_screen_candidate(MipState* state, const double* x, bool* refused, double* work);
