#pragma once
// The symbolic analysis of the barrier factor: column structures along the
// elimination tree, supernodes with amalgamation, the final numbering, panels,
// update lists, the task schedule and the work estimates; the value storage; the
// "Barrier statistics:" block.
#include <cstdint>

struct SolverEnv;
struct SolverModel;
struct CholeskyFactor;
struct NormalMatrix;

// Builds the static structure of factor from its n, NumNormalRows, Perm, Threads and
// MatrixMode: mode 0 reads normal (rows unpermuted), modes 1 and 2 the attached
// pattern (normal NULL). Perm is composed with the new numbering (InvPerm too when
// present). Fills ColCount, ColRows, SuperPart, PanelPart, UpdateStart/Source/Pos,
// the tasks, FactorNz, IndexCount, FactorOps, SmallOps, ProductCost and the work
// estimates; lowers Threads to 1 for small factors. 0 or 10001 (the factor keeps
// what it holds, released with it).
[[nodiscard]] int barsymbolic_analyse(SolverEnv* env, CholeskyFactor* factor,
                                      const NormalMatrix* normal);
// The task schedule of an analysed factor: subtrees of at most max(root work /
// threads / 10, min_work) form one task, other supernodes one task per panel, and
// runs of independent tasks are batched while their work stays within min_work.
// The analysis uses min_work 1e6. 0 or 10001.
[[nodiscard]] int barsymbolic_build_tasks(SolverEnv* env, CholeskyFactor* factor, double min_work);
// SolveWork, SerialWork and ParallelWork from the counts.
void barsymbolic_estimate_work(CholeskyFactor* factor);
// Corrector settings of the main loop from the work of one solve and one
// factorization: *limit = floor(0.1 / q) in 1..20 and *setting 3 when q > 0.2,
// else 5, with q = (4 nonzeros + SolveWork) / ParallelWork.
void barsymbolic_corrector_limits(const CholeskyFactor* factor, std::int64_t nonzeros, int* limit,
                                  int* setting);
// (Re)allocates the value storage: FactorNz + 7 doubles, ColValues pointed at the
// 64-byte aligned start plus the counts before each column. 0 or 10001.
[[nodiscard]] int barsymbolic_alloc_values(SolverEnv* env, CholeskyFactor* factor);
// For every row-wise entry, its position in its (ascending) column. pos has one
// entry per row-wise entry (indexed like RowColIndex). 0 or 10001.
[[nodiscard]] int barsymbolic_row_positions(SolverEnv* env, int rows, int cols,
                                            const std::int64_t* col_start, const int* col_len,
                                            const int* row_index, const std::int64_t* row_start,
                                            const std::int64_t* row_end, const int* row_col,
                                            std::int64_t* pos);
// x rounded to the coarsest power of ten within 10 percent (values below 1 unchanged):
// 3456 -> 3500, 9.5 -> 10, 7 -> 7.
double barsymbolic_round_figure(double x);

// The figures of the statistics block beside the factor's own.
struct BarStatistics {
  int dense_cols;
  int free_vars;
  std::int64_t aat_nnz;  // both triangles: half is printed
  double memory;         // bytes (barfactor_benchmark)
  double seconds;        // per iteration (barfactor_benchmark)
};
// Logs the "Barrier statistics:" block.
void barsymbolic_print_statistics(SolverEnv* env, const CholeskyFactor* factor,
                                  const BarStatistics& stats);
// The statistics of the barrier's factor: nothing, and nothing measured, unless
// OutputFlag > 0 or a user callback is set; else the benchmark, then the block.
// 0, or 10001 when the benchmark cannot allocate.
[[nodiscard]] int barsymbolic_statistics(SolverModel* model, const CholeskyFactor* factor,
                                         BarStatistics stats, std::int64_t rows_cols,
                                         std::int64_t nonzeros);
