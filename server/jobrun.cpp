// Job routines of the job process (reset 4, presolve 6, optimize 9, IIS 11,
// feasibility relaxation 12, tuning 33 and 39). While one runs:
// - the model's log lines go to the client as message 1001 (run time, text), not as
//   forwarded "MSG," lines;
// - a callback on the model turns each point where a local solve calls the user
//   callback into a progress message (1002-1008) with the values the client's
//   callback queries read;
// - a reader thread takes the client's requests off the call socket: terminate (30),
//   proceed (77), stop one objective (62), a limit change (31, applied at the next
//   callback), lazy constraints (64, which a solution message under LazyConstraints
//   waits for) and the answer 76; any other call is held for the call loop.
// Then the final reply (the routine's id and its status) and, for 6 and 12, the reply
// the client awaits after it.
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "model/model.h"
#include "quorix_c.h"
#include "remote/session.h"
#include "remote/socket.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/mutex.h"
#include "runtime/param.h"
#include "runtime/systhread.h"
#include "server/jobint.h"

namespace {

constexpr int kMsgLog = 1001, kMsgMip = 1002, kMsgSimplex = 1003, kMsgBarrier = 1004, kMsgMipSol = 1005,
              kMsgPolling = 1006, kMsgMultiObj = 1007, kMsgIis = 1008;
constexpr int kRowLazyConstraints = param_row("LazyConstraints");
// Polling points come far more often than a client can use them: one message per gap.
constexpr double kPollingGap = 0.1;
// How often a terminate is applied again while the routine runs (ms).
constexpr int kTerminateAgainMs = 50;
// How long the wait for a lazy-constraint answer sleeps between looks (microseconds).
constexpr double kLazyLook = 1000.0;
// Internal what codes of the progress messages (best bound C, IterCount0, TOpen, the
// node statistics, and those of a solution message).
constexpr int kWhatObjBndC = 3507, kWhatIter0 = 3501, kWhatTOpen = 3502, kWhatNode3 = 3503, kWhatNode4 = 3504,
              kWhatNode5 = 3505, kWhatNode6 = 3506;
constexpr int kWhatSolTag = 4500, kWhatSolTime = 4501, kWhatSolBndC = 4502;

// The parameters that may change while a job routine runs.
bool live_limit(const char* name) {
  for (const char* n : {"Cutoff", "TimeLimit", "QUOR_PAR_VTIMELIMIT", "NodeLimit", "WorkLimit"})
    if (strcasecmp(name, n) == 0) return true;
  return false;
}

double elapsed(const Job& j) { return malloc_wallclock() - j.job_start; }

// A callback value as a double (an integer value converted), or fallback when the
// what code is not served at this point.
double cb_num(void* cbdata, int where, int what, double fallback) {
  int type = 0, size = 0;
  if (QRXgetcbwhatinfo(cbdata, what, &type, &size) != 0 || size > 1) return fallback;
  if (type == QRX_INT) {
    int v = 0;
    return QRXcbget(cbdata, where, what, &v) == 0 ? v : fallback;
  }
  if (type == QRX_DOUBLE) {
    double v = 0.0;
    return QRXcbget(cbdata, where, what, &v) == 0 ? v : fallback;
  }
  return fallback;
}

int cb_int(void* cbdata, int where, int what, int fallback) {
  return static_cast<int>(cb_num(cbdata, where, what, fallback));
}

// The internal node codes 3503, 3505 and 3506 are listed as doubles yet answered as
// ints: read into an int, as the client's queries do.
int cb_node_int(void* cbdata, int where, int what, int fallback) {
  int v = 0;
  return QRXcbget(cbdata, where, what, &v) == 0 ? v : fallback;
}

int log_line(char* msg, void* usr) {
  Job& j = *static_cast<Job*>(usr);
  const double t = elapsed(j);
  RpcArgList a;
  a.add(kRpcDouble, 1, &t);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(msg)) + 1, msg);
  (void)job_reply(j, kMsgLog, a);
  return 0;
}

