// The parameter table and the parameter interface.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "envtest.h"
#include "runtime/misc.h"
#include "runtime/param.h"

using envtest::LogCapture;

namespace {

// Gives each test a started environment whose log lines land in log_. The getters check the return
// code themselves, so a test can compare the value directly.
class Params : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = envtest::started_env(&log_);
    // Drops what the start logged, so tests that compare the whole log see just their own lines.
    log_.lines.clear();
  }
  void TearDown() override { QRXfreeenv(env_); }
  int get_int(const char* name) {
    // The odd start value makes a getter that reports success without writing show up in the
    // caller's comparison.
    int v = -12345;
    EXPECT_EQ(QRXgetintparam(env_, name, &v), 0) << name;
    return v;
  }
  double get_dbl(const char* name) {
    double v = -12345;
    EXPECT_EQ(QRXgetdblparam(env_, name, &v), 0) << name;
    return v;
  }
  std::string get_str(const char* name) {
    // QRXgetstrparam takes no buffer size; it writes up to 511 characters and the NUL, so a
    // smaller buffer would overflow.
    char buf[512] = "unset";
    EXPECT_EQ(QRXgetstrparam(env_, name, buf), 0) << name;
    return buf;
  }
  // The environment logs into this object, so it must live longer than env_; TearDown frees the
  // environment before the members are destroyed.
  LogCapture log_;
  SolverEnv* env_ = nullptr;
};

TEST_F(Params, TableHoldsEveryRowFindableRegardlessOfCaseAndUnderscores) {
  const ParamTable* t = env_->Params;
  ASSERT_NE(t, nullptr);
  // public_count is also the index of the EndPublic marker, so the public parameters are rows 0 to
  // public_count - 1.
  EXPECT_EQ(std::string(parinit[t->public_count].name), "EndPublic");
  EXPECT_EQ(QRXgetnumparams(env_), t->public_count);
  char* last = nullptr;
  ASSERT_EQ(QRXgetparamname(env_, QRXgetnumparams(env_) - 1, &last), 0);
  EXPECT_STREQ(last, "OutputFlag");
  EXPECT_EQ(t->count + 1, static_cast<int>(std::size(parinit)));  // every row but End
  for (int i = 0; i < t->count; ++i) {
    const char* name = parinit[i].name;
    ASSERT_EQ(param_lookup(env_, name), i) << name;
    std::string lower, spaced;
    for (const char* p = name; *p; ++p) {
      lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
      spaced += *p;
      // Puts an underscore after each character but the first, unless the character is one itself:
      // "Threads" becomes "Th_r_e_a_d_s_". The key drops these again, so the lookup must still
      // find row i.
      if (p != name && *p != '_') spaced += '_';
    }
    ASSERT_EQ(param_lookup(env_, lower.c_str()), i) << lower;
    ASSERT_EQ(param_lookup(env_, spaced.c_str()), i) << spaced;
    // Markers can be looked up by name but hold no value, so the slot and type checks leave them
    // out.
    if (parinit[i].type != kParamMarker) {
      EXPECT_EQ(t->entries[i].slot, i);
      EXPECT_EQ(QRXgetparamtype(env_, name), parinit[i].type) << name;
    }
  }
  // The closing End row lies outside count and is therefore not found, unlike the EndPublic
  // marker.
  EXPECT_EQ(param_lookup(env_, "End"), -1);
  EXPECT_EQ(param_lookup(env_, nullptr), -1);
  EXPECT_EQ(param_lookup(env_, "timelimit"), param_row("TimeLimit"));
  EXPECT_EQ(param_lookup(env_, "TIME_LIMIT"), param_row("TimeLimit"));
  EXPECT_EQ(param_lookup(env_, "QUORPARVTIMELIMIT"), param_row("QUOR_PAR_VTIMELIMIT"));
}

TEST_F(Params, EveryParameterStartsAtItsDefault) {
  // Runs to count and not to public_count, so the rows behind the EndPublic marker are checked
  // too.
  for (int i = 0; i < env_->Params->count; ++i) {
    const ParamDef& row = parinit[i];
    if (i == kParLogToConsole) continue;  // the fixture silences the console
    if (row.type == kParamInt) {
      EXPECT_EQ(env_->Param[i].i, static_cast<int>(row.def)) << row.name;
    } else if (row.type == kParamDbl) {
      EXPECT_EQ(env_->Param[i].d, row.def) << row.name;
    }
  }
  // The loop compares numbers only; string defaults are sampled through the getter.
  EXPECT_EQ(get_str("NodefileDir"), ".");
  EXPECT_EQ(get_str("SolFiles"), "");
  EXPECT_EQ(get_str("LogFile"), "");
}

