// Solving an LP through its dual: the predual choice, the side rule for a dualised
// model, and the dualised solve, which solves the dual LP quietly on a model of its
// own, takes the dual's optimal basis back to the model and lets the simplex finish
// there from it.
#include "lp/soptpredual.h"

#include <algorithm>
#include <cstdint>

#include "lp/lpsol.h"
#include "lp/lpops.h"
#include "lp/soptdual.h"
#include "lp/soptrun.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/scaling.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/thread.h"
#include "runtime/timer.h"
#include "simplex/soptwork.h"
#include "runtime/querycb.h"
#include "simplex/work.h"

namespace {

constexpr int kParIntBasis = param_row("QUOR_PAR_INTBASIS");
constexpr int kParInfBound = param_row("QUOR_PAR_INFBOUND");
constexpr int kParMethod = param_row("Method");
constexpr int kParPreDual = param_row("PreDual");
constexpr int kParDualReductions = param_row("DualReductions");
constexpr int kParInfUnbdInfo = param_row("InfUnbdInfo");
constexpr int kParAggFill = param_row("AggFill");

// Bounds at or beyond this magnitude are infinite for the column counts of the choice
// and the side rule.
constexpr double kBoundInf = 1e30;
// A cost above this pushes a column toward its infinite side.
constexpr double kCostPush = 1e-10;
// Models above this many rows and columns on both the user's and the solved data may
// be degenerate enough to favour the dual.
constexpr int kLargeSize = 100000;
// Row thresholds of the choice: dualise above kDualRows + 2.5 h / r, presolve both
// above kBothRows + 1.5 h / r; columns are counted only above kFewCols.
constexpr double kDualRows = 5000.0, kBothRows = 2000.0, kFewCols = 2000.0;
// Thresholds are this many times larger while integer-basis tracking is on.
constexpr double kIntBasisWeight = 5.0;

bool is_free(double l, double u) { return l <= -kBoundInf && u >= kBoundInf; }

// Only an upper bound with a positive cost, or only a lower bound with a negative one.
bool wrong_signed(double l, double u, double c) {
  const bool lo = l > -kBoundInf, up = u < kBoundInf;
  return (up && !lo && c > kCostPush) || (lo && !up && c < -kCostPush);
}

bool few_distinct_costs(const ModelData* d) {
  const int k = sopt_count_distinct(d->NumVars, d->Obj);
  return k >= 1 && k <= 6;
}

}  // namespace

int sopt_predual_choice(SolverEnv* env, const SolverModel* model, const ModelData* D, const ModelData* E,
                        double* ratio) {
  const double g = param_int<kParIntBasis>(env) > 0 ? kIntBasisWeight : 1.0;
  const int n = D->NumVars, m = D->NumConstrs;
  const ModelData* own = model->Data;
  double r = std::max(1.0, *ratio);
  if (g == 1.0 && *ratio == 0.0 && own->NumVars > kLargeSize && own->NumConstrs > kLargeSize && n > kLargeSize &&
      m > kLargeSize && 2.0 * m > n && m < 10.0 * n && few_distinct_costs(own) &&
      sopt_count_distinct(own->NumConstrs, own->Rhs) > 7)
    r = 1.5;
  *ratio = r;
  if (E) {
    bool pushed = few_distinct_costs(E);
    for (int j = 0; j < E->NumVars && !pushed; ++j)
      pushed = is_free(E->Lb[j], E->Ub[j]) || wrong_signed(E->Lb[j], E->Ub[j], E->Obj[j]);
    if (pushed) {
      r = 1.0;
    } else {
      r *= 1.5;
      log_printf(env, "PREDUAL: degen ratio adjusted to %g for predual\n", r);
    }
    *ratio = r;
    return m > kDualRows * g + 2.5 * E->NumConstrs / r ? kPredualDual : kPredualPrimal;
  }
  double h = 0;
  if (n > kFewCols * g) {
    const double inf = param_dbl<kParInfBound>(env);
    int f = 0, e = 0;
    for (int j = 0; j < n; ++j) {
      if (D->ColLen[j] != 1) continue;
      const bool lo = D->Lb[j] > -inf, up = D->Ub[j] < inf;
      if (!lo || !up)
        ++f;
      else if (D->Sense[D->RowIndex[D->ColStart[j]]] == '=')
        ++e;
    }
    h = n - f - e;
  }
  if (m > kDualRows * g + 2.5 * h / r) return kPredualDual;
  if (m > kBothRows * g + 1.5 * h / r) return kPredualBoth;
  return kPredualPrimal;
}

