// The simplex work area of a model: building it, starts, bad bounds, snapshots and
// the change of number type.
#include "simplex/lpini.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <new>

#include "simplex/pwsopt.h"
#include "model/model.h"
#include "model/scaling.h"
#include "model/utility.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "simplex/rowmat.h"
#include "simplex/simplexops.h"
#include "simplex/soptwork.h"

namespace {

constexpr int kParQuad = param_row("Quad");
constexpr int kParDisplayInterval = param_row("DisplayInterval");
constexpr int kParIterationLimit = param_row("IterationLimit");
constexpr int kParFeasibilityTol = param_row("FeasibilityTol");
constexpr int kParOptimalityTol = param_row("OptimalityTol");
constexpr int kParMarkowitzTol = param_row("MarkowitzTol");
constexpr int kParCutoff = param_row("Cutoff");
constexpr int kParSimplexPricing = param_row("SimplexPricing");
constexpr int kParPerturbValue = param_row("PerturbValue");
constexpr int kParNumericFocus = param_row("NumericFocus");
constexpr int kParSifting = param_row("Sifting");
constexpr int kParMethodRow = param_row("Method");
constexpr int kParThreadsRow = param_row("Threads");
constexpr int kParSDispInterval = param_row("QUOR_PAR_SDISPINTERVAL");
constexpr int kParSimplexAllocs = param_row("QUOR_PAR_SIMPLEXALLOCS");
constexpr int kParWarmBasis = param_row("QUOR_PAR_WARMBASIS");
constexpr int kParInfBound = param_row("QUOR_PAR_INFBOUND");
constexpr int kParPivotTol = param_row("QUOR_PAR_PIVOTTOL");
constexpr int kParBigTol = param_row("QUOR_PAR_BIGTOL");
constexpr int kParZero = param_row("QUOR_PAR_ZERO");
constexpr int kParExactNorm = param_row("QUOR_PAR_EXACTNORM");
constexpr int kParEndFactor = param_row("QUOR_PAR_SIMPLEXENDFAC");
constexpr int kParNonDegenFlip = param_row("QUOR_PAR_NONDEGENFLIP");
constexpr int kParTempFixes = param_row("QUOR_PAR_STMPFIXES");
constexpr int kParPwRatio = param_row("QUOR_PAR_SIMPLEXPWRATIO");
constexpr int kParPrimDualSwitch = param_row("QUOR_PAR_PRIMDUALSWITCH");
constexpr int kParPerturbIter = param_row("QUOR_PAR_PERTURBITER");
constexpr int kParLu2x2 = param_row("QUOR_PAR_LU2X2BLOCK");
constexpr int kParIntBasis = param_row("QUOR_PAR_INTBASIS");
constexpr int kParCutBasis = param_row("QUOR_PAR_CUTBASIS");
constexpr int kParAdaptConsBas = param_row("QUOR_PAR_ADAPTCONSBAS");
constexpr int kParLuInterval = param_row("QUOR_PAR_LUINTERVAL");
constexpr int kParLHeight = param_row("QUOR_PAR_SPXLHEIGHT");
constexpr int kParOutputFlagRow = param_row("OutputFlag");
constexpr int kParScaleFlag = param_row("ScaleFlag");
constexpr int kParUnscaledVio = param_row("QUOR_PAR_UNSCALEDVIO");

// The MIP root's set of adaptive rows does not exist yet: no row belongs to it.
int adaptcons_contains(const void* /*set*/, int /*row*/) { return 0; }

// Threads a solve may use by default: Threads, or the processor count when it is 0.
int default_threads(const SolverEnv* env) {
  const int t = param_int<kParThreadsRow>(env);
  if (t > 0) return t;
  const SolverEnv* master = env->Master ? env->Master : env;
  return master->NumLogical > 0 ? master->NumLogical : 1;
}

template <class Real>
bool alloc_vector(SolverEnv* env, SparseVector<Real>& v, int count) {
  v = SparseVector<Real>{};
  if (count <= 0) return true;
  v.Index = static_cast<int*>(malloc_alloc(env, static_cast<std::size_t>(count) * sizeof(int)));
  v.Value = static_cast<Real*>(malloc_alloc(env, static_cast<std::size_t>(count) * sizeof(Real)));
  return v.Index && v.Value;
}

template <class T>
bool alloc_array(SolverEnv* env, T*& p, std::int64_t count, bool zero) {
  p = nullptr;
  if (count <= 0) return true;
  const std::size_t k = static_cast<std::size_t>(count);
  p = static_cast<T*>(zero ? malloc_calloc(env, k, sizeof(T)) : malloc_alloc(env, k * sizeof(T)));
  return p != nullptr;
}

// The bank of type Real: five sparse vectors and five value arrays; the other bank goes.
template <class Real, class Other>
int lpini_convert(SimplexWork& w) {
  SolverEnv* env = w.Env;
  rowmat_invalidate(w.RowMat);
  sopt_free_dual_pricing(env, w.dual_pricing<Other>());
  work_free_bank(env, w.bank<Other>());
  WorkBank<Real>& b = w.bank<Real>();
  work_free_bank(env, b);
  const int m = w.Rows;
  if (m < 0) return 0;
  const std::int64_t nm = static_cast<std::int64_t>(w.Cols) + m;
  if (!alloc_vector(env, b.PivotRow, static_cast<int>(nm + 1)) || !alloc_vector(env, b.PivotCol, m + 1) ||
      !alloc_vector(env, b.RhoRow, m + 1) || !alloc_vector(env, b.WorkVecA, m + 1) ||
      !alloc_vector(env, b.WorkVecB, m + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  if (!alloc_array(env, b.BasicValue, m + 1, false) || !alloc_array(env, b.RedCost, nm, false) ||
      !alloc_array(env, b.PivotRowAccum, nm, false) || !alloc_array(env, b.DenseWork, nm, true) ||
      !alloc_array(env, b.RowWork, nm, false))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (std::int64_t k = 0; k < nm; ++k) b.PivotRowAccum[k] = Real(1e-200);  // "holds no value"
  return 0;
}

// Integer-basis tracking of the run (QUOR_PAR_INTBASIS): the variable types only when
// it is on, the best-basis buffer only from level 3 on. Every run starts with no count
// and no best basis; stored points stay with the work area. 0 or 10001.
int setup_intbasis(SimplexWork& w, SolverEnv* env, const ModelData* d) {
  w.IntBasis = std::max(0, param_int<kParIntBasis>(env));
  w.VarType = w.IntBasis > 0 ? d->VType : nullptr;
  w.IntBasisCount = -1;
  w.IntBasisN = d->NumVars + 1;
  w.IntBasisIter = -1;
  if (w.IntBasis <= 2) {
    malloc_free(env, w.IntBasisMark);
    w.IntBasisMark = nullptr;
    return 0;
  }
  if (w.IntBasisMark) return 0;
  const std::int64_t nm = static_cast<std::int64_t>(d->NumVars) + d->NumConstrs;
  return alloc_array(env, w.IntBasisMark, nm, true) ? 0 : QRX_ERROR_OUT_OF_MEMORY;
}

// The factor of the work area's current number type.
int* slack_basis_word(SimplexWork& w) {
  if (w.Precision == 1) return w.FactorQ ? &w.FactorQ->SlackBasis : nullptr;
  return w.Factor ? &w.Factor->SlackBasis : nullptr;
}

// The update limit: QUOR_PAR_LUINTERVAL, else m^(0.7 - 0.1 NumericFocus) within [20, cap].
int update_limit(const SolverEnv* env, int m) {
  if (const int given = param_int<kParLuInterval>(env); given != 0) return given;
  const int focus = param_int<kParNumericFocus>(env);
  int k = static_cast<int>(std::pow(static_cast<double>(m), 0.7 - 0.1 * focus));
  if (k < 20) k = 20;
  if (focus == 1 && k > 1000) k = 1000;
  if (focus >= 2 && k > 100) k = 100;
  return k;
}

// Sifting: -1 never, 0 no, 1 sift, 2 sift when threads are spare.
int sift_choice(const SolverEnv* env, const ModelData* d, int side, int crossoverState) {
  const int S = param_int<kParSifting>(env);
  // The LP entry asks for side -1, which the run resolves by Method: sifting is for the
  // run that becomes dual.
  if (side == -1) side = param_int<kParMethodRow>(env) == 0 ? 0 : 1;
  if (S == -2) return -1;
  const double m = d->NumConstrs, n = d->NumVars;
  if (side != 1 || crossoverState != 0 || d->NumPWLObjVars > 0 || S == 0 || m < 2 || n < std::max(1000.0, 5 * m))
    return 0;
  if (S >= 1) return 1;
  double E = 0;
  for (int i = 0; i < d->NumConstrs; ++i) E += d->Sense[i] == '=';
  if (n >= 20000 && n >= 50 * m) {
    if (n > std::max(60000.0, 150 * m) && n > 40 * m * std::pow(m, 0.2)) return 1;
    if (n >= std::max(20000.0, 50 * m) * (std::floor(2 * E / m) + 1) && n >= 50 * m * std::pow(E + 1, 0.2)) return 1;
  }
  if (n > std::max(60000.0, 25 * m) && default_threads(env) > 1 &&
      sopt_count_distinct(d->NumConstrs, d->Rhs) > 7)
    return 2;
  return 0;
}

// The parameters a work area copies at every build.
void copy_parameters(SimplexWork& w, const SolverEnv* env, int m) {
  w.DisplayInterval = param_int<kParDisplayInterval>(env);
  w.LogLevel = param_int<kParOutputFlagRow>(env);
  w.IterLogInterval = param_dbl<kParSDispInterval>(env);
  w.SimplexAllocs = param_int<kParSimplexAllocs>(env);
  w.IterLimit = param_dbl<kParIterationLimit>(env);
  w.WarmBasis = param_int<kParWarmBasis>(env);
  w.InfBound = param_dbl<kParInfBound>(env);
  w.FeasTol = param_dbl<kParFeasibilityTol>(env);
  w.OptTol = param_dbl<kParOptimalityTol>(env);
  w.MarkowitzTol = param_dbl<kParMarkowitzTol>(env);
  w.PivotTol = param_dbl<kParPivotTol>(env);
  w.BigTol = param_dbl<kParBigTol>(env);
  w.ZeroTol = param_dbl<kParZero>(env);
  w.Cutoff = param_dbl<kParCutoff>(env);
  w.Pricing = param_int<kParSimplexPricing>(env);
  w.ExactNorm = param_int<kParExactNorm>(env);
  w.EndFactor = param_int<kParEndFactor>(env);
  w.NonDegenFlip = param_int<kParNonDegenFlip>(env);
  w.TempFixCap = param_int<kParTempFixes>(env);
  w.PwRatio = param_int<kParPwRatio>(env);
  w.PrimDualSwitch = param_int<kParPrimDualSwitch>(env);
  const int lu2x2 = param_int<kParLu2x2>(env);
  w.Lu2x2 = lu2x2 == 0 ? -1 : (lu2x2 == 1 ? 2000000000 : 0);
  w.LHeight = param_int<kParLHeight>(env);
  w.LuInterval = update_limit(env, m);
  // The environment knows no sub-MIP depth yet: a plain solve. In a MIP's root
  // relaxation the log follows the root's rules and shows the MIP's objective sign.
  w.SubMipLevel = 0;
  w.LogObjSign = env->RootRelaxMark;
}

// Bounds of column j as the user gave them: undone scaling and negation.
void user_bounds(const SimplexWork& w, const ModelData* d, int j, double& lo, double& up) {
  lo = w.Lower[j];
  up = w.Upper[j];
  const double s = w.ColScale ? w.ColScale[j] : 1.0;
  auto unscale = [&](double v) { return (v >= w.InfBound || v <= -w.InfBound) ? v : v * s; };
  lo = unscale(lo);
  up = unscale(up);
  if (d && d->NegatedCols == 1 && d->ColNegated && d->ColNegated[j]) {
    const double t = lo;
    lo = -up;
    up = -t;
  }
}

// The row-wise copy of the column-wise matrix: each row lists its entries by increasing
// column, RowLen holds the counts. The same copy and the same work as the model's general
// transpose (utility_transpose_csc64 with offset 0): its per-entry and per-column counts
// are whole numbers, so their sum is the same however it is formed.
void build_row_copy(int m, int n, const std::int64_t* start, const int* len, const int* ind, const double* val,
                    std::int64_t* rowStart, int* rowLen, int* rowCol, double* rowVal, double* work) {
  for (int i = 0; i < m; ++i) rowLen[i] = 0;
  std::int64_t entries = 0, kept = 0;
  for (int j = 0; j < n; ++j) {
    const std::int64_t b = start[j], e = b + len[j];
    entries += e - b;
    for (std::int64_t p = b; p < e; ++p)
      if (ind[p] < m) ++rowLen[ind[p]];
  }
  rowStart[0] = 0;
  for (int i = 0; i < m; ++i) {
    rowStart[i + 1] = rowStart[i] + rowLen[i];
    rowLen[i] = 0;
  }
  for (int j = 0; j < n; ++j) {
    const std::int64_t b = start[j], e = b + len[j];
    for (std::int64_t p = b; p < e; ++p) {
      const int r = ind[p];
      if (r >= m) continue;
      const std::int64_t q = rowStart[r] + rowLen[r]++;
      rowCol[q] = j;
      rowVal[q] = val[p];
    }
  }
  kept = rowStart[m];
  if (work)
    *work += 2.0 * static_cast<double>(entries) + 3.0 * n + 2.0 * m + 3.0 * static_cast<double>(kept) + 3.0 * n;
}

}  // namespace

ModelData* lpini_active_data(SolverModel* model) { return model ? model->Data : nullptr; }

int lpini_to_quad(SimplexWork& w) { return lpini_convert<Quad, double>(w); }

int lpini_to_double(SimplexWork& w) { return lpini_convert<double, Quad>(w); }

int lpini_build_work(SolverModel* model, int side, double* work) {
  SolverEnv* env = model->Env;
  ModelData* d = lpini_active_data(model);
  const int m = d->NumConstrs, n = d->NumVars;
  double localWork = 0;
  if (!work) work = &localWork;
  const int quad = param_int<kParQuad>(env);

  SimplexWork* w = work_model_simplex(model);
  const bool reused = w != nullptr;
  if (reused) {
    if (quad == 1 && w->Precision == 0) {
      w->Precision = 1;
      if (int rc = lpini_to_quad(*w); rc != 0) return rc;
      work_free_factor(w);
      if (int rc = sopt_dispatch_factor_alloc(*w); rc != 0) return rc;
      log_printf(env, "Switch to quad precision\n");
    } else if (quad == 0 && w->Precision == 1) {
      w->Precision = 0;
      if (int rc = lpini_to_double(*w); rc != 0) return rc;
      work_free_factor(w);
      if (int rc = sopt_dispatch_factor_alloc(*w); rc != 0) return rc;
      log_printf(env, "Switch to double precision\n");
    }
  } else {
    void* p = malloc_calloc(env, 1, sizeof(SimplexWork));
    if (!p) return QRX_ERROR_OUT_OF_MEMORY;
    w = ::new (p) SimplexWork();
    w->Env = env;
    w->OwnerModel = model;
    w->Rows = m;
    w->Cols = n;
    w->Precision = quad == 1 ? 1 : 0;
  }

  // No log carry-over record exists yet: every run starts its own log. The clean-up
  // run after uncrush counts on from the presolved model's iterations.
  w->LastLogTime = reused ? -1.0 : 0.0;
  w->PriorIters = model->Stats && model->Stats->Dbl[kStatsCarriedIters] > 0 ? model->Stats->Dbl[kStatsCarriedIters] : 0;
  w->LastLogIter = -1;
  copy_parameters(*w, env, m);
  w->Side = side;
  w->PerturbBudget = 1000000000;
  w->PrimalShiftsRemoved = 0;
  const double perturbValue = param_dbl<kParPerturbValue>(env);
  w->PerturbIter = perturbValue == 0.0 ? -1 : param_int<kParPerturbIter>(env);
  if (!((side == 1 || side == -1) && std::abs(w->Pricing) == 1)) w->ExactNorm = 0;
  w->SiftChoice = sift_choice(env, d, side, w->CrossoverState);
  w->PerturbBase = perturbValue;
  w->Perturb = perturbValue;
  if (d->Kind == 1 && side == 1 && perturbValue <= 2e-4) w->Perturb = (m <= 10000 ? 10.0 : 25.0) * perturbValue;
  w->KindTwo = d->Kind == 2;

  // The run words.
  w->Status = 1;
  w->StatusIndex = -1;
  w->DropTol = 1e-13;
  w->ObjBound = -1e100;
  w->Iters = 0;
  w->RefactorCount = 0;
  w->DegenCount = 0;
  w->DegenMark = 0;
  w->LogLines = 0;
  w->StallLines = 0;
  w->IterLogLast = w->IterLogInterval != 0 ? -w->IterLogInterval : -100.0;
  *work += 50.0;
  w->WorkFactor = m > 10000 ? 1.3 * std::sqrt(std::log10(m / 1000.0)) : 1.3;
  rowmat_invalidate(w->RowMat);  // statuses and data are set anew
  if (int rc = setup_intbasis(*w, env, d); rc != 0) {
    if (!reused) work_release(&w);
    return rc;
  }
  if (reused) return 0;

  auto fail = [&](int rc) {
    work_release(&w);
    return rc;
  };
  std::int64_t nnz = 0;
  for (int j = 0; j < n; ++j) nnz += d->ColLen[j];
  w->Nonzeros = nnz;
  w->ObjNonzeros = 0;
  w->ObjSingle = -1;
  w->ObjMinAbs = 1e100;
  bool allEqual = n > 0;
  for (int j = 0; j < n; ++j) {
    const double c = d->Obj[j];
    if (c != d->Obj[0]) allEqual = false;
    if (c == 0.0) continue;
    if (++w->ObjNonzeros == 1) w->ObjSingle = j;
    w->ObjMinAbs = std::min(w->ObjMinAbs, std::fabs(c));
  }
  if (w->ObjNonzeros != 1) w->ObjSingle = (w->ObjNonzeros == n && allEqual && n > 1) ? -2 : -1;
  if (side == 1 && w->Iters == 0 && w->PriorIters == 0 && (!model->Stats || model->Stats->IterCount == 0) &&
      d->NumQNZs == 0 && perturbValue == 2e-4 && w->Perturb == 2e-4 && w->ObjNonzeros == 1 &&
      d->ColLen[w->ObjSingle] > 1000)
    w->Perturb = 0.005;
  if (static_cast<double>(nnz) > 0.2 * n * static_cast<double>(m)) w->WorkFactor = 1.3;
  w->FactorWord = 1;
  w->RowsPow = static_cast<int>(std::pow(static_cast<double>(m), 0.45));

  // Arrays, and the model data the work area refers to.
  const std::int64_t nm = static_cast<std::int64_t>(n) + m;
  w->ColStart = d->ColStart;
  w->ColLen = d->ColLen;
  w->RowIndex = d->RowIndex;
  w->ColValue = d->ColValue;
  w->RowSense = d->Sense;
  w->Rhs = d->Rhs;
  w->DataSense = d->ObjSense;
  w->CutBasisCount = param_int<kParCutBasis>(env) >= 1 ? d->NumConstrs : 2000000000;
  if (m <= 39999 && d->NumQNZs > 0 &&
      10.0 * static_cast<double>(nnz) * d->NumQNZs / (n + 1.0) > static_cast<double>(m) * m) {
    bool diagonal = true;
    for (int k = 0; k < d->NumQNZs && diagonal; ++k) diagonal = d->QRow[k] == d->QCol[k];
    w->DiagQ = diagonal ? n : 0;
  }
  if (param_int<kParAdaptConsBas>(env) > 0) {
    int first = 0, last = m - 1;
    while (first < m && !adaptcons_contains(nullptr, first)) ++first;
    while (last >= first && !adaptcons_contains(nullptr, last)) --last;
    if (first <= last) {
      if (!alloc_array(env, w->AdaptFlags, last - first + 1, true)) return fail(QRX_ERROR_OUT_OF_MEMORY);
      for (int i = first; i <= last; ++i) w->AdaptFlags[i - first] = static_cast<char>(adaptcons_contains(nullptr, i));
      w->AdaptFirst = first;
      w->AdaptEnd = last + 1;
    }
  }
  if (!alloc_array(env, w->TempFixList, w->TempFixCap, false) ||
      !alloc_array(env, w->RowScratch, m, false) ||
      !alloc_array(env, w->VarStatus, nm, false) || !alloc_array(env, w->SnapStatus, nm, true) ||
      !alloc_array(env, w->NonbasicFlag, nm, false) || !alloc_array(env, w->BasicBoundCode, m, true) ||
      !alloc_array(env, w->SuperMark, nm, true) || !alloc_array(env, w->Obj, nm, false) ||
      !alloc_array(env, w->Lower, nm, false) || !alloc_array(env, w->Upper, nm, false))
    return fail(QRX_ERROR_OUT_OF_MEMORY);
  if (int rc = w->Precision == 1 ? lpini_to_quad(*w) : lpini_to_double(*w); rc != 0) return fail(rc);

  // Scale factors: the data's own when it holds them, else the data is scaled now (which
  // also stores columns bounded only above negated, whatever the method).
  if (!d->ColScale) {
    *work += 2.0 * static_cast<double>(nnz) * w->WorkFactor;
    if (int rc = utility_scale_model(model, param_int<kParScaleFlag>(env)); rc != 0) return fail(rc);
  }
  w->ColScale = d->ColScale;
  w->RowScale = d->ColScale ? d->RowScale : nullptr;
  w->ObjScale = d->ColScale ? d->ObjScale : 1.0;

  // Structural columns from the data; slacks of all rows with their bounds. The status
  // starts as the all-slack basis that the factor's header holds.
  for (int j = 0; j < n; ++j) {
    w->Obj[j] = d->Obj[j];
    w->Lower[j] = d->Lb[j];
    w->Upper[j] = d->Ub[j];
    w->VarStatus[j] = d->Lb[j] > -w->InfBound ? -1 : (d->Ub[j] < w->InfBound ? -2 : -3);
    w->NonbasicFlag[j] = 1;
  }
  for (int i = 0; i < m; ++i) {
    w->Obj[n + i] = 0.0;
    w->Lower[n + i] = 0.0;
    w->Upper[n + i] = d->Sense[i] == '=' ? 0.0 : w->InfBound;
    w->VarStatus[n + i] = i;
    w->NonbasicFlag[n + i] = 0;
  }
  w->ObjConst = d->ObjCon;
  w->ObjShift = 0.0;

  if (!alloc_array(env, w->RowStart, static_cast<std::int64_t>(m) + 1, false) || !alloc_array(env, w->RowLen, m, false) ||
      !alloc_array(env, w->RowColIndex, nnz, false) || !alloc_array(env, w->RowValue, nnz, false))
    return fail(QRX_ERROR_OUT_OF_MEMORY);
  build_row_copy(m, n, d->ColStart, d->ColLen, d->RowIndex, d->ColValue, w->RowStart, w->RowLen, w->RowColIndex,
                 w->RowValue, work);

  if (int rc = sopt_dispatch_factor_alloc(*w); rc != 0) return fail(rc);
  w->BoundsUnchecked = 1;
  lpini_check_bounds(*w);
  *work += 3.0 * static_cast<double>(nm) * w->WorkFactor;
  model->Simplex = w;
  return 0;
}

int lpini_check_bounds(SimplexWork& w) {
  w.BoundsUnchecked = 0;
  for (int j = 0; j < w.Cols; ++j) {
    const double lo = w.Lower[j], up = w.Upper[j];
    if (!(up - lo < -w.FeasTol || lo >= w.InfBound || up <= -w.InfBound)) continue;
    const double c = w.Obj[j];
    const int status = ((lo >= w.InfBound && c < 0) || (up <= -w.InfBound && c > 0)) ? 5 : 3;
    w.Status = status;
    w.StatusIndex = j;
    const ModelData* d = lpini_active_data(w.OwnerModel);
    double ulo, uup;
    user_bounds(w, d, j, ulo, uup);
    const char* name = d && d->VarNames ? d->VarNames[j] : nullptr;
    if (name)
      log_printf(w.Env, "Warning: variable %s has bad bounds, lower = %g and upper = %g\n", name, ulo, uup);
    else
      log_printf(w.Env, "Warning: variable C%d has bad bounds, lower = %g and upper = %g\n", j, ulo, uup);
    return status;
  }
  return 0;
}

int lpini_load_start(SimplexWork& w, const int* colStatus, const int* rowStatus, const double* x,
                     const double* s) {
  if (!colStatus || !rowStatus) return 0;
  rowmat_invalidate(w.RowMat);
  const int n = w.Cols, m = w.Rows;
  for (int j = 0; j < n; ++j) w.VarStatus[j] = colStatus[j];
  for (int i = 0; i < m; ++i) w.VarStatus[n + i] = rowStatus[i];
  const ModelData* d = lpini_active_data(w.OwnerModel);
  const bool negated = d && d->NegatedCols == 1 && d->ColNegated;
  if (negated)
    for (int j = 0; j < n; ++j)
      if (d->ColNegated[j] && w.VarStatus[j] == -2) w.VarStatus[j] = -1;

  // Start values in the work area's units: negated columns negated, column values over
  // their scale, slacks times their row's scale (not for a crossover start).
  auto colValue = [&](int j) {
    double v = x[j];
    if (negated && d->ColNegated[j]) v = -v;
    if (!w.CrossoverState && w.ColScale) v /= w.ColScale[j];
    return v;
  };
  auto rowValue = [&](int i) {
    double v = s[i];
    if (!w.CrossoverState && w.RowScale) v *= w.RowScale[i];
    return v;
  };
  int count = 0;
  int* list = w.SuperMark;
  if (x)
    for (int j = 0; j < n; ++j) {
      if (w.VarStatus[j] == 0) continue;
      const double v = colValue(j), lo = w.Lower[j], up = w.Upper[j];
      if (lo == up)
        w.VarStatus[j] = -4;
      else if (std::fabs(v - lo) < w.FeasTol)
        w.VarStatus[j] = -1;
      else if (std::fabs(v - up) < w.FeasTol)
        w.VarStatus[j] = -2;
      else {
        w.VarStatus[j] = -3;
        list[count++] = j;
      }
    }
  if (s)
    for (int i = 0; i < m; ++i) {
      const int k = n + i;
      if (w.VarStatus[k] == 0) continue;
      if (w.Lower[k] == w.Upper[k]) {
        w.VarStatus[k] = -4;
      } else if (std::fabs(rowValue(i) - w.Lower[k]) < w.FeasTol) {
        w.VarStatus[k] = -1;
      } else {
        w.VarStatus[k] = -3;
        list[count++] = k;
      }
    }
  malloc_free(w.Env, w.SuperIndex);
  malloc_free(w.Env, w.SuperValue);
  w.SuperIndex = nullptr;
  w.SuperValue = nullptr;
  w.SuperCount = 0;
  if (count > 0) {
    if (!alloc_array(w.Env, w.SuperIndex, count, false) || !alloc_array(w.Env, w.SuperValue, count, false)) {
      for (int t = 0; t < count; ++t) list[t] = 0;
      return QRX_ERROR_OUT_OF_MEMORY;
    }
    for (int t = 0; t < count; ++t) {
      const int k = list[t];
      w.SuperIndex[t] = k;
      w.SuperValue[t] = k < n ? colValue(k) : rowValue(k - n);
      list[t] = 0;
    }
    w.SuperCount = count;
  }
  if (int* word = slack_basis_word(w)) *word = 0;
  return 0;
}

void lpini_save_snapshot(SimplexWork& w, int side) {
  const int grade = (side == 0 ? w.PrimalInfeas : w.DualInfeas) > 0 ? 1 : 2;
  if (w.RunState > 4) return;
  // Superbasic variables still pending make the basis unsettled; the dual count is -1
  // once all of them are gone.
  if ((side == 0 ? w.SuperCount != 0 : w.DualSuperCount > 0) || w.TempFixCount != 0) return;
  if (grade < w.SnapGrade) return;
  const std::int64_t nm = static_cast<std::int64_t>(w.Cols) + w.Rows;
  for (std::int64_t k = 0; k < nm; ++k) w.SnapStatus[k] = w.VarStatus[k];
  pwsopt_snapshot(w);  // the segments belong to the statuses
  w.SnapSide = side;
  w.SnapGrade = grade;
}

int lpini_switch_to_quad(SimplexWork& w, int* side) {
  SolverEnv* env = w.Env;
  ModelData* d = lpini_active_data(w.OwnerModel);
  const int n = w.Cols, m = w.Rows;
  const int asked = side ? *side : -1;
  int a = asked;
  rowmat_invalidate(w.RowMat);
  if (w.ExactNorm == 1) w.ExactNorm = 0;
  w.ExactNormDone = 0;

  bool restart = false;
  if (w.Iters + w.PriorIters == 0 && w.WarmBasis == 1) {
    if (int* word = slack_basis_word(w)) *word = 1;
    restart = true;
  }
  // Large right-hand sides or costs are scaled down by a power of two first.
  if (!restart && w.ColScale && w.RowScale && d) {
    double o = 0, l = 0;
    for (int j = 0; j < n; ++j)
      if (w.VarStatus[j] >= 0) o = std::max(o, std::fabs(w.Obj[j]));
    for (int i = 0; i < m; ++i)
      if (w.RowSense[i] == '=' || std::fabs(w.Rhs[i]) <= 1e30) l = std::max(l, std::fabs(w.Rhs[i]));
    // The data is scaled in place, so only by a factor that every value survives
    // exactly (no step into the subnormal range): tiny bounds would otherwise turn 0.
    const auto exact = [](double x, double f) {
      const double v = x * f;
      return x == 0 || (std::isfinite(v) && std::fabs(v) >= DBL_MIN);
    };
    const auto objective_takes = [&](double f) {
      if (!exact(w.ObjScale, f) || !exact(d->ObjScale, f)) return false;
      for (int j = 0; j < n; ++j)
        if (!exact(w.Obj[j], f) || !exact(d->Obj[j], f)) return false;
      return true;
    };
    const auto bounds_take = [&](double f) {
      if (!exact(w.ObjScale, f) || !exact(d->ObjScale, f)) return false;
      for (int i = 0; i < m; ++i)
        if (!exact(d->Rhs[i], f) || !exact(d->RowScale[i], f)) return false;
      for (int j = 0; j < n; ++j)
        if (!exact(d->ColScale[j], 1 / f) || (d->Lb[j] > -w.InfBound && !exact(d->Lb[j], f)) ||
            (d->Ub[j] < w.InfBound && !exact(d->Ub[j], f)))
          return false;
      for (std::int64_t k = 0; k < static_cast<std::int64_t>(n) + m; ++k)
        if ((w.Lower[k] > -w.InfBound && !exact(w.Lower[k], f)) || (w.Upper[k] < w.InfBound && !exact(w.Upper[k], f)))
          return false;
      return true;
    };
    const double fb0 = l > 1e8 ? std::ldexp(1.0, -std::ilogb(l / 5000000.0)) : 1.0;
    const double fc0 = o > 1e8 ? std::ldexp(1.0, -std::ilogb(o / 5000000.0)) : 1.0;
    double fc = 1.0, fb = 1.0;
    if (fc0 < fb0) {
      if (objective_takes(fc0)) fc = fc0;
    } else if (fb0 != 1.0 && bounds_take(fb0)) {
      fb = fb0;
    }
    if (fc != 1.0 || fb != 1.0) {
      if (fc != 1.0) {
        for (int j = 0; j < n; ++j) {
          w.Obj[j] *= fc;
          d->Obj[j] *= fc;
        }
        w.ObjScale *= fc;
        d->ObjScale *= fc;
      } else {
        for (int i = 0; i < m; ++i) {
          d->Rhs[i] *= fb;
          d->RowScale[i] *= fb;
        }
        for (int j = 0; j < n; ++j) {
          d->ColScale[j] /= fb;
          if (d->Lb[j] > -w.InfBound) d->Lb[j] *= fb;
          if (d->Ub[j] < w.InfBound) d->Ub[j] *= fb;
        }
        for (std::int64_t k = 0; k < static_cast<std::int64_t>(n) + m; ++k) {
          if (w.Lower[k] > -w.InfBound) w.Lower[k] *= fb;
          if (w.Upper[k] < w.InfBound) w.Upper[k] *= fb;
        }
        w.ObjScale *= fb;
        d->ObjScale *= fb;
      }
      restart = true;
    }
  }
  if (!restart && w.SnapGrade > 2 && w.OptTol < 0.001 && w.FeasTol < 0.001) {
    a = 1 - w.SnapSide;
    restart = true;
  }
  if (!restart && w.Precision == 0 && env && param_int<kParQuad>(env) == -1) {
    log_printf(env, "Warning: switch to quad precision\n");
    w.Precision = 1;
    if (int rc = lpini_to_quad(w); rc != 0) return rc;
    work_free_factor(&w);
    if (int rc = sopt_dispatch_factor_alloc(w); rc != 0) return rc;
  }

  if (w.RunState == 3) {
    if (int* word = slack_basis_word(w)) *word = 1;
    if (env) {
      w.FeasTol = param_dbl<kParFeasibilityTol>(env);
      w.OptTol = param_dbl<kParOptimalityTol>(env);
      w.Perturb = w.PerturbBase = param_dbl<kParPerturbValue>(env);
    }
  } else if (w.Iters > 0 && w.SnapGrade > 0) {
    if (int* word = slack_basis_word(w)) *word = 0;
    const std::int64_t nm = static_cast<std::int64_t>(n) + m;
    for (std::int64_t k = 0; k < nm; ++k) w.VarStatus[k] = w.SnapStatus[k];
    pwsopt_restore_snapshot(w);
    if (w.SnapGrade == 2) {
      w.SnapRestored = 1;
      w.SnapGrade = 0;
    }
  }
  if (w.SnapGrade > 2) w.SnapGrade = 0;
  if (side) *side = w.SnapGrade <= 0 ? a : w.SnapSide;

  w.StatusIndex = -1;
  w.DropTol = 1e-13;
  w.SuperCount = 0;
  w.RefactorCount = 0;
  w.DegenCount = 0;
  w.DegenMark = 0;
  w.LogLines = 0;
  w.StallLines = 0;
  w.PriorIters += w.Iters;
  w.Iters = 0;
  w.Status = 1;
  return 0;
}

namespace {

// The work area's copies of the structural objective and bounds follow the data after
// its scaling changed. Costs that the run set to zero (a feasibility run) stay zero.
void sync_structurals(SimplexWork& w, const ModelData* d) {
  for (int j = 0; j < w.Cols; ++j) {
    w.Lower[j] = d->Lb[j];
    w.Upper[j] = d->Ub[j];
    if (w.Obj[j] != 0.0) w.Obj[j] = d->Obj[j];
  }
}

// Entries of the row-wise copy times r_i c_j (dir 1) or over it (dir -1).
void scale_row_copy(SimplexWork& w, const double* c, const double* r, int dir) {
  if (!w.RowValue || !c || !r) return;
  for (int i = 0; i < w.Rows; ++i)
    for (std::int64_t q = w.RowStart[i], e = q + w.RowLen[i]; q < e; ++q) {
      const double f = r[i] * c[w.RowColIndex[q]];
      w.RowValue[q] = dir > 0 ? w.RowValue[q] * f : w.RowValue[q] / f;
    }
}

// What counts as a small violation against tolerance t: a thousandth of it, though
// not below what double arithmetic resolves on values of ordinary size.
double small_tolerance(double t) { return std::max(1e-3 * t, 1e-10); }

}  // namespace

int lpini_unscaled_restart(SolverModel* model, int* side, int* cont) {
  *cont = 0;
  SimplexWork& w = *work_model_simplex(model);
  SolverEnv* env = model->Env;
  const int u = param_int<kParUnscaledVio>(env);
  // The quality measure has no reading of piecewise-linear terms, folded or not.
  if (u < -1 || u == 0 || model->Aux || w.Pwl || model->Data->NumPWLObjVars > 0) return 0;
  LpQuality q;
  if (int rc = simplex_lp_ops.quality(model, &q); rc != 0) return rc;
  const double feasTol = param_dbl<kParFeasibilityTol>(env), optTol = param_dbl<kParOptimalityTol>(env);
  const double v = std::max(q.BoundVio, q.ConstrVio);
  // Violations inside the tolerances but not small against them still move the
  // objective of a badly scaled model in its sixth digit (reduced costs near the
  // tolerance on long ranges): the end stands only when they are small, and the
  // continuation runs to that with its tolerances tightened as far.
  const double feasSmall = small_tolerance(feasTol), optSmall = small_tolerance(optTol);
  if (v <= feasSmall && q.DualVio <= optSmall) return 0;
  // A basis whose residuals are this bad would not get better on the unscaled data.
  if (u == -1 && (q.PrimalResidual > 10 * feasTol || q.DualResidual > 10 * optTol)) return 0;

  // The record measured the scaled run's point, which the continuation moves away from.
  if (model->Stats) model->Stats->QualityState = 0;
  // Primal violations beyond the caller's tolerance are the dual's to remove; smaller
  // ones leave a point the primal finishes in a few steps, where the dual would first
  // undo the shifts its start makes for the tightened optimality tolerance.
  *side = v > feasTol ? 1 : 0;
  // The run loop puts the remembered tolerances back when the continuation ends.
  w.FeasTol = std::min(w.FeasTol, feasSmall);
  w.OptTol = std::min(w.OptTol, optSmall);
  const std::int64_t nm = static_cast<std::int64_t>(w.Cols) + w.Rows;
  for (std::int64_t k = 0; k < nm; ++k) w.SnapStatus[k] = w.VarStatus[k];
  w.SnapSide = *side;
  w.SnapGrade = 2;
  w.RunState = 5;
  w.SnapRestored = 1;
  w.PriorIters += w.Iters;
  w.Iters = 0;
  w.Status = 1;
  w.StatusIndex = -1;
  w.Recheck = 0;
  if (u == -1) {
    const double n3 = static_cast<double>(w.Cols / 3);
    w.IterLimit = std::min(param_dbl<kParIterationLimit>(env),
                           w.PriorIters + 0.2 * std::max(w.PriorIters, static_cast<double>(w.Rows) + n3));
  }
  ModelData* d = lpini_active_data(model);
  if (d->ColScale) {
    scale_row_copy(w, d->ColScale, d->RowScale, -1);
    model_unscale(model, 2);
    w.ColScale = nullptr;
    w.RowScale = nullptr;
    w.ObjScale = 1.0;
    sync_structurals(w, d);
  }
  rowmat_invalidate(w.RowMat);
  if (int* word = slack_basis_word(w)) *word = 0;  // the kept basis is factored anew
  *cont = 1;
  return 0;
}

int lpini_rescale_restart(SolverModel* model, bool rescale) {
  SimplexWork& w = *work_model_simplex(model);
  ModelData* d = lpini_active_data(model);
  if (rescale) {
    if (int rc = utility_scale_model(model, 1); rc != 0) return rc;
    w.ColScale = d->ColScale;
    w.RowScale = d->ColScale ? d->RowScale : nullptr;
    w.ObjScale = d->ColScale ? d->ObjScale : 1.0;
    scale_row_copy(w, w.ColScale, w.RowScale, 1);
    sync_structurals(w, d);
  }
  const std::int64_t nm = static_cast<std::int64_t>(w.Cols) + w.Rows;
  for (std::int64_t k = 0; k < nm; ++k) w.VarStatus[k] = w.SnapStatus[k];
  w.IterLimit = param_dbl<kParIterationLimit>(w.Env);
  w.SnapRestored = 0;
  w.DropTol = 1e-13;
  w.PriorIters += w.Iters;
  w.Iters = 0;
  w.Status = 1;
  w.StatusIndex = -1;
  w.Recheck = 0;
  w.SuperCount = 0;
  w.TempFixCount = 0;
  rowmat_invalidate(w.RowMat);
  if (int* word = slack_basis_word(w)) *word = 0;
  return 0;
}

