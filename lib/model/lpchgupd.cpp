// The update step: applies the open batch of a model in one run, in a fixed order
// of steps, and the exported QRXupdatemodel.
#include <cmath>
#include <cstring>

#include "model/tuneresult.h"
#include "model/attributes.h"
#include "model/genconstrs.h"
#include "model/recordmodel.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/lpchgquad.h"
#include "model/lpchgwarm.h"
#include "model/marray.h"
#include "model/clientroutines.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/pending.h"
#include "model/prevstart.h"
#include "model/rowmatrix.h"
#include "model/scaling.h"
#include "model/warmstart.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/idxhash.h"
#include "runtime/log.h"
#include "runtime/misc.h"
#include "runtime/sort.h"
#include "runtime/strhash.h"
#include "model/multiobj.h"
#include "model/pwapi.h"
#include "model/scenarios.h"
#include "model/workhooks.h"

namespace {

constexpr int kOOM = QRX_ERROR_OUT_OF_MEMORY;

// What the batch holds, read once before anything is applied.
struct Summary {
  // Indexed by bit position, so con[3] counts the rows carrying kConName and con[5] those carrying
  // kConTag. A row with several bits set is counted once under each of them.
  int con[11];               // constraints per mark bit (bit index 0..10)
  int var[13];               // variables per mark bit
  // qcOther takes in queued new quadratic constraints besides marks on existing ones. Names and
  // tags have their own counts because apply_names_and_tags handles those alone.
  int qcTags, qcNames, qcOther;
  int rows, ranges, cols;
  std::int64_t coeffs, qterms;
  int bounds;
  int sos;
  int other;                 // parts of later modules (general constraints, cones, ...)
  int sense, objcon, delq, modelName;
  int gcStructural, gcNames;   // general constraints: structural changes, name changes
  // True when the batch holds at most names and tags, which lets the update skip discarding solve
  // results. The two 64-bit counts enter only as 0 or 1, so a huge count cannot be cut down to a
  // misleading int. A new field in Summary that changes the model itself has to be added to this
  // sum.
  int names_only() const {
    int rest = rows + cols + static_cast<int>(coeffs > 0) + static_cast<int>(qterms > 0) + bounds +
               sos + other + sense + objcon + delq + qcOther;
    for (int b = 0; b < 11; ++b)
      if (b != 3 && b != 5) rest += con[b];
    // Bits 4 and 9 are kVarName and kVarTag; for rows the loop above leaves out bits 3 and 5 for
    // the same reason.
    for (int b = 0; b < 13; ++b)
      if (b != 4 && b != 9) rest += var[b];
    return rest == 0;
  }
};

// Turns a mark bit into its position by trying shifts upward: 8 gives 3. The argument must be a
// single set bit; for zero or a combination no shift matches and the loop has no exit.
int bit_index(int bit) {
  int k = 0;
  while ((1 << k) != bit) ++k;
  return k;
}

// Reads the batch against the current model data without changing either, apart from the work
// counter. The caller runs it after the early append, so marks on elements appended there fall
// within the model's counts and are included.
Summary summarize(SolverModel* model) {
  Summary s{};
  const PendingChanges* p = model->Pending;
  const ModelData* d = model->Data;
  if (p->Flags & kPendRowMarks) {
    // The mark array can be shorter than the model, and elements past its end carry no marks. Both
    // limits are needed to stay inside the array and inside the model.
    const int m = std::min(d->NumConstrs, p->ConstrCap);
    for (int i = 0; i < m; ++i) {
      const int mk = p->ConMarks[i];
      if (mk == 0) continue;
      for (int b : {kConDeleted, kConSense, kConRhs, kConName, kConLazy, kConTag, kConIISForce})
        if (mk & b) ++s.con[bit_index(b)];
    }
    model->UpdateWork += m;
  }
  if (p->Flags & kPendColMarks) {
    const int n = std::min(d->NumVars, p->VarCap);
    for (int j = 0; j < n; ++j) {
      const int mk = p->VarMarks[j];
      if (mk == 0) continue;
      for (int b = 0; b < 13; ++b)
        if (mk & (1 << b)) ++s.var[b];
    }
    model->UpdateWork += n;
  }
  if (const PendingQConstrBuffer* q = p->QConstrs) {
    if (q->Marks)
      for (int c = 0; c < std::min(q->ChangeCap, d->NumQConstrs); ++c) {
        if (q->Marks[c] & kConTag) ++s.qcTags;
        if (q->Marks[c] & kConName) ++s.qcNames;
        if (q->Marks[c] & (kConDeleted | kConSense | kConRhs | kConIISForce)) ++s.qcOther;
      }
    // One queued constraint is enough to make names_only false, even when no existing constraint
    // is marked.
    s.qcOther += q->NumQC;
  }
  if (p->Rows) {
    s.rows = p->Rows->NumRows;
    s.ranges = p->Rows->NumRanges;
  }
  if (p->Cols) s.cols = p->Cols->NumCols;
  if (p->Coeffs) s.coeffs = p->Coeffs->Count;
  if (p->QTerms) s.qterms = p->QTerms->Count;
  if (p->Bounds) s.bounds = p->Bounds->NumLB + p->Bounds->NumUB;
  // A mark array adds one merely by being there, whether or not a bit in it is set. The result
  // therefore tells that there is SOS work to do, not how many sets are affected.
  if (p->SOS) s.sos = p->SOS->NumSOS + (p->SOS->DelMarks ? 1 : 0) + (p->SOS->AttrMarks ? 1 : 0);
  genconstrs_scan_changes(p->GenConstrs, &s.gcStructural, &s.gcNames);
  s.other = s.gcStructural + (p->Bilinear && p->Bilinear->Count > 0 ? 1 : 0) +
            (p->Cones && (p->Cones->NumCones > 0 || p->Cones->ConeMarks) ? 1 : 0) + (p->Pwl ? 1 : 0) +
            (p->Objs ? 1 : 0) + (p->Scenarios ? 1 : 0) + (p->Starts ? 1 : 0);
  // Zero in ModelSense means that no sense is queued. Setting the sense the model already has does
  // not count as a change.
  s.sense = p->ModelSense != 0 && p->ModelSense != d->ObjSense;
  // The stored constant is brought to the form of the queued one before comparing: the
  // piecewise-linear shift is taken off, then the sense applied. With ObjSense -1, ObjCon -5 and
  // shift 0, the model's value is 5, so a queued 5 is no change.
  s.objcon = p->ObjCon < kObjConUnchanged && p->ObjCon != d->ObjSense * (d->ObjCon - d->PWLObjShift);
  s.delq = p->DeleteQ && d->NumQNZs > 0;
  s.modelName = p->ModelName != nullptr;
  return s;
}

// ---------------------------------------------------------------- tags

struct TagSet {
  const char* const* tags;
};
// The hash table stores element indices, and this callback reads the text through them. The tag
// array must therefore stay in place and unchanged for as long as the table exists.
int tag_hash(void* usr, int k) {
  const char* t = static_cast<TagSet*>(usr)->tags[k];
  return t ? misc_string_hash(t, 2147483647) : 0;
}
// Follows the strcmp convention: 0 means equal. A missing tag is equal to nothing, not even to
// another missing tag.
int tag_equal(void* usr, int a, int b) {
  const char* const* t = static_cast<TagSet*>(usr)->tags;
  return t[a] && t[b] && std::strcmp(t[a], t[b]) == 0 ? 0 : 1;
}

// Counts the non-empty tags of `count` and fails on the first repeated one.
int unique_tags(SolverEnv* env, const char* const* tags, int count, const char* kind,
                std::int64_t* counter) {
  if (!tags || count <= 0) return 0;
  TagSet set{tags};
  IdxHash* h = nullptr;
  // The table gets room for one and a half times the element count, computed in double so the
  // product cannot overflow an int. A count of 1000 gives 1500; a count of 1.6 billion would give
  // 2.4 billion and is held at 2 billion.
  const double room = 1.5 * count;
  if (idxhash_create(env, &h, room >= 2e9 ? 2000000000 : static_cast<int>(room),
                     static_cast<unsigned>(count), &set, tag_hash, tag_equal) != 0)
    return kOOM;
  int rc = 0;
  // Null and empty tags are skipped, so many elements may go untagged. The loop stops at the first
  // error, and the table is freed on that path as well.
  for (int k = 0; k < count && rc == 0; ++k) {
    if (!tags[k] || !*tags[k]) continue;
    if (idxhash_contains(h, k)) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "%s tags need to be unique.", kind);
      rc = QRX_ERROR_INVALID_ARGUMENT;
    } else {
      // The counter is added to and not reset, so a caller can pass the same one for several kinds
      // and get their total.
      ++*counter;
      rc = idxhash_insert(env, h, k);
    }
  }
  idxhash_free(env, &h);
  return rc;
}