int sopt_dual_side(const ModelData* d, int side) {
  const int n = d->NumVars, m = d->NumConstrs;
  int free = 0, oneSided = 0, wrong = 0, boxed = 0;
  for (int j = 0; j < n; ++j) {
    const bool lo = d->Lb[j] > -kBoundInf, up = d->Ub[j] < kBoundInf;
    if (lo && up)
      ++boxed;
    else if (!lo && !up)
      ++free;
    else
      ++oneSided;
    if (wrong_signed(d->Lb[j], d->Ub[j], d->Obj[j])) ++wrong;
  }
  const double cols = n + 100.0;
  if (boxed / cols > 0.2) return side;
  const double a = (free + 100.0) / cols, w = oneSided / cols;
  if (free == 0 && wrong == 0 && n < 10.0 * m) return side;
  if (w <= 0.9 || a <= 4.5e-4 || (m > 2000 && n > 10.0 * m + 10000)) return side == 0 ? 1 : 0;
  return side;
}

void sopt_dual_basis_back(const ModelData* p, double inf, const int* dualCol, const int* dualRow, int* colStat,
                          int* rowStat) {
  const int n = p->NumVars, m = p->NumConstrs;
  for (int i = 0; i < m; ++i) rowStat[i] = dualCol[i] != 0 ? 0 : -1;
  int w = m;  // the next bound column of the dual
  for (int j = 0; j < n; ++j) {
    const bool lo = p->Lb[j] > -inf, up = p->Ub[j] < inf;
    const bool boundBasic = up && dualCol[w++] == 0;
    if (dualRow[j] == 0) {
      // A nonzero reduced cost: the column sits at a bound, or at 0 when it has none. A
      // column bounded only above sits at its upper bound, not at an infinite lower one.
      colStat[j] = lo ? -1 : up ? -2 : -3;
    } else {
      colStat[j] = boundBasic ? -2 : 0;
    }
  }
}

namespace {

// The dual of the model's unscaled data on a quiet model of its own.
int build_dual(SolverModel* model, int callbacks, SolverModel** dual) {
  SolverEnv* env = model->Env;
  model_unscale(model, 0);
  if (int rc = soptdual_model(env, model->Data, param_dbl<kParInfBound>(env), DualKind::Lp, callbacks, dual); rc != 0)
    return rc;
  SolverEnv* de = (*dual)->Env;
  param_int<kParOutputFlag>(de) = 0;
  param_int<kParPreDual>(de) = 0;
  return 0;
}

// The dual's Method from the side rule on the data that will be solved.
void choose_side(SolverModel* model, SolverModel* dual, const ModelData* solved) {
  const int method = param_int<kParMethod>(model->Env);
  if (method <= 1) param_int<kParMethod>(dual->Env) = sopt_dual_side(solved, method);
}

}  // namespace

bool sopt_predual_allowed(const SolverModel* model) {
  const ModelData* d = model->Data;
  // The barrier (Method 2 and above) applies its own PreDual rule to what it solves.
  return param_int<kParMethod>(model->Env) < 2 && param_int<kParDualReductions>(model->Env) != 0 &&
         d->NumVars > 0 && d->NumQNZs == 0 &&
         d->NumPWLObjVars == 0 && d->NumQConstrs == 0 && d->NumCones == 0 && d->NumSOS == 0 &&
         d->NumGenConstrs == 0 && !model->SymmetryReduced;
}

int sopt_predual_mode(const SolverModel* model) {
  int p = param_int<kParPreDual>(model->Env);
  if (p == 2 && thread_default_threads(model->Env) == 1) p = -1;
  return p;
}

int sopt_predual_decide(SolverModel* model, int predual, const ModelData* D, WorkTimer* timer, SolverModel** dual) {
  SolverEnv* env = model->Env;
  *dual = nullptr;
  double ratio = 0;
  int choice = kPredualBoth;
  if (predual == 1)
    choice = kPredualDual;
  else if (predual == -1)
    choice = sopt_predual_choice(env, model, D, nullptr, &ratio);
  if (choice == kPredualPrimal) return 0;
  SolverModel* dm = nullptr;
  if (int rc = build_dual(model, 1, &dm); rc != 0) return rc;
  if (choice == kPredualDual) {
    choose_side(model, dm, dm->Data);
    *dual = dm;
    return 0;
  }
  // Presolve the dual too and keep it only when the two presolved models favour it.
  param_int<kParOutputFlag>(dm->Env) = -1;
  int pstatus = 0;
  int rc = lp_solve_ops.presolve(dm, &pstatus, timer);
  param_int<kParOutputFlag>(dm->Env) = 0;
  if (rc == 0 && pstatus == 0 && dm->Presolved &&
      sopt_predual_choice(env, model, D, dm->Presolved->Data, &ratio) != kPredualPrimal) {
    choose_side(model, dm, dm->Presolved->Data);
    *dual = dm;
    return 0;
  }
  model_free(&dm);
  return rc;
}