// A terminate the reader took stands until the job routine ends: the routine clears the
// model's flag when it starts its solve, so the request is applied again at each
// callback (not while a solution waits for its rows).
void apply_terminate(Job& j) {
  if (j.terminate.load() == 0 || !j.running) return;
  mutex_lock(j.req_mutex);
  const bool waiting = j.lazy_waiting;
  mutex_unlock(j.req_mutex);
  if (!waiting) QRXterminate(j.running);
}

// The requests the reader left that act through the callback data.
void apply_requests(Job& j, SolverModel* m, void* cbdata) {
  if (const int obj = j.stop_obj.exchange(-1); obj >= 0) (void)QRXcbstoponemultiobj(m, cbdata, obj);
  char name[kJobParamText], value[kJobParamText];
  bool live = false;
  mutex_lock(j.req_mutex);
  if (j.live_pending) {
    std::memcpy(name, j.live_name, sizeof name);
    std::memcpy(value, j.live_value, sizeof value);
    j.live_pending = false;
    live = true;
  }
  mutex_unlock(j.req_mutex);
  if (live) (void)QRXcbsetparam(cbdata, name, value);
}

// The rows of one routine 64: model, row count, nonzero count, row starts, indices,
// values, senses, right-hand sides. A malformed or empty call adds none.
void add_lazy_rows(const JobCall& c, void* cbdata) {
  if (c.n != 8) return;
  int n = 0;
  std::int64_t nz = 0;
  if (c.type[1] != kRpcInt || c.count[1] != 1 || c.type[2] != kRpcLong || c.count[2] != 1) return;
  std::memcpy(&n, c.data[1], sizeof n);
  std::memcpy(&nz, c.data[2], sizeof nz);
  if (n <= 0 || nz < 0 || c.type[3] != kRpcLongArray || c.count[3] != n + 1 || c.type[4] != kRpcIntArray ||
      c.count[4] != nz || c.type[5] != kRpcDoubleArray || c.count[5] != nz || c.type[6] != kRpcBytes ||
      c.count[6] != n || c.type[7] != kRpcDoubleArray || c.count[7] != n)
    return;
  const auto* beg = static_cast<const std::int64_t*>(c.data[3]);
  const auto* ind = static_cast<const int*>(c.data[4]);
  const auto* val = static_cast<const double*>(c.data[5]);
  const auto* sense = static_cast<const char*>(c.data[6]);
  const auto* rhs = static_cast<const double*>(c.data[7]);
  if (beg[0] != 0 || beg[n] != nz) return;
  for (int r = 0; r < n; ++r)
    if (beg[r + 1] < beg[r] || beg[r + 1] - beg[r] > 0x7fffffff) return;
  for (int r = 0; r < n; ++r)
    (void)QRXcblazy(cbdata, static_cast<int>(beg[r + 1] - beg[r]), ind + beg[r], val + beg[r], sense[r], rhs[r]);
}

// Waits for the client's routine 64 after a solution message and adds its rows. The
// client answers every solution message, so only its 64 or a lost stream ends the wait;
// a terminate that came meanwhile is applied once the rows are in.
void take_lazy(Job& j, void* cbdata) {
  while (j.lazy_ready.load() == 0 && j.reader_failed.load() == 0 && !j.broken) misc_sleep_us(kLazyLook);
  JobCall c;
  mutex_lock(j.req_mutex);
  if (j.lazy_ready.exchange(0) != 0) c.take(j.lazy);
  j.lazy_waiting = false;
  mutex_unlock(j.req_mutex);
  add_lazy_rows(c, cbdata);
  apply_terminate(j);
}

int progress_locked(Job& j, QRXmodel* model, void* cbdata, int where);

// Solver threads may report at once: their messages (and a solution's wait for its
// lazy constraints) go one after another.
int progress(QRXmodel* model, void* cbdata, int where, void* usr) {
  Job& j = *static_cast<Job*>(usr);
  apply_terminate(j);
  if (where == QRX_CB_MESSAGE || where == QRX_CB_PRESOLVE || where == QRX_CB_MIPNODE) return 0;
  mutex_lock(j.cb_mutex);
  const int rc = progress_locked(j, model, cbdata, where);
  mutex_unlock(j.cb_mutex);
  return rc;
}

