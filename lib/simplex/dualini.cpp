// Set-up of the dual simplex and its starting basis.
#include "simplex/dualini.h"

#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "model/warmstart.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "simplex/dbbar.h"
#include "simplex/dependrow_basis.h"
#include "simplex/fbtran.h"
#include "simplex/lpini.h"
#include "simplex/lufac.h"
#include "simplex/rowmat.h"
#include "simplex/simplex.h"
#include "simplex/soptwork.h"
#include "simplex/updbas.h"
#include "runtime/querycb.h"

namespace {

constexpr int kParNormAdjust = param_row("NormAdjust");
constexpr int kParSimplexCrash = param_row("QUOR_PAR_SIMPLEXCRASH");
constexpr int kParPwRatio = param_row("QUOR_PAR_SIMPLEXPWRATIO");
// Pivot tolerance of the independence check of a crash basis.
constexpr double kCrashPivotTol = 0.1;

// Factors the basis that VarStatus describes (positions renumbered in order).
template <class Real>
int factor_basis(SimplexWork& w, double* work) {
  BasisFactor<Real>& f = *w.factor<Real>();
  const int nm = w.Cols + w.Rows;
  int p = 0;
  for (int j = 0; j < nm; ++j)
    if (w.VarStatus[j] >= 0) {
      w.VarStatus[j] = p;
      f.Header[p++] = j;
    }
  w.FactorWord = 1;
  w.LeaveRow = -1;
  int rc;
  do rc = updbas_update_factor<Real>(w, work);
  while (rc == 1);
  return rc == 10014 ? 0 : rc;
}

// The nonbasic status a structural takes without a basis: the bound that makes its cost
// dual feasible, the finite one when the cost is 0.
int cold_status(const SimplexWork& w, int j) {
  const double l = w.Lower[j], u = w.Upper[j], c = w.Obj[j];
  if (l >= u) return -4;
  if (c > 0) return -1;
  if (c < 0) return -2;
  return l > -w.InfBound ? -1 : (u < w.InfBound ? -2 : -1);
}

// A crash basis: short columns with an infinite lower bound replace logicals, rows
// ranked by kind and scored by length and pivot size. Returns the columns crashed.
template <class Real>
int crash(SimplexWork& w, double* work) {
  const int n = w.Cols, m = w.Rows;
  const int param = w.SnapRestored ? 0 : param_int<kParSimplexCrash>(w.Env);
  if (param != -1 && param != 2) return 0;
  if (n <= 100 || m <= n / 8.0) return 0;
  int infLower = 0, candCols = 0, candRows = 0, eqRows = 0;
  for (int j = 0; j < n; ++j) {
    if (w.Lower[j] > -w.InfBound) continue;
    ++infLower;
    if (w.VarStatus[j] < 0 && w.ColLen[j] <= 9) ++candCols;
  }
  for (int i = 0; i < m; ++i)
    if (w.RowSense[i] == '=') {
      ++eqRows;
      if (w.VarStatus[n + i] >= 0) ++candRows;
    }
  if (infLower + (param == 2 ? eqRows : 0) <= 0.8 * m) return 0;
  const bool run = candCols > 0.6 * m || (param == 2 && candCols + candRows > 0.1 * m);
  if (!run) return 0;

  DualPricing<Real>& dp = *w.dual_pricing<Real>();
  int* cols = dp.BpIndex;
  int* taken = dp.BpOrder;  // 1 for a row already crashed
  for (int i = 0; i < m; ++i) taken[i] = 0;
  int c = 0;
  for (int j = 0; j < n; ++j)
    if (w.Lower[j] <= -w.InfBound && w.VarStatus[j] < 0 && w.ColLen[j] <= 9) cols[c++] = j;
  std::sort(cols, cols + c, [&](int a, int b) { return w.ColLen[a] != w.ColLen[b] ? w.ColLen[a] < w.ColLen[b] : a < b; });
  auto row_len = [&](int i) { return w.RowLen[i] + (w.RowSense[i] == '=' ? 0 : 5); };
  // Better when of a lower rank, or of the same rank with 5 c / c_best + |a_best| / |a| < 6.
  auto better = [&](int rank, int len, double a, int bestRank, int bestLen, double bestA) {
    if (rank != bestRank) return rank < bestRank;
    return 5.0 * len / bestLen + bestA / a < 6;
  };
  int crashed = 0;
  auto place = [&](int j, int i) {
    const int k = n + i;
    const int pos = w.VarStatus[k];
    w.VarStatus[k] = w.RowSense[i] == '=' ? -4 : -1;
    w.VarStatus[j] = pos;
    taken[i] = 1;
    ++crashed;
  };
  for (int t = 0; t < c; ++t) {
    const int j = cols[t];
    int best = -1, bestRank = 3, bestLen = 1;
    double bestA = 0;
    for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e) {
      const int i = w.RowIndex[e];
      const double a = std::fabs(w.ColValue[e]);
      if (taken[i] || a == 0 || w.VarStatus[n + i] < 0) continue;
      const int rank = w.RowSense[i] == '=' ? 1 : 2;
      if (best < 0 || better(rank, row_len(i), a, bestRank, bestLen, bestA)) {
        best = i;
        bestRank = rank;
        bestLen = row_len(i);
        bestA = a;
      }
    }
    if (best >= 0) place(j, best);
  }
  // Equality rows still held by their logicals take one of their short columns.
  for (int i = 0; i < m; ++i) {
    if (w.RowSense[i] != '=' || taken[i] || w.VarStatus[n + i] < 0) continue;
    int best = -1, bestLen = 1;
    double bestA = 0;
    for (std::int64_t e = w.RowStart[i], end = e + w.RowLen[i]; e < end; ++e) {
      const int j = w.RowColIndex[e];
      const double a = std::fabs(w.RowValue[e]);
      const int s = w.VarStatus[j];
      if (s >= 0 || s == -4 || w.ColLen[j] > 9 || a == 0) continue;
      if (best < 0 || better(1, w.ColLen[j], a, 1, bestLen, bestA)) {
        best = j;
        bestLen = w.ColLen[j];
        bestA = a;
      }
    }
    if (best >= 0) place(best, i);
  }
  for (int i = 0; i < m; ++i) taken[i] = 0;
  if (crashed == 0) return 0;
  w.MarkowitzTol = std::max(w.MarkowitzTol, 0.1);
  if (w.Pricing == -1) w.PricingScheme = 3;
  if (w.SubMipLevel > 0) return crashed;

