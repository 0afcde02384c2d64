// Queued attribute values: the setters of the attribute table put each value into
// the open batch (a value array plus a mark bit, or a typed buffer); the update
// copies them into the model. Until then getters read the last update's values.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/marray.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/pending.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"

namespace {

// Handed to queue_simple as the conversion for objective and right-hand side values, so what is
// queued stays within plus or minus kSolverInfinity.
double clamp_big(double v) {
  return v > kSolverInfinity ? kSolverInfinity : v < -kSolverInfinity ? -kSolverInfinity : v;
}

// Element k of a setter call: list[k], or start + k; a negative count means every
// element of the kind after the last update.
struct Elems {
  int start, count;
  const int* list;
  // A negative count also drops the list and the start, so the caller's value array must then hold
  // one value for each element of the kind.
  Elems(int s, int c, const int* l, int all) : start(s), count(c), list(l) {
    if (count < 0) {
      start = 0;
      count = all;
      list = nullptr;
    }
  }
  // The result is used directly as an array index and is not checked, so callers must pass valid
  // elements. With start 4 and no list, k = 2 gives element 6.
  int operator[](int k) const { return list ? list[k] : start + k; }
};

// A failed setter discards the whole batch.
int discard(SolverModel* model, int rc) {
  // Hands rc back unchanged, so it can wrap any return; 0 leaves the batch alone. After a failure,
  // pointers taken from the batch earlier must not be used any more.
  if (rc != 0) model_reset_pending_changes(model);
  return rc;
}

// Opens the batch, validates the variable (constraint) marks and makes the value array.
template <class T>
int prepare(SolverModel* model, bool vars, T* PendingChanges::*member, T fill) {
  SolverEnv* env = model->Env;
  // Opening the batch must come first, because model->Pending is read right after it.
  if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
  PendingChanges* p = model->Pending;
  const int rc = vars ? lpchg_ensure_col_marks(env, p) : lpchg_ensure_row_marks(env, p);
  if (rc != 0) return rc;
  // The reference makes the new array land in the batch record itself. The array spans the full
  // capacity, and the fill value has no meaning for elements whose mark bit is not set.
  T*& arr = p->*member;
  if (!arr && !marray_make(env, arr, vars ? p->VarCap : p->ConstrCap, fill))
    return QRX_ERROR_OUT_OF_MEMORY;
  return 0;
}

// Value array + mark bit for a kind of per-element value. `member` selects the
// record's array; conv turns the caller's value into the queued one; `clear` bits
// are taken off the mark.
template <class T, class In, class Conv>
int queue_simple(SolverModel* model, bool vars, T* PendingChanges::*member, int bit, int clear,
                 int start, int count, const int* list, const In* v, Conv conv) {
  // An empty call returns before a batch is opened.
  if (count == 0) return 0;
  const ModelData* d = model->Data;
  Elems e(start, count, list, vars ? d->NumVars : d->NumConstrs);
  if (int rc = prepare<T>(model, vars, member, T{}); rc != 0) return discard(model, rc);
  PendingChanges* p = model->Pending;
  T* arr = p->*member;
  int* marks = vars ? p->VarMarks : p->ConMarks;
  for (int k = 0; k < e.count; ++k) {
    const int j = e[k];
    // Setting the same element again replaces the queued value, so the last one wins, also when a
    // list names an element twice.
    arr[j] = conv(v[k]);
    // Bits of other attributes stay set, so one mark can carry several queued changes. With clear
    // 0 nothing is taken off.
    marks[j] = (marks[j] | bit) & ~clear;
  }
  return 0;
}

// Names of variables or constraints: one block of the name store per call.
int queue_names(SolverModel* model, bool vars, char** PendingChanges::*member, int bit, int start,
                int count, const int* list, char* const* v, const char* prefix) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  // Without a name store the call succeeds and queues nothing.
  if (!d->NameArena || count == 0) return 0;
  Elems e(start, count, list, vars ? d->NumVars : d->NumConstrs);
  if (int rc = prepare<char*>(model, vars, member, nullptr); rc != 0)
    return discard(model, rc);
  std::int64_t total = 0;
  char buf[32];
  // The first pass checks all names and adds up the bytes. Nothing is marked before all of them
  // have passed.
  for (int k = 0; k < e.count; ++k) {
    const char* g = v[k];
    if (g && *g) {
      if (int rc = lpchg_check_name_length(env, g); rc != 0) return discard(model, rc);
      total += static_cast<std::int64_t>(std::strlen(g)) + 1;
    } else {
      // The formatted length is needed without a name to copy: element 12 with prefix R gives R12,
      // 3 characters and the terminator, so 4 bytes.
      total += std::snprintf(buf, sizeof buf, "%s%d", prefix, e[k]) + 1;
    }
  }
  char* block = lpchg_arena_take(env, d->NameArena, total);
  if (!block) return discard(model, QRX_ERROR_OUT_OF_MEMORY);
  PendingChanges* p = model->Pending;
  int* marks = vars ? p->VarMarks : p->ConMarks;
  char** arr = p->*member;
  // Must take the same branch per element as the first pass, since the block holds exactly the
  // bytes counted there.
  for (int k = 0; k < e.count; ++k) {
    const int j = e[k];
    const char* g = v[k];
    std::size_t len;
    if (g && *g) {
      len = std::strlen(g) + 1;
      std::memcpy(block, g, len);
    } else {
      // The 32 is only an upper limit for the formatting; the room for this name was measured in
      // the first pass.
      len = static_cast<std::size_t>(std::snprintf(block, 32, "%s%d", prefix, j)) + 1;
    }
    marks[j] |= bit;
    arr[j] = block;
    block += len;
  }
  return 0;
}

