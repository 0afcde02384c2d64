#pragma once
// The compute-server and recording calls of the derivations that change or presolve
// the model itself. Until the client and the recorder carry them no model is remote
// or recorded, so they are reached only when that changes; the client calls refuse
// (10024 with the client's message) and the recorder writes nothing.
struct SolverModel;

// The feasibility relaxation of a remote model, made on the server. 0 or an error code.
int client_feasrelax(SolverModel* model, int type, int minrelax, const double* lbpen, const double* ubpen,
                     const double* rhspen, double* feasobj) noexcept;
// The fixed form of a remote model, made on the server. 0 or an error code.
int client_convert_to_fixed(SolverModel* model) noexcept;
// The presolved model of a remote model, mirrored locally; *out NULL on failure.
int client_presolve_model(SolverModel* model, SolverModel** out) noexcept;
// Records a feasibility-relaxation call on a recorded model. 0 or an error code.
int record_feasrelax(SolverModel* model, int type, int minrelax, const double* lbpen, const double* ubpen,
                     const double* rhspen) noexcept;