int progress_locked(Job& j, QRXmodel* model, void* cbdata, int where) {
  auto* m = static_cast<SolverModel*>(model);
  apply_requests(j, m, cbdata);
  const double t = elapsed(j);
  RpcArgList a;
  switch (where) {
    case QRX_CB_POLLING: {
      if (t - j.last_poll_msg < kPollingGap) return 0;
      j.last_poll_msg = t;
      (void)job_reply(j, kMsgPolling, a);
      return 0;
    }
    case QRX_CB_SIMPLEX: {
      const double it = cb_num(cbdata, where, QRX_CB_SPX_ITRCNT, 0), obj = cb_num(cbdata, where, QRX_CB_SPX_OBJVAL, 0),
                   pinf = cb_num(cbdata, where, QRX_CB_SPX_PRIMINF, 0),
                   dinf = cb_num(cbdata, where, QRX_CB_SPX_DUALINF, 0);
      const int pert = cb_int(cbdata, where, QRX_CB_SPX_ISPERT, 0);
      a.add(kRpcDouble, 1, &t);
      a.add(kRpcDouble, 1, &it);
      a.add(kRpcDouble, 1, &obj);
      a.add(kRpcDouble, 1, &pinf);
      a.add(kRpcDouble, 1, &dinf);
      a.add(kRpcInt, 1, &pert);
      (void)job_reply(j, kMsgSimplex, a);
      return 0;
    }
    case QRX_CB_MIP: {
      const double best = cb_num(cbdata, where, QRX_CB_MIP_OBJBST, 0), bnd = cb_num(cbdata, where, QRX_CB_MIP_OBJBND, 0);
      const double bndc = cb_num(cbdata, where, kWhatObjBndC, bnd), nodes = cb_num(cbdata, where, QRX_CB_MIP_NODCNT, 0);
      const int sols = cb_int(cbdata, where, QRX_CB_MIP_SOLCNT, 0), cuts = cb_int(cbdata, where, QRX_CB_MIP_CUTCNT, 0);
      const double left = cb_num(cbdata, where, QRX_CB_MIP_NODLFT, 0), topen = cb_num(cbdata, where, kWhatTOpen, 0);
      const double it = cb_num(cbdata, where, QRX_CB_MIP_ITRCNT, 0), it0 = cb_num(cbdata, where, kWhatIter0, 0);
      const int n3 = cb_node_int(cbdata, where, kWhatNode3, -1);
      const double n4 = cb_num(cbdata, where, kWhatNode4, -1e100);
      const int n5 = cb_node_int(cbdata, where, kWhatNode5, -1), n6 = cb_node_int(cbdata, where, kWhatNode6, -1);
      const int phase = cb_int(cbdata, where, QRX_CB_MIP_PHASE, 0);
      const int scen = cb_int(cbdata, where, QRX_CB_MIP_OPENSCENARIOS, 0);
      a.add(kRpcDouble, 1, &best);
      a.add(kRpcDouble, 1, &bnd);
      a.add(kRpcDouble, 1, &bndc);
      a.add(kRpcDouble, 1, &t);
      a.add(kRpcDouble, 1, &nodes);
      a.add(kRpcInt, 1, &sols);
      a.add(kRpcInt, 1, &cuts);
      a.add(kRpcDouble, 1, &left);
      a.add(kRpcDouble, 1, &topen);
      a.add(kRpcDouble, 1, &it);
      a.add(kRpcDouble, 1, &it0);
      a.add(kRpcInt, 1, &n3);
      a.add(kRpcDouble, 1, &n4);
      a.add(kRpcInt, 1, &n5);
      a.add(kRpcInt, 1, &n6);
      a.add(kRpcInt, 1, &phase);
      a.add(kRpcInt, 1, &scen);
      (void)job_reply(j, kMsgMip, a);
      return 0;
    }
    case QRX_CB_MIPSOL: {
      const int nv = m->Data->NumVars;
      EnvBuffer<double> x;
      if (!x.alloc_zeroed(j.env, static_cast<std::size_t>(nv > 0 ? nv : 1))) return 0;
      if (nv > 0 && QRXcbget(cbdata, where, QRX_CB_MIPSOL_SOL, x.data()) != 0) return 0;
      const double obj = cb_num(cbdata, where, QRX_CB_MIPSOL_OBJ, 0), best = cb_num(cbdata, where, QRX_CB_MIPSOL_OBJBST, 0);
      const double bnd = cb_num(cbdata, where, QRX_CB_MIPSOL_OBJBND, 0), bndc = cb_num(cbdata, where, kWhatSolBndC, bnd);
      const double when = cb_num(cbdata, where, kWhatSolTime, t), nodes = cb_num(cbdata, where, QRX_CB_MIPSOL_NODCNT, 0);
      const int sols = cb_int(cbdata, where, QRX_CB_MIPSOL_SOLCNT, 0), phase = cb_int(cbdata, where, QRX_CB_MIPSOL_PHASE, 0);
      const int scen = cb_int(cbdata, where, QRX_CB_MIPSOL_OPENSCENARIOS, 0), tag = cb_int(cbdata, where, kWhatSolTag, 0);
      a.add(kRpcDouble, 1, &obj);
      a.add(kRpcDouble, 1, &best);
      a.add(kRpcDouble, 1, &bnd);
      a.add(kRpcDouble, 1, &bndc);
      a.add(kRpcDouble, 1, &when);
      a.add(kRpcDouble, 1, &nodes);
      a.add(kRpcInt, 1, &sols);
      a.add(kRpcInt, 1, &phase);
      a.add(kRpcInt, 1, &scen);
      a.add(kRpcInt, 1, &tag);
      a.add(kRpcDoubleArray, nv, x.data());
      // The client answers each solution with the rows its callback added, possibly none.
      const bool lazy = param_int<kRowLazyConstraints>(m->Env) != 0;
      mutex_lock(j.req_mutex);
      j.lazy_waiting = lazy;
      mutex_unlock(j.req_mutex);
      if (job_reply(j, kMsgMipSol, a) != 0) {
        mutex_lock(j.req_mutex);
        j.lazy_waiting = false;
        mutex_unlock(j.req_mutex);
        return 0;
      }
      if (lazy) take_lazy(j, cbdata);
      return 0;
    }
    case QRX_CB_BARRIER: {
      const int it = cb_int(cbdata, where, QRX_CB_BARRIER_ITRCNT, 0);
      const double p = cb_num(cbdata, where, QRX_CB_BARRIER_PRIMOBJ, 0), d = cb_num(cbdata, where, QRX_CB_BARRIER_DUALOBJ, 0);
      const double pi = cb_num(cbdata, where, QRX_CB_BARRIER_PRIMINF, 0), di = cb_num(cbdata, where, QRX_CB_BARRIER_DUALINF, 0);
      const double cp = cb_num(cbdata, where, QRX_CB_BARRIER_COMPL, 0);
      a.add(kRpcDouble, 1, &t);
      a.add(kRpcInt, 1, &it);
      a.add(kRpcDouble, 1, &p);
      a.add(kRpcDouble, 1, &d);
      a.add(kRpcDouble, 1, &pi);
      a.add(kRpcDouble, 1, &di);
      a.add(kRpcDouble, 1, &cp);
      (void)job_reply(j, kMsgBarrier, a);
      return 0;
    }
    case QRX_CB_MULTIOBJ: {
      const int objs = cb_int(cbdata, where, QRX_CB_MULTIOBJ_OBJCNT, 0);
      const int sols = cb_int(cbdata, where, QRX_CB_MULTIOBJ_SOLCNT, 0);
      const int nv = m->Data->NumVars;
      EnvBuffer<double> x;
      const bool with = nv > 0 && x.alloc_zeroed(j.env, static_cast<std::size_t>(nv)) &&
                        QRXcbget(cbdata, where, QRX_CB_MULTIOBJ_SOL, x.data()) == 0;
      a.add(kRpcDouble, 1, &t);
      a.add(kRpcInt, 1, &objs);
      a.add(kRpcInt, 1, &sols);
      if (with) a.add(kRpcDoubleArray, nv, x.data());
      (void)job_reply(j, kMsgMultiObj, a);
      return 0;
    }
    case QRX_CB_IIS: {
      // The client reads them as constraint min, bound min, constraint max, bound max,
      // constraint guess, bound guess.
      const int v[6] = {cb_int(cbdata, where, QRX_CB_IIS_CONSTRMIN, -1), cb_int(cbdata, where, QRX_CB_IIS_BOUNDMIN, -1),
                        cb_int(cbdata, where, QRX_CB_IIS_CONSTRMAX, -1), cb_int(cbdata, where, QRX_CB_IIS_BOUNDMAX, -1),
                        cb_int(cbdata, where, QRX_CB_IIS_CONSTRGUESS, -1),
                        cb_int(cbdata, where, QRX_CB_IIS_BOUNDGUESS, -1)};
      a.add(kRpcDouble, 1, &t);
      a.add(kRpcIntArray, 6, v);
      (void)job_reply(j, kMsgIis, a);
      return 0;
    }
    default:
      return 0;
  }
}

