// Deletions and coefficient changes: they only mark or queue; the update removes
// the marked elements, renumbers the rest and applies the coefficients.
#include <cmath>

#include "model/attrhooks.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/lpchgcall.h"
#include "model/marray.h"
#include "model/model.h"
#include "model/pending.h"
#include "quorix_c.h"
#include "runtime/errors.h"

namespace {

// An index outside the model: the call records its own failure text for it.
constexpr int kIndexOutOfRange = QRX_ERROR_INDEX_OUT_OF_RANGE;

// Serves both variable and constraint deletions; vars picks the counter, the mark array and the
// flag bit. lpchg_begin_changes has to succeed before model->Pending is read, and the ensure call
// before the marks are indexed.
int mark_deleted(SolverModel* model, int numdel, const int* ind, bool vars) {
  if (numdel > 0 && !ind) return QRX_ERROR_NULL_ARGUMENT;
  SolverEnv* env = model->Env;
  if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
  PendingChanges* p = model->Pending;
  if (int rc = vars ? lpchg_ensure_col_marks(env, p) : lpchg_ensure_row_marks(env, p); rc != 0)
    return rc;
  if (numdel <= 0) return 0;  // deletes nothing; the batch stays open
  // The limit comes from the batch's own counters in Pending, whereas the quadratic and SOS
  // deletions below check against the counts in model->Data.
  const int count = vars ? p->VarCount : p->ConstrCount;
  int* marks = vars ? p->VarMarks : p->ConMarks;
  for (int k = 0; k < numdel; ++k) {
    const int j = ind[k];
    if (j < 0 || j >= count) return kIndexOutOfRange;
    // The bit is ORed in, so other change bits already set for this element survive, and naming an
    // index twice has no further effect.
    marks[j] |= vars ? kVarDeleted : kConDeleted;
  }
  return 0;
}

}  // namespace

// A count of -1 marks every SOS and reads no index, so ind may be null then. For positive counts
// ind must be non-null, which QRXdelsos checks first; that call also returns early for negative
// counts, so -1 cannot arrive through it.
int lpchg_mark_sos_deletions(SolverModel* model, int numdel, const int* ind) {
  SolverEnv* env = model->Env;
  if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
  PendingChanges* p = model->Pending;
  const int nsos = model->Data->NumSOS;
  if (!p->SOS && !marray_make(env, p->SOS, 1, PendingSOSBuffer{})) return QRX_ERROR_OUT_OF_MEMORY;
  PendingSOSBuffer* s = p->SOS;
  // One mark per SOS already in the model data, so sets still queued in the batch have none.
  // lpchg_apply_sos_changes frees the array after compacting, and the next batch then sizes a new
  // one to the new count.
  if (!s->DelMarks && !marray_make(env, s->DelMarks, nsos, 0)) return QRX_ERROR_OUT_OF_MEMORY;
  if (numdel == -1) {
    for (int k = 0; k < nsos; ++k) s->DelMarks[k] = 1;
    return 0;
  }
  for (int k = 0; k < numdel; ++k) {
    if (ind[k] < 0 || ind[k] >= nsos) return kIndexOutOfRange;
    s->DelMarks[ind[k]] = 1;
  }
  return 0;
}

