// The clique table (see cliqueset.h). Every array comes from the environment's tracked
// allocator; growth keeps the old contents when it fails.
#include "mip/cliqueset.h"

#include <algorithm>
#include <cstring>

#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace {

// Members at which the table is full beyond use, whatever its limit.
constexpr std::int64_t kMaxMembers = 2000000000;
// The limit grows by this factor under an aggressive clique level.
constexpr std::int64_t kAggressiveFactor = 1000;
// Growth: new capacity = kGrowth x old + kGrowthStep.
constexpr double kGrowth = 1.2;
constexpr int kGrowthStep = 100;

int col_of(int lit) { return lit >= 0 ? lit : -lit - 1; }

// Reallocates *p to n ints; false (and *p untouched) when that fails.
bool grow(SolverEnv* env, int** p, int n) {
  void* q = malloc_realloc(env, *p, sizeof(int) * static_cast<std::size_t>(n));
  if (!q) return false;
  *p = static_cast<int*>(q);
  return true;
}

}  // namespace

int cliqueset_create(CliqueTable** out, MipState* state, int capacity, std::int64_t limit) {
  *out = nullptr;
  SolverEnv* env = state->model->Env;
  const int n = state->model->Data->NumVars;
  auto* t = static_cast<CliqueTable*>(malloc_calloc(env, 1, sizeof(CliqueTable)));
  if (!t) return 10001;
  t->owner = state;
  t->columns = n;
  if (state->cut.level[kCutClique] >= 2) limit *= kAggressiveFactor;
  t->limit = static_cast<int>(std::min(limit, kMaxMembers));
  const int a = std::max(capacity, 0);
  t->start_cap = t->member_cap = a;
  const auto nn = static_cast<std::size_t>(std::max(n, 1));
  const auto aa = static_cast<std::size_t>(std::max(a, 1));
  t->starts = static_cast<int*>(malloc_calloc(env, aa + 1, sizeof(int)));
  t->pos_head = static_cast<int*>(malloc_alloc(env, nn * sizeof(int)));
  t->neg_head = static_cast<int*>(malloc_alloc(env, nn * sizeof(int)));
  t->pos_count = static_cast<int*>(malloc_calloc(env, nn, sizeof(int)));
  t->neg_count = static_cast<int*>(malloc_calloc(env, nn, sizeof(int)));
  t->slot_clique = static_cast<int*>(malloc_alloc(env, aa * sizeof(int)));
  t->slot_next = static_cast<int*>(malloc_alloc(env, aa * sizeof(int)));
  t->slot_lit = static_cast<int*>(malloc_alloc(env, aa * sizeof(int)));
  if (!t->starts || !t->pos_head || !t->neg_head || !t->pos_count || !t->neg_count || !t->slot_clique ||
      !t->slot_next || !t->slot_lit) {
    cliqueset_free(env, &t);
    return 10001;
  }
  std::fill(t->pos_head, t->pos_head + n, -1);
  std::fill(t->neg_head, t->neg_head + n, -1);
  *out = t;
  return 0;
}

void cliqueset_free(SolverEnv* env, CliqueTable** slot) {
  if (!slot || !*slot) return;
  CliqueTable* t = *slot;
  for (int* p : {t->starts, t->pos_head, t->neg_head, t->slot_clique, t->slot_next, t->slot_lit, t->pos_count,
                 t->neg_count})
    malloc_free(env, p);
  malloc_free(env, t);
  *slot = nullptr;
}

int cliqueset_fill_state(const CliqueTable* t) {
  if (t->members >= kMaxMembers || t->members / 4 >= t->limit) return 2;
  return t->members >= t->limit ? 1 : 0;
}

int cliqueset_add_clique(SolverEnv* env, CliqueTable* t, int size, const int* lits) {
  if (size <= 0) return 0;
  if (t->count + 1 >= t->start_cap) {
    const int cap = static_cast<int>(kGrowth * t->start_cap) + kGrowthStep;
    if (!grow(env, &t->starts, cap + 1)) return 10001;
    t->start_cap = cap;
  }
  if (t->member_cap < t->members + size) {
    const int cap = std::max(static_cast<int>(kGrowth * t->member_cap) + kGrowthStep, t->members + size);
    // The three arrays grow together or the capacity stays: a partly grown set keeps
    // the old capacity, which the larger blocks still hold.
    if (!grow(env, &t->slot_clique, cap) || !grow(env, &t->slot_next, cap) || !grow(env, &t->slot_lit, cap))
      return 10001;
    t->member_cap = cap;
  }
  t->starts[t->count] = t->members;
  for (int i = 0; i < size; ++i) {
    const int slot = t->members + i;
    const int lit = lits[i];
    const int j = col_of(lit);
    int* head = lit >= 0 ? &t->pos_head[j] : &t->neg_head[j];
    t->slot_lit[slot] = lit;
    t->slot_clique[slot] = t->count;
    t->slot_next[slot] = *head;
    *head = slot;
    (lit >= 0 ? t->pos_count : t->neg_count)[j] += 1;
  }
  t->starts[t->count + 1] = t->members + size;
  t->count += 1;
  t->members += size;
  return 0;
}

int cliqueset_common_clique(const CliqueTable* t, int lit1, int lit2, double* work) {
  double w = 2;
  int result = -1;
  const int j1 = col_of(lit1), j2 = col_of(lit2);
  int a = lit1 >= 0 ? t->pos_head[j1] : t->neg_head[j1];
  int b = lit2 >= 0 ? t->pos_head[j2] : t->neg_head[j2];
  // Both chains descend in clique number: walk them together to the first match.
  while (a >= 0 && b >= 0) {
    w += 2;
    const int ca = t->slot_clique[a], cb = t->slot_clique[b];
    if (ca == cb) {
      result = ca;
      break;
    }
    if (ca > cb) a = t->slot_next[a];
    else b = t->slot_next[b];
  }
  if (work) *work += w;
  return result;
}

void cliqueset_literal_counts(const CliqueTable* t, int col, int* positive, int* negative) {
  *positive = t->pos_count[col];
  *negative = t->neg_count[col];
}
