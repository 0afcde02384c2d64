// The MIP-road solution record: creation with the values a record holds before any
// search wrote it, the list of distinct solutions found, and release.
#include "model/savedsols.h"

#include <algorithm>
#include <cstring>

#include "model/mipquality.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kRowPoolSolutions = param_row("PoolSolutions");
constexpr int kFirstCapacity = 100;
// Growth of the list: capacity * kGrowFactor + kGrowAdd.
constexpr double kGrowFactor = 1.2;
// Starting from 100 slots the list grows to 220, then to 364.
constexpr int kGrowAdd = 100;

// Weighted sum, accumulated from the last column to the first.
double weighted_sum(int n, const double* x) {
  // The weight of column j is 1 / (j + 1): x = (2, 4, 3) gives 1 + 2 + 2 = 5. The sums are
  // compared exactly, so the order of accumulation must stay the same for all stored solutions.
  double s = 0;
  for (int j = n - 1; j >= 0; --j) s += x[j] / (j + 1);
  return s;
}

// <0, 0, >0 as (v, s, x) is below, equal to, above stored solution k (exact comparison).
int compare(const SavedSolutionStore* st, int k, double v, double s, const double* x, int n) {
  // The objective decides first and the sum second; the vectors are read only when both agree,
  // which keeps most comparisons short.
  if (v != st->Objs[k]) return v < st->Objs[k] ? -1 : 1;
  if (s != st->Sums[k]) return s < st->Sums[k] ? -1 : 1;
  const double* y = st->Vectors[k];
  for (int j = 0; j < n; ++j)
    if (x[j] != y[j]) return x[j] < y[j] ? -1 : 1;
  return 0;
}

double* copy_vector(SolverEnv* env, const double* x, int n) {
  // Asks for at least one element, so a null result means failure even for a model without
  // columns. The caller owns the copy.
  auto* v = static_cast<double*>(malloc_alloc(env, sizeof(double) * static_cast<std::size_t>(std::max(n, 1))));
  if (v && n > 0) std::memcpy(v, x, sizeof(double) * static_cast<std::size_t>(n));
  return v;
}

// Resizes the three list arrays to cap slots; a failure leaves them as they were.
int resize_list(SolverEnv* env, SavedSolutionStore* st, int cap) {
  const std::size_t c = static_cast<std::size_t>(cap);
  auto* v = static_cast<double**>(malloc_alloc(env, c * sizeof(double*)));
  auto* s = static_cast<double*>(malloc_alloc(env, c * sizeof(double)));
  auto* o = static_cast<double*>(malloc_alloc(env, c * sizeof(double)));
  // The old arrays are released only once all three new ones exist. cap must be at least Count, or
  // the copies below would overrun.
  if (!v || !s || !o) {
    malloc_free(env, v);
    malloc_free(env, s);
    malloc_free(env, o);
    return 10001;
  }
  std::fill(v, v + c, nullptr);
  std::fill(s, s + c, 0.0);
  std::fill(o, o + c, 0.0);
  const std::size_t keep = static_cast<std::size_t>(st->Count);
  // A fresh record has null arrays, which must not be handed to memcpy.
  if (keep > 0) {
    std::memcpy(v, st->Vectors, keep * sizeof(double*));
    std::memcpy(s, st->Sums, keep * sizeof(double));
    std::memcpy(o, st->Objs, keep * sizeof(double));
  }
  // Frees the table of pointers, not the vectors, which the new table now holds.
  malloc_free(env, st->Vectors);
  malloc_free(env, st->Sums);
  malloc_free(env, st->Objs);
  st->Vectors = v;
  st->Sums = s;
  st->Objs = o;
  st->Capacity = cap;
  return 0;
}

}  // namespace

