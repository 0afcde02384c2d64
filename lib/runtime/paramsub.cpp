// Tuning environments, and the slot arrays in which owners keep their derived
// environments, made on first request.
#include "runtime/paramsub.h"

#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/envremote.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/param.h"

// Both arguments are references to the owner's fields, so the owner is left with a null array and
// count 0, and a second call finds nothing to do.
void param_release_slots(SolverEnv* owner, SolverEnv**& slots, int& count) noexcept {
  for (int k = 0; k < count; ++k) param_env_release(&slots[k]);
  malloc_free(owner, slots);
  slots = nullptr;
  count = 0;
}

void param_free_tune_envs(SolverEnv* env) noexcept { param_release_slots(env, env->TuneEnvs, env->NumTuneEnvs); }

extern "C" QRX_EXPORT QRXenv* QRXgettuneenv(QRXenv* env, int num) {
  if (misc_check_env(env) != 0 || num < 0) return nullptr;
  // The environment is both owner and source here. Asking for num 3 first grows the array to four
  // slots but makes only the last one.
  return param_slot_env(env, env, env->TuneEnvs, env->NumTuneEnvs, num, [&] {
    return env->RemoteRole > 0 ? envremote_ops.get_tune_env(env, num) : 0;
  });
}

extern "C" QRX_EXPORT void QRXdiscardtuneenvs(QRXenv* env) {
  if (misc_check_env(env) != 0) return;
  if (env->RemoteRole > 0) envremote_ops.discard_tune_envs(env);
  param_free_tune_envs(env);
}
