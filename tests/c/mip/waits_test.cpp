// The wait policy of the search's threads: no more spinners than online processors
// (the rest block at once), and a state word moved once wakes every waiter, also with
// more waiters than processors.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "mip/mipsolve.h"

namespace {

int processors() {
  int n = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = std::min(n, CPU_COUNT(&set));
  return std::max(1, n);
}

TEST(WaitPolicy, SpinsOnlyWhileFewerSpinThanThereAreProcessors) {
  const int p = processors();
  for (int k = 0; k < p; ++k) EXPECT_EQ(mipsolve_wait_enter_spin(), 1) << k;
  EXPECT_EQ(mipsolve_wait_enter_spin(), 0);  // every processor spins already: block
  EXPECT_EQ(mipsolve_wait_enter_spin(), 0);
  mipsolve_wait_leave_spin();
  EXPECT_EQ(mipsolve_wait_enter_spin(), 1);  // a slot came free
  for (int k = 0; k < p; ++k) mipsolve_wait_leave_spin();
}

TEST(WaitPolicy, OneMoveWakesMoreWaitersThanProcessors) {
  const int waiters = processors() + 3;
  for (int round = 0; round < 3; ++round) {
    std::atomic<int> word{0}, woken{0};
    std::vector<std::thread> t;
    for (int k = 0; k < waiters; ++k)
      t.emplace_back([&] {
        mipsolve_wait_until(word, 1);
        woken.fetch_add(1);
      });
    // Long enough for the spinners to pass their spin phase and block as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(round == 0 ? 0 : 50));
    mipsolve_set_word(word, 1);
    for (auto& th : t) th.join();
    EXPECT_EQ(woken.load(), waiters);
  }
  // Every spinner gave its slot back.
  const int p = processors();
  for (int k = 0; k < p; ++k) EXPECT_EQ(mipsolve_wait_enter_spin(), 1);
  for (int k = 0; k < p; ++k) mipsolve_wait_leave_spin();
}

}  // namespace
