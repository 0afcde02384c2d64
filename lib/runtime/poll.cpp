// Callback polling through parent environments.
#include "runtime/poll.h"

#include "model/model.h"
#include "runtime/querycb.h"

namespace {

bool can_poll(const SolverEnv* env) { return env->UserCallback || env->PollFunc; }

}  // namespace

void poll_capture_parent(SolverModel* model) noexcept {
  SolverEnv* env = model->Env;
  if (env->UserCallback && env->CbState) {
    env->PollFunc = env->UserCallback;
    env->PollModel = env->CbState->model;
    env->PollData = env->CbState->usrdata;
  } else {
    env->PollFunc = nullptr;
    env->PollModel = nullptr;
    env->PollData = nullptr;
  }
}

int poll_forward_to_submodel(SolverModel* parent, SolverModel* sub) noexcept {
  SolverEnv* penv = parent->Env;
  SolverEnv* senv = sub->Env;
  if (senv->UserCallback || senv == penv || !can_poll(penv)) return 0;
  const int rc = querycb_set_callback(senv, sub, poll_forward_trampoline, nullptr, penv, 1);
  senv->PollModel = nullptr;
  senv->PollData = nullptr;
  return rc;
}

void poll_callback(SolverEnv* env, const PollGate* gate) noexcept {
  if (!can_poll(env)) return;
  if (gate && !(gate->next && gate->next->active)) return;
  querycb_invoke(env, nullptr, kCbPolling);
}

int poll_forward_trampoline(SolverModel*, void*, int, void* usrdata) {
  poll_callback(static_cast<SolverEnv*>(usrdata), nullptr);
  return 0;
}
