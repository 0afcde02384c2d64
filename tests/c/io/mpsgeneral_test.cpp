// The MPS sections of indicators, general constraints and scenarios, and the
// objective rows of several objectives: what the parser stores, its errors, and
// models holding every part that make the round trip through the writer and reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "io/mps_parsed.h"
#include "io/mpsrw.h"
#include "model/genconstrs.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/envtest.h"

namespace {

// Columns x 0, y 1, z 2, r 3, b 4 and the range column of c3 (5); rows obj 0, c1 1,
// c2 2, c3 3 (ranged). The tail starts at line 17.
std::unique_ptr<mpstest::Parsed> parse(const std::string& tail, bool endata = true) {
  return mpstest::parse("NAME t\nROWS\n N obj\n L c1\n G c2\n E c3\nCOLUMNS\n    x obj 1 c1 1\n    y c1 1 c2 1\n"
                        "    z c2 1 c3 1\n    r c3 1\n    b c1 1\nRHS\n    rhs c1 4 c2 1\nRANGES\n    rng c3 2\n" +
                        tail + (endata ? "ENDATA\n" : ""));
}

// Prints with %g, so whole values come out bare (5 gives "5") and infinite ones as "1e+30". Six
// significant digits are kept: two values that differ later than that give the same text.
std::string fmt(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// One general constraint of the parse as "TYPE|name|ints|doubles|constant".
std::string gencon(const MpsParsedModel& pm, int k) {
  // An unnamed constraint leaves the second field empty, as in "MIN||3,0||2".
  std::string s = std::string(genconstrs_type_name(static_cast<std::uint32_t>(pm.GCType[k]))) + "|" + pm.GCName[k] + "|";
  // GCStart bounds one range that indexes both GCInt and GCDbl, so the two lists have the same
  // length for a constraint that uses both.
  const std::int64_t b = pm.GCStart[k], e = pm.GCStart[k + 1];
  for (std::int64_t p = b; p < e; ++p) s += (p > b ? "," : "") + std::to_string(pm.GCInt[p]);
  s += "|";
  // The numeric order of the type codes matters here. Types up to kGenNorm carry column indices
  // and one constant, so their doubles field stays empty ("MAX|g1|3,0,1||5"); types above it carry
  // doubles and leave the constant field empty. A type code added on the wrong side of kGenNorm
  // would print the wrong fields.
  if (pm.GCType[k] > static_cast<int>(kGenNorm))
    for (std::int64_t p = b; p < e; ++p) s += (p > b ? "," : "") + fmt(pm.GCDbl[p]);
  s += "|";
  if (pm.GCType[k] <= static_cast<int>(kGenNorm)) s += fmt(pm.GCConst[k]);
  return s;
}

// The gencons strings are in the format of gencon() and must match in number and in file order.
struct ReadCase {
  const char* what;
  const char* text;
  std::vector<std::string> gencons;
  const char* logged;  // a logged line, or ""
};

// For the simple types the first index is the resultant: MAX of r, x, y gives 3,0,1. Several
// constants collapse into one, the largest for MAX (5 and 7 give 7) and the smallest for MIN (4
// and 2 give 2). Without a constant, MAX stores -1e+30, while AND, OR and ABS show 1e+30. NORM
// keeps its order in the same field, with INF stored as 1e+100.
TEST(MpsGeneral, GeneralConstraintsRead) {
  // PWL and function constraints open with the columns x and y in the integer list. PWL then has
  // its point count, and its doubles hold three zeros, the x values and the y values: points (0,1)
  // and (2,5) end as 0,2,1,5. POLY stores a dense coefficient list from the highest power down, so
  // the terms 3 1.0 and 1 -2.0 become 1,0,-2,0 with count 4. For EXPA the first double is the
  // base.
  const ReadCase cases[] = {
      {"MAX with arguments and a constant", "GENCONS\n MAX g1\n    r\n    x\n    y\n    5\n", {"MAX|g1|3,0,1||5"}, ""},
      {"MAX with a constant only", "GENCONS\n MAX g\n    r\n    5\n    7\n", {"MAX|g|3||7"}, ""},
      {"MIN keeps the smallest constant", "GENCONS\n MIN\n    r\n    x\n    4\n    2\n", {"MIN||3,0||2"}, ""},
      {"AND with only a resultant", "GENCONS\n AND a b\n    r\n", {"AND|a b|3||1e+30"},
       "Warning: general constraint <a b> has nothing but a resultant variable"},
      {"NORM with INF", "GENCONS\n NORM INF g\n    r\n    x\n", {"NORM|g|3,0||1e+100"}, ""},
      {"NORM 2", "GENCONS\n NORM 2 n2\n    r\n    x\n    y\n", {"NORM|n2|3,0,1||2"}, ""},
      {"ABS", "GENCONS\n ABS a\n    r\n    z\n", {"ABS|a|3,2||1e+30"}, ""},
      {"a line \" or\" starts an OR constraint", "GENCONS\n MAX m\n    r\n    x\n or o\n    b\n    x\n",
       {"MAX|m|3,0||-1e+30", "OR|o|4,0||1e+30"}, ""},
      {"PWL points apart", "GENCONS\n PWL p\n    x y\n    0 1\n    2 5\n", {"PWL|p|0,1,2,0,0,0,0|0,0,0,0,2,1,5|"}, ""},
      {"POLY term order", "GENCONS\n POLY q\n    options 3 0.5 0.01 -1\n    x y\n    3 1.0\n    1 -2.0\n",
       {"POLY|q|0,1,3,4,0,0,0,0|0,0.5,0.01,-1,1,0,-2,0|"}, ""},
      {"POLY repeated power keeps the later", "GENCONS\n POLY q\n    Options 0 0.01 0.001 -1\n    x y\n    1 1\n    0 2\n    0 3\n",
       {"POLY|q|0,1,0,2,0,0|0,0.01,0.001,-1,1,3|"}, ""},
      {"EXPA with its base", "GENCONS\n EXPA e\n    Options 0 0.01 0.001 -1\n    x y\n    2.5\n",
       {"EXPA|e|0,1,0,0|2.5,0.01,0.001,-1|"}, ""},
      {"SIN then TAN", "GENCONS\n SIN\n    Options 1 0.1 0.001 0.5\n    x y\n TAN t\n    Options 0 0.01 0.001 -1\n    y z\n",
       {"SIN||0,1,1,0|0,0.1,0.001,0.5|", "TAN|t|1,2,0,0|0,0.01,0.001,-1|"}, ""},
      {"an empty section", "GENCONS\nSCENARIOS 1\n NAME s\n", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = parse(c.text);
    // An ASSERT leaves the whole test, so a case that fails to parse also stops the cases after
    // it; the trace names the case at fault.
    ASSERT_EQ(p->rc, 0) << p->error;
    std::vector<std::string> got;
    for (int k = 0; k < p->pm.NumGenCons; ++k) got.push_back(gencon(p->pm, k));
    EXPECT_EQ(got, c.gencons);
    // An empty string skips the log check; it does not claim that nothing was logged.
    if (c.logged[0] != '\0') {
      EXPECT_TRUE(p->logged(c.logged)) << c.logged;
    }
    // The constraint name g is fixed in this text, so the check bears on the cases that use that
    // name. "MAX with a constant only" is the telling one: its resultant depends on constants
    // alone, yet no such warning may appear.
    EXPECT_FALSE(p->logged("Warning: resultant variable of general constraint <g> depends only on constants"));
  }
}

// Each case is a tail for parse(), so the line numbers in its messages count from 17.
struct ErrorCase {
  const char* what;
  const char* text;
  const char* logged;    // the first line of the logged message, or ""
  const char* recorded;  // or "" when nothing is recorded
};

// Runs every case even after a failure, since it uses EXPECT throughout. The return code is
// checked for each one, while the two messages are checked where the case gives them.
void expect_errors(const ErrorCase* cases, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    const ErrorCase& c = cases[k];
    SCOPED_TRACE(c.what);
    auto p = parse(c.text);
    EXPECT_EQ(p->rc, QRX_ERROR_FILE_READ);
    // Leaving recorded empty skips the comparison with the error string, which may still hold a
    // message.
    if (c.recorded[0] != '\0') {
      EXPECT_EQ(p->error, c.recorded);
    }
    if (c.logged[0] != '\0') {
      EXPECT_TRUE(p->logged(c.logged)) << c.logged;
    }
  }
}

TEST(MpsGeneral, GeneralConstraintErrors) {
  const ErrorCase cases[] = {
      {"MAX with the resultant alone", "GENCONS\n MAX g\n    r\n",
       "Error, read general MIN or MAX constraint with no operands and no finite constant", "MPS read error at line 18:\n MAX g"},
      {"MAX starting with a constant", "GENCONS\n MAX g\n    5\n",
       "Error at line 19, general constraint has to start with known resultant variable, not with a constant:",
       "MPS read error at line 19:\n    5"},
      {"ABS with two arguments", "GENCONS\n ABS g\n    r\n    x\n    y\n",
       "Error at line 18, ABS constraint with multiple argument variables:", "MPS read error at line 18:\n ABS g"},
      {"ABS without argument", "GENCONS\n ABS g\n    r\n", "Error at line 18, ABS constraint without argument variable:",
       "MPS read error at line 18:\n ABS g"},
      {"AND with a constant", "GENCONS\n AND g\n    r\n    1\n",
       "Error at line 20, general constraint of type AND does not support constants:", "MPS read error at line 20:\n    1"},
      {"an unknown operand", "GENCONS\n OR g\n    r\n    w\n", "Error at line 20, unknown variable name:",
       "MPS read error at line 20:\n    w"},
      {"no operand", "GENCONS\n OR g\n OR h\n    r\n", "Error at line 18, no variables nor constants read:",
       "MPS read error at line 18:\n OR g"},
      {"PWL with one point", "GENCONS\n PWL p\n    x y\n    0 1\n",
       "Error around line 21, less than 2 points in PWL constraint or missing white space", ""},
      {"PWL of an unknown column", "GENCONS\n PWL p\n    x w\n    0 1\n", "Error at line 19, unknown variable name:",
       "MPS read error at line 19:\nw"},
      {"PWL point of one value", "GENCONS\n PWL p\n    x y\n    0\n", "Error at line 20, expecting a pair of values:", ""},
      {"POLY terms in rising order", "GENCONS\n POLY q\n    Options 0 0.01 0.001 -1\n    x y\n    1 1.0\n    3 2.0\n",
       "Error at line 22, wrong term order for polynomial function:", "MPS read error at line 22:\n    3 2.0"},
      {"EXPA without its base", "GENCONS\n EXPA e\n    Options 0 0.01 0.001 -1\n    x y\n",
       "Error at line 21, expecting function base a::", "MPS read error at line 21:\nENDATA"},
      {"options missing", "GENCONS\n EXP e\n    x y\n", "Error at line 19, expecting general function options::", ""},
      {"function line without its blank", "GENCONS\n LOG e\nOptions 0 0.01 0.001 -1\n",
       "Error at line 19, space at beginning of line in general function constraint section missing.", ""},
      {"function of an unknown column", "GENCONS\n COS e\n    Options 0 0.01 0.001 -1\n    w y\n",
       "Error at line 20, unknown variable names in general function constraint section:", "MPS read error at line 20:\nw"},
      {"INDICATOR type", "GENCONS\n INDICATOR g\n", "Error at line 18, parsing general constraint type not implemented:", ""},
      {"an unknown type word", "GENCONS\n FOO g\n    r\n", "Error at line 18, unknown general constraint type:",
       "MPS read error at line 18:\n FOO g"},
  };
  expect_errors(cases, std::size(cases));
  // Here the file ends straight after the header. An empty section followed by another section
  // header is accepted, as the last case of GeneralConstraintsRead shows, so it is the end of the
  // file that makes this an error.
  auto p = parse("GENCONS\n", false);
  EXPECT_EQ(p->rc, QRX_ERROR_FILE_READ);
  EXPECT_TRUE(p->logged("Error at line 17, expected general constraint:"));
}

// Five IF lines go in and two come out: a ranged row, the objective row and an undefined row are
// each skipped with a warning while the parse still succeeds. The lower-case "if" shows that the
// keyword is read without regard to case.
TEST(MpsGeneral, IndicatorsRead) {
  auto p = parse("INDICATORS\n IF c1 b 1\n if c2 x 0\n IF c3 b 1\n IF obj b 1\n IF c9 b 1\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  ASSERT_EQ(p->pm.NumIndicators, 2);
  // Row numbers count the objective row, so c1 is 1 and c2 is 2. Scenario right-hand sides use
  // another numbering, in which c1 is 0.
  EXPECT_EQ(p->pm.IndRow[0], 1);
  EXPECT_EQ(p->pm.IndCol[0], 4);
  EXPECT_EQ(p->pm.IndVal[0], 1);
  EXPECT_EQ(p->pm.IndRow[1], 2);
  EXPECT_EQ(p->pm.IndVal[1], 0);
  EXPECT_TRUE(p->logged("Warning: range row as indicator row c3 not supported and will be skipped"));
  EXPECT_TRUE(p->logged("Warning: indicator row obj for objective isn't supported and will be skipped"));
  EXPECT_TRUE(p->logged("Warning: indicator row c9 isn't defined in row section and will be skipped."));
  // When its single line is skipped, the section counts as empty: one more warning, but no error.
  auto empty = parse("INDICATORS\n IF c3 b 1\n");
  ASSERT_EQ(empty->rc, 0) << empty->error;
  EXPECT_EQ(empty->pm.NumIndicators, 0);
  EXPECT_TRUE(empty->logged("Warning: empty indicator section skipped"));
}

// An undefined row in an IF line is a warning, but an unknown column is an error, as is a value of
// 2 where 0 and 1 are accepted.
TEST(MpsGeneral, IndicatorErrors) {
  const ErrorCase cases[] = {
      {"no IF", "INDICATORS\n OF c1 b 1\n", "Error at line 18, expected indicator keyword 'IF'", "MPS read error at line 18:\n OF c1 b 1"},
      {"unknown column", "INDICATORS\n IF c1 w 1\n", "Error at line 18, unknown indicator variable name:", ""},
      {"value 2", "INDICATORS\n IF c1 b 2\n", "Error at line 18, indicator variable value incorrect:", ""},
      {"too few fields", "INDICATORS\n IF c1 b\n", "", "MPS read error at line 18:\n IF c1 b"},
  };
  expect_errors(cases, std::size(cases));
  auto p = parse("INDICATORS\n", false);
  EXPECT_EQ(p->rc, QRX_ERROR_FILE_READ);
  EXPECT_EQ(p->error, "MPS read error at line 17:\nINDICATORS");
  EXPECT_TRUE(p->logged("Error at line 17, expected indicator constraint:"));
}

// The entries of scenario s in change list l as "index:value".
std::vector<std::string> changes(const MpsParsedModel& pm, int l, int s) {
  std::vector<std::string> out;
  // Each change list l has its own start array, with scenario s holding the entries from
  // ScenStart[l][s] up to ScenStart[l][s + 1]. Equal bounds mean that the scenario changes nothing
  // in that list.
  for (std::int64_t e = pm.ScenStart[l][s]; e < pm.ScenStart[l][s + 1]; ++e)
    out.push_back(std::to_string(pm.ScenInd[l][e]) + ":" + fmt(pm.ScenVal[l][e]));
  return out;
}

// The three scenarios cover a named one with all kinds of change, one whose NAME line is blank,
// and one with a name and no changes. The second puts BOUNDS before RHS, so the order of
// subsections is free to that extent.
TEST(MpsGeneral, ScenariosRead) {
  auto p = parse(
      "SCENARIOS 3\n NAME first\n COLUMNS\n    x obj 3\n    y obj -1\n RHS\n    rhs c1 5 c2 6\n BOUNDS\n"
      "    LO BND x 1\n    UP BND x 2\n    FR BND y\n NAME\n BOUNDS\n    MI BND z\n    PL BND z\n RHS\n    RHS c3 -2\n"
      " NAME third\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  const MpsParsedModel& pm = p->pm;
  ASSERT_EQ(pm.NumScenarios, 3);
  EXPECT_STREQ(pm.ScenName[0], "first");
  EXPECT_STREQ(pm.ScenName[1], "");
  EXPECT_EQ(changes(pm, kScenObj, 0), (std::vector<std::string>{"0:3", "1:-1"}));
  // Indices leave out the objective row: c1 is 0, c2 is 1 and, in the second scenario, c3 is 2.
  EXPECT_EQ(changes(pm, kScenRHS, 0), (std::vector<std::string>{"0:5", "1:6"}));
  // FR on y yields an entry in both bound lists, -1e+30 here and 1e+30 in the upper list. MI and
  // PL below give one entry each, which together free z.
  EXPECT_EQ(changes(pm, kScenLB, 0), (std::vector<std::string>{"0:1", "1:-1e+30"}));
  EXPECT_EQ(changes(pm, kScenUB, 0), (std::vector<std::string>{"0:2", "1:1e+30"}));
  EXPECT_EQ(changes(pm, kScenLB, 1), (std::vector<std::string>{"2:-1e+30"}));
  EXPECT_EQ(changes(pm, kScenUB, 1), (std::vector<std::string>{"2:1e+30"}));
  EXPECT_EQ(changes(pm, kScenRHS, 1), (std::vector<std::string>{"2:-2"}));
  // The four change lists are numbered from 0 to 3; the last scenario must have an empty range in
  // every one.
  for (int l = 0; l < 4; ++l) EXPECT_TRUE(changes(pm, l, 2).empty());
}

// The count after SCENARIOS is binding in both directions: with one NAME for a count of 2 the
// parser stops at ENDATA, and a second NAME for a count of 1 is refused. A column may get both LO
// and UP, but UP followed by FX sets the upper bound twice. The indicator case needs its
// INDICATORS section ahead of SCENARIOS, because it is the IF line that makes a right-hand side
// for c1 unacceptable.
TEST(MpsGeneral, ScenarioErrors) {
  const ErrorCase cases[] = {
      {"two scenarios, one NAME", "SCENARIOS 2\n NAME s\n", "Error at line 19, missing scenarios, expected 2 found 1:",
       "MPS read error at line 19:\nENDATA"},
      {"UP then FX on one column", "SCENARIOS 1\n NAME s\n BOUNDS\n    UP BND x 1\n    FX BND x 2\n",
       "Error at line 21, column appears multiple times in scenario BOUNDS section:", ""},
      {"two COLUMNS subsections", "SCENARIOS 1\n NAME s\n COLUMNS\n    x obj 1\n COLUMNS\n",
       "Error at line 21, scenario has multiple COLUMNS sections or missing NAME section:", ""},
      {"RHS before NAME", "SCENARIOS 1\n RHS\n", "Error at line 18, scenario has multiple RHS sections or missing NAME section:", ""},
      {"more NAME lines than scenarios", "SCENARIOS 1\n NAME s\n NAME t\n", "Error at line 19, scenario section should have finished:", ""},
      {"right-hand side of the objective row", "SCENARIOS 1\n NAME s\n RHS\n    rhs obj 1\n", "",
       "MPS read error at line 20:\n    rhs obj 1"},
      {"right-hand side of an indicator row", "INDICATORS\n IF c1 b 1\nSCENARIOS 1\n NAME s\n RHS\n    rhs c1 1\n", "",
       "MPS read error at line 22:\n    rhs c1 1"},
      {"unknown row", "SCENARIOS 1\n NAME s\n RHS\n    rhs c9 1\n", "Error at line 20, unknown row in scenario section:", ""},
      {"unknown column", "SCENARIOS 1\n NAME s\n COLUMNS\n    w obj 1\n", "Error at line 20, unknown column in scenario section:", ""},
      {"another row in COLUMNS", "SCENARIOS 1\n NAME s\n COLUMNS\n    x c1 1\n",
       "Error at line 20, unexpected row in column scenario section:", ""},
      {"BV bound", "SCENARIOS 1\n NAME s\n BOUNDS\n    BV BND b\n", "Error at line 20, invalid BOUND keyword in scenario section:", ""},
      {"no bound kind", "SCENARIOS 1\n NAME s\n BOUNDS\n    QQ BND x 1\n", "Error at line 20, expected BOUND keyword in scenario section:", ""},
      {"count 0", "SCENARIOS 0\n", "Error reading number of scenarios at line 17", "MPS reader: failed to read number of scenarios"},
      {"a line outside any subsection", "SCENARIOS 1\n NAME s\n    x obj 1\n", "", "MPS read error at line 19:\n    x obj 1"},
      {"a line without its blank", "SCENARIOS 1\n NAME s\nCOLUMNS\n",
       "Error at line 19, space at beginning of line in scenario section missing:", ""},
  };
  expect_errors(cases, std::size(cases));
  // The end of the file has no text to quote, so the message gives the last line read, 18, and
  // names the section.
  auto p = parse("SCENARIOS 1\n NAME s\n", false);
  EXPECT_EQ(p->rc, QRX_ERROR_FILE_READ);
  EXPECT_EQ(p->error, "MPS read error at line 18:\nend of file in SCENARIOS section");
  // The shared head has a single objective, so this case brings a file of its own with two N rows
  // that carry objective fields. Either feature may be used alone; the combination is rejected.
  auto multi = mpstest::parse("NAME t\nROWS\n N  obj1  1  1  0  0\n N  obj2  0  1  0  0\n L c1\nCOLUMNS\n"
                              "    x obj1 1 c1 1\n"
                              "SCENARIOS 1\n NAME s\nENDATA\n");
  EXPECT_EQ(multi->rc, QRX_ERROR_FILE_READ);
  EXPECT_EQ(multi->error, "MPS reader: scenario feature is incompatible with multi-objective feature");
}

// ---- models through the writer and the reader ----

using Env = mpstest::ReadEnv;
using mpstest::int_attr;

std::vector<double> dbl_array(QRXmodel* m, const char* name, int n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  // An empty vector may hand out a null data pointer, so nothing is asked of the library when n is
  // 0.
  if (n > 0) {
    EXPECT_EQ(QRXgetdblattrarray(m, name, 0, n, v.data()), 0) << name;
  }
  return v;
}

// A general constraint as text: every field the record holds.
std::string record(const GenConstrRecord* r) {
  // A null StoredName prints as an empty field, which makes an unnamed constraint compare equal to
  // one with an empty name.
  std::string s = std::string(genconstrs_type_name(r->Type)) + "|" + (r->StoredName ? r->StoredName : "") + "|" +
                  std::to_string(r->Var1) + "," + std::to_string(r->Var2) + "|";
  // Ind, Val and ValY are optional arrays of Count entries, and an absent one adds nothing. The
  // entries are interleaved, so a PWL point prints as its x followed by its y.
  for (int k = 0; k < r->Count; ++k) {
    if (r->Ind) s += std::to_string(r->Ind[k]) + ",";
    if (r->Val) s += fmt(r->Val[k]) + ",";
    if (r->ValY) s += fmt(r->ValY[k]) + ",";
  }
  s += "|" + fmt(r->Scalar) + "|";
  // Sense and the four approximation options are added just for the types they belong to, so
  // differences in those fields on another type go unnoticed.
  if (r->Type == kGenIndicator) s += r->Sense;
  if (genconstrs_is_function_type(r->Type))
    s += std::to_string(r->FuncPieces) + "," + fmt(r->FuncPieceLength) + "," + fmt(r->FuncPieceError) + "," +
         fmt(r->FuncPieceRatio);
  return s;
}

// The reader adds the indicators after the other general constraints: compared in
// sorted order.
std::vector<std::string> records(QRXmodel* m) {
  std::vector<std::string> out;
  // Reads the model's internal records directly, so pending changes must have been applied with
  // QRXupdatemodel first.
  for (int k = 0; k < m->Data->NumGenConstrs; ++k) out.push_back(record(m->Data->GenConstrs[k]));
  std::sort(out.begin(), out.end());
  return out;
}

// Scenario s's values of one scenario attribute over n elements.
std::vector<double> scenario(QRXmodel* m, const char* attr, int s, int n) {
  // The scenario attributes refer to the scenario chosen by this parameter in the model's own
  // environment. The setting stays in place after the return, which expect_same() relies on when
  // it reads the scenario name.
  EXPECT_EQ(QRXsetintparam(QRXgetenv(m), "ScenarioNumber", s), 0);
  return dbl_array(m, attr, n);
}

// Compares bounds, objectives, right-hand sides, general constraints, scenarios and the several
// objectives by value. SOS, quadratic constraints and matrix entries are compared by count alone;
// the round-trip test covers their content by comparing two written files.
void expect_same(QRXmodel* a, QRXmodel* b) {
  for (const char* attr : {"NumVars", "NumConstrs", "NumNZs", "NumQConstrs", "NumSOS", "NumGenConstrs", "NumScenarios",
                           "NumObj", "ModelSense"})
    EXPECT_EQ(int_attr(a, attr), int_attr(b, attr)) << attr;
  // The sizes come from a and are used for both models, so after a mismatch in the counts above,
  // the later messages are mostly follow-on failures.
  const int n = int_attr(a, "NumVars"), m = int_attr(a, "NumConstrs");
  for (const char* attr : {"Obj", "LB", "UB"}) EXPECT_EQ(dbl_array(a, attr, n), dbl_array(b, attr, n)) << attr;
  EXPECT_EQ(dbl_array(a, "RHS", m), dbl_array(b, "RHS", m));
  EXPECT_EQ(records(a), records(b));
  for (int s = 0; s < int_attr(a, "NumScenarios"); ++s) {
    for (const char* attr : {"ScenNObj", "ScenNLB", "ScenNUB"})
      EXPECT_EQ(scenario(a, attr, s, n), scenario(b, attr, s, n)) << attr << s;
    EXPECT_EQ(scenario(a, "ScenNRHS", s, m), scenario(b, "ScenNRHS", s, m)) << s;
    // The calls to scenario() just above have left ScenarioNumber at s in both environments, so
    // these names belong to scenario s. Moving this ahead of them would read the names of an
    // earlier selection.
    char *na = nullptr, *nb = nullptr;
    EXPECT_EQ(QRXgetstrattr(a, "ScenNName", &na), 0);
    EXPECT_EQ(QRXgetstrattr(b, "ScenNName", &nb), 0);
    EXPECT_STREQ(na, nb);
  }
  // The loop selects objective k in both models, so it must not start when b has fewer objectives
  // than a.
  ASSERT_EQ(a->Data->NumObj, b->Data->NumObj);
  for (int k = 0; k < a->Data->NumObj; ++k) {
    EXPECT_EQ(QRXsetintparam(QRXgetenv(a), "ObjNumber", k), 0);
    EXPECT_EQ(QRXsetintparam(QRXgetenv(b), "ObjNumber", k), 0);
    EXPECT_EQ(dbl_array(a, "ObjN", n), dbl_array(b, "ObjN", n)) << k;
    for (const char* attr : {"ObjNCon", "ObjNWeight", "ObjNAbsTol", "ObjNRelTol"}) {
      // Different starting values keep two failed reads from passing as equal.
      double x = 0, y = 1;
      EXPECT_EQ(QRXgetdblattr(a, attr, &x), 0);
      EXPECT_EQ(QRXgetdblattr(b, attr, &y), 0);
      EXPECT_EQ(x, y) << attr << k;
    }
    EXPECT_EQ(int_attr(a, "ObjNPriority"), int_attr(b, "ObjNPriority"));
  }
}

// x, y, z, r, b, b2, w with three linear constraints, SOS, a quadratic objective and
// constraint, a piecewise-linear objective term on w, two indicators, every other
// general-constraint type (options included) and two scenarios.
QRXmodel* everything(Env& e) {
  QRXmodel* m = nullptr;
  double obj[] = {1, -2, 0, 0.5, 0, 1, 0};
  double lb[] = {0, -5, 0, -1e30, 0, 0, 0}, ub[] = {10, 5, 1e30, 1e30, 1, 1, 4};
  char vtype[] = {'C', 'C', 'C', 'C', 'B', 'B', 'C'};
  const char* names[] = {"x", "y", "z", "r", "b", "b2", "w"};
  EXPECT_EQ(QRXnewmodel(e.env, &m, "all", 7, obj, lb, ub, vtype, const_cast<char**>(names)), 0);
  // Handing the model to the environment's list at once gets it freed by the ReadEnv destructor,
  // before the environment itself.
  e.models.push_back(m);
  int i1[] = {0, 1}, i2[] = {1, 2}, i3[] = {0, 2};
  double v1[] = {1, 1}, v2[] = {1, 1}, v3[] = {1, -1};
  EXPECT_EQ(QRXaddconstr(m, 2, i1, v1, '<', 8, "c1"), 0);
  EXPECT_EQ(QRXaddconstr(m, 2, i2, v2, '>', 1, "c2"), 0);
  EXPECT_EQ(QRXaddconstr(m, 2, i3, v3, '=', 0, "c3"), 0);
  int qr[] = {0}, qc[] = {0};
  double qv[] = {1};
  EXPECT_EQ(QRXaddqpterms(m, 1, qr, qc, qv), 0);
  int li[] = {0}, r1[] = {0}, c1[] = {1};
  double lv[] = {1}, q1[] = {2};
  EXPECT_EQ(QRXaddqconstr(m, 1, li, lv, 1, r1, c1, q1, '<', 20, "qa"), 0);
  // Set 1 has type 1 and holds b and b2 with weights 1 and 2; set 2 has type 2 and holds x, y and
  // z with weights 1, 2 and 3. The starts 0 and 2 split the shared arrays.
  int types[] = {1, 2}, beg[] = {0, 2}, ind[] = {4, 5, 0, 1, 2};
  double w[] = {1, 2, 1, 2, 3};
  EXPECT_EQ(QRXaddsos(m, 2, 5, types, beg, ind, w), 0);
  double px[] = {0, 1, 4}, py[] = {0, 2, 2.5};
  EXPECT_EQ(QRXsetpwlobj(m, 6, 3, px, py), 0);
  // The first indicator asks for x + y <= 3 when b is 1, the second for x - z >= -1 when b2 is 0,
  // so both trigger values and two senses go through the file.
  EXPECT_EQ(QRXaddgenconstrIndicator(m, "ind1", 4, 1, 2, i1, v1, '<', 3), 0);
  EXPECT_EQ(QRXaddgenconstrIndicator(m, "ind2", 5, 0, 2, i3, v3, '>', -1), 0);
  int xy[] = {0, 1}, bb[] = {5};
  EXPECT_EQ(QRXaddgenconstrMax(m, "mx", 3, 2, xy, 2), 0);
  // The infinite constant means that the minimum has no constant operand, unlike the maximum above
  // with its 2.
  EXPECT_EQ(QRXaddgenconstrMin(m, "mn", 3, 2, xy, 1e30), 0);
  EXPECT_EQ(QRXaddgenconstrAbs(m, "ab", 3, 1), 0);
  EXPECT_EQ(QRXaddgenconstrAnd(m, "an", 4, 1, bb), 0);
  // A null list with count 0 covers a constraint that has nothing but its resultant.
  EXPECT_EQ(QRXaddgenconstrOr(m, "or1", 5, 0, nullptr), 0);
  EXPECT_EQ(QRXaddgenconstrNorm(m, "n2", 3, 2, xy, 2), 0);
  // 1e100 is the value the parser stores for NORM INF, so this one has to survive as the word INF
  // or its equal.
  EXPECT_EQ(QRXaddgenconstrNorm(m, "ninf", 3, 2, xy, 1e100), 0);
  double gx[] = {0, 1, 2}, gy[] = {1, 0, 1.5};
  EXPECT_EQ(QRXaddgenconstrPWL(m, "pw", 0, 6, 3, gx, gy), 0);
  double poly[] = {2, 0, 1};
  EXPECT_EQ(QRXaddgenconstrPoly(m, "po", 0, 1, 3, poly, "FuncPieces=5 FuncPieceRatio=0.5"), 0);
  EXPECT_EQ(QRXaddgenconstrExp(m, "ex", 0, 1, "FuncPieceLength=0.25 FuncPieces=1"), 0);
  EXPECT_EQ(QRXaddgenconstrExpA(m, "ea", 0, 1, 2, ""), 0);
  EXPECT_EQ(QRXaddgenconstrLog(m, "lo", 0, 1, "FuncPieceError=0.01 FuncPieces=-1"), 0);
  EXPECT_EQ(QRXaddgenconstrLogA(m, "la", 0, 1, 10, ""), 0);
  EXPECT_EQ(QRXaddgenconstrPow(m, "pow", 0, 1, 3, ""), 0);
  EXPECT_EQ(QRXaddgenconstrSin(m, "si", 0, 1, ""), 0);
  EXPECT_EQ(QRXaddgenconstrCos(m, "co", 0, 1, ""), 0);
  // The empty name puts an unnamed constraint through the writer and reader.
  EXPECT_EQ(QRXaddgenconstrTan(m, "", 0, 1, ""), 0);
  // The scenarios must exist before ScenarioNumber can select one of them; from then on each ScenN
  // value goes to the scenario selected at that moment.
  EXPECT_EQ(QRXsetintattr(m, "NumScenarios", 2), 0);
  SolverEnv* menv = QRXgetenv(m);
  EXPECT_EQ(QRXsetintparam(menv, "ScenarioNumber", 0), 0);
  EXPECT_EQ(QRXsetstrattr(m, "ScenNName", "low"), 0);
  EXPECT_EQ(QRXsetdblattrelement(m, "ScenNObj", 0, 3), 0);
  EXPECT_EQ(QRXsetdblattrelement(m, "ScenNRHS", 0, 9), 0);
  EXPECT_EQ(QRXsetdblattrelement(m, "ScenNRHS", 1, -2), 0);
  EXPECT_EQ(QRXsetdblattrelement(m, "ScenNLB", 1, -1), 0);
  EXPECT_EQ(QRXsetdblattrelement(m, "ScenNUB", 1, 1), 0);
  // Just the upper bound of z changes here, and just its lower bound in the second scenario, so a
  // one-sided change must not bring the other side along.
  EXPECT_EQ(QRXsetdblattrelement(m, "ScenNUB", 2, 7), 0);
  EXPECT_EQ(QRXsetintparam(menv, "ScenarioNumber", 1), 0);
  EXPECT_EQ(QRXsetstrattr(m, "ScenNName", "high"), 0);
  // These equal the bounds r already has in the base model, whereas w below gets equal bounds and
  // is thereby fixed at 2.
  EXPECT_EQ(QRXsetdblattrelement(m, "ScenNLB", 3, -1e30), 0);
  EXPECT_EQ(QRXsetdblattrelement(m, "ScenNUB", 3, 1e30), 0);
  EXPECT_EQ(QRXsetdblattrelement(m, "ScenNLB", 6, 2), 0);
  EXPECT_EQ(QRXsetdblattrelement(m, "ScenNUB", 6, 2), 0);
  EXPECT_EQ(QRXsetdblattrelement(m, "ScenNLB", 2, -1e30), 0);
  EXPECT_EQ(QRXsetintparam(menv, "ScenarioNumber", 0), 0);
  EXPECT_EQ(QRXupdatemodel(m), 0) << QRXgeterrormsg(e.env);
  return m;
}

TEST(MpsGeneral, AModelWithEveryPartMakesTheRoundTrip) {
  // Locals are destroyed in reverse order, so the environment and its models go before the
  // directory that holds their files.
  envtest::ScratchDir dir;
  Env e;
  QRXmodel* m = everything(e);
  // Two indicators and 17 others: seven simple ones from mx to ninf, one PWL and nine functions. A
  // constraint added to everything() changes this number.
  ASSERT_EQ(int_attr(m, "NumGenConstrs"), 19);
  ASSERT_EQ(QRXwrite(m, "all.mps"), 0) << QRXgeterrormsg(e.env);
  QRXmodel* back = e.read("all.mps");
  ASSERT_NE(back, nullptr);
  expect_same(m, back);
  ASSERT_EQ(QRXwrite(back, "all2.mps"), 0) << QRXgeterrormsg(e.env);
  // Writing the model that was read back must reproduce the first file exactly. This catches
  // differences in parts that expect_same() only counts, such as SOS members and quadratic terms.
  EXPECT_EQ(envtest::read_text("all.mps"), envtest::read_text("all2.mps"));
}

// Three objectives, one with a piecewise-linear term on x.
QRXmodel* three_objectives(Env& e) {
  QRXmodel* m = nullptr;
  double obj[] = {1, 0, 0};
  const char* names[] = {"x", "y", "z"};
  EXPECT_EQ(QRXnewmodel(e.env, &m, "multi", 3, obj, nullptr, nullptr, nullptr, const_cast<char**>(names)), 0);
  e.models.push_back(m);
  int i1[] = {0, 1};
  double v1[] = {1, 1};
  EXPECT_EQ(QRXaddconstr(m, 2, i1, v1, '<', 4, "c1"), 0);
  int l0[] = {0}, l1[] = {1}, l2[] = {0, 1};
  double c0[] = {1}, c1[] = {-1}, c2[] = {2, 0.5};
  EXPECT_EQ(QRXsetobjectiven(m, 0, 2, 1, 0, 0, "first", 0, 1, l0, c0), 0);
  // The three objectives differ in their numbers, and the third has a null name and two terms, so
  // values mixed up between objectives would show.
  EXPECT_EQ(QRXsetobjectiven(m, 1, 1, 0.5, 0.1, 0.01, "second", 3, 1, l1, c1), 0);
  EXPECT_EQ(QRXsetobjectiven(m, 2, 0, -1, 0, 0, nullptr, -1.5, 2, l2, c2), 0);
  double px[] = {0, 1, 2}, py[] = {0, 1, 3};
  // The term is placed on column 2, which is z, with the points (0,0), (1,1) and (2,3).
  EXPECT_EQ(QRXsetpwlobj(m, 2, 3, px, py), 0);
  EXPECT_EQ(QRXupdatemodel(m), 0) << QRXgeterrormsg(e.env);
  return m;
}

// Indicator rows leave the linear constraints (and their lazy block); scenario
// right-hand sides follow the rows past a quadratic constraint.
TEST(MpsGeneral, IndicatorRowsAndScenarioRowsInTheBuiltModel) {
  envtest::ScratchDir dir;
  Env e;
  // Of the four constraint rows, QCMATRIX turns q1 into a quadratic constraint and the IF line
  // turns c2 into an indicator, which leaves c1 and c3 as linear rows 0 and 1. Both c2 and c3
  // stand in the LAZYCONS block, so c2 also has to lose its lazy mark.
  envtest::write_text("i.mps",
                      "NAME i\nROWS\n N obj\n L q1\n L c1\nLAZYCONS\n G c2\n L c3\nCOLUMNS\n    x obj 1 q1 1\n"
                      "    x c1 1 c2 2\n    y c2 -1 c3 1\n    b c1 1\nRHS\n    rhs c2 1 c3 5\nBOUNDS\n BV bnd b\n"
                      "QCMATRIX q1\n    x x 1\nINDICATORS\n IF c2 b 1\nSCENARIOS 1\n NAME s\n RHS\n    rhs c3 7\nENDATA\n");
  QRXmodel* m = e.read("i.mps");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(e.log.has("Warning: indicator constraint c2 cannot be lazy (lazyness removed)"));
  ASSERT_EQ(int_attr(m, "NumConstrs"), 2);  // c1, c3
  EXPECT_EQ(int_attr(m, "NumQConstrs"), 1);
  // The filler -9 is not an expected value, so an element the call leaves unwritten shows up. c1
  // comes before the LAZYCONS block and gets 0; c3 gets 1.
  std::vector<int> lazy(2, -9);
  ASSERT_EQ(QRXgetintattrarray(m, "Lazy", 0, 2, lazy.data()), 0);
  EXPECT_EQ(lazy, (std::vector<int>{0, 1}));
  int binvar = -1, binval = -1, nvars = 0;
  int ind[4];
  double val[4], rhs = 0;
  char sense = 0;
  ASSERT_EQ(QRXgetgenconstrIndicator(m, 0, &binvar, &binval, &nvars, ind, val, &sense, &rhs), 0);
  EXPECT_EQ(binvar, 2);
  EXPECT_EQ(binval, 1);
  // The count is asserted before the entries are read, as the elements of ind and val past it are
  // not set here.
  ASSERT_EQ(nvars, 2);
  EXPECT_EQ(val[0], 2);
  EXPECT_EQ(val[1], -1);
  EXPECT_EQ(sense, '>');
  EXPECT_EQ(rhs, 1);
  // c3 is the fourth constraint row of the file but linear row 1 of the model. Its scenario value
  // 7 must land there in place of 5, past the places that q1 and c2 gave up.
  EXPECT_EQ(scenario(m, "ScenNRHS", 0, 2)[1], 7);
}

// Several objectives need a model of their own, because the reader refuses a file that combines
// them with scenarios, which everything() contains.
TEST(MpsGeneral, SeveralObjectivesMakeTheRoundTrip) {
  envtest::ScratchDir dir;
  Env e;
  QRXmodel* m = three_objectives(e);
  ASSERT_EQ(int_attr(m, "NumObj"), 3);
  ASSERT_EQ(QRXwrite(m, "multi.mps"), 0) << QRXgeterrormsg(e.env);
  QRXmodel* back = e.read("multi.mps");
  ASSERT_NE(back, nullptr);
  expect_same(m, back);
}

}  // namespace
