// The interrupt handler and its installation around a solve.
#include "model/signal.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"

namespace {

constexpr int kRowNoSignals = param_row("QUOR_PAR_NOSIGNALS");

// The model whose solve an interrupt stops. Read by the handler, so it is a
// lock-free atomic, as is the terminate flag the handler sets.
std::atomic<SolverModel*> g_signal_model{nullptr};
static_assert(std::atomic<SolverModel*>::is_always_lock_free);
static_assert(std::atomic_ref<std::int32_t>::is_always_lock_free);

struct SavedAction {
  struct sigaction action;
};

bool signals_off(const SolverModel* model) { return param_int<kRowNoSignals>(model->Env) != 0; }

// Puts the model's saved action back and gives up the signal model when it is this one.
void put_back(SolverModel* model) {
  auto* saved = static_cast<SavedAction*>(model->SignalSaved);
  if (saved) sigaction(SIGINT, &saved->action, nullptr);
  SolverModel* expected = model;
  g_signal_model.compare_exchange_strong(expected, nullptr);
  malloc_free(model->Env, saved);
  model->SignalSaved = nullptr;
  model->SignalInstalled = 0;
}

}  // namespace

extern "C" void signal_sigint_handler(int) {
  // Only async-signal-safe work here: write(2), atomic stores. SA_RESETHAND has
  // already put the default action back, so the next interrupt ends the process.
  const int saved_errno = errno;
  static constexpr char kLine[] = "\nInterrupt request received\n";
  const ssize_t written = write(STDOUT_FILENO, kLine, sizeof kLine - 1);
  (void)written;
  if (SolverModel* model = g_signal_model.load(std::memory_order_acquire)) {
    // A remote model's solve forwards the request to its server at its next limit
    // check; the handler itself never talks to the network.
    if (SolverEnv* env = model->Env) misc_terminate_env(env);
  }
  errno = saved_errno;
}

extern "C" QRX_EXPORT int QRXsetsignal(QRXmodel* model) {
  if (int rc = misc_check_model(model); rc != 0) return rc;
  if (signals_off(model)) return 0;
  if (!model->SignalSaved) {
    auto* saved = static_cast<SavedAction*>(malloc_calloc(model->Env, 1, sizeof(SavedAction)));
    if (!saved) return QRX_ERROR_OUT_OF_MEMORY;
    model->SignalSaved = saved;
  }
  struct sigaction action {};
  action.sa_handler = signal_sigint_handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  g_signal_model.store(model, std::memory_order_release);
  struct sigaction previous {};
  if (sigaction(SIGINT, &action, &previous) != 0) {
    SolverModel* expected = model;
    g_signal_model.compare_exchange_strong(expected, nullptr);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  // A second call before the restore keeps the action of the first: restoring must
  // give back what the application had, not this library's own handler.
  if (!model->SignalInstalled) static_cast<SavedAction*>(model->SignalSaved)->action = previous;
  model->SignalInstalled = 1;
  return 0;
}

void signal_restore(SolverModel* model) noexcept {
  if (misc_check_model(model) != 0) return;
  signal_restore_at_solve_end(model);
}

void signal_restore_at_solve_end(SolverModel* model) noexcept {
  if (!model->SignalInstalled || signals_off(model)) return;
  put_back(model);
}

void signal_forget_model(SolverModel* model) noexcept {
  if (model->SignalInstalled && g_signal_model.load() == model) {
    put_back(model);
    return;
  }
  SolverModel* expected = model;
  g_signal_model.compare_exchange_strong(expected, nullptr);
  malloc_free(model->Env, model->SignalSaved);
  model->SignalSaved = nullptr;
  model->SignalInstalled = 0;
}
