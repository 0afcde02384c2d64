#pragma once
// Reductions by small sub-models: a piece of the working model is copied into a model
// of its own, solved by the library's ordinary solve, and the answer comes back as
// fixings (components) or as affine substitutions on one articulation column (blocks,
// presolve/prepbi.h). The sub-models live only while their piece is handled.
#include <cstdint>

#include "presolve/prepwork.h"

struct SolverModel;
struct WorkMeter;

// Every connected component of the working model but the largest (columns linked by
// rows, SOS, quadratic rows and quadratic objective terms) solved alone and its columns
// fixed at the optimum; the largest only when an earlier one stayed unsolved and it
// holds under half of the total size. *count: the constraints of the solved components.
// With QUOR_PAR_PRECONNECTED -1 the first unsolved component ends the pass. Nothing with
// general constraints. 0, 3 (a fixing proved the model infeasible), 10001, or the first
// error of the model interface or of a nested solve; reductions made stay.
[[nodiscard]] int prepcomp_solve_components(PresolveWork* w, SolverEnv* env, WorkMeter* meter, int* count);

// Shared with the block pass.
// A model named "sub" over the working model's columns cols[0..n) (costs, bounds, types;
// a semi-continuous threshold becomes the bound it stands for), no rows yet. 0 or an
// error of the model interface (*out null).
[[nodiscard]] int prepcomp_new_submodel(SolverEnv* env, const PresolveWork* w, const int* cols, int n,
                                        SolverModel** out);
// The nested-solve environment of sub for a piece of nnz entries: a sub-MIP environment
// at the presolve's level and thread count, no cutoff, zero gaps, a work budget from the
// piece's size and the pass meter; blocks stop at 500 nodes and keep the presolve's
// presolve-side settings, components solve without presolve.
void prepcomp_setup_env(SolverEnv* env, const PresolveWork* w, SolverModel* sub, const WorkMeter* meter,
                        std::int64_t nnz, bool block);
// Solves sub and reads its status and, when optimal, its solution into x (the piece's
// columns in order; values of non-continuous columns rounded with round_integers). 0 or
// an error; *status 12 when the optimum fails the tolerance check.
[[nodiscard]] int prepcomp_solve(SolverEnv* env, PresolveWork* w, SolverModel* sub, bool round_integers,
                                 double* x, int* status);
