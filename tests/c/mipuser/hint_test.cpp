// Variable hints at a known optimum: the hint completion finds it at the root, and
// QUOR_PAR_IGNOREHINTS switches it off.
#include <cmath>
#include <vector>

#include "user_fixture.h"

namespace {

constexpr double kBell5 = 8966406.49;  // published optimum

// Whether the optimum was reported at the root (node count 0).
struct RootOptimum {
  bool found = false;
};

int optimum_at_root(QRXmodel*, void* cbdata, int where, void* usr) {
  if (where != QRX_CB_MIPSOL) return 0;
  double node = -1, obj = 0;
  if (QRXcbget(cbdata, where, QRX_CB_MIPSOL_NODCNT, &node) != 0) return 1;
  if (QRXcbget(cbdata, where, QRX_CB_MIPSOL_OBJ, &obj) != 0) return 1;
  static_cast<RootOptimum*>(usr)->found |= node == 0 && std::fabs(obj - kBell5) < 1e-2;
  return 0;
}


class Hints : public UserModelTest, public ::testing::WithParamInterface<int> {};

TEST_P(Hints, OptimumHintedIsFoundAtTheRoot) {
  ASSERT_EQ(QRXreadmodel(env_, QRX_TEST_DATA_DIR "/miplib/bell5.mps.gz", &model_), 0);
  menv_ = QRXgetenv(model_);
  int n = 0;
  ASSERT_EQ(QRXgetintattr(model_, "NumVars", &n), 0);
  ASSERT_EQ(set_int("OutputFlag", 0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_NEAR(dbl_attr("ObjVal"), kBell5, 1e-2);
  std::vector<double> x(static_cast<std::size_t>(n));
  std::vector<int> pri(static_cast<std::size_t>(n), 1);
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, n, x.data()), 0);
  QRXmodel* hinted = QRXcopymodel(model_);
  ASSERT_NE(hinted, nullptr);
  QRXenv* henv = QRXgetenv(hinted);
  ASSERT_EQ(QRXsetdblattrarray(hinted, "VarHintVal", 0, n, x.data()), 0);
  ASSERT_EQ(QRXsetintattrarray(hinted, "VarHintPri", 0, n, pri.data()), 0);
  ASSERT_EQ(QRXsetintparam(henv, "QUOR_PAR_IGNOREHINTS", GetParam()), 0);
  RootOptimum f;
  ASSERT_EQ(QRXsetcallbackfunc(hinted, optimum_at_root, &f), 0);
  ASSERT_EQ(QRXoptimize(hinted), 0);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(hinted, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, kBell5, 1e-2);
  // With the hints the root finds the optimum. (Without them the first-solution
  // heuristics may find it at the root too, so that side proves nothing about hints.)
  if (GetParam() == 0) {
    EXPECT_TRUE(f.found);
  }
  QRXfreemodel(hinted);
}

INSTANTIATE_TEST_SUITE_P(Ignore, Hints, ::testing::Values(0, 1));

}  // namespace
