// The job process driven over its call socket: models loaded through routine 3 and
// solved through routine 9 match a local solve; catalogue routines answer as the
// local calls do; an update block made by the library's own block writer is installed;
// a MIP's callback messages carry its solutions, lazy constraints cut them and a
// terminate stops the solve; malformed records get an error, never a crash.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "job_driver.h"
#include "job_helpers.h"
#include "model/model.h"
#include "model/updblock.h"
#include "quorix_c.h"
#include "remote/rpcargs.h"

namespace {

using jobtest::JobDriver;
using namespace jobhelp;

// ---------------------------------------------------------------- netlib models

class NetlibRemote : public ::testing::TestWithParam<const char*> {};

TEST_P(NetlibRemote, SolveMatchesLocal) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXsetintparam(env, "Threads", 1), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel* local = nullptr;
  ASSERT_EQ(QRXreadmodel(env, data(GetParam()).c_str(), &local), 0);

  JobDriver d;
  const int e = connect(d);
  EXPECT_EQ(set_param(d, e, "Threads", "1"), 0);
  const int id = upload(d, e, local);
  ASSERT_GT(id, 0);
  ASSERT_EQ(QRXoptimize(local), 0);
  const JobSeen seen = run_job(d, 9, model_arg(id));
  EXPECT_EQ(seen.status, 0);
  EXPECT_GT(seen.logs, 0) << "the job's log lines come as messages";

  int nv = 0, nc = 0, status = 0;
  double obj = 0, iters = 0;
  ASSERT_EQ(QRXgetintattr(local, "NumVars", &nv), 0);
  ASSERT_EQ(QRXgetintattr(local, "NumConstrs", &nc), 0);
  ASSERT_EQ(QRXgetintattr(local, "Status", &status), 0);
  ASSERT_EQ(QRXgetdblattr(local, "ObjVal", &obj), 0);
  ASSERT_EQ(QRXgetdblattr(local, "IterCount", &iters), 0);
  EXPECT_EQ(get_int(d, id, "Status"), status);
  EXPECT_EQ(get_dbl(d, id, "ObjVal"), obj);
  EXPECT_EQ(get_dbl(d, id, "IterCount"), iters);
  EXPECT_EQ(get_int_array(d, id, "VBasis", nv), local_ints(local, "VBasis", nv));
  EXPECT_EQ(get_int_array(d, id, "CBasis", nc), local_ints(local, "CBasis", nc));
  // Routine 2 ends the session; the closing routine 30 without argument ends the job.
  RpcArgList e_arg;
  e_arg.add(kRpcInt, 1, &e);
  EXPECT_EQ(d.call(2, e_arg, 0), 0);
  RpcArgList none;
  EXPECT_EQ(d.send(30, none), 0);
  EXPECT_EQ(d.finish(), kJobExitDone);
  QRXfreemodel(local);
  QRXfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Models, NetlibRemote,
                         ::testing::Values("netlib/afiro.mps.gz", "netlib/kb2.mps.gz", "netlib/recipe.mps.gz",
                                           "netlib/bore3d.mps.gz", "netlib/e226.mps.gz", "netlib/degen2.mps.gz"),
                         [](const auto& info) {
                           std::string n = info.param;
                           n = n.substr(n.find('/') + 1);
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
