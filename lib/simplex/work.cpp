// Release of the simplex work area and of its parts.
#include "simplex/work.h"

#include "model/model.h"
#include "simplex/intbasis.h"
#include "simplex/pwsopt.h"
#include "runtime/malloc.h"
#include "simplex/lufac.h"
#include "simplex/putility.h"
#include "simplex/rowmat.h"
#include "simplex/soptwork.h"

namespace {

// Frees only the two arrays, since the record itself is embedded in its owner. Resetting it leaves
// Count 0 and null pointers, so it reads as an empty vector instead of pointing at freed memory.
template <class Real>
void free_vector(SolverEnv* env, SparseVector<Real>& v) {
  malloc_free(env, v.Index);
  malloc_free(env, v.Value);
  v = SparseVector<Real>{};
}

}  // namespace

void work_free_sparse_vector(SolverEnv* env, SparseVector<double>* v) {
  if (v) free_vector(env, *v);
}

void work_free_sparse_vector_quad(SolverEnv* env, SparseVector<Quad>* v) {
  if (v) free_vector(env, *v);
}

template <class Real>
void work_free_bank(SolverEnv* env, WorkBank<Real>& b) {
  malloc_free(env, b.RedCost);
  malloc_free(env, b.BasicValue);
  malloc_free(env, b.PivotRowAccum);
  malloc_free(env, b.DenseWork);
  malloc_free(env, b.RowWork);
  free_vector(env, b.PivotRow);
  free_vector(env, b.PivotCol);
  free_vector(env, b.RhoRow);
  free_vector(env, b.WorkVecA);
  free_vector(env, b.WorkVecB);
  b = WorkBank<Real>{};
}

// Handles both number types, whichever the run used; w itself stays allocated.
void work_free_factor(SimplexWork* w) {
  if (!w) return;
  lufac_free(w->Env, w->Factor);
  lufac_free(w->Env, w->FactorQ);
}

// The parts go first because their release reads fields of w, and intbasis_free and pwsopt_free
// take the whole area. env is copied out up front for the calls that follow.
void work_release(SimplexWork** slot) {
  if (!slot || !*slot) return;
  SimplexWork* w = *slot;
  SolverEnv* env = w->Env;
  work_free_factor(w);
  sopt_free_dual_pricing(env, w->DualPricingD);
  sopt_free_dual_pricing(env, w->DualPricingQ);
  sopt_free_primal_pricing(env, w->PrimalPricingD);
  sopt_free_primal_pricing(env, w->PrimalPricingQ);
  rowmat_free(env, &w->RowMat);
  intbasis_free(*w);
  pwsopt_free(w);
  work_free_bank(env, w->Bank);
  work_free_bank(env, w->BankQ);
  // Model data marked "referenced", such as ColStart or Rhs, must stay out of this list: the work
  // area does not own it.
  void* owned[] = {w->Obj,        w->Lower,         w->Upper,       w->AdaptFlags,  w->VarStatus,
                   w->SnapStatus, w->StartX,        w->RowStart,    w->RowLen,      w->RowColIndex,
                   w->RowValue,   w->BasicBoundCode, w->SuperMark,  w->NonbasicFlag, w->RowScratch,
                   w->SuperIndex, w->SuperValue,    w->TempFixList, w->DualSuperList, w->EstimateBuf};
  for (void* p : owned) malloc_free(env, p);
  malloc_free(env, w);
  *slot = nullptr;
}

// A void** may not be treated as a SimplexWork**, so a typed local is released and its null
// written back.
void work_release(void** slot) {
  if (!slot) return;
  SimplexWork* w = static_cast<SimplexWork*>(*slot);
  work_release(&w);
  *slot = w;
}

// The template body is in this source file, so other files can link only against these two
// instantiations.
template void work_free_bank<double>(SolverEnv*, WorkBank<double>&);
template void work_free_bank<Quad>(SolverEnv*, WorkBank<Quad>&);

// m must not be null; its Simplex may be.
SimplexWork* work_model_simplex(const SolverModel* m) { return static_cast<SimplexWork*>(m->Simplex); }