  // Dependent crashed columns give their rows back to the logicals: the rank-revealing
  // factorization takes the basic variables as candidates. The logicals, unit columns,
  // are pivoted first on their own rows, so the crashed columns compete only for the
  // rows they took, and a row none of them can hold gets its logical back.
  const int nm = n + m;
  EnvBuffer<int> cand, saved;
  if (!cand.alloc_zeroed(w.Env, static_cast<std::size_t>(nm) + 1) ||
      !saved.alloc_zeroed(w.Env, static_cast<std::size_t>(nm) + 1))
    return -QRX_ERROR_OUT_OF_MEMORY;
  int k = 0;
  for (int v = 0; v < nm; ++v) {
    saved[v] = w.VarStatus[v];
    if (w.VarStatus[v] < 0) continue;
    cand[k++] = v;
    // The status a candidate keeps when the factorization leaves it out.
    if (v >= n)
      w.VarStatus[v] = w.RowSense[v - n] == '=' ? -4 : -1;
    else if (w.Lower[v] <= -w.InfBound && w.Upper[v] >= w.InfBound)
      w.VarStatus[v] = -3;
    else
      w.VarStatus[v] = cold_status(w, v);
  }
  // The check is silent and leaves the run's counters as they were: the dual simplex
  // owns the log table and the iteration count.
  const double savedPivot = w.PivotTol, savedIters = w.Iters;
  const int savedLog = w.LogLevel;
  w.PivotTol = kCrashPivotTol;
  w.LogLevel = -1;
  CrossoverBasisRequest req{w.OwnerModel ? w.OwnerModel->Data : nullptr, &w, k, cand.data(), 0, -1};
  const double weight = w.WorkFactor > 0 ? w.WorkFactor : 1.0;
  int rc = dependrow_start_basis(&req, w.Env, work, weight);
  if (rc == QRX_ERROR_EXCEED_2B_NONZEROS) {
    req.mode = 0;
    rc = dependrow_start_basis(&req, w.Env, work, weight);
  }
  w.PivotTol = savedPivot;
  w.Iters = savedIters;
  w.LogLevel = savedLog;
  int basic = 0;
  for (int v = 0; v < nm; ++v) basic += w.VarStatus[v] >= 0;
  // No basis installed (an error, a limit in Status or the callback's stop): the crash
  // basis stays as it was.
  if (rc != 0 || basic != m)
    for (int v = 0; v < nm; ++v) w.VarStatus[v] = saved[v];
  if (rc != 0) return -rc;
  return crashed;
}

