// OPB files through the public interface: the model the reader builds (products,
// negated literals, the objective constant), its grammar and failure texts, the
// writer's lines, round trips of binary MIPLIB models, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "quorix_c.h"

namespace {

using filetest::Env;
using filetest::int_attr;
using filetest::kData;
using filetest::read_text;
using filetest::Scratch;
using filetest::write_text;

// Checks OPB files in both directions: short texts are read and the resulting model inspected, and
// models are written and the text or the reread model compared. The helpers at the top turn a
// model into strings, so one vector comparison covers the coefficients, sense and right-hand side
// of all rows. Refused reads are expected to return 10012 and refused writes 10013, with a message
// kept in the environment. Each test sets up a Scratch and then an Env, and frees its models
// itself while that Env still exists.
std::string var_name(QRXmodel* m, int j) {
  char* s = nullptr;
  EXPECT_EQ(QRXgetstrattrelement(m, "VarName", j, &s), 0);
  return s ? s : "";
}

double dbl(QRXmodel* m, const char* attr, int k) {
  // NaN equals nothing, not even itself, so a failed read cannot match an expected value.
  double v = NAN;
  EXPECT_EQ(QRXgetdblattrelement(m, attr, k, &v), 0) << attr;
  return v;
}

// Each row as "name:coef ... sense rhs", entries in column order.
std::vector<std::string> rows(QRXmodel* m) {
  const int n = int_attr(m, "NumVars"), mm = int_attr(m, "NumConstrs");
  std::vector<std::string> out;
  for (int i = 0; i < mm; ++i) {
    int nz = 0;
    // A row has at most one entry per column, so n + 1 places are enough, and the spare one keeps
    // the buffers from being empty when n is 0.
    std::vector<int> beg(2), ind(static_cast<std::size_t>(n) + 1);
    std::vector<double> val(static_cast<std::size_t>(n) + 1);
    EXPECT_EQ(QRXgetconstrs(m, &nz, beg.data(), ind.data(), val.data(), i, 1), 0);
    std::vector<std::pair<int, double>> e;
    for (int k = 0; k < nz; ++k) e.emplace_back(ind[static_cast<std::size_t>(k)], val[static_cast<std::size_t>(k)]);
    // Pairs sort by column first, which makes the text independent of the order in which the
    // entries are returned.
    std::sort(e.begin(), e.end());
    std::ostringstream s;
    // Whole numbers print without a decimal point, as in "x1:3 x2:2 > 2". The stream shows six
    // significant digits by default, so rows meant to be compared this way need short
    // coefficients.
    for (const auto& [j, v] : e) s << var_name(m, j) << ":" << v << " ";
    char sense = 0;
    EXPECT_EQ(QRXgetcharattrelement(m, "Sense", i, &sense), 0);
    s << sense << " " << dbl(m, "RHS", i);
    out.push_back(s.str());
  }
  return out;
}

std::vector<std::string> names(QRXmodel* m) {
  std::vector<std::string> v;
  for (int j = 0; j < int_attr(m, "NumVars"); ++j) v.push_back(var_name(m, j));
  return v;
}

TEST(OpbReader, ProductsNegationsAndTheObjectiveConstant) {
  Scratch dir;
  Env e;
  write_text("a.opb",
             "* #variable= 3 #constraint= 1\n"
             "min: +1 x1 +2 ~x2 ;\n"
             "+1 x1 +1 x2 x3 >= 1 ;\n");
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, "a.opb", &m), 0) << e.error();
  // The variables of the text come first in order of appearance, then r0 for the product x2 x3,
  // then objconstant for the constant.
  EXPECT_EQ(names(m), (std::vector<std::string>{"x1", "x2", "x3", "r0", "objconstant"}));
  // 2 ~x2 means 2 (1 - x2) = 2 - 2 x2. The -2 goes to x2 and the 2 becomes the cost of
  // objconstant, which both bounds hold at 1.
  const double obj[] = {1, -2, 0, 0, 2};
  for (int j = 0; j < 5; ++j) EXPECT_EQ(dbl(m, "Obj", j), obj[j]) << j;
  EXPECT_EQ(dbl(m, "LB", 4), 1.0);
  EXPECT_EQ(dbl(m, "UB", 4), 1.0);
  EXPECT_EQ(int_attr(m, "NumBinVars"), 5);
  // Three rows after the constraint tie r0 to x2 x3: r0 >= x2 + x3 - 1 forces it to 1 when both
  // are 1, and r0 <= x2 and r0 <= x3 force it to 0 otherwise.
  EXPECT_EQ(rows(m), (std::vector<std::string>{"x1:1 r0:1 > 1", "x2:-1 x3:-1 r0:1 > -1", "x2:-1 r0:1 < 0",
                                               "x3:-1 r0:1 < 0"}));
  QRXfreemodel(m);
}

