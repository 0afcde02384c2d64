// The simplex run loop and its numerical remedies.
#include "lp/soptrun.h"
#include "runtime/status.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lp/lpquality.h"
#include "lp/lpsol.h"
#include "simplex/pwsopt.h"
#include "lp/pwprim.h"
#include "lp/sifting.h"
#include "lp/soptdrv.h"
#include "model/attributes.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/warmstart.h"
#include "model/utility.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "simplex/dualini.h"
#include "simplex/lpini.h"
#include "simplex/pwdual.h"
#include "simplex/rowmat.h"
#include "simplex/soptwork.h"
#include "simplex/work.h"

namespace {

constexpr int kParMethod = param_row("Method");
constexpr int kParEndFactor = param_row("QUOR_PAR_SIMPLEXENDFAC");
constexpr int kParStartUse = param_row("QUOR_PAR_SPXSTARTUSE");

bool is_error(int rc) { return rc >= 10000 && rc != 100001 && rc != 100002; }

// The simplex for models with piecewise-linear terms (side 0 primal, 1 dual for the
// first stage). The primal side is the composite primal, which handles breakpoints
// itself; the dual side runs the dual simplex across breakpoints and hands back (-1004)
// to the primal side when it cannot finish. 0 or an error code; the outcome is in the
// work area's Status.
int sopt_dispatch_pwl_primal(SolverModel* model, int side, WorkTimer* timer) {
  return side == 1 ? pwdual_solve(model, timer) : pwprim_primal_simplex(model, timer);
}

constexpr int kParQuad = param_row("Quad");
constexpr int kParSifting = param_row("Sifting");

// Moves the work area to the given arithmetic (0 double, 1 128-bit): its arrays are
// converted and the factor is re-created for the new type (the next run refactors).
int set_precision(SimplexWork& w, int precision) {
  if (w.Precision == precision) return 0;
  w.Precision = precision;
  if (int rc = precision == 1 ? lpini_to_quad(w) : lpini_to_double(w); rc != 0) return rc;
  work_free_factor(&w);
  return sopt_dispatch_factor_alloc(w);
}

// Ends after which a run asked for in 128-bit arithmetic, begun in double, continues
// in 128-bit from the basis reached: optimal, infeasible, unbounded.
bool quad_confirms(int status) { return status == 2 || status == 3 || status == 5; }

int* slack_basis_word(SimplexWork& w) {
  if (w.Precision == 1) return w.FactorQ ? &w.FactorQ->SlackBasis : nullptr;
  return w.Factor ? &w.Factor->SlackBasis : nullptr;
}

// Superbasic columns of a primal start take the basis positions of row slacks where
// they are the only candidate of an available row.
int superbasic_crash(SolverModel* model, SimplexWork& w, const double* x) {
  SolverEnv* env = model->Env;
  const int n = w.Cols, m = w.Rows;
  if (w.SuperCount <= 0 || !x) return 0;
  EnvBuffer<double> resid;
  EnvBuffer<int> count, avail, placed, list;
  if (!resid.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !count.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !avail.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !placed.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !list.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  const ModelData* d = model->Data;
  // The residuals of the stored (scaled, negated) rows, with x taken into the work
  // area's units as the start was.
  const auto stored = [&](int j) {
    double v = x[j];
    if (d->NegatedCols == 1 && d->ColNegated && d->ColNegated[j] == 1) v = -v;
    if (!w.CrossoverState && w.ColScale) v /= w.ColScale[j];
    return v;
  };
  for (int i = 0; i < m; ++i) resid[i] = d->Rhs[i];
  for (int j = 0; j < n; ++j) {
    const double v = stored(j);
    for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e)
      resid[d->RowIndex[e]] -= d->ColValue[e] * v;
  }
  for (int i = 0; i < m; ++i) avail[i] = resid[i] > w.FeasTol ? 0 : 1;
  for (int j = 0; j < n; ++j)
    if (w.VarStatus[j] >= 0)
      for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e) avail[d->RowIndex[e]] = 0;
  for (int t = 0; t < w.SuperCount; ++t) {
    const int j = w.SuperIndex[t];
    if (j >= n) continue;
    for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e)
      if (avail[d->RowIndex[e]]) ++count[d->RowIndex[e]];
  }
  int top = 0;
  for (int i = 0; i < m; ++i)
    if (avail[i] && count[i] == 1) list[top++] = i;
  while (top > 0) {
    const int i = list[--top];
    if (!avail[i]) continue;
    int col = -1;
    for (int t = 0; t < w.SuperCount && col < 0; ++t) {
      const int j = w.SuperIndex[t];
      if (j >= n || placed[j]) continue;
      for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e)
        if (d->RowIndex[e] == i) {
          col = j;
          break;
        }
    }
    if (col < 0) continue;
    w.VarStatus[col] = w.VarStatus[n + i];
    w.VarStatus[n + i] = -1;
    avail[i] = 0;
    placed[col] = 1;
    for (std::int64_t e = d->ColStart[col]; e < d->ColStart[col] + d->ColLen[col]; ++e) {
      const int r = d->RowIndex[e];
      if (avail[r] && --count[r] == 1) list[top++] = r;
    }
  }
  int keep = 0;
  for (int t = 0; t < w.SuperCount; ++t) {
    const int j = w.SuperIndex[t];
    if (j < n && placed[j]) continue;
    w.SuperIndex[keep] = j;
    w.SuperValue[keep] = w.SuperValue[t];
    ++keep;
  }
  w.SuperCount = keep;
  return 0;
}

