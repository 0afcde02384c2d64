// The LP text of a model with a piecewise-linear term, three objectives and two
// scenarios, and the same model without scenarios read back to the same attributes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_test_support.h"
#include "quorix_c.h"

namespace {

using filetest::Env;
using filetest::int_attr;
using filetest::read_text;

// Hides the filetest type of the same name and fixes its constructor argument, so both tests only
// need to declare `Scratch dir;`. They do so before writing parts.lp.
struct Scratch : filetest::Scratch {
  Scratch() : filetest::Scratch("qrxlpparts_") {}
};

// x in [0, 4] with the term (0, 0) (1, 1) (4, 10); y >= 0; z in [-2, 3];
// c0: x + y <= 4, c1: y + z >= 1. Objectives: "first" = 2 y + 3 z + 1 (the model's),
// "second" = x - y, and an unnamed one = 4 z + 2.5.
QRXmodel* parts_model(Env& e, bool scenarios) {
  // The EXPECT checks do not stop the builder, so a failed call still runs on to the return. The
  // caller owns the model and frees it.
  QRXmodel* m = nullptr;
  EXPECT_EQ(QRXnewmodel(e.env, &m, "parts", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  const char* vn[] = {"x", "y", "z"};
  double obj[] = {0, 2, 3}, lb[] = {0, 0, -2}, ub[] = {4, 1e30, 3};
  // The columns go in without coefficients (count 0, null arrays); the rows added next bring the
  // matrix. The 1e30 upper bound of y counts as no bound, so the written Bounds section has no
  // line for y.
  EXPECT_EQ(QRXaddvars(m, 3, 0, nullptr, nullptr, nullptr, obj, lb, ub, nullptr, const_cast<char**>(vn)), 0);
  const char* cn[] = {"c0", "c1"};
  // Row starts: c0 takes entries 0..1 (x, y) and c1 takes entries 2..3 (y, z).
  int beg[] = {0, 2}, ind[] = {0, 1, 1, 2};
  double val[] = {1, 1, 1, 1}, rhs[] = {4, 1};
  char sense[] = {'<', '>'};
  EXPECT_EQ(QRXaddconstrs(m, 2, 4, beg, ind, val, sense, rhs, const_cast<char**>(cn)), 0);
  EXPECT_EQ(QRXupdatemodel(m), 0);
  // This constant, with the coefficients in obj, matches what objective 0 is given again below: 2
  // y + 3 z + 1.
  EXPECT_EQ(QRXsetdblattr(m, "ObjCon", 1.0), 0);
  double px[] = {0, 1, 4}, py[] = {0, 1, 10};
  // The term sits on column 0, x, whose linear coefficient is 0. Its slopes are 1 and then (10 -
  // 1) / (4 - 1) = 3.
  EXPECT_EQ(QRXsetpwlobj(m, 0, 3, px, py), 0);
  int i0[] = {1, 2}, i1[] = {0, 1}, i2[] = {2};
  double v0[] = {2, 3}, v1[] = {1, -1}, v2[] = {4};
  // After the index come priority, weight, absolute and relative tolerance, name, constant, and
  // the sparse terms by count, indices and values.
  EXPECT_EQ(QRXsetobjectiven(m, 0, 2, 1.0, 0.0, 0.0, "first", 1.0, 2, i0, v0), 0);
  EXPECT_EQ(QRXsetobjectiven(m, 1, 1, -0.5, 0.25, 0.1, "second", 0.0, 2, i1, v1), 0);
  EXPECT_EQ(QRXsetobjectiven(m, 2, 0, 2.0, 1e-6, 0.0, nullptr, 2.5, 1, i2, v2), 0);
  if (scenarios) {
    // ScenarioNumber has to be set on the model's own environment, because the model works on a
    // copy and not on e.env.
    QRXenv* me = QRXgetenv(m);
    EXPECT_EQ(QRXsetintattr(m, "NumScenarios", 2), 0);
    // Selects the scenario that the ScenN attributes below write to, so it must come before them;
    // the second scenario is selected the same way.
    EXPECT_EQ(QRXsetintparam(me, "ScenarioNumber", 0), 0);
    EXPECT_EQ(QRXsetstrattr(m, "ScenNName", "high"), 0);
    EXPECT_EQ(QRXsetdblattrelement(m, "ScenNUB", 1, 5.0), 0);
    EXPECT_EQ(QRXsetdblattrelement(m, "ScenNRHS", 0, 3.0), 0);
    EXPECT_EQ(QRXsetintparam(me, "ScenarioNumber", 1), 0);
    EXPECT_EQ(QRXsetdblattrelement(m, "ScenNObj", 2, -1.0), 0);
    // With both bounds of z at infinity, the scenario is written as "z free".
    EXPECT_EQ(QRXsetdblattrelement(m, "ScenNLB", 2, -1e30), 0);
    EXPECT_EQ(QRXsetdblattrelement(m, "ScenNUB", 2, 1e30), 0);
  }
  EXPECT_EQ(QRXupdatemodel(m), 0) << QRXgetmerrormsg(m);
  return m;
}

TEST(LpParts, WrittenText) {
  Scratch dir;
  Env e;
  QRXmodel* m = parts_model(e, true);
  ASSERT_EQ(QRXwrite(m, "parts.lp"), 0) << e.error();
  // Objective constants become columns fixed at 1, hence Constant0 and Constant2; "second" has
  // constant 0 and gets none. Scenario sections list only what differs from the base model, and
  // the unnamed scenario is headed by its number, 1.
  const std::string want =
      "\\ Model parts\n"
      "\\ LP format - for model browsing. Use MPS format to capture full model detail.\n"
      "Minimize multi-objectives\n"
      "  first: Priority=2 Weight=1 AbsTol=0 RelTol=0\n"
      "   2 y + 3 z + 1 Constant0\n"
      "  second: Priority=1 Weight=-0.5 AbsTol=0.25 RelTol=0.1\n"
      "   x - y\n"
      "  OBJ2: Priority=0 Weight=2 AbsTol=1e-06 RelTol=0\n"
      "   4 z + 2.5 Constant2\n"
      "Subject To\n"
      " c0: x + y <= 4\n"
      " c1: y + z >= 1\n"
      "Bounds\n"
      " x <= 4\n"
      " -2 <= z <= 3\n"
      " Constant0 = 1\n"
      " Constant2 = 1\n"
      "PWLObj\n"
      " x: (0, 0) (1, 1) (4, 10)\n"
      "Scenario high\n"
      "Subject To\n"
      " c0: <= 3\n"
      "Bounds\n"
      " y <= 5\n"
      "Scenario 1\n"
      "Minimize\n"
      " z -1\n"
      "Bounds\n"
      " z free\n"
      "End\n";
  EXPECT_EQ(read_text("parts.lp"), want);
  QRXfreemodel(m);
}

// Everything of one variable or objective that the file carries, keyed by names.
struct Seen {
  // Bounds are in the order x, y, z, whatever the column numbers are; px and py hold the
  // breakpoints of x.
  std::vector<double> lb, ub, px, py;
  std::vector<std::vector<double>> objn;   // per objective, per variable of `names`
  std::vector<double> con, weight, abstol, reltol;
  std::vector<int> priority;
  std::vector<std::string> objname;
  int numobj = 0, nconstrs = 0;

  // Looks columns up by name because the file mentions y before x, so a model read back need not
  // number its columns alike.
  static Seen of(QRXmodel* m) {
    Seen s;
    QRXenv* me = QRXgetenv(m);
    int x = -1;
    EXPECT_EQ(QRXgetvarbyname(m, "x", &x), 0);
    for (const char* name : {"x", "y", "z"}) {
      int j = -1;
      EXPECT_EQ(QRXgetvarbyname(m, name, &j), 0);
      double l = 0, u = 0;
      EXPECT_EQ(QRXgetdblattrelement(m, "LB", j, &l), 0);
      EXPECT_EQ(QRXgetdblattrelement(m, "UB", j, &u), 0);
      s.lb.push_back(l);
      s.ub.push_back(u);
    }
    int np = 0;
    // The first call passes null arrays to get the number of points, the second fills the vectors
    // sized from it.
    EXPECT_EQ(QRXgetpwlobj(m, x, &np, nullptr, nullptr), 0);
    s.px.resize(static_cast<std::size_t>(np));
    s.py.resize(static_cast<std::size_t>(np));
    EXPECT_EQ(QRXgetpwlobj(m, x, &np, s.px.data(), s.py.data()), 0);
    s.numobj = int_attr(m, "NumObj");
    s.nconstrs = int_attr(m, "NumConstrs");
    for (int k = 0; k < s.numobj; ++k) {
      // Picks the objective that the ObjN attributes report. The parameter is left at the last
      // objective when the loop ends.
      EXPECT_EQ(QRXsetintparam(me, "ObjNumber", k), 0);
      std::vector<double> row;
      for (const char* name : {"x", "y", "z"}) {
        int j = -1;
        double v = 0;
        EXPECT_EQ(QRXgetvarbyname(m, name, &j), 0);
        EXPECT_EQ(QRXgetdblattrelement(m, "ObjN", j, &v), 0);
        row.push_back(v);
      }
      s.objn.push_back(row);
      double d = 0;
      int p = 0;
      char* nm = nullptr;
      EXPECT_EQ(QRXgetdblattr(m, "ObjNCon", &d), 0);
      s.con.push_back(d);
      EXPECT_EQ(QRXgetdblattr(m, "ObjNWeight", &d), 0);
      s.weight.push_back(d);
      EXPECT_EQ(QRXgetdblattr(m, "ObjNAbsTol", &d), 0);
      s.abstol.push_back(d);
      EXPECT_EQ(QRXgetdblattr(m, "ObjNRelTol", &d), 0);
      s.reltol.push_back(d);
      EXPECT_EQ(QRXgetintattr(m, "ObjNPriority", &p), 0);
      s.priority.push_back(p);
      EXPECT_EQ(QRXgetstrattr(m, "ObjNName", &nm), 0);
      // A null name becomes "", since a std::string cannot be built from a null pointer.
      s.objname.push_back(nm ? nm : "");
    }
    return s;
  }
};

TEST(LpParts, ReadBackWithoutScenarios) {
  Scratch dir;
  Env e;
  QRXmodel* m = parts_model(e, false);
  ASSERT_EQ(QRXwrite(m, "parts.lp"), 0) << e.error();
  QRXmodel* back = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, "parts.lp", &back), 0) << e.error();
  // The comparisons below are exact, so values such as 0.1 and 1e-06 must come back from their
  // decimal text as the same doubles.
  const Seen a = Seen::of(m), b = Seen::of(back);
  EXPECT_EQ(b.numobj, 3);
  EXPECT_EQ(b.nconstrs, a.nconstrs);
  EXPECT_EQ(b.lb, a.lb);
  EXPECT_EQ(b.ub, a.ub);
  EXPECT_EQ(b.px, a.px);
  EXPECT_EQ(b.py, a.py);
  EXPECT_EQ(b.objn, a.objn);
  // Shows that the fixed Constant0 and Constant2 columns of the file turn back into objective
  // constants.
  EXPECT_EQ(b.con, a.con);
  EXPECT_EQ(b.weight, a.weight);
  EXPECT_EQ(b.abstol, a.abstol);
  EXPECT_EQ(b.reltol, a.reltol);
  EXPECT_EQ(b.priority, a.priority);
  // The unnamed objective is read back under the name it was written with.
  EXPECT_EQ(b.objname, (std::vector<std::string>{"first", "second", "OBJ2"}));
  QRXfreemodel(back);
  QRXfreemodel(m);
}

}  // namespace
