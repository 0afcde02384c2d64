#pragma once
// Symmetry reduction of a linear program: the rows and columns of an LP that fall into
// classes of interchangeable lines are replaced by one row per row class and one column
// per column class; the reduced LP's solution is expanded back (values per class, duals
// and reduced costs divided by the class size) and handed to crossover.
#include <cstdint>

struct SolverModel;
struct WorkTimer;

// The refinement's limits for a QUOR_PAR_PRESYMMPASSES value (passes != 0).
struct BarsymmSettings {
  double work_limit;  // 1e100: none
  int max_rounds;
  double ratio;
  int check_round;
};
BarsymmSettings barsymm_refine_settings(int passes, int method, std::int64_t nonzeros);

// Builds the reduced model in model->SymmetryReduced with the column and row classes in
// model->SymMapCols and SymMapRows, and logs its size. *verdict 0 when nothing was
// reduced (SOS, general constraints, a quadratic or piecewise-linear part, passes 0, no
// rows or columns, or no exact partition), else the refinement's 1 or 2. Returns 0,
// 10001, an error of the model calls, or a limit status 9, 11 or 16 of the refinement.
[[nodiscard]] int barsymm_reduce(SolverModel* model, int* verdict, WorkTimer* timer);

// Expands the solved reduced model's solution into model->Barrier in the user's units
// and signs (x per class, reduced costs and duals over the class size, '>' rows turned
// back), optionally moves the reduced point to a vertex first (vertex_solve) and spreads
// class values, then frees the reduced model and the class arrays. 0, 10001 or an error.
[[nodiscard]] int barsymm_map_back(SolverModel* model, int vertex_solve, WorkTimer* timer);

// The symmetry road of an LP with QUOR_PAR_PRESYMMPASSES >= 1: reduce, solve the reduced
// model by method, expand, and cross over unless the barrier runs without crossover.
// *taken 0 when the model is to be solved the ordinary way. 0 or an error code.
[[nodiscard]] int barsymm_solve(SolverModel* model, int method, WorkTimer* timer, int* taken);
