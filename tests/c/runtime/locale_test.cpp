// The "C" locale switch under a locale whose decimal separator is a comma. Such a
// locale is compiled from the system's locale sources into a scratch directory;
// without localedef or the sources the tests are skipped.
#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/misc_locale.h"
#include "test_env.h"

namespace {

std::string format(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", x);
  return buf;
}

class CommaLocale : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() / ("qrx_locale_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    const std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir_ / "de_DE.UTF-8").string() +
                            "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0 && !std::filesystem::exists(dir_ / "de_DE.UTF-8")) return;
    setenv("LOCPATH", dir_.c_str(), 1);
    comma_ = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  }
  static void TearDownTestSuite() {
    if (comma_) freelocale(comma_);
    comma_ = static_cast<locale_t>(0);
    unsetenv("LOCPATH");
    std::filesystem::remove_all(dir_);
  }
  void SetUp() override {
    if (!comma_) GTEST_SKIP() << "no comma-decimal locale could be built here";
  }
  static locale_t comma_;
  static std::filesystem::path dir_;
};
locale_t CommaLocale::comma_ = static_cast<locale_t>(0);
std::filesystem::path CommaLocale::dir_;

TEST_F(CommaLocale, ThreadLocaleSwitchedAndGivenBack) {
  TestEnv env;
  locale_t caller_before = uselocale(comma_);
  ASSERT_EQ(format(1.5), "1,50");
  {
    CLocaleScope scope;
    ASSERT_EQ(scope.enter(env), 0);
    EXPECT_EQ(format(1.5), "1.50");
    EXPECT_EQ(env.get()->InCLocale, 1);
    // A nested call does not switch again.
    SavedLocale inner{};
    ASSERT_EQ(misc_locale_enter_c(env, &inner), 0);
    EXPECT_EQ(inner.c_locale, nullptr);
    misc_locale_restore(&inner);
    EXPECT_EQ(format(1.5), "1.50");
  }
  EXPECT_EQ(env.get()->InCLocale, 0);
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), comma_);
  EXPECT_EQ(format(1.5), "1,50");

  ASSERT_EQ(QRXsetintparam(env, "QUOR_PAR_KEEPLOCALE", 1), 0);
  {
    CLocaleScope scope;
    ASSERT_EQ(scope.enter(env), 0);
    EXPECT_EQ(format(1.5), "1,50");  // kept at the caller's request
  }
  uselocale(caller_before);
}

TEST_F(CommaLocale, ProcessLocale) {
  TestEnv env;
  SavedLocale saved{};
  // The process locale "C" and no thread locale: nothing is created.
  ASSERT_EQ(misc_locale_enter_c(env, &saved), 0);
  EXPECT_EQ(saved.c_locale, nullptr);
  EXPECT_EQ(saved.previous, nullptr);
  misc_locale_restore(&saved);

  ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  ASSERT_EQ(format(2.25), "2,25");
  ASSERT_EQ(misc_locale_enter_c(env, &saved), 0);
  EXPECT_NE(saved.c_locale, nullptr);
  EXPECT_EQ(format(2.25), "2.25");
  misc_locale_restore(&saved);
  EXPECT_EQ(saved.c_locale, nullptr);
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
  EXPECT_EQ(format(2.25), "2,25");
  setlocale(LC_ALL, "C");
}

// An interface call that writes numbers: the file has points, and the caller's
// locale is in force again afterwards.
TEST_F(CommaLocale, InterfaceCallUnderTheCallersLocale) {
  TestEnv env;
  const std::string path = (dir_ / "p.prm").string();
  ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  ASSERT_EQ(QRXsetdblparam(env, "TimeLimit", 12.5), 0);
  ASSERT_EQ(QRXsetdblparam(env, "MIPGap", 0.25), 0);
  const int rc = QRXwriteparams(env, path.c_str());
  const bool global = uselocale(static_cast<locale_t>(0)) == LC_GLOBAL_LOCALE;
  const std::string after = format(0.5);
  setlocale(LC_ALL, "C");
  ASSERT_EQ(rc, 0) << QRXgeterrormsg(env);
  EXPECT_TRUE(global);
  EXPECT_EQ(after, "0,50");
  std::ifstream f(path);
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_NE(text.str().find("12.5"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("0.25"), std::string::npos) << text.str();
}

}  // namespace
