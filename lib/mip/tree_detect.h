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
