// A recording of a model on a compute server (the loopback server's scripted
// answers): before its optimize the recording holds the server's core counts
// (routine 58, asked with the same routine), and a replay of it sends the counts back
// (routine 74) before its own optimize.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quorix_c.h"
#include "record/recfile.h"
#include "remote_fixture.h"
#include "remote_replies.h"
#include "scratch_files.h"
#include "session_client.h"

namespace {

using remotetest::answer;
using remotetest::dbl;
using remotetest::has;
using remotetest::ints;
using remotetest::kWorker;
using remotetest::reply;
using remotetest::update_reply;

class RemoteRecording : public remotetest::ClientTest {
 protected:
  RemoteRecording() : ClientTest(false) {}
  // The scripted answers of one session with one model and one optimize.
  void script_model() {
    remotetest::script_session(*server_, url());
    server_->script("PUT", kWorker, "sync=true&cmd=3", "[" + answer(reply(3, ints({0, 11, 12}))) + "]");
    server_->script("PUT", kWorker, "sync=true&cmd=5", "[" + answer(reply(5, "")) + "]");
    server_->script("PUT", kWorker, "sync=true&cmd=58", "[" + answer(reply(58, ints({8, 4}))) + "]");
    for (const char* cmd : {"cmd=9", "cmd=15", "cmd=73", "cmd=74"})
      server_->script("PUT", kWorker, cmd, R"([{"status": 200, "repeat": 5, "text": ""}])");
    server_->script("GET", kWorker, "all=true",
                    "[" + update_reply(2) + ", " + answer(reply(9, ints({0}))) + "]");
    // The results the recorder reads after the solve: Status, ObjVal, RunVTime.
    server_->script("PUT", kWorker, "sync=true&cmd=13",
                    "[" + answer(reply(13, ints({0, 2}))) + ", " + answer(reply(13, ints({0}) + ", " + dbl(1.0))) +
                        ", " + answer(reply(13, ints({0}) + ", " + dbl(0.0))) + "]");
  }
  testfiles::ScratchDir dir_;  // made before the environment starts its recording
};

TEST_F(RemoteRecording, OptimizeRecordsTheServersCoresAndReplaySendsThem) {
  script_model();
  set("ComputeServer", url());
  set("Record", 1);
  ASSERT_EQ(QRXstartenv(env_), 0) << error();
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(env_, &m, "m", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0) << error();
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 1.0, 0.0, 1.0, 'C', "x"), 0);
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 2.0, 0.0, 1.0, 'C', "y"), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m) << server_->log();
  const std::uintptr_t menv = reinterpret_cast<std::uintptr_t>(QRXgetenv(m));
  QRXfreemodel(m);
  QRXfreeenv(env_);
  env_ = nullptr;
  bool asked = false;
  for (const auto& r : remotetest::requests(server_->log())) asked |= has(r, R"("query":"sync=true&cmd=58")");
  EXPECT_TRUE(asked) << server_->log();

  using namespace recfile;
  const Parsed p = parse(testfiles::read_text("recording000.qrxr"));
  ASSERT_TRUE(p.whole);
  // 58 of the start (the machine's counts), then the block, 58 with the server's, 9.
  std::vector<int> order;
  for (const Record& r : p.records)
    if (r.routine == 58 || r.routine == 7 || r.routine == 8 || r.routine == 9) order.push_back(r.routine);
  EXPECT_EQ(order, (std::vector<int>{58, 7, 8, 58, 9}));
  const Record* cores = nullptr;
  for (const Record& r : p.records)
    if (r.routine == 58) cores = &r;
  ASSERT_NE(cores, nullptr);
  EXPECT_EQ(static_cast<std::uintptr_t>(as_int(cores->args[0])), menv);
  EXPECT_EQ(as_int(cores->args[1]), 8);
  EXPECT_EQ(as_int(cores->args[2]), 4);
  const Record* results = nullptr;
  for (const Record& r : p.records)
    if (r.routine == 2001) results = &r;
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(as_int(results->args[1]), 2);
  EXPECT_EQ(as_double(results->args[2]), 1.0);

  // The replay against the same server: the model's environment takes 8/4 and sends
  // them with routine 74 before routine 9.
  script_model();
  remotetest::EnvVar server("QRX_COMPUTESERVER", url().c_str());
  ::testing::internal::CaptureStdout();
  const int rc = QRXreplay("recording000.qrxr");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0) << out << server_->log();
  EXPECT_NE(out.find(" to 4/8)"), std::string::npos) << out;
  EXPECT_EQ(out.find("mismatch"), std::string::npos) << out;
  const auto req = remotetest::requests(server_->log());
  int at74 = -1, at9 = -1;
  for (int k = 0; k < static_cast<int>(req.size()); ++k) {
    if (has(req[static_cast<std::size_t>(k)], R"("query":"cmd=74")")) at74 = k;
    if (has(req[static_cast<std::size_t>(k)], R"("query":"cmd=9")")) at9 = k;
  }
  ASSERT_GE(at74, 0) << server_->log();
  EXPECT_GT(at9, at74);
  EXPECT_TRUE(has(req[static_cast<std::size_t>(at74)], R"("values":[8])")) << req[static_cast<std::size_t>(at74)];
  EXPECT_TRUE(has(req[static_cast<std::size_t>(at74)], R"("values":[4])")) << req[static_cast<std::size_t>(at74)];
}

}  // namespace
