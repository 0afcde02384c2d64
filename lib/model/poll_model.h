#pragma once
// Polling set-up between a model and the models solved on its behalf (working copies,
// auxiliary models): see runtime/poll.h.
struct SolverModel;

// Copies the model environment's user callback, its callback state's model and the
// user data into that environment's polling slot; clears the slot when the
// environment has no callback or no callback state.
void poll_capture_parent(SolverModel* model) noexcept;
// Installs poll_forward_trampoline on the sub-model's environment (user data: the
// parent's environment, polling slot emptied) when that environment has no callback
// of its own, is not the parent's, and the parent's environment has a user callback
// or an armed polling slot. The installation's code (0 or 10001), else 0.
int poll_forward_to_submodel(SolverModel* parent, SolverModel* sub) noexcept;