// The reader: requests of the client while the job routine runs.
// Waits until the call socket has bytes (true) or the routine ended (false). The end is
// signalled on an eventfd, so the final reply never waits for a poll interval.
bool reader_wait(Job& j) {
  if (j.reader_wake < 0) {
    // No eventfd: short polls, as a fallback.
    return true;
  }
  for (;;) {
    pollfd pf[2] = {{j.in->sock->fd, POLLIN, 0}, {j.reader_wake, POLLIN, 0}};
    // A terminate taken stands until the routine ends: without a callback to apply it
    // again, the reader does, in case the solve cleared the flag when it began.
    const bool terminating = j.terminate.load() != 0;
    const int r = poll(pf, 2, terminating ? kTerminateAgainMs : -1);
    if (terminating) apply_terminate(j);
    if (r == 0) continue;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (pf[1].revents & POLLIN) || j.reader_stop.load() != 0) return false;
    if (pf[0].revents) return true;
  }
}

void* reader_main(void* arg) {
  Job& j = *static_cast<Job*>(arg);
  JobCall c;
  while (j.reader_stop.load() == 0) {
    if (!reader_wait(j)) break;
    if (job_read_call(j, c, 1) != 0) {
      // The stream is gone: the job stops and the loop ends after it.
      j.reader_failed.store(1);
      j.broken = true;
      j.terminate.store(1);
      if (j.running) QRXterminate(j.running);
      break;
    }
    switch (c.routine) {
      case kRpcNoReply: break;
      case kJobTerminate:
        j.terminate.store(1);
        apply_terminate(j);
        break;
      case kJobProceed: QRXcbproceed(j.running); break;
      case kJobStopOneObj:
        if (c.n == 2 && c.type[1] == kRpcInt && c.count[1] == 1) {
          int obj = -1;
          std::memcpy(&obj, c.data[1], sizeof obj);
          if (obj >= 0) j.stop_obj.store(obj);
        }
        break;
      case kJobLiveParam:
        // Only the limits a client relays during a run may change under it.
        if (c.n == 3 && c.type[1] == kRpcString && c.count[1] > 0 &&
            static_cast<const char*>(c.data[1])[c.count[1] - 1] == '\0' &&
            live_limit(static_cast<const char*>(c.data[1])) && c.n == 3 && c.type[1] == kRpcString && c.type[2] == kRpcString && c.count[1] > 0 && c.count[2] > 0 &&
            c.count[1] <= kJobParamText && c.count[2] <= kJobParamText &&
            static_cast<const char*>(c.data[1])[c.count[1] - 1] == '\0' &&
            static_cast<const char*>(c.data[2])[c.count[2] - 1] == '\0') {
          mutex_lock(j.req_mutex);
          std::memcpy(j.live_name, c.data[1], static_cast<std::size_t>(c.count[1]));
          std::memcpy(j.live_value, c.data[2], static_cast<std::size_t>(c.count[2]));
          j.live_pending = true;
          mutex_unlock(j.req_mutex);
        }
        break;
      case kJobLazy:
        mutex_lock(j.req_mutex);
        j.lazy.take(c);
        j.lazy_ready.store(1);
        mutex_unlock(j.req_mutex);
        break;
      case kJobAnswer: break;
      default: {
        // A call for after the job: one can wait; the client sends nothing more before
        // its reply.
        mutex_lock(j.req_mutex);
        const bool room = !j.has_held;
        if (room) {
          j.held.take(c);
          j.has_held = true;
        }
        mutex_unlock(j.req_mutex);
        if (!room) {
          j.reader_failed.store(1);
          j.broken = true;
          QRXterminate(j.running);
          return nullptr;
        }
        break;
      }
    }
    c.clear();
  }
  return nullptr;
}

