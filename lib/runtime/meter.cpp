/*
 * Measures the work, and optionally the wall time, of a stretch of solving by subtracting a shared
 * base count at the start and adding it back at the stop. In between, the stored work and time are
 * offsets and not amounts, and the reading functions correct them while the running flag is set.
 * Starts and stops must therefore alternate and use the same base. The stack functions do this for
 * nested meters, pausing the one below while the new one runs.
 */
#include "runtime/meter.h"

#include <cstring>

#include "runtime/malloc.h"

namespace {

// Zero takes the second branch and stays zero.
double nudge(double w) { return w > 0 ? w * 1.0000000000000002 : w * 0.9999999999999998; }

double base_of(const double* base) { return base ? *base : 0.0; }

// The work so far without the final nudge.
double raw_current(const WorkMeter* m, const double* base) {
  return m->running ? m->work + base_of(base) : m->work;
}

}  // namespace

void meter_init(WorkMeter* m, int track_time) {
  std::memset(m, 0, sizeof *m);
  m->track_time = track_time;
}

void meter_init_start(WorkMeter* m, const double* base, int track_time) {
  meter_init(m, track_time);
  meter_start(m, base);
}

void meter_start(WorkMeter* m, const double* base) {
  if (m->track_time) m->time -= malloc_wallclock();
  // Apart from the nudges, work 5 started at base 100 is stored as -95; at base 130 it reads 35.
  m->work = nudge(m->work - base_of(base));
  m->running = 1;
}

void meter_stop(WorkMeter* m, const double* base) {
  if (m->track_time) m->time += malloc_wallclock();
  m->work = nudge(m->work + base_of(base));
  m->running = 0;
}

void meter_stop_if_running(WorkMeter* m, const double* base) {
  if (m->running) meter_stop(m, base);
}

void meter_add(WorkMeter* m, double time, double work) {
  if (m->track_time) m->time += time;
  // On a running meter this shifts the stored offset, so the next reading includes the added work.
  m->work = nudge(m->work + work);
}

void meter_set(WorkMeter* m, double time, double work) {
  if (m->track_time) m->time = time;
  m->work = work;
}

void meter_copy(WorkMeter* dst, const WorkMeter* src) { *dst = *src; }

void meter_add_difference(WorkMeter* m, const WorkMeter* a, const WorkMeter* b) {
  // Uses the stored fields without base or clock, so a and b should both be stopped.
  m->work = nudge(m->work + a->work - b->work);
  m->time += a->time - b->time;
}

int meter_is_running(const WorkMeter* m) { return m->running; }

double meter_current_work(const WorkMeter* m, const double* base) {
  return m->running ? nudge(m->work + base_of(base)) : m->work;
}

double meter_refresh(WorkMeter* m, const double* base) {
  double t = m->time;
  if (m->running && m->track_time) t += malloc_wallclock();
  m->cached_time = t;
  if (base) m->cached_work = meter_current_work(m, base);
  return t;
}

double meter_elapsed_cached(WorkMeter* m, const double* base) {
  // Saves clock reads: between refreshes the returned time may lag behind.
  if (meter_current_work(m, base) >= m->cached_work + 1e7) return meter_refresh(m, base);
  return m->cached_time;
}

void meter_add_meter(WorkMeter* m, WorkMeter* other, const double* base) {
  const double t = meter_refresh(other, base);
  if (m->track_time) m->time += t;
  m->work = nudge(m->work + meter_current_work(other, base));
}

void meter_set_limit(WorkMeter* m, double limit) { m->limit = limit; }
double meter_get_limit(const WorkMeter* m) { return m->limit; }
int meter_has_limit(const WorkMeter* m) { return m->limit != 0.0; }

double meter_fraction_used(const WorkMeter* m, const double* base) {
  if (m->limit < 0) return 1.0;
  if (m->limit == 0) return 0.0;
  return nudge(raw_current(m, base)) / m->limit;
}

bool meter_limit_reached(const WorkMeter* m, const double* base) {
  if (m->limit < 0) return true;
  if (m->limit == 0) return false;
  // The nudge makes work equal to a positive limit count as reached.
  return nudge(raw_current(m, base)) / m->limit >= 1.0;
}

void meter_set_active(WorkMeter* m) { m->active = 1; }
void meter_clear_active(WorkMeter* m) { m->active = 0; }

void meter_push(WorkMeter* m, WorkMeter** stack, int* count, int capacity, const double* base) {
  if (*count < 0 || *count >= capacity) return;
  // The meter below is stopped first, so the same work is not charged to both.
  if (*count > 0) meter_stop(stack[*count - 1], base);
  meter_start(m, base);
  stack[(*count)++] = m;
}

void meter_pop(WorkMeter** stack, int* count, const double* base) {
  if (*count <= 0) return;
  WorkMeter* top = stack[*count - 1];
  meter_stop(top, base);
  stack[--*count] = nullptr;
  if (*count > 0) meter_start(stack[*count - 1], base);
}
