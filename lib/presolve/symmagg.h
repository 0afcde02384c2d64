#pragma once
// Aggregation of symmetry classes.
// Until its reductions are built, every pass here changes nothing and returns 0; presolve
// then simply does not reduce what the pass would.
#include "presolve/prepwork.h"

struct MipState;
struct SolverModel;

// Aggregates continuous columns of one symmetry class; *count the classes aggregated. 0 or an error code.
[[nodiscard]] int symmagg_aggregate_classes(double refine, double work_limit, SolverEnv* env, PresolveWork* w, int effort, int mode, int* count);
