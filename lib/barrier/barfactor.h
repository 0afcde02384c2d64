#pragma once
// The sparse supernodal factor M = L D L' of the barrier (L unit lower triangular,
// D diagonal, or with 2x2 blocks when pivoting): the ordering's fields first, then
// the symbolic structure, the numeric values and the parallel schedule.
//
// Columns are grouped into supernodes (consecutive columns sharing one row list)
// and supernodes are cut into panels of at most the panel width. A panel of width
// w whose first column has c rows keeps w(w+1)/2 + (c - w)w values row by row: the
// lower triangle of its w x w block (row i holds i + 1 entries, the diagonal
// last), then each of the c - w rows below with w entries. After a factorization
// the block's diagonal holds D and the other entries hold L.
//
// Panel state words: -3 untouched, -2 claimed, -1 complete, k >= 0 waiting for
// the panel whose first column is k. Their owner stores -1 or a waiting value with
// release once the panel's values are complete; readers load with acquire; moves
// from -3 or from a waiting value to -2 happen under the factor's mutex.
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "runtime/timer.h"

struct SolverEnv;
struct SolverModel;
struct BarrierState;
struct PoolTask;
struct FactorTask;
struct NormalMatrix;
struct BarNormalSystem;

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

  // ---- Symbolic structure (fixed after the analysis) ----
  CholeskyFactor* KktFactor;  // augmented-system sub-factor (owned), or NULL
  FactorTask* Tasks;          // one per thread; NULL until bar_alloc_factor_tasks
  int NumTaskRecords;         // records made
  pthread_mutex_t* Mutex;     // the claim counter and moves of panel states to -2
  std::int64_t FactorNz;      // stored entries of L, diagonal included
  std::int64_t IndexCount;    // row indices stored (shared lists counted once)
  double ProductCost;         // cost of forming M: squared lengths of the sparse columns
  double BlockFraction;       // share of the product work done through column blocks
  double DenseWork;           // work of the dense-row transformations
  double FactorOps;           // operations of one numeric factorization
  double SmallOps;            // the part of FactorOps in supernodes of fewer than 5 columns
  int* SuperPart;             // n: at a supernode's first column its size, at its k-th further column -k
  int* PanelPart;             // n: the same form for panels
  int PanelWidth;             // widest panel allowed
  int ScatterSize;            // max(n, 384, widest panel squared)
  int* UpdateStart;           // n + 1: by target panel's first column, the start of its updates
  int* UpdateSource;          // by update: first column of the source supernode
  int* UpdatePos;             // by update: position in the source's list where the target's rows begin
  int* PivotPerm;             // n: local interchanges (pivoting factors only)
  int* ColCount;              // n: structural rows of each column, diagonal included
  int** ColRows;              // n: each column's row list (k entries into its supernode's list)
  double** ColValues;         // n: value block of each panel, addressed by its first column
  int SinglePrecision;        // 1 while factorizations run in single precision
  int SingleValues;           // 1 while the panels' values are held in ColValuesSingle
  float** ColValuesSingle;    // n or NULL: the panels' values of a single-precision factorization
  float* ValueStorageSingle;  // the raw block ColValuesSingle point into
  std::int64_t SingleCapacity;  // floats in ValueStorageSingle
  int* RowStorage;            // what ColRows point into
  std::int64_t RowCapacity;
  double* ValueStorage;       // the raw block ColValues point into (64-byte aligned inside)

  // ---- Numeric values (rewritten by every factorization) ----
  double* Pivots;             // n: D (a 2x2 block: its two diagonal entries)
  double* InvPivots;          // n: 1 / D, 0 when dropped; 2x2 block: 0, then its off-diagonal
  double* OrigDiag;           // n: the diagonal of M before factorization
  double* DiagShift;          // n or NULL: accumulated diagonal perturbations (quadratic mode)
  double MinPivot;            // smallest pivot measure of the last factorization (1e100: none)
  double MaxDropped;          // largest magnitude zeroed at a dropped pivot by the last forward sweep
  int KeepTiny;               // 1: tiny pivots are replaced instead of dropped
  int ReplacedPivots;
  int TwoByTwo;
  int Pivoting;               // 1 when made with supernode pivoting

  // ---- Dense part handled by product-form updates ----
  std::int64_t* DenseRowStart;    // dense columns + 1
  int* DenseRowSuper;             // first column of each listed supernode
  std::int64_t* DenseRowPos;      // position of the dense row in that supernode's list
  int DenseRows;                  // 1: the dense part goes through product-form transformations
  int DenseTransforms;            // transformations in use
  std::int64_t* DensePatternStart;  // dense columns + 1
  int* DensePattern;
  double* DenseVecA;              // coefficients, one per pattern entry
  double* DenseVecB;              // values, one per pattern entry
  int NumDenseRows;               // n - NumNormalRows when the lists were built

  // ---- Work estimates ----
  double SolveWork;           // one solve: twice FactorNz
  double ParallelWork;        // one factorization on Threads threads
  double SerialWork;          // one factorization on one thread
  int RefineMode;             // 0 none, 1 iterative refinement, 2 Krylov refinement

  // ---- Parallel schedule ----
  int TaskCount;
  int* TaskFirst;             // first column of each task
  int* TaskEnd;               // one past its last column
  int* TaskResume;            // panel at which a suspended task goes on
  std::atomic<std::int32_t> NextTask;     // claim counter of the running phase
  std::atomic<std::int32_t>* PanelState;  // n: by panel's first column

  // Column blocks of A: columns sharing one list of rows from BlockStartRow on,
  // added to a panel as one dense product (BlockCount 0: none)
  int BlockCount;
  int BlockStartRow;          // first factor row with more than 4 entries
  int BlockHeight;            // most common rows of a block
  int* BlockOf;               // by column: its block, -1 none
  int* BlockStart;            // BlockCount + 1: members of block b are BlockMember[BlockStart[b] ..]
  int* BlockMember;           // member columns, by block
  std::int64_t* BlockMemberPos;  // by member: position of its first common row in the column arrays
  int* BlockRowStart;         // BlockCount + 1
  int* BlockRows;             // the common rows of each block, ascending

  // Inertia of the last pivoted factorization
  int Positive;
  int Negative;
  int Zero;

  // Set for one numeric factorization in the normal-equations mode
  const NormalMatrix* Normal;

  // The barrier's matrix in factor order (owned; made by bar_setup_factor), or NULL
  BarNormalSystem* System;
};

