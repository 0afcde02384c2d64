// The last global fixings of a restart (see restart.h): strong branching on the
// nonbasic columns of the root relaxation and, when asked, its implicit equalities,
// written into the innermost state's global domain before the restart model is built
// from it.
#include <algorithm>
#include <cstddef>

#include "lp/lpsol.h"
#include "mip/boundset.h"
#include "mip/context.h"
#include "mip/relsolve.h"
#include "mip/restart.h"
#include "mip/strongbranch.h"
#include "mip/tree.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowSbFix = param_row("QUOR_PAR_SBFIX");
constexpr int kRowImplicitEq = param_row("QUOR_PAR_IMPLICITEQ");
constexpr double kInf = 1e100;
// Nodes since the last restart after which the automatic setting looks for implicit
// equalities (fewer when the bound has not moved from the root LP without an incumbent).
constexpr double kImplicitEqNodes = 10000;
constexpr double kImplicitEqNodesStalled = 1000;
// Share of the state's work the procedure may spend.
constexpr double kWorkShare = 0.1;
// The bound has not moved from the root LP by more than this.
constexpr double kStallTol = 1e-10;
// An incumbent above this is none.
constexpr double kNoIncumbent = 1e97;

// The root relaxation of T as the procedure needs it: built from T's model, its
// active cuts and the global domain (the model's own rows, so an adaptive row holds
// globally), and solved warm from the basis of the first worker's relaxation when that
// has the same rows.
int fresh_relaxation(MipState* S, MipState* T, Relaxation** out, WorkTimer* work) {
  if (int rc = relsolve_create(T, 1, out); rc != 0) return rc;
  SolverModel* lp = (*out)->model;
  WorkerContext* w0 = S->workers && S->workers_created > 0 ? S->workers[0] : nullptr;
  const Relaxation* wr = w0 ? w0->relax : nullptr;
  if (!wr || wr->owner != T || !wr->model || wr->model->Data->NumVars != lp->Data->NumVars ||
      wr->model->Data->NumConstrs != lp->Data->NumConstrs || !lpsol_has_basis(wr->model))
    return 0;
  const int n = lp->Data->NumVars, m = lp->Data->NumConstrs;
  EnvBuffer<int> basis;
  if (!basis.alloc_zeroed(lp->Env, static_cast<std::size_t>(n) + static_cast<std::size_t>(m) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  // Without a readable basis the procedure solves from scratch.
  if (lpsol_get_basis(wr->model, basis.data(), basis.data() + n) != 0) return 0;
  return relsolve_solve_from_basis(*out, basis.data(), basis.data() + n, work);
}

}  // namespace

int restart_nonbasic_wanted(const SolverEnv* env, double N, int stalled, int has_cutoff, int quadratic,
                            int* implicit_eq) {
  const int p = param_int<kRowImplicitEq>(env);
  *implicit_eq = p > 0 || (p < 0 && (N > kImplicitEqNodes || (stalled && N > kImplicitEqNodesStalled))) ? 1 : 0;
  if (param_int<kRowSbFix>(env) == 0 || quadratic) return 0;
  return *implicit_eq || (N > 0 && has_cutoff) ? 1 : 0;
}

int restart_nonbasic_fixing(MipState* S, MipState* T, Relaxation* given, double N, WorkTimer* work, int* fixed) {
  *fixed = 0;
  SolverEnv* env = S->model->Env;
  GlobalDomain* g = T->domain;
  const ModelData* d = T->model->Data;
  if (!g || boundset_is_infeasible(g)) return 0;
  const double cutoff = tree_cutoff_value(S);
  const int stalled = tree_best_bound(T, 0) < S->root_lp_obj + kStallTol && tree_incumbent_objective(S) > kNoIncumbent;
  int implicit_eq = 0;
  if (!restart_nonbasic_wanted(env, N, stalled, cutoff < kInf, d->NumQNZs > 0 || d->NumQConstrs > 0, &implicit_eq))
    return 0;
  // The domain holds stored bounds: on scaled or negated data they are not the
  // relaxation's.
  if (d->ColScale || d->NegatedCols == 1) return 0;
  WorkTimer local{};
  if (!work) work = &local;
  const int n = d->NumVars, m = d->NumConstrs;
  const auto total = static_cast<std::size_t>(n) + static_cast<std::size_t>(m);
  EnvBuffer<double> lb, ub;
  if (!lb.alloc_zeroed(env, total + 1) || !ub.alloc_zeroed(env, total + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  std::copy(g->lb, g->lb + total, lb.data());
  std::copy(g->ub, g->ub + total, ub.data());

  Relaxation* own = nullptr;
  Relaxation* rel = given && given->owner == T && given->model ? given : nullptr;
  WorkMeter* meter = &T->meters[kMipMeterRestartSb];
  const double* base = &work->work;
  const double limit = kWorkShare * tree_sum_work_timers(T, base);
  meter_start(meter, base);
  int rc = rel ? 0 : fresh_relaxation(S, T, &own, work);
  if (rc == 0) {
    if (!rel) rel = own;
    const char* types = T->model_col_types ? T->model_col_types : d->VType;
    rc = strongbranch_dispatch_nonbasic(implicit_eq, T, rel->model, types, lb.data(), ub.data(), fixed, work, cutoff,
                                        limit);
    // The relaxation's bounds are the global ones now: the next node loads its own.
    rel->loaded_id = rel->basis_id = -1;
  }
  relsolve_free(T->model->Env, &own);
  meter_stop(meter, base);
  (void)tree_sum_work_timers(T, base);
  // Fixings made before an error hold all the same.
  double* w = &work->work;
  for (int j = 0; j < n + m; ++j) {
    const auto u = static_cast<std::size_t>(j);
    if (ub[u] < g->ub[u]) boundset_tighten_bound(T, j, '<', w, ub[u]);
    if (lb[u] > g->lb[u]) boundset_tighten_bound(T, j, '>', w, lb[u]);
  }
  if (*fixed > 0) {
    (void)boundset_propagate(T, w);
    if (int e = boundset_propagate_all(env, T->domain, w); e != 0 && rc == 0) rc = e;
  }
  return rc;
}
