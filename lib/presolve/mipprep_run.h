#pragma once
// The state of one run of the main presolve, shared by its driver (mipprep.cpp) and its
// pass schedule (mipprep_schedule.cpp).
#include "presolve/mipprep.h"
#include "presolve/preputil.h"
#include "presolve/preputil_ops.h"
#include "runtime/meter.h"
#include "runtime/timer.h"

// How the schedule goes on after a step.
enum class PrepFlow { Go, Stop, End };  // Stop: to the closing; End: presolve ends with code

struct MipPrepRun {
  SolverModel* model;
  SolverEnv* env;
  WorkTimer* timer;
  void* state;  // the MIP search that presolves again (opaque here), or null
  PresolveWork* w;
  int probing;
  WorkMeter meters[kMipPrepMeters];
  int code;        // the code presolve ends with
  long passes;     // passes run
  long round_limit;
  int r1, r2;      // restart counters of the MIP state (0 without one)
  int restricted;  // MIP state status 4
  int symm_count;  // columns aggregated along the MIP state's symmetry
  int symm_classes;  // classes of columns the symmetric aggregation merged
  // Rows and columns the linearization of the quadratic objective added to the
  // presolved model (the summary counts them: a linearized MIQP is presolved to a MILP).
  int linearized_rows = 0, linearized_cols = 0;

  const double* base() const { return timer ? &timer->work : nullptr; }
  bool below(int k, double share) const { return meter_fraction_used(&meters[k], base()) < share; }

  // Counts a pass that ran with result rc: a nonzero code ends presolve, the pass limit
  // stops the schedule, and progress is reported.
  PrepFlow counted(int rc) {
    if (rc != 0) {
      code = rc;
      return PrepFlow::End;
    }
    ++passes;
    if (w->pass_limit < 0 || passes >= w->pass_limit) return PrepFlow::Stop;
    if (int stop = preputil_progress_log(env, w); stop != 0) {
      code = stop;
      return PrepFlow::End;
    }
    return PrepFlow::Go;
  }
  // Runs f under meter k and counts it.
  template <class F>
  PrepFlow pass(int k, F&& f) {
    meter_start(&meters[k], base());
    const int rc = f();
    meter_stop(&meters[k], base());
    return counted(rc);
  }
  // The same, only while meter k has used less than 0.8 of its limit.
  template <class F>
  PrepFlow pass_08(int k, F&& f) {
    if (!below(k, 0.8)) return PrepFlow::Go;
    return pass(k, f);
  }
  // The limit check: an error ends presolve; a spent budget stops at the next test.
  PrepFlow check() {
    if (int rc = preputil_check_limits(env, w); rc != 0) {
      code = rc;
      return PrepFlow::End;
    }
    return PrepFlow::Go;
  }
  // Runs f under meter k; its code is not examined.
  template <class F>
  void unexamined(int k, F&& f) {
    meter_start(&meters[k], base());
    (void)f();
    meter_stop(&meters[k], base());
  }
};

#define PREP_STEP(expr)                                     \
  do {                                                      \
    if (PrepFlow f_ = (expr); f_ != PrepFlow::Go) return f_; \
  } while (0)
