// The IIS result's bookkeeping shared by the IIS methods: counts against the known
// set, merging forced-in elements, reuse of a kept result, and the force copies.
#include <cstring>

#include "analysis/iis.h"
#include "model/iisresult.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"

namespace {

// A missing array equals only an array of all -1.
bool arrays_equal(const int* a, const int* b, int n) {
  if (!a && !b) return true;
  const int* p = a ? a : b;
  if (!a || !b) {
    // With one array missing, n entries of -1 in the other still count as equal, so a caller who
    // sets the defaults explicitly does not lose the kept result.
    for (int k = 0; k < n; ++k)
      if (p[k] != -1) return false;
    return true;
  }
  return n == 0 || std::memcmp(a, b, sizeof(int) * static_cast<std::size_t>(n)) == 0;
}

}  // namespace

// Each row pairs the kept copy with the model's source array, the member holding its length (null
// for one entry per variable) and, for bounds, the bit it stands for. The order of the rows
// without a bit is the order of the element blocks, because iis_force_base adds up the counts of
// the rows before k.
const IisForceArray kIisForceArrays[kIisForceArrayCount] = {
    {&IisResult::ForceLB, &SolverModel::IISLBForce, nullptr, kIisLower},
    {&IisResult::ForceUB, &SolverModel::IISUBForce, nullptr, kIisUpper},
    {&IisResult::ForceConstr, &SolverModel::IISConstrForce, &ModelData::NumConstrs, 0},
    {&IisResult::ForceSOS, &SolverModel::IISSOSForce, &ModelData::NumSOS, 0},
    {&IisResult::ForceQConstr, &SolverModel::IISQConstrForce, &ModelData::NumQConstrs, 0},
    {&IisResult::ForceGenConstr, &SolverModel::IISGenConstrForce, &ModelData::NumGenConstrs, 0},
};

int iis_force_count(const ModelData* d, int k) {
  const IisForceArray& f = kIisForceArrays[k];
  return f.Count ? d->*f.Count : d->NumVars;
}

// Both bound arrays share the elements 0 to NumVars - 1 and differ only by bit, so they start at 0
// and add nothing to later bases. With 5 variables, 3 constraints and 2 SOS, the constraints start
// at 5, the SOS at 8 and the quadratic constraints at 10.
std::int64_t iis_force_base(const ModelData* d, int k) {
  if (kIisForceArrays[k].Bit) return 0;
  std::int64_t base = d->NumVars;
  for (int i = 0; i < k; ++i)
    if (!kIisForceArrays[i].Bit) base += iis_force_count(d, i);
  return base;
}

void iis_count_result(const SolverModel* model, const int* members, const int* known, int cons[2], int bounds[2]) {
  const std::int64_t n = model->Data->NumVars, total = iisresult_space(model);
  // The kept result's own array has the length it was stored with, which may differ from the
  // model's present element count; the loop stops at the smaller of the two.
  const std::int64_t size = model->Iis && members == iisresult_of(model)->Members ? iisresult_of(model)->Size : total;
  cons[0] = cons[1] = bounds[0] = bounds[1] = 0;
  for (std::int64_t e = 0; e < size && e < total; ++e) {
    const int v = members[e];
    if (e < n) {
      for (const int bit : {kIisLower, kIisUpper})
        if (v & bit) {
          // A column with both bits set counts as two bounds. Slot 1 counts the members, slot 0
          // those of them that are also known.
          ++bounds[1];
          if (known && (known[e] & bit)) ++bounds[0];
        }
    } else if (v > 0) {
      // Negative marks, such as the -1 of a row that can never be violated, fall outside both
      // counts.
      ++cons[1];
      if (known && known[e]) ++cons[0];
    }
  }
}

void iis_merge_forced(const SolverModel* model, int* members, const int* known, int* complete) {
  const std::int64_t n = model->Data->NumVars, total = iisresult_space(model);
  bool all = true;
  for (std::int64_t e = 0; e < total; ++e) {
    if (e < n) {
      members[e] |= known[e] & (kIisLower | kIisUpper);
      // A single bit that is not known makes the set incomplete: members 3 against known 1 leaves
      // the upper bound undecided.
      if ((members[e] & ~known[e]) & (kIisLower | kIisUpper)) all = false;
    } else {
      // This overwrites a negative mark too, so a forced constraint becomes a member before the
      // completeness test looks at it.
      if (known[e]) members[e] = 1;
      if (members[e] > 0 && !known[e]) all = false;
    }
  }
  if (complete) *complete = all ? 1 : 0;
}

// Reuse needs a minimal result of the present element count and force arrays equal to those copied
// by iis_copy_force_arrays.
int iis_result_still_valid(const SolverModel* model) {
  const IisResult* r = iisresult_of(model);
  if (!r || !r->Members || !r->Minimal || r->Size != iisresult_space(model)) return 0;
  for (int k = 0; k < kIisForceArrayCount; ++k) {
    const IisForceArray& f = kIisForceArrays[k];
    if (!arrays_equal(r->*f.Copy, model->*f.Source, iis_force_count(model->Data, k))) return 0;
  }
  return 1;
}

int iis_copy_force_arrays(SolverModel* model) {
  SolverEnv* env = model->Env;
  IisResult* r = iisresult_of(model);
  for (int k = 0; k < kIisForceArrayCount; ++k) {
    const IisForceArray& f = kIisForceArrays[k];
    int*& copy = r->*f.Copy;
    if (copy) malloc_free(env, copy);
    // Cleared before anything can fail, so neither an absent source nor a failed allocation leaves
    // a pointer to freed memory.
    copy = nullptr;
    const int* src = model->*f.Source;
    if (!src) continue;
    const int cnt = iis_force_count(model->Data, k);
    // The extra entry keeps the request above zero bytes when the count is 0.
    copy = static_cast<int*>(malloc_alloc(env, sizeof(int) * (static_cast<std::size_t>(cnt) + 1)));
    if (!copy) return QRX_ERROR_OUT_OF_MEMORY;
    if (cnt > 0) std::memcpy(copy, src, sizeof(int) * static_cast<std::size_t>(cnt));
  }
  return 0;
}