// One text with its expected outcome. A null error means the text must be read and give exactly
// these rows; otherwise the read must fail and rows is not looked at.
struct GrammarCase {
  const char* name;
  const char* text;
  std::vector<std::string> rows;  // empty with an error
  const char* error;              // part of the recorded message
};

class OpbGrammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(OpbGrammar, RowsOrFailure) {
  const GrammarCase& c = GetParam();
  Scratch dir;
  Env e;
  write_text("g.opb", c.text);
  QRXmodel* m = nullptr;
  const int rc = QRXreadmodel(e.env, "g.opb", &m);
  if (c.error) {
    EXPECT_EQ(rc, 10012);
    EXPECT_EQ(m, nullptr);
    EXPECT_NE(e.error().find(c.error), std::string::npos) << e.error();
    // A failure also logs where it happened, in two lines. Only their beginnings are compared, as
    // the line number and the tokens differ from case to case.
    EXPECT_TRUE(e.log.has_prefix("Error reading OPB format file g.opb at line "));
    EXPECT_TRUE(e.log.has_prefix("Neighboring tokens: \""));
    // m was found null above, so this path has no model to free.
    return;
  }
  ASSERT_EQ(rc, 0) << e.error();
  EXPECT_EQ(rows(m), c.rows);
  QRXfreemodel(m);
}

// A literal ~x1 stands for 1 - x1, so "+1 ~x1 >= 1" becomes -x1 >= 0. Repeated terms are summed,
// and 1 + 2 - 3 = 0 removes x1 altogether. The products x1 x2 and x2 x1 share one r0, whose
// defining rows follow all constraints of the text. For x1 ~x2 those rows are r0 >= x1 - x2, r0 <=
// x1 and r0 <= 1 - x2, written with the variables on the left.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpbGrammar,
    ::testing::Values(
        GrammarCase{"UnsignedTerms", "3 x1 2 x2 >= 2 ;\n", {"x1:3 x2:2 > 2"}, nullptr},
        GrammarCase{"AttachedRhs", "+2 x1 >=2 ;\n", {"x1:2 > 2"}, nullptr},
        GrammarCase{"SignWordRhs", "+2 x1 >= - 3 ;\n", {"x1:2 > -3"}, nullptr},
        GrammarCase{"SignGlued", "-x1 +x2 = 0 ;\n", {"x1:-1 x2:1 = 0"}, nullptr},
        GrammarCase{"LessWithoutEquals", "+1 x1 < 1 ;\n", {"x1:1 < 1"}, nullptr},
        GrammarCase{"NegatedLiteral", "+1 ~x1 >= 1 ;\n", {"x1:-1 > 0"}, nullptr},
        GrammarCase{"RepeatedVariable", "+1 x1 +2 x1 -3 x1 +1 x2 >= 1 ;\n", {"x2:1 > 1"}, nullptr},
        GrammarCase{"ZeroTermDropped", "+0 x1 +1 x2 >= 1 ;\n", {"x2:1 > 1"}, nullptr},
        GrammarCase{"OneProductTwoOrders",
                    "+1 x1 x2 >= 1 ;\n+1 x2 x1 >= 1 ;\n",
                    {"r0:1 > 1", "r0:1 > 1", "x1:-1 x2:-1 r0:1 > -1", "x1:-1 r0:1 < 0", "x2:-1 r0:1 < 0"},
                    nullptr},
        GrammarCase{"NegatedInProduct",
                    "+1 x1 ~x2 >= 1 ;\n",
                    {"r0:1 > 1", "x1:-1 x2:1 r0:1 > 0", "x1:-1 r0:1 < 0", "x2:1 r0:1 < 1"},
                    nullptr},
        GrammarCase{"Comments", "* a comment line\n+1 x1 * the rest\n >= 1 ;\n* end\n", {"x1:1 > 1"}, nullptr},
        GrammarCase{"EmptyConstraintSkipped", ";\n+1 x1 >= 1 ;\n", {"x1:1 > 1"}, nullptr},
        GrammarCase{"NumberOnly", "+1 x1 +3 ;\n", {}, "Malformed term in expression in one constraint"},
        GrammarCase{"LoneTilde", "+1 ~ >= 1 ;\n", {}, "Malformed term in expression in one constraint"},
        GrammarCase{"BareSign", "+1 x1 + >= 1 ;\n", {},
                    "found empty expression or single constant where a weighted sum was expected"},
        GrammarCase{"ObjectiveUnended", "min: +1 x1\n", {}, "missing end character ';' of objective"},
        GrammarCase{"NoRelation", "+1 x1 ;\n", {}, "Incomplete constraint"},
        GrammarCase{"RunsIntoTheEnd", "+1 x1\n", {}, "Incomplete constraint"},
        GrammarCase{"BadRhs", "+1 x1 >= y ;\n", {}, "Unrecognized constraint RHS"},
        GrammarCase{"RhsUnended", "+1 x1 >= 1\n", {}, "missing end character ';' of constraint"}),
    [](const auto& i) { return std::string(i.param.name); });

