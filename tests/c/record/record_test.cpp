// The recorder: file naming and header, parameter records with their rewrites and
// secrets, whole records under write failures, update blocks equal to the client's
// sub-records byte for byte, and sessions that replay in another directory without a
// mismatch. Files are read by their byte layout (recfile.h).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "model/model.h"
#include "model/updblock.h"
#include "quorix_c.h"
#include "record/recfile.h"
#include "remote/record.h"
#include "remote/rpc.h"
#include "remote/rpcargs.h"
#include "runtime/envremote.h"
#include "scratch_files.h"

namespace {

using namespace recfile;

// The extra parameters are set before QRXstartenv, so tests can tell settings made before the
// start from those made after it. Failures are EXPECTs, because a function that returns a value
// cannot use ASSERT.
QRXenv* recording_env(const std::vector<std::pair<const char*, const char*>>& params = {}) {
  QRXenv* env = nullptr;
  EXPECT_EQ(QRXemptyenv(&env), 0);
  EXPECT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  EXPECT_EQ(QRXsetintparam(env, "Record", 1), 0);
  for (const auto& [name, value] : params) EXPECT_EQ(QRXsetparam(env, name, value), 0) << name;
  EXPECT_EQ(QRXstartenv(env), 0) << QRXgeterrormsg(env);
  return env;
}

// Routine 16 carries the parameter name in args[1] and its value in args[2]. File order is kept,
// and a parameter set twice appears twice.
std::vector<std::pair<std::string, std::string>> params_of(const Parsed& p) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Record& r : p.records)
    if (r.routine == 16) out.emplace_back(as_string(r.args[1]), as_string(r.args[2]));
  return out;
}

std::string value_of(const Parsed& p, const std::string& name) {
  std::string v = "<none>";
  for (const auto& [n, val] : params_of(p))
    if (n == name) v = val;
  return v;
}

std::vector<int> routines(const Parsed& p) {
  std::vector<int> r;
  for (const Record& x : p.records) r.push_back(x.routine);
  return r;
}