// The tags that the batch would leave on one kind: queued ones over applied ones,
// deleted elements left out. Filled into `out` (count entries).
void effective_tags(int count, int applied, char* const* model_tags, const int* marks, int cap,
                    int tag_bit, int del_bit, char* const* queued, const char** out) {
  // The order of the three assignments sets the priority: model tag, then queued tag, then
  // deletion. An element marked with both the tag and the deletion bit ends up without a tag, so
  // its old tag may be given to another element in the same batch.
  for (int k = 0; k < count; ++k) {
    const int mk = marks && k < cap ? marks[k] : 0;
    const char* t = k < applied && model_tags ? model_tags[k] : nullptr;
    // A null queued tag is a real change here: it clears the tag the model holds.
    if (mk & tag_bit) t = queued[k];
    if (mk & del_bit) t = nullptr;
    out[k] = t;
  }
}

// Duplicate tags are found before anything of the batch is applied, over every
// element the batch can address (queued additions included).
int check_tags_before(SolverModel* model) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const PendingChanges* p = model->Pending;
  // Elements still waiting to be appended can already have tag marks, so the range reaches to the
  // larger of the applied count and the batch's count.
  const int nc = std::max(d->NumConstrs, p->ConstrCount);
  const int nv = std::max(d->NumVars, p->VarCount);
  const int nq = d->NumQConstrs;
  const int* cm = (p->Flags & kPendRowMarks) ? p->ConMarks : nullptr;
  const int* vm = (p->Flags & kPendColMarks) ? p->VarMarks : nullptr;
  const PendingQConstrBuffer* q = p->QConstrs;
  const auto marked = [](const int* marks, int n, int bit) {
    for (int k = 0; marks && k < n; ++k)
      if (marks[k] & bit) return true;
    return false;
  };
  // Without a tag mark the batch cannot create a duplicate, since deletions only take tags away.
  // Such batches pay for a scan of the marks and skip the hashing.
  if (!marked(cm, std::min(nc, p->ConstrCap), kConTag) && !marked(vm, std::min(nv, p->VarCap), kVarTag) &&
      !(q && marked(q->Marks, std::min(nq, q->ChangeCap), kConTag)))
    return 0;
  // One buffer sized for the largest kind serves all three checks in turn. effective_tags writes
  // every entry up to the count it is given, so nothing from the previous kind is read by the next
  // check.
  EnvBuffer<const char*> buf;
  if (!buf.alloc_zeroed(env, static_cast<std::size_t>(std::max({nc, nv, nq, 1})))) return kOOM;
  std::int64_t n = 0;
  effective_tags(nc, d->NumConstrs, d->CTags, cm, p->ConstrCap, kConTag, kConDeleted, p->CTag, buf.data());
  if (int rc = unique_tags(env, buf.data(), nc, "Linear constraint", &n); rc != 0) return rc;
  effective_tags(nv, d->NumVars, d->VTags, vm, p->VarCap, kVarTag, kVarDeleted, p->VTag, buf.data());
  if (int rc = unique_tags(env, buf.data(), nv, "Variable", &n); rc != 0) return rc;
  effective_tags(nq, nq, d->QCTags, q ? q->Marks : nullptr, q ? q->ChangeCap : 0, kConTag, kConDeleted,
                 q ? q->QCTag : nullptr, buf.data());
  return unique_tags(env, buf.data(), nq, "Quadratic constraint", &n);
}

