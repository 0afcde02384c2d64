#pragma once
// Dense columns of the barrier: columns whose products would fill A Theta A' are
// taken out of it and become nodes of their own after the rows, bordered into the
// factor with negative pivots.
#include <cstdint>

struct SolverEnv;
struct SolverModel;
struct BarrierState;
struct WorkTimer;
struct CholeskyFactor;
struct NormalMatrix;

// How the dense columns were chosen.
enum class DensePath { kNone, kLength, kLengthWithFill, kSeparator };

// Picks the dense columns of the model's constraint matrix into the state:
// DenseIndex (by column: its position in the list, -1 sparse), DenseColumn (the
// list) and NumDense. By graph separation when QUOR_PAR_BARDENSESEP is 1 or the
// state's OrderRetry is set, else by length (QUOR_PAR_BARDENSETHRESH and
// QUOR_PAR_BARDENSECOUNT override the automatic thresholds). A limit reached during
// the fill estimate is stored as the model's status and ends the detection with 0.
// 0 or 10001 (no arrays left behind). path (may be NULL) records the method.
[[nodiscard]] int bardense_detect(SolverModel* model, BarrierState* state, WorkTimer* timer,
                                  DensePath* path);

// Product form of the dense columns (factor's DenseRows 1): after a numeric
// factorization, each dense column's row of L (times the pivots, through the
// transformations so far, scaled by sqrt(Theta)) becomes a rank-one update of the
// pivots along the row's pattern, kept as coefficients (DenseVecA) and values
// (DenseVecB); InvPivots follow the updated pivots. 0 or 10001.
[[nodiscard]] int bardense_update_factor(SolverEnv* env, CholeskyFactor* factor, const NormalMatrix* a);
// Applies the stored transformations to v, forward (before the pivots) and
// backward (after them), in a solve.
void bardense_forward(const CholeskyFactor* factor, double* v);
void bardense_backward(const CholeskyFactor* factor, double* v);
