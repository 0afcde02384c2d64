// Converting a remote model to its fixed form: routine 26 on the server, then the
// local copy takes the server's converted data (its SOS and general constraints go,
// its integer variables become continuous and fixed).
#include "analysis/transform_client.h"

#include "model/model.h"
#include "quorix_c.h"
#include "remote/async.h"
#include "remote/client.h"
#include "remote/rpc.h"
#include "remote/rpccall.h"
#include "remote/session.h"
#include "runtime/errors.h"

namespace {

constexpr int kRoutineConvertToFixed = 26;

int refuse_busy(SolverEnv* env) {
  errors_printf(env, QRX_ERROR_OPTIMIZATION_IN_PROGRESS, 1, "Optimization in progress");
  return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
}

}  // namespace

int client_convert_to_fixed(SolverModel* model) noexcept {
  SolverEnv* env = model->Env;
  ClientSession* s = client_session(env);
  if (!s) return client_not_available(env);
  // Tested before the lock (a callback of a running job holds the session) and again
  // under it, where no call can begin.
  if (async_remote_busy(env)) return refuse_busy(env);
  rpc_lock_session(s);
  if (async_remote_busy(env)) {
    (void)rpc_unlock_session(s);
    return refuse_busy(env);
  }
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  int rc = rpc_call_status(s, kRoutineConvertToFixed, nullptr, &a);
  if (rc == 0) rc = client_refresh_copy(model, s);
  (void)rpc_unlock_session(s);
  client_poll(env, rc);
  return rc;
}
