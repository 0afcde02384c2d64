// The model side of the compute-server client while no model is remote.
#include "model/client_model.h"

#include "model/model.h"
#include "remote/client.h"

int client_new_concurrent_env(SolverModel* model, int /*index*/) noexcept { return client_not_available(model->Env); }
int client_new_multiobj_env(SolverModel* model, int /*index*/) noexcept { return client_not_available(model->Env); }
void client_discard_concurrent_envs(SolverModel* /*model*/) noexcept {}
void client_discard_multiobj_envs(SolverModel* /*model*/) noexcept {}

int client_get_var_by_name(SolverModel* model, const char* /*name*/, int* index) noexcept {
  *index = -1;
  return client_not_available(model->Env);
}

int client_derived_model(SolverModel* model, SolverModel** out, int /*kind*/) noexcept {
  *out = nullptr;
  return client_not_available(model->Env);
}

int client_fetch_model_copy(SolverModel* model, SolverEnv* /*env*/, SolverModel** out, int /*kind*/) noexcept {
  *out = nullptr;
  return client_not_available(model->Env);
}

int client_get_constr_by_name(SolverModel* model, const char* /*name*/, int* index) noexcept {
  *index = -1;
  return client_not_available(model->Env);
}

int client_get_qconstr_by_name(SolverModel* model, const char* /*name*/, int* index) noexcept {
  *index = -1;
  return client_not_available(model->Env);
}