// Tags: printable ASCII, at most 10240 characters; NULL or "" removes the tag.
int check_tag(const char* t) {
  if (!t) return 0;
  std::size_t n = 0;
  // The length is tested only while characters remain, so a tag of exactly 10240 characters ends
  // the loop in time and passes, and one of 10241 is refused. The cast makes bytes above 127
  // compare as large numbers rather than negative ones.
  for (; t[n]; ++n)
    if (static_cast<unsigned char>(t[n]) < 32 || static_cast<unsigned char>(t[n]) > 126 || n >= 10240)
      return QRX_ERROR_INVALID_ARGUMENT;
  return 0;
}

// Shared by linear and quadratic elements; `mark` sets the bit in whichever mark array belongs to
// them. All tags are checked before the first one is stored.
template <class Marks>
int copy_tags(SolverModel* model, const Elems& e, char* const* v, char** arr, Marks&& mark) {
  std::int64_t total = 0;
  for (int k = 0; k < e.count; ++k) {
    if (check_tag(v[k]) != 0) return QRX_ERROR_INVALID_ARGUMENT;
    if (v[k] && *v[k]) total += static_cast<std::int64_t>(std::strlen(v[k])) + 1;
  }
  // If the call only removes tags, there is nothing to store and no block is taken.
  char* block = total > 0 ? lpchg_arena_take(model->Env, model->Data->TagArena, total) : nullptr;
  if (total > 0 && !block) return QRX_ERROR_OUT_OF_MEMORY;
  for (int k = 0; k < e.count; ++k) {
    const int j = e[k];
    // Removed tags are marked too; the mark with a null pointer is what sets a removal apart from
    // an element that was not touched.
    mark(j);
    if (v[k] && *v[k]) {
      const std::size_t len = std::strlen(v[k]) + 1;
      std::memcpy(block, v[k], len);
      arr[j] = block;
      block += len;
    } else {
      arr[j] = nullptr;
    }
  }
  return 0;
}

int queue_tags(SolverModel* model, bool vars, char** PendingChanges::*member, int bit, int start,
               int count, const int* list, char* const* v) {
  if (count == 0) return 0;
  // The tag store is made on demand here because copy_tags takes its block from it.
  if (!lpchg_tag_arena(model)) return discard(model, QRX_ERROR_OUT_OF_MEMORY);
  const ModelData* d = model->Data;
  Elems e(start, count, list, vars ? d->NumVars : d->NumConstrs);
  if (int rc = prepare<char*>(model, vars, member, nullptr); rc != 0)
    return discard(model, rc);
  PendingChanges* p = model->Pending;
  int* marks = vars ? p->VarMarks : p->ConMarks;
  // Wrapping the result covers both outcomes: 0 keeps the batch, a refused tag or a failed
  // allocation drops it.
  return discard(model, copy_tags(model, e, v, p->*member, [&](int j) { marks[j] |= bit; }));
}

