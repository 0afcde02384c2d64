/*
 * Checks work meters and work timers. A meter does not count for itself: the caller owns a running
 * work counter, here base, and passes its address to each call, and the meter measures how far the
 * counter moves between start and stop. The tests therefore assign base by hand to simulate work.
 * Limits, cached clock readings and sums build on that difference, and a caller-owned stack of
 * meters makes sure that nested work is charged to one meter at a time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/timer.h"

namespace {

// Each measured span comes out slightly too large on purpose of the formula, and the comparisons
// are exact. Reordering the floating-point operations would change the last digits and fail here.
// The excess depends on the counter as well: 0 to 500 and 1000 to 1500 differ in their last
// digits.
TEST(WorkMeter, NudgesAccumulate) {
  WorkMeter m;
  double base = 0;
  meter_init(&m, 0);
  meter_start(&m, &base);
  base = 500;
  meter_stop(&m, &base);
  EXPECT_EQ(m.work, 500.0000000000001);  // 500 * (1 + 2^-52)
  EXPECT_EQ(m.time, 0.0);

  meter_init(&m, 0);
  base = 1000;
  meter_start(&m, &base);
  base = 1500;
  meter_stop(&m, &base);
  EXPECT_EQ(m.work, 500.00000000000034);
  base = 2000;
  meter_start(&m, &base);
  base = 2100;
  meter_stop(&m, &base);
  EXPECT_EQ(m.work, 600.0000000000008);
}

// A negative limit counts as used up at once, and 0 means no limit. With a limit of 100, a running
// meter is judged by its current work without being stopped: 50 gives one half, and exactly 100
// already counts as reached.
TEST(WorkMeter, Limits) {
  WorkMeter m;
  double base = 0;
  meter_init(&m, 0);
  meter_set_limit(&m, -1);
  EXPECT_EQ(meter_fraction_used(&m, &base), 1.0);
  EXPECT_TRUE(meter_limit_reached(&m, &base));
  meter_set_limit(&m, 0);
  EXPECT_EQ(meter_fraction_used(&m, &base), 0.0);
  EXPECT_FALSE(meter_limit_reached(&m, &base));
  EXPECT_FALSE(meter_has_limit(&m));

  meter_set_limit(&m, 100);
  meter_start(&m, &base);
  base = 50;
  EXPECT_NEAR(meter_fraction_used(&m, &base), 0.5, 1e-15);
  EXPECT_FALSE(meter_limit_reached(&m, &base));
  base = 100;
  EXPECT_TRUE(meter_limit_reached(&m, &base));
  EXPECT_EQ(meter_get_limit(&m), 100.0);
}

// The last argument of meter_init_start turns on time tracking. After the sleep the clock has
// moved 20 ms, but 9e6 work still returns the cached time. At 1.1e7 the clock is read again and
// the cache is updated.
TEST(WorkMeter, CachedElapsedReadsTheClockOnlyAfterEnoughWork) {
  WorkMeter m;
  double base = 0;
  meter_init_start(&m, &base, 1);
  const double first = meter_refresh(&m, &base);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  base = 9e6;
  EXPECT_EQ(meter_elapsed_cached(&m, &base), first);  // under 1e7 work: no clock reading
  base = 1.1e7;
  const double later = meter_elapsed_cached(&m, &base);
  EXPECT_GE(later, first + 0.015);
  EXPECT_EQ(m.cached_time, later);
  meter_stop(&m, &base);
  EXPECT_GE(m.time, later);
  EXPECT_FALSE(meter_is_running(&m));
}

TEST(WorkMeter, AddSetCopyAndDifferences) {
  WorkMeter a, b, c;
  meter_init(&a, 1);
  // The time comes before the work in the arguments, here and in meter_add.
  meter_set(&a, 2.0, 10.0);
  EXPECT_EQ(a.work, 10.0);
  EXPECT_EQ(a.time, 2.0);
  meter_add(&a, 1.0, 5.0);
  EXPECT_EQ(a.time, 3.0);
  EXPECT_NEAR(a.work, 15.0, 1e-13);
  meter_copy(&b, &a);
  EXPECT_EQ(b.work, a.work);
  meter_add(&b, 4.0, 20.0);
  meter_init(&c, 0);
  meter_add_difference(&c, &b, &a);  // time is added even without time tracking
  EXPECT_NEAR(c.work, 20.0, 1e-13);
  EXPECT_NEAR(c.time, 4.0, 1e-13);

  // Adding a running meter adds its current work.
  WorkMeter run, sum;
  // The counter moves from 100 to 130 while run is active, so sum receives 30. Adding it must not
  // stop run.
  double base = 100;
  meter_init_start(&run, &base, 0);
  base = 130;
  meter_init(&sum, 0);
  meter_add_meter(&sum, &run, &base);
  EXPECT_NEAR(sum.work, 30.0, 1e-12);
  EXPECT_EQ(sum.time, 0.0);
  EXPECT_TRUE(meter_is_running(&run));
  meter_stop_if_running(&run, &base);
  meter_stop_if_running(&run, &base);  // a stopped meter is left alone
  EXPECT_NEAR(run.work, 30.0, 1e-12);
}

// A push stops the meter that was on top, and a pop stops the top and restarts the one below. The
// caller owns both the array and the count, and the capacity is passed with each push.
TEST(WorkMeter, StackRunsOnlyTheTop) {
  WorkMeter outer, inner, extra;
  meter_init(&outer, 0);
  meter_init(&inner, 0);
  meter_init(&extra, 0);
  WorkMeter* stack[2] = {nullptr, nullptr};
  int count = 0;
  double base = 0;
  meter_push(&outer, stack, &count, 2, &base);
  base = 10;
  meter_push(&inner, stack, &count, 2, &base);
  EXPECT_FALSE(meter_is_running(&outer));
  EXPECT_TRUE(meter_is_running(&inner));
  base = 15;
  meter_push(&extra, stack, &count, 2, &base);  // full: nothing changes
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(meter_is_running(&inner));
  EXPECT_FALSE(meter_is_running(&extra));
  base = 25;
  meter_pop(stack, &count, &base);
  // inner ran from 10 to 25 without a break, because the refused push at 15 did not stop it.
  EXPECT_NEAR(inner.work, 15.0, 1e-12);
  EXPECT_TRUE(meter_is_running(&outer));
  base = 30;
  meter_pop(stack, &count, &base);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(stack[0], nullptr);
  EXPECT_NEAR(outer.work, 15.0, 1e-12);  // 0..10 and 25..30
  EXPECT_FALSE(meter_is_running(&outer));
  meter_pop(stack, &count, &base);  // empty: nothing
  EXPECT_EQ(count, 0);
}

// Without time tracking, start is -1. A null target is ignored, while copying from a null source
// resets the target to zero work and a fresh wall-clock start.
TEST(WorkTimer, InitCopyAndMax) {
  WorkTimer t;
  timer_init(&t, 0);
  EXPECT_EQ(t.start, -1.0);
  timer_init(nullptr, 1);
  t.work = 7;
  t.check_work = 3;
  WorkTimer u;
  EXPECT_EQ(timer_copy(&u, &t), &u);
  EXPECT_EQ(u.work, 7.0);
  EXPECT_EQ(u.check_work, 3.0);
  const double before = malloc_wallclock();
  timer_copy(&u, nullptr);
  EXPECT_EQ(u.work, 0.0);
  EXPECT_GE(u.start, before);
  EXPECT_EQ(u.check_work, 0.0);
  EXPECT_EQ(timer_copy(nullptr, &t), nullptr);
  timer_clear_checks(&t);
  EXPECT_EQ(t.check_work, 0.0);

  // The running maximum lives in the caller's double: 5 rises to the timer's 7, ignores 6 and then
  // rises to 9.
  double w = 5;
  timer_max(&w, &t);
  EXPECT_EQ(w, 7.0);
  timer_max_value(&w, 6);
  EXPECT_EQ(w, 7.0);
  timer_max_value(&w, 9);
  EXPECT_EQ(w, 9.0);
  timer_max(nullptr, &t);
}

}  // namespace
