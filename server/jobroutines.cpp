// The routine table of the job: each routine a client sends, run through the exported
// calls on the worker-side models, answered with exactly the reply the client awaits
// (count and order). This file holds the table, parameters, environments, tuning and
// the session's own routines; model routines are in jobmodels.cpp, reads in
// jobqueries.cpp. Arguments are checked by type and count before use: an array's
// count must match what its use implies, a string must end inside its payload, and a
// bare count without the arrays that would carry it is bounded. A failure answers with
// the routine's own reply shape (status first, the other values zero) and leaves its
// text on the environment, where routine 15 fetches it.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "io/basfile.h"
#include "model/attributes.h"
#include "model/genconstrs.h"
#include "model/model.h"
#include "quorix_c.h"
#include "remote/rpcargs.h"
#include "remote/session.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/mutex.h"
#include "runtime/param.h"
#include "runtime/thread.h"
#include "runtime/paramdef.h"
#include "server/jobargs.h"
#include "server/jobint.h"

using namespace jobargs;

namespace {

// The reply of the routines that hand out an environment id: status, then the id.
int reply_status_id(Job& j, int routine, int status, int id) {
  RpcArgList a;
  a.add(kRpcInt, 1, &status);
  a.add(kRpcInt, 1, &id);
  return job_reply(j, routine, a);
}

bool is_param_file_name(const ParamEntry& e) {
  return e.slot == kParLogFile || ((e.flags & kParamLocalFiles) && e.type == kParamStr);
}

int r_env_free(Job& j, JobCall& c) {
  // The session ends; the environment stays until the closing call or the end of stream.
  j.ended = true;
  RpcArgList none;
  (void)c;
  return job_reply(j, kJobEnvFree, none);
}

int r_error_text(Job& j, JobCall& c) {
  In in{c};
  SolverEnv* env = job_env(j, in.i(0));
  if (!in.exact(1) || !env) env = j.env;
  const char* text = QRXgeterrormsg(env);
  if (!text) text = "";
  RpcArgList a;
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(text)) + 1, text);
  return job_reply(j, c.routine, a);
}

int r_set_param(Job& j, JobCall& c, bool reply) {
  In in{c};
  SolverEnv* env = job_env(j, in.i(0));
  const char* name = in.s(1);
  const char* value = in.s(2);
  int rc = 0;
  if (!in.exact(3) || !name || !value) {
    errors_printf(env ? env : j.env, QRX_ERROR_INVALID_ARGUMENT, 1, "Invalid arguments for routine %d", c.routine);
    rc = QRX_ERROR_INVALID_ARGUMENT;
  } else if (!env) {
    errors_printf(j.env, QRX_ERROR_INVALID_ARGUMENT, 1, "Unknown environment for parameter %s", name);
    rc = QRX_ERROR_INVALID_ARGUMENT;
  } else {
    rc = job_set_param(j, env, name, value);
  }
  return reply ? job_reply_int(j, c.routine, rc) : 0;
}

// Routine 17: the defaults, then the job's own settings again (the defaults would lift
// its thread cap and drop its id).
int r_reset_params(Job& j, JobCall& c) {
  In in{c};
  SolverEnv* env = job_env(j, in.i(0));
  if (!in.exact(1) || !env) return bad_args(j, env, c, 1);
  const int rc = QRXresetparams(env);
  const int limits = job_apply_limits(j, env);
  return job_reply_int(j, c.routine, rc != 0 ? rc : limits);
}

int r_model_status(Job& j, JobCall& c, int (*fn)(QRXmodel*)) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  if (!in.exact(1)) return bad_args(j, m ? m->Env : nullptr, c, 1);
  if (!m) return unknown_model(j, c, 1);
  return job_reply_int(j, c.routine, fn(m));
}