// ---------------------------------------------------------------- names and tags

int apply_names_and_tags(SolverModel* model, const Summary& s) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  PendingChanges* p = model->Pending;
  if (p->ModelName) {
    const std::size_t len = std::strlen(p->ModelName) + 1;
    // The buffer is resized only when the new name needs more room than the old text took. A
    // 9-character name is written over a 12-character one in place.
    if (!d->ModelName || std::strlen(d->ModelName) + 1 < len) {
      if (!marray_resize_raw(env, d->ModelName, static_cast<std::int64_t>(len))) return kOOM;
    }
    std::memcpy(d->ModelName, p->ModelName, len);
  }
  // Stores the queued strings of one kind into the model's array, creating the array at full
  // capacity on first use. The count must not exceed the length of the mark array, which is why
  // the callers pass the smaller of model count and mark capacity.
  const auto apply = [&](int count, int* marks, int bit, char** queued, char**& target, int cap,
                         bool tag) -> int {
    if (!target) {
      if (cap < 1) return 0;
      if (!marray_make(env, target, cap, static_cast<char*>(nullptr))) return kOOM;
    }
    for (int k = 0; k < count; ++k) {
      if (!(marks[k] & bit)) continue;
      // The pointer itself is taken over, not a copy of the text, so the string has to outlive the
      // batch.
      target[k] = queued[k];
      if (tag ? queued[k] == nullptr : true) ++(tag ? model->TagGarbage : model->NameGarbage);
    }
    model->UpdateWork += count;
    return 0;
  };
  const int m = std::min(d->NumConstrs, p->ConstrCap), n = std::min(d->NumVars, p->VarCap);
  if (s.con[5] > 0)
    if (int rc = apply(m, p->ConMarks, kConTag, p->CTag, d->CTags, d->RowCap, true); rc != 0) return rc;
  if (s.con[3] > 0) {
    // An index built from the old names would still find rows under names they no longer have, so
    // it goes before any name changes.
    strhash_free(env, &d->ConstrIndex);
    if (int rc = apply(m, p->ConMarks, kConName, p->ConstrName, d->ConstrNames, d->RowCap, false); rc != 0)
      return rc;
  }
  if (s.var[9] > 0)
    if (int rc = apply(n, p->VarMarks, kVarTag, p->VTag, d->VTags, d->ColCap, true); rc != 0) return rc;
  if (s.var[4] > 0) {
    strhash_free(env, &d->VarIndex);
    if (int rc = apply(n, p->VarMarks, kVarName, p->VarName, d->VarNames, d->ColCap, false); rc != 0)
      return rc;
  }
  if (PendingQConstrBuffer* q = p->QConstrs; q && q->Marks && (s.qcNames > 0 || s.qcTags > 0)) {
    const int nq = std::min(d->NumQConstrs, q->ChangeCap);
    // Each index or array is touched only if a mark of its own kind was counted; a batch with tags
    // alone keeps the name index.
    if (s.qcNames > 0) strhash_free(env, &d->QCIndex);
    if (s.qcTags > 0)
      if (int rc = apply(nq, q->Marks, kConTag, q->QCTag, d->QCTags, std::max(d->QCCap, nq), true); rc != 0)
        return rc;
    if (s.qcNames > 0)
      if (int rc = apply(nq, q->Marks, kConName, q->QCName, d->QCNames, std::max(d->QCCap, nq), false); rc != 0)
        return rc;
  }
  // With structural changes present, the general constraint part is left whole for
  // genconstrs_apply_changes later in the update. Freeing it here would lose those changes.
  if (s.gcNames && !s.gcStructural) {
    genconstrs_apply_name_changes(model, p->GenConstrs);
    genconstrs_free_changes(env, &p->GenConstrs);
  }
  return 0;
}

