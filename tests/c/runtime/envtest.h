#pragma once
// Shared fixtures of the runtime tests: environments with a captured log, and
// scratch directories.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quorix_c.h"
#include "log_lines.h"
#include "scratch_files.h"
#include "runtime/env.h"
#include "runtime/param.h"

namespace envtest {

using LogCapture = testlog::LogLines;

// An unstarted environment whose log lines go to `log` (and not to the console once
// started). Set parameters, then start it.
inline SolverEnv* empty_env(LogCapture* log) {
  SolverEnv* env = nullptr;
  EXPECT_EQ(QRXemptyenv(&env), 0);
  if (log) {
    EXPECT_EQ(QRXsetlogcallbackfuncenv(env, LogCapture::callback, log), 0);
  }
  EXPECT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
  return env;
}

inline SolverEnv* started_env(LogCapture* log) {
  SolverEnv* env = empty_env(log);
  EXPECT_EQ(QRXstartenv(env), 0) << QRXgeterrormsg(env);
  return env;
}

using testfiles::read_text;
using testfiles::ScratchDir;
using testfiles::write_text;

// Sets an environment variable for the lifetime of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

}  // namespace envtest
