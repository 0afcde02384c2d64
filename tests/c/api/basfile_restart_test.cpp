// Basis files through QRXread and QRXwrite: every netlib LP of tests/data, solved, its
// basis written plainly and compressed and read into a fresh copy, restarts optimal
// in no iterations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "file_test_support.h"
#include "quorix_c.h"

namespace {

using filetest::Env;
using filetest::kData;
using filetest::Scratch;

class BasisRestart : public ::testing::TestWithParam<std::string> {};

// The written basis of a solved LP, read into a fresh copy, is optimal at once.
TEST_P(BasisRestart, FreshCopyNeedsNoIterations) {
  const std::string& name = GetParam();
  Env e;
  Scratch dir;
  const std::string path = kData + "/netlib/" + name + ".mps.gz";
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, path.c_str(), &m), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << e.error();
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
  for (const char* out : {"m.bas", "m.bas.gz"}) {
    ASSERT_EQ(QRXwrite(m, out), 0) << out << ": " << e.error();
    QRXmodel* fresh = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, path.c_str(), &fresh), 0);
    ASSERT_EQ(QRXread(fresh, out), 0) << out << ": " << e.error();
    ASSERT_EQ(QRXoptimize(fresh), 0) << e.error();
    double again = 0, iters = -1;
    EXPECT_EQ(QRXgetdblattr(fresh, "ObjVal", &again), 0);
    EXPECT_EQ(QRXgetdblattr(fresh, "IterCount", &iters), 0);
    EXPECT_EQ(iters, 0) << out;
    EXPECT_LE(std::fabs(again - obj), 1e-9 * (1 + std::fabs(obj))) << out;
    QRXfreemodel(fresh);
  }
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(Netlib, BasisRestart,
                         ::testing::Values("25fv47", "afiro", "boeing1", "bore3d", "degen2", "e226", "kb2", "pilot4",
                                           "recipe"),
                         [](const auto& info) { return info.param; });

}  // namespace
