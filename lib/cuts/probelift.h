#pragma once
// Probing-and-lifting cuts. A fractional binary is fixed to 0 and then to 1 and the
// fixing is propagated through the model rows over binary columns; a row proven
// infeasible is explained by the nonbasic columns at a bound with a clearly nonzero
// reduced cost, and the explanation becomes a cut that moves those columns off their
// bounds (or the probed binary off the probed value) by a weighted amount of at least 1.
struct MipNode;
struct SolverModel;

// Adds the cuts it finds to the node and raises *cut_count by their number. lp is the
// node's relaxation (nothing without a simplex work area); early_pass is nonzero in the
// root's early passes (more candidates then). 0, 10001 or the error of adding a cut.
[[nodiscard]] int probelift_separate(MipNode* node, SolverModel* lp, const double* x, int early_pass, int* cut_count,
                                     double* work);

// Applies the fixing of binary col to dir (0 or 1) to the rows that hold it (inc_start,
// inc_row, inc_val): maxex/minex move, a row not yet touched (mark 0) joins touched, a
// row not queued (mark 0 or 1) joins the circular queue (tail wraps at rows) with mark 3.
// Returns row + 1 for the first row whose minimum excess passes tol, ~row for one whose
// maximum excess falls below -tol, 0 when every row stays feasible.
int probelift_propagate_fixing(double tol, int col, int rows, int dir, int* tail, int* touched_count, char* mark,
                               int* queue, int* touched, const int* inc_start, const int* inc_row,
                               const double* inc_val, double* maxex, double* minex);
