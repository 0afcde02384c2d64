// The callback bridge of a multi-objective run: the callback installed on the working
// copy hands each report of a stage to the user's callback as a report of the user's
// model (same columns, so solutions, cuts and limits pass through the stage's own
// callback data; when the stages solve the presolved working copy, the vectors a stage
// reports are mapped back to the user's columns and the user's solutions into the
// presolved ones), relays the stage's log to the user's log, and ends a stage that
// QRXcbstoponemultiobj asked to stop. Limits a callback changes hold for the working
// copy; the user's environment keeps its own values.
#include <algorithm>
#include <cstring>

#include "model/classify.h"
#include "model/clientroutines.h"
#include "model/model.h"
#include "presolve/preplog.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/param.h"
#include "presolve/lppost.h"
#include "presolve/prepadd.h"
#include "runtime/malloc.h"
#include "model/multiobj.h"
#include "solve/multiobj_run.h"
#include "runtime/querycb.h"
#include "solve/querycb_get.h"

namespace {

constexpr int kRowLazyConstraints = param_row("LazyConstraints");
constexpr int kRowNodeLimit = param_row("NodeLimit");
constexpr int kRowTimeLimit = param_row("TimeLimit");
constexpr int kRowWorkLimit = param_row("WorkLimit");
constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowVTimeLimit = param_row("QUOR_PAR_VTIMELIMIT");
constexpr int kRowForceStart = param_row("QUOR_PAR_FORCESTART");

// Entries of a vector the user cannot be given.
constexpr double kNotGiven = 1e101;

constexpr int kWhatObjCount = 8001;
constexpr int kWhatSolCount = 8002;
constexpr int kWhatSolution = 8003;

// The user's limits, put back when a bridged call ends.
class UserLimits {
 public:
  explicit UserLimits(SolverEnv* env)
      : env_(env),
        lazy_(param_int<kRowLazyConstraints>(env)),
        node_(param_dbl<kRowNodeLimit>(env)),
        time_(param_dbl<kRowTimeLimit>(env)),
        work_(param_dbl<kRowWorkLimit>(env)),
        cutoff_(param_dbl<kRowCutoff>(env)),
        vtime_(param_dbl<kRowVTimeLimit>(env)) {}
  ~UserLimits() {
    param_int<kRowLazyConstraints>(env_) = lazy_;
    param_dbl<kRowNodeLimit>(env_) = node_;
    param_dbl<kRowTimeLimit>(env_) = time_;
    param_dbl<kRowWorkLimit>(env_) = work_;
    param_dbl<kRowCutoff>(env_) = cutoff_;
    param_dbl<kRowVTimeLimit>(env_) = vtime_;
  }
  UserLimits(const UserLimits&) = delete;
  UserLimits& operator=(const UserLimits&) = delete;

 private:
  SolverEnv* env_;
  int lazy_;
  double node_, time_, work_, cutoff_, vtime_;
};

int columns_of(const SolverModel* m) { return m && m->Data ? m->Data->NumVars : 0; }

// A vector of the presolved working model in the user's columns (n entries).
int to_user_columns(const MultiObjBridge* b, const double* px, double* out, int n) {
  if (n <= 0) return 0;
  return lppost_uncrush_primal(b->Work->Env, preplog_model_presolve(b->Work), px, out, n);
}

bool stop_named(const MultiObjBridge* b) { return b->Stage >= 0 && bridge_load(b->StopRequest) == b->Stage; }

}  // namespace

