#pragma once
// A started environment whose log lines are collected, the doubles reset, and small
// models made through the model store.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "doubles.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"

class SolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_doubles();
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override {
    if (model_) QRXfreemodel(model_);
    QRXfreeenv(env_);
    reset_doubles();
  }

  // The model's environment is a copy without the log callback: give it one.
  void watch() { EXPECT_EQ(QRXsetlogcallbackfuncenv(model_->Env, &SolveTest::collect, &lines_), 0); }

  static int collect(char* msg, void* data) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(msg);
    return 0;
  }

  // sense * (x + 2y) over x + y >= 1, 0 <= x, y <= 10, with the given types and
  // quadratic objective terms (0.5 * qval * x_qrow * x_qcol each).
  QRXmodel* load(int sense = 1, const char* vtype = nullptr, std::vector<int> qrow = {},
                 std::vector<int> qcol = {}, std::vector<double> qval = {}) {
    double obj[] = {1, 2}, lb[] = {0, 0}, ub[] = {10, 10}, rhs[] = {1}, val[] = {1, 1};
    std::int64_t beg[] = {0, 1};
    int len[] = {1, 1}, ind[] = {0, 0};
    char sns[] = {'>'};
    EXPECT_EQ(model_load_quiet(env_, &model_, 1, 1, "fixture", 2, 1, sense, 0.0, obj, sns, rhs, beg,
                               len, ind, val, lb, ub, vtype, static_cast<int>(qval.size()),
                               qrow.data(), qcol.data(), qval.data(), nullptr, nullptr, 1),
              0);
    watch();
    return model_;
  }
  // A model of n columns and one row holding all of them (n nonzeros), no objective.
  QRXmodel* load_wide(int n) {
    std::vector<double> obj(n, 0.0), lb(n, 0.0), ub(n, 1.0), val(n, 1.0);
    std::vector<std::int64_t> beg(n);
    std::vector<int> len(n, 1), ind(n, 0);
    for (int j = 0; j < n; ++j) beg[j] = j;
    double rhs[] = {1};
    char sns[] = {'<'};
    EXPECT_EQ(model_load_quiet(env_, &model_, 1, 1, "wide", n, 1, 1, 0.0, obj.data(), sns, rhs,
                               beg.data(), len.data(), ind.data(), val.data(), lb.data(), ub.data(),
                               nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 1),
              0);
    watch();
    return model_;
  }

  SolverEnv* menv() const { return model_->Env; }
  int set_int(const char* name, int v) { return QRXsetintparam(menv(), name, v); }
  int set_dbl(const char* name, double v) { return QRXsetdblparam(menv(), name, v); }
  int get_int(const char* name) {
    int v = -12345;
    EXPECT_EQ(QRXgetintparam(menv(), name, &v), 0) << name;
    return v;
  }
  double get_dbl(const char* name) {
    double v = -12345;
    EXPECT_EQ(QRXgetdblparam(menv(), name, &v), 0) << name;
    return v;
  }
  int status() {
    int s = -1;
    EXPECT_EQ(QRXgetintattr(model_, "Status", &s), 0);
    return s;
  }
  bool logged(const std::string& line) const {
    for (const std::string& l : lines_)
      if (l == line) return true;
    return false;
  }
  int count_logged(const std::string& prefix) const {
    int n = 0;
    for (const std::string& l : lines_) n += l.rfind(prefix, 0) == 0;
    return n;
  }

  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
  std::vector<std::string> lines_;
};
