// Handle checks, name keys and the string helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "envtest.h"
#include "runtime/indexname.h"
#include "runtime/misc.h"

namespace {

// Default names come out as "%s%d" prints them, with the length that says.
TEST(IndexNames, MatchFormattedOutput) {
  // INT_MIN is spelled -2147483647 - 1 because 2147483648 does not fit an int; the literal would
  // get a wider type and the braced list would no longer deduce to one element type.
  for (const int index : {0, 7, 10, 99, 12345, 2147483647, -1, -2147483647 - 1}) {
    for (const char* prefix : {"C", "R", ""}) {
      // The longest text is "C-2147483648", 12 characters and the NUL, so 48 bytes leave ample
      // room.
      char want[48], got[48];
      const int len = std::snprintf(want, sizeof want, "%s%d", prefix, index);
      EXPECT_EQ(indexname_format(got, prefix, index), len) << prefix << index;
      EXPECT_STREQ(got, want);
      EXPECT_EQ(indexname_length(std::strlen(prefix), index), len) << prefix << index;
    }
  }
}

// Returns the key as a std::string, so the text outlives the local buffer that misc_normalize_name
// fills.
std::string key(const char* name) {
  char out[kNameKeySize];
  misc_normalize_name(name, out);
  return out;
}

TEST(MiscNames, KeysIgnoreCaseAndInnerUnderscores) {
  EXPECT_EQ(key("mip_gap"), "MIPGAP");
  EXPECT_EQ(key("MIPGap"), "MIPGAP");
  // Leading underscores are part of the key; only those after the first other character are
  // dropped, so "__a_b" becomes "__AB".
  EXPECT_EQ(key("_Foo"), "_FOO");
  EXPECT_EQ(key("__a_b"), "__AB");
  EXPECT_EQ(key(""), "");
  EXPECT_EQ(key("QUOR_PAR_VTIMELIMIT"), "QUORPARVTIMELIMIT");
  // A key holds at most 512 characters and longer names are cut there. The underscore string below
  // is all leading underscores, so it reaches the same limit.
  const std::string longname(600, 'a');
  EXPECT_EQ(key(longname.c_str()), std::string(512, 'A'));
  const std::string underscores(600, '_');
  EXPECT_EQ(key(underscores.c_str()).size(), 512u);
}

TEST(MiscNames, StringHashFollowsItsRecurrence) {
  // h = 37; h = h*11 + (c + k): "ab" gives (37*11 + 97)*11 + 99 = 5643.
  EXPECT_EQ(misc_string_hash("ab", 100000), 5643);
  // The second argument is the modulus: 5643 % 1009 = 598. An empty string leaves the seed 37, and
  // 37 % 7 = 2.
  EXPECT_EQ(misc_string_hash("ab", 1009), 5643 % 1009);
  EXPECT_EQ(misc_string_hash("", 7), 37 % 7);
}

// One comparison: at most n characters of a and b, with same as the expected result, 1 for equal
// and 0 for different.
struct SameCase {
  const char *a, *b;
  int n, same;
};
// GoogleTest finds this by argument-dependent lookup and prints a failing case as "abc/ABD/3".
void PrintTo(const SameCase& c, std::ostream* os) { *os << c.a << "/" << c.b << "/" << c.n; }
class MiscSameString : public ::testing::TestWithParam<SameCase> {};
TEST_P(MiscSameString, ComparesAtMostNCharactersFoldingCase) {
  EXPECT_EQ(QRXissamestring(GetParam().a, GetParam().b, GetParam().n), GetParam().same);
}
// A limit of 2 stops before C and D differ, and a limit of zero or less compares nothing and
// counts as equal. "[" and "{" differ by the same ASCII bit as upper and lower case letters, so
// folding must apply to letters only.
INSTANTIATE_TEST_SUITE_P(Cases, MiscSameString,
                         ::testing::Values(SameCase{"abc", "ABD", 2, 1}, SameCase{"abc", "ABD", 3, 0},
                                           SameCase{"ab", "abc", 5, 0}, SameCase{"ab", "AB", 5, 1},
                                           SameCase{"x", "y", 0, 1}, SameCase{"x", "y", -3, 1},
                                           SameCase{"abc", "ab", 3, 0}, SameCase{"[", "{", 1, 0}));

TEST(MiscCsv, SplitsInPlaceAndGrowsTheArray) {
  // The splitter writes into its input, so the text must be a writable array and not a literal.
  char text[] = "a,,b";
  char** fields = nullptr;
  int cap = 0, count = 0;
  ASSERT_EQ(QRXparsecsv(text, &fields, &cap, &count), 0);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(fields[0], "a");
  EXPECT_STREQ(fields[1], "");
  EXPECT_STREQ(fields[2], "b");
  EXPECT_EQ(cap, 8);  // (0 + 4) * 2
  // The fields point into text, so the pointer array is the only thing to free.
  std::free(fields);

  char empty[] = "";
  fields = nullptr;
  cap = count = 0;
  ASSERT_EQ(QRXparsecsv(empty, &fields, &cap, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(fields[0], "");
  std::free(fields);

  std::string many;
  // 40 commas separate 41 empty fields, more than the first capacity of 8, so the array has to
  // grow.
  for (int k = 0; k < 40; ++k) many += ",";
  fields = nullptr;
  cap = count = 0;
  ASSERT_EQ(QRXparsecsv(many.data(), &fields, &cap, &count), 0);
  EXPECT_EQ(count, 41);
  EXPECT_GE(cap, 41);
  std::free(fields);
}

TEST(MiscSplitList, TrimsFieldsAndSkipsATrailingComma) {
  int count = 0;
  char** list = nullptr;
  ASSERT_EQ(misc_split_list(nullptr, " x , y ,", &count, &list), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(list[0], "x");
  EXPECT_STREQ(list[1], "y");
  EXPECT_EQ(list[2], nullptr);
  // Each entry is its own allocation here, unlike the fields of QRXparsecsv, and is freed before
  // the list.
  for (int k = 0; k < count; ++k) std::free(list[k]);
  std::free(list);

  ASSERT_EQ(misc_split_list(nullptr, "a,,b", &count, &list), 0);
  ASSERT_EQ(count, 3);  // an empty field stays empty instead of swallowing the next
  EXPECT_STREQ(list[1], "");
  EXPECT_STREQ(list[2], "b");
  for (int k = 0; k < count; ++k) std::free(list[k]);
  std::free(list);

  // Empty text gives no field at all, where QRXparsecsv reports one empty field.
  ASSERT_EQ(misc_split_list(nullptr, "", &count, &list), 0);
  EXPECT_EQ(count, 0);
}

TEST(MiscFormat, NumbersReadBackExactly) {
  char buf[32];
  const struct {
    double x;
    const char* text;
  } cases[] = {{3, "3"}, {-7, "-7"}, {2e9, "2000000000"}, {0.1, "0.1"}, {1e100, "1e+100"}, {2.5, "2.5"}};
  for (const auto& c : cases) {
    misc_format_number(buf, c.x);
    EXPECT_STREQ(buf, c.text);
  }
  misc_format_number(buf, 1.0 / 3.0);
  // One third needs 17 significant digits to read back as the same double; 0.1 above already does
  // so in its short form.
  EXPECT_STREQ(buf, "3.3333333333333331e-01");
  EXPECT_EQ(std::strtod(buf, nullptr), 1.0 / 3.0);
}

TEST(MiscReplace, SlotsHoldTrackedCopies) {
  SolverEnv* env = envtest::started_env(nullptr);
  char* slot = nullptr;
  ASSERT_EQ(misc_replace_string(env, &slot, "abc"), 0);
  EXPECT_STREQ(slot, "abc");
  ASSERT_EQ(misc_replace_string(env, &slot, slot), 0);  // replacing with itself is safe
  EXPECT_STREQ(slot, "abc");
  // Empty text clears the slot to null instead of storing an empty copy.
  ASSERT_EQ(misc_replace_string(env, &slot, ""), 0);
  EXPECT_EQ(slot, nullptr);
  QRXfreeenv(env);
}

TEST(MiscCheck, FreedMasterIsReportedWithAWarning) {
  SolverEnv* env = envtest::started_env(nullptr);
  SolverEnv copy;
  // The byte copies share every pointer with env, so only env is freed at the end.
  std::memcpy(&copy, env, sizeof copy);  // a stand-in record whose master goes away
  SolverEnv master_gone;
  std::memcpy(&master_gone, env, sizeof master_gone);
  master_gone.CheckWord = 0;
  copy.Master = &master_gone;
  testing::internal::CaptureStdout();
  EXPECT_EQ(misc_check_env(&copy), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: invalid Quorix environment. Was it freed too early?\n");
  EXPECT_EQ(misc_check_env(nullptr), QRX_ERROR_NULL_ARGUMENT);
  QRXfreeenv(env);
}

TEST(MiscSleep, SleepsAboutTheDuration) {
  timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  misc_sleep_us(2500);
  clock_gettime(CLOCK_MONOTONIC, &b);
  // The nanosecond difference may be negative and the seconds make up for it: from 1.999 s to
  // 2.002 s gives 1e6 - 997000 = 3000 us.
  const double us = (b.tv_sec - a.tv_sec) * 1e6 + (b.tv_nsec - a.tv_nsec) / 1e3;
  // There is no upper bound, since the scheduler may wake the thread late.
  EXPECT_GE(us, 2500);
}

}  // namespace
