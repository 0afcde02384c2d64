// Quadratic objective terms, quadratic and bilinear constraints, SOS and cones:
// the add calls that queue them and the update steps that move them into the
// model data.
#include "model/lpchgquad.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/lpchg.h"
#include "model/lpchgcall.h"
#include "model/marray.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/pending.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/misc_clean.h"
#include "runtime/strhash.h"

namespace {

constexpr int kOOM = QRX_ERROR_OUT_OF_MEMORY;

// 1.1 x count + 10, truncated; false when it no longer fits an int.
bool grown_cap(double count, int* cap) {
  // Computed in double so the limit is tested before the conversion: 0 gives 10, 100 gives 120,
  // and counts above roughly 1.95 billion are refused.
  const double c = 1.1 * count + 10.0;
  if (c > 2147483647.0) return false;
  *cap = static_cast<int>(c);
  return true;
}

// The caller's name copied into the model's name store; NULL when the model keeps
// no names or none is given.
int store_name(SolverModel* model, const char* name, char** out) {
  *out = nullptr;
  // An empty string counts as no name, so *out stays null and the call still succeeds.
  if (!model->Data->NameArena || !name || !*name) return 0;
  if (int rc = lpchg_check_name_length(model->Env, name); rc != 0) return rc;
  // The length includes the terminating zero, so the copy in the arena is a complete C string. The
  // arena owns it, which is why the buffers here free only their arrays of name pointers and not
  // the strings.
  const std::size_t len = std::strlen(name) + 1;
  char* copy = lpchg_arena_take(model->Env, model->Data->NameArena, static_cast<std::int64_t>(len));
  if (!copy) return kOOM;
  std::memcpy(copy, name, len);
  *out = copy;
  return 0;
}

// Room for one more quadratic constraint and the given nonzeros.
int reserve_qconstr(SolverEnv* env, PendingQConstrBuffer* b, int numlnz, int numqnz) {
  // The null test matters for buffers made as an empty PendingQConstrBuffer{} by QRXaddqconstr or
  // QRXdelqconstrs, which have no arrays yet. The start arrays hold one entry more than the
  // capacity, because constraint c ends where c + 1 starts.
  if (b->NumQC >= b->QCCap || !b->LinStart) {
    int cap;
    if (!grown_cap(b->NumQC, &cap)) return kOOM;
    cap = std::max(cap, b->NumQC + 1);
    const bool fresh = !b->LinStart;
    if (!marray_resize(env, b->LinStart, b->QCCap + 1, cap + 1, 0) ||
        !marray_resize(env, b->QuadStart, b->QCCap + 1, cap + 1, 0) ||
        !marray_resize(env, b->Sense, b->QCCap, cap, '<') ||
        !marray_resize(env, b->Rhs, b->QCCap, cap, 0.0) ||
        !marray_resize(env, b->Names, b->QCCap, cap, static_cast<char*>(nullptr)))
      return kOOM;
    // The old length passed above is QCCap + 1, which is 1 even when no array existed, so slot 0
    // does not count as new and must be zeroed by hand. Later growth must keep its value.
    if (fresh) b->LinStart[0] = b->QuadStart[0] = 0;
    b->QCCap = cap;
  }
  // The sum is taken in 64 bits because two int counts can overflow. The null test makes the
  // arrays exist even for a constraint without linear terms.
  if (static_cast<std::int64_t>(b->NumLinNZ) + numlnz > b->LinCap || !b->LinInd) {
    int cap;
    if (!grown_cap(static_cast<double>(b->NumLinNZ) + numlnz, &cap)) return kOOM;
    if (!marray_resize_raw(env, b->LinInd, cap) || !marray_resize_raw(env, b->LinVal, cap)) return kOOM;
    b->LinCap = cap;
  }
  if (static_cast<std::int64_t>(b->NumQuadNZ) + numqnz > b->QuadCap || !b->QuadRow) {
    int cap;
    if (!grown_cap(static_cast<double>(b->NumQuadNZ) + numqnz, &cap)) return kOOM;
    if (!marray_resize_raw(env, b->QuadRow, cap) || !marray_resize_raw(env, b->QuadCol, cap) ||
        !marray_resize_raw(env, b->QuadVal, cap))
      return kOOM;
    // As with the other capacities, this is set only once all the arrays it describes have been
    // resized, so a failed resize never leaves it too large.
    b->QuadCap = cap;
  }
  return 0;
}

// The per-variable scratch marks of the batch, made on first use.
int* var_scratch(SolverModel* model) {
  PendingChanges* p = model->Pending;
  // Sized by VarCap rather than VarCount. The array starts at zero, and check_members relies on
  // finding it so and puts it back, which lets all calls of the batch share it.
  if (!p->VarScratch && !marray_make(model->Env, p->VarScratch, p->VarCap, 0)) return nullptr;
  return p->VarScratch;
}

// Members of one set: each in [0, n) (10006), none twice (10018). The scratch
// marks are zero again on return.
int check_members(int* scratch, int n, int count, const int* members) {
  int rc = 0, k = 0;
  for (; k < count; ++k) {
    const int j = members[k];
    if (j < 0 || j >= n) {
      rc = QRX_ERROR_INDEX_OUT_OF_RANGE;
      break;
    }
    // A mark already set means the same variable came earlier in this set. For members 3, 5, 3 the
    // loop stops at k = 2, after 3 and 5 were marked.
    if (scratch[j]) {
      rc = QRX_ERROR_DUPLICATES;
      break;
    }
    scratch[j] = 1;
  }
  // Only the first k members were marked, so only those are cleared; the one that stopped the loop
  // may be out of range and must not be used as an index.
  for (int q = 0; q < k; ++q) scratch[members[q]] = 0;
  return rc;
}

}  // namespace

// ---------------------------------------------------------------- buffers

PendingQConstrBuffer* lpchg_new_qconstr_buffer(SolverEnv* env, int constraints, int linnz, int quadnz) {
  // Builds a buffer with room for the given sizes, negative ones counting as 0. It returns null
  // when an allocation fails, after freeing what was already made.
  PendingQConstrBuffer* b = nullptr;
  if (!marray_make(env, b, 1, PendingQConstrBuffer{})) return nullptr;
  b->QCCap = std::max(constraints, 0);
  b->LinCap = std::max(linnz, 0);
  b->QuadCap = std::max(quadnz, 0);
  // The chain stops at the first failure and leaves the arrays after it null, as
  // PendingQConstrBuffer{} set them.
  const bool ok = marray_make(env, b->LinStart, b->QCCap + 1, 0) &&
                  marray_make(env, b->QuadStart, b->QCCap + 1, 0) &&
                  marray_make(env, b->Sense, b->QCCap, '<') && marray_make(env, b->Rhs, b->QCCap, 0.0) &&
                  marray_make(env, b->Names, b->QCCap, static_cast<char*>(nullptr)) &&
                  marray_make(env, b->LinInd, b->LinCap, 0) && marray_make(env, b->LinVal, b->LinCap, 0.0) &&
                  marray_make(env, b->QuadRow, b->QuadCap, 0) && marray_make(env, b->QuadCol, b->QuadCap, 0) &&
                  marray_make(env, b->QuadVal, b->QuadCap, 0.0);
  if (!ok) {
    // QuadVal is not in the list because it is the last link of the chain: if anything failed, it
    // was never made. An array added to the chain after it would mean QuadVal has to be listed
    // here too.
    for (void* a : {static_cast<void*>(b->LinStart), static_cast<void*>(b->QuadStart),
                    static_cast<void*>(b->Sense), static_cast<void*>(b->Rhs), static_cast<void*>(b->Names),
                    static_cast<void*>(b->LinInd), static_cast<void*>(b->LinVal),
                    static_cast<void*>(b->QuadRow), static_cast<void*>(b->QuadCol)})
      malloc_free(env, a);
    // Callers test the result for null, so the return below counts on marray_free resetting b.
    marray_free(env, b);
  }
  return b;
}