int savedsols_create(SolverEnv* env, SavedSolutionStore** out) {
  *out = nullptr;
  // Zeroed memory supplies the null lists and zero counts; only fields with another starting value
  // are set below. Capacity 0 later tells savedsols_add_solution to set up the list.
  auto* s = static_cast<SavedSolutionStore*>(malloc_calloc(env, 1, sizeof(SavedSolutionStore)));
  if (!s) return 10001;
  s->Status = kStatusLoaded;
  s->ObjVal = kSolverInfinity;
  s->ObjBound = -kSolverInfinity;
  s->ObjBoundC = -kSolverInfinity;
  s->PoolObjBound = -kSolverInfinity;
  s->FirstSolNode = kSolverInfinity;
  s->MIPGap = kSolverInfinity;
  s->ConcurrentJobs = -1;
  s->DistributedJobs = -1;
  s->ConcurrentWinner = -1;
  s->BestObj = kSolverInfinity;
  // A negative first column switches off the scenario lookup in savedsols_add_solution.
  s->ScenFirstCol = -1;
  s->BoundVioIndex = s->ConstrVioIndex = s->IntVioIndex = -1;
  *out = s;
  return 0;
}

// Empties the solution list and the scenario solutions but keeps the record and its X. Pointers
// and counts are reset, so the record can be filled again.
void savedsols_free_solutions(SolverEnv* env, SavedSolutionStore* st) {
  if (!st) return;
  for (int k = 0; k < st->Count; ++k) malloc_free(env, st->Vectors[k]);
  malloc_free(env, st->Vectors);
  malloc_free(env, st->Sums);
  malloc_free(env, st->Objs);
  st->Vectors = nullptr;
  st->Sums = st->Objs = nullptr;
  st->Count = st->Capacity = 0;
  for (int k = 0; k < st->ScenCount; ++k) malloc_free(env, st->ScenVectors[k]);
  malloc_free(env, st->ScenVectors);
  malloc_free(env, st->ScenObjs);
  st->ScenVectors = nullptr;
  st->ScenObjs = nullptr;
  st->ScenCount = 0;
}

void savedsols_free(SolverEnv* env, SavedSolutionStore** slot) {
  if (!slot || !*slot) return;
  savedsols_free_solutions(env, *slot);
  malloc_free(env, (*slot)->X);
  malloc_free(env, *slot);
  *slot = nullptr;
}

// Gives the model an empty list with its first slots. An existing record is reused: its lists are
// dropped and BestObj is reset, while fields such as LargestCount keep their values.
int savedsols_init(SolverModel* model) {
  SolverEnv* env = model->Env;
  const bool created = !model->Saved;
  if (created) {
    if (int rc = savedsols_create(env, &model->Saved); rc != 0) return rc;
  }
  SavedSolutionStore* st = model->Saved;
  savedsols_free_solutions(env, st);
  // A record made here goes again when its list cannot be had.
  const auto fail = [&] {
    savedsols_free_solutions(env, st);
    if (created) savedsols_free(env, &model->Saved);
    return 10001;
  };
  if (resize_list(env, st, kFirstCapacity) != 0) return fail();
  // The worst value in the model's own sense: plus infinity for sense 1, minus infinity for -1.
  st->BestObj = model->Data->ObjSense * kSolverInfinity;
  const int scen = std::max(model->Data->NumScenarios, 0);
  if (scen > 0) {
    // A null vector means the scenario has no solution yet; its infinite objective lets the first
    // finite one win.
    st->ScenVectors = static_cast<double**>(malloc_calloc(env, static_cast<std::size_t>(scen), sizeof(double*)));
    st->ScenObjs = static_cast<double*>(malloc_alloc(env, sizeof(double) * static_cast<std::size_t>(scen)));
    if (!st->ScenVectors || !st->ScenObjs) {
      malloc_free(env, st->ScenVectors);
      malloc_free(env, st->ScenObjs);
      // fail() frees these fields through savedsols_free_solutions, so they must be null by then.
      st->ScenVectors = nullptr;
      st->ScenObjs = nullptr;
      return fail();
    }
    std::fill(st->ScenObjs, st->ScenObjs + scen, kSolverInfinity);
    st->ScenCount = scen;
  }
  return 0;
}

