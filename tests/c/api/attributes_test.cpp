// Attribute access through the public header: the four forms, the lookup rules,
// defaults of per-element inputs, and every error of the attribute interface.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

class Attrs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
    // min 3x + 4y + 5z s.t. x + y >= 2, y + z = 1 (3 variables, 2 constraints)
    int beg[] = {0, 1, 3}, len[] = {1, 2, 1}, ind[] = {0, 0, 1, 1};
    double val[] = {1, 1, 1, 1}, obj[] = {3, 4, 5}, rhs[] = {2, 1}, ub[] = {10, 20, 30};
    char sense[] = {'>', '='};
    const char* vn[] = {"x", "y", "z"};
    ASSERT_EQ(QRXloadmodel(env, &m, "m", 3, 2, 1, 0, obj, sense, rhs, beg, len, ind, val,
                           nullptr, ub, nullptr, const_cast<char**>(vn), nullptr),
              0);
  }
  void TearDown() override {
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
  std::string msg() const { return QRXgetmerrormsg(m); }
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
};

TEST_F(Attrs, FourFormsReadTheSameValues) {
  double arr[3], el = 0, lst[2];
  ASSERT_EQ(QRXgetdblattrarray(m, "Obj", 0, 3, arr), 0);
  EXPECT_EQ(arr[0], 3);
  EXPECT_EQ(arr[2], 5);
  ASSERT_EQ(QRXgetdblattrelement(m, "UB", 1, &el), 0);
  EXPECT_EQ(el, 20);
  int idx[] = {2, 0};
  ASSERT_EQ(QRXgetdblattrlist(m, "UB", 2, idx, lst), 0);
  EXPECT_EQ(lst[0], 30);
  EXPECT_EQ(lst[1], 10);
  char* names[2];
  ASSERT_EQ(QRXgetstrattrlist(m, "VarName", 2, idx, names), 0);
  EXPECT_STREQ(names[0], "z");
  EXPECT_STREQ(names[1], "x");
  char senses[2];
  ASSERT_EQ(QRXgetcharattrarray(m, "Sense", 0, 2, senses), 0);
  EXPECT_EQ(senses[1], '=');
  int nv = 0;
  ASSERT_EQ(QRXgetintattr(m, "NumVars", &nv), 0);
  EXPECT_EQ(nv, 3);
  // A range in the middle.
  ASSERT_EQ(QRXgetdblattrarray(m, "RHS", 1, 1, arr), 0);
  EXPECT_EQ(arr[0], 1);
}

TEST_F(Attrs, NamesMatchWithoutCaseAndInnerUnderscores) {
  int v = 0;
  for (const char* n : {"NumVars", "numvars", "NUM_VARS", "Num_Vars"}) {
    v = 0;
    EXPECT_EQ(QRXgetintattr(m, n, &v), 0) << n;
    EXPECT_EQ(v, 3) << n;
  }
  EXPECT_EQ(QRXgetintattr(m, "_NumVars", &v), 10004);  // a leading underscore counts
}

TEST_F(Attrs, LookupErrorsNameTheirCause) {
  int iv = 0;
  double dv = 0;
  char* sv = nullptr;
  EXPECT_EQ(QRXgetintattr(m, "Bogus", &iv), 10004);
  EXPECT_EQ(msg(), "Unknown attribute 'Bogus'");
  EXPECT_EQ(QRXgetdblattr(m, "NumVars", &dv), 10004);
  EXPECT_EQ(msg(), "Requested double attribute 'NumVars' is of type int");
  EXPECT_EQ(QRXgetstrattrelement(m, "LB", 0, &sv), 10004);
  EXPECT_EQ(msg(), "Requested string attribute 'LB' is of type double");
  EXPECT_EQ(QRXgetintattrelement(m, "NumVars", 0, &iv), 10004);
  EXPECT_EQ(msg(), "You tried to access scalar attribute 'NumVars' as an array");
  EXPECT_EQ(QRXgetdblattr(m, "LB", &dv), 10004);
  EXPECT_EQ(msg(), "You tried to access array attribute 'LB' as a scalar");
  EXPECT_EQ(QRXsetintattr(m, "NumVars", 4), 10004);
  EXPECT_EQ(msg(), "Attribute 'NumVars' may not be set");
  EXPECT_EQ(QRXgetintattr(m, nullptr, &iv), 10002);
  EXPECT_EQ(msg(), "NULL 'attrname' argument supplied");
  EXPECT_EQ(QRXgetintattr(m, "NumVars", nullptr), 10002);
  EXPECT_EQ(msg(), "NULL 'value' argument supplied");
  EXPECT_EQ(QRXgetintattr(nullptr, "NumVars", &iv), 10002);
  // A successful call clears the message.
  EXPECT_EQ(QRXgetintattr(m, "NumVars", &iv), 0);
  EXPECT_EQ(msg(), "");
}