// The quadratic-constraint buffer and its marks over the model's quadratic constraints.
int ensure_qconstr_marks(SolverModel* model) {
  // Needs an open batch, as it reads model->Pending without opening one.
  SolverEnv* env = model->Env;
  PendingChanges* p = model->Pending;
  if (!p->QConstrs && !marray_make(env, p->QConstrs, 1, PendingQConstrBuffer{}))
    return QRX_ERROR_OUT_OF_MEMORY;
  PendingQConstrBuffer* q = p->QConstrs;
  if (!q->Marks) {
    // The capacity is fixed when the marks are made, and qc_prepare sizes each value array by it,
    // so marks and values cover the same constraints.
    q->ChangeCap = model->Data->NumQConstrs;
    if (!marray_make(env, q->Marks, q->ChangeCap, 0)) return QRX_ERROR_OUT_OF_MEMORY;
  }
  return 0;
}

// The counterpart of prepare for quadratic constraints. The marks must be ensured before the value
// array is made, because that step sets ChangeCap.
template <class T>
int qc_prepare(SolverModel* model, T* PendingQConstrBuffer::*member, T fill) {
  if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
  if (int rc = ensure_qconstr_marks(model); rc != 0) return rc;
  PendingQConstrBuffer* q = model->Pending->QConstrs;
  if (!(q->*member) && !marray_make(model->Env, q->*member, q->ChangeCap, fill))
    return QRX_ERROR_OUT_OF_MEMORY;
  return 0;
}

// Works like queue_simple on the quadratic-constraint buffer, but has no bits to take off. The
// marks reuse the bit names of linear constraints in an array of their own.
template <class T, class In, class Conv>
int queue_qc(SolverModel* model, T* PendingQConstrBuffer::*member, int bit, int start, int count,
             const int* list, const In* v, Conv conv) {
  if (count == 0) return 0;
  Elems e(start, count, list, model->Data->NumQConstrs);
  if (int rc = qc_prepare<T>(model, member, T{}); rc != 0) return discard(model, rc);
  PendingQConstrBuffer* q = model->Pending->QConstrs;
  for (int k = 0; k < e.count; ++k) {
    (q->*member)[e[k]] = conv(v[k]);
    q->Marks[e[k]] |= bit;
  }
  return 0;
}

// The conversion for values that are queued as given.
template <class T>
T same(T v) { return v; }

}  // namespace

// ---------------------------------------------------------------- scalars

int lpchg_queue_modelsense(SolverModel* model, int value) {
  if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
  // Only the sign counts: 5 is queued as 1, while 0 and negative values are queued as -1.
  model->Pending->ModelSense = value > 0 ? 1 : -1;
  return 0;
}

int lpchg_queue_objcon(SolverModel* model, double value) {
  // Checked before the batch is opened, so a refused value leaves the pending state alone.
  if (int rc = lpchg_check_finite_value(model->Env, value); rc != 0) return rc;
  if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
  model->Pending->ObjCon = value;
  return 0;
}

int lpchg_queue_modelname(SolverModel* model, const char* name) {
  if (int rc = lpchg_check_name_length(model->Env, name); rc != 0) return rc;
  if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
  // A null name is queued as an empty string.
  const char* text = name ? name : "";
  const std::size_t len = std::strlen(text) + 1;
  char* copy = nullptr;
  if (!marray_make(model->Env, copy, static_cast<std::int64_t>(len), '\0')) return QRX_ERROR_OUT_OF_MEMORY;
  std::memcpy(copy, text, len);
  // The earlier queued name is released only after the new copy exists, so a failed allocation
  // keeps it. This name has an allocation of its own and does not live in the name store.
  marray_free(model->Env, model->Pending->ModelName);
  model->Pending->ModelName = copy;
  return 0;
}

// ---------------------------------------------------------------- bounds