// Every value of a start vector given: none left at the "no value" mark.
bool complete_point(const double* v, int count) {
  for (int k = 0; k < count; ++k)
    if (!(std::fabs(v[k]) < kSolverInfinity)) return false;
  return true;
}

// Temporary fixings go back to their bounds.
void release_fixings(SimplexWork& w) {
  for (int t = 0; t < w.TempFixCount; ++t) {
    const int k = w.TempFixList[t];
    const int s = w.VarStatus[k];
    if (s != -4 && s != -5) continue;
    w.VarStatus[k] = s == -4 ? -1 : -2;
    if (k < w.Cols) rowmat_add_column(w.RowMat, w, k, s == -4 ? 1.0 : -1.0);
  }
  w.MarkowitzTol = std::max(0.5, w.MarkowitzTol);
  w.TempFixCount = 0;
  w.BigTol = 1e-7;
}

// Sifting before the drivers (dual side, the Sifting parameter and the build's choice).
// *sifted: sifting ended the first cycle, whose driver result is then *siftRc; else the
// drivers take over on *side (the primal when superbasic variables remain).
void sift_first(SolverModel* model, SimplexWork& w, bool statusGiven, bool warmUsed, WorkTimer* timer, int* side,
               bool* sifted, int* siftRc) {
  SolverEnv* env = model->Env;
  const int S = param_int<kParSifting>(env);
  const bool sift = *side == 1 && w.SiftChoice >= 1 && ((S != -1 && S >= 1) || (S == -1 && !statusGiven && !warmUsed));
  if (!sift) {
    if (S >= 1 && w.SiftChoice == 0 && *side == 1 && !w.CrossoverState && !statusGiven && !w.Pwl && !warmUsed &&
        w.LogLevel >= 1) {
      log_printf(env, "Warning: sifting step skipped - too few columns\n");
      log_printf(env, "\n");
    }
    // Without sifting the dual driver must not hand over to it.
    w.SiftChoice = 0;
    return;
  }
  int s = 1;
  *siftRc = sopt_dispatch_sifting(model, &s, timer);
  SimplexWork* after = work_model_simplex(model);
  *sifted = *siftRc != 0 || after->Status != 1;
  if (!*sifted) *side = after->SuperCount > 0 ? 0 : s;
}

}  // namespace

