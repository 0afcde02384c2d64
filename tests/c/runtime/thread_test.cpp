/*
 * Exercises the threading runtime: the worker pool, single system threads, mutexes, default thread
 * counts and processor pinning. Where a pool test must read counts at a known moment, it submits
 * Gate tasks, which hold their workers until the test opens the gate. The test then waits on each
 * returned task before it reads the idle list or lets the Gate go out of scope. HookedEnv sends
 * thread creation and joining through counting callbacks, while TestEnv installs none.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/mutex.h"
#include "runtime/systhread.h"
#include "runtime/thread.h"
#include "test_env.h"

namespace {

// Thread hooks that start real POSIX threads and count their use.
struct HookStats {
  std::atomic<int> created{0};
  std::atomic<int> joined{0};
  int fail_code = 0;
};

// A nonzero fail_code is returned before anything is allocated, so a test can force a failure that
// starts no thread and leaves the handle unwritten.
int create_hook(void** handle, void* (*start)(void*), void* arg, void* usr) {
  auto* st = static_cast<HookStats*>(usr);
  if (st->fail_code) return st->fail_code;
  // The pthread_t lives on the heap because the handle is passed around as a void pointer.
  // Ownership goes with the handle to join_hook, which deletes it.
  auto* t = new pthread_t;
  if (pthread_create(t, nullptr, start, arg) != 0) {
    delete t;
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  *handle = t;
  ++st->created;
  return 0;
}

// Must run exactly once per handle from create_hook, since it frees the handle after the join.
void join_hook(void* handle, void* usr) {
  auto* t = static_cast<pthread_t*>(handle);
  pthread_join(*t, nullptr);
  delete t;
  ++static_cast<HookStats*>(usr)->joined;
}

// An environment loaded with the thread hooks above.
struct HookedEnv {
  HookStats stats;
  SolverEnv* env = nullptr;
  HookedEnv() {
    // EXPECT rather than ASSERT, because ASSERT macros return from the function and cannot be used
    // in a constructor.
    EXPECT_EQ(QRXloadenvsyscb(&env, nullptr, nullptr, nullptr, nullptr, nullptr, create_hook,
                              join_hook, &stats),
              0);
    EXPECT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  }
  // The environment is freed in the destructor body, before the members are destroyed, so a join
  // hook called during the free still finds a live stats object.
  ~HookedEnv() { QRXfreeenv(env); }
};

// Tasks that record their thread and block until released.
struct Gate {
  std::atomic<int> started{0};
  std::atomic<bool> open{false};
  int expected = 0;  // when set, each task also waits until this many have started
  std::mutex m;
  std::set<std::thread::id> threads;
  std::atomic<bool> timed_out{false};

  static void task(void* arg) { static_cast<Gate*>(arg)->run(); }
  void run() {
    {
      // The set is shared by concurrent tasks. The lock is dropped before the wait below; holding
      // it there would keep other tasks from ever raising started.
      std::lock_guard<std::mutex> lock(m);
      threads.insert(std::this_thread::get_id());
    }
    ++started;
    // The 20 second limit turns a pool that never runs enough tasks at once into a recorded
    // timeout instead of a hung test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // With expected at 0 only open matters. With expected at 4 and the gate already open, a task
    // that sees started at 3 keeps yielding until the fourth arrives.
    while (!open.load() || (expected && started.load() < expected)) {
      if (std::chrono::steady_clock::now() > deadline) {
        timed_out = true;
        return;
      }
      std::this_thread::yield();
    }
  }
  // Returns once n tasks are inside run, so they are known to occupy their threads. The assertion
  // leaves only this helper, not the calling test.
  void wait_started(int n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started.load() < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    ASSERT_GE(started.load(), n);
  }
};

// Lists ids in list order, so comparing with {1, 2, 3} checks the ordering as well as the
// membership.
std::vector<int> idle_ids(const ThreadPool& pool) {
  std::vector<int> ids;
  for (const PoolWorker* w = pool.idle_list; w; w = w->next) ids.push_back(w->id);
  return ids;
}

TEST(ThreadPool, WorkersStartThroughTheUserHooksAndRunConcurrently) {
  HookedEnv he;
  ThreadPool pool;
  ASSERT_EQ(thread_pool_init(he.env, &pool), 0);
  Gate gate;
  gate.expected = 4;  // no share can finish before all four run at once
  gate.open = true;
  std::vector<PoolTask*> tasks;
  for (int s = 1; s < 4; ++s) {
    PoolTask* t = thread_pool_submit(he.env, &pool, Gate::task, &gate);
    ASSERT_NE(t, nullptr);
    tasks.push_back(t);
  }
  // Three submitted tasks plus this call make the expected four. If one worker took two of them in
  // turn, the first could not finish and timed_out would be set.
  gate.run();  // share 0 on the calling thread
  for (PoolTask* t : tasks) thread_pool_wait(he.env, t);
  EXPECT_FALSE(gate.timed_out.load());
  EXPECT_EQ(gate.threads.size(), 4u);
  EXPECT_EQ(he.stats.created.load(), 3);
  // All waits have returned, so the workers must be back on the idle list, sorted by id whatever
  // order they finished in.
  EXPECT_EQ(idle_ids(pool), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(pool.idle, 3);
  EXPECT_EQ(pool.busy, 0);
  EXPECT_EQ(systhread_running_count(he.env), 0);  // pool workers are not counted

  thread_pool_shutdown(he.env, &pool, 1);
  EXPECT_EQ(he.stats.joined.load(), 3);
  EXPECT_EQ(pool.idle_list, nullptr);
  thread_pool_destroy(he.env, &pool);
}

TEST(ThreadPool, WorkerIdsReuseAndShutdown) {
  TestEnv env;
  ThreadPool pool;
  ASSERT_EQ(thread_pool_init(env, &pool), 0);
  {
    Gate gate;
    std::vector<PoolTask*> tasks;
    for (int s = 0; s < 3; ++s) tasks.push_back(thread_pool_submit(env, &pool, Gate::task, &gate));
    for (PoolTask* t : tasks) ASSERT_NE(t, nullptr);
    // The gate is still closed, so no worker can go idle between this line and the counts read
    // below.
    gate.wait_started(3);
    // Every worker busy: a fourth task starts worker busy + idle + 1.
    EXPECT_EQ(pool.busy, 3);
    EXPECT_EQ(pool.idle, 0);
    tasks.push_back(thread_pool_submit(env, &pool, Gate::task, &gate));
    ASSERT_NE(tasks.back(), nullptr);
    gate.wait_started(4);
    gate.open = true;
    // The tasks hold a pointer to the gate, so they must be finished before this block destroys
    // it.
    for (PoolTask* t : tasks) thread_pool_wait(env, t);
    EXPECT_EQ(gate.threads.size(), 4u);
  }
  EXPECT_EQ(idle_ids(pool), (std::vector<int>{1, 2, 3, 4}));

  // The next task goes to the idle worker with the lowest id.
  Gate gate;
  PoolTask* t = thread_pool_submit(env, &pool, Gate::task, &gate);
  ASSERT_NE(t, nullptr);
  // The closed gate keeps worker 1 occupied here, which is why its id is missing until the wait
  // below returns.
  EXPECT_EQ(idle_ids(pool), (std::vector<int>{2, 3, 4}));
  gate.open = true;
  thread_pool_wait(env, t);
  EXPECT_EQ(idle_ids(pool), (std::vector<int>{1, 2, 3, 4}));

  thread_pool_shutdown(env, &pool, 0);  // a working copy's shutdown leaves the pool alone
  EXPECT_EQ(pool.idle, 4);
  thread_pool_shutdown(env, &pool, 1);
  EXPECT_EQ(pool.idle, 0);
  EXPECT_EQ(pool.idle_list, nullptr);
  thread_pool_destroy(env, &pool);
}

TEST(ThreadPool, TasksMaySubmitToTheSamePool) {
  TestEnv env;
  ThreadPool pool;
  ASSERT_EQ(thread_pool_init(env, &pool), 0);
  struct Nested {
    SolverEnv* env;
    ThreadPool* pool;
    std::atomic<int> sum{0};
    static void leaf(void* a) { static_cast<Nested*>(a)->sum += 1; }
    // Runs on a worker and blocks there until its four leaves finish. With three branches blocked
    // together, the leaves need further workers; a pool of fixed size three could deadlock.
    static void branch(void* a) {
      auto* n = static_cast<Nested*>(a);
      std::vector<PoolTask*> ts;
      for (int i = 0; i < 4; ++i) ts.push_back(thread_pool_submit(n->env, n->pool, leaf, n));
      for (PoolTask* t : ts) thread_pool_wait(n->env, t);
      n->sum += 100;
    }
  } nested{env, &pool};
  std::vector<PoolTask*> ts;
  for (int i = 0; i < 3; ++i) ts.push_back(thread_pool_submit(env, &pool, Nested::branch, &nested));
  for (PoolTask* t : ts) thread_pool_wait(env, t);
  // Each branch adds 4 leaves of 1 plus 100, making 104, and three branches give 312.
  EXPECT_EQ(nested.sum.load(), 3 * 104);
  thread_pool_destroy(env, &pool);
}

TEST(SysThread, HooksCountsAndFailures) {
  HookedEnv he;
  auto fn = [](void* a) -> void* {
    static_cast<std::atomic<int>*>(a)->fetch_add(1);
    return nullptr;
  };
  std::atomic<int> ran{0};
  ThreadRecord* rec = nullptr;
  ASSERT_EQ(systhread_create(he.env, fn, &ran, &rec, 0), 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->started.load(), 1);
  // The function may already have returned by now, so the count has to stay at 1 until the join,
  // not until the thread's work ends.
  EXPECT_EQ(systhread_running_count(he.env), 1);
  systhread_join(he.env, &rec, 0);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(systhread_running_count(he.env), 0);
  EXPECT_EQ(he.stats.joined.load(), 1);
  systhread_join(he.env, &rec, 0);  // an empty slot returns at once

  he.stats.fail_code = 12345;  // the hook's own code comes back unchanged
  // A non-null dummy value shows that a failed create itself clears the slot. The pointer is never
  // dereferenced.
  rec = reinterpret_cast<ThreadRecord*>(0x1);
  EXPECT_EQ(systhread_create(he.env, fn, &ran, &rec, 0), 12345);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(systhread_running_count(he.env), 0);

  // Without hooks: POSIX threads.
  TestEnv env;
  ASSERT_EQ(systhread_create(env, fn, &ran, &rec, 0), 0);
  EXPECT_EQ(systhread_running_count(env), 1);
  systhread_join(env, &rec, 0);
  EXPECT_EQ(rec, nullptr);
  // One run came from the hooked thread and one from this one; the failed create added none.
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(systhread_running_count(env), 0);
}

TEST(Mutex, CreateLockDestroy) {
  pthread_mutex_t* m = nullptr;
  ASSERT_EQ(mutex_create(nullptr, &m), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(mutex_lock(m), 0);
  // The mutex is held by this same thread, so trylock must report it busy rather than succeed or
  // block.
  EXPECT_EQ(pthread_mutex_trylock(m), EBUSY);
  EXPECT_EQ(mutex_unlock(m), 0);
  mutex_destroy(nullptr, m);
  mutex_destroy(nullptr, nullptr);
}

// One row of inputs and expected results. A threads value of 0 leaves the choice to the library: 8
// logical and 4 physical give 4 by default but 8 for the mip variant, while 48 and 48 give 32 for
// both. An explicit 5 under a maximum of 3 gives 3.
struct CountCase {
  int logical, physical, threads, maxthreads, expect_default, expect_mip;
};

TEST(ThreadCounts, DefaultRules) {
  TestEnv env;
  const CountCase cases[] = {
      {8, 4, 0, 2000000000, 4, 8},
      {64, 32, 0, 2000000000, 32, 32},
      {48, 48, 0, 2000000000, 32, 32},
      {8, 8, 5, 3, 3, 3},
      {2, 1, 0, 2000000000, 1, 2},
      {40, 20, 0, 2000000000, 20, 20},
  };
  for (const auto& c : cases) {
    // Overwriting the detected processor counts makes the results independent of the machine
    // running the test.
    env.get()->NumLogical = c.logical;
    env.get()->NumPhysical = c.physical;
    ASSERT_EQ(QRXsetintparam(env, "Threads", c.threads), 0);
    ASSERT_EQ(QRXsetintparam(env, "QUOR_PAR_MAXTHREADS", c.maxthreads), 0);
    EXPECT_EQ(thread_default_threads(env), c.expect_default) << c.logical << "/" << c.physical;
    EXPECT_EQ(thread_default_threads_mip(env), c.expect_mip) << c.logical << "/" << c.physical;
    EXPECT_EQ(thread_num_cores(env), std::min(c.logical, c.physical));
    EXPECT_EQ(thread_num_logical_cores(env), c.logical);
  }
}

// The capture callback ignores its user pointer, so it reaches the current test's vector through
// this global, which must be set before the callback is installed.
std::vector<std::string>* g_lines = nullptr;
int capture(char* msg, void*) {
  g_lines->push_back(msg);
  return 0;
}

TEST(ThreadCounts, WarningAboveTheProcessorCount) {
  TestEnv env;
  std::vector<std::string> lines;
  g_lines = &lines;
  ASSERT_EQ(QRXsetlogcallbackfuncenv(env, capture, nullptr), 0);
  env.get()->NumLogical = 4;
  // Four threads on four processors is the boundary: equal is not larger, so nothing may be
  // logged.
  thread_warn_count(env, 4);
  EXPECT_TRUE(lines.empty());
  thread_warn_count(env, 6);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "\n", "Warning: Thread count (6) is larger than processor count (4)\n",
                       "         Reduce the value of the Threads parameter to improve performance\n",
                       "\n"}));
  // The callback comes off before g_lines is cleared, since capture dereferences it. Also, lines
  // is destroyed before env, so the environment must not keep a callback that writes to it.
  ASSERT_EQ(QRXsetlogcallbackfuncenv(env, nullptr, nullptr), 0);
  g_lines = nullptr;
}

// With affinity on and half as many cores as processors (pairs 2k, 2k+1 sharing a
// core), the first worker and the caller go to the first processor of each core;
// once as many workers exist as cores, new ones go to the other processors.
TEST(ThreadPool, AffinityPinsWorkersByCore) {
  // Submitting work with affinity on also changes the calling thread's mask, so the original is
  // saved here and put back below for later tests.
  cpu_set_t original;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof original, &original), 0);
  const int cpus = CPU_COUNT(&original);
  bool contiguous = true;
  for (int i = 0; i < cpus; ++i) contiguous = contiguous && CPU_ISSET(i, &original);
  if (cpus < 4 || !contiguous) GTEST_SKIP() << "needs processors 0..3 available";

  TestEnv env;
  ASSERT_EQ(QRXsetintparam(env, "QUOR_PAR_CPUAFFINITY", 1), 0);
  env.get()->NumLogical = 4;
  env.get()->NumPhysical = 2;
  // Clearing the lowest bit maps processors 0, 1, 2, 3 to cores 0, 0, 2, 2.
  for (int i = 0; i < 4; ++i) env.get()->CoreTable[i] = i & ~1;
  ThreadPool pool;
  ASSERT_EQ(thread_pool_init(env, &pool), 0);
  Gate gate;
  PoolTask* t1 = thread_pool_submit(env, &pool, Gate::task, &gate);
  // The first task must be holding its worker before the second is submitted, so that the second
  // needs a new worker.
  gate.wait_started(1);
  PoolTask* t2 = thread_pool_submit(env, &pool, Gate::task, &gate);
  ASSERT_NE(t1, nullptr);
  ASSERT_NE(t2, nullptr);
  gate.wait_started(2);

  auto cpus_of = [](pthread_t t) {
    cpu_set_t s;
    pthread_getaffinity_np(t, sizeof s, &s);
    std::vector<int> v;
    for (int i = 0; i < 4; ++i)
      if (CPU_ISSET(i, &s)) v.push_back(i);
    return v;
  };
  // Read before the original mask is restored, as afterwards the pinning would no longer be
  // visible.
  const std::vector<int> caller = cpus_of(pthread_self());
  gate.open = true;  // the workers' records are read from the idle list afterwards
  thread_pool_wait(env, t1);
  thread_pool_wait(env, t2);
  pthread_setaffinity_np(pthread_self(), sizeof original, &original);
  ASSERT_EQ(idle_ids(pool).size(), 2u);
  EXPECT_EQ(caller, (std::vector<int>{0, 2}));
  // The idle list runs in id order, so its head is the first worker and the next entry the second.
  // Both threads are still alive, which keeps their tid valid for the query.
  EXPECT_EQ(cpus_of(pool.idle_list->thread->tid), (std::vector<int>{0, 2}));
  EXPECT_EQ(cpus_of(pool.idle_list->next->thread->tid), (std::vector<int>{1, 3}));
  thread_pool_destroy(env, &pool);
}

}  // namespace
