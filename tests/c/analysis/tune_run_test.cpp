// Whole tuning runs through the public interface on small models: the messages of a
// run that cannot improve, the refusals, the stored results and their access, a
// parameter file that solves faster, and a MIP that switches to the runtime criterion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;

struct Env {
  QRXenv* env = nullptr;
  explicit Env(int output = 0) {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    EXPECT_EQ(QRXsetintparam(env, "OutputFlag", output), 0);
    EXPECT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
    EXPECT_EQ(QRXstartenv(env), 0);
  }
  ~Env() { QRXfreeenv(env); }
};

struct Model {
  QRXmodel* m = nullptr;
  ~Model() { QRXfreemodel(m); }
};

int log_collect(char* msg, void* data) {
  static_cast<std::string*>(data)->append(msg);
  return 0;
}

// max 3x + 5y; x <= 4; 2y <= 12; 3x + 2y <= 18 (optimum 36 at x = 2, y = 6).
void build_lp1(QRXenv* env, Model& mo) {
  double obj[] = {3, 5};
  ASSERT_EQ(QRXnewmodel(env, &mo.m, "LP1", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXsetintattr(mo.m, "ModelSense", -1), 0);
  int i0[] = {0}, i1[] = {1}, i01[] = {0, 1};
  double v1[] = {1}, v2[] = {2}, v32[] = {3, 2};
  ASSERT_EQ(QRXaddconstr(mo.m, 1, i0, v1, '<', 4, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(mo.m, 1, i1, v2, '<', 12, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(mo.m, 2, i01, v32, '<', 18, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(mo.m), 0);
}

// max x + y; 2x + 2y <= 3; x, y binary (optimum 1).
void build_mip(QRXenv* env, Model& mo) {
  double obj[] = {1, 1};
  char vt[] = {'B', 'B'};
  ASSERT_EQ(QRXnewmodel(env, &mo.m, "MIP1", 2, obj, nullptr, nullptr, vt, nullptr), 0);
  ASSERT_EQ(QRXsetintattr(mo.m, "ModelSense", -1), 0);
  int ind[] = {0, 1};
  double val[] = {2, 2};
  ASSERT_EQ(QRXaddconstr(mo.m, 2, ind, val, '<', 3, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(mo.m), 0);
}

// Where `needle` occurs in `hay` after `from`, or npos.
std::size_t after(const std::string& hay, const std::string& needle, std::size_t from) {
  return from == std::string::npos ? std::string::npos : hay.find(needle, from);
}

TEST(TuneRun, UnimprovableLpPrintsAndStoresNothing) {
  Env e;
  Model lp;
  build_lp1(e.env, lp);
  std::string log;
  ASSERT_EQ(QRXsetlogcallbackfunc(lp.m, log_collect, &log), 0);
  QRXenv* menv = QRXgetenv(lp.m);
  ASSERT_EQ(QRXsetintparam(menv, "OutputFlag", 1), 0);
  ASSERT_EQ(QRXsetdblparam(menv, "TuneTargetTime", 0.5), 0);
  ASSERT_EQ(QRXsetintparam(menv, "TuneOutput", 1), 0);
  EXPECT_EQ(QRXgettuneresult(lp.m, 0), 10005);

  ASSERT_EQ(QRXtunemodel(lp.m), 0) << QRXgetmerrormsg(lp.m);
  std::size_t at = after(log, "Solving model using baseline parameter set with TimeLimit=3600s\n", 0);
  at = after(log, "Setting total tuning time limit to ", at);
  at = after(log, "Begin tuning (baseline runtime ", at);
  at = after(log, "Tested 1 parameter sets in", at);
  at = after(log, "Tested 1 parameter sets in", at + 1);
  at = after(log, "Unable to improve on baseline parameter set.\n", at);
  EXPECT_NE(at, std::string::npos) << log;

  int count = -1;
  EXPECT_EQ(QRXgetintattr(lp.m, "TuneResultCount", &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(QRXgettuneresult(lp.m, 0), 10006);
  char* text = nullptr;
  EXPECT_EQ(QRXgettunelog(lp.m, 0, &text), 10005);
  double tl = 0;
  EXPECT_EQ(QRXgetdblparam(menv, "TimeLimit", &tl), 0);
  EXPECT_EQ(tl, 1e100);
  // The tuned model still solves to its optimum.
  ASSERT_EQ(QRXoptimize(lp.m), 0);
  double obj = 0;
  EXPECT_EQ(QRXgetdblattr(lp.m, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, 36, 1e-9);
}

TEST(TuneRun, Refusals) {
  Env e;
  Model lp, mip;
  build_lp1(e.env, lp);
  build_mip(e.env, mip);
  QRXmodel* ms[] = {lp.m, mip.m};
  EXPECT_EQ(QRXtunemodels(nullptr, 1, ms), 10002);
  EXPECT_EQ(QRXtunemodels(e.env, 0, ms), 10003);
  EXPECT_EQ(QRXtunemodels(e.env, 1, nullptr), 10002);
  std::string log;
  ASSERT_EQ(QRXsetintparam(e.env, "OutputFlag", 1), 0);
  ASSERT_EQ(QRXsetlogcallbackfunc(lp.m, log_collect, &log), 0);
  EXPECT_EQ(QRXtunemodels(e.env, 2, ms), 10031);
  // Set-up refused before the baseline: no solve ran.
  EXPECT_EQ(log.find("Solving"), std::string::npos) << log;
  int st = 0;
  EXPECT_EQ(QRXgetintattr(lp.m, "Status", &st), 0);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(QRXtunemodel(nullptr), 10002);
  // Distributed tuning needs workers, which this build cannot create.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(lp.m), "TuneJobs", 2), 0);
  EXPECT_EQ(QRXtunemodel(lp.m), 10030);
  EXPECT_NE(std::string(QRXgetmerrormsg(lp.m)).find("No distributed workers available"), std::string::npos);
}

TEST(TuneRun, CriterionWarningForContinuousModels) {
  for (int output : {0, 1}) {
    Env e;
    Model lp;
    build_lp1(e.env, lp);
    std::string log;
    ASSERT_EQ(QRXsetlogcallbackfunc(lp.m, log_collect, &log), 0);
    QRXenv* menv = QRXgetenv(lp.m);
    ASSERT_EQ(QRXsetintparam(menv, "OutputFlag", 1), 0);
    ASSERT_EQ(QRXsetintparam(menv, "TuneCriterion", 2), 0);
    ASSERT_EQ(QRXsetintparam(menv, "TuneOutput", output), 0);
    ASSERT_EQ(QRXsetdblparam(menv, "TuneTargetTime", 0.5), 0);
    ASSERT_EQ(QRXtunemodel(lp.m), 0);
    const bool warned = log.find("Warning: tuning criterion ignored for continuous model\n") != std::string::npos;
    EXPECT_EQ(warned, output == 1) << output;
  }
}

TEST(TuneRun, MipThatSolvesEveryTrialSwitchesToRuntime) {
  Env e;
  Model mip;
  build_mip(e.env, mip);
  std::string log;
  ASSERT_EQ(QRXsetlogcallbackfunc(mip.m, log_collect, &log), 0);
  QRXenv* menv = QRXgetenv(mip.m);
  ASSERT_EQ(QRXsetintparam(menv, "OutputFlag", 1), 0);
  ASSERT_EQ(QRXsetintparam(menv, "TuneOutput", 1), 0);
  ASSERT_EQ(QRXsetdblparam(menv, "TuneTargetTime", 0.5), 0);
  ASSERT_EQ(QRXtunemodel(mip.m), 0) << QRXgetmerrormsg(mip.m);
  // The gap criterion would label the baseline "MIP gap"; after the switch it is runtime.
  EXPECT_NE(log.find("Begin tuning (baseline mean runtime "), std::string::npos) << log;
}

// A baseline made slow on purpose (presolve and scaling off, primal simplex) is beaten
// by another set; the set written as a parameter file solves to the same optimum.
TEST(TuneRun, ImprovedSetBecomesAParameterFile) {
  Env e;
  Model mo;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/netlib/25fv47.mps.gz").c_str(), &mo.m), 0);
  QRXenv* menv = QRXgetenv(mo.m);
  ASSERT_EQ(QRXsetintparam(menv, "TuneTrials", 3), 0);
  ASSERT_EQ(QRXsetdblparam(menv, "TuneTimeLimit", 30), 0);
  ASSERT_EQ(QRXsetintparam(menv, "TuneOutput", 0), 0);
  QRXenv* slow = QRXgettuneenv(menv, 0);
  ASSERT_NE(slow, nullptr);
  ASSERT_EQ(QRXsetintparam(slow, "Presolve", 0), 0);
  ASSERT_EQ(QRXsetintparam(slow, "ScaleFlag", 0), 0);
  ASSERT_EQ(QRXsetintparam(slow, "Method", 0), 0);
  ASSERT_EQ(QRXtunemodel(mo.m), 0) << QRXgetmerrormsg(mo.m);
  int count = 0;
  ASSERT_EQ(QRXgetintattr(mo.m, "TuneResultCount", &count), 0);
  ASSERT_GE(count, 1);
  char* text = nullptr;
  ASSERT_EQ(QRXgettunelog(mo.m, 0, &text), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text).rfind("Tuning log:\n", 0), 0u);
  EXPECT_EQ(QRXgettuneresult(mo.m, count), 10006);
  ASSERT_EQ(QRXgettuneresult(mo.m, 0), 0);
  const std::string file = testing::TempDir() + "tune_best.prm";
  ASSERT_EQ(QRXwriteparams(menv, file.c_str()), 0);

  Env fresh;
  ASSERT_EQ(QRXreadparams(fresh.env, file.c_str()), 0);
  Model again;
  ASSERT_EQ(QRXreadmodel(fresh.env, (kData + "/netlib/25fv47.mps.gz").c_str(), &again.m), 0);
  ASSERT_EQ(QRXoptimize(again.m), 0);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(again.m, "ObjVal", &obj), 0);
  // Published optimum of 25FV47.
  EXPECT_NEAR(obj, 5.5018458883e+03, 1e-6 * 5.5e3);
  std::remove(file.c_str());
  // Any change to the model drops its results.
  ASSERT_EQ(QRXsetdblattrelement(mo.m, "Obj", 0, 1.0), 0);
  ASSERT_EQ(QRXupdatemodel(mo.m), 0);
  EXPECT_EQ(QRXgettuneresult(mo.m, 0), 10005);
}

}  // namespace