// Free columns enter the basis where a basic variable with a finite bound can leave.
// Returns 0, or the callback's or factor update's code.
template <class Real>
int pivot_free_columns(SolverModel* model, SimplexWork& w, int* list, int count, double* work) {
  SolverEnv* env = model->Env;
  const int n = w.Cols, m = w.Rows;
  BasisFactor<Real>& f = *w.factor<Real>();
  WorkBank<Real>& bank = w.bank<Real>();
  // Logicals of rows with a huge right-hand side must not leave for a free column.
  bool hugeEquality = false;
  int* noted = w.RowScratch;
  int notedCount = 0;
  for (int i = 0; i < m; ++i) {
    if (!(w.Rhs[i] >= 1e20)) continue;
    if (w.RowSense[i] == '=') hugeEquality = true;
    if (w.RowSense[i] != '=' && w.VarStatus[n + i] >= 0) {
      w.Lower[n + i] = -w.InfBound;
      noted[notedCount++] = n + i;
    }
  }
  auto finish = [&](int rc) {
    for (int t = 0; t < notedCount; ++t) w.Lower[noted[t]] = 0.0;
    if (hugeEquality) log_printf(env, "Warning: equalities with rhs larger than 1e+20\n");
    return rc;
  };
  auto update = [&]() {
    int rc;
    do rc = updbas_update_factor<Real>(w, work);
    while (rc == 1);
    w.FactorWord = 0;
    return rc == 10014 ? 0 : rc;
  };
  if (w.FactorWord != 0)
    if (int rc = update(); rc != 0) return finish(rc);
  // Pivots column j in; 1 done, 0 no usable pivot (the column stays aside).
  auto pivot_in = [&](int j) {
    w.EnterVar = j;
    simplex_ftran_entering<Real>(w, 0, work);
    const SparseVector<Real>& col = bank.PivotCol;
    const int cnt = col.Count < 0 ? m : col.Count;
    int best = -1, bestUpper = -1;
    double bestA = 0, bestUA = 0;
    for (int t = 0; t < cnt; ++t) {
      const int i = col.Count < 0 ? t : col.Index[t];
      const double a = std::fabs(static_cast<double>(col.Value[t]));
      const int k = f.Header[i];
      if (w.Lower[k] > -w.InfBound) {
        if (a > bestA) {
          bestA = a;
          best = i;
        }
      } else if (w.Upper[k] < w.InfBound && a > bestUA) {
        bestUA = a;
        bestUpper = i;
      }
    }
    bool toUpper = false;
    if (bestA < w.PivotTol) {
      // Where no basic variable with a finite lower bound can leave, one with a finite
      // upper bound leaves to it.
      if (bestUA < w.PivotTol) return 0;
      best = bestUpper;
      toUpper = true;
    }
    const int k = f.Header[best];
    w.VarStatus[k] = w.Lower[k] >= w.Upper[k] ? -4 : (toUpper ? -2 : -1);
    w.VarStatus[j] = best;
    f.Header[best] = j;
    w.LeaveRow = best;
    w.Iters += 1;
    w.TotalIters += 1;
    updbas_refactor_due(f.UpdatesSinceFactor, f.UpdateLimit, f.LNnz, f.UNnz, m, f.SpikeNnzSum, f.UpdateNnz, w.RowsPow,
                        w, work);
    return 1;
  };
  int aside = 0;
  for (int t = 0; t < count; ++t) {
    const int j = list[t];
    if (env->UserCallback) {
      CbSimplexProgress progress = simplex_progress(w, w.ObjValue);
      progress.perturb_state = w.PerturbState;
      progress.perturb_held = 1;
      if (int rc = querycb_simplex(model, progress, work); rc != 0) return finish(rc);
    }
    if (const int lim = misc_check_limits(env, nullptr); lim != 0) {
      w.Status = lim;
      return finish(0);
    }
    if (w.Iters + w.PriorIters >= w.IterLimit) {
      w.Status = 7;
      return finish(0);
    }
    if (pivot_in(j)) {
      if (int rc = update(); rc != 0) return finish(rc);
      if (w.Status != 1) return finish(0);
    } else {
      list[aside++] = j;
    }
  }
  if (aside > 0) {
    // Second try after a refactorization: a set-aside column whose reduced cost is zero
    // may stay nonbasic at zero; the others must enter.
    w.FactorWord = 1;
    if (int rc = update(); rc != 0) return finish(rc);
    if (w.Status != 1) return finish(0);
    SparseVector<Real>& cb = bank.WorkVecA;
    for (int i = 0; i < m; ++i) {
      const int k = f.Header[i];
      cb.Value[i] = Real(k < n ? w.Obj[k] : 0.0);
    }
    cb.Count = -1;
    fbtran_btran(f, cb, bank.WorkVecB, work);
    Real* y = bank.RowWork;
    sparse_vector_to_dense(bank.WorkVecB, y, m);
    int left = 0;
    for (int t = 0; t < aside; ++t) {
      const int j = list[t];
      Real dj = Real(w.Obj[j]);
      for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e) dj -= Real(w.ColValue[e]) * y[w.RowIndex[e]];
      if (real_abs(dj) <= Real(w.OptTol)) {
        ++left;
        continue;
      }
      if (pivot_in(j)) {
        if (int rc = update(); rc != 0) return finish(rc);
        if (w.Status != 1) return finish(0);
        continue;
      }
      // A free column with a nonzero reduced cost and no entry anywhere in the basis
      // moves the objective without limit.
      w.EnterVar = j;
      w.StatusIndex = j;
      w.Status = 5;
      return finish(0);
    }
    w.FreeNonbasicCount = left;
  } else {
    w.FreeNonbasicCount = 0;
  }
  w.EnterVar = -1;
  w.LeaveRow = -1;
  return finish(0);
}

}  // namespace

