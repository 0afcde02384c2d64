// Recordings of models with several objectives, several scenarios and bilinear rows,
// and of an asynchronous optimize: each session is recorded, replayed in another
// directory, and must give the same results (no mismatch line) and write the same
// model file. The recorded blocks are checked by their byte layout (recfile.h).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quorix_c.h"
#include "record/recfile.h"
#include "scratch_files.h"

namespace {

using namespace recfile;

QRXenv* recording_env() {
  QRXenv* env = nullptr;
  EXPECT_EQ(QRXemptyenv(&env), 0);
  EXPECT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  EXPECT_EQ(QRXsetintparam(env, "Record", 1), 0);
  EXPECT_EQ(QRXstartenv(env), 0) << QRXgeterrormsg(env);
  return env;
}

struct ReplayRun {
  int rc;
  std::string out;
};

// Replays the recording in a fresh subdirectory "again", then comes back.
ReplayRun replay_elsewhere(const std::string& recording) {
  const std::filesystem::path home = std::filesystem::current_path();
  const std::string copy = std::filesystem::absolute(recording).string();
  std::filesystem::create_directories("again");
  std::filesystem::current_path("again");
  ::testing::internal::CaptureStdout();
  const int rc = QRXreplay(copy.c_str());
  ReplayRun r{rc, ::testing::internal::GetCapturedStdout()};
  std::filesystem::current_path(home);
  return r;
}

const Record* find(const Parsed& p, int routine, std::size_t from = 0) {
  for (std::size_t k = from; k < p.records.size(); ++k)
    if (p.records[k].routine == routine) return &p.records[k];
  return nullptr;
}

// ---------------------------------------------------------------- the three families

// x + y <= 4, x, y in [0, 3]; objective 0 (priority 2) min -x, then objective 1
// (priority 1) min -y + 0.25: x = 3 first, then y = 1.
void objectives(QRXmodel* m) {
  int ci[] = {0, 1};
  double cv[] = {1, 1};
  EXPECT_EQ(QRXaddconstr(m, 2, ci, cv, '<', 4, "c1"), 0);
  int l0[] = {0}, l1[] = {1};
  double c0[] = {-1}, c1[] = {-1};
  EXPECT_EQ(QRXsetobjectiven(m, 0, 2, 1, 0, 0, "first", 0, 1, l0, c0), 0);
  EXPECT_EQ(QRXsetobjectiven(m, 1, 1, 0.5, 0, 0, "second", 0.25, 1, l1, c1), 0);
}

void objectives_solved(QRXmodel* m) {
  double x[2] = {};
  ASSERT_EQ(QRXgetdblattrarray(m, "X", 0, 2, x), 0);
  EXPECT_NEAR(x[0], 3, 1e-9);
  EXPECT_NEAR(x[1], 1, 1e-9);
}

// min -x - y, x + y <= 4, x, y in [0, 3] with scenario "up" (rhs 5, UB x 5: -5) and
// scenario 1 (obj y -3, UB y 1: x = 3, y = 1, -6).
void scenarios(QRXmodel* m) {
  int ci[] = {0, 1};
  double cv[] = {1, 1};
  EXPECT_EQ(QRXaddconstr(m, 2, ci, cv, '<', 4, "c1"), 0);
  EXPECT_EQ(QRXsetdblattrelement(m, "Obj", 0, -1), 0);
  EXPECT_EQ(QRXsetdblattrelement(m, "Obj", 1, -1), 0);
  EXPECT_EQ(QRXsetintattr(m, "NumScenarios", 2), 0);
  SolverEnv* menv = QRXgetenv(m);
  EXPECT_EQ(QRXsetstrattr(m, "ScenNName", "up"), 0);
  EXPECT_EQ(QRXsetdblattrelement(m, "ScenNRHS", 0, 5), 0);
  EXPECT_EQ(QRXsetdblattrelement(m, "ScenNUB", 0, 5), 0);
  EXPECT_EQ(QRXsetintparam(menv, "ScenarioNumber", 1), 0);
  EXPECT_EQ(QRXsetdblattrelement(m, "ScenNObj", 1, -3), 0);
  EXPECT_EQ(QRXsetdblattrelement(m, "ScenNUB", 1, 1), 0);
  EXPECT_EQ(QRXsetintparam(menv, "ScenarioNumber", 0), 0);
}

void scenarios_solved(QRXmodel* m) {
  SolverEnv* menv = QRXgetenv(m);
  const double expected[] = {-5, -6};
  for (int s = 0; s < 2; ++s) {
    double v = 0;
    ASSERT_EQ(QRXsetintparam(menv, "ScenarioNumber", s), 0);
    ASSERT_EQ(QRXgetdblattr(m, "ScenNObjVal", &v), 0);
    EXPECT_NEAR(v, expected[s], 1e-9) << "scenario " << s;
  }
  ASSERT_EQ(QRXsetintparam(menv, "ScenarioNumber", 0), 0);
}

struct Family {
  const char* name;
  int subrecord;         // the sub-record the session's block must hold
  const char* line;      // and the replay's line for it
  void (*build)(QRXmodel*);
  void (*solved)(QRXmodel*);  // checks the solution against the hand-worked one
};

class RecordingFamilies : public ::testing::TestWithParam<Family> {};

TEST_P(RecordingFamilies, RecordReplayAndWriteTheSameModel) {
  const Family& f = GetParam();
  testfiles::ScratchDir dir;
  QRXenv* env = recording_env();
  QRXmodel* m = nullptr;
  const char* names[] = {"x", "y"};
  double ub[] = {3, 3};
  ASSERT_EQ(QRXnewmodel(env, &m, f.name, 2, nullptr, nullptr, ub, nullptr, const_cast<char**>(names)), 0);
  f.build(m);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(env);
  f.solved(m);
  ASSERT_EQ(QRXwrite(m, "model.mps"), 0) << QRXgeterrormsg(env);
  QRXfreemodel(m);
  QRXfreeenv(env);

  const Parsed p = parse(testfiles::read_text("recording000.qrxr"));
  ASSERT_TRUE(p.whole);
  const Record* seven = find(p, 7);
  ASSERT_NE(seven, nullptr);
  const Record* sub = find(p, f.subrecord);
  ASSERT_NE(sub, nullptr) << f.name;
  EXPECT_GT(sub->offset, seven->offset);
  EXPECT_EQ(as_int(sub->args[0]), 2);  // two objectives, two scenarios

  const ReplayRun r = replay_elsewhere("recording000.qrxr");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find(f.line), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("mismatch"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("*Replay* Replay complete"), std::string::npos) << r.out;
  EXPECT_EQ(testfiles::read_text("again/result.mps"), testfiles::read_text("model.mps"));
}

INSTANTIATE_TEST_SUITE_P(Blocks, RecordingFamilies,
                         ::testing::Values(Family{"objectives", 131, "*Replay* Set 2 multi-objectives", objectives,
                                                  objectives_solved},
                                           Family{"scenarios", 109, "*Replay* Set 2 scenarios", scenarios,
                                                  scenarios_solved}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bilinear rows come from a file: the reader queues them, and its update is recorded
// as a block with sub-record 138. max x + y with x*y <= 2, x + y <= 4, x, y in [0, 3]:
// the optimum 3 + 2/3.
TEST(RecordingBilinear, ReadOptimizeReplayAndWriteTheSameModel) {
  testfiles::ScratchDir dir;
  {
    std::ofstream mps("bl.mps");
    mps << "NAME bl\nROWS\n N  obj\n L  lin\n L  prod\nCOLUMNS\n"
           "    x  obj  -1  lin  1\n    y  obj  -1  lin  1\n"
           "RHS\n    rhs  lin  4  prod  2\nBOUNDS\n UP bnd  x  3\n UP bnd  y  3\n"
           "BILINEAR prod\n    x  y  1\nENDATA\n";
  }
  QRXenv* env = recording_env();
  ASSERT_EQ(QRXsetintparam(env, "NonConvex", 2), 0);
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(env, "bl.mps", &m), 0) << QRXgeterrormsg(env);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(env);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, -(3.0 + 2.0 / 3.0), 1e-5);
  ASSERT_EQ(QRXwrite(m, "model.mps"), 0) << QRXgeterrormsg(env);
  QRXfreemodel(m);
  QRXfreeenv(env);

  const Parsed p = parse(testfiles::read_text("recording000.qrxr"));
  ASSERT_TRUE(p.whole);
  const Record* sub = find(p, 138);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(as_int(sub->args[0]), 1);
  const ReplayRun r = replay_elsewhere("recording000.qrxr");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("*Replay* Add 1 new bilinear constraints"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("mismatch"), std::string::npos) << r.out;
  EXPECT_EQ(testfiles::read_text("again/result.mps"), testfiles::read_text("model.mps"));
}

// ---------------------------------------------------------------- asynchronous optimize

// max 2x + 3y, x + y <= 4, x + 3y <= 6: optimum 9 at (3, 1), solved asynchronously.
TEST(RecordingAsync, SizesAndResultsAreRecordedAndCompared) {
  testfiles::ScratchDir dir;
  QRXenv* env = recording_env();
  QRXmodel* m = nullptr;
  double obj[] = {2, 3};
  ASSERT_EQ(QRXnewmodel(env, &m, "async", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXsetintattr(m, "ModelSense", -1), 0);
  int ind[] = {0, 1};
  double c0[] = {1, 1}, c1[] = {1, 3};
  ASSERT_EQ(QRXaddconstr(m, 2, ind, c0, '<', 4, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(m, 2, ind, c1, '<', 6, nullptr), 0);
  ASSERT_EQ(QRXoptimizeasync(m), 0) << QRXgeterrormsg(env);
  ASSERT_EQ(QRXsync(m), 0) << QRXgeterrormsg(env);
  double objval = 0;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &objval), 0);
  EXPECT_NEAR(objval, 9.0, 1e-9);
  QRXfreemodel(m);
  QRXfreeenv(env);

  const std::string data = testfiles::read_text("recording000.qrxr");
  const Parsed p = parse(data);
  ASSERT_TRUE(p.whole);
  const Record* nine = find(p, 9);
  ASSERT_NE(nine, nullptr);
  const Record* sizes = find(p, 2000, static_cast<std::size_t>(nine - p.records.data()));
  const Record* results = find(p, 2001, static_cast<std::size_t>(nine - p.records.data()));
  const Record* freed = find(p, 5);
  ASSERT_NE(sizes, nullptr);
  ASSERT_NE(results, nullptr);
  ASSERT_NE(freed, nullptr);
  EXPECT_LT(results->offset, freed->offset);
  EXPECT_EQ(as_int(sizes->args[1]), 2);  // constraints
  EXPECT_EQ(as_int(sizes->args[2]), 2);  // variables
  EXPECT_EQ(as_int(results->args[1]), QRX_OPTIMAL);
  EXPECT_NEAR(as_double(results->args[2]), 9.0, 1e-9);

  const ReplayRun same = replay_elsewhere("recording000.qrxr");
  EXPECT_EQ(same.rc, 0) << same.out;
  EXPECT_NE(same.out.find("*Replay* Optimize"), std::string::npos) << same.out;
  EXPECT_EQ(same.out.find("mismatch"), std::string::npos) << same.out;

  // The recorded objective value changed to 10: the replayed solve says so and goes on.
  std::string patched = data;
  // Routine and count, the handle (type, count, 8 bytes), Status (type, count, 4
  // bytes), then the type and count of ObjVal before its 8 bytes.
  const std::size_t at = results->offset + 8 + 16 + 12 + 8;
  const double ten = 10.0;
  std::uint64_t u;
  std::memcpy(&u, &ten, 8);
  for (int k = 0; k < 8; ++k) patched[at + static_cast<std::size_t>(k)] = static_cast<char>(u >> (8 * (7 - k)));
  testfiles::write_text("patched.qrxr", patched);
  const ReplayRun other = replay_elsewhere("patched.qrxr");
  EXPECT_EQ(other.rc, 0) << other.out;
  EXPECT_NE(other.out.find("*Replay* Objective value mismatch (9 vs 10)"), std::string::npos) << other.out;
  EXPECT_NE(other.out.find("*Replay* Replay complete"), std::string::npos) << other.out;
}

}  // namespace
