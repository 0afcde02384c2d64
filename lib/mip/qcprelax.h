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
// quadratic constraint by more than the feasibility tolerance, its linearisations at
// the point enter the relaxation model. At the state's root node outside a parallel
// round they go through the pool's direct list as global cuts; at a tree node, and at
// the root node solved in a round, into the node's own cut list (the merge files it)
// and into the model as rows of this node only (*temporary 1; drop them with
// qcprelax_drop_rows when the node is done). *added: the rows the model gained. 0 or
// an error code.
[[nodiscard]] int qcprelax_cut_point(MipNode* node, Relaxation* rel, int* added, int* temporary, double* work);
// Outer approximation of the node's unbounded root relaxation: the linearisations that
// cut the direction ray (the model's columns) along which it is unbounded enter the
// relaxation model, by the same two ways as qcprelax_cut_point's. *added: the rows the
// model gained (0: no quadratic row bounds the direction). 0 or an error code.
[[nodiscard]] int qcprelax_cut_ray(MipNode* node, Relaxation* rel, const double* ray, int* added, int* temporary,
                                   double* work);
// Deletes the relaxation model's rows from m on; no node owns its basis afterwards.
// 0 or an error code.
[[nodiscard]] int qcprelax_drop_rows(Relaxation* rel, int m);
// The incumbent gate of a model with quadratic constraints, for candidate x (the
// state's columns): *refused when it violates one by more than ten times the
// feasibility tolerance; under outer approximation any violation beyond the tolerance
// sends the linearisations at x to the pool's direct list. 0 or an error code.
[[nodiscard]] int qcprelax_screen_candidate(MipState* state, const double* x, bool* refused, double* work);
