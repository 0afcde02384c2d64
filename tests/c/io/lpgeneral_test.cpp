// The General Constraints and scenario sections of LP files: what each item reads
// as, its errors, and models that make the round trip through the LP and MPS writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "io/mps_parsed.h"
#include "model/genconstrs.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/envtest.h"

namespace {

using Env = mpstest::ReadEnv;

// Prints with %g, so values are compared to six significant digits: 0.1 gives "0.1", 1e30 gives
// "1e+30" and 1e100 gives "1e+100". The records in the tests below are spelled that way, and a
// difference past the sixth digit goes unnoticed.
std::string fmt(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// Falls back to "?" when no name comes back, so a failed lookup shows up as a wrong record as well
// as a failed EXPECT, and the string is never built from a null pointer.
std::string var_name(QRXmodel* m, int j) {
  char* v = nullptr;
  EXPECT_EQ(QRXgetstrattrelement(m, "VarName", j, &v), 0);
  return v ? v : "?";
}

// A general constraint with variables by name (the LP reader numbers variables in the
// order they first appear).
std::string record(QRXmodel* m, const GenConstrRecord* r) {
  // Builds "type|name|variables|operands|scalar", with a last part for function types. For y = MAX
  // ( x1 , x2 , 3 ) under the name GC0 this gives "MAX|GC0|y|x1,x2,|3".
  std::string s = std::string(genconstrs_type_name(r->Type)) + "|" + (r->StoredName ? r->StoredName : "") + "|" +
                  var_name(m, r->Var1);
  // ABS and the types numbered from kGenPwl up carry a second variable. Their order differs: for y
  // = ABS ( x1 ) Var1 is the resultant y, but for y = EXP ( x ) Var1 is the argument x and Var2
  // the resultant y.
  if (r->Type == kGenAbs || r->Type >= kGenPwl) s += "," + var_name(m, r->Var2);
  s += "|";
  // Each of the three arrays may be null, depending on the type. AND fills just Ind, POLY just
  // Val, and PWL both Val and ValY, so its points come out as pairs: (0, 0) (1, 2) becomes
  // "0,0,1,2,".
  for (int k = 0; k < r->Count; ++k) {
    if (r->Ind) s += var_name(m, r->Ind[k]) + ",";
    if (r->Val) s += fmt(r->Val[k]) + ",";
    if (r->ValY) s += fmt(r->ValY[k]) + ",";
  }
  // Scalar holds the constant of MAX and MIN, the order of NORM, the base of EXPA and LOGA or the
  // exponent of POW. A MIN without a constant shows 1e+30, and ABS, AND, PWL and POLY show 0.
  s += "|" + fmt(r->Scalar);
  // The four approximation settings are printed for function types alone. PWL records end at the
  // scalar, which is why their expected strings are shorter.
  if (genconstrs_is_function_type(r->Type))
    s += "|" + std::to_string(r->FuncPieces) + "," + fmt(r->FuncPieceLength) + "," + fmt(r->FuncPieceError) + "," +
         fmt(r->FuncPieceRatio);
  return s;
}

// Walks the constraints in store order, which need not be the order they were added in once a
// model has been through a file, so the round-trip test sorts the result.
std::vector<std::string> records(QRXmodel* m) {
  std::vector<std::string> out;
  for (int k = 0; k < m->Data->NumGenConstrs; ++k) out.push_back(record(m, m->Data->GenConstrs[k]));
  return out;
}

// Puts the items into a fixed model whose objective names x, y, x1, x2 and x1(2) first, which
// numbers them 0 to 4. The error text that reports x2 as 3 depends on this order. The file name is
// relative, so callers create a ScratchDir beforehand, and each case overwrites the last one's
// file.
QRXmodel* read_text(Env& e, const std::string& items, int* rc) {
  envtest::write_text("g.lp", "Minimize\n x + y + x1 + x2 + x1(2)\nSubject To\n c0: x + y >= 0\nGeneral Constraints\n" + items +
                                  "End\n");
  return e.read("g.lp", rc);
}

// One item of the General Constraints section, possibly over two lines, and the string that
// record() must give for it.
struct ReadCase {
  const char* items;
  const char* record;
};

TEST(LpGeneral, ItemsRead) {
  envtest::ScratchDir dir;
  // Constants in MAX fold into one, so MAX ( 1 , 4 ) keeps 4 and no operands. POLY stores a
  // coefficient for each power from the highest down: 3 x ^ 4 - 2 x ^ 2 + x + 5 becomes
  // 3,0,-2,1,5. A POLY with no variable in it takes the resultant as its argument too, hence
  // "y,y". Options that are not given read as 0,0.01,0.001,-1.
  const ReadCase cases[] = {
      {" GC0: y = MAX ( x1 , x2 , 3 )\n", "MAX|GC0|y|x1,x2,|3"},
      {" y = MAX ( 1 , 4 )\n", "MAX|GC0|y||4"},
      {" m: y = MIN ( x1 ,\n x2 )\n", "MIN|m|y|x1,x2,|1e+30"},
      {" a: y = ABS ( x1 )\n", "ABS|a|y,x1||0"},
      {" y = AND ( x1 , x2 )\n", "AND|GC0|y|x1,x2,|0"},
      {" n: y = NORM ( 2 ) ( x1 , x2 )\n", "NORM|n|y|x1,x2,|2"},
      {" n: y = NORM ( Inf ) ( x1 )\n", "NORM|n|y|x1,|1e+100"},
      {" n: y = NORM ( infinity ) ( x1 )\n", "NORM|n|y|x1,|1e+100"},
      {" p: y = PWL ( x ) : (0, 0) (1, 2)\n (2, 3)\n", "PWL|p|x,y|0,0,1,2,2,3,|0"},
      {" GFC0: ( FuncPieces=2 FuncPieceLength=0.1 ) y = EXP ( x )\n", "EXP|GFC0|x,y||0|2,0.1,0.001,-1"},
      {" f: (FuncPieces=2) y = EXP(x)\n", "EXP|f|x,y||0|2,0.01,0.001,-1"},
      {" f: ( FuncPieceRatio = 0.5 FuncPieceError= 0.01 ) y = SIN ( x )\n", "SIN|f|x,y||0|0,0.01,0.01,0.5"},
      {" l: y = LOG_2 ( x )\n", "LOGA|l|x,y||2|0,0.01,0.001,-1"},
      {" l: y = log_10(x)\n", "LOGA|l|x,y||10|0,0.01,0.001,-1"},
      {" p: y = POW ( x ^ 3 )\n", "POW|p|x,y||3|0,0.01,0.001,-1"},
      {" e: y = EXPA ( 2 ^ x )\n", "EXPA|e|x,y||2|0,0.01,0.001,-1"},
      {" q: y = POLY ( 3 x ^ 4 - 2 x ^ 2 + x + 5 )\n", "POLY|q|x,y|3,0,-2,1,5,|0|0,0.01,0.001,-1"},
      {" q: y = POLY ( 5 )\n", "POLY|q|y,y|5,|0|0,0.01,0.001,-1"},
      // Names that end in ')' (the writer's default names) are taken whole when known.
      {" q: y = POLY ( 1 x1(2) ^ 2\n - 3 x1(2) ^ 0 )\n", "POLY|q|x1(2),y|1,0,-3,|0|0,0.01,0.001,-1"},
      {" l: y = LOG_10 ( x1(2) )\n", "LOGA|l|x1(2),y||10|0,0.01,0.001,-1"},
      {" e: y = EXPA ( 2 ^ x1(2) )\n", "EXPA|e|x1(2),y||2|0,0.01,0.001,-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    // A fresh environment for each case keeps the error message and models of one read out of the
    // next.
    Env e;
    int rc = -1;
    QRXmodel* m = read_text(e, c.items, &rc);
    // Must be an ASSERT: records() dereferences the model, which is null after a failed read.
    ASSERT_EQ(rc, 0) << QRXgeterrormsg(e.env);
    // Comparing with a one-element vector also checks that the item produced exactly one
    // constraint.
    EXPECT_EQ(records(m), std::vector<std::string>{c.record});
  }
}

// A text that must be refused and a part of the message it must cause. The scenario error test
// below uses the same type.
struct ErrorCase {
  const char* items;
  const char* message;
};

TEST(LpGeneral, ItemErrors) {
  envtest::ScratchDir dir;
  // Separators count as tokens here: in "x1, x2" the comma is not set apart from x1, so the reader
  // stops at x2. The POLY case with x2 fails because x, variable 0, already fixed the argument and
  // x2 is another variable.
  const ErrorCase cases[] = {
      {" y = MIN ( )\n", "Error, read general MIN or MAX constraint with no operands and no finite constant"},
      {" y = MAX ( x1, x2 )\n", "Missing separator ' , ' or end ' ) ' in general constraint, read 'x2'"},
      {" y = ABS ( x1 , x2 )\n", "General ABS constraint can only have one operand variable, read 'x2'"},
      {" y = NORM ( 3 ) ( x1 )\n", "Unrecognized norm"},
      {" y = PWL ( x ) : (0, 0)\n", "Error, less than 2 points for PWL constraint"},
      {" y = log_0 ( x )\n", "Last line broken, invalid value or missing base, read \"0\""},
      {" y = POLY ( x ^ 2 + x ^ 3 )\n", "Exponents need to be ordered decreasingly, read \"3\" as exponent but last one was 2"},
      {" y = POLY ( x ^ 2 + x2 )\n", "Expected variable 0, found token \"x2\" = 3"},
      {" y = SQRT ( x )\n", "Missing general function type specifier, read SQRT"},
      {" y = EXPA ( b ^ x )\n", "Cannot parse general function constraint, found \"b\" expected a (valid) number"},
      {" ( Pieces=2 ) y = EXP ( x )\n", "Invalid general function options or missing closing bracket, read Pieces=2"},
      {" ( FuncPieces=2 FuncPieces=3 ) y = EXP ( x )\n", "General function options appears multiple times, read FuncPieces=3"},
      {" y MAX ( x1 )\n", "Last line broken or missing '=', a space or a resultant variable, read MAX"},
      {" y = INDICATOR ( x1 )\n", "Parsing of this general constraint type not implemented"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    Env e;
    int rc = -1;
    QRXmodel* m = read_text(e, c.items, &rc);
    // A refused file must give both the read error and a null model, so no half-read model reaches
    // the caller.
    EXPECT_EQ(rc, QRX_ERROR_FILE_READ);
    EXPECT_EQ(m, nullptr);
    EXPECT_NE(std::string(QRXgeterrormsg(e.env)).find(c.message), std::string::npos) << QRXgeterrormsg(e.env);
  }
}

// Every general-constraint type, indicators included, written as LP and read back,
// then written as MPS and read back: the same constraints by name.
TEST(LpGeneral, EveryTypeMakesTheRoundTripThroughBothFormats) {
  envtest::ScratchDir dir;
  Env e;
  QRXmodel* m = nullptr;
  // The indices used below follow names: x 0, y 1, r 2, b 3, b2 4, w 5, z 6. Both binaries are
  // bounded by 0 and 1, and 1e30 stands for no bound.
  double lb[] = {0, -5, -1e30, 0, 0, 0, 0}, ub[] = {10, 5, 1e30, 1, 1, 4, 1e30};
  char vtype[] = {'C', 'C', 'C', 'B', 'B', 'C', 'C'};
  const char* names[] = {"x", "y", "r", "b", "b2", "w", "z"};
  ASSERT_EQ(QRXnewmodel(e.env, &m, "g", 7, nullptr, lb, ub, vtype, const_cast<char**>(names)), 0);
  e.models.push_back(m);
  int xy[] = {0, 1}, bb[] = {4};
  double v1[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(m, 2, xy, v1, '<', 8, "c1"), 0);
  ASSERT_EQ(QRXaddgenconstrIndicator(m, "ind1", 3, 1, 2, xy, v1, '<', 3), 0);
  ASSERT_EQ(QRXaddgenconstrMax(m, "mx", 2, 2, xy, 2), 0);
  // 1e30 as the constant of MIN means there is none, the same value the reader stores when the
  // text has no constant.
  ASSERT_EQ(QRXaddgenconstrMin(m, "mn", 2, 2, xy, 1e30), 0);
  ASSERT_EQ(QRXaddgenconstrAbs(m, "ab", 2, 1), 0);
  ASSERT_EQ(QRXaddgenconstrAnd(m, "an", 3, 1, bb), 0);
  ASSERT_EQ(QRXaddgenconstrOr(m, "or1", 4, 1, bb + 0), 0);
  ASSERT_EQ(QRXaddgenconstrNorm(m, "n2", 2, 2, xy, 2), 0);
  // An order of 1e100 is the infinity norm, written as Inf in LP text.
  ASSERT_EQ(QRXaddgenconstrNorm(m, "ninf", 2, 2, xy, 1e100), 0);
  double gx[] = {0, 1, 2}, gy[] = {1, 0, 1.5};
  ASSERT_EQ(QRXaddgenconstrPWL(m, "pw", 0, 5, 3, gx, gy), 0);
  // Coefficients run from the highest power down, so this is 2 x^3 - x + 0.5. The zero must
  // survive both formats, or the later coefficients would shift to other powers.
  double poly[] = {2, 0, -1, 0.5};
  ASSERT_EQ(QRXaddgenconstrPoly(m, "po", 0, 6, 4, poly, "FuncPieces=5 FuncPieceRatio=0.5"), 0);
  ASSERT_EQ(QRXaddgenconstrExp(m, "ex", 0, 6, "FuncPieceLength=0.25 FuncPieces=1"), 0);
  ASSERT_EQ(QRXaddgenconstrExpA(m, "ea", 0, 6, 2, ""), 0);
  ASSERT_EQ(QRXaddgenconstrLog(m, "lo", 0, 6, "FuncPieceError=0.01 FuncPieces=-1"), 0);
  ASSERT_EQ(QRXaddgenconstrLogA(m, "la", 0, 6, 10, ""), 0);
  ASSERT_EQ(QRXaddgenconstrPow(m, "pow", 0, 6, 3, ""), 0);
  ASSERT_EQ(QRXaddgenconstrSin(m, "si", 0, 6, ""), 0);
  ASSERT_EQ(QRXaddgenconstrCos(m, "co", 0, 6, ""), 0);
  ASSERT_EQ(QRXaddgenconstrTan(m, "ta", 0, 6, ""), 0);
  // The update comes before records(), which reads the constraints straight from m->Data and not
  // through the API.
  ASSERT_EQ(QRXupdatemodel(m), 0) << QRXgeterrormsg(e.env);
  std::vector<std::string> want = records(m);
  // Sorting takes the order of the constraints out of the comparison: the LP writer puts
  // indicators under Subject To, away from the other types. Variables are compared by name for a
  // like reason, as a reader may number them anew.
  std::sort(want.begin(), want.end());
  int rc = -1;
  ASSERT_EQ(QRXwrite(m, "g.lp"), 0) << QRXgeterrormsg(e.env);
  QRXmodel* lp = e.read("g.lp", &rc);
  ASSERT_EQ(rc, 0) << QRXgeterrormsg(e.env);
  std::vector<std::string> got = records(lp);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  // The MPS file is written from the model that came out of the LP file, not from m, so this step
  // tests the two formats in a chain.
  ASSERT_EQ(QRXwrite(lp, "g.mps"), 0) << QRXgeterrormsg(e.env);
  QRXmodel* mps = e.read("g.mps", &rc);
  ASSERT_EQ(rc, 0) << QRXgeterrormsg(e.env);
  got = records(mps);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

// ---- scenarios ----

std::vector<double> scenario(QRXmodel* m, const char* attr, int s, int n) {
  // The ScenN attributes refer to the scenario that ScenarioNumber selects in the model's own
  // environment, so it is set before the query and stays at s afterwards. The length n is the
  // number of variables, or of constraints for ScenNRHS.
  EXPECT_EQ(QRXsetintparam(QRXgetenv(m), "ScenarioNumber", s), 0);
  std::vector<double> v(static_cast<std::size_t>(n));
  EXPECT_EQ(QRXgetdblattrarray(m, attr, 0, n, v.data()), 0) << attr;
  return v;
}

// Selects the scenario in the same way and also leaves ScenarioNumber at s. A missing name reads
// as an empty string.
std::string scenario_name(QRXmodel* m, int s) {
  EXPECT_EQ(QRXsetintparam(QRXgetenv(m), "ScenarioNumber", s), 0);
  char* name = nullptr;
  EXPECT_EQ(QRXgetstrattr(m, "ScenNName", &name), 0);
  return name ? name : "";
}

// Has no End line, because the tests append their scenario sections and then End. Row c1 is an
// equality and x has an upper bound of 10, which the cases below rely on.
constexpr const char* kBase = "Minimize\n x + y\nSubject To\n c0: x + y >= 1\n c1: x - y = 0\nBounds\n x <= 10\n";

TEST(LpScenarios, SectionsRead) {
  envtest::ScratchDir dir;
  Env e;
  envtest::write_text("s.lp", std::string(kBase) +
                                  "Scenario s1\nMinimize\n x 3\n y -1\nSubject To\n c0: >= 2\nBounds\n x free\n"
                                  "Scenario s2\nBounds\n 1 <= y <= 4\nEnd\n");
  int rc = -1;
  QRXmodel* m = e.read("s.lp", &rc);
  ASSERT_EQ(rc, 0) << QRXgeterrormsg(e.env);
  // The count is asserted first, since the queries below select scenarios 0 and 1.
  ASSERT_EQ(m->Data->NumScenarios, 2);
  EXPECT_EQ(scenario_name(m, 0), "s1");
  EXPECT_EQ(scenario_name(m, 1), "s2");
  // 1e101: the base model's value.
  constexpr double kKeep = 1e101;
  EXPECT_EQ(scenario(m, "ScenNObj", 0, 2), (std::vector<double>{3, -1}));
  EXPECT_EQ(scenario(m, "ScenNRHS", 0, 2), (std::vector<double>{2, kKeep}));
  // "x free" sets both bounds of x, to -1e30 here and 1e30 in the next check, replacing the base
  // bounds 0 and 10. y is not mentioned and keeps the marker.
  EXPECT_EQ(scenario(m, "ScenNLB", 0, 2), (std::vector<double>{-1e30, kKeep}));
  EXPECT_EQ(scenario(m, "ScenNUB", 0, 2), (std::vector<double>{1e30, kKeep}));
  // Scenario s2 starts from the base model, not from s1: both objective entries are back at the
  // marker although s1 changed them.
  EXPECT_EQ(scenario(m, "ScenNObj", 1, 2), (std::vector<double>{kKeep, kKeep}));
  EXPECT_EQ(scenario(m, "ScenNLB", 1, 2), (std::vector<double>{kKeep, 1}));
  EXPECT_EQ(scenario(m, "ScenNUB", 1, 2), (std::vector<double>{kKeep, 4}));
}

TEST(LpScenarios, SectionErrors) {
  envtest::ScratchDir dir;
  // Messages count scenarios from 1, so an unknown name under s2 is reported in scenario 2. "x
  // free" uses up both bounds, which makes a later "x <= 3" a second upper bound.
  const ErrorCase cases[] = {
      {"Scenario s1\nMaximize\n x 1\n", "Objective sense of scenario needs to match with the objective sense of the original model"},
      {"Scenario s1\nBounds\n x <= 3\nSubject To\n c0: >= 2\n",
       "Scenario section appears twice or in wrong order (Objective -> Constraints -> Bounds)"},
      {"Scenario s1\nSubject To\n c1: <= 5\n", "Constraint sense = does not match scenario constraint sense < of row c1"},
      {"Scenario s1\nBounds\n x free\n x <= 3\n", "Upper bound of variable x appears twice in scenario 1"},
      {"Scenario s1\nBounds\n x >= 1\n x >= 2\n", "Lower bound of variable x appears twice in scenario 1"},
      {"Scenario s1\nSubject To\n c9: >= 2\n", "Unknown row c9 in scenario 1"},
      {"Scenario s1\nMinimize\n w 2\n", "Unknown variable w in scenario 1 objective"},
      {"Scenario s1\nMinimize\n x 2\n x 3\n", "Objective of variable x appears twice in scenario 1"},
      {"Scenario s1\nScenario s2\nBounds\n w <= 1\n", "Unknown column w in scenario 2"},
      {"Scenario s1\n x 3\n", "Wrong line in scenario section, expected next scenario or objective, constraints, or bounds"},
      {"Scenario s1\nBinaries\n x\n", "Unexpected section in scenario"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    Env e;
    envtest::write_text("s.lp", std::string(kBase) + c.items + "End\n");
    int rc = -1;
    QRXmodel* m = e.read("s.lp", &rc);
    EXPECT_EQ(rc, QRX_ERROR_FILE_READ);
    EXPECT_EQ(m, nullptr);
    EXPECT_NE(std::string(QRXgeterrormsg(e.env)).find(c.message), std::string::npos) << QRXgeterrormsg(e.env);
  }
}

// Scenarios written as LP and as MPS read back to the same values.
TEST(LpScenarios, ScenariosMakeTheRoundTripThroughBothFormats) {
  envtest::ScratchDir dir;
  Env e;
  QRXmodel* m = nullptr;
  double obj[] = {1, 2, 3}, lb[] = {0, -1, 0}, ub[] = {5, 5, 1e30};
  const char* names[] = {"x", "y", "z"};
  ASSERT_EQ(QRXnewmodel(e.env, &m, "s", 3, obj, lb, ub, nullptr, const_cast<char**>(names)), 0);
  e.models.push_back(m);
  int i1[] = {0, 1, 2};
  double v1[] = {1, 1, 1}, v2[] = {1, -1, 2};
  ASSERT_EQ(QRXaddconstr(m, 3, i1, v1, '>', 1, "c0"), 0);
  ASSERT_EQ(QRXaddconstr(m, 3, i1, v2, '<', 7, "c1"), 0);
  ASSERT_EQ(QRXsetintattr(m, "NumScenarios", 3), 0);
  SolverEnv* me = QRXgetenv(m);
  // No ScenarioNumber has been set yet, so this and the next four calls rely on the default
  // selection being scenario 0.
  ASSERT_EQ(QRXsetstrattr(m, "ScenNName", "a"), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNObj", 1, -4), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNRHS", 0, 2.5), 0);
  // Makes z free in the first scenario. The upper bound is set explicitly to 1e30, the value the
  // base model already has.
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNLB", 2, -1e30), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNUB", 2, 1e30), 0);
  ASSERT_EQ(QRXsetintparam(me, "ScenarioNumber", 1), 0);
  ASSERT_EQ(QRXsetstrattr(m, "ScenNName", "b"), 0);
  // Equal bounds fix x at 2 in the second scenario, a case the writers have to express as well as
  // one-sided changes.
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNLB", 0, 2), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNUB", 0, 2), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNUB", 1, 3), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNRHS", 1, 9), 0);
  ASSERT_EQ(QRXsetintparam(me, "ScenarioNumber", 2), 0);
  ASSERT_EQ(QRXsetstrattr(m, "ScenNName", "c"), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNLB", 1, -3), 0);
  // Puts the selection back to the first scenario before the update and the writes.
  ASSERT_EQ(QRXsetintparam(me, "ScenarioNumber", 0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0) << QRXgeterrormsg(e.env);
  // Both files are written from m itself, so a failure in one format does not carry over to the
  // other.
  for (const char* file : {"s.lp", "s.mps"}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(QRXwrite(m, file), 0) << QRXgeterrormsg(e.env);
    int rc = -1;
    QRXmodel* back = e.read(file, &rc);
    ASSERT_EQ(rc, 0) << QRXgeterrormsg(e.env);
    ASSERT_EQ(back->Data->NumScenarios, 3);
    for (int s = 0; s < 3; ++s) {
      EXPECT_EQ(scenario_name(back, s), scenario_name(m, s));
      // Entries a scenario leaves alone are compared too, so a writer that spelled out base values
      // for them would fail here. Bounds and objective have three entries, the right-hand sides
      // two.
      for (const char* attr : {"ScenNObj", "ScenNLB", "ScenNUB"})
        EXPECT_EQ(scenario(back, attr, s, 3), scenario(m, attr, s, 3)) << attr << s;
      EXPECT_EQ(scenario(back, "ScenNRHS", s, 2), scenario(m, "ScenNRHS", s, 2)) << s;
    }
  }
}

}  // namespace
