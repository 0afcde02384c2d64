// Polling set-up between a model and its working copies.
#include "model/poll_model.h"

#include "model/model.h"
#include "runtime/poll.h"
#include "runtime/querycb.h"

// Copies an environment's callback details into its polling slot, and links a sub-model's separate
// environment to its parent's through a forwarding callback.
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
  // A skipped installation returns 0 just as a successful one does, so the caller can't tell them
  // apart.
  if (senv->UserCallback || senv == penv || !poll_possible(penv)) return 0;
  const int rc = querycb_set_callback(senv, sub, poll_forward_trampoline, nullptr, penv, 1);
  // Both fields are cleared even when rc reports a failure; PollFunc isn't assigned here.
  senv->PollModel = nullptr;
  senv->PollData = nullptr;
  return rc;
}
