#pragma once
// An empty model on a started environment whose log lines are collected; the
// bytes in use when the test ends must equal those when it began.
#include <gtest/gtest.h>

#include "log_lines.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/thread.h"

// With grows_model the model may grow during the test: the bytes are compared once the
// model is freed, against those before it was made.
class BarrierTest : public ::testing::Test {
 public:
  explicit BarrierTest(bool grows_model = false) : grows_(grows_model) {}

 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXsetdblparam(env_, "MemLimit", 1e6), 0);  // turns the byte count on
    ASSERT_EQ(QRXstartenv(env_), 0);
    envBytes0_ = malloc_bytes_in_use(env_);
    ASSERT_EQ(QRXnewmodel(env_, &model_, "m", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(QRXgetenv(model_), &testlog::LogLines::callback, &log_), 0);
    bytes0_ = malloc_bytes_in_use(menv());
  }
  void TearDown() override {
    // Idle pool workers are stopped at the end of every solve entry point; here too.
    thread_pool_shutdown(menv(), model_pool(model()), 1);
    if (!grows_) {
      EXPECT_EQ(malloc_bytes_in_use(menv()), bytes0_);
    }
    QRXfreemodel(model_);
    if (grows_) {
      EXPECT_EQ(malloc_bytes_in_use(env_), envBytes0_);
    }
    QRXfreeenv(env_);
  }
  SolverModel* model() const { return reinterpret_cast<SolverModel*>(model_); }
  SolverEnv* menv() const { return model()->Env; }
  void set_int(const char* name, int v) { ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), name, v), 0); }

  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
  testlog::LogLines log_;
  std::int64_t bytes0_ = 0;
  std::int64_t envBytes0_ = 0;
  bool grows_ = false;
};
