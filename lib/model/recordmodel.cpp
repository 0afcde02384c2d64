// Model records of a recording. A model records once its creation (or derivation)
// was written: its environment then shares the master's recorder, so later records
// of the model and of its environment's parameters go into the master's file under
// the master's mutex.
#include "model/recordmodel.h"

#include <cstring>
#include <type_traits>

#include "model/attributes.h"
#include "model/client_model.h"
#include "model/model.h"
#include "model/updblock.h"
#include "quorix_c.h"
#include "remote/async.h"
#include "remote/record.h"
#include "remote/rpc.h"
#include "remote/rpcargs.h"
#include "runtime/env.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// Routine with the model's handle as its only argument.
int model_only(SolverModel* model, int routine) {
  const std::uint64_t h = record_handle(model);
  RpcArgList a;
  a.add(kRpcHandle, 1, &h);
  return record_call(model->Env, routine, &a);
}

// Routine 40 and the model environment's own parameters, with the model switched on.
int switch_on(SolverModel* model, SolverEnv* master) {
  if (model->Root != model) return 0;  // only models made through the interface
  SolverEnv* menv = model->Env;
  if (menv != master) {
    param_int<kParRecord>(menv) = param_int<kParRecord>(master);
    menv->Recording = master->Recording;
  }
  model->Recording = 1;
  const std::uint64_t hm = record_handle(model), he = record_handle(menv);
  RpcArgList a;
  a.add(kRpcHandle, 1, &hm);
  a.add(kRpcHandle, 1, &he);
  if (int rc = record_call(menv, kRecModelEnv, &a); rc != 0) return rc;
  return record_nondefault_params(menv);
}

}  // namespace

bool record_creation_wanted(const SolverEnv* env) { return env && env->Recording && env->Master == env; }

int record_new_model(SolverEnv* env, SolverModel* model, const char* name, int numvars, int numconstrs,
                     int objsense, double objcon, const double* obj, const char* sense, const double* rhs,
                     const std::int64_t* vbeg, const int* vlen, const int* vind, const double* vval,
                     const double* lb, const double* ub, const char* vtype, int numqnz, const int* qrow,
                     const int* qcol, const double* qval, const char* const* varnames,
                     const char* const* constrnames) noexcept {
  std::int64_t nnz = 0;
  if (numvars > 0 && vbeg && vlen) nnz = vbeg[numvars - 1] + vlen[numvars - 1];
  if (!vind || !vval) nnz = 0;
  std::int64_t vsize = 0, csize = 0;
  char* vblock = nullptr;
  char* cblock = nullptr;
  int rc = 0;
  if (varnames) rc = rpc_pack_strings(env, numvars, varnames, &vsize, &vblock);
  if (rc == 0 && constrnames) rc = rpc_pack_strings(env, numconstrs, constrnames, &csize, &cblock);
  if (rc == 0) {
    const std::uint64_t he = record_handle(env), hm = record_handle(model);
    RpcArgList a;
    a.add(kRpcHandle, 1, &he);
    a.add(kRpcHandle, 1, &hm);
    a.add(kRpcString, name ? static_cast<std::int64_t>(std::strlen(name)) + 1 : 0, name);
    a.add(kRpcInt, 1, &numvars);
    a.add(kRpcInt, 1, &numconstrs);
    a.add(kRpcInt, 1, &objsense);
    a.add(kRpcDouble, 1, &objcon);
    a.add(kRpcDoubleArray, obj ? numvars : 0, obj);
    a.add(kRpcBytes, sense ? numconstrs : 0, sense);
    a.add(kRpcDoubleArray, rhs ? numconstrs : 0, rhs);
    a.add(kRpcSizeArray, vbeg ? numvars : 0, vbeg);
    a.add(kRpcIntArray, vlen ? numvars : 0, vlen);
    a.add(kRpcIntArray, nnz, vind);
    a.add(kRpcDoubleArray, nnz, vval);
    a.add(kRpcDoubleArray, lb ? numvars : 0, lb);
    a.add(kRpcDoubleArray, ub ? numvars : 0, ub);
    a.add(kRpcBytes, vtype ? numvars : 0, vtype);
    a.add(kRpcInt, 1, &numqnz);
    a.add(kRpcIntArray, qrow ? numqnz : 0, qrow);
    a.add(kRpcIntArray, qcol ? numqnz : 0, qcol);
    a.add(kRpcDoubleArray, qval ? numqnz : 0, qval);
    a.add(kRpcBytes, vsize, vblock);
    a.add(kRpcBytes, csize, cblock);
    rc = record_call(env, kRecNewModel, &a);
  }
  malloc_free(env, vblock);
  malloc_free(env, cblock);
  if (rc != 0) return rc;
  return switch_on(model, env);
}

int record_derived_model(SolverModel* source, SolverModel* model, int kind) noexcept {
  const std::uint64_t hs = record_handle(source), hm = record_handle(model);
  RpcArgList a;
  a.add(kRpcHandle, 1, &hs);
  a.add(kRpcHandle, 1, &hm);
  a.add(kRpcInt, 1, &kind);
  if (int rc = record_call(source->Env, kRecDerivedModel, &a); rc != 0) return rc;
  SolverEnv* master = source->Env->Master ? source->Env->Master : source->Env;
  if (!master->Recording) master = source->Env;
  return switch_on(model, master);
}

int record_pending_changes(SolverModel* model) noexcept {
  if (!updblock_needed(model)) return 0;
  if (int rc = record_block_begin(model->Env); rc != 0) return rc;
  const UpdateSink sink{model->Env, nullptr, kRpcHandle, &model};
  const int rc = updblock_write(model, sink);
  record_block_end(model->Env, rc);
  return rc;
}

