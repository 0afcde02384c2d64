// Calls that may run at the same time, through the public header: models of one
// environment on several threads, and a caller refused by its model while the model's
// asynchronous solve records errors on its own thread. Run under ThreadSanitizer
// (QRX_TSAN=ON), these are the cases that must stay race-free.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "quiet_env.h"
#include "quorix_c.h"

namespace {

constexpr int kThreads = 4;

using Env = testenv::QuietEnv;

// min x + 2y  s.t.  x + y >= r,  0 <= x, y <= 10.
QRXmodel* load(QRXenv* env, double r) {
  int beg[] = {0, 1}, len[] = {1, 1}, ind[] = {0, 0};
  double val[] = {1, 1}, obj[] = {1, 2}, rhs[] = {r}, lb[] = {0, 0}, ub[] = {10, 10};
  char sense[] = {'>'};
  QRXmodel* model = nullptr;
  EXPECT_EQ(QRXloadmodel(env, &model, "shared", 2, 1, QRX_MINIMIZE, 0.0, obj, sense, rhs, beg, len, ind, val,
                         lb, ub, nullptr, nullptr, nullptr),
            0);
  return model;
}

// One thread's work on its own model: attribute reads and writes by name, solves, and
// a failing call, with the message read after it. Returns the number of wrong answers.
int work(QRXenv* env, int t) {
  int wrong = 0;
  const double r = 1.0 + t;
  QRXmodel* model = load(env, r);
  if (!model) return 1;
  for (int round = 0; round < 5; ++round) {
    int n = 0;
    if (QRXgetintattr(model, "NumVars", &n) != 0 || n != 2) ++wrong;
    if (QRXgetintattr(model, "num_constrs", &n) != 0 || n != 1) ++wrong;
    // x alone covers r while its bound allows; with x <= r/2, y takes the rest at cost 2.
    const double ub = round % 2 == 0 ? 10.0 : r / 2;
    if (QRXsetdblattrelement(model, "UB", 0, ub) != 0) ++wrong;
    if (QRXoptimize(model) != 0) ++wrong;
    double obj = 0;
    if (QRXgetdblattr(model, "ObjVal", &obj) != 0) ++wrong;
    const double expect = round % 2 == 0 ? r : 1.5 * r;
    if (obj < expect - 1e-9 || obj > expect + 1e-9) ++wrong;
    double x[2];
    if (QRXgetdblattrarray(model, "X", 0, 2, x) != 0) ++wrong;
    if (QRXgetintattr(model, "NoSuchAttribute", &n) != QRX_ERROR_UNKNOWN_ATTRIBUTE) ++wrong;
    // The message is shared by the environment's models: another thread's call may
    // have replaced or emptied it already. Only the code above is this call's own.
    if (std::string(QRXgetmerrormsg(model)).size() >= 512) ++wrong;
  }
  if (QRXfreemodel(model) != 0) ++wrong;
  return wrong;
}

TEST(Threads, ModelsOfOneEnvironmentOnFourThreads) {
  Env e;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { wrong += work(e.env, t); });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The first callback of the solve holds the solve thread until the caller has been
// refused a few times; meanwhile it records failures of its own.
struct Gate {
  std::atomic<int> entered{0};
  std::atomic<int> go{0};
  std::atomic<int> callback_failures{0};
  static int cb(QRXmodel*, void* cbdata, int where, void* usrdata) {
    auto* g = static_cast<Gate*>(usrdata);
    if (g->entered.exchange(1) != 0) return 0;
    while (!g->go.load()) {
      double v = 0;
      if (QRXcbget(cbdata, where, -12345, &v) != 0) g->callback_failures.fetch_add(1);
      std::this_thread::yield();
    }
    return 0;
  }
};

TEST(Threads, RefusedCallsDuringAnAsynchronousSolve) {
  Env e;
  QRXmodel* model = load(e.env, 3.0);
  ASSERT_NE(model, nullptr);
  Gate gate;
  ASSERT_EQ(QRXsetcallbackfunc(model, Gate::cb, &gate), 0);
  ASSERT_EQ(QRXoptimizeasync(model), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!gate.entered.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(gate.entered.load(), 1) << "the solve never called its callback";
  for (int k = 0; k < 200; ++k) {
    int n = 0;
    EXPECT_EQ(QRXgetintattr(model, "NumVars", &n), QRX_ERROR_OPTIMIZATION_IN_PROGRESS);
    EXPECT_EQ(QRXoptimize(model), QRX_ERROR_OPTIMIZATION_IN_PROGRESS);
    // The text may be the refusal's or one the callback's calls left; either way the
    // caller reads a copy that no other thread writes.
    EXPECT_LT(std::string(QRXgetmerrormsg(model)).size(), 512u);
  }
  gate.go = 1;
  EXPECT_EQ(QRXsync(model), 0);
  EXPECT_GT(gate.callback_failures.load(), 0);
  double obj = 0;
  EXPECT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, 3.0, 1e-9);
  EXPECT_EQ(QRXfreemodel(model), 0);
}

}  // namespace
