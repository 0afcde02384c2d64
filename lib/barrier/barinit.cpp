// The barrier state: built once per main-loop run from the model being solved, freed by
// the entry after crossover has used its meters. Every vector is one tracked block
// listed in one table, so that building and releasing walk the same list.
#include "barrier/barinit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "barrier/barpattern.h"
#include "barrier/barstate.h"
#include "model/classify.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "model/scaling.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// These indices are template arguments of param_int and param_dbl below, so they must stay
// compile-time constants.
constexpr int kParScaleFlag = param_row("ScaleFlag");
constexpr int kParHomogeneous = param_row("BarHomogeneous");
constexpr int kParNumericFocus = param_row("NumericFocus");
constexpr int kParConvTol = param_row("BarConvTol");
constexpr int kParQcpConvTol = param_row("BarQCPConvTol");
constexpr int kParBarSafe = param_row("QUOR_PAR_BARSAFE");
constexpr int kParCutoff = param_row("Cutoff");
constexpr int kParCrossover = param_row("Crossover");

// History arrays start with this many entries and grow by as many.
constexpr int kHistoryChunk = 100;
// Bounds at or beyond this magnitude are infinite.
constexpr double kInf = 1e30;
// Coefficients of a column count as equal within this.
constexpr double kEqualCoefTol = 1e-10;

// Sizes of the vectors: columns, rows, or both.
enum class Len { kCols, kRows, kBoth, kTwice };

// Pairs a pointer-to-member with a length class, so one loop can reach every listed vector as
// s->*field.
struct VectorRow {
  double* BarrierState::*field;
  Len len;
};

// A double vector added here is both allocated by bar_init_state and released by bar_free_state.
// The step directions Dx to Dw come in pairs and are handled by separate loops in both functions.
constexpr VectorRow kVectors[] = {
    {&BarrierState::BestX, Len::kBoth},    {&BarrierState::BestY, Len::kRows},
    {&BarrierState::BestZ, Len::kBoth},    {&BarrierState::BestW, Len::kCols},
    {&BarrierState::Lower, Len::kCols},    {&BarrierState::Upper, Len::kCols},
    {&BarrierState::Cost, Len::kCols},     {&BarrierState::Rhs, Len::kRows},
    {&BarrierState::ColValue, Len::kCols}, {&BarrierState::ZeroRhs, Len::kBoth},
    {&BarrierState::X, Len::kBoth},        {&BarrierState::Y, Len::kRows},
    {&BarrierState::Z, Len::kBoth},        {&BarrierState::S, Len::kCols},
    {&BarrierState::W, Len::kCols},        {&BarrierState::Rp, Len::kRows},
    {&BarrierState::Rd, Len::kBoth},       {&BarrierState::Ru, Len::kCols},
    {&BarrierState::CompRhs, Len::kBoth},  {&BarrierState::CompRhsU, Len::kCols},
    {&BarrierState::SolveRhs, Len::kBoth}, {&BarrierState::Diag, Len::kBoth},
    {&BarrierState::Theta, Len::kBoth},    {&BarrierState::RefX, Len::kBoth},
    {&BarrierState::RefY, Len::kBoth},     {&BarrierState::RefDx, Len::kBoth},
    {&BarrierState::RefDy, Len::kBoth},    {&BarrierState::RefSx, Len::kTwice},
    {&BarrierState::RefSy, Len::kBoth},    {&BarrierState::HomU, Len::kBoth},
    {&BarrierState::HomV, Len::kRows},     {&BarrierState::Qdiag, Len::kCols},
};

// barinit_grow_history pairs these entries by index with its array of six new blocks, so its
// literal 6 must follow the size of this table.
double* BarrierState::*const kHistory[] = {&BarrierState::HistPobj, &BarrierState::HistPres,
                                            &BarrierState::HistDobj, &BarrierState::HistDres,
                                            &BarrierState::HistMu,   &BarrierState::HistMuH};

