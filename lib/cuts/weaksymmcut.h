#pragma once
// Cuts from the aggregated model of colour classes: an equitable partition of the
// model's columns and rows sums into a smaller MIP whose root search runs once; its
// cuts, strengthened rows and column bounds are lifted back onto the member columns.
struct MipNode;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0, 10001 or
// the first error of building or solving the aggregate or of adding a cut.
[[nodiscard]] int weaksymmcut_separate(MipNode* node, int* cut_count, double* work);