// Makes the buffer for bilinear constraints; lpchg_add_qconstr_core asks for sizes 0 and 0 and
// lets its own growth code provide the room. LinStart still gets one entry, so LinStart[0] can be
// read at once.
PendingBilinearBuffer* lpchg_new_aux_buffer(SolverEnv* env, int constraints, int linnz) {
  PendingBilinearBuffer* b = nullptr;
  if (!marray_make(env, b, 1, PendingBilinearBuffer{})) return nullptr;
  b->Cap = std::max(constraints, 0);
  b->LinCap = std::max(linnz, 0);
  const bool ok = marray_make(env, b->LinStart, b->Cap + 1, 0) && marray_make(env, b->LinInd, b->LinCap, 0) &&
                  marray_make(env, b->LinVal, b->LinCap, 0.0) && marray_make(env, b->Var1, b->Cap, 0) &&
                  marray_make(env, b->Var2, b->Cap, 0) && marray_make(env, b->Coef, b->Cap, 0.0) &&
                  marray_make(env, b->Sense, b->Cap, '<') && marray_make(env, b->Rhs, b->Cap, 0.0) &&
                  marray_make(env, b->Names, b->Cap, static_cast<char*>(nullptr));
  // The free function also handles a half-built buffer and sets b to null, so the caller sees the
  // failure as a null result.
  if (!ok) lpchg_free_bilinear_buffer(env, &b);
  return b;
}

// Sized exactly to the request, with one extra start entry to close the last set. QRXaddsos passes
// the sizes of its first call, and lpchg_append_sos adds spare room when later calls need more.
PendingSOSBuffer* lpchg_new_sos_buffer(SolverEnv* env, int sos, int members) {
  PendingSOSBuffer* b = nullptr;
  if (!marray_make(env, b, 1, PendingSOSBuffer{})) return nullptr;
  b->SOSCap = std::max(sos, 0);
  b->MemberCap = std::max(members, 0);
  const bool ok = marray_make(env, b->Type, b->SOSCap, 1) && marray_make(env, b->Start, b->SOSCap + 1, 0) &&
                  marray_make(env, b->Member, b->MemberCap, 0) && marray_make(env, b->Weight, b->MemberCap, 0.0);
  if (!ok) {
    marray_free(env, b->Type);
    marray_free(env, b->Start);
    marray_free(env, b->Member);
    marray_free(env, b->Weight);
    marray_free(env, b);
  }
  return b;
}

// Takes the address of the owner's pointer so that it can be cleared, which makes a second call on
// the same slot do nothing. The name strings stay alive, since they lie in the model's arena and
// may already be referenced from the model data.
void lpchg_free_bilinear_buffer(SolverEnv* env, PendingBilinearBuffer** slot) {
  if (!slot || !*slot) return;
  PendingBilinearBuffer* b = *slot;
  marray_free(env, b->LinStart);
  marray_free(env, b->LinInd);
  marray_free(env, b->LinVal);
  marray_free(env, b->Var1);
  marray_free(env, b->Var2);
  marray_free(env, b->Coef);
  marray_free(env, b->Sense);
  marray_free(env, b->Rhs);
  marray_free(env, b->Names);
  marray_free(env, b);
  *slot = nullptr;
}

// Follows the same slot convention as the bilinear version: a null slot or an empty one is
// accepted, and the owner's pointer is null afterwards.
void lpchg_free_cone_buffer(SolverEnv* env, PendingConeBuffer** slot) {
  if (!slot || !*slot) return;
  PendingConeBuffer* b = *slot;
  marray_free(env, b->Start);
  marray_free(env, b->Member);
  marray_free(env, b->ConeMarks);
  marray_free(env, b);
  *slot = nullptr;
}

// ---------------------------------------------------------------- appending

