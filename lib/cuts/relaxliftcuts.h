#pragma once
// Relax-and-lift cuts of rows tight at the point: inactive terms of long rows relaxed to
// their bounds, a binary lifted back through variable-bound rows and implied bounds.
struct MipNode;

// Adds the cuts it finds to the node (type 24) and raises *cut_count by their number. 0
// or an error code.
[[nodiscard]] int relaxliftcuts_separate(MipNode* node, const double* x, int* cut_count, double* work);
