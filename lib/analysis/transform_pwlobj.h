#pragma once
// The piecewise-linear objective written as a MIP: segment columns, breakpoint
// binaries, linking rows and SOS1 pairs in place of the function.
struct SolverModel;

// A copy of the model without piecewise-linear objective: a convex term becomes one
// column per segment tied to its variable by an equality; any other term an
// incremental formulation with one binary per breakpoint (long pieces, 1e6 wide and
// more, get an extra binary and an SOS1 pair instead of a big coefficient). 0 with
// *out NULL for a model without such terms; 10001 or a building call's error with
// *out NULL.
[[nodiscard]] int transform_pwlobj_mip_copy(SolverModel* model, SolverModel** out);
