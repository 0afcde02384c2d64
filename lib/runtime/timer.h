#pragma once
// The work count and clock of one solve call, on which the limit check works.
// Work is counted in units (the Work attribute shows work / 1e9); the last two
// fields are kept by the limit check, which reads the clock only now and then.
struct SolverEnv;

struct WorkTimer {
  double work;
  double start;       // wall-clock seconds at the start, -1 when not timed
  double check_work;  // work at the last clock reading, 0 before the first
  double check_time;  // elapsed seconds at the last clock reading
};

// work 0, start now when timed (else -1), no reading yet. NULL ignored.
void timer_init(WorkTimer* timer, int timed);
// dst = src; a NULL src restarts dst at the current time with work 0. Returns dst.
WorkTimer* timer_copy(WorkTimer* dst, const WorkTimer* src);
// Forgets the last clock reading, so the next limit check reads the clock. NULL ignored.
void timer_clear_checks(WorkTimer* timer);
// Raises *work to timer->work (a child solve's count); NULL arguments ignored.
void timer_max(double* work, const WorkTimer* timer);
// Raises *work to value; NULL ignored.
void timer_max_value(double* work, double value);
// Lowers env's QUOR_PAR_VTIMELIMIT (a limit on the raw work count, reported as a time
// limit) to (*base, or 0 for NULL) + amount when that is smaller.
void timer_tighten_vtimelimit(SolverEnv* env, const double* base, double amount);
