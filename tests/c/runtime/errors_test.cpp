// The last-error record: precise messages, default texts, the hold flag, clearing.
#include <gtest/gtest.h>

#include <string>

#include "envtest.h"
#include "runtime/errors.h"

namespace {

// Every test gets its own started environment, so a hold or message left behind by one test cannot
// reach the next. No log is captured, since the tests read the record through QRXgeterrormsg and
// LastError.
class Errors : public ::testing::Test {
 protected:
  void SetUp() override { env_ = envtest::started_env(nullptr); }
  void TearDown() override { QRXfreeenv(env_); }
  SolverEnv* env_ = nullptr;
};

TEST_F(Errors, PreciseMessageSurvivesTheRecordingOfItsCode) {
  errors_printf(env_, 10003, 1, "Bad value %d for %s", 7, "x");
  EXPECT_EQ(env_->LastError, 10003);
  // Recording the bare code again must not replace the formatted text with the default text of
  // 10003.
  errors_set_error(env_, 10003);
  EXPECT_STREQ(QRXgeterrormsg(env_), "Bad value 7 for x");
  errors_printf(env_, 10006, 0, "second");  // overwrite 0 keeps the first
  EXPECT_STREQ(QRXgeterrormsg(env_), "Bad value 7 for x");
  // The code and the text move separately: the refused text still leaves 10006 as the code, beside
  // the message written for 10003.
  EXPECT_EQ(env_->LastError, 10006);
  errors_printf(env_, 10006, 1, "second");
  EXPECT_STREQ(QRXgeterrormsg(env_), "second");
  errors_set_error(env_, 0);
  EXPECT_STREQ(QRXgeterrormsg(env_), "");
  EXPECT_EQ(env_->LastError, 10006);  // only errors_clear resets the code
  errors_clear(env_);
  EXPECT_EQ(env_->LastError, 0);
}

TEST_F(Errors, HoldKeepsTheFirstMessageButNotAgainstOutOfMemoryOrSuccess) {
  errors_hold(env_, 1);
  errors_printf(env_, 10003, 1, "first");  // an empty buffer is still written
  // Overwrite 1 normally replaces the text, but the hold outranks it.
  errors_printf(env_, 10005, 1, "later");
  EXPECT_STREQ(QRXgeterrormsg(env_), "first");
  errors_clear(env_);  // does nothing while held
  EXPECT_STREQ(QRXgeterrormsg(env_), "first");
  errors_set_error(env_, 10001);
  EXPECT_STREQ(QRXgeterrormsg(env_), "Out of memory");
  errors_set_error(env_, 0);
  EXPECT_STREQ(QRXgeterrormsg(env_), "");
  errors_hold(env_, 0);
}

// The reader's text is a copy: a later failure does not change what it already holds,
// and a copy with its code can be put back, also while held.
TEST_F(Errors, ReadersGetCopiesAndACopyCanBePutBack) {
  errors_printf(env_, 10005, 1, "first");
  // The pointer is read again after the next failure, so it must not point into the buffer that
  // errors_printf writes.
  const char* seen = QRXgeterrormsg(env_);
  errors_printf(env_, 10003, 1, "second");
  EXPECT_STREQ(seen, "first");
  char saved[kErrorMsgSize];
  EXPECT_EQ(errors_copy(env_, saved, sizeof saved), 10003);
  EXPECT_STREQ(saved, "second");
  errors_hold(env_, 1);
  errors_clear(env_);
  // The hold blocks errors_clear, so recording code 0 is what empties the text before the saved
  // copy is put back.
  errors_set_error(env_, 0);
  errors_restore(env_, 10003, saved);
  EXPECT_STREQ(QRXgeterrormsg(env_), "second");
  EXPECT_EQ(env_->LastError, 10003);
  errors_hold(env_, 0);
  // Four bytes hold three characters and the terminator, so "second" becomes "sec" while the full
  // code is still returned.
  char small[4];
  EXPECT_EQ(errors_copy(env_, small, sizeof small), 10003);
  EXPECT_STREQ(small, "sec");
}

TEST_F(Errors, LongMessagesAreCutTo511Characters) {
  const std::string text(700, 'm');
  errors_printf(env_, 10003, 1, "%s", text.c_str());
  EXPECT_EQ(std::string(QRXgeterrormsg(env_)), text.substr(0, 511));
}

TEST_F(Errors, ApiCallRecordsAndCatches) {
  // The lambda only returns a code; api_call itself records the default text for it.
  EXPECT_EQ(api_call(env_, [] { return 10005; }), 10005);
  EXPECT_STREQ(QRXgeterrormsg(env_), "Requested data not available");
  // The exception must not leave api_call: it comes back as a return code with its text recorded.
  EXPECT_EQ(api_call(env_, []() -> int { throw std::bad_alloc(); }), QRX_ERROR_OUT_OF_MEMORY);
  EXPECT_STREQ(QRXgeterrormsg(env_), "Out of memory");
  EXPECT_EQ(api_call(env_, [] { return 0; }), 0);
  EXPECT_STREQ(QRXgeterrormsg(env_), "");
}

struct TextCase {
  int code;
  const char* text;
};
// GoogleTest finds this by argument-dependent lookup and prints the code in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.code; }
class ErrorTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorTexts, DefaultTextOfEachCode) {
  SolverEnv* env = envtest::started_env(nullptr);
  errors_set_error(env, GetParam().code);
  EXPECT_STREQ(QRXgeterrormsg(env), GetParam().text);
  QRXfreeenv(env);
}
// Codes 10015 and 10032 cover the generic "Error number N" form. The code also becomes the test
// name, so each code may be listed only once.
INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorTexts,
    ::testing::Values(TextCase{10002, "NULL argument for required parameter"},
                      TextCase{10007, "Unknown parameter requested"},
                      TextCase{10008, "Tried to set parameter to value outside its valid range"},
                      TextCase{10020,
                               "Q matrix is not positive semi-definite (PSD). Set NonConvex parameter to 2 to solve "
                               "model."},
                      TextCase{10024, "Unsupported operation"}, TextCase{10031, "Unable to tune models of different type"},
                      TextCase{10015, "Error number 10015"}, TextCase{10032, "Error number 10032"}),
    [](const auto& info) { return std::to_string(info.param.code); });

TEST(ErrorsInvalid, NullAndBadHandlesReadEmpty) {
  EXPECT_STREQ(QRXgeterrormsg(nullptr), "");
  // This object never went through QRXemptyenv, so it must be refused as a handle and read as an
  // empty message.
  SolverEnv fake{};
  EXPECT_STREQ(QRXgeterrormsg(&fake), "");
  errors_set_error(nullptr, 10003);
  errors_printf(nullptr, 10003, 1, "x");
  errors_clear(nullptr);
}

}  // namespace
