// The OPB writer's number texts.
#include <gtest/gtest.h>

#include <utility>

#include "io/opb.h"

namespace {

// Compares the texts of opb_format_number with literals: 16777217 (2^24 + 1) keeps its last digit
// and 2500000.5 its fraction, while 1e10 turns to exponent form.
TEST(OpbFormatNumber, Texts) {
  const std::pair<double, const char*> cases[] = {
      {1, "1"}, {-1, "-1"}, {3, "3"}, {-4, "-4"}, {0, "0"}, {0.5, "0.5"}, {1e7, "10000000"},
      {1.0 / 3, "0.3333333333333333"}, {16777217, "16777217"}, {1e10, "1e+10"}, {2.5e6 + 0.5, "2500000.5"}};
  for (const auto& [x, text] : cases) {
    char out[100];
    opb_format_number(out, x);
    EXPECT_STREQ(out, text) << x;
  }
}

}  // namespace
