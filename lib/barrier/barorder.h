#pragma once
// The fill-reducing ordering driver: one deterministic minimum-degree run, then,
// when the predicted factorization is expensive enough (or BarOrder asks), waves
// of randomised nested-dissection runs on the model's pool; the cheapest ordering
// by predicted operations is kept in the factor.
#include <atomic>
#include <cstdint>

#include "runtime/timer.h"

struct SolverEnv;
struct SolverModel;
struct BarrierState;
struct CholeskyFactor;
struct WorkMeter;

// Ordering methods of one run.
inline constexpr int kOrderMinDegree = 0;         // plain minimum degree
inline constexpr int kOrderNestedDissection = 1;  // separators to level 2, then minimum degree
inline constexpr int kOrderAugmented = 2;         // one separator sweep of the augmented graph (estimate only)

// One parallel run of a wave. The driver owns the array; a task writes only its own
// record and publishes it by storing its result code (release) last.
struct OrderingTask {
  SolverModel* model;
  BarrierState* state;     // may be NULL
  CholeskyFactor* factor;
  std::uint64_t rand;      // Seed + 11 + running task number
  int* perm;               // n entries, allocated by the task, freed by the driver
  int n;
  std::int64_t nnz;        // result
  double ops;              // result, preset 1e100
  WorkTimer work;          // private copy of the caller's counter (zero when none)
  int task;
  int wave;
  int method;
  WorkMeter* timer;        // task 0 only
  double last_progress;    // 1e100 for tasks without progress lines
  std::atomic<std::int32_t> result;  // -1 while running, then 0 or an error code
};

// Orders the A A' pattern of state (when given and built), else the factor's own
// pattern, and stores the permutation, predicted nonzeros and operations in the
// factor (and in *nonzeros, *operations). timer must be given; work may be NULL.
// Sets the model's status to 1 first; a limit stop leaves its status there and
// returns 0. Returns 0, or 10001 when memory runs out (the permutation is then freed).
[[nodiscard]] int barorder_choose(SolverModel* model, BarrierState* state, CholeskyFactor* factor,
                                  int ignored, std::int64_t* nonzeros, double* operations,
                                  WorkMeter* timer, WorkTimer* work);

// What a call did: tasks per wave, waves run, and whether the augmented estimate ran.
struct OrderTrace {
  int tasks;
  int waves;
  int augmented;
};

// barorder_choose recording its path into trace (may be NULL).
[[nodiscard]] int barorder_choose_traced(SolverModel* model, BarrierState* state,
                                         CholeskyFactor* factor, std::int64_t* nonzeros,
                                         double* operations, WorkMeter* timer, WorkTimer* work,
                                         OrderTrace* trace);

// After a wave: stop when the best cost is 0, ask for a new set-up (retry) when it
// exceeds ten times the augmented estimate, stop when tasks x work_used exceeds 5%
// of it or after the last wave; otherwise run another wave.
enum class WaveVerdict { kContinue, kStop, kRetry };
WaveVerdict barorder_after_wave(double best, double reference, int tasks, double work_used,
                                int wave);

// Pool entry: allocates the task's permutation, runs it, stores the result code.
void barorder_worker(void* task);

