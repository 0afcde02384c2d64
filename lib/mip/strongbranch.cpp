// Strong branching on a solved LP (see strongbranch.h).
//
// Each child is solved on the model itself: its bound goes into the stored bounds, the
// simplex runs warm from the parent's optimal basis, and the parent's bounds come back
// before the next child. The parent's basis is re-installed for every child (the work
// area is rebuilt from it), so each child starts from the parent's optimum whatever the
// child before it left. The simplex picks its number type from the model's own
// settings, so one body serves both arithmetics.
//
// Steps of strongbranch_candidates: read the parent objective, values, bounds and basis;
// hold the simplex settings low; solve the children in list order (a child that keeps
// the parent's objective settles the later children its solution already satisfies);
// put the bounds and settings back and solve the parent once more.
#include "mip/strongbranch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "lp/lpsol.h"
#include "lp/soptrun.h"
#include "mip/node.h"
#include "model/attrget.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/transform.h"
#include "model/warmstart.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/thread.h"
#include "runtime/timer.h"
#include "simplex/dbbar.h"
#include "simplex/work.h"

namespace {

constexpr int kRowEndFac = param_row("QUOR_PAR_SIMPLEXENDFAC");
constexpr int kRowPrimDualSwitch = param_row("QUOR_PAR_PRIMDUALSWITCH");
constexpr int kRowQuad = param_row("Quad");
constexpr int kRowSifting = param_row("Sifting");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");

constexpr int kLpOptimal = 2;
constexpr int kLpInfeasible = 3;
constexpr int kLpUnbounded = 5;
constexpr int kLpCutoff = 6;
constexpr int kLpIterationLimit = 7;
constexpr int kLpTimeLimit = 9;
constexpr int kLpInterrupted = 11;
constexpr int kLpWorkLimit = 16;
constexpr int kLpNumeric = 12;
// The simplex's early stop of a strong-branching child.
constexpr int kLpEarlyStop = -1000;
// The simplex's answer to a warm basis it cannot factor.
constexpr int kSingularStart = 100001;
// Warm solves that may be spent to reach a clean optimum.
constexpr int kCleanSolves = 6;
// Candidates below which splitting over threads does not pay.
constexpr int kParallelMinCandidates = 6;
// A later candidate's child value this close to its floor or ceiling counts as there.
constexpr double kShortcutTol = 1e-10;
// Result of a chunk that could not be started.
constexpr int kSlotNotStarted = -99999;

// The dual simplex's bound before it has proved any.
constexpr double kNoReachedBound = -1e100;

// Width of the "not yet computed" marker below the parent objective.
double marker_width(double obj) { return obj < 0 ? (1.0 - obj) * 1e-15 : (obj + 1.0) * 1e-15; }

int num_rows(const SolverModel* m) { return m->Data ? m->Data->NumConstrs : 0; }
int num_cols(const SolverModel* m) { return m->Data ? m->Data->NumVars : 0; }

// Settings put back on every path.
class SavedSetting {
 public:
  SavedSetting(SolverEnv* env, int* slot, int value) : slot_(slot), saved_(*slot) {
    (void)env;
    *slot_ = value;
  }
  ~SavedSetting() { *slot_ = saved_; }
  SavedSetting(const SavedSetting&) = delete;
  SavedSetting& operator=(const SavedSetting&) = delete;
  int saved() const { return saved_; }