template <class Real>
int dualini_warm_start(SimplexWork& w, const int* basis, int* installed, double* work) {
  const int n = w.Cols, m = w.Rows, nm = n + m;
  const double I = w.InfBound;
  *installed = 0;
  bool given = basis != nullptr;
  if (given) {
    int basic = 0, free = 0;
    for (int j = 0; j < nm; ++j) {
      int s = basis[j];
      if (s >= 0) {
        ++basic;
        w.VarStatus[j] = 0;
        continue;
      }
      const double l = w.Lower[j], u = w.Upper[j];
      if (l >= u) {
        s = -4;
      } else if (l <= -I) {
        if (u >= I) {
          s = -3;
          ++free;
        } else {
          s = -2;
        }
      } else if (u >= I) {
        s = -1;
      } else if (s == -4 || s == -5) {
        s = s == -4 ? -1 : -2;
      } else if (s == -3 && !w.ExactNormDone) {
        s = -1;
      } else if (s != -1 && s != -2 && s != -3) {
        s = -1;
      }
      w.VarStatus[j] = s;
    }
    if (basic > m) {
      given = false;
    } else {
      // A short basis is completed by logicals.
      for (int i = 0; i < m && basic < m; ++i)
        if (w.VarStatus[n + i] < 0) {
          w.VarStatus[n + i] = 0;
          ++basic;
        }
      if (free > 0 && w.Iters + w.PriorIters == 0) w.StartKind = 2;
      w.FreeNonbasicCount = free;
    }
  }
  if (!given) {
    for (int j = 0; j < n; ++j) w.VarStatus[j] = cold_status(w, j);
    for (int i = 0; i < m; ++i) w.VarStatus[n + i] = i;
    w.FreeNonbasicCount = 0;
  }
  // A caller's basis is kept as given: the crash only improves on the slack basis.
  if (w.Pwl == nullptr && !given) {
    const int crashed = crash<Real>(w, work);
    if (crashed < 0) return -crashed;
  }
  return factor_basis<Real>(w, work);
}