int lpchg_append_qconstr(SolverEnv* env, SolverModel* model, PendingQConstrBuffer* b, int numlnz,
                         const int* lind, const double* lval, int numqnz, const int* qrow,
                         const int* qcol, const double* qval, double rhs, char sense) {
  numlnz = std::max(numlnz, 0);
  numqnz = std::max(numqnz, 0);
  if (int rc = reserve_qconstr(env, b, numlnz, numqnz); rc != 0) return rc;
  const double tol = mparam_zero(model->Env);
  const int c = b->NumQC;
  // The slot may still hold a pointer from an earlier batch, because the update resets the counts
  // but does not clear Names. QRXaddqconstr fills in the name after this call returns.
  b->Names[c] = nullptr;
  int* li = b->LinInd + b->NumLinNZ;
  double* lv = b->LinVal + b->NumLinNZ;
  if (numlnz > 0) {
    std::memcpy(li, lind, sizeof(int) * static_cast<std::size_t>(numlnz));
    std::memcpy(lv, lval, sizeof(double) * static_cast<std::size_t>(numlnz));
  }
  int* qr = b->QuadRow + b->NumQuadNZ;
  int* qc = b->QuadCol + b->NumQuadNZ;
  double* qv = b->QuadVal + b->NumQuadNZ;
  for (int k = 0; k < numqnz; ++k) {
    // Each pair is stored with the smaller index first, so a term given as (3, 1) and one given as
    // (1, 3) land on the same position.
    qr[k] = std::min(qrow[k], qcol[k]);
    qc[k] = std::max(qrow[k], qcol[k]);
    qv[k] = qval[k];
  }
  // The cleaning works in place: nl and nq come back as the numbers of entries kept, dl and dq as
  // the numbers dropped. The room reserved was for the uncleaned counts, so the result fits.
  int nl = numlnz, nq = numqnz, dl = 0, dq = 0;
  misc_clean_sparse_vector(&nl, li, lv, &dl, tol);
  misc_clean_sparse_triplets(&nq, qr, qc, qv, &dq, tol);
  // Warned belongs to the buffer, so the message appears once per buffer however many constraints
  // lose coefficients.
  if (dl + dq > 0 && !b->Warned) {
    b->Warned = 1;
    log_printf(env, "Warning: zero or small (< 1e-13) coefficients in quadratic constraints, ignored\n");
  }
  const char s = lpchg_normalize_sense(sense);
  if (s == '#') {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Invalid constraint sense: '%c'", sense);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  b->Sense[c] = s;
  b->Rhs[c] = rhs;
  // From here on nothing can fail, and the new constraint becomes part of the queue. With 4 linear
  // entries held and 3 given, of which one is dropped, NumLinNZ and LinStart[c + 1] both become 6.
  b->NumLinNZ += nl;
  b->NumQuadNZ += nq;
  b->LinStart[c + 1] = b->NumLinNZ;
  b->QuadStart[c + 1] = b->NumQuadNZ;
  b->NumQC = c + 1;
  return 0;
}

// Queues one constraint made of linear terms plus a single coef term on var1 and var2. The indices
// are stored as given, so callers must pass valid ones. Count advances last, and an earlier
// failure therefore leaves no half-written constraint in the queue.
int lpchg_add_qconstr_core(SolverEnv* env, SolverModel* model, int numlnz, const int* lind,
                           const double* lval, int var1, int var2, char sense, double coef,
                           double rhs, const char* name, int flip) {
  numlnz = std::max(numlnz, 0);
  // With flip set, a '>' constraint is turned into '<' by negating both sides: linear coefficient
  // 2, coef 3 and right-hand side 4 are stored as -2, -3 and -4. Other senses keep their signs
  // even when flip is set.
  const double sign = flip && sense == '>' ? -1.0 : 1.0;
  if (sign < 0) sense = '<';
  if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
  PendingChanges* p = model->Pending;
  if (!p->Bilinear && !(p->Bilinear = lpchg_new_aux_buffer(env, 0, 0))) return kOOM;
  PendingBilinearBuffer* b = p->Bilinear;
  if (b->Count >= b->Cap) {
    int cap;
    if (!grown_cap(b->Count, &cap)) return kOOM;
    if (!marray_resize(env, b->LinStart, b->Cap + 1, cap + 1, 0) || !marray_resize(env, b->Var1, b->Cap, cap, 0) ||
        !marray_resize(env, b->Var2, b->Cap, cap, 0) || !marray_resize(env, b->Coef, b->Cap, cap, 0.0) ||
        !marray_resize(env, b->Sense, b->Cap, cap, '<') || !marray_resize(env, b->Rhs, b->Cap, cap, 0.0) ||
        !marray_resize(env, b->Names, b->Cap, cap, static_cast<char*>(nullptr)))
      return kOOM;
    b->Cap = cap;
  }
  // The start after the last queued constraint equals the number of linear entries held, so no
  // separate counter is needed.
  const int held = b->LinStart[b->Count];
  if (static_cast<std::int64_t>(held) + numlnz > b->LinCap) {
    int cap;
    if (!grown_cap(static_cast<double>(held) + numlnz, &cap)) return kOOM;
    if (!marray_resize_raw(env, b->LinInd, cap) || !marray_resize_raw(env, b->LinVal, cap)) return kOOM;
    b->LinCap = cap;
  }
  const int c = b->Count;
  // The name is stored before anything is counted, so a name that is too long or a full arena ends
  // the call with Count unchanged.
  if (int rc = store_name(model, name, &b->Names[c]); rc != 0) return rc;
  const double tol = mparam_zero(model->Env);
  int w = held;
  for (int k = 0; k < numlnz; ++k) {
    // Written as a negated comparison so that a NaN is skipped too, not just values within the
    // tolerance. The room reserved covers all numlnz entries, and w counts those really kept.
    if (!(std::fabs(lval[k]) > tol)) continue;
    b->LinInd[w] = lind[k];
    b->LinVal[w++] = sign * lval[k];
  }
  b->LinStart[c + 1] = w;
  b->Var1[c] = var1;
  b->Var2[c] = var2;
  b->Coef[c] = sign * coef;
  b->Sense[c] = sense;
  b->Rhs[c] = sign * rhs;
  b->Count = c + 1;
  return 0;
}

// Appends whole sets to the queue. beg must start at 0 and never decrease, with nummembers closing
// the last set, because each set ends where the next one starts; QRXaddsos checks this before
// calling.
int lpchg_append_sos(SolverEnv* env, PendingSOSBuffer* b, int numsos, int nummembers,
                     const int* types, const int* beg, const int* ind, const double* weight) {
  if (numsos <= 0) return 0;
  nummembers = std::max(nummembers, 0);
  // Tests the largest capacities the code below could ask for, in double. Once this passes, the
  // int sums and the capacity conversions cannot overflow.
  if ((static_cast<double>(nummembers) + 1000.0 + b->NumMembers) * 1.5 > 2147483647.0 ||
      (static_cast<double>(numsos) + 50.0 + b->NumSOS) * 1.5 > 2147483647.0)
    return kOOM;
  const int needs = b->NumSOS + numsos, needm = b->NumMembers + nummembers;
  // A buffer created just to hold deletion marks has no arrays, hence the null test. One set in
  // such a buffer gives a capacity of (1 + 50) * 1.5, cut to 76.
  if (needs > b->SOSCap || !b->Start) {
    const int cap = static_cast<int>((needs + 50.0) * 1.5);
    const bool fresh = !b->Start;
    if (!marray_resize(env, b->Type, b->SOSCap, cap, 1) || !marray_resize(env, b->Start, b->SOSCap + 1, cap + 1, 0))
      return kOOM;
    // Slot 0 lies within the old length passed to the resize, so the fill value cannot be relied
    // on for it.
    if (fresh) b->Start[0] = 0;
    b->SOSCap = cap;
  }
  if (needm > b->MemberCap || !b->Member) {
    const int cap = static_cast<int>((needm + 1000.0) * 1.5);
    if (!marray_resize_raw(env, b->Member, cap) || !marray_resize_raw(env, b->Weight, cap)) return kOOM;
    b->MemberCap = cap;
  }
  const int base = b->NumMembers;
  for (int s = 0; s < numsos; ++s) {
    const int first = beg[s], last = s + 1 < numsos ? beg[s + 1] : nummembers;
    b->Type[b->NumSOS + s] = types[s];
    // The caller's starts are shifted by the members already queued. With 5 held, beg = 0, 2 and 4
    // new members, the starts become 5 and 7, and the closing entry written after the loop is 9.
    b->Start[b->NumSOS + s] = base + first;
    for (int k = first; k < last; ++k) {
      b->Member[base + k] = ind[k];
      // Without weights, each member gets its position in the set as weight: 0, 1, 2 and so on,
      // beginning again at 0 for every set.
      b->Weight[base + k] = weight ? weight[k] : static_cast<double>(k - first);
    }
  }
  b->NumSOS = needs;
  b->NumMembers = needm;
  b->Start[needs] = needm;
  return 0;
}

// ---------------------------------------------------------------- update steps

int lpchg_merge_qterms(SolverModel* model) {
  PendingChanges* p = model->Pending;
  TripletBuffer* t = p->QTerms;
  if (!t || t->Count <= 0) return 0;
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  // The work arrays are sized by the model's NumVars, while QRXaddqpterms checked indices against
  // Pending->VarCount. Variables added in the batch must therefore be in the model data before
  // this step runs.
  const int n = d->NumVars, q = d->NumQNZs;
  const std::int64_t k64 = t->Count;
  // The merged matrix can hold at most one entry per input term, so this bound covers all the int
  // counters and sizes below.
  if (k64 + q > 2147483647) return kOOM;
  const int k = static_cast<int>(k64);
  const int total = k + q;
  model->UpdateWork += q;
  EnvBuffer<int> qstart, sstart, order, sorder, noted;
  EnvBuffer<double> dense;
  int *orow = nullptr, *ocol = nullptr;
  double* oval = nullptr;
  const auto fail = [&]() {
    marray_free(env, orow);
    marray_free(env, ocol);
    marray_free(env, oval);
    return kOOM;
  };
  if (!qstart.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !sstart.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !order.alloc_zeroed(env, static_cast<std::size_t>(std::max(k, 1))) ||
      !sorder.alloc_zeroed(env, static_cast<std::size_t>(std::max(q, 1))) ||
      !noted.alloc_zeroed(env, static_cast<std::size_t>(std::max(total, 1))) ||
      !dense.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1))) ||
      !marray_make(env, orow, total, 0) || !marray_make(env, ocol, total, 0) || !marray_make(env, oval, total, 0.0))
    return fail();
  // Counting sorts by row variable (stable within a row), for the queued and the
  // stored terms alike.
  const auto bucket = [&](EnvBuffer<int>& start, EnvBuffer<int>& out, int cnt, const int* rows) {
    // Counts go one slot up so that the running sum turns them into starts. For rows 2, 0, 2 and n
    // = 3 the counts 0, 1, 0, 2 become 0, 1, 1, 3, and out becomes 1, 0, 2.
    for (int e = 0; e < cnt; ++e) ++start[static_cast<std::size_t>(rows[e]) + 1];
    for (int r = 0; r < n; ++r) start[static_cast<std::size_t>(r) + 1] += start[static_cast<std::size_t>(r)];
    // The fill loop advances its positions, so it works on a copy; start must stay intact because
    // the merge uses it for the bounds of each row.
    EnvBuffer<int> pos;
    if (!pos.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return false;
    std::memcpy(pos.data(), start.data(), sizeof(int) * (static_cast<std::size_t>(n) + 1));
    for (int e = 0; e < cnt; ++e) out[static_cast<std::size_t>(pos[static_cast<std::size_t>(rows[e])]++)] = e;
    return true;
  };
  if (!bucket(qstart, order, k, t->First) || !bucket(sstart, sorder, q, d->QRow)) return fail();
  const double zero = mparam_zero(env);
  // Queued values are multiplied by 2 * ObjSense when merged, while stored ones are added as they
  // are because they are already in that form. With ObjSense -1, a queued 3 adds -6.
  const double scale = 2.0 * d->ObjSense;
  int emitted = 0;
  for (int r = 0; r < n; ++r) {
    int nn = 0;
    const auto add = [&](int col, double v) {
      double& slot = dense[static_cast<std::size_t>(col)];
      // A zero slot is taken as a column not yet seen in this row. If a sum cancels to exactly
      // zero and the column comes again, it is noted twice; that is harmless, since the gather
      // loop zeroes the slot at the first visit and emits nothing at the second. Each add notes at
      // most one column, so total entries are enough.
      if (slot == 0.0) noted[static_cast<std::size_t>(nn++)] = col;
      slot += v;
    };
    for (int e = sstart[static_cast<std::size_t>(r)]; e < sstart[static_cast<std::size_t>(r) + 1]; ++e) {
      const int s = sorder[static_cast<std::size_t>(e)];
      add(d->QCol[s], d->QVal[s]);
    }
    for (int e = qstart[static_cast<std::size_t>(r)]; e < qstart[static_cast<std::size_t>(r) + 1]; ++e) {
      const int s = order[static_cast<std::size_t>(e)];
      add(t->Second[s], scale * t->Val[s]);
    }
    for (int a = 0; a < nn; ++a) {
      const int col = noted[static_cast<std::size_t>(a)];
      double& slot = dense[static_cast<std::size_t>(col)];
      if (std::fabs(slot) > zero) {
        orow[emitted] = r;
        ocol[emitted] = col;
        oval[emitted++] = slot;
      }
      // Zeroed for dropped entries as well, because the next row expects a dense array of zeros.
      // Clearing just the noted columns keeps the cost tied to the number of terms instead of n
      // for each row.
      slot = 0.0;
    }
  }
  marray_free(env, d->QRow);
  marray_free(env, d->QCol);
  marray_free(env, d->QVal);
  // The capacity is set to the exact count, also when a refused shrink leaves a longer block.
  d->NumQNZs = d->QCap = emitted;
  if (emitted == 0) {
    marray_free(env, orow);
    marray_free(env, ocol);
    marray_free(env, oval);
  } else if (emitted < total) {
    // Shrinking cannot fail in practice; a refused shrink keeps the larger block.
    (void)marray_resize_raw(env, orow, emitted);
    (void)marray_resize_raw(env, ocol, emitted);
    (void)marray_resize_raw(env, oval, emitted);
  }
  if (emitted > 0) {
    d->QRow = orow;
    d->QCol = ocol;
    d->QVal = oval;
  }
  // The terms are now part of the matrix; leaving the count would add them again at the next
  // update. The buffer keeps its capacity.
  t->Count = 0;
  return 0;
}

