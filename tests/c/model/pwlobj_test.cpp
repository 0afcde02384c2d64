// Piecewise-linear objective terms: queued by QRXsetpwlobj, validated and converted
// at update. Each case is one variable "x" with its bounds and points; the segment
// arrays are read from the model data, everything else through the attributes.
// Expected segments are worked by hand from the points (slope = dy/dx, intercept =
// y1 - slope * x1, in minimisation terms).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "model/model.h"
#include "model_fixture.h"
#include "quorix_c.h"
#include "model/pwapi.h"

namespace {

struct PwlCase {
  const char* name;
  double lb, ub;
  int sense;
  std::vector<double> x, y;
  int rc;                       // of the update
  const char* error;            // message of a failed conversion
  std::vector<double> slope, intercept, end;   // empty: not in segment form
  int kind;                     // 1 non-convex, 2 convex (segment form only)
  double obj;                   // Obj attribute after the update
  double shift;                 // piecewise-linear constant (minimisation terms)
  int ismip;
};

const double kUp = 1.0 + DBL_EPSILON;

const std::vector<PwlCase> kCases = {
    {"Convex", 0, 2, 1, {0, 1, 2}, {0, 1, 4}, 0, "", {1, 3}, {0, -2}, {1, 2}, 2, 0, 0, 0},
    {"MaximisedIsNotConvex", 0, 2, -1, {0, 1, 2}, {0, 1, 4}, 0, "", {-1, -3}, {0, 2}, {1, 2}, 1, 0, 0, 1},
    {"OneSegmentFolds", 0, 2, 1, {0, 2}, {0, 2}, 0, "", {}, {}, {}, 0, 1, 0, 0},
    {"CollinearKeepsTwoSegments", 0, 2, 1, {0, 1, 2}, {0, 1, 2}, 0, "", {1, kUp}, {0, 0}, {1, 2}, 2, 0, 0, 0},
    {"FixedVariable", 1, 1, 1, {0, 2}, {5, 9}, 0, "", {}, {}, {}, 0, 2, 5, 0},
    {"JumpIsNotConvex", 0, 2, 1, {0, 1, 1, 2}, {0, 0, 5, 5}, 0, "", {0, 0}, {0, 5}, {1, 2}, 1, 0, 0, 1},
    {"FirstPieceAtLb", 1, 3, 1, {1, 1.0000001, 3}, {0, 0, 2}, 0, "", {}, {}, {}, 0, 1, -1, 0},
    {"XTooClose", 0, 1, 1, {0, 0.0000005}, {0, 1}, 10026,
     "all x values for PWL objective of variable x differ less than 1E-6", {}, {}, {}, 0, 0, 0, 0},
    {"Unsorted", 0, 2, 1, {0, 2, 1}, {0, 1, 2}, 10026, "x values for PWL objective of variable x aren't sorted", {}, {}, {}, 0, 0, 0, 0},
    {"FirstPieceShort", 0, 3, 1, {1, 1.0000001, 3}, {0, 0, 2}, 10026,
     "length of the first piece of PWL obj. of variable x < 1e-6, cannot be extended to lb", {}, {}, {}, 0, 0, 0, 0},
    {"LastPieceShort", 0, 5, 1, {0, 2, 2.0000001}, {0, 1, 2}, 10026,
     "length of the last piece of PWL obj. of variable x < 1e-6, cannot be extended to ub", {}, {}, {}, 0, 0, 0, 0},
    {"ValueTooLow", 0, 2, 1, {0, 1, 2}, {0, -1e21, 0}, 10026, "PWL obj. value < -1e+20 for variable x", {}, {}, {}, 0, 0, 0, 0},
    {"ValueTooHighMaximised", 0, 2, -1, {0, 1, 2}, {0, 1e21, 0}, 10026, "PWL obj. value > 1e+20 for variable x", {}, {}, {}, 0, 0, 0, 0},
};

class PwlObj : public ::testing::TestWithParam<PwlCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXnewmodel(e.env, &m, "pwl", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    e.watch(m);
  }
  void TearDown() override { QRXfreemodel(m); }
  void one_var(double lb, double ub, int sense) {
    ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 3.0, lb, ub, 'C', "x"), 0);
    ASSERT_EQ(QRXsetintattr(m, "ModelSense", sense), 0);
    ASSERT_EQ(QRXupdatemodel(m), 0);
  }
  int set(std::vector<double> x, std::vector<double> y) {
    return QRXsetpwlobj(m, 0, static_cast<int>(x.size()), x.data(), y.data());
  }
  int iattr(const char* n) {
    int v = -7;
    EXPECT_EQ(QRXgetintattr(m, n, &v), 0) << n;
    return v;
  }
  double dattr(const char* n) {
    double v = -7;
    EXPECT_EQ(QRXgetdblattr(m, n, &v), 0) << n;
    return v;
  }
  std::vector<double> read_points(bool want_x) {
    int n = -1;
    EXPECT_EQ(QRXgetpwlobj(m, 0, &n, nullptr, nullptr), 0);
    std::vector<double> x(static_cast<std::size_t>(std::max(n, 0))), y(x.size());
    EXPECT_EQ(QRXgetpwlobj(m, 0, &n, x.data(), y.data()), 0);
    return want_x ? x : y;
  }
  mfix::Env e;
  QRXmodel* m = nullptr;
};

