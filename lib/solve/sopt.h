#pragma once
// The LP solve entry: warm-start policy, presolve, the simplex run and the closing
// lines of a continuous linear model, and what crosses between the model and its
// presolved model.
struct SimplexWork;
struct SolverModel;
struct WorkTimer;

// Solves the continuous model by the method that its Method parameter names. Leaves
// the status word, the simplex statistics and the solution on the model with its
// result attributes bound. 0 or an error code.
int sopt_lp_optimize(SolverModel* model, WorkTimer* timer);
// An INFEASIBLE status of a simplex run stands when its proof row does
// (soptadv_farkas_holds) or when it left no row to check; when the row proves nothing
// the primal simplex solves on from the basis at hand, and a second INFEASIBLE whose
// row again proves nothing gives NUMERIC. 0 or an error code.
int sopt_confirm_infeasible(SolverModel* model, WorkTimer* timer);
// The presolve step: *status 0 when a presolved model remains to be solved, -1000
// when the model is to be solved without presolve, else the status presolve reached.
int sopt_lp_presolve(SolverModel* model, int* status, WorkTimer* timer);
// The model's primal and dual starts crushed into the presolved model's PStart and
// DStart (its warm start then validated). Nothing without starts or a presolve result.
// 0 or 10001.
int sopt_lp_crush_starts(SolverModel* model, SolverModel* presolved);
// The optimal (or feasible) basis of model->Presolved mapped back to the model's
// working columns and rows: stat 0 basic, else -1, -2 or -3; xs the postsolved values
// (columns then row slacks). 0, 10001 or 10005.
int sopt_uncrush_presolved_basis(SolverModel* model, int* stat, double* xs);
// The crushed-basis start of a cold primal run (see PriminiCrushedBasisFn in
// simplex/primini.h), reached by the simplex through its table.
int sopt_crushed_basis(SolverModel* model, SimplexWork& w, const double* values, int* found, int* status, double* out,
                       double* iters, double* markowitz, int* scheme, double* work);