TEST_F(Attrs, PrefetchOnALocalModelOnlyChecksTheName) {
  EXPECT_EQ(QRXprefetchattr(m, "X"), 0);
  EXPECT_EQ(QRXprefetchattr(m, "numvars"), 0);
  EXPECT_EQ(QRXprefetchattr(m, "Bogus"), 10004);
  EXPECT_EQ(msg(), "Unknown attribute 'Bogus'");
  EXPECT_EQ(QRXprefetchattr(m, nullptr), 10004);
  EXPECT_EQ(QRXprefetchattr(nullptr, "X"), 10002);
  // Nothing was fetched: the solution is still not available.
  double x = 0;
  EXPECT_EQ(QRXgetdblattrelement(m, "X", 0, &x), 10005);
}

TEST_F(Attrs, IndexErrorsRangeAndList) {
  double v[4];
  EXPECT_EQ(QRXgetdblattrarray(m, "LB", 1, 3, v), 10006);
  EXPECT_EQ(msg(), "Index out of range for attribute 'LB'");
  EXPECT_EQ(QRXgetdblattrarray(m, "LB", -1, 1, v), 10006);
  EXPECT_EQ(QRXgetdblattrelement(m, "RHS", 2, v), 10006);
  int idx[] = {0, 3};
  EXPECT_EQ(QRXgetdblattrlist(m, "LB", 2, idx, v), 10006);
  EXPECT_EQ(msg(), "Index 3 out of range for attribute 'LB'");
  EXPECT_EQ(QRXsetdblattrlist(m, "LB", 2, idx, v), 10006);
  EXPECT_EQ(msg(), "Index 3 out of range for attribute 'LB'");
  // Kinds the model has none of.
  int iv = 0;
  EXPECT_EQ(QRXgetintattrelement(m, "IISSOSForce", 0, &iv), 10006);
  EXPECT_EQ(QRXgetdblattrelement(m, "QCRHS", 0, v), 10006);
}

TEST_F(Attrs, LengthRules) {
  double v[3];
  // Length 0 is a no-op, whatever the name or buffer.
  EXPECT_EQ(QRXgetdblattrarray(m, "Bogus", 0, 0, nullptr), 0);
  EXPECT_EQ(QRXsetdblattrlist(m, "Bogus", 0, nullptr, nullptr), 0);
  // Negative lengths are refused in the array and list forms.
  EXPECT_EQ(QRXgetdblattrarray(m, "LB", 0, -1, v), 10003);
  EXPECT_EQ(QRXgetdblattrlist(m, "LB", -2, nullptr, v), 10003);
  EXPECT_EQ(QRXsetdblattrarray(m, "LB", 0, -1, v), 10003);
  EXPECT_EQ(QRXgetdblattrarray(m, "LB", 0, 2, nullptr), 10002);
  EXPECT_EQ(msg(), "NULL 'value' argument supplied");
  EXPECT_EQ(QRXsetdblattrarray(m, "LB", 0, 2, nullptr), 10002);
  // A list form needs its index list.
  EXPECT_EQ(QRXgetdblattrlist(m, "LB", 2, nullptr, v), 10002);
  EXPECT_EQ(msg(), "NULL 'ind' argument supplied");
  EXPECT_EQ(QRXsetdblattrlist(m, "LB", 2, nullptr, v), 10002);
}

