// Progress record of an asynchronous solve: capture at the callback points, answers
// to attribute reads from the caller's thread.
#include "model/asyncprog.h"

#include <cstring>
#include <new>

#include "model/attributes.h"
#include "model/model.h"
#include "quorix_c.h"
#include "remote/async.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/status.h"
#include "runtime/malloc.h"

namespace {

// The model whose asynchronous solve this thread runs.
thread_local const SolverModel* tls_solver_model = nullptr;

// The record is allocated and freed through this same environment, so the block goes back to the
// one it came from.
SolverEnv* master_of(SolverEnv* env) { return env->Master ? env->Master : env; }

// One query of the capture table: a double or an int progress value.
struct Capture {
  // Callback code passed to QRXcbget. Exactly one of d and i is set in each row, and that choice
  // also fixes whether the query writes into a double or an int.
  int what;
  std::atomic<double> AsyncProgress::*d;
  std::atomic<int> AsyncProgress::*i;
};

constexpr Capture kSimplex[] = {
    {QRX_CB_SPX_ITRCNT, &AsyncProgress::iter_count, nullptr},
    {QRX_CB_SPX_OBJVAL, &AsyncProgress::spx_obj, nullptr},
    {QRX_CB_SPX_PRIMINF, &AsyncProgress::prim_inf, nullptr},
    {QRX_CB_SPX_DUALINF, &AsyncProgress::dual_inf, nullptr},
    {QRX_CB_SPX_ISPERT, nullptr, &AsyncProgress::perturbed},
};
// The tables share some fields: iter_count is filled here and from kSimplex, obj_best here and
// from kMipSol, prim_inf from kSimplex and kBarrier. Whichever callback point ran last determines
// the value a reader sees.
constexpr Capture kMip[] = {
    {QRX_CB_MIP_OBJBST, &AsyncProgress::obj_best, nullptr},
    {QRX_CB_MIP_OBJBND, &AsyncProgress::obj_bound, nullptr},
    {3507, &AsyncProgress::obj_bound_c, nullptr},
    {3500, &AsyncProgress::run_time, nullptr},
    {QRX_CB_MIP_NODCNT, &AsyncProgress::node_count, nullptr},
    {QRX_CB_MIP_SOLCNT, nullptr, &AsyncProgress::sol_count},
    {QRX_CB_MIP_CUTCNT, nullptr, &AsyncProgress::cut_count},
    {QRX_CB_MIP_NODLFT, &AsyncProgress::open_nodes, nullptr},
    {3502, &AsyncProgress::t_open, nullptr},
    {QRX_CB_MIP_ITRCNT, &AsyncProgress::iter_count, nullptr},
    {3501, &AsyncProgress::iter_count0, nullptr},
    {QRX_CB_MIP_PHASE, nullptr, &AsyncProgress::phase},
    {QRX_CB_MIP_OPENSCENARIOS, nullptr, &AsyncProgress::open_scenarios},
};
constexpr Capture kMipSol[] = {
    {QRX_CB_MIPSOL_OBJBST, &AsyncProgress::obj_best, nullptr},
    {QRX_CB_MIPSOL_OBJBND, &AsyncProgress::obj_bound, nullptr},
    {4502, &AsyncProgress::obj_bound_c, nullptr},
    {4501, &AsyncProgress::run_time, nullptr},
    {QRX_CB_MIPSOL_NODCNT, &AsyncProgress::node_count, nullptr},
    {QRX_CB_MIPSOL_SOLCNT, nullptr, &AsyncProgress::sol_count},
    {QRX_CB_MIPSOL_PHASE, nullptr, &AsyncProgress::phase},
    {QRX_CB_MIPSOL_OPENSCENARIOS, nullptr, &AsyncProgress::open_scenarios},
};
constexpr Capture kBarrier[] = {
    {QRX_CB_BARRIER_ITRCNT, nullptr, &AsyncProgress::bar_iter_count},
    {QRX_CB_BARRIER_PRIMOBJ, &AsyncProgress::bar_prim_obj, nullptr},
    {QRX_CB_BARRIER_DUALOBJ, &AsyncProgress::bar_dual_obj, nullptr},
    {QRX_CB_BARRIER_PRIMINF, &AsyncProgress::prim_inf, nullptr},
    {QRX_CB_BARRIER_DUALINF, &AsyncProgress::dual_inf, nullptr},
    {QRX_CB_BARRIER_COMPL, &AsyncProgress::compl_, nullptr},
};

template <std::size_t N>
int capture(AsyncProgress* p, CallbackState* cbdata, int where, const Capture (&table)[N]) {
  // Rows are stored as they are queried, so a failure halfway leaves the earlier fields updated
  // and the later ones old, and valid keeps the value it had before.
  for (const Capture& c : table) {
    if (c.d) {
      double v = 0.0;
      if (int rc = QRXcbget(cbdata, where, c.what, &v); rc != 0) return rc;
      (p->*c.d).store(v, std::memory_order_relaxed);
    } else {
      int v = 0;
      if (int rc = QRXcbget(cbdata, where, c.what, &v); rc != 0) return rc;
      (p->*c.i).store(v, std::memory_order_relaxed);
    }
  }
  // The release store pairs with the acquire load of valid: a thread that reads 1 also sees the
  // relaxed stores made before it. Later captures overwrite fields one by one, so a reader can
  // meet values from two different captures.
  p->valid.store(1, std::memory_order_release);
  return 0;
}

// Double attributes answered from the record while the solve runs.
struct DoubleAnswer {
  // Must equal the name in the attribute table, since async_get_attr compares it with strcmp.
  const char* name;
  std::atomic<double> AsyncProgress::*value;
};
// Until a callback point fills a field, its initial value is what the read returns, for example
// 1e100 for ObjVal and -1 for OpenNodeCount.
constexpr DoubleAnswer kDoubleAnswers[] = {
    {"ObjVal", &AsyncProgress::obj_best},       {"ObjBound", &AsyncProgress::obj_bound},
    {"ObjBoundC", &AsyncProgress::obj_bound_c}, {"RunVTime", &AsyncProgress::run_time},
    {"NodeCount", &AsyncProgress::node_count},  {"OpenNodeCount", &AsyncProgress::open_nodes},
    {"TOpen", &AsyncProgress::t_open},          {"IterCount", &AsyncProgress::iter_count},
    {"IterCount0", &AsyncProgress::iter_count0},
};

}  // namespace

