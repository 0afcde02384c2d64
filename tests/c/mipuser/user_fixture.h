#pragma once
// Model K (max 5x1 + 12x2 + 4x3 + 10x4 + 3x5 + 6x6, 6x1 + 4x2 + 5x3 + 8x4 + 8x5 + 9x6 <=
// 13, binaries; optimum 22 at {x2, x4}) in a started environment whose log lines are
// collected.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "log_lines.h"
#include "quorix_c.h"

class UserModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override {
    // The log tells what a failing solve did.
    if (HasFailure())
      for (const auto& l : log_.lines) std::printf("  | %s\n", l.c_str());
    if (model_) QRXfreemodel(model_);
    QRXfreeenv(env_);
  }
  void make_k() {
    double obj[] = {5, 12, 4, 10, 3, 6}, a[] = {6, 4, 5, 8, 8, 9};
    int ind[] = {0, 1, 2, 3, 4, 5};
    ASSERT_EQ(QRXnewmodel(env_, &model_, "K", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    for (int j = 0; j < 6; ++j) {
      const std::string name = "x" + std::to_string(j + 1);
      ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, obj[j], 0, 1, QRX_BINARY, name.c_str()), 0);
    }
    ASSERT_EQ(QRXaddconstr(model_, 6, ind, a, '<', 13, "R0"), 0);
    ASSERT_EQ(QRXsetintattr(model_, "ModelSense", QRX_MAXIMIZE), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    menv_ = QRXgetenv(model_);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(menv_, &testlog::LogLines::callback, &log_), 0);
  }
  // QRXgetenv clears the message: the handle is taken once.
  std::string error() const { return QRXgeterrormsg(menv_); }
  // A row over two of K's columns.
  void add_pair(int a, int b, double rhs, const char* name) {
    int ind[] = {a, b};
    double val[] = {1, 1};
    ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, '<', rhs, name), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
  }
  int set_int(const char* p, int v) { return QRXsetintparam(menv_, p, v); }
  int set_dbl(const char* p, double v) { return QRXsetdblparam(menv_, p, v); }
  double dbl_attr(const char* name) {
    double v = -1;
    EXPECT_EQ(QRXgetdblattr(model_, name, &v), 0);
    return v;
  }
  int int_attr(const char* name) {
    int v = -1;
    EXPECT_EQ(QRXgetintattr(model_, name, &v), 0);
    return v;
  }
  std::vector<double> x() {
    std::vector<double> v(6, -1);
    EXPECT_EQ(QRXgetdblattrarray(model_, "X", 0, 6, v.data()), 0);
    for (double& e : v) e = e > 0.5 ? 1 : 0;
    return v;
  }

  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
  QRXenv* menv_ = nullptr;
  testlog::LogLines log_;
};
