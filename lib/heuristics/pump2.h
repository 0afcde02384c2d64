#pragma once
// The voting rounding: the node's relaxation point rounded at random twenty times on
// fresh engines over the global domain, every integer column on which all twenty
// roundings agree fixed there, and the rest solved as a sub-MIP (source 28).
#include "heuristics/heuroutcome.h"

struct MipNode;
struct WorkerContext;
struct WorkTimer;

// Rounds of the vote.
inline constexpr int kPump2Rounds = 20;

// The lower of the two values a rounding of v in [l, u] votes between: l when l = u;
// else r = floor(v + 0.5) when v has a fractional part above 1e-5 or r is not above l;
// else r - 1 (an integral v votes between r - 1 and r).
double pump2_lower_value(double v, double l, double u);

// Runs the voting rounding on node's optimal relaxation. *best (may be null): 1e100 or
// the sub-MIP's accepted objective; *outcome (may be null). 0, 10001 or 10011.
[[nodiscard]] int pump2_heuristic(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work,
                                  HeurOutcome* outcome);
