#pragma once
// The heuristic dispatcher: which primal heuristics run on a node whose relaxation was
// solved to optimality, with what budget, in which order; each run timed on the meter
// of its source id and counted in the statistics (entry 18 + id: calls, 69 + id: calls
// that found a solution).
//
// This first dispatcher runs the two roundings at every such node and, at the final
// root call, the fix-and-propagate completion of the relaxation point; the rest of the
// sequence comes with the heuristics it calls.
#include "mip/tree.h"

struct MipNode;
struct WorkerContext;
struct Relaxation;
struct WorkTimer;
struct WorkMeter;

// The heuristic meters of a state follow its 22 search and 11 auxiliary meters.
inline constexpr int kHeurMeterBase = kMipSearchMeters + 11;
// Statistics entries: calls of source s at kHeurStatCalls + s, successes at kHeurStatFound + s.
inline constexpr int kHeurStatCalls = 18;
inline constexpr int kHeurStatFound = 69;
// The phase meter heuristics are timed on.
inline constexpr int kHeurPhaseMeter = 4;

// The four RINS switches of a worker (all on at the root).
struct RinsSwitches {
  int rins0;
  int rins1;
  int third;
  int guided;
};

// Runs the heuristics for node after an optimal relaxation solve. final_root: the root
// loop's last call. phase: the 22 phase meters; heur: the 51 heuristic meters; stats:
// the statistics array; node_count: the worker's nodes done (0 at the root). Returns 0,
// 10001 or 10011 (any other error of a heuristic ends the call with 0).
[[nodiscard]] int heur_dispatch(MipNode* node, WorkerContext* worker, Relaxation* rel, int ignored, int final_root,
                                int* rins_step, RinsSwitches* switches, int* guided_step, double node_count,
                                WorkMeter* phase, WorkMeter* heur, double* stats, WorkTimer* work);

// The call of the root loop and of node processing: heur_dispatch with the root
// state's meters and statistics, when the node's relaxation is optimal and fractional.
[[nodiscard]] int heur_dispatch_node(MipNode* node, WorkerContext* worker, int final_root, WorkTimer* work);

// The guided-RINS variant to run: 1 when its upper confidence bound is higher.
int heur_bandit_choose(double s0, double s1, double c0, double c1);
