// The model side of the compute-server client beyond the core operations: name
// lookups on the server, the server-side environments of concurrent and
// multi-objective runs, derived models and local copies of remote models.
#include "model/client_model.h"

#include <cmath>
#include <cstring>

#include "model/clientreply.h"
#include "model/clientroutines.h"
#include "model/genconstrs.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "model/scaling.h"
#include "model/warmstart.h"
#include "quorix_c.h"
#include "remote/async.h"
#include "remote/client.h"
#include "remote/rpc.h"
#include "remote/rpccall.h"
#include "remote/session.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

int refuse_busy(SolverEnv* env) {
  errors_printf(env, QRX_ERROR_OPTIMIZATION_IN_PROGRESS, 1, "Optimization in progress");
  return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
}

// Takes the session once no call runs on it: 0 with the lock held, or 10017 without.
// The test is repeated under the lock, where no call can begin.
int lock_when_idle(SolverEnv* env, ClientSession* s) {
  rpc_lock_session(s);
  if (!async_remote_busy(env)) return 0;
  (void)rpc_unlock_session(s);
  return refuse_busy(env);
}

// The environment's session, locked, for a call that a running call refuses: 10017
// while one runs (a callback of a running job holds the session, so this is asked
// before the lock), the not-available code without a session. *out is set on 0 only.
int take_idle_session(SolverEnv* env, ClientSession** out) {
  if (async_remote_busy(env)) return refuse_busy(env);
  ClientSession* s = client_session(env);
  if (!s) return client_not_available(env);
  if (int rc = lock_when_idle(env, s); rc != 0) return rc;
  *out = s;
  return 0;
}

constexpr int kRoutineVarByName = 24;
constexpr int kRoutineConstrByName = 25;
constexpr int kRoutineQConstrByName = 70;