// A vector's length; one spare entry keeps every block non-empty.
std::size_t length(const BarrierState* s, Len len) {
  // With 3 columns and 2 rows the lengths are 4 for kCols, 3 for kRows, 6 for kBoth and 11 for
  // kTwice.
  const int n = s->NumCols, m = s->NumRows;
  return static_cast<std::size_t>(len == Len::kCols ? n : len == Len::kRows ? m : len == Len::kBoth ? n + m : 2 * (n + m)) + 1;
}

double* zeroed(SolverEnv* env, std::size_t count) {
  return static_cast<double*>(malloc_calloc(env, count, sizeof(double)));
}

}  // namespace

// Accumulates with fused multiply-add, which rounds once per term; k = 0 gives 0.
double bar_dot(int k, const double* a, const double* b) {
  double sum = 0;
  for (int i = 0; i < k; ++i) sum = std::fma(a[i], b[i], sum);
  return sum;
}

// Returns 0 for an empty vector. A NaN entry leaves the running maximum as it was, because
// std::max keeps its first argument when the comparison is false.
double bar_max_abs(int k, const double* v) {
  double big = 0;
  for (int i = 0; i < k; ++i) big = std::max(big, std::fabs(v[i]));
  return big;
}

// The result has three values, not two: 0 without quadratic terms, 1 when every term is diagonal
// or the count is negative, 2 once a term off the diagonal is found. Callers must compare with the
// exact value, as the Qdiag allocation does.
int bar_q_has_offdiagonal(const SolverModel* model) {
  const ModelData* d = model->Data;
  if (d->NumQNZs == 0) return 0;
  if (d->NumQNZs < 0) return 1;
  for (int k = 0; k < d->NumQNZs; ++k)
    if (d->QRow[k] != d->QCol[k]) return 2;
  return 1;
}

// Also serves bar_init_state when an allocation fails: the state was zeroed on creation, so
// vectors not reached yet are null here. The record itself goes last because the calls before it
// read its fields.
void bar_free_state(SolverEnv* env, BarrierState* s) {
  if (!s) return;
  for (const VectorRow& r : kVectors) malloc_free(env, s->*r.field);
  for (double* BarrierState::*h : kHistory) malloc_free(env, s->*h);
  for (int k = 0; k < 2; ++k) {
    malloc_free(env, s->Dx[k]);
    malloc_free(env, s->Dy[k]);
    malloc_free(env, s->Dz[k]);
    malloc_free(env, s->Ds[k]);
    malloc_free(env, s->Dw[k]);
  }
  malloc_free(env, s->VarClass);
  malloc_free(env, s->DenseIndex);
  malloc_free(env, s->DenseColumn);
  bar_free_aat_pattern(env, s);
  bar_free_cones(env, s);
  malloc_free(env, s);
}

// Works in two passes: all six new blocks are made before any old one is touched, so a failure
// leaves the arrays and HistCap as they were. The capacity goes from 0 to 100, then 200, and so
// on.
int barinit_grow_history(SolverEnv* env, BarrierState* s) {
  const std::size_t cap = static_cast<std::size_t>(s->HistCap) + kHistoryChunk;
  double* grown[6] = {};
  for (int k = 0; k < 6; ++k) {
    grown[k] = zeroed(env, cap);
    if (!grown[k]) {
      for (int j = 0; j < k; ++j) malloc_free(env, grown[j]);
      return QRX_ERROR_OUT_OF_MEMORY;
    }
  }
  for (int k = 0; k < 6; ++k) {
    double*& old = s->*kHistory[k];
    // HistCap must still hold the old capacity here, so it is updated only after the loop. Entries
    // past the copied part stay zero, and the first call has nothing to copy.
    if (old) std::memcpy(grown[k], old, sizeof(double) * static_cast<std::size_t>(s->HistCap));
    malloc_free(env, old);
    old = grown[k];
  }
  s->HistCap = static_cast<int>(cap);
  return 0;
}

