#pragma once
// The concurrent optimizers: one model solved by several private copies side by side.
#include <atomic>

#include "model/model.h"

struct SolverModel;
struct WorkTimer;
struct SolverEnv;

inline constexpr int kConcurrentMaxInstances = 64;
// A setting the plan leaves as the instance's environment has it.
inline constexpr int kConcurrentKeep = -99;

// The plan of a concurrent LP run, and the settings it gives each instance.
struct ConcurrentLpPlan {
  int count;           // instances; 0 when the model is solved by the dual simplex alone
  int plan;            // 3, 2, -2 or below for the default plans; 0 for the user's environments
  int threads;         // the threads the run shares
  int barrierThreads;  // of a user barrier environment with Threads 0 or less
  int method[kConcurrentMaxInstances];
  int threadCount[kConcurrentMaxInstances];
  int predual[kConcurrentMaxInstances];  // kConcurrentKeep: untouched
};

// One finished instance as the winner rules see it.
struct ConcurrentOutcome {
  int status;   // the instance's status word
  double work;  // its work count at the finish
  int error;    // its error code; an instance with one never wins
};

// Solves a continuous model; results as after an LP solve. 0, 10003 for a missing
// concurrent environment or one whose Method is not 0, 1 or 2, or the LP solve's code.
int concurrent_lp(SolverModel* model, WorkTimer* timer);
// Solves a MIP by several searches at once (seeds, or the concurrent environments);
// the merged results in the model's solution record. 0, 10003, 10024 for a model with
// scenarios, 10001, or an instance's error.
int concurrent_mip(SolverModel* model, WorkTimer* timer);
// Two crossovers side by side on the model's barrier result (Crossover 1 and 3), the
// first to finish cleaned up on the model. 0, 10001 or an instance's error.
int concurrent_cleanup_solve(SolverModel* model, WorkTimer* timer, double crossoverValue);

// The plan of a concurrent LP on model (its Method, concurrent environments, PreDual and
// size, and the threads of its environment). 0, or 10003 for a missing concurrent
// environment or one whose Method is not 0, 1 or 2 (message recorded).
int concurrent_lp_plan(SolverModel* model, ConcurrentLpPlan* out);
// The winner of n instances under QUOR_PAR_CONCURRENTMODE mode: among the statuses 2 to
// 6, the least work (the earlier index on ties); with mode 1 an OPTIMAL one before any
// other. -1 when none qualifies.
int concurrent_choose_winner(const ConcurrentOutcome* outcomes, int n, int mode);

// The wall clock of the spin-time report, a test seam: which = 0 the run's start, 1 an
// instance's finish, 2 the moment the winner is known. NULL restores the wall clock. It
// times the report only and steers no search.
using ConcurrentClock = double (*)(int which);
void concurrent_set_clock(ConcurrentClock clock);

// The searches of a concurrent MIP run, for each other's termination tests: every
// search publishes its incumbent and bound into its own slot, and the lead search (the
// concurrent-lead mark 1) judges the gap by the best of all. Values are in the
// searches' minimising form (the objective times the sense), so the best incumbent is
// the least and the best bound the greatest whatever the model's sense. The run fills
// the slots' owners before any search starts; afterwards only the values change.
struct ConcurrentMipSlot {
  const SolverModel* model;  // the instance model
  const SolverEnv* env;      // its environment, shared with its presolved model
  std::atomic<double> incumbent;
  std::atomic<double> bound;
};
struct ConcurrentMipList {
  int count;
  ConcurrentMipSlot slot[kConcurrentMaxInstances];
};

// The concurrent MIP run a model takes part in (NULL: none).
inline ConcurrentMipList* concurrent_model_list(const SolverModel* m) { return static_cast<ConcurrentMipList*>(m->ConcurrentList); }

// Clears the list: no owners, every incumbent 1e100 and bound -1e100.
void concurrent_mip_list_reset(ConcurrentMipList* list);
// The list and slot of the search of model: the list on instance's root model when
// instance is one of its listed instance models. Binds the list to searched (the model
// the search works on) and returns 1; 0 and nothing bound otherwise.
int concurrent_mip_bind(SolverModel* instance, SolverModel* searched);
// The slot of env in list, NULL when it has none.
ConcurrentMipSlot* concurrent_mip_slot(ConcurrentMipList* list, const SolverEnv* env);
// Publishes a search's incumbent z and bound b (minimising form): the slot keeps the
// least incumbent and the greatest bound it was given.
void concurrent_mip_publish(ConcurrentMipSlot* slot, double z, double b);
// The least incumbent and greatest bound over all slots, starting from *z and *b.
void concurrent_mip_best(const ConcurrentMipList* list, double* z, double* b);
