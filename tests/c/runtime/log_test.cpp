// The log printer: destinations, line buffering, the log file and its banner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "envtest.h"
#include "runtime/log.h"
#include "runtime/param.h"
#include "runtime/querycb.h"

using envtest::LogCapture;

namespace {

// A user callback that records what it is given. It takes the recorder from usr, so the object's
// own address has to be registered with fn. Both vectors grow by one entry per call, so wheres[k]
// belongs to lines[k].
struct CallbackLines {
  std::vector<std::string> lines;
  std::vector<int> wheres;
  static int fn(SolverModel*, void* cbdata, int where, void* usr) {
    auto* self = static_cast<CallbackLines*>(usr);
    self->wheres.push_back(where);
    // For these calls cbdata is a CallbackState, and its msg is copied into a std::string, so the
    // record does not depend on the message buffer afterwards.
    self->lines.push_back(static_cast<CallbackState*>(cbdata)->msg);
    return 0;
  }
};

// Each test gets a started environment whose log lines go to log_. Whatever was logged during
// start is cleared, so line counts begin at zero. TearDown frees the environment while log_ still
// exists, since members are destroyed after it.
class Log : public ::testing::Test {
 protected:
  void SetUp() override { env_ = envtest::started_env(&log_); log_.lines.clear(); }
  void TearDown() override { QRXfreeenv(env_); }
  LogCapture log_;
  SolverEnv* env_ = nullptr;
};

// Text without a newline waits in LogLine, and a newline releases it as one captured line with the
// newline removed. So "abc" then "def\n" gives "abcdef", a lone newline gives an empty line, and
// the last call adds "one" and "two" as entries 2 and 3 while "thr" stays behind.
TEST_F(Log, TextIsEmittedLineByLine) {
  log_printf(env_, "abc");
  EXPECT_TRUE(log_.lines.empty());
  log_printf(env_, "def\n");
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_EQ(log_.lines[0], "abcdef");
  log_printf(env_, "\n");
  ASSERT_EQ(log_.lines.size(), 2u);
  EXPECT_EQ(log_.lines[1], "");
  log_printf(env_, "one\ntwo\nthr");
  ASSERT_EQ(log_.lines.size(), 4u);
  EXPECT_EQ(log_.lines[3], "two");
  EXPECT_STREQ(env_->LogLine, "thr");
}

// One call keeps 1023 characters of its formatted text: 511 + 511 are emitted as two lines and 1
// waits in LogLine. The other 1200 - 1023 = 177 are dropped.
TEST_F(Log, LongTextIsCutInto511CharacterPiecesAndTheOverflowLost) {
  std::string text;
  // The letters repeat every 26 characters and 511 is not a multiple of 26, so the second piece
  // starts at 'r' and cannot be mistaken for the first.
  for (int k = 0; k < 1200; ++k) text += static_cast<char>('a' + k % 26);
  log_printf(env_, "%s", text.c_str());
  ASSERT_EQ(log_.lines.size(), 2u);
  EXPECT_EQ(log_.lines[0], text.substr(0, 511));
  EXPECT_EQ(log_.lines[1], text.substr(511, 511));
  EXPECT_EQ(std::string(env_->LogLine), text.substr(1022, 1));  // the 1023rd character waits
  log_printf(env_, "\n");
  EXPECT_EQ(log_.lines.back(), text.substr(1022, 1));  // the last 177 were lost
}

// The message has to travel as data. If it were used as a format, %s and %n would make printf
// fetch arguments that were not passed.
TEST_F(Log, CallerTextIsNeverAFormat) {
  EXPECT_EQ(QRXmsg(env_, "100% %s %n done\n"), 0);
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_EQ(log_.lines[0], "100% %s %n done");
}

// Text waiting for its newline belongs to the destinations it was written for. Once the console
// joins, "partial " is gone, and both the console and the log callback receive just "whole".
TEST_F(Log, AChangedDestinationSetDropsThePendingText) {
  QRXmsg(env_, "partial ");
  ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 1), 0);  // console joins the set
  // Drops anything the parameter change itself logged, so the count below covers the second
  // message alone.
  log_.lines.clear();
  testing::internal::CaptureStdout();
  QRXmsg(env_, "whole\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "whole\n");
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_EQ(log_.lines[0], "whole");
}