// The matrix of the normal equations as the assembly, the symbolic analysis and the
// solves read it: M = A_s Theta A_s' + slack scaling, bordered by one row per dense
// column (entries of A, diagonal minus the column's inverse scaling). Rows are in
// factor order for the numeric phase (unpermuted for the analysis); every column's
// rows are ascending. Owned by the caller.
struct NormalMatrix {
  int Rows;
  int Cols;
  const std::int64_t* ColStart;  // Cols
  const int* ColLen;
  const int* RowIndex;
  const double* ColValue;
  const std::int64_t* RowStart;  // Rows; row-wise copy, entries RowStart[i] .. RowEnd[i]-1
  const std::int64_t* RowEnd;
  const int* RowColIndex;
  const double* RowValue;
  const std::int64_t* RowPos;    // by row-wise entry: its position in the column-wise arrays
  const char* Sense;             // by row: '<', '>' or '='; '=' rows have no slack
  const int* DenseIndex;         // by column: dense index d (factor row Rows + d), -1 sparse
  const int* DenseColumn;        // by dense index: its column
  int NumDense;
  const double* Theta;           // Cols + Rows: column scaling, then slack scaling
  const double* CommonCoef;      // by column: the coefficient all its entries share, else 0; may be NULL
  const double* InvTheta;        // by column: the inverse scaling; NULL: 1 / Theta
};