// Capacities are zeroed along with the arrays, so the next addition sees that it must allocate.
void lpchg_clear_sos(SolverModel* model) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  marray_free(env, d->SOSType);
  marray_free(env, d->SOSStart);
  marray_free(env, d->SOSMember);
  marray_free(env, d->SOSWeight);
  marray_free(env, d->SOSAux1);
  marray_free(env, d->SOSAux2);
  d->NumSOS = d->SOSCap = d->SOSMemberCap = 0;
}

// The order matters: IISForce values and deletion marks refer to the old numbering, so they are
// handled first, then queued sets go behind the survivors, and the weights are sorted last.
int lpchg_apply_sos_changes(SolverModel* model) {
  PendingSOSBuffer* s = model->Pending->SOS;
  if (!s) return 0;
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  const int ns = d->NumSOS;
  // Skipped when sets are being deleted, because the deletion step below throws IISSOSForce away
  // anyway.
  if (s->AttrMarks && !s->DelMarks && s->IISForce) {
    const int lim = std::min(ns, s->MarkCap);
    bool any = false;
    for (int k = 0; k < lim && !any; ++k) any = (s->AttrMarks[k] & kConIISForce) != 0;
    if (any) {
      // Made only when a set really carries the bit. Entries start at -1, and only the marked ones
      // are overwritten.
      if (!model->IISSOSForce && !marray_make(env, model->IISSOSForce, std::max(d->SOSCap, ns), -1)) return kOOM;
      for (int k = 0; k < lim; ++k)
        if (s->AttrMarks[k] & kConIISForce) model->IISSOSForce[k] = s->IISForce[k];
    }
    model->UpdateWork += ns;
  }
  if (s->DelMarks) {
    d->SOSSorted = 0;
    int w = 0, wm = 0;
    for (int k = 0; k < ns; ++k) {
      if (s->DelMarks[k]) continue;
      // Both bounds are read before SOSStart[w] is written. Since w never passes k and wm never
      // passes q, the forward copy does not overwrite anything still to be read. Deleting the
      // middle of three sets with starts 0, 2, 5, 6 leaves starts 0, 2, 3.
      const int b = d->SOSStart[k], e = d->SOSStart[k + 1];
      d->SOSType[w] = d->SOSType[k];
      d->SOSStart[w] = wm;
      for (int q = b; q < e; ++q, ++wm) {
        d->SOSMember[wm] = d->SOSMember[q];
        d->SOSWeight[wm] = d->SOSWeight[q];
      }
      ++w;
    }
    // The array is absent when the model has no SOS, yet DelMarks may still have been made by a
    // call.
    if (d->SOSStart) d->SOSStart[w] = wm;
    d->NumSOS = w;
    model->UpdateWork += wm;
    // The array is indexed by the old positions and is not compacted, so it is dropped as a whole.
    marray_free(env, model->IISSOSForce);
    marray_free(env, s->DelMarks);
  }
  if (s->NumSOS > 0) {
    d->SOSSorted = 0;
    const int old = d->NumSOS;
    // With no sets left the start array may be null, so it is read only when old is positive.
    const int held = old > 0 ? d->SOSStart[old] : 0;
    const int count = old + s->NumSOS, members = held + s->NumMembers;
    if (count > d->SOSCap || !d->SOSStart) {
      if (!marray_resize(env, d->SOSType, d->SOSCap, count, 1) ||
          !marray_resize(env, d->SOSStart, d->SOSCap + 1, count + 1, 0))
        return kOOM;
      if (model->IISSOSForce && !marray_resize(env, model->IISSOSForce, old, count, -1)) return kOOM;
      d->SOSCap = count;
    }
    if (members > d->SOSMemberCap || !d->SOSMember) {
      if (!marray_resize_raw(env, d->SOSMember, members) || !marray_resize_raw(env, d->SOSWeight, members)) return kOOM;
      d->SOSMemberCap = members;
    }
    for (int k = 0; k < s->NumSOS; ++k) {
      d->SOSType[old + k] = s->Type[k];
      // The queued starts count from 0 and are moved behind the members already held: with 6 held,
      // queued starts 0 and 2 become 6 and 8.
      d->SOSStart[old + k] = held + s->Start[k];
    }
    d->SOSStart[count] = members;
    std::memcpy(d->SOSMember + held, s->Member, sizeof(int) * static_cast<std::size_t>(s->NumMembers));
    std::memcpy(d->SOSWeight + held, s->Weight, sizeof(double) * static_cast<std::size_t>(s->NumMembers));
    d->NumSOS = count;
    // The queue is emptied but its arrays stay for the next batch, whose first set must again
    // start at 0.
    s->NumSOS = s->NumMembers = 0;
    s->Start[0] = 0;
  }
  marray_free(env, s->AttrMarks);
  marray_free(env, s->IISForce);
  // MarkCap gives the length of the arrays just freed, so it goes back to 0 with them.
  s->MarkCap = 0;
  if (int rc = lpchg_sort_sos_weights(model); rc != 0) return rc;
  // When the last set is gone, the arrays are released too, leaving null pointers and zero
  // capacities.
  if (d->NumSOS == 0) lpchg_clear_sos(model);
  return 0;
}

