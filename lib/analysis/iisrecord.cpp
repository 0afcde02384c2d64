// The IIS result's bookkeeping shared by the IIS methods: counts against the known
// set, merging forced-in elements, reuse of a kept result, and the force copies.
#include <cstring>

#include "analysis/iis.h"
#include "model/iisresult.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"

namespace {

// The model's force arrays in the order of the result's copies, with their lengths.
struct ForcePair {
  int* IisResult::*Copy;
  int* SolverModel::*Source;
  int ModelData::*Count;  // NULL: the variable count
};
constexpr ForcePair kForce[] = {
    {&IisResult::ForceLB, &SolverModel::IISLBForce, nullptr},
    {&IisResult::ForceUB, &SolverModel::IISUBForce, nullptr},
    {&IisResult::ForceConstr, &SolverModel::IISConstrForce, &ModelData::NumConstrs},
    {&IisResult::ForceSOS, &SolverModel::IISSOSForce, &ModelData::NumSOS},
    {&IisResult::ForceQConstr, &SolverModel::IISQConstrForce, &ModelData::NumQConstrs},
    {&IisResult::ForceGenConstr, &SolverModel::IISGenConstrForce, &ModelData::NumGenConstrs},
};

int count_of(const ModelData* d, const ForcePair& f) { return f.Count ? d->*f.Count : d->NumVars; }

// A missing array equals only an array of all -1.
bool arrays_equal(const int* a, const int* b, int n) {
  if (!a && !b) return true;
  const int* p = a ? a : b;
  if (!a || !b) {
    for (int k = 0; k < n; ++k)
      if (p[k] != -1) return false;
    return true;
  }
  return n == 0 || std::memcmp(a, b, sizeof(int) * static_cast<std::size_t>(n)) == 0;
}

}  // namespace

void iis_count_result(const SolverModel* model, const int* members, const int* known, int cons[2], int bounds[2]) {
  const std::int64_t n = model->Data->NumVars, total = iisresult_space(model);
  const std::int64_t size = model->Iis && members == iisresult_of(model)->Members ? iisresult_of(model)->Size : total;
  cons[0] = cons[1] = bounds[0] = bounds[1] = 0;
  for (std::int64_t e = 0; e < size && e < total; ++e) {
    const int v = members[e];
    if (e < n) {
      for (const int bit : {kIisLower, kIisUpper})
        if (v & bit) {
          ++bounds[1];
          if (known && (known[e] & bit)) ++bounds[0];
        }
    } else if (v > 0) {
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
      if ((members[e] & ~known[e]) & (kIisLower | kIisUpper)) all = false;
    } else {
      if (known[e]) members[e] = 1;
      if (members[e] > 0 && !known[e]) all = false;
    }
  }
  if (complete) *complete = all ? 1 : 0;
}

int iis_result_still_valid(const SolverModel* model) {
  const IisResult* r = iisresult_of(model);
  if (!r || !r->Members || !r->Minimal || r->Size != iisresult_space(model)) return 0;
  for (const ForcePair& f : kForce)
    if (!arrays_equal(r->*f.Copy, model->*f.Source, count_of(model->Data, f))) return 0;
  return 1;
}

int iis_copy_force_arrays(SolverModel* model) {
  SolverEnv* env = model->Env;
  IisResult* r = iisresult_of(model);
  for (const ForcePair& f : kForce) {
    int*& copy = r->*f.Copy;
    if (copy) malloc_free(env, copy);
    copy = nullptr;
    const int* src = model->*f.Source;
    if (!src) continue;
    const int cnt = count_of(model->Data, f);
    copy = static_cast<int*>(malloc_alloc(env, sizeof(int) * (static_cast<std::size_t>(cnt) + 1)));
    if (!copy) return QRX_ERROR_OUT_OF_MEMORY;
    if (cnt > 0) std::memcpy(copy, src, sizeof(int) * static_cast<std::size_t>(cnt));
  }
  return 0;
}
