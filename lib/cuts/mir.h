#pragma once
// The MIR family's separator: MIR (type 7), flow cover (type 8) and strong CG (type
// 21) cuts from rows aggregated along short paths of model rows and cut rows.
struct MipNode;
struct MipState;

// Cut types of the family.
inline constexpr int kMirCutType = 7;
inline constexpr int kFlowCoverCutType = 8;
inline constexpr int kStrongCGCutType = 21;

// Adds the cuts it finds to the node and raises *cut_count by their number. x: the
// point (columns, then model-row slacks). The levels: 0 off, 1 at the root, 2 or more
// everywhere. reduced_costs, reserved, none and the implied-bound arrays are not read.
// stats (may be NULL) keeps entries 12 and 13 (auxiliary LPs and the cuts they led
// to). 0, 10001, or the first error of adding a cut.
[[nodiscard]] int mir_separate(MipNode* node, MipState* state, const double* x, const double* reduced_costs,
                               int mir_value, int flow_cover_value, int reserved, int strong_cg_value, void* none,
                               const int* implied_lower, const int* implied_upper, int* cut_count, double* stats,
                               double* work);
