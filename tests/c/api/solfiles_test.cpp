// Hint, solution and summary files through the public header: hints round trip in
// every compression whose program is present, the answers for a model that has not
// been solved, and solutions read back as starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

namespace fs = std::filesystem;

class SolFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("qrxsolfiles_" + std::string(info->name()) + "_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_ = fs::current_path();
    fs::current_path(dir_);
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override {
    for (QRXmodel* m : models_) QRXfreemodel(m);
    QRXfreeenv(env_);
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  QRXmodel* model(int n) {
    QRXmodel* m = nullptr;
    std::vector<std::string> names;
    std::vector<char*> p;
    for (int j = 0; j < n; ++j) names.push_back("v" + std::to_string(j));
    for (auto& s : names) p.push_back(s.data());
    EXPECT_EQ(QRXnewmodel(env_, &m, "s", n, nullptr, nullptr, nullptr, nullptr, p.data()), 0);
    models_.push_back(m);
    return m;
  }
  static std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static bool on_path(const char* program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string d; std::getline(dirs, d, ':');)
      if (!d.empty() && access((d + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
  }

  QRXenv* env_ = nullptr;
  std::vector<QRXmodel*> models_;
  fs::path dir_, old_;
};

TEST_F(SolFiles, HintsRoundTripPlainAndCompressed) {
  struct Form {
    const char* suffix;
    const char* program;
  };
  const int n = 50;
  QRXmodel* a = model(n);
  std::vector<int> idx;
  std::vector<double> val;
  std::vector<int> pri;
  for (int j = 0; j < n; j += 3) {
    idx.push_back(j);
    val.push_back(j * 0.37 - 4);
    pri.push_back(j - 10);
  }
  ASSERT_EQ(QRXsetdblattrlist(a, "VarHintVal", static_cast<int>(idx.size()), idx.data(), val.data()), 0);
  ASSERT_EQ(QRXsetintattrlist(a, "VarHintPri", static_cast<int>(idx.size()), idx.data(), pri.data()), 0);
  for (const Form& f : {Form{"", nullptr}, Form{".gz", "gzip"}, Form{".bz2", "bzip2"}, Form{".zip", "zip"},
                        Form{".7z", "7z"}}) {
    if (f.program && !on_path(f.program)) continue;
    const std::string name = std::string("h.hnt") + f.suffix;
    ASSERT_EQ(QRXwrite(a, name.c_str()), 0) << name << ": " << QRXgeterrormsg(QRXgetenv(a));
    QRXmodel* b = model(n);
    ASSERT_EQ(QRXread(b, name.c_str()), 0) << name << ": " << QRXgeterrormsg(QRXgetenv(b));
    std::vector<double> va(n), vb(n);
    std::vector<int> pa(n), pb(n);
    ASSERT_EQ(QRXgetdblattrarray(a, "VarHintVal", 0, n, va.data()), 0);
    ASSERT_EQ(QRXgetdblattrarray(b, "VarHintVal", 0, n, vb.data()), 0);
    ASSERT_EQ(QRXgetintattrarray(a, "VarHintPri", 0, n, pa.data()), 0);
    ASSERT_EQ(QRXgetintattrarray(b, "VarHintPri", 0, n, pb.data()), 0);
    EXPECT_EQ(va, vb) << name;  // exact: values are written so that they read back
    EXPECT_EQ(pa, pb) << name;
  }
}

TEST_F(SolFiles, AModelNotSolvedHasNoSolutionAndAShortSummary) {
  QRXmodel* m = model(2);
  QRXenv* menv = QRXgetenv(m);
  EXPECT_EQ(QRXwrite(m, "m.sol"), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_STREQ(QRXgeterrormsg(menv), "Unable to retrieve attribute 'X'");
  EXPECT_EQ(QRXwrite(m, "m.sum"), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(read("m.sum"), "STATUS=1\nSOLCOUNT=0\nRUNTIME=0.00\nWORK=0.00\n");
}

// A solution file reads back as a start: a solved MIP's solution, written and read into
// a fresh copy of the model, is that copy's start value for value (the writer prints
// numbers that read back exactly). The MIP, by hand: max 5 v0 + 4 v1 + 3 v2 over
// 2 v0 + 3 v1 + v2 <= 5, 4 v0 + v1 + 2 v2 <= 11, 3 v0 + 4 v1 + 2 v2 <= 8, integers in
// [0, 3]: the optimum 13 at (2, 0, 1).
TEST_F(SolFiles, ASolutionReadsBackAsAStart) {
  auto build = [&] {
    QRXmodel* m = model(3);
    int ind[] = {0, 1, 2};
    double r0[] = {2, 3, 1}, r1[] = {4, 1, 2}, r2[] = {3, 4, 2}, obj[] = {5, 4, 3}, ub[] = {3, 3, 3};
    char types[] = {QRX_INTEGER, QRX_INTEGER, QRX_INTEGER};
    EXPECT_EQ(QRXsetdblattrarray(m, "Obj", 0, 3, obj), 0);
    EXPECT_EQ(QRXsetdblattrarray(m, "UB", 0, 3, ub), 0);
    EXPECT_EQ(QRXsetcharattrarray(m, "VType", 0, 3, types), 0);
    EXPECT_EQ(QRXsetintattr(m, "ModelSense", QRX_MAXIMIZE), 0);
    EXPECT_EQ(QRXaddconstr(m, 3, ind, r0, QRX_LESS_EQUAL, 5, nullptr), 0);
    EXPECT_EQ(QRXaddconstr(m, 3, ind, r1, QRX_LESS_EQUAL, 11, nullptr), 0);
    EXPECT_EQ(QRXaddconstr(m, 3, ind, r2, QRX_LESS_EQUAL, 8, nullptr), 0);
    EXPECT_EQ(QRXupdatemodel(m), 0);
    return m;
  };
  QRXmodel* a = build();
  ASSERT_EQ(QRXoptimize(a), 0);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(a, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, 13, 1e-9);
  std::vector<double> x(3), start(3);
  ASSERT_EQ(QRXgetdblattrarray(a, "X", 0, 3, x.data()), 0);
  ASSERT_EQ(QRXwrite(a, "a.sol"), 0) << QRXgeterrormsg(QRXgetenv(a));
  QRXmodel* b = build();
  ASSERT_EQ(QRXread(b, "a.sol"), 0) << QRXgeterrormsg(QRXgetenv(b));
  ASSERT_EQ(QRXgetdblattrarray(b, "Start", 0, 3, start.data()), 0);
  EXPECT_EQ(start, x);
}

}  // namespace
