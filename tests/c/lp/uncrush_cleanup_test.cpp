// The clean-up after presolve: the basis carried back from the presolved model's
// optimum (statuses, values and duals) is optimal or nearly so on the user's model,
// whichever simplex solved the presolved model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;

struct CleanupRun {
  const char* name;
  int method;
};

int collect(char* msg, void* data) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(msg);
  return 0;
}

class UncrushCleanup : public ::testing::TestWithParam<CleanupRun> {};

TEST_P(UncrushCleanup, NeedsFewIterations) {
  const CleanupRun& r = GetParam();
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  std::vector<std::string> lines;
  ASSERT_EQ(QRXsetlogcallbackfuncenv(env, &collect, &lines), 0);
  ASSERT_EQ(QRXsetintparam(env, "Method", r.method), 0);
  ASSERT_EQ(QRXsetintparam(env, "Presolve", 1), 0);
  QRXmodel* model = nullptr;
  ASSERT_EQ(QRXreadmodel(env, (kData + "/netlib/" + r.name + ".mps.gz").c_str(), &model), 0);
  ASSERT_EQ(QRXoptimize(model), 0) << QRXgetmerrormsg(model);
  int status = 0;
  double iters = 0;
  EXPECT_EQ(QRXgetintattr(model, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  EXPECT_EQ(QRXgetdblattr(model, "IterCount", &iters), 0);
  int extra = 0;
  for (const std::string& l : lines) std::sscanf(l.c_str(), "Extra simplex iterations after uncrush: %d", &extra);
  // A basis postsolved without the presolved values took pilot4's dual clean-up
  // through 1278 of its 2164 iterations.
  EXPECT_LE(extra, std::max(10.0, 0.02 * iters)) << "of " << iters;
  QRXfreemodel(model);
  QRXfreeenv(env);
}

std::vector<CleanupRun> runs() {
  std::vector<CleanupRun> out;
  for (const char* n : {"25fv47", "afiro", "boeing1", "bore3d", "degen2", "e226", "kb2", "pilot4", "recipe"})
    for (int m : {0, 1}) out.push_back({n, m});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Netlib, UncrushCleanup, ::testing::ValuesIn(runs()),
                         [](const ::testing::TestParamInfo<CleanupRun>& i) {
                           return std::string(i.param.name) + (i.param.method ? "_dual" : "_primal");
                         });

}  // namespace