// The two cases whose texts are built at run time.
TEST(OpbReader, OverLongTokenAndLine) {
  Scratch dir;
  Env e;
  QRXmodel* m = nullptr;
  // Token lengths are tested on both sides of the limit: 65 characters fail here and 64 are read
  // below.
  write_text("w.opb", "+1 " + std::string(65, 'w') + " >= 1 ;\n");
  EXPECT_EQ(QRXreadmodel(e.env, "w.opb", &m), 10012);
  EXPECT_NE(e.error().find("Token contains more than 64 characters"), std::string::npos) << e.error();
  write_text("ok.opb", "+1 " + std::string(64, 'w') + " >= 1 ;\n");
  ASSERT_EQ(QRXreadmodel(e.env, "ok.opb", &m), 0) << e.error();
  QRXfreemodel(m);
  // QRXfreemodel receives only a copy of the pointer, so m is cleared by hand to keep the freed
  // address out of the next read.
  m = nullptr;
  // This word is also over 64 characters, but a line of this length without a blank is reported as
  // unreadable before the token limit comes into play.
  write_text("l.opb", "+1 " + std::string(1000, 'y') + " >= 1 ;\n");
  EXPECT_EQ(QRXreadmodel(e.env, "l.opb", &m), 10012);
  EXPECT_NE(e.error().find("unreadable line (line to long without any space)"), std::string::npos) << e.error();
  // A long line with blanks is read in pieces without cutting a word.
  std::string many = "min:";
  for (int j = 0; j < 400; ++j) many += " +1 v" + std::to_string(j);
  write_text("p.opb", many + " ;\n+1 v0 >= 1 ;\n");
  ASSERT_EQ(QRXreadmodel(e.env, "p.opb", &m), 0) << e.error();
  // The objective line has about 3100 characters. A word cut between two pieces would show up as a
  // changed name or a different count, and v0 in the constraint adds no new variable.
  EXPECT_EQ(int_attr(m, "NumVars"), 400);
  EXPECT_EQ(var_name(m, 399), "v399");
  QRXfreemodel(m);
}