// Routines 27, 28, 57: values of a file the client parsed, by variable name. Names the
// model does not have are skipped, as a local reader skips them.
int r_named_values(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const int count = in.i(1);
  const bool hints = c.routine == 57;
  const bool start = c.routine == 27;
  double* dv = start || hints ? in.arr<double>(2, kRpcDoubleArray, count, false) : nullptr;
  int* iv = c.routine == 28 ? in.arr<int>(2, kRpcIntArray, count, false) : hints ? in.arr<int>(3, kRpcIntArray, count, false) : nullptr;
  const int names_at = hints ? 4 : 3;
  const std::int64_t nbytes = in.count_of(names_at, kRpcBytes);
  if (!in.exact(names_at + 1) || count < 0) return bad_args(j, m ? m->Env : nullptr, c, 1);
  if (!m) return unknown_model(j, c, 1);
  EnvBuffer<char*> names;
  EnvBuffer<int> ind, ival;
  EnvBuffer<double> dval;
  const auto n = static_cast<std::size_t>(count > 0 ? count : 1);
  if (!names.alloc_zeroed(j.env, n) || !ind.alloc_zeroed(j.env, n) || !ival.alloc_zeroed(j.env, n) ||
      !dval.alloc_zeroed(j.env, n))
    return reply_status(j, c.routine, QRX_ERROR_OUT_OF_MEMORY, 1);
  if (count > 0 && rpc_unpack_strings(count, static_cast<char*>(c.data[names_at]), nbytes, names.data()) != 0)
    return bad_args(j, m->Env, c, 1);
  int found = 0;
  for (int k = 0; k < count; ++k) {
    int idx = -1;
    if (!names[k] || QRXgetvarbyname(m, names[k], &idx) != 0 || idx < 0) continue;
    ind[found] = idx;
    if (dv) dval[found] = dv[k];
    if (iv) ival[found] = iv[k];
    ++found;
  }
  int rc = 0;
  if (found > 0) {
    if (start) rc = QRXsetdblattrlist(m, "Start", found, ind.data(), dval.data());
    if (c.routine == 28) rc = QRXsetintattrlist(m, "BranchPriority", found, ind.data(), ival.data());
    if (hints) {
      rc = QRXsetdblattrlist(m, "VarHintVal", found, ind.data(), dval.data());
      if (rc == 0) rc = QRXsetintattrlist(m, "VarHintPri", found, ind.data(), ival.data());
    }
  }
  return job_reply_int(j, c.routine, rc);
}

// Routine 38: the entries of a basis file the client read, by name; resolved and
// stored here as the file itself would be.
int r_basis_file(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const int n = in.i(1);
  const int* codes = in.arr<int>(2, kRpcIntArray, n, false);
  const std::int64_t first_bytes = in.count_of(3, kRpcBytes);
  const int nsecond = in.i(4);
  const std::int64_t second_bytes = in.count_of(5, kRpcBytes);
  // Every paired entry names one constraint: no more second names than entries.
  if (!in.exact(6) || n < 0 || nsecond < 0 || nsecond > n) return bad_args(j, m ? m->Env : nullptr, c, 1);
  if (!m) return unknown_model(j, c, 1);
  EnvBuffer<char*> first, second;
  if (!first.alloc_zeroed(j.env, static_cast<std::size_t>(n > 0 ? n : 1)) ||
      !second.alloc_zeroed(j.env, static_cast<std::size_t>(nsecond > 0 ? nsecond : 1)))
    return reply_status(j, c.routine, QRX_ERROR_OUT_OF_MEMORY, 1);
  if ((n > 0 && rpc_unpack_strings(n, static_cast<char*>(c.data[3]), first_bytes, first.data()) != 0) ||
      (nsecond > 0 && rpc_unpack_strings(nsecond, static_cast<char*>(c.data[5]), second_bytes, second.data()) != 0))
    return bad_args(j, m->Env, c, 1);
  int rc = mpsrw_apply_basis_entries(m, n, codes, first.data(), nsecond, second.data());
  // The client updates its model without sending a block for this: the statuses take
  // effect here, where the client's next update would have put them.
  if (rc == 0) rc = QRXupdatemodel(m);
  return job_reply_int(j, c.routine, rc);
}

// Most tuning or multi-objective environments a client may name per environment or
// model: an index is a slot the library allocates up to, and the tuner keeps far fewer
// results, a model far fewer objectives.
constexpr int kJobDerivedEnvsMost = 1024;

// Routines 34 and 60: the model's concurrent or multi-objective environment number index.
int r_solver_env(Job& j, JobCall& c) {
  In in{c};
  const int owner = in.i(0);
  SolverModel* m = job_model(j, owner);
  const int index = in.i(1);
  if (!in.exact(2)) return bad_args(j, m ? m->Env : nullptr, c, 2);
  if (!m) return unknown_model(j, c, 2);
  int status = 0, id = 0;
  if (c.routine == 60 && (index < 0 || index >= kJobDerivedEnvsMost)) {
    // As a local model, one beyond the objectives is made too, but the slot table grows
    // with the index: a bound keeps a client from making it large.
    errors_printf(m->Env, QRX_ERROR_INDEX_OUT_OF_RANGE, 1, "Objective index %d out of range [0, %d)", index,
                  kJobDerivedEnvsMost);
    status = QRX_ERROR_INDEX_OUT_OF_RANGE;
  }
  QRXenv* e = nullptr;
  if (status == 0) {
    e = c.routine == 34 ? QRXgetconcurrentenv(m, index) : QRXgetmultiobjenv(m, index);
    const JobEnvKind kind = c.routine == 34 ? JobEnvKind::Concurrent : JobEnvKind::MultiObj;
    if (!e)
      status = QRX_ERROR_INVALID_ARGUMENT;
    else if ((id = job_add_derived_env(j, kind, owner, 0, index)) == 0)
      status = QRX_ERROR_OUT_OF_MEMORY;
  }
  return reply_status_id(j, c.routine, status, id);
}

