#pragma once
// Test support for the file tests through the public header: an environment that keeps
// its log lines, a fresh working directory per test, whole files as text, and integer
// attributes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log_lines.h"
#include "scratch_files.h"
#include "quorix_c.h"

namespace filetest {

inline const std::string kData = QRX_TEST_DATA_DIR;

using Log = testlog::LogLines;

struct Env {
  QRXenv* env = nullptr;
  Log log;
  Env() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    EXPECT_EQ(QRXsetlogcallbackfuncenv(env, Log::callback, &log), 0);
    EXPECT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
    EXPECT_EQ(QRXstartenv(env), 0);
  }
  ~Env() { QRXfreeenv(env); }
  std::string error() const { return QRXgeterrormsg(env); }
};

using Scratch = testfiles::ScratchDir;
using testfiles::read_text;
using testfiles::write_text;

inline int int_attr(QRXmodel* m, const char* name) {
  int v = -99;
  EXPECT_EQ(QRXgetintattr(m, name, &v), 0) << name;
  return v;
}

}  // namespace filetest
