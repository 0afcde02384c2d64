// The crushed-basis start of a cold primal run: when the crash basis cannot reach some
// row, the LP as the work area holds it is presolved with the crash values as its
// start, the presolved model is solved until a feasible basis is found (its objective
// dropped from there on), and that basis is mapped back for the primal run to start
// from. The simplex reaches this through primini_crushed_basis.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lp/lpsol.h"
#include "lp/sopt.h"
#include "lp/soptrun.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/warmstart.h"
#include "presolve/preplog.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "simplex/primini.h"
#include "simplex/work.h"

namespace {

constexpr int kParPresolve = param_row("Presolve");
constexpr int kParCutoff = param_row("Cutoff");
constexpr double kNoCutoff = 1e100;
// Start values are kept within this magnitude for the sub-solve: a crash value on a huge
// bound would only mislead its superbasic start.
constexpr double kStartRange = 10000.0;
// Model data kind of a feasibility problem: the simplex drops the objective once a
// feasible basis is reached.
constexpr int kDataKindFeasibility = 2;
constexpr double kModelInfinity = 1e30;
constexpr int kStatusOptimal = 2;

bool decides(int status) { return status == 3 || status == 9 || status == 11 || status == 16; }

int sopt_crushed_basis(SolverModel* model, SimplexWork& w, const double* values, int* found, int* status, double* out,
                       double* iters, double* markowitz, int* scheme, double* work) {
  *found = 0;
  SolverEnv* env = model->Env;
  const int n = w.Cols, m = w.Rows;
  EnvBuffer<double> lb, ub, start;
  EnvBuffer<char> sense;
  if (!lb.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !ub.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !start.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !sense.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int j = 0; j < n; ++j) {
    const std::size_t k = static_cast<std::size_t>(j);
    lb[k] = w.Lower[j] <= -w.InfBound ? -kModelInfinity : w.Lower[j];
    ub[k] = w.Upper[j] >= w.InfBound ? kModelInfinity : w.Upper[j];
    start[k] = std::clamp(values[j], -kStartRange, kStartRange);
  }
  // Logicals rest in [0, 0] for equality rows and [0, inf) for the others.
  for (int i = 0; i < m; ++i) sense[static_cast<std::size_t>(i)] = w.Upper[n + i] <= w.Lower[n + i] ? '=' : '<';

  SolverModel* copy = nullptr;
  if (int rc = model_load_quiet(env, &copy, 1, 0, "crushed basis", n, m, 1, 0.0, w.Obj, sense.data(), w.Rhs,
                                w.ColStart, w.ColLen, w.RowIndex, w.ColValue, lb.data(), ub.data(), nullptr, 0,
                                nullptr, nullptr, nullptr, nullptr, nullptr, 0);
      rc != 0)
    return rc;
  struct Free {
    SolverModel** m;
    ~Free() { model_free(m); }
  } release{&copy};
  param_int<kParOutputFlag>(copy->Env) = -1;
  param_dbl<kParCutoff>(copy->Env) = kNoCutoff;
  if (int rc = model_set_warm_starts(copy, 1, 0, -1, nullptr, start.data()); rc != 0) return rc;
  model_validate_user_warm_start(copy);

  WorkTimer t;
  timer_init(&t, 0);
  struct Charge {
    double* work;
    const WorkTimer* t;
    ~Charge() {
      if (work) *work += t->work;
    }
  } charge{work, &t};
  int pstatus = 0;
  if (int rc = sopt_lp_presolve(copy, &pstatus, &t); rc != 0) return rc;
  if (pstatus != 0) {
    // Presolve decided the LP: a verdict or a limit ends the run; otherwise the crash
    // basis stays.
    if (decides(pstatus)) w.Status = pstatus;
    return 0;
  }
  double subIters = 0;
  if (SolverModel* pm = copy->Presolved) {
    if (int rc = sopt_lp_crush_starts(copy, pm); rc != 0) return rc;
    pm->Data->Kind = kDataKindFeasibility;
    param_int<kParPresolve>(pm->Env) = 0;
    param_int<kParOutputFlag>(pm->Env) = -1;
    param_dbl<kParCutoff>(pm->Env) = kNoCutoff;
    const int rc = sopt_simplex_run(pm, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &t);
    if (rc == 100001) return 0;  // a singular start: the crash basis stays
    if (rc != 0) return rc;
    if (pm->Status != kStatusOptimal || !pm->Simplex) {
      if (decides(pm->Status)) w.Status = pm->Status;
      return 0;
    }
    subIters = pm->Stats ? pm->Stats->IterCount : 0;
    *markowitz = std::max(*markowitz, pm->Simplex->MarkowitzTol);
    *scheme = pm->Simplex->TroubleCount > 0 ? 1 : pm->Simplex->PricingScheme;
  }
  if (int rc = sopt_uncrush_presolved_basis(copy, status, out); rc != 0)
    return rc == QRX_ERROR_DATA_NOT_AVAILABLE ? 0 : rc;
  *iters = subIters;
  *found = 1;
  return 0;
}

}  // namespace

extern const PriminiCrushedBasisFn primini_crushed_basis = sopt_crushed_basis;