// ---------------------------------------------------------------- per-element inputs

template <class T>
int apply_input(SolverModel* model, T*& target, int cap, T fill, int count, const int* marks,
                int bit, const T* queued) {
  // Without queued values or marks there is nothing to do. The scan that follows keeps the
  // optional array unallocated until some element is really marked for this input.
  if (!queued || !marks) return 0;
  bool any = false;
  for (int k = 0; k < count && !any; ++k) any = (marks[k] & bit) != 0;
  if (!any) return 0;
  // A new array spans the full capacity and starts from the fill value, so elements without a mark
  // read as the default. The count must not be larger than that capacity.
  if (!target && !marray_make(model->Env, target, cap, fill)) return kOOM;
  for (int k = 0; k < count; ++k)
    if (marks[k] & bit) target[k] = queued[k];
  model->UpdateWork += count;
  return 0;
}

// Runs after new columns and rows are appended but before deletions, so queued values still sit at
// the indices the caller used. The passed counts limit it to elements present when the batch was
// summarised. The first failing input stops the chain, because each step runs only while rc is
// zero.
int apply_inputs(SolverModel* model, int nvars, int nconstrs, int nstart) {
  ModelData* d = model->Data;
  PendingChanges* p = model->Pending;
  const bool vm = (p->Flags & kPendColMarks) != 0, cm = (p->Flags & kPendRowMarks) != 0;
  const int n = std::min({nvars, d->NumVars, vm ? p->VarCap : 0});
  const int m = std::min({nconstrs, d->NumConstrs, cm ? p->ConstrCap : 0});
  const int* V = vm ? p->VarMarks : nullptr;
  const int* C = cm ? p->ConMarks : nullptr;
  int rc = apply_input(model, model->BranchPriority, d->ColCap, 0, n, V, kVarBranchPriority, p->BranchPriority);
  if (rc == 0) rc = apply_input(model, model->Lazy, d->RowCap, 0, m, C, kConLazy, p->Lazy);
  if (rc == 0) rc = lpchg_apply_starts(model, nstart);
  if (rc == 0) rc = apply_input(model, model->VarHintVal, d->ColCap, kNotAvailable, n, V, kVarHintVal, p->VarHintVal);
  if (rc == 0) rc = apply_input(model, model->VarHintPri, d->ColCap, 0, n, V, kVarHintPri, p->VarHintPri);
  if (rc == 0) rc = apply_input(model, model->Partition, d->ColCap, -1, n, V, kVarPartition, p->Partition);
  if (rc == 0) rc = apply_input(model, model->PoolIgnore, d->ColCap, 0, n, V, kVarPoolIgnore, p->PoolIgnore);
  if (rc == 0) rc = apply_input(model, model->IISLBForce, d->ColCap, -1, n, V, kVarIISLBForce, p->IISLBForce);
  if (rc == 0) rc = apply_input(model, model->IISUBForce, d->ColCap, -1, n, V, kVarIISUBForce, p->IISUBForce);
  if (rc == 0) rc = apply_input(model, model->IISConstrForce, d->RowCap, -1, m, C, kConIISForce, p->IISConstrForce);
  return rc;
}

// Derived data of the old model: derived models, scaled copy, solve results.
void discard_derived(SolverModel* model, bool keep_work) {
  // Everything computed from the model goes, because the batch is about to change the data it came
  // from. Only the simplex work and the Aux data can be spared, through keep_work.
  SolverEnv* env = model->Env;
  misc_free_row_matrix(model);
  model_free(&model->Presolved);
  model_free(&model->Reformulated);
  model_free(&model->ScenarioModel);
  model_free_data(env, &model->Scaled);
  model_clear_solve_stats(env, model->Stats);
  model_free_solution_record(model);
  model_free_mip_state(model);
  model_free_barrier_result(model);
  model_free_qp_solution(model);
  model_free_iis_result(model);
  tune_free_result_record(model);
  if (!keep_work) {
    if (model->Simplex) model_work_ops.release(model);
    model_free_data(env, &model->Aux);
  }
  model->Data->ObjBounded = -1;
  model->Status = kStatusLoaded;
}

// One deleted element costs the whole set of arrays for its kind, since they are indexed by
// position and a deletion renumbers what follows. It must run before apply_inputs, which would
// otherwise recreate the arrays from the marks cleared here.
void drop_inputs(SolverModel* model, bool vars, bool cons) {
  SolverEnv* env = model->Env;
  if (vars) {
    marray_free(env, model->BranchPriority);
    marray_free(env, model->VarHintVal);
    marray_free(env, model->VarHintPri);
    marray_free(env, model->Partition);
    marray_free(env, model->PoolIgnore);
    marray_free(env, model->IISLBForce);
    marray_free(env, model->IISUBForce);
    marray_free(env, model->ExtraDbl);
    PendingChanges* p = model->Pending;
    // Their queued values of this batch are ignored: the marks go.
    const int keep = ~(kVarBranchPriority | kVarHintVal | kVarHintPri | kVarPartition | kVarPoolIgnore |
                       kVarIISLBForce | kVarIISUBForce);
    if (p->Flags & kPendColMarks)
      for (int j = 0; j < p->VarCap; ++j) p->VarMarks[j] &= keep;
  }
  if (cons) {
    marray_free(env, model->Lazy);
    marray_free(env, model->IISConstrForce);
    PendingChanges* p = model->Pending;
    if (p->Flags & kPendRowMarks)
      for (int i = 0; i < p->ConstrCap; ++i) p->ConMarks[i] &= ~(kConLazy | kConIISForce);
  }
}

