#pragma once
// The fill-reducing ordering's part of the Cholesky factor record: the fields the
// ordering driver reads and writes. The sparse factorization owns this record and
// adds the symbolic and numeric parts beside them.
#include <cstdint>

struct SolverEnv;

struct CholeskyFactor {
  int n;             // dimension
  int NumNormalRows; // rows of the normal-equations part
  int Threads;       // threads of the factorization and of the ordering waves

  // Ordering results
  int* Perm;            // by node: the position at which it is eliminated
  int* InvPerm;         // by position: the node
  std::int64_t PredNnz; // predicted strictly lower nonzeros of the factor
  double PredOps;       // predicted operations: sum over columns of (count incl. diagonal)^2

  // Explicit pattern of the quadratic and KKT modes (attached during an operation):
  // symmetric, both triangles, no diagonal
  std::int64_t* PatStart;  // n + 1
  int* PatIndex;
  double* PatValue;        // off-diagonal values
  double* PatDiag;         // diagonal in factor order

  int MatrixMode;  // 0 normal equations, 1 quadratic, 2 KKT

  // Numeric part as the barrier iterations read it
  std::int64_t FactorNz;  // stored entries of L including the diagonal
  double FactorOps;       // operations of one numeric factorization
  double ProductCost;     // cost of forming the matrix from A
  double SolveWork;       // work of one solve (twice FactorNz)
  double ParallelWork;    // work estimate of one factorization on the factor's threads
  double SerialWork;      // the same on one thread
  double* Pivots;         // n: D
  double* InvPivots;      // n: 1/D, 0 for a dropped pivot
  double* OrigDiag;       // n: diagonal of M before the factorization
  double* ValueStorage;   // the values of L
  double MinPivot;        // smallest pivot measure |d / a| of the last factorization
  double MaxDropped;      // largest magnitude zeroed at a dropped pivot by the last solve
  int KeepTiny;           // tiny pivots are replaced instead of dropped
  int ReplacedPivots;
  int DenseRows;          // the dense part is handled by product-form updates
  int RefineMode;         // after each direction solve: 0 none, 1 iterative refinement, 2 Krylov
};

// Matrix modes.
inline constexpr int kFactorNormal = 0;
inline constexpr int kFactorQuadratic = 1;
inline constexpr int kFactorKkt = 2;

// ---- Factor operations the barrier iterations call (dense stand-in until the sparse factor) ----
struct SolverModel;
struct BarrierState;
struct WorkTimer;

// Creates a zeroed factor of dimension n (threads from the environment); pivoting 1
// logs "Supernode pivoting enabled". 0, or 10001 with *out NULL.
[[nodiscard]] int bar_create_factor(SolverEnv* env, int pivoting, int n, CholeskyFactor** out);
// Releases every array and the record; NULL is ignored.
void bar_free_factor(SolverEnv* env, CholeskyFactor* factor);
// One numeric factorization M = L D L' of M = A Theta A' (Theta from state->Theta, the
// row slacks' theta on the diagonal). Sets MinPivot, RefineMode; adds 0.75 x
// ParallelWork to the timer. A limit reached stores its status in the model. 0 or 10001.
[[nodiscard]] int barfactor_factor(SolverModel* model, BarrierState* state, CholeskyFactor* factor,
                                   WorkTimer* timer);
// Solves -Theta^-1 x + A' y = r_x, A x = r_y (A with a +1 slack column for every row
// whose sense is not '='): x has n + m entries, y m. Adds 0.75 x SolveWork and
// 0.75 x (11 m + 4 n) to the timer. Returns 0.
int barlinsolve_solve(SolverModel* model, BarrierState* state, CholeskyFactor* factor, double* x,
                      double* y, const double* r_x, const double* r_y, WorkTimer* timer);
// Iterative refinement of (x, y) on the augmented system with the factor as the
// approximate inverse: at most 5 corrections while the squared residual is at least
// RefineTol^2, each kept only when it cuts that square below 0.99 of the last. The
// norms of the row and column residual blocks go to *row_norm and *col_norm.
void barrefine_refine(SolverModel* model, BarrierState* state, CholeskyFactor* factor, double* x,
                      double* y, const double* r_x, const double* r_y, double* row_norm,
                      double* col_norm, WorkTimer* timer);
