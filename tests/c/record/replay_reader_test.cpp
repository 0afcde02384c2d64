// The replay reader on recordings written here byte by byte: a small LP session
// (max 2x + 3y, x + y <= 4, x + 3y <= 6: optimum 9 at (3, 1)) and its damaged or
// altered forms. Each case names the result and the lines replay must print.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quorix_c.h"
#include "solve/replay.h"
#include "record/recfile.h"
#include "scratch_files.h"

namespace {

using namespace recfile;

// The numbers are made up: a recording refers to its objects by handle value, so three distinct
// ones are enough. Record 40 ties kModelEnv to kModel.
constexpr std::uint64_t kEnv = 0x7f00000010, kModelEnv = 0x7f00000020, kModel = 0x7f00000030;

// The defaults give a recording that replays without a mismatch or a leak. A case changes just the
// fields it is about, so any other line in the output comes from that change.
struct Session {
  double objval = 9.0;
  bool free_model = true;
  std::string logfile;                 // recorded LogFile, none when empty
  std::string written = "result.lp";   // recorded name of the write
  // Each pair is a record id and its arguments. When the vector is empty the block's opening and
  // closing records are left out too.
  std::vector<std::pair<int, std::vector<Arg>>> block;  // sub-records of an update block before the solve
  // Minor 5 matches the 9.5 that replay reports as its current version. With 0 the replay still
  // returns 0, but creates no model.
  int minor = 5;
};

// The matrix is stored by column: starts {0, 2}, lengths {2, 2}, rows {0, 1, 0, 1}, values {1, 1,
// 1, 3}, so x has 1 in both rows and y has 1 and 3. The i32(-1) makes it a maximization. Other
// tests alter the lengths as argument 11 and the values as argument 13, so the order here must not
// shift.
std::vector<Arg> creation() {
  return {handle(kEnv), handle(kModel), str("rec"), i32(2), i32(2), i32(-1), f64(0.0),
          doubles({2, 3}), bytes("<<"), doubles({4, 6}), sizes({0, 2}), ints({2, 2}), ints({0, 1, 0, 1}),
          doubles({1, 1, 1, 3}), absent(kDoubles), absent(kDoubles), absent(kBytes), i32(0), absent(kInts),
          absent(kInts), absent(kDoubles), names({"x", "y"}), names({"c0", "c1"})};
}

// Writes the records in the order a program would have made the calls: start the environment,
// create the model, queue changes, solve, write, free. creation_at, when given, receives the
// offset at which the creation record begins, which lets a case cut the data just before that
// record or inside it.
Writer session(const Session& s, std::size_t* creation_at = nullptr) {
  Writer w;
  w.header(9, s.minor);
  w.record(1, {handle(kEnv)});
  w.record(16, {handle(kEnv), str("OutputFlag"), str("0")});
  if (!s.logfile.empty()) w.record(16, {handle(kEnv), str("LogFile"), str(s.logfile)});
  const std::size_t at = w.record(3, creation());
  if (creation_at) *creation_at = at;
  w.record(40, {handle(kModel), handle(kModelEnv)});
  // Records 7 and 8 open and close the update block; the changes between them are in force for the
  // solve that follows.
  if (!s.block.empty()) {
    w.record(7, {handle(kModel)});
    for (const auto& [id, args] : s.block) w.record(id, args);
    w.record(8, {handle(kModel)});
  }
  w.record(9, {handle(kModel)});
  w.record(2000, {handle(kModel), i32(2), i32(2), i32(0), i32(0), i32(0), i32(0)});
  // Replay compares its own solve with this recorded value. An objval of 10.0 against the true
  // optimum gives "Objective value mismatch (9 vs 10)" and still returns 0.
  w.record(2001, {handle(kModel), i32(2), f64(s.objval), f64(0.0)});
  w.record(10, {handle(kModel), str(s.written)});
  // Without record 5 the model is still alive when the recording ends, and replay counts it as
  // leaked.
  if (s.free_model) w.record(5, {handle(kModel)});
  w.record(2, {handle(kEnv)});
  w.record(41, {});
  return w;
}

struct Outcome {
  int rc;
  std::string out;
};

// The recording goes into the current directory, and so does what the replay writes, so the caller
// needs a ScratchDir alive around this call.
Outcome run_replay(const std::string& bytes_of_file) {
  testfiles::write_text("session.qrxr", bytes_of_file);
  ::testing::internal::CaptureStdout();
  const int rc = QRXreplay("session.qrxr");
  return {rc, ::testing::internal::GetCapturedStdout()};
}

// file is a function, so a recording is built when its test runs and not when the list is made.
// The strings in shown must occur somewhere in the output and those in absent must not; their
// order is not checked. name becomes part of the test name, so it must be unique and made of
// letters, digits or underscores.
struct Case {
  const char* name;
  std::function<std::string()> file;
  int rc;
  std::vector<std::string> shown;
  std::vector<std::string> absent;
};

// The cases that end in QRX_ERROR_FILE_READ expect kFailed. Those that end in another error expect
// a line naming their own cause, followed by kTerminated.
const std::string kFailed = "*Replay* Error during replay";
const std::string kTerminated = "*Replay* Replay terminated unexpectedly";
const std::string kComplete = "*Replay* Replay complete";

std::vector<Case> cases() {
  return {
      {"AsRecorded", [] { return session({}).data(); }, 0,
       {"*Replay* Load new Quorix environment", "*Replay* Create new Quorix model (2 rows, 2 cols)",
        "*Replay* Optimize", "*Replay* Write to file 'result.lp'", "*Replay* Free Quorix model",
        "*Replay* Free Quorix environment", kComplete},
       {"Objective value mismatch", "Status mismatch", "count mismatch", "leaked"}},
      {"ObjectiveMismatch", [] { Session s; s.objval = 10.0; return session(s).data(); }, 0,
       {"*Replay* Objective value mismatch (9 vs 10)", kComplete}, {"Status mismatch"}},
      {"CutInsideARecord",
       [] {
         // Offset 40 is well inside the creation record, whose eight matrix, objective and
         // right-hand side doubles alone take 64 bytes.
         std::size_t at = 0;
         const std::string d = session({}, &at).data();
         return d.substr(0, at + 40);
       },
       QRX_ERROR_FILE_READ, {kFailed, kTerminated}, {kComplete}},
      {"EmptyFile", [] { return std::string(); }, QRX_ERROR_FILE_READ, {kFailed, kTerminated}, {}},
      {"EndsAfterAWholeRecord",
       [] {
         // Here the data stops exactly between two records, which counts as an ordinary end and
         // returns 0. The environment from record 1 was not freed by then, hence the one leak.
         std::size_t at = 0;
         const std::string d = session({}, &at).data();
         return d.substr(0, at);
       },
       0, {"*Replay* Reached end of replay file", kComplete, "*Replay* Environments leaked: 1"}, {}},
      {"OtherVersion", [] { Session s; s.minor = 0; return session(s).data(); }, 0,
       {"*Replay* Version mismatch (current version is 9.5)", kComplete,
        "*Replay* Quorix API routine runtime: 0.00s"},
       {"Create new Quorix model"}},
      {"UnknownSubRecord", [] { Session s; s.block = {{199, {}}}; return session(s).data(); },
       QRX_ERROR_DATA_NOT_AVAILABLE, {"*Replay* Unknown routine call (possible version mismatch)", kTerminated},
       {kComplete}},
      {"ModelNeverFreed", [] { Session s; s.free_model = false; return session(s).data(); }, 0,
       {"*Replay* Models leaked: 1", kComplete}, {}},
      {"IndexOutsideTheModel",
       [] { Session s; s.block = {{108, {i32(1), ints({2}), doubles({5.0})}}}; return session(s).data(); },
       QRX_ERROR_INDEX_OUT_OF_RANGE, {"*Replay* Internal solver state mismatch (invalid column id)", kTerminated},
       {}},
      {"ObjectiveChangeInABlock",
       [] { Session s; s.block = {{108, {i32(1), ints({1}), doubles({6.0})}}}; s.objval = 12.0;
            return session(s).data(); },
       0, {"*Replay* Change 1 objective coefficients", kComplete}, {"Objective value mismatch", "Status mismatch"}},
      {"ObjectiveCountsPastTheirEntries",
       [] {
         // The single objective claims 3 entries while its index and value arrays hold 2. The
         // record is refused before its own line is printed.
         Session s;
         s.block = {{131, {i32(1), i32(2), ints({1}), doubles({0}), doubles({1}), ints({0}), doubles({0}),
                           doubles({0}), ints({3}), ints({0, 1}), doubles({1, 1}), names({"o"})}}};
         return session(s).data();
       },
       QRX_ERROR_FILE_READ, {kFailed, kTerminated}, {"Set 1 multi-objectives"}},
      {"ScenarioBoundOutsideItsColumns",
       [] {
         // Four groups of count, indices and values follow, one per pass. The first names column
         // 2, one past the model's columns 0 and 1; the other three have count 0 and absent
         // arrays, so the index is the fault that gets reported.
         Session s;
         std::vector<Arg> a = {i32(1), i32(2), i32(2), ints({1})};
         for (int g = 0; g < 4; ++g) {
           a.push_back(ints({g == 0 ? 1 : 0}));
           a.push_back(g == 0 ? ints({2}) : absent(kInts));
           a.push_back(g == 0 ? doubles({1.0}) : absent(kDoubles));
         }
         a.push_back(names({"s"}));
         s.block = {{109, a}};
         return session(s).data();
       },
       QRX_ERROR_INDEX_OUT_OF_RANGE, {"*Replay* Internal solver state mismatch (invalid column id)", kTerminated},
       {}},
      {"BilinearProductOfAMissingColumn",
       [] {
         // The product pairs column 0, which exists, with column 5, which does not; the remaining
         // arguments fit each other.
         Session s;
         s.block = {{138, {i32(1), i32(0), ints({0, 0}), absent(kInts), absent(kDoubles), ints({0}), ints({5}),
                           doubles({1.0}), bytes("<"), doubles({2.0}), names({"b"})}}};
         return session(s).data();
       },
       QRX_ERROR_INDEX_OUT_OF_RANGE, {"*Replay* Internal solver state mismatch (invalid column id)", kTerminated},
       {}},
      // Counts at the top of the int range: refused for their arrays, no count + 1 overflows.
      {"BilinearCountAtTheIntLimit",
       [] {
         Session s;
         s.block = {{138, {i32(0x7fffffff), i32(0), ints({0, 0}), absent(kInts), absent(kDoubles), ints({0}),
                           ints({1}), doubles({1.0}), bytes("<"), doubles({2.0}), names({"b"})}}};
         return session(s).data();
       },
       QRX_ERROR_FILE_READ, {kFailed, kTerminated}, {}},
      {"SosCountAtTheIntLimit",
       [] {
         // For one set the arrays would fit: offsets {0, 2} span its two members. For 2147483647
         // sets there would have to be 2147483648 offsets, a number an int cannot hold.
         Session s;
         s.block = {{105, {i32(0x7fffffff), i32(2), ints({1}), ints({0, 2}), ints({0, 1}), doubles({1, 2})}}};
         return session(s).data();
       },
       QRX_ERROR_FILE_READ, {kFailed, kTerminated}, {}},
      {"FreeOfAModelEnvironment",
       [] {
         // Record 2 is given the handle that record 40 introduced for the model's own environment.
         // That stops the replay, so the sense change in the block after it must not show up in
         // the output.
         Writer w;
         w.header();
         w.record(1, {handle(kEnv)});
         w.record(3, creation());
         w.record(40, {handle(kModel), handle(kModelEnv)});
         w.record(2, {handle(kModelEnv)});
         w.record(7, {handle(kModel)});
         w.record(100, {i32(-1)});
         w.record(8, {handle(kModel)});
         return w.data();
       },
       QRX_ERROR_FILE_READ, {kFailed, kTerminated}, {"*Replay* Free Quorix environment", "Change objective sense"}},
      // Millions of starts declared, one value given: only the start with it is made.
      {"StartCountBeyondItsValues",
       [] {
         Session s;
         s.block = {{136, {i32(14548993), ints({0}), ints({1}), doubles({1.0})}}};
         return session(s).data();
       },
       0, {"*Replay* Change 14548993 MIP start values", kComplete}, {"Objective value mismatch", "Status mismatch"}},
      {"ArgumentCountPastTheLimit",
       [] {
         // The number of arguments is itself the reason for refusal. The creation record's 23 are
         // accepted, so the limit lies between that and 26.
         Writer w;
         w.header();
         w.record(1, std::vector<Arg>(26, i32(0)));
         return w.data();
       },
       QRX_ERROR_FILE_READ, {kFailed}, {}},
      {"HeaderTextTooLong",
       [] {
         Writer w;
         w.text(std::string(104, 'x'));
         return w.data();
       },
       QRX_ERROR_FILE_READ, {kFailed}, {}},
      {"ScalarWithTwoValues",
       [] {
         // The 16 bytes agree with a count of two handles, so the record is well formed; it is
         // refused because a handle argument has to be a single value.
         Writer w;
         w.header();
         w.record(1, {Arg{kHandle, 2, std::vector<unsigned char>(16, 0)}});
         return w.data();
       },
       QRX_ERROR_FILE_READ, {kFailed}, {}},
      {"UnknownHandle",
       [] {
         Writer w;
         w.header();
         w.record(9, {handle(kModel)});
         return w.data();
       },
       QRX_ERROR_DATA_NOT_AVAILABLE, {"*Replay* Unable to find Quorix model", kTerminated}, {}},
      {"ColumnsPastTheirNonzeros",
       [] {
         Writer w;
         w.header();
         w.record(1, {handle(kEnv)});
         std::vector<Arg> a = creation();
         a[11] = ints({2, 3});  // the second column would read one nonzero past the four
         w.record(3, a);
         return w.data();
       },
       QRX_ERROR_FILE_READ, {kFailed}, {"Create new Quorix model"}},
  };
}

// GoogleTest finds this by argument lookup and prints the name; without it a failure would show
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReplayReader : public ::testing::TestWithParam<Case> {};

TEST_P(ReplayReader, GivesItsResultAndLines) {
  testfiles::ScratchDir dir;
  const Case& c = GetParam();
  const Outcome o = run_replay(c.file());
  EXPECT_EQ(o.rc, c.rc) << o.out;
  for (const auto& line : c.shown) EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
  for (const auto& line : c.absent) EXPECT_EQ(o.out.find(line), std::string::npos) << line << "\n" << o.out;
}

INSTANTIATE_TEST_SUITE_P(Files, ReplayReader, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplayFiles, LandInTheCurrentDirectoryOnly) {
  testfiles::ScratchDir dir;
  // Two levels are created so that ../../z.lp leads to a directory that exists. A replay that
  // followed the recorded path could then really create the file, which gives the last check its
  // meaning.
  std::filesystem::create_directories("a/b");
  std::filesystem::current_path("a/b");
  Session s;
  s.logfile = "/nonexistent-dir/sub/run.log";
  s.written = "../../z.lp";
  const Outcome o = run_replay(session(s).data());
  EXPECT_EQ(o.rc, 0) << o.out;
  EXPECT_NE(o.out.find("*Replay* Use current directory to write file 'z.lp' (original value was ../../z.lp)"),
            std::string::npos)
      << o.out;
  EXPECT_TRUE(std::filesystem::exists("z.lp"));
  EXPECT_TRUE(std::filesystem::exists("replay.log"));
  EXPECT_FALSE(std::filesystem::exists("../../z.lp"));
}

TEST(ReplayFiles, MissingFileSaysSo) {
  testfiles::ScratchDir dir;
  ::testing::internal::CaptureStdout();
  const int rc = QRXreplay("no-such-recording.qrxr");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, QRX_ERROR_FILE_READ);
  EXPECT_NE(out.find("Error: "), std::string::npos) << out;
}

