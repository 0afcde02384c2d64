// The user callback of a MIP solved with several threads is never running twice at
// once: the workers of a round report too, one call at a time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "user_fixture.h"

namespace {

struct Calls {
  std::atomic<int> active{0};
  std::atomic<int> most{0};
  std::atomic<int> total{0};
};

int overlap_probe(QRXmodel*, void*, int, void* usr) {
  auto* c = static_cast<Calls*>(usr);
  const int now = c->active.fetch_add(1) + 1;
  int seen = c->most.load();
  while (now > seen && !c->most.compare_exchange_weak(seen, now)) {
  }
  c->total.fetch_add(1);
  // Long enough for a call from another thread to land inside this one.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  c->active.fetch_sub(1);
  return 0;
}

class CallbackThreads : public UserModelTest, public ::testing::WithParamInterface<int> {};

TEST_P(CallbackThreads, UserCallbackNeverRunsTwiceAtOnce) {
  ASSERT_EQ(QRXreadmodel(env_, QRX_TEST_DATA_DIR "/miplib/blend2.mps.gz", &model_), 0);
  menv_ = QRXgetenv(model_);
  ASSERT_EQ(set_int("OutputFlag", 0), 0);
  ASSERT_EQ(set_int("Threads", GetParam()), 0);
  Calls calls;
  ASSERT_EQ(QRXsetcallbackfunc(model_, overlap_probe, &calls), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_NEAR(dbl_attr("ObjVal"), 7.598985, 1e-5);
  EXPECT_GT(dbl_attr("NodeCount"), 1.0);  // a tree, searched in rounds
  EXPECT_GT(calls.total.load(), 0);
  EXPECT_EQ(calls.most.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Threads, CallbackThreads, ::testing::Values(2, 4));

}  // namespace
