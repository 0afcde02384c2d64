#pragma once
// The MIR family: MIR, flow cover and strong CG cuts from aggregated rows.
// Not built yet: the separator finds no cut and returns 0.
struct MipNode;
struct MipState;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int mir_separate(MipNode* node, MipState* state, const double* x, const double* reduced_costs, int mir_value, int flow_cover_value, int reserved, int strong_cg_value, void* none, const int* implied_lower, const int* implied_upper, int* cut_count, double* stats, double* work);
