/*
 * Checks the version numbers, platform name, platform suffix and revision string that the C API
 * reports, with the version outputs preset to -1 so that one left unwritten fails its comparison.
 */
#include <gtest/gtest.h>

#include <string>

#include "quorix_c.h"

TEST(Version, ReportsNineFiveOne) {
  int major = -1, minor = -1, technical = -1;
  QRXversion(&major, &minor, &technical);
  EXPECT_EQ(major, 9);
  EXPECT_EQ(minor, 5);
  EXPECT_EQ(technical, 1);
  QRXversion(nullptr, &minor, nullptr);  // any pointer may be NULL
  EXPECT_EQ(minor, 5);
}

TEST(Version, PlatformMatchesTheBuild) {
#if defined(__aarch64__)
  EXPECT_EQ(std::string(QRXplatform()), "armlinux64");
#else
  EXPECT_EQ(std::string(QRXplatform()), "linux64");
#endif
  EXPECT_EQ(std::string(QRXplatformext()), "");
  EXPECT_EQ(std::string(QRXgitrevision()), "v9.5.1rc2");
}
