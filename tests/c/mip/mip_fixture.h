#pragma once
// A started environment whose log lines are collected, and small MIP models made
// through the public interface; the MIP state of a model is reached through its record.
// The environment has Presolve 0, so that the search runs on the model as built (tests
// of the default road set Presolve -1 themselves, as read_miplib does).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "log_lines.h"
#include "mip/tree.h"
#include "model/model.h"
#include "quorix_c.h"

// The file of a MIPLIB model of tests/data.
inline std::string miplib_path(const std::string& name) {
  return std::string(QRX_TEST_DATA_DIR) + "/miplib/" + name + ".mps.gz";
}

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

  // A model of tests/data/miplib in place of the current one, with fresh log lines, on
  // the default road (Presolve -1).
  void read_miplib(const std::string& name) {
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    log_.lines.clear();
    const std::string path = miplib_path(name);
    ASSERT_EQ(QRXreadmodel(env_, path.c_str(), &model_), 0) << path;
    watch();
    set_int("Presolve", -1);
  }

  // Parameters of the model's environment and attributes of the model; a failed call
  // fails the test (and reads NAN or -1).
  void set_int(const char* p, int v) { ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), p, v), 0) << p; }
  void set_dbl(const char* p, double v) { ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), p, v), 0) << p; }
  double dbl(const char* a) {
    double v = NAN;
    EXPECT_EQ(QRXgetdblattr(model_, a, &v), 0) << a;
    return v;
  }
  int integer(const char* a) {
    int v = -1;
    EXPECT_EQ(QRXgetintattr(model_, a, &v), 0) << a;
    return v;
  }
  // The log lines so far, one text, for failure messages.
  std::string text() const {
    std::string t;
    for (const auto& l : log_.lines) t += l + "\n";
    return t;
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
