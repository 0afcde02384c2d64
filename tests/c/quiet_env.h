#pragma once
// A started environment with output off, freed at the end of its scope; shared by the
// test folders that drive the public header.
#include <gtest/gtest.h>

#include "quorix_c.h"

namespace testenv {

struct QuietEnv {
  QRXenv* env = nullptr;
  QuietEnv() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    EXPECT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    EXPECT_EQ(QRXstartenv(env), 0);
  }
  ~QuietEnv() { QRXfreeenv(env); }
};

}  // namespace testenv