// With OutputFlag 0, neither the console nor the log callback gets the message, but the user
// callback still does. Its text keeps the trailing newline, unlike the lines the log callback
// captures.
TEST_F(Log, OutputFlagZeroLeavesOnlyTheUserCallback) {
  CallbackLines cb;
  ASSERT_EQ(QRXsetcallbackfuncenv(env_, CallbackLines::fn, &cb), 0);
  ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 1), 0);
  ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
  log_.lines.clear();
  cb.lines.clear();
  testing::internal::CaptureStdout();
  QRXmsg(env_, "hello\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(log_.lines.empty());
  ASSERT_EQ(cb.lines.size(), 1u);
  EXPECT_EQ(cb.lines[0], "hello\n");
  EXPECT_EQ(cb.wheres[0], QRX_CB_MESSAGE);

  // The value is stored straight into the parameter field instead of going through QRXsetintparam.
  // Unlike 0, a value of -1 silences the user callback too, and the destination set becomes empty.
  param_int<kParOutputFlag>(env_) = -1;  // working copies silence everything this way
  QRXmsg(env_, "gone\n");
  EXPECT_EQ(cb.lines.size(), 1u);
  EXPECT_EQ(log_destinations(env_), 0u);
}

// In this kind of environment, stdout stays empty whatever LogToConsole says. The parameter
// decides instead whether the log callback receives the text: not with 0, but with 1.
TEST(LogPython, TheModuleReceivesConsoleTextThroughItsLogCallbackOnly) {
  for (int console : {0, 1}) {
    LogCapture log;
    SolverEnv* env = nullptr;
    ASSERT_EQ(QRXemptyenvadv(&env, 0, 9, 5, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(env, LogCapture::callback, &log), 0);
    ASSERT_EQ(QRXsetintparam(env, "LogToConsole", console), 0);
    // Capturing begins before the start, so output from starting the environment would fail the
    // check as well.
    testing::internal::CaptureStdout();
    ASSERT_EQ(QRXstartenv(env), 0);
    QRXmsg(env, "line\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(log.has("line"), console == 1);
    QRXfreeenv(env);
  }
}

// A message sent before the start is answered on stderr and does not appear in the log. The
// Threads setting made before the start is still reported, ahead of "shown". Switching the console
// off leaves no line on the console itself, so the output ends there.
TEST(LogConsole, ConsoleFollowsLogToConsoleAndNothingShowsBeforeStart) {
  SolverEnv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  QRXmsg(env, "early\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Environment not started\n");
  ASSERT_EQ(QRXsetintparam(env, "Threads", 3), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmsg(env, "shown\n");
  ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
  QRXmsg(env, "hidden\n");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Set parameter Threads to value 3\nshown\n");
  QRXfreeenv(env);
}

// Follows one log file from banner to last change line. Settings made before the start are written
// after the banner, and later ones in the order of the calls. Secret parameters show their name
// without a value.
TEST(LogFile, BannerChangeLinesAndSecretsInTheFile) {
  envtest::ScratchDir dir;
  SolverEnv* env = envtest::empty_env(nullptr);
  ASSERT_EQ(QRXsetstrparam(env, "LogFile", "run.log"), 0);
  ASSERT_EQ(QRXsetstrparam(env, "CloudSecretKey", "hush"), 0);
  ASSERT_EQ(QRXsetintparam(env, "SolutionNumber", 3), 0);  // never logged
  ASSERT_EQ(QRXstartenv(env), 0);
  ASSERT_EQ(QRXsetdblparam(env, "TimeLimit", 2.5), 0);
  ASSERT_EQ(QRXsetstrparam(env, "WorkerPassword", "pw"), 0);
  ASSERT_EQ(QRXsetstrparam(env, "SolFiles", "sol"), 0);
  ASSERT_EQ(QRXsetdblparam(env, "TimeLimit", 1e100), 0);  // a change back to the default is logged too
  FILE* stream = nullptr;
  ASSERT_EQ(QRXgetlogfile(env, &stream), 0);
  EXPECT_EQ(stream, env->LogStream);
  // The environment is freed before the file is read, so that the log is complete on disk.
  QRXfreeenv(env);

  const std::string text = envtest::read_text("run.log");
  const std::string head = std::string("\nQuorix 9.5.1 (") + QRXplatform() + ") logging started ";
  ASSERT_EQ(text.substr(0, head.size()), head);
  // The banner's tail is not compared. The search starts after the known head, because the banner
  // itself begins with a newline, and the blank line it finds marks where the change lines begin.
  const size_t body = text.find("\n\n", head.size());
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(text.substr(body + 2),
            "Set parameter LogToConsole to value 0\n"
            "Set parameter CloudSecretKey\n"  // start applies settings in table order
            "Set parameter LogFile to value \"run.log\"\n"
            "Set parameter TimeLimit to value 2.5\n"
            "Set parameter WorkerPassword\n"
            "Set parameter SolFiles to value \"sol\"\n"
            "Set parameter TimeLimit to value 1e+100\n");
  // These two searches cover the whole file, banner included. String values are logged in quotes,
  // so a leaked password would end in pw followed by a quote.
  EXPECT_EQ(text.find("hush"), std::string::npos);
  EXPECT_EQ(text.find("pw\""), std::string::npos);
}

// The same banner with the interface named after the platform. Here the environment comes from
// QRXemptyenvadv with 0 as its second argument.
TEST(LogFile, BannerNamesTheInterface) {
  envtest::ScratchDir dir;
  SolverEnv* env = nullptr;
  ASSERT_EQ(QRXemptyenvadv(&env, 0, 9, 5, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXsetstrparam(env, "LogFile", "py.log"), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXfreeenv(env);
  const std::string head = std::string("\nQuorix 9.5.1 (") + QRXplatform() + ", Python) logging started ";
  EXPECT_EQ(envtest::read_text("py.log").substr(0, head.size()), head);
}

// A failed change of LogFile must leave both the open stream and the stored name as they were, so
// logging goes on in a.log. The warning is expected on stdout although environments from empty_env
// log LogToConsole as 0.
TEST(LogFile, AnUnwritablePathKeepsTheOldFile) {
  envtest::ScratchDir dir;
  SolverEnv* env = envtest::empty_env(nullptr);
  ASSERT_EQ(QRXsetstrparam(env, "LogFile", "a.log"), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  FILE* before = env->LogStream;
  testing::internal::CaptureStdout();
  EXPECT_EQ(QRXsetstrparam(env, "LogFile", "no/such/dir/b.log"), QRX_ERROR_FILE_WRITE);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: Failed to open log file 'no/such/dir/b.log'\n");
  EXPECT_EQ(env->LogStream, before);
  EXPECT_STREQ(param_str<kParLogFile>(env), "a.log");
  QRXmsg(env, "still here\n");
  // The empty name closes the file.
  ASSERT_EQ(QRXsetstrparam(env, "LogFile", ""), 0);
  EXPECT_EQ(env->LogStream, nullptr);
  QRXmsg(env, "not in the file\n");
  QRXfreeenv(env);
  const std::string text = envtest::read_text("a.log");
  EXPECT_NE(text.find("still here\n"), std::string::npos);
  EXPECT_EQ(text.find("not in the file"), std::string::npos);
}

// Before the start the name is merely stored, so the later empty value replaces "x.log". The file
// must not even exist, since opening it for writing would have created it.
TEST(LogFile, AnEmptyNameBeforeStartOpensNone) {
  envtest::ScratchDir dir;
  SolverEnv* env = envtest::empty_env(nullptr);
  ASSERT_EQ(QRXsetstrparam(env, "LogFile", "x.log"), 0);
  ASSERT_EQ(QRXsetstrparam(env, "LogFile", ""), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  EXPECT_EQ(env->LogStream, nullptr);
  QRXfreeenv(env);
  EXPECT_FALSE(std::filesystem::exists("x.log"));
}

// The copy has its own stream on the same file, and text written through it ends up beside the
// original's. The copy is released before its source.
TEST(LogFile, CopiesOpenTheSameFileWithoutABanner) {
  envtest::ScratchDir dir;
  SolverEnv* env = nullptr;
  ASSERT_EQ(QRXloadenv(&env, "m.log"), 0);
  SolverEnv* copy = nullptr;
  ASSERT_EQ(param_env_copy(env, &copy, 1), 0);
  ASSERT_NE(copy->LogStream, nullptr);
  EXPECT_NE(copy->LogStream, env->LogStream);
  QRXmsg(copy, "from the copy\n");
  param_env_release(&copy);
  QRXfreeenv(env);
  const std::string text = envtest::read_text("m.log");
  EXPECT_NE(text.find("from the copy\n"), std::string::npos);
  // Searches again from one character past the first banner. A second match would mean that the
  // copy had written a banner too.
  EXPECT_EQ(text.find("logging started", text.find("logging started") + 1), std::string::npos);
}

}  // namespace