// Kept exact steepest-edge weights (QUOR_PAR_EXACTNORM 1) from the warm-start record, one
// per variable, put at the basic variables' positions: they are the weights of this
// basis whatever bounds changed, and rows added since (marked 1e100, missing) keep the
// old rows' weights exact. Missing ones are computed by the first recomputation, which
// keeps the others. The record's norms are used once: they are released here.
template <class Real>
void load_kept_weights(SolverModel* model, SimplexWork& w) {
  WarmStart* ws = model->Warm;
  const int nm = w.Cols + w.Rows;
  if (!ws || !ws->DualNorms) return;
  // A record without a basis, over other elements, with a basic norm that is not
  // positive, or whose basis is not the one installed (completed or replaced) would
  // misprice.
  bool usable = w.PricingScheme == 1 && model_validate_dual_norms(model) && ws->Size == nm;
  for (int j = 0; j < nm && usable; ++j) usable = (w.VarStatus[j] >= 0) == (ws->Basis[j] >= 0);
  if (usable) {
    Real* weights = w.dual_pricing<Real>()->Weights;
    for (int j = 0; j < nm; ++j) {
      const int p = w.VarStatus[j];
      if (p < 0 || p >= w.Rows) continue;
      const double v = ws->DualNorms[j];
      // The floor of computed and updated weights: a tiny given norm would blow up
      // infeasibility^2 / weight.
      weights[p] = v < kSolverInfinity ? Real(std::max(v, 1e-8)) : Real(kSolverInfinity);
    }
    w.WeightsKept = 1;
  }
  model_drop_dual_norms(model);
}