// Routines 24, 25 and 70: the server's index of a named element.
int by_name(SolverModel* model, int routine, const char* name, int* index) {
  *index = -1;
  SolverEnv* env = model->Env;
  ClientSession* s = nullptr;
  if (int rc = take_idle_session(env, &s); rc != 0) return rc;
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

namespace {

constexpr int kRoutineConcurrentEnv = 34;
constexpr int kRoutineDiscardConcurrent = 35;
constexpr int kRoutineMultiObjEnv = 60;
constexpr int kRoutineDiscardMultiObj = 61;

// Routines 34 and 60: the server's counterpart of the solver environment the caller
// has just made in slot index; its id becomes that environment's remote id.
int client_get_solver_env(SolverModel* model, int routine, int index, SolverEnv* target) {
  SolverEnv* env = model->Env;
  ClientSession* s = nullptr;
  if (int rc = take_idle_session(env, &s); rc != 0) return rc;
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  a.add(kRpcInt, 1, &index);
  int rc = rpc_call_expect(s, routine, nullptr, 2, &a);
  clientreply::Reply r{s};
  if (rc == 0) {
    const int status = r.i(0), id = r.i(1);
    rc = r.bad ? (session_message(s, "Unrecognized response from server"), QRX_ERROR_NETWORK) : status;
    if (rc == 0) target->RemoteRole = id;
  }
  (void)rpc_unlock_session(s);
  client_poll(env, rc);
  return rc;
}

// Routines 35 and 61 (no error text is fetched for 61).
void client_discard_solver_envs(SolverModel* model, int routine) {
  SolverEnv* env = model->Env;
  ClientSession* s = client_session(env);
  if (!s || async_remote_busy(env)) return;
  rpc_lock_session(s);
  if (async_remote_busy(env)) {  // a call began meanwhile: the discard is skipped as above
    (void)rpc_unlock_session(s);
    return;
  }
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  const int rc = rpc_call_expect(s, routine, nullptr, 0, &a);
  (void)rpc_unlock_session(s);
  if (routine == kRoutineDiscardConcurrent) client_poll(env, rc);
}

}  // namespace

int client_new_concurrent_env(SolverModel* model, int index) noexcept {
  return client_get_solver_env(model, kRoutineConcurrentEnv, index, model->ConcurrentEnvs[index]);
}
int client_new_multiobj_env(SolverModel* model, int index) noexcept {
  return client_get_solver_env(model, kRoutineMultiObjEnv, index, model->MultiObjEnvs[index]);
}
void client_discard_concurrent_envs(SolverModel* model) noexcept {
  client_discard_solver_envs(model, kRoutineDiscardConcurrent);
}
void client_discard_multiobj_envs(SolverModel* model) noexcept { client_discard_solver_envs(model, kRoutineDiscardMultiObj); }

int client_get_var_by_name(SolverModel* model, const char* name, int* index) noexcept {
  return by_name(model, kRoutineVarByName, name, index);
}

int client_get_constr_by_name(SolverModel* model, const char* name, int* index) noexcept {
  return by_name(model, kRoutineConstrByName, name, index);
}

int client_get_qconstr_by_name(SolverModel* model, const char* name, int* index) noexcept {
  return by_name(model, kRoutineQConstrByName, name, index);
}

namespace {

using clientreply::Reply;

constexpr int kRoutineDerived = 6;
constexpr int kRoutineModelCopy = 46;
constexpr int kCopyReplyCount = 18;
constexpr int kSosReplyCount = 5;
constexpr int kRowDump = param_row("QUOR_PAR_DUMP");

// Set while a model is built here from the server's own data: no routine 3 for it.
thread_local bool tls_adopting = false;
struct AdoptScope {
  AdoptScope() { tls_adopting = true; }
  ~AdoptScope() { tls_adopting = false; }
  AdoptScope(const AdoptScope&) = delete;
  AdoptScope& operator=(const AdoptScope&) = delete;
};

SolverEnv* master_env(SolverEnv* env) { return env->Master ? env->Master : env; }

int mismatch(ClientSession* s) {
  session_message(s, "Unrecognized response from server");
  return QRX_ERROR_NETWORK;
}

// Column starts and lengths that stay inside nnz entries.
bool columns_fit(const std::int64_t* beg, const int* len, int n, std::int64_t nnz) {
  for (int j = 0; j < n; ++j)
    if (beg[j] < 0 || len[j] < 0 || beg[j] + len[j] > nnz) return false;
  return true;
}

bool finite_all(std::int64_t n, const double* v) {
  for (std::int64_t k = 0; v && k < n; ++k)
    if (!std::isfinite(v[k])) return false;
  return true;
}

bool none_nan(std::int64_t n, const double* v) {
  for (std::int64_t k = 0; v && k < n; ++k)
    if (std::isnan(v[k])) return false;
  return true;
}

// The checks the public load path makes, for data that arrives from the server.
bool copy_data_sound(SolverEnv* env, int nv, int nc, double objcon, const std::int64_t* vbeg, const int* vlen,
                     const int* vind, const double* vval, const double* obj, const double* lb, const double* ub,
                     const double* rhs, std::int64_t nq, const int* qrow, const int* qcol, const double* qval, bool* oom) {
  if (!std::isfinite(objcon) || !none_nan(nv, obj) || !none_nan(nv, lb) || !none_nan(nv, ub) || !none_nan(nc, rhs))
    return false;
  for (std::int64_t k = 0; k < nq; ++k)
    if (qrow[k] < 0 || qrow[k] >= nv || qcol[k] < 0 || qcol[k] >= nv) return false;
  if (!finite_all(nq, qval)) return false;
  if (nv == 0) return true;
  EnvBuffer<int> marks;
  if (!marks.alloc_zeroed(env, static_cast<std::size_t>(nc))) {
    *oom = true;
    return false;
  }
  for (int j = 0; j < nv; ++j)
    if (!finite_all(vlen[j], vval + vbeg[j]) ||
        model_check_column_rows(vlen[j], nc, vind + vbeg[j], marks.data()) != 0)
      return false;
  return true;
}

// One general constraint of a copy: the shapes whose arrays the reply must match.
int genconstr_fits(ClientSession* s) {
  Reply r{s};
  const int type = r.i(1);
  if (r.bad || !r.is(0, kRpcString, r.elems(0))) return mismatch(s);
  int count = 0;
  switch (type) {
    case kGenMax: case kGenMin: case kGenNorm:
      r.i(2);
      count = r.i(3);
      if (count < 0 || !r.is(4, kRpcIntArray, count) || !r.is(5, kRpcDouble, 1)) r.bad = true;
      break;
    case kGenAbs:
      r.i(2);
      r.i(3);
      break;
    case kGenAnd: case kGenOr:
      r.i(2);
      count = r.i(3);
      if (count < 0 || !r.is(4, kRpcIntArray, count)) r.bad = true;
      break;
    case kGenIndicator:
      r.i(2);
      r.i(3);
      count = r.i(4);
      if (count < 0 || !r.is(5, kRpcIntArray, count) || !r.is(6, kRpcDoubleArray, count) ||
          !r.is(7, kRpcChar, 1) || !r.is(8, kRpcDouble, 1))
        r.bad = true;
      break;
    case kGenPwl:
      r.i(2);
      r.i(3);
      count = r.i(4);
      if (count < 0 || !r.is(5, kRpcDoubleArray, count) || !r.is(6, kRpcDoubleArray, count)) r.bad = true;
      break;
    default:
      // Function constraints: the decoder reads every slot up to 10.
      if (type < 0 || static_cast<std::uint32_t>(type) > kGenLastType) r.bad = true;
      r.i(2);
      r.i(3);
      r.d(4);
      count = r.i(5);
      if (count < 0 || !r.is(6, kRpcDoubleArray, count)) r.bad = true;
      r.i(7);
      r.d(8);
      r.d(9);
      r.d(10);
      break;
  }
  return r.bad ? mismatch(s) : 0;
}

// Routine 46 and the replies behind it: a local model on env from the server's model
// remote_id (which: 0 itself, 1 its presolved model, 2 its MIP relaxation). The caller
// holds the session or, as the copy alone does, does without. 0 or an error; *out may
// hold the part made so far.
int fetch_copy(ClientSession* s, SolverEnv* env, int remote_id, int which, SolverModel** out) {
  *out = nullptr;
  RpcArgList a;
  a.add(kRpcInt, 1, &remote_id);
  a.add(kRpcInt, 1, &which);
  if (int rc = rpc_call_expect(s, kRoutineModelCopy, nullptr, kCopyReplyCount, &a); rc != 0) return rc;
  Reply r{s};
  const int status = r.i(0);
  if (r.bad) return mismatch(s);
  if (status != 0) return status;
  const int nc = r.i(1), nv = r.i(2), objsense = r.i(3);
  const double objcon = r.d(4);
  if (r.bad || nc < 0 || nv < 0) return mismatch(s);
  const auto* vbeg = r.arr<std::int64_t>(5, kRpcSizeArray, nv, false);
  const auto* vlen = r.arr<int>(6, kRpcIntArray, nv, false);
  const std::int64_t nnz = r.elems(7);
  const auto* vind = r.arr<int>(7, kRpcIntArray, nnz, false);
  const auto* vval = r.arr<double>(8, kRpcDoubleArray, nnz, false);
  const auto* obj = r.arr<double>(9, kRpcDoubleArray, nv, true);
  const auto* lb = r.arr<double>(10, kRpcDoubleArray, nv, true);
  const auto* ub = r.arr<double>(11, kRpcDoubleArray, nv, true);
  const auto* vtype = r.arr<char>(12, kRpcBytes, nv, true);
  const auto* sense = r.arr<char>(13, kRpcBytes, nc, false);
  const auto* rhs = r.arr<double>(14, kRpcDoubleArray, nc, false);
  const std::int64_t nq = r.elems(15);
  const auto* qrow = r.arr<int>(15, kRpcIntArray, nq, false);
  const auto* qcol = r.arr<int>(16, kRpcIntArray, nq, false);
  const auto* qval = r.arr<double>(17, kRpcDoubleArray, nq, false);
  if (r.bad || nnz < 0 || nq < 0 || nq > 2000000000 || (nv > 0 && !columns_fit(vbeg, vlen, nv, nnz)))
    return mismatch(s);
  // The quiet load skips the checks of the public one: the server's data gets them here.
  bool oom = false;
  if (!copy_data_sound(env, nv, nc, objcon, vbeg, vlen, vind, vval, obj, lb, ub, rhs, nq, qrow, qcol, qval, &oom))
    return oom ? QRX_ERROR_OUT_OF_MEMORY : mismatch(s);
  {
    AdoptScope adopting;
    if (int rc = model_load_quiet(env, out, 1, 0, nullptr, nv, nc, objsense, objcon, obj, sense, rhs, vbeg, vlen,
                                  vind, vval, lb, ub, vtype, static_cast<int>(nq), qrow, qcol, qval, nullptr, nullptr,
                                  0);
        rc != 0)
      return rc;
  }
  SolverModel* m = *out;
  param_int<kRowDump>(m->Env) = 0;
  // The SOS constraints.
  if (int rc = rpc_await_reply(s, kRpcHttp, kSosReplyCount, -1); rc != 0) return rc;
  const int k = r.i(0);
  if (r.bad || k < 0) return mismatch(s);
  if (k >= 1) {
    const auto* types = r.arr<int>(1, kRpcIntArray, k, false);
    const auto* beg = r.arr<int>(2, kRpcIntArray, k + 1, false);
    if (r.bad) return mismatch(s);
    const int nz = beg[k];
    auto* ind = const_cast<int*>(r.arr<int>(3, kRpcIntArray, nz, false));
    auto* wt = const_cast<double*>(r.arr<double>(4, kRpcDoubleArray, nz, false));
    for (int i = 0; i < k && !r.bad; ++i)
      if (beg[i] < 0 || beg[i] > beg[i + 1]) r.bad = true;
    if (r.bad || beg[0] != 0) return mismatch(s);
    if (int rc = QRXaddsos(m, k, nz, const_cast<int*>(types), const_cast<int*>(beg), ind, wt); rc != 0) return rc;
    if (int rc = lpchg_update_model(m); rc != 0) return rc;
  }
  // The general constraints, then the result.
  if (int rc = rpc_await_reply(s, kRpcHttp, 1, -1); rc != 0) return rc;
  const int g = r.i(0);
  if (r.bad) return mismatch(s);
  for (int i = 0; i < g; ++i) {
    if (int rc = rpc_await_reply(s, kRpcHttp, -1, -1); rc != 0) return rc;
    if (int rc = genconstr_fits(s); rc != 0) return rc;
    if (int rc = genconstrs_decode_add(m, const_cast<const void* const*>(s->reply_data)); rc != 0) return rc;
  }
  if (g >= 1)
    if (int rc = lpchg_update_model(m); rc != 0) return rc;
  if (int rc = rpc_await_reply(s, kRpcHttp, 1, -1); rc != 0) return rc;
  const int result = r.i(0);
  if (r.bad) return mismatch(s);
  return result;
}

}  // namespace

int client_adopting() noexcept { return tls_adopting ? 1 : 0; }

int client_adopt_derived(SolverModel* model, ClientSession* s, SolverModel** out) noexcept {
  *out = nullptr;
  Reply r{s};
  const int status = r.i(0), id = r.i(1), envid = r.i(2);
  int counts[8];
  for (int k = 0; k < 8; ++k) counts[k] = r.i(3 + k);
  if (r.bad || s->reply_count != kDerivedReplyCount) return mismatch(s);
  if (status != 0) return status;
  if (id <= 0) return 0;  // the server made none: the caller has no model
  // The local copy beside it comes from the server's data of the new model.
  SolverModel* made = nullptr;
  int rc = fetch_copy(s, master_env(model->Env), id, 0, &made);
  if (rc == 0 && (made->Data->NumConstrs != counts[0] || made->Data->NumVars != counts[1])) rc = mismatch(s);
  if (rc != 0) {
    model_free(&made);
    return rc;
  }
  made->RemoteId = id;
  made->Env->RemoteRole = envid;
  *out = made;
  return 0;
}

int client_refresh_copy(SolverModel* model, ClientSession* s) noexcept {
  SolverModel* fresh = nullptr;
  int rc = fetch_copy(s, master_env(model->Env), model->RemoteId, 0, &fresh);
  if (rc == 0) {
    // The fresh data takes the place of the old, which leaves with the scratch model.
    model_unscale(model, 0);
    ModelData* old = model->Data;
    model->Data = fresh->Data;
    fresh->Data = old;
    // Everything sized by or derived from the old rows and columns goes with it.
    model_drop_state(model, 1);
    attrcache_free(model);
  }
  model_free(&fresh);
  return rc;
}

int client_derived_model(SolverModel* model, SolverModel** out, int kind) noexcept {
  *out = nullptr;
  SolverEnv* env = model->Env;
  ClientSession* s = nullptr;
  if (int rc = take_idle_session(env, &s); rc != 0) return rc;
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  a.add(kRpcInt, 1, &kind);
  int rc = rpc_call_expect(s, kRoutineDerived, nullptr, kDerivedReplyCount, &a);
  if (rc == 0) rc = client_adopt_derived(model, s, out);
  (void)rpc_unlock_session(s);
  // A derived model ends without the server's error text.
  if (rc == QRX_ERROR_NETWORK && s->msg[0]) errors_printf(env, rc, 0, "%s", s->msg);
  return rc;
}

int client_fetch_model_copy(SolverModel* model, SolverEnv* env, SolverModel** out, int kind) noexcept {
  *out = nullptr;
  SolverEnv* menv = model->Env;
  // The exchanges share the session with no other caller: a running call is refused
  // under the lock.
  ClientSession* s = nullptr;
  if (int rc = take_idle_session(menv, &s); rc != 0) return rc;
  const int rc = fetch_copy(s, env, model->RemoteId, kind, out);
  (void)rpc_unlock_session(s);
  if (rc == QRX_ERROR_NETWORK && s->msg[0]) errors_printf(menv, rc, 0, "%s", s->msg);
  else if (rc != 0) client_poll(menv, rc);
  return rc;
}

namespace {

constexpr int kRoutineGetCores = 58;
constexpr int kRoutineSetCores = 74;

}  // namespace

int client_get_core_counts(SolverModel* model, int* logical, int* physical) noexcept {
  SolverEnv* env = model->Env;
  ClientSession* s = client_session(env);
  if (!s) return client_not_available(env);
  if (int rc = lock_when_idle(env, s); rc != 0) return rc;
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  int rc = rpc_call_expect(s, kRoutineGetCores, nullptr, 2, &a);
  if (rc == 0) {
    // Two counts and no status.
    clientreply::Reply r{s};
    const int l = r.i(0), p = r.i(1);
    if (r.bad || l < 1 || p < 1) {
      session_message(s, "Unrecognized response from server");
      rc = QRX_ERROR_NETWORK;
    } else {
      *logical = l;
      *physical = p;
    }
  }
  (void)rpc_unlock_session(s);
  // No text is asked of the server; a transport failure keeps the session's own.
  if (rc == QRX_ERROR_NETWORK) client_poll(env, rc);
  return rc;
}

int client_set_core_counts(SolverModel* model, int logical, int physical) noexcept {
  SolverEnv* env = model->Env;
  ClientSession* s = client_session(env);
  if (!s) return client_not_available(env);
  if (int rc = lock_when_idle(env, s); rc != 0) return rc;
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  a.add(kRpcInt, 1, &logical);
  a.add(kRpcInt, 1, &physical);
  const int rc = rpc_send_call(s, kRpcHttp, kRoutineSetCores, nullptr, &a);
  (void)rpc_unlock_session(s);
  return rc;
}

namespace {

constexpr int kRoutineAttrAvailable = 32;

}  // namespace

int client_is_attr_available(SolverModel* model, const char* name) noexcept {
  SolverEnv* env = model->Env;
  ClientSession* s = client_session(env);
  if (!s || !name || async_remote_busy(env)) return 0;
  if (lock_when_idle(env, s) != 0) {
    // A probe leaves no message behind, busy or not.
    errors_clear(env);
    return 0;
  }
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  int answer = 0;
  // One value and no status; a failed exchange reads as "not available".
  if (rpc_call_expect(s, kRoutineAttrAvailable, nullptr, 1, &a) == 0) {
    clientreply::Reply r{s};
    const int v = r.i(0);
    answer = !r.bad && v == 1 ? 1 : 0;
  }
  (void)rpc_unlock_session(s);
  return answer;
}

namespace {

constexpr int kRoutineBasisFile = 38;

}  // namespace

int client_send_basis_file(SolverModel* model, int n, const int* codes, const char* first, std::int64_t first_bytes,
                           int nsecond, const char* second, std::int64_t second_bytes) noexcept {
  SolverEnv* env = model->Env;
  ClientSession* s = client_session(env);
  if (!s) return client_not_available(env);
  // A callback of a running job holds the session: refused before the lock is asked for.
  if (async_remote_busy(env)) return refuse_busy(env);
  if (int rc = lock_when_idle(env, s); rc != 0) return rc;
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  a.add(kRpcInt, 1, &n);
  a.add(kRpcIntArray, n, n > 0 ? codes : nullptr);
  a.add(kRpcBytes, first_bytes, first_bytes > 0 ? first : nullptr);
  a.add(kRpcInt, 1, &nsecond);
  a.add(kRpcBytes, second_bytes, second_bytes > 0 ? second : nullptr);
  const int rc = rpc_call_status(s, kRoutineBasisFile, nullptr, &a);
  // The server's VBasis and CBasis changed. The file's basis replaces one queued here
  // earlier, as it does for a local model: the next update must not send that one.
  if (rc == 0) {
    attrcache_free(model);
    if (WarmStart* w = model->Warm; w && w->Basis) {
      w->BasisKind = kWarmBasisNone;
      w->Adjusted = 0;
      const int size = w->Size < 0 ? -w->Size : w->Size;
      for (int k = 0; k < size; ++k) w->Basis[k] = kWarmNoStatus;
    }
  }
  (void)rpc_unlock_session(s);
  client_poll(env, rc);
  return rc;
}