// A count claiming far more than the file holds is refused before anything of that
// size is reserved: in a child limited to 2 GB of address space, an attempt to hold
// 32 GB of values would fail with 10001 instead of 10012.
TEST(ReplayFiles, HugeCountIsRefusedUnallocated) {
  testfiles::ScratchDir dir;
  Writer w;
  w.header();
  w.record(1, {handle(kEnv)});
  std::vector<Arg> a = creation();
  // 0xFFFFFFF0 is 4294967280 values, at 8 bytes each about 32 GB, with no value bytes behind the
  // count.
  a[13] = Arg{kDoubles, 0xFFFFFFF0u, {}};
  w.record(3, a);
  testfiles::write_text("huge.qrxr", w.data());
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves far more address space than 2 GB for itself, so the limit cannot be
  // used there and just the result code is checked.
  EXPECT_EQ(QRXreplay("huge.qrxr"), QRX_ERROR_FILE_READ);
#else
  // The limit would stay on the process that sets it, so a child takes it and the remaining tests
  // run without it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit lim{std::size_t{2} << 30, std::size_t{2} << 30};
    setrlimit(RLIMIT_AS, &lim);
    std::freopen("/dev/null", "w", stdout);
    // An exit status keeps 8 bits, so 10012 would arrive as 28; the comparison is made here and
    // sent as 0 or 1. _exit also skips the exit handlers and stdio buffers copied from the parent.
    _exit(QRXreplay("huge.qrxr") == QRX_ERROR_FILE_READ ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // WIFEXITED comes first because a child killed by a signal has no exit status to read.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
}

}  // namespace