struct JobArgs {
  SolverModel* m = nullptr;
  SolverEnv* env = nullptr;
  int i1 = 0, i2 = 0;
  double* lbpen = nullptr;
  double* ubpen = nullptr;
  double* rhspen = nullptr;
  EnvBuffer<SolverModel*> models;
  int count = 0;
};

bool int_at(const JobCall& c, int k, int* v) {
  if (k >= c.n || c.type[k] != kRpcInt || c.count[k] != 1 || !c.data[k]) return false;
  std::memcpy(v, c.data[k], sizeof(int));
  return true;
}

template <class T>
bool arr_at(const JobCall& c, int k, int type, std::int64_t n, T** out) {
  *out = nullptr;
  if (k >= c.n || c.type[k] != type) return false;
  if (c.count[k] == 0) return true;
  if (c.count[k] != n) return false;
  *out = static_cast<T*>(c.data[k]);
  return true;
}

// The routine's arguments: 0, or 10003 (the text recorded).
int parse(Job& j, const JobCall& c, JobArgs* a) {
  int id = 0;
  bool ok = true;
  switch (c.routine) {
    case 39: {
      int e = 0, first = 0, copy = 0;
      ok = c.n == 5 && int_at(c, 0, &e) && int_at(c, 1, &a->count) && int_at(c, 2, &first) && int_at(c, 3, &copy);
      a->env = ok ? job_env(j, e) : nullptr;
      int* ids = nullptr;
      ok = ok && a->env && a->count > 0 && a->count <= j.nmodels && arr_at(c, 4, kRpcIntArray, a->count, &ids) && ids;
      if (ok && !a->models.alloc_zeroed(j.env, static_cast<std::size_t>(a->count))) return QRX_ERROR_OUT_OF_MEMORY;
      for (int k = 0; ok && k < a->count; ++k) ok = (a->models[k] = job_model(j, ids[k])) != nullptr;
      a->m = ok ? a->models[0] : nullptr;
      break;
    }
    default: {
      ok = c.n >= 1 && int_at(c, 0, &id) && (a->m = job_model(j, id)) != nullptr;
      if (!ok) break;
      const int nv = a->m->Data->NumVars, nc = a->m->Data->NumConstrs;
      switch (c.routine) {
        // An optimize may say whether its client has a use for progress (else, as from a
        // client that does not say, it gets it).
        case 9: a->i1 = 1; ok = c.n == 1 || (c.n == 2 && int_at(c, 1, &a->i1)); break;
        case 11: ok = c.n == 1; break;
        case 4: case 6: case 33: ok = c.n == 2 && int_at(c, 1, &a->i1); break;
        case 12:
          ok = c.n == 6 && int_at(c, 1, &a->i1) && int_at(c, 2, &a->i2) &&
               arr_at(c, 3, kRpcDoubleArray, nv, &a->lbpen) && arr_at(c, 4, kRpcDoubleArray, nv, &a->ubpen) &&
               arr_at(c, 5, kRpcDoubleArray, nc, &a->rhspen);
          break;
        default: ok = false;
      }
    }
  }
  if (ok) return 0;
  errors_printf(a->m ? a->m->Env : j.env, QRX_ERROR_INVALID_ARGUMENT, 1, "Invalid arguments for routine %d",
                c.routine);
  return QRX_ERROR_INVALID_ARGUMENT;
}

