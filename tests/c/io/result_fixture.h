#pragma once
// A started environment in a scratch directory with a small model whose result
// record a test fills directly, the way a solver leaves it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/attributes.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/envtest.h"
#include "runtime/malloc.h"

class ResultFileTest : public ::testing::Test {
 protected:
  void SetUp() override { env_ = envtest::started_env(nullptr); }
  void TearDown() override {
    if (m_) QRXfreemodel(m_);
    QRXfreeenv(env_);
  }

  // A model of the given variables (names may hold nullptr for "none given"),
  // vtype nullptr for continuous; its log goes to log_.
  QRXmodel* make(const char* name, std::vector<const char*> names, const char* vtype = nullptr) {
    if (m_) QRXfreemodel(m_);
    m_ = nullptr;
    std::vector<char*> v;
    for (const char* s : names) v.push_back(const_cast<char*>(s));
    EXPECT_EQ(QRXnewmodel(env_, &m_, name, static_cast<int>(names.size()), nullptr, nullptr, nullptr,
                          const_cast<char*>(vtype), v.data()),
              0);
    EXPECT_EQ(QRXsetlogcallbackfuncenv(m_->Env, envtest::LogCapture::callback, &log_), 0);
    return m_;
  }

  // X and ObjVal as an LP solve leaves them.
  void give_solution(const std::vector<double>& x, double objval) {
    SolveStats* st = m_->Stats;
    malloc_free(m_->Env, st->X);
    st->X = static_cast<double*>(malloc_calloc(m_->Env, x.size() + 1, sizeof(double)));
    for (std::size_t j = 0; j < x.size(); ++j) st->X[j] = x[j];
    st->ObjVal = objval;
    m_->Status = kStatusOptimal;
    attributes_bind_value(m_, "X", &st->X);
    attributes_bind_value(m_, "ObjVal", &st->ObjVal);
  }

  std::string error() const { return QRXgeterrormsg(m_->Env); }

  envtest::ScratchDir dir_;
  envtest::LogCapture log_;
  SolverEnv* env_ = nullptr;
  QRXmodel* m_ = nullptr;
};
