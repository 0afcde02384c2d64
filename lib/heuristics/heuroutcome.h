#pragma once
// What one heuristic call achieved, apart from its error code: the dispatcher counts
// calls and successes from it.
enum class HeurOutcome : int {
  DidNotRun = 0,  // a gate held it back: nothing was tried
  NotFound = 1,   // it ran and submitted no accepted solution
  Found = 2,      // at least one of its submissions was accepted
};

// The outcome of a call that ran, from its best accepted objective (1e100: none).
inline HeurOutcome heur_outcome_of(double best) { return best < 1e100 ? HeurOutcome::Found : HeurOutcome::NotFound; }
