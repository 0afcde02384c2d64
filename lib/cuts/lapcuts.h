#pragma once
// Lift-and-project cuts; mode 1 on the Gomory candidates, mode 0 on the fractional list.
// Not built yet: the separator finds no cut and returns 0.
struct MipNode;
struct Relaxation;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int lapcuts_separate(MipNode* node, Relaxation* rel, const double* x, int count, const int* list, int mode, int pass, int* cut_count, double* work);
