/*
 * Checks the built-in parameter table and the name lookup over it. Expected rows are written out
 * as RowCase values and go through one parameterised test, which finds each row by name with
 * find_row and compares its type, its flags and, for numeric rows, its range and default. The
 * plain tests pin the table's layout, with public rows, a marker, hidden rows and an end marker,
 * then the way a name is reduced to a key, and last the string defaults.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "runtime/parinit.h"

namespace {

struct RowCase {
  const char* name;
  int type;
  double min, max, def;
  // The whole word is compared, so a case must list every bit its row carries: 0x40 | 0x4000
  // matches 0x4040 and nothing else.
  std::uint32_t flags;
};

class ParinitRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(ParinitRows, MatchesTheDocumentedRow) {
  const RowCase& c = GetParam();
  const int i = parinit_detail::find_row(c.name);
  // A failed lookup gives -1, so the test has to stop here, before the value is used as an index.
  ASSERT_GE(i, 0) << c.name;
  const ParamDef& p = parinit[i];
  EXPECT_EQ(std::string_view(p.name), c.name);
  EXPECT_EQ(p.type, c.type);
  EXPECT_EQ(p.flags, c.flags);
  // The zeros in the string cases are fillers that are not compared; StringDefaults reads such
  // defaults through param_str_default.
  if (c.type != kParamStr) {
    EXPECT_EQ(p.min, c.min);
    EXPECT_EQ(p.max, c.max);
    EXPECT_EQ(p.def, c.def);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Public, ParinitRows,
    ::testing::Values(RowCase{"TimeLimit", kParamDbl, 0, 1e100, 1e100, 0x800},
                      RowCase{"Threads", kParamInt, 0, 1024, 0, 0},
                      RowCase{"MemLimit", kParamDbl, 0, 1e100, 1e100, 0x40 | 0x4000},
                      RowCase{"MarkowitzTol", kParamDbl, 0.0001, 0.999, 0.0078125, 0},
                      RowCase{"StartNodeLimit", kParamInt, -3, 2000000000, -1, 0},
                      RowCase{"NodefileDir", kParamStr, 0, 0, 0, 0x2000},
                      RowCase{"CloudAccessID", kParamStr, 0, 0, 0, 4 | 0x20 | 0x40},
                      RowCase{"JobID", kParamStr, 0, 0, 0, 0x80 | 0x200},
                      RowCase{"ResultFile", kParamStr, 0, 0, 0, 0x10 | 0x2000},
                      RowCase{"OutputFlag", kParamInt, 0, 1, 1, 0}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

// Row names double as test names, so a row may appear once per suite; GoogleTest rejects
// duplicates.
INSTANTIATE_TEST_SUITE_P(
    Hidden, ParinitRows,
    ::testing::Values(RowCase{"QUOR_PAR_INFBOUND", kParamDbl, 1e6, 1e100, 1e30, 0},
                      RowCase{"QUOR_PAR_ZERO", kParamDbl, 1e-16, 1e-10, 1e-13, 0},
                      RowCase{"QUOR_PAR_VTIMELIMIT", kParamDbl, 0, 1e100, 1e100, 0},
                      RowCase{"QUOR_PAR_DUMP", kParamInt, 0, 1, 0, 0x2000},
                      RowCase{"QUOR_PAR_MAXTHREADS", kParamInt, 1, 2000000000, 2000000000, 0},
                      RowCase{"QUOR_PAR_BUFFERRPC", kParamInt, -1, 1, -1, 0x4000},
                      RowCase{"QUOR_PAR_CSGETRETRYMULT", kParamDbl, 0, 1e100, 1, 0x4000},
                      RowCase{"QUOR_PAR_MIPLIM", kParamDbl, 0, 1e100, 510, 0},
                      RowCase{"QUOR_PAR_PRESYMMPASSES", kParamInt, -3, 2000000000, -1, 0},
                      RowCase{"QUOR_PAR_NLBARCONVTOL", kParamDbl, 1e-12, 0.1, 1e-8, 0}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

TEST(Parinit, MarkersBoundThePublicAndHiddenRows) {
  EXPECT_EQ(std::string_view(parinit[kParamPublicCount].name), "EndPublic");
  EXPECT_EQ(parinit[kParamPublicCount].type, kParamMarker);
  EXPECT_EQ(std::string_view(parinit[kParamCount].name), "End");
  EXPECT_EQ(parinit[kParamCount].flags, 0xFFFFFFFFu);
  EXPECT_EQ(kParamCount + 1, static_cast<int>(std::size(parinit)));
  EXPECT_EQ(std::string_view(parinit[0].name), "Cutoff");
  EXPECT_EQ(param_row("OutputFlag"), kParamPublicCount - 1);
  EXPECT_EQ(kParamPublicCount, 171);
  // Both counts are also marker positions: public rows are 0 to 170, EndPublic is 171, the hidden
  // rows are 172 to 389 and End is 390, hence the extra 1 subtracted.
  EXPECT_EQ(kParamCount - kParamPublicCount - 1, 218);  // hidden rows
  EXPECT_EQ(std::string_view(parinit[kParamPublicCount + 1].name), "QUOR_PAR_FINGERPRINT");
  EXPECT_EQ(std::string_view(parinit[kParamCount - 1].name), "QUOR_PAR_NLPNOISE");
}

TEST(Parinit, LookupIgnoresCaseAndInnerUnderscores) {
  constexpr int time_limit = param_row("TimeLimit");  // usable in constant expressions
  // These are checked while compiling, so a table change that breaks the lookup stops the build
  // instead of failing a run.
  static_assert(param_row("time_limit") == time_limit);
  static_assert(param_row("TIME_LIMIT") == time_limit);
  static_assert(param_row("timelimit") == time_limit);
  static_assert(param_row("mip_gap") == param_row("MIPGap"));
  static_assert(param_row("QUORPARVTIMELIMIT") == param_row("QUOR_PAR_VTIMELIMIT"));
  static_assert(param_row("quor_par_zero") == param_row("QUOR_PAR_ZERO"));
  EXPECT_EQ(std::string_view(parinit[time_limit].name), "TimeLimit");
  // Leading underscores are part of the key; the markers are not parameters.
  EXPECT_EQ(parinit_detail::find_row("_TimeLimit"), -1);
  // The whole key must match: neither a longer name nor a mere prefix finds the row.
  EXPECT_EQ(parinit_detail::find_row("TimeLimits"), -1);
  EXPECT_EQ(parinit_detail::find_row("Time"), -1);
  EXPECT_EQ(parinit_detail::find_row(""), -1);
  EXPECT_EQ(parinit_detail::find_row("End_Public"), kParamPublicCount);  // param_row refuses it
}

TEST(Parinit, KeysCountOnlyTheFirst512Characters) {
  std::string long_name = "TimeLimit";
  long_name.append(512 - long_name.size(), '_');  // underscores drop out of the key
  EXPECT_EQ(parinit_detail::find_row(long_name), param_row("TimeLimit"));
  // The X is character 513 and is cut off, so the key is still that of TimeLimit. In front, as in
  // the next check, it is character 1 and stays in the key.
  EXPECT_EQ(parinit_detail::find_row(long_name + "X"), param_row("TimeLimit"));
  EXPECT_EQ(parinit_detail::find_row("X" + long_name), -1);
}

TEST(Parinit, StringDefaults) {
  EXPECT_STREQ(param_str_default(param_row("NodefileDir")), ".");
  EXPECT_STREQ(param_str_default(param_row("LogFile")), "");
}

}  // namespace