TEST_F(Attrs, NanWritesAreRefusedBeforeAnyChange) {
  double vals[] = {1, std::nan("")};
  EXPECT_EQ(QRXsetdblattrarray(m, "Obj", 0, 2, vals), 10003);
  EXPECT_EQ(msg(), "Element 1 of a double array is Nan.");
  EXPECT_EQ(QRXsetdblattr(m, "ObjCon", std::nan("")), 10003);
  EXPECT_EQ(msg(), "Double value is Nan.");
  double obj[3];
  ASSERT_EQ(QRXgetdblattrarray(m, "Obj", 0, 3, obj), 0);
  EXPECT_EQ(obj[0], 3);
}

TEST_F(Attrs, UnavailableValuesGiveTenThousandFive) {
  double d = 0;
  int i = 0;
  EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &d), 10005);
  EXPECT_EQ(msg(), "Unable to retrieve attribute 'ObjVal'");
  EXPECT_EQ(QRXgetdblattrelement(m, "X", 0, &d), 10005);
  EXPECT_EQ(QRXgetintattrelement(m, "VBasis", 0, &i), 10005);
  EXPECT_EQ(QRXgetdblattr(m, "MaxVio", &d), 10005);
  EXPECT_EQ(QRXgetintattrelement(m, "IISLB", 0, &i), 10005);
  EXPECT_EQ(QRXgetintattr(m, "IISMinimal", &i), 10005);
  EXPECT_EQ(i, 0);
  // Values that exist before any solve.
  EXPECT_EQ(QRXgetintattr(m, "Status", &i), 0);
  EXPECT_EQ(i, QRX_LOADED);
  EXPECT_EQ(QRXgetintattr(m, "SolCount", &i), 0);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(QRXgetintattr(m, "HasDualNorm", &i), 0);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(QRXgetdblattr(m, "Runtime", &d), 0);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(QRXgetdblattr(m, "FirstSolNode", &d), 0);
  EXPECT_EQ(d, 1e100);
  EXPECT_EQ(QRXgetintattr(m, "ConcurrentWinMethod", &i), 0);
  EXPECT_EQ(i, -1);
}

TEST_F(Attrs, PerElementInputsReadTheirDefaults) {
  int iv[3];
  double dv[3];
  const struct {
    const char* name;
    int def;
  } ints[] = {{"BranchPriority", 0}, {"Partition", -1}, {"VarHintPri", 0}, {"PoolIgnore", 0},
              {"IISLBForce", -1},    {"IISUBForce", -1}, {"PWLObjCvx", 1}};
  for (const auto& c : ints) {
    ASSERT_EQ(QRXgetintattrarray(m, c.name, 0, 3, iv), 0) << c.name;
    for (int v : iv) EXPECT_EQ(v, c.def) << c.name;
  }
  ASSERT_EQ(QRXgetintattrarray(m, "IISConstrForce", 0, 2, iv), 0);
  EXPECT_EQ(iv[1], -1);
  ASSERT_EQ(QRXgetintattrarray(m, "Lazy", 0, 2, iv), 0);
  EXPECT_EQ(iv[0] + iv[1], 0);
  ASSERT_EQ(QRXgetdblattrarray(m, "VarHintVal", 0, 3, dv), 0);
  EXPECT_EQ(dv[2], 1e101);
  // MIP start StartNumber 0 of a model without starts: 1e101 everywhere.
  ASSERT_EQ(QRXgetdblattrarray(m, "Start", 0, 3, dv), 0);
  EXPECT_EQ(dv[0], 1e101);
  int n = -1;
  ASSERT_EQ(QRXgetintattr(m, "NumStart", &n), 0);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "StartNumber", 1), 0);
  EXPECT_EQ(QRXgetdblattrarray(m, "Start", 0, 3, dv), 10008);
}