// What follows the final reply of 6 (the presolved model) and 12 (objective and counts).
int trailing_reply(Job& j, int routine, int rc, SolverModel* m, SolverModel* made, double feasobj) {
  if (routine == 6) return job_reply_derived(j, routine, rc, made);
  if (routine != 12) return 0;
  int v[8] = {};
  if (m) job_model_counts(m, v);
  RpcArgList a;
  a.add(kRpcDouble, 1, &feasobj);
  for (int k = 0; k < 8; ++k) a.add(kRpcInt, 1, &v[k]);
  return job_reply(j, routine, a);
}

}  // namespace

int job_run_job(Job& j, JobCall& c) noexcept {
  JobArgs a;
  int rc = parse(j, c, &a);
  if (rc != 0) {
    if (int r = job_reply_int(j, c.routine, rc); r != 0) return r;
    return trailing_reply(j, c.routine, rc, nullptr, nullptr, 0.0);
  }
  SolverModel* m = a.m;
  j.running = m;
  j.terminate.store(0);
  j.stop_obj.store(-1);
  j.lazy_ready.store(0);
  j.lazy_waiting = false;
  j.reader_stop.store(0);
  j.live_pending = false;
  j.job_start = malloc_wallclock();
  j.last_poll_msg = -kPollingGap;
  job_notice(j, "JOB,begin,%d\n", c.routine);

  // Log lines of the job go to the client as messages, not as forwarded lines.
  SolverEnv* menv = m->Env;
  const LogCallbackFn kept_log = menv->LogCallback;
  void* const kept_log_data = menv->LogCallbackData;
  j.link.forwarding = 0;
  (void)QRXsetlogcallbackfunc(m, log_line, &j);
  // A callback changes the search (a solve with one runs otherwise than one without), so
  // an optimize gets it only when the client has a use for its progress: then both sides
  // run with one, as they would locally.
  if (c.routine != 9 || a.i1 != 0) (void)QRXsetcallbackfunc(m, progress, &j);
  if (j.reader_wake < 0) j.reader_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  rc = systhread_create(j.env, reader_main, &j, &j.reader, 1);

  SolverModel* made = nullptr;
  double feasobj = 0.0;
  if (rc == 0) {
    switch (c.routine) {
      case 4: rc = QRXreset(m, a.i1); break;
      case 6:
        rc = QRXpresolvemodel(m, &made);
        break;
      case 9: rc = QRXoptimize(m); break;
      case 11: rc = QRXcomputeIIS(m); break;
      case 12: rc = QRXfeasrelax(m, a.i1, a.i2, a.lbpen, a.ubpen, a.rhspen, &feasobj); break;
      case 33: rc = QRXtunemodel(m); break;
      default: rc = QRXtunemodels(a.env, a.count, a.models.data()); break;
    }
  }
  j.reader_stop.store(1);
  if (j.reader_wake >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(j.reader_wake, &one, sizeof one);
  }
  systhread_join(j.env, &j.reader, 1);
  if (j.reader_wake >= 0) {
    std::uint64_t drained = 0;
    (void)!::read(j.reader_wake, &drained, sizeof drained);
  }
  // Server-side models carry no callback of their own.
  (void)QRXsetcallbackfunc(m, nullptr, nullptr);
  (void)QRXsetlogcallbackfunc(m, kept_log, kept_log_data);
  j.link.forwarding = j.msg_conn ? 1 : 0;
  j.running = nullptr;
  int r = job_reply_int(j, c.routine, rc);
  if (r == 0) r = trailing_reply(j, c.routine, rc, m, made, feasobj);
  else if (made) QRXfreemodel(made);
  job_notice(j, "JOB,end,%d,%d\n", c.routine, rc);
  return j.broken ? QRX_ERROR_NETWORK : r;
}
