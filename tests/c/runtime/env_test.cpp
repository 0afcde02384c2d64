// Environment life cycle: creation, start order, failed starts, derived copies and
// release.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "envtest.h"
#include "scratch_files.h"
#include "solve/envstart.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/username.h"
#include "runtime/param.h"

using envtest::LogCapture;

namespace {

// Memory hooks that keep every freed block until the test ends, so that a freed
// environment can still be read through its stale handle.
struct Quarantine {
  // Blocks handed out and not yet returned; a test checks that this is empty after the last
  // release. Blocks returned move to freed and keep their memory.
  std::set<void*> live;
  std::set<void*> freed;
  // Frees both sets, so even blocks the environment failed to return do not outlive the test. The
  // Quarantine has to be declared before the environments that use it.
  ~Quarantine() {
    for (void* p : freed) std::free(p);
    for (void* p : live) std::free(p);
  }
  static void* alloc(size_t n, void* q) {
    void* p = std::malloc(n);
    static_cast<Quarantine*>(q)->live.insert(p);
    return p;
  }
  static void release(void* p, void* q) {
    auto* self = static_cast<Quarantine*>(q);
    // The erase gives 1 only for a block that is still out, so a block freed twice fails here as
    // well as a foreign one.
    EXPECT_EQ(self->live.erase(p), 1u) << "a block freed that the malloc hook did not give";
    // The block is not given back to the heap, so its bytes stay readable and no later allocation
    // can reuse its address.
    self->freed.insert(p);
  }
};

// The hooks get q as their second argument on each call, so q must outlive the environment.
SolverEnv* quarantined_env(Quarantine* q) {
  SolverEnv* env = nullptr;
  EXPECT_EQ(QRXemptyenvadv(&env, -1, 9, 5, 1, Quarantine::alloc, nullptr, nullptr, Quarantine::release, nullptr,
                           nullptr, q),
            0);
  return env;
}

TEST(EnvLifeCycle, DerivedCopyOutlivesItsMasterAndTheLastReleaseFreesBoth) {
  Quarantine q;
  SolverEnv* master = quarantined_env(&q);
  ASSERT_EQ(QRXsetintparam(master, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(master), 0);
  SolverEnv* copy = nullptr;
  ASSERT_EQ(param_env_copy(master, &copy, 0), 0);
  EXPECT_EQ(copy->Master, master);
  // One reference for the caller's own handle and one for the copy.
  EXPECT_EQ(master->RefCount, 2);

  QRXfreeenv(master);  // the copy still references it
  // The free has only dropped the caller's reference. While the copy lives, the check word must
  // stay valid because the copy still works through its master.
  EXPECT_EQ(master->CheckWord, kEnvCheckWord);
  EXPECT_EQ(QRXsetdblparam(copy, "TimeLimit", 5), 0);
  double v = 0;
  EXPECT_EQ(QRXgetdblparam(copy, "TimeLimit", &v), 0);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(QRXsetintparam(copy, "Threads", 5000), QRX_ERROR_VALUE_OUT_OF_RANGE);
  EXPECT_STREQ(QRXgeterrormsg(copy), "Unable to set parameter Threads to value 5000 (maximum is 1024)");

  param_env_release(&copy);
  EXPECT_EQ(copy, nullptr);
  EXPECT_TRUE(q.live.empty()) << q.live.size() << " blocks left after the last release";
  // The check word catches the stale handle.
  int n = 0;
  // Reading through the freed handle is possible here only because the quarantine kept the memory.
  EXPECT_EQ(QRXgetintparam(master, "Threads", &n), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(QRXgeterrormsg(master), "");
  EXPECT_EQ(QRXstartenv(master), QRX_ERROR_INVALID_ARGUMENT);
  QRXfreeenv(master);  // a second free of the stale handle does nothing
}

TEST(EnvLifeCycle, ReleasingTheCopyFirstLeavesTheMasterWorking) {
  Quarantine q;
  SolverEnv* master = quarantined_env(&q);
  ASSERT_EQ(QRXstartenv(master), 0);
  SolverEnv *copy = nullptr, *copy2 = nullptr;
  ASSERT_EQ(param_env_copy(master, &copy, 0), 0);
  ASSERT_EQ(param_env_copy(copy, &copy2, 0), 0);  // a copy of a copy has the same master
  EXPECT_EQ(copy2->Master, master);
  // One for the master and one for each copy. The second copy counts on the master and not on the
  // copy it was made from, so that one can be released first.
  EXPECT_EQ(master->RefCount, 3);
  param_env_release(&copy);
  param_env_release(&copy2);
  EXPECT_EQ(master->RefCount, 1);
  EXPECT_EQ(QRXsetintparam(master, "Threads", 2), 0);
  QRXfreeenv(master);
  EXPECT_TRUE(q.live.empty());
}

// A solve copies its environment (sub-MIPs) while another thread records errors on it
// (a caller reading the running model's attributes): the copy takes the error words as
// one of the recorded states. The interleavings are what the sanitizer build checks.
TEST(EnvLifeCycle, CopyWhileAnotherThreadRecordsErrors) {
  SolverEnv* master = envtest::started_env(nullptr);
  // Each round passes through a recorded error, a hold flag that is 1 in every other round, and a
  // cleared state, so the copies below meet different moments of the cycle.
  std::thread recorder([master] {
    for (int k = 0; k < 2000; ++k) {
      errors_printf(master, QRX_ERROR_INVALID_ARGUMENT, 1, "record %d", k);
      errors_hold(master, k % 2);
      errors_hold(master, 0);
      errors_clear(master);
    }
  });
  for (int k = 0; k < 500; ++k) {
    SolverEnv* copy = nullptr;
    ASSERT_EQ(param_env_copy(master, &copy, 0), 0);
    // Either no error or the one the recorder sets is a valid state; another value would mean the
    // copy caught a word half way through a change.
    EXPECT_TRUE(copy->LastError == 0 || copy->LastError == QRX_ERROR_INVALID_ARGUMENT) << copy->LastError;
    EXPECT_TRUE(copy->HoldMessage == 0 || copy->HoldMessage == 1) << copy->HoldMessage;
    param_env_release(&copy);
  }
  // The recorder must have ended before the master is freed, since it works on it without holding
  // a reference.
  recorder.join();
  // The 500 copies each took a reference and gave it back.
  EXPECT_EQ(master->RefCount, 1);
  QRXfreeenv(master);
}

TEST(EnvLifeCycle, CopiesOwnTheirStringsAndShareTheMessageAndTable) {
  SolverEnv* master = envtest::started_env(nullptr);
  ASSERT_EQ(QRXsetstrparam(master, "SolFiles", "run"), 0);
  SolverEnv* copy = nullptr;
  ASSERT_EQ(param_env_copy(master, &copy, 0), 0);
  // The pointers must differ: with a shared string, setting or releasing one environment would
  // free the text of the other.
  EXPECT_NE(param_str<param_row("SolFiles")>(copy), param_str<param_row("SolFiles")>(master));
  EXPECT_STREQ(param_str<param_row("SolFiles")>(copy), "run");
  ASSERT_EQ(QRXsetstrparam(copy, "SolFiles", "other"), 0);
  EXPECT_STREQ(param_str<param_row("SolFiles")>(master), "run");
  // One error buffer: a failure on the copy reads through the master.
  EXPECT_EQ(QRXsetintparam(copy, "NoSuchParam", 1), QRX_ERROR_UNKNOWN_PARAMETER);
  EXPECT_STREQ(QRXgeterrormsg(master), "Unknown parameter: NoSuchParam");
  // Locking LogFile through the copy locks it on the master: the table is shared.
  param_lock_logfile(copy);
  int flags = 0;
  ASSERT_EQ(QRXgetparamflags(master, "LogFile", &flags), 0);
  EXPECT_TRUE(flags & kParamLocked);
  param_env_release(&copy);
  QRXfreeenv(master);
}

TEST(EnvStart, CallerSettingsWinOverQuorixEnvAndAreLoggedAfterIt) {
  envtest::ScratchDir dir;
  // The file and the caller both set Threads, to 4 and 2, while Method comes from the file alone.
  // This shows that the caller's value wins and that the file still counts where the caller said
  // nothing.
  envtest::write_text("quorix.env", "Threads 4\nMethod 1\n");
  LogCapture log;
  SolverEnv* env = envtest::empty_env(&log);
  ASSERT_EQ(QRXsetintparam(env, "Threads", 2), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  int threads = 0, method = 0;
  QRXgetintparam(env, "Threads", &threads);
  QRXgetintparam(env, "Method", &method);
  EXPECT_EQ(threads, 2);
  EXPECT_EQ(method, 1);
  EXPECT_EQ(env->EnvFileRead, 1);
  const int from_file = log.index_of("Set parameter Threads to value 4");
  const int from_caller = log.index_of("Set parameter Threads to value 2");
  // Both positions must be valid before they are compared, or a missing line could pass for an
  // early one.
  ASSERT_GE(from_file, 0);
  ASSERT_GE(from_caller, 0);
  EXPECT_LT(from_file, from_caller);
  EXPECT_TRUE(log.has("Set parameter Method to value 1"));
  EXPECT_STREQ(QRXgeterrormsg(env), "");
  QRXfreeenv(env);
}

TEST(EnvStart, MissingQuorixEnvIsNoError) {
  envtest::ScratchDir dir;
  SolverEnv* env = envtest::started_env(nullptr);
  EXPECT_EQ(env->EnvFileRead, 0);
  EXPECT_STREQ(QRXgeterrormsg(env), "");
  QRXfreeenv(env);
}

TEST(EnvStart, StartingTwiceReturnsZeroAndLogsNothing) {
  LogCapture log;
  SolverEnv* env = envtest::started_env(&log);
  const size_t lines = log.lines.size();
  EXPECT_EQ(QRXstartenv(env), 0);
  EXPECT_EQ(log.lines.size(), lines);
  testing::internal::CaptureStdout();
  // The inner start refuses an environment that is already started and prints to standard output,
  // while the public call above returns 0 in silence. The public call therefore has to check the
  // state before it gets here.
  EXPECT_EQ(envstart_start(env, nullptr, 1), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: Environment already started\n");
  QRXfreeenv(env);
}

TEST(EnvStart, FailedStartRestoresThePreStartEnvironment) {
  envtest::ScratchDir dir;
  SolverEnv* env = envtest::empty_env(nullptr);
  ASSERT_EQ(QRXsetintparam(env, "Threads", 3), 0);
  ASSERT_EQ(QRXsetstrparam(env, "LogFile", "run.log"), 0);
  ASSERT_EQ(QRXsetstrparam(env, "SolFiles", "sols"), 0);
  ASSERT_EQ(QRXsetintparam(env, "CSBatchMode", 1), 0);  // needs a cluster manager
  // Kept to show that a failed start puts back the very same table, not an equal copy, so pointers
  // to it remain valid.
  ParamTable* table = env->Params;
  EXPECT_EQ(QRXstartenv(env), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_NE(std::string(QRXgeterrormsg(env)), "");
  EXPECT_EQ(env->State, kEnvCreated);
  EXPECT_EQ(env->Params, table);
  // The log stream is gone after the failed start, but the LogFile name stays, so the next start
  // can open it.
  EXPECT_EQ(env->LogStream, nullptr);
  EXPECT_STREQ(param_str<kParLogFile>(env), "run.log");
  EXPECT_STREQ(param_str<param_row("SolFiles")>(env), "sols");
  int threads = 0;
  EXPECT_EQ(QRXgetintparam(env, "Threads", &threads), 0);
  EXPECT_EQ(threads, 3);
  // Fixing the setting lets the next start succeed with the same values.
  ASSERT_EQ(QRXsetintparam(env, "CSBatchMode", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0) << QRXgeterrormsg(env);
  EXPECT_NE(env->LogStream, nullptr);
  QRXfreeenv(env);
}

TEST(EnvStart, RemoteServicesAreRefusedAndTheStartUndone) {
  SolverEnv* env = envtest::empty_env(nullptr);
  ASSERT_EQ(QRXsetstrparam(env, "ComputeServer", "127.0.0.1:1"), 0);
  // The service kind is fixed as soon as the parameter is set, before any start, which is how the
  // next call can already be refused.
  EXPECT_EQ(env->ServiceKind, kServiceComputeServer);
  // One environment cannot use two kinds of remote service...
  EXPECT_EQ(QRXsetstrparam(env, "CloudAccessID", "id"), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(QRXstartenv(env), QRX_ERROR_NETWORK);  // a closed port of this machine
  EXPECT_EQ(env->State, kEnvCreated);
  // ...until the first is cleared.
  ASSERT_EQ(QRXsetstrparam(env, "ComputeServer", ""), 0);
  EXPECT_EQ(env->ServiceKind, kServiceLocal);
  EXPECT_EQ(QRXsetstrparam(env, "CloudAccessID", "id"), 0);
  // Cleared again so that the last start is a purely local one.
  ASSERT_EQ(QRXsetstrparam(env, "CloudAccessID", ""), 0);
  EXPECT_EQ(QRXstartenv(env), 0);
  QRXfreeenv(env);
}

TEST(EnvStart, LoadEnvHandsBackAnEnvironmentWhoseStartFailed) {
  envtest::ScratchDir dir;
  envtest::write_text("quorix.env", "CSBatchMode 1\n");
  SolverEnv* env = nullptr;
  testing::internal::CaptureStdout();
  // This call creates and starts in one step. When the start fails the caller still gets the
  // environment, because the error message can only be read through it, and has to free it.
  EXPECT_EQ(QRXloadenv(&env, nullptr), QRX_ERROR_INVALID_ARGUMENT);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->State, kEnvCreated);
  EXPECT_NE(std::string(QRXgeterrormsg(env)), "");
  QRXfreeenv(env);
}

struct CoresCase {
  const char* value;
  bool taken;
};
// Found by googletest through the argument's type; without it a failing case would be printed as
// raw bytes.
void PrintTo(const CoresCase& c, std::ostream* os) { *os << c.value; }
class EnvCores : public ::testing::TestWithParam<CoresCase> {};

TEST_P(EnvCores, TakesOnlyCountsFromOneTo1024) {
  // Taken before the variables are set, as the values to expect when a setting is refused.
  int logical = 0, physical = 0;
  username_cpu_counts(&logical, &physical);
  envtest::EnvVar cores("QRX_CORES", GetParam().value);
  envtest::EnvVar phys("QRX_PHYSICALCORES", GetParam().value);
  SolverEnv* env = envtest::started_env(nullptr);
  if (GetParam().taken) {
    EXPECT_EQ(env->NumLogical, std::atoi(GetParam().value));
    EXPECT_EQ(env->NumPhysical, std::atoi(GetParam().value));
  } else {
    // A count outside 1 to 1024, or text that is no number, is ignored and the machine's own
    // counts stay.
    EXPECT_EQ(env->NumLogical, logical);
    EXPECT_EQ(env->NumPhysical, physical);
  }
  for (int k = 0; k < env->NumLogical; ++k) ASSERT_EQ(env->CoreTable[k], -1);
  QRXfreeenv(env);
}
INSTANTIATE_TEST_SUITE_P(Values, EnvCores,
                         ::testing::Values(CoresCase{"0", false}, CoresCase{"1025", false},
                                           CoresCase{"many", false}, CoresCase{"1", true},
                                           CoresCase{"1024", true}),
                         [](const auto& info) { return std::string("v") + info.param.value; });

TEST(EnvStart, MemLimitFromTheEnvironmentOnlyLowersTheLimit) {
  {
    // The lower limit wins: 5 from the variable does not raise the 2 set by the caller, while 0.5
    // in the next block replaces the default. Each variable lives in its own block so that it is
    // gone before the last start.
    envtest::EnvVar var("QRX_MEMLIMIT", "5");
    SolverEnv* env = envtest::empty_env(nullptr);
    ASSERT_EQ(QRXsetdblparam(env, "MemLimit", 2), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
    EXPECT_EQ(param_dbl<kParMemLimit>(env), 2);
    QRXfreeenv(env);
  }
  {
    envtest::EnvVar var("QRX_MEMLIMIT", "0.5");
    SolverEnv* env = envtest::started_env(nullptr);
    EXPECT_EQ(param_dbl<kParMemLimit>(env), 0.5);
    // A real limit turns on the counting of memory, which the default leaves off.
    EXPECT_TRUE(malloc_accounting_on(env));
    QRXfreeenv(env);
  }
  SolverEnv* env = envtest::started_env(nullptr);
  EXPECT_FALSE(malloc_accounting_on(env));  // MemLimit at 1e100: nothing counted
  QRXfreeenv(env);
}

TEST(EnvStart, VersionMismatchIsLoggedForNamedInterfacesOnly) {
  LogCapture log;
  SolverEnv* env = nullptr;
  // Type 0 is Python and the version given is 9.4, against a 9.5 library, so the start has both a
  // name and a difference to report.
  ASSERT_EQ(QRXemptyenvadv(&env, 0, 9, 4, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(env, LogCapture::callback, &log), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  EXPECT_TRUE(log.has("Warning: Quorix version mismatch between Python 9.4.0 and C library 9.5.1"));
  QRXfreeenv(env);

  LogCapture quiet;
  // Type -1 has no name, so the same version difference must pass without a line in the log.
  ASSERT_EQ(QRXemptyenvadv(&env, -1, 9, 4, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(env, LogCapture::callback, &quiet), 0);
  ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  for (const auto& l : quiet.lines) EXPECT_EQ(l.find("mismatch"), std::string::npos) << l;
  QRXfreeenv(env);
}

TEST(EnvStart, RecordingRequestedStartsAndCannotBeWithdrawn) {
  testfiles::ScratchDir dir;
  SolverEnv* env = envtest::empty_env(nullptr);
  ASSERT_EQ(QRXsetintparam(env, "Record", 1), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  EXPECT_NE(env->Recording, nullptr);
  // The refused change must also leave the value at 1, since the recording is already running.
  EXPECT_EQ(QRXsetintparam(env, "Record", 0), QRX_ERROR_INVALID_ARGUMENT);  // only before start
  int v = 0;
  QRXgetintparam(env, "Record", &v);
  EXPECT_EQ(v, 1);
  QRXfreeenv(env);
}

TEST(EnvDestroy, WarnsAboutTrackedMemoryNotReturned) {
  LogCapture log;
  SolverEnv* env = envtest::empty_env(&log);
  // Any limit below the default makes the environment count its memory; without counting there
  // would be nothing to warn about.
  ASSERT_EQ(QRXsetdblparam(env, "MemLimit", 1), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  void* leak = malloc_alloc(env, 1000);
  ASSERT_NE(leak, nullptr);
  // Everything else the environment took is returned exactly, so the leak is what is left.
  const double counted = static_cast<double>(malloc_usable_size(leak));
  QRXfreeenv(env);
  char expect[96];
  std::snprintf(expect, sizeof expect, "WARNING: Non-zero final memory usage: %g", counted);
  // The warning is logged during the free, so the capture has to outlive the environment.
  EXPECT_TRUE(log.has(expect));
  // The block survives the environment and came from malloc, so plain free returns it.
  std::free(leak);
}

TEST(EnvCreate, ApiTypeNames) {
  const char* names[] = {"Python", "C++", "Java", ".NET", "Matlab", "R", "quorix_cl", "qrxtune"};
  char buf[16];
  for (int t = 0; t < 8; ++t) {
    param_apitype_name(t, buf);
    EXPECT_STREQ(buf, names[t]);
  }
  // The buffer still holds the last name here, so an empty result shows that a type below the
  // range clears it and does not merely leave it alone.
  param_apitype_name(-1, buf);
  EXPECT_STREQ(buf, "");
  param_apitype_name(8, buf);
  EXPECT_STREQ(buf, "");
}

}  // namespace
