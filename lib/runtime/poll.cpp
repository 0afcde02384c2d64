// Callback polling through parent environments.
#include "runtime/poll.h"

#include "runtime/querycb.h"

// Turns progress elsewhere into POLLING reports through querycb_invoke; a null gate counts as
// open.
void poll_callback(SolverEnv* env, const PollGate* gate) noexcept {
  if (!poll_possible(env)) return;
  if (gate && !(gate->next && gate->next->active)) return;
  querycb_invoke(env, nullptr, kCbPolling);
}

// usrdata must point to a live SolverEnv, because poll_possible reads it straight away.
int poll_forward_trampoline(SolverModel*, void*, int, void* usrdata) {
  poll_callback(static_cast<SolverEnv*>(usrdata), nullptr);
  return 0;
}