int lpchg_queue_bounds(SolverModel* model, int count, const int* list, const double* values,
                       const char* which) {
  // Here a negative count does not mean all elements, unlike in the setters built on Elems; it
  // queues nothing, and the list is always read.
  if (count <= 0) return 0;
  SolverEnv* env = model->Env;
  if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
  PendingChanges* p = model->Pending;
  if (!p->Bounds) {
    p->Bounds = lpchg_new_bound_buffer(env, p->VarCap, count);
    if (!p->Bounds) return QRX_ERROR_OUT_OF_MEMORY;
  }
  PendingBoundBuffer* b = p->Bounds;
  // Both lists share one capacity. The test assumes the worst case, in which all entries of this
  // call go to the longer list.
  if (b->ListCap - std::max(b->NumLB, b->NumUB) < count) {
    // With 10 entries listed and 5 more to come, 1.4 * 15 + 1 gives 22. The result is cut to
    // VarCount, as a variable is listed at most once per list. Working in double keeps the sum
    // from overflowing.
    const double want = 1.4 * (std::max(b->NumLB, b->NumUB) + static_cast<double>(count)) + 1.0;
    const int cap = static_cast<int>(std::min(want, static_cast<double>(p->VarCount)));
    if (cap > b->ListCap) {
      // ListCap is raised only after both lists have grown. If the second fails, the first is
      // merely longer than recorded.
      if (!marray_resize_raw(env, b->LBList, cap) || !marray_resize_raw(env, b->UBList, cap))
        return QRX_ERROR_OUT_OF_MEMORY;
      b->ListCap = cap;
    }
  }
  const double inf = mparam_inf_bound(env);
  for (int k = 0; k < count; ++k) {
    const int j = list[k];
    double v = values[k];
    // A lower bound is coded as 0 or '>', an upper bound as 1 or '<'; entries with another code
    // are passed over.
    if (which[k] == 0 || which[k] == '>') {
      if (v < -kLoadHugeBound) v = -inf;
      // The index joins the list only while the slot still holds the unchanged marker. Setting the
      // lower bound of variable 7 to 1 and then to 2 leaves one list entry and the value 2.
      if (b->LB[j] == kLbUnchanged) b->LBList[b->NumLB++] = j;
      b->LB[j] = v;
    } else if (which[k] == 1 || which[k] == '<') {
      if (v > kLoadHugeBound) v = inf;
      if (b->UB[j] == kUbUnchanged) b->UBList[b->NumUB++] = j;
      b->UB[j] = v;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- linear data

int lpchg_queue_obj(SolverModel* model, int start, int count, const int* list, const double* v) {
  // Queuing a linear objective value takes the kVarPwlObj bit off the same variable, so the two
  // are not both marked.
  return queue_simple(model, true, &PendingChanges::Obj, kVarObj, kVarPwlObj, start, count, list,
                      v, clamp_big);
}

int lpchg_queue_rhs(SolverModel* model, int start, int count, const int* list, const double* v) {
  return queue_simple(model, false, &PendingChanges::Rhs, kConRhs, 0, start, count, list, v,
                      clamp_big);
}

int lpchg_queue_vtype(SolverModel* model, int start, int count, const int* list, const char* v) {
  // Uses the same rule as Elems for a negative count, so that the check covers exactly the values
  // queued below.
  const int n = count < 0 ? model->Data->NumVars : count;
  if (int rc = lpchg_check_vtypes(model->Env, n, v); rc != 0) return discard(model, rc);
  // Lower-case letters are stored in upper case. The cast is needed because toupper is not defined
  // for negative char values.
  return queue_simple(model, true, &PendingChanges::VType, kVarVType, 0, start, count, list, v,
                      [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
}

int lpchg_queue_sense(SolverModel* model, int start, int count, const int* list, const char* v) {
  const int n = count < 0 ? model->Data->NumConstrs : count;
  // All senses are checked before the first is queued. The check works on a copy, and the
  // conversion to the stored form happens in queue_simple.
  for (int k = 0; k < n; ++k) {
    char c = v[k];
    if (int rc = lpchg_check_sense(model->Env, &c); rc != 0) return discard(model, rc);
  }
  return queue_simple(model, false, &PendingChanges::Sense, kConSense, 0, start, count, list, v,
                      lpchg_normalize_sense);
}

int lpchg_queue_lazy(SolverModel* model, int start, int count, const int* list, const int* v) {
  return queue_simple(model, false, &PendingChanges::Lazy, kConLazy, 0, start, count, list, v,
                      same<int>);
}

// The bit picks the value array and is also the mark that is set, so a new attribute needs its own
// case here. An unknown bit discards the batch like other failures.
int lpchg_queue_var_int_attr(SolverModel* model, int bit, int start, int count, const int* list,
                             const int* v) {
  int* PendingChanges::*member;
  switch (bit) {
    case kVarBranchPriority: member = &PendingChanges::BranchPriority; break;
    case kVarPartition: member = &PendingChanges::Partition; break;
    case kVarHintPri: member = &PendingChanges::VarHintPri; break;
    case kVarPoolIgnore: member = &PendingChanges::PoolIgnore; break;
    case kVarIISLBForce: member = &PendingChanges::IISLBForce; break;
    case kVarIISUBForce: member = &PendingChanges::IISUBForce; break;
    default: return discard(model, QRX_ERROR_INVALID_ARGUMENT);
  }
  return queue_simple(model, true, member, bit, 0, start, count, list, v, same<int>);
}

int lpchg_queue_var_dbl_attr(SolverModel* model, int bit, int start, int count, const int* list,
                             const double* v) {
  // kVarHintVal is the one bit accepted here; its values are queued without clamping.
  if (bit != kVarHintVal) return discard(model, QRX_ERROR_INVALID_ARGUMENT);
  return queue_simple(model, true, &PendingChanges::VarHintVal, bit, 0, start, count, list, v,
                      same<double>);
}

int lpchg_queue_constr_int_attr(SolverModel* model, int bit, int start, int count,
                                const int* list, const int* v) {
  if (bit != kConIISForce) return discard(model, QRX_ERROR_INVALID_ARGUMENT);
  return queue_simple(model, false, &PendingChanges::IISConstrForce, bit, 0, start, count, list, v,
                      same<int>);
}

// Does by hand what queue_simple does for rows, since marks and values of SOS constraints live in
// their own buffer.
int lpchg_queue_sos_int_attr(SolverModel* model, int bit, int start, int count, const int* list,
                             const int* v) {
  if (bit != kConIISForce) return discard(model, QRX_ERROR_INVALID_ARGUMENT);
  if (count == 0) return 0;
  SolverEnv* env = model->Env;
  Elems e(start, count, list, model->Data->NumSOS);
  if (int rc = lpchg_begin_changes(model); rc != 0) return discard(model, rc);
  PendingChanges* p = model->Pending;
  if (!p->SOS && !marray_make(env, p->SOS, 1, PendingSOSBuffer{})) return discard(model, QRX_ERROR_OUT_OF_MEMORY);
  PendingSOSBuffer* s = p->SOS;
  // Marks and values are made together, so marks that exist imply that the values do too. If the
  // second allocation fails, the whole batch goes and no half-made pair remains.
  if (!s->AttrMarks) {
    s->MarkCap = std::max(s->MarkCap, model->Data->NumSOS);
    if (!marray_make(env, s->AttrMarks, s->MarkCap, 0) || !marray_make(env, s->IISForce, s->MarkCap, -1))
      return discard(model, QRX_ERROR_OUT_OF_MEMORY);
  }
  for (int k = 0; k < e.count; ++k) {
    s->AttrMarks[e[k]] |= bit;
    s->IISForce[e[k]] = v[k];
  }
  return 0;
}

// ---------------------------------------------------------------- quadratic constraints

int lpchg_queue_qcrhs(SolverModel* model, int start, int count, const int* list, const double* v) {
  // Unlike the linear right-hand side, the value is queued without clamping.
  return queue_qc(model, &PendingQConstrBuffer::QCRhs, kConRhs, start, count, list, v, same<double>);
}

int lpchg_queue_qcsense(SolverModel* model, int start, int count, const int* list, const char* v) {
  // The count is resolved as in Elems, so each sense that will be queued is checked first.
  const int n = count < 0 ? model->Data->NumQConstrs : count;
  for (int k = 0; k < n; ++k) {
    char c = v[k];
    if (int rc = lpchg_check_sense(model->Env, &c); rc != 0) return discard(model, rc);
  }
  return queue_qc(model, &PendingQConstrBuffer::QCSense, kConSense, start, count, list, v,
                  lpchg_normalize_sense);
}

int lpchg_queue_qconstr_int_attr(SolverModel* model, int bit, int start, int count,
                                 const int* list, const int* v) {
  if (bit != kConIISForce) return discard(model, QRX_ERROR_INVALID_ARGUMENT);
  return queue_qc(model, &PendingQConstrBuffer::IISForce, bit, start, count, list, v, same<int>);
}

int lpchg_queue_qcname(SolverModel* model, int start, int count, const int* list,
                       char* const* v) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  if (!d->NameArena || count == 0) return 0;
  Elems e(start, count, list, d->NumQConstrs);
  if (int rc = qc_prepare<char*>(model, &PendingQConstrBuffer::QCName, nullptr); rc != 0)
    return discard(model, rc);
  PendingQConstrBuffer* q = model->Pending->QConstrs;
  // Each name is checked, copied and marked in one pass with its own piece of the store. If a
  // later name fails, the ones queued before it are dropped with the batch.
  for (int k = 0; k < e.count; ++k) {
    const char* g = v[k];
    char buf[32];
    if (g && *g) {
      if (int rc = lpchg_check_name_length(env, g); rc != 0) return discard(model, rc);
    } else {
      std::snprintf(buf, sizeof buf, "QC%d", e[k]);
      // Points at a buffer that lives for this iteration only, which is enough because the text is
      // copied below. Element 3 gets the name QC3.
      g = buf;
    }
    const std::size_t len = std::strlen(g) + 1;
    char* copy = lpchg_arena_take(env, d->NameArena, static_cast<std::int64_t>(len));
    if (!copy) return discard(model, QRX_ERROR_OUT_OF_MEMORY);
    std::memcpy(copy, g, len);
    q->QCName[e[k]] = copy;
    q->Marks[e[k]] |= kConName;
  }
  return 0;
}

int lpchg_queue_qctag(SolverModel* model, int start, int count, const int* list, char* const* v) {
  if (count == 0) return 0;
  if (!lpchg_tag_arena(model)) return discard(model, QRX_ERROR_OUT_OF_MEMORY);
  Elems e(start, count, list, model->Data->NumQConstrs);
  if (int rc = qc_prepare<char*>(model, &PendingQConstrBuffer::QCTag, nullptr); rc != 0)
    return discard(model, rc);
  PendingQConstrBuffer* q = model->Pending->QConstrs;
  // The lambda sets the tag bit in the quadratic marks, so copy_tags needs no knowledge of the
  // buffer.
  return discard(model, copy_tags(model, e, v, q->QCTag, [&](int j) { q->Marks[j] |= kConTag; }));
}

// ---------------------------------------------------------------- names and tags

int lpchg_queue_varname(SolverModel* model, int start, int count, const int* list,
                        char* const* v) {
  // Default names of renamed elements read "R<index>" for both kinds.
  return queue_names(model, true, &PendingChanges::VarName, kVarName, start, count, list, v, "R");
}

int lpchg_queue_constrname(SolverModel* model, int start, int count, const int* list,
                           char* const* v) {
  // Sets the name bit of constraints; the work and the discarding on failure are in queue_names.
  return queue_names(model, false, &PendingChanges::ConstrName, kConName, start, count, list, v, "R");
}

int lpchg_queue_vtag(SolverModel* model, int start, int count, const int* list, char* const* v) {
  return queue_tags(model, true, &PendingChanges::VTag, kVarTag, start, count, list, v);
}

int lpchg_queue_ctag(SolverModel* model, int start, int count, const int* list, char* const* v) {
  return queue_tags(model, false, &PendingChanges::CTag, kConTag, start, count, list, v);
}

// ---------------------------------------------------------------- MIP starts

int lpchg_reserve_starts(SolverModel* model, int k) {
  // Makes sure the batch holds enough start vectors, each VarCount long. It only adds vectors;
  // lpchg_set_num_start does the trimming. Here k is the number wanted, and -1 asks for at least
  // one.
  SolverEnv* env = model->Env;
  if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
  PendingChanges* p = model->Pending;
  const int n = p->VarCount;
  if (!p->Starts) {
    if (!marray_make(env, p->Starts, 1, PendingStartStore{})) return QRX_ERROR_OUT_OF_MEMORY;
    // The large length keeps the extension step below from running on a new store, which has no
    // older vectors to extend. The true length is set at the end.
    p->Starts->Length = 2000000000;
  }
  PendingStartStore* s = p->Starts;
  const auto fail = [&]() {
    lpchg_free_start_store(env, &p->Starts);
    return QRX_ERROR_OUT_OF_MEMORY;
  };
  int target = k == -1 ? 1 : k;
  // The model's own starts and those already queued set a minimum: with k = -1, NumStart 2 and an
  // empty store, the target is 2.
  target = std::max({target, model->NumStart, s->Count});
  const int old = s->Count;
  if (old < target) {
    if (!marray_resize(env, s->Vec, old, target, static_cast<double*>(nullptr))) return fail();
    for (int v = old; v < target; ++v) {
      if (n > 0 && !marray_make(env, s->Vec[v], n, kStartNoValue)) {
        // Count must name only finished vectors before the store is freed, so it is kept exact at
        // each step.
        s->Count = v;
        return fail();
      }
      s->Count = v + 1;
    }
  }
  if (s->Length < n) {
    // Vectors from `old` on were just made at full length. Those from k on are about to be dropped
    // by lpchg_set_num_start, so with k = 1 and three old vectors only the first is extended.
    const int upto = (k != -1 && k < old) ? k : old;
    if (lpchg_extend_start_vectors(env, s, upto, s->Length, n) != 0) return fail();
  }
  s->Length = n;
  return 0;
}

int lpchg_set_num_start(SolverModel* model, int k) {
  // Negative and too large numbers are logged and ignored; the call still reports success.
  if (k < 0) {
    log_printf(model->Env, "Setting attribute NumStart to a negative number, ignored\n");
    return 0;
  }
  if (k > 2000000000) {
    log_printf(model->Env, "Setting attribute NumStart to a too big number %d, ignore\n", k);
    return 0;
  }
  if (int rc = lpchg_reserve_starts(model, k); rc != 0) return rc;
  PendingStartStore* s = model->Pending->Starts;
  // Frees what lies beyond the number asked for: with 3 vectors and k = 1, vectors 1 and 2 go. The
  // reserve step made sure that at least k exist.
  for (int v = k; v < s->Count; ++v) marray_free(model->Env, s->Vec[v]);
  s->Count = k;
  return 0;
}

int lpchg_queue_start(SolverModel* model, int start, int count, const int* list, const double* v,
                      int clear) {
  SolverEnv* env = model->Env;
  const int chosen = mparam_start_number(env);
  int e;
  // Number -1 appends a start. With NumStart 2 and nothing queued, e is 2, the count becomes 3 and
  // the values go into vector 2. Other numbers write into a vector that must exist already.
  if (chosen == -1) {
    const int held = model->Pending && model->Pending->Starts ? model->Pending->Starts->Count : 0;
    e = std::max({model->NumStart, 0, held});
    if (int rc = lpchg_set_num_start(model, e + 1); rc != 0) return discard(model, rc);
  } else {
    e = chosen;
    // Asking for at least one vector lets start number 0 be used even if the model has none yet.
    if (int rc = lpchg_reserve_starts(model, -1); rc != 0) return discard(model, rc);
  }
  PendingStartStore* s = model->Pending->Starts;
  if (!s || e >= s->Count) {
    errors_printf(env, QRX_ERROR_DATA_NOT_AVAILABLE, 1, "StartNumber is larger than NumStart");
    return discard(model, QRX_ERROR_DATA_NOT_AVAILABLE);
  }
  double* vec = s->Vec[e];
  const int len = s->Length;
  // Wiping comes before the new values are written, so elements not named in this call end up as
  // not available.
  if (clear && vec)
    for (int j = 0; j < len; ++j) vec[j] = kNotAvailable;
  // A negative count covers the whole vector, from element 0 and without the list.
  const int n = count < 0 ? len : count;
  if (count < 0) start = 0;
  for (int k = 0; k < n; ++k) {
    const int j = list && count >= 0 ? list[k] : start + k;
    // The index is checked entry by entry, so values before a bad one are already written;
    // discarding the batch removes them. The vector is null when there are no variables.
    if (j < 0 || j >= len || !vec) return discard(model, QRX_ERROR_INDEX_OUT_OF_RANGE);
    double x = v[k];
    // The not-available marker is tested first so that it passes through unchanged; other values
    // are cut to plus or minus kSolverInfinity.
    if (x != kNotAvailable && std::fabs(x) >= kSolverInfinity) x = x > 0 ? kSolverInfinity : -kSolverInfinity;
    vec[j] = x;
  }
  return 0;
}