// Attribute changes are written at the old positions, then deleted constraints are squeezed out,
// then the queued ones are appended. Any other order would apply marks to the wrong constraints,
// since the marks use the numbering from before the update.
int lpchg_apply_qconstr_changes(SolverModel* model) {
  PendingQConstrBuffer* q = model->Pending->QConstrs;
  if (!q) return 0;
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  if (q->Marks) {
    // QCIndex is dropped before positions or names change; this function does not rebuild it.
    strhash_free(env, &d->QCIndex);
    // Marks exist only up to ChangeCap, so constraints beyond lim count as unmarked here and in
    // the compaction.
    const int nq = d->NumQConstrs, lim = std::min(nq, q->ChangeCap);
    bool force = false, removed = false;
    for (int c = 0; c < lim; ++c) {
      force = force || ((q->Marks[c] & kConIISForce) && q->IISForce);
      removed = removed || (q->Marks[c] & kConDeleted);
    }
    // The first pass over the marks settles whether this array is needed, so it is not made for
    // plain sense or right-hand side changes. Unset entries hold -1.
    if (force && !model->IISQConstrForce && !marray_make(env, model->IISQConstrForce, std::max(d->QCCap, nq), -1))
      return kOOM;
    for (int c = 0; c < lim; ++c) {
      const int mk = q->Marks[c];
      if ((mk & kConSense) && q->QCSense) d->QCSense[c] = q->QCSense[c];
      if ((mk & kConRhs) && q->QCRhs) d->QCRhs[c] = q->QCRhs[c];
      if ((mk & kConIISForce) && q->IISForce) model->IISQConstrForce[c] = q->IISForce[c];
    }
    model->UpdateWork += nq + d->NumQCNZs;
    if (removed) {
      int w = 0, wl = 0, wq = 0;
      for (int c = 0; c < nq; ++c) {
        if (c < lim && (q->Marks[c] & kConDeleted)) {
          // Names and tags of removed constraints are not freed here, just counted; their pointers
          // vanish when later constraints move down.
          if (d->QCNames) ++model->NameGarbage;
          if (d->QCTags && d->QCTags[c]) ++model->TagGarbage;
          continue;
        }
        // The four bounds are read before the starts at w are overwritten. Linear and quadratic
        // entries move separately, with wl and wq as their write positions, and neither can
        // overtake the entry being read.
        const int lb = d->QCLinStart[c], le = d->QCLinStart[c + 1];
        const int qb = d->QCQuadStart[c], qe = d->QCQuadStart[c + 1];
        d->QCSense[w] = d->QCSense[c];
        d->QCRhs[w] = d->QCRhs[c];
        if (d->QCNames) d->QCNames[w] = d->QCNames[c];
        if (d->QCTags) d->QCTags[w] = d->QCTags[c];
        d->QCLinStart[w] = wl;
        d->QCQuadStart[w] = wq;
        for (int k = lb; k < le; ++k, ++wl) {
          d->QCLinInd[wl] = d->QCLinInd[k];
          d->QCLinVal[wl] = d->QCLinVal[k];
        }
        for (int k = qb; k < qe; ++k, ++wq) {
          d->QCQuadRow[wq] = d->QCQuadRow[k];
          d->QCQuadCol[wq] = d->QCQuadCol[k];
          d->QCQuadVal[wq] = d->QCQuadVal[k];
        }
        ++w;
      }
      // Closes the last survivor. If none is left, w is 0 and slot 0 becomes 0, which the append
      // step below relies on for its first start.
      d->QCLinStart[w] = wl;
      d->QCQuadStart[w] = wq;
      d->NumQConstrs = w;
      d->NumQCNZs = wl + wq;
      // These values follow the old numbering and are not moved with the constraints, so the whole
      // array goes, including values written just above.
      marray_free(env, model->IISQConstrForce);
    }
    marray_free(env, q->Marks);
    q->ChangeCap = 0;
  }
  if (q->NumQC > 0) {
    strhash_free(env, &d->QCIndex);
    const int old = d->NumQConstrs, count = old + q->NumQC;
    // The ends of the stored entries are where the new ones begin. With no constraints the start
    // arrays may be null, so they are not read.
    const int hl = old > 0 ? d->QCLinStart[old] : 0, hq = old > 0 ? d->QCQuadStart[old] : 0;
    const int nl = hl + q->NumLinNZ, nqz = hq + q->NumQuadNZ;
    if (count > d->QCCap || !d->QCLinStart) {
      const bool fresh = !d->QCLinStart;
      if (!marray_resize(env, d->QCLinStart, d->QCCap + 1, count + 1, 0) ||
          !marray_resize(env, d->QCQuadStart, d->QCCap + 1, count + 1, 0) ||
          !marray_resize(env, d->QCSense, d->QCCap, count, '<') || !marray_resize(env, d->QCRhs, d->QCCap, count, 0.0))
        return kOOM;
      if (fresh) d->QCLinStart[0] = d->QCQuadStart[0] = 0;
      d->QCCap = count;
    }
    // Tags are kept only if the model already has some; queued constraints bring none and get
    // null.
    if (d->QCTags && !marray_resize(env, d->QCTags, old, count, static_cast<char*>(nullptr))) return kOOM;
    if (model->IISQConstrForce && !marray_resize(env, model->IISQConstrForce, old, count, -1)) return kOOM;
    // The name array is made only when it exists already or a queued constraint has a name, so
    // unnamed models go without one.
    bool named = d->QCNames != nullptr;
    for (int c = 0; c < q->NumQC && !named; ++c) named = q->Names[c] != nullptr;
    // If there is no array yet, the old length is given as 0, so the slots of the existing
    // constraints are filled with null as well.
    if (named && !marray_resize(env, d->QCNames, d->QCNames ? old : 0, count, static_cast<char*>(nullptr)))
      return kOOM;
    if (nl > d->QCLinCap || !d->QCLinInd) {
      if (!marray_resize_raw(env, d->QCLinInd, nl) || !marray_resize_raw(env, d->QCLinVal, nl)) return kOOM;
      d->QCLinCap = nl;
    }
    if (nqz > d->QCQuadCap || !d->QCQuadRow) {
      if (!marray_resize_raw(env, d->QCQuadRow, nqz) || !marray_resize_raw(env, d->QCQuadCol, nqz) ||
          !marray_resize_raw(env, d->QCQuadVal, nqz))
        return kOOM;
      d->QCQuadCap = nqz;
    }
    d->QCNzCap = nl + nqz;
    for (int c = 0; c < q->NumQC; ++c) {
      d->QCSense[old + c] = q->Sense[c];
      d->QCRhs[old + c] = q->Rhs[c];
      // Only the ends are written: the first new constraint starts at slot old, which already
      // holds hl. With hl = 6 and queued ends 2 and 5, the new ends are 8 and 11.
      d->QCLinStart[old + c + 1] = hl + q->LinStart[c + 1];
      d->QCQuadStart[old + c + 1] = hq + q->QuadStart[c + 1];
      if (d->QCNames) d->QCNames[old + c] = q->Names[c];
    }
    if (q->NumLinNZ > 0) {
      std::memcpy(d->QCLinInd + hl, q->LinInd, sizeof(int) * static_cast<std::size_t>(q->NumLinNZ));
      std::memcpy(d->QCLinVal + hl, q->LinVal, sizeof(double) * static_cast<std::size_t>(q->NumLinNZ));
    }
    if (q->NumQuadNZ > 0) {
      std::memcpy(d->QCQuadRow + hq, q->QuadRow, sizeof(int) * static_cast<std::size_t>(q->NumQuadNZ));
      std::memcpy(d->QCQuadCol + hq, q->QuadCol, sizeof(int) * static_cast<std::size_t>(q->NumQuadNZ));
      std::memcpy(d->QCQuadVal + hq, q->QuadVal, sizeof(double) * static_cast<std::size_t>(q->NumQuadNZ));
    }
    d->NumQConstrs = count;
    d->NumQCNZs = nl + nqz;
    q->NumQC = q->NumLinNZ = q->NumQuadNZ = 0;
    // A new batch appends at the position given by the counts, and its first constraint must start
    // at 0.
    q->LinStart[0] = q->QuadStart[0] = 0;
  }
  return 0;
}