// Their ids stay known and find nothing until the slot is made again.
int r_discard_envs(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  if (in.exact(1) && m) {
    if (c.routine == 35)
      QRXdiscardconcurrentenvs(m);
    else
      QRXdiscardmultiobjenvs(m);
  }
  RpcArgList none;
  return job_reply(j, c.routine, none);
}

int r_tune_log(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const int index = in.i(1);
  if (!in.exact(2)) return bad_args(j, m ? m->Env : nullptr, c, 3);
  if (!m) return unknown_model(j, c, 3);
  int count = 0;
  char* log = nullptr;
  int rc = QRXgetintattr(m, "TuneResultCount", &count);
  if (rc == 0) rc = QRXgettunelog(m, index, &log);
  if (rc != 0) return reply_status(j, c.routine, rc, 3);
  const char* t = log ? log : "";
  RpcArgList a;
  a.add(kRpcInt, 1, &rc);
  a.add(kRpcInt, 1, &count);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(t)) + 1, t);
  return job_reply(j, c.routine, a);
}

// Routine 58: the core counts, no status.
int r_core_counts(Job& j, JobCall& c) {
  int logical = thread_num_logical_cores(j.env), physical = thread_num_cores(j.env);
  if (j.opt.threads_cap > 0 && logical > j.opt.threads_cap) logical = physical = j.opt.threads_cap;
  RpcArgList a;
  a.add(kRpcInt, 1, &logical);
  a.add(kRpcInt, 1, &physical);
  return job_reply(j, c.routine, a);
}

int r_tune_env(Job& j, JobCall& c) {
  In in{c};
  const int parent = in.i(0);
  SolverEnv* env = job_env(j, parent);
  const int index = in.i(1);
  if (!in.exact(2) || !env) return bad_args(j, env, c, 2);
  if (index < 0 || index >= kJobDerivedEnvsMost) {
    errors_printf(env, QRX_ERROR_INDEX_OUT_OF_RANGE, 1, "Tuning environment index %d out of range [0, %d)", index,
                  kJobDerivedEnvsMost);
    return reply_status(j, c.routine, QRX_ERROR_INDEX_OUT_OF_RANGE, 2);
  }
  QRXenv* t = QRXgettuneenv(env, index);
  int status = t ? 0 : QRX_ERROR_INVALID_ARGUMENT, id = 0;
  if (t && (id = job_add_derived_env(j, JobEnvKind::Tune, job_env_owner(j, parent), parent, index)) == 0)
    status = QRX_ERROR_OUT_OF_MEMORY;
  return reply_status_id(j, c.routine, status, id);
}

int r_discard_tune_envs(Job& j, JobCall& c) {
  In in{c};
  SolverEnv* env = job_env(j, in.i(0));
  if (in.exact(1) && env) QRXdiscardtuneenvs(env);
  RpcArgList none;
  return job_reply(j, c.routine, none);
}

int r_fix_tune_param(Job& j, JobCall& c) {
  In in{c};
  SolverEnv* env = job_env(j, in.i(0));
  const char* name = in.s(1);
  if (!in.exact(2) || !env || !name) return bad_args(j, env, c, 1);
  return job_reply_int(j, c.routine, QRXfixtuneparam(env, name));
}

// Routine 66: the connection to this server; the master environment's id.
int r_connect(Job& j, JobCall& c) {
  In in{c};
  (void)in.s(0);
  const int status = in.exact(1) ? 0 : QRX_ERROR_INVALID_ARGUMENT;
  const int id = kJobMasterEnvId;
  return reply_status_id(j, c.routine, status, id);
}

int r_end_setup(Job& j, JobCall& c) {
  In in{c};
  const int id = in.i(0);
  return job_reply_int(j, c.routine, in.exact(1) && id == kJobMasterEnvId ? 0 : QRX_ERROR_INVALID_ARGUMENT);
}

