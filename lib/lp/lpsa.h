#pragma once
// Sensitivity ranges of an optimal simplex basis: for each objective coefficient,
// bound and right-hand side, the interval over which that one value may move while
// the basis stays optimal (1e100 / -1e100 for unbounded directions), in user units.
struct SolverModel;
struct WorkTimer;

// Makes sure a freshly factored optimal basis is at hand, re-solving from the current
// basis when the factor holds updates. 0; 10005 without an optimal simplex solution;
// 10014 when the re-solve ends otherwise; errors of the re-solve as they come. The
// solve's figures (iterations, objective, times) are the same afterwards.
int lpsa_solve_for_ranging(SolverModel* model, WorkTimer* timer);

// Element k is object list[k], or start + k; a negative count asks for every object.
// Each output may be null. 0 or the code of lpsa_solve_for_ranging.
int lpsa_obj_ranges(SolverModel* model, int start, int count, const int* list, double* low, double* up,
                    WorkTimer* timer);
int lpsa_bound_ranges(SolverModel* model, int start, int count, const int* list, double* lbLow, double* lbUp,
                      double* ubLow, double* ubUp, WorkTimer* timer);
int lpsa_rhs_ranges(SolverModel* model, int start, int count, const int* list, double* low, double* up,
                    WorkTimer* timer);

// The branching bounds of basic variable j: soptadv_tableau_row's two estimates plus
// the work area's objective value (minimisation form).
int lpsa_row_objective_bounds(SolverModel* model, int j, double* down, double* up, double* work, double lo,
                              double hi);
