// Parameter files: writing the non-default values, reading lines back.
#include <gtest/gtest.h>

#include <string>

#include "envtest.h"
#include "runtime/param.h"

using envtest::LogCapture;

namespace {

TEST(ParamFile, WrittenFilesReadBackIntoTheSameValues) {
  envtest::ScratchDir dir;
  SolverEnv* src = envtest::started_env(nullptr);
  ASSERT_EQ(QRXsetintparam(src, "Threads", 2), 0);
  ASSERT_EQ(QRXsetdblparam(src, "MIPGap", 0.25), 0);
  // One third has no short decimal form and is written with 17 digits, so the exact comparison at
  // the end can hold.
  ASSERT_EQ(QRXsetdblparam(src, "TimeLimit", 1.0 / 3.0), 0);
  ASSERT_EQ(QRXsetdblparam(src, "Cutoff", -1e100), 0);
  ASSERT_EQ(QRXsetintparam(src, "QUOR_PAR_CPUAFFINITY", 1), 0);
  ASSERT_EQ(QRXsetintparam(src, "SolutionNumber", 5), 0);  // never written
  // This and the next string differ from their defaults, yet neither appears in the expected file:
  // string parameters are not written.
  ASSERT_EQ(QRXsetstrparam(src, "WorkerPassword", "pw"), 0);
  ASSERT_EQ(QRXsetstrparam(src, "SolFiles", "sol"), 0);
  ASSERT_EQ(QRXwriteparams(src, "out.prm"), 0);
  // LogToConsole 0 comes from the fixture; table order throughout.
  EXPECT_EQ(envtest::read_text("out.prm"),
            "Cutoff  -1e+100\n"
            "TimeLimit  3.3333333333333331e-01\n"
            "MIPGap  0.25\n"
            "LogToConsole  0\n"
            "Threads  2\n"
            "QUOR_PAR_CPUAFFINITY  1\n");

  SolverEnv* dst = envtest::started_env(nullptr);
  // The file lists only values that differ from the default, so the target must be reset before
  // the read. Without the reset, Method would keep its 2 and the loop below would fail.
  ASSERT_EQ(QRXsetintparam(dst, "Method", 2), 0);
  ASSERT_EQ(QRXresetparams(dst), 0);
  ASSERT_EQ(QRXreadparams(dst, "out.prm"), 0);
  for (int i = 0; i < src->Params->count; ++i) {
    const ParamEntry& e = src->Params->entries[i];
    // Markers have no slot and so no value to compare, and SolutionNumber differs because the file
    // leaves it out.
    if (e.slot < 0 || e.slot == param_row("SolutionNumber")) continue;
    if (e.type == kParamInt) {
      EXPECT_EQ(src->Param[i].i, dst->Param[i].i) << e.name;
    } else if (e.type == kParamDbl) {
      EXPECT_EQ(src->Param[i].d, dst->Param[i].d) << e.name;
    }
  }
  QRXfreeenv(src);
  QRXfreeenv(dst);
}

TEST(ParamFile, LinesAcceptBlanksEqualsSignsCommentsAndAnyCase) {
  envtest::ScratchDir dir;
  // Covers a value after blanks, a tab or an equals sign with or without blanks, extra words and a
  // carriage return after the number, and a last line without a newline.
  envtest::write_text("in.prm",
                      "# a comment\n"
                      "\n"
                      "   \t\n"
                      "  Threads 2\n"
                      "TimeLimit=100\n"
                      "method = 1 trailing words\r\n"
                      "  # indented comment\n"
                      "MIP_GAP\t0.5");
  SolverEnv* env = envtest::started_env(nullptr);
  ASSERT_EQ(QRXreadparams(env, "in.prm"), 0);
  EXPECT_EQ(param_int<kParThreads>(env), 2);
  EXPECT_EQ(param_dbl<param_row("TimeLimit")>(env), 100);
  EXPECT_EQ(param_int<param_row("Method")>(env), 1);
  EXPECT_EQ(param_dbl<param_row("MIPGap")>(env), 0.5);
  QRXfreeenv(env);
}

TEST(ParamFile, LinesThatFailAreLoggedAndSkipped) {
  envtest::ScratchDir dir;
  // In order: an unknown name, a missing value, a start-only parameter, a fixed one, and a good
  // line that must still take effect.
  envtest::write_text("in.prm",
                      "NoSuchParam 1\n"
                      "Threads\n"
                      "MemLimit 3\n"
                      "JobID j\n"
                      "Method 2\n");
  LogCapture log;
  SolverEnv* env = envtest::started_env(&log);
  log.lines.clear();
  // The read returns 0 although four lines fail; failures show in the log only. The closing count
  // covers just the unknown name, hence "1 warnings" beside three errors.
  ASSERT_EQ(QRXreadparams(env, "in.prm"), 0);
  const std::vector<std::string> want = {
      "Warning: unknown parameter NoSuchParam in in.prm",
      "Error 10008: Failed to set parameter Threads to value  (ignored)",
      "Error 10003: Parameter MemLimit should be set before start (ignored)",
      "Error 10003: Parameter JobID is fixed, cannot be set to j (ignored)",
      "Set parameter Method to value 2",
      "1 warnings while reading parameter file in.prm",
  };
  EXPECT_EQ(log.lines, want);
  EXPECT_EQ(param_dbl<kParMemLimit>(env), 1e100);
  QRXfreeenv(env);
}

TEST(ParamFile, FailuresOfSecretParametersAreLoggedWithoutTheValue) {
  envtest::ScratchDir dir;
  envtest::write_text("in.prm", "WorkerPassword hunter2\n");
  LogCapture log;
  SolverEnv* env = envtest::started_env(&log);
  env->Params->entries[param_row("WorkerPassword")].flags |= kParamLocked;
  // A locked parameter accepts the call without storing the text, so the value in the file still
  // differs from the current one.
  ASSERT_EQ(QRXsetstrparam(env, "WorkerPassword", "other"), 0);
  env->Params->entries[param_row("WorkerPassword")].flags &= ~kParamLocked;
  // The lock is swapped for the fixed flag, because a locked parameter would return 0 and never
  // reach the failure message under test.
  env->Params->entries[param_row("WorkerPassword")].flags |= kParamFixed;
  log.lines.clear();
  ASSERT_EQ(QRXreadparams(env, "in.prm"), 0);
  // The same failure for JobID reads "cannot be set to j"; for a password that part is missing, so
  // the text from the file does not get into the log.
  EXPECT_EQ(log.lines, std::vector<std::string>{"Error 10003: Parameter WorkerPassword is fixed (ignored)"});
  QRXfreeenv(env);
}

TEST(ParamFile, OnAnUnstartedEnvironmentTheLastFailureStaysInTheMessage) {
  envtest::ScratchDir dir;
  envtest::write_text("in.prm", "Method 1\nThreads 5000\n");
  SolverEnv* env = envtest::empty_env(nullptr);
  // Returns 0 here too, so the error message is what tells a caller that a line failed.
  ASSERT_EQ(QRXreadparams(env, "in.prm"), 0);
  EXPECT_STREQ(QRXgeterrormsg(env), "Unable to set parameter Threads to value 5000 (maximum is 1024)");
  // The line before the failed one has taken effect and is not rolled back.
  EXPECT_EQ(param_int<param_row("Method")>(env), 1);
  QRXfreeenv(env);
}

TEST(ParamFile, FilesThatCannotBeOpened) {
  envtest::ScratchDir dir;
  SolverEnv* env = envtest::started_env(nullptr);
  EXPECT_EQ(QRXreadparams(env, "missing.prm"), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(QRXgeterrormsg(env), "Unable to read parameter file missing.prm");
  // A null file name is reported with a message of its own, and the environment stays usable for
  // the calls that follow.
  EXPECT_EQ(QRXreadparams(env, nullptr), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_STREQ(QRXgeterrormsg(env), "No 'filename' argument supplied");
  EXPECT_EQ(QRXwriteparams(env, nullptr), QRX_ERROR_NULL_ARGUMENT);
  // The directory does not exist, so the file cannot be created.
  EXPECT_EQ(QRXwriteparams(env, "no/such/dir/out.prm"), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(QRXgeterrormsg(env), "Unable to write to parameter file no/such/dir/out.prm");
  // Without an environment there is no place for a message; the code is all that comes back.
  EXPECT_EQ(QRXreadparams(nullptr, "x.prm"), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(QRXwriteparams(nullptr, "x.prm"), QRX_ERROR_NULL_ARGUMENT);
  QRXfreeenv(env);
}

TEST(ParamFile, CompressedNamesNeedACompressionTool) {
  envtest::ScratchDir dir;
  // An empty search path: no compression program can be found.
  std::filesystem::create_directory("empty");
  envtest::EnvVar path("PATH", dir.path("empty").c_str());
  envtest::write_text("p.prm.gz", "Threads 2\n");
  SolverEnv* env = envtest::started_env(nullptr);
  // The ending of the name alone calls for the tool: the file holds plain text that could be read
  // as it is.
  EXPECT_EQ(QRXreadparams(env, "p.prm.gz"), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(QRXgeterrormsg(env),
               "'No compression tool available to open p.prm.gz, please install \"gzip\" or \"7-zip\"'");
  EXPECT_EQ(param_int<kParThreads>(env), 0);
  EXPECT_EQ(QRXwriteparams(env, "q.prm.bz2"), QRX_ERROR_INVALID_ARGUMENT);
  // The failed write must not leave an empty or partial file behind.
  EXPECT_FALSE(std::filesystem::exists("q.prm.bz2"));
  QRXfreeenv(env);
}

// A line that cannot be read whole is one failed line: no piece of it sets anything,
// the read goes on and reports 0, and the failure's message outlives later good lines.
TEST(ParamFile, LinesThatCannotBeReadWholeFailWithoutSettingAnything) {
  envtest::ScratchDir dir;
  // Placed just behind the longest readable piece of a line. If the rest of a long line were taken
  // as a line of its own, this would set Threads to 3.
  const std::string tail = "Threads 3";
  std::string exact = "MIPGap 0.5";
  exact.resize(10239, ' ');  // the longest line that is read whole
  std::string text;
  // "#" and 10238 blanks make 10239 characters, so the tail starts exactly where the buffer ends.
  text += "#" + std::string(10238, ' ') + tail + "\n";        // a long comment stays a comment
  // "Method 1" has 8 characters, and 8 + 10231 = 10239. The piece that fits is a valid setting by
  // itself and still must not be applied.
  text += "Method 1" + std::string(10231, ' ') + tail + "\n";  // cut at the buffer: one failed line
  // The line end does not count towards the limit, so 10239 characters followed by a carriage
  // return and newline are still read whole.
  text += exact + "\r\n";
  // The length is given because a string built from the literal alone would stop at the NUL: 10
  // characters, the NUL, 2 more and the newline make 14.
  text += std::string("Presolve 1\0 2\n", 14);                 // a NUL byte inside the line
  text += "Cuts 2\n";
  envtest::write_text("in.prm", text);
  LogCapture log;
  SolverEnv* env = envtest::started_env(&log);
  log.lines.clear();
  ASSERT_EQ(QRXreadparams(env, "in.prm"), 0);
  EXPECT_EQ(param_int<kParThreads>(env), 0);
  EXPECT_EQ(param_int<param_row("Method")>(env), -1);
  EXPECT_EQ(param_dbl<param_row("MIPGap")>(env), 0.5);
  EXPECT_EQ(param_int<param_row("Presolve")>(env), -1);
  EXPECT_EQ(param_int<param_row("Cuts")>(env), 2);
  const std::vector<std::string> want = {
      "Error 10003: Line 2 of in.prm is longer than 10239 characters (ignored)",
      "Set parameter MIPGap to value 0.5",
      "Error 10003: Line 4 of in.prm holds a NUL byte (ignored)",
      "Set parameter Cuts to value 2",
  };
  EXPECT_EQ(log.lines, want);
  // A direct call that succeeds clears the message, so the reader has to keep this one past the
  // good Cuts line.
  EXPECT_STREQ(QRXgeterrormsg(env), "Line 4 of parameter file in.prm holds a NUL byte");
  QRXfreeenv(env);
}

}  // namespace
