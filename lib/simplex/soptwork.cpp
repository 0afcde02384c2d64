// Slot accessors, record allocators and precision dispatch of the simplex work area.
#include "simplex/soptwork.h"

#include "quorix_c.h"
#include <type_traits>

#include "runtime/malloc.h"
#include "simplex/lufac.h"

// Linear search over the values kept so far. For 2, 0, 2, 3 it keeps 2 and 3 and returns 2.
int sopt_count_distinct(int count, const double* values) {
  double seen[8];
  int found = 0;
  for (int k = 0; k < count; ++k) {
    const double v = values[k];
    // Also skips negative zero, which compares equal to 0.0.
    if (v == 0.0) continue;
    bool known = false;
    for (int t = 0; t < found; ++t)
      if (seen[t] == v) {
        known = true;
        break;
      }
    if (known) continue;
    // An eighth distinct value ends the scan, so seen is never written past its seventh entry.
    if (found == 7) return 8;
    seen[found++] = v;
  }
  return found;
}

// The double factor answers first; the Quad one is consulted only when the double slot is null.
// The three accessors below use the same order.
const int* sopt_basis_header(const SimplexWork* w) {
  if (!w) return nullptr;
  if (w->Factor) return w->Factor->Header;
  if (w->FactorQ) return w->FactorQ->Header;
  return nullptr;
}

int sopt_factor_update_count(const SimplexWork* w) {
  if (!w) return -1;
  if (w->Factor) return w->Factor->UpdatesSinceFactor;
  if (w->FactorQ) return w->FactorQ->UpdatesSinceFactor;
  return -1;
}

int sopt_factor_state(const SimplexWork* w) {
  if (!w) return 0;
  if (w->Factor) return w->Factor->ReleaseState;
  if (w->FactorQ) return w->FactorQ->ReleaseState;
  return 0;
}

int sopt_factor_valid(const SimplexWork* w) {
  if (!w) return -1;
  if (w->Factor) return w->Factor->SlackBasis;
  if (w->FactorQ) return w->FactorQ->SlackBasis;
  return -1;
}

template <class Real>
int sopt_alloc_factor_record(SimplexWork& w) {
  BasisFactor<Real>*& slot = w.factor<Real>();
  // The old record goes first because the slot is about to be overwritten.
  lufac_free(w.Env, slot);
  void* rec = malloc_calloc(w.Env, 1, sizeof(BasisFactor<Real>));
  if (!rec) return QRX_ERROR_OUT_OF_MEMORY;
  // Placement new constructs the record inside the block already obtained. After a failed
  // allocation this line is not reached.
  slot = ::new (rec) BasisFactor<Real>();
  return 0;
}

int sopt_dispatch_factor_alloc(SimplexWork& w) {
  return w.Precision ? lufac_alloc<Quad>(w) : lufac_alloc<double>(w);
}

template <class Real>
void sopt_free_dual_pricing(SolverEnv* env, DualPricing<Real>*& slot) {
  DualPricing<Real>* dp = slot;
  if (!dp) return;
  // The array pointers live in the record, so they are collected and freed before it. PosScale and
  // VarScale are included although sopt_alloc_dual_pricing does not allocate them.
  void* owned[] = {dp->CostShift, dp->Weights,  dp->Candidates, dp->PriceValue, dp->PosScale, dp->VarScale,
                   dp->BpIndex,   dp->BpOrder,  dp->FlipList,   dp->BpSlope,    dp->BpRatio,  dp->SortKey};
  for (void* p : owned) malloc_free(env, p);
  malloc_free(env, dp);
  slot = nullptr;
}