// Moves queued bilinear constraints behind the stored ones; there are no deletion marks to handle
// here. The queue is emptied only at the end, after every allocation has succeeded.
int lpchg_apply_bilinear_changes(SolverModel* model) {
  PendingBilinearBuffer* b = model->Pending->Bilinear;
  if (!b || b->Count <= 0) return 0;
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  const int old = d->NumBilinear, count = old + b->Count;
  const int held = old > 0 ? d->BLStart[old] : 0, lin = held + b->LinStart[b->Count];
  if (count > d->BLCap || !d->BLStart) {
    const bool fresh = !d->BLStart;
    if (!marray_resize(env, d->BLStart, d->BLCap + 1, count + 1, 0) || !marray_resize(env, d->BLVar1, d->BLCap, count, 0) ||
        !marray_resize(env, d->BLVar2, d->BLCap, count, 0) || !marray_resize(env, d->BLCoef, d->BLCap, count, 0.0) ||
        !marray_resize(env, d->BLSense, d->BLCap, count, '<') || !marray_resize(env, d->BLRhs, d->BLCap, count, 0.0))
      return kOOM;
    // Names are extended only if the array exists; the case where the first name arrives in this
    // batch is handled after the capacity is updated.
    if (d->BLNames && !marray_resize(env, d->BLNames, old, count, static_cast<char*>(nullptr))) return kOOM;
    if (fresh) d->BLStart[0] = 0;
    d->BLCap = count;
  }
  bool named = false;
  for (int c = 0; c < b->Count && !named; ++c) named = b->Names[c] != nullptr;
  // BLCap already covers the new count at this point, so one allocation has room for old and new
  // constraints, and the old ones get null names.
  if (named && !d->BLNames && !marray_make(env, d->BLNames, d->BLCap, static_cast<char*>(nullptr))) return kOOM;
  if (lin > d->BLLinCap || !d->BLInd) {
    if (!marray_resize_raw(env, d->BLInd, lin) || !marray_resize_raw(env, d->BLVal, lin)) return kOOM;
    d->BLLinCap = lin;
  }
  for (int c = 0; c < b->Count; ++c) {
    d->BLStart[old + c + 1] = held + b->LinStart[c + 1];
    d->BLVar1[old + c] = b->Var1[c];
    d->BLVar2[old + c] = b->Var2[c];
    d->BLCoef[old + c] = b->Coef[c];
    d->BLSense[old + c] = b->Sense[c];
    d->BLRhs[old + c] = b->Rhs[c];
    // Only the pointer moves over; the string stays where store_name put it in the arena.
    if (d->BLNames) d->BLNames[old + c] = b->Names[c];
  }
  const int nlin = b->LinStart[b->Count];
  if (nlin > 0) {
    std::memcpy(d->BLInd + held, b->LinInd, sizeof(int) * static_cast<std::size_t>(nlin));
    std::memcpy(d->BLVal + held, b->LinVal, sizeof(double) * static_cast<std::size_t>(nlin));
  }
  d->NumBilinear = count;
  b->Count = 0;
  b->LinStart[0] = 0;
  return 0;
}

