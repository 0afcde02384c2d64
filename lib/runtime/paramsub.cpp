// Concurrent, multi-objective and tuning environments: derived environments kept in
// slot arrays by their owner, made on first request.
#include "runtime/paramsub.h"

#include <cstdint>

#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"
#include "remote/client.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/param.h"

namespace {

// The environment of slot `index` of an owner's array, made from `source` when the
// slot is empty. `owner` allocates the array. `remote` creates the server-side
// counterpart when the owner is remote (NULL otherwise). NULL on any failure; a made
// environment whose counterpart fails stays in its slot.
template <class Remote>
SolverEnv* slot_env(SolverEnv* owner, SolverEnv* source, SolverEnv**& slots, int& count, int index,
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

void release_all(SolverEnv* owner, SolverEnv**& slots, int& count) noexcept {
  for (int k = 0; k < count; ++k) param_env_release(&slots[k]);
  malloc_free(owner, slots);
  slots = nullptr;
  count = 0;
}

}  // namespace

void param_free_concurrent_envs(SolverModel* model) noexcept {
  release_all(model->Env, model->ConcurrentEnvs, model->NumConcurrentEnvs);
}

void param_free_multiobj_envs(SolverModel* model) noexcept {
  release_all(model->Env, model->MultiObjEnvs, model->NumMultiObjEnvs);
}

void param_free_tune_envs(SolverEnv* env) noexcept { release_all(env, env->TuneEnvs, env->NumTuneEnvs); }

extern "C" QRX_EXPORT QRXenv* QRXgetconcurrentenv(QRXmodel* model, int num) {
  if (misc_check_model(model) != 0 || num < 0 || num > 63) return nullptr;
  return slot_env(model->Env, model->Env, model->ConcurrentEnvs, model->NumConcurrentEnvs, num, [&] {
    return model->RemoteId > 0 ? client_new_concurrent_env(model, num) : 0;
  });
}

extern "C" QRX_EXPORT QRXenv* QRXgetmultiobjenv(QRXmodel* model, int num) {
  if (misc_check_model(model) != 0 || num < 0) return nullptr;
  return slot_env(model->Env, model->Env, model->MultiObjEnvs, model->NumMultiObjEnvs, num, [&] {
    return model->RemoteId > 0 ? client_new_multiobj_env(model, num) : 0;
  });
}

extern "C" QRX_EXPORT QRXenv* QRXgettuneenv(QRXenv* env, int num) {
  if (misc_check_env(env) != 0 || num < 0) return nullptr;
  return slot_env(env, env, env->TuneEnvs, env->NumTuneEnvs, num, [&] {
    return env->RemoteRole > 0 ? client_get_tune_env(env, num) : 0;
  });
}

extern "C" QRX_EXPORT void QRXdiscardconcurrentenvs(QRXmodel* model) {
  if (misc_check_model(model) != 0) return;
  if (model->RemoteId > 0) client_discard_concurrent_envs(model);
  param_free_concurrent_envs(model);
}

extern "C" QRX_EXPORT void QRXdiscardmultiobjenvs(QRXmodel* model) {
  if (misc_check_model(model) != 0) return;
  if (model->RemoteId > 0) client_discard_multiobj_envs(model);
  param_free_multiobj_envs(model);
}

extern "C" QRX_EXPORT void QRXdiscardtuneenvs(QRXenv* env) {
  if (misc_check_env(env) != 0) return;
  if (env->RemoteRole > 0) client_discard_tune_envs(env);
  param_free_tune_envs(env);
}
