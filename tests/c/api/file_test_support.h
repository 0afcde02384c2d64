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

// A fresh working directory for one test; its name starts with the prefix.
class Scratch {
 public:
  explicit Scratch(const char* prefix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf = std::string(prefix) + info->test_suite_name() + "_" + info->name() + "_" +
                       std::to_string(getpid());
    for (char& c : leaf)
      if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() / leaf;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  ~Scratch() {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

 private:
  std::filesystem::path dir_, old_;
};

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

inline std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline int int_attr(QRXmodel* m, const char* name) {
  int v = -99;
  EXPECT_EQ(QRXgetintattr(m, name, &v), 0) << name;
  return v;
}

}  // namespace filetest
