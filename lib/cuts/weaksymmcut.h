#pragma once
// Cuts from the aggregated model of colour classes.
// Not built yet: the separator finds no cut and returns 0.
struct MipNode;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int weaksymmcut_separate(MipNode* node, int* cut_count, double* work);