// Names 000 and 001 are taken in advance, so the recorder has to skip both without touching their
// contents and open 002.
TEST(Recording, COpensTheNextFreeNameOwnerOnly) {
  testfiles::ScratchDir dir;
  testfiles::write_text("recording000.qrxr", "first");
  testfiles::write_text("recording001.qrxr", "second");
  QRXenv* env = recording_env();
  QRXfreeenv(env);
  EXPECT_EQ(testfiles::read_text("recording000.qrxr"), "first");
  EXPECT_EQ(testfiles::read_text("recording001.qrxr"), "second");
  struct stat st{};
  ASSERT_EQ(stat("recording002.qrxr", &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const Parsed p = parse(testfiles::read_text("recording002.qrxr"));
  ASSERT_TRUE(p.whole);
  EXPECT_EQ(p.platform, std::string(QRXplatform()) + QRXplatformext());
  EXPECT_EQ(p.version[0], 9u);
  EXPECT_EQ(p.version[1], 5u);
  EXPECT_EQ(p.version[2], 1u);
  EXPECT_EQ(p.version[3], 0xFFFFFFFFu);  // the C interface
  EXPECT_EQ(p.version[4], 9377u);
  const auto r = routines(p);
  // Has to be an ASSERT: with fewer records the indexing below, above all r.size() - 2, would
  // leave the vector.
  ASSERT_GE(r.size(), 5u);
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(r[1], 58);
  EXPECT_EQ(value_of(p, "Record"), "1");
  EXPECT_EQ(r[r.size() - 2], 2);
  EXPECT_EQ(r.back(), 41);
}

// Three parameters are set before the start and the rest after it, so both ways into the recording
// are covered. Each rewritten value must still be there under its own name, since replay needs the
// parameter even when its value is replaced.
TEST(Recording, ParametersKeepSecretsAndLocalNamesOut) {
  testfiles::ScratchDir dir;
  QRXenv* env = recording_env({{"ServerPassword", "pw-4411"},
                               {"LogFile", "/tmp/qrx-record-test.log"},
                               {"MIPGap", "0.1"}});
  EXPECT_EQ(QRXsetdblparam(env, "FeasibilityTol", 1e-7), 0);
  EXPECT_EQ(QRXsetparam(env, "ResultFile", "a.sol, b.mst.gz"), 0);
  EXPECT_EQ(QRXsetparam(env, "SolFiles", "/somewhere/sols"), 0);
  EXPECT_EQ(QRXsetdblparam(env, "TimeLimit", 1.0 / 3.0), 0);
  // An unknown name is no error for the caller, but the search below shows that it leaves nothing
  // in the file.
  EXPECT_EQ(record_param_change(env, "NoSuchParameter", "1"), 0);
  QRXfreeenv(env);
  // The log has an absolute path outside the scratch folder, so it is removed by hand.
  std::filesystem::remove("/tmp/qrx-record-test.log");
  const std::string data = testfiles::read_text("recording000.qrxr");
  // The raw bytes are searched before parsing, so a leak in any record or in the header fails the
  // test, not only one in a parameter record.
  EXPECT_EQ(data.find("pw-4411"), std::string::npos);
  EXPECT_EQ(data.find("qrx-record-test"), std::string::npos);
  EXPECT_EQ(data.find("NoSuchParameter"), std::string::npos);
  const Parsed p = parse(data);
  ASSERT_TRUE(p.whole);
  EXPECT_EQ(value_of(p, "ServerPassword"), "dummy");
  EXPECT_EQ(value_of(p, "LogFile"), "replay.log");
  EXPECT_EQ(value_of(p, "MIPGap"), "0.1");  // exact at start too, so replay sets this value
  EXPECT_EQ(value_of(p, "FeasibilityTol"), "1e-07");
  // Each entry of the list is rewritten on its own and keeps its own suffix; the blank after the
  // comma is gone.
  EXPECT_EQ(value_of(p, "ResultFile"), "result.sol,result.mst.gz");
  EXPECT_EQ(value_of(p, "SolFiles"), "solfiles");
  // Compared exactly: 1/3 has no finite decimal form, so the recorded text must have enough digits
  // to give the same double back.
  EXPECT_EQ(std::strtod(value_of(p, "TimeLimit").c_str(), nullptr), 1.0 / 3.0);
}

TEST(Recording, RecordedNamesKeepOnlyTheSuffix) {
  struct Row {
    const char* given;
    const char* stored;
  };
  // A dot in a folder name starts no suffix (dir.v2), letter case is kept (LP.GZ), and a.b.c.7z
  // keeps just its last two parts.
  for (const Row& r : {Row{"out/model.mps.bz2", "result.mps.bz2"}, Row{"model.lp", "result.lp"},
                       Row{"dir.v2/model.LP.GZ", "result.LP.GZ"}, Row{"../../x.sol", "result.sol"},
                       Row{"a.b.c.7z", "result.c.7z"}}) {
    char out[kRecordPathMax + 1];
    record_result_name(r.given, out);
    EXPECT_STREQ(out, r.stored) << r.given;
  }
  // A writable array, because the URL is edited in place. The second @ is in the query and must
  // survive; only the one that ends the user part counts.
  char url[] = "https://user:pw@host.example:61000/path?q=a@b";
  record_strip_userinfo(url);
  EXPECT_STREQ(url, "https://host.example:61000/path?q=a@b");
}

TEST(Recording, ArgumentsAreCheckedBeforeAnyByte) {
  testfiles::ScratchDir dir;
  QRXenv* env = recording_env();
  const auto before = std::filesystem::file_size("recording000.qrxr");
  const int one = 1;
  RpcArgList a;
  // A valid argument comes first, so a recorder that wrote arguments while checking them would
  // already have changed the file size by the time it met the bad one.
  a.add(kRpcInt, 1, &one);
  a.add(13, 1, &one);  // no such type
  EXPECT_EQ(record_call(env, 16, &a), kRecordBadArgs);
  RpcArgList b;
  // The count claims two values where one exists, so the call must be refused before the data is
  // read.
  b.add(kRpcInt, 2, &one);  // a scalar with two values
  EXPECT_EQ(record_call(env, 16, &b), kRecordBadArgs);
  EXPECT_EQ(std::filesystem::file_size("recording000.qrxr"), before);
  QRXfreeenv(env);
}

// A record that does not fit under the file-size limit fails with 10013 and leaves the
// file as it was: the part already written is cut off again.
TEST(Recording, AFailedWriteLeavesNoPartOfTheRecord) {
  testfiles::ScratchDir dir;
  // The file-size limit holds for a whole process and its hard part cannot be raised again without
  // privilege, so the test runs in a child and reports through its exit code.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ ends the process; once it is ignored, the write fails with an error that
    // the recorder can handle.
    signal(SIGXFSZ, SIG_IGN);
    QRXenv* env = recording_env();
    const auto before = std::filesystem::file_size("recording000.qrxr");
    // 4000 objective values take 32000 bytes, far more than the 4096 left, so the record is cut in
    // the middle.
    rlimit lim{static_cast<rlim_t>(before + 4096), static_cast<rlim_t>(before + 4096)};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::vector<double> obj(4000, 1.0);
    QRXmodel* m = nullptr;
    const int rc = QRXnewmodel(env, &m, "big", 4000, obj.data(), nullptr, nullptr, nullptr, nullptr);
    const auto after = std::filesystem::file_size("recording000.qrxr");
    // _exit runs no destructors, so the child does not clean up the scratch folder that the parent
    // still holds.
    if (rc != QRX_ERROR_FILE_WRITE || m != nullptr || after != before) _exit(1);
    // An update block that does not fit goes as a whole: no frame record stays either.
    if (QRXnewmodel(env, &m, "small", 1, obj.data(), nullptr, nullptr, nullptr, nullptr) != 0) _exit(2);
    const auto with_model = std::filesystem::file_size("recording000.qrxr");
    // Both limits are set again, and without privilege the hard one can only go down: with_model +
    // 2048 stays within before + 4096 as long as the small model's record took at most 2048 bytes.
    lim = {static_cast<rlim_t>(with_model + 2048), static_cast<rlim_t>(with_model + 2048)};
    setrlimit(RLIMIT_FSIZE, &lim);
    // Adding only queues the variables, so it must succeed under the limit; the file is written in
    // QRXupdatemodel.
    if (QRXaddvars(m, 4000, 0, nullptr, nullptr, nullptr, obj.data(), nullptr, nullptr, nullptr, nullptr) != 0)
      _exit(3);
    const int urc = QRXupdatemodel(m);
    _exit(urc == QRX_ERROR_FILE_WRITE && std::filesystem::file_size("recording000.qrxr") == with_model ? 0 : 4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal fails here too. The printed number is the raw wait status, in which
  // exit code 3 shows as 768 on Linux.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// ---------------------------------------------------------------- update blocks

// The client's sub-records, captured, in the recording's layout.
int capture(void* usr, int target, int routine, const RpcArgList* a) {
  // Calls for other targets are ignored, and returning 0 lets the caller go on.
  if (target != 0) return 0;
  auto& w = *static_cast<Writer*>(usr);
  std::vector<Arg> args;
  for (int k = 0; k < a->Count; ++k) {
    const RpcArg& g = a->Args[k];
    // Null data becomes count 0 without payload, the form that absent() builds.
    Arg x{g.Type, static_cast<std::uint32_t>(g.Data ? g.Count : 0), {}};
    const int wd = width(g.Type);
    const auto* b = static_cast<const unsigned char*>(g.Data);
    if (b) {
      const std::int64_t n = g.Type == 0 ? 1 : wd ? g.Count : g.Count;
      for (std::int64_t i = 0; i < n; ++i) {
        if (wd == 0) {
          x.bytes.push_back(b[i]);
          continue;
        }
        std::uint64_t v = 0;
        // The native bytes go into the low end of v, which on a little-endian host is the value
        // itself; put_be then turns them into file order. Doubles take the same path as bit
        // patterns.
        std::memcpy(&v, b + i * wd, static_cast<std::size_t>(wd));
        put_be(x.bytes, v, wd);
      }
    }
    args.push_back(std::move(x));
  }
  w.record(routine, args);
  return 0;
}

// The same changes on two models: a recorded one and one whose block goes to a session.
void change(QRXmodel* m) {
  // Variables 0 and 1 exist already and these become 2, 3 and 4, which later calls use while they
  // are still pending. The order of the calls matters as well: both models must run the same
  // sequence for their blocks to match.
  std::vector<double> obj{1, 2, 3};
  ASSERT_EQ(QRXaddvars(m, 3, 0, nullptr, nullptr, nullptr, obj.data(), nullptr, nullptr, nullptr, nullptr), 0);
  int ind[] = {0, 1, 2, 3};
  double val[] = {1, 2, 3, 4};
  ASSERT_EQ(QRXaddconstr(m, 4, ind, val, '<', 10, "extra"), 0);
  // The arrays are reused: with a count of 2, only the first two entries of ind and val belong to
  // the row.
  ASSERT_EQ(QRXaddrangeconstr(m, 2, ind, val, 1, 5, "range"), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "Obj", 0, 7.5), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 1, 4.0), 0);
  ASSERT_EQ(QRXsetcharattrelement(m, "VType", 0, 'I'), 0);
  ASSERT_EQ(QRXsetstrattrelement(m, "VarName", 0, "renamed"), 0);
  ASSERT_EQ(QRXsetdblattr(m, "ObjCon", 2.5), 0);
  ASSERT_EQ(QRXsetintattr(m, "ModelSense", -1), 0);
  // Row 0 is r0 from base_model, already in the model, so the block holds a deletion next to the
  // new rows.
  int del[] = {0};
  ASSERT_EQ(QRXdelconstrs(m, 1, del), 0);
  int vars[] = {1, 2};
  ASSERT_EQ(QRXaddgenconstrMax(m, "mx", 0, 2, vars, 0.5), 0);
  ASSERT_EQ(QRXaddgenconstrIndicator(m, "ind", 0, 1, 2, vars, val, '<', 3.0), 0);
  int qr[] = {0}, qc[] = {1};
  double qv[] = {0.5};
  ASSERT_EQ(QRXaddqpterms(m, 1, qr, qc, qv), 0);
}

QRXmodel* base_model(QRXenv* env) {
  QRXmodel* m = nullptr;
  double obj[] = {1, 1};
  int ind[] = {0, 1};
  double val[] = {1, 1};
  EXPECT_EQ(QRXnewmodel(env, &m, "blk", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(QRXaddconstr(m, 2, ind, val, '>', 1, "r0"), 0);
  // Flushes the variables and r0 now, so that the next update holds nothing but what change() did.
  // In a recording this makes a block of its own, which is why the test below looks for the last
  // one.
  EXPECT_EQ(QRXupdatemodel(m), 0);
  return m;
}

TEST(RecordingBlocks, EqualTheClientsSubRecordsByteForByte) {
  testfiles::ScratchDir dir;
  QRXenv* renv = recording_env();
  QRXmodel* recorded = base_model(renv);
  change(recorded);
  ASSERT_EQ(QRXupdatemodel(recorded), 0);
  QRXfreemodel(recorded);
  QRXfreeenv(renv);

  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  // Record is not set here, so this session writes no file and the recording above stays the only
  // one.
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel* sent = base_model(env);
  change(sent);
  Writer client;
  // Installed after base_model and change, so that just the calls of updblock_write are captured.
  rpc_set_capture(capture, &client);
  int remote_id = 5;
  RemoteSession session{};
  // The sink sends to a session under id 5 instead of writing to a file. The frame records 7 and 8
  // are left out of the comparison; only what lies between them must agree.
  const UpdateSink sink{sent->Env, &session, kRpcInt, &remote_id};
  ASSERT_EQ(updblock_write(sent, sink), 0);
  // Cleared before the models are freed, so that nothing else is added to client and no pointer to
  // this local is left behind.
  rpc_set_capture(nullptr, nullptr);
  QRXfreemodel(sent);
  QRXfreeenv(env);

  // The last block of the recording, between its frame records.
  const std::string data = testfiles::read_text("recording000.qrxr");
  const Parsed p = parse(data);
  ASSERT_TRUE(p.whole);
  // Walks back to the last 8, leaving end just past it, and then from there to the 7 that opens
  // the same block.
  std::size_t end = p.records.size();
  while (end > 0 && p.records[end - 1].routine != 8) --end;
  ASSERT_GT(end, 0u);
  std::size_t begin = end - 1;
  while (begin > 0 && p.records[begin].routine != 7) --begin;
  ASSERT_EQ(p.records[begin].routine, 7);
  // From the end of the 7 to the start of the 8, so just the sub-records are taken.
  const std::string recorded_subs =
      data.substr(p.records[begin].end, p.records[end - 1].offset - p.records[begin].end);
  // The captured bytes have no file header, and parse expects one, so one is put in front.
  Writer framed;
  framed.header();
  const std::size_t header_bytes = framed.out.size();
  framed.out.insert(framed.out.end(), client.out.begin(), client.out.end());
  const Parsed c = parse(framed.data());
  ASSERT_TRUE(c.whole);
  ASSERT_GE(c.records.size(), 3u);
  ASSERT_EQ(c.records.front().routine, 7);
  ASSERT_EQ(c.records.back().routine, 8);
  const std::string client_subs =
      framed.data().substr(c.records.front().end, c.records.back().offset - c.records.front().end);
  ASSERT_GT(header_bytes, 0u);
  std::vector<int> ids;
  // k + 1 < end stops before the closing 8, which sits at end - 1.
  for (std::size_t k = begin + 1; k + 1 < end; ++k) ids.push_back(p.records[k].routine);
  // Pins both the order and the number of sub-records, such as 132 twice, so that two equal but
  // incomplete blocks cannot pass.
  EXPECT_EQ(ids, (std::vector<int>{100, 101, 102, 120, 132, 132, 106, 108, 111, 112, 118, 125}));
  EXPECT_EQ(recorded_subs.size(), client_subs.size());
  // A plain truth test keeps a failure from printing binary data; the sizes above give the first
  // hint.
  EXPECT_TRUE(recorded_subs == client_subs);
}

// ---------------------------------------------------------------- round trips

struct ReplayRun {
  int rc;
  std::string out;
};

// Replays the recording in a fresh subdirectory, which the caller then finds as cwd.
ReplayRun replay_elsewhere(const std::string& recording) {
  // Made absolute before the folder changes, as a relative name would then be looked up inside
  // "again".
  const std::string copy = std::filesystem::absolute(recording).string();
  std::filesystem::create_directories("again");
  std::filesystem::current_path("again");
  ::testing::internal::CaptureStdout();
  const int rc = QRXreplay(copy.c_str());
  // Members of a braced list are evaluated in order. The capture is ended here, and the working
  // folder stays "again" until the caller moves back.
  return {rc, ::testing::internal::GetCapturedStdout()};
}

TEST(RecordingRoundTrip, ChangesStartsAndGeneralConstraints) {
  testfiles::ScratchDir dir;
  QRXenv* env = recording_env();
  QRXmodel* m = base_model(env);
  change(m);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXsetintattr(m, "NumStart", 1), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "Start", 1, 1.0), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 0, 20.0), 0);
  // Variable 4 is the last of the three from change() and appears in none of the rows or general
  // constraints, so deleting it leaves those intact.
  int del[] = {4};
  ASSERT_EQ(QRXdelvars(m, 1, del), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  ASSERT_EQ(QRXwrite(m, "dir/model.lp"), QRX_ERROR_FILE_WRITE);  // no such folder: not recorded
  ASSERT_EQ(QRXwrite(m, "model.lp"), 0);
  // A second environment in the same process records into its own file.
  QRXenv* env2 = recording_env();
  // The first session is still open and its file exists, so this one goes to recording001.
  QRXmodel* m2 = base_model(env2);
  ASSERT_EQ(QRXoptimize(m2), 0);
  QRXfreemodel(m2);
  QRXfreeenv(env2);
  QRXfreemodel(m);
  QRXfreeenv(env);
  for (const char* name : {"recording000.qrxr", "recording001.qrxr"}) {
    // Saved because replay_elsewhere does not come back; without the reset at the end of the loop
    // the second name would not be found.
    const std::filesystem::path home = std::filesystem::current_path();
    const ReplayRun r = replay_elsewhere(name);
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.out.find("mismatch"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("*Replay* Replay complete"), std::string::npos) << r.out;
    // Only the first session ran change(), so only its replay prints these lines. They are matched
    // letter for letter and must follow the replay's own spelling.
    if (std::string(name) == "recording000.qrxr") {
      for (const char* line : {"*Replay* Add general constraint", "*Replay* Change 1 MIP start values",
                               "*Replay* Delete 1 colums", "*Replay* Delete 1 rows",
                               "*Replay* Change 1 variable names", "*Replay* Add 1 Q matrix coefficients"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
      }
    }
    std::filesystem::current_path(home);
  }
  // QRXwrite was given model.lp, and the replay writes it under the recorded name, result.lp.
  EXPECT_TRUE(std::filesystem::exists("again/result.lp"));
}

TEST(RecordingRoundTrip, DerivedModelsAreMadeAgain) {
  testfiles::ScratchDir dir;
  QRXenv* env = recording_env();
  QRXmodel* m = base_model(env);
  QRXmodel* copy = QRXcopymodel(m);
  ASSERT_NE(copy, nullptr);
  // Changes the copy alone, so the replay has to apply it to the derived model and not to its
  // source.
  ASSERT_EQ(QRXsetdblattrelement(copy, "Obj", 0, 3.0), 0);
  ASSERT_EQ(QRXoptimize(copy), 0);
  QRXfreemodel(copy);
  QRXfreemodel(m);
  QRXfreeenv(env);
  const Parsed p = parse(testfiles::read_text("recording000.qrxr"));
  const auto r = routines(p);
  const auto six = std::find(r.begin(), r.end(), 6);
  ASSERT_NE(six, r.end());
  // The copy is recorded as a 6 with a 40 directly after it, before any change to the copy.
  EXPECT_EQ(*(six + 1), 40);
  const ReplayRun run = replay_elsewhere("recording000.qrxr");
  EXPECT_EQ(run.rc, 0) << run.out;
  EXPECT_NE(run.out.find("*Replay* Create a derived Quorix model (type = 0)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("*Replay* Change 1 objective coefficients"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("mismatch"), std::string::npos) << run.out;
  // Both models were freed before the environment, so the replay must find a matching free for the
  // derived one as well.
  EXPECT_EQ(run.out.find("leaked"), std::string::npos) << run.out;
}

// The parameter is a file name without its ending: "afiro" reads netlib/afiro.mps.gz from the test
// data folder.
class RecordingNetlib : public ::testing::TestWithParam<const char*> {};

TEST_P(RecordingNetlib, ReadOptimizeAndReplay) {
  testfiles::ScratchDir dir;
  const std::string path = std::string(QRX_TEST_DATA_DIR) + "/netlib/" + GetParam() + ".mps.gz";
  QRXenv* env = recording_env();
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(env, path.c_str(), &m), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  double obj = 0;
  // The value only has to be readable; whether the replayed solve agrees is judged by the absence
  // of a mismatch line.
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
  QRXfreemodel(m);
  QRXfreeenv(env);
  const ReplayRun r = replay_elsewhere("recording000.qrxr");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(r.out.find("mismatch"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Models, RecordingNetlib,
                         ::testing::Values("afiro", "kb2", "recipe", "boeing1", "bore3d", "degen2", "e226",
                                           "25fv47", "pilot4"));

}  // namespace