// Finds the position, obtains all memory, and only then changes the list. x must hold NumVars
// values. A duplicate returns 0 with *added left at 0.
int savedsols_add_solution(SolverModel* model, const double* x, int* added) {
  if (added) *added = 0;
  SolverEnv* env = model->Env;
  if (!model->Saved || model->Saved->Capacity == 0) {
    if (int rc = savedsols_init(model); rc != 0) return rc;
  }
  SavedSolutionStore* st = model->Saved;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  const double v = quality_objective_value(model, x);
  const double s = weighted_sum(n, x);
  int p = 0;
  // The list ascends by compare(), so the scan stops at the first larger entry, which is where the
  // new solution goes.
  while (p < st->Count) {
    const int c = compare(st, p, v, s, x, n);
    if (c == 0) return 0;  // a duplicate
    if (c < 0) break;
    ++p;
  }
  if (st->Count >= st->Capacity) {
    const int cap = static_cast<int>(kGrowFactor * st->Capacity + kGrowAdd);
    if (int rc = resize_list(env, st, cap); rc != 0) return rc;
  }
  double* copy = copy_vector(env, x, n);
  if (!copy) return 10001;
  // The scenario's copy is made before the list changes, so a failure leaves both.
  double* scen_copy = nullptr;
  int scen = -1;
  if (st->ScenCount > 0 && st->ScenFirstCol >= 0) {
    // The first column above 0.5 in the block names the scenario: with ScenFirstCol 10 and x[11] =
    // 1 it is scenario 1. The values are tested against 0.5 because solution values need not be
    // exact integers.
    for (int k = 0; k < st->ScenCount && st->ScenFirstCol + k < n; ++k)
      if (x[st->ScenFirstCol + k] > 0.5) {
        scen = k;
        break;
      }
    // A buffer is needed only for the scenario's first solution; later ones overwrite it. It is
    // separate from the list's copy, which trimming may free.
    if (scen >= 0 && v < st->ScenObjs[scen] && !st->ScenVectors[scen]) {
      scen_copy = copy_vector(env, x, n);
      if (!scen_copy) {
        malloc_free(env, copy);
        return 10001;
      }
    }
  }
  for (int k = st->Count; k > p; --k) {
    st->Vectors[k] = st->Vectors[k - 1];
    st->Sums[k] = st->Sums[k - 1];
    st->Objs[k] = st->Objs[k - 1];
  }
  st->Vectors[p] = copy;
  st->Sums[p] = s;
  st->Objs[p] = v;
  ++st->Count;
  const int keep = std::max(param_int<kRowPoolSolutions>(env), 1);
  // Drops the worst entries from the end. The new solution may be among them, and *added is still
  // 1.
  while (st->Count > keep) {
    --st->Count;
    malloc_free(env, st->Vectors[st->Count]);
    st->Vectors[st->Count] = nullptr;
  }
  // For sense -1, BestObj 10 and Objs[0] = -12 give min(-10, -12) = -12, hence a best of 12.
  const int sense = d->ObjSense;
  // The best objective in the model's own sense; the list holds minimisation form.
  st->BestObj = sense * std::min(sense * st->BestObj, st->Objs[0]);
  st->LargestCount = std::max(st->LargestCount, st->Count);
  if (scen >= 0 && v < st->ScenObjs[scen]) {
    if (scen_copy) st->ScenVectors[scen] = scen_copy;
    else if (n > 0) std::memcpy(st->ScenVectors[scen], x, sizeof(double) * static_cast<std::size_t>(n));
    st->ScenObjs[scen] = v;
  }
  if (added) *added = 1;
  return 0;
}

// The record keeps ownership: the pointer holds only until the solution is trimmed or freed. Index
// 0 is the best solution.
const double* savedsols_solution(const SavedSolutionStore* st, int k) {
  return st && k >= 0 && k < st->Count ? st->Vectors[k] : nullptr;
}
