#pragma once
// Builds the working model of a model for the LP presolve (is_mip 0) or the MIP
// presolve (is_mip 1).
#include "presolve/prepwork.h"

struct MipState;
struct ModelData;

// 0 with *out the new working model; 10001 (memory), 10025 (symmetric Q beyond two
// billion entries) or a status of the compressed loader, with *out null and nothing
// left behind. parent (optional) is the MIP search the build is made for.
[[nodiscard]] int preputil_build_working_model(SolverModel* model, MipState* parent, int is_mip, WorkTimer* timer,
                                               PresolveWork** out);

// Fills both compressed forms of a plain LP from the model's columns, dropping entries
// of magnitude 1e-13 or less; sets the row and column lengths, nnz and
// compressed_entries. 0 or 10001.
[[nodiscard]] int lpprecs_load_compressed(SolverEnv* env, PresolveWork* w, const ModelData* d);
