#pragma once
// Lift-and-project cuts; mode 1 on the Gomory candidates, mode 0 on the fractional list.
// One membership LP per candidate column over the inner columns and tight rows; its
// duals combine the rows, and the MIR rounding of that combination is the cut.
struct MipNode;
struct Relaxation;

// Adds the cuts it finds to the node (type 28) and raises *cut_count by their number.
// Fewer than 5 candidates, a quadratic model or a point off its bounds give nothing.
// 0 or an error code.
[[nodiscard]] int lapcuts_separate(MipNode* node, Relaxation* rel, const double* x, int count, const int* list, int mode, int pass, int* cut_count, double* work);
