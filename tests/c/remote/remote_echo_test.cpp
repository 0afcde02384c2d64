// Netlib models read from their MPS files on a client environment and optimized on the
// loopback server in its echo-solve mode (the server solves with this library): the
// objective agrees with a local solve and the solution comes back in one routine 14.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorix_c.h"
#include "remote_fixture.h"
#include "session_client.h"

namespace {

using remotetest::count;

const std::string kData = QRX_TEST_DATA_DIR;
constexpr const char* kWorker = "/api/v1/jobs/j1/worker";

// The shared library beside this test program's build tree.
std::string library_path() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  std::string dir(self);
  dir.resize(dir.rfind('/'));
  return dir + "/../python/.libs/libquorix95.so";
}

double local_objective(const std::string& file) {
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
  double obj = NAN;
  EXPECT_EQ(QRXemptyenv(&env), 0);
  EXPECT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  EXPECT_EQ(QRXstartenv(env), 0);
  if (QRXreadmodel(env, file.c_str(), &m) == 0 && QRXoptimize(m) == 0) {
    EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
  }
  QRXfreemodel(m);
  QRXfreeenv(env);
  return obj;
}

class EchoSolve : public remotetest::ClientTest, public ::testing::WithParamInterface<const char*> {
 protected:
  EchoSolve() : ClientTest(false) {}
};

TEST_P(EchoSolve, RemoteOptimumMatchesTheLocalOne) {
  const std::string file = kData + "/netlib/" + GetParam() + ".mps.gz";
  const double expected = local_objective(file);
  ASSERT_FALSE(std::isnan(expected));
  const std::string lib = library_path();
  ASSERT_EQ(access(lib.c_str(), R_OK), 0) << lib;
  remotetest::script_session(*server_, url());
  server_->echo(lib);
  set("ComputeServer", url());
  ASSERT_EQ(QRXstartenv(env_), 0) << error();
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(env_, file.c_str(), &m), 0) << error();
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(QRXgetenv(m));
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0) << QRXgeterrormsg(QRXgetenv(m));
  EXPECT_NEAR(obj, expected, 1e-9 * std::max(1.0, std::fabs(expected)));
  int n = 0;
  ASSERT_EQ(QRXgetintattr(m, "NumVars", &n), 0);
  std::vector<double> x(static_cast<std::size_t>(n));
  ASSERT_EQ(QRXgetdblattrarray(m, "X", 0, n, x.data()), 0) << QRXgeterrormsg(QRXgetenv(m));
  ASSERT_EQ(QRXgetdblattrelement(m, "X", n - 1, &x[static_cast<std::size_t>(n) - 1]), 0);
  // The objective of the values read back is the optimum.
  std::vector<double> c(static_cast<std::size_t>(n));
  ASSERT_EQ(QRXgetdblattrarray(m, "Obj", 0, n, c.data()), 0);
  double objcon = 0, sum = 0;
  ASSERT_EQ(QRXgetdblattr(m, "ObjCon", &objcon), 0);
  for (int j = 0; j < n; ++j) sum += c[static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(j)];
  EXPECT_NEAR(sum + objcon, expected, 1e-6 * std::max(1.0, std::fabs(expected)));
  QRXfreemodel(m);
  const std::string log = server_->log();
  EXPECT_EQ(count(log, R"("text":"X"})"), 1);
}

INSTANTIATE_TEST_SUITE_P(Netlib, EchoSolve, ::testing::Values("25fv47", "afiro", "boeing1", "bore3d", "degen2", "e226", "kb2", "pilot4", "recipe"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