 private:
  int* slot_;
  int saved_;
};

// One warm solve from the given basis (NULL: the work area's own); a basis the simplex
// cannot factor gives way to a solve from scratch.
int warm_solve(SolverModel* model, const int* vb, const int* cb, WorkTimer* timer) {
  return strongbranch_warm_solve(model, 1, vb, cb, timer);
}

double iter_count(const SolverModel* m) { return m->Stats ? std::max(0.0, m->Stats->IterCount) : 0.0; }

// The state the children run from, taken once.
struct Parent {
  EnvBuffer<double> x, lb, ub, child_x;
  EnvBuffer<int> vb, cb;
  bool basis = false;
  // The column whose stored bounds differ from the parent's (-1: none).
  int changed = -1;
};

int read_parent(SolverModel* model, Parent* p) {
  SolverEnv* env = model->Env;
  const auto n = static_cast<std::size_t>(num_cols(model));
  const auto m = static_cast<std::size_t>(num_rows(model));
  if (!p->x.alloc_zeroed(env, n + 1) || !p->lb.alloc_zeroed(env, n + 1) || !p->ub.alloc_zeroed(env, n + 1) ||
      !p->child_x.alloc_zeroed(env, n + 1) || !p->vb.alloc_zeroed(env, n + 1) || !p->cb.alloc_zeroed(env, m + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  if (int rc = lpsol_get_x_slack(model, p->x.data(), nullptr); rc != 0) return rc;
  (void)attrget_lb(model, 0, static_cast<int>(n), nullptr, p->lb.data());
  (void)attrget_ub(model, 0, static_cast<int>(n), nullptr, p->ub.data());
  p->basis = lpsol_get_basis(model, p->vb.data(), p->cb.data()) == 0;
  return 0;
}

// Solves one child: column j with bounds [lo, hi]; *value by the child's status.
int solve_child(SolverModel* model, Parent* p, int j, double lo, double hi, double obj, double* value,
                bool* level, double* iterations, WorkTimer* timer) {
  *level = false;
  const auto u = static_cast<std::size_t>(j);
  const double saved_lo = p->lb[u], saved_hi = p->ub[u];
  p->lb[u] = lo;
  p->ub[u] = hi;
  const int cols[2] = {j, p->changed};
  int rc = model_set_bounds_direct_cols(model, p->lb.data(), p->ub.data(), p->changed >= 0 && p->changed != j ? 2 : 1,
                                        cols);
  p->lb[u] = saved_lo;
  p->ub[u] = saved_hi;
  if (rc != 0) return rc;
  p->changed = j;
  // The bound a child reaches is its own: none is carried over from the solve before.
  strongbranch_forget_reached(model);
  rc = warm_solve(model, p->basis ? p->vb.data() : nullptr, p->basis ? p->cb.data() : nullptr, timer);
  if (rc != 0) return rc;
  if (iterations) *iterations += iter_count(model);
  *value = strongbranch_child_value(model, obj);
  if (model->Status == kLpOptimal) *level = *value - obj < marker_width(obj);
  return 0;
}

struct ParallelSlot {
  SolverModel* copy;
  const int* cand;
  const char* vtypes;
  double* down;
  double* up;
  const int* basis;  // n column statuses, then m row statuses
  int num;
  int result;
  double iterations;
  WorkTimer timer;
  PoolTask* task;
  std::atomic<int> done;
};

void parallel_task(void* arg) {
  auto* s = static_cast<ParallelSlot*>(arg);
  SolverModel* c = s->copy;
  const int n = num_cols(c);
  int rc = warm_solve(c, s->basis, s->basis + n, &s->timer);
  // A copy that needs iterations to reach the parent's basis is not the parent: its
  // chunk keeps the values it came with.
  if (rc == 0 && iter_count(c) <= 0 && c->Status == kLpOptimal)
    rc = strongbranch_dispatch(c, s->num, s->cand, s->vtypes, s->down, s->up, &s->iterations, &s->timer);
  s->result = rc;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  s->done.store(1, std::memory_order_release);
}

}  // namespace

int strongbranch_warm_solve(SolverModel* model, int side, const int* vb, const int* cb, WorkTimer* timer) {
  model->Status = 1;
  int rc = sopt_simplex_run(model, side, vb, cb, nullptr, nullptr, nullptr, nullptr, timer);
  if (rc == kSingularStart) {
    work_release(&model->Simplex);
    model->Status = 1;
    rc = sopt_simplex_run(model, side, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
  }
  if (rc == kSingularStart) {
    model->Status = kLpNumeric;
    return 0;
  }
  return rc;
}

double strongbranch_reached_objective(const SolverModel* model, double obj) {
  const SimplexWork* w = work_model_simplex(model);
  // The work area holds the minimisation's bound: for a maximised model it bounds the
  // other way and proves nothing here.
  if (!w || !model->Data || model->Data->ObjSense < 0) return obj;
  // After numerical trouble (a tightened pivot tolerance) the simplex itself declares
  // no cutoff from its values: neither does a child stopped there.
  if (!sopt_markowitz_default(*w) || w->TroubleCount != 0) return obj;
  return std::max(obj, w->ObjBound);
}

double strongbranch_child_value(const SolverModel* model, double obj) {
  switch (model->Status) {
    case kLpOptimal: return model->Stats->ObjVal;
    case kLpInfeasible:
    case kLpCutoff: return kStrongInfinite;
    // A child stopped early proves only the bound its dual simplex reached (at least
    // the parent's objective): never the value its unfinished solve left behind.
    case kLpIterationLimit:
    case kLpTimeLimit:
    case kLpWorkLimit:
    case kLpInterrupted:
    case kLpEarlyStop: return strongbranch_reached_objective(model, obj);
    default: log_printf(model->Env, "Strong branch result: %d\n", model->Status); return obj;
  }
}

void strongbranch_forget_reached(SolverModel* model) {
  if (SimplexWork* w = work_model_simplex(model)) w->ObjBound = kNoReachedBound;
}

int strongbranch_relaxation_ready(const SolverModel* model) {
  return model && model->Simplex && model->Status == kLpOptimal && lpsol_has_basis(model) ? 1 : 0;
}

int strongbranch_solve_clean(SolverModel* model, int* clean, WorkTimer* timer) {
  *clean = 1;
  SavedSetting endfac(model->Env, &param_int<kRowEndFac>(model->Env), 1);
  bool changed = false;
  for (int k = 0; k < kCleanSolves; ++k) {
    if (int rc = warm_solve(model, nullptr, nullptr, timer); rc != 0) return rc;
    if (model->Status != kLpOptimal) return 0;
    if (strongbranch_relaxation_ready(model)) {
      if (changed || k > 0) *clean = 0;
      return 0;
    }
    changed = true;
  }
  *clean = 0;
  return 0;
}

int strongbranch_candidates(SolverModel* model, int num, const int* cand, const char* vtypes, double* down,
                            double* up, double* iterations, WorkTimer* timer) {
  if (num <= 0) return 0;
  if (!model->Stats) return QRX_ERROR_DATA_NOT_AVAILABLE;
  const double obj = model->Stats->ObjVal;
  const double h = marker_width(obj);
  if (num_rows(model) == 0) {
    std::fill(down, down + num, obj);
    std::fill(up, up + num, obj);
    return 0;
  }
  SolverEnv* env = model->Env;
  Parent p;
  if (int rc = read_parent(model, &p); rc != 0) return rc;
  const double tol = param_dbl<kRowIntFeasTol>(env);
  std::fill(down, down + num, obj - h);
  std::fill(up, up + num, obj - h);
  int rc = 0;
  {
    int& endfac = param_int<kRowEndFac>(env);
    SavedSetting hold_endfac(env, &endfac, endfac <= 1 ? 0 : endfac);
    SavedSetting hold_switch(env, &param_int<kRowPrimDualSwitch>(env), 0);
    SavedSetting hold_quad(env, &param_int<kRowQuad>(env), 0);
    for (int k = 0; k < num && rc == 0; ++k) {
      const int j = cand[k];
      const auto u = static_cast<std::size_t>(j);
      const bool continuous = vtypes && vtypes[j] == 'C';
      const double xj = p.x[u];
      const double b = std::floor(xj + tol);
      if (continuous) {
        up[k] = obj;
        if (down[k] < obj) down[k] = obj;
        else continue;
      }
      for (int side = 0; side < 2 && rc == 0; ++side) {
        double* slot = side == 0 ? &down[k] : &up[k];
        if (*slot >= obj) continue;
        *slot = obj;
        double lo = p.lb[u], hi = p.ub[u];
        if (continuous) lo = hi = 0.0;
        else if (side == 0) hi = b;
        else lo = b + 1.0;
        bool level = false;
        if (lo > hi) {
          // The child's bounds cross: infeasible without a solve.
          *slot = kStrongInfinite;
          continue;
        }
        rc = solve_child(model, &p, j, lo, hi, obj, slot, &level, iterations, timer);
        if (rc != 0 || !level || k + 1 >= num) continue;
        // The child kept the parent's objective: a later candidate its solution puts at
        // or beyond a branching bound has that child's value already.
        if ((rc = lpsol_get_x_slack(model, p.child_x.data(), nullptr)) != 0) continue;
        for (int i = k + 1; i < num; ++i) {
          const int ji = cand[i];
          if (vtypes && vtypes[ji] == 'C') continue;
          // Measured against the candidate's own branching bound, so that a candidate at
          // an integral value keeps its up child.
          const double bi = std::floor(p.x[static_cast<std::size_t>(ji)] + tol);
          const double ci = p.child_x[static_cast<std::size_t>(ji)];
          if (ci <= bi + kShortcutTol) down[i] = std::max(down[i], obj);
          if (ci >= bi + 1.0 - kShortcutTol) up[i] = std::max(up[i], obj);
        }
      }
    }
  }
  // The parent's bounds, then its solution, come back.
  const int restore = model_set_bounds_direct(model, p.lb.data(), p.ub.data());
  if (rc != 0) return rc;
  if (restore != 0) return restore;
  return warm_solve(model, p.basis ? p.vb.data() : nullptr, p.basis ? p.cb.data() : nullptr, timer);
}

int strongbranch_dispatch(SolverModel* model, int num, const int* cand, const char* vtypes, double* down,
                          double* up, double* iterations, WorkTimer* timer) {
  return strongbranch_candidates(model, num, cand, vtypes, down, up, iterations, timer);
}

void strongbranch_chunk(int num, int threads, int k, int* first, int* last) {
  *first = static_cast<int>(static_cast<long long>(k) * num / threads);
  *last = static_cast<int>(static_cast<long long>(k + 1) * num / threads);
}

int strongbranch_parallel(SolverModel* model, int num, const int* cand, int threads, const char* vtypes,
                          double* down, double* up, double* iterationsOut, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  SavedSetting hold_sifting(env, &param_int<kRowSifting>(env), 0);
  double total = 0.0;
  if (iterationsOut) *iterationsOut = 0.0;
  if (threads <= 1 || num < kParallelMinCandidates) {
    const int rc = strongbranch_dispatch(model, num, cand, vtypes, down, up, &total, timer);
    if (iterationsOut) *iterationsOut = total;
    return rc;
  }
  const int n = num_cols(model), m = num_rows(model);
  EnvBuffer<int> basis;
  if (!basis.alloc_zeroed(env, static_cast<std::size_t>(n) + static_cast<std::size_t>(m) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  if (int rc = lpsol_get_basis(model, basis.data(), basis.data() + n); rc != 0) return rc;
  auto* slots = static_cast<ParallelSlot*>(malloc_calloc(env, static_cast<std::size_t>(threads), sizeof(ParallelSlot)));
  if (!slots) return QRX_ERROR_OUT_OF_MEMORY;
  int rc = 0;
  for (int k = 0; k < threads && rc == 0; ++k) {
    ParallelSlot* s = new (&slots[k]) ParallelSlot{};
    int first = 0, last = 0;
    strongbranch_chunk(num, threads, k, &first, &last);
    s->cand = cand + first;
    s->down = down + first;
    s->up = up + first;
    s->num = last - first;
    s->vtypes = vtypes;
    s->basis = basis.data();
    if (timer) s->timer = *timer;
    rc = transform_copy_model(model, env, &s->copy);
  }
  for (int k = 1; k < threads && rc == 0; ++k) {
    ParallelSlot* s = &slots[k];
    s->task = thread_pool_submit(env, model_pool(model), parallel_task, s);
    if (!s->task) s->result = kSlotNotStarted;
  }
  bool failed = rc != 0;
  if (rc == 0) parallel_task(&slots[0]);
  for (int k = 0; k < threads; ++k) {
    ParallelSlot* s = &slots[k];
    if (s->task) {
      thread_pool_wait(env, s->task);
      std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    if (rc == 0) {
      total += s->iterations;
      if (timer) timer_max(&timer->work, &s->timer);
      if (s->result != 0) failed = true;
    }
    model_free(&s->copy);
    s->~ParallelSlot();
  }
  malloc_free(env, slots);
  if (rc == 0 && failed) {
    // A chunk that failed or never ran: the whole list once more, on the model itself.
    total = 0.0;
    rc = strongbranch_dispatch(model, num, cand, vtypes, down, up, &total, timer);
  }
  if (iterationsOut) *iterationsOut = total;
  return rc;
}

int strongbranch_serial(MipNode* node, SolverModel* model, int* outcome, WorkTimer* timer) {
  if (outcome) *outcome = kStrongReady;
  SolverEnv* env = model->Env;
  SavedSetting hold_sifting(env, &param_int<kRowSifting>(env), 0);
  if (strongbranch_relaxation_ready(model)) return 0;
  int clean = 1;
  if (int rc = strongbranch_solve_clean(model, &clean, timer); rc != 0) return rc;
  int result = kStrongReady;
  switch (model->Status) {
    case kLpOptimal: result = clean ? kStrongReady : kStrongChanged; break;
    case kLpInfeasible:
    case kLpCutoff:
      if (node) node_set_status(node, NodeStatus::Infeasible);
      log_printf(env, "Warning: relaxation becomes infeasible in strong branch.\n");
      result = kStrongInfeasible;
      break;
    case kLpUnbounded:
    case kLpNumeric:
      log_printf(env, "Warning: numeric error in strong branch.\n");
      result = kStrongTrouble;
      break;
    default: result = kStrongTrouble; break;
  }
  if (outcome) *outcome = result;
  return 0;
}