int sopt_simplex_run(SolverModel* model, int side, const int* colStatus, const int* rowStatus,
                     const double* colValues, const double* rowSlacks, const double* colDuals,
                     const double* rowDuals, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  WorkTimer local;
  if (!timer) {
    timer_init(&local, param_int<kParOutputFlag>(env) >= 0 ? 1 : 0);
    timer = &local;
  }
  const double t0 = malloc_wallclock();
  std::uint64_t oldSeed = 0;
  model_swap_seed(model, 101, &oldSeed);
  struct SeedBack {
    SolverModel* m;
    std::uint64_t s;
    ~SeedBack() { m->Seed = s; }
  } seedBack{model, oldSeed};
  if (!model->Stats) {
    model->Stats = static_cast<SolveStats*>(malloc_calloc(env, 1, sizeof(SolveStats)));
    if (!model->Stats) return QRX_ERROR_OUT_OF_MEMORY;
    model_clear_solve_stats(env, model->Stats);
  }
  SolveStats* st = model->Stats;
  const int asked = side;
  if (side == -1) side = param_int<kParMethod>(env) == 0 ? 0 : 1;
  model_free_barrier_result(model);

  // A solved work area answers again without a run.
  if (!colStatus) {
    SimplexWork* w = work_model_simplex(model);
    if (w && w->Status == model->Status && w->Side == asked && model->Status >= 2 && model->Status <= 5 &&
        !(param_int<kParEndFactor>(env) && sopt_factor_update_count(w) > 0)) {
      st->IterCount = 0;
      st->Dbl[kStatsRunTime] = 0;
      attributes_bind_simplex_results(model);
      return 0;
    }
  }

  if (int rc = lpini_build_work(model, asked, &timer->work); rc != 0) return rc;
  SimplexWork* w = work_model_simplex(model);
  int result = 0;
  // Piecewise-linear terms run on their own road, which keeps its segments in w->Pwl.
  const bool pwl = lpini_active_data(model)->NumPWLInUse > 0;
  if (pwl) pwsopt_begin_run(*w);
  // A run asked for in 128-bit arithmetic (Quad 1) finds its basis in double, where an
  // iteration costs a small fraction, and then continues in 128-bit from that basis:
  // the answer is the 128-bit run's, reached in a few iterations.
  bool quadAfterDouble = false;
  if (w->Status == 1 && w->Precision == 1 && param_int<kParQuad>(env) == 1 && !w->Pwl) {
    if (int rc = set_precision(*w, 0); rc != 0) return rc;
    quadAfterDouble = true;
  }
  if (w->Status == 1) {
    bool warmUsed = false;
    if (colStatus && rowStatus) {
      if (model->Warm) model_invalidate_warm_start(env, model->Warm);
      // Under piecewise-linear terms the loader installs the basis and chooses every
      // column's segment from the start point (and the row duals at a breakpoint).
      const int rc = pwl ? pwsopt_load_start(model, colStatus, rowStatus, colValues, rowDuals)
                         : lpini_load_start(*w, colStatus, rowStatus, colValues, rowSlacks);
      if (rc != 0) {
        model->Status = QRX_ERROR_OUT_OF_MEMORY;
        return rc;
      }
      if (st->Int[kStatsPresolvedStatus] == 2 && w->SuperCount == 0 && !pwl) {
        const std::int64_t nm = static_cast<std::int64_t>(w->Cols) + w->Rows;
        for (std::int64_t k = 0; k < nm; ++k) w->SnapStatus[k] = w->VarStatus[k];
        w->SnapSide = 0;
        w->SnapGrade = 3;
        st->Int[kStatsPresolvedStatus] = -1;
      }
      if (colValues && !w->CrossoverState) {
        w->ExactNorm = 0;
        if (int rc = superbasic_crash(model, *w, colValues); rc != 0) return rc;
      }
      if (colValues || rowSlacks) side = 0;
      // A dual start: basic variables whose given reduced cost is not zero are the
      // dual simplex's to drive out first.
      if (colDuals && rowDuals && !w->Pwl)
        if (int rc = dualini_load_dual_start(*w, colDuals, rowDuals); rc != 0) return rc;
    } else if (WarmStart* ws = model->Warm; ws && model_has_warm_basis(model) && ws->Size == w->Cols + w->Rows) {
      // The warm-start basis (statuses in the user's orientation, 0 basic).
      w->StartKind = 2;
      warmUsed = true;
      if (int rc = lpini_load_start(*w, ws->Basis, ws->Basis + w->Cols, nullptr, nullptr); rc != 0) {
        model->Status = QRX_ERROR_OUT_OF_MEMORY;
        return rc;
      }
      // Under piecewise-linear terms the point carried with the basis puts every column
      // back on the segment it ended on (never a partial start the policy dropped).
      if (pwl && ws->Values && complete_point(ws->Values, w->Cols + w->Rows))
        if (int rc = pwsopt_load_start(model, nullptr, nullptr, ws->Values, ws->Values + w->Cols); rc != 0) {
          model->Status = QRX_ERROR_OUT_OF_MEMORY;
          return rc;
        }
      if (!(w->ExactNorm == 1 && ws->DualNorms) && param_int<kParStartUse>(env) < 2)
        model_invalidate_warm_start(env, ws);
    } else if (model->Warm) {
      model->Warm->BasisKind = kWarmBasisNone;
    }

    // Sifting first, on the dual side of a wide LP; otherwise the drivers never hand
    // over to it.
    int siftRc = 0;
    bool sifted = false;
    sift_first(model, *w, colStatus != nullptr, warmUsed, timer, &side, &sifted, &siftRc);
    w = work_model_simplex(model);

    int releases = 0;
    // The unscaled continuation: started once after an optimal end whose solution
    // violates the tolerances in user units, done once it ends. Data that was never
    // scaled continues as it is and is not scaled when the continuation fails.
    bool unscaled = false, unscaledDone = false, wasScaled = false;
    double savedFeasTol = w->FeasTol, savedOptTol = w->OptTol;
    for (;;) {
      int rc;
      if (sifted) {
        // Sifting ended the first cycle itself.
        sifted = false;
        rc = siftRc;
      } else {
        rc = pwl ? sopt_dispatch_pwl_primal(model, side, timer)
                 : side == 1 ? sopt_dispatch_dual(model, timer) : sopt_dispatch_primal(model, timer);
      }
      w = work_model_simplex(model);
      if (rc == 100001) return rc;
      if (rc == 100002) {
        if (int* word = slack_basis_word(*w)) *word = 1;
        w->Recheck = 0;
        continue;
      }
      if (rc > 1) {
        st->IterCount = w->Iters + w->PriorIters;
        if (is_error(rc)) return rc;
        model->Status = w->Status = rc;
        break;
      }
      // The double phase is over: at its end, or when it asks for 128-bit arithmetic
      // itself; the 128-bit run starts from the basis reached.
      if (quadAfterDouble && ((quad_confirms(w->Status) && w->TempFixCount == 0) || w->Status == -1002)) {
        quadAfterDouble = false;
        if (int e = set_precision(*w, 1); e != 0) return e;
        if (int* word = slack_basis_word(*w)) *word = 0;  // the new factor starts from VarStatus
        w->PriorIters += w->Iters;
        w->Iters = 0;
        w->RefactorCount = 0;
        w->DegenCount = 0;
        w->DegenMark = 0;
        w->Status = 1;
        continue;
      }
      if (w->Status == -1002) {
        int s = side;
        if (int e = lpini_switch_to_quad(*w, &s); e != 0) return e;
        if (s == 0 || s == 1) side = s;
        continue;
      }
      if (w->Status == 2 && w->TempFixCount == 0 && !unscaled) {
        savedFeasTol = w->FeasTol;
        savedOptTol = w->OptTol;
        st->ObjVal = w->ObjValue * model->Data->ObjSense;
        int s = side, cont = 0;
        wasScaled = w->ColScale != nullptr;
        if (int e = lpini_unscaled_restart(model, &s, &cont); e != 0) return e;
        if (cont) {
          unscaled = true;
          side = s;
          continue;
        }
      } else if (unscaled && !unscaledDone && w->Status != 2 && w->Status != -1004) {
        // The continuation did not end optimal: back to the data as it was scaled and
        // the basis it started from, finished by the dual.
        w->FeasTol = savedFeasTol;
        w->OptTol = savedOptTol;
        unscaledDone = true;
        if (int e = lpini_rescale_restart(model, wasScaled); e != 0) return e;
        side = 1;
        continue;
      }
      if (w->Status == -1004) {
        if (w->PrimDualSwitch > 20) {
          w->Status = kStatusNumeric;
          break;
        }
        side = 1 - side;
        w->Status = 1;
        continue;
      }
      if (w->TempFixCount > 0) {
        if (sopt_factor_state(w) != 0) {
          w->Status = -1000;
          break;
        }
        release_fixings(*w);
        ++releases;
        if (releases > 10) {
          w->Status = kStatusNumeric;
          break;
        }
        if (releases > 2) side = 1 - side;
        else side = 0;
        w->Status = 1;
        continue;
      }
      break;
    }
    if (unscaled) {
      // The continuation's tighter tolerances end with it.
      w->FeasTol = savedFeasTol;
      w->OptTol = savedOptTol;
    }
  }

  // Close.
  st->IterCount = w->Iters + w->PriorIters;
  if (param_int<kParOutputFlag>(env) >= 0) st->Dbl[kStatsRunTime] = malloc_wallclock() - t0;
  st->Int[kStatsHeaderMark] = w->LogHeaderDone;
  if (w->Status == 2 && w->ObjValue > w->Cutoff) w->Status = kStatusCutoff;
  model->Status = w->Status;
  if (w->Status == 2) st->ObjVal = w->ObjValue * model->Data->ObjSense;

  const int out = param_int<kParOutputFlag>(env);
  if ((out > 0 || (out == 0 && env->UserCallback)) && w->StatusIndex < 0 && w->Recheck != -1 &&
      (w->Status >= 3 && w->Status <= 5)) {
    double kappa = 0;
    if (lpsol_kappa(model, &kappa, timer) == 0 && kappa > 1e12)
      log_printf(env, "Warning: very big Kappa = %g, try parameter NumericFocus\n", kappa);
  }
  if (w->Status == 2 && !model->Aux && w->TroubleCount >= 50 && model->Data->NumPWLObjVars == 0) {
    LpQuality q;
    if (int rc = lpquality_compute(model, &q); rc != 0) {
      result = rc;
    } else if (q.MaxX > 1e20 && std::max(q.BoundVio, q.ConstrVio) > 1) {
      log_printf(env, "Numeric error: very large primal solution due to numerically bad basis matrix\n");
      w->Status = model->Status = kStatusNumeric;
    } else if (q.MaxDual > 1e20 && q.DualVio > 1) {
      log_printf(env, "Numeric error: very large dual solution due to numerically bad basis matrix\n");
      w->Status = model->Status = kStatusNumeric;
    }
  }
  if (w->Recheck == -1) work_release(&model->Simplex);
  attributes_bind_simplex_results(model);
  return result;
}