// ---------------------------------------------------------------- arena compaction

// Copies the strings of `count` pointer arrays into a fresh arena: each array is
// replaced by a new one of its capacity pointing into the new arena. On failure the
// old arena and arrays stay.
struct TextArray {
  // The address of the model's own field, so that compact_arena can put a new array in its place.
  char*** slot;   // the model's array
  int count;      // entries in use
  int cap;        // length of the new array
  bool in_place = false;  // the array is kept and its entries re-pointed
};

// Works in two phases: every string is copied first, and the model's arrays are switched over only
// when no allocation can fail any more. Each array that points into the arena has to be listed,
// because the old arena is freed at the end and an unlisted array would be left with dangling
// pointers.
int compact_arena(SolverEnv* env, Arena*& arena, TextArray* arrays, int n) {
  if (!arena) return 0;
  std::size_t longest = 0;
  for (int a = 0; a < n; ++a) {
    char** arr = *arrays[a].slot;
    for (int k = 0; arr && k < arrays[a].count; ++k)
      if (arr[k]) longest = std::max(longest, std::strlen(arr[k]));
  }
  // The size passed is 64 times the longest string with its terminator, so it grows with the names
  // in use. A longest name of 15 characters gives 64 * 16 = 1024.
  Arena* fresh = malloc_arena_create(env, 64 * static_cast<std::int64_t>(longest + 1));
  if (!fresh) return kOOM;
  EnvBuffer<char**> made;
  if (!made.alloc_zeroed(env, static_cast<std::size_t>(n))) {
    malloc_arena_free(env, &fresh);
    return kOOM;
  }
  // Drops the arrays built so far together with the new arena and returns the error code, so a
  // failing step can simply return its result. The model has not been touched up to this point.
  const auto undo = [&]() {
    for (int a = 0; a < n; ++a) marray_free(env, made[static_cast<std::size_t>(a)]);
    malloc_arena_free(env, &fresh);
    return kOOM;
  };
  for (int a = 0; a < n; ++a) {
    char** arr = *arrays[a].slot;
    if (!arr) continue;
    if (!marray_make(env, made[static_cast<std::size_t>(a)], std::max(arrays[a].cap, arrays[a].count),
                     static_cast<char*>(nullptr)))
      return undo();
    for (int k = 0; k < arrays[a].count; ++k) {
      if (!arr[k]) continue;
      const std::size_t len = std::strlen(arr[k]) + 1;
      auto* copy = static_cast<char*>(malloc_arena_alloc(env, fresh, static_cast<std::int64_t>(len)));
      if (!copy) return undo();
      std::memcpy(copy, arr[k], len);
      made[static_cast<std::size_t>(a)][k] = copy;
    }
  }
  for (int a = 0; a < n; ++a) {
    // A field that was null got no new array in the copy phase and stays null.
    if (!*arrays[a].slot) continue;
    char**& fresh_array = made[static_cast<std::size_t>(a)];
    // Here only the entries in use are overwritten, so the array keeps its address and length, and
    // the temporary one is freed.
    if (arrays[a].in_place) {
      std::memcpy(*arrays[a].slot, fresh_array, sizeof(char*) * static_cast<std::size_t>(arrays[a].count));
      marray_free(env, fresh_array);
    } else {
      marray_free(env, *arrays[a].slot);
      *arrays[a].slot = fresh_array;
    }
  }
  malloc_arena_free(env, &arena);
  arena = fresh;
  return 0;
}

// Replaced names and tags are never freed one by one; once enough have piled up
// the arenas are copied afresh.
int compact_arenas(SolverModel* model) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  if (!model->Presolved && model->NameGarbage > 100000 && d->NameArena) {
    TextArray names[] = {{&d->ConstrNames, d->NumConstrs, d->RowCap},
                         {&d->VarNames, d->NumVars, d->ColCap},
                         {&d->QCNames, d->NumQConstrs, d->QCCap},
                         {&d->BLNames, d->NumBilinear, d->NumBilinear},
                         {&d->ObjNName, d->NumObj, d->NumObj, true},
                         {&d->ScenName, d->NumScenarios, d->NumScenarios, true}};
    if (int rc = compact_arena(env, d->NameArena, names, 6); rc != 0) return rc;
    // The name indexes are freed along with the strings they were built over, so none of them
    // survives the change of arena.
    strhash_free(env, &d->VarIndex);
    strhash_free(env, &d->ConstrIndex);
    strhash_free(env, &d->QCIndex);
    model->NameGarbage = 0;
  }
  if (model->TagGarbage > 1024 && d->TagArena) {
    TextArray tags[] = {{&d->QCTags, d->NumQConstrs, d->QCCap},
                        {&d->CTags, d->NumConstrs, d->RowCap},
                        {&d->VTags, d->NumVars, d->ColCap}};
    if (int rc = compact_arena(env, d->TagArena, tags, 3); rc != 0) return rc;
    model->TagGarbage = 0;
  }
  return 0;
}

