// MIPLIB models solved with NoRel before the root relaxation and with the fixed-charge
// heuristic on: the published optima (tests/data/optima.tsv) are reached either way.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "quorix_c.h"

namespace {

// Each case reads a compressed MPS model, sets one parameter on it, solves with two threads and
// compares status and objective with the listed optimum. The fixture holds both handles, so an
// assertion that leaves the body early still gets them freed.
const std::string kData = QRX_TEST_DATA_DIR;

struct Case {
  const char* model;
  double optimum;  // MIPLIB 3 catalogue, as in optima.tsv
  // Also picks the setter and the test-name suffix: "NoRelHeurWork" is set as a double, any other
  // name as an int.
  const char* param;
  double value;
};

class NoRelMiplib : public ::testing::TestWithParam<Case> {
 protected:
  // The model goes before its environment; either pointer is still null if setup stopped early.
  void TearDown() override {
    if (model_) QRXfreemodel(model_);
    if (env_) QRXfreeenv(env_);
  }
  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
};

TEST_P(NoRelMiplib, OptimumUnchanged) {
  const Case& c = GetParam();
  ASSERT_EQ(QRXemptyenv(&env_), 0);
  // Set before the environment starts, so that the start is already quiet.
  ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env_), 0);
  ASSERT_EQ(QRXreadmodel(env_, (kData + "/miplib/" + c.model + ".mps.gz").c_str(), &model_), 0);
  QRXenv* e = QRXgetenv(model_);
  ASSERT_EQ(QRXsetintparam(e, "Threads", 2), 0);
  if (std::string(c.param) == "NoRelHeurWork") {
    ASSERT_EQ(QRXsetdblparam(e, c.param, c.value), 0);
  } else {
    ASSERT_EQ(QRXsetintparam(e, c.param, static_cast<int>(c.value)), 0);
  }
  ASSERT_EQ(QRXoptimize(model_), 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  // The tolerance below grows with the optimum: 1e-4 * 3090 = 0.309 for p0033, but 0.0019 for
  // stein27.
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
  // The catalogue rounds its values; MIPGap's default tolerance lies beyond that.
  EXPECT_NEAR(obj, c.optimum, 1e-4 * (1 + std::fabs(c.optimum)));
}

// Each model is listed twice and gtest needs unique names, hence the suffix: p0033_NoRel and
// p0033_FixedCharge.
std::string name(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.model) + (std::string(info.param.param) == "NoRelHeurWork" ? "_NoRel" : "_FixedCharge");
}

INSTANTIATE_TEST_SUITE_P(
    Models, NoRelMiplib,
    ::testing::Values(Case{"p0033", 3089, "NoRelHeurWork", 0.01}, Case{"flugpl", 1201500, "NoRelHeurWork", 0.01},
                      Case{"egout", 568.101, "NoRelHeurWork", 0.01}, Case{"stein27", 18, "NoRelHeurWork", 0.01},
                      Case{"bell5", 8966406.49, "NoRelHeurWork", 0.01}, Case{"vpm2", 13.75, "NoRelHeurWork", 0.01},
                      Case{"p0033", 3089, "QUOR_PAR_FIXEDCHARGE", 1}, Case{"flugpl", 1201500, "QUOR_PAR_FIXEDCHARGE", 1},
                      Case{"egout", 568.101, "QUOR_PAR_FIXEDCHARGE", 1}, Case{"stein27", 18, "QUOR_PAR_FIXEDCHARGE", 1},
                      Case{"bell5", 8966406.49, "QUOR_PAR_FIXEDCHARGE", 1}, Case{"vpm2", 13.75, "QUOR_PAR_FIXEDCHARGE", 1}),
    name);

}  // namespace