template <class Real>
int sopt_alloc_dual_pricing(SimplexWork& w) {
  DualPricing<Real>*& slot = w.dual_pricing<Real>();
  sopt_free_dual_pricing(w.Env, slot);
  void* rec = malloc_calloc(w.Env, 1, sizeof(DualPricing<Real>));
  if (!rec) return QRX_ERROR_OUT_OF_MEMORY;
  DualPricing<Real>* dp = ::new (rec) DualPricing<Real>();
  // The slot is set before any array is requested, so a partly filled record stays reachable for
  // sopt_free_dual_pricing.
  slot = dp;
  // Widening before the addition keeps the sums out of int range limits. With 3 rows and 5
  // columns, m is 4 and nm is 9; the extra entry also keeps every request non-empty for a model
  // without rows.
  const std::size_t m = static_cast<std::size_t>(w.Rows) + 1;
  const std::size_t nm = static_cast<std::size_t>(w.Cols) + w.Rows + 1;
  // Takes the element type from the pointer, so the size follows the field's declaration. Arrays
  // requested with zero false have unspecified contents and must be written before they are read.
  auto get = [&](auto*& p, std::size_t count, bool zero) {
    using T = std::remove_reference_t<decltype(*p)>;
    p = static_cast<T*>(zero ? malloc_calloc(w.Env, count, sizeof(T)) : malloc_alloc(w.Env, count * sizeof(T)));
    return p != nullptr;
  };
  // The chain stops at the first failure, leaving the later pointers as the constructor set them.
  const bool ok = get(dp->CostShift, nm, true) && get(dp->Weights, m, false) && get(dp->Candidates, m, false) &&
                  get(dp->PriceValue, m, true) && get(dp->BpIndex, nm, false) && get(dp->BpOrder, nm, false) &&
                  get(dp->FlipList, nm, false) && get(dp->BpSlope, nm, false) && get(dp->BpRatio, nm, false) &&
                  get(dp->SortKey, m, false);
  if (!ok) return QRX_ERROR_OUT_OF_MEMORY;
  // Weights came unzeroed; each entry, the spare one included, starts at 1.
  for (std::size_t i = 0; i < m; ++i) dp->Weights[i] = Real(1);
  dp->ScaleMode = 0;
  return 0;
}

// Takes the slot by reference so it can null it, which makes a second call harmless.
template <class Real>
void sopt_free_primal_pricing(SolverEnv* env, PrimalPricing<Real>*& slot) {
  PrimalPricing<Real>* pp = slot;
  if (!pp) return;
  void* owned[] = {pp->RefWeights,  pp->RhsShift, pp->Multipliers, pp->CandidateList,
                   pp->BasicRange,  pp->DualWeights, pp->BreakRow, pp->BreakValue};
  for (void* p : owned) malloc_free(env, p);
  malloc_free(env, pp);
  slot = nullptr;
}

template <class Real>
int sopt_alloc_primal_pricing(SimplexWork& w) {
  PrimalPricing<Real>*& slot = w.primal_pricing<Real>();
  // An existing state is returned untouched: its arrays are neither resized nor cleared, and the
  // bucket and ChosenVar resets below are skipped.
  if (slot) return 0;
  void* rec = malloc_calloc(w.Env, 1, sizeof(PrimalPricing<Real>));
  if (!rec) return QRX_ERROR_OUT_OF_MEMORY;
  PrimalPricing<Real>* pp = ::new (rec) PrimalPricing<Real>();
  slot = pp;
  const std::size_t m = static_cast<std::size_t>(w.Rows) + 1;
  const std::size_t nm = static_cast<std::size_t>(w.Cols) + w.Rows + 1;
  // The break arrays hold two entries per row plus two spare: 8 for 3 rows.
  const std::size_t m2 = 2 * m;
  auto get = [&](auto*& p, std::size_t count) {
    using T = std::remove_reference_t<decltype(*p)>;
    p = static_cast<T*>(malloc_calloc(w.Env, count, sizeof(T)));
    return p != nullptr;
  };
  const bool ok = get(pp->RefWeights, nm) && get(pp->RhsShift, m) && get(pp->Multipliers, m) &&
                  get(pp->CandidateList, nm) && get(pp->BasicRange, m) && get(pp->BreakRow, m2) &&
                  get(pp->BreakValue, m2);
  if (!ok) {
    // Unlike the dual version, a failure here releases the partial state. Otherwise the early
    // return above would take it for a complete one on the next call.
    sopt_free_primal_pricing(w.Env, slot);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  // Zeroed memory would read as index 0, so heads, tails and ChosenVar are set to -1 explicitly.
  for (int b = 0; b < 101; ++b) pp->BucketHead[b] = pp->BucketTail[b] = -1;
  pp->ChosenVar = -1;
  return 0;
}

// The template bodies are visible only in this source file, so callers elsewhere link against
// these instantiations. Another number type would need its own set.
template int sopt_alloc_dual_pricing<double>(SimplexWork&);
template int sopt_alloc_dual_pricing<Quad>(SimplexWork&);
template void sopt_free_dual_pricing<double>(SolverEnv*, DualPricing<double>*&);
template void sopt_free_dual_pricing<Quad>(SolverEnv*, DualPricing<Quad>*&);
template int sopt_alloc_primal_pricing<double>(SimplexWork&);
template int sopt_alloc_primal_pricing<Quad>(SimplexWork&);
template void sopt_free_primal_pricing<double>(SolverEnv*, PrimalPricing<double>*&);
template void sopt_free_primal_pricing<Quad>(SolverEnv*, PrimalPricing<Quad>*&);
template int sopt_alloc_factor_record<double>(SimplexWork&);
template int sopt_alloc_factor_record<Quad>(SimplexWork&);
