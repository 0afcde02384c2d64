#pragma once
// The dense contribution of column blocks to a panel of the normal equations.
struct CholeskyFactor;

// Adds, for each listed block, sum over members l of B[r, l] Theta_l B[k, l] for
// every common row r >= c and every panel column k <= r that is a common row;
// entries go to the panel's w x w block (rows inside the panel) or its stored
// rectangle, through row_map.
void barblock_assemble(const CholeskyFactor* factor, int c, int w, const int* row_map,
                       const int* blocks, int nblocks, double* block, double* rect);
