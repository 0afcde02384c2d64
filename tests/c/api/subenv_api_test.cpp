// Subsidiary and remote environments and the interrupt call through the public
// header of the shared library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "quorix_c.h"

namespace {

// Asks for each kind of subsidiary environment, changes parameters in two of them, and discards
// them by kind before the model and the main environment are freed.
TEST(SubEnvApi, ConcurrentMultiObjectiveAndTuningEnvironments) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(env, &m, "s", 2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  QRXenv* c = QRXgetconcurrentenv(m, 0);
  ASSERT_NE(c, nullptr);
  // Index 64 is refused with a null handle instead of a new environment.
  EXPECT_EQ(QRXgetconcurrentenv(m, 64), nullptr);
  ASSERT_EQ(QRXsetintparam(c, "Method", 2), 0);
  int v = -7;
  ASSERT_EQ(QRXgetintparam(QRXgetenv(m), "Method", &v), 0);
  // The 2 set in the concurrent environment must not show in the model's own. Starting v at -7
  // proves that the call wrote the -1.
  EXPECT_EQ(v, -1);
  QRXenv* o = QRXgetmultiobjenv(m, 2);
  ASSERT_NE(o, nullptr);
  // A second request for the same index returns the existing handle.
  EXPECT_EQ(QRXgetmultiobjenv(m, 2), o);
  QRXenv* t = QRXgettuneenv(env, 0);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(QRXsetintparam(t, "Presolve", 0), 0);
  QRXdiscardconcurrentenvs(m);
  QRXdiscardmultiobjenvs(m);
  QRXdiscardtuneenvs(env);
  EXPECT_EQ(QRXsetsignal(nullptr), QRX_ERROR_NULL_ARGUMENT);
  QRXfreemodel(m);
  QRXfreeenv(env);
}

TEST(SubEnvApi, RemoteLoadersStopAtTheConnection) {
  QRXenv* env = nullptr;
  // A closed port of this machine; no cloud host is named.
  EXPECT_EQ(QRXloadclientenv(&env, nullptr, "127.0.0.1:1", nullptr, nullptr, nullptr, 0, 0, -1), QRX_ERROR_NETWORK);
  // The failed load still hands back an environment, which carries the message and has to be
  // freed.
  ASSERT_NE(env, nullptr);
  EXPECT_NE(std::string(QRXgeterrormsg(env)).find("(code 7,"), std::string::npos);
  QRXfreeenv(env);
  // With the variable removed, a host set in the shell that runs the test cannot change the
  // outcome.
  unsetenv("QRX_CLOUD_HOST");
  EXPECT_EQ(QRXloadcloudenv(&env, nullptr, "id", "key", nullptr, 0), QRX_ERROR_CLOUD);
  ASSERT_NE(env, nullptr);
  QRXfreeenv(env);
  EXPECT_EQ(QRXloadcloudenvadv(nullptr, nullptr, "id", "key", nullptr, 0, -1, 9, 5, 1, nullptr, nullptr),
            QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(QRXloadclientenvadv(nullptr, nullptr, "cs", nullptr, nullptr, nullptr, 0, 0, -1, -1, 9, 5, 1, nullptr,
                                nullptr),
            QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(QRXloadenvadv(nullptr, nullptr, -1, 9, 5, 1, nullptr, nullptr, nullptr, nullptr, 0, -1, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr),
            QRX_ERROR_NULL_ARGUMENT);
}

}  // namespace