TEST(OpbReader, NegativeConstantIsCarried) {
  Scratch dir;
  Env e;
  write_text("n.opb", "min: -3 ~x1 +1 x2 ;\n+1 x1 +1 x2 >= 1 ;\n");
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, "n.opb", &m), 0) << e.error();
  ASSERT_EQ(int_attr(m, "NumVars"), 3);
  EXPECT_EQ(var_name(m, 2), "objconstant");
  // -3 ~x1 is 3 x1 - 3, so the constant -3 becomes the cost of the fixed column, added after x1
  // and x2.
  EXPECT_EQ(dbl(m, "Obj", 2), -3.0);
  // min -3 (1 - x1) + x2 with x1 + x2 >= 1: x1 = 0, x2 = 1, objective -2.
  ASSERT_EQ(QRXoptimize(m), 0);
  double v = NAN;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &v), 0);
  // Without the constant the same point would give 1 instead of -2.
  EXPECT_NEAR(v, -2.0, 1e-9);
  QRXfreemodel(m);
}

// The number of variables comes from vn alone, so obj must have at least as many entries. The
// caller owns the returned model.
QRXmodel* binary_model(Env& e, std::vector<const char*> vn, std::vector<double> obj) {
  QRXmodel* m = nullptr;
  std::vector<char> vt(vn.size(), 'B');
  EXPECT_EQ(QRXnewmodel(e.env, &m, "w", static_cast<int>(vn.size()), obj.data(), nullptr, nullptr, vt.data(),
                        const_cast<char**>(vn.data())),
            0);
  return m;
}

TEST(OpbWriter, LinesOfTheFormat) {
  Scratch dir;
  Env e;
  // Names "x7", "x3" are kept; a '<' row is written negated, '=' as it is.
  QRXmodel* m = binary_model(e, {"x7", "x3"}, {1, 0});
  int ind[] = {0, 1};
  double a[] = {2, 3}, b[] = {1, -1};
  ASSERT_EQ(QRXaddconstr(m, 2, ind, a, QRX_LESS_EQUAL, 4.0, "c0"), 0);
  ASSERT_EQ(QRXaddconstr(m, 2, ind, b, QRX_EQUAL, 0.0, "c1"), 0);
  ASSERT_EQ(QRXaddconstr(m, 1, ind, a, QRX_GREATER_EQUAL, 1.0, "c2"), 0);
  // No update is requested first, yet the expected text contains all three rows, so the write
  // takes queued changes into account.
  ASSERT_EQ(QRXwrite(m, "a.opb"), 0) << e.error();
  // 2 x7 + 3 x3 <= 4 turns into -2 x7 - 3 x3 >= -4. x3 costs nothing and is missing from the min
  // line, since the rows name it already.
  EXPECT_EQ(read_text("a.opb"),
            "min:  + 1 x7 ;\n"
            " - 2 x7 - 3 x3 >= -4 ;\n"
            " 1 x7 - 1 x3 = 0 ;\n"
            " 2 x7 >= 1 ;\n");
  QRXfreemodel(m);
  // Other names give way to x1..xn with a warning; a maximisation is written negated.
  m = binary_model(e, {"a", "b"}, {1, 1});
  ASSERT_EQ(QRXsetintattr(m, "ModelSense", -1), 0);
  ASSERT_EQ(QRXwrite(m, "b.opb"), 0) << e.error();
  // Maximising x1 + x2 is the same as minimising its negative, so both costs of 1 appear as -1.
  EXPECT_EQ(read_text("b.opb"), "min:  - 1 x1 - 1 x2 ;\n");
  EXPECT_TRUE(e.log.has("Warning: default variable names used to write opb file"));
  // A variable in no row and without cost is still named, with "0".
  ASSERT_EQ(QRXsetdblattrelement(m, "Obj", 1, 0.0), 0);
  ASSERT_EQ(QRXwrite(m, "c.opb"), 0) << e.error();
  EXPECT_EQ(read_text("c.opb"), "min:  - 1 x1 + 0 x2 ;\n");
  QRXfreemodel(m);
}