template <class Real>
int dualini_load_lp(SolverModel* model, const int* basis, double* work) {
  SimplexWork& w = *work_model_simplex(model);
  SolverEnv* env = model->Env;
  const int n = w.Cols, m = w.Rows, nm = n + m;
  // 2. Pricing state and run fields.
  if (!w.dual_pricing<Real>())
    if (int rc = sopt_alloc_dual_pricing<Real>(w); rc != 0) return rc;
  DualPricing<Real>& dp = *w.dual_pricing<Real>();
  w.DropTol = 1e-13;
  w.WeightsKept = 0;
  w.ObjShift = 0;
  w.ObjTracked = 0;
  w.Side = 1;
  dp.FullPricing = 0;
  dp.AvgColCount = 0;
  w.RejectMinRow = -1;
  w.RejectCount = 0;
  w.RejectMinPivot = 0;
  w.WatchVar = -1;
  w.WatchIter = -1;
  w.WatchPeriod = 0;
  w.WatchRepeats = 0;
  w.RemovalBasisCount = 0;
  w.ObjBound = w.ObjProgressMark = -1e100;
  w.DevexWork = 0;
  w.DevexRatioSum = 0;
  w.DevexCount = 0;
  w.DevexAgings = 0;
  w.ArtBoundCount = 0;
  w.ArtBoundsShifted = 0;
  w.LargeValues = 0;
  dp.RowWorkSum = dp.NormWorkSum = 0;
  dp.Threshold = 0;
  dp.ScaleMode = 0;
  dp.ListCount = w.LuInterval;
  dp.RebuildsLeft = 20;
  dp.SortedCount = 0;
  dp.WeightsPending = 0;
  w.PwRatio = param_int<kParPwRatio>(env);
  w.PerturbState = 0;
  w.CostScale = 1;
  w.LeaveRow = w.EnterVar = w.LeaveVar = -1;
  w.ListCursor = 0;
  for (int j = 0; j < nm; ++j) dp.CostShift[j] = 0;
  // 3. Perturbation budget.
  if (w.PrimDualSwitch == -1) {
    w.PrimDualSwitch = 0;
    w.PerturbBudget = 1;
  } else if (w.PrimDualSwitch < 2) {
    w.PerturbBudget = 1000000000;
  } else {
    if (w.Perturb > 1e-7) w.Perturb = std::max(1e-7, w.Perturb / 20);
    w.PerturbBudget = 1000000000;
  }
  // 4.
  if (basis && w.NonDegenFlip == 0) w.NonDegenFlip = -1;
  // 5. Bad bounds (the build may have found them already).
  if (w.BoundsUnchecked && lpini_check_bounds(w) != 0) return 0;
  if (w.Status != 1 || w.Recheck == 1) return 0;
  // 6. Pricing mode.
  const ModelData* d = model->Data;
  const int normAdjust = param_int<kParNormAdjust>(env);
  const double N = static_cast<double>(w.Nonzeros);
  switch (normAdjust) {
    case 0: dp.FullPricing = 1; dp.ScaleMode = 0; break;
    case 1: dp.FullPricing = 0; dp.ScaleMode = 0; break;
    case 2: dp.FullPricing = 1; dp.ScaleMode = 1; break;
    case 3: dp.FullPricing = 0; dp.ScaleMode = 1; break;
    default:
      if (d && d->Kind == 4) {
        dp.FullPricing = (basis || m > std::max(10000, n / 20)) ? 1 : 0;
        dp.ScaleMode = n > 299999 ? 1 : 0;
      } else {
        dp.FullPricing = (basis || (m > 10000 && n > 100.0 * m)) ? 1 : 0;
        const bool plain = n <= 99 || m <= 99 || (N > 20.0 * n && N * m > 10.0 * n * static_cast<double>(n));
        dp.ScaleMode = plain ? 0 : 1;
      }
  }
  BasisFactor<Real>& f = *w.factor<Real>();
  if (dp.FullPricing)
    f.UpdateLimit = std::min(f.UpdateLimit, std::max(20, static_cast<int>(std::pow(static_cast<double>(m), 0.65))));
  if (dp.ScaleMode == 0) {
    malloc_free(env, dp.PosScale);
    malloc_free(env, dp.VarScale);
    dp.PosScale = dp.VarScale = nullptr;
  } else {
    if (!dp.PosScale) dp.PosScale = static_cast<double*>(malloc_alloc(env, (static_cast<std::size_t>(m) + 1) * sizeof(double)));
    if (!dp.VarScale) dp.VarScale = static_cast<double*>(malloc_alloc(env, (static_cast<std::size_t>(nm) + 1) * sizeof(double)));
    if (!dp.PosScale || !dp.VarScale) return QRX_ERROR_OUT_OF_MEMORY;
    // One scale for every variable and position: weighting a row's price by the
    // length of its basic column or by the density of its row of B^-1 made the dual
    // take about 1.5 times the iterations of the plain steepest-edge price on the
    // netlib models (fit2p nearly 3 times), far more than the cheaper rows saved.
    for (int j = 0; j < nm; ++j) dp.VarScale[j] = 1.0;
    for (int i = 0; i < m; ++i) dp.PosScale[i] = 1.0;
  }
  // 7.
  if (rowmat_is_valid(w.RowMat)) rowmat_set_sign_mode(w.RowMat, w, 1);
  w.FactorWord = 1;
  // 8. Pricing scheme.
  int scheme = w.Pricing >= 0 ? w.Pricing : 1;
  bool exactAtStart = false;
  if (basis && scheme == 1) {
    if (w.ExactNorm == 1) {
      // kept
    } else if (w.ExactNorm == -1 && n > 100.0 * m && n > 0.1 * m * static_cast<double>(m)) {
      exactAtStart = true;
    } else {
      scheme = 3;
    }
  }
  // The kept norms are loaded below; the run itself keeps no norms for later.
  const bool keptNorms = basis && scheme == 1 && w.ExactNorm == 1;
  if (w.ExactNorm == 1) w.ExactNorm = 0;
  w.PricingScheme = scheme;
  // 9. Weights start at 1; exact ones are computed by the first pricing.
  for (int i = 0; i < m; ++i) dp.Weights[i] = 1;
  // 10. Basis.
  int installed = 0;
  const double itersBefore = w.Iters;
  if (int rc = dualini_warm_start<Real>(w, basis, &installed, work); rc != 0) return rc;
  if (w.Recheck == -1) return 0;
  // 11.
  if (!basis && !installed && sopt_factor_valid(&w) != 1) w.StartKind = 1;
  if (!w.RowMat)
    if (int rc = rowmat_build(w, &w.RowMat); rc != 0) return rc;
  // 12. Free columns.
  if (!installed || w.StartKind == 2) {
    int* list = dp.FlipList;
    int count = 0;
    for (int j = 0; j < n; ++j) {
      const int s = w.VarStatus[j];
      if (s < 0 && w.Lower[j] <= -w.InfBound && w.Upper[j] >= w.InfBound) {
        w.VarStatus[j] = -3;
        list[count++] = j;
      }
    }
    w.FreeNonbasicCount = count;
    if (count > 0) {
      w.FactorWord = 0;
      if (int rc = pivot_free_columns<Real>(model, w, list, count, work); rc != 0) return rc;
    }
  }
  // 13. The run factors again although the basis was just factored: that factorization
  // put the header in its pivot order, and the factor of this order is a different one
  // (the singleton stack and the Markowitz ties go by position), down to the last bits of
  // x_B and the duals. Keeping the first factor changes the iteration path.
  w.FactorWord = 1;
  if (w.Status != 1) return 0;
  const double made = w.Iters - itersBefore;
  if (made > 0 && (basis || made > 0.3 * m + 100) && w.PricingScheme == 1 && !exactAtStart && w.ExactNorm != 1)
    w.PricingScheme = 3;
  // 15. Row copy and reference framework.
  rowmat_fill(w.RowMat, w, 1, work);
  if (w.PricingScheme == 2 || w.PricingScheme == 3) dbbar_reset_reference<Real>(w);
  if (work) *work += 2.0 * static_cast<double>(w.Nonzeros) * w.WorkFactor;
  if (keptNorms) load_kept_weights<Real>(model, w);
  return 0;
}

