#pragma once
// Structure detections of the MIP set-up over a model's data (tree_detect.cpp).
#include <vector>

struct ModelData;

// Columns defined by an '=' row with right-hand side 0: the unique +1 (else -1) column
// of the row, continuous before integer, or the widest column of a balanced +-1 row of
// at least 4 bounded columns; each column at most once, with its row. 0.
int tree_detect_defined_columns(const ModelData* d, const char* types, std::vector<int>* cols,
                                std::vector<int>* rows);
// Branch sets: '=' rows with right-hand side 1 over at least 10 binaries with
// coefficient 1, each member in at most 6 rows and linked to its chain neighbours by
// exactly two small rows; members in chain order, set s at [starts[s], starts[s + 1]).
// Nothing on a model with SOS constraints. 0.
int tree_detect_branch_sets(const ModelData* d, const char* types, std::vector<int>* starts,
                            std::vector<int>* members);

struct MipState;
// The cut aggregation length that chains of flow rows suggest: '=' rows over continuous
// columns with unit coefficients, linked through their free columns (no binary bounds
// them, at most two nonzeros); walks along the links of more than 10 rows are chains.
// With at least 100 such rows, *length is half the longest chain up to 10 (15 once the
// search restarted); otherwise it is left alone. 0 or 10001.
[[nodiscard]] int tree_detect_aggregation_length(const MipState* state, int restarted, int* length, double* work);
