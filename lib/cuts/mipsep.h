#pragma once
// Cover cuts found by solving a separation sub-MIP: an aggregation of the model's rows
// into a knapsack row together with a cover of it that cuts the node's point off.
struct MipNode;

// Separates at x (one value per column; the node's reduced costs, when its result holds
// x, order the lifting). Gives up when the sub-MIP would exceed 0.3 x size_factor x
// (columns + 2 rows) of the model or no binary is fractional. Adds the cuts it finds
// to the node and raises *cut_count by their number; work grows by what the sub-MIP and
// the cover routine spend. 0, 10001, or an error of the model interface, of the nested
// solve, of the cover routine or of the side-effect list.
[[nodiscard]] int mipsep_separate(MipNode* node, const double* x, int* cut_count, double size_factor, double* work);
