#pragma once
// The cut separation pass. The family indices, the pool limits and the cut row
// utilities that the search's cut pool shares are in mip/cut_shared.h.
//
// A pass decides from the MIP state's family levels, the pass number (0-99 root passes,
// 100 and up tree passes) and the work each family has cost so far which cut families
// run, prepares what several separators share (implied bounds, the bound-substitution
// table, the GUB structure), and calls the separators in one fixed order, each inside
// its family's work meter and with its call counters. Separators hand their cuts to the
// node's side-effect record and raise the caller's cut count; the pass adds no cut.
#include <cstdint>

#include "mip/cut_shared.h"

struct ModelData;
struct MipNode;
struct MipState;
struct Relaxation;
struct WorkerContext;
struct WorkMeter;
struct WorkTimer;

// One separation pass at node (see the file comment). meters (kCutMeterCount records)
// and stats (the caller's statistics array) may be NULL: then no budget applies and
// nothing is counted. 0 when the pass ended normally (also early, or when the search
// status left "in progress"), else the error of the first step that failed.
[[nodiscard]] int cut_separation_pass(MipNode* node, Relaxation* rel, WorkerContext* worker, int pass, int* cut_count,
                                      WorkMeter* meters, double* stats, WorkTimer* work);
// The closing step for quadratic models (family index 18). rel is not used. 0 or an
// error code.
[[nodiscard]] int cut_closing_pass(MipNode* node, Relaxation* rel, int* cut_count, WorkMeter* meters, double* stats,
                                   WorkTimer* work);
// Clears *flag when family t has overrun its work budget (W: the search's total work).
void cut_family_over_budget(const MipState* state, WorkMeter* meters, const double* stats, int t, int* flag,
                            const double* work, double total_work);
// The Gomory pass limit and the largest rank of Gomory cuts in pass `pass` at node.
void cut_gomory_limits(const MipNode* node, int pass, int* limit, int* max_rank);
// Separators read rows as stored only while the model holds no scaling and no negated
// columns; otherwise they find nothing (which only weakens).
bool cut_stored_form_is_plain(const ModelData* d);
