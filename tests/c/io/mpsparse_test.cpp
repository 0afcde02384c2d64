// The MPS parser on small hand-written files: every section's rules, the fixed
// column fallback, numbers, warnings and every error with its message.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "io/mps_parsed.h"
#include "io/mpsrw.h"
#include "quorix_c.h"
#include "runtime/envtest.h"

namespace {

// Feeds short MPS texts to the parser through mpstest::parse and compares the return code, the
// recorded error, the logged lines and the arrays of the parsed model with values worked out by
// hand. Most checks find a row or column by name with p->row or p->col and then index the arrays
// of p->pm with the result. Bounds and errors are table-driven, one small text per case; number
// parsing is checked by calling mpsrw_read_number directly with an environment of its own. Line
// numbers in expected messages count the lines of the text from 1, so adding or removing a line in
// an input shifts them. Here kInf is the value of a bound that is absent or removed, while a
// number too large for a double shows up as INFINITY instead.
constexpr double kInf = 1e30;

using mpstest::at;
using mpstest::parse;
using mpstest::parse_file;
using mpstest::Parsed;

// Three ranged rows drive most of the arithmetic here. Each keeps one equality row and gains a
// column s whose bounds carry the width of the range, so the model ends with the columns x, y, z
// and three more.
TEST(MpsParse, AnLpWithEverySectionOfTheCore) {
  auto p = parse(
      "* a comment line\n"
      "NAME          small\n"
      "ROWS\n"
      " N  cost\n"
      " L  lim\n"
      " G  low\n"
      " E  eq\n"
      "COLUMNS\n"
      "    x         cost      1            lim       2\n"
      "    x         low       1\n"
      "    y         cost      -3           eq        1.5\n"
      "    z\n"
      "RHS\n"
      "    rhs       lim       4            cost      -7\n"
      "    rhs       eq        2\n"
      "RANGES\n"
      "    rng       lim       3            low       -2\n"
      "    rng       eq        5\n"
      "BOUNDS\n"
      " UP bnd       x         -1\n"
      " FR bnd       z\n"
      "ENDATA\n");
  // This has to stop the test: a failed read hands over no arrays, as MpsErrors checks with
  // ColStart and Names, and the lines below index into them.
  ASSERT_EQ(p->rc, 0) << p->error;
  const MpsParsedModel& pm = p->pm;
  EXPECT_STREQ(pm.ModelName, "small");
  EXPECT_EQ(pm.ObjSense, 1);
  ASSERT_EQ(pm.NumRows, 4);
  EXPECT_STREQ(pm.RowName[0], "cost");
  EXPECT_EQ(pm.Sense[0], 'N');
  EXPECT_EQ(pm.NumNRows, 1);
  // Ranged rows become '=' rows with a range column each.
  EXPECT_EQ(pm.Sense[p->row("lim")], '=');
  EXPECT_EQ(pm.Sense[p->row("low")], '=');
  EXPECT_EQ(pm.Sense[p->row("eq")], '=');
  // Row 0 is the objective, and its RHS entry is kept with the sign it has in the file.
  EXPECT_EQ(pm.Rhs[0], -7);
  EXPECT_EQ(pm.Rhs[p->row("lim")], 4);
  // With coefficient 1 and s in [0, 5], 1.5 y + s = 7 holds the activity between 2 and 7, so the
  // right-hand side has to be moved up from 2.
  EXPECT_EQ(pm.Rhs[p->row("eq")], 7);  // 2 plus the positive range 5
  // x, y and z, then one range column each for lim, low and eq.
  ASSERT_EQ(pm.NumCols, 6);
  const int x = p->col("x"), y = p->col("y"), z = p->col("z");
  EXPECT_EQ(p->coef(0, x), 1);
  EXPECT_EQ(p->coef(p->row("lim"), x), 2);
  EXPECT_EQ(p->coef(p->row("low"), x), 1);
  EXPECT_EQ(p->coef(0, y), -3);
  EXPECT_EQ(p->coef(p->row("eq"), y), 1.5);
  // A COLUMNS line with a name and no pairs still creates the column, which is what lets the FR
  // bound find z later.
  EXPECT_EQ(p->entries(z), 0);
  // UP -1 on a column with lower bound 0 makes it free below.
  EXPECT_EQ(pm.Lb[x], -kInf);
  EXPECT_EQ(pm.Ub[x], -1);
  EXPECT_EQ(pm.Lb[z], -kInf);
  EXPECT_EQ(pm.Ub[z], kInf);
  EXPECT_EQ(pm.Lb[y], 0);
  EXPECT_EQ(pm.Ub[y], kInf);
  // What a range column should look like: its coefficient in its own row and its upper bound; the
  // lower bound is 0 in each case.
  struct Range {
    const char* row;
    double coef, ub;
  };
  // For lim, 2 x + s = 4 with s in [0, 3] gives an activity from 1 to 4. For low the coefficient
  // is -1, so x - s = 0 with s in [0, 2] reaches upward from the right-hand side. The range of low
  // is written as -2, but on an inequality row only its size counts.
  for (const Range& r : {Range{"lim", 1, 3}, Range{"low", -1, 2}, Range{"eq", 1, 5}}) {
    const int j = p->col(std::string("MPS_Rg") + r.row);
    ASSERT_GE(j, 0) << r.row;
    EXPECT_EQ(pm.VType[j], 'C');
    EXPECT_EQ(pm.Lb[j], 0);
    EXPECT_EQ(pm.Ub[j], r.ub) << r.row;
    EXPECT_EQ(p->entries(j), 1);
    EXPECT_EQ(p->coef(p->row(r.row), j), r.coef) << r.row;
  }
  // Without a USERCUTS or LAZYCONS section the entry holds this marker and not a row position, so
  // test for it before using the value as one.
  EXPECT_EQ(pm.LazyStart[0], kMpsNoLazy);
}

// On an equality row the sign of the range picks the side. A positive range raises the right-hand
// side, as for eq above (2 becomes 7), whereas a negative one leaves it alone: x + s = 10 with s
// in [0, 3]. The upper bound is the size of the range, 3, in either case.
TEST(MpsParse, ANegativeRangeOnAnEqualityRowReachesBelow) {
  auto p = parse("NAME\nROWS\n N obj\n E e\nCOLUMNS\n x obj 1 e 1\nRHS\n r e 10\nRANGES\n r e -3\nENDATA\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  const int j = p->col("MPS_Rge");
  ASSERT_GE(j, 0);
  EXPECT_EQ(p->pm.Ub[j], 3);
  EXPECT_EQ(p->coef(p->row("e"), j), 1);
  EXPECT_EQ(p->pm.Rhs[p->row("e")], 10);  // activity between 7 and 10
}

// The numbers given to at() are 1-based start columns of the fixed layout. Split at blanks, "my
// col" would become two fields, so these lines can only be understood by position. The objective
// entry stands in the second pair, at columns 40 and 50, to cover that half of the line as well.
TEST(MpsParse, FixedColumnsLetNamesHoldBlanks) {
  const std::string text = "NAME\nROWS\n N  obj\n L  r1\nCOLUMNS\n" +
                           at({{5, "my col"}, {15, "r1"}, {25, "2.5"}, {40, "obj"}, {50, "-1"}}) +
                           at({{5, "other"}, {15, "r1"}, {25, "1"}}) + "RHS\n" +
                           at({{5, "RHS"}, {15, "r1"}, {25, "4"}}) + "BOUNDS\n" +
                           at({{2, "UP"}, {5, "BND"}, {15, "my col"}, {25, "8"}}) +
                           at({{2, "MI"}, {5, "BND"}, {15, "other"}}) + "ENDATA\n";
  auto p = parse(text);
  ASSERT_EQ(p->rc, 0) << p->error;
  const int j = p->col("my col");
  ASSERT_GE(j, 0);
  EXPECT_EQ(p->coef(p->row("r1"), j), 2.5);
  EXPECT_EQ(p->coef(0, j), -1);
  EXPECT_EQ(p->pm.Rhs[p->row("r1")], 4);
  EXPECT_EQ(p->pm.Ub[j], 8);
  EXPECT_EQ(p->pm.Lb[p->col("other")], -kInf);
}

// Fixed columns whose names hold blanks can split into as many fields as a free line
// has: a free reading that names no known row or column, where the fixed columns
// name known ones, is a fixed line (as in netlib's forplan).
TEST(MpsParse, FixedNamesWithBlanksThatLookLikeFreeFields) {
  // The field count alone cannot decide these lines. The first one splits into x, BR, 1, 1 and 1.,
  // which has the shape of a column name with two row and value pairs, but no row is called BR,
  // while the text at column 15 is the known row "BR   1 1". The choice therefore depends on
  // looking names up among the rows and columns read so far.
  const std::string text =
      "NAME\nROWS\n N  obj\n L  BR   1 1\n E  AZ 100\n G  c\nCOLUMNS\n" +
      at({{5, "x"}, {15, "BR   1 1"}, {25, "1."}}) +              // x, BR, 1, 1, 1.: a free 5-field form
      at({{5, "A   22 1"}, {15, "AZ 100"}, {25, "2."}}) + at({{5, "A   83 1"}, {15, "c"}, {25, "3."}}) +
      at({{5, "free"}, {15, "c"}, {25, "1"}}) + "RHS\n" +
      at({{5, "RHS 1"}, {15, "AZ 100"}, {25, "2800."}}) +          // RHS, 1, AZ, 100, 2800.
      at({{5, "RHS 1"}, {15, "c"}, {25, "5"}}) + "RANGES\n" +
      at({{5, "RNG 1"}, {15, "BR   1 1"}, {25, "7"}}) + "BOUNDS\n" +
      at({{2, "FX"}, {5, "BND-1"}, {15, "A   22 1"}, {25, "2640."}}) +  // FX, BND-1, A, 22, 1, 2640.
      at({{2, "FR"}, {5, "BND-1"}, {15, "A   83 1"}}) +                // FR, BND-1, A, 83, 1
      " UP BND-1 free 9\n" + "ENDATA\n";
  auto p = parse(text);
  ASSERT_EQ(p->rc, 0) << p->error;
  // The free reading that is given up must leave no trace: a "not defined" warning logged before
  // the fixed columns are tried would fail here.
  EXPECT_EQ(p->count_logged("Warning"), 0);
  const int x = p->col("x"), a22 = p->col("A   22 1"), a83 = p->col("A   83 1"), f = p->col("free");
  ASSERT_EQ(p->pm.NumCols, 5);  // and the range column of BR   1 1
  EXPECT_EQ(p->coef(p->row("BR   1 1"), x), 1);
  EXPECT_EQ(p->coef(p->row("AZ 100"), a22), 2);
  EXPECT_EQ(p->coef(p->row("c"), a83), 3);
  EXPECT_EQ(p->pm.Rhs[p->row("AZ 100")], 2800);
  EXPECT_EQ(p->pm.Rhs[p->row("c")], 5);
  EXPECT_EQ(p->pm.Ub[p->col("MPS_RgBR   1 1")], 7);
  EXPECT_EQ(p->pm.Lb[a22], 2640);
  EXPECT_EQ(p->pm.Ub[a22], 2640);
  EXPECT_EQ(p->pm.Lb[a83], -kInf);
  // This bound is written in free form among fixed lines, so the layout is chosen line by line and
  // not once for the file.
  EXPECT_EQ(p->pm.Ub[f], 9);
  // A free line whose row does not exist stays a free line with its warning.
  auto q = parse("NAME\nROWS\n N obj\nCOLUMNS\n x nope 1\nENDATA\n");
  ASSERT_EQ(q->rc, 0) << q->error;
  EXPECT_TRUE(q->logged("Warning: row name nope in column section at line 5 not defined."));
}

// Infinite objective coefficients, right-hand sides and bounds are no error: the
// model store holds them as its largest values.
TEST(MpsParse, InfiniteValuesOutsideTheMatrix) {
  // 1e400 overflows a double and is read as INFINITY, the same as the word inf. The constraint
  // coefficient stays finite on purpose, because an infinite one ends the read, as the
  // infinite_coefficient case of MpsErrors shows.
  auto p = parse("NAME\nROWS\n N obj\n L r\nCOLUMNS\n x obj 1e400 r 1\nRHS\n rhs r inf\nBOUNDS\n UP b x 1e400\nENDATA\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  EXPECT_EQ(p->coef(0, 0), INFINITY);
  // The right-hand side comes back as 1e100, unlike the objective coefficient and the bound, which
  // stay INFINITY.
  EXPECT_EQ(p->pm.Rhs[p->row("r")], 1e100);
  EXPECT_EQ(p->pm.Ub[0], INFINITY);
}

// The sense may stand in column 2, in column 3 or further right, and the name may hold a blank
// when it runs to the end of a short line. The parsed model stores '>' and '=' in place of the
// letters G and E.
TEST(MpsParse, RowLinesInEveryLayout) {
  auto p = parse(
      "NAME\nROWS\n"
      "    N  obj\n"      // columns 2 and 3 blank: the sense is the first character
      " L  a b\n"        // short line: the name runs to the end
      " G  long_name_here\n"
      "  E eq\n"          // sense in column 3
      " e  lower\n"       // sense letters in any case
      "COLUMNS\n x obj 1\nENDATA\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  EXPECT_STREQ(p->pm.RowName[0], "obj");
  EXPECT_GE(p->row("a b"), 1);
  EXPECT_EQ(p->pm.Sense[p->row("long_name_here")], '>');
  EXPECT_EQ(p->pm.Sense[p->row("eq")], '=');
  EXPECT_EQ(p->pm.Sense[p->row("lower")], '=');
}

// A column between INTORG and INTEND has type 'I' and, with no bound of its own, the range [0, 1].
// The bounds section then changes each column in a different way, so every expected row below
// stands for one rule.
TEST(MpsParse, IntegerMarkersAndTheBoundsOfIntegerColumns) {
  auto p = parse(
      "NAME\nROWS\n N obj\n L r\nCOLUMNS\n"
      "    MARKER    'MARKER'  'INTORG'\n"
      "    i1 r 1\n    i2 r 1\n    i3 r 1\n    i4 r 1\n    i5 r 1\n    i6 r 1\n"
      "    MARKER    'MARKER'  'INTEND'\n"
      "    c r 1\n"
      "    MARKER    'MARKER'  'BOGUS'\n"
      "BOUNDS\n"
      " LI b i2 2\n"
      " UP b i3 5\n"
      " UP b i4 5\n BV b i4\n"
      " SC b i5 4\n"
      " MI b i6\n"
      " BV b c\n"
      "ENDATA\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  const MpsParsedModel& pm = p->pm;
  struct Want {
    const char* name;
    char type;
    double lb, ub;
  };
  // i1 keeps the default upper bound 1. LI and MI set only a lower bound, yet they also lift that
  // default, so i2 and i6 end at kInf. BV replaces the earlier UP 5 of i4 and turns the continuous
  // c binary. SC on the integer column i5 gives 'N', where a continuous column would get 'S'.
  for (const Want& w : {Want{"i1", 'I', 0, 1}, Want{"i2", 'I', 2, kInf}, Want{"i3", 'I', 0, 5},
                        Want{"i4", 'B', 0, 1}, Want{"i5", 'N', 0, 4}, Want{"i6", 'I', -kInf, kInf},
                        Want{"c", 'B', 0, 1}}) {
    const int j = p->col(w.name);
    ASSERT_GE(j, 0) << w.name;
    EXPECT_EQ(pm.VType[j], w.type) << w.name;
    EXPECT_EQ(pm.Lb[j], w.lb) << w.name;
    EXPECT_EQ(pm.Ub[j], w.ub) << w.name;
  }
  // An unknown marker word is only a warning; the read goes on and the bounds after it still
  // apply.
  EXPECT_TRUE(p->logged("Warning: marker at line 15 is wrong."));
}

// One set of bound lines for a model whose single column x starts as continuous with bounds [0,
// kInf], and the type and bounds x must have afterwards.
struct BoundCase {
  const char* name;
  const char* lines;
  char type;
  double lb, ub;
  const char* warning;  // nullptr: none
};

class MpsBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(MpsBounds, ApplyToAContinuousColumn) {
  const BoundCase& c = GetParam();
  auto p = parse(std::string("NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\nBOUNDS\n") + c.lines + "ENDATA\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  EXPECT_EQ(p->pm.VType[0], c.type);
  EXPECT_EQ(p->pm.Lb[0], c.lb);
  EXPECT_EQ(p->pm.Ub[0], c.ub);
  // With a null warning, only the type and the bounds are compared.
  if (c.warning) {
    EXPECT_TRUE(p->logged(c.warning)) << c.warning;
  }
}

// The first value given for a side wins: LO 1 then LO 2 keeps 1, and the second pair of "UP b x 6
// x 7" is dropped. PL counts as an upper bound, so after UP 3 it is a duplicate. FX after LO is
// dropped whole, leaving [1, kInf]. BV is the exception and replaces an earlier UP with [0, 1]. A
// negative UP frees the lower side only if no LO was given: after LO 0 the result is [0, -5],
// which the parser passes on without an error.
INSTANTIATE_TEST_SUITE_P(
    Types, MpsBounds,
    ::testing::Values(
        BoundCase{"lo", " LO b x -2\n", 'C', -2, kInf, nullptr},
        BoundCase{"up", " UP b x 3\n", 'C', 0, 3, nullptr},
        BoundCase{"fx", " FX b x 4\n", 'C', 4, 4, nullptr},
        BoundCase{"fx_without_value", " FX b x\n", 'C', 0, 0, nullptr},
        BoundCase{"fr", " FR b x\n", 'C', -kInf, kInf, nullptr},
        BoundCase{"mi", " MI b x\n", 'C', -kInf, kInf, nullptr},
        BoundCase{"pl_after_up", " UP b x 3\n PL b x\n", 'C', 0, 3, "Warning: duplicate bounds for column x."},
        BoundCase{"pl_alone", " PL b x\n", 'C', 0, kInf, nullptr},
        BoundCase{"bv", " BV b x\n", 'B', 0, 1, nullptr},
        BoundCase{"bv_after_up", " UP b x 5\n BV b x\n", 'B', 0, 1, nullptr},
        BoundCase{"li", " LI b x 3\n", 'I', 3, kInf, nullptr},
        BoundCase{"ui", " UI b x 9\n", 'I', 0, 9, nullptr},
        BoundCase{"sc", " LO b x 2\n SC b x 10\n", 'S', 2, 10, nullptr},
        BoundCase{"si", " SI b x 7\n", 'N', 0, 7, nullptr},
        BoundCase{"lower_case_type", " lo b x 1\n", 'C', 1, kInf, nullptr},
        BoundCase{"two_pairs", " UP b x 6 x 7\n", 'C', 0, 6, "Warning: duplicate bounds for column x."},
        BoundCase{"duplicate_lower", " LO b x 1\n LO b x 2\n", 'C', 1, kInf, "Warning: duplicate bounds for column x."},
        BoundCase{"fx_after_lo", " LO b x 1\n FX b x 2\n", 'C', 1, kInf, "Warning: duplicate bounds for column x."},
        BoundCase{"negative_up_after_lo", " LO b x 0\n UP b x -5\n", 'C', 0, -5, nullptr},
        BoundCase{"unknown_column", " UP b y 1\n", 'C', 0, kInf, "Warning: column name y in bound section not defined"},
        BoundCase{"set_names_differ", " LO b1 x 1\n UP b2 x 2\n", 'C', 1, 2,
                  "Warning: found different names for bound vectors (b1 and b2), names are ignored"}),
    [](const auto& info) { return std::string(info.param.name); });

// A complete input and the message it must end with. The text is a std::string, not a char
// pointer, because some cases carry a NUL character inside a line.
struct ErrorCase {
  const char* name;
  std::string text;
  std::string recorded;
  const char* logged;  // first logged line, nullptr: not checked
  // Handed to parse along with the text, so that a case can change parameters of the environment;
  // only letters_as_value_when_enforced uses it.
  std::function<void(SolverEnv*)> setup = {};
};

class MpsErrors : public ::testing::TestWithParam<ErrorCase> {};

// The recorded message is compared as a whole, including the line it quotes, so a change to the
// wording or to the quoting shows up in many cases at once.
TEST_P(MpsErrors, EndTheReadWithTheirMessage) {
  const ErrorCase& c = GetParam();
  auto p = parse(c.text, c.setup);
  EXPECT_EQ(p->rc, QRX_ERROR_FILE_READ);
  EXPECT_EQ(p->error, c.recorded);
  if (c.logged) {
    EXPECT_TRUE(p->logged(c.logged)) << c.logged;
  }
  EXPECT_EQ(p->pm.ColStart, nullptr);  // nothing is handed over
  EXPECT_EQ(p->pm.Names, nullptr);
}

const std::string kHead = "NAME\nROWS\n N obj\n L r\nCOLUMNS\n x obj 1 r 1\n";

// A message quotes the offending line without its line end and is cut to 511 characters, hence the
// substr calls. On lines built with at(), the substr length is the last used column: "-inf"
// starting at column 25 ends at 28. Texts with a NUL are built with an explicit length, since a
// string made from the bare literal would end at the NUL; the message shows that character as a
// backslash and a 0. Errors about the order or the end of sections name a line number but quote no
// line.
INSTANTIATE_TEST_SUITE_P(
    Messages, MpsErrors,
    ::testing::Values(
        ErrorCase{"empty_file", "", "Unable to read file", nullptr},
        ErrorCase{"only_comments", "* nothing\n", "MPS reader: no row section", "Error: no row section."},
        ErrorCase{"no_columns", "NAME\nROWS\n N obj\n", "MPS reader: no column section", "Error: no column section."},
        ErrorCase{"data_line_in_header", "NAME\n x\nROWS\n", "MPS read error at line 2:\n x", "Error at line 2:"},
        ErrorCase{"unknown_keyword", "NAME\nFOO\n", "MPS read error at line 2:\nFOO", nullptr},
        ErrorCase{"bad_sense", "NAME\nROWS\n X  r\n", "MPS read error at line 3:\n X  r", nullptr},
        ErrorCase{"short_row_line", "NAME\nROWS\n L \n N obj\n", "MPS read error at line 3:\n L", nullptr},
        ErrorCase{"lazy_level", "NAME\nROWS\n N obj\nLAZYCONS 4\n", "MPS read error at line 4:\nLAZYCONS 4", nullptr},
        ErrorCase{"second_lazy", "NAME\nROWS\n N obj\nLAZYCONS\n L a\nLAZYCONS 1\n",
                  "MPS read error at line 6:\nLAZYCONS 1",
                  "Error at line 6 (second LAZYCONS section with same lazyness):"},
        ErrorCase{"second_usercuts", "NAME\nROWS\n N obj\nUSERCUTS\nUSERCUTS\n", "MPS read error at line 5:\nUSERCUTS",
                  "Error at line 5 (second USERCUTS section):"},
        ErrorCase{"multiobj_without_numbers", "NAME\nROWS\n N  o1   1  1  0  0\n N o2\n",
                  "MPS read error at line 4:\n N o2", "Error at line 4:"},
        ErrorCase{"nan_value", kHead + " y r -nan\n", "MPS read error at line 7:\n y r -nan", nullptr},
        ErrorCase{"nan_rhs", kHead + "RHS\n rhs r NaN\n", "MPS read error at line 8:\n rhs r NaN", nullptr},
        ErrorCase{"short_fixed_line", kHead + " y r\n", "MPS read error at line 7:\n y r", nullptr},
        ErrorCase{"bad_bound_type", kHead + "BOUNDS\n XX b x 1\n", "MPS read error at line 8:\n XX b x 1", nullptr},
        ErrorCase{"short_name_line", kHead + "BOUNDS\n FR b\n", "MPS read error at line 8:\n FR b", nullptr},
        ErrorCase{"binary_bounds", kHead + "BOUNDS\n LO b x 2\n BV b x\n",
                  "MPS reader: invalid bounds [2, 1e+30] for binary variable x", nullptr},
        ErrorCase{"no_endata", kHead + "RHS\n", "MPS reader: line 7 not right or no ENDATA",
                  "Error: line 7 not right or no ENDATA."},
        ErrorCase{"sections_out_of_order", kHead + "BOUNDS\nRHS\nENDATA\n", "MPS reader: line 8 not right or no ENDATA",
                  nullptr},
        ErrorCase{"name_too_long", "NAME\nROWS\n N obj\n L " + std::string(500, 'r') + "\n",
                  ("MPS read error at line 4:\n L " + std::string(500, 'r')).substr(0, 511), nullptr},
        ErrorCase{"field_too_long", kHead + " " + std::string(600, 'x') + " r 1\n",
                  ("MPS read error at line 7:\n " + std::string(600, 'x') + " r 1").substr(0, 511), nullptr},
        ErrorCase{"letters_as_value_when_enforced", kHead + "RHS\n rhs r abc\n", "MPS read error at line 8:\n rhs r abc",
                  nullptr, [](SolverEnv* e) { QRXsetintparam(e, "QUOR_PAR_IOENFORCENUMERICINPUT", 1); }},
        // The model store takes finite constraint coefficients only.
        ErrorCase{"infinite_coefficient", kHead + " y obj 1 r 1e400\n", "MPS read error at line 7:\n y obj 1 r 1e400",
                  "Error at line 7:"},
        ErrorCase{"infinite_fixed_coefficient", kHead + at({{5, "y"}, {15, "r"}, {25, "-inf"}}),
                  "MPS read error at line 7:\n" + at({{5, "y"}, {15, "r"}, {25, "-inf"}}).substr(0, 28), nullptr},
        // A line that cannot be read whole is an error, never a dropped entry.
        ErrorCase{"second_pair_without_value", kHead + at({{5, "y"}, {15, "obj"}, {25, "1"}, {40, "r"}}),
                  "MPS read error at line 7:\n" + at({{5, "y"}, {15, "obj"}, {25, "1"}, {40, "r"}}).substr(0, 40),
                  nullptr},
        ErrorCase{"free_second_pair_without_value", kHead + " y obj 1 r\n", "MPS read error at line 7:\n y obj 1 r",
                  nullptr},
        ErrorCase{"text_after_the_first_value", kHead + at({{5, "y"}, {15, "r"}, {25, "1"}, {30, "2"}}),
                  "MPS read error at line 7:\n" + at({{5, "y"}, {15, "r"}, {25, "1"}, {30, "2"}}).substr(0, 30),
                  nullptr},
        ErrorCase{"text_after_the_second_value",
                  kHead + at({{5, "y"}, {15, "obj"}, {25, "1"}, {40, "r"}, {50, "2"}, {55, "3"}}),
                  "MPS read error at line 7:\n" +
                      at({{5, "y"}, {15, "obj"}, {25, "1"}, {40, "r"}, {50, "2"}, {55, "3"}}).substr(0, 55),
                  nullptr},
        ErrorCase{"name_beyond_its_fixed_field", kHead + at({{5, "longcolumn"}, {15, "r"}, {25, "1"}, {40, "obj"}}),
                  "MPS read error at line 7:\n" + at({{5, "longcolumn"}, {15, "r"}, {25, "1"}, {40, "obj"}}).substr(0, 42),
                  nullptr},
        ErrorCase{"rhs_second_pair_without_value", kHead + "RHS\n" + at({{5, "rhs"}, {15, "r"}, {25, "1"}, {40, "obj"}}),
                  "MPS read error at line 8:\n" + at({{5, "rhs"}, {15, "r"}, {25, "1"}, {40, "obj"}}).substr(0, 42),
                  nullptr},
        ErrorCase{"nul_in_a_column_line", kHead + std::string(" y r 1\0 obj 2\n", 14),
                  "MPS read error at line 7:\n y r 1\\0 obj 2", "Error at line 7:"},
        ErrorCase{"nul_in_a_row_line", std::string("NAME\nROWS\n N obj\n L\0r\n", 22),
                  "MPS read error at line 4:\n L\\0r", nullptr},
        ErrorCase{"nul_in_the_header", std::string("NAME a\0b\nROWS\n", 14), "MPS read error at line 1:\nNAME a\\0b",
                  nullptr},
        ErrorCase{"nul_in_bounds", kHead + "BOUNDS\n" + std::string(" UP b x 4\0\n", 11) + "ENDATA\n",
                  "MPS read error at line 8:\n UP b x 4\\0", nullptr},
        // Data lines begin with a blank: a tab in column 1 makes a keyword line.
        ErrorCase{"tab_before_a_row", "NAME\nROWS\n N obj\n\tL r\n", "MPS read error at line 4:\n\tL r", nullptr},
        ErrorCase{"tab_before_a_column_entry", kHead + "\ty r 1\nENDATA\n", "MPS reader: line 7 not right or no ENDATA",
                  "Error: line 7 not right or no ENDATA."},
        ErrorCase{"tab_before_a_bound", kHead + "BOUNDS\n\tUP b x 4\nENDATA\n",
                  "MPS reader: line 8 not right or no ENDATA", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The hexadecimal form is the 64-bit pattern of a double, so 0x3FF0000000000000 is 1.0. Trailing
// text after a nonzero number is tolerated, as in 12abc, even when numeric input is enforced.
TEST(MpsParse, NumbersInEveryForm) {
  SolverEnv* env = envtest::started_env(nullptr);
  struct Num {
    const char* text;
    double value;
    // The return value expected with QUOR_PAR_IOENFORCENUMERICINPUT at 1. A result of 0 is the
    // delicate case: "0", "0.000e+12" and the underflowing "1e-400" are real zeros and pass, while
    // "abc" and "0.0.0" also read as 0 but must be refused.
    int enforced_rc;
  };
  for (const Num& n : {Num{"0x3FF0000000000000", 1.0, 0}, Num{"0xC000000000000000", -2.0, 0},
                       Num{"0x0000000000000000", 0.0, 0}, Num{"1.5e3", 1500, 0}, Num{"-.25", -0.25, 0},
                       Num{"12abc", 12, 0}, Num{"inf", INFINITY, 0}, Num{"-Infinity", -INFINITY, 0},
                       Num{"0", 0, 0}, Num{"-0.0", 0, 0}, Num{"0.000e+12", 0, 0}, Num{"1e-400", 0, 0},
                       Num{"abc", 0, 1}, Num{"", 0, 1}, Num{"1e+400x", INFINITY, 0}, Num{"0xZZ", 0, 1},
                       Num{"0.0.0", 0, 1}, Num{"5e-400", 0, 0}, Num{"5e400", INFINITY, 0}}) {
    // No entry expects -7, so a call that returns 0 without storing a value fails the comparison
    // below.
    double v = -7;
    // Needed on every pass, because the previous entry left the parameter at 1.
    ASSERT_EQ(QRXsetintparam(env, "QUOR_PAR_IOENFORCENUMERICINPUT", 0), 0);
    EXPECT_EQ(mpsrw_read_number(env, n.text, &v), 0) << n.text;
    // -0.0 compares equal to 0, so the sign of a zero is not checked.
    EXPECT_EQ(v, n.value) << n.text;
    ASSERT_EQ(QRXsetintparam(env, "QUOR_PAR_IOENFORCENUMERICINPUT", 1), 0);
    EXPECT_EQ(mpsrw_read_number(env, n.text, &v), n.enforced_rc) << n.text;
  }
  QRXfreeenv(env);
}

// With enforcement off, "abc" is no error, but it does not count as the right-hand side of r
// either. The later 6 is stored as if it were the first, without the duplicate warning that two
// proper numbers bring in ColumnWarningsAndSmallCoefficients.
TEST(MpsParse, AValueWrittenAsLettersLeavesTheRightHandSideOpen) {
  auto p = parse(kHead + "RHS\n rhs r abc\n rhs r 6\nENDATA\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  EXPECT_EQ(p->pm.Rhs[p->row("r")], 6);
  EXPECT_FALSE(p->logged("Warning: duplicate row r in rhs section."));
}

// The sense may stand on a line of its own or on the OBJSENSE line, before or after NAME and in
// any case; it is stored as -1 for maximize and 1 for minimize. The line below OBJNAME names no
// row and has no effect on the read.
TEST(MpsParse, ObjectiveSenseAndName) {
  auto a = parse("NAME\nOBJSENSE\n    MAX\nROWS\n N obj\nCOLUMNS\n x obj 1\nENDATA\n");
  ASSERT_EQ(a->rc, 0) << a->error;
  EXPECT_EQ(a->pm.ObjSense, -1);
  auto b = parse("OBJSENSE MINIMIZE\nNAME first\nOBJNAME\n whatever here\nROWS\n N obj\nCOLUMNS\n x obj 1\nENDATA\n");
  ASSERT_EQ(b->rc, 0) << b->error;
  EXPECT_EQ(b->pm.ObjSense, 1);
  EXPECT_STREQ(b->pm.ModelName, "first");
  auto c = parse("NAME\nOBJSENSE maximize\nROWS\n N obj\nCOLUMNS\n x obj 1\nENDATA\n");
  EXPECT_EQ(c->pm.ObjSense, -1);
}

// Row 0 is kept for the objective even if the file has none, and a placeholder named with a single
// blank fills it. NumNRows being 0 is what tells it from a real objective row, whose sense would
// be 'N'.
TEST(MpsParse, WithoutAnObjectiveRowRowZeroIsABlankEquality) {
  auto p = parse("NAME\nROWS\n L r\nCOLUMNS\n x r 1\nENDATA\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  EXPECT_TRUE(p->logged("Warning: no linear objective."));
  EXPECT_STREQ(p->pm.RowName[0], " ");
  EXPECT_EQ(p->pm.Sense[0], '=');
  EXPECT_EQ(p->pm.NumNRows, 0);
  EXPECT_EQ(p->coef(p->row("r"), 0), 1);
}

// Plain N rows after the first are dropped, so entries for second and third no longer find a row.
// Warning about each would bury the log, so unknown names are passed over in silence here, even
// nosuchrow, which was never declared. Column x keeps two entries, in first and r.
TEST(MpsParse, FurtherObjectiveRowsAreDroppedWithoutPriorities) {
  auto p = parse(
      "NAME\nROWS\n N first\n L r\n N second\n N third\nCOLUMNS\n"
      " x first 1 second 2\n x r 1 third 3\n x nosuchrow 4\nENDATA\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  EXPECT_TRUE(p->logged("Warning: more than one unconstrained row,"));
  EXPECT_TRUE(p->logged("         using the first one as the objective."));
  EXPECT_EQ(p->count_logged("Warning: more than one"), 1);
  EXPECT_EQ(p->pm.NumRows, 2);
  EXPECT_EQ(p->pm.NumNRows, 1);
  EXPECT_EQ(p->entries(0), 2);
  EXPECT_EQ(p->count_logged("Warning: row name"), 0);  // unknown rows are ignored silently
}

// The four numbers after an N row are priority, weight, absolute tolerance and relative tolerance,
// in that order. With them every N row is kept, and they are moved ahead of the constraints: o2 is
// written after r1 but becomes row 1, which pushes r1 to row 2.
TEST(MpsParse, ObjectiveRowsWithPrioritiesComeFirst) {
  auto p = parse(
      "NAME\nROWS\n N o1 2 1.5 0 0.1\n L r1\n N o2 1 1 0.5 0\nLAZYCONS\n L r2\nCOLUMNS\n"
      " x o1 1 o2 3\n x r1 1 r2 1\nENDATA\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  const MpsParsedModel& pm = p->pm;
  ASSERT_EQ(pm.NumNRows, 2);
  EXPECT_STREQ(pm.RowName[0], "o1");
  EXPECT_STREQ(pm.RowName[1], "o2");
  EXPECT_EQ(pm.Sense[1], 'N');
  EXPECT_STREQ(pm.RowName[2], "r1");
  EXPECT_EQ(pm.ObjPriority[0], 2);
  EXPECT_EQ(pm.ObjWeight[0], 1.5);
  EXPECT_EQ(pm.ObjRelTol[0], 0.1);
  EXPECT_EQ(pm.ObjPriority[1], 1);
  EXPECT_EQ(pm.ObjAbsTol[1], 0.5);
  // The entry written for o2 has to follow the row to its new index.
  EXPECT_EQ(p->coef(1, 0), 3);
  // Two rows were stored before LAZYCONS, one of them an objective row.
  EXPECT_EQ(pm.LazyStart[kMpsLazy1], 2);
  EXPECT_EQ(pm.LazyNRowsBefore[kMpsLazy1], 1);
}

// A start is the number of rows stored before the section, leaving out the objective in row 0: one
// (a) before USERCUTS, two before LAZYCONS 3, three before LAZYCONS 0. Level 0 shares the slot of
// level 1, as a LAZYCONS line with no number does. Levels may come in any order, and a level that
// does not appear keeps the marker.
TEST(MpsParse, LazySubsections) {
  auto p = parse(
      "NAME\nROWS\n N obj\n L a\nUSERCUTS\n L u\nLAZYCONS 3\n L l3\nLAZYCONS 0\n L l1\nCOLUMNS\n x a 1\nENDATA\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  EXPECT_EQ(p->pm.LazyStart[kMpsUserCuts], 1);
  EXPECT_EQ(p->pm.LazyStart[kMpsLazy3], 2);
  EXPECT_EQ(p->pm.LazyStart[kMpsLazy1], 3);
  EXPECT_EQ(p->pm.LazyStart[kMpsLazy2], kMpsNoLazy);
}

TEST(MpsParse, ColumnWarningsAndSmallCoefficients) {
  auto p = parse(
      "NAME\nROWS\n N obj\n L r\n L s\nCOLUMNS\n"
      " x obj 1e-20 r 1e-20\n x s 0\n x r 2\n x r 3\n x nope 1\n"
      " y r 1\n x r 5\nRHS\n rhs r 1\n rhs r 2\n rhs nope 3\nRANGES\n rng obj 1\n rng s 1\n rng s 2\n rng nope 1\n"
      "ENDATA\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  // Two columns of this model are called x, so the first is addressed by its index and not by
  // name.
  const int x = 0;
  EXPECT_EQ(p->coef(0, x), 1e-20);            // objective entries are never too small
  // The 1e-20 given for r on the first line was dropped as too small, so 2 is the first entry
  // stored for that row and 3 is the duplicate.
  EXPECT_EQ(p->coef(p->row("r"), x), 2);      // the first of two entries stays
  EXPECT_EQ(p->coef(p->row("s"), x), 0);
  EXPECT_TRUE(p->logged("Warning: duplicate nonzeros for column x and row r."));
  EXPECT_TRUE(p->logged("Warning: row name nope in column section at line 11 not defined."));
  EXPECT_TRUE(p->logged("Warning: mps file contains small (< 1e-13) coefficients, ignored"));
  EXPECT_TRUE(p->logged("Warning: duplicate row r in rhs section."));
  EXPECT_TRUE(p->logged("Warning: row name nope in rhs section not defined."));
  EXPECT_TRUE(p->logged("Warning: range row obj for objective isn't supported."));
  EXPECT_TRUE(p->logged("Warning: duplicate range row s."));
  EXPECT_TRUE(p->logged("Warning: range row nope isn't defined in row section."));
  // A name met again later, not on the previous line, starts a second column.
  ASSERT_EQ(p->pm.NumCols, 4);
  EXPECT_STREQ(p->pm.ColName[2], "x");
  EXPECT_EQ(p->coef(p->row("r"), 2), 5);
}

// The limit is shared by the sections and not counted anew in each: 20 warnings from COLUMNS leave
// room for 5 from RHS, gone0 to gone4.
TEST(MpsParse, WarningsOfTheDataSectionsStopAfterTwentyFive) {
  std::string text = "NAME\nROWS\n N obj\n L r\nCOLUMNS\n";
  for (int k = 0; k < 20; ++k) text += " x missing" + std::to_string(k) + " 1\n";
  text += "RHS\n";
  for (int k = 0; k < 20; ++k) text += " rhs gone" + std::to_string(k) + " 1\n";
  auto p = parse(text + "ENDATA\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  EXPECT_EQ(p->count_logged("Warning: row name"), 25);
  EXPECT_TRUE(p->logged("Warning: row name gone4 in rhs section not defined."));
  EXPECT_FALSE(p->logged("Warning: row name gone5 in rhs section not defined."));
}

TEST(MpsParse, LongLinesAreReadInPieces) {
  // 2500 characters: a line of 1999 and a line of 501, counted as two.
  const std::string longline = " " + std::string(2499, 'a');
  auto p = parse("NAME\nROWS\n N obj\n" + longline + "\n");
  EXPECT_EQ(p->rc, QRX_ERROR_FILE_READ);
  // The first piece is a row line with a name of 1996 characters: too long.
  EXPECT_EQ(p->error.substr(0, 28), "MPS read error at line 4:\n a");
  // The characters after a comment's first piece are a line of their own.
  auto q = parse("NAME\nROWS\n N obj\n*" + std::string(1998, 'x') + "FOO\n");
  EXPECT_EQ(q->error, "MPS read error at line 5:\nFOO");
}

// Text after the column name is ignored on bounds that take no value. For bb the third field
// already names a column, so the junk does no harm. For "c c" the third field is just "c", which
// names none, and the rest of the line has to be cut away before the fixed columns can give the
// full name.
TEST(MpsParse, BoundNameLinesAndTheirRecovery) {
  std::string text = "NAME\nROWS\n N obj\nCOLUMNS\n";
  for (const char* c : {"a", "bb", "c c", "d d"}) text += at({{5, c}, {15, "obj"}, {25, "1"}});
  text += "BOUNDS\n" + at({{2, "FR"}, {5, "BND"}, {15, "a"}}) +
          at({{2, "MI"}, {5, "BND"}, {15, "bb"}, {30, "junk junk"}}) +
          // The third field names no column: the line is read again cut after column 23.
          at({{2, "FR"}, {5, "BND"}, {15, "c c"}, {30, "a comment"}}) +
          at({{2, "MI"}, {5, "BND"}, {15, "d d"}}) + "ENDATA\n";
  auto p = parse(text);
  ASSERT_EQ(p->rc, 0) << p->error;
  for (const char* c : {"a", "bb", "c c", "d d"}) EXPECT_EQ(p->pm.Lb[p->col(c)], -kInf) << c;
  EXPECT_EQ(p->pm.Ub[p->col("c c")], kInf);
  // The second reading must succeed without the first one having logged an undefined column.
  EXPECT_EQ(p->count_logged("Warning"), 0);
}

// Each SOSORG to SOSEND block becomes one set holding the columns declared inside it, so c,
// declared between the blocks, belongs to none. BOUNDS ahead of RHS is accepted in this file,
// while the sections_out_of_order case, which has no such blocks, ends in an error for the same
// order.
TEST(MpsParse, SosBlocksOfColumnsBecomeSetsAndMayComeBeforeTheRightHandSide) {
  auto p = parse(
      "NAME\nROWS\n N obj\n L r\nCOLUMNS\n"
      " S1 SOS 'MARKER' 'SOSORG'\n a r 1\n b r 1\n SOSEND 'MARKER' 'SOSEND'\n c r 1\n"
      " S2 SOS 'MARKER' 'SOSORG'\n d r 1\n e r 1\n f r 1\n SOSEND 'MARKER' 'SOSEND'\n"
      "BOUNDS\n UP b a 3\nRHS\n rhs r 9\nENDATA\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  const MpsParsedModel& pm = p->pm;
  ASSERT_EQ(pm.NumSOS, 2);
  EXPECT_EQ(pm.SOSType[0], 1);
  EXPECT_EQ(pm.SOSType[1], 2);
  // Members of all sets lie in one array: a and b fill places 0 and 1, so the second set starts at
  // 2.
  EXPECT_EQ(pm.SOSStart[1], 2);
  EXPECT_EQ(pm.NumSOSMembers, 5);
  EXPECT_EQ(pm.SOSMember[2], p->col("d"));
  // Weights count from 1 again in each set, which gives d, e and f the weights 1, 2 and 3.
  EXPECT_EQ(pm.SOSWeight[2], 1);
  EXPECT_EQ(pm.SOSWeight[4], 3);
  EXPECT_EQ(pm.Rhs[p->row("r")], 9);
  EXPECT_EQ(pm.Ub[p->col("a")], 3);
}

// Section heads are matched in any case, and for RHS, BOUNDS and ENDATA extra letters after the
// keyword are ignored.
TEST(MpsParse, KeywordsMayBeLongerWhereTheyAreCut) {
  auto p = parse("name\nrows\n N obj\n L r\ncolumns\n x r 1\nRHSXYZ\n rhs r 2\nBOUNDSXX\n UP b x 4\nENDATAXY\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  EXPECT_EQ(p->pm.Rhs[p->row("r")], 2);
  EXPECT_EQ(p->pm.Ub[0], 4);
}

// The trailing line starts in column 1 and would be an unknown keyword if it were read, so a
// return code of 0 shows that reading stops at ENDATA.
TEST(MpsParse, NothingAfterEndataIsRead) {
  auto p = parse(kHead + "ENDATA\nthis is not MPS\n");
  EXPECT_EQ(p->rc, 0) << p->error;
}

// The path lies in a scratch directory of the test's own, where no such file has been written. The
// log carries the recorded message with "Error: " in front.
TEST(MpsParse, AMissingFileIsReported) {
  envtest::ScratchDir dir;
  auto p = parse_file(dir.path("nothere.mps"));
  EXPECT_EQ(p->rc, QRX_ERROR_FILE_READ);
  EXPECT_EQ(p->error, "Unable to open file " + dir.path("nothere.mps"));
  EXPECT_TRUE(p->logged("Error: Unable to open file " + dir.path("nothere.mps")));
}

}  // namespace