// The common exit for errors inside the update. It frees the whole batch, including parts not yet
// reached, and does not roll back steps already applied. Callers must return at once, because
// their pointer to the batch is no longer valid.
int fail(SolverModel* model, int rc) {
  SolverEnv* env = model->Env;
  errors_printf(env, rc, 0, "Problem updating model");
  model->Status = 0;
  model_free_pending_changes(env, &model->Pending);
  return errors_set_error(env, rc);
}

// Counts the tags of the elements the model has at the moment, so the update calls it after
// appending and deleting. The sum is kept in 64 bits and capped at 2 billion to fit the int
// result.
int count_tags(const ModelData* d) {
  std::int64_t n = 0;
  if (d->CTags)
    for (int i = 0; i < d->NumConstrs; ++i) n += d->CTags[i] != nullptr;
  if (d->VTags)
    for (int j = 0; j < d->NumVars; ++j) n += d->VTags[j] != nullptr;
  if (d->QCTags)
    for (int c = 0; c < d->NumQConstrs; ++c) n += d->QCTags[c] != nullptr;
  return static_cast<int>(std::min<std::int64_t>(n, 2000000000));
}

}  // namespace

// Each kind is checked on its own, so a variable and a linear constraint may share a tag. The
// total is stored only when all three checks pass; after a duplicate NumTagged stays 0. Two tagged
// rows and three tagged variables give 5.
int lpchg_check_all_tags(SolverEnv* env, SolverModel* model) {
  ModelData* d = model->Data;
  d->NumTagged = 0;
  std::int64_t n = 0;
  if (int rc = unique_tags(env, d->CTags, d->NumConstrs, "Linear constraint", &n); rc != 0) return rc;
  if (int rc = unique_tags(env, d->VTags, d->NumVars, "Variable", &n); rc != 0) return rc;
  if (int rc = unique_tags(env, d->QCTags, d->NumQConstrs, "Quadratic constraint", &n); rc != 0) return rc;
  d->NumTagged = n;
  return 0;
}

// Recomputes what depends on the finished arrays, so it has to follow the appending and deleting
// steps. With rebind the attributes are bound afresh; otherwise the results are unbound unless
// level is 2, in which case the caller has to see to that.
int lpchg_finish_counts(SolverModel* model, int rebind, int level, int recount_types) {
  ModelData* d = model->Data;
  std::int64_t nnz = 0;
  for (int j = 0; j < d->NumVars; ++j) nnz += d->ColLen[j];
  d->NumNZs = nnz;
  model->UpdateWork += d->NumVars;
  if (recount_types) {
    int ni = 0, nb = 0;
    for (int j = 0; j < d->NumVars; ++j) {
      ni += d->VType[j] != 'C';
      nb += d->VType[j] == 'B';
    }
    d->NumIntVars = ni;
    d->NumBinVars = nb;
  }
  // Holds 1 if at least one row has sense '>' and -1 if there is none; the search ends at the
  // first hit.
  d->GreaterRows = -1;
  for (int i = 0; i < d->NumConstrs; ++i)
    if (d->Sense[i] == '>') {
      d->GreaterRows = 1;
      break;
    }
  lpchg_refresh_slacks(model);
  if (rebind) {
    if (int rc = attributes_rebind_model(model); rc != 0) return rc;
  } else if (level < 2) {
    attributes_unbind_results(model);
  }
  marray_free(model->Env, model->CoeffStats);
  return 0;
}

// Puts the members of each SOS in order of weight, moving member and weight together. SOSSorted
// makes later calls return at once, so code that adds or changes weights has to clear it. The flag
// is set only after all sets are done, so a call that ran out of memory can be repeated.
int lpchg_sort_sos_weights(SolverModel* model) {
  ModelData* d = model->Data;
  if (d->NumSOS == 0 || d->SOSSorted) return 0;
  bool dup_any = false;
  EnvBuffer<double> pos;
  for (int s = 0; s < d->NumSOS; ++s) {
    const int b = d->SOSStart[s], len = d->SOSStart[s + 1] - b;
    // One or two weights are in order whichever way they run, so only longer sets need a look.
    if (len < 3) continue;
    double* w = d->SOSWeight + b;
    int* mem = d->SOSMember + b;
    bool up = true, down = true;
    for (int k = 1; k < len; ++k) {
      if (w[k] < w[k - 1]) up = false;
      if (w[k] > w[k - 1]) down = false;
    }
    // Both directions are accepted as they are, and equal neighbours do not break them: weights 1,
    // 1, 2 stay untouched and cause no warning.
    if (up || down) continue;
    if (!pos.alloc_zeroed(model->Env, static_cast<std::size_t>(len))) return kOOM;
    // Sort by decreasing weight, carrying the original positions along.
    EnvBuffer<int> idx;
    if (!idx.alloc_zeroed(model->Env, static_cast<std::size_t>(len))) return kOOM;
    for (int k = 0; k < len; ++k) idx[static_cast<std::size_t>(k)] = k;
    EnvBuffer<double> key;
    if (!key.alloc_zeroed(model->Env, static_cast<std::size_t>(len))) return kOOM;
    std::memcpy(key.data(), w, sizeof(double) * static_cast<std::size_t>(len));
    sort_dbl_desc_int(len, key.data(), idx.data());
    bool dup = false;
    // Becomes the smallest positive distance between neighbouring weights. A set that gets here is
    // not monotone, so its weights are not all equal and at least one positive distance exists.
    double gap = 1e10;
    for (int k = 1; k < len; ++k) {
      const double diff = key[static_cast<std::size_t>(k - 1)] - key[static_cast<std::size_t>(k)];
      if (diff == 0) dup = true;
      else if (diff < gap) gap = diff;
    }
    if (dup) {
      dup_any = true;
      // Ties are split by original position. The largest amount added is below gap / 2, so
      // different weights cannot change places. Weights 3, 1, 3 have gap 2 and grow by position *
      // 2 / 6, giving 3, 1.33 and 3.67. The second sort then yields positions 2, 0, 1, and these
      // adjusted weights are what the model keeps.
      for (int k = 0; k < len; ++k)
        key[static_cast<std::size_t>(k)] += idx[static_cast<std::size_t>(k)] * gap / (2.0 * len);
      sort_dbl_desc_int(len, key.data(), idx.data());
    }
    // The members are gathered in a separate array first, since permuting in place would overwrite
    // entries that are still to be read.
    EnvBuffer<int> members;
    if (!members.alloc_zeroed(model->Env, static_cast<std::size_t>(len))) return kOOM;
    for (int k = 0; k < len; ++k) members[static_cast<std::size_t>(k)] = mem[idx[static_cast<std::size_t>(k)]];
    for (int k = 0; k < len; ++k) {
      mem[k] = members[static_cast<std::size_t>(k)];
      w[k] = key[static_cast<std::size_t>(k)];
    }
  }
  if (dup_any) log_printf(model->Env, "Warning: model has duplicate SOS weights (could lead to inconsistent results)\n");
  d->SOSSorted = 1;
  return 0;
}

