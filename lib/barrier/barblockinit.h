#pragma once
// Column blocks of the normal equations: many columns of A that share one list of
// rows in the lower part of the factor order are added to a panel as one dense
// product instead of column by column.
struct SolverEnv;
struct CholeskyFactor;
struct NormalMatrix;

// Finds the blocks of a (rows in factor order, columns ascending) and stores them
// in the factor, with BlockFraction and the refreshed work estimates; no blocks
// when rows with more than 4 entries start within 20 of the last row or when the
// blocked cost is under 1e6 or half the total. 0 or 10001 (then no blocks).
[[nodiscard]] int barblockinit_detect_blocks(SolverEnv* env, CholeskyFactor* factor, const NormalMatrix* a);
// 1 / (count - i + sqrt(2)) + sum of 1 / (row + 1) over rows[i..], i the first
// position whose row is at least d.
double barblockinit_pattern_score(int count, const int* rows, int d);
// Releases the block structure.
void barblockinit_free(SolverEnv* env, CholeskyFactor* factor);
