#pragma once
// Builds the working model of a model for the LP presolve (is_mip 0) or the MIP
// presolve (is_mip 1).
#include "presolve/prepwork.h"

struct ModelData;

// 0 with *out the new working model; 10001 (memory), 10025 (symmetric Q beyond two
// billion entries) or a status of the compressed loader, with *out null and nothing
// left behind. parent (optional) is the MIP search the build is made for.
[[nodiscard]] int preputil_build_working_model(SolverModel* model, void* parent, int is_mip, WorkTimer* timer,
                                               PresolveWork** out);

