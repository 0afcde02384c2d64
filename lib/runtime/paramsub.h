#pragma once
// Environments of their own for the solvers of a concurrent run, the objectives of a
// multi-objective run (both kept by a model, see model/paramsub_model.h) and the runs
// of the tuning tool (kept by an environment). Each is a derived environment made on
// first request; making one locks LogFile on every environment of its master.
#include <cstdint>

#include "runtime/malloc.h"
#include "runtime/param.h"

// Release every tuning environment of env, free the array, count 0.
void param_free_tune_envs(SolverEnv* env) noexcept;

// Releases every environment of an owner's array, frees the array, count 0.
void param_release_slots(SolverEnv* owner, SolverEnv**& slots, int& count) noexcept;

// The environment of slot `index` of an owner's array, made from `source` when the
// slot is empty. `owner` allocates the array. `remote` creates the server-side
// counterpart when the owner is remote (NULL otherwise). NULL on any failure; a made
// environment whose counterpart fails stays in its slot.
template <class Remote>
SolverEnv* param_slot_env(SolverEnv* owner, SolverEnv* source, SolverEnv**& slots, int& count, int index,
                          Remote&& remote) noexcept {
  if (index >= count) {
    const std::int64_t want = static_cast<std::int64_t>(index) + 1;
    void* grown = malloc_realloc(owner, slots, static_cast<std::size_t>(want) * sizeof(SolverEnv*));
    if (!grown) return nullptr;
    slots = static_cast<SolverEnv**>(grown);
    for (std::int64_t k = count; k < want; ++k) slots[k] = nullptr;
    count = static_cast<int>(want);
  }
  if (SolverEnv* made = slots[index]) return made;
  if (param_env_copy(source, &slots[index], 0) != 0) return nullptr;
  if (remote() != 0) return nullptr;
  // The table is shared with the master: from now on no environment of this master
  // can switch its log file.
  param_lock_logfile(slots[index]);
  return slots[index];
}