// Per-thread record of a parallel factorization or sweep.
struct FactorTask {
  SolverModel* Model;
  BarrierState* State;        // NULL for the quadratic and augmented modes
  CholeskyFactor* Factor;
  PoolTask* Handle;           // pool task of this thread (NULL for task 0)
  int* RowMap;                // n: relative position of a factor row in the panel being built
  double* RawBlock;           // the dense work area as allocated
  double* Work;               // its 64-byte aligned start: block, temporary block, scatter area
  double* Rhs;                // vector of the running sweep
  int* ConeBuffer;            // cone count entries, or NULL
  int* BlockBuffer;           // column-block marks, or NULL
  int Index;                  // 0: the calling thread
  WorkTimer* Timer;           // the caller's counter (may be NULL)
  double MinPivot;            // this thread's smallest pivot measure
  int Replaced;
  int TwoByTwo;
  double MaxDropped;
  int Result;                 // 0, a limit status, or 10001 when the thread did not start
};

// Panels are at most this wide; the dense work blocks are this square.
inline constexpr int kPanelWidth = 192;
// Panel states.
inline constexpr std::int32_t kPanelUntouched = -3;
inline constexpr std::int32_t kPanelClaimed = -2;
inline constexpr std::int32_t kPanelDone = -1;

// The first column of the panel (or supernode) holding column j, from a partition
// array in the SuperPart / PanelPart form.
inline int barfactor_part_first(const int* part, int j) { return part[j] < 0 ? j + part[j] : j; }

// Creates a zeroed factor of dimension n with the environment's default thread
// count, its per-column arrays (none when n <= 0) and mutex; with pivoting 1 also
// PivotPerm, logging "Supernode pivoting enabled". 0 and *out, or 10001 and NULL.
[[nodiscard]] int barfactor_create(SolverEnv* env, int pivoting, int n, CholeskyFactor** out);
// Releases the factor with every array, its task records and its sub-factor. NULL ignored.
void barfactor_free(SolverEnv* env, CholeskyFactor* factor);
// Releases the structure and values of the symbolic analysis, so it can run again.
void barfactor_free_structure(SolverEnv* env, CholeskyFactor* factor);
// One record per thread with its buffers (scatter area zeroed); ScatterSize set
// first. 0 or 10001 (records made stay attached). No record when Threads <= 0.
[[nodiscard]] int bar_alloc_factor_tasks(SolverModel* model, BarrierState* state,
                                         CholeskyFactor* factor, WorkTimer* timer);
// Releases the records' buffers and the records.
void bar_free_factor_tasks(SolverEnv* env, CholeskyFactor* factor);
// Column j of L in factor numbering: rows[0] = j with value 1, then the rows below
// whose values exceed 1e-10 in magnitude, in list order; *count >= 1.
void barfactor_extract_column(const CholeskyFactor* factor, int j, int* count, int* rows,
                              double* values);

// One factorization of the factor's matrix on its threads: the normal equations
// (mode 0, normal given, rows in factor order), Q or the augmented matrix through
// the attached pattern (modes 1 and 2, normal NULL). Sets KeepTiny and RefineMode
// from dense columns and free columns (free_cols > 0); adds 0.75 x ParallelWork to
// timer. Returns 0 (a limit stop is stored in the model's status) or 10001.
[[nodiscard]] int barfactor_factor_double(SolverModel* model, CholeskyFactor* factor,
                                          const NormalMatrix* normal, int free_cols,
                                          int careful, WorkTimer* timer);
// The single-precision twin of barfactor_factor_double: panels stored in floats
// (made on first use, same layout), fronts and all accumulations in double, the
// same pivot rules; a measure below 1e-3 asks for refinement. The kernels and solves
// read the storage SingleValues names (set by both twins). 0 or 10001.
[[nodiscard]] int barfactor_factor_single(SolverModel* model, CholeskyFactor* factor,
                                          const NormalMatrix* normal, int free_cols,
                                          int careful, WorkTimer* timer);
// The factor dispatcher: barfactor_factor_double, or while SinglePrecision is 1
// barfactor_factor_single; a single-precision success with a pivot measure below
// kSingleGiveUpMeasure clears SinglePrecision for good and repeats the step in
// double at once. 0 or 10001.
[[nodiscard]] int barfactor_factor_dispatch(SolverModel* model, CholeskyFactor* factor, const NormalMatrix* normal,
                                            int free_cols, int careful, WorkTimer* timer);