namespace {

// The dual's presolve on a pool thread: its own model and environment, a copy of the
// caller's timer; read by the caller only after the task is done.
struct PredualTask {
  SolverModel* dual;
  WorkTimer timer;
  int pstatus;
  int rc;
};

void predual_task(void* arg) {
  auto* t = static_cast<PredualTask*>(arg);
  t->rc = lp_solve_ops.presolve(t->dual, &t->pstatus, &t->timer);
}

}  // namespace

int sopt_concurrent_predual(SolverModel* model, int* pstatus, WorkTimer* timer, SolverModel** dual) {
  SolverEnv* env = model->Env;
  *dual = nullptr;
  *pstatus = 0;
  // The dual is built here, before the model's presolve starts to work on its data; it
  // calls no user callback while it is presolved beside the model.
  SolverModel* dm = nullptr;
  if (int rc = build_dual(model, 0, &dm); rc != 0) return rc;
  struct Free {
    SolverModel** m;
    ~Free() { model_free(m); }
  } release{&dm};
  SolverEnv* de = dm->Env;
  param_int<kParOutputFlag>(de) = -1;
  if (param_int<kParAggFill>(de) == 10) param_int<kParAggFill>(de) = 20;
  PredualTask task{dm, {}, 0, 0};
  timer_copy(&task.timer, timer);
  PoolTask* handle = thread_pool_submit(env, model_pool(model), predual_task, &task);
  if (!handle) return QRX_ERROR_OUT_OF_MEMORY;
  const int rc = lp_solve_ops.presolve(model, pstatus, timer);
  thread_pool_wait(env, handle);
  if (timer) timer->work = std::max(timer->work, task.timer.work);
  if (rc != 0) return rc;
  // A model decided by its own presolve ends the call whatever the dual's presolve found.
  if (*pstatus != 0 || !model->Presolved || task.rc != 0 || task.pstatus != 0 || !dm->Presolved) return 0;
  double ratio = 0;
  if (sopt_predual_choice(env, model, model->Presolved->Data, dm->Presolved->Data, &ratio) == kPredualPrimal)
    return 0;
  param_int<kParOutputFlag>(de) = 0;
  if (int rc2 = querycb_inherit_callbacks(env, de, dm); rc2 != 0) return rc2;
  choose_side(model, dm, dm->Presolved->Data);
  *dual = dm;
  dm = nullptr;
  return 0;
}

int sopt_dualised_solve(SolverModel* model, SolverModel* dual, WorkTimer* timer, bool* again) {
  SolverEnv* env = model->Env;
  SolveStats* st = model->Stats;
  *again = false;
  struct Free {
    SolverModel** m;
    ~Free() { model_free(m); }
  } release{&dual};
  work_release(&model->Simplex);
  if (int rc = lp_solve_ops.optimize(dual, timer); rc != 0) return rc;
  const double iters = dual->Stats ? dual->Stats->IterCount : 0;
  const int status = dual->Status;
  if (status >= kStatusInfeasible && status <= kStatusUnbounded) {
    // The certificates belong to the model itself.
    if (param_int<kParInfUnbdInfo>(env) == 1) {
      *again = true;
      return 0;
    }
    // No dual solution: the model is infeasible or unbounded; an unbounded dual proves
    // the model infeasible.
    model->Status = status == kStatusUnbounded ? kStatusInfeasible : kStatusInfOrUnbd;
    st->IterCount = iters;
    return 0;
  }
  if (status != kStatusOptimal) {
    // A limit: the model takes the status without a solution.
    model->Status = status;
    st->IterCount = iters;
    return 0;
  }
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  const int dn = dual->Data->NumVars, dm = dual->Data->NumConstrs;
  EnvBuffer<int> dstat, stat;
  if (!dstat.alloc_zeroed(env, static_cast<std::size_t>(dn + dm) + 1) ||
      !stat.alloc_zeroed(env, static_cast<std::size_t>(n + m) + 1)) {
    model->Status = QRX_ERROR_OUT_OF_MEMORY;
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  if (lpsol_get_basis(dual, dstat.data(), dstat.data() + dn) != 0) {
    // No basis to take back: the model is solved on its own.
    *again = true;
    return 0;
  }
  sopt_dual_basis_back(d, param_dbl<kParInfBound>(env), dstat.data(), dstat.data() + dn, stat.data(),
                       stat.data() + n);
  model_free(&dual);
  st->Dbl[kStatsCarriedIters] = iters;
  int rc = sopt_simplex_run(model, -1, stat.data(), stat.data() + n, nullptr, nullptr, nullptr, nullptr, timer);
  if (rc == 100001) {
    // The basis taken back is singular: the simplex starts afresh.
    work_release(&model->Simplex);
    rc = sopt_simplex_run(model, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
  }
  if (model->Stats) model->Stats->Dbl[kStatsCarriedIters] = -1.0;
  if (rc != 0) return rc;
  const double extra = model->Stats->IterCount - iters;
  if (extra > 0) log_printf(env, "Extra simplex iterations from dual to original model: %d\n", static_cast<int>(extra));
  return 0;
}