extern "C" {

QRX_EXPORT int QRXdelvars(QRXmodel* model, int numdel, int* ind) {
  return lpchg_change_call(model, "Problem deleting variable",
                           [&] { return mark_deleted(model, numdel, ind, true); });
}

QRX_EXPORT int QRXdelconstrs(QRXmodel* model, int numdel, int* ind) {
  return lpchg_change_call(model, "Problem deleting constraint",
                           [&] { return mark_deleted(model, numdel, ind, false); });
}

QRX_EXPORT int QRXdelqconstrs(QRXmodel* model, int numdel, int* ind) {
  return lpchg_change_call(model, "Problem deleting quadratic constraint", [&]() -> int {
    if (numdel > 0 && !ind) return QRX_ERROR_NULL_ARGUMENT;
    SolverEnv* env = model->Env;
    if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
    PendingChanges* p = model->Pending;
    if (!p->QConstrs && !marray_make(env, p->QConstrs, 1, PendingQConstrBuffer{}))
      return QRX_ERROR_OUT_OF_MEMORY;
    PendingQConstrBuffer* q = p->QConstrs;
    if (numdel < 1) return 0;
    if (!q->Marks) {
      // ChangeCap records how many constraints the marks cover; lpchg_apply_qconstr_changes reads
      // marks only below it.
      q->ChangeCap = model->Data->NumQConstrs;
      if (!marray_make(env, q->Marks, q->ChangeCap, 0)) return QRX_ERROR_OUT_OF_MEMORY;
    }
    // Quadratic constraints added in the open batch cannot be deleted before the update.
    for (int k = 0; k < numdel; ++k) {
      if (ind[k] < 0 || ind[k] >= model->Data->NumQConstrs) return kIndexOutOfRange;
      q->Marks[ind[k]] |= kConDeleted;
    }
    return 0;
  });
}

QRX_EXPORT int QRXdelsos(QRXmodel* model, int numdel, int* ind) {
  return lpchg_change_call(model, "Problem deleting sos", [&]() -> int {
    if (numdel <= 0) return 0;
    if (!ind) return QRX_ERROR_NULL_ARGUMENT;
    return lpchg_mark_sos_deletions(model, numdel, ind);
  });
}

QRX_EXPORT int QRXdelgenconstrs(QRXmodel* model, int numdel, int* ind) {
  return lpchg_change_call(model, "Problem deleting general constraints", [&]() -> int {
    if (numdel <= 0) return 0;
    if (!ind) return QRX_ERROR_NULL_ARGUMENT;
    return genconstrs_mark_deletions(model, numdel, ind);
  });
}

QRX_EXPORT int QRXdelq(QRXmodel* model) {
  return lpchg_change_call(model, "Problem deleting Q matrix", [&]() -> int {
    if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
    model->Pending->DeleteQ = 1;
    // Terms queued earlier in the batch are discarded along with the stored matrix, while terms
    // added after this call are queued as usual. The buffer itself is kept for them.
    if (model->Pending->QTerms) model->Pending->QTerms->Count = 0;
    return 0;
  });
}

// Every index and value is checked before the first triplet is stored, so a call refused for its
// arguments leaves the queue as it was. Repeated positions are queued as separate triplets in call
// order.
QRX_EXPORT int QRXXchgcoeffs(QRXmodel* model, size_t numchgs, int* cind, int* vind, double* val) {
  const auto n = static_cast<std::int64_t>(numchgs);
  return lpchg_change_call(model, "Problem changing coefficient", [&]() -> int {
    SolverEnv* env = model->Env;
    if (n == 0) return 0;
    // A size_t beyond the int64 range turns negative in the conversion above and is refused here.
    if (n < 0) return kIndexOutOfRange;
    if (!cind || !vind || !val) return QRX_ERROR_NULL_ARGUMENT;
    if (int rc = lpchg_check_finite_array(env, n, val); rc != 0) return rc;
    if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
    PendingChanges* p = model->Pending;
    for (std::int64_t k = 0; k < n; ++k) {
      if (cind[k] < 0 || cind[k] >= p->ConstrCount || vind[k] < 0 || vind[k] >= p->VarCount)
        return kIndexOutOfRange;
    }
    if (!p->Coeffs) {
      p->Coeffs = lpchg_new_triplet_buffer(env, n + 1000);
      if (!p->Coeffs) return QRX_ERROR_OUT_OF_MEMORY;
    }
    TripletBuffer* t = p->Coeffs;
    if (t->Count + n > t->Cap) {
      // Growth adds a tenth of the held count plus 1000 spare: with 2000 held and 500 new the
      // capacity becomes 2200 + 500 + 1000 = 3700. The sum is formed in double so the limit can be
      // tested before converting to int64.
      const double want = 1.1 * static_cast<double>(t->Count) + static_cast<double>(n) + 1000.0;
      if (want >= 9.2e18) return QRX_ERROR_OUT_OF_MEMORY;
      const auto cap = static_cast<std::int64_t>(want);
      if (!marray_resize_raw(env, t->First, cap) || !marray_resize_raw(env, t->Second, cap) ||
          !marray_resize_raw(env, t->Val, cap))
        return QRX_ERROR_OUT_OF_MEMORY;
      // Cap moves only after all three arrays have grown. If one resize fails, the old Cap still
      // describes a length that each array has.
      t->Cap = cap;
    }
    for (std::int64_t k = 0; k < n; ++k) {
      t->First[t->Count + k] = cind[k];
      t->Second[t->Count + k] = vind[k];
      t->Val[t->Count + k] = val[k];
    }
    t->Count += n;
    return 0;
  });
}

QRX_EXPORT int QRXchgcoeffs(QRXmodel* model, int numchgs, int* cind, int* vind, double* val) {
  if (numchgs <= 0) return 0;  // changes nothing, checks nothing
  return QRXXchgcoeffs(model, static_cast<size_t>(static_cast<std::int64_t>(numchgs)), cind, vind, val);
}

}  // extern "C"
