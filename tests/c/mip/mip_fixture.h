#pragma once
// A started environment whose log lines are collected, and small MIP models made
// through the public interface; the MIP state of a model is reached through its record.
// The environment has Presolve 0, so that the search runs on the model as built (tests
// of the default road set Presolve -1 themselves).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_lines.h"
#include "mip/tree.h"
#include "model/model.h"
#include "quorix_c.h"

class MipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "Presolve", 0), 0);
  }
  void TearDown() override {
    if (model_) QRXfreemodel(model_);
    QRXfreeenv(env_);
  }

  // K1: max 10x1 + 13x2 + 7x3 + 8x4 s.t. 4x1 + 6x2 + 3x3 + 5x4 <= 10, binaries.
  QRXmodel* k1(const char* vtype = "BBBB", int sense = QRX_MAXIMIZE) {
    double obj[] = {10, 13, 7, 8}, a[] = {4, 6, 3, 5}, lb[] = {0, 0, 0, 0}, ub[] = {1, 1, 1, 1};
    int beg[] = {0, 1, 2, 3}, len[] = {1, 1, 1, 1}, ind[] = {0, 0, 0, 0};
    char sense_row[] = {'<'};
    double rhs[] = {10};
    EXPECT_EQ(QRXloadmodel(env_, &model_, "k1", 4, 1, sense, 0.0, obj, sense_row, rhs, beg, len, ind, a,
                           lb, ub, const_cast<char*>(vtype), nullptr, nullptr),
              0);
    watch();
    return model_;
  }

  void watch() {
    ASSERT_EQ(QRXsetlogcallbackfuncenv(QRXgetenv(model_), &testlog::LogLines::callback, &log_), 0);
  }

  SolverModel* model() const { return reinterpret_cast<SolverModel*>(model_); }
  SolverEnv* menv() const { return model()->Env; }
  MipState* state() const { return tree_model_mip(model()); }

  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
  testlog::LogLines log_;
};

// K1 with a MIP state of its own set up, the set-up's log lines cleared.
class MipStateTest : public MipTest {
 protected:
  void build(int sense) {
    k1("BBBB", sense);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
    log_.lines.clear();
  }
  void TearDown() override {
    tree_free_mip_state(menv(), &s_);
    MipTest::TearDown();
  }
  MipState* s_ = nullptr;
};