TEST_P(PwlObj, ConvertsAtUpdate) {
  const PwlCase& c = GetParam();
  one_var(c.lb, c.ub, c.sense);
  ASSERT_EQ(set(c.x, c.y), 0);
  // Queued only: the variable keeps its linear objective until the update.
  EXPECT_EQ(iattr("NumPWLObjVars"), 0);
  EXPECT_EQ(QRXupdatemodel(m), c.rc);
  if (c.rc != 0) {
    EXPECT_EQ(std::string(QRXgetmerrormsg(m)), c.error);
  }
  // The user form reads back as given, also after a failed conversion.
  EXPECT_EQ(read_points(true), c.x);
  EXPECT_EQ(read_points(false), c.y);
  const ModelData* d = m->Data;
  if (c.rc != 0) {
    EXPECT_TRUE(e.logged(std::string("Error: ") + c.error + "\n"));
    EXPECT_EQ(d->NumPWLInUse, 0);
    EXPECT_EQ(d->PWLInvalid, 1);
    // The conversion's message again instead of a solve of a different model.
    EXPECT_EQ(QRXoptimize(m), 10026);
    EXPECT_EQ(std::string(QRXgetmerrormsg(m)), c.error);
    return;
  }
  EXPECT_EQ(iattr("NumPWLObjVars"), 1);
  EXPECT_EQ(iattr("IsMIP"), c.ismip);
  EXPECT_DOUBLE_EQ(dattr("ObjCon"), 0.0);   // the piecewise-linear constant stays out
  EXPECT_NEAR(d->PWLObjShift, c.shift, 1e-6);
  double obj = -7;
  ASSERT_EQ(QRXgetdblattrelement(m, "Obj", 0, &obj), 0);
  EXPECT_NEAR(obj, c.obj, 1e-6);
  int cvx = -1;
  ASSERT_EQ(QRXgetintattrelement(m, "PWLObjCvx", 0, &cvx), 0);
  EXPECT_EQ(cvx, c.kind == 1 ? 0 : 1);
  if (c.slope.empty()) {
    EXPECT_EQ(d->NumPWLInUse, 0);
    EXPECT_EQ(d->PWLSegCount[0], 0);
    return;
  }
  EXPECT_EQ(d->NumPWLInUse, 1);
  EXPECT_EQ(d->NumPWLDiscontinuous, c.kind == 1 ? 1 : 0);
  EXPECT_EQ(d->PWLKind[0], c.kind);
  ASSERT_EQ(d->PWLSegCount[0], static_cast<int>(c.slope.size()));
  const int h = d->PWLSegStart[0];
  for (std::size_t k = 0; k < c.slope.size(); ++k) {
    EXPECT_EQ(d->PWLSlope[h + k], c.slope[k]) << k;   // the tie is broken to the next double
    EXPECT_NEAR(d->PWLIntercept[h + k], c.intercept[k], 1e-12) << k;
    EXPECT_EQ(d->PWLRightEnd[h + k], c.end[k]) << k;
  }
  // A model with terms in segment form is solved by the simplex.
  if (!c.ismip) {
    EXPECT_EQ(QRXoptimize(m), 0);
    int status = 0;
    EXPECT_EQ(QRXgetintattr(m, "Status", &status), 0);
    EXPECT_EQ(status, 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PwlObj, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PwlCase>& i) { return std::string(i.param.name); });

using PwlObjCalls = PwlObj;

TEST_F(PwlObjCalls, BadCallsDropTheBatch) {
  one_var(0, 2, 1);
  std::vector<double> x{0, 1}, y{0, 1};
  EXPECT_EQ(QRXsetpwlobj(m, 0, 0, nullptr, nullptr), 0);   // no points: nothing queued
  EXPECT_EQ(QRXsetpwlobj(m, 0, 2, nullptr, y.data()), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(std::string(QRXgetmerrormsg(m)), "Setting piecewise objective");
  EXPECT_EQ(QRXsetpwlobj(m, 1, 2, x.data(), y.data()), QRX_ERROR_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(std::string(QRXgetmerrormsg(m)), "Setting piecewise objective");
  y[1] = std::nan("");
  EXPECT_EQ(QRXsetpwlobj(m, 0, 2, x.data(), y.data()), QRX_ERROR_INVALID_ARGUMENT);
  // A queued Obj change of the batch went with the failure.
  ASSERT_EQ(QRXsetdblattrelement(m, "Obj", 0, 7.0), 0);
  EXPECT_EQ(QRXsetpwlobj(m, 0, 2, nullptr, nullptr), QRX_ERROR_NULL_ARGUMENT);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattrelement(m, "Obj", 0, &obj), 0);
  EXPECT_EQ(obj, 3.0);
  EXPECT_EQ(iattr("NumPWLObjVars"), 0);
}

TEST_F(PwlObjCalls, ClampsInfiniteValuesAndWarnsOncePerConversion) {
  one_var(0, 2, 1);
  ASSERT_EQ(set({0, 1, 1, 1, 1, 2}, {1e35, 0, 1, 2, 3, 4}), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(read_points(false)[0], 1e30);
  const std::string warning = "Warning: more than three points for PWL objective have (almost) the same x values\n";
  int seen = 0;
  for (const auto& l : e.lines) seen += l == warning;
  EXPECT_EQ(seen, 1);
  // A run that reaches the last point is no warning.
  e.lines.clear();
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 0, 1.0), 0);
  ASSERT_EQ(set({0, 1, 1, 1, 1}, {0, 1, 2, 3, 4}), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_FALSE(e.logged(warning));
}

TEST_F(PwlObjCalls, ObjDropsTheTermAndBoundsConvertAgain) {
  one_var(0, 2, 1);
  ASSERT_EQ(set({0, 1, 2}, {0, 1, 4}), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // The bounds cut the function: on [0, 1] one segment, folded into Obj.
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 0, 1.0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(m->Data->NumPWLInUse, 0);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattrelement(m, "Obj", 0, &obj), 0);
  EXPECT_EQ(obj, 1.0);
  // A later Obj replaces the term.
  ASSERT_EQ(QRXsetdblattrelement(m, "Obj", 0, 7.0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumPWLObjVars"), 0);
  ASSERT_EQ(QRXgetdblattrelement(m, "Obj", 0, &obj), 0);
  EXPECT_EQ(obj, 7.0);
}

TEST_F(PwlObjCalls, FailedConversionMendedByALaterUpdate) {
  one_var(0, 2, 1);
  ASSERT_EQ(set({0, 2, 1}, {0, 1, 2}), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "LB", 0, -1.0), 0);
  EXPECT_EQ(QRXupdatemodel(m), 10026);
  // The rest of the batch was applied.
  double lb = 0;
  ASSERT_EQ(QRXgetdblattrelement(m, "LB", 0, &lb), 0);
  EXPECT_EQ(lb, -1.0);
  ASSERT_EQ(set({0, 1, 2}, {0, 1, 4}), 0);
  EXPECT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(m->Data->PWLInvalid, 0);
  EXPECT_EQ(m->Data->NumPWLInUse, 1);
}

TEST_F(PwlObjCalls, UserFormRebuiltFromSegmentsKeepsTheJump) {
  one_var(0, 2, 1);
  ASSERT_EQ(set({0, 1, 1, 2}, {0, 0, 5, 5}), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(pwapi_rebuild_user_pwl(m), 0);
  EXPECT_EQ(read_points(true), (std::vector<double>{0, 1, 1, 2}));
  EXPECT_EQ(read_points(false), (std::vector<double>{0, 0, 5, 5}));
  EXPECT_EQ(iattr("NumPWLObjVars"), 1);
}

TEST_F(PwlObjCalls, TermsFollowTheirVariablesThroughDeletions) {
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 2, 'C', "a"), 0);
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 2, 'C', "b"), 0);
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 2, 'C', "c"), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  std::vector<double> x{0, 1, 2}, ya{0, 1, 4}, yc{0, 2, 6};
  ASSERT_EQ(QRXsetpwlobj(m, 0, 3, x.data(), ya.data()), 0);
  ASSERT_EQ(QRXsetpwlobj(m, 2, 3, x.data(), yc.data()), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  int del[] = {0};
  ASSERT_EQ(QRXdelvars(m, 1, del), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumPWLObjVars"), 1);
  int n = -1;
  ASSERT_EQ(QRXgetpwlobj(m, 0, &n, nullptr, nullptr), 0);
  EXPECT_EQ(n, 0);
  std::vector<double> rx(3), ry(3);
  ASSERT_EQ(QRXgetpwlobj(m, 1, &n, rx.data(), ry.data()), 0);
  EXPECT_EQ(ry, yc);
  EXPECT_EQ(m->Data->PWLSlope[m->Data->PWLSegStart[1]], 2.0);
}

}  // namespace