// Marked cones are removed first, because ConeMarks follows the numbering from before the update,
// and queued cones are then added behind the survivors.
int lpchg_apply_cone_changes(SolverModel* model) {
  PendingConeBuffer* b = model->Pending->Cones;
  if (!b) return 0;
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  if (b->ConeMarks && d->NumCones > 0) {
    int w = 0, wm = 0;
    for (int k = 0; k < d->NumCones; ++k) {
      if (b->ConeMarks[k]) continue;
      // Start and end are read before ConeStart[w] is written, and w never exceeds k, so packing
      // in place is possible. Removing the first of two cones with starts 0, 3, 5 leaves starts 0,
      // 2.
      const int s = d->ConeStart[k], e = d->ConeStart[k + 1];
      d->ConeStart[w] = wm;
      for (int q = s; q < e; ++q) d->ConeMember[wm++] = d->ConeMember[q];
      ++w;
    }
    d->ConeStart[w] = wm;
    d->NumCones = w;
  }
  // Freed even when the model had no cones, so that old marks cannot apply to a later batch.
  marray_free(env, b->ConeMarks);
  if (b->NumCones > 0) {
    const int old = d->NumCones, count = old + b->NumCones;
    const int held = old > 0 ? d->ConeStart[old] : 0, members = held + b->NumMembers;
    if (count > d->ConeCap || !d->ConeStart) {
      const bool fresh = !d->ConeStart;
      if (!marray_resize(env, d->ConeStart, d->ConeCap + 1, count + 1, 0)) return kOOM;
      if (fresh) d->ConeStart[0] = 0;
      d->ConeCap = count;
    }
    if (members > d->ConeMemberCap || !d->ConeMember) {
      if (!marray_resize_raw(env, d->ConeMember, members)) return kOOM;
      d->ConeMemberCap = members;
    }
    // Writes the end of each new cone; the start of the first one is already in slot old, as it
    // equals held.
    for (int k = 0; k < b->NumCones; ++k) d->ConeStart[old + k + 1] = held + b->Start[k + 1];
    std::memcpy(d->ConeMember + held, b->Member, sizeof(int) * static_cast<std::size_t>(b->NumMembers));
    d->NumCones = count;
    b->NumCones = b->NumMembers = 0;
    b->Start[0] = 0;
  }
  return 0;
}

// Renumbers cone members after variables were removed: map is indexed by the old variable number,
// and a negative entry drops the member. Cones themselves are kept even if they lose all members,
// so cone indices do not shift.
void lpchg_remap_cones(SolverModel* model, const int* map) {
  ModelData* d = model->Data;
  if (d->NumCones <= 0 || !d->ConeStart) return;
  int w = 0;
  for (int k = 0; k < d->NumCones; ++k) {
    // Both bounds are taken before slot k changes, and slot k + 1 still has its old value in the
    // next round. For starts 0, 3, 5, members 0, 2, 4 and 1, 2, and map 0, -1, 1, -1, 2, the
    // result is members 0, 1, 2 and 1 with starts 0, 3, 4.
    const int s = d->ConeStart[k], e = d->ConeStart[k + 1];
    d->ConeStart[k] = w;
    for (int q = s; q < e; ++q)
      if (map[d->ConeMember[q]] >= 0) d->ConeMember[w++] = map[d->ConeMember[q]];
  }
  d->ConeStart[d->NumCones] = w;
}

// ---------------------------------------------------------------- exported calls