TEST(OpbWriter, RefusesWhatTheFormatCannotHold) {
  Scratch dir;
  Env e;
  QRXmodel* m = binary_model(e, {"x1", "x2"}, {1, 1});
  // An integer held in [0, 1] counts as binary; one up to 5 does not.
  ASSERT_EQ(QRXsetcharattrelement(m, "VType", 1, 'I'), 0);
  EXPECT_EQ(QRXwrite(m, "i01.opb"), 0) << e.error();
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 1, 5.0), 0);
  EXPECT_EQ(QRXwrite(m, "i.opb"), 10013);
  EXPECT_EQ(e.error(), "Unable to write non-binary variables in OPB format");
  // Type and bound go back to plain binary, so that the set added below is the only thing left to
  // refuse.
  ASSERT_EQ(QRXsetcharattrelement(m, "VType", 1, 'B'), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 1, 1.0), 0);
  int ind[] = {0, 1};
  double w[] = {1, 2};
  int type[] = {QRX_SOS_TYPE1}, beg[] = {0};
  ASSERT_EQ(QRXaddsos(m, 1, 2, type, beg, ind, w), 0);
  EXPECT_EQ(QRXwrite(m, "s.opb"), 10013);
  EXPECT_EQ(e.error(), "Unable to write non-linear data in OPB format");
  QRXfreemodel(m);
}

// Constants and bounds survive a write and a read: the optimum is the same.
TEST(OpbWriter, ConstantAndBoundsReadBack) {
  Scratch dir;
  Env e;
  QRXmodel* m = binary_model(e, {"x1", "x2", "x3"}, {-1, -2, -3});
  ASSERT_EQ(QRXsetdblattr(m, "ObjCon", 7.5), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 2, 0.0), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "LB", 0, 1.0), 0);
  int ind[] = {0, 1, 2};
  double a[] = {1, 1, 1};
  ASSERT_EQ(QRXaddconstr(m, 3, ind, a, QRX_LESS_EQUAL, 1.0, "c0"), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  double want = NAN, got = NAN;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &want), 0);
  ASSERT_EQ(QRXwrite(m, "k.opb"), 0) << e.error();
  QRXmodel* back = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, "k.opb", &back), 0) << e.error();
  ASSERT_EQ(QRXoptimize(back), 0);
  ASSERT_EQ(QRXgetdblattr(back, "ObjVal", &got), 0);
  EXPECT_NEAR(got, want, 1e-9);
  // The lower bound holds x1 at 1, which uses up the whole row, so x2 = x3 = 0 and the optimum is
  // 7.5 - 1 = 6.5. If that bound were lost on the way, x2 = 1 would give 5.5.
  EXPECT_NEAR(want, 6.5, 1e-9);
  QRXfreemodel(back);
  QRXfreemodel(m);
}

// Binary MIPLIB models: write then read gives the same objective and rows (a '<' row
// comes back as its negation with '>').
class OpbRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(OpbRoundTrip, SameModel) {
  Scratch dir;
  Env e;
  QRXmodel* m = nullptr;
  const std::string path = kData + "/miplib/" + GetParam() + ".mps.gz";
  ASSERT_EQ(QRXreadmodel(e.env, path.c_str(), &m), 0) << e.error();
  ASSERT_EQ(QRXwrite(m, "r.opb.gz"), 0) << e.error();
  QRXmodel* back = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, "r.opb.gz", &back), 0) << e.error();
  const int n = int_attr(m, "NumVars"), rows_m = int_attr(m, "NumConstrs");
  // The loops below use the same indices on both models, so differing counts end the test here. An
  // added column such as objconstant would be caught as well.
  ASSERT_EQ(int_attr(back, "NumVars"), n);
  ASSERT_EQ(int_attr(back, "NumConstrs"), rows_m);
  // Costs are compared exactly and by position, which also requires the variables to come back in
  // their old order.
  for (int j = 0; j < n; ++j) EXPECT_EQ(dbl(back, "Obj", j), dbl(m, "Obj", j)) << j;
  for (int i = 0; i < rows_m; ++i) {
    int nz1 = 0, nz2 = 0;
    std::vector<int> b1(2), b2(2), i1(static_cast<std::size_t>(n)), i2(static_cast<std::size_t>(n));
    std::vector<double> v1(static_cast<std::size_t>(n)), v2(static_cast<std::size_t>(n));
    ASSERT_EQ(QRXgetconstrs(m, &nz1, b1.data(), i1.data(), v1.data(), i, 1), 0);
    ASSERT_EQ(QRXgetconstrs(back, &nz2, b2.data(), i2.data(), v2.data(), i, 1), 0);
    char s1 = 0, s2 = 0;
    ASSERT_EQ(QRXgetcharattrelement(m, "Sense", i, &s1), 0);
    ASSERT_EQ(QRXgetcharattrelement(back, "Sense", i, &s2), 0);
    // f turns an original row into the one expected back: with '<' the row is multiplied by -1, so
    // a right-hand side of 4 becomes -4, and with '=' or '>' it stays as it is.
    const double f = s1 == '<' ? -1.0 : 1.0;
    EXPECT_EQ(s2, s1 == '=' ? '=' : '>') << i;
    // For a '<' row with right-hand side 0 the product is -0.0, which compares equal to 0.
    EXPECT_EQ(dbl(back, "RHS", i), f * dbl(m, "RHS", i)) << i;
    std::map<int, double> r1, r2;
    // The maps are keyed by column, so the two models may store a row's entries in different
    // orders.
    for (int k = 0; k < nz1; ++k) r1[i1[static_cast<std::size_t>(k)]] = f * v1[static_cast<std::size_t>(k)];
    for (int k = 0; k < nz2; ++k) r2[i2[static_cast<std::size_t>(k)]] = v2[static_cast<std::size_t>(k)];
    EXPECT_EQ(r1, r2) << i;
  }
  QRXfreemodel(back);
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(Miplib, OpbRoundTrip, ::testing::Values("p0033", "stein27"));