int async_progress_new(SolverModel* model) {
  // The old record goes first, so if the allocation below fails the model has no record, and
  // async_progress_answers then gives 0.
  async_progress_free(model);
  void* block = malloc_calloc(master_of(model->Env), 1, sizeof(AsyncProgress));
  if (!block) return QRX_ERROR_OUT_OF_MEMORY;
  // Zeroed memory is not enough, because several fields start at other values such as 1e100 or -1;
  // the placement new sets them. The release store publishes the pointer only after that, so a
  // thread that loads it with acquire finds a finished record.
  std::atomic_ref<AsyncProgress*>(model->Progress).store(new (block) AsyncProgress{}, std::memory_order_release);
  return 0;
}

void async_progress_free(SolverModel* model) {
  // The exchange takes the pointer out in one step, so two calls cannot both free the same block.
  // Readers hold no reference: no other thread may still be using a pointer it loaded earlier.
  AsyncProgress* p = std::atomic_ref<AsyncProgress*>(model->Progress).exchange(nullptr);
  if (!p) return;
  // Placement new has no matching delete here, so the destructor runs by hand before the raw block
  // is released.
  p->~AsyncProgress();
  malloc_free(master_of(model->Env), p);
}

int async_capture_progress(SolverModel* model, CallbackState* cbdata, int where) {
  AsyncProgress* p = std::atomic_ref<AsyncProgress*>(model->Progress).load(std::memory_order_acquire);
  if (!p) return 0;
  // Each callback point has its own table because the codes differ, even for the same quantity. An
  // unlisted point returns 0 and leaves valid alone.
  switch (where) {
    case QRX_CB_SIMPLEX: return capture(p, cbdata, where, kSimplex);
    case QRX_CB_MIP: return capture(p, cbdata, where, kMip);
    case QRX_CB_MIPSOL: return capture(p, cbdata, where, kMipSol);
    case QRX_CB_BARRIER: return capture(p, cbdata, where, kBarrier);
    default: return 0;
  }
}

int async_progress_valid(const SolverModel* model) {
  const AsyncProgress* p = std::atomic_ref<AsyncProgress* const>(model->Progress).load(std::memory_order_acquire);
  return p ? p->valid.load(std::memory_order_acquire) : 1;
}

