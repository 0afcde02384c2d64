#pragma once
// Pseudocost tables: per column the count and the sum of observed gains per unit
// change, down and up. Until branching is built they are plain counts and sums.
struct SolverEnv;
struct MipState;

struct PseudocostTable {
  int n;
  double* count[2];      // [0] down, [1] up
  double* sum[2];
  int threshold;         // reliability count: fewer observations count as unreliable
};

// An empty table over the state's columns. 0 or 10001.
[[nodiscard]] int pcostset_create(MipState* state, const PseudocostTable* source, const int* colmap,
                                  PseudocostTable** out);
void pcostset_free(SolverEnv* env, PseudocostTable** slot);
void pcostset_set_threshold(PseudocostTable* table, int value);
// Adds the gain of a branch on column j: gain (floored at 1e-10) / (|change| + 0.001).
void pcostset_update(PseudocostTable* table, int j, double change, double gain);
// Down and up estimates at value: average gain (1e-6 without observations) times
// the distance to the floor and to the ceiling.
void pcostset_estimate(const PseudocostTable* table, int j, double value, double* down, double* up);