TEST_F(Params, MarkersNamesAndTypesAreRefused) {
  int v;
  // param_lookup does find this marker, so the getters and setters have to refuse it themselves,
  // with the same code as for a name that does not exist.
  EXPECT_EQ(QRXgetintparam(env_, "EndPublic", &v), QRX_ERROR_UNKNOWN_PARAMETER);
  EXPECT_EQ(QRXsetintparam(env_, "EndPublic", 1), QRX_ERROR_UNKNOWN_PARAMETER);
  EXPECT_EQ(QRXgetparamtype(env_, "EndPublic"), -1);
  EXPECT_EQ(QRXsetintparam(env_, "End", 1), QRX_ERROR_UNKNOWN_PARAMETER);
  EXPECT_STREQ(QRXgeterrormsg(env_), "Unknown parameter: End");
  double d;
  // A wrong type returns the same code as an unknown name; the message is what tells them apart.
  EXPECT_EQ(QRXgetdblparam(env_, "Threads", &d), QRX_ERROR_UNKNOWN_PARAMETER);
  EXPECT_STREQ(QRXgeterrormsg(env_), "Wrong type for parameter: Threads");
  EXPECT_EQ(QRXgetparamtype(nullptr, "Threads"), -1);
  char* name = nullptr;
  // Valid indexes end at QRXgetnumparams - 1, so the count itself is the first one refused.
  EXPECT_EQ(QRXgetparamname(env_, QRXgetnumparams(env_), &name), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(QRXgetparamname(env_, 0, nullptr), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(QRXgetnumparams(nullptr), 0);
  const char* hidden = nullptr;
  // Unlike QRXgetparamname, this function accepts each index below count and so also reaches the
  // rows behind the public ones.
  EXPECT_EQ(param_name_by_index(env_, env_->Params->count - 1, &hidden), 0);
  EXPECT_STREQ(hidden, parinit[env_->Params->count - 1].name);
  EXPECT_EQ(param_name_by_index(env_, env_->Params->count, &hidden), QRX_ERROR_INVALID_ARGUMENT);
}

TEST_F(Params, SettingTheCurrentValueAlwaysSucceeds) {
  // The value is compared with the current one before the start-only and fixed checks. With the
  // order reversed, these two calls would fail like the ones below that bring a new value.
  EXPECT_EQ(QRXsetdblparam(env_, "MemLimit", 1e100), 0);  // start-only, started
  EXPECT_EQ(QRXsetstrparam(env_, "JobID", ""), 0);        // fixed
  EXPECT_EQ(QRXsetdblparam(env_, "MemLimit", 5), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(QRXgeterrormsg(env_), "Unable to modify parameter MemLimit after environment started");
  EXPECT_EQ(QRXsetstrparam(env_, "JobID", "j"), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(QRXgeterrormsg(env_), "Unable to modify fixed parameter JobID");
  EXPECT_EQ(get_str("JobID"), "");
  // Neither an unchanged value nor a refused one writes a log line; a refusal shows in the return
  // code and the error message.
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(Params, RangesClampsAndTheirMessages) {
  // The value is first clamped to 2000000000 and then checked against the range, which is why the
  // message shows a number other than the one passed in.
  EXPECT_EQ(QRXsetintparam(env_, "Threads", 2000000001), QRX_ERROR_VALUE_OUT_OF_RANGE);
  EXPECT_STREQ(QRXgeterrormsg(env_), "Unable to set parameter Threads to value 2000000000 (maximum is 1024)");
  EXPECT_EQ(QRXsetintparam(env_, "SolutionLimit", 0), QRX_ERROR_VALUE_OUT_OF_RANGE);
  EXPECT_STREQ(QRXgeterrormsg(env_), "Unable to set parameter SolutionLimit to value 0 (minimum is 1)");
  EXPECT_EQ(QRXsetdblparam(env_, "FeasibilityTol", 0.5), QRX_ERROR_VALUE_OUT_OF_RANGE);
  EXPECT_STREQ(QRXgeterrormsg(env_), "Unable to set parameter FeasibilityTol to value 0.5 (maximum is 0.01)");
  // The refused 0.5 left the old value in place.
  EXPECT_EQ(get_dbl("FeasibilityTol"), 1e-6);
  // Setting 10 first matters: TimeLimit would otherwise already be at 1e100, and the next check
  // could not tell a clamped 1e200 from a call that did nothing.
  EXPECT_EQ(QRXsetdblparam(env_, "TimeLimit", 10), 0);
  EXPECT_EQ(QRXsetdblparam(env_, "TimeLimit", 1e200), 0);
  EXPECT_EQ(get_dbl("TimeLimit"), 1e100);
  EXPECT_EQ(QRXsetdblparam(env_, "TimeLimit", 10), 0);
  // NaN is stored as 1e100, the same value that a too large number is clamped to.
  EXPECT_EQ(QRXsetdblparam(env_, "TimeLimit", std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(get_dbl("TimeLimit"), 1e100);
  EXPECT_EQ(QRXsetdblparam(env_, "Cutoff", -std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(get_dbl("Cutoff"), -1e100);
  EXPECT_STREQ(QRXgeterrormsg(env_), "");  // a success clears the message
}

// One call of QRXsetparam: rc is the expected return code, and value the number to read back when
// rc is 0. Integer parameters are compared with the double as well.
struct TextCase {
  const char* name;
  const char* text;
  int rc;
  double value;
};
// Shows a failing case as the name and the quoted text, so an empty text stays visible.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name << " \"" << c.text << "\""; }
class ParamText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ParamText, TheTextSetterReadsNumbers) {
  const TextCase& c = GetParam();
  SolverEnv* env = envtest::started_env(nullptr);
  EXPECT_EQ(QRXsetparam(env, c.name, c.text), c.rc) << c.text;
  if (c.rc == 0) {
    double d = 0;
    int i = 0;
    // The getter must match the parameter's type, since a getter of the wrong type fails and would
    // leave the zero in place.
    if (QRXgetparamtype(env, c.name) == kParamInt) {
      QRXgetintparam(env, c.name, &i);
      EXPECT_EQ(i, c.value);
    } else {
      QRXgetdblparam(env, c.name, &d);
      EXPECT_EQ(d, c.value);
    }
  } else if (c.rc == QRX_ERROR_VALUE_OUT_OF_RANGE && std::string(c.text) != "2000") {
    // Text that gives no usable number is quoted in the message. "2000" is left out because it
    // reads well but exceeds the Threads maximum of 1024, so it gets the range message instead.
    EXPECT_EQ(std::string(QRXgeterrormsg(env)),
              std::string("Invalid value '") + c.text + "' for parameter '" + c.name + "'");
  }
  QRXfreeenv(env);
}
// Text after a number is ignored, as in "12.5 seconds". Integers may lie a hair above a whole
// number but not below: 3.00000000003 is 3e-11 over 3 and passes, while 2.99999999997 is refused.
// Infinity becomes 2000000000 for an integer, yet the finite 3e9 is refused. Cases are named by
// index, as their texts hold characters that test names may not contain.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParamText,
    ::testing::Values(TextCase{"TimeLimit", "infinity", 0, 1e100}, TextCase{"TimeLimit", "inf", 0, 1e100},
                      TextCase{"Cutoff", "-inf", 0, -1e100}, TextCase{"Cutoff", "-1.#INF", 0, -1e100},
                      TextCase{"TimeLimit", "12.5 seconds", 0, 12.5}, TextCase{"Threads", "2.5", 10008, 0},
                      TextCase{"Threads", "1e3", 0, 1000}, TextCase{"Threads", "3.00000000003", 0, 3},
                      TextCase{"Threads", "2.99999999997", 10008, 0}, TextCase{"Threads", "", 10008, 0},
                      TextCase{"Threads", "abc", 10008, 0}, TextCase{"Threads", "2000", 10008, 0},
                      TextCase{"SolutionLimit", "inf", 0, 2000000000}, TextCase{"BarCorrectors", "3e9", 10008, 0},
                      TextCase{"Method", "nan", 10008, 0}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(Params, TheTextSetterRefusesUnknownNamesAndNullText) {
  EXPECT_EQ(QRXsetparam(env_, "Nope", "1"), QRX_ERROR_UNKNOWN_PARAMETER);
  // The text setter puts the name in quotes, while the typed setters report "Unknown parameter:
  // End" without them.
  EXPECT_STREQ(QRXgeterrormsg(env_), "Unknown parameter: 'Nope'");
  EXPECT_EQ(QRXsetparam(env_, "Threads", nullptr), QRX_ERROR_NULL_ARGUMENT);
  // A string parameter takes the whole text with its blank, where a number ends at the first one.
  EXPECT_EQ(QRXsetparam(env_, "SolFiles", "a b"), 0);
  EXPECT_EQ(get_str("SolFiles"), "a b");
  EXPECT_EQ(QRXsetparam(nullptr, "Threads", "1"), QRX_ERROR_NULL_ARGUMENT);
}

TEST_F(Params, DummySetsNumericParametersFromText) {
  // The text is a name, a blank and a number, and it is applied to the named parameter. Dummy
  // itself stays empty, as the third check shows.
  EXPECT_EQ(QRXsetstrparam(env_, "Dummy", "TimeLimit 100"), 0);
  EXPECT_EQ(get_dbl("TimeLimit"), 100);
  EXPECT_EQ(get_str("Dummy"), "");
  // This path cuts the fraction off, so 3.9 sets 3; QRXsetparam refuses "2.5" for the same
  // parameter.
  EXPECT_EQ(QRXsetstrparam(env_, "Dummy", "threads 3.9"), 0);
  EXPECT_EQ(get_int("Threads"), 3);
  EXPECT_TRUE(log_.has("Set parameter Threads to value 3"));
  // A string parameter, a missing value and an unknown name all end in the same code.
  EXPECT_EQ(QRXsetstrparam(env_, "Dummy", "NodefileDir 3"), QRX_ERROR_UNKNOWN_PARAMETER);
  EXPECT_EQ(QRXsetstrparam(env_, "Dummy", "Threads"), QRX_ERROR_UNKNOWN_PARAMETER);
  EXPECT_EQ(QRXsetstrparam(env_, "Dummy", "NoSuch 1"), QRX_ERROR_UNKNOWN_PARAMETER);
  // 600 characters exceed the 512 that a key can hold, so the name must be refused and not run
  // past the buffer.
  const std::string longname = std::string(600, 'T') + " 1";
  EXPECT_EQ(QRXsetstrparam(env_, "Dummy", longname.c_str()), QRX_ERROR_UNKNOWN_PARAMETER);
  // The range error of the inner set comes through to the caller, and Threads keeps the 3 from
  // above.
  EXPECT_EQ(QRXsetstrparam(env_, "Dummy", "Threads 5000"), QRX_ERROR_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(get_int("Threads"), 3);
}

TEST_F(Params, StringGettersCopyBoundedAndReportTheFullLength) {
  const std::string v(600, 'v');
  ASSERT_EQ(QRXsetstrparam(env_, "SolFiles", v.c_str()), 0);
  // Eight bytes hold seven characters and the NUL, while len still reports the full 600, so a
  // caller can detect the cut.
  char small[8];
  int len = 0;
  ASSERT_EQ(QRXgetlongstrparam(env_, "SolFiles", small, 8, &len), 0);
  EXPECT_STREQ(small, "vvvvvvv");
  EXPECT_EQ(len, 600);
  EXPECT_EQ(get_str("SolFiles"), v.substr(0, 511));
  // A null buffer of size 0 asks for the length alone.
  ASSERT_EQ(QRXgetlongstrparam(env_, "SolFiles", nullptr, 0, &len), 0);
  EXPECT_EQ(len, 600);
  char value[512], def[512];
  ASSERT_EQ(QRXgetstrparaminfo(env_, "NodefileDir", value, def), 0);
  EXPECT_STREQ(value, ".");
  EXPECT_STREQ(def, ".");
  EXPECT_EQ(QRXgetlongstrparam(env_, "Threads", small, 8, &len), QRX_ERROR_UNKNOWN_PARAMETER);
  // A failed call sets the length to 0, so the 600 from the call before does not linger.
  EXPECT_EQ(len, 0);
}

TEST_F(Params, InfoAndFlagGetters) {
  int value, min, max, def;
  ASSERT_EQ(QRXgetintparaminfo(env_, "Threads", &value, &min, &max, &def), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 1024);
  EXPECT_EQ(def, 0);
  // Each output pointer may be null when the caller does not need that value.
  ASSERT_EQ(QRXgetintparaminfo(env_, "Threads", nullptr, nullptr, nullptr, nullptr), 0);
  double dv, dmin, dmax, ddef;
  ASSERT_EQ(QRXgetdblparaminfo(env_, "MarkowitzTol", &dv, &dmin, &dmax, &ddef), 0);
  EXPECT_EQ(dmin, 0.0001);
  EXPECT_EQ(dmax, 0.999);
  // 0.0078125 is 1/128, which a double holds exactly.
  EXPECT_EQ(ddef, 0.0078125);
  int flags = -1;
  // A missing output pointer counts as an invalid argument here, while QRXgetparamname returns the
  // null argument code for it.
  EXPECT_EQ(QRXgetparamflags(env_, "Threads", nullptr), QRX_ERROR_INVALID_ARGUMENT);
  ASSERT_EQ(QRXgetparamflags(env_, "CloudAccessID", &flags), 0);
  // The mask limits the check to the low byte, so bits above it do not matter.
  EXPECT_EQ(flags & 0xFF, 4 | 0x20 | 0x40);
  EXPECT_EQ(QRXgetparamflags(env_, "Nope", &flags), QRX_ERROR_UNKNOWN_PARAMETER);
  // The failed lookup cleared the flags that the call before had written.
  EXPECT_EQ(flags, 0);
  ASSERT_EQ(QRXsetintparam(env_, "Method", 1), 0);
  ASSERT_EQ(QRXgetparamflags(env_, "Method", &flags), 0);
  EXPECT_TRUE(flags & kParamSetCalled);
  // The name is matched like in the setters, so lower case works, and the mark can be read back
  // through the flags.
  ASSERT_EQ(QRXfixtuneparam(env_, "method"), 0);
  ASSERT_EQ(QRXgetparamflags(env_, "Method", &flags), 0);
  EXPECT_TRUE(flags & kParamTuneFixed);
  EXPECT_EQ(QRXfixtuneparam(env_, "Nope"), QRX_ERROR_UNKNOWN_PARAMETER);
  EXPECT_STREQ(QRXgeterrormsg(env_), "Unknown parameter: Nope");
  EXPECT_EQ(QRXfixtuneparam(nullptr, "Method"), QRX_ERROR_NULL_ARGUMENT);
}

TEST_F(Params, LockedAndDumpParametersAreKept) {
  ASSERT_EQ(QRXsetintparam(env_, "Threads", 2), 0);
  // The lock is set in the entry directly and after the first set, since a locked parameter would
  // not have taken the 2.
  env_->Params->entries[kParThreads].flags |= kParamLocked;
  // Changing a locked parameter returns 0 although nothing changes; the warning is the only sign,
  // so callers cannot rely on the return code.
  EXPECT_EQ(QRXsetintparam(env_, "Threads", 4), 0);
  EXPECT_EQ(get_int("Threads"), 2);
  EXPECT_TRUE(log_.has("Warning: changing parameter Threads on this environment is not allowed, keeping value 2"));
  ASSERT_EQ(QRXsetstrparam(env_, "WorkerPassword", "first"), 0);
  env_->Params->entries[param_row("WorkerPassword")].flags |= kParamLocked;
  EXPECT_EQ(QRXsetstrparam(env_, "WorkerPassword", "second"), 0);
  // For a password the warning leaves out the kept value, and the loop below makes sure that no
  // line of the log holds it.
  EXPECT_TRUE(log_.has("Warning: changing parameter WorkerPassword on this environment is not allowed"));
  for (const auto& l : log_.lines) EXPECT_EQ(l.find("first"), std::string::npos) << l;
  env_->ServiceKind = kServiceComputeServer;
  EXPECT_EQ(QRXsetintparam(env_, "QUOR_PAR_DUMP", 1), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(log_.has("Error: QUOR_PAR_DUMP not supported with Compute Server"));
  // Back to a local environment, where the same call is accepted.
  env_->ServiceKind = kServiceLocal;
  const size_t lines = log_.lines.size();
  EXPECT_EQ(QRXsetintparam(env_, "QUOR_PAR_DUMP", 1), 0);  // stored without a log line
  EXPECT_EQ(log_.lines.size(), lines);
}

TEST_F(Params, DerivedEnvironmentsWarnAboutMasterOnlyParameters) {
  SolverEnv* copy = nullptr;
  ASSERT_EQ(param_env_copy(env_, &copy, 0), 0);
  // Points the copy at the same log as its master, so the warnings of both can be checked in log_.
  ASSERT_EQ(QRXsetlogcallbackfuncenv(copy, LogCapture::callback, &log_), 0);
  EXPECT_EQ(QRXsetdblparam(copy, "QUOR_PAR_CSGETRETRYMULT", 3), 0);
  EXPECT_TRUE(log_.has(
      "Warning: changing parameter QUOR_PAR_CSGETRETRYMULT has only an effect if set in the master environment."));
  // The set returned 0, but the value is still the default 1: with output on, the copy warns and
  // keeps what it had.
  double v = 0;
  QRXgetdblparam(copy, "QUOR_PAR_CSGETRETRYMULT", &v);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(QRXsetdblparam(copy, "MemLimit", 2), QRX_ERROR_INVALID_ARGUMENT);  // start-only comes first
  ASSERT_EQ(QRXsetintparam(copy, "OutputFlag", 0), 0);
  EXPECT_EQ(QRXsetdblparam(copy, "QUOR_PAR_CSGETRETRYMULT", 3), 0);  // silent: stored, without effect
  QRXgetdblparam(copy, "QUOR_PAR_CSGETRETRYMULT", &v);
  EXPECT_EQ(v, 3);
  // The master, now referenced, warns once that its changes do not reach the copy.
  log_.lines.clear();
  ASSERT_EQ(QRXsetintparam(env_, "Method", 2), 0);
  // The second call changes the value again, so a warning given on each change would be counted
  // twice.
  ASSERT_EQ(QRXsetintparam(env_, "Method", 1), 0);
  int warnings = 0;
  for (const auto& l : log_.lines)
    warnings += l == "Warning: parameter changes on this environment will not affect existing models.";
  EXPECT_EQ(warnings, 1);
  // The copy keeps its own values; Method is still -1 there after both changes in the master.
  EXPECT_EQ(param_int<param_row("Method")>(copy), -1);
  // The copy refers to its master and has to go before TearDown frees env_.
  param_env_release(&copy);
}

TEST_F(Params, ResetRestoresDefaultsButKeepsLockedValues) {
  ASSERT_EQ(QRXsetintparam(env_, "Threads", 2), 0);
  ASSERT_EQ(QRXsetintparam(env_, "Method", 2), 0);
  ASSERT_EQ(QRXsetstrparam(env_, "SolFiles", "s"), 0);
  ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
  // Locked only after Threads is set to 2, because a lock put on earlier would have kept the
  // default and the test would prove nothing.
  env_->Params->entries[kParThreads].flags |= kParamLocked;
  log_.lines.clear();
  ASSERT_EQ(QRXresetparams(env_), 0);
  EXPECT_EQ(get_int("Threads"), 2);
  EXPECT_EQ(get_int("Method"), -1);
  EXPECT_EQ(get_str("SolFiles"), "");
  // The reset also turns output back on, and still no line about any of the changes appears.
  EXPECT_EQ(get_int("OutputFlag"), 1);
  EXPECT_TRUE(log_.lines.empty());  // the reset is quiet
  EXPECT_EQ(QRXresetparams(nullptr), QRX_ERROR_NULL_ARGUMENT);
}

TEST_F(Params, ResetOneLocksTheDefault) {
  ASSERT_EQ(QRXsetintparam(env_, "Method", 2), 0);
  ASSERT_EQ(param_reset_one(env_, "method"), 0);
  EXPECT_TRUE(log_.has("Reset param Method to default value"));
  EXPECT_EQ(get_int("Method"), -1);
  // After the reset the parameter is locked, so this call reports 0 and the value stays at -1.
  EXPECT_EQ(QRXsetintparam(env_, "Method", 1), 0);
  EXPECT_EQ(get_int("Method"), -1);
  EXPECT_EQ(param_reset_one(env_, "Nope"), QRX_ERROR_UNKNOWN_PARAMETER);
  // A marker row is found by name but cannot be reset, hence a different code than for an unknown
  // name.
  EXPECT_EQ(param_reset_one(env_, "EndPublic"), QRX_ERROR_INVALID_ARGUMENT);
}

TEST_F(Params, CopyTakesDifferingValuesButNotLogFileJobIdOrDummy) {
  envtest::ScratchDir dir;
  SolverEnv* src = envtest::started_env(nullptr);
  ASSERT_EQ(QRXsetintparam(src, "Threads", 3), 0);
  ASSERT_EQ(QRXsetdblparam(src, "MIPGap", 0.5), 0);
  ASSERT_EQ(QRXsetstrparam(src, "SolFiles", "s"), 0);
  ASSERT_EQ(QRXsetstrparam(src, "LogFile", "src.log"), 0);
  // Method differs from its default in the target only, so copying the differing values alone
  // would leave the 2 in place.
  ASSERT_EQ(QRXsetintparam(env_, "Method", 2), 0);
  ASSERT_EQ(QRXcopyparams(env_, src), 0);
  EXPECT_EQ(get_int("Threads"), 3);
  EXPECT_EQ(get_dbl("MIPGap"), 0.5);
  EXPECT_EQ(get_str("SolFiles"), "s");
  EXPECT_EQ(get_str("LogFile"), "");
  EXPECT_EQ(get_str("JobID"), "");
  EXPECT_EQ(get_int("Method"), -1);  // reset first
  EXPECT_EQ(QRXcopyparams(env_, nullptr), QRX_ERROR_NULL_ARGUMENT);
  QRXfreeenv(src);
}

TEST_F(Params, OutputFlagsCarryOver) {
  SolverEnv* quiet = envtest::started_env(nullptr);
  ASSERT_EQ(QRXsetintparam(quiet, "OutputFlag", 0), 0);
  SolverEnv* dst = envtest::empty_env(nullptr);
  // The target starts with console output on, so the 0 checked below can only come from the quiet
  // environment, which was created with the console silenced.
  ASSERT_EQ(QRXsetintparam(dst, "LogToConsole", 1), 0);
  ASSERT_EQ(param_copy_output_flags(dst, quiet), 0);
  EXPECT_EQ(param_int<kParOutputFlag>(dst), 0);
  EXPECT_EQ(param_int<kParLogToConsole>(dst), 0);
  QRXfreeenv(quiet);
  QRXfreeenv(dst);
}

TEST_F(Params, ChangeLinesFollowTheFlags) {
  ASSERT_EQ(QRXsetintparam(env_, "SolutionNumber", 4), 0);  // never logged
  // For a password the log line carries the name alone, as the expected list shows.
  ASSERT_EQ(QRXsetstrparam(env_, "WorkerPassword", "secret"), 0);
  ASSERT_EQ(QRXsetdblparam(env_, "MIPGap", 1.0 / 3.0), 0);
  ASSERT_EQ(QRXsetstrparam(env_, "SolFiles", "x"), 0);
  const std::vector<std::string> want = {"Set parameter WorkerPassword",
                                         "Set parameter MIPGap to value 3.3333333333333331e-01",
                                         "Set parameter SolFiles to value \"x\""};
  EXPECT_EQ(log_.lines, want);
  log_.lines.clear();
  // This goes by the current values and not by changes, so LogToConsole is listed although it was
  // set before the log was cleared. SolutionNumber stays out here as well.
  param_print_start_messages(env_, env_);  // every non-default value
  EXPECT_TRUE(log_.has("Set parameter MIPGap to value 3.3333333333333331e-01"));
  EXPECT_TRUE(log_.has("Set parameter LogToConsole to value 0"));
  EXPECT_FALSE(log_.has("Set parameter SolutionNumber to value 4"));
}

TEST(ParamUnstarted, StartOnlyParametersCanBeSetBeforeStart) {
  SolverEnv* env = envtest::empty_env(nullptr);
  // The same call fails in a started environment with a message that names the start.
  EXPECT_EQ(QRXsetdblparam(env, "MemLimit", 8), 0);
  EXPECT_EQ(QRXsetstrparam(env, "ServerPassword", "x"), 0);
  EXPECT_EQ(QRXsetstrparam(env, "ServerPassword", ""), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  // The value set before the start is still there after it.
  EXPECT_EQ(param_dbl<kParMemLimit>(env), 8);
  QRXfreeenv(env);
}

}  // namespace