int dualini_load_dual_start(SimplexWork& w, const double* rc, const double* pi) {
  const int n = w.Cols, m = w.Rows;
  if (!rc || !pi) return 0;
  if (!w.DualSuperList) {
    w.DualSuperList = static_cast<int*>(malloc_alloc(w.Env, (static_cast<std::size_t>(m) + 1) * sizeof(int)));
    if (!w.DualSuperList) return QRX_ERROR_OUT_OF_MEMORY;
  }
  // A column stored negated has its reduced cost negated too.
  const ModelData* md = lpini_active_data(w.OwnerModel);
  const signed char* negated = md && md->NegatedCols == 1 ? md->ColNegated : nullptr;
  auto fill = [&](auto* d) {
    using Real = std::remove_reference_t<decltype(*d)>;
    int count = 0;
    for (int j = 0; j < n + m; ++j) {
      double v;
      if (j < n)
        v = w.ObjScale * (w.ColScale ? w.ColScale[j] : 1.0) * (negated && negated[j] == 1 ? -rc[j] : rc[j]);
      else
        v = -w.ObjScale * pi[j - n] / (w.RowScale ? w.RowScale[j - n] : 1.0);
      d[j] = Real(v);
      if (w.VarStatus[j] >= 0 && std::fabs(v) > 1e-10 && count < m) w.DualSuperList[count++] = j;
    }
    return count;
  };
  w.DualSuperCount = w.Precision == 1 ? fill(w.BankQ.RedCost) : fill(w.Bank.RedCost);
  return 0;
}

#define DUALINI_INSTANTIATE(R)                                              \
  template int dualini_load_lp<R>(SolverModel*, const int*, double*);       \
  template int dualini_warm_start<R>(SimplexWork&, const int*, int*, double*);
DUALINI_INSTANTIATE(double)
DUALINI_INSTANTIATE(Quad)
#undef DUALINI_INSTANTIATE