namespace {

// A recording found by mutation: its MIP start leaves the search without a root node,
// which the solve once wrote through.
TEST(ReplayFiles, MipWhoseStartTakesTheRootSolves) {
  testfiles::ScratchDir dir;
  ::testing::internal::CaptureStdout();
  const int rc = QRXreplay(QRX_TEST_DATA_DIR "/replay/start_takes_root.qrxr");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("*Replay* Optimize"), std::string::npos) << out;
}


// Sub-records installed one at a time, as a reader of blocks from elsewhere does:
// checked like a replay, queued, applied by the caller's update, and no line printed.
TEST(ReplayInstall, SubRecordsFromAnotherReader) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(env, &m, "inst", 3, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  // Column 2 gets 5.0 and column 0 gets -1.0. The indices are out of order on purpose, so the
  // final check would notice values stored by position.
  int n = 2, ind[] = {2, 0}, far[] = {3};
  double val[] = {5.0, -1.0};
  const int type[] = {1, 7, 8};
  const std::int64_t count[] = {1, 2, 2}, count_one[] = {1, 1, 1};
  int one = 1;
  void* data[] = {&n, ind, val};
  void* outside[] = {&one, far, val};
  void* missing[] = {&n, nullptr, val};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(replay_install_subrecord(m, 108, ReplayArgView{3, type, count, data}, 0), 0);
  // With three columns the last valid index is 2, so 3 is refused.
  EXPECT_EQ(replay_install_subrecord(m, 108, ReplayArgView{3, type, count_one, outside}, 0),
            QRX_ERROR_INDEX_OUT_OF_RANGE);
  // A null array whose count says 2 is treated like an argument the file does not hold.
  EXPECT_EQ(replay_install_subrecord(m, 108, ReplayArgView{3, type, count, missing}, 0), QRX_ERROR_FILE_READ);
  // Record 8 closes a block in a recording and is not a change itself, so it cannot be installed.
  EXPECT_EQ(replay_install_subrecord(m, 8, ReplayArgView{0, nullptr, nullptr, nullptr}, 0),
            QRX_ERROR_DATA_NOT_AVAILABLE);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("*Replay* Change 2 objective coefficients"), std::string::npos) << out;
  // The accepted change is just queued until this call. The values read afterwards also show that
  // the three refused calls left nothing behind.
  ASSERT_EQ(QRXupdatemodel(m), 0);
  double obj[3] = {};
  ASSERT_EQ(QRXgetdblattrarray(m, "Obj", 0, 3, obj), 0);
  EXPECT_EQ(obj[0], -1.0);
  EXPECT_EQ(obj[1], 0.0);
  EXPECT_EQ(obj[2], 5.0);
  QRXfreemodel(m);
  QRXfreeenv(env);
}

}  // namespace
