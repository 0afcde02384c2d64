#pragma once
// The interrupt signal: QRXsetsignal turns the terminal's interrupt key into a
// terminate request for one model's solve until the solve's entry point restores
// the handler that was in place. One model of the process at a time owns it.

struct SolverModel;

// Puts back the interrupt action that QRXsetsignal replaced on this model, when it
// installed one and QUOR_PAR_NOSIGNALS is 0. Nothing for an invalid model. Called by
// the solve entry points when they return.
void signal_restore(SolverModel* model) noexcept;
// The same for a solve thread that still holds the model busy: no model check.
void signal_restore_at_solve_end(SolverModel* model) noexcept;
// Model free: when the model still owns the interrupt signal, its saved action is put
// back whatever QUOR_PAR_NOSIGNALS says now; the saved record is freed.
void signal_forget_model(SolverModel* model) noexcept;
// The handler itself: async-signal-safe. Writes "\nInterrupt request received\n" to
// standard output, sets the terminate flag of the owning model's environment; the
// action is back at the default once it runs, so a second interrupt ends the process.
extern "C" void signal_sigint_handler(int signo);
