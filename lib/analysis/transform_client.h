#pragma once
// The compute-server calls of the derivations that change or presolve the model
// itself. Until the client carries them no model is remote, so they are reached only
// when that changes; they refuse (10024 with the client's message).
struct SolverModel;

// The feasibility relaxation of a remote model, made on the server. 0 or an error code.
int client_feasrelax(SolverModel* model, int type, int minrelax, const double* lbpen, const double* ubpen,
                     const double* rhspen, double* feasobj) noexcept;
// The fixed form of a remote model, made on the server. 0 or an error code.
int client_convert_to_fixed(SolverModel* model) noexcept;
// The presolved model of a remote model, mirrored locally; *out NULL on failure.
int client_presolve_model(SolverModel* model, SolverModel** out) noexcept;