// Outside a job routine the requests of a running job find nothing to act on.
int r_request(Job& j, JobCall& c) {
  In in{c};
  if (c.routine == kJobTerminate || c.routine == kJobProceed) {
    SolverModel* m = c.n == 1 ? job_model(j, in.i(0)) : nullptr;
    if (m && c.routine == kJobTerminate) QRXterminate(m);
  }
  return 0;
}

}  // namespace

int job_set_param(Job& j, SolverEnv* env, const char* name, const char* value) noexcept {
  const int row = param_lookup(env, name);
  if (row < 0) return QRXsetparam(env, name, value);  // records the unknown name
  const ParamEntry& e = env->Params->entries[row];
  // File names first: whatever else their flags say, they land inside the job directory.
  if (is_param_file_name(e) && value[0]) {
    char path[2048];
    const bool dir = e.slot == kParNodefileDir;
    if (dir && (std::strcmp(base_name(value), ".") == 0 || std::strcmp(base_name(value), "..") == 0 ||
                !base_name(value)[0])) {
      std::snprintf(path, sizeof path, "%s", j.opt.job_dir);
    } else if (!job_path(j, value, path, sizeof path)) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Invalid file name for parameter %s", e.name);
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    return QRXsetparam(env, name, path);
  }
  // Settings that belong to the client's side or to the server as a whole are
  // acknowledged and not applied: secrets, start-only settings, the worker pool.
  if ((e.flags & (kParamSecret | kParamBeforeStart | kParamNoCopy)) || strcasecmp(e.name, "WorkerPool") == 0)
    return 0;
  if (e.slot == kParThreads && j.opt.threads_cap > 0) {
    // The cap is checked on the value as the setter read it ("1e3" is 1000).
    if (int rc = QRXsetparam(env, name, value); rc != 0) return rc;
    return job_apply_limits(j, env);
  }
  return QRXsetparam(env, name, value);
}

int job_run_routine(Job& j, JobCall& c) noexcept {
  switch (c.routine) {
    case 2: return r_env_free(j, c);
    case 3: return jobmodels_new(j, c);
    case 5: return jobmodels_free(j, c);
    case 6: return jobmodels_derived(j, c);
    case 10: return jobmodels_write_file(j, c);
    case 13: return jobqueries_attr(j, c);
    case 14: return jobqueries_attr_array(j, c);
    case 15: return r_error_text(j, c);
    case 16: return r_set_param(j, c, true);
    case 17: return r_reset_params(j, c);
    case 18: return jobqueries_coeff(j, c);
    case 19: return jobqueries_matrix(j, c, true);
    case 20: return jobqueries_matrix(j, c, false);
    case 21: return jobqueries_sos(j, c);
    case 22: return jobqueries_q(j, c);
    case 23: return jobqueries_qconstr(j, c);
    case 24: return jobqueries_by_name(j, c, QRXgetvarbyname);
    case 25: return jobqueries_by_name(j, c, QRXgetconstrbyname);
    case 26: return r_model_status(j, c, QRXconverttofixed);
    case 27: case 28: case 57: return r_named_values(j, c);
    case kJobTerminate: case kJobProceed: case kJobStopOneObj: case kJobLazy: case kJobAnswer:
      return r_request(j, c);
    case kJobLiveParam: return r_set_param(j, c, false);
    case 32: return jobqueries_available(j, c);
    case 34: case 60: return r_solver_env(j, c);
    case 35: case 61: return r_discard_envs(j, c);
    case 36: return not_built(j, c, 3, "Reading tuning results back to a client");
    case 37: return r_tune_log(j, c);
    case 38: return r_basis_file(j, c);
    case 42: return not_built(j, c, 2, "A remote tuning trial");
    case 46: return jobmodels_copy(j, c);
    case 56: return jobqueries_pwlobj(j, c);
    case 58: return r_core_counts(j, c);
    case 65: return r_end_setup(j, c);
    case 66: return r_connect(j, c);
    case 69: return jobqueries_json(j, c);
    case 70: return jobqueries_by_name(j, c, QRXgetqconstrbyname);
    case 71: return r_tune_env(j, c);
    case 72: return r_discard_tune_envs(j, c);
    case 73: return jobqueries_fetch_attrs(j, c);
    case 74: return 0;  // the replayed core counts: this server reports its own
    case 78: return r_fix_tune_param(j, c);
    case 59: return jobmodels_genconstr(j, c);
    default:
      if (c.routine >= 43 && c.routine <= 55) return jobdist_run(j, c);
      errors_printf(j.env, QRX_ERROR_NOT_SUPPORTED, 1, "Unknown routine %d", c.routine);
      return job_reply_int(j, c.routine, QRX_ERROR_NOT_SUPPORTED);
  }
}
