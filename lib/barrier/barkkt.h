#pragma once
// Augmented-system (KKT) factorization: a symmetric indefinite matrix factored as
// L D L' with Bunch-Kaufman pivots inside supernodes (D holds 1x1 pivots and 2x2
// blocks), its solves and inertia, and the barrier's augmented matrix
//   [ -D_x      A' ]   columns, then one slack per row (its A entry 0 for '=' rows)
//   [  A        0  ]   rows,
// an alternative to the normal equations under QUOR_PAR_BARKKT.
//
// A matrix is handed over in compressed column form with both triangles and without
// the diagonal: n + 1 64-bit starts, 32-bit row indices, values, and n diagonal
// entries. The factor points at them only while an operation runs.
#include <cstdint>

struct SolverEnv;
struct SolverModel;
struct BarrierState;
struct CholeskyFactor;
struct WorkTimer;

// Marks node, then adds to list (at *count) the permuted index of every entry of the
// node's column in the factor's attached pattern (the column is inv_perm[node])
// that lies above node and is not yet marked; marks[x] == node means marked.
void barkkt_collect_neighbours(const CholeskyFactor* factor, int node, const int* perm,
                               const int* inv_perm, int* marks, int* list, int* count);

// A pivoting factor of dimension n in KKT mode. 0, or 10001 with *out NULL.
[[nodiscard]] int barkkt_create(SolverEnv* env, int n, CholeskyFactor** out);
// Frees the factor (NULL ignored).
void barkkt_free(CholeskyFactor* factor, SolverEnv* env);
// Ordering (fill-reducing with QUOR_PAR_BARKKT 2, else the natural order), symbolic
// analysis, task records and value storage for the pattern. A limit stop returns 0
// with the model's status changed. 0 or 10001.
[[nodiscard]] int barkkt_analyse(CholeskyFactor* factor, SolverModel* model, int n, const std::int64_t* starts,
                                 const int* indices, const double* diagonal, const double* values,
                                 WorkTimer* timer);
// barkkt_analyse with the order chosen by the caller (ordered 1: fill-reducing, 0:
// natural) instead of QUOR_PAR_BARKKT, which stays untouched. 0 or 10001.
[[nodiscard]] int barkkt_analyse_ordered(CholeskyFactor* factor, SolverModel* model, int n,
                                         const std::int64_t* starts, const int* indices, const double* diagonal,
                                         const double* values, int ordered, WorkTimer* timer);
// One numeric factorization of a matrix with the analysed pattern: pivots, inertia
// (Positive, Negative, Zero), regularised and 2x2 counts. 0 or 10001.
[[nodiscard]] int barkkt_numeric(CholeskyFactor* factor, SolverModel* model, const std::int64_t* starts,
                                 const int* indices, const double* diagonal, const double* values,
                                 WorkTimer* timer);
// Creates and analyses *handle when it is NULL, then factors; logs "KKT: NZ ..." once,
// on the call that analysed. 0 or 10001.
[[nodiscard]] int barkkt_factor_matrix(CholeskyFactor** handle, SolverModel* model, int n,
                                       const std::int64_t* starts, const int* indices, const double* diagonal,
                                       const double* values, WorkTimer* timer);
// x = M^-1 b through the factor (a dropped pivot gives 0 in its component); b and x
// in the caller's order and may be the same array. 0 or 10001.
[[nodiscard]] int barkkt_solve(CholeskyFactor* factor, SolverModel* model, const double* b, double* x,
                               WorkTimer* timer);
// Predicted nonzeros and operations, inertia and regularised pivots; any output may be NULL.
void barkkt_statistics(const CholeskyFactor* factor, double* nonzeros, double* operations, int* positive,
                       int* negative, int* zero, int* regularised);

// The barrier's augmented matrix from the state's scaling, factored in the barrier
// factor's sub-factor (made on first use). 0 or 10001.
[[nodiscard]] int barkkt_factor(SolverModel* model, BarrierState* state, CholeskyFactor* factor, WorkTimer* timer);
// Solves the augmented system: first has columns + rows entries (columns, slacks), second
// rows entries. 0 or 10001 (outputs unchanged).
[[nodiscard]] int barkkt_solve_split(SolverModel* model, CholeskyFactor* factor, double* first, double* second,
                                     const double* rhs_first, const double* rhs_second, WorkTimer* timer);
// barkkt_solve_split for the barrier's (x, y) with two refinement steps on the
// augmented residual (state's scaling, model's matrix). 0 or 10001.
[[nodiscard]] int barkkt_solve_refined(SolverModel* model, BarrierState* state, CholeskyFactor* factor, double* x,
                                       double* y, const double* r_x, const double* r_y, WorkTimer* timer);
