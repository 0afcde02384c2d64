/*
 * Gives each test its own started environment with console logging already off.
 */
#include "test_env.h"

#include <gtest/gtest.h>

#include "quorix_c.h"

TestEnv::TestEnv() {
  EXPECT_EQ(QRXemptyenv(&env_), 0);
  EXPECT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
  EXPECT_EQ(QRXstartenv(env_), 0) << QRXgeterrormsg(env_);
}

TestEnv::~TestEnv() { QRXfreeenv(env_); }