// Damaged files: byte flips, truncations, long lines and words, stray operators.
TEST(OpbReader, DamagedFilesEndCleanly) {
  Scratch dir;
  Env e;
  const std::string good =
      "* #variable= 4 #constraint= 3\nmin: +2 x1 -3 ~x2 +1 x3 x4 ;\n+1 x1 +1 x2 >= 1 ;\n"
      "-1 x3 +2 ~x4 x1 = 1 ;\n3 x1 2 x4 <= 4 ;\n";
  // The fixed seed repeats the same texts on each run, so a round number in a failure message
  // leads back to its text.
  std::mt19937 gen(1213);
  for (int round = 0; round < 300; ++round) {
    std::string text = good;
    // The extra 1 lets an insertion land behind the last character too. text is captured by
    // reference, so the position fits the current round's string.
    const auto at = [&] { return gen() % (text.size() + 1); };
    switch (round % 5) {
      case 0:
        // The length stays the same, and the new bytes may take any value, zero included.
        for (int k = 0; k < 3; ++k) text[gen() % text.size()] = static_cast<char>(gen() % 256);
        break;
      case 1:
        // The new length is below the old one and can be 0, which gives an empty file.
        text.resize(gen() % text.size());
        break;
      case 2:
        // A run of 900 to 1199 letters without a blank aims at the line length check.
        text.insert(at(), std::string(900 + gen() % 300, 'a'));
        break;
      case 3:
        // Words of 60 to 69 letters fall on both sides of the 64-character token limit. The blank
        // ends the word, but characters just before the insertion point can still lengthen it.
        text.insert(at(), std::string(60 + gen() % 10, 'b') + " ");
        break;
      default: {
        static const char* const kBits[] = {";", "~", "*", "\n", ">=", "+", "-", "min:", "1e400 ", " x1 x1 x1 "};
        // The 10 must match the number of entries in kBits. Among them 1e400 is a number too large
        // for a double.
        text.insert(at(), kBits[gen() % 10]);
        break;
      }
    }
    write_text("bad.opb", text);
    QRXmodel* m = nullptr;
    const int rc = QRXreadmodel(e.env, "bad.opb", &m);
    // Damage may leave a readable text, so success is allowed, but 10012 is the only error code
    // accepted.
    EXPECT_TRUE(rc == 0 || rc == 10012) << rc << " in round " << round;
    // The pointer has to agree with the code: a model on success and null on failure.
    EXPECT_EQ(rc == 0, m != nullptr);
    if (rc != 0) {
      EXPECT_NE(e.error(), "") << round;
    }
    QRXfreemodel(m);
  }
}

}  // namespace