// Applies the open batch step by step: check tags, append early additions, summarise, set names,
// discard old results, then change values, append, delete and recount. The order matters, because
// most steps address elements by the indices the caller used. Any failing step ends in fail,
// except an invalid piecewise-linear term, which is carried to the end.
int lpchg_update_model(SolverModel* model) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  // A model on a compute server sends its batch there first; the local copy follows.
  if (model->RemoteId > 0)
    if (int rc = client_send_pending_changes(model); rc != 0) return fail(model, rc);
  // This and the warm start check run even when no batch is open, so an update without changes
  // still puts unsorted SOS weights in order.
  if (int rc = lpchg_sort_sos_weights(model); rc != 0) return fail(model, rc);
  // A warm start the caller set since the last update is checked once.
  model_validate_user_warm_start(model);
  PendingChanges* p = model->Pending;
  if (!p || !(p->Flags & kPendOpen)) return errors_set_error(env, 0);
  model->Fingerprint = 0;
  // Tags are examined before anything is applied, so a duplicate leaves the model
  // as it was (queued additions can carry tags only through their indices).
  if (int rc = check_tags_before(model); rc != 0) return fail(model, rc);
  // Received cuts name columns by index: a batch that adds or deletes columns leaves
  // them in another column space, and the batch drops them.
  const bool new_columns = p->VarCount > d->NumVars;
  // Additions that later calls of the batch could address are appended first.
  bool added = false;
  if (p->VarCount > d->NumVars || p->ConstrCount > d->NumConstrs) {
    const int nv = d->NumVars;
    // Has to come before discard_derived, which frees the solution records of the old model. The
    // main path below keeps the same order.
    prevstart_keep(model);
    if (int rc = lpchg_warm_append_early(model); rc != 0) return fail(model, rc);
    discard_derived(model, true);
    // The call above was told to keep the work data, which spares the simplex work and Aux
    // together; Aux is then freed separately.
    model_free_data(env, &model->Aux);
    if (int rc = lpchg_finish_counts(model, 1, 0, d->NumVars > nv); rc != 0) return fail(model, rc);
    added = true;
  }
  const Summary s = summarize(model);
  if ((new_columns || s.var[0] > 0) && model->Cuts) model_release_ops.free_cuts(model);
  // The element counts that the summary was made with. apply_inputs gets them later, when further
  // columns and rows may have been appended.
  const int nsum = d->NumVars, msum = d->NumConstrs;
  if (int rc = apply_names_and_tags(model, s); rc != 0) return fail(model, rc);
  // The early append has already changed the model, and the summary no longer shows it, so added
  // must be tested too. On this short path the solve results survive, because discard_derived is
  // not reached.
  if (!added && s.names_only()) {
    d->NumTagged = count_tags(d);
    model_reset_pending_changes(model);
    return errors_set_error(env, 0);
  }
  // Bit indices of the summary: constraints 0 deleted, 1 Sense, 2 RHS; variables 0
  // deleted, 1 VType, 2 Obj, 6 piecewise-linear objective.
  const WarmChanges wc{s.rows, s.ranges, s.cols, s.con[0], s.var[0], s.var[1], s.var[2], s.var[6],
                       s.con[2], s.con[1], s.coeffs, s.qterms, s.bounds, s.sos, s.sense, s.gcStructural,
                       s.delq, p->Objs != nullptr};
  // Level 2 keeps the simplex work and Aux in discard_derived, and it is passed on to the scaling
  // step and to lpchg_finish_counts.
  int keep = 0;
  if (int rc = lpchg_warm_keep(model, wc, &keep); rc != 0) return fail(model, rc);
  drop_inputs(model, s.var[0] > 0, s.con[0] > 0);
  prevstart_keep(model);
  discard_derived(model, keep == 2);
  SavedScale saved;
  if (int rc = lpchg_warm_scaling(model, wc, keep, &saved); rc != 0) return fail(model, rc);
  // Bound and sense changes that touch piecewise-linear terms, read before they are applied.
  const int pwlChanges = pwapi_count_column_changes(model);
  // Their conversion below builds the segments in user units: data the scaling decision
  // left in solver form is unscaled first, or segments and bounds would mix the two.
  if (pwlChanges > 0 && d->NumPWLObjVars > 0 && (d->ColScale || d->NegatedCols != 0)) {
    if (d->ColScale) model_drop_dual_norms(model);  // weights of the scale that goes
    model_unscale(model, 0);
  }
  if (int rc = lpchg_apply_linear_values(model); rc != 0) return fail(model, rc);
  if (int rc = multiobj_sync_first(model, s.var[2] > 0, s.objcon != 0); rc != 0) return fail(model, rc);
  if (int rc = lpchg_apply_coeff_changes(model); rc != 0) return fail(model, rc);
  if (int rc = lpchg_merge_qterms(model); rc != 0) return fail(model, rc);
  // Starts from the early append, so that one also leads to the type recount and the rebinding of
  // attributes at the end.
  bool appended = added;
  if ((p->Cols && p->Cols->NumCols > 0) || (p->Rows && p->Rows->NumRows > 0)) {
    if (int rc = model_append_pending(model); rc != 0) return fail(model, rc);
    appended = true;
  }
  // Piecewise-linear terms, objectives and scenarios, over every column of the batch.
  // An invalid piecewise-linear term does not stop the rest of the batch: the update
  // reports it at the end, and the model is not solved until a conversion succeeds.
  int pwlResult = 0;
  // PWLInvalid keeps a model whose terms failed to convert on this path, so a later change of
  // bounds, sense or objective tries the conversion again.
  const bool pwlModel = d->NumPWLObjVars > 0 || d->PWLInvalid;
  if ((pwlModel && (pwlChanges > 0 || s.var[2] > 0)) || s.var[6] > 0) {
    pwlResult = pwapi_apply_pending(model, pwlChanges);
    if (pwlResult != 0 && pwlResult != QRX_ERROR_INVALID_PIECEWISE_OBJ) return fail(model, pwlResult);
  }
  pwapi_free_pending_pwl(env, &p->Pwl);
  if (int rc = multiobj_apply_pending(model); rc != 0) return fail(model, rc);
  if (int rc = scenarios_apply_pending(model); rc != 0) return fail(model, rc);
  if (int rc = apply_inputs(model, nsum, msum, nsum); rc != 0) return fail(model, rc);
  if (int rc = lpchg_apply_sos_changes(model); rc != 0) return fail(model, rc);
  if (s.gcStructural) {
    const int rc = genconstrs_apply_changes(model, p->GenConstrs);
    // The changes are freed before the result is examined, so success and failure both leave none
    // behind.
    genconstrs_free_changes(env, &p->GenConstrs);
    if (rc != 0) return fail(model, rc);
  }
  if (int rc = lpchg_apply_qconstr_changes(model); rc != 0) return fail(model, rc);
  if (int rc = lpchg_apply_bilinear_changes(model); rc != 0) return fail(model, rc);
  if (int rc = lpchg_apply_cone_changes(model); rc != 0) return fail(model, rc);
  // Deletions come last because all the steps before them use the old indices. Removing row 2 any
  // earlier would make a change queued for row 5 land on the wrong row.
  if (s.con[0] > 0)
    if (int rc = lpchg_delete_constrs(model); rc != 0) return fail(model, rc);
  if (s.var[0] > 0)
    if (int rc = lpchg_delete_vars(model); rc != 0) return fail(model, rc);
  // Integer and binary counts can change through a new type, a deleted variable or an appended
  // one; otherwise the stored counts still hold.
  const bool types = s.var[1] > 0 || s.var[0] > 0 || appended;
  if (int rc = lpchg_finish_counts(model, appended, keep, types); rc != 0) return fail(model, rc);
  // At level 2 lpchg_finish_counts leaves the results bound, although discard_derived has already
  // freed the solution records, so they are unbound here.
  if (keep == 2 && !appended) attributes_unbind_results(model);
  lpchg_warm_restore_scaling(model, &saved);
  // Compaction follows the deletions, so only the names and tags of the remaining elements are
  // copied.
  if (int rc = compact_arenas(model); rc != 0) return fail(model, rc);
  d->NumTagged = count_tags(d);
  model_reset_pending_changes(model);
  return errors_set_error(env, pwlResult);
}

// The model is checked before anything is read from it. When recording, the batch has to be
// written out before the update, which empties it, while the sizes are recorded afterwards, when
// they are final. If the update fails, no sizes are recorded.
extern "C" QRX_EXPORT int QRXupdatemodel(QRXmodel* model) {
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  return api_call(model->Env, [&] {
    if (!model->Recording) return lpchg_update_model(model);
    if (int rc = record_pending_changes(model); rc != 0) return rc;
    if (int rc = lpchg_update_model(model); rc != 0) return rc;
    return record_model_sizes(model);
  });
}
