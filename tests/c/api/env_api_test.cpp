// Environments and parameters through the public interface only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

// Follows environments through their life: create, set parameters, start, log, write and read
// parameter files, free, and calls on freed or null handles. The ApiDir tests run inside a
// directory named after the test and the process id, so relative names such as api.log and
// quorix.env do not collide between runs. Lines gathers log messages through a callback whose data
// pointer is the Lines object itself, so that object must outlive the environment logging to it.
struct Lines {
  std::vector<std::string> lines;
  static int cb(char* msg, void* data) {
    static_cast<Lines*>(data)->lines.emplace_back(msg);
    return 0;
  }
};

class ApiDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("qrx_api_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // The working directory belongs to the whole process, so it is put back before the directory
    // is removed.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  // A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
  // comparison.
  static std::string slurp(const char* path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_, old_;
};

TEST_F(ApiDir, LoadSetWriteReadAndFree) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXloadenv(&env, "api.log"), 0);
  ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
  // Case and underscores in names are ignored: a.prm below lists this one as Threads and
  // TIME_LIMIT as TimeLimit.
  ASSERT_EQ(QRXsetintparam(env, "threads", 2), 0);
  ASSERT_EQ(QRXsetparam(env, "TIME_LIMIT", "30"), 0);
  ASSERT_EQ(QRXsetstrparam(env, "CSAuthToken", "tok"), QRX_ERROR_INVALID_ARGUMENT);  // start-only
  ASSERT_EQ(QRXwriteparams(env, "a.prm"), 0);
  // The whole text is compared, so the rejected CSAuthToken must be absent, and the order is not
  // that of the calls.
  EXPECT_EQ(slurp("a.prm"), "TimeLimit  30\nLogToConsole  0\nThreads  2\n");

  QRXenv* other = nullptr;
  ASSERT_EQ(QRXemptyenv(&other), 0);
  ASSERT_EQ(QRXreadparams(other, "a.prm"), 0);
  ASSERT_EQ(QRXstartenv(other), 0);
  int threads = 0;
  double limit = 0;
  ASSERT_EQ(QRXgetintparam(other, "Threads", &threads), 0);
  ASSERT_EQ(QRXgetdblparam(other, "TimeLimit", &limit), 0);
  EXPECT_EQ(threads, 2);
  EXPECT_EQ(limit, 30);
  QRXfreeenv(other);
  QRXfreeenv(env);

  const std::string log = slurp("api.log");
  EXPECT_NE(log.find(" logging started "), std::string::npos);
  EXPECT_NE(log.find("Set parameter Threads to value 2\n"), std::string::npos);
  EXPECT_NE(log.find("Set parameter TimeLimit to value 30\n"), std::string::npos);
}

TEST_F(ApiDir, QuorixEnvIsAppliedAtStartAndLogged) {
  // The temporary stream closes at the end of this statement, so the file is complete before
  // QRXstartenv runs.
  std::ofstream("quorix.env") << "# site defaults\nMIPGap 0.01\nOutputFlag 1\n";
  Lines lines;
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(env, Lines::cb, &lines), 0);
  ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  double gap = 0;
  ASSERT_EQ(QRXgetdblparam(env, "MIPGap", &gap), 0);
  EXPECT_EQ(gap, 0.01);
  bool logged = false;
  for (const auto& l : lines.lines) logged |= l == "Set parameter MIPGap to value 0.01\n";
  EXPECT_TRUE(logged);
  QRXfreeenv(env);
}

TEST(Api, MemLimitMakesAnOversizedCallFailWithOutOfMemory) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXsetdblparam(env, "MemLimit", 0.001), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  const std::string big(3000000, 'x');
  EXPECT_EQ(QRXsetstrparam(env, "SolFiles", big.c_str()), QRX_ERROR_OUT_OF_MEMORY);
  EXPECT_STREQ(QRXgeterrormsg(env), "Out of memory");
  // The failed call must leave the environment usable under the same limit, and a success clears
  // the old message.
  EXPECT_EQ(QRXsetstrparam(env, "SolFiles", "small"), 0);
  EXPECT_STREQ(QRXgeterrormsg(env), "");
  QRXfreeenv(env);
}

std::set<void*>* g_held;
void* hold_malloc(size_t n, void*) { return std::malloc(n); }
void hold_free(void* p, void*) { g_held->insert(p); }  // released only at the end of the test

// The allocator hooks keep every released block allocated until the last loop, so the calls on the
// freed handle read memory that still exists and has not been reused. The set stores a pointer
// once even if it is handed back twice, so each block is freed once.
TEST(Api, AFreedHandleIsRecognisedByItsCheckWord) {
  std::set<void*> held;
  g_held = &held;
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenvadv(&env, -1, 9, 5, 1, hold_malloc, nullptr, nullptr, hold_free, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXfreeenv(env);
  int v = 0;
  EXPECT_EQ(QRXgetintparam(env, "Threads", &v), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(QRXsetintparam(env, "Threads", 1), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(QRXgeterrormsg(env), "");
  EXPECT_EQ(QRXgetnumparams(env), 0);
  QRXfreeenv(env);
  for (void* p : held) std::free(p);
}

TEST(Api, NullHandlesAndLocalCommunicationStatistics) {
  int v = 0;
  EXPECT_EQ(QRXgetintparam(nullptr, "Threads", &v), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(QRXstartenv(nullptr), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(QRXemptyenv(nullptr), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_STREQ(QRXgeterrormsg(nullptr), "");
  QRXfreeenv(nullptr);
  // QRXgetcommstats is called without a return value to check, so the -1 marks are the evidence:
  // neither a null handle nor a local environment may write to the outputs.
  double stats[6] = {-1, -1, -1, -1, -1, -1};
  QRXgetcommstats(nullptr, &stats[0], &stats[1], &stats[2], &stats[3], &stats[4], &stats[5]);
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  QRXgetcommstats(env, &stats[0], &stats[1], &stats[2], &stats[3], &stats[4], &stats[5]);
  for (double s : stats) EXPECT_EQ(s, -1);
  QRXfreeenv(env);
}

}  // namespace
