// The batch job process in-process: it reads the three inputs from its directory, keeps
// file parameters inside it, writes the gzip JSON solution, and reports a model it
// cannot read with the library's code and message.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "quorix_c.h"
#include "server/batchjob.h"

namespace {

// Runs the batch job on a directory prepared by each test and checks the exit status together with
// the files left there. The fixture makes a fresh root with the job directory below it, a test
// writes its inputs, and run() starts the job in the same process. Success is read from the
// unpacked solution.json.gz, failure from error.txt.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Unpacks in 4096-byte pieces until gzread returns 0 at the end or a negative number on an error,
// so a damaged file yields the text read up to then. A failed open is recorded and gives an empty
// string.
std::string gunzip(const std::string& path) {
  gzFile g = gzopen(path.c_str(), "rb");
  EXPECT_NE(g, nullptr);
  std::string out;
  char buf[4096];
  int n;
  while (g && (n = gzread(g, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  if (g) gzclose(g);
  return out;
}

class BatchJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/qrx-batchjob-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    // The job gets a subdirectory so that a file escaping through "../" would land in root, where
    // the test can see it and TearDown removes it.
    dir = root + "/job";
    std::filesystem::create_directory(dir);
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  int run() {
    JobOptions o;
    // The pointer refers to the fixture's own string, which outlives the call.
    o.job_dir = dir.c_str();
    o.threads_cap = 1;
    o.job_id = "b1";
    return batchjob_main(o);
  }
  std::string root, dir;
};

TEST_F(BatchJob, SolvesTheInputsAndKeepsFilesInItsDirectory) {
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  ASSERT_EQ(QRXreadmodel(env, (std::string(QRX_TEST_DATA_DIR) + "/miplib/p0033.mps.gz").c_str(), &m), 0);
  ASSERT_EQ(QRXsetstrattrelement(m, "VTag", 0, "first"), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXwrite(m, (dir + "/model.mps").c_str()), 0);
  ASSERT_EQ(QRXwrite(m, (dir + "/model.attr").c_str()), 0);
  QRXfreemodel(m);
  QRXfreeenv(env);
  // A file parameter naming a place outside the directory lands inside it.
  std::ofstream(dir + "/model.prm") << "# written by a client\nLogFile ../outside.log\nThreads 64\nNoSuchParam 1\n";

  // The unknown parameter in model.prm does not make the job fail.
  ASSERT_EQ(run(), kJobExitDone) << slurp(dir + "/error.txt");
  std::string json = gunzip(dir + "/solution.json.gz");
  EXPECT_NE(json.find("\"ObjVal\": 3089"), std::string::npos) << json.substr(0, 400);
  EXPECT_NE(json.find("\"first\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir + "/outside.log"));
  EXPECT_FALSE(std::filesystem::exists(root + "/outside.log"));
  EXPECT_NE(slurp(dir + "/outside.log").find("Threads"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir + "/error.txt"));
}

TEST_F(BatchJob, ReportsAnUnreadableModelWithTheLibrarysCodeAndMessage) {
  std::ofstream(dir + "/model.mps") << "NAME bad\nROWS\n N obj\nCOLUMNS\n x obj 1 y\n";
  EXPECT_EQ(run(), kJobExitSetup);
  EXPECT_FALSE(std::filesystem::exists(dir + "/solution.json.gz"));
  EXPECT_EQ(slurp(dir + "/error.txt"), "10012\nMPS read error at line 5:\n x obj 1 y\n");
}

TEST_F(BatchJob, ReportsAMissingModel) {
  // The job directory is still empty here.
  EXPECT_EQ(run(), kJobExitSetup);
  std::string text = slurp(dir + "/error.txt");
  EXPECT_EQ(text.substr(0, 6), "10003\n") << text;
}

}  // namespace