// The marker is thread-local, so this must be called on the solving thread itself; a call from
// another thread changes nothing for the solver.
void async_progress_set_solver(const SolverModel* model) { tls_solver_model = model; }

int async_progress_answers(const SolverModel* model) {
  // Without the thread test, reads made by the solving thread, for instance inside a callback,
  // would also get the record's snapshot.
  return model->AsyncActive.load(std::memory_order_acquire) == 2 && tls_solver_model != model &&
         std::atomic_ref<AsyncProgress* const>(model->Progress).load(std::memory_order_acquire) != nullptr;
}

int async_get_attr(SolverModel* model, const char* name, int type, void* out) {
  SolverEnv* env = model->Env;
  const int r = attributes_find(model, name);
  if (r < 0) {
    errors_printf(env, QRX_ERROR_UNKNOWN_ATTRIBUTE, 1, "Unknown attribute '%s'", name ? name : "");
    return QRX_ERROR_UNKNOWN_ATTRIBUTE;
  }
  const ModelAttr* row = attributes_row(model, r);
  // This check has to come before the writes below, which cast out according to the attribute's
  // type; a mismatch would write a value of the wrong size into the caller's variable.
  if (row->Type != type) {
    errors_printf(env, QRX_ERROR_UNKNOWN_ATTRIBUTE, 1, "Incorrect type for attribute '%s'", name);
    return QRX_ERROR_UNKNOWN_ATTRIBUTE;
  }
  const AsyncProgress* p = std::atomic_ref<AsyncProgress* const>(model->Progress).load(std::memory_order_acquire);
  // The pointer is loaded anew here, so a record that went away after async_progress_answers said
  // 1 ends in this error and not in a null access.
  if (!p) return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
  // Compares the table's spelling and not the caller's, so any spelling attributes_find accepts
  // leads to the same answer.
  if (std::strcmp(row->Name, "Status") == 0) {
    *static_cast<int*>(out) = kStatusInProgress;
    return 0;
  }
  if (std::strcmp(row->Name, "BarIterCount") == 0) {
    *static_cast<int*>(out) = p->bar_iter_count.load(std::memory_order_relaxed);
    return 0;
  }
  for (const DoubleAnswer& a : kDoubleAnswers)
    if (std::strcmp(row->Name, a.name) == 0) {
      *static_cast<double*>(out) = (p->*a.value).load(std::memory_order_relaxed);
      return 0;
    }
  // The attribute exists but has no running value. Unlike the two errors above, this one is
  // returned without a message.
  return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
}

int async_get_node_progress(const SolverModel* model, int* kind, double* obj, int* depth, int* intInf, double* stamp) {
  *kind = -1;
  *obj = -1e100;
  *depth = -1;
  *intInf = -1;
  *stamp = -1;
  if (model->RemoteId > 0) {
    RemoteAsync* a = async_remote_of(model->Env);
    // The asynchronous-call record hangs on the environment, not on the model, so it may describe
    // another model's job; the defaults then stand.
    if (!a || a->owner.load() != static_cast<const void*>(model)) return 0;
    // All five values are read under one lock, so they belong together as far as the writer holds
    // the same mutex.
    pthread_mutex_lock(a->mutex);
    const RemoteProgress& p = a->progress;
    // Before the first message the stamp stays -1; after three messages it is 3, so a caller can
    // detect news by comparing stamps.
    if (p.mip_messages > 0) {
      *kind = p.node_relax_state;
      *obj = p.node_bound;
      *depth = p.node_stat0;
      *intInf = p.node_stat1;
      *stamp = p.mip_messages;
    }
    pthread_mutex_unlock(a->mutex);
    return 0;
  }
  const AsyncProgress* p = std::atomic_ref<AsyncProgress* const>(model->Progress).load(std::memory_order_acquire);
  // Testing valid first keeps the initial node count of 0 from passing as a real stamp. After a
  // capture with 250 nodes the result is kind 0 and stamp 250, the other three outputs staying at
  // their defaults.
  if (!p || !p->valid.load(std::memory_order_acquire)) return 0;
  *kind = 0;
  *stamp = p->node_count.load(std::memory_order_relaxed);
  return 0;
}
