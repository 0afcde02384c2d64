#pragma once
// Flow path cuts (type 9) on paths of flow-conservation rows: rows of +1/-1 entries over
// non-negative, non-binary columns, some of them switched by a binary through a
// variable upper bound.
struct MipNode;
struct MipState;
struct FlowPath;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0, 10001 or
// an error of adding a cut; a work or time limit ends it quietly.
[[nodiscard]] int flowpath_separate(MipNode* node, MipState* state, const double* x, int* cut_count, double* work);
// The gain of appending row (direction dir) at position k with in_count listed in-arcs;
// -1e100 when it cannot be appended.
double flowpath_node_value(int row, int dir, int k, int in_count, FlowPath* path);
// Appends the row at position k.
void flowpath_add_node(int row, int dir, int k, FlowPath* path);