extern "C" {

// Queues objective terms for lpchg_merge_qterms. Repeated pairs are stored as they come and are
// added up in the merge. All arguments are checked before the first term is stored, so a bad index
// queues nothing.
QRX_EXPORT int QRXaddqpterms(QRXmodel* model, int numqnz, int* qrow, int* qcol, double* qval) {
  return lpchg_change_call(model, "Problem adding quadratic coefficients", [&]() -> int {
    SolverEnv* env = model->Env;
    if (numqnz <= 0) return 0;
    if (!qrow || !qcol || !qval) return QRX_ERROR_NULL_ARGUMENT;
    if (int rc = lpchg_check_finite_array(env, numqnz, qval); rc != 0) return rc;
    if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
    PendingChanges* p = model->Pending;
    for (int k = 0; k < numqnz; ++k)
      if (qrow[k] < 0 || qrow[k] >= p->VarCount || qcol[k] < 0 || qcol[k] >= p->VarCount)
        return QRX_ERROR_INDEX_OUT_OF_RANGE;
    if (!p->QTerms && !(p->QTerms = lpchg_new_triplet_buffer(env, numqnz + 1000))) return kOOM;
    TripletBuffer* t = p->QTerms;
    if (t->Count + numqnz > t->Cap) {
      const auto cap = static_cast<std::int64_t>(1.1 * static_cast<double>(t->Count) + numqnz + 1000.0);
      if (!marray_resize_raw(env, t->First, cap) || !marray_resize_raw(env, t->Second, cap) ||
          !marray_resize_raw(env, t->Val, cap))
        return kOOM;
      t->Cap = cap;
    }
    for (int k = 0; k < numqnz; ++k) {
      // The smaller index becomes the row, so both orders of a pair meet in the same row and
      // column when merged.
      t->First[t->Count + k] = std::min(qrow[k], qcol[k]);
      t->Second[t->Count + k] = std::max(qrow[k], qcol[k]);
      t->Val[t->Count + k] = qval[k];
    }
    t->Count += numqnz;
    return 0;
  });
}

// Checks everything the append step takes for granted, then queues the constraint and attaches its
// name.
QRX_EXPORT int QRXaddqconstr(QRXmodel* model, int numlnz, int* lind, double* lval, int numqnz,
                             int* qrow, int* qcol, double* qval, char sense, double rhs,
                             const char* constrname) {
  return lpchg_change_call(model, "Problem adding quadratic constraint", [&]() -> int {
    SolverEnv* env = model->Env;
    // A null name makes store_name return at once, so ignored names are neither length-checked nor
    // stored.
    if (mparam_ignore_names(env) == 1) constrname = nullptr;
    if ((numlnz > 0 && (!lind || !lval)) || (numqnz > 0 && (!qrow || !qcol || !qval)))
      return QRX_ERROR_NULL_ARGUMENT;
    if (int rc = lpchg_check_finite_array(env, numlnz, lval); rc != 0) return rc;
    if (int rc = lpchg_check_finite_array(env, numqnz, qval); rc != 0) return rc;
    if (int rc = lpchg_check_nan_value(env, rhs); rc != 0) return rc;
    if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
    PendingChanges* p = model->Pending;
    const auto bad = [&](int j) {
      errors_printf(env, QRX_ERROR_INDEX_OUT_OF_RANGE, 1, "Variable index '%d' out of range in cone", j);
      return QRX_ERROR_INDEX_OUT_OF_RANGE;
    };
    for (int k = 0; k < numlnz; ++k)
      if (lind[k] < 0 || lind[k] >= p->VarCount) return bad(lind[k]);
    for (int k = 0; k < numqnz; ++k) {
      if (qrow[k] < 0 || qrow[k] >= p->VarCount) return bad(qrow[k]);
      if (qcol[k] < 0 || qcol[k] >= p->VarCount) return bad(qcol[k]);
    }
    if (!p->QConstrs && !marray_make(env, p->QConstrs, 1, PendingQConstrBuffer{})) return kOOM;
    PendingQConstrBuffer* q = p->QConstrs;
    if (int rc = lpchg_append_qconstr(env, model, q, numlnz, lind, lval, numqnz, qrow, qcol, qval, rhs, sense);
        rc != 0)
      return rc;
    // The append has already raised NumQC, so the new constraint sits at NumQC - 1.
    return store_name(model, constrname, &q->Names[q->NumQC - 1]);
  });
}

QRX_EXPORT int QRXaddsos(QRXmodel* model, int numsos, int nummembers, int* types, int* beg, int* ind,
                         double* weight) {
  return lpchg_change_call(model, "Problem adding SOS constraints", [&]() -> int {
    SolverEnv* env = model->Env;
    if (numsos <= 0) return 0;
    // The starts say where each SOS lies, so they are needed even for empty sets.
    if (!types || !beg) return QRX_ERROR_NULL_ARGUMENT;
    if (nummembers > 0 && (!ind || !weight)) return QRX_ERROR_NULL_ARGUMENT;
    // The starts are checked before any member is read: they decide which entries
    // of the caller's arrays are touched.
    if (nummembers < 0) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Negative SOS member count %d", nummembers);
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    for (int s = 0; s < numsos; ++s) {
      if (beg[s] < 0 || beg[s] > nummembers) {
        errors_printf(env, QRX_ERROR_INDEX_OUT_OF_RANGE, 1, "Start %d of SOS %d outside 0 .. %d", beg[s], s,
                      nummembers);
        return QRX_ERROR_INDEX_OUT_OF_RANGE;
      }
      // Equal starts are allowed and describe an empty set: with starts 0, 2, 2 and 5 members, set
      // 1 is empty and set 2 has three.
      if ((s == 0 && beg[0] != 0) || (s > 0 && beg[s] < beg[s - 1])) {
        errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1,
                      "SOS starts must begin at 0 and never decrease (SOS %d starts at %d)", s, beg[s]);
        return QRX_ERROR_INVALID_ARGUMENT;
      }
    }
    if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
    PendingChanges* p = model->Pending;
    int* scratch = var_scratch(model);
    if (!scratch) return kOOM;
    // Each set is checked by itself, and the scratch marks are cleared in between, so a variable
    // may appear in several sets but not twice in one. Going from the last set to the first means
    // that, with several bad sets, the last of them decides the error code.
    for (int s = numsos - 1; s >= 0; --s) {
      const int first = beg[s], last = s + 1 < numsos ? beg[s + 1] : nummembers;
      if (int rc = check_members(scratch, p->VarCount, last - first, ind + first); rc != 0) return rc;
    }
    if (!p->SOS && !(p->SOS = lpchg_new_sos_buffer(env, numsos, nummembers))) return kOOM;
    return lpchg_append_sos(env, p->SOS, numsos, nummembers, types, beg, ind, weight);
  });
}

// Queues one cone as a list of distinct variables in the order given. Members are checked against
// the batch's VarCount before the queue is touched.
QRX_EXPORT int QRXaddcone(QRXmodel* model, int nummembers, int* vars) {
  return lpchg_change_call(model, "Problem adding cone", [&]() -> int {
    SolverEnv* env = model->Env;
    if (nummembers < 1) return 0;
    if (!vars) return QRX_ERROR_NULL_ARGUMENT;
    if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
    PendingChanges* p = model->Pending;
    int* scratch = var_scratch(model);
    if (!scratch) return kOOM;
    if (int rc = check_members(scratch, p->VarCount, nummembers, vars); rc != 0) return rc;
    if (!p->Cones) {
      if (!marray_make(env, p->Cones, 1, PendingConeBuffer{})) return kOOM;
      PendingConeBuffer* c = p->Cones;
      // The first cone gets exactly the room it needs. A second one finds the capacity of 1 used
      // up and grows it to 11.
      c->ConeCap = 1;
      c->MemberCap = nummembers;
      if (!marray_make(env, c->Start, 2, 0) || !marray_make(env, c->Member, nummembers, 0)) return kOOM;
    }
    PendingConeBuffer* c = p->Cones;
    if (c->NumCones >= c->ConeCap) {
      int cap;
      if (!grown_cap(c->NumCones, &cap) || !marray_resize(env, c->Start, c->ConeCap + 1, cap + 1, 0)) return kOOM;
      c->ConeCap = cap;
    }
    // The sum is formed in 64 bits, so the comparison holds even when two int counts would
    // overflow.
    const std::int64_t need = static_cast<std::int64_t>(c->NumMembers) + nummembers;
    if (need > c->MemberCap) {
      int cap;
      if (!grown_cap(static_cast<double>(need), &cap) || !marray_resize_raw(env, c->Member, cap)) return kOOM;
      c->MemberCap = cap;
    }
    std::memcpy(c->Member + c->NumMembers, vars, sizeof(int) * static_cast<std::size_t>(nummembers));
    c->NumMembers += nummembers;
    // The count is raised first, so the new member total goes into the slot after the cone and
    // serves as its end and as the start of the next one.
    c->Start[++c->NumCones] = c->NumMembers;
    return 0;
  });
}

}  // extern "C"
