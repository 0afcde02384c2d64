#pragma once
// What the LP and the main presolve drivers share: the end of a presolve with its
// status, the answer for a conversion not in the build, and the dependent-row pass.
#include "presolve/prepwork.h"

struct SolverModel;

// Frees the presolved model; code mapped (lpprep_map_status): 3, 4, 5, 9, 11, 16 and
// -1000 go to *status with result 0, any other code is the result with *status 0.
int prepdriver_finish(SolverModel* model, int code, int* status);
// 10024 with "<what> is not available in this build" recorded.
int prepdriver_not_available(SolverEnv* env, const char* what);
// Linearly dependent rows removed in mode 1 (equality rows) or 2 (with dual
// reductions), charged to the working model's counter. 0 or an error code.
[[nodiscard]] int prepdriver_dependent_rows(SolverEnv* env, PresolveWork* w, int mode);
