// Names through the MPS and LP writers and readers: a model written in one format,
// read, written in the other and read again is the model it started from. Names a
// format cannot hold are written under default names for their kind (with the
// writer's warning); every other name comes back as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/mps_parsed.h"
#include "quorix_c.h"
#include "runtime/envtest.h"

namespace {

using mpstest::int_attr;

struct NameCase {
  const char* label;
  std::vector<std::string> vars;     // three variables
  std::vector<std::string> constrs;  // two constraints
  bool quadratic;                    // the objective has a quadratic part
  // Whether each kind keeps its names in an MPS file and in an LP file.
  bool mps_vars, mps_constrs, lp_vars, lp_constrs;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

// min x0 - 2 x1 + x2 (+ x0^2 + x0 x1 when quadratic)
// s.t. r0: x0 + 2 x1 - x2 <= 4, r1: 3 x0 + x2 >= -1, x1 integer in [0, 5], x2 free.
QRXmodel* build(mpstest::ReadEnv& e, const NameCase& c) {
  double obj[] = {1, -2, 1}, lb[] = {0, 0, -1e30}, ub[] = {1e30, 5, 1e30};
  char vtype[] = {'C', 'I', 'C'};
  std::vector<char*> names;
  for (const auto& n : c.vars) names.push_back(const_cast<char*>(n.c_str()));
  QRXmodel* m = nullptr;
  EXPECT_EQ(QRXnewmodel(e.env, &m, "names", 3, obj, lb, ub, vtype, names.data()), 0) << QRXgeterrormsg(e.env);
  e.models.push_back(m);
  int i0[] = {0, 1, 2}, i1[] = {0, 2};
  double v0[] = {1, 2, -1}, v1[] = {3, 1};
  EXPECT_EQ(QRXaddconstr(m, 3, i0, v0, '<', 4, c.constrs[0].c_str()), 0);
  EXPECT_EQ(QRXaddconstr(m, 2, i1, v1, '>', -1, c.constrs[1].c_str()), 0);
  if (c.quadratic) {
    int qr[] = {0, 0}, qc[] = {0, 1};
    double qv[] = {1, 1};
    EXPECT_EQ(QRXaddqpterms(m, 2, qr, qc, qv), 0);
  }
  EXPECT_EQ(QRXupdatemodel(m), 0) << QRXgeterrormsg(e.env);
  return m;
}

std::string name_of(QRXmodel* m, const char* attr, int k) {
  char* s = nullptr;
  if (QRXgetstrattrelement(m, attr, k, &s) != 0 || !s) return "";
  return s;
}

// The data of the two models agree; the names of a kind agree when kept, and when not
// they are the writer's default names, none of them one of the original names.
void expect_same(QRXmodel* a, QRXmodel* b, bool vars_kept, bool constrs_kept) {
  ASSERT_EQ(int_attr(b, "NumVars"), 3);
  ASSERT_EQ(int_attr(b, "NumConstrs"), 2);
  EXPECT_EQ(int_attr(b, "NumNZs"), 5);
  EXPECT_EQ(int_attr(b, "NumQNZs"), int_attr(a, "NumQNZs"));
  for (int j = 0; j < 3; ++j) {
    for (const char* attr : {"Obj", "LB", "UB"}) {
      double x = 0, y = 0;
      EXPECT_EQ(QRXgetdblattrelement(a, attr, j, &x), 0);
      EXPECT_EQ(QRXgetdblattrelement(b, attr, j, &y), 0);
      EXPECT_EQ(x, y) << attr << " " << j;
    }
    char ta = 0, tb = 0;
    EXPECT_EQ(QRXgetcharattrelement(a, "VType", j, &ta), 0);
    EXPECT_EQ(QRXgetcharattrelement(b, "VType", j, &tb), 0);
    EXPECT_EQ(ta, tb) << j;
    for (int i = 0; i < 2; ++i) {
      double x = 0, y = 0;
      EXPECT_EQ(QRXgetcoeff(a, i, j, &x), 0);
      EXPECT_EQ(QRXgetcoeff(b, i, j, &y), 0);
      EXPECT_EQ(x, y) << i << " " << j;
    }
    if (vars_kept)
      EXPECT_EQ(name_of(b, "VarName", j), name_of(a, "VarName", j));
    else
      for (int k = 0; k < 3; ++k) EXPECT_NE(name_of(b, "VarName", j), name_of(a, "VarName", k));
  }
  for (int i = 0; i < 2; ++i) {
    double x = 0, y = 0;
    char sa = 0, sb = 0;
    EXPECT_EQ(QRXgetdblattrelement(a, "RHS", i, &x), 0);
    EXPECT_EQ(QRXgetdblattrelement(b, "RHS", i, &y), 0);
    EXPECT_EQ(x, y) << i;
    EXPECT_EQ(QRXgetcharattrelement(a, "Sense", i, &sa), 0);
    EXPECT_EQ(QRXgetcharattrelement(b, "Sense", i, &sb), 0);
    EXPECT_EQ(sa, sb) << i;
    if (constrs_kept)
      EXPECT_EQ(name_of(b, "ConstrName", i), name_of(a, "ConstrName", i));
    else
      for (int k = 0; k < 2; ++k) EXPECT_NE(name_of(b, "ConstrName", i), name_of(a, "ConstrName", k));
  }
  if (int_attr(a, "NumQNZs") > 0) {
    double q00 = 0, q01 = 0;
    int n = 0, r[4], c[4];
    double v[4];
    ASSERT_EQ(QRXgetq(b, &n, r, c, v), 0);
    for (int k = 0; k < n; ++k) (r[k] == c[k] ? q00 : q01) += v[k];
    EXPECT_EQ(q00, 1);
    EXPECT_EQ(q01, 1);
  }
}

class MpsNames : public ::testing::TestWithParam<NameCase> {};

// model -> LP -> model -> MPS -> model
TEST_P(MpsNames, LpThenMpsGiveTheSameModel) {
  const NameCase& c = GetParam();
  envtest::ScratchDir dir;
  mpstest::ReadEnv e;
  QRXmodel* m = build(e, c);
  ASSERT_EQ(QRXwrite(m, "a.lp"), 0) << QRXgeterrormsg(e.env);
  QRXmodel* from_lp = e.read("a.lp");
  ASSERT_NE(from_lp, nullptr);
  expect_same(m, from_lp, c.lp_vars, c.lp_constrs);
  e.log.lines.clear();
  ASSERT_EQ(QRXwrite(from_lp, "b.mps"), 0) << QRXgeterrormsg(e.env);
  EXPECT_EQ(e.log.has("Warning: default variable names used to write mps file"), c.lp_vars && !c.mps_vars);
  EXPECT_EQ(e.log.has("Warning: default constraint names used to write mps file"), c.lp_constrs && !c.mps_constrs);
  QRXmodel* back = e.read("b.mps");
  ASSERT_NE(back, nullptr) << envtest::read_text("b.mps");
  expect_same(m, back, c.lp_vars && c.mps_vars, c.lp_constrs && c.mps_constrs);
}

// model -> MPS -> model -> LP -> model
TEST_P(MpsNames, MpsThenLpGiveTheSameModel) {
  const NameCase& c = GetParam();
  envtest::ScratchDir dir;
  mpstest::ReadEnv e;
  QRXmodel* m = build(e, c);
  ASSERT_EQ(QRXwrite(m, "a.mps"), 0) << QRXgeterrormsg(e.env);
  EXPECT_EQ(e.log.has("Warning: default variable names used to write mps file"), !c.mps_vars);
  EXPECT_EQ(e.log.has("Warning: default constraint names used to write mps file"), !c.mps_constrs);
  QRXmodel* from_mps = e.read("a.mps");
  ASSERT_NE(from_mps, nullptr) << envtest::read_text("a.mps");
  expect_same(m, from_mps, c.mps_vars, c.mps_constrs);
  ASSERT_EQ(QRXwrite(from_mps, "b.lp"), 0) << QRXgeterrormsg(e.env);
  QRXmodel* back = e.read("b.lp");
  ASSERT_NE(back, nullptr) << envtest::read_text("b.lp");
  expect_same(m, back, c.mps_vars && c.lp_vars, c.mps_constrs && c.lp_constrs);
}

const std::string kLongest(255, 'n');  // a name holds at most 255 characters

INSTANTIATE_TEST_SUITE_P(
    Names, MpsNames,
    ::testing::Values(
        // A leading quote in the row field of a COLUMNS line marks a marker line.
        NameCase{"quote_led_row", {"x", "y", "z"}, {"'SOSEND'STD6", "r1"}, false, true, false, true, true},
        NameCase{"marker_word_as_row", {"x", "y", "z"}, {"r0", "'MARKER'"}, false, true, false, true, true},
        // A variable stands first on COLUMNS lines, second on quadratic ones.
        NameCase{"quote_led_variable", {"'x", "'INTORG'", "z"}, {"r0", "r1"}, false, true, true, true, true},
        NameCase{"quote_led_variable_of_a_quadratic_term", {"'x", "y", "z"}, {"r0", "r1"}, true, false, true, true,
                 true},
        NameCase{"quotes_inside", {"it's", "x\"", "z''"}, {"a'b", "r\"1"}, true, true, true, true, true},
        NameCase{"marker_words_unquoted", {"MARKER", "INTORG", "SOSEND"}, {"MARKER", "OBJ"}, false, true, true, true,
                 true},
        NameCase{"dollar", {"$x", "a$", "$"}, {"$r", "c$$1"}, true, true, true, true, true},
        // MPS holds the longest names; an LP label "name:" is one token of at most 255
        // characters, so LP holds names of 254.
        NameCase{"longest", {kLongest, std::string(255, 'v'), std::string(254, 'm')},
                 {std::string(255, 'k'), std::string(255, 'r')}, true, true, true, false, false},
        NameCase{"longest_for_lp", {std::string(254, 'n'), std::string(254, 'v'), std::string(253, 'm')},
                 {std::string(254, 'k'), std::string(254, 'r')}, true, true, true, true, true},
        NameCase{"blank", {"my x", "y", "z"}, {"row 0", "r1"}, false, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

// A fixed MPS file can hold names with blanks; the free forms cannot, so both writers
// write that kind under default names and the model reads back whole.
TEST(MpsNamesFixed, BlanksOfAFixedFileLeaveThroughDefaultNames) {
  envtest::ScratchDir dir;
  mpstest::ReadEnv e;
  using mpstest::at;
  envtest::write_text("f.mps", "NAME          fixed\nROWS\n N  cost\n L  lim 1\n G  low\nCOLUMNS\n" +
                                   at({{5, "my x"}, {15, "cost"}, {25, "1"}, {40, "lim 1"}, {50, "2"}}) +
                                   at({{5, "y"}, {15, "low"}, {25, "1"}, {40, "lim 1"}, {50, "1"}}) +
                                   "RHS\n" + at({{5, "rhs"}, {15, "lim 1"}, {25, "4"}}) + "ENDATA\n");
  QRXmodel* m = e.read("f.mps");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(name_of(m, "VarName", 0), "my x");
  EXPECT_EQ(name_of(m, "ConstrName", 0), "lim 1");
  for (const char* out : {"g.lp", "g.mps"}) {
    SCOPED_TRACE(out);
    e.log.lines.clear();
    ASSERT_EQ(QRXwrite(m, out), 0) << QRXgeterrormsg(e.env);
    QRXmodel* back = e.read(out);
    ASSERT_NE(back, nullptr) << envtest::read_text(out);
    ASSERT_EQ(int_attr(back, "NumVars"), 2);
    ASSERT_EQ(int_attr(back, "NumConstrs"), 2);
    const double expected[2][2] = {{2, 1}, {0, 1}};  // lim 1: 2 x + y, low: y
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        double v = 0;
        EXPECT_EQ(QRXgetcoeff(back, i, j, &v), 0);
        EXPECT_EQ(v, expected[i][j]) << i << " " << j;
      }
    double rhs = 0, obj = 0;
    EXPECT_EQ(QRXgetdblattrelement(back, "RHS", 0, &rhs), 0);
    EXPECT_EQ(QRXgetdblattrelement(back, "Obj", 0, &obj), 0);
    EXPECT_EQ(rhs, 4);
    EXPECT_EQ(obj, 1);
    // The whole kind goes under default names.
    EXPECT_NE(name_of(back, "VarName", 0), "my x");
    EXPECT_NE(name_of(back, "VarName", 1), "y");
    EXPECT_NE(name_of(back, "ConstrName", 0), "lim 1");
    EXPECT_TRUE(e.log.has(std::string(out) == "g.mps" ? "Warning: default variable names used to write mps file"
                                                      : "Warning: to let Quorix read it back, use rlp format"));
    // The stored names are the model's still.
    EXPECT_EQ(name_of(m, "VarName", 0), "my x");
  }
}

}  // namespace
