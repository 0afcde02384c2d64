// Fills the function tables of the lower folders. The tables are written once, under
// std::call_once, before any environment exists, and only read afterwards, so the
// solvers read them without a lock.
#include "solve/hookinit.h"

#include <mutex>

#include "model/model.h"
#include "remote/client.h"
#include "remote/record.h"
#include "runtime/envremote.h"
#include "runtime/querycb.h"
#include "solve/querycb_action.h"
#include "solve/querycb_solfile.h"

namespace {

std::once_flag g_installed;

void install_callbacks() {
  querycb_ops.model_env = [](const SolverModel* m) { return m->Env; };
  querycb_ops.model_root = [](SolverModel* m) { return m->Root ? m->Root : m; };
  querycb_ops.model_remote_id = [](const SolverModel* m) { return m->RemoteId; };
  querycb_ops.model_in_callback = [](SolverModel* m) { return &m->InCallback; };
  querycb_ops.offer_solution = querycb_offer_solution;
  querycb_ops.write_solfile = querycb_write_solfile;
}

void install_remote() {
  EnvRemoteOps& r = envremote_ops;
  r.set_param = client_set_param;
  r.reset_params = client_reset_params;
  r.fix_tune_param = client_fix_tune_param;
  r.disconnect = client_disconnect;
  r.stop_cluster_job = rpc_stop_cluster_job;
  r.stop_keepalive = client_stop_keepalive;
  r.get_tune_env = client_get_tune_env;
  r.discard_tune_envs = client_discard_tune_envs;
  r.free_async = async_free_state;
  r.send_counted_string = socket_send_counted_string;
  r.record_param_change = record_param_change;
  r.record_reset_params = record_reset_params;
  r.record_free_env = record_free_env;
  r.record_end = record_end;
}

void install() {
  install_callbacks();
  install_remote();
}

}  // namespace

void hookinit_install() noexcept { std::call_once(g_installed, install); }