// Sets SinglePrecision before the first iteration from QUOR_PAR_BARQUICKSTART (-1
// automatic: only factorizations that dwarf their assembly; 1 always; 0 never),
// never with quadratic constraints or dense-row transformations. nonzeros: of A.
void barfactor_choose_precision(SolverModel* model, CholeskyFactor* factor, std::int64_t nonzeros);
// The pivot measure under which a single-precision factorization is repeated in
// double, the factor staying double from then on.
inline constexpr double kSingleGiveUpMeasure = 1e-8;
// The panel kernel (single or double storage by SingleValues): assembles (fresh
// start, resume -3) or reloads (resume k >= 0) panel c, applies every update from finished panels and factors it. Returns -1
// when the panel is complete (its state stored -1), or the first column of the
// unfinished panel it waits for (its partial block stored back).
int barfactor_numeric_kernel(FactorTask* task, int c, int resume);
// The pivot kept when tiny pivots are replaced: d itself, or, when |d| is at most
// the tolerance |a| x 1e-10 (within 1e-12 .. 1e-6), that tolerance, negative for a
// dense row's negative pivot. *replaced counts a replacement.
double barfactor_replace_tiny(double d, double a, int dense_row, int* replaced);
// C += A B' for row-major A (rows x inner), B (cols x inner), C (leading dimension ldc).
void barfactor_dense_gemm(int rows, int cols, int inner, const double* a, const double* b,
                          double* c, int ldc);
// Dense rate test of the statistics: memory (bytes) and seconds of one iteration's
// factorization and solves, given the state's rows + columns and nonzeros of A.
// 0, or 10001 with both outputs -1.
[[nodiscard]] int barfactor_benchmark(SolverEnv* env, const CholeskyFactor* factor,
                                      std::int64_t rows_cols, std::int64_t nonzeros,
                                      double* memory, double* seconds);

// Matrix modes.
inline constexpr int kFactorNormal = 0;
inline constexpr int kFactorQuadratic = 1;
inline constexpr int kFactorKkt = 2;

// ---- Factor operations the barrier iterations call (barnormal.cpp; after bar_setup_factor) ----
struct SolverModel;
struct BarrierState;
struct WorkTimer;

// barfactor_create and barfactor_free under the names the iterations use.
[[nodiscard]] int bar_create_factor(SolverEnv* env, int pivoting, int n, CholeskyFactor** out);
void bar_free_factor(SolverEnv* env, CholeskyFactor* factor);
// One numeric factorization of M = A Theta A' plus the slack scaling (Theta from
// state->Theta), bordered by the dense columns. Sets MinPivot, RefineMode; adds 0.75 x
// ParallelWork to the timer. A limit reached stores its status in the model. 0, or
// 10001 (also when bar_setup_factor has not run).
[[nodiscard]] int barfactor_factor(SolverModel* model, BarrierState* state, CholeskyFactor* factor,
                                   WorkTimer* timer);
// Solves -Theta^-1 x + A' y = r_x, A x = r_y (A with a +1 slack column for every row
// whose sense is not '='): x has n + m entries, y m, in the model's order. Adds
// 0.75 x SolveWork and 0.75 x (11 m + 4 n) to the timer. Returns 0.
int barlinsolve_solve(SolverModel* model, BarrierState* state, CholeskyFactor* factor, double* x,
                      double* y, const double* r_x, const double* r_y, WorkTimer* timer);
// Refines (x, y), the result of the last barlinsolve_solve, on the augmented system
// with tolerance RefineTol: Krylov when RefineMode is 2, else iterative. The norms of
// the row and column residual blocks go to *row_norm and *col_norm. Without memory
// for its work vectors (x, y) stay as they are.
void barrefine_refine(SolverModel* model, BarrierState* state, CholeskyFactor* factor, double* x,
                      double* y, const double* r_x, const double* r_y, double* row_norm,
                      double* col_norm, WorkTimer* timer);