// On success the caller owns *out and releases it with bar_free_state; on failure *out stays null.
// Scaling and the row matrix are made on the model itself and are not undone when a later step
// fails.
int bar_init_state(SolverModel* model, BarrierState** out) {
  *out = nullptr;
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  // Scaling comes before the copies, norms and tolerances below, since they are all taken from the
  // model data as it stands then.
  if (!d->ColScale)
    if (int rc = utility_scale_model(model, param_int<kParScaleFlag>(env)); rc != 0) return rc;
  if (int rc = misc_build_row_matrix(model); rc != 0) return rc;

  auto* s = static_cast<BarrierState*>(malloc_calloc(env, 1, sizeof(BarrierState)));
  if (!s) return QRX_ERROR_OUT_OF_MEMORY;
  const int n = d->NumVars, m = d->NumConstrs;
  s->NumRows = s->FactorRows = m;
  s->NumCols = n;
  s->FirstOrdinaryCol = 0;
  // A negative setting counts as 0.
  s->Homogeneous = std::max(param_int<kParHomogeneous>(env), 0);
  s->Careful = param_int<kParNumericFocus>(env) > 1 ? 1 : 0;
  // These start far above ordinary values, so the first real measurement compares as smaller;
  // DualBound starts at the opposite extreme.
  for (double* v : {&s->PresAll, &s->PresAllRaw, &s->Dres, &s->DresRaw, &s->Mu, &s->MuH, &s->Pviol,
                    &s->Dviol, &s->MinPres, &s->MinDres, &s->MinMu})
    *v = 1e100;
  s->DualBound = -1e100;
  s->Sense = d->ObjSense;
  s->ShowSense = s->Sense;
  s->ObjConstant = d->ObjCon;
  s->Tau = 1;
  s->Iter = -1;
  s->BestIter = -1;
  s->StartFloor = param_dbl<kParBarSafe>(env);
  // Cutoff is in the minimisation's terms here (optimize turns it for a maximisation).
  const double cutoff = param_dbl<kParCutoff>(env);
  // Loosens a finite cutoff slightly: 100 becomes 100 + 1e-6 x 101 = 100.000101. The absolute
  // value keeps the shift upward for negative cutoffs too, and 1e100 or more stays unchanged.
  s->Cutoff = cutoff < 1e100 ? cutoff + 1e-6 * (1 + std::fabs(cutoff)) : cutoff;
  s->FreeReg = 1e-12;
  s->ObjScale = d->ObjScale != 0 ? d->ObjScale : 1.0;
  s->UpperFirst = 0;
  s->UpperEnd = n;
  for (int k = 0; k < 3; ++k) s->StepHist[k] = 1e100;

  // Once ok is false, the && chains skip the remaining vector allocations, and a single check
  // afterwards cleans up.
  bool ok = true;
  for (const VectorRow& r : kVectors) {
    if (r.field == &BarrierState::HomU || r.field == &BarrierState::HomV) continue;  // on entering the homogeneous form
    // Qdiag stays null unless Q is purely diagonal, and the null pointer is what later skips
    // filling it.
    if (r.field == &BarrierState::Qdiag && bar_q_has_offdiagonal(model) != 1) continue;
    ok = ok && (s->*r.field = zeroed(env, length(s, r.len))) != nullptr;
  }
  for (int k = 0; k < 2; ++k) {
    ok = ok && (s->Dx[k] = zeroed(env, length(s, Len::kBoth))) && (s->Dy[k] = zeroed(env, length(s, Len::kRows))) &&
         (s->Dz[k] = zeroed(env, length(s, Len::kBoth))) && (s->Ds[k] = zeroed(env, length(s, Len::kCols))) &&
         (s->Dw[k] = zeroed(env, length(s, Len::kCols)));
  }
  s->VarClass = static_cast<unsigned char*>(malloc_calloc(env, length(s, Len::kBoth), 1));
  ok = ok && s->VarClass && barinit_grow_history(env, s) == 0;
  if (!ok) {
    bar_free_state(env, s);
    return QRX_ERROR_OUT_OF_MEMORY;
  }

  // Data copies: '>' rows are stored negated, so every row reads '<' or '='.
  for (int j = 0; j < n; ++j) {
    s->Lower[j] = d->Lb[j];
    s->Upper[j] = d->Ub[j];
    s->Cost[j] = d->Obj[j];
  }
  // An inequality's right-hand side is capped at 1e30, so an infinite one such as 1e100 cannot
  // swamp the norms any further; equality rows are copied as they are.
  for (int i = 0; i < m; ++i) s->Rhs[i] = d->Sense[i] == '=' ? d->Rhs[i] : std::min(d->Rhs[i], kInf);
  s->NormB = std::sqrt(bar_dot(m, s->Rhs, s->Rhs));
  s->MaxB = bar_max_abs(m, s->Rhs);
  s->NormC = std::sqrt(bar_dot(n, s->Cost, s->Cost));
  s->MaxC = bar_max_abs(n, s->Cost);
  s->Tol = misc_model_is_qcp(model) ? param_dbl<kParQcpConvTol>(env) : param_dbl<kParConvTol>(env);
  // With Tol 1e-8, 99 rows and NormB 40 this gives 1e-8 x (10 + 40) = 5e-7. The added 1 keeps the
  // tolerance above zero for a zero right-hand side or no rows.
  s->Ptol = s->Tol * (std::sqrt(m + 1.0) + s->NormB);
  s->Dtol = s->Tol * (std::sqrt(n + 1.0) + s->NormC);
  s->PtolRel = s->DtolRel = 10 * s->Tol;

  int ineq = 0;
  for (int i = 0; i < m; ++i) ineq += d->Sense[i] != '=' ? 1 : 0;
  for (int j = 0; j < n; ++j) {
    // A column with two finite bounds counts in both NLower and NUpper. One boxed, one
    // lower-bounded and one free column with 2 inequality rows give NCompl = 2 + 1 + 2 = 5.
    const bool lo = s->Lower[j] > -kInf, up = s->Upper[j] < kInf;
    s->NLower += lo ? 1 : 0;
    s->NUpper += up ? 1 : 0;
    s->NFree += !lo && !up ? 1 : 0;
  }
  s->NCompl = s->NLower + s->NUpper + ineq;

  // Columns whose coefficients are all equal multiply faster; kept only when they pay.
  double payoff = 0;
  for (int j = 0; j < n; ++j) {
    const std::int64_t b = d->ColStart[j], e = b + d->ColLen[j];
    // An empty column has no first coefficient to compare with, so its ColValue stays 0, the mark
    // for no shared value.
    if (e == b) continue;
    bool same = true;
    // Each entry is compared with the column's first one, not with its neighbour, so small steps
    // cannot add up to a drift along the column.
    for (std::int64_t p = b + 1; p < e && same; ++p) same = std::fabs(d->ColValue[p] - d->ColValue[b]) <= kEqualCoefTol;
    if (same) {
      s->ColValue[j] = d->ColValue[b];
      payoff += static_cast<double>(d->ColLen[j]) * d->ColLen[j];
    }
  }
  // Clears all marks unless the squared lengths of the marked columns sum to at least 2n. With n =
  // 4 the threshold is 8: one column of length 3 (9) keeps the marks, one of length 2 (4) loses
  // them.
  if (payoff < 2.0 * n) std::fill(s->ColValue, s->ColValue + n, 0.0);

  // Adding rather than assigning merges repeated entries of the same diagonal position.
  if (s->Qdiag)
    for (int k = 0; k < d->NumQNZs; ++k) s->Qdiag[d->QRow[k]] += d->QVal[k];
  // Any nonzero Crossover setting, negative ones included, turns this on, but only for models
  // without quadratic objective terms and cones.
  s->CrossoverNext = param_int<kParCrossover>(env) != 0 && d->NumQNZs == 0 && d->NumCones == 0 ? 1 : 0;
  for (WorkMeter& meter : s->Meters) meter_init(&meter, 1);
  meter_init(&s->OrderMeter, 1);
  *out = s;
  return 0;
}
