#pragma once
// Recording of interface calls as far as environments call it. Until the recorder
// exists no recording is ever opened, so environments never carry a recorder.
struct SolverEnv;
struct SolverModel;

// Opens the next free recording file and sets env's recorder. 0 or an error code.
int record_start(SolverEnv* env) noexcept;
// Records the environment's creation, processor counts and parameters.
int record_env_start(SolverEnv* env) noexcept;
int record_param_change(SolverEnv* env, const char* name, const char* value) noexcept;
int record_reset_params(SolverEnv* env) noexcept;
void record_free_env(SolverEnv* env) noexcept;
void record_end(SolverEnv* env) noexcept;
// Records the making of a derived model (kinds as client_derived_model) and switches
// recording on for it. 0 or an error code.
int record_derived_model(SolverModel* source, SolverModel* model, int kind) noexcept;