int record_reset(SolverModel* model, int clearall) noexcept {
  const std::uint64_t h = record_handle(model);
  RpcArgList a;
  a.add(kRpcHandle, 1, &h);
  a.add(kRpcInt, 1, &clearall);
  return record_call(model->Env, kRecReset, &a);
}

int record_free_model(SolverModel* model) noexcept { return model_only(model, kRecFreeModel); }

int record_optimize(SolverModel* model) noexcept {
  // A model of a compute server: the server's core counts first, unless a call of
  // the session runs (they cannot be asked then).
  SolverEnv* env = model->Env;
  if (model->RemoteId > 0 && !async_remote_busy(env)) {
    int logical = 0, physical = 0;
    if (int rc = client_get_core_counts(model, &logical, &physical); rc != 0) return rc;
    const std::uint64_t he = record_handle(env);
    RpcArgList a;
    a.add(kRpcHandle, 1, &he);
    a.add(kRpcInt, 1, &logical);
    a.add(kRpcInt, 1, &physical);
    if (int rc = record_call(env, kRecCoreCounts, &a); rc != 0) return rc;
  }
  return model_only(model, kRecOptimize);
}

int record_model_sizes(SolverModel* model) noexcept {
  const ModelData* d = model->Data;
  const int sizes[6] = {d->NumConstrs, d->NumVars, d->NumSOS, d->NumQConstrs, d->NumBilinear, d->NumGenConstrs};
  const std::uint64_t h = record_handle(model);
  RpcArgList a;
  a.add(kRpcHandle, 1, &h);
  for (const int& s : sizes) a.add(kRpcInt, 1, &s);
  return record_call(model->Env, kRecSizes, &a);
}

namespace {

// A scalar result attribute as the solve left it, read the way the getters read it but
// without their busy check: for the thread that ran the solve, while the model is
// still busy. False when it has no value.
template <class T>
bool solve_value(SolverModel* model, const char* name, int type, T* out) {
  const int r = attributes_find(model, name);
  if (r < 0) return false;
  const ModelAttr* row = attributes_row(model, r);
  if (row->Type != type || row->Kind != kKindModel) return false;
  if (!row->Value && row->OnDemand && row->OnDemand(model, 0, -1, nullptr, out) != 0) return false;
  if (row->Value) {
    *out = *static_cast<const T*>(row->Value);
    if constexpr (std::is_same_v<T, double>) return *out != kNotAvailable;
    return true;
  }
  return row->Getter && row->Getter(model, 0, 0, -1, nullptr, out) == 0;
}

// Routine 2001 from the values the solve left. With clear_busy the busy mark is off
// while the getters read them (and put back), for a solve the calling thread waited
// for; without, they are read in place by the solve's own thread.
int results(SolverModel* model, bool clear_busy) {
  int status = 1;
  double objval = 1e100, runvtime = 0;
  if (clear_busy) {
    const int busy = model->Optimizing.exchange(0);
    if (QRXgetintattr(model, "Status", &status) != 0) status = 1;
    if (QRXgetdblattr(model, "ObjVal", &objval) != 0) objval = 1e100;
    if (QRXgetdblattr(model, "RunVTime", &runvtime) != 0) runvtime = 0;
    model->Optimizing.store(busy);
  } else {
    if (!solve_value(model, "Status", kAttrInt, &status)) status = 1;
    if (!solve_value(model, "ObjVal", kAttrDbl, &objval)) objval = 1e100;
    if (!solve_value(model, "RunVTime", kAttrDbl, &runvtime)) runvtime = 0;
  }
  const std::uint64_t h = record_handle(model);
  RpcArgList a;
  a.add(kRpcHandle, 1, &h);
  a.add(kRpcInt, 1, &status);
  a.add(kRpcDouble, 1, &objval);
  a.add(kRpcDouble, 1, &runvtime);
  return record_call(model->Env, kRecResults, &a);
}

}  // namespace

int record_results(SolverModel* model) noexcept { return results(model, true); }

int record_async_outcome(SolverModel* model) noexcept {
  if (int rc = record_model_sizes(model); rc != 0) return rc;
  return results(model, false);
}

int record_write_file(SolverModel* model, const char* name) noexcept {
  char stored[kRecordPathMax + 1];
  record_result_name(name, stored);
  if (std::strcmp(stored, name) != 0)
    log_printf(model->Env, "Recording stores filename \"%s\" instead of \"%s\"\n", stored, name);
  const std::uint64_t h = record_handle(model);
  RpcArgList a;
  a.add(kRpcHandle, 1, &h);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(stored)) + 1, stored);
  return record_call(model->Env, kRecWrite, &a);
}

int record_iis(SolverModel* model) noexcept { return model_only(model, kRecIis); }

int record_feasrelax(SolverModel* model, int type, int minrelax, const double* lbpen, const double* ubpen,
                     const double* rhspen) noexcept {
  int cols = 0, rows = 0;
  updblock_counts(model, &cols, &rows);
  const std::uint64_t h = record_handle(model);
  RpcArgList a;
  a.add(kRpcHandle, 1, &h);
  a.add(kRpcInt, 1, &type);
  a.add(kRpcInt, 1, &minrelax);
  a.add(kRpcDoubleArray, lbpen ? cols : 0, lbpen);
  a.add(kRpcDoubleArray, ubpen ? cols : 0, ubpen);
  a.add(kRpcDoubleArray, rhspen ? rows : 0, rhspen);
  return record_call(model->Env, kRecFeasRelax, &a);
}
