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

// A fresh directory that the test works in; the previous working directory comes back
// at the end.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf = "qrx_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" + std::to_string(getpid());
    for (char& c : leaf)
      if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() / leaf;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  ~ScratchDir() {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_, old_;
};

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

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
