// The model side of the compute-server client beyond the core operations: name
// lookups on the server, and the parts not carried yet (server-side environments of
// concurrent and multi-objective runs, derived models and local copies), which refuse.
#include "model/client_model.h"

#include <cstring>

#include "model/clientroutines.h"
#include "model/model.h"
#include "quorix_c.h"
#include "remote/async.h"
#include "remote/client.h"
#include "remote/rpc.h"
#include "remote/rpccall.h"
#include "remote/session.h"
#include "runtime/errors.h"

namespace {

constexpr int kRoutineVarByName = 24;
constexpr int kRoutineConstrByName = 25;
constexpr int kRoutineQConstrByName = 70;

// Routines 24, 25 and 70: the server's index of a named element.
int by_name(SolverModel* model, int routine, const char* name, int* index) {
  *index = -1;
  SolverEnv* env = model->Env;
  if (async_remote_busy(env)) {
    errors_printf(env, QRX_ERROR_OPTIMIZATION_IN_PROGRESS, 1, "Optimization in progress");
    return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
  }
  ClientSession* s = client_session(env);
  rpc_lock_session(s);
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  int rc = rpc_call_expect(s, routine, nullptr, 2, &a);
  for (int k = 0; rc == 0 && k < 2; ++k)
    if (s->reply_type[k] != kRpcInt || s->reply_elems[k] != 1 || !s->reply_data[k]) {
      session_message(s, "Unrecognized response from server");
      rc = QRX_ERROR_NETWORK;
    }
  if (rc == 0) rc = *static_cast<const int*>(s->reply_data[0]);
  if (rc == 0) *index = *static_cast<const int*>(s->reply_data[1]);
  (void)rpc_unlock_session(s);
  client_poll(env, rc);
  return rc;
}

}  // namespace

int client_new_concurrent_env(SolverModel* model, int /*index*/) noexcept { return client_not_available(model->Env); }
int client_new_multiobj_env(SolverModel* model, int /*index*/) noexcept { return client_not_available(model->Env); }
void client_discard_concurrent_envs(SolverModel* /*model*/) noexcept {}
void client_discard_multiobj_envs(SolverModel* /*model*/) noexcept {}

int client_get_var_by_name(SolverModel* model, const char* name, int* index) noexcept {
  return by_name(model, kRoutineVarByName, name, index);
}

int client_get_constr_by_name(SolverModel* model, const char* name, int* index) noexcept {
  return by_name(model, kRoutineConstrByName, name, index);
}

int client_get_qconstr_by_name(SolverModel* model, const char* name, int* index) noexcept {
  return by_name(model, kRoutineQConstrByName, name, index);
}

int client_derived_model(SolverModel* model, SolverModel** out, int /*kind*/) noexcept {
  *out = nullptr;
  return client_not_available(model->Env);
}

int client_fetch_model_copy(SolverModel* model, SolverEnv* /*env*/, SolverModel** out, int /*kind*/) noexcept {
  *out = nullptr;
  return client_not_available(model->Env);
}