int multiobj_callback_bridge(SolverModel* work, void* cbdata, int where, void* usrdata) {
  auto* b = static_cast<MultiObjBridge*>(usrdata);
  SolverModel* model = b->Model;
  SolverEnv* env = model->Env;
  CallbackState* data = querycb_state(cbdata);
  if (where == kCbMessage) {
    if (data) log_printf(env, "%s", data->msg);
    return 0;
  }
  if (b->NoCallback) return 0;
  // The stages' presolve, the instances of a concurrent stage and the stages of a
  // presolved continuous model (whose reports speak of other columns) show as polling.
  if ((b->Stage >= 0 && where == kCbPresolve) || b->SubInstance || (b->Presolved && !misc_model_is_mip(b->Presolved)))
    return querycb_invoke(env, nullptr, kCbPolling);

  CallbackState* st = env->CbState;
  if (!st) return 0;
  UserLimits keep(env);
  b->StageData = data;
  if (data) querycb_raise_work(st, data->work);
  param_copy_callback_settable(env, work->Env);
  param_int<kRowLazyConstraints>(env) = param_int<kRowLazyConstraints>(work->Env);
  if (data && stop_named(b)) {
    bridge_store(b->Stop, 1);
    return 0;
  }
  CbReport r{};
  if (data) {
    r.mip = data->mip;
    r.node = data->node;
    r.search_x = data->search_x;
    r.model_x = data->model_x;
    r.cut_off = data->cut_off;
    r.tag = data->tag;
    r.barrier = data->barrier;
    r.iis = data->iis;
    r.simplex = data->simplex;
  }
  // On a presolved working model the stage's solution is the presolved model's: the
  // user is given it in the user's columns, and the user's columns are what is read.
  EnvBuffer<double> user_x;
  if (data && b->Presolved && data->model_x) {
    const int n = columns_of(model);
    if (!user_x.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
    if (int rc = to_user_columns(b, data->model_x, user_x.data(), n); rc != 0) return rc;
    r.model_x = user_x.data();
    r.search_x = nullptr;
  }
  const CbPresolveStats* const presolve = st->presolve;
  SolverModel* const solving = st->solving;
  if (data) {
    st->presolve = data->presolve;
    st->solving = b->Presolved ? model : data->solving;
    st->cached = data->cached;
    st->cache_objbst = data->cache_objbst;
    st->cache_objbnd = data->cache_objbnd;
    st->cache_bound_raw = data->cache_bound_raw;
    st->cache_nodcnt = data->cache_nodcnt;
    st->cache_nodlft = data->cache_nodlft;
    st->cache_open = data->cache_open;
    st->cache_itrcnt = data->cache_itrcnt;
    st->cache_kept = data->cache_kept;
    st->cache_solcnt = data->cache_solcnt;
    st->cache_cutcnt = data->cache_cutcnt;
  }
  const int rc = querycb_invoke(env, data ? &r : nullptr, where, data ? data->work_ptr : nullptr);
  st->presolve = presolve;
  st->solving = solving;
  param_copy_callback_settable(work->Env, env);
  if (stop_named(b)) bridge_store(b->Stop, 1);
  return rc;
}

int multiobj_cbget(CallbackState* st, int what, void* buf) {
  MultiObjBridge* b = multiobj_bridge_of(st);
  if (!b || !st->model || !multiobj_is_multiobj(st->model)) return QRX_ERROR_CALLBACK;
  switch (what) {
    case kWhatObjCount: *static_cast<int*>(buf) = b->Stage; return 0;
    case kWhatSolCount: *static_cast<int*>(buf) = b->SolCount; return 0;
    case kWhatSolution: {
      const int n = st->model->Data->NumVars;
      if (!b->Solution) return n == 0 ? 0 : QRX_ERROR_DATA_NOT_AVAILABLE;
      if (n > 0) std::memcpy(buf, b->Solution, sizeof(double) * static_cast<std::size_t>(n));
      return 0;
    }
    default: return QRX_ERROR_DATA_NOT_AVAILABLE;
  }
}

int multiobj_stage_relaxation(CallbackState* st, double* out) {
  MultiObjBridge* b = multiobj_bridge_of(st);
  const int n = columns_of(st->model);
  for (int j = 0; j < n; ++j) out[j] = kNotGiven;
  CallbackState* data = b->StageData;
  if (!data || data == st || !b->Presolved) return QRX_ERROR_DATA_NOT_AVAILABLE;
  // The stage's answer is one value per column of the model its callback data names.
  const int len = std::max(columns_of(b->Presolved), querycb_user_columns(data));
  EnvBuffer<double> px;
  if (!px.alloc_zeroed(st->env, static_cast<std::size_t>(len) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  if (int rc = querycb_cbget(data, 5002, px.data()); rc != 0) return rc;
  return to_user_columns(b, px.data(), out, n);
}

int multiobj_offer_solution(CallbackState* st, const double* x, double* obj) {
  MultiObjBridge* b = multiobj_bridge_of(st);
  SolverModel* pm = b->Presolved;
  CbMipState* mip = st->mip;
  EnvBuffer<double> px;
  if (!px.alloc_zeroed(st->env, static_cast<std::size_t>(columns_of(pm)) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  int incomplete = 0;
  if (int rc = prepadd_crush_primal(b->Work->Env, preplog_model_presolve(b->Work), nullptr, nullptr, x, px.data(), &incomplete,
                                    nullptr);
      rc != 0)
    return rc;
  // The solution is the user's, not the stage start that the driver may force.
  int& force = param_int<kRowForceStart>(pm->Env);
  const int stage_force = force;
  force = b->SavedForceStart;
  const int rc = mip->ops->queue_solution(mip, st->node, px.data(), obj);
  force = stage_force;
  return rc;
}

// Ends the current stage of a running multi-objective solve (objnum -1), or the stage
// objnum when that is the current one; the run goes on with the next stage.
extern "C" QRX_EXPORT int QRXcbstoponemultiobj(QRXmodel* model, void* cbdata, int objnum) {
  if (!model || model->CheckWord != kModelCheckWord) return QRX_ERROR_CALLBACK;
  SolverEnv* env = model->Env;
  return api_call(env, [&]() -> int {
    const SolverModel* root = model->Root ? model->Root : model;
    const CallbackState* st = cbdata ? querycb_state(cbdata) : nullptr;
    if ((cbdata && (!st || st->model != root)) || !multiobj_is_multiobj(model)) {
      errors_printf(env, QRX_ERROR_CALLBACK, 1, "Model doesn't match cbdata");
      return QRX_ERROR_CALLBACK;
    }
    if (model->RemoteId > 0) {
      if (objnum < 0) {
        errors_printf(env, QRX_ERROR_CALLBACK, 1, "Negative objnum for compute server");
        return QRX_ERROR_CALLBACK;
      }
      return client_cbstoponemultiobj(model, objnum);
    }
    MultiObjBridge* b = env->CbState ? multiobj_bridge_of(env->CbState) : nullptr;
    if (!model->MultiObjModel || !b) return 0;
    if (objnum >= 0 && objnum != b->Stage) return 0;
    bridge_store(b->StopRequest, b->Stage);
    bridge_store(b->Stop, 1);
    return 0;
  });
}
