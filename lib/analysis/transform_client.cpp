// Converting a remote model to its fixed form: routine 26 on the server, and the same
// local transform on the local copy, so that everything the conversion leaves alone
// (quadratic constraints, names, objectives, tags) stays as it is on both.
#include "analysis/transform_client.h"

#include <new>

#include "analysis/transform_fixed.h"
#include "model/classify.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "quorix_c.h"
#include "remote/async.h"
#include "remote/client.h"
#include "remote/rpc.h"
#include "remote/rpccall.h"
#include "remote/session.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"

namespace {

constexpr int kRoutineConvertToFixed = 26;
constexpr double kNoValue = 1e101;

int refuse_busy(SolverEnv* env) {
  errors_printf(env, QRX_ERROR_OPTIMIZATION_IN_PROGRESS, 1, "Optimization in progress");
  return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
}

// The vector the server fixes at, read from it before it changes anything: X, else the
// start StartNumber names. 0, 10005 when neither is there (the server then refuses
// too), or 10001.
int fixing_vector(SolverModel* model, EnvVector<double>& x) noexcept {
  const int n = model->Data->NumVars;
  try {
    x.assign(static_cast<std::size_t>(n), kNoValue);
  } catch (const std::bad_alloc&) {
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  if (n == 0) return 0;
  bool got = QRXgetdblattrarray(model, "X", 0, n, x.data()) == 0;
  if (!got) got = QRXgetdblattrarray(model, "Start", 0, n, x.data()) == 0;
  errors_clear(model->Env);
  return got ? 0 : QRX_ERROR_DATA_NOT_AVAILABLE;
}

// The local copy follows the server's conversion; the copy alone is changed, nothing
// is sent.
int mirror(SolverModel* model, const double* x) noexcept {
  const int id = model->RemoteId;
  model->RemoteId = 0;
  int rc = 0;
  try {
    rc = transform_convert_in_place(model, x);
  } catch (const std::bad_alloc&) {
    rc = QRX_ERROR_OUT_OF_MEMORY;
  } catch (...) {
    rc = QRX_ERROR_INTERNAL;
  }
  model->RemoteId = id;
  return rc;
}

}  // namespace

int client_convert_to_fixed(SolverModel* model) noexcept {
  SolverEnv* env = model->Env;
  ClientSession* s = client_session(env);
  if (!s) return client_not_available(env);
  // Queued changes reach the server first: it converts the model the caller sees.
  if (model->Pending)
    if (int rc = lpchg_update_model(model); rc != 0) return rc;
  if (async_remote_busy(env)) return refuse_busy(env);
  // A continuous model is left as it is, on the server as here.
  const bool changes = misc_model_is_mip(model) != 0;
  EnvVector<double> x{EnvAllocator<double>(env)};
  int have = changes ? fixing_vector(model, x) : 0;
  if (have == QRX_ERROR_OUT_OF_MEMORY) return errors_set_error(env, have);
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
  (void)rpc_unlock_session(s);
  client_poll(env, rc);
  if (rc != 0 || !changes) return rc;
  // Cached answers describe the model before the conversion.
  attrcache_free(model);
  rc = have == 0 ? mirror(model, x.data()) : have;
  if (rc != 0) {
    // The server's model changed and the local copy could not follow: the two would
    // disagree silently, so the model refuses every call but freeing from now on.
    model->RemoteId = -model->RemoteId;
    errors_printf(env, rc, 1,
                  "The local copy of this remote model could not follow its conversion to fixed form: free the model");
  }
  return rc;
}
