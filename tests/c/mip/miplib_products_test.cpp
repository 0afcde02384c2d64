// Small MIPLIB models with the product families at their most aggressive (RLT, BQP and
// PSD cuts at 2, adaptive big-M rows at level 3): the published optima
// (tests/data/optima.tsv) still come out, with solutions that meet the model data. vpm2
// holds big-M rows of its scaled relaxation that become adaptive.
#include <cmath>
#include <string>

#include "feasible.h"
#include "mip_fixture.h"
#include "netlib_optima.h"

namespace {

class MiplibProducts : public MipTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MiplibProducts, ReachesThePublishedOptimum) {
  const std::string name = GetParam();
  const double opt = testdata::miplib_optimum(name);
  ASSERT_FALSE(std::isnan(opt));
  read_miplib(name);
  set_int("Threads", 1);
  for (const char* p : {"RLTCuts", "BQPCuts", "PSDCuts"}) set_int(p, 2);
  set_int("QUOR_PAR_ADAPTCONS", 3);
  set_dbl("MIPGap", 1e-6);
  ASSERT_EQ(QRXoptimize(model_), 0);
  int status = 0;
  double obj = NAN, bound = NAN;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  ASSERT_EQ(status, QRX_OPTIMAL);
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
  ASSERT_EQ(QRXgetdblattr(model_, "ObjBound", &bound), 0);
  const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
  EXPECT_NEAR(obj, opt, tol);
  EXPECT_LE(bound, opt + tol);
  EXPECT_EQ(mipcheck::violation(model_), "");
}

INSTANTIATE_TEST_SUITE_P(Small, MiplibProducts,
                         ::testing::Values("p0033", "flugpl", "egout", "stein27", "bell5", "vpm2"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
