// Recording of interface calls while no recorder is built in: a requested recording
// stays off, so no environment ever carries a recorder.
#include "remote/record.h"

int record_start(SolverEnv* /*env*/) noexcept { return 0; }
int record_env_start(SolverEnv* /*env*/) noexcept { return 0; }
int record_param_change(SolverEnv* /*env*/, const char* /*name*/, const char* /*value*/) noexcept { return 0; }
int record_reset_params(SolverEnv* /*env*/) noexcept { return 0; }
void record_free_env(SolverEnv* /*env*/) noexcept {}
void record_end(SolverEnv* /*env*/) noexcept {}
int record_derived_model(SolverModel* /*source*/, SolverModel* /*model*/, int /*kind*/) noexcept { return 0; }
