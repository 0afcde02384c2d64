#pragma once
// The row-wise copy of the constraint matrix kept in ModelData beside the stored
// column-wise one: built on demand, dropped whenever the data changes.
struct SolverModel;
struct ModelData;

// Rebuilds the copy from the stored columns (the old copy freed first): row i holds
// RowStart[i] .. RowEnd[i]-1 of RowColIndex / RowValue in increasing column order,
// with the stored values. 0 or 10001 (then no copy is left).
int misc_build_row_matrix(SolverModel* model);
// Drops the copy; nothing without one.
void misc_free_row_matrix(SolverModel* model);
