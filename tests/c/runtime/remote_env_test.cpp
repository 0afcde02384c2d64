// Environments for remote services without a server: the loaders' parameter handling
// and checks up to the connection (to a closed port of 127.0.0.1, which fails with 10022),
// the distributed-worker environment, the insecure-connection warning, and secrets
// kept out of ordinary parameter traffic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "envtest.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/param.h"
#include "solve/paramremote.h"
#include "runtime/querycb.h"

namespace {

using envtest::EnvVar;

std::string str(QRXenv* env, const char* name) {
  char buf[512];
  EXPECT_EQ(QRXgetstrparam(env, name, buf), 0) << name;
  return buf;
}
int ival(QRXenv* env, const char* name) {
  // No caller here expects -7, so a getter that fails or leaves v alone cannot pass for a correct
  // value.
  int v = -7;
  EXPECT_EQ(QRXgetintparam(env, name, &v), 0) << name;
  return v;
}

// Lines that reach a user callback as MESSAGE calls.
struct Messages {
  std::vector<std::string> lines;
  static int cb(QRXmodel*, void* cbdata, int where, void* usr) {
    // The text is copied into a string of its own, so the list does not depend on the message
    // buffer after the callback returns. Other callback kinds are ignored.
    if (where == QRX_CB_MESSAGE) static_cast<Messages*>(usr)->lines.emplace_back(static_cast<CallbackState*>(cbdata)->msg);
    return 0;
  }
  bool has(const std::string& prefix) const {
    // rfind with start position 0 can match at the beginning of the line and nowhere else, which
    // makes this a prefix test.
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

TEST(RemoteLoaders, ClientEnvironmentIsFilledAndHandedBackWhenTheConnectionFails) {
  EnvVar insecure("QRX_TLS_INSECURE", nullptr);
  QRXenv* env = nullptr;
  // With no place to hand an environment back, the call is refused before anything else matters.
  EXPECT_EQ(QRXloadclientenv(nullptr, nullptr, "127.0.0.1:1", nullptr, "pw", nullptr, 0, 0, -1),
            QRX_ERROR_NULL_ARGUMENT);
  ASSERT_EQ(QRXloadclientenv(&env, nullptr, "127.0.0.1:1", "127.0.0.1:1", "pw", "grp", 0, 5, 30.0),
            QRX_ERROR_NETWORK);
  // A failed start still hands the environment back, so that its message and settings can be read;
  // the caller has to free it.
  ASSERT_NE(env, nullptr);
  // The comma is part of the search so that a longer code starting with 7 does not match.
  EXPECT_NE(std::string(QRXgeterrormsg(env)).find("(code 7,"), std::string::npos) << QRXgeterrormsg(env);
  EXPECT_EQ(env->State, kEnvCreated);
  EXPECT_EQ(env->ServiceKind, kServiceComputeServer);
  EXPECT_EQ(str(env, "ComputeServer"), "127.0.0.1:1");
  EXPECT_EQ(str(env, "CSRouter"), "127.0.0.1:1");
  EXPECT_EQ(str(env, "CSGroup"), "grp");
  EXPECT_EQ(ival(env, "CSPriority"), 5);
  EXPECT_EQ(ival(env, "CSTLSInsecure"), 0);
  double t = 0;
  ASSERT_EQ(QRXgetdblparam(env, "CSQueueTimeout", &t), 0);
  EXPECT_EQ(t, 30.0);
  QRXfreeenv(env);
}

// Each case puts one value just outside its range and keeps the other two valid, so the message
// shows which setter stopped the sequence. The fields are not in the order of the loader's
// arguments.
struct SetterCase {
  const char* what;
  int priority;
  double timeout;
  int tls;
  int code;
  const char* message;
};

class ClientSetters : public ::testing::TestWithParam<SetterCase> {};

TEST_P(ClientSetters, ASetterErrorEndsTheSequenceBeforeTheStart) {
  const SetterCase& c = GetParam();
  QRXenv* env = nullptr;
  // The code and message must come from the setter. Had the sequence gone on to the start, the
  // connection to "cs" would have decided the result instead.
  EXPECT_EQ(QRXloadclientenv(&env, nullptr, "cs", nullptr, nullptr, nullptr, c.tls, c.priority, c.timeout), c.code)
      << c.what;
  ASSERT_NE(env, nullptr);
  EXPECT_STREQ(QRXgeterrormsg(env), c.message);
  EXPECT_EQ(env->State, kEnvCreated);
  QRXfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientSetters,
    ::testing::Values(
        SetterCase{"priority", 101, -1, 0, QRX_ERROR_VALUE_OUT_OF_RANGE,
                   "Unable to set parameter CSPriority to value 101 (maximum is 100)"},
        SetterCase{"timeout", 0, -2, 0, QRX_ERROR_VALUE_OUT_OF_RANGE,
                   "Unable to set parameter CSQueueTimeout to value -2 (minimum is -1)"},
        SetterCase{"insecure flag", 0, -1, 2, QRX_ERROR_VALUE_OUT_OF_RANGE,
                   "Unable to set parameter CSTLSInsecure to value 2 (maximum is 1)"}));

TEST(RemoteLoaders, InsecureConnectionsWarnAndTheCallbackIsRemovedAfterwards) {
  struct Case {
    int flag;
    const char* var;
    bool warns;
  } cases[] = {{0, nullptr, false}, {1, nullptr, true}, {0, "1", true}};
  for (const Case& c : cases) {
    // The third case leaves the flag at 0 and gets the warning from the variable alone, so the
    // variable must be controlled in the other two cases as well.
    EnvVar insecure("QRX_TLS_INSECURE", c.var);
    // Made anew in each round, so a warning from one case cannot satisfy the next.
    Messages msgs;
    QRXenv* env = nullptr;
    EXPECT_EQ(QRXloadclientenvadv(&env, nullptr, "127.0.0.1:1", nullptr, nullptr, nullptr, c.flag, 0, -1, -1, 9, 5,
                                  1, Messages::cb, &msgs),
              QRX_ERROR_NETWORK);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(msgs.has("Warning: TLS certificate validation is disabled"), c.warns) << c.flag;
    // msgs dies at the end of the round, so the environment must not keep a pointer to it once the
    // loader has returned.
    EXPECT_EQ(env->UserCallback, nullptr);
    QRXfreeenv(env);
  }
}

TEST(RemoteLoaders, CloudEnvironment) {
  EnvVar no_host("QRX_CLOUD_HOST", nullptr);
  QRXenv* env = nullptr;
  // The access id makes the start ask for the cloud service, and with the host variable cleared it
  // ends at the missing host. The settings made before that point are still readable below.
  ASSERT_EQ(QRXloadcloudenv(&env, nullptr, "access", "secret", "pool", -3), QRX_ERROR_CLOUD);
  ASSERT_NE(env, nullptr);
  EXPECT_STREQ(QRXgeterrormsg(env), "No cloud host specified");
  EXPECT_EQ(env->ServiceKind, kServiceCloud);
  EXPECT_EQ(str(env, "CloudPool"), "pool");
  EXPECT_EQ(ival(env, "CSPriority"), -3);
  QRXfreeenv(env);
  // Without an access id nothing remote is asked for and the start succeeds.
  ASSERT_EQ(QRXloadcloudenvadv(&env, nullptr, nullptr, nullptr, nullptr, 0, 4, 9, 5, 1, nullptr, nullptr), 0);
  EXPECT_EQ(env->State, kEnvStarted);
  EXPECT_EQ(ival(env, "OutputFlag"), 1);
  QRXfreeenv(env);
}

TEST(RemoteLoaders, LoadEnvAdvPriorityIdleTimeoutAndOneKindOfService) {
  envtest::ScratchDir dir;
  // Unlike QRXloadclientenv, which reports 101 as out of range, this loader succeeds and leaves
  // the priority at 0 for values outside -100 to 100. The two limits themselves are taken over.
  struct Case {
    int priority;
    int expect;
  } cases[] = {{0, 0}, {101, 0}, {-101, 0}, {-100, -100}, {100, 100}};
  for (const Case& c : cases) {
    QRXenv* env = nullptr;
    ASSERT_EQ(QRXloadenvadv(&env, nullptr, -1, 9, 5, 1, nullptr, nullptr, nullptr, nullptr, c.priority, 40, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(env->State, kEnvStarted);
    EXPECT_EQ(ival(env, "CSPriority"), c.expect) << c.priority;
    EXPECT_EQ(ival(env, "CSIdleTimeout"), 40);
    QRXfreeenv(env);
  }
  // A compute server and a cloud access id cannot be combined.
  QRXenv* env = nullptr;
  EXPECT_EQ(QRXloadenvadv(&env, nullptr, -1, 9, 5, 1, "cs", nullptr, nullptr, nullptr, 0, -1, "access", "key",
                          nullptr, nullptr, nullptr, nullptr),
            QRX_ERROR_INVALID_ARGUMENT);
  ASSERT_NE(env, nullptr);
  // The refused combination leaves no access id behind, and the environment stays unstarted.
  EXPECT_EQ(str(env, "CloudAccessID"), "");
  EXPECT_EQ(env->State, kEnvCreated);
  QRXfreeenv(env);
  // The log callback stays; the user callback is gone afterwards.
  envtest::LogCapture log;
  Messages msgs;
  ASSERT_EQ(QRXloadenvadv(&env, "adv.log", -1, 9, 5, 1, nullptr, nullptr, nullptr, nullptr, 0, -1, nullptr, nullptr,
                          Messages::cb, &msgs, envtest::LogCapture::callback, &log),
            0);
  EXPECT_EQ(env->UserCallback, nullptr);
  // The environment goes on logging through this callback, so log has to outlive it; the free
  // below comes before log goes out of scope.
  EXPECT_EQ(env->LogCallback, envtest::LogCapture::callback);
  // The loader was given a bare file name, so this also relies on relative paths resolving inside
  // the scratch directory.
  EXPECT_NE(envtest::read_text(dir.path("adv.log")).find("logging started"), std::string::npos);
  QRXfreeenv(env);
}

TEST(DistributedEnv, ServerFromWorkerPoolLocalServerOrParent) {
  // Both variables are cleared so that a server configured on the test machine cannot stand in for
  // the missing worker pool.
  EnvVar local("QRX_LOCAL_SERVER", nullptr);
  EnvVar password("QRX_CLUSTER_PASSWORD", nullptr);
  QRXenv* parent = envtest::started_env(nullptr);
  ASSERT_EQ(QRXsetintparam(parent, "OutputFlag", 0), 0);
  QRXenv* env = nullptr;
  // Nothing names a server.
  EXPECT_EQ(param_create_distributed_env(parent, &env), QRX_ERROR_CSWORKER);
  ASSERT_NE(env, nullptr);
  EXPECT_STREQ(QRXgeterrormsg(env), "Must specify one or more Distributed Workers");
  // OutputFlag was set to 0 on the parent, so this value shows that the new environment takes over
  // the parent's settings.
  EXPECT_EQ(ival(env, "OutputFlag"), 0);
  QRXfreeenv(env);
  {
    // WorkerPool is still unset on the parent, so the address can come from nowhere but this
    // variable. The scope ends its effect before the pool is tried.
    EnvVar l("QRX_LOCAL_SERVER", "127.0.0.1:9");
    EnvVar p("QRX_CLUSTER_PASSWORD", "cluster");
    EXPECT_EQ(param_create_distributed_env(parent, &env), QRX_ERROR_NETWORK);
    EXPECT_EQ(str(env, "ComputeServer"), "127.0.0.1:9");
    EXPECT_EQ(env->ServiceKind, kServiceDistributed);
    double t = -7;
    ASSERT_EQ(QRXgetdblparam(env, "CSQueueTimeout", &t), 0);
    EXPECT_EQ(t, 0.0);
    QRXfreeenv(env);
  }
  ASSERT_EQ(QRXsetstrparam(parent, "WorkerPool", "127.0.0.1:1"), 0);
  ASSERT_EQ(QRXsetstrparam(parent, "WorkerPassword", "wp"), 0);
  EXPECT_EQ(param_create_distributed_env(parent, &env), QRX_ERROR_NETWORK);
  EXPECT_EQ(str(env, "ComputeServer"), "127.0.0.1:1");
  // With a pool in place, the parent's WorkerPassword arrives as the ServerPassword of the new
  // environment.
  EXPECT_EQ(str(env, "ServerPassword"), "wp");
  QRXfreeenv(env);
  QRXfreeenv(parent);
}

TEST(RemoteStats, LocalEnvironmentLeavesTheOutputsAlone) {
  QRXenv* env = envtest::started_env(nullptr);
  // Six different values, so an output that is zeroed or swapped with another one is noticed.
  double s[6] = {-1, -2, -3, -4, -5, -6};
  QRXgetcommstats(env, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5]);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(s[k], -1.0 - k);
  QRXfreeenv(env);
}

}  // namespace