TEST_F(Attrs, ModelWideValues) {
  int i = -1;
  double d = -1;
  char* s = reinterpret_cast<char*>(1);
  const struct {
    const char* name;
    int value;
  } ints[] = {{"NumConstrs", 2}, {"NumSOS", 0},  {"NumQConstrs", 0}, {"NumGenConstrs", 0},
              {"NumNZs", 4},     {"NumQNZs", 0}, {"NumIntVars", 0},  {"IsMIP", 0},
              {"IsQP", 0},       {"IsQCP", 0},   {"IsMultiObj", 0},  {"NumObj", 1},
              {"NumScenarios", 0}, {"NumTagged", 0}, {"ModelSense", 1}};
  for (const auto& c : ints) {
    ASSERT_EQ(QRXgetintattr(m, c.name, &i), 0) << c.name;
    EXPECT_EQ(i, c.value) << c.name;
  }
  ASSERT_EQ(QRXgetdblattr(m, "ObjCon", &d), 0);
  EXPECT_EQ(d, 0);
  ASSERT_EQ(QRXgetstrattr(m, "Server", &s), 0);
  EXPECT_EQ(s, nullptr);
  char* tag = reinterpret_cast<char*>(1);
  ASSERT_EQ(QRXgetstrattrelement(m, "VTag", 1, &tag), 0);
  EXPECT_EQ(tag, nullptr);
}

TEST_F(Attrs, ObjectiveAndScenarioSelectorsOnAPlainModel) {
  double d = 0;
  char* s = nullptr;
  EXPECT_EQ(QRXgetstrattr(m, "ObjNName", &s), 10008);
  EXPECT_EQ(msg(), "It isn't a multi-objective model");
  EXPECT_EQ(QRXgetdblattrelement(m, "ObjN", 0, &d), 10008);
  EXPECT_EQ(QRXsetdblattr(m, "ObjNWeight", 2.0), 10008);
  EXPECT_EQ(msg(), "Value of parameter ObjNumber is larger than the number of objectives");
  EXPECT_EQ(QRXgetdblattrelement(m, "ScenNLB", 0, &d), 10008);
  EXPECT_EQ(msg(), "It isn't a multi-scenario model");
  EXPECT_EQ(QRXgetdblattr(m, "ScenNObjVal", &d), 10008);
}

TEST_F(Attrs, InfoNamesCountAndAvailability) {
  int type = 7, kind = 7, settable = 7;
  ASSERT_EQ(QRXgetattrinfo(m, "lb", &type, &kind, &settable), 0);
  EXPECT_EQ(type, QRX_DOUBLE);
  EXPECT_EQ(kind, QRX_ATTRKIND_VAR);
  EXPECT_EQ(settable, 1);
  EXPECT_EQ(QRXgetattrinfo(m, "Bogus", &type, &kind, &settable), 10004);
  EXPECT_EQ(type, -1);
  EXPECT_EQ(kind, -1);
  EXPECT_EQ(settable, -1);
  const int count = QRXgetnumattributes(m);
  ASSERT_GT(count, 150);
  EXPECT_EQ(QRXgetnumattributes(nullptr), -1);
  const char* name = nullptr;
  ASSERT_EQ(QRXgetattrname(m, 0, &name), 0);
  EXPECT_STREQ(name, "NumConstrs");
  ASSERT_EQ(QRXgetattrname(m, count - 1, &name), 0);
  EXPECT_STREQ(name, "PreFixVal");
  EXPECT_EQ(QRXgetattrname(m, count, &name), 10003);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(QRXgetattrname(m, 0, nullptr), 10002);

  EXPECT_EQ(QRXisattravailable(m, "NumVars"), 1);
  EXPECT_EQ(QRXisattravailable(m, "LB"), 1);
  EXPECT_EQ(QRXisattravailable(m, "X"), 0);
  EXPECT_EQ(QRXisattravailable(m, "ObjVal"), 0);
  EXPECT_EQ(QRXisattravailable(m, "Bogus"), 0);
  EXPECT_EQ(QRXisattravailable(nullptr, "NumVars"), 0);
  // An array attribute of variables on a model without variables is available.
  QRXmodel* empty = nullptr;
  ASSERT_EQ(QRXnewmodel(env, &empty, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(QRXisattravailable(empty, "X"), 1);
  QRXfreemodel(empty);
}

}  // namespace
