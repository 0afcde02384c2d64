#pragma once
// Work meters: the work (and optionally wall time) spent in one component of a
// solve, measured against a running base work count (normally a WorkTimer's work)
// by starting and stopping, with an optional work limit. A meter is a plain value
// embedded in its owner. While running, work holds accumulated work minus the base
// at the start (time likewise minus the clock). Most changes of work nudge it one
// unit in the last place upward (toward zero when negative), so a meter that ran
// never reads exactly as one that did not.

struct WorkMeter {
  double work;
  double time;
  double limit;        // 0 none; negative: reached
  double cached_time;  // elapsed seconds at the last refresh
  double cached_work;  // current work at the last refresh
  int running;
  int track_time;      // 0: the clock is never read and time is left alone
  int active;          // kept by the meter's users only
};

// All fields 0, then the track-time flag.
void meter_init(WorkMeter* m, int track_time);
void meter_init_start(WorkMeter* m, const double* base, int track_time);
void meter_start(WorkMeter* m, const double* base);
// Adds the base (and clock) back in; does not look at the running flag.
void meter_stop(WorkMeter* m, const double* base);
void meter_stop_if_running(WorkMeter* m, const double* base);
void meter_add(WorkMeter* m, double time, double work);
void meter_set(WorkMeter* m, double time, double work);
void meter_copy(WorkMeter* dst, const WorkMeter* src);
// work += a.work - b.work; time += a.time - b.time (whatever the track-time flag).
void meter_add_difference(WorkMeter* m, const WorkMeter* a, const WorkMeter* b);
int meter_is_running(const WorkMeter* m);
// Runs step on the meter (left as it is when it already runs) and returns its result.
template <class Step>
int meter_run(WorkMeter* m, const double* base, Step step) {
  const bool timed = !meter_is_running(m);
  if (timed) meter_start(m, base);
  const int rc = step();
  if (timed) meter_stop(m, base);
  return rc;
}
// The work so far (base included while running); a NULL base counts as 0.
double meter_current_work(const WorkMeter* m, const double* base);
// Elapsed seconds so far; caches them and, with a base, the current work.
double meter_refresh(WorkMeter* m, const double* base);
// The cached elapsed seconds, refreshed once 1e7 work has gone by since the last refresh.
double meter_elapsed_cached(WorkMeter* m, const double* base);
// Adds other's elapsed seconds (when this meter tracks time) and current work.
void meter_add_meter(WorkMeter* m, WorkMeter* other, const double* base);
void meter_set_limit(WorkMeter* m, double limit);
double meter_get_limit(const WorkMeter* m);
int meter_has_limit(const WorkMeter* m);
// 1 for a negative limit, 0 without one, else current work / limit.
double meter_fraction_used(const WorkMeter* m, const double* base);
// True for a negative limit, false without one, else current work / limit >= 1.
bool meter_limit_reached(const WorkMeter* m, const double* base);
void meter_set_active(WorkMeter* m);
void meter_clear_active(WorkMeter* m);
// A stack of nested meters of which only the top runs. Push does nothing when *count is
// outside 0..capacity-1; pop does nothing on an empty stack.
void meter_push(WorkMeter* m, WorkMeter** stack, int* count, int capacity, const double* base);
void meter_pop(WorkMeter** stack, int* count, const double* base);
