#pragma once
// BQP cuts, with the PSD cuts inside the same call.
// Not built yet: the separator finds no cut and returns 0.
struct MipNode;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int bqpcuts_separate(MipNode* node, const double* x, int bqp, int psd, int* cut_count, double* work);
